// The document commands without a window and without PDFs: the detection record and its JSON, the
// preview and processing bodies with their fingerprint check, the refusal records, the usage
// records of processing, and the refill commands.
#include "desktop/src/commands/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include <nlohmann/json.hpp>

#include "desktop/src/commands/refill.h"
#include "desktop/src/commands/runner.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/fingerprint.h"
#include "desktop/src/terms.h"
#include "desktop/src/usage_stats.h"
#include "desktop/tests/support/command_fixture.h"
#include "desktop/tests/support/documents.h"
#include "engine/src/unicode.h"

namespace {

namespace fs = std::filesystem;
using command_fixture::Installation;
using Json = nlohmann::json;

// The keys of a JSON object's text, in their written order.
std::vector<std::string> keys_of(const std::string& text) {
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}


pipeline::FlatDetection flat(detect::SourceCase source, bool weak, float score, std::uint64_t para = 0,
                             std::size_t start = 0, std::size_t end = 1) {
  pipeline::FlatDetection d;
  d.detection.text = "x";
  d.detection.label = "PERSON";
  d.detection.source = source;
  d.detection.weak = weak;
  d.detection.score = score;
  d.detection.start = start;
  d.detection.end = end;
  d.para = para;
  return d;
}

TEST(DetectionDto, BasisLevelAutoPartAndCharacters) {
  const std::vector<std::string> paras = {"Café Isabel", "plain"};
  const std::vector<std::string_view> parts = {"header"};  // no entry for paragraph 1
  pipeline::FlatDetection judged = flat(detect::SourceCase::JudgedCapture, false, 0.8f);
  judged.detection.word_kind = 7;
  struct Case {
    const char* name;
    pipeline::FlatDetection d;
    std::string note, level, part;
    bool automatic;
    std::uint64_t start, end;
  };
  const Case cases[] = {
      {"weak rule", flat(detect::SourceCase::RulePattern, true, 0.95f), "rule_loose", "low", "header", false, 0, 1},
      {"rule score not a number", flat(detect::SourceCase::RulePattern, false, std::nanf("")), "rule_pattern",
       "medium", "header", true, 0, 1},
      {"sure rule", flat(detect::SourceCase::RulePattern, false, 0.9f), "rule_checked", "high", "header", true, 0, 1},
      {"judged, no flag, kind 7", judged, "", "medium", "header", true, 0, 1},
      {"no part entry", flat(detect::SourceCase::UserList, false, 1.0f, 1, 0, 5), "user_list", "high", "body", true,
       0, 5},
      {"after a two-byte letter", flat(detect::SourceCase::Model, false, 0.5f, 0, 6, 12), "model", "medium",
       "header", true, 5, 11},
  };
  for (const Case& c : cases) {
    commands::CharCounter counter(paras);
    const commands::DetectionDto dto = commands::detection_dto(c.d, parts, counter);
    EXPECT_EQ(dto.note, c.note) << c.name;
    EXPECT_EQ(dto.level, c.level) << c.name;
    EXPECT_EQ(dto.auto_, c.automatic) << c.name;
    EXPECT_EQ(dto.part, c.part) << c.name;
    EXPECT_EQ(dto.char_start, c.start) << c.name;
    EXPECT_EQ(dto.char_end, c.end) << c.name;
  }
}

TEST(DetectionDto, CounterGoesBackAndAcrossParagraphs) {
  const std::vector<std::string> paras = {"é é é", "ab"};
  commands::CharCounter counter(paras);
  EXPECT_EQ(counter.count(0, 7), 5u);
  EXPECT_EQ(counter.count(0, 3), 2u);  // an earlier offset after a later one
  EXPECT_EQ(counter.count(1, 1), 1u);
  EXPECT_EQ(counter.count(0, 99), 5u);
  EXPECT_EQ(counter.count(5, 1), 0u);
}

TEST(FileName, LastComponentOrNothing) {
  const std::pair<fs::path, std::string> cases[] = {
      {"/a/b/letter.docx", "letter.docx"}, {"/a/b/..", ""}, {"..", ""}, {"/a/b/", "b"},
      {"/a/b/.", "b"}, {"/", ""}, {fs::path("/a/\xff.txt"), ""}};
  for (const auto& [path, want] : cases) EXPECT_EQ(commands::display_file_name(path), want) << path;
}

TEST(DetectNow, WordFileHasNoPageViewsAndAnswersEveryKeyInOrder) {
  Installation inst;
  const fs::path in = inst.input("brief.docx", documents::docx({"Dear John Smith,", "Write to john@example.com."}));
  auto report = commands::detect_now(inst.ctx, inst.ner, inst.ocr, inst.previews, inst.matter, in, "share");
  ASSERT_TRUE(report) << report.error();
  const Json j = Json::parse(report->to_json());
  EXPECT_EQ(keys_of(report->to_json()), (std::vector<std::string>{"fileName", "paragraphCount", "hiddenRisks", "detections", "suggestions",
                                            "paragraphs", "fingerprint", "nerActive", "paragraphPages", "pageCount",
                                            "pageSizes", "ocrPages", "paragraphOcr", "paragraphLabels",
                                            "autoReportLang", "placeholderStyle", "docLang"}));
  EXPECT_EQ(j["fileName"], "brief.docx");
  EXPECT_EQ(j["paragraphCount"], 2);
  for (const char* key : {"paragraphPages", "pageSizes", "ocrPages", "paragraphOcr"}) EXPECT_EQ(j[key], Json::array()) << key;
  EXPECT_EQ(j["pageCount"], 0);
  EXPECT_EQ(j["nerActive"], false);
  EXPECT_EQ(j["placeholderStyle"], "label");
  EXPECT_EQ(j["fingerprint"].get<std::string>().size(), 16u);
  bool email = false;
  for (const Json& d : j["detections"]) {
    if (d["text"] != "john@example.com") continue;
    email = true;
    EXPECT_EQ(d["para"], 1);
    EXPECT_EQ(d["charStart"], 9);
    EXPECT_EQ(d["charEnd"], 25);
  }
  EXPECT_TRUE(email) << j["detections"].dump();
  EXPECT_FALSE(inst.previews.cached.get()) << "a Word file is not kept for page previews";
}

TEST(DetectNow, FailuresAreTexts) {
  Installation inst;
  const fs::path in = inst.input("a.txt", "Hello\n");
  auto unknown = commands::detect_now(inst.ctx, inst.ner, inst.ocr, inst.previews, "0123456789abcdef", in, "share");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("0123456789abcdef"), std::string::npos) << unknown.error();
  auto preset = commands::detect_now(inst.ctx, inst.ner, inst.ocr, inst.previews, inst.matter, in, "nope");
  ASSERT_FALSE(preset);
  EXPECT_EQ(preset.error(), "unknown preset: nope");
}

