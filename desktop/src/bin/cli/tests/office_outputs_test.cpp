// Black-box tests of Office outputs where a value could pass unseen: packages embedded deeper than
// they are read or damaged, revision marks, chart caches. The built program runs on packages made
// here; every output is read back by readers this project did not write (office_oracle.py: Python's
// zipfile over every part at every depth, python-docx, openpyxl, LibreOffice when installed).

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "engine/src/eml.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using zip_fixture::Entry;

const fs::path ORACLE = fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/office_oracle.py";
const fs::path DATA = fs::path(ZR_SOURCE_ROOT) / "desktop/src/bin/cli/tests/data";

// The oracle's standard output and exit status.
zip_fixture::Run oracle(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", ORACLE.string()});
  return zip_fixture::run(args);
}

class Tool : public cli_test::MatterTool {
 public:
  Tool() : MatterTool("Office") {}
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

constexpr std::string_view W_NS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
constexpr std::string_view REL_NS = "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"";
constexpr std::string_view OFFICE_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(OFFICE_REL) +
         std::string(type) + "\" Target=\"" + std::string(target) + "\"/>";
}

std::string content_types(std::string_view overrides) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Default Extension=\"xlsx\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet\"/>"
         "<Default Extension=\"docx\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document\"/>" +
         std::string(overrides) + "</Types>";
}

// The entries of a Word package python-docx opens: the body's XML, optional styles, and embedded
// packages.
std::vector<Entry> word_parts(std::string_view body, std::string_view styles = "",
                              const std::vector<Entry>& embedded = {}) {
  std::string rels = relationship("rId1", "styles", "styles.xml");
  std::size_t n = 10;
  for (const Entry& e : embedded)
    rels += relationship("rId" + std::to_string(++n), "package", e.name.substr(5));
  std::vector<Entry> entries = {
      {"[Content_Types].xml",
       content_types("<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                     "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/><Override "
                     "PartName=\"/word/styles.xml\" ContentType=\"application/"
                     "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>")},
      {"_rels/.rels", "<Relationships " + std::string(REL_NS) + ">" +
                          relationship("rId1", "officeDocument", "word/document.xml") + "</Relationships>"},
      {"word/document.xml", "<w:document " + std::string(W_NS) + "><w:body>" + std::string(body) +
                                "<w:sectPr/></w:body></w:document>"},
      {"word/_rels/document.xml.rels",
       "<Relationships " + std::string(REL_NS) + ">" + rels + "</Relationships>"},
      {"word/styles.xml", "<w:styles " + std::string(W_NS) + ">" + std::string(styles) + "</w:styles>"},
  };
  entries.insert(entries.end(), embedded.begin(), embedded.end());
  return entries;
}

std::string word(std::string_view body, std::string_view styles = "",
                 const std::vector<Entry>& embedded = {}) {
  return zip_fixture::build(word_parts(body, styles, embedded));
}

std::string para(std::string_view text) {
  return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

constexpr std::string_view MAIN_NS = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
constexpr std::string_view R_NS =
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A workbook openpyxl opens: one sheet of `cells` (the XML of its row 1) and `after` (the sheet's
// elements after its data), with a column chart drawn from B1 when `chart` is set, embedded packages,
// the workbook's elements before (`book_head`) and after (`book_tail`) its sheets, and `extra` entries
// of no relationship.
std::string workbook(std::string_view cells, bool chart, const std::vector<Entry>& embedded = {},
                     std::string_view after = "", std::string_view book_head = "",
                     std::string_view book_tail = "", const std::vector<Entry>& extra = {}) {
  const std::string sheet_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::string overrides =
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + sheet_type +
      "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + sheet_type +
      "worksheet+xml\"/>";
  std::vector<Entry> entries;
  std::string sheet_rels;
  if (chart) {
    overrides +=
        "<Override PartName=\"/xl/drawings/drawing1.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.drawing+xml\"/><Override PartName=\"/xl/charts/chart1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>";
    sheet_rels = relationship("rId1", "drawing", "../drawings/drawing1.xml");
    entries.push_back(
        {"xl/drawings/drawing1.xml",
         "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" " +
             std::string(R_NS) +
             " xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><xdr:twoCellAnchor>"
             "<xdr:from><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row>"
             "<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>9</xdr:col><xdr:colOff>0"
             "</xdr:colOff><xdr:row>15</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>"
             "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"2\" name=\"Chart 1\"/>"
             "<xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/>"
             "<a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic><a:graphicData "
             "uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart r:id=\"rId1\"/>"
             "</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>"
             "</xdr:wsDr>"});
    entries.push_back({"xl/drawings/_rels/drawing1.xml.rels",
                       "<Relationships " + std::string(REL_NS) + ">" +
                           relationship("rId1", "chart", "../charts/chart1.xml") + "</Relationships>"});
    entries.push_back(
        {"xl/charts/chart1.xml",
         "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" " +
             std::string(R_NS) +
             "><c:chart><c:plotArea><c:layout/><c:barChart><c:barDir val=\"col\"/><c:grouping "
             "val=\"clustered\"/>"
             "<c:ser><c:idx val=\"0\"/><c:order "
             "val=\"0\"/><c:cat><c:strRef><c:f>Sheet1!$A$1</c:f><c:strCache>"
             "<c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>Total</c:v></c:pt></c:strCache></c:strRef></c:cat>"
             "<c:val><c:numRef><c:f>Sheet1!$B$1</c:f><c:numCache><c:formatCode>General</c:formatCode>"
             "<c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>30301</c:v></c:pt></c:numCache></c:numRef></c:val>"
             "</c:ser><c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart><c:catAx><c:axId "
             "val=\"1\"/><c:scaling>"
             "<c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"b\"/><c:crossAx "
             "val=\"2\"/></c:catAx><c:valAx><c:axId val=\"2\"/><c:scaling><c:orientation val=\"minMax\"/>"
             "</c:scaling><c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx "
             "val=\"1\"/></c:valAx></c:plotArea>"
             "</c:chart></c:chartSpace>"});
  }
  std::size_t n = 10;
  for (const Entry& e : embedded)
    sheet_rels += relationship("rId" + std::to_string(++n), "package", "../" + e.name.substr(3));
  entries.insert(entries.end(), embedded.begin(), embedded.end());
  std::vector<Entry> all = {
      {"[Content_Types].xml", content_types(overrides)},
      {"_rels/.rels", "<Relationships " + std::string(REL_NS) + ">" +
                          relationship("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>"},
      {"xl/workbook.xml", "<workbook " + std::string(MAIN_NS) + " " + std::string(R_NS) + ">" +
                              std::string(book_head) +
                              "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>" +
                              std::string(book_tail) + "</workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships " + std::string(REL_NS) + ">" +
                                         relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                                         "</Relationships>"},
      {"xl/worksheets/sheet1.xml", "<worksheet " + std::string(MAIN_NS) + " " + std::string(R_NS) +
                                       "><sheetData><row r=\"1\">" + std::string(cells) +
                                       "</row></sheetData>" + std::string(after) +
                                       (chart ? "<drawing r:id=\"rId1\"/>" : "") + "</worksheet>"},
  };
  if (!sheet_rels.empty())
    all.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                   "<Relationships " + std::string(REL_NS) + ">" + sheet_rels + "</Relationships>"});
  all.insert(all.end(), entries.begin(), entries.end());
  all.insert(all.end(), extra.begin(), extra.end());
  return zip_fixture::build(all);
}

// Core and app properties holding the status and the link base given.
std::vector<Entry> properties(std::string_view status, std::string_view link_base) {
  return {{"docProps/core.xml",
           "<cp:coreProperties "
           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Plan</dc:title><cp:contentStatus>" +
               std::string(status) + "</cp:contentStatus></cp:coreProperties>"},
          {"docProps/app.xml",
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
           "<Application>Office</Application><HyperlinkBase>" +
               std::string(link_base) + "</HyperlinkBase></Properties>"}};
}

// Applies `input` as `name` once every value is seen in it (read before by the oracle); the output,
// in which no part at any depth holds one of them; empty when the run fails.
std::string redacted(const Tool& tool, const std::string& name, const std::string& input,
                     const std::vector<std::string>& values) {
  const fs::path before = tool.docs() / ("before-" + name);
  vault_test::spit(before, input);
  for (const std::string& v : values) EXPECT_NE(oracle({"survivors", before.string(), v}).out, "") << v;
  fs::remove(before);
  const cli_test::Ran r = tool.apply(name, input);
  EXPECT_EQ(r.code, 0) << r.err;
  if (r.code != 0) return {};
  const std::string output = first_line(r.out);
  std::vector<std::string> args = {"survivors", output};
  args.insert(args.end(), values.begin(), values.end());
  EXPECT_EQ(oracle(args).out, "");
  return output;
}

std::string text_cell(std::string_view ref, std::string_view text) {
  return "<c r=\"" + std::string(ref) + "\" t=\"inlineStr\"><is><t>" + std::string(text) + "</t></is></c>";
}

// A name, address or phone number split by what Word does not show (a hidden run, by its own mark or
// by its character style; a deletion; a field's code) or by marks that show nothing (proofing,
// bookmark and comment ranges, an empty field): Word shows it whole, so it is read whole. A value only
// in hidden text goes with it. The oracle reads each paragraph as Word shows it and searches every part.
TEST(CliOffice, ValuesSplitByWhatWordDoesNotShowAreReadWhole) {
  const auto run = [](std::string_view text, std::string_view props = "") {
    return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + std::string(props) + "</w:rPr>") +
           "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
  };
  const std::string field_begin = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
  const std::string field_code = "<w:r><w:instrText xml:space=\"preserve\"> QUOTE x </w:instrText></w:r>";
  const std::string field_separate = "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
  const std::string field_end = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  const std::string styles =
      "<w:style w:type=\"character\" w:styleId=\"Hid\"><w:rPr><w:vanish/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"HidToo\"><w:basedOn w:val=\"Hid\"/></w:style>";
  const struct {
    const char* name;
    std::string paragraph;
  } CASES[] = {
      {"hidden run", run("Dear Rosa") + run("x", "<w:vanish/>") + run("mund Quill")},
      // Word hides the run through its style; it was kept, and the name read as "Rosaxmund".
      {"run hidden by its style",
       run("Dear Rosa") + run("x", "<w:rStyle w:val=\"HidToo\"/>") + run("mund Quill")},
      {"deletion", run("Dear Rosa") +
                       "<w:del w:id=\"1\" w:author=\"A\"><w:r><w:delText>x</w:delText></w:r></w:del>" +
                       run("mund Quill")},
      {"field result inside the name", run("Dear Rosa") + field_begin + field_code + field_separate +
                                           run("mund") + field_end + run(" Quill")},
      {"empty field",
       run("Dear Rosa") + field_begin + field_code + field_separate + field_end + run("mund Quill")},
      {"proofing, bookmark and comment marks",
       run("Dear Ro") + "<w:proofErr w:type=\"spellStart\"/>" + run("sa") +
           "<w:bookmarkStart w:id=\"0\" w:name=\"b\"/>" + run("mu") +
           "<w:bookmarkEnd w:id=\"0\"/><w:commentRangeStart w:id=\"0\"/>" + run("nd") +
           "<w:commentRangeEnd w:id=\"0\"/><w:proofErr w:type=\"spellEnd\"/>" + run(" Quill")},
      {"address", run("Mail rosa.quill@exam") + run("x", "<w:rStyle w:val=\"Hid\"/>") + run("ple.com now")},
      {"phone", run("Call +44 20 7946") + run("5", "<w:vanish/>") + run(" 0958 now")},
      {"value only in hidden text",
       run("Dear ") + run("Rosamund Quill", "<w:rStyle w:val=\"Hid\"/>") + run("all")},
  };
  const std::vector<std::string> values = {"Rosamund Quill", "rosa.quill@example.com", "+44 20 7946 0958"};
  Tool tool;
  ASSERT_EQ(tool.run({"deny", "add", "Rosamund Quill", "--type", "person", "--matter", tool.matter()}).code,
            0);
  int n = 0;
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::string name = "split" + std::to_string(++n) + ".docx";
    const std::string input = word("<w:p>" + c.paragraph + "</w:p>", styles);
    const cli_test::Ran r = tool.apply(name, input);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string output = first_line(r.out);
    std::vector<std::string> args = {"shown", output};
    args.insert(args.end(), values.begin(), values.end());
    EXPECT_EQ(oracle(args).out, "");
    args[0] = "survivors";
    EXPECT_EQ(oracle(args).out, "");
  }
}

// Packages whose text the reader cannot reach: three levels down, or damaged. The document is
// refused (exit 3), the object named, nothing written.
TEST(CliOffice, UnreadEmbeddedPackagesRefuseTheDocument) {
  const std::string value = "deep.value@example.com";
  const std::string level3 = word(para("Write to " + value));
  const std::string level2 =
      workbook(text_cell("A1", "Two"), false, {{"xl/embeddings/Doc3.docx", level3, false}});
  const std::string level1 = workbook(text_cell("A1", "One"), false,
                                      {{"xl/embeddings/Microsoft_Excel_Worksheet2.xlsx", level2, false}});
  const std::string damaged = zip_fixture::build(
      {{"word/document.xml", "<w:document " + std::string(W_NS) + "><w:body>" + para("Write to " + value)}});
  struct Case {
    const char* file;
    std::string bytes;
    std::string object;
  };
  const Case cases[] = {
      {"deep.docx",
       word(para("Outer"), "", {{"word/embeddings/Microsoft_Excel_Worksheet1.xlsx", level1, false}}),
       "word/embeddings/Microsoft_Excel_Worksheet1.xlsx!xl/embeddings/Microsoft_Excel_Worksheet2.xlsx!xl/"
       "embeddings/Doc3.docx"},
      {"damaged.docx",
       word(para("Outer"), "", {{"word/embeddings/Microsoft_Word_Document1.docx", damaged, false}}),
       "word/embeddings/Microsoft_Word_Document1.docx"},
  };
  for (const Case& c : cases) {
    Tool tool;
    const cli_test::Ran r = tool.apply(c.file, c.bytes);
    EXPECT_NE(oracle({"survivors", (tool.docs() / c.file).string(), value}).out, "") << "the input holds it";
    EXPECT_EQ(r.code, 3) << c.file << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_NE(r.err.find(c.object), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tool.docs() / "Redacted")) << c.file;
  }
}

// A package two levels down is read and redacted like the document around it.
TEST(CliOffice, EmbeddedPackagesTwoLevelsDownAreRedacted) {
  Tool tool;
  const std::string value = "inner.value@example.com";
  const std::string level2 = word(para("Write to " + value));
  const std::string level1 = workbook(text_cell("A1", "Mail " + value), false,
                                      {{"xl/embeddings/Microsoft_Word_Document2.docx", level2, false}});
  const cli_test::Ran r = tool.apply(
      "nested.docx",
      word(para("Outer"), "", {{"word/embeddings/Microsoft_Excel_Worksheet1.xlsx", level1, false}}));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string output = first_line(r.out);
  EXPECT_EQ(oracle({"survivors", output, value}).out, "");
  const auto inner = oracle({"grep", output, "Write to [", "Write to"}).out;
  EXPECT_NE(inner.find("Write to [ in "
                       "word/embeddings/Microsoft_Excel_Worksheet1.xlsx!xl/embeddings/"
                       "Microsoft_Word_Document2.docx!word/document.xml"),
            std::string::npos)
      << inner;
  const auto opened = oracle({"open", output});
  EXPECT_EQ(opened.status, 0) << opened.out;
}

// Revision marks of every kind go with their authors and dates; the output opens, and refill gives
// the text back.
TEST(CliOffice, RevisionMarksLeaveNoAuthor) {
  Tool tool;
  const std::string value = "maria.kowalska@firma.pl";
  const std::string author = "w:author=\"Maria Kowalska\" w:date=\"2024-03-01T10:00:00Z\"";
  const std::string body =
      "<w:p><w:pPr><w:pPrChange w:id=\"1\" " + author +
      "><w:pPr/></w:pPrChange></w:pPr>"
      "<w:customXmlInsRangeStart w:id=\"2\" " +
      author + "/><w:r><w:rPr><w:b/><w:rPrChange w:id=\"3\" " + author +
      "><w:rPr/></w:rPrChange></w:rPr><w:t xml:space=\"preserve\">Write to " + value +
      " today.</w:t></w:r>"
      "<w:customXmlInsRangeEnd w:id=\"2\"/></w:p>"
      "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblPrChange w:id=\"4\" " +
      author +
      "><w:tblPr/></w:tblPrChange></w:tblPr><w:tblGrid><w:gridCol w:w=\"4000\"/><w:gridCol w:w=\"4000\"/>"
      "<w:tblGridChange w:id=\"5\"><w:tblGrid><w:gridCol "
      "w:w=\"1\"/></w:tblGrid></w:tblGridChange></w:tblGrid>"
      "<w:tr><w:trPr><w:trPrChange w:id=\"6\" " +
      author +
      "><w:trPr/></w:trPrChange></w:trPr>"
      "<w:tc><w:tcPr><w:tcW w:w=\"4000\" w:type=\"dxa\"/><w:tcPrChange w:id=\"7\" " +
      author + "><w:tcPr/></w:tcPrChange><w:cellIns w:id=\"8\" " + author + "/></w:tcPr>" + para("Cell one") +
      "</w:tc>"
      "<w:tc><w:tcPr><w:tcW w:w=\"4000\" w:type=\"dxa\"/></w:tcPr>" +
      para("Cell two") +
      "</w:tc></w:tr>"
      "<w:tr><w:trPr><w:del w:id=\"9\" " +
      author + "/></w:trPr><w:tc>" + para("Row gone") +
      "</w:tc>"
      "<w:tc>" +
      para("Row gone too") + "</w:tc></w:tr></w:tbl>" + para("End");
  const std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:rPr>"
      "<w:i/><w:rPrChange w:id=\"10\" " +
      author + "><w:rPr/></w:rPrChange></w:rPr></w:style>";
  const std::string input = word(body, styles);
  vault_test::spit(tool.docs() / "before.docx", input);
  ASSERT_NE(oracle({"grep", (tool.docs() / "before.docx").string(), "Kowalska", "tcPrChange"}).out, "");

  const cli_test::Ran r = tool.apply("revised.docx", input);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string output = first_line(r.out);
  EXPECT_EQ(oracle({"survivors", output, value, "Maria Kowalska"}).out, "");
  EXPECT_EQ(
      oracle({"grep", output, "w:author", "w:date", "Change", "customXmlIns", "cellIns", "Row gone"}).out,
      "");
  const auto opened = oracle({"open", output});
  ASSERT_EQ(opened.status, 0) << opened.out;
  EXPECT_EQ(opened.out.find(value), std::string::npos);
  EXPECT_NE(opened.out.find("Cell one|Cell two"), std::string::npos) << opened.out;
  const auto converted = oracle({"convert", output, tool.docs().string()});
  EXPECT_TRUE(converted.out == "skip\n" || converted.out == "ok\n") << converted.out;

  const cli_test::Ran refilled = tool.run({"refill", output, "--matter", tool.matter()});
  ASSERT_EQ(refilled.code, 0) << refilled.err;
  const auto restored = oracle({"open", first_line(refilled.out)});
  ASSERT_EQ(restored.status, 0) << restored.out;
  EXPECT_NE(restored.out.find("Write to " + value + " today."), std::string::npos) << restored.out;
}

