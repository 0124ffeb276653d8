// The OCR engine with stand-in models made in the test (an "echo" detector that turns dark ink into
// text, constant direction classifiers, a recogniser whose score follows the crop's orientation) and
// with the real PP-OCRv4 models on a page drawn in WenQuanYi Micro Hei.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ner/src/ort.h"
#include "ner/tests/support/python.h"
#include "ocr/src/ocr.h"

namespace {

namespace fs = std::filesystem;
using ocr::OcrEngine;
using ocr::profile::OcrProfile;

const char* const LIB = ZR_THIRD_PARTY_DIR "/onnxruntime/lib/libonnxruntime.so.1";
const fs::path MODELS = fs::path(ZR_THIRD_PARTY_DIR) / "models/ppocr";
// Beside the tests: the data folder's parent holds the support scripts.
const fs::path SCRIPT = fs::path(ZR_TEST_DATA_DIR).parent_path() / "support/ocr_models.py";

class Engine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ort::load(LIB).has_value()); }

  // Runs the model script; the last argument before `rest` is the output file in the temporary folder.
  fs::path make(const std::string& kind, const std::string& name, std::vector<std::string> rest = {}) {
    const fs::path out = dir_.path() / name;
    std::vector<std::string> args{kind, out.string()};
    args.insert(args.end(), rest.begin(), rest.end());
    const std::string failed = test_support::run_python(SCRIPT, args);
    EXPECT_EQ(failed, "");
    return out;
  }

  image::Rgb page(std::size_t w, std::size_t h, std::vector<std::string> specs) {
    std::vector<std::string> rest{std::to_string(w), std::to_string(h)};
    rest.insert(rest.end(), specs.begin(), specs.end());
    const fs::path raw = make("page", "page" + std::to_string(pages_++) + ".raw", rest);
    std::ifstream in(raw, std::ios::binary);
    image::Rgb img;
    img.width = w;
    img.height = h;
    img.data.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(img.data.size(), w * h * 3);
    return img;
  }

  // An engine of an echo detector (output RANK), the stand-in recogniser (A, B, C classes) and, when
  // given, a constant classifier.
  std::expected<OcrEngine, ocr::OcrError> stand_in(
      std::vector<std::string> rec, std::optional<std::string> cls,
      const OcrProfile& profile = OcrProfile::pp_ocrv4_rapidocr(), int rank = 4, std::size_t threads = 1) {
    ocr::OcrConfig c;
    const std::string n = std::to_string(models_++);
    c.det_model = dir_.path() / ("echo" + std::to_string(rank) + ".onnx");
    if (!fs::exists(c.det_model)) make("echo", c.det_model.filename().string(), {std::to_string(rank)});
    c.rec_model = make("rec", "rec" + n + ".onnx", rec);
    if (cls) {
      std::vector<std::string> args;
      for (std::size_t at = 0; at <= cls->size();) {
        const std::size_t space = std::min(cls->find(' ', at), cls->size());
        args.push_back(cls->substr(at, space - at));
        at = space + 1;
      }
      c.cls_model = make("cls", "cls" + n + ".onnx", args);
    }
    c.threads = threads;
    return OcrEngine::load_with_profile(c, profile);
  }

  void read_together_as_alone(const std::vector<std::string>& rec, std::size_t threads);

  test_support::TempDir dir_;
  int pages_ = 0;
  int models_ = 0;
};

TEST(OcrSizing, DetectorInput) {
  const OcrProfile p = OcrProfile::pp_ocrv4_rapidocr();
  struct Case {
    std::size_t w, h;
    ocr::DetSize want;
  };
  const Case cases[] = {
      {500, 300, {500, 300, 1.0f, 1216, 736}},
      {3000, 1000, {2000, 666, 1.5f, 2208, 736}},
      {736, 2000, {736, 2000, 1.0f, 736, 2016}},
  };
  for (const Case& c : cases) EXPECT_EQ(ocr::det_size(p, c.w, c.h), c.want) << c.w << " x " << c.h;
}

TEST(OcrSizing, ThinPagesStayWithinTheInputCap) {
  const OcrProfile p = OcrProfile::pp_ocrv4_rapidocr();
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{2000, 3}, {2000, 1}, {3, 2000}, {100000, 1}}) {
    const ocr::DetSize d = ocr::det_size(p, w, h);
    EXPECT_LE(d.in_w * d.in_h, ocr::MAX_DET_INPUT_PIXELS) << w << " x " << h;
    EXPECT_GE(std::max(d.in_w, d.in_h), 32u * 1000) << w << " x " << h;  // scaled down, not collapsed
    EXPECT_EQ(d.in_w % 32 + d.in_h % 32, 0u);
  }
}

