// The term-list commands: "deny" (a matter's must-redact list with kinds) and "allow" (the
// never-redact list of all matters, and a matter's own). Each change goes through the pipeline's
// lexicon operations, which hold the vault's locks; the lists are then printed as they stand.

#include "desktop/src/bin/cli/cli.h"

#include "desktop/src/terms.h"
#include "engine/src/lexicon.h"
#include "engine/src/unicode.h"

namespace cli {

namespace {

constexpr std::string_view LIST_SEPARATOR = "\u3001";  // 、

// The words from `first` on that are not blank.
std::vector<std::string> terms_from(const Args& args, std::size_t first) {
  std::vector<std::string> terms;
  for (std::size_t i = first; i < args.positional.size(); ++i)
    if (!unicode::trim(args.positional[i]).empty()) terms.push_back(args.positional[i]);
  return terms;
}

// A kind word: "auto" in any ASCII case means no kind; anything else must be a word of
// lexicon::deny_kind_label. "auto" is not trimmed, so " auto" is refused.
Result<std::optional<std::string_view>> kind_of(const std::string& word) {
  if (unicode::ascii_lower(word) == "auto") return std::optional<std::string_view>();
  if (auto label = lexicon::deny_kind_label(word)) return label;
  return usage_error("unknown kind " + quoted_form(word) + " (person | org | address | codename | auto)");
}

std::string joined(const std::vector<std::string>& items) {
  if (items.empty()) return "-";
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += LIST_SEPARATOR;
    out += item;
  }
  return out;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const unicode::Char c = unicode::decode_before(text, text.size());
    if (!unicode::is_white_space(c.cp)) break;
    text.remove_suffix(c.len);
  }
  return text;
}

Result<> change_deny(const vault::Vault& vault, const std::string& id, const Args& args) {
  const std::string& action = args.positional.front();
  if (action == "add") {
    const auto terms = terms_from(args, 1);
    if (terms.empty()) return usage_error("deny add <term>.. --matter M [--type T]");
    std::optional<std::string_view> kind;
    if (const std::string* type = args.option("type")) {
      auto read = kind_of(*type);
      if (!read) return std::unexpected(read.error());
      kind = *read;
    }
    if (auto added = pipeline::add_deny_terms_of_kind(vault, id, terms, kind); !added)
      return input_error(added.error());
    return {};
  }
  if (action == "remove") {
    const auto terms = terms_from(args, 1);
    if (terms.empty()) return usage_error("deny remove <term>.. --matter M");
    for (const std::string& term : terms)
      if (auto removed = pipeline::remove_lexicon_term(vault, id, false, term); !removed)
        return input_error(removed.error());
    return {};
  }
  if (action == "type") {
    if (args.positional.size() < 3)
      return usage_error("deny type <term> <person|org|address|codename|auto> --matter M");
    auto kind = kind_of(args.positional[2]);
    if (!kind) return std::unexpected(kind.error());
    if (auto set = pipeline::set_deny_term_kind(vault, id, args.positional[1], *kind); !set)
      return input_error(set.error());
    return {};
  }
  return usage_error("deny: unknown action " + quoted_form(action) + " (add | remove | type)");
}

}  // namespace

Result<> cmd_deny(Ctx& ctx, const Args& args) {
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto matter = matter_option(*vault, args);
  if (!matter) return std::unexpected(matter.error());
  if (!args.positional.empty())
    if (auto changed = change_deny(*vault, matter->id, args); !changed) return changed;

  auto entries = pipeline::deny_entries(*vault, matter->id);
  if (!entries) return input_error(entries.error());
  std::vector<std::string> shown;
  Json deny = Json::array();
  for (const auto& [term, kind] : *entries) {
    shown.push_back(term + " (" + kind.value_or("auto") + ")");
    deny.push_back(Json{{"kind", kind ? Json(*kind) : Json(nullptr)}, {"term", term}});
  }
  ctx.print(matter->id + " " + matter->name + ": " + joined(shown),
            Json{{"matter", Json{{"deny", std::move(deny)}, {"id", matter->id}}}});
  return {};
}

Result<> cmd_allow(Ctx& ctx, const Args& args) {
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  std::optional<vault::MatterMeta> matter;
  if (args.option("matter")) {
    auto found = matter_option(*vault, args);
    if (!found) return std::unexpected(found.error());
    matter = std::move(*found);
  }
  const bool global = args.flag("global");

  if (!args.positional.empty()) {
    const std::string& action = args.positional.front();
    if (action != "add" && action != "remove")
      return usage_error("allow: unknown action " + quoted_form(action) + " (add | remove)");
    const auto terms = terms_from(args, 1);
    if (terms.empty()) return usage_error("allow " + action + " <term>.. --global | --matter M");
    if (global == matter.has_value())
      return usage_error("allow " + action + ": say which list: --global, or --matter M (not both)");
    if (action == "add") {
      auto added = global ? pipeline::add_global_allow_terms(*vault, terms)
                          : pipeline::add_allow_terms(*vault, matter->id, terms);
      if (!added) return input_error(added.error());
    } else {
      for (const std::string& term : terms) {
        auto removed = global ? pipeline::remove_global_allow_term(*vault, term)
                              : pipeline::remove_lexicon_term(*vault, matter->id, true, term);
        if (!removed) return input_error(removed.error());
      }
    }
  }

  auto all = pipeline::global_allow_terms(*vault);
  if (!all) return input_error(all.error());
  std::string text = "all matters: " + joined(*all) + "\n";
  Json value = Json{{"global", *all}};
  if (matter) {
    auto own = pipeline::allow_terms(*vault, matter->id);
    if (!own) return input_error(own.error());
    text += matter->id + " " + matter->name + ": " + joined(*own) + "\n";
    value["matter"] = Json{{"allow", *own}, {"id", matter->id}};
  }
  ctx.print(trim_end(text), value);
  return {};
}

}  // namespace cli
