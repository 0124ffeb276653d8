#include "ocr/src/profile.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using ocr::profile::LimitType;
using ocr::profile::OcrProfile;

const std::string DET_STEPS =
    "  - DecodeImage:\n"
    "      channel_first: false\n"
    "      img_mode: BGR\n"
    "  - DetLabelEncode: null\n"
    "  - DetResizeForTest: null\n"
    "  - NormalizeImage:\n"
    "      mean:\n      - 0.485\n      - 0.456\n      - 0.406\n"
    "      order: hwc\n"
    "      scale: 1./255.\n"
    "      std: [0.229, 0.224, 0.225]\n"
    "  - ToCHWImage: null\n"
    "  - KeepKeys:\n      keep_keys: [image, shape]\n";
const std::string DET_POST =
    "  name: DBPostProcess\n"
    "  thresh: 0.3\n"
    "  box_thresh: 0.6\n"
    "  max_candidates: 1000\n"
    "  unclip_ratio: 1.5\n";

std::string det_yml(const std::string& steps = DET_STEPS, const std::string& post = DET_POST) {
  return "Global:\n  model_name: PP-OCRv4_mobile_det\nPreProcess:\n  transform_ops:\n" + steps +
         "PostProcess:\n" + post;
}

std::string dictionary(int entries) {
  std::string out = "  character_dict:\n";
  for (int i = 0; i < entries; ++i) out += "  - c" + std::to_string(i) + "\n";
  return out;
}

const std::string REC_STEPS =
    "  - DecodeImage:\n      img_mode: BGR\n"
    "  - MultiLabelEncode:\n      gtc_encode: NRTRLabelEncode\n"
    "  - RecResizeImg:\n      image_shape:\n      - 3\n      - 48\n      - 320\n"
    "  - KeepKeys:\n      keep_keys: [image, label_ctc]\n";

std::string rec_yml(const std::string& steps = REC_STEPS,
                    const std::string& post = "  name: CTCLabelDecode\n" + dictionary(100)) {
  return "Global:\n  model_name: PP-OCRv4_mobile_rec\nPreProcess:\n  transform_ops:\n" + steps +
         "PostProcess:\n" + post;
}

TEST(OcrProfileFromYml, ReadsAPackage) {
  const auto p = OcrProfile::from_yml(det_yml(), rec_yml());
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->det_name, "PP-OCRv4_mobile_det");
  EXPECT_EQ(p->rec_name, "PP-OCRv4_mobile_rec");
  EXPECT_EQ(p->limit_type, LimitType::Min);
  EXPECT_EQ(p->limit_side_len, 736u);
  EXPECT_EQ(p->max_side_len, std::nullopt);
  EXPECT_EQ(p->max_side_limit, 4000u);
  EXPECT_EQ(p->det_norm, (ocr::profile::Normalize{
                             1.0f / 255.0f, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, true}));
  EXPECT_EQ(p->thresh, 0.3f);
  EXPECT_EQ(p->box_thresh, 0.6f);
  EXPECT_EQ(p->unclip_ratio, 1.5f);
  EXPECT_EQ(p->max_candidates, 1000u);
  EXPECT_FALSE(p->use_dilation);
  EXPECT_EQ(p->rec_height, 48u);
  EXPECT_EQ(p->rec_width, 320u);
  EXPECT_EQ(p->rec_max_width, 3200u);
  EXPECT_EQ(p->rec_norm,
            (ocr::profile::Normalize{1.0f / 255.0f, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, true}));
  ASSERT_TRUE(p->dict.has_value());
  EXPECT_EQ(p->dict->size(), 100u);
  EXPECT_EQ(p->dict->front(), "c0");
  EXPECT_TRUE(p->use_space_char);
}

// A detector variant and what it changes (checked by a lambda on the profile).
struct Variant {
  const char* what;
  std::string det;
  std::string rec;
  bool (*check)(const OcrProfile&);
};

