#include "engine/src/alias.h"

#include <algorithm>
#include <array>
#include <map>

#include "engine/src/inflections.h"
#include "engine/src/stoplist.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace alias {
namespace {

constexpr std::string_view VALUE_PREFIX = "value:";

struct Fold {
  char32_t from;
  std::string_view to;
};

// Lower-case letters with diacritics and their ASCII spelling, sorted by character.
constexpr Fold FOLDS[] = {
    {U'ß', "ss"}, {U'à', "a"},  {U'á', "a"}, {U'â', "a"}, {U'ã', "a"}, {U'ä', "a"}, {U'å', "a"}, {U'æ', "ae"},
    {U'ç', "c"},  {U'è', "e"},  {U'é', "e"}, {U'ê', "e"}, {U'ë', "e"}, {U'ì', "i"}, {U'í', "i"}, {U'î', "i"},
    {U'ï', "i"},  {U'ñ', "n"},  {U'ò', "o"}, {U'ó', "o"}, {U'ô', "o"}, {U'õ', "o"}, {U'ö', "o"}, {U'ø', "o"},
    {U'ù', "u"},  {U'ú', "u"},  {U'û', "u"}, {U'ü', "u"}, {U'ý', "y"}, {U'ÿ', "y"}, {U'ā', "a"}, {U'ă', "a"},
    {U'ą', "a"},  {U'ć', "c"},  {U'č', "c"}, {U'ď', "d"}, {U'đ', "d"}, {U'ē', "e"}, {U'ė', "e"}, {U'ę', "e"},
    {U'ě', "e"},  {U'ğ', "g"},  {U'ī', "i"}, {U'į', "i"}, {U'ł', "l"}, {U'ń', "n"}, {U'ň', "n"}, {U'ō', "o"},
    {U'ő', "o"},  {U'œ', "oe"}, {U'ř', "r"}, {U'ś', "s"}, {U'ş', "s"}, {U'š', "s"}, {U'ţ', "t"}, {U'ť', "t"},
    {U'ū', "u"},  {U'ů', "u"},  {U'ű', "u"}, {U'ų', "u"}, {U'ź', "z"}, {U'ż', "z"}, {U'ž', "z"},
};
static_assert(std::ranges::is_sorted(FOLDS, {}, &Fold::from));

void append_folded(std::string& out, char32_t ch) {
  const auto* it = std::ranges::lower_bound(FOLDS, ch, {}, &Fold::from);
  if (it != std::end(FOLDS) && it->from == ch) {
    out += it->to;
  } else {
    unicode::append_utf8(out, ch);
  }
}

// Appends the full lower-case mapping of `ch`, each resulting character folded.
void append_lower_folded(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch);
    return;
  }
  const std::string lower = unicode::to_lower(unicode::to_utf8(ch));
  for (const auto c : unicode::chars(lower)) append_folded(out, c.cp);
}

bool ascii_punctuation(char32_t ch) {
  return (ch >= 0x21 && ch <= 0x2F) || (ch >= 0x3A && ch <= 0x40) || (ch >= 0x5B && ch <= 0x60) ||
         (ch >= 0x7B && ch <= 0x7E);
}

bool trailing_punctuation(char32_t ch) {
  switch (ch) {
    case U'’':
    case U'”':
    case U'…':
    case U'›':
    case U'、':
    case U'。':
    case U'»':
      return true;
    default:
      return unicode::is_white_space(ch) || ascii_punctuation(ch);
  }
}

bool ascii_alnum(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

bool token_char(char ch) { return ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '/' || ch == ':'; }

bool ascii_letters_only(std::string_view s) {
  return std::ranges::all_of(s, [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); });
}

constexpr std::string_view ID_LABELS[] = {
    "MRN",
    "PL_KRS",
    "PL_NIP",
    "SG_UEN",
    "TW_UBN",
    "LICENSE",
    "PASSPORT",
    "PL_REGON",
    "DEVICE_ID",
    "ACCOUNT_NUMBER",
    "EN_CASE_NUMBER",
    "ES_CASE_NUMBER",
    "FR_CASE_NUMBER",
    "DRIVERS_LICENSE",
    "MEDICAL_LICENSE",
    "GB_COMPANY_NUMBER",
    "HEALTH_PLAN_NUMBER",
};

bool word_char_at(std::string_view text, std::size_t at) {
  return at < text.size() && inflections::word_char(unicode::decode_at(text, at).cp);
}

bool word_char_before(std::string_view text, std::size_t at) {
  return at > 0 && inflections::word_char(unicode::decode_before(text, at).cp);
}

// Whether `short_key` stands inside `long_key` at the word boundaries its own ends call for.
bool occurs_as_word(std::string_view short_key, std::string_view long_key) {
  const bool starts_word = word_char_at(short_key, 0);
  const bool ends_word = word_char_before(short_key, short_key.size());
  for (std::size_t at = long_key.find(short_key); at != std::string_view::npos;
       at = long_key.find(short_key, at + short_key.size())) {
    const std::size_t end = at + short_key.size();
    if (starts_word && at > 0 && word_char_before(long_key, at)) continue;
    if (ends_word && end < long_key.size() && word_char_at(long_key, end)) continue;
    return true;
  }
  return false;
}

