#include "ner/src/engine.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "ner/tests/support/python.h"

namespace {

namespace fs = std::filesystem;
const char* const LIB = ZR_THIRD_PARTY_DIR "/onnxruntime/lib/libonnxruntime.so.1";
// The fixture scripts, found from the configured tests folder (__FILE__ may be relative).
const fs::path SUPPORT = fs::path(ZR_TEST_DATA_DIR).parent_path() / "support";

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(ModelFolder, PicksTheFirstModelFile) {
  test_support::TempDir dir;
  const fs::path d = dir.path();
  EXPECT_EQ(ner::model_file(d), std::nullopt);
  const auto config = ner::NerConfig::from_model_dir(d);
  EXPECT_EQ(config.model_path, d / "onnx" / "model_f16_weights.onnx");
  EXPECT_EQ(config.tokenizer_path, d / "tokenizer.json");
  EXPECT_EQ(config.batch_size, 6u);
  EXPECT_EQ(config.chunk_chars, 180u);
  EXPECT_EQ(config.window_chars, 480u);
  EXPECT_EQ(config.threshold, 0.4f);
  EXPECT_GE(config.threads, 1u);

  fs::create_directories(d / "onnx" / "model.onnx");  // a directory is no model file
  touch(d / "onnx" / "model_quantized.onnx");
  EXPECT_EQ(ner::model_file(d), d / "onnx" / "model_quantized.onnx");
  fs::remove(d / "onnx" / "model.onnx");
  touch(d / "onnx" / "model.onnx");
  EXPECT_EQ(ner::model_file(d), d / "onnx" / "model.onnx");
  EXPECT_EQ(ner::package_path(d, "a/b/c.txt"), d / "a" / "b" / "c.txt");
}

TEST(ModelFolder, DefaultThreads) {
  struct Case {
    std::optional<std::size_t> logical;
    std::size_t physical;
    std::size_t threads;
  };
  const Case cases[] = {{8, 4, 4}, {12, 8, 8}, {16, 16, 8}, {2, 1, 2}, {1, 1, 1}, {std::nullopt, 2, 4}};
  for (const auto& c : cases)
    EXPECT_EQ(ner::default_threads(c.logical, c.physical), c.threads)
        << c.logical.value_or(0) << "/" << c.physical;
}

TEST(ModelFolder, ErrorTexts) {
  EXPECT_EQ(ner::NerError::model("boom").message(), "NER model error: boom");
  EXPECT_EQ(ner::NerError::cancelled().message(), "cancelled");
}

TEST(Decode, FlatGreedyHighestFirst) {
  // 3 words, width 2, 2 labels; logits laid out [word][width][label].
  std::vector<float> logits(3 * 2 * 2, -9.0f);
  auto at = [&](std::size_t i, std::size_t j, std::size_t c) -> float& {
    return logits[(i * 2 + j) * 2 + c];
  };
  at(0, 1, 0) = 3.0f;   // words 0..1, label 0
  at(1, 1, 1) = 5.0f;   // words 1..2, label 1: wins and blocks 0..1
  at(0, 0, 1) = 1.0f;   // word 0, label 1
  at(2, 1, 0) = 20.0f;  // past the last word: never read
  const auto spans = ner::decode_flat(logits, 3, 2, 2, 0.4f);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].first, 0u);
  EXPECT_EQ(spans[0].label, 1u);
  EXPECT_EQ(spans[1].first, 1u);
  EXPECT_EQ(spans[1].last, 2u);
  // The threshold test is strict: sigmoid(0) = 0.5 is not above 0.5.
  std::vector<float> zero(2, 0.0f);
  EXPECT_TRUE(ner::decode_flat(zero, 1, 1, 2, 0.5f).empty());
  EXPECT_EQ(ner::decode_flat(zero, 1, 1, 2, 0.49f).size(), 1u);
}

class TinyModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir();
    made_ = ort::load(LIB).has_value() &&
            test_support::run_python(SUPPORT / "tiny_gliner.py", {dir_->path().string()}).empty();
  }
  // A failure in the suite's set-up would only skip the tests: fail each one instead.
  void SetUp() override { ASSERT_TRUE(made_) << "the tiny model could not be made"; }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static ner::NerEngine engine(std::size_t batch_size = 6) {
    auto config = ner::NerConfig::from_model_dir(dir_->path());
    config.batch_size = batch_size;
    config.threads = 0;
    auto e = ner::NerEngine::load(config);
    EXPECT_TRUE(e.has_value()) << e.error().message();
    return std::move(*e);
  }
  static inline test_support::TempDir* dir_ = nullptr;
  static inline bool made_ = false;
  static constexpr std::string_view LABELS[] = {"person", "organization", "address"};
};

using Calls = std::vector<std::pair<std::size_t, std::size_t>>;

TEST_F(TinyModel, FindsTheNameWithTheGeneratorsScore) {
  const auto e = engine();
  EXPECT_EQ(e.threads(), 1u);
  EXPECT_EQ(e.sizes().batch_size, 6u);
  std::atomic<bool> cancel{false};
  Calls calls;
  const std::string_view texts[] = {"Jan Kowalski went home."};
  auto r = e.detect_many_observed(texts, LABELS, cancel,
                                  [&](std::size_t d, std::size_t n) { calls.emplace_back(d, n); });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  ASSERT_EQ((*r)[0].size(), 1u);
  const auto& hit = (*r)[0][0];
  EXPECT_EQ(hit.text, "Jan Kowalski");
  EXPECT_EQ(hit.label, "person");
  EXPECT_EQ(hit.start, 0u);
  EXPECT_EQ(hit.end, 12u);
  EXPECT_NEAR(hit.score, 1.0 / (1.0 + std::exp(-4.0)), 1e-6);
  EXPECT_EQ(calls, (Calls{{0, 1}, {1, 1}}));
}

