#include "engine/src/surface.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

#include "engine/src/inflections.h"
#include "engine/src/mapping.h"
#include "engine/src/pattern.h"
#include "engine/src/stoplist.h"
#include "engine/src/unicode.h"

// The haystack is built in one pass: every character that is not ignored is copied into the compact
// view, with its offset there and its byte range in the text. A term (with its ignored characters
// removed) is searched in the compact view with a Boyer-Moore-Horspool searcher, one pass per
// variant; a match maps back to the text by two binary searches over the offsets. Short Latin terms
// skip the compact view: they are searched in the text with word-boundary tests. Many terms at once
// (hits_of) are found in one pass per view by a multi-literal automaton; the occurrences of each
// variant are then walked in order exactly as its own search would meet them.

namespace surface {
namespace {

// clang-format off
constexpr std::string_view COMMON_WORDS[] = {
    "also", "been", "from", "have", "into", "only", "other", "same", "such", "than", "that", "their", "them",
    "then", "there", "these", "they", "this", "those", "under", "upon", "were", "what", "when", "where", "which",
    "while", "will", "with", "within", "would",
    "como", "entre", "este", "esta", "para", "pero", "sobre", "todo", "unos",
    "avec", "dans", "elle", "leur", "mais", "pour", "sans", "sont", "sous", "tout", "être",
    "aber", "auch", "dass", "durch", "eine", "einer", "nicht", "oder", "sich", "über", "unter", "wird",
    "jako", "jest", "oraz", "przez", "tego", "tylko"};
// clang-format on
static_assert(std::size(COMMON_WORDS) == 69);

bool word_char_at(std::string_view text, std::size_t at) {
  return at < text.size() && inflections::word_char(unicode::decode_at(text, at).cp);
}

bool word_char_before(std::string_view text, std::size_t at) {
  return at > 0 && inflections::word_char(unicode::decode_before(text, at).cp);
}

// The term as written, then its full upper-case form when it holds a Latin letter and differs.
std::vector<std::pair<std::string, bool>> variants(std::string_view term) {
  std::vector<std::pair<std::string, bool>> out = {{std::string(term), true}};
  for (const auto c : unicode::chars(term)) {
    if (!is_latin_letter(c.cp)) continue;
    std::string upper = unicode::to_upper(term);
    if (upper != term) out.emplace_back(std::move(upper), false);
    break;
  }
  return out;
}

std::string without_ignored(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const auto c : unicode::chars(text)) {
    if (!ignored(c.cp)) out.append(text.substr(c.at, c.len));
  }
  return out;
}

void sort_unique(std::vector<Range>& ranges) {
  std::ranges::stable_sort(ranges);
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
}

bool hyphen(char32_t ch) { return ch == U'-' || ch == 0x2010; }

// The form of a hit for the inflection tests: U+0002, soft hyphens and U+FFFE dropped, white space
// runs made one space, a hyphen and the white space after it dropped before a lower-case letter (a
// word hyphenated at a line end), the white space alone dropped before anything else.
std::string normalized_form(std::string_view form) {
  std::string out;
  out.reserve(form.size());
  std::size_t at = 0;
  while (at < form.size()) {
    const unicode::Char c = unicode::decode_at(form, at);
    if (c.cp == 0x0002 || c.cp == 0x00AD || c.cp == 0xFFFE) {
      at += c.len;
      continue;
    }
    if (unicode::is_white_space(c.cp)) {
      while (at < form.size() && unicode::is_white_space(unicode::decode_at(form, at).cp)) {
        at += unicode::decode_at(form, at).len;
      }
      out += ' ';
      continue;
    }
    if (hyphen(c.cp)) {
      std::size_t after = at + c.len;
      while (after < form.size() && unicode::is_white_space(unicode::decode_at(form, after).cp)) {
        after += unicode::decode_at(form, after).len;
      }
      if (after > at + c.len && after < form.size()) {
        if (!unicode::is_lowercase(unicode::decode_at(form, after).cp)) out.append(form.substr(at, c.len));
        at = after;
        continue;
      }
    }
    out.append(form.substr(at, c.len));
    at += c.len;
  }
  return out;
}

bool inside(const Range& outer, std::size_t start, std::size_t end) {
  return outer.first <= start && outer.second >= end;
}

bool trailing_break(char32_t ch) {
  return ch == 0x002D || ch == 0x00AD || ch == 0x2010 || ch == 0x2011 || ch == 0x0002 || ch == 0xFFFE;
}

}  // namespace

