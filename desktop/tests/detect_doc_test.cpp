#include "desktop/src/pipeline/detect_doc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "desktop/src/pipeline/views.h"
#include "desktop/src/progress.h"
#include "desktop/src/rulepack.h"
#include "desktop/tests/support/documents.h"
#include "desktop/tests/support/fake_line.h"
#include "engine/src/rules.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using detect::Detection;
using detect::SourceCase;
using pipeline::FlatDetection;
using test_support::FakeLine;

vault::MatterState matter(bool date_shift) {
  vault::MatterState state;
  state.date_shift_enabled = date_shift;
  return state;
}

pipeline::LoadedDoc text_doc(const std::string& text) {
  return pipeline::LoadedDoc{pipeline::Text{text, text::SourceEncoding::Utf8}};
}

pipeline::Detected detect(const vault::MatterState& state, const pipeline::LoadedDoc& doc,
                          std::string_view preset, pipeline::NerLine* line = nullptr) {
  auto found = pipeline::detect_doc(state, doc, preset, line);
  EXPECT_TRUE(found) << found.error();
  return found ? std::move(*found) : pipeline::Detected{};
}

// "para:start..end LABEL source" of the records with the label.
std::vector<std::string> with_label(const std::vector<FlatDetection>& list, std::string_view label) {
  std::vector<std::string> out;
  for (const FlatDetection& d : list) {
    if (d.detection.label != label) continue;
    out.push_back(std::to_string(d.para) + ":" + std::to_string(d.detection.start) + ".." +
                  std::to_string(d.detection.end) + " " + std::string(detect::basis_code(d.detection)));
  }
  return out;
}

void expect_numbered(const std::vector<FlatDetection>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].index, i);
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].para, list[i].para);
}

TEST(Presets, ExcludedLabelsAndUnknownIds) {
  struct Case {
    std::string preset;
    std::vector<std::string> labels;
  };
  const Case cases[] = {{"upload", {"MONEY", "PERCENT", "LOCATION"}},
                        {"km_archive", {"MONEY", "PERCENT", "LOCATION"}},
                        {"share", {}},
                        {"red_team", {}}};
  for (const Case& c : cases) EXPECT_EQ(pipeline::preset_excluded_labels(c.preset), c.labels) << c.preset;
  EXPECT_EQ(pipeline::preset_excluded_labels("Upload").error(), "unknown preset: Upload");

  FakeLine line;
  auto found = pipeline::detect_doc(matter(true), text_doc("Anna Kowalska"), "foo", &line);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "unknown preset: foo");
  EXPECT_TRUE(line.calls.empty());
}

TEST(DetectDoc, DatesFollowPresetAndMatter) {
  const auto doc = text_doc("Signed on 2024-03-15 by both parties.\nPaid 500 USD, that is 25% of it.");
  struct Case {
    std::string preset;
    bool shift;
    std::vector<std::string> dates;
  };
  const Case cases[] = {{"upload", true, {"0:10..20 date_shift"}},
                        {"share", true, {"0:10..20 date_shift"}},
                        {"km_archive", true, {}},
                        {"upload", false, {}}};
  for (const Case& c : cases) {
    const auto found = detect(matter(c.shift), doc, c.preset);
    std::vector<std::string> dates;
    for (const FlatDetection& d : found.detections) {
      if (d.detection.source.which != SourceCase::DateShift) continue;
      EXPECT_EQ(d.detection.label, "DATE");
      EXPECT_EQ(d.detection.score, 1.0f);
      EXPECT_FALSE(d.detection.weak);
      dates.push_back(with_label({d}, "DATE")[0]);
    }
    EXPECT_EQ(dates, c.dates) << c.preset << c.shift;
    expect_numbered(found.detections);
  }
  // The preset's excluded labels leave nothing behind; "share" keeps them.
  const auto upload = detect(matter(false), doc, "upload");
  const auto share = detect(matter(false), doc, "share");
  for (const char* label : {"MONEY", "PERCENT", "LOCATION"})
    EXPECT_TRUE(with_label(upload.detections, label).empty());
  EXPECT_FALSE(with_label(share.detections, "PERCENT").empty());
  EXPECT_EQ(upload.paragraphs.size(), 2u);
}

Detection det(std::size_t start, std::size_t end, std::string label = "X", bool weak = false) {
  Detection d;
  d.start = start;
  d.end = end;
  d.label = std::move(label);
  d.weak = weak;
  return d;
}

