// Refill: finding the placeholders of a matter in a returned text, so that the original values can be
// put back, and finding placeholder-shaped text that no known placeholder explains.
//
// Positions are byte offsets into UTF-8 text; every span and shape starts and ends on a character
// boundary. Pairs hold original values in the clear: never log them.
//
// The placeholder shape pattern is compiled once per process on first use and shared read-only;
// every function here may run on any thread at once.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/error.h"
#include "engine/src/mapping.h"

namespace refill {

// A known placeholder and the text to put back for it (as the allocator's `refill_pairs` gives them).
// A list may hold one placeholder more than once.
using Pair = mapping::RefillPair;

// A known placeholder found in a text: [start, end) and the text to put back.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string original;
  bool operator==(const Span&) const = default;
};

// Placeholder-shaped text: [start, end); `name_start` is where the 某 of a person shape begins (after
// its surname), `start` for every other shape.
struct Shape {
  std::size_t start = 0;
  std::size_t name_start = 0;
  std::size_t end = 0;
  bool operator==(const Shape&) const = default;
};

// A placeholder of the matter as an edit left it: its case changed, full-width or lenticular brackets
// (［ ］ 【 】), full-width letters (Ｐｅｒｓｏｎ), blanks just inside the brackets or doubled between
// its words. [start, end) in the text;
// `placeholder` is the matter's own spelling that it stands for.
struct Altered {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string placeholder;
  bool operator==(const Altered&) const = default;
};

// Why a matter cannot be refilled.
enum class RefillError {
  MaskStyle,  // mask marks carry no number and cannot be read back
};

// "this matter's placeholder style is not reversible (mask style)"
std::string_view message(RefillError error);

// Nothing when a matter in `style` can be refilled; MaskStyle for the mask style.
std::expected<void, RefillError> check_reversible(mapping::PlaceholderStyle style);

// The known placeholders in `text`, in text order, never overlapping. At each character the longest
// placeholder that stands there as a placeholder wins (among equal placeholders the first pair given);
// the scan goes on after it. A placeholder stands where `placeholder_shapes` would take it: an
// organisation (A公司) not after an ASCII letter or digit (VISA公司, 1A公司), a person, value or address
// (电话甲) not before an ASCII digit (电话甲5号), nor before a Chinese numeral when its ordinal is
// written in numerals (李某二十 in 李某二十一); a bracketed label, and text of no placeholder shape,
// anywhere. After a stem ordinal a numeral starts the next word (张某甲一审): the placeholder stands.
// Pairs with an empty or malformed placeholder are ignored. Cost grows with the text's length times the
// longest placeholder, not with the number of pairs.
std::vector<Span> refill_spans_pairs(std::string_view text, std::vector<Pair> pairs);

// The pairs indexed once for many texts (the lines or paragraphs of one file): `spans` answers as
// `refill_spans_pairs` of the same pairs, without indexing them again for every text. Read-only after
// construction; may be used from several threads at once.
class Finder {
 public:
  explicit Finder(std::vector<Pair> pairs);
  ~Finder();
  Finder(Finder&&) noexcept;
  Finder& operator=(Finder&&) noexcept;
  Finder(const Finder&) = delete;  // the index is large; share it by reference
  Finder& operator=(const Finder&) = delete;

  std::vector<Span> spans(std::string_view text) const;
  // The bracketed placeholders of the pairs that stand in `text` altered, in text order; exact ones
  // are `spans`, never listed here. Fails only when the pattern search does.
  error::Result<std::vector<Altered>> altered(std::string_view text) const;
  // As `unread_placeholders` of the same pairs.
  error::Result<std::vector<std::string>> unread(std::string_view text) const;

 private:
  struct Index;
  std::unique_ptr<const Index> index_;
};

// Whether text[start, end) stands as a placeholder there, by the rules of `refill_spans_pairs`; false
// for an empty or out-of-range stretch.
bool stands_as_placeholder(std::string_view text, std::size_t start, std::size_t end);

// Every stretch of `text` shaped like a placeholder of a reversible style, in text order. Fails only
// when the pattern search does (it matches in linear time).
error::Result<std::vector<Shape>> placeholder_shapes(std::string_view text);

// The placeholder-shaped texts that no pair explains, each once, in order of first appearance. A shape
// is explained when one span of `refill_spans_pairs` covers it from its name start to its end, or when
// it is an altered placeholder of the pairs (see `Altered`). Fails only when the pattern search does
// (it matches in linear time).
error::Result<std::vector<std::string>> unread_placeholders(std::string_view text,
                                                            const std::vector<Pair>& pairs);

// The shape pattern's source text, in the rule-pattern dialect.
std::string_view shape_pattern_source();

}  // namespace refill
