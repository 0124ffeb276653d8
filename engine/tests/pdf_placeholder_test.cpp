#include "engine/src/pdf/placeholder.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/pdf/afm.h"
#include "engine/src/pdf/cjk_font.h"

namespace {

using pdf::latin_placeholder;
using pdf::placeholder_text_ops;

const pdf::PlaceholderFonts FONTS{"QrvnH", "QrvnF"};

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (const unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

// The Helvetica width of a text of WinAnsi glyph names, in ems, summed in order in single precision.
float helvetica(const std::vector<const char*>& glyphs) {
  float sum = 0;
  for (const char* g : glyphs) sum += float(pdf::afm::core_font("Helvetica")->widths.at(g)) / 1000.0f;
  return sum;
}

TEST(LatinPlaceholder, WinAnsiTextsOnly) {
  const struct {
    const char* text;
    const char* codes;  // nullptr: needs the CJK font
  } cases[] = {
      {"ORG-1", "4F52472D31"}, {"", ""},           {"é", "E9"},       {"€ 5", "802035"},
      {"“x”", "937894"},       {"\xC2\xA0", "A0"},  // no-break space
      {"中", nullptr},         {"A中", nullptr},   {"a\tb", nullptr}, {"\x7F", nullptr},
      {"\xC2\x80", nullptr},                       // U+0080 itself
      {"Ā", nullptr},          {"\xFF", nullptr},  // malformed UTF-8 reads as U+FFFD
  };
  for (const auto& c : cases) {
    const auto got = latin_placeholder(c.text);
    if (c.codes == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(hex(got->codes), c.codes) << c.text;
    }
  }
  EXPECT_EQ(latin_placeholder("ORG-1")->width, helvetica({"O", "R", "G", "hyphen", "one"}));
  EXPECT_EQ(latin_placeholder("")->width, 0.0f);
}

TEST(PlaceholderTextOps, FitsTheTextInItsBox) {
  const float org1 = helvetica({"O", "R", "G", "hyphen", "one"});
  char want_x[32];
  std::snprintf(want_x, sizeof want_x, "%.2f", double(10 + (200 - org1 * 8.0f) * 0.5f));
  const struct {
    const char* name;
    std::string text;
    float x0, y0, x1, y1;
    std::string want;
  } cases[] = {
      {"short label in a box of height 10", "ORG-1", 10, 20, 210, 30,
       "q 10.00 20.00 200.00 10.00 re W n 0 g BT /QrvnH 8.00 Tf 1 0 0 1 " + std::string(want_x) +
           " 22.20 Tm <4F52472D31> Tj ET Q\n"},
      {"CJK text at 0.8 h, centred", "中", 0, 0, 100, 20,
       "q 0.00 0.00 100.00 20.00 re W n 0 g BT /QrvnF 16.00 Tf 1 0 0 1 42.00 4.40 Tm <4E2D> Tj ET Q\n"},
      {"a character above U+FFFF counts 2 ems", "\xF0\x9F\x98\x80", 0, 0, 100, 20,
       "q 0.00 0.00 100.00 20.00 re W n 0 g BT /QrvnF 16.00 Tf 1 0 0 1 34.00 4.40 Tm <D83DDE00> Tj ET Q\n"},
      {"a tiny box keeps size 3 and starts at x0", "中中中中", 5, 5, 6, 6,
       "q 5.00 5.00 1.00 1.00 re W n 0 g BT /QrvnF 3.00 Tf 1 0 0 1 5.00 5.45 Tm <4E2D4E2D4E2D4E2D> Tj ET "
       "Q\n"},
      {"the empty text draws nothing", "", 0, 0, 100, 20, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(placeholder_text_ops(c.text, FONTS, c.x0, c.y0, c.x1, c.y1), c.want) << c.name;
}

TEST(PlaceholderTextOps, ShrinksALongLabelToTheBoxWidth) {
  const std::string label = "ORGANISATION-12345";
  const float width = latin_placeholder(label)->width;
  const float w = 40;
  const std::string ops = placeholder_text_ops(label, FONTS, 100, 0, 100 + w, 30);
  char size[32];
  std::snprintf(size, sizeof size, "%.2f", double(w / width));
  EXPECT_NE(ops.find("/QrvnH " + std::string(size) + " Tf 1 0 0 1 100.00 "), std::string::npos) << ops;
  EXPECT_GT(w / width, 3.0f);
}

TEST(PlaceholderTextOps, MixedTextUsesTheCjkFontThroughout) {
  float width = 0;
  for (const char32_t c : {U'A', U'中', U'\t'}) width += pdf::cjk_font::advance(c) / 1000.0f;
  char x[32];
  std::snprintf(x, sizeof x, "%.2f", double((1000 - width * 8.0f) * 0.5f));
  EXPECT_EQ(placeholder_text_ops("A中\t", FONTS, 0, 0, 1000, 10),
            "q 0.00 0.00 1000.00 10.00 re W n 0 g BT /QrvnF 8.00 Tf 1 0 0 1 " + std::string(x) +
                " 2.20 Tm <00414E2D0009> Tj ET Q\n");
}

TEST(FontsUsed, DecidesPerText) {
  const struct {
    std::vector<std::string> texts;
    pdf::FontsUsed want;
  } cases[] = {
      {{"", "abc", "中"}, {true, true}}, {{"", ""}, {false, false}}, {{}, {false, false}},
      {{"ORG-1", "é"}, {true, false}},   {{"A中"}, {false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::fonts_used(c.texts), c.want) << c.texts.size();
}

TEST(CjkChars, AllCharactersOfTextsWithoutALatinForm) {
  const std::vector<std::string> texts = {"ORG-1", "", "A中", "\xF0\x9F\x98\x80!", "é"};
  EXPECT_EQ(pdf::cjk_chars(texts), (std::vector<char32_t>{U'A', U'中', 0x1F600, U'!'}));
  const std::vector<std::string_view> views = {"x", "y"};
  EXPECT_TRUE(pdf::cjk_chars(views).empty());
}

}  // namespace