std::string ranges(const std::vector<Detection>& list) {
  std::string out;
  for (const Detection& d : list)
    out += d.label + "@" + std::to_string(d.start) + ".." + std::to_string(d.end) + " ";
  return out;
}

TEST(AddDates, CoveredOverlappedAndContained) {
  const std::string text = "On 2024-03-15 we met.";  // the date is [3, 13)
  struct Case {
    const char* name;
    std::vector<Detection> before;
    std::string after;
  };
  const Case cases[] = {
      {"nothing there", {}, "DATE@3..13 "},
      {"covered", {det(0, 13)}, "X@0..13 "},
      {"same range", {det(3, 13)}, "X@3..13 "},
      {"partly overlapped", {det(10, 16)}, "X@10..16 "},
      {"contains smaller ones", {det(3, 7), det(8, 10), det(14, 16)}, "DATE@3..13 X@14..16 "},
  };
  for (const Case& c : cases) {
    std::vector<Detection> list = c.before;
    ASSERT_TRUE(pipeline::add_dates(text, list, true, false));
    EXPECT_EQ(ranges(list), c.after) << c.name;
  }
}

TEST(KeepClearOfEscapes, NoFindingStartsOrEndsInsideABackslashEscape) {
  // Escapes: \t at [6, 8), \\ at [12, 14), \u0022 at [17, 23) and [27, 33).
  const std::string text = R"({"a":"\tAnna\\n x\u0022Anna\u0022"})";
  const struct Case {
    const char* name;
    std::vector<Detection> before;
    std::string after;
  } CASES[] = {
      {"starts on the letter of \\t", {det(7, 12)}, "X@8..12 "},
      {"starts on the backslash itself", {det(6, 12)}, "X@6..12 "},
      {"starts inside \\u0022", {det(19, 27)}, "X@23..27 "},
      {"ends inside \\u0022", {det(23, 29)}, "X@23..27 "},
      {"only an escape's letters", {det(29, 31)}, ""},
      {"after an escaped backslash", {det(14, 15)}, "X@14..15 "},
  };
  for (const Case& c : CASES) {
    std::vector<Detection> list = c.before;
    pipeline::keep_clear_of_escapes(text, list);
    EXPECT_EQ(ranges(list), c.after) << c.name;
    for (const Detection& d : list) EXPECT_EQ(d.text, text.substr(d.start, d.end - d.start)) << c.name;
  }
}

TEST(DetectDoc, TheYearOfADateIsNoPostcode) {
  const auto doc = text_doc("He was born 12 March 1980.\nThe code is 2045.");
  for (const bool shift : {false, true}) {
    const auto found = detect(matter(shift), doc, "share");
    // The year of the date is no postcode; the same digits standing alone still are.
    EXPECT_EQ(with_label(found.detections, "ZIP_LT_3DIG"), std::vector<std::string>{"1:12..16 rule_loose"})
        << shift;
    EXPECT_EQ(with_label(found.detections, "DATE"),
              shift ? std::vector<std::string>{"0:12..25 date_shift"} : std::vector<std::string>{})
        << shift;
  }
  // The same four digits as a postcode elsewhere: their echo does not land on the year either.
  const auto echoed = text_doc("The code is 1980.\nHe was born 12 March 1980.");
  for (const bool shift : {false, true}) {
    const auto found = detect(matter(shift), echoed, "share");
    EXPECT_EQ(with_label(found.detections, "ZIP_LT_3DIG"), std::vector<std::string>{"0:12..16 rule_loose"})
        << shift;
    expect_numbered(found.detections);
  }
}

