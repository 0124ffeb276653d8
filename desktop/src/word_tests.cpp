#include "desktop/src/word_tests.h"

#include <vector>

#include "engine/src/alias.h"
#include "engine/src/doclang.h"
#include "engine/src/inflections.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"
#include "ner/src/seg.h"

namespace pipeline {
namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (const auto& c : unicode::chars(text)) out.push_back(c.cp);
  return out;
}

std::uint64_t trigram(char32_t a, char32_t b, char32_t c) {
  return (std::uint64_t{a} << 42) | (std::uint64_t{b} << 21) | std::uint64_t{c};
}

// The end of the match of `form` (read-past characters removed) at `start`, or none. Between two
// characters of the form the text may hold read-past characters; the match must end a word.
std::optional<std::size_t> match_at(std::string_view text, std::size_t start,
                                    std::span<const char32_t> form) {
  std::size_t at = start;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (i > 0) {
      while (at < text.size()) {
        const unicode::Char c = unicode::decode_at(text, at);
        if (!read_past(c.cp)) break;
        at += c.len;
      }
    }
    if (at >= text.size()) return std::nullopt;
    const unicode::Char c = unicode::decode_at(text, at);
    if (c.cp != form[i]) return std::nullopt;
    at += c.len;
  }
  if (at < text.size() && inflections::word_char(unicode::decode_at(text, at).cp)) return std::nullopt;
  return at;
}

}  // namespace

NameContext name_context(std::span<const FlatDetection> detections, std::span<const std::string> paragraphs) {
  return {ticked_given_names(detections), doclang::reads_polish(paragraphs)};
}

bool is_derived_form(std::string_view word, std::string_view name, std::string_view label,
                     const short_forms::GivenNames& given_names) {
  if (inflections::is_inflection_of(word, name) || inflections::is_inflection_in_capitals_of(word, name))
    return true;
  const alias::EntityClass cls = alias::label_class(label);
  if (cls.kind() == alias::EntityClass::Kind::Value && label != "custom") return false;
  const bool person = cls.kind() == alias::EntityClass::Kind::Person;
  return inflections::is_english_form_of(word, name, short_forms::name_kind(name, person, given_names));
}

bool stands_as_word(std::string_view text, std::size_t start, std::size_t end) {
  if (inflections::word_char_shown_before(text, start)) return false;
  if (end < text.size() && inflections::word_char(unicode::decode_at(text, end).cp)) return false;
  return true;
}

bool cuts_a_word(std::string_view text, std::size_t at) {
  if (at == 0 || at >= text.size() || !unicode::is_char_boundary(text, at)) return false;
  return seg::is_word_char(unicode::decode_before(text, at).cp) &&
         seg::is_word_char(unicode::decode_at(text, at).cp);
}

bool in_reach(std::string_view gap) {
  if (gap.find('\n') != std::string_view::npos || gap.find(';') != std::string_view::npos ||
      gap.find(". ") != std::string_view::npos)
    return false;
  return unicode::char_count(gap) <= REACH_CHARS;
}

bool read_past(char32_t cp) {
  switch (cp) {
    case 0x0002:
    case U'-':
    case 0x00AD:
    case 0x2010:
    case 0x2011:
    case 0xFFFE:
      return true;
    default:
      return unicode::is_white_space(cp);
  }
}

std::optional<std::string_view> token_as_word(std::string_view text, std::string_view token) {
  std::vector<std::string> forms{std::string(token)};
  if (std::string upper = unicode::to_upper(token); upper != token) forms.push_back(std::move(upper));
  for (const std::string& form : forms) {
    std::vector<char32_t> wanted;
    for (char32_t cp : code_points(form))
      if (!read_past(cp)) wanted.push_back(cp);
    if (wanted.empty()) continue;
    for (const auto& c : unicode::chars(text)) {
      if (c.cp != wanted.front() || inflections::word_char_shown_before(text, c.at)) continue;
      if (auto end = match_at(text, c.at, wanted)) return text.substr(c.at, *end - c.at);
    }
  }
  return std::nullopt;
}

std::uint8_t form_level(std::string_view form, std::string_view name, std::string_view label,
                        const NameContext& context) {
  if (alias::label_class(label).kind() != alias::EntityClass::Kind::Person)
    return is_derived_form(form, name, label, context.given_names) ? 2 : 0;
  const bool no_plurals = short_forms::name_kind(name, true, context.given_names);
  if (inflections::is_english_form_of(form, name, no_plurals)) return 2;
  if (!context.polish && inflections::reads_as_her_name(form, name)) return 0;
  return inflections::person_inflection_level(form, name);
}

Grams Grams::of(std::string text) {
  Grams g;
  const std::vector<char32_t> cps = code_points(text);
  if (cps.size() >= 3) {
    g.trigrams_.reserve(cps.size());
    for (std::size_t i = 0; i + 2 < cps.size(); ++i)
      g.trigrams_.insert(trigram(cps[i], cps[i + 1], cps[i + 2]));
  }
  g.text_ = std::move(text);
  return g;
}

bool Grams::may_contain(std::string_view needle) const {
  const std::vector<char32_t> cps = code_points(needle);
  if (cps.size() < 3) return true;
  if (trigrams_.empty()) return false;
  for (std::size_t i = 0; i + 2 < cps.size(); ++i)
    if (!trigrams_.contains(trigram(cps[i], cps[i + 1], cps[i + 2]))) return false;
  return true;
}

bool Grams::contains(std::string_view needle) const {
  return may_contain(needle) && text_.find(needle) != std::string::npos;
}

DocumentText DocumentText::of(std::span<const std::string> paragraphs) {
  std::string joined;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += paragraphs[i];
  }
  const zhconv::Simplified simplified = zhconv::t2s_normalize(joined);
  std::string lower = unicode::to_lower(simplified.view());
  std::string compact;
  compact.reserve(lower.size());
  for (const auto& c : unicode::chars(lower))
    if (!read_past(c.cp)) compact.append(lower, c.at, c.len);
  return {Grams::of(std::move(lower)), Grams::of(std::move(compact))};
}

const DocumentText& LazyDocumentText::get() {
  if (!text_) text_ = DocumentText::of(paragraphs_);
  return *text_;
}

}  // namespace pipeline