TEST(OcrSizing, CropWidths) {
  const ocr::OcrConfig c;
  const OcrProfile p = OcrProfile::pp_ocrv4_rapidocr();
  EXPECT_EQ(ocr::cls_widths(c, 400, 20), (ocr::CropWidths{192, 192}));
  EXPECT_EQ(ocr::cls_widths(c, 50, 20), (ocr::CropWidths{120, 192}));
  EXPECT_EQ(ocr::rec_widths(p, 400, 20), (ocr::CropWidths{960, 960}));
  EXPECT_EQ(ocr::rec_widths(p, 50, 20), (ocr::CropWidths{120, 320}));
  OcrProfile capped = p;
  capped.rec_max_width = 500;
  EXPECT_EQ(ocr::rec_widths(capped, 400, 20), (ocr::CropWidths{500, 500}));
}

// Rows of `classes` values, each with 1 at its class (or `row` as given).
std::vector<float> one_hot(const std::vector<std::size_t>& ks, std::size_t classes) {
  std::vector<float> v(ks.size() * classes, 0.0f);
  for (std::size_t t = 0; t < ks.size(); ++t) v[t * classes + ks[t]] = 1.0f;
  return v;
}

std::vector<std::string> entries(std::size_t n) {
  std::vector<std::string> d;
  for (std::size_t i = 0; i < n; ++i) d.push_back("c" + std::to_string(i));
  return d;
}

TEST(OcrCtc, GreedyDecoding) {
  const auto dict = entries(100);
  struct Case {
    std::vector<std::size_t> classes;
    std::vector<ocr::Decoded> want;
  };
  const Case cases[] = {
      {{0, 5, 5, 0, 5, 0}, {{"c4", 1, 1.0f}, {"c4", 4, 1.0f}}},  // a blank splits a repeat
      {{5, 5, 5}, {{"c4", 0, 1.0f}}},
      {{0, 0}, {}},
      {{1, 101}, {{"c0", 0, 1.0f}, {" ", 1, 1.0f}}},  // the class after the dictionary is the space
  };
  for (const Case& c : cases) {
    const auto v = one_hot(c.classes, 102);
    EXPECT_EQ(ocr::ctc_decode(v, c.classes.size(), 102, dict, true), c.want) << c.classes.size();
  }

  std::vector<float> tie(102, 0.1f);
  tie[3] = tie[7] = 0.8f;
  EXPECT_EQ(ocr::ctc_decode(tie, 1, 102, dict, true), (std::vector<ocr::Decoded>{{"c2", 0, 0.8f}}));
  std::vector<float> nan(102, std::nanf(""));
  EXPECT_TRUE(ocr::ctc_decode(nan, 1, 102, dict, true).empty());

  const auto big = entries(6623);
  const auto space = one_hot({6624}, 6625);
  EXPECT_EQ(ocr::ctc_decode(space, 1, 6625, big, true), (std::vector<ocr::Decoded>{{" ", 0, 1.0f}}));
}

TEST(OcrCtc, CharacterExtents) {
  const std::vector<ocr::Decoded> two{{"a", 3, 0.9f}, {"b", 9, 0.8f}};
  const auto chars = ocr::char_extents(two, 40, 320, 120);
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].start, 0.0f);
  EXPECT_NEAR(chars[0].end, 52.0f / 120.0f, 1e-6);
  EXPECT_EQ(chars[1].start, chars[0].end);
  EXPECT_EQ(chars[1].end, 1.0f);
  EXPECT_EQ(chars[1].score, 0.8f);
}

