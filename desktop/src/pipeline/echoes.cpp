#include "desktop/src/pipeline/echoes.h"

// Sources are distinct texts, longest first, so a longer name claims its range before a shorter name
// inside it. The cross-break pass works on blocks (the paragraphs of one part between file-name
// paragraphs) joined with one space and searched without the characters read past inside a name;
// every hit maps back to one share per paragraph. The per-paragraph pass keeps the paragraph's
// occupied ranges; occurrences glued to word characters wait as deferred joins until every paragraph
// was searched, since whether they count depends on the source standing alone somewhere. Before a
// source's forms are worked out for a paragraph, a cheap test (a few lower-case letters of each of its
// words in the paragraph's lower-case text) skips the paragraphs it cannot stand in; one multi-literal
// pass per paragraph over every source's probes finds the sources whose probes all stand there, so
// the others cost nothing. The texts of the sources, as written and in capitals, are found in a
// second such pass, and declined forms among the paragraph's words read once, so that a long
// paragraph costs each source its occurrences there rather than the paragraph's length.

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "desktop/src/pipeline/ahead.h"
#include "desktop/src/pipeline/release.h"
#include "desktop/src/progress.h"
#include "desktop/src/word_tests.h"
#include "engine/src/alias.h"
#include "engine/src/escapes.h"
#include "engine/src/inflections.h"
#include "engine/src/pattern.h"
#include "engine/src/surface.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace pipeline {
namespace {

using detect::Detection;
using detect::DetectionKind;
using detect::SourceCase;
using Kind = alias::EntityClass::Kind;
using Range = std::pair<std::size_t, std::size_t>;

bool named_class(std::string_view label) { return alias::label_kind(label) != Kind::Value; }

bool is_upper_letter(char32_t cp) { return (cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && unicode::is_uppercase(cp)); }
bool is_lower_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 0xAA && unicode::is_lowercase(cp)); }
bool is_digit(char32_t cp) { return (cp >= '0' && cp <= '9') || (cp >= 0xB2 && unicode::is_numeric(cp)); }

using inflections::ends_word;
using inflections::starts_word;
bool word_char_before(std::string_view text, std::size_t at) {
  return inflections::word_char_shown_before(text, at);
}
bool word_char_at(std::string_view text, std::size_t at) {
  const unicode::Char c = unicode::decode_at(text, at);
  return c.len > 0 && inflections::word_char(c.cp);
}

// From this length on, the sources' texts are found in a paragraph by one pass over it and their
// declined forms among its words read once.
constexpr std::size_t INDEXED_PARAGRAPH_BYTES = 4096;

bool overlaps(std::size_t a, std::size_t b, std::size_t s, std::size_t e) { return a < e && s < b; }
// [a, b) lies inside [s, e) and is strictly shorter.
bool strictly_inside(std::size_t a, std::size_t b, std::size_t s, std::size_t e) {
  return a >= s && b <= e && b - a < e - s;
}
bool in_ranges(std::span<const Range> ranges, std::size_t s, std::size_t e) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) { return r.first <= s && e <= r.second; });
}

// What a Markdown reader does not show of a line (trimmed of white space), per byte: 0 shown, INLINE
// a mark inside a sentence (a run of * ~ or `, a _ run not inside a word, an inline HTML tag), LINE a
// mark of the line (a blockquote's ">" prefix, an HTML comment, a trailing hard-break "\"). A value
// written across them ("Zofia **Wrzesniewska**", "Zofia <b>Wrzesniewska</b>", "> Zofia" then
// "> Wrzesniewska") is read as its words.
constexpr std::uint8_t INLINE_MARK = 1;
constexpr std::uint8_t LINE_MARK = 2;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A byte of a word: an ASCII letter or digit, or any byte of a character beyond ASCII.
bool word_byte(char c) {
  return ascii_letter(c) || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
}

// The end of an inline HTML tag ("<b>", "</span>", "<br/>", "<a href=...>") starting at `at`, or 0.
std::size_t html_tag_end(std::string_view line, std::size_t at) {
  std::size_t i = at + 1;
  if (i < line.size() && line[i] == '/') ++i;
  if (i >= line.size() || !ascii_letter(line[i])) return 0;
  while (i < line.size() && (ascii_letter(line[i]) || (line[i] >= '0' && line[i] <= '9') || line[i] == '-'))
    ++i;
  if (i >= line.size() || (line[i] != '>' && line[i] != '/' && line[i] != ' ' && line[i] != '\t')) return 0;
  const std::size_t close = line.find_first_of("<>", i);
  return close == std::string_view::npos || line[close] != '>' ? 0 : close + 1;
}

// A quoted line's prefix ("> ", "> > ", ">>"), as a reply quotes the message before it: a reader
// reads the quoted words on as one text.
bool quoted(std::string_view line) { return !line.empty() && line.front() == '>'; }

// The length of a line's prefix of ">", spaces and tabs.
std::size_t quote_prefix(std::string_view line) {
  return std::min(line.find_first_not_of("> \t"), line.size());
}

std::vector<std::uint8_t> quote_marks(std::string_view line) {
  std::vector<std::uint8_t> marks(line.size(), 0);
  for (std::size_t i = 0, end = quote_prefix(line); i < end; ++i)
    if (line[i] == '>') marks[i] = LINE_MARK;
  return marks;
}

std::vector<std::uint8_t> markdown_marks(std::string_view line) {
  std::vector<std::uint8_t> marks = quote_marks(line);
  std::size_t i = quote_prefix(line);
  if (line.size() >= 2 && line.back() == '\\' && line[line.size() - 2] != '\\') marks.back() = LINE_MARK;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '*' || c == '~' || c == '`' || c == '_') {
      std::size_t j = i;
      while (j < line.size() && line[j] == c) ++j;
      const bool inside_word =
          c == '_' && i > 0 && j < line.size() && word_byte(line[i - 1]) && word_byte(line[j]);
      if (!inside_word) std::fill(marks.begin() + i, marks.begin() + j, INLINE_MARK);
      i = j;
    } else if (c == '<' && line.substr(i).starts_with("<!--")) {
      const std::size_t close = escapes::comment_end(line, i);
      const std::size_t end = close == std::string_view::npos ? i + 4 : close;  // unclosed: as written
      if (close != std::string_view::npos) std::fill(marks.begin() + i, marks.begin() + end, LINE_MARK);
      i = end;
    } else if (const std::size_t end = c == '<' ? html_tag_end(line, i) : 0) {
      std::fill(marks.begin() + i, marks.begin() + end, INLINE_MARK);
      i = end;
    } else {
      ++i;
    }
  }
  return marks;
}

// Ranges of one paragraph kept by start, for finding the ones that overlap or hold a given range
// without reading them all: the longest length so far bounds how far before a range one can start.
class RangeSet {
 public:
  void add(std::size_t s, std::size_t e) {
    by_start_.emplace(s, e);
    longest_ = std::max(longest_, e - s);
  }
  // Whether some range overlapping [s, e) satisfies `pred`.
  template <typename Pred>
  bool any_overlapping(std::size_t s, std::size_t e, Pred&& pred) const {
    for (auto it = by_start_.lower_bound(s > longest_ ? s - longest_ : 0);
         it != by_start_.end() && it->first < e; ++it)
      if (overlaps(it->first, it->second, s, e) && pred(it->first, it->second)) return true;
    return false;
  }
  // Whether some range holds [s, e) and is strictly longer.
  bool holds_strictly(std::size_t s, std::size_t e) const {
    for (auto it = by_start_.lower_bound(e > longest_ ? e - longest_ : 0);
         it != by_start_.end() && it->first <= s; ++it)
      if (strictly_inside(s, e, it->first, it->second)) return true;
    return false;
  }
  bool empty() const { return by_start_.empty(); }

