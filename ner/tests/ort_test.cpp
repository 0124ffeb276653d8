#include "ner/src/ort.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ner/tests/support/python.h"

namespace {

const char* const LIB = ZR_THIRD_PARTY_DIR "/onnxruntime/lib/libonnxruntime.so.1";
// Beside the tests: the data folder's parent holds the support scripts.
const std::filesystem::path SUPPORT = std::filesystem::path(ZR_TEST_DATA_DIR).parent_path() / "support";

TEST(Ort, LoadsOnceAndReportsVersion) {
  auto rt = ort::load(LIB);
  ASSERT_TRUE(rt.has_value()) << rt.error().message;
  EXPECT_NE((*rt)->api, nullptr);
  EXPECT_EQ((*rt)->version, "1.31.1");
  auto again = ort::load(LIB);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *rt);
  EXPECT_EQ(ort::loaded(), *rt);
}

TEST(Ort, RefusesAnotherPathOnceLoaded) {
  ASSERT_TRUE(ort::load(LIB).has_value());
  auto other = ort::load("/nonexistent/libonnxruntime.so.1");
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(other.error().message.find("already loaded"), std::string::npos);
}

TEST(Ort, SessionNeedsTheLibrary) {
  if (ort::loaded()) GTEST_SKIP() << "the library was loaded by an earlier test in this process";
  auto s = ort::Session::open("/nonexistent.onnx", {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), (ort::Error{ort::Error::Kind::Runtime, "ONNX Runtime is not loaded"}));
}

class OrtSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ort::load(LIB).has_value());
    model_ = dir_.path() / "tiny.onnx";
    ASSERT_EQ(test_support::run_python(SUPPORT / "tiny_model.py", {model_.string()}), "");
  }
  test_support::TempDir dir_;
  std::filesystem::path model_;
};

TEST_F(OrtSession, ListsValuesAndMetadata) {
  auto s = ort::Session::open(model_, {.threads = 0, .cpu_mem_arena = false});
  ASSERT_TRUE(s.has_value()) << s.error().message;
  using E = ort::ElementType;
  ASSERT_EQ(s->inputs().size(), 3u);
  EXPECT_EQ(s->inputs()[0].name, "x");
  EXPECT_EQ(s->inputs()[0].type, E::Float);
  EXPECT_EQ(s->inputs()[0].shape, (std::vector<std::int64_t>{1, -1}));
  EXPECT_EQ(s->inputs()[1].type, E::Int64);
  EXPECT_EQ(s->inputs()[2].type, E::Bool);
  ASSERT_EQ(s->outputs().size(), 3u);
  EXPECT_EQ(s->outputs()[1].name, "m");
  EXPECT_TRUE(s->outputs()[2].is_tensor);
  EXPECT_EQ(s->outputs()[2].type, E::Int64);

  auto chars = s->metadata("character");
  ASSERT_TRUE(chars.has_value());
  EXPECT_EQ(*chars, std::optional<std::string>("a\nb"));
  auto none = s->metadata("no such key");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(OrtSession, RunsWithEachElementType) {
  auto s = ort::Session::open(model_, {.threads = 2});
  ASSERT_TRUE(s.has_value()) << s.error().message;
  const std::vector<float> x{1.0f, 2.5f, -3.0f};
  const std::vector<std::int64_t> n{40};
  const std::vector<std::uint8_t> b{1};
  const ort::Input inputs[] = {ort::Input::f32("x", {1, 3}, x), ort::Input::i64("n", {1}, n),
                               ort::Input::boolean("b", {1}, b)};
  const std::string names[] = {"m", "y"};
  auto out = s->run(inputs, names);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].shape, (std::vector<std::int64_t>{1}));
  EXPECT_EQ((*out)[0].values, (std::vector<float>{41.0f}));
  EXPECT_EQ((*out)[1].shape, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ((*out)[1].values, (std::vector<float>{2.0f, 5.0f, -6.0f}));
}

