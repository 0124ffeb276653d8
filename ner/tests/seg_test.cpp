#include "ner/src/seg.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/src/unicode.h"

namespace {

struct ClassCase {
  char32_t cp;
  bool expected;
};

TEST(IsWordChar, LettersAndDigitsOutsideSpacelessScripts) {
  const ClassCase CASES[] = {
      {0x0061, true},
      {0x005A, true},
      {0x0037, true},
      {0x00E9, true},
      {0x00DF, true},
      {0x0416, true},
      {0x0663, true} /* Arabic-Indic three */,
      {0x00B2, true} /* superscript two: No */,
      {0x005F, false},
      {0x002D, false},
      {0x002E, false},
      {0x0020, false},
      {0x4E2D, false},
      {0x3042, false},
      {0xD55C, false},
      {0x0E01, false},
      {0x20000, false},
      {0x00A0, false},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(seg::is_word_char(c.cp), c.expected) << std::hex << "U+" << static_cast<unsigned>(c.cp);
}

TEST(IsSpacelessChar, BlockEdges) {
  const ClassCase CASES[] = {
      {0x0DFF, false}, {0x0E00, true},  {0x0EFF, true},
      {0x0F00, false}, {0x0FFF, false}, {0x1000, true},
      {0x109F, true},  {0x10A0, false}, {0x1100, false} /* Hangul Jamo */,
      {0x177F, false}, {0x1780, true},  {0x17FF, true},
      {0x1800, false}, {0x2E7F, false}, {0x2E80, true},
      {0x3000, true},  {0x30FF, true},  {0x3100, true},
      {0x318F, true},  {0x3190, false}, {0x319F, false},
      {0x31A0, true},  {0x31EF, true},  {0x31F0, false},
      {0x31FF, false}, {0x3200, true},  {0x4DBF, true},
      {0x4DC0, false}, {0x4DFF, false}, {0x4E00, true},
      {0x9FFF, true},  {0xA000, true},  {0xA4CF, true},
      {0xA4D0, false}, {0xABFF, false}, {0xAC00, true},
      {0xD7AF, true},  {0xD7B0, false}, {0xF8FF, false},
      {0xF900, true},  {0xFAFF, true},  {0xFB00, false},
      {0xFE2F, false}, {0xFE30, true},  {0xFE4F, true},
      {0xFE50, false}, {0xFEFF, false}, {0xFF00, true},
      {0xFFEF, true},  {0xFFF0, false}, {0x1FFFF, false},
      {0x20000, true}, {0x3FFFF, true}, {0x40000, false},
      {'a', false},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(seg::is_spaceless_char(c.cp), c.expected) << std::hex << "U+" << static_cast<unsigned>(c.cp);
}

TEST(IsBreakingSpace, NoBreakSpacesExcluded) {
  const ClassCase CASES[] = {
      {0x0020, true},  {0x0009, true},
      {0x000A, true},  {0x0085, true},
      {0x3000, true},  {0x2028, true},
      {0x00A0, false}, {0x2007, false},
      {0x202F, false}, {0x200B, false} /* not White_Space */,
      {'a', false},
  };
  for (const auto& c : CASES)
    EXPECT_EQ(seg::is_breaking_space(c.cp), c.expected) << std::hex << "U+" << static_cast<unsigned>(c.cp);
  for (const char32_t nbsp : {0x00A0, 0x2007, 0x202F}) EXPECT_TRUE(seg::is_space(nbsp));
}

// "text|pos:start-end ..." of a segment map.
std::string dump(const seg::SegMap& m) {
  std::string out = m.text + "|";
  for (const auto& e : m.map) {
    out += std::to_string(e.pos) + ":" + std::to_string(e.start) + "-" + std::to_string(e.end) + " ";
  }
  return out;
}

TEST(SegMapBuild, Examples) {
  struct Case {
    std::string chunk;
    std::string text;
  };
  const Case CASES[] = {
      {"Jan  Kowalski,", "Jan Kowalski ,"},
      {"中华人民", "中 华 人 民"},
      {"e-mail", "e - mail"},
      {"3.5", "3 . 5"},
      {"A\u00A0B", "A B"},
      {"  ", ""},
      {"", ""},
      {"\n Ala\tma\u3000kota \n", "Ala ma kota"},
      {"Łódź(PL)", "Łódź ( PL )"},
      {"ไทย", "ไ ท ย"},  // Thai: spaceless, every character stands apart
  };
  for (const auto& c : CASES) EXPECT_EQ(seg::SegMap::build(c.chunk).text, c.text) << c.chunk;
}

TEST(SegMapBuild, EntriesPointBackIntoChunk) {
  EXPECT_EQ(
      dump(seg::SegMap::build("Jan  Kowalski,")),
      "Jan Kowalski ,|0:0-1 1:1-2 2:2-3 4:5-6 5:6-7 6:7-8 7:8-9 8:9-10 9:10-11 10:11-12 11:12-13 13:13-14 ");
  EXPECT_EQ(dump(seg::SegMap::build(" 中x")), "中 x|0:1-4 4:4-5 ");
  // A malformed byte is one character; the model sees U+FFFD in its place.
  EXPECT_EQ(dump(seg::SegMap::build("a\xFF")), "a \xEF\xBF\xBD|0:0-1 2:1-2 ");
}

// Invariants over generated chunks: entries strictly increase in all fields; the bytes of the text at
// each entry are the chunk's character; every other byte of the text is a single space between
// entries; every non-whitespace character of the chunk has its entry.
TEST(SegMapBuild, InvariantsOverGeneratedText) {
  const char* const PARTS[] = {"Jan", " ", "  ", "\u00A0", "\n", "中", "文", "-", ".",
                               "ł",   "7", "é",  "「",     "\t", "ก",  "한", "_", "Ⅻ"};
  std::mt19937 rng(35);
  for (int round = 0; round < 300; ++round) {
    std::string chunk;
    const int parts = static_cast<int>(rng() % 40);
    for (int i = 0; i < parts; ++i) chunk += PARTS[rng() % std::size(PARTS)];
    const seg::SegMap m = seg::SegMap::build(chunk);
    std::size_t non_space = 0;
    for (const auto c : unicode::chars(chunk)) non_space += seg::is_space(c.cp) ? 0 : 1;
    ASSERT_EQ(m.map.size(), non_space) << chunk;
    std::size_t covered = 0;
    for (std::size_t i = 0; i < m.map.size(); ++i) {
      const seg::Entry& e = m.map[i];
      if (i > 0) {
        const seg::Entry& p = m.map[i - 1];
        ASSERT_TRUE(p.pos < e.pos && p.start < e.start && p.end < e.end) << chunk;
        const std::size_t gap = e.pos - (p.pos + (p.end - p.start));
        ASSERT_LE(gap, 1u) << chunk;
        if (gap == 1) {
          ASSERT_EQ(m.text[e.pos - 1], ' ') << chunk;
        }
      }
      ASSERT_EQ(m.text.substr(e.pos, e.end - e.start), chunk.substr(e.start, e.end - e.start)) << chunk;
      covered += (e.end - e.start) + (i > 0 && m.text[e.pos - 1] == ' ' ? 1 : 0);
    }
    ASSERT_EQ(covered, m.text.size()) << chunk;
  }
}

}  // namespace