TEST(OcrProfileFromYml, ReadsVariants) {
  const std::string norm = "  - NormalizeImage:\n";
  const Variant CASES[] = {
      {"limit_type alone", det_yml(norm + "  - DetResizeForTest:\n      limit_type: max\n"), rec_yml(),
       [](const OcrProfile& p) { return p.limit_type == LimitType::Min && p.limit_side_len == 736; }},
      {"limit max",
       det_yml(norm + "  - DetResizeForTest:\n      limit_side_len: 960\n      limit_type: max\n"), rec_yml(),
       [](const OcrProfile& p) { return p.limit_type == LimitType::Max && p.limit_side_len == 960; }},
      {"resize_long wins",
       det_yml(norm + "  - DetResizeForTest:\n      limit_side_len: 64\n      resize_long: 960\n"), rec_yml(),
       [](const OcrProfile& p) { return p.limit_type == LimitType::ResizeLong && p.limit_side_len == 960; }},
      {"defaults", det_yml(norm, "  name: DBPostProcess\n  thresh:\n"), rec_yml(),
       [](const OcrProfile& p) {
         return p.thresh == 0.3f && p.box_thresh == 0.7f && p.unclip_ratio == 2.0f &&
                p.max_candidates == 1000 &&
                p.det_norm == ocr::profile::Normalize{
                                  1.0f / 255.0f, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, true};
       }},
      {"later step wins",
       det_yml(norm + "  - DecodeImage:\n      img_mode: RGB\n  - NormalizeImage:\n      scale: 2\n"),
       rec_yml(), [](const OcrProfile& p) { return !p.det_norm.bgr && p.det_norm.scale == 2.0f; }},
      {"dilation and box options",
       det_yml(norm, "  name: DBPostProcess\n  use_dilation: true\n  box_type: quad\n  score_mode: fast\n"),
       rec_yml(), [](const OcrProfile& p) { return p.use_dilation; }},
      {"rec shape with a word", det_yml(),
       rec_yml("  - DecodeImage:\n      img_mode: RGB\n  - RecResizeImg:\n      image_shape: [3, 48, auto, "
               "320]\n"),
       [](const OcrProfile& p) { return p.rec_height == 48 && p.rec_width == 320 && !p.rec_norm.bgr; }},
      {"no Global", "PreProcess:\n  transform_ops:\n" + norm + "PostProcess:\n  name: DBPostProcess\n",
       rec_yml(), [](const OcrProfile& p) { return p.det_name == "(unnamed)"; }},
      {"no space class, quoted space entry", det_yml(),
       rec_yml(REC_STEPS, "  name: CTCLabelDecode\n  use_space_char: false\n" + dictionary(99) + "  - ' '\n"),
       [](const OcrProfile& p) { return !p.use_space_char && p.dict->back() == " "; }},
  };
  for (const Variant& c : CASES) {
    const auto p = OcrProfile::from_yml(c.det, c.rec);
    ASSERT_TRUE(p.has_value()) << c.what << ": " << p.error();
    EXPECT_TRUE(c.check(*p)) << c.what;
  }
}

struct Bad {
  std::string det;
  std::string rec;
  const char* message;
};

