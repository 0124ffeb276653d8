// The entity runner's work around the model, on mixed Chinese, Polish and English text:
// - chunking (chunk_text at 180/480) plus the segment map of every chunk, on 1 MB and 10 MB;
// - widen_to_words plus join_at_cuts on 10,000 and 100,000 generated hits (about 100 bytes of text per
//   hit).
// Each reports ns per byte (thread CPU time) and its ratio to a baseline timed in the same run: one UTF-8
// decoding pass that tests every character for White_Space (the least any chunker must do), and for the hits
// a copy of the hit list sorted by range. Time per byte must stay flat from the small to the large size.
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/unicode.h"
#include "ner/src/ner.h"
#include "ner/src/seg.h"

namespace {

constexpr std::string_view PARAGRAPHS[] = {
    "原告张三与被告李四民间借贷纠纷一案，本院于二〇二三年三月五日立案后，依法适用普通程序，公开开庭进行了审理"
    "。"
    "原告向本院提出诉讼请求：判令被告偿还借款本金人民币五十万元及利息。被告辩称，其已实际偿还部分借款！\n",
    "Pełnomocnik powoda, adw. Jan Kowalski oraz Anna Nowak-Wiśniewska, wniósł o zasądzenie od pozwanej "
    "spółki "
    "Budimex Sp. z o.o. z siedzibą w Warszawie przy ul. Marszałkowskiej 12/4 kwoty 12.500,00 zł wraz z "
    "odsetkami ustawowymi za opóźnienie od dnia 1 marca 2023 r. do dnia zapłaty; sąd zważył, co następuje.\n",
    "On 3 March 2023 Mr. John Smith and Dr. Mary O'Brien, acting for Acme Corp. of London, signed the "
    "agreement with Globex Holdings Ltd; the parties agreed that all notices go to 221B Baker Street, "
    "London NW1 6XE, and that the U.S. courts have no jurisdiction over disputes arising from it. ",
};

std::string mixed_text(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 1024);
  for (std::size_t i = 0; text.size() < bytes; ++i) text += PARAGRAPHS[(i * 7) % 3];
  return text;
}

// CPU time of this thread, in seconds: the machine may be shared, so wall time would count others' work.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Baseline: decode every character and classify it as White_Space.
std::size_t decode_pass(std::string_view text) {
  std::size_t spaces = 0;
  for (const auto c : unicode::chars(text)) spaces += seg::is_space(c.cp) ? 1 : 0;
  return spaces;
}

void BM_ChunkAndSegment(benchmark::State& state) {
  const std::string text = mixed_text(static_cast<std::size_t>(state.range(0)) << 20);
  double ours = 0, base = 0;
  std::size_t rounds = 0, chunks = 0;
  for (auto _ : state) {
    double start = cpu_now();
    std::size_t entries = 0;
    const auto pieces = ner::chunk_text(text, 180, 480);
    for (const auto& piece : pieces) entries += seg::SegMap::build(piece.second).map.size();
    benchmark::DoNotOptimize(entries);
    ours += cpu_now() - start;
    chunks = pieces.size();

    start = cpu_now();
    benchmark::DoNotOptimize(decode_pass(text));
    base += cpu_now() - start;
    ++rounds;
  }
  const double bytes = static_cast<double>(text.size() * rounds);
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["ns_per_byte"] = ours * 1e9 / bytes;
  state.counters["MB_per_s"] = bytes / ours / 1e6;
  state.counters["x_decode"] = ours / base;
}
BENCHMARK(BM_ChunkAndSegment)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Hits as a model gives them: word-aligned names, names cut inside a word, names running into a
// connector, lowercase fragments, and names cut in two at a chunk border.
std::vector<ner::NerHit> generated_hits(std::string_view text, std::size_t count,
                                        std::vector<std::size_t>& cuts) {
  std::vector<ner::NerHit> hits;
  hits.reserve(count);
  const std::size_t step = text.size() / count;
  const std::string_view labels[] = {"person", "organization", "address"};
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t s = i * step;
    while (s < text.size() && !unicode::is_char_boundary(text, s)) ++s;
    std::size_t e = s;
    const std::size_t chars = 3 + i % 11;
    for (std::size_t k = 0; k < chars && e < text.size(); ++k) e += unicode::decode_at(text, e).len;
    if (s >= e) continue;
    hits.push_back({std::string(text.substr(s, e - s)), std::string(labels[i % 3]), s, e,
                    0.3f + static_cast<float>(i % 7) / 10});
    if (i % 16 == 0) cuts.push_back(e);  // the next chunk starts right after this hit
  }
  return hits;
}

void BM_WidenAndJoin(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::string text = mixed_text(count * 100);
  std::vector<std::size_t> cuts;
  const std::vector<ner::NerHit> hits = generated_hits(text, count, cuts);
  double ours = 0, base = 0;
  std::size_t rounds = 0, out = 0;
  for (auto _ : state) {
    double start = cpu_now();
    const auto joined = ner::join_at_cuts(text, ner::widen_to_words(text, hits, 0.4f), cuts);
    benchmark::DoNotOptimize(joined.data());
    ours += cpu_now() - start;
    out = joined.size();

    start = cpu_now();
    std::vector<ner::NerHit> copy = hits;
    std::stable_sort(copy.begin(), copy.end(), [](const ner::NerHit& a, const ner::NerHit& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    benchmark::DoNotOptimize(copy.data());
    base += cpu_now() - start;
    ++rounds;
  }
  state.counters["hits_out"] = static_cast<double>(out);
  state.counters["ns_per_byte"] = ours * 1e9 / static_cast<double>(text.size() * rounds);
  state.counters["ns_per_hit"] = ours * 1e9 / static_cast<double>(hits.size() * rounds);
  state.counters["x_copy_sort"] = ours / base;
}
BENCHMARK(BM_WidenAndJoin)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
