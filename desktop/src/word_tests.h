// Word tests the name steps of detection share: whether an occurrence stands as a word, whether a
// gap relates two names, where an identifier token stands, whether a word form is a form of a name
// (and how surely), and trigram sets that answer "does the document contain this text" quickly.
//
// Positions are byte offsets into UTF-8 text; ranges are half-open. Word characters are
// inflections::word_char, except in cuts_a_word, which uses the model's seg::is_word_char.
//
// Pure functions; a Grams or DocumentText is immutable once built and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "desktop/src/pipeline.h"
#include "engine/src/short_forms.h"

namespace pipeline {

// What the name steps know of a document's persons: the given names of its ticked person
// detections, and whether it reads as Polish.
struct NameContext {
  short_forms::GivenNames given_names;
  bool polish = false;
};
NameContext name_context(std::span<const FlatDetection> detections, std::span<const std::string> paragraphs);

// The longest gap, in characters, that still relates two names.
inline constexpr std::size_t REACH_CHARS = 60;

// A declined form (also in capitals) of the name; or, for a label that is not a value label other
// than "custom", an English possessive or plural form.
bool is_derived_form(std::string_view word, std::string_view name, std::string_view label,
                     const short_forms::GivenNames& given_names);
// Neither the character before `start` (a percent escape read as what it encodes: "%20" is a
// space) nor the one at `end` is a word character.
bool stands_as_word(std::string_view text, std::size_t start, std::size_t end);
// `at` lies strictly inside the text on a character boundary between two word characters.
bool cuts_a_word(std::string_view text, std::size_t at);
// At most REACH_CHARS characters and no line feed, ";" or ". ".
bool in_reach(std::string_view gap);
// White_Space, U+0002, "-", U+00AD, U+2010, U+2011, U+FFFE: read past inside a name.
bool read_past(char32_t cp);
// The first place where the token (or its upper-case form) stands as a word (a percent escape before
// it read as the character it encodes), read past characters of the text allowed between two of its
// characters; a view into `text`.
std::optional<std::string_view> token_as_word(std::string_view text, std::string_view token);

// How surely `form` is a form of `name` with `label`: 0 not a form, 2 a derived form, other
// values the person-name declension level.
std::uint8_t form_level(std::string_view form, std::string_view name, std::string_view label,
                        const NameContext& context);

// A text and the set of its character trigrams, for many fast containment questions.
class Grams {
 public:
  static Grams of(std::string text);
  // Whether `needle` is a substring of the text. Needles of three or more characters are first
  // checked trigram by trigram, so most absent ones are refused without a search of the text.
  bool contains(std::string_view needle) const;
  // The trigram test alone: false only when `needle` cannot be in the text (every needle of fewer
  // than three characters passes).
  bool may_contain(std::string_view needle) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::unordered_set<std::uint64_t> trigrams_;  // three code points of 21 bits each
};

// The whole-document text view: the paragraphs joined by "\n", in simplified Chinese, lower case
// (`plain`), and the same without the read_past characters (`compact`).
struct DocumentText {
  Grams plain;
  Grams compact;
  static DocumentText of(std::span<const std::string> paragraphs);
};

// Builds the document text view on its first use and keeps it for the document. Not thread-safe;
// the paragraphs must outlive it.
class LazyDocumentText {
 public:
  explicit LazyDocumentText(std::span<const std::string> paragraphs) : paragraphs_(paragraphs) {}
  const DocumentText& get();

 private:
  std::span<const std::string> paragraphs_;
  std::optional<DocumentText> text_;
};

}  // namespace pipeline
