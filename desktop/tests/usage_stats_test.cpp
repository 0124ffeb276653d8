#include "desktop/src/usage_stats.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/rulepack.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

class Install {
 public:
  Install() : host_(host::Host::make(dir_.path() / "data", dir_.path() / "config", {dir_.path() / "data"})) {}
  const host::Host& host() const { return host_; }
  fs::path root() const { return dir_.path(); }
  fs::path records() const { return usage_stats::records_path(host_); }
  void enable(bool on) const { ASSERT_TRUE(usage_stats::set_enabled(host_, on)); }

 private:
  vault_test::Scratch dir_;
  host::Host host_;
};

usage_stats::UsageRecord file_record(const std::string& hour, const std::string& format) {
  usage_stats::UsageRecord r;
  r.kind = "file";
  r.hour_utc = hour;
  r.format = format;
  r.profile = "upload";
  r.app_version = "0.5.1";
  r.rules_version = "r1";
  r.in_batch = false;
  r.replaced = usage_stats::KindCounts{};
  return r;
}

std::string report_json(const std::string& app_version) {
  report::RedactionReport r;
  r.app_version = app_version;
  r.rules_version = "..rules-7";
  r.preset = "upload";
  r.date_shift = true;
  r.overlay_id = "acme overlay";
  r.categories = {{"person", 2, 1},         {"DATE", 3, 0},    {"LOCATION", 4, 0}, {"CODENAME", 1, 0},
                  {"EN_STREET_ADDR", 5, 0}, {"company", 6, 0}, {"EMAIL", 7, 2}};
  return r.to_json();
}

TEST(UsageValues, FormatProfileTokenHour) {
  EXPECT_EQ(usage_stats::format_of("/x/X.PDF"), "pdf");
  EXPECT_EQ(usage_stats::format_of("/x/a.Docx"), "docx");
  EXPECT_EQ(usage_stats::format_of("/x/x.tar.gz"), "other");
  EXPECT_EQ(usage_stats::format_of("/x/README"), "other");
  EXPECT_EQ(usage_stats::format_of("/x/.md"), "other");
  EXPECT_EQ(usage_stats::profile_of("Upload"), "other");
  EXPECT_EQ(usage_stats::profile_of("km_archive"), "km_archive");
  EXPECT_EQ(usage_stats::token(" 1.2.3! "), "1.2.3");
  EXPECT_EQ(usage_stats::token("..-_v2 beta"), "v2beta");
  EXPECT_EQ(usage_stats::token("-._ !"), "");
  EXPECT_EQ(usage_stats::token(std::string(70, 'a')), std::string(64, 'a'));
  EXPECT_EQ(usage_stats::hour_text(-5), "1970-01-01 00:00");
  EXPECT_EQ(usage_stats::hour_text(1741356309), "2025-03-07 14:00");
  EXPECT_EQ(usage_stats::hour_text(951782400 + 3599), "2000-02-29 00:00");
}

TEST(UsageRecord, ReadingRules) {
  const auto batch_line = usage_stats::UsageRecord::parse(
      R"({"schema":1,"kind":"batch","hour_utc":"2025-01-01 10:00","profile":"upload","app_version":"0.5.1",)"
      R"("rules_version":"r","overlay_id":"","refused":0,"files":5,"written":3,"seconds":9,"extra":[1]})");
  ASSERT_TRUE(batch_line);
  EXPECT_FALSE(batch_line->format);
  EXPECT_FALSE(batch_line->in_batch);
  EXPECT_EQ(batch_line->files, 5u);

  const std::string good = file_record("2025-01-01 10:00", "pdf").to_json();
  EXPECT_EQ(usage_stats::UsageRecord::parse(good), file_record("2025-01-01 10:00", "pdf"));
  struct Bad {
    std::string line;
    const char* why;
  };
  const Bad BAD[] = {
      {R"({"schema":1,"kind":"file","hour_utc":"h","profile":"p","app_version":"a","rules_version":"r","refused":0})",
       "no overlay_id"},
      {R"({"schema":1,"kind":"thing","hour_utc":"h","profile":"p","app_version":"a","rules_version":"r","overlay_id":"","refused":0})",
       "unknown kind"},
      {R"({"schema":1,"schema":1,"kind":"file","hour_utc":"h","profile":"p","app_version":"a","rules_version":"r","overlay_id":"","refused":0})",
       "a key twice"},
      {R"({"schema":-1,"kind":"file","hour_utc":"h","profile":"p","app_version":"a","rules_version":"r","overlay_id":"","refused":0})",
       "negative schema"},
      {good.substr(0, good.size() - 1), "cut short"},
      {"", "blank"},
  };
  for (const Bad& b : BAD) EXPECT_FALSE(usage_stats::UsageRecord::parse(b.line)) << b.why;
}

