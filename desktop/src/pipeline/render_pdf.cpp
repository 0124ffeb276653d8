#include "desktop/src/pipeline/render.h"

#include <algorithm>
#include <array>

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

pdf::Rect united(const pdf::Rect& a, const pdf::Rect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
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
      std::optional<pdf::Rect> rect;
      for (const pdf::PdfChar& c : line.chars) {
        if (c.start >= piece.end || c.end <= piece.start || !c.rect.has_area()) continue;
        rect = rect ? united(*rect, c.rect) : c.rect;
      }
      if (!rect) return not_locatable();
      pdf::PdfRedaction box;
      box.placeholder = i == 0 ? item.text : std::string();
      box.original = original;
      if (item.piece) box.kept = std::string(under(line.text, {piece.start, piece.end}));
      box.page = line.page;
      box.rect = *rect;
      box.image = line.ocr;
      boxes.push_back(std::move(box));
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
      engine->redact_reporting(pdf.bytes, *boxes, options, markers, ocr,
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

  const std::vector<std::uint8_t> written(output->bytes.begin(), output->bytes.end());
  auto back = engine->extract(written);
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
