#include "ocr/src/ocr.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "engine/src/unicode.h"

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

constexpr const char* FLAT_DET = "ch_PP-OCRv4_det_infer.onnx";
constexpr const char* FLAT_REC = "ch_PP-OCRv4_rec_infer.onnx";
constexpr const char* CLASSIFIER = "ch_ppocr_mobile_v2.0_cls_infer.onnx";
// The character list beside a recogniser that carries none: one entry a line, the blank before the
// first and the space after the last (the PP-OCR class order).
constexpr const char* CHARACTER_LIST = "ppocr_keys_v1.txt";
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
                  [&](std::string_view f) { return is_file(dir / f); }))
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
  if (is_file(dir / CHARACTER_LIST)) c.dict_file = dir / CHARACTER_LIST;
  c.threads = thread_count(available_processors());
  return c;
}

std::expected<profile::OcrProfile, OcrError> OcrConfig::profile() const {
  if (det_yml && rec_yml) return profile::OcrProfile::from_yml_files(*det_yml, *rec_yml);
  if (!det_yml && !rec_yml) return profile::OcrProfile::pp_ocrv4_rapidocr();
  return std::unexpected(OcrError::model("a package needs both model descriptions or neither"));
}

OcrError rt(const ort::Error& e) { return OcrError::runtime(e.message); }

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

// The engine. Each call builds its own tensors and images; the sessions are only run, so one engine
// serves many threads. Sizes follow the profile in f32 with the operation order written beside them.
namespace ocr {
namespace {

constexpr float SECOND_READ_BELOW = 0.9f;    // a first reading scoring below this is tried turned too
constexpr float TURNED_PAGE_WEIGHT = 0.95f;  // share of the first read's weight a turned page read must reach
constexpr std::size_t DET_BAND_ROWS = 128;   // rows of the detector input one thread writes at a time

std::string path_text(const std::filesystem::path& p) { return p.string(); }

// Rounds n ÷ 32 to the nearest whole number, halves away from zero, times 32; at least 32.
std::size_t multiple_of_32(std::size_t n) { return std::max<std::size_t>(32, (n + 16) / 32 * 32); }

std::int64_t dim(std::size_t n) { return static_cast<std::int64_t>(n); }

std::size_t ceil_size(float v) { return geom::trunc_size(std::ceil(v)); }

// The turned reading's corners: the same quadrilateral starting at the bottom-right.
geom::Quad turned_quad(const geom::Quad& q) { return {q[2], q[3], q[0], q[1]}; }

bool blank_text(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// Runs job(0) … job(n − 1) on the caller's thread and on as many helper threads as `spare` lends
// (at most n − 1); helpers give their places back when done, so calls running at once share them.
// Each job runs once. The answer is the failure of the lowest-numbered job that failed, as a run in
// order would meet first; an exception a job throws (on any thread) is thrown again on the caller's.
template <class Job>
std::optional<OcrError> run_jobs(std::size_t n, std::atomic<std::size_t>& spare, const Job& job) {
  std::vector<std::optional<OcrError>> failures(n);
  std::vector<std::exception_ptr> thrown(n);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        failures[i] = job(i);
      } catch (...) {
        thrown[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  while (helpers.size() + 1 < n) {
    std::size_t free = spare.load();
    while (free > 0 && !spare.compare_exchange_weak(free, free - 1)) {
    }
    if (free == 0) break;
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      ++spare;
      break;  // no thread to be had: the ones running finish the work
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  spare += helpers.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (thrown[i]) std::rethrow_exception(thrown[i]);
    if (failures[i]) return std::move(failures[i]);
  }
  return std::nullopt;
}

float read_weight(const std::vector<OcrLine>& lines) {
  float w = 0;
  for (const OcrLine& l : lines) w += l.score * static_cast<float>(unicode::char_count(l.text));
  return w;
}

}  // namespace

std::vector<std::string> split_dictionary(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view piece = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!piece.empty()) entries.emplace_back(piece);
  }
  return entries;
}

std::vector<Decoded> ctc_decode(std::span<const float> values, std::size_t steps, std::size_t classes,
                                std::span<const std::string> dict, bool use_space_char) {
  std::vector<Decoded> out;
  std::size_t previous = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* row = values.data() + t * classes;
    std::size_t k = 0;
    float v = std::numeric_limits<float>::lowest();
    for (std::size_t c = 0; c < classes; ++c) {
      if (row[c] > v) {
        v = row[c];
        k = c;
      }
    }
    if (k != 0 && k != previous) {
      const bool space = use_space_char && k == dict.size() + 1;
      out.push_back({space ? std::string(" ") : dict[k - 1], t, v});
    }
    previous = k;
  }
  return out;
}

