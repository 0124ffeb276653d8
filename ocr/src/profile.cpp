#include "ocr/src/profile.h"

// The detector's description is read completely, then the recogniser's. Each step list is walked in
// file order and a later step of a kind overrides an earlier one; the first fault ends the build, so a
// message names one problem. Messages are built here without the "detection yml: " / "recognition
// yml: " prefix, which from_yml adds for the whole side.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>
#include <tuple>

#include "engine/src/unicode.h"

namespace ocr::profile {

namespace {

using yaml::Yaml;
using Msg = std::unexpected<std::string>;

constexpr float DEFAULT_SCALE = 1.0f / 255.0f;
constexpr std::array<float, 3> IMAGENET_MEAN{0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> IMAGENET_STD{0.229f, 0.224f, 0.225f};
constexpr std::array<float, 3> HALVES{0.5f, 0.5f, 0.5f};
constexpr std::size_t MAX_SIDE_LIMIT = 4000;
constexpr std::size_t REC_MAX_WIDTH = 3200;
constexpr std::size_t MIN_DICTIONARY = 100;
// Description files and character lists are a few tens of KiB (a dictionary of 6,623 entries is about
// 60 KiB).
constexpr std::uintmax_t MAX_TEXT_FILE_BYTES = 64u << 20;

constexpr std::string_view IGNORED_STEPS[] = {"KeepKeys",         "ToCHWImage",     "DetLabelEncode",
                                              "CTCLabelEncode",   "SARLabelEncode", "NRTRLabelEncode",
                                              "MultiLabelEncode", "RecAug",         "RecConAug"};

bool ignored(std::string_view step) {
  return std::find(std::begin(IGNORED_STEPS), std::end(IGNORED_STEPS), step) != std::end(IGNORED_STEPS);
}

bool present(const Yaml* params, std::string_view key) { return params && params->get(key); }

bool present_not_null(const Yaml* params, std::string_view key) {
  const Yaml* v = params ? params->get(key) : nullptr;
  return v && !v->is_null();
}

// Some("text") when the value is text, None otherwise.
std::string option_debug(const Yaml* v) {
  const std::string* s = v ? v->as_str() : nullptr;
  return s ? "Some(" + yaml::quoted(*s) + ")" : "None";
}

std::expected<void, std::string> read_detector(const Yaml& root, OcrProfile& p) {
  const Yaml* list = root.path({"PreProcess", "transform_ops"});
  if (!list || !list->as_seq()) return Msg("no PreProcess.transform_ops");
  const auto steps = ops(*list->as_seq());
  if (!steps) return Msg(steps.error());
  bool normalize = false;
  for (const Op& op : *steps) {
    const Yaml* params = op.params;
    if (op.name == "DecodeImage") {
      const auto bgr = channel_order(params);
      if (!bgr) return Msg(bgr.error());
      p.det_norm.bgr = *bgr;
    } else if (op.name == "NormalizeImage") {
      normalize = true;
      p.det_norm.scale = DEFAULT_SCALE;
      if (present_not_null(params, "scale")) {
        const auto scale = params->get("scale")->as_f32();
        if (!scale) return Msg("scale is not a number: " + params->get("scale")->debug());
        p.det_norm.scale = *scale;
      }
      const auto mean = three(params, "mean", IMAGENET_MEAN);
      if (!mean) return Msg(mean.error());
      const auto std = three(params, "std", IMAGENET_STD);
      if (!std) return Msg(std.error());
      p.det_norm.mean = *mean;
      p.det_norm.std = *std;
    } else if (op.name == "DetResizeForTest") {
      if (params->is_null()) continue;
      if (present(params, "image_shape") || present(params, "input_shape"))
        return Msg("fixed-size detector input (image_shape) is not supported");
      if (present(params, "resize_long")) {
        const auto side = params->get("resize_long")->as_usize();
        if (!side) return Msg("resize_long is not a number");
        p.limit_type = LimitType::ResizeLong;
        p.limit_side_len = *side;
      } else if (present(params, "limit_side_len")) {
        const auto side = params->get("limit_side_len")->as_usize();
        if (!side) return Msg("limit_side_len is not a number");
        p.limit_side_len = *side;
        const Yaml* type = params->get("limit_type");
        const std::string* text = type ? type->as_str() : nullptr;
        p.limit_type = LimitType::Min;
        if (text && *text == "max") {
          p.limit_type = LimitType::Max;
        } else if (text && *text == "resize_long") {
          p.limit_type = LimitType::ResizeLong;
        } else if (text && *text != "min") {
          return Msg("unsupported limit_type " + *text);
        }
      }
    } else if (!ignored(op.name)) {
      return Msg("unsupported preprocessing step " + std::string(op.name));
    }
  }
  if (!normalize) return Msg("no NormalizeImage step");
  if (std::find(p.det_norm.std.begin(), p.det_norm.std.end(), 0.0f) != p.det_norm.std.end())
    return Msg("a std of zero");

  const Yaml* post = root.get("PostProcess");
  if (!post) return Msg("no PostProcess");
  const Yaml* name = post->get("name");
  if (!name || !name->as_str() || *name->as_str() != "DBPostProcess")
    return Msg("unsupported detection postprocess " + option_debug(name));
  if (const Yaml* v = post->get("box_type"); v && v->as_str() && *v->as_str() != "quad")
    return Msg("unsupported box_type " + *v->as_str() + " (quadrilateral boxes only)");
  if (const Yaml* v = post->get("score_mode"); v && v->as_str() && *v->as_str() != "fast")
    return Msg("unsupported score_mode " + *v->as_str());
  p.use_dilation = false;
  if (present_not_null(post, "use_dilation")) {
    const auto b = post->get("use_dilation")->as_bool();
    if (!b) return Msg("use_dilation is not a boolean");
    p.use_dilation = *b;
  }
  for (auto [key, field, fallback] :
       {std::tuple{"thresh", &p.thresh, 0.3f}, std::tuple{"box_thresh", &p.box_thresh, 0.7f},
        std::tuple{"unclip_ratio", &p.unclip_ratio, 2.0f}}) {
    const auto v = num(post, key);
    if (!v) return Msg(v.error());
    *field = v->value_or(fallback);
  }
  p.max_candidates = 1000;
  if (present(post, "max_candidates")) {
    const auto n = post->get("max_candidates")->as_usize();
    if (!n) return Msg("max_candidates is not a number");
    p.max_candidates = *n;
  }
  for (auto [key, value] : {std::pair{"thresh", p.thresh}, std::pair{"box_thresh", p.box_thresh}}) {
    if (!(value >= 0.0f && value < 1.0f))
      return Msg(std::string(key) + " " + float_text(value) + " outside [0, 1)");
  }
  if (!(p.unclip_ratio > 0.0f && p.unclip_ratio < 10.0f))
    return Msg("unclip_ratio " + float_text(p.unclip_ratio) + " out of range");

  p.det_name = model_name(root);
  p.max_side_len.reset();
  p.max_side_limit = MAX_SIDE_LIMIT;
  return {};
}

std::expected<void, std::string> read_recognizer(const Yaml& root, OcrProfile& p) {
  const Yaml* list = root.path({"PreProcess", "transform_ops"});
  if (!list || !list->as_seq()) return Msg("no PreProcess.transform_ops");
  const auto steps = ops(*list->as_seq());
  if (!steps) return Msg(steps.error());
  bool bgr = true;
  bool resize = false;
  for (const Op& op : *steps) {
    if (op.name == "DecodeImage") {
      const auto order = channel_order(op.params);
      if (!order) return Msg(order.error());
      bgr = *order;
    } else if (op.name == "RecResizeImg") {
      const Yaml* shape = op.params->get("image_shape");
      if (!shape || !shape->as_seq()) return Msg("RecResizeImg without image_shape");
      std::vector<std::size_t> dims;
      std::string written;
      for (const Yaml& item : *shape->as_seq()) {
        if (const auto d = item.as_usize()) dims.push_back(*d);
        written += (written.empty() ? "" : ", ") + item.debug();
      }
      if (dims.size() != 3 || dims[0] != 3 || dims[1] == 0 || dims[2] == 0)
        return Msg("unsupported recognition image_shape [" + written + "]");
      p.rec_height = dims[1];
      p.rec_width = dims[2];
      resize = true;
    } else if (!ignored(op.name)) {
      return Msg("unsupported preprocessing step " + std::string(op.name));
    }
  }
  if (!resize) return Msg("no RecResizeImg step");

  const Yaml* post = root.get("PostProcess");
  if (!post) return Msg("no PostProcess");
  const Yaml* name = post->get("name");
  if (!name || !name->as_str() || *name->as_str() != "CTCLabelDecode")
    return Msg("unsupported recognition decoder " + option_debug(name) + " (CTC only)");
  const Yaml* dict = post->get("character_dict");
  if (!dict || !dict->as_seq()) return Msg("no PostProcess.character_dict");
  std::vector<std::string> entries;
  entries.reserve(dict->as_seq()->size());
  for (const Yaml& item : *dict->as_seq()) {
    const std::string number = std::to_string(entries.size() + 1);
    if (!item.as_str()) return Msg("dictionary entry " + number + " is not a string: " + item.debug());
    if (item.as_str()->empty()) return Msg("dictionary entry " + number + " is empty");
    entries.push_back(*item.as_str());
  }
  if (entries.size() < MIN_DICTIONARY)
    return Msg("suspicious dictionary of " + std::to_string(entries.size()) + " entries");
  p.use_space_char = true;
  if (present_not_null(post, "use_space_char")) {
    const auto b = post->get("use_space_char")->as_bool();
    if (!b) return Msg("use_space_char is not a boolean");
    p.use_space_char = *b;
  }

  p.rec_name = model_name(root);
  p.rec_max_width = REC_MAX_WIDTH;
  p.rec_norm = {DEFAULT_SCALE, HALVES, HALVES, bgr};
  p.dict = std::move(entries);
  return {};
}

}  // namespace

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  const auto failed = [&](const std::string& why) { return std::unexpected(path.string() + ": " + why); };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return failed(std::generic_category().message(errno));
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
    text.append(buf, n);
    if (text.size() > MAX_TEXT_FILE_BYTES) return failed("file larger than 64 MiB");
    if (n < sizeof buf) break;
  }
  if (std::ferror(f.get())) return failed(std::generic_category().message(errno));
  if (!unicode::is_valid_utf8(text)) return failed("stream did not contain valid UTF-8");
  return text;
}

