#include "engine/src/pdf/cmap.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

using pdf::cmap::CMap;

std::string ranges(const CMap& m) {
  std::string out;
  for (const auto& r : m.codespace) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s(%X,%X,%u)", out.empty() ? "" : " ", r.low, r.high, r.bytes);
    out += buf;
  }
  return out;
}

CMap parsed(std::string_view text) {
  auto m = CMap::parse(text);
  EXPECT_TRUE(m) << text;
  return m ? *m : CMap{};
}

TEST(PdfCmap, SplitsCodesByTheCodeSpace) {
  const CMap m = parsed("1 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange");
  const struct {
    std::string bytes;
    std::uint32_t code;
    std::size_t len;
  } cases[] = {
      {"\x41", 0x41, 1},       {"\x81\x40", 0x8140, 2}, {"\x85", 0x85, 1},
      {"\x85\x41", 0x8541, 2}, {"\xA0\x41", 0xA0, 1},
  };
  for (const auto& c : cases) {
    const auto [code, len] = m.next_code(c.bytes);
    EXPECT_EQ(code, c.code) << c.bytes;
    EXPECT_EQ(len, c.len) << c.bytes;
  }
  // Shortest range length when nothing matches: two bytes for a map of two-byte ranges only.
  const CMap two = parsed("begincodespacerange <0000> <00FF> endcodespacerange");
  EXPECT_EQ(two.next_code("\x41\x42\x43"), (std::pair<std::uint32_t, std::size_t>{0x4142, 2}));
  EXPECT_EQ(two.next_code("\x41"), (std::pair<std::uint32_t, std::size_t>{0x41, 1}));
  EXPECT_EQ(CMap{}.next_code("\x41\x42"), (std::pair<std::uint32_t, std::size_t>{0x41, 1}));
}

TEST(PdfCmap, ReadsCodeSpaceRanges) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"begincodespacerange <0000> <FFFF> endcodespacerange", "(0,FFFF,2)"},
      {"begincodespacerange <00> <FF> endcodespacerange", "(0,FF,1)"},
      {"begincodespacerange <0102030405> <FF> endcodespacerange", "(1020304,FF,4)"},
      {"begincodespacerange <00> <FF> <0000> endcodespacerange", "(0,FF,1)"},
      {"begincidchar <41> 7 endcidchar", "(0,FF,1)"},
      {"begincidchar <0101> 7 endcidchar", "(0,FFFF,2)"},
      {"begincidrange <0000> <0101> 1 endcidrange", "(0,FFFF,2)"},
      {"", "(0,FF,1)"},
      {"/Identity-H usecmap", "(0,FFFF,2)"},
      {"begincodespacerange <00> <7F> endcodespacerange /Identity-H usecmap", "(0,7F,1)"},
      {"begincodespacerange <00> ) <7F> endcodespacerange", "(0,7F,1)"},
      {"begincodespacerange <00> (skip (nested) \\) me) <7F> endcodespacerange", "(0,7F,1)"},
      {"% begincodespacerange <00> <01> endcodespacerange\n", "(0,FF,1)"},
      {"begincodespacerange <0 0> <F F> endcodespacerange", "(0,FF,1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ranges(parsed(c.text)), c.want) << c.text;
}

TEST(PdfCmap, MapsCodesToCids) {
  const CMap m = parsed(
      "begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 begincidrange <0000> <00FF> 100 endcidrange\n"
      "1 begincidchar <0041> 7 endcidchar\n"
      "begincidrange <0200> <02FF> -5 <0300> <03FF> 1e30 endcidrange");
  EXPECT_EQ(m.cid(0x0042), 166u);
  EXPECT_EQ(m.cid(0x0041), 7u);  // a single mapping wins over the range
  EXPECT_EQ(m.cid(0x0100), std::nullopt);
  EXPECT_EQ(m.cid(0x0201), 1u);           // a negative start saturates at 0
  EXPECT_EQ(m.cid(0x0300), 0xFFFFFFFFu);  // a huge one at the 32-bit maximum
  const CMap plain = parsed("1 begincidrange <0000> <00FF> 100 endcidrange");
  EXPECT_EQ(plain.cid(0x41), 165u);
  const CMap ident = parsed("/Identity-H usecmap 1 begincidrange <0000> <00FF> 100 endcidrange");
  EXPECT_EQ(ident.cid(0x0100), 0x0100u);
  EXPECT_TRUE(ident.identity);
  EXPECT_FALSE(ident.vertical);
}

TEST(PdfCmap, ReadsTheWritingMode) {
  EXPECT_TRUE(parsed("/WMode 1 def").vertical);
  EXPECT_TRUE(parsed("/WMode 1.7 def").vertical);
  EXPECT_FALSE(parsed("/WMode 0 def").vertical);
  EXPECT_FALSE(parsed("/WMode /x").vertical);
  const CMap v = parsed("/Identity-V usecmap");
  EXPECT_TRUE(v.vertical);
  EXPECT_TRUE(v.identity);
}

TEST(PdfCmap, RefusesOtherParentMaps) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"/UniGB-UCS2-H usecmap", "CMap uses the predefined parent UniGB-UCS2-H"},
      {"usecmap", "malformed usecmap"},
      {"<00> usecmap", "malformed usecmap"},
  };
  for (const auto& c : cases) {
    auto m = CMap::parse(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message, c.want);
  }
}

TEST(PdfCmap, PredefinedMaps) {
  EXPECT_EQ(ranges(CMap::identity_map()), "(0,FFFF,2)");
  EXPECT_TRUE(CMap::identity_map().identity);
  EXPECT_EQ(ranges(CMap::unicode(false)), "(0,FFFF,2)");
  const CMap utf16 = CMap::unicode(true);
  EXPECT_EQ(ranges(utf16), "(0,D7FF,2) (E000,FFFF,2) (D800DC00,DBFFDFFF,4)");
  EXPECT_FALSE(utf16.identity);
  EXPECT_EQ(utf16.next_code(std::string("\xD8\x3D\xDE\x00", 4)),
            (std::pair<std::uint32_t, std::size_t>{0xD83DDE00, 4}));
  EXPECT_EQ(utf16.next_code(std::string("\x00\x41", 2)), (std::pair<std::uint32_t, std::size_t>{0x41, 2}));
}

}  // namespace
