#include "desktop/src/bin/cli/cli.h"

// The run, in order: parse (a failure prints its message and the usage text, exit 1); help (usage
// on standard output, nothing else touched); message language; JSON; folders (failure: exit 2, no
// usage, no JSON); rule pack and overlay (their notes go to standard error and the run goes on);
// settings; dispatch. A handler prints its own result; `run` prints only help, notes and errors.
//
// The parser is a single pass over the arguments with no state beyond the argument index: a value
// option takes the next argument whatever it is, which is why no options library is used.

#include <unicode/uchar.h>

#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/load.h"
#include "desktop/src/pipeline/process.h"
#include "desktop/src/profiles.h"
#include "desktop/src/rulepack.h"
#include "engine/src/doclang.h"
#include "engine/src/unicode.h"
#include "vault/src/keystore.h"

namespace cli {

namespace {

// The usage text, fixed: 59 lines, each ending in a line feed.
constexpr std::string_view USAGE = R"USAGE(zoreradi-redact <command> [arguments] [options]

  matters                         list the matters of the vault
  matter new <name> [--style S]   create a matter (S: auto | judgment | label | label_es | label_fr | mask);
                                  auto, the default: each file's substitute names in that file's
                                  language (one letter per entity across them)
  matter follow M                 have matter M's substitute names follow each file's language from now on
  matter date-shift M on|off      move every date of the matter's files by its fixed offset
  matter rename M <new name>      give matter M a new name; its id and substitute names stay
  matter delete M --yes           delete matter M and the names behind its substitute names:
                                  files redacted under it can no longer be restored
  matter clear-records M --yes    forget what each substitute name of M's files stood for, place by
                                  place: they are then restored with full names (short names too)
  detect <file>   --matter M      what would be found (index, paragraph, label, tick, level, why, text)
                                  and the detection's fingerprint
  apply  <file>   --matter M      redact: ticks like the review step's defaults (or --ticks all,
                                  or --select i,j,k from `detect`); output in Redacted/ beside the file, signed report
                                  in Redacted/Reports/;
                                  --fingerprint F from `detect`: refuse if detection has changed since
  batch  <path>.. --matter M      many files / folders, each on its own; summary (with the manifest:
                                  file, output, report id, counts by kind) in Redacted/Reports/; run
                                  again, it skips the files it wrote that have not changed (--restart: none)
  refill <file>   --matter M      restore substitute names in a produced file; refused when it holds
                                  placeholders M never gave out (a file of another matter), unless --anyway
  verify <report.json|.pdf>       check a report's signature (the PDF embeds the JSON) and its output beside it
  status                          where things are: directories, models, rules, version
  allow [--matter M]              the never-redact lists: the one for all matters, and M's
  allow add|remove <term>.. --global | --matter M
                                  put terms on, or take them off, one never-redact list
  deny --matter M                 M's must-redact list, each term with its kind
  deny add <term>.. --matter M [--type person|org|address|codename]
                                  put terms on M's must-redact list; --type gives them a kind (their
                                  placeholder family), else the document's lines decide
  deny remove <term>.. --matter M
  deny type <term> <person|org|address|codename|auto> --matter M
  profiles                        the four built-in profiles as JSON (what each hides, ticks, strips, does with dates)
  rules [import <rules.json> | reset]   the active rule pack; import a signed one or go back to the built-in
  rules overlay [import <overlay.json> | remove]
                                  the overlay pack over it; import a signed one (one at a time) or remove it
  usage [on | off | status | export <file.csv> | clear --yes]
                                  usage statistics without content: counts, profile and versions per
                                  file written, never a name or a word; off by default, never sent anywhere

Options: --matter <id or name>  --preset upload|share|km_archive|red_team (default upload)  --ticks auto|all
         --select i,j,k  --fingerprint F  --style S  --raster-only  --global  --yes  --data-dir <dir>
         --lang zh|en|es|fr  --json  --keep-unread-images  (keep as is: PDF images unread, embedded files not rewritten)
         --summary-dir <dir>  (batch: the summary files go there, not beside the outputs)
         --restart  (batch: do every file again, whatever the last run wrote)
         --keep-chart-data  (Office: keep the workbook behind each chart; dropped by default)
         --report-lang auto|zh|en|es|fr  (apply, batch: the report's language for this run;
                                  default the matter's choice, else auto: the document's
                                  language, under any style)

Exit codes: 0 done · 1 usage · 2 input (missing or unsupported file, unknown matter)
            3 the pipeline refused or failed (its message says why) · 4 a model or runtime
            resolved but did not load · 5 verify: invalid, unsigned, or its output missing or
            changed · 6 batch: some files failed or were cancelled

