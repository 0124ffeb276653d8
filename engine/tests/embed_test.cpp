#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "embedded/engine_embed_test.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Embed, BytesRoundTripExactly) {
  const std::string on_disk = read_file(ZR_TEST_DATA_DIR "/embed-sample.bin");
  ASSERT_FALSE(on_disk.empty());
  // The fixture holds a NUL byte, CRLF line ends and multi-byte UTF-8.
  ASSERT_NE(on_disk.find('\0'), std::string::npos);
  ASSERT_NE(on_disk.find("\r\n"), std::string::npos);
  ASSERT_NE(on_disk.find("\xf0\x9f\x98\x80"), std::string::npos);

  EXPECT_EQ(embedded::engine_embed_test::embed_sample_bin(), on_disk);
  auto found = embedded::engine_embed_test::find("embed-sample.bin");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, on_disk);
  EXPECT_FALSE(embedded::engine_embed_test::find("missing.bin").has_value());
}

}  // namespace
