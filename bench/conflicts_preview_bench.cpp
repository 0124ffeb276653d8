// Page previews and the conflicts of a refusal.
//
// Page previews: every page of a generated 50-page PDF (30 text lines a page) drawn by
// `preview_pdf_page` at 800 and 1,600 pixels wide with two spans a page, reported in milliseconds per
// page beside the PDF engine's bare page rendering (`PdfEngine::preview_page`, no spans, no PNG) of the
// same pages in the same iterations; the ratio is the cost of span placing and PNG encoding.
//
// Conflicts: a refusal with 200 leak hits over 2,000 paragraphs, each paragraph holding a replaced
// value and an unticked firm name that holds the value again. Reported: the whole `conflicts` call,
// and on its own the trial plan inside it (a second full plan with the holders ticked), timed as the
// same `plan_replacements` call outside; the baseline is the user's own plan of the document. Times
// are the thread's CPU time.
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/made_up_names.h"
#include "desktop/src/pipeline/conflicts.h"
#include "desktop/src/pipeline/preview.h"
#include "engine/tests/support/pdf_fixtures.h"
#include "vault/src/keystore.h"

namespace {

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr std::size_t PAGES = 50;

const pipeline::LoadedDoc* fifty_pages() {
  static const pipeline::LoadedDoc* doc = []() -> const pipeline::LoadedDoc* {
    if (!pdf::PdfEngine::bind(std::string(ZR_THIRD_PARTY_DIR) + "/pdfium")) return nullptr;
    std::vector<pdf_fixtures::PageSpec> pages;
    for (std::size_t p = 0; p < PAGES; ++p) {
      std::string content = "BT /F1 11 Tf 56 800 Td 14 TL";
      for (std::size_t l = 0; l < 30; ++l)
        content += " (" + bench_names::word(p * 30 + l, 3) + " met " + bench_names::word(p + l, 2) +
                   " about the lease of unit " + std::to_string(l) + ") '";
      content += " ET";
      pages.emplace_back(content);
      pages.back().media_box = "[0 0 595 842]";
    }
    const std::vector<std::uint8_t> bytes = pdf_fixtures::normalise(pdf_fixtures::source(pages));
    auto loaded = pipeline::load_bytes(std::string(bytes.begin(), bytes.end()), "pdf", nullptr, 0);
    if (!loaded) return nullptr;
    return new pipeline::LoadedDoc(std::move(loaded->doc));
  }();
  return doc;
}

void BM_PagePreview(benchmark::State& state) {
  const pipeline::LoadedDoc* doc = fifty_pages();
  if (!doc) {
    state.SkipWithError("PDF engine or fixture unavailable");
    return;
  }
  const auto& pdf = std::get<pipeline::Pdf>(doc->form);
  const auto width = static_cast<std::size_t>(state.range(0));
  // Two spans a page: the first words of its first block.
  std::vector<std::vector<pipeline::PreviewSpan>> spans(PAGES);
  for (std::size_t b = 0; b < pdf.blocks.size(); ++b) {
    auto& mine = spans[pdf.blocks[b].page];
    if (mine.empty()) mine = {{b * 2, b, 0, 6}, {b * 2 + 1, b, 10, 20}};
  }
  const auto engine = pdf::PdfEngine::current();
  double preview_s = 0, bare_s = 0;
  std::size_t missing = 0;
  for (auto _ : state) {
    const double before = preview_s;
    for (std::size_t p = 0; p < PAGES; ++p) {
      const double t0 = cpu_seconds();
      auto image = pipeline::preview_pdf_page(*doc, p, width, spans[p]);
      const double t1 = cpu_seconds();
      auto bare = engine->preview_page(pdf.bytes, pdf.text, p, width, {});
      const double t2 = cpu_seconds();
      if (!image || !bare) {
        state.SkipWithError("preview failed");
        return;
      }
      missing += image->missing.size();
      benchmark::DoNotOptimize(image->png.data());
      benchmark::DoNotOptimize(bare->rgb.data());
      preview_s += t1 - t0;
      bare_s += t2 - t1;
    }
    state.SetIterationTime(preview_s - before);
  }
  const double pages = static_cast<double>(state.iterations() * PAGES);
  state.counters["ms_per_page"] = preview_s * 1e3 / pages;
  state.counters["bare_ms_per_page"] = bare_s * 1e3 / pages;
  state.counters["ratio"] = bare_s > 0 ? preview_s / bare_s : 0;
  state.counters["missing"] = static_cast<double>(missing);
}
BENCHMARK(BM_PagePreview)->Arg(800)->Arg(1600)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

struct Refused {
  std::vector<std::string> paragraphs;
  std::vector<pipeline::FlatDetection> detections;
  std::set<std::uint64_t> selection;
  std::vector<pipeline::PlanItem> items;
  std::vector<pipeline::ValuePair> terms;
  std::vector<rescan::LeakHit> hits;
};

constexpr std::size_t PARAGRAPHS = 2000;
constexpr std::size_t VALUES = 200;

Refused refused() {
  Refused r;
  auto add = [&](std::size_t para, std::size_t at, std::string text, std::string label, bool tick) {
    pipeline::FlatDetection d;
    d.detection.start = at;
    d.detection.end = at + text.size();
    d.detection.text = std::move(text);
    d.detection.label = std::move(label);
    d.detection.score = 0.9f;
    d.para = para;
    d.index = r.detections.size();
    if (tick) r.selection.insert(d.index);
    r.detections.push_back(std::move(d));
  };
  for (std::size_t p = 0; p < PARAGRAPHS; ++p) {
    const std::string value = bench_names::word(p % VALUES, 3);
    const std::string firm = value + " Holdings Ltd";
    const std::string text = value + " wrote to the board of " + firm + " about the lease.";
    const std::size_t at = text.find(firm);
    r.paragraphs.push_back(text);
    add(p, 0, value, "organization", true);
    add(p, at, firm, "organization", false);
    r.items.push_back({"[ORG " + std::to_string(p % VALUES + 1) + "]", p, {0, value.size()}, false});
  }
  for (std::size_t v = 0; v < VALUES; ++v) {
    const std::string value = bench_names::word(v, 3);
    r.terms.emplace_back(value, "organization");
    rescan::LeakHit hit;
    hit.label = "organization";
    hit.digest = rescan::digest16(value);
    hit.paragraph = v + VALUES * (v % 10);
    hit.chars = value.size();
    hit.tag = rescan::TAG_IN_KEPT;
    r.hits.push_back(std::move(hit));
  }
  return r;
}

void BM_Conflicts(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zr-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::filesystem::path root = pattern;
  keystore::InjectedKeyStore keys{std::string(64, '7')};
  auto vault = vault::Vault::open(root / "vault", keys);
  if (!vault) {
    state.SkipWithError("no vault");
    return;
  }
  auto matter = vault->create_matter("Bench", vault::PlaceholderStyle::Label);
  if (!matter || !vault->save(*matter)) {
    state.SkipWithError("no matter");
    return;
  }
  auto lock = vault->lock_matter(matter->meta.id);
  if (!lock) {
    state.SkipWithError("no lock");
    return;
  }
  const Refused r = refused();
  const std::vector<std::string_view> parts(PARAGRAPHS, "body");
  const lexicon::Lexicon none;
  const pipeline::ConflictRefs refs{r.terms, r.detections, r.selection, r.paragraphs, r.items, parts, none, none};
  std::set<std::uint64_t> trial_selection;
  for (const auto& d : r.detections) trial_selection.insert(d.index);

  double conflicts_s = 0, trial_s = 0, plan_s = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    const double t0 = cpu_seconds();
    const pipeline::ConflictResult result =
        pipeline::conflicts(r.hits, refs, true, pipeline::TrialContext{*vault, *lock, {}});
    const double t1 = cpu_seconds();
    auto trial_state = vault->load_held(matter->meta.id);
    const pipeline::Plan trial =
        pipeline::plan_replacements(*trial_state, r.paragraphs, r.detections, trial_selection, {});
    const double t2 = cpu_seconds();
    auto user_state = vault->load_held(matter->meta.id);
    const pipeline::Plan plan = pipeline::plan_replacements(*user_state, r.paragraphs, r.detections, r.selection, {});
    const double t3 = cpu_seconds();
    found = result.conflicts.size();
    benchmark::DoNotOptimize(trial.items.data());
    benchmark::DoNotOptimize(plan.items.data());
    conflicts_s += t1 - t0;
    trial_s += t2 - t1;
    plan_s += t3 - t2;
    state.SetIterationTime(t1 - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["conflicts"] = static_cast<double>(found);
  state.counters["conflicts_ms"] = conflicts_s * 1e3 / n;
  state.counters["trial_plan_ms"] = trial_s * 1e3 / n;
  state.counters["without_trial_ms"] = (conflicts_s - trial_s) * 1e3 / n;
  state.counters["user_plan_ms"] = plan_s * 1e3 / n;
  state.counters["ratio_to_plan"] = plan_s > 0 ? conflicts_s / plan_s : 0;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_Conflicts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
