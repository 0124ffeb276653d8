#include "desktop/src/updater.h"

// The updater has three layers: the transfer (one libcurl easy handle per request, https only for
// the request and every redirect, certificates verified, a byte cap enforced as the body arrives),
// the manifest (read strictly, its version compared as a semantic version, its package picked by
// platform key) and the install (package to a temporary file beside the installation, signature
// checked over the whole file mapped read-only, tree unpacked beside the installation, two renames,
// restart). Nothing is replaced until the package verified and unpacked whole.

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "desktop/src/messages.h"
#include "desktop/src/minisign.h"
#include "desktop/src/rulepack.h"
#include "desktop/src/updater_package.h"
#include "engine/src/json_read.h"
#include "engine/src/unicode.h"

namespace updater {
namespace fs = std::filesystem;

// The manifest's records (declared here for the strict reader).
struct PlatformEntry {
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;
};
struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformEntry> platforms;
};
const json_read::Record<PlatformEntry>& json_record(const PlatformEntry*) {
  static const json_read::Record<PlatformEntry> r(
      "PlatformEntry", {
                           json_read::field("url", &PlatformEntry::url),
                           json_read::field("signature", &PlatformEntry::signature),
                           json_read::field("size", &PlatformEntry::size),
                       });
  return r;
}
const json_read::Record<Manifest>& json_record(const Manifest*) {
  static const json_read::Record<Manifest> r("Manifest",
                                             {
                                                 json_read::field("version", &Manifest::version),
                                                 json_read::field("notes", &Manifest::notes),
                                                 json_read::field("pub_date", &Manifest::pub_date),
                                                 json_read::field("platforms", &Manifest::platforms),
                                             });
  return r;
}

namespace {

using Json = nlohmann::ordered_json;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

std::string os_error(int err) { return std::generic_category().message(err); }

void curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool c0_or_space(char32_t c) { return c <= 0x20; }

// ---- Transfer ----

struct Transfer {
  // Takes each piece of the body; answers false to stop (the reason set in `refusal`).
  std::function<bool(std::string_view piece, std::optional<std::uint64_t> total)> piece;
  std::uint64_t cap = 0;
  std::string refusal;
  CURL* curl = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> total;
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  if (!t->piece(std::string_view(data, n), total)) return 0;
  return n;
}

// GETs `url` over https, handing the body to `t.piece`; the failure's description.
std::expected<void, std::string> fetch(const std::string& url, const std::optional<fs::path>& ca_file,
                                       Transfer& t) {
  curl_once();
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("the network library could not start"));
  t.curl = curl;
  char error[CURL_ERROR_SIZE] = {0};
  const std::string agent = "Diva Zarudo/" + std::string(CURRENT_VERSION);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls below 1 byte per second for a minute is given up.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  t.curl = nullptr;
  if (rc == CURLE_OK) return {};
  if (!t.refusal.empty()) return std::unexpected(t.refusal);
  return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
}

