#include "ocr/src/geom.h"

// Each function is a fixed number of passes over contiguous arrays. Region tracing pushes pixels on an
// explicit stack, so a region as large as the whole map cannot overflow the call stack. The float
// steps keep the order of operations written in their comments; this file is compiled with
// -ffp-contract=off so no multiply-add is fused.

#include <algorithm>
#include <cmath>
#include <limits>

namespace geom {

std::size_t trunc_size(float v) {
  if (!(v > 0.0f)) return 0;                        // negative, zero and NaN
  constexpr float LIMIT = 18446744073709551616.0f;  // 2^64, exact in f32
  if (v >= LIMIT) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

std::vector<Region> components(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h,
                               std::size_t limit) {
  std::vector<Region> regions;
  if (w == 0 || h == 0) return regions;
  std::vector<std::uint8_t> visited(w * h, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  static constexpr int DX[] = {-1, 0, 1, -1, 1, -1, 0, 1};
  static constexpr int DY[] = {-1, -1, -1, 0, 0, 1, 1, 1};
  for (std::size_t sy = 0; sy < h; ++sy) {
    for (std::size_t sx = 0; sx < w; ++sx) {
      const std::size_t seed = sy * w + sx;
      if (!mask[seed] || visited[seed]) continue;
      Region region;
      visited[seed] = 1;
      stack.emplace_back(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
      while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        region.emplace_back(x, y);
        for (int k = 0; k < 8; ++k) {
          const std::int64_t nx = std::int64_t{x} + DX[k];
          const std::int64_t ny = std::int64_t{y} + DY[k];
          if (nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(w) || ny >= static_cast<std::int64_t>(h))
            continue;
          const std::size_t i = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
          if (!mask[i] || visited[i]) continue;
          visited[i] = 1;
          stack.emplace_back(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
        }
      }
      regions.push_back(std::move(region));
    }
  }
  std::stable_sort(regions.begin(), regions.end(),
                   [](const Region& a, const Region& b) { return a.size() > b.size(); });
  if (regions.size() > limit) regions.resize(limit);
  return regions;
}

namespace {

float cross(Pt o, Pt a, Pt b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

}  // namespace

std::vector<Pt> convex_hull(std::span<const Pt> points) {
  if (points.size() <= 1) return {points.begin(), points.end()};
  std::vector<Pt> sorted(points.begin(), points.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](Pt a, Pt b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.size() < 3) return sorted;
  std::vector<Pt> lower, upper;
  for (const Pt& p : sorted) {
    while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0.0f) lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0.0f) upper.pop_back();
    upper.push_back(*it);
  }
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

std::optional<RotatedRect> min_area_rect(std::span<const Pt> points) {
  const std::vector<Pt> hull = convex_hull(points);
  if (hull.empty()) return std::nullopt;
  if (hull.size() == 1) return RotatedRect{hull[0].x, hull[0].y, 0, 0, 0};
  if (hull.size() == 2) {
    const Pt a = hull[0], b = hull[1];
    const float dx = b.x - a.x, dy = b.y - a.y;
    return RotatedRect{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, std::sqrt(dx * dx + dy * dy), 0,
                       std::atan2(dy, dx)};
  }
  std::optional<RotatedRect> best;
  float best_area = 0;
  const std::size_t n = hull.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Pt e0 = hull[i], e1 = hull[(i + 1) % n];
    const float ex = e1.x - e0.x, ey = e1.y - e0.y;
    const float len = std::sqrt(ex * ex + ey * ey);
    if (len == 0.0f) continue;
    const float ux = ex / len, uy = ey / len;
    float min_a = std::numeric_limits<float>::max(), max_a = std::numeric_limits<float>::lowest();
    float min_b = min_a, max_b = max_a;
    for (const Pt& p : hull) {
      const float a = ux * p.x + uy * p.y;
      const float b = ux * p.y - uy * p.x;
      if (a < min_a) min_a = a;
      if (a > max_a) max_a = a;
      if (b < min_b) min_b = b;
      if (b > max_b) max_b = b;
    }
    const float area = (max_a - min_a) * (max_b - min_b);
    if (best && !(area < best_area)) continue;
    best_area = area;
    const float mid_a = 0.5f * (min_a + max_a), mid_b = 0.5f * (min_b + max_b);
    best = RotatedRect{ux * mid_a - uy * mid_b, uy * mid_a + ux * mid_b, max_a - min_a, max_b - min_b,
                       std::atan2(uy, ux)};
  }
  return best;
}

Quad rect_corners(const RotatedRect& r) {
  const float c = std::cos(r.angle), s = std::sin(r.angle);
  const float hw = r.width * 0.5f, hh = r.height * 0.5f;
  return {
      Pt{r.cx - hw * c + hh * s, r.cy - hw * s - hh * c}, Pt{r.cx + hw * c + hh * s, r.cy + hw * s - hh * c},
      Pt{r.cx + hw * c - hh * s, r.cy + hw * s + hh * c}, Pt{r.cx - hw * c - hh * s, r.cy - hw * s + hh * c}};
}

Quad order_quad(const Quad& p) {
  Quad s = p;
  std::stable_sort(s.begin(), s.end(), [](Pt a, Pt b) { return a.x < b.x; });
  const auto [tl, bl] = s[1].y > s[0].y ? std::pair{s[0], s[1]} : std::pair{s[1], s[0]};
  const auto [tr, br] = s[3].y > s[2].y ? std::pair{s[2], s[3]} : std::pair{s[3], s[2]};
  return {tl, tr, br, bl};
}

float quad_mean(std::span<const float> map, std::size_t w, std::size_t h, const Quad& q) {
  if (w == 0 || h == 0) return 0.0f;  // no pixel to read
  float min_x = q[0].x, max_x = q[0].x, min_y = q[0].y, max_y = q[0].y;
  for (const Pt& p : q) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const std::size_t x0 = trunc_size(std::floor(min_x)), x1 = std::min(w - 1, trunc_size(std::ceil(max_x)));
  const std::size_t y0 = trunc_size(std::floor(min_y)), y1 = std::min(h - 1, trunc_size(std::ceil(max_y)));
  if (x0 > x1 || y0 > y1) return 0.0f;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t y = y0; y <= y1; ++y) {
    const float fy = static_cast<float>(y);
    for (std::size_t x = x0; x <= x1; ++x) {
      const float fx = static_cast<float>(x);
      bool neg = false, pos = false;
      for (std::size_t i = 0; i < 4; ++i) {
        const Pt a = q[i], b = q[(i + 1) % 4];
        const float e = (b.x - a.x) * (fy - a.y) - (b.y - a.y) * (fx - a.x);
        neg = neg || e < 0.0f;
        pos = pos || e > 0.0f;
      }
      if (neg && pos) continue;
      sum += static_cast<double>(map[y * w + x]);
      ++count;
    }
  }
  return count == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(count));
}

void sort_quads(std::vector<Quad>& quads) {
  std::stable_sort(quads.begin(), quads.end(), [](const Quad& a, const Quad& b) {
    return a[0].y < b[0].y || (a[0].y == b[0].y && a[0].x < b[0].x);
  });
  for (std::size_t i = 0; i + 1 < quads.size(); ++i) {
    for (std::size_t j = i + 1; j > 0; --j) {
      const Pt cur = quads[j][0], prev = quads[j - 1][0];
      if (!(std::fabs(cur.y - prev.y) < 10.0f && cur.x < prev.x)) break;
      std::swap(quads[j], quads[j - 1]);
    }
  }
}

}  // namespace geom
