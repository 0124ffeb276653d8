#include "engine/src/refill.h"

// Known placeholders are found with a byte trie of the placeholders: at each character of the text the
// trie is walked as far as the text follows it, and the deepest placeholder end passed is the longest
// placeholder standing there. That equals trying the pairs longest first, and costs at most the
// longest placeholder's length per character whatever the number of pairs. A placeholder that is valid
// UTF-8 and starts on a character boundary also ends on one, so spans never split a character. A
// `Finder` builds the trie once for all the lines of a file, so a refill costs the file's length, not
// its length times the number of pairs.
//
// Shapes come from one regular expression over the forms of the reversible styles; its matches are
// then filtered (an organisation's letters, an amount that goes on after a seeming ordinal).
//
// An edit may alter a bracketed placeholder so that it no longer matches: another case, full-width or
// lenticular brackets, blanks inside the brackets. A second pattern finds such bracketed labels; each
// is brought to a normal form (ASCII brackets and letters for full-width ones, blanks trimmed and
// single, lower case) and looked up
// among the normal forms of the pairs' bracketed placeholders.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "engine/src/pattern.h"
#include "engine/src/unicode.h"

namespace refill {
namespace {

constexpr std::string_view SURNAMES = "欧阳|司马|上官|诸葛|慕容|司徒|夏侯|皇甫|尉迟|长孙|宇文|轩辕";
constexpr std::string_view ORDINALS =
    "(?:[甲乙丙丁戊己庚辛壬癸]|十[一二三四五六七八九]|[二三四五六七八九]十[一二三四五六七八九]?)";
constexpr std::string_view NOUNS =
    "统一编号|管制编号|许可证号|信用代码|出生日期|网络地址|证件号|车架号|设备号|医疗号|电话|账号|案号|电邮|"
    "网址|密钥|"
    "金额|比率|邮编|病情|编号|地址";
constexpr std::string_view ORG_SUFFIXES = "律师事务所|会计师事务所|检察院|法院|银行|公司";

// Characters that, right after a seeming ordinal, show that it is part of a number or an amount.
constexpr std::u32string_view NUMBER_GOES_ON = U"零〇一二三四五六七八九十百千万亿元点";

// The characters an ordinal written in numerals ends with.
constexpr std::u32string_view NUMERAL_ORDINALS = U"一二三四五六七八九十";

// A bracketed label as an edit may leave it: any of the three bracket pairs, blanks (space, no-break
// space, ideographic space) anywhere inside, letters and dots.
constexpr std::string_view LOOSE_LABEL_PATTERN =
    "[\\[［【][ \u00a0\u3000]*\\p{L}[\\p{L}. \u00a0\u3000]{0,60}[\\]］】]";

bool is_blank(char32_t cp) { return cp == U' ' || cp == U'\u00a0' || cp == U'\u3000'; }
bool is_open_bracket(char32_t cp) { return cp == U'[' || cp == U'［' || cp == U'【'; }
bool is_close_bracket(char32_t cp) { return cp == U']' || cp == U'］' || cp == U'】'; }

// The normal form of a bracketed label: "[" + its words, full-width forms made ASCII, lower-cased and
// joined by one space + "]"; nothing when `label` is not one bracketed stretch.
std::optional<std::string> normal_label(std::string_view label) {
  std::vector<unicode::CharAt> chars;
  for (const unicode::CharAt c : unicode::chars(label)) chars.push_back(c);
  if (chars.size() < 3 || !is_open_bracket(chars.front().cp) || !is_close_bracket(chars.back().cp))
    return std::nullopt;
  std::string inner;
  bool gap = false;
  for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
    const char32_t cp = chars[i].cp;
    if (is_open_bracket(cp) || is_close_bracket(cp)) return std::nullopt;
    if (is_blank(cp)) {
      gap = !inner.empty();
      continue;
    }
    if (gap) inner += ' ';
    gap = false;
    // Full-width forms, as an input method types them, are the ASCII letters they stand for.
    unicode::append_utf8(inner, cp >= U'\uFF01' && cp <= U'\uFF5E' ? cp - 0xFEE0 : cp);
  }
  if (inner.empty()) return std::nullopt;
  return "[" + unicode::to_lower(inner) + "]";
}

const pattern::Regex& loose_label_pattern() {
  static const pattern::Regex compiled = [] {
    auto re = pattern::Regex::compile(LOOSE_LABEL_PATTERN);
    if (!re) {
      std::fprintf(stderr, "refill: label pattern does not compile: %s\n", re.error().message.c_str());
      std::abort();
    }
    return std::move(*re);
  }();
  return compiled;
}

std::string build_shape_pattern() {
  std::string p;
  p += "(?P<sur>";
  p += SURNAMES;
  p += "|\\p{Han})?(?P<person>某";
  p += ORDINALS;
  p += ")|(?:";
  p += NOUNS;
  p += ")";
  p += ORDINALS;
  p += "|(?P<run>[A-Za-z0-9]+)(?:";
  p += ORG_SUFFIXES;
  p += ")|\\[\\p{L}[\\p{L}. ]{0,22} [A-Z]{1,3}\\]";
  return p;
}

struct ShapePattern {
  pattern::Regex regex;
  std::size_t person = 0;
  std::size_t run = 0;
};

const std::string& shape_source() {
  static const std::string source = build_shape_pattern();
  return source;
}

const ShapePattern& shape_pattern() {
  static const ShapePattern compiled = [] {
    auto re = pattern::Regex::compile(shape_source());
    if (!re) {
      // A constant of this file; a failure here is a fault of the build, not of input.
      std::fprintf(stderr, "refill: shape pattern does not compile: %s\n", re.error().message.c_str());
      std::abort();
    }
    const auto person = re->group_index("person");
    const auto run = re->group_index("run");
    if (!person || !run) std::abort();
    return ShapePattern{std::move(*re), *person, *run};
  }();
  return compiled;
}

// A byte trie of placeholders; node 0 is the root.
class Trie {
 public:
  Trie() : nodes_(1) {}

