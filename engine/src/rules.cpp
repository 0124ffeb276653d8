#include "engine/src/rules.h"

// Compilation reads the pack with the strict JSON reader, then checks the rules in pack order and
// stops at the first fault; each pattern is compiled on its first search, and all patterns once more
// as one loose set on the first scan. Matching asks the set which
// rules may match, then the pattern layer for each successive match of those rules, and filters it; a
// filtered match is not searched again for a shorter or later match inside it, the walk goes on after
// its end.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "embedded/engine.h"
#include "engine/src/side_by_side.h"
#include "engine/src/unicode.h"
#include "engine/src/validators.h"

namespace rules {

const json_read::Record<Rule>& json_record(const Rule*) {
  static const json_read::Record<Rule> r(
      "Rule", {
                  json_read::field("id", &Rule::id),
                  json_read::field("category", &Rule::category),
                  json_read::field("pattern", &Rule::pattern),
                  json_read::field("validator", &Rule::validator),
                  json_read::field("boundary", &Rule::boundary),
                  json_read::field("severity", &Rule::severity),
                  json_read::field("confidence", &Rule::confidence),
                  json_read::field_or_default("languages", &Rule::languages),
                  json_read::field_or_default("jurisdictions", &Rule::jurisdictions),
                  json_read::field("notes", &Rule::notes),
              });
  return r;
}

const json_read::Record<RulePack>& json_record(const RulePack*) {
  static const json_read::Record<RulePack> r("RulePack", {
                                                             json_read::field("version", &RulePack::version),
                                                             json_read::field("dialect", &RulePack::dialect),
                                                             json_read::field("rules", &RulePack::rules),
                                                         });
  return r;
}

namespace {

bool is_ascii_alnum(char32_t c) { return unicode::is_ascii_digit(c) || unicode::is_ascii_alpha(c); }

bool is_group_separator(char32_t c) {
  return c == U' ' || c == U',' || c == U'.' || c == 0xA0 || c == 0x2007 || c == 0x2009 || c == 0x202F;
}

// True when the match [s, e) of `text` passes the boundary test `code`.
bool boundary_passes(std::string_view text, std::size_t s, std::size_t e, std::uint8_t code) {
  const unicode::Char before = unicode::decode_before(text, s);  // len 0: none
  const unicode::Char after = unicode::decode_at(text, e);
  auto digit = [](const unicode::Char& c) { return c.len > 0 && unicode::is_ascii_digit(c.cp); };
  switch (code) {
    case NO_ADJACENT_DIGIT:
      return !digit(before) && !digit(after);
    case NO_ADJACENT_ALNUM:
      return !(before.len > 0 && is_ascii_alnum(before.cp)) && !(after.len > 0 && is_ascii_alnum(after.cp));
    case NO_GROUPED_NUMBER: {
      if (digit(before) || digit(after)) return false;
      if (before.len > 0 && is_group_separator(before.cp) &&
          digit(unicode::decode_before(text, s - before.len))) {
        return false;
      }
      if (after.len > 0 && is_group_separator(after.cp) && digit(unicode::decode_at(text, e + after.len))) {
        return false;
      }
      return true;
    }
    default:
      return true;
  }
}

std::optional<std::uint8_t> boundary_code(const std::optional<std::string>& name) {
  if (!name) return NO_BOUNDARY;
  if (*name == "no_adjacent_digit") return NO_ADJACENT_DIGIT;
  if (*name == "no_adjacent_alnum") return NO_ADJACENT_ALNUM;
  if (*name == "no_grouped_number") return NO_GROUPED_NUMBER;
  return std::nullopt;
}

}  // namespace

std::string RuleError::message() const {
  switch (kind) {
    case Kind::Parse:
      return "rule pack parse error: " + detail;
    case Kind::Regex:
      return "rule " + rule_id + ": regex rejected (outside the common subset?): " + detail;
    case Kind::Boundary:
      return "rule " + rule_id + ": unknown boundary '" + detail + "'";
  }
  return detail;
}

namespace {

// The matches of `rule` that pass its boundary test and validator, as hits.
std::vector<Hit> accepted(const CompiledRule& rule, std::string_view text,
                          const std::vector<pattern::Span>& spans) {
  std::vector<Hit> out;
  out.reserve(spans.size());
  for (const pattern::Span& m : spans) {
    const std::size_t s = m.start;
    std::size_t e = m.end;
    std::string_view matched = text.substr(s, e - s);
    if ((rule.boundary_code != NO_BOUNDARY && !boundary_passes(text, s, e, rule.boundary_code)) ||
        (rule.validator && !validators::validate(*rule.validator, matched))) {
      // A match that ran on into the words after it keeps the whole identifier it starts with.
      const auto keep = rule.validator ? validators::valid_prefix(*rule.validator, matched) : std::nullopt;
      if (!keep ||
          (rule.boundary_code != NO_BOUNDARY && !boundary_passes(text, s, s + *keep, rule.boundary_code)))
        continue;
      e = s + *keep;
      matched = text.substr(s, e - s);
    }
    out.push_back(Hit{rule.id, std::string(matched), s, e, rule.confidence});
  }
  return out;
}

// Longest text for which scan_rule asks the set which rules may match.
constexpr std::size_t FILTERED_RULE_SCAN = pattern::RegexSet::SHORT_TEXT;

// Threads, the caller's included, that compile the patterns a scan is about to need. A pattern
// with large Unicode classes takes tens of milliseconds; a scan of a first paragraph often needs
// a dozen of them.
constexpr std::size_t COMPILING_THREADS = 4;

// Compiles the patterns handed to it, as they are handed, on up to COMPILING_THREADS - 1 threads
// of its own, each started when a pattern comes and fewer are running; the caller's thread takes
// what is left once it has handed out the last. A scan hands out each pattern as soon as its walk
// over the text says it may match, so the slowest compilation overlaps the walks of the others.
class CompilingAhead {
 public:
  explicit CompilingAhead(bool narrow) : narrow_(narrow) {}
  CompilingAhead(const CompilingAhead&) = delete;
  CompilingAhead& operator=(const CompilingAhead&) = delete;
  ~CompilingAhead() { finish(); }

