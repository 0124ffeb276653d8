#include "desktop/src/batch/resume.h"

// Reading goes through the strict record reader (json_read); writing builds an ordered JSON value so
// that the key order of the file is the declared one. Digests of files are taken in pieces, so a skip
// test costs three reads of bounded memory whatever the file sizes.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include <nlohmann/json.hpp>

#include "desktop/src/batch/expand.h"
#include "desktop/src/batch/run.h"
#include "desktop/src/host.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/names.h"
#include "desktop/src/rulepack.h"
#include "engine/src/unicode.h"
#include "vault/src/vault.h"

namespace batch {

namespace fs = std::filesystem;

const json_read::Record<KindCounts>& json_record(const KindCounts*) {
  using json_read::field;
  static const json_read::Record<KindCounts> r("KindCounts", {
                                                                 field("person", &KindCounts::person),
                                                                 field("organization", &KindCounts::organization),
                                                                 field("address", &KindCounts::address),
                                                                 field("codename", &KindCounts::codename),
                                                                 field("other", &KindCounts::other),
                                                             });
  return r;
}

const json_read::Record<ResumeEntry>& json_record(const ResumeEntry*) {
  using json_read::field;
  using E = ResumeEntry;
  static const json_read::Record<ResumeEntry> r("ResumeEntry", {
                                                                   field("inputSha256", &E::input_sha256),
                                                                   field("outputName", &E::output_name),
                                                                   field("outputSha256", &E::output_sha256),
                                                                   field("reportJsonName", &E::report_json_name),
                                                                   field("reportDocxName", &E::report_docx_name),
                                                                   field("reportPdfName", &E::report_pdf_name),
                                                                   field("reportId", &E::report_id),
                                                                   field("rulesVersion", &E::rules_version),
                                                                   field("reportName", &E::report_name),
                                                                   field("detections", &E::detections),
                                                                   field("ticked", &E::ticked),
                                                                   field("reviewLeft", &E::review_left),
                                                                   field("replaced", &E::replaced),
                                                                   field("entities", &E::entities),
                                                                   field("hiddenFixed", &E::hidden_fixed),
                                                                   field("counts", &E::counts),
                                                                   field("nameChange", &E::name_change),
                                                                   field("ocr", &E::ocr),
                                                               });
  return r;
}

const json_read::Record<ResumeRecord>& json_record(const ResumeRecord*) {
  using json_read::field;
  using R = ResumeRecord;
  static const json_read::Record<ResumeRecord> r("ResumeRecord", {
                                                                     field("schema", &R::schema),
                                                                     field("appVersion", &R::app_version),
                                                                     field("rulesVersion", &R::rules_version),
                                                                     field("settings", &R::settings),
                                                                     field("files", &R::files),
                                                                 });
  return r;
}

namespace {

using Ordered = nlohmann::ordered_json;
using Sorted = nlohmann::json;  // objects keep their keys in ascending byte order

constexpr char HEX[] = "0123456789abcdef";

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 15];
  }
  return out;
}

Ordered entry_json(const ResumeEntry& e) {
  Ordered j = Ordered::object();
  j["inputSha256"] = e.input_sha256;
  j["outputName"] = e.output_name;
  j["outputSha256"] = e.output_sha256;
  j["reportJsonName"] = e.report_json_name;
  j["reportDocxName"] = e.report_docx_name;
  j["reportPdfName"] = e.report_pdf_name;
  j["reportId"] = e.report_id;
  j["rulesVersion"] = e.rules_version;
  j["reportName"] = e.report_name;
  j["detections"] = e.detections;
  j["ticked"] = e.ticked;
  j["reviewLeft"] = e.review_left;
  j["replaced"] = e.replaced;
  j["entities"] = e.entities;
  j["hiddenFixed"] = e.hidden_fixed;
  j["counts"] = Ordered{{"person", e.counts.person},
                        {"organization", e.counts.organization},
                        {"address", e.counts.address},
                        {"codename", e.counts.codename},
                        {"other", e.counts.other}};
  if (e.name_change) j["nameChange"] = pipeline::name_change_code(*e.name_change);
  if (e.ocr) j["ocr"] = *e.ocr;
  return j;
}

Sorted lexicon_json(const lexicon::Lexicon& lexicon) {
  Sorted kinds = Sorted::object();
  for (const auto& [term, kind] : lexicon.kinds()) kinds[term] = kind;
  return Sorted{{"allow", lexicon.allow()}, {"deny", lexicon.deny()}, {"kinds", std::move(kinds)}};
}