std::vector<OcrChar> char_extents(std::span<const Decoded> decoded, std::size_t steps,
                                  std::size_t tensor_width, std::size_t resized_width) {
  const float t = static_cast<float>(steps), pw = static_cast<float>(tensor_width);
  const float rw = static_cast<float>(resized_width);
  auto centre = [&](std::size_t s) { return ((static_cast<float>(s) + 0.5f) / t) * pw; };
  std::vector<OcrChar> chars;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const float start = i == 0 ? 0.0f : (centre(decoded[i - 1].step) + centre(decoded[i].step)) * 0.5f;
    const float end =
        i + 1 == decoded.size() ? rw : (centre(decoded[i].step) + centre(decoded[i + 1].step)) * 0.5f;
    chars.push_back({decoded[i].text, std::clamp(start / rw, 0.0f, 1.0f), std::clamp(end / rw, 0.0f, 1.0f),
                     decoded[i].score});
  }
  return chars;
}

DetSize det_size(const profile::OcrProfile& p, std::size_t width, std::size_t height) {
  DetSize d{width, height, 1.0f, 0, 0};
  const std::size_t longer = std::max(width, height);
  if (p.max_side_len && longer > *p.max_side_len) {
    const float t = static_cast<float>(*p.max_side_len) / static_cast<float>(longer);
    d.work_w = std::max<std::size_t>(geom::trunc_size(t * static_cast<float>(width)), 1);
    d.work_h = std::max<std::size_t>(geom::trunc_size(t * static_cast<float>(height)), 1);
    d.back = 1.0f / t;
  }
  const float shorter_side = static_cast<float>(std::max<std::size_t>(std::min(d.work_w, d.work_h), 1));
  const float longer_side = static_cast<float>(std::max<std::size_t>(std::max(d.work_w, d.work_h), 1));
  const float limit = static_cast<float>(p.limit_side_len);
  float ratio = 1.0f;
  switch (p.limit_type) {
    case profile::LimitType::Min:
      if (shorter_side < limit) ratio = limit / shorter_side;
      break;
    case profile::LimitType::Max:
      if (longer_side > limit) ratio = limit / longer_side;
      break;
    case profile::LimitType::ResizeLong:
      ratio = limit / longer_side;
      break;
  }
  float w = ratio * static_cast<float>(d.work_w), h = ratio * static_cast<float>(d.work_h);
  if (p.max_side_limit && std::max(w, h) > static_cast<float>(*p.max_side_limit)) {
    const float s = static_cast<float>(*p.max_side_limit) / std::max(w, h);
    w *= s;
    h *= s;
  }
  d.in_w = multiple_of_32(geom::trunc_size(w));
  d.in_h = multiple_of_32(geom::trunc_size(h));
  // A thin page under the Min rule asks for a huge input: shrink both sides until the rounded size fits.
  const double cap = static_cast<double>(MAX_DET_INPUT_PIXELS);
  if (static_cast<double>(d.in_w) * static_cast<double>(d.in_h) > cap) {
    double s = std::sqrt(cap / (static_cast<double>(w) * static_cast<double>(h)));
    for (;;) {
      d.in_w = multiple_of_32(static_cast<std::size_t>(static_cast<double>(w) * s));
      d.in_h = multiple_of_32(static_cast<std::size_t>(static_cast<double>(h) * s));
      if (static_cast<double>(d.in_w) * static_cast<double>(d.in_h) <= cap) break;
      s *= 0.97;
    }
  }
  return d;
}

