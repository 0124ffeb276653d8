// Loading one input file, or the bytes of one e-mail attachment, into a `LoadedDoc`: the document in
// the form detection, review and output work on, with the hidden-content findings loading made.
//
// The format is chosen by the lower-case extension only. Office packages are cleaned of hidden content
// before they are read; PDF text is extracted by the bound PDF engine, scanned pages read through an
// optional OCR page reader; e-mail attachments are loaded recursively under the attachment policy
// (`EML_POLICY`), never deeper than `MAX_ATTACHMENT_DEPTH`; plain text is decoded.
//
// Ownership: a `LoadedDoc` owns everything in it, loaded attachments included, and is immutable after
// loading; it may be read from several threads at once. Failures are finished user texts (English for
// the format readers, the message language for the catalogue's texts).
//
// Thread safety: loading runs on the caller's thread and reports progress and tests cancellation
// through that thread's slots (progress.h). `EML_POLICY` is behind a reader-writer lock and
// `KEEP_CHART_DATA` is atomic; both are read when a document is loaded, so a change applies to the
// next load.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/src/settings.h"
#include "engine/src/docx.h"
#include "engine/src/eml.h"
#include "engine/src/hidden_risk.h"
#include "engine/src/pdf/blocks.h"
#include "engine/src/pdf/pdf.h"
#include "engine/src/rescan.h"
#include "engine/src/text.h"

namespace ocr {
class OcrEngine;
}