// Places Word shows or keeps text in beyond the body: the glossary's building blocks (placeholder text
// of content controls), imported chunks ("w:altChunk"), a content control's title, tag and list
// choices, a form field's help texts, equations, a header's watermark, a mail merge's query. Each value is
// read there and redacted, whether or not the body holds it too; a chunk that cannot be read as text refuses
// the document, naming the chunk.
TEST(CliOffice, TextInGlossaryChunksControlsEquationsAndSettingsIsRedacted) {
  const std::string value = "rosa.weber@example.com";
  const auto part = [](std::string_view root, std::string_view inner) {
    return "<" + std::string(root) + " " + std::string(W_NS) + " " + std::string(R_NS) + ">" +
           std::string(inner) + "</" + std::string(root).substr(0, std::string(root).find(' ')) + ">";
  };
  const auto rels = [](const std::string& inner) {
    return "<Relationships " + std::string(REL_NS) + ">" + inner + "</Relationships>";
  };
  const std::string chunk = "<w:altChunk r:id=\"rIdA\"/>";
  const std::string placeholder =
      "<w:sdt><w:sdtPr><w:placeholder><w:docPart w:val=\"Contact\"/></w:placeholder><w:showingPlcHdr/>"
      "</w:sdtPr><w:sdtContent>" +
      para("Type " + value) + "</w:sdtContent></w:sdt>";
  struct Case {
    const char* name;
    std::string body;               // after the first paragraph
    std::string links;              // relationships of the body
    std::vector<Entry> parts;       // further entries
    const char* refused = nullptr;  // the entry named when the document is refused
  };
  const std::string glossary_rel = relationship("rIdG", "glossaryDocument", "glossary/document.xml");
  const Case cases[] = {
      {"glossary",
       "",
       glossary_rel,
       {{"word/glossary/document.xml",
         part("w:glossaryDocument",
              "<w:docParts><w:docPart><w:docPartPr><w:name w:val=\"Contact\"/>"
              "</w:docPartPr><w:docPartBody>" +
                  para("Type " + value) +
                  "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/>"
                  "</w:sectPr></w:docPartBody></w:docPart></w:docParts>")},
        {"word/glossary/_rels/document.xml.rels", rels(relationship("rH", "header", "header1.xml"))},
        {"word/glossary/header1.xml", part("w:hdr", para("Header " + value))}}},
      {"placeholder",
       placeholder,
       glossary_rel,
       {{"word/glossary/document.xml",
         part("w:glossaryDocument",
              "<w:docParts><w:docPart><w:docPartPr><w:name w:val=\"Contact\"/>"
              "</w:docPartPr><w:docPartBody>" +
                  para("Type " + value) + "</w:docPartBody></w:docPart></w:docParts>")}}},
      {"chunk.htm",
       chunk,
       relationship("rIdA", "aFChunk", "afchunk.htm"),
       {{"word/afchunk.htm", "<html><body><p>Write to " + value + " today</p></body></html>"}}},
      {"chunk.rtf",
       chunk,
       relationship("rIdA", "aFChunk", "/word/chunks/part1.rtf"),
       {{"word/chunks/part1.rtf", "{\\rtf1\\ansi Write to " + value + " today\\par}"}}},
      {"chunk.docx",
       chunk,
       relationship("rIdA", "aFChunk", "afchunk.docx"),
       {{"word/afchunk.docx", word(para("Write to " + value))}},
       "word/afchunk.docx"},
      {"control",
       "<w:sdt><w:sdtPr><w:alias w:val=\"Contact " + value + "\"/><w:tag w:val=\"" + value +
           "\"/></w:sdtPr><w:sdtContent>" + para("Signed") + "</w:sdtContent></w:sdt>",
       "",
       {}},
      {"list and help",
       "<w:sdt><w:sdtPr><w:dropDownList><w:listItem w:displayText=\"Mail " + value + "\" w:value=\"" + value +
           "\"/></w:dropDownList></w:sdtPr><w:sdtContent>" + para("None") +
           "</w:sdtContent></w:sdt><w:p><w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:name "
           "w:val=\"Text1\"/><w:helpText w:type=\"text\" w:val=\"Ask " +
           value + "\"/><w:statusText w:type=\"text\" w:val=\"Ask " + value +
           "\"/><w:textInput/></w:ffData></w:fldChar></w:r><w:r><w:instrText> FORMTEXT </w:instrText></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>x</w:t></w:r><w:r><w:fldChar "
           "w:fldCharType=\"end\"/></w:r></w:p>",
       "",
       {}},
      {"equation",
       "<w:p><m:oMath xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><m:r><m:t>" +
           value + "</m:t></m:r></m:oMath></w:p>",
       "",
       {}},
      {"watermark",
       "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rH\"/></w:sectPr></w:pPr></w:p>",
       relationship("rH", "header", "header1.xml"),
       {{"word/header1.xml",
         part("w:hdr xmlns:v=\"urn:schemas-microsoft-com:vml\"",
              "<w:p><w:r><w:pict><v:shape id=\"PowerPlusWaterMarkObject\"><v:textpath string=\"Copy for " +
                  value + "\"/></v:shape></w:pict></w:r></w:p>")}}},
      {"merge",
       "",
       relationship("rIdS", "settings", "settings.xml"),
       {{"word/settings.xml", part("w:settings",
                                   "<w:mailMerge><w:mainDocumentType w:val=\"formLetters\"/><w:connectString "
                                   "w:val=\"Provider=Microsoft.ACE.OLEDB.12.0;User ID=" +
                                       value + "\"/><w:query w:val=\"SELECT * FROM `Sheet1$` WHERE mail = '" +
                                       value + "'\"/></w:mailMerge>")}}},
  };
  for (const Case& c : cases) {
    for (const bool in_body : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_body ? " and the body" : " only"));
      Tool tool;
      std::vector<Entry> entries = {
          {"[Content_Types].xml",
           content_types("<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>")},
          {"_rels/.rels", rels(relationship("rId1", "officeDocument", "word/document.xml"))},
          {"word/document.xml", "<w:document " + std::string(W_NS) + " " + std::string(R_NS) + "><w:body>" +
                                    para(in_body ? "Intro " + value : "Intro") + c.body +
                                    "<w:sectPr/></w:body></w:document>"},
          {"word/_rels/document.xml.rels", rels(c.links)},
      };
      entries.insert(entries.end(), c.parts.begin(), c.parts.end());
      const std::string input = zip_fixture::build(entries);
      vault_test::spit(tool.docs() / "before.docx", input);
      ASSERT_NE(oracle({"survivors", (tool.docs() / "before.docx").string(), value}).out, "");
      const cli_test::Ran r = tool.apply("deep.docx", input);
      if (c.refused != nullptr) {
        EXPECT_EQ(r.code, 3) << r.out << r.err;
        EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(tool.docs() / "Redacted"));
        continue;
      }
      EXPECT_EQ(r.code, 0) << r.err;
      if (r.code == 0) EXPECT_EQ(oracle({"survivors", first_line(r.out), value}).out, "");
    }
  }
}

