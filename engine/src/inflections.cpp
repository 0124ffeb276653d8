#include "engine/src/inflections.h"

#include <algorithm>
#include <span>

#include "engine/src/short_forms.h"
#include "engine/src/stoplist.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"

// Declining works on the words of a name split at single spaces. The forms of each name word are
// computed once per call; the text is then cut into words once, and every start word is tried
// against the name's words in sequence. Finding the way back (word_bases) proposes stems from the
// ending tables and keeps only those whose own forms give the word again.

namespace inflections {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Chinese, Japanese and Korean blocks and the half- and full-width forms.
constexpr CodeRange CJK[] = {
    {0x1100, 0x11FF}, {0x2E80, 0x2FDF}, {0x3040, 0x30FF},   {0x3100, 0x31FF},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA960, 0xA97F},   {0xAC00, 0xD7FF},
    {0xF900, 0xFAFF}, {0xFF00, 0xFFEF}, {0x20000, 0x3FFFF},
};

bool in_cjk(char32_t ch) {
  for (const CodeRange& r : CJK) {
    if (ch >= r.first && ch <= r.last) return true;
  }
  return false;
}

constexpr std::string_view ADJECTIVAL[] = {"ego", "iego", "emu", "iemu", "im",
                                           "ym",  "ich",  "ych", "imi",  "ymi"};
constexpr std::string_view ADJECTIVAL_FEMININE[] = {"ej", "iej", "ą"};
constexpr std::string_view FEMININE[] = {"y", "i", "ę", "ą", "ie"};
constexpr std::string_view CONSONANT[] = {"a", "u", "owi", "em", "iem", "ie",  "y",
                                          "ę", "ą", "ów",  "om", "ami", "ach", "owie"};
// Plural endings tried after an occurrence, in order.
constexpr std::string_view PLURAL[] = {"s'", "s’", "es", "s"};

// The first character of the lower-case mapping of `ch`.
char32_t lower_first(char32_t ch) {
  if (ch < 0x80) return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch;
  const std::string lower = unicode::to_lower(unicode::to_utf8(ch));
  return unicode::decode_at(lower, 0).cp;
}

bool name_char(char32_t ch) {
  return surface::is_latin_letter(ch) || ch == U'\'' || ch == U'’' || ch == U'-';
}

bool ends_in_a(std::string_view word) { return word.ends_with('a') || word.ends_with('A'); }

std::size_t letter_count(std::string_view text) {
  std::size_t n = 0;
  for (const auto c : unicode::chars(text)) n += unicode::is_alphabetic(c.cp) ? 1 : 0;
  return n;
}

// Pieces of a text split at every U+0020; empty pieces kept.
std::vector<std::string_view> split_spaces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (true) {
    const std::size_t space = text.find(' ', at);
    if (space == std::string_view::npos) {
      pieces.push_back(text.substr(at));
      return pieces;
    }
    pieces.push_back(text.substr(at, space - at));
    at = space + 1;
  }
}

bool alnum_at(std::string_view text, std::size_t at) {
  return at < text.size() && unicode::is_alphanumeric(unicode::decode_at(text, at).cp);
}

bool joiner(char32_t ch) { return ch == U'\'' || ch == U'’' || ch == U'-'; }

// Words of a text: maximal runs of alphanumerics, a single ' ’ or - between two alphanumerics
// included (Nowak-Kowalski, O'Brien).
std::vector<Range> text_words(std::string_view text) {
  std::vector<Range> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const unicode::Char c = unicode::decode_at(text, at);
    if (!unicode::is_alphanumeric(c.cp)) {
      at += c.len;
      continue;
    }
    const std::size_t start = at;
    at += c.len;
    while (at < text.size()) {
      const unicode::Char n = unicode::decode_at(text, at);
      if (unicode::is_alphanumeric(n.cp)) {
        at += n.len;
      } else if (joiner(n.cp) && alnum_at(text, at + n.len)) {
        at += n.len;
      } else {
        break;
      }
    }
    words.emplace_back(start, at);
  }
  return words;
}

bool all_white_space(std::string_view text) {
  for (const auto c : unicode::chars(text)) {
    if (!unicode::is_white_space(c.cp)) return false;
  }
  return true;
}

