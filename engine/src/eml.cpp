#include "engine/src/eml.h"

// Design: the parser walks the message once. Parts are parsed from an explicit stack of pending
// (range, parent, depth) entries, children pushed in reverse so that parts are numbered in the
// order their headers begin, as a recursive walk would; the multipart depth is capped. Lines end at
// CR LF, LF or CR. Every later step (units, attachments, the writer) reads byte ranges of the one
// copy of the message. The writer builds a list of splice operations and applies them in one pass.

#include <algorithm>
#include <array>
#include <initializer_list>

#include "engine/src/escapes.h"
#include "engine/src/html_entities.h"
#include "engine/src/inflections.h"
#include "engine/src/picture.h"
#include "engine/src/rescan.h"
#include "engine/src/text.h"
#include "engine/src/tnef.h"
#include "engine/src/unicode.h"
#include "engine/src/zhconv.h"

namespace eml {

// Whether the text holds a term in a spelling the detectors accept (`rescan::Spellings`).
bool spelled_in(std::string_view text, std::span<const std::string> terms);

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lossy_utf8(std::string_view bytes) { return text::whatwg::decode_utf8(bytes).text; }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits become that byte; any other "%" is literal.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Lines

struct Line {
  std::size_t start;  // first byte
  std::size_t end;    // before the line ending
  std::size_t next;   // after the line ending
};

Line line_at(std::string_view m, std::size_t pos, std::size_t end) {
  std::size_t e = pos;
  while (e < end && m[e] != '\r' && m[e] != '\n') ++e;
  std::size_t next = e;
  if (next < end) {
    next += (m[next] == '\r' && next + 1 < end && m[next + 1] == '\n') ? 2 : 1;
  }
  return {pos, e, next};
}

// ---------------------------------------------------------------------------------------------
// Base64

constexpr std::string_view B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0 to 63 for the alphabet, WS for ASCII whitespace, BAD for every other byte.
constexpr std::uint8_t B64_WS = 64, B64_BAD = 255;
constexpr std::array<std::uint8_t, 256> B64_TABLE = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(B64_BAD);
  for (std::size_t i = 0; i < B64.size(); ++i)
    t[static_cast<std::uint8_t>(B64[i])] = static_cast<std::uint8_t>(i);
  for (char c : {' ', '\t', '\n', '\f', '\r'}) t[static_cast<std::uint8_t>(c)] = B64_WS;
  return t;
}();

std::uint8_t b64_at(std::string_view s, std::size_t i) { return B64_TABLE[static_cast<std::uint8_t>(s[i])]; }

// Standard alphabet; `padded` requires canonical "=" padding, otherwise no "=" at all. Bits left
// over in the last character must be zero.
std::optional<std::string> b64_decode(std::string_view s, bool padded) {
  std::size_t data_len = s.size();
  if (padded) {
    if (s.size() % 4 != 0) return std::nullopt;
    while (data_len > 0 && s.size() - data_len < 2 && s[data_len - 1] == '=') --data_len;
  }
  const std::size_t rest = data_len % 4;
  if (rest == 1) return std::nullopt;
  std::string out(data_len / 4 * 3 + (rest == 0 ? 0 : rest - 1), '\0');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    const std::uint32_t a = b64_at(s, i), b = b64_at(s, i + 1), c = b64_at(s, i + 2), d = b64_at(s, i + 3);
    if ((a | b | c | d) >= B64_WS) return std::nullopt;
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>((v >> 8) & 0xFF);
    *o++ = static_cast<char>(v & 0xFF);
  }
  if (rest == 2) {
    const std::uint32_t a = b64_at(s, i), b = b64_at(s, i + 1);
    if ((a | b) >= B64_WS || (b & 0x0F) != 0) return std::nullopt;
    *o++ = static_cast<char>((a << 2) | (b >> 4));
  } else if (rest == 3) {
    const std::uint32_t a = b64_at(s, i), b = b64_at(s, i + 1), c = b64_at(s, i + 2);
    if ((a | b | c) >= B64_WS || (c & 0x03) != 0) return std::nullopt;
    const std::uint32_t v = (a << 12) | (b << 6) | c;
    *o++ = static_cast<char>(v >> 10);
    *o++ = static_cast<char>((v >> 2) & 0xFF);
  }
  return out;
}

// A base64 body read in one pass as mail readers read it: every byte outside the alphabet (white
// space, a stray "!" or "." between groups) is skipped, a "=" ends a group of two or three characters
// once the group holds four, and decoding goes on after it (bodies joined from padded pieces); a last
// group of two or three characters without "=" gives its bytes. Nothing when one character is left
// over. Never holds a compacted copy of the body.
std::optional<std::string> b64_decode_body(std::string_view s) {
  bool ok = true;
  std::string out;
  out.resize_and_overwrite(s.size() / 4 * 3 + 2, [&](char* const data, std::size_t) {
    char* o = data;
    std::uint32_t acc = 0;  // the sextets read since the last whole quantum
    std::size_t have = 0, pads = 0;
    const auto close_group = [&] {
      if (have == 2) {
        *o++ = static_cast<char>(acc >> 4);
      } else if (have == 3) {
        *o++ = static_cast<char>(acc >> 10);
        *o++ = static_cast<char>((acc >> 2) & 0xFF);
      }
      acc = 0;
      have = pads = 0;
    };
    for (const char c : s) {
      const std::uint8_t v = B64_TABLE[static_cast<std::uint8_t>(c)];
      if (v < B64_WS) {
        acc = (acc << 6) | v;
        pads = 0;
        if (++have == 4) {
          *o++ = static_cast<char>(acc >> 16);
          *o++ = static_cast<char>((acc >> 8) & 0xFF);
          *o++ = static_cast<char>(acc & 0xFF);
          acc = 0;
          have = 0;
        }
      } else if (c == '=' && have >= 2 && have + ++pads >= 4) {
        close_group();
      }
    }
    if (have == 1) ok = false;
    if (!ok) return std::size_t{0};
    close_group();
    return static_cast<std::size_t>(o - data);
  });
  if (!ok) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------------------------
// uuencode

// Whether the line opens a uuencoded file: "begin", its octal mode, a space and a name; `loose`
// takes any "begin" line with more after it (a mode that an edit changed).
bool uu_begin(std::string_view line, bool loose) {
  if (!line.starts_with("begin ")) return false;
  if (loose) return line.find_first_not_of(' ', 6) != std::string_view::npos;
  std::size_t i = 6, digits = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7') ++i, ++digits;
  return digits >= 3 && digits <= 4 && i + 1 < line.size() && line[i] == ' ';
}

// The files uuencoded in a text ("begin 644 name" lines through "end"), each decoded; a block stops
// at its first line that is not uuencoded data.
std::vector<std::string> uu_blocks(std::string_view text, bool loose) {
  std::vector<std::string> out;
  std::optional<std::string> open;
  for (std::size_t pos = 0; pos < text.size();) {
    const Line l = line_at(text, pos, text.size());
    pos = l.next;
    std::string_view line = text.substr(l.start, l.end - l.start);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (!open) {
      if (uu_begin(line, loose)) open.emplace();
      continue;
    }
    const bool data = !line.empty() && line != "end" &&
                      std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '`'; });
    if (!data) {
      out.push_back(std::move(*open));
      open.reset();
      if (uu_begin(line, loose)) open.emplace();
      continue;
    }
    const auto six = [&](std::size_t i) { return i < line.size() ? (line[i] - ' ') & 0x3F : 0; };
    const std::size_t n = static_cast<std::size_t>(six(0));
    std::string bytes;
    for (std::size_t i = 1; bytes.size() < n; i += 4) {
      const int v = (six(i) << 18) | (six(i + 1) << 12) | (six(i + 2) << 6) | six(i + 3);
      for (int shift : {16, 8, 0}) bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    bytes.resize(n);
    open->append(bytes);
  }
  if (open) out.push_back(std::move(*open));
  return out;
}

// ---------------------------------------------------------------------------------------------
// UTF-7 (RFC 2152): no WHATWG encoding, yet mail programs read it.

bool is_utf7(std::string_view label) {
  const std::string_view l = trim_ascii(label);
  return iequals(l, "utf-7") || iequals(l, "unicode-1-1-utf-7") || iequals(l, "csunicode11utf7");
}

// "+" opens a run of base64 (no padding) of UTF-16 big-endian units, closed by "-" (dropped) or by any
// byte outside the alphabet; "+-" is "+". Other bytes are themselves; broken units become U+FFFD.
std::string decode_utf7(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] != '+') {
      out.push_back(b[i]);
      continue;
    }
    if (i + 1 < b.size() && b[i + 1] == '-') {
      out.push_back('+');
      ++i;
      continue;
    }
    std::uint32_t acc = 0;
    int bits = 0;
    char16_t high = 0;
    std::size_t k = i + 1;
    for (; k < b.size() && b64_at(b, k) < B64_WS; ++k) {
      acc = (acc << 6) | b64_at(b, k);
      bits += 6;
      if (bits < 16) continue;
      bits -= 16;
      const auto unit = static_cast<char16_t>((acc >> bits) & 0xFFFF);
      if (unit >= 0xD800 && unit < 0xDC00) {
        if (high) unicode::append_utf8(out, U'\uFFFD');
        high = unit;
      } else if (unit >= 0xDC00 && unit < 0xE000 && high) {
        unicode::append_utf8(out, 0x10000 + ((char32_t{high} - 0xD800) << 10) + (unit - 0xDC00));
        high = 0;
      } else {
        if (high) unicode::append_utf8(out, U'\uFFFD');
        high = 0;
        unicode::append_utf8(out, unit >= 0xDC00 && unit < 0xE000 ? U'\uFFFD' : char32_t{unit});
      }
    }
    if (high) unicode::append_utf8(out, U'\uFFFD');
    i = k < b.size() && b[k] == '-' ? k : k - 1;
  }
  return out;
}

bool is_uu_encoding(std::string_view encoding) {
  return encoding == "x-uuencode" || encoding == "uuencode" || encoding == "x-uue" || encoding == "uue";
}

