#include "desktop/src/bin/desktop/page.h"

#include <glib.h>

#include "embedded/desktop_shell.h"

namespace page {

namespace {

constexpr std::string_view HTML = "text/html; charset=utf-8";
constexpr std::string_view SCRIPT = "text/javascript; charset=utf-8";
constexpr std::string_view STYLE = "text/css; charset=utf-8";

// "script=<name>\nstyle=<name>\n": the names the page build gave its two assets.
std::string_view asset_name(std::string_view key) {
  std::string_view names = embedded::desktop_shell::page_names_txt();
  while (!names.empty()) {
    const auto end = names.find('\n');
    std::string_view line = names.substr(0, end);
    names = end == std::string_view::npos ? std::string_view{} : names.substr(end + 1);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return line.substr(key.size() + 1);
  }
  return {};
}

}  // namespace

std::optional<Asset> find(std::string_view path) {
  namespace e = embedded::desktop_shell;
  if (path == "/index.html") return Asset{e::page_index_html(), HTML};
  constexpr std::string_view assets = "/assets/";
  if (path.starts_with(assets)) {
    const std::string_view name = path.substr(assets.size());
    if (name.empty()) return std::nullopt;
    if (name == asset_name("script")) return Asset{e::page_script_js(), SCRIPT};
    if (name == asset_name("style")) return Asset{e::page_style_css(), STYLE};
    return std::nullopt;
  }
#ifdef ZR_TEST_PAGES
  if (path == "/test/policy.html") return Asset{e::policy_html(), HTML};
  if (path == "/test/policy.js") return Asset{e::policy_js(), SCRIPT};
  if (path == "/test/second.html") return Asset{e::second_html(), HTML};
#endif
  return std::nullopt;
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(ORIGIN)) return false;
  const std::string_view rest = uri.substr(ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  const std::string text(uri_list);
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* hostname = nullptr;
    gchar* file = g_filename_from_uri(*uri, &hostname, nullptr);
    // A file:// URI naming another machine is no local path.
    const bool local = hostname == nullptr || std::string_view(hostname) == "localhost";
    if (file && local && g_path_is_absolute(file)) paths.emplace_back(file);
    g_free(file);
    g_free(hostname);
  }
  g_strfreev(uris);
  return paths;
}

std::string_view bridge_script() { return embedded::desktop_shell::bridge_js(); }

}  // namespace page
