// PDF redaction of a generated 50-page text document with 200 boxes (four names a page):
// - `redact_reporting` (vector editing, verification) beside python3-fitz applying the same boxes
//   (bench/pdf_redact_fitz.py, its own time without the interpreter's start), with the assembly
//   rounds, the raster pages and the process's peak memory;
// - the same run with every page rasterised at 150 dpi, beside pdftoppm rendering the pages at 150 dpi;
// - `verify_pages` of the redacted output, per page, beside rendering both pages at one pixel per
//   point (the least the pixel check must do).
// Each reports its ratio to the baseline measured in the same run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/pdf/pdfium.h"
#include "engine/src/pdf/raster.h"
#include "engine/src/pdf/redact.h"
#include "engine/src/pdf/verify.h"
#include "engine/tests/support/pdf_boxes.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pdf_fixtures;

constexpr std::size_t PAGES = 50;
const std::vector<std::pair<std::string, std::string>> MARKER = {{"Zoreradi.MarkerSchema", "1"}};

bool bound() {
  static const bool ok = pdf::PdfEngine::bind(std::string(ZR_THIRD_PARTY_DIR) + "/pdfium").has_value();
  return ok;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Forty lines an A4 page; lines 0, 10, 20 and 30 name a person.
struct Fixture {
  std::vector<std::uint8_t> bytes;
  std::vector<pdf::PdfRedaction> boxes;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    std::vector<PageSpec> pages;
    for (std::size_t p = 0; p < PAGES; ++p) {
      std::string content;
      for (int i = 0; i < 40; ++i) {
        const std::string line = i % 10 == 0
                                     ? "Plaintiff Anna Smith, residing at 12 High Street, London, filed."
                                     : "The court heard the parties on the 5th of March and adjourned.";
        content += "BT /F1 10 Tf 72 " + std::to_string(780 - 17 * i) + " Td (" + line + ") Tj ET\n";
      }
      PageSpec a4{content};
      a4.media_box = "[0 0 595 842]";
      pages.push_back(a4);
    }
    out.bytes = normalise(source(pages));
    std::lock_guard lock(pdf::GUARD);
    for (std::size_t p = 0; p < PAGES; ++p) {
      for (const pdf::Rect& r : pdf_boxes::boxes_of(out.bytes, p, "Anna Smith")) {
        out.boxes.push_back({"[Person 1]", "Anna Smith", "", p, r, false});
      }
    }
    return out;
  }();
  return f;
}

