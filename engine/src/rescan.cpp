#include "engine/src/rescan.h"

// Design: the needle test is one haystack per text and one multi-literal pass over it for every
// needle the caller asks about (`surface::Haystack::hits_of`); each needle's hits are then judged as
// words and for glue. The package walk reads every entry once; an XML part is read by the pull reader
// with an explicit stack of open element names and a skip depth, so nesting never grows the call
// stack. Text nodes inside mapped ranges are dismissed by position before any decoding. XML parts
// are read on threads of their own (a few at a time) while the walk inflates the next entries; each
// part's finds join the result set, whose order does not depend on when they join. Reading a part
// (what it holds to test) and testing it against the needles are apart: the readings of large parts
// that rendering leaves as they are can be made before the needles are known, and only their tests
// run once the output exists.

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "engine/src/alias.h"
#include "engine/src/escapes.h"
#include "engine/src/inflections.h"
#include "engine/src/metafile.h"
#include "engine/src/pattern.h"
#include "engine/src/picture.h"
#include "engine/src/report.h"
#include "engine/src/short_forms.h"
#include "engine/src/surface.h"
#include "engine/src/text.h"
#include "engine/src/unicode.h"
#include "engine/src/xml.h"
#include "engine/src/zhconv.h"

namespace rescan {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

bool letter(char32_t c) { return unicode::is_ascii_alpha(c) || (c >= 0xAA && unicode::is_alphabetic(c)); }

bool multi_word(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Char c = unicode::decode_at(text, i);
    const bool space = unicode::is_white_space(c.cp);
    if (!space && !in_word) ++words;
    in_word = !space;
    i += c.len;
  }
  return words >= 2;
}

std::string lossy_utf8(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unicode::Char c = unicode::decode_at(bytes, i);
    unicode::append_utf8(out, c.cp);
    i += c.len;
  }
  return out;
}

std::string xml_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return unicode::ascii_lower(a) == unicode::ascii_lower(b);
}

std::vector<std::string_view> views(std::span<const std::string> texts) {
  return {texts.begin(), texts.end()};
}

// Needles of both tests: forbiddable values, each text once with its first label, of at least
// `min_chars` characters.
std::vector<Value> needles_of(std::span<const Value> values, std::size_t min_chars) {
  std::vector<Value> out;
  std::set<std::string_view> seen;
  for (const Value& v : values) {
    if (unicode::char_count(v.text) < min_chars || !surface::forbiddable(v.text)) continue;
    if (!seen.insert(v.text).second) continue;
    out.push_back(v);
  }
  return out;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with only separators between them ("+48 600-100.200", "(0)12/345").
bool number_like(std::string_view text) {
  return std::ranges::any_of(text, ascii_digit) && std::ranges::all_of(text, [](char c) {
           return ascii_digit(c) || c == ' ' || c == '-' || c == '.' || c == '+' || c == '(' || c == ')' ||
                  c == '/';
         });
}

// A value that names a link: an address with a scheme ("https://", "mailto:", "tel:" ...).
bool reads_as_link(std::string_view value) {
  static constexpr std::string_view SCHEMES[] = {"://", "mailto:", "tel:", "callto:", "sms:", "fax:", "www."};
  const std::string lower = unicode::ascii_lower(value);
  return std::ranges::any_of(SCHEMES, [&](std::string_view s) { return lower.find(s) != lower.npos; });
}

// A name that joins its words with underscores (a bookmark, a form field, a field's bookmark
// argument: "Jan_Kowalski") read with spaces between them; empty when it has no underscore.
std::string underscores_as_spaces(std::string_view value) {
  if (value.find('_') == std::string_view::npos) return {};
  std::string out(value);
  std::ranges::replace(out, '_', ' ');
  return out;
}

// A name made into an identifier (a heading's bookmark "jan-kowalski-statement", a field's argument
// "JAN_KOWALSKI") read in capitals with spaces for its "-" and "_", so that a lower-cased one is read
// too; empty when no "-" or "_" stands between two word characters.
std::string identifier_capitals(std::string_view value) {
  const auto word_byte = [](char c) {
    return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  bool joined = false;
  for (std::size_t i = 1; i + 1 < value.size() && !joined; ++i)
    joined = (value[i] == '-' || value[i] == '_') && word_byte(value[i - 1]) && word_byte(value[i + 1]);
  if (!joined) return {};
  std::string out = unicode::to_upper(value);
  std::ranges::replace(out, '-', ' ');
  std::ranges::replace(out, '_', ' ');
  return out;
}

std::vector<bool> listed_flags(std::span<const Value> needles, std::span<const std::string> listed) {
  const std::set<std::string_view> set(listed.begin(), listed.end());
  std::vector<bool> out;
  for (const Value& v : needles) out.push_back(set.contains(v.text));
  return out;
}

}  // namespace

// ---- prefilter

std::optional<Prefilter> Prefilter::build(std::span<const Value> needles) {
  Prefilter p;
  auto add = [&](std::string text) {
    if (std::ranges::find(p.texts_, text) == p.texts_.end()) p.texts_.push_back(std::move(text));
  };
  for (const Value& v : needles) {
    for (std::size_t i = 0; i < v.text.size();) {
      const unicode::Char c = unicode::decode_at(v.text, i);
      if (unicode::is_ascii_alpha(c.cp) || unicode::is_ascii_digit(c.cp) ||
          (c.cp >= 0xAA && unicode::is_alphabetic(c.cp)) || (c.cp >= 0xB2 && unicode::is_numeric(c.cp))) {
        const std::string one = unicode::to_utf8(c.cp);
        add(one);
        add(unicode::to_upper(one));
        break;
      }
      i += c.len;
    }
  }
  if (p.texts_.empty()) return std::nullopt;
  for (const std::string& t : p.texts_) {
    const unicode::Char c = unicode::decode_at(t, 0);
    if (c.len != t.size()) {
      p.longer_.push_back(t);
    } else if (c.cp < 128) {
      p.ascii_[c.cp] = true;
    } else {
      p.wide_.push_back(c.cp);
    }
  }
  std::ranges::sort(p.wide_);
  return p;
}

bool Prefilter::matches(std::string_view text) const {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 128) {
      if (ascii_[b]) return true;
      ++i;
      continue;
    }
    const unicode::Char c = unicode::decode_at(text, i);
    if (!wide_.empty() && std::ranges::binary_search(wide_, c.cp)) return true;
    i += c.len;
  }
  return std::ranges::any_of(longer_, [&](const std::string& t) { return text.find(t) != text.npos; });
}

// ---- surfaces

Surfaces::Surfaces(std::span<const Value> values, std::span<const std::string> listed)
    : needles_(needles_of(values, 2)), listed_(listed_flags(needles_, listed)) {
  for (std::size_t i = 0; i < needles_.size(); ++i) {
    terms_.push_back(needles_[i].text);
    all_.push_back(i);
    if (multi_word(needles_[i].text)) multi_word_.push_back(i);
  }
  if (!needles_.empty()) prefilter_ = Prefilter::build(needles_);
  all_set_ = std::make_unique<surface::TermSet>(terms_);
  std::vector<std::string_view> multi;
  for (const std::size_t i : multi_word_) multi.push_back(terms_[i]);
  multi_set_ = std::make_unique<surface::TermSet>(multi);

  std::vector<std::string> texts, digit_texts;
  texts.reserve(needles_.size());
  for (std::size_t i = 0; i < needles_.size(); ++i) {
    const std::string& t = needles_[i].text;
    texts.push_back(t);
    const auto digits = static_cast<std::size_t>(std::ranges::count_if(t, ascii_digit));
    if (digits == 0) continue;
    digit_needles_.push_back(i);
    digit_texts.push_back(t);
    if (number_like(t) && (shortest_number_ == 0 || digits < shortest_number_)) shortest_number_ = digits;
  }
  spellings_ = std::make_unique<Spellings>(texts);
  digit_spellings_ = std::make_unique<Spellings>(digit_texts);
}

std::vector<std::size_t> Surfaces::present(std::string_view text, std::span<const std::size_t> which,
                                           const surface::TermSet& set) const {
  std::vector<std::size_t> out;
  if (which.empty()) return out;
  const surface::Haystack hay{std::string(text)};
  // Only the terms with hits: the cost of a text does not grow with the needles.
  for (const auto& [k, hits] : hay.hits_by_term(set)) {
    const std::size_t i = which[k];
    const surface::WordContext context{{}, listed_[i]};
    for (const auto& [start, end] : hay.words_among(hits, terms_[i], context)) {
      if (!glued(text, start, end, terms_[i])) {
        out.push_back(i);
        break;
      }
    }
  }
  return out;
}

std::vector<std::size_t> Surfaces::in_text(std::string_view text) const {
  if (needles_.empty()) return {};
  if (prefilter_ && !prefilter_->matches(text)) return {};
  return present(text, all_, *all_set_);
}

std::vector<std::size_t> Surfaces::across(std::span<const std::string> texts) const {
  if (texts.size() < 2 || multi_word_.empty()) return {};
  std::string joined;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (k > 0) joined += ' ';
    joined += texts[k];
  }
  return present(joined, multi_word_, *multi_set_);
}

std::vector<std::size_t> Surfaces::across_joined(std::string_view joined, std::size_t count) const {
  if (count < 2 || multi_word_.empty()) return {};
  return present(joined, multi_word_, *multi_set_);
}

std::vector<std::size_t> Surfaces::in_link(std::string_view target) const {
  return spellings_->found_in(target);
}

