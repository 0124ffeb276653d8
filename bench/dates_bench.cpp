// Date finding over mixed Chinese, English, French and Spanish paragraphs, and date shifting.
#include <string>

#include <benchmark/benchmark.h>

#include "engine/src/dates.h"

namespace {

std::string sample_text(std::size_t bytes) {
  const std::string para =
      "原告张三于2023年3月5日起诉，被告于民國112年4月1日答辩。Signed on March 5th, 2023 and 05/06/2023; "
      "reçu le 1er mars 2023, el 5 de marzo de 2023. 合同编号 2023-01-05-17，金额 12,345.67 元。 ";
  std::string text;
  while (text.size() < bytes) text += para;
  return text;
}

void BM_FindDates(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto hits = dates::find_dates_with(text, true, false);
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FindDates)->Arg(1 << 10)->Arg(1 << 20);

void BM_ShiftDates(benchmark::State& state) {
  auto hits = dates::find_dates_with(sample_text(1 << 10), true, false);
  std::int64_t days = 0;
  for (auto _ : state) {
    for (const auto& h : *hits) benchmark::DoNotOptimize(dates::shift(h, ++days % 4000));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(hits->size()));
}
BENCHMARK(BM_ShiftDates);

}  // namespace
