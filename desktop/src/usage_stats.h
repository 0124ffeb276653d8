// Optional local usage records: one JSON line per file written, per file refused by the leak check
// and per finished batch, in data_dir/"usage-stats"/"records.jsonl". Nothing is recorded unless the
// setting `usage_stats` is on, nothing is sent anywhere, and a record holds no document content: only
// the kind of document, counts, versions and the hour (UTC, to the hour).
//
// Every access to records.jsonl, from either program and any thread, holds an exclusive `flock` on
// "records.lock", opened anew by each call: flock locks belong to the open file description, so two
// threads of one process exclude each other as two processes do (fcntl and lockf locks would not).
// The lock waits rather than fails and is released when its file is closed, also when a process dies.
//
// The recording calls (`record_written`, `record_refused`, `record_batch`) never fail: a record that
// cannot be written is lost and the calling command is not affected. Errors elsewhere are the
// operating system's wording of the file error. Thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/batch/records.h"
#include "desktop/src/host.h"
#include "engine/src/report.h"

namespace usage_stats {

template <typename T>
using Result = std::expected<T, std::string>;

// The application's version as records carry it when a report does not say.
inline constexpr std::string_view APP_VERSION = "0.5.1";

// Largest records file read; a larger one reads as no records.
inline constexpr std::size_t MAX_RECORDS_BYTES = 1u << 30;

// Replaced values of one written file, by kind.
struct KindCounts {
  std::uint64_t person = 0;
  std::uint64_t organization = 0;
  std::uint64_t address = 0;
  std::uint64_t code_name = 0;
  std::uint64_t place = 0;
  std::uint64_t date_shift = 0;
  std::uint64_t other = 0;

  // The report's replaced counts by kind: "DATE" to date_shift when the report shifted dates,
  // "CODENAME" to code_name, "LOCATION" to place, else by the label's English word (Address, Person,
  // Organisation); everything else to other.
  static KindCounts of(const report::RedactionReport& report);
  bool operator==(const KindCounts&) const = default;
};

// One line of records.jsonl. Absent optional values are not written.
struct UsageRecord {
  std::uint32_t schema = 1;
  std::string kind;  // "file" or "batch"
  std::string hour_utc;
  std::optional<std::string> format;  // file records
  std::string profile;
  std::string app_version;
  std::string rules_version;
  std::string overlay_id;
  std::optional<bool> in_batch;  // file records
  std::uint64_t refused = 0;
  std::optional<KindCounts> replaced;    // written file records
  std::optional<std::uint64_t> files;    // batch records
  std::optional<std::uint64_t> written;  // batch records
  std::optional<std::uint64_t> seconds;  // batch records

  // The compact JSON line, without its line feed.
  std::string to_json() const;
  // One line read back: keys in any order, unknown keys ignored, the eight required keys present and
  // of their types, no key twice, "kind" exactly "file" or "batch"; none otherwise.
  static std::optional<UsageRecord> parse(std::string_view line);
  bool operator==(const UsageRecord&) const = default;
};

// What the settings page and the tool show.
struct UsageStatus {
  bool enabled = false;  // the setting; false when the settings cannot be read
  std::string path;      // records.jsonl as displayed, whether or not it exists
  std::uint64_t files = 0;
  std::uint64_t written = 0;
  std::uint64_t refused = 0;
  std::uint64_t batches = 0;
  std::optional<std::string> first;  // smallest hour_utc
  std::optional<std::string> last;   // largest hour_utc
  std::map<std::string, std::uint64_t> by_format;

  // {"enabled","path","files","written","refused","batches","first","last","byFormat"}, compact.
  std::string to_json() const;
  bool operator==(const UsageStatus&) const = default;
};

// ---- Value rules ----

// "YYYY-MM-DD HH:00" (UTC) of Unix seconds; a time before 1970 counts as 1970-01-01 00:00.
std::string hour_text(std::int64_t unix_seconds);
// The hour of the system clock now.
std::string hour_now();
// The path's extension, ASCII lower-cased, when it is md, pdf, txt, eml, docx, xlsx or pptx; else
// "other".
std::string format_of(const std::filesystem::path& path);
// The preset name when it is share, upload, red_team or km_archive (exactly); else "other".
std::string profile_of(std::string_view preset);
// Only ASCII letters, digits, "-", "." and "_", from the first letter or digit on, at most 64.
std::string token(std::string_view text);

// ---- Records ----

// The record of a written file from the bytes of its JSON report (unreadable bytes: the application's
// and the active rule pack's versions, seven zero counts, overlay "").
UsageRecord written_record(const std::filesystem::path& input, std::string_view report_bytes,
                           std::string_view preset, bool in_batch, std::string_view hour);
// The record of a file refused by the leak check.
UsageRecord refused_record(const std::filesystem::path& input, std::string_view preset,
                           std::string_view app_version, bool in_batch, std::string_view hour);
// A batch's file records (written and refused items) followed by its batch record.
std::vector<UsageRecord> batch_records(const batch::BatchSummary& summary, std::string_view hour);

// When the setting is on: append one written-file record (reading its report from report_json).
void record_written(const host::Host& host, const std::filesystem::path& input,
                    const std::filesystem::path& report_json, std::string_view preset, bool in_batch);
// When the setting is on: append one refused-file record.
void record_refused(const host::Host& host, const std::filesystem::path& input, std::string_view preset,
                    bool in_batch);
// When the setting is on: append the batch's records with one append, the batch record last.
void record_batch(const host::Host& host, const batch::BatchSummary& summary);

// ---- The records file ----

// data_dir/"usage-stats"/"records.jsonl".
std::filesystem::path records_path(const host::Host& host);
// Writes the records as lines under the lock, with one write and a flush to disk, after a line feed
// when the file's last byte is not one. Nothing for no records.
Result<void> append(const host::Host& host, const std::vector<UsageRecord>& records);
// Every readable record in file order; none when the file is missing, cannot be locked or read, or is
// not UTF-8 as a whole. Creates no folder.
std::vector<UsageRecord> read_all(const host::Host& host);
// Counts over the readable records. Cannot fail.
UsageStatus status(const host::Host& host);
// Deletes records.jsonl under the lock and answers the number of readable records it held; 0 without
// touching anything when it does not exist.
Result<std::uint64_t> clear(const host::Host& host);
// Writes every readable record to `target` as CSV (byte-order mark, header, CRLF lines), replacing the
// file whole; answers the number of record rows. Refused, touching nothing, when `target` is the
// records file itself or a link to it.
Result<std::uint64_t> export_csv(const host::Host& host, const std::filesystem::path& target);
// A CSV cell: quoted, with inner quotes doubled, when it holds a comma, a quote, CR or LF.
std::string csv_field(std::string_view text);

// Sets the setting `usage_stats`, leaving every other setting as read; the settings' message on failure.
Result<void> set_enabled(const host::Host& host, bool enabled);

// ---- The commands of the settings page (each resolves the installation first) ----

Result<UsageStatus> get_usage_stats(const host::App& app);
Result<UsageStatus> set_usage_stats(const host::App& app, bool enabled);
Result<UsageStatus> clear_usage_stats(const host::App& app);
Result<std::uint64_t> export_usage_stats(const host::App& app, const std::filesystem::path& path);

}  // namespace usage_stats