Haystack::Haystack(std::string text) : text_(std::move(text)) {
  // The tables are sized for the text (every character is at least one byte) and cut to the compact
  // view's length at the end; every kept byte starts a character but the later bytes of a character
  // of several. ASCII bytes, most of any text, are classified by a table.
  static const std::array<bool, 0x80> ASCII_IGNORED = [] {
    std::array<bool, 0x80> out{};
    for (char32_t c = 0; c < 0x80; ++c) out[c] = ignored(c);
    return out;
  }();
  const std::size_t size = text_.size();
  compact_.resize(size);
  char_start_.assign(size, true);
  single_.assign(size / 64 + 1, 0);
  char* out = compact_.data();
  std::size_t kept = 0, at = 0, gone = 0, run = 0;
  // The run of ignored bytes that ends before compact offset `kept`.
  const auto end_run = [&] {
    if (run == 1) {
      single_[kept / 64] |= std::uint64_t{1} << (kept % 64);
    } else {
      gone += run;
      skipped_.emplace_back(kept, gone);
    }
    run = 0;
  };
  while (at < size) {
    const unsigned char b = static_cast<unsigned char>(text_[at]);
    if (b < 0x80) {
      if (ASCII_IGNORED[b]) {
        ++run;
      } else {
        if (run != 0) end_run();
        out[kept++] = static_cast<char>(b);
      }
      ++at;
      continue;
    }
    const unicode::Char c = unicode::decode_at(text_, at);
    if (ignored(c.cp)) {
      run += c.len;
    } else {
      if (run != 0) end_run();
      std::memcpy(out + kept, text_.data() + at, c.len);  // the bytes as written, a malformed byte included
      for (std::size_t i = 1; i < c.len; ++i) char_start_[kept + i] = false;
      kept += c.len;
    }
    at += c.len;
  }
  compact_.resize(kept);
  char_start_.resize(kept);
  single_.resize(kept / 64 + 1);
  single_before_.resize(single_.size());
  std::size_t total = 0;
  for (std::size_t w = 0; w < single_.size(); ++w) {
    single_before_[w] = total;
    total += static_cast<std::size_t>(std::popcount(single_[w]));
  }
  skipped_.shrink_to_fit();
}

std::size_t Haystack::text_at(std::size_t at) const {
  const std::size_t word = std::min(at / 64, single_.size() - 1);
  const std::uint64_t bits =
      at / 64 < single_.size() ? single_[word] & (~std::uint64_t{0} >> (63 - at % 64)) : single_[word];
  const std::size_t singles = single_before_[word] + static_cast<std::size_t>(std::popcount(bits));
  const auto after = std::ranges::upper_bound(skipped_, at, {}, [](const auto& s) { return s.first; });
  return at + singles + (after == skipped_.begin() ? 0 : std::prev(after)->second);
}

std::vector<std::size_t> Haystack::starts() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < char_start_.size(); ++i)
    if (char_start_[i]) out.push_back(i);
  return out;
}

std::vector<Range> Haystack::spans() const {
  std::vector<Range> out;
  const std::vector<std::size_t> at = starts();
  for (std::size_t k = 0; k < at.size(); ++k) {
    const std::size_t end = k + 1 < at.size() ? at[k + 1] : compact_.size();
    out.emplace_back(text_at(at[k]), text_at(at[k]) + (end - at[k]));
  }
  return out;
}

bool Haystack::short_hit_stands(std::size_t at, std::size_t end, bool as_written) const {
  const std::string_view text = text_;
  const bool whole = !word_char_before(text, at) && !word_char_at(text, end);
  return whole && (as_written || inflections::in_capitals_run(text, at, end));
}

void Haystack::short_hits(std::string_view variant, bool as_written, std::vector<Hit>& out) const {
  const std::string_view text = text_;
  // A rejected occurrence must not hide one that overlaps it ("A A" in "BA A A"): the search goes on
  // one character later; after a hit it goes on past the hit.
  for (std::size_t at = unicode::find_aligned(text, variant); at != std::string_view::npos;) {
    const std::size_t end = at + variant.size();
    if (short_hit_stands(at, end, as_written)) {
      out.push_back({at, end, as_written});
      at = unicode::find_aligned(text, variant, end);
    } else {
      at = unicode::find_aligned(text, variant,
                                 at + std::max<std::size_t>(1, unicode::decode_at(text, at).len));
    }
  }
}

