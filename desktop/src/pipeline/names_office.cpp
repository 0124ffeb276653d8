#include "desktop/src/pipeline/names_office.h"

#include <string>
#include <vector>

#include "desktop/src/canon.h"
#include "embedded/desktop_core.h"
#include "engine/src/inflections.h"
#include "engine/src/stoplist.h"
#include "engine/src/tsv.h"
#include "engine/src/unicode.h"

namespace pipeline {
namespace {

constexpr std::string_view QUALIFIERS[] = {"a",    "an",   "the",   "el",     "la",      "un",
                                           "una",  "une",  "le",    "der",    "die",     "ein",
                                           "eine", "sole", "joint", "former", "founding"};

std::vector<OfficeWord> read_offices() {
  const std::string_view text = embedded::desktop_core::offices_tsv();
  std::vector<OfficeWord> out;
  std::vector<std::string_view> members;
  tsv::Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const tsv::Split s = tsv::split_tab(line);
    const std::string_view group = s.rest.value_or("");
    out.push_back({s.head, false, group == "office"});
    if (group == "member") members.push_back(s.head);
  }
  for (OfficeWord& w : out)
    for (std::string_view m : members)
      if (w.word == m) w.member = true;
  return out;
}

bool is_space(char32_t cp) { return cp == U' ' || cp == 0xA0; }

std::size_t skip_spaces(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const unicode::Char c = unicode::decode_at(text, at);
    if (!is_space(c.cp)) break;
    at += c.len;
  }
  return at;
}

// The first `n` characters of `text` (all of it when shorter), as a byte length.
std::size_t first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i) at += unicode::decode_at(text, at).len;
  return at;
}

bool all_cjk(std::string_view word) {
  for (const auto c : unicode::chars(word))
    if (!is_cjk(c.cp)) return false;
  return !word.empty();
}

}  // namespace

std::span<const OfficeWord> offices() {
  static const std::vector<OfficeWord> LIST = read_offices();
  return LIST;
}

bool is_office_qualifier(std::string_view word) {
  for (std::string_view q : QUALIFIERS)
    if (q == word) return true;
  return false;
}

bool is_office(std::string_view text) {
  const std::string_view trimmed = unicode::trim_by(text, [](char32_t cp) {
    return unicode::is_white_space(cp) || cp == U'(' || cp == U')' || cp == U',' || cp == U'.' ||
           cp == U':' || cp == U';';
  });
  if (trimmed.empty()) return false;
  std::string joined;
  for (std::string_view w : unicode::split_white_space(trimmed)) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  const std::string lower = unicode::to_lower(joined);
  for (const OfficeWord& w : offices())
    if (w.office && w.word == lower) return true;
  return stoplist::is_role_term(text);
}

std::optional<std::size_t> office_at_start(std::string_view text, std::string_view word) {
  const std::size_t len = first_chars(text, unicode::char_count(word));
  if (unicode::to_lower(text.substr(0, len)) != word) return std::nullopt;
  if (len < text.size() && unicode::is_alphanumeric(unicode::decode_at(text, len).cp)) return std::nullopt;
  return len;
}

std::optional<std::size_t> office_at_end(std::string_view text, std::string_view word) {
  const std::size_t n = unicode::char_count(word);
  if (unicode::char_count(text) < n) return std::nullopt;
  std::size_t start = text.size();
  for (std::size_t i = 0; i < n; ++i) start = unicode::prev_start(text, start);
  if (unicode::to_lower(text.substr(start)) != word) return std::nullopt;
  if (start > 0 && inflections::word_char(unicode::decode_before(text, start).cp)) return std::nullopt;
  return start;
}

std::optional<Office> office_follows(std::string_view text) {
  std::size_t at = skip_spaces(text, 0);
  if (at >= text.size()) return std::nullopt;
  const unicode::Char sep = unicode::decode_at(text, at);
  if (sep.cp != U'(' && sep.cp != U',' && sep.cp != U'-' && sep.cp != 0x2013 && sep.cp != 0x2014 &&
      sep.cp != U'\n')
    return std::nullopt;
  at = skip_spaces(text, at + sep.len);
  for (;;) {
    std::size_t end = at;
    while (end < text.size()) {
      const unicode::Char c = unicode::decode_at(text, end);
      if (is_space(c.cp)) break;
      end += c.len;
    }
    if (end >= text.size() || end == at || !is_office_qualifier(unicode::to_lower(text.substr(at, end - at))))
      break;
    at = skip_spaces(text, end);
  }
  const std::string_view rest = text.substr(at);
  std::optional<Office> best;
  for (const OfficeWord& w : offices()) {
    const auto len = office_at_start(rest, w.word);
    if (!len) continue;
    if (!best || *len >= best->end - best->start) best = Office{at, at + *len, w.member};
  }
  return best;
}

std::optional<Office> office_precedes(std::string_view text) {
  const auto trim_spaces = [](std::string_view t) {
    while (!t.empty()) {
      const unicode::Char c = unicode::decode_before(t, t.size());
      if (!is_space(c.cp)) break;
      t.remove_suffix(c.len);
    }
    return t;
  };
  std::string_view rest = trim_spaces(text);
  const bool spaced = rest.size() < text.size();
  if (!rest.empty()) {
    const unicode::Char last = unicode::decode_before(rest, rest.size());
    if (last.cp == U',' || last.cp == U':' || last.cp == 0xFF0C || last.cp == 0xFF1A) {
      rest.remove_suffix(last.len);
      rest = trim_spaces(rest);
    }
  }
  std::optional<Office> best;
  std::string_view best_word;
  for (const OfficeWord& w : offices()) {
    const auto start = office_at_end(rest, w.word);
    if (!start) continue;
    if (!best || *start < best->start) {
      best = Office{*start, rest.size(), w.member};
      best_word = w.word;
    }
  }
  if (best && !spaced && !all_cjk(best_word)) return std::nullopt;
  return best;
}

}  // namespace pipeline
