// Black-box runs of `apply` when the file system says no: a file-size limit that cuts one of the
// files the run writes (RLIMIT_FSIZE; the program ignores SIGXFSZ, so such a write fails with EFBIG,
// as on a full disk), and output folders that cannot be made. After each failure the input is unchanged, no
// file stands under an output's or a report's name, no temporary is left beside them or in the
// vault, the vault still opens, and a run without the fault writes an output that holds no value.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using cli_test::MatterTool;
using cli_test::Ran;

const std::string MEMO = "Call +44 20 7946 0958 or write to jane.roe@example.com today.\n";
const std::vector<std::string> VALUES = {"7946 0958", "jane.roe@example.com"};

// While it lives, files this process and its children write stop at `bytes` (the soft limit; the
// hard one stays), and SIGXFSZ has its default action, which kills the writer: a spawned program
// inherits both, so it must ignore the signal itself to see EFBIG (as it would under `ulimit -f`).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    ::sigaction(SIGXFSZ, &by_default, &old_action_);
    const rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;  // restores once
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }

 private:
  rlimit old_{};
  struct sigaction old_action_ {};
};

std::uintmax_t size_of(const fs::path& p) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The regular files under `folder` (links not followed), as paths relative to it.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

// What every failed run must leave: the input as it was and nothing else under the documents
// folder, no temporary in the vault, a vault that opens; then a run without the fault succeeds and
// its output holds none of the values.
void expect_whole_after_failure(const MatterTool& tool, const fs::path& input, const std::string& what) {
  EXPECT_EQ(vault_test::slurp(input), MEMO) << what;
  for (const std::string& f : files_under(tool.data()))
    EXPECT_FALSE(f.ends_with(".tmp")) << what << ": " << f;
  const Ran listed = tool.run({"matters"});
  EXPECT_EQ(listed.code, 0) << what << ": " << listed.err;
  EXPECT_NE(listed.out.find(tool.matter()), std::string::npos) << what;
}

void expect_run_again_succeeds(const MatterTool& tool, const fs::path& input, const std::string& what) {
  const Ran again = tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
  ASSERT_EQ(again.code, 0) << what << ": " << again.err;
  const fs::path output = tool.docs() / "Redacted" / "memo.redacted.txt";
  const std::string written = vault_test::slurp(output);
  ASSERT_FALSE(written.empty()) << what;
  for (const std::string& v : VALUES) EXPECT_EQ(written.find(v), std::string::npos) << what << ": " << v;
  for (const char* report : {".report.json", ".report.docx", ".report.pdf"})
    EXPECT_GT(size_of(tool.docs() / "Redacted" / "Reports" / ("memo.redacted.txt" + std::string(report))), 0u)
        << what << ": " << report;
}

// The sizes of what one run writes, from a run in a matter of its own.
struct Sizes {
  std::uintmax_t stored_state = 0;  // the matter's state before the run
  std::uintmax_t json = 0, docx = 0, pdf = 0;
};

Sizes measured_sizes() {
  MatterTool tool("Sizes");
  Sizes s;
  for (const auto& e : fs::directory_iterator(tool.data() / "vault"))
    if (e.path().extension() == ".vault") s.stored_state = size_of(e.path());
  const Ran r = tool.apply("memo.txt", MEMO);
  EXPECT_EQ(r.code, 0) << r.err;
  const fs::path reports = tool.docs() / "Redacted" / "Reports";
  s.json = size_of(reports / "memo.redacted.txt.report.json");
  s.docx = size_of(reports / "memo.redacted.txt.report.docx");
  s.pdf = size_of(reports / "memo.redacted.txt.report.pdf");
  return s;
}

// A limit that cuts a file the run writes: the run fails with exit code 3 and says that nothing was
// left (never that the vault could not be undone: the state it would write back is smaller than
// what was cut, or was never replaced), and everything stays whole.
TEST(CliDiskFailures, AFileSizeLimitLeavesNothingHalfWritten) {
  const Sizes s = measured_sizes();
  ASSERT_TRUE(s.stored_state > 0 && s.json > 0 && s.docx > s.json && s.pdf > s.docx);
  struct Case {
    const char* what;
    rlim_t limit;
  };
  const Case CASES[] = {
      {"below the stored state: the save itself fails", s.stored_state / 2},
      {"between the JSON and the Word report", (s.json + s.docx) / 2},
      {"between the Word and the PDF report", (s.docx + s.pdf) / 2},
  };
  for (const Case& c : CASES) {
    MatterTool tool("Limits");
    const fs::path input = tool.docs() / "memo.txt";
    vault_test::spit(input, MEMO);
    Ran failed;
    {
      const FileSizeLimit limit(c.limit);
      failed = tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
    }
    EXPECT_EQ(failed.code, 3) << c.what << ": " << failed.err;
    EXPECT_NE(failed.err.find("File too large; no output, report or vault change was left"),
              std::string::npos)
        << c.what << ": " << failed.err;
    EXPECT_EQ(files_under(tool.docs()), std::vector<std::string>{"memo.txt"}) << c.what;
    EXPECT_FALSE(fs::exists(tool.docs() / "Redacted")) << c.what << ": a folder the run made stays";
    expect_whole_after_failure(tool, input, c.what);
    expect_run_again_succeeds(tool, input, c.what);
  }
}

