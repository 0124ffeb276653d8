// The OCR runner: the PP-OCR text detector, direction classifier and recogniser on ONNX Runtime,
// through the binding in ner/src/ort.h.
//
// This header holds the configuration side: the two layouts of an OCR model folder, the configuration
// built from a folder, and the post-processing that turns the detector's probability map into text
// boxes. Paths are the folder joined with fixed file names; nothing here is cached. Every function is
// thread-safe (the only outside inputs are the folder's files and the processor count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "ocr/src/geom.h"
#include "ocr/src/ocr_error.h"
#include "ocr/src/profile.h"

struct OrtApi;
struct OrtStatus;

namespace ocr {

// The two installations of an OCR model folder. In both, an optional direction classifier is the file
// "ch_ppocr_mobile_v2.0_cls_infer.onnx" directly in the folder.
enum class ModelLayout {
  Package,  // "det/inference.onnx", "det/inference.yml", "rec/inference.onnx", "rec/inference.yml"
  Flat,     // "ch_PP-OCRv4_det_infer.onnx" and "ch_PP-OCRv4_rec_infer.onnx", no descriptions
};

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
  std::size_t cls_height = 48;  // classifier input height in pixels
  std::size_t cls_width = 192;  // classifier input width: crops are resized to at most this and padded
  std::size_t threads = 2;      // intra-op threads of every inference session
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

// An ONNX Runtime failure as an error of kind Runtime carrying the runtime's message; releases `status`.
OcrError rt(const OrtApi* api, OrtStatus* status);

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

}  // namespace ocr
