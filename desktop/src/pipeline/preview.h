// Read-only views of a result before anything is written: the document's paragraphs with the
// placeholders the plan would write (`preview`), a Word file cleaned of hidden content for the page's
// layout view (`preview_docx_bytes`), and one page of a loaded PDF drawn with the boxes of chosen
// spans (`preview_pdf_page`).
//
// None of them writes a file or saves the matter: `preview` plans on a state read without the
// matter's lock and drops it, so the placeholders it allocates on the way are forgotten. Byte ranges
// are UTF-8 offsets; spans of a PDF preview count characters. Failures are finished user texts (the
// component's English text, or the message language's for the pipeline's own). Each call runs on the
// caller's thread; the PDF engine serialises its own calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/ner_line.h"
#include "desktop/src/pipeline/plan.h"
#include "engine/src/pdf/pdf.h"
#include "vault/src/vault.h"

namespace pipeline {

// The smallest and largest width a page preview is drawn at, in pixels.
inline constexpr std::size_t PREVIEW_MIN_WIDTH = 64;
inline constexpr std::size_t PREVIEW_MAX_WIDTH = 4096;

// One paragraph that has plan items: as prepared, and with the items applied.
struct PreviewParagraph {
  std::uint64_t para = 0;
  std::string before;
  std::string after;
  bool operator==(const PreviewParagraph&) const = default;
};

struct PlanPreview {
  std::vector<PlanAssignment> assignments;  // as the plan made them
  std::vector<PreviewParagraph> paragraphs;  // ascending paragraph order
  std::uint64_t replaced = 0;                // plan items
  std::uint64_t entities = 0;                // the plan's entity count
};

// Reads the matter (no lock), loads the document with OCR, detects, checks the reviewed fingerprint
// (none given: no check) and plans the selection and merges; the state is dropped afterwards. Fails
// with the vault's text, the loader's text, the stop text, the driver's text, the fingerprint
// mismatch text or the text of `with_items` (render.h).
Result<PlanPreview> preview(const vault::Vault& vault, std::string_view matter_id,
                            const std::filesystem::path& path, std::string_view preset,
                            const std::set<std::uint64_t>& selection, std::span<const UserMerge> merges,
                            NerLine* line, const std::optional<std::string>& fingerprint, pdf::OcrPage* ocr);

// The bytes of a Word file with tracked changes, comments, metadata, custom properties and hidden
// text removed (chart data too unless KEEP_CHART_DATA). Only the extension "docx" (any ASCII case) is
// taken; others fail with the layout-preview text. Fails with the read error's or the cleaner's text.
Result<std::string> preview_docx_bytes(const std::filesystem::path& path);

// A span of a PDF page preview: the caller's identifier and a character range of one paragraph.
struct PreviewSpan {
  std::uint64_t index = 0;  // returned unchanged
  std::uint64_t para = 0;   // a paragraph (block) of the loaded PDF
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;
};

struct PageImage {
  std::string png;                                            // the page as a PNG file
  std::vector<std::pair<std::uint64_t, pdf::PixelRect>> boxes;  // (span index, box), per drawn piece
  std::vector<std::uint64_t> missing;                         // span indices that could not be shown
  std::uint64_t width = 0;                                    // pixels, as rendered
  std::uint64_t height = 0;
};

// Page `page` (from 0) of a loaded PDF, `width` pixels wide (raised to 64, lowered to 4096), with a
// box per piece of every span that can be placed; spans whose paragraph does not exist or whose
// characters cannot be placed are listed in `missing` in input order. Fails with the not-a-PDF text,
// the not-bound text, the page-out-of-range text, the PDF engine's text or the PNG encoder's text.
Result<PageImage> preview_pdf_page(const LoadedDoc& doc, std::size_t page, std::size_t width,
                                   std::span<const PreviewSpan> spans);

}  // namespace pipeline
