// The desktop pipeline's detections and the given names it learns from them.
//
// A document's given names (the first words of its multi-word person names that never end one) let
// a lone "Anna" be treated as a person. The pipeline learns them from three selections of its
// detections: every detection that is not weak (when a document is detected and merges are
// suggested), the detections the review ticked (when a reviewed document is processed), and every
// detection handed to the replacement plan. Only detections whose label is of the person class take
// part, each by its display text when it has one.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "engine/src/short_forms.h"

namespace pipeline {

// One detection of a document.
struct FlatDetection {
  std::string text;                    // the matched text
  std::string label;                   // the detection label ("person", "organization", "PASSPORT", ...)
  std::optional<std::string> display;  // stands for `text` wherever the detection's name is taken
  bool weak = false;                   // a weak detection (the page shows it as not automatic)
  std::uint64_t index = 0;             // its number in the document's detection list

  // The detection's name: its display text when present, else its text.
  std::string_view name() const { return display ? std::string_view(*display) : std::string_view(text); }
};

// Given names of the person detections that are not weak.
short_forms::GivenNames ticked_given_names(std::span<const FlatDetection> detections);
// Given names of the person detections whose index the review ticked; an empty set selects none.
short_forms::GivenNames reviewed_given_names(std::span<const FlatDetection> detections,
                                             const std::set<std::uint64_t>& ticked);
// Given names of every person detection handed to the replacement plan.
short_forms::GivenNames planned_given_names(std::span<const FlatDetection> detections);
// The given name one person name gives on its own: its lower-case first word, unless it has fewer
// than two words or its first and last words are equal.
short_forms::GivenNames person_gives(std::string_view name);

}  // namespace pipeline