std::string b64_encode(std::string_view s) {
  std::string out;
  out.reserve((s.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= s.size(); i += 3) {
    const std::uint32_t v = (static_cast<std::uint8_t>(s[i]) << 16) |
                            (static_cast<std::uint8_t>(s[i + 1]) << 8) | static_cast<std::uint8_t>(s[i + 2]);
    out += B64[v >> 18];
    out += B64[(v >> 12) & 63];
    out += B64[(v >> 6) & 63];
    out += B64[v & 63];
  }
  if (s.size() - i == 1) {
    const std::uint32_t v = static_cast<std::uint8_t>(s[i]) << 16;
    out += B64[v >> 18];
    out += B64[(v >> 12) & 63];
    out += "==";
  } else if (s.size() - i == 2) {
    const std::uint32_t v =
        (static_cast<std::uint8_t>(s[i]) << 16) | (static_cast<std::uint8_t>(s[i + 1]) << 8);
    out += B64[v >> 18];
    out += B64[(v >> 12) & 63];
    out += B64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Stripped headers

constexpr std::array<std::string_view, 35> STRIPPED = {
    "Received",
    "X-Originating-IP",
    "X-Mailer",
    "User-Agent",
    "DKIM-Signature",
    "ARC-Seal",
    "ARC-Message-Signature",
    "ARC-Authentication-Results",
    "X-Google-DKIM-Signature",
    "DomainKey-Signature",
    "Message-ID",
    "In-Reply-To",
    "References",
    "Return-Path",
    "Delivered-To",
    "Envelope-To",
    "Authentication-Results",
    "Received-SPF",
    "DKIM-Filter",
    "DMARC-Filter",
    "Thread-Index",
    "Thread-Topic",
    "msip_labels",
    "Disposition-Notification-To",
    "Return-Receipt-To",
    "Errors-To",
    "Mail-Followup-To",
    "Mail-Reply-To",
    "Organization",
    "Autocrypt",
    "OpenPGP",
    "Feedback-ID",
    "Archived-At",
    "Keywords",
    "Comments",
};

bool is_stripped_name(std::string_view name) {
  return std::any_of(STRIPPED.begin(), STRIPPED.end(),
                     [name](std::string_view s) { return iequals(s, name); });
}

bool is_stripped(std::string_view name) {
  return is_stripped_name(name) || stripped_family(name).has_value();
}

constexpr std::array<std::string_view, 7> UNIT_HEADERS = {"To",     "Cc",      "Bcc",     "From",
                                                          "Sender", "Subject", "Reply-To"};

bool is_unit_header(std::string_view name) {
  return std::any_of(UNIT_HEADERS.begin(), UNIT_HEADERS.end(),
                     [&](std::string_view u) { return iequals(u, name); });
}

constexpr std::array<std::string_view, 27> BLOCK_TAGS = {
    "p",  "div",   "br",   "tr",   "td",    "th",      "li",      "h1",         "h2",
    "h3", "h4",    "h5",   "h6",   "table", "ul",      "ol",      "blockquote", "pre",
    "hr", "title", "body", "html", "head",  "section", "article", "header",     "footer"};

// ---------------------------------------------------------------------------------------------
// HTML walk

// Character references of a run of HTML text (or of an attribute value), as a browser reads them;
// "&nbsp" is a plain space.
std::string decode_references(std::string_view run, bool in_attribute = false) {
  std::string out;
  out.reserve(run.size());
  for (std::size_t i = 0; i < run.size();) {
    const std::size_t amp = run.find('&', i);
    out.append(run.substr(i, amp - i));
    if (amp == std::string_view::npos) break;
    const auto r = html_entities::reference_at(run, amp, in_attribute);
    if (!r) {
      out += '&';
      i = amp + 1;
    } else {
      out += r->named && run.substr(amp + 1).starts_with("nbsp") ? std::string_view(" ") : r->text;
      i = r->end;
    }
  }
  return out;
}

// One attribute of a tag: its name, its value's byte range (without quotes) and the range from the
// blank before the attribute to its end.
struct Attribute {
  std::string_view name;
  std::size_t value_start = 0, value_end = 0;
  bool has_value = false, quoted = false;
  std::size_t lead = 0, end = 0;
};

// The attributes of the tag [lt, after).
std::vector<Attribute> attributes_of(std::string_view s, std::size_t lt, std::size_t after) {
  std::vector<Attribute> out;
  std::size_t end = after;
  if (end > lt && s[end - 1] == '>') --end;
  std::size_t i = lt + 1;
  while (i < end && (s[i] == '/' || s[i] == '!' || s[i] == '?')) ++i;
  while (i < end && !is_ascii_space(s[i]) && s[i] != '/') ++i;  // the tag name
  while (i < end) {
    Attribute a;
    a.lead = i;
    while (i < end && (is_ascii_space(s[i]) || s[i] == '/')) ++i;
    if (i >= end) break;
    const std::size_t name_start = i;
    while (i < end && !is_ascii_space(s[i]) && s[i] != '=' && s[i] != '/') ++i;
    a.name = s.substr(name_start, i - name_start);
    std::size_t j = i;
    while (j < end && is_ascii_space(s[j])) ++j;
    if (j < end && s[j] == '=') {
      ++j;
      while (j < end && is_ascii_space(s[j])) ++j;
      a.has_value = true;
      if (j < end && (s[j] == '"' || s[j] == '\'')) {
        const std::size_t close = s.find(s[j], j + 1);
        const std::size_t value_end = close == std::string_view::npos || close > end ? end : close;
        a.quoted = true;
        a.value_start = j + 1;
        a.value_end = value_end;
        i = value_end < end ? value_end + 1 : end;
      } else {
        std::size_t v = j;
        while (v < end && !is_ascii_space(s[v])) ++v;
        a.value_start = j;
        a.value_end = v;
        i = v;
      }
    }
    a.end = i;
    out.push_back(a);
  }
  return out;
}

// Attributes whose values are link targets; they, and the texts of "title" and "alt", are paragraphs
// of their own.
constexpr std::array<std::string_view, 6> LINK_ATTRIBUTES = {"href", "src",        "action",
                                                             "cite", "background", "poster"};

bool is_link_attribute(std::string_view name) {
  return std::any_of(LINK_ATTRIBUTES.begin(), LINK_ATTRIBUTES.end(),
                     [name](std::string_view a) { return iequals(a, name); });
}

bool is_text_attribute(std::string_view name) {
  return is_link_attribute(name) || iequals(name, "title") || iequals(name, "alt");
}

// An attribute value as a reader takes it: character references decoded, then percent escapes when
// they leave valid UTF-8.
std::string attribute_text(std::string_view raw_value) {
  std::string decoded = decode_references(raw_value, true);
  std::string unescaped = percent_decode(decoded);
  if (unescaped != decoded && unicode::is_valid_utf8(unescaped)) return unescaped;
  return decoded;
}

struct HtmlWalk {
  std::vector<HtmlNode> nodes;
  std::size_t units = 0;
  std::vector<std::pair<std::size_t, std::size_t>> tags;  // from "<" to after ">" (or the end)
  // Text a reader keeps but no paragraph holds: comments (from "<!--" to where a browser ends them),
  // declarations and processing instructions ("<!" or "<?" to after the first ">", as a browser ends
  // them), tags named as no element is ("<anna@example.com>"), stretches of attributes without values,
  // and the contents of style and script elements.
  std::vector<std::pair<std::size_t, std::size_t>> unshown;
  std::size_t first_hidden = 0;  // the number of the first unit of hidden text
  // An outermost hidden element: from its "<" to after its end tag (or the end), and the shown units
  // whose text runs on into it from before (`left`) and after it (`right`), no block between.
  struct HiddenRun {
    std::size_t start = 0, end = 0;
    std::optional<std::size_t> left, right;
  };
  std::vector<HiddenRun> hidden_runs;
};

// The first "</" + name at or after from, the name compared ignoring ASCII case.
std::size_t find_closing_tag(std::string_view s, std::string_view name, std::size_t from) {
  for (std::size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2))
    if (iequals(s.substr(at + 2, name.size()), name)) return at;
  return std::string_view::npos;
}

// Whether the tag [lt, after) is named as no element is: its name holds a character other than ASCII
// letters, digits, "-", "_" and ":" ("<anna@example.com>"). A reader hides it like a tag, yet the text
// is plainly no markup.
bool unknown_tag_name(std::string_view s, std::size_t lt, std::size_t after) {
  std::size_t i = lt + 1;
  if (i < after && s[i] == '/') ++i;
  for (; i < after && !is_ascii_space(s[i]) && s[i] != '/' && s[i] != '>'; ++i)
    if (!is_ascii_alnum(s[i]) && s[i] != '-' && s[i] != '_' && s[i] != ':') return true;
  return false;
}

// Text inside an element a reader hides (`escapes::tag_hides`) is kept in units of its own, numbered
// after the attribute values, so that the shown words around it join as the reader shows them; the
// hidden element and the tags inside it neither end nor open a unit of the shown text.
HtmlWalk walk_html(std::string_view s) {
  HtmlWalk w;
  bool unit_open = false;  // the last unit (w.units - 1) takes further text
  std::size_t pending = 0;
  std::vector<HtmlNode> values;  // link and text attribute values, numbered after the text units
  std::vector<HtmlNode> hidden;  // text of hidden elements, its units numbered from 0 until the end
  std::size_t hidden_units = 0;
  bool hidden_open = false;           // the last hidden unit takes further hidden text
  std::string hider;                  // the name of the outermost hidden element, while inside it
  std::size_t hider_depth = 0;        // its elements of that name open, itself included
  std::vector<std::size_t> awaiting;  // hidden runs whose right side is the next shown text
  auto emit = [&](std::size_t start, std::size_t end) {
    const std::string_view run = s.substr(start, end - start);
    if (std::all_of(run.begin(), run.end(), is_ascii_space)) return;  // empty included
    std::string text = escapes::without_invisible(decode_references(run));
    if (hider_depth > 0) {
      if (!hidden_open) ++hidden_units;
      hidden_open = true;
      hidden.push_back({HtmlNode::Kind::Text, std::move(text), hidden_units - 1, start, end});
      return;
    }
    if (!unit_open) ++w.units;
    unit_open = true;
    for (const std::size_t r : awaiting) w.hidden_runs[r].right = w.units - 1;
    awaiting.clear();
    w.nodes.push_back({HtmlNode::Kind::Text, std::move(text), w.units - 1, start, end});
  };
  std::size_t i = 0;
  while (true) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) break;
    if (!escapes::opens_markup(s, lt)) {
      i = lt + 1;  // a "<" of the text ("Price < 1,000")
      continue;
    }
    emit(pending, lt);
    if (s.substr(lt, 4) == "<!--") {
      const std::size_t close = escapes::comment_end(s, lt);
      const std::size_t after = close == std::string_view::npos ? s.size() : close;
      w.unshown.push_back({lt, after});
      pending = i = after;
      continue;
    }
    const std::size_t gt = s.find('>', lt + 1);
    const std::size_t after = gt == std::string_view::npos ? s.size() : gt + 1;
    // "<!", "<?" and "</" before anything but a letter open what a browser reads as a comment.
    const char opener = s[lt + 1];
    const bool bogus = opener == '!' || opener == '?' || (opener == '/' && !is_ascii_letter(s[lt + 2]));
    const bool whole = bogus || unknown_tag_name(s, lt, after);
    if (whole) w.unshown.push_back({lt, after});
    w.tags.push_back({lt, after});
    const std::vector<Attribute> attributes = attributes_of(s, lt, after);
    // A stretch of attributes without values is text no reader shows: a "<" before a letter opens a
    // tag that takes the words after it as such names ("a<b and Anna Berg signed.</p>").
    for (std::size_t a = 0; !whole && a < attributes.size();) {
      if (attributes[a].has_value) {
        ++a;
        continue;
      }
      const std::size_t from = attributes[a].lead;
      while (a < attributes.size() && !attributes[a].has_value) ++a;
      w.unshown.push_back({from, attributes[a - 1].end});
    }
    for (const Attribute& a : attributes) {
      if (!a.has_value || a.value_end <= a.value_start || !is_text_attribute(a.name)) continue;
      std::string text = attribute_text(s.substr(a.value_start, a.value_end - a.value_start));
      if (unicode::trim(text).empty()) continue;
      values.push_back({a.quoted ? HtmlNode::Kind::Quoted : HtmlNode::Kind::Unquoted, std::move(text), 0,
                        a.value_start, a.value_end});
    }
    std::size_t k = lt + 1;
    while (k < after && s[k] == '/') ++k;
    std::size_t name_end = k;
    while (name_end < after && is_ascii_alnum(s[name_end])) ++name_end;
    const std::string name = unicode::ascii_lower(s.substr(k, name_end - k));
    pending = i = after;
    const bool block = std::find(BLOCK_TAGS.begin(), BLOCK_TAGS.end(), name) != BLOCK_TAGS.end();
    const bool script = name == "style" || name == "script";
    const bool inside = hider_depth > 0;
    if (inside) {
      // Tags inside a hidden element, and its end tag, leave the shown unit as it is.
      if (name == hider && s[after - 1] == '>' && s[after - 2] != '/') {
        if (k > lt + 1)
          --hider_depth;
        else
          ++hider_depth;
      }
      if (hider_depth == 0 || block || script) hidden_open = false;
      if (hider_depth == 0) {
        w.hidden_runs.back().end = after;
        awaiting.push_back(w.hidden_runs.size() - 1);
      }
    } else if (escapes::tag_hides(s.substr(lt, after - lt))) {
      hider = name;
      hider_depth = 1;
      hidden_open = false;
      w.hidden_runs.push_back({lt, s.size(), unit_open ? std::optional(w.units - 1) : std::nullopt, {}});
      continue;
    }
    if (!inside && (block || script)) awaiting.clear();
    if (script) {
      if (!inside) unit_open = false;
      const std::size_t close = find_closing_tag(s, name, after);
      w.unshown.push_back({after, close == std::string_view::npos ? s.size() : close});
      const std::size_t close_gt = close == std::string_view::npos ? close : s.find('>', close);
      pending = i = close_gt == std::string_view::npos ? s.size() : close_gt + 1;
      continue;
    }
    if (block && !inside) unit_open = false;
  }
  emit(pending, s.size());
  for (HtmlNode& v : values) {
    v.unit = w.units++;
    w.nodes.push_back(std::move(v));
  }
  w.first_hidden = w.units;
  for (HtmlNode& h : hidden) {
    h.unit += w.units;
    w.nodes.push_back(std::move(h));
  }
  w.units += hidden_units;
  return w;
}

// A walk of a text/enriched body, or of the older text/richtext one, as their readers show it. A
// command ("<bold>", "</italic>") shows nothing and leaves the unit open, so a word it splits reads
// whole; "<<" (richtext: "<lt>") is a "<" of the text. In enriched text one line break is a space and
// a run of n breaks n - 1 line breaks, which end the unit, as every break does inside "<nofill>";
// in richtext every line break is a space and "<nl>" or "<np>" ends the unit. The text of "<param>"
// (richtext: "<comment>") is shown by no reader: it is unshown text. A node runs from its first
// character to the command or break after it; its text has the breaks it holds as spaces.
HtmlWalk walk_enriched(std::string_view s, bool richtext) {
  HtmlWalk w;
  bool unit_open = false;
  std::string text;
  std::size_t node_start = std::string_view::npos;
  std::size_t hidden_depth = 0, hidden_from = 0, nofill = 0;
  const auto close_node = [&](std::size_t end) {
    if (node_start == std::string_view::npos) return;
    if (!std::all_of(text.begin(), text.end(), is_ascii_space)) {
      if (!unit_open) ++w.units;
      unit_open = true;
      w.nodes.push_back(
          {HtmlNode::Kind::Text, escapes::without_invisible(text), w.units - 1, node_start, end});
    }
    node_start = std::string_view::npos;
    text.clear();
  };
  const auto take = [&](std::size_t at, std::string_view shown) {
    if (node_start == std::string_view::npos) node_start = at;
    text += shown;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '<') {
      if (!richtext && i + 1 < s.size() && s[i + 1] == '<') {
        if (hidden_depth == 0) take(i, "<");
        i += 2;
        continue;
      }
      const std::size_t gt = s.find('>', i + 1);
      close_node(i);
      if (gt == std::string_view::npos) {
        w.unshown.push_back({i, s.size()});  // a command that never ends takes the rest
        i = s.size();
        break;
      }
      std::string_view command = s.substr(i + 1, gt - i - 1);
      const bool closing = command.starts_with('/');
      if (closing) command.remove_prefix(1);
      const std::string name = unicode::ascii_lower(command);
      if (richtext && name == "lt" && !closing) {
        if (hidden_depth == 0) take(i, "<");
        i = gt + 1;
        continue;
      }
      if (name == (richtext ? "comment" : "param")) {
        if (!closing && hidden_depth++ == 0) hidden_from = gt + 1;
        if (closing && hidden_depth > 0 && --hidden_depth == 0) w.unshown.push_back({hidden_from, i});
      } else if (name == "nofill") {
        nofill = closing ? nofill - (nofill > 0) : nofill + 1;
      } else if (richtext && !closing && (name == "nl" || name == "np")) {
        unit_open = false;
      }
      i = gt + 1;
      continue;
    }
    if (hidden_depth > 0) {
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      std::size_t j = i, breaks = 0;
      for (; j < s.size() && (s[j] == '\r' || s[j] == '\n'); ++j)
        if (s[j] == '\n' || j + 1 == s.size() || s[j + 1] != '\n') ++breaks;
      if (richtext || (nofill == 0 && breaks == 1)) {
        take(i, " ");
      } else {
        close_node(i);
        unit_open = false;
      }
      i = j;
      continue;
    }
    take(i, s.substr(i, 1));
    ++i;
  }
  close_node(s.size());
  if (hidden_depth > 0) w.unshown.push_back({hidden_from, s.size()});
  return w;
}

// The walk of a body's source in its own markup.
HtmlWalk walk_markup(std::string_view source, Unit::Markup markup) {
  if (markup == Unit::Markup::Html) return walk_html(source);
  return walk_enriched(source, markup == Unit::Markup::Richtext);
}

// A text written into enriched text or richtext: each "<" as "<<" or "<lt>".
std::string enriched_escape(std::string_view s, bool richtext) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c == '<')
      out += richtext ? "<lt>" : "<<";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string html_escape(std::string_view s, HtmlNode::Kind kind) {
  std::string out;
  out.reserve(s.size());
  if (kind == HtmlNode::Kind::Unquoted) out += '"';
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"' && kind != HtmlNode::Kind::Text)
      out += "&quot;";
    else if (c == '\'' && kind != HtmlNode::Kind::Text)
      out += "&#39;";
    else
      out.push_back(c);
  }
  if (kind == HtmlNode::Kind::Unquoted) out += '"';
  return out;
}

namespace {

// Byte ranges of the attributes of a tag [lt, after) whose value, as a reader takes it, carries a term
// in any of the spellings the detectors accept; each range starts at the blank before the attribute.
void carrying_attributes(std::string_view s, std::size_t lt, std::size_t after,
                         std::span<const std::string> terms,
                         std::vector<std::pair<std::size_t, std::size_t>>& out) {
  for (const Attribute& a : attributes_of(s, lt, after)) {
    if (!a.has_value || a.value_end <= a.value_start) continue;
    const std::string_view value = s.substr(a.value_start, a.value_end - a.value_start);
    const std::string decoded = decode_references(value, true);
    if (name_carries(decoded, terms) || name_carries(lossy_utf8(percent_decode(decoded)), terms) ||
        spelled_in(decoded, terms)) {
      out.push_back({a.lead, a.end});
    }
  }
}

// Adds the unshown ranges of the walk (comments, declarations, unknown tags, style and script text)
// that carry a term.
void carrying_unshown(std::string_view s, const HtmlWalk& w, std::span<const std::string> terms,
                      std::vector<std::pair<std::size_t, std::size_t>>& out) {
  for (const auto& [start, end] : w.unshown) {
    const std::string_view text = s.substr(start, end - start);
    if (name_carries(text, terms) || spelled_in(text, terms)) out.push_back({start, end});
  }
}

// The ranges in order without those inside an earlier one: a declaration removed whole takes its
// carrying attributes with it.
std::vector<std::pair<std::size_t, std::size_t>> outermost(
    std::vector<std::pair<std::size_t, std::size_t>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& r : ranges)
    if (out.empty() || r.first >= out.back().second) out.push_back(r);
  return out;
}

