#include "engine/src/honorifics.h"

// Design: every table is a function-local static built on first use and read-only afterwards. The
// tests are small walks over characters with a handful of dictionary lookups each; none recurses
// except `judge` on the part of a dotted name before its first dot, which holds no dot (depth 1).
// The two regular expressions are compiled once and shared by every engine.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "embedded/engine.h"
#include "engine/src/stoplist.h"
#include "engine/src/tsv.h"
#include "engine/src/unicode.h"
#include "engine/src/words.h"

namespace honorifics {

// ---- Tables ----

namespace {

constexpr std::string_view ROLE_TERMS_ARR[] = {
    "委托诉讼代理人", "委托代理人", "再审申请人", "申请执行人", "犯罪嫌疑人", "被上诉人", "法定代表人",
    "人民陪审员",     "被执行人",   "翻译人员",   "被申请人",   "委托人",     "辩护人",   "上诉人",
    "申请人",         "第三人",     "审判长",     "审判员",     "书记员",     "鉴定人",   "具状人",
    "付款人",         "收款人",     "经手人",     "联系人",     "负责人",     "代理人",   "经办人",
    "证人",           "被告人",     "原告",       "被告",       "指派",       "声请人",   "相对人",
    "答辩人",         "抗告人",     "告诉人",     "自诉人",     "被害人",     "受刑人",   "呈请人",
    "原告人",         "与讼人",     "书记官",     "检察官",     "检察员",     "公诉人",   "通译",
    "法官",           "嫌犯",       "辅助人",     "申索人",     "裁判官",     "参加人",   "债权人",
    "债务人"};
static_assert(std::size(ROLE_TERMS_ARR) == 57);

constexpr std::string_view COMPOUND_SURNAMES_ARR[] = {
    "欧阳", "司马", "上官", "诸葛", "东方", "皇甫", "尉迟", "公孙", "慕容", "令狐", "长孙", "宇文", "司徒",
    "司空", "夏侯", "轩辕", "端木", "独孤", "南宫", "西门", "申屠", "澹台", "公羊", "钟离", "闻人", "赫连",
    "濮阳", "淳于", "单于", "太叔", "仲孙", "鲜于", "闾丘", "亓官", "司寇", "子车", "颛孙", "巫马", "公西",
    "漆雕", "乐正", "壤驷", "公良", "拓跋", "夹谷", "宰父", "谷梁", "段干", "百里", "东郭", "南门", "呼延",
    "羊舌", "微生", "梁丘", "左丘", "东门", "第五", "万俟", "公冶", "宗政"};
static_assert(std::size(COMPOUND_SURNAMES_ARR) == 61);

constexpr std::string_view FORMS_OF_ADDRESS_ARR[] = {
    "老师", "总经理", "总裁", "总监", "总",   "董事长", "董事", "同志", "师傅",   "老板", "夫人", "太太",
    "院长", "校长",   "局长", "处长", "科长", "部长",   "厅长", "行长", "会长",   "社长", "队长", "组长",
    "秘书", "助理",   "家族", "一家", "主任", "主席",   "主管", "主编", "经理",   "书记", "支书", "委员",
    "代表", "干部",   "职员", "会计", "出纳", "所长",   "站长", "厂长", "店长",   "馆长", "场长", "村长",
    "乡长", "镇长",   "县长", "区长", "市长", "省长",   "班长", "排长", "连长",   "营长", "团长", "旅长",
    "师长", "军长",   "司令", "政委", "大夫", "护士",   "医师", "法医", "工程师", "记者", "编辑", "导演",
    "教练", "厨师",   "司机", "保安", "老总", "老人",   "阿姨", "大爷", "大妈",   "大哥", "大姐", "叔叔",
    "伯伯", "老弟",   "老哥", "同学", "同事", "校友",   "老乡", "师兄", "师姐",   "师弟", "师妹", "学长",
    "学姐", "硕士",   "院士", "讲师"};
static_assert(std::size(FORMS_OF_ADDRESS_ARR) == 100);

constexpr std::string_view TITLES_ARR[] = {
    "律师",   "先生",   "女士",   "小姐",       "教授",     "医生",     "博士", "警官",   "法官",
    "检察官", "书记官", "大律师", "资深大律师", "事务律师", "太平绅士", "议员", "裁判官", "庭审",
    "庭上",   "庭前",   "庭外",   "庭长",       "公司",     "银行",     "法院", "检察院", "检察署",
    "事务所", "委员会", "机关",   "单位",       "账号",     "帐号",     "集团", "政府",   "部门",
    "分行",   "支行",   "协会",   "研究所",     "研究院",   "警方",     "公安", "派出所", "民警",
    "警察",   "警署",   "法庭",   "海关"};
static_assert(std::size(TITLES_ARR) == 49);

constexpr std::string_view PROSE_OPENERS_ARR[] = {
    "认为", "诉称", "辩称", "主张", "答辩", "陈述",   "声称", "表示", "提出", "请求", "要求", "确认",
    "并未", "已于", "未于", "本院", "上述", "该案",   "如下", "以下", "下列", "其他", "有关", "依法",
    "不服", "经审", "另查", "同意", "拒不", "无正",   "未能", "曾于", "述称", "述及", "述明", "答称",
    "回称", "告称", "补称", "叙称", "证述", "供陈",   "供明", "结证", "供出", "庭上", "庭前", "庭后",
    "庭讯", "原审", "家属", "亲属", "家人", "近亲",   "配偶", "子女", "父母", "父亲", "母亲", "丈夫",
    "妻子", "儿子", "女儿", "陈报", "陈情", "陈明愿", "诉之", "原判"};
static_assert(std::size(PROSE_OPENERS_ARR) == 68);

constexpr std::string_view PLACE_NOUNS_ARR[] = {
    "家中",   "家里",       "家门口", "老家", "住处",     "住所",   "住宅",     "寓所",   "居所",
    "居住地", "经常居住地", "户籍地", "现场", "案发现场", "案发地", "事发现场", "事发地", "外地",
    "异地",   "门口",       "门外",   "门前", "窗户",     "窗口",   "窗外",     "围墙",   "楼下",
    "楼上",   "楼道",       "楼梯",   "楼顶", "天台",     "阳台",   "走廊",     "电梯",   "院内",
    "屋内",   "室内",       "房间",   "卧室", "客厅",     "厨房",   "浴室",     "卫生间", "厕所",
    "宿舍",   "办公室",     "会议室", "包厢", "车库",     "仓库",   "村里",     "村口",   "路口",
    "路边",   "路上",       "街头",   "街上", "河边",     "江边",   "海边",     "田里",   "地里",
    "农田",   "果园",       "公园",   "车内", "车上",     "单位",   "工作单位", "村委会", "居委会",
    "店里",   "店内",       "超市",   "酒吧", "网吧",     "浴池",   "学校",     "工地",   "车间",
    "看守所", "监狱",       "拘留所", "网上"};
static_assert(std::size(PLACE_NOUNS_ARR) == 85);

constexpr std::string_view UYGHUR_ENDINGS_ARR[] = {
    "买买提",   "麦麦提",   "艾买提",   "托合提",   "托乎提",   "木拉提",   "米吉提",   "尼加提",
    "居来提",   "沙吾提",   "波拉提",   "赛买提",   "塞买提",   "哈米提",   "依米提",   "哈那提",
    "巴拉提",   "巴合提",   "达吾提",   "阿扎提",   "沙比提",   "艾合买提", "阿合买提", "艾合麦提",
    "阿合麦提", "阿不来提", "阿布来提", "帕尔哈提", "排尔哈提", "迪力夏提", "达吾列提", "马合沙提",
    "艾孜买提", "热合买提", "买合木提", "土赫提"};
static_assert(std::size(UYGHUR_ENDINGS_ARR) == 36);

constexpr std::string_view TIBETAN_ELEMENTS_ARR[] = {
    "扎西", "尼玛", "达瓦", "达娃", "拉巴", "普布", "巴桑", "边巴", "平措", "次仁", "次旦", "次珍", "次央",
    "次吉", "次卓", "次珠", "多吉", "多杰", "多布", "卓玛", "卓嘎", "卓尕", "拉姆", "央金", "央宗", "德吉",
    "德央", "白玛", "白珍", "白姆", "格桑", "益西", "洛桑", "罗布", "罗桑", "旺堆", "旺姆", "旺杰", "旺扎",
    "米玛", "仁增", "仁青", "加央", "丹增", "旦增", "索朗", "索南", "嘎玛", "贡嘎", "桑杰", "曲珍", "曲吉",
    "拉珍", "措姆", "措吉", "顿珠", "顿旦", "土登", "强巴", "阿旺", "晋美", "欧珠", "群培", "赤列", "赤烈",
    "琼达", "普琼", "边多", "才旦", "更登", "公保", "贡保", "官保", "华旦", "完玛", "万玛", "周加", "东主",
    "拉毛", "久美", "贡布", "加措", "嘉措", "旦正", "南杰", "尕藏", "东智", "东珠", "拉旦", "南加", "尖措",
    "加布", "拉加", "太加", "李加", "措毛", "吉毛", "草毛", "卓吉", "拉吉", "才吉", "周措", "完德", "冷智",
    "夏吾", "闹日", "先巴", "道吉", "官却", "贡却", "知加", "项秀", "项毛", "措加", "吉加", "加吉", "角巴",
    "尖参", "加羊", "卡毛", "宗智", "周毛", "吉太", "华加", "曲加", "旦巴", "先措", "吉本", "银巴", "南措",
    "达杰", "吉布", "闹吾", "尖木", "先木", "却加", "吉合", "泽仁", "泽郎", "降央", "降措", "降初", "格绒",
    "洛绒", "罗绒", "呷绒", "呷玛", "根秋", "志玛", "邓珠", "拥措", "泽翁", "曲批", "格勒", "格列"};
static_assert(std::size(TIBETAN_ELEMENTS_ARR) == 155);

constexpr std::string_view MONGOLIAN_NAMES_ARR[] = {"其其格", "其木格", "其其格玛", "其木格玛"};

// Fixed word lists of the name verdict.
constexpr std::string_view CAIRANG = "才让";
constexpr std::string_view CAIRANG_TAIL_ELEMENTS[] = {"多杰", "多吉", "东主", "公保", "贡保", "官保",
                                                      "拉加", "加布", "东周", "贡布", "久美"};
constexpr std::string_view TIBETAN_TAIL_ELEMENTS[] = {"多吉", "多杰", "次仁", "次旦",
                                                      "次珍", "次央", "次吉", "次卓"};
constexpr std::string_view SLOGAN_WORDS[] = {"国庆", "解放", "胜利", "建设", "跃进", "立新",
                                             "振兴", "富强", "前进", "建立", "建成", "永远"};
constexpr std::string_view COMPANY_WORDS[] = {"公司",         "集团",         "有限公司",
                                              "有限责任公司", "股份有限公司", "股份公司"};
constexpr std::string_view OTHER_PARTY_WORDS[] = {"他人", "对方"};
constexpr std::string_view COMPANY_AFTER_BRACKET[] = {"有限公司", "有限责任公司", "集团"};
constexpr std::string_view TRIAL_STAGE_PREFIXES[] = {"原审", "一审", "二审", "再审"};

constexpr std::string_view NO_NAME_CHARS_TEXT =
    "诉辩称的了与及和或在均已未曾并且住到签字保留可多次仅为等就其现经作提起应负违认罪供述表主张即"
    "向系因于对将把从由被原告委第证审书鉴申上再具付收联负代指出归犯伙陈";

}  // namespace

const std::span<const std::string_view> ROLE_TERMS{ROLE_TERMS_ARR};
const std::span<const std::string_view> COMPOUND_SURNAMES{COMPOUND_SURNAMES_ARR};
const std::span<const std::string_view> FORMS_OF_ADDRESS{FORMS_OF_ADDRESS_ARR};
const std::span<const std::string_view> TITLES{TITLES_ARR};
const std::span<const std::string_view> PROSE_OPENERS{PROSE_OPENERS_ARR};
const std::span<const std::string_view> PLACE_NOUNS{PLACE_NOUNS_ARR};
const std::span<const std::string_view> UYGHUR_ENDINGS{UYGHUR_ENDINGS_ARR};
const std::span<const std::string_view> TIBETAN_ELEMENTS{TIBETAN_ELEMENTS_ARR};
const std::span<const std::string_view> MONGOLIAN_NAMES{MONGOLIAN_NAMES_ARR};

// ---- Character sets ----

namespace {

std::set<char32_t> char_set(std::string_view text) {
  std::set<char32_t> out;
  for (auto c : unicode::chars(text)) out.insert(c.cp);
  return out;
}

// Character sets of the name verdict, each built from the text of its members.
struct VerdictSets {
  std::set<char32_t> opener_prepositions = char_set("向与和同跟及暨对由被给为替把将让令使请经据除");
  std::set<char32_t> place_prepositions = char_set("在于至到往朝从自");
  std::set<char32_t> dot_joiners = char_set(
      "向与和同跟及暨对由被给为替把将让令使请经据除在于至到往朝从自的了是系即并且或等之也又还均已未曾就");
  std::set<char32_t> dot_adverbs = char_set("却皆先早只总刚偏倒反犹确渐恐");
  std::set<char32_t> clause_chars = char_set("之则乃竟遂亦仍另既虽而迄爰倘暨所须自以嗣固不没无");
  std::set<char32_t> opener_adverbs =
      char_set("应曾已并又还再均也都仍另即便才未不没勿尚能会要需须得亦当现乃竟遂复旋屡迭既仅业始固嗣迄就且");
  std::set<char32_t> action_verbs = char_set(
      "拿取交举欠偷抢借付收买卖送拉推打砍踢开驾骑搬拆扣藏带拎持抱扔丢退骗盗租转寄领接用写签存汇赔修撞"
      "砸烧捅刺掏夺挥捡抬牵背扛握揣装运拖放递抛换讨追缴罚停洗卸划卷挪摔踹捆绑埋吃喝抽购订盖占割掐踩撬"
      "抓抄进提");
  std::set<char32_t> objects =
      char_set("刀枪棍棒斧锤铲砖绳车船钱款账债租息货物包锁油酒烟药粮菜衣鞋票据证信房屋门牛羊猪");
  std::set<char32_t> directions = char_set("回走去出起到下上进开掉完倒坏碎断死伤跑来");
  std::set<char32_t> positions = char_set("时中后前内间上下里外");
  std::set<char32_t> place_positions = char_set("时中后前内间上下里外边旁口头");
  std::set<char32_t> pronouns = char_set("其他她它我你妳该此本各每了着著过的得给");
  std::set<char32_t> determiners = char_set("的该此这那本某各每均系据上人");
  std::set<char32_t> kin_chars = char_set("子女妻夫母父兄弟姐妹哥嫂叔姑舅姨婶爷奶婆孙侄婿媳");
  std::set<char32_t> tibetan_finals = char_set("吉措毛草加太卓杰甲旦");
  std::set<char32_t> first_place_suffixes = char_set("市省县区乡村路街巷门站港店场厅馆厂院");
  std::set<char32_t> later_place_suffixes = char_set("镇庄道州城山江河湖岛湾桥园苑府寨营屯堡楼校");
  std::set<char32_t> no_name_chars = char_set(NO_NAME_CHARS_TEXT);
  std::set<char32_t> dots = {U'\u00B7', U'\u2022', U'\u2027', U'\uFF0E', U'\u30FB'};
  std::set<char32_t> dot_numerals = {U'\u3007', U'\u5343', U'\u767E', U'\u96F6'};
};

const VerdictSets& sets() {
  static const VerdictSets s;
  return s;
}

bool in(const std::set<char32_t>& set, char32_t c) { return set.contains(c); }

bool is_han(char32_t c) { return unicode::is_core_han(c); }

bool starts_at(std::string_view text, std::size_t p, std::string_view w) {
  // Byte by byte: the words are a few bytes long and most differ at the first.
  if (p > text.size() || text.size() - p < w.size()) return false;
  for (std::size_t i = 0; i < w.size(); ++i)
    if (text[p + i] != w[i]) return false;
  return true;
}

// The character at p (cp 0, len 0 at the end of the text).
unicode::Char at(std::string_view text, std::size_t p) { return unicode::decode_at(text, p); }

// A dictionary word of 2 to 4 characters begins at p.
bool word_at(std::string_view text, std::size_t p) {
  return p < text.size() && !words::words_at(text, p, 2, 4).empty();
}

using words::FUNCTION_WORD;
using words::NO_WORD;
using words::VERB;
constexpr words::WordClass NOUN = words::OTHER;

words::WordClass class_of(std::string_view text, std::size_t from, std::size_t to) {
  return words::class_of(text.substr(from, to - from));
}

// Some dictionary word of min..max characters at p has a class below 2 (verb or function word).
bool verb_word_at(std::string_view text, std::size_t p, std::size_t min_chars, std::size_t max_chars) {
  if (p >= text.size()) return false;
  for (const auto& w : words::words_at(text, p, min_chars, max_chars))
    if (class_of(text, p, w.end) < NOUN) return true;
  return false;
}

bool noun_word_at(std::string_view text, std::size_t p) {
  if (p >= text.size()) return false;
  for (const auto& w : words::words_at(text, p, 2, 4))
    if (class_of(text, p, w.end) == NOUN) return true;
  return false;
}

// A fixed list of non-empty words looked up at a position of a text: the words are filed under their
// first character in list order, so only those that begin with the character found there are compared.
class PrefixList {
 public:
  explicit PrefixList(std::span<const std::string_view> words) {
    for (std::string_view w : words) by_first_[at(w, 0).cp].push_back(w);
  }
  // The words, in list order, whose first character is the one at p: no other word begins there.
  std::span<const std::string_view> filed_at(std::string_view text, std::size_t p) const {
    const auto c = at(text, p);
    if (c.len == 0) return {};
    const auto found = by_first_.find(c.cp);
    if (found == by_first_.end()) return {};
    return found->second;
  }
  // The first word of the list that the text at p begins with.
  std::optional<std::string_view> first_at(std::string_view text, std::size_t p) const {
    for (std::string_view w : filed_at(text, p))
      if (starts_at(text, p, w)) return w;
    return std::nullopt;
  }

