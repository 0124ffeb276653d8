#include "desktop/src/pipeline/render.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "desktop/src/messages.h"
#include "desktop/src/progress.h"
#include "engine/src/pdf/redact.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

constexpr std::array<std::string_view, 4> PDF_NOT_BOUND = {
    "PDF 运行库未绑定",
    "The PDF runtime library is not bound",
    "La biblioteca de PDF no está cargada",
    "La bibliothèque PDF n'est pas chargée",
};

// A line runs at a slant when its first and last characters are apart both across and down the page
// by more than this share of their distance (about 3 degrees off either axis).
constexpr float SLANT = 0.05f;
// A slanted character's box reaches this share of the way to the nearest centre of its neighbours.
constexpr float SLANT_REACH = 0.4f;

float centre_x(const pdf::Rect& r) { return (r.x0 + r.x1) / 2; }
float centre_y(const pdf::Rect& r) { return (r.y0 + r.y1) / 2; }

// Whether the characters of `line` run neither across nor down the page.
bool slanted(const pdf::PdfLine& line) {
  const pdf::PdfChar* first = nullptr;
  const pdf::PdfChar* last = nullptr;
  for (const pdf::PdfChar& c : line.chars) {
    if (!c.rect.has_area()) continue;
    if (!first) first = &c;
    last = &c;
  }
  if (first == last) return false;
  const float dx = std::abs(centre_x(last->rect) - centre_x(first->rect));
  const float dy = std::abs(centre_y(last->rect) - centre_y(first->rect));
  const float len = std::hypot(dx, dy);
  return dx > SLANT * len && dy > SLANT * len;
}

// The boxes of the characters of a slanted line inside [start, end): a square around each one's centre
// that stops short of its neighbours' centres, so that no box takes in a character it does not hold
// (the box of a whole slanted value would take in the lines around it).
std::vector<std::pair<pdf::Rect, pdf::Rect>> slanted_boxes(const pdf::PdfLine& line, std::size_t start,
                                                           std::size_t end) {
  std::vector<std::size_t> solid;
  for (std::size_t i = 0; i < line.chars.size(); ++i) {
    if (line.chars[i].rect.has_area()) solid.push_back(i);
  }
  std::vector<std::pair<pdf::Rect, pdf::Rect>> out;
  for (std::size_t k = 0; k < solid.size(); ++k) {
    const pdf::PdfChar& c = line.chars[solid[k]];
    if (c.start >= end || c.end <= start) continue;
    const float x = centre_x(c.rect), y = centre_y(c.rect);
    float near = std::min(c.rect.x1 - c.rect.x0, c.rect.y1 - c.rect.y0);
    for (const std::size_t n : {k - 1, k + 1}) {
      if (n >= solid.size()) continue;  // k - 1 wraps around below 0
      const pdf::Rect& r = line.chars[solid[n]].rect;
      const float d = std::hypot(centre_x(r) - x, centre_y(r) - y);
      if (d > 0) near = std::min(near, d);
    }
    const float half = SLANT_REACH * near;
    out.push_back({{x - half, y - half, x + half, y + half}, c.rect});
  }
  return out;
}

// The text of `range` in `text`, or "" when the range does not fall on its characters.
std::string_view under(std::string_view text, const ByteRange& range) {
  if (range.start > range.end || range.end > text.size() || !unicode::is_char_boundary(text, range.start) ||
      !unicode::is_char_boundary(text, range.end)) {
    return {};
  }
  return text.substr(range.start, range.end - range.start);
}

}  // namespace

std::string pdf_not_bound() { return std::string(PDF_NOT_BOUND[messages::lang()]); }

