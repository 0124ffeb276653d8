// Proof that the PP-OCR detection model from setup runs on ONNX Runtime: a white image with one dark
// line of "ink" gives a probability map of the image's size, high on the ink and low on the paper.
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ner/src/ort.h"

namespace {

struct Checked {
  const OrtApi* api;
  void operator()(OrtStatus* status) const {
    if (status) {
      std::string message = api->GetErrorMessage(status);
      api->ReleaseStatus(status);
      FAIL() << message;
    }
  }
};

TEST(DetModel, RunsOnASmallImage) {
  auto rt = ort::load(ZR_THIRD_PARTY_DIR "/onnxruntime/lib/libonnxruntime.so.1");
  ASSERT_TRUE(rt.has_value()) << rt.error().message;
  const OrtApi* api = (*rt)->api;
  Checked check{api};

  OrtEnv* env = nullptr;
  check(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "det-test", &env));
  OrtSessionOptions* options = nullptr;
  check(api->CreateSessionOptions(&options));
  check(api->SetIntraOpNumThreads(options, 1));
  OrtSession* session = nullptr;
  check(api->CreateSession(env, ZR_THIRD_PARTY_DIR "/models/ppocr/ch_PP-OCRv4_det_infer.onnx", options,
                           &session));
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  OrtAllocator* allocator = nullptr;
  check(api->GetAllocatorWithDefaultOptions(&allocator));
  char* input_name = nullptr;
  char* output_name = nullptr;
  check(api->SessionGetInputName(session, 0, allocator, &input_name));
  check(api->SessionGetOutputName(session, 0, allocator, &output_name));

  // 1x3x64x256, normalised as the detector expects; a dark band where text would be.
  constexpr int H = 64, W = 256;
  const std::array<float, 3> mean{0.485f, 0.456f, 0.406f}, stdev{0.229f, 0.224f, 0.225f};
  std::vector<float> image(3 * H * W);
  auto ink = [](int y, int x) { return y >= 24 && y < 40 && x >= 32 && x < 224 && (x / 6) % 2 == 0; };
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        image[(c * H + y) * W + x] = ((ink(y, x) ? 0.0f : 1.0f) - mean[c]) / stdev[c];

  OrtMemoryInfo* memory = nullptr;
  check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
  const std::array<int64_t, 4> shape{1, 3, H, W};
  OrtValue* input = nullptr;
  check(api->CreateTensorWithDataAsOrtValue(memory, image.data(), image.size() * sizeof(float), shape.data(),
                                            shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input));
  OrtValue* output = nullptr;
  const char* inputs[] = {input_name};
  const char* outputs[] = {output_name};
  check(api->Run(session, nullptr, inputs, &input, 1, outputs, 1, &output));
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  OrtTensorTypeAndShapeInfo* info = nullptr;
  check(api->GetTensorTypeAndShape(output, &info));
  size_t dims = 0;
  check(api->GetDimensionsCount(info, &dims));
  ASSERT_EQ(dims, 4u);
  std::array<int64_t, 4> out_shape{};
  check(api->GetDimensions(info, out_shape.data(), dims));
  EXPECT_EQ(out_shape, (std::array<int64_t, 4>{1, 1, H, W}));
  float* map = nullptr;
  check(api->GetTensorMutableData(output, reinterpret_cast<void**>(&map)));

  float on_ink = 0, paper = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float p = map[y * W + x];
      ASSERT_GE(p, 0.0f);
      ASSERT_LE(p, 1.0f);
      if (y >= 28 && y < 36 && x >= 64 && x < 192) on_ink = std::max(on_ink, p);
      if (y < 8 || y >= H - 8) paper = std::max(paper, p);
    }
  EXPECT_GT(on_ink, 0.5f);
  EXPECT_LT(paper, 0.3f);

  api->ReleaseTensorTypeAndShapeInfo(info);
  api->ReleaseValue(output);
  api->ReleaseValue(input);
  api->ReleaseMemoryInfo(memory);
  check(api->AllocatorFree(allocator, input_name));
  check(api->AllocatorFree(allocator, output_name));
  api->ReleaseSession(session);
  api->ReleaseSessionOptions(options);
  api->ReleaseEnv(env);
}

}  // namespace
