#include "engine/src/pdf/outline.h"

// Shapes of text size are joined into runs with a union-find: two shapes join when they stand side by
// side on one line (their heights alike, overlapping by half the smaller one, the gap between them at
// most half as wide again as the taller one) or, for text turned a quarter, the same across. A run
// counts its glyph-like shapes only: the plain strokes of "l" or "I" join a word without making one. Each
// direction is one sweep over the shapes sorted along it, comparing a shape only with those that
// start within reach of its end, so a page of text costs a few comparisons a glyph; a page that would
// take more than MAX_PAIRS comparisons is one region.

#include <algorithm>
#include <numeric>
#include <optional>

namespace pdf::outline {
namespace {

// A shape's longer side may be this many times its shorter one (a light "l"), no more.
constexpr float MAX_ASPECT = 10.0f;
// Neighbours' sizes differ by at most this factor (capitals beside small letters, not a full stop).
constexpr float MAX_SIZE_RATIO = 3.0f;
// Neighbours overlap across the line by at least this share of the smaller one.
constexpr float MIN_OVERLAP = 0.5f;
// The gap between neighbours is at most this share of the larger one's size (a word space, two
// narrow letters left out).
constexpr float MAX_GAP = 1.5f;

bool inside(const Rect& in, const Rect& out) {
  return in.x0 >= out.x0 && in.x1 <= out.x1 && in.y0 >= out.y0 && in.y1 <= out.y1;
}

bool text_sized(const Rect& r) {
  const float w = r.x1 - r.x0, h = r.y1 - r.y0;
  const float longer = std::max(w, h), shorter = std::min(w, h);
  return shorter > 0 && longer >= MIN_GLYPH_HEIGHT && longer <= MAX_GLYPH_HEIGHT &&
         longer <= MAX_ASPECT * shorter;
}

class Sets {
 public:
  explicit Sets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }

 private:
  std::vector<std::size_t> parent_;
};

// One direction of reading: `along` the line and `across` it, as (start, end) of a box.
struct Axis {
  float Rect::*along0;
  float Rect::*along1;
  float Rect::*across0;
  float Rect::*across1;
};
constexpr Axis ROWS{&Rect::x0, &Rect::x1, &Rect::y0, &Rect::y1};
constexpr Axis COLUMNS{&Rect::y0, &Rect::y1, &Rect::x0, &Rect::x1};

// Joins the neighbours of `boxes` along `axis`; false when that would take more than `budget`
// comparisons (what was joined stays).
bool join_neighbours(const std::vector<Rect>& boxes, const Axis& axis, Sets& sets, std::size_t& budget) {
  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return boxes[a].*axis.along0 < boxes[b].*axis.along0; });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Rect& a = boxes[order[i]];
    const float size_a = a.*axis.across1 - a.*axis.across0;
    // The farthest a neighbour may start: the gap is at most the larger size, itself bounded.
    const float reach = a.*axis.along1 + MAX_GAP * MAX_SIZE_RATIO * size_a;
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      const Rect& b = boxes[order[j]];
      if (b.*axis.along0 > reach) break;
      if (budget == 0) return false;
      --budget;
      const float size_b = b.*axis.across1 - b.*axis.across0;
      const float small = std::min(size_a, size_b), large = std::max(size_a, size_b);
      if (large > MAX_SIZE_RATIO * small) continue;
      const float overlap =
          std::min(a.*axis.across1, b.*axis.across1) - std::max(a.*axis.across0, b.*axis.across0);
      if (overlap < MIN_OVERLAP * small) continue;
      const float gap = b.*axis.along0 - a.*axis.along1;
      if (gap > MAX_GAP * large) continue;
      sets.join(order[i], order[j]);
    }
  }
  return true;
}

}  // namespace

void ShapeBuilder::add_subpath(const Rect& box, bool curved, std::size_t corners) {
  const bool glyph_like = curved || corners >= 5;
  if (joinable_ && !shapes_.empty() && inside(box, shapes_.back().box)) {
    shapes_.back().glyph_like = shapes_.back().glyph_like || glyph_like;
    return;
  }
  shapes_.push_back({box, glyph_like});
  joinable_ = true;
}

std::vector<Rect> text_regions(std::span<const Shape> shapes) {
  std::vector<Rect> boxes;
  std::vector<bool> glyph_like;
  std::size_t glyphs = 0;
  for (const Shape& s : shapes) {
    if (!text_sized(s.box)) continue;
    boxes.push_back(s.box);
    glyph_like.push_back(s.glyph_like);
    if (s.glyph_like) ++glyphs;
  }
  if (glyphs < MIN_GLYPHS) return {};
  Sets sets(boxes.size());
  std::size_t budget = MAX_PAIRS;
  if (!join_neighbours(boxes, ROWS, sets, budget) || !join_neighbours(boxes, COLUMNS, sets, budget)) {
    std::optional<Rect> all;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (glyph_like[i]) all = all ? unite(*all, boxes[i]) : boxes[i];
    }
    return {*all};
  }
  struct Run {
    Rect box;
    std::size_t shapes = 0, glyphs = 0;
  };
  std::vector<Run> runs(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    Run& run = runs[sets.find(i)];
    run.box = run.shapes == 0 ? boxes[i] : unite(run.box, boxes[i]);
    ++run.shapes;
    if (glyph_like[i]) ++run.glyphs;
  }
  std::vector<Rect> out;
  for (const Run& run : runs) {
    if (run.glyphs >= MIN_GLYPHS) out.push_back(run.box);
  }
  return out;
}

}  // namespace pdf::outline
