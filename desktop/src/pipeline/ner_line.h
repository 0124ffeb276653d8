// How detection reaches the entity model: the narrow `NerLine` interface, its implementation over the
// loaded engine (`GlinerLine`), a caching wrapper over the process's `NerHitCache` (`CachedNerLine`),
// and the passes: a document's paragraphs grouped by pass, each pass sent as one text (paragraphs
// joined by "\n"), all passes in one model call, and the hits mapped back to paragraph byte offsets.
// A hit that runs over a paragraph break is split into per-paragraph hits and also kept whole as a
// `CrossingHit`.
//
// The model runs on the caller's thread with that thread's cancel flag and progress listener
// (progress.h). Failures are finished texts: the stop text when the task was cancelled, else the
// engine's text (with the low-memory hint when memory ran out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/src/pipeline.h"
#include "engine/src/detect.h"

namespace ner {
class NerEngine;
}

namespace pipeline {

using Hits = std::vector<detect::ExternalNerHit>;

// The entity model as detection sees it.
class NerLine {
 public:
  virtual ~NerLine() = default;
  // The hits in one text.
  virtual std::expected<Hits, std::string> hits(std::string_view text) = 0;
  // One hit list per text, in the order of the texts.
  virtual std::expected<std::vector<Hits>, std::string> hits_many(std::span<const std::string> texts) = 0;
};

// The labels asked of the model, in this order.
inline constexpr std::string_view MODEL_LABELS[] = {"person", "organization", "address"};

// The uncached line over a loaded engine.
class GlinerLine : public NerLine {
 public:
  explicit GlinerLine(std::shared_ptr<const ner::NerEngine> engine) : engine_(std::move(engine)) {}
  std::expected<Hits, std::string> hits(std::string_view text) override;
  std::expected<std::vector<Hits>, std::string> hits_many(std::span<const std::string> texts) override;

 private:
  std::shared_ptr<const ner::NerEngine> engine_;
};

// A line whose answers are kept in a shared cache, keyed by the whole call (every text's length and
// bytes), so the same texts grouped otherwise miss. Errors are never cached.
class CachedNerLine : public NerLine {
 public:
  CachedNerLine(std::unique_ptr<NerLine> line, std::shared_ptr<NerHitCache> cache)
      : line_(std::move(line)), cache_(std::move(cache)) {}
  std::expected<Hits, std::string> hits(std::string_view text) override;
  std::expected<std::vector<Hits>, std::string> hits_many(std::span<const std::string> texts) override;

 private:
  std::unique_ptr<NerLine> line_;
  std::shared_ptr<NerHitCache> cache_;
};

// The cache key of a call: lower-case hex SHA-256 of every text's byte length (8 bytes little-endian)
// followed by its bytes.
std::string cache_key(std::span<const std::string> texts);

// `hits` through `hits_many` of the one text; an empty list when the answer has none.
std::expected<Hits, std::string> hits_of_one(NerLine& line, std::string_view text);

// A model hit that runs over a paragraph break.
struct CrossingHit {
  std::string text;  // its pieces that are not stop words, joined with single spaces
  std::vector<std::tuple<std::uint64_t, std::size_t, std::size_t>> places;  // (paragraph, start, end)
  bool operator==(const CrossingHit&) const = default;
};

struct PassHits {
  std::vector<Hits> paragraphs;  // one sorted list per paragraph
  std::vector<CrossingHit> crossing;
};

// Groups the paragraphs by pass (a missing pass name reads "body"), sends every pass that is not blank
// in one `hits_many` call and maps the hits back. No call at all when every pass is blank. Fails with
// the line's text, or "the model answered {} texts for {}" on a wrong number of answers.
std::expected<PassHits, std::string> ner_hits_in_passes(std::span<const std::string> paragraphs,
                                                        std::span<const std::string> passes, NerLine& line);

}  // namespace pipeline
