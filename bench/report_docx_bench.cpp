// The Word report of a large report record (5,000 hidden-content rows, 200 categories), against the
// pretty JSON of the same record, measured in the same iterations. Also reported: the .docx size and
// the JSON size. The PDF report of the same record against its Word report, with page count and size,
// and reading the PDF back against reading the JSON.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/src/report.h"
#include "engine/src/report_pdf.h"

namespace {

report::RedactionReport large_report() {
  report::RedactionReport r;
  r.created_unix = 1767259805;
  r.app_version = "0.4.2";
  r.rules_version = "2026.1";
  r.placeholder_style = "label";
  r.preset = "share";
  r.input = report::FileDigest::of("agreement.docx", "input bytes");
  r.output = report::FileDigest::of("agreement.redacted.docx", "output bytes");
  static const char* CODES[] = {"PHONE", "URL", "IBAN", "SSN", "DOB", "EMAIL", "ADDRESS", "PERSON"};
  for (int i = 0; i < 200; ++i) {
    r.categories.push_back({std::string(CODES[i % 8]) + (i < 8 ? "" : "_" + std::to_string(i)),
                            static_cast<std::uint64_t>(i * 3), static_cast<std::uint64_t>(i % 5)});
  }
  for (int i = 0; i < 5000; ++i) {
    r.hidden_risks.push_back({"comments", "word/comments" + std::to_string(i % 40) + ".xml", i % 3 != 0,
                              report::sha256_hex(std::to_string(i)), static_cast<std::uint64_t>(i % 900)});
  }
  r.review = report::ReviewLevels{{10, 9}, {20, 5}, {3, 0}};
  return r;
}

void BM_ToDocxAgainstJson(benchmark::State& state) {
  static const report::RedactionReport r = large_report();
  using Clock = std::chrono::steady_clock;
  double docx_seconds = 0, json_seconds = 0;
  std::size_t docx_bytes = 0, json_bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::string docx = r.to_docx();
    const auto t1 = Clock::now();
    const std::string json = r.to_json();
    const auto t2 = Clock::now();
    docx_seconds += std::chrono::duration<double>(t1 - t0).count();
    json_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    docx_bytes = docx.size();
    json_bytes = json.size();
    benchmark::DoNotOptimize(docx.data());
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["docx_kb"] = static_cast<double>(docx_bytes) / 1024;
  state.counters["json_kb"] = static_cast<double>(json_bytes) / 1024;
  state.counters["ratio_to_json"] = docx_seconds / json_seconds;
}
BENCHMARK(BM_ToDocxAgainstJson)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ToPdfAgainstDocx(benchmark::State& state) {
  static const report::RedactionReport r = large_report();
  using Clock = std::chrono::steady_clock;
  double pdf_seconds = 0, docx_seconds = 0;
  std::string pdf;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    pdf = r.to_pdf();
    const auto t1 = Clock::now();
    const std::string docx = r.to_docx();
    const auto t2 = Clock::now();
    pdf_seconds += std::chrono::duration<double>(t1 - t0).count();
    docx_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    benchmark::DoNotOptimize(docx.data());
  }
  std::size_t pages = 0;
  for (std::size_t at = 0; (at = pdf.find("/Type /Page /Parent", at)) != std::string::npos; ++at) ++pages;
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["pdf_kb"] = static_cast<double>(pdf.size()) / 1024;
  state.counters["ratio_to_docx"] = pdf_seconds / docx_seconds;
}
BENCHMARK(BM_ToPdfAgainstDocx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParsePdfAgainstJson(benchmark::State& state) {
  static const report::RedactionReport r = large_report();
  static const std::string pdf = r.to_pdf();
  static const std::string json = r.to_json();
  using Clock = std::chrono::steady_clock;
  double pdf_seconds = 0, json_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto from_pdf = report::RedactionReport::parse(pdf);
    const auto t1 = Clock::now();
    auto from_json = report::RedactionReport::parse(json);
    const auto t2 = Clock::now();
    pdf_seconds += std::chrono::duration<double>(t1 - t0).count();
    json_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (!from_pdf || !from_json) state.SkipWithError("report did not read back");
    benchmark::DoNotOptimize(from_pdf);
    benchmark::DoNotOptimize(from_json);
  }
  state.counters["ratio_to_json"] = pdf_seconds / json_seconds;
}
BENCHMARK(BM_ParsePdfAgainstJson)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
