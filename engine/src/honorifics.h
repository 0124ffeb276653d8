// Chinese name knowledge: the honorific engine that reads party names after role words in legal
// text, the character sets and word tables shared by the Chinese name functions, the lists of civil
// case types and criminal charges, and the name verdict.
//
// Every function works on the simplified view of a paragraph (zhconv::t2s_normalize), which keeps
// each character's byte length, so every position found there is a position of the text as written.
// Positions are byte offsets; the caller guarantees that every offset it passes lies on a character
// boundary inside the text. A Han character here is U+4E00..U+9FA5.
//
// Tables, compiled patterns and case-type lists are built once per process on first use and are
// read-only afterwards; every function and every const method may run on any thread at once. An
// engine holds no state that changes while it works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/src/error.h"
#include "engine/src/pattern.h"

namespace honorifics {

class HonorificEngine {
 public:
  // Copies the role terms longest first and shares the process-wide compiled patterns.
  HonorificEngine();

  // The role term that begins at `pos` in the engine's order (longest first): its byte length,
  // spaces between its characters included (up to four U+0020 or U+3000 per gap), with a leading
  // 原审, 一审, 二审 or 再审 counted in. A term whose last character begins a dictionary word of three
  // or four characters is passed over (被告人民法院 reads as 被告). Absent when no term begins there.
  static std::optional<std::size_t> role_len_at(std::span<const std::string> roles, std::string_view text,
                                                std::size_t pos);
  std::optional<std::size_t> role_len_at(std::string_view text, std::size_t pos) const {
    return role_len_at(roles, text, pos);
  }

  // The leftmost match of the role pattern at or after `from`. Fails on text that is not valid
  // UTF-8 and when the search budget runs out.
  error::Result<std::optional<pattern::Span>> find_role(std::string_view text, std::size_t from) const;
  // The identity pattern (gender, birth date or identity-document words) matches the text from p.
  // The pattern is anchored at p and bounded, so it never meets the search budget; text that is
  // not valid UTF-8 never matches.
  bool identity_follows(std::string_view text, std::size_t p) const;
  // A role term, an institution word, 他人, 对方, or a lone 其 begins at p.
  bool object_follows(std::string_view text, std::size_t p) const;
  // The text at p cannot continue a name: end of text, a character that is not Han, one of
  // `no_name_chars`, 处, a clause or position character, a one-character verb, or a word start.
  bool follows_a_name(std::string_view text, std::size_t p) const;

  std::vector<std::string> roles;          // the 57 role terms, longest first
  const pattern::Regex* role_pattern;      // process-wide, never null
  const pattern::Regex* identity_pattern;  // process-wide, never null
  std::set<char32_t> no_name_chars;        // 78 characters that never continue a name
};

// The role pattern and the identity pattern as regular-expression source text.
std::string_view role_pattern_source();
std::string_view identity_pattern_source();

// Byte length of the longest role term (table order, 指派 left out) that begins the text; 0 for none.
std::size_t leading_role_len(std::string_view text);

struct NameKnowledge {
  std::set<char32_t> surnames;         // 479 single-character surnames
  std::set<char32_t> common_surnames;  // the 100 most frequent
  std::set<char32_t> function_chars;   // 145 characters that open prose rather than a given name
  std::set<char32_t> particles;        // 55
  std::set<char32_t> numerals;         // 一 to 十 and 两
  std::set<char32_t> date_chars;       // 22
  std::set<char32_t> word_surnames;    // 于 曾: far more often function words
  std::set<char32_t> modal_chars;      // 13
};

namespace knowledge {
// The process-wide name knowledge, built on first use.
const NameKnowledge& K();
}  // namespace knowledge

// A closing word of a case type and the words that may follow it. An empty closer means that the
// follower itself comes straight after the case type.
struct Closer {
  std::string_view text;
  std::vector<std::string_view> followers;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

class CaseTypes {
 public:
  // One entry a line, trimmed; empty lines and lines that begin with "#" are skipped.
  static CaseTypes load(std::string_view file, std::vector<Closer> closers, std::vector<Closer> weak_closers);

  struct Close {
    std::size_t len = 0;  // byte length of the closer (0 for the empty closer)
    bool weak = false;
    bool operator==(const Close&) const = default;
  };
  // A closer and one of its followers begin at `pos`: strong closers first, then weak ones.
  std::optional<Close> closes(std::string_view text, std::size_t pos) const;

