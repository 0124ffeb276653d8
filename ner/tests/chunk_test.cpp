// Chunking of input texts for the entity model, the full-stop test and the batch plan.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/unicode.h"
#include "ner/src/ner.h"

namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// The character counts of the chunks, after checking that they are contiguous and cover the text.
std::vector<std::size_t> chunk_chars(std::string_view text, std::size_t chunk, std::size_t window) {
  std::vector<std::size_t> counts;
  std::size_t at = 0;
  for (const auto& [offset, slice] : ner::chunk_text(text, chunk, window)) {
    EXPECT_EQ(offset, at);
    EXPECT_EQ(text.substr(offset, slice.size()), slice);
    at = offset + slice.size();
    counts.push_back(unicode::char_count(slice));
  }
  EXPECT_EQ(at, text.size());
  return counts;
}

using Counts = std::vector<std::size_t>;

TEST(ChunkText, LongSpacedSentenceCutsAfterLastSpaceInWindow) {
  // 600 characters of words of 1 to 9 letters, single spaces, no punctuation.
  std::string text;
  std::mt19937 rng(600);
  while (text.size() < 600) {
    text += repeat("w", 1 + rng() % 9);
    text += ' ';
  }
  text.resize(600);
  if (text.back() == ' ') text.back() = 'w';
  const std::size_t last_space = text.find_last_of(' ', 479);
  ASSERT_GE(last_space, 240u);
  const auto chunks = ner::chunk_text(text, 180, 480);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].second.size(), last_space + 1);
  EXPECT_EQ(chunks[1].first, last_space + 1);
  EXPECT_EQ(chunk_chars(text, 180, 480), (Counts{last_space + 1, 600 - last_space - 1}));
}

TEST(ChunkText, SentencesAndPacking) {
  const std::string han = "中";
  const std::string han400 = repeat(han, 399) + "。";
  struct Case {
    std::string name;
    std::string text;
    Counts counts;
  };
  const Case CASES[] = {
      {"empty", "", {}},
      {"full stops never end a sentence", "Dr. Smith went home. Then he slept.", {35}},
      {"open chunk first, then pieces of 180", "前言。" + han400, {3, 180, 180, 40}},
      {"two Chinese sentences of 100", repeat(repeat(han, 99) + "。", 2), {100, 100}},
      {"three Chinese sentences of 50", repeat(repeat(han, 49) + "。", 3), {150}},
      {"a run of 。 packs like short sentences", repeat("。", 200), {180, 20}},
      {"spaceless punctuation alone is not spaceless", repeat("「」", 100) + "。", {201}},
      {"line feeds end sentences", repeat("x", 100) + "\n" + repeat("y", 100) + "\n", {101, 101}},
      {"last line feed stays in the last chunk", "abc\n", {4}},
      {"text without terminator", repeat("中", 10) + "。abc", {14}},
      {"full-width terminators", repeat("文", 99) + "！" + repeat("文", 99) + "？", {100, 100}},
  };
  for (const auto& c : CASES) EXPECT_EQ(chunk_chars(c.text, 180, 480), c.counts) << c.name;
}

TEST(ChunkText, WindowCuts) {
  struct Case {
    std::string name;
    std::string text;
    Counts counts;
  };
  // Window 40 characters, its second half from character 20; chunk budget 20.
  const Case CASES[] = {
      {"hard cut without spaces", repeat("a", 100), {40, 40, 20}},
      {"rightmost space in the second half",
       repeat("a", 21) + " " + repeat("b", 10) + " " + repeat("c", 20),
       {33, 20}},
      {"space in the first half is no cut", repeat("a", 10) + " " + repeat("b", 50), {40, 21}},
      {"sentence punctuation anywhere beats spaces",
       "ab! " + repeat("c", 20) + " " + repeat("d", 30),
       {4, 21, 30}},
      {"a full stop after a word ends a window",
       "abcd. " + repeat("e", 20) + " " + repeat("f", 30),
       {6, 21, 30}},
      {"a full stop after an abbreviation does not",
       "Corp. " + repeat("e", 20) + " " + repeat("f", 30),
       {27, 30}},
      {"ellipsis", repeat("a", 5) + "\u2026 " + repeat("b", 50), {7, 40, 10}},
      {"no-break space is no cut", repeat("a", 25) + "\u00A0" + repeat("b", 30), {40, 16}},
      {"a space after an abbreviation loses to another space",
       repeat("a", 22) + " Mr. " + repeat("b", 40),
       {23, 40, 4}},
      {"else the rightmost abbreviation space is the cut",
       repeat("a", 15) + " Mr. Mr. Mr. " + repeat("b", 40),
       {28, 40}},
      {"the rest exactly one window", repeat("a", 21) + " " + repeat("c", 40), {22, 40}},
  };
  for (const auto& c : CASES) EXPECT_EQ(chunk_chars(c.text, 20, 40), c.counts) << c.name;
}