// What a reader that shows hidden elements reads around each outermost one: the shown text of its
// line before it and after it (up to HIDDEN_MARGIN bytes each side) with the hidden text between, so
// that a value split between hidden and shown text is found whole. Only text on the hidden element's
// own line is read, so a value the user kept elsewhere is not taken for a survivor.
constexpr std::size_t HIDDEN_MARGIN = 128;

std::vector<std::string> around_hidden(const HtmlWalk& w) {
  const auto by_unit = [](const HtmlNode& n, std::size_t u) { return n.unit < u; };
  const auto first_of = [&](std::size_t u) {
    return std::lower_bound(w.nodes.begin(), w.nodes.end(), u, by_unit);
  };
  const auto hidden_begin = first_of(w.first_hidden);
  std::vector<std::string> out;
  for (const HtmlWalk::HiddenRun& r : w.hidden_runs) {
    if (!r.left && !r.right) continue;
    std::vector<std::string_view> before;
    if (r.left) {
      std::size_t got = 0;
      for (auto it = first_of(*r.left + 1); it != first_of(*r.left) && got < HIDDEN_MARGIN;) {
        --it;
        if (it->start >= r.start) continue;
        before.push_back(it->text);
        got += it->text.size();
      }
    }
    std::string text;
    for (auto it = before.rbegin(); it != before.rend(); ++it) text += *it;
    const auto hidden_first = std::lower_bound(
        hidden_begin, w.nodes.end(), r.start, [](const HtmlNode& n, std::size_t at) { return n.start < at; });
    for (auto it = hidden_first; it != w.nodes.end() && it->start < r.end; ++it) text += it->text;
    if (r.right) {
      std::size_t got = 0;
      for (auto it = first_of(*r.right); it != first_of(*r.right + 1) && got < HIDDEN_MARGIN; ++it) {
        if (it->start < r.end) continue;
        text += it->text;
        got += it->text.size();
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

// The texts of an HTML source that no paragraph holds, as `html_outside_texts` gives them.
void html_outside_into(std::string_view source, const HtmlWalk& w, std::size_t part,
                       std::vector<OutsideText>& out) {
  for (const auto& [start, end] : w.tags) {
    for (const Attribute& a : attributes_of(source, start, end)) {
      if (!a.has_value) continue;
      const auto where = is_link_attribute(a.name) ? OutsideText::Where::Link : OutsideText::Where::Attribute;
      out.push_back({where, part, std::string(a.name),
                     attribute_text(source.substr(a.value_start, a.value_end - a.value_start))});
    }
  }
  for (const auto& [start, end] : w.unshown)
    out.push_back({OutsideText::Where::Body, part, {}, std::string(source.substr(start, end - start))});
  for (std::string& text : around_hidden(w))
    out.push_back({OutsideText::Where::Body, part, {}, std::move(text)});
}

// ---------------------------------------------------------------------------------------------
// Units

// Parts read as a plain-text unit besides text/plain: text formats and the message types whose
// body is text (delivery reports, header blocks).
constexpr std::array<std::string_view, 7> TEXT_MESSAGE_TYPES = {
    "message/delivery-status",        "message/disposition-notification",        "message/feedback-report",
    "message/global-delivery-status", "message/global-disposition-notification", "message/global-headers",
    "message/external-body"};

// Whether the part's body is a text unit: a text or text-like type that is no attachment.
// The markup a body unit is read in: HTML, enriched text or richtext; none for plain text.
std::optional<Unit::Markup> markup_of(const Part& p) {
  if (p.content_type == "text/html") return Unit::Markup::Html;
  if (p.content_type == "text/enriched") return Unit::Markup::Enriched;
  if (p.content_type == "text/richtext") return Unit::Markup::Richtext;
  return std::nullopt;
}

bool is_text_body(const Part& p) {
  if (p.is_attachment()) return false;
  if (p.content_type.starts_with("text/")) return true;
  return std::find(TEXT_MESSAGE_TYPES.begin(), TEXT_MESSAGE_TYPES.end(), p.content_type) !=
         TEXT_MESSAGE_TYPES.end();
}

// Text types whose lines fold: a line break followed by a space or tab is no break.
bool is_folded_type(std::string_view content_type) {
  return content_type == "text/calendar" || content_type == "text/vcard" || content_type == "text/x-vcard" ||
         content_type == "text/directory" || content_type == "text/x-vcalendar";
}

// Headers whose syntax a replacement would break; no unit. Their comments are cleaned instead.
constexpr std::array<std::string_view, 9> STRUCTURAL = {"Content-Type",        "Content-Transfer-Encoding",
                                                        "Content-Disposition", "Content-ID",
                                                        "Content-Length",      "Content-MD5",
                                                        "MIME-Version",        "Date",
                                                        "Message-ID"};

bool is_structural(std::string_view name) {
  return std::any_of(STRUCTURAL.begin(), STRUCTURAL.end(),
                     [name](std::string_view s) { return iequals(s, name); });
}

bool is_marker(std::string_view name) { return istarts_with(name, "X-Zoreradi-"); }

// The charset label of the first encoded word ("=?label?") of the text whose charset cannot be read.
std::optional<std::string> unreadable_word(std::string_view text) {
  for (std::size_t open = text.find("=?"); open != std::string_view::npos; open = text.find("=?", open + 2)) {
    const std::size_t q = text.find('?', open + 2);
    if (q == std::string_view::npos) break;
    std::string_view label = text.substr(open + 2, q - open - 2);
    label = label.substr(0, label.find('*'));  // RFC 2231 language
    if (unreadable_charset(label)) return std::string(label);
  }
  return std::nullopt;
}

// A label for an error text: printable ASCII only, at most 40 bytes.
std::string shown_label(std::string_view label) {
  std::string out;
  for (char c : label.substr(0, 40)) {
    if (c > ' ' && c <= '~') out.push_back(c);
  }
  return out;
}

// The ranges of the comments "( ... )" of a structured header value, nested comments inside theirs;
// quoted strings and backslash escapes are honoured.
std::vector<std::pair<std::size_t, std::size_t>> comment_ranges(std::string_view v) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t depth = 0, open = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '\\') {
      ++i;
    } else if (depth == 0 && c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      if (depth++ == 0) open = i;
    } else if (!quoted && c == ')' && depth > 0) {
      if (--depth == 0) out.push_back({open, i + 1});
    }
  }
  if (depth > 0) out.push_back({open, v.size()});
  return out;
}

// The encodings of one byte a character, which mail programs write as their default label.
bool single_byte(std::string_view name) {
  const std::string e = unicode::ascii_lower(name);
  return e.starts_with("windows-125") || e.starts_with("iso-8859-") || e.starts_with("koi8-") ||
         e == "windows-874" || e == "ibm866" || e == "macintosh" || e == "x-mac-cyrillic";
}

std::string decoded_header(const Header& h) { return decode_encoded_words(lossy_utf8(h.value)); }

CharsetReading body_reading(std::string_view raw, const Part& part) {
  const std::string bytes =
      decode_transfer(raw.substr(part.body_start, part.body_end - part.body_start), part.transfer_encoding);
  const auto charset = part.parameters.find("charset");
  if (charset == part.parameters.end()) return read_charset(bytes, std::nullopt);
  return read_charset(bytes, unicode::ascii_lower(charset->second));
}

std::string decoded_body(std::string_view raw, const Part& part) { return body_reading(raw, part).text; }

// The bytes of a text part under a one-byte label read as UTF-8, when some of them are not (a
// legacy part with a UTF-8 paragraph pasted in): a reader that guesses shows what this holds.
std::optional<std::string> utf8_reading(std::string_view raw, const Part& part) {
  const auto charset = part.parameters.find("charset");
  if (charset == part.parameters.end()) return std::nullopt;
  const auto encoding = text::whatwg::encoding_for_charset(charset->second);
  if (!encoding || !single_byte(*encoding)) return std::nullopt;
  std::string bytes =
      decode_transfer(raw.substr(part.body_start, part.body_end - part.body_start), part.transfer_encoding);
  if (is_ascii(bytes) || unicode::is_valid_utf8(bytes)) return std::nullopt;
  return lossy_utf8(bytes);
}

// A text body as its reader shows it: a calendar or card with its folded lines joined and its
// encoded values plain.
std::string shown_text(std::string body, const Part& part) {
  if (!is_folded_type(part.content_type)) return body;
  return escapes::plain_spelling(body, escapes::Format::Folded, false);
}

std::string shown_body(std::string_view raw, const Part& part) {
  return shown_text(decoded_body(raw, part), part);
}

bool is_uu_data(std::string_view line) {
  return !line.empty() && line != "end" &&
         std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '`'; });
}

// The files uuencoded in the lines that do not read as text, each with its lines after "begin".
std::vector<Unit::UuFile> binary_uu_files(const std::vector<std::string>& lines) {
  std::vector<Unit::UuFile> out;
  const auto trimmed = [&](std::size_t k) {
    std::string_view line = lines[k];
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    return line;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view begin = trimmed(i);
    if (!uu_begin(begin, false)) continue;
    std::size_t j = i + 1;
    std::string block(begin);
    for (; j < lines.size() && is_uu_data(trimmed(j)); ++j) (block += '\n') += trimmed(j);
    const std::vector<std::string> files = uu_blocks(block, false);
    const std::string file = files.empty() ? std::string() : files.front();
    const bool text = unicode::is_valid_utf8(file) && std::none_of(file.begin(), file.end(), [](char c) {
                        const auto b = static_cast<unsigned char>(c);
                        return (b < 0x20 && c != '\t' && c != '\r' && c != '\n') || b == 0x7F;
                      });
    const std::size_t last = j < lines.size() && trimmed(j) == "end" ? j + 1 : j;
    if (!text) out.push_back({std::string(begin.substr(begin.find(' ', 6) + 1)), i + 1, last});
    i = last - 1;
  }
  return out;
}

// The lines of a plain body: split at "\n", a "\r" before it removed, no empty last line after a
// final "\n" (whose presence goes to `final_break`), a "\r" at the very end removed; one empty line
// for an empty body.
std::vector<std::string_view> body_lines(std::string_view body, bool& final_break) {
  std::string_view rest = body;
  final_break = rest.ends_with('\n');
  if (final_break) rest.remove_suffix(1);
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return lines;
}

Unit plain_unit(std::string body, std::size_t part) {
  Unit u;
  u.kind = Unit::Kind::Plain;
  u.index = part;
  for (const std::string_view line : body_lines(body, u.final_break))
    u.lines.push_back(escapes::without_invisible(line));
  if (std::any_of(u.lines.begin(), u.lines.end(),
                  [](const std::string& l) { return l.starts_with("begin "); }))
    u.uu_files = binary_uu_files(u.lines);
  return u;
}

// ---------------------------------------------------------------------------------------------
// Writing helpers

// The extension kept by a numbered name: 1 to 8 ASCII letters or digits after the last ".".
std::optional<std::string> plain_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 8 || !std::all_of(ext.begin(), ext.end(), is_ascii_alnum))
    return std::nullopt;
  return unicode::ascii_lower(ext);
}

