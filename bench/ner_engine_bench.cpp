// The entity model runner around the model:
// - detect_many_observed on 2,000 paragraphs with the tiny span model of the tests (whose graph costs
//   next to nothing, so this is the pipeline's own overhead): paragraphs per second, and the ratio to a
//   baseline timed in the same run, tokenizing every word of the same paragraphs once;
// - a generated 250,000-piece Unigram tokenizer.json: load time against reading the file's bytes,
//   resident memory added by the load, and tokens per second of encoding words.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ner/src/engine.h"
#include "ner/tests/support/python.h"

namespace {

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<std::string> paragraphs(std::size_t n) {
  const char* const forms[] = {
      "Jan Kowalski went home and Anna Nowak went home.",
      "Pełnomocnik powoda, adw. Maria Nowak, wniósł o zasądzenie kwoty 12.500,00 zł od dnia 1 marca 2023 r.",
      "On 3 March 2023 Mr. John Smith signed the agreement with Globex Holdings Ltd in London.",
  };
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(forms[i % 3] + std::string(" ") + std::to_string(i));
  return out;
}

void BM_DetectParagraphs(benchmark::State& state) {
  test_support::TempDir dir;
  if (!ort::load(ZR_THIRD_PARTY_DIR "/onnxruntime/lib/libonnxruntime.so.1") ||
      !test_support::run_python(std::filesystem::path(ZR_SOURCE_DIR) / "ner/tests/support/tiny_gliner.py",
                                {dir.path().string()})
           .empty()) {
    state.SkipWithError("the tiny model could not be made");
    return;
  }
  auto config = ner::NerConfig::from_model_dir(dir.path());
  config.threads = 1;
  auto engine = ner::NerEngine::load(config);
  if (!engine) {
    state.SkipWithError(engine.error().message().c_str());
    return;
  }
  const auto texts = paragraphs(2000);
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  const std::string_view labels[] = {"person", "organization", "address"};
  std::atomic<bool> cancel{false};
  const auto tokenizer = ner::Tokenizer::load(config.tokenizer_path);
  if (!tokenizer) {
    state.SkipWithError(tokenizer.error().message.c_str());
    return;
  }
  const ner::Tokenizer& tok = *tokenizer;
  double ours = 0, base = 0;
  for (auto _ : state) {
    const double t0 = cpu_now();
    auto r = engine->detect_many_observed(views, labels, cancel, {});
    benchmark::DoNotOptimize(r);
    const double t1 = cpu_now();
    std::size_t ids = 0;
    const double t2 = cpu_now();
    for (const auto& t : views)
      for (const auto& w : ner::split_words(t)) ids += tok.encode(t.substr(w.start, w.end - w.start)).size();
    benchmark::DoNotOptimize(ids);
    const double t3 = cpu_now();
    ours += t1 - t0;
    base += t3 - t2;
  }
  state.counters["paragraphs_per_s"] = static_cast<double>(views.size() * state.iterations()) / ours;
  state.counters["ratio_to_tokenizing"] = ours / base;
}
BENCHMARK(BM_DetectParagraphs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

std::string big_tokenizer(std::size_t pieces) {
  std::string json =
      R"({"added_tokens":[{"id":0,"content":"[CLS]"},{"id":1,"content":"[SEP]"},{"id":2,"content":"[UNK]"}],)"
      R"("normalizer":null,"pre_tokenizer":{"type":"Metaspace","replacement":"\u2581","prepend_scheme":"always"},)"
      R"("post_processor":{"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"[CLS]","type_id":0}},)"
      R"({"Sequence":{"id":"A","type_id":0}},{"SpecialToken":{"id":"[SEP]","type_id":0}}],"special_tokens":{)"
      R"("[CLS]":{"id":"[CLS]","ids":[0],"tokens":["[CLS]"]},"[SEP]":{"id":"[SEP]","ids":[1],"tokens":["[SEP]"]}}},)"
      R"("model":{"type":"Unigram","unk_id":2,"vocab":[["[CLS]",0.0],["[SEP]",0.0],["[UNK]",0.0])";
  for (std::size_t i = 3; i < pieces; ++i) {
    std::string piece = (i % 2) ? "\u2581" : "";
    for (std::size_t v = i; v > 0; v /= 26) piece.push_back(static_cast<char>('a' + v % 26));
    json += ",[\"" + piece + "\"," + std::to_string(-1.0 - static_cast<double>(i % 1000) / 100.0) + "]";
  }
  json += "]}}";
  return json;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void BM_BigTokenizer(benchmark::State& state) {
  test_support::TempDir dir;
  const auto path = dir.path() / "tokenizer.json";
  std::ofstream(path) << big_tokenizer(250000);
  const auto words = ner::split_words(paragraphs(300)[1] + " " + paragraphs(300)[2]);
  const std::string text = paragraphs(300)[1] + " " + paragraphs(300)[2];
  double load = 0, read = 0, encode = 0, memory = 0;
  std::size_t tokens = 0;
  for (auto _ : state) {
    const double t0 = cpu_now();
    std::ifstream in(path);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string copy = bytes.str();
    benchmark::DoNotOptimize(copy);
    const double t1 = cpu_now();
    const std::size_t before = resident_bytes();
    auto tok = ner::Tokenizer::load(path);
    const double t2 = cpu_now();
    memory = static_cast<double>(resident_bytes() - std::min(resident_bytes(), before));
    if (!tok) {
      state.SkipWithError(tok.error().message.c_str());
      return;
    }
    for (int rep = 0; rep < 200; ++rep)
      for (const auto& w : words)
        tokens += tok->encode(std::string_view(text).substr(w.start, w.end - w.start)).size();
    const double t3 = cpu_now();
    read += t1 - t0;
    load += t2 - t1;
    encode += t3 - t2;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["load_s"] = load / n;
  state.counters["load_ratio_to_reading_bytes"] = load / read;
  state.counters["resident_MB_added"] = memory / 1e6;
  state.counters["tokens_per_s"] = static_cast<double>(tokens) / encode;
}
BENCHMARK(BM_BigTokenizer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