// A calendar's date and date-time values are times, never phone numbers, postcodes or dates to shift,
// also where a value found elsewhere would echo onto them; its attendees' names and addresses are
// names and addresses. The same lines as plain text read the dates as phone numbers.
TEST(DetectDoc, CalendarDatesAreNoOtherFindings) {
  const std::string text =
      "DTSTART:20270115T093000Z\nDESCRIPTION:Call 2027 0115 or +48 600 100 200\n"
      "ATTENDEE;CN=Anna Berg;RSVP=TRUE:mailto:anna.berg@example.com\nRRULE:FREQ=DAILY;UNTIL=20270301T000000Z";
  pipeline::LoadedDoc calendar{pipeline::Text{text, text::SourceEncoding::Utf8}};
  std::get<pipeline::Text>(calendar.form).calendar = true;
  for (const bool shift : {false, true}) {
    const auto found = detect(matter(shift), calendar, "share");
    for (const FlatDetection& d : found.detections)
      EXPECT_TRUE(d.para == 1 || d.para == 2) << d.detection.text;
    EXPECT_EQ(with_label(found.detections, "person"), std::vector<std::string>{"2:12..21 column_heading"});
    EXPECT_EQ(with_label(found.detections, "EMAIL"), std::vector<std::string>{"2:39..60 rule_checked"});
    expect_numbered(found.detections);
  }
  const auto plain = detect(matter(false), text_doc(text), "share");
  EXPECT_NE(std::ranges::find_if(plain.detections, [](const FlatDetection& d) { return d.para == 0; }),
            plain.detections.end());
  EXPECT_TRUE(with_label(plain.detections, "person").empty());
}

// Where a value stands only as the year of a date: every place of it must be one.
TEST(DetectDoc, ValueStandingOnlyAsDateYears) {
  struct Case {
    const char* text;
    const char* value;
    bool only;
  };
  const Case cases[] = {
      {"born 12 March 1980", "1980", true},
      {"born 12/03/1980 and 1980-03-12", "1980", true},
      {"born 12 March 1980, code 1980", "1980", false},
      {"code 1980", "1980", false},
      {"born 12 March 1980 8", "19808", false},  // runs past the year
      {"born 12 March 1981", "1980", false},     // absent
  };
  for (const Case& c : cases) {
    const auto only = pipeline::stands_only_as_date_years(c.text, c.value, {});
    ASSERT_TRUE(only) << c.text;
    EXPECT_EQ(*only, c.only) << c.text;
  }
}

// A name's short form is not found inside a never-redact term, whatever its letter case; the same
// word elsewhere is. (A must-redact term itself reaches inside: that is how the refusal card's
// "replace only inside" works.)
TEST(DetectDoc, ShortFormsStayOutOfAllowedTermsInAnyCase) {
  vault::MatterState state = matter(false);
  state.lexicon = lexicon::Lexicon::with_kinds({{"Anna Falcon", "person"}}, {"Falcon Street"});
  const auto doc = text_doc(
      "Anna Falcon signed the lease.\n"
      "Ms Falcon lives on Falcon Street.\n"
      "THE OFFICE IS ON FALCON STREET.\n"
      "Falcon paid.");
  const auto found = detect(state, doc, "share");
  std::vector<std::string> got;
  for (const FlatDetection& d : found.detections)
    got.push_back(std::to_string(d.para) + ":" + std::to_string(d.detection.start) + ":" + d.detection.text);
  const std::vector<std::string> want = {"0:0:Anna Falcon", "1:3:Falcon", "3:0:Falcon"};
  EXPECT_EQ(got, want);
  expect_numbered(found.detections);
}

TEST(ColumnHeadings, ValuesUnderRecognisedHeadings) {
  const std::vector<std::vector<std::string>> rows = {
      {"Email", "Date of birth", "Customer ID", "id"},
      {"anna@example.test", "17.05.1990", "AB12345", "XY99881"},
      {"n/a", "02.11.1985", "CD67890", "ZZ11223"},
  };
  // The values themselves match no rule of the built-in pack.
  const auto pack = rules::CompiledPack::from_json(rulepack::detection_json());
  ASSERT_TRUE(pack);
  for (const char* value : {"17.05.1990", "02.11.1985", "AB12345", "CD67890", "XY99881", "ZZ11223", "n/a"}) {
    const auto hits = pack->scan(value);
    ASSERT_TRUE(hits);
    for (const auto& hit : *hits) ADD_FAILURE() << value << " matches " << hit.rule_id;
  }
  auto loaded = pipeline::load_bytes(documents::xlsx(rows), "xlsx", nullptr, 0);
  ASSERT_TRUE(loaded) << loaded.error();
  const auto found = detect(matter(false), loaded->doc, "share");
  const auto cells = pipeline::paragraph_cells(loaded->doc);
  std::vector<std::string> got;
  for (const FlatDetection& d : found.detections) {
    if (d.detection.source.which != SourceCase::ColumnHeading) continue;
    EXPECT_EQ(d.detection.score, 0.85f);
    EXPECT_FALSE(d.detection.weak);
    got.push_back(d.detection.label + " " + cells[d.para].at(0));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"DOB Sheet1!B2", "REFERENCE_NUMBER Sheet1!C2",
                                           "REFERENCE_NUMBER Sheet1!D2", "DOB Sheet1!B3",
                                           "REFERENCE_NUMBER Sheet1!C3"}));
}

