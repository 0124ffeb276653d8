// What the window shows: the page's files compiled into the program, served under the app's own URI
// scheme with their media types and the content security policy, and the rules that keep the view on
// that scheme. Pure functions over embedded bytes (plus GLib's URI helpers); no GTK.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace page {

// The scheme and host of every address the view may show: "zoreradi://app/index.html".
inline constexpr std::string_view SCHEME = "zoreradi";
inline constexpr std::string_view ORIGIN = "zoreradi://app";
inline constexpr std::string_view START_URI = "zoreradi://app/index.html";

// Sent with every answer of the scheme. The bridge comes in as a user script, so no inline script
// needs admitting.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

struct Asset {
  std::string_view bytes;
  std::string_view mime;  // with the charset for text
};

// The file served for a path of the app's origin: "/index.html", "/assets/<name of the build's script
// or style sheet>", and in test builds the policy check page under "/test/". Nothing for any other
// path (the query and fragment are not part of `path`).
std::optional<Asset> find(std::string_view path);

// True when `uri` is an address of the app's own origin (scheme and host compared exactly, as WebKit
// hands them over: lower case).
bool is_app_uri(std::string_view uri);

// The absolute local paths named by a "text/uri-list" drop, percent-decoded, in order; comment lines,
// blank lines and addresses that are not local file:// URIs are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The bridge's page side, installed as a user script before any page script runs.
std::string_view bridge_script();

}  // namespace page
