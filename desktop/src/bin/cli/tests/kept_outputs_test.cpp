// Black-box runs of the built program over what lies in the output folders between runs: an output
// the user edited, inputs of narrow permissions, reports whose output is gone or changed, what killed
// runs leave in the vault and beside the outputs (and a user's file that only looks like it), and a
// batch folder whose Reports folder is a link. Outputs and reports are read back with python-docx and
// Python's json and hashlib.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "desktop/src/messages.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using cli_test::MatterTool;
using cli_test::Ran;

const std::string MEMO = "Call +44 20 7946 0958 or write to jane.roe@example.com today.\n";

std::string python(std::string_view script, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", "-c", std::string(script)});
  const zip_fixture::Run r = zip_fixture::run(args);
  EXPECT_EQ(r.status, 0) << script;
  return r.out;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The bytes of every regular file under `folder` (links not followed), by relative path.
std::map<std::string, std::string> files_under(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = vault_test::slurp(it->path());
  return out;
}

// What python-docx reads of a Word file: its paragraphs, one a line.
constexpr std::string_view SHOWN = R"(
import docx, sys
print('\n'.join(p.text for p in docx.Document(sys.argv[1]).paragraphs))
)";

// A report read by Python's json, and the file it names hashed by hashlib: "name match".
constexpr std::string_view NAMES = R"(
import hashlib, json, sys
report = json.load(open(sys.argv[1], encoding='utf-8'))
digest = hashlib.sha256(open(sys.argv[2], 'rb').read()).hexdigest()
print(report['output']['name'], report['output']['sha256'] == digest)
)";

// An output the user added notes to is never replaced: the next run of the same input keeps it and
// its reports byte for byte, writes "-2" beside it, and says so on standard error. An output left as
// written is replaced in place, and a "-2" left as written is the one a later run replaces.
TEST(CliKeptOutputs, AnEditedOutputIsKeptAndTheNextRunTakesAnotherName) {
  MatterTool tool("Kept");
  const fs::path input = tool.docs() / "memo.docx";
  ASSERT_EQ(python(R"(
import docx, sys
d = docx.Document()
d.add_paragraph('Call +44 20 7946 0958 or write to jane.roe@example.com today.')
d.save(sys.argv[1])
)",
                   {input.string()}),
            "");
  const auto apply = [&] {
    return tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
  };
  const fs::path redacted = tool.docs() / "Redacted";
  const fs::path output = redacted / "memo.redacted.docx";
  const fs::path second = redacted / "memo-2.redacted.docx";

  Ran r = apply();
  ASSERT_EQ(r.code, 0) << r.err;
  r = apply();  // unchanged: replaced where it stands
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(first_line(r.out), output.string());
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(second));

  ASSERT_EQ(python(R"(
import docx, sys
d = docx.Document(sys.argv[1])
d.add_paragraph('My notes for the hearing.')
d.save(sys.argv[1])
)",
                   {output.string()}),
            "");
  const std::map<std::string, std::string> kept = files_under(redacted);
  r = apply();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(first_line(r.out), second.string());
  EXPECT_EQ(r.err, messages::output_kept_edited(output.string(), second.string()) + "\n");
  for (const auto& [name, bytes] : kept) EXPECT_TRUE(vault_test::slurp(redacted / name) == bytes) << name;
  EXPECT_NE(python(SHOWN, {output.string()}).find("My notes for the hearing."), std::string::npos);
  const std::string shown = python(SHOWN, {second.string()});
  EXPECT_EQ(shown.find("My notes"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("jane.roe"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("7946 0958"), std::string::npos) << shown;
  const fs::path reports = redacted / "Reports";
  EXPECT_EQ(python(NAMES, {(reports / "memo-2.redacted.docx.report.json").string(), second.string()}),
            "memo-2.redacted.docx True\n");

  r = apply();  // "-2" as written is this input's output now: replaced, no "-3"
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(first_line(r.out), second.string());
  EXPECT_FALSE(fs::exists(redacted / "memo-3.redacted.docx"));
  EXPECT_NE(python(SHOWN, {output.string()}).find("My notes for the hearing."), std::string::npos);
}

// Outputs and their reports get the input's permission bits under the file-creation mask, so a
// private input never gives outputs every local user can read; so do a batch's summary files and a
// restored copy (never an execute bit).
TEST(CliKeptOutputs, OutputsAndReportsAreNoWiderThanTheInput) {
  MatterTool tool("Modes");
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 01000u;
  };
  struct Case {
    unsigned input;
    mode_t mask;
  };
  const Case CASES[] = {{0600, 022}, {0640, 022}, {0644, 022}, {0600, 077}, {0640, 077},
                        {0644, 077}, {0600, 000}, {0640, 000}, {0644, 000}};
  int n = 0;
  for (const Case& c : CASES) {
    const std::string stem = "memo" + std::to_string(++n);
    const fs::path input = tool.docs() / (stem + ".txt");
    vault_test::spit(input, MEMO);
    ASSERT_EQ(::chmod(input.c_str(), c.input), 0);
    const mode_t old = ::umask(c.mask);
    const Ran r = tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
    ::umask(old);
    ASSERT_EQ(r.code, 0) << r.err;
    const unsigned want = c.input & ~c.mask;
    const fs::path output = tool.docs() / "Redacted" / (stem + ".redacted.txt");
    EXPECT_EQ(vault_test::slurp(output).find("jane.roe"), std::string::npos);
    for (const std::string tail : {"", ".report.json", ".report.docx", ".report.pdf"}) {
      const fs::path p =
          tail.empty() ? output : output.parent_path() / "Reports" / (output.filename().string() + tail);
      EXPECT_EQ(mode_of(p), want) << std::oct << c.input << " " << c.mask << " " << p;
    }
  }

  // A batch of private files: its summary files are as private.
  const fs::path folder = tool.docs() / "batch";
  fs::create_directories(folder);
  vault_test::spit(folder / "a.txt", MEMO);
  vault_test::spit(folder / "b.txt", MEMO);
  ::chmod((folder / "a.txt").c_str(), 0644);
  ::chmod((folder / "b.txt").c_str(), 0600);
  const mode_t old = ::umask(022);
  const Ran batch = tool.run({"batch", folder.string(), "--matter", tool.matter(), "--json"});
  ::umask(old);
  ASSERT_EQ(batch.code, 0) << batch.err;
  const auto summary = nlohmann::json::parse(batch.out);
  for (const char* key : {"summaryJsonPath", "summaryDocxPath", "summaryPdfPath"})
    EXPECT_EQ(mode_of(summary.value(key, "")), 0600u) << key;

  // A restored copy of an executable file holds no execute bit.
  const fs::path output = tool.docs() / "Redacted" / "memo1.redacted.txt";
  ASSERT_EQ(::chmod(output.c_str(), 0750), 0);
  const Ran refilled = tool.run({"refill", output.string(), "--matter", tool.matter()});
  ASSERT_EQ(refilled.code, 0) << refilled.err;
  EXPECT_EQ(mode_of(first_line(refilled.out)), 0640u);
}

