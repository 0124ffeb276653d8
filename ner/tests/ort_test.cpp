#include "ner/src/ort.h"

#include <gtest/gtest.h>

namespace {

const char* const LIB = ZR_THIRD_PARTY_DIR "/onnxruntime/lib/libonnxruntime.so.1";

TEST(Ort, LoadsOnceAndReportsVersion) {
  auto rt = ort::load(LIB);
  ASSERT_TRUE(rt.has_value()) << rt.error().message;
  EXPECT_NE((*rt)->api, nullptr);
  EXPECT_EQ((*rt)->version, "1.31.1");
  auto again = ort::load(LIB);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *rt);
}

TEST(Ort, RefusesAnotherPathOnceLoaded) {
  ASSERT_TRUE(ort::load(LIB).has_value());
  auto other = ort::load("/nonexistent/libonnxruntime.so.1");
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(other.error().message.find("already loaded"), std::string::npos);
}

}  // namespace
