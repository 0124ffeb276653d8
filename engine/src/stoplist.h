// Spans that are never entities. For now: the edge characters trimmed off a span before it is
// compared with a vocabulary.
//
// Texts are UTF-8; views returned borrow from the caller's text. Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace stoplist {

// True for an edge character: any White_Space character and ! " ' ( ) , . : ; ? [ ] { } « » ’ “ ”
// „ … ‹ ›. Not ‘ (U+2018), not the hyphen, not CJK punctuation.
bool edge(char32_t ch);

// `text` without its leading and trailing edge characters; empty when nothing else is left.
std::string_view trim_edges(std::string_view text);

}  // namespace stoplist
