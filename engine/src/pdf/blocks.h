// Paragraph-like blocks of extracted PDF lines, for detection, with the way back from block text to
// line ranges (for redaction boxes) and from drawn boxes to block text.
//
// Lines join a block when they lie on the same page, are read the same way (OCR or not), are of
// similar height, overlap horizontally and follow at about the page's usual line spacing. A word split
// by a hyphen at a line end is joined again, and the white space a text layer puts between two CJK
// characters ("张 伟 明") is left out of the block text, each line then giving one part per run between
// such gaps; two lines joined between CJK characters get no space either. A value that a narrow column
// cuts with no hyphen (an e-mail address, a run of letters and digits) joins with no space either, and so
// does the short tail of a value that a layout breaking anywhere moved to the next line (a line filled to
// its block's right edge, the next starting at its left edge with the rest of an unfinished telephone
// number, IBAN or e-mail address). Offsets are UTF-8 byte offsets: into the block text, or into the
// text of the line a part names. Everything here is pure.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/pdf/pdf.h"

namespace pdf {

// One line's contribution to a block (a line split at dropped CJK gaps contributes several, in order).
// Invariant: the block text from `at` for (end − start) bytes
// equals the line text from `start` to `end`.
struct BlockPart {
  std::size_t line = 0;   // index into `PdfText::lines`
  std::size_t start = 0;  // the part's range of the trimmed line text ...
  std::size_t end = 0;    // ... less a hyphen removed at the end
  std::size_t at = 0;     // where the part begins in the block text
  std::size_t cut = 0;    // bytes of hyphen removed from the part's end when the next line joined
};

struct PdfBlock {
  std::string text;
  std::vector<BlockPart> parts;  // in the order the lines were added
  std::size_t page = 0;          // all its lines are on this page
  bool ocr = false;              // all its lines share this flag

  // The line ranges under the block-text range [start, end), one per overlapping line (the parts of
  // one line merged over the gaps between them), in part order; a removed hyphen is covered when the
  // range goes on past its part.
  std::vector<Span> pieces(std::size_t start, std::size_t end) const;
  // The block-text ranges of the characters whose centres lie inside placed boxes on the block's
  // page, for each box whose placeholder (white space ignored) contains what it covers.
  std::vector<std::pair<std::size_t, std::size_t>> drawn_in(std::span<const PdfLine> lines,
                                                            std::span<const Placed> placed) const;
};

namespace blocks {

// The blocks of an extraction, in line order.
std::vector<PdfBlock> blocks(const PdfText& text);

// The union of the boxes of the line's characters that have area; nothing when none has.
std::optional<Rect> line_box(const PdfLine& line);

// Per page (at least `page_count`, more when lines name later pages), the most frequent spacing in
// points between consecutive lines of similar height one below the other; nothing without samples.
std::vector<std::optional<float>> usual_spacing(std::span<const PdfLine> lines,
                                                std::span<const std::optional<Rect>> boxes,
                                                std::size_t page_count);

struct Hyphen {
  std::size_t len = 0;  // UTF-8 bytes of the hyphen
  bool soft = false;    // U+00AD, U+0002 or U+FFFE
  bool operator==(const Hyphen&) const = default;
};

// The hyphen ending `text` after a letter or digit, if any.
std::optional<Hyphen> line_end_hyphen(std::string_view text);

}  // namespace blocks
}  // namespace pdf