// Every generated text is partitioned exactly: chunks contiguous, non-empty, in order, covering the
// text, on character boundaries, none longer than its bounds.
TEST(ChunkText, PartitionsGeneratedText) {
  const char* const PARTS[] = {"Jan ",   "Kowalski", " ",    "  ",    "\n",    "中",    "文字",
                               "。",     "！",       "Mr. ", "U.S. ", "end. ", "why? ", "\u00A0",
                               "\u3000", "ł",        "…",    "a",     "2024",  "한국"};
  const std::pair<std::size_t, std::size_t> SIZES[] = {{180, 480}, {20, 40}, {20, 20},
                                                       {1, 1},     {3, 7},   {50, 10}};
  std::mt19937 rng(35);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int parts = static_cast<int>(rng() % 400);
    for (int i = 0; i < parts; ++i) text += PARTS[rng() % std::size(PARTS)];
    for (const auto& [chunk, window] : SIZES) {
      std::size_t at = 0;
      for (const auto& [offset, slice] : ner::chunk_text(text, chunk, window)) {
        ASSERT_EQ(offset, at) << text;
        ASSERT_FALSE(slice.empty()) << text;
        ASSERT_EQ(slice.data(), text.data() + offset) << text;
        ASSERT_TRUE(unicode::is_char_boundary(text, offset)) << text;
        ASSERT_LE(unicode::char_count(slice), std::max(chunk, window)) << text;
        at += slice.size();
      }
      ASSERT_EQ(at, text.size()) << text;
    }
  }
}

TEST(EndsAbbreviation, Table) {
  struct Case {
    std::string before;
    bool expected;
  };
  const Case CASES[] = {
      {"the U.S", true},   {"e.g", true},    {"Mr", true},       {"No", true},        {"Acme Corp", true},
      {"corp", true},      {"CORP", true},   {"Gebr", true},     {"Sp. z o.o", true}, {"Żół", true},
      {"Messrs", true},    {"x-Prof", true}, {"in 2024", false}, {"A1", false},       {"Smith", false},
      {"a.", false},       {"Mr ", false},   {"", false},        {"Corps", false},    {"中国", false},
      {"Kowalski", false}, {"Ⅻ", false},
  };
  for (const auto& c : CASES) EXPECT_EQ(ner::ends_abbreviation(c.before), c.expected) << c.before;
}

TEST(BatchPlan, ChunksOfAllTextsInBatches) {
  const std::string long_text = repeat(repeat("中", 99) + "。", 3);  // three chunks
  const std::vector<std::string_view> texts = {long_text, "", "Anna Nowak.", long_text, "x"};
  const auto batches = ner::batch_plan(texts, ner::Batching{});
  std::string plan;
  for (const auto& batch : batches) {
    plan += "[";
    for (const auto& c : batch) plan += std::to_string(c.index) + "@" + std::to_string(c.offset) + " ";
    plan += "]";
  }
  EXPECT_EQ(plan, "[0@0 0@300 0@600 2@0 3@0 3@300 ][3@600 4@0 ]");
  EXPECT_EQ(batches[1][0].text, std::string_view(long_text).substr(600));
  EXPECT_TRUE(ner::batch_plan({}, ner::Batching{}).empty());
}

TEST(Batching, FromConfigClamps) {
  struct Case {
    std::size_t batch, chunk, window;
    std::size_t want_batch, want_chunk, want_window;
  };
  const Case CASES[] = {
      {6, 180, 480, 6, 180, 480}, {0, 5, 480, 1, 20, 480},     {6, 1000, 480, 6, 512, 512},
      {6, 180, 100, 6, 180, 180}, {6, 180, 4000, 6, 180, 512},
  };
  for (const auto& c : CASES) {
    const auto b = ner::Batching::from_config(c.batch, c.chunk, c.window);
    EXPECT_EQ(b.batch_size, c.want_batch);
    EXPECT_EQ(b.chunk_chars, c.want_chunk);
    EXPECT_EQ(b.window_chars, c.want_window) << c.chunk << " " << c.window;
  }
}

TEST(NerError, Messages) {
  EXPECT_EQ(ner::NerError::cancelled().message(), "cancelled");
  EXPECT_EQ(ner::NerError::model("bad graph").message(), "NER model error: bad graph");
}

}  // namespace
