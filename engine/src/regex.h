// Compiled regular expressions over UTF-8 text (PCRE2 with UTF, UCP and JIT).
//
// Perl syntax with leftmost-first alternation; under UCP `\d`, `\s`, `\w` and `\b` follow Unicode and
// `(?i)` folds Unicode case. A `Regex` is compiled once and is read-only after: any number of threads
// may search with one `Regex` at the same time (each search takes its own scratch space). Positions are
// byte offsets into the searched text. A search that hits an engine budget (match or depth limit, JIT
// stack) is an error with code Limit, never "no match"; text that is not valid UTF-8 is an Invalid error.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/src/error.h"

namespace regex {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

// One match: group 0 is the whole match; a group that took no part in it is none.
struct Match {
  std::vector<std::optional<Span>> groups;

  std::size_t start() const { return groups[0]->start; }
  std::size_t end() const { return groups[0]->end; }
  // The span of group `i`, or none when it did not take part (or does not exist).
  std::optional<Span> group(std::size_t i) const { return i < groups.size() ? groups[i] : std::nullopt; }
};

// A text checked once as valid UTF-8, so that several searches over it skip the check. Holds a view:
// the text must outlive it.
class CheckedText {
 public:
  // The text, or an Invalid error when it is not valid UTF-8.
  static error::Result<CheckedText> check(std::string_view text);
  std::string_view view() const { return text_; }

 private:
  explicit CheckedText(std::string_view text) : text_(text) {}
  std::string_view text_;
};

class Regex {
 public:
  // Compiles `pattern` (UTF + UCP, JIT when the platform has it). A syntax error is Invalid and its
  // message names the offset in the pattern.
  static error::Result<Regex> compile(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();
  // Compiled code is shared by reference; a copy would only duplicate the JIT code.
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The leftmost match that starts at or after byte `from` (a character boundary), or none.
  error::Result<std::optional<Match>> find(std::string_view text, std::size_t from = 0) const;
  // Every successive non-overlapping match, left to right (after an empty match the walk steps one
  // character on).
  error::Result<std::vector<Match>> find_all(std::string_view text) const;
  error::Result<std::vector<Match>> find_all(CheckedText text) const;
  // The number of the group named `name`, or none.
  std::optional<std::size_t> group_number(std::string_view name) const;

 private:
  struct Code;
  explicit Regex(std::unique_ptr<Code> code);
  std::unique_ptr<Code> code_;
};

}  // namespace regex
