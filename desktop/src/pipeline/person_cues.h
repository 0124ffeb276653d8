// Person cues and declined forms: whether a document shows a name to be a person's, whether a person
// yields a term, the nominative base of a declined name, and how strongly two entity groups are linked
// by declension.
//
// Positions are byte offsets into UTF-8 paragraph texts. Pure functions over the caller's data;
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/src/word_tests.h"
#include "engine/src/alias.h"
#include "engine/src/detect.h"

namespace pipeline {

enum class PersonCue : std::uint8_t { Context = 0, Titled = 1 };

// A byte range of a paragraph, such as a detected span.
using ByteSpan = std::pair<std::size_t, std::size_t>;

// Whether the paragraphs show `name` to be a person's: written after a title (Titled), or with
// evidence nearby such as an office word or a title before its surname alone (Context). `spans`
// lists the detected ranges of each paragraph (an occurrence strictly inside one is ignored);
// `others` are the document's other names (a longer name that begins with this one hides it).
std::optional<PersonCue> person_cue(std::span<const std::string> paragraphs,
                                    std::span<const std::vector<ByteSpan>> spans, std::string_view name,
                                    std::span<const std::string> others);

struct PersonMention {
  std::string text;  // identity text
  std::size_t para = 0;
  std::size_t start = 0;
  bool operator==(const PersonMention&) const = default;
};
// One mention per flat detection whose label is of the person class, in list order.
std::vector<PersonMention> person_mentions(std::span<const FlatDetection> flat);

// The person's name yields the term: a part of the name holds it as a word, equals it in capitals,
// or the term is a declined or English form of the part.
bool person_gives(std::string_view person, std::string_view term);

// Whether `base` is an acceptable nominative of the written Polish person name.
bool person_base(std::string_view written, std::string_view base);
// The nominative base of a declined name; none when there is no single best candidate.
std::optional<std::string> declined_base(std::string_view text, std::string_view label);

// The lower-cased first character of every word of the name, joined.
std::string initials(std::string_view name);

// How strongly two entity groups are linked by declension: 0 not at all, 1 a form of a part of the
// other's name, above 1 the form level of the whole names plus one.
std::uint8_t decline_link(std::span<const detect::Detection> detections, const alias::EntityGroup& a,
                          const alias::EntityGroup& b, const NameContext& context);

}  // namespace pipeline
