// The installation: where its data and configuration live, where the files shipped with the program
// are searched, and the few files that belong to it directly (the settings file's place, the
// report-signing seed "report-signing.key", the vault folder "vault", the notices file
// "THIRD_PARTY_NOTICES.txt"). Both programs find their folders through `host::host`.
//
// Folders: data `${XDG_DATA_HOME:-~/.local/share}/<APP_ID>`, configuration
// `${XDG_CONFIG_HOME:-~/.config}/<APP_ID>` (a relative XDG value is ignored), or one given folder for
// both (the command-line tool's --data-dir). Search folders, in order, repeats dropped: the
// executable's folder, `<exe folder>/../share/<APP_ID>` when it exists, the data folder.
//
// A `Host` is cheap, built anew by each command and never cached. Its operations share no memory and
// may run on any thread; no lock guards the files (both programs use them). Errors are finished texts
// for the user (the operating system's or the component's own description).
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/discovery.h"
#include "desktop/src/settings.h"
#include "vault/src/vault.h"

namespace ner {
class NerEngine;
}
namespace ocr {
class OcrEngine;
}

namespace host {

// The application's identifier: the name of its data, configuration and resource folders.
inline constexpr std::string_view APP_ID = "com.zoreradi.vivudizidesktop";

template <typename T>
using Result = std::expected<T, std::string>;

// What the program was started with that decides its folders: the command-line tool's --data-dir
// (both folders), or nothing for the per-user folders.
struct App {
  std::optional<std::filesystem::path> data_dir;
};

// The report-signing seed: 32 raw bytes, the Ed25519 secret key of the report signatures.
using Seed = std::array<unsigned char, 32>;

class Host {
 public:
  // Keeps the candidate search folders in order, dropping each one equal to a folder already kept
  // (same_folder), and records env_dylib_at_start().
  static Host make(std::filesystem::path data_dir, std::filesystem::path config_dir,
                   const std::vector<std::filesystem::path>& candidates);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& config_dir() const { return config_dir_; }
  const std::vector<std::filesystem::path>& search_dirs() const { return search_dirs_; }
  const std::optional<std::string>& dylib_at_start() const { return dylib_at_start_; }

  // config_dir/"settings.json"; creates config_dir with its missing parents on every call.
  Result<std::filesystem::path> settings_path() const;
  // The stored settings; the defaults, writing nothing, when the file cannot be queried (most often:
  // it does not exist); the reader's text when it is not UTF-8 or breaks the reading rules.
  Result<settings::AppSettings> load_settings() const;
  // Replaces the settings file whole: a temporary file in the same folder, fsync, rename. A failed
  // save leaves the previous file as it was.
  Result<void> save_settings(const settings::AppSettings& settings) const;
  // The matter vault rooted at data_dir/"vault", with the user's Secret Service. Where no store can
  // keep the key, its error says what to start in the session, and then ", or " and `way_out` when
  // one is given (another way the calling program takes the key).
  Result<vault::Vault> vault(std::string way_out = {}) const;
  // The report-signing seed, made from the random source on first use. Made in a data folder created
  // 0700 and put in place 0600 only where the name is free, so that of two first callers (of either
  // program) both answer the one seed that won. A file of another length than 32 bytes is an error
  // and is left as it is.
  Result<Seed> signing_seed() const;
  // The first search folder other than data_dir holding a regular file "THIRD_PARTY_NOTICES.txt"
  // (links followed); reads nothing.
  std::optional<std::filesystem::path> third_party_notices() const;

