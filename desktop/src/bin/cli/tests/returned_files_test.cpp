// Black-box tests of refill on files that came back from other programs: a Word file to which a
// document-management system or LibreOffice added a custom property beside the marker, an assistant's
// answer in JSON, and files of kinds this system does not read (OpenDocument, the older binary Office
// formats) under their own names or a text's. Outputs are read back with python-docx, Python's zipfile
// and json; the desktop's restore command must write the same bytes as the tool.
//
// The fixtures data/issue-113.odt and .doc were written by LibreOffice 7.4 from a one-paragraph docx
// made by python-docx (`soffice --headless --convert-to odt issue-113.docx`, and doc), .ods and .xls
// from a one-cell xlsx made by openpyxl.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "desktop/src/commands/refill.h"
#include "desktop/src/messages.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/src/keystore.h"
#include "vault/src/vault.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path DATA = fs::path(ZR_SOURCE_ROOT) / "desktop/src/bin/cli/tests/data";

class Tool : public cli_test::MatterTool {
 public:
  Tool() : MatterTool("Returned") {}
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

zip_fixture::Run python(const std::string& code, std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"/usr/bin/python3", "-c", code});
  return zip_fixture::run(args);
}

// Every file under `folder`, as paths relative to it.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out.push_back(fs::relative(e.path(), folder));
  std::sort(out.begin(), out.end());
  return out;
}

// The desktop's restore command over the tool's own data folder and key.
commands::AppContext desktop_of(const Tool& tool) {
  commands::AppContext ctx;
  ctx.app = host::App{tool.data()};
  const std::string key = tool.key();
  ctx.open_vault = [key](const host::Host& h) -> host::Result<vault::Vault> {
    auto decoded = keystore::decode_key(key);
    if (!decoded) return std::unexpected(std::string("bad key"));
    auto v = vault::Vault::open_with_key(h.data_dir() / "vault", *decoded);
    if (!v) return std::unexpected(v.error().message());
    return std::move(*v);
  };
  return ctx;
}

