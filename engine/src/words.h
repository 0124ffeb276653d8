// The Chinese word table: which dictionary words begin at a position of a text, their word
// classes, the one-character verbs, and how often a character serves as a given-name character.
//
// All entries are simplified Chinese; look words up in the simplified view of a text
// (zhconv::t2s_normalize), whose byte offsets are those of the unconverted text. Positions are byte
// offsets into UTF-8 text. The tables are built from the embedded word lists on first use (callers
// that arrive during the build wait for it) and are read-only afterwards: every function here may
// run on any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace words {

// The class of a dictionary word. A verb or function word is a class below 2.
using WordClass = std::uint8_t;
inline constexpr WordClass VERB = 0;           // "V"
inline constexpr WordClass FUNCTION_WORD = 1;  // "F": function word or adverbial phrase
inline constexpr WordClass OTHER = 2;          // "N": other, chiefly nouns
inline constexpr WordClass NO_WORD = 255;      // a lookup found no word; never stored

// One dictionary word found at a start position the caller knows.
struct WordAt {
  std::size_t chars;  // the word's length in characters
  std::size_t end;    // byte offset just past the word in the searched text
  WordClass word_class;

  bool operator==(const WordAt&) const = default;
};

struct Table {
  Table() = default;
  Table(Table&&) = default;
  Table& operator=(Table&&) = default;
  // Not copyable: built once and shared; its keys borrow from the word lists.
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  std::unordered_map<std::string_view, WordClass> words;  // two or more characters
  std::unordered_set<char32_t> char_verbs;                // one-character verbs ("C")
  std::size_t longest = 0;                                // the longest word, in characters

  // The words of up to SHORT_KEY bytes again, with every proper prefix (in whole characters, up to
  // SHORT_KEY bytes) of every word, in one open-addressed array: words_at stops at a prefix that no
  // word continues. Longer keys are looked up in `words` alone. Built by build_table.
  static constexpr std::size_t SHORT_KEY = 12;
  struct Slot {
    std::uint64_t head = 0;          // key bytes 0..7, zero-padded
    std::uint32_t tail = 0;          // key bytes 8..11, zero-padded
    std::uint8_t len = 0;            // key length in bytes; 0 for an empty slot
    WordClass word_class = NO_WORD;  // NO_WORD when the key is only a prefix
    bool continues = false;          // a longer word starts with the key
  };
  std::vector<Slot> slots;  // a power of two of them, at most 3/4 used
  // The slot of `key` (1 to SHORT_KEY bytes), or null when it is neither a word nor a prefix.
  const Slot* find_short(std::string_view key) const;
};

using GivenCounts = std::unordered_map<char32_t, std::uint32_t>;

// The dictionary words that begin at `pos`, of min_chars to max_chars characters, shortest first,
// at most one per length. Empty when pos is at or past the end of the text or inside a character,
// or when max_chars is 0; a min_chars of 0 acts as 1. Never runs past the end of the text.
// Allocates nothing but the list it returns.
std::vector<WordAt> words_at(std::string_view text, std::size_t pos, std::size_t min_chars,
                             std::size_t max_chars);

// The class of `word` (VERB, FUNCTION_WORD or OTHER), or NO_WORD when it is not a dictionary word.
// One-character verbs are not words here: see is_char_verb.
WordClass class_of(std::string_view word);

// True for a one-character verb (称, 系, 于, 为, 不, ...).
bool is_char_verb(char32_t ch);

// How many dictionary names carry `ch` as a given-name character after a common surname; 0 for none.
std::uint32_t given_name_count(char32_t ch);

// The process-wide tables, built from the embedded lists on first call.
const Table& table();
const GivenCounts& given_counts();

// Builds a table from word lists read in order: lines "word TAB class" with class "V", "F", "N" or
// "C"; any other line is skipped. A later entry replaces an earlier class of the same word.
// The keys borrow from the lists, which must outlive the table.
Table build_table(std::initializer_list<std::string_view> lists);

// Builds given-name counts from lines "character TAB count"; rows that do not parse are skipped and
// a later row for the same character replaces an earlier one.
GivenCounts build_given_counts(std::string_view list);

}  // namespace words
