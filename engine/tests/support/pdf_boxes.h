// Test-only: where a text stands on a page, read back through PDFium. Callers hold pdf::GUARD.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/src/pdf/pdfium.h"
#include "engine/src/unicode.h"

namespace pdf_boxes {

// For every occurrence of `needle` in the text of page `page`, in order, the union of the loose boxes
// of its visible characters.
inline std::vector<pdf::Rect> boxes_of(std::span<const std::uint8_t> bytes, std::size_t page,
                                       const std::string& needle) {
  std::vector<pdf::Rect> out;
  auto doc = pdf::pdfium::Document::load(bytes);
  if (!doc || needle.empty()) return out;
  auto p = pdf::pdfium::Page::load(*doc, page);
  if (!p) return out;
  auto text = pdf::pdfium::TextPage::load(*p);
  if (!text) return out;
  std::string all;
  std::vector<std::pair<std::size_t, pdf::Rect>> chars;  // byte start, box
  const int n = pdf::pdfium::api().FPDFText_CountChars(text->get());
  for (int i = 0; i < n; ++i) {
    const pdf::TextChar c = pdf::text_char(*text, i, n);
    chars.emplace_back(all.size(), c.box);
    unicode::append_utf8(all, c.cp);
  }
  for (std::size_t at = all.find(needle); at != std::string::npos;
       at = all.find(needle, at + needle.size())) {
    std::optional<pdf::Rect> box;
    for (const auto& [start, b] : chars) {
      if (start < at || start >= at + needle.size() || !b.has_area()) continue;
      box = box ? pdf::Rect{std::min(box->x0, b.x0), std::min(box->y0, b.y0), std::max(box->x1, b.x1),
                            std::max(box->y1, b.y1)}
                : b;
    }
    if (box) out.push_back(*box);
  }
  return out;
}

// The box of the first occurrence of `needle` on page `page`; nothing when the text is not there.
inline std::optional<pdf::Rect> box_of(std::span<const std::uint8_t> bytes, std::size_t page,
                                       const std::string& needle) {
  const auto all = boxes_of(bytes, page, needle);
  if (all.empty()) return std::nullopt;
  return all.front();
}

}  // namespace pdf_boxes
