// The result of PDF redaction (`PdfEngine::redact_reporting`, declared in pdf.h): the redacted bytes,
// how each page was written, the boxes the OCR re-read painted and the placeholders drawn.
//
// Units as in pdf.h: boxes in PDF points with y growing upwards; page indices 0-based.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/pdf/pdf.h"
#include "engine/src/pdf/vector.h"

namespace pdf {

// How one output page was written: its content edited (Vector), or as an image for a reason.
struct PageMode {
  std::optional<vector::Fallback> fallback;  // set exactly for a raster page

  static PageMode vector_page() { return {}; }
  static PageMode raster(vector::Fallback why) { return {std::move(why)}; }
  bool is_raster() const { return fallback.has_value(); }
};

struct RedactOutput {
  std::string bytes;            // the redacted PDF
  std::vector<PageMode> pages;  // one per page, in page order
  // (page, boxes the OCR re-read painted on it), ascending by page, only pages with at least one.
  std::vector<std::pair<std::size_t, std::size_t>> painted;
  std::vector<Placed> placed;  // every box whose placeholder was drawn, ascending by page
  std::size_t assemblies = 0;  // rounds of vector assembly run; 0 when every page was written as an image
  // The windows (`page_window::Windows`) of `bytes` that verification read, for a later reading of
  // them (`ExtractOptions::windows`); null when it read none.
  std::shared_ptr<const page_window::Windows> windows;

  std::size_t raster_pages() const;
  std::size_t vector_pages() const;
};

// The drawn placeholders as (page, box, text): pages ascending, each page's list in order.
std::vector<Placed> placed(const DrawnMap& drawn);

}  // namespace pdf
