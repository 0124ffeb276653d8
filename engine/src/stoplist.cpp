#include "engine/src/stoplist.h"

// Chinese context words: constant word tables looked up through hash sets built once. Their normal
// form trims edge characters and CJK punctuation, refuses anything but Han characters and white
// space, folds to simplified script and drops the white space.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/src/honorifics.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace stoplist {
namespace {

// The edge characters besides White_Space: ASCII and Latin quotation marks, brackets and stops.
constexpr std::u32string_view EDGE_MARKS = U"!\"'(),.:;?[]{}«»’“”„…‹›";

// `text` without the leading and trailing characters for which `trim` holds.
template <typename Pred>
std::string_view trim_by(std::string_view text, Pred trim) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const unicode::Char c = unicode::decode_at(text, begin);
    if (!trim(c.cp)) break;
    begin += c.len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const unicode::Char c = unicode::decode_before(text, end);
    if (!trim(c.cp)) break;
    end -= c.len;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

bool edge(char32_t ch) {
  return EDGE_MARKS.find(ch) != std::u32string_view::npos || unicode::is_white_space(ch);
}

std::string_view trim_edges(std::string_view text) { return trim_by(text, edge); }

namespace {

constexpr std::string_view CHINESE_ROLES[] = {"当事人",
                                              "案外人",
                                              "利害关系人",
                                              "异议人",
                                              "起诉人",
                                              "被起诉人",
                                              "申诉人",
                                              "被申诉人",
                                              "申请再审人",
                                              "被申请再审人",
                                              "附带民事诉讼原告人",
                                              "附带民事诉讼被告人",
                                              "法定代理人",
                                              "诉讼代理人",
                                              "指定代理人",
                                              "诉讼代表人",
                                              "选任辩护人",
                                              "再抗告人",
                                              "控方",
                                              "辩方",
                                              "专家辅助人",
                                              "鉴定人员",
                                              "审判人员",
                                              "陪审员",
                                              "法官助理",
                                              "执行员",
                                              "仲裁员",
                                              "首席仲裁员",
                                              "独任仲裁员",
                                              "调解员",
                                              "甲方",
                                              "乙方",
                                              "丙方",
                                              "出借人",
                                              "借款人",
                                              "贷款人",
                                              "担保人",
                                              "保证人",
                                              "抵押人",
                                              "抵押权人",
                                              "出质人",
                                              "质押人",
                                              "质权人",
                                              "出租人",
                                              "承租人",
                                              "出卖人",
                                              "买受人",
                                              "买方",
                                              "卖方",
                                              "发包人",
                                              "承包人",
                                              "分包人",
                                              "委托方",
                                              "受托人",
                                              "受托方",
                                              "转让方",
                                              "受让方",
                                              "转让人",
                                              "受让人",
                                              "赠与人",
                                              "受赠人",
                                              "许可方",
                                              "被许可方",
                                              "许可人",
                                              "被许可人",
                                              "投保人",
                                              "被保险人",
                                              "保险人",
                                              "受益人",
                                              "承运人",
                                              "托运人",
                                              "收货人",
                                              "反担保人",
                                              "实际施工人",
                                              "合伙人",
                                              "股东",
                                              "实际控制人",
                                              "雇主",
                                              "雇员",
                                              "用人单位",
                                              "用工单位",
                                              "劳动者",
                                              "消费者",
                                              "经营者",
                                              "房东",
                                              "房客",
                                              "租客",
                                              "业主",
                                              "监护人",
                                              "被监护人",
                                              "继承人",
                                              "被继承人",
                                              "法定继承人",
                                              "受遗赠人",
                                              "遗赠人",
                                              "侵权人",
                                              "被侵权人",
                                              "受害人",
                                              "加害人",
                                              "行为人",
                                              "驾驶人",
                                              "车主",
                                              "第三方",
                                              "双方",
                                              "各方",
                                              "对方",
                                              "双方当事人",
                                              "各方当事人",
                                              "对方当事人",
                                              "甲乙双方",
                                              "原被告",
                                              "原被告双方"};
static_assert(std::size(CHINESE_ROLES) == 112);
constexpr std::string_view CHINESE_KIN[] = {
    "丈夫",     "妻子",       "配偶",   "夫妻",   "夫妇",     "爱人",   "老伴",   "前夫",     "前妻",
    "亡夫",     "亡妻",       "遗孀",   "未婚夫", "未婚妻",   "男友",   "女友",   "男朋友",   "女朋友",
    "父亲",     "母亲",       "父母",   "双亲",   "爸爸",     "妈妈",   "生父",   "生母",     "养父",
    "养母",     "养父母",     "继父",   "继母",   "儿子",     "女儿",   "子女",   "儿女",     "长子",
    "次子",     "长女",       "次女",   "养子",   "养女",     "继子",   "继女",   "婚生子",   "婚生女",
    "婚生子女", "非婚生子女", "祖父",   "祖母",   "祖父母",   "外祖父", "外祖母", "外祖父母", "爷爷",
    "奶奶",     "外公",       "外婆",   "孙子",   "孙女",     "外孙",   "外孙女", "孙子女",   "外孙子女",
    "曾祖父",   "曾祖母",     "曾孙",   "曾孙女", "子孙",     "兄弟",   "姐妹",   "兄弟姐妹", "兄妹",
    "姐弟",     "哥哥",       "姐姐",   "弟弟",   "妹妹",     "兄长",   "胞兄",   "胞弟",     "胞姐",
    "胞妹",     "公公",       "婆婆",   "岳父",   "岳母",     "女婿",   "儿媳",   "儿媳妇",   "叔叔",
    "伯父",     "伯母",       "舅舅",   "舅妈",   "姑姑",     "姑父",   "姨妈",   "阿姨",     "侄子",
    "侄女",     "姪子",       "姪女",   "外甥",   "外甥女",   "亲属",   "近亲属", "家属",     "家人",
    "亲人",     "亲戚",       "长辈",   "晚辈",   "家庭成员", "本人",   "他人",   "别人",     "其他人",
    "任何人",   "某人",       "自然人", "个人",   "公民",     "群众"};
static_assert(std::size(CHINESE_KIN) == 123);
constexpr std::string_view JUDGMENT_WORDS[] = {
    "主文",           "事实",         "理由",       "事实及理由",   "事实与理由", "犯罪事实", "事实概要",
    "证据",           "证据能力",     "本院之判断", "得心证之理由", "争点",       "争执事项", "不争执事项",
    "两造不争执事项", "两造争执事项", "论罪科刑",   "据上论结",     "据上论断",   "程序方面", "实体方面",
    "结论",           "判决要旨",     "裁判要旨",   "诉讼标的",     "法律依据",   "附表",     "附件",
    "附录",           "判案书",       "判词",       "判决书",       "引言",       "背景",     "案情",
    "争议点",         "争论点",       "争议事项",   "分析",         "讨论",       "裁断",     "裁决",
    "命令",           "讼费",         "判刑",       "判刑理由",     "求情",       "控罪",     "证供",
    "总结",           "法律原则",     "适用法律",   "裁判书",       "合议庭裁判", "案情叙述", "理由说明",
    "理由陈述",       "已证事实",     "未证事实",   "法律适用",     "法律部分",   "事实部分", "事实之判断",
    "决定",           "裁判",         "上诉理由",   "诉讼请求",     "争议焦点",   "审理查明", "经审理查明",
    "判决如下",       "主张",         "声明",       "抗辩",         "陈述",       "辩称",     "诉称",
    "答辩",           "辩解",         "自白",       "供述",         "证述",       "指述",     "证词",
    "证言",           "陈报",         "请求",       "争执",         "事证",       "诉之声明", "上诉声明",
    "答辩声明",       "上诉意旨",     "起诉意旨",   "声请意旨",     "起诉状",     "答辩状",   "上诉状",
    "准备书状",       "判决",         "裁定",       "认定",         "判断",       "本判决",   "原判决",
    "原审判决",       "第一审判决"};
static_assert(std::size(JUDGMENT_WORDS) == 107);
constexpr std::string_view PARTY_PREFIXES[] = {"原审", "一审", "二审", "再审", "共同"};
static_assert(std::size(PARTY_PREFIXES) == 5);
constexpr std::string_view INSTITUTION_NOUNS[] = {
    "法院",       "人民法院",   "中级法院",   "法庭",     "审判庭",   "合议庭",   "审判委员会", "分院",
    "仲裁庭",     "仲裁委员会", "仲裁委",     "仲裁院",   "仲裁机构", "仲裁中心", "秘书处",     "检察院",
    "人民检察院", "检察署",     "检察机关",   "公诉机关", "公安机关", "侦查机关", "公安局",     "公安分局",
    "派出所",     "看守所",     "监察委员会", "监察机关", "公司",     "集团",     "银行",       "单位",
    "合同",       "协议",       "补充协议",   "合约",     "契约",     "主合同",   "目标公司",   "标的公司",
    "关联方",     "关联公司",   "关联企业"};
static_assert(std::size(INSTITUTION_NOUNS) == 43);
constexpr std::string_view COURT_LEVEL_PREFIXES[] = {
    "原审", "一审", "二审", "再审",   "上级",   "下级", "基层", "中级", "高级",   "地方",
    "受诉", "执行", "管辖", "上一级", "下一级", "同级", "各级", "本级", "第一审", "第二审"};
static_assert(std::size(COURT_LEVEL_PREFIXES) == 20);

constexpr std::u32string_view CJK_PUNCTUATION = U"，。、；：？！（）《》「」『』【】〔〕";
constexpr std::u32string_view HAN_NUMERALS = U"一二三四五六七八九十";
constexpr std::u32string_view SINGLE_KIN = U"兄夫女妹妻姐子孙弟父母";
constexpr std::u32string_view POINTING = U"本我该贵";
constexpr std::u32string_view ONE_CHAR_INSTITUTIONS = U"院庭会委行所司局方";

bool is_one_of(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

using WordSet = std::unordered_set<std::string_view>;

template <typename List>
WordSet word_set(const List& list) {
  return WordSet(std::begin(list), std::end(list));
}

const WordSet& judgment_words() {
  static const WordSet s = word_set(JUDGMENT_WORDS);
  return s;
}

const WordSet& kin_words() {
  static const WordSet s = word_set(CHINESE_KIN);
  return s;
}

const WordSet& institution_nouns() {
  static const WordSet s = word_set(INSTITUTION_NOUNS);
  return s;
}

// CHINESE_ROLES and the honorific role terms but 指派.
const WordSet& role_words() {
  static const WordSet s = [] {
    WordSet out = word_set(CHINESE_ROLES);
    for (std::string_view r : honorifics::ROLE_TERMS)
      if (r != "指派") out.insert(r);
    return out;
  }();
  return s;
}

bool trimmable(char32_t c) { return edge(c) || is_one_of(CJK_PUNCTUATION, c); }

std::string_view trim_punctuation(std::string_view text) { return trim_by(text, trimmable); }

std::string simplified(std::string_view text) {
  const auto view = zhconv::t2s_normalize(text);
  return std::string(view.view());
}

// Trimmed, Han and white space only (at least one Han), simplified, white space removed.
std::optional<std::string> normal_form(std::string_view text) {
  const std::string_view t = trim_punctuation(text);
  bool han = false;
  for (auto c : unicode::chars(t)) {
    if (unicode::is_wide_han(c.cp)) {
      han = true;
    } else if (!unicode::is_white_space(c.cp)) {
      return std::nullopt;
    }
  }
  if (!han) return std::nullopt;
  std::string out;
  const std::string s = simplified(t);
  for (auto c : unicode::chars(s))
    if (!unicode::is_white_space(c.cp)) out.append(s, c.at, c.len);
  return out;
}

char32_t first_char(std::string_view s) { return unicode::decode_at(s, 0).cp; }
char32_t last_char(std::string_view s) { return unicode::decode_before(s, s.size()).cp; }

std::string_view drop_first(std::string_view s) { return s.substr(unicode::decode_at(s, 0).len); }
std::string_view drop_last(std::string_view s) { return s.substr(0, unicode::prev_start(s, s.size())); }

// Exactly one character, and a single kin character.
bool is_single_kin(std::string_view s) {
  const auto c = unicode::decode_at(s, 0);
  return c.len != 0 && c.len == s.size() && is_one_of(SINGLE_KIN, c.cp);
}

bool kin_or_single(std::string_view s) { return kin_words().contains(s) || is_single_kin(s); }

bool role_form(std::string_view s) { return !s.empty() && role_words().contains(s); }

bool institution_reference(std::string_view w) {
  if (w.empty()) return false;
  if (is_one_of(POINTING, first_char(w))) {
    const std::string_view rest = drop_first(w);
    const auto c = unicode::decode_at(rest, 0);
    if (c.len != 0 && c.len == rest.size() && is_one_of(ONE_CHAR_INSTITUTIONS, c.cp)) return true;
    if (institution_nouns().contains(rest)) return true;
  }
  if (institution_nouns().contains(w)) return true;
  for (std::string_view prefix : COURT_LEVEL_PREFIXES)
    if (w.starts_with(prefix) && institution_nouns().contains(w.substr(prefix.size()))) return true;
  return false;
}

}  // namespace

bool is_chinese_judgment_word(std::string_view text) {
  const auto s = normal_form(text);
  return s && judgment_words().contains(*s);
}

bool is_chinese_party_word(std::string_view s) {
  std::vector<std::string_view> bases{s};
  for (std::string_view prefix : PARTY_PREFIXES)
    if (s.starts_with(prefix)) bases.push_back(s.substr(prefix.size()));
  for (std::string_view base : bases) {
    std::string_view forms[2] = {base, {}};
    // 第一被告 -> 被告
    if (base.starts_with("第") && is_one_of(HAN_NUMERALS, first_char(base.substr(3))))
      forms[1] = drop_first(base.substr(3));
    for (std::string_view f : forms) {
      if (f.empty()) continue;
      if (role_form(f)) return true;
      const char32_t last = last_char(f);
      if (is_one_of(HAN_NUMERALS, last) && role_form(drop_last(f))) return true;
      if (last == U'方' && f != "方" && role_form(drop_last(f))) return true;
      if (last == U'人' && f != "人" && role_form(drop_last(f))) return true;
    }
  }
  return false;
}

bool is_chinese_institution_word(std::string_view s) {
  if (institution_reference(s)) return true;
  for (auto c : unicode::chars(s)) {
    if (c.at == 0) continue;
    if (institution_reference(s.substr(0, c.at)) && institution_nouns().contains(s.substr(c.at))) return true;
  }
  return false;
}

bool is_chinese_role_term(std::string_view text) {
  const auto n = normal_form(text);
  if (!n) return false;
  const std::string_view s = *n;
  if (is_chinese_party_word(s)) return true;
  if (s.ends_with("公司") && is_chinese_party_word(s.substr(0, s.size() - 6))) return true;
  if (s.ends_with("单位") && is_chinese_party_word(s.substr(0, s.size() - 6))) return true;
  return is_chinese_institution_word(s);
}

bool is_chinese_kin_word(std::string_view text) {
  const std::string_view t = trim_punctuation(text);
  if (t.empty()) return false;
  for (auto c : unicode::chars(t))
    if (!unicode::is_wide_han(c.cp)) return false;
  const std::string s = simplified(t);
  std::string_view k = s;
  if (k.ends_with("人")) k.remove_suffix(3);  // 家属人 -> 家属
  if (kin_words().contains(k)) return true;
  if (k.starts_with("其")) return kin_or_single(k.substr(3));
  const std::size_t n = honorifics::leading_role_len(k);
  if (n == 0) return false;
  const std::string_view r = k.substr(n);
  if (r.starts_with("之") || r.starts_with("的")) return kin_or_single(r.substr(3));
  return kin_words().contains(r);
}

std::optional<std::size_t> chinese_kin_word_len(std::string_view text) {
  const char32_t c0 = first_char(text);
  const bool linked = !text.empty() && (c0 == U'之' || c0 == U'的' || c0 == U'其');
  const std::size_t l = linked ? 3 : 0;
  const std::string_view t = text.substr(l);
  std::size_t w = 0;
  for (std::string_view kin : CHINESE_KIN)
    if (t.starts_with(kin)) w = std::max(w, kin.size());
  if (t.empty()) return std::nullopt;
  if (linked && c0 != U'的' && is_one_of(SINGLE_KIN, first_char(t))) return l + (w ? w : 3);
  if (w) return l + w;
  return std::nullopt;
}

}  // namespace stoplist