bool mergeable(const EntityClass& c) { return c.kind() != EntityClass::Kind::Value; }

// What the merge test reads of one group's key, worked out once per group rather than once per pair.
struct KeyFacts {
  std::size_t chars = 0;
  bool word_edge = false;  // the key begins or ends with a word character
  bool too_weak = false;   // with word edges: fewer than three letters, or the text is a stop item
};

KeyFacts key_facts(const EntityGroup& g) {
  KeyFacts f;
  std::size_t letters = 0;
  for (const auto c : unicode::chars(g.key)) {
    ++f.chars;
    letters += unicode::is_alphabetic(c.cp) ? 1 : 0;
  }
  f.word_edge = word_char_at(g.key, 0) || word_char_before(g.key, g.key.size());
  f.too_weak = f.word_edge && mergeable(g.cls) && (letters < 3 || stoplist::stop_item(g.text, false, true));
  return f;
}

bool suggests_merge(const EntityGroup& a, const KeyFacts& fa, const EntityGroup& b, const KeyFacts& fb) {
  if (!(a.cls == b.cls) || !mergeable(a.cls) || a.key == b.key) return false;
  const bool a_shorter = fa.chars < fb.chars;
  const EntityGroup& shorter = a_shorter ? a : b;
  const EntityGroup& longer = a_shorter ? b : a;
  const KeyFacts& facts = a_shorter ? fa : fb;
  if (facts.word_edge) return !facts.too_weak && occurs_as_word(shorter.key, longer.key);
  if (facts.chars < 2) return false;
  return longer.key.find(shorter.key) != std::string::npos;
}

// Whether a run of White_Space stands between two Han ideographs of `text`.
bool spaced_han(std::string_view text) {
  bool after_han = false, space = false;
  for (const auto c : unicode::chars(text)) {
    if (unicode::is_white_space(c.cp)) {
      space = space || after_han;
      continue;
    }
    const bool han = unicode::is_wide_han(c.cp);
    if (han && space) return true;
    after_han = han;
    space = false;
  }
  return false;
}

}  // namespace

std::string EntityClass::bucket() const {
  switch (kind_) {
    case Kind::Person:
      return "person";
    case Kind::Org:
      return "org";
    case Kind::Addr:
      return "addr";
    case Kind::Value:
      break;
  }
  return std::string(VALUE_PREFIX) + label_;
}

std::optional<EntityClass> EntityClass::from_bucket(std::string_view key) {
  if (key == "person") return person();
  if (key == "org") return org();
  if (key == "addr") return addr();
  if (key.starts_with(VALUE_PREFIX)) return value(std::string(key.substr(VALUE_PREFIX.size())));
  return std::nullopt;
}

EntityClass::Kind label_kind(std::string_view label) { return label_class(label).kind(); }

EntityClass label_class(std::string_view label) {
  constexpr std::string_view ORG[] = {"company", "organization", "CN_ORG_SUFFIX", "PL_ORG_SUFFIX"};
  constexpr std::string_view ADDR[] = {"address",          "location",       "PL_STREET_ADDR",
                                       "PL_POSTAL_CITY",   "EN_STREET_ADDR", "SG_UNIT_NUMBER",
                                       "CN_RESIDENCE_ADDR"};
  if (label == "person") return EntityClass::person();
  if (std::ranges::find(ORG, label) != std::end(ORG)) return EntityClass::org();
  if (std::ranges::find(ADDR, label) != std::end(ADDR)) return EntityClass::addr();
  return EntityClass::value(std::string(label));
}

std::string normalize_identity(std::string_view text) {
  const zhconv::Simplified simplified = zhconv::t2s_normalize(text);
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  bool after_han = false;  // the last character kept is a Han ideograph
  const std::string_view view = simplified.view();
  for (std::size_t at = 0; at < view.size();) {
    // A link's escape of a space, a letter beyond ASCII or "@" reads as that character ("Margaret%20
    // Hollings", "Ren%C3%A9e"); other escapes stay as written.
    unicode::Char c = unicode::decode_shown_at(view, at);
    if (c.len > 1 && c.cp < 0x80 && c.cp != U'@' && !unicode::is_white_space(c.cp))
      c = unicode::decode_at(view, at);
    at += c.len;
    char32_t ch = c.cp;
    if (ch >= 0xFF01 && ch <= 0xFF5E) {
      ch -= 0xFEE0;
    } else if (unicode::is_white_space(ch)) {
      pending_space = !out.empty();
      continue;
    }
    // A Chinese name is written with spaces between its characters (张 伟 明): the same name.
    const bool han = unicode::is_wide_han(ch);
    if (pending_space && !(han && after_han)) out += ' ';
    pending_space = false;
    after_han = han;
    append_lower_folded(out, apostrophe(ch));
  }
  out.resize(strip_trailing_punctuation(out).size());
  return out;
}

