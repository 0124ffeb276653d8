// A matter's term lists and settings, and the global never-redact list: one short vault transaction
// per operation, for the desktop's word-list commands and the command-line tool.
//
// Readers load without the exclusive lock. Matter writers hold the matter's lock from before their
// load until after their save, the global writers the global lock; the lock is a value that releases
// itself on every path. Every writer saves, also when nothing changed. A failure is the vault error's
// own English text (or the random source's, or the report-language parse message), passed on as is.
//
// Terms are folded to simplified Chinese by the lexicon; every list comes back in byte order.
// A list selector `allow_list` is true for the allow list, false for the deny list.
//
// Thread-safe: nothing is kept between calls; the vault's file locks order writers across threads and
// processes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/src/lexicon.h"
#include "vault/src/vault.h"

namespace pipeline {

// A result, or the message text of why there is none.
template <typename T>
using Outcome = std::expected<T, std::string>;

// The date shift of a matter: switched on, and whether an offset is stored.
struct DateShift {
  bool enabled = false;
  bool configured = false;
  bool operator==(const DateShift&) const = default;
};

// Runs `change` (MatterState& -> Outcome<T>) on the matter's state between a load and a save, holding
// the matter's lock from before the load until after the save; the lock is released on every path.
// A failure of `change` skips the save. Vault errors become their display text.
template <typename Change>
auto write_matter(const vault::Vault& vault, std::string_view matter_id, Change&& change)
    -> std::invoke_result_t<Change, vault::MatterState&> {
  auto lock = vault.lock_matter(matter_id);
  if (!lock) return std::unexpected(lock.error().message());
  auto state = vault.load_held(matter_id);
  if (!state) return std::unexpected(state.error().message());
  auto result = change(*state);
  if (!result) return result;
  if (auto saved = vault.save(*state); !saved) return std::unexpected(saved.error().message());
  return result;
}

// The same for the global state (GlobalState& -> Outcome<T>) under the global lock.
template <typename Change>
auto write_global(const vault::Vault& vault, Change&& change)
    -> std::invoke_result_t<Change, vault::GlobalState&> {
  auto lock = vault.lock_global();
  if (!lock) return std::unexpected(lock.error().message());
  auto state = vault.load_global_held();
  if (!state) return std::unexpected(state.error().message());
  auto result = change(*state);
  if (!result) return result;
  if (auto saved = vault.save_global(*state); !saved) return std::unexpected(saved.error().message());
  return result;
}

// ---- Readers ----
Outcome<std::vector<std::string>> deny_terms(const vault::Vault& vault, std::string_view matter_id);
// The matter's own allow terms; the global list is not among them.
Outcome<std::vector<std::string>> allow_terms(const vault::Vault& vault, std::string_view matter_id);
Outcome<std::vector<lexicon::DenyEntry>> deny_entries(const vault::Vault& vault, std::string_view matter_id);
Outcome<std::vector<std::string>> global_allow_terms(const vault::Vault& vault);
Outcome<DateShift> date_shift(const vault::Vault& vault, std::string_view matter_id);
// The stored report language, none for auto.
Outcome<std::optional<std::string>> report_lang(const vault::Vault& vault, std::string_view matter_id);

// ---- Matter writers ----
// The terms join the deny list, each with `kind` when one is given (a term already listed keeps its
// kind when none is given). The number of deny terms added.
Outcome<std::size_t> add_deny_terms_of_kind(const vault::Vault& vault, std::string_view matter_id,
                                            std::span<const std::string> terms,
                                            std::optional<std::string_view> kind);
// The number of allow terms added.
Outcome<std::size_t> add_allow_terms(const vault::Vault& vault, std::string_view matter_id,
                                     std::span<const std::string> terms);
// Sets (or with none removes) the kind of a deny term; a term not on the deny list changes nothing.
Outcome<void> set_deny_term_kind(const vault::Vault& vault, std::string_view matter_id, std::string_view term,
                                 std::optional<std::string_view> kind);
// The term leaves the chosen list (and, from the deny list, its kind); an absent term changes nothing.
Outcome<void> remove_lexicon_term(const vault::Vault& vault, std::string_view matter_id, bool allow_list,
                                  std::string_view term);
// Empties the chosen list (the deny list with its kinds); the number of terms it held.
Outcome<std::size_t> clear_lexicon_list(const vault::Vault& vault, std::string_view matter_id,
                                        bool allow_list);
// Switches the date shift. The first switch-on draws the matter's offset, which is kept from then on
// (switching off keeps it). Errors also: the random source's text, and then nothing is saved.
Outcome<DateShift> set_date_shift(const vault::Vault& vault, std::string_view matter_id, bool enabled);
// Stores the report language: "zh", "en", "es" or "fr", or auto for "auto", "" and none; the stored
// value comes back. Any other text fails with the parse message before the vault is touched.
Outcome<std::optional<std::string>> set_report_lang(const vault::Vault& vault, std::string_view matter_id,
                                                    std::optional<std::string_view> language);

// ---- Global writers ----
Outcome<std::size_t> add_global_allow_terms(const vault::Vault& vault, std::span<const std::string> terms);
Outcome<void> remove_global_allow_term(const vault::Vault& vault, std::string_view term);
Outcome<std::size_t> clear_global_allow_terms(const vault::Vault& vault);

// ---- Pure ----
// The lexicon in force for a loaded matter: the active overlay's, merged with the global list copy,
// merged with the matter's own; the later kind of a term wins.
lexicon::Lexicon lexicon_in_use(const vault::MatterState& state);
// The report language of a document: the setting when it parses to a language, else the document's
// language, else by placeholder style, with the message language's code for the mask style.
std::string report_language_for(std::optional<std::string_view> setting, std::string_view style,
                                std::span<const std::string> paragraphs);

// Bytes drawn for a date offset: 8 for the magnitude, the ninth's lowest bit for the sign.
inline constexpr std::size_t DATE_OFFSET_BYTES = 9;
// The offset those bytes give: 30 + (v mod 336) days, v the first eight bytes little-endian; negative
// when the ninth byte's lowest bit is set.
std::int64_t date_offset_from(const std::array<std::uint8_t, DATE_OFFSET_BYTES>& bytes);

}  // namespace pipeline
