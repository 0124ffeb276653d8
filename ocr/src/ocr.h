// The OCR runner: the PP-OCR text detector, direction classifier and recogniser on ONNX Runtime,
// through the binding in ner/src/ort.h.
//
// This header holds the configuration side (the two layouts of an OCR model folder, the configuration
// built from a folder), the post-processing that turns the detector's probability map into text boxes,
// and the engine that reads a page: detection, the optional direction classifier, recognition with
// greedy CTC decoding and the characters' extents along each line. Paths are the folder joined with
// fixed file names; nothing here is cached. Every function is thread-safe; a loaded `OcrEngine` is
// immutable and may be shared by threads calling `recognize` at once. ONNX Runtime must have been
// loaded (ort::load) before an engine is loaded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ner/src/ort.h"
#include "ocr/src/geom.h"
#include "ocr/src/image.h"
#include "ocr/src/ocr_error.h"
#include "ocr/src/profile.h"

namespace ocr {

// The two installations of an OCR model folder. In both, an optional direction classifier is the file
// "ch_ppocr_mobile_v2.0_cls_infer.onnx" and an optional character list the file "ppocr_keys_v1.txt"
// directly in the folder.
enum class ModelLayout {
  Package,  // "det/inference.onnx", "det/inference.yml", "rec/inference.onnx", "rec/inference.yml"
  Flat,     // "ch_PP-OCRv4_det_infer.onnx" and "ch_PP-OCRv4_rec_infer.onnx", no descriptions
};

// The files of the Package layout, in its order: detector, its description, recogniser, its description.
inline constexpr std::string_view PACKAGE_FILES[] = {"det/inference.onnx", "det/inference.yml",
                                                     "rec/inference.onnx", "rec/inference.yml"};

// The layout whose files are all regular files (links followed) in `dir`; Package when both are.
std::optional<ModelLayout> package_layout(const std::filesystem::path& dir);
// True when `dir` holds a usable layout: the test to make before loading.
bool model_dir_complete(const std::filesystem::path& dir);

// Intra-op threads for `available` logical processors: at most 8; 2 when unknown (0).
std::size_t thread_count(std::size_t available);

struct OcrConfig {
  std::filesystem::path det_model;
  std::filesystem::path rec_model;
  std::optional<std::filesystem::path> det_yml;
  std::optional<std::filesystem::path> rec_yml;
  std::optional<std::filesystem::path> cls_model;
  // The recogniser's characters, one a line, for a recogniser whose metadata carries none.
  std::optional<std::filesystem::path> dict_file;
  std::size_t cls_height = 48;  // classifier input height in pixels
  std::size_t cls_width = 192;  // classifier input width: crops are resized to at most this and padded
  std::size_t threads = 2;      // threads a page is read on: the detector's pool; crop runs at once
  float min_score = 0.5f;       // recognised lines scoring below this are dropped
  float cls_thresh = 0.9f;      // a 180-degree answer above this turns the crop before recognition

  // The configuration of a model folder. It does not fail: a folder without a usable layout gets the
  // package paths, and missing files are found when the engine loads.
  static OcrConfig from_model_dir(const std::filesystem::path& dir);

  // The profile from both description files, or the built-in one when there are none; kind Model
  // "a package needs both model descriptions or neither" with exactly one.
  std::expected<profile::OcrProfile, OcrError> profile() const;

