#include "engine/src/words.h"

#include <algorithm>
#include <cstring>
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

struct Packed {
  std::uint64_t head = 0;
  std::uint32_t tail = 0;
};

Packed pack(std::string_view key) {
  Packed p;
  std::memcpy(&p.head, key.data(), std::min<std::size_t>(key.size(), 8));
  if (key.size() > 8) std::memcpy(&p.tail, key.data() + 8, key.size() - 8);
  return p;
}

std::size_t slot_hash(const Packed& p, std::size_t len) {
  std::uint64_t h = p.head * 0x9E3779B97F4A7C15ULL;
  h ^= (std::uint64_t{p.tail} | (std::uint64_t{len} << 32)) * 0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ULL;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// The slot of `key` in `slots`, or the empty slot where it would go.
template <typename Slots>
auto* probe(Slots& slots, std::string_view key) {
  const Packed p = pack(key);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = slot_hash(p, key.size()) & mask;; i = (i + 1) & mask) {
    auto& s = slots[i];
    if (s.len == 0 || (s.len == key.size() && s.head == p.head && s.tail == p.tail)) return &s;
  }
}

// Fills the short-key array from the words: each word sets its class, each proper prefix its
// `continues`.
void index_short_keys(Table& t) {
  std::size_t size = 1024;
  while (size < t.words.size() * 2) size *= 2;
  std::size_t used = 0;
  t.slots.assign(size, {});
  const auto upsert = [&](std::string_view key) -> Table::Slot& {
    if ((used + 1) * 4 > t.slots.size() * 3) {
      std::vector<Table::Slot> old(t.slots.size() * 2);
      old.swap(t.slots);
      for (const Table::Slot& s : old) {
        if (s.len == 0) continue;
        char bytes[16] = {};
        std::memcpy(bytes, &s.head, 8);
        std::memcpy(bytes + 8, &s.tail, 4);
        *probe(t.slots, std::string_view(bytes, s.len)) = s;
      }
    }
    Table::Slot* s = probe(t.slots, key);
    if (s->len == 0) {
      const Packed p = pack(key);
      s->head = p.head;
      s->tail = p.tail;
      s->len = static_cast<std::uint8_t>(key.size());
      ++used;
    }
    return *s;
  };
  for (const auto& [word, cls] : t.words) {
    if (word.empty()) continue;
    if (word.size() <= Table::SHORT_KEY) upsert(word).word_class = cls;
    for (std::size_t at = unicode::decode_at(word, 0).len; at < word.size() && at <= Table::SHORT_KEY;
         at += unicode::decode_at(word, at).len)
      upsert(word.substr(0, at)).continues = true;
  }
}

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
  index_short_keys(t);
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
    const std::string_view key = text.substr(pos, end - pos);
    WordClass cls = NO_WORD;
    bool longer = true;  // a longer word may start here
    if (key.size() <= Table::SHORT_KEY) {
      const Table::Slot* s = t.find_short(key);
      if (!s) break;
      cls = s->word_class;
      longer = s->continues;
    } else if (chars >= min_chars) {
      const auto it = t.words.find(key);
      if (it != t.words.end()) cls = it->second;
    }
    if (chars >= min_chars && cls != NO_WORD) {
      if (found.empty()) found.reserve(limit - chars + 1);
      found.push_back({chars, end, cls});
    }
    if (!longer) break;
  }
  return found;
}

const Table::Slot* Table::find_short(std::string_view key) const {
  if (slots.empty()) return nullptr;
  const Slot* s = probe(slots, key);
  return s->len == 0 ? nullptr : s;
}

WordClass class_of(std::string_view word) {
  const Table& t = table();
  if (!word.empty() && word.size() <= Table::SHORT_KEY) {
    const Table::Slot* s = t.find_short(word);
    return s ? s->word_class : NO_WORD;
  }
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
