// The CJK font: `embed` of 500 and 8,000 distinct characters beside the naive way of embedding the
// whole face (deflating all of it), with the sizes of both; and the one-time parse of the face beside
// a raw copy of its bytes.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/pdf/cjk_font.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace cjk = pdf::cjk_font;

// Distinct characters the face has glyphs for: some Latin, then Han from U+4E00 on.
std::vector<char32_t> characters(std::size_t count) {
  std::vector<char32_t> out;
  for (char32_t c = 0x20; c < 0x7F && out.size() < count; ++c) out.push_back(c);
  for (char32_t c = 0x4E00; out.size() < count && c <= 0xFFFF; ++c) {
    if (cjk::face().gid(c) != 0) out.push_back(c);
  }
  return out;
}

void BM_CjkEmbed(benchmark::State& state) {
  const std::vector<char32_t> chars = characters(static_cast<std::size_t>(state.range(0)));
  const std::string_view whole = cjk::face().data;
  double ours = 0, naive = 0;
  std::size_t subset = 0, file = 0, whole_file = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const cjk::Embedded e = cjk::embed(chars);
    const auto t1 = Clock::now();
    const std::string all = cjk::deflate(whole);
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    naive += std::chrono::duration<double>(t2 - t1).count();
    subset = e.length1;
    file = e.font_file.size();
    whole_file = all.size();
  }
  state.counters["embed_ms"] = ours * 1000 / double(state.iterations());
  state.counters["whole_face_deflate_ms"] = naive * 1000 / double(state.iterations());
  state.counters["time_ratio"] = ours / naive;
  state.counters["subset_bytes"] = double(subset);
  state.counters["subset_deflated_bytes"] = double(file);
  state.counters["whole_face_deflated_bytes"] = double(whole_file);
  state.counters["size_ratio"] = double(file) / double(whole_file);
}
BENCHMARK(BM_CjkEmbed)->Arg(500)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CjkFaceParse(benchmark::State& state) {
  const std::string_view bytes = cjk::face().data;
  double ours = 0, copy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto f = cjk::Face::parse(bytes);
    benchmark::DoNotOptimize(f);
    const auto t1 = Clock::now();
    std::string raw(bytes);
    benchmark::DoNotOptimize(raw.data());
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    copy += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["parse_us"] = ours * 1e6 / double(state.iterations());
  state.counters["raw_copy_us"] = copy * 1e6 / double(state.iterations());
  state.counters["time_ratio"] = ours / copy;
}
BENCHMARK(BM_CjkFaceParse)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