TEST(OcrProfileFromYml, RefusesBadDescriptions) {
  const std::string norm = "  - NormalizeImage:\n";
  const std::string ctc = "  name: CTCLabelDecode\n";
  const Bad CASES[] = {
      {"a:\n\tb: 1", rec_yml(), "detection yml: line 2: tab indentation"},
      {det_yml(), "k: [1, [2]]",
       "recognition yml: line 1: nested or quoted flow sequences are not supported"},
      {"PreProcess: 1", rec_yml(), "detection yml: no PreProcess.transform_ops"},
      {det_yml("  - Bad: 1\n    Two: 2\n"), rec_yml(),
       "detection yml: unexpected transform op Map([(\"Bad\", Str(\"1\")), (\"Two\", Str(\"2\"))])"},
      {det_yml("  - x\n"), rec_yml(), "detection yml: unexpected transform op Str(\"x\")"},
      {det_yml("  - DecodeImage:\n"), rec_yml(), "detection yml: no NormalizeImage step"},
      {det_yml("    []\n"), rec_yml(), "detection yml: no NormalizeImage step"},
      {det_yml("  - NormalizeImage:\n      std: [0.229, 0, 0.225]\n"), rec_yml(),
       "detection yml: a std of zero"},
      {det_yml("  - NormalizeImage:\n      mean: [0.5, 0.5]\n"), rec_yml(),
       "detection yml: mean has 2 values, expected 3"},
      {det_yml("  - NormalizeImage:\n      mean: 0.5\n"), rec_yml(), "detection yml: mean is not a list"},
      {det_yml("  - NormalizeImage:\n      std: [1, x, 1]\n"), rec_yml(),
       "detection yml: std value Str(\"x\") is not a number"},
      {det_yml("  - NormalizeImage:\n      scale: [1]\n"), rec_yml(),
       "detection yml: scale is not a number: Seq([Str(\"1\")])"},
      {det_yml("  - DecodeImage:\n      img_mode: rgb\n" + norm), rec_yml(),
       "detection yml: unsupported img_mode rgb"},
      {det_yml(norm + "  - DetResizeForTest:\n      image_shape: null\n"), rec_yml(),
       "detection yml: fixed-size detector input (image_shape) is not supported"},
      {det_yml(norm + "  - DetResizeForTest:\n      resize_long: big\n"), rec_yml(),
       "detection yml: resize_long is not a number"},
      {det_yml(norm + "  - DetResizeForTest:\n      limit_side_len: -1\n"), rec_yml(),
       "detection yml: limit_side_len is not a number"},
      {det_yml(norm + "  - DetResizeForTest:\n      limit_side_len: 9\n      limit_type: Max\n"), rec_yml(),
       "detection yml: unsupported limit_type Max"},
      {det_yml(norm + "  - Rotate: 1\n"), rec_yml(), "detection yml: unsupported preprocessing step Rotate"},
      {"PreProcess:\n  transform_ops:\n" + norm, rec_yml(), "detection yml: no PostProcess"},
      {det_yml(norm, "  thresh: 0.3\n"), rec_yml(), "detection yml: unsupported detection postprocess None"},
      {det_yml(norm, "  name: EAST\n"), rec_yml(),
       "detection yml: unsupported detection postprocess Some(\"EAST\")"},
      {det_yml(norm, "  name: DBPostProcess\n  box_type: poly\n"), rec_yml(),
       "detection yml: unsupported box_type poly (quadrilateral boxes only)"},
      {det_yml(norm, "  name: DBPostProcess\n  score_mode: slow\n"), rec_yml(),
       "detection yml: unsupported score_mode slow"},
      {det_yml(norm, "  name: DBPostProcess\n  use_dilation: 1\n"), rec_yml(),
       "detection yml: use_dilation is not a boolean"},
      {det_yml(norm, "  name: DBPostProcess\n  box_thresh: high\n"), rec_yml(),
       "detection yml: box_thresh is not a number: Str(\"high\")"},
      {det_yml(norm, "  name: DBPostProcess\n  max_candidates:\n"), rec_yml(),
       "detection yml: max_candidates is not a number"},
      {det_yml(norm, "  name: DBPostProcess\n  thresh: 1\n"), rec_yml(),
       "detection yml: thresh 1 outside [0, 1)"},
      {det_yml(norm, "  name: DBPostProcess\n  box_thresh: -0.25\n"), rec_yml(),
       "detection yml: box_thresh -0.25 outside [0, 1)"},
      {det_yml(norm, "  name: DBPostProcess\n  unclip_ratio: 0\n"), rec_yml(),
       "detection yml: unclip_ratio 0 out of range"},
      {det_yml(norm, "  name: DBPostProcess\n  unclip_ratio: 12.3\n"), rec_yml(),
       "detection yml: unclip_ratio 12.3 out of range"},
      {det_yml(), "Global: {}\n", "recognition yml: no PreProcess.transform_ops"},
      {det_yml(), rec_yml("  - RecResizeImg:\n      size: 1\n"),
       "recognition yml: RecResizeImg without image_shape"},
      {det_yml(), rec_yml("  - RecResizeImg:\n      image_shape: [1, 48, 320]\n"),
       "recognition yml: unsupported recognition image_shape [Str(\"1\"), Str(\"48\"), Str(\"320\")]"},
      {det_yml(), rec_yml("  - RecResizeImg:\n      image_shape: [3, 0, 320]\n"),
       "recognition yml: unsupported recognition image_shape [Str(\"3\"), Str(\"0\"), Str(\"320\")]"},
      {det_yml(), rec_yml("  - NormalizeImage:\n"),
       "recognition yml: unsupported preprocessing step NormalizeImage"},
      {det_yml(), rec_yml("  - DecodeImage:\n"), "recognition yml: no RecResizeImg step"},
      {det_yml(), rec_yml(REC_STEPS, "  name: AttnLabelDecode\n"),
       "recognition yml: unsupported recognition decoder Some(\"AttnLabelDecode\") (CTC only)"},
      {det_yml(), rec_yml(REC_STEPS, ctc), "recognition yml: no PostProcess.character_dict"},
      {det_yml(), rec_yml(REC_STEPS, ctc + dictionary(99)),
       "recognition yml: suspicious dictionary of 99 entries"},
      {det_yml(), rec_yml(REC_STEPS, ctc + dictionary(3) + "  -\n"),
       "recognition yml: dictionary entry 4 is not a string: Null"},
      {det_yml(), rec_yml(REC_STEPS, ctc + dictionary(1) + "  - ''\n"),
       "recognition yml: dictionary entry 2 is empty"},
      {det_yml(), rec_yml(REC_STEPS, ctc + "  use_space_char: maybe\n" + dictionary(100)),
       "recognition yml: use_space_char is not a boolean"},
      {det_yml(), "a: 1\nb:\n  c: 2\na: 3\n", "recognition yml: line 4: duplicate key \"a\""},
  };
  for (const Bad& c : CASES) {
    const auto p = OcrProfile::from_yml(c.det, c.rec);
    ASSERT_FALSE(p.has_value()) << c.message;
    EXPECT_EQ(p.error(), c.message);
  }
}

