// The OCR runner's model-free steps, each against a raw pass over the same bytes measured in the same
// run: reading a recogniser description with the 6,623-entry PP-OCR dictionary (baseline: finding its
// line ends), turning a 2208 × 736 detector map with about 1,000 text regions into boxes (baseline: one
// thresholding pass over the map), and cutting and resizing text strips out of a page (baseline:
// copying the same number of pixel bytes), in megapixels per second.
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ocr/src/image.h"
#include "ocr/src/ocr.h"
#include "ocr/src/profile.h"
#include "ocr/src/yaml.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool plain_entry(const std::string& e) {
  for (unsigned char c : e) {
    if (c < 0x80 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  }
  return !e.empty();
}

// A recogniser description in the package layout's shape, with the real dictionary.
std::string recogniser_description() {
  std::ifstream in(ZR_THIRD_PARTY_DIR "/models/ppocr/ppocr_keys_v1.txt");
  std::string yml =
      "Global:\n  model_name: PP-OCRv4_mobile_rec\nPreProcess:\n  transform_ops:\n"
      "  - DecodeImage:\n      channel_first: false\n      img_mode: BGR\n"
      "  - MultiLabelEncode:\n      gtc_encode: NRTRLabelEncode\n"
      "  - RecResizeImg:\n      image_shape:\n      - 3\n      - 48\n      - 320\n"
      "  - KeepKeys:\n      keep_keys:\n      - image\n      - label_ctc\n"
      "PostProcess:\n  name: CTCLabelDecode\n  character_dict:\n";
  std::string entry;
  while (std::getline(in, entry)) {
    if (entry.empty()) continue;
    if (plain_entry(entry)) {
      yml += "  - " + entry + "\n";
    } else {
      std::string q;
      for (char c : entry) q += c == '\'' ? std::string("''") : std::string(1, c);
      yml += "  - '" + q + "'\n";
    }
  }
  return yml;
}

void BM_ParseRecognizerDescription(benchmark::State& state) {
  const std::string yml = recogniser_description();
  double parse_s = 0, scan_s = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const auto y = yaml::parse(yml);
    parse_s += seconds_since(t0);
    if (!y) {
      state.SkipWithError(y.error().c_str());
      return;
    }
    entries = y->path({"PostProcess", "character_dict"})->as_seq()->size();
    t0 = Clock::now();
    std::size_t lines = 0;
    for (const char* p = yml.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', yml.data() + yml.size() - p))); ++p)
      ++lines;
    benchmark::DoNotOptimize(lines);
    scan_s += seconds_since(t0);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["ratio_vs_line_scan"] = parse_s / scan_s;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * yml.size()));
}
BENCHMARK(BM_ParseRecognizerDescription)->Unit(benchmark::kMicrosecond);

void BM_ProfileFromDescriptions(benchmark::State& state) {
  const std::string rec = recogniser_description();
  const std::string det =
      "Global:\n  model_name: det\nPreProcess:\n  transform_ops:\n  - DecodeImage:\n      img_mode: BGR\n"
      "  - DetResizeForTest: null\n  - NormalizeImage:\n      scale: 1./255.\n"
      "PostProcess:\n  name: DBPostProcess\n";
  for (auto _ : state) {
    auto p = ocr::profile::OcrProfile::from_yml(det, rec);
    if (!p) {
      state.SkipWithError(p.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(p->dict->size());
  }
}
BENCHMARK(BM_ProfileFromDescriptions)->Unit(benchmark::kMicrosecond);

// A detector map of 2208 × 736 with 1,000 text-like bars (25 columns × 40 rows), slightly uneven.
std::vector<float> detector_map(std::size_t w, std::size_t h) {
  std::vector<float> map(w * h, 0.05f);
  for (std::size_t row = 0; row < 40; ++row)
    for (std::size_t col = 0; col < 25; ++col) {
      const std::size_t x0 = col * 88 + 4 + row % 7, y0 = row * 18 + 4, len = 50 + (row * 25 + col) % 30;
      for (std::size_t y = y0; y < y0 + 9; ++y)
        for (std::size_t x = x0; x < x0 + len; ++x)
          map[y * w + x] = 0.6f + 0.01f * static_cast<float>((x + y) % 30);
    }
  return map;
}

void BM_DbBoxes(benchmark::State& state) {
  const std::size_t w = 2208, h = 736;
  const auto map = detector_map(w, h);
  double boxes_s = 0, pass_s = 0;
  std::size_t boxes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    boxes = ocr::db_boxes(map, w, h, 1000, 0.3f, 0.5f, 1.6f, true, w * 2, h * 2).size();
    boxes_s += seconds_since(t0);
    t0 = Clock::now();
    std::vector<std::uint8_t> mask(map.size());
    for (std::size_t i = 0; i < map.size(); ++i) mask[i] = map[i] > 0.3f;
    benchmark::DoNotOptimize(mask.data());
    pass_s += seconds_since(t0);
  }
  state.counters["boxes"] = static_cast<double>(boxes);
  state.counters["ratio_vs_threshold_pass"] = boxes_s / pass_s;
}
BENCHMARK(BM_DbBoxes)->Unit(benchmark::kMillisecond);

void BM_CropAndResize(benchmark::State& state) {
  image::Rgb page = image::Rgb::filled(2000, 1500);
  for (std::size_t i = 0; i < page.data.size(); ++i)
    page.data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  std::vector<geom::Quad> quads;
  for (int i = 0; i < 400; ++i) {
    const float x = static_cast<float>(20 + (i % 5) * 380), y = static_cast<float>(20 + (i / 5) * 18);
    const float tilt = static_cast<float>(i % 3) - 1.0f;  // a pixel of slant either way, or none
    quads.push_back({geom::Pt{x, y}, {x + 320, y + tilt}, {x + 320, y + 30 + tilt}, {x, y + 30}});
  }
  double crop_s = 0, copy_s = 0;
  std::size_t pixels = 0;
  std::vector<std::size_t> made(quads.size());  // pixels written per quadrilateral
  std::vector<std::uint8_t> sink(page.data.size());
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < quads.size(); ++i) {
      const image::Rgb strip = image::crop_quad(page, quads[i]);
      const auto rw = static_cast<std::size_t>(
          std::ceil(static_cast<float>(strip.width) / static_cast<float>(strip.height) * 48.0f));
      const image::Rgb resized = image::resize_bilinear(strip, rw, 48);
      made[i] = strip.width * strip.height + resized.width * resized.height;
      benchmark::DoNotOptimize(resized.data.data());
    }
    crop_s += seconds_since(t0);
    t0 = Clock::now();
    for (std::size_t n : made) {
      std::memcpy(sink.data(), page.data.data(), n * 3);
      benchmark::DoNotOptimize(sink.data());
    }
    copy_s += seconds_since(t0);
    pixels = 0;
    for (std::size_t n : made) pixels += n;
  }
  state.counters["megapixels_per_s"] =
      benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
  state.counters["ratio_vs_copy"] = crop_s / copy_s;
}
BENCHMARK(BM_CropAndResize)->Unit(benchmark::kMillisecond);

}  // namespace