TEST(OcrDictionary, SplitsAtLineFeeds) {
  EXPECT_EQ(ocr::split_dictionary("a\r\nb\n\nc\r"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ocr::split_dictionary(" \nx\r\r\n"), (std::vector<std::string>{" ", "x"}));
}

TEST_F(Engine, LoadingFailures) {
  const fs::path det = make("echo", "det.onnx", {"4"});
  const fs::path rec = make("rec", "rec.onnx", {"0.9", "0", "102"});
  const fs::path garbage = dir_.path() / "garbage.onnx";
  std::ofstream(garbage) << "not a model";
  OcrProfile no_space = OcrProfile::pp_ocrv4_rapidocr();
  no_space.use_space_char = false;
  no_space.dict = entries(100);

  struct Case {
    const char* what;
    fs::path det, rec;
    std::optional<fs::path> cls;
    OcrProfile profile;
    std::string want;  // whole text, or its start when it ends in "*"
    std::optional<fs::path> dict_file = {};
  };
  const fs::path short_list = dir_.path() / "short.txt";
  std::ofstream(short_list) << "a\nb\nc\n";
  // The real list less its last character: the blank and the space classes stay outside the list.
  const fs::path list_less_one = dir_.path() / "less.txt";
  {
    std::ifstream in(MODELS / "ppocr_keys_v1.txt", std::ios::binary);
    std::string keys(std::istreambuf_iterator<char>(in), {});
    keys.resize(keys.rfind('\n'));
    std::ofstream(list_less_one, std::ios::binary) << keys;
  }
  const fs::path real_rec = MODELS / "ch_PP-OCRv4_rec_infer.onnx";
  const OcrProfile builtin = OcrProfile::pp_ocrv4_rapidocr();
  const Case cases[] = {
      {"missing detector",
       dir_.path() / "none.onnx",
       rec,
       {},
       builtin,
       "OCR model error: model file missing: " + (dir_.path() / "none.onnx").string()},
      {"missing classifier", det, rec, dir_.path() / "cls.onnx", builtin,
       "OCR model error: model file missing: " + (dir_.path() / "cls.onnx").string()},
      {"classifier without an input", det, rec, make("cls", "noinput.onnx", {"0.5", "0.5", "1,2", "none"}),
       builtin, "OCR model error: model without inputs/outputs"},
      {"unreadable recogniser", det, garbage, {}, builtin, "OCR model error: " + garbage.string() + ": *"},
      {"short metadata dictionary",
       det,
       make("meta", "meta.onnx", {"a\\r\\nb\\n\\nc\\r"}),
       {},
       builtin,
       "OCR model error: suspicious dictionary of 3 entries"},
      {"real recogniser without metadata",
       det,
       real_rec,
       {},
       builtin,
       "OCR model error: recognition model without a 'character' dictionary in its metadata"},
      {"character list missing",
       det,
       real_rec,
       {},
       builtin,
       "OCR model error: " + (dir_.path() / "none.txt").string() + ": No such file or directory",
       dir_.path() / "none.txt"},
      {"short character list",
       det,
       real_rec,
       {},
       builtin,
       "OCR model error: suspicious dictionary of 3 entries",
       short_list},
      {"character list one short",
       det,
       real_rec,
       {},
       builtin,
       "OCR model error: the recognition model has 6625 classes, its dictionary implies 6624",
       list_less_one},
      {"declared classes",
       det,
       make("rec", "rec200.onnx", {"0.9", "0", "200", "200"}),
       {},
       builtin,
       "OCR model error: the recognition model has 200 classes, its dictionary implies 102"},
      {"declared classes, no space",
       det,
       make("rec", "rec102.onnx", {"0.9", "0", "102", "102"}),
       {},
       no_space,
       "OCR model error: the recognition model has 102 classes, its dictionary implies 101"},
  };
  for (const Case& c : cases) {
    ocr::OcrConfig config;
    config.det_model = c.det;
    config.rec_model = c.rec;
    config.cls_model = c.cls;
    config.dict_file = c.dict_file;
    auto e = OcrEngine::load_with_profile(config, c.profile);
    ASSERT_FALSE(e.has_value()) << c.what;
    const std::string text = e.error().text();
    if (c.want.ends_with('*')) {
      EXPECT_TRUE(text.starts_with(c.want.substr(0, c.want.size() - 1)) && text.size() > c.want.size())
          << text;
    } else {
      EXPECT_EQ(text, c.want) << c.what;
    }
  }
}

TEST_F(Engine, CharacterListBesideTheRecogniser) {
  // The downloaded folder: its recogniser carries no dictionary, the list beside it is read.
  auto flat = OcrEngine::load(ocr::OcrConfig::from_model_dir(MODELS));
  ASSERT_TRUE(flat.has_value()) << flat.error().text();
  std::ifstream in(MODELS / "ppocr_keys_v1.txt", std::ios::binary);
  EXPECT_EQ(flat->dict(), ocr::split_dictionary(std::string(std::istreambuf_iterator<char>(in), {})));
  EXPECT_EQ(flat->dict().size(), 6623u);

  // A dictionary in the model's metadata comes first.
  ocr::OcrConfig config;
  config.det_model = make("echo", "det.onnx", {"4"});
  config.rec_model = make("rec", "rec.onnx", {"0.9", "0", "102"});
  config.dict_file = MODELS / "ppocr_keys_v1.txt";
  auto e = OcrEngine::load_with_profile(config, OcrProfile::pp_ocrv4_rapidocr());
  ASSERT_TRUE(e.has_value()) << e.error().text();
  EXPECT_EQ(e->dict(), entries(100));
}

TEST_F(Engine, DetectionMapShapes) {
  // No rescaling: the detector input is the page itself, 544 wide and 736 high.
  OcrProfile p = OcrProfile::pp_ocrv4_rapidocr();
  p.max_side_len.reset();
  p.limit_type = ocr::profile::LimitType::Max;
  p.limit_side_len = 2000;
  const image::Rgb img = page(544, 736, {"rect:100,300,300,60,0,0"});
  for (int rank : {4, 3}) {
    auto e = stand_in({"0.9", "0", "102"}, std::nullopt, p, rank);
    ASSERT_TRUE(e.has_value()) << e.error().text();
    auto quads = e->detect(img);
    ASSERT_TRUE(quads.has_value()) << quads.error().text();
    ASSERT_EQ(quads->size(), 1u) << rank;
    EXPECT_LT((*quads)[0][0].x, 100.0f);
    EXPECT_GT((*quads)[0][2].y, 360.0f);
  }
  auto e = stand_in({"0.9", "0", "102"}, std::nullopt, p, 2);
  ASSERT_TRUE(e.has_value());
  auto quads = e->detect(img);
  ASSERT_FALSE(quads.has_value());
  EXPECT_EQ(quads.error().text(), "OCR model error: unexpected detection output shape [736, 544]");

  auto empty = e->recognize(image::Rgb{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "OCR input error: empty image");
}

TEST_F(Engine, BoxesMappedBackFromTheShrunkPage) {
  auto e = stand_in({"0.9", "0", "102"}, std::nullopt);
  ASSERT_TRUE(e.has_value()) << e.error().text();
  // 3000 × 1000 is read at 2000 × 666: the bar comes back in page pixels, grown on each side by
  // 1.6 × area ÷ perimeter of the shrunk bar (800 × 100: 71), times 1.5.
  auto quads = e->detect(page(3000, 1000, {"rect:600,300,1200,150,0,0"}));
  ASSERT_TRUE(quads.has_value()) << quads.error().text();
  ASSERT_EQ(quads->size(), 1u);
  const geom::Quad& q = (*quads)[0];
  const float grow = 71.1f * 1.5f;
  EXPECT_NEAR(q[0].x, 600 - grow, 6);
  EXPECT_NEAR(q[0].y, 300 - grow, 6);
  EXPECT_NEAR(q[2].x, 1800 + grow, 6);
  EXPECT_NEAR(q[2].y, 450 + grow, 6);
}

TEST_F(Engine, ModelOutputsOfTheWrongShape) {
  const image::Rgb crop = image::Rgb::filled(100, 30);
  struct Case {
    std::vector<std::string> rec;
    std::optional<std::string> cls;
    std::string want;
  };
  const Case cases[] = {
      {{"0.9", "0", "102"}, "0.1 0.9 2", "OCR model error: unexpected classifier output shape [2]"},
      {{"0.9", "0", "102"},
       "0.1 0.9 1,3",
       "OCR model error: direction classifier with 3 classes (expected 0/180)"},
      {{"0.9", "0", "50"},
       std::nullopt,
       "OCR model error: recognition classes (50) do not match the dictionary (100 + blank + space)"},
  };
  for (const Case& c : cases) {
    auto e = stand_in(c.rec, c.cls);
    ASSERT_TRUE(e.has_value()) << e.error().text();
    auto dir = e->classify_direction(crop);
    auto text = e->recognize_crop(crop);
    const ocr::OcrError& got = !dir ? dir.error() : text.error();
    ASSERT_TRUE(!dir || !text) << c.want;
    EXPECT_EQ(got.text(), c.want);

    // Crops of many widths, their runs read side by side: the failure still comes back.
    auto several = stand_in(c.rec, c.cls, OcrProfile::pp_ocrv4_rapidocr(), 4, 3);
    ASSERT_TRUE(several.has_value()) << several.error().text();
    std::vector<image::Rgb> crops;
    for (std::size_t w = 100; w < 1000; w += 100) crops.push_back(image::Rgb::filled(w, 30));
    std::vector<const image::Rgb*> all;
    for (const image::Rgb& one : crops) all.push_back(&one);
    auto dirs = several->classify_directions(all);
    auto texts = several->recognize_crops(all);
    ASSERT_TRUE(!dirs || !texts) << c.want;
    EXPECT_EQ((!dirs ? dirs.error() : texts.error()).text(), c.want);
  }
}

// One bar, darker in its upper half: the stand-in recogniser scores it A + B × (upper − lower), so with
// B > 0 the turned reading scores higher than the upright one, with B < 0 lower, with B = 0 the same.
TEST_F(Engine, OrientationOfOneLine) {
  const image::Rgb img = page(600, 240, {"rect:100,100,400,40,0,100"});
  struct Case {
    const char* what;
    std::optional<std::string> cls;
    std::vector<std::string> rec;
    std::size_t classified, rotated, lines;
  };
  const Case cases[] = {
      {"upright, scoring 0.95: read once", "0.95 0.05", {"0.95", "0.02", "102"}, 1, 0, 1},
      {"upright, scoring 0.8: turned read too and kept", "0.95 0.05", {"0.8", "0.02", "102"}, 1, 1, 1},
      {"upright, scoring 0.8: turned read too, lower", "0.95 0.05", {"0.8", "-0.02", "102"}, 1, 0, 1},
      {"turned at 0.95: turned kept", "0.05 0.95", {"0.95", "0.02", "102"}, 1, 1, 1},
      {"turned at 0.95: upright read too and kept", "0.05 0.95", {"0.95", "-0.02", "102"}, 1, 0, 1},
      {"turned at 0.95, equal scores: upright", "0.05 0.95", {"0.95", "0", "102"}, 1, 0, 1},
      {"turned at 0.85: read upright once", "0.15 0.85", {"0.95", "0.02", "102"}, 1, 0, 1},
      {"no classifier: read once", std::nullopt, {"0.8", "0.02", "102"}, 0, 0, 1},
      {"below the minimum score: dropped, still counted", "0.05 0.95", {"0.45", "0.02", "102"}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    auto e = stand_in(c.rec, c.cls);
    ASSERT_TRUE(e.has_value()) << e.error().text();
    auto read = e->read_page(img);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(read->classified, c.classified) << c.what;
    EXPECT_EQ(read->rotated, c.rotated) << c.what;
    ASSERT_EQ(read->lines.size(), c.lines) << c.what;
    if (c.lines == 0) continue;
    const ocr::OcrLine& line = read->lines[0];
    EXPECT_EQ(line.text, "c0");
    ASSERT_EQ(line.chars.size(), 1u);
    EXPECT_EQ(line.chars[0].start, 0.0f);
    EXPECT_EQ(line.chars[0].end, 1.0f);
    // A turned line starts at the bar's bottom-right corner.
    const bool starts_bottom_right = line.quad[0].x > 300 && line.quad[0].y > 120;
    EXPECT_EQ(starts_bottom_right, c.rotated == 1) << c.what;
  }
}

// Crops read together answer as each read alone: runs of one tensor width split at MAX_BATCH, crops of
// other widths and empty crops in between, every crop scoring differently (its tones differ). A
// recogniser whose input takes one image at a time is given one crop a run. With more than one thread
// the runs are read side by side and each answer still lands at its own crop.
TEST_F(Engine, CropsReadTogetherAnswerAsAlone) {
  for (const char* batch : {"N", "1"}) {
    for (std::size_t threads : {1, 3}) {
      SCOPED_TRACE(std::string(batch) + " on " + std::to_string(threads) + " threads");
      read_together_as_alone({"0.5", "0.2", "102", "", batch}, threads);
    }
  }
}

void Engine::read_together_as_alone(const std::vector<std::string>& rec, std::size_t threads) {
  auto e = stand_in(rec, "0.1 0.9", OcrProfile::pp_ocrv4_rapidocr(), 4, threads);
  ASSERT_TRUE(e.has_value()) << e.error().text();
  auto two_tone = [](std::size_t w, std::size_t h, std::uint8_t top, std::uint8_t bottom) {
    image::Rgb img = image::Rgb::filled(w, h, {bottom, bottom, bottom});
    std::fill_n(img.data.begin(), 3 * w * (h / 2), top);
    return img;
  };
  std::vector<image::Rgb> crops;
  for (std::size_t i = 0; i < ocr::MAX_BATCH + 5; ++i) {
    const auto tone = static_cast<std::uint8_t>(20 * i);
    crops.push_back(i == 4 ? image::Rgb{} : two_tone(i % 3 == 1 ? 400 : 100, 30, tone, 255 - tone));
  }
  std::vector<const image::Rgb*> all;
  for (const image::Rgb& c : crops) all.push_back(&c);

  auto texts = e->recognize_crops(all);
  ASSERT_TRUE(texts.has_value()) << texts.error().text();
  auto dirs = e->classify_directions(all);
  ASSERT_TRUE(dirs.has_value()) << dirs.error().text();
  ASSERT_EQ(texts->size(), crops.size());
  ASSERT_EQ(dirs->size(), crops.size());
  for (std::size_t i = 0; i < crops.size(); ++i) {
    auto alone = e->recognize_crop(crops[i]);
    ASSERT_TRUE(alone.has_value());
    const ocr::CropText& together = (*texts)[i];
    EXPECT_EQ(together.text, alone->text) << i;
    EXPECT_FLOAT_EQ(together.score, alone->score) << i;
    EXPECT_EQ(together.chars, alone->chars) << i;
    auto dir = e->classify_direction(crops[i]);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ((*dirs)[i].has_value(), dir->has_value()) << i;
    EXPECT_EQ((*dirs)[i].has_value(), i != 4) << i;
  }
  EXPECT_NE((*texts)[0].score, (*texts)[3].score);
}

// Four bars, some darker above (read turned) and some below (read upright).
TEST_F(Engine, OrientationOfThePage) {
  auto bars = [&](const std::string& tones) {
    std::vector<std::string> specs;
    for (std::size_t i = 0; i < tones.size(); ++i) {
      const bool dark_above = tones[i] == 'T';
      specs.push_back("rect:100," + std::to_string(100 + 140 * i) + ",400,40," +
                      (dark_above ? "0,100" : "100,0"));
    }
    return page(600, 660, specs);
  };
  auto e = stand_in({"0.8", "0.02", "102"}, "0.05 0.95");
  ASSERT_TRUE(e.has_value()) << e.error().text();

  // Two of four kept turned: no second read, the lines as read.
  const image::Rgb half = bars("TUTU");
  auto read = e->read_page(half);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->classified, 4u);
  EXPECT_EQ(read->rotated, 2u);
  auto lines = e->recognize(half);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, read->lines);

  // Three of four: the turned page is read; it keeps one turned and weighs as much, so its lines come
  // back mapped onto the page, in its own reading order (the page's bottom line first).
  const image::Rgb most = bars("TTUT");
  auto turned = e->read_page(image::rotate180(most));
  ASSERT_TRUE(turned.has_value());
  EXPECT_EQ(turned->rotated, 1u);
  auto mapped = e->recognize(most);
  ASSERT_TRUE(mapped.has_value());
  ASSERT_EQ(mapped->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ((*mapped)[i].quad[k].x, 600 - turned->lines[i].quad[k].x);
      EXPECT_EQ((*mapped)[i].quad[k].y, 660 - turned->lines[i].quad[k].y);
    }
  }
  EXPECT_GT((*mapped)[0].quad[0].y, 500.0f);
}

