// Name links over a large document: 2,000 person name groups (1,000 names and their declined forms)
// mentioned over 10,000 paragraphs. Reported: the time of `document_candidates` (declined forms
// against every group of their class through `decline_link`), of the merge suggestions, of
// `adopt_inflections` and of the replacement plan, each against the time `detect_doc` takes for the
// same document without a model; `links_and_plan_over_detection` and `name_steps_over_detection` (all
// four together) should stay below 1.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/person_cues.h"
#include "desktop/src/pipeline/plan.h"
#include "desktop/src/pipeline/suggestions.h"

namespace {

constexpr std::size_t NAMES = 1000;
constexpr std::size_t PARAGRAPHS = 10000;

struct Fixture {
  std::vector<std::string> paragraphs;
  std::vector<pipeline::FlatDetection> flat;
};

Fixture fixture() {
  static constexpr std::string_view GIVEN[] = {
      "Jan",    "Adam",   "Piotr", "Tomasz", "Marcin",  "Michał",  "Krzysztof", "Andrzej", "Robert", "Łukasz",
      "Bartosz", "Damian", "Dawid", "Kamil",  "Maciej", "Mateusz", "Rafał",     "Sebastian", "Szymon", "Wojciech"};
  static constexpr std::string_view STEM[] = {"Bor", "Dar", "Gol", "Kar", "Lis", "Mar",
                                              "Nor", "Pas", "Rud", "Sob", "Tar", "Wal"};
  static constexpr std::string_view END[] = {"ak", "an", "ut", "osz", "as", "ur", "ol", "ach"};
  std::vector<std::pair<std::string, bool>> names;  // text, declined
  for (std::size_t i = 0; i < NAMES; ++i) {
    const std::string given(GIVEN[i % std::size(GIVEN)]);
    const std::size_t s = (i / std::size(GIVEN)) % (std::size(STEM) * std::size(END));
    const std::string surname = std::string(STEM[s / std::size(END)]) + std::string(END[s % std::size(END)]);
    names.emplace_back(given + " " + surname, false);
    names.emplace_back(given + "a " + surname + "a", true);
  }
  Fixture f;
  for (std::size_t p = 0; p < PARAGRAPHS; ++p) {
    const auto& [name, declined] = names[p % names.size()];
    const std::string head = declined ? "Pełnomocnictwo udzielone przez " : "Umowę podpisał ";
    f.paragraphs.push_back(head + name + " w dniu 12 marca 2020 r. zostało złożone w Warszawie.");
    pipeline::FlatDetection d;
    d.detection.text = name;
    d.detection.label = "person";
    d.detection.start = head.size();
    d.detection.end = head.size() + name.size();
    d.detection.score = 0.9f;
    d.detection.kind = detect::DetectionKind::ModelReading;
    d.detection.source = declined ? detect::SourceCase::Inflection : detect::SourceCase::Model;
    d.para = p;
    d.index = p;
    f.flat.push_back(std::move(d));
  }
  return f;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_NameLinks(benchmark::State& state) {
  const Fixture f = fixture();
  std::string text;
  for (const std::string& p : f.paragraphs) text += p + "\n";
  const pipeline::LoadedDoc doc{pipeline::Text{text, text::SourceEncoding::Utf8}};
  vault::MatterState matter;
  matter.allocator = mapping::MappingAllocator(mapping::PlaceholderStyle::Label);
  std::vector<detect::Detection> engine;
  for (const auto& d : f.flat) engine.push_back(pipeline::identity_det(d));
  const alias::Grouping grouping = alias::group_entities(engine);
  const pipeline::NameContext context = pipeline::name_context(f.flat, f.paragraphs);
  std::set<std::uint64_t> all;
  for (const auto& d : f.flat) all.insert(d.index);

  double candidates_s = 0, suggestions_s = 0, inflections_s = 0, plan_s = 0, detect_s = 0;
  std::size_t linked = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const auto candidates = pipeline::document_candidates(engine, grouping.groups, context);
    candidates_s += seconds_since(t0);
    linked = 0;
    for (const auto& c : candidates) linked += c.empty() ? 0 : 1;

    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pipeline::merge_suggestions(matter, f.paragraphs, f.flat));
    suggestions_s += seconds_since(t0);

    std::vector<pipeline::FlatDetection> flat = f.flat;
    std::vector<detect::Detection> extra;
    t0 = std::chrono::steady_clock::now();
    pipeline::adopt_inflections(flat, f.paragraphs, extra);
    inflections_s += seconds_since(t0);

    vault::MatterState planned = matter;
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pipeline::plan_replacements(planned, f.paragraphs, f.flat, all, {}));
    plan_s += seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pipeline::detect_doc(matter, doc, "share", nullptr));
    detect_s += seconds_since(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["groups"] = static_cast<double>(grouping.groups.size());
  state.counters["groups_linked"] = static_cast<double>(linked);
  state.counters["candidates_ms"] = candidates_s / n * 1e3;
  state.counters["suggestions_ms"] = suggestions_s / n * 1e3;
  state.counters["adopt_inflections_ms"] = inflections_s / n * 1e3;
  state.counters["plan_ms"] = plan_s / n * 1e3;
  state.counters["detect_doc_ms"] = detect_s / n * 1e3;
  state.counters["links_and_plan_over_detection"] = (candidates_s + plan_s) / detect_s;
  state.counters["name_steps_over_detection"] = (candidates_s + suggestions_s + inflections_s + plan_s) / detect_s;
}
BENCHMARK(BM_NameLinks)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
