#include "desktop/src/batch/resume.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

batch::ResumeEntry entry() {
  batch::ResumeEntry e;
  e.input_sha256 = std::string(64, 'a');
  e.output_name = "Brief für Ω.redacted.docx";
  e.output_sha256 = std::string(64, 'b');
  e.report_json_name = e.output_name + ".report.json";
  e.report_docx_name = e.output_name + ".report.docx";
  e.report_pdf_name = e.output_name + ".report.pdf";
  e.report_id = std::string(64, 'c');
  e.rules_version = "2024.1";
  e.report_name = "Brief für Ω.docx";
  e.detections = 5;
  e.ticked = 3;
  e.review_left = 2;
  e.replaced = 4;
  e.entities = 2;
  e.hidden_fixed = 1;
  e.counts = {1, 2, 0, 0, 1};
  e.name_change = pipeline::NameChange::Neutral;
  e.ocr = false;
  return e;
}

batch::ResumeRecord record() {
  batch::ResumeRecord r = batch::expected_header("0.5.1", "2024.1", std::string(64, 'd'));
  r.files[std::string(64, '1')] = entry();
  batch::ResumeEntry plain = entry();
  plain.name_change.reset();
  plain.ocr.reset();
  r.files[std::string(64, '0')] = plain;
  return r;
}

TEST(ResumeRecord, TextFormRoundTripsWithKeysInOrder) {
  const std::string text = batch::to_text(record());
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": \"zoreradi.batch-resume/1\",\n  \"appVersion\": \"0.5.1\",\n"))
      << text;
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_NE(text.find("für Ω"), std::string::npos) << "non-ASCII written as is";
  EXPECT_LT(text.find(std::string(64, '0')), text.find(std::string(64, '1'))) << "files in key order";
  EXPECT_LT(text.find("\"hiddenFixed\""), text.find("\"counts\""));
  EXPECT_EQ(text.find("null"), std::string::npos) << "absent keys are left out";
  auto back = batch::parse_record(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, record());
  EXPECT_NE(batch::to_text(batch::expected_header("a", "r", "s")).find("\"files\": {}"), std::string::npos);
}

TEST(ResumeRecord, ReadingRules) {
  const std::string good = batch::to_text(record());
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  const Case CASES[] = {
      {"as written", good, true},
      {"unknown keys", with("\"schema\"", "\"extra\": [1, {\"a\": null}],\n  \"schema\""), true},
      {"null nameChange", with("\"nameChange\": \"neutral\"", "\"nameChange\": null"), true},
      {"missing counts", with("\"hiddenFixed\": 1,\n      \"counts\"", "\"hiddenFixed\": 1,\n      \"x\""), false},
      {"missing settings", with("\"settings\"", "\"other\""), false},
      {"duplicate key", with("\"ticked\": 3", "\"ticked\": 3, \"ticked\": 3"), false},
      {"wrong type", with("\"ticked\": 3", "\"ticked\": \"3\""), false},
      {"negative count", with("\"ticked\": 3", "\"ticked\": -3"), false},
      {"ocr not a boolean", with("\"ocr\": false", "\"ocr\": 0"), false},
      {"unknown nameChange", with("\"nameChange\": \"neutral\"", "\"nameChange\": \"other\""), false},
      {"counts key missing", with("\"codename\": 0,", ""), false},
      {"not JSON", "{", false},
      {"not an object", "\"x\"", false},
  };
  for (const Case& c : CASES) {
    auto r = batch::parse_record(c.text);
    EXPECT_EQ(r.has_value(), c.reads) << c.what << ": " << (r ? "" : r.error().text());
  }
  // A member of "files" given twice keeps its last value.
  const std::string k(64, 'e');
  batch::ResumeEntry first = entry();
  first.ticked = 1;
  auto entry_text = [&](const batch::ResumeEntry& e) {
    batch::ResumeRecord one;
    one.files[k] = e;
    return nlohmann::ordered_json::parse(batch::to_text(one))["files"][k].dump();
  };
  const std::string twice =
      R"({"schema":"zoreradi.batch-resume/1","appVersion":"0.5.1","rulesVersion":"r","settings":"s","files":{")" +
      k + "\":" + entry_text(first) + ",\"" + k + "\":" + entry_text(entry()) + "}}";
  auto read = batch::parse_record(twice);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->files.at(k), entry());
}

