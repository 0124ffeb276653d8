#include "engine/src/escapes.h"

// Lines are grouped into runs first (folding and soft breaks join lines), then each run is read with
// each decoding in turn; the decodings that change nothing are dropped. The character references go
// through the HTML tokenizer's reading (`html_entities`), percent-escapes through the package's,
// quoted-printable and base64 through the message decoders, so every reading here is the one those
// readers make.

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "engine/src/eml.h"
#include "engine/src/html_entities.h"
#include "engine/src/package.h"
#include "engine/src/picture.h"
#include "engine/src/surface.h"
#include "engine/src/text.h"
#include "engine/src/unicode.h"

namespace escapes {
namespace {

// Runs of base64 characters shorter than this are words, not data.
constexpr std::size_t MIN_BASE64_RUN = 12;

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hexadecimal digits at `at`, or -1.
long hex_at(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const int d = hex_value(text[at + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The character of the "\\uXXXX" escape at `at` (a surrogate pair taken whole), or none; `end` is set
// to just after it.
std::optional<char32_t> u_escape_at(std::string_view text, std::size_t at, std::size_t& end) {
  long cp = text.substr(at).starts_with("\\u") ? hex_at(text, at + 2, 4) : -1;
  end = at + 6;
  if (cp >= 0xD800 && cp <= 0xDBFF && text.substr(end).starts_with("\\u")) {
    const long low = hex_at(text, end + 2, 4);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      end += 6;
    }
  }
  if (cp < 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(cp);
}

// Direction marks, embeddings, overrides and isolates with their closings.
bool is_direction_control(char32_t cp) {
  return cp == 0x200E || cp == 0x200F || cp == 0x061C || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Invisible characters a reader shows as nothing whatever the text's direction: soft hyphen,
// combining grapheme joiner, zero-width space and joiners, word joiner, byte-order mark.
bool is_invisible(char32_t cp) { return surface::invisible(cp) && !is_direction_control(cp); }

// Character references resolved as an HTML or XML reader does ("&nbsp;" a space, "&shy;" nothing),
// invisible characters dropped.
std::string references_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      if (const auto r = html_entities::reference_at(text, i)) {
        if (r->named && r->text == "\xC2\xA0") {
          out += ' ';
        } else {
          for (const auto n : unicode::chars(r->text))
            if (!is_invisible(n.cp)) unicode::append_utf8(out, n.cp);
        }
        i = r->end;
        continue;
      }
    }
    const unicode::Char c = unicode::decode_at(text, i);
    if (!is_invisible(c.cp)) unicode::append_utf8(out, c.cp);
    i += std::max<std::size_t>(c.len, 1);
  }
  return out;
}

// The run with each line break followed by a space or tab removed together with that one blank.
std::string unfolded(std::string_view run) {
  std::string out;
  out.reserve(run.size());
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (run[i] == '\n' && i + 1 < run.size() && (run[i + 1] == ' ' || run[i + 1] == '\t')) {
      ++i;
      continue;
    }
    out += run[i];
  }
  return out;
}

void add(std::vector<Reading>& out, std::size_t first, std::string_view written, std::string text) {
  if (text == written) return;
  for (auto it = out.rbegin(); it != out.rend() && it->line == first; ++it)
    if (it->text == text) return;
  out.push_back({std::move(text), first});
}

// Elements that start a line of their own or stand between words; any other element (span, b, a,
// font, o:p, an unknown name) is inline and joins the words around it.
bool breaks_words(std::string_view name) {
  static constexpr std::string_view BLOCKS[] = {
      "address", "article", "aside",  "blockquote", "body",   "br",       "caption",  "dd",
      "details", "dialog",  "div",    "dl",         "dt",     "embed",    "fieldset", "figcaption",
      "figure",  "footer",  "form",   "h1",         "h2",     "h3",       "h4",       "h5",
      "h6",      "head",    "header", "hr",         "html",   "iframe",   "img",      "input",
      "li",      "main",    "meta",   "nav",        "object", "ol",       "option",   "p",
      "pre",     "section", "select", "summary",    "table",  "tbody",    "td",       "textarea",
      "tfoot",   "th",      "thead",  "title",      "tr",     "ul",       "video",    "audio",
      "canvas",  "svg",     "math",   "script",     "style",  "template", "noscript"};
  const std::string lower = unicode::ascii_lower(name);
  return std::find(std::begin(BLOCKS), std::end(BLOCKS), lower) != std::end(BLOCKS);
}

// Elements that never hold content: a start tag of one ends it.
bool is_void(std::string_view name) {
  static constexpr std::string_view VOIDS[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  return std::find(std::begin(VOIDS), std::end(VOIDS), name) != std::end(VOIDS);
}

// A parsed tag: its lower-cased name, whether it closes, whether it hides its content
// (see `escapes::tag_hides`), and where it ends.
struct Tag {
  std::string name;
  bool closing = false;
  bool hides = false;
  bool self_closing = false;
  std::size_t end = 0;
};

bool ends_tag_name(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// For each position of `text`, where a tag whose name starts there ends: the ">" after the name
// (which runs to the first of ">", "/" or a blank) and its attributes (quoted values skipped), or npos.
// Built back to front in one pass, so that a text of many "<" without a ">" for them (a cut-off or
// hostile line) is read in linear time instead of scanning to its end from each "<".
std::vector<std::size_t> tag_ends(std::string_view text) {
  constexpr std::size_t NPOS = std::string_view::npos;
  // close[i]: the ">" that ends attributes read from i outside any quote.
  std::vector<std::size_t> close(text.size() + 1, NPOS);
  std::size_t next_double = NPOS, next_single = NPOS;  // the next quote of each kind after i
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (c == '>') {
      close[i] = i;
    } else if (c == '"' || c == '\'') {
      const std::size_t other = c == '"' ? next_double : next_single;
      close[i] = other == NPOS ? NPOS : close[other + 1];
    } else {
      close[i] = close[i + 1];
    }
    if (c == '"') next_double = i;
    if (c == '\'') next_single = i;
  }
  // Front to back, each entry becomes the close of the name's end (never before it: read first).
  std::size_t name_end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (name_end < i) name_end = i;
    while (name_end < text.size() && !ends_tag_name(text[name_end])) ++name_end;
    close[i] = close[name_end];
  }
  return close;
}

// The tag at `at` (a "<" followed by a letter, or "</" and a letter), read up to its ">" with quoted
// attribute values skipped; none when the run holds no ">" for it. `ends` is `tag_ends(text)`.
std::optional<Tag> tag_at(std::string_view text, std::size_t at, std::span<const std::size_t> ends) {
  Tag tag;
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '/') {
    tag.closing = true;
    ++i;
  }
  if (i >= text.size() || !((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z')))
    return std::nullopt;
  if (ends[i] == std::string_view::npos) return std::nullopt;
  const std::size_t name_start = i;
  while (i < text.size() && !ends_tag_name(text[i])) ++i;
  tag.name = unicode::ascii_lower(text.substr(name_start, i - name_start));
  const std::size_t attrs = i;
  char quote = 0;
  for (; i < text.size(); ++i) {
    if (quote) {
      if (text[i] == quote) quote = 0;
    } else if (text[i] == '"' || text[i] == '\'') {
      quote = text[i];
    } else if (text[i] == '>') {
      break;
    }
  }
  if (i >= text.size()) return std::nullopt;
  tag.end = i + 1;
  tag.self_closing = i > attrs && text[i - 1] == '/';
  if (tag.closing || tag.self_closing || is_void(tag.name)) return tag;
  // Hidden: a style attribute declaring display none (or Outlook's mso-hide all), or an attribute
  // named hidden.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/'; };
  for (std::size_t k = attrs; k < i;) {
    if (blank(text[k])) {
      ++k;
      continue;
    }
    const std::size_t name_at = k;
    while (k < i && !blank(text[k]) && text[k] != '=') ++k;
    const std::string attr = unicode::ascii_lower(text.substr(name_at, k - name_at));
    while (k < i && blank(text[k])) ++k;
    std::string_view value;
    if (k < i && text[k] == '=') {
      ++k;
      while (k < i && blank(text[k])) ++k;
      const std::size_t value_at = k;
      if (k < i && (text[k] == '"' || text[k] == '\'')) {
        const std::size_t close = std::min(text.find(text[k], k + 1), i);
        value = text.substr(value_at + 1, close - value_at - 1);
        k = close < i ? close + 1 : i;
      } else {
        while (k < i && !blank(text[k])) ++k;
        value = text.substr(value_at, k - value_at);
      }
    }
    if (attr == "hidden") tag.hides = true;
    if (attr == "style") {
      std::string style = unicode::ascii_lower(value);
      std::erase_if(style, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
      if (style.find("display:none") != std::string::npos || style.find("mso-hide:all") != std::string::npos)
        tag.hides = true;
    }
  }
  return tag;
}

// Markup as a browser shows it: comments, declarations and processing instructions removed, the
// tags of inline elements removed (a word split by them reads whole), other tags a line break, and
// elements a style or the hidden attribute hides dropped with their content. CDATA shows its text.
std::string markup_shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::vector<std::size_t> ends = tag_ends(text);
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      out += text[i++];
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = text.find("]]>", i + 9);
      out.append(
          text.substr(i + 9, close == std::string_view::npos ? std::string_view::npos : close - i - 9));
      i = close == std::string_view::npos ? text.size() : close + 3;
      continue;
    }
    if (rest.starts_with("<!--")) {
      i = std::min(comment_end(text, i), text.size());
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      const std::size_t close = text.find('>', i);
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    const std::optional<Tag> tag = tag_at(text, i, ends);
    if (!tag) {
      out += text[i++];
      continue;
    }
    i = tag->end;
    if (breaks_words(tag->name)) out += '\n';
    if (tag->closing || !tag->hides || tag->self_closing) continue;
    // Past the hidden element's end tag, counting elements of its name opened inside it.
    std::size_t depth = 1;
    while (i < text.size() && depth > 0) {
      const std::size_t lt = text.find('<', i);
      if (lt == std::string_view::npos) {
        i = text.size();
        break;
      }
      const std::optional<Tag> inner = tag_at(text, lt, ends);
      i = inner ? inner->end : lt + 1;
      if (inner && inner->name == tag->name && !inner->self_closing) depth += inner->closing ? -1 : 1;
    }
  }
  return out;
}

}  // namespace

bool opens_markup(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '<') return false;
  const char c = text[at + 1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '!' || c == '?' ||
         (c == '/' && at + 2 < text.size());
}

std::size_t comment_end(std::string_view text, std::size_t at) {
  const std::size_t body = at + 4;  // after "<!--"
  if (text.substr(body).starts_with(">")) return body + 1;
  if (text.substr(body).starts_with("->")) return body + 2;
  for (std::size_t dash = text.find("--", body); dash != std::string_view::npos;
       dash = text.find("--", dash + 1)) {
    if (text.substr(dash + 2).starts_with(">")) return dash + 3;
    if (text.substr(dash + 2).starts_with("!>")) return dash + 4;
  }
  return std::string_view::npos;
}

bool tag_hides(std::string_view tag) {
  const std::optional<Tag> t = tag_at(tag, 0, tag_ends(tag));
  return t && t->hides;
}

std::string backslash_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const char e = text[i + 1];
    std::size_t end = 0;
    if (e == 'u') {
      if (const auto cp = u_escape_at(text, i, end)) {
        unicode::append_utf8(out, *cp);
        i = end;
        continue;
      }
    } else if (e == 'x') {
      const long cp = hex_at(text, i + 2, 2);
      if (cp >= 0) {
        unicode::append_utf8(out, static_cast<char32_t>(cp));
        i += 4;
        continue;
      }
    } else if (e == '"' || e == '\\' || e == '/' || e == '\'') {
      out += e;
      i += 2;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string base64_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!is_base64_char(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_base64_char(text[end])) ++end;
    const std::size_t body = end - i;
    while (end < text.size() && end - i < body + 2 && text[end] == '=') ++end;
    const std::string_view run = text.substr(i, end - i);
    bool taken = false;
    if (body >= MIN_BASE64_RUN) {
      const std::string decoded = eml::decode_transfer(run, "base64");
      taken = decoded != run && unicode::is_valid_utf8(decoded) && std::ranges::none_of(decoded, [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return (u < 0x20 && u != '\t' && u != '\r' && u != '\n') || u == 0x7F;
              });
      if (taken) out += decoded;
    }
    if (!taken) out.append(run);
    i = end;
  }
  return out;
}

namespace {

// Whether the text holds an RTF escape of a printable character: "\'hh" or "\uN".
bool has_rtf_escape(std::string_view text) {
  for (std::size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i + 1)) {
    if (i + 1 < text.size() && text[i + 1] == '\'' && hex_at(text, i + 2, 2) >= 0x20) return true;
    if (i + 2 < text.size() && text[i + 1] == 'u') {
      std::size_t j = i + 2 + (text[i + 2] == '-' ? 1 : 0);
      long v = 0;
      for (; j < text.size() && unicode::is_ascii_digit(static_cast<unsigned char>(text[j])) && v < 0x110000;
           ++j)
        v = v * 10 + (text[j] - '0');
      if (text[i + 2] == '-') v = 65536 - v;
      if (v >= 0x20) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Destinations whose text a word processor does not show in the document.
bool unshown_destination(std::string_view word) {
  // clang-format off
  static constexpr std::string_view WORDS[] = {
      "colorschememapping", "colortbl", "datafield", "datastore", "filetbl", "fldinst", "fonttbl",
      "generator", "info", "latentstyles", "listoverridetable", "listtable", "nonshppict", "object",
      "objdata", "pgdsctbl", "pict", "revtbl", "rsidtbl", "stylesheet", "themedata", "xmlnstbl"};
  // clang-format on
  return std::find(std::begin(WORDS), std::end(WORDS), word) != std::end(WORDS);
}

// Control words that end a paragraph (or a table cell, which reads as one).
bool ends_paragraph(std::string_view word) {
  return word == "par" || word == "sect" || word == "page" || word == "cell" || word == "row" ||
         word == "nestcell" || word == "nestrow";
}

// The text of a control word that stands for a character; none for any other word. The zero-width
// controls and direction marks stand for nothing a reader shows.
std::optional<std::string_view> character_word(std::string_view word) {
  // clang-format off
  static constexpr std::pair<std::string_view, std::string_view> WORDS[] = {
      {"tab", "\t"}, {"line", "\n"}, {"emdash", "\u2014"}, {"endash", "\u2013"}, {"lquote", "\u2018"},
      {"rquote", "\u2019"}, {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"}, {"bullet", "\u2022"},
      {"emspace", "\u2003"}, {"enspace", "\u2002"}, {"qmspace", "\u2005"}, {"zwj", ""}, {"zwnj", ""},
      {"zwbo", ""}, {"zwnbo", ""}, {"ltrmark", ""}, {"rtlmark", ""}};
  // clang-format on
  for (const auto& [w, text] : WORDS)
    if (w == word) return text;
  return std::nullopt;
}

// The decoder of an RTF text's "\'hh" bytes: the code page its "\ansicpgN" names (windows-1252 without
// one, or for one no decoder knows).
// The number of an RTF text's "\\ansicpgN" in its header: none without one, empty for a bare word.
std::optional<std::string_view> ansi_code_page(std::string_view rtf) {
  const std::string_view head = rtf.substr(0, 4096);
  const std::size_t at = head.find("\\ansicpg");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at + 8;
  while (end < head.size() && is_digit(head[end])) ++end;
  return head.substr(at + 8, end - at - 8);
}

std::string_view decoder_of(std::string_view rtf) {
  const auto code_page = ansi_code_page(rtf);
  if (!code_page) return "windows-1252";
  const std::string_view number = *code_page;
  // clang-format off
  static constexpr std::pair<std::string_view, std::string_view> PAGES[] = {
      {"874", "windows-874"}, {"932", "shift_jis"}, {"936", "gbk"}, {"949", "euc-kr"}, {"950", "big5"},
      {"10000", "macintosh"}, {"20866", "koi8-r"}, {"21866", "koi8-u"}, {"65001", "utf-8"}};
  // clang-format on
  for (const auto& [page, label] : PAGES)
    if (page == number) return text::whatwg::encoding_for_label(label).value_or("windows-1252");
  // "cp1250" to "cp1258", "cp866"
  if (number.empty()) return "windows-1252";
  return text::whatwg::encoding_for_label("cp" + std::string(number)).value_or("windows-1252");
}

// Reads RTF one token at a time: a brace, a control word or symbol, an escape, a text byte. Each
// group's state (fallback length, left out or not) is a copy of its parent's on `groups_`.
class RtfReader {
 public:
  RtfReader(std::string_view rtf, bool shown_only)
      : t_(rtf), shown_only_(shown_only), code_page_(decoder_of(rtf)) {}

  RtfText read() {
    while (i_ < t_.size()) step();
    end_run();
    out_.paragraphs = paragraph_ + 1;
    return std::move(out_);
  }

 private:
  struct Group {
    std::size_t uc = 1;
    bool unshown = false;
  };

  bool unshown() const { return groups_.back().unshown; }

  void flush_bytes() {
    if (bytes_.empty()) return;
    run_.text += text::whatwg::decode_as(bytes_, code_page_).text;
    bytes_.clear();
  }
  void end_run() {
    flush_bytes();
    if (open_ && !run_.text.empty()) out_.runs.push_back(std::move(run_));
    open_ = false;
    run_ = {};
  }
  // The token [from, to) belongs to the run (opening one when none is).
  void extend(std::size_t from, std::size_t to) {
    if (unshown()) return;
    if (!open_) {
      open_ = true;
      run_.start = from;
      run_.paragraph = paragraph_;
    }
    run_.end = to;
  }
  void add_text(std::size_t from, std::size_t to, std::string_view text) {
    if (unshown()) return;
    extend(from, to);
    flush_bytes();
    run_.text += text;
  }
  void add_code_point(std::size_t from, std::size_t to, char32_t cp) {
    if (unshown()) return;
    std::string s;
    unicode::append_utf8(s, cp);
    add_text(from, to, s);
  }
  // A token that takes the place of a fallback unit still owed after "\uN".
  bool take_fallback(std::size_t to) {
    if (skip_ == 0) return false;
    --skip_;
    if (open_) run_.end = to;
    return true;
  }

  void step() {
    const std::size_t at = i_;
    const char c = t_[at];
    const bool first = group_start_;
    group_start_ = false;
    if (c == '{' || c == '}') {
      end_run();
      pending_high_ = 0;
      skip_ = 0;
      if (c == '{') {
        groups_.push_back(groups_.back());
        group_start_ = true;
      } else if (groups_.size() > 1) {
        groups_.pop_back();
      }
      ++i_;
      return;
    }
    if (c == '\r' || c == '\n') {  // line breaks of the file are no text
      ++i_;
      return;
    }
    if (c != '\\') {
      const std::size_t len = std::max<std::size_t>(1, unicode::decode_at(t_, at).len);
      i_ = std::min(t_.size(), at + len);
      if (take_fallback(i_)) return;
      add_text(at, i_, t_.substr(at, i_ - at));
      return;
    }
    if (at + 1 >= t_.size()) {
      ++i_;
      return;
    }
    const char next = t_[at + 1];
    if (next == '\'') {
      const long byte = hex_at(t_, at + 2, 2);
      if (byte >= 0) {
        i_ = at + 4;
        if (take_fallback(i_)) return;
        if (unshown()) return;
        extend(at, i_);
        bytes_ += static_cast<char>(byte);
        return;
      }
    }
    if (!is_letter(next)) {  // a control symbol
      i_ = at + 2;
      skip_ = 0;
      if (next == '\\' || next == '{' || next == '}') {
        add_text(at, i_, t_.substr(at + 1, 1));
      } else if (next == '~') {
        add_text(at, i_, " ");
      } else if (next == '_') {
        add_text(at, i_, "-");
      } else if (next == '-') {
        extend(at, i_);  // an optional hyphen shows as nothing
      } else if (next == '*') {
        if (first && shown_only_) groups_.back().unshown = true;
        group_start_ = first;  // the destination's word follows
      } else if (next == '\r' || next == '\n') {
        end_paragraph();
      } else {
        end_run();
      }
      return;
    }
    std::size_t j = at + 1;
    while (j < t_.size() && is_letter(t_[j])) ++j;
    const std::string_view word = t_.substr(at + 1, j - at - 1);
    const std::size_t number_at = j;
    if (j < t_.size() && t_[j] == '-') ++j;
    while (j < t_.size() && is_digit(t_[j]) && j - number_at < 10) ++j;
    const std::string_view number = t_.substr(number_at, j - number_at);
    const bool has_number = !number.empty() && number != "-";
    const long value = has_number ? std::strtol(std::string(number).c_str(), nullptr, 10) : 0;
    if (j < t_.size() && t_[j] == ' ') ++j;  // the delimiter belongs to the control word
    i_ = j;
    if (first && shown_only_ && unshown_destination(word)) groups_.back().unshown = true;
    if (word == "u" && has_number) {
      unicode_escape(at, value);
      return;
    }
    skip_ = 0;
    if (word == "bin" && has_number) {
      end_run();
      i_ = value > 0 ? std::min(t_.size(), i_ + static_cast<std::size_t>(value)) : i_;
    } else if (word == "uc" && has_number) {
      groups_.back().uc = static_cast<std::size_t>(std::clamp<long>(value, 0, MAX_RTF_FALLBACK));
    } else if (ends_paragraph(word)) {
      end_paragraph();
    } else if (const auto text = character_word(word)) {
      if (text->empty())
        extend(at, i_);
      else
        add_text(at, i_, *text);
    } else {
      end_run();
    }
  }

  void unicode_escape(std::size_t at, long value) {
    const auto unit = static_cast<std::uint32_t>(value < 0 ? value + 65536 : value) & 0xFFFF;
    skip_ = 0;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high_ = unit;
      extend(at, i_);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF && pending_high_ != 0) {
      add_code_point(at, i_, 0x10000 + ((pending_high_ - 0xD800) << 10) + (unit - 0xDC00));
      pending_high_ = 0;
    } else if (unit >= 0x20 && !(unit >= 0xD800 && unit <= 0xDFFF)) {
      add_code_point(at, i_, unit);
      pending_high_ = 0;
    } else {
      extend(at, i_);
    }
    skip_ = groups_.back().uc;
  }

  void end_paragraph() {
    if (unshown()) return;
    end_run();
    ++paragraph_;
  }

  std::string_view t_;
  bool shown_only_;
  std::string_view code_page_;
  std::size_t i_ = 0;
  std::vector<Group> groups_{Group{}};
  bool group_start_ = false;  // the next token is the first of its group
  std::size_t skip_ = 0;      // fallback units still owed after "\uN"
  std::uint32_t pending_high_ = 0;
  std::size_t paragraph_ = 0;
  bool open_ = false;
  RtfRun run_;
  std::string bytes_;  // "\'hh" bytes of the run not yet decoded
  RtfText out_;
};

void put_hex_byte(std::string& out, unsigned char b) {
  constexpr char HEX[] = "0123456789abcdef";
  out += "\\'";
  out += HEX[b >> 4];
  out += HEX[b & 15];
}

// Whether a control word ("\" letters, an optional signed number) ends right at `at`.
bool control_word_ends_at(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && is_digit(text[i - 1])) --i;
  if (i > 0 && text[i - 1] == '-') --i;
  const std::size_t letters_end = i;
  while (i > 0 && is_letter(text[i - 1])) --i;
  if (i == letters_end || i == 0 || text[i - 1] != '\\') return false;
  std::size_t backslashes = 0;  // "\\par" is a backslash and the text "par"
  for (std::size_t k = i; k > 0 && text[k - 1] == '\\'; --k) ++backslashes;
  return backslashes % 2 == 1;
}

}  // namespace

RtfText rtf_text(std::string_view rtf, bool shown_only) { return RtfReader(rtf, shown_only).read(); }

std::string rtf_decoded(std::string_view text) {
  const RtfText read = rtf_text(text, false);
  std::string out;
  std::size_t paragraph = 0;
  for (const RtfRun& r : read.runs) {
    for (; paragraph < r.paragraph; ++paragraph) out += '\n';
    out += r.text;
  }
  for (; paragraph + 1 < read.paragraphs; ++paragraph) out += '\n';
  return out;
}

std::optional<text::SourceEncoding> rtf_code_page(std::string_view rtf) {
  const std::string_view head = rtf.substr(0, 4096);
  if (const auto number = ansi_code_page(rtf)) {
    if (number == "1252") return text::SourceEncoding::Windows1252;
    if (number == "1250") return text::SourceEncoding::Windows1250;
    if (number == "936") return text::SourceEncoding::Gbk;
    if (number == "950") return text::SourceEncoding::Big5;
    return std::nullopt;
  }
  if (const std::size_t at = head.find("\\ansi");
      at != std::string_view::npos && (at + 5 >= head.size() || !is_letter(head[at + 5])))
    return text::SourceEncoding::Windows1252;
  return std::nullopt;
}

std::string rtf_escaped(std::string_view rtf, std::size_t at, std::string_view value,
                        std::optional<text::SourceEncoding> code_page) {
  std::string out = control_word_ends_at(rtf, at) ? " " : "";
  for (const unicode::CharAt c : unicode::chars(value)) {
    const char32_t cp = c.cp;
    if (cp == U'\\' || cp == U'{' || cp == U'}') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == U'\t') {
      out += "\\tab ";
    } else if (cp == U'\n') {
      out += "\\line ";
    } else if (cp < 0x20) {
      put_hex_byte(out, static_cast<unsigned char>(cp));
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      // "\uN" (N signed 16-bit, a pair of them beyond the BMP), each followed by its fallback for
      // readers without Unicode: the code page's bytes, or "?". The group keeps \uc, the fallback's
      // length, from the text around it.
      std::string fallback = "?";
      std::size_t fallback_length = 1;
      if (code_page && cp <= 0xFFFF) {
        std::string ch;
        unicode::append_utf8(ch, cp);
        if (const std::string bytes = text::encode(ch, *code_page); !bytes.starts_with("&#")) {
          fallback.clear();
          for (const char b : bytes) put_hex_byte(fallback, static_cast<unsigned char>(b));
          fallback_length = bytes.size();
        }
      }
      out += "{\\uc" + std::to_string(fallback_length);
      if (cp > 0xFFFF) {
        const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
        out += "\\u" + std::to_string(static_cast<std::int32_t>(0xD800 + (v >> 10)) - 0x10000) + "?";
        out += "\\u" + std::to_string(static_cast<std::int32_t>(0xDC00 + (v & 0x3FF)) - 0x10000) + "?";
      } else {
        const auto u = static_cast<std::uint32_t>(cp);
        out += "\\u" + std::to_string(u > 0x7FFF ? static_cast<std::int32_t>(u) - 0x10000 : u);
        out += fallback;
      }
      out += '}';
    }
  }
  return out;
}

std::vector<Reading> readings(std::span<const std::string> lines) {
  std::vector<Reading> out;
  for (std::size_t first = 0; first < lines.size();) {
    std::size_t last = first;
    while (last + 1 < lines.size()) {
      const std::string_view next = lines[last + 1];
      const bool folded = !next.empty() && (next[0] == ' ' || next[0] == '\t');
      if (!folded && !lines[last].ends_with('=')) break;
      ++last;
    }
    std::string run = lines[first];
    for (std::size_t k = first + 1; k <= last; ++k) {
      run += '\n';
      run += lines[k];
    }

    std::vector<std::string> bases{run};
    if (last > first) bases.push_back(unfolded(run));
    for (const std::string& base : bases) {
      add(out, first, run, base);
      const std::string refs = references_decoded(base);
      add(out, first, run, refs);
      if (base.find('<') != std::string::npos) add(out, first, run, references_decoded(markup_shown(base)));
      if (refs.find('%') != std::string::npos) {
        add(out, first, run, package::percent_decoded(refs, false));
        add(out, first, run, package::percent_decoded(refs, true));
      }
      if (base.find('\\') != std::string::npos) add(out, first, run, backslash_decoded(base));
      if (has_rtf_escape(base)) add(out, first, run, rtf_decoded(base));
      if (base.find('=') != std::string::npos) add(out, first, run, eml::decode_qp(base, false));
      add(out, first, run, base64_decoded(base));
    }
    first = last + 1;
  }
  return out;
}

namespace {

// A character that an escape may be replaced by without changing what the text means to its reader.
bool plain_char(char32_t cp, bool ascii_only) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return false;
  if (cp == '<' || cp == '>' || cp == '&' || cp == '"' || cp == '\'' || cp == '\\') return false;
  return !ascii_only || cp < 0x80;
}

// Case-insensitive ASCII comparison.
bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Properties of an address card that hold pictures, sounds and keys rather than text.
bool binary_property(std::string_view name) {
  for (const std::string_view n : {"PHOTO", "LOGO", "SOUND", "KEY"})
    if (same_word(name, n)) return true;
  return false;
}

// One content line "NAME;PARAM=x;...:value" with its value given in quoted-printable or base64: the
// line with the value written plainly and the encoding (and its character set) dropped. Unchanged
// when the value is binary, holds a line break, or is not ASCII while `ascii_only`.
std::string plain_value_line(std::string_view line, bool ascii_only) {
  std::size_t colon = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size() && colon == std::string_view::npos; ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) colon = i;
  }
  if (colon == std::string_view::npos) return std::string(line);
  std::vector<std::string_view> params;
  for (std::size_t at = 0;;) {
    const std::size_t semi = line.find(';', at);
    if (semi == std::string_view::npos || semi >= colon) {
      params.push_back(line.substr(at, colon - at));
      break;
    }
    params.push_back(line.substr(at, semi - at));
    at = semi + 1;
  }
  enum class Enc { None, Qp, Base64 } enc = Enc::None;
  std::optional<std::string_view> charset;
  std::string kept(params[0]);
  for (std::size_t k = 1; k < params.size(); ++k) {
    const std::string_view p = params[k];
    const std::size_t eq = p.find('=');
    const std::string_view key = eq == std::string_view::npos ? std::string_view() : p.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? p : p.substr(eq + 1);
    if ((eq == std::string_view::npos || same_word(key, "ENCODING")) &&
        same_word(value, "QUOTED-PRINTABLE")) {
      enc = Enc::Qp;
    } else if ((eq == std::string_view::npos || same_word(key, "ENCODING")) &&
               (same_word(value, "B") || same_word(value, "BASE64"))) {
      enc = Enc::Base64;
    } else if (same_word(key, "CHARSET")) {
      charset = value;
    } else {
      kept += ';';
      kept.append(p);
    }
  }
  if (enc == Enc::None || binary_property(params[0])) return std::string(line);
  const std::string_view value = line.substr(colon + 1);
  std::string bytes;
  if (enc == Enc::Qp) {
    bytes = eml::decode_qp(value, false);
  } else {
    bytes = eml::decode_transfer(value, "base64");
    if (bytes == value) return std::string(line);
  }
  const std::string decoded = eml::decode_charset(bytes, charset);
  const bool ascii =
      std::ranges::all_of(decoded, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if ((ascii_only && !ascii) || std::ranges::any_of(decoded, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
      }))
    return std::string(line);
  if (!ascii) kept += ";CHARSET=UTF-8";
  return kept + ":" + decoded;
}

