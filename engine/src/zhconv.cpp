#include "engine/src/zhconv.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "embedded/engine.h"
#include "engine/src/tsv.h"
#include "engine/src/unicode.h"

namespace zhconv {
namespace {

constexpr std::size_t TABLE_CAPACITY = 4096;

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

// Code points below this (the basic plane and the first supplementary ideographs) are first tested
// against a bit set of the table's keys: most characters of a text have no row.
constexpr char32_t MARKED_BELOW = 0x30000;

struct Loaded {
  Table table;
  char32_t min_key = 0;
  std::vector<std::uint64_t> keys;  // bit cp set: cp is a key; MARKED_BELOW bits

  // The replacement for the character `c`, or nothing. A malformed byte reads as U+FFFD of length
  // 1, so the byte lengths are compared again: the view must never change a length.
  const char32_t* replacement(unicode::Char c) const {
    if (c.cp < min_key) return nullptr;  // spares the lookup for ASCII and most Latin text
    if (c.cp < MARKED_BELOW && !(keys[c.cp / 64] >> (c.cp % 64) & 1)) return nullptr;
    const auto it = table.find(c.cp);
    if (it == table.end() || unicode::utf8_len(it->second) != c.len) return nullptr;
    return &it->second;
  }
};

const Loaded& loaded() {
  static const Loaded LOADED = [] {
    Loaded l;
    l.table = build_table(embedded::engine::t2s_tsv());
    l.min_key = l.table.empty() ? 0 : l.table.begin()->first;
    for (const auto& [from, to] : l.table) l.min_key = std::min(l.min_key, from);
    l.keys.assign(MARKED_BELOW / 64, 0);
    for (const auto& [from, to] : l.table)
      if (from < MARKED_BELOW) l.keys[from / 64] |= std::uint64_t{1} << (from % 64);
    return l;
  }();
  return LOADED;
}

}  // namespace

const Table& table() { return loaded().table; }

Simplified t2s_normalize(std::string_view text) {
  // A character at or above TABLE_KEYS_FROM (U+3000) is written with a lead byte of 0xE3 or more.
  if (std::none_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) >= 0xE3; }))
    return Simplified(text);
  const Loaded& l = loaded();
  if (text.empty() || l.table.empty()) return Simplified(text);
  // ASCII has no row in a table whose smallest key lies above it: skip it byte by byte.
  const bool ascii_kept = l.min_key >= 0x80;
  const auto ascii = [&](std::size_t at) { return ascii_kept && static_cast<unsigned char>(text[at]) < 0x80; };
  std::size_t first = 0;
  for (;;) {
    if (first == text.size()) return Simplified(text);
    if (ascii(first)) {
      ++first;
      continue;
    }
    const unicode::Char c = unicode::decode_at(text, first);
    if (l.replacement(c)) break;
    first += c.len;
  }
  // Every replacement has the byte length of its character: copy the text, then overwrite in place.
  std::string out(text);
  std::string encoded;
  for (std::size_t at = first; at < text.size();) {
    if (ascii(at)) {
      ++at;
      continue;
    }
    const unicode::Char c = unicode::decode_at(text, at);
    if (const char32_t* to = l.replacement(c)) {
      encoded.clear();
      unicode::append_utf8(encoded, *to);
      out.replace(at, c.len, encoded);
    }
    at += c.len;
  }
  return Simplified(std::move(out));
}

}  // namespace zhconv
