#include "desktop/src/commands/matters_cmd.h"

#include <atomic>

#include "desktop/src/commands/json_out.h"
#include "desktop/src/matter_ops.h"
#include "desktop/src/messages.h"
#include "engine/src/lexicon.h"
#include "engine/src/unicode.h"

namespace commands {

namespace {

void write_terms(json_out::Writer& w, const std::vector<std::string>& terms) {
  w.begin_array();
  for (const auto& t : terms) w.string(t);
  w.end_array();
}

// None: no kind; a label; or the refusal.
Answer<std::optional<std::string>> resolve_kind(std::optional<std::string_view> kind) {
  if (!kind) return std::optional<std::string>();
  // Unicode white space, as the label table trims it.
  const std::string_view word = unicode::trim(*kind);
  if (word.empty() || word == "auto") return std::optional<std::string>();
  auto label = lexicon::deny_kind_label(word);
  if (!label) return std::unexpected("unknown kind: " + std::string(word));
  return std::optional<std::string>(std::string(*label));
}

Answer<bool> resolve_list(std::string_view list) {
  if (list == "allow") return true;
  if (list == "deny") return false;
  return std::unexpected("unknown list: " + std::string(list));
}

Answer<LexiconDto> lexicon_dto(const vault::Vault& v, std::string_view id) {
  auto entries = pipeline::deny_entries(v, id);
  if (!entries) return std::unexpected(entries.error());
  auto allow = pipeline::allow_terms(v, id);
  if (!allow) return std::unexpected(allow.error());
  LexiconDto dto;
  for (auto& [term, kind] : *entries) {
    dto.deny.push_back(term);
    if (kind) dto.deny_kinds.emplace_back(term, *kind);
  }
  dto.allow = std::move(*allow);
  return dto;
}

}  // namespace

Installation Installation::user() {
  return {host::App{}, [](const host::Host& h) { return h.vault(); }};
}

host::Result<host::Host> Installation::host() const { return host::host(app); }

host::Result<vault::Vault> Installation::vault() const {
  auto h = host();
  if (!h) return std::unexpected(h.error());
  if (open_vault) return open_vault(*h);
  return h->vault();
}

std::string MatterDto::to_json() const {
  json_out::Writer w;
  w.begin_object();
  w.member("id", id);
  w.member("name", name);
  w.member("style", style);
  w.member("createdUnix", created_unix);
  w.end_object();
  return w.take();
}

std::string MatterListDto::to_json() const {
  json_out::Writer w;
  w.begin_object();
  w.key("matters");
  w.begin_array();
  for (const auto& m : matters) w.raw(m.to_json());
  w.end_array();
  w.member("unreadable", unreadable);
  w.end_object();
  return w.take();
}

std::string LexiconDto::to_json() const {
  json_out::Writer w;
  w.begin_object();
  w.key("deny");
  write_terms(w, deny);
  w.key("allow");
  write_terms(w, allow);
  w.key("denyKinds");
  w.begin_object();
  for (const auto& [term, kind] : deny_kinds) w.member(term, kind);
  w.end_object();
  w.end_object();
  return w.take();
}

std::string DateShiftDto::to_json() const {
  json_out::Writer w;
  w.begin_object();
  w.member("enabled", enabled);
  w.member("configured", configured);
  w.end_object();
  return w.take();
}

std::string terms_json(const std::vector<std::string>& terms) {
  json_out::Writer w;
  write_terms(w, terms);
  return w.take();
}

std::string report_lang_json(const std::optional<std::string>& lang) {
  return lang ? json_out::quoted(*lang) : std::string("null");
}

MatterDto matter_dto(const vault::MatterMeta& meta) {
  return {meta.id, meta.name,
          meta.follows_documents ? std::string("auto") : std::string(meta.style.code_name()),
          meta.created_unix};
}

std::string delete_while_batch_text() {
  switch (messages::lang()) {
    case 0:
      return "批量任务运行期间不能删除案件，等它结束或取消后再试。";
    case 2:
      return "No se puede eliminar un asunto mientras hay un lote en curso; espere a que termine o "
             "cancélelo primero.";
    case 3:
      return "Impossible de supprimer un dossier pendant qu'un lot est en cours ; attendez la fin ou "
             "annulez-le d'abord.";
    default:
      return "A matter cannot be deleted while a batch is running; wait for it to finish or cancel it "
             "first.";
  }
}

Answer<MatterListDto> list_matters(const Installation& inst) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  auto list = v->list_matters();
  if (!list) return std::unexpected(list.error().message());
  MatterListDto dto;
  for (const auto& meta : list->matters) dto.matters.push_back(matter_dto(meta));
  dto.unreadable = list->unreadable;
  return dto;
}

Answer<MatterDto> create_matter(const Installation& inst, std::string_view name, std::string_view style) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  vault::Result<vault::MatterState> made = std::unexpected(vault::VaultError{});
  if (style == "auto") {
    const auto by_lang = vault::PlaceholderStyle::for_language(messages::lang_code());
    made = v->create_matter_following(name, by_lang.value_or(vault::PlaceholderStyle::Label));
  } else {
    const auto parsed = vault::PlaceholderStyle::parse(style);
    if (!parsed) return std::unexpected("unknown placeholder style: " + std::string(style));
    made = v->create_matter(name, *parsed);
  }
  if (!made) return std::unexpected(made.error().message());
  return matter_dto(made->meta);
}