 private:
  std::multimap<std::size_t, std::size_t> by_start_;
  std::size_t longest_ = 0;
};

// Every non-overlapping occurrence of `needle` on character boundaries.
std::vector<Range> matches(std::string_view text, std::string_view needle) {
  std::vector<Range> out;
  if (needle.empty()) return out;
  std::size_t at = unicode::find_aligned(text, needle, 0);
  while (at != std::string_view::npos) {
    out.emplace_back(at, at + needle.size());
    at = unicode::find_aligned(text, needle, at + needle.size());
  }
  return out;
}

// Letter case aside, character by character; two letters match when their lower-case forms are equal.
std::vector<Range> file_name_matches(std::string_view text, std::string_view needle) {
  std::vector<Range> out;
  if (needle.empty()) return out;
  std::vector<unicode::CharAt> wanted;
  for (const auto& c : unicode::chars(needle)) wanted.push_back(c);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t p = at;
    bool ok = true;
    for (const unicode::CharAt& w : wanted) {
      const unicode::Char c = unicode::decode_at(text, p);
      if (c.len == 0) {
        ok = false;
        break;
      }
      if (c.cp != w.cp) {
        if (!unicode::is_alphabetic(c.cp) || !unicode::is_alphabetic(w.cp) ||
            unicode::to_lower(unicode::to_utf8(c.cp)) != unicode::to_lower(unicode::to_utf8(w.cp))) {
          ok = false;
          break;
        }
      }
      p += c.len;
    }
    if (ok) {
      out.emplace_back(at, p);
      at = p;
    } else {
      at += std::max<std::size_t>(1, unicode::decode_at(text, at).len);
    }
  }
  return out;
}

// Where a source's texts stand in one paragraph, each search reading the whole paragraph.
struct ScanSearch {
  std::string_view paragraph;
  std::vector<Range> same(std::string_view needle) { return matches(paragraph, needle); }
  std::vector<Range> declined(std::string_view name, bool capitals) {
    return inflections::declined_in(paragraph, name, capitals);
  }
};

// The occurrences of echo_forms, the searches asked of `search`.
template <typename Search>
std::vector<Occurrence> forms_in(const Detection& source, std::string_view paragraph, bool file_name,
                                 bool piece_only, const short_forms::GivenNames& given_names,
                                 Search& search) {
  std::vector<Occurrence> out;
  const std::string_view text = source.text;
  const SourceCase which = source.source.which;
  const bool inflecting =
      !source.weak && !piece_only && which != SourceCase::CodeName && which != SourceCase::RoleTerm;
  const Kind kind = alias::label_kind(source.label);
  const bool named = kind != Kind::Value;
  const auto add = [&](const std::vector<inflections::Range>& ranges, Form form) {
    for (const auto& [s, e] : ranges) out.push_back({s, e, form});
  };
  if (inflecting && named) {
    add(search.declined(text, false), Form::Inflected);
    if (!file_name) add(search.declined(text, true), Form::Inflected);
  }
  if (inflecting && (named || source.label == "custom")) {
    const bool no_plurals = short_forms::name_kind(text, kind == Kind::Person, given_names);
    if (!no_plurals && inflections::takes_english_endings(text)) {
      add(inflections::english_in(paragraph, text, false, false, search.same(text)), Form::Inflected);
      if (!file_name) {
        const bool short_text = inflections::short_name(text);
        const std::vector<Range> upper = search.same(unicode::to_upper(text));
        for (const auto& [s, e] : inflections::english_in(paragraph, text, false, true, upper))
          if (!short_text || inflections::in_capitals_run(paragraph, s, e))
            out.push_back({s, e, Form::Inflected});
      }
    }
  }
  if (file_name) {
    for (const auto& [s, e] : file_name_matches(paragraph, text)) out.push_back({s, e, Form::Same});
    return out;
  }
  if (which == SourceCase::Matter) {
    const zhconv::Simplified simple_text = zhconv::t2s_normalize(text);
    const zhconv::Simplified simple_para = zhconv::t2s_normalize(paragraph);
    for (const auto& [s, e] : matches(simple_para.view(), simple_text.view()))
      out.push_back({s, e, Form::Same});
  } else {
    for (const auto& [s, e] : search.same(text)) out.push_back({s, e, Form::Same});
  }
  if (inflecting) {
    if (const auto caps = inflections::capitals(text)) {
      const bool short_text = inflections::short_name(text);
      for (const auto& [s, e] : search.same(*caps))
        if (!short_text || inflections::in_capitals_run(paragraph, s, e))
          out.push_back({s, e, Form::Capitals});
    }
  }
  return out;
}

std::string_view first_word(std::string_view text) {
  const auto words = unicode::split_white_space(text);
  return words.empty() ? std::string_view() : words.front();
}
std::string_view last_word(std::string_view text) {
  const auto words = unicode::split_white_space(text);
  return words.empty() ? std::string_view() : words.back();
}

std::vector<Range> allow_ranges_of(const lexicon::Lexicon* lexicon, std::string_view paragraph) {
  if (!lexicon || (lexicon->deny().empty() && lexicon->allow().empty() && lexicon->overlay_deny().empty() &&
                   lexicon->overlay_allow().empty())) {
    return {};
  }
  const zhconv::Simplified simple = zhconv::t2s_normalize(paragraph);
  return lexicon->allow_ranges(simple.view());
}

// The source of an echo record made by the cross-break pass or the search.
SourceCase echo_source(const Detection& source, Form form) {
  switch (source.source.which) {
    case SourceCase::ShortForm:
    case SourceCase::PersonShortForm:
    case SourceCase::CodeName:
    case SourceCase::RoleTerm:
    case SourceCase::Matter:
      return source.source.which;
    default:
      return form == Form::Capitals ? SourceCase::Uppercase : SourceCase::Echo;
  }
}

struct Source {
  Detection d;
  bool piece_only = false;
  bool one_word = false;            // no white space inside
  std::vector<std::string> probes;  // lower-case texts that stand in every paragraph the source stands in
  std::vector<std::size_t> probe_ids;  // the probes' places among all sources' distinct probes
};

// The text the probes are looked for in: lower case, without the characters a search reads past inside
// a word (hyphens, soft hyphens), which an occurrence may hold anywhere between its letters.
std::string probe_text(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const auto& c : unicode::chars(text))
    if (!read_past(c.cp) || unicode::is_white_space(c.cp)) kept.append(text, c.at, c.len);
  return unicode::to_lower(kept);
}

