// Finding every place where a value (a name, a number, any redacted text) still stands in a text,
// and the small predicates callers use to judge a value.
//
// A Haystack is the search view of one text: the text without its ignored characters (white space,
// hyphens, U+0002, U+FFFE and the characters a reader shows as nothing, such as the soft hyphen and
// the zero-width space), so that a value broken across lines, runs or a hyphenation, or split by an
// invisible character, is still found, with a map from that compact view back to the text. A term is found as
// written and in capitals (its full upper-case form). A short Latin term (fewer than four letters
// and digits) is searched in the text itself, only as a whole word, and its capitals form only
// among words in capitals.
//
// A Haystack owns a copy of its text, so it can never outlive it; build one per text and ask it for
// many terms. Every range is a half-open byte range into that text, on character boundaries (a
// malformed byte is a character of its own). Everything here is a pure function of its arguments;
// a Haystack is immutable once built and may be shared by threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace surface {

using Range = std::pair<std::size_t, std::size_t>;

// One match of a term in the searched text.
struct Hit {
  std::size_t start = 0;
  std::size_t end = 0;
  bool as_written = true;  // false when the match came from the term's capitals form
  friend bool operator==(const Hit&, const Hit&) = default;
};

// The extra input of the whole-word search.
struct WordContext {
  std::vector<Range> inserted;  // ranges of the text written by us; inflected forms inside them are dropped
  bool no_plurals = false;      // English plural forms do not count as the term
};

// Terms prepared once for searching many haystacks: their variants and one multi-literal automaton
// per view. Immutable once built; may be shared by threads.
class TermSet {
 public:
  explicit TermSet(std::span<const std::string_view> terms);
  TermSet(TermSet&&) noexcept;
  TermSet& operator=(TermSet&&) noexcept;
  ~TermSet();
  TermSet(const TermSet&) = delete;  // owns the automata
  TermSet& operator=(const TermSet&) = delete;
  std::size_t size() const;