// Word parts that hold a value where nobody reads it, or from where Word puts it back on screen: a
// content control bound to a custom XML item (Word fills the control from the item when it opens
// the file, so both must lose the value; refill gives both back), the people table behind
// comments, the attached template's path, custom properties and document variables are redacted.
// A web add-in's stored settings and a bookmark's name (also as a link's anchor or a field's
// argument) are not rewritten: the output is refused, nothing written. Each place holds the values
// alone, then with the body naming them too.
TEST(CliOffice, WordPartsNobodyReadsLeaveNoValue) {
  const std::string name = "Zofia Wrzesniewska", mail = "zofia.w@kancelaria-example.pl";
  const auto rels = [](const std::string& inner) {
    return "<Relationships " + std::string(REL_NS) + ">" + inner + "</Relationships>";
  };
  const std::string store = "{6D4B2C1A-1111-4222-8333-944455556661}";
  const std::string client =
      "<client xmlns=\"urn:client\"><name>" + name + "</name><mail>" + mail + "</mail></client>";
  const auto bound = [&](std::string_view field, std::string_view shown) {
    return "<w:sdt><w:sdtPr><w:dataBinding w:prefixMappings=\"xmlns:ns0='urn:client'\" "
           "w:xpath=\"/ns0:client[1]/ns0:" +
           std::string(field) + "[1]\" w:storeItemID=\"" + store + "\"/><w:text/></w:sdtPr><w:sdtContent>" +
           para(shown) + "</w:sdtContent></w:sdt>";
  };
  const auto item = [&](const std::string& bytes) {
    return std::vector<Entry>{
        {"customXml/item1.xml", bytes},
        {"customXml/itemProps1.xml",
         "<ds:datastoreItem ds:itemID=\"" + store +
             "\" xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/2006/customXml\">"
             "<ds:schemaRefs><ds:schemaRef ds:uri=\"urn:client\"/></ds:schemaRefs></ds:datastoreItem>"},
        {"customXml/_rels/item1.xml.rels", rels(relationship("rId1", "customXmlProps", "itemProps1.xml"))}};
  };
  const std::string item_link = relationship("rIdX", "customXml", "../customXml/item1.xml");
  std::string utf16 = "\xFF\xFE";
  for (const char c : "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + client) utf16 += std::string{c, '\0'};
  const std::string settings_link = relationship("rIdS", "settings", "settings.xml");
  const auto settings = [&](std::string_view inner) {
    return Entry{"word/settings.xml", "<w:settings " + std::string(W_NS) + " " + std::string(R_NS) + ">" +
                                          std::string(inner) + "</w:settings>"};
  };
  struct Case {
    const char* name;
    std::string body;               // after the first paragraph
    std::string links;              // relationships of the body
    std::string root_links;         // relationships of the package
    std::vector<Entry> parts;       // further entries
    const char* refused = nullptr;  // a text of the refusal
  };
  const Case cases[] = {
      {"bound control", bound("name", name) + bound("mail", mail), item_link, "", item(client)},
      {"bound control, UTF-16 item", bound("name", name) + bound("mail", mail), item_link, "", item(utf16)},
      {"bound control showing a prompt", bound("name", "Click here") + bound("mail", "Click here"), item_link,
       "", item(client)},
      {"people",
       "",
       "<Relationship Id=\"rIdP\" Type=\"http://schemas.microsoft.com/office/2011/relationships/people\" "
       "Target=\"people.xml\"/>",
       "",
       {{"word/people.xml",
         "<w15:people xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\"><w15:person "
         "w15:author=\"" +
             name + "\"><w15:presenceInfo w15:providerId=\"AD\" w15:userId=\"" + mail +
             "\"/></w15:person></w15:people>"}}},
      {"attached template",
       "",
       settings_link,
       "",
       {settings("<w:attachedTemplate r:id=\"rIdT\"/>"),
        {"word/_rels/settings.xml.rels",
         rels("<Relationship Id=\"rIdT\" Type=\"" + std::string(OFFICE_REL) +
              "attachedTemplate\" Target=\"file:///C:\\Users\\" + name + "\\Templates\\" + mail +
              ".dotm\" TargetMode=\"External\"/>")}}},
      {"custom properties",
       "",
       "",
       relationship("rIdC", "custom-properties", "docProps/custom.xml"),
       {{"docProps/custom.xml",
         "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"><property "
         "fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\" name=\"Client\"><vt:lpwstr>" +
             name + ", " + mail + "</vt:lpwstr></property></Properties>"}}},
      {"document variables",
       "",
       settings_link,
       "",
       {settings("<w:docVars><w:docVar w:name=\"Client\" w:val=\"" + name + ", " + mail +
                 "\"/></w:docVars>")}},
      {"web add-in settings",
       "",
       "",
       "<Relationship Id=\"rIdW\" Type=\"http://schemas.microsoft.com/office/2011/relationships/"
       "webextensiontaskpanes\" Target=\"word/webextensions/taskpanes.xml\"/>",
       {{"word/webextensions/taskpanes.xml",
         "<wetp:taskpanes "
         "xmlns:wetp=\"http://schemas.microsoft.com/office/webextensions/taskpanes/2010/11\" " +
             std::string(R_NS) + "><wetp:taskpane><wetp:webextensionref r:id=\"rId1\"/></wetp:taskpane>" +
             "</wetp:taskpanes>"},
        {"word/webextensions/_rels/taskpanes.xml.rels",
         rels("<Relationship Id=\"rId1\" Type=\"http://schemas.microsoft.com/office/2011/relationships/"
              "webextension\" Target=\"webextension1.xml\"/>")},
        {"word/webextensions/webextension1.xml",
         "<we:webextension "
         "xmlns:we=\"http://schemas.microsoft.com/office/webextensions/webextension/2010/11\"><we:properties>"
         "<we:property name=\"signer\" value=\"&quot;" +
             name + " " + mail + "&quot;\"/></we:properties></we:webextension>"}},
       "still readable"},
      {"bookmark",
       "<w:p><w:bookmarkStart w:id=\"7\" w:name=\"Zofia_Wrzesniewska\"/><w:r><w:t>Party A</w:t></w:r>"
       "<w:bookmarkEnd w:id=\"7\"/></w:p><w:p><w:hyperlink w:anchor=\"Zofia_Wrzesniewska\"><w:r><w:t>see "
       "party</w:t></w:r></w:hyperlink></w:p>",
       "",
       "",
       {},
       "attribute name"},
      {"bookmark in a field",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> REF Zofia_Wrzesniewska \\h "
       "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>Party A</w:t></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "",
       "",
       {},
       "still readable"},
  };
  for (const Case& c : cases) {
    for (const bool in_body : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (in_body ? " and the body" : " only"));
      Tool tool;
      ASSERT_EQ(tool.run({"deny", "add", name, "--type", "person", "--matter", tool.matter()}).code, 0);
      std::vector<Entry> entries = {
          {"[Content_Types].xml",
           content_types("<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                         "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>")},
          {"_rels/.rels", rels(relationship("rId1", "officeDocument", "word/document.xml") + c.root_links)},
          {"word/document.xml", "<w:document " + std::string(W_NS) + " " + std::string(R_NS) + "><w:body>" +
                                    para(in_body ? "Intro " + name + ", " + mail : "Intro") + c.body +
                                    "<w:sectPr/></w:body></w:document>"},
          {"word/_rels/document.xml.rels", rels(c.links)},
      };
      entries.insert(entries.end(), c.parts.begin(), c.parts.end());
      if (!c.refused) {
        const std::string output = redacted(tool, "parts.docx", zip_fixture::build(entries), {name, mail});
        ASSERT_NE(output, "");
        EXPECT_EQ(oracle({"open", output}).status, 0);
        if (c.parts.empty() || c.parts[0].name != "customXml/item1.xml") continue;
        // Refill gives the values back to the control and to the item it is filled from.
        const cli_test::Ran back = tool.run({"refill", output, "--matter", tool.matter()});
        ASSERT_EQ(back.code, 0) << back.err;
        const std::string found = oracle({"grep", first_line(back.out), name, mail}).out;
        const bool shown = in_body || c.body.find(name) != std::string::npos;
        for (const std::string& v : {name, mail}) {
          EXPECT_NE(found.find(v + " in customXml/item1.xml"), std::string::npos) << found;
          if (shown) EXPECT_NE(found.find(v + " in word/document.xml"), std::string::npos) << found;
        }
        continue;
      }
      const cli_test::Ran r = tool.apply("parts.docx", zip_fixture::build(entries));
      EXPECT_EQ(r.code, 3) << r.out << r.err;
      EXPECT_NE(r.err.find(c.refused), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(tool.docs() / "Redacted"));
    }
  }
}

// A date control keeps its date apart from the text it shows: with the matter's dates shifted, both
// move, and the original date is in no part of the output.
TEST(CliOffice, DateControlsShiftTheirStoredDate) {
  Tool tool;
  const cli_test::Ran shift = tool.run({"matter", "date-shift", tool.matter(), "on"});
  ASSERT_EQ(shift.code, 0) << shift.err;
  const std::string control =
      "<w:sdt><w:sdtPr><w:date w:fullDate=\"1961-04-12T00:00:00Z\"><w:dateFormat w:val=\"yyyy-MM-dd\"/>"
      "</w:date></w:sdtPr><w:sdtContent>" +
      para("1961-04-12") + "</w:sdtContent></w:sdt>";
  const cli_test::Ran r = tool.apply("born.docx", word(para("Date of birth:") + control));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string output = first_line(r.out);
  EXPECT_EQ(oracle({"survivors", output, "1961-04-12"}).out, "");
  EXPECT_NE(oracle({"grep", output, "w:fullDate=\"19"}).out, "");
  const auto opened = oracle({"open", output});
  EXPECT_EQ(opened.status, 0) << opened.out;
}

// Metadata the output drops stays out of its report: a finding enters the report only as a digest keyed
// by the installation's seed, so an author or a title guessed by whoever holds the report cannot be
// confirmed against it. Python's hashlib tries each guess as a finding states it.
TEST(CliOffice, ReportConfirmsNoGuessOfRemovedMetadata) {
  Tool tool;
  constexpr std::string_view MAKE = R"(
import docx, sys
d = docx.Document()
d.add_paragraph('The lease is signed.')
d.core_properties.author = 'Marta Kowalska'
d.core_properties.last_modified_by = 'Marta Kowalska'
d.core_properties.title = 'Kowalska lease'
d.save(sys.argv[1])
)";
  constexpr std::string_view CHECK = R"(
import hashlib, json, sys, zipfile
report = json.load(open(sys.argv[1], encoding='utf-8'))
core = [r for r in report['hidden_risks'] if r['part'] == 'docProps/core.xml']
left = zipfile.ZipFile(sys.argv[2]).read('docProps/core.xml').decode('utf-8')
guesses = [e + ': ' + v for e in ('dc:creator', 'cp:lastModifiedBy', 'dc:title', 'creator', 'lastModifiedBy',
           'title') for v in ('Marta Kowalska', 'Kowalska lease')]
digests = {hashlib.sha256(g.encode('utf-8')).hexdigest() for g in guesses}
print(len(core) >= 3, all(r['fixed'] for r in core), 'Kowalska' in left,
      sum(r['detail_sha256'] in digests for r in report['hidden_risks']))
)";
  const fs::path source = tool.docs() / "memo.docx";
  ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", std::string(MAKE), source.string()}).status, 0);
  const cli_test::Ran applied =
      tool.run({"apply", source.string(), "--matter", tool.matter(), "--ticks", "all"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  const fs::path output = first_line(applied.out);
  const fs::path report = output.parent_path() / "Reports" / (output.filename().string() + ".report.json");
  const auto checked =
      zip_fixture::run({"/usr/bin/python3", "-c", std::string(CHECK), report.string(), output.string()});
  EXPECT_EQ(checked.out, "True True False 0\n");
}

// Packages that other programs saved again from a redacted output, with a user's edits. python-docx: a
// new first paragraph, a placeholder split over three runs with a bold middle, one typed again, one as
// a hyperlink's text and one in its target, more in the header and a new table row. openpyxl: a row
// inserted above, strings written inline, a placeholder inside a formula's text literal. Refill leaves
// no placeholder in any part, the readers see each value where its placeholder stood, and the file
// refilled is left as it was.
TEST(CliOffice, RefillOfPackagesOtherProgramsSavedAgain) {
  Tool tool;
  const cli_test::Ran denied =
      tool.run({"deny", "add", "John Smith", "Mary Jones", "--matter", tool.matter(), "--type", "person"});
  ASSERT_EQ(denied.code, 0) << denied.err;
  struct Case {
    std::string name;
    const char* make;  // writes the source to argv[1]
    const char* edit;  // reads the output argv[1], writes argv[2], prints the placeholders it used
    std::vector<std::string> shown;  // lines, or parts of lines, the reader gives for the refilled file
    std::vector<std::string> held;   // texts some part of the refilled package holds as written
  };
  const Case cases[] = {
      {"letter.docx",
       R"(
import docx, sys
d = docx.Document()
d.sections[0].header.paragraphs[0].text = 'Letter for John Smith'
d.add_paragraph('John Smith wrote to mary.jones@example.org.')
d.add_table(rows=1, cols=1).cell(0, 0).text = 'Mary Jones'
d.save(sys.argv[1])
)",
       R"(
import docx, re, sys
from docx.opc.constants import RELATIONSHIP_TYPE as RT
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
d = docx.Document(sys.argv[1])
john, mail = re.search(r'(\[[^]]+\]) wrote to (\[[^]]+\])', d.paragraphs[0].text).groups()
mary = d.tables[0].cell(0, 0).text
d.paragraphs[0].insert_paragraph_before('Summary by the platform.')
p = d.add_paragraph('Split: ')
p.add_run(john[:3]); p.add_run(john[3:-2]).bold = True; p.add_run(john[-2:] + ' will attend.')
d.add_paragraph(mary + ' met ' + john + ' again.')
p = d.add_paragraph('Link: ')
link = OxmlElement('w:hyperlink')
link.set(qn('r:id'), d.part.relate_to('mailto:' + mail, RT.HYPERLINK, is_external=True))
run, text = OxmlElement('w:r'), OxmlElement('w:t')
text.text = mary
run.append(text); link.append(run); p._p.append(link)
d.sections[0].header.paragraphs[0].insert_paragraph_before('Copy for ' + mary)
d.tables[0].add_row().cells[0].text = john + ' ' + mail
d.save(sys.argv[2])
print('\n'.join([john, mary, mail]))
)",
       {"Summary by the platform.", "John Smith wrote to mary.jones@example.org.",
        "Split: John Smith will attend.", "Mary Jones met John Smith again.", "Mary Jones",
        "John Smith mary.jones@example.org"},
       {"Copy for Mary Jones", "Letter for John Smith", "mailto:mary.jones"}},
      {"book.xlsx",
       R"(
import openpyxl, sys
wb = openpyxl.Workbook()
ws = wb.active
ws.append(['Name', 'Mail'])
ws.append(['John Smith', 'mary.jones@example.org'])
wb.save(sys.argv[1])
)",
       R"(
import openpyxl, sys
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
john, mail = ws['A2'].value, ws['B2'].value
ws.insert_rows(1)
ws['A1'] = 'Inserted'
ws['C3'] = '="Dear " & "' + john + '"'
ws['D3'] = john + ' and ' + mail
wb.save(sys.argv[2])
print('\n'.join([john, mail]))
)",
       {"Inserted", "Name|Mail",
        "John Smith|mary.jones@example.org|=\"Dear \" & \"John Smith\"|John Smith and "
        "mary.jones@example.org"},
       {}},
  };
  fs::create_directories(tool.docs() / "back");
  for (const Case& c : cases) {
    const fs::path source = tool.docs() / c.name, returned = tool.docs() / "back" / c.name;
    ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", c.make, source.string()}).status, 0) << c.name;
    const cli_test::Ran applied =
        tool.run({"apply", source.string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(applied.code, 0) << c.name << ": " << applied.err;
    const auto edited =
        zip_fixture::run({"/usr/bin/python3", "-c", c.edit, first_line(applied.out), returned.string()});
    ASSERT_EQ(edited.status, 0) << c.name;
    const std::string bytes = vault_test::slurp(returned);

    const cli_test::Ran refilled = tool.run({"refill", returned.string(), "--matter", tool.matter()});
    ASSERT_EQ(refilled.code, 0) << c.name << ": " << refilled.err;
    const std::string restored = first_line(refilled.out);
    EXPECT_EQ(fs::path(restored).parent_path(), tool.docs() / "back" / "Restored") << c.name;
    EXPECT_EQ(vault_test::slurp(returned), bytes) << c.name;
    for (std::size_t at = 0, end; at < edited.out.size(); at = end + 1) {
      end = edited.out.find('\n', at);
      if (end == std::string::npos) end = edited.out.size();
      const std::string placeholder = edited.out.substr(at, end - at);
      ASSERT_TRUE(placeholder.starts_with("[")) << c.name << ": " << placeholder;
      EXPECT_EQ(oracle({"grep", restored, placeholder}).out, "") << c.name;
    }
    for (const std::string& text : c.held) EXPECT_NE(oracle({"grep", restored, text}).out, "") << text;
    const auto opened = oracle({"open", restored});
    ASSERT_EQ(opened.status, 0) << c.name << ": " << opened.out;
    for (const std::string& line : c.shown)
      EXPECT_NE(opened.out.find(line), std::string::npos) << c.name << ": " << line << " in\n" << opened.out;
  }
}

// A placeholder the user's edit altered (case, brackets, blanks inside them) is neither put back nor
// passed over: the refill is refused, naming the altered text, the placeholder and the place but not
// the value, and writes nothing; with --anyway the altered text stays as it stands and the rest is
// restored, as python-docx or Python's own reading of the restored file shows. A foreign placeholder
// is still refused as coming from another matter.
TEST(CliOffice, RefillRefusesPlaceholdersAnEditAltered) {
  Tool tool;
  const cli_test::Ran denied =
      tool.run({"deny", "add", "John Smith", "--matter", tool.matter(), "--type", "person"});
  ASSERT_EQ(denied.code, 0) << denied.err;
  const char* make = R"(
import docx, sys
lines = ['John Smith signed.', 'Witness: John Smith.']
if sys.argv[1].endswith('.docx'):
    d = docx.Document()
    for line in lines: d.add_paragraph(line)
    d.save(sys.argv[1])
else:
    open(sys.argv[1], 'w', encoding='utf-8').write('\n'.join(lines) + '\n')
)";
  // Alters the placeholder of the second paragraph or line of argv[1] as argv[3] says, writes argv[2]
  // and prints the placeholder and its altered form.
  const char* edit = R"(
import docx, re, sys
src, dst, how = sys.argv[1:4]
ALTER = {'lower': lambda p: p.lower(), 'upper': lambda p: p.upper(),
         'full-width': lambda p: '［' + p[1:-1] + '］', 'lenticular': lambda p: '【' + p[1:-1] + '】',
         'blank after [': lambda p: '[ ' + p[1:], 'blank before ]': lambda p: p[:-1] + ' ]',
         'doubled blank': lambda p: p.replace(' ', '  ', 1), 'foreign': lambda p: '[NOBODY Q]'}
def alter(text):
    p = re.search(r'\[[^]]+\]', text).group(0)
    a = ALTER[how](p)
    return p, a, text.replace(p, a)
if src.endswith('.docx'):
    d = docx.Document(src)
    p, a, d.paragraphs[1].text = alter(d.paragraphs[1].text)
    d.save(dst)
else:
    lines = open(src, encoding='utf-8').read().split('\n')
    p, a, lines[1] = alter(lines[1])
    open(dst, 'w', encoding='utf-8').write('\n'.join(lines))
print(p)
print(a)
)";
  const char* read = R"(
import docx, sys
if sys.argv[1].endswith('.docx'):
    print('\n'.join(p.text for p in docx.Document(sys.argv[1]).paragraphs))
else:
    print(open(sys.argv[1], encoding='utf-8').read(), end='')
)";
  const std::string kinds[] = {"lower",         "upper",          "full-width",    "lenticular",
                               "blank after [", "blank before ]", "doubled blank", "foreign"};
  for (const std::string extension : {"txt", "docx"}) {
    const fs::path source = tool.docs() / ("letter." + extension);
    ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", make, source.string()}).status, 0);
    const cli_test::Ran applied =
        tool.run({"apply", source.string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(applied.code, 0) << applied.err;
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      const std::string name = kinds[k] + " in ." + extension;
      const fs::path folder = tool.docs() / (extension + std::to_string(k));
      const fs::path returned = folder / ("letter." + extension);
      fs::create_directories(folder);
      const auto edited = zip_fixture::run(
          {"/usr/bin/python3", "-c", edit, first_line(applied.out), returned.string(), kinds[k]});
      ASSERT_EQ(edited.status, 0) << name;
      const std::string placeholder = first_line(edited.out);
      const std::string altered =
          edited.out.substr(placeholder.size() + 1, edited.out.size() - placeholder.size() - 2);
      const std::string bytes = vault_test::slurp(returned);
      const bool foreign = kinds[k] == "foreign";

      const cli_test::Ran refused = tool.run({"refill", returned.string(), "--matter", tool.matter()});
      EXPECT_EQ(refused.code, 3) << name;
      EXPECT_EQ(refused.out, "") << name;
      EXPECT_EQ(refused.err.find("John Smith"), std::string::npos) << name << ": " << refused.err;
      if (foreign) {
        EXPECT_TRUE(refused.err.starts_with("This file holds substitute names this matter never gave out: " +
                                            altered + ". It most likely comes from another matter"))
            << name << ": " << refused.err;
      } else {
        EXPECT_TRUE(
            refused.err.starts_with("This file holds substitute names of this matter that were changed"))
            << name << ": " << refused.err;
        EXPECT_NE(refused.err.find(": " + altered + " → " + placeholder + " (2) ("), std::string::npos)
            << name << ": " << refused.err;
        EXPECT_EQ(refused.err.find("another matter"), std::string::npos) << name << ": " << refused.err;
      }
      EXPECT_FALSE(fs::exists(folder / "Restored")) << name;

      const cli_test::Ran anyway =
          tool.run({"refill", returned.string(), "--matter", tool.matter(), "--anyway"});
      ASSERT_EQ(anyway.code, 0) << name << ": " << anyway.err;
      EXPECT_EQ(vault_test::slurp(returned), bytes) << name;
      if (!foreign)
        EXPECT_NE(anyway.out.find("\n1 altered substitute names were left as they stand: " + altered + " → " +
                                  placeholder + " (2)"),
                  std::string::npos)
            << name << ": " << anyway.out;
      const auto restored = zip_fixture::run({"/usr/bin/python3", "-c", read, first_line(anyway.out)});
      ASSERT_EQ(restored.status, 0) << name;
      EXPECT_EQ(restored.out, "John Smith signed.\nWitness: " + altered + ".\n") << name;
    }
  }
}

// A chart's numeric cache keeps numbers (the sheet's own), never a placeholder: openpyxl reads the
// workbook, chart included.
TEST(CliOffice, ChartCachesHoldNumbersOnly) {
  Tool tool;
  const std::string input = workbook(
      text_cell("A1", "Total") + "<c r=\"B1\"><v>30301</v></c>" + text_cell("C1", "Call 30302 now"), true);
  const cli_test::Ran r = tool.apply("chart.xlsx", input);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string output = first_line(r.out);
  const auto opened = oracle({"open", output});
  ASSERT_EQ(opened.status, 0) << opened.out;
  EXPECT_NE(opened.out.find("Total|30301|"), std::string::npos) << opened.out;
  EXPECT_NE(opened.out.find("chart"), std::string::npos) << opened.out;
  EXPECT_EQ(oracle({"grep", output, "<c:v>30301</c:v>"}).out, "<c:v>30301</c:v> in xl/charts/chart1.xml\n");
  EXPECT_EQ(oracle({"survivors", output, "30302"}).out, "");
  const auto converted = oracle({"convert", output, tool.docs().string()});
  EXPECT_TRUE(converted.out == "skip\n" || converted.out == "ok\n") << converted.out;
}

// Values that only a formula's text literals, a data validation list or its messages hold: a formula
// written without its result (as openpyxl writes them) shows the address once the sheet is calculated,
// and the list and messages show when the cell is picked. All are replaced, the formulas still read as
// formulas, and refill gives the values back.
TEST(CliOffice, FormulaTextsAndValidationListsAreRedacted) {
  Tool tool;
  const std::vector<std::string> values = {"ewa.nowak@kancelaria.pl", "+48 601 222 333",
                                           "jan.kowal@kancelaria.pl", "anna.wrona@kancelaria.pl"};
  const std::string formulas = "<c r=\"B1\"><f>CONCATENATE(\"Mail \",\"" + values[0] + "\")</f></c>" +
                               "<c r=\"C1\"><f>LEN(\"Call " + values[1] + "\")</f><v>20</v></c>";
  const std::string cells = text_cell("A1", "Contact") + formulas;
  const std::string validation =
      "<dataValidations count=\"1\"><dataValidation type=\"list\" allowBlank=\"1\" showInputMessage=\"1\" "
      "promptTitle=\"Reviewer\" prompt=\"Questions to " +
      values[2] + "\" sqref=\"D1\"><formula1>\"" + values[3] +
      ",Other\"</formula1></dataValidation></dataValidations>";
  const std::string input = workbook(cells, false, {}, validation);
  const std::string output = redacted(tool, "formulas.xlsx", input, values);
  ASSERT_NE(output, "");
  const auto opened = oracle({"open", output});
  ASSERT_EQ(opened.status, 0) << opened.out;
  EXPECT_NE(opened.out.find("Contact|=CONCATENATE(\"Mail \",\"["), std::string::npos) << opened.out;
  EXPECT_NE(opened.out.find("|=LEN(\"Call ["), std::string::npos) << opened.out;
  EXPECT_NE(oracle({"grep", output, "<formula1>\"[", "prompt=\"Questions to ["}).out, "");

  const cli_test::Ran refilled = tool.run({"refill", output, "--matter", tool.matter()});
  ASSERT_EQ(refilled.code, 0) << refilled.err;
  const std::string restored = first_line(refilled.out);
  for (const std::string& v : values) EXPECT_NE(oracle({"survivors", restored, v}).out, "") << v;
  EXPECT_NE(oracle({"grep", restored, "CONCATENATE(\"Mail \",\"" + values[0] + "\")"}).out, "");
}