// Whether a content line's head ("item1.PHOTO;ENCODING=B", upper case) names a property that may hold
// a picture.
bool picture_property(std::string_view head) {
  std::string_view name = head.substr(0, head.find(';'));
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  return name == "PHOTO" || name == "LOGO" || name == "ATTACH";
}

// A picture given inline in base64 (after the colon, or in a "data:" link) without the texts it carries
// for viewers (EXIF, XMP, comments, PNG text chunks), as pictures elsewhere lose them; the line
// unchanged when it holds no picture.
std::string picture_line_without_text(std::string_view line) {
  std::size_t from = line.find(':');
  if (from == std::string_view::npos) return std::string(line);
  ++from;
  if (const std::size_t mark = line.find(";base64,", from);
      mark != std::string_view::npos && unicode::ascii_lower(line.substr(from, 5)) == "data:")
    from = mark + 8;
  const std::string_view value = line.substr(from);
  const std::string bytes = eml::decode_transfer(value, "base64");
  if (bytes == value || !picture::kind_of(bytes)) return std::string(line);
  auto stripped = picture::strip_metadata(bytes);
  if (!stripped || *stripped == bytes) return std::string(line);
  return std::string(line.substr(0, from)) + eml::base64_lines(*stripped, "");
}

// Lines whose value is quoted-printable go on after a line ending in "=" (a soft break); each is
// joined with what follows and written plainly where that is possible.
std::string plain_card_values(std::string_view text, bool ascii_only) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(at, end - at);
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    const std::string_view ending = line.substr(body.size());
    const std::size_t colon = body.find(':');
    const std::string head = unicode::to_upper(body.substr(0, colon == std::string_view::npos ? 0 : colon));
    const bool qp = head.find("QUOTED-PRINTABLE") != std::string::npos;
    const bool encoded = qp || head.find("ENCODING=B") != std::string::npos;
    if (colon != std::string_view::npos && picture_property(head)) {
      if (std::string cleaned = picture_line_without_text(body); cleaned != body) {
        out += cleaned;
        out.append(ending);
        at = end;
        continue;
      }
    }
    if (!encoded) {
      out.append(line);
      at = end;
      continue;
    }
    std::string joined(body);
    std::string_view last_ending = ending;
    std::size_t next = end;
    while (qp && joined.ends_with('=') && next < text.size()) {
      std::size_t e = text.find('\n', next);
      e = e == std::string_view::npos ? text.size() : e + 1;
      std::string_view more = text.substr(next, e - next);
      std::string_view more_body = more;
      while (!more_body.empty() && (more_body.back() == '\n' || more_body.back() == '\r'))
        more_body.remove_suffix(1);
      joined.pop_back();
      joined.append(more_body);
      last_ending = more.substr(more_body.size());
      next = e;
    }
    const std::string plain = plain_value_line(joined, ascii_only);
    if (plain == joined) {
      out.append(text.substr(at, next - at));  // kept as written, soft breaks included
    } else {
      out += plain;
      out.append(last_ending);
    }
    at = next;
  }
  return out;
}

