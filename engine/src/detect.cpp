#include "engine/src/detect.h"

// Paragraph detection in four stages:
//  1. makers: organisation rows, rule hits, bank accounts, role captures, must-redact terms, model
//     readings and code names append candidates, each cut from the paragraph as written;
//  2. clean-up: fixed steps drop empty and allowed candidates, settle Polish firm names and the
//     conflicts between role captures, role terms, rule hits and model readings;
//  3. merge: overlapping candidates become clusters resolved to one winner each; must-redact terms
//     are kept whole and the rest is cut around them and merged again;
//  4. relabel: keyword values and "custom" terms take the labels the candidates had before merging.
// Organisation rows cut a greedy CN_ORG_SUFFIX match where the name really begins; a cut that
// leaves an organisation in front is handled by one nested call for that part, bounded by
// MAX_ORG_NESTING.

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <map>
#include <unordered_map>

#include "engine/src/alias.h"
#include "engine/src/bank_names.h"
#include "engine/src/dates.h"
#include "engine/src/inflections.h"
#include "engine/src/places.h"
#include "engine/src/short_forms.h"
#include "engine/src/stoplist.h"
#include "engine/src/unicode.h"
#include "engine/src/words.h"
#include "engine/src/zhconv.h"

namespace detect {

namespace {

using Table = std::span<const std::string_view>;
using Span = std::pair<std::size_t, std::size_t>;

// ---- Tables (simplified script) ----

// Organisation suffixes.
constexpr std::string_view ORG_SUFFIXES_ARR[] = {
    "股份有限公司", "有限责任公司", "有限公司",   "股份公司",     "律师事务所", "法律事务所", "会计师事务所",
    "人民检察院",   "人民法院",     "地方检察署", "高等检察署",   "检察署",     "地方法院",   "高等法院",
    "最高法院",     "区域法院",     "初级法院",   "知识产权法院", "互联网法院", "金融法院",   "海事法院",
    "铁路运输法院", "中级法院",     "终审法院",   "仲裁委员会",   "仲裁协会",   "研究院",     "研究所",
    "集团",         "第一分院",     "第二分院",   "第三分院",     "第四分院",   "第五分院",   "兵团分院",
    "台中分院",     "台南分院",     "高雄分院",   "花莲分院",     "金门分院",   "分行",       "支行",
    "银行",         "信用社"};
static_assert(std::size(ORG_SUFFIXES_ARR) == 44);
const Table ORG_SUFFIXES{ORG_SUFFIXES_ARR};

// Suffixes the merge also looks for inside a model reading, after the first list.
constexpr std::string_view MORE_ORG_SUFFIXES_ARR[] = {
    "公司",   "大学",   "学院",   "学校",   "中学",   "小学",   "幼儿园", "医院",   "卫生院", "政府",
    "委员会", "管理局", "公安局", "税务局", "监管局", "分局",   "派出所", "中心",   "营业部", "交易所",
    "机场",   "博物馆", "图书馆", "保险",   "证券",   "基金会", "协会",   "合作社", "出版社", "电视台"};
static_assert(std::size(MORE_ORG_SUFFIXES_ARR) == 30);

// Company forms: industry words may be taken off behind them.
constexpr std::string_view COMPANY_FORMS[] = {"集团", "有限公司", "股份公司", "股份有限公司", "有限责任公司"};

constexpr std::string_view INDUSTRY_WORDS_ARR[] = {
    "科技", "技术",     "信息",     "网络",   "电子",   "电子商务", "商务",     "贸易",     "商贸", "工贸",
    "经贸", "进出口",   "实业",     "投资",   "管理",   "咨询",     "发展",     "建设",     "建筑", "建材",
    "工程", "建设工程", "装饰",     "房地产", "地产",   "置业",     "置地",     "开发",     "物业", "服务",
    "物流", "运输",     "供应链",   "传媒",   "文化",   "传播",     "文化传播", "广告",     "影视", "教育",
    "医药", "医疗",     "健康",     "生物",   "制药",   "药业",     "能源",     "新能源",   "环保", "环境",
    "机械", "设备",     "电器",     "电气",   "电力",   "机电",     "化工",     "化学",     "材料", "塑料",
    "食品", "农业",     "农业科技", "设计",   "印刷",   "包装",     "纺织",     "服装",     "服饰", "汽车",
    "金融", "资产",     "控股",     "企业",   "产业",   "工业",     "制造",     "软件",     "通信", "通讯",
    "电信", "智能",     "数据",     "系统",   "计算机", "电脑",     "资讯",     "租赁",     "销售", "营销",
    "餐饮", "酒店",     "旅游",     "保险",   "证券",   "担保",     "劳务",     "人力资源", "安防", "矿业",
    "钢铁", "石油",     "天然气",   "家具",   "五金",   "照明",     "光电",     "仪器",     "精密", "珠宝",
    "美容", "百货",     "商业",     "国际",   "营造",   "生技",     "半导体",   "航空"};
static_assert(std::size(INDUSTRY_WORDS_ARR) == 118);

constexpr std::string_view GENERIC_LEADS_ARR[] = {"其",   "其他", "其它", "有关", "相关", "某",   "各",
                                                  "该",   "本",   "我",   "贵",   "此",   "这",   "那",
                                                  "上述", "前述", "该等", "涉案", "案涉", "开户", "收款",
                                                  "付款", "贷款", "商业", "外资", "指定", "约定", "选定"};
static_assert(std::size(GENERIC_LEADS_ARR) == 28);

// Leading phrases, tried in this order.
constexpr std::string_view LEADING_PHRASES_ARR[] = {
    "委托诉讼代理人", "委托代理人", "本案由", "本案经", "本案",     "上述",   "前述",     "该案",   "原告人",
    "被告人",         "原告",       "被告",   "第三人", "被申请人", "申请人", "被上诉人", "上诉人", "甲方",
    "乙方",           "丙方",       "与",     "及",     "年",       "月",     "日",       "被",     "由",
    "上诉于"};
static_assert(std::size(LEADING_PHRASES_ARR) == 28);

constexpr std::string_view ROLE_WORDS_ARR[] = {
    "委托诉讼代理人", "委托代理人", "再审申请人", "申请执行人", "犯罪嫌疑人", "被上诉人", "法定代表人",
    "人民陪审员",     "被执行人",   "翻译人员",   "被申请人",   "委托人",     "辩护人",   "上诉人",
    "申请人",         "第三人",     "审判长",     "审判员",     "书记员",     "鉴定人",   "具状人",
    "付款人",         "收款人",     "经手人",     "联系人",     "负责人",     "代理人",   "经办人",
    "证人",           "被告人",     "原告",       "被告",       "声请人",     "相对人",   "答辩人",
    "抗告人",         "告诉人",     "自诉人",     "被害人",     "受刑人",     "呈请人",   "原告人",
    "与讼人",         "书记官",     "检察官",     "检察员",     "公诉人",     "通译",     "法官",
    "嫌犯",           "辅助人",     "申索人",     "裁判官",     "参加人",     "债权人",   "债务人",
    "甲方",           "乙方",       "丙方",       "公诉机关",   "当事人",     "案外人",   "利害关系人",
    "管理人",         "股东",       "合伙人",     "出借人",     "借款人",     "贷款人",   "担保人",
    "保证人",         "抵押人",     "抵押权人",   "出质人",     "质权人",     "出租人",   "承租人",
    "出卖人",         "买受人",     "买方",       "卖方",       "发包人",     "承包人",   "分包人",
    "委托方",         "受托人",     "受托方",     "转让方",     "受让方",     "转让人",   "受让人",
    "许可方",         "被许可方",   "投保人",     "被保险人",   "保险人",     "受益人",   "承运人",
    "托运人",         "收货人",     "用人单位",   "用工单位"};
static_assert(std::size(ROLE_WORDS_ARR) == 102);

constexpr std::string_view ADVERBS_ARR[] = {
    "依法", "直接", "可以",   "应当", "应该", "另行", "一并", "分别", "共同", "立即", "及时",
    "随即", "遂即", "先后",   "再次", "已经", "曾经", "业已", "早已", "当即", "径行", "擅自",
    "私自", "随后", "嗣后",   "此后", "之后", "以后", "事后", "日内", "天内", "期内", "年内",
    "月内", "期间", "之日起", "日起", "当日", "次日", "同日", "当天", "届时"};
static_assert(std::size(ADVERBS_ARR) == 42);

constexpr std::string_view ACTION_VERBS_ARR[] = {
    "不服", "通过", "因与", "以及", "指定", "委托", "聘请", "提交", "递交", "移送", "移交", "报请",
    "提请", "判令", "责令", "申请", "要求", "请求", "告知", "通知", "致函", "依据", "根据", "按照",
    "依照", "经由", "交由", "来自", "出自", "简称", "诉至", "起诉", "状告", "前往"};
static_assert(std::size(ACTION_VERBS_ARR) == 34);

constexpr std::u32string_view FUNCTION_CHARS = U"向经由被于在对从自给为将到至往把替系是";
static_assert(FUNCTION_CHARS.size() == 19);
constexpr std::u32string_view CONJUNCTION_CHARS = U"与及和跟同";
constexpr std::u32string_view ADVERB_CHARS =
    U"曾已应并又还再均也都仍另便才未尚能会要需须得亦遂拟欲可宜乃皆早";
static_assert(ADVERB_CHARS.size() == 31);
constexpr std::u32string_view UNIT_ENDINGS = U"部局厅署委院所处队";

// Names that begin with a function or conjunction character.
constexpr std::string_view FUNCTION_LED_NAMES_ARR[] = {
    "向阳区", "于洪区", "于都县", "于田县", "从化区", "从化市",     "从江县",     "自贡",     "自流井",
    "将乐县", "即墨区", "即墨市", "和平区", "和平县", "和田市",     "和田县",     "和田地区", "和静县",
    "和硕县", "和县",   "和政县", "和顺县", "和龙市", "和林格尔县", "和布克赛尔", "同安区",   "同江市",
    "同心县", "同仁市", "同仁县", "同德县", "同柏县", "和记",       "同方",       "同仁堂"};
static_assert(std::size(FUNCTION_LED_NAMES_ARR) == 35);

constexpr std::string_view PLACE_NAMES_ARR[] = {
    "北京",   "天津", "上海",   "重庆", "河北", "山西", "内蒙古", "辽宁", "吉林", "黑龙江",   "江苏",
    "浙江",   "安徽", "福建",   "江西", "山东", "河南", "湖北",   "湖南", "广东", "广西",     "海南",
    "四川",   "贵州", "云南",   "西藏", "陕西", "甘肃", "青海",   "宁夏", "新疆", "香港",     "澳门",
    "台湾",   "中国", "中华",   "华南", "华北", "华东", "华中",   "华西", "西南", "东北",     "西北",
    "东南",   "上饶", "上城",   "中山", "中卫", "丰台", "乐山",   "于洪", "于田", "于都",     "从化",
    "从江",   "会理", "保定",   "保山", "信阳", "兴安", "内江",   "前海", "包头", "台州",     "合肥",
    "向阳",   "商丘", "商洛",   "大兴", "大同", "大庆", "大理",   "大连", "如东", "安庆",     "安康",
    "安阳",   "安顺", "定西",   "宝安", "宝山", "宝鸡", "将乐",   "常州", "常德", "平凉",     "平城",
    "平谷",   "平阳", "平顶山", "应县", "开封", "得荣", "德州",   "德阳", "成都", "房山",     "承德",
    "日喀则", "日照", "景德镇", "景洪", "来宾", "济南", "济宁",   "焦作", "白云", "白城",     "白山",
    "白银",   "花都", "营口",   "贡井", "达州", "酒泉", "门头沟", "随州", "顺义", "齐齐哈尔", "龙岗",
    "龙岩"};
static_assert(std::size(PLACE_NAMES_ARR) == 122);

constexpr std::string_view UNIQUE_COURTS[] = {"高等检察署", "最高法院", "高等法院",
                                              "区域法院",   "初级法院", "终审法院"};
constexpr std::string_view PLACE_COURTS[] = {"知识产权法院", "人民检察院", "仲裁委员会", "人民法院",
                                             "中级法院",     "海事法院",   "仲裁协会"};
constexpr std::string_view BRANCH_SUFFIXES[] = {"第一分院", "第二分院", "第三分院", "第四分院",
                                                "第五分院", "兵团分院", "台中分院", "台南分院",
                                                "高雄分院", "花莲分院", "金门分院"};

// The merge's place openers.
constexpr std::string_view PLACE_OPENERS[] = {"中国", "北京", "上海", "天津", "重庆", "香港", "澳门"};

// Address keys of CN_RESIDENCE_ADDR, the first that applies wins, and the court words after them.
constexpr std::string_view ADDRESS_KEYS[] = {"住所地",   "户籍地址", "注册地址", "经营场所", "通讯地址",
                                             "送达地址", "户籍地",   "现住址",   "住所",     "居所",
                                             "住址",     "地址",     "住"};
constexpr std::string_view COURT_WORDS[] = {"法院",   "人民法院",   "检察院",   "人民检察院",
                                            "仲裁庭", "仲裁委员会", "仲裁机构", "有管辖权"};

constexpr std::string_view DIAGNOSIS_KEYS[] = {"诊断结果为", "诊断为", "确诊为", "诊断出", "患有", "罹患"};
constexpr std::string_view DIAGNOSIS_FUNCTION_WORDS[] = {
    "a",    "an",   "my",   "to",    "of",    "the",       "his",       "her",       "for",
    "your", "with", "from", "their", "after", "following", "underwent", "undergoing"};

constexpr std::string_view KEYWORD_LABELS[] = {"SWIFT_BIC",        "SG_POSTCODE",  "REFERENCE_NUMBER",
                                               "HEALTH_CONDITION", "SECRET_TOKEN", "SG_NRIC_KEYWORD",
                                               "CN_USCC_KEYWORD"};

constexpr std::string_view ORG_RULE = "CN_ORG_SUFFIX";
constexpr std::string_view PL_ORG_RULE = "PL_ORG_SUFFIX";

// ---- Text helpers ----

bool in(Table table, std::string_view s) { return std::find(table.begin(), table.end(), s) != table.end(); }
bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

bool starts_with_any(std::string_view s, Table table) {
  return std::any_of(table.begin(), table.end(), [&](std::string_view w) { return s.starts_with(w); });
}

// A word list indexed for the tests that the organisation rows make at every character of a name:
// by the last byte of its words (suffix tests, longest first) and by their first two bytes (prefix
// tests), each bucket a slice of one array. Answers as a scan of the whole list would; the longest
// suffix is the longest entry `s` ends with.
class Vocab {
 public:
  explicit Vocab(Table words) {
    std::array<std::vector<std::string_view>, TAILS> tails;
    std::array<std::vector<std::string_view>, HEADS> heads;
    for (std::string_view w : words) {
      if (w.empty()) {
        has_empty_ = true;
        continue;
      }
      tails[byte(w.back())].push_back(w);
      if (w.size() < 2) {
        short_heads_.push_back(w);
      } else {
        heads[head(w)].push_back(w);
      }
    }
    for (auto& b : tails)
      std::stable_sort(b.begin(), b.end(),
                       [](std::string_view a, std::string_view c) { return a.size() > c.size(); });
    flatten(tails, tail_items_, tail_at_);
    flatten(heads, head_items_, head_at_);
  }
  Vocab(const Vocab&) = delete;  // built once per list and shared
  Vocab& operator=(const Vocab&) = delete;