TEST(OcrProfileFromYml, FilesAddTheirPathAndPrefix) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "ocr-profile-files";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  const auto det = write("det.yml", det_yml());
  const auto rec = write("rec.yml", rec_yml());
  ASSERT_TRUE(OcrProfile::from_yml_files(det, rec).has_value());

  const auto bad = write("bad.yml", det_yml("  - DecodeImage:\n"));
  auto p = OcrProfile::from_yml_files(bad, rec);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().text(), "OCR model error: model description: detection yml: no NormalizeImage step");

  p = OcrProfile::from_yml_files(det, dir / "missing.yml");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), ocr::OcrError::model((dir / "missing.yml").string() + ": No such file or directory"));

  p = OcrProfile::from_yml_files(det, write("latin1.yml", "a: caf\xe9\n"));
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().message.ends_with("latin1.yml: stream did not contain valid UTF-8"))
      << p.error().message;
  std::filesystem::remove_all(dir);
}

TEST(OcrProfileBuiltIn, HoldsThePpOcrV4Settings) {
  const OcrProfile p = OcrProfile::pp_ocrv4_rapidocr();
  EXPECT_EQ(p.max_side_len, 2000u);
  EXPECT_EQ(p.max_side_limit, std::nullopt);
  EXPECT_EQ(p.box_thresh, 0.5f);
  EXPECT_EQ(p.unclip_ratio, 1.6f);
  EXPECT_TRUE(p.use_dilation);
  EXPECT_EQ(p.dict, std::nullopt);
  EXPECT_EQ(p.rec_max_width, std::nullopt);
  EXPECT_EQ(p.det_norm, p.rec_norm);
  EXPECT_EQ(p.det_name, "ch_PP-OCRv4_det (RapidOCR 1.4.4)");
}

TEST(OcrProfileFloatText, ShortestWithoutExponent) {
  EXPECT_EQ(ocr::profile::float_text(1.0f), "1");
  EXPECT_EQ(ocr::profile::float_text(0.3f), "0.3");
  EXPECT_EQ(ocr::profile::float_text(1e-7f), "0.0000001");
  EXPECT_EQ(ocr::profile::float_text(1e10f), "10000000000");
}

}  // namespace