TEST(UsageRecords, WrittenRefusedAndBatchRecords) {
  const std::string report = report_json(" 1.2.3! ");
  const auto written = usage_stats::written_record("/in/a.DOCX", report, "share", false, "2025-01-01 10:00");
  EXPECT_EQ(written.to_json(),
            R"({"schema":1,"kind":"file","hour_utc":"2025-01-01 10:00","format":"docx","profile":"share",)"
            R"("app_version":"1.2.3","rules_version":"rules-7","overlay_id":"acmeoverlay","in_batch":false,)"
            R"("refused":0,"replaced":{"person":2,"organization":6,"address":5,"code_name":1,"place":4,)"
            R"("date_shift":3,"other":7}})");

  // A report that does not parse still gives a record: seven zero counts, the program's versions.
  const auto unread = usage_stats::written_record("/in/a.txt", "{not json", "upload", true, "h");
  EXPECT_EQ(unread.replaced, usage_stats::KindCounts{});
  EXPECT_EQ(unread.app_version, "0.5.1");
  EXPECT_EQ(unread.rules_version, usage_stats::token(rulepack::active()->version));
  EXPECT_EQ(unread.overlay_id, "");

  vault_test::Scratch dir;
  vault_test::spit(dir.path() / "r.json", report);
  batch::BatchSummary s;
  s.app_version = "0.5.1";
  s.preset = "red_team";
  s.started_unix = 100;
  s.finished_unix = 90;  // a clock that went back
  s.total = 5;
  for (int i = 0; i < 5; ++i) {
    batch::BatchItem it =
        batch::BatchItem::blank(dir.path() / ("f" + std::to_string(i) + ".pdf"), "", "red_team");
    it.status = i < 3    ? batch::ItemStatus::Done
                : i == 3 ? batch::ItemStatus::Failed
                         : batch::ItemStatus::Skipped;
    if (i < 3) it.report_json_path = (dir.path() / "r.json").string();
    if (i == 3) it.refusal_summary = "1 survives";
    s.items.push_back(it);
  }
  const auto records = usage_stats::batch_records(s, "h");
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[3].refused, 1u);
  EXPECT_FALSE(records[3].replaced);
  EXPECT_EQ(records[3].in_batch, true);
  const auto& b = records[4];
  EXPECT_EQ(
      b.to_json(),
      R"({"schema":1,"kind":"batch","hour_utc":"h","profile":"red_team","app_version":"0.5.1",)"
      R"("rules_version":"rules-7","overlay_id":"acmeoverlay","refused":1,"files":5,"written":3,"seconds":0})");
}

TEST(UsageFile, SettingOffRecordsNothing) {
  Install in;
  usage_stats::record_refused(in.host(), "/x/a.pdf", "upload", false);
  usage_stats::record_written(in.host(), "/x/a.pdf", "/x/none.json", "upload", false);
  usage_stats::record_batch(in.host(), batch::BatchSummary{});
  EXPECT_FALSE(fs::exists(in.host().data_dir() / "usage-stats"));
  EXPECT_FALSE(usage_stats::status(in.host()).enabled);

  in.enable(true);
  usage_stats::record_written(in.host(), "/x/a.pdf", "/x/none.json", "upload", false);
  usage_stats::record_refused(in.host(), "/x/b.md", "upload", false);
  const auto s = usage_stats::status(in.host());
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.files, 2u);
  EXPECT_EQ(s.written, 1u);
  EXPECT_EQ(s.refused, 1u);
  EXPECT_EQ(s.by_format, (std::map<std::string, std::uint64_t>{{"pdf", 1}}));
}

