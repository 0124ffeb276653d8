// Surface search as the writers use it before an output is written: one haystack over the rendered
// text, then every redacted value searched in it. Values are a mix of Latin names, short words,
// numbers and Chinese names; about one value in ten occurs in the text.
#include "engine/src/surface.h"

#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/made_up_names.h"

namespace {

using bench_names::word;

constexpr std::string_view HAN[] = {"王", "李", "张", "刘", "陈", "杨", "黄",
                                    "赵", "吴", "周", "明", "华", "国", "文"};

std::vector<std::string> values(std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    switch (i % 10) {
      case 0:
        out.push_back(word(i, 1));  // a short word such as "Ka"
        break;
      case 1:
        out.push_back(std::to_string(10'000'000 + i * 7919));
        break;
      case 2:
        out.push_back(std::string(HAN[i % std::size(HAN)]) + std::string(HAN[(i / 7) % std::size(HAN)]) +
                      std::string(HAN[(i / 3) % std::size(HAN)]));
        break;
      default:
        out.push_back(word(i, 3) + " " + word(i * 31 + 5, 4));
    }
  }
  return out;
}

std::string text(std::size_t bytes, const std::vector<std::string>& vals) {
  const std::string_view prose[] = {
      "The parties agree that the agreement shall be governed by the laws of the place of signature. ",
      "Spotkanie odbyło się w siedzibie spółki, a protokół podpisali wszyscy obecni członkowie zarządu. ",
      "原告与被告于二〇二三年签订买卖合同，约定货款分期支付。\n",
      "Payment of EUR 12 500,00 is due within thirty (30) days of the invoice date; late pay-\nment accrues "
      "interest. ",
  };
  std::string out;
  std::size_t i = 0;
  while (out.size() < bytes) {
    out += prose[i % std::size(prose)];
    if (i % 4 == 3 && !vals.empty()) out += vals[(i * 37) % vals.size()] + " ";
    ++i;
  }
  return out;
}

void BM_SurfaceHaystack(benchmark::State& state) {
  const std::string t = text(static_cast<std::size_t>(state.range(0)) << 10, values(1000));
  for (auto _ : state) benchmark::DoNotOptimize(surface::Haystack(t));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_SurfaceHaystack)->Arg(1024)->Unit(benchmark::kMillisecond);

// Hits of every value: range(0) KiB of text, range(1) values.
void BM_SurfaceHits(benchmark::State& state) {
  const std::vector<std::string> vals = values(static_cast<std::size_t>(state.range(1)));
  const surface::Haystack h(text(static_cast<std::size_t>(state.range(0)) << 10, vals));
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::string& v : vals) found += h.hits(v).size();
  }
  benchmark::DoNotOptimize(found);
  state.counters["values"] = static_cast<double>(vals.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.text().size() * vals.size()));
}
BENCHMARK(BM_SurfaceHits)
    ->Args({256, 1000})
    ->Args({1024, 250})
    ->Args({1024, 1000})
    ->Args({4096, 1000})
    ->Unit(benchmark::kMillisecond);

// The same hits from one pass for all values (Haystack::hits_of); SurfaceHits above, one search per
// value, is its baseline in the same run.
void BM_SurfaceHitsOf(benchmark::State& state) {
  const std::vector<std::string> vals = values(static_cast<std::size_t>(state.range(1)));
  const std::vector<std::string_view> terms(vals.begin(), vals.end());
  const surface::Haystack h(text(static_cast<std::size_t>(state.range(0)) << 10, vals));
  std::size_t found = 0;
  for (auto _ : state) {
    for (const auto& hits : h.hits_of(terms)) found += hits.size();
  }
  benchmark::DoNotOptimize(found);
  state.counters["values"] = static_cast<double>(vals.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.text().size() * vals.size()));
}
BENCHMARK(BM_SurfaceHitsOf)
    ->Args({256, 1000})
    ->Args({1024, 250})
    ->Args({1024, 1000})
    ->Args({4096, 1000})
    ->Unit(benchmark::kMillisecond);

// Whole-word search of every value, as the survivors check runs it.
void BM_SurfaceFindWords(benchmark::State& state) {
  const std::vector<std::string> vals = values(static_cast<std::size_t>(state.range(1)));
  const surface::Haystack h(text(static_cast<std::size_t>(state.range(0)) << 10, vals));
  std::size_t found = 0;
  for (auto _ : state) {
    for (const std::string& v : vals) found += h.find_words(v).size();
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * h.text().size() * vals.size()));
}
BENCHMARK(BM_SurfaceFindWords)->Args({1024, 1000})->Unit(benchmark::kMillisecond);

// Whole-word search in hostile text: range(0) KiB of one word in which a digit before every
// occurrence of the value keeps its left edge clean, so every hit asks whether it is a form.
void BM_SurfaceFindWordsOneEndlessWord(benchmark::State& state) {
  std::string t;
  while (t.size() < (static_cast<std::size_t>(state.range(0)) << 10)) t += "1kowalskix";
  const surface::Haystack h(t);
  std::size_t found = 0;
  for (auto _ : state) found += h.find_words("kowalski").size();
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_SurfaceFindWordsOneEndlessWord)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
