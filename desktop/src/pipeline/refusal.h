// The leak refusal: the raw hits of the re-scan of a rendered copy become what the user is shown, one
// survivor per surviving value and reason (where it stands, what holds it, a short context), and a
// message that explains each reason. No message quotes a surviving value: only its label, its length
// and its place. Pure functions; thread-safe apart from reading the message language.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/src/messages.h"
#include "desktop/src/pipeline/names.h"
#include "desktop/src/pipeline/plan.h"
#include "engine/src/rescan.h"

namespace pipeline {

// Why a value survives, in the order survivors sort by.
enum class SurvivorKind : std::uint8_t { Kept, Common, Placeholder, Undetected, Outside };
// "kept", "common", "placeholder", "undetected", "outside".
std::string_view survivor_kind_code(SurvivorKind kind);

struct SurvivorContext {
  std::string before, hit, after;
  bool operator==(const SurvivorContext&) const = default;
};

struct SurvivorAt {
  std::string part;
  std::uint64_t para = 0;
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;
  bool operator==(const SurvivorAt&) const = default;
};

struct Survivor {
  std::string text;
  std::string label;
  SurvivorKind kind = SurvivorKind::Undetected;
  std::uint64_t places = 0;
  std::vector<std::uint64_t> paras;  // ascending
  std::vector<std::string> inside;   // at most 3
  std::optional<SurvivorContext> context;
  std::optional<SurvivorAt> at;
};

// One kind per hit, in hit order.
std::vector<SurvivorKind> survivor_kinds(std::span<const rescan::LeakHit> hits);

// The width characters before the range (after "…" when more precede), the range's text, and the width
// characters after it (followed by "…" when more follow). The range lies on character boundaries.
SurvivorContext around(std::string_view text, ByteRange range, std::size_t width);

// What survivors are made from.
struct SurvivorInputs {
  std::span<const ValuePair> value_pairs;                      // (value, label): needles, then ticked values
  std::span<const std::string> rendered;                       // the rendered paragraphs
  std::span<const std::vector<ByteRange>> placeholder_ranges;  // per rendered paragraph
  std::span<const std::string> input;                          // the input paragraphs
  std::span<const std::string_view> parts;                     // part names of the input paragraphs
  std::span<const PlanItem> items;
  std::span<const std::string> kept_texts;
  std::span<const std::string> allow_terms;
  std::span<const std::string> placeholders;  // the plan's distinct placeholder texts
};
// The survivors of the hits, sorted by (kind, first paragraph).
std::vector<Survivor> survivors(std::span<const rescan::LeakHit> hits, const SurvivorInputs& in);

// One example line of a hit: its paragraph from 1 or its package place, its label and length.
std::string leak_example(const rescan::LeakHit& hit);
// The full refusal message of the hits, section by section; the advice for values outside the text
// names what a file of that kind holds.
std::string leak_refusal_message(std::span<const rescan::LeakHit> hits,
                                 messages::FileKind file_kind = messages::FileKind::Office);
// The one-line summary.
std::string leak_refusal_summary(std::size_t hits);

}  // namespace pipeline
