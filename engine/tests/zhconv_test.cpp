#include "engine/src/zhconv.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/src/unicode.h"

namespace {

// The byte offsets at which characters start.
std::vector<std::size_t> boundaries(std::string_view s) {
  std::vector<std::size_t> at;
  for (const auto c : unicode::chars(s)) at.push_back(c.at);
  return at;
}

TEST(T2sNormalize, ConvertsKeepingEveryOffset) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"國會", "国会"},
      {"薴", "苧"},  // converted once, not chained
      {"苧", "苎"},
      {"台灣與臺灣", "台湾与台湾"},
      {"著", "著"},                // no row: stays
      {"国會說A證", "国会说A证"},  // simplified, traditional and Latin mixed
      {"𠁞x", "𠀾x"},              // four bytes to four bytes
      {"國\xff會", "国\xff会"},    // a malformed byte is kept as it is
      {"\xe5\x9c", "\xe5\x9c"},    // the first two bytes of 國
  };
  for (const auto& c : cases) {
    const zhconv::Simplified out = zhconv::t2s_normalize(c.in);
    EXPECT_EQ(out.view(), c.want) << c.in;
    EXPECT_EQ(out.view().size(), c.in.size()) << c.in;
    EXPECT_EQ(boundaries(out.view()), boundaries(c.in)) << c.in;
  }
  const zhconv::Simplified out = zhconv::t2s_normalize("國會");
  EXPECT_EQ(out.view().substr(3, 3), "会");
}

TEST(T2sNormalize, ReturnsTheCallersTextWhenNothingChanges) {
  for (const std::string_view in : {std::string_view(), std::string_view("Acme Sp. z o.o."),
                                    std::string_view("被告迄未清偿"), std::string_view("台著")}) {
    const zhconv::Simplified out = zhconv::t2s_normalize(in);
    EXPECT_TRUE(out.borrowed()) << in;
    EXPECT_EQ(out.view().data(), in.data()) << in;
  }
  EXPECT_FALSE(zhconv::t2s_normalize("國").borrowed());
}

TEST(BuildT2sTable, KeepsEqualLengthPairsOfTheFirstTwoFields) {
  const zhconv::Table t = zhconv::build_table(
      "# header\n"
      "甲\t乙\n"
      "國\tx\n"            // three bytes to one: dropped
      "AB\tCD\textra\r\n"  // first characters only
      "\t乙\n"             // empty key
      "丙\t\n"             // empty value
      "丁\n"               // no value
      "戊\t己\n"
      "戊\t庚");  // a later row replaces
  EXPECT_EQ(t, (zhconv::Table{{U'甲', U'乙'}, {U'A', U'C'}, {U'戊', U'庚'}}));
}

TEST(BuildT2sTable, EmbeddedTableIsWhole) {
  const zhconv::Table& t = zhconv::table();
  EXPECT_EQ(t.size(), 3281u);
  for (const auto& [from, to] : t) {
    EXPECT_NE(from, to);
    EXPECT_GE(from, zhconv::TABLE_KEYS_FROM);  // texts below it skip the table
    EXPECT_EQ(unicode::utf8_len(from), unicode::utf8_len(to));
  }
}

}  // namespace