// What a review hands back: the fingerprint and the detections' numbers.
struct Review {
  std::string fingerprint;
  std::vector<std::uint64_t> all;
  std::vector<std::string> texts;  // by position in `all`
};

Review review(Installation& inst, const fs::path& in) {
  auto report = commands::detect_now(inst.ctx, inst.ner, inst.ocr, inst.previews, inst.matter, in, "share");
  EXPECT_TRUE(report) << (report ? "" : report.error());
  Review r{report->fingerprint, {}, {}};
  for (const auto& d : report->detections) {
    r.all.push_back(d.index);
    r.texts.push_back(d.text);
  }
  return r;
}

const std::string LETTER =
    "Dear Mr John Smith,\nWrite to john.smith@example.com or call +44 20 7946 0958.\nRegards\n";

TEST(PreviewNow, SelectionIsASetAndTheFingerprintIsChecked) {
  Installation inst;
  const fs::path in = inst.input("letter.txt", LETTER);
  const Review r = review(inst, in);
  ASSERT_GE(r.all.size(), 2u);
  const std::uint64_t a = r.all[0], b = r.all[1];
  const std::vector<std::uint64_t> messy = {b, a, b}, tidy = {a, b};
  auto one = commands::preview_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", messy, {}, r.fingerprint);
  auto two = commands::preview_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", tidy, {}, r.fingerprint);
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(one->to_json(), two->to_json());
  EXPECT_GE(one->replaced, 2u);
  const Json j = Json::parse(one->to_json());
  ASSERT_FALSE(j["assignments"].empty());
  EXPECT_TRUE(j["assignments"][0].contains("class"));

  const std::string mismatch = pipeline::check_fingerprint({}, std::string("x")).error();
  auto empty = commands::preview_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", tidy, {}, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), mismatch);
  auto processed = commands::process_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", tidy, {}, "");
  ASSERT_FALSE(processed);
  EXPECT_EQ(processed.error().to_json(), Json({{"message", mismatch}, {"refusal", nullptr}}).dump());
  EXPECT_FALSE(fs::exists(inst.docs / "Redacted"));
}

