#include "engine/src/refill.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using refill::Pair;
using refill::Shape;
using refill::Span;

TEST(RefillSpans, LongestPlaceholderWinsInEitherOrder) {
  const std::string_view text = "李某二十一见李某二十";
  const std::vector<Span> want = {{0, 15, "李五"}, {18, 30, "李四"}};
  EXPECT_EQ(refill::refill_spans_pairs(text, {{"李某二十", "李四"}, {"李某二十一", "李五"}}), want);
  EXPECT_EQ(refill::refill_spans_pairs(text, {{"李某二十一", "李五"}, {"李某二十", "李四"}}), want);
}

TEST(RefillSpans, Cases) {
  const struct {
    std::string_view text;
    std::vector<Pair> pairs;
    std::vector<Span> want;
  } cases[] = {
      {"张某甲和张某甲", {{"张某甲", "张三"}}, {{0, 9, "张三"}, {12, 21, "张三"}}},
      {"张某乙", {{"张某甲", "张三"}}, {}},
      {"", {{"张某甲", "张三"}}, {}},
      {"张某甲", {}, {}},
      {"[Person A][Person A]",
       {{"[Person A]", "Ann"}, {"[Person A]", "Anne"}},
       {{0, 10, "Ann"}, {10, 20, "Ann"}}},
      {"xx", {{"", "empty"}, {"x", "X"}}, {{0, 1, "X"}, {1, 2, "X"}}},
      {"\xe5\x9c\x8b\xe5", {{"\xe5", "bad"}, {"國", "国"}}, {{0, 3, "国"}}},  // malformed placeholder ignored
      {"A公司与AB公司，B公司",
       {{"B公司", "b"}, {"A公司", "a"}},
       {{0, 7, "a"}, {21, 28, "b"}}},  // B公司 does not stand inside AB公司
  };
  for (const auto& c : cases) EXPECT_EQ(refill::refill_spans_pairs(c.text, c.pairs), c.want) << c.text;
}

// A known placeholder is taken only where the shape rules take that text as a placeholder: an
// organisation not inside a longer run of ASCII letters or digits, a person, value or address not
// before a digit, nor before a numeral that goes on its number. Foreign firms are written so in Chinese
// (VISA公司), and A公司 is the first organisation of every such matter: the scan put the firm's name into
// VISA公司 and DATA公司.
TEST(RefillSpans, OnlyWhereAPlaceholderStands) {
  const std::vector<Pair> pairs = {{"A公司", "北京星辰科技有限公司"}, {"AB法院", "南湖区人民法院"},
                                   {"B公司", "华东建设有限公司"},     {"张某甲", "张伟"},
                                   {"电话甲", "13800138000"},         {"李某二十", "李四"},
                                   {"[Person A]", "Ann Lee"},         {"2023年7月13日", "2023年7月3日"}};
  const struct {
    std::string_view text;
    std::vector<Span> want;
  } cases[] = {
      {"本案与VISA公司无关；A公司应向张某甲付款。", {{28, 35, "北京星辰科技有限公司"}, {41, 50, "张伟"}}},
      {"DATA公司、1A公司、aA公司、VAB法院", {}},
      {"（A公司）A公司5 A公司",
       {{3, 10, "北京星辰科技有限公司"}, {13, 20, "北京星辰科技有限公司"}, {22, 29, "北京星辰科技有限公司"}}},
      {"XAB公司", {}},  // neither AB公司 nor B公司 stands inside XAB公司
      {"AB法院", {{0, 8, "南湖区人民法院"}}},
      {"电话甲5号，电话甲8", {}},
      // after a stem a numeral starts the next word: 张某甲一审 was restored, and still is
      {"张某甲一审，电话甲十分", {{0, 9, "张伟"}, {18, 27, "13800138000"}}},
      {"电话甲：010，电话甲", {{0, 9, "13800138000"}, {18, 27, "13800138000"}}},
      {"张某甲5与张某甲", {{13, 22, "张伟"}}},
      {"李某二十一", {}},  // another placeholder (李某二十一), not 李某二十 before a numeral
      {"x[Person A]5", {{1, 11, "Ann Lee"}}},
      {"于2023年7月13日5时", {{3, 19, "2023年7月3日"}}},  // no placeholder shape: as ever
  };
  for (const auto& c : cases) EXPECT_EQ(refill::refill_spans_pairs(c.text, pairs), c.want) << c.text;

  // The unread scan agrees with the spans: neither takes VISA公司, DATA公司 or 电话甲5号.
  const auto unread = refill::unread_placeholders("VISA公司、DATA公司、电话甲5号、A公司", {});
  ASSERT_TRUE(unread);
  EXPECT_EQ(*unread, std::vector<std::string>{"A公司"});
  EXPECT_TRUE(refill::stands_as_placeholder("A公司合同", 0, 7));
  EXPECT_FALSE(refill::stands_as_placeholder("VISA公司合同", 3, 10));
  EXPECT_FALSE(refill::stands_as_placeholder("电话甲5", 0, 9));
}