  // Adds `key` for pair `pair`; a key already present keeps its first pair.
  void add(std::string_view key, std::size_t pair) {
    std::uint32_t node = 0;
    for (const char c : key) node = child_or_new(node, static_cast<unsigned char>(c));
    if (nodes_[node].pair == NONE) nodes_[node].pair = pair;
  }

  struct Hit {
    std::size_t length = 0;
    std::size_t pair = 0;
  };

  // The longest key that `text` begins with.
  std::optional<Hit> longest_prefix(std::string_view text) const {
    std::optional<Hit> best;
    walk(text, [&](Hit hit) { best = hit; });
    return best;
  }

  // Every key that `text` begins with, shortest first.
  void prefixes(std::string_view text, std::vector<Hit>& out) const {
    out.clear();
    walk(text, [&](Hit hit) { out.push_back(hit); });
  }

 private:
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  struct Node {
    std::vector<std::pair<unsigned char, std::uint32_t>> children;  // edges sorted by byte
    std::size_t pair = NONE;
  };

  using Edges = std::vector<std::pair<unsigned char, std::uint32_t>>;

  // Calls `each` with every key that `text` begins with, shortest first.
  template <class Each>
  void walk(std::string_view text, Each&& each) const {
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto next = child(node, static_cast<unsigned char>(text[i]));
      if (!next) break;
      node = *next;
      if (nodes_[node].pair != NONE) each(Hit{i + 1, nodes_[node].pair});
    }
  }

  // Where the edge for `byte` is or would go in sorted `edges`.
  static Edges::const_iterator edge_at(const Edges& edges, unsigned char byte) {
    return std::lower_bound(edges.begin(), edges.end(), byte,
                            [](const auto& edge, unsigned char b) { return edge.first < b; });
  }

  std::optional<std::uint32_t> child(std::uint32_t node, unsigned char byte) const {
    const auto& children = nodes_[node].children;
    const auto it = edge_at(children, byte);
    if (it == children.end() || it->first != byte) return std::nullopt;
    return it->second;
  }

  std::uint32_t child_or_new(std::uint32_t node, unsigned char byte) {
    if (const auto found = child(node, byte)) return *found;
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.emplace_back();
    auto& children = nodes_[node].children;
    children.insert(edge_at(children, byte), {byte, index});
    return index;
  }

