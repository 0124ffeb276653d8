// The desktop document commands on a 1,000-page text PDF: the size of detect_now's answer and the
// time to write it as JSON, against the same records built as a JSON tree and dumped (the naive
// way); and page previews of one page, served from the remembered document, against loading the
// PDF for every preview.
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "desktop/src/commands/document.h"
#include "desktop/src/commands/previews.h"
#include "desktop/src/host.h"
#include "engine/src/pdf/pdf.h"
#include "engine/tests/support/pdf_fixtures.h"
#include "vault/src/keystore.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t PAGES = 1000;
constexpr std::size_t LINES_PER_PAGE = 20;
constexpr std::string_view KEY_HEX = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

bool bound() {
  static const bool ok = pdf::PdfEngine::bind(std::string(ZR_THIRD_PARTY_DIR) + "/pdfium").has_value();
  return ok;
}

// Pages of letter-sized text, each line with an e-mail address, a phone number and an account number.
std::string text_pdf(std::size_t pages) {
  std::vector<pdf_fixtures::PageSpec> sheets;
  for (std::size_t p = 0; p < pages; ++p) {
    std::string content = "BT /F1 9 Tf 20 760 Td 30 TL";
    for (std::size_t l = 0; l < LINES_PER_PAGE; ++l) {
      const std::string n = std::to_string(p * LINES_PER_PAGE + l);
      content += " (Write to clerk" + n + "@example.com or call +44 20 7946 " + std::to_string(1000 + l) +
                 ", account GB82 WEST 1234 5698 7654 32.) Tj T*";
    }
    content += " ET";
    pdf_fixtures::PageSpec page(content);
    page.media_box = "[0 0 612 792]";
    sheets.push_back(std::move(page));
  }
  const auto bytes = pdf_fixtures::normalise(pdf_fixtures::source(sheets));
  return {bytes.begin(), bytes.end()};
}

// A scratch installation with one matter, the models off and the vault under a fixed key.
struct Setup {
  pdf_fixtures::TempDir dir;
  commands::AppContext ctx;
  states::NerShared ner;
  states::OcrShared ocr;
  states::PdfPreviewShared previews;
  std::string matter;
  fs::path pdf;
  std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);

  explicit Setup(std::size_t pages) {
    ctx.app = host::App{dir.path() / "data"};
    ctx.open_vault = [](const host::Host& h) -> host::Result<vault::Vault> {
      keystore::InjectedKeyStore keys{std::string(KEY_HEX)};
      auto v = vault::Vault::open(h.data_dir() / "vault", keys);
      if (!v) return std::unexpected(v.error().message());
      return std::move(*v);
    };
    ctx.load_doc = [n = loads](const fs::path& p, pdf::OcrPage* reader) {
      ++*n;
      return pipeline::load_doc_ocr(p, reader);
    };
    auto h = host::host(ctx.app);
    settings::AppSettings s;
    s.ner_disabled = true;
    s.ocr_disabled = true;
    // The library this process already bound (a process binds one PDFium).
    s.pdfium_path = std::string(ZR_THIRD_PARTY_DIR) + "/pdfium/libpdfium.so";
    (void)h->save_settings(s);
    auto v = ctx.open_vault(*h);
    auto state = v->create_matter("Bench", vault::PlaceholderStyle::Label);
    (void)v->save(*state);
    matter = state->meta.id;
    pdf = dir.path() / "long.pdf";
    pdf_fixtures::write_file(pdf, text_pdf(pages));
  }
};

