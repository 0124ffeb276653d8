#include "desktop/src/pipeline/refill_markup.h"

// The HTML pass is a reduced form of the standard's tokenizer, a loop over the bytes with one state
// per kind of place: it follows tags with their attributes and quotes, comments and declarations, and
// the elements whose text is not markup (script, style and the like, read raw; title and textarea, read
// as text with references). Each change of place is recorded with its first byte, so the place of a
// placeholder is one binary search. Nothing nests, so no stack is needed.
//
// The CSV pass notes the contents of the quoted fields (which may span lines); a placeholder outside
// them stands in an unquoted field, which ends at a delimiter or the line's end.

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "engine/src/escapes.h"
#include "engine/src/json_write.h"
#include "engine/src/package.h"
#include "engine/src/unicode.h"

namespace pipeline {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_html_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Elements whose text ends only at their own end tag: read raw, or as text with references.
constexpr std::array<std::string_view, 7> RAW_TEXT = {"script",  "style",    "xmp",      "iframe",
                                                      "noembed", "noframes", "plaintext"};
constexpr std::array<std::string_view, 2> ESCAPABLE_TEXT = {"title", "textarea"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Where "</name" (any case) followed by a blank, "/" or ">" starts at or after `from`; the end when
// there is none.
std::size_t end_tag_of(std::string_view text, std::string_view name, std::size_t from) {
  for (std::size_t at = text.find("</", from); at != std::string_view::npos; at = text.find("</", at + 2)) {
    const std::size_t after = at + 2 + name.size();
    if (after > text.size()) break;
    if (unicode::ascii_lower(text.substr(at + 2, name.size())) != name) continue;
    if (after == text.size() || is_html_blank(text[after]) || text[after] == '/' || text[after] == '>')
      return at;
  }
  return text.size();
}

std::vector<std::pair<std::size_t, HtmlPlace>> html_places(std::string_view text) {
  std::vector<std::pair<std::size_t, HtmlPlace>> places{{0, HtmlPlace::Text}};
  const auto mark = [&](std::size_t at, HtmlPlace place) {
    if (places.back().second == place) return;
    if (places.back().first == at)
      places.back().second = place;
    else
      places.emplace_back(at, place);
  };
  const auto find_or_end = [&](std::string_view what, std::size_t from) {
    const std::size_t at = text.find(what, from);
    return at == std::string_view::npos ? text.size() : at;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= text.size()) break;
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with("<!--")) {  // a comment, to where a browser ends it
      mark(lt, HtmlPlace::Comment);
      const std::size_t end = std::min(text.size(), escapes::comment_end(text, lt));
      mark(end, HtmlPlace::Text);
      i = end;
      continue;
    }
    const bool closing = rest[1] == '/';
    if (!is_ascii_letter(rest[1]) && !(closing && rest.size() > 2 && is_ascii_letter(rest[2]))) {
      if (rest[1] == '!' || rest[1] == '?' || closing) {  // a declaration or bogus comment, to ">"
        mark(lt, HtmlPlace::Comment);
        const std::size_t end = std::min(text.size(), find_or_end(">", lt + 2) + 1);
        mark(end, HtmlPlace::Text);
        i = end;
      } else {
        i = lt + 1;  // a "<" of the text
      }
      continue;
    }
    // A tag: its name, then attributes up to ">".
    mark(lt, HtmlPlace::Tag);
    std::size_t at = lt + (closing ? 2 : 1);
    const std::size_t name_start = at;
    while (at < text.size() && !is_html_blank(text[at]) && text[at] != '/' && text[at] != '>') ++at;
    const std::string name = unicode::ascii_lower(text.substr(name_start, at - name_start));
    bool self_closing = false;
    while (at < text.size() && text[at] != '>') {
      const char c = text[at];
      if (is_html_blank(c) || c == '/') {
        self_closing = c == '/';
        ++at;
        continue;
      }
      self_closing = false;
      while (at < text.size() && !is_html_blank(text[at]) && text[at] != '/' && text[at] != '>' &&
             text[at] != '=')
        ++at;  // the attribute's name
      while (at < text.size() && is_html_blank(text[at])) ++at;
      if (at >= text.size() || text[at] != '=') continue;
      ++at;
      while (at < text.size() && is_html_blank(text[at])) ++at;
      if (at >= text.size()) break;
      if (text[at] == '"' || text[at] == '\'') {
        const char quote = text[at];
        mark(at + 1, quote == '"' ? HtmlPlace::DoubleQuoted : HtmlPlace::SingleQuoted);
        at = std::min(text.size(), find_or_end(std::string_view(&quote, 1), at + 1));
        mark(at, HtmlPlace::Tag);
        if (at < text.size()) ++at;
      } else if (text[at] != '>') {
        mark(at, HtmlPlace::Unquoted);
        while (at < text.size() && !is_html_blank(text[at]) && text[at] != '>') ++at;
        mark(at, HtmlPlace::Tag);
      }
    }
    i = std::min(text.size(), at + 1);
    if (!closing && !self_closing && (listed(RAW_TEXT, name) || listed(ESCAPABLE_TEXT, name))) {
      mark(i, listed(RAW_TEXT, name) ? HtmlPlace::RawText : HtmlPlace::Text);
      i = end_tag_of(text, name, i);  // the end tag is read as a tag in the next round
    } else {
      mark(i, HtmlPlace::Text);
    }
  }
  return places;
}