bool is_attr_char(char c) {
  return is_ascii_alnum(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

// The new text of one header line with its `target` parameter set to `name`, or nothing when the
// header has no such parameter.
std::optional<std::string> rename_param(const Header& h, std::string_view target, std::string_view name,
                                        std::string_view line_ending) {
  const std::string value = lossy_utf8(h.value);
  std::vector<std::string_view> segments;
  {
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (quoted && value[i] == '\\') {
        ++i;
      } else if (value[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && value[i] == ';') {
        segments.push_back(std::string_view(value).substr(start, i - start));
        start = i + 1;
      }
    }
    segments.push_back(std::string_view(value).substr(std::min(start, value.size())));
  }
  const std::string_view main = unicode::trim(segments.front());
  std::vector<std::string> params;
  bool removed = false;
  for (std::size_t k = 1; k < segments.size(); ++k) {
    const std::string_view seg = unicode::trim(segments[k]);
    if (seg.empty()) continue;
    std::string pname = unicode::ascii_lower(unicode::trim(seg.substr(0, seg.find('='))));
    pname = pname.substr(0, pname.find('*'));
    if (pname == target) {
      removed = true;
      continue;
    }
    params.emplace_back(seg);
  }
  if (!removed) return std::nullopt;
  const bool plain = std::all_of(name.begin(), name.end(),
                                 [](char c) { return c >= ' ' && c <= '~' && c != '\\' && c != '"'; });
  std::string param(target);
  if (plain) {
    param += "=\"";
    param += name;
    param += '"';
  } else {
    param += "*=UTF-8''";
    constexpr std::string_view HEX = "0123456789ABCDEF";
    for (char c : name) {
      if (is_attr_char(c)) {
        param.push_back(c);
      } else {
        const auto b = static_cast<std::uint8_t>(c);
        param += '%';
        param += HEX[b >> 4];
        param += HEX[b & 15];
      }
    }
  }
  params.push_back(std::move(param));
  std::string line = h.name + ": " + std::string(main);
  for (const auto& p : params) line += "; " + p;
  if (line.size() > 78) {
    line = h.name + ": " + std::string(main);
    for (const auto& p : params) {
      line += ";";
      line += line_ending;
      line += " " + p;
    }
  }
  line += line_ending;
  return line;
}

// The rebuilt Content-Type value of a changed text part, declaring `charset`.
std::string content_type_with_charset(std::string_view raw_value, std::string_view label) {
  const std::string value = lossy_utf8(raw_value);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  bool charset = false;
  for (std::size_t k = 0;; ++k) {
    const std::size_t semi = value.find(';', start);
    const std::string piece(unicode::trim(std::string_view(value).substr(start, semi - start)));
    if (k == 0) {
      pieces.push_back(piece);
    } else if (const std::string lower = unicode::ascii_lower(piece);
               lower.starts_with("charset=") || lower.starts_with("charset*")) {
      if (!charset) pieces.push_back("charset=" + std::string(label));  // RFC 2231 forms included, once
      charset = true;
    } else if (!piece.empty()) {
      pieces.push_back(piece);
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (!charset) pieces.push_back("charset=" + std::string(label));
  std::string out;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out += "; ";
    out += pieces[k];
  }
  return out;
}

// The header line without the comments that carry a term, or nothing when none does.
std::optional<std::string> without_carrying_comments(const Header& h, std::span<const std::string> terms,
                                                     std::string_view line_ending) {
  const std::string value = lossy_utf8(h.value);
  std::string kept;
  std::size_t pos = 0;
  bool changed = false;
  for (const auto& [start, end] : comment_ranges(value)) {
    const std::string comment = decode_encoded_words(std::string_view(value).substr(start, end - start));
    if (!name_carries(comment, terms) && !spelled_in(comment, terms)) continue;
    kept.append(value, pos, start - pos);
    pos = end;
    changed = true;
  }
  if (!changed) return std::nullopt;
  kept.append(value, pos);
  return header_line(h.name, unicode::trim(kept), line_ending);
}

constexpr std::array<std::string_view, 17> ADDRESS_HEADERS = {"From",
                                                              "To",
                                                              "Cc",
                                                              "Bcc",
                                                              "Sender",
                                                              "Reply-To",
                                                              "Resent-From",
                                                              "Resent-To",
                                                              "Resent-Cc",
                                                              "Resent-Bcc",
                                                              "Resent-Sender",
                                                              "Errors-To",
                                                              "Apparently-To",
                                                              "Mail-Reply-To",
                                                              "Mail-Followup-To",
                                                              "Return-Receipt-To",
                                                              "Disposition-Notification-To"};

bool is_address_header(std::string_view name) {
  return std::any_of(ADDRESS_HEADERS.begin(), ADDRESS_HEADERS.end(),
                     [name](std::string_view a) { return iequals(a, name); });
}

bool is_special(char c) { return std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos; }

// Whether the text is an address a reader takes as one: local@domain of atom characters and dots.
bool plain_address(std::string_view a) {
  const std::size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= a.size() || a.find('@', at + 1) != a.npos)
    return false;
  const auto atom = [](char c) {
    return is_ascii_alnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
  };
  return std::all_of(a.begin(), a.end(), [&](char c) { return c == '@' || atom(c); }) &&
         !a.starts_with('.') && !a.ends_with('.') && a.find("..") == std::string_view::npos;
}

// Characters of an address's atoms, and the "." and "@" that join them.
bool is_address_char(char c) {
  return is_ascii_alnum(c) || static_cast<unsigned char>(c) >= 0x80 ||
         std::string_view("!#$%&'*+-/=?^_`{|}~.@").find(c) != std::string_view::npos;
}

// An address header's text as readers take its addresses: a comment inside an address
// ("john(John Smith)@example.org") moves after its mailbox, and the blanks of an address written
// with spaces around its "." and "@" ("john . smith @ example . org") go.
std::string address_reading(std::string_view text) {
  // The end of the mailbox at `from`: the next "," or ";" outside quotes, comments and angle brackets.
  const auto mailbox_end = [&](std::size_t from) {
    bool quoted = false, angle = false;
    std::size_t depth = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\\') {
        ++i;
      } else if (depth == 0 && c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == '(') {
        ++depth;
      } else if (!quoted && c == ')' && depth > 0) {
        --depth;
      } else if (!quoted && depth == 0 && (c == '<' || c == '>')) {
        angle = c == '<';
      } else if (!quoted && depth == 0 && !angle && (c == ',' || c == ';')) {
        return i;
      }
    }
    return text.size();
  };
  // Comments to move, in order: the range they leave (with the blanks around them) and where they go.
  struct Move {
    std::size_t from, to, at;
    std::string_view comment;
  };
  std::vector<Move> moves;
  std::size_t searched = 0, mailbox = 0;  // the last mailbox end found, for the mailbox it ends
  for (const auto& [start, end] : comment_ranges(text)) {
    std::size_t before = start, after = end;
    while (before > 0 && is_blank(text[before - 1])) --before;
    while (after < text.size() && is_blank(text[after])) ++after;
    if (before == 0 || after >= text.size() || text[end - 1] != ')') continue;
    const char prev = text[before - 1], next = text[after];
    const bool joins = prev == '.' || prev == '@' || next == '.' || next == '@';
    if (!joins || !is_address_char(prev) || !is_address_char(next)) continue;
    if (after > searched) {
      mailbox = mailbox_end(after);
      searched = mailbox;
    }
    moves.push_back({before, after, mailbox, text.substr(start, end - start)});
  }
  std::string moved;
  std::size_t pos = 0, m = 0, placed = 0;
  const auto place = [&](std::size_t at) {
    for (; placed < moves.size() && moves[placed].at == at; ++placed) {
      while (!moved.empty() && is_blank(moved.back())) moved.pop_back();
      moved += ' ';
      moved.append(moves[placed].comment);
    }
  };
  while (pos < text.size()) {
    if (m < moves.size() && moves[m].from <= pos) {
      pos = std::max(pos, moves[m++].to);
      continue;
    }
    place(pos);
    moved.push_back(text[pos++]);
  }
  place(text.size());

  // Blanks next to "." and "@" inside a run of address characters and blanks that holds an "@",
  // outside quotes and comments.
  const std::vector<std::pair<std::size_t, std::size_t>> comments = comment_ranges(moved);
  std::string out;
  std::size_t c = 0;  // the first comment that does not end before the position
  bool quoted = false;
  const auto in_comment = [&](std::size_t k) {
    while (c < comments.size() && comments[c].second <= k) ++c;
    return c < comments.size() && comments[c].first <= k;
  };
  for (std::size_t i = 0; i < moved.size();) {
    const char ch = moved[i];
    if (in_comment(i) || quoted || !is_address_char(ch)) {
      if (ch == '"' && !in_comment(i) && (i == 0 || moved[i - 1] != '\\')) quoted = !quoted;
      out.push_back(ch);
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < moved.size() && (is_address_char(moved[end]) || is_blank(moved[end])) && !in_comment(end))
      ++end;
    std::size_t last = end;  // trailing blanks stay
    while (last > i && is_blank(moved[last - 1])) --last;
    const std::string_view run = std::string_view(moved).substr(i, last - i);
    const bool address = run.find('@') != std::string_view::npos;
    for (std::size_t k = 0; k < run.size(); ++k) {
      if (address && is_blank(run[k])) {
        std::size_t a = k;
        while (a < run.size() && is_blank(run[a])) ++a;
        const bool joiner =
            (k > 0 && (run[k - 1] == '.' || run[k - 1] == '@')) || run[a] == '.' || run[a] == '@';
        if (joiner) {
          k = a - 1;
          continue;
        }
      }
      out.push_back(run[k]);
    }
    out.append(moved, last, end - last);
    i = end;
  }
  return out;
}

// A display name for writing: as it is when it is plain ASCII words, quoted when it is ASCII with
// specials, encoded words of UTF-8 otherwise.
std::string phrase(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  const std::string_view t = unicode::trim(clean);
  if (!is_ascii(t)) {
    std::string out, chunk;
    const std::string s(t);
    for (auto c : unicode::chars(s)) {
      if (chunk.size() + c.len > 45) {
        out += (out.empty() ? "" : " ") + ("=?UTF-8?B?" + b64_encode(chunk) + "?=");
        chunk.clear();
      }
      chunk.append(s, c.at, c.len);
    }
    if (!chunk.empty()) out += (out.empty() ? "" : " ") + ("=?UTF-8?B?" + b64_encode(chunk) + "?=");
    return out;
  }
  if (std::none_of(t.begin(), t.end(), is_special)) return std::string(t);
  std::string out = "\"";
  for (char c : t) {
    if (c == '"' || c == '\\') out += '\\';
    out.push_back(c);
  }
  return out + '"';
}

// The value of an address header whose text was edited, written so that a reader still takes it as
// an address list: each mailbox "name <address>" keeps a plain address and gets its name quoted or
// encoded; a mailbox whose address was replaced becomes a group of that name without members.
std::string address_value(std::string_view text) {
  std::vector<std::string_view> items;
  {
    std::size_t start = 0, depth = 0;
    bool quoted = false, angle = false, group = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == '(') {
        ++depth;
      } else if (!quoted && c == ')' && depth > 0) {
        --depth;
      } else if (!quoted && depth == 0 && c == '<') {
        angle = true;
      } else if (!quoted && depth == 0 && c == '>') {
        angle = false;
      } else if (!quoted && depth == 0 && !angle && c == ':') {
        group = true;
      } else if (!quoted && depth == 0 && !angle && c == ';') {
        group = false;
      } else if (!quoted && depth == 0 && !angle && !group && c == ',') {
        items.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    items.push_back(text.substr(std::min(start, text.size())));
  }
  std::string out;
  for (std::string_view item : items) {
    item = unicode::trim(item);
    if (item.empty()) continue;
    std::string_view name, address = item;
    const std::size_t lt = item.rfind('<');
    if (lt != std::string_view::npos && item.ends_with('>')) {
      name = unicode::trim(item.substr(0, lt));
      address = unicode::trim(item.substr(lt + 1, item.size() - lt - 2));
    }
    std::string mailbox;
    const std::size_t colon = item.find(':');
    if (colon != std::string_view::npos && colon < item.find('<') && colon < item.find('"')) {
      // A group: its name made safe, its members as written.
      mailbox = phrase(item.substr(0, colon));
      mailbox.append(item.substr(colon));
    } else if (plain_address(address)) {
      mailbox = name.empty() ? std::string(address) : phrase(name) + " <" + std::string(address) + ">";
    } else {
      std::string words(name);
      if (!words.empty()) words += ' ';
      words += address;
      mailbox = phrase(words) + ":;";
    }
    if (!out.empty()) out += ", ";
    out += mailbox;
  }
  return out;
}

// The text of a header unit: decoded, and an address header as readers take its addresses.
std::string header_reading(const Header& h) {
  std::string text = escapes::without_invisible(decoded_header(h));
  return is_address_header(h.name) ? address_reading(text) : text;
}

struct NodeOrder {
  bool operator()(const HtmlNode& n, std::size_t sub) const { return n.unit < sub; }
  bool operator()(std::size_t sub, const HtmlNode& n) const { return sub < n.unit; }
};

// The nodes of one HTML text unit: a unit stays open until a block tag and never reopens, and the
// walk lists attribute values and hidden text after the shown text, so its nodes are consecutive.
std::span<const HtmlNode> nodes_of(const Unit& unit, std::size_t sub) {
  const auto [first, last] = std::equal_range(unit.nodes.begin(), unit.nodes.end(), sub, NodeOrder{});
  return {first, last};
}

// Edits of one sub-unit, from a list sorted by (sub-unit, start).
std::span<const std::pair<std::size_t, TextEdit>> edits_of(
    std::span<const std::pair<std::size_t, TextEdit>> sorted, std::size_t sub) {
  const auto first = std::lower_bound(sorted.begin(), sorted.end(), sub,
                                      [](const auto& e, std::size_t s) { return e.first < s; });
  const auto last =
      std::upper_bound(first, sorted.end(), sub, [](std::size_t s, const auto& e) { return s < e.first; });
  return {first, last};
}

std::vector<TextEdit> plain_edits(std::span<const std::pair<std::size_t, TextEdit>> entries) {
  std::vector<TextEdit> out;
  for (const auto& entry : entries) out.push_back(entry.second);
  return out;
}

// `shown` (a unit's text: `written` without its invisible characters) with `edits` made, made to
// `written` instead where it reads as `shown`: an invisible character inside an edit goes with it,
// every other one stays where it was.
Result<std::string> splice_written(std::string_view written, std::string_view shown,
                                   std::vector<TextEdit> edits) {
  const escapes::ShownText read(written);
  if (!read.dropped_any() || read.text() != shown) return splice_text(shown, std::move(edits));
  std::vector<std::size_t> shown_at;  // byte offset of every character, and the end
  for (auto c : unicode::chars(shown)) shown_at.push_back(c.at);
  shown_at.push_back(shown.size());
  std::vector<std::size_t> written_at;
  for (auto c : unicode::chars(written)) written_at.push_back(c.at);
  written_at.push_back(written.size());
  const auto char_of = [&](std::size_t byte) {
    return static_cast<std::size_t>(std::lower_bound(written_at.begin(), written_at.end(), byte) -
                                    written_at.begin());
  };
  for (TextEdit& e : edits) {
    if (e.start >= e.end || e.end >= shown_at.size()) return std::unexpected(EmlError::span());
    const std::size_t start = read.start_in_written(shown_at[e.start]);
    const std::size_t end = read.end_in_written(shown_at[e.end]);
    e.start = char_of(start);
    e.end = char_of(end);
  }
  return splice_text(written, std::move(edits));
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Errors

std::string EmlError::display() const {
  switch (kind) {
    case Kind::NotEmail:
      return "not an email message: " + detail;
    case Kind::Decode:
      return "cannot decode: " + detail;
    case Kind::Span:
      break;
  }
  return "replacement span invalid or overlapping";
}

// -----------------------------------------------------------------------------------------------
// Decoders

std::string decode_qp(std::string_view b, bool header_mode) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const char c = b[i];
    if (c == '=') {
      if (i + 2 < b.size() && hex_value(b[i + 1]) >= 0 && hex_value(b[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex_value(b[i + 1]) * 16 + hex_value(b[i + 2])));
        i += 3;
        continue;
      }
      std::size_t k = i + 1;
      while (k < b.size() && is_blank(b[k])) ++k;
      if (k < b.size() && b[k] == '\r' && k + 1 < b.size() && b[k + 1] == '\n') {
        i = k + 2;  // soft line break
        continue;
      }
      if (k < b.size() && b[k] == '\n') {
        i = k + 1;
        continue;
      }
      if (k == b.size() || (k + 1 == b.size() && b[k] == '\r')) break;  // "=" at the end
      out.push_back('=');
      ++i;
      continue;
    }
    out.push_back(header_mode && c == '_' ? ' ' : c);
    ++i;
  }
  return out;
}

std::string decode_transfer(std::string_view bytes, std::string_view encoding) {
  if (encoding == "quoted-printable") return decode_qp(bytes, false);
  if (is_uu_encoding(encoding)) {
    std::vector<std::string> files = uu_blocks(bytes, false);
    if (!files.empty()) return std::move(files.front());
  }
  if (encoding != "base64") return std::string(bytes);
  if (auto d = b64_decode_body(bytes)) return std::move(*d);
  return std::string(bytes);
}

bool unreadable_charset(std::string_view label) {
  return text::whatwg::encoding_for_charset(label) == "replacement";
}

namespace {

// Whether a UTF-16 label does not fit the bytes under it: text in UTF-16 holds a NUL byte in every
// space, line break and ASCII letter, so bytes with no NUL and no byte-order mark are 8-bit text that
// readers show as such ("charset=utf-16" over a plain ASCII or UTF-8 body).
bool utf16_misfit(std::string_view bytes, std::string_view encoding) {
  if (encoding != "UTF-16LE" && encoding != "UTF-16BE") return false;
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return false;
  return !bytes.empty() && bytes.find('\0') == std::string_view::npos;
}

}  // namespace

