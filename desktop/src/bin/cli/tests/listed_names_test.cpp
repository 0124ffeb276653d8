// Black-box tests of names on the must-redact list written the ways papers write them: in capitals
// or lower case, reversed, with initials, broken over a line or at a hyphen, with typographic
// apostrophes and hyphens, full-width, decomposed, letter-spaced. The files are made by other
// programs (python-docx, openpyxl, reportlab, Python's email) and every output is read back by
// listed_names.py, which shares no code with the tool.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path ORACLE = fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/listed_names.py";
const fs::path TABLES = fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/table_names.py";

zip_fixture::Run oracle(const std::vector<std::string>& args, const fs::path& script = ORACLE) {
  std::vector<std::string> argv = {"/usr/bin/python3", script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return zip_fixture::run(argv);
}

class Tool : public cli_test::MatterTool {
 public:
  Tool() : MatterTool("Names") {
    for (const auto& [term, type] : {std::pair{"Anna Falcon", "person"}, std::pair{"Seán O'Brien", "person"},
                                     std::pair{"Mary Smith-Jones", "person"}, std::pair{"Kestrel", "codename"}}) {
      const cli_test::Ran r = run({"deny", "add", term, "--type", type, "--matter", matter()});
      EXPECT_EQ(r.code, 0) << r.err;
    }
  }
  fs::path output(const std::string& name) const {
    const fs::path n(name);
    return docs() / "Redacted" / (n.stem().string() + ".redacted" + n.extension().string());
  }
};

// Each format holds every person in several writings, and the clean controls ("the falcon", "green
// areas", "English law", "a kestrel" beside the code name "Kestrel"): the output is written, no
// writing of a listed name is readable, each person's lines show one placeholder, the controls stay.
TEST(ListedNames, EveryWritingGoesUnderOnePlaceholder) {
  const vault_test::Scratch made;
  const zip_fixture::Run m = oracle({"make", made.path().string()});
  ASSERT_EQ(m.status, 0) << m.out;
  for (const std::string name : {"names.txt", "names.docx", "names.xlsx", "names.eml", "names.pdf"}) {
    SCOPED_TRACE(name);
    const Tool tool;
    fs::copy_file(made.path() / name, tool.docs() / name);
    const cli_test::Ran r = tool.run({"apply", (tool.docs() / name).string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(r.code, 0) << r.err;
    const zip_fixture::Run check = oracle({"check", tool.output(name).string()});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "") << name;
  }
}

// Registers kept as tables ("Surname | Forename": "Falcon" | "Anna", either order, side by side or
// one column apart; a surname alone under a "Name" heading) in a workbook, a Word table, a slide
// table, a Markdown text's pipe and HTML tables and a message's HTML tables: every cell of the
// person goes under the one placeholder; another person of the surname, and a product "Falcon"
// under a product heading, stay.
TEST(ListedNames, APersonWrittenOverTableCellsGoesUnderOnePlaceholder) {
  const vault_test::Scratch made;
  const zip_fixture::Run m = oracle({"make", made.path().string()}, TABLES);
  ASSERT_EQ(m.status, 0) << m.out;
  for (const std::string name : {"tables.xlsx", "tables.docx", "tables.pptx", "tables.md", "tables.eml"}) {
    SCOPED_TRACE(name);
    const Tool tool;
    fs::copy_file(made.path() / name, tool.docs() / name);
    const cli_test::Ran r =
        tool.run({"apply", (tool.docs() / name).string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(r.code, 0) << r.err;
    const zip_fixture::Run check = oracle({"check", tool.output(name).string()}, TABLES);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "") << name;
  }
}

// A listed name in another writing that the writers leave outside the text (a sheet's name) refuses
// the output, naming where it stands, and nothing is written; the same workbook with ordinary words
// there is written.
TEST(ListedNames, AWritingLeftOutsideTheTextRefusesTheOutput) {
  const vault_test::Scratch made;
  const zip_fixture::Run m = oracle({"make-outside", made.path().string()});
  ASSERT_EQ(m.status, 0) << m.out;
  {
    const Tool tool;
    fs::copy_file(made.path() / "outside.xlsx", tool.docs() / "outside.xlsx");
    const cli_test::Ran r = tool.run(
        {"apply", (tool.docs() / "outside.xlsx").string(), "--matter", tool.matter(), "--ticks", "all"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("workbook structure"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tool.output("outside.xlsx")));
  }
  {
    const Tool tool;
    fs::copy_file(made.path() / "clean.xlsx", tool.docs() / "clean.xlsx");
    const cli_test::Ran r = tool.run(
        {"apply", (tool.docs() / "clean.xlsx").string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(r.code, 0) << r.err;
    const zip_fixture::Run check = oracle({"check", tool.output("clean.xlsx").string()});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "");
  }
}

}  // namespace
