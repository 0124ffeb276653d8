// Adding one output record (an output of 2,000 recorded paragraphs, about 1 MB of record) to a matter
// that already holds 40 such records, against the same add to a matter that holds none, in the same
// iterations. Reported: the ratio of the two (an add must cost what its own record costs, not what the
// matter's other records cost) and the time of each. Times are wall time: the adds write and flush
// files.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/src/output_record.h"
#include "vault/src/vault.h"

namespace {

namespace fs = std::filesystem;
using output_record::OutputRecord;

constexpr std::size_t PARAGRAPHS = 2000;
constexpr std::size_t HELD = 40;

std::string digest(std::size_t n) {
  std::string d = std::to_string(n);
  return std::string(64 - d.size(), '0') + d;
}

OutputRecord record(std::size_t n) {
  OutputRecord r{digest(n), "register " + std::to_string(n) + ".redacted.xlsx", 1700000000, {}};
  for (std::size_t p = 0; p < PARAGRAPHS; ++p) {
    output_record::RecordedParagraph paragraph{p, digest(n * PARAGRAPHS + p), {}};
    for (std::uint64_t k = 0; k < 2; ++k)
      paragraph.places.push_back({k * 20, k * 20 + 12, "[Person " + std::to_string(p % 200) + "]",
                                  "Rosamund Pemberton", "Renewal of CN-20", " due in spring"});
    r.paragraphs.push_back(std::move(paragraph));
  }
  return r;
}

struct Matter {
  fs::path dir;
  vault::Vault vault;
  std::string id;

  explicit Matter(std::size_t held) : dir(make_dir()), vault(open(dir)) {
    auto state = vault.create_matter("Bench", vault::PlaceholderStyle::Label);
    (void)vault.save(*state);
    id = state->meta.id;
    for (std::size_t i = 0; i < held; ++i) (void)vault.add_output(id, record(1000 + i));
  }
  ~Matter() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static fs::path make_dir() {
    std::string pattern = (fs::temp_directory_path() / "vault-outputs-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
  }
  static vault::Vault open(const fs::path& root) {
    vault::Key key{};
    return *vault::Vault::open_with_key(root / "vault", key);
  }
};

double seconds_of(const vault::Vault& vault, const std::string& id, const OutputRecord& r) {
  const auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(vault.add_output(id, r).has_value());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_AddOutputBesideOthers(benchmark::State& state) {
  const Matter empty(0), full(HELD);
  const OutputRecord added = record(1);
  double alone_s = 0, beside_s = 0;
  for (auto _ : state) {
    alone_s += seconds_of(empty.vault, empty.id, added);
    beside_s += seconds_of(full.vault, full.id, added);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["record_mb"] =
      static_cast<double>(output_record::to_json(std::span<const OutputRecord>(&added, 1)).size()) / 1e6;
  state.counters["held"] = static_cast<double>(HELD);
  state.counters["alone_ms"] = alone_s / n * 1e3;
  state.counters["beside_ms"] = beside_s / n * 1e3;
  state.counters["beside_over_alone"] = beside_s / alone_s;
}

BENCHMARK(BM_AddOutputBesideOthers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
