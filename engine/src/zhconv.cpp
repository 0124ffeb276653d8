#include "engine/src/zhconv.h"

#include <algorithm>

#include "embedded/engine.h"
#include "engine/src/tsv.h"
#include "engine/src/unicode.h"

namespace zhconv {
namespace {

constexpr std::size_t TABLE_CAPACITY = 4096;

// The replacement for the character `c`, or nothing. A malformed byte reads as U+FFFD of length 1,
// so the byte lengths are compared again: the view must never change a length.
const char32_t* replacement(const Table& t, char32_t min_key, unicode::Char c) {
  if (c.cp < min_key) return nullptr;  // spares the lookup for ASCII and most Latin text
  const auto it = t.find(c.cp);
  if (it == t.end() || unicode::utf8_len(it->second) != c.len) return nullptr;
  return &it->second;
}

}  // namespace

Table build_table(std::string_view list) {
  Table t;
  t.reserve(TABLE_CAPACITY);
  tsv::Lines lines(list);
  std::string_view line;
  while (lines.next(line)) {
    const tsv::Split key = tsv::split_tab(line);
    if (key.head.empty() || !key.rest) continue;
    const std::string_view value = tsv::split_tab(*key.rest).head;
    if (value.empty()) continue;
    const unicode::Char from = unicode::decode_at(key.head, 0);
    const unicode::Char to = unicode::decode_at(value, 0);
    if (from.len != to.len) continue;
    t.insert_or_assign(from.cp, to.cp);
  }
  return t;
}

namespace {

struct Loaded {
  Table table;
  char32_t min_key = 0;
};

const Loaded& loaded() {
  static const Loaded LOADED = [] {
    Loaded l{build_table(embedded::engine::t2s_tsv())};
    l.min_key = l.table.empty() ? 0 : l.table.begin()->first;
    for (const auto& [from, to] : l.table) l.min_key = std::min(l.min_key, from);
    return l;
  }();
  return LOADED;
}

}  // namespace

const Table& table() { return loaded().table; }

Simplified t2s_normalize(std::string_view text) {
  const Loaded& l = loaded();
  const Table& t = l.table;
  if (text.empty() || t.empty()) return Simplified(text);
  std::size_t first = 0;
  for (;;) {
    if (first == text.size()) return Simplified(text);
    const unicode::Char c = unicode::decode_at(text, first);
    if (replacement(t, l.min_key, c)) break;
    first += c.len;
  }
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(0, first));
  for (std::size_t at = first; at < text.size();) {
    const unicode::Char c = unicode::decode_at(text, at);
    if (const char32_t* to = replacement(t, l.min_key, c)) {
      unicode::append_utf8(out, *to);
    } else {
      out.append(text.substr(at, c.len));
    }
    at += c.len;
  }
  return Simplified(std::move(out));
}

}  // namespace zhconv
