#include "desktop/src/batch/run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/src/batch/expand.h"
#include "desktop/src/batch/resume.h"
#include "desktop/src/messages.h"
#include "desktop/src/pipeline/detect_doc.h"
#include "desktop/src/rulepack.h"
#include "desktop/src/terms.h"
#include "engine/src/report.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using batch::BatchItem;
using batch::ItemStatus;
using vault_test::Scratch;

const report::Seed SEED = [] {
  report::Seed s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(i * 5 + 3);
  return s;
}();

const std::string LETTER_A = "Dear Mr John Smith,\nWrite to john.smith@example.com today.\n";
const std::string LETTER_B = "Call Jane Miller on +44 20 7946 0958 about the lease.\n";
const std::string LETTER_C = "Pay GB82 WEST 1234 5698 7654 32 by Friday.\n";

// Everything a run sent, in order: "started 3", "item 0 a.txt done", "finished".
struct Log {
  std::vector<std::string> lines;
  std::vector<BatchItem> items;
  batch::EventSink sink() {
    return [this](const batch::BatchEvent& event) {
      if (const auto* s = std::get_if<batch::Started>(&event)) {
        lines.push_back("started " + std::to_string(s->total));
      } else if (const auto* i = std::get_if<batch::Item>(&event)) {
        lines.push_back("item " + std::to_string(i->index) + " " + i->item.file_name + " " +
                        std::string(batch::status_text(i->item.status)));
        items.push_back(i->item);
      } else {
        lines.push_back("finished");
      }
    };
  }
};

// A matter and a folder of small text files.
struct Fixture {
  Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");
  fs::path docs = dir.path() / "docs";
  std::string id;
  std::atomic<bool> cancel{false};

  Fixture() {
    fs::create_directories(docs);
    auto state = vault.create_matter("Case", vault::PlaceholderStyle::Label);
    EXPECT_TRUE(state.has_value());
    id = state->meta.id;
    EXPECT_TRUE(vault.save(*state).has_value());
    EXPECT_TRUE(pipeline::add_deny_terms_of_kind(vault, id, std::vector<std::string>{"John Smith"}, "person"));
  }
  fs::path put(const std::string& name, std::string_view bytes) const {
    fs::create_directories((docs / name).parent_path());
    vault_test::spit(docs / name, bytes);
    return docs / name;
  }
  std::vector<fs::path> three() const {
    return {put("a.txt", LETTER_A), put("b.txt", LETTER_B), put("c.txt", LETTER_C)};
  }
  batch::BatchRequest request(std::vector<fs::path> inputs) const {
    batch::BatchRequest r;
    r.matter_id = id;
    r.preset = "share";
    r.inputs = std::move(inputs);
    r.app_version = "0.5.1";
    r.seed = SEED;
    return r;
  }
  batch::BatchSummary run(const batch::BatchRequest& r, Log* log = nullptr) {
    Log local;
    Log& l = log ? *log : local;
    return batch::run_batch(vault, r, nullptr, nullptr, cancel, l.sink());
  }
  // The run with OCR said to be in use or not (processing itself uses no OCR reader).
  batch::BatchSummary run_ocr(const batch::BatchRequest& r, bool ocr_on) {
    Log l;
    return batch::run_batch_with(vault, r, false, ocr_on, cancel, l.sink(),
                                 [&](const fs::path& input, BatchItem& item) {
                                   batch::process_one(vault, r, nullptr, nullptr, input, item);
                                 });
  }
  fs::path record_path() const { return docs / "Redacted" / "Reports" / std::string(batch::RESUME_FILE); }
  batch::ResumeRecord record() const {
    auto r = batch::parse_record(vault_test::slurp(record_path()));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? *r : batch::ResumeRecord{};
  }
};

std::string statuses(const batch::BatchSummary& s) {
  std::string out;
  for (const BatchItem& item : s.items) {
    if (!out.empty()) out += ' ';
    out += batch::status_text(item.status);
  }
  return out;
}