bool word_char_at(std::string_view text, std::size_t at) {
  return at < text.size() && word_char(unicode::decode_at(text, at).cp);
}

bool word_char_before(std::string_view text, std::size_t at) {
  return at > 0 && word_char(unicode::decode_before(text, at).cp);
}

// The stem is non-empty and ends in a letter that is no vowel.
bool consonantal(std::string_view stem) {
  if (stem.empty()) return false;
  const char32_t last = unicode::decode_before(stem, stem.size()).cp;
  return unicode::is_alphabetic(last) && !is_vowel(last);
}

// The word without the fleeting e of a final "eł" after a consonant (Paweł -> Pawł, whose endings
// make Pawła, Pawłowi); none for any other word.
std::optional<std::string> without_fleeting_e(std::string_view word) {
  constexpr std::string_view EL = "eł";
  if (!word.ends_with(EL)) return std::nullopt;
  const std::string_view before = word.substr(0, word.size() - EL.size());
  if (!consonantal(before)) return std::nullopt;
  return std::string(before) + "ł";
}

bool has_form(std::string_view candidate, std::string_view word) {
  const std::vector<std::string> forms = word_forms(candidate);
  return std::ranges::find(forms, word) != forms.end();
}

void keep_bases(std::vector<std::string>& candidates, std::string_view word) {
  std::erase_if(candidates, [&](const std::string& c) { return c == word || !has_form(c, word); });
}

