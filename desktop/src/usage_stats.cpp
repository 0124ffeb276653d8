#include "desktop/src/usage_stats.h"

// The records file is only ever touched under the lock of "records.lock": `Turn` opens that file anew
// for each call, takes an exclusive flock (waiting, retried on EINTR) and releases it by closing.
// Reading parses after the lock is released; appending builds the whole text first and writes it with
// one write, so a reader never sees half of one call's records.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "desktop/src/batch/expand.h"
#include "desktop/src/messages.h"
#include "desktop/src/rulepack.h"
#include "engine/src/dates.h"
#include "engine/src/json_read.h"
#include "engine/src/labels.h"
#include "engine/src/unicode.h"

namespace usage_stats {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Declarations of the strict reader (found by argument-dependent lookup).
const json_read::Record<KindCounts>& json_record(const KindCounts*) {
  using json_read::field;
  static const json_read::Record<KindCounts> r("KindCounts",
                                               {
                                                   field("person", &KindCounts::person),
                                                   field("organization", &KindCounts::organization),
                                                   field("address", &KindCounts::address),
                                                   field("code_name", &KindCounts::code_name),
                                                   field("place", &KindCounts::place),
                                                   field("date_shift", &KindCounts::date_shift),
                                                   field("other", &KindCounts::other),
                                               });
  return r;
}

const json_read::Record<UsageRecord>& json_record(const UsageRecord*) {
  using json_read::field;
  static const json_read::Record<UsageRecord> r("UsageRecord",
                                                {
                                                    field("schema", &UsageRecord::schema),
                                                    field("kind", &UsageRecord::kind),
                                                    field("hour_utc", &UsageRecord::hour_utc),
                                                    field("format", &UsageRecord::format),
                                                    field("profile", &UsageRecord::profile),
                                                    field("app_version", &UsageRecord::app_version),
                                                    field("rules_version", &UsageRecord::rules_version),
                                                    field("overlay_id", &UsageRecord::overlay_id),
                                                    field("in_batch", &UsageRecord::in_batch),
                                                    field("refused", &UsageRecord::refused),
                                                    field("replaced", &UsageRecord::replaced),
                                                    field("files", &UsageRecord::files),
                                                    field("written", &UsageRecord::written),
                                                    field("seconds", &UsageRecord::seconds),
                                                });
  return r;
}

namespace {

constexpr std::size_t MAX_REPORT_BYTES = 16u << 20;
constexpr std::string_view CSV_HEADER =
    "kind,hour_utc,format,profile,app_version,rules_version,overlay_id,in_batch,refused,person,organization,"
    "address,code_name,place,date_shift,other,files,written,seconds";

std::string os_text(int err) { return std::system_category().message(err); }

fs::path folder_of(const host::Host& host) { return host.data_dir() / "usage-stats"; }

// The lock guard: the open records.lock holding the exclusive lock.
class Turn {
 public:
  explicit Turn(int fd) : fd_(fd) {}
  Turn(Turn&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Turn(const Turn&) = delete;  // owns the descriptor
  Turn& operator=(const Turn&) = delete;
  Turn& operator=(Turn&&) = delete;
  ~Turn() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  int fd_;
};

// Creates the folder, opens records.lock and waits for its exclusive lock.
Result<Turn> lock(const host::Host& host) {
  std::error_code ec;
  fs::create_directories(folder_of(host), ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path path = folder_of(host) / "records.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_text(errno));
  Turn turn(fd);
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return std::unexpected(os_text(errno));
  return turn;
}

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole records file as text; empty when it cannot be read, is too large or is not UTF-8.
std::string read_text(const fs::path& path) {
  auto bytes = host::read_file(path, MAX_RECORDS_BYTES);
  if (!bytes || !unicode::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

std::vector<UsageRecord> parse_lines(std::string_view text) {
  std::vector<UsageRecord> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto record = UsageRecord::parse(line)) out.push_back(std::move(*record));
  }
  return out;
}

std::string active_rules_version() { return token(rulepack::active()->version); }

// The report's top-level "overlay_id" when it is a string, read apart from the report record.
std::string overlay_of(std::string_view report_bytes) {
  const Json j = Json::parse(report_bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  const auto it = j.find("overlay_id");
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool enabled(const host::Host& host) {
  auto settings = host.load_settings();
  return settings && settings->usage_stats;
}

// Writes all bytes, continuing after a partial write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string number_or_empty(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

}  // namespace

// ---- Records ----

KindCounts KindCounts::of(const report::RedactionReport& report) {
  KindCounts k;
  for (const report::CategoryCount& c : report.categories) {
    if (c.label == "DATE" && report.date_shift) {
      k.date_shift += c.replaced;
    } else if (c.label == "CODENAME") {
      k.code_name += c.replaced;
    } else if (c.label == "LOCATION") {
      k.place += c.replaced;
    } else {
      const std::string_view word = labels::label_word(c.label, "en");
      if (word == "Address")
        k.address += c.replaced;
      else if (word == "Person")
        k.person += c.replaced;
      else if (word == "Organisation")
        k.organization += c.replaced;
      else
        k.other += c.replaced;
    }
  }
  return k;
}

std::string UsageRecord::to_json() const {
  Json j = Json::object();
  j["schema"] = schema;
  j["kind"] = kind;
  j["hour_utc"] = hour_utc;
  if (format) j["format"] = *format;
  j["profile"] = profile;
  j["app_version"] = app_version;
  j["rules_version"] = rules_version;
  j["overlay_id"] = overlay_id;
  if (in_batch) j["in_batch"] = *in_batch;
  j["refused"] = refused;
  if (replaced)
    j["replaced"] = Json{{"person", replaced->person},   {"organization", replaced->organization},
                         {"address", replaced->address}, {"code_name", replaced->code_name},
                         {"place", replaced->place},     {"date_shift", replaced->date_shift},
                         {"other", replaced->other}};
  if (files) j["files"] = *files;
  if (written) j["written"] = *written;
  if (seconds) j["seconds"] = *seconds;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<UsageRecord> UsageRecord::parse(std::string_view line) {
  auto read = json_read::read<UsageRecord>(line);
  if (!read || (read->kind != "file" && read->kind != "batch")) return std::nullopt;
  return std::move(*read);
}

std::string UsageStatus::to_json() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["path"] = path;
  j["files"] = files;
  j["written"] = written;
  j["refused"] = refused;
  j["batches"] = batches;
  j["first"] = first ? Json(*first) : Json(nullptr);
  j["last"] = last ? Json(*last) : Json(nullptr);
  Json formats = Json::object();
  for (const auto& [format, count] : by_format) formats[format] = count;
  j["byFormat"] = std::move(formats);
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- Value rules ----

std::string hour_text(std::int64_t unix_seconds) {
  const std::int64_t s = unix_seconds < 0 ? 0 : unix_seconds;
  const dates::Civil date = dates::civil_from_days(s / 86400);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:00", static_cast<long long>(date.year), date.month,
                date.day, static_cast<unsigned>(s % 86400 / 3600));
  return buf;
}

std::string hour_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return hour_text(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::string format_of(const fs::path& path) {
  std::string extension = batch::supported_extension(path);
  return extension.empty() ? "other" : extension;
}

std::string profile_of(std::string_view preset) {
  for (std::string_view p : {"share", "upload", "red_team", "km_archive"})
    if (p == preset) return std::string(p);
  return "other";
}

std::string token(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool sign = c == '-' || c == '.' || c == '_';
    if (!alnum && !(sign && !out.empty())) continue;
    out += c;
    if (out.size() == 64) break;
  }
  return out;
}

UsageRecord written_record(const fs::path& input, std::string_view report_bytes, std::string_view preset,
                           bool in_batch, std::string_view hour) {
  std::optional<report::RedactionReport> report;
  if (auto parsed = report::RedactionReport::from_json(report_bytes)) report = std::move(*parsed);
  UsageRecord r;
  r.kind = "file";
  r.hour_utc = hour;
  r.format = format_of(input);
  r.profile = profile_of(preset);
  r.app_version = token(report ? std::string_view(report->app_version) : APP_VERSION);
  r.rules_version = report ? token(report->rules_version) : active_rules_version();
  r.overlay_id = token(overlay_of(report_bytes));
  r.in_batch = in_batch;
  r.refused = 0;
  r.replaced = report ? KindCounts::of(*report) : KindCounts{};
  return r;
}

UsageRecord refused_record(const fs::path& input, std::string_view preset, std::string_view app_version,
                           bool in_batch, std::string_view hour) {
  UsageRecord r;
  r.kind = "file";
  r.hour_utc = hour;
  r.format = format_of(input);
  r.profile = profile_of(preset);
  r.app_version = token(app_version);
  r.rules_version = active_rules_version();
  r.overlay_id = "";
  r.in_batch = in_batch;
  r.refused = 1;
  return r;
}

std::vector<UsageRecord> batch_records(const batch::BatchSummary& summary, std::string_view hour) {
  std::vector<UsageRecord> out;
  std::optional<std::size_t> first_written;
  std::uint64_t written = 0, refused = 0;
  for (const batch::BatchItem& item : summary.items) {
    if (item.status == batch::ItemStatus::Done && item.report_json_path) {
      auto bytes = host::read_file(fs::path(*item.report_json_path), MAX_REPORT_BYTES);
      if (!first_written) first_written = out.size();
      out.push_back(written_record(fs::path(item.path), bytes ? std::string_view(*bytes) : std::string_view(),
                                   summary.preset, true, hour));
      ++written;
    } else if (item.refusal_summary) {
      out.push_back(refused_record(fs::path(item.path), summary.preset, summary.app_version, true, hour));
      ++refused;
    }
  }
  UsageRecord b;
  b.kind = "batch";
  b.hour_utc = hour;
  b.profile = profile_of(summary.preset);
  b.app_version = token(summary.app_version);
  if (first_written) {
    b.rules_version = out[*first_written].rules_version;
    b.overlay_id = out[*first_written].overlay_id;
  } else {
    b.rules_version = active_rules_version();
  }
  b.refused = refused;
  b.files = summary.total;
  b.written = written;
  b.seconds = summary.finished_unix > summary.started_unix ? summary.finished_unix - summary.started_unix : 0;
  out.push_back(std::move(b));
  return out;
}

void record_written(const host::Host& host, const fs::path& input, const fs::path& report_json,
                    std::string_view preset, bool in_batch) {
  if (!enabled(host)) return;
  auto bytes = host::read_file(report_json, MAX_REPORT_BYTES);
  (void)append(host, {written_record(input, bytes ? std::string_view(*bytes) : std::string_view(), preset,
                                     in_batch, hour_now())});
}

void record_refused(const host::Host& host, const fs::path& input, std::string_view preset, bool in_batch) {
  if (!enabled(host)) return;
  (void)append(host, {refused_record(input, preset, APP_VERSION, in_batch, hour_now())});
}

void record_batch(const host::Host& host, const batch::BatchSummary& summary) {
  if (!enabled(host)) return;
  (void)append(host, batch_records(summary, hour_now()));
}

// ---- The records file ----

fs::path records_path(const host::Host& host) { return folder_of(host) / "records.jsonl"; }

Result<void> append(const host::Host& host, const std::vector<UsageRecord>& records) {
  if (records.empty()) return {};
  auto turn = lock(host);
  if (!turn) return std::unexpected(turn.error());
  const int fd = ::open(records_path(host).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_text(errno));
  std::string text;
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && st.st_size > 0) {
    char last = '\n';
    const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
    if (n < 0) err = errno;
    if (n == 1 && last != '\n') text += '\n';
  }
  if (err == 0) {
    for (const UsageRecord& r : records) {
      text += r.to_json();
      text += '\n';
    }
    err = write_all(fd, text);
    // A write cut short (a full disk) takes back what it put: no torn line is left for the next
    // append to close. Under the lock no other append came in between.
    if (err != 0 && ::ftruncate(fd, st.st_size) == 0) static_cast<void>(::fsync(fd));
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err != 0) return std::unexpected(os_text(err));
  return {};
}

std::vector<UsageRecord> read_all(const host::Host& host) {
  const fs::path path = records_path(host);
  if (!regular_file_at(path)) return {};
  std::string text;
  {
    auto turn = lock(host);
    if (!turn) return {};
    text = read_text(path);
  }
  return parse_lines(text);
}

UsageStatus status(const host::Host& host) {
  UsageStatus s;
  s.enabled = enabled(host);
  s.path = host::display(records_path(host));
  for (const UsageRecord& r : read_all(host)) {
    if (r.kind == "batch") {
      ++s.batches;
    } else {
      ++s.files;
      s.refused += r.refused;
      if (r.replaced) {
        ++s.written;
        ++s.by_format[r.format.value_or("")];
      }
    }
    if (!s.first || r.hour_utc < *s.first) s.first = r.hour_utc;
    if (!s.last || r.hour_utc > *s.last) s.last = r.hour_utc;
  }
  return s;
}

Result<std::uint64_t> clear(const host::Host& host) {
  const fs::path path = records_path(host);
  if (!regular_file_at(path)) return 0;
  auto turn = lock(host);
  if (!turn) return std::unexpected(turn.error());
  const std::uint64_t count = parse_lines(read_text(path)).size();
  if (::unlink(path.c_str()) != 0) return std::unexpected(os_text(errno));
  return count;
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<std::uint64_t> export_csv(const host::Host& host, const fs::path& target) {
  // The records file itself (or a link to it) would be replaced by its own export.
  std::error_code same_error;
  if (fs::equivalent(target, records_path(host), same_error))
    return std::unexpected(messages::usage_export_onto_records(host::display(target)));
  const std::vector<UsageRecord> records = read_all(host);
  std::string text = "\xEF\xBB\xBF";
  text += CSV_HEADER;
  text += "\r\n";
  for (const UsageRecord& r : records) {
    std::vector<std::string> cells = {r.kind,
                                      r.hour_utc,
                                      r.format.value_or(""),
                                      r.profile,
                                      r.app_version,
                                      r.rules_version,
                                      r.overlay_id,
                                      r.in_batch ? (*r.in_batch ? "1" : "0") : "",
                                      std::to_string(r.refused)};
    if (r.replaced) {
      for (std::uint64_t n :
           {r.replaced->person, r.replaced->organization, r.replaced->address, r.replaced->code_name,
            r.replaced->place, r.replaced->date_shift, r.replaced->other})
        cells.push_back(std::to_string(n));
    } else {
      cells.insert(cells.end(), 7, std::string());
    }
    cells.push_back(number_or_empty(r.files));
    cells.push_back(number_or_empty(r.written));
    cells.push_back(number_or_empty(r.seconds));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) text += ',';
      text += csv_field(cells[i]);
    }
    text += "\r\n";
  }
  // What a killed export (or another of the programs' writers) left in the folder goes first.
  host::remove_dead_temporaries(target.has_parent_path() ? target.parent_path() : fs::path("."),
                                host::ANY_TARGET);
  if (auto written = host::write_replace(target, text); !written) return std::unexpected(written.error());
  return records.size();
}

Result<void> set_enabled(const host::Host& host, bool on) {
  auto settings = host.load_settings();
  if (!settings) return std::unexpected(settings.error());
  settings->usage_stats = on;
  return host.save_settings(*settings);
}

// ---- Commands of the settings page ----

Result<UsageStatus> get_usage_stats(const host::App& app) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  return status(*h);
}

Result<UsageStatus> set_usage_stats(const host::App& app, bool on) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  if (auto set = set_enabled(*h, on); !set) return std::unexpected(set.error());
  return status(*h);
}

Result<UsageStatus> clear_usage_stats(const host::App& app) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  if (auto cleared = clear(*h); !cleared) return std::unexpected(cleared.error());
  return status(*h);
}

Result<std::uint64_t> export_usage_stats(const host::App& app, const fs::path& path) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  return export_csv(*h, path);
}

}  // namespace usage_stats
