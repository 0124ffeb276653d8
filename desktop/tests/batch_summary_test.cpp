#include "desktop/src/batch/summary.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/batch/resume.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/load.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t STARTED = 1741356309;  // 2025-03-07 14:05:09 UTC

// Sets the message language for one test and restores English after it.
struct Lang {
  explicit Lang(std::uint8_t lang) { messages::UI_LANG = lang; }
  ~Lang() { messages::UI_LANG = 1; }
};

batch::BatchItem item(const std::string& path, batch::ItemStatus status) {
  batch::BatchItem it = batch::BatchItem::blank(path, fs::path(path).filename().string(), "upload");
  it.status = status;
  return it;
}

// A run over four inputs in /home/u/Case Smith: one done (its name replaced), one refused, one
// failed, one cancelled without an extension.
batch::BatchSummary four_items() {
  batch::BatchSummary s;
  s.app_version = "0.5.1";
  s.matter_id = "m1";
  s.preset = "upload";
  s.started_unix = STARTED;
  s.finished_unix = STARTED + 61;
  s.rules_version = "2025.1";
  s.total = 4;
  const std::string dir = "/home/u/Case Smith/";
  batch::BatchItem done = item(dir + "John Smith.docx", batch::ItemStatus::Done);
  done.output_path = dir + "Redacted/[PERSON-A].redacted.docx";
  done.report_json_path = dir + "Redacted/Reports/[PERSON-A].redacted.docx.report.json";
  done.report_name = "[PERSON-A].docx";
  done.name_change = pipeline::NameChange::Replaced;
  done.report_id = "0123456789abcdef";
  done.counts = {2, 1, 0, 0, 0};
  batch::BatchItem refused = item(dir + "b.pdf", batch::ItemStatus::Failed);
  refused.refusal_summary = "1 item would survive";
  batch::BatchItem failed = item(dir + "Notes.DOCX", batch::ItemStatus::Failed);
  failed.error = pipeline::read_file(dir + "Notes.DOCX").error();
  batch::BatchItem cancelled = item(dir + "README", batch::ItemStatus::Cancelled);
  s.items = {done, refused, failed, cancelled};
  s.done = 1;
  s.failed = 2;
  s.cancelled = 1;
  s.summary_json_path = dir + "Redacted/Reports/zoreradi-batch-20250307-140509.json";
  return s;
}

// Every text of a plain document, one after the other.
std::string all_text(const report_docx::SimpleDoc& doc) {
  std::string out = doc.product + "\n" + doc.title + "\n" + doc.intro + "\n";
  for (const auto& [label, value] : doc.rows) out += label + doc.separator + value + "\n";
  for (const auto& table : doc.tables) {
    out += table.title + "\n";
    for (const auto& h : table.headers) out += h + "|";
    for (const auto& row : table.rows)
      for (const auto& cell : row) out += cell + "|";
  }
  return out;
}

std::string line_value(const report_docx::SimpleDoc& doc, std::string_view label) {
  for (const auto& [l, v] : doc.rows)
    if (l == label) return v;
  return "(no line " + std::string(label) + ")";
}

TEST(SummaryNames, StampAndNumberWhenTaken) {
  vault_test::Scratch dir;
  auto names = batch::summary_names(dir.path(), STARTED);
  EXPECT_EQ(names[0], dir.path() / "zoreradi-batch-20250307-140509.json");
  EXPECT_EQ(names[1], dir.path() / "zoreradi-batch-20250307-140509.docx");
  EXPECT_EQ(names[2], dir.path() / "zoreradi-batch-20250307-140509.pdf");
  vault_test::spit(names[0], "{}");
  EXPECT_EQ(batch::summary_names(dir.path(), STARTED)[0],
            dir.path() / "zoreradi-batch-20250307-140509-2.json");
  // Only the JSON name is tested: a Word file of the next base does not move it on.
  vault_test::spit(dir.path() / "zoreradi-batch-20250307-140509-2.docx", "x");
  EXPECT_EQ(batch::summary_names(dir.path(), STARTED)[1],
            dir.path() / "zoreradi-batch-20250307-140509-2.docx");
  EXPECT_EQ(batch::stamp(0), "19700101-000000");
  EXPECT_EQ(batch::utc_text(STARTED), "2025-03-07 14:05:09 UTC");
}