std::uint64_t records(const Installation& inst, std::uint64_t usage_stats::UsageStatus::*field) {
  auto status = usage_stats::get_usage_stats(inst.ctx.app);
  EXPECT_TRUE(status) << (status ? "" : status.error());
  return (*status).*field;
}

TEST(ProcessNow, ListsChangedAfterDetectionWriteAndRecordNothing) {
  Installation inst(true);
  const fs::path in = inst.input("letter.txt", LETTER);
  const Review r = review(inst, in);
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(inst.vault(), inst.matter, std::vector<std::string>{"Regards"},
                                               "person"));
  const std::string mismatch = pipeline::check_fingerprint({}, std::string("x")).error();
  auto previewed = commands::preview_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", r.all, {}, r.fingerprint);
  ASSERT_FALSE(previewed);
  EXPECT_EQ(previewed.error(), mismatch);
  auto processed = commands::process_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", r.all, {}, r.fingerprint);
  ASSERT_FALSE(processed);
  EXPECT_EQ(processed.error().message, mismatch);
  EXPECT_FALSE(processed.error().refusal);
  EXPECT_FALSE(fs::exists(inst.docs / "Redacted"));
  EXPECT_EQ(records(inst, &usage_stats::UsageStatus::files), 0u);
}

TEST(ProcessNow, WritesAndRecordsOneWrittenFile) {
  Installation inst(true);
  const fs::path in = inst.input("letter.txt", LETTER);
  const Review r = review(inst, in);
  auto processed = commands::process_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", r.all, {}, r.fingerprint);
  ASSERT_TRUE(processed) << processed.error().to_json();
  const Json j = Json::parse(processed->to_json());
  EXPECT_EQ(keys_of(processed->to_json()),
            (std::vector<std::string>{"outputPath", "nameChange", "reportJsonPath", "reportDocxPath",
                                      "reportPdfPath", "replaced", "excluded", "entities", "hiddenFixed",
                                      "pdf", "risksNotFixed"}));
  EXPECT_EQ(j["risksNotFixed"], Json::array());
  EXPECT_TRUE(fs::exists(processed->output_path));
  EXPECT_TRUE(fs::exists(processed->report_json_path));
  EXPECT_EQ(j["pdf"], nullptr);
  EXPECT_EQ(records(inst, &usage_stats::UsageStatus::written), 1u);
  EXPECT_EQ(records(inst, &usage_stats::UsageStatus::refused), 0u);
}

TEST(ProcessNow, RefusalCarriesItsRecordAndOneRefusedFileRecord) {
  Installation inst(true);
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(inst.vault(), inst.matter, std::vector<std::string>{"Falcon"},
                                               "person"));
  const fs::path in = inst.input("note.txt", "Falcon came.\nThen Falcon left.\n");
  const Review r = review(inst, in);
  // Every detection ticked but the second "Falcon", which stays as written.
  std::vector<std::uint64_t> first;
  int falcons = 0;
  for (std::size_t i = 0; i < r.all.size(); ++i)
    if (r.texts[i] != "Falcon" || ++falcons != 2) first.push_back(r.all[i]);
  ASSERT_EQ(falcons, 2);
  auto processed = commands::process_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", first, {}, r.fingerprint);
  ASSERT_FALSE(processed);
  ASSERT_TRUE(processed.error().refusal) << processed.error().to_json();
  const Json j = Json::parse(processed.error().to_json());
  EXPECT_FALSE(j["message"].get<std::string>().empty());
  EXPECT_TRUE(j["refusal"]["conflicts"].is_array());
  EXPECT_FALSE(fs::exists(inst.docs / "Redacted"));
  EXPECT_EQ(records(inst, &usage_stats::UsageStatus::refused), 1u);
  EXPECT_EQ(records(inst, &usage_stats::UsageStatus::written), 0u);
}

