// Black-box runs of the file commands on a file whose name is not UTF-8 ("bad\xff.txt", as disks
// written by older systems hold): each takes the file it names, writes its outputs under names made
// from the same bytes, and shows the name escaped ("bad\xff.txt" as text) wherever it prints it, so
// that its JSON stays UTF-8. A UTF-8 twin of the file ("good.txt") run alongside gives what every
// name must be, its stem swapped. The folders are listed by Python on bytes.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using cli_test::MatterTool;
using cli_test::Ran;

const std::string BAD = "bad\xff";      // the stem as bytes
const std::string SHOWN = "bad\\xff";  // as the tool shows it
const std::string LETTER = "Call +44 20 7946 0958 or write to jane.roe@example.com today.\n";
const std::vector<std::string> VALUES = {"7946 0958", "jane.roe@example.com"};

// Python's listing of a folder's entries as bytes, sorted, one Python bytes literal a line.
std::string listed(const fs::path& folder, const fs::path& scratch) {
  const Ran r = cli_test::run_exe(
      "/usr/bin/python3",
      {"-c", "import os, sys\nfor n in sorted(os.listdir(os.fsencode(sys.argv[1]))): print(repr(n))", folder.string()},
      {}, scratch);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

// Python's repr of a bytes name, as `listed` prints it.
std::string repr(std::string name) {
  std::string out = "b'";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '\'' && c != '\\') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    }
  }
  return out + "'";
}

// `text` with every "good" made `to`.
std::string swapped(std::string text, const std::string& to) {
  for (std::size_t at = text.find("good"); at != std::string::npos; at = text.find("good", at + to.size()))
    text.replace(at, 4, to);
  return text;
}

// The file's bytes hold none of the values.
void expect_clean(const fs::path& file) {
  const std::string bytes = vault_test::slurp(file);
  EXPECT_FALSE(bytes.empty()) << file;
  for (const std::string& v : VALUES) EXPECT_EQ(bytes.find(v), std::string::npos) << file << " holds " << v;
}

TEST(CliFileNames, FileCommandsTakeTheNameAsBytes) {
  MatterTool tool("Names");
  vault_test::spit(tool.docs() / (BAD + ".txt"), LETTER);
  vault_test::spit(tool.docs() / "good.txt", LETTER);
  const fs::path redacted = tool.docs() / "Redacted";
  const fs::path reports = redacted / "Reports";

  // detect: the file is read; the JSON names it escaped.
  const Ran detected = tool.run({"detect", (tool.docs() / (BAD + ".txt")).string(), "--matter", tool.matter(),
                                 "--json"});
  ASSERT_EQ(detected.code, 0) << detected.err;
  ASSERT_TRUE(nlohmann::json::accept(detected.out)) << detected.out;
  EXPECT_EQ(nlohmann::json::parse(detected.out).value("file", ""), (tool.docs() / (SHOWN + ".txt")).string());
  EXPECT_NE(detected.out.find("jane.roe@example.com"), std::string::npos);

  // apply: outputs and reports named from the bytes, as the twin's are from its name.
  for (const std::string& stem : {std::string("good"), BAD}) {
    const Ran r = tool.run({"apply", (tool.docs() / (stem + ".txt")).string(), "--matter", tool.matter(),
                            "--ticks", "all", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    if (stem == BAD) {
      const auto value = nlohmann::json::parse(r.out);
      EXPECT_EQ(value.value("output", ""), (redacted / (SHOWN + ".redacted.txt")).string());
    }
  }
  EXPECT_EQ(listed(redacted, tool.docs()), "b'Reports'\n" + repr(BAD + ".redacted.txt") + "\n" +
                                               repr("good.redacted.txt") + "\n");
  const std::string good_reports = listed(reports, tool.docs());
  std::string want_reports;
  for (const char* ext : {".docx", ".json", ".pdf"}) want_reports += repr(BAD + ".redacted.txt.report" + ext) + "\n";
  EXPECT_NE(good_reports.find(want_reports), std::string::npos) << good_reports;
  expect_clean(redacted / (BAD + ".redacted.txt"));

  // The report reads as UTF-8 JSON and names the document escaped.
  const std::string report = vault_test::slurp(reports / (BAD + ".redacted.txt.report.json"));
  ASSERT_TRUE(nlohmann::json::accept(report)) << report;
  EXPECT_EQ(nlohmann::json::parse(report)["input"].value("name", ""), SHOWN + ".txt");

  // verify finds the output beside the report by the report's own name.
  const Ran verified = tool.run({"verify", (reports / (BAD + ".redacted.txt.report.json")).string(), "--json"});
  EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
  ASSERT_TRUE(nlohmann::json::accept(verified.out)) << verified.out;
  EXPECT_NE(verified.out.find(R"("outputState": "matches")"), std::string::npos) << verified.out;

  // refill: the restored copy is named from the bytes too and holds the values again.
  for (const std::string& stem : {std::string("good"), BAD}) {
    const Ran r = tool.run({"refill", (redacted / (stem + ".redacted.txt")).string(), "--matter", tool.matter(),
                            "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  }
  const std::string restored = listed(tool.docs() / "Restored", tool.docs());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tool.docs() / "Restored")) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 2u) << restored;
  const std::string good_name = names[0].starts_with("good") ? names[0] : names[1];
  EXPECT_NE(restored.find(repr(swapped(good_name, BAD))), std::string::npos) << restored;
  EXPECT_EQ(vault_test::slurp(tool.docs() / "Restored" / swapped(good_name, BAD)), LETTER);
}

TEST(CliFileNames, BatchNamesOutputsFromTheBytes) {
  MatterTool tool("Names");
  vault_test::spit(tool.docs() / (BAD + ".txt"), LETTER);
  vault_test::spit(tool.docs() / "good.txt", LETTER);
  const Ran r = tool.run({"batch", tool.docs().string(), "--matter", tool.matter()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The progress line names the file, escaped.
  EXPECT_NE(r.err.find("] " + SHOWN + ".txt  done"), std::string::npos) << r.err;
  const fs::path redacted = tool.docs() / "Redacted";
  EXPECT_EQ(listed(redacted, tool.docs()), "b'Reports'\n" + repr(BAD + ".redacted.txt") + "\n" +
                                               repr("good.redacted.txt") + "\n");
  expect_clean(redacted / (BAD + ".redacted.txt"));

  // Given its output folder, a batch takes none of its own outputs for inputs; its JSON is UTF-8.
  const Ran again = tool.run({"batch", redacted.string(), "--matter", tool.matter(), "--json"});
  EXPECT_EQ(again.code, 2) << again.out << again.err;
  const Ran both = tool.run({"batch", tool.docs().string(), "--matter", tool.matter(), "--json"});
  EXPECT_EQ(both.code, 0) << both.err;
  ASSERT_TRUE(nlohmann::json::accept(both.out)) << both.out;
}

}  // namespace