TEST(NeutralSummary, NamesAndPathsWithoutInputNames) {
  const batch::BatchSummary neutral = batch::neutral_summary(four_items());
  const char* WANT[] = {"[PERSON-A].docx", "file-2.pdf", "file-3.docx", "file-4"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& it = neutral.items[i];
    EXPECT_EQ(it.path, WANT[i]);
    EXPECT_EQ(it.file_name, WANT[i]);
    EXPECT_EQ(it.relative_path, WANT[i]);
    EXPECT_FALSE(it.name_change);
  }
  EXPECT_EQ(neutral.items[0].output_path, "[PERSON-A].redacted.docx");
  EXPECT_EQ(neutral.items[0].report_json_path, "[PERSON-A].redacted.docx.report.json");
  EXPECT_EQ(neutral.items[0].report_id, "0123456789abcdef");
  EXPECT_EQ(neutral.items[1].refusal_summary, "1 item would survive");
  EXPECT_EQ(neutral.summary_json_path, "zoreradi-batch-20250307-140509.json");
  EXPECT_EQ(neutral.matter_id, "m1");
}

// An error that names the input, its outputs or its reports by their full paths keeps no folder
// above the input (its name may hold a value): the input becomes its neutral name, the paths under
// its folder start below it; other texts stay as they are.
TEST(NeutralSummary, ErrorsKeepNoFolderOfTheInput) {
  struct Case {
    std::string input;
    std::string error;
    std::string want;
  };
  const Case CASES[] = {
      {"/home/u/Case Smith/b.txt",
       "/home/u/Case Smith/Redacted/Reports/b.redacted.txt.report.json: File exists; nothing was left",
       "Redacted/Reports/b.redacted.txt.report.json: File exists; nothing was left"},
      {"/home/u/Case Smith/Notes.DOCX", "/home/u/Case Smith/Notes.DOCX: the file is larger than 9 bytes",
       "file-1.docx: the file is larger than 9 bytes"},
      {"/home/u/Case Smith/b.txt",
       "The folder /home/u/Case Smith/Redacted is a link; twice: /home/u/Case Smith/x",
       "The folder Redacted is a link; twice: x"},
      {"Case Smith/b.txt", "Case Smith/Redacted/b.redacted.txt: No space left on device",
       "Redacted/b.redacted.txt: No space left on device"},
      {"/b.txt", "/Redacted/b.redacted.txt: Read-only file system",
       "/Redacted/b.redacted.txt: Read-only file system"},
      {"/home/u/Case Smith/b.txt", "zip error: Not a zip archive", "zip error: Not a zip archive"},
  };
  for (const Case& c : CASES) {
    batch::BatchSummary s;
    batch::BatchItem failed = item(c.input, batch::ItemStatus::Failed);
    failed.error = c.error;
    s.items = {failed};
    const batch::BatchSummary neutral = batch::neutral_summary(s);
    EXPECT_EQ(neutral.items[0].error, c.want) << c.input;
    EXPECT_EQ(s.items[0].error, c.error) << "the record itself keeps the full text";
  }
}