TEST(ProcessNow, CancelDuringProcessingStillWritesItsReport) {
  Installation inst;
  const fs::path in = inst.input("letter.txt", LETTER);
  const Review r = review(inst, in);
  std::promise<std::expected<commands::ProcessReport, commands::ProcessFailure>> answer;
  std::vector<std::string> stages;
  commands::run_reporting<commands::ProcessReport, commands::ProcessFailure>(
      [&](std::string message) {
        stages.push_back(message);
        commands::cancel_task(inst.task);  // the user presses stop while it runs
      },
      [&] {
        return commands::process_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", r.all, {},
                                     r.fingerprint);
      },
      [&](std::expected<commands::ProcessReport, commands::ProcessFailure> a) { answer.set_value(std::move(a)); });
  auto a = answer.get_future().get();
  ASSERT_TRUE(a) << a.error().to_json();
  EXPECT_TRUE(fs::exists(a->output_path));
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), R"({"stage":"read","done":null,"total":null,"unit":null})");
}

TEST(RefusalRecord, KeysSortedAtEveryLevelAndAbsentRecordsNull) {
  EXPECT_EQ(commands::ProcessFailure("x").to_json(), R"({"message":"x","refusal":null})");

  pipeline::Refusal refusal;
  refusal.message = "full";
  refusal.summary = "one line";
  pipeline::Survivor bare;
  bare.text = "Falcon";
  bare.label = "PERSON";
  bare.places = 2;
  bare.paras = {1, 3};
  bare.inside = {"Falcon Street"};
  refusal.survivors.push_back(bare);
  const commands::ProcessFailure f = commands::process_failure(pipeline::ProcessError(refusal));
  EXPECT_EQ(f.to_json(),
            R"({"message":"full","refusal":{"conflicts":[],"summary":"one line","survivors":[)"
            R"({"at":null,"context":null,"inside":["Falcon Street"],"kind":"undetected","label":"PERSON",)"
            R"("paras":[1,3],"places":2,"text":"Falcon"}]}})");

  EXPECT_EQ(commands::process_failure(pipeline::ProcessError(std::string("plain"))).to_json(),
            R"({"message":"plain","refusal":null})");
}

TEST(RefusalRecord, KindAndSourceCodes) {
  const char* kinds[] = {"kept", "common", "placeholder", "undetected", "outside"};
  for (std::uint8_t k = 0; k < 5; ++k) {
    pipeline::Refusal refusal;
    pipeline::Survivor s;
    s.kind = static_cast<pipeline::SurvivorKind>(k);
    s.context = pipeline::SurvivorContext{"a", "b", "c"};
    s.at = pipeline::SurvivorAt{"body", 4, 1, 2};
    refusal.survivors.push_back(s);
    const Json j = Json::parse(commands::process_failure(pipeline::ProcessError(refusal)).to_json());
    const Json& out = j["refusal"]["survivors"][0];
    EXPECT_EQ(out["kind"], kinds[k]);
    EXPECT_EQ(out["at"].dump(), R"({"charEnd":2,"charStart":1,"para":4,"part":"body"})");
    EXPECT_EQ(out["context"].dump(), R"({"after":"c","before":"a","hit":"b"})");
  }
  const char* sources[] = {"matter", "global", "unticked", "listed"};
  for (std::uint8_t s = 0; s < 4; ++s) {
    pipeline::Refusal refusal;
    pipeline::Conflict c;
    c.text = "v";
    c.source = static_cast<pipeline::HolderSource>(s);
    c.replaced_places = 3;
    c.places.push_back(pipeline::ConflictPlace{1, "body", "b", "hb", "v", "ha", "a", 4, 5});
    refusal.conflicts.push_back(c);
    const Json j = Json::parse(commands::process_failure(pipeline::ProcessError(refusal)).to_json());
    const Json& out = j["refusal"]["conflicts"][0];
    EXPECT_EQ(out["source"], sources[s]);
    EXPECT_EQ(out["replacedPlaces"], 3);
    for (const char* key : {"replaced", "insideReplaced", "wholeReplaced", "left"}) EXPECT_EQ(out[key], nullptr) << key;
    EXPECT_EQ(out["places"][0].dump(),
              R"({"after":"a","before":"b","charEnd":5,"charStart":4,"hit":"v","holderAfter":"ha",)"
              R"("holderBefore":"hb","para":1,"part":"body"})");
  }
}