// Every regular file under the folder with its bytes and modification time.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const fs::path& folder) {
  std::map<std::string, std::pair<std::string, std::int64_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    out[e.path().string()] = {vault_test::slurp(e.path()),
                              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

TEST(BatchRun, FirstRunWritesEverythingSecondRunSkipsAndRewritesNothing) {
  Fixture f;
  const auto inputs = f.three();
  Log log;
  bool record_after_first = false;
  batch::EventSink sink = log.sink();
  auto first = batch::run_batch(f.vault, f.request(inputs), nullptr, nullptr, f.cancel,
                                [&](const batch::BatchEvent& e) {
                                  if (const auto* i = std::get_if<batch::Item>(&e); i && i->index == 0)
                                    record_after_first = fs::is_regular_file(f.record_path());
                                  sink(e);
                                });
  EXPECT_EQ(log.lines, (std::vector<std::string>{"started 3", "item 0 a.txt done", "item 1 b.txt done",
                                                 "item 2 c.txt done", "finished"}));
  EXPECT_TRUE(record_after_first);
  EXPECT_EQ(first.done, 3u);
  EXPECT_FALSE(first.resume_reset);
  EXPECT_FALSE(first.resume_note);
  ASSERT_TRUE(first.summary_json_path && first.summary_docx_path && first.summary_pdf_path)
      << first.summary_note.value_or("");
  for (const auto* p : {&first.summary_json_path, &first.summary_docx_path, &first.summary_pdf_path})
    EXPECT_TRUE(fs::is_regular_file(**p)) << **p;
  for (const BatchItem& item : first.items) {
    EXPECT_TRUE(item.input_sha256 && item.output_sha256 && item.report_id && item.rules_version) << item.path;
    EXPECT_TRUE(item.output_path && fs::is_regular_file(*item.output_path));
  }
  EXPECT_GT(first.items[0].replaced, 0u);
  EXPECT_EQ(first.items[0].counts.person, 1u);
  EXPECT_EQ(f.record().files.size(), 3u);

  // Nothing changed: every item skipped with the first run's values; no file touched.
  const auto before = snapshot(f.docs / "Redacted");
  auto second = f.run(f.request(inputs));
  EXPECT_EQ(statuses(second), "skipped skipped skipped");
  EXPECT_FALSE(second.resume_reset);
  for (std::size_t i = 0; i < 3; ++i) {
    BatchItem want = first.items[i];
    want.status = ItemStatus::Skipped;
    want.elapsed_ms = second.items[i].elapsed_ms;
    EXPECT_EQ(second.items[i], want) << i;
  }
  auto after = snapshot(f.docs / "Redacted");
  for (const auto& [path, content] : before) {
    ASSERT_TRUE(after.contains(path)) << path;
    EXPECT_EQ(after[path], content) << path;
  }

  // One byte of b changed: only b is processed and its entry replaced.
  const std::string old_b = f.record().files.at(batch::resume_key(inputs[1], batch::digest_key(SEED))).input_sha256;
  f.put("b.txt", LETTER_B + "!");
  auto third = f.run(f.request(inputs));
  EXPECT_EQ(statuses(third), "skipped done skipped");
  const auto rec = f.record();
  EXPECT_EQ(rec.files.size(), 3u);
  EXPECT_NE(rec.files.at(batch::resume_key(inputs[1], batch::digest_key(SEED))).input_sha256, old_b);
  EXPECT_EQ(rec.files.at(batch::resume_key(inputs[1], batch::digest_key(SEED))).input_sha256,
            *third.items[1].input_sha256);

  // Restart over a and b only: both processed; c's entry stays.
  auto fourth = f.run([&] {
    auto r = f.request({inputs[0], inputs[1]});
    r.restart = true;
    return r;
  }());
  EXPECT_EQ(statuses(fourth), "done done");
  EXPECT_TRUE(fourth.restart);
  EXPECT_EQ(f.record().files.size(), 3u);
  EXPECT_EQ(statuses(f.run(f.request(inputs))), "skipped skipped skipped");
}

// Each change to an input's files makes that input be processed again, and only that one.
TEST(BatchRun, AChangedOutputOrReportMakesItsInputProcessedAgain) {
  struct Case {
    const char* what;
    void (*change)(const BatchItem& item);
  };
  const Case CASES[] = {
      {"output edited", [](const BatchItem& i) { vault_test::spit(*i.output_path, "changed"); }},
      {"output deleted", [](const BatchItem& i) { fs::remove(*i.output_path); }},
      {"JSON report edited", [](const BatchItem& i) { vault_test::spit(*i.report_json_path, "{}"); }},
      {"Word report deleted", [](const BatchItem& i) { fs::remove(*i.report_docx_path); }},
      {"PDF report deleted", [](const BatchItem& i) { fs::remove(*i.report_pdf_path); }},
  };
  Fixture f;
  const auto inputs = f.three();
  auto first = f.run(f.request(inputs));
  ASSERT_EQ(first.done, 3u);
  for (const Case& c : CASES) {
    c.change(first.items[0]);
    auto again = f.run(f.request(inputs));
    EXPECT_EQ(statuses(again), "done skipped skipped") << c.what;
    first.items[0] = again.items[0];
  }
}

TEST(BatchRun, CancelDuringTheFirstFileThenResume) {
  for (bool restart : {false, true}) {
    Fixture f;
    const auto inputs = f.three();
    if (restart) {
      ASSERT_EQ(f.run(f.request(inputs)).done, 3u);
    }
    auto r = f.request(inputs);
    r.restart = restart;
    Log log;
    auto cancelled = batch::run_batch_with(f.vault, r, false, false, f.cancel, log.sink(),
                                           [&](const fs::path& input, BatchItem& item) {
                                             f.cancel = true;
                                             batch::process_one(f.vault, r, nullptr, nullptr, input, item);
                                           });
    EXPECT_EQ(log.lines, (std::vector<std::string>{"started 3", "item 0 a.txt done", "item 1 b.txt cancelled",
                                                   "item 2 c.txt cancelled", "finished"}))
        << restart;
    EXPECT_EQ(cancelled.done, 1u);
    EXPECT_EQ(cancelled.cancelled, 2u);
    for (std::size_t i : {1u, 2u}) {
      EXPECT_EQ(cancelled.items[i].error, "Cancelled before processing.");
      EXPECT_FALSE(cancelled.items[i].input_sha256);
      EXPECT_FALSE(cancelled.items[i].output_path);
    }
    // The record holds the finished input alone: the restart pass dropped the others' entries.
    EXPECT_EQ(f.record().files.size(), 1u) << restart;

    f.cancel = false;
    EXPECT_EQ(statuses(f.run(f.request(inputs))), "skipped done done") << restart;
    EXPECT_EQ(statuses(f.run(f.request(inputs))), "skipped skipped skipped") << restart;
  }
}

// Edits the record file through a JSON value.
void edit_record(const fs::path& path, void (*change)(nlohmann::ordered_json&)) {
  auto j = nlohmann::ordered_json::parse(vault_test::slurp(path));
  change(j);
  vault_test::spit(path, j.dump(2));
}

TEST(BatchRun, ResetReasons) {
  struct Case {
    const char* what;
    void (*change)(Fixture& f, batch::BatchRequest& r);
    std::optional<std::string> reason;
    std::string statuses;
  };
  static rulepack::Rules kept;
  const Case CASES[] = {
      {"must-redact term added",
       [](Fixture& f, batch::BatchRequest&) {
         ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"Jane Miller"},
                                                      "person"));
       },
       "settings", "done done done"},
      {"preset", [](Fixture&, batch::BatchRequest& r) { r.preset = "upload"; }, "settings", "done done done"},
      {"ticks", [](Fixture&, batch::BatchRequest& r) { r.ticks = batch::BatchTicks::All; }, "settings",
       "done done done"},
      {"report language", [](Fixture&, batch::BatchRequest& r) { r.report_lang = "fr"; }, "settings",
       "done done done"},
      {"another rule pack, other settings too",
       [](Fixture&, batch::BatchRequest& r) {
         kept = rulepack::active();
         auto other = std::make_shared<rulepack::ActiveRules>(*kept);
         other->version = kept->version + "-other";
         rulepack::set(other);
         r.preset = "upload";
       },
       "rules", "done done done"},
      {"another app version", [](Fixture&, batch::BatchRequest& r) { r.app_version = "0.5.2"; }, "app",
       "done done done"},
      {"an entry without counts",
       [](Fixture& f, batch::BatchRequest&) {
         edit_record(f.record_path(), [](nlohmann::ordered_json& j) { j["files"].begin()->erase("counts"); });
       },
       "unreadable", "done done done"},
      {"another schema",
       [](Fixture& f, batch::BatchRequest&) {
         edit_record(f.record_path(), [](nlohmann::ordered_json& j) { j["schema"] = "zoreradi.batch-resume/2"; });
       },
       "unreadable", "done done done"},
      {"unknown keys, no nameChange or ocr",
       [](Fixture& f, batch::BatchRequest&) {
         edit_record(f.record_path(), [](nlohmann::ordered_json& j) {
           j["later"] = {{"x", 1}};
           for (auto& [k, entry] : j["files"].items()) {
             entry.erase("nameChange");
             entry["ocr"] = nullptr;
             entry["note"] = "new";
           }
         });
       },
       std::nullopt, "skipped skipped skipped"},
  };
  for (const Case& c : CASES) {
    Fixture f;
    const auto inputs = f.three();
    ASSERT_EQ(f.run(f.request(inputs)).done, 3u) << c.what;
    auto r = f.request(inputs);
    c.change(f, r);
    auto second = f.run(r);
    if (kept) {
      rulepack::set(kept);
      kept.reset();
    }
    EXPECT_EQ(second.resume_reset, c.reason) << c.what;
    EXPECT_EQ(statuses(second), c.statuses) << c.what;
    // The new record holds the new header and the inputs processed again.
    if (c.reason) {
      EXPECT_EQ(f.record().files.size(), 3u) << c.what;
    }
  }
}