std::string unfolded_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t eol = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2
                            : text[i] == '\n'                                             ? 1
                                                                                          : 0;
    if (eol > 0 && i + eol < text.size() && (text[i + eol] == ' ' || text[i + eol] == '\t')) {
      i += eol;  // the break and the one blank after it
      continue;
    }
    out += text[i];
  }
  return out;
}

// The character reference starting with the "&" at `at` written to `out` as the character it stands
// for where that is a plain character ("&#64;" "@", "&nbsp;" U+00A0, "&shy;" nothing), else as
// written; returns where the reference ends. In Markdown (`markdown`), where most punctuation is
// syntax, only letters, digits, "@" and "." are plain, and a reference needs its ";".
std::size_t plain_reference(std::string_view text, std::size_t at, bool ascii_only, std::string& out,
                            bool markdown = false) {
  const auto r = html_entities::reference_at(text, at);
  // Markdown renderers take a reference only with its ";" ("Caf&eacute" shows as written).
  if (!r || (markdown && text[r->end - 1] != ';')) {
    out += text[at];
    return at + 1;
  }
  if (r->text == "\xC2\xAD") return r->end;  // a soft hyphen shows as nothing unless the line breaks there
  const auto plain = [&](char32_t cp) {
    return plain_char(cp, ascii_only) &&
           (!markdown || unicode::is_alphanumeric(cp) || cp == '@' || cp == '.');
  };
  bool all_plain = !r->text.empty();
  for (const auto n : unicode::chars(r->text)) all_plain = all_plain && plain(n.cp);
  if (all_plain || (r->named && r->text == "\xC2\xA0" && !ascii_only))
    out += r->text;
  else
    out.append(text.substr(at, r->end - at));
  return r->end;
}

