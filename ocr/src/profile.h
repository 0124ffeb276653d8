// The processing profile of an OCR model set: how the detector and the recogniser want their input
// prepared and their output read. It comes either from the two description files of a model package
// ("det/inference.yml", "rec/inference.yml", read with yaml::parse) or built in, for the bare PP-OCRv4
// models. A profile is a plain value; building one touches no shared state.
//
// Description messages are English; every fault found while reading the detector's description starts
// with "detection yml: ", every one in the recogniser's with "recognition yml: ".
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/src/ocr_error.h"
#include "ocr/src/yaml.h"

namespace ocr::profile {

// How `limit_side_len` sizes the detector input.
enum class LimitType {
  Min,         // the shorter side is scaled up to it when shorter; never down
  Max,         // the longer side is scaled down to it when longer
  ResizeLong,  // the longer side is scaled to it in any case
};

// A channel value becomes (byte × scale − mean[c]) / std[c], c the tensor plane. With `bgr` the planes
// take blue, green, red from an RGB page (plane 0 is blue, with mean[0] and std[0]); else red, green, blue.
struct Normalize {
  float scale = 1.0f / 255.0f;
  std::array<float, 3> mean{0.5f, 0.5f, 0.5f};
  std::array<float, 3> std{0.5f, 0.5f, 0.5f};
  bool bgr = true;

  bool operator==(const Normalize&) const = default;
};

struct OcrProfile {
  // Detector.
  std::optional<std::size_t> max_side_len;  // the page is first shrunk so its longer side fits this
  LimitType limit_type = LimitType::Min;
  std::size_t limit_side_len = 736;
  std::optional<std::size_t> max_side_limit;  // cap on the detector input's longer side after the limit
  Normalize det_norm;
  float thresh = 0.3f;        // map value above which a pixel is text
  float box_thresh = 0.7f;    // mean map value below which a box is dropped
  float unclip_ratio = 2.0f;  // how far a box is grown
  std::size_t max_candidates = 1000;
  bool use_dilation = false;
  // Recogniser.
  std::size_t rec_height = 48;
  std::size_t rec_width = 320;               // narrower crops are padded to this
  std::optional<std::size_t> rec_max_width;  // the widest a resized crop may become
  Normalize rec_norm;
  std::optional<std::vector<std::string>> dict;  // none: the engine reads the model's own
  bool use_space_char = true;
  std::string det_name;
  std::string rec_name;

  // Reads the two description files whole (UTF-8). Fails with kind Model: "<path>: <system error>"
  // for a file that cannot be read, "model description: <message>" for a fault in its content.
  static std::expected<OcrProfile, OcrError> from_yml_files(const std::filesystem::path& det_yml,
                                                            const std::filesystem::path& rec_yml);
  // Builds the profile from the texts of the two descriptions; the detector's is read first, whole.
  static std::expected<OcrProfile, std::string> from_yml(std::string_view det_yml, std::string_view rec_yml);
  // The settings used with the bare PP-OCRv4 detector and recogniser.
  static OcrProfile pp_ocrv4_rapidocr();

  bool operator==(const OcrProfile&) const = default;
};

// One transform step of a description: its name and its parameters (pointing into the parsed value).
struct Op {
  std::string_view name;
  const yaml::Yaml* params = nullptr;
};

// The steps of a "transform_ops" list; each item must be a mapping of exactly one pair.
std::expected<std::vector<Op>, std::string> ops(const yaml::Yaml::Seq& items);
// BGR (true) or RGB (false) from a DecodeImage step's "img_mode"; BGR when the key or its text is missing.
std::expected<bool, std::string> channel_order(const yaml::Yaml* params);
// The number under `key`; none when the parameters are not a mapping, lack the key or hold null there.
std::expected<std::optional<float>, std::string> num(const yaml::Yaml* params, std::string_view key);
// Three numbers under `key`, or `fallback` when the key is missing or null.
std::expected<std::array<float, 3>, std::string> three(const yaml::Yaml* params, std::string_view key,
                                                       std::array<float, 3> fallback);
// Global.model_name of a description, or "(unnamed)".
std::string model_name(const yaml::Yaml& root);

// A text file of a model folder (a description, a character list) read whole as UTF-8: "<path>: <system
// error>" when it cannot be read, is larger than 64 MiB or is not UTF-8.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path);

// The shortest decimal text without exponent that reads back as the same float (1.0 → "1").
std::string float_text(float value);

}  // namespace ocr::profile