void Haystack::compact_hits(std::string_view variant, bool as_written, std::vector<Hit>& out) const {
  const std::string needle = without_ignored(variant);
  if (needle.empty() || needle.size() > compact_.size()) return;
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  auto from = compact_.begin();
  while (true) {
    const auto [match, match_end] = searcher(from, compact_.end());
    if (match == compact_.end()) break;
    out.push_back(compact_hit(static_cast<std::size_t>(match - compact_.begin()), needle.size(), as_written));
    from = match_end;
  }
}

Hit Haystack::compact_hit(std::size_t a, std::size_t size, bool as_written) const {
  const std::size_t b = a + size;
  // The character holding byte a (its start, unless the term began inside a malformed character),
  // and the last character that starts before b, with where it ends.
  std::size_t first = a;
  while (first > 0 && !char_start_[first]) --first;
  std::size_t last = b - 1;
  while (last > 0 && !char_start_[last]) --last;
  std::size_t last_end = last + 1;
  while (last_end < char_start_.size() && !char_start_[last_end]) ++last_end;
  return {text_at(first), text_at(last) + (last_end - last), as_written};
}

namespace {

// Sorted by range, an as-written hit first among equal ranges, then one hit per range.
void sort_hits(std::vector<Hit>& out) {
  std::ranges::stable_sort(out, {}, [](const Hit& h) { return Range{h.start, h.end}; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const Hit& a, const Hit& b) { return a.start == b.start && a.end == b.end; }),
            out.end());
}

// Distinct needles of one view, each with the (term, as written) pairs that search it. The pairs are
// held in one list, grouped by needle once the table is finished (a list per needle costs an
// allocation and a header for each of them, and a term set of a large workbook has hundreds of
// thousands).
struct NeedleTable {
  using User = std::pair<std::size_t, bool>;  // (term, as written)

  std::vector<std::string> needles;  // while adding; the automaton keeps what it needs of them
  std::vector<std::size_t> sizes;    // per needle, its length
  std::vector<std::size_t> user_starts;  // finished: needle n has users [user_starts[n], user_starts[n + 1])
  std::vector<User> users;               // finished: grouped by needle, each group in the order added
  std::vector<std::size_t> added_to;     // while adding: the needle of each of `users`
  std::unordered_map<std::string, std::size_t> index;
  std::unique_ptr<pattern::Literals> automaton;  // over `needles`

  void add(std::string needle, std::size_t term, bool as_written) {
    auto [it, fresh] = index.try_emplace(needle, needles.size());
    if (fresh) needles.push_back(std::move(needle));
    added_to.push_back(it->second);
    users.emplace_back(term, as_written);
  }
  void finish() {
    std::unordered_map<std::string, std::size_t>().swap(index);
    // A stable counting sort of the users by needle.
    user_starts.assign(needles.size() + 1, 0);
    for (const std::size_t n : added_to) ++user_starts[n + 1];
    for (std::size_t n = 0; n < needles.size(); ++n) user_starts[n + 1] += user_starts[n];
    std::vector<User> grouped(users.size());
    std::vector<std::size_t> next(user_starts.begin(), user_starts.end() - 1);
    for (std::size_t k = 0; k < users.size(); ++k) grouped[next[added_to[k]]++] = users[k];
    users = std::move(grouped);
    std::vector<std::size_t>().swap(added_to);
    sizes.reserve(needles.size());
    for (const std::string& n : needles) sizes.push_back(n.size());
    if (!needles.empty()) {
      const std::vector<std::string_view> views(needles.begin(), needles.end());
      automaton = std::make_unique<pattern::Literals>(views);
    }
    std::vector<std::string>().swap(needles);
  }
  // The (term, as written) pairs that search needle n.
  std::span<const User> users_of(std::size_t n) const {
    return std::span<const User>(users).subspan(user_starts[n], user_starts[n + 1] - user_starts[n]);
  }
  // The needles found in `text`, ascending, each with the starts of its occurrences, ascending.
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> starts_in(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> out;
    if (!automaton) return out;
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (const auto& f : automaton->find_all(text)) found.emplace_back(f.needle, f.start);
    std::ranges::sort(found);
    for (const auto& [needle, start] : found) {
      if (out.empty() || out.back().first != needle) out.emplace_back(needle, std::vector<std::size_t>{});
      out.back().second.push_back(start);
    }
    return out;
  }
};

}  // namespace