TEST(PlaceholderShapes, Cases) {
  const struct {
    std::string_view text;
    std::vector<Shape> want;
  } cases[] = {
      {"欧阳某乙与某甲签订", {{0, 6, 12}, {12, 15, 21}}},
      {"电话甲5", {}},
      {"金额十二万元", {}},
      {"电话甲，", {{0, 0, 9}}},
      {"[Date of birth B]", {{0, 0, 17}}},
      {"[Person ABCD]", {}},
      {"[Personne AB] ", {{0, 0, 13}}},
      {"ABC公司", {}},
      {"a公司 1公司", {}},
      {"AB法院和C律师事务所", {{0, 0, 8}, {11, 11, 27}}},
      {"地址九十九", {{0, 0, 15}}},
      {"某一百", {}},
      {"张某100", {}},
  };
  for (const auto& c : cases) {
    const auto shapes = refill::placeholder_shapes(c.text);
    ASSERT_TRUE(shapes) << c.text;
    EXPECT_EQ(*shapes, c.want) << c.text;
  }
}

TEST(UnreadPlaceholders, ListsShapesNoPairExplains) {
  const auto unread = [](std::string_view text, const std::vector<Pair>& pairs) {
    auto got = refill::unread_placeholders(text, pairs);
    EXPECT_TRUE(got) << text;
    return got.value_or(std::vector<std::string>{"failed"});
  };
  EXPECT_EQ(unread("张某甲、李某乙、张某甲", {}), (std::vector<std::string>{"张某甲", "李某乙"}));
  EXPECT_EQ(unread("王某甲", {{"某甲", "张三"}}), std::vector<std::string>{});
  EXPECT_EQ(unread("张某甲见[Person C]", {{"张某甲", "张三"}}), std::vector<std::string>{"[Person C]"});
  EXPECT_EQ(unread("李某二十一", {{"李某二十", "李四"}}), std::vector<std::string>{"李某二十一"});
}

// A bracketed placeholder an edit altered is found with the placeholder it stands for, and is no
// longer listed as one the matter never gave out; a label of no placeholder of the pairs still is.
TEST(AlteredPlaceholders, Cases) {
  const std::vector<Pair> pairs = {{"[Person A]", "Ann Lee"}, {"[Person AB]", "Bo Wu"}, {"张某甲", "张三"}};
  const refill::Finder finder(pairs);
  const struct {
    std::string_view text;
    std::vector<refill::Altered> altered;
    std::vector<std::string> unread;
  } cases[] = {
      {"[Person A] met [Person AB].", {}, {}},
      {"to [person a].", {{3, 13, "[Person A]"}}, {}},
      {"to [PERSON A].", {{3, 13, "[Person A]"}}, {}},
      {"to ［Person A］.", {{3, 17, "[Person A]"}}, {}},
      {"to 【Person A】.", {{3, 17, "[Person A]"}}, {}},
      {"to [ Person A].", {{3, 14, "[Person A]"}}, {}},
      {"to [Person A ].", {{3, 14, "[Person A]"}}, {}},
      {"to [Person  A].", {{3, 14, "[Person A]"}}, {}},
      {"[person ab] [Person A]", {{0, 11, "[Person AB]"}}, {}},
      {"【 Person\u00a0AB\u3000】", {{0, 20, "[Person AB]"}}, {}},
      // full-width letters: listed as the matter's own altered, not as another matter's
      {"to [Ｐｅｒｓｏｎ A].", {{3, 25, "[Person A]"}}, {}},
      {"to ［ｐｅｒｓｏｎ　Ａ］.", {{3, 33, "[Person A]"}}, {}},
      {"[ＰＥＲＳＯＮ ＡＢ]", {{0, 27, "[Person AB]"}}, {}},
      // another matter's placeholder, in any spelling, is unread and not altered
      {"[PERSON C] [Person C]", {}, {"[PERSON C]", "[Person C]"}},
      {"[Person] [] [Person A", {}, {}},
  };
  for (const auto& c : cases) {
    auto altered = finder.altered(c.text);
    ASSERT_TRUE(altered) << c.text;
    EXPECT_EQ(*altered, c.altered) << c.text;
    auto unread = refill::unread_placeholders(c.text, pairs);
    ASSERT_TRUE(unread) << c.text;
    EXPECT_EQ(*unread, c.unread) << c.text;
  }
}