CharsetReading read_charset(std::string_view bytes, std::optional<std::string_view> label) {
  if (label && is_utf7(*label)) return {decode_utf7(bytes)};
  if (label) {
    if (const auto encoding = text::whatwg::encoding_for_charset(*label)) {
      // Letters past ASCII that form valid UTF-8 under a one-byte label ("us-ascii" reads as
      // windows-1252) were written in UTF-8: read them so, or a name in them is never found.
      if (single_byte(*encoding) && !is_ascii(bytes) && unicode::is_valid_utf8(bytes)) {
        return {text::whatwg::decode_as(bytes, "UTF-8").text};
      }
      if (!utf16_misfit(bytes, *encoding)) return {text::whatwg::decode_as(bytes, *encoding).text};
    }
  }
  if (auto guessed = text::decode(bytes)) return {std::move(guessed->text), guessed->encoding};
  return {lossy_utf8(bytes), std::nullopt, true};
}

std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label) {
  return read_charset(bytes, label).text;
}

std::string decode_encoded_words(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;   // copied up to here
  bool prev_ok = false;  // the last thing copied was a decoded word
  std::size_t from = 0;
  // Each search starts at or after the previous one, so a found position stays valid until passed;
  // without this a text of many malformed words would be searched to its end once per word.
  std::size_t next_close = 0;
  bool close_known = false;
  while (true) {
    const std::size_t open = s.find("=?", from);
    if (open == std::string_view::npos) break;
    const std::size_t q1 = s.find('?', open + 2);
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : s.find('?', q1 + 1);
    if (q2 != std::string_view::npos && (!close_known || next_close < q2 + 1)) {
      next_close = s.find("?=", q2 + 1);
      close_known = true;
    }
    const std::size_t close = q2 == std::string_view::npos ? q2 : next_close;
    std::optional<std::string> bytes;
    if (close != std::string_view::npos && q2 - q1 == 2) {
      const char enc = s[q1 + 1];
      const std::string_view encoded = s.substr(q2 + 1, close - q2 - 1);
      // Without its "=" padding too, as mail programs read it.
      if (enc == 'B' || enc == 'b') bytes = b64_decode(encoded, true);
      if ((enc == 'B' || enc == 'b') && !bytes) bytes = b64_decode(encoded, false);
      if (enc == 'Q' || enc == 'q') bytes = decode_qp(encoded, true);
    }
    const std::string_view between = s.substr(pos, open - pos);
    if (!bytes) {
      out += between;
      out += "=?";
      pos = from = open + 2;
      prev_ok = false;
      continue;
    }
    if (!(prev_ok && std::all_of(between.begin(), between.end(), is_ascii_space))) out += between;
    out += decode_charset(*bytes, s.substr(open + 2, q1 - open - 2));
    pos = from = close + 2;
    prev_ok = true;
  }
  out += s.substr(pos);
  return out;
}

std::pair<std::string, std::map<std::string, std::string>> parse_params(std::string_view value,
                                                                        std::string_view default_main) {
  std::map<std::string, std::string> params;
  // RFC 2231 values: the bytes of their pieces, decoded once joined (a character may be split between
  // two pieces), and the charset their first piece names.
  std::map<std::string, std::pair<std::string, std::string>> extended;
  const std::size_t semi = value.find(';');
  std::string main = unicode::ascii_lower(unicode::trim(value.substr(0, semi)));
  if (main.empty()) main = default_main;
  if (semi == std::string_view::npos) return {main, params};
  std::string_view rest = value.substr(semi + 1);
  while (true) {
    const std::size_t cut = rest.find(';');
    const std::string_view piece = rest.substr(0, cut);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string name = unicode::ascii_lower(unicode::trim(piece.substr(0, eq)));
      std::string_view v = unicode::trim(piece.substr(eq + 1));
      if (v.size() > 1 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      const std::size_t star = name.find('*');
      const std::string key = name.substr(0, star);
      if (star != std::string::npos && name.ends_with('*')) {
        auto& [bytes, charset] = extended[key];
        std::string_view ext = v;
        const std::size_t a1 = ext.find('\'');
        const std::size_t a2 = a1 == std::string_view::npos ? a1 : ext.find('\'', a1 + 1);
        if (a2 != std::string_view::npos) {
          if (bytes.empty() && charset.empty())
            charset = unicode::ascii_lower(unicode::trim(ext.substr(0, a1)));
          ext = ext.substr(a2 + 1);
        }
        bytes += percent_decode(ext);
      } else if (const auto e = extended.find(key); e != extended.end()) {
        e->second.first += v;  // a piece without its own encoding after encoded ones
      } else {
        params[key] += v;
      }
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  for (const auto& [key, e] : extended) {
    params[key] += e.second.empty() ? lossy_utf8(e.first) : decode_charset(e.first, e.second);
  }
  return {main, params};
}

std::optional<std::string> header_value(std::span<const Header> headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return lossy_utf8(h.value);
  }
  return std::nullopt;
}

// -----------------------------------------------------------------------------------------------
// Parsing

std::pair<std::vector<Header>, std::size_t> parse_headers(std::string_view m, std::size_t start,
                                                          std::size_t end) {
  std::vector<Header> headers;
  std::size_t pos = start;
  while (pos < end) {
    const Line line = line_at(m, pos, end);
    const std::string_view text = m.substr(line.start, line.end - line.start);
    if (text.empty()) return {std::move(headers), line.next};
    if (is_blank(text.front()) && !headers.empty()) {
      std::string_view cont = text;
      while (!cont.empty() && is_blank(cont.front())) cont.remove_prefix(1);
      headers.back().value += ' ';
      headers.back().value += cont;
      headers.back().end = line.next;
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
      std::string_view value = text.substr(colon + 1);
      while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
      headers.push_back({std::string(unicode::trim(lossy_utf8(text.substr(0, colon)))), std::string(value),
                         line.start, line.next});
    } else {
      return {std::move(headers), line.start};
    }
    pos = line.next;
  }
  return {std::move(headers), end};
}

namespace {

struct PendingPart {
  std::size_t start, end;
  std::optional<std::size_t> parent;
  std::size_t depth;  // multipart ancestors
  bool digest;        // a child of a multipart/digest: message/rfc822 by default
};

// Reads one part's header block and MIME facts and appends it; returns its index.
Result<std::size_t> read_part(std::string_view m, std::size_t start, std::size_t end, bool digest,
                              std::vector<Part>& parts) {
  Part p;
  p.start = start;
  auto [headers, body_start] = parse_headers(m, start, end);
  for (const Header& h : headers)
    if (h.end - h.start > MAX_HEADER_BYTES)
      return std::unexpected(EmlError::decode("the header " + shown_label(h.name) + " of part " +
                                              std::to_string(parts.size()) + " is longer than MAX_HEADER_BYTES (" +
                                              std::to_string(MAX_HEADER_BYTES) + " bytes)"));
  // Raw bytes that are not UTF-8 (an old or misconfigured mail program) are read in the part's own
  // character set, as mail programs read them, else in that of the last part before it that names
  // one, else in the one the bytes leave no doubt of.
  std::optional<std::optional<std::string>> label;
  for (Header& h : headers) {
    if (is_ascii(h.value) || unicode::is_valid_utf8(h.value)) continue;
    if (!label) {
      label.emplace();
      const auto own = parse_params(header_value(headers, "Content-Type").value_or(""), "").second;
      if (const auto c = own.find("charset"); c != own.end()) label->emplace(c->second);
      for (auto it = parts.rbegin(); it != parts.rend() && !*label; ++it)
        if (const auto c = it->parameters.find("charset"); c != it->parameters.end())
          label->emplace(c->second);
    }
    h.value = decode_charset(h.value, *label);
  }
  p.headers = std::move(headers);
  p.body_start = body_start;
  p.body_end = end;
  auto [type, params] = parse_params(header_value(p.headers, "Content-Type").value_or(""),
                                     digest ? "message/rfc822" : "text/plain");
  p.content_type = std::move(type);
  p.parameters = std::move(params);
  auto [disp, disp_params] = parse_params(header_value(p.headers, "Content-Disposition").value_or(""), "");
  if (!disp.empty()) p.disposition = std::move(disp);
  if (const auto f = disp_params.find("filename"); f != disp_params.end()) {
    p.filename = decode_encoded_words(f->second);
  } else if (const auto n = p.parameters.find("name"); n != p.parameters.end()) {
    p.filename = decode_encoded_words(n->second);
  }
  const std::string cte =
      unicode::ascii_lower(trim_ascii(header_value(p.headers, "Content-Transfer-Encoding").value_or("")));
  p.transfer_encoding = cte.empty() ? "7bit" : cte;
  if (p.content_type.starts_with("multipart/") && !p.parameters.contains("boundary")) {
    return std::unexpected(EmlError::not_email("multipart without boundary"));
  }
  parts.push_back(std::move(p));
  return parts.size() - 1;
}

// The children's ranges of a multipart body. The line break before a delimiter belongs to the
// delimiter, in whichever form it comes: a message forwarded whole keeps its own line endings.
std::vector<std::pair<std::size_t, std::size_t>> child_ranges(std::string_view m, const Part& p) {
  const std::string delimiter = "--" + p.parameters.at("boundary");
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::optional<std::size_t> child_start;
  std::size_t pos = p.body_start;
  const std::size_t end = p.body_end;
  while (pos < end) {
    const Line line = line_at(m, pos, end);
    const std::string_view text = m.substr(line.start, line.end - line.start);
    if (text.starts_with(delimiter)) {
      if (child_start) {
        std::size_t child_end = line.start;
        if (child_end > *child_start && m[child_end - 1] == '\n') --child_end;
        if (child_end > *child_start && m[child_end - 1] == '\r') --child_end;
        out.push_back({*child_start, child_end});
      }
      if (text.substr(delimiter.size()).starts_with("--")) return out;
      child_start = line.next;
    }
    pos = line.next;
  }
  if (child_start) out.push_back({*child_start, end});
  return out;
}

}  // namespace

Result<std::size_t> parse_part(std::string_view m, std::size_t start, std::size_t end,
                               std::vector<Part>& parts) {
  std::vector<PendingPart> stack{{start, end, std::nullopt, 0, false}};
  std::optional<std::size_t> first;
  while (!stack.empty()) {
    const PendingPart pending = stack.back();
    stack.pop_back();
    const auto index = read_part(m, pending.start, pending.end, pending.digest, parts);
    if (!index) return std::unexpected(index.error());
    if (!first) first = *index;
    if (pending.parent) parts[*pending.parent].children.push_back(*index);
    const Part& p = parts[*index];
    if (!p.content_type.starts_with("multipart/")) continue;
    if (pending.depth + 1 > MAX_MULTIPART_DEPTH) {
      return std::unexpected(EmlError::not_email("multipart nested too deeply"));
    }
    const auto ranges = child_ranges(m, p);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      stack.push_back(
          {it->first, it->second, *index, pending.depth + 1, p.content_type == "multipart/digest"});
    }
  }
  return *first;
}

namespace {

bool is_message_type(std::string_view content_type) {
  return content_type == "message/rfc822" || content_type == "message/global";
}

}  // namespace

bool Part::is_attachment() const {
  if (content_type.starts_with("multipart/")) return false;
  if (binary_body) return true;
  const bool attachment_disposition = disposition && *disposition == "attachment";
  if (content_type == "text/plain" || content_type == "text/html") return attachment_disposition;
  return filename.has_value() || attachment_disposition || is_message_type(content_type);
}

std::size_t Unit::paragraphs() const {
  switch (kind) {
    case Kind::Plain:
      return lines.size();
    case Kind::Html:
      return html_units;
    default:
      return 1;
  }
}

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// How binary files begin: no text in any character set mail uses begins so.
constexpr std::array<std::string_view, 9> BINARY_SIGNATURES = {
    std::string_view("PK\x03\x04", 4),                        // zip: Office and OpenDocument files, archives
    std::string_view("%PDF-", 5),                             // PDF
    std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8),  // OLE: Outlook items, older Office files
    std::string_view("\x1F\x8B", 2),                          // gzip
    std::string_view("\x78\x9F\x3E\x22", 4),                  // TNEF (winmail.dat)
    std::string_view("7z\xBC\xAF\x27\x1C", 6),                // 7-Zip
    std::string_view("Rar!\x1A\x07", 6),                      // RAR
    std::string_view("\x89PNG\r\n\x1A\n", 8),                 // PNG
    std::string_view("\xFF\xD8\xFF", 3),                      // JPEG
};

// Whether the body of a text part (or a part without a type) begins as a binary file. Only its first
// bytes are decoded, except in uuencode, whose file starts after its "begin" line.
bool has_binary_body(std::string_view raw, const Part& p) {
  if (!p.content_type.starts_with("text/")) return false;
  const std::string_view body = raw.substr(p.body_start, p.body_end - p.body_start);
  std::string head;
  if (p.transfer_encoding == "base64") {
    std::string chars;
    for (std::size_t i = 0; i < body.size() && chars.size() < 16; ++i)
      if (!is_ascii_space(body[i])) chars += body[i];
    chars.resize(chars.size() / 4 * 4);
    head = decode_transfer(chars, p.transfer_encoding);
  } else if (p.transfer_encoding == "quoted-printable") {
    head = decode_transfer(body.substr(0, 64), p.transfer_encoding);
  } else if (is_uu_encoding(p.transfer_encoding)) {
    head = decode_transfer(body, p.transfer_encoding);
  } else {
    head = body.substr(0, 16);
  }
  return std::ranges::any_of(BINARY_SIGNATURES, [&](std::string_view s) { return head.starts_with(s); });
}

// An mbox envelope line: "From ", a sender, and a date with a time ("hh:mm") and a four-digit year.
bool is_envelope_line(std::string_view line) {
  if (!line.starts_with("From ")) return false;
  bool time = false;
  for (std::size_t k = 0; k + 5 <= line.size(); ++k) {
    time = time || (is_ascii_digit(line[k]) && is_ascii_digit(line[k + 1]) && line[k + 2] == ':' &&
                    is_ascii_digit(line[k + 3]) && is_ascii_digit(line[k + 4]));
  }
  const std::size_t last = line.find_last_of(' ');
  const std::string_view year = line.substr(last + 1);
  return time && year.size() == 4 && std::all_of(year.begin(), year.end(), is_ascii_digit);
}

// A header line: a field name of printable ASCII without blanks, then a colon.
bool is_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  return std::all_of(line.begin(), line.begin() + colon, [](char c) { return c > ' ' && c < 0x7F; });
}