  std::vector<Node> nodes_;
};

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// A person, value or address shape followed by a digit or a numeral is part of a number.
bool number_goes_on(std::string_view text, std::size_t end) {
  if (end >= text.size()) return false;
  const char32_t next = unicode::decode_at(text, end).cp;
  return unicode::is_ascii_digit(next) || NUMBER_GOES_ON.find(next) != std::u32string_view::npos;
}

// Where a known placeholder stands as one, by the shape rules of its form.
enum class Standing : std::uint8_t {
  Anywhere,        // a bracketed label, or text of no placeholder shape (a shifted date)
  NoLetterBefore,  // an organisation: an ASCII letter or digit before it makes a longer name (VISA公司)
  NoNumberAfter,   // a person, value or address: a digit after it makes a number (电话甲5号), and so
                   // does a numeral after an ordinal in numerals
};

Standing standing_of(std::string_view placeholder) {
  const ShapePattern& p = shape_pattern();
  auto found = p.regex.find_at(placeholder, 0);
  if (!found || !*found) return Standing::Anywhere;
  const pattern::Match& m = **found;
  if (m.start() != 0 || m.end() != placeholder.size()) return Standing::Anywhere;
  if (m.group(p.run)) return Standing::NoLetterBefore;
  if (placeholder.starts_with('[')) return Standing::Anywhere;
  return Standing::NoNumberAfter;
}

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool stands(std::string_view text, std::size_t start, std::size_t end, Standing standing) {
  switch (standing) {
    case Standing::Anywhere:
      return true;
    case Standing::NoLetterBefore:
      return start == 0 || !is_ascii_alnum(text[start - 1]);
    case Standing::NoNumberAfter: {
      if (end >= text.size()) return true;
      const char32_t next = unicode::decode_at(text, end).cp;
      if (unicode::is_ascii_digit(next)) return false;
      // A numeral goes on only an ordinal written in numerals (李某二十 in 李某二十一); after a stem
      // (甲 to 癸) it starts the next word, as in 张某甲一审.
      const char32_t last = unicode::decode_before(text, end).cp;
      return NUMBER_GOES_ON.find(next) == std::u32string_view::npos ||
             NUMERAL_ORDINALS.find(last) == std::u32string_view::npos;
    }
  }
  return true;
}

}  // namespace

std::string_view message(RefillError error) {
  switch (error) {
    case RefillError::MaskStyle:
      return "this matter's placeholder style is not reversible (mask style)";
  }
  return "";
}

std::expected<void, RefillError> check_reversible(mapping::PlaceholderStyle style) {
  if (style == mapping::PlaceholderStyle::Mask) return std::unexpected(RefillError::MaskStyle);
  return {};
}

std::string_view shape_pattern_source() { return shape_source(); }

struct Finder::Index {
  std::vector<Pair> pairs;
  std::vector<Standing> standing;  // per pair
  Trie trie;
  bool any = false;
  std::map<std::string, std::size_t> by_normal_label;  // bracketed placeholders' normal forms -> pair
};

Finder::Finder(std::vector<Pair> pairs) {
  auto index = std::make_unique<Index>();
  index->pairs = std::move(pairs);
  index->standing.assign(index->pairs.size(), Standing::Anywhere);
  for (std::size_t i = 0; i < index->pairs.size(); ++i) {
    const std::string_view placeholder = index->pairs[i].placeholder;
    if (placeholder.empty() || !unicode::is_valid_utf8(placeholder)) continue;
    index->standing[i] = standing_of(placeholder);
    index->trie.add(placeholder, i);
    index->any = true;
    if (placeholder.starts_with('[') && placeholder.ends_with(']'))
      if (auto normal = normal_label(placeholder)) index->by_normal_label.emplace(std::move(*normal), i);
  }
  index_ = std::move(index);
}

Finder::~Finder() = default;
Finder::Finder(Finder&&) noexcept = default;
Finder& Finder::operator=(Finder&&) noexcept = default;

