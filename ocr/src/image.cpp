#include "ocr/src/image.h"

// Each operation allocates its result once, sized up front, and fills it in one pass. The float steps
// keep the order of operations written in their comments; this file is compiled with
// -ffp-contract=off so no multiply-add is fused.

#include <algorithm>
#include <cmath>

namespace image {

Rgb Rgb::filled(std::size_t width, std::size_t height, std::array<std::uint8_t, 3> colour) {
  Rgb img;
  if (width == 0 || height == 0) return img;
  img.width = width;
  img.height = height;
  img.data.resize(width * height * 3);
  for (std::size_t i = 0; i < img.data.size(); i += 3)
    std::copy(colour.begin(), colour.end(), img.data.begin() + i);
  return img;
}

namespace {

// floor(v) and floor(v) + 1, each clamped to [0, last].
std::pair<std::size_t, std::size_t> neighbours(float floor_v, std::size_t last) {
  const float top = static_cast<float>(last);
  const float lo = std::clamp(floor_v, 0.0f, top);
  const float hi = std::clamp(floor_v + 1.0f, 0.0f, top);
  return {std::min(geom::trunc_size(lo), last), std::min(geom::trunc_size(hi), last)};
}

// Rounds to nearest, halves away from zero (as std::round), then clamps to [0, 255]; NaN gives 0.
// Below 255 the integer part is exact and v − trunc(v) has no rounding error, so this matches
// std::round without the library call.
std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  const auto whole = static_cast<std::uint8_t>(v);
  return v - static_cast<float>(whole) >= 0.5f ? whole + 1 : whole;
}

}  // namespace

std::array<std::uint8_t, 3> Rgb::sample(float x, float y) const {
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const auto [x0, x1] = neighbours(fx0, width - 1);
  const auto [y0, y1] = neighbours(fy0, height - 1);
  const float fx = x - fx0, fy = y - fy0;
  const std::uint8_t* p00 = &data[3 * (y0 * width + x0)];
  const std::uint8_t* p10 = &data[3 * (y0 * width + x1)];
  const std::uint8_t* p01 = &data[3 * (y1 * width + x0)];
  const std::uint8_t* p11 = &data[3 * (y1 * width + x1)];
  std::array<std::uint8_t, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    // top = (1 − fx) × p00 + fx × p10; bottom likewise; value = (1 − fy) × top + fy × bottom.
    const float top = (1.0f - fx) * static_cast<float>(p00[c]) + fx * static_cast<float>(p10[c]);
    const float bottom = (1.0f - fx) * static_cast<float>(p01[c]) + fx * static_cast<float>(p11[c]);
    out[c] = to_byte((1.0f - fy) * top + fy * bottom);
  }
  return out;
}

Rgb resize_bilinear(const Rgb& src, std::size_t new_w, std::size_t new_h) {
  if (src.empty()) return {};
  Rgb out = Rgb::filled(new_w, new_h);
  if (out.empty()) return out;
  const float scale_x = static_cast<float>(src.width) / static_cast<float>(std::max<std::size_t>(new_w, 1));
  const float scale_y = static_cast<float>(src.height) / static_cast<float>(std::max<std::size_t>(new_h, 1));
  std::uint8_t* dst = out.data.data();
  for (std::size_t j = 0; j < new_h; ++j) {
    const float sy = std::max((static_cast<float>(j) + 0.5f) * scale_y - 0.5f, 0.0f);
    for (std::size_t k = 0; k < new_w; ++k) {
      const float sx = std::max((static_cast<float>(k) + 0.5f) * scale_x - 0.5f, 0.0f);
      const auto px = src.sample(sx, sy);
      dst = std::copy(px.begin(), px.end(), dst);
    }
  }
  return out;
}

Rgb rotate90_ccw(const Rgb& src) {
  Rgb out = Rgb::filled(src.height, src.width);
  std::uint8_t* dst = out.data.data();
  for (std::size_t y = 0; y < out.height; ++y) {
    for (std::size_t x = 0; x < out.width; ++x) {
      const std::uint8_t* p = &src.data[3 * (x * src.width + (src.width - 1 - y))];
      dst = std::copy(p, p + 3, dst);
    }
  }
  return out;
}

Rgb rotate180(const Rgb& src) {
  Rgb out = src;
  const std::size_t n = src.width * src.height;
  for (std::size_t i = 0; i < n; ++i) {
    std::copy_n(&src.data[3 * (n - 1 - i)], 3, &out.data[3 * i]);
  }
  return out;
}

std::vector<float> to_nchw(const Rgb& img, const ocr::profile::Normalize& n) {
  const std::size_t plane = img.width * img.height;
  std::vector<float> out(3 * plane);
  for (std::size_t c = 0; c < 3; ++c) {
    const std::size_t channel = n.bgr ? 2 - c : c;
    // byte × (scale ÷ std) − (mean ÷ std), both quotients once per plane.
    const float a = n.scale / n.std[c];
    const float b = n.mean[c] / n.std[c];
    float* dst = out.data() + c * plane;
    for (std::size_t i = 0; i < plane; ++i) dst[i] = static_cast<float>(img.data[3 * i + channel]) * a - b;
  }
  return out;
}

namespace {

float length(geom::Pt a, geom::Pt b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

Rgb crop_quad(const Rgb& page, const geom::Quad& q) {
  const std::size_t w = geom::trunc_size(std::max(length(q[0], q[1]), length(q[3], q[2])));
  const std::size_t h = geom::trunc_size(std::max(length(q[0], q[3]), length(q[1], q[2])));
  Rgb strip = Rgb::filled(w, h);
  if (strip.empty()) return strip;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  std::uint8_t* dst = strip.data.data();
  for (std::size_t j = 0; j < h; ++j) {
    const float v = (static_cast<float>(j) + 0.5f) / fh;
    for (std::size_t k = 0; k < w; ++k) {
      const float u = (static_cast<float>(k) + 0.5f) / fw;
      // top = q0 + (q1 − q0) × u; bottom = q3 + (q2 − q3) × u; p = top + (bottom − top) × v.
      const float top_x = q[0].x + (q[1].x - q[0].x) * u, top_y = q[0].y + (q[1].y - q[0].y) * u;
      const float bot_x = q[3].x + (q[2].x - q[3].x) * u, bot_y = q[3].y + (q[2].y - q[3].y) * u;
      const float px = top_x + (bot_x - top_x) * v, py = top_y + (bot_y - top_y) * v;
      const auto pixel = page.sample(px - 0.5f, py - 0.5f);
      dst = std::copy(pixel.begin(), pixel.end(), dst);
    }
  }
  if (fh / fw >= 1.5f) return rotate90_ccw(strip);
  return strip;
}

}  // namespace image