// Whether an envelope line opens another message after a blank line from `from` on: a folder of
// several messages, whose later ones a reader of one message would take as text.
bool holds_another_message(std::string_view m, std::size_t from) {
  bool after_blank = false;
  for (std::size_t pos = from; pos < m.size();) {
    const Line line = line_at(m, pos, m.size());
    const std::string_view text = m.substr(line.start, line.end - line.start);
    if (after_blank && is_envelope_line(text) && line.next < m.size()) {
      const Line next = line_at(m, line.next, m.size());
      if (is_header_line(m.substr(next.start, next.end - next.start))) return true;
    }
    after_blank = text.empty();
    pos = line.next;
  }
  return false;
}

}  // namespace

Result<EmlDocument> EmlDocument::open(std::string_view bytes) { return open_owned(std::string(bytes)); }

Result<EmlDocument> EmlDocument::open_owned(std::string&& bytes) { return open_reading(std::move(bytes), false); }

Result<EmlDocument> EmlDocument::open_reading(std::string&& bytes, bool as_shown) {
  if (bytes.empty()) return std::unexpected(EmlError::not_email("empty file"));
  EmlDocument doc;
  doc.raw_ = std::move(bytes);
  doc.line_ending_ = doc.raw_.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // An mbox envelope "From sender date": a first line whose first space comes before any colon.
  if (doc.raw_.starts_with("From ")) doc.envelope_end_ = line_at(doc.raw_, 0, doc.raw_.size()).next;
  if (!as_shown && doc.envelope_end_ > 0 && holds_another_message(doc.raw_, doc.envelope_end_)) {
    return std::unexpected(
        EmlError::not_email("a mailbox of several messages; save each message on its own"));
  }
  // A folded first header line would be read as a header here and dropped by other readers, and
  // lines inserted before it would take it as their continuation.
  if (!as_shown && doc.envelope_end_ < doc.raw_.size() && is_blank(doc.raw_[doc.envelope_end_])) {
    return std::unexpected(EmlError::not_email("first header line is folded"));
  }
  if (auto r = parse_part(doc.raw_, doc.envelope_end_, doc.raw_.size(), doc.parts_); !r) {
    return std::unexpected(r.error());
  }
  if (!as_shown && doc.parts_[0].headers.empty()) return std::unexpected(EmlError::not_email("no headers"));
  for (Part& p : doc.parts_) p.binary_body = has_binary_body(doc.raw_, p);
  for (std::size_t k = 0; k < doc.parts_.size(); ++k) {
    Part& p = doc.parts_[k];
    for (const Header& h : p.headers) {
      if (const auto label = !as_shown ? unreadable_word(h.value) : std::nullopt) {
        return std::unexpected(EmlError::decode("the header " + shown_label(h.name) + " of part " +
                                                std::to_string(k) + " is in the charset " +
                                                shown_label(*label) + ", which cannot be read"));
      }
    }
    const auto charset = p.parameters.find("charset");
    if (is_text_body(p) && charset != p.parameters.end() && unreadable_charset(charset->second)) {
      if (!as_shown) {
        return std::unexpected(EmlError::decode("the body of part " + std::to_string(k) +
                                                " is in the charset " + shown_label(charset->second) +
                                                ", which cannot be read"));
      }
      // Its ASCII letters are what readers that know the charset show: read without the label.
      p.parameters.erase(charset);
    }
  }

  const auto& top = doc.parts_[0].headers;
  for (std::size_t k = 0; k < top.size(); ++k) {
    if (!is_unit_header(top[k].name)) continue;
    Unit u;
    u.kind = Unit::Kind::Header;
    u.index = k;
    u.text = header_reading(top[k]);
    doc.units_.push_back(std::move(u));
  }
  // A body without a charset that can be read is read in the encoding its bytes leave no doubt of
  // and written back in it; one whose bytes leave it in doubt would hide what it says.
  doc.guessed_.assign(doc.parts_.size(), std::nullopt);
  for (std::size_t k = 0; k < doc.parts_.size(); ++k) {
    const Part& p = doc.parts_[k];
    if (!is_text_body(p)) continue;
    CharsetReading reading = body_reading(doc.raw_, p);
    if (reading.lossy && !as_shown) {
      return std::unexpected(EmlError::decode("the body of part " + std::to_string(k) +
                                              " names no charset that can be read, and its bytes leave "
                                              "their encoding in doubt"));
    }
    doc.guessed_[k] = reading.guessed;
    std::string body = shown_text(std::move(reading.text), p);
    const std::optional<Unit::Markup> markup = markup_of(p);
    if (!markup) {
      doc.units_.push_back(plain_unit(std::move(body), k));
    } else {
      Unit u;
      u.kind = Unit::Kind::Html;
      u.markup = *markup;
      u.index = k;
      u.text = std::move(body);
      HtmlWalk w = walk_markup(u.text, u.markup);
      u.nodes = std::move(w.nodes);
      u.html_units = w.units;
      doc.units_.push_back(std::move(u));
    }
  }
  for (std::size_t k = 0; k < doc.parts_.size(); ++k) {
    const Part& p = doc.parts_[k];
    if (!p.filename || unicode::trim(*p.filename).empty() || !p.is_attachment()) continue;
    Unit u;
    u.kind = Unit::Kind::AttachmentName;
    u.index = k;
    u.text = *p.filename;
    doc.units_.push_back(std::move(u));
  }
  // Every other header that can hold free text, of the message and of its nested parts: after the
  // units above, so that their numbering does not depend on these.
  for (std::size_t k = 0; k < doc.parts_.size(); ++k) {
    const auto& headers = doc.parts_[k].headers;
    for (std::size_t j = 0; j < headers.size(); ++j) {
      const std::string& name = headers[j].name;
      if (k == 0 && (is_unit_header(name) || is_stripped(name))) continue;
      if (is_structural(name) || is_marker(name)) continue;
      Unit u;
      u.kind = Unit::Kind::Header;
      u.part = k;
      u.index = j;
      u.text = header_reading(headers[j]);
      doc.units_.push_back(std::move(u));
    }
  }
  for (std::size_t u = 0; u < doc.units_.size(); ++u) {
    for (std::size_t s = 0; s < doc.units_[u].paragraphs(); ++s) doc.index_.push_back({u, s});
  }
  // Once, not per part: a message of many parts would otherwise cost parts times units.
  doc.read_as_text_.assign(doc.parts_.size(), false);
  for (const Unit& u : doc.units_) {
    if ((u.kind == Unit::Kind::Plain || u.kind == Unit::Kind::Html) && u.index < doc.parts_.size())
      doc.read_as_text_[u.index] = true;
  }
  return doc;
}

std::optional<std::string> html_without_carrying(std::string_view source,
                                                 std::span<const std::string> terms) {
  if (terms.empty()) return std::nullopt;
  const HtmlWalk w = walk_html(source);
  std::vector<std::pair<std::size_t, std::size_t>> removed;
  for (const auto& [start, end] : w.tags) carrying_attributes(source, start, end, terms, removed);
  carrying_unshown(source, w, terms, removed);
  if (removed.empty()) return std::nullopt;
  std::string out;
  std::size_t at = 0;
  for (const auto& [start, end] : outermost(std::move(removed))) {
    out.append(source, at, start - at);
    at = end;
  }
  out.append(source, at);
  return out;
}

std::vector<OutsideText> html_outside_texts(std::string_view source) {
  std::vector<OutsideText> out;
  html_outside_into(source, walk_html(source), 0, out);
  return out;
}

std::pair<std::vector<HtmlNode>, std::size_t> html_nodes(std::string_view source) {
  HtmlWalk w = walk_html(source);
  return {std::move(w.nodes), w.units};
}

// -----------------------------------------------------------------------------------------------
// Paragraphs, attachments, scan

std::string EmlDocument::paragraph_text(std::size_t paragraph) const {
  if (paragraph >= index_.size()) return {};
  const auto [u, sub] = index_[paragraph];
  const Unit& unit = units_[u];
  switch (unit.kind) {
    case Unit::Kind::Plain:
      for (const Unit::UuFile& f : unit.uu_files)
        if (sub >= f.first && sub < f.last) return {};
      return unit.lines[sub];
    case Unit::Kind::Html: {
      std::string out;
      for (const auto& n : nodes_of(unit, sub)) out += n.text;
      return out;
    }
    default:
      return unit.text;
  }
}

std::vector<std::string> EmlDocument::paragraphs() const {
  std::vector<std::string> out;
  out.reserve(index_.size());
  for (std::size_t k = 0; k < index_.size(); ++k) out.push_back(paragraph_text(k));
  return out;
}

std::optional<std::string> EmlDocument::paragraph_label(std::size_t paragraph) const {
  if (paragraph >= index_.size()) return std::nullopt;
  const Unit& unit = units_[index_[paragraph].first];
  switch (unit.kind) {
    case Unit::Kind::Header:
      return "mail:" + parts_[unit.part].headers[unit.index].name;
    case Unit::Kind::Plain:
      return "mail:body";
    case Unit::Kind::Html:
      return unit.markup == Unit::Markup::Html ? "mail:html" : "mail:body";
    case Unit::Kind::AttachmentName:
      break;
  }
  return "mail:attachment name";
}

std::vector<std::size_t> EmlDocument::unread_parts() const {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < parts_.size(); ++k)
    if (is_unread(k)) out.push_back(k);
  return out;
}

bool EmlDocument::is_unread(std::size_t k) const {
  const Part& p = parts_[k];
  if (p.content_type.starts_with("multipart/") || p.is_attachment()) return false;
  return !read_as_text_[k];
}

std::vector<std::pair<std::size_t, std::string>> EmlDocument::uuencoded_files() const {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (const Unit& u : units_)
    for (const Unit::UuFile& f : u.uu_files) out.emplace_back(u.index, f.name);
  return out;
}

std::vector<Attachment> EmlDocument::attachments(bool with_data) const {
  std::vector<Attachment> out;
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    const Part& p = parts_[k];
    if (!p.is_attachment()) continue;
    Attachment a;
    if (p.filename) {
      a.name = *p.filename;
    } else if (is_message_type(p.content_type)) {
      a.name = "message-" + std::to_string(k) + ".eml";
    } else {
      a.name = "attachment-" + std::to_string(k);
    }
    a.content_type = p.content_type;
    if (with_data) a.data = attachment_data(k);
    a.part_index = k;
    out.push_back(std::move(a));
  }
  return out;
}

std::string EmlDocument::attachment_data(std::size_t part_index) const {
  if (part_index >= parts_.size() || (!parts_[part_index].is_attachment() && !is_unread(part_index)))
    return {};
  const Part& p = parts_[part_index];
  return decode_transfer(std::string_view(raw_).substr(p.body_start, p.body_end - p.body_start),
                         p.transfer_encoding);
}

std::optional<std::string_view> stripped_family(std::string_view name) {
  if (is_stripped_name(name)) return std::nullopt;
  if (iequals(name, "X-Unsent") || iequals(name, "X-Priority") || iequals(name, "X-MSMail-Priority") ||
      istarts_with(name, "X-Zoreradi-")) {
    return std::nullopt;
  }
  if (istarts_with(name, "List-")) return "List-*";
  if (istarts_with(name, "Resent-")) return "Resent-*";
  if (istarts_with(name, "X-")) return "X-*";
  return std::nullopt;
}

std::vector<hidden_risk::HiddenRisk> EmlDocument::scan() const {
  std::size_t received = 0;
  std::vector<std::string> list;
  for (const auto& h : parts_[0].headers) {
    if (iequals(h.name, "Received")) {
      ++received;
    } else if (is_stripped_name(h.name)) {
      list.push_back(h.name);
    } else if (const auto family = stripped_family(h.name)) {
      if (std::find(list.begin(), list.end(), *family) == list.end()) list.emplace_back(*family);
    }
  }
  std::vector<hidden_risk::HiddenRisk> out;
  auto finding = [](std::string detail) {
    return hidden_risk::HiddenRisk{std::move(detail), "eml:headers", false, hidden_risk::METADATA};
  };
  if (received > 0) out.push_back(finding(std::to_string(received) + " 处路由头 (Received)"));
  for (auto& entry : list) out.push_back(finding(std::move(entry)));
  return out;
}

// -----------------------------------------------------------------------------------------------
// Writing

Result<std::string> splice_text(std::string_view text, std::vector<TextEdit> edits) {
  std::vector<std::size_t> offsets;  // byte offset of every character, and the end
  for (auto c : unicode::chars(text)) offsets.push_back(c.at);
  offsets.push_back(text.size());
  const std::size_t count = offsets.size() - 1;
  std::stable_sort(edits.begin(), edits.end(),
                   [](const TextEdit& a, const TextEdit& b) { return a.start < b.start; });
  std::string out;
  std::size_t cursor = 0;
  for (const auto& e : edits) {
    if (e.start < cursor || e.start >= e.end || e.end > count) return std::unexpected(EmlError::span());
    out += text.substr(offsets[cursor], offsets[e.start] - offsets[cursor]);
    out += e.text;
    cursor = e.end;
  }
  out += text.substr(offsets[cursor]);
  return out;
}

// A change of a text node: the bytes [start, end) of its shown text replaced by `text`.
struct NodeChange {
  std::size_t start, end;
  std::string text;
};

// The text of a node whose source is `run` and whose shown text is `shown`, with `changes` made to
// the text as written (its references decoded) where that holds invisible characters the shown text
// reads past: they stay, but for those inside a change. None when both are the same.
std::optional<std::string> changed_as_written(std::string_view run, std::string_view shown,
                                              std::span<const NodeChange> changes) {
  const std::string written = decode_references(run);
  const escapes::ShownText read(written);
  if (!read.dropped_any() || read.text() != shown) return std::nullopt;
  std::string out;
  std::size_t pos = 0;
  for (const NodeChange& c : changes) {
    const std::size_t start = read.start_in_written(c.start);
    const std::size_t end = c.end > c.start ? read.end_in_written(c.end) : start;
    out.append(written, pos, start - pos);
    out += c.text;
    pos = end;
  }
  out.append(written, pos);
  return out;
}

namespace {

// The new source of an enriched or richtext node whose source is `run` and whose shown text is
// `shown`, with `changes` (byte ranges of `shown`) made: the text outside them keeps its bytes ("<<",
// "<lt>", its line breaks), the new text is escaped. Each shown byte stands for one piece of the
// source, as the walk reads it. When the run does not read as `shown`, `fresh` escaped.
std::string enriched_as_written(std::string_view run, std::string_view shown,
                                std::span<const NodeChange> changes, bool richtext, std::string_view fresh) {
  std::vector<std::size_t> source_at;  // where the piece of each shown byte starts in `run`
  std::string read;
  for (std::size_t i = 0; i < run.size();) {
    source_at.push_back(i);
    if (!richtext && run.substr(i).starts_with("<<")) {
      read += '<';
      i += 2;
    } else if (richtext && run.substr(i).starts_with("<lt>")) {
      read += '<';
      i += 4;
    } else if (run[i] == '\r' || run[i] == '\n') {
      read += ' ';
      while (i < run.size() && (run[i] == '\r' || run[i] == '\n')) ++i;
    } else {
      read += run[i++];
    }
  }
  source_at.push_back(run.size());
  if (read != shown) return enriched_escape(fresh, richtext);
  std::string out;
  std::size_t pos = 0;
  for (const NodeChange& c : changes) {
    out.append(run.substr(source_at[pos], source_at[c.start] - source_at[pos]));
    out += enriched_escape(c.text, richtext);
    pos = c.end;
  }
  out.append(run.substr(source_at[pos]));
  return out;
}

}  // namespace

