#include "desktop/src/terms.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <type_traits>
#include <utility>

#include "desktop/src/messages.h"
#include "desktop/src/rulepack.h"
#include "engine/src/doclang.h"

namespace pipeline {
namespace {

using vault::GlobalState;
using vault::MatterState;
using vault::Vault;

// `read` of the matter loaded without the lock.
template <typename Read>
auto matter_read(const Vault& vault, std::string_view id, Read&& read)
    -> Outcome<std::invoke_result_t<Read, const MatterState&>> {
  auto state = vault.load(id);
  if (!state) return std::unexpected(state.error().message());
  return read(*state);
}

std::size_t grown(std::size_t before, std::size_t after) { return after > before ? after - before : 0; }

// Adds `added` to `stored`; the number of terms the selected list grew by.
std::size_t add_terms(lexicon::Lexicon& stored, const lexicon::Lexicon& added, bool allow_list) {
  const auto count = [allow_list](const lexicon::Lexicon& l) {
    return allow_list ? l.allow().size() : l.deny().size();
  };
  const std::size_t before = count(stored);
  stored = stored.merged(added);
  return grown(before, count(stored));
}

lexicon::Lexicon allow_only(std::span<const std::string> terms) {
  return lexicon::Lexicon({}, std::vector<std::string>(terms.begin(), terms.end()));
}

Outcome<std::int64_t> draw_date_offset() {
  std::array<std::uint8_t, DATE_OFFSET_BYTES> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()).message());
    }
    got += static_cast<std::size_t>(n);
  }
  return date_offset_from(bytes);
}

}  // namespace

// ---- Readers ----

Outcome<std::vector<std::string>> deny_terms(const Vault& vault, std::string_view matter_id) {
  return matter_read(vault, matter_id, [](const MatterState& s) { return s.lexicon.deny_terms(); });
}

Outcome<std::vector<std::string>> allow_terms(const Vault& vault, std::string_view matter_id) {
  return matter_read(vault, matter_id, [](const MatterState& s) { return s.lexicon.allow_terms(); });
}

Outcome<std::vector<lexicon::DenyEntry>> deny_entries(const Vault& vault, std::string_view matter_id) {
  return matter_read(vault, matter_id, [](const MatterState& s) { return s.lexicon.deny_entries(); });
}

Outcome<std::vector<std::string>> global_allow_terms(const Vault& vault) {
  auto state = vault.load_global();
  if (!state) return std::unexpected(state.error().message());
  return state->lexicon.allow_terms();
}

Outcome<DateShift> date_shift(const Vault& vault, std::string_view matter_id) {
  return matter_read(vault, matter_id, [](const MatterState& s) {
    return DateShift{s.date_shift_enabled, s.date_offset_days.has_value()};
  });
}

Outcome<std::optional<std::string>> report_lang(const Vault& vault, std::string_view matter_id) {
  return matter_read(vault, matter_id, [](const MatterState& s) { return s.report_lang; });
}

// ---- Matter writers ----

Outcome<std::size_t> add_deny_terms_of_kind(const Vault& vault, std::string_view matter_id,
                                            std::span<const std::string> terms,
                                            std::optional<std::string_view> kind) {
  std::vector<lexicon::DenyEntry> entries;
  entries.reserve(terms.size());
  for (const std::string& term : terms)
    entries.emplace_back(term, kind ? std::optional<std::string>(*kind) : std::nullopt);
  const lexicon::Lexicon added = lexicon::Lexicon::with_kinds(entries, {});
  return write_matter(vault, matter_id, [&](MatterState& s) -> Outcome<std::size_t> {
    return add_terms(s.lexicon, added, false);
  });
}

Outcome<std::size_t> add_allow_terms(const Vault& vault, std::string_view matter_id,
                                     std::span<const std::string> terms) {
  const lexicon::Lexicon added = allow_only(terms);
  return write_matter(vault, matter_id, [&](MatterState& s) -> Outcome<std::size_t> {
    return add_terms(s.lexicon, added, true);
  });
}

