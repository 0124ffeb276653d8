// Placeholder text drawn into the boxes painted over removed values.
//
// A placeholder is written with one of two fonts for the whole text: Helvetica in WinAnsiEncoding
// (no embedding) when every character has a WinAnsiEncoding code and a Helvetica width, otherwise
// the embedded CJK font (pdf/cjk_font.h), whose codes are UTF-16 units. The text is fitted into its
// box, centred, and clipped to it. Vector pages, raster pages placed in an edited document and the
// all-raster writer draw placeholders through the same functions, so they look the same.
//
// Texts are UTF-8 (a malformed byte reads as U+FFFD, which only the CJK font has). Geometry is in the
// coordinate system current where the operators are placed. Widths are in ems. Pure; thread-safe.
#pragma once

#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

// The Helvetica form of a text: one WinAnsiEncoding byte per character and the width in ems (the
// Helvetica widths over 1000, summed in text order in single precision).
struct LatinText {
  std::string codes;
  float width = 0;
};

// The Latin form of `text`, or nothing when the text needs the CJK font. The empty text has the
// empty form.
std::optional<LatinText> latin_placeholder(std::string_view text);

// Appends `v` in fixed notation with two decimals, as the float's exact value rounds ("72.00"),
// independent of the locale.
void append_fixed2(std::string& out, float v);

// Resource names of the two fonts on the page, without the "/" ("QrvnH" and "QrvnF" on edited pages).
struct PlaceholderFonts {
  std::string_view latin;
  std::string_view cjk;
};

// The content-stream operators that draw `text` fitted into the box (x0, y0)-(x1, y1): size 0.8 × the
// box height, shrunk to the box width when wider but never below 3, centred and never left of or
// below the box, clipped to the box, black. One line ending in a line feed; empty for the empty text.
std::string placeholder_text_ops(std::string_view text, const PlaceholderFonts& fonts, float x0, float y0,
                                 float x1, float y1);

struct FontsUsed {
  bool latin = false;  // some non-empty text has a Latin form
  bool cjk = false;    // some non-empty text has none
  bool operator==(const FontsUsed&) const = default;
};

// Which fonts the non-empty texts of a sequence need; a text decides wholly for one font.
template <std::ranges::input_range R>
FontsUsed fonts_used(const R& texts) {
  FontsUsed used;
  for (const auto& t : texts) {
    const std::string_view s(t);
    if (s.empty()) continue;
    (latin_placeholder(s) ? used.latin : used.cjk) = true;
  }
  return used;
}

// Appends the characters of `text`, in order, when it is non-empty and has no Latin form.
void append_cjk_chars(std::string_view text, std::vector<char32_t>& out);

// The characters, in order, of every non-empty text without a Latin form (all its characters, ASCII
// included). Callers gather them into an ordered set for `cjk_font::embed`.
template <std::ranges::input_range R>
std::vector<char32_t> cjk_chars(const R& texts) {
  std::vector<char32_t> out;
  for (const auto& t : texts) append_cjk_chars(std::string_view(t), out);
  return out;
}

}  // namespace pdf
