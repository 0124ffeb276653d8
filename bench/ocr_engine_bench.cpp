// The OCR engine on the real PP-OCRv4 models: an A4 page at 150 dpi (1240 × 1754) with 30 printed text
// lines, read on 2 threads. Baseline in the same run: tesseract (chi_sim+eng, 2 OpenMP threads, one
// uniform block) reading the same page as a whole process. Reports the detector time, the recogniser time
// per line, the engine's load plus first `recognize` (what one process pays, against tesseract's whole
// run: ratio at most 1.0 meets the goal) with the memory and page faults it took, later `recognize`
// calls, peak memory, and both character error rates against the drawn text (white space ignored).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/unicode.h"
#include "ner/src/ort.h"
#include "ner/tests/support/python.h"
#include "ocr/src/ocr.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// Page faults served so far without reading a file: each one a page of fresh memory touched.
double fresh_page_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt);
}

// Code points without white space.
std::u32string bare(const std::string& text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) {
    const unicode::Char c = unicode::decode_at(text, at);
    if (!unicode::is_white_space(c.cp)) out.push_back(c.cp);
    at += c.len;
  }
  return out;
}

// Edit distance of `got` from `want` over the length of `want`.
double error_rate(const std::string& want_text, const std::string& got_text) {
  const std::u32string want = bare(want_text), got = bare(got_text);
  std::vector<std::size_t> row(got.size() + 1);
  for (std::size_t j = 0; j <= got.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= want.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= got.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (want[i - 1] == got[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return want.empty() ? 0 : static_cast<double>(row[got.size()]) / static_cast<double>(want.size());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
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
  std::string truth;
  for (std::size_t i = 0; i < LINES; ++i) {
    page_args.push_back("text:80," + std::to_string(70 + i * 54) + ",30," + samples[i % 4]);
    truth += std::string(samples[i % 4]) + "\n";
  }
  if (!test_support::run_python(SCRIPT, page_args).empty()) {
    state.SkipWithError("cannot make the page");
    return;
  }
  image::Rgb page;
  page.width = PAGE_W;
  page.height = PAGE_H;
  page.data = [&] {
    const std::string raw = read_file(tmp.path() / "page.raw");
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
  }();
  {
    std::ofstream ppm(tmp.path() / "page.ppm", std::ios::binary);
    ppm << "P6\n" << PAGE_W << ' ' << PAGE_H << "\n255\n";
    ppm.write(reinterpret_cast<const char*>(page.data.data()),
              static_cast<std::streamsize>(page.data.size()));
  }

  ocr::OcrConfig config = ocr::OcrConfig::from_model_dir(MODELS);
  config.threads = 2;
  const double faults_before = fresh_page_faults();
  auto t0 = Clock::now();
  auto engine = ocr::OcrEngine::load(config);
  if (!engine) {
    state.SkipWithError(engine.error().text().c_str());
    return;
  }
  auto first = engine->recognize(page);
  const double cold_s = seconds_since(t0);
  const double first_faults = fresh_page_faults() - faults_before;
  const double first_peak_mb = peak_mb();
  if (!first) {
    state.SkipWithError(first.error().text().c_str());
    return;
  }
  std::string ours;
  for (const ocr::OcrLine& l : *first) ours += l.text + "\n";

  const fs::path tess_out = tmp.path() / "tesseract.txt";
  const std::string tesseract = "OMP_THREAD_LIMIT=2 tesseract '" + (tmp.path() / "page.ppm").string() +
                                "' stdout -l chi_sim+eng --psm 6 >'" + tess_out.string() + "' 2>/dev/null";
  double tess_s = 0, det_s = 0, rec_s = 0, warm_s = 0;
  std::size_t crops = 0, rounds = 0;
  for (auto _ : state) {
    t0 = Clock::now();
    if (std::system(tesseract.c_str()) != 0) {
      state.SkipWithError("tesseract with chi_sim+eng did not run");
      return;
    }
    tess_s += seconds_since(t0);
    t0 = Clock::now();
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
    benchmark::DoNotOptimize(engine->recognize(page));
    warm_s += seconds_since(t0);
    ++rounds;
  }
  const double n = static_cast<double>(rounds);
  state.counters["lines"] = static_cast<double>(first->size());
  state.counters["detector_s"] = det_s / n;
  state.counters["recogniser_ms_per_line"] = crops ? rec_s / static_cast<double>(crops) * 1e3 : 0;
  state.counters["load_and_first_page_s"] = cold_s;
  state.counters["later_page_s"] = warm_s / n;
  state.counters["tesseract_s"] = tess_s / n;
  state.counters["ratio_first_page_vs_tesseract"] = cold_s / (tess_s / n);
  state.counters["ratio_later_page_vs_tesseract"] = (warm_s / n) / (tess_s / n);
  state.counters["first_page_peak_MB"] = first_peak_mb;
  state.counters["first_page_faults"] = first_faults;
  state.counters["peak_MB"] = peak_mb();
  state.counters["cer"] = error_rate(truth, ours);
  state.counters["cer_tesseract"] = error_rate(truth, read_file(tess_out));
}
BENCHMARK(BM_OcrA4Page)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