// A pivot table's cache keeps the texts of its source, also of rows since deleted from the sheet (the
// shared items of a field, the records of a field without them). Those that a sheet still shows took
// the whole workbook's refusal; those only the cache held passed. Both are replaced now.
TEST(CliOffice, PivotCacheTextsAreRedacted) {
  Tool tool;
  const std::string shown = "piotr.lis@kancelaria.pl", gone = "marta.zych@kancelaria.pl",
                    phone = "+48 602 333 444";
  const std::string sheet_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  const std::string input = zip_fixture::build({
      {"[Content_Types].xml",
       content_types("<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + sheet_type +
                     "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" +
                     sheet_type +
                     "worksheet+xml\"/><Override PartName=\"/xl/pivotCache/pivotCacheDefinition1.xml\" "
                     "ContentType=\"" +
                     sheet_type +
                     "pivotCacheDefinition+xml\"/><Override "
                     "PartName=\"/xl/pivotCache/pivotCacheRecords1.xml\" ContentType=\"" +
                     sheet_type + "pivotCacheRecords+xml\"/>")},
      {"_rels/.rels", "<Relationships " + std::string(REL_NS) + ">" +
                          relationship("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>"},
      {"xl/workbook.xml",
       "<workbook " + std::string(MAIN_NS) + " " + std::string(R_NS) +
           "><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
           "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId2\"/></pivotCaches></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships " + std::string(REL_NS) + ">" +
           relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
           relationship("rId2", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml") +
           "</Relationships>"},
      {"xl/worksheets/sheet1.xml", "<worksheet " + std::string(MAIN_NS) + "><sheetData><row r=\"1\">" +
                                       text_cell("A1", "Mail") + text_cell("B1", "Phone") +
                                       "</row><row r=\"2\">" + text_cell("A2", shown) +
                                       "</row></sheetData></worksheet>"},
      {"xl/pivotCache/pivotCacheDefinition1.xml",
       "<pivotCacheDefinition " + std::string(MAIN_NS) + " " + std::string(R_NS) +
           " r:id=\"rId1\" recordCount=\"2\"><cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:B3\" "
           "sheet=\"Sheet1\"/></cacheSource><cacheFields count=\"2\"><cacheField name=\"Mail\" "
           "numFmtId=\"0\">"
           "<sharedItems count=\"2\"><s v=\"" +
           shown + "\"/><s v=\"" + gone +
           "\"/></sharedItems></cacheField><cacheField name=\"Phone\" "
           "numFmtId=\"0\"><sharedItems/></cacheField>"
           "</cacheFields></pivotCacheDefinition>"},
      {"xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels",
       "<Relationships " + std::string(REL_NS) + ">" +
           relationship("rId1", "pivotCacheRecords", "pivotCacheRecords1.xml") + "</Relationships>"},
      {"xl/pivotCache/pivotCacheRecords1.xml",
       "<pivotCacheRecords " + std::string(MAIN_NS) +
           " count=\"2\"><r><x v=\"0\"/><m/></r><r><x v=\"1\"/><s v=\"" + phone +
           "\"/></r></pivotCacheRecords>"},
  });
  const cli_test::Ran r = tool.apply("pivot.xlsx", input);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string output = first_line(r.out);
  EXPECT_EQ(oracle({"survivors", output, shown, gone, phone}).out, "");
  EXPECT_NE(oracle({"grep", output, "<s v=\"["}).out, "");
  const auto opened = oracle({"open", output});
  EXPECT_EQ(opened.status, 0) << opened.out;
}

// Values a workbook keeps outside its cells: the document's status and link base, the user a shared
// workbook was saved by, a custom view named after its user, and who made a scenario (its comment
// says so too). Each alone passed into the output.
TEST(CliOffice, WorkbookPropertiesAndUsersLeaveNoValue) {
  Tool tool;
  const std::string status = "Checked by ewa.nowak@kancelaria.pl", base = "https://kancelaria.pl/jan.kowal/",
                    sharer = "Anna Wrona", viewer = "Piotr Lis", scenarist = "Marta Zych";
  const std::string head = "<fileSharing userName=\"" + sharer + "\"/>";
  const std::string tail =
      "<customWorkbookViews><customWorkbookView name=\"" + viewer +
      " - Personal View\" guid=\"{6E1F3A52-1D2B-4C3D-9E4F-5A6B7C8D9E0F}\" windowWidth=\"800\" "
      "windowHeight=\"600\" activeSheetId=\"1\"/></customWorkbookViews>";
  const std::string scenarios = "<scenarios><scenario name=\"Plan\" user=\"" + scenarist +
                                "\" comment=\"Created by " + scenarist +
                                " on 12/01/2026\"><inputCells r=\"A1\" val=\"5\"/></scenario></scenarios>";
  const std::string input =
      workbook(text_cell("A1", "Total"), false, {}, scenarios, head, tail, properties(status, base));
  const std::vector<std::string> values = {status, base, sharer, viewer, scenarist};
  const std::string output = redacted(tool, "people.xlsx", input, values);
  ASSERT_NE(output, "");
  const auto opened = oracle({"open", output});
  EXPECT_EQ(opened.status, 0) << opened.out;
  EXPECT_NE(opened.out.find("Total"), std::string::npos) << opened.out;
}

// Texts a workbook keeps beside its cells: a defined name's note, a filter's criterion, a protected
// range's name, a data connection's description and string, a form button's text box. Each alone passed into
// the output; now each is replaced where it stands and openpyxl still opens the workbook.
TEST(CliOffice, WorkbookNotesFiltersAndConnectionsAreRedacted) {
  Tool tool;
  const std::string note = "olga.krol@kancelaria.pl", criterion = "adam.mak@kancelaria.pl",
                    range = "+48 603 444 555", described = "+48 604 555 666", user = "lena.bor@kancelaria.pl",
                    boxed = "kasia.wilk@kancelaria.pl";
  const std::string tail = "<definedNames><definedName name=\"Plan\" comment=\"Ask " + note +
                           "\">Sheet1!$A$1</definedName></definedNames>";
  const std::string after =
      "<protectedRanges><protectedRange name=\"Edit " + range +
      "\" sqref=\"A1\"/></protectedRanges><autoFilter ref=\"A1:A2\"><filterColumn colId=\"0\"><filters>"
      "<filter val=\"" +
      criterion + "\"/></filters></filterColumn></autoFilter>";
  const Entry connections = {
      "xl/connections.xml",
      "<connections " + std::string(MAIN_NS) + "><connection id=\"1\" name=\"Clients\" description=\"Call " +
          described + "\" type=\"1\" refreshedVersion=\"6\"><dbPr connection=\"DSN=Clients;UID=" + user +
          "\" command=\"SELECT 1\"/></connection></connections>"};
  const Entry button = {
      "xl/drawings/vmlDrawing1.vml",
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
      "<v:shape id=\"_x0000_s1025\" type=\"#_x0000_t201\"><v:textbox><div style='text-align:center'>"
      "<font face=\"Calibri\" size=\"220\">Mail " +
          boxed +
          "</font><br/><font face=\"Calibri\">now</font></div></v:textbox><x:ClientData "
          "ObjectType=\"Button\"><x:Anchor>1, 0, 1, 0, 3, 0, 3, 0</x:Anchor></x:ClientData></v:shape></xml>"};
  const std::string input =
      workbook(text_cell("A1", "Total"), false, {}, after, "", tail, std::vector<Entry>{connections, button});
  const std::vector<std::string> values = {note, criterion, range, described, user, boxed};
  const std::string output = redacted(tool, "notes.xlsx", input, values);
  ASSERT_NE(output, "");
  for (const std::string t : {"comment=\"Ask [", "<filter val=\"[", "name=\"Edit [", "description=\"Call [",
                              "UID=[", "definedName name=\"Plan\"", "size=\"220\">Mail ["})
    EXPECT_NE(oracle({"grep", output, t}).out, "") << t;
  const auto opened = oracle({"open", output});
  EXPECT_EQ(opened.status, 0) << opened.out;
  EXPECT_NE(opened.out.find("Total"), std::string::npos) << opened.out;
}

// Number formats show their quoted literals beside the number: each literal is read and replaced
// inside its quotes, so the format stays a format; the rest of the code is never text. A chart's
// cached numbers stay numbers.
TEST(CliOffice, NumberFormatLiteralsAreRedacted) {
  Tool tool;
  const std::string owed = "ewa.nowak@kancelaria.pl", negative = "adam.mak@kancelaria.pl",
                    unclosed = "olga.krol@kancelaria.pl", differential = "lena.bor@kancelaria.pl";
  const Entry styles = {
      "xl/styles.xml",
      "<styleSheet " + std::string(MAIN_NS) +
          "><numFmts count=\"3\"><numFmt numFmtId=\"164\" "
          "formatCode=\"&quot;Owed to " +
          owed + "&quot;\\ 0.00\"/><numFmt numFmtId=\"165\" formatCode='0;[Red]\"" + negative +
          " \"-0' /><numFmt numFmtId=\"166\" formatCode=\"0 &#34;" + unclosed +
          "\"/></numFmts><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\" "
          "applyNumberFormat=\"1\"/></cellXfs><dxfs count=\"1\"><dxf><numFmt numFmtId=\"167\" "
          "formatCode=\"&quot;see " +
          differential + "&quot;\"/></dxf></dxfs></styleSheet>"};
  // A chart's cached numbers keep the format of their source, for the series and for one point.
  const std::string series = "kasia.wilk@kancelaria.pl", point = "igor.sowa@kancelaria.pl";
  const Entry chart = {
      "xl/charts/chart2.xml",
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart><c:plotArea>"
      "<c:barChart><c:ser><c:val><c:numRef><c:f>Sheet1!$B$1</c:f><c:numCache><c:formatCode>\"Paid by " +
          series + "\" 0</c:formatCode><c:ptCount val=\"1\"/><c:pt idx=\"0\" formatCode=\"&quot;" + point +
          "&quot; 0\"><c:v>12</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser></c:barChart></c:plotArea>"
          "</c:chart></c:chartSpace>"};
  const std::string input = workbook(text_cell("A1", "Total") + "<c r=\"B1\" s=\"1\"><v>12</v></c>", false,
                                     {}, "", "", "", std::vector<Entry>{styles, chart});
  const std::vector<std::string> values = {owed, negative, unclosed, differential, series, point};
  const std::string output = redacted(tool, "formats.xlsx", input, values);
  ASSERT_NE(output, "");
  for (const std::string t : {"formatCode=\"&quot;Owed to [", "&quot;\\ 0.00\"", "[Red]\"[", "0 &#34;[",
                              "formatCode=\"&quot;see [", "<c:formatCode>\"Paid by [", "<c:v>12</c:v>"})
    EXPECT_NE(oracle({"grep", output, t}).out, "") << t;
  const auto opened = oracle({"open", output});
  EXPECT_EQ(opened.status, 0) << opened.out;
  EXPECT_NE(opened.out.find("Total"), std::string::npos) << opened.out;
}

// A deck's values outside its text: the document's status and link base, a shape's name, an embedded
// object's name, a link's action and the theme's name. Each alone passed into the output.
TEST(CliOffice, DeckPropertiesAndObjectNamesLeaveNoValue) {
  Tool tool;
  const std::string status = "Sent to ewa.nowak@kancelaria.pl", base = "https://kancelaria.pl/jan.kowal/",
                    shape = "jan.kowal@kancelaria.pl", object = "+48 601 222 333",
                    action = "anna.wrona@kancelaria.pl", theme = "igor.sowa@kancelaria.pl";
  const std::string pml = "application/vnd.openxmlformats-officedocument.presentationml.";
  std::vector<Entry> entries = {
      {"[Content_Types].xml",
       content_types("<Override PartName=\"/ppt/presentation.xml\" ContentType=\"" + pml +
                     "presentation.main+xml\"/><Override PartName=\"/ppt/slides/slide1.xml\" ContentType=\"" +
                     pml + "slide+xml\"/>")},
      {"_rels/.rels", "<Relationships " + std::string(REL_NS) + ">" +
                          relationship("rId1", "officeDocument", "ppt/presentation.xml") +
                          "</Relationships>"},
      {"ppt/presentation.xml",
       "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" " +
           std::string(R_NS) +
           "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/></p:sldIdLst></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels", "<Relationships " + std::string(REL_NS) + ">" +
                                              relationship("rId2", "slide", "slides/slide1.xml") +
                                              "</Relationships>"},
      {"ppt/slides/slide1.xml",
       "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
       "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" " +
           std::string(R_NS) + "><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"" + shape +
           "\"><a:hlinkClick r:id=\"\" action=\"ppaction://program?mail=" + action +
           "\"/></p:cNvPr><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>Agenda"
           "</a:t></a:r></a:p></p:txBody></p:sp><p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"3\" "
           "name=\"Object 3\"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm/><a:graphic>"
           "<a:graphicData uri=\"http://schemas.openxmlformats.org/presentationml/2006/ole\"><p:oleObj "
           "name=\"Call " +
           object +
           "\" progId=\"Package\" spid=\"_x0000_s1\"/></a:graphicData></a:graphic></p:graphicFrame>"
           "</p:spTree></p:cSld></p:sld>"},
  };
  entries.push_back(
      {"ppt/theme/theme1.xml",
       "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Deck of " + theme +
           "\"><a:themeElements/></a:theme>"});
  for (auto& e : properties(status, base)) entries.push_back(std::move(e));
  const std::string input = zip_fixture::build(entries);
  const std::vector<std::string> values = {status, base, shape, object, action, theme};
  const std::string output = redacted(tool, "deck.pptx", input, values);
  ASSERT_NE(output, "");
  // Names keep their place: a placeholder stands where the value was.
  for (const std::string t :
       {"cNvPr id=\"2\" name=\"[", "oleObj name=\"Call [", "action=\"ppaction://", "Agenda"})
    EXPECT_NE(oracle({"grep", output, t}).out, "") << t;
}

// A sheet's name is not rewritten (formulas and charts refer to it): one holding a value replaced in
// the cells refuses the output, nothing written, also now that the workbook part is read for notes.
TEST(CliOffice, SheetNameHoldingAReplacedValueRefusesTheOutput) {
  Tool tool;
  const std::string phone = "+48 601 777 888";
  const std::string sheet_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  const std::string input = zip_fixture::build({
      {"[Content_Types].xml",
       content_types("<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + sheet_type +
                     "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" +
                     sheet_type + "worksheet+xml\"/>")},
      {"_rels/.rels", "<Relationships " + std::string(REL_NS) + ">" +
                          relationship("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>"},
      {"xl/workbook.xml",
       "<workbook " + std::string(MAIN_NS) + " " + std::string(R_NS) + "><sheets><sheet name=\"" + phone +
           "\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames><definedName "
           "name=\"Plan\" comment=\"Plan\">Sheet1!$A$1</definedName></definedNames></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships " + std::string(REL_NS) + ">" +
                                         relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                                         "</Relationships>"},
      {"xl/worksheets/sheet1.xml", "<worksheet " + std::string(MAIN_NS) + "><sheetData><row r=\"1\">" +
                                       text_cell("A1", "Call " + phone) + "</row></sheetData></worksheet>"},
  });
  const cli_test::Ran r = tool.apply("named.xlsx", input);
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("workbook structure"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(tool.docs() / "Redacted"));
}

// ---- files embedded in a package that are no Office part

const std::string ROSAMUND = "Rosamund Pemberton";

std::string utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

std::string be32(std::size_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

std::string png_chunk(std::string_view type, std::string_view data) {
  return be32(data.size()) + std::string(type) + std::string(data) + std::string(4, '\0');
}

// A one-pixel PNG naming `name` in a tEXt chunk.
std::string png_naming(std::string_view name) {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         png_chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\0\0\0\0", 13)) +
         png_chunk("tEXt", std::string("Author\0", 7) + std::string(name)) +
         png_chunk("IDAT", std::string("\x78\x9c\x63\x68\x00\x00\x00\x82\x00\x81", 10)) +
         png_chunk("IEND", "");
}

std::string jpeg_segment(unsigned char marker, std::string_view payload) {
  const std::size_t n = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8), static_cast<char>(n)} +
         std::string(payload);
}

// A JPEG naming `name` in its EXIF and comment segments.
std::string jpeg_naming(std::string_view name) {
  return std::string("\xFF\xD8", 2) + jpeg_segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) +
         jpeg_segment(0xE1, std::string("Exif\0\0", 6) + std::string(name)) +
         jpeg_segment(0xFE, "Photo by " + std::string(name)) +
         jpeg_segment(0xDA, std::string("\1\1\0\0\x3f\0", 6)) + std::string("\x12\xFF\x00\x34", 4) +
         "\xFF\xD9";
}

// An OLE compound file header followed by `text` in UTF-16LE.
std::string ole_holding(std::string_view text) {
  return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') +
         utf16le(text).substr(2) + std::string(64, '\0');
}

// Text files are redacted as text in their own encoding, pictures lose their metadata and keep their
// pixels, embedded workbooks are redacted, and nothing else of the package changes.
TEST(CliOffice, EmbeddedTextFilesAndPicturesAreRedacted) {
  Tool tool;
  ASSERT_EQ(tool.run({"deny", "add", ROSAMUND, "--type", "person", "--matter", tool.matter()}).code, 0);
  const std::string input = word(
      para("Meeting notes"), "",
      {{"word/embeddings/notes.txt", "Call " + ROSAMUND + " tomorrow\r\n", false},
       {"word/embeddings/list.csv", utf16le("name\r\n" + ROSAMUND + "\r\n"), false},
       {"word/media/image9.png", png_naming(ROSAMUND), false},
       {"word/media/photo.jpeg", jpeg_naming(ROSAMUND), false},
       {"word/embeddings/Microsoft_Excel_Worksheet1.xlsx", workbook(text_cell("A1", ROSAMUND), false), false},
       {"word/embeddings/Microsoft_Excel_Worksheet2.xlsx", workbook(text_cell("A1", "Total"), false),
        false}});
  const std::string output = redacted(tool, "embeds.docx", input, {ROSAMUND});
  ASSERT_NE(output, "");
  const fs::path before = tool.docs() / "embeds.docx";

  // The text files hold the placeholder, the CSV still in UTF-16.
  EXPECT_NE(oracle({"grep", output, "Call [Person"}).out.find("word/embeddings/notes.txt"),
            std::string::npos);
  EXPECT_NE(oracle({"survivors", output, "[Person"}).out.find("word/embeddings/list.csv"), std::string::npos);
  EXPECT_EQ(oracle({"grep", output, "[Person"}).out.find("word/embeddings/list.csv"), std::string::npos);
  for (const char* picture : {"word/media/image9.png", "word/media/photo.jpeg"}) {
    const auto was = oracle({"pixels", before.string(), picture});
    EXPECT_EQ(was.status, 0) << was.out;
    EXPECT_EQ(oracle({"pixels", output, picture}).out, was.out) << picture;
  }
  const auto entries_of = [&](const std::string& file) {
    std::map<std::string, std::string> out;
    std::istringstream lines(oracle({"entries", file}).out);
    for (std::string name, crc, size; lines >> name >> crc >> size;) out[name] = crc + " " + size;
    return out;
  };
  const auto in = entries_of(before.string()), out = entries_of(output);
  for (const char* same : {"word/document.xml", "word/styles.xml", "word/_rels/document.xml.rels"})
    EXPECT_EQ(in.at(same), out.at(same)) << same;
  // Every embedded object was read and redacted: none is left as a risk. The pictures lost their
  // metadata, yet nobody read their pixels: they stay named for a manual check.
  const cli_test::Ran again = tool.apply("again.docx", input);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find(" 2 risks not fixed"), std::string::npos) << again.out;
  EXPECT_EQ(again.err.find("embeddings"), std::string::npos) << again.err;
  for (const char* picture : {"word/media/image9.png", "word/media/photo.jpeg"})
    EXPECT_NE(again.err.find("Not fixed: embedded object (" + std::string(picture) + ")"), std::string::npos)
        << again.err;
}

