// Merge suggestions: pairs of name groups of a document that may be one entity but that the
// placeholder plan would still treat as two. Pure functions of the document's detections and the
// matter state, which is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "desktop/src/pipeline.h"
#include "desktop/src/word_tests.h"
#include "engine/src/alias.h"
#include "engine/src/detect.h"
#include "vault/src/vault.h"

namespace pipeline {

struct SuggestionInfo {
  std::uint64_t keep_rep = 0;  // index of the first member detection of the kept group
  std::string keep_surface;
  std::uint64_t keep_count = 0;
  std::uint64_t merge_rep = 0;  // the same of the group to be merged into it
  std::string merge_surface;
  std::uint64_t merge_count = 0;
  bool operator==(const SuggestionInfo&) const = default;
};

// The groups that may name the entity of each group: declined forms link to their base, a person
// short form to the persons it is a part of.
std::vector<std::vector<std::size_t>> document_candidates(std::span<const detect::Detection> detections,
                                                          std::span<const alias::EntityGroup> groups,
                                                          const NameContext& context);

// The merges to propose to the reviewer, in the order the grouping found them.
std::vector<SuggestionInfo> merge_suggestions(const vault::MatterState& state,
                                              std::span<const std::string> paragraphs,
                                              std::span<const FlatDetection> flat);

}  // namespace pipeline
