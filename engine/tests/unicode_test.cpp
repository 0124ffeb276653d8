#include "engine/src/unicode.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace {

TEST(Unicode, DecodeStepsOverEveryLength) {
  const std::string s = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";  // a é 中 😀
  std::vector<char32_t> cps;
  std::vector<std::size_t> at;
  for (auto c : unicode::chars(s)) {
    cps.push_back(c.cp);
    at.push_back(c.at);
  }
  EXPECT_EQ(cps, (std::vector<char32_t>{U'a', U'é', U'中', U'\U0001F600'}));
  EXPECT_EQ(at, (std::vector<std::size_t>{0, 1, 3, 6}));
  EXPECT_EQ(unicode::prev_start(s, 10), 6u);
  EXPECT_EQ(unicode::prev_start(s, 6), 3u);
  EXPECT_EQ(unicode::decode_before(s, 3).cp, U'é');
  EXPECT_EQ(unicode::decode_before(s, 1).cp, U'a');
  EXPECT_EQ(unicode::decode_before(s, 1).len, 1u);
  EXPECT_EQ(unicode::char_count(s), 4u);
}

TEST(Unicode, PercentEscapesReadAsTheCharacterTheyEncode) {
  struct Case {
    std::string_view text;
    std::size_t at;
    char32_t before;
    std::size_t before_len;
    char32_t at_cp;
    std::size_t at_len;
  };
  const Case CASES[] = {
      {"a%20b", 4, U' ', 3, U'b', 1},
      {"a%20b", 1, U'a', 1, U' ', 3},
      {"Ren%C3%A9e", 9, U'é', 6, U'e', 1},
      {"Ren%C3%A9e", 3, U'n', 1, U'é', 6},
      {"%e2%80%94x", 9, U'—', 9, U'x', 1},  // lower-case hex digits
      {"x%41y", 4, U'A', 3, U'y', 1},
      {"%A9x", 3, U'9', 1, U'x', 1},  // a lone continuation byte is no character
      {"%C3x", 3, U'3', 1, U'x', 1},  // nor a lone lead byte
      {"%C3%20", 0, 0, 0, U'%', 1},   // a lead byte before a space
      {"%%2G", 4, U'G', 1, 0, 0},     // no hex digits
      {"%2520", 5, U'0', 1, 0, 0},    // "%25" then "20": the text reads "%20" itself
  };
  for (const Case& c : CASES) {
    const auto b = unicode::decode_shown_before(c.text, c.at);
    EXPECT_EQ(b.cp, c.before) << c.text << " before " << c.at;
    EXPECT_EQ(b.len, c.before_len) << c.text << " before " << c.at;
    const auto a = unicode::decode_shown_at(c.text, c.at);
    EXPECT_EQ(a.cp, c.at_cp) << c.text << " at " << c.at;
    EXPECT_EQ(a.len, c.at_len) << c.text << " at " << c.at;
  }
}

TEST(Unicode, MalformedBytesReadAsReplacementOfLengthOne) {
  const struct {
    std::string bytes;
  } cases[] = {{"\xff"}, {"\xc0\x80"} /* overlong */, {"\xe4\xb8"} /* truncated */,
               {"\xed\xa0\x80"} /* surrogate */, {"\xf4\x90\x80\x80"} /* past U+10FFFF */};
  for (const auto& c : cases) {
    const auto d = unicode::decode_at(c.bytes, 0);
    EXPECT_EQ(d.cp, unicode::REPLACEMENT) << c.bytes;
    EXPECT_EQ(d.len, 1u) << c.bytes;
    EXPECT_FALSE(unicode::is_valid_utf8(c.bytes)) << c.bytes;
    // Anywhere in a run of ASCII: in any lane of an eight-byte word, or in the tail after the words.
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 9}) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_FALSE(unicode::is_valid_utf8(text)) << before << " " << after << " " << c.bytes;
      }
    }
  }
  EXPECT_TRUE(unicode::is_valid_utf8("\xef\xbf\xbd ok"));  // a real U+FFFD
  for (std::size_t before = 0; before <= 17; ++before) {
    const std::string text =
        std::string(before, 'a') + "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80" + std::string(before, 'b');
    EXPECT_TRUE(unicode::is_valid_utf8(text)) << before;
  }
}

