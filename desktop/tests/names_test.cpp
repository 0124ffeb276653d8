#include "desktop/src/pipeline/names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/src/report.h"

namespace {

namespace fs = std::filesystem;
using pipeline::NameChange;
using pipeline::ValuePair;

TEST(OutputFolder, BesideAnInputAlreadyInARedactedFolder) {
  EXPECT_EQ(pipeline::output_folder("/m/REDACTED/a.txt"), fs::path("/m/REDACTED"));
  EXPECT_EQ(pipeline::output_folder("/m/redacted/a.txt"), fs::path("/m/redacted"));
  EXPECT_EQ(pipeline::output_folder("/m/Redactedx/a.txt"), fs::path("/m/Redactedx/Redacted"));
  EXPECT_EQ(pipeline::output_folder("a.txt"), fs::path("Redacted"));
}

TEST(SafeFileStem, FiltersWhatFileSystemsRefuse) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a/b:c*d?", "a_b_c_d_"},
      {"  name. . ", "name"},
      {"\x01\x1f . .", ""},
      {"x\x7fy\xc2\x85z", "xyz"},  // DEL and a C1 control dropped
      {"Zürich <n>|\"q\"\\", "Zürich _n___q__"},
  };
  for (const auto& c : cases) EXPECT_EQ(pipeline::safe_file_stem(c.in), c.out) << c.in;
}

TEST(ReplaceInFileName, MatchesAcrossCaseAndSeparatorsButNeverInsideAWord) {
  const std::vector<ValuePair> pairs{{"John Smith", "[PERSON_1]"}, {"Acme", "[ORG_1]"}, {"J", "[X]"}};
  const struct {
    std::string stem, out;
  } cases[] = {
      {"John Smith letter", "[PERSON_1] letter"},
      {"JOHN-SMITH_letter", "[PERSON_1]_letter"},
      {"john.smith acme", "[PERSON_1] [ORG_1]"},
      {"john_smith", "[PERSON_1]"},
      {"John Smithson letter", "John Smithson letter"},  // would cut a word
      {"Acmeco J", "Acmeco J"},                          // one-character values take no part
  };
  for (const auto& c : cases) EXPECT_EQ(pipeline::replace_in_file_name(c.stem, pairs), c.out) << c.stem;
}

TEST(ReplaceInFileName, LongestValueFirst) {
  const std::vector<ValuePair> pairs{{"Smith", "[P2]"}, {"John Smith", "[P1]"}};
  EXPECT_EQ(pipeline::replace_in_file_name("John Smith and Smith", pairs), "[P1] and [P2]");
}

pipeline::NameSurfaces surfaces(std::vector<ValuePair> pairs, std::vector<std::string> carried) {
  return {std::move(pairs), std::move(carried)};
}