// A file of a kind this system does not read is refused by what it is, with what to do, in each
// language: by refill under its own name, and by detect, apply, refill and batch under a text's name.
// Never as text of an unknown encoding, and nothing is written.
TEST(CliReturnedFiles, FilesOfOtherKindsAreRefusedNamingTheKind) {
  Tool tool;
  struct Case {
    const char* command;
    const char* fixture;  // a file of data/, or "docx": a Word package made here
    const char* name;     // as the file is given
    const char* kind;
    const char* english;
  };
  const std::string odt =
      "This file is an OpenDocument text (.odt), which this app does not read; it was refused and nothing "
      "was written. Open it in its application, save it as .docx and try again.";
  const Case cases[] = {
      {"refill", "issue-113.odt", "notes.odt", "odt", odt.c_str()},
      {"refill", "issue-113.ods", "sheet.ods", "ods",
       "This file is an OpenDocument spreadsheet (.ods), which this app does not read; it was refused and "
       "nothing was written. Open it in its application, save it as .xlsx and try again."},
      {"refill", "issue-113.doc", "letter.doc", "doc",
       "This file is a Word 97-2003 document (.doc), which this app does not read; it was refused and "
       "nothing was written. Open it in its application, save it as .docx and try again."},
      {"refill", "issue-113.xls", "book.xls", "xls",
       "This file is an Excel 97-2003 workbook (.xls), which this app does not read; it was refused and "
       "nothing was written. Open it in its application, save it as .xlsx and try again."},
      {"refill", "issue-113.doc", "letter.docx", "doc", nullptr},
      {"detect", "issue-113.odt", "notes.txt", "odt", odt.c_str()},
      {"apply", "issue-113.odt", "notes.txt", "odt", odt.c_str()},
      {"refill", "issue-113.odt", "notes.txt", "odt", odt.c_str()},
      {"refill", "issue-113.odt", "notes.md", "odt", odt.c_str()},
      {"apply", "issue-113.doc", "notes.md", "doc", nullptr},
      {"batch", "issue-113.odt", "notes.txt", "odt", odt.c_str()},
      // A package this app reads, under a text's name: named with the extension to give it.
      {"refill", "docx", "notes.txt", "docx",
       "This file is a Word document, but its name does not end in .docx; it was refused and nothing was "
       "written. Rename it to end in .docx and try again."},
      {"detect", "docx", "notes.md", "docx", nullptr},
      {"refill", "producer-pixel.png", "scan.png", "png",
       "This file is a PNG image, which this app does not read; it was refused and nothing was written. Its "
       "text cannot be read here: put the text in a .docx, .txt or .md file and try again."},
      {"apply", "producer-pixel.png", "scan.txt", "png", nullptr},
  };
  const std::string word = zip_fixture::build(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
       {"word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>"}});
  const commands::AppContext desktop = desktop_of(tool);
  for (const Case& c : cases) {
    const fs::path folder = tool.docs() / (std::string(c.command) + "-" + c.name);
    fs::create_directories(folder);
    if (std::string_view(c.fixture) == "docx")
      vault_test::spit(folder / c.name, word);
    else
      fs::copy_file(DATA / c.fixture, folder / c.name);
    const std::vector<std::string> before = listing(tool.docs());
    for (const char* lang : {"zh", "en", "es", "fr"}) {
      const std::string where = std::string(c.command) + " " + c.name + " in " + lang;
      std::vector<std::string> args = {
          c.command, (folder / c.name).string(), "--matter", tool.matter(), "--lang", lang};
      if (std::string_view(c.command) == "apply") args.insert(args.end(), {"--ticks", "all"});
      const cli_test::Ran r = tool.run(args);
      messages::set_lang(lang);
      const bool misnamed = std::string_view(c.kind) == "docx";
      const std::string want =
          misnamed ? messages::file_kind_misnamed(c.kind) : messages::file_kind_refused(c.kind);
      if (std::string_view(c.command) == "refill") {  // the desktop's check and restore commands alike
        const auto checked = commands::check_refill(desktop, tool.matter(), folder / c.name);
        EXPECT_EQ(checked ? std::string("checked") : checked.error(), want) << where;
        const auto restored = commands::refill_now(desktop, tool.matter(), folder / c.name);
        EXPECT_EQ(restored ? std::string("restored") : restored.error(), want) << where;
      }
      messages::set_lang("en");
      if (std::string_view(c.command) == "batch") {
        EXPECT_EQ(r.code, 6) << where << ": " << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(want), std::string::npos) << where << ": " << r.out << r.err;
      } else {
        EXPECT_EQ(r.code, 3) << where << ": " << r.err;
        EXPECT_EQ(r.err, want + "\n") << where;
      }
      if (std::string_view(c.kind) != "png")  // the others are named with their extension
        EXPECT_NE(want.find(std::string(".") + c.kind), std::string::npos) << where << ": " << want;
      if (std::string_view(lang) == "en" && c.english) EXPECT_EQ(want, c.english) << where;
      EXPECT_EQ((r.out + r.err).find("encoding"), std::string::npos) << where << ": " << r.err;
      // A batch writes its own summary of what failed, and nothing else.
      std::vector<std::string> after = listing(tool.docs());
      std::erase_if(after, [&](const std::string& p) {
        const std::string reports = folder.filename().string() + "/Redacted/Reports";
        return std::string_view(c.command) == "batch" &&
               (p == folder.filename().string() + "/Redacted" || p == reports ||
                p.starts_with(reports + "/zoreradi-batch-"));
      });
      EXPECT_EQ(after, before) << where;
    }
  }
}

