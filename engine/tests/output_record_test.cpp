#include "engine/src/output_record.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/src/report.h"

namespace {

using output_record::ByteRange;
using output_record::OutputRecord;
using output_record::RecordedParagraph;
using output_record::RecordedPlace;
using output_record::Replaced;
using output_record::Restorer;

// Byte range of the `nth` occurrence (from 0) of `needle` in `text`.
ByteRange range_of(std::string_view text, std::string_view needle, std::size_t nth = 0) {
  std::size_t at = text.find(needle);
  for (std::size_t i = 0; i < nth; ++i) at = text.find(needle, at + 1);
  return {at, at + needle.size()};
}

TEST(RecordedParagraphOf, CountsCharactersAndCutsContext) {
  const std::string_view text = "原告诉称张某甲与李某乙纠纷";
  const std::vector<Replaced> replaced = {{{12, 21}, "张三"}};
  const auto p = RecordedParagraph::of(3, text, replaced);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->index, 3u);
  EXPECT_EQ(p->text_sha256, report::sha256_hex(text));
  ASSERT_EQ(p->places.size(), 1u);
  EXPECT_EQ(p->places[0], (RecordedPlace{4, 7, "张某甲", "张三", "原告诉称", "与李某乙纠纷"}));

  // At the very start and end the context is empty; in a long text it keeps 16 characters.
  const std::string_view edge = "[Person A] said 0123456789abcdefghij to [Person B]";
  const std::vector<Replaced> edges = {{range_of(edge, "[Person A]"), "John"},
                                       {range_of(edge, "[Person B]"), "Mary"}};
  const auto q = RecordedParagraph::of(0, edge, edges);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->places[0].before, "");
  EXPECT_EQ(q->places[0].after, " said 0123456789");
  EXPECT_EQ(q->places[1].before, "89abcdefghij to ");
  EXPECT_EQ(q->places[1].after, "");
  EXPECT_EQ(q->places[1].end, 50u);
}

TEST(RecordedParagraphOf, NoRecordForNothingOrAnUnusableRange) {
  const std::string_view text = "张某甲见李某乙";
  EXPECT_EQ(RecordedParagraph::of(0, text, {}), std::nullopt);
  const std::vector<std::vector<Replaced>> bad = {
      {{{0, 9}, "张三"}, {{12, 20}, "李四"}},  // the second ends inside 乙
      {{{9, 0}, "x"}},                         // reversed
      {{{0, 22}, "x"}},                        // past the end
      {{{1, 9}, "x"}},                         // starts inside 张
  };
  for (const auto& replaced : bad) EXPECT_EQ(RecordedParagraph::of(0, text, replaced), std::nullopt);
}

OutputRecord one_record() {
  const std::string_view text = "Signed by [Person A].";
  const std::vector<Replaced> replaced = {{range_of(text, "[Person A]"), "John \"J\" Smith"}};
  return OutputRecord::of("/tmp/Redacted/contract.redacted.docx", "output bytes",
                          {*RecordedParagraph::of(2, text, replaced)}, 1700000000);
}

TEST(OutputRecordJson, WritesKeysInOrderWithoutWhiteSpace) {
  const OutputRecord r = one_record();
  EXPECT_EQ(r.file_name, "contract.redacted.docx");
  const std::vector<OutputRecord> records = {r};
  EXPECT_EQ(
      output_record::to_json(records),
      R"([{"sha256":")" + report::sha256_hex("output bytes") +
          R"(","file_name":"contract.redacted.docx","created_unix":1700000000,"paragraphs":[{"index":2,)"
          R"("text_sha256":")" +
          report::sha256_hex("Signed by [Person A].") +
          R"(","places":[{"start":10,"end":20,"placeholder":"[Person A]","original":"John \"J\" Smith",)"
          R"("before":"Signed by ","after":"."}]}]}])");
}

