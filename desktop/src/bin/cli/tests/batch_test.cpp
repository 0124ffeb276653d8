// The batch command: the closing text from a summary, and black-box runs of the built program over a
// scratch folder of small files (progress lines, closing text, JSON, exit codes).

#include <openssl/rand.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/batch/run.h"
#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/src/keystore.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Ran;

TEST(BatchClosingText, CountsSummaryAndResumeLines) {
  batch::BatchSummary s;
  s.done = 1;
  s.skipped = 2;
  s.failed = 3;
  s.cancelled = 4;
  s.total = 10;
  const std::string head =
      "1 done, 2 skipped (done last time), 3 failed, 4 cancelled, 10 in all\nsummary: ";
  struct Case {
    const char* what;
    void (*change)(batch::BatchSummary&);
    std::string tail;
  };
  const Case CASES[] = {
      {"nothing written", [](batch::BatchSummary&) {}, "(not written)"},
      {"summary", [](batch::BatchSummary& x) { x.summary_json_path = "/o/s.json"; }, "/o/s.json"},
      {"restart wins over a reset",
       [](batch::BatchSummary& x) {
         x.restart = true;
         x.resume_reset = "rules";
       },
       "(not written)\nresume: --restart, nothing from earlier runs reused for these files"},
      {"rules", [](batch::BatchSummary& x) { x.resume_reset = "rules"; },
       "(not written)\nresume: a record was made under another rule pack: the results recorded then were not "
       "reused"},
      {"app", [](batch::BatchSummary& x) { x.resume_reset = "app"; },
       "(not written)\nresume: a record was made by another version of the app: the results recorded then were "
       "not reused"},
      {"settings", [](batch::BatchSummary& x) { x.resume_reset = "settings"; },
       "(not written)\nresume: a record was made under other settings (matter, preset, ticks, PDF mode, report "
       "language, name model loaded or not, word lists): the results recorded then were not reused"},
      {"unreadable", [](batch::BatchSummary& x) { x.resume_reset = "unreadable"; },
       "(not written)\nresume: a record could not be read: the results recorded then were not reused"},
      {"note", [](batch::BatchSummary& x) { x.resume_note = "Is a directory"; },
       "(not written)\nresume record not written (Is a directory): the next run does those files again"},
  };
  for (const Case& c : CASES) {
    batch::BatchSummary x = s;
    c.change(x);
    EXPECT_EQ(cli::batch_closing_text(x), head + c.tail) << c.what;
  }
}

std::string random_key_hex() {
  keystore::Key key{};
  EXPECT_EQ(RAND_bytes(key.data(), static_cast<int>(key.size())), 1);
  return keystore::encode_key(key);
}

// A scratch installation with one matter and a folder of inputs.
class Tool {
 public:
  Tool() : key_(random_key_hex()) {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(io());
    fs::create_directories(docs());
  }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path io() const { return dir_.path() / "io"; }
  fs::path docs() const { return dir_.path() / "docs"; }
  fs::path put(const std::string& name, std::string_view bytes) const {
    vault_test::spit(docs() / name, bytes);
    return docs() / name;
  }
  Ran run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--data-dir", data().string()});
    return cli_test::run_program(args,
                                 {{"HOME", (dir_.path() / "home").string()},
                                  {"ZORERADI_VAULT_KEY_HEX", key_},
                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
                                 io());
  }
  std::string new_matter() const {
    const Ran r = run({"matter", "new", "Case", "--style", "label"});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, 16);
  }

 private:
  vault_test::Scratch dir_;
  std::string key_;
};

// The progress lines' file name and status, "a.txt done"; a line not of the form
// "[i/n] name  status  (h hits, r replaced, t ms)" gives "?".
std::vector<std::string> progress(const std::string& err) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("[")) continue;
    const std::size_t name = line.find("] ");
    const std::size_t tail = line.rfind("  (");
    if (name == std::string::npos || tail == std::string::npos || !line.ends_with(" ms)") ||
        line.find(" hits, ", tail) == std::string::npos || line.find(" replaced, ", tail) == std::string::npos) {
      out.push_back("?");
      continue;
    }
    std::string body = line.substr(name + 2, tail - name - 2);
    const std::size_t gap = body.find("  ");
    if (gap != std::string::npos) body.replace(gap, 2, " ");
    out.push_back(body);
  }
  return out;
}

