// The desktop dispatcher keeps the main loop free while a document is worked on: a long
// detect_file on a large text file runs through the dispatcher while this thread, standing in for
// the main loop, sends get_lexicon every 50 ms and times each answer. Reported: the worst answer
// time during the detection, the worst with nothing running (the baseline, same run), their ratio,
// and how long the loop would have been held had the detection run on it (the naive way).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "desktop/src/bin/desktop/dispatch.h"
#include "desktop/src/commands/document.h"
#include "desktop/src/host.h"
#include "desktop/src/settings.h"
#include "vault/src/keystore.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view KEY_HEX = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr std::size_t LINES = 3000;
constexpr auto PERIOD = std::chrono::milliseconds(50);

struct Setup {
  fs::path dir;
  startup::StateRegistry registry;
  shell::Context ctx;
  std::string matter;
  fs::path file;

  Setup() {
    dir = fs::temp_directory_path() / ("zr-dispatch-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    startup::register_states(registry);
    ctx.handle = startup::AppHandle{host::App{dir / "data"}, &registry};
    ctx.open_vault = [](const host::Host& h) -> host::Result<vault::Vault> {
      keystore::InjectedKeyStore keys{std::string(KEY_HEX)};
      auto v = vault::Vault::open(h.data_dir() / "vault", keys);
      if (!v) return std::unexpected(v.error().message());
      return std::move(*v);
    };
    auto h = host::host(ctx.handle.app);
    settings::AppSettings s;
    s.ner_disabled = true;
    s.ocr_disabled = true;
    (void)h->save_settings(s);
    auto v = ctx.open_vault(*h);
    auto state = v->create_matter("Bench", vault::PlaceholderStyle::Label);
    (void)v->save(*state);
    matter = state->meta.id;
    file = dir / "long.txt";
    std::ofstream out(file);
    for (std::size_t i = 0; i < LINES; ++i)
      out << "Write to clerk" << i << "@example.com or call +44 20 7946 " << (1000 + i % 9000)
          << " about account GB82 WEST 1234 5698 7654 32, says Mr John Smith.\n";
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // One call through the dispatcher with a sink that notes when the answer arrived.
  // `failure` (when given) receives the rejection's script.
  bool invoke(const std::string& command, nlohmann::json args, std::atomic<bool>* answered,
              std::string* failure = nullptr) {
    bridge::Sink sink = [answered, failure](std::string script) {
      if (script.find("\"k\":\"a\"") == std::string::npos) return;
      if (failure && script.find("\"ok\":false") != std::string::npos) *failure = script;
      if (answered) answered->store(true);
    };
    bridge::Invocation call{command, std::move(args), bridge::Reply(sink, 1), sink};
    return shell::dispatch(ctx, call);
  }

  // Sends get_lexicon every PERIOD until `until` is set (at least `min_calls` times); the worst
  // time one call held this thread.
  double worst_lexicon_ms(const std::atomic<bool>& until, int min_calls) {
    double worst = 0;
    for (int n = 0; n < min_calls || !until.load(); ++n) {
      std::atomic<bool> answered{false};
      const auto t0 = Clock::now();
      invoke("get_lexicon", {{"matterId", matter}}, &answered);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!answered.load()) throw std::runtime_error("get_lexicon was not answered during the dispatch");
      worst = std::max(worst, ms);
      std::this_thread::sleep_for(PERIOD);
    }
    return worst;
  }
};

void BM_ShortCommandWhileDetecting(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    const std::atomic<bool> at_once{true};
    const double idle_ms = s.worst_lexicon_ms(at_once, 20);

    std::atomic<bool> done{false};
    std::string failure;
    const auto t0 = Clock::now();
    s.invoke("detect_file",
             {{"matterId", s.matter}, {"path", s.file.string()}, {"preset", "share"}, {"onProgress", {{"__channel", 7}}}},
             &done, &failure);
    const double busy_ms = s.worst_lexicon_ms(done, 1);
    const double detect_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!failure.empty()) {
      state.SkipWithError(("detect_file failed: " + failure.substr(0, 300)).c_str());
      break;
    }

    // The naive way: the detection itself on the loop's thread holds every other command.
    const auto n0 = Clock::now();
    commands::AppContext app = s.ctx.app_context();
    auto report = commands::detect_now(app, s.ctx.handle.state<states::NerShared>("shared"),
                                       s.ctx.handle.state<states::OcrShared>("shared"),
                                       s.ctx.handle.state<states::PdfPreviewShared>("shared"), s.matter, s.file,
                                       "share");
    const double naive_ms = std::chrono::duration<double, std::milli>(Clock::now() - n0).count();
    benchmark::DoNotOptimize(report);

    state.SetIterationTime(detect_ms / 1000.0);
    state.counters["worst_answer_ms"] = busy_ms;
    state.counters["idle_worst_ms"] = idle_ms;
    state.counters["worst_vs_idle"] = idle_ms > 0 ? busy_ms / idle_ms : 0;
    state.counters["detect_ms"] = detect_ms;
    state.counters["naive_loop_held_ms"] = naive_ms;
    state.counters["goal_under_100ms"] = busy_ms < 100 ? 1 : 0;
  }
}
BENCHMARK(BM_ShortCommandWhileDetecting)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