TEST_F(Engine, RealModelsReadAPage) {
  // The downloaded folder as it is, its character list beside the recogniser.
  ocr::OcrConfig config = ocr::OcrConfig::from_model_dir(MODELS);
  ASSERT_TRUE(config.cls_model.has_value());
  config.threads = 2;
  auto e = OcrEngine::load(config);
  ASSERT_TRUE(e.has_value()) << e.error().text();
  EXPECT_EQ(e->dict().size(), 6623u);

  auto lines = e->recognize(page(900, 300, {"text:60,50,56,Hello World 2024", "text:60,170,56,合同编号"}));
  ASSERT_TRUE(lines.has_value()) << lines.error().text();
  ASSERT_EQ(lines->size(), 2u);
  const char* const want[] = {"HelloWorld2024", "合同编号"};
  const float top[] = {50, 170};
  for (std::size_t i = 0; i < 2; ++i) {
    const ocr::OcrLine& l = (*lines)[i];
    std::string bare = l.text;
    std::erase(bare, ' ');
    EXPECT_EQ(bare, want[i]);
    EXPECT_GE(l.score, 0.9f) << l.text;
    // Upright, around the drawn words (a line box is a little taller than the glyphs).
    EXPECT_NEAR(l.quad[0].x, 60, 20) << l.text;
    EXPECT_NEAR(l.quad[0].y, top[i] + 5, 20) << l.text;
    EXPECT_GT(l.quad[2].y, top[i] + 50) << l.text;
    EXPECT_LT(l.quad[2].y, top[i] + 90) << l.text;
    ASSERT_FALSE(l.chars.empty());
    EXPECT_EQ(l.chars.front().start, 0.0f);
    EXPECT_EQ(l.chars.back().end, 1.0f);
  }
}

