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
#include "engine/src/words.h"

namespace honorifics {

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

// A name's byte range [start, end).
struct NameSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const NameSpan&) const = default;
};

// A yes/no answer with a position: a new edge of a span, or where a name ends. A false flag leaves
// the span as it was.
struct FlagAt {
  bool flag = false;
  std::size_t at = 0;
  bool operator==(const FlagAt&) const = default;
};

// One party name found in a paragraph. Positions are byte offsets into the simplified view and so
// into the paragraph as written.
struct HonorificHit {
  std::string name;  // the simplified view's text from start to end
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t role_at = 0;     // where the role term's match began (identity pass: the anchor)
  std::size_t after_role = 0;  // where the name search began (identity pass: the anchor)
  std::uint8_t sure = 0;       // 1: an identity line follows and the name has a surname or an unknown shape
  // The name verdict; detection keeps a hit that is not sure only on NoObjection.
  Verdict verdict = Verdict::NoObjection;
};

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

  // The leftmost match of the role pattern at or after `from`; malformed bytes never match. Fails
  // only when the engine does (it matches in linear time and has no budget to run out).
  error::Result<std::optional<pattern::Span>> find_role(std::string_view text, std::size_t from) const;
  // The identity pattern (gender, birth date or identity-document words) matches the text from p.
  // Text that is not valid UTF-8 never matches.
  bool identity_follows(std::string_view text, std::size_t p) const;
  // A role term, an institution word, 他人, 对方, or a lone 其 begins at p.
  bool object_follows(std::string_view text, std::size_t p) const;
  // The text at p cannot continue a name: end of text, a character that is not Han, one of
  // `no_name_chars`, 处, a clause or position character, a one-character verb, or a word start.
  bool follows_a_name(std::string_view text, std::size_t p) const;

  // ---- Party names ----

  // The party names of one paragraph: the name after each role term, then the names that stand right
  // before an identity line (gender, birth date, identity document) after a party word. `text` is the
  // simplified view of `written`. Sorted by (start, end), no two hits with the same range. Never
  // fails: should the role pattern's search fail, the role terms are walked character by character.
  std::vector<HonorificHit> extract_from(std::string_view text, std::string_view written) const;

  // ---- Name end ----

  // The end of a plain person name whose surname begins at `pos`: a surname (one character, a
  // compound surname or 才让), then up to three given characters, stopping before titles, prose
  // words, function characters and case types. Absent unless two Han characters begin at pos.
  std::optional<std::size_t> name_end(std::string_view text, std::size_t pos) const;

  // ---- Name shapes ----

  // The end of a dotted name (阿不都·热合曼) that begins at `start`, of which text[start, from) is held
  // already and holds no separator. Absent when no separator follows or the parts do not read as one.
  static std::optional<std::size_t> dotted_end(std::span<const std::string> roles, std::string_view text,
                                               std::size_t start, std::size_t from);
  std::optional<std::size_t> dotted_end(std::string_view text, std::size_t start, std::size_t from) const {
    return dotted_end(roles, text, start, from);
  }
  // A dotted name beginning at `pos` with one Han character before the rest, not judged NotAName.
  std::optional<NameSpan> dotted_from(std::string_view text, std::size_t pos) const;
  // A name whose given part starts at `pos` ends cleanly at `end` (no word runs across `end`). `set` is
  // the engine's no_name_chars.
  static bool ends_clean(const std::set<char32_t>& set, std::string_view text, std::size_t pos,
                         std::size_t end);
  // A name with a compound surname at `pos`; `strict` also tests the first given character, with
  // `given` given characters counted as taken.
  std::optional<NameSpan> compound_name_at(std::string_view text, std::size_t pos, bool strict,
                                           std::size_t given) const;
  // After a surname at `start`, the character c at `pos` and the next form a two-character given name.
  bool reads_as_given_name(std::string_view text, std::size_t start, std::size_t pos, char32_t c) const;
  // The name that name_end reads at `pos` ends with a Mongolian name (其其格, 其木格, ...).
  bool holds_opener_name(std::string_view text, std::size_t pos) const;
  // A person's name at `pos`, right after a run of clause openers; `strict` refuses a second character
  // that never continues a name and a given part that reads as a word.
  std::optional<NameSpan> name_past_openers(std::string_view text, std::size_t pos, bool strict) const;
  // A Tibetan name of one or two name elements at `pos`.
  std::optional<NameSpan> tibetan_name_past_openers(std::string_view text, std::size_t pos) const;
  // A name right after a kin word; `common_only` restricts the surname to the common surnames.
  std::optional<NameSpan> kin_name_at(std::string_view text, std::size_t pos, bool common_only) const;

  // ---- Name edges for detection ----

  // A person span [start, end) that begins with a role term and a kin word (原告之父张三): the start of
  // the name after them, when the name read there ends at `end`.
  FlagAt kin_name_start(std::string_view text, std::size_t start, std::size_t end) const;
  // Detected span a should give way to name span b, which begins inside it and ends after it.
  bool capture_heads_name(std::string_view text, std::size_t a_start, std::size_t a_end, std::size_t b_start,
                          std::size_t b_end) const;

  // The role and identity patterns are process-wide, compiled on the first text with a Han character.
  std::vector<std::string> roles;    // the 57 role terms, longest first
  std::set<char32_t> no_name_chars;  // 78 characters that never continue a name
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