  bool contains(std::string_view s) const {
    if (s.empty()) return has_empty_;
    for (std::string_view w : tail(s))
      if (w == s) return true;
    return false;
  }
  bool ends(std::string_view s) const { return has_empty_ || longest_suffix(s).has_value(); }
  bool starts(std::string_view s) const {
    if (has_empty_) return true;
    for (std::string_view w : short_heads_)
      if (s.starts_with(w)) return true;
    if (s.size() < 2) return false;
    const std::size_t k = head(s);
    for (std::size_t i = head_at_[k]; i < head_at_[k + 1]; ++i)
      if (s.starts_with(head_items_[i])) return true;
    return false;
  }
  std::optional<std::string_view> longest_suffix(std::string_view s) const {
    if (!s.empty())
      for (std::string_view w : tail(s))
        if (s.ends_with(w)) return w;
    if (has_empty_) return std::string_view{};
    return std::nullopt;
  }

 private:
  static constexpr std::size_t TAILS = 256;
  static constexpr std::size_t HEADS = 512;
  static std::size_t byte(char c) { return static_cast<unsigned char>(c); }
  // Distinct for the first two bytes of every Han character of the basic plane.
  static std::size_t head(std::string_view w) { return ((byte(w[0]) & 7) << 6) | (byte(w[1]) & 63); }
  template <std::size_t N>
  static void flatten(const std::array<std::vector<std::string_view>, N>& buckets,
                      std::vector<std::string_view>& items, std::vector<std::size_t>& at) {
    at.push_back(0);
    for (const auto& b : buckets) {
      items.insert(items.end(), b.begin(), b.end());
      at.push_back(items.size());
    }
  }
  std::span<const std::string_view> tail(std::string_view s) const {
    const std::size_t k = byte(s.back());
    return std::span<const std::string_view>(tail_items_).subspan(tail_at_[k], tail_at_[k + 1] - tail_at_[k]);
  }

  std::vector<std::string_view> tail_items_, head_items_, short_heads_;
  std::vector<std::size_t> tail_at_, head_at_;
  bool has_empty_ = false;
};

bool in(const Vocab& v, std::string_view s) { return v.contains(s); }
bool starts_with_any(std::string_view s, const Vocab& v) { return v.starts(s); }
bool ends_with_any(std::string_view s, const Vocab& v) { return v.ends(s); }
std::optional<std::string_view> longest_suffix(std::string_view s, const Vocab& v) {
  return v.longest_suffix(s);
}

// Each list's index, built on first use and shared.
template <const auto& Words>
const Vocab& vocab() {
  static const Vocab V{Table(Words)};
  return V;
}
const Vocab& org_suffixes() { return vocab<ORG_SUFFIXES>(); }
const Vocab& industry_words() { return vocab<INDUSTRY_WORDS_ARR>(); }
const Vocab& generic_leads() { return vocab<GENERIC_LEADS_ARR>(); }
const Vocab& role_words() { return vocab<ROLE_WORDS_ARR>(); }
const Vocab& action_verbs() { return vocab<ACTION_VERBS_ARR>(); }
const Vocab& adverbs() { return vocab<ADVERBS_ARR>(); }
const Vocab& function_led_names() { return vocab<FUNCTION_LED_NAMES_ARR>(); }
const Vocab& place_names() { return vocab<PLACE_NAMES_ARR>(); }

// A pure test made on first use and remembered.
template <typename F>
class Lazy {
 public:
  explicit Lazy(F f) : f_(std::move(f)) {}
  bool operator()() const {
    if (!value_) value_ = f_();
    return *value_;
  }

