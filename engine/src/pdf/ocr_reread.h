// The OCR re-read of image pages after redaction: what a page image still shows of a removed value,
// and the paint boxes added for another round.
//
// `PdfEngine::ocr_reread` (declared in pdf.h) renders pages of a redacted output, reads them through
// an `OcrPage` and reports each page on which a forbidden value (or a long piece of one), or more of
// a kept text than its placeholder shows, can still be read. Labels drawn into the page are removed
// from what OCR reads first, so a placeholder never counts. Boxes are in PDF points of the original
// page, y growing upwards; page indices are 0-based. The functions here are pure.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "engine/src/pdf/pdf.h"

namespace pdf {

// One page on which the re-read could still read something.
struct StillRead {
  std::vector<Rect> boxes;  // one per OCR line involved, in ascending line order
  Refusal refusal;          // `StillReadable`: what to refuse with when the page may not be painted again
  std::size_t page = 0;
  bool operator==(const StillRead&) const = default;
};

// Per page, the paint boxes the re-read added, kept across the rounds of one run.
using PaintMap = std::map<std::size_t, std::vector<PdfRedaction>>;

// The most paint rounds one run may add; findings after them are refused.
inline constexpr unsigned MAX_PAINT_ROUNDS = 2;

// Adds one image box per box of each finding to `paint` and counts a round in `rounds`; returns the
// pages painted, in the order of the findings. Fails with the first finding's refusal when `rounds`
// already reached MAX_PAINT_ROUNDS or a finding has no box (then nothing changes). `findings` must
// not be empty.
Result<std::vector<std::size_t>> paint_reread(std::vector<StillRead> findings, PaintMap& paint,
                                              unsigned& rounds);

// (page, number of boxes) for every page of `paint` with at least one box, ascending by page.
std::vector<std::pair<std::size_t, std::size_t>> painted_counts(const PaintMap& paint);

}  // namespace pdf