  void add(const pattern::LazyRegex* expression) {
    std::lock_guard lock(mutex_);
    todo_.push_back(expression);
    if (helpers_.size() + 1 < COMPILING_THREADS && idle_ == 0) {
      try {
        helpers_.emplace_back([this] { help(); });
        return;
      } catch (const std::system_error&) {
        // no thread to be had: the others, or the caller, compile it
      }
    }
    ready_.notify_one();
  }

  // Compiles what no helper took, then waits for the helpers.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
    }
    ready_.notify_all();
    while (const pattern::LazyRegex* next = take(false)) compile(next);
    for (std::thread& t : helpers_) t.join();
  }

 private:
  // A failure, an exception included, shows when the scan asks for the pattern on its own thread:
  // a compilation that threw is tried again there.
  void compile(const pattern::LazyRegex* expression) const {
    try {
      (void)expression->get(narrow_);
    } catch (...) {
    }
  }

  // The next pattern to compile; null once none is left and no more will come, or (for the
  // caller, `wait` false) once none is left.
  const pattern::LazyRegex* take(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) {
      ++idle_;
      ready_.wait(lock, [this] { return !todo_.empty() || closed_; });
      --idle_;
    }
    if (todo_.empty()) return nullptr;
    const pattern::LazyRegex* next = todo_.front();
    todo_.pop_front();
    return next;
  }

  void help() {
    while (const pattern::LazyRegex* next = take(true)) compile(next);
  }

  const bool narrow_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<const pattern::LazyRegex*> todo_;
  std::size_t idle_ = 0;  // helpers waiting for a pattern
  bool closed_ = false;
  std::vector<std::thread> helpers_;
};

bool by_span(const Hit& a, const Hit& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; }

}  // namespace

error::Result<std::vector<Hit>> CompiledRule::hits(std::string_view text) const {
  auto re = expression.get_for(text);
  if (!re) return std::unexpected(std::move(re.error()));
  return accepted(*this, text, (*re)->find_all_spans(text));
}

error::Result<std::vector<Hit>> CompiledRule::hits(std::string_view text, bool valid_utf8,
                                                   bool narrow) const {
  auto re = expression.get(narrow);
  if (!re) return std::unexpected(std::move(re.error()));
  return accepted(*this, text, (*re)->find_all_spans(text, valid_utf8));
}