  TextSet types;        // every entry, whole
  TextSet first_words;  // the longest dictionary word of 2-4 characters that begins each entry
  std::vector<Closer> closers;
  std::vector<Closer> weak_closers;
  std::size_t max_chars = 0;  // characters of the longest entry
};

namespace case_types {
// Index 0: civil case types; index 1: criminal charges.
const std::pair<CaseTypes, CaseTypes>& TYPES();
}  // namespace case_types

struct CaseTypeAt {
  std::size_t type_end = 0;    // end of the case type, the start of its closer
  bool listed = false;         // the whole case type is an entry of the list
  std::size_t closer_end = 0;  // end of the closing word
  bool operator==(const CaseTypeAt&) const = default;
};

// A case type or charge begins at `pos` and is closed by its closing word and a follower
// (民间借贷纠纷一案, 交通肇事一案, 交通肇事案). A listed civil type beats a listed charge, which beats an
// unlisted civil type, which beats an unlisted charge. The scan stops at the first character that is
// neither Han nor 、.
std::optional<CaseTypeAt> case_type_closed_at(std::string_view text, std::size_t pos);

// The verdict on a candidate name: 255 no objection, 254 not a name, 0 to 6 kinds of doubt.
// Only NoObjection is a clean answer.
enum class Verdict : std::uint8_t {
  WordStart = 0,         // begins with a verb or function word, or a verb and its object
  DictionaryWord = 1,    // the candidate (or its halves) is a dictionary word
  ReadsOn = 2,           // the text reads on as ordinary words
  FunctionThenWord = 3,  // a surname that is also a function character, then a verb or function word
  ModalVerb = 4,         // a modal character and a one-character verb
  PartyWord = 5,         // 方 read as "party"
  WeakDoubt = 6,         // only a weak sign against the name
  NotAName = 254,
  NoObjection = 255,
};

// Judges text[start, end) as a person's name. Callers pass at least two characters; a shorter
// candidate that reaches the general rule is not a name.
Verdict judge(std::string_view text, std::size_t start, std::size_t end);

// The candidate opens with 于 or 从 as a preposition before a place rather than as a surname.
bool heads_a_place(std::string_view text, std::size_t start, std::size_t end);
// The candidate is a company name that begins with a compound surname.
bool heads_a_company(std::string_view text, std::size_t start, std::size_t end);
// A name the dictionary does not know (asked when an identity line follows).
bool unknown_name_shape(std::string_view text, std::size_t start, std::size_t end);
// The text begins with a single-character or compound surname.
bool starts_with_surname(std::string_view text);
// An action verb at p followed by an object or a direction and result character.
bool verb_and_object_at(std::string_view text, std::size_t p);
// The candidate begins with a prose opener (认为, 诉称, 家属, ...).
bool opens_prose(std::string_view text, std::size_t start, std::size_t end);
// A common surname followed by exactly one slogan word used as a given name (王建设).
bool given_a_word(std::string_view text, std::size_t start, std::size_t end);
// The text after a kin word may be a name: a surname first, and not a prose opener as a whole.
bool kin_may_begin_a_name(std::string_view text);
// One of the personal titles or forms of address that follow a name.
bool is_form_of_address(std::string_view word);

struct TibetanElement {
  std::string_view text;  // the element, from the table
  std::size_t len = 0;    // its byte length
};
// The first Tibetan name element that the text at p begins with; none when a dictionary word of
// three or four characters begins at p.
std::optional<TibetanElement> tibetan_element_at(std::string_view text, std::size_t p);

// ---- Tables (simplified script, in the order the tests walk them) ----

// The 57 role terms in table order.
extern const std::span<const std::string_view> ROLE_TERMS;
extern const std::span<const std::string_view> COMPOUND_SURNAMES;  // 61
extern const std::span<const std::string_view> FORMS_OF_ADDRESS;   // 100
// 49 titles: personal titles [0, 17), court words [17, 22), institution words [22, 49).
extern const std::span<const std::string_view> TITLES;
inline constexpr std::size_t PERSONAL_TITLES_END = 17;
inline constexpr std::size_t COURT_WORDS_END = 22;
extern const std::span<const std::string_view> PROSE_OPENERS;     // 68
extern const std::span<const std::string_view> PLACE_NOUNS;       // 85
extern const std::span<const std::string_view> UYGHUR_ENDINGS;    // 36
extern const std::span<const std::string_view> TIBETAN_ELEMENTS;  // 155
extern const std::span<const std::string_view> MONGOLIAN_NAMES;   // 4

}  // namespace honorifics