TEST(OutputName, StemsAndNameChanges) {
  const std::string bytes = "output bytes";
  const std::string neutral = "document-" + report::sha256_hex(bytes).substr(0, 8);
  const struct {
    std::string input;
    pipeline::NameSurfaces s;
    std::string path, input_name;
    std::optional<NameChange> change;
  } cases[] = {
      {"/m/John Smith letter.txt", surfaces({{"John Smith", "[PERSON_1]"}}, {"John Smith"}),
       "/m/Redacted/[PERSON_1] letter.redacted.txt", "[PERSON_1] letter.txt", NameChange::Replaced},
      {"/m/John Smith.docx", surfaces({{"John Smith", "A/B"}}, {"John Smith"}),
       "/m/Redacted/A_B.redacted.docx", "A_B.docx", NameChange::Replaced},
      {"/m/plain", surfaces({}, {}), "/m/Redacted/plain.redacted.txt", "plain.txt", std::nullopt},
      // the surname alone stays and is a carried term: neutral
      {"/m/Smith notes.txt", surfaces({}, {"Smith"}), "/m/Redacted/" + neutral + ".redacted.txt",
       neutral + ".txt", NameChange::Neutral},
      // the value only starts a longer word: not replaced, but still carried
      {"/m/JohnSmithson.txt", surfaces({{"John", "[P]"}}, {"John"}),
       "/m/Redacted/" + neutral + ".redacted.txt", neutral + ".txt", NameChange::Neutral},
      // a held value written with underscores, or decomposed as a Mac file system writes names
      {"/m/Zofia_Wrze\u015Bniewska_CV.txt", surfaces({}, {"Zofia Wrze\u015Bniewska"}),
       "/m/Redacted/" + neutral + ".redacted.txt", neutral + ".txt", NameChange::Neutral},
      {"/m/CV Zofia Wrzes\u0301niewska.txt", surfaces({}, {"Zofia Wrze\u015Bniewska"}),
       "/m/Redacted/" + neutral + ".redacted.txt", neutral + ".txt", NameChange::Neutral},
      {"/m/John_Smith_letter.txt", surfaces({{"John Smith", "[PERSON_1]"}}, {"John Smith"}),
       "/m/Redacted/[PERSON_1]_letter.redacted.txt", "[PERSON_1]_letter.txt", NameChange::Replaced},
      {"/m/\x01 . ..txt", surfaces({}, {}), "/m/Redacted/" + neutral + ".redacted.txt", neutral + ".txt",
       std::nullopt},
      // A name that is not UTF-8 keeps its bytes; the report shows them escaped.
      {"/m/\xff\xfe.txt", surfaces({}, {}), "/m/Redacted/\xff\xfe.redacted.txt", "\\xff\\xfe.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    const pipeline::OutputName name = pipeline::output_name(c.input, c.s, bytes);
    EXPECT_EQ(name.path, fs::path(c.path)) << c.input;
    EXPECT_EQ(name.input_name, c.input_name) << c.input;
    EXPECT_EQ(name.change, c.change) << c.input;
  }
}

TEST(FileNameSurfaces, ASurnameSharedByTwoPlaceholdersIsCarriedNotReplaced) {
  const std::vector<std::string> paragraphs{"John Smith met Mary Smith and Acme Ltd"};
  std::vector<pipeline::FlatDetection> dets(2);
  dets[0].detection = {.text = "John Smith", .label = "person", .start = 0, .end = 10};
  dets[1].detection = {.text = "Mary Smith", .label = "person", .start = 15, .end = 25};
  const std::vector<pipeline::PlanItem> items{{"[PERSON_1]", 0, {0, 10}}, {"[PERSON_2]", 0, {15, 25}}};
  const std::vector<ValuePair> needles{{"John Smith", "person"}, {"Mary Smith", "person"}};
  const pipeline::NameSurfaces s = pipeline::file_name_surfaces(items, dets, paragraphs, needles);
  EXPECT_EQ(s.pairs[0], ValuePair("John Smith", "[PERSON_1]"));
  EXPECT_EQ(s.pairs[1], ValuePair("Mary Smith", "[PERSON_2]"));
  for (const ValuePair& p : s.pairs) EXPECT_NE(p.first, "Smith");
  EXPECT_NE(std::find(s.carried.begin(), s.carried.end(), "Smith"), s.carried.end());
  EXPECT_EQ(pipeline::output_name("/m/Smith file.txt", s, "x").change, NameChange::Neutral);
  EXPECT_EQ(pipeline::output_name("/m/Mary Smith file.txt", s, "x").path,
            fs::path("/m/Redacted/[PERSON_2] file.redacted.txt"));
}

TEST(FindReport, OldPlaceOnlyWhileReportsLacksTheFile) {
  const fs::path dir = fs::temp_directory_path() / ("names_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "Reports");
  EXPECT_EQ(pipeline::find_report(dir, "a.report.json"), dir / "Reports" / "a.report.json");
  std::ofstream(dir / "a.report.json") << "{}";
  EXPECT_EQ(pipeline::find_report(dir, "a.report.json"), dir / "a.report.json");
  std::ofstream(dir / "Reports" / "a.report.json") << "{}";
  EXPECT_EQ(pipeline::find_report(dir, "a.report.json"), dir / "Reports" / "a.report.json");
  fs::remove_all(dir);

  const pipeline::ReportPaths paths = pipeline::report_paths("/m/Redacted/x.redacted.txt");
  EXPECT_EQ(paths.json, fs::path("/m/Redacted/Reports/x.redacted.txt.report.json"));
  EXPECT_EQ(paths.docx, fs::path("/m/Redacted/Reports/x.redacted.txt.report.docx"));
  EXPECT_EQ(paths.pdf, fs::path("/m/Redacted/Reports/x.redacted.txt.report.pdf"));
  // An output named with bytes that are not UTF-8 has its reports named from the same bytes.
  EXPECT_EQ(pipeline::report_paths("/m/Redacted/\xff.redacted.txt").json,
            fs::path("/m/Redacted/Reports/\xff.redacted.txt.report.json"));
}

TEST(NameChangeJson, ReadsTheTwoWordsAndWritesNull) {
  EXPECT_EQ(pipeline::name_change_json(NameChange::Replaced), "\"replaced\"");
  EXPECT_EQ(pipeline::name_change_json(std::nullopt), "null");
  EXPECT_EQ(json_read::read<NameChange>("\"neutral\"").value(), NameChange::Neutral);
  EXPECT_EQ(json_read::read<NameChange>("{\"replaced\":null}").value(), NameChange::Replaced);
  const auto bad = json_read::read<NameChange>("\"other\"");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("`replaced` or `neutral`"), std::string::npos) << bad.error().message;
}

}  // namespace
