// Updates of the desktop program: the two update settings and their commands, the updater that
// checks a version manifest over https, downloads the package, verifies its minisign signature with
// the compiled-in release key and installs it, and the three uses the shell makes of it (the
// commands check_update and install_update, the start-up check).
//
// The manifest (at most MAX_MANIFEST_BYTES, fetched over https only, redirects included):
//   {"version": "0.6.0", "notes": "..." | null, "pub_date": "2025-06-01T09:05:00Z" | null,
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign signature file>",
//                                   "size": 123456}}}
// "notes", "pub_date" and "size" may be left out; other keys are skipped. "signature" is the text of
// the package's minisign signature file; "size", when given, is the package's exact length. The
// signature's trusted comment names the release in tab-separated fields, "version:0.6.0\tfile:<the
// last part of the package address>" (other fields allowed): a package is installed only when that
// version is the manifest's and newer than this program's, and that file name is the address's. A
// package is installed only into a self-contained installation (updater_package.h); anywhere else
// the check reports that there is no package for this platform.
//
// No state is kept between uses: each builds a new `Updater` from the settings as they are. Errors
// of the commands are finished texts for the user. Thread-safe: nothing is shared but libcurl's
// global set-up, made once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/src/host.h"
#include "desktop/src/states.h"

namespace updater {

inline constexpr std::string_view CURRENT_VERSION = "0.5.1";
// The built-in manifest address.
inline constexpr std::string_view DEFAULT_ENDPOINT =
    "https://app.zoreradi.example/desktop/updates/latest.json";
// The manifest's key for the platform this program was built for.
std::string_view platform_key();

inline constexpr std::size_t MAX_MANIFEST_BYTES = 1u << 20;
// The cap on a package whose size the manifest does not state.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 2ull << 30;

// ---- Settings ----
struct UpdateSettingsDto {
  std::optional<std::string> endpoint;  // as stored
  std::string default_endpoint{DEFAULT_ENDPOINT};
  bool auto_check = false;
  std::string current_version{CURRENT_VERSION};
  // {"endpoint","defaultEndpoint","autoCheck","currentVersion"}, compact.
  std::string to_json() const;
};

// Reads `text` as an absolute URL (libcurl's parser; surrounding blanks and controls ignored) and
// answers its lower-cased scheme; the parser's description when it is none, "relative URL without
// a base" for a text without a scheme.
std::expected<std::string, std::string> url_scheme(std::string_view text);

host::Result<UpdateSettingsDto> update_settings_dto(const host::App& app);
inline host::Result<UpdateSettingsDto> get_update_settings(const host::App& app) {
  return update_settings_dto(app);
}
// Stores the trimmed endpoint (none when null or blank) and the flag. An endpoint that is no URL
// fails with messages::update_endpoint_invalid of the parser's text, one that is not https with the
// same message of the trimmed endpoint; a failed call changes neither key.
host::Result<UpdateSettingsDto> set_update_settings(const host::App& app,
                                                    const std::optional<std::string>& endpoint,
                                                    bool auto_check);

// ---- The updater ----
// A failed check: no package for this platform (or no in-place install here), or anything else.
struct UpdateError {
  enum class Kind { NoPlatform, Other };
  Kind kind = Kind::Other;
  std::string text;  // the updater's description (English)
};

// The text for the user of a failed check: the fixed no-package text in the message language, or
// messages::update_check_failed of the description.
std::string update_error_message(const UpdateError& error);

// A newer version that the manifest offers.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the date text of pub_date
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;
};

// Called as the package arrives: (bytes so far, the server's length or none), then once done().
struct Progress {
  std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)> piece;
  std::function<void()> done;
};

// How an updater works; the defaults are those of the running program.
struct Options {
  std::string public_key;                        // minisign public-key text; empty: the release key
  std::optional<std::filesystem::path> ca_file;  // a CA bundle in place of the system's (tests)
  std::optional<std::filesystem::path> program;  // the running program; none: /proc/self/exe
  // Starts the installed program in place of this one; none: execv with this process's arguments.
  std::function<void(const std::filesystem::path& program)> restart;
  // Whether a batch or a document task is running (no install then); none: never.
  std::function<bool()> busy;
};

class Updater {
 public:
  // Refuses an endpoint that is not https (the URL must have been read already).
  static std::expected<Updater, std::string> build(std::string endpoint, Options options);

  const std::string& endpoint() const { return endpoint_; }
  // The manifest's offer when newer than CURRENT_VERSION; none when not.
  std::expected<std::optional<Update>, UpdateError> check() const;
  // Downloads the package (https only, at most its stated size), verifies its signature and the
  // release its trusted comment names, unpacks it beside the installation, swaps it in and restarts.
  // Fails with a description before anything is replaced, or when the swap itself fails (then the
  // old installation is back in place).
  std::expected<void, std::string> download_and_install(const Update& update, const Progress& progress) const;

 private:
  Updater(std::string endpoint, Options options)
      : endpoint_(std::move(endpoint)), options_(std::move(options)) {}
  std::string endpoint_;
  Options options_;
};

// The settings' endpoint (stored text when not blank, else the built-in one) read as a URL, and
// the updater for it; fails with the settings' text, messages::update_endpoint_invalid of the
// parser's text, or the updater's refusal.
host::Result<std::pair<Updater, std::string>> updater_for(const host::App& app, Options options = {});

// ---- The shell's three uses ----
// UpdateCheckDto, keys in order "available","version","currentVersion","notes","date","endpoint".
struct UpdateCheckDto {
  bool available = false;
  std::optional<std::string> version;
  std::string current_version{CURRENT_VERSION};
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string endpoint;
  std::string to_json() const;
};

// Sends an event to the page: its name and its JSON payload. Failures to send are the sink's own.
using EventSink = std::function<void(std::string_view event, std::string_view json)>;

host::Result<UpdateCheckDto> check_update(const host::App& app, Options options = {});
// Checks, downloads with "update-progress" events, verifies, installs and restarts. Refused while
// options.busy() holds or another install runs (messages::update_install_failed of "a batch or a
// document is still being processed"); nothing newer: the nothing-to-install text.
host::Result<void> install_update(const host::App& app, const EventSink& events, Options options = {});
// The start-up check: "update-available" {"version","notes"} when a newer version is offered;
// every failure dropped.
void background_check(const host::App& app, const EventSink& events, Options options = {});

// The `busy` test of the running program: a batch runs or a document task is writing.
std::function<bool()> work_running(const states::BatchShared& batch, const states::TaskShared& tasks);

// ---- Pieces, for tests ----
// A semantic version's order against another's (-1, 0, 1); none when either is not one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
// "2025-06-01T09:05:00Z" -> "2025-06-01 9:05:00.0 +00:00:00"; none for a text that is not RFC 3339.
std::optional<std::string> date_text(std::string_view rfc3339);

}  // namespace updater
