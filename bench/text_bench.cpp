// Throughput of text decoding on the path that costs most (bytes that are not UTF-8, so both Chinese
// decoders probe the whole input before one decodes it) and of the GBK encoder.
#include "engine/src/text.h"

#include <string>

#include <benchmark/benchmark.h>

namespace {

std::string repeat(const std::string& unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

// "我们的国家是一个大国。合同编号 2024-17 " in GBK.
const std::string GBK_UNIT =
    "\xCE\xD2\xC3\xC7\xB5\xC4\xB9\xFA\xBC\xD2\xCA\xC7\xD2\xBB\xB8\xF6\xB4\xF3\xB9\xFA\xA1\xA3"
    "\xBA\xCF\xCD\xAC\xB1\xE0\xBA\xC5 2024-17 ";

void BM_DecodeGbk(benchmark::State& state) {
  const std::string bytes = repeat(GBK_UNIT, 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(text::decode(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeGbk);

void BM_DecodeWindows1252(benchmark::State& state) {
  const std::string bytes = repeat("The caf\xE9 on the corner serves good coffee \x96 and tea. ", 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(text::decode(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeWindows1252);

void BM_EncodeGbk(benchmark::State& state) {
  const std::string text = text::decode(repeat(GBK_UNIT, 1 << 20))->text;
  for (auto _ : state) benchmark::DoNotOptimize(text::encode(text, text::SourceEncoding::Gbk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeGbk);

}  // namespace
