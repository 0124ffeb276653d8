// Character classes of the entity runner and the rewriting of a chunk for the model's word splitter.
//
// The model splits its input into runs of word characters and single other characters. `SegMap::build`
// rewrites a chunk so that this split falls where we want it: whitespace runs become one space, and
// every character that is not a word character (punctuation, symbols, each Chinese, Japanese, Korean
// or Thai character) stands apart. The map it keeps leads every character of the rewritten text back
// to its bytes in the chunk.
//
// Positions are byte offsets into UTF-8 text. Every function is pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace seg {

// Scripts written without spaces between words, as fixed block ranges: Thai, Lao, Myanmar, Khmer,
// the CJK radicals, symbols, kana, bopomofo, Hangul compatibility jamo, ideographs and syllables, the
// CJK compatibility and half/full-width forms, and planes 2 and 3. Hangul Jamo (U+1100..U+11FF) is not
// among them.
bool is_spaceless_char(char32_t cp);

// Alphanumeric (Alphabetic, or general category Nd, Nl, No) and not spaceless script. ASCII letters
// and digits are; "_", "-", "." and every CJK character are not.
bool is_word_char(char32_t cp);

// The White_Space property, ASCII answered without a table.
bool is_space(char32_t cp);

// White_Space without the no-break spaces U+00A0, U+2007 and U+202F: where a line may break.
bool is_breaking_space(char32_t cp);

// One non-whitespace character of a chunk: `pos` is its byte offset in `SegMap::text`, [start, end)
// its bytes in the chunk.
struct Entry {
  std::size_t pos = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Entry&) const = default;
};

struct SegMap {
  // The chunk's non-whitespace characters in order, with one U+0020 between two of them when
  // whitespace came between them or either is not a word character. Malformed bytes read as U+FFFD.
  std::string text;
  // One entry per non-whitespace character, strictly increasing in all three fields.
  std::vector<Entry> map;

  // Never fails: whitespace-only and empty chunks give an empty text and no entries.
  static SegMap build(std::string_view chunk);
};

}  // namespace seg
