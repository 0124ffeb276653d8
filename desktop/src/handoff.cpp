#include "desktop/src/handoff.h"

#include <array>
#include <nlohmann/json.hpp>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/names.h"
#include "engine/src/unicode.h"

namespace handoff {
namespace fs = std::filesystem;

namespace {

// A report is a few megabytes at most; a larger file is not read for four short facts.
constexpr std::size_t MAX_REPORT_BYTES = 64u << 20;

constexpr std::array<std::string_view, 7> OUTPUT_EXTENSIONS = {"md",   "pdf",  "txt", "eml",
                                                               "docx", "xlsx", "pptx"};
constexpr std::array<std::string_view, 5> RESTORED_EXTENSIONS = {"md", "txt", "docx", "xlsx", "pptx"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// A path component as text; empty when it is not valid UTF-8.
std::string utf8_or_empty(const fs::path& p) {
  std::string s = p.string();
  return unicode::is_valid_utf8(s) ? s : std::string();
}

struct NameParts {
  std::string extension;  // ASCII-lower-cased, without the dot
  std::string stem;
};

NameParts name_parts(const fs::path& path) {
  const fs::path ext = path.extension();
  std::string e = utf8_or_empty(ext);
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  return {ascii_lowered(e), utf8_or_empty(path.stem())};
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view value) {
  for (std::string_view v : set)
    if (v == value) return true;
  return false;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool has_restored_stem(const fs::path& path) {
  const std::string stem = utf8_or_empty(path.stem());
  return stem.size() >= 9 && stem.ends_with(".refilled");
}

host::Result<HandoffDto> dto_of(const host::App& app) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  auto s = h->load_settings();
  if (!s) return std::unexpected(s.error());
  HandoffDto dto;
  dto.endpoint = s->handoff_endpoint;
  return dto;
}

}  // namespace

HandoffFacts HandoffFacts::from_report(std::string_view report_json) {
  HandoffFacts facts;
  const nlohmann::json root = nlohmann::json::parse(report_json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return facts;
  const auto take = [&](const char* key, std::string& into) {
    const auto at = root.find(key);
    if (at != root.end() && at->is_string()) into = at->get<std::string>();
  };
  take("rules_version", facts.rules_version);
  take("app_version", facts.app_version);
  take("preset", facts.preset);
  take("placeholder_style", facts.placeholder_style);
  return facts;
}

std::string HandoffDto::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["endpoint"] = endpoint ? nlohmann::ordered_json(*endpoint) : nlohmann::ordered_json(nullptr);
  j["defaultEndpoint"] = default_endpoint;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string encode(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '.' || b == '_' || b == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 15];
    }
  }
  return out;
}

host::Result<std::string> build_url(std::string_view endpoint, const HandoffFacts& facts) {
  const std::string_view trimmed = unicode::trim(endpoint);
  constexpr std::string_view SCHEME = "https://";
  bool ok = trimmed.size() > SCHEME.size() && trimmed.starts_with(SCHEME);
  if (ok) {
    const std::string_view rest = trimmed.substr(SCHEME.size());
    ok = rest.find_first_of("/?#") != 0;
  }
  for (std::size_t at = 0; ok && at < trimmed.size();) {
    const unicode::Char c = unicode::decode_at(trimmed, at);
    if (unicode::is_white_space(c.cp) || c.cp == '"' || c.cp == '\'') ok = false;
    at += c.len;
  }
  if (!ok) return std::unexpected(messages::handoff_endpoint_invalid(trimmed));

  const std::size_t hash = trimmed.find('#');
  const std::string_view base = trimmed.substr(0, hash);
  std::string url(base);
  char separator = base.find('?') == std::string_view::npos ? '?' : '&';
  const auto pair = [&](std::string_view key, std::string_view value) {
    if (value.empty()) return;
    url += separator;
    url += key;
    url += '=';
    url += encode(value);
    separator = '&';
  };
  pair("from", "desktop");
  pair("rules", facts.rules_version);
  pair("app", facts.app_version);
  pair("preset", facts.preset);
  pair("style", facts.placeholder_style);
  if (hash != std::string_view::npos) url.append(trimmed.substr(hash));
  return url;
}

fs::path report_path(const fs::path& output) {
  const std::string name = utf8_or_empty(output.filename()) + ".report.json";
  return pipeline::find_report(output.parent_path(), name);
}