Result<std::vector<pdf::PdfRedaction>> pdf_redactions(const Pdf& pdf, std::span<const std::string> paragraphs,
                                                      std::span<const PlanItem> items,
                                                      const RenderTerms& terms) {
  std::vector<pdf::PdfRedaction> boxes;
  for (const PlanItem& item : items) {
    const auto not_locatable = [&] {
      return std::unexpected(messages::pdf_span_not_locatable(item.para + 1));
    };
    if (item.para >= pdf.blocks.size()) return not_locatable();
    const auto pieces = pdf.blocks[item.para].pieces(item.range.start, item.range.end);
    if (pieces.empty()) return not_locatable();
    const std::string_view span =
        item.para < paragraphs.size() ? under(paragraphs[item.para], item.range) : std::string_view();
    const bool listed = std::any_of(terms.terms.begin(), terms.terms.end(),
                                    [&](const rescan::Value& v) { return v.text == span; });
    const std::string original = listed ? std::string(span) : std::string();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const pdf::Span& piece = pieces[i];
      if (piece.line >= pdf.text.lines.size()) return not_locatable();
      const pdf::PdfLine& line = pdf.text.lines[piece.line];
      // (box, cover): one for the piece, or one a character on a slanted line.
      std::vector<std::pair<pdf::Rect, pdf::Rect>> rects;
      if (!line.ocr && slanted(line)) {
        rects = slanted_boxes(line, piece.start, piece.end);
      } else {
        pdf::Rect rect;
        for (const pdf::PdfChar& c : line.chars) {
          if (c.start < piece.end && c.end > piece.start) rect = pdf::unite(rect, c.rect);
        }
        if (rect.has_area()) rects.push_back({rect, {}});
      }
      if (rects.empty()) return not_locatable();
      for (std::size_t r = 0; r < rects.size(); ++r) {
        pdf::PdfRedaction box;
        box.placeholder = i == 0 && r == 0 ? item.text : std::string();
        box.original = original;
        if (item.piece) box.kept = std::string(under(line.text, {piece.start, piece.end}));
        box.page = line.page;
        box.rect = rects[r].first;
        box.cover = rects[r].second;
        // Outlined text is taken out of the vector content; what OCR read elsewhere is painted.
        box.image = line.ocr && !line.outline;
        box.outline = line.outline;
        boxes.push_back(std::move(box));
      }
    }
  }
  return boxes;
}

Result<RenderedOutput> render_pdf(const Pdf& pdf, std::span<const std::string> paragraphs,
                                  std::span<const PlanItem> items, const mark::OutputMarker& marker,
                                  pdf::RedactMode mode, pdf::OcrPage* ocr, const RenderTerms& terms) {
  const auto engine = pdf::PdfEngine::current();
  if (!engine) return std::unexpected(std::string(PDF_NOT_BOUND[messages::lang()]));
  auto boxes = pdf_redactions(pdf, paragraphs, items, terms);
  if (!boxes) return std::unexpected(boxes.error());
  return render_pdf_boxes(pdf, *boxes, marker, mode, ocr, terms);
}

Result<RenderedOutput> render_pdf_boxes(const Pdf& pdf, std::span<const pdf::PdfRedaction> boxes,
                                        const mark::OutputMarker& marker, pdf::RedactMode mode,
                                        pdf::OcrPage* ocr, const RenderTerms& terms) {
  const auto engine = pdf::PdfEngine::current();
  if (!engine) return std::unexpected(std::string(PDF_NOT_BOUND[messages::lang()]));
  pdf::RedactOptions options;
  options.words = terms.name_terms;
  options.kept_places = terms.kept_values;
  for (const rescan::Value& v : terms.terms) options.reread_values.push_back(v.text);
  options.reread_values.insert(options.reread_values.end(), terms.must_redact.begin(),
                               terms.must_redact.end());
  options.raster_dpi = 150.0f;
  options.ocr_dpi = 150.0f;
  options.mode = mode;
  const auto markers = marker.properties();
  auto output =
      engine->redact_reporting(pdf.bytes, boxes, options, markers, ocr,
                               [](std::size_t done, std::size_t total) { progress::pages(done, total); });
  if (!output) return std::unexpected(messages::pdf_error(output.error()));

  report::PdfPagesSummary summary;
  summary.vector_pages = output->vector_pages();
  summary.raster_pages = output->raster_pages();
  for (std::size_t page = 0; page < output->pages.size(); ++page) {
    const auto& fallback = output->pages[page].fallback;
    if (!fallback) continue;
    summary.fallbacks.push_back(
        {page + 1, std::string(fallback->code()), fallback->label_for(marker.placeholder_style)});
  }
  for (std::size_t page : pdf.text.ocr_pages) summary.ocr_pages.push_back(page + 1);
  for (const auto& [page, lines] : output->painted) summary.image_lines.push_back({page + 1, lines});

  // Read back for the placeholders' places: the text alone.
  pdf::ExtractOptions text_only;
  text_only.risks = false;
  text_only.windows = output->windows;  // read by the verification of these bytes
  auto back = engine->extract_reporting(
      std::span(reinterpret_cast<const std::uint8_t*>(output->bytes.data()), output->bytes.size()), nullptr,
      text_only, nullptr);
  if (!back) return std::unexpected(messages::pdf_error(back.error()));
  RenderedOutput out;
  for (const pdf::PdfBlock& block : pdf::blocks::blocks(*back)) {
    out.paragraphs.push_back(block.text);
    std::vector<ByteRange> ranges;
    for (const auto& [start, end] : block.drawn_in(back->lines, output->placed))
      ranges.push_back({start, end});
    out.placeholders.push_back(std::move(ranges));
  }
  out.pdf_pages = std::move(summary);
  out.bytes = std::move(output->bytes);
  return out;
}

}  // namespace pipeline
