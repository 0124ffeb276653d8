// Office words: the offices people hold in an organisation ("director", "prezes zarządu", "法定代表人"),
// as evidence that a neighbouring name is a person acting for an organisation, and to keep an office
// word from being taken for a name.
//
// The list lives in offices.tsv (lower case, in match order). A space in office_follows and
// office_precedes is U+0020 or U+00A0 only. Offsets are bytes into the examined text. Pure functions;
// thread-safe (the list is read once on first use).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace pipeline {

struct OfficeWord {
  std::string_view word;  // lower case
  bool member = false;    // one of the member words (shareholder, gérante, 普通合伙人 ...)
  bool office = false;    // one of the office words that is_office knows
};

// A matched office word.
struct Office {
  std::size_t start = 0;
  std::size_t end = 0;
  bool member = false;
  bool operator==(const Office&) const = default;
};

// Every entry of the list, in order, each word with its flags (a word in two groups occurs twice).
std::span<const OfficeWord> offices();

// The qualifier words office_follows skips before the office word ("the", "former", "sole" ...).
bool is_office_qualifier(std::string_view word);

// True when the text, trimmed of white space and ( ) , . : ; with its words joined by one space and
// lower-cased, is an office word; otherwise whatever the role terms say of the untrimmed text.
bool is_office(std::string_view text);

// The byte length of `word` matched at the start of `text` (lower-cased; no alphanumeric character
// may follow); none when it does not match.
std::optional<std::size_t> office_at_start(std::string_view text, std::string_view word);
// The byte offset where `word` matched at the end of `text` begins (lower-cased; no word character
// may precede); none when it does not match.
std::optional<std::size_t> office_at_end(std::string_view text, std::string_view word);

// An office word after a name: a separator ( , - – — or line feed, qualifiers, then the longest
// office word. `text` is what follows the name.
std::optional<Office> office_follows(std::string_view text);
// An office word right before a name: the longest office word at the end of `text` (after at most
// one , : ， ：), separated from the name by a space unless it is written in CJK characters.
std::optional<Office> office_precedes(std::string_view text);

}  // namespace pipeline
