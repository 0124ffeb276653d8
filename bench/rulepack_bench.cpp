// What every desktop command pays before its own work: building the installation record, loading the
// settings file and answering the rule-pack status (Command/Round); and what start-up pays for a
// stored 100 KB rule pack: reading it and its signature, checking the signature and compiling the pack
// (Startup/StoredPack), with the signature check on its own (Startup/SignatureCheck). Both must stay
// in the low milliseconds.
//
// Each reports, measured in the same run, the ratio to a baseline of the bare file reads the same job
// cannot avoid (`ratio` = job time / baseline time), and the job's time in milliseconds (`job_ms`).
#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "desktop/src/host.h"
#include "desktop/src/rulepack.h"
#include "desktop/src/settings.h"
#include "desktop/tests/support/minisign_signer.h"
#include "engine/src/rules.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "zr-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <typename Job, typename Baseline>
void timed(benchmark::State& state, Job job, Baseline baseline) {
  Clock::duration job_time{}, base_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!job()) {
      state.SkipWithError("the job failed");
      return;
    }
    const auto t1 = Clock::now();
    baseline();
    base_time += Clock::now() - t1;
    job_time += t1 - t0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["job_ms"] = seconds(job_time) * 1000 / n;
  state.counters["baseline_ms"] = seconds(base_time) * 1000 / n;
  state.counters["ratio"] = seconds(job_time) / seconds(base_time);
}

void BM_CommandRound(benchmark::State& state) {
  Scratch s;
  const host::App app{s.path};
  auto h = host::host(app);
  if (!h || !h->save_settings(settings::AppSettings{})) {
    state.SkipWithError("cannot set up the installation");
    return;
  }
  const fs::path settings_file = s.path / "settings.json";
  states::RulesShared rules;
  timed(
      state,
      [&] {
        auto round = host::host(app);
        if (!round) return false;
        auto loaded = round->load_settings();
        auto status = rulepack::rule_pack_status(app, rules);
        benchmark::DoNotOptimize(status);
        return loaded && status;
      },
      [&] { benchmark::DoNotOptimize(host::read_file(settings_file, 1 << 20)); });
}

// The built-in pack grown to 100 KB with a top-level note, which the pack reader skips.
std::string hundred_kb_pack() {
  std::string pack(rules::builtin_pack_json());
  const std::size_t brace = pack.rfind('}');
  const std::size_t room = 100'000 > pack.size() + 16 ? 100'000 - pack.size() - 16 : 0;
  pack.insert(brace, ",\n  \"note\": \"" + std::string(room, 'n') + "\"\n");
  return pack;
}

// The signature check alone (BLAKE2b-512 of the pack, two Ed25519 checks), against reading the pack.
void BM_SignatureCheck(benchmark::State& state) {
  Scratch s;
  const test_support::InProcessKey key(std::array<unsigned char, 32>{42});
  const std::string pack = hundred_kb_pack();
  const std::string signature = key.sign(pack);
  const fs::path file = s.path / "pack.json";
  if (!host::write_replace(file, pack)) {
    state.SkipWithError("cannot write the pack");
    return;
  }
  timed(
      state, [&] { return rulepack::verify(pack, signature, key.public_text()).has_value(); },
      [&] { benchmark::DoNotOptimize(host::read_file(file, rulepack::MAX_PACK_BYTES)); });
}

void BM_StartupStoredPack(benchmark::State& state) {
  Scratch s;
  const test_support::InProcessKey key(std::array<unsigned char, 32>{42});
  const fs::path chosen = s.path / "pack.json";
  const std::string pack = hundred_kb_pack();
  {
    if (!host::write_replace(chosen, pack) ||
        !host::write_replace(rulepack::signature_path(chosen), key.sign(pack))) {
      state.SkipWithError("cannot write the pack");
      return;
    }
  }
  auto h = host::host(host::App{s.path / "data"});
  if (!h || !rulepack::import_with_key(*h, chosen, key.public_text())) {
    state.SkipWithError("cannot import the pack");
    return;
  }
  const fs::path stored = *rulepack::stored_path(*h);
  timed(
      state,
      [&] {
        const auto loaded = rulepack::load_imported_with(*h, key.public_text());
        return loaded.pack->imported_path.has_value() && !loaded.note;
      },
      [&] {
        benchmark::DoNotOptimize(host::read_file(stored, rulepack::MAX_PACK_BYTES));
        benchmark::DoNotOptimize(
            host::read_file(rulepack::signature_path(stored), rulepack::MAX_SIGNATURE_BYTES));
      });
  state.counters["pack_kb"] = static_cast<double>(pack.size()) / 1000;
}

BENCHMARK(BM_CommandRound)->Name("Command/Round")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignatureCheck)->Name("Startup/SignatureCheck")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupStoredPack)->Name("Startup/StoredPack")->Unit(benchmark::kMillisecond);

}  // namespace