std::vector<std::size_t> Surfaces::in_attr(std::string_view value) const {
  std::vector<std::size_t> out = in_text(value);
  if (const std::string spaced = underscores_as_spaces(value); !spaced.empty()) {
    const std::vector<std::size_t> named = in_text(spaced);
    out.insert(out.end(), named.begin(), named.end());
  }
  if (const std::string capitals = identifier_capitals(value); !capitals.empty()) {
    const std::vector<std::size_t> named = in_text(capitals);
    out.insert(out.end(), named.begin(), named.end());
  }
  // Only a reading with a digit can spell a needle holding one, and only a reference or an escape
  // makes a digit that is not written.
  const bool digits =
      std::ranges::any_of(value, [](char c) { return ascii_digit(c) || c == '&' || c == '%'; });
  if (digits) {
    for (const std::size_t k : digit_spellings_->found_in(value)) out.push_back(digit_needles_[k]);
  }
  if (reads_as_link(value)) {
    const std::vector<std::size_t> linked = in_link(value);
    out.insert(out.end(), linked.begin(), linked.end());
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::size_t> Surfaces::in_name(std::string_view file_name) const {
  std::vector<std::size_t> out = in_attr(file_name);
  for (std::size_t i = 0; i < needles_.size(); ++i) {
    const std::string& text = needles_[i].text;
    if (unicode::char_count(text) >= 3 &&
        eml::name_carries(file_name, std::span<const std::string>(&text, 1)))
      out.push_back(i);
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool Surfaces::may_be_needle(std::string_view number) const {
  return shortest_number_ > 0 &&
         static_cast<std::size_t>(std::ranges::count_if(number, ascii_digit)) >= shortest_number_;
}

// ---- text tests

bool glued(std::string_view text, std::size_t start, std::size_t end, std::string_view value) {
  if (value.empty()) return false;
  const char32_t first = unicode::decode_at(value, 0).cp;
  const char32_t last = unicode::decode_before(value, value.size()).cp;
  const unicode::Char before = start > 0 ? unicode::decode_before(text, start) : unicode::Char{};
  const unicode::Char after = end < text.size() ? unicode::decode_at(text, end) : unicode::Char{};
  const bool has_before = before.len > 0, has_after = after.len > 0;
  if (has_before && unicode::is_ascii_digit(first) && unicode::is_ascii_digit(before.cp)) return true;
  if (has_after && unicode::is_ascii_digit(last) && unicode::is_ascii_digit(after.cp)) return true;

  bool short_value = surface::is_short_word(value);
  if (!short_value) {
    std::size_t chars = 0;
    bool any_letter = false;
    for (std::size_t i = 0; i < value.size();) {
      const unicode::Char c = unicode::decode_at(value, i);
      any_letter = any_letter || letter(c.cp);
      ++chars;
      i += c.len;
    }
    short_value = !any_letter && chars <= 3;
  }
  if (!short_value) return false;
  auto joins = [](char32_t c) { return inflections::word_char(c) || c == U'-' || c == U'.' || c == U'_'; };
  return (has_before && joins(first) && joins(before.cp)) || (has_after && joins(last) && joins(after.cp));
}

bool is_number(std::string_view text) {
  std::string_view t = unicode::trim(text);
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  if (t.empty()) return false;
  std::size_t dots = 0, digits = 0;
  for (const char c : t) {
    if (c == '.') {
      ++dots;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return dots <= 1 && digits > 0;
}

bool is_timestamp(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (t.size() < 10) return false;
  auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!digit(i)) return false;
  }
  if (t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i = 10; i < t.size(); ++i) {
    if (!digit(i) && std::string_view(" +-.:TZzt").find(t[i]) == std::string_view::npos) return false;
  }
  return true;
}

std::vector<std::size_t> scan_raw(std::string_view text, std::span<const Value> needles) {
  // Read as written and as shown: without the characters a reader shows as nothing.
  std::string shown;
  for (const auto c : unicode::chars(text))
    if (!surface::invisible(c.cp)) shown.append(text, c.at, c.len);
  const auto holds = [&](const std::string& n) {
    return text.find(n) != text.npos || (shown.size() != text.size() && shown.find(n) != shown.npos);
  };
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < needles.size(); ++i) {
    const std::string& n = needles[i].text;
    if (holds(n) || holds(xml_escaped(n))) {
      out.push_back(i);
      continue;
    }
    const std::string upper = unicode::to_upper(n);
    if (holds(upper) || holds(xml_escaped(upper))) out.push_back(i);
  }
  return out;
}

namespace {

bool ascii_alnum(unsigned char c) {
  return ascii_digit(static_cast<char>(c)) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// The UTF-16 code units of text, without the byte-order mark the encoder writes.
std::string utf16(std::string_view text, bool little_endian) {
  return text::encode(text, little_endian ? text::SourceEncoding::Utf16Le : text::SourceEncoding::Utf16Be)
      .substr(2);
}

// The ASCII letter or digit the code unit of `width` bytes at [at, at + width) stands for, if any.
bool alnum_unit(std::string_view b, std::size_t at, std::size_t width, bool little_endian) {
  if (width == 1) return ascii_alnum(static_cast<unsigned char>(b[at]));
  const unsigned char low = static_cast<unsigned char>(b[little_endian ? at : at + 1]);
  const unsigned char high = static_cast<unsigned char>(b[little_endian ? at + 1 : at]);
  return high == 0 && ascii_alnum(low);
}

// Shorter forms stand by chance in megabytes of compressed or encrypted bytes: five bytes match a
// random 20 MB file with odds of about 1 in 50,000.
constexpr std::size_t MIN_FORM_BYTES = 5;

struct ByteForm {
  std::size_t needle = 0;
  std::size_t width = 1;  // bytes of one code unit
  bool little_endian = true;
  bool bounded = false;  // counts only where no ASCII letter or digit touches it
};

// The byte forms of a list of needles as one automaton, built once and searched in every file of a
// package.
class ByteForms {
 public:
  explicit ByteForms(std::span<const Value> needles) : count_(needles.size()) {
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < needles.size(); ++i) {
      const std::string& n = needles[i].text;
      const bool bounded = unicode::char_count(n) <= 4;
      const auto add = [&](std::string form, std::size_t width, bool little_endian) {
        if (form.size() < MIN_FORM_BYTES || !seen.insert(form).second) return;
        texts.push_back(std::move(form));
        forms_.push_back({i, width, little_endian, bounded});
      };
      for (const std::string& t : {n, unicode::to_upper(n)}) {
        add(t, 1, true);
        add(xml_escaped(t), 1, true);
        add(utf16(t, true), 2, true);
        add(utf16(t, false), 2, false);
      }
    }
    if (texts.empty()) return;
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    literals_.emplace(views);
  }

  std::vector<std::size_t> found(std::string_view bytes) const {
    if (!literals_) return {};
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, bytes.size()}};
    if (picture::kind_of(bytes)) {
      if (auto r = picture::text_ranges(bytes)) ranges = std::move(*r);
    }
    std::vector<bool> found(count_, false);
    for (const auto& [from, to] : ranges) {
      const std::string_view b = bytes.substr(from, to - from);
      for (const pattern::Literals::Found& hit : literals_->find_all(b)) {
        const ByteForm& f = forms_[hit.needle];
        if (f.bounded) {
          const bool before =
              hit.start >= f.width && alnum_unit(b, hit.start - f.width, f.width, f.little_endian);
          const bool after =
              b.size() - hit.end >= f.width && alnum_unit(b, hit.end, f.width, f.little_endian);
          if (before || after) continue;
        }
        found[f.needle] = true;
      }
    }
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (found[i]) out.push_back(i);
    return out;
  }

 private:
  std::size_t count_ = 0;
  std::vector<ByteForm> forms_;
  std::optional<pattern::Literals> literals_;
};

}  // namespace

std::vector<std::size_t> scan_bytes(std::string_view bytes, std::span<const Value> needles) {
  return ByteForms(needles).found(bytes);
}

std::string digest16(std::string_view text) { return report::sha256_hex(text).substr(0, 16); }

std::string holder_attr(std::string_view local_name) {
  std::string out;
  for (const char c : local_name.substr(0, 32)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// ---- spellings

namespace {

// One decoded reading of a text: its bytes, and on demand the source range behind any of them. No
// per-byte map is held: a picture read as text would need many times its size for one.
class Decoded {
 public:
  enum class Kind : std::uint8_t { Plain, Entities, Percent, PercentPlus };

  // The text as written.
  static Decoded plain(std::string_view text) {
    return Decoded(Kind::Plain, text, std::string(text), nullptr);
  }
  // XML's five entities and character references resolved; any other "&" kept as written.
  static Decoded entities(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      const docx::RawChar c = docx::raw_char_at(text, i);
      bytes += unicode::to_utf8(c.cp);
      i = c.end;
    }
    return Decoded(Kind::Entities, text, std::move(bytes), nullptr);
  }
  // The entity reading with percent-escapes decoded ("+" as a space when asked).
  static Decoded percent(const Decoded& entities, bool plus_is_space) {
    return Decoded(plus_is_space ? Kind::PercentPlus : Kind::Percent, entities.text_,
                   package::percent_decoded(entities.bytes(), plus_is_space), &entities);
  }

  const std::string& bytes() const { return bytes_; }

  // The source ranges of the bytes at `offsets` (ascending, each once), in that order.
  Ranges spans_at(std::span<const std::size_t> offsets) const {
    Ranges out;
    out.reserve(offsets.size());
    switch (kind_) {
      case Kind::Plain:
        for (const std::size_t o : offsets) out.emplace_back(o, o + 1);
        break;
      case Kind::Entities: {
        std::size_t at = 0;  // view offset of the current character
        for (std::size_t i = 0; i < text_.size() && out.size() < offsets.size();) {
          const docx::RawChar c = docx::raw_char_at(text_, i);
          at += unicode::to_utf8(c.cp).size();
          while (out.size() < offsets.size() && offsets[out.size()] < at) out.emplace_back(c.start, c.end);
          i = c.end;
        }
        break;
      }
      case Kind::Percent:
      case Kind::PercentPlus: {
        const package::PercentView p = package::percent_view(from_->bytes(), kind_ == Kind::PercentPlus);
        std::vector<std::size_t> inner;  // entity-view bytes at both ends of each range
        for (const std::size_t o : offsets)
          inner.insert(inner.end(), {p.spans[o].first, p.spans[o].second - 1});
        std::ranges::sort(inner);
        inner.erase(std::unique(inner.begin(), inner.end()), inner.end());
        const Ranges inner_spans = from_->spans_at(inner);
        const auto span_of = [&](std::size_t e) {
          return inner_spans[static_cast<std::size_t>(std::ranges::lower_bound(inner, e) - inner.begin())];
        };
        for (const std::size_t o : offsets)
          out.emplace_back(span_of(p.spans[o].first).first, span_of(p.spans[o].second - 1).second);
        break;
      }
    }
    return out;
  }

 private:
  Decoded(Kind kind, std::string_view text, std::string bytes, const Decoded* from)
      : kind_(kind), text_(text), bytes_(std::move(bytes)), from_(from) {}

  Kind kind_;
  std::string_view text_;  // the source text
  std::string bytes_;
  const Decoded* from_;  // the entity reading a percent reading was made from
};

std::string fold_char(char32_t cp) { return unicode::to_lower(unicode::to_utf8(cp)); }

// Calls `take(at, folded)` for every character of `text` in order but those a reader shows as nothing,
// with the byte it begins at and its case-folded bytes; with `compact`, for letters and digits only.
// Stops when `take` returns false.
template <typename Take>
void each_folded(std::string_view text, bool compact, Take&& take) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const char lower = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      if ((!compact || ascii_alnum(b)) && !take(i, std::string_view(&lower, 1))) return;
      ++i;
      continue;
    }
    const unicode::Char c = unicode::decode_at(text, i);
    if ((!compact || unicode::is_alphanumeric(c.cp)) && !surface::invisible(c.cp)) {
      const std::string f = fold_char(c.cp);
      if (!take(i, std::string_view(f))) return;
    }
    i += c.len;
  }
}

// Case-folded; with `compact`, letters and digits only.
std::string folded(std::string_view text, bool compact) {
  std::string out;
  out.reserve(text.size());
  each_folded(text, compact, [&](std::size_t, std::string_view f) {
    out += f;
    return true;
  });
  return out;
}

// The places of a folded view's bytes in the text it was folded from: for each of `offsets`
// (ascending byte offsets of the view), the byte its character begins at. A view holds no such map
// of its own: a picture read as text would need several times its size for one.
class FoldedOrigins {
 public:
  FoldedOrigins(std::string_view text, bool compact, std::vector<std::size_t> offsets)
      : offsets_(std::move(offsets)) {
    std::ranges::sort(offsets_);
    offsets_.erase(std::unique(offsets_.begin(), offsets_.end()), offsets_.end());
    origins_.reserve(offsets_.size());
    std::size_t at = 0;  // view offset of the current character
    each_folded(text, compact, [&](std::size_t i, std::string_view f) {
      at += f.size();
      while (origins_.size() < offsets_.size() && offsets_[origins_.size()] < at) origins_.push_back(i);
      return origins_.size() < offsets_.size();
    });
  }
  // Where the character of view byte `offset` (one of those given) begins.
  std::size_t operator[](std::size_t offset) const {
    return origins_[static_cast<std::size_t>(std::ranges::lower_bound(offsets_, offset) - offsets_.begin())];
  }

 private:
  std::vector<std::size_t> offsets_;
  std::vector<std::size_t> origins_;
};

// A digit at the edge of a hit touching one of these continues a word or a number ("A12345",
// "913812345678"), as a detector's word boundary would see it.
bool word_byte(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One occurrence of a form in a folded view: the form's index and the view's byte range.
struct ViewHit {
  std::size_t form = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Calls `take(p)` for every place `needle` begins in `hay`, overlapping places included.
template <typename Take>
void each_occurrence(std::string_view hay, std::string_view needle, Take&& take) {
  if (needle.empty()) return;
  for (std::size_t p = hay.find(needle); p != hay.npos; p = hay.find(needle, p + 1)) take(p);
}

}  // namespace

Spellings::Spellings(std::span<const std::string> values) {
  forms_.reserve(values.size());
  for (const std::string& v : values) {
    Form f;
    f.folded = folded(v, false);
    const std::string compact = folded(v, true);
    if (std::ranges::any_of(compact, ascii_digit) && compact.size() >= 4) {
      f.compact = compact;
      f.digit_first = ascii_digit(compact.front());
      f.digit_last = ascii_digit(compact.back());
      f.plus = unicode::trim(v).starts_with('+');
    }
    for (const std::string* form : {&f.folded, &f.compact})
      if (!form->empty()) shortest_ = std::min(shortest_, form->size());
    forms_.push_back(std::move(f));
  }
  folded_ = needles_of(&Form::folded);
  compact_ = needles_of(&Form::compact);
}

namespace {

std::uint16_t pair_key(std::string_view text, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(text[at]) << 8 |
                                    static_cast<unsigned char>(text[at + 1]));
}

std::size_t pair_hash(std::uint16_t key) { return (key * 40503u >> 4) & 4095; }

}  // namespace

