#include "ocr/src/ocr.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ner/src/ort.h"

namespace {

namespace fs = std::filesystem;

const fs::path MODELS = ZR_THIRD_PARTY_DIR "/models/ppocr";

// A scratch folder, emptied on entry and on exit.
struct Scratch {
  fs::path dir;
  explicit Scratch(const char* name) : dir(fs::path(::testing::TempDir()) / name) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() { fs::remove_all(dir); }
  void link(const fs::path& target, const char* name) const {
    fs::create_directories((dir / name).parent_path());
    fs::create_symlink(target, dir / name);
  }
  void write(const char* name, const std::string& text) const {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << text;
  }
};

TEST(OcrModelDir, TheRealFlatFolder) {
  ASSERT_EQ(ocr::package_layout(MODELS), ocr::ModelLayout::Flat);
  const auto c = ocr::OcrConfig::from_model_dir(MODELS);
  EXPECT_EQ(c.det_model, MODELS / "ch_PP-OCRv4_det_infer.onnx");
  EXPECT_EQ(c.rec_model, MODELS / "ch_PP-OCRv4_rec_infer.onnx");
  EXPECT_EQ(c.cls_model, MODELS / "ch_ppocr_mobile_v2.0_cls_infer.onnx");
  EXPECT_EQ(c.dict_file, MODELS / "ppocr_keys_v1.txt");
  EXPECT_EQ(c.det_yml, std::nullopt);
  EXPECT_EQ(c.cls_height, 48u);
  EXPECT_EQ(c.cls_width, 192u);
  EXPECT_EQ(c.min_score, 0.5f);
  EXPECT_EQ(c.cls_thresh, 0.9f);
  EXPECT_GE(c.threads, 1u);
  EXPECT_LE(c.threads, 8u);
  const auto p = c.profile();
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(*p, ocr::profile::OcrProfile::pp_ocrv4_rapidocr());
}

TEST(OcrModelDir, LayoutsAndFallbacks) {
  Scratch s("ocr-model-dir");
  for (const char* f : {"det/inference.onnx", "rec/inference.onnx"})
    s.link(MODELS / "ch_PP-OCRv4_det_infer.onnx", f);
  s.write("det/inference.yml", "a: 1\n");
  s.write("rec/inference.yml", "a: 1\n");
  s.link(MODELS / "ch_PP-OCRv4_det_infer.onnx", "ch_PP-OCRv4_det_infer.onnx");
  s.link(MODELS / "ch_PP-OCRv4_rec_infer.onnx", "ch_PP-OCRv4_rec_infer.onnx");
  fs::create_directories(s.dir / "ch_ppocr_mobile_v2.0_cls_infer.onnx");  // a folder, not a model

  EXPECT_EQ(ocr::package_layout(s.dir), ocr::ModelLayout::Package);
  auto c = ocr::OcrConfig::from_model_dir(s.dir);
  EXPECT_EQ(c.det_model, s.dir / "det/inference.onnx");
  EXPECT_EQ(c.rec_yml, s.dir / "rec/inference.yml");
  EXPECT_EQ(c.cls_model, std::nullopt);
  EXPECT_EQ(c.dict_file, std::nullopt);

  fs::remove(s.dir / "rec/inference.yml");
  EXPECT_EQ(ocr::package_layout(s.dir), ocr::ModelLayout::Flat);

  fs::remove(s.dir / "ch_PP-OCRv4_rec_infer.onnx");
  EXPECT_EQ(ocr::package_layout(s.dir), std::nullopt);
  EXPECT_FALSE(ocr::model_dir_complete(s.dir));
  c = ocr::OcrConfig::from_model_dir(s.dir);
  EXPECT_EQ(c.det_model, s.dir / "det/inference.onnx");
  EXPECT_EQ(c.rec_model, s.dir / "rec/inference.onnx");

  // The recogniser's description is gone: it is read before either is parsed.
  auto p = c.profile();
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(),
            ocr::OcrError::model((s.dir / "rec/inference.yml").string() + ": No such file or directory"));
  c.rec_yml.reset();
  p = c.profile();
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().text(), "OCR model error: a package needs both model descriptions or neither");

  // Nothing there at all: the package paths, and loading fails on the detector's description.
  fs::remove(s.dir / "det/inference.yml");
  c = ocr::OcrConfig::from_model_dir(s.dir);
  p = c.profile();
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(),
            ocr::OcrError::model((s.dir / "det/inference.yml").string() + ": No such file or directory"));
}

TEST(OcrThreads, CappedAndDefaulted) {
  EXPECT_EQ(ocr::thread_count(4), 4u);
  EXPECT_EQ(ocr::thread_count(16), 8u);
  EXPECT_EQ(ocr::thread_count(0), 2u);
}

TEST(OcrError, Prefixes) {
  EXPECT_EQ(ocr::OcrError::model("x").text(), "OCR model error: x");
  EXPECT_EQ(ocr::OcrError::runtime("x").text(), "OCR runtime error: x");
  EXPECT_EQ(ocr::OcrError::input("empty image").text(), "OCR input error: empty image");
  EXPECT_EQ(ocr::rt({ort::Error::Kind::Runtime, "no such model"}), ocr::OcrError::runtime("no such model"));
}

