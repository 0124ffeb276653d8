#include "engine/src/places.h"

#include "embedded/engine.h"
#include "engine/src/tsv.h"
#include "engine/src/unicode.h"

namespace places {
namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

void add_key(Table& t, std::string key, std::size_t row) { t.index.try_emplace(std::move(key), row); }

Table build(std::string_view file) {
  Table t;
  tsv::Lines lines(file);
  for (std::string_view line; lines.next(line);) {
    if (unicode::trim(line).empty()) continue;
    const std::vector<std::string_view> f = split(line, '\t');
    if (f.size() < 4) continue;
    t.places.push_back({f[0], split(f[1], ','), split(f[2], ','), f[3].find('n') != std::string_view::npos});
    const std::size_t row = t.places.size() - 1;
    add_key(t, std::string(f[0]), row);
    add_key(t, unicode::to_upper(f[0]), row);
  }
  return t;
}

std::string_view trim_edges(std::string_view s) {
  while (!s.empty()) {
    const unicode::Char c = unicode::decode_at(s, 0);
    if (!edge(c.cp)) break;
    s.remove_prefix(c.len);
  }
  while (!s.empty()) {
    const unicode::Char c = unicode::decode_before(s, s.size());
    if (!edge(c.cp)) break;
    s.remove_suffix(c.len);
  }
  return s;
}

std::string_view drop_article(std::string_view s) {
  if (s.size() >= 4 && (s.starts_with("the ") || s.starts_with("The ") || s.starts_with("THE ")))
    s.remove_prefix(4);
  return unicode::trim(s);
}

const Place* find(std::string_view key) {
  const Table& t = table();
  const auto it = t.index.find(key);
  return it == t.index.end() ? nullptr : &t.places[it->second];
}

}  // namespace

const Table& table() {
  static const Table TABLE = build(embedded::engine::places_tsv());
  return TABLE;
}

bool edge(char32_t ch) {
  constexpr std::u32string_view EDGE = U"!\"'(),:;?[]\u2019\u201C\u201D\u2026";
  return unicode::is_white_space(ch) || EDGE.find(ch) != std::u32string_view::npos;
}

const Place* place(std::string_view text) {
  const std::string_view t = trim_edges(text);
  if (const Place* p = find(drop_article(t))) return p;
  std::string_view bare = t;
  while (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
  return find(drop_article(bare));
}

}  // namespace places
