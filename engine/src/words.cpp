#include "engine/src/words.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "embedded/engine.h"
#include "engine/src/tsv.h"
#include "engine/src/unicode.h"

namespace words {
namespace {

constexpr std::size_t WORDS_CAPACITY = 96000;
constexpr std::size_t CHAR_VERBS_CAPACITY = 1400;
constexpr std::size_t GIVEN_CAPACITY = 3000;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::optional<WordClass> class_letter(std::string_view letter) {
  if (letter == "V") return VERB;
  if (letter == "F") return FUNCTION_WORD;
  if (letter == "N") return OTHER;
  return std::nullopt;
}

// An unsigned 32-bit decimal: an optional leading "+", then digits only.
std::optional<std::uint32_t> parse_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Table build_table(std::initializer_list<std::string_view> lists) {
  Table t;
  t.words.reserve(WORDS_CAPACITY);
  t.char_verbs.reserve(CHAR_VERBS_CAPACITY);
  for (const std::string_view list : lists) {
    tsv::Lines lines(list);
    std::string_view line;
    while (lines.next(line)) {
      const tsv::Split split = tsv::split_tab(line);
      if (!split.rest) continue;
      if (*split.rest == "C") {
        if (!split.head.empty()) t.char_verbs.insert(unicode::decode_at(split.head, 0).cp);
        continue;
      }
      const std::optional<WordClass> cls = class_letter(*split.rest);
      if (!cls) continue;
      t.words.insert_or_assign(split.head, *cls);
      t.longest = std::max(t.longest, unicode::char_count(split.head));
    }
  }
  return t;
}

GivenCounts build_given_counts(std::string_view list) {
  GivenCounts counts;
  counts.reserve(GIVEN_CAPACITY);
  tsv::Lines lines(list);
  std::string_view line;
  while (lines.next(line)) {
    const tsv::Split split = tsv::split_tab(line);
    if (!split.rest || split.head.empty()) continue;
    const std::optional<std::uint32_t> count = parse_count(unicode::trim(*split.rest));
    if (!count) continue;
    counts.insert_or_assign(unicode::decode_at(split.head, 0).cp, *count);
  }
  return counts;
}

const Table& table() {
  static const Table TABLE =
      build_table({embedded::engine::words_tsv(), embedded::engine::legal_words_tsv()});
  return TABLE;
}

const GivenCounts& given_counts() {
  static const GivenCounts GIVEN = build_given_counts(embedded::engine::given_chars_tsv());
  return GIVEN;
}

std::vector<WordAt> words_at(std::string_view text, std::size_t pos, std::size_t min_chars,
                             std::size_t max_chars) {
  std::vector<WordAt> found;
  if (pos >= text.size() || is_continuation(text[pos]) || max_chars == 0) return found;
  const Table& t = table();
  // No word is longer than the table's longest, so the walk can stop there.
  const std::size_t limit = std::min(max_chars, t.longest);
  std::size_t end = pos;
  for (std::size_t chars = 1; chars <= limit && end < text.size(); ++chars) {
    end += unicode::decode_at(text, end).len;
    if (chars < min_chars) continue;
    const auto it = t.words.find(text.substr(pos, end - pos));
    if (it == t.words.end()) continue;
    if (found.empty()) found.reserve(limit - chars + 1);
    found.push_back({chars, end, it->second});
  }
  return found;
}

WordClass class_of(std::string_view word) {
  const Table& t = table();
  const auto it = t.words.find(word);
  return it == t.words.end() ? NO_WORD : it->second;
}

bool is_char_verb(char32_t ch) { return table().char_verbs.contains(ch); }

std::uint32_t given_name_count(char32_t ch) {
  const GivenCounts& counts = given_counts();
  const auto it = counts.find(ch);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace words