// `verify` checks the output a report names beside it: gone or changed, the signature is still said
// valid, the output's state is said too, and the exit code is 5.
TEST(CliKeptOutputs, VerifySaysWhenTheReportedOutputIsMissingOrChanged) {
  MatterTool tool("Verify");
  const Ran applied = tool.apply("memo.txt", MEMO);
  ASSERT_EQ(applied.code, 0) << applied.err;
  const fs::path output = first_line(applied.out);
  const fs::path reports = output.parent_path() / "Reports";
  const auto verify = [&](const std::string& report) {
    return tool.run({"verify", (reports / (output.filename().string() + report)).string()});
  };
  for (const char* report : {".report.json", ".report.pdf"}) {
    const Ran r = verify(report);
    EXPECT_EQ(r.code, 0) << report << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with("valid: ")) << r.out;
  }

  vault_test::spit(output, vault_test::slurp(output) + "My notes.\n");
  for (const char* report : {".report.json", ".report.pdf"}) {
    const Ran r = verify(report);
    EXPECT_EQ(r.code, 5) << report;
    EXPECT_TRUE(r.out.starts_with("valid: ")) << r.out;
    const std::string says = messages::report_output_differs(output.string());
    EXPECT_TRUE(r.out.ends_with(says + "\n")) << r.out;
    EXPECT_EQ(r.err, says + "\n");
  }

  fs::remove(output);
  const Ran r = verify(".report.json");
  EXPECT_EQ(r.code, 5);
  EXPECT_TRUE(r.out.starts_with("valid: ")) << r.out;
  EXPECT_TRUE(r.out.ends_with(messages::report_output_missing(output.string()) + "\n")) << r.out;
  const Ran json =
      tool.run({"verify", (reports / (output.filename().string() + ".report.json")).string(), "--json"});
  EXPECT_EQ(json.code, 5);
  const auto value = nlohmann::json::parse(json.out);
  EXPECT_EQ(value.value("status", ""), "valid");
  EXPECT_EQ(value.value("outputState", ""), "missing");
  EXPECT_EQ(value.value("output", ""), output.string());
}