struct CompiledPack::Prefilter {
  std::vector<std::string> patterns;
  std::once_flag once;
  std::optional<pattern::RegexSet> set;
  std::atomic<bool> started{false};  // a build was begun, or deferred
  std::atomic<bool> built{false};

  void build() {
    std::call_once(once, [this] {
      started.store(true, std::memory_order_release);
      const std::vector<std::string_view> views(patterns.begin(), patterns.end());
      if (auto compiled = pattern::RegexSet::compile(views, true)) set = std::move(*compiled);
      built.store(true, std::memory_order_release);
    });
  }
};

std::expected<CompiledPack, RuleError> CompiledPack::from_json(std::string_view pack_json) {
  auto pack = json_read::read<RulePack>(pack_json);
  if (!pack) return std::unexpected(RuleError{RuleError::Kind::Parse, {}, pack.error().text()});
  CompiledPack compiled;
  compiled.version_ = std::move(pack->version);
  compiled.rules_.reserve(pack->rules.size());
  // The patterns are checked side by side; the first fault in pack order is the one reported.
  std::vector<std::optional<error::Result<pattern::LazyRegex>>> prepared(pack->rules.size());
  side_by_side::run(prepared.size(), std::min(prepared.size(), COMPILING_THREADS) - 1, 1, [&](std::size_t i) {
    prepared[i].emplace(pattern::LazyRegex::prepare(pack->rules[i].pattern));
  });
  for (std::size_t i = 0; i < pack->rules.size(); ++i) {
    Rule& rule = pack->rules[i];
    auto& expression = *prepared[i];
    if (!expression)
      return std::unexpected(RuleError{RuleError::Kind::Regex, rule.id, expression.error().message});
    const auto code = boundary_code(rule.boundary);
    if (!code) return std::unexpected(RuleError{RuleError::Kind::Boundary, rule.id, *rule.boundary});
    compiled.rules_.push_back(CompiledRule{std::move(rule.id), std::move(rule.severity),
                                           std::move(rule.validator), std::move(*expression), rule.confidence,
                                           *code});
  }
  for (Rule& rule : pack->rules) compiled.prefilter_->patterns.push_back(std::move(rule.pattern));
  return compiled;
}

const pattern::RegexSet* CompiledPack::prefilter(bool wait) const {
  if (!prefilter_) return nullptr;  // a moved-from pack
  Prefilter& p = *prefilter_;
  if (!wait && p.started.load(std::memory_order_acquire) && !p.built.load(std::memory_order_acquire))
    return nullptr;
  p.build();
  return p.set ? &*p.set : nullptr;
}

bool CompiledPack::prefiltered() const { return prefilter() != nullptr; }

void CompiledPack::defer_prefilter() const {
  if (prefilter_) prefilter_->started.store(true, std::memory_order_release);
}

void CompiledPack::compile_all() const {
  for (const CompiledRule& rule : rules_) {
    (void)rule.expression.get();  // a failure shows on the scan
    (void)rule.expression.get(true);
  }
  (void)prefilter();
}

CompiledPack::CompiledPack() : prefilter_(std::make_unique<Prefilter>()) {}
CompiledPack::CompiledPack(CompiledPack&&) noexcept = default;
CompiledPack& CompiledPack::operator=(CompiledPack&&) noexcept = default;
CompiledPack::~CompiledPack() = default;

error::Result<std::vector<Hit>> CompiledPack::scan(std::string_view text) const {
  return scan_except(text, {});
}

error::Result<std::vector<Hit>> CompiledPack::scan_except(std::string_view text,
                                                          std::string_view skipped_rule_id) const {
  if (skipped_rule_id.empty()) return scan_except(text, {}, {});
  return scan_except(text, std::span<const std::string_view>(&skipped_rule_id, 1), {});
}

