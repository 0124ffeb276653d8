// Throughput of the built-in rule pack (`CompiledPack::scan`) on realistic mixed Chinese, English and
// Polish paragraphs and on adversarial runs that make backtracking patterns work hardest, at 1 KB,
// 10 KB, 100 KB and 1 MB: time per byte must stay flat as the length grows. Rules/Scan is warm (the
// pack, its one-pass set and the engine caches live across iterations, as in a long desktop or batch
// run); Rules/ColdScan compiles a fresh pack before each timed scan of 300 KB (compiling not timed:
// see Rules/Compile), so the engine's lazy DFA caches start empty, as the first document of a
// process meets them. Rules/Paragraphs scans 40,000 distinct short paragraphs once with a fresh pack, as
// detection meets a long document. Rules/EachRule is the baseline of the same run: every rule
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
  // Warm: this text read once, and (for a long one) enough long text read before it that the pack
  // has built its one-pass set, as in a long desktop or batch run.
  for (std::size_t read = 0; read == 0 || (text.size() >= (8u << 10) && read < (8u << 20));
       read += text.size())
    (void)pack.scan(text);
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
    if (pack) (void)pack->prefiltered();  // its filters are built with it, untimed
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

// Compiling the built-in pack and its filters: what a process pays once (the one-pass set is built
// later, in a long run).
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

// Distinct paragraphs of a long document: clauses of the mixed text with their numbers, names and
// amounts varied, so that each paragraph differs from the ones before it in what matches where.
std::vector<std::string> varied_paragraphs(std::size_t count) {
  static const char* const CLAUSES[] = {
      "原告{N}科技有限公司诉被告{C}民间借贷纠纷一案，住所地北京市朝阳区建国路{D}号，电话138{D8}。",
      "被告{C}，男，19{D2}年3月{D2}日出生，住上海市浦东新区世纪大道{D}号，公民身份号码3101151975{D8}。",
      "本院认为，合法的借贷关系受法律保护。被告未按约定归还借款，应承担相应的民事责任。",
      " Contact {E} {E}son at {e}.{e}@example.com or +44 20 {D4} {D4}, {D}B Baker Street, London NW1 6XE;",
      " IBAN GB82 WEST {D4} {D4} {D4} {D2}, amount USD {D},{D3}.00 ({D2}%).",
      " The Discloser shall not, without the prior written consent of the Recipient, disclose any "
      "information.",
      " Spółka {P} i Wspólnicy sp. z o.o., ul. Marszałkowska {D}/{D}, 00-{D3} Warszawa, NIP 526-{D3}-12-46.",
      " In the matter of Case No. HCA {D4}/2023 before the Court of First Instance, Ref: CLM-2023/{D4}.",
      " kwota {D} 000,00 zł, termin {D2}.{D2}.2024 r.",
  };
  static const char* const HAN[] = {"星辰", "王建国", "李娜", "赵某某", "华东", "明月", "张伟"};
  static const char* const WORDS[] = {"John", "Mary", "Anna", "Peter", "Smith", "Nowak", "Olga"};
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  auto digits = [&](std::size_t n) {
    std::string d;
    for (std::size_t i = 0; i < n; ++i) d += static_cast<char>('0' + next() % 10);
    return d;
  };
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string p;
    const std::size_t clauses = 1 + next() % 3;
    for (std::size_t c = 0; c < clauses; ++c) {
      std::string_view t = CLAUSES[next() % std::size(CLAUSES)];
      for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k] != '{') {
          p += t[k];
          continue;
        }
        const std::size_t close = t.find('}', k);
        const std::string_view key = t.substr(k + 1, close - k - 1);
        if (key == "N" || key == "C")
          p += HAN[next() % std::size(HAN)];
        else if (key == "E" || key == "P")
          p += WORDS[next() % std::size(WORDS)];
        else if (key == "e")
          p += digits(0) + WORDS[next() % std::size(WORDS)][0] + digits(1);
        else if (key == "D")
          p += digits(1 + next() % 3);
        else
          p += digits(static_cast<std::size_t>(key[1] - '0'));
        k = close;
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// One pass of a fresh pack over 40,000 distinct paragraphs (about 6 MB), as detection meets a long
// document: the engine's caches meet new text all the way.
void BM_Paragraphs(benchmark::State& state) {
  const std::vector<std::string> paragraphs = varied_paragraphs(40000);
  std::size_t bytes = 0;
  for (const std::string& p : paragraphs) bytes += p.size();
  for (auto _ : state) {
    state.PauseTiming();
    auto pack = rules::CompiledPack::from_json(rules::builtin_pack_json());
    if (!pack) {
      state.SkipWithError("built-in pack does not compile");
      return;
    }
    (void)pack->prefiltered();
    state.ResumeTiming();
    std::size_t n = 0;
    for (const std::string& p : paragraphs) {
      auto hits = pack->scan(p);
      if (!hits) {
        state.SkipWithError(hits.error().message.c_str());
        return;
      }
      n += hits->size();
    }
    benchmark::DoNotOptimize(n);
    state.counters["hits"] = static_cast<double>(n);
    state.PauseTiming();
    pack = std::unexpected(rules::RuleError{});
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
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
  benchmark::RegisterBenchmark("Rules/Paragraphs", BM_Paragraphs)
      ->Iterations(2)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Rules/Compile", BM_Compile)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Rules/EachRule/Mixed", BM_EachRule, &INPUTS[0])
      ->Arg(100 << 10)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
