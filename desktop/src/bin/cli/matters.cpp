// The matter commands: "matters" and "matter <subcommand>", and the look-up of a matter by id or
// name that every matter-scoped command uses.

#include "desktop/src/bin/cli/cli.h"

#include <sys/stat.h>

#include "desktop/src/matter_ops.h"
#include "desktop/src/messages.h"
#include "desktop/src/terms.h"
#include "engine/src/unicode.h"

namespace cli {

namespace {

constexpr std::string_view MATTER_SUMMARY =
    "matter new <name> [--style S] | matter follow <id or name> | matter date-shift <id or name> on|off | "
    "matter rename <id or name> <new name> | matter delete <id or name> --yes | matter clear-records <id or "
    "name> --yes";

bool blank(const std::string* word) { return !word || unicode::trim(*word).empty(); }

// "ID  NAME  (STYLE)"
std::string matter_line(const vault::MatterMeta& meta) {
  return meta.id + "  " + meta.name + "  (" + style_text(meta) + ")";
}

void print_matter(const Ctx& ctx, const vault::MatterMeta& meta) {
  ctx.print(matter_line(meta), matter_json(meta));
}

}  // namespace

std::string style_text(const vault::MatterMeta& meta) {
  if (meta.follows_documents) return "auto";
  return std::string(meta.style.code_name());
}

Json matter_json(const vault::MatterMeta& meta) {
  return Json{
      {"createdUnix", meta.created_unix}, {"id", meta.id}, {"name", meta.name}, {"style", style_text(meta)}};
}

Result<vault::MatterMeta> find_matter(const vault::Vault& vault, std::string_view word) {
  // An id names its matter before any name does: that matter alone is read, not every matter.
  // A matter that is there but does not open (a damaged file, another key) is named by its reason:
  // "no matter" would send the user off to make a new one beside it.
  if (vault::is_matter_id(word)) {
    auto state = vault.read_matter(word, true);
    if (state) return std::move(state->meta);
    if (state.error().kind != vault::VaultError::Kind::NotFound) return input_error(state.error().message());
  }
  auto list = vault.list_matters();
  if (!list) return input_error(list.error().message());
  std::vector<const vault::MatterMeta*> named;
  for (const vault::MatterMeta& meta : list->matters) {
    if (meta.id == word) return meta;
    if (meta.name == word) named.push_back(&meta);
  }
  if (named.size() == 1) return *named.front();
  if (named.empty()) return input_error("no matter with id or name " + quoted_form(word));
  return input_error(std::to_string(named.size()) + " matters are named " + quoted_form(word) +
                     "; use the id (see `matters`)");
}

Result<vault::MatterMeta> matter_option(const vault::Vault& vault, const Args& args) {
  const std::string* word = args.option("matter");
  if (!word) return usage_error("--matter <id or name> is required");
  return find_matter(vault, *word);
}

Result<std::string> matter_id_option(const vault::Vault& vault, const Args& args) {
  const std::string* word = args.option("matter");
  if (!word) return usage_error("--matter <id or name> is required");
  // The state of a large matter takes long to decrypt and parse, and the caller reads it again
  // under the matter's lock: a state that cannot be read fails there.
  if (vault::is_matter_id(*word)) {
    struct stat st {};
    if (::stat(vault.file_path(vault::FileKind::MatterState, *word).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return *word;
  }
  auto meta = find_matter(vault, *word);
  if (!meta) return std::unexpected(meta.error());
  return std::move(meta->id);
}

Result<> cmd_matters(Ctx& ctx, const Args&) {
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto list = vault->list_matters();
  if (!list) return input_error(list.error().message());
  std::string text;
  Json entries = Json::array();
  for (const vault::MatterMeta& meta : list->matters) {
    auto shift = pipeline::date_shift(*vault, meta.id);
    const bool shifted = shift && shift->enabled;  // unreadable reads as off
    text += matter_line(meta);
    if (shifted) text += "  date-shift on";
    text += '\n';
    Json entry = matter_json(meta);
    entry["dateShift"] = shifted;
    entries.push_back(std::move(entry));
  }
  if (list->unreadable > 0) text += std::to_string(list->unreadable) + " unreadable\n";
  if (list->matters.empty()) text += "no matters\n";
  text.pop_back();
  ctx.print(text, Json{{"matters", std::move(entries)}, {"unreadable", list->unreadable}});
  return {};
}

Result<> cmd_matter(Ctx& ctx, const Args& args) {
  struct Sub {
    std::string_view word;
    Handler handler;
  };
  static constexpr Sub SUBCOMMANDS[] = {
      {"new", cmd_matter_new},
      {"follow", cmd_matter_follow},
      {"rename", cmd_matter_rename},
      {"delete", cmd_matter_delete},
      {"date-shift", cmd_matter_date_shift},
      {"clear-records", cmd_matter_clear_records},
  };
  if (const std::string* sub = args.word(0))
    for (const Sub& s : SUBCOMMANDS)
      if (s.word == *sub) return s.handler(ctx, args);
  return usage_error(std::string(MATTER_SUMMARY));
}

Result<> cmd_matter_new(Ctx& ctx, const Args& args) {
  const std::string* name = args.word(1);
  if (blank(name)) return usage_error("matter new <name>");
  const std::string* style_word = args.option("style");
  std::optional<vault::PlaceholderStyle> style;  // none: follow each document's language
  if (style_word && *style_word != "auto") {
    style = vault::PlaceholderStyle::parse(*style_word);
    if (!style) return usage_error("unknown placeholder style " + quoted_form(*style_word));
  }
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto created = style ? vault->create_matter(*name, *style)
                       : vault->create_matter_following(
                             *name, vault::PlaceholderStyle::for_language(messages::lang_code())
                                        .value_or(vault::PlaceholderStyle::Label));
  if (!created) return input_error(created.error().message());
  print_matter(ctx, created->meta);
  return {};
}

// Follows documents and date shifts cannot be undone for the matter they reach, so they look the
// matter up like every other command and refuse a name two matters share.
Result<> cmd_matter_follow(Ctx& ctx, const Args& args) {
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  const std::string* word = args.word(1);
  if (!word) return usage_error("matter follow <id or name>");
  auto meta = find_matter(*vault, *word);
  if (!meta) return std::unexpected(meta.error());
  auto updated = pipeline::follow_documents(*vault, meta->id);
  if (!updated) return input_error(updated.error());
  print_matter(ctx, *updated);
  return {};
}

Result<> cmd_matter_rename(Ctx& ctx, const Args& args) {
  const std::string* new_name = args.word(2);
  if (blank(new_name)) return usage_error("matter rename <id or name> <new name>");
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto meta = find_matter(*vault, *args.word(1));
  if (!meta) return std::unexpected(meta.error());
  auto updated = pipeline::rename_matter(*vault, meta->id, *new_name);
  if (!updated) return input_error(updated.error());
  print_matter(ctx, *updated);
  return {};
}

Result<> cmd_matter_delete(Ctx& ctx, const Args& args) {
  const std::string* word = args.word(1);
  if (!word) return usage_error("matter delete <id or name> --yes");
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto meta = find_matter(*vault, *word);
  if (!meta) return std::unexpected(meta.error());
  if (!args.flag("yes"))
    return usage_error("not deleted: deleting matter " + quoted_form(meta->name) + " (" + meta->id +
                       ") also deletes the names behind its substitute names, so files redacted under it can "
                       "no longer be restored. Add --yes to delete it.");
  if (auto deleted = vault->delete_matter(meta->id); !deleted) return input_error(deleted.error().message());
  ctx.print(meta->id + "  " + meta->name + "  deleted",
            Json{{"deleted", true}, {"id", meta->id}, {"name", meta->name}});
  return {};
}

Result<> cmd_matter_date_shift(Ctx& ctx, const Args& args) {
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  const std::string* word = args.word(1);
  const std::string* to = args.word(2);
  if (!to || (*to != "on" && *to != "off")) return usage_error("matter date-shift <id or name> on|off");
  auto meta = find_matter(*vault, *word);
  if (!meta) return std::unexpected(meta.error());
  auto shift = pipeline::set_date_shift(*vault, meta->id, *to == "on");
  if (!shift) return input_error(shift.error());
  ctx.print(meta->id + "  date shift " + (shift->enabled ? "on" : "off"),
            Json{{"configured", shift->configured}, {"enabled", shift->enabled}, {"id", meta->id}});
  return {};
}

Result<> cmd_matter_clear_records(Ctx& ctx, const Args& args) {
  const std::string* word = args.word(1);
  if (!word) return usage_error("matter clear-records <id or name> --yes");
  auto vault = ctx.vault();
  if (!vault) return std::unexpected(vault.error());
  auto meta = find_matter(*vault, *word);
  if (!meta) return std::unexpected(meta.error());
  if (!args.flag("yes"))
    return usage_error("not cleared: clearing the restore records of matter " + quoted_form(meta->name) +
                       " (" + meta->id +
                       ") cannot be undone, and its files are then restored with full names where they wrote "
                       "short ones. Add --yes to clear them.");
  std::size_t cleared = 0;
  {
    auto lock = vault->lock_matter(meta->id);
    if (!lock) return input_error(lock.error().message());
    auto n = vault->clear_outputs(meta->id);
    if (!n) return input_error(n.error().message());
    cleared = *n;
  }
  ctx.print(
      meta->id + "  " + meta->name + "  restore records of " + std::to_string(cleared) + " files cleared",
      Json{{"clearedFiles", cleared}, {"id", meta->id}, {"name", meta->name}});
  return {};
}

}  // namespace cli
