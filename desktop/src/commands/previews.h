// The document and page previews of the review step: the cleaned bytes of a Word file for the page's
// own layout (`preview_doc`), and one page of a PDF rendered as a PNG with a box around each finding
// (`pdf_page_preview`). Loading a PDF (with OCR of its scanned pages) is expensive, so the last
// loaded PDF is kept in `PdfPreviewShared`, keyed by its path and file stamp; detection puts its
// document there and the page previews that follow reuse it while the file keeps its size and
// modification time (nanoseconds included).
//
// The state's mutex is held only to copy or replace the entry, never while a file is read or a page
// rendered: two previews of a PDF not yet remembered may both load it, and the later stays.
// Several previews may run at once on their own threads; the loaded document is read-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/src/commands/context.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/preview.h"
#include "desktop/src/states.h"

namespace commands {

template <typename T>
using PreviewResult = std::expected<T, std::string>;

// A file's size and modification time as the file system gives them (links followed).
struct FileStamp {
  std::uint64_t size = 0;
  std::optional<states::FileTime> modified;
  bool operator==(const FileStamp&) const = default;
};
// The stamp, or the system's text when the metadata cannot be read.
PreviewResult<FileStamp> file_stamp(const std::filesystem::path& path);

// The remembered document when its path equals `path` component by component and the file's stamp
// is unchanged; otherwise, for a PDF, binds the PDF engine, takes the OCR engine, loads the file and
// remembers it. Not a PDF: the page-preview-only-PDF text.
PreviewResult<std::shared_ptr<const pipeline::LoadedDoc>> load_pdf_for_preview(
    const AppContext& ctx, states::PdfPreviewShared& previews, states::OcrShared& ocr,
    const std::filesystem::path& path);

// "Page previews are only available for PDF files." in the message language.
std::string pdf_preview_only_text();

struct PageBoxDto {
  std::uint64_t index = 0;
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PageBoxDto&) const = default;
};

struct PagePreviewDto {
  std::uint64_t page = 0;  // as asked, from 1
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::string image;  // "data:image/png;base64,…"
  std::vector<PageBoxDto> boxes;
  std::vector<std::uint64_t> missing;
  std::string to_json() const;
};

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

// Page `page` (from 1) of the PDF, `width` pixels wide (kept within 64..4096), with the spans'
// boxes. Page 0 fails with the out-of-range text naming page 0 and the page count.
PreviewResult<PagePreviewDto> pdf_page_preview(const AppContext& ctx, states::PdfPreviewShared& previews,
                                               states::OcrShared& ocr, const std::filesystem::path& path,
                                               std::uint64_t page, std::uint64_t width,
                                               std::span<const pipeline::PreviewSpan> spans);

// The Word file's bytes cleaned of hidden content, for a binary reply; only ".docx" in any case.
PreviewResult<std::string> preview_doc(const std::filesystem::path& path);

}  // namespace commands