 private:
  std::unordered_map<char32_t, std::vector<std::string_view>> by_first_;
};

template <const auto& LIST>
const PrefixList& prefix_list() {
  static const PrefixList list{std::span<const std::string_view>(LIST)};
  return list;
}

// The first word of LIST that begins at p.
template <const auto& LIST>
std::optional<std::string_view> first_prefix(std::string_view text, std::size_t p) {
  return prefix_list<LIST>().first_at(text, p);
}

// The titles and court words, and the institution words: TITLES before and after COURT_WORDS_END.
const PrefixList& title_list() {
  static const PrefixList list{std::span<const std::string_view>(TITLES_ARR).first(COURT_WORDS_END)};
  return list;
}
const PrefixList& institution_list() {
  static const PrefixList list{std::span<const std::string_view>(TITLES_ARR).subspan(COURT_WORDS_END)};
  return list;
}

template <typename List>
bool contains(const List& list, std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

std::optional<std::string_view> compound_surname_at(std::string_view text, std::size_t p) {
  return first_prefix<COMPOUND_SURNAMES_ARR>(text, p);
}

// The characters of text[start, end); a candidate name of up to eight is held without allocating.
class CharList {
 public:
  explicit CharList(std::string_view text, std::size_t start, std::size_t end) {
    for (std::size_t p = start; p < end;) {
      const auto c = unicode::decode_at(text, p);
      push({c.cp, p, c.len});
      p += c.len;
    }
  }
  std::size_t size() const { return size_; }
  const unicode::CharAt& operator[](std::size_t i) const { return more_.empty() ? local_[i] : more_[i]; }

 private:
  void push(const unicode::CharAt& c) {
    if (size_ < local_.size()) {
      local_[size_] = c;
    } else {
      if (more_.empty()) more_.assign(local_.begin(), local_.end());
      more_.push_back(c);
    }
    ++size_;
  }
  std::array<unicode::CharAt, 8> local_{};
  std::vector<unicode::CharAt> more_;
  std::size_t size_ = 0;
};

}  // namespace

namespace knowledge {

const NameKnowledge& K() {
  static const NameKnowledge k{
      .surnames = char_set(
          "赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜戚谢邹喻柏水窦章云苏潘葛奚"
          "范彭郎鲁韦昌马苗凤花方俞任袁柳酆鲍史唐费廉岑薛雷贺倪汤滕殷罗毕郝邬安常乐于时傅皮卞齐康伍余元"
          "卜顾孟平黄和穆萧尹姚邵湛汪祁毛禹狄米贝明臧计伏成戴谈宋茅庞熊纪舒屈项祝董梁杜阮蓝闵席季麻强贾"
          "路娄危江童颜郭梅盛林刁钟徐邱骆高夏蔡田樊胡凌霍虞万支柯昝管卢莫经房裘缪干解应宗丁宣贲邓郁单杭"
          "洪包诸左石崔吉钮龚程嵇邢滑裴陆荣翁荀羊於惠甄曲家封芮羿储靳汲邴糜松井段富巫乌焦巴弓牧隗山谷车"
          "侯宓蓬全郗班仰秋仲伊宫宁仇栾暴甘钭厉戎祖武符刘景詹束龙叶幸司韶郜黎蓟薄印宿白怀蒲邰从鄂索咸籍"
          "赖卓蔺屠蒙池乔阴胥能苍双闻莘党翟谭贡劳逄姬申扶堵冉宰郦雍郤璩桑桂濮牛寿通边扈燕冀郏浦尚农温别"
          "庄晏柴瞿阎充慕连茹习宦艾鱼容向古易慎戈廖庾终暨居衡步都耿满弘匡国文寇广禄阙东欧殳沃利蔚越夔隆"
          "师巩厍聂晁勾敖融冷訾辛阚那简饶空曾毋沙乜养鞠须丰巢关蒯相查后荆红游竺权逯盖益桓公晋楚闫法汝鄢"
          "涂钦岳帅缑亢况郈佘佴墨哈谯笪年爱阳佟言福肖付代覃冼邝麦揭粟植区丘兰卿占母苟仝谌过雒牟迟税邸智"
          "来奉修衣展战银原化户旷靖练达候由同招官粘"),
      .common_surnames = char_set(
          "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏"
          "吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱"
          "严覃武戴莫孔向汤"),
      .function_chars = char_set(
          "应向于曾从由和经在对已未及与并且但就均也都还又再仍即便才该此其这那本各每另所以而则因故如若虽自"
          "至到给让使令请据按依凭除被把将同跟比替当趁沿朝往不没无非勿很太最更越能会要需须得的地着了过之乃"
          "系是有为作做加予共亦尚称犯现声处迄嗣爰固竟遂显迭讵屡核既倘仅暨业殊惟等前上旋复始一二三四五六七"
          "八九十两"),
      .particles = char_set(
          "本该此其同次当上下前后年月日是于在向对将把被由从自按依据以与和及并已未不无应须再又也都均即"
          "就所之某各每另否因到"),
      .numerals = char_set("一二三四五六七八九十两"),
      .date_chars = char_set("一二三四五六七八九十两〇零百千万年月日号时元"),
      .word_surnames = char_set("于曾"),
      .modal_chars = char_set("应尚能须需要将可亦仍均已未"),
  };
  return k;
}

}  // namespace knowledge

// ---- Compiled patterns ----

namespace {

// Role terms longest first; equal counts keep the table order's tie-break by UTF-8 bytes.
std::vector<std::string> sorted_roles() {
  std::vector<std::string> roles(ROLE_TERMS.begin(), ROLE_TERMS.end());
  std::sort(roles.begin(), roles.end(), [](const std::string& a, const std::string& b) {
    const auto ca = unicode::char_count(a), cb = unicode::char_count(b);
    return ca != cb ? ca > cb : a < b;
  });
  return roles;
}

std::string build_role_pattern() {
  std::string out = "(?:";
  bool first = true;
  for (const auto& role : sorted_roles()) {
    if (!first) out += '|';
    first = false;
    bool first_char = true;
    for (auto c : unicode::chars(role)) {
      if (!first_char) out += "[ 　]{0,4}";
      first_char = false;
      out += role.substr(c.at, c.len);
    }
  }
  out += ')';
  return out;
}

constexpr std::string_view IDENTITY_PATTERN =
    "^[，,、（(：:\\s]{1,3}(?:(?:男|女)性?(?:[，,、）)；;。\\s]|$)|(?:民国)?[0-9０-"
    "９〇零一二三四五六七八九十]{2,4}"
    "年[0-9０-９〇零一二三四五六七八九十]{1,2}月(?:[0-9０-９〇零一二三四五六七八九十]{1,3}日)?出?生|出生于|"
    "生于[0-9０-９〇零一二三四五六七八九十]|公民身份号码|身份证件?号码?|身分证(?:统一编号|字号|号码?)|(?:"
    "香港|"
    "澳门)(?:永久性)?(?:居民)?身份证|护照号码)";

const std::string& role_source() {
  static const std::string s = build_role_pattern();
  return s;
}

// The patterns are fixed parts of the program: one that does not compile is a build fault.
pattern::Regex compile_fixed(std::string_view source) {
  auto r = pattern::Regex::compile(source);
  if (!r) std::abort();
  return std::move(*r);
}

const pattern::Regex& role_pattern() {
  static const pattern::Regex p = compile_fixed(role_source());
  return p;
}

const pattern::Regex& identity_pattern() {
  static const pattern::Regex p = compile_fixed(IDENTITY_PATTERN);
  return p;
}

// The byte length of the first character of `s` as decoded (0 when empty). A lead byte of E1..EC and
// two continuation bytes are always a whole character of U+1000..U+CFFF, Han among them.
std::size_t first_char_len(std::string_view s) {
  const auto cont = [&](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  const auto b0 = static_cast<unsigned char>(s.empty() ? 0 : s[0]);
  if (b0 >= 0xE1 && b0 <= 0xEC && s.size() >= 3 && cont(1) && cont(2)) return 3;
  return at(s, 0).len;
}

// The characters of `term` follow in the text from q, with up to four spaces (U+0020 or U+3000)
// between two of them. Returns the end of the match and the start of its last character.
std::optional<std::pair<std::size_t, std::size_t>> spaced_match(std::string_view text, std::size_t q,
                                                                std::string_view term) {
  std::size_t p = q;
  std::size_t last = q;
  bool first = true;
  for (auto c : unicode::chars(term)) {
    if (!first) {
      for (int gap = 0; gap < 4; ++gap) {
        const auto s = at(text, p);
        if (s.cp != U' ' && s.cp != U'\u3000') break;
        p += s.len;
      }
    }
    first = false;
    if (!starts_at(text, p, term.substr(c.at, c.len))) return std::nullopt;
    last = p;
    p += c.len;
  }
  return std::pair{p, last};
}

std::optional<std::size_t> role_at(std::span<const std::string> roles, std::string_view text, std::size_t q) {
  if (q >= text.size()) return std::nullopt;
  const std::string_view rest = text.substr(q);
  for (const auto& role : roles) {
    // The first character has no space before it: a term that does not begin the text is passed over.
    if (!role.empty() && role[0] != rest[0]) continue;
    if (!starts_at(rest, 0, std::string_view(role).substr(0, first_char_len(role)))) continue;
    const auto m = spaced_match(text, q, role);
    if (!m) continue;
    // 被告人民法院: the 人 of 被告人 begins 人民法院, so the shorter term is read instead.
    if (!words::words_at(text, m->second, 3, 4).empty()) continue;
    return m->first - q;
  }
  return std::nullopt;
}

}  // namespace

std::string_view role_pattern_source() { return role_source(); }
std::string_view identity_pattern_source() { return IDENTITY_PATTERN; }

// ---- The engine ----

HonorificEngine::HonorificEngine() : roles(sorted_roles()), no_name_chars(char_set(NO_NAME_CHARS_TEXT)) {}

std::optional<std::size_t> HonorificEngine::role_len_at(std::span<const std::string> roles,
                                                        std::string_view text, std::size_t pos) {
  for (std::string_view prefix : TRIAL_STAGE_PREFIXES) {
    if (!starts_at(text, pos, prefix)) continue;
    if (auto len = role_at(roles, text, pos + prefix.size())) return prefix.size() + *len;
  }
  return role_at(roles, text, pos);
}

error::Result<std::optional<pattern::Span>> HonorificEngine::find_role(std::string_view text,
                                                                       std::size_t from) const {
  auto m = role_pattern().find_at(text, from);
  if (!m) return std::unexpected(m.error());
  if (!*m) return std::nullopt;
  return (*m)->whole;
}

bool HonorificEngine::identity_follows(std::string_view text, std::size_t p) const {
  if (p > text.size()) return false;
  const auto m = identity_pattern().is_match(text.substr(p));
  return m && *m;
}

bool HonorificEngine::object_follows(std::string_view text, std::size_t p) const {
  if (role_len_at(text, p)) return true;
  if (institution_list().first_at(text, p)) return true;
  if (first_prefix<OTHER_PARTY_WORDS>(text, p)) return true;
  return starts_at(text, p, "其") && !word_at(text, p);
}

bool HonorificEngine::follows_a_name(std::string_view text, std::size_t p) const {
  if (p >= text.size()) return true;
  const auto c = at(text, p).cp;
  const auto& s = sets();
  return !is_han(c) || in(no_name_chars, c) || c == U'处' || in(s.clause_chars, c) || in(s.positions, c) ||
         words::is_char_verb(c) || word_at(text, p);
}

std::size_t leading_role_len(std::string_view text) {
  // The role terms but 指派, filed under their first character.
  static const auto by_first = [] {
    std::unordered_map<char32_t, std::vector<std::string_view>> out;
    for (std::string_view role : ROLE_TERMS)
      if (role != "指派") out[at(role, 0).cp].push_back(role);
    return out;
  }();
  const auto roles = by_first.find(at(text, 0).cp);
  if (roles == by_first.end()) return 0;
  std::size_t best = 0;
  for (std::string_view role : roles->second)
    if (text.starts_with(role)) best = std::max(best, role.size());
  return best;
}

// ---- Case types ----

CaseTypes CaseTypes::load(std::string_view file, std::vector<Closer> closers,
                          std::vector<Closer> weak_closers) {
  CaseTypes out;
  out.closers = std::move(closers);
  out.weak_closers = std::move(weak_closers);
  tsv::Lines lines(file);
  std::string_view line;
  while (lines.next(line)) {
    line = unicode::trim(line);
    if (line.empty() || line.starts_with('#')) continue;
    out.types.emplace(line);
    const auto first = words::words_at(line, 0, 2, 4);
    out.first_words.emplace(first.empty() ? line : line.substr(0, first.back().end));
    out.max_chars = std::max(out.max_chars, unicode::char_count(line));
  }
  return out;
}

std::optional<CaseTypes::Close> CaseTypes::closes(std::string_view text, std::size_t pos) const {
  const auto try_list = [&](const std::vector<Closer>& list) -> std::optional<std::size_t> {
    for (const auto& closer : list) {
      if (!starts_at(text, pos, closer.text)) continue;
      for (std::string_view follower : closer.followers)
        if (starts_at(text, pos + closer.text.size(), follower)) return closer.text.size();
    }
    return std::nullopt;
  };
  if (auto len = try_list(closers)) return Close{*len, false};
  if (auto len = try_list(weak_closers)) return Close{*len, true};
  return std::nullopt;
}

namespace case_types {

namespace {
const std::vector<std::string_view> CIVIL_FOLLOWERS = {"一案", "案",   "两案", "二案", "三案", "系列案",
                                                       "一审", "二审", "再审", "上诉", "执行", "诉讼"};
const std::vector<std::string_view> CHARGE_FOLLOWERS = {"一案", "案",   "两案", "二案",
                                                        "一审", "二审", "再审", "上诉"};
}  // namespace

const std::pair<CaseTypes, CaseTypes>& TYPES() {
  static const std::pair<CaseTypes, CaseTypes> lists{
      CaseTypes::load(embedded::engine::case_types_tsv(),
                      {{"纠纷", CIVIL_FOLLOWERS}, {"争议", CIVIL_FOLLOWERS}, {"之诉", CIVIL_FOLLOWERS}}, {}),
      CaseTypes::load(embedded::engine::charges_tsv(), {{"罪", CHARGE_FOLLOWERS}, {"", {"一案"}}},
                      {{"", {"案"}}}),
  };
  return lists;
}

}  // namespace case_types

namespace {

// The first two characters of a list's first words, and the most characters a first word has: most
// positions begin no case type, and these turn them away before any prefix is hashed.
struct FirstWordIndex {
  std::unordered_set<std::uint64_t> heads;
  std::size_t max_chars = 0;