CropWidths cls_widths(const OcrConfig& c, std::size_t crop_w, std::size_t crop_h) {
  const float aspect = static_cast<float>(crop_w) / static_cast<float>(crop_h);
  const std::size_t w = std::clamp<std::size_t>(ceil_size(aspect * static_cast<float>(c.cls_height)), 1,
                                                std::max<std::size_t>(c.cls_width, 1));
  return {w, std::max<std::size_t>(c.cls_width, 1)};
}

CropWidths rec_widths(const profile::OcrProfile& p, std::size_t crop_w, std::size_t crop_h) {
  const float aspect = static_cast<float>(crop_w) / static_cast<float>(crop_h);
  std::size_t rw = std::max<std::size_t>(ceil_size(aspect * static_cast<float>(p.rec_height)), 1);
  if (p.rec_max_width) rw = std::min(rw, std::max<std::size_t>(*p.rec_max_width, 1));
  return {rw, std::max(rw, p.rec_width)};
}

OcrEngine::OcrEngine(profile::OcrProfile profile, OcrConfig config, Model det, Model rec,
                     std::optional<Model> cls, std::vector<std::string> dict)
    : profile_(std::move(profile)),
      config_(std::move(config)),
      det_(std::move(det)),
      rec_(std::move(rec)),
      cls_(std::move(cls)),
      dict_(std::move(dict)),
      spare_(std::make_shared<std::atomic<std::size_t>>(std::max<std::size_t>(config_.threads, 1) - 1)) {}

std::expected<ort::Session, OcrError> OcrEngine::open_model(const std::filesystem::path& path,
                                                            std::size_t threads) {
  if (!is_file(path)) return std::unexpected(OcrError::model("model file missing: " + path_text(path)));
  auto session = ort::Session::open(
      path, {.threads = threads, .mem_pattern = false, .spinning = false, .shared_pool = true});
  if (!session) {
    if (session.error().kind == ort::Error::Kind::Model)
      return std::unexpected(OcrError::model(path_text(path) + ": " + session.error().message));
    return std::unexpected(rt(session.error()));
  }
  return std::move(*session);
}

std::expected<OcrEngine::Model, OcrError> OcrEngine::named(ort::Session session) {
  if (session.inputs().empty() || session.outputs().empty())
    return std::unexpected(OcrError::model("model without inputs/outputs"));
  std::string input = session.inputs()[0].name, output = session.outputs()[0].name;
  const auto& shape = session.inputs()[0].shape;
  const std::size_t batch = !shape.empty() && shape[0] > 0 ? 1 : MAX_BATCH;
  return Model{std::move(session), std::move(input), std::move(output), batch};
}

std::expected<OcrEngine, OcrError> OcrEngine::load(const OcrConfig& config) {
  auto p = config.profile();
  if (!p) return std::unexpected(p.error());
  return load_with_profile(config, std::move(*p));
}

