// Conflicts between kept values and replacements: why a redacted value survives the re-scan of a
// rendered copy when the user's own choice keeps a longer text that holds it (a term of an allow list,
// or a detection left unticked), so that replacing the value everywhere and keeping that text cannot
// both be done. Each conflict names the value, its holder and every held place, an example of a place
// where the value is replaced, and excerpts of what each way out would look like: the value replaced
// inside the holder, the holder replaced as a whole, or the value left as written.
//
// Positions: byte ranges are half-open ranges of a paragraph's UTF-8 text as prepared; the records
// handed to the page count characters (Unicode scalar values). Excerpts keep 18 characters on each
// side, with "…" where the paragraph goes on.
//
// `conflicts` runs on the caller's thread while the caller holds the matter's lock: its trial plan
// reads the matter state again under that lock and drops it afterwards; nothing is saved or written.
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

#include "desktop/src/pipeline.h"
#include "desktop/src/pipeline/names.h"
#include "desktop/src/pipeline/plan.h"
#include "desktop/src/pipeline/refusal.h"
#include "engine/src/lexicon.h"
#include "engine/src/rescan.h"
#include "vault/src/vault.h"

namespace pipeline {

// The characters kept on each side of an excerpt.
inline constexpr std::size_t EXCERPT_WIDTH = 18;

// What kind of text holds a value, in this order.
enum class HolderSource : std::uint8_t {
  Matter,    // a term of the matter's allow list
  Global,    // a term of the global allow list or of the overlay's allow terms
  Unticked,  // an unticked detection that the default selection ticks
  Listed,    // an unticked detection that the default selection does not tick
};
// "matter", "global", "unticked", "listed".
std::string_view holder_source_code(HolderSource source);

// A range of a text with its context: the middle is the range's text, the sides up to 18 characters
// each, with "…" where the text goes on.
struct Excerpt {
  std::string before, mid, after;
  bool operator==(const Excerpt&) const = default;
};

// One held occurrence of the value. A piece that cannot be cut on character boundaries is empty.
struct ConflictPlace {
  std::uint64_t para = 0;
  std::string part;           // the paragraph's part name; "body" when the list has none for it
  std::string before;         // up to 18 characters before the holder ("…" first when more precede)
  std::string holder_before;  // the holder from its start to the occurrence
  std::string hit;            // the occurrence as written
  std::string holder_after;   // the holder from the end of the occurrence to its end
  std::string after;          // up to 18 characters after the holder ("…" last when more follow)
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;
  bool operator==(const ConflictPlace&) const = default;
};

// The first place where the plan replaces the value.
struct ConflictReplaced {
  std::uint64_t para = 0;
  std::string part;
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;
  Excerpt line;     // the paragraph as written in the document around the range
  Excerpt written;  // the same place after the plan's replacements
  bool operator==(const ConflictReplaced&) const = default;
};

// One value and one text that holds it.
struct Conflict {
  std::string text;    // the redacted value
  std::string label;   // its label
  std::string holder;  // the holder detection's text, or the allow-listed span as written
  std::vector<ConflictPlace> places;  // every held occurrence, in the order found
  std::optional<ConflictReplaced> replaced;
  std::optional<Excerpt> inside_replaced;  // allow-list holder: the value replaced inside the held span
  std::optional<Excerpt> whole_replaced;   // detection holder: the holder's place replaced as a whole
  std::optional<Excerpt> left;             // the example place of `replaced` with the value left as written
  std::uint64_t replaced_places = 0;       // plan items that replace exactly this value
  bool list_reaches = false;  // allow-list holder: every held occurrence is written as the value
  HolderSource source = HolderSource::Matter;
  bool operator==(const Conflict&) const = default;
};

// What the conflicts are found in; every list is the caller's and outlives the call.
struct ConflictRefs {
  std::span<const ValuePair> terms;           // (value, label): the scan's needles, then the ticked values
  std::span<const FlatDetection> detections;  // as prepared
  const std::set<std::uint64_t>& selection;   // the widened selection (with_pieces)
  std::span<const std::string> paragraphs;    // as prepared
  std::span<const PlanItem> items;            // the plan's items
  std::span<const std::string_view> parts;    // the paragraphs' part names (paragraph_parts)
  const lexicon::Lexicon& matter;             // the matter's own lexicon
  const lexicon::Lexicon& global;             // global allow terms merged with the overlay's
};

// What the trial plan (the holders ticked as well) is made with: the matter is read again under the
// held lock; the selection, detections and paragraphs are those of the refs.
struct TrialContext {
  const vault::Vault& vault;
  const vault::MatterLock& lock;
  std::span<const UserMerge> merges;
};

// A value whose every surviving occurrence a conflict explains.
using ExplainedValue = std::pair<SurvivorKind, std::string>;

struct ConflictResult {
  std::vector<Conflict> conflicts;       // sorted by (paragraph, char_start) of the first place
  std::vector<ExplainedValue> explained;  // (kind, value), one per explained value group
};

// The conflicts of the leak hits. Only hits in paragraphs whose kind is "kept" or "undetected" take
// part. `aligned` says the rendered copy has one paragraph per prepared paragraph (the hits'
// paragraph numbers then name prepared paragraphs); when false both results are empty. Never fails:
// a paragraph out of range, a range off character boundaries or a hit without its term is skipped,
// and a matter that cannot be read again only leaves out every `whole_replaced`.
ConflictResult conflicts(std::span<const rescan::LeakHit> hits, const ConflictRefs& refs, bool aligned,
                         const TrialContext& trial);

// A replacement of a paragraph: (start, end, text), byte offsets.
using Rewrite = std::tuple<std::size_t, std::size_t, std::string>;

// The excerpt of `range` in `text` after `replacements` (those off the text or off character
// boundaries are dropped, the rest applied by (start, end), one starting inside the previous skipped).
// A range start inside an applied replacement moves to its start, an end strictly inside one to its
// end; other positions move with the length changes before them.
Excerpt rewritten(std::string_view text, std::span<const Rewrite> replacements, ByteRange range);

// `around` of the range with the excerpt width, as an excerpt.
Excerpt excerpt(std::string_view text, ByteRange range);

}  // namespace pipeline