// The last component as UTF-8 text, "" when it is not UTF-8.
std::string name_text(const fs::path& path) {
  std::string name = path.filename().native();
  return unicode::is_valid_utf8(name) ? name : std::string();
}

bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::atomic<std::uint64_t> writes_count{0};
std::atomic<std::uint64_t> writes_bytes{0};
std::atomic<std::uint64_t> writes_nanoseconds{0};

bool matches(const fs::path& path, std::string_view digest) {
  const auto got = file_sha256(path);
  return got && *got == digest;
}

}  // namespace

std::string to_text(const ResumeRecord& record) {
  Ordered j = Ordered::object();
  j["schema"] = record.schema;
  j["appVersion"] = record.app_version;
  j["rulesVersion"] = record.rules_version;
  j["settings"] = record.settings;
  Ordered files = Ordered::object();
  for (const auto& [key, entry] : record.files) files[key] = entry_json(entry);
  j["files"] = std::move(files);
  return j.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

json_read::Read<ResumeRecord> parse_record(std::string_view text) { return json_read::read<ResumeRecord>(text); }

DigestKey digest_key(const report::Seed& seed) {
  static constexpr std::string_view LABEL = "batch resume";
  DigestKey key{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), seed.data(), static_cast<int>(seed.size()), reinterpret_cast<const unsigned char*>(LABEL.data()),
       LABEL.size(), key.data(), &len);
  return key;
}

std::string keyed_hex(const DigestKey& key, std::string_view text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len))
    throw std::bad_alloc();
  return hex(mac, len);
}

std::optional<std::string> settings_text(const BatchRequest& request, bool ner_active, const vault::Vault& vault,
                                         const rulepack::ActiveOverlay* overlay) {
  auto state = vault.load(request.matter_id);
  if (!state) return std::nullopt;
  Sorted lists = Sorted::object();
  lists["lexicon"] = lexicon_json(state->lexicon);
  lists["global"] = lexicon_json(state->global_lexicon);
  lists["dateShift"] = state->date_shift_enabled;
  lists["dateOffset"] = state->date_offset_days ? Sorted(*state->date_offset_days) : Sorted(nullptr);
  const std::optional<std::string>& lang = request.report_lang ? request.report_lang : state->report_lang;
  lists["reportLang"] = lang ? Sorted(*lang) : Sorted(nullptr);
  Sorted outer = Sorted::object();
  outer["lists"] = std::move(lists);
  outer["matter"] = request.matter_id;
  outer["preset"] = request.preset;
  outer["ticks"] = request.ticks == BatchTicks::All ? "all" : "auto";
  outer["pdfMode"] = request.pdf_mode == pdf::RedactMode::RasterOnly ? "RasterOnly" : "Auto";
  outer["ner"] = ner_active;
  if (overlay) outer["overlay"] = overlay->id + " " + overlay->version;
  return outer.dump(-1, ' ', false, Sorted::error_handler_t::replace);
}

std::string settings_digest(const BatchRequest& request, bool ner_active, const vault::Vault& vault,
                            const rulepack::ActiveOverlay* overlay, const DigestKey& key) {
  const auto text = settings_text(request, ner_active, vault, overlay);
  if (!text) return "unreadable-" + std::to_string(unix_now());
  return keyed_hex(key, *text);
}

std::string resume_path_text(const fs::path& input) {
  return batch::relative(pipeline::output_folder(input).parent_path(), input);
}

std::string resume_key(const fs::path& input, const DigestKey& key) {
  return keyed_hex(key, resume_path_text(input));
}

std::optional<bool> ocr_state(const fs::path& input, bool ocr_in_use) {
  if (!pipeline::may_hold_pdf(input)) return std::nullopt;
  return ocr_in_use;
}

ResumeRecord expected_header(std::string_view app_version, std::string_view rules_version,
                             std::string_view settings) {
  ResumeRecord r;
  r.app_version = app_version;
  r.rules_version = rules_version;
  r.settings = settings;
  return r;
}

