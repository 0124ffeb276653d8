#include "ocr/src/image.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using image::Rgb;
using Px = std::array<std::uint8_t, 3>;

// Every pixel distinct: (x, y) holds (x + 7y, 2x + y, 255 − x).
Rgb pattern(std::size_t w, std::size_t h) {
  Rgb img = Rgb::filled(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = 3 * (y * w + x);
      img.data[i] = static_cast<std::uint8_t>(x + 7 * y);
      img.data[i + 1] = static_cast<std::uint8_t>(2 * x + y);
      img.data[i + 2] = static_cast<std::uint8_t>(255 - x);
    }
  return img;
}

TEST(ImageSample, EdgesAndRounding) {
  const Rgb img = pattern(5, 4);
  EXPECT_EQ(img.sample(-3.7f, -0.2f), img.pixel(0, 0));
  EXPECT_EQ(img.sample(1e6f, 1e6f), img.pixel(4, 3));
  EXPECT_EQ(img.sample(2.0f, 1.0f), img.pixel(2, 1));

  Rgb two = Rgb::filled(2, 1);
  two.data = {127, 0, 10, 128, 1, 20};
  EXPECT_EQ(two.sample(0.5f, 0.0f), (Px{128, 1, 15}));  // 127.5 → 128, 0.5 → 1
}

TEST(ImageResize, SameSizeAndSinglePixel) {
  const Rgb img = pattern(7, 5);
  EXPECT_EQ(image::resize_bilinear(img, 7, 5), img);

  const Rgb dot = Rgb::filled(1, 1, {9, 8, 7});
  EXPECT_EQ(image::resize_bilinear(dot, 6, 3), Rgb::filled(6, 3, {9, 8, 7}));
  EXPECT_TRUE(image::resize_bilinear(img, 0, 3).empty());
  EXPECT_TRUE(image::resize_bilinear(Rgb{}, 4, 3).empty());

  // Halving a 2-pixel gradient samples between the two source pixels.
  Rgb two = Rgb::filled(2, 1);
  two.data = {0, 0, 0, 100, 100, 100};
  EXPECT_EQ(image::resize_bilinear(two, 1, 1).pixel(0, 0), (Px{50, 50, 50}));
}

TEST(ImageResize, AgreesWithSamplingEachPixel) {
  const Rgb img = pattern(7, 5);
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{13, 4}, {3, 9}, {1, 1}, {20, 20}}) {
    const Rgb out = image::resize_bilinear(img, w, h);
    const float sx = 7.0f / static_cast<float>(w), sy = 5.0f / static_cast<float>(h);
    for (std::size_t j = 0; j < h; ++j)
      for (std::size_t k = 0; k < w; ++k) {
        const float x = std::max((static_cast<float>(k) + 0.5f) * sx - 0.5f, 0.0f);
        const float y = std::max((static_cast<float>(j) + 0.5f) * sy - 0.5f, 0.0f);
        ASSERT_EQ(out.pixel(k, j), img.sample(x, y)) << w << "x" << h << " at " << k << "," << j;
      }
  }
}

TEST(ImageRotate, QuarterAndHalfTurns) {
  const Rgb img = pattern(3, 2);
  const Rgb turned = image::rotate90_ccw(img);
  ASSERT_EQ(turned.width, 2u);
  ASSERT_EQ(turned.height, 3u);
  EXPECT_EQ(turned.pixel(0, 0), img.pixel(2, 0));  // first row: the last column, top to bottom
  EXPECT_EQ(turned.pixel(1, 0), img.pixel(2, 1));
  EXPECT_EQ(turned.pixel(0, 2), img.pixel(0, 0));
  EXPECT_EQ(image::rotate90_ccw(image::rotate90_ccw(img)), image::rotate180(img));

  const Rgb half = image::rotate180(img);
  EXPECT_EQ(half.pixel(0, 0), img.pixel(2, 1));
  EXPECT_EQ(image::rotate180(half), img);
}