Spellings::Needles Spellings::needles_of(std::string Form::*form) const {
  Needles out;
  out.form = form;
  for (std::size_t i = 0; i < forms_.size(); ++i) {
    const std::string& text = forms_[i].*form;
    if (text.size() == 1) {
      out.single.push_back(i);
    } else if (text.size() > 1) {
      out.keyed.emplace_back(pair_key(text, 0), i);
      out.begins.set(pair_hash(out.keyed.back().first));
    }
  }
  std::ranges::sort(out.keyed);
  return out;
}

// Calls `take(form, start)` for every place a form of `needles` begins in `view`, overlapping places
// included.
template <typename Take>
void Spellings::each_hit(const Needles& needles, std::string_view view, Take&& take) const {
  for (const std::size_t i : needles.single)
    each_occurrence(view, forms_[i].*needles.form, [&](std::size_t s) { take(i, s); });
  if (needles.keyed.empty()) return;
  for (std::size_t s = 0; s + 1 < view.size(); ++s) {
    const std::uint16_t key = pair_key(view, s);
    if (!needles.begins.test(pair_hash(key))) continue;
    const auto [from, to] =
        std::ranges::equal_range(needles.keyed, key, {}, &std::pair<std::uint16_t, std::size_t>::first);
    for (auto it = from; it != to; ++it) {
      const std::string& text = forms_[it->second].*needles.form;
      if (view.compare(s, text.size(), text) == 0) take(it->second, s);
    }
  }
}

std::vector<Spelled> Spellings::in(std::string_view text) const {
  std::vector<Spelled> out;
  if (forms_.empty() || text.empty()) return out;
  // An ASCII text without "&", "%" and "+" reads the same in every decoding, and no view of it is
  // longer than the text: one view is enough, and none when the text is shorter than every form.
  const bool one_view = std::ranges::all_of(
      text, [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '&' && c != '%' && c != '+'; });
  if (one_view && text.size() < shortest_) return out;
  std::vector<Spelled> found;  // every form's source ranges in every view

  // One decoded reading at a time: its folded view and its letters and digits are searched, then the
  // places of their hits are found, so no view keeps a per-byte map beside its bytes.
  const auto read = [&](const Decoded& decoded) {
    const std::string& d = decoded.bytes();
    std::vector<ViewHit> hits, compact_hits;
    {
      const std::string view = folded(d, false);
      each_hit(folded_, view, [&](std::size_t i, std::size_t s) {
        const std::string& needle = forms_[i].folded;
        const std::size_t e = s + needle.size();
        if ((ascii_digit(needle.front()) && s > 0 && word_byte(view[s - 1])) ||
            (ascii_digit(needle.back()) && e < view.size() && word_byte(view[e])))
          return;
        hits.push_back({i, s, e});
      });
    }
    if (!compact_.keyed.empty() || !compact_.single.empty()) {
      const std::string c = folded(d, true);
      each_hit(compact_, c, [&](std::size_t i, std::size_t s) {
        compact_hits.push_back({i, s, s + forms_[i].compact.size()});
      });
    }
    if (hits.empty() && compact_hits.empty()) return;

    // Each hit as a range of whole characters of the decoded reading [first, after), with "+" before
    // a compact hit of a value written with one.
    std::vector<std::size_t> ends;
    for (const ViewHit& h : hits) ends.insert(ends.end(), {h.start, h.end - 1});
    const FoldedOrigins origin(d, false, std::move(ends));
    ends.clear();
    for (const ViewHit& h : compact_hits) ends.insert(ends.end(), {h.start, h.end - 1});
    const FoldedOrigins at(d, true, std::move(ends));
    struct Place {
      std::size_t form, first, after;
    };
    std::vector<Place> places;
    for (const ViewHit& h : hits) {
      const std::size_t last = origin[h.end - 1];
      places.push_back({h.form, origin[h.start], last + unicode::decode_at(d, last).len});
    }
    for (const ViewHit& h : compact_hits) {
      const Form& f = forms_[h.form];
      std::size_t before = at[h.start];  // byte of the decoded reading where the hit begins
      std::size_t after = at[h.end - 1];
      after += unicode::decode_at(d, after).len;
      if ((f.digit_first && before > 0 && word_byte(d[before - 1])) ||
          (f.digit_last && after < d.size() && word_byte(d[after])))
        continue;
      if (f.plus && before > 0 && d[before - 1] == '+') --before;
      places.push_back({h.form, before, after});
    }
    std::vector<std::size_t> bytes;
    for (const Place& p : places) bytes.insert(bytes.end(), {p.first, p.after - 1});
    std::ranges::sort(bytes);
    bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
    const Ranges spans = decoded.spans_at(bytes);
    const auto span_of = [&](std::size_t b) {
      return spans[static_cast<std::size_t>(std::ranges::lower_bound(bytes, b) - bytes.begin())];
    };
    for (const Place& p : places)
      found.push_back({p.form, span_of(p.first).first, span_of(p.after - 1).second});
  };
  if (one_view) {
    read(Decoded::plain(text));
  } else {
    const Decoded entities = Decoded::entities(text);
    read(entities);
    read(Decoded::percent(entities, false));
    read(Decoded::percent(entities, true));
  }

  // Per form by position, the longer of two ranges at one place first; places of one form that
  // overlap an earlier one are dropped.
  std::ranges::sort(found, [](const Spelled& a, const Spelled& b) {
    return std::tuple(a.value, a.start, b.end) < std::tuple(b.value, b.start, a.end);
  });
  std::size_t reached = 0;
  for (std::size_t k = 0; k < found.size(); ++k) {
    const Spelled& f = found[k];
    if (k > 0 && found[k - 1].value != f.value) reached = 0;
    if (f.start < reached) continue;
    out.push_back(f);
    reached = f.end;
  }
  return out;
}

std::vector<std::size_t> Spellings::found_in(std::string_view text) const {
  std::vector<std::size_t> out;
  for (const Spelled& s : in(text)) {
    if (out.empty() || out.back() != s.value) out.push_back(s.value);
  }
  return out;
}

// ---- package re-scan

namespace {

constexpr std::string_view MARKER_PREFIX = "Zoreradi.";

constexpr std::string_view UNSCANNED_ATTRIBUTES[] = {
    "Requires",    "Ignorable", "uri",         "lang",    "altLang",     "bidi",           "eastAsia",
    "typeface",    "panose",    "pitchFamily", "charset", "styleId",     "styleName",      "style",
    "fmtid",       "spid",      "progId",      "clsid",   "paraId",      "textId",         "durableId",
    "id",          "Id",        "ID",          "guid",    "storeItemID", "prefixMappings", "xpath",
    "font-family", "gfxdata",   "anchorId",    "editId"};

constexpr std::string_view STATISTICS[] = {"Application",
                                           "DocSecurity",
                                           "Pages",
                                           "Words",
                                           "Lines",
                                           "Notes",
                                           "Slides",
                                           "MMClips",
                                           "created",
                                           "ScaleCrop",
                                           "SharedDoc",
                                           "TotalTime",
                                           "AppVersion",
                                           "Characters",
                                           "Paragraphs",
                                           "HiddenSlides",
                                           "LinksUpToDate",
                                           "HyperlinksChanged",
                                           "PresentationFormat",
                                           "CharactersWithSpaces",
                                           "modified",
                                           "revision",
                                           "lastPrinted"};

constexpr std::string_view STYLE_NAME_ELEMENTS[] = {"cellStyle", "tableStyle", "tableStyleInfo",
                                                    "tableStyleElement", "pivotTableStyleInfo"};

constexpr std::string_view STYLE_VAL_ELEMENTS[] = {"pStyle",   "rStyle",       "family", "scheme",
                                                   "tblStyle", "next",         "link",   "basedOn",
                                                   "aliases",  "numStyleLink", "rFont",  "styleLink"};

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
  return std::ranges::find(list, s) != std::end(list);
}

// Whether the reader takes the attribute of the element (local names) as text: such a value is
// scanned even where the name is otherwise an identifier ("ID" of a legacy shape holds its name).
bool read_as_text(std::string_view element, std::string_view attribute) {
  return std::ranges::any_of(docx::ordinary_attr_rules(), [&](const docx::AttrRule& r) {
    return std::ranges::find(r.attributes, attribute) != r.attributes.end() &&
           std::ranges::find(r.elements, element) != r.elements.end();
  });
}

using HolderSet = std::set<std::pair<Holder, std::size_t>>;

// Attributes of spreadsheet parts that hold cell references: a cell's and a row's place ("r"), a
// range ("ref", "sqref"), the row span of a row ("spans"), a view's cells.
constexpr std::string_view REFERENCE_ATTRIBUTES[] = {"r",     "ref",        "sqref",
                                                     "spans", "activeCell", "topLeftCell"};

// Takes an A1-style cell or row or column reference ("B12", "$B$12", "XFD", "12") off the front of s;
// leaves s as it was when none stands there.
bool try_take_reference(std::string_view& s) {
  std::string_view t = s;
  auto take_run = [&t](auto is_member, std::size_t most) {
    if (!t.empty() && t.front() == '$') t.remove_prefix(1);
    std::size_t n = 0;
    while (n < t.size() && n < most + 1 && is_member(t[n])) ++n;
    if (n > most) return std::size_t{0};
    t.remove_prefix(n);
    return n;
  };
  const std::string_view before = t;
  const std::size_t letters = take_run([](char c) { return c >= 'A' && c <= 'Z'; }, 3);
  if (letters == 0) t = before;  // no column: a "$" belongs to the row
  const std::size_t digits = take_run([](char c) { return c >= '0' && c <= '9'; }, 7);
  if (letters == 0 && digits == 0) return false;
  s = t;
  return true;
}

// The whole value is a space-separated list of cell references or ranges of two ("A1:C400 E5",
// "1:3"): the sheet's structure, which a reader shows as no text.
bool is_reference_list(std::string_view value) {
  if (value.empty()) return false;
  while (true) {
    if (!try_take_reference(value)) return false;
    if (!value.empty() && value.front() == ':') {
      value.remove_prefix(1);
      if (!try_take_reference(value)) return false;
    }
    if (value.empty()) return true;
    if (value.front() != ' ') return false;
    value.remove_prefix(1);
  }
}

// A form field's default text, list entry or result ("default", "listEntry", "result" inside "ffData").
bool form_field_value(std::string_view element, std::span<const std::string_view> stack) {
  return (element == "default" || element == "listEntry" || element == "result") &&
         std::ranges::find(stack, "ffData") != stack.end();
}

// Whether [start, end) overlaps one of the last four ranges that start before `end`.
bool overlaps_mapped(const Ranges& ranges, std::size_t start, std::size_t end) {
  const auto n = static_cast<std::size_t>(
      std::ranges::partition_point(ranges, [&](const auto& r) { return r.first < end; }) - ranges.begin());
  for (std::size_t k = 0; k < 4 && k < n; ++k) {
    if (ranges[n - 1 - k].second > start) return true;
  }
  return false;
}

docx::DocxError error_of(const error::Error& e, docx::DocxError::Kind kind) {
  const bool limit = e.code == error::ErrorCode::Limit;
  std::string detail = e.part.empty() ? e.message : e.part + ": " + e.message;
  return {limit ? docx::DocxError::Kind::Zip : kind, std::move(detail), limit};
}

