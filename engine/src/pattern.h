// Regular expressions in the pattern dialect of rule packs and vocabularies, over a linear-time engine
// (the Rust `regex` crate behind a small C ABI, engine/regex).
//
// The dialect: Perl-style syntax without look-around and back-references; `\d`, `\s`, `\w` and `\b`
// follow Unicode (`\w` is Alphabetic, marks, decimal digits, connector punctuation and joiners; `\b` a
// boundary of that class); `\p{Han}`-style script names mean the script itself; `\uXXXX`, `\u{X}`,
// `\UXXXXXXXX` and `\x{X}` escapes; `(?i)` folds case by Unicode's simple folding, cased properties such
// as `\p{Lu}` included; a counted repetition may hold white space around its numbers, and a `{` that
// opens none is refused (a literal brace is written `\{`); `^` and `$` anchor at the ends of the whole
// text; `.` matches anything but a line feed; matches are leftmost-first. `translate` checks a dialect
// pattern and rewrites the few spellings the engine reads otherwise; `Regex` compiles it once and can
// then be shared by any number of threads (the engine keeps its lazy-DFA cache per thread, for the
// life of the compiled pattern).
//
// Positions are byte offsets into UTF-8 text. Malformed bytes in a text never match anything, so no
// match starts or ends inside one. Matching takes time linear in the text and cannot fail; only
// compiling can (a pattern outside the dialect, or one that compiles past the engine's size limit).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/error.h"

namespace pattern {

// Rewrites a dialect pattern into the engine's syntax; an error names what is outside the dialect.
error::Result<std::string> translate(std::string_view dialect_pattern);

// Whether `text` is valid UTF-8 (a fast check of the whole text).
bool is_utf8(std::string_view text);
// Whether `text` is valid UTF-8 of narrow characters alone: U+0000 to U+02FF (Latin letters with
// their marks) and U+2000 to U+20BF (general punctuation, super- and subscripts, currency signs).
// A LazyRegex searches such a text with a form of its pattern cut down to those characters, much
// cheaper to compile where the pattern holds large Unicode classes (\d, \w, \s, `.`).
bool is_narrow(std::string_view text);

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Match {
  Span whole;
  std::vector<std::optional<Span>> groups;  // capture groups 1..n; empty when the group did not take part

  std::size_t start() const { return whole.start; }
  std::size_t end() const { return whole.end; }
  // Group `i` counted as the engine does (0 the whole match); none when it took no part or is absent.
  std::optional<Span> group(std::size_t i) const {
    if (i == 0) return whole;
    return i <= groups.size() ? groups[i - 1] : std::nullopt;
  }
};

class Regex {
 public:
  // Translates, gates and compiles a dialect pattern. The error message is the gate's or the engine's.
  static error::Result<Regex> compile(std::string_view dialect_pattern);
  // Whether compile would succeed, with its error when not, without compiling where the pattern is
  // sure to fit the engine's size limit (a parse is a small part of the cost of compiling).
  static error::Result<void> check(std::string_view dialect_pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();
  Regex(const Regex&) = delete;  // the compiled code is shared by reference, never copied
  Regex& operator=(const Regex&) = delete;

  // The leftmost-first match starting at or after byte `from`, or none. Never an error: the Result
  // stays for callers written against a failing engine.
  error::Result<std::optional<Match>> find_at(std::string_view text, std::size_t from) const;
  // Every successive non-overlapping match; after an empty match the search resumes one character on.
  error::Result<std::vector<Match>> find_all(std::string_view text) const;
  error::Result<bool> is_match(std::string_view text) const;
  // As find_at and find_all, the whole match only: cheaper, as the groups need a second, slower pass.
  std::optional<Span> find_span_at(std::string_view text, std::size_t from) const;
  std::vector<Span> find_all_spans(std::string_view text) const;
  // As find_all_spans, for a text the caller has checked with is_utf8 (searching many patterns in
  // one text, it checks once).
  std::vector<Span> find_all_spans(std::string_view text, bool valid_utf8) const;

  std::size_t group_count() const;
  // The number of the named group, or none.
  std::optional<std::size_t> group_index(std::string_view name) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  friend class LazyRegex;
  // Compiles a pattern already in the engine's syntax.
  static error::Result<Regex> compile_engine(std::string_view engine_pattern);
  std::optional<Span> find_span_at(std::string_view text, std::size_t from, bool valid_utf8) const;
  std::unique_ptr<Impl> impl_;
};

// A dialect pattern checked when it is made and compiled on its first search, for a caller that holds
// many patterns and may search with few of them. Every LazyRegex of one pattern text in the process
// shares one compiled Regex, compiled once, by whichever thread asks first, and kept for the life of
// the process. Any number of threads may call get at once.
class LazyRegex {
 public:
  // Checks the pattern as Regex::check does; the error is compile's.
  static error::Result<LazyRegex> prepare(std::string_view dialect_pattern);

