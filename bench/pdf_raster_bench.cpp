// Raster pages: `render_page` plus `raster_page` on an A4 page at 150 dpi with its render, grey test
// and zlib steps timed alone (paint is the rest), beside pdftoppm rendering the same page; and
// `write_pdf` of 50 such pages beside a plain copy of their image bytes. Each benchmark reports
// `vs_baseline`: its time per run divided by the baseline's, measured in the same run.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/pdf/cjk_font.h"
#include "engine/src/pdf/pdf.h"
#include "engine/src/pdf/pdfium.h"
#include "engine/src/pdf/raster.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pdf_fixtures;

constexpr float SCALE = 150.0f / 72.0f;

bool bound() {
  static const bool ok = pdf::PdfEngine::bind(std::string(ZR_THIRD_PARTY_DIR) + "/pdfium").has_value();
  return ok;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<std::uint8_t> a4_bytes() {
  std::string content;
  for (int i = 0; i < 40; ++i) {
    content += "BT /F1 10 Tf 72 " + std::to_string(780 - 17 * i) +
               " Td (Plaintiff Anna Smith, residing at 12 High Street, London, filed on 5 March.) Tj ET ";
  }
  PageSpec a4{content};
  a4.media_box = "[0 0 595 842]";
  return normalise(source({a4}));
}

// Twenty boxes over the names, half with Latin and half with CJK placeholders.
std::vector<pdf::PdfRedaction> a4_boxes() {
  std::vector<pdf::PdfRedaction> out;
  for (int i = 0; i < 20; ++i) {
    const float y = static_cast<float>(778 - 17 * 2 * i);
    out.push_back({i % 2 ? "[Person 1]" : "某甲", "Anna Smith", "", 0, {120, y, 175, y + 10}, false});
  }
  return out;
}

void BM_PdfRasterPageA4At150Dpi(benchmark::State& state) {
  if (!bound()) return state.SkipWithError("PDFium is missing");
  const auto bytes = a4_bytes();
  TempDir dir;
  write_file(dir.path() / "a4.pdf", std::string(bytes.begin(), bytes.end()));
  double baseline = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    run({"pdftoppm", "-r", "150", (dir.path() / "a4.pdf").string(), (dir.path() / "p").string()});
    baseline = std::min(baseline, seconds_since(t0));
  }
  const auto boxes = a4_boxes();
  std::vector<const pdf::PdfRedaction*> refs;
  for (const auto& b : boxes) refs.push_back(&b);
  std::lock_guard lock(pdf::GUARD);
  auto doc = pdf::pdfium::Document::load(bytes);
  if (!doc) return state.SkipWithError("fixture did not load");
  auto page = pdf::pdfium::Page::load(*doc, 0);
  if (!page) return state.SkipWithError("page did not load");
  double spent = 0, render = 0, grey = 0, zlib = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto rendered = pdf::render_page(*page, 0, refs, SCALE);
    if (!rendered) return state.SkipWithError("render_page failed");
    auto raster = pdf::raster_page(*rendered);
    spent += seconds_since(t0);
    benchmark::DoNotOptimize(raster);
    // The steps alone, on a fresh picture.
    t0 = Clock::now();
    auto rgb = pdf::render_rgb(*page, 0, SCALE);
    render += seconds_since(t0);
    t0 = Clock::now();
    benchmark::DoNotOptimize(pdf::is_grey(rgb->rgb));
    grey += seconds_since(t0);
    std::string one(rgb->rgb.size() / 3, '\0');
    for (std::size_t i = 0; i < one.size(); ++i) one[i] = static_cast<char>(rgb->rgb[3 * i + 1]);
    t0 = Clock::now();
    benchmark::DoNotOptimize(pdf::cjk_font::deflate(one));
    zlib += seconds_since(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["render_ms"] = render / n * 1e3;
  state.counters["grey_ms"] = grey / n * 1e3;
  state.counters["zlib_ms"] = zlib / n * 1e3;
  state.counters["paint_and_rest_ms"] = (spent - render - grey - zlib) / n * 1e3;
  state.counters["vs_baseline"] = spent / n / baseline;
}
BENCHMARK(BM_PdfRasterPageA4At150Dpi)->Unit(benchmark::kMillisecond);

void BM_PdfWrite50RasterPages(benchmark::State& state) {
  if (!bound()) return state.SkipWithError("PDFium is missing");
  const auto bytes = a4_bytes();
  const auto boxes = a4_boxes();
  std::vector<const pdf::PdfRedaction*> refs;
  for (const auto& b : boxes) refs.push_back(&b);
  std::vector<pdf::RenderedPage> pages;
  {
    std::lock_guard lock(pdf::GUARD);
    auto doc = pdf::pdfium::Document::load(bytes);
    if (!doc) return state.SkipWithError("fixture did not load");
    auto page = pdf::pdfium::Page::load(*doc, 0);
    if (!page) return state.SkipWithError("page did not load");
    auto rendered = pdf::render_page(*page, 0, refs, SCALE);
    if (!rendered) return state.SkipWithError("render_page failed");
    pages.assign(50, *rendered);
  }
  const std::vector<std::pair<std::string, std::string>> info = {{"Zoreradi.MarkerSchema", "1"}};
  // Baseline: the image bytes of the 50 pages copied into one buffer.
  const auto b0 = Clock::now();
  std::size_t reps = 0;
  do {
    std::string copy;
    for (const auto& p : pages) copy += p.data;
    benchmark::DoNotOptimize(copy);
    ++reps;
  } while (seconds_since(b0) < 0.2);
  const double baseline = seconds_since(b0) / static_cast<double>(reps);
  double spent = 0;
  std::size_t size = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto out = pdf::write_pdf(pages, info);
    spent += seconds_since(t0);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["vs_baseline"] = spent / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_PdfWrite50RasterPages)->Unit(benchmark::kMillisecond);

}  // namespace