// A file that cannot be rewritten and holds a value refuses the document, naming the file, unless
// the user keeps such files as they are; one without a value passes.
TEST(CliOffice, UnrewritableEmbeddedFilesHoldingAValueAreRefusedUnlessKept) {
  struct Case {
    const char* entry;
    std::string bytes;
    bool holds;
  };
  const Case cases[] = {
      {"word/embeddings/oleObject1.bin", ole_holding("Contact " + ROSAMUND), true},
      {"word/embeddings/data.dat", std::string("\0\1\2", 3) + ROSAMUND + std::string("\0\3", 2), true},
      {"word/embeddings/oleObject2.bin", ole_holding("Contact the office"), false},
  };
  for (const Case& c : cases) {
    Tool tool;
    ASSERT_EQ(tool.run({"deny", "add", ROSAMUND, "--type", "person", "--matter", tool.matter()}).code, 0);
    const std::string input = word(para("Meeting notes"), "", {{c.entry, c.bytes, false}});
    const cli_test::Ran r = tool.apply("object.docx", input);
    if (!c.holds) {
      EXPECT_EQ(r.code, 0) << c.entry << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.code, 3) << c.entry << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.entry), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--keep-unread-images"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tool.docs() / "Redacted")) << c.entry;

    const cli_test::Ran kept = tool.run({"apply", (tool.docs() / "object.docx").string(), "--matter",
                                         tool.matter(), "--ticks", "all", "--keep-unread-images"});
    ASSERT_EQ(kept.code, 0) << c.entry << ": " << kept.err;
    EXPECT_NE(kept.out.find("kept as they are"), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find(c.entry), std::string::npos) << kept.out;
    EXPECT_EQ(oracle({"survivors", first_line(kept.out), ROSAMUND}).out, ROSAMUND + " in " + c.entry + "\n");
  }
}

// Forms other programs write: parts no relationship reaches (a "[trash]" folder, a stray part and its
// relationships, a name with "\\"), macro code, phonetic readings of strings and cells whose value is
// not of their type. Each value goes, read for detection or removed with its part; names that
// differ only in case refuse the package, as does an encrypted or binary Office file under a
// package's name. Every output is read back whole by Python's zipfile.
TEST(CliOffice, PackagePartsOtherProgramsWriteLeaveNoValue) {
  const std::string value = "ines.moreau@example.com";
  const std::string header = "<w:hdr " + std::string(W_NS) + ">" + para("Write to " + value) + "</w:hdr>";
  const auto with = [](std::vector<Entry> entries, const std::vector<Entry>& more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return zip_fixture::build(entries);
  };
  const auto cell = [](std::string_view type, std::string_view text) {
    return "<c r=\"A1\" t=\"" + std::string(type) + "\"><v>" + std::string(text) + "</v></c>";
  };
  const std::string macro = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') +
                            "Attribute VB_Name = \"Module1\"\r\nMsgBox \"" + value + "\"";
  struct Case {
    const char* file;
    std::string bytes;
    const char* refused = nullptr;  // a text of the refusal
  };
  const Case cases[] = {
      {"trash.docx", with(word_parts(para("Notes")), {{"[trash]/0000.dat", header}})},
      {"stray.docx", with(word_parts(para("Notes")),
                          {{"word/notes/extra.xml", header},
                           {"word/notes/_rels/extra.xml.rels",
                            "<Relationships " + std::string(REL_NS) + ">" +
                                relationship("rId1", "hyperlink", "mailto:" + value) + "</Relationships>"}})},
      {"backslash.docx", with(word_parts(para("Notes")), {{"word\\header9.xml", header}})},
      {"macros.docx",
       with(word_parts(para("Notes"), "", {{"word/vbaProject.bin", macro, false}}),
            {{"word/vbaData.xml",
              "<wne:vbaSuppData xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\"><wne:mcds>"
              "<wne:mcd wne:macroName=\"" +
                  value + "\" wne:name=\"Project.Module1\"/></wne:mcds></wne:vbaSuppData>"},
             {"word/_rels/vbaProject.bin.rels", "<Relationships " + std::string(REL_NS) + ">" +
                                                    relationship("rId1", "wordVbaData", "vbaData.xml") +
                                                    "</Relationships>"}})},
      {"macros.xlsx", workbook(text_cell("A1", "Total"), false, {{"xl/vbaProject.bin", macro, false}})},
      {"reading.xlsx", workbook("<c r=\"A1\" t=\"inlineStr\"><is><t>Moreau</t><rPh sb=\"0\" eb=\"6\"><t>" +
                                    value + "</t></rPh><phoneticPr fontId=\"1\"/></is></c>",
                                false)},
      {"error.xlsx", workbook(cell("e", "Mail " + value), false)},
      {"number.xlsx", workbook(cell("n", "Mail " + value), false)},
      {"boolean.xlsx", workbook(cell("b", value), false)},
      {"date.xlsx", workbook(cell("d", value), false)},
      {"macrosheet.xlsx",
       workbook(text_cell("A1", "Total"), false, {}, "", "", "",
                {{"xl/macrosheets/sheet1.xml",
                  "<xm:macrosheet " + std::string(MAIN_NS) +
                      " xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/"
                      "main\"><sheetData><row r=\"1\">" +
                      text_cell("A1", "Mail " + value) + "</row></sheetData></xm:macrosheet>"}})},
      {"case.docx", with(word_parts(para("Notes")), {{"Word/Document.xml", header}}), "Word/Document.xml"},
      {"encrypted.docx",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') + "EncryptedPackage " +
           value,
       "Office Open XML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Tool tool;
    if (!c.refused) {
      redacted(tool, c.file, c.bytes, {value});
      continue;
    }
    const cli_test::Ran r = tool.apply(c.file, c.bytes);
    EXPECT_EQ(r.code, 3) << c.file << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.refused), std::string::npos) << c.file << ": " << r.err;
    EXPECT_FALSE(fs::exists(tool.docs() / "Redacted")) << c.file;
  }
}

// The parts of a workbook beyond one sheet of `cells`: what its workbook element and sheet hold before
// and after their own content, the relationships of each (their XML), content-type overrides and the
// parts themselves.
struct BookParts {
  std::string cells = text_cell("A1", "Total");
  std::string sheet_after, book_head, book_tail, book_rels, sheet_rels, root_rels, overrides;
  std::vector<Entry> parts;
};

std::string workbook_of(const BookParts& b) {
  const std::string sheet_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::vector<Entry> all = {
      {"[Content_Types].xml",
       content_types("<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + sheet_type +
                     "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" +
                     sheet_type + "worksheet+xml\"/>" + b.overrides)},
      {"_rels/.rels", "<Relationships " + std::string(REL_NS) + ">" +
                          relationship("rId1", "officeDocument", "xl/workbook.xml") + b.root_rels +
                          "</Relationships>"},
      {"xl/workbook.xml", "<workbook " + std::string(MAIN_NS) + " " + std::string(R_NS) + ">" + b.book_head +
                              "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>" +
                              b.book_tail + "</workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships " + std::string(REL_NS) + ">" +
                                         relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                                         b.book_rels + "</Relationships>"},
      {"xl/worksheets/sheet1.xml", "<worksheet " + std::string(MAIN_NS) + " " + std::string(R_NS) +
                                       "><sheetData><row r=\"1\">" + b.cells + "</row></sheetData>" +
                                       b.sheet_after + "</worksheet>"},
  };
  if (!b.sheet_rels.empty())
    all.push_back({"xl/worksheets/_rels/sheet1.xml.rels",
                   "<Relationships " + std::string(REL_NS) + ">" + b.sheet_rels + "</Relationships>"});
  all.insert(all.end(), b.parts.begin(), b.parts.end());
  return zip_fixture::build(all);
}

// Numbers ticked as postcodes in cells of rows with the same numbers ("Order 345" in row 345): the
// rows' and cells' references and a merged range name those numbers as structure, which is no leak. The
// workbook alone and attached to a message (written by Python's email package) are redacted, not refused
// over the references; openpyxl reads no ticked number in any cell.
TEST(CliOffice, CellReferencesNamingATickedNumberAreNoLeak) {
  BookParts book;
  book.cells = text_cell("A1", "Orders") + "</row><row r=\"345\" spans=\"1:2\">" +
               text_cell("B345", "Order 345") + "</row><row r=\"346\" spans=\"1:2\">" +
               text_cell("B346", "Order 346");
  book.sheet_after = "<mergeCells count=\"1\"><mergeCell ref=\"A345:A346\"/></mergeCells>";
  const std::string xlsx = workbook_of(book);
  constexpr std::string_view ATTACH = R"py(import sys, email.message, email.policy
m = email.message.EmailMessage()
m["From"], m["To"], m["Subject"] = "a@example.com", "b@example.com", "Orders"
m.set_content("The orders are attached.")
m.add_attachment(open(sys.argv[1], "rb").read(), maintype="application",
                 subtype="vnd.openxmlformats-officedocument.spreadsheetml.sheet", filename="orders.xlsx")
open(sys.argv[2], "wb").write(m.as_bytes(policy=email.policy.SMTP))
)py";
  constexpr std::string_view DETACH = R"py(import sys, email, email.policy
m = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
parts = [p for p in m.walk() if p.get_filename() == "orders.xlsx"]
open(sys.argv[2], "wb").write(parts[0].get_content())
)py";
  for (const bool mail : {false, true}) {
    SCOPED_TRACE(mail ? "attached" : "workbook");
    Tool tool;
    const fs::path book_file = tool.docs() / "book.xlsx";
    vault_test::spit(book_file, xlsx);
    std::string input = xlsx;
    if (mail) {
      const fs::path eml = tool.docs() / "made.eml";
      ASSERT_EQ(
          zip_fixture::run({"/usr/bin/python3", "-c", std::string(ATTACH), book_file.string(), eml.string()})
              .status,
          0);
      input = vault_test::slurp(eml);
    }
    const cli_test::Ran r = tool.apply(mail ? "orders.eml" : "orders.xlsx", input);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    fs::path output = first_line(r.out);
    if (mail) {
      const fs::path detached = tool.docs() / "detached.xlsx";
      ASSERT_EQ(zip_fixture::run(
                    {"/usr/bin/python3", "-c", std::string(DETACH), output.string(), detached.string()})
                    .status,
                0);
      output = detached;
    }
    const auto opened = oracle({"open", output.string()});
    ASSERT_EQ(opened.status, 0) << opened.out;
    EXPECT_NE(opened.out.find("Order ["), std::string::npos) << opened.out;
    for (const char* gone : {"345", "346"}) EXPECT_EQ(opened.out.find(gone), std::string::npos) << opened.out;
  }
}

// A relationship of a type outside the officeDocument namespace (given whole).
std::string relationship_of(std::string_view id, std::string_view type, std::string_view target) {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(type) + "\" Target=\"" +
         std::string(target) + "\"/>";
}

std::string override_of(std::string_view part, std::string_view type) {
  return "<Override PartName=\"/" + std::string(part) + "\" ContentType=\"" + std::string(type) + "\"/>";
}

