// Reading the text of a metafile and redrawing a preview. The EMF is generated: about 5 MB with
// 100,000 text records (8-bit EMR_SMALLTEXTOUT and EMR_EXTTEXTOUTW, some with non-ASCII bytes that
// take the second reading). The floor, measured in the same iterations, walks the same records'
// headers alone (Type and Size, no text). Reported: MB/s of `runs` and `lines` and their ratio to the
// floor; the time of `drawn` for a 40 x 12 table against the blank placeholder of the same frame.
#include <ctime>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/metafile.h"
#include "engine/tests/support/metafile_fixture.h"

namespace {

using namespace metafile_fixture;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string generated_emf() {
  std::vector<std::string> records;
  records.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    if (i % 5 == 4) {
      records.push_back(text_w(i / 3, u"Ann Lee"));
    } else {
      std::string text = i % 10 == 0 ? "Caf\xE9 No " : "Invoice  No ";
      text += std::to_string(i % 1000);
      while (text.size() < 16) text += ' ';
      records.push_back(emr(108, le32(0) + le32(static_cast<std::uint32_t>(i / 3)) + le32(text.size()) +
                                     le32(0x300) + std::string(12, '\0') + text));
    }
  }
  return emf(records);
}

std::size_t walk_headers(const std::string& bytes) {
  std::size_t count = 0;
  for (std::size_t at = 108; at + 8 <= bytes.size();) {
    std::uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (size < 8) break;
    at += size;
    ++count;
  }
  return count;
}

template <typename Read>
void read_bench(benchmark::State& state, Read read) {
  const std::string bytes = generated_emf();
  double read_s = 0, floor_s = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    benchmark::DoNotOptimize(walk_headers(bytes));
    const double t1 = cpu_seconds();
    benchmark::DoNotOptimize(read(bytes).size());
    const double t2 = cpu_seconds();
    floor_s += t1 - t0;
    read_s += t2 - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["emf_mb"] = static_cast<double>(bytes.size()) / 1e6;
  state.counters["mb_per_s"] = static_cast<double>(bytes.size()) / 1e6 / (read_s / n);
  state.counters["over_header_walk"] = read_s / floor_s;
}

void BM_MetafileRuns(benchmark::State& state) {
  read_bench(state, [](const std::string& b) { return metafile::runs(b); });
}
void BM_MetafileLines(benchmark::State& state) {
  read_bench(state, [](const std::string& b) { return metafile::lines(b); });
}

void BM_MetafileDrawnTable(benchmark::State& state) {
  const std::string source = emf({}, 0, 0, 15000, 8000);
  metafile::Table table;
  for (int r = 0; r < 40; ++r) {
    auto& row = table.rows.emplace_back();
    for (int c = 0; c < 12; ++c)
      row.push_back(c % 4 == 0 ? "[Person " + std::to_string(r) + "]" : "12,345.67");
  }
  const metafile::Content content = table;
  double drawn_s = 0, blank_s = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    benchmark::DoNotOptimize(metafile::placeholder(source));
    const double t1 = cpu_seconds();
    benchmark::DoNotOptimize(metafile::drawn(source, content));
    const double t2 = cpu_seconds();
    blank_s += t1 - t0;
    drawn_s += t2 - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["drawn_us"] = drawn_s / n * 1e6;
  state.counters["over_placeholder"] = drawn_s / blank_s;
}

BENCHMARK(BM_MetafileRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetafileLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MetafileDrawnTable)->Unit(benchmark::kMicrosecond);

}  // namespace
