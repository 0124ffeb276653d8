// The blocking bodies of the three single-document commands of the page: `detect_now` (what could
// be redacted, with the review material), `preview_now` (the text with the substitute names the
// user's choices would give, nothing written) and `process_now` (the redacted file with its signed
// reports, or a refusal), and the answer records they give back.
//
// Each body assembles the vault, the models and the PDF engine, calls one pipeline operation and
// converts its result field by field. Records are written as compact JSON with their keys in
// declared order and every key present (absent: null); character offsets count Unicode scalar values
// of the paragraph texts of the `DetectReport`. The rejection record of processing (`ProcessFailure`)
// is a generic JSON value whose objects list their keys in ascending byte order.
//
// The bodies run on a worker thread under the runner (runner.h), whose progress listener and cancel
// flag they use; several may run at once. They share only the states passed in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/commands/context.h"
#include "desktop/src/commands/refusal_dto.h"
#include "desktop/src/pipeline.h"
#include "desktop/src/pipeline/process.h"
#include "desktop/src/pipeline/suggestions.h"
#include "desktop/src/states.h"
#include "desktop/src/usage_stats.h"
#include "engine/src/hidden_risk.h"

namespace commands {

template <typename T>
using Result = std::expected<T, std::string>;

// The application's version as processing writes it into reports.
inline constexpr std::string_view APP_VERSION = usage_stats::APP_VERSION;

struct HiddenRiskDto {
  std::string kind;  // "metadata", "custom_properties", ... by category number
  std::string detail;
  std::string part;
  bool fixed = false;
  bool operator==(const HiddenRiskDto&) const = default;
};
HiddenRiskDto risk_dto(const hidden_risk::HiddenRisk& risk);

struct DetectionDto {
  std::uint64_t index = 0;
  std::uint64_t para = 0;
  std::string text;
  std::string label;
  bool auto_ = true;  // not weak
  std::string level;  // "low", "medium", "high"
  std::string note;   // the basis code
  std::string part;
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;
  bool operator==(const DetectionDto&) const = default;
};

// Counts characters of one paragraph up to byte offsets, reusing the last count when the next offset
// lies further on in the same paragraph (detections come in paragraph order).
class CharCounter {
 public:
  explicit CharCounter(std::span<const std::string> paragraphs) : paragraphs_(paragraphs) {}
  // The characters of paragraph `para` before byte `at`; 0 for a paragraph out of range, the whole
  // paragraph for an offset past its end.
  std::uint64_t count(std::uint64_t para, std::size_t at);

 private:
  std::span<const std::string> paragraphs_;
  std::uint64_t para_ = UINT64_MAX;
  std::size_t byte_ = 0;
  std::uint64_t chars_ = 0;
};

// One flat detection as the page shows it; `parts` are the paragraphs' part names.
DetectionDto detection_dto(const pipeline::FlatDetection& d, std::span<const std::string_view> parts,
                           CharCounter& counter);
// The level of a detection: "low" when weak, "high" from a score of 0.9, else "medium" (NaN too).
std::string_view detection_level(const detect::Detection& d);

struct SuggestionDto {
  std::uint64_t keep_rep = 0;
  std::string keep_surface;
  std::uint64_t keep_count = 0;
  std::uint64_t merge_rep = 0;
  std::string merge_surface;
  std::uint64_t merge_count = 0;
  bool operator==(const SuggestionDto&) const = default;
};

// The last component of the path when it is valid UTF-8, else "": a trailing separator or "."
// component does not count, and ".." names no file.
std::string display_file_name(const std::filesystem::path& path);

struct DetectReport {
  std::string file_name;
  std::uint64_t paragraph_count = 0;
  std::vector<HiddenRiskDto> hidden_risks;
  std::vector<DetectionDto> detections;
  std::vector<SuggestionDto> suggestions;
  std::vector<std::string> paragraphs;
  std::string fingerprint;
  bool ner_active = false;
  std::vector<std::uint64_t> paragraph_pages;
  std::uint64_t page_count = 0;  // the PDF's number of pages
  std::vector<std::pair<float, float>> page_sizes;
  std::vector<std::uint64_t> ocr_pages;
  std::vector<bool> paragraph_ocr;
  std::vector<std::optional<std::string>> paragraph_labels;
  std::string auto_report_lang;
  std::string placeholder_style;
  std::optional<std::string> doc_lang;
  std::string to_json() const;
};

struct AssignmentDto {
  std::string surface;
  std::string placeholder;
  std::uint64_t members = 0;
  std::string cls;  // "class"
};

struct PreviewParagraphDto {
  std::uint64_t para = 0;
  std::string before;
  std::string after;
};

struct PreviewReport {
  std::vector<AssignmentDto> assignments;
  std::vector<PreviewParagraphDto> paragraphs;
  std::uint64_t replaced = 0;
  std::uint64_t entities = 0;
  std::string to_json() const;
};

struct PdfFallbackDto {
  std::uint64_t page = 0;
  std::string reason;
  std::string detail;
};

struct PdfImageLinesDto {
  std::uint64_t page = 0;
  std::uint64_t lines = 0;
};

struct PdfSummaryDto {
  std::uint64_t vector_pages = 0;
  std::uint64_t raster_pages = 0;
  std::vector<PdfFallbackDto> fallbacks;
  std::vector<PdfImageLinesDto> image_lines;
};

// A hidden-content finding left in an output: its kind code and its place, never its content.
struct RiskDto {
  std::string kind;
  std::string part;
};

struct ProcessReport {
  std::string output_path;
  std::optional<std::string> name_change;
  std::string report_json_path;
  std::string report_docx_path;
  std::string report_pdf_path;
  std::uint64_t replaced = 0;
  std::uint64_t excluded = 0;
  std::uint64_t entities = 0;
  std::uint64_t hidden_fixed = 0;
  std::optional<PdfSummaryDto> pdf;
  std::vector<RiskDto> risks_not_fixed;
  std::string to_json() const;
};
ProcessReport process_report(pipeline::ProcessOutcome outcome);

// The bodies. `preset` is a preset name; `selected` detection numbers in any order, repeats allowed.
Result<DetectReport> detect_now(const AppContext& ctx, states::NerShared& ner, states::OcrShared& ocr,
                                states::PdfPreviewShared& previews, std::string_view matter_id,
                                const std::filesystem::path& path, std::string_view preset);
Result<PreviewReport> preview_now(const AppContext& ctx, states::NerShared& ner, states::OcrShared& ocr,
                                  std::string_view matter_id, const std::filesystem::path& path,
                                  std::string_view preset, std::span<const std::uint64_t> selected,
                                  std::span<const pipeline::UserMerge> merges, const std::string& fingerprint);
std::expected<ProcessReport, ProcessFailure> process_now(
    const AppContext& ctx, states::NerShared& ner, states::OcrShared& ocr, std::string_view matter_id,
    const std::filesystem::path& path, std::string_view preset, std::span<const std::uint64_t> selected,
    std::span<const pipeline::UserMerge> merges, const std::string& fingerprint);

}  // namespace commands