ZORERADI_VAULT_KEY_HEX: the vault key as 64 hex characters, for machines without an OS keystore.
)USAGE";

struct OptionRow {
  std::string_view name;
  OptionKind kind;
};

constexpr OptionRow OPTIONS[] = {
    {"matter", OptionKind::Value},
    {"preset", OptionKind::Value},
    {"ticks", OptionKind::Value},
    {"select", OptionKind::Value},
    {"fingerprint", OptionKind::Value},
    {"style", OptionKind::Value},
    {"type", OptionKind::Value},
    {"lang", OptionKind::Value},
    {"data-dir", OptionKind::Value},
    {"summary-dir", OptionKind::Value},
    {"report-lang", OptionKind::Value},
    {"raster-only", OptionKind::Flag},
    {"global", OptionKind::Flag},
    {"yes", OptionKind::Flag},
    {"anyway", OptionKind::Flag},
    {"restart", OptionKind::Flag},
    {"keep-chart-data", OptionKind::Flag},
    {"keep-unread-images", OptionKind::Flag},
    {"json", OptionKind::Flag},
    {"help", OptionKind::Flag},
};

struct CommandRow {
  std::string_view word;
  Handler handler;
};

// The command words; "matter" dispatches on its subcommand itself.
constexpr CommandRow COMMANDS[] = {
    {"matters", cmd_matters}, {"matter", cmd_matter},     {"allow", cmd_allow},
    {"deny", cmd_deny},       {"profiles", cmd_profiles}, {"usage", cmd_usage},
    {"detect", cmd_detect},   {"apply", cmd_apply},       {"refill", cmd_refill},
    {"verify", cmd_verify},   {"status", cmd_status},     {"rules", cmd_rules},
    {"batch", cmd_batch},
};

void write_out(std::FILE* to, std::string_view text) { std::fwrite(text.data(), 1, text.size(), to); }

void write_line(std::FILE* to, std::string_view text) {
  write_out(to, text);
  write_out(to, "\n");
}

// The usage text and the one more line feed that ends it.
void write_usage(std::FILE* to) {
  write_out(to, USAGE);
  write_out(to, "\n");
}

// The environment variable's value when it is set to UTF-8 text.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Prints a failure: the compact error object (with --json, not for Verify and Batch, whose commands
// print their own result), the message, and for a Usage error the usage text.
void print_error(const CliError& error, bool json) {
  if (json && error.kind != ErrorKind::Verify && error.kind != ErrorKind::Batch) {
    Json object = {{"code", error.exit_code()}, {"error", error.message}, {"ok", false}};
    write_line(stdout, object.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  write_line(stderr, error.message);
  if (error.kind == ErrorKind::Usage) write_usage(stderr);
}

// Start-up's rule pack: the stored pack made active while it still verifies (which compiles it),
// else the note why not. The built-in pack is not compiled here: it becomes active on first use
// (rulepack::active), so commands that detect nothing never pay for compiling it.
std::optional<std::string> load_rule_pack(const host::Host& host) {
  auto loaded = rulepack::load_imported_with_key(host, rulepack::release_key());
  if (loaded) return std::nullopt;
  return messages::rules_stored_not_trusted(loaded.error());
}

void print_note(const std::optional<std::string>& note) {
  if (note && !note->empty()) write_line(stderr, *note);
}

// What a run that ran out of memory prints, made before the command starts: by then nothing may be
// left to build it with. Standard output gets the JSON error object (with --json), standard error
// the message.
std::string OOM_OUT;
std::string OOM_ERR;

// An allocation that failed where no caller can unwind (another thread, a function that may not
// throw) still ends the run with the message and the Pipeline error's code; the temporaries it
// leaves hold no lock and are removed by the next run. Anything else aborts as before.
[[noreturn]] void on_terminate() {
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      if (!OOM_OUT.empty()) (void)!::write(STDOUT_FILENO, OOM_OUT.data(), OOM_OUT.size());
      (void)!::write(STDERR_FILENO, OOM_ERR.data(), OOM_ERR.size());
      std::_Exit(static_cast<int>(ErrorKind::Pipeline) + 1);
    } catch (...) {
    }
  }
  std::abort();
}

}  // namespace

std::optional<OptionKind> option_kind(std::string_view name) {
  for (const OptionRow& row : OPTIONS)
    if (row.name == name) return row.kind;
  return std::nullopt;
}

const std::string* Args::option(std::string_view name) const {
  auto it = options.find(std::string(name));
  return it == options.end() ? nullptr : &it->second;
}