TEST(UsageFile, PartialLastLineStaysApart) {
  Install in;
  fs::create_directories(in.records().parent_path());
  vault_test::spit(in.records(), file_record("2025-01-01 09:00", "md").to_json() + "\n{\"schema\":1,\"ki");
  const auto r = file_record("2025-01-02 10:00", "pdf");
  ASSERT_TRUE(usage_stats::append(in.host(), {r}));
  EXPECT_TRUE(vault_test::slurp(in.records()).ends_with("{\"schema\":1,\"ki\n" + r.to_json() + "\n"));
  const auto all = usage_stats::read_all(in.host());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1], r);
  const auto s = usage_stats::status(in.host());
  EXPECT_EQ(s.first, "2025-01-01 09:00");
  EXPECT_EQ(s.last, "2025-01-02 10:00");
  EXPECT_EQ(usage_stats::clear(in.host()), 2u);  // the unreadable line goes too, uncounted
  EXPECT_FALSE(fs::exists(in.records()));
  EXPECT_TRUE(fs::exists(in.records().parent_path() / "records.lock"));
}

// An append that the disk cuts short (here a file-size limit a few bytes past the file's end) fails
// and takes back what it wrote: the file is as it was, and the next append adds whole lines.
TEST(UsageFile, AnAppendCutShortLeavesTheFileAsItWas) {
  Install in;
  const auto first = file_record("2025-01-01 09:00", "md");
  ASSERT_TRUE(usage_stats::append(in.host(), {first}));
  const std::string before = vault_test::slurp(in.records());
  const auto r = file_record("2025-01-02 10:00", "pdf");
  const pid_t child = vault_test::spawn([&] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlim_t cut = before.size() + 10;
    const rlimit limit{cut, cut};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    return !usage_stats::append(in.host(), {r});
  });
  const int status = vault_test::wait_for(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the append did not fail";
  EXPECT_EQ(vault_test::slurp(in.records()), before);
  ASSERT_TRUE(usage_stats::append(in.host(), {r}));
  EXPECT_EQ(vault_test::slurp(in.records()), before + r.to_json() + "\n");
}

TEST(UsageFile, MissingOrNotUtf8ReadsAsNone) {
  Install in;
  const auto empty = usage_stats::status(in.host());
  EXPECT_EQ(empty.to_json(),
            R"({"enabled":false,"path":")" + in.records().string() +
                R"(","files":0,"written":0,"refused":0,"batches":0,"first":null,"last":null,"byFormat":{}})");
  EXPECT_FALSE(fs::exists(in.records().parent_path()));
  EXPECT_EQ(usage_stats::clear(in.host()), 0u);

  fs::create_directories(in.records().parent_path());
  vault_test::spit(in.records(), file_record("h", "pdf").to_json() + "\n\xff\n");
  EXPECT_TRUE(usage_stats::read_all(in.host()).empty());
  EXPECT_EQ(usage_stats::clear(in.host()), 0u);
  EXPECT_FALSE(fs::exists(in.records()));
}