std::vector<Span> Finder::spans(std::string_view text) const {
  std::vector<Span> spans;
  if (text.empty() || !index_ || !index_->any) return spans;
  std::vector<Trie::Hit> hits;
  for (std::size_t at = 0; at < text.size();) {
    // The longest placeholder that stands here as one; a shorter one may where a longer does not.
    index_->trie.prefixes(text.substr(at), hits);
    const auto taken = std::find_if(hits.rbegin(), hits.rend(), [&](const Trie::Hit& hit) {
      return stands(text, at, at + hit.length, index_->standing[hit.pair]);
    });
    if (taken != hits.rend()) {
      spans.push_back(Span{at, at + taken->length, index_->pairs[taken->pair].original});
      at += taken->length;
    } else {
      at += unicode::decode_at(text, at).len;
    }
  }
  return spans;
}

error::Result<std::vector<Altered>> Finder::altered(std::string_view text) const {
  std::vector<Altered> out;
  if (!index_ || index_->by_normal_label.empty()) return out;
  auto matches = loose_label_pattern().find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  for (const auto& m : *matches) {
    const std::string_view label = text.substr(m.start(), m.end() - m.start());
    const auto normal = normal_label(label);
    if (!normal) continue;
    const auto found = index_->by_normal_label.find(*normal);
    if (found == index_->by_normal_label.end()) continue;
    const std::string& placeholder = index_->pairs[found->second].placeholder;
    // Exactly one of the pairs' placeholders: a span, not an alteration.
    if (const auto exact = index_->trie.longest_prefix(label); exact && exact->length == label.size())
      continue;
    out.push_back(Altered{m.start(), m.end(), placeholder});
  }
  return out;
}

error::Result<std::vector<std::string>> Finder::unread(std::string_view text) const {
  const std::vector<Span> spans = this->spans(text);
  auto shapes = placeholder_shapes(text);
  if (!shapes) return std::unexpected(std::move(shapes.error()));
  std::vector<std::string> unread;
  std::set<std::string_view> listed;
  for (const auto& shape : *shapes) {
    // Spans are in text order and never overlap: only the last one starting at or before the name
    // start can cover the shape.
    const auto after = std::upper_bound(spans.begin(), spans.end(), shape.name_start,
                                        [](std::size_t at, const Span& s) { return at < s.start; });
    if (after != spans.begin() && std::prev(after)->end >= shape.end) continue;
    const std::string_view shown = text.substr(shape.start, shape.end - shape.start);
    // One of the pairs' placeholders altered by an edit: `altered` reports it.
    if (index_ && shown.starts_with('['))
      if (const auto normal = normal_label(shown); normal && index_->by_normal_label.contains(*normal))
        continue;
    if (listed.insert(shown).second) unread.emplace_back(shown);
  }
  return unread;
}

bool stands_as_placeholder(std::string_view text, std::size_t start, std::size_t end) {
  if (start >= end || end > text.size()) return false;
  return stands(text, start, end, standing_of(text.substr(start, end - start)));
}

std::vector<Span> refill_spans_pairs(std::string_view text, std::vector<Pair> pairs) {
  if (text.empty() || pairs.empty()) return {};
  return Finder(std::move(pairs)).spans(text);
}

error::Result<std::vector<Shape>> placeholder_shapes(std::string_view text) {
  const ShapePattern& p = shape_pattern();
  auto matches = p.regex.find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  std::vector<Shape> shapes;
  for (const auto& m : *matches) {
    if (const auto run = m.group(p.run)) {
      const std::string_view letters = text.substr(run->start, run->end - run->start);
      if (letters.size() > 2 || !std::all_of(letters.begin(), letters.end(), is_capital)) continue;
    } else if (text[m.start()] != '[') {
      if (number_goes_on(text, m.end())) continue;
    }
    const auto person = m.group(p.person);
    shapes.push_back(Shape{m.start(), person ? person->start : m.start(), m.end()});
  }
  return shapes;
}

error::Result<std::vector<std::string>> unread_placeholders(std::string_view text,
                                                            const std::vector<Pair>& pairs) {
  return Finder(pairs).unread(text);
}

}  // namespace refill