void put_reference(std::string& out, char32_t cp) {
  out += "&#";
  out += std::to_string(static_cast<std::uint32_t>(cp));
  out += ';';
}

std::string escape_html(std::string_view value, HtmlPlace place, text::SourceEncoding encoding) {
  std::string out;
  out.reserve(value.size() + 8);
  const bool references = place == HtmlPlace::Text || place == HtmlPlace::DoubleQuoted ||
                          place == HtmlPlace::SingleQuoted || place == HtmlPlace::Unquoted;
  for (const unicode::CharAt c : unicode::chars(value)) {
    const char32_t cp = c.cp;
    switch (place) {
      case HtmlPlace::RawText:
        // Only an end tag ends the element: "</" never reaches the file.
        if (cp == U'/' && !out.empty() && out.back() == '<') {
          out += "\\/";
          continue;
        }
        break;
      case HtmlPlace::Comment:
        if (cp == U'>') {  // a comment or declaration ends at its first ">"
          out += "&gt;";
          continue;
        }
        break;
      default:
        if (cp == U'&') {
          out += "&amp;";
          continue;
        }
        if (cp == U'<') {
          out += "&lt;";
          continue;
        }
        if (cp == U'>') {
          out += "&gt;";
          continue;
        }
        if ((cp == U'"' && place != HtmlPlace::Text && place != HtmlPlace::SingleQuoted) ||
            (cp == U'\'' && place != HtmlPlace::Text && place != HtmlPlace::DoubleQuoted) ||
            ((place == HtmlPlace::Unquoted || place == HtmlPlace::Tag) &&
             (cp == U'=' || cp == U'`' || (cp < 0x80 && is_html_blank(static_cast<char>(cp)))))) {
          put_reference(out, cp);
          continue;
        }
        if (references && !encoding_holds(encoding, cp)) {
          put_reference(out, cp);
          continue;
        }
        break;
    }
    out.append(value.substr(c.at, c.len));
  }
  return out;
}

HtmlPlace place_in(std::span<const std::pair<std::size_t, HtmlPlace>> places, std::size_t at) {
  const auto after = std::upper_bound(places.begin(), places.end(), at,
                                      [](std::size_t a, const auto& p) { return a < p.first; });
  return after == places.begin() ? HtmlPlace::Text : std::prev(after)->second;
}

// Bytes of text read on each side of a line break to find a placeholder across it; longer than any
// placeholder.
constexpr std::size_t WRAP_WINDOW = 128;