Outcome<void> set_deny_term_kind(const Vault& vault, std::string_view matter_id, std::string_view term,
                                 std::optional<std::string_view> kind) {
  return write_matter(vault, matter_id, [&](MatterState& s) -> Outcome<void> {
    s.lexicon.set_deny_kind(term, kind);
    return {};
  });
}

Outcome<void> remove_lexicon_term(const Vault& vault, std::string_view matter_id, bool allow_list,
                                  std::string_view term) {
  return write_matter(vault, matter_id, [&](MatterState& s) -> Outcome<void> {
    s.lexicon = s.lexicon.without(allow_list, term);
    return {};
  });
}

Outcome<std::size_t> clear_lexicon_list(const Vault& vault, std::string_view matter_id, bool allow_list) {
  return write_matter(vault, matter_id, [&](MatterState& s) -> Outcome<std::size_t> {
    const std::size_t held = allow_list ? s.lexicon.allow().size() : s.lexicon.deny().size();
    s.lexicon = s.lexicon.cleared(allow_list);
    return held;
  });
}

Outcome<DateShift> set_date_shift(const Vault& vault, std::string_view matter_id, bool enabled) {
  return write_matter(vault, matter_id, [&](MatterState& s) -> Outcome<DateShift> {
    if (enabled && !s.date_offset_days) {
      auto offset = draw_date_offset();
      if (!offset) return std::unexpected(std::move(offset.error()));
      s.date_offset_days = *offset;
    }
    s.date_shift_enabled = enabled;
    return DateShift{enabled, s.date_offset_days.has_value()};
  });
}

Outcome<std::optional<std::string>> set_report_lang(const Vault& vault, std::string_view matter_id,
                                                    std::optional<std::string_view> language) {
  auto parsed = doclang::parse_report_lang(language.value_or("auto"));
  if (!parsed) return std::unexpected(std::move(parsed.error().message));
  std::optional<std::string> stored;
  if (*parsed) stored.emplace(**parsed);
  return write_matter(vault, matter_id, [&](MatterState& s) -> Outcome<std::optional<std::string>> {
    s.report_lang = stored;
    return stored;
  });
}

// ---- Global writers ----

Outcome<std::size_t> add_global_allow_terms(const Vault& vault, std::span<const std::string> terms) {
  const lexicon::Lexicon added = allow_only(terms);
  return write_global(
      vault, [&](GlobalState& g) -> Outcome<std::size_t> { return add_terms(g.lexicon, added, true); });
}

Outcome<void> remove_global_allow_term(const Vault& vault, std::string_view term) {
  return write_global(vault, [&](GlobalState& g) -> Outcome<void> {
    g.lexicon = g.lexicon.without(true, term);
    return {};
  });
}

Outcome<std::size_t> clear_global_allow_terms(const Vault& vault) {
  return write_global(vault, [](GlobalState& g) -> Outcome<std::size_t> {
    const std::size_t held = g.lexicon.allow().size();
    g.lexicon = g.lexicon.cleared(true);
    return held;
  });
}

// ---- Pure ----

lexicon::Lexicon lexicon_in_use(const MatterState& state) {
  return rulepack::overlay_lexicon().merged(state.global_lexicon).merged(state.lexicon);
}

std::string report_language_for(std::optional<std::string_view> setting, std::string_view style,
                                std::span<const std::string> paragraphs) {
  return doclang::report_language(setting, style, paragraphs, messages::lang_code());
}

std::int64_t date_offset_from(const std::array<std::uint8_t, DATE_OFFSET_BYTES>& bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 8; i-- > 0;) v = (v << 8) | bytes[i];
  const auto magnitude = static_cast<std::int64_t>(30 + v % 336);
  return (bytes[8] & 1) ? -magnitude : magnitude;
}

}  // namespace pipeline