  bool operator==(const OcrConfig&) const = default;
};

// A failure of the ONNX Runtime binding as an error of kind Runtime carrying the runtime's message.
OcrError rt(const ort::Error& e);

// The text mask of a detector map (map_w × map_h values): one byte per pixel, set where the value is
// above `thresh`; with `use_dilation` grown by a 2×2 square (a pixel is also set when its left, upper
// or upper-left neighbour is).
std::vector<std::uint8_t> db_mask(std::span<const float> prob, std::size_t map_w, std::size_t map_h,
                                  float thresh, bool use_dilation);

// Turns the detector's probability map (map_w × map_h values, row-major; at least that many) into text
// quadrilaterals in page coordinates, ordered top-left, top-right, bottom-right, bottom-left, largest
// region first. The page size scales map pixels to page pixels; corners are clamped to [0, page size].
std::vector<geom::Quad> db_boxes(std::span<const float> prob, std::size_t map_w, std::size_t map_h,
                                 std::size_t max_candidates, float thresh, float box_thresh,
                                 float unclip_ratio, bool use_dilation, std::size_t page_w,
                                 std::size_t page_h);

// One recognised character: a dictionary entry (or a single space for the space class) and its extent
// along the line as fractions in [0, 1] from the reading start.
struct OcrChar {
  std::string text;
  float start = 0;
  float end = 0;
  float score = 0;  // the recogniser's value for the chosen class at its time step

  bool operator==(const OcrChar&) const = default;
};

// One recognised line: never empty or white space only; `quad` in page pixels starts at the corner where
// reading starts and goes round clockwise on the page; `score` is the mean of the character scores.
struct OcrLine {
  std::string text;
  std::vector<OcrChar> chars;
  geom::Quad quad{};
  float score = 0;

  bool operator==(const OcrLine&) const = default;
};

// A character emitted by the CTC decoder: its text, the time step that emitted it and the class value.
struct Decoded {
  std::string text;
  std::size_t step = 0;
  float score = 0;

  bool operator==(const Decoded&) const = default;
};

// The result of reading a page once.
struct PageRead {
  std::vector<OcrLine> lines;
  std::size_t classified = 0;  // crops the direction classifier judged
  std::size_t rotated = 0;     // crops whose kept reading was the turned one (dropped lines included)
};

// The direction classifier's answer for a crop.
struct Direction {
  bool turned = false;  // upside down
  float score = 0;      // the larger class value
};

// A crop's text as the recogniser read it.
struct CropText {
  std::string text;
  float score = 0;
  std::vector<OcrChar> chars;
};

// Greedy CTC over `steps` rows of `classes` values: per row the first largest class; a class other than
// the blank (0) that differs from the previous row's class emits `dict`[class − 1], or a single space for
// class dict.size() + 1 when `use_space_char`. The caller has checked that classes = dict.size() + 1
// (+ 1 with the space) and that `values` holds steps × classes values.
std::vector<Decoded> ctc_decode(std::span<const float> values, std::size_t steps, std::size_t classes,
                                std::span<const std::string> dict, bool use_space_char);

// The entries of a "character" metadata value: pieces between line feeds, trailing carriage returns
// removed, empty pieces dropped (a lone space stays an entry).
std::vector<std::string> split_dictionary(std::string_view text);

// The characters' extents along a line: decoded characters of a `steps`-step output over a tensor
// `tensor_width` wide holding a crop resized to `resized_width`; the first starts at 0, the last ends at 1.
std::vector<OcrChar> char_extents(std::span<const Decoded> decoded, std::size_t steps,
                                  std::size_t tensor_width, std::size_t resized_width);

// How the detector sees a page: the working image after the pre-shrink, the factor that maps its
// coordinates back to the page, and the detector input size (multiples of 32).
struct DetSize {
  std::size_t work_w = 0;
  std::size_t work_h = 0;
  float back = 1;
  std::size_t in_w = 0;
  std::size_t in_h = 0;

  bool operator==(const DetSize&) const = default;
};

// The largest detector input in pixels: a very thin page would otherwise ask for an input of gigabytes.
inline constexpr std::size_t MAX_DET_INPUT_PIXELS = 40'000'000;

// The detector sizing for a page of width × height pixels (both positive).
DetSize det_size(const profile::OcrProfile& p, std::size_t width, std::size_t height);

// Resized and tensor widths of a crop: `resized` columns hold the crop, the tensor is `tensor` wide.
struct CropWidths {
  std::size_t resized = 0;
  std::size_t tensor = 0;