// Per word, its probe text (above) without its last two characters (one of a two-character word):
// every form echo_forms finds keeps it (a declined form changes at most a word's last letter and a
// fleeting e before it, an English form adds to the word, capitals change only the case). None when
// letter case does not map back and forth one to one (ß), since the capitals form would then escape
// them; file names are handled by the caller, which then does not probe.
std::vector<std::string> probes_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view word : unicode::split_white_space(text)) {
    if (unicode::to_lower(unicode::to_upper(word)) != unicode::to_lower(word)) return {};
    std::string lower = probe_text(word);
    const std::size_t chars = unicode::char_count(lower);
    for (std::size_t drop = chars >= 3 ? 2 : chars == 2 ? 1 : 0; drop > 0; --drop)
      lower.resize(unicode::prev_start(lower, lower.size()));
    if (!lower.empty()) out.push_back(std::move(lower));
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

// Whether echo_forms looks for declined and English forms of the source, whose words may then stand
// changed at their ends.
bool declines(const Detection& source, bool piece_only) {
  const SourceCase which = source.source.which;
  const bool inflecting =
      !source.weak && !piece_only && which != SourceCase::CodeName && which != SourceCase::RoleTerm;
  return inflecting && (named_class(source.label) || source.label == "custom");
}

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The probes of a source. One that is found as written or in capitals only, in ASCII letters, stands
// whole in the probe text of every paragraph it stands in (ASCII letters lower-case alike whatever
// stands around them): a reference number is then not a candidate wherever another one stands.
std::vector<std::string> source_probes(const Detection& source, bool piece_only) {
  if (!declines(source, piece_only) && ascii(source.text)) {
    std::string whole = probe_text(source.text);
    if (!whole.empty()) return {std::move(whole)};
  }
  return probes_of(source.text);
}

struct Deferred {
  std::uint64_t para = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t source = 0;
  Form form = Form::Same;
  bool inner = false;
};

class Echoer {
 public:
  Echoer(std::vector<FlatDetection>& flat, const EchoInput& in) : flat_(flat), in_(in) {}

  bool run() {
    collect_sources();
    const std::size_t n = in_.paragraphs.size();
    // The records of each paragraph: their indexes, paragraph by paragraph, and where each
    // paragraph's run starts (a paragraph with none costs one offset).
    para_start_.assign(n + 1, 0);
    for (const FlatDetection& f : flat_)
      if (f.para < n) ++para_start_[f.para + 1];
    for (std::size_t p = 0; p < n; ++p) para_start_[p + 1] += para_start_[p];
    para_items_.resize(para_start_[n]);
    {
      std::vector<std::size_t> fill(para_start_.begin(), para_start_.end() - 1);
      for (std::size_t i = 0; i < flat_.size(); ++i)
        if (flat_[i].para < n) para_items_[fill[flat_[i].para]++] = i;
    }
    for (const Shield& sh : in_.shields)
      if (sh.para < n) shields_by_para_[sh.para].push_back(&sh);
    for (std::size_t p = 0; p < n; ++p) {
      std::vector<Range> allow = allow_ranges_of(in_.lexicon, in_.paragraphs[p]);
      if (!allow.empty()) allow_.emplace(p, std::move(allow));
    }
    if (sources_.empty()) return false;
    // The sources each paragraph's probes admit are found on another thread while the cross-break
    // pass runs (the probes read the paragraphs only); a short text finds them as it goes.
    std::optional<Ahead<std::vector<std::vector<std::size_t>>>> probed;
    if (n >= AHEAD_PARAGRAPHS) {
      probed.emplace([this, n, flag = progress::CANCEL] {
        return progress::cancellable(flag, [&] {
          std::vector<std::vector<std::size_t>> out(n);
          for (std::size_t p = 0; p < n && !progress::cancelled(); ++p)
            if (!file_name(p)) out[p] = probed_candidates(probe_text(in_.paragraphs[p]));
          return out;
        });
      });
    }
    // A cancelled run stops between paragraphs and adds nothing; its caller drops the list.
    cross_break();
    if (probed) probed_ = probed->get();
    for (std::size_t p = 0; p < n; ++p) {
      if (progress::cancelled()) return false;
      search(p);
    }
    if (progress::cancelled()) return false;
    deferred_joins();
    if (echoes_.empty()) return false;
    for (FlatDetection& e : echoes_) flat_.push_back(std::move(e));
    std::stable_sort(flat_.begin(), flat_.end(), [](const FlatDetection& a, const FlatDetection& b) {
      return std::tie(a.para, a.detection.start, a.detection.end) < std::tie(b.para, b.detection.start, b.detection.end);
    });
    for (std::size_t i = 0; i < flat_.size(); ++i) flat_[i].index = i;
    return true;
  }

 private:
  bool file_name(std::size_t p) const { return p < in_.file_names.size() && in_.file_names[p]; }
  std::string_view part(std::size_t p) const {
    return p < in_.parts.size() && !in_.parts[p].empty() ? in_.parts[p] : std::string_view("body");
  }
  const Container& container(std::size_t p) const {
    static const Container NONE = 0;
    return p < in_.containers.size() ? in_.containers[p] : NONE;
  }

  void collect_sources() {
    std::unordered_map<std::string, std::size_t> by_text;
    std::vector<Detection> kept;
    const auto offer = [&](const Detection& d) {
      if (d.label == "DATE" || unicode::char_count(d.text) < 2 || d.source.which == SourceCase::StopItem) return;
      if (d.kind == DetectionKind::ModelReading && d.weak) {
        bool lower = false, upper = false, non_letter = false;
        for (const auto& c : unicode::chars(d.text)) {
          if (is_lower_letter(c.cp)) lower = true;
          if (is_upper_letter(c.cp)) upper = true;
          if (!unicode::is_alphabetic(c.cp)) non_letter = true;
        }
        if (lower && !upper && !(alias::label_kind(d.label) == Kind::Person && non_letter)) return;
      }
      const auto [it, fresh] = by_text.emplace(d.text, kept.size());
      if (fresh) {
        kept.push_back(d);
        return;
      }
      Detection& k = kept[it->second];
      if ((!d.weak && k.weak) || (d.weak == k.weak && d.score > k.score)) k = d;
    };
    for (const FlatDetection& f : flat_) {
      if (f.piece) continue;
      if (f.detection.kind == DetectionKind::ModelReading && f.para < in_.paragraphs.size()) {
        const std::string& text = in_.paragraphs[f.para];
        if (cuts_a_word(text, f.detection.start) || cuts_a_word(text, f.detection.end)) continue;
      }
      offer(f.detection);
    }
    for (const Detection& d : in_.extra) offer(d);
    for (const Detection& d : in_.whole) offer(d);
    std::sort(kept.begin(), kept.end(), [](const Detection& a, const Detection& b) {
      if (a.text.size() != b.text.size()) return a.text.size() > b.text.size();
      return a.text < b.text;
    });
    std::unordered_set<std::string_view> named;
    for (const FlatDetection& f : flat_)
      if (!f.piece) named.insert(f.detection.text);
    for (const Detection& d : in_.extra) named.insert(d.text);
    std::unordered_set<std::string> piece_only;
    for (const Detection& d : in_.whole)
      if (!named.contains(d.text)) piece_only.insert(d.text);
    sources_.reserve(kept.size());
    for (Detection& d : kept) {
      Source s;
      s.piece_only = piece_only.contains(d.text);
      s.one_word = unicode::split_white_space(d.text).size() <= 1;
      // A matter name is searched in simplified Chinese, which the probes do not know.
      if (d.source.which != SourceCase::Matter) s.probes = source_probes(d, s.piece_only);
      s.d = std::move(d);
      sources_.push_back(std::move(s));
    }
    release(kept);
    index_probes();
    for (const Source& s : sources_)
      if (!s.d.weak) confident_.insert(s.d.text);
    for (const FlatDetection& f : flat_)
      if (!f.detection.weak) confident_.insert(f.detection.text);
  }

  // ---- Across line breaks ----

  struct Block {
    std::vector<std::size_t> paras;
    std::string_view joined;              // the haystack's text
    std::string_view shown;               // in Markdown: the text with only its line marks as blanks
    std::vector<std::uint8_t> marks;      // in Markdown: per byte of `joined`, its Markdown mark
    std::vector<std::size_t> join_start;  // per paragraph of the block
    std::vector<std::size_t> lead;        // leading white space trimmed, bytes
    std::vector<std::size_t> length;      // trimmed length, bytes
  };

  // `joined` without the characters read past, and where they were: per run of them, the offset in
  // `compact` of the character after it and the bytes dropped up to there (runs are rare, so this is
  // far smaller than a table per character).
  struct Compact {
    std::string compact;
    std::vector<std::pair<std::size_t, std::size_t>> dropped;

    explicit Compact(std::string_view joined) {
      compact.reserve(joined.size());
      std::size_t gone = 0;
      bool in_run = false;
      for (const auto& c : unicode::chars(joined)) {
        if (read_past(c.cp)) {
          gone += c.len;
          in_run = true;
          continue;
        }
        if (in_run) dropped.emplace_back(compact.size(), gone);
        in_run = false;
        compact.append(joined, c.at, c.len);
      }
      if (in_run) dropped.emplace_back(compact.size(), gone);
    }
    // Bytes dropped before the kept character at compact offset `at` (`strict`: before the end of the
    // kept character that ends at `at`, so a run between it and the next is left out).
    std::size_t gone_before(std::size_t at, bool strict) const {
      const auto it = strict ? std::lower_bound(dropped.begin(), dropped.end(), std::pair{at, std::size_t{0}})
                             : std::upper_bound(dropped.begin(), dropped.end(),
                                                std::pair{at, std::numeric_limits<std::size_t>::max()});
      return it == dropped.begin() ? 0 : std::prev(it)->second;
    }
  };

  // The paragraphs of each block (those of one part between file-name paragraphs), in order; the
  // blocks' texts are made one at a time by `block`, so only one is held.
  std::vector<std::vector<std::size_t>> block_paragraphs() const {
    std::vector<std::string_view> order;
    std::map<std::string_view, std::vector<std::size_t>> by_part;
    for (std::size_t p = 0; p < in_.paragraphs.size(); ++p) {
      const std::string_view name = part(p);
      auto [it, fresh] = by_part.try_emplace(name);
      if (fresh) order.push_back(name);
      it->second.push_back(p);
    }
    std::vector<std::vector<std::size_t>> out;
    for (std::string_view name : order) {
      std::vector<std::vector<std::size_t>> cut(1);
      for (std::size_t p : by_part[name]) {
        if (file_name(p)) {
          cut.emplace_back();
        } else {
          cut.back().push_back(p);
        }
      }
      for (auto& paras : cut) {
        const bool blank = std::all_of(paras.begin(), paras.end(), [&](std::size_t p) {
          return unicode::trim(in_.paragraphs[p]).empty();
        });
        if (paras.empty() || blank) continue;
        out.push_back(std::move(paras));
      }
    }
    return out;
  }

  // The block of these paragraphs; its text goes to `joined`.
  Block block(std::vector<std::size_t> paras, std::string& joined) const {
    Block b;
    b.paras = std::move(paras);
    std::size_t size = 0;
    for (std::size_t p : b.paras) size += unicode::trim(in_.paragraphs[p]).size() + 1;
    joined.reserve(size);
    b.join_start.reserve(b.paras.size());
    b.lead.reserve(b.paras.size());
    b.length.reserve(b.paras.size());
    for (std::size_t p : b.paras) {
      const std::string_view text = in_.paragraphs[p];
      const std::string_view trimmed = unicode::trim(text);
      if (!b.join_start.empty()) joined += ' ';
      b.join_start.push_back(joined.size());
      b.lead.push_back(trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - text.data()));
      b.length.push_back(trimmed.size());
      joined += trimmed;
    }
    return b;
  }

  static std::string compacted(std::string_view text) {
    std::string out;
    for (const auto& c : unicode::chars(text))
      if (!read_past(c.cp)) out.append(text, c.at, c.len);
    return out;
  }

  // The index within the block of the paragraph holding joined offset `at` (the joining space belongs
  // to the paragraph after it).
  static std::size_t para_at(const Block& b, std::size_t at) {
    const auto it = std::upper_bound(b.join_start.begin(), b.join_start.end(), at);
    return it == b.join_start.begin() ? 0 : static_cast<std::size_t>(it - b.join_start.begin()) - 1;
  }

  bool break_passes(const Block& b, std::size_t k, std::size_t hs, std::size_t he, std::string_view variant,
                    std::size_t kept_before) const {
    const std::string_view joined = b.joined;
    const std::size_t at = b.join_start[k];
    if (!surface::breaks_off_a_number(joined.substr(hs, at - hs), joined.substr(at, he - at))) return true;
    if (surface::breaks_between_words(variant, kept_before)) return true;
    for (std::size_t q = k; q-- > 0;) {
      if (b.length[q] == 0) continue;
      const std::string_view trimmed = joined.substr(b.join_start[q], b.length[q]);
      return surface::ends_in_a_broken_word(trimmed) || b.join_start[q] < hs;
    }
    return false;
  }

  struct Part {
    std::size_t para = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::size_t> existing;
  };

  // The detections of a paragraph that overlap [s, e): flat records, then cross-break echoes.
  template <typename F>
  void each_detection(std::size_t para, F&& f) const {
    for (std::size_t i : in_para(para)) f(flat_[i], false, i);
    for (std::size_t i : echoes_in(para)) f(echoes_[i], true, i);
  }

  // The indexes of the paragraph's records in `flat_`.
  std::span<const std::size_t> in_para(std::size_t para) const {
    if (para + 1 >= para_start_.size()) return {};
    return std::span(para_items_).subspan(para_start_[para], para_start_[para + 1] - para_start_[para]);
  }
  // The indexes of the paragraph's echoes in `echoes_`.
  std::span<const std::size_t> echoes_in(std::size_t para) const {
    const auto it = echoes_by_para_.find(para);
    return it == echoes_by_para_.end() ? std::span<const std::size_t>() : std::span(it->second);
  }
  // The allow-list ranges of the paragraph.
  std::span<const Range> allow(std::size_t para) const {
    const auto it = allow_.find(para);
    return it == allow_.end() ? std::span<const Range>() : std::span(it->second);
  }

  void cross_break() {
    std::uint64_t next = 0;
    bool any_group = false;
    for (const FlatDetection& f : flat_) {
      if (f.piece) {
        next = std::max(next, f.piece->group);
        any_group = true;
      }
    }
    if (any_group) ++next;
    // Values of several words, and values of one word a line may break after a hyphen (their own,
    // "firm-law", or a hyphenation's).
    std::vector<std::size_t> multi;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      const std::string_view text = sources_[i].d.text;
      if (!sources_[i].d.weak &&
          (!sources_[i].one_word || (surface::forbiddable(text) && !surface::is_short_word(text))))
        multi.push_back(i);
    }
    if (multi.empty()) return;
    // Long texts are found in one pass per block by the surface search, which reads past the same
    // characters and finds capitals forms too; short ones are searched here one by one.
    std::vector<std::string_view> terms;
    for (std::size_t si : multi) terms.push_back(sources_[si].d.text);
    // In a long text the set is built on another thread while the first block is joined and read.
    Ahead<surface::TermSet> set_ahead([&terms] { return surface::TermSet(terms); },
                                      in_.paragraphs.size() >= AHEAD_PARAGRAPHS);
    std::optional<surface::TermSet> set;
    // Short texts are searched without the characters read past; most documents have none.
    std::vector<bool> short_term(multi.size(), false);
    for (std::size_t t = 0; t < multi.size(); ++t) {
      const std::string_view text = sources_[multi[t]].d.text;
      short_term[t] = !surface::forbiddable(text) || surface::is_short_word(text);
    }
    const bool any_short = std::find(short_term.begin(), short_term.end(), true) != short_term.end();
    for (std::vector<std::size_t>& paras : block_paragraphs()) {
      if (progress::cancelled()) return;
      std::string joined;
      Block b = block(std::move(paras), joined);
      // In Markdown the marks a reader does not show are searched as blanks, which the search reads
      // past, and so is a quoted line's prefix in any text; the offsets stay those of the text.
      std::string shown;
      const auto markdown = [&](std::size_t p) { return p < in_.markdown.size() && in_.markdown[p]; };
      const auto line_of = [&](std::size_t k) {
        return std::string_view(joined).substr(b.join_start[k], b.length[k]);
      };
      bool marked = false;
      for (std::size_t k = 0; k < b.paras.size() && !marked; ++k)
        marked = markdown(b.paras[k]) || quoted(line_of(k));
      if (marked) {
        b.marks.assign(joined.size(), 0);
        for (std::size_t k = 0; k < b.paras.size(); ++k) {
          const bool md = markdown(b.paras[k]);
          if (!md && !quoted(line_of(k))) continue;
          const std::vector<std::uint8_t> m = md ? markdown_marks(line_of(k)) : quote_marks(line_of(k));
          std::copy(m.begin(), m.end(), b.marks.begin() + static_cast<std::ptrdiff_t>(b.join_start[k]));
        }
        shown = joined;
        for (std::size_t i = 0; i < joined.size(); ++i) {
          if (b.marks[i] != 0) joined[i] = ' ';
          if (b.marks[i] == LINE_MARK) shown[i] = ' ';
        }
        b.shown = shown;
      }
      const surface::Haystack hay(std::move(joined));
      b.joined = hay.text();
      const std::optional<Compact> compact = any_short ? std::optional<Compact>(b.joined) : std::nullopt;
      if (!set) set.emplace(set_ahead.get());
      const std::vector<std::vector<surface::Hit>> found = hay.hits_of(*set);
      for (std::size_t t = 0; t < multi.size(); ++t) {
        const Source& s = sources_[multi[t]];
        const auto caps = inflections::capitals(s.d.text);
        const bool caps_ok = caps && (named_class(s.d.label) || s.d.label == "custom") && !s.piece_only;
        if (!short_term[t]) {
          for (const surface::Hit& h : found[t]) {
            if (h.as_written) {
              hit(b, s, s.d.text, SourceCase::Echo, h.start, h.end, next);
            } else if (caps_ok && compacted(std::string_view(b.joined).substr(h.start, h.end - h.start)) == compacted(*caps)) {
              hit(b, s, *caps, SourceCase::Uppercase, h.start, h.end, next);
            }
          }
          continue;
        }
        std::vector<std::pair<std::string, SourceCase>> variants{{s.d.text, SourceCase::Echo}};
        if (caps_ok) variants.emplace_back(*caps, SourceCase::Uppercase);
        for (const auto& [variant, variant_source] : variants) {
          const std::string needle = compacted(variant);
          for (const auto& [a, z] : matches(compact->compact, needle)) {
            hit(b, s, variant, variant_source, a + compact->gone_before(a, false),
                z + compact->gone_before(z, true), next);
          }
        }
      }
    }
  }

  // Whether the line before each break of the block from paragraph k0 to paragraph k1 ends in a
  // hyphen, a soft hyphen or another mark of a broken word.
  static bool breaks_after_hyphens(const Block& b, std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0 + 1; k <= k1; ++k) {
      if (b.length[k - 1] == 0 ||
          !surface::ends_in_a_broken_word(b.joined.substr(b.join_start[k - 1], b.length[k - 1])))
        return false;
    }
    return true;
  }

  // Whether the hit joined[hs, he) from paragraph k0 to paragraph k1, each of its breaks after a
  // hyphen, reads as the variant with its lines joined at the hyphens: the hyphens kept (the value's
  // own, "anna@firm-" and "law.example") or dropped (a hyphenation).
  static bool joins_at_hyphens(const Block& b, std::size_t hs, std::size_t he, std::size_t k0, std::size_t k1,
                               std::string_view variant) {
    if (!breaks_after_hyphens(b, k0, k1)) return false;
    std::string kept, dropped;
    std::size_t at = hs;
    for (std::size_t k = k0 + 1; k <= k1; ++k) {
      // Blanks standing for marks (Markdown, a quote's prefix) are no part of the line.
      const std::string_view line =
          unicode::trim(b.joined.substr(at, b.join_start[k - 1] + b.length[k - 1] - at));
      kept += line;
      dropped += line.substr(0, line.size() - unicode::decode_before(line, line.size()).len);
      at = b.join_start[k];
    }
    const std::string_view last = unicode::trim(b.joined.substr(at, he - at));
    return kept + std::string(last) == variant || dropped + std::string(last) == variant;
  }

  void hit(const Block& b, const Source& s, std::string_view variant, SourceCase variant_source, std::size_t hs,
           std::size_t he, std::uint64_t& next) {
    const std::string_view joined = b.joined;
    const std::string_view text = joined.substr(hs, he - hs);
    const std::size_t k0 = para_at(b, hs), k1 = para_at(b, he - 1);
    const bool spans = k1 > k0;
    const std::string& label = s.d.label;
    // A value of one word is looked for here only where a line breaks it after a hyphen.
    if (s.one_word && (!spans || !breaks_after_hyphens(b, k0, k1))) return;
    bool counts = false;
    if (named_class(label)) {
      if (spans) {
        counts = true;
        for (std::size_t k = k0 + 1; k <= k1 && counts; ++k) {
          std::size_t kept_before = 0;
          for (const auto& c : unicode::chars(joined.substr(hs, b.join_start[k] - hs)))
            if (!read_past(c.cp)) ++kept_before;
          counts = break_passes(b, k, hs, he, variant, kept_before);
        }
      } else {
        counts = text != variant;
      }
    } else if (spans) {
      counts = label == "custom" || text == variant || joins_at_hyphens(b, hs, he, k0, k1, variant);
    } else {
      counts = label == "custom" && text != variant;
    }
    if (!counts) return;
    if (starts_word(s.d.text) && word_char_before(joined, hs)) return;
    if (ends_word(s.d.text) && word_char_at(joined, he)) return;
    // In Markdown the inline marks touching the value go with it ("**Zofia** Wrzesniewska" whole), so
    // no stray opener or closer is left beside its placeholder.
    if (!b.marks.empty()) {
      while (hs > 0 && b.marks[hs - 1] == INLINE_MARK) --hs;
      while (he < b.marks.size() && b.marks[he] == INLINE_MARK) ++he;
    }
    const std::string_view shown = b.shown.empty() ? joined : b.shown;

    std::vector<Part> parts;
    for (std::size_t k = k0; k <= k1; ++k) {
      const std::size_t ps = b.join_start[k], pe = ps + b.length[k];
      const std::size_t s0 = std::max(hs, ps), e0 = std::min(he, pe);
      if (s0 >= e0) continue;
      const std::string_view share = unicode::trim(shown.substr(s0, e0 - s0));
      if (share.empty()) continue;
      const std::size_t off = static_cast<std::size_t>(share.data() - shown.data()) - ps + b.lead[k];
      parts.push_back({b.paras[k], off, off + share.size(), std::nullopt});
    }
    if (parts.empty()) return;
    if (!spans) {
      bool taken = false;
      each_detection(parts[0].para, [&](const FlatDetection& d, bool, std::size_t) {
        if (!d.detection.weak && overlaps(d.detection.start, d.detection.end, parts[0].start, parts[0].end))
          taken = true;
      });
      if (taken) return;
    } else if (named_class(label) || label == "custom") {
      const Kind kind = alias::label_kind(label);
      for (const Part& p : parts) {
        bool other = false;
        each_detection(p.para, [&](const FlatDetection& d, bool, std::size_t) {
          if (!d.detection.weak && d.detection.start >= p.start && d.detection.end <= p.end &&
              alias::label_kind(d.detection.label) != kind && d.detection.label != "custom") {
            other = true;
          }
        });
        if (other) return;
      }
    }
    std::vector<Part> kept;
    for (Part& p : parts) {
      if (in_ranges(allow(p.para), p.start, p.end)) continue;
      bool leave = false, drop = false;
      each_detection(p.para, [&](const FlatDetection& d, bool echo, std::size_t i) {
        const std::size_t ds = d.detection.start, de = d.detection.end;
        if (leave || drop || !overlaps(ds, de, p.start, p.end)) return;
        if (strictly_inside(ds, de, p.start, p.end)) return;
        const bool exact = ds == p.start && de == p.end;
        const SourceCase src = d.detection.source.which;
        if (!echo && exact && !d.piece && src != SourceCase::UserList && src != SourceCase::OverlayList) {
          if (!p.existing) p.existing = i;
          return;
        }
        if (exact && d.piece) {
          drop = true;
          return;
        }
        if (!d.detection.weak) leave = true;
      });
      if (drop) return;
      if (!leave) kept.push_back(p);
    }
    if (kept.empty()) return;
    bool split = true;
    for (const Part& p : kept)
      if (!container(p.para)) split = false;
    if (split) {
      split = false;
      for (std::size_t i = 1; i < kept.size(); ++i)
        if (!same_container(container(kept[i - 1].para), container(kept[i].para))) split = true;
    }
    std::vector<std::size_t> group_of(kept.size(), 0);
    std::vector<std::string> group_text(1);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (split && i > 0 && !same_container(container(kept[i - 1].para), container(kept[i].para)))
        group_text.emplace_back();
      group_of[i] = group_text.size() - 1;
      std::string& g = group_text.back();
      if (!g.empty()) g += ' ';
      g += std::string_view(in_.paragraphs[kept[i].para]).substr(kept[i].start, kept[i].end - kept[i].start);
    }
    const SourceCase own = s.d.source.which;
    const bool keeps_source =
        own == SourceCase::ShortForm || own == SourceCase::PersonShortForm || own == SourceCase::Matter;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const Part& p = kept[i];
      FlatDetection e = make_echo(s.d, in_.paragraphs[p.para], p.para, {p.start, p.end, Form::Same});
      if (!keeps_source) e.detection.source = variant_source;
      const bool starts_group = i == 0 || group_of[i] != group_of[i - 1];
      e.piece = Piece{split ? group_text[group_of[i]] : s.d.text,
                      split ? std::optional<std::string>(s.d.text) : std::nullopt, next + group_of[i],
                      starts_group, false};
      if (p.existing) {
        FlatDetection& target = flat_[*p.existing];
        target.detection = std::move(e.detection);
        target.piece = std::move(e.piece);
      } else {
        add_echo(std::move(e));
      }
    }
    next += group_text.size();
  }

  void add_echo(FlatDetection e) {
    const std::size_t para = e.para;
    echoes_by_para_[para].push_back(echoes_.size());
    echoes_.push_back(std::move(e));
  }

  // ---- Per paragraph ----

  bool shielded_out(const Source& s, const Occurrence& o, std::size_t para) const {
    const bool form_counts = o.form != Form::Same || s.d.source.which == SourceCase::PersonShortForm;
    if (!form_counts || alias::label_kind(s.d.label) != Kind::Person) return false;
    const auto it = shields_by_para_.find(para);
    if (it == shields_by_para_.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(), [&](const Shield* sh) {
      return !sh->overlapped && sh->start <= o.start && o.end <= sh->end;
    });
  }

  // Sources without probes stand in every paragraph; the others where all their probes stand, found
  // from their longest probe. The sources' texts as written and in capitals are looked for in one
  // pass per paragraph too.
  void index_probes() {
    std::unordered_map<std::string_view, std::size_t> slot;
    std::vector<std::string_view> needles;
    for (std::size_t si = 0; si < sources_.size(); ++si) {
      Source& s = sources_[si];
      if (s.probes.empty()) {
        unprobed_.push_back(si);
        continue;
      }
      for (const std::string& probe : s.probes) {
        const auto [it, fresh] = slot.emplace(probe, needles.size());
        if (fresh) {
          needles.push_back(it->first);
          by_probe_.emplace_back();
        }
        s.probe_ids.push_back(it->second);
      }
      by_probe_[s.probe_ids.front()].push_back(si);
    }
    if (!needles.empty()) probe_set_.emplace(needles);
    // The set holds its own copy of the probes, and the ids stand for them from here on.
    for (Source& s : sources_) release(s.probes);
  }

  // The sources' texts as written and in capitals, for one pass per long paragraph: made for the
  // first such paragraph, since most documents have none and the automaton is large.
  void index_exact() const {
    if (exact_indexed_) return;
    exact_indexed_ = true;
    for (const Source& s : sources_) {
      if (s.d.source.which == SourceCase::Matter) continue;
      exact_texts_.push_back(s.d.text);
      std::string upper = unicode::to_upper(s.d.text);
      if (upper != s.d.text) exact_texts_.push_back(std::move(upper));
    }
    std::vector<std::string_view> exact;
    for (const std::string& t : exact_texts_) {
      if (t.empty()) continue;
      if (exact_id_.emplace(t, exact.size()).second) exact.push_back(t);
    }
    if (!exact.empty()) exact_set_.emplace(exact);
  }

  // The sources with probes whose probes all stand in a paragraph of this lower-case text, in no order.
  std::vector<std::size_t> probed_candidates(std::string_view lower_paragraph) const {
    std::vector<std::size_t> out;
    if (probe_set_) {
      // Found probes once each, at a cost that follows the paragraph, not the number of probes.
      std::vector<std::size_t> found;
      for (const pattern::Literals::Found& f : probe_set_->find_all(lower_paragraph))
        found.push_back(f.needle);
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
      const auto present = [&](std::size_t id) { return std::binary_search(found.begin(), found.end(), id); };
      for (std::size_t id : found) {
        for (std::size_t si : by_probe_[id]) {
          const std::vector<std::size_t>& ids = sources_[si].probe_ids;
          if (std::all_of(ids.begin() + 1, ids.end(), present)) out.push_back(si);
        }
      }
    }
    return out;
  }

  // The sources that may stand in paragraph p (not a file name), in source order: those without
  // probes and those its probes admit.
  std::vector<std::size_t> candidates(std::size_t p) const {
    std::vector<std::size_t> out = unprobed_;
    if (p < probed_.size()) {
      out.insert(out.end(), probed_[p].begin(), probed_[p].end());
    } else {
      const std::vector<std::size_t> probed = probed_candidates(probe_text(in_.paragraphs[p]));
      out.insert(out.end(), probed.begin(), probed.end());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Where the sources' texts stand in one paragraph, from one pass of all of them: per text, the
  // matches a search from the start finds one after another (on character boundaries, none
  // overlapping the one before); declined forms from the paragraph's words read once. A short
  // paragraph is searched once per text instead, and its words are kept without the index: cheaper
  // there than the pass and the index.
  class ParagraphSearch {
   public:
    ParagraphSearch(const Echoer& echoer, std::string_view paragraph)
        : echoer_(echoer), paragraph_(paragraph), indexed_(paragraph.size() >= INDEXED_PARAGRAPH_BYTES) {}

    std::vector<Range> same(std::string_view needle) {
      if (indexed_) echoer_.index_exact();
      const auto id = echoer_.exact_id_.find(needle);
      if (!indexed_ || id == echoer_.exact_id_.end() || !echoer_.exact_set_)
        return matches(paragraph_, needle);
      if (!found_) found_ = echoer_.exact_matches(paragraph_);
      const auto hit = found_->find(id->second);
      return hit == found_->end() ? std::vector<Range>() : hit->second;
    }
    std::vector<Range> declined(std::string_view name, bool capitals) {
      const std::optional<inflections::DeclinedName>& prepared = echoer_.declined_name(name, capitals);
      if (!prepared) return {};
      if (!words_) words_.emplace(paragraph_, indexed_);
      return inflections::declined_in(*words_, *prepared);
    }

   private:
    const Echoer& echoer_;
    std::string_view paragraph_;
    bool indexed_ = false;
    std::optional<std::unordered_map<std::size_t, std::vector<Range>>> found_;
    std::optional<inflections::TextWords> words_;
  };

  // A source's name made ready for the declined search, once for all the paragraphs it is looked for in.
  const std::optional<inflections::DeclinedName>& declined_name(std::string_view name, bool capitals) const {
    auto& made = declined_[capitals ? 1 : 0];
    auto it = made.find(name);
    if (it == made.end())
      it = made.emplace(std::string(name), inflections::declined_name(name, capitals)).first;
    return it->second;
  }

  std::unordered_map<std::size_t, std::vector<Range>> exact_matches(std::string_view text) const {
    std::vector<pattern::Literals::Found> all = exact_set_->find_all(text);
    std::sort(all.begin(), all.end(),
              [](const pattern::Literals::Found& a, const pattern::Literals::Found& b) {
                return std::tie(a.needle, a.start) < std::tie(b.needle, b.start);
              });
    std::unordered_map<std::size_t, std::vector<Range>> out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const pattern::Literals::Found& f = all[i];
      if (i == 0 || all[i - 1].needle != f.needle) from = 0;
      if (f.start < from || !unicode::is_char_boundary(text, f.start) ||
          !unicode::is_char_boundary(text, f.end))
        continue;
      out[f.needle].emplace_back(f.start, f.end);
      from = f.end;
    }
    return out;
  }

  void search(std::size_t p) {
    const std::string_view text = in_.paragraphs[p];
    const bool fname = file_name(p);
    // Probes and paragraph are both read without the characters read past inside a word, so a
    // hyphen anywhere in the paragraph leaves the probe test exact; file names are searched in full.
    const bool probing = !fname;
    RangeSet occupied;
    for (std::size_t i : in_para(p)) occupied.add(flat_[i].detection.start, flat_[i].detection.end);
    for (std::size_t i : echoes_in(p))
      occupied.add(echoes_[i].detection.start, echoes_[i].detection.end);
    // Sources outside `order` have no forms here.
    std::vector<std::size_t> order;
    if (probing) {
      order = candidates(p);
    } else {
      order.resize(sources_.size());
      for (std::size_t si = 0; si < order.size(); ++si) order[si] = si;
    }
    std::vector<std::vector<Occurrence>> forms(order.size());
    std::vector<bool> searched(order.size(), false);
    ParagraphSearch paragraph_search(*this, text);
    const auto forms_of = [&](std::size_t k) -> const std::vector<Occurrence>& {
      if (!searched[k]) {
        searched[k] = true;
        const Source& s = sources_[order[k]];
        forms[k] = forms_in(s.d, text, fname, s.piece_only, in_.given_names, paragraph_search);
      }
      return forms[k];
    };
    // An occurrence that passes the allow list, the join verdict and the shields: echoed at once and
    // its range taken, or its join deferred.
    const auto offer = [&](std::size_t si, const Occurrence& o, RangeSet& taken, bool inner_pass) {
      const Source& s = sources_[si];
      std::uint8_t verdict = 0;
      if (o.form == Form::Inflected) {
        if (in_ranges(allow(p), o.start, o.end)) return;
      } else {
        verdict = join_verdict(allow(p), fname, text, s.d, o.form, o.start, o.end);
        if (verdict == 2) return;
      }
      if (shielded_out(s, o, p)) return;
      if (verdict == 0) {
        taken.add(o.start, o.end);
        add_echo(make_echo(s.d, text, p, o));
      } else {
        deferred_.push_back({p, o.start, o.end, si, o.form, inner_pass});
      }
    };
    const std::size_t pass1_start = echoes_.size();
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t si = order[k];
      const Source& s = sources_[si];
      for (const Occurrence& o : forms_of(k)) {
        const bool rejected = occupied.any_overlapping(o.start, o.end, [&](std::size_t a, std::size_t b) {
          return s.d.weak || !strictly_inside(a, b, o.start, o.end);
        });
        if (rejected) continue;
        offer(si, o, occupied, false);
      }
    }
    // Pass 2: confident names inside weak readings.
    RangeSet inner;
    const auto inner_of = [&](const FlatDetection& d) {
      if (d.detection.weak && d.detection.label != "DATE" && !confident_.contains(d.detection.text))
        inner.add(d.detection.start, d.detection.end);
    };
    for (std::size_t i : in_para(p)) inner_of(flat_[i]);
    for (std::size_t i = pass1_start; i < echoes_.size(); ++i) inner_of(echoes_[i]);
    if (inner.empty()) return;
    RangeSet made;
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t si = order[k];
      const Source& s = sources_[si];
      if (s.d.weak) continue;
      for (const Occurrence& o : forms_of(k)) {
        if (!inner.holds_strictly(o.start, o.end)) continue;
        if (made.any_overlapping(o.start, o.end, [](std::size_t, std::size_t) { return true; })) continue;
        offer(si, o, made, true);
      }
    }
  }

  void deferred_joins() {
    if (deferred_.empty()) return;
    std::unordered_set<std::string_view> bounded;
    const auto offer = [&](const FlatDetection& d) {
      if (d.piece || d.para >= in_.paragraphs.size()) return;
      const std::string_view text = in_.paragraphs[d.para];
      const std::string_view t = d.detection.text;
      if (starts_word(t) && word_char_before(text, d.detection.start)) return;
      if (ends_word(t) && word_char_at(text, d.detection.end)) return;
      bounded.insert(t);
    };
    for (const FlatDetection& d : flat_) offer(d);
    for (const FlatDetection& d : echoes_) offer(d);
    // Copies: echoes made below may grow `echoes_`.
    std::vector<std::string> bounded_texts(bounded.begin(), bounded.end());
    const std::unordered_set<std::string> words(bounded_texts.begin(), bounded_texts.end());
    for (const Deferred& j : deferred_) {
      const Source& s = sources_[j.source];
      if (!words.contains(s.d.text)) continue;
      if (j.inner) {
        bool clash = false;
        for (std::size_t i : echoes_in(j.para))
          if (overlaps(echoes_[i].detection.start, echoes_[i].detection.end, j.start, j.end)) clash = true;
        if (clash) continue;
      } else {
        std::vector<Range> over;
        each_detection(j.para, [&](const FlatDetection& d, bool, std::size_t) {
          if (overlaps(d.detection.start, d.detection.end, j.start, j.end))
            over.emplace_back(d.detection.start, d.detection.end);
        });
        if (!over.empty()) {
          if (s.d.weak) continue;
          const bool all_inside = std::all_of(over.begin(), over.end(), [&](const Range& r) {
            return strictly_inside(r.first, r.second, j.start, j.end);
          });
          if (!all_inside) continue;
        }
      }
      add_echo(make_echo(s.d, in_.paragraphs[j.para], j.para, {j.start, j.end, j.form}));
    }
  }

  std::vector<FlatDetection>& flat_;
  const EchoInput& in_;
  std::vector<Source> sources_;
  std::vector<std::size_t> unprobed_;                 // sources without probes
  std::vector<std::vector<std::size_t>> by_probe_;    // per distinct probe, the sources it is the longest of
  std::optional<pattern::Literals> probe_set_;        // those probes, for one pass per paragraph
  // Per paragraph, what probed_candidates gives for it, when found ahead; empty for a file name.
  std::vector<std::vector<std::size_t>> probed_;
  // Made by index_exact on first use.
  mutable bool exact_indexed_ = false;
  mutable std::vector<std::string> exact_texts_;  // the sources' texts as written and in capitals
  // Each distinct one's place in exact_set_, and those texts for one pass per paragraph.
  mutable std::unordered_map<std::string_view, std::size_t> exact_id_;
  mutable std::optional<pattern::Literals> exact_set_;
  // Sources' names made ready for the declined search, as written [0] and in capitals [1].
  mutable std::map<std::string, std::optional<inflections::DeclinedName>, std::less<>> declined_[2];
  // Views of the texts of sources_ and flat_, neither of which changes until the echoes are added.
  std::unordered_set<std::string_view> confident_;
  std::vector<std::size_t> para_start_;  // per paragraph, its first place in para_items_; one more at the end
  std::vector<std::size_t> para_items_;  // indexes into flat_, paragraph by paragraph
  // Keyed by paragraph, for the paragraphs that have any: most have none.
  std::unordered_map<std::size_t, std::vector<std::size_t>> echoes_by_para_;
  std::unordered_map<std::size_t, std::vector<const Shield*>> shields_by_para_;
  std::unordered_map<std::size_t, std::vector<Range>> allow_;
  std::vector<FlatDetection> echoes_;
  std::vector<Deferred> deferred_;
};

}  // namespace

