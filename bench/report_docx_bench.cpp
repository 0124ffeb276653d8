// The Word report of a large report record (5,000 hidden-content rows, 200 categories), against the
// pretty JSON of the same record, measured in the same iterations. Also reported: the .docx size and
// the JSON size.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/src/report.h"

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

}  // namespace