std::optional<std::string_view> id_token(std::string_view label, std::string_view text) {
  if (std::ranges::find(ID_LABELS, label) == std::end(ID_LABELS)) return std::nullopt;
  std::size_t run_start = text.size();
  while (run_start > 0 && token_char(text[run_start - 1])) --run_start;
  const std::string_view run = text.substr(run_start);
  if (const std::size_t sep = run.find_first_of(".:"); sep != std::string_view::npos) {
    if (sep > 0 && ascii_letters_only(run.substr(0, sep))) run_start += sep + 1;
  }
  std::size_t first = run_start;
  while (first < text.size() && !ascii_alnum(text[first])) ++first;
  if (first == text.size()) return std::nullopt;
  std::size_t last = text.size();
  while (!ascii_alnum(text[last - 1])) --last;
  const std::string_view token = text.substr(first, last - first);
  const std::string_view before = text.substr(0, first);
  if (first == 0) return std::nullopt;
  if (std::ranges::count_if(token, [](char ch) { return ch >= '0' && ch <= '9'; }) < 5) return std::nullopt;
  if (std::ranges::any_of(before, [](char ch) { return ch >= '0' && ch <= '9'; })) return std::nullopt;
  bool letter = false;
  for (const auto c : unicode::chars(before)) letter = letter || unicode::is_alphabetic(c.cp);
  if (!letter) return std::nullopt;
  return token;
}

std::string_view identity_text(std::string_view label, std::string_view text) {
  return id_token(label, text).value_or(text);
}

std::string_view strip_trailing_punctuation(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const unicode::Char c = unicode::decode_before(text, end);
    if (!trailing_punctuation(c.cp)) break;
    end -= c.len;
  }
  return end == 0 ? text : text.substr(0, end);
}

char32_t apostrophe(char32_t ch) { return ch == 0x02BC || ch == 0x2019 ? U'\'' : ch; }

Key todays_key(std::string_view text) {
  const bool apostrophes =
      text.find("\u02BC") != std::string_view::npos || text.find("\u2019") != std::string_view::npos;
  if (!apostrophes && !spaced_han(text)) return Key(strip_trailing_punctuation(text));
  std::string folded;
  folded.reserve(text.size());
  // White space not yet written, text[space_from, space_to): dropped between two Han ideographs.
  std::size_t space_from = 0, space_to = 0;
  bool after_han = false;
  for (const auto c : unicode::chars(text)) {
    if (unicode::is_white_space(c.cp)) {
      if (space_from == space_to) space_from = c.at;
      space_to = c.at + c.len;
      continue;
    }
    const bool han = unicode::is_wide_han(c.cp);
    if (!(han && after_han)) folded += text.substr(space_from, space_to - space_from);
    space_from = space_to = 0;
    after_han = han;
    unicode::append_utf8(folded, apostrophe(c.cp));
  }
  folded += text.substr(space_from, space_to - space_from);
  folded.resize(strip_trailing_punctuation(folded).size());
  return Key(std::move(folded));
}

Grouping group_labeled(std::span<const Labeled> detections) {
  Grouping out;
  // (class, key) -> index into out.groups: finding a detection's group is a lookup, not a walk.
  std::map<std::pair<EntityClass, std::string>, std::size_t> index;
  for (std::size_t i = 0; i < detections.size(); ++i) {
    const Labeled& d = detections[i];
    EntityClass cls = label_class(d.label);
    std::string key = normalize_identity(identity_text(d.label, d.text));
    if (key.empty()) continue;
    const auto [at, added] = index.try_emplace({cls, key}, out.groups.size());
    if (added) {
      out.groups.push_back({std::move(key), std::string(d.text), {i}, std::move(cls)});
    } else {
      out.groups[at->second].members.push_back(i);
    }
  }
  std::vector<KeyFacts> facts;
  facts.reserve(out.groups.size());
  for (const EntityGroup& g : out.groups) facts.push_back(key_facts(g));
  // Only two groups of one mergeable class can merge: pairs are taken within each class, so that a
  // class of many values (a number in every row) costs nothing, then put in the order of their groups.
  std::map<EntityClass, std::vector<std::size_t>> by_class;
  for (std::size_t g = 0; g < out.groups.size(); ++g)
    if (mergeable(out.groups[g].cls)) by_class[out.groups[g].cls].push_back(g);
  for (const auto& [cls, members] : by_class) {
    for (std::size_t x = 0; x < members.size(); ++x) {
      for (std::size_t y = x + 1; y < members.size(); ++y) {
        const std::size_t a = members[x], b = members[y];
        if (suggests_merge(out.groups[a], facts[a], out.groups[b], facts[b]))
          out.suggestions.push_back({a, b});
      }
    }
  }
  std::ranges::sort(out.suggestions, {}, [](const MergeSuggestion& m) {
    return std::pair{m.first, m.second};
  });
  return out;
}

}  // namespace alias
