#include "engine/src/stoplist.h"

#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(Edge, ExactlyTheListedCharactersAndWhiteSpace) {
  for (const char32_t ch : std::u32string_view(U"!\"'(),.:;?[]{}«»’“”„…‹› \t\n\u00A0\u2028\u3000"))
    EXPECT_TRUE(stoplist::edge(ch)) << static_cast<std::uint32_t>(ch);
  for (const char32_t ch : std::u32string_view(U"‘-–—/\\@#&*_<>、。，「」『』（）《》：；！？aZ0中"))
    EXPECT_FALSE(stoplist::edge(ch)) << static_cast<std::uint32_t>(ch);
}

TEST(TrimEdges, TrimsBothEndsOnly) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"« “Acme” »", "Acme"},
      {"‘Acme’", "‘Acme"},  // U+2018 is no edge, U+2019 is
      {"「甲公司」", "「甲公司」"},
      {" (Jan Kowalski, Jr.) ", "Jan Kowalski, Jr"},
      {"…\u3000", ""},
      {"", ""},
      {"\xff.", "\xff"},  // a malformed byte is no edge
  };
  for (const auto& c : cases) {
    const std::string_view out = stoplist::trim_edges(c.in);
    EXPECT_EQ(out, c.want) << c.in;
    if (!out.empty()) {
      EXPECT_GE(out.data(), c.in.data()) << c.in;  // a view of the caller's text
      EXPECT_LE(out.data() + out.size(), c.in.data() + c.in.size()) << c.in;
    }
  }
}

}  // namespace
