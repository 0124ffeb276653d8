#include "engine/src/pdf/cmap.h"

// Design: `tokenize` flattens the stream into the four token kinds that matter and drops everything
// else (strings, brackets, dictionaries); `parse` walks the token list with an index, reading the
// three range blocks as long as their pattern of token kinds holds. Nothing recurses.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/src/pdf/lexer.h"
#include "engine/src/pdf/numbers.h"
#include "engine/src/unicode.h"

namespace pdf::cmap {
namespace {

bool is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hex_value(unsigned char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// A whole word read as a 64-bit float (sign, digits, point, exponent, inf, nan), or nothing.
std::optional<double> word_number(std::string_view w) {
  if (w.size() > 1 && w.front() == '+' && w[1] != '-' && w[1] != '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
  if (ptr != w.data() + w.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: infinity, or zero for a value too small to tell from it.
    const std::size_t e = w.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < w.size() && w[e + 1] == '-') return 0.0;
    return w.front() == '-' ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::uint32_t code_of(std::string_view bytes) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
    code = (code << 8) | static_cast<unsigned char>(bytes[i]);
  return code;
}

std::uint8_t byte_count(std::string_view bytes) {
  return static_cast<std::uint8_t>(std::clamp<std::size_t>(bytes.size(), 1, 4));
}

}  // namespace

std::vector<Tok> tokenize(std::string_view data) {
  std::vector<Tok> out;
  std::size_t at = 0;
  const std::size_t n = data.size();
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  while (at < n) {
    const unsigned char c = byte(at);
    if (c == '%') {
      while (at < n && data[at] != '\n' && data[at] != '\r') ++at;
    } else if (c == '(') {
      std::size_t depth = 0;
      while (at < n) {
        const char s = data[at++];
        if (s == '\\') {
          ++at;
        } else if (s == '(') {
          ++depth;
        } else if (s == ')' && --depth == 0) {
          break;
        }
      }
    } else if (lexer::is_white(c) || c == ')' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}') {
      ++at;
    } else if (c == '/') {
      const std::size_t start = ++at;
      while (at < n && !lexer::is_delimiter(byte(at))) ++at;
      out.push_back({TokKind::Name, lexer::lossy(data.substr(start, at - start)), 0});
    } else if (c == '<' && at + 1 < n && data[at + 1] == '<') {
      at += 2;
    } else if (c == '<') {
      ++at;
      std::string bytes;
      int high = -1;
      while (at < n && data[at] != '>') {
        const unsigned char h = byte(at++);
        if (!is_hex_digit(h)) continue;
        if (high < 0) {
          high = hex_value(h);
        } else {
          bytes += static_cast<char>((high << 4) | hex_value(h));
          high = -1;
        }
      }
      if (high >= 0) bytes += static_cast<char>(high << 4);
      out.push_back({TokKind::Hex, std::move(bytes), 0});
    } else {
      const std::size_t start = at;
      while (at < n && !lexer::is_delimiter(byte(at))) ++at;
      const std::string_view word = data.substr(start, at - start);
      if (auto v = word_number(word)) {
        out.push_back({TokKind::Number, {}, *v});
      } else {
        out.push_back({TokKind::Word, lexer::lossy(word), 0});
      }
    }
  }
  return out;
}

error::Result<CMap> CMap::parse(std::string_view data) {
  const std::vector<Tok> toks = tokenize(data);
  CMap map;
  auto is = [&](std::size_t i, TokKind k) { return i < toks.size() && toks[i].kind == k; };
  auto word = [&](std::size_t i, std::string_view w) { return is(i, TokKind::Word) && toks[i].bytes == w; };
  std::size_t i = 0;
  while (i < toks.size()) {
    if (is(i, TokKind::Name) && toks[i].bytes == "WMode" && is(i + 1, TokKind::Number)) {
      map.vertical = std::trunc(toks[i + 1].number) == 1;
      i += 2;
    } else if (word(i, "usecmap")) {
      if (i == 0 || !is(i - 1, TokKind::Name))
        return std::unexpected(error::Error::invalid("malformed usecmap"));
      const std::string& parent = toks[i - 1].bytes;
      if (parent != "Identity-H" && parent != "Identity-V") {
        return std::unexpected(error::Error::invalid("CMap uses the predefined parent " + parent));
      }
      map.identity = true;
      if (parent == "Identity-V") map.vertical = true;
      if (map.codespace.empty()) map.codespace.push_back({0x0000, 0xFFFF, 2});
      ++i;
    } else if (word(i, "begincodespacerange")) {
      ++i;
      while (is(i, TokKind::Hex) && is(i + 1, TokKind::Hex)) {
        map.codespace.push_back(
            {code_of(toks[i].bytes), code_of(toks[i + 1].bytes), byte_count(toks[i].bytes)});
        i += 2;
      }
    } else if (word(i, "begincidrange")) {
      ++i;
      while (is(i, TokKind::Hex) && is(i + 1, TokKind::Hex) && is(i + 2, TokKind::Number)) {
        map.cid_ranges.push_back({code_of(toks[i].bytes), code_of(toks[i + 1].bytes),
                                  numbers::saturate<std::uint32_t>(toks[i + 2].number)});
        i += 3;
      }
    } else if (word(i, "begincidchar")) {
      ++i;
      while (is(i, TokKind::Hex) && is(i + 1, TokKind::Number)) {
        map.cid_chars[code_of(toks[i].bytes)] = numbers::saturate<std::uint32_t>(toks[i + 1].number);
        i += 2;
      }
    } else {
      ++i;
    }
  }
  if (map.codespace.empty()) {
    std::uint32_t largest = 0;
    for (const CidRange& r : map.cid_ranges) largest = std::max(largest, r.high);
    for (const auto& [code, cid] : map.cid_chars) largest = std::max(largest, code);
    if (largest > 255) {
      map.codespace.push_back({0x0000, 0xFFFF, 2});
    } else {
      map.codespace.push_back({0x00, 0xFF, 1});
    }
  }
  return map;
}

CMap CMap::identity_map() {
  CMap map;
  map.codespace.push_back({0x0000, 0xFFFF, 2});
  map.identity = true;
  return map;
}

CMap CMap::unicode(bool utf16) {
  CMap map;
  if (utf16) {
    map.codespace = {{0x0000, 0xD7FF, 2}, {0xE000, 0xFFFF, 2}, {0xD800DC00, 0xDBFFDFFF, 4}};
  } else {
    map.codespace = {{0x0000, 0xFFFF, 2}};
  }
  return map;
}

std::pair<std::uint32_t, std::size_t> CMap::next_code(std::string_view bytes) const {
  for (std::size_t n = 1; n <= 4 && n <= bytes.size(); ++n) {
    const std::uint32_t code = code_of(bytes.substr(0, n));
    for (const CodeRange& r : codespace) {
      if (r.bytes == n && r.low <= code && code <= r.high) return {code, n};
    }
  }
  std::size_t shortest = 4;
  for (const CodeRange& r : codespace) shortest = std::min<std::size_t>(shortest, r.bytes);
  if (codespace.empty()) shortest = 1;
  const std::size_t n = std::max<std::size_t>(1, std::min(shortest, bytes.size()));
  return {code_of(bytes.substr(0, n)), n};
}

std::optional<std::uint32_t> CMap::cid(std::uint32_t code) const {
  if (const auto it = cid_chars.find(code); it != cid_chars.end()) return it->second;
  for (const CidRange& r : cid_ranges) {
    if (r.low <= code && code <= r.high) return r.first_cid + (code - r.low);
  }
  if (identity) return code;
  return std::nullopt;
}

}  // namespace pdf::cmap
