// Rendering a planned document in memory, by its own format: Office packages through the package
// writer (previews, external links, the output marker, a re-scan of the package outside its text),
// plain text here (written back in its own encoding and line breaks), e-mail through the message
// writer (recursively over its loaded attachments, then read back), PDF through the PDF engine.
//
// Nothing is written to disk and no vault state is touched: the caller decides from the result
// whether the copy may be written. Plan items are byte ranges of the input paragraphs; the Office and
// e-mail writers take character offsets (`to_replacement`). Runs on the caller's thread; reads the
// message language for its own texts.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/plan.h"
#include "engine/src/docx.h"
#include "engine/src/mark.h"
#include "engine/src/package.h"
#include "engine/src/pdf/pdf.h"
#include "engine/src/replacement.h"
#include "engine/src/report.h"
#include "engine/src/rescan.h"

namespace pipeline {

// The value lists processing prepares for rendering.
struct RenderTerms {
  std::vector<std::string> name_terms;                              // redacted values that are names
  std::vector<std::string> kept_values;                             // kept values (kept_places)
  std::vector<rescan::Value> terms;                                 // every redacted value with its label
  std::vector<std::pair<std::string, std::string>> replaced_pairs;  // (original, placeholder)
  std::vector<std::string> must_redact;  // the matter's must-redact terms the user did not keep here
  // The matter's must-redact names in all their writings, searched outside the paragraphs (headers,
  // attributes, parts no paragraph reads); null for none. Built once for the output.
  std::shared_ptr<const rescan::ListedNames> listed_names;
};

// A rendered Office package handed back by its re-scan, with the scan's hits or failure.
struct ScannedPackage {
  std::string bytes;
  docx::Result<std::vector<rescan::LeakHit>> leaks;
};

struct RenderedOutput {
  std::string bytes;                                 // the redacted file
  std::vector<std::string> paragraphs;               // read back from the bytes
  std::vector<std::vector<ByteRange>> placeholders;  // per paragraph, where placeholders stand
  std::vector<rescan::LeakHit> leaks;                // package re-scan hits, attachments included
  std::optional<report::PdfPagesSummary> pdf_pages;  // only when the document itself is a PDF
  std::vector<docx::PreviewSwap> preview_swaps;      // part names qualified for attachments
  // Parts of Office packages written under new names (their names held a value), in the order they
  // apply (`package::renamed_key`); keys qualified for attachments.
  std::vector<package::Renamed> renamed;
  // Only from render_output_last of an Office package: the package re-scan still running, which
  // holds `bytes` (empty meanwhile) until settle_leaks.
  std::future<ScannedPackage> scanning;
};

// Waits for the re-scan that `out.scanning` holds, if any: puts its bytes back into `out.bytes` and
// adds its hits to `out.leaks`, or fails with the re-scan's text.
Result<void> settle_leaks(RenderedOutput& out);

// The writers' replacement of an item: its text and paragraph, start and end counted in characters of
// the paragraph. An item past the paragraphs gives the empty span 0..0, which every writer refuses.
docx::Replacement to_replacement(const PlanItem& item, std::span<const std::string> paragraphs);

// `text` with the items of one paragraph applied, highest start first (equal starts keep their
// order). Fails with "replacement span invalid or overlapping" when an item lies off the text or its
// character boundaries, or reaches into an item applied after it: never a garbled text.
Result<std::string> with_items(std::string_view text, std::span<const PlanItem* const> items);

// The text of a PDF step when no PDF engine is bound, in the message language.
std::string pdf_not_bound();

// The redacted copy of `doc`. `paragraphs` are the document's paragraph texts (doc_paragraphs) and
// `items` the plan made from them. A file name inside an Office package that holds a redacted value
// is written with the value's placeholder (`RenderedOutput::renamed`). Fails with a writer's own text
// (package apply, link rewrite, marker, renaming, reopen, re-scan, message writer), the reload's text,
// "replacement span invalid or overlapping" for plain-text items that overlap, the PDF texts in the
// message language, or the refusal of an attachment kept for lying deeper than the policy reads that
// holds a value (`eml_attachment_too_deep_holds`, naming its place). When this thread's task is
// cancelled it fails with the stop text (between paragraphs, parts or attachments).
Result<RenderedOutput> render_output(const LoadedDoc& doc, std::span<const std::string> paragraphs,
                                     std::span<const PlanItem> items, const mark::OutputMarker& marker,
                                     pdf::RedactMode mode, pdf::OcrPage* ocr, const RenderTerms& terms);

// As `render_output`, for a caller that reads nothing more of `doc` than its paragraph count: a
// PDF's text layer and blocks are let go once its boxes are placed, before the output is assembled,
// checked and read back. An Office package's re-scan is left running on a thread of its own (or run
// here when none can be had): the caller must call settle_leaks before it reads `bytes` or `leaks`.
Result<RenderedOutput> render_output_last(LoadedDoc& doc, std::span<const std::string> paragraphs,
                                          std::span<const PlanItem> items, const mark::OutputMarker& marker,
                                          pdf::RedactMode mode, pdf::OcrPage* ocr, const RenderTerms& terms);

// The boxes to paint for the items of a PDF: per item, one box per line piece its range covers, the
// union of the piece's characters that have an area; the item's text on the first box only; the
// original value when the covered text is one of `terms`; the piece's own text for a broken name.
// An item whose block, line or characters cannot be found fails with the not-locatable text naming
// the paragraph from 1.
Result<std::vector<pdf::PdfRedaction>> pdf_redactions(const Pdf& pdf, std::span<const std::string> paragraphs,
                                                      std::span<const PlanItem> items,
                                                      const RenderTerms& terms);

// The PDF branch of `render_output`.
Result<RenderedOutput> render_pdf(const Pdf& pdf, std::span<const std::string> paragraphs,
                                  std::span<const PlanItem> items, const mark::OutputMarker& marker,
                                  pdf::RedactMode mode, pdf::OcrPage* ocr, const RenderTerms& terms);

// `render_pdf` once the boxes are placed: reads only the PDF's bytes and its OCR pages.
Result<RenderedOutput> render_pdf_boxes(const Pdf& pdf, std::span<const pdf::PdfRedaction> boxes,
                                        const mark::OutputMarker& marker, pdf::RedactMode mode,
                                        pdf::OcrPage* ocr, const RenderTerms& terms);

// Marker properties as the message writer takes them: every leading "Zoreradi." removed from a name
// (the writer adds its own header prefix).
std::vector<std::pair<std::string, std::string>> header_markers(
    std::vector<std::pair<std::string, std::string>> properties);

}  // namespace pipeline
