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
#include <memory>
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

// The membership of a detection in a name written in pieces; a detection without one stands alone.
struct Piece {
  std::string text;                  // the name the piece belongs to: what review shows, what identity uses
  std::optional<std::string> whole;  // the complete name of the crossing hit, when the split made it
  std::uint64_t group = 0;           // the same for all pieces of one name; unique in the document
  bool first = false;                // the first piece of its group in reading order
  bool adopted_person = false;       // the group took a person label from another group of its hit
  bool operator==(const Piece&) const = default;
};

// A piece held on the heap, read like a std::optional<Piece>: few detections have one, and an empty
// box costs one pointer where an empty optional costs a whole Piece. Copies are deep.
class PieceBox {
 public:
  PieceBox() = default;
  PieceBox(std::nullopt_t) {}                                                   // NOLINT: as optional
  PieceBox(Piece piece) : piece_(std::make_unique<Piece>(std::move(piece))) {}  // NOLINT: as optional
  PieceBox(const PieceBox& other) : piece_(other.piece_ ? std::make_unique<Piece>(*other.piece_) : nullptr) {}
  PieceBox(PieceBox&&) noexcept = default;
  PieceBox& operator=(const PieceBox& other) {
    if (this != &other) piece_ = other.piece_ ? std::make_unique<Piece>(*other.piece_) : nullptr;
    return *this;
  }
  PieceBox& operator=(PieceBox&&) noexcept = default;
  ~PieceBox() = default;

  explicit operator bool() const { return piece_ != nullptr; }
  bool has_value() const { return piece_ != nullptr; }
  Piece& emplace() {
    piece_ = std::make_unique<Piece>();
    return *piece_;
  }
  void reset() { piece_.reset(); }
  Piece* operator->() { return piece_.get(); }
  const Piece* operator->() const { return piece_.get(); }
  Piece& operator*() { return *piece_; }
  const Piece& operator*() const { return *piece_; }
  friend bool operator==(const PieceBox& a, const PieceBox& b) {
    return a.piece_ ? b.piece_ && *a.piece_ == *b.piece_ : !b.piece_;
  }

 private:
  std::unique_ptr<Piece> piece_;
};

// One detection of a document: an engine detection placed in one paragraph.
struct FlatDetection {
  detect::Detection detection;  // its range is a byte range of paragraph `para`
  PieceBox piece;
  std::uint64_t index = 0;  // its position in the document's detection list
  std::uint64_t para = 0;   // its paragraph
  bool shielded = false;    // an address rule hit that a person hit of the model overlaps

  // The identity text: the piece's text when it has a piece, else the detection's text.
  std::string_view name() const {
    return piece ? std::string_view(piece->text) : std::string_view(detection.text);
  }
  bool operator==(const FlatDetection&) const = default;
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