std::vector<Occurrence> echo_forms(const Detection& source, std::string_view paragraph, bool file_name,
                                   bool piece_only, const short_forms::GivenNames& given_names) {
  ScanSearch search{paragraph};
  return forms_in(source, paragraph, file_name, piece_only, given_names, search);
}

std::uint8_t join_verdict(std::span<const Range> allow, bool file_name, std::string_view paragraph,
                          const Detection& source, Form form, std::size_t start, std::size_t end) {
  if (in_ranges(allow, start, end)) return 2;
  const std::string_view text = source.text;
  const bool glued_start = starts_word(text) && start > 0 && word_char_before(paragraph, start);
  const bool glued_end = ends_word(text) && end < paragraph.size() && word_char_at(paragraph, end);
  if (!glued_start && !glued_end) return 0;
  if (file_name || !surface::joins_are_echoed(text)) return 2;
  const std::string_view occurrence = paragraph.substr(start, end - start);
  if (glued_start && is_digit(unicode::decode_before(paragraph, start).cp)) {
    if (is_digit(unicode::decode_at(occurrence, 0).cp) || unicode::char_count(first_word(occurrence)) == 1) return 2;
  } else if (glued_end && is_digit(unicode::decode_at(paragraph, end).cp)) {
    if (is_digit(unicode::decode_before(occurrence, occurrence.size()).cp) ||
        unicode::char_count(last_word(occurrence)) == 1) {
      return 2;
    }
  }
  if (glued_end && !is_digit(unicode::decode_at(paragraph, end).cp)) {
    if (occurrence.empty() || !is_lower_letter(unicode::decode_before(occurrence, occurrence.size()).cp)) return 2;
  }
  const bool org_same = form == Form::Same && alias::label_kind(source.label) == Kind::Org;
  const auto [start_ok, end_ok] = surface::join_edges(paragraph, start, end, text, org_same);
  if ((glued_start && !start_ok) || (glued_end && !end_ok)) return 2;
  return 1;
}

FlatDetection make_echo(const Detection& source, std::string_view paragraph, std::uint64_t para,
                        const Occurrence& occurrence) {
  FlatDetection e;
  Detection& d = e.detection;
  d.text = std::string(paragraph.substr(occurrence.start, occurrence.end - occurrence.start));
  d.label = source.label;
  d.start = occurrence.start;
  d.end = occurrence.end;
  if (occurrence.form == Form::Inflected) {
    d.score = 0.7f;
    d.source = SourceCase::Inflection;
  } else {
    d.score = source.score;
    d.source = echo_source(source, occurrence.form);
  }
  d.weak = source.weak;
  d.kind = source.kind;
  e.para = para;
  return e;
}

bool add_echoes(std::vector<FlatDetection>& flat, const EchoInput& input) { return Echoer(flat, input).run(); }

}  // namespace pipeline
