#include "ner/src/tokenizer.h"

#include <gtest/gtest.h>

#include "ner/src/seg.h"

namespace {

// A small Unigram tokenizer; `normalizer` and `pre` are spliced in as JSON.
std::string tokenizer_json(const std::string& normalizer, const std::string& pre) {
  return R"({"added_tokens":[{"id":0,"content":"[CLS]"},{"id":1,"content":"[SEP]"},{"id":2,"content":"<unk>"},
{"id":3,"content":"<<ENT>>"}],
"normalizer":)" +
         normalizer + R"(,"pre_tokenizer":)" + pre + R"(,
"post_processor":{"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"[CLS]","type_id":0}},
{"Sequence":{"id":"A","type_id":0}},{"SpecialToken":{"id":"[SEP]","type_id":0}}],
"special_tokens":{"[CLS]":{"id":"[CLS]","ids":[0],"tokens":["[CLS]"]},"[SEP]":{"id":"[SEP]","ids":[1],"tokens":["[SEP]"]}}},
"model":{"type":"Unigram","unk_id":2,"vocab":[["[CLS]",0],["[SEP]",0],["<unk>",0],["<<ENT>>",0],
["\u2581Kow",-2],["al",-3],["ski",-3],["\u2581Kowal",-4],["\u2581",-3],["k",-5],["i",-5],["s",-5],["\u2581ab",-2],
["12",-2],["\u258112",-2],["-",-3],["\u2581-",-3],["a",-5],["l",-5],["\u2581k",-4],["o",-5],["w",-5]]}})";
}

const char* const METASPACE =
    R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":"always","split":true})";

TEST(Tokenizer, UnigramPicksTheBestPathAndReadsTheTemplate) {
  auto tok = ner::Tokenizer::parse(tokenizer_json("null", METASPACE));
  ASSERT_TRUE(tok.has_value()) << tok.error().message;
  EXPECT_EQ(tok->cls_id(), 0);
  EXPECT_EQ(tok->sep_id(), 1);
  // "▁Kowal" + "ski" scores -7, "▁Kow" + "al" + "ski" -8.
  EXPECT_EQ(tok->encode("Kowalski"), (std::vector<std::int64_t>{7, 6}));
  // Two words, the added token matched whole, unknown characters fused into one <unk>.
  EXPECT_EQ(tok->encode("<<ENT>>ab"), (std::vector<std::int64_t>{3, 12}));
  EXPECT_EQ(tok->encode("ab ZZ"), (std::vector<std::int64_t>{12, 8, 2}));
  EXPECT_EQ(tok->encode(""), (std::vector<std::int64_t>{}));
}

TEST(Tokenizer, NormalizersAndPreTokenizers) {
  struct Case {
    std::string normalizer;
    std::string pre;
    const char* text;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {R"({"type":"Lowercase"})", METASPACE, "KOWALSKI", {19, 20, 21, 5, 6}},
      {R"({"type":"Sequence","normalizers":[{"type":"Strip","strip_left":true,"strip_right":true},
        {"type":"Replace","pattern":{"Regex":"x+"},"content":"al"}]})",
       METASPACE,
       "  Kowxxxski ",
       {7, 6}},
      {R"({"type":"Replace","pattern":{"String":"Q"},"content":"ski"})", METASPACE, "KowalQ", {7, 6}},
      // The digits isolated by a regex split: the second piece has no "▁" of its own.
      {"null",
       R"({"type":"Sequence","pretokenizers":[{"type":"Split","pattern":{"Regex":"\\d+"},"behavior":"Isolated",
        "invert":false},)" +
           std::string(METASPACE) + "]}",
       "ab12",
       {12, 14}},
      {"null",
       R"({"type":"Sequence","pretokenizers":[{"type":"Punctuation","behavior":"Isolated"},
        {"type":"Metaspace","replacement":"\u2581","prepend_scheme":"first","split":true}]})",
       "ab-12",
       {12, 15, 13}},
  };
  for (const auto& c : cases) {
    auto tok = ner::Tokenizer::parse(tokenizer_json(c.normalizer, c.pre));
    ASSERT_TRUE(tok.has_value()) << c.text << ": " << tok.error().message;
    EXPECT_EQ(tok->encode(c.text), c.ids) << c.text;
  }
}

