#include "engine/src/inflections.h"

#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(WordChar, LettersAndDigitsOutsideTheCjkBlocks) {
  // ł ß é Ж, digits: ASCII, Arabic-Indic, full-width excluded, ½ (No), Ⅻ (Nl)
  for (const char32_t ch : std::u32string_view(U"aZłßéЖ09٣½Ⅻ"))
    EXPECT_TRUE(inflections::word_char(ch)) << static_cast<std::uint32_t>(ch);
  // Chinese, extension A and B, compatibility, Japanese kana, Korean, full-width forms
  for (const char32_t ch : std::u32string_view(U"中㐀𠀀豈アあ한ㄱＡ０-_ .'’"))
    EXPECT_FALSE(inflections::word_char(ch)) << static_cast<std::uint32_t>(ch);
}

}  // namespace
