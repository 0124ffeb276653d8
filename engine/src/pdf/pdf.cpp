#include "engine/src/pdf/pdf.h"

#include <filesystem>
#include <utility>

namespace pdf {

std::string_view mode_name(RedactMode mode) { return mode == RedactMode::Auto ? "Auto" : "RasterOnly"; }

Refusal Refusal::preview_page_out_of_range(std::size_t page, std::size_t page_count) {
  Refusal r;
  r.kind = Kind::PreviewPageOutOfRange;
  r.page = page;
  r.page_count = page_count;
  return r;
}

Refusal Refusal::page_out_of_range(std::size_t page, std::size_t page_count) {
  Refusal r = preview_page_out_of_range(page, page_count);
  r.kind = Kind::PageOutOfRange;
  return r;
}

Refusal Refusal::no_position() { return Refusal{}; }

Refusal Refusal::no_pixels(std::size_t page) {
  Refusal r;
  r.kind = Kind::NoPixels;
  r.page = page;
  return r;
}

Refusal Refusal::still_readable(std::size_t page, bool scan, bool long_piece, bool common_word,
                                bool in_image) {
  Refusal r;
  r.kind = Kind::StillReadable;
  r.page = page;
  r.scan = scan;
  r.long_piece = long_piece;
  r.common_word = common_word;
  r.in_image = in_image;
  return r;
}

Refusal Refusal::position_unknown(std::size_t page) {
  Refusal r;
  r.kind = Kind::PositionUnknown;
  r.page = page;
  return r;
}

std::string_view kind_name(Refusal::Kind kind) {
  switch (kind) {
    case Refusal::Kind::PreviewPageOutOfRange:
      return "PreviewPageOutOfRange";
    case Refusal::Kind::PageOutOfRange:
      return "PageOutOfRange";
    case Refusal::Kind::NoPosition:
      return "NoPosition";
    case Refusal::Kind::NoPixels:
      return "NoPixels";
    case Refusal::Kind::StillReadable:
      return "StillReadable";
    case Refusal::Kind::PositionUnknown:
      return "PositionUnknown";
  }
  return "NoPosition";
}

PdfError PdfError::unavailable(std::string detail) {
  PdfError e;
  e.kind = Kind::Unavailable;
  e.detail = std::move(detail);
  return e;
}

PdfError PdfError::bound_elsewhere(std::string bound, std::string requested) {
  PdfError e;
  e.kind = Kind::BoundElsewhere;
  e.bound = std::move(bound);
  e.requested = std::move(requested);
  return e;
}

PdfError PdfError::processing(std::string detail) {
  PdfError e;
  e.detail = std::move(detail);
  return e;
}

PdfError PdfError::ocr(std::string message, std::size_t page, bool after_painting) {
  PdfError e;
  e.kind = Kind::Ocr;
  e.detail = std::move(message);
  e.page = page;
  e.after_painting = after_painting;
  return e;
}

PdfError PdfError::refused(Refusal refusal) {
  PdfError e;
  e.kind = Kind::Refused;
  e.refusal = refusal;
  return e;
}

PdfError PdfError::stopped() {
  PdfError e;
  e.kind = Kind::Stopped;
  return e;
}

std::string_view kind_name(PdfError::Kind kind) {
  switch (kind) {
    case PdfError::Kind::Unavailable:
      return "Unavailable";
    case PdfError::Kind::BoundElsewhere:
      return "BoundElsewhere";
    case PdfError::Kind::Processing:
      return "Processing";
    case PdfError::Kind::Ocr:
      return "Ocr";
    case PdfError::Kind::Refused:
      return "Refused";
    case PdfError::Kind::Stopped:
      return "Stopped";
  }
  return "Processing";
}

PagesDone::PagesDone(std::size_t total, Progress progress)
    : progress_(std::move(progress)), done_(total, false) {}

void PagesDone::page(std::size_t i) {
  if (i >= done_.size() || done_[i]) return;
  done_[i] = true;
  ++count_;
  if (progress_) progress_(count_, done_.size());
}

void PagesDone::all() {
  const std::size_t total = done_.size();
  if (total == 0) {
    count_ = 0;
    return;
  }
  done_.assign(total, true);
  if (count_ < total) {
    count_ = total;
    if (progress_) progress_(total, total);
  }
}

std::string resolve_library_path(std::string_view path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) return (p / "libpdfium.so").string();
  return std::string(path);
}

}  // namespace pdf
