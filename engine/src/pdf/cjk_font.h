// The CJK TrueType face compiled into the program, its glyph subsets, and their embedding as
// composite PDF fonts.
//
// Text that no standard PDF font can show (placeholders with Chinese, Japanese or Korean characters,
// the text of all-raster pages, the report PDF) is written through a subset of one constant face:
// face 0 of WenQuanYi Micro Hei, extracted from its collection at build time. `face` parses it once
// per process; every table, glyph and metric is then read in place from the constant bytes.
//
// The embedded font is a Type0 font with Encoding Identity-H over a CIDFontType2 descendant: a
// character is shown as one 2-byte big-endian code equal to its code point, so the CID of a character
// is its code point; the CIDToGIDMap maps each CID to the subset's glyph and the ToUnicode map maps it
// back. Characters above U+FFFF cannot be shown through it and are left out.
//
// Font-unit values are big-endian in the font; a value read from outside its table or outside the
// data reads as 0, so a damaged glyph or table yields a shorter or empty result, never an error.
// Widths and metrics handed to PDF are in thousandths of an em.
//
// Thread safety: the process-wide face is built once behind a once-only initialiser and is immutable
// afterwards; every other function keeps its state local and may run on several threads at once.
// A `Face` borrows its bytes, which must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/error.h"

class QPDF;
class QPDFObjGen;

namespace pdf::cjk_font {

// The name after the subset tag in /BaseFont and /FontName.
inline constexpr std::string_view FACE_NAME = "WenQuanYiMicroHei";

// A parsed TrueType face (glyf outlines, version 0x00010000).
class Face {
 public:
  struct Range {
    std::uint32_t offset = 0, length = 0;  // within `data`
  };

  // Reads the table directory, the header values and the Unicode character maps. Fails (code
  // Invalid) with exactly one of: "not a TrueType font", "truncated table directory", "table {tag} out
  // of range", "no {tag} table", "empty face", "no Unicode cmap".
  static error::Result<Face> parse(std::string_view data);

  // The glyph of a character; 0 (.notdef) when the face has none.
  std::uint16_t gid(char32_t c) const;
  // The glyph's bytes in glyf; empty for an empty or unreadable glyph.
  std::string_view glyph(std::uint16_t id) const;
  // The bytes of a table ("head", "cvt "), empty when the face has none.
  std::string_view table(std::string_view tag) const;
  // The advance width of a glyph in font units, as stored in hmtx (the last long metric for glyphs
  // beyond the long metrics; 0 outside the table).
  std::uint16_t advance_units(std::uint16_t id) const;

  std::string_view data;                  // the whole font file
  std::map<std::uint32_t, Range> tables;  // tag as a big-endian number → place; a later entry wins
  std::uint16_t units_per_em = 0;         // head bytes 18-19
  std::uint16_t num_glyphs = 0;           // maxp bytes 4-5
  std::uint16_t num_h_metrics = 0;        // hhea bytes 34-35
  bool long_loca = false;                 // head indexToLocFormat is 1
  std::optional<std::uint32_t> cmap12;    // offset in `data` of the first usable format-12 subtable
  std::optional<std::uint32_t> cmap4;     // offset in `data` of the first usable format-4 subtable
};

// The process-wide face of the constant font, parsed on first use. The constant font always parses.
const Face& face();

// Byte positions, inside `glyph`, of the 16-bit glyph ids of a composite glyph's components; empty
// for a simple or empty glyph.
std::vector<std::size_t> component_slots(std::string_view glyph);

struct Subset {
  std::string font;                                // a self-contained TrueType file
  std::map<std::uint16_t, std::uint16_t> new_ids;  // every code of the input → its glyph in `font`
};

// A TrueType file holding glyph 0, the glyphs of `glyphs` (code → glyph id of `face`) and every
// component they use, renumbered in ascending old id, with long loca offsets, one full metric per
// glyph, a format-4 cmap of the mapped codes (none for 8,189 codes or more), cvt/fpgm/prep, OS/2 and
// name as the face has them, and post as version 3.0. Cannot fail.
Subset subset(const Face& face, const std::map<std::uint16_t, std::uint16_t>& glyphs);
// The same over the process-wide face.
Subset subset(const std::map<std::uint16_t, std::uint16_t>& glyphs);

// A run of /W entries: consecutive codes from `first` whose widths differ from 1000.
struct WidthRun {
  std::uint16_t first = 0;
  std::vector<std::uint16_t> widths;
  bool operator==(const WidthRun&) const = default;
};

// One embedded subset; a value built once per output document.
struct Embedded {
  std::string name;                    // six-letter tag + "+" + FACE_NAME
  std::vector<WidthRun> widths;        // /W entries
  std::string font_file;               // the TrueType subset, deflated
  std::string to_unicode;              // the ToUnicode CMap text, deflated
  std::string cid_to_gid;              // the CIDToGIDMap (131,072 bytes before compression), deflated
  std::array<std::int64_t, 4> bbox{};  // xMin yMin xMax yMax of the face
  std::int64_t ascent = 0, descent = 0, cap_height = 0;
  std::size_t length1 = 0;  // length of the TrueType subset before compression

  // The six object bodies for a writer that frames objects itself, in the order of `numbers`: Type0
  // font, CIDFontType2 font, FontDescriptor, FontFile2, ToUnicode, CIDToGIDMap. Body i is to be written
  // as object numbers[i], generation 0; the bodies refer to one another by these numbers. Each ends
  // with a line feed.
  std::array<std::string, 6> objects(const std::array<std::uint32_t, 6>& numbers) const;

  // Adds the six objects to `doc` at its next object numbers (FontFile2, ToUnicode, CIDToGIDMap,
  // FontDescriptor, CIDFontType2, Type0), the three streams marked so the writer keeps their
  // compressed bytes as they are; returns the Type0 font's id. qpdf errors are caught and become an
  // error (code Internal). The document must not be shared with another thread meanwhile.
  error::Result<QPDFObjGen> add_to(QPDF& doc) const;
};

// Embeds the distinct characters at or below U+FFFF of `chars` (order and repeats do not matter;
// characters without a glyph are drawn with glyph 0 and still listed in ToUnicode).
Embedded embed(std::span<const char32_t> chars);
Embedded embed(const std::set<char32_t>& chars);
// The same over another face (tests and tools).
Embedded embed(const Face& face, std::span<const char32_t> chars);

// A character's advance width in thousandths of an em, a whole number: that of glyph 0 for a
// character above U+FFFF or without a glyph.
float advance(char32_t c);

// A zlib stream (level 6) of `bytes`, built in memory through a 32 KiB buffer. Cannot fail.
std::string deflate(std::string_view bytes);

}  // namespace pdf::cjk_font