std::expected<OcrEngine, OcrError> OcrEngine::load_with_profile(const OcrConfig& config,
                                                                profile::OcrProfile profile) {
  // The model files are opened side by side; their failures are taken in the order detector,
  // recogniser, then their names, then the classifier. The crops of a page are many small runs: the
  // recogniser and the classifier run one crop run a thread over `threads` threads with no pool of
  // their own, which keeps every thread busy where a pool would wait between runs.
  std::vector<std::filesystem::path> files{config.det_model, config.rec_model};
  if (config.cls_model) files.push_back(*config.cls_model);
  std::vector<std::optional<std::expected<ort::Session, OcrError>>> opened(files.size());
  std::atomic<std::size_t> loaders = std::max<std::size_t>(config.threads, 1) - 1;
  run_jobs(files.size(), loaders, [&](std::size_t i) -> std::optional<OcrError> {
    opened[i].emplace(open_model(files[i], i == 0 ? config.threads : 1));
    return std::nullopt;
  });
  for (std::size_t i = 0; i < 2; ++i)
    if (!*opened[i]) return std::unexpected(opened[i]->error());
  auto det = named(std::move(**opened[0]));
  if (!det) return std::unexpected(det.error());
  auto rec = named(std::move(**opened[1]));
  if (!rec) return std::unexpected(rec.error());
  std::optional<Model> cls;
  if (config.cls_model) {
    if (!*opened[2]) return std::unexpected(opened[2]->error());
    auto m = named(std::move(**opened[2]));
    if (!m) return std::unexpected(m.error());
    cls = std::move(*m);
  }

  std::vector<std::string> dict;
  if (profile.dict) {
    dict = *profile.dict;
  } else {
    auto meta = rec->session.metadata("character");
    if (!meta) return std::unexpected(rt(meta.error()));
    if (*meta) {
      dict = split_dictionary(**meta);
    } else if (config.dict_file) {
      auto text = profile::read_text(*config.dict_file);
      if (!text) return std::unexpected(OcrError::model(std::move(text.error())));
      dict = split_dictionary(*text);
    } else {
      return std::unexpected(
          OcrError::model("recognition model without a 'character' dictionary in its metadata"));
    }
  }
  if (dict.size() < 100)
    return std::unexpected(
        OcrError::model("suspicious dictionary of " + std::to_string(dict.size()) + " entries"));

  const std::size_t implied = dict.size() + 1 + (profile.use_space_char ? 1 : 0);
  const ort::ValueInfo& out = rec->session.outputs()[0];
  if (out.is_tensor && !out.shape.empty() && out.shape.back() > 0 &&
      static_cast<std::uint64_t>(out.shape.back()) != implied) {
    return std::unexpected(OcrError::model("the recognition model has " + std::to_string(out.shape.back()) +
                                           " classes, its dictionary implies " + std::to_string(implied)));
  }
  return OcrEngine(std::move(profile), config, std::move(*det), std::move(*rec), std::move(cls),
                   std::move(dict));
}

std::expected<ort::Tensor, OcrError> OcrEngine::run(const Model& m, std::vector<std::int64_t> shape,
                                                    std::span<const float> values) const {
  const ort::Input input = ort::Input::f32(m.input, std::move(shape), values);
  auto out = m.session.run(std::span(&input, 1), std::span(&m.output, 1));
  if (!out) return std::unexpected(rt(out.error()));
  return std::move(out->front());
}