namespace pipeline {

using hidden_risk::HiddenRisk;

// The e-mail attachment policy: which attachment types are opened, and how deep. The message is level
// 0, its attachments level 1. The settings file holds it; its default is the settings' default.
using EmlPolicy = settings::EmlPolicy;

// No attachment deeper than this is opened, whatever a (hand-edited) policy asks: a crafted message
// of thousands of nested messages must not recurse without end.
inline constexpr std::uint64_t MAX_ATTACHMENT_DEPTH = 8;

struct LoadedDoc;

// One attachment of a loaded message; exactly one of `note` and `doc` is present.
struct EmlAttachment {
  std::string name;                 // as the message reader names it
  std::optional<std::string> note;  // why it was not processed
  std::size_t part = 0;             // its MIME part index in the message
  std::unique_ptr<const LoadedDoc> doc;
  bool too_deep = false;  // not processed for lying deeper than the policy reads
};

// An Office document, opened after hidden content was stripped.
struct Ooxml {
  docx::DocxDocument doc;
  // The re-scan's readings of the package's large parts outside the text model, when a caller had
  // them read ahead (`read_parts_ahead`); none: the re-scan reads every part itself.
  std::shared_future<std::shared_ptr<const rescan::PartReadings>> ahead;
};

// A plain-text file: the decoded text and the encoding it was read in (kept for writing back).
struct Text {
  std::string text;
  text::SourceEncoding encoding = text::SourceEncoding::Utf8;
  bool markdown = false;  // read as Markdown: its marks are read past between the words of a value
  bool json = false;      // read as JSON: no value starts or ends inside a backslash escape
  bool calendar = false;  // an iCalendar text: its lines are properties, its dates no other findings
  // The text as the file holds it where `text` leaves out invisible characters (soft hyphens,
  // zero-width spaces, direction marks) that only hide what it says; empty when they are the same.
  // Line for line it reads as `text`; the output is written from it.
  std::string written = {};
};

// A PDF: its bytes, the extraction, and the paragraph blocks of the extraction.
struct Pdf {
  std::vector<std::uint8_t> bytes;
  pdf::PdfText text;
  std::vector<pdf::PdfBlock> blocks;
};

// An e-mail message with one entry per attachment the reader lists, in its order.
struct Eml {
  eml::EmlDocument doc;
  std::vector<EmlAttachment> attachments;
};

struct LoadedDoc {
  std::variant<Ooxml, Text, Pdf, Eml> form;
};

// A loaded document with the findings loading made.
struct Loaded {
  LoadedDoc doc;
  std::vector<HiddenRisk> risks;
};

template <typename T>
using Result = std::expected<T, std::string>;

// The attachment policy in force; empty means the default. Read with `eml_policy`.
inline std::shared_mutex EML_POLICY_LOCK;
inline std::optional<EmlPolicy> EML_POLICY;
// When true, the data behind charts in Office packages is kept instead of stripped.
inline std::atomic<bool> KEEP_CHART_DATA{false};

// A copy of the policy in force, or the default when none was set.
EmlPolicy eml_policy();
// Replaces the stored policy; an empty one restores the default.
void set_eml_policy(std::optional<EmlPolicy> policy);

// The whole file, or the system's text for the failure (without the path: the text may reach a batch
// summary that names no input).
Result<std::string> read_file(const std::filesystem::path& path);
// The path's extension as loading takes it: ASCII lower-cased, no dot; empty when there is none or it
// is not UTF-8.
std::string extension_of(const std::filesystem::path& path);
// Whether the file is loaded as a PDF: its extension is "pdf" in any ASCII case.
bool is_pdf(const std::filesystem::path& path);
// Whether loading the file may need the PDF engine: a PDF, or an e-mail message ("eml" in any ASCII
// case), whose attachments may be PDFs.
bool may_hold_pdf(const std::filesystem::path& path);

// Reads the whole file and loads it by its extension (ASCII lower-cased; empty when there is none or
// it is not UTF-8) at depth 0. A read failure is the system's error text, without the path.
Result<Loaded> load_doc_ocr(const std::filesystem::path& path, pdf::OcrPage* ocr);

// Loads `bytes` by `extension` (lower case, no dot) at nesting `depth` (0 for a file). Failures: the
// unsupported-type text, the text decoder's text, the PDF texts, the e-mail reader's text, the Office
// component's text, or the stop text when the task was cancelled while an attachment loaded.
Result<Loaded> load_bytes(std::string_view bytes, std::string_view extension, pdf::OcrPage* ocr,
                          std::uint64_t depth);

// Whether files of this extension (lower case, no dot) are text to the commands: plain text,
// Markdown, CSV, HTML, JSON, XML, RTF.
bool is_text_extension(std::string_view extension);

// The refusal of a file that its extension would have read as text but whose content is of a kind
// of its own (`file_kind::of`): an Office package or a PDF is named with the extension to give it, any
// other kind as one this app does not read. None when the content is of no such kind.
std::optional<std::string> refusal_by_content(std::string_view bytes);

// The extension an attachment is loaded by: "eml" for an attached message; else the name's text
// after its last ".", lower-cased (empty when none).
std::string attachment_extension(const eml::Attachment& a);

// The place of a finding inside an attachment: "attachment 1" with "attachment 2 › x" gives
// "attachment 1.2 › x"; with any other part "attachment 1 › {part}".
std::string nested_place(std::string_view label, std::string_view part);

// The text of an Office component's failure: the refusal of an embedded object in the message
// language, naming it; the component's own text for every other failure.
std::string office_error_text(const docx::DocxError& error);

// The text returned when a PDF is loaded and no PDF engine is bound, in the message language.
std::string pdf_engine_missing();

// The OCR page reader handed to the PDF engine, over a shared loaded OCR engine.
class RapidOcrPage final : public pdf::OcrPage {
 public:
  explicit RapidOcrPage(std::shared_ptr<const ocr::OcrEngine> engine) : engine_(std::move(engine)) {}
  // The engine's lines with their texts, characters (without scores), corners and scores; or the OCR
  // error's text.
  std::expected<std::vector<pdf::OcrTextLine>, std::string> recognize(
      std::size_t width, std::size_t height, std::span<const std::uint8_t> pixels) override;
  bool concurrent() const override { return true; }

 private:
  std::shared_ptr<const ocr::OcrEngine> engine_;
};

}  // namespace pipeline
