#include "engine/src/regex.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Regex, WalksNonOverlappingMatchesWithGroups) {
  auto re = regex::Regex::compile(R"((?P<n>\d+)(x)?)");
  ASSERT_TRUE(re.has_value());
  auto all = re->find_all("a12x 3 ٤٥");  // Arabic-Indic digits are \d under UCP
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].start(), 1u);
  EXPECT_EQ((*all)[0].end(), 4u);
  EXPECT_TRUE((*all)[0].group(2).has_value());
  EXPECT_FALSE((*all)[1].group(2).has_value());
  EXPECT_EQ((*all)[2].start(), 7u);
  EXPECT_EQ(re->group_number("n"), 1u);
  EXPECT_EQ(re->group_number("none"), std::nullopt);
}

TEST(Regex, EmptyMatchesStepOneCharacter) {
  auto re = regex::Regex::compile("x*");
  ASSERT_TRUE(re.has_value());
  auto all = re->find_all("中x");
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);  // before 中, "x", at the end
  EXPECT_EQ((*all)[1].start(), 3u);
}

TEST(Regex, BudgetHitIsAnErrorNotNoMatch) {
  auto re = regex::Regex::compile("(a+)+$");
  ASSERT_TRUE(re.has_value());
  const std::string text = std::string(64, 'a') + "b";
  auto m = re->find(text);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().code, error::ErrorCode::Limit);
}

TEST(Regex, BadPatternAndBadTextAreErrors) {
  auto re = regex::Regex::compile("a(");
  ASSERT_FALSE(re.has_value());
  EXPECT_EQ(re.error().code, error::ErrorCode::Invalid);
  auto ok = regex::Regex::compile("a");
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->find("a\xc3").has_value());
}

}  // namespace