bool is_wrap_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A text as its reader sees it where escapes spell characters (RTF Unicode escapes, Markdown's
// escaped brackets): `text` is the reading, and each entry of `escapes` one character written by an
// escape, as (its first byte in the reading, its bytes there, the raw range of the escape).
struct Reading {
  struct Escape {
    std::size_t at = 0, length = 0, raw_start = 0, raw_end = 0;
  };
  std::string text;
  std::vector<Escape> escapes;

  // The raw offset of a character boundary of the reading.
  std::size_t raw_of(std::size_t at) const {
    const auto after = std::upper_bound(escapes.begin(), escapes.end(), at,
                                        [](std::size_t a, const Escape& e) { return a < e.at; });
    if (after == escapes.begin()) return at;
    const Escape& e = *std::prev(after);
    return at == e.at ? e.raw_start : e.raw_end + (at - e.at - e.length);
  }
};

// Takes "\uN" off the front of `rest` (with its blank delimiter, and then `skip` fallback units: a
// "\'hh" or one other character); the code unit, or none (rest unchanged).
std::optional<std::uint16_t> try_take_unicode_escape(std::string_view& rest, std::size_t skip) {
  std::string_view s = rest;
  if (!s.starts_with("\\u")) return std::nullopt;
  s.remove_prefix(2);
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  std::int32_t n = 0;
  std::size_t digits = 0;
  while (!s.empty() && is_digit(s[0]) && digits < 6) {
    n = n * 10 + (s[0] - '0');
    s.remove_prefix(1);
    ++digits;
  }
  if (digits == 0 || n > 65535) return std::nullopt;
  if (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  for (; skip > 0 && !s.empty(); --skip) {
    if (s.starts_with("\\'") && s.size() >= 4)
      s.remove_prefix(4);
    else if (s[0] != '\\' && s[0] != '{' && s[0] != '}')
      s.remove_prefix(1);
    else
      break;
  }
  rest = s;
  return static_cast<std::uint16_t>(negative ? 65536 - n : n);
}

// The reading of an RTF text; "\ucN" sets the fallback's length for the rest of its group.
Reading read_rtf(std::string_view text) {
  Reading r;
  r.text.reserve(text.size());
  std::vector<std::size_t> uc{1};
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{' || c == '}') {
      if (c == '{') uc.push_back(uc.back());
      if (c == '}' && uc.size() > 1) uc.pop_back();
      r.text += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      r.text += c;
      ++i;
      continue;
    }
    if (text.substr(i).starts_with("\\uc") && i + 3 < text.size() && is_digit(text[i + 3])) {
      std::size_t end = i + 3, n = 0;
      while (end < text.size() && is_digit(text[end]) && n < 100) n = n * 10 + (text[end++] - '0');
      uc.back() = n;
    }
    std::string_view rest = text.substr(i);
    const auto unit = try_take_unicode_escape(rest, uc.back());
    if (!unit) {  // another control word or symbol: its backslash and the next byte as they stand
      r.text.append(text, i, 2);
      i += 2;
      continue;
    }
    char32_t cp = *unit;
    std::size_t end = text.size() - rest.size();
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::string_view low_rest = rest;
      const auto low = try_take_unicode_escape(low_rest, uc.back());
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        end = text.size() - low_rest.size();
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    const std::size_t at = r.text.size();
    unicode::append_utf8(r.text, cp);
    r.escapes.push_back({at, r.text.size() - at, i, end});
    i = end;
  }
  return r;
}

// The reading of a Markdown text: "\\[" and "\\]" are the brackets they escape.
Reading read_markdown_brackets(std::string_view text) {
  Reading r;
  r.text.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '[' || text[i + 1] == ']')) {
      r.escapes.push_back({r.text.size(), 1, i, i + 2});
      r.text += text[++i];
    } else {
      r.text += text[i];
      if (text[i] == '\\' && i + 1 < text.size())
        r.text += text[++i];  // "\\\\[": an escaped backslash, then "["
    }
  }
  return r;
}

// Takes "\uXXXX" off the front of `rest`; the code unit, or none (rest unchanged).
std::optional<std::uint16_t> try_take_json_escape(std::string_view& rest) {
  if (rest.size() < 6 || !rest.starts_with("\\u")) return std::nullopt;
  std::uint16_t unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const char c = rest[k];
    const int digit = is_digit(c)            ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = static_cast<std::uint16_t>(unit * 16 + digit);
  }
  rest.remove_prefix(6);
  return unit;
}

// The reading of a JSON text: inside its strings, a "\u" escape (a pair of them for a character beyond
// the BMP) of a character that needs none is that character, as a writer that escapes everything
// outside ASCII spells it ("\u5f20"); the escapes a string needs (a quote, a backslash, a control
// character) stay as written, so the reading is JSON of the same structure.
Reading read_json_escapes(std::string_view text) {
  Reading r;
  r.text.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\' || i + 1 >= text.size()) {
      r.text += c;
      ++i;
      continue;
    }
    std::string_view rest = text.substr(i);
    const auto unit = try_take_json_escape(rest);
    char32_t cp = unit.value_or(0);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::string_view low_rest = rest;
      const auto low = try_take_json_escape(low_rest);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        rest = low_rest;
      }
    }
    if (!unit || cp < 0x20 || cp == U'"' || cp == U'\\' || cp == 0x7F || (cp >= 0xD800 && cp <= 0xDFFF)) {
      r.text.append(text, i, 2);  // an escape the string needs, or no "\u" escape: as it stands
      i += 2;
      continue;
    }
    const std::size_t at = r.text.size(), end = text.size() - rest.size();
    unicode::append_utf8(r.text, cp);
    r.escapes.push_back({at, r.text.size() - at, i, end});
    i = end;
  }
  return r;
}

