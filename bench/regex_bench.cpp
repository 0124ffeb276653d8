// Throughput of the regex engine under the flags rule packs use (UTF + UCP + JIT) on mixed
// Chinese and English text: the baseline that compiled rule packs are measured against.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include <benchmark/benchmark.h>

namespace {

std::string sample_text(std::size_t bytes) {
  const std::string para =
      "\xe5\x8e\x9f\xe5\x91\x8a\xe5\xbc\xa0\xe4\xb8\x89\xe4\xb8\x8e\xe8\xa2\xab\xe5\x91\x8a"  // 原告张三与被告
      "\xe6\x9d\x8e\xe5\x9b\x9b\xe6\xb0\x91\xe9\x97\xb4\xe5\x80\x9f\xe8\xb4\xb7\xe7\xba\xa0\xe7\xba\xb7"  // 李四民间借贷纠纷
      " Contact john.smith@example.com or +44 20 7946 0958, IBAN GB82 WEST 1234 5698 7654 32. ";
  std::string text;
  while (text.size() < bytes) text += para;
  return text;
}

void BM_Pcre2JitScan(benchmark::State& state) {
  const char* pattern = R"(\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){3,7}\b|[\w.+-]+@[\w-]+\.[\w.]+|\p{sc:Han}{2,4})";
  int code = 0;
  PCRE2_SIZE at = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                 PCRE2_UTF | PCRE2_UCP, &code, &at, nullptr);
  pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  const std::string text = sample_text(1 << 20);
  for (auto _ : state) {
    std::size_t hits = 0;
    PCRE2_SIZE start = 0;
    while (pcre2_jit_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md, nullptr) > 0) {
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      start = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
      ++hits;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  pcre2_match_data_free(md);
  pcre2_code_free(re);
}
BENCHMARK(BM_Pcre2JitScan)->Unit(benchmark::kMillisecond);

}  // namespace