HandoffFacts facts_for(const fs::path& output) {
  auto text = host::read_file(report_path(output), MAX_REPORT_BYTES);
  if (!text) return {};
  return HandoffFacts::from_report(*text);
}

host::Result<void> check_output(const fs::path& path) {
  const NameParts parts = name_parts(path);
  if (!one_of(OUTPUT_EXTENSIONS, parts.extension) || parts.stem.size() < 9 ||
      !parts.stem.ends_with(".redacted"))
    return std::unexpected(messages::output_not_ours(host::display(path)));
  if (!regular_file(path) || !regular_file(report_path(path)))
    return std::unexpected(messages::output_not_found(host::display(path)));
  return {};
}

host::Result<void> check_restored(const fs::path& path) {
  const NameParts parts = name_parts(path);
  const std::string folder = utf8_or_empty(path.parent_path().filename());
  if (!one_of(RESTORED_EXTENSIONS, parts.extension) || parts.stem.size() < 9 ||
      !parts.stem.ends_with(".refilled") || folder.size() != 8 || ascii_lowered(folder) != "restored")
    return std::unexpected(messages::output_not_ours(host::display(path)));
  if (!regular_file(path)) return std::unexpected(messages::restored_not_found(host::display(path)));
  return {};
}

host::Result<void> reveal(const Launcher& launcher, const fs::path& path) {
  // The launcher has already fallen back to opening the folder; its error texts (D-Bus, GIO) mean
  // nothing to a user, so the message names the folder to go to instead.
  if (auto r = launcher.reveal(path); !r)
    return std::unexpected(messages::reveal_failed(host::display(path.parent_path())));
  return {};
}

host::Result<void> open_file(const Launcher& launcher, const fs::path& path) {
  if (auto r = launcher.open_file(path); !r) return std::unexpected(messages::output_open_failed(r.error()));
  return {};
}

host::Result<void> open_url(const Launcher& launcher, std::string_view address) {
  if (!address.starts_with("https://")) return std::unexpected(messages::handoff_endpoint_invalid(address));
  if (auto r = launcher.open_url(address); !r)
    return std::unexpected(messages::handoff_open_failed(r.error()));
  return {};
}

host::Result<HandoffDto> get_handoff(const host::App& app) { return dto_of(app); }

host::Result<HandoffDto> set_handoff_endpoint(const host::App& app,
                                              const std::optional<std::string>& endpoint) {
  std::optional<std::string> stored;
  if (endpoint) {
    const std::string_view trimmed = unicode::trim(*endpoint);
    if (!trimmed.empty()) {
      if (auto url = build_url(trimmed, {}); !url)
        return std::unexpected(messages::handoff_endpoint_invalid(trimmed));
      stored = std::string(trimmed);
    }
  }
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  auto s = h->load_settings();
  if (!s) return std::unexpected(s.error());
  s->handoff_endpoint = std::move(stored);
  if (auto r = h->save_settings(*s); !r) return std::unexpected(r.error());
  return dto_of(app);
}

host::Result<std::string> send_to_zoreradi(const host::App& app, const fs::path& output,
                                           const Launcher& launcher) {
  auto h = host::host(app);
  if (!h) return std::unexpected(h.error());
  auto s = h->load_settings();
  if (!s) return std::unexpected(s.error());
  const std::string endpoint = s->handoff_endpoint.value_or(std::string(DEFAULT_ENDPOINT));
  auto address = build_url(endpoint, facts_for(output));
  if (!address) return std::unexpected(address.error());
  std::error_code ec;
  if (fs::exists(output, ec))
    if (auto r = reveal(launcher, output); !r) return std::unexpected(r.error());
  if (auto r = open_url(launcher, *address); !r) return std::unexpected(r.error());
  return *address;
}

host::Result<void> open_output(const fs::path& output, const Launcher& launcher) {
  if (auto r = has_restored_stem(output) ? check_restored(output) : check_output(output); !r) return r;
  return open_file(launcher, output);
}

host::Result<void> reveal_output(const fs::path& output, const Launcher& launcher) {
  if (auto r = has_restored_stem(output) ? check_restored(output) : check_output(output); !r) return r;
  return reveal(launcher, output);
}

}  // namespace handoff