// What the walk of one XML part asks of the needles, in document order. The walk decides every
// reading without the needles; `PartTests` answers them.
struct Reading {
  enum class Kind : std::uint8_t {
    Text,     // a text node: as a text, as a link when it reads as one; joins the pending texts
    Node,     // a CDATA section: as a text; joins the pending texts
    Comment,  // as a text
    Link,     // an external relationship target (inserted ranges cut out): as a link, holder Link
    Field,    // a form field's value: as an attribute value, holder Text; joins the pending texts
    Attr,     // an attribute value, holder Attr `holder`
    Raw,      // the whole part as raw text (not XML): replaces every find, and ends the part
  };
  Kind kind = Kind::Text;
  // Field, Attr: the value is a number, tested only where a needle may be one.
  bool number = false;
  std::string text;
  std::string holder;  // Attr: holder_attr of the attribute's name; Text: INSTRUCTION in a field code
};

// The holder of a text node that is a field instruction.
constexpr std::string_view INSTRUCTION = "instrText";

// What one re-scan looks for: the needles, and the listed names numbered after them, or as the
// needle of the same text.
class Sought {
 public:
  Sought(const Surfaces& surfaces, const ListedNames* names) : surfaces_(surfaces), names_(names) {
    if (!names_) return;
    const std::vector<Value>& needles = surfaces.needles();
    for (std::size_t k = 0; k < names->terms().size(); ++k) {
      const auto it = std::ranges::find(needles, names->terms()[k].text, &Value::text);
      index_.push_back(it != needles.end() ? static_cast<std::size_t>(it - needles.begin())
                                           : needles.size() + k);
    }
  }

  const Surfaces& surfaces() const { return surfaces_; }
  bool empty() const { return surfaces_.needles().empty() && (!names_ || names_->empty()); }
  bool has_names() const { return names_ && !names_->empty(); }
  // The listed names written in the text, as result indices.
  std::vector<std::size_t> names_in(std::string_view text) const {
    std::vector<std::size_t> out;
    if (!has_names() || !names_->may_hold(text)) return out;
    for (const std::size_t k : names_->in(text)) out.push_back(index_[k]);
    return out;
  }
  // The value of a result index.
  const Value& value(std::size_t i) const {
    const std::vector<Value>& needles = surfaces_.needles();
    return i < needles.size() ? needles[i] : names_->terms()[i - needles.size()];
  }

 private:
  const Surfaces& surfaces_;
  const ListedNames* names_;
  std::vector<std::size_t> index_;  // result index of each name
};

// The needle tests of one part's readings, in order; the finds go to `holders`. The texts to join
// are kept unless the caller has them joined already (`keep_pending` false).
class PartTests {
 public:
  PartTests(const Sought& sought, HolderSet& holders, bool keep_pending = true)
      : sought_(sought), surfaces_(sought.surfaces()), holders_(holders), keep_pending_(keep_pending) {}

  // Takes a reading as a copy (const&) or as its own (&&).
  template <typename R>
  void take(R&& r) {
    switch (r.kind) {
      case Reading::Kind::Text:
        add(surfaces_.in_text(r.text), {});
        if (r.holder == INSTRUCTION) {
          if (const std::string spaced = underscores_as_spaces(r.text); !spaced.empty())
            add(surfaces_.in_text(spaced), {});
          if (const std::string capitals = identifier_capitals(r.text); !capitals.empty())
            add(surfaces_.in_text(capitals), {});
        }
        if (reads_as_link(r.text)) add(surfaces_.in_link(r.text), {});
        add(sought_.names_in(r.text), {});
        pend(std::forward<R>(r).text);
        break;
      case Reading::Kind::Node:
        add(surfaces_.in_text(r.text), {});
        add(sought_.names_in(r.text), {});
        pend(std::forward<R>(r).text);
        break;
      case Reading::Kind::Comment:
        add(surfaces_.in_text(r.text), {});
        add(sought_.names_in(r.text), {});
        break;
      case Reading::Kind::Link:
        add(surfaces_.in_link(r.text), Holder{Holder::Kind::Link, {}});
        add(sought_.names_in(r.text), Holder{Holder::Kind::Link, {}});
        break;
      case Reading::Kind::Field:
        if (r.number && !surfaces_.may_be_needle(r.text)) break;
        add(in_attr(r.text), {});
        pend(std::forward<R>(r).text);
        break;
      case Reading::Kind::Attr: {
        if (r.number && !surfaces_.may_be_needle(r.text)) break;
        const std::vector<std::size_t>& found = in_attr(r.text);
        if (!found.empty()) add(found, Holder{Holder::Kind::Attr, std::forward<R>(r).holder});
        break;
      }
      case Reading::Kind::Raw:
        holders_.clear();
        add(scan_raw(r.text, surfaces_.needles()), {});
        add(sought_.names_in(r.text), {});
        raw_ = true;
        break;
    }
  }

  // The kept texts joined, unless the part was read raw.
  void finish() {
    if (raw_) return;
    add(surfaces_.across(pending_), {});
    if (sought_.has_names() && pending_.size() >= 2) {
      std::string joined;
      for (const std::string& t : pending_) {
        if (!joined.empty()) joined += ' ';
        joined += t;
      }
      add(sought_.names_in(joined), {});
    }
  }

  // The texts joined by the caller, unless the part was read raw.
  void finish_joined(std::string_view joined, std::size_t count) {
    if (raw_) return;
    add(surfaces_.across_joined(joined, count), {});
    if (count >= 2) add(sought_.names_in(joined), {});
  }

 private:
  void add(const std::vector<std::size_t>& found, const Holder& holder) {
    for (const std::size_t i : found) holders_.emplace(holder, i);
  }

  template <typename S>
  void pend(S&& text) {
    if (keep_pending_) pending_.emplace_back(std::forward<S>(text));
  }

  // Surfaces::in_attr and the listed names, remembered for short values: a part repeats a few
  // hundred values ("0", "single", "auto") in tens of thousands of attributes.
  const std::vector<std::size_t>& in_attr(const std::string& value) {
    constexpr std::size_t MAX_REMEMBERED = 4096, MAX_REMEMBERED_BYTES = 64;
    if (value.size() <= MAX_REMEMBERED_BYTES) {
      if (const auto it = attr_found_.find(value); it != attr_found_.end()) return it->second;
      if (attr_found_.size() < MAX_REMEMBERED)
        return attr_found_.emplace(value, attr_finds(value)).first->second;
    }
    attr_last_ = attr_finds(value);
    return attr_last_;
  }
  std::vector<std::size_t> attr_finds(const std::string& value) const {
    std::vector<std::size_t> found = surfaces_.in_attr(value);
    for (const std::size_t i : sought_.names_in(value)) found.push_back(i);
    return found;
  }

  const Sought& sought_;
  const Surfaces& surfaces_;
  HolderSet& holders_;
  bool keep_pending_ = true;
  std::vector<std::string> pending_;  // tested texts of the part, for the joined search
  std::unordered_map<std::string, std::vector<std::size_t>> attr_found_;
  std::vector<std::size_t> attr_last_;  // in_attr of a value not remembered
  bool raw_ = false;
};

// A document type as a text: Office readers ignore it, yet its internal subset (entity values,
// attribute defaults) stays in the file.
Reading document_type_reading(const xml::Event& ev) {
  auto value = xml::unescape(ev.text);
  return Reading{Reading::Kind::Comment, false, value ? std::move(*value) : lossy_utf8(ev.text), {}};
}

// The finds in the document types of a part that is read for nothing else.
void scan_document_types(std::string_view bytes, const Sought& sought, HolderSet& holders) {
  const auto decoded = package::utf8_xml(bytes);
  if (!decoded) return;
  PartTests tests(sought, holders, false);
  xml::Reader reader(decoded->text());
  for (auto event = reader.next(); event && *event; event = reader.next())
    if ((*event)->kind == xml::EventKind::DocumentType) tests.take(document_type_reading(**event));
}

// One XML part being read: each reading goes to `take` as it is made, until a Raw one.
class XmlPart {
 public:
  using Take = std::function<void(Reading&&)>;

  XmlPart(std::string_view name, const Ranges& mapped, const std::vector<package::MarkedTarget>& links,
          Take take)
      : name_(name), mapped_(mapped), links_(links), take_(std::move(take)) {
    const std::string lower = unicode::ascii_lower(name);
    rels_ = name.ends_with(".rels");
    custom_ = lower == "docprops/custom.xml";
    properties_ = lower.starts_with("docprops/");
    worksheet_ = name.starts_with("xl/worksheets/");
    vml_ = lower.ends_with(".vml");
    spreadsheet_ = name.starts_with("xl/");
  }

  void scan(std::string_view bytes) {
    const auto decoded = package::utf8_xml(bytes);
    if (!decoded) {
      take_(Reading{Reading::Kind::Raw, false, lossy_utf8(bytes), {}});
      return;
    }
    const std::string_view text = decoded->text();
    xml::Reader reader(text);
    std::vector<std::string_view> stack;
    std::size_t skip = 0;
    for (;;) {
      auto event = reader.next();
      if (!event) {
        take_(Reading{Reading::Kind::Raw, false, std::string(text), {}});
        return;
      }
      if (!*event) break;
      const xml::Event& ev = **event;
      switch (ev.kind) {
        case xml::EventKind::StartTag: {
          const std::string_view local = xml::local_name(ev.name);
          if (skip > 0) {
            ++skip;
          } else if (element(ev, local, stack)) {
            skip = 1;
          }
          stack.push_back(local);
          break;
        }
        case xml::EventKind::EmptyTag:
          if (skip == 0) element(ev, xml::local_name(ev.name), stack);
          break;
        case xml::EventKind::EndTag:
          if (!stack.empty()) stack.pop_back();
          if (skip > 0) --skip;
          break;
        case xml::EventKind::Text: {
          if (skip > 0 || overlaps_mapped(mapped_, ev.end - ev.text.size(), ev.end)) break;
          auto value = xml::unescape(ev.text);
          std::string node = value ? std::move(*value) : lossy_utf8(ev.text);
          if (!tested(node, stack)) break;
          if (vml_) {
            // A legacy drawing's texts outside its text boxes are names and formulas of its controls
            // ("[0]!Jan_Kowalski_Letter" runs a macro): read as attribute values are.
            take_(Reading{Reading::Kind::Field, is_number(node), std::move(node), {}});
            break;
          }
          // A field instruction or a text holding an address is read as the link it names too; a field
          // instruction names bookmarks ("REF Jan_Kowalski \\h").
          take_(Reading{
              Reading::Kind::Text, false, std::move(node),
              !stack.empty() && stack.back() == "instrText" ? std::string(INSTRUCTION) : std::string()});
          break;
        }
        case xml::EventKind::CData: {
          if (skip > 0) break;
          const std::size_t end = ev.end - 3;
          if (overlaps_mapped(mapped_, end - ev.text.size(), end)) break;
          take_(Reading{Reading::Kind::Node, false, lossy_utf8(ev.text), {}});
          break;
        }
        case xml::EventKind::Comment:
          take_(Reading{Reading::Kind::Comment, false, lossy_utf8(ev.text), {}});
          break;
        case xml::EventKind::DocumentType:
          take_(document_type_reading(ev));
          break;
        case xml::EventKind::Instruction:
          break;
      }
    }
  }

 private:
  // The number, worksheet-value and timestamp tests of a text node.
  bool tested(std::string_view node, const std::vector<std::string_view>& stack) const {
    if (is_number(node) && std::ranges::count_if(node, [](char c) { return c >= '0' && c <= '9'; }) < 6)
      return false;
    if (worksheet_ && !stack.empty() && stack.back() == "v" && docx::is_decimal_number(unicode::trim(node)))
      return false;
    return !is_timestamp(node);
  }

