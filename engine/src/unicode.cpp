#include "engine/src/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace unicode {
namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* case_map() {
  // One per thread: a UCaseMap is not shared across threads.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map([] {
    UErrorCode status = U_ZERO_ERROR;
    return ucasemap_open("", 0, &status);
  }());
  return map.get();
}

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, CaseFn fn) {
  if (text.empty()) return {};
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = fn(case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                         static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace

Char decode_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {0, 0};
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {REPLACEMENT, 1};
  }
  if (at + len > text.size()) return {REPLACEMENT, 1};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if (!is_cont(b)) return {REPLACEMENT, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {REPLACEMENT, 1};
  return {cp, len};
}

std::size_t prev_start(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  if (at > text.size()) at = text.size();
  std::size_t start = at - 1;
  // Step back over at most three continuation bytes, then check the lead byte claims them all.
  while (start > 0 && at - start < 4 && is_cont(static_cast<unsigned char>(text[start]))) --start;
  if (decode_at(text, start).len == at - start) return start;
  return at - 1;
}

Char decode_before(std::string_view text, std::size_t at) {
  if (at == 0) return {0, 0};
  if (at <= text.size() && static_cast<unsigned char>(text[at - 1]) < 0x80) {
    return {static_cast<unsigned char>(text[at - 1]), 1};
  }
  const std::size_t start = prev_start(text, at);
  Char c = decode_at(text, start);
  if (start + c.len != at) return {REPLACEMENT, at - start};
  return c;
}

namespace {

// The byte of the percent escape at text[at, at + 3), or -1 when there is none.
int escape_at(std::string_view text, std::size_t at) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (at + 3 > text.size() || text[at] != '%') return -1;
  const int hi = hex(text[at + 1]), lo = hex(text[at + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

constexpr std::size_t ESCAPE = 3;    // bytes of one "%XX"
constexpr std::size_t MAX_UTF8 = 4;  // bytes of the longest UTF-8 character

// The one character the escaped bytes encode, or none.
std::optional<char32_t> one_char(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  const Char c = decode_at(bytes, 0);
  if (c.len != bytes.size()) return std::nullopt;
  return c.cp;
}

}  // namespace

Char decode_shown_before(std::string_view text, std::size_t at) {
  std::string bytes;
  for (std::size_t start = at; bytes.size() < MAX_UTF8 && start >= ESCAPE;) {
    const int b = escape_at(text, start - ESCAPE);
    if (b < 0) break;
    start -= ESCAPE;
    bytes.insert(bytes.begin(), static_cast<char>(b));
    if (const auto cp = one_char(bytes)) return {*cp, at - start};
    if ((b & 0xC0) != 0x80) break;  // a lead byte that starts no whole character
  }
  return decode_before(text, at);
}

Char decode_shown_at(std::string_view text, std::size_t at) {
  std::string bytes;
  for (std::size_t end = at; bytes.size() < MAX_UTF8;) {
    const int b = escape_at(text, end);
    if (b < 0 || (!bytes.empty() && (b & 0xC0) != 0x80)) break;
    end += ESCAPE;
    bytes += static_cast<char>(b);
    if (const auto cp = one_char(bytes)) return {*cp, end - at};
  }
  return decode_at(text, at);
}

bool is_char_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at == text.size();
  // A lead byte at most three bytes back may claim `at`; any earlier character ends before it.
  for (std::size_t back = 0; back < 4 && back <= at; ++back) {
    const std::size_t q = at - back;
    if (!is_cont(static_cast<unsigned char>(text[q]))) return back == 0 || q + decode_at(text, q).len <= at;
  }
  return true;
}

std::size_t find_aligned(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t at = text.find(needle, from); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    if (is_char_boundary(text, at) && is_char_boundary(text, at + needle.size())) return at;
  }
  return std::string_view::npos;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // ASCII, eight bytes at a time: markup is mostly ASCII.
    for (std::uint64_t word = 0; at + 8 <= text.size(); at += 8) {
      std::memcpy(&word, text.data() + at, 8);
      if ((word & 0x8080808080808080u) != 0) break;
    }
    if (at == text.size()) break;
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Char c = decode_at(text, at);
    if (c.cp == REPLACEMENT && c.len == 1) return false;  // a real U+FFFD takes three bytes
    at += c.len;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) {
    at += static_cast<unsigned char>(text[at]) < 0x80 ? 1 : decode_at(text, at).len;
  }
  return n;
}

std::size_t utf8_len(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

bool is_white_space(char32_t cp) {
  // ASCII white space is tab to carriage return and the space.
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}
bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t cp) {
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }
bool is_uppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }
bool is_lowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }
bool is_ascii_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }
bool is_mark(char32_t cp) {
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}
bool is_right_to_left(char32_t cp) {
  const UCharDirection d = u_charDirection(static_cast<UChar32>(cp));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}
bool is_ascii_alpha(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

std::string to_lower(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }

namespace {

std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  if (!is_valid_utf8(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = instance(status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  form->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                      status);
  return U_FAILURE(status) ? std::string(text) : out;
}

}  // namespace

std::string nfc(std::string_view text) { return normalized(text, icu::Normalizer2::getNFCInstance); }

std::string nfd(std::string_view text) { return normalized(text, icu::Normalizer2::getNFDInstance); }
std::string to_upper(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_core_han(char32_t cp) { return cp >= 0x4E00 && cp <= 0x9FA5; }
bool is_cjk_unified(char32_t cp) { return cp >= 0x4E00 && cp <= 0x9FFF; }
bool is_wide_han(char32_t cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x2FA1F);
}

std::string_view trim(std::string_view text) { return trim_by(text, is_white_space); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (const auto c : chars(text)) {
    if (is_white_space(c.cp)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, c.at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = c.at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace unicode