// The contents of the strings of a JSON text, [after the opening quote, before the closing one or the
// text's end), ascending; a backslash escapes the byte after it.
std::vector<std::pair<std::size_t, std::size_t>> json_strings(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
    out.emplace_back(i + 1, std::min(j, text.size()));
    i = j;
  }
  return out;
}

// The delimiter of a CSV text: of ",", ";" and tab, the one its first line holds most often (quoted
// stretches left out); "," when it holds none.
char csv_delimiter(std::string_view text) {
  std::size_t counts[3] = {0, 0, 0};
  constexpr char DELIMITERS[3] = {',', ';', '\t'};
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    for (std::size_t i = 0; i < 3; ++i) counts[i] += c == DELIMITERS[i];
  }
  const std::size_t most = static_cast<std::size_t>(std::max_element(counts, counts + 3) - counts);
  return counts[most] == 0 ? ',' : DELIMITERS[most];
}

// The contents of the quoted fields of a CSV text, [after the opening quote, before the closing one or
// the text's end), ascending. A quote opens a field only as its first character; "" inside is a quote.
std::vector<std::pair<std::size_t, std::size_t>> csv_quoted_fields(std::string_view text, char delimiter) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  bool field_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (field_start && c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && !(text[j] == '"' && (j + 1 >= text.size() || text[j + 1] != '"')))
        j += text[j] == '"' ? 2 : 1;
      out.emplace_back(i + 1, std::min(j, text.size()));
      i = j;
      field_start = false;
      continue;
    }
    field_start = c == delimiter || c == '\n' || c == '\r';
  }
  return out;
}

// Whether a value in an unquoted CSV field would end it or change how it reads.
bool breaks_unquoted_field(std::string_view value, char delimiter) {
  return value.find_first_of("\"\r\n") != std::string_view::npos ||
         value.find(delimiter) != std::string_view::npos;
}

std::string double_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out;
}

// Elements that mark up text within a line: a tag of one inside a placeholder ("<b>[Person</b> B]")
// is the writer's formatting, not a boundary. "br" is a line break and reads as a blank.
constexpr std::array<std::string_view, 30> INLINE_TAGS = {
    "a",     "abbr", "b",      "bdi",    "bdo", "big", "br",   "cite", "code", "del",
    "dfn",   "em",   "font",   "i",      "ins", "kbd", "mark", "q",    "s",    "samp",
    "small", "span", "strike", "strong", "sub", "sup", "tt",   "u",    "var",  "wbr"};

// A stretch of markup a writer may put inside a placeholder, and how a reader reads it.
struct Separator {
  std::size_t raw_start = 0, raw_end = 0;
  std::string_view reading;  // " " for a line break, "" for a tag
  bool inside_word = false;  // a line break between Han characters, read as nothing
};

bool is_quote_or_blank(char c) { return c == '>' || c == ' ' || c == '\t'; }