std::string plain_references(std::string_view text, bool ascii_only) {
  constexpr std::string_view CDATA_OPEN = "<![CDATA[", CDATA_CLOSE = "]]>";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with(CDATA_OPEN)) {
      const std::size_t close = text.find(CDATA_CLOSE, i + CDATA_OPEN.size());
      const std::size_t end = close == std::string_view::npos ? text.size() : close + CDATA_CLOSE.size();
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (text.substr(i).starts_with("\xC2\xAD")) {
      i += 2;  // a soft hyphen shows as nothing unless the line breaks there
      continue;
    }
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    i = plain_reference(text, i, ascii_only, out);
  }
  return out;
}

// Characters a link may hold either plainly or percent-escaped with the same meaning: the unreserved
// ones, and "@" outside the authority.
bool plain_in_link(int byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '@';
}

bool ends_link(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == ')' || c == ']' || c == '`';
}

// Percent-escapes of plain characters resolved in link targets: after "mailto:", and after the
// authority of a "scheme://" link.
std::string plain_links(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t from = std::string_view::npos;  // where escapes start to be read
    if (i + 7 <= text.size() && same_word(text.substr(i, 7), "mailto:")) {
      from = i + 7;
    } else if (text.substr(i).starts_with("://")) {
      from = i + 3;
      while (from < text.size() && !ends_link(text[from]) && text[from] != '/' && text[from] != '?' &&
             text[from] != '#')
        ++from;
    }
    if (from == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    out.append(text.substr(i, from - i));
    i = from;
    while (i < text.size() && !ends_link(text[i])) {
      const long byte = text[i] == '%' ? hex_at(text, i + 1, 2) : -1;
      if (byte >= 0 && plain_in_link(static_cast<int>(byte))) {
        out += static_cast<char>(byte);
        i += 3;
      } else {
        out += text[i++];
      }
    }
  }
  return out;
}