  // The element callback: reads the tag's attributes; true when the element and everything inside
  // it is to be skipped.
  bool element(const xml::Event& ev, std::string_view e, const std::vector<std::string_view>& stack) {
    // A value is decoded when first read: most attributes are passed over by name.
    std::vector<std::optional<std::string>> values(ev.attributes.size());
    auto value_at = [&](std::size_t k) -> const std::string& {
      if (!values[k]) {
        const std::string_view raw = ev.attributes[k].raw_value;
        auto decoded = package::decode_attr(raw);
        values[k] = decoded ? std::move(*decoded) : lossy_utf8(raw);
      }
      return *values[k];
    };
    auto first_value = [&](std::string_view local) -> const std::string* {
      for (std::size_t k = 0; k < ev.attributes.size(); ++k) {
        if (xml::local_name(ev.attributes[k].name) == local) return &value_at(k);
      }
      return nullptr;
    };
    if (custom_ && e == "property") {
      const std::string* n = first_value("name");
      if (n && n->size() > 8 && n->starts_with(MARKER_PREFIX)) return true;
    }
    if (properties_ && one_of(e, STATISTICS)) return true;
    if (e == "style") {
      const std::string* custom = first_value("customStyle");
      custom_style_ = custom && (*custom == "1" || *custom == "true" || *custom == "on");
    }
    const bool relationship = rels_ && e == "Relationship";
    bool external = false;
    if (relationship) {
      const std::string* mode = first_value("TargetMode");
      external = mode && ascii_iequals(*mode, "External");
    }
    for (std::size_t k = 0; k < ev.attributes.size(); ++k) {
      const xml::Attribute& a = ev.attributes[k];
      const std::size_t colon = a.name.find(':');
      const std::string_view local = xml::local_name(a.name);
      const std::string_view prefix =
          colon == std::string_view::npos ? std::string_view{} : a.name.substr(0, colon);
      const bool prefixed = colon != std::string_view::npos;
      if (relationship && local == "Target") {
        if (external) take_(Reading{Reading::Kind::Link, false, link_text(value_at(k)), {}});
        continue;
      }
      if (overlaps_mapped(mapped_, a.value_start, a.value_start + a.raw_value.size())) continue;
      if (a.name == "xmlns" || (prefixed && (prefix == "r" || prefix == "mc" || prefix == "xml" ||
                                             prefix == "xsi" || prefix == "xmlns")))
        continue;
      if (relationship && (local == "TargetMode" || local == "Type" || local == "Id")) continue;
      if (one_of(local, UNSCANNED_ATTRIBUTES) && !read_as_text(e, local)) continue;
      if (local.starts_with("rsid") || e.starts_with("rsid")) continue;
      if (e == "lang" || e == "lsdException" || e == "rFonts" || (e.size() >= 4 && e.ends_with("Lang")))
        continue;
      if (local == "name" && one_of(e, STYLE_NAME_ELEMENTS)) continue;
      // A built-in style's name is the program's; one the user made up is the user's text.
      if (local == "val" && (one_of(e, STYLE_VAL_ELEMENTS) ||
                             (e == "name" && !stack.empty() &&
                              ((stack.back() == "style" && !custom_style_) || stack.back() == "font"))))
        continue;
      const std::string& value = value_at(k);
      if (is_timestamp(value) || docx::is_guid(unicode::trim(value))) continue;
      if (spreadsheet_ && one_of(local, REFERENCE_ATTRIBUTES) && is_reference_list(value)) continue;
      if (local == "val" && form_field_value(e, stack)) {
        // A form field's default, result or list entry is text of the paragraph it stands in.
        take_(Reading{Reading::Kind::Field, is_number(value), value, {}});
        continue;
      }
      take_(Reading{Reading::Kind::Attr, is_number(value), value, holder_attr(local)});
    }
    return false;
  }

  // An external target with the ranges the link rewriting inserted cut out.
  std::string link_text(const std::string& value) const {
    for (const package::MarkedTarget& t : links_) {
      if (t.text == value) return surface::without_inserted(value, t.marks);
    }
    return value;
  }

  std::string_view name_;
  const Ranges& mapped_;
  const std::vector<package::MarkedTarget>& links_;
  Take take_;
  bool rels_ = false, custom_ = false, properties_ = false, worksheet_ = false, spreadsheet_ = false,
       vml_ = false;
  bool custom_style_ = false;  // the style last opened is one the user made
};

// The readings of a part tested as they are made.
void scan_xml_part(std::string_view name, std::string_view bytes, const Sought& sought, const Ranges& mapped,
                   const std::vector<package::MarkedTarget>& links, HolderSet& holders) {
  PartTests tests(sought, holders);
  XmlPart(name, mapped, links, [&tests](Reading&& r) { tests.take(std::move(r)); }).scan(bytes);
  tests.finish();
}

void scan_metafile(std::string_view bytes, const Sought& sought, HolderSet& holders) {
  const Surfaces& surfaces = sought.surfaces();
  auto add = [&](const std::vector<std::size_t>& found) {
    for (const std::size_t i : found) holders.emplace(Holder{}, i);
  };
  for (const std::string& t : metafile::text(bytes)) {
    add(surfaces.in_text(t));
    add(sought.names_in(t));
  }
  const std::vector<std::string> lines = metafile::lines(bytes);
  std::string joined;
  for (const std::string& t : lines) {
    add(surfaces.in_text(t));
    if (!sought.has_names()) continue;
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  add(surfaces.across(lines));
  add(sought.names_in(joined));
}

const Ranges NO_RANGES;
const std::vector<package::MarkedTarget> NO_LINKS;

// The XML parts of one package walk, each large one scanned by a thread of its own; a part's finds
// are added to the result set when its thread is joined. Parts are held only while scanned: at most
// MAX_RUNNING at once and, beyond the first, MAX_HELD_BYTES of them. A small part, or one for which no
// thread can be had, is scanned on the calling thread.
class PartScans {
 public:
  PartScans(const Sought& sought, ResultSet& found) : sought_(sought), found_(found) {}
  ~PartScans() {
    for (const auto& job : running_)
      if (job->thread.joinable()) job->thread.join();
  }
  PartScans(const PartScans&) = delete;  // owns running threads
  PartScans& operator=(const PartScans&) = delete;

  void add(std::string name, std::string bytes, PackagePlace place, const Ranges& mapped,
           const std::vector<package::MarkedTarget>& links) {
    while (!running_.empty() && (running_.size() >= MAX_RUNNING || held_ + bytes.size() > MAX_HELD_BYTES))
      collect_oldest();
    auto job = std::make_unique<Job>(
        Job{std::move(name), std::move(bytes), std::move(place), &mapped, &links, {}, {}, {}});
    Job* j = job.get();
    held_ += j->bytes.size();
    running_.push_back(std::move(job));
    if (j->bytes.size() < MIN_THREAD_BYTES) {
      run(*j);  // cheaper than a thread's start
      return;
    }
    try {
      j->thread = std::thread([this, j] { run(*j); });
    } catch (const std::system_error&) {
      run(*j);  // no thread to be had: scanned here
    }
  }

  // Joins every scan and adds its finds; a scan that failed (memory) fails here.
  void finish() {
    while (!running_.empty()) collect_oldest();
  }

 private:
  static constexpr std::size_t MAX_RUNNING = 3;
  static constexpr std::size_t MIN_THREAD_BYTES = 32u << 10;
  static constexpr std::size_t MAX_HELD_BYTES = 64u << 20;

  struct Job {
    std::string name;
    std::string bytes;
    PackagePlace place;
    const Ranges* mapped;
    const std::vector<package::MarkedTarget>* links;
    HolderSet holders;
    std::exception_ptr failed;
    std::thread thread;
  };

  void run(Job& j) const {
    try {
      scan_xml_part(j.name, j.bytes, sought_, *j.mapped, *j.links, j.holders);
    } catch (...) {
      j.failed = std::current_exception();
    }
  }

  void collect_oldest() {
    const std::unique_ptr<Job> job = std::move(running_.front());
    running_.pop_front();
    if (job->thread.joinable()) job->thread.join();
    held_ -= job->bytes.size();
    if (job->failed) std::rethrow_exception(job->failed);
    for (const auto& [holder, i] : job->holders) {
      job->place.holder = holder;
      found_.emplace(job->place, i);
    }
  }

  const Sought& sought_;
  ResultSet& found_;
  std::deque<std::unique_ptr<Job>> running_;
  std::size_t held_ = 0;
};

// The place of an entry of the package: its part's label, or the object it lies in.
PackagePlace place_of(std::string_view entry, const ObjectContext& context) {
  PackagePlace place;
  if (context.inside) {
    place.label = "object";
    place.number = context.number;
  } else {
    const package::Place p = package::part_place(entry);
    place.label = std::string(p.label);
    place.number = p.number;
  }
  return place;
}

}  // namespace

class PartReadings {
 public:
  // One part read ahead: its readings, each once (finds are a set: a reading made again finds the
  // same), and the texts that the joined search reads, joined as it joins them. A part read raw
  // holds that one reading.
  struct Part {
    std::string bytes;
    std::vector<Reading> readings;
    std::string joined;
    std::size_t joined_count = 0;

    void take(Reading&& r) {
      if (r.kind == Reading::Kind::Raw) {
        readings.clear();
        readings.push_back(std::move(r));
        return;
      }
      if (r.kind == Reading::Kind::Text || r.kind == Reading::Kind::Node || r.kind == Reading::Kind::Field) {
        if (joined_count++ > 0) joined += ' ';
        joined += r.text;
      }
      std::string key{static_cast<char>(r.kind), static_cast<char>(r.number)};
      key += r.holder;
      key += '\0';
      key += r.text;
      if (seen_.insert(std::move(key)).second) readings.push_back(std::move(r));
    }
    void done() { std::unordered_set<std::string>().swap(seen_); }

   private:
    std::unordered_set<std::string> seen_;
  };

  // The part at `key` when it was read ahead with exactly these bytes.
  const Part* find(const std::string& key, std::string_view bytes) const {
    const auto it = parts_.find(key);
    return it != parts_.end() && it->second.bytes == bytes ? &it->second : nullptr;
  }

  std::map<std::string, Part> parts_;
};

