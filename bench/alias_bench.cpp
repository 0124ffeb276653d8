// Grouping a document's detections by entity, as the desktop pipeline runs it once per document:
// every pair of groups of one class is tested for a merge.
#include "engine/src/alias.h"

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/made_up_names.h"

namespace {

using bench_names::word;

struct Detection {
  std::string text;
  std::string label;
};

// range(0) distinct person and organisation names.
void BM_GroupEntities(benchmark::State& state) {
  std::vector<Detection> detections;
  for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)); ++i) {
    if (i % 2 == 0) {
      detections.push_back({word(i, 2) + " " + word(i * 7 + 3, 3), "person"});
    } else {
      detections.push_back({word(i, 3) + " Sp. z o.o.", "company"});
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(alias::group_entities(detections));
}
BENCHMARK(BM_GroupEntities)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
