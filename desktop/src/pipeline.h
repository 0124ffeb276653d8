// The desktop pipeline's detections and the given names it learns from them.
//
// A document's given names (the first words of its multi-word person names that never end one) let
// a lone "Anna" be treated as a person. The pipeline learns them from three selections of its
// detections: every detection that is not weak (when a document is detected and merges are
// suggested), the detections the review ticked (when a reviewed document is processed), and every
// detection handed to the replacement plan. Only detections whose label is of the person class take
// part, each by its display text when it has one.
//
// Pure functions; thread-safe. The entity-model hit cache is shared between threads behind its own
// mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/detect.h"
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

// A bounded least-recently-used cache of entity-model answers: the key stands for the texts asked,
// the value is one hit list per text. Thread-safe; each operation holds the mutex for itself only,
// never while the model runs.
class NerHitCache {
 public:
  using Value = std::vector<std::vector<detect::ExternalNerHit>>;

  // An empty cache holding at most max(1, capacity) entries.
  explicit NerHitCache(std::size_t capacity);
  NerHitCache(const NerHitCache&) = delete;  // one cache shared by reference
  NerHitCache& operator=(const NerHitCache&) = delete;

  // A copy of the value of `key`, which becomes the most recently used entry; nothing on a miss.
  std::optional<Value> get(std::string_view key);
  // Replaces an entry of the same key, dropping the least recently used entries while full.
  void put(std::string key, Value value);
  void clear();
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, Value>> entries_;  // least recently used first
  const std::size_t capacity_;
};

}  // namespace pipeline
