// The command-line tool `zoreradi-redact`: one run parses its command line, resolves the folders it
// shares with the desktop application, loads the rule pack, the overlay and the settings, runs one
// command over the library code and prints text or JSON.
//
// This header holds what the commands share: the parsed command line (`Args`), the context of a run
// (`Ctx`) with its printing and option readers, the error type (`CliError`, whose kind decides the exit
// code), the quoted form of words in messages, and the handlers of each command family. `run` is the
// whole of one run; the program's `main` only calls it.
//
// Adding a command: write its handler beside the others (a `Handler`) and add its word to the
// dispatch table in cli.cpp.
//
// Texts are UTF-8. The tool's own texts (usage, command-line errors, headings) are English; texts from
// the library follow the message language. Everything runs on the calling thread; `run` sets the
// process-wide message language and rule-pack state before it dispatches.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/batch/records.h"
#include "desktop/src/host.h"
#include "desktop/src/progress.h"
#include "desktop/src/settings.h"
#include "vault/src/vault.h"

namespace detect {
struct Detection;
}
namespace ner {
class NerEngine;
}
namespace ocr {
class OcrEngine;
}
namespace pdf {
class OcrPage;
}
namespace pipeline {
class NerLine;
}
namespace rulepack {
struct ActiveRules;
struct ActiveOverlay;
}

namespace cli {

// JSON values whose objects keep their keys in ascending byte order, as everything the tool prints.
using Json = nlohmann::json;

// ---- The command line ----

enum class OptionKind : std::uint8_t { Flag, Value };

// The option of that exact name (without "--"), or none.
std::optional<OptionKind> option_kind(std::string_view name);

struct Args {
  std::string command;                         // the first positional word, or empty
  std::vector<std::string> positional;         // the other positional words, in order
  std::map<std::string, std::string> options;  // value options; a repeated one keeps its last value
  std::set<std::string> flags;                 // "help" also for -h

  bool flag(std::string_view name) const { return flags.contains(std::string(name)); }
  // The value of an option, or none.
  const std::string* option(std::string_view name) const;
  // The positional word at `index` (0 is the subcommand), or none.
  const std::string* word(std::size_t index) const;
};

// Whether the positional word at `index` (0 is the first after the command word) of `command` is a
// file or folder: file names are bytes, which need not be UTF-8.
bool takes_path(std::string_view command, std::size_t index);

// Reads the arguments after the program name: "--name=value", "--name value" (the next argument
// whatever it is), flags, "-h", positional words. Fails with the message to print before the usage
// text: "unknown option --NAME", "--NAME needs a value", or that an argument is not UTF-8 (every
// argument must be, but the paths `takes_path` names).
std::expected<Args, std::string> parse_args(std::span<const std::string> arguments);

// The usage text: 59 lines, each ending in a line feed.
std::string_view usage_text();

// ---- Errors ----

// The kind of a failure; the exit code is its number plus one.
enum class ErrorKind : std::uint8_t { Usage = 0, Input = 1, Pipeline = 2, Engine = 3, Verify = 4, Batch = 5 };

struct CliError {
  ErrorKind kind = ErrorKind::Usage;
  std::string message;

  int exit_code() const { return static_cast<int>(kind) + 1; }
};

template <typename T = void>
using Result = std::expected<T, CliError>;

inline std::unexpected<CliError> usage_error(std::string message) {
  return std::unexpected(CliError{ErrorKind::Usage, std::move(message)});
}
inline std::unexpected<CliError> input_error(std::string message) {
  return std::unexpected(CliError{ErrorKind::Input, std::move(message)});
}

// The word in double quotes for a message: \" \\ \t \r \n \0, and \u{hex} for every other character
// of the general categories Cc, Cf, Cs, Co, Cn, Zl and Zp; the rest unchanged. A malformed byte shows
// as \u{fffd}.
std::string quoted_form(std::string_view word);

// ---- The context of a run ----

// What detection's choice of ticks is.
enum class Ticks : std::uint8_t { Defaults, All };

// The models of one run, owned by the command; the lines over them are made on first use.
struct Engines {
  Engines();
  ~Engines();
  Engines(Engines&&) noexcept;
  Engines& operator=(Engines&&) noexcept;