Result<std::optional<std::string>> splice_html(const Unit& unit,
                                               std::span<const std::pair<std::size_t, TextEdit>> edits,
                                               std::span<const std::string> terms) {
  std::vector<std::pair<std::size_t, TextEdit>> sorted(edits.begin(), edits.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first, a.second.start) < std::pair(b.first, b.second.start);
  });
  std::vector<std::optional<std::string>> changed(unit.nodes.size());
  for (std::size_t k = 0; k < sorted.size();) {
    const std::size_t sub = sorted[k].first;
    const auto mine = edits_of(sorted, sub);
    k += mine.size();
    const auto nodes = nodes_of(unit, sub);
    std::size_t total = 0;
    for (const auto& n : nodes) total += unicode::char_count(n.text);
    if (mine.back().second.end > total) return std::unexpected(EmlError::span());
    std::size_t position = 0;
    std::size_t next = 0;  // the first edit that does not end before `position`
    for (const auto& n : nodes) {
      std::string fresh;
      bool touched = false;
      std::vector<NodeChange> local;  // byte ranges of n.text
      for (auto c : unicode::chars(n.text)) {
        while (next < mine.size() && mine[next].second.end <= position) ++next;
        bool dropped = false;
        std::string inserted;
        for (std::size_t e = next; e < mine.size() && mine[e].second.start <= position; ++e) {
          if (mine[e].second.start == position) {
            inserted += mine[e].second.text;
            touched = true;
          }
          if (position < mine[e].second.end) dropped = true;
        }
        fresh += inserted;
        if (dropped) {
          touched = true;
        } else {
          fresh += n.text.substr(c.at, c.len);
        }
        if (!inserted.empty() || dropped) {
          const std::size_t end = dropped ? c.at + c.len : c.at;
          if (inserted.empty() && !local.empty() && local.back().end == c.at) {
            local.back().end = end;
          } else {
            local.push_back({c.at, end, std::move(inserted)});
          }
        }
        ++position;
      }
      if (!touched) continue;
      if (unit.markup != Unit::Markup::Html) {
        fresh = enriched_as_written(unit.text.substr(n.start, n.end - n.start), n.text, local,
                                    unit.markup == Unit::Markup::Richtext, fresh);
      } else if (n.kind == HtmlNode::Kind::Text) {
        if (auto kept = changed_as_written(unit.text.substr(n.start, n.end - n.start), n.text, local))
          fresh = std::move(*kept);
      }
      changed[static_cast<std::size_t>(&n - unit.nodes.data())] = std::move(fresh);
    }
  }
  // Ranges of the source to replace: attributes and unshown text that carry a term, and changed
  // nodes outside them.
  std::vector<SpliceOp> ops;
  std::vector<std::pair<std::size_t, std::size_t>> removed;
  std::optional<HtmlWalk> w;
  if (!terms.empty()) {
    w = walk_markup(unit.text, unit.markup);
    for (const auto& [start, end] : w->tags) carrying_attributes(unit.text, start, end, terms, removed);
  }
  // An attribute whose value was edited is judged by its new value.
  for (std::size_t k = 0; k < unit.nodes.size(); ++k) {
    const HtmlNode& n = unit.nodes[k];
    if (!changed[k] || n.kind == HtmlNode::Kind::Text) continue;
    if (name_carries(*changed[k], terms) || spelled_in(*changed[k], terms)) continue;
    std::erase_if(removed, [&](const auto& r) { return r.first <= n.start && n.end <= r.second; });
  }
  if (w) carrying_unshown(unit.text, *w, terms, removed);
  removed = outermost(std::move(removed));
  for (const auto& [start, end] : removed) ops.push_back({"", start, end});
  for (std::size_t k = 0; k < unit.nodes.size(); ++k) {
    if (!changed[k]) continue;
    const HtmlNode& n = unit.nodes[k];
    if (std::any_of(removed.begin(), removed.end(),
                    [&](const auto& r) { return r.first <= n.start && n.end <= r.second; }))
      continue;
    // Enriched text and richtext nodes are written in their syntax already.
    ops.push_back(
        {unit.markup == Unit::Markup::Html ? html_escape(*changed[k], n.kind) : *changed[k], n.start, n.end});
  }
  if (ops.empty()) return std::optional<std::string>();
  std::sort(ops.begin(), ops.end(), [](const SpliceOp& a, const SpliceOp& b) { return a.start < b.start; });
  std::string out;
  std::size_t pos = 0;
  for (const auto& op : ops) {
    out.append(unit.text, pos, op.start - pos);
    out += op.text;
    pos = op.end;
  }
  out.append(unit.text, pos);
  return std::optional<std::string>(std::move(out));
}

std::string encode_header_value(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  if (is_ascii(clean)) return clean;
  std::vector<std::string_view> words;
  {
    std::string_view rest = clean;
    while (true) {
      const std::size_t sp = rest.find(' ');
      words.push_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
  }
  std::vector<std::string> pieces;
  std::string run;  // joined non-ASCII words
  auto flush = [&] {
    if (run.empty()) return;
    std::string chunk;
    for (auto c : unicode::chars(run)) {
      if (chunk.size() + c.len > 45) {
        pieces.push_back("=?UTF-8?B?" + b64_encode(chunk) + "?=");
        chunk.clear();
      }
      chunk.append(run, c.at, c.len);
    }
    if (!chunk.empty()) pieces.push_back("=?UTF-8?B?" + b64_encode(chunk) + "?=");
    run.clear();
  };
  bool in_run = false;
  for (const auto w : words) {
    if (is_ascii(w)) {
      flush();
      in_run = false;
      pieces.emplace_back(w);
    } else {
      if (in_run) run += ' ';
      run += w;
      in_run = true;
    }
  }
  flush();
  std::string out;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out += ' ';
    out += pieces[k];
  }
  return out;
}

std::string header_line(std::string_view name, std::string_view value, std::string_view line_ending) {
  std::string line = std::string(name) + ": " + std::string(value);
  std::string out;
  std::size_t start = 0;
  const std::size_t min_break = name.size() + 2;  // never fold right after the colon
  while (line.size() - start > MAX_LINE_BYTES) {
    std::size_t cut = line.rfind(' ', start + MAX_LINE_BYTES);
    if (cut == std::string::npos || cut <= start || cut <= min_break) {
      cut = line.find(' ', std::max(start + MAX_LINE_BYTES, min_break + 1));
      if (cut == std::string::npos) break;  // one word longer than a line: left as it is
    }
    out.append(line, start, cut - start);
    out += line_ending;
    start = cut;
  }
  out.append(line, start);
  out += line_ending;
  return out;
}

std::string base64_lines(std::string_view bytes, std::string_view line_ending) {
  const std::string encoded = b64_encode(bytes);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 76 * line_ending.size());
  for (std::size_t i = 0; i < encoded.size(); i += 76) {
    if (i > 0) out += line_ending;
    out.append(encoded, i, 76);
  }
  return out;
}

namespace {

// The bytes in quoted-printable lines of at most 76 characters joined by `line_ending`: each line
// break of the bytes (LF, or CR LF) a hard break, "=", bytes outside printable ASCII, a blank before a
// break and a "-" or "." opening a line (it could read as a boundary or an end of data) escaped.
std::string qp_lines(std::string_view bytes, std::string_view line_ending) {
  constexpr std::size_t MAX_LINE = 76;
  constexpr std::string_view HEX = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\n' || (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
      if (b == '\r') ++i;
      out += line_ending;
      column = 0;
      continue;
    }
    const bool line_end = i + 1 == bytes.size() || bytes[i + 1] == '\n' || bytes[i + 1] == '\r';
    const auto plain_at = [&](std::size_t col) {
      return (b > ' ' && b < 0x7F && b != '=' && !(col == 0 && (b == '-' || b == '.'))) ||
             ((b == ' ' || b == '\t') && !line_end);
    };
    bool plain = plain_at(column);
    std::size_t width = plain ? 1 : 3;
    // A soft break leaves room for its "=" on the line.
    if (column + width > MAX_LINE - 1 && !(line_end && column + width <= MAX_LINE)) {
      out += '=';
      out += line_ending;
      column = 0;
      plain = plain_at(0);
      width = plain ? 1 : 3;
    }
    if (plain) {
      out += static_cast<char>(b);
    } else {
      out += '=';
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    }
    column += width;
  }
  return out;
}

}  // namespace

void EmlDocument::push_body_ops(std::size_t index, std::string_view body, bool text_part,
                                std::vector<SpliceOp>& ops, bool keep_quoted_printable) const {
  const Part& p = parts_[index];
  // A message type may only be 7bit, 8bit or binary: its body is written as it is, and it keeps its
  // Content-Type (no charset).
  const bool message = p.content_type.starts_with("message/");
  const bool qp = keep_quoted_printable && text_part && !message && p.transfer_encoding == "quoted-printable";
  const std::string encoding = qp               ? "quoted-printable"
                               : !message       ? "base64"
                               : is_ascii(body) ? "7bit"
                                                : "8bit";
  // A text body read by guessing goes back in the encoding it was read in, and says so; any other
  // in UTF-8.
  const std::optional<text::SourceEncoding> guessed =
      index < guessed_.size() ? guessed_[index] : std::nullopt;
  std::string charset = "utf-8";
  std::string recoded;
  if (text_part && !message && guessed && *guessed != text::SourceEncoding::Utf8 &&
      *guessed != text::SourceEncoding::Utf8Bom) {
    recoded = text::encode(body, *guessed);
    body = recoded;
    const bool utf16 = *guessed == text::SourceEncoding::Utf16Le || *guessed == text::SourceEncoding::Utf16Be;
    charset = utf16 ? "UTF-16" : std::string(text::encoding_name(*guessed));  // UTF-16 with its mark
  }
  ops.push_back({message ? std::string(body)
                 : qp    ? qp_lines(body, line_ending_)
                         : base64_lines(body, line_ending_),
                 p.body_start, p.body_end});
  bool has_cte = false, has_type = false;
  for (const auto& h : p.headers) {
    if (iequals(h.name, "Content-Transfer-Encoding")) {
      has_cte = true;
      ops.push_back({"Content-Transfer-Encoding: " + encoding + line_ending_, h.start, h.end});
    } else if (iequals(h.name, "Content-Type")) {
      has_type = true;
      if (text_part && !message)
        ops.push_back(
            {"Content-Type: " + content_type_with_charset(h.value, charset) + line_ending_, h.start, h.end});
    }
  }
  std::string insert;
  if (text_part && !message && !has_type)
    insert += "Content-Type: " + p.content_type + "; charset=" + charset + line_ending_;
  if (!has_cte && encoding != "7bit") insert += "Content-Transfer-Encoding: " + encoding + line_ending_;
  if (!p.headers.empty() && p.body_start == p.headers.back().end) {
    // A header block ended by a body line without a blank line: the new body needs one.
    ops.push_back({std::move(insert) + line_ending_, p.body_start, p.body_start});
    return;
  }
  if (insert.empty()) return;
  if (!p.headers.empty()) {
    ops.push_back({std::move(insert), p.headers.back().end, p.headers.back().end});
  } else if (p.body_start > p.start) {
    // An empty header block ends in a blank line: the new headers go before it.
    ops.push_back({std::move(insert), p.start, p.start});
  } else {
    // The body begins at once: the new headers need a blank line of their own.
    ops.push_back({std::move(insert) + line_ending_, p.start, p.start});
  }
}

