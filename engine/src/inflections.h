// Inflected forms of names. For now: the word-character class that bounds a name inside a text.
//
// Pure functions; thread-safe.
#pragma once

namespace inflections {

// True for a word character: a letter, an ASCII digit or a numeric character (Nd, Nl, No) outside
// the Chinese, Japanese and Korean blocks and the full-width forms. Chinese characters are never
// word characters.
bool word_char(char32_t ch);

}  // namespace inflections