TEST(ResumeRecord, FolderRecordResetReasons) {
  vault_test::Scratch dir;
  const fs::path folder = dir.path() / "Redacted";
  const batch::ResumeRecord expected = batch::expected_header("0.5.1", "2024.1", std::string(64, 'd'));
  // No file: a fresh record, no reason.
  auto none = batch::folder_record(folder, expected);
  EXPECT_EQ(none.first, expected);
  EXPECT_FALSE(none.second);

  ASSERT_FALSE(batch::write_record(record(), folder));
  struct Case {
    const char* what;
    batch::ResumeRecord expected;
    std::optional<std::string> reason;
  };
  const Case CASES[] = {
      {"same header", expected, std::nullopt},
      {"other rules and app and settings", batch::expected_header("0.6", "2025.1", "x"), "rules"},
      {"other app and settings", batch::expected_header("0.6", "2024.1", "x"), "app"},
      {"other settings", batch::expected_header("0.5.1", "2024.1", "x"), "settings"},
  };
  for (const Case& c : CASES) {
    auto [got, reason] = batch::folder_record(folder, c.expected);
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_EQ(got.files.size(), c.reason ? 0u : 2u) << c.what;
    EXPECT_EQ(got.settings, c.expected.settings) << c.what;
  }
  vault_test::spit(folder / "Reports" / std::string(batch::RESUME_FILE), "{\"schema\": 1}");
  EXPECT_EQ(batch::folder_record(folder, expected).second, "unreadable");
}

TEST(ResumeRecord, KeysAndOcrStates) {
  struct Case {
    fs::path input;
    std::string text;
  };
  const Case CASES[] = {
      {"/w/a.docx", "a.docx"},
      {"/w/Redacted/b.pdf", "Redacted/b.pdf"},
      {"/w/redacted/b.pdf", "redacted/b.pdf"},
      {"/w/sub/c.txt", "c.txt"},
  };
  for (const Case& c : CASES) EXPECT_EQ(batch::resume_path_text(c.input), c.text) << c.input;

  const batch::DigestKey key = batch::digest_key(report::Seed{});
  EXPECT_EQ(batch::resume_key("/w/a.docx", key), batch::resume_key("/v/a.docx", key));
  EXPECT_NE(batch::resume_key("/w/a.docx", key), batch::resume_key("/w/b.docx", key));
  EXPECT_NE(batch::resume_key("/w/a.docx", key), report::sha256_hex("a.docx"));
  EXPECT_EQ(batch::resume_key("/w/a.docx", key).size(), 64u);
  report::Seed other{};
  other[31] = 1;
  EXPECT_NE(batch::resume_key("/w/a.docx", batch::digest_key(other)), batch::resume_key("/w/a.docx", key));

  EXPECT_EQ(batch::ocr_state("/w/a.PDF", true), true);
  EXPECT_EQ(batch::ocr_state("/w/a.eml", false), false);
  EXPECT_EQ(batch::ocr_state("/w/a.docx", true), std::nullopt);
  EXPECT_EQ(batch::ocr_state("/w/pdf", true), std::nullopt);
}

}  // namespace

namespace {

// A pipe in place of an input or an output (put there after the listing, or named by an edited
// record) makes the skip test fail at once instead of waiting for a writer.
TEST(ResumeRecord, DigestOfAPipeIsNoneAtOnce) {
  vault_test::Scratch dir;
  const fs::path pipe = dir.path() / "a.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(batch::file_sha256(pipe), std::nullopt);
  vault_test::spit(dir.path() / "b.txt", "abc");
  EXPECT_EQ(batch::file_sha256(dir.path() / "b.txt"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