namespace {

// A name as its words read: composed (a Mac file system writes names decomposed), with "_", "-", "."
// and "+" as spaces and runs of white space as one ("Zofia_Wrzesniewska_CV.pdf").
std::string name_words(std::string_view name) {
  const bool ascii = is_ascii(name);
  std::string out;
  for (const char c : ascii ? std::string(name) : unicode::nfc(name)) {
    const bool space = c == '_' || c == '-' || c == '.' || c == '+' || is_ascii_space(c);
    if (!space)
      out += c;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool carries(std::string_view name, std::span<const std::string> terms, bool as_words) {
  // Simplified forms may view the text they were made from: it lives as long as they do.
  const std::string read = as_words ? name_words(name) : std::string(name);
  const zhconv::Simplified folded = zhconv::t2s_normalize(read);
  const std::string lower = unicode::to_lower(folded.view());
  for (const auto& term : terms) {
    if (term.empty()) continue;
    const std::string term_read = as_words ? name_words(term) : term;
    const zhconv::Simplified t = zhconv::t2s_normalize(term_read);
    if (t.view().empty()) continue;
    if (folded.view().find(t.view()) != std::string_view::npos) return true;
    const std::string lt = unicode::to_lower(t.view());
    if (unicode::char_count(lt) < 3) continue;
    std::size_t from = 0;
    while (true) {
      const std::size_t at = unicode::find_aligned(lower, lt, from);
      if (at == std::string::npos) break;
      const std::size_t after = at + lt.size();
      const bool before_ok = at == 0 || !inflections::word_char(unicode::decode_before(lower, at).cp);
      const bool after_ok =
          after == lower.size() || !inflections::word_char(unicode::decode_at(lower, after).cp);
      if (before_ok && after_ok) return true;
      from = after;
    }
  }
  return false;
}

}  // namespace

bool name_carries(std::string_view name, std::span<const std::string> terms) {
  return carries(name, terms, false) || carries(name, terms, true);
}

std::string filename_safe(std::string_view name) {
  std::string out;
  for (auto c : unicode::chars(name)) {
    if (c.cp <= 0x1F || (c.cp >= 0x7F && c.cp <= 0x9F)) continue;
    if (c.cp < 0x80 &&
        std::string_view("\"*/:;<>?\\|").find(static_cast<char>(c.cp)) != std::string_view::npos) {
      out += '_';
    } else {
      out.append(name, c.at, c.len);
    }
  }
  std::string_view t = unicode::trim(out);
  while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.remove_suffix(1);
  return std::string(t);
}

Result<std::string> EmlDocument::apply(std::span<const docx::Replacement> replacements,
                                       std::span<const std::pair<std::size_t, std::string>> bodies,
                                       const WriteOptions& options) const {
  // 1. Validate and group by unit.
  std::map<std::size_t, std::vector<std::pair<std::size_t, TextEdit>>> groups;
  for (const auto& r : replacements) {
    if (r.start >= r.end || r.paragraph >= index_.size()) return std::unexpected(EmlError::span());
    const auto [u, sub] = index_[r.paragraph];
    groups[u].push_back({sub, {r.start, r.end, r.text}});
  }
  for (auto& [u, entries] : groups) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return std::pair(a.first, a.second.start) < std::pair(b.first, b.second.start);
    });
    for (std::size_t k = 1; k < entries.size(); ++k) {
      if (entries[k].first == entries[k - 1].first && entries[k].second.start < entries[k - 1].second.end) {
        return std::unexpected(EmlError::span());
      }
    }
  }
  std::vector<SpliceOp> ops;
  std::vector<bool> rewritten(parts_.size(), false);  // parts given a new body
  std::map<std::size_t, std::string> edited_names;
  static const std::vector<std::pair<std::size_t, TextEdit>> NO_ENTRIES;
  for (std::size_t u = 0; u < units_.size(); ++u) {
    const Unit& unit = units_[u];
    const auto group = groups.find(u);
    const auto& entries = group == groups.end() ? NO_ENTRIES : group->second;
    switch (unit.kind) {
      case Unit::Kind::Header: {
        if (entries.empty()) break;
        const Header& h = parts_[unit.part].headers[unit.index];
        auto text = is_address_header(h.name)
                        ? splice_text(unit.text, plain_edits(entries))
                        : splice_written(decoded_header(h), unit.text, plain_edits(entries));
        if (!text) return std::unexpected(text.error());
        const std::string value =
            is_address_header(h.name) ? address_value(*text) : encode_header_value(*text);
        ops.push_back({header_line(h.name, value, line_ending_), h.start, h.end});
        break;
      }
      case Unit::Kind::Plain: {
        if (entries.empty()) break;
        // The body as the part holds it: its invisible characters and line endings stay.
        const std::string shown = shown_body(raw_, parts_[unit.index]);
        bool final_break = false;
        std::vector<std::string_view> written = body_lines(shown, final_break);
        const bool as_read = written.size() == unit.lines.size();
        if (!as_read) written.assign(unit.lines.begin(), unit.lines.end());
        std::vector<std::string> lines;
        lines.reserve(unit.lines.size());
        for (std::size_t k = 0; k < unit.lines.size(); ++k) {
          const auto mine = edits_of(entries, k);
          if (mine.empty()) {
            lines.emplace_back(written[k]);
            continue;
          }
          auto line = splice_written(written[k], unit.lines[k], plain_edits(mine));
          if (!line) return std::unexpected(line.error());
          lines.push_back(std::move(*line));
        }
        std::string body;
        if (as_read) {
          body = text::rejoin_lines(shown, lines);
        } else {
          for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k > 0) body += line_ending_;
            body += lines[k];
          }
          if (unit.final_break) body += line_ending_;
        }
        push_body_ops(unit.index, body, true, ops, options.keep_transfer_encodings);
        rewritten[unit.index] = true;
        break;
      }
      case Unit::Kind::Html: {
        auto source = splice_html(unit, entries, options.terms);
        if (!source) return std::unexpected(source.error());
        if (*source) {
          push_body_ops(unit.index, **source, true, ops, options.keep_transfer_encodings);
          rewritten[unit.index] = true;
        }
        break;
      }
      case Unit::Kind::AttachmentName: {
        if (entries.empty()) break;
        auto name = splice_text(unit.text, plain_edits(entries));
        if (!name) return std::unexpected(name.error());
        edited_names[unit.index] = std::move(*name);
        break;
      }
    }
  }

  // Attachment names that still carry a term, or were edited.
  std::size_t number = 0;
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    const Part& p = parts_[k];
    if (!p.is_attachment()) continue;
    ++number;
    if (!p.filename || unicode::trim(*p.filename).empty()) continue;
    const auto edited = edited_names.find(k);
    std::string name = edited != edited_names.end() ? filename_safe(edited->second) : *p.filename;
    if (name.empty() || name_carries(name, options.terms)) {
      name = "attachment-" + std::to_string(number);
      if (const auto ext = plain_extension(*p.filename)) name += "." + *ext;
    }
    if (name == *p.filename) continue;
    for (const auto& [header, target] :
         {std::pair{"Content-Disposition", "filename"}, std::pair{"Content-Type", "name"}}) {
      const auto h = std::find_if(p.headers.begin(), p.headers.end(),
                                  [&](const Header& x) { return iequals(x.name, header); });
      if (h == p.headers.end()) continue;
      if (auto line = rename_param(*h, target, name, line_ending_))
        ops.push_back({std::move(*line), h->start, h->end});
    }
  }

  for (const auto& [k, body] : bodies) {
    if (k >= parts_.size() || (!parts_[k].is_attachment() && !is_unread(k)))
      return std::unexpected(EmlError::span());
    push_body_ops(k, body, false, ops);
    rewritten[k] = true;
  }

  // A new body makes its part's checksum (which also fingerprints the old body) and length counts
  // wrong, and the message's length counts that mbox programs write: they go.
  const auto drop = [&](std::size_t k, std::initializer_list<std::string_view> names) {
    for (const Header& h : parts_[k].headers) {
      if (std::none_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(h.name, n); }))
        continue;
      if (std::none_of(ops.begin(), ops.end(), [&](const SpliceOp& op) { return op.start == h.start; }))
        ops.push_back({"", h.start, h.end});
    }
  };
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    if (rewritten[k]) drop(k, {"Content-MD5", "Content-Length", "Lines"});
  }
  if (std::find(rewritten.begin(), rewritten.end(), true) != rewritten.end())
    drop(0, {"Content-Length", "Lines"});

  if (options.strip_tracking_headers) {
    if (envelope_end_ > 0) ops.push_back({"", 0, envelope_end_});
    for (const auto& h : parts_[0].headers) {
      if (is_stripped(h.name)) ops.push_back({"", h.start, h.end});
    }
  }

  // Structured headers hold no unit: a date or identifier that carries a term goes, and so does a
  // comment that carries one. A "cid:" link to a Content-ID that goes carries the term too: it is
  // replaced or removed with the HTML.
  if (!options.terms.empty()) {
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      for (const Header& h : parts_[k].headers) {
        if (!is_structural(h.name) || (k == 0 && options.strip_tracking_headers && is_stripped(h.name)))
          continue;
        if (std::any_of(ops.begin(), ops.end(), [&](const SpliceOp& op) { return op.start == h.start; }))
          continue;  // rewritten already (a renamed attachment, a new body)
        const std::string text = decoded_header(h);
        if (!name_carries(text, options.terms) && !spelled_in(text, options.terms)) continue;
        if (iequals(h.name, "Date") || iequals(h.name, "Message-ID") || iequals(h.name, "Content-ID")) {
          ops.push_back({"", h.start, h.end});
          continue;
        }
        if (auto line = without_carrying_comments(h, options.terms, line_ending_))
          ops.push_back({std::move(*line), h.start, h.end});
      }
    }
  }

  if (!options.markers.empty()) {
    std::string lines;
    for (const auto& [name, value] : options.markers) {
      std::string reduced;
      for (char c : name) {
        if (is_ascii_alnum(c) || c == '-' || c == '.') reduced.push_back(c);
      }
      if (reduced.empty()) continue;
      lines += header_line("X-Zoreradi-" + reduced, encode_header_value(value), line_ending_);
    }
    const std::size_t at = parts_[0].headers.front().start;
    ops.push_back({std::move(lines), at, at});
  }

  // Insertions sort before a replacement that starts at the same place.
  std::stable_sort(ops.begin(), ops.end(), [](const SpliceOp& a, const SpliceOp& b) {
    return std::pair(a.start, a.end) < std::pair(b.start, b.end);
  });
  std::string out;
  out.reserve(raw_.size());
  std::size_t pos = 0;
  for (const auto& op : ops) {
    if (op.start < pos) return std::unexpected(EmlError::span());
    out.append(raw_, pos, op.start - pos);
    out += op.text;
    pos = op.end;
  }
  out.append(raw_, pos);
  return out;
}

bool spelled_in(std::string_view text, std::span<const std::string> terms) {
  return !terms.empty() && !rescan::Spellings(terms).found_in(text).empty();
}

std::vector<OutsideText> EmlDocument::outside_texts(std::span<const std::size_t> skip) const {
  std::vector<OutsideText> out;
  outside_texts_into(skip, 0, 0, out);
  return out;
}

void EmlDocument::outside_texts_into(std::span<const std::size_t> skip, std::size_t as_part,
                                     std::size_t depth, std::vector<OutsideText>& out,
                                     Nesting nesting) const {
  const bool nested = depth > 0;  // an attached message is read whole, its paragraphs included
  const auto place = [&](std::size_t k) { return nested ? as_part : k; };
  std::vector<bool> body_unit(parts_.size(), false);
  std::vector<std::vector<bool>> unit_header(parts_.size());
  for (std::size_t k = 0; k < parts_.size(); ++k) unit_header[k].assign(parts_[k].headers.size(), false);
  for (const Unit& u : units_) {
    if (u.kind == Unit::Kind::Header) unit_header[u.part][u.index] = !nested;
    if (u.kind == Unit::Kind::Plain || u.kind == Unit::Kind::Html) body_unit[u.index] = true;
  }
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    const Part& p = parts_[k];
    for (std::size_t j = 0; j < p.headers.size(); ++j) {
      const Header& h = p.headers[j];
      if (unit_header[k][j] || is_marker(h.name)) continue;
      out.push_back({OutsideText::Where::Header, place(k), h.name, decoded_header(h)});
      // Parameters as a reader takes them (RFC 2231 escapes decoded, continuations joined).
      for (auto& [name, value] : parse_params(lossy_utf8(h.value), "").second)
        out.push_back({OutsideText::Where::Header, place(k), h.name, decode_encoded_words(value)});
    }
    if (p.content_type.starts_with("multipart/")) {
      // The preamble and the epilogue: no reader shows them, yet they stay in the file.
      std::size_t first = p.body_end, last = p.body_start;
      for (const std::size_t c : p.children) {
        const Part& child = parts_[c];
        first = std::min(first, child.headers.empty() ? child.body_start : child.headers.front().start);
        last = std::max(last, child.body_end);
      }
      if (p.children.empty()) first = last = p.body_end;
      for (const auto& [from, to] : {std::pair{p.body_start, first}, std::pair{last, p.body_end}})
        if (from < to)
          out.push_back({OutsideText::Where::Body, place(k), {}, lossy_utf8(raw_.substr(from, to - from))});
      continue;
    }
    if (!nested && std::find(skip.begin(), skip.end(), k) != skip.end()) continue;
    const std::string_view body = std::string_view(raw_).substr(p.body_start, p.body_end - p.body_start);
    if (const auto markup = markup_of(p); body_unit[k] && markup) {
      if (auto utf8 = utf8_reading(raw_, p))
        out.push_back({OutsideText::Where::Body, place(k), {}, std::move(*utf8)});
      const std::string source = decoded_body(raw_, p);
      const HtmlWalk w = walk_markup(source, *markup);
      html_outside_into(source, w, place(k), out);
      if (nested) {
        std::string text;
        for (const HtmlNode& n : w.nodes) text += n.text;
        out.push_back({OutsideText::Where::Body, place(k), {}, std::move(text)});
      }
      continue;
    }
    if (body_unit[k]) {
      if (auto utf8 = utf8_reading(raw_, p))
        out.push_back({OutsideText::Where::Body, place(k), {}, std::move(*utf8)});
      // Files uuencoded in the text: mail programs show them as attachments.
      const bool encoded = p.transfer_encoding == "base64" || p.transfer_encoding == "quoted-printable";
      if (encoded || body.find("begin ") != std::string_view::npos) {
        for (const std::string& file : uu_blocks(decoded_body(raw_, p), true))
          out.push_back({OutsideText::Where::Body, place(k), {}, decode_charset(file, std::nullopt)});
      }
      if (p.content_type == "text/rtf") {
        // What a word processor shows: escapes of characters resolved, control words removed.
        out.push_back({OutsideText::Where::Body, place(k), {}, escapes::rtf_decoded(shown_body(raw_, p))});
      }
      if (nested) {
        out.push_back({OutsideText::Where::Body, place(k), {}, shown_body(raw_, p)});
      } else if (const auto format = p.parameters.find("format");
                 format != p.parameters.end() && iequals(unicode::trim(format->second), "flowed")) {
        // A flowed body as a reader shows it: a line ending in a space runs on into the next.
        const std::string text = decoded_body(raw_, p);
        std::string joined;
        for (std::size_t i = 0; i < text.size(); ++i) {
          const std::size_t eol = text[i] == ' ' ? text.find_first_not_of('\r', i + 1) : std::string::npos;
          if (eol != std::string::npos && text[eol] == '\n') {
            joined += ' ';
            i = eol;
          } else {
            joined += text[i];
          }
        }
        out.push_back({OutsideText::Where::Body, place(k), {}, std::move(joined)});
      }
      continue;
    }
    const std::string bytes = decode_transfer(body, p.transfer_encoding);
    if (is_message_type(p.content_type) && depth < MAX_MULTIPART_DEPTH) {
      // Read as mail programs show it, also where `open` refuses it: a mail program takes the
      // transfer encoding off first; Python's email package reads the body as it stands, a message
      // being allowed no encoding but 7bit, 8bit or binary. Both readings are searched, each kept
      // the same at every depth below, so that nested messages cost two readings, not two per depth.
      bool read = false;
      std::vector<std::pair<std::string, Nesting>> readings;
      if (bytes == body) {
        readings.emplace_back(bytes, nesting);
      } else {
        if (nesting != Nesting::AsItStands) readings.emplace_back(bytes, Nesting::Decoded);
        if (nesting != Nesting::Decoded) readings.emplace_back(body, Nesting::AsItStands);
      }
      for (auto& [reading, way] : readings) {
        if (auto inner = EmlDocument::open_reading(std::move(reading), true)) {
          inner->outside_texts_into({}, place(k), depth + 1, out, way);
          read = true;
        }
      }
      if (read) continue;
    }
    // Outlook's winmail.dat: its body, kept as compressed RTF, as a mail program shows it.
    if (auto rtf = tnef::rtf_bodies(bytes)) {
      for (std::string& body_rtf : *rtf) {
        out.push_back({OutsideText::Where::Body, place(k), {}, escapes::rtf_decoded(body_rtf)});
        out.push_back({OutsideText::Where::Body, place(k), {}, lossy_utf8(body_rtf)});
      }
    }
    if (p.content_type.starts_with("text/")) {
      out.push_back({OutsideText::Where::Body, place(k), {}, shown_body(raw_, p)});
    } else {
      // A picture's compressed pixels are no text, and read as text they hold chance runs of digits:
      // its texts are read where they stand (the byte reading keeps to them).
      if (!picture::kind_of(bytes))
        out.push_back({OutsideText::Where::Body, place(k), {}, lossy_utf8(bytes)});
      out.push_back({OutsideText::Where::Bytes, place(k), {}, bytes});
    }
  }
}

}  // namespace eml
