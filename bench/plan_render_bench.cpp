// The replacement plan and the rendering of an Office output.
//
// Plan: 2,000 ticked person detections of 500 entities over 1,000 paragraphs, each paragraph also
// holding an unticked firm name that contains a ticked name (an echo host). Reported: the whole plan,
// and its echo search (hosts x needles, whole-word search) beside the naive baseline of the same
// pairs: a plain substring search of every needle in every host.
//
// Render: a generated 200-page Word package with 2,000 plan items, rendered by `render_output` (apply,
// external links, marker, reopen, package re-scan, placeholder ranges) beside the Office writer alone
// (apply, links, marker) on the same replacements, in the same iterations. Times are the thread's CPU
// time.
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/made_up_names.h"
#include "desktop/src/pipeline/plan.h"
#include "desktop/src/pipeline/render.h"
#include "desktop/src/pipeline/views.h"
#include "engine/src/package.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string name_of(std::size_t e) { return bench_names::word(e, 3) + " " + bench_names::word(e + 7, 3); }

struct Doc {
  std::vector<std::string> paragraphs;
  std::vector<pipeline::FlatDetection> detections;
  std::set<std::uint64_t> ticked;

  void add(std::size_t para, std::string_view text, std::string label, bool tick) {
    const std::size_t at = paragraphs[para].find(text);
    pipeline::FlatDetection d;
    d.detection.text = std::string(text);
    d.detection.label = std::move(label);
    d.detection.start = at;
    d.detection.end = at + text.size();
    d.para = para;
    d.index = detections.size();
    if (tick) ticked.insert(d.index);
    detections.push_back(std::move(d));
  }
};

Doc plan_doc() {
  Doc doc;
  for (std::size_t p = 0; p < 1000; ++p) {
    const std::string a = name_of((2 * p) % 500);
    const std::string b = name_of((2 * p + 1) % 500);
    const std::string firm = name_of((p * 7 + 3) % 500) + " & Partners LLP";
    doc.paragraphs.push_back(a + " met " + b + " at the offices of " + firm + " on the matter.");
    doc.add(p, a, "person", true);
    doc.add(p, b, "person", true);
    doc.add(p, firm, "organization", false);
  }
  return doc;
}

void BM_Plan(benchmark::State& state) {
  const Doc doc = plan_doc();
  double plan_s = 0, echo_s = 0, naive_s = 0;
  std::size_t items = 0, echoes = 0;
  for (auto _ : state) {
    vault::MatterState matter;
    matter.allocator = mapping::MappingAllocator(mapping::PlaceholderStyle::Label);
    const double t0 = cpu_seconds();
    const auto plan = pipeline::plan_replacements(matter, doc.paragraphs, doc.detections, doc.ticked, {});
    const double t1 = cpu_seconds();
    std::vector<pipeline::FlatDetection> outer;
    for (const auto& d : doc.detections) {
      if (doc.ticked.contains(d.index)) outer.push_back(d);
    }
    const double t2 = cpu_seconds();
    const auto found = pipeline::inner_occurrences(doc.paragraphs, doc.detections, doc.ticked, outer);
    const double t3 = cpu_seconds();
    // Naive baseline: every distinct needle searched as a substring of every host.
    std::set<std::string_view> needles;
    for (const auto& d : outer) needles.insert(d.detection.text);
    std::size_t hits = 0;
    for (const auto& host : doc.detections) {
      if (doc.ticked.contains(host.index)) continue;
      for (std::string_view n : needles) hits += host.detection.text.find(n) != std::string::npos;
    }
    benchmark::DoNotOptimize(hits);
    const double t4 = cpu_seconds();
    plan_s += t1 - t0;
    echo_s += t3 - t2;
    naive_s += t4 - t3;
    items = plan.items.size();
    echoes = found.size();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["items"] = static_cast<double>(items);
  state.counters["echoes"] = static_cast<double>(echoes);
  state.counters["plan_ms"] = plan_s / n * 1e3;
  state.counters["echo_ms"] = echo_s / n * 1e3;
  state.counters["naive_echo_ms"] = naive_s / n * 1e3;
  state.counters["echo_over_naive"] = echo_s / naive_s;
}

// 200 pages of ten paragraphs, each paragraph with one name.
std::string pages_docx(std::vector<std::pair<std::string, std::string>>& names) {
  std::string body = "<w:document xmlns:w=\"urn:w\"><w:body>";
  for (std::size_t p = 0; p < 2000; ++p) {
    const std::string name = name_of(p % 500);
    if (p < 500) names.push_back({name, "person"});
    body += "<w:p><w:r><w:t xml:space=\"preserve\">Clause " + std::to_string(p) + ": the parties, " + name +
            " and the company, agree to the terms set out below in full.</w:t></w:r>";
    if (p % 10 == 9) body += "<w:r><w:br w:type=\"page\"/></w:r>";
    body += "</w:p>";
  }
  body += "</w:body></w:document>";
  return zip_fixture::build(
      {{"[Content_Types].xml",
        "<Types xmlns=\"urn:ct\"><Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
       {"_rels/.rels",
        "<Relationships xmlns=\"urn:rel\"><Relationship Id=\"rId1\" Type=\"urn:doc\" "
        "Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml", body}});
}

void BM_RenderOffice(benchmark::State& state) {
  std::vector<std::pair<std::string, std::string>> names;
  const std::string bytes = pages_docx(names);
  auto loaded = pipeline::load_bytes(bytes, "docx", nullptr, 0);
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  const auto paragraphs = pipeline::doc_paragraphs(loaded->doc);
  std::vector<pipeline::PlanItem> items;
  pipeline::RenderTerms terms;
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    const std::string name = name_of(p % 500);
    const std::size_t at = paragraphs[p].find(name);
    if (at == std::string::npos) continue;
    const std::string placeholder = "[Person " + std::to_string(p % 500 + 1) + "]";
    items.push_back({placeholder, p, {at, at + name.size()}, false});
    if (p < 500) {
      terms.terms.push_back({name, "person"});
      terms.name_terms.push_back(name);
      terms.replaced_pairs.push_back({name, placeholder});
    }
  }
  const mark::OutputMarker marker{"builtin", "1.0", "share", "label"};
  const auto& office = std::get<pipeline::Ooxml>(loaded->doc.form);
  std::vector<docx::Replacement> reps;
  for (const auto& item : items) reps.push_back(pipeline::to_replacement(item, paragraphs));

  double render_s = 0, writer_s = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    auto out = pipeline::render_output(loaded->doc, paragraphs, items, marker, pdf::RedactMode::Auto, nullptr,
                                       terms);
    const double t1 = cpu_seconds();
    if (!out) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    auto applied = office.doc.apply_with_previews(reps);
    auto linked = package::rewrite_external_links_marked(applied->bytes, terms.replaced_pairs);
    auto stamped = mark::stamp_docx(linked->bytes, marker);
    benchmark::DoNotOptimize(stamped->size());
    const double t2 = cpu_seconds();
    render_s += t1 - t0;
    writer_s += t2 - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["items"] = static_cast<double>(items.size());
  state.counters["render_ms"] = render_s / n * 1e3;
  state.counters["writer_ms"] = writer_s / n * 1e3;
  state.counters["render_over_writer"] = render_s / writer_s;
}

BENCHMARK(BM_Plan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderOffice)->Unit(benchmark::kMillisecond);

}  // namespace