std::vector<Hit> Haystack::hits(std::string_view term) const {
  std::vector<Hit> out;
  if (!forbiddable(term)) return out;
  const bool short_word = is_short_word(term);
  for (const auto& [variant, as_written] : variants(term)) {
    if (short_word) {
      short_hits(variant, as_written, out);
    } else {
      compact_hits(variant, as_written, out);
    }
  }
  sort_hits(out);
  return out;
}

struct TermSet::Impl {
  std::size_t size = 0;
  NeedleTable in_text;     // short words, searched in the text
  NeedleTable in_compact;  // the rest, searched in the compact view
};

TermSet::TermSet(std::span<const std::string_view> terms) : impl_(std::make_unique<Impl>()) {
  impl_->size = terms.size();
  for (std::size_t t = 0; t < terms.size(); ++t) {
    if (!forbiddable(terms[t])) continue;
    const bool short_word = is_short_word(terms[t]);
    for (auto& [variant, as_written] : variants(terms[t])) {
      if (short_word) {
        if (!variant.empty()) impl_->in_text.add(std::move(variant), t, as_written);
      } else if (std::string needle = without_ignored(variant); !needle.empty()) {
        impl_->in_compact.add(std::move(needle), t, as_written);
      }
    }
  }
  impl_->in_text.finish();
  impl_->in_compact.finish();
}
TermSet::TermSet(TermSet&&) noexcept = default;
TermSet& TermSet::operator=(TermSet&&) noexcept = default;
TermSet::~TermSet() = default;
std::size_t TermSet::size() const { return impl_->size; }

std::vector<std::vector<Hit>> Haystack::hits_of(std::span<const std::string_view> terms) const {
  return hits_of(TermSet(terms));
}

std::vector<std::vector<Hit>> Haystack::hits_of(const TermSet& terms) const {
  std::vector<std::vector<Hit>> out(terms.size());
  for (auto& [term, hits] : hits_by_term(terms)) out[term] = std::move(hits);
  return out;
}

std::vector<std::pair<std::size_t, std::vector<Hit>>> Haystack::hits_by_term(const TermSet& terms) const {
  std::vector<std::pair<std::size_t, Hit>> found;  // per term in the order its own search meets them
  const NeedleTable& in_text = terms.impl_->in_text;
  const NeedleTable& in_compact = terms.impl_->in_compact;
  // Each needle's occurrences are walked as its own search walks them: in the compact view one after
  // another without overlap; in the text only those on character boundaries, and after a rejected
  // occurrence the next one may start a character later.
  for (const auto& [n, starts] : in_compact.starts_in(compact_)) {
    const std::size_t size = in_compact.sizes[n];
    for (const auto& [term, as_written] : in_compact.users_of(n)) {
      std::size_t from = 0;
      for (std::size_t a : starts) {
        if (a < from) continue;
        found.emplace_back(term, compact_hit(a, size, as_written));
        from = a + size;
      }
    }
  }
  for (const auto& [n, starts] : in_text.starts_in(text_)) {
    const std::size_t size = in_text.sizes[n];
    for (const auto& [term, as_written] : in_text.users_of(n)) {
      std::size_t from = 0;
      for (std::size_t at : starts) {
        if (at < from || !unicode::is_char_boundary(text_, at) ||
            !unicode::is_char_boundary(text_, at + size)) {
          continue;
        }
        if (short_hit_stands(at, at + size, as_written)) {
          found.emplace_back(term, Hit{at, at + size, as_written});
          from = at + size;
        } else {
          from = at + std::max<std::size_t>(1, unicode::decode_at(text_, at).len);
        }
      }
    }
  }
  std::ranges::stable_sort(found, {}, [](const auto& f) { return f.first; });
  std::vector<std::pair<std::size_t, std::vector<Hit>>> out;
  for (const auto& [term, hit] : found) {
    if (out.empty() || out.back().first != term) out.emplace_back(term, std::vector<Hit>{});
    out.back().second.push_back(hit);
  }
  for (auto& [term, hits] : out) sort_hits(hits);
  return out;
}

bool Haystack::shows(std::string_view term) const { return !hits(term).empty(); }

std::vector<Range> Haystack::find_with(std::string_view term) const {
  std::vector<Range> out;
  for (const Hit& h : hits(term)) out.emplace_back(h.start, h.end);
  return out;
}

std::vector<Range> Haystack::find_words_in(std::string_view term, const WordContext& context) const {
  return words_among(hits(term), term, context);
}

