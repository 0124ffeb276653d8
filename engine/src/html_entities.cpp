#include "engine/src/html_entities.h"

// A reference is read in two steps: the run of ASCII letters and digits after "&" (a name is at most
// LONGEST_NAME bytes), then the longest name it begins with, a full name only with its ";" right
// after the run. Numbers read all their digits, however many, saturating past U+10FFFF.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "engine/src/unicode.h"

namespace html_entities {
namespace {

#include "engine/src/html_entities.inc"

constexpr std::size_t LONGEST_NAME = 32;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_legacy(std::string_view name) { return std::binary_search(LEGACY.begin(), LEGACY.end(), name); }

// What windows-1252 reads in 0x80 to 0x9F, where a browser reads a number there so; 0 where it
// keeps the number.
constexpr std::array<char16_t, 32> C1 = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                         0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<Reference> numeric_at(std::string_view text, std::size_t at) {
  std::size_t i = at + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const std::size_t first = i;
  std::uint32_t v = 0;
  for (int d; i < text.size() && (d = digit_value(text[i], hex)) >= 0; ++i)
    v = std::min<std::uint32_t>(v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
  if (i == first) return std::nullopt;
  if (i < text.size() && text[i] == ';') ++i;
  char32_t cp = v;
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
    cp = 0xFFFD;
  else if (v >= 0x80 && v <= 0x9F && C1[v - 0x80] != 0)
    cp = C1[v - 0x80];
  Reference r;
  unicode::append_utf8(r.text, cp);
  r.end = i;
  return r;
}

}  // namespace

std::optional<std::string_view> named(std::string_view name) {
  const auto it = std::lower_bound(NAMED.begin(), NAMED.end(), name,
                                   [](const auto& entry, std::string_view n) { return entry.first < n; });
  if (it == NAMED.end() || it->first != name) return std::nullopt;
  return it->second;
}

std::optional<Reference> reference_at(std::string_view text, std::size_t at, bool in_attribute) {
  if (at + 1 >= text.size() || text[at] != '&') return std::nullopt;
  if (text[at + 1] == '#') return numeric_at(text, at);
  std::size_t run = at + 1;
  while (run < text.size() && run - at - 1 <= LONGEST_NAME && is_alnum(text[run])) ++run;
  const std::string_view letters = text.substr(at + 1, run - at - 1);
  if (letters.empty()) return std::nullopt;
  if (run < text.size() && text[run] == ';' && letters.size() <= LONGEST_NAME) {
    if (const auto full = named(letters)) return Reference{std::string(*full), run + 1, true};
  }
  for (std::size_t n = letters.size(); n >= 2; --n) {
    const std::string_view name = letters.substr(0, n);
    if (!is_legacy(name)) continue;
    const std::size_t end = at + 1 + n;
    if (in_attribute && end < text.size() && (text[end] == '=' || is_alnum(text[end]))) return std::nullopt;
    return Reference{std::string(*named(name)), end, true};
  }
  return std::nullopt;
}

std::string decoded(std::string_view text, bool in_attribute) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t amp = text.find('&', i);
    out.append(text.substr(i, amp - i));
    if (amp == std::string_view::npos) break;
    if (const auto r = reference_at(text, amp, in_attribute)) {
      out += r->text;
      i = r->end;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

}  // namespace html_entities