 private:
  F f_;
  mutable std::optional<bool> value_;
};

std::string_view slice(std::string_view s, std::size_t start, std::size_t end) {
  return s.substr(start, end - start);
}

char32_t first_char(std::string_view s) { return unicode::decode_at(s, 0).cp; }
char32_t last_char(std::string_view s) { return unicode::decode_before(s, s.size()).cp; }

// The byte offset `n` characters before `at`, or none when the text (from `floor`) is shorter.
std::optional<std::size_t> chars_back(std::string_view s, std::size_t at, std::size_t n,
                                      std::size_t floor = 0) {
  for (std::size_t i = 0; i < n; ++i) {
    if (at <= floor) return std::nullopt;
    at = unicode::prev_start(s, at);
  }
  if (at < floor) return std::nullopt;
  return at;
}

bool is_ascii_digit_byte(char b) { return b >= '0' && b <= '9'; }
bool is_ascii_alnum_byte(char b) {
  return is_ascii_digit_byte(b) || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// The runs of non-white-space characters of `s`, as views into it.
std::vector<std::string_view> white_space_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::optional<std::size_t> open;
  for (auto c : unicode::chars(s)) {
    if (unicode::is_white_space(c.cp)) {
      if (open) out.push_back(slice(s, *open, c.at));
      open.reset();
    } else if (!open) {
      open = c.at;
    }
  }
  if (open) out.push_back(s.substr(*open));
  return out;
}

// A letter or digit of the clean-up and merge: ASCII, or alphabetic from U+00AA, numeric from U+00B2.
bool letter_or_digit(char32_t c) {
  if (c < 0x80) return is_ascii_alnum_byte(static_cast<char>(c));
  return (c >= 0xAA && unicode::is_alphabetic(c)) || (c >= 0xB2 && unicode::is_numeric(c));
}
bool has_letter_or_digit(std::string_view s) {
  for (auto c : unicode::chars(s))
    if (letter_or_digit(c.cp)) return true;
  return false;
}

bool has_text_of_span(const Detection& d) { return d.text.size() == d.end - d.start; }

bool overlaps(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) { return a0 < b1 && b0 < a1; }

alias::EntityClass::Kind class_kind(std::string_view label) { return alias::label_class(label).kind(); }

// The span lies on character boundaries inside the text.
bool on_boundaries(std::string_view text, std::size_t start, std::size_t end) {
  if (start > end || end > text.size()) return false;
  const auto boundary = [&](std::size_t at) {
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
  };
  return boundary(start) && boundary(end);
}

// The last one to six characters of `s` form a role term.
bool ends_with_role_term(std::string_view s) {
  for (std::size_t n = 1; n <= 6; ++n) {
    const auto at = chars_back(s, s.size(), n);
    if (!at) break;
    if (stoplist::is_role_term(s.substr(*at))) return true;
  }
  return false;
}

}  // namespace

// ---- Record and sources ----

std::string_view word_kind_name(std::uint8_t kind) {
  constexpr std::string_view NAMES[] = {"prose_word", "whole_word", "opener_phrase", "opener_word",
                                        "modal_verb", "role_side",  "not_surname"};
  return kind < std::size(NAMES) ? NAMES[kind] : std::string_view{};
}

std::string_view basis_code(const Detection& d) {
  switch (d.source.which) {
    case SourceCase::RulePattern:
      return d.weak ? "rule_loose" : d.score >= 0.9f ? "rule_checked" : "rule_pattern";
    case SourceCase::UserList:
      return "user_list";
    case SourceCase::OverlayList:
      return "overlay_list";
    case SourceCase::Model:
      return d.weak ? "model_weak" : d.score >= 0.9f ? "model_sure" : "model";
    case SourceCase::RoleAndModel:
      return "role_and_model";
    case SourceCase::RoleOnly:
      return "role_only";
    case SourceCase::JudgedCapture:
      return d.source.model_vouched ? "model_vouched" : word_kind_name(d.word_kind);
    case SourceCase::DateShift:
      return "date_shift";
    case SourceCase::Echo:
      return "echo";
    case SourceCase::IdentityLine:
      return "identity_line";
    case SourceCase::ShortForm:
      return "short_form";
    case SourceCase::HoldsName:
      return "holds_name";
    case SourceCase::Inflection:
      return "inflection";
    case SourceCase::PersonShortForm:
      return "person_short_form";
    case SourceCase::Uppercase:
      return "uppercase";
    case SourceCase::StopItem:
      return "stop_item";
    case SourceCase::CodeName:
      return "codename";
    case SourceCase::Location:
      return "location";
    case SourceCase::RoleTerm:
      return "role_term";
    case SourceCase::LowerCaseWord:
      return "lower_case_word";
    case SourceCase::Matter:
      return "matter";
    case SourceCase::BankName:
      return "bank_name";
    case SourceCase::ColumnHeading:
      return "column_heading";
  }
  return {};
}

Detection model_detection(std::string_view text, std::string_view normalized, std::size_t start,
                          std::size_t end, std::string_view label, float score, float model_min,
                          bool stop_forced, bool span_as_found) {
  Detection d;
  const std::string_view span = slice(text, start, end);
  d.text = std::string(span);
  d.label = std::string(label);
  d.start = start;
  d.end = end;
  d.score = score;
  d.kind = DetectionKind::ModelReading;
  const bool person = label == "person";
  const auto cls = class_kind(label);

  const auto mark = [&](SourceCase c, bool weak) {
    d.source = c;
    d.weak = weak;
    return d;
  };
  if ((person && honorifics::is_form_of_address(slice(normalized, start, end))) || stop_forced ||
      stoplist::is_stop_item_in(text, start, end))
    return mark(SourceCase::StopItem, true);
  if (stoplist::is_code_name(span)) {
    d.label = "CODENAME";
    return mark(SourceCase::CodeName, false);
  }
  if (const places::Place* p = places::place(span); p && !(person && p->also_a_name)) {
    d.label = "LOCATION";
    return mark(SourceCase::Location, false);
  }
  if (span_as_found ? stoplist::is_role_term_in(text, start, end) : stoplist::is_role_term(span))
    return mark(SourceCase::RoleTerm, true);
  if (cls == alias::EntityClass::Kind::Org && is_generic_org(slice(normalized, start, end)))
    return mark(SourceCase::RoleTerm, true);
  if (score < model_min) return mark(SourceCase::Model, true);
  if (cls == alias::EntityClass::Kind::Org || cls == alias::EntityClass::Kind::Addr) {
    const std::string_view trimmed = stoplist::trim_edges(span);
    bool lower = !trimmed.empty();
    for (auto c : unicode::chars(trimmed)) {
      const bool ok = (c.cp >= 'a' && c.cp <= 'z') || (c.cp >= 0xAA && unicode::is_lowercase(c.cp));
      if (!ok) {
        lower = false;
        break;
      }
    }
    if (lower) return mark(SourceCase::LowerCaseWord, true);
  }
  return mark(SourceCase::Model, false);
}

void adopt_identity(std::vector<Detection>& detections, const DetectThresholds& thresholds) {
  std::vector<std::string> texts;
  for (const Detection& d : detections)
    if (d.source.which == SourceCase::IdentityLine) texts.push_back(d.text);
  std::sort(texts.begin(), texts.end());
  for (Detection& d : detections) {
    if (d.label != "person" || d.source.which == SourceCase::IdentityLine) continue;
    if (!(d.weak || d.score < 0.9f)) continue;
    if (!std::binary_search(texts.begin(), texts.end(), d.text)) continue;
    d.weak = false;
    if (std::isnan(d.score) || d.score < thresholds.sure_score) d.score = thresholds.sure_score;
    d.source = SourceCase::IdentityLine;
  }
}

void adopt_lexicon_labels(std::vector<Detection>& detections) {
  std::map<std::string, std::string, std::less<>> labels;
  for (const Detection& d : detections)
    if (d.label != "custom") labels[d.text] = d.label;
  for (Detection& d : detections) {
    if (d.label != "custom") continue;
    if (const auto it = labels.find(d.text); it != labels.end()) d.label = it->second;
  }
}

// ---- Organisation names ----

namespace {

bool is_company_form(std::string_view s) { return in(Table{COMPANY_FORMS}, s); }

// A dictionary word of two, three or four characters ends at `at`, read back to no earlier than
// `floor`; `accept` decides on its class.
template <typename Accept>
bool word_ends_at(std::string_view s, std::size_t at, std::size_t floor, Accept accept) {
  for (std::size_t n = 2; n <= 4; ++n) {
    const auto from = chars_back(s, at, n, floor);
    if (!from) break;
    const auto cls = words::class_of(slice(s, *from, at));
    if (cls != words::NO_WORD && accept(cls)) return true;
  }
  return false;
}
bool any_word(words::WordClass) { return true; }
bool verb_or_function(words::WordClass c) { return c == words::VERB || c == words::FUNCTION_WORD; }
bool other_word(words::WordClass c) { return c == words::OTHER; }

// A dictionary word of two to four characters starting at `p` ends after `cut`.
bool word_crosses(std::string_view s, std::size_t p, std::size_t cut) {
  for (const auto& w : words::words_at(s, p, 2, 4))
    if (w.end > cut) return true;
  return false;
}

error::Result<void> org_rows_at(std::string_view text, const rules::CompiledPack& pack, const OrgHit& hit,
                                const OrgContext& context, std::vector<OrgRow>& rows, std::size_t depth);

struct Removed {
  std::size_t at;  // offset in S
  std::string_view phrase;
};

// Where the row of `hit` begins; cuts that leave an organisation in front add its rows first.
error::Result<std::size_t> org_row_start(std::string_view T, const rules::CompiledPack& pack,
                                         const OrgHit& hit, const OrgContext& context,
                                         std::vector<OrgRow>& rows, std::size_t depth) {
  if (hit.from > hit.end || hit.extended_end < hit.end || hit.extended_end > T.size())
    return std::unexpected(error::Error::invalid("organisation hit outside the text"));
  if (hit.end - hit.from > MAX_ORG_ROW_BYTES)
    return std::unexpected(error::Error{
        error::ErrorCode::Limit, {}, hit.from, "organisation name too long to place (MAX_ORG_ROW_BYTES)"});
  const std::string_view S = slice(T, hit.from, hit.end);
  const char32_t before = hit.from > 0 ? unicode::decode_before(T, hit.from).cp : 0;
  const bool digit_before = (before >= U'0' && before <= U'9') || (before >= U'０' && before <= U'９');

  // Leading phrases.
  std::size_t pos = 0;
  std::vector<Removed> removed;
  while (pos < S.size()) {
    std::optional<std::string_view> found;
    for (std::string_view phrase : LEADING_PHRASES_ARR) {
      if (!S.substr(pos).starts_with(phrase)) continue;
      if ((phrase == "年" || phrase == "月" || phrase == "日") && !(removed.empty() && digit_before))
        continue;
      found = phrase;
      break;
    }
    if (!found) break;
    removed.push_back({pos, *found});
    pos += found->size();
  }
  // Put back a conjunction or 由 whose removal leaves no name.
  while (!removed.empty()) {
    const std::string_view R = S.substr(pos);
    if (org_names_one(R) || is_generic_org(R)) break;
    const std::string_view last = removed.back().phrase;
    if (last != "与" && last != "及" && last != "由") break;
    pos = removed.back().at;
    removed.pop_back();
  }
  if (const std::string_view R = S.substr(pos); unicode::char_count(R) <= 3 && !is_generic_org(R)) pos = 0;

  const std::size_t base = hit.from + pos;
  const auto suffix = longest_suffix(slice(T, base, hit.end), org_suffixes());
  if (!suffix || hit.end - suffix->size() == base) return base;

  // Walk leftwards for the place where the name really begins. Every test is pure, so each is made
  // only when the decision needs it: most characters of a name are neither function characters nor
  // conjunctions, and the role-term tests behind `closed` are the dear ones.
  std::size_t cut = hit.end - suffix->size();
  while (cut > base) {
    const std::size_t left = unicode::prev_start(T, cut);
    const std::string_view C = slice(T, cut, hit.end);
    const Lazy c_generic([&] { return is_generic_org(C); });
    if (!org_names_one(C) && !c_generic()) {
      cut = left;
      continue;
    }
    bool take = ends_with_any(slice(T, base, cut), role_words()) ||
                ends_with_any(slice(T, base, cut), action_verbs());
    if (!take) {
      const std::size_t p = left;
      const char32_t c = unicode::decode_at(T, p).cp;
      const std::string_view B = slice(T, base, p);
      const Lazy closed_words([&] {
        return ends_with_any(B, role_words()) || ends_with_role_term(B) || ends_with_any(B, org_suffixes());
      });
      const Lazy closed([&] {
        if (closed_words()) return true;
        for (const auto& [s, e] : context.spans)
          if (e == p && s < p) return true;
        return false;
      });
      const Lazy adverb_word([&] { return ends_with_any(B, adverbs()); });
      const Lazy ends_in_adverb([&] { return !closed() && adverb_word(); });
      const Lazy ends_adverbially([&] {
        return adverb_word() ||
               (!B.empty() && in(ADVERB_CHARS, last_char(B)) && !word_ends_at(B, B.size(), 0, other_word));
      });

      bool tentative = false;
      if (in(FUNCTION_CHARS, c)) {
        tentative =
            p == base || closed() || ends_adverbially() || (c == U'由' && word_ends_at(T, p, 0, any_word));
      } else if (in(CONJUNCTION_CHARS, c)) {
        tentative = (closed() || ends_adverbially()) && !c_generic();
      } else if (c == U'即') {
        tentative = closed_words();
      } else if (c == U'的' && p > base) {
        const char32_t b = unicode::decode_before(T, p).cp;
        tentative = b == U'地' || b == U'权' || word_ends_at(T, p, 0, verb_or_function);
      }
      if (!tentative) {
        cut = left;
        continue;
      }
      // Checks of a tentative cut.
      if (starts_with_any(T.substr(p), function_led_names())) {
        cut = left;
        continue;
      }
      const bool open = !closed() && !ends_in_adverb();
      if (open && word_ends_at(T, cut, 0, other_word)) {
        cut = left;
        continue;
      }
      bool crossed = word_crosses(T, p, cut);
      if (!crossed && open) {
        for (std::size_t k = 1; k <= 3 && !crossed; ++k) {
          const auto q = chars_back(T, p, k, base);
          if (!q) break;
          crossed = word_crosses(T, *q, cut);
        }
      }
      if (crossed && !(starts_with_any(C, place_names()) || c_generic())) {
        cut = left;
        continue;
      }
      bool model_org = false;
      for (const ExternalNerHit& h : context.model_hits)
        if (class_kind(h.label) == alias::EntityClass::Kind::Org && h.start <= p && h.end > cut)
          model_org = true;
      if (model_org) {
        cut = left;
        continue;
      }
      take = true;
    }
    if (take) {
      // The text in front of the cut may name organisations of its own.
      if (depth >= MAX_ORG_NESTING)
        return std::unexpected(error::Error{
            error::ErrorCode::Limit, {}, cut, "organisation names nest too deeply (MAX_ORG_NESTING)"});
      auto inner = org_rule_hits(T, pack, hit.from, cut);
      if (!inner) return std::unexpected(std::move(inner.error()));
      for (const OrgHit& h : *inner)
        if (auto r = org_rows_at(T, pack, h, context, rows, depth + 1); !r)
          return std::unexpected(std::move(r.error()));
      return cut;
    }
  }
  return base;
}

// Pronouns and a request that a greedy match may take in front of a company (本人为, 请联系).
constexpr std::string_view SENTENCE_LEAD_WORDS[] = {"本人", "我们", "你们", "他们", "她们", "我方", "你方"};
constexpr std::u32string_view SENTENCE_LEAD_CHARS = U"我你您他她它请";

// Where the row [start, end) begins once the words of the sentence in front of the company are left
// out: verb and function words of the word table, pronouns, coverbs, conjunctions, and a request with
// the verb after it (请联系). A word stays when what is left would name no organisation of its own
// or a generic one.
std::size_t past_sentence_lead(std::string_view T, std::size_t start, std::size_t end) {
  if (is_generic_org(slice(T, start, end))) return start;
  const std::string_view row_text = T.substr(0, end);
  std::size_t p = start;
  bool request = false;
  while (p < end && !starts_with_any(T.substr(p), function_led_names())) {
    std::size_t len = 0;
    bool asks = false;
    std::optional<words::WordAt> longest;
    for (const auto& w : words::words_at(row_text, p, 2, 4))
      if (!longest || w.end > longest->end) longest = w;
    if (longest) {
      const std::string_view word = slice(T, p, longest->end);
      if (longest->word_class != words::VERB && longest->word_class != words::FUNCTION_WORD &&
          !in(Table{SENTENCE_LEAD_WORDS}, word) && !(request && words::is_char_verb(first_char(word))))
        break;
      len = word.size();
    } else {
      const auto c = unicode::decode_at(T, p);
      if (!in(FUNCTION_CHARS, c.cp) && !in(CONJUNCTION_CHARS, c.cp) && !in(SENTENCE_LEAD_CHARS, c.cp)) break;
      len = c.len;
      asks = c.cp == U'请';
    }
    const std::string_view rest = slice(T, p + len, end);
    if (!org_names_one(rest) || is_generic_org(rest)) break;
    p += len;
    request = asks;
  }
  return p;
}

error::Result<void> org_rows_at(std::string_view text, const rules::CompiledPack& pack, const OrgHit& hit,
                                const OrgContext& context, std::vector<OrgRow>& rows, std::size_t depth) {
  auto found = org_row_start(text, pack, hit, context, rows, depth);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::size_t start = past_sentence_lead(text, *found, hit.extended_end);
  rows.push_back({start, hit.extended_end, is_generic_org(slice(text, start, hit.extended_end))});
  return {};
}

}  // namespace

error::Result<std::vector<OrgHit>> org_rule_hits(std::string_view text, const rules::CompiledPack& pack,
                                                 std::size_t from, std::size_t to) {
  auto hits = pack.scan_rule(slice(text, from, to), ORG_RULE);
  if (!hits) return std::unexpected(std::move(hits.error()));
  struct Row {
    std::size_t start, end;
    double confidence;
  };
  std::vector<Row> joined;
  for (const rules::Hit& h : *hits) {
    const std::size_t s = from + h.start, e = from + h.end;
    const std::string_view t = h.text;
    if (!joined.empty() && joined.back().end == s &&
        (starts_with_any(t, org_suffixes()) || t.ends_with("分院") || t.ends_with("分行") ||
         t.ends_with("支行"))) {
      joined.back().end = e;
      continue;
    }
    joined.push_back({s, e, h.confidence});
  }
  std::vector<OrgHit> out;
  for (const Row& row : joined) {
    std::size_t f = row.start;
    if (!out.empty() && out.back().extended_end > f) f = out.back().extended_end;
    if (f >= row.end) continue;
    const std::string_view after = slice(text, row.end, std::max(row.end, to));
    std::size_t ext = 0;
    if (after.starts_with("股份有限公司") || after.starts_with("有限责任公司")) {
      ext = 18;
    } else if (after.starts_with("有限公司") || after.starts_with("股份公司")) {
      ext = 12;
    } else {
      for (std::string_view b : BRANCH_SUFFIXES)
        if (after.starts_with(b)) ext = b.size();
    }
    out.push_back({f, row.end, row.end + ext, row.confidence});
  }
  return out;
}

error::Result<void> org_rule_rows(std::string_view text, const rules::CompiledPack& pack, const OrgHit& hit,
                                  const OrgContext& context, std::vector<OrgRow>& rows) {
  return org_rows_at(text, pack, hit, context, rows, 0);
}

bool org_names_one(std::string_view name) {
  std::string_view lead = name;
  bool company = false;
  for (;;) {
    if (const auto s = longest_suffix(lead, org_suffixes())) {
      lead.remove_suffix(s->size());
      company = is_company_form(*s);
    } else if (const auto w = company ? longest_suffix(lead, industry_words()) : std::nullopt) {
      lead.remove_suffix(w->size());
    } else {
      break;
    }
  }
  return unicode::char_count(lead) >= 2 || in(generic_leads(), lead) || in(UNIQUE_COURTS, name);
}

bool is_generic_org(std::string_view name) {
  const auto outer = longest_suffix(name, org_suffixes());
  if (!outer) return false;
  std::string_view lead = name.substr(0, name.size() - outer->size());
  while (const auto s = longest_suffix(lead, org_suffixes())) lead.remove_suffix(s->size());
  if (lead.empty() && !in(UNIQUE_COURTS, name)) return true;
  if (in(generic_leads(), lead)) return true;
  if (in(PLACE_COURTS, *outer) && (lead.ends_with("地") || lead.ends_with("的"))) return true;
  return stoplist::is_role_term(name);
}

error::Result<std::vector<std::string>> firm_names(std::string_view text, const rules::CompiledPack& pack,
                                                   std::span<const ExternalNerHit> model_hits) {
  auto scan = scan_firms(text, pack, model_hits);
  if (!scan) return std::unexpected(std::move(scan.error()));
  return std::move(scan->names);
}

error::Result<FirmScan> scan_firms(std::string_view text, const rules::CompiledPack& pack,
                                   std::span<const ExternalNerHit> model_hits) {
  auto hits = pack.scan_rule(text, PL_ORG_RULE);
  if (!hits) return std::unexpected(std::move(hits.error()));
  std::vector<std::string> names;
  for (const rules::Hit& h : *hits) names.push_back(h.text);
  for (const ExternalNerHit& h : model_hits)
    if (class_kind(h.label) == alias::EntityClass::Kind::Org && on_boundaries(text, h.start, h.end))
      names.emplace_back(slice(text, h.start, h.end));
  std::erase_if(names, [](const std::string& n) { return !inflections::declines(n); });
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return FirmScan{std::move(names), std::move(*hits)};
}

// ---- Keyword values ----

namespace {

// The offset of the last `n` characters, or none when the text is shorter.
std::optional<std::size_t> last_chars(std::string_view t, std::size_t n) {
  return chars_back(t, t.size(), n);
}

// The start of the trailing run of bytes that `keep` accepts.
template <typename Keep>
std::size_t trailing_run(std::string_view t, std::size_t end, Keep keep) {
  while (end > 0 && keep(t[end - 1])) --end;
  return end;
}

std::size_t diagnosis_words_start(std::string_view t) {
  struct Word {
    std::size_t at;
    std::string_view text;
  };
  std::vector<Word> ws;
  std::size_t at = 0;
  for (;;) {
    const std::size_t sp = t.find(' ', at);
    ws.push_back({at, t.substr(at, (sp == std::string_view::npos ? t.size() : sp) - at)});
    if (sp == std::string_view::npos) break;
    at = sp + 1;
  }
  const auto function_word = [](std::string_view w) {
    return in(DIAGNOSIS_FUNCTION_WORDS, unicode::to_lower(w));
  };
  std::size_t v = ws.size() - 1;
  for (int step = 0; step < 2 && v > 0 && !function_word(ws[v - 1].text); ++step) --v;
  return ws[v].at;
}

}  // namespace

std::optional<std::size_t> keyword_value_start(std::string_view rule_id, std::string_view t) {
  std::optional<std::size_t> at;
  if (rule_id == "SWIFT_BIC") {
    at = trailing_run(t, t.size(), is_ascii_alnum_byte);
  } else if (rule_id == "SG_POSTCODE") {
    at = last_chars(t, 6);
  } else if (rule_id == "REFERENCE_NUMBER") {
    at = trailing_run(t, t.size(), [](char b) { return is_ascii_alnum_byte(b) || b == '-' || b == '/'; });
  } else if (rule_id == "HEALTH_CONDITION") {
    for (std::string_view key : DIAGNOSIS_KEYS)
      if (t.starts_with(key)) {
        at = key.size();
        break;
      }
    if (!at) at = diagnosis_words_start(t);
  } else if (rule_id == "SECRET_TOKEN") {
    const std::size_t pad = trailing_run(t, t.size(), [](char b) { return b == '='; });
    at = trailing_run(t, pad, [](char b) {
      return is_ascii_alnum_byte(b) || b == '+' || b == '-' || b == '.' || b == '/' || b == '_';
    });
  } else if (rule_id == "SG_NRIC_KEYWORD") {
    at = last_chars(t, 9);
  } else if (rule_id == "CN_USCC_KEYWORD") {
    at = last_chars(t, 18);
  }
  if (!at || *at == 0 || *at >= t.size()) return std::nullopt;
  return at;
}

// ---- Clean-up steps ----

void drop_texts_without_letters(std::vector<Detection>& candidates) {
  std::erase_if(candidates, [](const Detection& d) {
    return d.kind != DetectionKind::MustRedact && !has_letter_or_digit(d.text);
  });
}

void settle_polish_firms(std::vector<Detection>& candidates, std::string_view text,
                         std::span<const std::string> firms) {
  std::vector<std::string> names(firms.begin(), firms.end());
  for (const Detection& c : candidates) {
    const bool org_reading =
        c.kind == DetectionKind::ModelReading && class_kind(c.label) == alias::EntityClass::Kind::Org;
    const bool pl_rule = c.kind == DetectionKind::RuleMatch && c.label == PL_ORG_RULE;
    if ((org_reading || pl_rule) && inflections::declines(c.text)) names.push_back(c.text);
  }
  // Only whether some name declines to a tail counts: each name once, and none that cannot decline
  // (declined_in finds nothing for it). A paragraph repeats its firms, so each tail is asked once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::erase_if(names, [](const std::string& n) { return !inflections::declines(n); });
  if (candidates.empty() || names.empty()) return;
  // A declined form that is the whole tail is the name's words, each declined or as written, parted
  // by white space, then the name's legal form when it has one: it has as many white-space-separated
  // words as the name itself (the words of a declining name hold no white space). Names of another
  // count are not asked.
  std::vector<std::size_t> name_words;
  for (const std::string& n : names) name_words.push_back(white_space_words(n).size());
  std::unordered_map<std::string_view, bool> tail_declines;
  const auto a_name_declines_to = [&](std::string_view tail) {
    const auto [it, fresh] = tail_declines.try_emplace(tail, false);
    const std::size_t tail_words = fresh ? white_space_words(tail).size() : 0;
    if (fresh)
      for (std::size_t k = 0; k < names.size() && !it->second; ++k) {
        if (name_words[k] != tail_words) continue;
        const auto ranges = inflections::declined_in(tail, names[k], false);
        it->second = std::any_of(ranges.begin(), ranges.end(),
                                 [&](const auto& r) { return r.first == 0 && r.second >= tail.size(); });
      }
    return it->second;
  };

  for (std::size_t di = 0; di < candidates.size(); ++di) {
    const Detection& d = candidates[di];
    if (d.kind != DetectionKind::RuleMatch || d.label != PL_ORG_RULE || !has_text_of_span(d)) continue;
    struct Word {
      std::size_t start, end;
      std::string_view text;
    };
    std::vector<Word> ws;
    const std::string_view dt = d.text;
    for (std::string_view w : white_space_words(dt)) {
      const std::size_t at = d.start + static_cast<std::size_t>(w.data() - dt.data());
      ws.push_back({at, at + w.size(), w});
    }
    if (ws.size() < 2) continue;

    std::optional<std::size_t> match;
    for (std::size_t i = 1; i < ws.size() && !match; ++i)
      if (a_name_declines_to(slice(text, ws[i].start, d.end))) match = i;
    if (!match) continue;
    const std::size_t i = *match;
    const std::size_t T = ws[i].start;
    const auto joins = [](std::string_view w) {
      return w == "&" || w == "i" || stoplist::is_firm_role_word(w);
    };

    std::vector<std::size_t> collected;
    bool holds = true;
    for (std::size_t j = 0; j < candidates.size() && holds; ++j) {
      if (j == di) continue;
      const Detection& c = candidates[j];
      if (!(c.start < T && T < c.end)) continue;
      if (c.kind != DetectionKind::ModelReading || c.start < d.start) {
        holds = false;
        break;
      }
      for (std::size_t w = 0; w < i; ++w)
        if (ws[w].end > c.start && !joins(ws[w].text)) holds = false;
      collected.push_back(j);
    }
    if (!holds) continue;

    bool words_ok = true;
    for (std::size_t w = 0; w < i && words_ok; ++w) {
      if (joins(ws[w].text)) continue;
      bool inside = false;
      for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Detection& c = candidates[k];
        if (k != di && !c.weak && c.start <= ws[w].start && ws[w].end <= c.end && c.end <= T) inside = true;
      }
      words_ok = inside;
    }
    if (!words_ok) {
      bool org_at_t = false;
      for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Detection& c = candidates[k];
        if (k != di && c.kind == DetectionKind::ModelReading &&
            class_kind(c.label) == alias::EntityClass::Kind::Org && c.start == T)
          org_at_t = true;
      }
      if (!(i == 1 && org_at_t)) continue;
    }
    collected.push_back(di);
    for (std::size_t j : collected) {
      Detection& c = candidates[j];
      if (!has_text_of_span(c)) continue;
      c.start = T;
      c.text = std::string(slice(text, T, c.end));
    }
  }
}

