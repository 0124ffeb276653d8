#include "engine/src/surface.h"

#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(IsLatin, EveryLetterLatinAndAtLeastOne) {
  const struct {
    std::string_view text;
    bool latin;
  } cases[] = {
      {"Łódź", true}, {"O'Neil-Smith 3", true}, {"Nguyễn", true},  {"ab1", true}, {"123", false},
      {"", false},    {"Zürich東", false},      {"Ελλάδα", false}, {"×÷", false},
  };
  for (const auto& c : cases) EXPECT_EQ(surface::is_latin(c.text), c.latin) << c.text;
}

TEST(IsShortWord, LatinWithFewerThanFourAlphanumerics) {
  const struct {
    std::string_view text;
    bool short_word;
  } cases[] = {
      {"ab1", true},  {"Łó", true},    {"a b c", true},    {"abcd", false},
      {"123", false}, {"ab東", false}, {"a-b-c-d", false},
  };
  for (const auto& c : cases) EXPECT_EQ(surface::is_short_word(c.text), c.short_word) << c.text;
}

TEST(IsLatinLetter, RangesLeaveOutTimesAndDivide) {
  for (const char32_t ch : std::u32string_view(U"aZÀÿŁſɏḀỿ")) EXPECT_TRUE(surface::is_latin_letter(ch));
  for (const char32_t ch : std::u32string_view(U"×÷ΩЖ中1 ")) EXPECT_FALSE(surface::is_latin_letter(ch));
}

}  // namespace
