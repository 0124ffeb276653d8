#include "engine/src/tsv.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> entries(std::string_view text) {
  std::vector<std::string> out;
  tsv::Lines lines(text);
  std::string_view line;
  while (lines.next(line)) out.emplace_back(line);
  return out;
}

TEST(Lines, SkipsCommentsAndEmptyLinesAndDropsCarriageReturns) {
  using V = std::vector<std::string>;
  const struct {
    std::string_view text;
    V want;
  } cases[] = {
      {"# header\na\tb\n\nc\r\n#x\n", V{"a\tb", "c"}},
      {"last", V{"last"}},
      {"a\r", V{"a\r"}},  // no newline after the CR
      {"\r\n \n", V{" "}},
      {"", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(entries(c.text), c.want) << c.text;
}

TEST(SplitTab, AtTheFirstTabOnly) {
  const tsv::Split two = tsv::split_tab("a\tb\tc");
  EXPECT_EQ(two.head, "a");
  EXPECT_EQ(two.rest, "b\tc");
  const tsv::Split none = tsv::split_tab("abc");
  EXPECT_EQ(none.head, "abc");
  EXPECT_FALSE(none.rest);
  EXPECT_EQ(tsv::split_tab("\t").rest, "");
}

}  // namespace