namespace {

bool lexicon_empty(const lexicon::Lexicon& l) {
  return l.deny().empty() && l.allow().empty() && l.kinds().empty() && l.overlay_deny().empty() &&
         l.overlay_allow().empty();
}

}  // namespace

void drop_allowed_spans(std::vector<Detection>& candidates, std::string_view normalized,
                        const lexicon::Lexicon& lexicon) {
  if (lexicon_empty(lexicon)) return;
  const auto ranges = lexicon.allow_ranges(normalized);
  if (ranges.empty()) return;
  std::erase_if(candidates, [&](const Detection& d) {
    if (d.kind == DetectionKind::MustRedact && d.source.which == SourceCase::UserList) return false;
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const lexicon::Range& r) { return r.first <= d.start && d.end <= r.second; });
  });
}

void yield_doubted_role_captures(std::vector<Detection>& candidates, std::string_view normalized) {
  using Kind = alias::EntityClass::Kind;
  std::vector<bool> drop(candidates.size(), false);
  for (std::size_t ci = 0; ci < candidates.size(); ++ci) {
    const Detection& c = candidates[ci];
    if (c.source.which != SourceCase::JudgedCapture) continue;
    for (const Detection& r : candidates) {
      if (r.kind != DetectionKind::ModelReading || r.source.which != SourceCase::Model) continue;
      if (!overlaps(r.start, r.end, c.start, c.end)) continue;
      bool yields = false;
      switch (class_kind(r.label)) {
        case Kind::Person:
          yields = r.start >= c.start && r.end > c.end;
          break;
        case Kind::Org:
        case Kind::Addr:
          if (c.source.model_vouched) {
            yields = !r.weak;
          } else {
            const std::size_t second = c.start + unicode::decode_at(normalized, c.start).len;
            yields = !r.weak || (r.start == second && r.end >= c.end &&
                                 honorifics::heads_a_place(normalized, c.start, c.end));
          }
          break;
        case Kind::Value:
          yields = !r.weak;
          break;
      }
      if (yields) {
        drop[ci] = true;
        break;
      }
    }
  }
  std::size_t i = 0;
  std::erase_if(candidates, [&](const Detection&) { return drop[i++]; });
}