// A line of Markdown that may be code as written: a fence, or indented by a tab or four spaces.
bool fence_line(std::string_view line, std::string_view& fence) {
  std::size_t lead = 0;
  while (lead < line.size() && lead < 4 && line[lead] == ' ') ++lead;
  if (lead == 4) return false;
  std::size_t run = lead;
  while (run < line.size() && (line[run] == '`' || line[run] == '~') && line[run] == line[lead]) ++run;
  if (run - lead < 3) return false;
  fence = line.substr(lead, run - lead);
  return true;
}

// Markdown outside code: character references of plain characters resolved, and a backslash escape of
// "@", ".", "_" or "-" between letters or digits ("john\@example.org") written as the character alone;
// a reader shows both as that character. Code (fenced, indented, or in backticks) shows them as
// written and stays.
std::string plain_markdown(std::string_view text, bool ascii_only) {
  std::string out;
  out.reserve(text.size());
  std::string fence;  // the open fence, empty outside one
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view l = text.substr(line, end - line);
    line = end;
    std::string_view opens;
    if (!fence.empty()) {
      if (fence_line(l, opens) && opens.front() == fence.front() && opens.size() >= fence.size())
        fence.clear();
      out.append(l);
      continue;
    }
    if (fence_line(l, opens)) {
      fence = std::string(opens);
      out.append(l);
      continue;
    }
    if (l.starts_with("\t") || l.starts_with("    ")) {
      out.append(l);
      continue;
    }
    for (std::size_t i = 0; i < l.size();) {
      if (l[i] == '`') {
        std::size_t run = i;
        while (run < l.size() && l[run] == '`') ++run;
        const std::string_view ticks = l.substr(i, run - i);
        std::size_t close = l.find(ticks, run);
        while (close != std::string_view::npos && close + ticks.size() < l.size() &&
               l[close + ticks.size()] == '`')
          close = l.find(ticks, l.find_first_not_of('`', close));
        const std::size_t to = close == std::string_view::npos ? run : close + ticks.size();
        out.append(l.substr(i, to - i));
        i = to;
        continue;
      }
      if (l[i] == '\\' && i + 2 < l.size() &&
          (l[i + 1] == '@' || l[i + 1] == '.' || l[i + 1] == '_' || l[i + 1] == '-') && i > 0 &&
          unicode::is_alphanumeric(unicode::decode_before(l, i).cp) &&
          unicode::is_alphanumeric(unicode::decode_at(l, i + 2).cp)) {
        out += l[i + 1];
        i += 2;
        continue;
      }
      if (l[i] == '\\' && i + 1 < l.size()) {
        out.append(l.substr(i, 2));  // an escape of its own: "\&" is no reference
        i += 2;
        continue;
      }
      if (l[i] == '&') {
        i = plain_reference(l, i, ascii_only, out, true);
        continue;
      }
      out += l[i++];
    }
  }
  return out;
}

