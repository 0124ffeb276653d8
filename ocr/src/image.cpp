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

namespace {

// Where a coordinate samples along one axis: the two neighbouring pixels and the weight of the second.
struct Tap {
  std::size_t i0 = 0, i1 = 0;
  float f = 0;
};

Tap tap(float v, std::size_t size) {
  const float fl = std::floor(v);
  const auto [i0, i1] = neighbours(fl, size - 1);
  return {i0, i1, v - fl};  // the weight comes from the unclamped floor
}

// One pixel from its four neighbours: top = (1 − fx) × p00 + fx × p10, bottom likewise,
// value = (1 − fy) × top + fy × bottom, each channel rounded.
void blend(const Rgb& img, const Tap& x, const Tap& y, std::uint8_t* out) {
  const std::uint8_t* p00 = &img.data[3 * (y.i0 * img.width + x.i0)];
  const std::uint8_t* p10 = &img.data[3 * (y.i0 * img.width + x.i1)];
  const std::uint8_t* p01 = &img.data[3 * (y.i1 * img.width + x.i0)];
  const std::uint8_t* p11 = &img.data[3 * (y.i1 * img.width + x.i1)];
  for (std::size_t c = 0; c < 3; ++c) {
    const float top = (1.0f - x.f) * static_cast<float>(p00[c]) + x.f * static_cast<float>(p10[c]);
    const float bottom = (1.0f - x.f) * static_cast<float>(p01[c]) + x.f * static_cast<float>(p11[c]);
    out[c] = to_byte((1.0f - y.f) * top + y.f * bottom);
  }
}

}  // namespace

std::array<std::uint8_t, 3> Rgb::sample(float x, float y) const {
  std::array<std::uint8_t, 3> out{};
  blend(*this, tap(x, width), tap(y, height), out.data());
  return out;
}

namespace {

// How resize_bilinear samples: output pixel (k, j) at (max((k + 0.5) × scale_x − 0.5, 0), likewise
// for j); the column taps are the same on every row, so they are found once.
class Resizer {
 public:
  Resizer(const Rgb& src, std::size_t new_w, std::size_t new_h)
      : src_(src),
        scale_y_(static_cast<float>(src.height) / static_cast<float>(std::max<std::size_t>(new_h, 1))),
        columns_(new_w) {
    const float scale_x = static_cast<float>(src.width) / static_cast<float>(std::max<std::size_t>(new_w, 1));
    for (std::size_t k = 0; k < new_w; ++k)
      columns_[k] = tap(std::max((static_cast<float>(k) + 0.5f) * scale_x - 0.5f, 0.0f), src.width);
  }

  // Output row j, 3 bytes a pixel.
  void row(std::size_t j, std::uint8_t* dst) const {
    const Tap y = tap(std::max((static_cast<float>(j) + 0.5f) * scale_y_ - 0.5f, 0.0f), src_.height);
    for (const Tap& column : columns_) {
      blend(src_, column, y, dst);
      dst += 3;
    }
  }

 private:
  const Rgb& src_;
  float scale_y_;
  std::vector<Tap> columns_;
};

}  // namespace

Rgb resize_bilinear(const Rgb& src, std::size_t new_w, std::size_t new_h) {
  if (src.empty()) return {};
  Rgb out = Rgb::filled(new_w, new_h);
  if (out.empty()) return out;
  const Resizer resizer(src, new_w, new_h);
  for (std::size_t j = 0; j < new_h; ++j) resizer.row(j, out.data.data() + 3 * j * new_w);
  return out;
}

void write_resized_nchw(const Rgb& src, std::size_t new_w, std::size_t new_h,
                        const ocr::profile::Normalize& n, float* out, std::size_t first_row,
                        std::size_t end_row) {
  const Resizer resizer(src, new_w, new_h);
  std::vector<std::uint8_t> row(3 * new_w);
  for (std::size_t j = first_row; j < std::min(end_row, new_h); ++j) {
    resizer.row(j, row.data());
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t channel = n.bgr ? 2 - c : c;
      // As write_nchw: byte × (scale ÷ std) − (mean ÷ std).
      const float a = n.scale / n.std[c];
      const float b = n.mean[c] / n.std[c];
      float* dst = out + (c * new_h + j) * new_w;
      for (std::size_t x = 0; x < new_w; ++x) dst[x] = static_cast<float>(row[3 * x + channel]) * a - b;
    }
  }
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
  std::vector<float> out(3 * img.width * img.height);
  write_nchw(img, n, out.data(), img.width);
  return out;
}

void write_nchw(const Rgb& img, const ocr::profile::Normalize& n, float* out, std::size_t stride) {
  for (std::size_t c = 0; c < 3; ++c) {
    const std::size_t channel = n.bgr ? 2 - c : c;
    // byte × (scale ÷ std) − (mean ÷ std), both quotients once per plane.
    const float a = n.scale / n.std[c];
    const float b = n.mean[c] / n.std[c];
    for (std::size_t y = 0; y < img.height; ++y) {
      const std::uint8_t* src = img.data.data() + 3 * y * img.width + channel;
      float* dst = out + (c * img.height + y) * stride;
      for (std::size_t x = 0; x < img.width; ++x) dst[x] = static_cast<float>(src[3 * x]) * a - b;
    }
  }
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
  if (strip.empty() || page.empty()) return {};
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
