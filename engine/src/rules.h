// Rule packs: JSON documents of pattern rules for structured personal data (e-mail addresses, phone
// numbers, identity, company and account numbers, addresses, case numbers, amounts, dates of birth),
// their compilation, and matching over a text.
//
// A pack is read strictly (a key given twice, a missing required key or a value of the wrong type
// fails the whole pack; keys the format does not list are skipped), each rule's pattern is compiled
// in the dialect of pattern.h, and its boundary name is mapped to a code. Matching walks the
// non-overlapping leftmost-first matches of each rule, drops those that fail the rule's boundary test
// or its checksum validator (validators.h), and never retries a dropped match inside itself.
//
// Positions are byte offsets into the UTF-8 text scanned, `end` exclusive, always on character
// boundaries. A compiled pack is immutable and may be scanned from any number of threads at once;
// the scratch state of a search belongs to the searching thread.
//
// Matching takes time linear in the text and cannot fail. A scan of the whole pack first asks one
// set of all rule patterns, in one pass, which rules can match the text at all; only those search
// on their own (a rule that cannot match has no hits, so the hits are the same). Compiling a pack
// checks every pattern (a few side by side on threads) but compiles none: a rule's pattern is
// compiled on its first search, once for the process (pattern::LazyRegex), and only for a text it
// matches in (pattern::LazyRegex::may_match walks the parsed pattern over a short text first), so a
// command pays only for the rules its text matches; a text of Latin script alone
// (pattern::is_narrow) needs only the patterns' narrow forms, and where a scan needs several
// patterns compiled at once, a few threads compile them side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/error.h"
#include "engine/src/json_read.h"
#include "engine/src/pattern.h"

namespace rules {

// One rule as a pack holds it. Only id, pattern, validator, boundary and confidence take part in
// matching; the rest is carried for the people who read the pack.
struct Rule {
  std::string id;
  std::string category;
  std::string pattern;
  std::optional<std::string> validator;  // a validators::validate name; absent or null: none
  std::optional<std::string> boundary;   // "no_adjacent_digit", "no_adjacent_alnum", "no_grouped_number"
  std::string severity;
  double confidence = 0;
  std::vector<std::string> languages;      // absent: empty; null is an error
  std::vector<std::string> jurisdictions;  // absent: empty; null is an error
  std::optional<std::string> notes;
};

struct RulePack {
  std::string version;
  std::optional<std::string> dialect;  // read and otherwise ignored
  std::vector<Rule> rules;
};

const json_read::Record<Rule>& json_record(const Rule*);
const json_read::Record<RulePack>& json_record(const RulePack*);

// Boundary codes of a compiled rule.
constexpr std::uint8_t NO_ADJACENT_DIGIT = 0;  // no ASCII digit right before or after the match
constexpr std::uint8_t NO_ADJACENT_ALNUM = 1;  // no ASCII letter or digit right before or after
constexpr std::uint8_t NO_GROUPED_NUMBER = 2;  // as 0, and not a digit group of "12 345" or "1,345"
constexpr std::uint8_t NO_BOUNDARY = 255;

// One accepted match. Owns its text.
struct Hit {
  std::string rule_id;
  std::string text;  // the matched bytes
  std::size_t start = 0;
  std::size_t end = 0;
  double confidence = 0;  // the rule's

  bool operator==(const Hit&) const = default;
};

// Why a pack did not compile.
struct RuleError {
  enum class Kind : std::uint8_t { Parse, Regex, Boundary };
  Kind kind = Kind::Parse;
  std::string rule_id;  // Regex and Boundary
  std::string detail;   // the reader's error text, the engine's message, or the boundary text

  // "rule pack parse error: …", "rule R: regex rejected (outside the common subset?): …",
  // "rule R: unknown boundary '…'"
  std::string message() const;
};

struct CompiledRule {
  std::string id;
  std::string severity;
  std::optional<std::string> validator;
  pattern::LazyRegex expression;  // compiled on the first search
  double confidence = 0;
  std::uint8_t boundary_code = NO_BOUNDARY;

  // The accepted hits of this rule in match order.
  error::Result<std::vector<Hit>> hits(std::string_view text) const;
  // As hits, for a text the caller has checked with pattern::is_utf8 and pattern::is_narrow.
  error::Result<std::vector<Hit>> hits(std::string_view text, bool valid_utf8, bool narrow) const;
};

class CompiledPack {
 public:
  // Reads and compiles a whole pack text; the first error and no partial pack on failure. Only
  // whitespace may follow the top-level object.
  static std::expected<CompiledPack, RuleError> from_json(std::string_view pack_json);

  CompiledPack(CompiledPack&&) noexcept;
  CompiledPack& operator=(CompiledPack&&) noexcept;
  ~CompiledPack();
  CompiledPack(const CompiledPack&) = delete;  // compiled once and shared by reference
  CompiledPack& operator=(const CompiledPack&) = delete;

  const std::string& version() const { return version_; }
  const std::vector<CompiledRule>& rules() const { return rules_; }
  // Whether scans ask the one-pass set first (false only when the set grew past the engine's limit).
  // The set is compiled on the first call or scan, so a pack compiled only to prove it compiles
  // never pays for it.
  bool prefiltered() const;
  // From now on a scan of a short text neither waits for the set nor builds it: for a caller that
  // builds it on a thread of its own (`prefiltered`), or whose texts are too short to pay for it. A
  // long text still builds it, or waits for it.
  void defer_prefilter() const;
  // Compiles every rule's pattern (both forms) and the set now, for a caller that has time before
  // its first scan (a background preload); scans then pay nothing for compiling.
  void compile_all() const;

  // The hits of every rule, stably sorted by (start, end): equal spans stay in pack order, then in
  // match order. Overlapping hits of different rules are all kept.
  error::Result<std::vector<Hit>> scan(std::string_view text) const;
  // As scan, without the rules whose id is `skipped_rule_id`: for a caller that scans that rule on its
  // own, so the text is not searched for it twice.
  error::Result<std::vector<Hit>> scan_except(std::string_view text, std::string_view skipped_rule_id) const;
  // As scan, without the rules whose ids are in `skipped_rule_ids`, and with `given`: hits of those
  // rules that the caller found on the same text (scan_rule's), ordered as the scan orders them
  // (at the pack place of the first rule of their id).
  error::Result<std::vector<Hit>> scan_except(std::string_view text,
                                              std::span<const std::string_view> skipped_rule_ids,
                                              std::span<const Hit> given) const;
  // The hits of the rules whose id is `rule_id` (byte for byte), in pack order then match order,
  // unsorted; empty when no rule has that id.
  error::Result<std::vector<Hit>> scan_rule(std::string_view text, std::string_view rule_id) const;

 private:
  CompiledPack();
  std::string version_;
  std::vector<CompiledRule> rules_;
  // All rule patterns with Unicode \b read loosely: which rules may match a text. Built once, on
  // first use; when it does not compile (too large) every rule searches. A scan of a short text does
  // not wait (`wait` false) for a set that another thread is building or that was deferred: until it
  // is built, each rule's own walk over the text (which the scan asks of a rule before compiling it)
  // rules out the rules that cannot match, so a first paragraph's scan overlaps the set's build
  // instead of following it.
  struct Prefilter;
  const pattern::RegexSet* prefilter(bool wait = true) const;
  std::unique_ptr<Prefilter> prefilter_;
};

// The built-in pack's JSON text (two-space indented).
std::string_view builtin_pack_json();
// The built-in pack, compiled on first use and shared by all threads. It always compiles.
const CompiledPack& builtin_pack();

}  // namespace rules
