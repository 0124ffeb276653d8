// Name pieces: a model hit that ran over a paragraph break (a name cut by a line break, a table cell
// or a text box) left one model reading per paragraph. `mark_pieces` decides per crossing hit whether
// those readings are pieces of one name (they join a group sharing one name text, label, weak flag and
// score, and the whole name is returned as a detection without a place), whether they dissolve (each
// takes the label of the same value standing alone elsewhere), or whether they go because the name is
// an allow term. `settle_parts` later gives pieces of a name split over containers the class that the
// best detection of their name has.
//
// Byte ranges are those of the flat detections. Pure functions over the caller's lists; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/src/pipeline.h"
#include "desktop/src/pipeline/ner_line.h"
#include "engine/src/detect.h"
#include "engine/src/lexicon.h"

namespace pipeline {

// A paragraph's container: the number of its table cell or text box (`paragraph_container_ids`); 0
// outside one.
using Container = std::uint64_t;

// Both paragraphs have no container, or both have the same one.
bool same_container(const Container& a, const Container& b);

// The text, in simplified Chinese, is covered from its first byte to its end by one allow range.
// False without a search when the lexicon holds no term at all.
bool is_allow_term(const lexicon::Lexicon& lexicon, std::string_view text);

// The first record outside `excluded` without a piece, not weak, not "DATE", whose identity key is
// that of `text`.
std::optional<std::size_t> standalone_match(std::span<const FlatDetection> flat, std::string_view text,
                                            const std::set<std::size_t>& excluded);

// At most four words, no office word, stop piece or heading label, and either one to four CJK
// ideographs or capitalised words of letters, apostrophes, hyphens and full stops.
bool reads_as_name(std::string_view text);

// Marks, relabels and removes the pieces of the crossing hits on `flat` (renumbered when any went) and
// returns the whole detections of the names the pieces make up, in the order made. `containers` has
// one entry per paragraph or is empty.
std::vector<detect::Detection> mark_pieces(std::vector<FlatDetection>& flat, std::span<const CrossingHit> hits,
                                           const lexicon::Lexicon& lexicon,
                                           std::span<const Container> containers);

// Pieces of a split name take the label of the best detection of their name when its class differs;
// a piece whose group adopted a person label stops being weak.
void settle_parts(std::vector<FlatDetection>& flat);

}  // namespace pipeline
