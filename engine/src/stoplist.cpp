#include "engine/src/stoplist.h"

// Chinese context words: constant word tables looked up through hash sets built once. Their normal
// form trims edge characters and CJK punctuation, refuses anything but Han characters and white
// space, folds to simplified script and drops the white space.

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/src/honorifics.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace stoplist {
namespace {

// The edge characters besides White_Space: ASCII and Latin quotation marks, brackets and stops.
constexpr std::u32string_view EDGE_MARKS = U"!\"'(),.:;?[]{}«»’“”„…‹›";

}  // namespace

bool edge(char32_t ch) {
  // ASCII from a table made by the same test; a Han character is neither a mark nor white space.
  static const auto ascii = [] {
    std::array<bool, 0x80> out{};
    for (char32_t c = 0; c < 0x80; ++c)
      out[c] = EDGE_MARKS.find(c) != std::u32string_view::npos || unicode::is_white_space(c);
    return out;
  }();
  if (ch < 0x80) return ascii[ch];
  if (unicode::is_wide_han(ch)) return false;
  return EDGE_MARKS.find(ch) != std::u32string_view::npos || unicode::is_white_space(ch);
}

std::string_view trim_edges(std::string_view text) {
  // ASCII ends go byte by byte, the rest through the character walk. Nothing left is the empty view at
  // the end, as the walk gives it.
  std::size_t begin = 0, end = text.size();
  const auto ascii_edge = [&](std::size_t at) {
    const auto b = static_cast<unsigned char>(text[at]);
    return b < 0x80 && edge(b);
  };
  while (begin < end && ascii_edge(begin)) ++begin;
  while (end > begin && ascii_edge(end - 1)) --end;
  if (begin == end) return text.substr(text.size());
  if (static_cast<unsigned char>(text[begin]) < 0x80 && static_cast<unsigned char>(text[end - 1]) < 0x80)
    return text.substr(begin, end - begin);
  const std::string_view rest = unicode::trim_by(text.substr(begin, end - begin), edge);
  return rest.empty() ? text.substr(text.size()) : rest;
}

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

bool trimmable(char32_t c) { return !unicode::is_wide_han(c) && (edge(c) || is_one_of(CJK_PUNCTUATION, c)); }

std::string_view trim_punctuation(std::string_view text) { return unicode::trim_by(text, trimmable); }

std::string simplified(std::string_view text) {
  const auto view = zhconv::t2s_normalize(text);
  return std::string(view.view());
}

// Some character of the simplified-script table becomes white space.
bool simplifies_to_white_space() {
  static const bool some = [] {
    for (const auto& [from, to] : zhconv::table())
      if (unicode::is_white_space(to)) return true;
    return false;
  }();
  return some;
}

// Trimmed, Han and white space only (at least one Han), simplified, white space removed.
std::optional<std::string> normal_form(std::string_view text) {
  const std::string_view t = trim_punctuation(text);
  bool han = false, space = false;
  for (auto c : unicode::chars(t)) {
    if (unicode::is_wide_han(c.cp)) {
      han = true;
    } else if (unicode::is_white_space(c.cp)) {
      space = true;
    } else {
      return std::nullopt;
    }
  }
  if (!han) return std::nullopt;
  const auto simple = zhconv::t2s_normalize(t);
  const std::string_view s = simple.view();
  // Han only: the simplified view holds white space only if the table made some.
  if (!space && !simplifies_to_white_space()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (auto c : unicode::chars(s))
    if (unicode::is_wide_han(c.cp) || !unicode::is_white_space(c.cp)) out.append(s, c.at, c.len);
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

// The last characters of the words in `list`, and the extra ones given.
template <typename List>
std::unordered_set<char32_t> last_chars(const List& list, std::u32string_view extra) {
  std::unordered_set<char32_t> out(extra.begin(), extra.end());
  for (std::string_view w : list) out.insert(last_char(w));
  return out;
}

// Every party word ends with the last character of a role word, a numeral, 方 or 人.
bool may_be_party_word(std::string_view s) {
  static const auto ends = last_chars(role_words(), std::u32string(HAN_NUMERALS) + U"方人");
  return ends.contains(last_char(s));
}

// Every institution word ends with an institution noun or a one-character institution.
bool may_be_institution_word(std::string_view s) {
  static const auto ends = last_chars(INSTITUTION_NOUNS, ONE_CHAR_INSTITUTIONS);
  return ends.contains(last_char(s));
}

// The court-level prefixes filed under their first character.
const std::unordered_map<char32_t, std::vector<std::string_view>>& court_level_prefixes() {
  static const auto by_first = [] {
    std::unordered_map<char32_t, std::vector<std::string_view>> out;
    for (std::string_view p : COURT_LEVEL_PREFIXES) out[first_char(p)].push_back(p);
    return out;
  }();
  return by_first;
}

bool institution_reference(std::string_view w) {
  if (w.empty()) return false;
  if (is_one_of(POINTING, first_char(w))) {
    const std::string_view rest = drop_first(w);
    const auto c = unicode::decode_at(rest, 0);
    if (c.len != 0 && c.len == rest.size() && is_one_of(ONE_CHAR_INSTITUTIONS, c.cp)) return true;
    if (institution_nouns().contains(rest)) return true;
  }
  if (institution_nouns().contains(w)) return true;
  if (const auto prefixes = court_level_prefixes().find(first_char(w)); prefixes != court_level_prefixes().end())
    for (std::string_view prefix : prefixes->second)
      if (w.starts_with(prefix) && institution_nouns().contains(w.substr(prefix.size()))) return true;
  return false;
}

}  // namespace

bool is_chinese_judgment_word(std::string_view text) {
  const auto s = normal_form(text);
  return s && judgment_words().contains(*s);
}

bool is_chinese_party_word(std::string_view s) {
  if (!may_be_party_word(s)) return false;
  std::array<std::string_view, 1 + std::size(PARTY_PREFIXES)> bases{s};
  std::size_t count = 1;
  for (std::string_view prefix : PARTY_PREFIXES)
    if (s.starts_with(prefix)) bases[count++] = s.substr(prefix.size());
  for (std::string_view base : std::span(bases).first(count)) {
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
  if (!may_be_institution_word(s)) return false;
  if (institution_reference(s)) return true;
  // The tail is one institution noun, so only the last few characters can start it; trying every
  // split of a long text would hash it over and over.
  static const std::size_t longest_noun = [] {
    std::size_t n = 0;
    for (std::string_view w : INSTITUTION_NOUNS) n = std::max(n, w.size());
    return n;
  }();
  for (std::size_t at = s.size(); at > 0;) {
    at = unicode::prev_start(s, at);
    if (at == 0 || s.size() - at > longest_noun) break;
    if (institution_nouns().contains(s.substr(at)) && institution_reference(s.substr(0, at))) return true;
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
  // The kin words filed under their first character.
  static const auto by_first = [] {
    std::unordered_map<char32_t, std::vector<std::string_view>> out;
    for (std::string_view kin : CHINESE_KIN) out[first_char(kin)].push_back(kin);
    return out;
  }();
  const char32_t c0 = first_char(text);
  const bool linked = !text.empty() && (c0 == U'之' || c0 == U'的' || c0 == U'其');
  const std::size_t l = linked ? 3 : 0;
  const std::string_view t = text.substr(l);
  std::size_t w = 0;
  if (const auto kin = by_first.find(first_char(t)); kin != by_first.end())
    for (std::string_view k : kin->second)
      if (t.starts_with(k)) w = std::max(w, k.size());
  if (t.empty()) return std::nullopt;
  if (linked && c0 != U'的' && is_one_of(SINGLE_KIN, first_char(t))) return l + (w ? w : 3);
  if (w) return l + w;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------
// Stop items. The word tables are looked up through hash sets built once per table; stop_item runs
// its tests in a fixed order over the span trimmed of edge characters and returns at the first that
// holds, so a cheap exact lookup always comes before the case mapping and the Chinese tests.

namespace {

constexpr std::string_view CURRENCY_WORDS[] = {
    "zł",       "złotych", "złote", "złoty",    "złotego", "zloty",  "zlotys", "€",       "£",      "$",
    "¥",        "₩",       "₹",     "₽",      "₺",       "₪",      "₴",      "US$",     "HK$",    "A$",
    "C$",       "S$",      "NT$",   "RMB",      "euro",    "euros",  "dollar", "dollars", "pound",  "pounds",
    "sterling", "yen",     "yuan",  "renminbi", "franc",   "francs", "krone",  "kroner",  "kronor", "forint",
    "koruna",   "lira",    "rupee", "rupees",   "peso",    "pesos"};
static_assert(std::size(CURRENCY_WORDS) == 46);

constexpr std::string_view ENGLISH_FUNCTION_WORDS[] = {
    "a",     "an",      "the",    "and",   "or",    "but",     "nor",     "of",      "in",     "on",
    "at",    "to",      "for",    "from",  "by",    "with",    "without", "into",    "onto",   "upon",
    "about", "above",   "below",  "under", "over",  "between", "among",   "through", "during", "before",
    "after", "against", "within", "as",    "if",    "than",    "then",    "that",    "this",   "these",
    "those", "which",   "who",    "whom",  "whose", "what",    "where",   "when",    "why",    "how",
    "is",    "are",     "was",    "were",  "be",    "been",    "being",   "am",      "do",     "does",
    "did",   "has",     "have",   "had",   "will",  "would",   "shall",   "should",  "can",    "could",
    "may",   "might",   "must",   "not",   "no",    "it",      "its",     "he",      "she",    "they",
    "them",  "his",     "her",    "hers",  "their", "theirs",  "our",     "ours",    "we",     "you",
    "your",  "yours",   "i",      "me",    "my",    "mine",    "us",      "him",     "there",  "here",
    "so",    "such",    "also",   "any",   "all",   "each",    "every",   "both",    "either", "neither",
    "per",   "via",     "vs",     "v",     "etc",   "other",   "others",  "another"};
static_assert(std::size(ENGLISH_FUNCTION_WORDS) == 118);

constexpr std::string_view FUNCTION_WORDS[] = {
    "w",      "we",    "z",     "ze",    "na",    "do",     "od",      "o",     "u",      "po",
    "za",     "przy",  "przez", "dla",   "bez",   "pod",    "nad",     "przed", "między", "oraz",
    "lub",    "albo",  "ani",   "czy",   "że",    "iż",     "ten",     "ta",    "te",     "tego",
    "tej",    "tym",   "tą",    "ci",    "jest",  "są",     "był",     "była",  "było",   "były",
    "być",    "nie",   "tak",   "jak",   "się",   "co",     "który",   "która", "które",  "którego",
    "której", "jego",  "jej",   "ich",   "im",    "go",     "mu",      "nam",   "nas",    "oni",
    "one",    "ona",   "ono",   "już",   "też",   "także",  "jednak",  "więc",  "bo",     "aby",
    "żeby",   "gdy",   "kiedy", "gdzie", "tam",   "tu",     "tutaj",   "sobie", "siebie", "jako",
    "der",    "die",   "das",   "den",   "dem",   "des",    "ein",     "eine",  "einer",  "eines",
    "einem",  "einen", "und",   "oder",  "aber",  "doch",   "im",      "an",    "am",     "auf",
    "aus",    "bei",   "beim",  "mit",   "nach",  "von",    "vom",     "zu",    "zum",    "zur",
    "für",    "über",  "unter", "vor",   "durch", "gegen",  "ohne",    "um",    "bis",    "seit",
    "ist",    "sind",  "war",   "waren", "wird",  "werden", "wurde",   "hat",   "haben",  "nicht",
    "sich",   "auch",  "als",   "wie",   "dass",  "es",     "er",      "sie",   "wir",    "ihr",
    "ich",    "du",    "man",   "sein",  "seine", "ihre",   "dies",    "diese", "dieser", "dieses",
    "noch",   "nur",   "schon", "le",    "la",    "les",    "l",       "un",    "une",    "du",
    "de",     "d",     "et",    "ou",    "mais",  "donc",   "ni",      "car",   "en",     "dans",
    "sur",    "sous",  "par",   "pour",  "avec",  "sans",   "au",      "aux",   "à",      "chez",
    "entre",  "vers",  "ce",    "cet",   "cette", "ces",    "qui",     "que",   "quoi",   "dont",
    "où",     "est",   "sont",  "était", "été",   "être",   "ont",     "il",    "elle",   "ils",
    "elles",  "nous",  "vous",  "se",    "ne",    "pas",    "son",     "sa",    "ses",    "leur",
    "leurs",  "y",     "lui",   "je",    "tu",    "mon",    "ma",      "mes",   "ton",    "tes",
    "notre",  "votre", "nos",   "vos",   "el",    "los",    "las",     "lo",    "una",    "unos",
    "unas",   "e",     "pero",  "sino",  "del",   "al",     "por",     "para",  "con",    "sin",
    "sobre",  "hasta", "desde", "hacia", "según", "quien",  "quienes", "cual",  "cuales", "como",
    "cuando", "donde", "son",   "era",   "fue",   "ser",    "está",    "están", "ha",     "han",
    "su",     "sus",   "les",   "te",    "os",    "este",   "esta",    "estos", "estas",  "ese",
    "esa",    "esos",  "esas",  "mi",    "yo",    "él",     "ella",    "ellos", "ellas",  "gli",
    "uno",    "di",    "da",    "con",   "tra",   "fra",    "ma",      "che",   "non",    "della",
    "dei",    "degli", "delle", "nel",   "nella", "alla"};
static_assert(std::size(FUNCTION_WORDS) == 296);

constexpr std::string_view CAPITALISED_ARTICLES[] = {
    "The", "A",  "An",  "Der", "Die", "Das", "Den", "Dem",  "Des",  "Ein", "Eine", "Le",  "La", "Les",
    "L",   "Un", "Une", "El",  "Los", "Las", "Una", "Unos", "Unas", "Il",  "Lo",   "Gli", "I",  "Uno"};
static_assert(std::size(CAPITALISED_ARTICLES) == 28);

constexpr std::string_view ISO_4217_CODES[] = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BGN",
    "BHD", "BIF", "BMD", "BND", "BOB", "BOV", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF",
    "CHE", "CHF", "CHW", "CLF", "CLP", "CNY", "COP", "COU", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF",
    "DKK", "DOP", "DZD", "EGP", "ERN", "ETB", "EUR", "FJD", "FKP", "GBP", "GEL", "GHS", "GIP", "GMD",
    "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF", "IDR", "ILS", "INR", "IQD", "IRR", "ISK",
    "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW", "KRW", "KWD", "KYD", "KZT", "LAK", "LBP",
    "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP", "MRU", "MUR", "MVR",
    "MWK", "MXN", "MXV", "MYR", "MZN", "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN",
    "PGK", "PHP", "PKR", "PLN", "PYG", "QAR", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR", "SDG",
    "SEK", "SGD", "SHP", "SLE", "SLL", "SOS", "SRD", "SSP", "STN", "SVC", "SYP", "SZL", "THB", "TJS",
    "TMT", "TND", "TOP", "TRY", "TTD", "TWD", "TZS", "UAH", "UGX", "USD", "USN", "UYI", "UYU", "UYW",
    "UZS", "VED", "VES", "VND", "VUV", "WST", "XAF", "XAG", "XAU", "XBA", "XBB", "XBC", "XBD", "XCD",
    "XDR", "XOF", "XPD", "XPF", "XPT", "XSU", "XTS", "XUA", "XXX", "YER", "ZAR", "ZMW", "ZWG", "ZWL"};
static_assert(std::size(ISO_4217_CODES) == 182);

constexpr std::string_view LEGAL_FORMS_ARR[] = {
    "ltd",  "limited", "plc",   "llp",       "llc",  "lp",   "lllp", "pllc", "inc", "corp",   "co",  "sa",
    "sau",  "sl",      "slu",   "sas",       "sasu", "sarl", "sàrl", "eurl", "sca", "snc",    "spa", "srl",
    "srls", "sapa",    "gmbh",  "mbh",       "ag",   "kg",   "kgaa", "ohg",  "gbr", "ug",     "se",  "bv",
    "nv",   "ab",      "asa",   "as",        "a/s",  "aps",  "oy",   "oyj",  "pty", "ptyltd", "pte", "pteltd",
    "ltda", "sp",      "spzoo", "spółkazoo", "spk",  "spj",  "spp",  "ska",  "psa", "sc"};
static_assert(std::size(LEGAL_FORMS_ARR) == 58);

constexpr std::string_view HEADING_NOUNS[] = {
    "clause",   "clauses",   "section",    "sections", "schedule",   "schedules",  "article",
    "articles", "annex",     "annexes",    "appendix", "appendices", "appendixes", "exhibit",
    "exhibits", "paragraph", "paragraphs", "page",     "pages",      "part",       "parts",
    "chapter",  "chapters",  "recital",    "recitals"};
static_assert(std::size(HEADING_NOUNS) == 25);

// Function words that are also names: never stop words in the plain-case test.
constexpr std::string_view NAME_LIKE_WORDS[] = {"he",  "an",  "so",  "do",  "to",  "or",  "on",   "no",  "us",
                                                "may", "can", "nor", "her", "per", "who", "will", "than"};
// Stop words in the plain-case test only where a sentence may begin (How are you / Mr. How).
constexpr std::string_view SENTENCE_START_WORDS[] = {"in", "my", "she", "how", "you"};
constexpr std::string_view ORDINAL_WORDS[] = {
    "first",      "second",     "third",     "fourth",    "fifth",       "sixth",
    "seventh",    "eighth",     "ninth",     "tenth",     "eleventh",    "twelfth",
    "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth",
    "nineteenth", "twentieth",  "euro",      "euros"};
constexpr std::string_view ORDINAL_SUFFIXES[] = {"st", "nd", "rd", "th"};
constexpr std::string_view TITLES[] = {"mr",  "ms",  "mx",   "dr",   "sr",   "mrs",  "mme",  "sra",
                                       "rev", "hon", "prof", "mlle", "srta", "capt", "insp", "messrs"};
// Words that make a capitalised heading noun generic (this Schedule) rather than a name.
constexpr std::string_view DETERMINERS[] = {
    "the",   "this",     "that",     "these",     "those",     "its",       "their", "any",
    "all",   "each",     "every",    "such",      "said",      "same",      "whole", "entire",
    "other", "relevant", "previous", "preceding", "following", "foregoing", "next"};
// Stripped before the second currency-code test (USD-, EUR/).
constexpr std::u32string_view DASH_SUFFIXES = U"-/\u2013\u2014\u2010\u2011";
// Characters of an amount besides numeric ones.
constexpr std::u32string_view AMOUNT_MARKS = U" ,-./\u00A0\u202F";
constexpr std::u32string_view SENTENCE_ENDS = U".!?\u2026";

// Exact membership in one of the tables; the set is built on first use.
template <const auto& LIST>
bool in(std::string_view word) {
  static const WordSet s = word_set(LIST);
  return s.contains(word);
}

template <typename Pred>
bool any_char(std::string_view text, Pred pred) {
  for (auto c : unicode::chars(text))
    if (pred(c.cp)) return true;
  return false;
}

template <typename Pred>
bool all_chars(std::string_view text, Pred pred) {
  return !any_char(text, [&](char32_t c) { return !pred(c); });
}

bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Case mapping through ICU; ASCII maps the same without the trip.
std::string lower_case(std::string_view text) {
  return all_ascii(text) ? unicode::ascii_lower(text) : unicode::to_lower(text);
}
std::string upper_case(std::string_view text) {
  if (!all_ascii(text)) return unicode::to_upper(text);
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The text without the characters for which `drop` holds.
template <typename Pred>
std::string without_chars(std::string_view text, Pred drop) {
  std::string out;
  for (auto c : unicode::chars(text))
    if (!drop(c.cp)) out.append(text, c.at, c.len);
  return out;
}

std::string_view trim_trailing_white_space(std::string_view text) {
  while (!text.empty()) {
    const unicode::Char c = unicode::decode_before(text, text.size());
    if (!unicode::is_white_space(c.cp)) break;
    text.remove_suffix(c.len);
  }
  return text;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char b) { return b >= '0' && b <= '9'; });
}

// Two or four ASCII digits and at most one of A, E, F, P (actual, estimate, forecast, plan).
bool year_part(std::string_view s) {
  std::size_t letters = 0;
  while (!s.empty() && std::string_view("AEFP").find(s.back()) != std::string_view::npos) {
    s.remove_suffix(1);
    ++letters;
  }
  return letters <= 1 && (s.size() == 2 || s.size() == 4) && all_ascii_digits(s);
}

// Digits and an ordinal suffix in any case: 21st, 3RD.
bool numbered_ordinal(std::string_view e) {
  std::size_t i = e.size();
  while (i > 0 && unicode::is_ascii_alpha(static_cast<unsigned char>(e[i - 1]))) --i;
  return in<ORDINAL_SUFFIXES>(unicode::ascii_lower(e.substr(i))) && all_ascii_digits(e.substr(0, i));
}

bool identity_card_label(std::string_view e) {
  if (e == "FIN") return true;
  const std::string k = lower_case(without_chars(e, unicode::is_white_space));
  return k == "nric" || k == "nric/fin";
}

// A currency code with one dash or slash after it (USD-, EUR/).
bool code_with_dash(std::string_view e) {
  const unicode::Char last = unicode::decode_before(e, e.size());
  return last.len != 0 && is_one_of(DASH_SUFFIXES, last.cp) &&
         in<ISO_4217_CODES>(e.substr(0, e.size() - last.len));
}

// The plain-case form of the span is a heading noun, a function word or an ordinal word.
bool plain_stop_word(std::string_view e, bool initial) {
  const auto p = plain_case(e);
  if (!p) return false;
  if (in<HEADING_NOUNS>(*p)) {
    // Page and Pages are too often names; only the lower-case words count.
    if ((*p != "page" && *p != "pages") || e == *p) return true;
  } else if (in<ENGLISH_FUNCTION_WORDS>(*p) && !in<NAME_LIKE_WORDS>(*p) &&
             (initial || !in<SENTENCE_START_WORDS>(*p))) {
    return true;
  }
  return in<ORDINAL_WORDS>(*p);
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (auto c : unicode::chars(s)) out.push_back(c.cp);
  return out;
}

const std::vector<std::u32string>& judgment_words_u32() {
  static const std::vector<std::u32string> words = [] {
    std::vector<std::u32string> out;
    for (std::string_view w : JUDGMENT_WORDS) out.push_back(to_u32(w));
    return out;
  }();
  return words;
}

std::size_t longest_judgment_word() {
  static const std::size_t n = [] {
    std::size_t m = 0;
    for (const auto& w : judgment_words_u32()) m = std::max(m, w.size());
    return m;
  }();
  return n;
}

bool judgment_gap(char32_t c) { return c == U' ' || c == U'\u3000'; }

// The last piece of `text` after white space or "(", lower-cased, is a title (Mr, Dr, Prof).
bool ends_with_title(std::string_view text) {
  std::size_t at = text.size();
  while (at > 0) {
    const unicode::Char c = unicode::decode_before(text, at);
    if (unicode::is_white_space(c.cp) || c.cp == U'(') break;
    at -= c.len;
  }
  return in<TITLES>(lower_case(text.substr(at)));
}

// A list number on its own: 1. (2) 12)
bool list_number(std::string_view before) {
  std::string_view b = unicode::trim(before);
  while (b.starts_with('(')) b.remove_prefix(1);
  if (b.size() < 2 || b.size() > 4) return false;
  const char mark = b.back();
  return (mark == '.' || mark == ')') && all_ascii_digits(b.substr(0, b.size() - 1));
}

}  // namespace

const std::span<const std::string_view> LEGAL_FORMS{LEGAL_FORMS_ARR};

bool stop_item(std::string_view text, bool initial, bool plain_forms) {
  if (in<CURRENCY_WORDS>(unicode::trim(text))) return true;
  const std::string_view e = trim_edges(text);
  if (e.empty()) return true;
  std::size_t alphanumerics = 0;
  bool letter = false, amount = true;
  for (auto c : unicode::chars(e)) {
    if (unicode::is_alphanumeric(c.cp)) ++alphanumerics;
    if (unicode::is_alphabetic(c.cp)) letter = true;
    if (!unicode::is_numeric(c.cp) && !is_one_of(AMOUNT_MARKS, c.cp)) amount = false;
  }
  if (alphanumerics == 0) return true;
  if (!letter && amount) return true;  // a number or an amount
  if (alphanumerics == 1 && surface::is_short_word(e)) return true;
  if (in<ENGLISH_FUNCTION_WORDS>(e) || in<FUNCTION_WORDS>(e)) return true;
  if (initial && in<CAPITALISED_ARTICLES>(e)) return true;
  if (in<ISO_4217_CODES>(e) || in<CURRENCY_WORDS>(e)) return true;
  if (plain_forms && plain_stop_word(e, initial)) return true;
  if (numbered_ordinal(e) || is_period_label(e) || identity_card_label(e)) return true;
  if (is_chinese_judgment_word(text)) return true;
  if (code_with_dash(e)) return true;
  if (is_chinese_kin_word(text)) return true;
  return is_legal_form(e);
}

bool is_stop_item(std::string_view text, bool initial) { return stop_item(text, initial, true); }

bool is_stop_piece(std::string_view text, bool initial) { return stop_item(text, initial, false); }

bool sentence_initial(std::string_view text, std::size_t pos) {
  const std::string_view p = trim_trailing_white_space(text.substr(0, pos));
  if (p.empty()) return true;
  if (p.size() == pos) return false;
  return is_one_of(SENTENCE_ENDS, unicode::decode_before(p, p.size()).cp);
}

std::optional<std::string> plain_case(std::string_view word) {
  if (word.empty()) return std::nullopt;
  std::string lower = lower_case(word);
  if (word == lower || word == upper_case(word)) return lower;
  const unicode::Char first = unicode::decode_at(word, 0);
  const std::string_view rest = word.substr(first.len);
  if (unicode::is_uppercase(first.cp) && rest == lower_case(rest)) return lower;
  return std::nullopt;
}

bool is_legal_form(std::string_view text) {
  const std::string k =
      without_chars(text, [](char32_t c) { return c == U' ' || c == U'\u00A0' || c == U'.'; });
  return in<LEGAL_FORMS_ARR>(lower_case(k));
}

bool is_period_label(std::string_view text) {
  const std::string u = upper_case(without_chars(text, unicode::is_white_space));
  const std::string_view v = u;
  if (v.starts_with("FY") || v.starts_with("CY")) return year_part(v.substr(2));
  const bool quarter = v.size() >= 2 && v[0] == 'Q' && v[1] >= '1' && v[1] <= '4';
  const bool half = v.size() >= 2 && v[0] == 'H' && (v[1] == '1' || v[1] == '2');
  if (!quarter && !half) return false;
  const std::string_view r = v.substr(2);
  if (r.empty()) return true;
  if (r.starts_with("FY") && year_part(r.substr(2))) return true;
  return year_part(r);
}

std::string_view last_word(std::string_view text) {
  std::size_t at = text.size();
  while (at > 0) {
    const unicode::Char c = unicode::decode_before(text, at);
    if (!unicode::is_alphanumeric(c.cp)) break;
    at -= c.len;
  }
  return text.substr(at);
}

bool part_number_follows(std::string_view rest) {
  std::size_t at = 0;
  while (at < rest.size()) {
    const unicode::Char c = unicode::decode_at(rest, at);
    if (!unicode::is_white_space(c.cp)) break;
    at += c.len;
  }
  while (at < rest.size() && rest[at] == '(') ++at;
  std::size_t end = at;
  while (end < rest.size()) {
    const unicode::Char c = unicode::decode_at(rest, end);
    if (!unicode::is_alphanumeric(c.cp)) break;
    end += c.len;
  }
  const std::string_view run = rest.substr(at, end - at);
  if (run.empty()) return false;
  if (run[0] >= '0' && run[0] <= '9') return true;
  const auto only = [&](std::string_view set) {
    return run.find_first_not_of(set) == std::string_view::npos;
  };
  if ((only("ivx") || only("IVX")) && run.size() < 6) return true;
  return run.size() == 1 && unicode::is_ascii_alpha(static_cast<unsigned char>(run[0]));
}

bool inside_chinese_judgment_word(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view span = text.substr(start, end - start);
  if (!any_char(span, unicode::is_wide_han) ||
      !all_chars(span, [](char32_t c) { return unicode::is_wide_han(c) || judgment_gap(c); }))
    return false;
  const std::size_t n = longest_judgment_word();
  std::size_t from = start, counted = 0;
  for (std::size_t at = start; at > 0 && counted < n;) {
    const unicode::Char c = unicode::decode_before(text, at);
    at -= c.len;
    if (judgment_gap(c.cp)) continue;
    if (!unicode::is_wide_han(c.cp)) break;
    from = at;
    ++counted;
  }
  std::size_t to = end;
  counted = 0;
  for (std::size_t at = end; at < text.size() && counted < n;) {
    const unicode::Char c = unicode::decode_at(text, at);
    at += c.len;
    if (judgment_gap(c.cp)) continue;
    if (!unicode::is_wide_han(c.cp)) break;
    to = at;
    ++counted;
  }
  const auto han_count = [](std::string_view s) {
    std::size_t k = 0;
    for (auto c : unicode::chars(s)) k += unicode::is_wide_han(c.cp) ? 1 : 0;
    return k;
  };
  const std::size_t i = han_count(text.substr(from, start - from));
  const std::size_t j = han_count(text.substr(from, end - from));
  std::u32string w;
  const auto view = zhconv::t2s_normalize(text.substr(from, to - from));
  for (auto c : unicode::chars(view.view()))
    if (unicode::is_wide_han(c.cp)) w.push_back(c.cp);
  for (const std::u32string& word : judgment_words_u32()) {
    for (std::size_t k = 0; k <= i && k + word.size() <= w.size(); ++k)
      if (k + word.size() >= j && w.compare(k, word.size(), word) == 0) return true;
  }
  return false;
}

bool is_stop_item_in(std::string_view text, std::size_t start, std::size_t end) {
  if (inside_chinese_judgment_word(text, start, end)) return true;
  const std::string_view span = text.substr(start, end - start);
  const std::string_view e = trim_edges(span);
  const bool whole = e == trim_edges(text);
  const std::string_view before = trim_trailing_white_space(text.substr(0, start));
  const bool titled =
      whole || (before.ends_with('.') && ends_with_title(before.substr(0, before.size() - 1)));
  const bool listed = list_number(before);
  const auto plain = plain_case(e);
  // After a title, a list number or alone in a cell, How, You, She, In and My are surnames.
  const bool may_open = !((listed || titled) && plain && in<SENTENCE_START_WORDS>(*plain));
  const bool initial = may_open && sentence_initial(text, start);
  const std::string_view after = text.substr(end);
  bool plain_forms;
  if (!plain || *plain == e) {
    plain_forms = true;
  } else if (in<HEADING_NOUNS>(*plain)) {
    // Clause 5, Part II and this Schedule are headings; Schedule alone may be a name.
    plain_forms = part_number_follows(after) || in<DETERMINERS>(lower_case(last_word(before)));
  } else {
    // A capitalised word at the very end of a longer text is not tested in its plain form.
    plain_forms = whole || any_char(after, [](char32_t c) { return !unicode::is_white_space(c); });
  }
  return stop_item(span, initial, plain_forms);
}

// ---------------------------------------------------------------------------------------------------
// Role terms, headings and code names. The overlay's extra code-name openers are the one table that
// changes at run time: a vector swapped whole under the write side of a shared mutex.

namespace {

constexpr std::string_view ROLE_TERMS[] = {"claimant",
                                           "respondent",
                                           "applicant",
                                           "defendant",
                                           "plaintiff",
                                           "appellant",
                                           "appellee",
                                           "tribunal",
                                           "arbitral tribunal",
                                           "court",
                                           "party",
                                           "parties",
                                           "buyer",
                                           "seller",
                                           "purchaser",
                                           "vendor",
                                           "lessor",
                                           "lessee",
                                           "licensor",
                                           "licensee",
                                           "employer",
                                           "employee",
                                           "contractor",
                                           "guarantor",
                                           "borrower",
                                           "lender",
                                           "arbitrator",
                                           "sole arbitrator",
                                           "ic",
                                           "exco",
                                           "steerco",
                                           "remco",
                                           "audco",
                                           "nomco",
                                           "manco",
                                           "invco",
                                           "investment committee",
                                           "steering committee",
                                           "executive committee",
                                           "audit committee",
                                           "remuneration committee",
                                           "nomination committee",
                                           "management committee",
                                           "recipient",
                                           "provider",
                                           "discloser",
                                           "disclosing party",
                                           "receiving party",
                                           "representative",
                                           "affiliate",
                                           "company",
                                           "group",
                                           "agreement",
                                           "contract",
                                           "deed",
                                           "award",
                                           "transaction",
                                           "spa",
                                           "sha",
                                           "nda",
                                           "mou",
                                           "loi",
                                           "term sheet",
                                           "claim",
                                           "counterclaim",
                                           "confidential information",
                                           "powód",
                                           "powódka",
                                           "pozwany",
                                           "pozwana",
                                           "pozwani",
                                           "wnioskodawca",
                                           "uczestnik",
                                           "sąd",
                                           "strona",
                                           "strony",
                                           "kupujący",
                                           "sprzedający",
                                           "wynajmujący",
                                           "najemca",
                                           "zamawiający",
                                           "wykonawca",
                                           "spółka",
                                           "umowa",
                                           "inwestor",
                                           "demandante",
                                           "demandado",
                                           "demandada",
                                           "parte",
                                           "partes",
                                           "comprador",
                                           "vendedor",
                                           "sociedad",
                                           "contrato",
                                           "demandeur",
                                           "demanderesse",
                                           "défendeur",
                                           "défenderesse",
                                           "partie",
                                           "acheteur",
                                           "vendeur",
                                           "société",
                                           "contrat",
                                           "kläger",
                                           "klägerin",
                                           "beklagter",
                                           "beklagte",
                                           "schiedsgericht",
                                           "partei",
                                           "parteien",
                                           "käufer",
                                           "verkäufer",
                                           "gesellschaft",
                                           "vertrag"};
static_assert(std::size(ROLE_TERMS) == 114);

constexpr std::string_view ORDINALS[] = {
    "first",   "second",  "third",    "fourth",  "fifth",    "pierwszy",  "pierwsza", "drugi",  "druga",
    "trzeci",  "trzecia", "primer",   "primero", "primera",  "segundo",   "segunda",  "tercer", "tercero",
    "tercera", "premier", "première", "seconde", "deuxième", "troisième", "erste",    "erster", "ersten",
    "zweite",  "zweiter", "zweiten",  "dritte",  "dritter",  "dritten"};
static_assert(std::size(ORDINALS) == 33);

constexpr std::string_view NAME_ROLES[] = {
    "claimant",   "respondent",      "applicant", "defendant", "plaintiff",    "appellant", "appellee",
    "arbitrator", "sole arbitrator", "powód",     "powódka",   "pozwany",      "pozwana",   "wnioskodawca",
    "demandante", "demandado",       "demandada", "demandeur", "demanderesse", "défendeur", "défenderesse",
    "kläger",     "klägerin",        "beklagter", "beklagte"};
static_assert(std::size(NAME_ROLES) == 25);

constexpr std::string_view FIRM_ROLE_WORDS[] = {"prezes",
                                                "prezesa",
                                                "prezesowi",
                                                "prezesem",
                                                "wiceprezes",
                                                "wiceprezesa",
                                                "wiceprezesowi",
                                                "wiceprezesem",
                                                "członek",
                                                "członka",
                                                "członkowi",
                                                "członkiem",
                                                "członkowie",
                                                "członków",
                                                "zarząd",
                                                "zarządu",
                                                "zarządowi",
                                                "zarządem",
                                                "rada",
                                                "rady",
                                                "radzie",
                                                "radę",
                                                "radą",
                                                "nadzorcza",
                                                "nadzorczej",
                                                "nadzorczą",
                                                "prokurent",
                                                "prokurenta",
                                                "prokurentowi",
                                                "prokurentem",
                                                "pełnomocnik",
                                                "pełnomocnika",
                                                "pełnomocnikowi",
                                                "pełnomocnikiem",
                                                "pełnomocnicy",
                                                "pełnomocników",
                                                "wspólnik",
                                                "wspólnika",
                                                "wspólnikowi",
                                                "wspólnikiem",
                                                "dyrektor",
                                                "dyrektora",
                                                "dyrektorowi",
                                                "dyrektorem",
                                                "likwidator",
                                                "likwidatora",
                                                "likwidatorowi",
                                                "likwidatorem",
                                                "syndyk",
                                                "syndyka",
                                                "syndykowi",
                                                "syndykiem",
                                                "kurator",
                                                "kuratora",
                                                "akcjonariusz",
                                                "akcjonariusza",
                                                "akcjonariusze",
                                                "akcjonariuszy",
                                                "udziałowiec",
                                                "udziałowca",
                                                "udziałowcy",
                                                "przedstawiciel",
                                                "przedstawiciela",
                                                "przedstawiciele",
                                                "pracownik",
                                                "pracownika",
                                                "pracownicy",
                                                "przewodniczący",
                                                "przewodnicząca",
                                                "przewodniczącego",
                                                "sekretarz",
                                                "skarbnik",
                                                "radca",
                                                "radcy",
                                                "prawny",
                                                "prawnego",
                                                "adwokat",
                                                "adwokata",
                                                "mecenas",
                                                "generalny",
                                                "generalnego"};
static_assert(std::size(FIRM_ROLE_WORDS) == 81);

constexpr std::string_view HEADING_LABELS[] = {"store",
                                               "stores",
                                               "site",
                                               "sites",
                                               "branch",
                                               "branches",
                                               "shop",
                                               "shops",
                                               "outlet",
                                               "outlets",
                                               "location",
                                               "locations",
                                               "region",
                                               "regions",
                                               "area",
                                               "areas",
                                               "territory",
                                               "country",
                                               "countries",
                                               "city",
                                               "town",
                                               "market",
                                               "markets",
                                               "address",
                                               "street",
                                               "postcode",
                                               "zip",
                                               "customer",
                                               "customers",
                                               "client",
                                               "clients",
                                               "buyer",
                                               "buyers",
                                               "seller",
                                               "sellers",
                                               "supplier",
                                               "suppliers",
                                               "vendor",
                                               "vendors",
                                               "partner",
                                               "partners",
                                               "account",
                                               "accounts",
                                               "contact",
                                               "contacts",
                                               "name",
                                               "names",
                                               "first",
                                               "last",
                                               "surname",
                                               "forename",
                                               "given",
                                               "family",
                                               "title",
                                               "role",
                                               "roles",
                                               "position",
                                               "job",
                                               "grade",
                                               "level",
                                               "manager",
                                               "managers",
                                               "owner",
                                               "owners",
                                               "lead",
                                               "head",
                                               "team",
                                               "teams",
                                               "department",
                                               "dept",
                                               "function",
                                               "division",
                                               "unit",
                                               "units",
                                               "party",
                                               "parties",
                                               "email",
                                               "e-mail",
                                               "phone",
                                               "mobile",
                                               "tel",
                                               "telephone",
                                               "fax",
                                               "segment",
                                               "segments",
                                               "category",
                                               "categories",
                                               "channel",
                                               "channels",
                                               "format",
                                               "formats",
                                               "type",
                                               "types",
                                               "status",
                                               "stage",
                                               "priority",
                                               "rank",
                                               "ranking",
                                               "tier",
                                               "item",
                                               "items",
                                               "product",
                                               "products",
                                               "brand",
                                               "brands",
                                               "sku",
                                               "skus",
                                               "description",
                                               "details",
                                               "comment",
                                               "comments",
                                               "note",
                                               "notes",
                                               "remarks",
                                               "summary",
                                               "source",
                                               "action",
                                               "actions",
                                               "risk",
                                               "risks",
                                               "issue",
                                               "issues",
                                               "impact",
                                               "mitigation",
                                               "recommendation",
                                               "recommendations",
                                               "decision",
                                               "kpi",
                                               "kpis",
                                               "metric",
                                               "metrics",
                                               "measure",
                                               "score",
                                               "rating",
                                               "ref",
                                               "reference",
                                               "id",
                                               "code",
                                               "no",
                                               "number",
                                               "date",
                                               "dates",
                                               "year",
                                               "years",
                                               "month",
                                               "months",
                                               "quarter",
                                               "quarters",
                                               "period",
                                               "week",
                                               "weeks",
                                               "day",
                                               "days",
                                               "start",
                                               "end",
                                               "opened",
                                               "opening",
                                               "closed",
                                               "closing",
                                               "open",
                                               "close",
                                               "expiry",
                                               "renewal",
                                               "term",
                                               "duration",
                                               "tenure",
                                               "deadline",
                                               "due",
                                               "contract",
                                               "contracts",
                                               "lease",
                                               "leases",
                                               "total",
                                               "totals",
                                               "subtotal",
                                               "sum",
                                               "average",
                                               "avg",
                                               "mean",
                                               "median",
                                               "count",
                                               "revenue",
                                               "revenues",
                                               "sales",
                                               "turnover",
                                               "margin",
                                               "margins",
                                               "profit",
                                               "profits",
                                               "ebitda",
                                               "ebit",
                                               "cost",
                                               "costs",
                                               "capex",
                                               "opex",
                                               "price",
                                               "prices",
                                               "value",
                                               "values",
                                               "volume",
                                               "volumes",
                                               "share",
                                               "growth",
                                               "change",
                                               "delta",
                                               "actual",
                                               "actuals",
                                               "budget",
                                               "forecast",
                                               "plan",
                                               "variance",
                                               "estimate",
                                               "yoy",
                                               "ytd",
                                               "lfl",
                                               "like-for-like",
                                               "mom",
                                               "cagr",
                                               "rent",
                                               "rate",
                                               "rates",
                                               "size",
                                               "space",
                                               "sqft",
                                               "footfall",
                                               "headcount",
                                               "staff",
                                               "employees",
                                               "fte",
                                               "ftes",
                                               "m",
                                               "k",
                                               "bn",
                                               "mn",
                                               "%",
                                               "£m",
                                               "$m",
                                               "€m",
                                               "£k",
                                               "£",
                                               "$",
                                               "€",
                                               "sq",
                                               "ft"};
static_assert(std::size(HEADING_LABELS) == 244);

constexpr std::string_view CODE_NAME_FOLLOWERS[] = {
    "overview",    "summary",      "status",      "update",     "updates",    "report",    "review",
    "plan",        "plans",        "planning",    "timeline",   "schedule",   "scope",     "budget",
    "charter",     "phase",        "phases",      "stage",      "stages",     "milestone", "milestones",
    "deliverable", "deliverables", "objective",   "objectives", "goal",       "goals",     "background",
    "approach",    "risk",         "risks",       "governance", "structure",  "cost",      "costs",
    "closure",     "kickoff",      "kick-off",    "launch",     "start",      "end",       "details",
    "information", "data",         "description", "name",       "names",      "code",      "codes",
    "number",      "numbers",      "manager",     "managers",   "management", "director",  "directors",
    "lead",        "leads",        "leader",      "leaders",    "team",       "teams",     "office",
    "board",       "committee",    "sponsor",     "sponsors",   "owner",      "owners",    "finance",
    "financing",   "agreement",    "agreements",  "contract",   "contracts",  "company",   "companies",
    "documents",   "document",     "site",        "sites",      "works",      "period",    "completion",
    "proposal",    "proposals",    "partners",    "partner",    "group",      "services",  "assets",
    "entity",      "entities",     "vehicle",     "account",    "accounts",   "revenue",   "revenues",
    "margin",      "margins",      "value",       "list",       "lists",      "title",     "type",
    "types",       "level",        "levels",      "area",       "areas",      "work",      "tasks",
    "task",        "meeting",      "meetings",    "scenario",   "scenarios",  "economics", "evaluation",
    "assessment",  "cashflow",     "cashflows"};
static_assert(std::size(CODE_NAME_FOLLOWERS) == 122);

// Articles dropped before a role; an article lets investor and target count as roles.
constexpr std::string_view ARTICLES[] = {"a",   "an",  "le",  "la",  "el",  "the", "der", "die", "das",
                                         "den", "dem", "des", "les", "los", "las", "l'",  "l’"};
constexpr std::string_view BUILT_IN_OPENERS[] = {"project",  "projekt",  "projet",   "proyecto",
                                                 "progetto", "codename", "operation"};
constexpr std::string_view HEADING_CONNECTORS[] = {"a",  "-",   "to",  "of",  "by",  "in",     "vs",  "on",
                                                   "at", "per", "and", "the", "for", "\u2013", "from"};
constexpr std::u32string_view HEADING_SEPARATORS = U"&()+,/:|";
constexpr std::u32string_view HEADING_TRIM = U"\"'*.\u2019\u201C\u201D";
// Marks at the end of the first name word that end a one-word code name.
constexpr std::string_view ONE_WORD_END_MARKS = "!,.:;?";
// Quote pairs balanced at the end of a code name, in this order.
constexpr std::pair<std::string_view, std::string_view> QUOTE_PAIRS[] = {
    {"\u201C", "\u201D"}, {"\"", "\""}, {"\u2018", "\u2019"}, {"\u00AB", "\u00BB"}};

struct Word {
  std::size_t start, end;
};

// The runs of non-White_Space characters, in order.
std::vector<Word> split_white_space(std::string_view text) {
  std::vector<Word> out;
  std::size_t begin = std::string_view::npos;
  for (auto c : unicode::chars(text)) {
    if (unicode::is_white_space(c.cp)) {
      if (begin != std::string_view::npos) out.push_back({begin, c.at});
      begin = std::string_view::npos;
    } else if (begin == std::string_view::npos) {
      begin = c.at;
    }
  }
  if (begin != std::string_view::npos) out.push_back({begin, text.size()});
  return out;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (const Word& w : split_white_space(text)) out.push_back(text.substr(w.start, w.end - w.start));
  return out;
}

std::string join(std::span<const std::string_view> words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The words after a leading article and then a leading ordinal, joined with single spaces.
std::string without_article_and_ordinal(std::string_view text, bool& article) {
  const std::vector<std::string_view> words = words_of(text);
  std::span<const std::string_view> rest(words);
  if (!rest.empty() && in<ARTICLES>(rest.front())) {
    rest = rest.subspan(1);
    article = true;
  }
  if (!rest.empty() && in<ORDINALS>(rest.front())) rest = rest.subspan(1);
  return join(rest);
}

std::string key_of(std::string_view word) {
  const std::string_view t = trim_edges(word);
  // ASCII lower-cases the same without the trip through ICU, and Han has no case.
  if (all_ascii(t)) return unicode::ascii_lower(t);
  if (all_chars(t, unicode::is_core_han)) return std::string(t);
  return unicode::to_lower(t);
}

std::string without_full_stops(std::string_view s) {
  std::string out(s);
  std::erase(out, '.');
  return out;
}

bool code_name_char(char32_t c) {
  return unicode::is_alphanumeric(c) || c == U'\'' || c == U'\u2019' || c == U'-';
}

// One word of a code name after its opener: capitalised, letters, digits, apostrophes and hyphens,
// and no legal form.
bool code_name_word(std::string_view word) {
  const std::string_view t = trim_edges(word);
  if (t.empty() || !unicode::is_uppercase(unicode::decode_at(t, 0).cp) || !all_chars(t, code_name_char))
    return false;
  return !in<LEGAL_FORMS_ARR>(without_full_stops(lower_case(t)));
}

bool numeric_heading_token(std::string_view t) {
  return t.find_first_not_of("0123456789,-.%") == std::string_view::npos &&
         t.find_first_of("0123456789") != std::string_view::npos;
}

std::size_t count_of(std::string_view text, std::string_view mark) {
  std::size_t n = 0;
  for (std::size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + mark.size()))
    ++n;
  return n;
}

struct OverlayOpeners {
  std::shared_mutex lock;
  std::vector<std::string> words;
};

OverlayOpeners& overlay_openers() {
  static OverlayOpeners openers;
  return openers;
}

}  // namespace

bool is_role_term(std::string_view text) {
  if (is_chinese_role_term(text)) return true;
  const std::string_view trimmed = trim_edges(text);
  // The other languages' role words, articles and ordinals hold no Han character, and a Han
  // character is never dropped on the way to them.
  if (any_char(trimmed, unicode::is_wide_han)) return false;
  const std::string lower = lower_case(trimmed);
  std::string_view w = lower;
  if (w.ends_with("'s")) {
    w.remove_suffix(2);
  } else if (w.ends_with("’s")) {
    w.remove_suffix(std::string_view("’s").size());
  }
  bool article = false;
  for (std::string_view elided : {std::string_view("l'"), std::string_view("l’")}) {
    if (w.starts_with(elided)) {
      w.remove_prefix(elided.size());
      article = true;
      break;
    }
  }
  const std::string r = without_article_and_ordinal(w, article);
  if (r.empty()) return false;
  const auto role = [article](std::string_view x) {
    return in<ROLE_TERMS>(x) || (article && (x == "investor" || x == "target"));
  };
  const std::string_view v = r;
  if (role(v)) return true;
  if (v.ends_with("es") && role(v.substr(0, v.size() - 2))) return true;
  return v.ends_with('s') && role(v.substr(0, v.size() - 1));
}

bool is_role_term_in(std::string_view text, std::size_t start, std::size_t end) {
  if (is_role_term(text.substr(start, end - start))) return true;
  const std::string_view span = text.substr(start, end - start);
  if (span.empty() || !all_chars(span, unicode::is_wide_han)) return false;
  std::vector<std::size_t> starts{start}, ends{end};
  for (std::size_t at = start; at > 0 && starts.size() < 3;) {
    const unicode::Char c = unicode::decode_before(text, at);
    if (!unicode::is_wide_han(c.cp)) break;
    at -= c.len;
    starts.push_back(at);
  }
  for (std::size_t at = end; at < text.size() && ends.size() < 3;) {
    const unicode::Char c = unicode::decode_at(text, at);
    if (!unicode::is_wide_han(c.cp)) break;
    at += c.len;
    ends.push_back(at);
  }
  for (std::size_t s : starts)
    for (std::size_t e : ends)
      if ((s != start || e != end) && is_chinese_role_term(text.substr(s, e - s))) return true;
  return false;
}

std::optional<std::size_t> role_prefix_len(std::string_view text) {
  const std::vector<Word> words = split_white_space(text);
  if (words.size() < 2) return std::nullopt;
  for (std::size_t m = std::min<std::size_t>(words.size() - 1, 4); m >= 1; --m) {
    std::string prefix = lower_case(text.substr(0, words[m - 1].end));
    if (prefix.ends_with(':')) prefix.pop_back();
    bool article = false;
    if (!in<NAME_ROLES>(without_article_and_ordinal(prefix, article))) continue;
    const std::size_t n = words[m].start;
    const std::string_view rest = text.substr(n);
    const std::vector<std::string_view> rest_words = words_of(rest);
    std::string last = lower_case(rest_words.back());
    std::erase_if(last, [](char b) { return b == ',' || b == '.'; });
    if (!unicode::is_uppercase(unicode::decode_at(rest, 0).cp) || is_role_term(rest) ||
        stop_item(rest, false, true) || is_code_name(rest) || in<LEGAL_FORMS_ARR>(last))
      return std::nullopt;
    return n;
  }
  return std::nullopt;
}

bool is_firm_role_word(std::string_view text) {
  const std::string w = lower_case(trim_edges(text));
  return in<FIRM_ROLE_WORDS>(w) || is_role_term(w);
}

bool is_heading_label(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t begin = 0;
  const auto take = [&](std::size_t end) {
    const std::string_view piece = unicode::trim_by(text.substr(begin, end - begin),
                                                    [](char32_t c) { return is_one_of(HEADING_TRIM, c); });
    if (!piece.empty()) tokens.push_back(lower_case(piece));
  };
  for (auto c : unicode::chars(text)) {
    if (unicode::is_white_space(c.cp) || is_one_of(HEADING_SEPARATORS, c.cp)) {
      take(c.at);
      begin = c.at + c.len;
    }
  }
  take(text.size());
  if (tokens.empty() || tokens.size() > 5) return false;
  const auto heading = [](std::string_view t) { return in<HEADING_LABELS>(t) || is_period_label(t); };
  if (std::none_of(tokens.begin(), tokens.end(), heading)) return false;
  return std::all_of(tokens.begin(), tokens.end(), [&](std::string_view t) {
    return heading(t) || numeric_heading_token(t) || in<HEADING_CONNECTORS>(t);
  });
}

bool is_code_name(std::string_view text) {
  const std::vector<std::string_view> words = words_of(trim_edges(text));
  if (words.empty()) return false;
  std::size_t opener;
  if (words.size() >= 2 && lower_case(words[0]) == "code" && lower_case(words[1]) == "name") {
    opener = 2;
  } else if (is_code_name_opener(lower_case(words[0]))) {
    opener = 1;
  } else {
    return false;
  }
  const std::size_t names = words.size() - opener;
  if (names < 1 || names > 2) return false;
  return std::all_of(words.begin() + static_cast<std::ptrdiff_t>(opener), words.end(), code_name_word);
}

bool is_code_name_opener(std::string_view word) {
  if (in<BUILT_IN_OPENERS>(word)) return true;
  OverlayOpeners& o = overlay_openers();
  const std::shared_lock lock(o.lock);
  return std::find(o.words.begin(), o.words.end(), word) != o.words.end();
}

void set_overlay_code_name_openers(const std::vector<std::string>& words) {
  std::vector<std::string> fresh;
  for (const std::string& w : words) {
    std::string k = lower_case(unicode::trim(w));
    if (!k.empty()) fresh.push_back(std::move(k));
  }
  OverlayOpeners& o = overlay_openers();
  {
    const std::unique_lock lock(o.lock);
    o.words.swap(fresh);
  }
  // `fresh` now holds the old entries; they are released here, outside the lock.
}

namespace {

// Between words of a paragraph searched for code names: White_Space, and the marks outside ASCII
// (full-width punctuation) other than letters, digits, the edge marks and the apostrophe U+2019.
bool code_name_gap_of(char32_t c) {
  if (unicode::is_white_space(c)) return true;
  return c >= 0x80 && !unicode::is_alphanumeric(c) && !edge(c) && !code_name_char(c);
}

// ASCII from a table made by the same test; a Han character of U+4E00..U+9FA5 is a letter.
bool code_name_gap(char32_t c) {
  static const auto ascii = [] {
    std::array<bool, 0x80> out{};
    for (char32_t a = 0; a < 0x80; ++a) out[a] = code_name_gap_of(a);
    return out;
  }();
  if (c < 0x80) return ascii[c];
  return !unicode::is_core_han(c) && code_name_gap_of(c);
}

// The words of a paragraph searched for code names: split at the gaps, and where a Han character
// meets any other character (猎鹰项目（Project Falcon）的交易). `core_han` gets, for each word, whether
// all its characters lie in U+4E00..U+9FA5.
std::vector<Word> code_name_words(std::string_view text, std::vector<bool>& core_han) {
  std::vector<Word> out;
  std::size_t begin = std::string_view::npos;
  bool han = false, core = false;
  for (auto c : unicode::chars(text)) {
    const bool gap = code_name_gap(c.cp);
    const bool h = c.cp >= 0x80 && unicode::is_wide_han(c.cp);
    if (begin != std::string_view::npos && (gap || h != han)) {
      out.push_back({begin, c.at});
      core_han.push_back(core);
      begin = std::string_view::npos;
    }
    if (!gap && begin == std::string_view::npos) {
      begin = c.at;
      han = h;
      core = true;
    }
    if (begin != std::string_view::npos) core = core && h && unicode::is_core_han(c.cp);
  }
  if (begin != std::string_view::npos) {
    out.push_back({begin, text.size()});
    core_han.push_back(core);
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> code_names_in(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::vector<bool> core_han;
  const std::vector<Word> words = code_name_words(text, core_han);
  const std::size_t count = words.size();
  const auto word = [&](std::size_t k) { return text.substr(words[k].start, words[k].end - words[k].start); };
  // Each word is lower-cased at most once, when first asked, and the overlay's openers are read under
  // one lock.
  std::vector<std::string> keys(count);
  std::vector<bool> keyed(count);
  const auto key = [&](std::size_t k) -> const std::string& {
    if (!keyed[k]) {
      // A word of U+4E00..U+9FA5 alone has no edge character and no case: it is its own key.
      keys[k] = core_han[k] ? std::string(word(k)) : key_of(word(k));
      keyed[k] = true;
    }
    return keys[k];
  };
  std::vector<std::string> overlay;
  {
    OverlayOpeners& o = overlay_openers();
    const std::shared_lock lock(o.lock);
    overlay = o.words;
  }
  // Without overlay openers, a word that begins with an ASCII letter other than c, o or p opens
  // nothing: the letter is no edge, so its lower case begins the key, and "code" and every built-in
  // opener begin with one of those three.
  const auto cannot_open = [&](std::size_t k) {
    if (!overlay.empty()) return false;
    const char b = static_cast<char>(word(k)[0] | 0x20);  // ASCII letters to lower case
    return unicode::is_ascii_alpha(static_cast<unsigned char>(word(k)[0])) && b != 'c' && b != 'o' && b != 'p';
  };
  // The built-in openers have six to nine letters.
  const auto opener = [&](const std::string& k) {
    return (k.size() >= 6 && k.size() <= 9 && in<BUILT_IN_OPENERS>(k)) ||
           std::find(overlay.begin(), overlay.end(), k) != overlay.end();
  };
  const auto from_to = [&](std::size_t a, std::size_t b) {
    return text.substr(words[a].start, words[b].end - words[a].start);
  };
  // Only White_Space stands between words a and a + 1: no mark and no change of script.
  const auto spaced = [&](std::size_t a) {
    const std::string_view gap = text.substr(words[a].end, words[a + 1].start - words[a].end);
    return !gap.empty() && all_chars(gap, unicode::is_white_space);
  };
  std::size_t i = 0;
  while (i < count) {
    std::size_t opener_end;
    if (cannot_open(i)) {
      ++i;
      continue;
    }
    if (i + 1 < count && key(i) == "code" && key(i + 1) == "name") {
      opener_end = i + 1;
    } else if (opener(key(i))) {
      opener_end = i;
    } else {
      ++i;
      continue;
    }
    const std::size_t f = opener_end + 1;
    if (f >= count || in<CODE_NAME_FOLLOWERS>(key(f))) {
      ++i;
      continue;
    }
    std::size_t last = f;
    const std::string_view fw = word(f);
    if (f + 1 < count && spaced(f) && ONE_WORD_END_MARKS.find(fw.back()) == std::string_view::npos &&
        !in<CODE_NAME_FOLLOWERS>(key(f + 1)) && is_code_name(from_to(i, f + 1)))
      last = f + 1;
    if (last + 1 < count && in<LEGAL_FORMS_ARR>(without_full_stops(key(last + 1)))) {
      ++i;  // a company name: Project Falcon Ltd
      continue;
    }
    if (!is_code_name(from_to(i, last))) {
      ++i;
      continue;
    }
    const std::string_view span = trim_edges(from_to(i, last));
    const std::size_t start = static_cast<std::size_t>(span.data() - text.data());
    std::size_t end = start + span.size();
    for (const auto& [open, close] : QUOTE_PAIRS) {
      const std::string_view s = text.substr(start, end - start);
      if (count_of(s, open) > count_of(s, close) && text.substr(end).starts_with(close)) end += close.size();
    }
    out.emplace_back(start, end);
    i = last + 1;
  }
  return out;
}

}  // namespace stoplist