TEST(ColumnHeadings, SureDetectionsStopAFindingWeakOnesDoNot) {
  const std::vector<std::string> paragraphs = {"Customer ID", "AB12345", "CD67890", "EF24680", "Other"};
  const std::vector<std::vector<std::string>> cells = {{"S!A1"}, {"S!A2"}, {"S!A3"}, {"S!A4"}, {}};
  pipeline::ParagraphDetections lists = {
      {}, {det(0, 7, "X", false)}, {det(0, 7, "X", true)}, {det(2, 9)}, {}};
  ASSERT_TRUE(pipeline::add_column_heading_rows(paragraphs, cells, lists, {}, true));
  EXPECT_EQ(ranges(lists[1]), "X@0..7 ");                 // sure cover
  EXPECT_EQ(ranges(lists[2]), "REFERENCE_NUMBER@0..7 ");  // weak cover: the finding goes in over it
  EXPECT_EQ(ranges(lists[3]), "X@2..9 ");                 // partly overlapped
  const std::vector<std::string> excluded = {"REFERENCE_NUMBER"};
  pipeline::ParagraphDetections none = {{}, {}, {}, {}, {}};
  ASSERT_TRUE(pipeline::add_column_heading_rows(paragraphs, cells, none, excluded, true));
  EXPECT_TRUE(ranges(none[1]).empty());
}

TEST(DetectDoc, ModelPassesAndCache) {
  auto loaded =
      pipeline::load_bytes(documents::docx({"Anna", "Kowalska signed."}, "Head office"), "docx", nullptr, 0);
  ASSERT_TRUE(loaded) << loaded.error();
  auto cache = std::make_shared<pipeline::NerHitCache>(64);
  auto fake = std::make_unique<FakeLine>();
  FakeLine& model = *fake;
  model.answers = {{{{"person", 0, 13, 0.95f}}, {}}};
  pipeline::CachedNerLine line(std::move(fake), cache);
  std::vector<std::string> stages;
  const auto found =
      progress::scope([&](const progress::Progress& p) { stages.push_back(progress::to_json(p)); },
                      [&] { return detect(matter(false), loaded->doc, "share", &line); });
  EXPECT_EQ(model.calls, (std::vector<std::vector<std::string>>{{"Anna\nKowalska signed.", "Head office"}}));
  EXPECT_EQ(stages, std::vector<std::string>{R"({"stage":"review","done":null,"total":null,"unit":null})"});
  const auto persons = with_label(found.detections, "person");
  EXPECT_EQ(persons.size(), 2u);
  expect_numbered(found.detections);
  // The second preparation of the same document is answered by the cache.
  detect(matter(false), loaded->doc, "share", &line);
  EXPECT_EQ(model.calls.size(), 1u);
  // A failing model ends detection with its text.
  FakeLine failing;
  failing.failure = "Stopped";
  EXPECT_EQ(pipeline::detect_doc(matter(false), loaded->doc, "share", &failing).error(), "Stopped");
}

TEST(DetectDoc, AttachmentNamesGoToTheModelEmpty) {
  const std::string msg = documents::message("Hello there", {{"Anna Kowalska.txt", "text/plain", "Note"}});
  auto loaded = pipeline::load_bytes(msg, "eml", nullptr, 0);
  ASSERT_TRUE(loaded) << loaded.error();
  FakeLine line;
  detect(matter(false), loaded->doc, "share", &line);
  ASSERT_EQ(line.calls.size(), 1u);
  for (const std::string& text : line.calls[0]) EXPECT_EQ(text.find("Kowalska"), std::string::npos) << text;
}

TEST(DetectDoc, EmptyDocument) {
  FakeLine line;
  const auto found = detect(matter(true), text_doc(""), "upload", &line);
  EXPECT_TRUE(found.paragraphs.empty());
  EXPECT_TRUE(found.detections.empty());
  EXPECT_TRUE(line.calls.empty());
}