// The line breaks of a text that a writer may have put inside a placeholder: each with the blanks
// before it and the next line's indentation and quote marks ("> ", ">>", "> > "). A break next to a
// line with nothing else is a paragraph's end, and one after two blanks or a backslash in Markdown a
// break that shows: neither is a separator. In HTML only breaks in text count, and only blanks follow.
std::vector<Separator> line_separators(std::string_view text, Markup markup,
                                       std::span<const std::pair<std::size_t, HtmlPlace>> places) {
  std::vector<Separator> out;
  const bool html = markup == Markup::Html;
  std::size_t line_start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
    const std::size_t this_line = line_start;
    line_start = nl + 1;
    if (html && place_in(places, nl) != HtmlPlace::Text) continue;
    std::size_t content = this_line;  // after the line's own quote marks and indentation
    while (!html && content < nl && is_quote_or_blank(text[content])) ++content;
    std::size_t from = nl;
    if (from > content && text[from - 1] == '\r') --from;
    const std::size_t break_at = from;
    while (from > content && is_wrap_blank(text[from - 1])) --from;
    if (from <= content) continue;  // a line with nothing on it
    if (markup == Markup::Markdown && (break_at - from >= 2 || text[from - 1] == '\\'))  // a break that shows
      continue;
    std::size_t to = nl + 1;
    while (to < text.size() && (html ? is_wrap_blank(text[to]) : is_quote_or_blank(text[to]))) ++to;
    if (to >= text.size() || text[to] == '\n' || text[to] == '\r') continue;
    Separator sep{from, to, " ", false};
    if (from == break_at) {
      const char32_t before = unicode::decode_before(text, from).cp;
      const char32_t after = unicode::decode_at(text, to).cp;
      sep.inside_word = unicode::is_wide_han(before) || unicode::is_wide_han(after);
      if (sep.inside_word) sep.reading = "";
    }
    out.push_back(sep);
  }
  return out;
}

// The tags of inline elements in an HTML text, each read as nothing ("br" as a blank).
std::vector<Separator> tag_separators(std::string_view text,
                                      std::span<const std::pair<std::size_t, HtmlPlace>> places) {
  std::vector<Separator> out;
  // Walked from the back, so that a tag's end is known without a scan per tag: a run of tags with no
  // text between them (empty table cells) costs its length, not its square. Each tag of such a run is
  // a separator of its own, so a block's tag beside an inline one still ends the line.
  std::size_t next = text.size();  // where the text or the tag after `i` begins
  for (std::size_t i = places.size(); i-- > 0;) {
    const auto [at, place] = places[i];
    const std::size_t end = next;
    const bool starts_tag = place == HtmlPlace::Tag && text[at] == '<';
    if (place == HtmlPlace::Text || starts_tag) next = at;
    if (!starts_tag) continue;
    if (end > text.size() || text[end - 1] != '>') continue;
    std::size_t name = at + 1;
    if (name < end && text[name] == '/') ++name;
    std::size_t name_end = name;
    while (name_end < end && is_ascii_letter(text[name_end])) ++name_end;
    const std::string tag = unicode::ascii_lower(text.substr(name, name_end - name));
    if (!listed(INLINE_TAGS, tag)) continue;
    out.push_back({at, end, tag == "br" ? " " : "", false});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

void join_wrapped_placeholders(std::string& text, Markup markup, const refill::Finder& finder) {
  if ((markup != Markup::Html && markup != Markup::Markdown) || text.find('\n') == std::string::npos) return;
  const bool html = markup == Markup::Html;
  const auto places = html ? html_places(text) : std::vector<std::pair<std::size_t, HtmlPlace>>{};
  std::string out;
  std::size_t copied = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1)) {
    std::size_t from = nl, to = nl + 1;  // the blanks around the break
    while (from > copied && is_wrap_blank(text[from - 1])) --from;
    while (to < text.size() && is_wrap_blank(text[to])) ++to;
    if (from == 0 || from == copied || to == text.size() || (html && place_in(places, nl) != HtmlPlace::Text))
      continue;
    // In Markdown two blanks before a break make it a line break that shows.
    if (!html && text.substr(from, nl - from).find("  ") != std::string::npos) continue;
    // Only a placeholder with a blank can be wrapped, and each such is bracketed: a "[" before the
    // break with no "]" after it, and a "]" after the break with no "[" before it.
    const std::string_view before =
        std::string_view(text).substr(from - std::min(from, WRAP_WINDOW), std::min(from, WRAP_WINDOW));
    const std::string_view after = std::string_view(text).substr(to, WRAP_WINDOW);
    const std::size_t open = before.rfind('['), close = after.find(']');
    if (open == std::string_view::npos || before.find(']', open) != std::string_view::npos ||
        close == std::string_view::npos || after.substr(0, close).find('[') != std::string_view::npos)
      continue;
    std::size_t start = from > WRAP_WINDOW ? from - WRAP_WINDOW : 0;
    while (!unicode::is_char_boundary(text, start)) ++start;
    std::size_t end = std::min(text.size(), to + WRAP_WINDOW);
    while (!unicode::is_char_boundary(text, end)) --end;
    const std::string read = text.substr(start, from - start) + " " + text.substr(to, end - to);
    const std::size_t blank = from - start;
    const auto across = [&](std::size_t s, std::size_t e) { return s < blank && e > blank + 1; };
    bool join = false;
    for (const refill::Span& span : finder.spans(read)) join = join || across(span.start, span.end);
    if (auto shapes = refill::placeholder_shapes(read); !join && shapes)
      for (const refill::Shape& shape : *shapes) join = join || across(shape.start, shape.end);
    if (!join) continue;
    out.append(text, copied, from - copied);
    out += ' ';
    copied = to;
  }
  if (copied == 0) return;
  out.append(text, copied);
  text = std::move(out);
}

