// The records of a batch run: one `BatchItem` per input, the `BatchSummary` that ends the run, and the
// `BatchEvent`s that tell the caller what happens. Their JSON forms have fixed key orders; absent
// optional values are left out, never written as null.
//
// Plain copyable values; the functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/src/pipeline/names.h"
#include "engine/src/report.h"

namespace batch {

// The outcome of one input.
enum class ItemStatus : std::uint8_t { Done, Failed, Cancelled, Skipped };

// "done", "failed", "cancelled" or "skipped".
std::string_view status_text(ItemStatus status);

// Replaced values of one file by kind.
struct KindCounts {
  std::uint64_t person = 0;
  std::uint64_t organization = 0;
  std::uint64_t address = 0;
  std::uint64_t codename = 0;
  std::uint64_t other = 0;

  // The replaced counts of a report's categories summed by the English word of each label (Person,
  // Organisation, Address, Code name; any other word counts as other). Kept counts are not counted.
  static KindCounts of(std::span<const report::CategoryCount> categories);
  bool operator==(const KindCounts&) const = default;
};

// One input of a batch.
struct BatchItem {
  std::string path;           // the input as displayed
  std::string file_name;      // "" when the input has none or it is not UTF-8
  std::string relative_path;  // relative to the run's common folder
  ItemStatus status = ItemStatus::Failed;
  std::optional<std::string> error;  // why it failed, or the cancellation text; never a path
  std::optional<std::string> refusal_summary;
  std::optional<std::string> output_path;
  std::optional<std::string> report_json_path;
  std::optional<std::string> report_docx_path;
  std::optional<std::string> report_pdf_path;
  std::uint64_t detections = 0;
  std::uint64_t ticked = 0;
  std::uint64_t review_left = 0;
  std::uint64_t replaced = 0;
  std::uint64_t entities = 0;
  std::uint64_t hidden_fixed = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> input_sha256;
  std::optional<std::string> output_sha256;
  std::optional<std::string> report_id;  // sha256 of the JSON report file
  KindCounts counts;
  std::string preset;
  std::optional<std::string> rules_version;
  std::optional<pipeline::NameChange> name_change;
  // The document's name as its output and report give it (a.redacted.docx gives a.docx). Kept with the
  // item, never written into its JSON.
  std::optional<std::string> report_name;
  // Why the output took another name than its first: the file kept there (another input's output,
  // or this input's, changed since it was written), as a finished message. Never written into JSON.
  std::optional<std::string> name_note;

  // The starting item of every outcome: status failed, every optional value absent, every number 0.
  static BatchItem blank(const std::filesystem::path& input, std::string_view relative_path,
                         std::string_view preset);
  bool operator==(const BatchItem&) const = default;
};

// Which findings a run ticks: every one, or the review step's defaults.
enum class BatchTicks : std::uint8_t { All, Auto };

// The record that ends a batch run.
struct BatchSummary {
  std::string schema = "zoreradi.batch/1";
  std::string app_version;
  std::string matter_id;
  std::string preset;
  BatchTicks ticks = BatchTicks::Auto;
  std::uint64_t started_unix = 0;
  std::uint64_t finished_unix = 0;
  std::string rules_version;
  std::optional<std::string> overlay_id;
  std::optional<std::string> overlay_version;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t failed = 0;  // refused items included
  std::uint64_t cancelled = 0;
  std::uint64_t skipped = 0;
  std::vector<BatchItem> items;
  bool restart = false;
  std::optional<std::string> resume_reset;  // "unreadable", "rules", "app" or "settings"
  std::optional<std::string> resume_note;
  std::optional<std::string> summary_json_path;
  std::optional<std::string> summary_docx_path;
  std::optional<std::string> summary_pdf_path;
  std::optional<std::string> summary_note;

  bool operator==(const BatchSummary&) const = default;
};

// What a batch run tells its caller, in this order: Started first, one Item per input in input order,
// Finished last.
struct Started {
  std::uint64_t total = 0;
};
struct Item {
  std::uint64_t index = 0;  // the input's 0-based position
  BatchItem item;
};
struct Finished {
  BatchSummary summary;  // full paths, not anonymised
};
using BatchEvent = std::variant<Started, Item, Finished>;

// The JSON forms. Pretty: two spaces per level, one key per line, ": " after each key, no final line
// feed (the summary file). Compact: no white space (events). Invalid UTF-8 is written as U+FFFD.
std::string to_json(const BatchItem& item, bool pretty);
std::string to_json(const BatchSummary& summary, bool pretty);

}  // namespace batch