error::Result<std::vector<Hit>> CompiledPack::scan_except(std::string_view text,
                                                          std::span<const std::string_view> skipped_rule_ids,
                                                          std::span<const Hit> given) const {
  // Each rule's hits come in order of (start, end), one list per rule.
  std::vector<std::vector<Hit>> lists;
  const pattern::RegexSet* set = prefilter(text.size() >= pattern::RegexSet::SHORT_TEXT);
  std::vector<bool> may_match = set ? set->matches(text) : std::vector<bool>(rules_.size(), true);
  const bool valid_utf8 = pattern::is_utf8(text);  // once for every rule
  const bool narrow = valid_utf8 && pattern::is_narrow(text);
  auto skipped = [&](const CompiledRule& rule) {
    return std::find(skipped_rule_ids.begin(), skipped_rule_ids.end(), rule.id) != skipped_rule_ids.end();
  };
  // A pattern not compiled yet is compiled for this text only where it can match in it; the
  // longest, which take longest to compile, are walked and handed out first.
  std::vector<std::size_t> uncompiled;
  for (std::size_t r = 0; r < rules_.size(); ++r)
    if (may_match[r] && !skipped(rules_[r]) && !rules_[r].expression.compiled(narrow))
      uncompiled.push_back(r);
  if (!uncompiled.empty()) {
    std::stable_sort(uncompiled.begin(), uncompiled.end(), [&](std::size_t a, std::size_t b) {
      return rules_[a].expression.source().size() > rules_[b].expression.source().size();
    });
    CompilingAhead compiling(narrow);
    for (const std::size_t r : uncompiled) {
      if (rules_[r].expression.may_match(text, narrow))
        compiling.add(&rules_[r].expression);
      else
        may_match[r] = false;
    }
  }
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const CompiledRule& rule = rules_[r];
    if (skipped(rule)) {
      // The given hits of an id take the place of its first rule.
      const bool first = std::none_of(rules_.begin(), rules_.begin() + static_cast<std::ptrdiff_t>(r),
                                      [&](const CompiledRule& earlier) { return earlier.id == rule.id; });
      if (first) {
        std::vector<Hit> own;
        for (const Hit& h : given)
          if (h.rule_id == rule.id) own.push_back(h);
        std::stable_sort(own.begin(), own.end(), by_span);
        if (!own.empty()) lists.push_back(std::move(own));
      }
      continue;
    }
    if (!may_match[r]) continue;
    auto hits = rule.hits(text, valid_utf8, narrow);
    if (!hits) return std::unexpected(std::move(hits.error()));
    if (!hits->empty()) lists.push_back(std::move(*hits));
  }
  if (lists.empty()) return std::vector<Hit>{};
  if (lists.size() == 1) return std::move(lists.front());
  // A stable sort of the hits' places by span, the lists taken in rule order, keeps rule order
  // among equal spans, as merging the lists would; each hit then moves once, to its place.
  struct Place {
    std::size_t start, end;
    std::uint32_t list, index;
  };
  std::vector<Place> places;
  for (std::size_t i = 0; i < lists.size(); ++i)
    for (std::size_t j = 0; j < lists[i].size(); ++j)
      places.push_back(Place{lists[i][j].start, lists[i][j].end, static_cast<std::uint32_t>(i),
                             static_cast<std::uint32_t>(j)});
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<Hit> all;
  all.reserve(places.size());
  for (const Place& p : places) all.push_back(std::move(lists[p.list][p.index]));
  return all;
}

error::Result<std::vector<Hit>> CompiledPack::scan_rule(std::string_view text,
                                                        std::string_view rule_id) const {
  // A short text asks the set first, as a whole scan does: for it the set only looks at the text's
  // bytes and literals, cheaper than compiling a rule that cannot match. A long one would have the
  // set search every pattern, so its rules search on their own.
  const pattern::RegexSet* set = text.size() < FILTERED_RULE_SCAN ? prefilter(false) : nullptr;
  std::vector<Hit> all;
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const CompiledRule& rule = rules_[r];
    if (rule.id != rule_id) continue;
    if (set && !set->short_text_matches(text, r)) continue;
    if (!rule.expression.may_match(text, pattern::is_narrow(text))) continue;
    auto hits = rule.hits(text);
    if (!hits) return std::unexpected(std::move(hits.error()));
    std::move(hits->begin(), hits->end(), std::back_inserter(all));
  }
  return all;
}

std::string_view builtin_pack_json() { return embedded::engine::rules_json(); }

const CompiledPack& builtin_pack() {
  // Never destroyed: the process exits without taking the compiled patterns apart.
  static const CompiledPack& pack = *[] {
    auto compiled = CompiledPack::from_json(builtin_pack_json());
    if (!compiled) std::abort();  // the embedded pack is fixed at build time and tested to compile
    return new CompiledPack(std::move(*compiled));
  }();
  return pack;
}

}  // namespace rules