void gather_broken_placeholders(std::string& text, Markup markup, const refill::Finder& finder,
                                bool shapes_too) {
  if (markup != Markup::None && markup != Markup::Markdown && markup != Markup::Html) return;
  if (text.find('\n') == std::string::npos && (markup != Markup::Html || text.find('<') == std::string::npos))
    return;
  const auto places =
      markup == Markup::Html ? html_places(text) : std::vector<std::pair<std::size_t, HtmlPlace>>{};
  std::vector<Separator> seps = line_separators(text, markup, places);
  if (markup == Markup::Html) {
    std::vector<Separator> tags = tag_separators(text, places);
    std::vector<Separator> all;
    std::merge(seps.begin(), seps.end(), tags.begin(), tags.end(), std::back_inserter(all),
               [](const Separator& a, const Separator& b) { return a.raw_start < b.raw_start; });
    seps.clear();
    for (const Separator& s : all)  // a tag never holds a break of text; kept apart all the same
      if (seps.empty() || s.raw_start >= seps.back().raw_end) seps.push_back(s);
  }
  if (seps.empty()) return;

  // The text as a reader reads it, each separator replaced by its reading. `read_end`: where each
  // separator's reading ends; `extra`: the raw bytes the separators before it add over their readings.
  std::string reading;
  reading.reserve(text.size());
  std::vector<std::size_t> read_end, extra{0};
  std::size_t copied = 0;
  for (const Separator& s : seps) {
    reading.append(text, copied, s.raw_start - copied);
    reading += s.reading;
    read_end.push_back(reading.size());
    extra.push_back(extra.back() + (s.raw_end - s.raw_start) - s.reading.size());
    copied = s.raw_end;
  }
  reading.append(text, copied);

  // A reading's position as a raw one: after the separators read before it; with `end`, the tags that
  // stand exactly there stay outside, after it.
  const auto raw_of = [&](std::size_t r, bool end) {
    std::size_t k =
        static_cast<std::size_t>(std::upper_bound(read_end.begin(), read_end.end(), r) - read_end.begin());
    while (end && k > 0 && read_end[k - 1] == r && seps[k - 1].reading.empty()) --k;
    return r + extra[k];
  };
  // The separators whose raw ranges lie in [raw_start, raw_end).
  const auto inside = [&](std::size_t raw_start, std::size_t raw_end) {
    const auto first = std::lower_bound(seps.begin(), seps.end(), raw_start,
                                        [](const Separator& s, std::size_t at) { return s.raw_start < at; });
    auto last = first;
    while (last != seps.end() && last->raw_end <= raw_end) ++last;
    return std::span<const Separator>(first, last);
  };

  struct Gathered {
    std::size_t start, end, raw_start, raw_end;
  };
  std::vector<Gathered> gathered;
  for (const refill::Span& span : finder.spans(reading)) {
    const std::size_t rs = raw_of(span.start, false), re = raw_of(span.end, true);
    if (!inside(rs, re).empty()) gathered.push_back({span.start, span.end, rs, re});
  }
  if (shapes_too) {
    // Placeholder-shaped text the pairs do not explain is gathered too, so that it is named; one
    // read across a break inside a word is no shape (张某 at a line's end, 甲方 on the next).
    if (auto shapes = refill::placeholder_shapes(reading)) {
      // The placeholders gathered above are apart and ascending, so are their ends; the shapes come
      // in text order, so one overlaps a shape kept before it only when it starts before their last end.
      const std::size_t found = gathered.size();
      std::size_t shapes_end = 0;
      for (const refill::Shape& shape : *shapes) {
        const std::size_t rs = raw_of(shape.start, false), re = raw_of(shape.end, true);
        const auto within = inside(rs, re);
        if (within.empty() ||
            std::any_of(within.begin(), within.end(), [](const Separator& s) { return s.inside_word; }))
          continue;
        const auto after = std::partition_point(gathered.begin(), gathered.begin() + found,
                                                [&](const Gathered& g) { return g.end <= shape.start; });
        const bool overlaps =
            (after != gathered.begin() + found && after->start < shape.end) || shape.start < shapes_end;
        if (overlaps) continue;
        gathered.push_back({shape.start, shape.end, rs, re});
        shapes_end = std::max(shapes_end, shape.end);
      }
      std::sort(gathered.begin(), gathered.end(),
                [](const Gathered& a, const Gathered& b) { return a.start < b.start; });
    }
  }
  if (gathered.empty()) return;

  // Each placeholder is written whole where it begins, and the breaks, quote marks and tags that
  // stood inside it follow it in their order.
  std::string out;
  out.reserve(text.size());
  copied = 0;
  for (const Gathered& g : gathered) {
    out.append(text, copied, g.raw_start - copied);
    out.append(reading, g.start, g.end - g.start);
    for (const Separator& s : inside(g.raw_start, g.raw_end))
      out.append(text, s.raw_start, s.raw_end - s.raw_start);
    copied = g.raw_end;
  }
  out.append(text, copied);
  text = std::move(out);
}