void yield_captures_inside_role_terms(std::vector<Detection>& candidates, std::string_view normalized) {
  std::vector<Span> spans;
  for (const Detection& d : candidates)
    if ((d.kind == DetectionKind::RuleMatch || d.kind == DetectionKind::ModelReading) &&
        d.source.which == SourceCase::RoleTerm)
      spans.emplace_back(d.start, d.end);
  if (spans.empty()) return;
  std::erase_if(candidates, [&](const Detection& c) {
    if (c.kind != DetectionKind::RoleCapture || c.source.which == SourceCase::IdentityLine) return false;
    for (const auto& [s, e] : spans) {
      if (s > c.start && e >= c.end && s < c.end && unicode::char_count(slice(normalized, c.start, s)) == 1)
        return true;
      if (s <= c.start && e >= c.end && e - s > c.end - c.start) return true;
    }
    return false;
  });
}

void cut_role_captures_at_model_names(std::vector<Detection>& candidates, std::string_view text,
                                      std::string_view normalized,
                                      const honorifics::HonorificEngine& engine) {
  std::vector<Span> spans;
  for (const Detection& d : candidates)
    if (d.kind == DetectionKind::ModelReading && d.source.which == SourceCase::Model &&
        class_kind(d.label) == alias::EntityClass::Kind::Person)
      spans.emplace_back(d.start, d.end);
  for (Detection& c : candidates) {
    if (c.kind != DetectionKind::RoleCapture || !has_text_of_span(c)) continue;
    if (c.source.which != SourceCase::RoleAndModel && c.source.which != SourceCase::RoleOnly) continue;
    for (const auto& [s, e] : spans) {
      if (!engine.capture_heads_name(normalized, c.start, c.end, s, e)) continue;
      c.start = s;
      c.end = e;
      c.text = std::string(slice(text, s, e));
      break;
    }
  }
}

void yield_model_readings_the_rules_hold(std::vector<Detection>& candidates) {
  std::vector<Span> rules;
  for (const Detection& d : candidates)
    if (d.kind == DetectionKind::RuleMatch && !d.weak) rules.emplace_back(d.start, d.end);
  if (rules.empty()) return;
  std::erase_if(candidates, [&](const Detection& r) {
    if (r.kind != DetectionKind::ModelReading || !has_text_of_span(r)) return false;
    std::vector<Span> inside;
    for (const auto& s : rules)
      if (s.first >= r.start && s.second <= r.end) inside.push_back(s);
    if (inside.empty()) return false;
    for (auto c : unicode::chars(r.text)) {
      if (!letter_or_digit(c.cp)) continue;
      const std::size_t a = r.start + c.at, b = a + c.len;
      if (std::none_of(inside.begin(), inside.end(),
                       [&](const Span& s) { return s.first <= a && b <= s.second; }))
        return false;
    }
    return true;
  });
}

