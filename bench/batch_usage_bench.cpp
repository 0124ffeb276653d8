// Batch input expansion over a generated tree of 50,000 files in 2,000 folders (hidden folders, the
// system's own outputs and a symbolic-link loop included), against a naive baseline over the same tree:
// a recursive directory listing that follows no link, then a sort and de-duplication of the path
// texts. Reported: the time of each, their ratio (expand over baseline) and the process's peak
// resident memory.
//
// Usage records: `status` and `export_csv` over 100,000 records, each against a raw read of the same
// records file (the bytes read and their lines counted), with the ratio of the two. Times are CPU
// time of the process.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/src/batch/expand.h"
#include "desktop/src/host.h"
#include "desktop/src/usage_stats.h"

namespace {

namespace fs = std::filesystem;
// Times are the process's CPU time, so that a busy machine does not skew the ratios.
struct Clock {
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
};

// The benchmark's scratch folder, removed when the program ends.
struct ScratchRoot {
  fs::path path = fs::temp_directory_path() / ("zr-batch-bench-" + std::to_string(::getpid()));
  ~ScratchRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path scratch(const char* name) {
  static ScratchRoot root;
  const fs::path dir = root.path / name;
  fs::create_directories(dir);
  return dir;
}

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// 40 top folders of 50 subfolders, 25 files each; every tenth subfolder hidden; a fifth of the
// files are outputs or unsupported; each top folder links back to the root.
const fs::path& tree() {
  static const fs::path root = [] {
    const fs::path r = scratch("tree");
    const char* NAMES[] = {"a.docx", "b.pdf", "c.txt", "d.redacted.docx", "e.rtf"};
    for (int t = 0; t < 40; ++t) {
      const fs::path top = r / ("top" + std::to_string(t));
      for (int s = 0; s < 50; ++s) {
        const fs::path sub = top / ((s % 10 == 0 ? ".hidden" : "sub") + std::to_string(s));
        fs::create_directories(sub);
        for (int f = 0; f < 25; ++f) write(sub / (std::to_string(f) + NAMES[f % 5]), "");
      }
      fs::create_directory_symlink("..", top / "loop");
    }
    return r;
  }();
  return root;
}

std::vector<std::string> naive_listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && batch::is_supported(entry.path())) out.push_back(entry.path().string());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void BM_ExpandInputs(benchmark::State& state) {
  const fs::path& root = tree();
  double ours = 0, naive = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto paths = batch::expand_inputs({root});
    const auto t1 = Clock::now();
    const auto listing = naive_listing(root);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(listing.data());
    found = paths.size();
    ours += t1 - t0;
    naive += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["files_found"] = static_cast<double>(found);
  state.counters["expand_ms"] = ours / n * 1e3;
  state.counters["naive_ms"] = naive / n * 1e3;
  state.counters["ratio_vs_naive"] = ours / naive;
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}
BENCHMARK(BM_ExpandInputs)->Name("Batch/ExpandInputs")->Iterations(3)->Unit(benchmark::kMillisecond);

const host::Host& usage_host() {
  static const host::Host h = [] {
    const fs::path dir = scratch("usage");
    host::Host made = host::Host::make(dir, dir, {dir});
    std::vector<usage_stats::UsageRecord> records;
    for (int i = 0; i < 100'000; ++i) {
      usage_stats::UsageRecord r;
      r.kind = i % 50 == 49 ? "batch" : "file";
      r.hour_utc = usage_stats::hour_text(1'700'000'000 + i * 60);
      if (r.kind == "file") {
        r.format = i % 3 == 0 ? "pdf" : "docx";
        r.in_batch = i % 2 == 0;
        r.replaced = usage_stats::KindCounts{1, 2, 3, 4, 5, 6, 7};
      } else {
        r.files = 49;
        r.written = 49;
        r.seconds = 300;
      }
      r.profile = "upload";
      r.app_version = "0.5.1";
      r.rules_version = "2025.03.1";
      records.push_back(std::move(r));
    }
    (void)usage_stats::append(made, records);
    return made;
  }();
  return h;
}

std::size_t raw_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

void BM_UsageRecords(benchmark::State& state) {
  const host::Host& h = usage_host();
  const bool csv = state.range(0) == 1;
  const fs::path target = h.data_dir() / "out.csv";
  double ours = 0, raw = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (csv)
      benchmark::DoNotOptimize(usage_stats::export_csv(h, target));
    else
      benchmark::DoNotOptimize(usage_stats::status(h).files);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(raw_read(usage_stats::records_path(h)));
    const auto t2 = Clock::now();
    ours += t1 - t0;
    raw += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.SetLabel(csv ? "export_csv" : "status");
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["raw_read_ms"] = raw / n * 1e3;
  state.counters["ratio_vs_raw_read"] = ours / raw;
}
BENCHMARK(BM_UsageRecords)
    ->Name("Usage/100kRecords")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
