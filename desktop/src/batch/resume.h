// The resume record of a batch output folder: "Reports/zoreradi-batch-resume.json" in each folder a
// run writes into. It remembers, per finished input, the digests of the input, the redacted output and
// the signed JSON report, the output's and reports' file names and the counts of that run, so that a
// later run skips an input whose files are all still exactly as written.
//
// A record holds for one rule pack, one application version and one settings digest (the header);
// when any of them differs, or the file does not read, the folder's entries are dropped and the reason
// given ("unreadable", "rules", "app", "settings").
//
// The entry keys and the settings digest are HMAC-SHA-256 under a key derived from the installation's
// report-signing seed, written as 64 lower-case hex digits: the record travels with the reports, and a
// plain digest of a relative path or of the word lists would let anyone confirm a guessed name. Both
// programs share the seed, hence the records.
//
// Paths are platform paths; texts are UTF-8. Everything here runs on the caller's thread; the file is
// not locked (one batch at a time), each write replaces it whole (temporary file, fsync, rename).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/src/batch/records.h"
#include "desktop/src/host.h"
#include "engine/src/json_read.h"
#include "engine/src/report.h"

namespace vault {
class Vault;
}
namespace rulepack {
struct ActiveOverlay;
}

namespace batch {

struct BatchRequest;

inline constexpr std::string_view RESUME_SCHEMA = "zoreradi.batch-resume/1";
inline constexpr std::string_view RESUME_FILE = "zoreradi-batch-resume.json";

// One finished input.
struct ResumeEntry {
  std::string input_sha256;
  std::string output_name;  // file names: last component, "" when not UTF-8
  std::string output_sha256;
  std::string report_json_name;
  std::string report_docx_name;
  std::string report_pdf_name;
  std::string report_id;  // sha256 of the JSON report file
  std::string rules_version;
  std::string report_name;
  std::uint64_t detections = 0;
  std::uint64_t ticked = 0;
  std::uint64_t review_left = 0;
  std::uint64_t replaced = 0;
  std::uint64_t entities = 0;
  std::uint64_t hidden_fixed = 0;
  KindCounts counts;
  std::optional<pipeline::NameChange> name_change;
  std::optional<bool> ocr;  // absent for inputs that cannot hold PDF pages

  bool operator==(const ResumeEntry&) const = default;
};

// The whole file.
struct ResumeRecord {
  std::string schema{RESUME_SCHEMA};
  std::string app_version;
  std::string rules_version;
  std::string settings;                        // the settings digest
  std::map<std::string, ResumeEntry> files;    // by resume_key

  bool operator==(const ResumeRecord&) const = default;
};

// The text form: two spaces per level, one key per line, ": " after each key, optional keys left out,
// non-ASCII written as is (invalid UTF-8 as U+FFFD), no final line feed.
std::string to_text(const ResumeRecord& record);
// Strict reading: every key required but "nameChange" and "ocr" (which may be null); a repeated key,
// a wrong type or a missing key fails; unknown keys are skipped; in "files" a repeated member keeps its
// last value.
json_read::Read<ResumeRecord> parse_record(std::string_view text);

// The reading declarations, found by argument-dependent lookup.
const json_read::Record<KindCounts>& json_record(const KindCounts*);
const json_read::Record<ResumeEntry>& json_record(const ResumeEntry*);
const json_read::Record<ResumeRecord>& json_record(const ResumeRecord*);

// ---- Keyed digests ----

// The key of the record's digests: HMAC-SHA-256 of "batch resume" under the signing seed.
using DigestKey = std::array<unsigned char, 32>;
DigestKey digest_key(const report::Seed& seed);
// HMAC-SHA-256 of `text` under `key`, 64 lower-case hex digits.
std::string keyed_hex(const DigestKey& key, std::string_view text);

// The settings text of a run (compact JSON, keys in ascending byte order at every depth): the matter's
// and the global word lists, date shift and offset, report language (the request's, else the
// matter's), matter id, preset, ticks, PDF mode, whether an entity model is used, and the overlay.
// None when the matter cannot be loaded (`Vault::load`, no lock).
std::optional<std::string> settings_text(const BatchRequest& request, bool ner_active, const vault::Vault& vault,
                                         const rulepack::ActiveOverlay* overlay);
// keyed_hex of settings_text; "unreadable-" and the Unix seconds now when the matter cannot be loaded.
std::string settings_digest(const BatchRequest& request, bool ner_active, const vault::Vault& vault,
                            const rulepack::ActiveOverlay* overlay, const DigestKey& key);

// The text an input is keyed by: `relative` of the input against the parent of its output folder
// ("a.docx" for /w/a.docx, "Redacted/b.pdf" for /w/Redacted/b.pdf).
std::string resume_path_text(const std::filesystem::path& input);
// keyed_hex of resume_path_text.
std::string resume_key(const std::filesystem::path& input, const DigestKey& key);

// None for inputs that cannot hold PDF pages; else whether OCR is in use.
std::optional<bool> ocr_state(const std::filesystem::path& input, bool ocr_in_use);

// ---- The folder's record ----

// The expected header of a run (no files).
ResumeRecord expected_header(std::string_view app_version, std::string_view rules_version,
                             std::string_view settings);

// The folder's record checked against `expected`: the file ("Reports", else the older place beside the
// outputs) when it reads and its header matches, else a copy of `expected` with the reset reason (no
// reason when the file cannot be read at all, or the folder or its Reports is a link). Never fails.
std::pair<ResumeRecord, std::optional<std::string>> folder_record(const std::filesystem::path& folder,
                                                                  const ResumeRecord& expected);

// Whether the entry still describes the input, its output and its reports exactly: OCR state, input
// digest, output digest, JSON report digest, Word and PDF reports present (in this order).
bool skip(const std::filesystem::path& input, const ResumeEntry& entry, std::optional<bool> ocr);

// The entry of a done item that has every needed value; none otherwise.
std::optional<ResumeEntry> entry_of(const BatchItem& item, std::optional<bool> ocr);
// The skipped item of an input completed from its entry (paths, counts, digests, report id, rules
// version, report name); elapsed time left to the caller.
void fill_skipped(BatchItem& item, const std::filesystem::path& input, const ResumeEntry& entry);

// Writes the record as "Reports/zoreradi-batch-resume.json" of `folder` (made with its parents when
// missing), replacing the file whole, then removes a record of the older layout beside the outputs.
// The operating system's text on failure; the previous record then stays.
std::optional<std::string> write_record(const ResumeRecord& record, const std::filesystem::path& folder);

// What write_record has done in this process so far (successful writes only): for benchmarks.
struct RecordWrites {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t nanoseconds = 0;
};
RecordWrites record_writes();

// Lower-case hex SHA-256 of the file's bytes, read in pieces; none when it cannot be read.
using host::file_sha256;

}  // namespace batch