  // The compiled pattern. Fails only where the engine refuses a pattern that its check passed.
  error::Result<const Regex*> get() const;
  // The compiled pattern to search a text with: where `narrow_text` (the text passed is_narrow) and
  // the pattern has a narrow form, that form, which matches such a text exactly where the pattern
  // does, with the same groups; otherwise the pattern itself.
  error::Result<const Regex*> get(bool narrow_text) const;
  // As get(is_narrow(text)).
  error::Result<const Regex*> get_for(std::string_view text) const;
  // Whether get(narrow_text) would find its form compiled already.
  bool compiled(bool narrow_text) const;
  // The dialect pattern as prepared.
  const std::string& source() const;
  // False only where the pattern has no match in `text` (`narrow_text` as for get), found without
  // compiling it: a walk of the parsed pattern over the text, for a short text while the form
  // that would search it is not compiled yet and the walks of this pattern have read less than a
  // few kilobytes in all. A pattern that no text of a run can match is then never compiled.
  bool may_match(std::string_view text, bool narrow_text) const;

 private:
  struct Shared;
  explicit LazyRegex(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// Many dialect patterns searched in one pass over a text, to learn which of them can match it.
// Immutable once built; any number of threads may search it at once.
class RegexSet {
 public:
  // Compiles the patterns as one set. A loose set may also report a pattern that does not match: it
  // reads each Unicode \b or \B as always true, which keeps the whole search on the engine's fast
  // path, and on a short text it only checks for the bytes and literals every match must hold. The
  // error names the first pattern that fails (its index in the message).
  static error::Result<RegexSet> compile(std::span<const std::string_view> dialect_patterns, bool loose);

  RegexSet(RegexSet&&) noexcept;
  RegexSet& operator=(RegexSet&&) noexcept;
  ~RegexSet();
  RegexSet(const RegexSet&) = delete;  // the compiled set is shared by reference, never copied
  RegexSet& operator=(const RegexSet&) = delete;

  std::size_t size() const;
  // Per pattern, in order, whether it matches (or, when loose, may match) somewhere in `text`.
  std::vector<bool> matches(std::string_view text) const;
  // For a text under SHORT_TEXT bytes, matches(text)[index], asked of that pattern alone (false for
  // an index past the end).
  bool short_text_matches(std::string_view text, std::size_t index) const;
  // Texts shorter than this are checked pattern by pattern, never with the set's own engine.
  static constexpr std::size_t SHORT_TEXT = 8 << 10;

 private:
  struct Impl;
  explicit RegexSet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Many literal byte strings found in one pass over a text (the way grep -F finds many at once).
// Immutable once built; any number of threads may search it at once.
class Literals {
 public:
  explicit Literals(std::span<const std::string_view> needles);
  Literals(Literals&&) noexcept;
  Literals& operator=(Literals&&) noexcept;
  ~Literals();
  Literals(const Literals&) = delete;  // the automaton is shared by reference, never copied
  Literals& operator=(const Literals&) = delete;

  struct Found {
    std::size_t needle = 0;  // index into the needles given
    std::size_t start = 0;
    std::size_t end = 0;
  };
  // Every occurrence of every needle, overlapping ones included, in no promised order. An empty
  // needle is never found. Byte positions, not checked against character boundaries.
  std::vector<Found> find_all(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pattern