std::shared_ptr<const PartReadings> read_parts_ahead(std::string_view package) {
  constexpr std::size_t MIN_PART_BYTES = 32u << 10;
  constexpr std::uint64_t MAX_PARTS_BYTES = 16u << 20;
  try {
    zipfile::Budget budget(zipfile::Limits{.total_bytes = MAX_PARTS_BYTES});
    auto archive = zipfile::Archive::open(package, &budget);
    if (!archive) return nullptr;
    package::ContentTypes types;
    if (const auto index = archive->find("[Content_Types].xml")) {
      auto ct = archive->read(*index);
      if (!ct) return nullptr;
      types = package::ContentTypes::parse(*ct);
    }
    // Word only: a workbook's large parts are mostly its sheets' data, read by the text model.
    if (!archive->find(docx::main_part(docx::Format::Docx))) return nullptr;
    auto out = std::make_shared<PartReadings>();
    for (const std::string& n : package::entry_names(*archive)) {
      if (docx::is_text_part(docx::Format::Docx, n) || docx::embedded_format(n) ||
          metafile::is_metafile_name(n) || !package::is_xml_part(n, types) ||
          unicode::ascii_lower(n) == "word/fonttable.xml" || n == "[Content_Types].xml")
        continue;
      const auto index = archive->find(n);
      if (!index) continue;
      auto part = archive->read(*index);
      if (!part) {
        if (part.error().code == error::ErrorCode::Limit) break;
        continue;
      }
      if (part->size() >= MIN_PART_BYTES) out->parts_[n].bytes = std::move(*part);
    }
    if (out->parts_.empty()) return nullptr;
    std::vector<std::pair<const std::string*, PartReadings::Part*>> parts;
    for (auto& [name, part] : out->parts_) parts.emplace_back(&name, &part);
    std::vector<char> failed(parts.size(), 0);
    auto read = [&](std::size_t i) {
      PartReadings::Part& part = *parts[i].second;
      try {
        XmlPart(*parts[i].first, NO_RANGES, NO_LINKS, [&](Reading&& r) {
          part.take(std::move(r));
        }).scan(part.bytes);
        part.done();
      } catch (...) {
        failed[i] = 1;
      }
    };
    // A thread for each part but the first, which is read here.
    std::vector<std::thread> threads;
    threads.reserve(parts.size());
    for (std::size_t i = 1; i < parts.size(); ++i) {
      try {
        threads.emplace_back(read, i);
      } catch (const std::system_error&) {
        read(i);
      }
    }
    read(0);
    for (std::thread& t : threads) t.join();
    // A part whose reading failed is read by the re-scan itself.
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (failed[i]) out->parts_.erase(std::string(*parts[i].first));
    return out;
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {

// The package a workbook's data queries are kept in: the base64 text of a "DataMashup" custom XML item
// decodes to a version, a little-endian length and that many bytes of ZIP archive. None for any other
// part; empty when the text does not decode to that shape.
std::optional<std::string> mashup_package(std::string_view part) {
  const auto xml = package::utf8_xml(part);
  if (!xml) return std::nullopt;
  // The root element's text: base64 needs no escapes, so raw text is the encoded bytes.
  std::string encoded;
  xml::Reader reader(xml->text());
  for (bool in_root = false;;) {
    auto e = reader.next();
    if (!e || !*e) return std::nullopt;
    const xml::Event& ev = **e;
    if (!in_root && (ev.kind == xml::EventKind::StartTag || ev.kind == xml::EventKind::EmptyTag)) {
      if (ev.kind == xml::EventKind::EmptyTag || xml::local_name(ev.name) != "DataMashup")
        return std::nullopt;
      in_root = true;
    } else if (in_root && ev.kind == xml::EventKind::Text) {
      encoded += ev.text;
    } else if (in_root && reader.depth() == 0) {
      break;
    }
  }
  std::string blob = eml::decode_transfer(encoded, "base64");
  if (blob.size() < 8) return std::string();
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 4; ++i)
    length |= std::uint64_t{static_cast<unsigned char>(blob[4 + i])} << (8 * i);
  if (length > blob.size() - 8) return std::string();
  return blob.substr(8, length);
}

// The tests of texts read outside the paragraphs (a message's headers, attributes and parts, the markup
// of an embedded text file): every text as words, link targets in every spelling of a value, other
// texts in every spelling of a value with digits, bytes in every encoding (`ByteForms`).
class OutsideTests {
 public:
  explicit OutsideTests(const Sought& sought)
      : sought_(sought),
        surfaces_(sought.surfaces()),
        all_(texts_of(surfaces_, false)),
        digits_(texts_of(surfaces_, true)),
        any_spelling_(all_),
        digit_spelling_(digits_) {
    for (std::size_t i = 0; i < surfaces_.needles().size(); ++i)
      if (has_digit(surfaces_.needles()[i].text)) digit_needle_.push_back(i);
  }

  // Adds each needle the text holds to `found` at `place` (its holder set by the text's kind).
  void test(const eml::OutsideText& t, PackagePlace place, ResultSet& found) {
    if (t.where == eml::OutsideText::Where::Bytes) {
      if (!byte_forms_) byte_forms_.emplace(surfaces_.needles());
      for (const std::size_t i : byte_forms_->found(t.text)) found.emplace(place, i);
      return;
    }
    std::vector<std::size_t> hits = surfaces_.in_text(t.text);
    if (t.where == eml::OutsideText::Where::Link) {
      place.holder = Holder{Holder::Kind::Link, {}};
      for (const std::size_t i : any_spelling_.found_in(t.text)) hits.push_back(i);
    } else {
      if (t.where == eml::OutsideText::Where::Attribute)
        place.holder = Holder{Holder::Kind::Attr, holder_attr(t.name)};
      for (const std::size_t k : digit_spelling_.found_in(t.text)) hits.push_back(digit_needle_[k]);
    }
    for (const std::size_t i : sought_.names_in(t.text)) hits.push_back(i);
    for (const std::size_t i : hits) found.emplace(place, i);
  }

 private:
  static bool has_digit(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; });
  }
  static std::vector<std::string> texts_of(const Surfaces& surfaces, bool digits_only) {
    std::vector<std::string> out;
    for (const Value& v : surfaces.needles())
      if (!digits_only || has_digit(v.text)) out.push_back(v.text);
    return out;
  }

  const Sought& sought_;
  const Surfaces& surfaces_;
  std::vector<std::string> all_, digits_;
  Spellings any_spelling_, digit_spelling_;
  std::vector<std::size_t> digit_needle_;  // needle index of each entry of `digits_`
  std::optional<ByteForms> byte_forms_;
};

// An embedded text file the paragraph model reads (`docx::TextFileKind`), for what its paragraphs do
// not hold: the attributes, comments, scripts and unknown tags of HTML, and the destinations of RTF
// (document information, bookmarks, field instructions) read with the model's runs left out. A plain
// text is all paragraphs. Finds name the entry: it is not rewritten outside its paragraphs.
void scan_text_file(std::string_view name, std::string_view bytes, std::optional<std::string_view> type,
                    const std::vector<std::pair<std::size_t, std::size_t>>& ranges, const PackagePlace& place,
                    const Sought& sought, ResultSet& found) {
  const auto decoded = docx::plain_text(bytes);
  if (!decoded) return;
  std::vector<eml::OutsideText> texts;
  switch (docx::text_file_kind(name, type, decoded->text)) {
    case docx::TextFileKind::Plain:
      return;
    case docx::TextFileKind::Html:
      texts = eml::html_outside_texts(decoded->text);
      break;
    case docx::TextFileKind::Rtf: {
      std::string rest;
      std::size_t at = 0;
      for (const auto& [start, end] : ranges) {
        if (start < at || end > decoded->text.size()) continue;
        rest.append(decoded->text, at, start - at);
        at = end;
      }
      rest.append(decoded->text, std::min(at, decoded->text.size()));
      texts.push_back({eml::OutsideText::Where::Body, 0, {}, escapes::rtf_decoded(rest)});
      break;
    }
  }
  OutsideTests tests(sought);
  for (const eml::OutsideText& t : texts) tests.test(t, place, found);
}

// The values in the entries of a workbook's data-query package, each found as in a binary entry: the
// package cannot be rewritten. One that does not open or read fails as an unreadable embedded package
// (a cap hit fails as the cap): its values could pass unseen.
docx::Result<void> scan_mashup(std::string_view package, const std::string& key, const PackagePlace& place,
                               const Surfaces& surfaces, ResultSet& found, zipfile::Budget& budget,
                               std::optional<ByteForms>& byte_forms) {
  const auto unreadable = [&] {
    return std::unexpected(docx::DocxError::embedded(docx::DocxError::Kind::EmbeddedUnreadable, key));
  };
  if (package.empty()) return unreadable();
  auto archive = zipfile::Archive::open(package, &budget);
  if (!archive) return unreadable();
  if (!byte_forms) byte_forms.emplace(surfaces.needles());
  PackagePlace at = place;
  at.entry = key;
  for (std::size_t index = 0; index < archive->size(); ++index) {
    auto entry = archive->read(index);
    if (!entry && entry.error().code == error::ErrorCode::Limit)
      return std::unexpected(error_of(entry.error(), docx::DocxError::Kind::Zip));
    if (!entry) return unreadable();
    for (const std::size_t i : byte_forms->found(*entry)) found.emplace(at, i);
  }
  return {};
}

// One package level, as `scan_package_into`; its XML parts go to `parts`.
docx::Result<void> walk_package(std::string_view bytes, std::string_view prefix, ObjectContext context,
                                unsigned depth, const Sought& sought, const MappedRanges& mapped,
                                const package::LinkMarks& marks, ResultSet& found, zipfile::Budget& budget,
                                std::optional<ByteForms>& byte_forms, PartScans& parts,
                                const PartReadings* ahead) {
  const Surfaces& surfaces = sought.surfaces();
  auto archive = zipfile::Archive::open(bytes, &budget);
  if (!archive) return std::unexpected(error_of(archive.error(), docx::DocxError::Kind::Zip));
  const std::vector<std::string> names = package::entry_names(*archive);
  package::ContentTypes types;
  if (const auto index = archive->find("[Content_Types].xml")) {
    auto ct = archive->read(*index);
    if (!ct) return std::unexpected(error_of(ct.error(), docx::DocxError::Kind::Io));
    types = package::ContentTypes::parse(*ct);
  }
  for (const std::string& n : names) {
    const std::string key = std::string(prefix) + n;
    // A value in an entry's own name (a picture or object named after a person) stays whatever is
    // done to the entry's content; relationship targets inside the package repeat the name. The file
    // name of an entry that holds no XML is read as file names are written.
    const std::string decoded_name = package::percent_decoded(n, false);
    std::vector<std::size_t> in_name = surfaces.in_text(decoded_name);
    if (!n.ends_with('/') && !package::is_xml_part(n, types)) {
      const auto slash = decoded_name.rfind('/');
      for (const std::size_t i : surfaces.in_name(
               std::string_view(decoded_name).substr(slash == std::string::npos ? 0 : slash + 1)))
        in_name.push_back(i);
    }
    if (!in_name.empty()) {
      const PackagePlace at = place_of(n, context);
      for (const std::size_t i : in_name) found.emplace(at, i);
    }
    if (docx::embedded_format(n)) {
      // A package that is not read would pass its values unchecked: one too deep or unreadable fails.
      if (depth >= 2)
        return std::unexpected(docx::DocxError::embedded(docx::DocxError::Kind::EmbeddedTooDeep, key));
      auto entry = package::read_entry(*archive, n);
      if (!entry) {
        if (entry.error().limit)
          return std::unexpected(docx::DocxError{docx::DocxError::Kind::Zip, entry.error().detail, true});
        return std::unexpected(docx::DocxError::embedded(docx::DocxError::Kind::EmbeddedUnreadable, key));
      }
      if (!*entry) {
        return std::unexpected(docx::DocxError::embedded(docx::DocxError::Kind::EmbeddedUnreadable, key));
      }
      ObjectContext inner = context;
      if (!context.inside) {
        inner.inside = true;
        const std::uint32_t number = package::part_number(n);
        inner.number = number != 0 ? std::optional<std::uint32_t>(number) : std::nullopt;
      }
      auto nested = walk_package(**entry, key + "!", inner, depth + 1, sought, mapped, marks, found, budget,
                                 byte_forms, parts, nullptr);
      if (!nested && nested.error().fatal) return nested;
      if (!nested) {
        return std::unexpected(docx::DocxError::embedded(docx::DocxError::Kind::EmbeddedUnreadable, key));
      }
      continue;
    }
    const bool is_metafile = metafile::is_metafile_name(n);
    // Font names and content types are the program's: only their document types are read.
    const bool types_only =
        !is_metafile && (unicode::ascii_lower(n) == "word/fonttable.xml" || n == "[Content_Types].xml");
    // An entry that is no XML part is read as bytes, unless the paragraph model reads it as text:
    // then what its paragraphs do not hold is read (`scan_text_file`).
    const bool as_bytes = !is_metafile && !types_only && !package::is_xml_part(n, types);
    if (as_bytes && n.ends_with("/")) continue;
    const auto text_file = as_bytes ? mapped.find(key) : mapped.end();
    const auto index = archive->find(n);
    if (!index)
      return std::unexpected(docx::DocxError{docx::DocxError::Kind::Zip, key + ": entry not found", false});
    auto part = archive->read(*index);
    if (!part) return std::unexpected(error_of(part.error(), docx::DocxError::Kind::Io));

    PackagePlace place = place_of(n, context);
    if (as_bytes) place.entry = key;
    if (types_only) {
      HolderSet holders;
      scan_document_types(*part, sought, holders);
      for (const auto& [holder, i] : holders) {
        place.holder = holder;
        found.emplace(place, i);
      }
      continue;
    }
    if (text_file != mapped.end()) {
      scan_text_file(n, *part, types.of(n), text_file->second, place, sought, found);
      continue;
    }
    if (!as_bytes && !is_metafile && docx::is_custom_xml_item(n)) {
      if (const auto queries = mashup_package(*part)) {
        auto done = scan_mashup(*queries, key, place, surfaces, found, budget, byte_forms);
        if (!done) return done;
      }
    }
    if (!as_bytes && !is_metafile) {
      const auto m = mapped.find(key);
      const auto l = marks.find(key);
      const bool plain = (m == mapped.end() || m->second.empty()) && (l == marks.end() || l->second.empty());
      if (const PartReadings::Part* read = plain && depth == 0 && ahead ? ahead->find(key, *part) : nullptr) {
        HolderSet holders;
        PartTests tests(sought, holders, false);
        for (const Reading& r : read->readings) tests.take(r);
        tests.finish_joined(read->joined, read->joined_count);
        for (const auto& [holder, i] : holders) {
          place.holder = holder;
          found.emplace(place, i);
        }
        continue;
      }
      parts.add(n, std::move(*part), std::move(place), m == mapped.end() ? NO_RANGES : m->second,
                l == marks.end() ? NO_LINKS : l->second);
      continue;
    }
    HolderSet holders;
    if (as_bytes) {
      if (!byte_forms) byte_forms.emplace(surfaces.needles());
      for (const std::size_t i : byte_forms->found(*part)) holders.emplace(Holder{}, i);
    } else {
      scan_metafile(*part, sought, holders);
    }
    for (const auto& [holder, i] : holders) {
      place.holder = holder;
      found.emplace(place, i);
    }
  }
  return {};
}

}  // namespace