  // ---- Models and run-time libraries (models.cpp) ----
  // The search folders, ZORERADI_NER_MODEL_DIR when valid UTF-8 and not blank, and dylib_at_start().
  discovery::NerLookup ner_lookup() const;
  // The settings (their error text on failure) resolved with ner_lookup().
  Result<discovery::ResolvedNer> resolve_ner() const;
  // The same with ZORERADI_OCR_MODEL_DIR (any valid UTF-8 value; a blank one is ignored).
  Result<discovery::ResolvedNer> resolve_ocr() const;
  // The same with ZORERADI_PDFIUM_PATH (kept when valid UTF-8 and not blank).
  Result<discovery::ResolvedPdfium> resolve_pdfium() const;
  // Loads ONNX Runtime for the process from `library` (none: ORT_DYLIB_PATH as first seen, else the
  // loader's search for "libonnxruntime.so.1") unless it is loaded already. Fails with
  // messages::runtime_path_changed when the process loaded the runtime under another label
  // (dylib_label), else with the binding's error. The environment is never changed.
  Result<void> bind_runtime(const std::optional<std::filesystem::path>& library) const;
  // The entity model of `resolved`: nothing without a folder; bind_runtime's restart text; or the
  // engine's failure as messages::model_load_failed.
  Result<std::optional<std::shared_ptr<const ner::NerEngine>>> load_ner_from(
      const discovery::ResolvedNer& resolved) const;
  // The same for the OCR models.
  Result<std::optional<std::shared_ptr<const ocr::OcrEngine>>> load_ocr_from(
      const discovery::ResolvedNer& resolved) const;
  // Binds the PDF engine to the resolved library; with none resolved, whether an engine is bound
  // already. A failure is messages::pdf_error of the engine's error.
  Result<bool> ensure_pdf() const;

 private:
  Host() = default;
  std::filesystem::path data_dir_;
  std::filesystem::path config_dir_;
  std::vector<std::filesystem::path> search_dirs_;
  std::optional<std::string> dylib_at_start_;
};

// Builds the installation record: the folders of `app`, and the search folders. Fails with the path
// service's text when neither HOME nor the XDG variable gives a folder.
Result<Host> host(const App& app);

// `ORT_DYLIB_PATH` as the process first saw it: kept as written when set, valid UTF-8 and not blank.
// Read once per process (concurrent first calls read it once); later changes are not seen.
std::optional<std::string> env_dylib_at_start();

// An environment variable's value when it is set and valid UTF-8 (blank values included).
std::optional<std::string> env_text(const char* name);

// The label of a runtime choice: the path as displayed; with none, dylib_at_start's value; else
// "(env)".
std::string dylib_label(const std::optional<std::filesystem::path>& library);
// The label the process's first runtime load was made under; nothing before it.
std::optional<std::string> bound_runtime();

// Path equality component by component: repeated separators, a trailing separator and "." components
// do not make two paths differ; case and ".." do.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The path as text for the user: each byte of an invalid UTF-8 sequence written "\xff" (lower-case
// hex), as a shell's $'...' takes it, so that names differing only there stay apart.
std::string display(const std::filesystem::path& path);

// The whole file; the path as displayed, ": " and the operating system's text on failure, or a
// limit text when it holds more than max_bytes.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Opens a regular file (links followed) for reading. A FIFO, a device, a socket or a folder is refused
// before it is opened, and the open itself does not wait, so that reading an input never blocks. The
// descriptor (the caller closes it), or the operating system's text, or NOT_REGULAR.
inline constexpr std::string_view NOT_REGULAR = "not a regular file";
std::expected<int, std::string> open_regular(const std::filesystem::path& path);

// A file written whole under a temporary name beside its target
// (".{name}.zoreradi-{16 hex digits}.tmp", TEMPORARY_MARK), fsynced and held open under an exclusive
// lock from before its first byte until it is put in place (`commit`) or removed (`drop`, or the
// destructor). The lock tells remove_dead_temporaries that its writer still lives. Every temporary
// file of both programs outside the vault is one of these.
class Staged {
 public:
  // Creates the temporary exclusively with `mode` (before the file-creation mask), never through a
  // link, locks it and writes `bytes`; on failure nothing is left and the error is the operating
  // system's text. A temporary removed by a sweep before it was locked is made again under a new name.
  // Until it is put in place the temporary keeps only the owner's bits of its mode: what a killed
  // writer leaves is readable by its owner alone. The file gets the whole mode once in place.
  static Result<Staged> write(const std::filesystem::path& target, std::string_view bytes,
                              unsigned mode = 0666);
  Staged(Staged&& other) noexcept;
  Staged& operator=(Staged&&) = delete;
  Staged(const Staged&) = delete;  // one owner of the temporary
  ~Staged();
  const std::filesystem::path& target() const { return target_; }
  // Renames the temporary over the target (a link there is replaced, not followed) and fsyncs the
  // folder. Whether a file had the target's name before is answered by `replaced`; whether the file
  // is at the target (a failed folder flush leaves it there) by `placed`. Without `may_replace`, a
  // file that has the target's name by then is left as it is and the commit fails ("File exists").
  Result<void> commit(bool may_replace = true);
  // `commit` without the folder's flush: the caller flushes the folder (sync_folders) once all its
  // files are placed, and only then counts them as written.
  Result<void> place(bool may_replace = true);
  bool replaced() const { return replaced_; }
  bool placed() const { return placed_; }
  // Removes the temporary; does nothing once committed.
  void drop();

