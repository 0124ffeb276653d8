// The OCR engine on the real PP-OCRv4 models: an A4 page at 150 dpi (1240 × 1754) with 30 printed text
// lines, read on 2 threads. Reports the detector time, the recogniser time per line, the total time of
// `recognize` and the process's peak memory, each against the reference measured for these models on
// this machine class (3.5 s and 590 MB for the page): ratios at most 1.0 meet the goal.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ner/src/ort.h"
#include "ner/tests/support/python.h"
#include "ocr/src/ocr.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double REFERENCE_TOTAL_S = 3.5;
constexpr double REFERENCE_PEAK_MB = 590.0;
constexpr std::size_t PAGE_W = 1240, PAGE_H = 1754, LINES = 30;

const fs::path MODELS = fs::path(ZR_THIRD_PARTY_DIR) / "models/ppocr";
const fs::path SCRIPT = fs::path(ZR_SOURCE_DIR) / "ocr/tests/support/ocr_models.py";

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_OcrA4Page(benchmark::State& state) {
  if (!ort::load(ZR_THIRD_PARTY_DIR "/onnxruntime/lib/libonnxruntime.so.1")) {
    state.SkipWithError("ONNX Runtime not found");
    return;
  }
  test_support::TempDir tmp;
  std::vector<std::string> page_args{"page", (tmp.path() / "page.raw").string(), std::to_string(PAGE_W),
                                     std::to_string(PAGE_H)};
  const char* const samples[] = {"Contract No. 2024-0157 between the parties",
                                 "合同编号 HT-2024-0157 甲方 乙方", "Payment due within 30 days of invoice",
                                 "地址 北京市朝阳区建国路 88 号"};
  for (std::size_t i = 0; i < LINES; ++i)
    page_args.push_back("text:80," + std::to_string(70 + i * 54) + ",30," + samples[i % 4]);
  if (!test_support::run_python(SCRIPT, page_args).empty()) {
    state.SkipWithError("cannot make the page");
    return;
  }
  image::Rgb page;
  page.width = PAGE_W;
  page.height = PAGE_H;
  std::ifstream in(tmp.path() / "page.raw", std::ios::binary);
  page.data.assign(std::istreambuf_iterator<char>(in), {});

  ocr::OcrConfig config = ocr::OcrConfig::from_model_dir(MODELS);
  config.threads = 2;
  auto engine = ocr::OcrEngine::load(config);
  if (!engine) {
    state.SkipWithError(engine.error().text().c_str());
    return;
  }

  double det_s = 0, rec_s = 0, total_s = 0;
  std::size_t crops = 0, lines = 0, rounds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto quads = engine->detect(page);
    det_s += seconds_since(t0);
    if (!quads) {
      state.SkipWithError(quads.error().text().c_str());
      return;
    }
    for (const geom::Quad& q : *quads) {
      const image::Rgb crop = image::crop_quad(page, q);
      t0 = Clock::now();
      benchmark::DoNotOptimize(engine->recognize_crop(crop));
      rec_s += seconds_since(t0);
      ++crops;
    }
    t0 = Clock::now();
    auto read = engine->recognize(page);
    total_s += seconds_since(t0);
    if (!read) {
      state.SkipWithError(read.error().text().c_str());
      return;
    }
    lines = read->size();
    ++rounds;
  }
  const double n = static_cast<double>(rounds);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["detector_s"] = det_s / n;
  state.counters["recogniser_ms_per_line"] = crops ? rec_s / static_cast<double>(crops) * 1e3 : 0;
  state.counters["total_s"] = total_s / n;
  state.counters["peak_MB"] = peak_mb();
  state.counters["ratio_total_vs_reference"] = total_s / n / REFERENCE_TOTAL_S;
  state.counters["ratio_peak_vs_reference"] = peak_mb() / REFERENCE_PEAK_MB;
}
BENCHMARK(BM_OcrA4Page)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