  std::shared_ptr<const ner::NerEngine> ner;  // none: detection runs without the entity model

  // The uncached entity-model line over `ner`, or null without a model.
  pipeline::NerLine* line();
  // The OCR page reader, or null when no OCR model was found (scanned PDF pages are not read). The
  // models load when it reads its first page; a load failure is that page's OCR error.
  pdf::OcrPage* ocr_page();
  // `error` of a step that read pages through ocr_page, unless the OCR models (or the runtime under
  // them) failed to load on first use: then that failure, as the Engine error it is. Call it once the
  // step has returned.
  CliError failure_or(CliError error) const;

  struct PendingOcr;  // the models found, loaded on first use

 private:
  friend class Ctx;
  std::shared_ptr<PendingOcr> pending_;
  std::unique_ptr<pipeline::NerLine> line_;
  std::unique_ptr<pdf::OcrPage> page_;
};

class Ctx {
 public:
  Ctx(host::Host host, bool json) : host_(std::move(host)), json_(json) {}

  const host::Host& host() const { return host_; }
  bool json() const { return json_; }

  // Writes the pretty JSON (two-space indent) with --json, else the text; then a line feed, to
  // standard output.
  void print(std::string_view text, const Json& value) const;
  // The same for output made by the caller, `json` as the pretty JSON of its value.
  void print_made(std::string_view text, std::string_view json) const;
  // Writes a leading piece of such output to standard output as it is, no line feed after it: output
  // as large as the document goes out in pieces instead of being held whole; `print_made` ends it.
  void print_piece(std::string_view piece) const;

  // Option "ticks": "auto" or absent the defaults, "all" all.
  static Result<Ticks> ticks(const Args& args);
  // Option "preset", "upload" when absent; a name no preset has is a Usage error.
  static Result<std::string> preset(const Args& args);
  // Whether PDFs are redacted as page images: the setting or the flag "raster-only".
  Result<bool> pdf_mode(const Args& args) const;
  // Option "report-lang" exactly as given once it parses ("auto" and "" too); none when absent.
  static Result<std::optional<std::string>> report_lang(const Args& args);

  // The matter vault under the data folder: with the key of ZORERADI_VAULT_KEY_HEX (64 hexadecimal
  // digits after trimming; anything else is a Usage error) without touching the Secret Service,
  // else with the Secret Service's key. A vault failure is an Input error.
  Result<vault::Vault> vault() const;

  // The models detection needs: with `may_hold_pdf`, PDFium bound for the process and the OCR models
  // loaded when found; then the entity model when found. A failure is an Engine error.
  Result<Engines> engines(bool may_hold_pdf) const;

  // Start-up's reading of the settings, for the document commands: the chart-data choice (flag or
  // setting) and the e-mail attachment policy (the built-in one when the settings did not read).
  bool keep_chart_data = false;
  settings::EmlPolicy eml_policy;
  // Start-up's note on a stored rule pack that is not in use, for the command "rules".
  std::optional<std::string> rules_note;