// A returned Word file keeps what was added to it beside the marker: python-docx adds a custom property
// (a document-management system's ClientRef) and an edited paragraph; LibreOffice saves that file again.
// Refill takes out the marker's six properties only: python-docx reads every value back where its
// placeholder stood, and docProps/custom.xml holds ClientRef alone, with its relationship and content
// type.
TEST(CliReturnedFiles, RefillKeepsCustomPropertiesAddedBesideTheMarker) {
  Tool tool;
  const cli_test::Ran denied =
      tool.run({"deny", "add", "John Smith", "Mary Jones", "--matter", tool.matter(), "--type", "person"});
  ASSERT_EQ(denied.code, 0) << denied.err;
  const fs::path source = tool.docs() / "letter.docx";
  ASSERT_EQ(python(R"(
import docx, sys
d = docx.Document()
d.add_paragraph('John Smith wrote to Mary Jones.')
d.save(sys.argv[1])
)",
                   {source.string()})
                .status,
            0);
  const cli_test::Ran applied =
      tool.run({"apply", source.string(), "--matter", tool.matter(), "--ticks", "all"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  const fs::path back = tool.docs() / "back";
  fs::create_directories(back);
  const fs::path edited = back / "letter.docx";
  // python-docx keeps a part it has no class for as bytes: the property is added to those.
  const auto added = python(R"(
import docx, sys
d = docx.Document(sys.argv[1])
john, mary = d.paragraphs[0].text.rstrip('.').split(' wrote to ')
d.add_paragraph('Reply: ' + mary + ' thanks ' + john + '.')
custom = [p for p in d.part.package.iter_parts() if p.partname == '/docProps/custom.xml'][0]
custom._blob = custom.blob.replace(b'</Properties>',
    b'<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="8" name="ClientRef">'
    b'<vt:lpwstr>K-17/2024</vt:lpwstr></property></Properties>')
d.save(sys.argv[2])
)",
                            {first_line(applied.out), edited.string()});
  ASSERT_EQ(added.status, 0) << added.out;
  const fs::path resaved_folder = tool.docs() / "resaved";
  fs::create_directories(resaved_folder);
  {
    vault_test::Scratch profile;
    const auto converted = zip_fixture::run(
        {"soffice", "-env:UserInstallation=file://" + profile.path().string(), "--headless", "--convert-to",
         "docx:MS Word 2007 XML", "--outdir", resaved_folder.string(), edited.string()});
    ASSERT_EQ(converted.status, 0) << converted.out;
  }
  const fs::path resaved = resaved_folder / "letter.docx";
  ASSERT_TRUE(fs::exists(resaved));

  const std::string read = R"(
import docx, sys, zipfile, xml.etree.ElementTree as ET
d = docx.Document(sys.argv[1])
print('\n'.join(p.text for p in d.paragraphs if p.text))
z = zipfile.ZipFile(sys.argv[1])
ns = '{http://schemas.openxmlformats.org/officeDocument/2006/custom-properties}'
for p in ET.fromstring(z.read('docProps/custom.xml')).iter(ns + 'property'):
    print('property', p.get('name'), ''.join(p.itertext()))
print('rel', b'/relationships/custom-properties' in z.read('_rels/.rels'))
print('type', b'PartName="/docProps/custom.xml"' in z.read('[Content_Types].xml'))
)";
  for (const fs::path& returned : {edited, resaved}) {
    const std::string bytes = vault_test::slurp(returned);
    const cli_test::Ran refilled = tool.run({"refill", returned.string(), "--matter", tool.matter()});
    ASSERT_EQ(refilled.code, 0) << returned << ": " << refilled.err;
    EXPECT_EQ(vault_test::slurp(returned), bytes) << returned;
    const auto restored = python(read, {first_line(refilled.out)});
    ASSERT_EQ(restored.status, 0) << returned << ": " << restored.out;
    EXPECT_EQ(restored.out,
              "John Smith wrote to Mary Jones.\nReply: Mary Jones thanks John Smith.\n"
              "property ClientRef K-17/2024\nrel True\ntype True\n")
        << returned;
  }
}

// An assistant's answer in JSON (json.dumps, which escapes every character outside ASCII) holding
// placeholders whose values hold a quote and a backslash: the refilled file parses, with the values
// in place and the structure unchanged. The desktop's restore command writes the same bytes.
TEST(CliReturnedFiles, JsonIsRefilledWithEachValueEscapedForItsString) {
  Tool tool;
  for (const auto& [term, type] : {std::pair{"Acme \"Best\" Ltd", "org"}, std::pair{"John Smith", "person"},
                                   std::pair{"Falcon\\Two", "codename"}}) {
    const cli_test::Ran denied = tool.run({"deny", "add", term, "--matter", tool.matter(), "--type", type});
    ASSERT_EQ(denied.code, 0) << denied.err;
  }
  const cli_test::Ran applied =
      tool.apply("brief.txt", "John Smith of Acme \"Best\" Ltd runs Falcon\\Two, café included.\n");
  ASSERT_EQ(applied.code, 0) << applied.err;
  const std::string redacted = vault_test::slurp(first_line(applied.out));
  ASSERT_EQ(redacted.find("Acme"), std::string::npos) << redacted;
  const fs::path answer = tool.docs() / "answer.json";
  // Which placeholder stands for which value is read from the redacted line's order.
  const auto written = python(R"(
import json, re, sys
line = open(sys.argv[1], encoding='utf-8').read()
person, org, code = re.findall(r'\[[^]]+\]', line)
answer = {'summary': person + ' of ' + org + ' runs ' + code + ' — résumé',
          'parties': [{'name': person, 'firm': org}], 'key': code, 'count': 3}
json.dump(answer, open(sys.argv[2], 'w'))
print(json.dumps([person, org, code]))
)",
                              {first_line(applied.out), answer.string()});
  ASSERT_EQ(written.status, 0) << written.out;

  const cli_test::Ran refilled = tool.run({"refill", answer.string(), "--matter", tool.matter()});
  ASSERT_EQ(refilled.code, 0) << refilled.err;
  const auto parsed = python(R"(
import json, sys
print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), ensure_ascii=False, sort_keys=True))
)",
                             {first_line(refilled.out)});
  ASSERT_EQ(parsed.status, 0) << vault_test::slurp(first_line(refilled.out));
  const nlohmann::json want = {{"summary", "John Smith of Acme \"Best\" Ltd runs Falcon\\Two — résumé"},
                               {"parties", {{{"name", "John Smith"}, {"firm", "Acme \"Best\" Ltd"}}}},
                               {"key", "Falcon\\Two"},
                               {"count", 3}};
  EXPECT_EQ(nlohmann::json::parse(parsed.out), want) << parsed.out;

  // The desktop's restore command over a copy in a folder of its own: the same bytes.
  const fs::path desk = tool.docs() / "desk";
  fs::create_directories(desk);
  fs::copy_file(answer, desk / "answer.json");
  const auto through = commands::refill_now(desktop_of(tool), tool.matter(), desk / "answer.json");
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(vault_test::slurp(through->output_path), vault_test::slurp(first_line(refilled.out)));
}