// A repeated paragraph finds what its first occurrence finds, and one the model read something in
// is read on its own.
TEST(DetectDoc, RepeatedParagraphsAndModelReadings) {
  const std::string line_text = "Write to anna.kowalska@example.com about Marek Nowak.";
  const auto doc = text_doc(line_text + "\nNothing here.\n" + line_text + "\n" + line_text);
  const auto plain = detect(matter(false), doc, "share");
  EXPECT_EQ(with_label(plain.detections, "EMAIL"),
            (std::vector<std::string>{"0:9..34 rule_checked", "2:9..34 rule_checked", "3:9..34 rule_checked"}));
  expect_numbered(plain.detections);

  FakeLine model;
  detect(matter(false), doc, "share", &model);
  ASSERT_EQ(model.calls.size(), 1u);
  ASSERT_EQ(model.calls[0].size(), 1u);  // the text is one pass
  const std::string& pass = model.calls[0][0];
  std::size_t third = pass.find(line_text);
  for (int n = 0; n < 2 && third != std::string::npos; ++n) third = pass.find(line_text, third + 1);
  ASSERT_NE(third, std::string::npos);
  const std::vector<pipeline::Hits> answer = {{{"person", third + 41, third + 52, 0.95f}}};
  FakeLine reading;
  reading.answers = {answer};
  const auto read = detect(matter(false), doc, "share", &reading);
  // The model's reading stands in its own paragraph; the others get it as an echo.
  EXPECT_EQ(with_label(read.detections, "person"),
            (std::vector<std::string>{"0:41..52 echo", "2:41..52 echo", "3:41..52 model_sure"}));
  EXPECT_TRUE(with_label(plain.detections, "person").empty());
}

// A long document's paragraphs are detected on several threads: each finding stays in its own
// paragraph and the list keeps paragraph order, repeated paragraphs included.
TEST(DetectDoc, LongDocumentsKeepEachFindingInItsParagraph) {
  std::string text;
  std::vector<std::string> expected;
  const std::string repeated = "Copy to desk@example.com now.";
  for (int i = 0; i < 400; ++i) {
    if (i % 7 == 3) {
      text += repeated + "\n";
      expected.push_back(std::to_string(i) + ":8..24 rule_checked");
      continue;
    }
    const std::string pad(static_cast<std::size_t>(i % 5), 'x');
    const std::string line = "Item " + pad + " goes to clerk" + std::to_string(i) + "@example.com today.";
    text += line + "\n";
    const std::size_t start = line.find("clerk");
    expected.push_back(std::to_string(i) + ":" + std::to_string(start) + ".." +
                       std::to_string(line.find(" today")) + " rule_checked");
  }
  const auto found = detect(matter(false), text_doc(text), "share");
  EXPECT_EQ(with_label(found.detections, "EMAIL"), expected);
  expect_numbered(found.detections);
}

FlatDetection record(std::string text, SourceCase source, bool weak, std::uint64_t index,
                     std::optional<std::string> piece = std::nullopt) {
  FlatDetection d;
  d.detection.text = std::move(text);
  d.detection.label = "person";
  d.detection.source = source;
  d.detection.weak = weak;
  d.index = index;
  if (piece) d.piece.emplace().text = *piece;
  return d;
}

TEST(TickAll, LeavesStopItemsRoleTermsAndLowerCaseWordsWeak) {
  std::vector<FlatDetection> list;
  const SourceCase weak_ones[] = {SourceCase::StopItem, SourceCase::RoleTerm, SourceCase::LowerCaseWord};
  const SourceCase ticked[] = {SourceCase::Model, SourceCase::RulePattern, SourceCase::Echo,
                               SourceCase::RoleOnly};
  for (SourceCase s : weak_ones) list.push_back(record("a", s, true, list.size()));
  for (SourceCase s : ticked) list.push_back(record("a", s, true, list.size()));
  pipeline::tick_all(list);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].detection.weak, i < 3) << i;
}

TEST(DefaultSelection, SureTextTicksItsWeakTwins) {
  const std::vector<FlatDetection> list = {
      record("Anna Lee", SourceCase::Model, false, 0),
      record("Anna Lee", SourceCase::Echo, true, 1),          // same text, sure elsewhere
      record("anna lee", SourceCase::Echo, true, 2),          // differs in case
      record("Bob", SourceCase::Model, true, 3),              // weak everywhere
      record("Lee", SourceCase::Model, true, 4, "Anna Lee"),  // a piece of the sure name
  };
  EXPECT_EQ(pipeline::default_selection(list), (std::set<std::uint64_t>{0, 1, 4}));
  EXPECT_TRUE(pipeline::default_selection({}).empty());
}

