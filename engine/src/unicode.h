// Unicode character classes and UTF-8 stepping, shared by every text module.
//
// Classes follow the Unicode properties (through ICU): White_Space, Alphabetic, numeric (general
// category Nd, Nl or No), Uppercase, Lowercase; case mapping is the full mapping, under which one
// character may become several. Positions are byte offsets into UTF-8 text. Every function is pure
// and thread-safe. Malformed UTF-8 never crashes: a bad byte reads as U+FFFD of length 1.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace unicode {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Char {
  char32_t cp = 0;
  std::size_t len = 0;  // bytes taken from the text, 1 to 4 (3 to 12 for escapes); 0 only at the end
};

// The character that starts at byte `at`; {0, 0} when `at` is at or past the end.
Char decode_at(std::string_view text, std::size_t at);
// The start of the character that ends at byte `at` (at > 0); 0 when `at` is 0.
std::size_t prev_start(std::string_view text, std::size_t at);
// The character that ends at byte `at`; {0, 0} when `at` is 0.
Char decode_before(std::string_view text, std::size_t at);

// The character a reader of a link sees ending (starting) at byte `at`: one to four percent escapes
// that together encode one UTF-8 character ("%20", "%C3%A9") read as that character, `len` counting
// the escapes' bytes; anything else as decode_before (decode_at). "%20" before a word is a space.
Char decode_shown_before(std::string_view text, std::size_t at);
Char decode_shown_at(std::string_view text, std::size_t at);

// True when byte `at` is where a character starts as the decoder steps from the start of the text,
// or the end of the text; false inside a character and past the end.
bool is_char_boundary(std::string_view text, std::size_t at);
// The first occurrence of `needle` at or after byte `from` that starts and ends on character
// boundaries (bytes matching inside characters of malformed text do not count); npos when none.
std::size_t find_aligned(std::string_view text, std::string_view needle, std::size_t from = 0);

bool is_valid_utf8(std::string_view text);
// Number of code points (malformed bytes count one each).
std::size_t char_count(std::string_view text);
// Byte length of the UTF-8 form of `cp`.
std::size_t utf8_len(char32_t cp);
void append_utf8(std::string& out, char32_t cp);
std::string to_utf8(char32_t cp);
// UTF-16 code units (any 16-bit unit type) as UTF-8: surrogate pairs joined, a lone surrogate as
// REPLACEMENT.
template <typename Unit>
std::string utf8_from_utf16(std::span<const Unit> units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = static_cast<char16_t>(units[i]);
    const char32_t low = i + 1 < units.size() ? static_cast<char16_t>(units[i + 1]) : 0;
    if (cp >= 0xD800 && cp <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = REPLACEMENT;
    }
    append_utf8(out, cp);
  }
  return out;
}

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);  // Nd, Nl or No, ASCII digits included
bool is_alphanumeric(char32_t cp);
bool is_uppercase(char32_t cp);
bool is_lowercase(char32_t cp);
bool is_ascii_digit(char32_t cp);
// A character of strong right-to-left direction (Bidi_Class R or AL: Hebrew, Arabic and the like).
bool is_right_to_left(char32_t cp);
bool is_ascii_alpha(char32_t cp);
// A combining mark (Mn, Mc or Me): drawn on the character before it.
bool is_mark(char32_t cp);

// Full case mappings of a whole text (root locale).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// ASCII-only lower-casing; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// The canonical composed (NFC) and decomposed (NFD) forms: "Mu\u0308ller" and "M\u00FCller" are one
// text to a reader. Text that is not valid UTF-8 is returned unchanged.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);

// The two Han ranges in use; they are not one class.
// U+4E00..U+9FA5: the range of the honorific engine and the Chinese name functions.
bool is_core_han(char32_t cp);
// U+3400..U+4DBF, U+4E00..U+9FFF, U+F900..U+FAFF, U+20000..U+2FA1F: the stop list and context words.
bool is_wide_han(char32_t cp);
// U+4E00..U+9FFF: the CJK Unified Ideographs block alone.
bool is_cjk_unified(char32_t cp);

// Trims White_Space characters from both ends (a view of the input).
std::string_view trim(std::string_view text);

// `text` without the leading and trailing characters for which `pred(cp)` holds (a view of it).
template <typename Pred>
std::string_view trim_by(std::string_view text, Pred pred) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Char c = decode_at(text, begin);
    if (!pred(c.cp)) break;
    begin += c.len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const Char c = decode_before(text, end);
    if (!pred(c.cp)) break;
    end -= c.len;
  }
  return text.substr(begin, end - begin);
}

// The White_Space-separated words of a text, as views into it, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// Iterates the characters of a text: for (auto c : unicode::chars(s)) { c.cp; c.at; c.len; }
struct CharAt {
  char32_t cp;
  std::size_t at;   // byte offset of the character
  std::size_t len;  // its byte length
};

class Chars {
 public:
  class iterator {
   public:
    iterator(std::string_view text, std::size_t at) : text_(text), at_(at) { load(); }
    CharAt operator*() const { return {cur_.cp, at_, cur_.len}; }
    iterator& operator++() {
      at_ += cur_.len;
      load();
      return *this;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    void load() { cur_ = decode_at(text_, at_); }
    std::string_view text_;
    std::size_t at_;
    Char cur_;
  };
  explicit Chars(std::string_view text) : text_(text) {}
  iterator begin() const { return {text_, 0}; }
  iterator end() const { return {text_, text_.size()}; }

 private:
  std::string_view text_;
};

inline Chars chars(std::string_view text) { return Chars(text); }

}  // namespace unicode