// ---- Name end: shared tests ----

// The name ends before the character `c` at `pos` when `given` given characters are already taken.
bool name_ends_before(std::string_view text, std::size_t pos, char32_t c, std::size_t given);
// The end of a run of clause openers (adverbs and prepositions) at `pos`: the position after its last
// preposition that qualifies. Absent when no such run begins there.
std::optional<std::size_t> opener_run(std::string_view text, std::size_t pos);
// The character at `pos` is a preposition that leads into an object (于２０２０年), and every word of
// `words` ends right after it.
bool into_preposition(std::string_view text, std::size_t pos, std::span<const words::WordAt> words);
// The end of the longest Uyghur name ending (买买提, 艾合买提, ...) that begins at `pos`.
std::optional<std::size_t> name_ending_in_ti(std::string_view text, std::size_t pos);
// The character at `pos` can close a name as its second given character; `at` is the end then.
FlagAt second_given_end(std::string_view text, std::size_t pos);
// The classes of the dictionary words at `pos` that survive the words at the next character.
std::vector<words::WordClass> kept_words(std::string_view text, std::size_t pos);
// A title, court word, form of address, institution word or prose opener begins at `pos`.
bool not_given_at(std::string_view text, std::size_t pos);
// "才让" when the text at `pos` begins with it.
std::optional<std::string_view> name_head_at(std::string_view text, std::size_t pos);
// The longest Mongolian name that begins at `pos`.
std::optional<std::string_view> opener_name_at(std::string_view text, std::size_t pos);

// ---- Name edges for detection ----
//
// Detection repairs the edges of each person span in this order: HonorificEngine::kin_name_start
// (new start); compound_surname_start, else compound_surname_before (new start, unless the moved span
// would overlap another finding); compound_surname_end, else compound_given_name_end, both given the
// start from before the compound-surname move as `detected_start` (new end, limited by other
// findings); then title_cut_end (new end). A false flag leaves the edge as it was.

// A dictionary word of two to four characters that ends at a position.
struct WordBefore {
  std::size_t start = 0;
  std::size_t chars = 0;
  words::WordClass word_class = words::NO_WORD;
};
// The dictionary words of two to four characters that end exactly at `pos`, shortest first.
std::vector<WordBefore> words_ending_at(std::string_view text, std::size_t pos);

// Move the start of [start, end) back one character to take the first character of a compound
// surname (阳明 in 欧阳明); the flag says whether a name begins there.
FlagAt compound_surname_start(std::string_view text, std::size_t start, std::size_t end);
// Move the start back two characters to take a whole compound surname before the span.
FlagAt compound_surname_before(std::string_view text, std::size_t start, std::size_t end);
// A compound surname beginning at `pos` with first character `c` begins a name there (广东方 does not).
bool compound_starts_name(std::string_view text, std::size_t pos, char32_t c);
// Extend a span that is only a compound surname by one or two given characters. `detected_start` is the
// start before any compound-surname move.
FlagAt compound_surname_end(std::string_view text, std::size_t start, std::size_t detected_start,
                            std::size_t end);
// Extend a compound surname with one given character by a second given character.
FlagAt compound_given_name_end(std::string_view text, std::size_t start, std::size_t detected_start,
                               std::size_t end);
// Cut a span that runs into a title or form of address (张三律 in 张三律师) where the title begins.
FlagAt title_cut_end(std::string_view text, std::size_t start, std::size_t end);

// The compound surnames that the edge repairs recognise (37).
extern const std::span<const std::string_view> REPAIR_COMPOUND_SURNAMES;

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