docx::Result<void> scan_package_into(std::string_view bytes, std::string_view prefix, ObjectContext context,
                                     unsigned depth, const Surfaces& surfaces, const MappedRanges& mapped,
                                     const package::LinkMarks& marks, ResultSet& found,
                                     zipfile::Budget& budget, const ListedNames* names) {
  std::optional<ByteForms> byte_forms;
  const Sought sought(surfaces, names);
  PartScans parts(sought, found);
  auto done = walk_package(bytes, prefix, context, depth, sought, mapped, marks, found, budget, byte_forms,
                           parts, nullptr);
  if (!done) return done;
  parts.finish();
  return {};
}

namespace {

// The leak records of the places found, in place order.
std::vector<LeakHit> place_hits(const ResultSet& found, const Sought& sought) {
  std::vector<LeakHit> out;
  out.reserve(found.size());
  for (const auto& [place, i] : found) {
    const Value& v = sought.value(i);
    out.push_back(LeakHit{v.label, digest16(v.text), place, 0, unicode::char_count(v.text),
                          surface::is_common_word(v.text), TAG_OUTSIDE_MODEL});
  }
  return out;
}

}  // namespace

docx::Result<std::vector<LeakHit>> scan_package_for_leaks_except(
    std::string_view package, std::span<const Value> values, const MappedRanges& mapped,
    std::span<const std::string> listed, const package::LinkMarks& marks, const PartReadings* ahead,
    const ListedNames* names) {
  const Surfaces surfaces(values, listed);
  const Sought sought(surfaces, names);
  if (sought.empty()) return std::vector<LeakHit>{};
  ResultSet found;
  zipfile::Budget budget;
  std::optional<ByteForms> byte_forms;
  {
    PartScans parts(sought, found);
    auto done =
        walk_package(package, "", {}, 0, sought, mapped, marks, found, budget, byte_forms, parts, ahead);
    if (!done) return std::unexpected(done.error());
    parts.finish();
  }
  return place_hits(found, sought);
}

// ---- e-mail re-scan

std::vector<LeakHit> scan_message_for_leaks(const eml::EmlDocument& message,
                                            std::span<const std::size_t> skip, std::span<const Value> values,
                                            std::span<const std::string> listed, const ListedNames* names) {
  const Surfaces surfaces(values, listed);
  const Sought sought(surfaces, names);
  if (sought.empty()) return {};
  OutsideTests tests(sought);
  ResultSet found;
  for (const eml::OutsideText& t : message.outside_texts(skip)) {
    PackagePlace place;
    place.label = t.where == eml::OutsideText::Where::Header ? "mailheaders" : "mailpart";
    if (t.part != 0 || t.where != eml::OutsideText::Where::Header)
      place.number = static_cast<std::uint32_t>(std::min<std::size_t>(t.part, UINT32_MAX));
    tests.test(t, std::move(place), found);
  }
  return place_hits(found, sought);
}

// ---- paragraph test

namespace {

// Whole-word search of the paragraph test; the haystack's own rule (words for Latin terms of four or
// more letters and digits) is the counted setting and the short-word setting alike.
class ParagraphScan {
 public:
  ParagraphScan(std::span<const Value> values, std::span<const std::string> kept,
                std::span<const std::string> placeholders, std::span<const std::string> listed)
      : needles_(needles_of(values, 1)),
        listed_(listed_flags(needles_, listed)),
        kept_(kept),
        placeholders_(views(placeholders)),
        in_kept_(needles_.size()) {
    for (const Value& v : needles_) terms_.push_back(v.text);
    set_ = std::make_unique<surface::TermSet>(terms_);
    placeholder_set_ = std::make_unique<surface::TermSet>(placeholders_);
  }

  const std::vector<Value>& needles() const { return needles_; }
  std::span<const std::string_view> terms() const { return terms_; }
  const surface::TermSet& set() const { return *set_; }
  // The ranges covered by placeholders in the haystack.
  std::vector<surface::Range> places(const surface::Haystack& hay) const {
    return placeholders_.empty() ? std::vector<surface::Range>{} : hay.places(*placeholder_set_);
  }
  surface::WordContext context(std::size_t i, std::vector<surface::Range> excluded) const {
    return {std::move(excluded), listed_[i]};
  }

  std::uint8_t kept_tag(std::size_t i) {
    if (kept_.empty()) return TAG_SURVIVOR;
    if (!in_kept_[i]) in_kept_[i] = found_in_kept(i);
    return *in_kept_[i] ? TAG_IN_KEPT : TAG_SURVIVOR;
  }

  LeakHit record(std::size_t i, std::size_t paragraph, std::uint8_t tag) const {
    const Value& v = needles_[i];
    return {v.label,
            digest16(v.text),
            std::nullopt,
            paragraph,
            unicode::char_count(v.text),
            surface::is_common_word(v.text),
            tag};
  }

 private:
  bool found_in_kept(std::size_t i) {
    if (kept_hay_.empty()) {
      for (const std::string& k : kept_) kept_hay_.emplace_back(k);
    }
    const surface::WordContext ctx{{}, listed_[i]};
    return std::ranges::any_of(
        kept_hay_, [&](const surface::Haystack& h) { return !h.find_words_in(terms_[i], ctx).empty(); });
  }

  std::vector<Value> needles_;
  std::vector<bool> listed_;
  std::vector<std::string_view> terms_;
  std::span<const std::string> kept_;
  std::vector<std::string_view> placeholders_;
  std::vector<surface::Haystack> kept_hay_;
  std::vector<std::optional<bool>> in_kept_;
  std::unique_ptr<surface::TermSet> set_;              // the needles' texts
  std::unique_ptr<surface::TermSet> placeholder_set_;  // the placeholders
};

// The texts a hit may stand inside (placeholders), looked up by their lengths and first bytes, so
// that a text costs the same however many there are.
class Enclosing {
 public:
  explicit Enclosing(std::span<const std::string> texts) {
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const std::string& e = texts[k];
      if (e.empty()) continue;
      index_.try_emplace(e, k);  // a repeated text is found as its first copy
      first_[static_cast<unsigned char>(e[0])] = true;
      if (std::ranges::find(lengths_, e.size()) == lengths_.end()) lengths_.push_back(e.size());
    }
  }

  // Every place of every text in `text`: per text (in the given order) from the left, each place
  // after the end of the last.
  std::vector<surface::Range> occurrences(std::string_view text) const {
    if (index_.empty()) return {};
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> found;  // (text index, start, end)
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (!first_[static_cast<unsigned char>(text[at])]) continue;
      for (const std::size_t n : lengths_) {
        if (n > text.size() - at) continue;
        if (const auto it = index_.find(text.substr(at, n)); it != index_.end())
          found.emplace_back(it->second, at, at + n);
      }
    }
    std::ranges::sort(found);
    std::vector<surface::Range> out;
    std::size_t last = SIZE_MAX, reached = 0;
    for (const auto& [k, start, end] : found) {
      if (k != last) reached = 0;
      last = k;
      if (start < reached) continue;
      out.emplace_back(start, end);
      reached = end;
    }
    return out;
  }

 private:
  std::unordered_map<std::string_view, std::size_t> index_;  // text -> its first index
  std::vector<std::size_t> lengths_;
  bool first_[256] = {};
};

// The break at the start S[k] of paragraph k does not cut the hit [start, end) of `value` wrongly.
// `before` and `after` are the hit's text before and after the break.
bool boundary_passes(std::string_view before, std::string_view after,
                     std::span<const std::string_view> paragraphs, std::span<const std::size_t> starts,
                     std::size_t k, std::size_t start, std::string_view value) {
  if (!surface::breaks_off_a_number(before, after)) return true;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < before.size();) {
    const unicode::Char c = unicode::decode_at(before, i);
    if (!surface::ignored(c.cp)) ++kept;
    i += c.len;
  }
  if (surface::breaks_between_words(value, kept)) return true;
  for (std::size_t p = k; p-- > 0;) {
    const std::string_view text = paragraphs[p];
    const std::string_view trimmed = unicode::trim(text);
    if (trimmed.empty()) continue;
    if (surface::ends_in_a_broken_word(text)) return true;
    const std::size_t first = starts[p] + static_cast<std::size_t>(trimmed.data() - text.data());
    return first < start;
  }
  return false;
}

// Bytes of `text` outside ignored characters, counted up to `enough`.
std::size_t kept_bytes(std::string_view text, std::size_t enough) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size() && n < enough;) {
    const unicode::Char c = unicode::decode_at(text, i);
    if (!surface::ignored(c.cp)) n += c.len;
    i += c.len;
  }
  return n;
}

// Paragraphs a window of the split-value pass owns: hits that start in them are judged there.
constexpr std::size_t WINDOW_BYTES = 1u << 20;
// Kept bytes read beyond the owned paragraphs on each side, at the least: a hit, the placeholder
// around it and the word it continues into all lie within a few lengths of the longest text sought.
constexpr std::size_t MIN_MARGIN_BYTES = 1024;

// A hit of pass 2 over a break: its first paragraph, and whether every break inside it passes.
struct SplitHit {
  std::size_t first_paragraph = 0;
  bool passes = false;
};

}  // namespace

// ---- listed names

namespace {

// Whether the term has the writings of a name (`lexicon::Lexicon::deny_hits`), not only its own.
bool has_name_writings(std::string_view term, const std::optional<std::string>& kind) {
  if (kind) return *kind == "person" || *kind == "organization" || *kind == "address";
  return unicode::split_white_space(term).size() >= 2;
}

}  // namespace

ListedNames::ListedNames(const lexicon::Lexicon& listed, std::span<const std::string> kept, Terms terms)
    : kept_(kept.begin(), kept.end()), whole_words_(terms == Terms::Names) {
  std::vector<lexicon::DenyEntry> entries;
  std::vector<lexicon::DenyEntry> surnames;
  std::vector<std::string> words_of;
  for (auto& [term, kind] : listed.deny_entries()) {
    if (terms == Terms::Names && !has_name_writings(term, kind)) continue;
    const std::vector<std::string_view> words = unicode::split_white_space(term);
    // Every writing holds the term's last word whole; in a text of ASCII alone it is written as
    // itself, letter case aside, with white space only after a hyphen or between spaced letters.
    const std::string_view last = words.empty() ? std::string_view() : words.back();
    if (last.empty() ||
        std::ranges::any_of(last, [](char c) { return static_cast<unsigned char>(c) >= 0x80 || c == '@'; }))
      every_ = true;
    else
      words_of.push_back(unicode::ascii_lower(last.substr(0, std::max<std::size_t>(1, last.find('-')))));
    if (kind == "person" && words.size() >= 2) {
      surnames.emplace_back(std::string(words.back()), "person");
      owner_.emplace(std::string(words.back()), entries.size());
    }
    terms_.push_back({term, kind ? *kind : "custom"});
    entries.emplace_back(std::move(term), std::move(kind));
  }
  listed_ = lexicon::Lexicon::with_kinds(entries, {});
  titled_ = lexicon::Lexicon::with_kinds(surnames, {});
  const std::vector<std::string_view> needles(words_of.begin(), words_of.end());
  if (!needles.empty()) words_ = std::make_unique<pattern::Literals>(needles);
}