// A map of `w` × `h` zeros with `value` over the rectangle [x0, x1) × [y0, y1).
std::vector<float> bar_map(std::size_t w, std::size_t h, std::size_t x0, std::size_t x1, std::size_t y0,
                           std::size_t y1, float value = 0.9f) {
  std::vector<float> map(w * h, 0.0f);
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x) map[y * w + x] = value;
  return map;
}

TEST(OcrDbBoxes, KeepsGrowsAndScalesBars) {
  // 4 rows × 100 columns: rectangle 99 × 3, each side out by 2.33 to 103.66 × 7.66 around (59.5, 6.5).
  const auto four = bar_map(120, 20, 10, 110, 5, 9);
  auto boxes = ocr::db_boxes(four, 120, 20, 1000, 0.3f, 0.5f, 1.6f, false, 120, 20);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (geom::Quad{geom::Pt{8, 3}, {111, 3}, {111, 10}, {8, 10}}));

  // Page twice the map: corners scaled then rounded (7.67 × 2 = 15.34 → 15).
  boxes = ocr::db_boxes(four, 120, 20, 1000, 0.3f, 0.5f, 1.6f, false, 240, 40);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (geom::Quad{geom::Pt{15, 5}, {223, 5}, {223, 21}, {15, 21}}));

  // Clamped to the full page size.
  const auto edge = bar_map(120, 20, 0, 120, 0, 4);
  boxes = ocr::db_boxes(edge, 120, 20, 1000, 0.3f, 0.5f, 1.6f, false, 120, 20);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], (geom::Quad{geom::Pt{0, 0}, {120, 0}, {120, 5}, {0, 5}}));
}

TEST(OcrDbBoxes, DropsThinFaintAndThresholdRegions) {
  struct Case {
    const char* what;
    std::vector<float> map;
    float box_thresh;
    bool dilate;
    std::size_t boxes;
  };
  const Case CASES[] = {
      {"3 rows: rectangle height 2", bar_map(120, 20, 10, 110, 5, 8), 0.5f, false, 0},
      {"3 rows dilated to 4", bar_map(120, 20, 10, 110, 5, 8), 0.5f, true, 1},
      {"exactly thresh is background", bar_map(120, 20, 10, 110, 5, 9, 0.3f), 0.0f, false, 0},
      {"just above thresh", bar_map(120, 20, 10, 110, 5, 9, 0.31f), 0.3f, false, 1},
      {"mean below box_thresh", bar_map(120, 20, 10, 110, 5, 9, 0.6f), 0.7f, false, 0},
  };
  for (const Case& c : CASES) {
    EXPECT_EQ(ocr::db_boxes(c.map, 120, 20, 1000, 0.3f, c.box_thresh, 1.6f, c.dilate, 120, 20).size(),
              c.boxes)
        << c.what;
  }
}

TEST(OcrDbMask, ThresholdAndDilation) {
  std::vector<float> map(8 * 8, 0.0f);
  map[5 * 8 + 5] = 0.9f;
  map[1 * 8 + 1] = 0.3f;  // exactly the threshold: background
  const auto plain = ocr::db_mask(map, 8, 8, 0.3f, false);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), 1), 1);
  const auto dilated = ocr::db_mask(map, 8, 8, 0.3f, true);
  std::vector<std::size_t> set;
  for (std::size_t i = 0; i < dilated.size(); ++i)
    if (dilated[i]) set.push_back(i);
  EXPECT_EQ(set, (std::vector<std::size_t>{5 * 8 + 5, 5 * 8 + 6, 6 * 8 + 5, 6 * 8 + 6}));
}

TEST(OcrDbBoxes, DilationGrowsRightAndDown) {
  // A 4-row bar dilated covers one more row and column: rectangle 100 × 4 instead of 99 × 3.
  const auto four = bar_map(120, 20, 10, 110, 5, 9);
  const auto plain = ocr::db_boxes(four, 120, 20, 1000, 0.3f, 0.0f, 1.0f, false, 120, 20);
  const auto dilated = ocr::db_boxes(four, 120, 20, 1000, 0.3f, 0.0f, 1.0f, true, 120, 20);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(dilated.size(), 1u);
  EXPECT_GT(dilated[0][2].x, plain[0][2].x);
  EXPECT_GT(dilated[0][2].y, plain[0][2].y);
}

TEST(OcrDbBoxes, LargestFirstAndCapped) {
  auto map = bar_map(200, 40, 10, 60, 5, 10);  // 50 × 5
  for (std::size_t y = 20; y < 30; ++y)
    for (std::size_t x = 80; x < 180; ++x) map[y * 200 + x] = 0.9f;  // 100 × 10, later in raster order
  const auto both = ocr::db_boxes(map, 200, 40, 1000, 0.3f, 0.5f, 1.6f, false, 200, 40);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_GT(both[0][1].x - both[0][0].x, both[1][1].x - both[1][0].x);
  const auto one = ocr::db_boxes(map, 200, 40, 1, 0.3f, 0.5f, 1.6f, false, 200, 40);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], both[0]);
}

}  // namespace