void relabel_keyword_values(std::vector<Detection>& merged, std::span<const RecordedRule> recorded) {
  for (Detection& m : merged) {
    if (m.kind != DetectionKind::RuleMatch || !in(KEYWORD_LABELS, m.label)) continue;
    const RecordedRule* best = nullptr;
    for (const RecordedRule& r : recorded) {
      if (r.start != m.start || r.end != m.end || !(r.score > m.score)) continue;
      if (!best || std::strong_order(r.score, best->score) >= 0) best = &r;
    }
    if (best) {
      m.label = best->label;
      m.score = best->score;
    }
  }
}

// ---- Merging ----

namespace {

int kind_rank(DetectionKind k) {
  switch (k) {
    case DetectionKind::MustRedact:
      return 0;
    case DetectionKind::RuleMatch:
      return 1;
    case DetectionKind::RoleCapture:
      return 2;
    case DetectionKind::ModelReading:
      return 3;
  }
  return 4;
}

std::size_t length(const Detection& d) { return d.end - d.start; }
bool inside(const Detection& a, const Detection& outer) {
  return a.start >= outer.start && a.end <= outer.end;
}

bool contains_han(std::string_view s) {
  for (auto c : unicode::chars(s))
    if (unicode::is_wide_han(c.cp)) return true;
  return false;
}
bool contains_white_space(std::string_view s) {
  for (auto c : unicode::chars(s))
    if (unicode::is_white_space(c.cp)) return true;
  return false;
}
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = s.find(what, at)) != std::string::npos; at = hit + what.size()) {
    out.append(s, at, hit - at);
    out += with;
  }
  out.append(s, at);
  s = std::move(out);
}

// A model reading that holds must-redact terms and still names its entity in its own right.
bool reading_is_shell(const Detection& m, const std::vector<Detection>& kept) {
  using Kind = alias::EntityClass::Kind;
  if (!has_text_of_span(m)) return false;
  const Kind cls = class_kind(m.label);
  if (!contains_white_space(m.text) && contains_han(m.text) && (cls == Kind::Person || cls == Kind::Org))
    return true;
  std::string blanked = m.text;
  for (const Detection& k : kept) {
    if (!inside(k, m)) continue;
    if (k.text.size() == 1) {
      std::replace(blanked.begin(), blanked.end(), k.text[0], ' ');
    } else {
      replace_all(blanked, k.text, " ");
    }
  }
  const auto ws = white_space_words(blanked);
  if (ws.empty()) return false;
  if (cls == Kind::Org)
    return std::all_of(ws.begin(), ws.end(), [](std::string_view w) {
      return short_forms::is_generic_word(w) || short_forms::is_legal_word(w) ||
             short_forms::is_connector_word(w);
    });
  if (cls == Kind::Person)
    return std::all_of(ws.begin(), ws.end(), [](std::string_view w) {
      const char32_t c = first_char(w);
      const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && unicode::is_uppercase(c));
      return upper && !stoplist::is_role_term(w) && !stoplist::stop_item(w, false, true);
    });
  return false;
}

// The challenger beats the current winner on length, then score (a NaN never wins), then kind.
bool beats(const Detection& c, const Detection& w) {
  if (length(c) != length(w)) return length(c) > length(w);
  const bool cn = std::isnan(c.score), wn = std::isnan(w.score);
  if (!cn && !wn && c.score != w.score) return c.score > w.score;
  if (!cn && wn) return true;
  if (cn && !wn) return false;
  return kind_rank(c.kind) < kind_rank(w.kind);
}

// Clears a winner's doubt when its cluster corroborates it: any firm member (`firm`), or, for a
// source that marks the words as doubtful in themselves, a firm member that is not a model reading.
void lift_doubt(Detection& win, bool firm, bool firm_not_model) {
  const auto s = win.source.which;
  const bool marked = s == SourceCase::StopItem || s == SourceCase::CodeName || s == SourceCase::RoleTerm ||
                      s == SourceCase::LowerCaseWord;
  if (marked ? firm_not_model : firm) {
    if (win.weak && s == SourceCase::JudgedCapture) win.source.model_vouched = true;
    win.weak = false;
  }
}

// Widens a detection to [start, end) of the paragraph, taking the text around it as written.
void widen(Detection& d, std::size_t start, std::size_t end, std::string_view text) {
  if (start < d.start) {
    d.text.insert(0, slice(text, start, d.start));
    d.start = start;
  }
  if (end > d.end) {
    d.text += slice(text, d.end, end);
    d.end = end;
  }
}

// Joins the detections that share a byte, directly or through others, into one over their union, so
// that no byte of any of them is left out. The member that `prefer` puts first keeps its label, score,
// source and kind; its doubt is lifted as when the group had been one cluster. Gives them sorted.
template <typename Prefer>
std::vector<Detection> join_crossing(std::vector<Detection> ds, std::string_view text, Prefer prefer) {
  std::stable_sort(ds.begin(), ds.end(),
                   [](const Detection& a, const Detection& b) { return a.start < b.start; });
  std::vector<Detection> out;
  for (std::size_t i = 0; i < ds.size();) {
    const std::size_t from = ds[i].start;
    std::size_t j = i + 1, reach = ds[i].end, best = i;
    for (; j < ds.size() && ds[j].start < reach; ++j) {
      reach = std::max(reach, ds[j].end);
      if (prefer(ds[j], ds[best])) best = j;
    }
    Detection win = std::move(ds[best]);
    if (j - i > 1) {
      bool firm = false, firm_not_model = false;
      for (std::size_t k = i; k < j; ++k) {
        const Detection& d = k == best ? win : ds[k];
        firm = firm || !d.weak;
        firm_not_model = firm_not_model || (!d.weak && d.kind != DetectionKind::ModelReading);
      }
      widen(win, from, reach, text);
      lift_doubt(win, firm, firm_not_model);
    }
    out.push_back(std::move(win));
    i = j;
  }
  return out;
}

struct MergeInput {
  std::span<const KeywordValue> keyword_values;
  std::string_view text;
  std::string_view normalized;
  const DetectThresholds& thresholds;
};

void resolve_must_redact(std::vector<Detection>& cluster, const MergeInput& in_,
                         std::vector<Detection>& out) {
  std::vector<Detection> terms, others;
  for (Detection& d : cluster) (d.kind == DetectionKind::MustRedact ? terms : others).push_back(std::move(d));
  // Terms that overlap join the longest (then earliest) of them over their union: a term the user
  // asked for is never left partly readable.
  std::vector<Detection> kept =
      join_crossing(std::move(terms), in_.text, [](const Detection& a, const Detection& b) {
        return length(a) != length(b) ? length(a) > length(b) : a.start < b.start;
      });

  std::vector<bool> shell(others.size(), false);
  for (std::size_t i = 0; i < others.size(); ++i) {
    const Detection& m = others[i];
    const bool holds_term = std::any_of(kept.begin(), kept.end(), [&](const Detection& k) {
      return inside(k, m) && !(k.start == m.start && k.end == m.end);
    });
    if (holds_term) shell[i] = m.kind != DetectionKind::ModelReading || reading_is_shell(m, kept);
  }
  std::vector<Detection> remerge;
  for (std::size_t i = 0; i < others.size(); ++i)
    if (shell[i]) remerge.push_back(others[i]);
  std::vector<Detection> free_terms, shell_terms;
  for (Detection& k : kept) {
    const bool in_shell =
        std::any_of(remerge.begin(), remerge.end(), [&](const Detection& s) { return inside(k, s); });
    if (in_shell) shell_terms.push_back(k);
    (in_shell ? remerge : free_terms).push_back(std::move(k));
  }

  for (std::size_t i = 0; i < others.size(); ++i) {
    if (shell[i]) continue;
    Detection& m = others[i];
    std::vector<const Detection*> cutting;
    for (const Detection& k : free_terms)
      if (overlaps(k.start, k.end, m.start, m.end)) cutting.push_back(&k);
    if (cutting.empty()) {
      remerge.push_back(std::move(m));
      continue;
    }
    if (!has_text_of_span(m)) continue;
    std::vector<Span> pieces{{m.start, m.end}};
    for (const Detection* k : cutting) {
      std::vector<Span> next;
      for (const auto& [a, b] : pieces) {
        if (!overlaps(a, b, k->start, k->end)) {
          next.emplace_back(a, b);
          continue;
        }
        if (a < k->start) next.emplace_back(a, k->start);
        if (k->end < b) next.emplace_back(k->end, b);
      }
      pieces = std::move(next);
    }
    for (auto [a, b] : pieces) {
      while (a < b && !letter_or_digit(unicode::decode_at(in_.text, a).cp))
        a += unicode::decode_at(in_.text, a).len;
      while (b > a && !letter_or_digit(unicode::decode_before(in_.text, b).cp))
        b = unicode::prev_start(in_.text, b);
      if (a >= b) continue;
      if (m.kind == DetectionKind::ModelReading) {
        remerge.push_back(model_detection(in_.text, in_.normalized, a, b, m.label, m.score,
                                          in_.thresholds.model_min, false, false));
      } else {
        Detection piece = m;
        piece.text = std::string(slice(in_.text, a, b));
        piece.start = a;
        piece.end = b;
        remerge.push_back(std::move(piece));
      }
    }
  }
  std::vector<Detection> merged = merge_overlapping(std::move(remerge), in_.keyword_values, in_.text,
                                                    in_.normalized, in_.thresholds, false);
  // A term of a shell that the re-merge left uncovered comes back; a hit that a term crosses (a shell
  // reaching into a free term, a winner that took part of a shell's term) grows over the term.
  for (Detection& t : shell_terms)
    if (std::none_of(merged.begin(), merged.end(), [&](const Detection& d) { return inside(t, d); }))
      free_terms.push_back(std::move(t));
  for (Detection& t : free_terms) merged.push_back(std::move(t));
  const auto hit_first = [](const Detection& a, const Detection& b) {
    const bool at = a.kind == DetectionKind::MustRedact, bt = b.kind == DetectionKind::MustRedact;
    return at != bt ? bt : beats(a, b);
  };
  for (Detection& d : join_crossing(std::move(merged), in_.text, hit_first)) out.push_back(std::move(d));
}