TEST(Unicode, BoundariesAreWhereTheDecoderSteps) {
  // a é 中, then bytes that are no character: a truncated lead, stray continuations, a lone lead
  const std::string texts[] = {"a\xc3\xa9\xe4\xb8\xad", "\xe4\xb8x\x80\x80\x80\x80\x80y\xe4", "\x80\xa9", ""};
  for (const std::string& s : texts) {
    std::vector<bool> expected(s.size() + 2, false);
    for (const auto c : unicode::chars(s)) expected[c.at] = true;
    expected[s.size()] = true;
    for (std::size_t at = 0; at < s.size() + 2; ++at)
      EXPECT_EQ(unicode::is_char_boundary(s, at), expected[at]) << at;
  }
}

TEST(Unicode, FindAlignedSkipsMatchesInsideCharacters) {
  const std::string s = "\xe7\x8e\x8b \xe7";  // 王, a space, a lone lead byte
  EXPECT_EQ(unicode::find_aligned(s, "\x8e\x8b"), std::string::npos);
  EXPECT_EQ(unicode::find_aligned(s, "\xe7"), 4u);
  EXPECT_EQ(unicode::find_aligned(s, "\xe7", 5), std::string::npos);
  EXPECT_EQ(unicode::find_aligned("aaa", "a", 1), 1u);
}

TEST(Unicode, ClassesFollowTheProperties) {
  const struct {
    char32_t cp;
    bool space, alpha, numeric, upper, lower;
  } cases[] = {
      {U' ', true, false, false, false, false},      {U'\u3000', true, false, false, false, false},
      {U'\u00a0', true, false, false, false, false}, {U'\u200b', false, false, false, false, false},
      {U'A', false, true, false, true, false},       {U'ß', false, true, false, false, true},
      {U'中', false, true, false, false, false},     {U'7', false, false, true, false, false},
      {U'７', false, false, true, false, false},     {U'Ⅻ', false, true, true, true, false},
      {U'½', false, false, true, false, false},      {U'二', false, true, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::is_white_space(c.cp), c.space) << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(unicode::is_alphabetic(c.cp), c.alpha) << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(unicode::is_numeric(c.cp), c.numeric) << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(unicode::is_uppercase(c.cp), c.upper) << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(unicode::is_lowercase(c.cp), c.lower) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
  // ASCII white space is answered without ICU: the same characters as its property.
  for (char32_t cp = 0; cp < 0x80; ++cp)
    EXPECT_EQ(unicode::is_white_space(cp), u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE))
        << std::hex << static_cast<std::uint32_t>(cp);
}

TEST(Unicode, FullCaseMappingMayChangeLength) {
  EXPECT_EQ(unicode::to_upper("straße"), "STRASSE");
  EXPECT_EQ(unicode::to_lower("İ"), "i\xcc\x87");
  EXPECT_EQ(unicode::to_lower("ŁÓDŹ Café"), "łódź café");
  EXPECT_EQ(unicode::ascii_lower("ÉA"), "Éa");
}

TEST(Unicode, CanonicalFormsComposeAndDecompose) {
  EXPECT_EQ(unicode::nfc("Mu\u0308ller \uFF2A"), "M\u00FCller \uFF2A");  // width is not canonical
  EXPECT_EQ(unicode::nfd("M\u00FCller"), "Mu\u0308ller");
  EXPECT_EQ(unicode::nfc("\u1100\u1161"), "\uAC00");
  EXPECT_EQ(unicode::nfd("plain"), "plain");
  EXPECT_EQ(unicode::nfc("a\xFF"), "a\xFF");  // malformed: as it is
}

TEST(Unicode, TheTwoHanRangesDiffer) {
  EXPECT_TRUE(unicode::is_core_han(U'一'));
  EXPECT_FALSE(unicode::is_core_han(U'\u9fa6'));
  EXPECT_TRUE(unicode::is_wide_han(U'\u9fa6'));
  EXPECT_TRUE(unicode::is_wide_han(U'\u3400'));
  EXPECT_TRUE(unicode::is_wide_han(U'\U00020000'));
  EXPECT_FALSE(unicode::is_core_han(U'\u3400'));
  EXPECT_FALSE(unicode::is_wide_han(U'、'));
}

TEST(Unicode, TrimTakesWhiteSpaceFromBothEnds) {
  EXPECT_EQ(unicode::trim("\u3000 abc\u00a0\n"), "abc");
  EXPECT_EQ(unicode::trim(" \t "), "");
}

}  // namespace
