#include "ocr/src/geom.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using geom::Pt;
using geom::Quad;

// A mask from rows of '#' (set) and '.' (clear).
struct Mask {
  std::vector<std::uint8_t> bits;
  std::size_t w = 0, h = 0;
};

Mask mask_of(std::initializer_list<const char*> rows) {
  Mask m;
  for (const char* row : rows) {
    const std::string r(row);
    m.w = r.size();
    ++m.h;
    for (char c : r) m.bits.push_back(c == '#');
  }
  return m;
}

TEST(GeomTruncSize, TruncatesAndSaturates) {
  EXPECT_EQ(geom::trunc_size(3.9f), 3u);
  EXPECT_EQ(geom::trunc_size(-0.5f), 0u);
  EXPECT_EQ(geom::trunc_size(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(geom::trunc_size(1e30f), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(geom::trunc_size(std::numeric_limits<float>::infinity()),
            std::numeric_limits<std::size_t>::max());
}

TEST(GeomComponents, TracesEightConnectedRegions) {
  const Mask m = mask_of({
      "#.....##",
      ".#....##",
      "..#.....",
      "........",
      "#......#",
  });
  const auto all = geom::components(m.bits, m.w, m.h, 10);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].size(), 4u);  // the 2×2 block (4 pixels) before the diagonal (3)
  EXPECT_EQ(all[1].size(), 3u);  // diagonal neighbours form one region
  // Equal sizes keep the raster order of their first pixels: (0, 4) before (7, 4).
  EXPECT_EQ(all[2], (geom::Region{{0, 4}}));
  EXPECT_EQ(all[3], (geom::Region{{7, 4}}));

  const auto one = geom::components(m.bits, m.w, m.h, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].size(), 4u);
  EXPECT_TRUE(geom::components({}, 0, 5, 10).empty());
}

TEST(GeomComponents, WholeMapRegionUsesNoRecursion) {
  const std::size_t w = 1500, h = 1500;
  const std::vector<std::uint8_t> full(w * h, 1);
  const auto regions = geom::components(full, w, h, 5);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].size(), w * h);
}

TEST(GeomConvexHull, DropsInnerAndCollinearPoints) {
  const std::vector<Pt> line{{3, 3}, {0, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(geom::convex_hull(line), (std::vector<Pt>{{0, 0}, {3, 3}}));
  const std::vector<Pt> square{{0, 0}, {4, 0}, {2, 2}, {4, 4}, {0, 4}, {4, 0}};
  const auto hull = geom::convex_hull(square);
  ASSERT_EQ(hull.size(), 4u);
  for (const Pt& corner : {Pt{0, 0}, Pt{4, 0}, Pt{4, 4}, Pt{0, 4}})
    EXPECT_NE(std::find(hull.begin(), hull.end(), corner), hull.end());
  EXPECT_TRUE(geom::convex_hull({}).empty());
  EXPECT_EQ(geom::convex_hull(std::vector<Pt>{{5, 6}}), (std::vector<Pt>{{5, 6}}));
}

TEST(GeomMinAreaRect, BlockAndDegenerateSets) {
  std::vector<Pt> block;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) block.push_back({static_cast<float>(x), static_cast<float>(y)});
  EXPECT_EQ(geom::convex_hull(block), (std::vector<Pt>{{0, 0}, {9, 0}, {9, 3}, {0, 3}}));
  const auto r = geom::min_area_rect(block);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->cx, 4.5f);
  EXPECT_EQ(r->cy, 1.5f);
  EXPECT_EQ(r->width, 9.0f);
  EXPECT_EQ(r->height, 3.0f);
  EXPECT_EQ(r->angle, 0.0f);

  const auto seg = geom::min_area_rect(std::vector<Pt>{{0, 0}, {3, 4}, {3, 4}});
  ASSERT_TRUE(seg.has_value());
  EXPECT_EQ(seg->width, 5.0f);
  EXPECT_EQ(seg->height, 0.0f);
  EXPECT_EQ(seg->angle, std::atan2(4.0f, 3.0f));

  const auto dot = geom::min_area_rect(std::vector<Pt>{{7, 8}});
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(dot->cx, 7.0f);
  EXPECT_EQ(dot->width, 0.0f);
  EXPECT_FALSE(geom::min_area_rect({}).has_value());
}