// An output already there (from the same input, which a new run replaces, or from an earlier
// version of it, beside which the new one takes another name) stays whole, with its reports, when
// the run that follows it fails at its PDF report.
TEST(CliDiskFailures, AnEarlierOutputStaysWholeWhenTheNextRunFails) {
  const Sizes s = measured_sizes();
  ASSERT_TRUE(s.docx > 0 && s.pdf > s.docx);
  struct Case {
    const char* what;
    std::string second;  // the input's text for the failing run
  };
  const Case CASES[] = {
      {"the same input again", MEMO},
      {"the input changed since", "Call +44 20 7946 0959 or write to jane.roe@example.com today.\n"},
  };
  for (const Case& c : CASES) {
    MatterTool tool("Earlier");
    const Ran first = tool.apply("memo.txt", MEMO);
    ASSERT_EQ(first.code, 0) << c.what << ": " << first.err;
    std::vector<std::string> names = files_under(tool.docs());
    std::vector<std::string> bytes;
    for (const std::string& n : names) bytes.push_back(vault_test::slurp(tool.docs() / n));
    const fs::path input = tool.docs() / "memo.txt";
    vault_test::spit(input, c.second);
    Ran failed;
    {
      const FileSizeLimit limit((s.docx + s.pdf) / 2);
      failed = tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
    }
    EXPECT_EQ(failed.code, 3) << c.what << ": " << failed.err;
    EXPECT_EQ(files_under(tool.docs()), names) << c.what;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] != "memo.txt") EXPECT_EQ(vault_test::slurp(tool.docs() / names[i]), bytes[i]) << c.what;
    EXPECT_EQ(vault_test::slurp(input), c.second) << c.what;
  }
}

// Output folders that cannot be made or written: the run fails before anything is written.
TEST(CliDiskFailures, AnOutputFolderThatCannotBeMadeWritesNothing) {
  struct Case {
    const char* what;
    // Puts the obstacle in place; false when it cannot stop this process (root ignores modes).
    std::function<bool(const fs::path& docs)> block;
    std::function<void(const fs::path& docs)> clear;
  };
  const Case CASES[] = {
      {"a file where the Redacted folder goes",
       [](const fs::path& docs) {
         vault_test::spit(docs / "Redacted", "not a folder");
         return true;
       },
       [](const fs::path& docs) { fs::remove(docs / "Redacted"); }},
      {"a read-only Redacted folder",
       [](const fs::path& docs) {
         fs::create_directory(docs / "Redacted");
         ::chmod((docs / "Redacted").c_str(), 0555);
         return ::access((docs / "Redacted").c_str(), W_OK) != 0;
       },
       [](const fs::path& docs) { ::chmod((docs / "Redacted").c_str(), 0755); }},
  };
  for (const Case& c : CASES) {
    MatterTool tool("Folders");
    const fs::path input = tool.docs() / "memo.txt";
    vault_test::spit(input, MEMO);
    if (!c.block(tool.docs())) {
      c.clear(tool.docs());
      std::printf("skipped \"%s\": this user writes through folder modes\n", c.what);
      continue;
    }
    const Ran failed = tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
    EXPECT_EQ(failed.code, 3) << c.what << ": " << failed.err;
    EXPECT_NE(failed.err.find("nothing was written"), std::string::npos) << c.what << ": " << failed.err;
    for (const std::string& f : files_under(tool.docs()))
      EXPECT_TRUE(f == "memo.txt" || f == "Redacted") << c.what << ": " << f;
    expect_whole_after_failure(tool, input, c.what);
    c.clear(tool.docs());
    expect_run_again_succeeds(tool, input, c.what);
  }
}

}  // namespace
