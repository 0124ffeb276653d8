// Model and library discovery: every status command resolves anew, so the resolvers walk the search
// folders each time. Three search folders with 50 runtime folders each (plus 50 PDFium folders); the
// baseline is one plain listing of the same three "models" folders, the least any search must do.
// Also the load of the real OCR models through the resolver, against loading the same folder directly.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/src/discovery.h"
#include "ner/src/ort.h"
#include "ner/tests/support/python.h"
#include "ocr/src/ocr.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int SEARCH_FOLDERS = 3, RUNTIME_FOLDERS = 50;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// The search folders: each with 50 versioned runtimes, 50 PDFium folders and an incomplete entity
// model (so the search goes on to the next folder); the OCR models only in the last one.
struct Tree {
  test_support::TempDir tmp;
  std::vector<fs::path> dirs;
  Tree() {
    for (int d = 0; d < SEARCH_FOLDERS; ++d) {
      const fs::path dir = tmp.path() / ("search" + std::to_string(d));
      for (int i = 0; i < RUNTIME_FOLDERS; ++i) {
        touch(dir / "models" / ("onnxruntime-linux-x64-1." + std::to_string(i) + ".0") /
              "lib/libonnxruntime.so.1");
        touch(dir / "models" / ("pdfium-" + std::to_string(6000 + i)) / "lib/libpdfium.so");
      }
      touch(dir / "models/gliner-x-base/tokenizer.json");
      dirs.push_back(dir);
    }
    touch(dirs.back() / "models/ppocrv6-small/ch_PP-OCRv4_det_infer.onnx");
    touch(dirs.back() / "models/ppocrv6-small/ch_PP-OCRv4_rec_infer.onnx");
  }
};

double listing_seconds(const std::vector<fs::path>& dirs, int rounds) {
  const auto t0 = Clock::now();
  std::size_t n = 0;
  for (int r = 0; r < rounds; ++r)
    for (const auto& d : dirs)
      for (const auto& e : fs::directory_iterator(d / "models")) n += e.path().native().size();
  benchmark::DoNotOptimize(n);
  return std::chrono::duration<double>(Clock::now() - t0).count() / rounds;
}

void BM_ResolveAll(benchmark::State& state) {
  Tree tree;
  const discovery::NerLookup lookup{tree.dirs, std::nullopt, std::nullopt};
  const settings::AppSettings settings;
  for (auto _ : state) {
    benchmark::DoNotOptimize(discovery::resolve_ner(settings, lookup));
    benchmark::DoNotOptimize(discovery::resolve_ocr(settings, lookup, std::nullopt));
    benchmark::DoNotOptimize(discovery::resolve_pdfium(settings, std::nullopt, lookup.dirs));
  }
  const auto t0 = Clock::now();
  constexpr int ROUNDS = 20;
  for (int r = 0; r < ROUNDS; ++r) {
    benchmark::DoNotOptimize(discovery::resolve_ner(settings, lookup));
    benchmark::DoNotOptimize(discovery::resolve_ocr(settings, lookup, std::nullopt));
    benchmark::DoNotOptimize(discovery::resolve_pdfium(settings, std::nullopt, lookup.dirs));
  }
  const double resolve = std::chrono::duration<double>(Clock::now() - t0).count() / ROUNDS;
  const double listing = listing_seconds(tree.dirs, ROUNDS);
  state.counters["resolve_ms"] = resolve * 1e3;
  state.counters["listing_ms"] = listing * 1e3;
  state.counters["ratio_to_listing"] = resolve / listing;
}
BENCHMARK(BM_ResolveAll)->Unit(benchmark::kMillisecond);

// The real OCR models, found by resolve_ocr in a search folder, against OcrEngine::load of the folder.
void BM_OcrModelLoad(benchmark::State& state) {
  if (!ort::load(ZR_THIRD_PARTY_DIR "/onnxruntime/lib/libonnxruntime.so.1")) {
    state.SkipWithError("ONNX Runtime not found");
    return;
  }
  test_support::TempDir tmp;
  fs::create_directories(tmp.path() / "models");
  fs::create_directory_symlink(fs::path(ZR_THIRD_PARTY_DIR) / "models/ppocr",
                               tmp.path() / "models/ppocrv6-small");
  const discovery::NerLookup lookup{{tmp.path()}, std::nullopt, "(env)"};
  double resolved_s = 0, direct_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const auto r = discovery::resolve_ocr({}, lookup, std::nullopt);
    auto e = ocr::OcrEngine::load(ocr::OcrConfig::from_model_dir(*r.model_dir));
    resolved_s += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!e) {
      state.SkipWithError(e.error().text().c_str());
      return;
    }
    t0 = Clock::now();
    auto d =
        ocr::OcrEngine::load(ocr::OcrConfig::from_model_dir(fs::path(ZR_THIRD_PARTY_DIR) / "models/ppocr"));
    direct_s += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(d);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = resolved_s / n * 1e3;
  state.counters["direct_load_ms"] = direct_s / n * 1e3;
  state.counters["ratio_to_direct"] = resolved_s / direct_s;
}
BENCHMARK(BM_OcrModelLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