TEST(UsageCsv, BomHeaderCrlfAndQuoting) {
  Install in;
  const fs::path target = in.root() / "out.csv";
  const std::string BOM_HEADER =
      "\xEF\xBB\xBFkind,hour_utc,format,profile,app_version,rules_version,overlay_id,in_batch,refused,person,"
      "organization,address,code_name,place,date_shift,other,files,written,seconds\r\n";
  EXPECT_EQ(usage_stats::export_csv(in.host(), target), 0u);
  EXPECT_EQ(vault_test::slurp(target), BOM_HEADER);

  auto r = file_record("2025-01-01 10:00", "pdf");
  r.profile = "a,\"b\"";  // no reader makes this; the cell rule must hold anyway
  r.replaced = usage_stats::KindCounts{1, 2, 3, 4, 5, 6, 7};
  usage_stats::UsageRecord b;
  b.kind = "batch";
  b.hour_utc = "2025-01-01 11:00";
  b.profile = "upload";
  b.app_version = "0.5.1";
  b.rules_version = "r1";
  b.refused = 1;
  b.files = 5;
  b.written = 3;
  b.seconds = 42;
  ASSERT_TRUE(usage_stats::append(in.host(), {r, b}));
  EXPECT_EQ(usage_stats::export_csv(in.host(), target), 2u);
  EXPECT_EQ(vault_test::slurp(target),
            BOM_HEADER + "file,2025-01-01 10:00,pdf,\"a,\"\"b\"\"\",0.5.1,r1,,0,0,1,2,3,4,5,6,7,,,\r\n" +
                "batch,2025-01-01 11:00,,upload,0.5.1,r1,,,1,,,,,,,,5,3,42\r\n");
  EXPECT_EQ(usage_stats::csv_field("plain"), "plain");
  EXPECT_EQ(usage_stats::csv_field("a\nb"), "\"a\nb\"");
  EXPECT_FALSE(usage_stats::export_csv(in.host(), in.root() / "no-such-folder" / "x.csv"));
}

// An export onto the records file, by its own path or through a link, would replace the records
// with their CSV: it is refused and the records stay.
TEST(UsageCsv, AnExportOntoTheRecordsFileIsRefused) {
  Install in;
  ASSERT_TRUE(usage_stats::append(in.host(), {file_record("2025-01-01 10:00", "pdf")}));
  const std::string before = vault_test::slurp(in.records());
  const fs::path link = in.root() / "usage.csv";
  fs::create_symlink(in.records(), link);
  for (const fs::path& target : {in.records(), link}) {
    SCOPED_TRACE(target.string());
    const auto exported = usage_stats::export_csv(in.host(), target);
    ASSERT_FALSE(exported);
    EXPECT_NE(exported.error().find("usage record file"), std::string::npos) << exported.error();
    EXPECT_EQ(vault_test::slurp(in.records()), before);
    EXPECT_EQ(usage_stats::read_all(in.host()).size(), 1u);
  }
}

TEST(UsageFile, ConcurrentAppendsFromProcessesAndThreads) {
  Install in;
  const usage_stats::UsageRecord r = file_record("2025-01-01 10:00", "docx");
  auto write_many = [&] {
    for (int i = 0; i < 500; ++i) (void)usage_stats::append(in.host(), {r});
  };
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      write_many();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(usage_stats::read_all(in.host()).size(), 1000u);

  std::thread a(write_many), b(write_many);
  a.join();
  b.join();
  const std::string text = vault_test::slurp(in.records());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000);
  EXPECT_EQ(usage_stats::read_all(in.host()).size(), 2000u);
}

TEST(UsageCommands, PageCommandsOverOneInstallation) {
  vault_test::Scratch dir;
  const host::App app{dir.path()};
  auto s = usage_stats::set_usage_stats(app, true);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->path, (dir.path() / "usage-stats" / "records.jsonl").string());
  auto h = host::host(app);
  ASSERT_TRUE(h);
  usage_stats::record_refused(*h, "/x/a.eml", "upload", false);
  EXPECT_EQ(usage_stats::get_usage_stats(app)->refused, 1u);
  EXPECT_EQ(usage_stats::export_usage_stats(app, dir.path() / "u.csv"), 1u);
  s = usage_stats::clear_usage_stats(app);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->files, 0u);
  EXPECT_TRUE(s->enabled);
  // Turning it off keeps the records; settings that cannot be read stop the switch.
  usage_stats::record_refused(*h, "/x/a.eml", "upload", false);
  EXPECT_EQ(usage_stats::set_usage_stats(app, false)->files, 1u);
  vault_test::spit(dir.path() / "settings.json", "{");
  EXPECT_FALSE(usage_stats::set_usage_stats(app, true));
  EXPECT_FALSE(usage_stats::get_usage_stats(app)->enabled);
}

}  // namespace
