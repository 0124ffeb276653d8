// The command "rules": the rule pack and the overlay in force, a signed pack or overlay imported, the
// built-in pack taken back, the overlay removed. Imports verify against the release key built into
// the program; a refused import is a Verify error (exit 5) and changes nothing.

#include "desktop/src/bin/cli/cli.h"

#include <system_error>

#include "desktop/src/rulepack.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

std::unexpected<CliError> verify_error(std::string message) {
  return std::unexpected(CliError{ErrorKind::Verify, std::move(message)});
}

Result<fs::path> regular_file(const std::string& word) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(word), ec)) return input_error("no such file: " + word);
  return fs::path(word);
}

}  // namespace

Json overlay_json(const rulepack::ActiveOverlay& o) {
  return {{"addedRules", o.add_rules},
          {"allowTerms", o.allow_terms},
          {"baseVersion", o.base_version},
          {"codeNameOpeners", o.code_name_openers},
          {"definedTerms", o.defined_terms},
          {"id", o.id},
          {"knownOrgs", o.known_orgs},
          {"path", host::display(o.path)},
          {"suppressedRules", o.suppress_rule_ids},
          {"version", o.version}};
}

Json rules_json(const rulepack::ActiveRules& pack, const std::optional<std::string>& note) {
  const rulepack::InUse overlay = rulepack::overlay();
  const std::optional<std::string> overlay_note = rulepack::overlay_note();
  return {{"importedPath", pack.imported_path ? Json(host::display(*pack.imported_path)) : Json(nullptr)},
          {"note", note ? Json(*note) : Json(nullptr)},
          {"overlay", overlay ? overlay_json(*overlay) : Json(nullptr)},
          {"overlayNote", overlay_note ? Json(*overlay_note) : Json(nullptr)},
          {"ruleCount", pack.rule_count},
          {"source", pack.imported_path ? "imported" : "built_in"},
          {"version", pack.version}};
}

std::string overlay_line() {
  if (const rulepack::InUse o = rulepack::overlay()) {
    std::string openers = "[";
    for (std::size_t i = 0; i < o->code_name_openers.size(); ++i)
      openers += (i ? ", " : "") + quoted_form(o->code_name_openers[i]);
    openers += "]";
    return "overlay " + o->id + " " + o->version + " (base " + o->base_version + "; " +
           std::to_string(o->known_orgs) + " known orgs, " + std::to_string(o->defined_terms) +
           " defined terms, " + std::to_string(o->allow_terms) + " kept, +" + std::to_string(o->add_rules) +
           " / -" + std::to_string(o->suppress_rule_ids) + " rules, openers " + openers + ")";
  }
  if (const auto note = rulepack::overlay_note()) return "overlay: none in use (" + *note + ")";
  return "overlay: none";
}

Result<> cmd_rules(Ctx& ctx, const Args& args) {
  const std::string* action = args.word(0);
  if (!action) {
    const rulepack::Rules pack = rulepack::active();
    std::string text = pack->version + " (" + (pack->imported_path ? "imported" : "built_in") + ", " +
                       std::to_string(pack->rule_count) + " rules)";
    if (ctx.rules_note) text += "\n" + *ctx.rules_note;
    text += "\n" + overlay_line();
    ctx.print(text, rules_json(*pack, ctx.rules_note));
    return {};
  }
  if (*action == "reset") {
    auto pack = rulepack::reset(ctx.host());
    if (!pack) return input_error(pack.error());
    ctx.print("built-in " + (*pack)->version + " (" + std::to_string((*pack)->rule_count) + " rules)",
              rules_json(**pack, std::nullopt));
    return {};
  }
  if (*action == "import") {
    const std::string* word = args.word(1);
    if (!word) return usage_error("rules import <rules.json>");
    auto path = regular_file(*word);
    if (!path) return std::unexpected(path.error());
    auto pack = rulepack::import(ctx.host(), *path);
    if (!pack) return verify_error(pack.error());
    ctx.print("imported " + (*pack)->version + " (" + std::to_string((*pack)->rule_count) + " rules)",
              rules_json(**pack, std::nullopt));
    return {};
  }
  if (*action == "overlay") {
    const std::string* sub = args.word(1);
    if (!sub) {
      const rulepack::InUse overlay = rulepack::overlay();
      ctx.print(overlay_line(), overlay ? overlay_json(*overlay) : Json(nullptr));
      return {};
    }
    if (*sub == "import") {
      const std::string* word = args.word(2);
      if (!word) return usage_error("rules overlay import <overlay.json>");
      auto path = regular_file(*word);
      if (!path) return std::unexpected(path.error());
      auto overlay = rulepack::import_overlay(ctx.host(), *path);
      if (!overlay) return verify_error(overlay.error());
      ctx.print("imported " + overlay_line(), overlay_json(**overlay));
      return {};
    }
    if (*sub == "remove") {
      if (auto removed = rulepack::remove_overlay(ctx.host()); !removed) return input_error(removed.error());
      ctx.print("overlay removed", Json(nullptr));
      return {};
    }
    return usage_error("rules overlay: unknown action " + quoted_form(*sub) + " (import | remove)");
  }
  return usage_error("rules: unknown action " + quoted_form(*action) + " (import | reset | overlay)");
}

}  // namespace cli