TEST(BatchCommand, RunsSkipsAndRestarts) {
  Tool tool;
  const std::string matter = tool.new_matter();
  tool.put("a.txt", "Dear Mr John Smith,\nmail john.smith@example.com\n");
  tool.put("b.md", "# Note\nCall +44 20 7946 0958.\n");
  const std::string docs = tool.docs().string();

  const Ran first = tool.run({"batch", docs, "--matter", matter});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(first.err.starts_with("2 files\n[1/2] a.txt  done  (")) << first.err;
  EXPECT_EQ(progress(first.err), (std::vector<std::string>{"a.txt done", "b.md done"})) << first.err;
  const std::string summary_line = "\nsummary: " + (tool.docs() / "Redacted" / "Reports").string() + "/zoreradi-batch-";
  EXPECT_TRUE(first.out.starts_with("2 done, 0 skipped (done last time), 0 failed, 0 cancelled, 2 in all" +
                                    summary_line))
      << first.out;
  EXPECT_TRUE(first.out.ends_with(".json\n")) << first.out;

  const Ran second = tool.run({"batch", docs, "--matter", matter});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(progress(second.err),
            (std::vector<std::string>{"a.txt skipped (done last time)", "b.md skipped (done last time)"}))
      << second.err;
  EXPECT_TRUE(second.out.starts_with("0 done, 2 skipped (done last time), 0 failed, 0 cancelled, 2 in all\n"))
      << second.out;

  const Ran restart = tool.run({"batch", docs, "--matter", matter, "--restart"});
  EXPECT_EQ(restart.code, 0) << restart.err;
  EXPECT_TRUE(restart.out.starts_with("2 done, 0 skipped"));
  EXPECT_TRUE(restart.out.ends_with("\nresume: --restart, nothing from earlier runs reused for these files\n"))
      << restart.out;
}

TEST(BatchCommand, FailuresAndJson) {
  Tool tool;
  const std::string matter = tool.new_matter();
  tool.put("a.txt", "Dear Mr John Smith,\n");
  tool.put("b.docx", "PK\x03\x04 broken");
  tool.put("c.txt", "Nothing here.\n");
  const std::string docs = tool.docs().string();

  const Ran text = tool.run({"batch", docs, "--matter", matter});
  EXPECT_EQ(text.code, 6) << text.err;
  const auto lines = progress(text.err);
  ASSERT_EQ(lines.size(), 3u) << text.err;
  EXPECT_TRUE(lines[1].starts_with("b.docx FAILED: ")) << lines[1];
  EXPECT_TRUE(text.err.ends_with("\n1 of 3 files did not finish\n")) << text.err;
  EXPECT_TRUE(text.out.starts_with("2 done, 0 skipped (done last time), 1 failed, 0 cancelled, 3 in all\n"))
      << text.out;

  const Ran json = tool.run({"batch", docs, "--matter", matter, "--json"});
  EXPECT_EQ(json.code, 6);
  EXPECT_EQ(json.err, "1 of 3 files did not finish\n") << "no progress line with --json";
  const auto summary = nlohmann::json::parse(json.out);
  EXPECT_EQ(summary["schema"], "zoreradi.batch/1");
  EXPECT_EQ(summary["total"], 3);
  EXPECT_EQ(summary["failed"], 1);
  EXPECT_EQ(summary["skipped"], 2);
  EXPECT_FALSE(summary.contains("resumeReset"));
  EXPECT_FALSE(summary.contains("resumeNote"));
  EXPECT_FALSE(summary.contains("overlayId"));
  EXPECT_FALSE(summary["items"][0].contains("error"));
  EXPECT_TRUE(summary["items"][1].contains("error"));
  EXPECT_TRUE(summary["items"][1].contains("inputSha256"));
  EXPECT_FALSE(summary["items"][1].contains("outputPath"));
  // Keys in ascending byte order, two-space indent.
  EXPECT_TRUE(json.out.starts_with("{\n  \"appVersion\": \"0.5.1\",\n  \"cancelled\": 0,\n")) << json.out;
}