TEST(Refill, MaskStyleIsNotReversible) {
  const auto mask = refill::check_reversible(mapping::PlaceholderStyle::Mask);
  ASSERT_FALSE(mask);
  EXPECT_EQ(refill::message(mask.error()), "this matter's placeholder style is not reversible (mask style)");
  EXPECT_TRUE(refill::check_reversible(mapping::PlaceholderStyle::LabelFr));
}

TEST(Refill, ShapePatternText) {
  EXPECT_EQ(refill::shape_pattern_source(),
            "(?P<sur>欧阳|司马|上官|诸葛|慕容|司徒|夏侯|皇甫|尉迟|长孙|宇文|轩辕|\\p{Han})?(?P<person>某(?:["
            "甲乙丙丁戊己庚辛"
            "壬癸]|十[一二三四五六七八九]|[二三四五六七八九]十[一二三四五六七八九]?))|(?:统一编号|管制编号|"
            "许可证号|信用代码|出生"
            "日期|网络地址|证件号|车架号|设备号|医疗号|电话|账号|案号|电邮|网址|密钥|金额|比率|邮编|病情|"
            "编号|地址)(?:[甲乙丙丁戊"
            "己庚辛壬癸]|十[一二三四五六七八九]|[二三四五六七八九]十[一二三四五六七八九]?)|(?P<run>[A-Za-z0-"
            "9]+)(?:律师事务所|会"
            "计师事务所|检察院|法院|银行|公司)|\\[\\p{L}[\\p{L}. ]{0,22} [A-Z]{1,3}\\]");
}

// Redacting with an allocator and refilling with its pairs gives the text back, in every style that
// can be read back, for every placeholder the allocator gave out.
TEST(Refill, RoundTripThroughTheAllocator) {
  const std::vector<std::pair<alias::EntityClass, std::string>> entities = {
      {alias::EntityClass::person(), "欧阳娜娜"},        {alias::EntityClass::person(), "李四"},
      {alias::EntityClass::person(), "John Smith"},      {alias::EntityClass::org(), "华东建设有限公司"},
      {alias::EntityClass::org(), "南湖区人民法院"},     {alias::EntityClass::value("PHONE"), "13800138000"},
      {alias::EntityClass::value("FAX"), "010-1234567"}, {alias::EntityClass::addr(), "北京市海淀区"},
  };
  for (const mapping::PlaceholderStyle style :
       {mapping::PlaceholderStyle::Judgment, mapping::PlaceholderStyle::Label,
        mapping::PlaceholderStyle::LabelEs, mapping::PlaceholderStyle::LabelFr}) {
    mapping::MappingAllocator allocator(style);
    ASSERT_TRUE(allocator.follow_documents());
    std::string original;
    std::string redacted;
    for (const auto& [cls, surface] : entities) {
      original += surface + "，";
      redacted += allocator.assign_in(style, cls, surface, surface) + "，";
    }
    const std::vector<Pair> refill_pairs = allocator.refill_pairs();
    std::string restored;
    std::size_t at = 0;
    for (const auto& span : refill::refill_spans_pairs(redacted, refill_pairs)) {
      restored += redacted.substr(at, span.start - at) + span.original;
      at = span.end;
    }
    restored += redacted.substr(at);
    EXPECT_EQ(restored, original) << style.code_name();
    const auto unread = refill::unread_placeholders(redacted, refill_pairs);
    ASSERT_TRUE(unread);
    EXPECT_TRUE(unread->empty()) << style.code_name();
  }
}

}  // namespace