std::vector<std::size_t> read_back_percent_placeholders(std::string& text, Markup markup,
                                                        const refill::Finder& finder) {
  std::vector<std::size_t> starts;
  if (markup != Markup::Html || text.find('%') == std::string::npos) return starts;
  const auto places = html_places(text);
  const package::PercentView view = package::percent_view(text, false);
  std::string out;
  std::size_t copied = 0;
  for (const refill::Span& span : finder.spans(view.bytes)) {
    const std::size_t start = view.spans[span.start].first, end = view.spans[span.end - 1].second;
    if (end - start == span.end - span.start) continue;  // written as it stands
    const HtmlPlace place = place_in(places, start);
    if (place != HtmlPlace::DoubleQuoted && place != HtmlPlace::SingleQuoted && place != HtmlPlace::Unquoted)
      continue;
    out.append(text, copied, start - copied);
    starts.push_back(out.size());
    out.append(view.bytes, span.start, span.end - span.start);
    copied = end;
  }
  if (copied == 0) return starts;
  out.append(text, copied);
  text = std::move(out);
  return starts;
}

std::string shown_characters(std::string_view text, Markup markup) {
  if (markup == Markup::Rtf && text.find("\\u") != std::string_view::npos) return read_rtf(text).text;
  if (markup == Markup::Json && text.find("\\u") != std::string_view::npos)
    return read_json_escapes(text).text;
  if (markup == Markup::Markdown && text.find('\\') != std::string_view::npos)
    return read_markdown_brackets(text).text;
  return std::string(text);
}

void read_back_escaped_placeholders(std::string& text, Markup markup, const refill::Finder& finder) {
  if (!(((markup == Markup::Rtf || markup == Markup::Json) && text.find("\\u") != std::string::npos) ||
        (markup == Markup::Markdown && text.find('\\') != std::string::npos)))
    return;
  const Reading r = markup == Markup::Rtf    ? read_rtf(text)
                    : markup == Markup::Json ? read_json_escapes(text)
                                             : read_markdown_brackets(text);
  if (r.escapes.empty()) return;
  std::string out;
  std::size_t copied = 0;
  for (const refill::Span& span : finder.spans(r.text)) {
    const std::size_t start = r.raw_of(span.start), end = r.raw_of(span.end);
    if (end - start == span.end - span.start) continue;  // written as it stands
    out.append(text, copied, start - copied);
    out.append(r.text, span.start, span.end - span.start);
    copied = end;
  }
  if (copied == 0) return;
  out.append(text, copied);
  text = std::move(out);
}

bool encoding_holds(text::SourceEncoding encoding, char32_t cp) {
  if (cp < 0x80 || !text::is_legacy(encoding)) return true;
  std::string ch;
  unicode::append_utf8(ch, cp);
  return !text::encode(ch, encoding).starts_with("&#");
}