const std::string* Args::word(std::size_t index) const {
  return index < positional.size() ? &positional[index] : nullptr;
}

bool takes_path(std::string_view command, std::size_t index) {
  if (command == "batch") return true;
  return index == 0 && (command == "detect" || command == "apply" || command == "refill" || command == "verify");
}

std::expected<Args, std::string> parse_args(std::span<const std::string> arguments) {
  Args args;
  std::vector<std::string> words;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& arg = arguments[at];
    const bool text = unicode::is_valid_utf8(arg);
    if (arg == "-h") {
      args.flags.insert("help");
      continue;
    }
    if (arg.size() < 2 || !arg.starts_with("--")) {
      // The command word comes first, so it is known by the time a file name follows it.
      if (!text && (words.empty() || !takes_path(words.front(), words.size() - 1)))
        return std::unexpected("argument " + std::to_string(at + 1) + " is not UTF-8 text");
      words.push_back(arg);
      continue;
    }
    if (!text) return std::unexpected("argument " + std::to_string(at + 1) + " is not UTF-8 text");
    const std::string_view body = std::string_view(arg).substr(2);
    const std::size_t equals = body.find('=');
    const std::string name(body.substr(0, equals));
    const auto kind = option_kind(name);
    if (!kind) return std::unexpected("unknown option --" + name);
    if (*kind == OptionKind::Flag) {
      args.flags.insert(name);
      continue;
    }
    if (equals != std::string_view::npos) {
      args.options[name] = std::string(body.substr(equals + 1));
    } else if (at + 1 < arguments.size()) {
      const std::string& value = arguments[++at];
      if (!unicode::is_valid_utf8(value))
        return std::unexpected("argument " + std::to_string(at + 1) + " is not UTF-8 text");
      args.options[name] = value;
    } else {
      return std::unexpected("--" + name + " needs a value");
    }
  }
  if (!words.empty()) {
    args.command = std::move(words.front());
    words.erase(words.begin());
  }
  args.positional = std::move(words);
  return args;
}

std::string_view usage_text() { return USAGE; }

std::string quoted_form(std::string_view word) {
  std::string out = "\"";
  for (std::size_t at = 0; at < word.size();) {
    const unicode::Char c = unicode::decode_at(word, at);
    const bool malformed = c.cp == unicode::REPLACEMENT && c.len == 1;
    switch (c.cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default: {
        bool printable = !malformed;
        switch (u_charType(static_cast<UChar32>(c.cp))) {
          case U_CONTROL_CHAR:
          case U_FORMAT_CHAR:
          case U_SURROGATE:
          case U_PRIVATE_USE_CHAR:
          case U_UNASSIGNED:
          case U_LINE_SEPARATOR:
          case U_PARAGRAPH_SEPARATOR:
            printable = false;
            break;
          default:
            break;
        }
        if (printable) {
          out.append(word.substr(at, c.len));
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c.cp));
          out += buf;
        }
      }
    }
    at += c.len;
  }
  return out + "\"";
}

// ---- Ctx ----

void Ctx::print(std::string_view text, const Json& value) const {
  if (json_)
    write_line(stdout, value.dump(2, ' ', false, Json::error_handler_t::replace));
  else
    write_line(stdout, text);
}

void Ctx::print_made(std::string_view text, std::string_view json) const {
  write_line(stdout, json_ ? json : text);
}

void Ctx::print_piece(std::string_view piece) const { write_out(stdout, piece); }

Result<Ticks> Ctx::ticks(const Args& args) {
  const std::string* value = args.option("ticks");
  if (!value || *value == "auto") return Ticks::Defaults;
  if (*value == "all") return Ticks::All;
  return usage_error("--ticks must be auto or all, not " + quoted_form(*value));
}

Result<std::string> Ctx::preset(const Args& args) {
  const std::string* value = args.option("preset");
  const std::string name = value ? *value : "upload";
  if (!profiles::builtin(name)) return usage_error("unknown preset: " + name);
  return name;
}

Result<bool> Ctx::pdf_mode(const Args& args) const {
  auto settings = host_.load_settings();
  if (!settings) return input_error(settings.error());
  return settings->pdf_raster_only || args.flag("raster-only");
}

Result<std::optional<std::string>> Ctx::report_lang(const Args& args) {
  const std::string* value = args.option("report-lang");
  if (!value) return std::optional<std::string>();
  // The message is written here so the value shows in the tool's quoted form, like every other word.
  if (!doclang::parse_report_lang(*value))
    return usage_error("report language must be auto, zh, en, es or fr, not " + quoted_form(*value));
  return std::optional<std::string>(*value);
}

