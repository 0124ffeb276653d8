// The PDF engine: extraction of a 50-page CJK and Latin text PDF beside pdftotext on the same file,
// rendering an A4 page at 150 dpi beside pdftoppm, and text blocks over 10,000 lines beside a plain
// join of the same line texts. Each benchmark reports `vs_baseline`: its time per run divided by the
// baseline's, measured in the same run.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/pdf/blocks.h"
#include "engine/src/pdf/pdf.h"
#include "engine/src/pdf/pdfium.h"
#include "engine/src/unicode.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pdf_fixtures;

constexpr std::size_t PAGES = 50;

bool bound() {
  static const bool ok = pdf::PdfEngine::bind(std::string(ZR_THIRD_PARTY_DIR) + "/pdfium").has_value();
  return ok;
}

// Seconds per run of a tool over `file`, best of three.
double tool_seconds(const std::vector<std::string>& argv) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    if (run(argv) != 0) return 0;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

struct Fixture {
  TempDir dir;
  std::filesystem::path file;
  std::vector<std::uint8_t> bytes;
};

// PAGES copies of a pango-view page of about forty lines.
const Fixture& text_pdf() {
  static const Fixture* fixture = [] {
    auto* f = new Fixture;
    std::string body;
    for (int i = 0; i < 20; ++i) {
      body += "原告张三与被告北京某某科技有限公司合同纠纷一案，本院于2023年3月5日立案。\n";
      body += "Plaintiff Anna Smith, residing at 12 High Street, London, filed on 5 March 2023.\n";
    }
    const auto page = pango_pdf(body, 9);
    write_file(f->dir.path() / "page.pdf", std::string(page.begin(), page.end()));
    std::vector<std::string> argv = {"qpdf", "--empty", "--pages"};
    for (std::size_t i = 0; i < PAGES; ++i) argv.push_back((f->dir.path() / "page.pdf").string());
    f->file = f->dir.path() / "doc.pdf";
    argv.insert(argv.end(), {"--", f->file.string()});
    run(argv);
    f->bytes = read_file(f->file);
    return f;
  }();
  return *fixture;
}

void BM_PdfExtract(benchmark::State& state) {
  const Fixture& f = text_pdf();
  if (!bound() || f.bytes.empty()) return state.SkipWithError("PDFium or the fixture is missing");
  const double baseline =
      tool_seconds({"pdftotext", "-enc", "UTF-8", f.file.string(), (f.dir.path() / "out.txt").string()});
  const pdf::PdfEngine engine = *pdf::PdfEngine::current();
  double spent = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto text = engine.extract(f.bytes);
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!text || text->pages.size() != PAGES) return state.SkipWithError("extraction failed");
    benchmark::DoNotOptimize(text);
  }
  state.counters["pages_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * PAGES), benchmark::Counter::kIsRate);
  state.counters["vs_baseline"] = spent / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_PdfExtract)->Unit(benchmark::kMillisecond);

void BM_PdfRenderA4At150Dpi(benchmark::State& state) {
  if (!bound()) return state.SkipWithError("PDFium is missing");
  PageSpec a4{
      "BT /F1 11 Tf 72 760 Td (Plaintiff Anna Smith, 12 High Street) Tj ET "
      "0.2 0.4 0.8 rg 72 500 300 200 re f"};
  a4.media_box = "[0 0 595 842]";
  const auto bytes = normalise(source({a4}));
  TempDir dir;
  write_file(dir.path() / "a4.pdf", std::string(bytes.begin(), bytes.end()));
  const double baseline = tool_seconds({"pdftoppm", "-r", "150", "-f", "1", "-l", "1",
                                        (dir.path() / "a4.pdf").string(), (dir.path() / "p").string()});
  std::lock_guard lock(pdf::GUARD);
  auto doc = pdf::pdfium::Document::load(bytes);
  if (!doc) return state.SkipWithError("fixture did not load");
  auto page = pdf::pdfium::Page::load(*doc, 0);
  if (!page) return state.SkipWithError("page did not load");
  double spent = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto image = pdf::render_rgb(*page, 0, 150.0f / 72.0f);
    spent += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!image) return state.SkipWithError("render failed");
    benchmark::DoNotOptimize(image);
  }
  state.counters["vs_baseline"] = spent / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_PdfRenderA4At150Dpi)->Unit(benchmark::kMillisecond);

// 10,000 lines, 50 to a page, in paragraphs of five lines with a hyphenated word now and then.
pdf::PdfText many_lines() {
  pdf::PdfText t;
  t.pages.resize(200);
  for (std::size_t i = 0; i < 10'000; ++i) {
    pdf::PdfLine line;
    line.page = i / 50;
    const std::size_t row = i % 50;
    line.text = i % 7 == 3 ? "Plaintiff Anna Smith filed the claim on 5 Ma-"
                           : "原告张三与被告北京某某科技有限公司合同纠纷";
    const float top = 800.0f - 14.0f * static_cast<float>(row) - (row / 5) * 10.0f;
    float x = 72;
    for (const auto c : unicode::chars(line.text)) {
      line.chars.push_back({{x, top - 10, x + 6, top}, c.at, c.at + c.len});
      x += 6;
    }
    t.lines.push_back(std::move(line));
  }
  return t;
}

void BM_PdfBlocks(benchmark::State& state) {
  const pdf::PdfText t = many_lines();
  // Baseline: one pass joining the trimmed line texts, no geometry.
  const auto t0 = Clock::now();
  std::size_t reps = 0;
  std::string joined;
  do {
    joined.clear();
    for (const auto& line : t.lines) joined.append(unicode::trim(line.text)).push_back(' ');
    benchmark::DoNotOptimize(joined);
    ++reps;
  } while (std::chrono::duration<double>(Clock::now() - t0).count() < 0.2);
  const double baseline =
      std::chrono::duration<double>(Clock::now() - t0).count() / static_cast<double>(reps);
  double spent = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    const auto s0 = Clock::now();
    auto b = pdf::blocks::blocks(t);
    spent += std::chrono::duration<double>(Clock::now() - s0).count();
    blocks = b.size();
    benchmark::DoNotOptimize(b);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["vs_baseline"] = spent / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_PdfBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