// Values a workbook keeps in parts and attributes beside its cells, each the only place of its value
// (Excel writes all of them): the folder it was saved in, a connection's file and user, a query
// parameter, a form control's list, a link's display text, a smart tag's text, OLAP metadata, a
// pivot table's captions and item names and its cache's field and OLAP item names, where the workbook and a
// sheet were published as web pages, a slicer's OLAP items, a timeline's caption, a table's column, totals
// label and formula, a linked data value, a cell style's name, an add-in's setting, a shared workbook's
// change history. Each passed into the output; each is replaced where it stands now (the history goes whole),
// and the output still opens.
TEST(CliOffice, WorkbookPartsBesideTheCellsLeaveNoValue) {
  const auto leak = [](std::string_view place) { return std::string(place) + ".leak@example.com"; };
  const std::string sm = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  const std::string ms = "http://schemas.microsoft.com/office/";
  const std::string x14 = "xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"";
  const auto in_sheet = [](std::string rels, std::string after, std::vector<Entry> parts,
                           std::string overrides) {
    BookParts b;
    b.sheet_rels = std::move(rels);
    b.sheet_after = std::move(after);
    b.parts = std::move(parts);
    b.overrides = std::move(overrides);
    return b;
  };
  const auto in_book = [](std::string rels, std::vector<Entry> parts, std::string overrides) {
    BookParts b;
    b.book_rels = std::move(rels);
    b.parts = std::move(parts);
    b.overrides = std::move(overrides);
    return b;
  };
  // A pivot table needs its cache for openpyxl to open the workbook.
  const std::vector<Entry> pivot_cache = {
      {"xl/pivotCache/pivotCacheDefinition1.xml",
       "<pivotCacheDefinition " + std::string(MAIN_NS) +
           " recordCount=\"0\"><cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:A2\" "
           "sheet=\"Sheet1\"/></cacheSource><cacheFields count=\"1\"><cacheField name=\"" +
           leak("cachefield") +
           "\" "
           "numFmtId=\"0\"><sharedItems count=\"1\"><s v=\"North\"/><extLst><ext "
           "uri=\"{C09F7A0C-1E1C-4d3a-8F8A-B7C9A2F5D3E1}\" "
           "xmlns:x15=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/"
           "main\"><x15:cachedUniqueNames>"
           "<x15:cachedUniqueName index=\"0\" name=\"[Clients].[Mail].&amp;[" +
           leak("uniquename") +
           "]\"/></x15:cachedUniqueNames></ext></extLst></sharedItems></cacheField></cacheFields>"
           "</pivotCacheDefinition>"},
      {"xl/pivotTables/_rels/pivotTable1.xml.rels",
       "<Relationships " + std::string(REL_NS) + ">" +
           relationship("rId1", "pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml") +
           "</Relationships>"},
      {"xl/pivotTables/pivotTable1.xml",
       "<pivotTableDefinition " + std::string(MAIN_NS) +
           " name=\"PivotTable1\" cacheId=\"1\" dataCaption=\"Sums for " + leak("pivotcaption") +
           "\" grandTotalCaption=\"All\" applyNumberFormats=\"0\" applyBorderFormats=\"0\" "
           "applyFontFormats=\"0\" applyPatternFormats=\"0\" applyAlignmentFormats=\"0\" "
           "applyWidthHeightFormats=\"1\"><location ref=\"C3:C5\" firstHeaderRow=\"1\" firstDataRow=\"1\" "
           "firstDataCol=\"0\"/><pivotFields count=\"1\"><pivotField axis=\"axisRow\" showAll=\"0\"><items "
           "count=\"2\"><item n=\"Ask " +
           leak("pivotitem") +
           "\" x=\"0\"/><item t=\"default\"/></items></pivotField></pivotFields><rowFields "
           "count=\"1\"><field "
           "x=\"0\"/></rowFields><rowItems count=\"1\"><i><x/></i></rowItems></pivotTableDefinition>"},
  };
  BookParts pivot =
      in_sheet(relationship("rId5", "pivotTable", "../pivotTables/pivotTable1.xml"), "", pivot_cache,
               override_of("xl/pivotTables/pivotTable1.xml", sm + "pivotTable+xml") +
                   override_of("xl/pivotCache/pivotCacheDefinition1.xml", sm + "pivotCacheDefinition+xml"));
  pivot.book_tail = "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId5\"/></pivotCaches>";
  pivot.book_rels = relationship("rId5", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml");

  BookParts saved_in;
  saved_in.book_head =
      "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
      "<mc:Choice Requires=\"x15\"><x15ac:absPath url=\"C:\\Users\\" +
      leak("savedin") +
      "\\Desktop\\\" xmlns:x15ac=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/ac\"/>"
      "</mc:Choice></mc:AlternateContent>";

  BookParts table = in_sheet(
      relationship("rId3", "table", "../tables/table1.xml"),
      "<tableParts count=\"1\"><tablePart r:id=\"rId3\"/></tableParts>",
      {{"xl/tables/table1.xml",
        "<table " + std::string(MAIN_NS) +
            " id=\"1\" name=\"Table1\" displayName=\"Table1\" ref=\"A1:B3\" totalsRowCount=\"1\"><autoFilter "
            "ref=\"A1:B2\"/><tableColumns count=\"2\"><tableColumn id=\"1\" name=\"" +
            leak("tablecolumn") + "\" totalsRowLabel=\"Ask " + leak("tabletotal") +
            "\"/><tableColumn id=\"2\" name=\"Total\"><calculatedColumnFormula>\"" + leak("tableformula") +
            "\"</calculatedColumnFormula></tableColumn></tableColumns><tableStyleInfo "
            "name=\"TableStyleMedium2\" "
            "showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"1\" "
            "showColumnStripes=\"0\"/></table>"}},
      override_of("xl/tables/table1.xml", sm + "table+xml"));
  table.cells = text_cell("A1", leak("tablecolumn")) + text_cell("B1", "Total");

  BookParts revisions = in_book(
      relationship("rId6", "revisionHeaders", "revisions/revisionHeaders.xml") +
          relationship("rId7", "usernames", "revisions/userNames.xml"),
      {{"xl/revisions/revisionHeaders.xml",
        "<headers " + std::string(MAIN_NS) + " " + std::string(R_NS) +
            " guid=\"{11111111-2222-3333-4444-555555555555}\" shared=\"1\" revisionId=\"1\" "
            "version=\"2\"><header "
            "guid=\"{11111111-2222-3333-4444-555555555555}\" dateTime=\"2026-12-01T10:00:00\" "
            "maxSheetId=\"2\" "
            "userName=\"" +
            leak("reviser") +
            "\" r:id=\"rId1\"><sheetIdMap count=\"1\"><sheetId val=\"1\"/></sheetIdMap></header></headers>"},
       {"xl/revisions/_rels/revisionHeaders.xml.rels",
        "<Relationships " + std::string(REL_NS) + ">" +
            relationship("rId1", "revisionLog", "revisionLog1.xml") + "</Relationships>"},
       {"xl/revisions/revisionLog1.xml",
        "<revisions " + std::string(MAIN_NS) +
            "><rcc rId=\"1\" sId=\"1\"><oc r=\"A2\" t=\"inlineStr\"><is><t>" + leak("oldvalue") +
            "</t></is></oc><nc r=\"A2\"/></rcc></revisions>"},
       {"xl/revisions/userNames.xml",
        "<users " + std::string(MAIN_NS) +
            " count=\"1\"><userInfo guid=\"{99999999-2222-3333-4444-555555555555}\" name=\"" +
            leak("sharer") + "\" id=\"1\" dateTime=\"2026-12-01T10:00:00\"/></users>"}},
      override_of("xl/revisions/revisionHeaders.xml", sm + "revisionHeaders+xml") +
          override_of("xl/revisions/revisionLog1.xml", sm + "revisionLog+xml") +
          override_of("xl/revisions/userNames.xml", sm + "userNames+xml"));

  BookParts styles = in_book(
      relationship("rId3", "styles", "styles.xml"),
      {{"xl/styles.xml",
        "<styleSheet " + std::string(MAIN_NS) +
            "><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts><fills "
            "count=\"1\">"
            "<fill><patternFill patternType=\"none\"/></fill></fills><borders count=\"1\"><border/></borders>"
            "<cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/><xf "
            "numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs "
            "count=\"1\"><xf "
            "numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs><cellStyles "
            "count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/><cellStyle name=\"For " +
            leak("cellstyle") + "\" xfId=\"1\"/></cellStyles></styleSheet>"}},
      override_of("xl/styles.xml", sm + "styles+xml"));

  struct Case {
    const char* file;
    BookParts parts;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"saved-in.xlsx", saved_in, {leak("savedin")}},
      {"connection.xlsx",
       in_book(relationship("rId5", "connections", "connections.xml"),
               {{"xl/connections.xml",
                 "<connections " + std::string(MAIN_NS) + "><connection id=\"1\" odcFile=\"C:\\Users\\" +
                     leak("odcfile") +
                     "\\Clients.odc\" name=\"Clients\" type=\"1\" refreshedVersion=\"6\" "
                     "singleSignOnId=\"" +
                     leak("signon") +
                     "\"><dbPr connection=\"DSN=Clients\" command=\"SELECT * FROM c WHERE m=?\"/><parameters "
                     "count=\"1\"><parameter name=\"Mail\" parameterType=\"value\" string=\"" +
                     leak("parameter") + "\"/></parameters></connection></connections>"}},
               override_of("xl/connections.xml", sm + "connections+xml")),
       {leak("odcfile"), leak("signon"), leak("parameter")}},
      {"control-list.xlsx",
       in_sheet(
           relationship("rId7", "ctrlProp", "../ctrlProps/ctrlProp1.xml"), "",
           {{"xl/ctrlProps/ctrlProp1.xml", "<formControlPr " + x14 +
                                               " objectType=\"Drop\" dropStyle=\"combo\" dx=\"22\" sel=\"1\">"
                                               "<itemLst><item val=\"" +
                                               leak("listitem") + "\"/></itemLst></formControlPr>"}},
           override_of("xl/ctrlProps/ctrlProp1.xml", "application/vnd.ms-excel.controlproperties+xml")),
       {leak("listitem")}},
      {"link-and-tag.xlsx",
       in_sheet(
           "<Relationship Id=\"rId2\" Type=\"" + std::string(OFFICE_REL) +
               "hyperlink\" Target=\"https://example.com/\" TargetMode=\"External\"/>",
           "<smartTags><cellSmartTags r=\"A1\"><cellSmartTag type=\"0\"><cellSmartTagPr key=\"Name\" val=\"" +
               leak("smarttag") +
               "\"/></cellSmartTag></cellSmartTags></smartTags><hyperlinks><hyperlink "
               "ref=\"B1\" r:id=\"rId2\" display=\"Mail " +
               leak("linkdisplay") + "\"/></hyperlinks>",
           {}, ""),
       {leak("smarttag"), leak("linkdisplay")}},
      {"olap-metadata.xlsx",
       in_book(
           relationship("rId6", "sheetMetadata", "metadata.xml"),
           {{"xl/metadata.xml",
             "<metadata " + std::string(MAIN_NS) +
                 "><metadataTypes count=\"1\"><metadataType name=\"XLMDX\" minSupportedVersion=\"120000\" "
                 "copy=\"1\" pasteAll=\"1\" pasteValues=\"1\" merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" "
                 "clearFormats=\"1\" clearComments=\"1\" assign=\"1\" coerce=\"1\"/></metadataTypes>"
                 "<metadataStrings count=\"1\"><s v=\"[Clients].[Mail].&amp;[" +
                 leak("member") +
                 "]\"/></metadataStrings><mdxMetadata count=\"1\"><mdx n=\"0\" f=\"m\"><t c=\"1\"><n "
                 "x=\"0\"/>"
                 "</t></mdx></mdxMetadata></metadata>"}},
           override_of("xl/metadata.xml", sm + "sheetMetadata+xml")),
       {leak("member")}},
      {"pivot-table.xlsx",
       pivot,
       {leak("pivotcaption"), leak("pivotitem"), leak("cachefield"), leak("uniquename")}},
      {"web-published.xlsx",
       [&] {
         BookParts b;
         b.book_tail =
             "<webPublishing codePage=\"1252\"/><webPublishObjects count=\"1\"><webPublishObject "
             "id=\"1\" divId=\"Book1_1\" destinationFile=\"C:\\Users\\" +
             leak("publishedbook") + "\\Book1.htm\"/></webPublishObjects>";
         b.sheet_after =
             "<webPublishItems count=\"1\"><webPublishItem id=\"1\" divId=\"Book1_2\" "
             "sourceType=\"sheet\" destinationFile=\"C:\\Web\\Sheet1.htm\" title=\"For " +
             leak("publishedsheet") + "\"/></webPublishItems>";
         return b;
       }(),
       {leak("publishedbook"), leak("publishedsheet")}},
      {"slicer-cache.xlsx",
       in_book(
           relationship_of("rId7", ms + "2007/relationships/slicerCache", "slicerCaches/slicerCache1.xml"),
           {{"xl/slicerCaches/slicerCache1.xml",
             "<slicerCacheDefinition " + x14 +
                 " name=\"Slicer_Mail\" sourceName=\"Mail\"><data><olap pivotCacheId=\"1\"><levels "
                 "count=\"1\"><level uniqueName=\"[Clients].[Mail].[Mail]\" sourceCaption=\"Mail\" "
                 "count=\"1\">"
                 "<ranges><range startItem=\"0\"><i n=\"[Clients].[Mail].&amp;[" +
                 leak("slicermember") + "]\" c=\"" + leak("sliceritem") +
                 "\"/></range></ranges></level></levels><selections count=\"1\"><selection "
                 "n=\"[Clients].[Mail].&amp;[" +
                 leak("slicermember") + "]\"/></selections></olap></data></slicerCacheDefinition>"}},
           override_of("xl/slicerCaches/slicerCache1.xml", "application/vnd.ms-excel.slicerCache+xml")),
       {leak("slicermember"), leak("sliceritem")}},
      {"timeline.xlsx",
       in_sheet(
           relationship_of("rId8", ms + "2011/relationships/timeline", "../timelines/timeline1.xml"), "",
           {{"xl/timelines/timeline1.xml",
             "<timelines xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/main\"><timeline "
             "name=\"Date\" cache=\"NativeTimeline_Date\" caption=\"Dates of " +
                 leak("timeline") + "\" level=\"2\" selectionLevel=\"2\"/></timelines>"}},
           override_of("xl/timelines/timeline1.xml", "application/vnd.ms-excel.timeline+xml")),
       {leak("timeline")}},
      {"table.xlsx", table, {leak("tablecolumn"), leak("tabletotal"), leak("tableformula")}},
      {"linked-data.xlsx",
       in_book(
           relationship_of("rId6", ms + "2017/06/relationships/rdRichValue", "richData/rdrichvalue.xml"),
           {{"xl/richData/rdrichvalue.xml",
             "<rvData xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2017/richdata\" count=\"1\">"
             "<rv s=\"0\"><v>5</v><v>" +
                 leak("richvalue") + "</v></rv></rvData>"}},
           override_of("xl/richData/rdrichvalue.xml", "application/vnd.ms-excel.rdrichvalue+xml")),
       {leak("richvalue")}},
      {"cell-style.xlsx", styles, {leak("cellstyle")}},
      {"add-in.xlsx",
       [&] {
         BookParts b;
         b.root_rels = relationship_of("rId5", ms + "2011/relationships/webextensiontaskpanes",
                                       "xl/webextensions/taskpanes.xml");
         b.parts = {
             {"xl/webextensions/taskpanes.xml",
              "<wetp:taskpanes "
              "xmlns:wetp=\"http://schemas.microsoft.com/office/webextensions/taskpanes/2010/11\" " +
                  std::string(R_NS) +
                  "><wetp:taskpane dockstate=\"right\" visibility=\"0\" width=\"350\" row=\"1\">"
                  "<wetp:webextensionref r:id=\"rId1\"/></wetp:taskpane></wetp:taskpanes>"},
             {"xl/webextensions/_rels/taskpanes.xml.rels",
              "<Relationships " + std::string(REL_NS) + ">" +
                  relationship_of("rId1", ms + "2011/relationships/webextension", "webextension1.xml") +
                  "</Relationships>"},
             {"xl/webextensions/webextension1.xml",
              "<we:webextension "
              "xmlns:we=\"http://schemas.microsoft.com/office/webextensions/webextension/2010/11\" "
              "id=\"{52811C31-4593-43B8-A697-EB873422D156}\"><we:reference id=\"wa104380862\" "
              "version=\"1.0.0.0\" "
              "store=\"en-US\" storeType=\"OMEX\"/><we:alternateReferences/><we:properties><we:property "
              "name=\"user\" value=\"&quot;" +
                  leak("addin") + "&quot;\"/></we:properties><we:bindings/></we:webextension>"}};
         b.overrides =
             override_of("xl/webextensions/webextension1.xml", "application/vnd.ms-office.webextension+xml") +
             override_of("xl/webextensions/taskpanes.xml",
                         "application/vnd.ms-office.webextensiontaskpanes+xml");
         return b;
       }(),
       {leak("addin")}},
      {"shared-history.xlsx", revisions, {leak("reviser"), leak("oldvalue"), leak("sharer")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Tool tool;
    const std::string output = redacted(tool, c.file, workbook_of(c.parts), c.values);
    ASSERT_NE(output, "");
    const auto opened = oracle({"open", output});
    EXPECT_EQ(opened.status, 0) << opened.out;
    EXPECT_NE(opened.out.find("Total"), std::string::npos) << opened.out;
    const auto converted = oracle({"convert", output, tool.docs().string()});
    EXPECT_TRUE(converted.out == "skip\n" || converted.out == "ok\n") << converted.out;
  }
}

// A workbook's data queries are kept as a package in base64 inside a custom XML item, in UTF-16 as Excel
// writes it: a version, the package's length, the package, then empty permission and metadata blocks.
// Its data model keeps whole tables in a compressed binary part (here a stand-in holding the value in
// UTF-16). Nothing here rewrites either. A value the cells hold too refuses the output, naming both; a
// value only they hold is named as a risk not fixed, never passed over in silence. Queries whose
// package's length is wrong cannot be read: a value in the cells refuses the output, naming the item.
TEST(CliOffice, DataQueriesAndModelsRefuseTheirValuesOrAreNamedAsNotFixed) {
  const std::string value = "jan.kowal@kancelaria.pl";
  const auto le32 = [](std::size_t n) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out;
  };
  const std::string queries = zip_fixture::build(
      {{"[Content_Types].xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"m\" "
        "ContentType=\"application/x-ms-m\"/></Types>"},
       {"Formulas/Section1.m",
        "section Section1;\r\nshared Clients = Csv.Document(File.Contents(\"C:\\Users\\" + value +
            "\\clients.csv\"));"}});
  const auto mashup = [&](std::size_t length) {
    const std::string blob = le32(0) + le32(length) + queries + le32(0) + le32(0) + le32(0);
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?><DataMashup "
        "xmlns=\"http://schemas.microsoft.com/DataMashup\">" +
        eml::base64_lines(blob, "") + "</DataMashup>";
    std::string wide = "\xFF\xFE";
    for (const char c : xml) wide += {c, '\0'};
    return wide;
  };
  const std::string wide = mashup(queries.size());
  std::string model = "STREAMSTORAGESIGNATURE_)!@#$%^&*(" + std::string(64, '\0');
  for (const char c : "Clients " + value) model += {c, '\0'};
  BookParts b;
  b.book_rels =
      relationship("rId8", "customXml", "../customXml/item1.xml") +
      relationship_of("rId9", "http://schemas.microsoft.com/office/2007/relationships/powerPivotData",
                      "model/item.data");
  b.parts = {{"xl/model/item.data", model},
             {"customXml/item1.xml", wide},
             {"customXml/itemProps1.xml",
              "<ds:datastoreItem ds:itemID=\"{A1B2C3D4-0000-4000-8000-000000000001}\" "
              "xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/2006/customXml\"><ds:schemaRefs/>"
              "</ds:datastoreItem>"},
             {"customXml/_rels/item1.xml.rels", "<Relationships " + std::string(REL_NS) + ">" +
                                                    relationship("rId1", "customXmlProps", "itemProps1.xml") +
                                                    "</Relationships>"}};
  {
    Tool tool;
    const std::string input = workbook_of(b);
    vault_test::spit(tool.docs() / "before.xlsx", input);
    EXPECT_EQ(oracle({"survivors", (tool.docs() / "before.xlsx").string(), value}).out,
              value + " in xl/model/item.data\n" + value + " in customXml/item1.xml!Formulas/Section1.m\n");
    const cli_test::Ran r = tool.apply("queries.xlsx", input);
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* part : {"customXml/item1.xml", "xl/model/item.data"})
      EXPECT_NE(r.err.find("Not fixed: embedded object (" + std::string(part) + ")"), std::string::npos)
          << r.err;
  }
  {
    Tool tool;
    b.cells = text_cell("A1", "Total") + text_cell("B1", value);
    const cli_test::Ran r = tool.apply("queries.xlsx", workbook_of(b));
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    for (const char* part : {"customXml/item1.xml", "xl/model/item.data"})
      EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tool.docs() / "Redacted"));
  }
  {
    Tool tool;
    b.parts.erase(b.parts.begin());
    b.book_rels = relationship("rId8", "customXml", "../customXml/item1.xml");
    b.parts[0].data = mashup(queries.size() + 64);
    const cli_test::Ran r = tool.apply("queries.xlsx", workbook_of(b));
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("customXml/item1.xml"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tool.docs() / "Redacted"));
  }
}