 private:
  host::Host host_;
  bool json_ = false;
};

// ---- Folders ----

// The folders of a run: `data_dir` for both when given, else the per-user folders; fails with "no
// data directory on this system" (or "... config ...") when neither XDG nor HOME gives one.
std::expected<host::Host, std::string> platform_host(std::optional<std::string> data_dir);

// ---- Commands ----

using Handler = Result<> (*)(Ctx&, const Args&);

// matters.cpp
Result<> cmd_matters(Ctx& ctx, const Args& args);
Result<> cmd_matter(Ctx& ctx, const Args& args);  // dispatches on the subcommand
Result<> cmd_matter_new(Ctx& ctx, const Args& args);
Result<> cmd_matter_follow(Ctx& ctx, const Args& args);
Result<> cmd_matter_rename(Ctx& ctx, const Args& args);
Result<> cmd_matter_delete(Ctx& ctx, const Args& args);
Result<> cmd_matter_date_shift(Ctx& ctx, const Args& args);
Result<> cmd_matter_clear_records(Ctx& ctx, const Args& args);

// The matter whose id is `word`, else the one matter named exactly `word`; Input errors for none and
// for several (the count message).
Result<vault::MatterMeta> find_matter(const vault::Vault& vault, std::string_view word);
// The matter of the option "matter", a Usage error when it is absent.
Result<vault::MatterMeta> matter_option(const vault::Vault& vault, const Args& args);
// The id of the matter of the option "matter", for a command that reads the matter itself next: an
// id whose state file is there is taken without reading it, anything else goes through find_matter.
Result<std::string> matter_id_option(const vault::Vault& vault, const Args& args);
// {"createdUnix","id","name","style"}.
Json matter_json(const vault::MatterMeta& meta);
// "auto" for a matter that follows each document's language, else its style's code name.
std::string style_text(const vault::MatterMeta& meta);

// terms.cpp
Result<> cmd_deny(Ctx& ctx, const Args& args);
Result<> cmd_allow(Ctx& ctx, const Args& args);

// profiles.cpp
Result<> cmd_profiles(Ctx& ctx, const Args& args);

// batch.cpp
Result<> cmd_batch(Ctx& ctx, const Args& args);
// The line standard error gets for a batch event without --json: "{n} files" for Started, the
// "[i/n] name  status  (h hits, r replaced, t ms)" line for Item, nothing for Finished; with its line feed.
std::string batch_progress_line(const batch::BatchEvent& event, std::size_t files);
// The closing text of a batch: the counts, the summary path, the resume lines.
std::string batch_closing_text(const batch::BatchSummary& summary);

// usage.cpp
Result<> cmd_usage(Ctx& ctx, const Args& args);

// detect.cpp
Result<> cmd_detect(Ctx& ctx, const Args& args);
// The page progress of a file command as lines for standard error: on a document of at least 100
// pages, "{stage}: page {done} of {total}" each time another tenth of its pages is done (the last
// page included); nothing for shorter documents, reports without pages or a repeated tenth.
progress::Callback page_progress_lines();
// The first positional word as the input file: a Usage error without one, "no such file: {path}" (an
// Input error) when it names no regular file; the path as given otherwise.
Result<std::filesystem::path> input_file(const Args& args);
// "low" for a weak finding, else "high" from a score of 0.9, else "medium" (also for NaN).
std::string_view level_of(const detect::Detection& d);
// Where a paragraph sits, for the row's "@" column: none in the body without a label; the part alone
// without a label; the label alone in the body, a slide or a sheet or when it begins with the part's
// name; else the label, a space and the part.
std::optional<std::string> place_of(std::uint64_t para, std::span<const std::optional<std::string>> labels,
                                    std::span<const std::string_view> parts);

// apply.cpp
Result<> cmd_apply(Ctx& ctx, const Args& args);
// The indices of the option "select" over `count` findings: pieces cut at commas, trimmed, empty ones
// skipped, each an unsigned decimal (one "+" allowed) below `count`; a value that leaves no index is
// refused like a bad piece, with the whole value quoted.
Result<std::set<std::uint64_t>> parse_select(std::string_view value, std::uint64_t count);

// refill.cpp
Result<> cmd_refill(Ctx& ctx, const Args& args);
Result<> cmd_verify(Ctx& ctx, const Args& args);

// status.cpp
Result<> cmd_status(Ctx& ctx, const Args& args);

// rules.cpp
Result<> cmd_rules(Ctx& ctx, const Args& args);
// {"importedPath","note","overlay","overlayNote","ruleCount","source","version"} of a pack, with the
// overlay in force.
Json rules_json(const rulepack::ActiveRules& pack, const std::optional<std::string>& note);
// {"addedRules","allowTerms","baseVersion","codeNameOpeners","definedTerms","id","knownOrgs","path",
// "suppressedRules","version"}.
Json overlay_json(const rulepack::ActiveOverlay& overlay);
// One line on the overlay in force: its counts and openers, or why none is in use, or "overlay: none".
std::string overlay_line();

// ---- The run ----

// The handler of a command word, or none.
std::optional<Handler> handler_for(std::string_view command);

// One whole run over the arguments after the program name; the exit code (0 to 6).
int run(std::span<const std::string> arguments);

}  // namespace cli