std::string float_text(float value) {
  char buf[128];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::expected<std::vector<Op>, std::string> ops(const Yaml::Seq& items) {
  std::vector<Op> out;
  out.reserve(items.size());
  for (const Yaml& item : items) {
    const Yaml::Map* m = item.as_map();
    if (!m || m->size() != 1) return Msg("unexpected transform op " + item.debug());
    out.push_back({m->front().first, &m->front().second});
  }
  return out;
}

std::expected<bool, std::string> channel_order(const Yaml* params) {
  const Yaml* mode = params ? params->get("img_mode") : nullptr;
  const std::string* text = mode ? mode->as_str() : nullptr;
  if (!text || *text == "BGR") return true;
  if (*text == "RGB") return false;
  return Msg("unsupported img_mode " + *text);
}

std::expected<std::optional<float>, std::string> num(const Yaml* params, std::string_view key) {
  const Yaml* v = params ? params->get(key) : nullptr;
  if (!v || v->is_null()) return std::nullopt;
  if (const auto f = v->as_f32()) return *f;
  return Msg(std::string(key) + " is not a number: " + v->debug());
}

std::expected<std::array<float, 3>, std::string> three(const Yaml* params, std::string_view key,
                                                       std::array<float, 3> fallback) {
  const Yaml* v = params ? params->get(key) : nullptr;
  if (!v || v->is_null()) return fallback;
  const Yaml::Seq* items = v->as_seq();
  if (!items) return Msg(std::string(key) + " is not a list");
  if (items->size() != 3)
    return Msg(std::string(key) + " has " + std::to_string(items->size()) + " values, expected 3");
  std::array<float, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto f = (*items)[i].as_f32();
    if (!f) return Msg(std::string(key) + " value " + (*items)[i].debug() + " is not a number");
    out[i] = *f;
  }
  return out;
}