std::string plain_json(std::string_view text, bool ascii_only) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text.substr(i, 2));  // an escape of its own ("\\u0041" is no "\u" escape)
      i += 2;
      continue;
    }
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    std::size_t end = 0;
    const auto cp = u_escape_at(text, i, end);
    if (cp && plain_char(*cp, ascii_only)) {
      unicode::append_utf8(out, *cp);
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The controls that turn the following text right to left: RLE, RLO, RLI.
bool turns_right_to_left(char32_t cp) { return cp == 0x202B || cp == 0x202E || cp == 0x2067; }

// A neighbour beside which an invisible character does nothing: ASCII, a Latin letter, or none.
bool plain_neighbour(char32_t cp) { return cp < 0x80 || surface::is_latin_letter(cp); }

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> invisible_ranges(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view l = text.substr(line, end - line);
    const std::size_t base = line;
    line = end;
    bool directed = false;  // the line's direction controls do more than hide
    bool any = false;
    for (const auto c : unicode::chars(l)) {
      directed = directed || turns_right_to_left(c.cp) ||
                 (unicode::is_right_to_left(c.cp) && !is_direction_control(c.cp));  // a mark moves no letter
      any = any || is_invisible(c.cp) || is_direction_control(c.cp);
    }
    if (!any) continue;
    const auto hidden = [&](char32_t cp) {
      return is_invisible(cp) || (!directed && is_direction_control(cp));
    };
    char32_t before = 0;  // the last character kept
    for (std::size_t at = 0; at < l.size();) {
      const unicode::Char c = unicode::decode_at(l, at);
      if (hidden(c.cp)) {
        std::size_t next = at + c.len;
        while (next < l.size() && hidden(unicode::decode_at(l, next).cp))
          next += unicode::decode_at(l, next).len;
        const char32_t after = next < l.size() ? unicode::decode_at(l, next).cp : 0;
        if (plain_neighbour(before) && plain_neighbour(after)) out.emplace_back(base + at, base + next);
        at = next;
        continue;
      }
      before = c.cp;
      at += c.len;
    }
  }
  return out;
}