// Texts that need escapes, are not ASCII or are malformed are written as nlohmann's compact dump
// writes them, and read back where they were valid UTF-8.
TEST(OutputRecordJson, WritesEveryTextAsTheJsonLibraryDoes) {
  const std::string_view texts[] = {
      "",
      "plain",
      "quote \" and back\\slash",
      "tab\tnew\nline\rcr\bbs\fff",
      std::string_view("nul\0x", 5),
      "\x01\x1f\x7f",
      "Zoë 张三 😀",
      "bad \xff byte",
      "cut \xe5\xbc",
      "/ solidus",
  };
  OutputRecord r{.sha256 = "s", .file_name = "f", .created_unix = UINT64_MAX};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::string t(texts[i]);
    r.paragraphs.push_back({.index = i, .text_sha256 = t, .places = {{i, i + 1, t, t, t, t}}});
  }
  r.paragraphs.push_back({.index = 99, .text_sha256 = "", .places = {}});
  const std::vector<OutputRecord> records = {r, OutputRecord{}};

  using Json = nlohmann::ordered_json;
  Json want = Json::array();
  for (const auto& record : records) {
    Json paragraphs = Json::array();
    for (const auto& p : record.paragraphs) {
      Json places = Json::array();
      for (const auto& place : p.places)
        places.push_back({{"start", place.start},
                          {"end", place.end},
                          {"placeholder", place.placeholder},
                          {"original", place.original},
                          {"before", place.before},
                          {"after", place.after}});
      paragraphs.push_back({{"index", p.index}, {"text_sha256", p.text_sha256}, {"places", places}});
    }
    want.push_back({{"sha256", record.sha256},
                    {"file_name", record.file_name},
                    {"created_unix", record.created_unix},
                    {"paragraphs", paragraphs}});
  }
  const std::string written = output_record::to_json(records);
  EXPECT_EQ(written, want.dump(-1, ' ', false, Json::error_handler_t::replace));

  const auto back = output_record::from_json(written);
  ASSERT_TRUE(back) << back.error().text();
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    if (i == 7 || i == 8) continue;  // the malformed two come back with U+FFFD
    EXPECT_EQ((*back)[0].paragraphs[i].places[0].original, texts[i]) << i;
  }
  EXPECT_EQ((*back)[0].created_unix, UINT64_MAX);
  EXPECT_EQ(output_record::to_json({}), "[]");
}

TEST(OutputRecordJson, ReadsBackAndSkipsUnknownKeys) {
  std::vector<OutputRecord> records = {one_record(), one_record()};
  records[1].encoding = 8;  // a text output's encoding
  const auto back = output_record::from_json(output_record::to_json(records));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, records);

  const auto extra = output_record::from_json(
      R"([{"paragraphs":[[0,"d",[[1,2,"P","O","b","a"]]]],"created_unix":5,"future":{"x":[1]},)"
      R"("file_name":"f","sha256":"s"}] )");
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ((*extra)[0].paragraphs[0].places[0], (RecordedPlace{1, 2, "P", "O", "b", "a"}));
}

TEST(OutputRecordJson, RefusesMalformedFiles) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"([{"sha256":"s","sha256":"t","file_name":"f","created_unix":1,"paragraphs":[]}])",
       "duplicate field `sha256`"},
      {R"([{"sha256":"s","file_name":"f","paragraphs":[]}])", "missing field `created_unix`"},
      {R"([["s","f",1,[[0,"d",[[1,2,"P","O","b"]]]]]])",
       "invalid length 5, expected struct RecordedPlace with 6 elements"},
      {R"([] x)", "trailing characters"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    const auto read = output_record::from_json(c.json);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().message, c.message) << c.json;
  }
}