std::expected<std::vector<geom::Quad>, OcrError> OcrEngine::detect(const image::Rgb& page) const {
  if (page.empty()) return std::unexpected(OcrError::input("empty image"));
  const DetSize size = det_size(profile_, page.width, page.height);
  image::Rgb shrunk;
  if (size.work_w != page.width || size.work_h != page.height)
    shrunk = image::resize_bilinear(page, size.work_w, size.work_h);
  const image::Rgb& work = shrunk.empty() ? page : shrunk;
  // The input is resized and normalised straight into the tensor, in bands of rows side by side.
  const std::size_t values = 3 * size.in_w * size.in_h;
  const auto planes = std::make_unique_for_overwrite<float[]>(values);
  const std::size_t bands = (size.in_h + DET_BAND_ROWS - 1) / DET_BAND_ROWS;
  run_jobs(bands, *spare_, [&](std::size_t band) -> std::optional<OcrError> {
    image::write_resized_nchw(work, size.in_w, size.in_h, profile_.det_norm, planes.get(),
                              band * DET_BAND_ROWS, (band + 1) * DET_BAND_ROWS);
    return std::nullopt;
  });
  auto out = run(det_, {1, 3, dim(size.in_h), dim(size.in_w)}, std::span<const float>(planes.get(), values));
  if (!out) return std::unexpected(out.error());
  const auto& shape = out->shape;
  if (shape.size() != 3 && shape.size() != 4)
    return std::unexpected(OcrError::model("unexpected detection output shape " + ort::shape_text(shape)));
  const auto map_h = static_cast<std::size_t>(std::max<std::int64_t>(shape[shape.size() - 2], 0));
  const auto map_w = static_cast<std::size_t>(std::max<std::int64_t>(shape[shape.size() - 1], 0));
  if (map_h != 0 && map_w > out->values.size() / map_h)
    return std::unexpected(OcrError::model("detection output shorter than its shape"));
  if (map_w == 0 || map_h == 0) return std::vector<geom::Quad>{};
  auto quads = db_boxes(std::span(out->values).first(map_w * map_h), map_w, map_h, profile_.max_candidates,
                        profile_.thresh, profile_.box_thresh, profile_.unclip_ratio, profile_.use_dilation,
                        size.work_w, size.work_h);
  for (geom::Quad& q : quads)
    for (geom::Pt& pt : q) {
      pt.x *= size.back;
      pt.y *= size.back;
    }
  geom::sort_quads(quads);
  return quads;
}

std::expected<std::optional<Direction>, OcrError> OcrEngine::classify_direction(
    const image::Rgb& crop) const {
  const image::Rgb* one = &crop;
  auto dirs = classify_directions(std::span(&one, 1));
  if (!dirs) return std::unexpected(dirs.error());
  return dirs->front();
}

std::expected<std::vector<std::optional<Direction>>, OcrError> OcrEngine::classify_directions(
    std::span<const image::Rgb* const> crops) const {
  std::vector<std::optional<Direction>> dirs(crops.size());
  if (!cls_) return dirs;
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < crops.size(); ++i)
    if (!crops[i]->empty()) todo.push_back(i);
  const std::size_t height = config_.cls_height, width = std::max<std::size_t>(config_.cls_width, 1);
  const std::size_t item = 3 * height * width;
  const std::size_t runs = (todo.size() + cls_->batch - 1) / cls_->batch;
  auto failure = run_jobs(runs, *spare_, [&](std::size_t r) -> std::optional<OcrError> {
    const std::size_t first = r * cls_->batch;
    const std::size_t n = std::min(cls_->batch, todo.size() - first);
    std::vector<float> tensor(n * item, 0.0f);
    for (std::size_t b = 0; b < n; ++b) {
      const image::Rgb& crop = *crops[todo[first + b]];
      const CropWidths w = cls_widths(config_, crop.width, crop.height);
      image::write_nchw(image::resize_bilinear(crop, w.resized, height), profile::Normalize{},
                        tensor.data() + b * item, width);
    }
    auto out = run(*cls_, {dim(n), 3, dim(height), dim(width)}, tensor);
    if (!out) return out.error();
    const auto& shape = out->shape;
    if (shape.size() != 2)
      return OcrError::model("unexpected classifier output shape " + ort::shape_text(shape));
    if (shape[1] != 2 || out->values.size() < 2)
      return OcrError::model("direction classifier with " + std::to_string(shape[1]) +
                             " classes (expected 0/180)");
    // One row per crop.
    if (shape[0] != dim(n) || out->values.size() < 2 * n)
      return OcrError::model("unexpected classifier output shape " + ort::shape_text(shape));
    for (std::size_t b = 0; b < n; ++b) {
      const float up = out->values[2 * b], turned = out->values[2 * b + 1];
      dirs[todo[first + b]] = Direction{up < turned, std::max(up, turned)};
    }
    return std::nullopt;
  });
  if (failure) return std::unexpected(std::move(*failure));
  return dirs;
}