// Files LibreOffice 7.4 wrote, each made from the flat XML beside it (data/issue-81-lo-*.fodt, .fods)
// with `soffice --headless --convert-to docx issue-81-lo-<what>.fodt` (xlsx for a .fods): the name of a
// text frame, a shape or a picture, also kept in the "ID" of the legacy shape written as the fallback, a
// defined name standing for a text, the template's title in the app properties, and a worksheet's form
// controls named after their captions. No value is left in any part at any depth, and the output opens.
TEST(CliOffice, FilesLibreOfficeWroteLeaveNoValue) {
  struct Case {
    const char* file;
    std::vector<std::string> values;
  };
  const auto leak = [](std::string_view place) { return std::string(place) + ".leak@example.com"; };
  const Case cases[] = {
      {"issue-81-lo-frame-name.docx",
       {leak("framename"), leak("frametitle"), leak("framedesc"), leak("textbox")}},
      {"issue-81-lo-shape-name.docx",
       {leak("shapename"), leak("shapetitle"), leak("shapedesc"), leak("shapetext")}},
      {"issue-81-lo-image-name.docx", {leak("imagename"), leak("imagetitle"), leak("imagedesc")}},
      {"issue-81-lo-defined-name.xlsx", {leak("namedexpr")}},
      {"issue-81-lo-template.docx", {leak("templatetitle")}},
      {"issue-81-lo-form-controls.xlsx", {leak("xlformcheck"), leak("xlformbutton")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Tool tool;
    const std::string output = redacted(tool, c.file, vault_test::slurp(DATA / c.file), c.values);
    ASSERT_NE(output, "");
    const auto opened = oracle({"open", output});
    EXPECT_EQ(opened.status, 0) << opened.out;
    const auto converted = oracle({"convert", output, tool.docs().string()});
    EXPECT_TRUE(converted.out == "skip\n" || converted.out == "ok\n") << converted.out;
  }
}

// Files other programs wrote (data/producers.txt says how): each place one of them puts text in is
// marked by an address, redacted wherever the file holds it. A series name that gnumeric writes as a
// string literal of the chart's formula is read there. A heading's bookmark (the identifier pandoc
// makes of the heading, in lower case joined by hyphens, also as a link's anchor) and a style the user
// named after the person keep the name where nothing rewrites it: the output is refused, naming each.
TEST(CliOffice, FilesOtherProgramsWroteLeaveNoValue) {
  const std::string name = "Rosamund Quill";
  const auto leak = [](std::string_view place) { return std::string(place) + ".leak@example.com"; };
  struct Case {
    const char* file;
    std::vector<std::string> values;
    std::vector<std::string> refused;  // the places the refusal names
  };
  const Case cases[] = {
      {"producer-pandoc.docx",
       {name, leak("author"), leak("subtitle"), leak("keywords"), leak("custom"), leak("link"), leak("photo"),
        leak("table"), leak("note")},
       {}},
      {"producer-xlsxwriter.xlsx",
       {name,
        leak("title"),
        leak("subject"),
        leak("manager"),
        leak("company"),
        leak("category"),
        leak("keywords"),
        leak("comments"),
        leak("status"),
        leak("base"),
        leak("custom"),
        leak("custprop"),
        leak("shared"),
        leak("rich"),
        leak("note"),
        leak("prompt"),
        leak("error"),
        leak("hlink"),
        leak("tip"),
        leak("url"),
        leak("header"),
        leak("footer"),
        leak("defname"),
        leak("formula"),
        leak("hdr"),
        leak("series"),
        leak("chart"),
        leak("axis"),
        leak("textbox")},
       {}},
      {"producer-gnumeric-chart.xlsx", {name, leak("series"), leak("title"), leak("axis")}, {}},
      {"producer-pandoc-refused.docx",
       {},
       {"body · attribute name · Person", "body · attribute anchor · Person",
        "styles · attribute val · Person"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Tool tool;
    ASSERT_EQ(tool.run({"deny", "add", name, "--type", "person", "--matter", tool.matter()}).code, 0);
    const std::string input = vault_test::slurp(DATA / c.file);
    if (!c.refused.empty()) {
      const cli_test::Ran r = tool.apply(c.file, input);
      EXPECT_EQ(r.code, 3) << r.out << r.err;
      for (const std::string& place : c.refused) EXPECT_NE(r.err.find(place), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(tool.docs() / "Redacted"));
      continue;
    }
    const std::string output = redacted(tool, c.file, input, c.values);
    ASSERT_NE(output, "");
    const auto opened = oracle({"open", output});
    EXPECT_EQ(opened.status, 0) << opened.out;
    EXPECT_NE(opened.out.find("Keep this text"), std::string::npos) << opened.out;
    const auto converted = oracle({"convert", output, tool.docs().string()});
    EXPECT_TRUE(converted.out == "skip\n" || converted.out == "ok\n") << converted.out;
  }
}

// ActiveX form controls (as LibreOffice writes a document's text box, list and check box) keep their
// value and caption in binary parts nothing here reads: each is named as a risk not fixed, never passed
// over in silence.
TEST(CliOffice, ActiveXControlsAreNamedAsNotFixed) {
  Tool tool;
  const cli_test::Ran r =
      tool.apply("controls.docx", vault_test::slurp(DATA / "issue-81-lo-form-controls.docx"));
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* part : {"word/activeX/activeX1.bin", "word/activeX/activeX3.bin"})
    EXPECT_NE(r.err.find("Not fixed: embedded object (" + std::string(part) + ")"), std::string::npos)
        << r.err;
}

// ---- deck parts other programs write

// A deck LibreOffice opens: one slide on one layout of one master. Each text is put in as given.
struct Deck {
  std::string slide_name;  // attributes of the slide's "p:cSld"
  std::string layout_name = "Blank";
  std::string master_name;   // attributes of the master's "p:cSld"
  std::string shapes;        // more shapes of the slide
  std::string slide_data;    // the slide's elements after "p:spTree"
  std::string after_slide;   // the slide's elements after "p:cSld"
  std::string slide_rels;    // more relationships of the slide
  std::string deck_rels;     // more relationships of the presentation part
  std::string package_rels;  // more relationships of the package
  std::string theme;         // the theme's elements
  std::vector<Entry> extra;  // more entries
  std::string overrides;     // more content-type overrides
};

std::string deck(const Deck& d) {
  const std::string pml = "application/vnd.openxmlformats-officedocument.presentationml.";
  const std::string ns =
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" " +
      std::string(R_NS);
  const std::string tree =
      "<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
      "<p:grpSpPr/>";
  const auto rels = [](const std::string& body) {
    return "<Relationships " + std::string(REL_NS) + ">" + body + "</Relationships>";
  };
  std::vector<Entry> entries = {
      {"[Content_Types].xml",
       content_types(
           "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"" + pml +
           "presentation.main+xml\"/><Override PartName=\"/ppt/slides/slide1.xml\" ContentType=\"" + pml +
           "slide+xml\"/><Override PartName=\"/ppt/slideLayouts/slideLayout1.xml\" ContentType=\"" + pml +
           "slideLayout+xml\"/><Override PartName=\"/ppt/slideMasters/slideMaster1.xml\" "
           "ContentType=\"" +
           pml +
           "slideMaster+xml\"/><Override PartName=\"/ppt/theme/theme1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>" +
           d.overrides)},
      {"_rels/.rels", rels(relationship("rId1", "officeDocument", "ppt/presentation.xml") + d.package_rels)},
      {"ppt/presentation.xml",
       "<p:presentation " + ns +
           "><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" "
           "r:id=\"rId1\"/></p:sldMasterIdLst><p:sldIdLst>"
           "<p:sldId id=\"256\" r:id=\"rId2\"/></p:sldIdLst><p:sldSz cx=\"9144000\" cy=\"6858000\"/>"
           "<p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels",
       rels(relationship("rId1", "slideMaster", "slideMasters/slideMaster1.xml") +
            relationship("rId2", "slide", "slides/slide1.xml") +
            relationship("rId3", "theme", "theme/theme1.xml") + d.deck_rels)},
      {"ppt/slideMasters/slideMaster1.xml",
       "<p:sldMaster " + ns + "><p:cSld" + d.master_name + ">" + tree +
           "</p:spTree></p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" "
           "accent1=\"accent1\" "
           "accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" "
           "accent6=\"accent6\" "
           "hlink=\"hlink\" folHlink=\"folHlink\"/><p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" "
           "r:id=\"rId1\"/></p:sldLayoutIdLst></p:sldMaster>"},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
       rels(relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
            relationship("rId2", "theme", "../theme/theme1.xml"))},
      {"ppt/slideLayouts/slideLayout1.xml", "<p:sldLayout " + ns + "><p:cSld name=\"" + d.layout_name +
                                                "\">" + tree + "</p:spTree></p:cSld></p:sldLayout>"},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
       rels(relationship("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"))},
      {"ppt/slides/slide1.xml",
       "<p:sld " + ns + "><p:cSld" + d.slide_name + ">" + tree +
           "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Text 1\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
           "<p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"4000000\" "
           "cy=\"600000\"/></a:xfrm><a:prstGeom "
           "prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:p><a:r><a:t>Agenda</a:t>"
           "</a:r></a:p></p:txBody></p:sp>" +
           d.shapes + "</p:spTree>" + d.slide_data + "</p:cSld>" + d.after_slide + "</p:sld>"},
      {"ppt/slides/_rels/slide1.xml.rels",
       rels(relationship("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") + d.slide_rels)},
      {"ppt/theme/theme1.xml",
       "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office\">"
       "<a:themeElements>" +
           d.theme + "</a:themeElements></a:theme>"},
  };
  entries.insert(entries.end(), d.extra.begin(), d.extra.end());
  return zip_fixture::build(entries);
}

// Deck texts outside every text body, each the only place of its value: the names of a slide, a
// layout and a master, a sound's name, a clip's bookmark, a tag's name, the title of the deck's web
// page, a web add-in's setting, a link's address as typed, a colour scheme's name and the account of
// a comment author. Each passed into the output unread; now each is replaced where it stands (the
// account removed), no part at any depth keeps it, the output still opens in LibreOffice, and refill
// puts the value back in its part.
TEST(CliOffice, DeckNamesAndSettingsLeaveNoValue) {
  struct Case {
    const char* what;
    std::string value;
    const char* part;  // that holds the value and gets it back on refill; none: removed for good
    Deck deck;
  };
  const std::string p14 = "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\"";
  const auto named = [](const std::string& value) { return "Notes of " + value; };
  std::vector<Case> cases = {
      {"slide", "slide.name@example.com", "ppt/slides/slide1.xml", {}},
      {"layout", "+48 601 222 333", "ppt/slideLayouts/slideLayout1.xml", {}},
      {"master", "master.name@example.com", "ppt/slideMasters/slideMaster1.xml", {}},
      {"sound", "sound.name@example.com", "ppt/slides/slide1.xml", {}},
      {"bookmark", "bookmark.name@example.com", "ppt/slides/slide1.xml", {}},
      {"tag", "tag.name@example.com", "ppt/tags/tag1.xml", {}},
      {"web page", "web.title@example.com", "ppt/presProps.xml", {}},
      {"add-in", "addin.user@example.com", "ppt/webextensions/webextension1.xml", {}},
      {"typed link", "typed.link@example.com", "ppt/slides/slide1.xml", {}},
      {"colour scheme", "colour.scheme@example.com", "ppt/theme/theme1.xml", {}},
      {"comment account", "comment.account@example.com", nullptr, {}},
  };
  cases[0].deck.slide_name = " name=\"" + named(cases[0].value) + "\"";
  cases[1].deck.layout_name = named(cases[1].value);
  cases[2].deck.master_name = " name=\"" + named(cases[2].value) + "\"";
  cases[3].deck.after_slide = "<p:transition><p:sndAc><p:stSnd><p:snd r:embed=\"\" name=\"" +
                              named(cases[3].value) + "\"/></p:stSnd></p:sndAc></p:transition>";
  cases[4].deck.shapes =
      "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Clip\"/><p:cNvSpPr/><p:nvPr><p:extLst><p:ext "
      "uri=\"{DAA4B4D4-6D71-4841-9C94-3DE7FCFB9230}\"><p14:media " +
      p14 + " r:embed=\"\"><p14:bmkLst><p14:bmk name=\"" + named(cases[4].value) +
      "\" time=\"1000\"/></p14:bmkLst></p14:media></p:ext></p:extLst></p:nvPr></p:nvSpPr>"
      "<p:spPr/></p:sp>";
  cases[5].deck.slide_data = "<p:custDataLst><p:tags r:id=\"rId9\"/></p:custDataLst>";
  cases[5].deck.slide_rels = relationship("rId9", "tags", "../tags/tag1.xml");
  cases[5].deck.extra = {{"ppt/tags/tag1.xml",
                          "<p:tagLst xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
                          "<p:tag name=\"" +
                              cases[5].value + "\" val=\"1\"/></p:tagLst>"}};
  cases[6].deck.extra = {
      {"ppt/presProps.xml",
       "<p:presentationPr xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" " +
           std::string(R_NS) + "><p:htmlPubPr title=\"" + named(cases[6].value) +
           "\" r:id=\"\"/></p:presentationPr>"}};
  cases[6].deck.deck_rels = relationship("rId9", "presProps", "presProps.xml");
  cases[7].deck.extra = {
      {"ppt/webextensions/webextension1.xml",
       "<we:webextension xmlns:we=\"http://schemas.microsoft.com/office/webextensions/webextension/2010/11\" "
       "id=\"{8D2B4C8A-5F33-4D41-9B1D-2C6A1E1F0A01}\"><we:reference id=\"wa104380862\" version=\"1.0.0.0\" "
       "store=\"en-US\" storeType=\"OMEX\"/><we:properties><we:property name=\"user\" value=\"&quot;" +
           cases[7].value + "&quot;\"/></we:properties><we:bindings/></we:webextension>"},
      {"ppt/webextensions/taskpanes.xml",
       "<wetp:taskpanes xmlns:wetp=\"http://schemas.microsoft.com/office/webextensions/taskpanes/2010/11\">"
       "<wetp:taskpane dockstate=\"right\" visibility=\"0\" width=\"350\" row=\"1\"><wetp:webextensionref " +
           std::string(R_NS) + " r:id=\"rId1\"/></wetp:taskpane></wetp:taskpanes>"},
      {"ppt/webextensions/_rels/taskpanes.xml.rels",
       "<Relationships " + std::string(REL_NS) +
           "><Relationship Id=\"rId1\" "
           "Type=\"http://schemas.microsoft.com/office/2011/relationships/webextension\" "
           "Target=\"webextension1.xml\"/></Relationships>"}};
  cases[7].deck.package_rels =
      "<Relationship Id=\"rId9\" "
      "Type=\"http://schemas.microsoft.com/office/2011/relationships/webextensiontaskpanes\" "
      "Target=\"ppt/webextensions/taskpanes.xml\"/>";
  cases[8].deck.shapes =
      "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Link\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr/>"
      "<p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang=\"en-US\"><a:hlinkClick r:id=\"\" invalidUrl=\"mail " +
      cases[8].value + "\"/></a:rPr><a:t>Write</a:t></a:r></a:p></p:txBody></p:sp>";
  cases[9].deck.theme = "<a:clrScheme name=\"" + named(cases[9].value) + "\"/>";
  cases[10].deck.deck_rels = relationship("rId9", "commentAuthors", "commentAuthors.xml");
  cases[10].deck.extra = {
      {"ppt/commentAuthors.xml",
       "<p:cmAuthorLst xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cmAuthor "
       "id=\"1\" name=\"Reviewer\" initials=\"R\" lastIdx=\"1\" clrIdx=\"0\"><p:extLst><p:ext "
       "uri=\"{19B8F6BF-5375-455C-9EA6-DF929625EA0E}\"><p15:presenceInfo "
       "xmlns:p15=\"http://schemas.microsoft.com/office/powerpoint/2012/main\" userId=\"" +
           cases[10].value + "\" providerId=\"AD\"/></p:ext></p:extLst></p:cmAuthor></p:cmAuthorLst>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tool tool;
    const std::string output = redacted(tool, "deck.pptx", deck(c.deck), {c.value});
    ASSERT_NE(output, "");
    const auto converted = oracle({"convert", output, tool.docs().string()});
    EXPECT_TRUE(converted.out == "skip\n" || converted.out == "ok\n") << converted.out;
    const cli_test::Ran back = tool.run({"refill", output, "--matter", tool.matter()});
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(oracle({"survivors", first_line(back.out), c.value}).out,
              c.part ? c.value + " in " + c.part + "\n" : "");
  }
}

// A file inside a package named after a value (a picture named after the person the slide names, a
// workbook embedded under that name with a picture of the same name inside, the deck attached to a
// message) took the name into the output, and the summary and the reports repeated it. Now such a
// file is written under the value's placeholder (a neutral "file" when the document shows no
// placeholder for it), its relationships and content type following, its bytes unchanged; Python's
// zipfile finds no name holding the value at any depth and no relationship pointing nowhere, and
// neither standard error nor the JSON report names the value. A name whose folder holds the value
// cannot be changed so: the output is refused, without naming the value.
TEST(CliOffice, FileNamesHoldingAValueAreRenamedOrRefused) {
  const std::string address = "pictured.person@example.com", listed = "Anna Berg";
  const auto picture_on_slide = [](std::string_view file, std::string_view text) {
    Deck d;
    d.shapes =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Note\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
        "<p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>" +
        std::string(text) +
        "</a:t></a:r></a:p></p:txBody></p:sp><p:pic><p:nvPicPr><p:cNvPr id=\"4\" name=\"Picture 4\"/>"
        "<p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=\"rId9\"/></p:blipFill><p:spPr/>"
        "</p:pic>";
    d.slide_rels = relationship("rId9", "image", "../media/" + std::string(file));
    d.overrides = "<Override PartName=\"/ppt/media/" + std::string(file) + "\" ContentType=\"image/png\"/>";
    d.extra = {{"ppt/media/" + std::string(file), png_naming("nobody"), false}};
    return deck(d);
  };
  const std::string book = workbook(text_cell("A1", "Sheet of " + listed), false,
                                    {{"xl/media/" + listed + ".png", png_naming("nobody"), false}});
  const std::string mail =
      "From: clerk@firm.test\nTo: desk@firm.test\nSubject: Deck\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\n"
      "The deck for " +
      listed +
      ".\n--BB\nContent-Type: application/"
      "vnd.openxmlformats-officedocument.presentationml.presentation; name=\"deck.pptx\"\n"
      "Content-Disposition: attachment; filename=\"deck.pptx\"\n"
      "Content-Transfer-Encoding: base64\n\n" +
      eml::base64_lines(picture_on_slide("anna_berg.png", "Photo of " + listed), "\n") + "\n--BB--\n";
  struct Case {
    const char* what;
    std::string file;
    std::string bytes;
    std::string picture;  // the picture's place in the output, as findings name it; empty: refused
    std::string entry;    // the picture's entry in the output package
    std::string was;      // the picture's entry in the input package
  };
  const Case cases[] = {
      {"picture named after an address the slide shows", "address.pptx",
       picture_on_slide(address + ".png", "Photo of " + address), "ppt/media/Email_A.png",
       "ppt/media/Email_A.png", "ppt/media/" + address + ".png"},
      {"picture named after the listed name, in lower case", "lower.pptx",
       picture_on_slide("anna_berg.png", "Photo of " + listed), "ppt/media/Person_A.png",
       "ppt/media/Person_A.png", "ppt/media/anna_berg.png"},
      {"picture named after a listed name the deck never shows", "unshown.pptx",
       picture_on_slide(listed + ".png", "Photo"), "ppt/media/file.png", "ppt/media/file.png",
       "ppt/media/" + listed + ".png"},
      {"workbook embedded under the listed name, a picture of that name inside", "book.docx",
       word(para("Contract for " + listed), "", {{"word/embeddings/" + listed + ".xlsx", book, false}}),
       "word/embeddings/Person_A.xlsx!xl/media/Person_A.png",
       "word/embeddings/Person_A.xlsx!xl/media/Person_A.png", ""},
      {"deck attached to a message", "deck.eml", mail, "attachment 1 \u203a ppt/media/Person_A.png",
       "ppt/media/Person_A.png", ""},
      {"picture in a folder named after the listed name", "folder.docx",
       word(para("Contract for " + listed), "",
            {{"word/media/" + listed + "/image1.png", png_naming("nobody"), false}}),
       "", "", ""},
  };
  const auto holds_value = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find("anna") != std::string::npos || text.find("berg") != std::string::npos ||
           text.find("pictured") != std::string::npos;
  };
  constexpr std::string_view REPORT_PARTS = R"(
import json, sys
for r in json.load(open(sys.argv[1], encoding='utf-8'))['hidden_risks']:
    print(r['part'])
)";
  // Every report as its readers take it: the JSON as written, each part of the Word one, the PDF's text.
  constexpr std::string_view REPORTS_TEXT = R"(
import subprocess, sys, zipfile
base = sys.argv[1]
print(open(base + '.json', encoding='utf-8').read())
with zipfile.ZipFile(base + '.docx') as z:
    for n in z.namelist():
        print(n, z.read(n).decode('utf-8', 'replace'))
print(subprocess.run(['pdftotext', base + '.pdf', '-'], capture_output=True, text=True, check=True).stdout)
)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tool tool;
    ASSERT_EQ(tool.run({"deny", "add", listed, "--type", "person", "--matter", tool.matter()}).code, 0);
    const cli_test::Ran r = tool.apply(c.file, c.bytes);
    EXPECT_FALSE(holds_value(r.out + r.err)) << r.out << r.err;
    if (c.picture.empty()) {
      EXPECT_EQ(r.code, 3) << r.out << r.err;
      EXPECT_FALSE(fs::exists(tool.docs() / "Redacted"));
      continue;
    }
    EXPECT_EQ(r.code, 0) << r.err;
    if (r.code != 0) continue;
    EXPECT_NE(r.err.find("Not fixed: embedded object (" + c.picture + ")"), std::string::npos) << r.err;
    const fs::path output = first_line(r.out);
    std::string package = output.string();
    if (output.extension() == ".eml") {
      // The deck as the message carries it, decoded by Python's email package.
      constexpr std::string_view ATTACHED = R"(
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
for p in m.walk():
    if p.get_filename():
        open(sys.argv[2], 'wb').write(p.get_payload(decode=True))
)";
      package = (tool.docs() / "attached.pptx").string();
      EXPECT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", std::string(ATTACHED), output.string(), package})
                    .status,
                0);
    }
    const std::string names = oracle({"names", package}).out;
    EXPECT_FALSE(holds_value(names)) << names;
    const auto listing = zip_fixture::run({"/usr/bin/unzip", "-l", package});
    EXPECT_EQ(listing.status, 0) << listing.out;
    EXPECT_NE(listing.out.find(c.entry.substr(0, c.entry.find('!'))), std::string::npos) << listing.out;
    EXPECT_FALSE(holds_value(listing.out)) << listing.out;
    EXPECT_EQ(names.find("dangling:"), std::string::npos) << names;
    EXPECT_EQ(names.find("override:"), std::string::npos) << names;
    EXPECT_NE(names.find(c.entry + "\n"), std::string::npos) << names;
    const fs::path report = output.parent_path() / "Reports" / (output.filename().string() + ".report.json");
    const std::string parts =
        zip_fixture::run({"/usr/bin/python3", "-c", std::string(REPORT_PARTS), report.string()}).out;
    EXPECT_NE(parts.find(c.picture + "\n"), std::string::npos) << parts;
    EXPECT_FALSE(holds_value(parts)) << parts;
    const auto reports = zip_fixture::run({"/usr/bin/python3", "-c", std::string(REPORTS_TEXT),
                                           report.string().substr(0, report.string().size() - 5)});
    EXPECT_EQ(reports.status, 0) << reports.out;
    EXPECT_FALSE(holds_value(reports.out)) << reports.out;
    if (!c.was.empty()) {
      // The picture's bytes are those of the input.
      const fs::path before = tool.docs() / ("before-" + c.file);
      vault_test::spit(before, c.bytes);
      const auto was = oracle({"pixels", before.string(), c.was});
      EXPECT_EQ(was.status, 0) << was.out;
      EXPECT_EQ(oracle({"pixels", output.string(), c.entry}).out, was.out);
    }
  }
}