TEST(FileNameOf, LastComponent) {
  const struct {
    std::string_view path, want;
  } cases[] = {
      {"a/b/c.docx", "c.docx"},
      {"c.docx", "c.docx"},
      {"a/b/", "b"},
      {"a/b/.", "b"},
      {"/", ""},
      {"", ""},
      {"a/..", ""},
      {"a/\xff.docx", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(output_record::file_name_of(c.path), c.want) << c.path;
  EXPECT_EQ(OutputRecord::of("x", "", {}, -5).created_unix, 0u);
}

// A returned paragraph and the spans of the placeholders in it.
struct Returned {
  std::string text;
  std::vector<ByteRange> ranges;
};

TEST(Restorer, OwnRecordGivesEachPlaceItsOriginal) {
  const std::string text = "[Person A] met [Person A] and [Person B]";
  const std::vector<Replaced> replaced = {{range_of(text, "[Person A]", 0), "Jon Smith"},
                                          {range_of(text, "[Person A]", 1), "John Smith"},
                                          {range_of(text, "[Person B]"), "Mary"}};
  const std::vector<OutputRecord> records = {
      OutputRecord::of("out.docx", "file", {*RecordedParagraph::of(4, text, replaced)}, 1)};
  const Restorer restorer(records, report::sha256_hex("file"));
  const std::vector<ByteRange> ranges = {replaced[0].range,
                                         replaced[1].range,
                                         replaced[2].range,
                                         {0, 100} /* past the end */,
                                         {1, 0} /* reversed */};
  const std::vector<std::optional<std::string>> want = {"Jon Smith", "John Smith", "Mary", std::nullopt,
                                                        std::nullopt};
  EXPECT_EQ(restorer.originals(4, text, ranges), want);
}

TEST(Restorer, SameParagraphElsewhereMustAgree) {
  const std::string text = "Paid by [Company A] to [Company B].";
  const auto a = range_of(text, "[Company A]");
  const auto b = range_of(text, "[Company B]");
  const auto paragraph = [&](std::string first) {
    return *RecordedParagraph::of(0, text, std::vector<Replaced>{{a, std::move(first)}, {b, "Beta Ltd"}});
  };
  // The returned file was saved again: its digest matches no record.
  const std::vector<OutputRecord> agree = {OutputRecord::of("1", "one", {paragraph("Acme")}, 1),
                                           OutputRecord::of("2", "two", {paragraph("Acme")}, 2)};
  const std::vector<OutputRecord> split = {OutputRecord::of("1", "one", {paragraph("Acme")}, 1),
                                           OutputRecord::of("2", "two", {paragraph("Apex")}, 2)};
  const std::vector<ByteRange> ranges = {a, b};
  EXPECT_EQ(Restorer(agree, "saved again").originals(9, text, ranges),
            (std::vector<std::optional<std::string>>{"Acme", "Beta Ltd"}));
  // Disagreement leaves the context step, which ties between the two records: no answer.
  EXPECT_EQ(Restorer(split, "saved again").originals(9, text, ranges),
            (std::vector<std::optional<std::string>>{std::nullopt, "Beta Ltd"}));
  // The file's own record settles it.
  EXPECT_EQ(Restorer(split, report::sha256_hex("two")).originals(0, text, ranges),
            (std::vector<std::optional<std::string>>{"Apex", "Beta Ltd"}));
}

TEST(Restorer, EditedParagraphByContext) {
  const auto place = [](std::string original) {
    return RecordedPlace{0, 10, "[Person A]", std::move(original), "0123456789ghijkl", "ABCDEF0123456789"};
  };
  const auto records_of = [](std::vector<RecordedPlace> places) {
    return std::vector<OutputRecord>{{"s", "f", 1, {{0, "digest of the old text", std::move(places)}}}};
  };
  const struct {
    std::string text;
    std::vector<std::string> originals;  // one place per original
    std::optional<std::string> want;
  } cases[] = {
      {"Zghijkl[Person A]ABCDEFZ", {"John"}, "John"},               // 6 + 6
      {"Zghijkl[Person A]ABCDEZ", {"John"}, std::nullopt},          // 6 + 5
      {"Zghijkl[Person A]ABCDEFZ", {"John", "Jon"}, std::nullopt},  // tied apart
      {"Zghijkl[Person A]ABCDEFZ", {"John", "John"}, "John"},       // tied together
      {"Zghijkl[Person B]ABCDEFZ", {"John"}, std::nullopt},         // no record holds the text
  };
  for (const auto& c : cases) {
    std::vector<RecordedPlace> places;
    for (const auto& o : c.originals) places.push_back(place(o));
    const auto records = records_of(places);
    const Restorer restorer(records, "other file");
    const std::vector<ByteRange> ranges = {{7, 17}};
    EXPECT_EQ(restorer.originals(0, c.text, ranges), std::vector<std::optional<std::string>>{c.want})
        << c.text;
  }
}

TEST(ContextChars, SixteenCharacters) {
  EXPECT_EQ(output_record::last_chars("一二三四五六七八九十abcdefgh"), "三四五六七八九十abcdefgh");
  EXPECT_EQ(output_record::first_chars("一二三四五六七八九十abcdefgh"), "一二三四五六七八九十abcdef");
  EXPECT_EQ(output_record::last_chars("short"), "short");
  EXPECT_EQ(output_record::first_chars(""), "");
}

}  // namespace