TEST(RefillCommands, CheckClearAndRefill) {
  Installation inst;
  const fs::path in = inst.input("letter.txt", LETTER);
  const Review r = review(inst, in);
  auto processed = commands::process_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", r.all, {}, r.fingerprint);
  ASSERT_TRUE(processed) << processed.error().to_json();
  const fs::path out = processed->output_path;

  auto unread = commands::check_refill(inst.ctx, inst.matter, out);
  ASSERT_TRUE(unread) << unread.error();
  EXPECT_EQ(unread->to_json(), "[]");

  auto recorded = commands::refill_now(inst.ctx, inst.matter, out);
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_GT(recorded->replaced, 0u);
  EXPECT_EQ(recorded->unrecorded, 0u);

  const std::string fresh = inst.new_matter();
  using Cleared = std::expected<std::uint64_t, std::string>;
  EXPECT_EQ(commands::clear_output_records(inst.ctx, fresh), Cleared(0));
  EXPECT_EQ(commands::clear_output_records(inst.ctx, inst.matter), Cleared(1));
  EXPECT_EQ(commands::clear_output_records(inst.ctx, inst.matter), Cleared(0));

  auto unrecorded = commands::refill_now(inst.ctx, inst.matter, out);
  ASSERT_TRUE(unrecorded) << unrecorded.error();
  EXPECT_EQ(unrecorded->unrecorded, unrecorded->replaced);
  EXPECT_EQ(unrecorded->replaced, recorded->replaced);
  EXPECT_EQ(keys_of(unrecorded->to_json()),
            (std::vector<std::string>{"outputPath", "replaced", "distinct", "asWritten", "unrecorded",
                                      "altered", "datesPutBack", "datesLeft"}));
}

// The window's check answers the foreign placeholders as strings, then every place of a placeholder an
// edit altered (here lower-cased, in the file's name and on a line) with the placeholder it
// stands for, so the page can show both before it asks; the refill leaves the altered ones as they
// stand and names their places in its report.
TEST(RefillCommands, AlteredPlaceholderIsListedWithItsPlaceAndKept) {
  Installation inst;
  const fs::path in = inst.input("letter.txt", LETTER);
  const Review r = review(inst, in);
  auto processed =
      commands::process_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", r.all, {}, r.fingerprint);
  ASSERT_TRUE(processed) << processed.error().to_json();
  std::string text = vault_test::slurp(processed->output_path);
  const std::size_t open = text.find('['), close = text.find(']', open);
  ASSERT_NE(close, std::string::npos) << text;
  const std::string placeholder = text.substr(open, close + 1 - open);
  const std::string lowered = unicode::to_lower(placeholder);
  text.replace(open, close + 1 - open, lowered);
  text += "Copy to [Nobody Q].\n";
  const fs::path edited = inst.input(lowered + " note.txt", text);
  const auto line = static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + open, '\n'));

  auto listed = commands::check_refill(inst.ctx, inst.matter, edited);
  ASSERT_TRUE(listed) << listed.error();
  const nlohmann::json place = {{"text", lowered}, {"placeholder", placeholder}};
  nlohmann::json in_name = place, on_line = place;
  in_name.update({{"unit", "name"}, {"index", nullptr}});
  on_line.update({{"unit", "line"}, {"index", line}});
  EXPECT_EQ(nlohmann::json::parse(listed->to_json()),
            nlohmann::json::array({"[Nobody Q]", in_name, on_line}));

  auto refilled = commands::refill_now(inst.ctx, inst.matter, edited);
  ASSERT_TRUE(refilled) << refilled.error();
  EXPECT_EQ(nlohmann::json::parse(refilled->to_json())["altered"], nlohmann::json::array({on_line}));
  // The altered placeholder and the foreign one stay; the phone number comes back.
  const std::string restored = vault_test::slurp(fs::path(refilled->output_path));
  EXPECT_EQ(restored.substr(open, lowered.size()), lowered) << restored;
  EXPECT_NE(restored.find("+44 20 7946 0958"), std::string::npos) << restored;
  EXPECT_NE(restored.find("Copy to [Nobody Q].\n"), std::string::npos) << restored;
}

