#include "engine/src/png.h"

#include <gtest/gtest.h>

#include "engine/tests/support/metafile_fixture.h"

namespace {

TEST(PngEncode, GreyOrTruecolour) {
  const auto grey = png::encode_rgb(1, 1, std::string(3, '\x0A'));
  ASSERT_TRUE(grey);
  const auto g = metafile_fixture::read_png(*grey);
  EXPECT_EQ(g.colour_type, 0);
  EXPECT_EQ(g.grey, std::string(1, '\x0A'));

  const auto colour = png::encode_rgb(2, 1, std::string("\x0A\x0A\x0A\x0A\x0A\x0B", 6));
  ASSERT_TRUE(colour);
  EXPECT_EQ(metafile_fixture::read_png(*colour).colour_type, 2);
  // Only IHDR, IDAT and IEND: no ancillary chunk.
  std::vector<std::string> chunks;
  for (std::size_t at = 8; at + 8 <= colour->size();) {
    const std::uint32_t len = static_cast<unsigned char>((*colour)[at]) << 24 |
                              static_cast<unsigned char>((*colour)[at + 1]) << 16 |
                              static_cast<unsigned char>((*colour)[at + 2]) << 8 |
                              static_cast<unsigned char>((*colour)[at + 3]);
    chunks.push_back(colour->substr(at + 4, 4));
    at += 12 + len;
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ((*colour)[28], 0);  // not interlaced
}

TEST(PngEncode, Errors) {
  EXPECT_EQ(png::encode_rgb(2, 2, std::string(11, '\0')).error().message, "11 bytes for a 2x2 RGB image");
  EXPECT_EQ(png::encode_rgb(0, 5, "").error().message, "empty image");
  EXPECT_EQ(png::encode_rgb(3, 0, "abc").error().message, "empty image");
}

}  // namespace