// Pages read at once on one engine, from several threads, each come back as when read alone: the
// calls share the engine's helper threads.
TEST_F(Engine, RealModelsReadPagesAtOnceAsAlone) {
  ocr::OcrConfig config = ocr::OcrConfig::from_model_dir(MODELS);
  config.threads = 3;
  auto e = OcrEngine::load(config);
  ASSERT_TRUE(e.has_value()) << e.error().text();
  const image::Rgb pages[] = {
      page(700, 300,
           {"text:40,30,36,Contract No. 2024-0157", "text:40,110,36,合同编号 HT-2024",
            "text:40,190,36,Due 30 days"}),
      page(600, 240, {"text:40,40,40,地址 北京市朝阳区", "text:40,140,40,Invoice 88"}),
  };
  std::vector<std::vector<std::string>> alone;
  for (const image::Rgb& p : pages) {
    auto lines = e->recognize(p);
    ASSERT_TRUE(lines.has_value()) << lines.error().text();
    alone.emplace_back();
    for (const ocr::OcrLine& l : *lines) alone.back().push_back(l.text);
  }
  ASSERT_EQ(alone[0].size(), 3u);
  ASSERT_EQ(alone[1].size(), 2u);
  std::vector<std::vector<std::string>> together(4);
  {
    std::vector<std::jthread> readers;
    for (std::size_t k = 0; k < together.size(); ++k)
      readers.emplace_back([&, k] {
        auto lines = e->recognize(pages[k % 2]);
        if (!lines) return;
        for (const ocr::OcrLine& l : *lines) together[k].push_back(l.text);
      });
  }
  for (std::size_t k = 0; k < together.size(); ++k) EXPECT_EQ(together[k], alone[k % 2]) << k;
}

