// Text drawn as outlines: where a page's filled paths stand in lines the way glyphs do.
//
// A design tool or a printer driver that converts text to curves writes each glyph as a filled path
// (one or more closed subpaths, the counters of letters like "o" inside the outer one). Such text is
// in no text layer. `text_regions` takes the filled subpaths of a page, as boxes in PDF points
// (y up), and gives the boxes of the runs of glyph-like shapes: side by side along a line (or stacked
// in a column, for text turned a quarter), of like heights and close together. A run needs
// MIN_GLYPHS shapes drawn with curves or many corners (rectangles and triangles join a run but do not
// count), so rules, tables, bars and most drawings give none.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/src/pdf/pdf.h"

namespace pdf::outline {

// Shapes in one run before it counts as text.
inline constexpr std::size_t MIN_GLYPHS = 4;
// Shape heights (points) a glyph of text may have.
inline constexpr float MIN_GLYPH_HEIGHT = 2.0f;
inline constexpr float MAX_GLYPH_HEIGHT = 150.0f;
// Pairs of shapes compared on one page; beyond it every glyph-like shape counts as one region.
inline constexpr std::size_t MAX_PAIRS = 20'000'000;

// One filled shape: a subpath with the subpaths inside it that follow it in the same path (a
// letter's counters), in page points.
struct Shape {
  Rect box;
  // Drawn with a curve or with five corners or more: a rectangle, a triangle or a line is not.
  bool glyph_like = false;
};

// Builds shapes from the subpaths of one filled path, in the order drawn: a subpath whose box lies
// inside the box of the shape before it joins that shape.
class ShapeBuilder {
 public:
  // A subpath's box, whether it has a curve, and its count of distinct corners.
  void add_subpath(const Rect& box, bool curved, std::size_t corners);
  // Ends the path: the next subpath starts a shape of its own.
  void end_path() { joinable_ = false; }
  std::vector<Shape> take() && { return std::move(shapes_); }

 private:
  std::vector<Shape> shapes_;
  bool joinable_ = false;
};

// The boxes (page points) of the runs of shapes set as text that hold at least MIN_GLYPHS glyph-like
// ones, in no particular order; empty when there are none.
std::vector<Rect> text_regions(std::span<const Shape> shapes);

}  // namespace pdf::outline