std::string model_name(const Yaml& root) {
  const Yaml* name = root.path({"Global", "model_name"});
  return name && name->as_str() ? *name->as_str() : "(unnamed)";
}

std::expected<OcrProfile, std::string> OcrProfile::from_yml(std::string_view det_yml,
                                                            std::string_view rec_yml) {
  const auto det = yaml::parse(det_yml);
  if (!det) return Msg("detection yml: " + det.error());
  const auto rec = yaml::parse(rec_yml);
  if (!rec) return Msg("recognition yml: " + rec.error());
  OcrProfile p;
  if (auto r = read_detector(*det, p); !r) return Msg("detection yml: " + r.error());
  if (auto r = read_recognizer(*rec, p); !r) return Msg("recognition yml: " + r.error());
  return p;
}

std::expected<OcrProfile, OcrError> OcrProfile::from_yml_files(const std::filesystem::path& det_yml,
                                                               const std::filesystem::path& rec_yml) {
  const auto det = read_text(det_yml);
  if (!det) return std::unexpected(OcrError::model(det.error()));
  const auto rec = read_text(rec_yml);
  if (!rec) return std::unexpected(OcrError::model(rec.error()));
  auto p = from_yml(*det, *rec);
  if (!p) return std::unexpected(OcrError::model("model description: " + p.error()));
  return std::move(*p);
}

OcrProfile OcrProfile::pp_ocrv4_rapidocr() {
  OcrProfile p;
  p.max_side_len = 2000;
  p.limit_type = LimitType::Min;
  p.limit_side_len = 736;
  p.max_side_limit.reset();
  p.det_norm = {DEFAULT_SCALE, HALVES, HALVES, true};
  p.thresh = 0.3f;
  p.box_thresh = 0.5f;
  p.unclip_ratio = 1.6f;
  p.max_candidates = 1000;
  p.use_dilation = true;
  p.rec_height = 48;
  p.rec_width = 320;
  p.rec_max_width.reset();
  p.rec_norm = {DEFAULT_SCALE, HALVES, HALVES, true};
  p.dict.reset();
  p.use_space_char = true;
  p.det_name = "ch_PP-OCRv4_det (RapidOCR 1.4.4)";
  p.rec_name = "ch_PP-OCRv4_rec (RapidOCR 1.4.4)";
  return p;
}

}  // namespace ocr::profile
