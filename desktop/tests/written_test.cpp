#include "desktop/src/pipeline/written.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/tests/support/documents.h"
#include "engine/src/report.h"
#include "engine/src/surface.h"

namespace {

using pipeline::ByteRange;
using pipeline::PlanItem;
using pipeline::WrittenPlace;

pipeline::LoadedDoc text_doc(const std::string& text) {
  return pipeline::LoadedDoc{pipeline::Text{text, text::SourceEncoding::Utf8}};
}

TEST(WrittenPlaces, OnlyWhereTheWrittenTextIsTheInputWithItemsApplied) {
  struct Case {
    std::string name;
    std::vector<PlanItem> items;
    std::string written;
    std::vector<WrittenPlace> places;
  };
  const std::string input = "Jan Kos and Ewa Nowak";
  const Case cases[] = {
      {"two items, given out of order",
       {{"[B]", 0, {12, 21}, false}, {"[A]", 0, {0, 7}, false}},
       "[A] and [B]",
       {{{0, 3}, 1}, {{8, 11}, 0}}},
      {"an empty item has an empty place", {{"", 0, {0, 4}, true}}, "Kos and Ewa Nowak", {{{0, 0}, 0}}},
      {"overlapping items", {{"[A]", 0, {0, 7}, false}, {"[B]", 0, {4, 11}, false}}, "[A] and Ewa Nowak", {}},
      {"a writer changed the paragraph", {{"[A]", 0, {0, 7}, false}}, "[A] and Ewa  Nowak", {}},
      {"range past the text", {{"[A]", 0, {0, 99}, false}}, "[A]", {}},
  };
  const std::vector<std::string> inputs = {input};
  for (const Case& c : cases) {
    const std::vector<std::string> written = {c.written};
    const auto places = pipeline::written_places(written, inputs, c.items);
    ASSERT_EQ(places.size(), 1u) << c.name;
    EXPECT_EQ(places[0], c.places) << c.name;
  }
  // A range inside a character gives nothing; paragraphs past the input and without items are empty.
  const std::vector<std::string> cjk = {"王小明"};
  const std::vector<PlanItem> cut = {{"[A]", 0, {0, 2}, false}};
  const std::vector<std::string> written = {"[A]\xBA\x8B小明", "extra"};
  const auto places = pipeline::written_places(written, cjk, cut);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_TRUE(places[0].empty());
  EXPECT_TRUE(places[1].empty());
}

TEST(PlaceholderRanges, LeaveOutEmptyTextsAndReplacementsThatKeepTheirValue) {
  const std::vector<std::string> input = {"Smith met Jones", "Bob"};
  const std::vector<PlanItem> items = {
      {"Smith", 0, {0, 5}, false},  // keeps its value: not a placeholder
      {"[P2]", 0, {10, 15}, false},
      {"", 1, {0, 3}, true},
  };
  const std::vector<std::string> written = {"Smith met [P2]", ""};
  EXPECT_EQ(pipeline::placeholder_ranges(written, input, items),
            (std::vector<std::vector<ByteRange>>{{{10, 14}}, {}}));
}

TEST(OutputRecord, NameBrokenOverTwoLinesIsOnePlace) {
  const std::vector<std::string> input = {"Signed by Maria", "Kowalska today"};
  const std::vector<PlanItem> items = {{"[PERSON 1]", 0, {10, 15}, true}, {"", 1, {0, 8}, true}};
  const std::vector<std::string> written = {"Signed by [PERSON 1]", " today"};
  const auto record = pipeline::output_record("/out/Redacted/a.redacted.txt", text_doc("x"), written, input,
                                              items, "bytes", 1700000000);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->file_name, "a.redacted.txt");
  EXPECT_EQ(record->sha256, report::sha256_hex("bytes"));
  EXPECT_EQ(record->created_unix, 1700000000u);
  ASSERT_EQ(record->paragraphs.size(), 1u);
  const auto& para = record->paragraphs[0];
  EXPECT_EQ(para.index, 0u);
  ASSERT_EQ(para.places.size(), 1u);
  EXPECT_EQ(para.places[0].original, "Maria Kowalska");
  EXPECT_EQ(para.places[0].placeholder, "[PERSON 1]");
  EXPECT_EQ(para.places[0].start, 10u);
}

