#include "ocr/src/ocr.h"

#include <sched.h>

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

namespace ocr {

std::string OcrError::text() const {
  switch (kind) {
    case Kind::Model:
      return "OCR model error: " + message;
    case Kind::Runtime:
      return "OCR runtime error: " + message;
    case Kind::Input:
      return "OCR input error: " + message;
  }
  return message;
}

namespace {

constexpr const char* PACKAGE_FILES[] = {"det/inference.onnx", "det/inference.yml", "rec/inference.onnx",
                                         "rec/inference.yml"};
constexpr const char* FLAT_DET = "ch_PP-OCRv4_det_infer.onnx";
constexpr const char* FLAT_REC = "ch_PP-OCRv4_rec_infer.onnx";
constexpr const char* CLASSIFIER = "ch_ppocr_mobile_v2.0_cls_infer.onnx";
constexpr std::size_t MAX_THREADS = 8;
constexpr std::size_t UNKNOWN_THREADS = 2;

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);  // follows links
}

// Logical processors this process may run on; 0 when the system cannot tell.
std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace

std::optional<ModelLayout> package_layout(const std::filesystem::path& dir) {
  if (std::all_of(std::begin(PACKAGE_FILES), std::end(PACKAGE_FILES),
                  [&](const char* f) { return is_file(dir / f); }))
    return ModelLayout::Package;
  if (is_file(dir / FLAT_DET) && is_file(dir / FLAT_REC)) return ModelLayout::Flat;
  return std::nullopt;
}

bool model_dir_complete(const std::filesystem::path& dir) { return package_layout(dir).has_value(); }

std::size_t thread_count(std::size_t available) {
  return available == 0 ? UNKNOWN_THREADS : std::min(available, MAX_THREADS);
}

OcrConfig OcrConfig::from_model_dir(const std::filesystem::path& dir) {
  OcrConfig c;
  if (package_layout(dir) == ModelLayout::Flat) {
    c.det_model = dir / FLAT_DET;
    c.rec_model = dir / FLAT_REC;
  } else {
    c.det_model = dir / PACKAGE_FILES[0];
    c.det_yml = dir / PACKAGE_FILES[1];
    c.rec_model = dir / PACKAGE_FILES[2];
    c.rec_yml = dir / PACKAGE_FILES[3];
  }
  if (is_file(dir / CLASSIFIER)) c.cls_model = dir / CLASSIFIER;
  c.threads = thread_count(available_processors());
  return c;
}

std::expected<profile::OcrProfile, OcrError> OcrConfig::profile() const {
  if (det_yml && rec_yml) return profile::OcrProfile::from_yml_files(*det_yml, *rec_yml);
  if (!det_yml && !rec_yml) return profile::OcrProfile::pp_ocrv4_rapidocr();
  return std::unexpected(OcrError::model("a package needs both model descriptions or neither"));
}

OcrError rt(const OrtApi* api, OrtStatus* status) {
  OcrError e = OcrError::runtime(status ? api->GetErrorMessage(status) : "unknown failure");
  if (status) api->ReleaseStatus(status);
  return e;
}

namespace {

constexpr float MIN_RECT_SIDE = 3.0f;   // regions thinner than this are noise
constexpr float MIN_GROWN_SIDE = 5.0f;  // boxes thinner than this after growing are dropped

}  // namespace

std::vector<std::uint8_t> db_mask(std::span<const float> prob, std::size_t map_w, std::size_t map_h,
                                  float thresh, bool use_dilation) {
  const std::size_t n = map_w * map_h;
  std::vector<std::uint8_t> mask(n);
  for (std::size_t i = 0; i < n; ++i) mask[i] = prob[i] > thresh;
  if (use_dilation) {
    // 2×2 square: a pixel is set when it or its left, upper or upper-left neighbour is.
    std::vector<std::uint8_t> grown(n);
    for (std::size_t y = 0; y < map_h; ++y) {
      for (std::size_t x = 0; x < map_w; ++x) {
        const std::size_t i = y * map_w + x;
        bool on = mask[i];
        if (x > 0) on = on || mask[i - 1];
        if (y > 0) on = on || mask[i - map_w];
        if (x > 0 && y > 0) on = on || mask[i - map_w - 1];
        grown[i] = on;
      }
    }
    mask.swap(grown);
  }
  return mask;
}

std::vector<geom::Quad> db_boxes(std::span<const float> prob, std::size_t map_w, std::size_t map_h,
                                 std::size_t max_candidates, float thresh, float box_thresh,
                                 float unclip_ratio, bool use_dilation, std::size_t page_w,
                                 std::size_t page_h) {
  const auto mask = db_mask(prob, map_w, map_h, thresh, use_dilation);
  const auto regions = geom::components(mask, map_w, map_h, max_candidates);
  const float sx = static_cast<float>(page_w) / static_cast<float>(map_w);
  const float sy = static_cast<float>(page_h) / static_cast<float>(map_h);
  const float max_x = static_cast<float>(page_w), max_y = static_cast<float>(page_h);

  std::vector<geom::Quad> boxes;
  std::vector<geom::Pt> points;
  for (const geom::Region& region : regions) {
    points.clear();
    for (const auto& [x, y] : region) points.push_back({static_cast<float>(x), static_cast<float>(y)});
    const auto rect = geom::min_area_rect(points);
    if (!rect || std::min(rect->width, rect->height) < MIN_RECT_SIDE) continue;
    if (geom::quad_mean(prob, map_w, map_h, geom::order_quad(geom::rect_corners(*rect))) < box_thresh)
      continue;
    // Each side moves out by d = ratio × area ÷ perimeter.
    const float d = unclip_ratio * (rect->width * rect->height) / (2.0f * (rect->width + rect->height));
    geom::RotatedRect grown = *rect;
    grown.width = rect->width + 2.0f * d;
    grown.height = rect->height + 2.0f * d;
    if (std::min(grown.width, grown.height) < MIN_GROWN_SIDE) continue;
    geom::Quad q = geom::order_quad(geom::rect_corners(grown));
    for (geom::Pt& p : q) {
      p.x = std::clamp(std::round(p.x * sx), 0.0f, max_x);
      p.y = std::clamp(std::round(p.y * sy), 0.0f, max_y);
    }
    boxes.push_back(q);
  }
  return boxes;
}

}  // namespace ocr
