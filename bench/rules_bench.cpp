// Throughput of the built-in rule pack (`CompiledPack::scan`) on realistic mixed Chinese, English and
// Polish paragraphs and on adversarial runs that make backtracking patterns work hardest, at 1 KB,
// 10 KB, 100 KB and 1 MB: time per byte must stay flat as the length grows. Rules/Scan is warm (the
// pack and its engine caches live across iterations, as in a long desktop or batch run);
// Rules/ColdScan compiles a fresh pack before each timed scan of 300 KB (compiling not timed: see
// Rules/Compile), so the engine's lazy DFA caches start empty, as the first document of a process
// meets them. Rules/EachRule is the baseline of the same run: every rule
// searched on its own, without the one-pass set that tells which rules can match at all.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/rules.h"

namespace {

std::string repeat_to(std::string_view unit, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + unit.size());
  while (text.size() < bytes) text += unit;
  return text;
}

struct Input {
  const char* name;
  std::string_view unit;  // repeated up to the wanted size
};

const Input INPUTS[] = {
    {"Mixed",
     "原告北京星辰科技有限公司诉被告张三民间借贷纠纷一案，住所地北京市朝阳区建国路88号，电话13812345678。"
     " Contact John Smith at john.smith@example.com or +44 20 7946 0958, 221B Baker Street, London NW1 6XE;"
     " IBAN GB82 WEST 1234 5698 7654 32, amount USD 12,500.00 (15%). Spółka Nowak i Wspólnicy sp. z o.o.,"
     " ul. Marszałkowska 12/4, 00-590 Warszawa, NIP 526-000-12-46, kwota 15 000,00 zł. "},
    {"HanRun", "北京星辰科技发展中心华东分部研究"},   // Han without an organisation suffix
    {"HanAddr", "住所北京市朝阳区建国路八十八号院"},  // an address keyword inside a Han run
    {"Digits", "7"},
    {"Spaces", " "},
    {"DigitSpace", "1 "},
    {"DigitGroups", "12 345 678 "},
    {"Dotted", "1.2.3.4."},
    {"AddressLike", "12 Baker Lane Green Hill "},  // street types without a closing town
    {"PolishStreet", "ul. Nowa Wola Stara 12 "},
    {"CapWords", "Alfa Beta Gamma Delta "},  // capitalised words without a legal form
    {"EmailLike", "ab.cd-ef@gh-ij"},
    {"Letters", "abcdefghij"},
    {"TokenLike", "token abc1def2ghi3jkl4mno5pqr6"},
};

const std::size_t SIZES[] = {1 << 10, 10 << 10, 100 << 10, 1 << 20};

void BM_Scan(benchmark::State& state, const Input* input) {
  const rules::CompiledPack& pack = rules::builtin_pack();
  const std::string text = repeat_to(input->unit, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto hits = pack.scan(text);
    if (!hits) {
      state.SkipWithError(hits.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(hits->size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ColdScan(benchmark::State& state, const Input* input) {
  const std::string text = repeat_to(input->unit, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto pack = rules::CompiledPack::from_json(rules::builtin_pack_json());
    if (pack) {
      (void)pack->prefiltered();  // its one-pass set is compiled with it, untimed
      (void)pack->scan(std::string(16 << 10, ' '));  // the set's engine compiles on its first long text
    }
    state.ResumeTiming();
    if (!pack) {
      state.SkipWithError("built-in pack does not compile");
      return;
    }
    auto hits = pack->scan(text);
    if (!hits) {
      state.SkipWithError(hits.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(hits->size());
    state.PauseTiming();
    pack = std::unexpected(rules::RuleError{});  // released untimed
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Compiling the built-in pack, its one-pass set included: what a process pays once.
void BM_Compile(benchmark::State& state) {
  for (auto _ : state) {
    auto pack = rules::CompiledPack::from_json(rules::builtin_pack_json());
    if (!pack || !pack->prefiltered()) {
      state.SkipWithError("built-in pack does not compile");
      return;
    }
    benchmark::DoNotOptimize(pack->rules().size());
  }
}

void BM_EachRule(benchmark::State& state, const Input* input) {
  const rules::CompiledPack& pack = rules::builtin_pack();
  const std::string text = repeat_to(input->unit, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t n = 0;
    for (const rules::CompiledRule& rule : pack.rules()) {
      auto hits = rule.hits(text);
      if (!hits) {
        state.SkipWithError(hits.error().message.c_str());
        return;
      }
      n += hits->size();
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const bool REGISTERED = [] {
  for (const Input& input : INPUTS) {
    auto* b =
        benchmark::RegisterBenchmark((std::string("Rules/Scan/") + input.name).c_str(), BM_Scan, &input);
    for (std::size_t size : SIZES) b->Arg(static_cast<std::int64_t>(size));
    b->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("Rules/ColdScan/Mixed", BM_ColdScan, &INPUTS[0])
      ->Arg(300 << 10)
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Rules/Compile", BM_Compile)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Rules/EachRule/Mixed", BM_EachRule, &INPUTS[0])
      ->Arg(100 << 10)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