std::vector<Range> Haystack::words_among(std::span<const Hit> hits, std::string_view term,
                                         const WordContext& context) const {
  const bool keep_all = is_short_word(term) || !is_latin(term);
  std::vector<Range> out;
  for (const Hit& h : hits) {
    if (keep_all || joined(text_, h.start, h.end, term, h.as_written, context))
      out.emplace_back(h.start, h.end);
  }
  return out;
}

std::vector<Range> Haystack::find_words(std::string_view term) const { return find_words_in(term, {}); }

bool Haystack::shows_words(std::string_view term) const { return !find_words(term).empty(); }

bool Haystack::shows_words_in(std::string_view term, const WordContext& context) const {
  return !find_words_in(term, context).empty();
}

std::vector<Range> Haystack::places(std::span<const std::string_view> terms) const {
  return places(TermSet(terms));
}

std::vector<Range> Haystack::places(const TermSet& terms) const {
  std::vector<Range> out;
  for (const auto& hits : hits_of(terms)) {
    for (const Hit& h : hits) out.emplace_back(h.start, h.end);
  }
  sort_unique(out);
  return out;
}

std::vector<Range> find(std::string_view text, std::string_view term) {
  return Haystack(std::string(text)).find_with(term);
}

std::pair<bool, bool> join_edges(std::string_view text, std::size_t start, std::size_t end,
                                 std::string_view term, bool as_written) {
  const unicode::Char before = unicode::decode_before(text, start);
  const unicode::Char after = unicode::decode_at(text, end);
  const bool has_left = before.len > 0 && inflections::word_char(before.cp);
  const bool has_right = after.len > 0 && inflections::word_char(after.cp);
  const bool term_capital = !term.empty() && unicode::is_uppercase(unicode::decode_at(term, 0).cp);
  const bool left = !has_left || unicode::is_numeric(before.cp) ||
                    (as_written && term_capital && unicode::is_lowercase(before.cp));
  const bool right =
      !has_right || unicode::is_numeric(after.cp) || (as_written && unicode::is_uppercase(after.cp));
  return {left, right};
}

bool joined(std::string_view text, std::size_t start, std::size_t end, std::string_view term, bool as_written,
            const WordContext& context) {
  const auto [left, right] = join_edges(text, start, end, term, as_written);
  if (!left) return false;
  if (right) return true;
  // The run lies inside the last word of a declined or English form, which is a word of the term
  // (or its capitals form, at most three times as long) with an ending of at most four bytes; a
  // longer run is neither, and is not walked to its end: a text of one endless word would
  // otherwise cost a pass over it per hit.
  const std::size_t longest_run = 3 * term.size() + 8;
  std::size_t run_end = end;
  while (word_char_at(text, run_end)) {
    run_end += unicode::decode_at(text, run_end).len;
    if (run_end - end > longest_run) return false;
  }
  const std::string form = normalized_form(text.substr(start, run_end - start));
  const auto declined = inflections::declined_in(form, term, !as_written);
  bool ok = std::ranges::find(declined, inflections::Range{0, form.size()}) != declined.end();
  if (!ok) {
    const unicode::Char next = unicode::decode_at(text, run_end);
    std::string english = form;
    if (next.cp == U'\'' || next.cp == U'’') english.append(text.substr(run_end, next.len));
    ok = inflections::is_english_form_of(english, term, context.no_plurals);
  }
  if (!ok) return false;
  return std::ranges::none_of(context.inserted, [&](const Range& r) { return inside(r, start, end); });
}

bool invisible(char32_t ch) {
  switch (ch) {
    case 0x00AD:
    case 0x034F:
    case 0x061C:
    case 0x2060:
    case 0xFEFF:
      return true;
    default:
      return (ch >= 0x200B && ch <= 0x200F) || (ch >= 0x202A && ch <= 0x202E) ||
             (ch >= 0x2066 && ch <= 0x2069);
  }
}

bool ignored(char32_t ch) {
  if (invisible(ch)) return true;
  switch (ch) {
    case 0x0002:
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x002D:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2010:
    case 0x2011:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFFFE:
      return true;
    default:
      return ch >= 0x2000 && ch <= 0x200A;
  }
}

bool is_latin_letter(char32_t ch) {
  if (unicode::is_ascii_alpha(ch)) return true;
  if (ch >= 0x00C0 && ch <= 0x024F) return ch != 0x00D7 && ch != 0x00F7;
  return ch >= 0x1E00 && ch <= 0x1EFF;
}

