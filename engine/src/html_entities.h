// The HTML standard's character references: the named ones ("&eacute;", "&shy;", "&sacute;") with the
// text a browser or mail program shows for each, and the reading of a reference in a text as the
// standard's tokenizer reads it (numeric ones and the legacy named ones also without their ";").
// Offsets are bytes; text is UTF-8. Pure functions over read-only tables, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace html_entities {

// The UTF-8 text of the reference `name` (without "&" and ";", letter case as written: "Eacute" and
// "eacute" differ); nothing for a name the standard does not list.
std::optional<std::string_view> named(std::string_view name);

// A character reference read in a text: what it stands for and the byte after it.
struct Reference {
  std::string text;  // UTF-8
  std::size_t end = 0;
  bool named = false;  // a named reference (else numeric)
};

// The reference that the "&" at `at` of `text` starts, as a browser reads it: "&#" and decimal digits
// or "&#x" and hexadecimal ones, with or without ";" (zero, a surrogate or a number past U+10FFFF
// read as U+FFFD, 0x80 to 0x9F as windows-1252 reads them); a named one with its ";", else the
// longest legacy name ("&eacute", "&notit;" as "¬it;"). In an attribute value (`in_attribute`), a
// legacy name without ";" followed by "=" or an ASCII letter or digit is no reference
// ("?a=1&copy=2"). Nothing when the "&" is literal.
std::optional<Reference> reference_at(std::string_view text, std::size_t at, bool in_attribute = false);

// The text with every reference `reference_at` reads replaced by what it stands for.
std::string decoded(std::string_view text, bool in_attribute = false);

}  // namespace html_entities