TEST(ImageToNchw, PlaneOrderAndValues) {
  Rgb img = Rgb::filled(2, 1);
  img.data = {255, 0, 51, 0, 255, 102};
  const ocr::profile::Normalize bgr{1.0f / 255.0f, {0.5f, 0.25f, 0.0f}, {0.5f, 0.25f, 1.0f}, true};
  const auto t = image::to_nchw(img, bgr);
  ASSERT_EQ(t.size(), 6u);
  // Plane 0 takes blue with mean[0], std[0]: 51 × (1/255 ÷ 0.5) − 1.
  EXPECT_FLOAT_EQ(t[0], 51.0f * ((1.0f / 255.0f) / 0.5f) - 1.0f);
  EXPECT_FLOAT_EQ(t[1], 102.0f * ((1.0f / 255.0f) / 0.5f) - 1.0f);
  EXPECT_FLOAT_EQ(t[2], -1.0f);  // green 0
  EXPECT_FLOAT_EQ(t[3], 3.0f);   // green 255: 1/0.25 − 1
  EXPECT_FLOAT_EQ(t[4], 1.0f);   // red 255, plane 2: 1/1 − 0
  EXPECT_FLOAT_EQ(t[5], 0.0f);

  auto rgb = bgr;
  rgb.bgr = false;
  const auto u = image::to_nchw(img, rgb);
  EXPECT_FLOAT_EQ(u[0], 1.0f);  // red 255 in plane 0
}

// Written in bands of rows, the resized planes are those of resizing and then converting, bit for bit,
// whatever the bands; rows outside the band are left alone.
TEST(ImageToNchw, ResizedInBandsAsResizedThenConverted) {
  const Rgb img = pattern(7, 5);
  const ocr::profile::Normalize n{1.0f / 255.0f, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, true};
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{13, 4}, {3, 9}, {1, 1}, {32, 64}}) {
    const auto want = image::to_nchw(image::resize_bilinear(img, w, h), n);
    for (std::size_t band : {std::size_t{1}, std::size_t{3}, h}) {
      std::vector<float> got(3 * w * h, -99.0f);
      for (std::size_t first = 0; first < h; first += band)
        image::write_resized_nchw(img, w, h, n, got.data(), first, first + band);
      ASSERT_EQ(got, want) << w << "x" << h << " in bands of " << band;
    }
    std::vector<float> one(3 * w * h, -99.0f);
    image::write_resized_nchw(img, w, h, n, one.data(), h - 1, h + 5);
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t j = 0; j < h; ++j)
        EXPECT_EQ(one[(c * h + j) * w], j == h - 1 ? want[(c * h + j) * w] : -99.0f) << c << "," << j;
  }
}

TEST(ImageCropQuad, StripsAndTurns) {
  const Rgb page = pattern(160, 90);
  const Rgb strip = image::crop_quad(page, {geom::Pt{10, 20}, {110, 20}, {110, 40}, {10, 40}});
  ASSERT_EQ(strip.width, 100u);
  ASSERT_EQ(strip.height, 20u);
  for (std::size_t y = 0; y < 20; ++y)
    for (std::size_t x = 0; x < 100; ++x)
      ASSERT_EQ(strip.pixel(x, y), page.pixel(10 + x, 20 + y)) << x << "," << y;

  const geom::Quad tall{geom::Pt{30, 10}, {50, 10}, {50, 50}, {30, 50}};
  const Rgb turned = image::crop_quad(page, tall);
  EXPECT_EQ(turned.width, 40u);
  EXPECT_EQ(turned.height, 20u);
  EXPECT_EQ(turned.pixel(0, 0), page.pixel(49, 10));  // the strip's top-right corner leads

  const Rgb kept = image::crop_quad(page, {geom::Pt{30, 10}, {50, 10}, {50, 39}, {30, 39}});
  EXPECT_EQ(kept.width, 20u);
  EXPECT_EQ(kept.height, 29u);

  EXPECT_TRUE(image::crop_quad(page, {geom::Pt{5, 5}, {5, 5}, {5, 5}, {5, 5}}).empty());
}

}  // namespace
