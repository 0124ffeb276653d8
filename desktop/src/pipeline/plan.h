// The replacement plan: a reviewed document's ticked detections become the text replacements the
// writers apply. Each ticked detection is put into an entity, the entity gets its placeholder from the
// matter's allocator (the same entity gets the same placeholder in every file of the matter), ticked
// dates are shifted when the matter shifts dates, and ticked values standing inside longer kept
// detections are replaced there too ("echoes").
//
// Positions are half-open byte ranges of a paragraph's UTF-8 text, as prepared. The plan changes the
// matter state in memory only (merge decisions, date pairs, the allocator); the caller decides whether
// to save it. Pure otherwise; runs on the caller's thread and shares nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "desktop/src/canon.h"
#include "desktop/src/pipeline.h"
#include "desktop/src/word_tests.h"
#include "engine/src/alias.h"
#include "vault/src/vault.h"

namespace pipeline {

// A half-open byte range of a paragraph's text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// Whether `r` lies within `text` and starts and ends on character boundaries.
bool on_boundaries(std::string_view text, ByteRange r);

// One replacement to write.
struct PlanItem {
  std::string text;  // the placeholder, a shifted date, or "" for a later piece of a broken name
  std::uint64_t para = 0;
  ByteRange range;
  bool piece = false;  // made from a detection with a piece
  bool operator==(const PlanItem&) const = default;
};

// One entity that received a placeholder.
struct PlanAssignment {
  std::string surface;      // the form of the name handed to the allocator
  std::string placeholder;  // what the allocator gave
  std::string cls;          // the class bucket: "person", "org", "addr" or "value:" + label
  std::uint64_t members = 0;
  bool operator==(const PlanAssignment&) const = default;
};

struct Plan {
  std::vector<PlanItem> items;  // sorted by (para, start), stable
  std::vector<PlanAssignment> assignments;
  std::uint64_t entities = 0;  // the number of assignments
};

// A user's merge: detection `second` is the same entity as detection `first` (list positions).
using UserMerge = std::pair<std::uint64_t, std::uint64_t>;

// The plan of a reviewed document. Records the user merges and the short-form merges in the state's
// merge decisions, date pairs of shifted dates, and every placeholder `assign_in` allocates. Merges
// out of range, keys that cannot be computed and dates that cannot be shifted are skipped. Never fails.
// Where two planned items would cover exactly the same range of one paragraph, the first in plan order
// stays: a writer cannot apply two replacements of one span. When this thread's task is cancelled it
// stops early and returns an unfit plan; the caller tests `progress::cancelled` and drops it.
Plan plan_replacements(vault::MatterState& state, std::span<const std::string> paragraphs,
                       std::span<const FlatDetection> detections, const std::set<std::uint64_t>& selection,
                       std::span<const UserMerge> merges);

// The selection plus every detection whose piece belongs to the group of a ticked piece: ticking one
// piece of a broken name ticks all its pieces.
std::set<std::uint64_t> with_pieces(std::span<const FlatDetection> detections,
                                    const std::set<std::uint64_t>& selection);

// The texts (each once, in list order) of the unticked, unshielded address rule hits that stand as
// kept values: labels "GB_POSTCODE", "PL_STREET_ADDR", "PL_POSTAL_CITY" and "EN_STREET_ADDR".
std::vector<std::string> kept_places(std::span<const FlatDetection> detections,
                                     const std::set<std::uint64_t>& selection);

// For each non-empty string in order, its non-overlapping exact occurrences in `text`, left to right.
std::vector<ByteRange> ranges_of(std::span<const std::string> strings, std::string_view text);

// The items of one paragraph in plan order, as (start, end, text).
std::vector<std::tuple<std::size_t, std::size_t, std::string>> items_of(std::span<const PlanItem> items,
                                                                        std::uint64_t para);

// ---- Steps of the plan that other steps and later work build on ----

// The echoes of the ticked values inside longer kept detections (see the header comment). `outer` are
// the ticked detections left after contained ones were dropped; echoes are numbered after the
// detection list.
std::vector<FlatDetection> inner_occurrences(std::span<const std::string> paragraphs,
                                             std::span<const FlatDetection> detections,
                                             const std::set<std::uint64_t>& ticked,
                                             std::span<const FlatDetection> outer);

// The group of which each group is a short form (itself when none); `detections` are the grouped ones.
std::vector<std::size_t> short_form_roots(const alias::Grouping& grouping,
                                          std::span<const detect::Detection> detections);

// Per group, the key of the entity the matter holds of which the group is an unmarked form ("matter
// bases") or a declined form ("matter roots"); none for a group with a document candidate, a value
// class, a name the matter already holds, or more than one such entity. `detections` are the grouped
// ones; `candidates` the document candidates of every group.
std::vector<std::optional<std::string>> matter_bases(const vault::MatterState& state,
                                                     const alias::Grouping& grouping,
                                                     std::span<const detect::Detection> detections,
                                                     std::span<const std::vector<std::size_t>> candidates,
                                                     const NameContext& context);
std::vector<std::optional<std::string>> matter_roots(const vault::MatterState& state,
                                                     const alias::Grouping& grouping,
                                                     std::span<const detect::Detection> detections,
                                                     std::span<const std::vector<std::size_t>> candidates,
                                                     const NameContext& context);
// Per group, the key of the person the matter holds whose surname is the dictionary form of the
// group's one-word declined name (Nowakowi for a held Jan Nowak), when there is exactly one such
// person; for person groups and must-redact terms without a document candidate that the matter does
// not hold yet.
std::vector<std::optional<std::string>> matter_surnames(const vault::MatterState& state,
                                                        const alias::Grouping& grouping,
                                                        std::span<const detect::Detection> detections,
                                                        std::span<const std::vector<std::size_t>> candidates);
// Per group its document candidates.
std::vector<std::vector<std::size_t>> document_candidates(const alias::Grouping& grouping,
                                                          std::span<const detect::Detection> detections,
                                                          const NameContext& context);

// A group's own canon key: its class bucket and identity key.
std::string own_key(const alias::EntityGroup& group);

}  // namespace pipeline