  static std::uint64_t key(char32_t a, char32_t b) { return std::uint64_t{a} << 32 | b; }

  explicit FirstWordIndex(const CaseTypes& list) {
    for (const std::string& w : list.first_words) {
      const auto a = at(w, 0);
      const auto b = at(w, a.len);
      if (b.len != 0) heads.insert(key(a.cp, b.cp));
      max_chars = std::max(max_chars, unicode::char_count(w));
    }
  }
};

// Some prefix of 2..max_chars characters of the text from p is a first word of the list.
bool case_type_of(const CaseTypes& list, const FirstWordIndex& index, std::string_view text, std::size_t p) {
  const auto a = at(text, p);
  const auto b = at(text, p + a.len);
  if (b.len == 0 || !index.heads.contains(FirstWordIndex::key(a.cp, b.cp))) return false;
  const std::size_t max_chars = std::min(list.max_chars, index.max_chars);
  std::size_t q = p;
  for (std::size_t n = 1; n <= max_chars && q < text.size(); ++n) {
    q += at(text, q).len;
    if (n >= 2 && list.first_words.contains(text.substr(p, q - p))) return true;
  }
  return false;
}

std::optional<CaseTypeAt> closed_in(const CaseTypes& list, const FirstWordIndex& index, std::string_view text,
                                    std::size_t p) {
  if (list.max_chars < 2 || p >= text.size()) return std::nullopt;
  if (!case_type_of(list, index, text, p)) return std::nullopt;
  std::size_t q = p;
  for (std::size_t offset = 0; offset <= list.max_chars; ++offset) {
    if (offset != 0) {
      if (const auto close = list.closes(text, q)) {
        if (list.types.contains(text.substr(p, q - p))) return CaseTypeAt{q, true, q + close->len};
        if (!close->weak) return CaseTypeAt{q, false, q + close->len};
      }
    }
    const auto c = at(text, q);
    if (c.len == 0 || !(is_han(c.cp) || c.cp == U'、')) return std::nullopt;
    q += c.len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CaseTypeAt> case_type_closed_at(std::string_view text, std::size_t pos) {
  const auto& [civil, criminal] = case_types::TYPES();
  static const FirstWordIndex civil_index(civil), criminal_index(criminal);
  const auto c = closed_in(civil, civil_index, text, pos);
  if (c && c->listed) return c;
  const auto k = closed_in(criminal, criminal_index, text, pos);
  if (c) return k && k->listed ? k : c;
  return k;
}

// ---- Name tests ----

bool starts_with_surname(std::string_view text) {
  const auto c = at(text, 0);
  return (c.len && in(knowledge::K().surnames, c.cp)) || compound_surname_at(text, 0).has_value();
}

bool verb_and_object_at(std::string_view text, std::size_t p) {
  const auto c = at(text, p);
  if (c.len == 0 || !in(sets().action_verbs, c.cp)) return false;
  const auto n = at(text, p + c.len);
  return n.len != 0 && (in(sets().objects, n.cp) || in(sets().directions, n.cp));
}

bool is_form_of_address(std::string_view word) {
  return contains(TITLES.first(PERSONAL_TITLES_END), word) || contains(FORMS_OF_ADDRESS_ARR, word);
}

std::optional<TibetanElement> tibetan_element_at(std::string_view text, std::size_t p) {
  const auto e = first_prefix<TIBETAN_ELEMENTS_ARR>(text, p);
  if (!e || !words::words_at(text, p, 3, 4).empty()) return std::nullopt;
  return TibetanElement{*e, e->size()};
}

bool kin_may_begin_a_name(std::string_view text) {
  const auto c = at(text, 0);
  return c.len != 0 && in(knowledge::K().surnames, c.cp) && !contains(PROSE_OPENERS_ARR, text);
}

bool given_a_word(std::string_view text, std::size_t start, std::size_t end) {
  const auto c0 = at(text, start);
  if (c0.len == 0 || !in(knowledge::K().common_surnames, c0.cp)) return false;
  if (compound_surname_at(text, start)) return false;
  return start + c0.len <= end && contains(SLOGAN_WORDS, text.substr(start + c0.len, end - start - c0.len));
}

bool opens_prose(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view cand = text.substr(start, end - start);
  for (std::string_view opener : prefix_list<PROSE_OPENERS_ARR>().filed_at(cand, 0)) {
    if (!cand.starts_with(opener)) continue;
    if (unicode::char_count(opener) >= 3) return true;
    if (opener != "陈述" && opener != "陈报" && opener != "陈情") return true;
    // These begin with the surname 陈: the candidate may be 陈 and a given name.
    if (cand == opener) return true;
    const std::size_t after = start + opener.size();
    bool all_given = true;
    for (auto c : unicode::chars(text.substr(start + 3, end - start - 3)))
      if (words::given_name_count(c.cp) < 10) all_given = false;
    if (!all_given) return true;
    if (in(sets().positions, at(text, after).cp) || word_at(text, after) ||
        !words::words_at(text, start, 3, 4).empty())
      return true;
  }
  return false;
}

namespace {

// After a place: a word begins, the text ends, or a non-Han or function character follows.
bool place_after(std::string_view text, std::size_t p) {
  if (p >= text.size() || word_at(text, p)) return true;
  const auto c = at(text, p).cp;
  return !is_han(c) || in(knowledge::K().function_chars, c);
}

bool is_place_suffix(char32_t c, std::size_t k) {
  return (k >= 2 && in(sets().first_place_suffixes, c)) || (k >= 3 && in(sets().later_place_suffixes, c));
}

// Every dictionary word of 2-4 characters that starts at or after `from` and ends at `to` is a noun.
bool words_ending_at_are_nouns(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t s = to;
  for (std::size_t n = 1; n <= 4 && s > from; ++n) {
    s = unicode::prev_start(text, s);
    if (n < 2) continue;
    const auto cls = class_of(text, s, to);
    if (cls != NO_WORD && cls != NOUN) return false;
  }
  return true;
}

}  // namespace

bool heads_a_place(std::string_view text, std::size_t start, std::size_t end) {
  if (start >= end) return false;
  const auto& k = knowledge::K();
  const auto& s = sets();
  const auto c0 = at(text, start);
  if (!in(s.place_prepositions, c0.cp) || !in(k.surnames, c0.cp)) return false;
  const std::size_t p1 = start + c0.len;
  if (compound_surname_at(text, p1)) return true;

  for (std::string_view noun : PLACE_NOUNS_ARR) {
    if (!starts_at(text, p1, noun)) continue;
    const std::size_t noun_end = p1 + noun.size();
    bool ok = true;
    for (std::size_t q = p1; q < noun_end && ok; q += at(text, q).len)
      for (const auto& w : words::words_at(text, q, 2, 4))
        if (w.end > noun_end && class_of(text, q, w.end) != NOUN) ok = false;
    if (ok && place_after(text, noun_end)) return true;
  }

  std::size_t q = p1;
  for (std::size_t step = 1; step <= 5; ++step) {
    const auto c = at(text, q);
    if (c.len == 0 || !is_han(c.cp)) return false;
    const std::size_t next = q + c.len;
    const bool suffix = is_place_suffix(c.cp, step);
    if (q >= end) {
      if (unicode::char_count(text.substr(end, next - end)) > 2) return false;
      if (in(k.function_chars, c.cp) || verb_word_at(text, q, 2, 4)) return false;
      if (words::is_char_verb(c.cp) && !suffix) return false;
    }
    if (suffix && !verb_word_at(text, q, 2, 4)) {
      bool positional = true;
      for (const auto& w : words::words_at(text, q, 2, 4)) {
        if (w.chars != 2 || !in(s.place_positions, at(text, q + c.len).cp)) positional = false;
      }
      if ((positional || place_after(text, next)) && words_ending_at_are_nouns(text, p1, next)) return true;
    }
    q = next;
  }
  return false;
}

namespace {

// The character before `b` may end a company's lead: no function character, no one-character verb.
bool lead_char_ok(std::string_view text, std::size_t b) {
  const auto c = unicode::decode_before(text, b).cp;
  return !in(knowledge::K().function_chars, c) && !words::is_char_verb(c);
}

bool han_outside_no_name(char32_t c) { return is_han(c) && !in(sets().no_name_chars, c); }

}  // namespace

bool heads_a_company(std::string_view text, std::size_t start, std::size_t end) {
  const auto surname = compound_surname_at(text, start);
  if (!surname) return false;
  const std::size_t lead = start + surname->size();
  if (lead > end) return false;
  for (std::size_t b = lead; b <= end; b += (b < end ? at(text, b).len : 1)) {
    if (b != lead && !lead_char_ok(text, b)) continue;
    if (!first_prefix<COMPANY_WORDS>(text, b)) continue;
    const auto ct = case_type_closed_at(text, b);
    if (ct && ct->listed) continue;
    return true;
  }
  if (end != lead && !lead_char_ok(text, end)) return false;
  const auto open = at(text, end);
  if (open.cp != U'(' && open.cp != U'（') return false;
  std::size_t q = end + open.len;
  bool closed = false;
  for (int i = 0; i < 9; ++i) {
    const auto c = at(text, q);
    if (c.len == 0) return false;
    q += c.len;
    if (c.cp == U')' || c.cp == U'）') {
      closed = true;
      break;
    }
    if (!han_outside_no_name(c.cp)) return false;
  }
  if (!closed) return false;
  for (int i = 0; i < 7; ++i) {
    if (first_prefix<COMPANY_AFTER_BRACKET>(text, q)) return true;
    const auto c = at(text, q);
    if (c.len == 0 || !han_outside_no_name(c.cp)) return false;
    q += c.len;
  }
  return false;
}

bool unknown_name_shape(std::string_view text, std::size_t start, std::size_t end) {
  const CharList cand(text, start, end);
  if (cand.size() == 0) return false;
  const auto& k = knowledge::K();
  const auto& s = sets();
  const char32_t c0 = cand[0].cp;
  if (in(s.determiners, c0) || in(k.numerals, c0) || in(s.clause_chars, c0)) return false;
  const std::size_t rest = start + cand[0].len;
  if (in(k.function_chars, c0) && cand.size() > 2 && starts_with_surname(text.substr(rest, end - rest)))
    return false;
  for (const auto& w : words::words_at(text, start, 2, 4))
    if (w.end <= end) return false;
  if (class_of(text, rest, end) != NO_WORD) return false;
  if (!in(s.kin_chars, cand[cand.size() - 1].cp)) return true;
  return cand.size() >= 4 && !in(k.numerals, cand[cand.size() - 2].cp);
}

// ---- The verdict ----

namespace {

Verdict judge_cairang(std::string_view text, std::size_t start, std::size_t end, bool& skip) {
  const auto& s = sets();
  const std::size_t p = start + CAIRANG.size();
  const auto w = at(text, p);  // len 0 at the end of the text
  const bool wp = word_at(text, p);
  if (word_at(text, start + 3) && !wp && (w.len == 0 || !in(s.opener_prepositions, w.cp))) {
    skip = true;
    return Verdict::NoObjection;
  }
  const auto before = start > 0 ? unicode::decode_before(text, start).cp : 0;
  const bool m = start > 0 && (in(s.opener_prepositions, before) || in(s.place_prepositions, before));
  if (end == p) {
    if (w.len == 0 || !is_han(w.cp)) return Verdict::NoObjection;
    if (noun_word_at(text, p) || w.cp == U'其') return m ? Verdict::NoObjection : Verdict::ReadsOn;
    if (in(s.no_name_chars, w.cp) || in(s.clause_chars, w.cp) || in(s.opener_prepositions, w.cp) ||
        in(s.place_prepositions, w.cp))
      return Verdict::NoObjection;
    return in(s.opener_adverbs, w.cp) || m ? Verdict::NoObjection : Verdict::ReadsOn;
  }
  if (p + 6 <= text.size() && first_prefix<CAIRANG_TAIL_ELEMENTS>(text, p)) return Verdict::NoObjection;
  return !wp || m ? Verdict::NoObjection : Verdict::ReadsOn;
}

// Tibetan names after a preposition; none hands the candidate on to the general rule.
std::optional<Verdict> judge_tibetan(std::string_view text, std::size_t start, std::size_t end) {
  const auto& s = sets();
  if (start == 0) return std::nullopt;
  const auto before = unicode::decode_before(text, start).cp;
  if (!in(s.opener_prepositions, before) && !in(s.place_prepositions, before)) return std::nullopt;
  const auto e = tibetan_element_at(text, start);
  if (!e || start + e->len > end) return std::nullopt;
  const std::size_t after = start + e->len;
  const std::string_view rest = text.substr(after, end - after);
  if (rest.empty()) return Verdict::NoObjection;
  if (rest == CAIRANG || contains(TIBETAN_ELEMENTS_ARR, rest)) return Verdict::NoObjection;
  const auto f = at(text, after);
  if (after + f.len == end && in(s.tibetan_finals, f.cp)) return Verdict::NoObjection;
  if (in(knowledge::K().surnames, at(text, start).cp)) return std::nullopt;
  return words::class_of(rest) != NO_WORD ? Verdict::DictionaryWord : Verdict::WeakDoubt;
}

Verdict judge_general(std::string_view text, std::size_t start, std::size_t end) {
  const CharList cand(text, start, end);
  const std::size_t n = cand.size();
  if (n < 2) return Verdict::NotAName;
  if (heads_a_place(text, start, end)) return Verdict::ReadsOn;
  const auto& k = knowledge::K();
  const auto& s = sets();
  const char32_t c0 = cand[0].cp, c1 = cand[1].cp;
  const std::size_t p1 = cand[1].at;
  const std::size_t p2 = p1 + cand[1].len;

  if (n == 4 && contains(TIBETAN_TAIL_ELEMENTS, text.substr(cand[2].at, end - cand[2].at))) {
    if (cand[2].cp == U'次') {
      std::string c1_ci(text.substr(p1, cand[1].len));
      c1_ci += "次";
      if (words::class_of(c1_ci) == FUNCTION_WORD) return Verdict::WordStart;
    }
    return Verdict::NoObjection;
  }

  const bool S = in(k.surnames, c0);
  const bool C = in(k.common_surnames, c0);
  const bool Fc = in(k.function_chars, c0) || in(s.dot_adverbs, c0) || c0 == U'间';
  const bool Y = in(k.word_surnames, c0);
  const bool G = Fc && !Y;
  const words::WordClass K = class_of(text, start, p2);
  const bool Ws = word_at(text, start);
  const bool We = !G && word_at(text, end);
  bool B = false, V = false, Vv = false;
  for (const auto& w : words::words_at(text, p1, 2, 3)) {
    if (We && w.end > end) continue;
    if (n == 2 && w.end > end) B = true;
    const auto cls = class_of(text, p1, w.end);
    if (cls < NOUN) V = true;
    if (cls == VERB) Vv = true;
  }
  bool A;
  if (in(k.numerals, c1)) {
    const auto after = at(text, p2);
    A = after.len == 0 || in(k.date_chars, after.cp) || !is_han(after.cp);
  } else {
    A = in(k.particles, c1);
  }
  bool D = false, Wh = false, Rt = false;
  if (n == 2) {
    D = K == NOUN && noun_word_at(text, end) && !case_type_closed_at(text, end);
  } else {
    Wh = class_of(text, start, end) != NO_WORD;
    D = n == 4 && K != NO_WORD && class_of(text, cand[2].at, end) != NO_WORD;
    Rt = class_of(text, p1, end) != NO_WORD;
  }

  const auto verb_test = [&] {
    return verb_and_object_at(text, start) ? Verdict::NotAName : Verdict::NoObjection;
  };

  if (S) {
    if (K == VERB || (K == FUNCTION_WORD && (!C || Fc))) return Verdict::WordStart;
    if (in(s.action_verbs, c0) && in(s.objects, c1) && words::given_name_count(c1) < 10)
      return Verdict::WordStart;
    if (D || Wh) return Verdict::DictionaryWord;
    if (Fc) {
      bool position_after = false;
      for (const auto& w : words::words_at(text, p1, 2, 3)) {
        if (w.end >= text.size()) continue;
        if (in(s.positions, at(text, w.end).cp) && words::words_at(text, w.end, 2, 2).empty())
          position_after = true;
      }
      if (B || A || position_after) return Verdict::ReadsOn;
      if (G && V) return Verdict::FunctionThenWord;
    }
    if (n == 2 && in(k.modal_chars, c0) && words::is_char_verb(c1)) return Verdict::ModalVerb;
    if (c0 == U'方' && (c1 == U'的' || Vv || A)) return Verdict::PartyWord;
    return Verdict::NoObjection;
  }

  if (Ws || B || D || Wh || Rt) return Verdict::NotAName;
  if (Fc) return V || A ? Verdict::NotAName : Verdict::WeakDoubt;
  const bool c0_verb = words::is_char_verb(c0);
  if (in(s.pronouns, c1) || (in(k.numerals, c1) && A)) return c0_verb ? Verdict::NotAName : verb_test();
  if (in(k.numerals, c1)) return c0_verb && V ? Verdict::NotAName : verb_test();
  return verb_test();
}

}  // namespace

Verdict judge(std::string_view text, std::size_t start, std::size_t end) {
  const auto& s = sets();
  const auto& k = knowledge::K();
  const CharList cand(text, start, end);

  // Dotted names (transliterations such as 阿卜杜·热合曼).
  std::optional<std::size_t> first_dot;
  for (std::size_t i = 0; i < cand.size(); ++i) {
    if (in(s.dots, cand[i].cp)) {
      first_dot = i;
      break;
    }
  }
  if (first_dot) {
    for (std::size_t i = 0; i < cand.size(); ++i)
      if (in(k.numerals, cand[i].cp) || in(s.dot_numerals, cand[i].cp)) return Verdict::NotAName;
    if (*first_dot == 0) return Verdict::NotAName;
    const bool joiner = in(s.dot_joiners, cand[0].cp);
    if (*first_dot == 1) return joiner ? Verdict::NotAName : Verdict::NoObjection;
    if (joiner) return Verdict::NotAName;
    const auto part = judge(text, start, cand[*first_dot].at);
    return part == Verdict::NoObjection || part == Verdict::WeakDoubt ? Verdict::NoObjection
                                                                      : Verdict::NotAName;
  }

  if (compound_surname_at(text, start)) return Verdict::NoObjection;

  std::optional<std::string_view> mongolian;
  for (std::string_view name : MONGOLIAN_NAMES_ARR)
    if (starts_at(text, start, name) && (!mongolian || name.size() > mongolian->size())) mongolian = name;
  if (mongolian && start + mongolian->size() == end) return Verdict::NoObjection;

  if (starts_at(text, start, CAIRANG)) {
    bool skip = false;
    const auto v = judge_cairang(text, start, end, skip);
    if (!skip) return v;
  }

  if (const auto v = judge_tibetan(text, start, end)) return *v;

  return judge_general(text, start, end);
}

// ==== Name end, name shapes, party names and name edges ====
//
// The name end reads a surname and up to three given characters, one character at a time, with a
// fixed set of small tests at each step; the name shapes and the party-name passes call it and each
// other a bounded number of times per candidate (no reader calls back into the reader that asked), so
// nothing recurses beyond a fixed depth and every call looks at a few characters around a position.

namespace {

struct NameSets {
  std::set<char32_t> link = char_set("是也又还便却共故按给处");
  std::set<char32_t> not_third_given = char_set("如让太加都一二三四五六七八九十两");
  std::set<char32_t> locative = char_set("内里中上下外");
  std::set<char32_t> kin = char_set("家方子女父母夫妻");
  std::set<char32_t> object_prepositions = char_set("于为对将由及");
  std::set<char32_t> dot_name = char_set("依加本比那得当多");
  std::set<char32_t> dot_verbs = char_set("吐呷惹披");
  std::set<char32_t> before_name =
      char_set("与和及或并且暨同跟向对被将把给由从自在于至为因据经替让叫令使请派致的之是系即有");
  std::set<char32_t> after_cairang = char_set("他她它我你您人");
  // Coverbs and prepositions that may stand between a role term and the name (原告向王某借款).
  std::set<char32_t> coverbs = char_set("向与和跟同对将把被由经给替为");
  std::set<char32_t> personal_pronouns = char_set("他她它我你您妳");
  std::set<char32_t> party_chars = char_set("人方告");
  std::set<char32_t> identity_separators = {U' ', U'(', U',', U':', U'（', U'，', U'：', U'、'};
  std::set<char32_t> party_trim = {U':', U')', U'：', U'（', U'）'};
};

const NameSets& name_sets() {
  static const NameSets s;
  return s;
}

constexpr std::string_view REPAIR_COMPOUND_SURNAMES_ARR[] = {
    "司马", "欧阳", "上官", "诸葛", "东方", "皇甫", "尉迟", "公孙", "慕容", "长孙", "宇文", "司徒", "司空",
    "夏侯", "轩辕", "令狐", "钟离", "端木", "独孤", "南宫", "西门", "呼延", "澹台", "公冶", "宗政", "濮阳",
    "淳于", "申屠", "公羊", "闻人", "万俟", "赫连", "拓跋", "百里", "东郭", "左丘", "第五"};
static_assert(std::size(REPAIR_COMPOUND_SURNAMES_ARR) == 37);

// Kin and family words before which a name with a given character ends.
constexpr std::string_view KIN_AFTER_NAME[] = {"家属", "亲属", "家人", "近亲", "配偶", "子女", "父母",
                                               "父亲", "母亲", "丈夫", "妻子", "儿子", "女儿"};


bool institution_at(std::string_view text, std::size_t p) {
  return institution_list().first_at(text, p).has_value();
}

// An institution word begins at some character position from `from` up to `to`, `to` included.
bool institution_between(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t q = from; q <= to && q < text.size(); q += at(text, q).len)
    if (institution_at(text, q)) return true;
  return false;
}

// The start of the run of Han characters that ends at q.
std::size_t han_run_start(std::string_view text, std::size_t q) {
  while (q > 0) {
    const auto b = unicode::decode_before(text, q);
    if (!is_han(b.cp)) break;
    q -= b.len;
  }
  return q;
}

// One of the 27 institution words occurs in text[s, e).
bool holds_institution_word(std::string_view text, std::size_t s, std::size_t e) {
  const std::string_view cand = text.substr(s, e - s);
  // A word begins with a byte that no character runs across, so every place it may occur is visited.
  for (std::size_t q = 0; q < cand.size(); q += at(cand, q).len)
    if (institution_list().first_at(cand, q)) return true;
  return false;
}

// A name follower (personal title, court word, form of address, in that order) at p.
std::optional<std::string_view> follower_at(std::string_view text, std::size_t p) {
  if (auto w = title_list().first_at(text, p)) return w;
  return first_prefix<FORMS_OF_ADDRESS_ARR>(text, p);
}

// A name follower begins at q and no institution word comes right after it (律师, not 律师事务所).
bool title_follows(std::string_view text, std::size_t q) {
  const auto w = follower_at(text, q);
  return w && !institution_at(text, q + w->size());
}

bool prose_opener_at(std::string_view text, std::size_t p) {
  return first_prefix<PROSE_OPENERS_ARR>(text, p).has_value();
}

std::size_t chars_between(std::string_view text, std::size_t s, std::size_t e) {
  return unicode::char_count(text.substr(s, e - s));
}

bool all_han(std::string_view text, std::size_t s, std::size_t e) {
  for (auto c : unicode::chars(text.substr(s, e - s)))
    if (!is_han(c.cp)) return false;
  return true;
}

// Some dictionary word of 2..4 characters at p is not a noun.
bool non_noun_at(std::string_view text, std::size_t p) {
  if (p >= text.size()) return false;
  for (const auto& w : words::words_at(text, p, 2, 4))
    if (w.word_class != NOUN) return true;
  return false;
}

// A dictionary word of min..max characters beginning at p runs past `limit`.
bool word_past(std::string_view text, std::size_t p, std::size_t limit, std::size_t min_chars = 2,
               std::size_t max_chars = 4) {
  if (p >= text.size()) return false;
  for (const auto& w : words::words_at(text, p, min_chars, max_chars))
    if (w.end > limit) return true;
  return false;
}

std::optional<NameSpan> longer(std::optional<NameSpan> a, std::optional<NameSpan> b) {
  if (!a) return b;
  if (!b) return a;
  return b->end > a->end ? b : a;
}

// A preposition at o stands alone: no word begins there, or a compound surname, a Tibetan element or
// a Mongolian name begins right after it.
bool stands_alone(std::string_view text, std::size_t o) {
  if (!word_at(text, o)) return true;
  const std::size_t after = o + at(text, o).len;
  return compound_surname_at(text, after) || tibetan_element_at(text, after) || opener_name_at(text, after);
}

enum class GivenState { Plain, NounWord, Function };

// The third given character c at `end` (a four-character name with a one-character surname): does a
// noun word or a function character make the name end before it after all?
GivenState third_given_state(std::string_view text, std::size_t end, char32_t c,
                             const std::set<char32_t>& no_name) {
  const auto& k = knowledge::K();
  const auto& vs = sets();
  if (in(name_sets().not_third_given, c)) return GivenState::Plain;
  for (const auto& w : words::words_at(text, end, 2, 4)) {
    if (w.word_class != NOUN) continue;
    const auto last = unicode::decode_before(text, w.end).cp;
    if ((last == U'女' || last == U'男') && !is_han(at(text, w.end).cp)) continue;
    bool passes = true;
    for (std::size_t q = end + at(text, end).len; q < w.end && passes; q += at(text, q).len) {
      const char32_t d = at(text, q).cp;
      if (word_past(text, q, w.end)) {
        passes = false;
      } else if (in(name_sets().link, d)) {
        continue;
      } else if (in(no_name, d) || in(vs.clause_chars, d) || in(k.function_chars, d)) {
        passes = word_at(text, q);
      }
    }
    if (passes) return GivenState::NounWord;
  }
  return in(k.function_chars, c) ? GivenState::Function : GivenState::Plain;
}

// c may join the last character of a four-character name into a word with what follows.
bool joins_last(std::string_view text, std::size_t last, char32_t c, const std::set<char32_t>& no_name) {
  return is_han(c) && !in(no_name, c) && !in(sets().clause_chars, c) &&
         !in(knowledge::K().function_chars, c) && (c != U'属' || prose_opener_at(text, last));
}

// The text read up to a "处" that stands as one of the characters first..last (0-based) from pos.
std::optional<std::size_t> place_limit(std::string_view text, std::size_t pos, std::size_t first,
                                       std::size_t last) {
  std::size_t q = pos;
  for (std::size_t i = 0; i <= last; ++i) {
    const auto c = at(text, q);
    if (c.len == 0) return std::nullopt;
    if (i >= first && c.cp == U'处') return q;
    q += c.len;
  }
  return std::nullopt;
}

}  // namespace

const std::span<const std::string_view> REPAIR_COMPOUND_SURNAMES{REPAIR_COMPOUND_SURNAMES_ARR};

// ---- Name end: shared tests ----

std::optional<std::string_view> name_head_at(std::string_view text, std::size_t pos) {
  if (starts_at(text, pos, CAIRANG)) return CAIRANG;
  return std::nullopt;
}

std::optional<std::string_view> opener_name_at(std::string_view text, std::size_t pos) {
  std::optional<std::string_view> best;
  for (std::string_view name : MONGOLIAN_NAMES_ARR)
    if (starts_at(text, pos, name) && (!best || name.size() > best->size())) best = name;
  return best;
}

std::optional<std::size_t> name_ending_in_ti(std::string_view text, std::size_t pos) {
  std::optional<std::size_t> best;
  for (std::string_view e : prefix_list<UYGHUR_ENDINGS_ARR>().filed_at(text, pos))
    if (starts_at(text, pos, e) && (!best || pos + e.size() > *best)) best = pos + e.size();
  return best;
}

bool not_given_at(std::string_view text, std::size_t pos) {
  return first_prefix<TITLES_ARR>(text, pos) || first_prefix<FORMS_OF_ADDRESS_ARR>(text, pos) ||
         prose_opener_at(text, pos);
}

bool name_ends_before(std::string_view text, std::size_t pos, char32_t c, std::size_t given) {
  const auto& ns = name_sets();
  if (given >= 1 && c == U'属') return true;
  const std::size_t a = pos + at(text, pos).len;
  if (in(sets().clause_chars, c)) {
    if (given >= 2) return true;
    const auto d = at(text, a);
    if (d.len != 0 && is_han(d.cp)) return true;
  }
  if (given >= 1 && in(ns.link, c)) return true;
  const auto w = pos < text.size() ? words::words_at(text, pos, 2, 4) : std::vector<words::WordAt>{};
  bool non_noun = false;
  for (const auto& x : w)
    if (x.word_class != NOUN) non_noun = true;
  if (given >= 1) {
    if (starts_at(text, pos, "声称") || starts_at(text, pos, "依法")) return true;
    if (given >= 2 && non_noun) return true;
    if (starts_at(text, pos, "本院")) return true;
    if (first_prefix<KIN_AFTER_NAME>(text, pos)) return true;
    const auto after_a = at(text, a);
    const auto d2 = at(text, a + after_a.len);
    if (verb_and_object_at(text, pos) && (d2.len == 0 || !in(ns.locative, d2.cp)) && !word_at(text, a))
      return true;
    // A verb with a pronoun for its object (张伟说他).
    if (after_a.len != 0 && in(ns.personal_pronouns, after_a.cp) && words::is_char_verb(c)) return true;
  }
  const std::uint32_t u = words::given_name_count(c);
  if (u >= 10) return false;
  if (non_noun) return true;
  if (u >= 5) return false;
  if (!w.empty()) return true;
  if (u >= 1) return false;
  return words::is_char_verb(c);
}

std::optional<std::size_t> opener_run(std::string_view text, std::size_t pos) {
  const auto& vs = sets();
  std::vector<unicode::CharAt> run;
  for (std::size_t q = pos; run.size() < 4;) {
    const auto c = at(text, q);
    if (c.len == 0 || !(in(vs.opener_adverbs, c.cp) || in(vs.opener_prepositions, c.cp))) break;
    if (!run.empty() && starts_at(text, q, CAIRANG)) break;
    run.push_back({c.cp, q, c.len});
    q += c.len;
  }
  if (run.empty()) return std::nullopt;
  std::optional<std::size_t> result;
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (!in(vs.opener_prepositions, run[i].cp)) continue;
    const std::size_t o = run[i].at, e = o + run[i].len;
    if (!stands_alone(text, o)) return result;
    bool has_function_word = false;
    for (std::size_t j = 0; j < i; ++j)
      if (class_of(text, run[j].at, e) == FUNCTION_WORD) has_function_word = true;
    if (i != 0 || run.size() == 1) {
      if (!has_function_word) return e;
      result = e;
      continue;
    }
    const auto& q = run[1];
    if (!stands_alone(text, q.at)) {
      result = e;
      if (has_function_word && i + 1 < run.size()) continue;
      return e;
    }
    if (in(knowledge::K().surnames, q.cp) && !has_function_word) return e;
    result = e;
  }
  return result;
}

bool into_preposition(std::string_view text, std::size_t pos, std::span<const words::WordAt> found) {
  const auto c = at(text, pos);
  if (c.len == 0 || !in(name_sets().object_prepositions, c.cp)) return false;
  const std::size_t d_at = pos + c.len;
  for (const auto& w : found)
    if (w.end != d_at) return false;
  const auto d = at(text, d_at);
  if (d.len == 0) return false;
  if (unicode::is_ascii_digit(d.cp) || (d.cp >= 0xFF10 && d.cp <= 0xFF19)) return true;
  if (d.cp >= 0xFF1A) return false;
  if (is_han(d.cp)) {
    for (const auto& w : words::words_at(text, d_at, 2, 4))
      if (w.word_class == VERB) return false;
    return true;
  }
  return false;
}

std::vector<words::WordClass> kept_words(std::string_view text, std::size_t pos) {
  std::vector<words::WordClass> out;
  if (pos >= text.size()) return out;
  const std::size_t n = pos + at(text, pos).len;
  std::optional<std::size_t> far;
  for (const auto& w : words::words_at(text, n, 2, 4)) {
    if (w.word_class == NOUN) continue;
    far = std::max(far.value_or(0), w.end);
  }
  for (const auto& w : words::words_at(text, pos, 2, 4))
    if (w.word_class == FUNCTION_WORD || !far || w.end >= *far) out.push_back(w.word_class);
  return out;
}

FlagAt second_given_end(std::string_view text, std::size_t pos) {
  const auto& k = knowledge::K();
  const auto& vs = sets();
  const auto c = at(text, pos);
  if (c.len == 0 || !is_han(c.cp) || in(vs.no_name_chars, c.cp) || in(vs.clause_chars, c.cp) ||
      in(k.function_chars, c.cp) || in(name_sets().kin, c.cp) || words::is_char_verb(c.cp) ||
      words::given_name_count(c.cp) < 10 || not_given_at(text, pos) || !kept_words(text, pos).empty())
    return {false, pos};
  const std::size_t end = pos + c.len;
  const auto d = at(text, end);
  if (d.len == 0) return {true, end};
  if (!is_han(d.cp) || in(vs.no_name_chars, d.cp) || in(vs.clause_chars, d.cp) || not_given_at(text, end))
    return {true, end};
  return {non_noun_at(text, end), end};
}

std::optional<std::size_t> HonorificEngine::name_end(std::string_view text, std::size_t pos) const {
  if (const auto m = opener_name_at(text, pos)) return pos + m->size();
  const auto c0 = at(text, pos);
  const auto c1 = at(text, pos + c0.len);
  if (c0.len == 0 || c1.len == 0 || !is_han(c0.cp) || !is_han(c1.cp)) return std::nullopt;
  const auto& k = knowledge::K();

  const bool compound = compound_surname_at(text, pos).has_value();
  const bool head = name_head_at(text, pos).has_value();
  const std::size_t surname_chars = compound || head ? 2 : 1;
  // A Mongolian name right after a one-character surname (王其其格).
  if (!compound && !head && in(k.surnames, c0.cp))
    if (const auto m = opener_name_at(text, pos + c0.len)) {
      const std::size_t e = pos + c0.len + m->size();
      if (judge(text, pos, e) == Verdict::NoObjection) return e;
    }
  std::size_t end = pos + 6, count = 2;
  // A compound surname takes a given character unless a title follows it (欧阳先生).
  if (compound && !title_follows(text, end) && is_han(at(text, end).cp)) {
    end += 3;
    count = 3;
  }

  bool extended = false;
  std::optional<std::string_view> element;
  if (head) element = first_prefix<CAIRANG_TAIL_ELEMENTS>(text, end);
  if (!element && !compound) {
    element = first_prefix<TIBETAN_TAIL_ELEMENTS>(text, end);
    if (element && !head) {
      const auto run = opener_run(text, pos);
      if (run && *run >= end) element.reset();
    }
  }
  if (element) {
    end += element->size();
    count += 2;
    extended = true;
  }
  const bool prep_compound =
      !compound && in(k.function_chars, c0.cp) && compound_surname_at(text, pos + c0.len).has_value();

  GivenState state = GivenState::Plain;
  std::size_t noun_cut = 0;
  while (count < 4) {
    if (follower_at(text, end) || end >= text.size()) break;
    if (const auto m = opener_name_at(text, end); m && judge(text, pos, end) == Verdict::NoObjection)
      return end + m->size();
    const auto c = at(text, end);
    if (!is_han(c.cp) || in(no_name_chars, c.cp)) break;
    const std::size_t given = count - surname_chars;
    if (name_ends_before(text, end, c.cp, given)) break;
    if (given == 2 && !prep_compound) {
      state = third_given_state(text, end, c.cp, no_name_chars);
      noun_cut = end;
    }
    end += c.len;
    ++count;
  }

  // A case type inside the name, from the second given character on (张三民间借贷纠纷).
  {
    std::optional<std::size_t> first_listed, first_kept;
    std::size_t index = 0;
    for (std::size_t q = pos;; ++index) {
      if (index >= surname_chars + 1) {
        if (const auto ct = case_type_closed_at(text, q)) {
          if (ct->listed) {
            first_listed = q;
            break;
          }
          if (!first_kept) first_kept = q;
        }
      }
      if (q >= end) break;
      q += at(text, q).len;
    }
    const auto chosen = first_listed ? first_listed : first_kept;
    if (chosen && *chosen < end) return *chosen;
  }

  if (!compound && !extended && count == 4) {
    // Every word at the second given character ends at `end` at the least, so any that is not a noun
    // (明确 in 张文明确表示) tells against the last two characters.
    bool fits = true;
    for (const auto& w : words::words_at(text, pos + 6, 2, 4))
      if (w.end >= end && w.word_class != NOUN) fits = false;
    switch (state) {
      case GivenState::NounWord:
        return noun_cut;
      case GivenState::Function:
        return fits ? noun_cut : pos + 6;
      case GivenState::Plain:
        if (!fits) return pos + 6;
        break;
    }
  }

  if (count == 4 && !extended && (compound || head)) {
    const std::size_t last = unicode::prev_start(text, end);
    const auto c = at(text, end);
    if (c.len != 0 && joins_last(text, last, c.cp, no_name_chars) && word_at(text, last) &&
        !word_at(text, end))
      return prose_opener_at(text, end) ? end : last;
  }
  return end;
}

// ---- Name shapes ----

std::optional<std::size_t> HonorificEngine::dotted_end(std::span<const std::string> roles,
                                                       std::string_view text, std::size_t start,
                                                       std::size_t from) {
  const auto& vs = sets();
  const auto& k = knowledge::K();
  const auto& ns = name_sets();
  std::size_t count = 0;
  for (auto c : unicode::chars(text.substr(start, from - start))) {
    if (in(vs.dots, c.cp)) return std::nullopt;
    ++count;
  }
  const auto plain_part_char = [&](std::size_t q, char32_t cp) {
    return is_han(cp) && !in(vs.dot_joiners, cp) && !word_at(text, q);
  };
  std::size_t p = from;
  for (;;) {
    const auto c = at(text, p);
    if (c.len == 0) return std::nullopt;
    if (in(vs.dots, c.cp)) break;
    if (!plain_part_char(p, c.cp) || ++count > 7) return std::nullopt;
    p += c.len;
  }
  if (count == 0) return std::nullopt;
  std::size_t q = p + at(text, p).len;
  {
    std::size_t r = q;
    for (int i = 0; i < 6; ++i) {
      const auto c = at(text, r);
      if (c.len == 0 || !plain_part_char(r, c.cp)) break;
      r += c.len;
    }
    const auto sep = at(text, r);
    if (sep.len != 0 && in(vs.dots, sep.cp) && is_han(at(text, r + sep.len).cp)) q = r + sep.len;
  }

  // The last part.
  const auto first = at(text, q);
  if (first.len == 0 || !is_han(first.cp)) return std::nullopt;
  if (role_len_at(roles, text, q) || first_prefix<TITLES_ARR>(text, q) ||
      first_prefix<FORMS_OF_ADDRESS_ARR>(text, q) || prose_opener_at(text, q) || non_noun_at(text, q))
    return std::nullopt;
  std::size_t end;
  char32_t m;
  std::size_t part;
  if (const auto ti = name_ending_in_ti(text, q)) {
    end = *ti;
    m = U'提';
    part = chars_between(text, q, end);
  } else {
    end = q + first.len;
    m = first.cp;
    part = 1;
  }
  while (part < 6) {
    const auto c = at(text, end);
    if (c.len == 0 || c.cp < 0x80) break;
    const bool exception = ((m == U'不' || m == U'布') && c.cp == U'都') || (m == U'阿' && c.cp == U'不');
    if (in(vs.no_name_chars, c.cp) || in(k.function_chars, c.cp) || in(vs.dot_adverbs, c.cp) ||
        in(vs.clause_chars, c.cp)) {
      if (!(is_han(c.cp) && (exception || in(ns.dot_name, c.cp)))) break;
    } else if (!is_han(c.cp) || c.cp == U'处') {
      break;
    }
    if (words::is_char_verb(c.cp) && words::given_name_count(c.cp) == 0 && !in(ns.dot_verbs, c.cp)) break;
    if (role_len_at(roles, text, end) || first_prefix<TITLES_ARR>(text, end)) break;
    const auto found = words::words_at(text, end, 2, 4);
    bool all_nouns = true;
    std::size_t furthest = 0;
    for (const auto& w : found) {
      if (w.word_class != NOUN) all_nouns = false;
      furthest = std::max(furthest, w.end);
    }
    if (all_nouns && (found.empty() || part == 1)) {
      m = c.cp;
      end += c.len;
      ++part;
      continue;
    }
    const std::size_t a = end + c.len;
    if (words::given_name_count(c.cp) > 9 && !in(vs.clause_chars, c.cp) &&
        (word_past(text, a, furthest) || into_preposition(text, a, found)))
      return a;
    break;
  }
  return end;
}

std::optional<NameSpan> HonorificEngine::dotted_from(std::string_view text, std::size_t pos) const {
  const auto c = at(text, pos);
  if (c.len == 0 || !is_han(c.cp)) return std::nullopt;
  const auto end = dotted_end(text, pos, pos + c.len);
  if (!end || judge(text, pos, *end) == Verdict::NotAName) return std::nullopt;
  return NameSpan{pos, *end};
}

bool HonorificEngine::ends_clean(const std::set<char32_t>& set, std::string_view text, std::size_t pos,
                                 std::size_t end) {
  if (end >= text.size()) return true;
  const auto c = at(text, end);
  if (!is_han(c.cp) || in(set, c.cp) || word_at(text, end)) return true;
  for (std::size_t q = pos; q < end; q += at(text, q).len)
    if (word_past(text, q, end, 2, 3)) return false;
  return true;
}

std::optional<NameSpan> HonorificEngine::compound_name_at(std::string_view text, std::size_t pos, bool strict,
                                                          std::size_t given) const {
  const auto surname = compound_surname_at(text, pos);
  if (!surname) return std::nullopt;
  const auto cls = words::class_of(*surname);
  if ((cls != NOUN && cls != NO_WORD) || !words::words_at(text, pos, 3, 4).empty()) return std::nullopt;
  const std::size_t after = pos + surname->size();
  const auto f = at(text, after);
  if (f.len == 0 || !is_han(f.cp)) return std::nullopt;
  if (strict) {
    const bool ok = !in(no_name_chars, f.cp) && !title_list().first_at(text, after) &&
                    !name_ends_before(text, after, f.cp, given);
    if (!ok && !(given == 0 && reads_as_given_name(text, pos, after, f.cp))) return std::nullopt;
  }
  const auto end = name_end(text, pos);
  if (!end) return std::nullopt;
  if (institution_between(text, after + f.len, *end)) return std::nullopt;
  return NameSpan{pos, *end};
}

bool HonorificEngine::reads_as_given_name(std::string_view text, std::size_t start, std::size_t pos,
                                          char32_t c) const {
  if (words::given_name_count(c) < 10 || word_at(text, pos)) return false;
  const auto end = name_end(text, start);
  if (!end || *end != pos + 6 || chars_between(text, pos, *end) != 2) return false;
  if (in(knowledge::K().function_chars, at(text, pos + at(text, pos).len).cp)) return false;
  return follows_a_name(text, *end);
}

bool HonorificEngine::holds_opener_name(std::string_view text, std::size_t pos) const {
  const auto end = name_end(text, pos);
  if (!end) return false;
  const std::string_view name = text.substr(pos, *end - pos);
  for (std::string_view m : MONGOLIAN_NAMES_ARR)
    if (name.ends_with(m)) return true;
  return false;
}

std::optional<NameSpan> HonorificEngine::name_past_openers(std::string_view text, std::size_t pos,
                                                           bool strict) const {
  if (role_len_at(text, pos)) return std::nullopt;
  if (auto dotted = dotted_from(text, pos)) return dotted;
  std::string_view lim = text;
  bool limited = false;
  if (const auto chu = place_limit(text, pos, 1, 3)) {
    if (chars_between(text, pos, *chu) < 2) return std::nullopt;
    lim = text.substr(0, *chu);
    limited = true;
  }
  const auto& k = knowledge::K();
  std::size_t given_start, end;
  if (const auto surname = compound_surname_at(lim, pos)) {
    const auto span = compound_name_at(lim, pos, true, 0);
    if (!span) return std::nullopt;
    given_start = pos + surname->size();
    end = span->end;
  } else {
    const auto c0 = at(lim, pos);
    if (c0.len == 0) return std::nullopt;
    if (!in(k.surnames, c0.cp) && !starts_at(lim, pos, CAIRANG) && !holds_opener_name(lim, pos))
      return std::nullopt;
    const std::size_t g = pos + c0.len;
    const auto m = at(lim, g);
    if (m.len == 0) return std::nullopt;
    if (strict && in(no_name_chars, m.cp)) return std::nullopt;
    if (title_list().first_at(lim, g)) return std::nullopt;
    if (m.cp != U'某' && name_ends_before(lim, g, m.cp, 0)) return std::nullopt;
    const auto e = name_end(lim, pos);
    if (!e) return std::nullopt;
    given_start = g;
    end = *e;
  }
  if (!(limited && end == lim.size()) && !ends_clean(no_name_chars, lim, given_start, end)) {
    // Cut to one given character when the second begins a verb that runs past the end.
    const std::size_t second = given_start + at(lim, given_start).len;
    bool verb_past = false;
    if (second < lim.size())
      for (const auto& w : words::words_at(lim, second, 2, 4))
        if (w.word_class != NOUN && w.end > end) verb_past = true;
    if (!verb_past || end <= second) return std::nullopt;
    end = second;
    if (!ends_clean(no_name_chars, lim, given_start, end)) return std::nullopt;
  }
  const bool one_given = chars_between(lim, given_start, end) == 1;
  if (opens_prose(lim, pos, end) || holds_institution_word(lim, pos, end) ||
      (one_given && class_of(lim, pos, end) != NO_WORD) || judge(lim, pos, end) != Verdict::NoObjection)
    return std::nullopt;
  if (strict && !one_given && !starts_at(lim, given_start, "某")) {
    const auto given_cls = class_of(lim, given_start, end);
    if (!compound_surname_at(lim, pos) && given_cls != NOUN && given_cls != NO_WORD &&
        !given_a_word(lim, pos, end))
      return std::nullopt;
  }
  return NameSpan{pos, end};
}

std::optional<NameSpan> HonorificEngine::tibetan_name_past_openers(std::string_view text,
                                                                   std::size_t pos) const {
  const auto element = tibetan_element_at(text, pos);
  if (!element) return std::nullopt;
  std::string_view lim = text;
  if (const auto chu = place_limit(text, pos, 2, 4)) lim = text.substr(0, *chu);
  const std::size_t first_end = pos + element->len;
  std::size_t end = first_end;
  if (const auto second = tibetan_element_at(lim, first_end)) {
    end += second->len;
  } else if (starts_at(lim, first_end, CAIRANG)) {
    end += CAIRANG.size();
  } else {
    const auto plain = name_end(lim, pos);
    if (!plain) return std::nullopt;
    if (institution_between(lim, first_end, *plain)) return std::nullopt;
    if (first_end < *plain) end = ends_clean(no_name_chars, lim, first_end, *plain) ? *plain : first_end;
  }
  if (prose_opener_at(lim, pos) || holds_institution_word(lim, pos, end)) return std::nullopt;
  return NameSpan{pos, end};
}

std::optional<NameSpan> HonorificEngine::kin_name_at(std::string_view text, std::size_t pos,
                                                     bool common_only) const {
  const auto& k = knowledge::K();
  const auto c = at(text, pos);
  if (c.len == 0) return std::nullopt;
  if (!compound_surname_at(text, pos) && !in(common_only ? k.common_surnames : k.surnames, c.cp))
    return std::nullopt;
  const auto end = name_end(text, pos);
  if (!end || judge(text, pos, *end) != Verdict::NoObjection || class_of(text, pos, *end) != NO_WORD)
    return std::nullopt;
  return NameSpan{pos, *end};
}

// ---- Party names ----

namespace {

// Between a role term and a name: space, comma, colon, ideographic space, 、, full-width comma and
// colon, and any other white space (the controls U+0009..U+000D among them).
bool role_separator(char32_t c) {
  return c == U',' || c == U':' || c == U'、' || c == U'，' || c == U'：' || unicode::is_white_space(c);
}

// Before an identity line: the role separators without the colon's look-alikes, plus brackets.
bool identity_separator(char32_t c) {
  return in(name_sets().identity_separators, c) || unicode::is_white_space(c);
}

// Some character other than 於 differs between the text as written and its simplified view.
bool written_traditional(std::string_view simplified, std::string_view written) {
  if (simplified.size() != written.size() || simplified == written) return false;
  for (std::size_t p = 0; p < written.size();) {
    const auto c = at(written, p);
    if (c.cp != U'於' && written.substr(p, c.len) != simplified.substr(p, c.len)) return true;
    p += c.len;
  }
  return false;
}

// The characters with which a closing of the list can begin: a closer's first character, or a
// follower's first character for the empty closer.
std::set<char32_t> closing_starts(const CaseTypes& list) {
  std::set<char32_t> out;
  for (const auto* closers : {&list.closers, &list.weak_closers}) {
    for (const auto& closer : *closers) {
      if (!closer.text.empty())
        out.insert(at(closer.text, 0).cp);
      else
        for (std::string_view f : closer.followers) out.insert(at(f, 0).cp);
    }
  }
  return out;
}

// The last characters of a list's entries: the whole of a one-character entry, the last two of a longer
// one. No entry ends at a position whose characters before it are not among them.
class EntryEnds {
 public:
  explicit EntryEnds(const CaseTypes& list) {
    for (const std::string& e : list.types) {
      const auto last = unicode::decode_before(e, e.size());
      if (last.len == e.size())
        singles_.insert(last.cp);
      else
        pairs_.insert(key(unicode::decode_before(e, e.size() - last.len).cp, last.cp));
    }
  }
  bool may_end_at(std::string_view text, std::size_t p) const {
    const auto last = unicode::decode_before(text, p);
    if (singles_.contains(last.cp)) return true;
    return pairs_.contains(key(unicode::decode_before(text, p - last.len).cp, last.cp));
  }