std::expected<CropText, OcrError> OcrEngine::recognize_crop(const image::Rgb& crop) const {
  const image::Rgb* one = &crop;
  auto texts = recognize_crops(std::span(&one, 1));
  if (!texts) return std::unexpected(texts.error());
  return std::move(texts->front());
}

std::expected<std::vector<CropText>, OcrError> OcrEngine::recognize_crops(
    std::span<const image::Rgb* const> crops) const {
  std::vector<CropText> texts(crops.size());
  std::vector<CropWidths> widths(crops.size());
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < crops.size(); ++i) {
    if (crops[i]->empty()) continue;
    widths[i] = rec_widths(profile_, crops[i]->width, crops[i]->height);
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return widths[a].tensor < widths[b].tensor; });
  // Only crops of the same tensor width share a run: padding a crop further changes what the
  // recogniser reads (the spaces it finds, mostly). Each run is (first place in `order`, crops).
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t first = 0; first < order.size();) {
    const std::size_t width = widths[order[first]].tensor;
    std::size_t n = 1;
    while (n < rec_.batch && first + n < order.size() && widths[order[first + n]].tensor == width) ++n;
    runs.emplace_back(first, n);
    first += n;
  }
  const std::size_t height = profile_.rec_height;
  const std::size_t implied = dict_.size() + 1 + (profile_.use_space_char ? 1 : 0);
  auto failure = run_jobs(runs.size(), *spare_, [&](std::size_t r) -> std::optional<OcrError> {
    const auto [first, n] = runs[r];
    const std::size_t tensor_w = widths[order[first]].tensor;
    const std::size_t item = 3 * height * tensor_w;
    std::vector<float> tensor(n * item, 0.0f);
    for (std::size_t b = 0; b < n; ++b) {
      const std::size_t i = order[first + b];
      image::write_nchw(image::resize_bilinear(*crops[i], widths[i].resized, height), profile_.rec_norm,
                        tensor.data() + b * item, tensor_w);
    }
    auto out = run(rec_, {dim(n), 3, dim(height), dim(tensor_w)}, tensor);
    if (!out) return out.error();
    const auto& shape = out->shape;
    if (shape.size() != 3)
      return OcrError::model("unexpected recognition output shape " + ort::shape_text(shape));
    if (shape[2] < 0 || static_cast<std::uint64_t>(shape[2]) != implied) {
      return OcrError::model("recognition classes (" + std::to_string(shape[2]) +
                             ") do not match the dictionary (" + std::to_string(dict_.size()) + " + blank" +
                             (profile_.use_space_char ? " + space" : "") + ")");
    }
    if (shape[0] != dim(n))
      return OcrError::model("unexpected recognition output shape " + ort::shape_text(shape));
    // A short output reads as fewer steps.
    const std::size_t steps_declared = static_cast<std::size_t>(std::max<std::int64_t>(shape[1], 0));
    const std::span<const float> values(out->values);
    for (std::size_t b = 0; b < n; ++b) {
      const std::size_t offset = std::min(b * steps_declared * implied, values.size());
      const std::size_t steps = std::min(steps_declared, (values.size() - offset) / implied);
      const auto decoded = ctc_decode(values.subspan(offset), steps, implied, dict_, profile_.use_space_char);
      CropText& text = texts[order[first + b]];
      float sum = 0;
      for (const Decoded& d : decoded) {
        text.text += d.text;
        sum += d.score;
      }
      if (!decoded.empty()) text.score = sum / static_cast<float>(decoded.size());
      text.chars = char_extents(decoded, steps, tensor_w, widths[order[first + b]].resized);
    }
    return std::nullopt;
  });
  if (failure) return std::unexpected(std::move(*failure));
  return texts;
}