bool is_latin(std::string_view text) {
  bool letter = false;
  for (const auto c : unicode::chars(text)) {
    if (!unicode::is_alphabetic(c.cp)) continue;
    if (!is_latin_letter(c.cp)) return false;
    letter = true;
  }
  return letter;
}

namespace {
std::size_t alphanumeric_count(std::string_view text, std::size_t stop_at) {
  std::size_t n = 0;
  for (const auto c : unicode::chars(text)) {
    if (unicode::is_alphanumeric(c.cp) && ++n >= stop_at) break;
  }
  return n;
}
}  // namespace

bool is_short_word(std::string_view text) { return is_latin(text) && alphanumeric_count(text, 4) < 4; }

bool is_single_letter(std::string_view text) { return is_latin(text) && alphanumeric_count(text, 2) < 2; }

bool forbiddable(std::string_view text) { return alphanumeric_count(text, 1) >= 1; }

bool keeps_its_value(std::string_view replacement, std::string_view original) {
  const std::string_view value = unicode::trim(original);
  if (value.empty() || value.size() > replacement.size()) return false;
  if (!replacement.starts_with(value) && !replacement.ends_with(value)) return false;
  return !mapping::shows_only_the_kept_surname(replacement, value);
}

bool joins_are_echoed(std::string_view text) {
  if (is_short_word(text) || !is_latin(text)) return false;
  std::size_t letters = 0;
  for (const auto c : unicode::chars(text)) letters += unicode::is_alphabetic(c.cp) ? 1 : 0;
  return letters > 3;
}

bool is_common_word(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  const std::string lower = unicode::to_lower(trimmed);
  if (std::ranges::find(COMMON_WORDS, lower) != std::end(COMMON_WORDS)) return true;
  for (const auto c : unicode::chars(trimmed)) {
    if (unicode::is_alphabetic(c.cp)) return stoplist::stop_item(trimmed, false, true);
  }
  return false;
}

std::string without_inserted(std::string_view text, std::span<const Range> ranges) {
  std::vector<Range> kept;
  std::vector<bool> boundary;
  for (const Range& r : ranges) {
    if (r.first >= r.second || r.second > text.size()) continue;
    if (boundary.empty()) {
      boundary.assign(text.size() + 1, false);
      for (const auto c : unicode::chars(text)) boundary[c.at] = true;
      boundary[text.size()] = true;
    }
    if (boundary[r.first] && boundary[r.second]) kept.push_back(r);
  }
  if (kept.empty()) return std::string(text);
  std::ranges::stable_sort(kept);
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  for (const Range& r : kept) {
    if (r.first < p) {
      p = std::max(p, r.second);
      continue;
    }
    out.append(text.substr(p, r.first - p));
    out += "\uFFFC";
    p = r.second;
  }
  out.append(text.substr(p));
  return out;
}

bool breaks_off_a_number(std::string_view before, std::string_view after) {
  std::size_t at = before.size();
  bool numeric_before = false;
  while (at > 0) {
    const unicode::Char c = unicode::decode_before(before, at);
    at -= c.len;
    if (ignored(c.cp)) continue;
    numeric_before = unicode::is_numeric(c.cp);
    break;
  }
  if (!numeric_before) return false;
  bool kept = false;
  for (const auto c : unicode::chars(after)) {
    if (ignored(c.cp)) continue;
    if (!unicode::is_numeric(c.cp)) return false;
    kept = true;
  }
  return kept;
}

std::vector<std::size_t> word_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  std::size_t total = 0;
  bool in_word = false;
  for (const auto c : unicode::chars(text)) {
    if (unicode::is_white_space(c.cp)) {
      if (in_word) ends.push_back(total);
      in_word = false;
      continue;
    }
    in_word = true;
    if (!ignored(c.cp)) ++total;
  }
  if (in_word) ends.push_back(total);
  return ends;
}

bool breaks_between_words(std::string_view term, std::size_t kept) {
  const auto has = [kept](const std::vector<std::size_t>& ends) {
    return std::ranges::find(ends, kept) != ends.end();
  };
  return has(word_ends(term)) || has(word_ends(unicode::to_upper(term)));
}

bool ends_in_a_broken_word(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const unicode::Char c = unicode::decode_before(text, end);
    if (!unicode::is_white_space(c.cp)) return trailing_break(c.cp);
    end -= c.len;
  }
  return false;
}

}  // namespace surface