Answer<MatterDto> rename_matter(const Installation& inst, std::string_view matter_id, std::string_view name) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  auto meta = pipeline::rename_matter(*v, matter_id, name);
  if (!meta) return std::unexpected(meta.error());
  return matter_dto(*meta);
}

Answer<void> delete_matter(const Installation& inst, const states::BatchShared& batch,
                           std::string_view matter_id) {
  if (batch.running->load(std::memory_order_acquire)) return std::unexpected(delete_while_batch_text());
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  if (auto gone = v->delete_matter(matter_id); !gone) return std::unexpected(gone.error().message());
  return {};
}

Answer<MatterDto> follow_documents(const Installation& inst, std::string_view matter_id) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  auto meta = pipeline::follow_documents(*v, matter_id);
  if (!meta) return std::unexpected(meta.error());
  return matter_dto(*meta);
}

Answer<DateShiftDto> get_date_shift(const Installation& inst, std::string_view matter_id) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  auto shift = pipeline::date_shift(*v, matter_id);
  if (!shift) return std::unexpected(shift.error());
  return DateShiftDto{shift->enabled, shift->configured};
}

Answer<DateShiftDto> set_date_shift(const Installation& inst, std::string_view matter_id, bool enabled) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  auto shift = pipeline::set_date_shift(*v, matter_id, enabled);
  if (!shift) return std::unexpected(shift.error());
  return DateShiftDto{shift->enabled, shift->configured};
}

Answer<std::optional<std::string>> get_report_lang(const Installation& inst, std::string_view matter_id) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  return pipeline::report_lang(*v, matter_id);
}

Answer<std::optional<std::string>> set_report_lang(const Installation& inst, std::string_view matter_id,
                                                   std::optional<std::string_view> lang) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  return pipeline::set_report_lang(*v, matter_id, lang);
}

Answer<LexiconDto> get_lexicon(const Installation& inst, std::string_view matter_id) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  return lexicon_dto(*v, matter_id);
}

Answer<std::vector<std::string>> get_deny_terms(const Installation& inst, std::string_view matter_id) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  return pipeline::deny_terms(*v, matter_id);
}

Answer<std::vector<std::string>> add_deny_terms_cmd(const Installation& inst, std::string_view matter_id,
                                                    const std::vector<std::string>& terms,
                                                    std::optional<std::string_view> kind) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  auto label = resolve_kind(kind);
  if (!label) return std::unexpected(label.error());
  auto added = pipeline::add_deny_terms_of_kind(
      *v, matter_id, terms, *label ? std::optional<std::string_view>(**label) : std::nullopt);
  if (!added) return std::unexpected(added.error());
  return pipeline::deny_terms(*v, matter_id);
}

Answer<LexiconDto> set_deny_term_kind_cmd(const Installation& inst, std::string_view matter_id,
                                          std::string_view term, std::optional<std::string_view> kind) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  auto label = resolve_kind(kind);
  if (!label) return std::unexpected(label.error());
  auto set = pipeline::set_deny_term_kind(*v, matter_id, term,
                                          *label ? std::optional<std::string_view>(**label) : std::nullopt);
  if (!set) return std::unexpected(set.error());
  return lexicon_dto(*v, matter_id);
}

Answer<LexiconDto> add_allow_terms_cmd(const Installation& inst, std::string_view matter_id,
                                       const std::vector<std::string>& terms) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  if (auto added = pipeline::add_allow_terms(*v, matter_id, terms); !added)
    return std::unexpected(added.error());
  return lexicon_dto(*v, matter_id);
}

Answer<LexiconDto> remove_lexicon_term_cmd(const Installation& inst, std::string_view matter_id,
                                           std::string_view list, std::string_view term) {
  auto allow = resolve_list(list);
  if (!allow) return std::unexpected(allow.error());
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  if (auto gone = pipeline::remove_lexicon_term(*v, matter_id, *allow, term); !gone)
    return std::unexpected(gone.error());
  return lexicon_dto(*v, matter_id);
}

Answer<LexiconDto> clear_lexicon_cmd(const Installation& inst, std::string_view matter_id,
                                     std::string_view list) {
  auto allow = resolve_list(list);
  if (!allow) return std::unexpected(allow.error());
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  if (auto cleared = pipeline::clear_lexicon_list(*v, matter_id, *allow); !cleared)
    return std::unexpected(cleared.error());
  return lexicon_dto(*v, matter_id);
}

Answer<std::vector<std::string>> get_global_allow_terms(const Installation& inst) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  return pipeline::global_allow_terms(*v);
}

Answer<std::vector<std::string>> add_global_allow_terms_cmd(const Installation& inst,
                                                            const std::vector<std::string>& terms) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  if (auto added = pipeline::add_global_allow_terms(*v, terms); !added) return std::unexpected(added.error());
  return pipeline::global_allow_terms(*v);
}

Answer<std::vector<std::string>> remove_global_allow_term_cmd(const Installation& inst,
                                                              std::string_view term) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  if (auto gone = pipeline::remove_global_allow_term(*v, term); !gone) return std::unexpected(gone.error());
  return pipeline::global_allow_terms(*v);
}

Answer<std::vector<std::string>> clear_global_allow_terms_cmd(const Installation& inst) {
  auto v = inst.vault();
  if (!v) return std::unexpected(v.error());
  if (auto cleared = pipeline::clear_global_allow_terms(*v); !cleared)
    return std::unexpected(cleared.error());
  return pipeline::global_allow_terms(*v);
}

}  // namespace commands
