// Category labels: the short word a user reads for the category code of a finding ("SSN", "person",
// "custom", ...), in Chinese, English, Spanish or French.
//
// Several codes share one word; a code not in the table reads as "other category" in the chosen
// language. Every word is a constant of the program. Pure and thread-safe.
#pragma once

#include <string_view>

namespace labels {

// The word for `code` (compared exactly, case-sensitive) in `language`: "zh" Chinese, "es" Spanish,
// "fr" French, anything else English. An unknown code gets the default row.
std::string_view label_word(std::string_view code, std::string_view language);

}  // namespace labels
