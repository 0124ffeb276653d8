// Regular expressions in the pattern dialect of rule packs and vocabularies, over PCRE2.
//
// The dialect: Perl-style syntax without look-around and back-references; `\d`, `\s`, `\w` and `\b`
// follow Unicode (`\w` is Alphabetic, marks, decimal digits, connector punctuation and joiners; `\b` a
// boundary of that class); `\p{Han}`-style script names mean the script itself; `\uXXXX`, `\u{X}`,
// `\UXXXXXXXX` and `\x{X}` escapes; `(?i)` folds case by Unicode's simple folding, cased properties such
// as `\p{Lu}` included; a counted repetition may hold white space around its numbers, and a `{` that
// opens none is refused (a literal brace is written `\{`); `^` and `$` anchor at the ends of the whole
// text; `.` matches anything but a line feed. `translate` rewrites a dialect
// pattern into PCRE2 syntax and refuses constructs outside the dialect; `Regex` compiles it once (with
// JIT) and can then be shared by any number of threads: the scratch state of a search (match data,
// JIT stack) belongs to the calling thread.
//
// Positions are byte offsets into UTF-8 text. Malformed bytes in a text never match anything, so no
// match starts or ends inside one. Matching runs under a step budget; exhausting it is an error
// (ErrorCode::Limit), never "no match".
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/error.h"

namespace pattern {

// Rewrites a dialect pattern into PCRE2 syntax; an error names what is outside the dialect.
error::Result<std::string> translate(std::string_view dialect_pattern);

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

// Search budgets. The defaults are generous for a paragraph of a megabyte on the patterns in use.
struct Limits {
  std::uint32_t match_steps = 20'000'000;
  std::uint32_t depth = 100'000;
};

class Regex {
 public:
  // Translates, gates and compiles a dialect pattern. The error message is the gate's or the engine's
  // (with the offset into the translated pattern).
  static error::Result<Regex> compile(std::string_view dialect_pattern, Limits limits = {});
  // Compiles a pattern already in PCRE2 syntax, with the same options (for internal vocabularies that
  // need a construct the dialect refuses).
  static error::Result<Regex> compile_native(std::string_view pcre2_pattern, Limits limits = {});

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();
  Regex(const Regex&) = delete;  // the compiled code is shared by reference, never copied
  Regex& operator=(const Regex&) = delete;

  // The leftmost-first match starting at or after byte `from`, or none.
  error::Result<std::optional<Match>> find_at(std::string_view text, std::size_t from) const;
  // Every successive non-overlapping match; after an empty match the search resumes one character on.
  error::Result<std::vector<Match>> find_all(std::string_view text) const;
  error::Result<bool> is_match(std::string_view text) const;

  std::size_t group_count() const;
  // The number of the named group, or none.
  std::optional<std::size_t> group_index(std::string_view name) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  error::Result<std::optional<Match>> find_checked(std::string_view text, std::size_t from) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pattern