ListedNames::~ListedNames() = default;

std::size_t ListedNames::index_of(std::string_view term) const {
  const auto it =
      std::ranges::lower_bound(terms_, term, {}, [](const Value& v) -> std::string_view { return v.text; });
  return static_cast<std::size_t>(it - terms_.begin());
}

bool ListedNames::is_kept(std::string_view text) const {
  return std::find(kept_.begin(), kept_.end(), text) != kept_.end();
}

bool ListedNames::may_hold(std::string_view text) const {
  if (terms_.empty()) return false;
  if (every_) return true;
  std::string lower(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) return true;
    lower[i] = static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
  }
  // Three letters each followed by one space: `deny_hits` then reads letter-spaced writings.
  std::size_t run = 0;
  for (std::size_t i = 0; i + 1 < text.size() && run<3; i += run> 0 ? 2 : 1)
    run = unicode::is_ascii_alpha(static_cast<unsigned char>(text[i])) && text[i + 1] == ' ' ? run + 1 : 0;
  return run >= 3 || (words_ && !words_->find_all(lower).empty());
}

std::vector<ListedNames::Hit> ListedNames::hits(std::string_view text) const {
  std::vector<Hit> out;
  if (!may_hold(text)) return out;
  const zhconv::Simplified simplified = zhconv::t2s_normalize(text);
  const std::string_view nv = simplified.view();
  const auto alone = [&](std::size_t start, std::size_t end) {
    return !whole_words_ || lexicon::stands_alone(nv, start, end);
  };
  for (const lexicon::LexiconHit& h : listed_.deny_hits(nv))
    if (!h.from_overlay && alone(h.start, h.end) && !is_kept(text.substr(h.start, h.end - h.start)))
      out.push_back({index_of(h.text), h.start, h.end});
  if (owner_.empty()) return out;
  for (const lexicon::LexiconHit& h : titled_.deny_hits(nv)) {
    // The word before the surname, past white space and an opening mark.
    std::size_t at = h.start;
    while (at > 0 && unicode::is_white_space(unicode::decode_before(nv, at).cp))
      at -= unicode::decode_before(nv, at).len;
    if (at == h.start) continue;
    std::size_t from = at;
    while (from > 0) {
      const unicode::Char c = unicode::decode_before(nv, from);
      if (unicode::is_white_space(c.cp) || c.cp == U'(' || c.cp == U'"' || c.cp == 0x201C) break;
      from -= c.len;
    }
    if (!short_forms::is_title(nv.substr(from, at - from)) || !alone(h.start, h.end)) continue;
    if (is_kept(text.substr(from, h.end - from)) || is_kept(text.substr(h.start, h.end - h.start))) continue;
    const auto o = owner_.find(h.text);
    if (o != owner_.end()) out.push_back({o->second, from, h.end});
  }
  return out;
}

std::vector<std::size_t> ListedNames::in(std::string_view text) const {
  std::vector<std::size_t> out;
  for (const Hit& h : hits(text)) out.push_back(h.term);
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<LeakHit> listed_names_in(std::span<const std::string_view> paragraphs,
                                     const lexicon::Lexicon& listed, std::span<const std::string> kept) {
  std::vector<LeakHit> out;
  const ListedNames names(listed, kept);
  if (names.empty()) return out;
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    for (const ListedNames::Hit& h : names.hits(paragraphs[p])) {
      const Value& v = names.terms()[h.term];
      out.push_back({v.label, digest16(v.text), std::nullopt, p, unicode::char_count(v.text),
                     surface::is_common_word(v.text), TAG_SURVIVOR});
    }
  }
  return out;
}

std::vector<LeakHit> split_names_in(std::span<const std::string_view> paragraphs,
                                    std::span<const table_names::CellPlace> places,
                                    const lexicon::Lexicon& listed, std::span<const std::string> kept) {
  std::vector<LeakHit> out;
  const std::vector<std::string> persons = table_names::persons_of(listed);
  const table_names::SplitNames names(persons);
  if (names.empty()) return out;
  for (const table_names::Found& f : names.in(paragraphs, places)) {
    const std::string_view cell = paragraphs[f.paragraph].substr(f.start, f.end - f.start);
    if (std::ranges::find(kept, cell) != kept.end()) continue;
    const std::string_view named = f.person ? std::string_view(persons[*f.person]) : cell;
    out.push_back({"person", digest16(named), std::nullopt, f.paragraph, unicode::char_count(named),
                   surface::is_common_word(named), TAG_SURVIVOR});
  }
  return out;
}

std::vector<LeakHit> scan_for_leaks_in(std::span<const std::string> paragraphs, std::span<const Value> values,
                                       std::span<const std::string> kept,
                                       std::span<const std::string> placeholders,
                                       std::span<const std::string> listed,
                                       std::span<const std::string> enclosing, const Stop& stop) {
  const std::vector<std::string_view> views(paragraphs.begin(), paragraphs.end());
  return scan_for_leaks_in(std::span<const std::string_view>(views), values, kept, placeholders, listed,
                           enclosing, stop);
}

std::vector<LeakHit> scan_for_leaks_in(std::span<const std::string_view> paragraphs,
                                       std::span<const Value> values, std::span<const std::string> kept,
                                       std::span<const std::string> placeholders,
                                       std::span<const std::string> listed,
                                       std::span<const std::string> enclosing, const Stop& stop) {
  ParagraphScan scan(values, kept, placeholders, listed);
  std::vector<LeakHit> out;
  if (scan.needles().empty()) return out;
  std::set<std::pair<std::size_t, std::string_view>> recorded;  // (paragraph, needle text)
  const Enclosing enclosing_index(enclosing);

  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    if (stop && stop()) return out;
    const surface::Haystack hay{std::string(paragraphs[p])};
    const std::vector<surface::Range> excluded = scan.places(hay);
    // Found once a needle stands in the paragraph: most paragraphs hold none.
    std::optional<std::vector<surface::Range>> enclosed_or;
    for (const auto& [i, hits] : hay.hits_by_term(scan.set())) {
      const auto words = hay.words_among(hits, scan.terms()[i], scan.context(i, excluded));
      if (words.empty()) continue;
      if (!enclosed_or) enclosed_or = enclosing_index.occurrences(paragraphs[p]);
      const std::vector<surface::Range>& enclosed = *enclosed_or;
      const bool inside = !enclosed.empty() && std::ranges::all_of(words, [&](const surface::Range& w) {
        return std::ranges::any_of(
            enclosed, [&](const surface::Range& e) { return e.first <= w.first && w.second <= e.second; });
      });
      out.push_back(scan.record(i, p, inside ? TAG_ENCLOSED : scan.kept_tag(i)));
      recorded.emplace(p, scan.terms()[i]);
    }
  }

  // Values a break may split: of several words, and e-mail addresses, which a line break may cut
  // after their "@" or a "." ("anna.falcon@" over "example.com").
  std::vector<std::size_t> multi;
  for (std::size_t i = 0; i < scan.needles().size(); ++i) {
    const std::string_view term = scan.terms()[i];
    const std::size_t at = term.find('@');
    if (multi_word(term) || (at != std::string_view::npos && term.find('.', at) != std::string_view::npos))
      multi.push_back(i);
  }
  if (multi.empty() || paragraphs.size() < 2) return out;

  // Pass 2 reads the paragraphs joined by spaces, one window at a time: each window is a slice of
  // the joined text from a paragraph start (with the space before it) to a paragraph end (with the
  // space after it), so every position in it reads as in the whole joined text.
  const std::size_t n = paragraphs.size();
  std::vector<std::size_t> starts(n);  // of each paragraph in the joined text
  for (std::size_t p = 1; p < n; ++p) starts[p] = starts[p - 1] + paragraphs[p - 1].size() + 1;
  auto paragraph_at = [&](std::size_t at) {
    return static_cast<std::size_t>(std::ranges::upper_bound(starts, at) - starts.begin()) - 1;
  };
  std::vector<std::string_view> multi_terms;
  std::size_t longest = 0;
  for (const std::size_t i : multi) {
    multi_terms.push_back(scan.terms()[i]);
    longest = std::max(longest, scan.terms()[i].size());
  }
  for (const std::string& ph : placeholders) longest = std::max(longest, ph.size());
  const std::size_t margin = std::max(MIN_MARGIN_BYTES, 4 * longest + 64);

  std::vector<std::vector<SplitHit>> split(multi.size());
  std::string text;
  for (std::size_t own = 0; own < n;) {
    if (stop && stop()) return out;
    std::size_t own_end = own, own_bytes = 0;
    while (own_end < n && (own_end == own || own_bytes < WINDOW_BYTES))
      own_bytes += paragraphs[own_end++].size() + 1;
    std::size_t from = own;
    for (std::size_t got = 0; from > 0 && got < margin;) got += kept_bytes(paragraphs[--from], margin - got);
    std::size_t to = own_end;
    for (std::size_t got = 0; to < n && got < margin;) got += kept_bytes(paragraphs[to++], margin - got);

    text.clear();
    if (from > 0) text += ' ';
    for (std::size_t p = from; p < to; ++p) {
      if (p > from) text += ' ';
      text += paragraphs[p];
    }
    if (to < n) text += ' ';
    const std::size_t base = starts[from] - (from > 0 ? 1 : 0);  // of the window in the joined text
    const std::size_t owned_from = starts[own];
    const std::size_t owned_to = own_end < n ? starts[own_end] : std::string_view::npos;
    const surface::Haystack hay{std::move(text)};
    const std::string_view window = hay.text();
    const std::vector<surface::Range> excluded = scan.places(hay);
    const auto multi_hits = hay.hits_of(multi_terms);
    for (std::size_t m = 0; m < multi.size(); ++m) {
      if (multi_hits[m].empty()) continue;
      const std::size_t i = multi[m];
      const std::string_view term = scan.terms()[i];
      const alias::EntityClass::Kind kind = alias::label_class(scan.needles()[i].label).kind();
      const bool named = kind != alias::EntityClass::Kind::Value;
      for (const auto& [local_start, local_end] :
           hay.words_among(multi_hits[m], term, scan.context(i, excluded))) {
        const std::size_t start = base + local_start, end = base + local_end;
        if (start < owned_from || start >= owned_to) continue;
        SplitHit hit{paragraph_at(start), true};
        const std::size_t last = paragraph_at(end - 1);
        if (hit.first_paragraph == last) continue;  // pass 1's
        for (std::size_t k = hit.first_paragraph + 1; named && hit.passes && k <= last; ++k) {
          const std::size_t cut = starts[k] - base;
          hit.passes =
              boundary_passes(window.substr(local_start, cut - local_start),
                              window.substr(cut, local_end - cut), paragraphs, starts, k, start, term);
        }
        split[m].push_back(hit);
      }
    }
    own = own_end;
  }

  for (std::size_t m = 0; m < multi.size(); ++m) {
    const std::size_t i = multi[m];
    const std::string_view term = scan.terms()[i];
    for (const SplitHit& hit : split[m]) {
      if (recorded.contains({hit.first_paragraph, term}) || !hit.passes) continue;
      out.push_back(scan.record(i, hit.first_paragraph, scan.kept_tag(i)));
      recorded.emplace(hit.first_paragraph, term);
    }
  }
  return out;
}

}  // namespace rescan