// The second line indented, quoted, or the first ending in blanks: still one name to give back.
TEST(OutputRecord, NameBrokenOverIndentedOrQuotedLinesIsOnePlace) {
  const struct {
    std::vector<std::string> input;
    std::vector<PlanItem> items;
    std::vector<std::string> written;
  } cases[] = {
      {{"Signed by Maria", "  Kowalska today"},
       {{"[PERSON 1]", 0, {10, 15}, true}, {"", 1, {2, 10}, true}},
       {"Signed by [PERSON 1]", "   today"}},
      {{"> Signed by Maria ", "> > Kowalska today"},
       {{"[PERSON 1]", 0, {12, 17}, true}, {"", 1, {4, 12}, true}},
       {"> Signed by [PERSON 1] ", "> >  today"}},
  };
  for (const auto& c : cases) {
    const auto record =
        pipeline::output_record("/out/a.redacted.txt", text_doc("x"), c.written, c.input, c.items, "b", 0);
    ASSERT_TRUE(record) << c.input[1];
    ASSERT_EQ(record->paragraphs.size(), 1u) << c.input[1];
    ASSERT_EQ(record->paragraphs[0].places.size(), 1u) << c.input[1];
    EXPECT_EQ(record->paragraphs[0].places[0].original, "Maria Kowalska") << c.input[1];
  }
  // Words before the piece on its line: it does not continue the name above.
  const std::vector<std::string> input = {"Signed by Maria", "and Kowalska today"};
  const std::vector<PlanItem> items = {{"[PERSON 1]", 0, {10, 15}, true}, {"", 1, {4, 12}, true}};
  const std::vector<std::string> written = {"Signed by [PERSON 1]", "and  today"};
  const auto record =
      pipeline::output_record("/out/a.redacted.txt", text_doc("x"), written, input, items, "b", 0);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->paragraphs[0].places[0].original, "Maria");
}

TEST(OutputRecord, OnlyOfficeAndTextOutputsWithPlaces) {
  const std::vector<std::string> input = {"Jan Kos"};
  const std::vector<PlanItem> items = {{"[A]", 0, {0, 7}, false}};
  const std::vector<std::string> written = {"[A]"};
  auto message = eml::EmlDocument::open(documents::message("Jan Kos"));
  ASSERT_TRUE(message);
  const pipeline::LoadedDoc eml_doc{pipeline::Eml{std::move(*message), {}}};
  const pipeline::LoadedDoc pdf_doc{pipeline::Pdf{}};
  EXPECT_FALSE(pipeline::output_record("a.eml", eml_doc, written, input, items, "b", 0));
  EXPECT_FALSE(pipeline::output_record("a.pdf", pdf_doc, written, input, items, "b", 0));
  // Written text that is not the plan applied: nothing recorded.
  const std::vector<std::string> changed = {"[B]"};
  EXPECT_FALSE(pipeline::output_record("a.txt", text_doc("x"), changed, input, items, "b", 0));
  // A name that is not UTF-8 is recorded without a file name.
  const auto record = pipeline::output_record(std::filesystem::path("/tmp/\xFF\xFE.txt"), text_doc("x"),
                                              written, input, items, "b", 0);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->file_name, "");
}

TEST(KeepsItsValue, BeginsOrEndsWithTheTrimmedValue) {
  struct Case {
    std::string replacement;
    std::string original;
    bool keeps;
  };
  const Case cases[] = {
      {"Smith", "Smith", true},    {"Smith [PERSON 1]", " Smith ", true}, {"[PERSON 1] Smith", "Smith", true},
      {"Smith", "   ", false},     {"Smith", "Smithson", false},          {"[Smith 1]", "Smith", false},
      {"欧阳某甲", "欧阳", false},  // shows only the surname its style keeps
  };
  for (const Case& c : cases) {
    EXPECT_EQ(surface::keeps_its_value(c.replacement, c.original), c.keeps)
        << c.replacement << " / " << c.original;
  }
}

}  // namespace