TEST(SummaryDoc, LinesAndTablesInEnglish) {
  batch::BatchSummary s = four_items();
  s.overlay_id = "acme";
  s.overlay_version = "3";
  const report_docx::SimpleDoc doc = batch::summary_doc(batch::neutral_summary(s));
  ASSERT_EQ(doc.rows.size(), 10u);
  EXPECT_EQ(doc.rows[3], (std::pair<std::string, std::string>{"Started", "2025-03-07 14:05:09 UTC"}));
  EXPECT_EQ(doc.rows[5].second, "2025.1");
  EXPECT_EQ(doc.rows[6], (std::pair<std::string, std::string>{"Overlay rule pack", "acme 3"}));
  EXPECT_EQ(line_value(doc, "Result"), "1 done, 0 skipped (done last time), 2 failed, 1 cancelled, 4 in all");
  ASSERT_EQ(doc.tables.size(), 2u);
  EXPECT_EQ(doc.tables[0].rows[0][0], "[PERSON-A].docx");
  EXPECT_EQ(doc.tables[0].rows[0][5], "[PERSON-A].redacted.docx");
  EXPECT_EQ(doc.tables[0].rows[1][1], "refused");
  EXPECT_EQ(doc.tables[0].rows[2][1], "failed");
  EXPECT_EQ(doc.tables[1].rows[0],
            (std::vector<std::string>{"1", "[PERSON-A].docx", "done", "[PERSON-A].redacted.docx",
                                      "0123456789ab", "2", "1", "0", "0", "0"}));
  EXPECT_EQ(doc.tables[1].rows[3][4], "");
  for (const auto& table : doc.tables) {
    std::uint32_t sum = 0;
    for (auto w : table.widths) sum += w;
    EXPECT_EQ(sum, 9026u);
    EXPECT_EQ(table.widths.size(), table.headers.size());
  }
  // No overlay: no overlay line.
  EXPECT_EQ(batch::summary_doc(four_items()).rows.size(), 9u);
}

TEST(SummaryDoc, ResumeSentences) {
  struct Case {
    std::uint8_t lang;
    bool restart;
    std::uint64_t skipped;
    std::optional<std::string> reset;
    std::optional<std::string> note;
    std::string want;
  };
  const Case CASES[] = {
      {1, false, 0, {}, {}, "Nothing from an earlier run to reuse: no file was skipped."},
      {1,
       false,
       3,
       "unreadable",
       {},
       "Files done last time and unchanged, skipped: 3. A resume record from last time could not be read: "
       "its "
       "results were not reused."},
      {0,
       false,
       3,
       "unreadable",
       {},
       "3 个文件上次已完成且没有变化，这次跳过。上次的续跑记录读不出来，那些结果没有沿用。"},
      {1, true, 2, "rules", {}, "Do every file again was chosen: nothing from the last run was reused."},
      {1, true, 0, "rules", "disk full",
       "Do every file again was chosen: nothing from the last run was reused. The resume record could not be "
       "written (disk full); the next run does those files again."},
      {1,
       false,
       0,
       "app",
       {},
       "The app's version differs from last time: the results recorded then were not reused."},
      {1,
       false,
       0,
       "something new",
       {},
       "A resume record from last time could not be read: its results were not reused."},
      {3, false, 1, {}, {}, "Fichiers faits la dernière fois et inchangés, ignorés : 1."},
      {7, false, 0, {}, {}, "Nothing from an earlier run to reuse: no file was skipped."},
  };
  for (const Case& c : CASES) {
    Lang lang(c.lang);
    batch::BatchSummary s = four_items();
    s.restart = c.restart;
    s.skipped = c.skipped;
    s.resume_reset = c.reset;
    s.resume_note = c.note;
    const auto doc = batch::summary_doc(s);
    EXPECT_EQ(doc.rows[7].second, c.want) << int(c.lang) << " " << c.skipped;
  }
}