 private:
  static std::uint64_t key(char32_t a, char32_t b) { return std::uint64_t{a} << 32 | b; }
  std::unordered_set<char32_t> singles_;
  std::unordered_set<std::uint64_t> pairs_;
};

// Listed case types and charges closed by their closing words, as byte ranges.
std::vector<NameSpan> case_type_spans(std::string_view text) {
  const auto& [civil, criminal] = case_types::TYPES();
  const CaseTypes* lists[] = {&civil, &criminal};
  static const std::set<char32_t> starts[] = {closing_starts(civil), closing_starts(criminal)};
  static const EntryEnds ends[] = {EntryEnds(civil), EntryEnds(criminal)};
  // The first bytes of those characters. Such a byte never continues a character, so every place
  // where one stands is a character boundary, and no other place can close a case type.
  static const auto lead = [] {
    std::array<bool, 256> out{};
    for (const auto& set : starts)
      for (char32_t c : set) out[static_cast<unsigned char>(unicode::to_utf8(c)[0])] = true;
    return out;
  }();
  // Both lists in one walk over the text; the civil spans come first.
  std::vector<NameSpan> spans[2];
  for (std::size_t p = 0; p < text.size(); ++p) {
    if (!lead[static_cast<unsigned char>(text[p])]) continue;
    const auto c = at(text, p);
    for (std::size_t i = 0; i < 2; ++i) {
      const CaseTypes& list = *lists[i];
      if (!starts[i].contains(c.cp) || !list.closes(text, p) || !ends[i].may_end_at(text, p)) continue;
      std::optional<std::size_t> best;
      std::size_t s = p;
      // Entries hold only Han characters and 、, so the walk stops at any other character.
      for (std::size_t n = 0; n < list.max_chars && s > 0; ++n) {
        const auto b = unicode::decode_before(text, s);
        if (!is_han(b.cp) && b.cp != U'、') break;
        s -= b.len;
        if (list.types.contains(text.substr(s, p - s))) best = s;
      }
      if (best) spans[i].push_back({*best, p});
    }
  }
  spans[0].insert(spans[0].end(), spans[1].begin(), spans[1].end());
  return std::move(spans[0]);
}

// The ranges sorted by start with overlapping ones merged, so that a position is looked up by a binary
// search (a paragraph may hold as many case types as role terms).
std::vector<NameSpan> covered_ranges(std::vector<NameSpan> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const NameSpan& x, const NameSpan& y) { return x.start < y.start; });
  std::vector<NameSpan> out;
  for (const auto& r : ranges) {
    if (!out.empty() && r.start < out.back().end)
      out.back().end = std::max(out.back().end, r.end);
    else
      out.push_back(r);
  }
  return out;
}

// `p` lies inside one of the merged ranges.
bool inside_any(const std::vector<NameSpan>& covered, std::size_t p) {
  auto it = std::upper_bound(covered.begin(), covered.end(), p,
                             [](std::size_t x, const NameSpan& r) { return x < r.start; });
  return it != covered.begin() && p < std::prev(it)->end;
}

// The next match of the role pattern at or after `from`. Should the search ever fail, the same match
// is found by walking the role terms at every character, so a failed search never loses a party name.
std::optional<pattern::Span> next_role(const HonorificEngine& e, std::string_view text, std::size_t from) {
  if (const auto found = e.find_role(text, from)) return *found;
  for (std::size_t p = from; p < text.size(); p += at(text, p).len)
    for (const auto& role : e.roles)
      if (const auto m = spaced_match(text, p, role)) return pattern::Span{p, m->first};
  return std::nullopt;
}

enum class Outcome { Take, NoHit, GoOn };

struct Reading {
  Outcome outcome;
  NameSpan span{};
};

constexpr Reading NO_HIT{Outcome::NoHit};
constexpr Reading GO_ON{Outcome::GoOn};
Reading take(NameSpan s) { return {Outcome::Take, s}; }

// The name after a kin word (原告之妻张三) at `a` or after one to four function characters.
Reading read_after_kin(const HonorificEngine& e, std::string_view text, std::size_t a) {
  const auto& k = knowledge::K();
  std::optional<std::size_t> kin_at, kin_len;
  if ((kin_len = stoplist::chinese_kin_word_len(text.substr(a)))) {
    kin_at = a;
  } else {
    std::size_t q = a;
    for (int i = 0; i < 4; ++i) {
      const auto c = at(text, q);
      if (c.len == 0 || !in(k.function_chars, c.cp)) break;
      q += c.len;
      if ((kin_len = stoplist::chinese_kin_word_len(text.substr(q)))) {
        kin_at = q;
        break;
      }
    }
  }
  if (!kin_at) return GO_ON;
  const std::size_t kin_end = *kin_at + *kin_len;
  const bool may = kin_may_begin_a_name(text.substr(*kin_at, *kin_len));
  if (const auto span = e.kin_name_at(text, kin_end, may)) return take(*span);
  const auto plain = e.name_end(text, *kin_at);
  if ((may && plain && *plain > kin_end) || e.identity_follows(text, kin_end)) return GO_ON;
  return NO_HIT;
}

// A non-noun word of two to four characters begins at `p`, and every such word ends before a Han
// character at which no word begins.
bool verb_closes_at(std::string_view text, std::size_t p) {
  bool any = false;
  if (p >= text.size()) return false;
  for (const auto& w : words::words_at(text, p, 2, 4)) {
    if (w.word_class == NOUN) continue;
    any = true;
    if (!is_han(at(text, w.end).cp) || word_at(text, w.end)) return false;
  }
  return any;
}

// A name after a run of clause openers (被告曾张三, 原告与其其格).
Reading read_past_openers(const HonorificEngine& e, std::string_view text, std::size_t a) {
  const auto& k = knowledge::K();
  const auto r = opener_run(text, a);
  if (!r) return GO_ON;
  if (e.holds_opener_name(text, *r))
    if (const auto span = e.name_past_openers(text, *r, false)) return take(*span);

  bool tibetan = starts_at(text, *r, CAIRANG);
  if (const auto el = tibetan_element_at(text, *r); el && !tibetan) {
    const std::size_t el_end = *r + el->len;
    bool rare = false;
    for (auto c : unicode::chars(el->text))
      if (words::given_name_count(c.cp) <= 39) rare = true;
    const auto plain = e.name_end(text, a);
    if (rare || !plain || *plain < el_end) {
      tibetan = true;
    } else {
      const auto t = e.tibetan_name_past_openers(text, *r);
      tibetan = t && t->end > el_end;
    }
  }

  const auto c0 = at(text, a);
  const bool first_surname = in(k.surnames, c0.cp);
  bool name_chars = false;
  if (first_surname && !tibetan) {
    if (*r == a + c0.len) {
      const auto span = e.name_past_openers(text, *r, true);
      const auto plain = e.name_end(text, a);
      if (span && given_a_word(text, span->start, span->end) && plain && *plain < span->end)
        return take(*span);
      return GO_ON;
    }
    name_chars = true;
    for (auto c : unicode::chars(text.substr(a + c0.len, *r - a - c0.len)))
      if (words::given_name_count(c.cp) < 5) name_chars = false;
  }

  const auto opener =
      longer(e.name_past_openers(text, *r, name_chars), e.tibetan_name_past_openers(text, *r));
  const auto plain = e.name_end(text, a);
  if (plain && *plain > *r) {
    const bool preferred =
        opener && (!name_chars || opener->end <= *plain || chars_between(text, a, *plain) == 4 ||
                   given_a_word(text, opener->start, opener->end));
    if (preferred) return verb_closes_at(text, *plain) ? take(*opener) : GO_ON;
    return name_chars || !first_surname ? GO_ON : NO_HIT;
  }
  if (opener) return take(*opener);
  return name_chars && !e.object_follows(text, *r) ? GO_ON : NO_HIT;
}

// A person's name at `q` that nothing speaks against: a surname (one character, compound or 才让) with
// its given name, a dotted name or a Tibetan name, of two characters at the least.
std::optional<NameSpan> clean_name_at(const HonorificEngine& e, std::string_view text, std::size_t q) {
  if (q >= text.size() || e.role_len_at(text, q)) return std::nullopt;
  const auto span = longer(e.name_past_openers(text, q, true), e.tibetan_name_past_openers(text, q));
  if (!span || chars_between(text, span->start, span->end) < 2 ||
      holds_institution_word(text, span->start, span->end) ||
      judge(text, span->start, span->end) != Verdict::NoObjection)
    return std::nullopt;
  return span;
}

// Step 3 of the role pass: the span of the name that begins at `a`, or none.
std::optional<NameSpan> read_party_name(const HonorificEngine& e, std::string_view text, std::size_t a) {
  const auto& k = knowledge::K();
  const auto& vs = sets();
  const auto kin = read_after_kin(e, text, a);
  if (kin.outcome == Outcome::Take) return kin.span;
  if (kin.outcome == Outcome::NoHit) return std::nullopt;

  bool openers = true;
  if (starts_at(text, a, CAIRANG)) {
    const std::size_t p = a + CAIRANG.size();
    if (e.object_follows(text, p) && !starts_at(text, p, "其")) return std::nullopt;
    const auto c = at(text, p);
    if (c.len != 0 && in(name_sets().after_cairang, c.cp)) return std::nullopt;
    openers = c.len != 0 && in(k.surnames, c.cp) && at(text, p + c.len).cp == U'某';
  }
  // A coverb right after the role term starts no name when a name follows it (原告向王某借款).
  if (const auto c = at(text, a); c.len != 0 && in(name_sets().coverbs, c.cp) && stands_alone(text, a))
    if (const auto span = clean_name_at(e, text, a + c.len)) return span;

  if (openers) {
    const auto r = read_past_openers(e, text, a);
    if (r.outcome == Outcome::Take) return r.span;
    if (r.outcome == Outcome::NoHit) return std::nullopt;
  }

  const auto c = at(text, a);
  if (c.len != 0 && in(vs.place_prepositions, c.cp)) {
    const std::size_t q = a + c.len;
    const auto span = longer(e.name_past_openers(text, q, false), e.tibetan_name_past_openers(text, q));
    if (span && starts_at(text, span->end, "处") && !word_at(text, span->end)) return span;
  }

  if (c.len != 0 && in(vs.opener_prepositions, c.cp)) {
    const std::size_t s = a + c.len;
    if (const auto surname = compound_surname_at(text, s)) {
      const auto plain = e.name_end(text, s);
      if (plain && heads_a_company(text, s, *plain)) return std::nullopt;
      bool strict = true;
      std::size_t given = 0;
      if (in(k.surnames, c.cp)) {
        given = 2;
        strict = *surname == "东方" || *surname == "宇文";
      }
      if (const auto span = e.compound_name_at(text, s, strict, given)) return span;
    }
  }

  if (const auto end = e.name_end(text, a)) return NameSpan{a, *end};
  return e.dotted_from(text, a);
}

// The role term at `m` may be the object of a verb: a one-character verb or a verb word ends right
// before it.
bool role_is_object(std::string_view text, std::size_t m) {
  if (m == 0) return false;
  if (words::is_char_verb(unicode::decode_before(text, m).cp)) return true;
  for (const auto& w : words_ending_at(text, m))
    if (w.word_class == VERB) return true;
  return false;
}

// A NoObjection verdict weighed again after a role term that may be a verb's object.
Verdict weigh_after_verb(std::string_view text, std::size_t s, std::size_t e) {
  if (compound_surname_at(text, s)) return Verdict::NoObjection;
  std::optional<words::WordAt> last;
  for (const auto& w : words::words_at(text, s, 2, 3))
    if (w.word_class != VERB && w.end <= e) last = w;
  if (!last) return Verdict::NoObjection;
  const Verdict doubt = case_type_closed_at(text, e) ? Verdict::NoObjection : Verdict::DictionaryWord;
  if (last->end == e) return doubt;
  const auto& k = knowledge::K();
  bool against = false;
  const auto x = at(text, last->end);
  if (last->end + x.len == e) {
    if (in(k.numerals, x.cp) && in(k.date_chars, at(text, e).cp)) against = true;
    if (in(sets().positions, x.cp) && words::words_at(text, last->end, 2, 2).empty()) against = true;
  }
  if (!against && chars_between(text, s, e) > 2 && word_past(text, last->end, e)) against = true;
  return against ? doubt : Verdict::NoObjection;
}

// The text before an identity run ends with a party word (人, 方, 告, 姓名 or a role term) once
// trailing white space, colons and brackets are trimmed.
bool party_word_before(const HonorificEngine& e, std::string_view before) {
  while (!before.empty()) {
    const auto c = unicode::decode_before(before, before.size());
    if (!unicode::is_white_space(c.cp) && !in(name_sets().party_trim, c.cp)) break;
    before.remove_suffix(c.len);
  }
  if (before.ends_with("人") || before.ends_with("方") || before.ends_with("告") || before.ends_with("姓名"))
    return true;
  for (const auto& role : e.roles)
    if (before.ends_with(role)) return true;
  return false;
}

// The text cut off before a name reads as words: it begins with a dictionary word that ends within it,
// or one of its endings is a dictionary word.
bool cut_reads_as_words(std::string_view cut) {
  for (const auto& w : words::words_at(cut, 0, 2, 4))
    if (w.end <= cut.size()) return true;
  return !words_ending_at(cut, cut.size()).empty();
}

struct Collected {
  std::size_t anchor, start, end;
};

// The end of a bracketed role heading at `p` (（一审被告）, (原审原告), （一审原告、反诉被告）): a few Han
// characters in full-width or ASCII brackets that end with a role term. None when no such heading
// begins at `p`.
std::optional<std::size_t> past_role_heading(const HonorificEngine& e, std::string_view text, std::size_t p) {
  constexpr std::size_t MAX_HEADING_CHARS = 12;
  const auto open = at(text, p);
  if (open.cp != U'（' && open.cp != U'(') return std::nullopt;
  const std::size_t inside = p + open.len;
  std::size_t q = inside;
  for (std::size_t n = 0; n <= MAX_HEADING_CHARS; ++n) {
    const auto c = at(text, q);
    if (c.cp == U'）' || c.cp == U')') {
      const std::string_view heading = text.substr(0, q);
      for (std::size_t r = inside; r < q; r += at(text, r).len)
        if (const auto len = e.role_len_at(heading, r); len && r + *len == q) return q + c.len;
      return std::nullopt;
    }
    if (c.len == 0 || (!is_han(c.cp) && c.cp != U'、')) return std::nullopt;
    q += c.len;
  }
  return std::nullopt;
}

// Step 6: a name right before an identity line whose run ends at q. None when the position gives no hit.
std::optional<Collected> identity_candidate(const HonorificEngine& e, std::string_view text, std::size_t q) {
  const auto& vs = sets();
  const auto& ns = name_sets();
  const auto& k = knowledge::K();
  const std::size_t rs = han_run_start(text, q);
  const auto fits = [&](std::size_t s) {
    return !opens_prose(text, s, q) && !holds_institution_word(text, s, q);
  };

  // A dotted name: the run is the last part.
  if (rs > 0) {
    const auto dot = unicode::decode_before(text, rs);
    const std::size_t dp = rs - dot.len;
    if (in(vs.dots, dot.cp) && dp > 0 && is_han(unicode::decode_before(text, dp).cp)) {
      const std::size_t ps = han_run_start(text, dp);
      // Right after the last party character that leaves more than one character before the dot.
      std::size_t start = ps;
      std::size_t after = dp;
      for (std::size_t left = 1; after > ps; ++left) {
        const auto c = unicode::decode_before(text, after);
        if (left > 2 && in(ns.party_chars, c.cp)) {
          start = after;
          break;
        }
        after -= c.len;
      }
      const auto span = e.dotted_from(text, start);
      if (span && span->end == q && fits(start)) return Collected{start, start, q};
      return std::nullopt;
    }
  }

  const std::string_view run_text = text.substr(0, q);
  std::size_t ns_at = rs;
  bool roles_skipped = false;
  while (ns_at < q) {
    const auto len = e.role_len_at(run_text, ns_at);
    if (!len) break;
    ns_at += *len;
    roles_skipped = true;
  }
  const std::size_t after_roles = ns_at;
  std::optional<std::size_t> kin_start;
  if (const auto kl = stoplist::chinese_kin_word_len(text.substr(ns_at, q - ns_at))) {
    const std::size_t ke = ns_at + *kl;
    const bool may = kin_may_begin_a_name(text.substr(ns_at, *kl));
    const auto next = at(run_text, ke);
    const bool surname_follows = compound_surname_at(run_text, ke) ||
                                 (next.len != 0 && in(may ? k.common_surnames : k.surnames, next.cp));
    const std::size_t left = chars_between(text, ke, q);
    if (surname_follows && left >= 2 && left <= 4) {
      kin_start = ns_at;
      ns_at = ke;
    }
  }
  bool party_cut = false;
  if (const std::size_t n = chars_between(text, ns_at, q); n > 4 || n < 2) {
    // After the last party character of the run that leaves two to four characters before q.
    std::optional<std::size_t> cut;
    std::size_t after = q;
    for (std::size_t left = 0; left <= 4 && after > rs; ++left) {
      const auto c = unicode::decode_before(text, after);
      if (left >= 2 && in(ns.party_chars, c.cp)) {
        cut = after;
        break;
      }
      after -= c.len;
    }
    if (!cut) return std::nullopt;
    ns_at = *cut;
    party_cut = true;
  }
  if (!starts_with_surname(text.substr(ns_at, q - ns_at))) {
    if (ns_at == rs) {
      if (!party_word_before(e, text.substr(0, rs))) return std::nullopt;
    } else if ((kin_start || party_cut) && !(roles_skipped && ns_at == after_roles)) {
      const std::string_view cut = text.substr(rs, unicode::prev_start(text, ns_at) - rs);
      if (unicode::char_count(cut) > 1 && !cut_reads_as_words(cut)) return std::nullopt;
    }
    if (!unknown_name_shape(text, ns_at, q)) return std::nullopt;
  }
  if (!fits(ns_at)) return std::nullopt;
  return Collected{kin_start ? *kin_start : ns_at, ns_at, q};
}

}  // namespace

std::vector<HonorificHit> HonorificEngine::extract_from(std::string_view text,
                                                        std::string_view written) const {
  std::vector<HonorificHit> hits;
  // Every role term and every name before an identity line holds a Han character (U+4E00..U+9FA5,
  // whose UTF-8 lead bytes are E4..E9): a text without such a byte has no party names.
  if (std::none_of(text.begin(), text.end(), [](char b) {
        const auto u = static_cast<unsigned char>(b);
        return u >= 0xE4 && u <= 0xE9;
      }))
    return hits;
  const bool traditional = written_traditional(text, written);
  const auto case_spans = covered_ranges(case_type_spans(text));
  const auto& k = knowledge::K();

  // Where the skipping of separators and role terms that starts at a position ends. Each term of a
  // chain of role terms is a match of its own; the chain is walked once, not once per term.
  std::unordered_map<std::size_t, std::size_t> skipped_to;
  std::vector<std::size_t> passed;

  for (std::size_t from = 0; from < text.size();) {
    const auto found = next_role(*this, text, from);
    if (!found) break;
    const std::size_t m = found->start;
    from = std::max(found->end, m + at(text, m).len);
    const auto role_len = role_len_at(text, m);
    if (!role_len) continue;
    std::size_t a = m + *role_len;
    passed.clear();
    for (;;) {
      if (const auto known = skipped_to.find(a); known != skipped_to.end()) {
        a = known->second;
        break;
      }
      passed.push_back(a);
      const auto c = at(text, a);
      if (c.len != 0 && role_separator(c.cp)) {
        a += c.len;
      } else if (const auto more = role_len_at(text, a)) {
        a += *more;
      } else if (starts_at(text, a, "方") && role_len_at(text, a + 3)) {
        a += 3 + *role_len_at(text, a + 3);
      } else if (const auto heading = past_role_heading(*this, text, a)) {
        a = *heading;
      } else {
        break;
      }
    }
    const std::size_t after_role = a;
    for (std::size_t p : passed) skipped_to.emplace(p, after_role);

    // Steps 4 and 5 for the span of a name searched for from `search`: the hit's end, or none.
    const auto add_hit = [&](NameSpan span, std::size_t search) -> std::optional<std::size_t> {
      if (inside_any(case_spans, span.start)) return std::nullopt;

      std::size_t s = span.start, e = span.end;
      if (const auto ti = name_ending_in_ti(text, s); ti && *ti >= e) e = *ti;
      if (const auto e2 = dotted_end(text, s, e); e2 && judge(text, s, *e2) != Verdict::NotAName) e = *e2;
      if (opens_prose(text, s, e) || holds_institution_word(text, s, e) || heads_a_company(text, s, e))
        return std::nullopt;
      Verdict verdict = judge(text, s, e);
      if (verdict == Verdict::NotAName) return std::nullopt;
      const bool with_surname = starts_with_surname(text.substr(s, e - s));

      if (verdict == Verdict::NoObjection && role_is_object(text, m)) verdict = weigh_after_verb(text, s, e);

      // Clause openers at the start of the name may hide a compound surname (被告与令狐冲).
      if (s == search) {
        const auto r = opener_run(text, s);
        const auto c0 = at(text, s);
        if (r && !(*r == s + c0.len && in(k.surnames, c0.cp))) {
          const std::size_t q = compound_surname_at(text, *r) ? *r : unicode::prev_start(text, *r);
          if (q != s) {
            const auto sub = compound_name_at(text, q, false, 0);
            if (sub && follows_a_name(text, sub->end) &&
                !holds_institution_word(text, sub->start, sub->end) &&
                !heads_a_company(text, sub->start, sub->end) && sub->start < e) {
              s = sub->start;
              e = sub->end;
              if (verdict != Verdict::NoObjection) verdict = Verdict::WordStart;
            }
          }
        }
      }

      if (traditional && verdict == Verdict::NoObjection && starts_at(written, s, "於"))
        verdict = word_at(text, s + 3) ? Verdict::ReadsOn : Verdict::NoObjection;

      const bool sure = identity_follows(text, e) && (with_surname || unknown_name_shape(text, s, e));
      hits.push_back(
          {std::string(text.substr(s, e - s)), s, e, m, search, std::uint8_t(sure ? 1 : 0), verdict});
      return e;
    };

    auto span = read_party_name(*this, text, after_role);
    std::size_t search = after_role;
    while (span) {
      const auto end = add_hit(*span, search);
      if (!end) break;
      // Names joined by 、 or 和 after one role term are each read (原告张三、李四诉称).
      const auto joiner = at(text, *end);
      if (joiner.cp != U'、' && !(joiner.cp == U'和' && !word_at(text, *end))) break;
      search = *end + joiner.len;
      span = clean_name_at(*this, text, search);
    }
  }

  // The identity pass: names right before a gender, birth date or identity document.
  std::vector<Collected> collected;
  for (std::size_t q = 0; q < text.size();) {
    const auto c = at(text, q);
    if (q > 0 && !is_han(c.cp) && identity_separator(c.cp) && is_han(unicode::decode_before(text, q).cp) &&
        identity_follows(text, q))
      if (const auto cand = identity_candidate(*this, text, q)) collected.push_back(*cand);
    q += c.len;
  }
  const std::size_t first_pass = hits.size();
  for (const auto& c : collected) {
    const auto same = [&](const HonorificHit& h) { return h.start == c.start && h.end == c.end; };
    if (std::any_of(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(first_pass), same)) continue;
    Verdict v = judge(text, c.start, c.end);
    if (v == Verdict::NotAName) v = Verdict::NoObjection;
    hits.push_back(
        {std::string(text.substr(c.start, c.end - c.start)), c.start, c.end, c.anchor, c.anchor, 1, v});
  }

  std::stable_sort(hits.begin(), hits.end(), [](const HonorificHit& x, const HonorificHit& y) {
    return std::pair{x.start, x.end} < std::pair{y.start, y.end};
  });
  hits.erase(std::unique(hits.begin(), hits.end(),
                         [](const HonorificHit& x, const HonorificHit& y) {
                           return x.start == y.start && x.end == y.end;
                         }),
             hits.end());
  return hits;
}

// ---- Name edges for detection ----

std::vector<WordBefore> words_ending_at(std::string_view text, std::size_t pos) {
  std::vector<WordBefore> out;
  std::size_t s = pos;
  for (std::size_t n = 1; n <= 4 && s > 0; ++n) {
    s = unicode::prev_start(text, s);
    if (n < 2) continue;
    const auto cls = class_of(text, s, pos);
    if (cls != NO_WORD) out.push_back({s, n, cls});
  }
  return out;
}

bool compound_starts_name(std::string_view text, std::size_t pos, char32_t c) {
  if (pos == 0) return true;
  const char32_t before = unicode::decode_before(text, pos).cp;
  if (!is_han(before)) return true;
  // A word that joins the characters before pos with c (广东 in 广东方).
  if (!words_ending_at(text, pos + unicode::utf8_len(c)).empty()) return false;
  const std::string_view head = text.substr(0, pos);
  for (std::string_view role : ROLE_TERMS)
    if (head.ends_with(role)) return true;
  if (in(name_sets().before_name, before)) return true;
  const auto ending = words_ending_at(text, pos);
  if (c == U'上' || c == U'长')
    return std::any_of(ending.begin(), ending.end(),
                       [](const WordBefore& w) { return w.word_class != NOUN; });
  return !ending.empty();
}

FlagAt compound_surname_start(std::string_view text, std::size_t start, std::size_t end) {
  const std::size_t n = chars_between(text, start, end);
  if (n < 1 || n > 3 || !all_han(text, start, end) || start == 0) return {};
  const auto b = unicode::decode_before(text, start);
  const std::size_t pos = start - b.len;
  const std::string_view pair = text.substr(pos, b.len + at(text, start).len);
  if (!contains(REPAIR_COMPOUND_SURNAMES_ARR, pair)) return {};
  return {compound_starts_name(text, pos, b.cp), pos};
}

FlagAt compound_surname_before(std::string_view text, std::size_t start, std::size_t end) {
  const std::size_t n = chars_between(text, start, end);
  if (n < 1 || n > 2 || !all_han(text, start, end) || start == 0) return {};
  const std::size_t mid = unicode::prev_start(text, start);
  if (mid == 0) return {};
  const std::size_t pos = unicode::prev_start(text, mid);
  const std::string_view surname = text.substr(pos, start - pos);
  if (!contains(REPAIR_COMPOUND_SURNAMES_ARR, surname) || !compound_starts_name(text, pos, at(text, pos).cp))
    return {};
  // 的长孙, 之长孙: someone's eldest grandson.
  if (surname == "长孙" && pos > 0) {
    const char32_t before = unicode::decode_before(text, pos).cp;
    if (before == U'的' || before == U'之') return {};
  }
  if (!words::words_at(text, pos, 3, 4).empty()) return {};
  return {true, pos};
}

FlagAt compound_surname_end(std::string_view text, std::size_t start, std::size_t detected_start,
                            std::size_t end) {
  if (!contains(REPAIR_COMPOUND_SURNAMES_ARR, text.substr(start, end - start))) return {};
  std::size_t j = end;
  for (int step = 0; step < 2; ++step) {
    if (j >= text.size() || not_given_at(text, j)) break;
    const auto c = at(text, j);
    if (!is_han(c.cp)) break;
    bool weak;
    std::size_t given;
    if (step == 0) {
      weak = words::is_char_verb(c.cp) && words::given_name_count(c.cp) < 10;
      given = 0;
    } else {
      if (in(name_sets().kin, c.cp)) break;
      const auto kept = kept_words(text, j);
      weak = start < detected_start
                 ? !kept.empty()
                 : std::any_of(kept.begin(), kept.end(), [](words::WordClass w) { return w != NOUN; });
      given = 1;
    }
    if (weak || in(sets().no_name_chars, c.cp) || name_ends_before(text, j, c.cp, given)) break;
    j += c.len;
  }
  return {j > end, j};
}

FlagAt compound_given_name_end(std::string_view text, std::size_t start, std::size_t detected_start,
                               std::size_t end) {
  const CharList span(text, start, end);
  if (span.size() != 3 || !is_han(span[2].cp)) return {};
  const std::size_t surname_end = span[2].at;
  if (!contains(REPAIR_COMPOUND_SURNAMES_ARR, text.substr(start, surname_end - start))) return {};
  if (detected_start == surname_end) {
    const auto r = compound_surname_end(text, start, detected_start, detected_start);
    return {r.flag && r.at > end, r.at};
  }
  if (not_given_at(text, surname_end)) return {};
  return second_given_end(text, end);
}

FlagAt title_cut_end(std::string_view text, std::size_t start, std::size_t end) {
  if (start >= end || !all_han(text, start, end) || !starts_with_surname(text.substr(start, end - start)))
    return {};
  const auto personal = TITLES.first(PERSONAL_TITLES_END);
  for (std::size_t f = start + at(text, start).len; f < end; f += at(text, f).len) {
    std::optional<std::string_view> best;
    const auto consider = [&](std::string_view w) {
      if (starts_at(text, f, w) && f + w.size() > end && (!best || w.size() >= best->size())) best = w;
    };
    for (std::string_view w : personal) consider(w);
    for (std::string_view w : FORMS_OF_ADDRESS_ARR) consider(w);
    if (!best) continue;
    if (word_past(text, end, f + best->size())) return {};
    return {true, f};
  }
  return {};
}

FlagAt HonorificEngine::kin_name_start(std::string_view text, std::size_t start, std::size_t end) const {
  const std::string_view span = text.substr(start, end - start);
  const std::size_t r = leading_role_len(span);
  const auto k = stoplist::chinese_kin_word_len(span.substr(r));
  if (!k) return {};
  const std::size_t p = start + r + *k;
  const auto name = kin_name_at(text, p, kin_may_begin_a_name(span.substr(r, *k)));
  if (!name || name->end != end) return {};
  return {true, name->start};
}

bool HonorificEngine::capture_heads_name(std::string_view text, std::size_t a_start, std::size_t a_end,
                                         std::size_t b_start, std::size_t b_end) const {
  if (!(a_start < b_start && b_start < a_end && a_end < b_end)) return false;
  const std::size_t bn = chars_between(text, b_start, b_end);
  if (bn < 2 || bn > 4 || !all_han(text, b_start, b_end)) return false;
  const std::string_view through_b = text.substr(a_start, b_start + at(text, b_start).len - a_start);
  for (std::string_view s : COMPOUND_SURNAMES_ARR)
    if (through_b.find(s) != std::string_view::npos) return false;

  const auto& k = knowledge::K();
  const auto& vs = sets();
  const std::string_view h = text.substr(a_start, b_start - a_start);
  bool head = false;
  std::size_t o = 0;
  for (int i = 0; i < 3 && o < h.size() && !head; ++i) {
    const std::string_view rest = h.substr(o);
    const auto c = at(h, o);
    if (unicode::char_count(rest) >= 2 && !in(k.common_surnames, c.cp))
      head = words::class_of(rest) != NO_WORD || (unicode::char_count(rest) == 2 && !in(k.surnames, c.cp));
    if (!in(vs.opener_prepositions, c.cp) && !in(vs.opener_adverbs, c.cp)) break;
    o += c.len;
  }
  if (!head) return false;
  for (std::size_t q = b_start + at(text, b_start).len; q < b_end; q += at(text, q).len)
    if (word_past(text, q, b_end)) return false;
  const auto end = name_end(text, b_start);
  return end && *end == b_end && judge(text, b_start, b_end) == Verdict::NoObjection;
}

}  // namespace honorifics
