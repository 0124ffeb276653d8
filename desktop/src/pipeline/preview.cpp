#include "desktop/src/pipeline/preview.h"

#include <algorithm>
#include <array>
#include <map>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/fingerprint.h"
#include "desktop/src/pipeline/render.h"
#include "desktop/src/progress.h"
#include "engine/src/docx.h"
#include "engine/src/hidden.h"
#include "engine/src/png.h"
#include "engine/src/pdf/blocks.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

constexpr std::array<std::string_view, 4> DOCX_ONLY = {
    "仅 docx 文件有版式预览",
    "Layout preview is available for docx only",
    "La vista previa con formato solo está disponible para docx",
    "L'aperçu mis en page n'est disponible que pour les .docx",
};

constexpr std::array<std::string_view, 4> PDF_ONLY = {
    "版式页面预览只支持 PDF 文件。",
    "Page previews are only available for PDF files.",
    "La vista previa por páginas solo está disponible para archivos PDF.",
    "L'aperçu par page n'est disponible que pour les fichiers PDF.",
};

std::string text_of(const std::array<std::string_view, 4>& table) {
  return std::string(table[messages::lang()]);
}

// The byte offset of character `chars` of `text`; past the last character, the text's length.
std::size_t byte_of_char(std::string_view text, std::uint64_t chars) {
  std::uint64_t n = 0;
  for (const unicode::CharAt c : unicode::chars(text)) {
    if (n == chars) return c.at;
    ++n;
  }
  return text.size();
}

}  // namespace

Result<PlanPreview> preview(const vault::Vault& vault, std::string_view matter_id,
                            const std::filesystem::path& path, std::string_view preset,
                            const std::set<std::uint64_t>& selection, std::span<const UserMerge> merges,
                            NerLine* line, const std::optional<std::string>& fingerprint, pdf::OcrPage* ocr) {
  auto state = vault.load(matter_id);
  if (!state) return std::unexpected(state.error().message());
  auto loaded = load_doc_ocr(path, ocr);
  if (!loaded) return std::unexpected(loaded.error());
  if (auto go = progress::check_cancel(); !go) return std::unexpected(go.error());
  auto detected = detect_doc(*state, loaded->doc, preset, line);
  if (!detected) return std::unexpected(detected.error());
  if (auto checked = check_fingerprint(detected->detections, fingerprint); !checked)
    return std::unexpected(checked.error());
  // The state is a copy read for this call: what the plan allocates in it is never saved.
  const Plan plan = plan_replacements(*state, detected->paragraphs, detected->detections, selection, merges);
  if (auto go = progress::check_cancel(); !go) return std::unexpected(go.error());

  std::map<std::uint64_t, std::vector<const PlanItem*>> by_para;
  for (const PlanItem& item : plan.items) by_para[item.para].push_back(&item);
  PlanPreview out;
  for (const auto& [para, items] : by_para) {
    if (para >= detected->paragraphs.size())
      return std::unexpected(docx::DocxError{docx::DocxError::Kind::BadSpan, {}, false}.message());
    const std::string& text = detected->paragraphs[para];
    auto after = with_items(text, items);
    if (!after) return std::unexpected(after.error());
    out.paragraphs.push_back({para, text, std::move(*after)});
  }
  out.assignments = plan.assignments;
  out.replaced = plan.items.size();
  out.entities = plan.entities;
  return out;
}

Result<std::string> preview_docx_bytes(const std::filesystem::path& path) {
  if (extension_of(path) != "docx") return std::unexpected(text_of(DOCX_ONLY));
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  hidden::StripOptions options = hidden::StripOptions::all();
  options.chart_data = KEEP_CHART_DATA.load() ? 0 : 1;
  auto stripped = hidden::strip(*bytes, options);
  if (!stripped) return std::unexpected(stripped.error().message());
  return std::move(stripped->bytes);
}

Result<PageImage> preview_pdf_page(const LoadedDoc& doc, std::size_t page, std::size_t width,
                                   std::span<const PreviewSpan> spans) {
  const Pdf* pdf = std::get_if<Pdf>(&doc.form);
  if (!pdf) return std::unexpected(text_of(PDF_ONLY));
  const std::optional<pdf::PdfEngine> engine = pdf::PdfEngine::current();
  if (!engine) return std::unexpected(pdf_not_bound());
  const std::size_t pages = pdf->text.pages.size();
  if (page >= pages) return std::unexpected(messages::pdf_preview_page_out_of_range(page + 1, pages));
  width = std::clamp(width, PREVIEW_MIN_WIDTH, PREVIEW_MAX_WIDTH);

  // Every span's pieces, in span order; `first[s]`..`first[s + 1]` are span s's.
  std::vector<bool> shown(spans.size(), true);
  std::vector<pdf::Span> pieces;
  std::vector<std::size_t> first(spans.size() + 1, 0);
  for (std::size_t s = 0; s < spans.size(); ++s) {
    first[s] = pieces.size();
    const PreviewSpan& span = spans[s];
    if (span.para >= pdf->blocks.size()) {
      shown[s] = false;
      continue;
    }
    const pdf::PdfBlock& block = pdf->blocks[span.para];
    const std::size_t start = byte_of_char(block.text, span.char_start);
    const std::size_t end = byte_of_char(block.text, span.char_end);
    std::vector<pdf::Span> mine = start < end ? block.pieces(start, end) : std::vector<pdf::Span>{};
    if (mine.empty()) shown[s] = false;
    pieces.insert(pieces.end(), mine.begin(), mine.end());
  }
  first[spans.size()] = pieces.size();

  auto drawn = engine->preview_page(pdf->bytes, pdf->text, page, width, pieces);
  if (!drawn) return std::unexpected(messages::pdf_error(drawn.error()));
  const std::string_view rgb(reinterpret_cast<const char*>(drawn->rgb.data()), drawn->rgb.size());
  auto png = png::encode_rgb(static_cast<std::uint32_t>(drawn->width), static_cast<std::uint32_t>(drawn->height),
                             rgb);
  if (!png) return std::unexpected(png.error().message);

  PageImage out;
  out.png = std::move(*png);
  out.width = drawn->width;
  out.height = drawn->height;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    for (std::size_t p = first[s]; p < first[s + 1] && shown[s]; ++p)
      if (p >= drawn->boxes.size() || !drawn->boxes[p]) shown[s] = false;
    if (!shown[s]) {
      out.missing.push_back(spans[s].index);
      continue;
    }
    for (std::size_t p = first[s]; p < first[s + 1]; ++p) out.boxes.emplace_back(spans[s].index, *drawn->boxes[p]);
  }
  return out;
}

}  // namespace pipeline