std::string without_invisible(std::string_view text) {
  const auto ranges = invisible_ranges(text);
  if (ranges.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const auto& [start, end] : ranges) {
    out.append(text.substr(at, start - at));
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

ShownText::ShownText(std::string_view written) {
  const auto ranges = invisible_ranges(written);
  text_.reserve(written.size());
  std::size_t at = 0;
  for (const auto& [start, end] : ranges) {
    text_.append(written.substr(at, start - at));
    dropped_ += end - start;
    cuts_.push_back({text_.size(), dropped_});
    at = end;
  }
  text_.append(written.substr(at));
}

std::size_t ShownText::start_in_written(std::size_t at) const {
  const auto it =
      std::upper_bound(cuts_.begin(), cuts_.end(), at, [](std::size_t a, const Cut& c) { return a < c.at; });
  return at + (it == cuts_.begin() ? 0 : std::prev(it)->dropped);
}

std::size_t ShownText::end_in_written(std::size_t at) const {
  const auto it =
      std::lower_bound(cuts_.begin(), cuts_.end(), at, [](const Cut& c, std::size_t a) { return c.at < a; });
  return at + (it == cuts_.begin() ? 0 : std::prev(it)->dropped);
}

std::string plain_spelling(std::string_view text, Format format, bool ascii_only) {
  switch (format) {
    case Format::Folded:
      return plain_card_values(unfolded_lines(text), ascii_only);
    case Format::Markup:
      return plain_links(plain_references(text, ascii_only));
    case Format::Markdown:
      return plain_links(plain_markdown(text, ascii_only));
    case Format::Json:
      return plain_json(text, ascii_only);
  }
  return std::string(text);
}

std::vector<UnreadValue> unread_values(std::string_view text) {
  std::vector<UnreadValue> out;
  const std::string unfolded = unfolded_lines(text);
  const std::string_view all(unfolded);
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    end = end == std::string_view::npos ? all.size() : end;
    std::string_view line = all.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string head = unicode::to_upper(line.substr(0, colon));
    std::size_t from = colon + 1;
    bool declared = head.find("ENCODING=B") != std::string::npos || head.find(";BASE64") != std::string::npos;
    if (const std::size_t mark = line.find(";base64,", from);
        mark != std::string_view::npos && unicode::ascii_lower(line.substr(from, 5)) == "data:") {
      from = mark + 8;
      declared = true;
    }
    if (!declared) continue;
    const std::string_view value = line.substr(from);
    const std::string bytes = eml::decode_transfer(value, "base64");
    if (bytes == value) continue;  // no base64: shown as the text it is
    if (picture::kind_of(bytes) && picture::strip_metadata(bytes)) continue;
    if (unicode::is_valid_utf8(bytes) && std::ranges::none_of(bytes, [](char c) {
          const auto u = static_cast<unsigned char>(c);
          return (u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F;
        }))
      continue;  // text, which the readings show
    UnreadValue v;
    v.property = std::string(line.substr(0, std::min(head.find(';'), colon)));
    v.name = v.property;
    for (const std::string_view key : {";X-FILENAME=", ";FILENAME="}) {
      const std::size_t k = head.find(key);
      if (k == std::string::npos) continue;
      std::string_view name = line.substr(k + key.size(), colon - k - key.size());
      name = name.substr(0, name.find(';'));
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
      if (!name.empty()) v.name = std::string(name);
      break;
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace escapes
