#include "engine/src/pdf/outline.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using pdf::Rect;
using pdf::outline::Shape;

// `n` glyph-like shapes `w` wide and `h` high from (x, y), `gap` apart; with `across`, stacked
// upwards instead (text turned a quarter, `w` then the glyph's height).
std::vector<Shape> run(int n, float x, float y, float w, float h, float gap, bool glyph_like = true,
                       bool across = false) {
  std::vector<Shape> out;
  for (int i = 0; i < n; ++i) {
    const float at = static_cast<float>(i) * ((across ? h : w) + gap);
    out.push_back(
        {across ? Rect{x, y + at, x + w, y + at + h} : Rect{x + at, y, x + at + w, y + h}, glyph_like});
  }
  return out;
}

std::vector<Shape> joined(std::vector<std::vector<Shape>> parts) {
  std::vector<Shape> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string dump(std::vector<Rect> regions) {
  std::sort(regions.begin(), regions.end(), [](const Rect& a, const Rect& b) { return a.y0 > b.y0; });
  std::string out;
  for (const Rect& r : regions) {
    out += "[" + std::to_string(static_cast<int>(r.x0)) + " " + std::to_string(static_cast<int>(r.y0)) + " " +
           std::to_string(static_cast<int>(r.x1)) + " " + std::to_string(static_cast<int>(r.y1)) + "]";
  }
  return out;
}

TEST(OutlineTextRegions, FindsRunsSetAsText) {
  struct Case {
    const char* what;
    std::vector<Shape> shapes;
    std::string regions;
  };
  // Letters of a 14-point line: x-height and ascender shapes side by side.
  std::vector<Shape> name = joined({run(3, 72, 700, 8, 10, 1), run(4, 99, 700, 7, 7, 1)});
  const Case cases[] = {
      {"a signature line", name, "[72 700 130 710]"},
      {"two lines, each a run", joined({name, run(20, 72, 660, 6, 9, 1)}),
       "[72 700 130 710][72 660 211 669]"},
      {"words a space apart", joined({run(4, 72, 500, 7, 10, 1), run(4, 112, 500, 7, 10, 1)}),
       "[72 500 143 510]"},
      {"text turned a quarter", run(6, 300, 100, 10, 7, 1, true, true), "[300 100 310 147]"},
      {"a run of three", run(3, 72, 700, 8, 10, 1), ""},
      {"bars and cells (no curve, four corners)", run(12, 72, 300, 8, 10, 1, false), ""},
      // "Holl|ings": the plain strokes of "ll" and the stem of "i" join the letters around them.
      {"plain strokes inside a word",
       joined({run(3, 72, 200, 10, 12, 1), run(3, 105, 200, 3, 14, 3, false), run(3, 123, 200, 10, 12, 1)}),
       "[72 200 155 214]"},
      {"bars with a round mark or two",
       joined({run(10, 72, 600, 8, 10, 1, false), run(2, 162, 600, 8, 10, 1)}), ""},
      {"shapes far apart", run(8, 72, 300, 8, 10, 40), ""},
      {"shapes too large for text", run(6, 0, 0, 160, 180, 2), ""},
      {"thin rules", run(6, 72, 100, 60, 1, 2), ""},
      // A full stop beside capitals joins nothing; the capitals still make a run.
      {"sizes far apart", joined({run(4, 72, 400, 10, 12, 1), {{{117, 400, 118, 401}, true}}}),
       "[72 400 115 412]"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(pdf::outline::text_regions(c.shapes)), c.regions) << c.what;
}

// The subpaths inside the one before them (a letter's counters) join its shape; a path's end ends that.
TEST(OutlineShapes, CountersJoinTheirLetter) {
  pdf::outline::ShapeBuilder b;
  b.add_subpath({0, 0, 10, 10}, false, 4);  // a square "o" outline
  b.add_subpath({2, 2, 8, 8}, true, 4);     // its curved counter
  b.add_subpath({12, 0, 20, 10}, false, 6);
  b.end_path();
  b.add_subpath({13, 1, 19, 9}, false, 4);  // inside the last box, but in another path
  const std::vector<Shape> shapes = std::move(b).take();
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_TRUE(shapes[0].glyph_like);
  EXPECT_EQ(shapes[0].box, (Rect{0, 0, 10, 10}));
  EXPECT_TRUE(shapes[1].glyph_like);
  EXPECT_FALSE(shapes[2].glyph_like);
}

// Shapes in numbers no comparison budget allows are one region, never none.
TEST(OutlineTextRegions, TooManyPairsMakeOneRegion) {
  // A column of tiny glyph-like shapes, all within reach of each other along the line.
  std::vector<Shape> shapes;
  for (int i = 0; i < 6000; ++i)
    shapes.push_back({{100, static_cast<float>(i) * 3, 104, static_cast<float>(i) * 3 + 2.5f}, true});
  for (int i = 0; i < 6000; ++i)
    shapes.push_back({{100.5f, static_cast<float>(i) * 3, 104.5f, static_cast<float>(i) * 3 + 2.5f}, true});
  const auto regions = pdf::outline::text_regions(shapes);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].y1, 5999 * 3 + 2.5f);
}

}  // namespace