void sort_unique(std::vector<std::string>& v) {
  std::ranges::sort(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool is_range(const std::vector<Range>& ranges, std::size_t length) {
  return std::ranges::find(ranges, Range{0, length}) != ranges.end();
}

// A word kept with its letters only has at least two, all upper-case.
bool capitals_word(std::string_view word) {
  std::size_t letters = 0;
  for (const auto c : unicode::chars(word)) {
    if (!unicode::is_alphabetic(c.cp)) continue;
    if (!unicode::is_uppercase(c.cp)) return false;
    ++letters;
  }
  return letters >= 2;
}

bool versus(std::string_view word) { return word == "v" || word == "V" || word == "vs" || word == "VS"; }

bool side_in_capitals(const std::vector<std::string_view>& nearest) {
  if (nearest.empty()) return false;
  if (versus(nearest[0])) return nearest.size() > 1 && capitals_word(nearest[1]);
  return capitals_word(nearest[0]);
}

// Up to two words of word characters nearest to `at`, walking left (before it) or right (from it).
std::vector<std::string_view> words_left(std::string_view text, std::size_t at) {
  std::vector<std::string_view> words;
  while (at > 0 && words.size() < 2) {
    while (at > 0 && !word_char_before(text, at)) at = unicode::prev_start(text, at);
    const std::size_t end = at;
    while (at > 0 && word_char_before(text, at)) at = unicode::prev_start(text, at);
    if (end > at) words.push_back(text.substr(at, end - at));
  }
  return words;
}

std::vector<std::string_view> words_right(std::string_view text, std::size_t at) {
  std::vector<std::string_view> words;
  while (at < text.size() && words.size() < 2) {
    while (at < text.size() && !word_char_at(text, at)) at += unicode::decode_at(text, at).len;
    const std::size_t start = at;
    while (at < text.size() && word_char_at(text, at)) at += unicode::decode_at(text, at).len;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

std::string upper_if(std::string_view text, bool capitals) {
  return capitals ? unicode::to_upper(text) : std::string(text);
}

}  // namespace

bool word_char(char32_t ch) { return unicode::is_alphanumeric(ch) && !in_cjk(ch); }

bool starts_word(std::string_view text) { return !text.empty() && word_char(unicode::decode_at(text, 0).cp); }

bool ends_word(std::string_view text) {
  return !text.empty() && word_char(unicode::decode_before(text, text.size()).cp);
}

bool word_char_shown_before(std::string_view text, std::size_t at) {
  return at > 0 && word_char(unicode::decode_shown_before(text, at).cp);
}

bool is_vowel(char32_t ch) {
  switch (lower_first(ch)) {
    case U'a':
    case U'e':
    case U'i':
    case U'o':
    case U'u':
    case U'y':
    case U'á':
    case U'è':
    case U'é':
    case U'í':
    case U'ó':
    case U'ú':
    case U'ą':
    case U'ę':
      return true;
    default:
      return false;
  }
}

bool declinable(std::string_view word) {
  if (word.empty() || letter_count(word) < 3) return false;
  for (const auto c : unicode::chars(word)) {
    if (!name_char(c.cp)) return false;
  }
  return surface::is_latin_letter(unicode::decode_at(word, 0).cp) &&
         surface::is_latin_letter(unicode::decode_before(word, word.size()).cp);
}

bool adjectival_feminine_stem(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  return lower.ends_with("sk") || lower.ends_with("ck") || lower.ends_with("dzk");
}

std::vector<std::string> word_forms(std::string_view word) {
  std::vector<std::string> forms;
  if (!declinable(word)) return forms;
  const unicode::Char last = unicode::decode_before(word, word.size());
  const char32_t lower = lower_first(last.cp);
  const std::string_view stem = word.substr(0, word.size() - last.len);
  const auto append_all = [&](std::string_view base, std::span<const std::string_view> endings) {
    for (const std::string_view e : endings) forms.push_back(std::string(base) + std::string(e));
  };
  if (lower == U'a') {
    if (adjectival_feminine_stem(stem)) {
      append_all(stem, ADJECTIVAL_FEMININE);
    } else {
      append_all(stem, FEMININE);
    }
  } else if (lower == U'i' || lower == U'y') {
    append_all(stem, ADJECTIVAL);
  } else if (is_vowel(last.cp)) {
    return forms;
  } else {
    append_all(word, CONSONANT);
    if (const auto fleeting = without_fleeting_e(word)) append_all(*fleeting, CONSONANT);
  }
  sort_unique(forms);
  std::erase(forms, std::string(word));
  return forms;
}

std::optional<LegalSuffix> legal_suffix(std::string_view name) {
  const std::vector<std::string_view> pieces = split_spaces(name);
  if (pieces.size() < 2) return std::nullopt;
  for (std::size_t k = std::min<std::size_t>(pieces.size() - 1, 4); k >= 1; --k) {
    // The base ends where piece (pieces - k) starts, less the one space before it.
    const std::size_t rest_start = static_cast<std::size_t>(pieces[pieces.size() - k].data() - name.data());
    const std::string_view rest = name.substr(rest_start);
    if (rest.find('.') != std::string_view::npos && stoplist::is_legal_form(rest)) {
      return LegalSuffix{name.substr(0, rest_start - 1), rest};
    }
  }
  return std::nullopt;
}

bool declines(std::string_view name) {
  const auto suffix = legal_suffix(name);
  const std::string_view base = suffix ? suffix->base : name;
  if (letter_count(base) <= 3) return false;
  bool any = false;
  for (const std::string_view piece : split_spaces(base)) {
    if (piece.empty()) return false;
    for (const auto c : unicode::chars(piece)) {
      if (!name_char(c.cp)) return false;
    }
    any = any || declinable(piece);
  }
  return any;
}

std::optional<DeclinedName> declined_name(std::string_view name, bool capitals) {
  if (!declines(name)) return std::nullopt;
  const auto suffix_split = legal_suffix(name);
  const std::string_view base = suffix_split ? suffix_split->base : name;
  DeclinedName out;
  out.suffix = suffix_split ? upper_if(suffix_split->suffix, capitals) : std::string();
  for (const std::string_view piece : split_spaces(base)) {
    DeclinedName::Word w{upper_if(piece, capitals), word_forms(piece)};
    if (capitals) {
      for (std::string& f : w.forms) f = unicode::to_upper(f);
    }
    out.words.push_back(std::move(w));
  }
  return out;
}

namespace {

// The declined occurrences of the name among the text's words, tried at the word positions that
// `next_start` yields in ascending order (every position, or only those holding the first word in
// one of its forms: the others cannot start a match). A match at word i makes the search go on at
// word i + (the name's word count), so matches never overlap.
template <typename NextStart>
std::vector<Range> declined_at(std::string_view text, std::span<const Range> words, const DeclinedName& name,
                               NextStart&& next_start) {
  std::vector<Range> out;
  const std::size_t n = name.words.size();
  std::size_t from = 0;  // the first word a match may start at
  for (std::optional<std::size_t> at = next_start(); at; at = next_start()) {
    const std::size_t i = *at;
    if (i < from) continue;
    if (i + n > words.size()) break;
    bool matched = true;
    bool through_form = false;
    for (std::size_t j = 0; j < n && matched; ++j) {
      const auto [ws, we] = words[i + j];
      const std::string_view tw = text.substr(ws, we - ws);
      if (j > 0 && !all_white_space(text.substr(words[i + j - 1].second, ws - words[i + j - 1].second))) {
        matched = false;
      } else if (tw == name.words[j].word) {
        // exact
      } else if (std::ranges::find(name.words[j].forms, tw) != name.words[j].forms.end()) {
        through_form = true;
      } else {
        matched = false;
      }
    }
    if (!matched || !through_form) continue;
    const std::size_t start = words[i].first;
    const std::size_t last_end = words[i + n - 1].second;
    if (name.suffix.empty()) {
      out.emplace_back(start, last_end);
      from = i + n;
      continue;
    }
    std::size_t after = last_end;
    while (after < text.size() && unicode::is_white_space(unicode::decode_at(text, after).cp)) {
      after += unicode::decode_at(text, after).len;
    }
    if (after > last_end && text.substr(after).starts_with(name.suffix)) {
      const std::size_t end = after + name.suffix.size();
      if (end == text.size() || !word_char_at(text, end)) {
        out.emplace_back(start, end);
        from = i + n;
      }
    }
  }
  return out;
}

}  // namespace

std::vector<Range> declined_in(std::string_view text, std::string_view name, bool capitals) {
  const std::optional<DeclinedName> prepared = declined_name(name, capitals);
  if (!prepared) return {};
  return declined_in(text, *prepared);
}

std::vector<Range> declined_in(std::string_view text, const DeclinedName& name) {
  const std::vector<Range> words = text_words(text);
  std::size_t next = 0;
  return declined_at(text, words, name, [&]() -> std::optional<std::size_t> {
    if (next >= words.size()) return std::nullopt;
    return next++;
  });
}

TextWords::TextWords(std::string_view text, bool indexed) : text_(text), words_(text_words(text)), indexed_(indexed) {
  if (!indexed_) return;
  for (std::size_t i = 0; i < words_.size(); ++i)
    at_[text_.substr(words_[i].first, words_[i].second - words_[i].first)].push_back(i);
}

std::vector<Range> declined_in(const TextWords& words, std::string_view name, bool capitals) {
  const std::optional<DeclinedName> prepared = declined_name(name, capitals);
  if (!prepared) return {};
  return declined_in(words, *prepared);
}

std::vector<Range> declined_in(const TextWords& words, const DeclinedName& name) {
  if (!words.indexed_) {
    std::size_t next = 0;
    return declined_at(words.text_, words.words_, name, [&]() -> std::optional<std::size_t> {
      if (next >= words.words_.size()) return std::nullopt;
      return next++;
    });
  }
  if (name.words.empty()) return {};
  // The positions of the first word as written and in each of its forms, merged in ascending order.
  std::vector<std::size_t> starts;
  const auto add = [&](std::string_view word) {
    if (const auto found = words.at_.find(word); found != words.at_.end())
      starts.insert(starts.end(), found->second.begin(), found->second.end());
  };
  const DeclinedName::Word& first = name.words.front();
  add(first.word);
  for (const std::string& form : first.forms) add(form);
  std::sort(starts.begin(), starts.end());
  std::size_t next = 0;
  return declined_at(words.text_, words.words_, name, [&]() -> std::optional<std::size_t> {
    if (next >= starts.size()) return std::nullopt;
    return starts[next++];
  });
}

std::vector<Range> inflected_occurrences(std::string_view text, std::string_view name) {
  return declined_in(text, name, false);
}

std::vector<Range> inflected_occurrences_in_capitals(std::string_view text, std::string_view name) {
  return declined_in(text, name, true);
}

bool is_inflection_of(std::string_view form, std::string_view name) {
  return is_range(declined_in(form, name, false), form.size());
}

bool is_inflection_in_capitals_of(std::string_view form, std::string_view name) {
  return is_range(declined_in(form, name, true), form.size());
}

std::vector<std::string> word_bases(std::string_view word) {
  std::vector<std::string> candidates;
  for (const std::string_view e : ADJECTIVAL) {
    if (!word.ends_with(e)) continue;
    const std::string_view stem = word.substr(0, word.size() - e.size());
    if (consonantal(stem)) candidates.push_back(std::string(stem) + (e.starts_with('i') ? "i" : "y"));
  }
  for (const std::string_view e : ADJECTIVAL_FEMININE) {
    if (!word.ends_with(e) || (e == "iej" && word.size() <= 2)) continue;
    const std::string_view stem = word.substr(0, word.size() - e.size());
    if (adjectival_feminine_stem(stem)) candidates.push_back(std::string(stem) + "a");
  }
  keep_bases(candidates, word);
  if (candidates.empty()) {
    for (const std::string_view e : CONSONANT) {
      if (!word.ends_with(e)) continue;
      const std::string_view stem = word.substr(0, word.size() - e.size());
      if (!consonantal(stem)) continue;
      // Pawła is a form of Paweł: a stem ending in a consonant and ł lost the e before the ł.
      if (stem.ends_with("ł") && consonantal(stem.substr(0, stem.size() - std::string_view("ł").size()))) {
        candidates.push_back(std::string(stem.substr(0, stem.size() - std::string_view("ł").size())) + "eł");
      } else {
        candidates.emplace_back(stem);
      }
    }
    if (word.size() >= 2 && (word.ends_with('y') || word.ends_with('i'))) {
      candidates.push_back(std::string(word.substr(0, word.size() - 1)) + "a");
    }
    if (word.size() > 2) {
      for (const std::string_view e :
           {std::string_view("ę"), std::string_view("ą"), std::string_view("ie")}) {
        if (word.ends_with(e))
          candidates.push_back(std::string(word.substr(0, word.size() - e.size())) + "a");
      }
    }
    keep_bases(candidates, word);
  }
  sort_unique(candidates);
  return candidates;
}

std::vector<NameBase> name_bases(std::string_view name) {
  std::vector<NameBase> out;
  if (!declines(name)) return out;
  std::vector<NameBase> partial = {{"", 0}};
  for (const std::string_view piece : split_spaces(name)) {
    const std::vector<std::string> bases = word_bases(piece);
    std::vector<NameBase> next;
    for (std::size_t k = 0; k < partial.size(); ++k) {
      const NameBase& p = partial[k];
      const std::string joined = p.base.empty() ? std::string() : p.base + " ";
      next.push_back({joined + std::string(piece), p.replaced});
      for (const std::string& b : bases) {
        // Room is kept for the remaining partial results extended as they stand.
        if (next.size() + (partial.size() - k - 1) >= MAX_NAME_BASES) break;
        next.push_back({joined + b, p.replaced + 1});
      }
    }
    partial = std::move(next);
  }
  for (NameBase& p : partial) {
    if (p.replaced == 0) continue;
    if (is_range(declined_in(name, p.base, false), name.size())) out.push_back(std::move(p));
  }
  return out;
}

bool short_name(std::string_view text) { return letter_count(text) < 4; }

std::optional<std::string> capitals(std::string_view text) {
  bool letter = false;
  for (const auto c : unicode::chars(text)) {
    if (!unicode::is_alphabetic(c.cp)) continue;
    if (!surface::is_latin_letter(c.cp)) return std::nullopt;
    letter = true;
  }
  if (!letter) return std::nullopt;
  std::string upper = unicode::to_upper(text);
  if (upper == text) return std::nullopt;
  return upper;
}

bool in_capitals_run(std::string_view text, std::size_t start, std::size_t end) {
  start = std::min(start, text.size());
  end = std::min(end, text.size());
  return side_in_capitals(words_left(text, start)) || side_in_capitals(words_right(text, end));
}

bool takes_english_endings(std::string_view name) {
  const std::vector<std::string_view> words = unicode::split_white_space(name);
  if (words.empty()) return false;
  const std::string_view last = words.back();
  if (letter_count(last) < 3) return false;
  for (const auto c : unicode::chars(last)) {
    if (!name_char(c.cp)) return false;
  }
  return surface::is_latin_letter(unicode::decode_before(last, last.size()).cp);
}

std::vector<Range> english_in(std::string_view text, std::string_view name, bool no_plurals, bool capitals) {
  if (no_plurals || !takes_english_endings(name)) return {};
  const std::string form = upper_if(name, capitals);
  std::vector<Range> found;
  for (std::size_t at = unicode::find_aligned(text, form); at != std::string_view::npos;
       at = unicode::find_aligned(text, form, at + form.size())) {
    found.emplace_back(at, at + form.size());
  }
  return english_in(text, name, no_plurals, capitals, found);
}

std::vector<Range> english_in(std::string_view text, std::string_view name, bool no_plurals, bool capitals,
                              std::span<const Range> found) {
  std::vector<Range> out;
  if (no_plurals || !takes_english_endings(name)) return out;
  const bool starts_word = word_char_at(name, 0);
  for (const auto& [at, after] : found) {
    if (starts_word && word_char_shown_before(text, at)) continue;
    for (const std::string_view e : PLURAL) {
      const std::string ending = upper_if(e, capitals);
      if (!text.substr(after).starts_with(ending)) continue;
      const std::size_t end = after + ending.size();
      if (end < text.size() && word_char_at(text, end)) continue;
      out.emplace_back(at, e == "s'" || e == "s’" ? after + 1 : end);  // the apostrophe stays outside
      break;
    }
  }
  return out;
}

std::vector<Range> english_occurrences(std::string_view text, std::string_view name, bool no_plurals) {
  return english_in(text, name, no_plurals, false);
}

std::vector<Range> english_occurrences_in_capitals(std::string_view text, std::string_view name,
                                                   bool no_plurals) {
  return english_in(text, name, no_plurals, true);
}

bool is_english_form_of(std::string_view word, std::string_view name, bool no_plurals) {
  if (takes_english_endings(name)) {
    const std::string n(name);
    const std::string upper = unicode::to_upper(name);
    if (word == n + "'s" || word == n + "’s" || word == upper + "'S" || word == upper + "’S") return true;
  }
  std::string_view bare = word;
  while (bare.ends_with('\'') || bare.ends_with("’")) bare.remove_suffix(bare.ends_with('\'') ? 1 : 3);
  const std::size_t w = bare.size();
  return is_range(english_in(word, name, no_plurals, false), w) ||
         is_range(english_in(word, name, no_plurals, true), w);
}

bool reads_as_her_name(std::string_view form, std::string_view name) {
  const std::vector<std::string_view> name_words = unicode::split_white_space(name);
  if (name_words.empty() || !word_forms(name_words.back()).empty()) return false;
  const std::string form_untitled = short_forms::without_titles(form);
  const std::vector<std::string_view> form_words = unicode::split_white_space(form_untitled);
  if (form_words.empty() || !ends_in_a(form_words.front())) return false;
  const std::string name_untitled = short_forms::without_titles(name);
  const std::vector<std::string_view> first = unicode::split_white_space(name_untitled);
  return first.empty() || !ends_in_a(first.front());
}

std::uint8_t person_inflection_level(std::string_view form, std::string_view name) {
  bool in_caps = false;
  if (!is_inflection_of(form, name)) {
    if (!is_inflection_in_capitals_of(form, name)) return 0;
    in_caps = true;
  }
  const std::size_t space = name.rfind(' ');
  const std::string_view surname = space == std::string_view::npos ? name : name.substr(space + 1);
  const std::vector<std::string_view> form_words = unicode::split_white_space(form);
  if (form_words.empty()) return 0;
  if (word_forms(surname).empty()) return 2;
  const bool changed = form_words.back() != upper_if(surname, in_caps);
  const std::string untitled = short_forms::without_titles(name);
  const std::vector<std::string_view> name_words = unicode::split_white_space(untitled);
  const bool woman = !name_words.empty() && ends_in_a(name_words.front());
  const bool surname_a = !surname.empty() && ends_in_a(name);
  if (!woman) return changed ? 2 : 0;
  if (surname_a) return changed ? 2 : 0;
  return changed ? 1 : 2;
}

}  // namespace inflections
