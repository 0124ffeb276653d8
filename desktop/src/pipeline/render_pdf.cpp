#include "desktop/src/pipeline/render.h"

#include <algorithm>
#include <array>

#include "desktop/src/messages.h"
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
                                  std::span<const PlanItem> items, const mark::OutputMarker&, pdf::RedactMode,
                                  pdf::OcrPage*, const RenderTerms& terms) {
  if (!pdf::PdfEngine::current()) return std::unexpected(std::string(PDF_NOT_BOUND[messages::lang()]));
  auto boxes = pdf_redactions(pdf, paragraphs, items, terms);
  if (!boxes) return std::unexpected(boxes.error());
  // The PDF redaction driver is not part of this build yet: refuse rather than write an unredacted copy.
  return std::unexpected(std::string("PDF output is not available in this build"));
}

}  // namespace pipeline
