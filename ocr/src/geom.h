// Text-box geometry for the OCR runner: connected regions of a binary mask, convex hull, minimum-area
// rotated rectangle, corner ordering, the mean of a probability map inside a quadrilateral, and the
// reading order of text boxes.
//
// Coordinates are pixels, x to the right and y downwards, in 32-bit floats; every step computes in f32
// in a fixed order of operations (this module is built without fused multiply-add). Everything is pure
// and thread-safe; nothing fails. Callers hand in finite coordinates and maps and masks of the size
// they name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace geom {

struct Pt {
  float x = 0;
  float y = 0;
  bool operator==(const Pt&) const = default;
};

// Four corners; after order_quad: top-left, top-right, bottom-right, bottom-left.
using Quad = std::array<Pt, 4>;

// The pixels (x, y) of one connected region of a mask.
using Region = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct RotatedRect {
  float cx = 0;
  float cy = 0;
  float width = 0;   // extent along `angle`
  float height = 0;  // extent across it
  float angle = 0;   // radians, the direction of the width side
};

// Float to unsigned size: truncates toward zero and saturates; negative values and NaN give 0.
std::size_t trunc_size(float v);

// The 8-connected regions of `mask` (w × h bytes, non-zero = set), largest first (ties keep the raster
// order of their first pixels), at most `limit` of them. Traced with an explicit stack.
std::vector<Region> components(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h,
                               std::size_t limit);

// The convex hull (monotone chain) without collinear points; fewer than 3 distinct points come back
// sorted by x, then y.
std::vector<Pt> convex_hull(std::span<const Pt> points);

// The rectangle of least area around the points, tried along every hull edge (ties keep the earlier
// edge); none for no points or when every hull edge has zero length.
std::optional<RotatedRect> min_area_rect(std::span<const Pt> points);

// The four corners of a rotated rectangle, starting at (−width/2, −height/2) in its own frame.
Quad rect_corners(const RotatedRect& r);

// The corners as top-left, top-right, bottom-right, bottom-left.
Quad order_quad(const Quad& p);

// Mean of `map` (w × h values, row-major) over the integer pixel positions inside or on the edges of
// the ordered quadrilateral `q`, within its bounding box clamped to the map; 0 when none is inside.
float quad_mean(std::span<const float> map, std::size_t w, std::size_t h, const Quad& q);

// Reorders ordered quadrilaterals into reading order: by the first corner's y, then x; boxes whose
// first corners lie within 10 pixels vertically are then read left to right.
void sort_quads(std::vector<Quad>& quads);

}  // namespace geom