Markup markup_of(std::string_view extension) {
  if (extension == "html" || extension == "htm") return Markup::Html;
  if (extension == "rtf") return Markup::Rtf;
  if (extension == "csv" || extension == "tsv") return Markup::Csv;
  if (extension == "md" || extension == "markdown") return Markup::Markdown;
  if (extension == "json") return Markup::Json;
  return Markup::None;
}

MarkupEscaper::MarkupEscaper(Markup markup, std::string_view text, text::SourceEncoding encoding,
                             std::vector<std::size_t> percent_encoded)
    : markup_(markup), text_(text), encoding_(encoding), percent_encoded_(std::move(percent_encoded)) {
  if (markup_ == Markup::Html) html_places_ = html_places(text_);
  if (markup_ == Markup::Rtf) rtf_code_page_ = escapes::rtf_code_page(text_);
  if (markup_ == Markup::Csv) {
    csv_delimiter_ = csv_delimiter(text_);
    csv_quoted_ = csv_quoted_fields(text_, csv_delimiter_);
  }
  if (markup_ == Markup::Json) json_strings_ = json_strings(text_);
}

HtmlPlace MarkupEscaper::html_place(std::size_t at) const { return place_in(html_places_, at); }

std::string MarkupEscaper::escape(std::string_view value, std::size_t at) const {
  switch (markup_) {
    case Markup::Html:
      if (std::binary_search(percent_encoded_.begin(), percent_encoded_.end(), at))
        return package::percent_encode(value);
      return escape_html(value, html_place(at), encoding_);
    case Markup::Rtf:
      return escapes::rtf_escaped(text_, at, value, rtf_code_page_);
    case Markup::Json: {
      const auto after = std::upper_bound(json_strings_.begin(), json_strings_.end(), at,
                                          [](std::size_t a, const auto& q) { return a < q.first; });
      if (after == json_strings_.begin() || at >= std::prev(after)->second) break;  // not in a string
      std::string quoted;
      json_write::append_string(quoted, value);
      return quoted.substr(1, quoted.size() - 2);
    }
    case Markup::Csv:
    case Markup::Markdown:
    case Markup::None:
      break;
  }
  return std::string(value);
}

std::vector<MarkupEscaper::Edit> MarkupEscaper::escape_csv_line(std::string_view line, std::size_t line_start,
                                                                std::vector<Edit> edits) const {
  if (markup_ != Markup::Csv) return edits;
  // The unquoted field around each edit, as a range of the line; none inside a quoted field.
  const auto field_of = [&](std::size_t start,
                            std::size_t end) -> std::optional<std::pair<std::size_t, std::size_t>> {
    const std::size_t at = line_start + start;
    const auto after = std::upper_bound(csv_quoted_.begin(), csv_quoted_.end(), at,
                                        [](std::size_t a, const auto& q) { return a < q.first; });
    if (after != csv_quoted_.begin() && at < std::prev(after)->second) return std::nullopt;
    std::size_t from = start, to = end;
    while (from > 0 && line[from - 1] != csv_delimiter_) --from;
    while (to < line.size() && line[to] != csv_delimiter_) ++to;
    return std::pair(from, to);
  };
  std::vector<Edit> out;
  for (std::size_t i = 0; i < edits.size();) {
    auto& [start, end, value] = edits[i];
    const auto field = field_of(start, end);
    if (!field) {
      value = double_quotes(value);
      out.push_back(std::move(edits[i++]));
      continue;
    }
    // Every edit of this field; the field is quoted whole when one of its values would break it.
    std::size_t last = i + 1;
    bool quote = breaks_unquoted_field(value, csv_delimiter_);
    while (last < edits.size() && std::get<0>(edits[last]) < field->second) {
      quote = quote || breaks_unquoted_field(std::get<2>(edits[last]), csv_delimiter_);
      ++last;
    }
    // A field that opens with a quote but runs on after its closing one reads as neither form.
    if (!quote || line[field->first] == '"') {
      for (; i < last; ++i) out.push_back(std::move(edits[i]));
      continue;
    }
    std::string field_text;
    std::size_t at = field->first;
    for (; i < last; ++i) {
      field_text.append(line.substr(at, std::get<0>(edits[i]) - at));
      field_text += std::get<2>(edits[i]);
      at = std::get<1>(edits[i]);
    }
    field_text.append(line.substr(at, field->second - at));
    out.emplace_back(field->first, field->second, "\"" + double_quotes(field_text) + "\"");
  }
  return out;
}

}  // namespace pipeline