// A model winner gives way to a role capture that it only cuts into.
bool capture_takes_over(const Detection& m, const Detection& w, const std::vector<Detection>& cluster,
                        std::string_view nv) {
  if (m.kind != DetectionKind::RoleCapture || !has_text_of_span(m)) return false;
  const auto s = m.source.which;
  const bool firm = !m.weak && (s == SourceCase::RoleAndModel || s == SourceCase::RoleOnly ||
                                s == SourceCase::IdentityLine);
  const bool both_doubtful = m.weak && w.weak && s == SourceCase::JudgedCapture;
  if (!firm && !both_doubtful) return false;
  const std::size_t first = unicode::decode_at(nv, m.start).len;
  if (!(m.start + first <= w.start && w.start < m.end && m.end < w.end)) return false;
  const std::string_view rest = slice(nv, m.start + first, m.end);
  for (std::string_view cs : honorifics::COMPOUND_SURNAMES)
    if (rest.find(cs) != std::string_view::npos) return false;
  for (const Detection& x : cluster)
    if ((x.kind == DetectionKind::RuleMatch || x.kind == DetectionKind::MustRedact) && !inside(x, m))
      return false;
  const std::string_view wn = slice(nv, w.start, w.end);
  for (Table list : {ORG_SUFFIXES, Table{MORE_ORG_SUFFIXES_ARR}})
    for (std::string_view suf : list)
      for (std::size_t at = wn.find(suf); at != std::string_view::npos; at = wn.find(suf, at + 1))
        if (at + w.start + suf.size() > m.end) return false;
  const std::string_view tail = slice(nv, m.end, w.end);
  if (unicode::char_count(tail) >= 3 && in(UNIT_ENDINGS, last_char(tail))) return false;
  if (!starts_with_any(wn, PLACE_OPENERS)) return true;
  const std::string_view before = slice(nv, m.start, w.start);
  return before.empty() || !in(FUNCTION_CHARS, last_char(before));
}

void resolve_ordinary(std::vector<Detection>& cluster, const MergeInput& in_, std::vector<Detection>& out) {
  const bool A = std::any_of(cluster.begin(), cluster.end(), [](const Detection& d) { return !d.weak; });
  const bool B = std::any_of(cluster.begin(), cluster.end(), [](const Detection& d) {
    return !d.weak && d.kind != DetectionKind::ModelReading;
  });
  std::size_t w = 0;
  for (std::size_t i = 1; i < cluster.size(); ++i)
    if (beats(cluster[i], cluster[w])) w = i;

  if (cluster[w].kind == DetectionKind::ModelReading) {
    const Detection& win = cluster[w];
    const bool win_org = class_kind(win.label) == alias::EntityClass::Kind::Org;
    for (std::size_t i = 0; i < cluster.size(); ++i) {
      const Detection& m = cluster[i];
      if (i == w || m.kind != DetectionKind::RuleMatch || !inside(m, win)) continue;
      if (win_org && m.label == ORG_RULE && m.end < win.end) continue;
      const bool strong = m.score >= 0.95f && length(m) * 100 >= length(win) * 60;
      const bool keyword =
          std::any_of(in_.keyword_values.begin(), in_.keyword_values.end(), [&](const KeywordValue& k) {
            return k.rule_id == m.label && k.value_start == m.start && k.value_end == m.end &&
                   k.keyword_start <= win.start;
          });
      if (strong || keyword) {
        w = i;
        break;
      }
    }
  }
  if (cluster[w].kind == DetectionKind::ModelReading) {
    const Detection& win = cluster[w];
    if (class_kind(win.label) != alias::EntityClass::Kind::Person &&
        !starts_with_any(slice(in_.normalized, win.start, win.end), honorifics::ROLE_TERMS)) {
      for (std::size_t i = 0; i < cluster.size(); ++i)
        if (i != w && capture_takes_over(cluster[i], win, cluster, in_.normalized)) {
          w = i;
          break;
        }
    }
  }

  Detection win = std::move(cluster[w]);
  cluster.erase(cluster.begin() + static_cast<std::ptrdiff_t>(w));
  if (win.kind == DetectionKind::ModelReading && has_text_of_span(win) && !cluster.empty()) {
    for (bool changed = true; changed;) {
      changed = false;
      for (const Detection& m : cluster) {
        const bool grows = m.kind == DetectionKind::ModelReading ||
                           (m.kind == DetectionKind::RuleMatch && !m.weak && m.label == ORG_RULE);
        if (!grows || !has_text_of_span(m) || !(m.start < win.end && m.end > win.start)) continue;
        if (m.start < win.start) {
          win.text = m.text.substr(0, win.start - m.start) + win.text;
          win.start = m.start;
          changed = true;
        }
        if (m.end > win.end) {
          win.text += m.text.substr(m.text.size() - (m.end - win.end));
          win.end = m.end;
          changed = true;
        }
      }
    }
  }
  lift_doubt(win, A, B);
  out.push_back(std::move(win));
}

}  // namespace

