// The detection driver: `detect_doc` without a model over text and Word documents of 100, 1,000 and
// 10,000 paragraphs with about five findings each. Reported: time per paragraph (flat when it stays
// the same across sizes), and the share of the time spent composing paragraphs (the same
// `compose_with_firms` calls made alone) against the driver's own flat-list steps around them. A
// second case runs a fake model line of fixed latency through the hit cache: one model call per
// document, the second preparation answered by the cache (time ratio second over first).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/generated_docs.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/views.h"
#include "desktop/src/rulepack.h"
#include "desktop/src/terms.h"
#include "engine/src/honorifics.h"
#include "engine/src/rules.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using bench_docs::docx_of;
using bench_docs::LINE;

pipeline::LoadedDoc detection_doc(bool word, std::size_t paragraphs) {
  if (word) return std::move(pipeline::load_bytes(docx_of(paragraphs), "docx", nullptr, 0)->doc);
  std::string text;
  for (std::size_t i = 0; i < paragraphs; ++i) text += std::string(LINE) + "\n";
  return pipeline::LoadedDoc{pipeline::Text{text, text::SourceEncoding::Utf8}};
}

void BM_DetectDoc(benchmark::State& state) {
  const bool word = state.range(0) == 1;
  const auto paragraphs = static_cast<std::size_t>(state.range(1));
  const pipeline::LoadedDoc doc = detection_doc(word, paragraphs);
  vault::MatterState matter;
  matter.date_shift_enabled = true;
  const auto texts = pipeline::doc_paragraphs(doc);
  const auto pack = rules::CompiledPack::from_json(rulepack::detection_json());
  const honorifics::HonorificEngine engine;
  const auto lexicon = pipeline::lexicon_in_use(matter);
  std::size_t findings = 0;
  double driver_s = 0, compose_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto found = pipeline::detect_doc(matter, doc, "upload", nullptr);
    auto t1 = std::chrono::steady_clock::now();
    for (const std::string& t : texts) {
      benchmark::DoNotOptimize(
          detect::compose_with_firms(t, *pack, engine, lexicon, {}, pipeline::THRESHOLDS, {}));
    }
    auto t2 = std::chrono::steady_clock::now();
    findings = found->detections.size();
    driver_s += std::chrono::duration<double>(t1 - t0).count();
    compose_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.SetLabel(word ? "docx" : "text");
  const double n = static_cast<double>(state.iterations());
  state.counters["us_per_paragraph"] = driver_s / n / static_cast<double>(paragraphs) * 1e6;
  state.counters["findings_per_paragraph"] = static_cast<double>(findings) / static_cast<double>(paragraphs);
  state.counters["compose_share"] = compose_s / driver_s;
  state.counters["flat_steps_share"] = 1.0 - compose_s / driver_s;
}
BENCHMARK(BM_DetectDoc)
    ->ArgsProduct({{0, 1}, {100, 1000, 10000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A model line that takes a fixed time per call and finds nothing.
class SlowLine : public pipeline::NerLine {
 public:
  std::size_t calls = 0;
  std::expected<pipeline::Hits, std::string> hits(std::string_view text) override {
    return pipeline::hits_of_one(*this, text);
  }
  std::expected<std::vector<pipeline::Hits>, std::string> hits_many(
      std::span<const std::string> texts) override {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::vector<pipeline::Hits>(texts.size());
  }
};

void BM_DetectWithCachedModel(benchmark::State& state) {
  const pipeline::LoadedDoc doc = detection_doc(true, 1000);
  vault::MatterState matter;
  std::size_t calls = 0;
  double first_s = 0, second_s = 0;
  for (auto _ : state) {
    auto slow = std::make_unique<SlowLine>();
    SlowLine& model = *slow;
    pipeline::CachedNerLine line(std::move(slow), std::make_shared<pipeline::NerHitCache>(64));
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pipeline::detect_doc(matter, doc, "share", &line));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pipeline::detect_doc(matter, doc, "share", &line));
    auto t2 = std::chrono::steady_clock::now();
    calls = model.calls;
    first_s += std::chrono::duration<double>(t1 - t0).count();
    second_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["model_calls_for_two_preparations"] = static_cast<double>(calls);
  state.counters["second_over_first"] = second_s / first_s;
}
BENCHMARK(BM_DetectWithCachedModel)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