std::expected<PageRead, OcrError> OcrEngine::read_page(const image::Rgb& page) const {
  auto quads = detect(page);
  if (!quads) return std::unexpected(quads.error());
  std::vector<image::Rgb> crops;
  std::vector<geom::Quad> boxes;
  for (const geom::Quad& quad : *quads) {
    image::Rgb crop = image::crop_quad(page, quad);
    if (crop.empty()) continue;
    crops.push_back(std::move(crop));
    boxes.push_back(quad);
  }
  const std::size_t n = crops.size();
  std::vector<const image::Rgb*> inputs(n);
  for (std::size_t i = 0; i < n; ++i) inputs[i] = &crops[i];
  auto dirs = classify_directions(inputs);
  if (!dirs) return std::unexpected(dirs.error());

  // The first reading of each crop, turned when the classifier is sure it is upside down.
  std::vector<image::Rgb> turned(n);
  std::vector<bool> turned_first(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& dir = (*dirs)[i];
    turned_first[i] = dir && dir->turned && dir->score > config_.cls_thresh;
    if (turned_first[i]) turned[i] = image::rotate180(crops[i]);
    inputs[i] = turned_first[i] ? &turned[i] : &crops[i];
  }
  auto firsts = recognize_crops(inputs);
  if (!firsts) return std::unexpected(firsts.error());

  // The other orientation of the judged crops read turned first or scoring low.
  std::vector<std::size_t> again;
  inputs.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (!(*dirs)[i] || !(turned_first[i] || (*firsts)[i].score < SECOND_READ_BELOW)) continue;
    if (turned[i].empty()) turned[i] = image::rotate180(crops[i]);
    again.push_back(i);
    inputs.push_back(turned_first[i] ? &crops[i] : &turned[i]);
  }
  auto seconds = recognize_crops(inputs);
  if (!seconds) return std::unexpected(seconds.error());
  std::vector<std::optional<CropText>> second(n);
  for (std::size_t k = 0; k < again.size(); ++k) second[again[k]] = std::move((*seconds)[k]);

  PageRead read;
  for (std::size_t i = 0; i < n; ++i) {
    if ((*dirs)[i]) ++read.classified;
    CropText kept = std::move((*firsts)[i]);
    bool kept_turned = turned_first[i];
    if (second[i]) {
      // The turned reading wins only by scoring strictly higher than the upright one.
      const float upright_score = turned_first[i] ? second[i]->score : kept.score;
      const float turned_score = turned_first[i] ? kept.score : second[i]->score;
      const bool use_turned = turned_score > upright_score;
      if (use_turned != kept_turned) {
        kept = std::move(*second[i]);
        kept_turned = use_turned;
      }
    }
    if (kept_turned) ++read.rotated;
    if (blank_text(kept.text) || kept.score < config_.min_score) continue;
    read.lines.push_back({std::move(kept.text), std::move(kept.chars),
                          kept_turned ? turned_quad(boxes[i]) : boxes[i], kept.score});
  }
  return read;
}

std::expected<std::vector<OcrLine>, OcrError> OcrEngine::recognize(const image::Rgb& page) const {
  auto first = read_page(page);
  if (!first) return std::unexpected(first.error());
  if (!cls_ || first->classified == 0 || first->classified >= 2 * first->rotated)
    return std::move(first->lines);

  auto second = read_page(image::rotate180(page));
  if (!second) return std::unexpected(second.error());
  if (second->classified > 0 && second->classified >= 2 * second->rotated &&
      read_weight(second->lines) >= TURNED_PAGE_WEIGHT * read_weight(first->lines)) {
    const float w = static_cast<float>(page.width), h = static_cast<float>(page.height);
    for (OcrLine& line : second->lines)
      for (geom::Pt& pt : line.quad) pt = {w - pt.x, h - pt.y};
    return std::move(second->lines);
  }
  std::reverse(first->lines.begin(), first->lines.end());
  return std::move(first->lines);
}

}  // namespace ocr
