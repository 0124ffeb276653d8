#include "desktop/src/pipeline/doc_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/pipeline/process.h"
#include "desktop/tests/support/fake_line.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using detect::Detection;
using detect::DetectionKind;
using detect::SourceCase;
using pipeline::FlatDetection;

FlatDetection rec(std::uint64_t para, std::string_view paragraph, std::string_view text, std::string label,
                  float score, bool weak, SourceCase source = SourceCase::RulePattern) {
  FlatDetection f;
  f.para = para;
  f.detection.text = std::string(text);
  f.detection.label = std::move(label);
  f.detection.start = paragraph.find(text);
  f.detection.end = f.detection.start + text.size();
  f.detection.score = score;
  f.detection.weak = weak;
  f.detection.source = source;
  f.detection.kind = source == SourceCase::Model ? DetectionKind::ModelReading : DetectionKind::RuleMatch;
  return f;
}

TEST(CapitalForms, WeakCapitalsTakeTheSureNamesLabel) {
  struct Case {
    std::string name;
    std::vector<std::string> paras;
    std::vector<FlatDetection> flat;
    std::string label;  // of the last record afterwards
    bool weak;
    std::string source;
  };
  const std::vector<std::string> smith{"Smith signed.", "Then SMITH paid."};
  const std::vector<std::string> lee_alone{"Lee signed.", "Then LEE paid."};
  const std::vector<std::string> lee_run{"Lee signed.", "BETWEEN LEE AND OTHERS"};
  const Case cases[] = {
      {"a four-letter name",
       smith,
       {rec(0, smith[0], "Smith", "person", 0.95f, false), rec(1, smith[1], "SMITH", "organization", 0.4f, true)},
       "person",
       false,
       "uppercase"},
      {"a three-letter name outside a capitals run",
       lee_alone,
       {rec(0, lee_alone[0], "Lee", "person", 0.95f, false), rec(1, lee_alone[1], "LEE", "organization", 0.4f, true)},
       "organization",
       true,
       "rule_loose"},
      {"a three-letter name inside a capitals run",
       lee_run,
       {rec(0, lee_run[0], "Lee", "person", 0.95f, false), rec(1, lee_run[1], "LEE", "organization", 0.4f, true)},
       "person",
       false,
       "uppercase"},
      {"the user's list is never relabelled",
       smith,
       {rec(0, smith[0], "Smith", "person", 0.95f, false),
        rec(1, smith[1], "SMITH", "custom", 0.4f, true, SourceCase::UserList)},
       "custom",
       true,
       "user_list"},
      {"a short form's source is kept",
       smith,
       {rec(0, smith[0], "Smith", "person", 0.95f, false, SourceCase::PersonShortForm),
        rec(1, smith[1], "SMITH", "organization", 0.4f, true)},
       "person",
       false,
       "person_short_form"},
  };
  for (const Case& c : cases) {
    std::vector<FlatDetection> flat = c.flat;
    pipeline::adopt_capital_forms(flat, c.paras, {});
    const Detection& d = flat.back().detection;
    EXPECT_EQ(d.label, c.label) << c.name;
    EXPECT_EQ(d.weak, c.weak) << c.name;
    EXPECT_EQ(detect::basis_code(d), c.source) << c.name;
  }
}

TEST(NameStepsFault, NamesTheBrokenInvariant) {
  const std::vector<std::string> paras{"Zoë Smith", "Ann"};
  std::vector<FlatDetection> flat{rec(0, paras[0], "Zoë", "person", 1, false), rec(1, paras[1], "Ann", "person", 1, false)};
  flat[1].index = 1;
  EXPECT_FALSE(pipeline::name_steps_fault(flat, paras));
  auto swapped = flat;
  std::swap(swapped[0], swapped[1]);
  swapped[0].index = 0;
  swapped[1].index = 1;
  EXPECT_TRUE(pipeline::name_steps_fault(swapped, paras));
  auto gap = flat;
  gap[1].index = 2;
  EXPECT_TRUE(pipeline::name_steps_fault(gap, paras));
  auto split = flat;
  split[0].detection.end = 3;  // inside "ë"
  EXPECT_TRUE(pipeline::name_steps_fault(split, paras));
}

TEST(NameSteps, PlainDocumentRunsEveryStepAndKeepsItsOrder) {
  vault::MatterState state;
  const std::string text = "Contact: jan@example.com\nPhone +48 601 234 567\n";
  const pipeline::LoadedDoc doc{pipeline::Text{text, text::SourceEncoding::Utf8}};
  auto found = pipeline::detect_doc(state, doc, "share", nullptr);
  ASSERT_TRUE(found) << found.error();
  ASSERT_FALSE(found->detections.empty());
  EXPECT_FALSE(pipeline::name_steps_fault(found->detections, found->paragraphs));
  for (const FlatDetection& d : found->detections) EXPECT_NE(detect::basis_code(d.detection), "echo");
}

