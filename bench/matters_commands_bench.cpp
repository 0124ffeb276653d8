// The matter commands that run on the event-loop thread: `list_matters` over 200 matters and
// `get_lexicon` of a matter with 5,000 deny terms, 100 calls each. Reported: the median and the worst
// call, and the median's ratio to the vault's own read of the same data (`Vault::list_matters`, one
// `Vault::load`) timed the same way in the same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/src/commands/matters_cmd.h"

namespace {

namespace fs = std::filesystem;
constexpr std::string_view KEY_HEX = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct Root {
  fs::path path = fs::temp_directory_path() / ("zr-matters-bench-" + std::to_string(::getpid()));
  ~Root() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

commands::Installation installation(const fs::path& root) {
  return {host::App{root}, [](const host::Host& h) -> host::Result<vault::Vault> {
            keystore::InjectedKeyStore keys{std::string(KEY_HEX)};
            auto v = vault::Vault::open(h.data_dir() / "vault", keys);
            if (!v) return std::unexpected(v.error().message());
            return std::move(*v);
          }};
}

// Median and worst of `calls` timings of `f`, in milliseconds.
template <typename F>
std::pair<double, double> timed(int calls, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < calls; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

void report(benchmark::State& state, std::pair<double, double> cmd, std::pair<double, double> base) {
  state.counters["median_ms"] = cmd.first;
  state.counters["worst_ms"] = cmd.second;
  state.counters["baseline_median_ms"] = base.first;
  state.counters["ratio"] = base.first > 0 ? cmd.first / base.first : 0;
}

void BM_ListMatters200(benchmark::State& state) {
  Root root;
  const auto inst = installation(root.path);
  for (int i = 0; i < 200; ++i) (void)commands::create_matter(inst, "Case " + std::to_string(i), "label");
  const auto v = *inst.vault();
  for (auto _ : state) {
    auto cmd = timed(100, [&] { benchmark::DoNotOptimize(commands::list_matters(inst)); });
    auto base = timed(100, [&] { benchmark::DoNotOptimize(v.list_matters()); });
    report(state, cmd, base);
  }
}
BENCHMARK(BM_ListMatters200)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GetLexicon5000(benchmark::State& state) {
  Root root;
  const auto inst = installation(root.path);
  const std::string id = commands::create_matter(inst, "Case", "label")->id;
  std::vector<std::string> terms;
  for (int i = 0; i < 5000; ++i) terms.push_back("Term " + std::to_string(i * 7919));
  (void)commands::add_deny_terms_cmd(inst, id, terms, "person");
  const auto v = *inst.vault();
  for (auto _ : state) {
    auto cmd = timed(100, [&] { benchmark::DoNotOptimize(commands::get_lexicon(inst, id)); });
    auto base = timed(100, [&] { benchmark::DoNotOptimize(v.load(id)); });
    report(state, cmd, base);
  }
}
BENCHMARK(BM_GetLexicon5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