// The same returned files through the desktop's restore command and through the tool give the same
// bytes: a Word file python-docx edited, a Markdown reply, an HTML page and a CSV sheet.
TEST(CliReturnedFiles, DesktopRestoreWritesTheToolsBytes) {
  Tool tool;
  const cli_test::Ran denied =
      tool.run({"deny", "add", "John Smith", "Mary Jones", "--matter", tool.matter(), "--type", "person"});
  ASSERT_EQ(denied.code, 0) << denied.err;
  const cli_test::Ran applied = tool.apply("note.txt", "John Smith wrote to Mary Jones.\n");
  ASSERT_EQ(applied.code, 0) << applied.err;
  const std::string line = first_line(vault_test::slurp(first_line(applied.out)));
  const std::size_t cut = line.find(" wrote to ");
  ASSERT_NE(cut, std::string::npos) << line;
  const std::string john = line.substr(0, cut), mary = line.substr(cut + 10, line.size() - cut - 11);
  struct Case {
    const char* name;
    std::string bytes;  // empty: made by python-docx
  } cases[] = {
      {"reply.docx", ""},
      {"reply.md", "# Reply\n\n**" + john + "** thanks " + mary + ".\n"},
      {"page.html", "<p title=\"" + mary + "\">" + john + " &amp; " + mary + "</p>\n"},
      {"sheet.csv", "name,note\n" + john + ",\"met " + mary + "\"\n"},
  };
  const commands::AppContext desktop = desktop_of(tool);
  for (const Case& c : cases) {
    const fs::path cli_copy = tool.docs() / "cli" / c.name, desk_copy = tool.docs() / "desk" / c.name;
    fs::create_directories(cli_copy.parent_path());
    fs::create_directories(desk_copy.parent_path());
    if (c.bytes.empty()) {
      ASSERT_EQ(python(R"(
import docx, sys
d = docx.Document()
d.add_paragraph(sys.argv[2] + ' thanks ' + sys.argv[3] + '.')
d.save(sys.argv[1])
)",
                       {cli_copy.string(), john, mary})
                    .status,
                0);
    } else {
      vault_test::spit(cli_copy, c.bytes);
    }
    fs::copy_file(cli_copy, desk_copy);
    const cli_test::Ran refilled = tool.run({"refill", cli_copy.string(), "--matter", tool.matter()});
    ASSERT_EQ(refilled.code, 0) << c.name << ": " << refilled.err;
    const auto through = commands::refill_now(desktop, tool.matter(), desk_copy);
    ASSERT_TRUE(through) << c.name << ": " << through.error();
    const std::string restored = vault_test::slurp(first_line(refilled.out));
    EXPECT_EQ(vault_test::slurp(through->output_path), restored) << c.name;
    if (!std::string_view(c.name).ends_with(".docx"))
      EXPECT_NE(restored.find("Mary Jones"), std::string::npos) << c.name << ": " << restored;
  }
}

}  // namespace