TEST(BatchRun, OcrOnOrOffRedoesOnlyInputsThatMayHoldPdfPages) {
  Fixture f;
  const std::vector<fs::path> inputs = {
      f.put("a.txt", LETTER_A),
      f.put("m.eml",
            "From: a@example.com\r\nTo: b@example.com\r\nSubject: Hello\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nDear John Smith, hello.\r\n")};
  const auto r = f.request(inputs);
  auto first = f.run_ocr(r, false);
  ASSERT_EQ(statuses(first), "done done") << first.items[1].error.value_or("");
  EXPECT_EQ(statuses(f.run_ocr(r, true)), "skipped done");
  EXPECT_EQ(statuses(f.run_ocr(r, true)), "skipped skipped");
  EXPECT_EQ(statuses(f.run_ocr(r, false)), "skipped done");
  for (const auto& [key, entry] : f.record().files)
    EXPECT_EQ(entry.ocr.has_value(), entry.report_name.ends_with(".eml")) << entry.report_name;
}

TEST(BatchRun, RefusedFailedAndBrokenFilesLoseTheirEntries) {
  Fixture f;
  const auto inputs = f.three();
  ASSERT_EQ(f.run(f.request(inputs)).done, 3u);
  const auto r = f.request(inputs);
  auto run_faking_b = [&](void (*fake)(BatchItem&)) {
    Log log;
    return batch::run_batch_with(f.vault, r, false, false, f.cancel, log.sink(),
                                 [&](const fs::path& input, BatchItem& item) {
                                   if (input.filename() == "b.txt") return fake(item);
                                   batch::process_one(f.vault, r, nullptr, nullptr, input, item);
                                 });
  };
  // Touch every input so that none is skipped.
  std::string tail;
  auto touch_all = [&] {
    tail += " ";
    f.put("a.txt", LETTER_A + tail);
    f.put("b.txt", LETTER_B + tail);
    f.put("c.txt", LETTER_C + tail);
  };

  touch_all();
  auto refused = run_faking_b([](BatchItem& item) {
    item.input_sha256 = "00";
    item.status = ItemStatus::Failed;
    item.error = "refused";
    item.refusal_summary = "1 value left";
  });
  EXPECT_EQ(statuses(refused), "done failed done");
  EXPECT_EQ(refused.items[1].refusal_summary, "1 value left");
  EXPECT_FALSE(refused.items[1].output_path);
  EXPECT_FALSE(refused.items[1].output_sha256);
  EXPECT_EQ(f.record().files.size(), 2u);
  EXPECT_FALSE(f.record().files.contains(batch::resume_key(inputs[1], batch::digest_key(SEED))));

  touch_all();
  ASSERT_EQ(f.run(f.request(inputs)).done, 3u);
  touch_all();
  auto broken = run_faking_b([](BatchItem& item) {
    item.input_sha256 = "11";
    item.status = ItemStatus::Done;
    item.output_path = "/nowhere";
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(statuses(broken), "done failed done");
  EXPECT_EQ(broken.items[1].error, messages::batch_internal_error());
  EXPECT_EQ(broken.items[1].input_sha256, "11");
  EXPECT_FALSE(broken.items[1].output_path);
  EXPECT_EQ(f.record().files.size(), 2u);
}

// A must-redact term spelled with a "\u" escape escapes detection but not the re-scan, which also
// reads the text as such escapes show it: the real processing refuses, and the input's old entry goes.
TEST(BatchRun, ARealRefusalFailsTheItemAndDropsItsEntry) {
  Fixture f;
  ASSERT_TRUE(pipeline::add_deny_terms_of_kind(f.vault, f.id, std::vector<std::string>{"Falcon"}, "person"));
  const std::vector<fs::path> inputs = {f.put("a.txt", LETTER_A), f.put("b.txt", "Falcon came.\n"),
                                        f.put("c.txt", LETTER_C)};
  auto first = f.run(f.request(inputs));
  ASSERT_EQ(statuses(first), "done done done") << first.items[1].error.value_or("");
  const std::string key = batch::resume_key(inputs[1], batch::digest_key(SEED));
  ASSERT_TRUE(f.record().files.contains(key));

  const std::string hidden = "Falcon came. Fal\\u0063on left.\n";
  f.put("b.txt", hidden);
  auto refused = f.run(f.request(inputs));
  EXPECT_EQ(statuses(refused), "skipped failed skipped");
  const BatchItem& b = refused.items[1];
  ASSERT_TRUE(b.error && b.refusal_summary) << b.error.value_or("");
  EXPECT_NE(b.error->find(*b.refusal_summary), std::string::npos) << *b.error;
  EXPECT_EQ(b.error->find("Falcon"), std::string::npos) << *b.error;
  EXPECT_EQ(b.input_sha256, report::sha256_hex(hidden));
  EXPECT_FALSE(b.output_path || b.output_sha256);
  EXPECT_FALSE(b.report_json_path || b.report_docx_path || b.report_pdf_path);
  EXPECT_EQ(refused.failed, 1u);
  const auto rec = f.record();
  EXPECT_EQ(rec.files.size(), 2u);
  EXPECT_FALSE(rec.files.contains(key));
  // Nothing to skip on the next run: the refused input is tried again.
  EXPECT_EQ(statuses(f.run(f.request(inputs))), "skipped failed skipped");
}

TEST(BatchRun, FailuresKeepTheInputDigestWhenTheInputWasRead) {
  Fixture f;
  const fs::path corrupt = f.put("bad.docx", "PK\x03\x04 not a zip");
  const fs::path gone = f.docs / "gone.txt";
  auto s = f.run(f.request({corrupt, gone, f.put("a.txt", LETTER_A)}));
  EXPECT_EQ(statuses(s), "failed failed done");
  EXPECT_TRUE(s.items[0].error && !s.items[0].error->empty());
  EXPECT_EQ(s.items[0].input_sha256, report::sha256_hex("PK\x03\x04 not a zip"));
  EXPECT_FALSE(s.items[1].input_sha256);
  EXPECT_TRUE(s.items[1].error);
  EXPECT_EQ(s.failed, 2u);
}

TEST(BatchRun, CommonFolderAndRelativePaths) {
  struct Case {
    std::vector<fs::path> inputs;
    fs::path common;
    std::vector<std::string> relative;
  };
  const Case CASES[] = {
      {{"/a/b/x.docx", "/a/c/y.pdf"}, "/a", {"b/x.docx", "c/y.pdf"}},
      {{"/a/b/x.docx"}, "/a/b", {"x.docx"}},
      {{"/a/b/x.docx", "/a/bc/y.pdf"}, "/a", {"b/x.docx", "bc/y.pdf"}},
      {{"/a/x.txt", "/a/b/c/y.txt"}, "/a", {"x.txt", "b/c/y.txt"}},
      {{"x.txt", "y.txt"}, "", {"x.txt", "y.txt"}},
  };
  for (const Case& c : CASES) {
    const fs::path common = batch::common_folder(c.inputs);
    EXPECT_EQ(common, c.common) << c.inputs[0];
    for (std::size_t i = 0; i < c.inputs.size(); ++i)
      EXPECT_EQ(batch::relative(common, c.inputs[i]), c.relative[i]) << c.inputs[i];
  }
}

TEST(BatchRun, SameNamesInTwoFoldersNeverShareAnEntry) {
  Fixture f;
  const std::vector<fs::path> inputs = {f.put("d1/x.txt", LETTER_A), f.put("d2/x.txt", LETTER_B)};
  auto first = f.run(f.request(inputs));
  EXPECT_EQ(statuses(first), "done done");
  EXPECT_EQ(first.items[0].relative_path, "d1/x.txt");
  for (const char* d : {"d1", "d2"}) {
    auto rec = batch::parse_record(
        vault_test::slurp(f.docs / d / "Redacted" / "Reports" / std::string(batch::RESUME_FILE)));
    ASSERT_TRUE(rec.has_value()) << d;
    EXPECT_EQ(rec->files.size(), 1u) << d;
  }
  f.put("d2/x.txt", LETTER_B + "!");
  EXPECT_EQ(statuses(f.run(f.request(inputs))), "skipped done");
}

TEST(BatchRun, ARecordThatCannotBeWrittenRedoesEverything) {
  Fixture f;
  const auto inputs = f.three();
  fs::create_directories(f.record_path());
  auto first = f.run(f.request(inputs));
  EXPECT_EQ(statuses(first), "done done done");
  ASSERT_TRUE(first.resume_note);
  EXPECT_NE(first.resume_note->find("directory"), std::string::npos) << *first.resume_note;
  auto second = f.run(f.request(inputs));
  EXPECT_EQ(statuses(second), "done done done");
  EXPECT_TRUE(second.resume_note);
}

TEST(BatchRun, TheOlderRecordBesideTheOutputsIsReadThenReplaced) {
  Fixture f;
  const auto inputs = f.three();
  ASSERT_EQ(f.run(f.request(inputs)).done, 3u);
  const fs::path older = f.docs / "Redacted" / std::string(batch::RESUME_FILE);
  fs::rename(f.record_path(), older);
  EXPECT_EQ(statuses(f.run(f.request(inputs))), "skipped skipped skipped");
  EXPECT_TRUE(fs::exists(older));
  f.put("c.txt", LETTER_C + "!");
  EXPECT_EQ(statuses(f.run(f.request(inputs))), "skipped skipped done");
  EXPECT_FALSE(fs::exists(older));
  EXPECT_EQ(f.record().files.size(), 3u);
}

// The record carries no plain digest of a relative path or of the settings: both are keyed.
TEST(BatchRun, RecordDigestsAreKeyedBySeed) {
  Fixture f;
  const auto inputs = f.three();
  ASSERT_EQ(f.run(f.request(inputs)).done, 3u);
  const std::string text = vault_test::slurp(f.record_path());
  const batch::DigestKey key = batch::digest_key(SEED);
  const auto rec = f.record();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_EQ(text.find(report::sha256_hex(name)), std::string::npos) << name;
    EXPECT_TRUE(rec.files.contains(batch::keyed_hex(key, name))) << name;
  }
  const auto settings = batch::settings_text(f.request(inputs), false, f.vault, nullptr);
  ASSERT_TRUE(settings);
  EXPECT_NE(settings->find("John Smith"), std::string::npos) << *settings;
  EXPECT_EQ(rec.settings, batch::keyed_hex(key, *settings));
  EXPECT_EQ(text.find(report::sha256_hex(*settings)), std::string::npos);

  // Another seed: the same folder's entries no longer match, so every input is done again.
  auto r = f.request(inputs);
  r.seed[0] ^= 1;
  auto again = f.run(r);
  EXPECT_EQ(statuses(again), "done done done");
  EXPECT_EQ(again.resume_reset, "settings");
}

TEST(BatchRun, TicksAllAndAuto) {
  Fixture f;
  // A name, an address and a number are automatic; the two lone numbers are loose rule hits to review.
  const fs::path in = f.put("t.txt",
                            "Dear Mr John Smith,\nRoom 12345 and 4567.\n"
                            "Mail john.smith@example.com or call +44 20 7946 0958.\n");
  auto state = f.vault.load(f.id);
  ASSERT_TRUE(state);
  auto prepared = pipeline::prepare(*state, in, "share", nullptr, nullptr);
  ASSERT_TRUE(prepared);
  const std::uint64_t detections = prepared->detections.size();
  const std::uint64_t automatic = pipeline::default_selection(prepared->detections).size();
  ASSERT_EQ(detections, 5u);
  ASSERT_EQ(automatic, 3u);
  for (const auto& [ticks, want] : {std::pair{batch::BatchTicks::All, detections},
                                    std::pair{batch::BatchTicks::Auto, automatic}}) {
    auto r = f.request({in});
    r.ticks = ticks;
    r.restart = true;
    auto s = f.run(r);
    ASSERT_EQ(s.done, 1u) << s.items[0].error.value_or("");
    EXPECT_EQ(s.items[0].detections, detections);
    EXPECT_EQ(s.items[0].ticked, want);
    EXPECT_EQ(s.items[0].review_left, detections - want);
  }
}

}  // namespace
