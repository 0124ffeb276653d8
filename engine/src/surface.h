// Finding every occurrence of a value in a text. For now: the Latin-script tests that decide how
// a value is searched.
//
// Texts are UTF-8. Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace surface {

// An ASCII letter, U+00C0..U+024F other than × and ÷, or U+1E00..U+1EFF.
bool is_latin_letter(char32_t ch);

// True when `text` holds at least one letter (Alphabetic) and every letter in it is a Latin
// letter; digits, spaces and marks may stand beside them.
bool is_latin(std::string_view text);

// True when is_latin holds and `text` has fewer than four alphanumeric characters.
bool is_short_word(std::string_view text);

}  // namespace surface
