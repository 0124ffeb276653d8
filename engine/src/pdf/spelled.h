// Values spelled by the glyphs that content streams show, read without laying the text out.
//
// A reader of the page's text layer lists only the text it places: text shown by a tiling pattern's
// cell or a soft mask's group, or under a matrix too large to place, is drawn or kept in the file all
// the same. This module reads the shows the interpreter recorded (`interp::Analysis`) stream by
// stream, in the order they were run, through their fonts, and finds where they spell a value as a
// word (`surface::Haystack`: white space and hyphens between glyphs ignored, as a value shown piece
// by piece is still spelled). It also reads content bytes that cannot be parsed (an unterminated
// string) as codes of the page's fonts.
//
// Positions are per show and per glyph of the analysis. Pure functions; a `Values` is immutable once
// built and may be shared by threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/pdf/pdf.h"
#include "engine/src/surface.h"

namespace pdf::fonts {
struct Font;
}
namespace pdf::interp {
struct Analysis;
}

namespace pdf::spelled {

// The values searched for, prepared once; copies share them.
class Values {
 public:
  Values() = default;
  // Values that are not forbiddable (`surface::forbiddable`) are left out; each text once.
  explicit Values(std::span<const std::string> values);

  bool empty() const { return list_.empty(); }
  const std::vector<std::string>& list() const { return list_; }
  const surface::TermSet& terms() const { return *terms_; }

 private:
  std::vector<std::string> list_;
  std::shared_ptr<const surface::TermSet> terms_;
};

// The characters a code of `font` stands for: what its /ToUnicode gives, else, for a simple font, the
// character its glyph name has in the WinAnsi encoding or a "uniXXXX" name gives, else (no glyph
// names) the code read as windows-1252; none when unknown.
std::optional<std::string> chars_of(const fonts::Font& font, std::uint32_t code);

// A page places nothing this far (in points) or farther from its origin in either direction: a text
// layer lays out no glyph there (the largest page is 14,400 points wide).
constexpr double PLACED_WITHIN = 100'000;

// Per show of `a`, per glyph: whether the glyph is part of a place where the shows of its stream,
// read in the order run, spell one of `values` as a word. Only glyphs that no text layer places count:
// those of a pattern cell or mask group (`TextShow::painted`) and those whose centre lies beyond
// PLACED_WITHIN or nowhere; every other glyph, one whose centre lies in one of `masks`, and those of a
// show without a font read as a break.
std::vector<std::vector<bool>> in_shows(const interp::Analysis& a, const Values& values,
                                        std::span<const Rect> masks = {});

// Whether `bytes` read as codes of one of `fonts`, or byte for byte as windows-1252, spell a value.
bool in_bytes(std::string_view bytes, std::span<const fonts::Font> fonts, const Values& values);

}  // namespace pdf::spelled
