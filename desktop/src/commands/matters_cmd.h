// The page's commands on matters, their word lists, date shift and report language, and the global
// never-redact list. Each builds the installation anew, opens the vault, runs one operation and
// answers its record or a finished error text. Validation texts of styles, kinds and lists are
// English in every message language; the refusals of rename, follow and delete follow UI_LANG.
//
// Runs on the event-loop thread; nothing is kept between calls. The vault's file locks order the
// writers against the batch thread and the command-line tool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/host.h"
#include "desktop/src/states.h"
#include "desktop/src/terms.h"

namespace commands {

template <typename T>
using Answer = std::expected<T, std::string>;

// Where the commands find the installation and how they open its vault (tests hand in a vault with
// a fixed key; the application uses `Host::vault`).
struct Installation {
  host::App app;
  std::function<host::Result<vault::Vault>(const host::Host&)> open_vault;

  // The per-user installation with the user's Secret Service.
  static Installation user();
  host::Result<host::Host> host() const;
  // The common opening: the host, then its vault.
  host::Result<vault::Vault> vault() const;
};

struct MatterDto {
  std::string id;
  std::string name;
  std::string style;  // "auto" when following documents, else the style's code
  std::uint64_t created_unix = 0;
  std::string to_json() const;
  bool operator==(const MatterDto&) const = default;
};

struct MatterListDto {
  std::vector<MatterDto> matters;
  std::uint64_t unreadable = 0;
  std::string to_json() const;
};

struct LexiconDto {
  std::vector<std::string> deny;
  std::vector<std::string> allow;
  std::vector<std::pair<std::string, std::string>> deny_kinds;  // term → kind label, terms sorted
  std::string to_json() const;
  bool operator==(const LexiconDto&) const = default;
};

struct DateShiftDto {
  bool enabled = false;
  bool configured = false;
  std::string to_json() const;
  bool operator==(const DateShiftDto&) const = default;
};

MatterDto matter_dto(const vault::MatterMeta& meta);
// A JSON array of texts; a report language as a JSON text or null.
std::string terms_json(const std::vector<std::string>& terms);
std::string report_lang_json(const std::optional<std::string>& lang);

// The refusal of delete_matter while a batch runs, in the message language.
std::string delete_while_batch_text();

Answer<MatterListDto> list_matters(const Installation& inst);
Answer<MatterDto> create_matter(const Installation& inst, std::string_view name, std::string_view style);
Answer<MatterDto> rename_matter(const Installation& inst, std::string_view matter_id, std::string_view name);
Answer<void> delete_matter(const Installation& inst, const states::BatchShared& batch,
                           std::string_view matter_id);
Answer<MatterDto> follow_documents(const Installation& inst, std::string_view matter_id);
Answer<DateShiftDto> get_date_shift(const Installation& inst, std::string_view matter_id);
Answer<DateShiftDto> set_date_shift(const Installation& inst, std::string_view matter_id, bool enabled);
Answer<std::optional<std::string>> get_report_lang(const Installation& inst, std::string_view matter_id);
Answer<std::optional<std::string>> set_report_lang(const Installation& inst, std::string_view matter_id,
                                                   std::optional<std::string_view> lang);
Answer<LexiconDto> get_lexicon(const Installation& inst, std::string_view matter_id);
Answer<std::vector<std::string>> get_deny_terms(const Installation& inst, std::string_view matter_id);
Answer<std::vector<std::string>> add_deny_terms_cmd(const Installation& inst, std::string_view matter_id,
                                                    const std::vector<std::string>& terms,
                                                    std::optional<std::string_view> kind);
Answer<LexiconDto> set_deny_term_kind_cmd(const Installation& inst, std::string_view matter_id,
                                          std::string_view term, std::optional<std::string_view> kind);
Answer<LexiconDto> add_allow_terms_cmd(const Installation& inst, std::string_view matter_id,
                                       const std::vector<std::string>& terms);
Answer<LexiconDto> remove_lexicon_term_cmd(const Installation& inst, std::string_view matter_id,
                                           std::string_view list, std::string_view term);
Answer<LexiconDto> clear_lexicon_cmd(const Installation& inst, std::string_view matter_id,
                                     std::string_view list);
Answer<std::vector<std::string>> get_global_allow_terms(const Installation& inst);
Answer<std::vector<std::string>> add_global_allow_terms_cmd(const Installation& inst,
                                                            const std::vector<std::string>& terms);
Answer<std::vector<std::string>> remove_global_allow_term_cmd(const Installation& inst,
                                                              std::string_view term);
Answer<std::vector<std::string>> clear_global_allow_terms_cmd(const Installation& inst);

}  // namespace commands