TEST(BatchCommand, RefusalsBeforeTheRun) {
  Tool tool;
  tool.put("a.redacted.txt", "done before");
  fs::create_directories(tool.docs() / "Redacted" / "Reports");
  tool.put("Redacted/Reports/a.redacted.txt.report.json", "{}");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string docs = tool.docs().string();
  const Case CASES[] = {
      {{"batch"}, 1, "batch <path>...\n"},
      {{"batch", docs + "/missing"}, 2, "no such path: " + docs + "/missing\n"},
      {{"batch", docs, "--matter", "x"}, 2,
       "Nothing to process under the chosen paths (docx / xlsx / pptx / pdf / txt / md / eml; produced files and "
       "reports are skipped).\n"},
  };
  for (const Case& c : CASES) {
    const Ran r = tool.run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.size();
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  EXPECT_FALSE(fs::exists(tool.data() / "vault")) << "the vault is opened after expansion";
  tool.put("b.txt", "text");
  const Ran r = tool.run({"batch", docs});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("--matter <id or name> is required\n")) << r.err;
}

// The summary files on disk, read by Python's zipfile (every part of the Word file) and pdftotext, hold
// neither the client's name that a folder of inputs carries nor the inputs' own names, also when a
// file's failure message names its paths there; the progress line on the user's screen keeps them.
TEST(BatchCommand, SummaryFilesKeepNoFolderName) {
  Tool tool;
  const std::string matter = tool.new_matter();
  ASSERT_EQ(tool.run({"deny", "add", "John Smith", "--matter", matter, "--type", "person"}).code, 0);
  const fs::path folder = tool.docs() / "John Smith";
  fs::create_directories(folder / "Redacted" / "Reports" / "k.redacted.txt.report.json");
  tool.put("John Smith/k.txt", "Letter to Mr John Smith.\n");
  tool.put("John Smith/Smith letter.txt", "Mr John Smith called.\n");

  const Ran r = tool.run({"batch", folder.string(), "--matter", matter});
  EXPECT_EQ(r.code, 6) << r.err;
  EXPECT_NE(r.err.find("k.txt  FAILED: " + (folder / "Redacted" / "Reports").string()), std::string::npos)
      << r.err;
  const std::string mark = "\nsummary: ";
  const std::size_t at = r.out.find(mark);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string json_path = r.out.substr(at + mark.size(), r.out.find('\n', at + 1) - at - mark.size());
  ASSERT_TRUE(json_path.ends_with(".json")) << r.out;
  const std::string base = json_path.substr(0, json_path.size() - 5);

  const std::string oracle = std::string(ZR_SOURCE_ROOT) + "/desktop/tests/support/office_oracle.py";
  struct Reader {
    const char* what;
    std::vector<std::string> argv;
  };
  const Reader READERS[] = {
      {"json",
       {"/usr/bin/python3", "-c", "import sys; print(open(sys.argv[1], encoding='utf-8').read())",
        json_path}},
      {"docx", {"/usr/bin/python3", oracle, "grep", base + ".docx", "Smith", "smith"}},
      {"docx text", {"/usr/bin/python3", oracle, "open", base + ".docx"}},
      {"pdf", {"pdftotext", base + ".pdf", "-"}},
  };
  for (const Reader& reader : READERS) {
    const zip_fixture::Run read = zip_fixture::run(reader.argv);
    ASSERT_EQ(read.status, 0) << reader.what;
    EXPECT_EQ(read.out.find("Smith"), std::string::npos) << reader.what << ":\n" << read.out;
  }
  // The failure is still told, below the folder.
  const zip_fixture::Run json = zip_fixture::run(READERS[0].argv);
  EXPECT_NE(json.out.find("Redacted/Reports/k.redacted.txt.report.json: "), std::string::npos) << json.out;
}

}  // namespace
