// The batch run's resume records, with processing faked (each input gets a tiny output and three tiny
// reports written by the fake, so that entries are made and later skip tests can pass):
//
// - BM_BatchRecordWrites/N: a first run over N tiny inputs into one output folder, against the naive
//   baseline of writing the whole record after every input (what an unpaced run does). Reported: the
//   bytes of record text written by each, the seconds of each (wall time: the writes fsync) and their
//   ratio (run over naive). The naive baseline is quadratic and runs only up to 1,000 inputs.
// - BM_BatchSkipPath: a second run over 500 unchanged inputs (every one skipped: three SHA-256 passes
//   and two existence checks each), against the baseline of those three digests alone over the same
//   files. Reported: both times and their ratio.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/src/batch/resume.h"
#include "desktop/src/batch/run.h"
#include "desktop/src/host.h"
#include "desktop/src/pipeline/names.h"
#include "engine/src/report.h"
#include "vault/src/vault.h"

namespace {

namespace fs = std::filesystem;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct ScratchRoot {
  fs::path path = fs::temp_directory_path() / ("zr-batch-run-bench-" + std::to_string(::getpid()));
  ~ScratchRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path scratch(const std::string& name) {
  static ScratchRoot root;
  const fs::path dir = root.path / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A vault with one matter, and `count` tiny inputs in `dir`.
struct Setup {
  fs::path dir;
  vault::Vault vault;
  batch::BatchRequest request;

  Setup(const std::string& name, std::size_t count)
      : dir(scratch(name)), vault(open(dir / "vault")) {
    auto state = vault.create_matter("Bench", vault::PlaceholderStyle::Label);
    (void)vault.save(*state);
    request.matter_id = state->meta.id;
    request.preset = "share";
    request.app_version = "0.5.1";
    fs::create_directories(dir / "in");
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path input = dir / "in" / ("note-" + std::to_string(i) + ".txt");
      write(input, "note " + std::to_string(i));
      request.inputs.push_back(input);
    }
  }
  static vault::Vault open(const fs::path& root) {
    vault::Key key{};
    return *vault::Vault::open_with_key(root, key);
  }
};

// The fake processing: an output and three reports of a few bytes, with the item's digests.
void fake_process(const fs::path& input, batch::BatchItem& item) {
  const fs::path folder = pipeline::output_folder(input);
  fs::create_directories(folder / "Reports");
  const std::string stem = input.stem().string();
  const fs::path output = folder / (stem + ".redacted.txt");
  const auto reports = pipeline::report_paths(output);
  write(output, "redacted " + stem);
  write(reports.json, "{\"report\":\"" + stem + "\"}");
  write(reports.docx, "docx");
  write(reports.pdf, "pdf");
  item.status = batch::ItemStatus::Done;
  item.input_sha256 = batch::file_sha256(input);
  item.output_path = output.string();
  item.output_sha256 = batch::file_sha256(output);
  item.report_json_path = reports.json.string();
  item.report_docx_path = reports.docx.string();
  item.report_pdf_path = reports.pdf.string();
  item.report_id = batch::file_sha256(reports.json);
  item.rules_version = "bench";
  item.report_name = input.filename().string();
  item.detections = 3;
  item.ticked = 2;
  item.review_left = 1;
  item.replaced = 2;
  item.entities = 1;
}

void BM_BatchRecordWrites(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  double run_seconds = 0, naive_seconds = 0, run_write_seconds = 0, naive_write_seconds = 0;
  std::uint64_t run_bytes = 0, naive_bytes = 0, run_writes = 0;
  for (auto _ : state) {
    Setup setup("writes-" + std::to_string(count), count);
    std::atomic<bool> cancel{false};
    const batch::RecordWrites before = batch::record_writes();
    double start = now();
    const auto summary =
        batch::run_batch_with(setup.vault, setup.request, false, false, cancel, [](const batch::BatchEvent&) {},
                              fake_process);
    run_seconds = now() - start;
    const batch::RecordWrites after = batch::record_writes();
    run_bytes = after.bytes - before.bytes;
    run_writes = after.count - before.count;
    run_write_seconds = static_cast<double>(after.nanoseconds - before.nanoseconds) * 1e-9;
    if (summary.done != count || summary.resume_note) state.SkipWithError("the run did not finish");

    // Naive: the same entries, the record written after each (quadratic: measured up to 1,000).
    if (count > 1000) continue;
    Setup naive("naive-" + std::to_string(count), count);
    const batch::DigestKey key = batch::digest_key(naive.request.seed);
    batch::ResumeRecord record = batch::expected_header("0.5.1", "bench", std::string(64, '0'));
    const fs::path folder = pipeline::output_folder(naive.request.inputs.front());
    naive_bytes = 0;
    const batch::RecordWrites naive_before = batch::record_writes();
    start = now();
    for (const fs::path& input : naive.request.inputs) {
      batch::BatchItem item = batch::BatchItem::blank(input, input.filename().string(), "share");
      fake_process(input, item);
      record.files[batch::resume_key(input, key)] = *batch::entry_of(item, std::nullopt);
      naive_bytes += batch::to_text(record).size();
      if (batch::write_record(record, folder)) state.SkipWithError("naive write failed");
    }
    naive_seconds = now() - start;
    naive_write_seconds =
        static_cast<double>(batch::record_writes().nanoseconds - naive_before.nanoseconds) * 1e-9;
  }
  state.counters["run_record_MB"] = static_cast<double>(run_bytes) / 1e6;
  state.counters["run_writes"] = static_cast<double>(run_writes);
  state.counters["run_s"] = run_seconds;
  state.counters["run_write_s"] = run_write_seconds;
  if (naive_bytes > 0) {
    state.counters["naive_record_MB"] = static_cast<double>(naive_bytes) / 1e6;
    state.counters["naive_s"] = naive_seconds;
    state.counters["naive_write_s"] = naive_write_seconds;
    state.counters["write_time_ratio"] = run_write_seconds / naive_write_seconds;
    state.counters["bytes_ratio"] = static_cast<double>(run_bytes) / static_cast<double>(naive_bytes);
  }
}
BENCHMARK(BM_BatchRecordWrites)->Arg(100)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_BatchSkipPath(benchmark::State& state) {
  constexpr std::size_t COUNT = 500;
  Setup setup("skip", COUNT);
  std::atomic<bool> cancel{false};
  auto quiet = [](const batch::BatchEvent&) {};
  (void)batch::run_batch_with(setup.vault, setup.request, false, false, cancel, quiet, fake_process);
  const fs::path folder = pipeline::output_folder(setup.request.inputs.front());
  double run_seconds = 0, raw_seconds = 0;
  for (auto _ : state) {
    double start = now();
    const auto summary = batch::run_batch_with(setup.vault, setup.request, false, false, cancel, quiet, fake_process);
    run_seconds = now() - start;
    if (summary.skipped != COUNT) state.SkipWithError("not every input was skipped");
    start = now();
    std::size_t digests = 0;
    for (const fs::path& input : setup.request.inputs) {
      const fs::path output = folder / (input.stem().string() + ".redacted.txt");
      digests += batch::file_sha256(input).has_value() + batch::file_sha256(output).has_value() +
                 batch::file_sha256(pipeline::report_paths(output).json).has_value();
    }
    raw_seconds = now() - start;
    benchmark::DoNotOptimize(digests);
  }
  state.counters["run_ms"] = run_seconds * 1e3;
  state.counters["three_digests_ms"] = raw_seconds * 1e3;
  state.counters["ratio"] = run_seconds / raw_seconds;
}
BENCHMARK(BM_BatchSkipPath)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
