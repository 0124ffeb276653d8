// Inflected forms of names written in Latin letters: Polish case endings (Jan Kowalski also stands
// as Jana Kowalskiego and Janem Kowalskim; Anna Nowak as Anny Nowak; Kowalska as Kowalskiej), the
// way back from a declined form to its candidate dictionary forms, English possessives and plurals
// (Smith's, Smiths, Smiths'), the capitals form of a name, and whether a match stands among words in
// capitals.
//
// Only the last letter of a word chooses its endings and the endings are lower-case, so a word in
// capitals is declined as written and then upper-cased by the functions that take a capitals flag.
// Texts are UTF-8; ranges are half-open byte ranges on character boundaries, in the order found.
// Pure functions over fixed tables; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace inflections {

using Range = std::pair<std::size_t, std::size_t>;

// True for a word character: a letter, an ASCII digit or a numeric character (Nd, Nl, No) outside
// the Chinese, Japanese and Korean blocks and the full-width forms. Chinese characters are never
// word characters.
bool word_char(char32_t ch);
// Whether `text` begins / ends with a word character.
bool starts_word(std::string_view text);
bool ends_word(std::string_view text);
// A word character ends at byte `at`, percent escapes read as what they encode
// (unicode::decode_shown_before): "%20" before a word leaves it standing alone, "%41" does not.
bool word_char_shown_before(std::string_view text, std::size_t at);

// The character's lower-case form begins with a, e, i, o, u, y, á, è, é, í, ó, ú, ą or ę.
bool is_vowel(char32_t ch);
// At least three letters, only Latin letters, apostrophes and hyphens, a Latin letter at each end.
bool declinable(std::string_view word);
// Ends, lower-cased, in "sk", "ck" or "dzk" (the stem of Kowalska, Nowicka, Zawadzka).
bool adjectival_feminine_stem(std::string_view text);
// The Polish declined forms of a word, sorted by bytes, without the word itself; empty when the
// word is not declinable or ends in a vowel other than a, i, y (Kościuszko, Nowe).
std::vector<std::string> word_forms(std::string_view word);

struct LegalSuffix {
  std::string_view base;    // the name before the suffix
  std::string_view suffix;  // the legal form, containing a full stop (Sp. z o.o.)
};
// The longest legal-form suffix of up to four space-separated pieces that holds a full stop (Nowak
// Sp. z o.o. -> Nowak + Sp. z o.o.); none otherwise (Nowak GmbH has none).
std::optional<LegalSuffix> legal_suffix(std::string_view name);
// The name (without a legal-form suffix) has more than three letters, single-spaced pieces of name
// characters only, and at least one declinable piece.
bool declines(std::string_view name);

// Where a declined form of the name stands in the text: the name's words in sequence, each as
// written or as one of its forms, at least one a form, separated by white space only, and followed
// by the name's legal-form suffix when it has one. With `capitals`, everything is upper-cased first.
std::vector<Range> declined_in(std::string_view text, std::string_view name, bool capitals);

// A declining name made ready for declined_in: its words as written and their forms, and its
// legal-form suffix, all upper-cased with `capitals`. Made once for a name looked for in many texts.
struct DeclinedName {
  struct Word {
    std::string word;
    std::vector<std::string> forms;
  };
  std::vector<Word> words;
  std::string suffix;
};
// None when the name does not decline (declined_in then finds nothing).
std::optional<DeclinedName> declined_name(std::string_view name, bool capitals);
std::vector<Range> declined_in(std::string_view text, const DeclinedName& name);

// The words of one text as declined_in reads them, indexed by their text: built once for a text that
// many names are looked for in, so that each search costs the name's occurrences, not the text's
// length. Without `indexed` only the words are kept, and each search reads them all (cheaper for a
// short text than the index). Holds a view of the text, which must outlive it.
class TextWords {
 public:
  explicit TextWords(std::string_view text, bool indexed = true);

