// Handing an output on to the maker's web page, and opening or showing a produced file.
//
// The page address carries only four facts read from the output's JSON report (rule-pack version,
// application version, preset, placeholder style) as query pairs; no content of the document ever
// leaves the machine here. Whether a path is an output of this application is decided by its name
// ("<stem>.redacted.<ext>" with its report, or "<stem>.refilled.<ext>" in a folder "Restored").
//
// Starting programs is not done here: the commands take a `Launcher`, which the desktop program
// fills from the launcher module (GIO and the file manager's D-Bus interface) and tests fake. Every
// failure is a finished text from the message catalogue. Paths in messages are shown as text with
// invalid UTF-8 replaced. The functions share no state and may run on any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/src/host.h"

namespace handoff {

// The built-in handoff page: https, path "/ask", no query and no fragment.
inline constexpr std::string_view DEFAULT_ENDPOINT = "https://app.zoreradi.example/ask";

// The four facts of a report; each empty when the report does not give it as a JSON string.
struct HandoffFacts {
  std::string rules_version;      // "rules_version" -> "rules"
  std::string app_version;        // "app_version" -> "app"
  std::string preset;             // "preset" -> "preset"
  std::string placeholder_style;  // "placeholder_style" -> "style"

  // Reads a report's JSON text: each top-level member that is a string; anything else (absent,
  // number, null, object, a root that is no object, text that is not JSON) gives the empty text.
  static HandoffFacts from_report(std::string_view report_json);
  bool operator==(const HandoffFacts&) const = default;
};

// What starts programs for the commands. Each answers nothing or the operating system's text.
struct Launcher {
  std::function<host::Result<void>(const std::filesystem::path&)> open_file;  // default application
  std::function<host::Result<void>(std::string_view)> open_url;               // default browser
  std::function<host::Result<void>(const std::filesystem::path&)> reveal;     // show in its folder
};

// The answer of get_handoff and set_handoff_endpoint.
struct HandoffDto {
  std::optional<std::string> endpoint;  // the stored replacement; none: the built-in page
  std::string default_endpoint{DEFAULT_ENDPOINT};
  // {"endpoint","defaultEndpoint"}, compact.
  std::string to_json() const;
};

// The complete page address: the endpoint trimmed, the pairs "from"="desktop", "rules", "app",
// "preset", "style" (empty facts left out) added to its query, its fragment kept after them. Fails
// with messages::handoff_endpoint_invalid of the trimmed endpoint unless that begins with exactly
// "https://", has a host, and holds no White_Space character and no quote.
host::Result<std::string> build_url(std::string_view endpoint, const HandoffFacts& facts);

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ with upper-case hexadecimal digits.
std::string encode(std::string_view value);

// Where the output's JSON report is expected: "<file name>.report.json" in the output folder's
// "Reports", unless only the output's own folder holds it.
std::filesystem::path report_path(const std::filesystem::path& output);

// The facts of the output's report; all empty when it cannot be read or is not JSON. Never fails.
HandoffFacts facts_for(const std::filesystem::path& output);

// A redacted output of this application: extension md, pdf, txt, eml, docx, xlsx or pptx (any ASCII
// case), stem ending in ".redacted" (exact case), else messages::output_not_ours; the file and its
// report must be regular files, else messages::output_not_found.
host::Result<void> check_output(const std::filesystem::path& path);

// A restored file: extension md, txt, docx, xlsx or pptx, stem ending in ".refilled", in a folder
// named "Restored" (any ASCII case), else messages::output_not_ours; the file must be a regular
// file, else messages::restored_not_found.
host::Result<void> check_restored(const std::filesystem::path& path);

// The launcher's operations with their catalogue texts: reveal -> messages::reveal_failed (the folder);
// open_file -> messages::output_open_failed; open_url refuses an address not beginning with
// "https://" (messages::handoff_endpoint_invalid) and words a failure as handoff_open_failed.
host::Result<void> reveal(const Launcher& launcher, const std::filesystem::path& path);
host::Result<void> open_file(const Launcher& launcher, const std::filesystem::path& path);
host::Result<void> open_url(const Launcher& launcher, std::string_view address);

// ---- The five commands ----
// The stored endpoint and the built-in one; fails with the folders' or the settings' text.
host::Result<HandoffDto> get_handoff(const host::App& app);
// Stores the trimmed endpoint (none when null or blank) once build_url accepts it; a refused or
// failed call changes nothing.
host::Result<HandoffDto> set_handoff_endpoint(const host::App& app,
                                              const std::optional<std::string>& endpoint);
// Shows the output in its folder when it exists (a failure ends the call before the page is
// opened), then opens the page with the report's facts; answers the address opened.
host::Result<std::string> send_to_zoreradi(const host::App& app, const std::filesystem::path& output,
                                           const Launcher& launcher);
// check_restored for a ".refilled" stem, else check_output; then the launcher.
host::Result<void> open_output(const std::filesystem::path& output, const Launcher& launcher);
host::Result<void> reveal_output(const std::filesystem::path& output, const Launcher& launcher);

}  // namespace handoff
