// 8-bit RGB images for the OCR runner: bilinear sampling and resizing, quarter and half turns, the
// normalised float tensor a model takes, and the cutting of a text quadrilateral out of a page.
//
// Pixel (x, y) has its centre at the continuous coordinate (x, y) for sampling; a page coordinate (as in
// quadrilaterals) puts pixel (x, y) over the square [x, x+1) × [y, y+1). Arithmetic is 32-bit float in
// a fixed order (no fused multiply-add); channel values round to nearest, halves away from zero.
// Everything is pure and thread-safe; nothing fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ocr/src/geom.h"
#include "ocr/src/profile.h"

namespace image {

struct Rgb {
  std::vector<std::uint8_t> data;  // row-major, R G B per pixel, no row padding; width × height × 3 bytes
  std::size_t width = 0;
  std::size_t height = 0;

  // A black image of the given size (empty when either side is 0).
  static Rgb filled(std::size_t width, std::size_t height, std::array<std::uint8_t, 3> colour = {0, 0, 0});

  bool empty() const { return width == 0 || height == 0; }
  std::array<std::uint8_t, 3> pixel(std::size_t x, std::size_t y) const {
    const std::size_t i = 3 * (y * width + x);
    return {data[i], data[i + 1], data[i + 2]};
  }
  // Bilinear value at (x, y), edge pixels replicated beyond the image. The image must not be empty.
  std::array<std::uint8_t, 3> sample(float x, float y) const;

  bool operator==(const Rgb&) const = default;
};

// The image resized to new_w × new_h by bilinear sampling at pixel centres; empty when either new side
// is 0 or the source is empty.
Rgb resize_bilinear(const Rgb& src, std::size_t new_w, std::size_t new_h);
// A quarter turn counter-clockwise: the source's top-right corner becomes the top-left.
Rgb rotate90_ccw(const Rgb& src);
// A half turn.
Rgb rotate180(const Rgb& src);
// Three planes of height × width values, plane after plane, normalised by `n` (planes B, G, R when
// n.bgr, else R, G, B; mean and std indexed by plane).
std::vector<float> to_nchw(const Rgb& img, const ocr::profile::Normalize& n);
// The same values written into a tensor `stride` values wide (at least img.width): row y of plane c
// starts at out[(c × img.height + y) × stride]; the columns to its right are left as they are.
void write_nchw(const Rgb& img, const ocr::profile::Normalize& n, float* out, std::size_t stride);
// Rows [first_row, end_row) of the planes of to_nchw(resize_bilinear(src, new_w, new_h), n), the same
// values, written into a tensor of three new_w × new_h planes at `out` without making the resized
// image: bands of rows can be written by several threads at once. `src` must not be empty.
void write_resized_nchw(const Rgb& src, std::size_t new_w, std::size_t new_h,
                        const ocr::profile::Normalize& n, float* out, std::size_t first_row,
                        std::size_t end_row);
// The ordered quadrilateral `q` (page coordinates) mapped bilinearly onto an upright strip; a strip at
// least 1.5 times as tall as wide comes back turned a quarter counter-clockwise. Empty when the
// quadrilateral has no width or height, or the page is empty.
Rgb crop_quad(const Rgb& page, const geom::Quad& q);

}  // namespace image
