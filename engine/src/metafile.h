// Windows metafiles (EMF with EMF+ comments, placeable and plain WMF) and PNG previews: the text a
// metafile draws, and new pictures for the previews of rebuilt embedded objects.
//
// Reading: `runs` walks the records and returns the text they draw with its vertical position;
// `lines` joins runs drawn at one position; `text` is the runs' texts. Writing: `placeholder` makes
// a blank picture of the same kind and size (EMF, WMF or PNG); `drawn` makes a new EMF of the same
// frame that shows a table or lines of text. Every integer in a metafile is little-endian.
//
// The input is untrusted: every offset plus length is added in 64 bits before it is compared with a
// record or the data, and no read leaves the bytes given. Nothing here fails: what cannot be read
// gives an empty list or none. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace metafile {

enum class Kind : std::uint8_t { Emf, PlaceableWmf, PlainWmf, Png };

// The picture kind, tested in the order EMF, placeable WMF, plain WMF, PNG; none for anything else
// and for data shorter than 4 bytes.
std::optional<Kind> kind_of(std::string_view bytes);

// True when the ASCII-lower-cased part name ends with ".emf" or ".wmf".
bool is_metafile_name(std::string_view part);

// One piece of drawn text and the vertical reference position it was drawn at, in the record's
// logical units (NO_POSITION for EMF+ driver strings, which carry none).
struct Run {
  std::string text;  // UTF-8
  std::int32_t y = 0;
  bool operator==(const Run&) const = default;
};
inline constexpr std::int32_t NO_POSITION = INT32_MIN;

// What a redrawn preview shows: a grid of cell texts, or lines of text.
struct Table {
  std::vector<std::vector<std::string>> rows;
};
struct Lines {
  std::vector<std::string> lines;
};
using Content = std::variant<Table, Lines>;

// The runs an EMF or WMF draws, in drawing order; empty for any other data.
std::vector<Run> runs(std::string_view bytes);
// Runs at the y of the line built last are appended to it (with one space between, unless either the
// run or the run appended before it is a single character); lines blank after trimming are dropped.
std::vector<std::string> lines(std::string_view bytes);
// The texts of the runs that are not blank after trimming, in order.
std::vector<std::string> text(std::string_view bytes);

// `count` UTF-16LE units at `offset` of `record` as UTF-8 (an unpaired surrogate reads as U+FFFD);
// none when they do not lie within the record.
std::optional<std::string> utf16(std::string_view record, std::uint64_t offset, std::uint64_t count);
// Appends the 8-bit text read as windows-1252, then, when a byte is 0x80 or above, its GBK reading
// too if that decodes cleanly and differs; a byte-order mark decides the decoding of both.
void ansi(std::string_view bytes, std::int32_t y, std::vector<Run>& out);
// Appends the text without its trailing U+0000 characters, unless nothing is left.
void push(std::vector<Run>& out, std::int32_t y, std::string text);

// The estimated advance width of a character in ems (1.0 wide, 0.32 narrow, 0.62 capitals, 0.5).
double advance(char32_t c);
// Whether the character is one of the wide (advance 1.0) characters.
bool is_wide(char32_t c);

// A blank picture of the same kind and size: EMF (228 bytes), WMF (126 bytes, placeable) or PNG
// (greyscale, longer side at most 400 pixels); none for any other data.
std::optional<std::string> placeholder(std::string_view bytes);
// A new EMF of the source EMF's frame showing the content (tables up to 40 x 12 cells, up to 60
// lines); none for a source that is not EMF and for content without a non-blank cell.
std::optional<std::string> drawn(std::string_view bytes, const Content& content);

}  // namespace metafile