TEST(Filters, HeadingReadingsAndExcludedLabels) {
  std::vector<FlatDetection> list(3);
  list[0].detection = det(0, 4, "person");
  list[0].detection.kind = detect::DetectionKind::ModelReading;
  list[1].detection = det(0, 4, "EMAIL");  // a rule hit in the heading paragraph stays
  list[1].index = 1;
  list[2].detection = det(0, 4, "MONEY");
  list[2].para = 1;
  list[2].index = 2;
  std::vector<Detection> whole = {det(0, 0, "MONEY"), det(0, 0, "person")};
  const std::vector<std::string> excluded = {"MONEY"};
  pipeline::filter_headings_and_excluded(list, {true}, excluded, whole);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].detection.label, "EMAIL");
  EXPECT_EQ(list[0].index, 0u);
  EXPECT_EQ(ranges(whole), "person@0..0 ");
}

TEST(Shields, AddressHitsUnderPersonHits) {
  std::vector<FlatDetection> list(3);
  list[0].detection = det(5, 12, "EN_STREET_ADDR");
  list[1].detection = det(5, 12, "custom");  // same range: takes the shield
  list[2].detection = det(20, 26, "GB_POSTCODE");
  const std::vector<pipeline::Hits> hits = {{{"person", 0, 6, 0.9f}, {"address", 20, 26, 0.9f}}};
  auto shields = pipeline::apply_shields(list, true, hits);
  ASSERT_EQ(shields.size(), 2u);
  EXPECT_TRUE(shields[0].overlapped);
  EXPECT_FALSE(shields[1].overlapped);
  EXPECT_TRUE(list[0].shielded && list[1].shielded);
  EXPECT_FALSE(list[2].shielded);
  pipeline::apply_shields(list, false, {});
  EXPECT_FALSE(list[0].shielded);
}

TEST(Prepare, ReadsOnceAndKeepsTheLoadedBytes) {
  pdf_fixtures::TempDir dir;
  const std::string bytes = "Signed on 2024-03-15.\n";
  pdf_fixtures::write_file(dir.path() / "a.TXT", bytes);
  auto prepared = pipeline::prepare(matter(true), dir.path() / "a.TXT", "upload", nullptr, nullptr);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->bytes, bytes);
  EXPECT_EQ(prepared->paragraphs, std::vector<std::string>{"Signed on 2024-03-15."});
  EXPECT_EQ(with_label(prepared->detections, "DATE"), std::vector<std::string>{"0:10..20 date_shift"});
  EXPECT_EQ(pipeline::prepare(matter(true), dir.path() / "none.txt", "upload", nullptr, nullptr).error(),
            "No such file or directory");
  EXPECT_EQ(pipeline::prepare(matter(true), dir.path() / "a.TXT", "x", nullptr, nullptr).error(),
            "unknown preset: x");
}

// The bytes kept are the file's own whatever the text was read as: a UTF-8 text is held once while it
// is detected, and a text that decoding changed keeps its undecoded bytes.
TEST(Prepare, KeepsTheFileBytesOfEveryEncoding) {
  const std::u16string line = u"Signed in Z\u00FCrich on 2024-03-15.\n";
  std::string utf16 = "\xFF\xFE";
  for (const char16_t unit : line) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"utf-8", "Signed in Z\xC3\xBCrich on 2024-03-15.\r\n"},
      {"utf-8 with a byte order mark", "\xEF\xBB\xBFSigned in Z\xC3\xBCrich on 2024-03-15.\n"},
      {"utf-16le", utf16},
      {"windows-1252", "Signed in Z\xFCrich on 2024-03-15.\n"},
  };
  pdf_fixtures::TempDir dir;
  for (const Case& c : cases) {
    pdf_fixtures::write_file(dir.path() / "a.txt", c.bytes);
    auto prepared = pipeline::prepare(matter(true), dir.path() / "a.txt", "upload", nullptr, nullptr);
    ASSERT_TRUE(prepared) << c.name << ": " << prepared.error();
    EXPECT_EQ(prepared->bytes, c.bytes) << c.name;
    EXPECT_EQ(prepared->paragraphs, std::vector<std::string>{"Signed in Z\xC3\xBCrich on 2024-03-15."})
        << c.name;
    EXPECT_EQ(with_label(prepared->detections, "DATE"), std::vector<std::string>{"0:21..31 date_shift"})
        << c.name;
  }
}

}  // namespace