// A matter that shifts dates (by 10 days here) gets a summary made elsewhere that writes the shifted
// dates in other forms: the restore command puts each back in its form, the date as shifted as the
// document wrote it, names the one whose day and month could swap, keeps dates of no shift (one of
// them holds a shifted text after a digit: 17 May 2023 holds 7 May 2023), and answers both counts in
// its report.
TEST(RefillCommands, ShiftedDatesInOtherWritingsAreCountedAndNamed) {
  Installation inst;
  {
    vault::Vault v = inst.vault();
    auto state = v.load(inst.matter);
    ASSERT_TRUE(state.has_value());
    state->date_shift_enabled = true;
    state->date_offset_days = 10;
    ASSERT_TRUE(v.save(*state).has_value());
  }
  const fs::path in = inst.input("memo.txt", "Signed on 3 July 2023, amended on 27 April 2023.\n");
  const Review r = review(inst, in);
  auto processed =
      commands::process_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", r.all, {}, r.fingerprint);
  ASSERT_TRUE(processed) << processed.error().to_json();
  ASSERT_EQ(vault_test::slurp(processed->output_path), "Signed on 13 July 2023, amended on 7 May 2023.\n");

  const fs::path summary = inst.input(
      "summary.txt",
      "Signed July 13, 2023 (2023-07-13), amended 07/05/2023, due 13 July 2023, filed 2023-07-14.\n"
      "Noted 17 May 2023.\n");
  auto refilled = commands::refill_now(inst.ctx, inst.matter, summary);
  ASSERT_TRUE(refilled) << refilled.error();
  EXPECT_EQ(vault_test::slurp(fs::path(refilled->output_path)),
            "Signed July 3, 2023 (2023-07-03), amended 07/05/2023, due 3 July 2023, filed 2023-07-14.\n"
            "Noted 17 May 2023.\n");
  const Json j = Json::parse(refilled->to_json());
  EXPECT_EQ(j["replaced"], 1);
  EXPECT_EQ(j["datesPutBack"], 2);
  EXPECT_EQ(j["datesLeft"], Json::array({"07/05/2023"}));
}

}  // namespace

namespace {

// The window's restore reads a placeholder a mail client wrapped inside a quoted line as the tool
// does: the check names only the foreign one, whole, and the refill puts the matter's back with the
// break and quote marks after the value.
TEST(RefillCommands, WrappedQuotedPlaceholdersAreReadAsTheToolReadsThem) {
  Installation inst;
  const fs::path in = inst.input("letter.txt", LETTER);
  const Review r = review(inst, in);
  auto processed =
      commands::process_now(inst.ctx, inst.ner, inst.ocr, inst.matter, in, "share", r.all, {}, r.fingerprint);
  ASSERT_TRUE(processed) << processed.error().to_json();
  const std::string text = vault_test::slurp(processed->output_path);
  const std::size_t open = text.find("[Phone"), close = text.find(']', open);
  ASSERT_NE(close, std::string::npos) << text;
  const std::string placeholder = text.substr(open, close + 1 - open);  // "[Phone A]"
  const std::string wrapped = "> call " + placeholder.substr(0, placeholder.find(' ')) + "\r\n> > " +
                              placeholder.substr(placeholder.find(' ') + 1) + " today\r\n";
  const fs::path reply = inst.input("reply.txt", wrapped + "> [Nobody\r\n> Q]\r\n");

  auto listed = commands::check_refill(inst.ctx, inst.matter, reply);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(nlohmann::json::parse(listed->to_json()), nlohmann::json::array({"[Nobody Q]"}));
  auto refilled = commands::refill_now(inst.ctx, inst.matter, reply);
  ASSERT_TRUE(refilled) << refilled.error();
  EXPECT_EQ(refilled->replaced, 1u);
  EXPECT_EQ(vault_test::slurp(fs::path(refilled->output_path)),
            "> call +44 20 7946 0958\r\n> >  today\r\n> [Nobody\r\n> Q]\r\n");
}

}  // namespace
