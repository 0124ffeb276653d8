// Black-box tests of the command "usage": the built program with a scratch --data-dir.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "desktop/src/settings.h"
#include "desktop/src/usage_stats.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Ran;

class Tool {
 public:
  Tool() {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(io());
  }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path io() const { return dir_.path() / "io"; }
  fs::path records() const { return data() / "usage-stats" / "records.jsonl"; }
  Ran run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--data-dir", data().string()});
    return cli_test::run_program(args, {{"HOME", (dir_.path() / "home").string()}}, io());
  }

 private:
  vault_test::Scratch dir_;
};

std::string usage() { return std::string(cli::usage_text()) + "\n"; }

std::string record_line(const char* hour, const char* format, bool written) {
  usage_stats::UsageRecord r;
  r.kind = "file";
  r.hour_utc = hour;
  r.format = format;
  r.profile = "upload";
  r.app_version = "0.5.1";
  r.rules_version = "r1";
  r.in_batch = false;
  if (written)
    r.replaced = usage_stats::KindCounts{};
  else
    r.refused = 1;
  return r.to_json() + "\n";
}

TEST(CliUsage, FreshStatusExportAndRefusals) {
  Tool tool;
  const std::string d = tool.data().string();
  Ran r = tool.run({"usage"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "usage statistics: off\n0 files (0 written, 0 refused), 0 batches\nrecords: " + d +
                       "/usage-stats/records.jsonl\n");
  EXPECT_FALSE(fs::exists(tool.data() / "usage-stats"));

  r = tool.run({"usage", "status", "--json"});
  EXPECT_EQ(r.out,
            "{\n  \"batches\": 0,\n  \"byFormat\": {},\n  \"enabled\": false,\n  \"files\": 0,\n  \"first\": "
            "null,\n  \"last\": null,\n  \"path\": \"" +
                d + "/usage-stats/records.jsonl\",\n  \"refused\": 0,\n  \"written\": 0\n}\n");

  r = tool.run({"usage", "export", d + "/x.csv"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "0 rows written to " + d + "/x.csv\n");
  EXPECT_TRUE(vault_test::slurp(tool.data() / "x.csv").starts_with("\xEF\xBB\xBFkind,hour_utc,"));

  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  const Refusal REFUSALS[] = {
      {{"usage", "clear"}, "usage clear deletes every usage record: add --yes"},
      {{"usage", "export"}, "usage export <file.csv>"},
      {{"usage", "bogus"}, "usage [on | off | status | export <file.csv> | clear --yes] (got bogus)"},
      {{"usage", "ON"}, "usage [on | off | status | export <file.csv> | clear --yes] (got ON)"},
  };
  fs::create_directories(tool.records().parent_path());
  const std::string kept = record_line("2025-01-01 10:00", "pdf", true);
  vault_test::spit(tool.records(), kept);
  for (const Refusal& c : REFUSALS) {
    r = tool.run(c.args);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + "\n" + usage());
  }
  EXPECT_EQ(vault_test::slurp(tool.records()), kept);

  // A target that cannot be written is an input error with the system's text.
  r = tool.run({"usage", "export", d + "/no/such/x.csv"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err, "");
}

TEST(CliUsage, OnKeepsOtherSettingsAndStatusShowsRecords) {
  Tool tool;
  settings::AppSettings before;
  before.pdf_raster_only = true;
  before.handoff_endpoint = "https://example.invalid/h";
  before.eml_policy.max_depth = 1;
  fs::create_directories(tool.data());
  vault_test::spit(tool.data() / "settings.json", settings::to_text(before));

  Ran r = tool.run({"usage", "on"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("usage statistics: on\n"));
  auto after = settings::from_text(vault_test::slurp(tool.data() / "settings.json"));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->usage_stats);
  after->usage_stats = false;
  EXPECT_EQ(*after, before);

  fs::create_directories(tool.records().parent_path());
  vault_test::spit(tool.records(), record_line("2025-01-02 10:00", "pdf", true) +
                                       record_line("2025-01-01 09:00", "docx", true) +
                                       record_line("2025-01-03 08:00", "md", false) + "not a record\n");
  r = tool.run({"usage"});
  EXPECT_EQ(r.out,
            "usage statistics: on\n3 files (2 written, 1 refused), 0 batches\n"
            "from 2025-01-01 09:00 to 2025-01-03 08:00 (UTC, to the hour)\n"
            "written by format: docx 1, pdf 1\nrecords: " +
                tool.records().string() + "\n");

  r = tool.run({"usage", "clear", "--yes", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"cleared\": 3\n}\n");
  EXPECT_FALSE(fs::exists(tool.records()));
  r = tool.run({"usage", "clear", "--yes"});
  EXPECT_EQ(r.out, "0 usage records deleted\n");

  r = tool.run({"usage", "off"});
  EXPECT_TRUE(r.out.starts_with("usage statistics: off\n"));
}

}  // namespace
