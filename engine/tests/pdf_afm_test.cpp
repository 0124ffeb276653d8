#include "engine/src/pdf/afm.h"

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using pdf::afm::core_font;
using pdf::afm::encoding;

std::size_t glyphs(const pdf::afm::Encoding& e) {
  std::size_t n = 0;
  for (const auto& g : e) n += g.has_value();
  return n;
}

TEST(PdfAfm, HoldsTheFourteenFontsWithTheirGlyphCounts) {
  const struct {
    const char* font;
    int ascent, descent;
    std::size_t glyphs;
  } cases[] = {
      {"Courier", 629, -157, 229},
      {"Courier-Bold", 626, -142, 229},
      {"Courier-BoldOblique", 626, -142, 229},
      {"Courier-Oblique", 629, -157, 229},
      {"Helvetica", 718, -207, 229},
      {"Helvetica-Bold", 718, -207, 229},
      {"Helvetica-BoldOblique", 718, -207, 229},
      {"Helvetica-Oblique", 718, -207, 229},
      {"Symbol", 0, 0, 190},
      {"Times-Bold", 676, -205, 229},
      {"Times-BoldItalic", 699, -205, 229},
      {"Times-Italic", 683, -205, 229},
      {"Times-Roman", 683, -217, 229},
      {"ZapfDingbats", 0, 0, 202},
  };
  EXPECT_EQ(pdf::afm::tables().fonts.size(), 14u);
  for (const auto& c : cases) {
    const pdf::afm::CoreFont* f = core_font(c.font);
    ASSERT_NE(f, nullptr) << c.font;
    EXPECT_EQ(f->name, c.font);
    EXPECT_EQ(f->ascent, c.ascent) << c.font;
    EXPECT_EQ(f->descent, c.descent) << c.font;
    EXPECT_EQ(f->widths.size(), c.glyphs) << c.font;
  }
  EXPECT_EQ(core_font("helvetica"), nullptr);
  EXPECT_EQ(core_font("Times"), nullptr);
}