TEST_F(OrtSession, RunFailuresAreRuntimeErrors) {
  auto s = ort::Session::open(model_, {});
  ASSERT_TRUE(s.has_value()) << s.error().message;
  const std::vector<float> x{1.0f, 2.0f};
  const std::vector<std::int64_t> n{1};
  const std::vector<std::uint8_t> b{0};
  struct Case {
    const char* what;
    std::vector<ort::Input> inputs;
    std::string output;
    std::string message;  // "" when only the kind is fixed (the runtime's own text)
  };
  const Case cases[] = {
      {"int64 output",
       {ort::Input::f32("x", {1, 2}, x), ort::Input::i64("n", {1}, n), ort::Input::boolean("b", {1}, b)},
       "k",
       "output 'k' is not a float tensor"},
      {"values short of the shape",
       {ort::Input::f32("x", {1, 3}, x)},
       "y",
       "input 'x' holds 2 values for the shape [1, 3]"},
      {"negative dimension",
       {ort::Input::f32("x", {-1, 2}, x)},
       "y",
       "input 'x' holds 2 values for the shape [-1, 2]"},
      {"unknown input", {ort::Input::f32("z", {1, 2}, x)}, "y", ""},
      {"unknown output",
       {ort::Input::f32("x", {1, 2}, x), ort::Input::i64("n", {1}, n), ort::Input::boolean("b", {1}, b)},
       "nope",
       ""},
  };
  for (const Case& c : cases) {
    auto out = s->run(c.inputs, std::span(&c.output, 1));
    ASSERT_FALSE(out.has_value()) << c.what;
    EXPECT_EQ(out.error().kind, ort::Error::Kind::Runtime) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(out.error().message, c.message) << c.what;
    }
    EXPECT_FALSE(out.error().message.empty()) << c.what;
  }
}

TEST_F(OrtSession, UnreadableModelsAreModelErrors) {
  const auto garbage = dir_.path() / "garbage.onnx";
  std::ofstream(garbage) << "not a model";
  for (const auto& path : {garbage, dir_.path() / "missing.onnx"}) {
    auto s = ort::Session::open(path, {});
    ASSERT_FALSE(s.has_value()) << path;
    EXPECT_EQ(s.error().kind, ort::Error::Kind::Model) << path;
    EXPECT_FALSE(s.error().message.empty());
  }
}

// Sessions sharing the block pool, run at once on sizes on both sides of its smallest pooled block and
// in orders that hand kept blocks to smaller and larger requests: a block given to two live tensors,
// or one shorter than asked for, shows as a wrong value.
TEST_F(OrtSession, SharedPoolRunsAgreeWithPrivateOnes) {
  auto own = ort::Session::open(model_, {});
  ASSERT_TRUE(own.has_value()) << own.error().message;
  std::vector<ort::Session> shared;
  for (int i = 0; i < 2; ++i) {
    auto s = ort::Session::open(model_, {.threads = 2, .shared_pool = true});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    shared.push_back(std::move(*s));
  }
  const std::size_t sizes[] = {3'000'000, 100, 700'000, 262'144, 1'500'000, 5'000, 2'200'000, 262'143};
  const std::vector<std::int64_t> n{1};
  const std::vector<std::uint8_t> b{0};
  const std::string names[] = {"y"};
  auto run = [&](const ort::Session& s, std::size_t size, float seed) -> std::optional<ort::Tensor> {
    std::vector<float> x(size);
    for (std::size_t i = 0; i < size; ++i) x[i] = seed + static_cast<float>(i % 1000);
    const ort::Input inputs[] = {ort::Input::f32("x", {1, static_cast<std::int64_t>(size)}, x),
                                 ort::Input::i64("n", {1}, n), ort::Input::boolean("b", {1}, b)};
    auto out = s.run(inputs, names);
    if (!out) return std::nullopt;
    return std::move(out->front());
  };
  std::vector<std::string> failures(3);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 2 * std::size(sizes); ++round) {
        const std::size_t k =
            t % 2 ? std::size(sizes) - 1 - round % std::size(sizes) : round % std::size(sizes);
        const float seed = static_cast<float>(t * 10'000 + round);
        auto got = run(shared[(t + round) % 2], sizes[k], seed);
        auto want = run(*own, sizes[k], seed);
        if (!got || !want || got->values != want->values) {
          failures[t] = "size " + std::to_string(sizes[k]) + " in round " + std::to_string(round);
          return;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

TEST(OrtShapeText, ListsDimensions) {
  EXPECT_EQ(ort::shape_text(std::vector<std::int64_t>{1, 97, 6625}), "[1, 97, 6625]");
  EXPECT_EQ(ort::shape_text(std::vector<std::int64_t>{}), "[]");
}

}  // namespace