// The organisation names the matter holds join the document's firm names: a firm hit that runs on
// from a role word into a declined form of a held name is cut to the name.
TEST(DetectDoc, HeldFirmNamesCutDeclinedFirmHits) {
  const alias::EntityClass org = alias::EntityClass::org();
  const struct {
    std::string_view text;
    std::vector<std::string> plain;  // the organisation texts when the matter holds nothing
    std::vector<std::string> held;   // when it holds "Kowalex Sp. z o.o."
  } CASES[] = {
      {"Umowę zawarł Prezes Kowalexu Sp. z o.o. wczoraj.", {"Prezes Kowalexu Sp. z o.o."}, {"Kowalexu Sp. z o.o."}},
      {"Pismo od Zarządu Kowalexu Sp. z o.o. dotarło.", {"Zarządu Kowalexu Sp. z o.o."}, {"Kowalexu Sp. z o.o."}},
      // A lead that is no role word stays.
      {"Oświadczenie Kowalexu Sp. z o.o. złożono.", {"Oświadczenie Kowalexu Sp. z o.o."},
       {"Oświadczenie Kowalexu Sp. z o.o."}},
      // The nominative is no declined form: nothing to cut.
      {"Umowę zawarł Prezes Kowalex Sp. z o.o. wczoraj.", {"Prezes Kowalex Sp. z o.o."}, {"Prezes Kowalex Sp. z o.o."}},
  };
  const auto organisations = [](const pipeline::Detected& found) {
    std::vector<std::string> out;
    for (const FlatDetection& d : found.detections)
      if (alias::label_class(d.detection.label) == alias::EntityClass::org()) out.push_back(d.detection.text);
    return out;
  };
  const auto holding = [&](const alias::EntityClass& cls) {
    vault::MatterState state = matter(false);
    state.allocator = mapping::MappingAllocator(mapping::PlaceholderStyle::Label);
    state.allocator.assign_in(mapping::PlaceholderStyle::Label, cls, "kowalex sp. z o.o.", "Kowalex Sp. z o.o.");
    return state;
  };
  const vault::MatterState held = holding(org);
  // The same name held as a person's is no firm name.
  const vault::MatterState as_person = holding(alias::EntityClass::person());
  for (const auto& c : CASES) {
    const pipeline::LoadedDoc doc = text_doc(std::string(c.text));
    const auto plain = pipeline::detect_doc(matter(false), doc, "share", nullptr);
    const auto with_held = pipeline::detect_doc(held, doc, "share", nullptr);
    const auto with_person = pipeline::detect_doc(as_person, doc, "share", nullptr);
    ASSERT_TRUE(plain && with_held && with_person) << c.text;
    EXPECT_EQ(organisations(*plain), c.plain) << c.text;
    EXPECT_EQ(organisations(*with_held), c.held) << c.text;
    EXPECT_EQ(organisations(*with_person), c.plain) << c.text;
  }
}

namespace {

TEST(DetectDoc, CancelAfterTheStartEndsTheTaskAsStopped) {
  // Large enough that the name steps run long after the paragraph scans: reference numbers, mail
  // addresses and a listed name, each many times over.
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    text += "Under reference HT-2021-" + std::to_string(10000 + i) +
            " Anna Kowalska of Acme Holdings Ltd pays " + "clerk" + std::to_string(i) +
            "@example.com within thirty days.\n";
  }
  vault::MatterState state;
  state.lexicon = lexicon::Lexicon({"Anna Kowalska"}, {});
  const auto doc = text_doc(text);
  for (const bool at_once : {true, false}) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> reviewing;
    auto started = reviewing.get_future();
    auto task = std::async(std::launch::async, [&] {
      const progress::Callback listen = [&](const progress::Progress& p) {
        if (p.stage != progress::Stage::Review) return;
        if (at_once) flag->store(true);
        reviewing.set_value();
      };
      return progress::scope(listen, [&] {
        return progress::cancellable(flag,
                                     [&] { return pipeline::detect_doc(state, doc, "share", nullptr); });
      });
    });
    started.wait();
    // Later: the scans or the name steps are under way.
    if (!at_once) flag->store(true);
    const auto found = task.get();
    ASSERT_FALSE(found) << (at_once ? "at once" : "later");
    EXPECT_EQ(found.error(), "Stopped");
  }
}

}  // namespace
