#include "engine/src/escapes.h"

// Lines are grouped into runs first (folding and soft breaks join lines), then each run is read with
// each decoding in turn; the decodings that change nothing are dropped. The character references go
// through the XML reader's own decoder, percent-escapes through the package's, quoted-printable and
// base64 through the message decoders, so every reading here is the one those readers make.

#include <algorithm>

#include "engine/src/docx.h"
#include "engine/src/eml.h"
#include "engine/src/package.h"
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

// Invisible characters a reader shows as nothing: soft hyphen, zero-width space and joiners, word
// joiner, byte-order mark.
bool is_invisible(char32_t cp) {
  return cp == 0xAD || (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF;
}

// Character references resolved as an HTML or XML reader does ("&nbsp;" a space, "&shy;" nothing),
// invisible characters dropped.
std::string references_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("&nbsp;")) {
      out += ' ';
      i += 6;
      continue;
    }
    if (text.substr(i).starts_with("&shy;")) {
      i += 5;
      continue;
    }
    const docx::RawChar c = docx::raw_char_at(text, i);
    if (!is_invisible(c.cp)) unicode::append_utf8(out, c.cp);
    i = std::max(c.end, i + 1);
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

}  // namespace

std::string backslash_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const char e = text[i + 1];
    if (e == 'u') {
      long cp = hex_at(text, i + 2, 4);
      std::size_t end = i + 6;
      if (cp >= 0xD800 && cp <= 0xDBFF && text.substr(end).starts_with("\\u")) {
        const long low = hex_at(text, end + 2, 4);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          end += 6;
        }
      }
      if (cp >= 0 && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        unicode::append_utf8(out, static_cast<char32_t>(cp));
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
      if (refs.find('%') != std::string::npos) {
        add(out, first, run, package::percent_decoded(refs, false));
        add(out, first, run, package::percent_decoded(refs, true));
      }
      if (base.find('\\') != std::string::npos) add(out, first, run, backslash_decoded(base));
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
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    if (text.substr(i).starts_with("&nbsp;") && !ascii_only) {
      unicode::append_utf8(out, 0xA0);
      i += 6;
      continue;
    }
    const docx::RawChar c = docx::raw_char_at(text, i);
    if (c.end > i + 1 && text[i + 1] == '#' && plain_char(c.cp, ascii_only)) {
      unicode::append_utf8(out, c.cp);
    } else {
      out.append(text.substr(i, c.end - i));
    }
    i = std::max(c.end, i + 1);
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
    long cp = hex_at(text, i + 2, 4);
    std::size_t end = i + 6;
    if (cp >= 0xD800 && cp <= 0xDBFF && text.substr(end).starts_with("\\u")) {
      const long low = hex_at(text, end + 2, 4);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        end += 6;
      }
    }
    if (cp >= 0 && plain_char(static_cast<char32_t>(cp), ascii_only)) {
      unicode::append_utf8(out, static_cast<char32_t>(cp));
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

std::string plain_spelling(std::string_view text, Format format, bool ascii_only) {
  switch (format) {
    case Format::Folded:
      return unfolded_lines(text);
    case Format::Markup:
      return plain_references(text, ascii_only);
    case Format::Json:
      return plain_json(text, ascii_only);
  }
  return std::string(text);
}

}  // namespace escapes