// Runs a program with `argv` and gives its standard output when it exits with 0 (no shell).
std::optional<std::string> output_of(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// python3-fitz's seconds for the same boxes (best of three), or nothing when it cannot run.
std::optional<double> fitz_seconds(const Fixture& f) {
  TempDir dir;
  write_file(dir.path() / "in.pdf", std::string(f.bytes.begin(), f.bytes.end()));
  std::string tsv;
  for (const auto& b : f.boxes) {
    char row[160];
    std::snprintf(row, sizeof row, "%zu\t%.3f\t%.3f\t%.3f\t%.3f\t", b.page, b.rect.x0, b.rect.y0, b.rect.x1,
                  b.rect.y1);
    tsv += row + b.placeholder + "\n";
  }
  write_file(dir.path() / "boxes.tsv", tsv);
  std::optional<double> best;
  for (int i = 0; i < 3; ++i) {
    const auto out = output_of({"/usr/bin/python3", std::string(ZR_SOURCE_DIR) + "/bench/pdf_redact_fitz.py",
                                (dir.path() / "in.pdf").string(), (dir.path() / "boxes.tsv").string(),
                                (dir.path() / "out.pdf").string()});
    if (!out) return std::nullopt;
    const double seconds = std::strtod(out->c_str(), nullptr);
    if (seconds <= 0) return std::nullopt;
    best = best ? std::min(*best, seconds) : seconds;
  }
  return best;
}

pdf::Result<pdf::RedactOutput> redact(const Fixture& f, pdf::RedactMode mode) {
  pdf::RedactOptions options;
  options.mode = mode;
  return pdf::PdfEngine::current()->redact_reporting(f.bytes, f.boxes, options, MARKER, nullptr, nullptr);
}

void BM_PdfRedact50Pages(benchmark::State& state) {
  if (!bound()) return state.SkipWithError("PDFium is missing");
  const Fixture& f = fixture();
  const auto baseline = fitz_seconds(f);
  if (!baseline) return state.SkipWithError("python3-fitz is missing (scripts/setup installs it)");
  double spent = 0;
  std::size_t rounds = 0, raster = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto out = redact(f, pdf::RedactMode::Auto);
    spent += seconds_since(t0);
    if (!out) return state.SkipWithError(("redaction failed: " + out.error().detail).c_str());
    rounds = out->assemblies;
    raster = out->raster_pages();
    benchmark::DoNotOptimize(out);
  }
  const double per_run = spent / static_cast<double>(state.iterations());
  state.counters["boxes"] = static_cast<double>(f.boxes.size());
  state.counters["rounds"] = static_cast<double>(rounds);
  state.counters["raster_pages"] = static_cast<double>(raster);
  state.counters["fitz_ms"] = *baseline * 1e3;
  state.counters["vs_fitz"] = per_run / *baseline;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_PdfRedact50Pages)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PdfRedactRasterOnly50PagesAt150Dpi(benchmark::State& state) {
  if (!bound()) return state.SkipWithError("PDFium is missing");
  const Fixture& f = fixture();
  TempDir dir;
  write_file(dir.path() / "in.pdf", std::string(f.bytes.begin(), f.bytes.end()));
  double baseline = 1e9;
  for (int i = 0; i < 2; ++i) {
    const auto t0 = Clock::now();
    run({"pdftoppm", "-r", "150", (dir.path() / "in.pdf").string(), (dir.path() / "p").string()});
    baseline = std::min(baseline, seconds_since(t0));
  }
  double spent = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto out = redact(f, pdf::RedactMode::RasterOnly);
    spent += seconds_since(t0);
    if (!out) return state.SkipWithError(("redaction failed: " + out.error().detail).c_str());
    benchmark::DoNotOptimize(out);
  }
  const double per_run = spent / static_cast<double>(state.iterations());
  state.counters["ms_per_page"] = per_run / PAGES * 1e3;
  state.counters["vs_pdftoppm"] = per_run / baseline;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_PdfRedactRasterOnly50PagesAt150Dpi)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_PdfVerifyPages(benchmark::State& state) {
  if (!bound()) return state.SkipWithError("PDFium is missing");
  const Fixture& f = fixture();
  auto redacted = redact(f, pdf::RedactMode::Auto);
  if (!redacted) return state.SkipWithError(("redaction failed: " + redacted.error().detail).c_str());
  const std::vector<std::uint8_t> output(redacted->bytes.begin(), redacted->bytes.end());
  std::vector<pdf::verify::PageCheck> checks(PAGES);
  for (std::size_t p = 0; p < PAGES; ++p) {
    checks[p].page = p;
    checks[p].edited = true;
    checks[p].values = {"Anna Smith"};
  }
  for (const auto& b : f.boxes) {
    checks[b.page].boxes.emplace_back(b.rect, b.placeholder);
    checks[b.page].covered.push_back(b.rect);
  }
  std::lock_guard lock(pdf::GUARD);
  // Baseline: both documents loaded and every page of each rendered at one pixel per point.
  double baseline = 1e9;
  for (int i = 0; i < 2; ++i) {
    const auto t0 = Clock::now();
    for (const auto* bytes : {&f.bytes, &output}) {
      auto doc = pdf::pdfium::Document::load(*bytes);
      if (!doc) return state.SkipWithError("document did not load");
      for (std::size_t p = 0; p < PAGES; ++p) {
        auto page = pdf::pdfium::Page::load(*doc, p);
        if (!page) return state.SkipWithError("page did not load");
        benchmark::DoNotOptimize(pdf::render_rgb(*page, p, 1.0f));
      }
    }
    baseline = std::min(baseline, seconds_since(t0));
  }
  double spent = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto failures = pdf::verify::verify_pages(f.bytes, output, checks, nullptr);
    spent += seconds_since(t0);
    if (!failures || !failures->empty()) return state.SkipWithError("verification did not pass");
  }
  const double per_run = spent / static_cast<double>(state.iterations());
  state.counters["ms_per_page"] = per_run / PAGES * 1e3;
  state.counters["vs_render_both"] = per_run / baseline;
}
BENCHMARK(BM_PdfVerifyPages)->Unit(benchmark::kMillisecond);

}  // namespace