TEST(PdfAfm, HoldsTheSevenEncodings) {
  const struct {
    const char* name;
    std::size_t glyphs;
  } cases[] = {{"StandardEncoding", 149},    {"WinAnsiEncoding", 224},   {"MacRomanEncoding", 208},
               {"PDFDocEncoding", 229},      {"MacExpertEncoding", 165}, {"SymbolEncoding", 189},
               {"ZapfDingbatsEncoding", 202}};
  for (const auto& c : cases) {
    const pdf::afm::Encoding* e = encoding(c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(glyphs(*e), c.glyphs) << c.name;
  }
  const pdf::afm::Encoding& win = *encoding("WinAnsiEncoding");
  EXPECT_EQ(win[128], "Euro");
  EXPECT_EQ(win[127], "bullet");
  EXPECT_EQ(win[32], "space");
  EXPECT_EQ(win[160], "space");
  EXPECT_EQ(win[173], "hyphen");
  for (int c : {129, 141, 143, 144, 157}) EXPECT_EQ(win[c], "bullet") << c;
  for (int c = 0; c < 32; ++c) EXPECT_FALSE(win[c]) << c;
  EXPECT_EQ((*encoding("ZapfDingbatsEncoding"))[32], "space");
  EXPECT_EQ((*encoding("ZapfDingbatsEncoding"))[33], "a1");
  EXPECT_EQ(encoding("winansiencoding"), nullptr);
}

TEST(PdfAfm, LatinFontsCoverEveryGlyphTheirEncodingsReach) {
  // The Latin fonts keep exactly the glyphs the four Latin encodings reach: a missing one would
  // measure as the width of "space".
  std::set<std::string_view> reached;
  for (const char* e : {"StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding", "PDFDocEncoding"}) {
    for (const auto& g : *encoding(e)) {
      if (g) reached.insert(*g);
    }
  }
  EXPECT_EQ(reached.size(), 229u);
  for (const char* f : {"Courier", "Helvetica-Bold", "Times-Italic"}) {
    for (std::string_view g : reached) EXPECT_TRUE(core_font(f)->widths.contains(g)) << f << " " << g;
  }
}

TEST(PdfAfm, KnowsTheWidthsOfSpace) {
  const struct {
    const char* font;
    int width;
  } cases[] = {{"Helvetica", 278}, {"Times-Roman", 250}, {"Courier", 600}, {"ZapfDingbats", 278}};
  for (const auto& c : cases) EXPECT_EQ(core_font(c.font)->widths.at("space"), c.width) << c.font;
  EXPECT_EQ(core_font("Helvetica")->widths.at("A"), 667);
  EXPECT_EQ(core_font("Helvetica-Bold")->widths.at("Euro"), 556);
}

TEST(PdfAfm, EncodesCharactersInWinAnsi) {
  const struct {
    char32_t c;
    std::optional<std::uint8_t> want;
  } cases[] = {{U'A', 0x41},          {U' ', 0x20},          {U'~', 0x7E},           {0x7F, std::nullopt},
               {U'\t', std::nullopt}, {0xA0, 0xA0},          {U'ÿ', 0xFF},           {U'€', 0x80},
               {0x201A, 0x82},        {0x0178, 0x9F},        {0x017E, 0x9E},         {0x81, std::nullopt},
               {0x9D, std::nullopt},  {U'中', std::nullopt}, {0x1F600, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(pdf::afm::win_ansi_code(c.c), c.want) << static_cast<std::uint32_t>(c.c);
  // Every code the table gives back names a WinAnsiEncoding glyph.
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (auto code = pdf::afm::win_ansi_code(c)) {
      EXPECT_TRUE((*encoding("WinAnsiEncoding"))[*code]) << static_cast<std::uint32_t>(c);
    }
  }
}

TEST(PdfAfm, MapsDocumentFontNamesToStandardNames) {
  const struct {
    const char* name;
    const char* want;  // null: none
  } cases[] = {
      {"Arial,Bold", "Helvetica-Bold"},
      {"ArialMT", "Helvetica"},
      {"Arial-BoldItalicMT", "Helvetica-BoldOblique"},
      {"TimesNewRomanPS-BoldMT", "Times-Bold"},
      {"Times New Roman Italic", "Times-Italic"},
      {"CourierNewPSMT", "Courier"},
      {"Helvetica Neue", "Helvetica"},
      {"helveticabold", "Helvetica-Bold"},
      {"Times", "Times-Roman"},
      {"Courier_Heavy", "Courier-Bold"},
      {"HELVETICA\u00A0OBLIQUE", "Helvetica-Oblique"},
      {"SymbolMT", "Symbol"},
      {"Zapf-Dingbats", "ZapfDingbats"},
      {"Dingbats", "ZapfDingbats"},
      {"Helvetica-Light", nullptr},
      {"HelveticaLight", nullptr},
      {"Arial Narrow", nullptr},
      {"Arial Black", nullptr},
      {"Times-Condensed", nullptr},
      {"Symbol,Bold", nullptr},
      {"Verdana", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = pdf::afm::standard_name(c.name);
    if (c.want) {
      EXPECT_EQ(got, c.want) << c.name;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.name;
    }
  }
}

TEST(PdfAfm, ParsesTheTableFormat) {
  const std::string text =
      "# comment\r\n"
      "orphan 5\n"
      "font F +10 x\r\n"
      "a 100\n"
      "b 70000\n"
      "a 200\n"
      "encoding E\n"
      "65 A\n"
      "256 X\n"
      "z B\n"
      "65 C\n";
  const pdf::afm::Tables t = pdf::afm::parse(text);
  ASSERT_EQ(t.fonts.size(), 1u);
  const pdf::afm::CoreFont& f = t.fonts.at("F");
  EXPECT_EQ(f.ascent, 10);
  EXPECT_EQ(f.descent, 0);
  EXPECT_EQ(f.widths.size(), 1u);
  EXPECT_EQ(f.widths.at("a"), 200);
  const pdf::afm::Encoding& e = t.encodings.at("E");
  EXPECT_EQ(e[65], "C");
  EXPECT_EQ(std::count_if(e.begin(), e.end(), [](const auto& g) { return g.has_value(); }), 1);
}

TEST(PdfAfm, ConcurrentFirstLookupsShareOneTable) {
  std::vector<const pdf::afm::CoreFont*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = core_font("Courier"); });
  for (auto& t : threads) t.join();
  for (const auto* f : seen) EXPECT_EQ(f, seen[0]);
}

}  // namespace