TEST(WriteSummary, WritesNeutralFilesAndKeepsFullPathsInTheRecord) {
  vault_test::Scratch dir;
  const fs::path input = dir.path() / "Case Smith" / "John Smith.docx";
  const auto folder = batch::summary_folder(std::nullopt, {input});
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->path, dir.path() / "Case Smith" / "Redacted" / "Reports");
  EXPECT_FALSE(batch::summary_folder(std::nullopt, {}));

  batch::BatchSummary first = four_items();
  batch::write_summary(first, folder);
  batch::BatchSummary second = four_items();
  batch::write_summary(second, folder);
  ASSERT_FALSE(first.summary_note) << *first.summary_note;
  const fs::path base = folder->path / "zoreradi-batch-20250307-140509";
  EXPECT_EQ(first.summary_json_path, base.string() + ".json");
  EXPECT_EQ(second.summary_pdf_path, base.string() + "-2.pdf");
  for (const char* ext : {".json", ".docx", ".pdf", "-2.json", "-2.docx", "-2.pdf"})
    EXPECT_TRUE(fs::is_regular_file(base.string() + ext)) << ext;

  const std::string json = vault_test::slurp(base.string() + ".json");
  EXPECT_TRUE(json.starts_with("{\n  \"schema\": \"zoreradi.batch/1\",\n  \"appVersion\": \"0.5.1\",\n"));
  EXPECT_TRUE(json.ends_with("\"summaryPdfPath\": \"zoreradi-batch-20250307-140509.pdf\"\n}")) << json;
  EXPECT_EQ(vault_test::slurp(base.string() + ".pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(vault_test::slurp(base.string() + ".docx").substr(0, 2), "PK");

  // The files name no input and no folder: not the failed item's, whose error came from reading it.
  const std::string doc_text = all_text(batch::summary_doc(batch::neutral_summary(first)));
  ASSERT_TRUE(first.items[2].error);
  EXPECT_NE(json.find(*first.items[2].error), std::string::npos);
  for (const std::string& text : {json, doc_text})
    for (const char* secret : {"Smith", "Notes", "README", "/home/u"})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
}

// The derived summary folder and the resume record are never reached through a link at the output
// folder or its Reports folder (the outputs refuse it too): nothing lands where the link points, and
// the run is told why.
TEST(WriteSummary, SummaryAndRecordNeverThroughALink) {
  const auto summary = [](const fs::path& dir) -> std::optional<std::string> {
    batch::BatchSummary s = four_items();
    batch::write_summary(s, batch::summary_folder(std::nullopt, {dir / "a.txt"}));
    EXPECT_EQ(s.summary_json_path.has_value(), !s.summary_note);
    return s.summary_note;
  };
  const auto record = [](const fs::path& dir) {
    return batch::write_record(batch::expected_header("0.5.1", "r", "s"), dir / "Redacted");
  };
  for (const char* link : {"Redacted", "Redacted/Reports"}) {
    for (const auto& write : {std::function<std::optional<std::string>(const fs::path&)>(summary),
                              std::function<std::optional<std::string>(const fs::path&)>(record)}) {
      vault_test::Scratch dir;
      const fs::path elsewhere = dir.path() / "elsewhere";
      fs::create_directories(elsewhere);
      fs::create_directories((dir.path() / link).parent_path());
      fs::create_directory_symlink(elsewhere, dir.path() / link);
      const std::optional<std::string> failed = write(dir.path());
      ASSERT_TRUE(failed) << link;
      EXPECT_NE(failed->find("symbolic link"), std::string::npos) << *failed;
      EXPECT_TRUE(fs::is_empty(elsewhere)) << link;
    }
  }
}

TEST(WriteSummary, FailureLeavesNoteAndNoPaths) {
  vault_test::Scratch dir;
  const batch::SummaryFolder folder{dir.path(), false};
  fs::create_directory(dir.path() / "zoreradi-batch-20250307-140509.docx");  // the Word path is a folder
  batch::BatchSummary s = four_items();
  batch::write_summary(s, folder);
  ASSERT_TRUE(s.summary_note);
  EXPECT_FALSE(s.summary_json_path || s.summary_docx_path || s.summary_pdf_path);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "zoreradi-batch-20250307-140509.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "zoreradi-batch-20250307-140509.pdf"));
  EXPECT_EQ(vault_test::slurp(dir.path() / "zoreradi-batch-20250307-140509.json").find("summaryNote"),
            std::string::npos);

  // A folder named by the request is not created: the JSON write fails.
  batch::BatchSummary t = four_items();
  batch::write_summary(t, batch::SummaryFolder{dir.path() / "missing", false});
  EXPECT_TRUE(t.summary_note);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