  bool operator==(const CropWidths&) const = default;
};
CropWidths cls_widths(const OcrConfig& c, std::size_t crop_w, std::size_t crop_h);
CropWidths rec_widths(const profile::OcrProfile& p, std::size_t crop_w, std::size_t crop_h);

// Most crops in one classifier or recogniser run.
inline constexpr std::size_t MAX_BATCH = 8;

// The OCR engine: a text detector, a recogniser and an optional direction classifier, loaded once.
class OcrEngine {
 public:
  // Loads with the profile of `config` (its error returned as it is).
  static std::expected<OcrEngine, OcrError> load(const OcrConfig& config);
  // Loads the models: files must exist (Model "model file missing: <path>"), build (Model
  // "<path>: <runtime message>") and have an input and an output; the dictionary comes from the profile,
  // the recogniser's "character" metadata or the configuration's `dict_file` (Model "<path>: <system
  // error>" when that cannot be read), in that order, has at least 100 entries and agrees with a
  // declared class count.
  static std::expected<OcrEngine, OcrError> load_with_profile(const OcrConfig& config,
                                                              profile::OcrProfile profile);

  // The lines of a page, reading it a second time turned when most judged lines were upside down.
  // An empty page is the Input error "empty image".
  std::expected<std::vector<OcrLine>, OcrError> recognize(const image::Rgb& page) const;

  // The steps of `recognize`, in calling order.
  std::expected<PageRead, OcrError> read_page(const image::Rgb& page) const;
  // Text quadrilaterals in page pixels, in reading order.
  std::expected<std::vector<geom::Quad>, OcrError> detect(const image::Rgb& page) const;
  // None without a classifier or for an empty crop.
  std::expected<std::optional<Direction>, OcrError> classify_direction(const image::Rgb& crop) const;
  std::expected<CropText, OcrError> recognize_crop(const image::Rgb& crop) const;
  // The same for many crops at once, answers in the order of `crops`, each answer as the one-crop
  // call gives it. The classifier takes its crops in runs of up to MAX_BATCH; the recogniser takes
  // runs of up to MAX_BATCH crops of the same tensor width. A model whose input has a fixed batch
  // dimension takes one crop a run.
  std::expected<std::vector<std::optional<Direction>>, OcrError> classify_directions(
      std::span<const image::Rgb* const> crops) const;
  std::expected<std::vector<CropText>, OcrError> recognize_crops(
      std::span<const image::Rgb* const> crops) const;

  const profile::OcrProfile& profile() const { return profile_; }
  const OcrConfig& config() const { return config_; }
  const std::vector<std::string>& dict() const { return dict_; }
  bool has_classifier() const { return cls_.has_value(); }

 private:
  struct Model {
    ort::Session session;
    std::string input;
    std::string output;
    std::size_t batch = 1;  // most crops a run takes: 1 when the input's first dimension is fixed
  };
  OcrEngine(profile::OcrProfile profile, OcrConfig config, Model det, Model rec, std::optional<Model> cls,
            std::vector<std::string> dict);
  static std::expected<ort::Session, OcrError> open_model(const std::filesystem::path& path,
                                                          std::size_t threads);
  // The session with the names of its first input and output; an error when it lacks either.
  static std::expected<Model, OcrError> named(ort::Session session);
  // Runs `m` on one float tensor and returns its first output.
  std::expected<ort::Tensor, OcrError> run(const Model& m, std::vector<std::int64_t> shape,
                                           std::span<const float> values) const;

  profile::OcrProfile profile_;
  OcrConfig config_;
  Model det_;
  Model rec_;
  std::optional<Model> cls_;
  std::vector<std::string> dict_;
  // Helper threads free to read crop runs beside the calling threads: `threads` − 1, shared by all
  // calls at once.
  std::shared_ptr<std::atomic<std::size_t>> spare_;
};

}  // namespace ocr