std::pair<ResumeRecord, std::optional<std::string>> folder_record(const fs::path& folder,
                                                                  const ResumeRecord& expected) {
  // An output folder that is a link is neither read nor written: the run refuses its files.
  const fs::path linked[] = {folder, folder / "Reports"};
  if (!host::refuse_linked_folders(linked)) return {expected, std::nullopt};
  const fs::path path = pipeline::find_report(folder, fs::path(RESUME_FILE));
  // A record holds one small entry per input; anything far beyond that is not ours.
  constexpr std::size_t MAX_RECORD_BYTES = std::size_t{1} << 30;
  auto text = host::read_file(path, MAX_RECORD_BYTES);
  if (!text) return {expected, std::nullopt};
  auto record = parse_record(*text);
  if (!record) return {expected, "unreadable"};
  const char* reason = nullptr;
  if (record->schema != expected.schema)
    reason = "unreadable";
  else if (record->rules_version != expected.rules_version)
    reason = "rules";
  else if (record->app_version != expected.app_version)
    reason = "app";
  else if (record->settings != expected.settings)
    reason = "settings";
  if (reason) return {expected, std::string(reason)};
  ResumeRecord out = expected;
  out.files = std::move(record->files);
  return {std::move(out), std::nullopt};
}

bool skip(const fs::path& input, const ResumeEntry& entry, std::optional<bool> ocr) {
  if (entry.ocr != ocr) return false;
  if (!matches(input, entry.input_sha256)) return false;
  const fs::path folder = pipeline::output_folder(input);
  if (!matches(folder / entry.output_name, entry.output_sha256)) return false;
  if (!matches(pipeline::find_report(folder, entry.report_json_name), entry.report_id)) return false;
  if (!regular_file(pipeline::find_report(folder, entry.report_docx_name))) return false;
  return regular_file(pipeline::find_report(folder, entry.report_pdf_name));
}

std::optional<ResumeEntry> entry_of(const BatchItem& item, std::optional<bool> ocr) {
  if (item.status != ItemStatus::Done || !item.input_sha256 || !item.output_path || !item.output_sha256 ||
      !item.report_json_path || !item.report_docx_path || !item.report_pdf_path || !item.report_id ||
      !item.rules_version || !item.report_name)
    return std::nullopt;
  ResumeEntry e;
  e.input_sha256 = *item.input_sha256;
  e.output_name = name_text(fs::path(*item.output_path));
  e.output_sha256 = *item.output_sha256;
  e.report_json_name = name_text(fs::path(*item.report_json_path));
  e.report_docx_name = name_text(fs::path(*item.report_docx_path));
  e.report_pdf_name = name_text(fs::path(*item.report_pdf_path));
  e.report_id = *item.report_id;
  e.rules_version = *item.rules_version;
  e.report_name = *item.report_name;
  e.detections = item.detections;
  e.ticked = item.ticked;
  e.review_left = item.review_left;
  e.replaced = item.replaced;
  e.entities = item.entities;
  e.hidden_fixed = item.hidden_fixed;
  e.counts = item.counts;
  e.name_change = item.name_change;
  e.ocr = ocr;
  return e;
}

void fill_skipped(BatchItem& item, const fs::path& input, const ResumeEntry& entry) {
  const fs::path folder = pipeline::output_folder(input);
  item.status = ItemStatus::Skipped;
  item.output_path = host::display(folder / entry.output_name);
  item.report_json_path = host::display(pipeline::find_report(folder, entry.report_json_name));
  item.report_docx_path = host::display(pipeline::find_report(folder, entry.report_docx_name));
  item.report_pdf_path = host::display(pipeline::find_report(folder, entry.report_pdf_name));
  item.detections = entry.detections;
  item.ticked = entry.ticked;
  item.review_left = entry.review_left;
  item.replaced = entry.replaced;
  item.entities = entry.entities;
  item.hidden_fixed = entry.hidden_fixed;
  item.counts = entry.counts;
  item.name_change = entry.name_change;
  item.input_sha256 = entry.input_sha256;
  item.output_sha256 = entry.output_sha256;
  item.report_id = entry.report_id;
  item.rules_version = entry.rules_version;
  item.report_name = entry.report_name;
}

std::optional<std::string> write_record(const ResumeRecord& record, const fs::path& folder) {
  const auto start = std::chrono::steady_clock::now();
  const fs::path reports = folder / "Reports";
  const fs::path no_links[] = {folder, reports};  // as for the outputs: never written through a link
  if (auto made = host::make_output_folder(reports, no_links); !made) return made.error();
  const std::string text = to_text(record);
  if (auto written = host::write_replace(reports / RESUME_FILE, text); !written) return written.error();
  const fs::path older = folder / RESUME_FILE;
  if (regular_file(older)) ::unlink(older.c_str());
  writes_count += 1;
  writes_bytes += text.size();
  writes_nanoseconds += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  return std::nullopt;
}

RecordWrites record_writes() { return {writes_count.load(), writes_bytes.load(), writes_nanoseconds.load()}; }

}  // namespace batch
