// Line reading for the embedded vocabularies (.tsv files compiled into the program).
//
// A vocabulary is UTF-8 text: one entry a line, fields separated by TAB, lines ending in "\n"
// (a "\r" before it is dropped; a last line without "\n" counts), and a comment header whose lines
// begin with "#". Empty lines and comment lines are no entries. Every view returned borrows from
// the text handed in. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace tsv {

// Walks the entry lines of a vocabulary:
//   tsv::Lines lines(text); std::string_view line; while (lines.next(line)) { ... }
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  // Takes the next entry line into `line`; false when the text has no further entry.
  bool next(std::string_view& line);

 private:
  std::string_view rest_;
};

struct Split {
  std::string_view head;                 // the line before its first TAB, or the whole line
  std::optional<std::string_view> rest;  // the line after its first TAB; none without a TAB
};

// Splits a line at its first TAB.
Split split_tab(std::string_view line);

}  // namespace tsv