// The real recogniser reads a run of same-width lines together as it reads each alone.
TEST_F(Engine, RealModelsReadSameWidthLinesTogether) {
  ocr::OcrConfig config = ocr::OcrConfig::from_model_dir(MODELS);
  config.threads = 2;
  auto e = OcrEngine::load(config);
  ASSERT_TRUE(e.has_value()) << e.error().text();
  const image::Rgb img = page(700, 420,
                              {"text:40,40,40,合同编号 HT-2024-0157", "text:40,180,40,合同编号 HT-2024-0157",
                               "text:40,320,40,Payment due 30 days"});
  auto quads = e->detect(img);
  ASSERT_TRUE(quads.has_value());
  ASSERT_EQ(quads->size(), 3u);
  std::vector<image::Rgb> crops;
  for (const geom::Quad& q : *quads) crops.push_back(image::crop_quad(img, q));
  ASSERT_EQ(crops[0].width, crops[1].width);
  ASSERT_EQ(crops[0].height, crops[1].height);
  const std::vector<const image::Rgb*> all{&crops[0], &crops[1], &crops[2]};
  auto texts = e->recognize_crops(all);
  ASSERT_TRUE(texts.has_value()) << texts.error().text();
  for (std::size_t i = 0; i < 3; ++i) {
    auto alone = e->recognize_crop(crops[i]);
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ((*texts)[i].text, alone->text);
    EXPECT_NEAR((*texts)[i].score, alone->score, 1e-4f);
    ASSERT_EQ((*texts)[i].chars.size(), alone->chars.size());
  }
  std::string bare = (*texts)[0].text;
  std::erase(bare, ' ');
  EXPECT_EQ(bare, "合同编号HT-2024-0157");
}

}  // namespace