// What killed runs leave: sealed temporaries in the vault folder (a `matter new` or a change of the
// global list cut short) go with the next command that takes one of the vault's locks, once older
// than a live write could be, or at once when that lock guards their file; a temporary of an output
// whose writer is gone goes with the next run into the folder, whatever its age. A user's own hidden
// file whose name merely looks like a temporary stays, however old.
TEST(CliKeptOutputs, TemporariesOfKilledRunsGoAndLookAlikesStay) {
  MatterTool tool("Temporaries");
  const fs::path vault = tool.data() / "vault";
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const fs::path killed_new = vault / "0123456789abcdef.vault.0011223344556677.tmp";
  const fs::path writing_new = vault / "fedcba9876543210.vault.8899aabbccddeeff.tmp";
  const fs::path killed_global = vault / "global.state.00112233445566ff.tmp";
  for (const fs::path& p : {killed_new, writing_new, killed_global}) vault_test::spit(p, "sealed");
  fs::last_write_time(killed_new, an_hour_ago);
  const Ran allowed = tool.run({"allow", "add", "Acme", "--global"});
  ASSERT_EQ(allowed.code, 0) << allowed.err;
  EXPECT_FALSE(fs::exists(killed_new));
  EXPECT_FALSE(fs::exists(killed_global));
  EXPECT_TRUE(fs::exists(writing_new));  // a `matter new` that may still be writing

  const fs::path redacted = tool.docs() / "Redacted";
  fs::create_directories(redacted / "Reports");
  const fs::path look_alike = redacted / ".notes.redacted.txt.0123456789abcdef.tmp";
  const fs::path look_alike_report =
      redacted / "Reports" / ".notes.redacted.txt.report.json.0123456789abcdef.tmp";
  for (const fs::path& p : {look_alike, look_alike_report}) {
    vault_test::spit(p, "the user's own notes");
    fs::last_write_time(p, an_hour_ago);
  }
  const Ran applied = tool.apply("memo.txt", MEMO);
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(vault_test::slurp(look_alike), "the user's own notes");
  EXPECT_EQ(vault_test::slurp(look_alike_report), "the user's own notes");
}

// A batch over a folder whose Redacted/Reports is a link to another folder holding a document: the
// link's folder is no input folder, nothing there is read or written, the folder's own file is
// refused as `apply` refuses it, and the summary says why it was not written.
TEST(CliKeptOutputs, ABatchNeverWalksIntoOrWritesThroughItsOutputFolders) {
  MatterTool tool("Links");
  const fs::path folder = tool.docs() / "case";
  const fs::path elsewhere = tool.docs() / "elsewhere";
  fs::create_directories(folder / "Redacted");
  fs::create_directories(elsewhere);
  vault_test::spit(folder / "memo.txt", MEMO);
  vault_test::spit(elsewhere / "other.txt", MEMO);
  fs::create_directory_symlink(elsewhere, folder / "Redacted" / "Reports");
  // And a link by another name to the same folder.
  fs::create_directory_symlink(folder / "Redacted" / "Reports", folder / "shortcut");
  const std::map<std::string, std::string> before = files_under(elsewhere);

  const Ran r = tool.run({"batch", folder.string(), "--matter", tool.matter(), "--json"});
  EXPECT_EQ(r.code, 6) << r.err;
  const std::map<std::string, std::string> after = files_under(elsewhere);
  EXPECT_EQ(after.size(), 1u);
  for (const auto& [name, bytes] : after) EXPECT_EQ(before.at(name), bytes) << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
  const auto summary = nlohmann::json::parse(r.out);
  ASSERT_EQ(summary.value("total", 0), 1) << r.out;
  EXPECT_EQ(summary["items"][0].value("fileName", ""), "memo.txt");
  const std::string refused = messages::folder_is_link((folder / "Redacted" / "Reports").string());
  EXPECT_EQ(summary["items"][0].value("error", ""), refused);
  EXPECT_FALSE(summary.contains("summaryJsonPath"));
  EXPECT_EQ(summary.value("summaryNote", ""), refused);
}

}  // namespace