 private:
  friend std::vector<Range> declined_in(const TextWords& words, const DeclinedName& name);
  std::string_view text_;
  std::vector<Range> words_;
  bool indexed_ = true;
  std::unordered_map<std::string_view, std::vector<std::size_t>> at_;  // word -> its positions, ascending
};
// The same as declined_in of the text the words were read from.
std::vector<Range> declined_in(const TextWords& words, std::string_view name, bool capitals);
std::vector<Range> declined_in(const TextWords& words, const DeclinedName& name);
std::vector<Range> inflected_occurrences(std::string_view text, std::string_view name);
std::vector<Range> inflected_occurrences_in_capitals(std::string_view text, std::string_view name);
// The whole of `form` is a declined form of the name (as written / in capitals).
bool is_inflection_of(std::string_view form, std::string_view name);
bool is_inflection_in_capitals_of(std::string_view form, std::string_view name);

// Candidate dictionary forms of a declined word, sorted by bytes: each one declines back to the
// word (Kowalskiego -> Kowalski; Anny -> Ann, Anna; Nowakowi -> Nowak, Nowakowa).
std::vector<std::string> word_bases(std::string_view word);

struct NameBase {
  std::string base;
  std::size_t replaced = 0;  // how many words were replaced by a candidate
  friend bool operator==(const NameBase&, const NameBase&) = default;
};
// Candidate dictionary forms of a declined name, each declining back to the whole name, in the order
// made (Jana Kowalskiego -> Jana Kowalski 1, Jan Kowalskiego 1, Jan Kowalski 2). At most
// MAX_NAME_BASES partial combinations are kept while the words are walked, so a long name cannot
// multiply them without bound; beyond that, further words are kept as they stand.
constexpr std::size_t MAX_NAME_BASES = 256;
std::vector<NameBase> name_bases(std::string_view name);

// Fewer than four letters (the empty text too).
bool short_name(std::string_view text);
// The full upper-case form of a text whose letters are all Latin; none when it has no letter, a
// letter of another script, or is already in capitals.
std::optional<std::string> capitals(std::string_view text);
// A match at text[start, end) stands beside a word in capitals: the nearest word on either side has
// at least two letters, all upper-case (digits ignored); a lone v, V, vs or VS hands the decision to
// the word beyond it (SMITH v NG). Offsets past the end are read as the end.
bool in_capitals_run(std::string_view text, std::size_t start, std::size_t end);

// The name's last word has at least three letters, only name characters, and ends in a Latin letter.
bool takes_english_endings(std::string_view name);
// Plural forms of the name in the text (Smiths, Smithes, Smiths'); for s' and s’ the apostrophe stays
// outside the range. Empty with `no_plurals`.
std::vector<Range> english_in(std::string_view text, std::string_view name, bool no_plurals, bool capitals);
// The same, given `found`: where the name (in capitals with `capitals`) stands in the text as a
// search from the start finds it, each match on character boundaries and after the one before.
std::vector<Range> english_in(std::string_view text, std::string_view name, bool no_plurals, bool capitals,
                              std::span<const Range> found);
std::vector<Range> english_occurrences(std::string_view text, std::string_view name, bool no_plurals);
std::vector<Range> english_occurrences_in_capitals(std::string_view text, std::string_view name, bool no_plurals);
// The word is the name's possessive (always) or, unless `no_plurals`, its plural, as written or in
// capitals.
bool is_english_form_of(std::string_view word, std::string_view name, bool no_plurals);

// The form reads as a woman's version of the name: the name's surname does not decline, the form's
// first word (after titles) ends in a, the name's does not (Anna Li for Jan Li).
bool reads_as_her_name(std::string_view form, std::string_view name);
// How far a declined form of a person's name departs from it: 0 when it is no declined form (or
// the name itself); 2 when the surname does not decline or is declined as expected; 1 when a woman's
// surname not ending in a was declined (Anny Nowaka for Anna Nowak).
std::uint8_t person_inflection_level(std::string_view form, std::string_view name);

}  // namespace inflections