TEST_F(TinyModel, MapsSpansBackThroughSpacingAndBatches) {
  const auto e = engine();
  std::atomic<bool> cancel{false};
  // Rows of different lengths in one batch, and input spacing kept in the hit.
  const std::string_view texts[] = {"went home", "the  Anna   Nowak, and Maria Nowak.", "Jan Kowalski"};
  auto r = e.detect_many_observed(texts, LABELS, cancel, {});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_TRUE((*r)[0].empty());
  ASSERT_EQ((*r)[1].size(), 2u);
  EXPECT_EQ((*r)[1][0].text, "Anna   Nowak");
  EXPECT_EQ((*r)[1][0].start, 5u);
  EXPECT_EQ((*r)[1][1].text, "Maria Nowak");
  ASSERT_EQ((*r)[2].size(), 1u);
  EXPECT_EQ((*r)[2][0].text, "Jan Kowalski");
}

TEST_F(TinyModel, ObserverCancelAndEmptyInputs) {
  const auto e = engine(6);
  std::atomic<bool> cancel{false};
  Calls calls;
  auto observe = [&](std::size_t d, std::size_t n) { calls.emplace_back(d, n); };
  std::vector<std::string_view> seven(7, "Anna Nowak went home.");
  auto r = e.detect_many_observed(seven, LABELS, cancel, observe);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(calls, (Calls{{0, 2}, {1, 2}, {2, 2}}));
  for (const auto& hits : *r) EXPECT_EQ(hits.size(), 1u);

  calls.clear();
  cancel = true;
  r = e.detect_many_observed(seven, LABELS, cancel, observe);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cancelled");
  EXPECT_EQ(calls, (Calls{{0, 2}}));
  cancel = false;

  calls.clear();
  r = e.detect_many_observed({}, LABELS, cancel, observe);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(calls, (Calls{{0, 0}}));

  // Texts without a word are never given to the model.
  const std::string_view blank[] = {" ", "\n", ""};
  r = e.detect_many_observed(blank, LABELS, cancel, {});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->size(), 3u);
  for (const auto& hits : *r) EXPECT_TRUE(hits.empty());
}

TEST_F(TinyModel, LoadBringsSizesIntoRange) {
  struct Case {
    std::size_t batch, chunk, window;
    ner::Batching want;
  };
  const Case cases[] = {{6, 5, 480, {6, 20, 480}},
                        {6, 1000, 480, {6, 512, 512}},
                        {6, 180, 100, {6, 180, 180}},
                        {6, 180, 4000, {6, 180, 512}},
                        {0, 180, 480, {1, 180, 480}}};
  for (const auto& c : cases) {
    auto config = ner::NerConfig::from_model_dir(dir_->path());
    config.batch_size = c.batch;
    config.chunk_chars = c.chunk;
    config.window_chars = c.window;
    auto e = ner::NerEngine::load(config);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    EXPECT_EQ(e->sizes().batch_size, c.want.batch_size);
    EXPECT_EQ(e->sizes().chunk_chars, c.want.chunk_chars) << c.chunk;
    EXPECT_EQ(e->sizes().window_chars, c.want.window_chars) << c.window;
    EXPECT_EQ(e->params().threshold, 0.4f);
    EXPECT_EQ(e->params().max_width, 12u);
    EXPECT_EQ(e->params().max_words, 512u);
  }
}

TEST_F(TinyModel, LoadFailuresAreModelErrors) {
  test_support::TempDir empty;
  auto config = ner::NerConfig::from_model_dir(empty.path());
  auto e = ner::NerEngine::load(config);
  ASSERT_FALSE(e.has_value());
  const std::string text = e.error().message();
  EXPECT_TRUE(text.starts_with("NER model error: ")) << text;
  EXPECT_GT(text.size(), std::string("NER model error: ").size());

  // A model without a readable tokenizer.
  config = ner::NerConfig::from_model_dir(dir_->path());
  config.tokenizer_path = empty.path() / "tokenizer.json";
  e = ner::NerEngine::load(config);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind, ner::NerError::Kind::Model);
}

TEST(RealModel, FindsAPerson) {
  const char* folder = std::getenv("ZORERADI_NER_MODEL_DIR");
  if (!folder || !*folder) GTEST_SKIP() << "set ZORERADI_NER_MODEL_DIR to a model folder to run this test";
  ASSERT_TRUE(ort::load(LIB).has_value());
  auto e = ner::NerEngine::load(ner::NerConfig::from_model_dir(folder));
  ASSERT_TRUE(e.has_value()) << e.error().message();
  std::atomic<bool> cancel{false};
  const std::string_view texts[] = {"Jan Kowalski works for Acme Corporation in Warsaw."};
  const std::string_view labels[] = {"person", "organization", "address"};
  auto r = e->detect_many_observed(texts, labels, cancel, {});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  bool person = false;
  for (const auto& h : (*r)[0]) person |= h.label == "person" && h.text == "Jan Kowalski";
  EXPECT_TRUE(person);
}

}  // namespace