 private:
  friend class Haystack;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Haystack {
 public:
  // One pass over the text; the haystack keeps its own copy.
  explicit Haystack(std::string text);

  std::string_view text() const { return text_; }
  // The text without ignored characters; per character of it, its byte offset in compact() and its
  // byte range in text() (both made on request: the haystack keeps a far smaller map).
  std::string_view compact() const { return compact_; }
  std::vector<std::size_t> starts() const;
  std::vector<Range> spans() const;

  // Every hit of the term, ascending by (start, end), no two with the same range; an as-written hit
  // wins over a capitals hit on the same range. Empty when the term is not forbiddable.
  std::vector<Hit> hits(std::string_view term) const;
  // hits for each term, in order, from one pass over the text for all of them (a multi-literal
  // search); each term's own rules then judge its candidates, so the hits are those of hits(term).
  std::vector<std::vector<Hit>> hits_of(std::span<const std::string_view> terms) const;
  // The same for terms prepared once (per term of the set, in its order).
  std::vector<std::vector<Hit>> hits_of(const TermSet& terms) const;
  // The same for the terms with hits only, in the set's order: its cost does not grow with the set.
  std::vector<std::pair<std::size_t, std::vector<Hit>>> hits_by_term(const TermSet& terms) const;
  bool shows(std::string_view term) const;
  // The hits standing as words: short and non-Latin terms keep every hit; a Latin term keeps a hit
  // whose edges are clean or that continues into a declined or English form of the term (the range
  // stays the hit's own: Kowalski in Kowalskiego covers Kowalski only).
  std::vector<Range> find_words_in(std::string_view term, const WordContext& context) const;
  // The same judgement over hits already found for the term (by hits or hits_of).
  std::vector<Range> words_among(std::span<const Hit> hits, std::string_view term,
                                 const WordContext& context) const;
  std::vector<Range> find_words(std::string_view term) const;
  bool shows_words(std::string_view term) const;
  bool shows_words_in(std::string_view term, const WordContext& context) const;
  // The ranges of all hits of all forbiddable terms, ascending, equal ranges once; overlapping and
  // nested ranges are kept as they are.
  std::vector<Range> places(std::span<const std::string_view> terms) const;
  std::vector<Range> places(const TermSet& terms) const;
  // hits as ranges.
  std::vector<Range> find_with(std::string_view term) const;

 private:
  void short_hits(std::string_view variant, bool as_written, std::vector<Hit>& out) const;
  void compact_hits(std::string_view variant, bool as_written, std::vector<Hit>& out) const;
  // The hit of the needle found at [a, a + size) of the compact view.
  Hit compact_hit(std::size_t a, std::size_t size, bool as_written) const;
  // Judges an occurrence of a short word's variant at [at, end) of the text.
  bool short_hit_stands(std::size_t at, std::size_t end, bool as_written) const;

  // The offset in text() of the character that starts at offset `at` of compact().
  std::size_t text_at(std::size_t at) const;

  std::string text_;
  std::string compact_;
  std::vector<bool> char_start_;  // per byte of compact_: a character starts there
  // The runs of ignored characters, by the offset in compact_ of the character after each. Most runs
  // are one byte (the space between two words): those are bits, counted with a running total per word
  // of bits, so a text's map costs two bits per byte instead of a pair per word.
  std::vector<std::uint64_t> single_;       // bit c: a run of one byte ends at compact offset c
  std::vector<std::size_t> single_before_;  // per word of single_: the bits set in the words before it
  // The longer runs: the offset in compact_ of the character after each, and the bytes of text_ they
  // ignore up to there (the runs of one byte left out).
  std::vector<std::pair<std::size_t, std::size_t>> skipped_;
};

// The hits of the term in a haystack built for this call.
std::vector<Range> find(std::string_view text, std::string_view term);

// Whether the left and the right edge of the hit text[start, end) are clean: no word character
// touches it, the neighbour is numeric, or (as written) a lower-case letter before a term starting
// with a capital, or a capital letter after it.
std::pair<bool, bool> join_edges(std::string_view text, std::size_t start, std::size_t end,
                                 std::string_view term, bool as_written);
// The hit stands as a word, or continues into a declined or English form of the term (and then lies
// inside none of the context's inserted ranges).
bool joined(std::string_view text, std::size_t start, std::size_t end, std::string_view term, bool as_written,
            const WordContext& context);

// The format characters a reader shows as nothing inside a word: the soft hyphen, the combining
// grapheme joiner, zero-width space, non-joiner and joiner, the word joiner, the byte-order mark, and
// the direction marks, embeddings, overrides and isolates.
bool invisible(char32_t ch);
// White space, - ‐ ‑, U+0002, U+FFFE and the invisible characters. Not the dashes or U+FFFC.
bool ignored(char32_t ch);

// An ASCII letter, U+00C0..U+024F other than × and ÷, or U+1E00..U+1EFF.
bool is_latin_letter(char32_t ch);
// True when `text` holds at least one letter (Alphabetic) and every letter in it is a Latin
// letter; digits, spaces and marks may stand beside them.
bool is_latin(std::string_view text);
// True when is_latin holds and `text` has fewer than four alphanumeric characters.
bool is_short_word(std::string_view text);
// is_latin with exactly one alphanumeric character (A., not AB or 1).
bool is_single_letter(std::string_view text);
// At least one alphanumeric character: the term can be searched at all.
bool forbiddable(std::string_view text);
// Not a short word, and a Latin text of more than three letters.
bool joins_are_echoed(std::string_view text);
// Whether a written replacement still shows the value it replaced: the trimmed original is not empty,
// not longer than the replacement, and begins or ends it, unless the replacement shows only the
// surname its placeholder style keeps.
bool keeps_its_value(std::string_view replacement, std::string_view original);
// A frequent function word of English, Spanish, French, German or Polish (trimmed, any case), or a
// stop item.
bool is_common_word(std::string_view text);

// The text with each valid range (non-empty, inside the text, on character boundaries) replaced by
// one U+FFFC; overlapping ranges share one. No term can match across a cut.
std::string without_inserted(std::string_view text, std::span<const Range> ranges);

// A break between `before` and `after` splits a number: the last kept character before it and every
// kept character after it (at least one) are numeric, ignored characters aside.
bool breaks_off_a_number(std::string_view before, std::string_view after);
// Per white-space-separated word, the running count of characters that are not ignored.
std::vector<std::size_t> word_ends(std::string_view text);
// `kept` characters of the term end one of its words (as written or in capitals).
bool breaks_between_words(std::string_view term, std::size_t kept);
// After trailing white space, the text ends in - ­ ‐ ‑, U+0002 or U+FFFE.
bool ends_in_a_broken_word(std::string_view text);

}  // namespace surface
