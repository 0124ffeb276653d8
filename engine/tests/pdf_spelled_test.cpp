#include "engine/src/pdf/spelled.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/pdf/fonts.h"
#include "engine/src/pdf/interp.h"

namespace {

using pdf::fonts::Font;
using pdf::interp::Analysis;
using pdf::interp::StreamKey;
using pdf::interp::TextShow;

const pdf::spelled::Values VALUES(std::vector<std::string>{"Alice Smith", "Bo"});

// A simple font without glyph names or /ToUnicode: its codes read as windows-1252.
std::shared_ptr<const Font> bytes_font() { return std::make_shared<const Font>(); }

// One show of `text`, one glyph a byte, centred from (x, y) one point apart.
TextShow show(const std::string& text, double x, double y, StreamKey stream = StreamKey::page(),
              bool painted = false) {
  TextShow s;
  s.font = bytes_font();
  s.stream = stream;
  s.painted = painted;
  for (std::size_t i = 0; i < text.size(); ++i) {
    pdf::interp::Glyph g;
    g.offset = i;
    g.len = 1;
    g.code = static_cast<unsigned char>(text[i]);
    g.centre = {static_cast<float>(x + static_cast<double>(i)), static_cast<float>(y)};
    s.glyphs.push_back(g);
  }
  return s;
}

// The glyphs found, one digit a glyph, shows apart by a space.
std::string found(const Analysis& a, std::span<const pdf::Rect> masks = {}) {
  std::string out;
  for (const std::vector<bool>& glyphs : pdf::spelled::in_shows(a, VALUES, masks)) {
    if (!out.empty()) out += ' ';
    for (const bool g : glyphs) out += g ? '1' : '0';
  }
  return out;
}

constexpr double FAR = 1e12;

// Only glyphs no text layer places count, read stream by stream in the order shown, white space
// between pieces ignored, as words.
TEST(PdfSpelled, FindsValuesOnlyWhereNoTextLayerPlacesThem) {
  const StreamKey form = StreamKey::of_form({7, 0});
  struct Case {
    const char* name;
    std::vector<TextShow> shows;
    std::string want;
  };
  const Case cases[] = {
      {"far away, in pieces",
       {show("Ali", FAR, 0), show("ce Sm", FAR, 0), show("ith", FAR, 0)},
       "111 11111 111"},
      {"placed on the page", {show("Alice Smith", 20, 700)}, "00000000000"},
      {"a pattern cell's, placed", {show("Alice Smith", 20, 700, form, true)}, "11111111111"},
      {"partly placed", {show("Alice ", FAR, 0), show("Smith", 20, 700)}, "000000 00000"},
      {"inside a longer word", {show("Alice Smithfield", FAR, 0)}, "0000000000000000"},
      {"a short value as a word only", {show("Bo Bob", FAR, 0)}, "110000"},
      {"split over two streams", {show("Alice", FAR, 0), show("Smith", FAR, 0, form)}, "00000 00000"},
  };
  for (const Case& c : cases) {
    Analysis a;
    a.shows = c.shows;
    EXPECT_EQ(found(a), c.want) << c.name;
  }
  Analysis masked;
  masked.shows = {show("Alice Smith", FAR, 0)};
  const pdf::Rect mask{1e12f, -1, 1e12f + 1e6f, 1};
  EXPECT_EQ(found(masked, std::span(&mask, 1)), "00000000000");
}

TEST(PdfSpelled, ReadsCodesThroughTheFont) {
  Font unicode;
  unicode.unicode = std::make_shared<const pdf::fonts::ToUnicode>(
      pdf::fonts::ToUnicode::parse("1 beginbfchar <41> <0141> endbfchar"));
  Font named;
  named.glyph_names = std::vector<std::optional<std::string>>(256);
  (*named.glyph_names)[1] = "Scaron";
  (*named.glyph_names)[2] = "uni0142";
  (*named.glyph_names)[3] = "g17";
  Font composite;
  composite.kind = pdf::fonts::FontKind::Composite;
  struct Case {
    const char* name;
    const Font& font;
    std::uint32_t code;
    std::optional<std::string> want;
  };
  const Font plain;
  const Case cases[] = {
      {"/ToUnicode first", unicode, 0x41, "Ł"},
      {"WinAnsi glyph name", named, 1, "Š"},
      {"uni name", named, 2, "ł"},
      {"unknown name", named, 3, std::nullopt},
      {"no names: windows-1252", plain, 0x8A, "Š"},
      {"composite without /ToUnicode", composite, 0x41, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf::spelled::chars_of(c.font, c.code), c.want) << c.name;
  // Bytes that cannot be parsed are read through the fonts, or byte for byte.
  EXPECT_TRUE(pdf::spelled::in_bytes("BT /F1 12 Tf (Alice Smith Tj ET", {}, VALUES));
  EXPECT_FALSE(pdf::spelled::in_bytes("BT /F1 12 Tf (Alice Smithfield Tj ET", {}, VALUES));
  const std::vector<Font> fonts = {named};
  EXPECT_TRUE(
      pdf::spelled::in_bytes("(\x01\x02)", fonts, pdf::spelled::Values(std::vector<std::string>{"Šł"})));
}

}  // namespace
