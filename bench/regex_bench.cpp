// Throughput of the regex engine (pattern::Regex) on mixed Chinese and English text, for one
// pattern with Unicode \b and for the same pattern without it (the engine's fast path): the baseline
// that compiled rule packs are measured against. The Digits pair does the same for a short pattern
// whose every match starts behind a word boundary, found by a check anchored at each place the
// pattern without its boundaries matches.
#include <string>

#include <benchmark/benchmark.h>

#include "engine/src/pattern.h"

namespace {

std::string sample_text(std::size_t bytes) {
  const std::string para =
      "\xe5\x8e\x9f\xe5\x91\x8a\xe5\xbc\xa0\xe4\xb8\x89\xe4\xb8\x8e\xe8\xa2\xab\xe5\x91\x8a"  // 原告张三与被告
      "\xe6\x9d\x8e\xe5\x9b\x9b\xe6\xb0\x91\xe9\x97\xb4\xe5\x80\x9f\xe8\xb4\xb7\xe7\xba\xa0\xe7\xba"
      "\xb7"  // 李四民间借贷纠纷
      " Contact john.smith@example.com or +44 20 7946 0958, IBAN GB82 WEST 1234 5698 7654 32. ";
  std::string text;
  while (text.size() < bytes) text += para;
  return text;
}

void BM_RegexScan(benchmark::State& state, const char* source) {
  auto re = pattern::Regex::compile(source);
  if (!re) {
    state.SkipWithError(re.error().message.c_str());
    return;
  }
  const std::string text = sample_text(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(re->find_all_spans(text).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_RegexScan, WordBoundary,
                  R"(\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){3,7}\b|[\w.+-]+@[\w-]+\.[\w.]+|\p{Han}{2,4})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegexScan, NoBoundary,
                  R"([A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){3,7}|[\w.+-]+@[\w-]+\.[\w.]+|\p{Han}{2,4})")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegexScan, DigitsWordBoundary, R"(\b\d{3,5}\b)")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RegexScan, DigitsNoBoundary, R"(\d{3,5})")->Unit(benchmark::kMillisecond);

}  // namespace