TEST(GeomMinAreaRect, TiltedRectangle) {
  // A square of side √2·5 turned by 45 degrees: its rectangle follows the tilt, not the axes.
  const std::vector<Pt> diamond{{5, 0}, {10, 5}, {5, 10}, {0, 5}};
  const auto r = geom::min_area_rect(diamond);
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR(r->width * r->height, 50.0f, 1e-3);
  EXPECT_NEAR(r->cx, 5.0f, 1e-5);
  EXPECT_NEAR(r->cy, 5.0f, 1e-5);
  const Quad q = geom::order_quad(geom::rect_corners(*r));
  for (const Pt& p : q) {
    EXPECT_NE(std::find_if(diamond.begin(), diamond.end(),
                           [&](Pt d) { return std::fabs(d.x - p.x) < 1e-4 && std::fabs(d.y - p.y) < 1e-4; }),
              diamond.end());
  }
}

TEST(GeomOrderQuad, AnyInputOrder) {
  Quad corners{Pt{10, 20}, Pt{110, 20}, Pt{110, 40}, Pt{10, 40}};
  const Quad want = corners;
  std::sort(corners.begin(), corners.end(),
            [](Pt a, Pt b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  do {
    EXPECT_EQ(geom::order_quad(corners), want);
  } while (std::next_permutation(corners.begin(), corners.end(),
                                 [](Pt a, Pt b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }));
}

TEST(GeomQuadMean, InsideAndOnTheEdges) {
  // 4 × 3 map, value = x + 10 y.
  std::vector<float> map;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) map.push_back(static_cast<float>(x + 10 * y));
  const Quad all{Pt{0, 0}, Pt{3, 0}, Pt{3, 2}, Pt{0, 2}};
  EXPECT_FLOAT_EQ(geom::quad_mean(map, 4, 3, all), 11.5f);
  const Quad cell{Pt{1, 1}, Pt{2, 1}, Pt{2, 1}, Pt{1, 1}};  // a segment: both ends are on it
  EXPECT_FLOAT_EQ(geom::quad_mean(map, 4, 3, cell), 11.5f);
  const Quad outside{Pt{-9, -9}, Pt{-5, -9}, Pt{-5, -5}, Pt{-9, -5}};
  EXPECT_EQ(geom::quad_mean(map, 4, 3, outside), 0.0f);
  const Quad beyond{Pt{10, 10}, Pt{20, 10}, Pt{20, 20}, Pt{10, 20}};
  EXPECT_EQ(geom::quad_mean(map, 4, 3, beyond), 0.0f);
}

TEST(GeomSortQuads, ReadingOrder) {
  const auto box = [](float x, float y) {
    return Quad{Pt{x, y}, Pt{x + 50, y}, Pt{x + 50, y + 20}, Pt{x, y + 20}};
  };
  std::vector<Quad> same_line{box(300, 100), box(20, 105)};
  geom::sort_quads(same_line);
  EXPECT_EQ(same_line[0][0].x, 20.0f);

  std::vector<Quad> two_lines{box(300, 100), box(20, 110)};
  geom::sort_quads(two_lines);
  EXPECT_EQ(two_lines[0][0].y, 100.0f);

  std::vector<Quad> shuffled{box(0, 300), box(200, 52), box(100, 50), box(0, 55)};
  geom::sort_quads(shuffled);
  std::vector<float> xs;
  for (const Quad& q : shuffled) xs.push_back(q[0].x);
  EXPECT_EQ(xs, (std::vector<float>{0, 100, 200, 0}));
}

}  // namespace