TEST(NameSteps, CrossingHitOfTheModelBecomesOneGroup) {
  vault::MatterState state;
  const std::string text = "Signed by Zbigniew\nBrzęczyszczykiewicz on Monday\n";
  const pipeline::LoadedDoc doc{pipeline::Text{text, text::SourceEncoding::Utf8}};
  test_support::FakeLine line;
  // One pass: the two lines joined by "\n"; the hit runs over the break.
  const std::size_t start = text.find("Zbigniew");
  const std::size_t end = text.find(" on Monday");
  line.answers = {{{{"person", start, end, 0.8f}}}};
  auto found = pipeline::detect_doc(state, doc, "share", &line);
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> pieces;
  for (const FlatDetection& d : found->detections)
    if (d.piece) pieces.push_back(d.detection.text + ">" + d.piece->text);
  EXPECT_EQ(pieces, (std::vector<std::string>{"Zbigniew>Zbigniew Brzęczyszczykiewicz",
                                              "Brzęczyszczykiewicz>Zbigniew Brzęczyszczykiewicz"}));
  EXPECT_FALSE(pipeline::name_steps_fault(found->detections, found->paragraphs));
}

TEST(NameSteps, ANameTitledOnceIsReplacedEverywhereWithOnePlaceholder) {
  vault_test::Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");
  auto made = vault.create_matter("Case", vault::PlaceholderStyle::Label);
  ASSERT_TRUE(made);
  ASSERT_TRUE(vault.save(*made));
  const fs::path docs = dir.path() / "docs";
  fs::create_directories(docs);
  const std::string text =
      "Mr John Smith signed the lease.\n"
      "John Smith paid the rent.\n"
      "Later John Smith left the flat.\n";
  vault_test::spit(docs / "lease.txt", text);

  // The model reads the name once, in the first paragraph (one pass: the lines joined by "\n").
  test_support::FakeLine line;
  const pipeline::Hits once{{"person", 3, 13, 0.9f}};
  line.answers = {{once}, {once}};  // preparing, then processing
  auto state = vault.load(made->meta.id);
  ASSERT_TRUE(state);
  auto doc = pipeline::prepare(*state, docs / "lease.txt", "share", &line, nullptr);
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::uint64_t> paras;
  for (const FlatDetection& d : doc->detections)
    if (d.detection.text == "John Smith") paras.push_back(d.para);
  EXPECT_EQ(paras, (std::vector<std::uint64_t>{0, 1, 2}));
  const auto selection = pipeline::default_selection(doc->detections);

  const report::Seed seed{};
  auto out = pipeline::process_for_review(vault, made->meta.id, docs / "lease.txt", "share", selection, {}, &line,
                                          std::nullopt, "1.0.0", seed, pdf::RedactMode::Auto, nullptr);
  ASSERT_TRUE(out.has_value()) << pipeline::error_text(out.error());
  const std::string bytes = vault_test::slurp(out->output);
  EXPECT_EQ(bytes.find("John"), std::string::npos) << bytes;
  const std::size_t a = bytes.find("Mr ") + 3;
  const std::string placeholder = bytes.substr(a, bytes.find(" signed") - a);
  ASSERT_FALSE(placeholder.empty());
  EXPECT_EQ(bytes, "Mr " + placeholder + " signed the lease.\n" + placeholder + " paid the rent.\nLater " +
                       placeholder + " left the flat.\n");
}

}  // namespace

namespace {

TEST(NameSteps, AHeldNameTheDocumentContainsIsEchoed) {
  vault::MatterState state;
  state.allocator = mapping::MappingAllocator(mapping::PlaceholderStyle::Label);
  state.allocator.assign_own(alias::EntityClass::person(), "ewa lisowska", "Ewa Lisowska");
  const std::string text = "The lease was signed.\nWitness: Ewa Lisowska, in person.\n";
  const pipeline::LoadedDoc doc{pipeline::Text{text, text::SourceEncoding::Utf8}};
  auto found = pipeline::detect_doc(state, doc, "share", nullptr);
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> got;
  for (const FlatDetection& d : found->detections) {
    if (d.detection.text == "Ewa Lisowska")
      got.push_back(std::to_string(d.para) + " " + d.detection.label + " " + std::string(detect::basis_code(d.detection)) +
                    (d.detection.weak ? " weak" : " sure"));
  }
  EXPECT_EQ(got, std::vector<std::string>{"1 person matter sure"});
}

}  // namespace