TEST(Tokenizer, RefusesWhatItCannotRead) {
  struct Case {
    std::string json;
    const char* message;
  };
  const Case cases[] = {
      {tokenizer_json(R"({"type":"NFKC"})", METASPACE), "unsupported tokenizer component normalizer `NFKC`"},
      {tokenizer_json("null", R"({"type":"ByteLevel"})"),
       "unsupported tokenizer component pre_tokenizer `ByteLevel`"},
      {tokenizer_json("null", R"({"type":"Split","pattern":{"Regex":"("},"behavior":"Isolated"})"),
       "bad tokenizer pattern"},
      {"{}", "missing field"},
      {"not json", "tokenizer.json:"},
  };
  for (const auto& c : cases) {
    auto tok = ner::Tokenizer::parse(c.json);
    ASSERT_FALSE(tok.has_value()) << c.message;
    EXPECT_NE(tok.error().message.find(c.message), std::string::npos) << tok.error().message;
  }
  auto missing = ner::Tokenizer::load("/nonexistent/tokenizer.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().message.empty());
}

std::string base64(std::string_view bytes) {
  static const char* const A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += A[(v >> 18) & 63];
    out += A[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? A[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? A[v & 63] : '=';
  }
  return out;
}

// A SentencePiece character map with one entry, `key` -> `value`, as a double-array trie whose level k
// sits at 256 * (k + 1).
std::string charsmap(std::string_view key, std::string_view value) {
  std::vector<std::uint32_t> units(256 * (key.size() + 2), 0);
  units[0] = 256u << 10;  // root: level 0 at 256
  for (std::size_t k = 0; k < key.size(); ++k) {
    const auto c = static_cast<unsigned char>(key[k]);
    const std::size_t node = 256 * (k + 1) + c;
    const std::size_t next = 256 * (k + 2);
    const bool last = k + 1 == key.size();
    units[node] = static_cast<std::uint32_t>((node ^ next) << 10) | (last ? 1u << 8 : 0u) | c;
    if (last) units[next] = 0x80000000u | 0u;  // the value: offset 0 in the strings
  }
  std::string blob;
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(static_cast<std::uint32_t>(units.size() * 4));
  for (auto u : units) put(u);
  blob += value;
  blob.push_back('\0');
  return base64(blob);
}

TEST(Tokenizer, PrecompiledCharsMap) {
  // Full-width "Ｋ" becomes "K"; a grapheme without an entry is looked up character by character.
  const std::string normalizer =
      R"({"type":"Precompiled","precompiled_charsmap":")" + charsmap("\xEF\xBC\xAB", "K") + "\"}";
  auto tok = ner::Tokenizer::parse(tokenizer_json(normalizer, METASPACE));
  ASSERT_TRUE(tok.has_value()) << tok.error().message;
  EXPECT_EQ(tok->encode("\xEF\xBC\xABowalski"), (std::vector<std::int64_t>{7, 6}));
  EXPECT_EQ(tok->encode("Kowalski"), (std::vector<std::int64_t>{7, 6}));
  auto bad = ner::Tokenizer::parse(
      tokenizer_json(R"({"type":"Precompiled","precompiled_charsmap":"AAAA!"})", METASPACE));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("precompiled_charsmap"), std::string::npos);
}

// The words of the model's splitter are exactly the runs the segmented text leaves joined.
TEST(SplitWords, MatchesTheSegmentedRuns) {
  const char* const texts[] = {"Jan Kowalski, ul. Długa 5/7", "हिन्दी भाषा", "東京都 Tōkyō", "a-b c_d e--f",
                               "ąę  \t\n x"};
  for (const char* t : texts) {
    const auto segmented = seg::SegMap::build(t);
    std::vector<std::string> expected, got;
    std::string_view s = segmented.text;
    for (std::size_t at = 0; at <= s.size();) {
      const std::size_t sp = std::min(s.find(' ', at), s.size());
      if (sp > at) expected.emplace_back(s.substr(at, sp - at));
      at = sp + 1;
    }
    for (const auto& w : ner::split_words(s)) got.emplace_back(s.substr(w.start, w.end - w.start));
    EXPECT_EQ(got, expected) << t;
  }
  // On raw text, "-" and "_" between word characters join, a doubled one does not.
  std::vector<std::string> words;
  const std::string_view raw = "a-b c_d e--f";
  for (const auto& w : ner::split_words(raw)) words.emplace_back(raw.substr(w.start, w.end - w.start));
  EXPECT_EQ(words, (std::vector<std::string>{"a-b", "c_d", "e", "-", "-", "f"}));
}

}  // namespace
