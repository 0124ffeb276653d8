// The document-wide name steps on generated documents of 1,000 and 10,000 paragraphs naming 500
// persons: each paragraph names two of them and the first mention of each is detected, so the echo
// step has 500 sources to find in every paragraph; weak full names holding a sure surname feed the
// container step. Reported per step: seconds at both sizes and its growth against n log n
// (`<step>_growth_over_nlogn`, above 1.5 flags a step that grows faster). The baseline is composing
// the same paragraphs (`compose_with_firms`), which every detection pays anyway:
// `name_steps_over_compose` at 10,000 paragraphs should stay below 1.
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/made_up_names.h"
#include "desktop/src/pipeline/doc_steps.h"
#include "desktop/src/pipeline/echoes.h"
#include "desktop/src/pipeline/matter_names.h"
#include "desktop/src/pipeline/name_pieces.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/rulepack.h"
#include "desktop/src/terms.h"
#include "engine/src/honorifics.h"
#include "engine/src/rules.h"

namespace {

using pipeline::FlatDetection;

constexpr std::size_t NAMES = 500;

struct Generated {
  std::vector<std::string> paragraphs;
  std::vector<FlatDetection> flat;
};

FlatDetection record(std::uint64_t para, std::size_t start, std::string text, bool weak, float score) {
  FlatDetection f;
  f.para = para;
  f.detection.start = start;
  f.detection.end = start + text.size();
  f.detection.text = std::move(text);
  f.detection.label = "person";
  f.detection.score = score;
  f.detection.weak = weak;
  f.detection.kind = weak ? detect::DetectionKind::ModelReading : detect::DetectionKind::RuleMatch;
  f.detection.source = weak ? detect::SourceCase::Model : detect::SourceCase::RulePattern;
  return f;
}

Generated generate(std::size_t paragraphs) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < NAMES; ++i)
    names.push_back(bench_names::word(i, 2) + " " + bench_names::word(i * 7 + 3, 3) + "ski");
  Generated g;
  std::vector<bool> seen(NAMES, false);
  for (std::size_t p = 0; p < paragraphs; ++p) {
    const std::string& a = names[p % NAMES];
    const std::string& b = names[(p * 13 + 5) % NAMES];
    std::string text = "On day " + std::to_string(p) + " " + a + " met " + b + " and paid 1200 EUR for the goods.";
    const std::size_t at_a = text.find(a);
    if (!seen[p % NAMES]) {
      seen[p % NAMES] = true;
      g.flat.push_back(record(p, at_a, a, false, 0.95f));
    } else if (p % 50 == 7) {
      // A weak full name holding a sure surname.
      g.flat.push_back(record(p, at_a, a, true, 0.4f));
      const std::size_t space = a.find(' ');
      g.flat.push_back(record(p, at_a + space + 1, a.substr(space + 1), false, 0.95f));
    }
    g.paragraphs.push_back(std::move(text));
  }
  for (std::size_t i = 0; i < g.flat.size(); ++i) g.flat[i].index = i;
  return g;
}

using Clock = std::chrono::steady_clock;
double seconds_of(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Timings {
  std::vector<std::pair<std::string, double>> steps;
  double all = 0;
  double compose = 0;
  std::size_t echoes = 0;
};

Timings time_steps(std::size_t paragraphs) {
  const Generated g = generate(paragraphs);
  Timings t;
  const vault::MatterState state;
  const lexicon::Lexicon lexicon;
  std::vector<FlatDetection> flat = g.flat;
  std::vector<detect::Detection> whole, extra;
  const auto step = [&](std::string name, const std::function<void()>& f) {
    const double s = seconds_of(f);
    t.steps.emplace_back(std::move(name), s);
  };
  step("pieces", [&] { whole = pipeline::mark_pieces(flat, {}, lexicon, {}); });
  step("one_class", [&] { pipeline::adopt_one_class(state, flat, whole); });
  step("matter_names", [&] {
    const pipeline::NameContext context{pipeline::ticked_given_names(flat), false};
    for (FlatDetection& d : flat) {
      const std::string text(d.name());
      pipeline::adopt_matter_names(state, {}, context, d.detection, text);
    }
  });
  step("capital_forms", [&] { pipeline::adopt_capital_forms(flat, g.paragraphs, extra); });
  const std::size_t before = flat.size();
  step("echoes", [&] {
    pipeline::EchoInput in;
    in.paragraphs = g.paragraphs;
    in.whole = whole;
    in.extra = extra;
    in.lexicon = &lexicon;
    in.given_names = pipeline::ticked_given_names(flat);
    pipeline::add_echoes(flat, in);
  });
  t.echoes = flat.size() - before;
  step("person_containers", [&] { pipeline::tick_person_containers(flat); });
  step("settle_parts", [&] { pipeline::settle_parts(flat); });
  for (const auto& [name, s] : t.steps) t.all += s;

  const auto pack = rules::CompiledPack::from_json(rulepack::detection_json());
  const honorifics::HonorificEngine engine;
  const auto lexicon_in_use = pipeline::lexicon_in_use(state);
  t.compose = seconds_of([&] {
    for (const std::string& text : g.paragraphs) {
      benchmark::DoNotOptimize(
          detect::compose_with_firms(text, *pack, engine, lexicon_in_use, {}, pipeline::THRESHOLDS, {}));
    }
  });
  return t;
}

void BM_NameSteps(benchmark::State& state) {
  Timings small, large;
  for (auto _ : state) {
    small = time_steps(1000);
    large = time_steps(10000);
  }
  const double nlogn = 10.0 * std::log(10000.0) / std::log(1000.0);
  double worst = 0;
  for (std::size_t i = 0; i < small.steps.size(); ++i) {
    const std::string& name = small.steps[i].first;
    const double a = small.steps[i].second, b = large.steps[i].second;
    state.counters[name + "_s_1k"] = a;
    state.counters[name + "_s_10k"] = b;
    // Steps far below a millisecond are all noise; they count as flat.
    const double growth = a > 1e-3 ? (b / a) / nlogn : 0;
    state.counters[name + "_growth_over_nlogn"] = growth;
    worst = std::max(worst, growth);
  }
  state.counters["flagged_faster_than_nlogn"] = worst > 1.5 ? 1 : 0;
  state.counters["echoes_10k"] = static_cast<double>(large.echoes);
  state.counters["name_steps_s_10k"] = large.all;
  state.counters["compose_s_10k"] = large.compose;
  state.counters["name_steps_over_compose"] = large.all / large.compose;
}
BENCHMARK(BM_NameSteps)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