// The report as a tree of ordered JSON values, dumped: the baseline of the one-pass writer.
std::string tree_json(const commands::DetectReport& r) {
  using J = nlohmann::ordered_json;
  J j;
  j["fileName"] = r.file_name;
  j["paragraphCount"] = r.paragraph_count;
  J risks = J::array();
  for (const auto& h : r.hidden_risks)
    risks.push_back(J{{"kind", h.kind}, {"detail", h.detail}, {"part", h.part}, {"fixed", h.fixed}});
  j["hiddenRisks"] = std::move(risks);
  J dets = J::array();
  for (const auto& d : r.detections) {
    J o;
    o["index"] = d.index;
    o["para"] = d.para;
    o["text"] = d.text;
    o["label"] = d.label;
    o["auto"] = d.auto_;
    o["level"] = d.level;
    o["note"] = d.note;
    o["part"] = d.part;
    o["charStart"] = d.char_start;
    o["charEnd"] = d.char_end;
    dets.push_back(std::move(o));
  }
  j["detections"] = std::move(dets);
  J sugg = J::array();
  for (const auto& s : r.suggestions)
    sugg.push_back(J{{"keepRep", s.keep_rep}, {"keepSurface", s.keep_surface}, {"keepCount", s.keep_count},
                     {"mergeRep", s.merge_rep}, {"mergeSurface", s.merge_surface}, {"mergeCount", s.merge_count}});
  j["suggestions"] = std::move(sugg);
  j["paragraphs"] = r.paragraphs;
  j["fingerprint"] = r.fingerprint;
  j["nerActive"] = r.ner_active;
  j["paragraphPages"] = r.paragraph_pages;
  j["pageCount"] = r.page_count;
  J sizes = J::array();
  for (const auto& [w, h] : r.page_sizes) sizes.push_back(J::array({w, h}));
  j["pageSizes"] = std::move(sizes);
  j["ocrPages"] = r.ocr_pages;
  j["paragraphOcr"] = r.paragraph_ocr;
  J labels = J::array();
  for (const auto& l : r.paragraph_labels) labels.push_back(l ? J(*l) : J(nullptr));
  j["paragraphLabels"] = std::move(labels);
  j["autoReportLang"] = r.auto_report_lang;
  j["placeholderStyle"] = r.placeholder_style;
  j["docLang"] = r.doc_lang ? J(*r.doc_lang) : J(nullptr);
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

Setup& long_setup() {
  static Setup s(PAGES);
  return s;
}

const commands::DetectReport& long_report() {
  static const commands::DetectReport r = [] {
    Setup& s = long_setup();
    const auto t0 = std::chrono::steady_clock::now();
    auto report = commands::detect_now(s.ctx, s.ner, s.ocr, s.previews, s.matter, s.pdf, "share");
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!report) throw std::runtime_error(report.error());
    std::fprintf(stderr, "detect_now of %zu pages: %.2f s, %zu detections\n", PAGES, secs,
                 report->detections.size());
    return std::move(*report);
  }();
  return r;
}

void BM_DetectReportJson(benchmark::State& state) {
  if (!bound()) return state.SkipWithError("PDFium did not bind");
  const commands::DetectReport& r = long_report();
  // The baseline, timed once in the same run.
  const auto t0 = std::chrono::steady_clock::now();
  const std::string naive = tree_json(r);
  const double naive_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::size_t bytes = 0;
  double ours_secs = 0;
  for (auto _ : state) {
    const auto s0 = std::chrono::steady_clock::now();
    const std::string json = r.to_json();
    ours_secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  if (bytes != naive.size()) state.SkipWithError("the writer and the tree disagree on the answer");
  state.counters["detections"] = static_cast<double>(r.detections.size());
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["naive_over_ours"] = naive_secs / (ours_secs / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DetectReportJson)->Unit(benchmark::kMillisecond);

// Repeated previews of one page of a 50-page PDF: the remembered document (no load in the loop)
// against previews that each load the PDF again (the baseline, timed in the same run).
void BM_PagePreviewRepeated(benchmark::State& state) {
  if (!bound()) return state.SkipWithError("PDFium did not bind");
  static Setup s(50);
  constexpr int BASELINE_RUNS = 3;
  auto preview = [&]() -> double {
    const auto t0 = std::chrono::steady_clock::now();
    auto page = commands::pdf_page_preview(s.ctx, s.previews, s.ocr, s.pdf, 1, 800, {});
    if (!page) throw std::runtime_error(page.error());
    benchmark::DoNotOptimize(page->image.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double reload_secs = 0;
  for (int i = 0; i < BASELINE_RUNS; ++i) {
    s.previews.cached.set(std::nullopt);
    reload_secs += preview();
  }
  const int loads_before = *s.loads;
  double secs = 0;
  for (auto _ : state) secs += preview();
  const double per = secs / static_cast<double>(state.iterations());
  state.counters["loads_in_loop"] = static_cast<double>(*s.loads - loads_before);
  state.counters["ms_per_preview"] = per * 1e3;
  state.counters["reload_over_cached"] = reload_secs / BASELINE_RUNS / per;
}
BENCHMARK(BM_PagePreviewRepeated)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