std::vector<Detection> merge_overlapping(std::vector<Detection> candidates,
                                         std::span<const KeywordValue> keyword_values, std::string_view text,
                                         std::string_view normalized, const DetectThresholds& thresholds,
                                         bool must_redact) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const Detection& a, const Detection& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  const MergeInput in_{keyword_values, text, normalized, thresholds};
  std::vector<Detection> out;
  std::vector<Detection> cluster;
  std::size_t reach = 0;
  const auto resolve = [&] {
    if (cluster.empty()) return;
    const bool has_term = std::any_of(cluster.begin(), cluster.end(),
                                      [](const Detection& d) { return d.kind == DetectionKind::MustRedact; });
    if (must_redact && has_term) {
      resolve_must_redact(cluster, in_, out);
    } else {
      resolve_ordinary(cluster, in_, out);
    }
    cluster.clear();
  };
  for (Detection& d : candidates) {
    if (!cluster.empty() && d.start < reach) {
      reach = std::max(reach, d.end);
      cluster.push_back(std::move(d));
      continue;
    }
    resolve();
    reach = d.end;
    cluster.push_back(std::move(d));
  }
  resolve();
  std::stable_sort(out.begin(), out.end(), [](const Detection& a, const Detection& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return out;
}

// ---- Composing one paragraph ----

namespace {

template <typename T>
error::Result<T> fail(error::Error e) {
  return std::unexpected(std::move(e));
}

Detection rule_detection(std::string_view text, std::size_t start, std::size_t end, std::string_view label,
                         float score, DetectionSource source, bool weak) {
  Detection d;
  d.text = std::string(slice(text, start, end));
  d.label = std::string(label);
  d.start = start;
  d.end = end;
  d.score = score;
  d.source = source;
  d.weak = weak;
  d.kind = DetectionKind::RuleMatch;
  return d;
}

// Shortens a URL hit by what closes the sentence or bracket around it: trailing . , : ; ! ? * _ ~ '
// and a ")" or "]" the address does not open ("(https://a.example/x)" and "[text](https://a.example)"
// keep their closer; "https://a.example/Foo_(bar)" keeps its own).
std::size_t url_end(std::string_view nv, std::size_t s, std::size_t e) {
  const auto unopened = [&](char open, char close) {
    const std::string_view url = nv.substr(s, e - s);
    return std::count(url.begin(), url.end(), close) > std::count(url.begin(), url.end(), open);
  };
  while (e > s) {
    const char c = nv[e - 1];
    const bool trailing = std::string_view(".,:;!?*_~'").find(c) != std::string_view::npos;
    if (!trailing && !(c == ')' && unopened('(', ')')) && !(c == ']' && unopened('[', ']'))) break;
    --e;
  }
  return e;
}

// Widens a PHONE hit over the digits, inner hyphens and a leading "+" that the match left out.
Span widen_phone(std::string_view nv, std::size_t s, std::size_t e) {
  if (s < e && is_ascii_digit_byte(nv[s]) && s > 0) {
    while (s > 0) {
      if (is_ascii_digit_byte(nv[s - 1])) {
        --s;
      } else if (nv[s - 1] == '-' && s >= 2 && is_ascii_digit_byte(nv[s - 2])) {
        --s;
      } else {
        break;
      }
    }
    if (s > 0 && nv[s - 1] == '+') --s;
  }
  if (s < e && is_ascii_digit_byte(nv[e - 1])) {
    while (e < nv.size()) {
      if (is_ascii_digit_byte(nv[e])) {
        ++e;
      } else if (nv[e] == '-' && e + 1 < nv.size() && is_ascii_digit_byte(nv[e + 1])) {
        ++e;
      } else {
        break;
      }
    }
  }
  return {s, e};
}

// A CN_RESIDENCE_ADDR value that names a court (住所地：人民法院).
bool court_reference(std::string_view t) {
  for (std::string_view key : ADDRESS_KEYS) {
    if (!t.starts_with(key)) continue;
    std::string_view rest = t.substr(key.size());
    for (;;) {
      if (rest.starts_with(":")) {
        rest.remove_prefix(1);
      } else if (rest.starts_with("：")) {
        rest.remove_prefix(std::string_view("：").size());
      } else {
        break;
      }
    }
    if (rest.size() >= 3 && rest.starts_with("的")) rest.remove_prefix(3);
    return starts_with_any(rest, COURT_WORDS);
  }
  return false;
}

bool capture_span(const honorifics::HonorificHit& h, std::string_view nv) {
  if (h.sure) return true;
  if (h.verdict != honorifics::Verdict::NoObjection) return false;
  const std::string_view name = slice(nv, h.start, h.end);
  const char32_t c0 = first_char(name);
  if (name.empty() || in(FUNCTION_CHARS, c0) || in(CONJUNCTION_CHARS, c0)) return false;
  return honorifics::knowledge::K().common_surnames.contains(c0) ||
         starts_with_any(name, honorifics::COMPOUND_SURNAMES);
}

struct Paragraph {
  std::string_view text;
  std::string_view nv;
  const rules::CompiledPack& pack;
  std::span<const ExternalNerHit> model_hits;
  const DetectThresholds& th;
  std::vector<Detection> cands;
  std::vector<KeywordValue> keyword_values;
  const std::vector<rules::Hit>* pl_org_hits = nullptr;  // found by scan_firms, when given
};

error::Result<void> add_rule_hits(Paragraph& p) {
  // The organisation rows scan CN_ORG_SUFFIX themselves; scan_firms may have found PL_ORG_SUFFIX's
  // hits (the simplified text keeps every offset and changes only Han characters, which that rule
  // never reads but as word characters).
  const std::string_view both[] = {ORG_RULE, PL_ORG_RULE};
  auto hits =
      p.pl_org_hits ? p.pack.scan_except(p.nv, both, *p.pl_org_hits) : p.pack.scan_except(p.nv, ORG_RULE);
  if (!hits) return std::unexpected(std::move(hits.error()));
  for (const rules::Hit& h : *hits) {
    auto [s, e] = h.rule_id == "PHONE" ? widen_phone(p.nv, h.start, h.end) : Span{h.start, h.end};
    if (h.rule_id == "URL") e = url_end(p.nv, s, e);
    if (e <= s) continue;
    if (const auto off = keyword_value_start(h.rule_id, slice(p.nv, s, e))) {
      p.keyword_values.push_back({h.rule_id, s + *off, e, s});
      s += *off;
    }
    const bool court = h.rule_id == "CN_RESIDENCE_ADDR" && court_reference(slice(p.nv, s, e));
    std::vector<Span> pieces{{s, e}};
    if (h.rule_id == "DOB") {
      auto dates = dates::find_dates_with(slice(p.nv, s, e), true, false);
      if (!dates) return std::unexpected(std::move(dates.error()));
      if (dates->size() >= 2 && dates->back().end == e - s) {
        pieces = {{s, s + dates->front().end}};
        for (std::size_t i = 1; i < dates->size(); ++i)
          pieces.emplace_back(s + (*dates)[i].start, s + (*dates)[i].end);
      }
    }
    const float score = static_cast<float>(h.confidence);
    for (const auto& [a, b] : pieces)
      p.cands.push_back(rule_detection(p.text, a, b, h.rule_id, score, SourceCase::RulePattern,
                                       score < p.th.rule_min || court));
  }
  return {};
}

// A model hit or candidate other than the reading being made ends inside (lo, hi] and starts before hi.
bool ends_between(const Paragraph& p, std::size_t self, std::size_t lo, std::size_t hi) {
  const auto hits = [&](std::size_t s, std::size_t e) { return e > lo && e <= hi && s < hi; };
  for (const Detection& c : p.cands)
    if (hits(c.start, c.end)) return true;
  for (std::size_t i = 0; i < p.model_hits.size(); ++i)
    if (i != self && hits(p.model_hits[i].start, p.model_hits[i].end)) return true;
  return false;
}

// The smallest start in [lo, hi) of a candidate or other model hit that ends after lo; hi for none.
std::size_t first_start_within(const Paragraph& p, std::size_t self, std::size_t lo, std::size_t hi) {
  std::size_t at = hi;
  const auto take = [&](std::size_t s, std::size_t e) {
    if (s >= lo && s < hi && e > lo) at = std::min(at, s);
  };
  for (const Detection& c : p.cands) take(c.start, c.end);
  for (std::size_t i = 0; i < p.model_hits.size(); ++i)
    if (i != self) take(p.model_hits[i].start, p.model_hits[i].end);
  return at;
}

void add_model_readings(Paragraph& p, const honorifics::HonorificEngine& engine,
                        const std::vector<honorifics::HonorificHit>& captures) {
  for (std::size_t i = 0; i < p.model_hits.size(); ++i) {
    const ExternalNerHit& mh = p.model_hits[i];
    if (mh.start >= mh.end || mh.end > p.text.size() || !on_boundaries(p.text, mh.start, mh.end)) continue;
    const bool person = mh.label == "person";
    std::size_t s = mh.start;
    const std::size_t e = mh.end;
    bool moved = false;
    if (person && !captures.empty()) {
      const bool own_role = stoplist::is_role_term(slice(p.text, mh.start, mh.end));
      for (const auto& h : captures) {
        if (own_role && !(h.sure || h.verdict == honorifics::Verdict::NoObjection)) continue;
        if (h.role_at <= mh.start && h.start > mh.start && h.start < mh.end) {
          s = h.start;
          moved = true;
          break;
        }
      }
    }
    if (person && !moved)
      if (const auto n = stoplist::role_prefix_len(slice(p.text, s, e)); n && s + *n < e) s += *n;
    if (person)
      if (const auto k = engine.kin_name_start(p.nv, s, e); k.flag && k.at < e) s = k.at;
    std::size_t rs = s;
    if (person) {
      auto c = honorifics::compound_surname_start(p.nv, s, e);
      if (!c.flag) c = honorifics::compound_surname_before(p.nv, s, e);
      if (c.flag && !ends_between(p, i, c.at, s)) rs = c.at;
    }
    std::size_t re = e;
    if (person) {
      auto c = honorifics::compound_surname_end(p.nv, rs, s, e);
      if (!c.flag) c = honorifics::compound_given_name_end(p.nv, rs, s, e);
      if (c.flag) re = first_start_within(p, i, e, c.at);
      if (const auto t = honorifics::title_cut_end(p.nv, rs, re); t.flag) re = t.at;
    }
    for (const auto& h : captures) {
      if (h.start != rs || h.end >= re) continue;
      const auto ct = honorifics::case_type_closed_at(p.nv, h.end);
      if (!ct || ct->closer_end < re) continue;
      re = h.end;
      break;
    }
    if (rs >= re) continue;
    bool stop_forced = false;
    if (person)
      for (const auto& h : captures)
        if (h.after_role <= rs && re <= h.start) stop_forced = true;
    const bool as_found = rs == mh.start && re == mh.end;
    p.cands.push_back(
        model_detection(p.text, p.nv, rs, re, mh.label, mh.score, p.th.model_min, stop_forced, as_found));
  }
}

}  // namespace

error::Result<std::vector<Detection>> compose_with_firms(
    std::string_view text, const rules::CompiledPack& pack, const honorifics::HonorificEngine& engine,
    const lexicon::Lexicon& lexicon, std::span<const ExternalNerHit> model_hits,
    const DetectThresholds& thresholds, std::span<const std::string> firms,
    const std::vector<rules::Hit>* pl_org_hits) {
  using Out = std::vector<Detection>;
  const zhconv::Simplified simplified = zhconv::t2s_normalize(text);
  Paragraph p{text, simplified.view(), pack, model_hits, thresholds, {}, {}, pl_org_hits};
  const std::string_view nv = p.nv;

  // Organisation rows.
  auto org_hits = org_rule_hits(nv, pack, 0, nv.size());
  if (!org_hits) return fail<Out>(std::move(org_hits.error()));
  const std::vector<honorifics::HonorificHit> captures = engine.extract_from(nv, text);
  OrgContext context;
  context.model_hits = model_hits;
  for (const auto& h : captures)
    if (capture_span(h, nv)) context.spans.emplace_back(h.start, h.end);
  for (const OrgHit& hit : *org_hits) {
    std::vector<OrgRow> rows;
    if (auto r = org_rule_rows(nv, pack, hit, context, rows); !r) return fail<Out>(std::move(r.error()));
    const float score = static_cast<float>(hit.confidence);
    for (const OrgRow& row : rows)
      p.cands.push_back(rule_detection(text, row.start, row.end, ORG_RULE, score,
                                       row.generic ? SourceCase::RoleTerm : SourceCase::RulePattern,
                                       score < thresholds.rule_min || row.generic));
  }

  if (auto r = add_rule_hits(p); !r) return fail<Out>(std::move(r.error()));

  auto banks = bank_names::bank_accounts_in(nv);
  if (!banks) return fail<Out>(std::move(banks.error()));
  for (const bank_names::BankAccount& b : *banks) {
    p.cands.push_back(
        rule_detection(text, b.bank.start, b.bank.end, "organization", 0.7f, SourceCase::BankName, false));
    if (b.account)
      p.cands.push_back(rule_detection(text, b.account->start, b.account->end, "ACCOUNT_NUMBER", 0.95f,
                                       SourceCase::RulePattern, false));
  }

  // Role captures.
  for (const auto& h : captures) {
    Detection d;
    d.text = std::string(slice(text, h.start, h.end));
    d.label = "person";
    d.start = h.start;
    d.end = h.end;
    d.kind = DetectionKind::RoleCapture;
    const bool judged = h.verdict != honorifics::Verdict::NoObjection;
    d.word_kind = judged ? static_cast<std::uint8_t>(h.verdict) : NO_WORD_KIND;
    const bool vouched = std::any_of(model_hits.begin(), model_hits.end(), [&](const ExternalNerHit& m) {
      if (m.label != "person" || !(m.score >= thresholds.model_min) || !on_boundaries(text, m.start, m.end))
        return false;
      const std::size_t lo = std::max(m.start, h.start), hi = std::min(m.end, h.end);
      const std::size_t overlap = hi > lo ? hi - lo : 0;
      return 2 * overlap >= h.end - h.start && !stoplist::is_role_term(slice(text, m.start, m.end));
    });
    if (h.sure) {
      d.source = SourceCase::IdentityLine;
      d.score = thresholds.sure_score;
    } else if (!judged) {
      d.source = vouched ? SourceCase::RoleAndModel : SourceCase::RoleOnly;
      d.score = vouched ? thresholds.sure_score : thresholds.likely_score;
    } else {
      d.source = DetectionSource::judged_capture(vouched);
      d.score = vouched ? thresholds.likely_score : thresholds.doubt_score;
      d.weak = !vouched;
    }
    p.cands.push_back(std::move(d));
  }

  // Must-redact terms.
  for (const lexicon::LexiconHit& h : lexicon.deny_hits(nv)) {
    Detection d;
    d.text = std::string(slice(text, h.start, h.end));
    d.label = h.kind ? *h.kind : "custom";
    d.start = h.start;
    d.end = h.end;
    d.score = 1.0f;
    d.source = h.from_overlay ? SourceCase::OverlayList : SourceCase::UserList;
    d.kind = DetectionKind::MustRedact;
    p.cands.push_back(std::move(d));
  }

  add_model_readings(p, engine, captures);

  for (const auto& [s, e] : stoplist::code_names_in(nv))
    p.cands.push_back(rule_detection(text, s, e, "CODENAME", 0.9f, SourceCase::CodeName, false));

  // Clean-up, merge, relabel.
  std::vector<Detection>& cands = p.cands;
  drop_texts_without_letters(cands);
  settle_polish_firms(cands, text, firms);
  drop_allowed_spans(cands, nv, lexicon);
  // Labels for the "custom" must-redact terms, taken before the clean-up; only terms use them.
  std::map<std::string, std::string, std::less<>> labels;
  if (std::any_of(cands.begin(), cands.end(),
                  [](const Detection& d) { return d.kind == DetectionKind::MustRedact; }))
    for (const Detection& d : cands)
      if (d.kind != DetectionKind::MustRedact) labels[d.text] = d.label;
  yield_doubted_role_captures(cands, nv);
  yield_captures_inside_role_terms(cands, nv);
  cut_role_captures_at_model_names(cands, text, nv, engine);
  yield_model_readings_the_rules_hold(cands);
  std::vector<RecordedRule> recorded;
  for (const Detection& d : cands)
    if (d.kind == DetectionKind::RuleMatch) recorded.push_back({d.start, d.end, d.label, d.score});
  std::vector<Detection> merged =
      merge_overlapping(std::move(cands), p.keyword_values, text, nv, thresholds, true);
  relabel_keyword_values(merged, recorded);
  for (Detection& d : merged) {
    if (d.kind != DetectionKind::MustRedact || d.label != "custom") continue;
    if (const auto it = labels.find(d.text); it != labels.end()) d.label = it->second;
  }
  return merged;
}

}  // namespace detect