Result<vault::Vault> Ctx::vault() const {
  const std::filesystem::path root = host_.data_dir() / "vault";
  if (auto text = env_text(keystore::KEY_ENV_VAR.data())) {
    auto key = keystore::decode_key(unicode::trim(*text));
    OPENSSL_cleanse(text->data(), text->size());
    if (!key) return usage_error(std::string(keystore::KEY_ENV_VAR) + " must be 64 hex characters");
    auto opened = vault::Vault::open_with_key(root, *key);
    OPENSSL_cleanse(key->data(), key->size());
    if (!opened) return input_error(opened.error().message());
    return std::move(*opened);
  }
  // Without a Secret Service the error says how this tool takes the key instead.
  auto opened = host_.vault("give zoreradi-redact the vault key as 64 hexadecimal characters in " +
                            std::string(keystore::KEY_ENV_VAR));
  if (!opened) return input_error(opened.error());
  return std::move(*opened);
}

// ---- Folders ----

std::expected<host::Host, std::string> platform_host(std::optional<std::string> data_dir) {
  host::App app;
  if (data_dir) app.data_dir = std::filesystem::path(*data_dir);
  auto h = host::host(app);
  if (h) return std::move(*h);
  // The path service fails only when no folder can be found; say which one.
  if (h.error().find("XDG_CONFIG_HOME") != std::string::npos)
    return std::unexpected(std::string("no config directory on this system"));
  return std::unexpected(std::string("no data directory on this system"));
}

// ---- The run ----

std::optional<Handler> handler_for(std::string_view command) {
  for (const CommandRow& row : COMMANDS)
    if (row.word == command) return row.handler;
  return std::nullopt;
}

int run(std::span<const std::string> arguments) {
  auto parsed = parse_args(arguments);
  if (!parsed) {
    write_line(stderr, parsed.error());
    write_usage(stderr);
    return 1;
  }
  const Args& args = *parsed;
  if (args.flag("help")) {
    write_usage(stdout);
    return 0;
  }

  if (const std::string* lang = args.option("lang"))
    messages::set_lang(*lang);
  else if (auto env = env_text("ZORERADI_LANG"))
    messages::set_lang(*env);

  const bool json = args.flag("json");

  auto host = platform_host(args.option("data-dir") ? std::optional<std::string>(*args.option("data-dir"))
                                                    : std::nullopt);
  if (!host) {
    write_line(stderr, host.error());
    return 2;
  }
  Ctx ctx(std::move(*host), json);
  host::remove_installation_temporaries(ctx.host());  // what a killed run left in the tool's folders

  ctx.rules_note = load_rule_pack(ctx.host());
  print_note(ctx.rules_note);
  if (auto overlay = rulepack::load_overlay(ctx.host()); !overlay) print_note(overlay.error());

  ctx.keep_chart_data = args.flag("keep-chart-data");
  if (auto settings = ctx.host().load_settings()) {
    ctx.keep_chart_data = ctx.keep_chart_data || settings->keep_embedded_chart_data;
    ctx.eml_policy = settings->eml_policy;
  }
  pipeline::KEEP_CHART_DATA = ctx.keep_chart_data;
  pipeline::KEEP_UNREAD_IMAGES = args.flag("keep-unread-images");
  pipeline::set_eml_policy(ctx.eml_policy);

  const CliError out_of_memory{
      ErrorKind::Pipeline,
      messages::with_low_memory_hint("out of memory: the command stopped and wrote nothing")};
  OOM_ERR = out_of_memory.message + "\n";
  if (json)
    OOM_OUT = Json{{"code", out_of_memory.exit_code()}, {"error", out_of_memory.message}, {"ok", false}}.dump() +
              "\n";
  std::set_terminate(on_terminate);

  Result<> done;
  try {
    if (args.command.empty()) {
      done = usage_error("a command is required");
    } else if (auto handler = handler_for(args.command)) {
      done = (*handler)(ctx, args);
    } else {
      done = usage_error("unknown command " + quoted_form(args.command));
    }
  } catch (const std::bad_alloc&) {
    // The command's files are staged under temporaries that unwinding removed: nothing is in place.
    done = std::unexpected(out_of_memory);
  }
  const bool out_failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (done && out_failed) {
    // The result never reached its reader: not a success.
    write_line(stderr, "standard output could not be written: " + std::string(std::strerror(errno)));
    return 1;
  }
  if (done) return 0;
  print_error(done.error(), json);
  return done.error().exit_code();
}

}  // namespace cli