// ---- Versions and dates ----

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t end = s.find(sep, at);
    out.push_back(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

std::optional<SemVer> parse_version(std::string_view s) {
  if (const std::size_t plus = s.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(s.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    s = s.substr(0, plus);
  }
  SemVer v;
  if (const std::size_t dash = s.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(s.substr(dash + 1), '.')) {
      if (!identifier_ok(id) || (all_digits(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    s = s.substr(0, dash);
  }
  const auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  const auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int cmp(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

bool two_digits(std::string_view s, std::size_t at, int& out) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// ---- Install guard ----

std::atomic<bool> INSTALLING{false};

const char* const BUSY = "a batch or a document is still being processed";

// This process's arguments, from the kernel's record of them.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return args;
}

void exec_restart(const fs::path& program) {
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.emplace_back();
  args[0] = program.string();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
}

// A file descriptor and a file removed when the value goes.
class TempFile {
 public:
  explicit TempFile(const fs::path& folder, const std::string& stem) {
    std::string pattern = (folder / (stem + "-XXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) path_ = pattern;
  }
  TempFile(const TempFile&) = delete;  // owns the file
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { discard(); }
  // Closes and removes the file now.
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    fd_ = -1;
    path_.clear();
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }

 private:
  int fd_ = -1;
  fs::path path_;
};

std::expected<void, std::string> verify_file(int fd, std::uint64_t size, const minisign::PublicKey& key,
                                             const minisign::Signature& signature) {
  if (size == 0) return std::unexpected(std::string("the package is empty"));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return std::unexpected("reading the package failed: " + os_error(errno));
  auto ok = minisign::verify(key, signature, std::string_view(static_cast<const char*>(map), size));
  ::munmap(map, size);
  if (!ok)
    return std::unexpected("the package's signature does not verify: " +
                           std::string(minisign::text(ok.error())));
  return {};
}

// The file name at the end of a package address's path (query and fragment cut off).
std::string_view url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// The value of a "key:value" field of a trusted comment (fields apart by tabs); none when absent.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view key) {
  while (!comment.empty()) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == ':')
      return field.substr(key.size() + 1);
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

// The signed release: the signature's trusted comment (which its global signature covers) must name
// the offered version and the package's file name, and that version must be newer than this one, so
// that an older signed package offered as a newer one is refused.
std::expected<void, std::string> check_signed_release(std::string_view comment, const Update& update) {
  const auto version = comment_field(comment, "version");
  if (!version) return std::unexpected(std::string("the package's signature names no version"));
  if (*version != update.version)
    return std::unexpected("the package is signed as version " + std::string(*version) +
                           ", not as the offered version " + update.version);
  const auto order = compare_versions(*version, CURRENT_VERSION);
  if (!order || *order <= 0)
    return std::unexpected("the package's signed version " + std::string(*version) +
                           " is not newer than this version " + std::string(CURRENT_VERSION));
  const auto file = comment_field(comment, "file");
  const std::string_view wanted = url_file_name(update.url);
  if (!file || *file != wanted)
    return std::unexpected("the package is signed for the file " +
                           (file ? std::string(*file) : std::string("(none)")) + ", not for " +
                           std::string(wanted));
  return {};
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

std::function<bool()> work_running(const states::BatchShared& batch, const states::TaskShared& tasks) {
  return [&batch, &tasks] { return batch.running->load() || tasks.processing.load() > 0; };
}

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::string UpdateSettingsDto::to_json() const {
  Json j = Json::object();
  j["endpoint"] = text_or_null(endpoint);
  j["defaultEndpoint"] = default_endpoint;
  j["autoCheck"] = auto_check;
  j["currentVersion"] = current_version;
  return dump(j);
}

std::string UpdateCheckDto::to_json() const {
  Json j = Json::object();
  j["available"] = available;
  j["version"] = text_or_null(version);
  j["currentVersion"] = current_version;
  j["notes"] = text_or_null(notes);
  j["date"] = text_or_null(date);
  j["endpoint"] = endpoint;
  return dump(j);
}

std::expected<std::string, std::string> url_scheme(std::string_view text) {
  const std::string_view s = unicode::trim_by(text, c0_or_space);
  // A scheme: an ASCII letter, then letters, digits, "+", "-" or ".", up to ":".
  std::size_t i = 0;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!s.empty() && alpha(s[0])) {
    i = 1;
    while (i < s.size() &&
           (alpha(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '+' || s[i] == '-' || s[i] == '.'))
      ++i;
  }
  if (i == 0 || i >= s.size() || s[i] != ':')
    return std::unexpected(std::string("relative URL without a base"));
  curl_once();
  CURLU* url = curl_url();
  if (!url) return std::unexpected(std::string("out of memory"));
  const std::string whole(s);
  CURLUcode rc = curl_url_set(url, CURLUPART_URL, whole.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(url, CURLUPART_SCHEME, &scheme, 0);
  std::expected<std::string, std::string> out = std::unexpected(std::string(curl_url_strerror(rc)));
  if (rc == CURLUE_OK) {
    std::string lower(scheme);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out = lower;
  }
  curl_free(scheme);
  curl_url_cleanup(url);
  return out;
}

host::Result<UpdateSettingsDto> update_settings_dto(const host::App& app) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  auto s = h->load_settings();
  if (!s) return std::unexpected(s.error());
  UpdateSettingsDto dto;
  dto.endpoint = s->update_endpoint;
  dto.auto_check = s->update_auto_check;
  return dto;
}

host::Result<UpdateSettingsDto> set_update_settings(const host::App& app,
                                                    const std::optional<std::string>& endpoint,
                                                    bool auto_check) {
  std::optional<std::string> stored;
  if (endpoint) {
    const std::string_view trimmed = unicode::trim(*endpoint);
    if (!trimmed.empty()) {
      auto scheme = url_scheme(trimmed);
      if (!scheme) return std::unexpected(messages::update_endpoint_invalid(scheme.error()));
      if (*scheme != "https") return std::unexpected(messages::update_endpoint_invalid(trimmed));
      stored = std::string(trimmed);
    }
  }
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  auto s = h->load_settings();
  if (!s) return std::unexpected(s.error());
  s->update_endpoint = std::move(stored);
  s->update_auto_check = auto_check;
  auto h2 = host::host(app);
  if (!h2) return std::unexpected(h2.error());
  if (auto r = h2->save_settings(*s); !r) return std::unexpected(r.error());
  return update_settings_dto(app);
}

std::string update_error_message(const UpdateError& error) {
  if (error.kind == UpdateError::Kind::NoPlatform) return messages::update_no_package();
  return messages::update_check_failed(error.text);
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  if (int c = cmp(x->major, y->major)) return c;
  if (int c = cmp(x->minor, y->minor)) return c;
  if (int c = cmp(x->patch, y->patch)) return c;
  if (x->pre.empty() || y->pre.empty()) return cmp(x->pre.empty(), y->pre.empty());
  for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    const std::string& p = x->pre[i];
    const std::string& q = y->pre[i];
    const bool pn = all_digits(p), qn = all_digits(q);
    if (pn && qn) {
      if (int c = cmp(*number(p), *number(q))) return c;
    } else if (pn != qn) {
      return pn ? -1 : 1;
    } else if (p != q) {
      return p < q ? -1 : 1;
    }
  }
  return cmp(x->pre.size(), y->pre.size());
}

std::optional<std::string> date_text(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  int year_hi = 0, year_lo = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (s.size() < 20 || !two_digits(s, 0, year_hi) || !two_digits(s, 2, year_lo) || s[4] != '-' ||
      !two_digits(s, 5, month) || s[7] != '-' || !two_digits(s, 8, day) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !two_digits(s, 11, hour) || s[13] != ':' ||
      !two_digits(s, 14, minute) || s[16] != ':' || !two_digits(s, 17, second))
    return std::nullopt;
  const int year = year_hi * 100 + year_lo;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > DAYS[month - 1] + (month == 2 && leap) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  std::size_t at = 19;
  std::string fraction;
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') fraction += s[at++];
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  char sign = '+';
  int off_h = 0, off_m = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && two_digits(s, at + 1, off_h) &&
             s[at + 3] == ':' && two_digits(s, at + 4, off_m)) {
    if (off_h > 23 || off_m > 59) return std::nullopt;
    if (off_h || off_m) sign = s[at];
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", year, month, day, hour,
                minute, second, fraction.c_str(), sign, off_h, off_m);
  return std::string(out);
}

std::expected<Updater, std::string> Updater::build(std::string endpoint, Options options) {
  auto scheme = url_scheme(endpoint);
  if (!scheme || *scheme != "https")
    return std::unexpected("The update endpoint must be an https address: " + endpoint);
  return Updater(std::move(endpoint), std::move(options));
}

std::expected<std::optional<Update>, UpdateError> Updater::check() const {
  const fs::path program = options_.program.value_or("/proc/self/exe");
  if (auto root = updater_package::installation_of(program); !root)
    return std::unexpected(UpdateError{UpdateError::Kind::NoPlatform, root.error()});
  std::string body;
  Transfer t;
  t.cap = MAX_MANIFEST_BYTES;
  t.piece = [&](std::string_view piece, std::optional<std::uint64_t>) {
    if (body.size() + piece.size() > MAX_MANIFEST_BYTES) {
      t.refusal = "the manifest is larger than 1 MiB";
      return false;
    }
    body.append(piece);
    return true;
  };
  // The address the endpoint reads as: a hand-edited setting may carry blanks around it.
  const std::string address(unicode::trim_by(endpoint_, c0_or_space));
  if (auto r = fetch(address, options_.ca_file, t); !r)
    return std::unexpected(UpdateError{UpdateError::Kind::Other, r.error()});
  auto manifest = json_read::read<Manifest>(body);
  if (!manifest)
    return std::unexpected(
        UpdateError{UpdateError::Kind::Other, "the manifest cannot be read: " + manifest.error().text()});
  const auto order = compare_versions(manifest->version, CURRENT_VERSION);
  if (!order)
    return std::unexpected(UpdateError{
        UpdateError::Kind::Other, "the manifest's version is not a semantic version: " + manifest->version});
  std::optional<std::string> date;
  if (manifest->pub_date) {
    date = date_text(*manifest->pub_date);
    if (!date)
      return std::unexpected(
          UpdateError{UpdateError::Kind::Other,
                      "the manifest's pub_date is not an RFC 3339 date: " + *manifest->pub_date});
  }
  if (*order <= 0) return std::optional<Update>();
  const auto entry = manifest->platforms.find(std::string(platform_key()));
  if (entry == manifest->platforms.end())
    return std::unexpected(UpdateError{UpdateError::Kind::NoPlatform,
                                       "the manifest lists no package for " + std::string(platform_key())});
  Update u;
  u.version = manifest->version;
  u.current_version = std::string(CURRENT_VERSION);
  u.notes = manifest->notes;
  u.date = date;
  u.url = entry->second.url;
  u.signature = entry->second.signature;
  u.size = entry->second.size;
  return std::optional<Update>(std::move(u));
}

std::expected<void, std::string> Updater::download_and_install(const Update& update,
                                                               const Progress& progress) const {
  const auto busy = [&] { return options_.busy && options_.busy(); };
  if (busy()) return std::unexpected(std::string(BUSY));
  const fs::path program = options_.program.value_or("/proc/self/exe");
  auto root = updater_package::installation_of(program);
  if (!root) return std::unexpected(root.error());
  auto scheme = url_scheme(update.url);
  if (!scheme || *scheme != "https")
    return std::unexpected("the package address is not an https address: " + update.url);
  const std::string key_text =
      options_.public_key.empty() ? std::string(rulepack::release_key()) : options_.public_key;
  auto key = minisign::PublicKey::decode(key_text);
  if (!key)
    return std::unexpected("the release key cannot be read: " + std::string(minisign::text(key.error())));
  auto signature = minisign::Signature::decode(update.signature);
  if (!signature)
    return std::unexpected("the package's signature cannot be read: " +
                           std::string(minisign::text(signature.error())));

  const fs::path parent = root->parent_path();
  const std::string name = root->filename().string();
  TempFile package(parent, "." + name + ".download");
  if (package.fd() < 0) return std::unexpected("the package cannot be stored: " + os_error(errno));
  const std::uint64_t cap = update.size.value_or(MAX_PACKAGE_BYTES);
  std::uint64_t downloaded = 0;
  Transfer t;
  t.cap = cap;
  t.piece = [&](std::string_view piece, std::optional<std::uint64_t> total) {
    if (downloaded + piece.size() > cap) {
      t.refusal = "the package is larger than the " + std::to_string(cap) + " bytes allowed";
      return false;
    }
    for (std::size_t off = 0; off < piece.size();) {
      const ssize_t w = ::write(package.fd(), piece.data() + off, piece.size() - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        t.refusal = "the package cannot be stored: " + os_error(errno);
        return false;
      }
      off += static_cast<std::size_t>(w);
    }
    downloaded += piece.size();
    if (progress.piece) progress.piece(downloaded, total);
    return true;
  };
  if (auto r = fetch(update.url, options_.ca_file, t); !r) return std::unexpected(r.error());
  if (progress.done) progress.done();
  if (update.size && downloaded != *update.size)
    return std::unexpected("the package has " + std::to_string(downloaded) +
                           " bytes where the manifest states " + std::to_string(*update.size));
  if (auto r = verify_file(package.fd(), downloaded, *key, *signature); !r) return r;
  if (auto r = check_signed_release(signature->trusted_comment, update); !r) return r;

  std::string pattern = (parent / ("." + name + ".new-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected("the package cannot be unpacked: " + os_error(errno));
  const fs::path staged = pattern;
  if (::chmod(staged.c_str(), 0755) != 0) {
    remove_tree(staged);
    return std::unexpected("the package cannot be unpacked: " + os_error(errno));
  }
  auto unpacked = updater_package::unpack(package.path(), staged);
  package.discard();
  if (unpacked) unpacked = updater_package::check_tree(staged);
  if (unpacked && busy()) unpacked = std::unexpected(std::string(BUSY));
  if (unpacked) unpacked = updater_package::swap(*root, staged);
  if (!unpacked) {
    remove_tree(staged);
    return std::unexpected(unpacked.error());
  }
  const fs::path installed = updater_package::program_in(*root);
  if (options_.restart) {
    options_.restart(installed);
    return {};
  }
  exec_restart(installed);
  return std::unexpected("the new version is installed but could not be started: " + os_error(errno));
}

host::Result<std::pair<Updater, std::string>> updater_for(const host::App& app, Options options) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  auto s = h->load_settings();
  if (!s) return std::unexpected(s.error());
  std::string endpoint(DEFAULT_ENDPOINT);
  if (s->update_endpoint && !unicode::trim(*s->update_endpoint).empty()) endpoint = *s->update_endpoint;
  if (auto scheme = url_scheme(endpoint); !scheme)
    return std::unexpected(messages::update_endpoint_invalid(scheme.error()));
  auto updater = Updater::build(endpoint, std::move(options));
  if (!updater) return std::unexpected(updater.error());
  return std::pair<Updater, std::string>(std::move(*updater), std::move(endpoint));
}

host::Result<UpdateCheckDto> check_update(const host::App& app, Options options) {
  auto built = updater_for(app, std::move(options));
  if (!built) return std::unexpected(built.error());
  auto found = built->first.check();
  if (!found) return std::unexpected(update_error_message(found.error()));
  UpdateCheckDto dto;
  dto.endpoint = built->second;
  if (*found) {
    dto.available = true;
    dto.version = (*found)->version;
    dto.current_version = (*found)->current_version;
    dto.notes = (*found)->notes;
    dto.date = (*found)->date;
  }
  return dto;
}

host::Result<void> install_update(const host::App& app, const EventSink& events, Options options) {
  // One install at a time: the second is refused as work in progress.
  if (INSTALLING.exchange(true)) return std::unexpected(messages::update_install_failed(BUSY));
  struct Release {
    ~Release() { INSTALLING = false; }
  } release;
  if (options.busy && options.busy()) return std::unexpected(messages::update_install_failed(BUSY));
  auto built = updater_for(app, std::move(options));
  if (!built) return std::unexpected(built.error());
  auto found = built->first.check();
  if (!found) return std::unexpected(update_error_message(found.error()));
  if (!*found) return std::unexpected(messages::update_nothing_to_install());
  Progress progress;
  progress.piece = [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    Json j = Json::object();
    j["downloaded"] = downloaded;
    j["total"] = total ? Json(*total) : Json(nullptr);
    j["done"] = false;
    if (events) events("update-progress", dump(j));
  };
  progress.done = [&] {
    if (events) events("update-progress", R"({"done":true})");
  };
  if (auto r = built->first.download_and_install(**found, progress); !r)
    return std::unexpected(messages::update_install_failed(r.error()));
  return {};
}

void background_check(const host::App& app, const EventSink& events, Options options) {
  auto built = updater_for(app, std::move(options));
  if (!built) return;
  auto found = built->first.check();
  if (!found || !*found) return;
  Json j = Json::object();
  j["version"] = (*found)->version;
  j["notes"] = text_or_null((*found)->notes);
  if (events) events("update-available", dump(j));
}

}  // namespace updater