 private:
  Staged(std::filesystem::path target, std::filesystem::path temp, int fd, unsigned mode)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), mode_(mode) {}
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  unsigned mode_ = 0600;  // the placed file's permission bits (the creation mask applied)
  bool replaced_ = false;
  bool placed_ = false;
};

// Flushes the folder of each staged file's target, each folder once, the folders side by side; all
// are done when it returns. Fails with the path as displayed, ": " and the operating system's text
// of the first failure in the order the folders are first named.
Result<void> sync_folders(std::span<const Staged> staged);

// The mark in every temporary name of Staged and write_replace: ".{target}" + TEMPORARY_MARK + 16
// hex digits + ".tmp". No name a user gives a file is taken for one of ours without it.
inline constexpr std::string_view TEMPORARY_MARK = ".zoreradi-";

// The marks that take a temporary of any target.
inline constexpr std::string_view ANY_TARGET[] = {""};

// A temporary of Staged or write_replace whose writer is gone: none holds its lock.
struct DeadTemporary {
  std::filesystem::path path;
  std::string target;  // the target's file name as the temporary keeps it
  bool cut = false;    // the target's name was cut to fit: `target` is only its start
};

// The temporaries in `folder` of exactly our form whose target name holds one of `marks` (or was cut
// to fit), that are regular files and that no writer holds locked now, whatever their age. A user's
// file that merely looks like one (no TEMPORARY_MARK, or anything after the digits) is never listed.
std::vector<DeadTemporary> dead_temporaries(const std::filesystem::path& folder,
                                            std::span<const std::string_view> marks);

// Removes the temporaries dead_temporaries lists, each only while its lock can be had and the name
// still holds the file that was locked. Never fails; what cannot be read or removed is left.
void remove_dead_temporaries(const std::filesystem::path& folder, std::span<const std::string_view> marks);

// Removes the dead temporaries of the installation's own files: the signing seed and the settings
// in the data and configuration folders, and the rule pack files in data_dir/"rules". Each command
// that uses the folders calls it first. Never fails.
void remove_installation_temporaries(const Host& host);

// The lower-case hex SHA-256 of a regular file's bytes, read in pieces (links followed; a FIFO or a
// device is refused without waiting); nothing when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

// The permission bits of a file made from `source`: the source's read and write bits (links
// followed), before the file-creation mask, so that what is made from a private file stays private;
// 0600 when the source cannot be queried.
unsigned mode_from(const std::filesystem::path& source);

// Refuses, with messages::folder_is_link, the first of `folders` that is a symbolic link.
Result<void> refuse_linked_folders(std::span<const std::filesystem::path> folders);

// Replaces a file whole: writes a temporary file beside it (created exclusively with `mode`, before
// the file-creation mask), fsyncs it, renames it over `path` and fsyncs the folder. On failure the old
// file is unchanged and the temporary file removed; the error is the operating system's text.
Result<void> write_replace(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666);

// Makes `folder` with its missing parents (0777 before the file-creation mask) for a run's outputs
// and gives the folders it made, outermost first. Each of `no_links` (the folder and the output
// folders above it) that is a symbolic link is refused with messages::folder_is_link before anything
// is made; a failure to make one is messages::output_folder_failed, and what was made is removed.
Result<std::vector<std::filesystem::path>> make_output_folder(
    const std::filesystem::path& folder, std::span<const std::filesystem::path> no_links);
// Removes the folders make_output_folder made, innermost first, each only while it is empty.
void remove_made_folders(std::span<const std::filesystem::path> made);

// The notices found for the user: JSON {"path", "text"} in this order.
struct ThirdPartyNotices {
  std::string path;  // as displayed
  std::string text;
  std::string to_json() const;
};

// The command `third_party_notices`: the notices file and its text, or nothing when none is shipped;
// fails when the installation cannot be resolved or the file is unreadable or not UTF-8.
Result<std::optional<ThirdPartyNotices>> third_party_notices(const App& app);

}  // namespace host