// A link target holding a replaced value gets it back on refill as it was written: "https://" and
// "@" stay as they are (they came back percent-encoded, "https%3A%2F%2F...", a link to nowhere), and
// the bytes around the value keep their own escapes.
TEST(CliOffice, RefillGivesLinkTargetsBackAsWritten) {
  const char* const targets[] = {
      "https://example.org/clip.mp4",
      "mailto:link.person@example.com?subject=Call%20back",
      "file:///C:/Users/Jan%20K/link.person@example.com/notes.txt",
  };
  for (const std::string target : targets) {
    SCOPED_TRACE(target);
    Tool tool;
    Deck d;
    d.shapes =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Link\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
        "<p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang=\"en-US\"><a:hlinkClick r:id=\"rId9\"/></a:rPr>"
        "<a:t>Open</a:t></a:r></a:p></p:txBody></p:sp>";
    d.slide_rels = "<Relationship Id=\"rId9\" Type=\"" + std::string(OFFICE_REL) + "hyperlink\" Target=\"" +
                   target + "\" TargetMode=\"External\"/>";
    const std::string held = "Target=\"" + target + "\"";
    const cli_test::Ran r = tool.apply("links.pptx", deck(d));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string output = first_line(r.out);
    EXPECT_EQ(oracle({"grep", output, held}).out, "");
    const cli_test::Ran back = tool.run({"refill", output, "--matter", tool.matter()});
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(oracle({"grep", first_line(back.out), held}).out,
              held + " in ppt/slides/_rels/slide1.xml.rels\n");
  }
}

// ---- characters readers show as nothing, symbol runs

// Values with a character inside that readers show as nothing (zero-width space, non-joiner and
// joiner, word joiner, direction marks, byte-order mark, combining grapheme joiner), also alone in a
// run of their own, in a Word file python-docx wrote, a workbook openpyxl wrote and a deck: the
// readers show each value whole, so it is found whole, as its own kind (a phone number, not
// postcodes; an IBAN, not a phone number), and replaced whole; the re-scan reads through them.
TEST(CliOffice, InvisibleCharactersInsideValuesAreReadThrough) {
  const std::vector<std::string> values = {"Rosamund Quill", "anna.berg@example.com", "+44 20 7946 0958",
                                           "GB82 WEST 1234 5698 7654 32"};
  // Paragraphs as runs, "|" between runs.
  std::vector<std::string> paragraphs;
  for (const char* mark :
       {"\u200b", "\u200c", "\u200d", "\u2060", "\u200e", "\u200f", "\ufeff", "\u034f", "|\u200b|"})
    paragraphs.push_back("Dear Rosa" + std::string(mark) + "mund Quill, see you.");
  paragraphs.push_back("Mail anna.berg@\u200bexample.com today.");
  paragraphs.push_back("Call +44 20 79\u200b46 0958 today.");
  paragraphs.push_back("Pay to GB82 WEST 12\u200b34 5698 7654 32 today.");
  std::string lines;
  for (const std::string& p : paragraphs) lines += p + "\n";
  const char* const make_docx = R"(
import docx, sys
d = docx.Document()
for line in sys.argv[2].splitlines():
    p = d.add_paragraph()
    for run in line.split('|'):
        p.add_run(run)
d.save(sys.argv[1])
)";
  const char* const make_xlsx = R"(
import openpyxl, sys
wb = openpyxl.Workbook()
for row, line in enumerate(sys.argv[2].splitlines(), 1):
    wb.active.cell(row=row, column=1, value=line.replace('|', ''))
wb.save(sys.argv[1])
)";
  Deck d;
  d.shapes =
      "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Body\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr>"
      "<p:spPr/><p:txBody><a:bodyPr/>";
  for (const std::string& p : paragraphs) {
    d.shapes += "<a:p>";
    for (std::size_t at = 0, bar; at <= p.size(); at = bar + 1) {
      bar = std::min(p.find('|', at), p.size());
      d.shapes += "<a:r><a:t>" + p.substr(at, bar - at) + "</a:t></a:r>";
    }
    d.shapes += "</a:p>";
  }
  d.shapes += "</p:txBody></p:sp>";

  Tool tool;
  ASSERT_EQ(tool.run({"deny", "add", "Rosamund Quill", "--type", "person", "--matter", tool.matter()}).code,
            0);
  for (const char* file : {"marks.docx", "marks.xlsx", "marks.pptx"}) {
    SCOPED_TRACE(file);
    const fs::path source = tool.docs() / file;
    const std::string ext = fs::path(file).extension().string();
    if (ext == ".pptx") {
      vault_test::spit(source, deck(d));
    } else {
      const char* make = ext == ".docx" ? make_docx : make_xlsx;
      ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", make, source.string(), lines}).status, 0);
    }
    std::vector<std::string> args = {"shown", source.string()};
    args.insert(args.end(), values.begin(), values.end());
    const std::string before = oracle(args).out;
    for (const std::string& v : values) EXPECT_NE(before.find(v + " in shown text"), std::string::npos) << v;

    const cli_test::Ran found = tool.run({"detect", source.string(), "--matter", tool.matter()});
    ASSERT_EQ(found.code, 0) << found.err;
    for (const char* kind : {"PHONE              auto    medium rule_pattern    +44 20 7946 0958",
                             "IBAN               auto    high   rule_checked    GB82 WEST 1234 5698 7654 32"})
      EXPECT_NE(found.out.find(kind), std::string::npos) << kind << " in\n" << found.out;
    EXPECT_EQ(found.out.find("ZIP_LT_3DIG"), std::string::npos) << found.out;

    const cli_test::Ran r = tool.run({"apply", source.string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string output = first_line(r.out);
    args[1] = output;
    EXPECT_EQ(oracle(args).out, "");
    args[0] = "survivors";
    EXPECT_EQ(oracle(args).out, "");
    if (ext != ".pptx") {
      EXPECT_EQ(oracle({"open", output}).status, 0);
    }
    const auto converted = oracle({"convert", output, tool.docs().string()});
    EXPECT_TRUE(converted.out == "skip\n" || converted.out == "ok\n") << converted.out;
  }
}

// A letter written as a Word symbol run (a character code, in a text font or as the low byte of a
// symbol code) is part of its paragraph as Word shows it: a name split by one is found and replaced
// whole, the output opens, and refill writes the name back as text. A symbol of a symbol font
// (Wingdings) beside clean text stays as it was.
TEST(CliOffice, SymbolRunsAreTextOfTheirParagraph) {
  const char* const make = R"(
import docx, sys
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
def sym(p, font, code):
    s = OxmlElement('w:sym')
    s.set(qn('w:font'), font)
    s.set(qn('w:char'), code)
    p.add_run()._r.append(s)
d = docx.Document()
for font, code in (('Arial', '006D'), ('Times New Roman', 'F06D')):
    p = d.add_paragraph('Dear Rosa')
    sym(p, font, code)
    p.add_run('und Quill, see you.')
p = d.add_paragraph('Well done ')
sym(p, 'Wingdings', 'F04A')
d.save(sys.argv[1])
)";
  Tool tool;
  ASSERT_EQ(tool.run({"deny", "add", "Rosamund Quill", "--type", "person", "--matter", tool.matter()}).code,
            0);
  const fs::path source = tool.docs() / "symbols.docx";
  ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", make, source.string()}).status, 0);
  EXPECT_EQ(oracle({"shown", source.string(), "Rosamund Quill"}).out,
            "Rosamund Quill in shown text\nRosamund Quill in shown text\n");

  const cli_test::Ran r = tool.run({"apply", source.string(), "--matter", tool.matter(), "--ticks", "all"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string output = first_line(r.out);
  EXPECT_EQ(oracle({"shown", output, "Rosamund Quill", "Rosamu", "und Quill"}).out, "");
  EXPECT_NE(oracle({"grep", output, "w:char=\"F04A\""}).out, "");
  const auto opened = oracle({"open", output});
  ASSERT_EQ(opened.status, 0) << opened.out;
  EXPECT_NE(opened.out.find("Dear [Person A], see you."), std::string::npos) << opened.out;

  const cli_test::Ran back = tool.run({"refill", output, "--matter", tool.matter()});
  ASSERT_EQ(back.code, 0) << back.err;
  const auto restored = oracle({"open", first_line(back.out)});
  ASSERT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(restored.out.substr(0, restored.out.find("Well done")),
            "Dear Rosamund Quill, see you.\nDear Rosamund Quill, see you.\n");
}

}  // namespace

// Declarations and controls other programs write: python-docx's document with a document type whose
// internal subset holds a value (an entity in the body part, declarations in the content types),
// and xlsxwriter's form button whose macro name holds the name and the phone digits. No Office
// reader shows either, yet both stay in the file; a clean subset and macro name stay as written.
// ("python3 -c SCRIPT OUT KIND" writes one file.)
constexpr std::string_view DECLARED = R"py(import io, sys, zipfile, docx, xlsxwriter
out, kind = sys.argv[1:3]
TEXT = 'Call Jonathan Pemberton on +44 20 7946 0958.'
def with_doctype(part, root, subset):
    d = docx.Document(); d.add_paragraph(TEXT)
    b = io.BytesIO(); d.save(b)
    src = zipfile.ZipFile(b)
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for i in src.infolist():
            data = src.read(i.filename)
            if i.filename == part:
                head, sep, rest = data.partition(b'?>')
                data = head + sep + ('<!DOCTYPE %s [%s]>' % (root, subset)).encode() + rest
            z.writestr(i, data)
def button(macro):
    wb = xlsxwriter.Workbook(out); ws = wb.add_worksheet()
    ws.write('A1', TEXT)
    ws.insert_button('C3', {'macro': macro, 'caption': 'Run'})
    wb.close()
if kind == 'entity':
    with_doctype('word/document.xml', 'w:document', '<!ENTITY n "Jonathan Pemberton">')
elif kind == 'types':
    with_doctype('[Content_Types].xml', 'Types',
                 '<!ENTITY t "+44 20 7946 0958"><!ATTLIST Types note CDATA "Jonathan Pemberton">')
elif kind == 'clean-entity':
    with_doctype('word/document.xml', 'w:document', '<!ENTITY n "Thursday at ten">')
elif kind == 'button':
    button('Jonathan_Pemberton_442079460958')
else:
    button('update_totals')
)py";

TEST(CliOffice, DocumentTypesAndControlMacrosLeaveNoValue) {
  const std::vector<std::string> values = {"Jonathan Pemberton", "+44 20 7946 0958"};
  const struct {
    const char* file;
    const char* text;                  // in the input's part; a clean one is kept in the output
    std::vector<std::string> refused;  // the places the refusal names; none: written
  } CASES[] = {
      // Written before with the value in the subset or the macro name.
      {"entity.docx", "<!ENTITY n \"Jonathan Pemberton\">", {"body · text · Person"}},
      {"types.docx",
       "<!ENTITY t \"+44 20 7946 0958\">",
       {"another part · text · Person", "another part · text · Phone number"}},
      {"button.xlsx",
       "[0]!Jonathan_Pemberton_442079460958",
       {"drawing 1 · text · Person", "drawing 1 · text · Phone number"}},
      {"clean-entity.docx", "<!ENTITY n \"Thursday at ten\">", {}},
      {"clean-button.xlsx", "[0]!update_totals", {}},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.file);
    Tool tool;
    ASSERT_EQ(tool.run({"deny", "add", values[0], "--type", "person", "--matter", tool.matter()}).code, 0);
    const fs::path input = tool.docs() / ("made-" + std::string(c.file));
    const std::string kind = fs::path(c.file).stem().string();
    ASSERT_EQ(
        zip_fixture::run({"/usr/bin/python3", "-c", std::string(DECLARED), input.string(), kind}).status, 0);
    EXPECT_NE(oracle({"grep", input.string(), c.text}).out, "");  // unzip reads it there
    const std::string bytes = vault_test::slurp(input);
    fs::remove(input);
    if (!c.refused.empty()) {
      const cli_test::Ran r = tool.apply(c.file, bytes);
      EXPECT_EQ(r.code, 3) << r.out << r.err;
      for (const std::string& place : c.refused) EXPECT_NE(r.err.find(place), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(tool.docs() / "Redacted"));
      continue;
    }
    const std::string output = redacted(tool, c.file, bytes, values);
    ASSERT_NE(output, "");
    EXPECT_EQ(oracle({"open", output}).status, 0);
    EXPECT_NE(oracle({"grep", output, c.text}).out, "");
  }
}
