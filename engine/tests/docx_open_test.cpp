#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/docx.h"
#include "engine/src/zipfile.h"
#include "engine/tests/support/word_fields.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using docx::DocxDocument;
using docx::Format;
using zip_fixture::Entry;

std::string word_body(std::string_view inner) {
  return "<w:document><w:body>" + std::string(inner) + "</w:body></w:document>";
}
std::string word_para(std::string_view text) {
  return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

// "label: text" per paragraph, in global order.
std::vector<std::string> labelled(const DocxDocument& doc) {
  std::vector<std::string> out;
  const auto labels = doc.paragraph_labels();
  const auto texts = doc.paragraphs();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], doc.paragraph_text(i));
    out.push_back(labels[i].value_or("-") + ": " + texts[i]);
  }
  return out;
}

std::string error_of(const std::string& bytes, Format format) {
  const auto doc = DocxDocument::open_as(bytes, format);
  return doc ? "opened" : doc.error().message();
}

// External link targets and form-field defaults are paragraphs detection reads; a replacement in a
// link target is written percent-encoded and the rest of the target stays as written.
TEST(DocxOpen, LinkTargetsAndFormFieldsAreParagraphs) {
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Target=\"media/image1.png\"/>"
      "<Relationship Id=\"rId2\" Target=\"https://x.pl/?tel=%2B48600100200&amp;a=%7E\" "
      "TargetMode=\"External\"/>"
      "<Relationship Id=\"rId3\" Target=\"mailto:maria.kowalska@firma.pl\" TargetMode=\"External\"/>"
      "</Relationships>";
  const std::string bytes = zip_fixture::build({
      {"word/document.xml",
       word_body(word_para("Contact") +
                 "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:textInput>"
                 "<w:default w:val=\"13812345678\"/></w:textInput><w:ddList><w:listEntry w:val=\"Anna Lee\"/>"
                 "</w:ddList></w:ffData></w:fldChar></w:r></w:p>")},
      {"word/_rels/document.xml.rels", rels},
  });
  const auto doc = DocxDocument::open_as(bytes, Format::Docx);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(labelled(*doc),
            (std::vector<std::string>{"-: Contact", "-: ", "body: 13812345678", "body: Anna Lee",
                                      "link: https://x.pl/?tel=+48600100200&a=~",
                                      "link: mailto:maria.kowalska@firma.pl"}));
  EXPECT_EQ(doc->part_kind(2), "field");
  EXPECT_EQ(doc->part_kind(4), "link");

  const std::vector<docx::Replacement> reps = {
      {"[PHONE 1]", 2, 0, 11}, {"[P 2]", 4, 18, 30}, {"[EMAIL 1]", 5, 7, 30}};
  const auto applied = doc->apply(reps);
  ASSERT_TRUE(applied) << applied.error().message();
  auto archive = zipfile::Archive::open(*applied);
  ASSERT_TRUE(archive);
  const std::string out_rels = *archive->read(*archive->find("word/_rels/document.xml.rels"));
  EXPECT_NE(out_rels.find("Target=\"https://x.pl/?tel=%5BP%202%5D&amp;a=%7E\""), std::string::npos)
      << out_rels;
  EXPECT_NE(out_rels.find("Target=\"mailto:%5BEMAIL%201%5D\""), std::string::npos) << out_rels;
  EXPECT_NE(out_rels.find("Target=\"media/image1.png\""), std::string::npos) << out_rels;
  const auto again = DocxDocument::open_as(*applied, Format::Docx);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->paragraphs(),
            (std::vector<std::string>{"Contact", "", "[PHONE 1]", "Anna Lee", "https://x.pl/?tel=[P 2]&a=~",
                                      "mailto:[EMAIL 1]"}));
  // Writing the originals back gives the targets a reader sees as before.
  const auto back = again->apply(std::vector<docx::Replacement>{
      {"+48600100200", 4, 18, 23}, {"maria.kowalska@firma.pl", 5, 7, 16}, {"13812345678", 2, 0, 9}});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(DocxDocument::open_as(*back, Format::Docx)->paragraphs(), doc->paragraphs());
}

// The arguments of field instructions are paragraphs detection reads: a target split over several
// instruction texts, a simple field's attribute, a bare target (quoted once rewritten) and the texts
// of a field around a nested one. Keywords, switches and merge-field names are not read.
TEST(DocxOpen, FieldArgumentsAreParagraphs) {
  using word_fields::instr;
  using word_fields::mark;
  using word_fields::run;
  const std::string body =
      "<w:p>" + run("<w:t xml:space=\"preserve\">Write to </w:t>") + mark("begin") +
      instr(" HYPERLINK \"mailto:maria.") +
      run("<w:instrText>kowalska@firma.pl\" \\o \"Maria</w:instrText>") + instr(" Kowalska\" ") +
      mark("separate") + run("<w:t>us</w:t>") + mark("end") + "</w:p>" +
      "<w:p><w:fldSimple w:instr=\" INCLUDEPICTURE &quot;C:\\\\Users\\\\jan.nowak\\\\photo.png&quot; \\* "
      "MERGEFORMAT \">" +
      run("<w:t>Photo</w:t>") + "</w:fldSimple></w:p>" + "<w:p>" + mark("begin") +
      instr(" HYPERLINK mailto:anna.lee@firma.pl \\h ") + mark("end") + "</w:p>" + "<w:p>" + mark("begin") +
      instr(" IF ") + mark("begin") + instr(" MERGEFIELD Gender ") + mark("separate") + mark("end") +
      instr(" = \"F\" \"Dear Ms Lee\" \"Dear Sir\" ") + mark("separate") + run("<w:t>Dear Ms Lee</w:t>") +
      mark("end") + mark("begin") + instr(" PAGE ") + mark("end") + "</w:p>";
  const std::string bytes = zip_fixture::build({{"word/document.xml", word_body(body)}});
  const auto doc = DocxDocument::open_as(bytes, Format::Docx);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(labelled(*doc),
            (std::vector<std::string>{
                "-: Write to us", "body: mailto:maria.kowalska@firma.pl", "body: Maria Kowalska", "-: Photo",
                "body: C:\\\\Users\\\\jan.nowak\\\\photo.png", "-: ", "body: mailto:anna.lee@firma.pl",
                "-: Dear Ms Lee", "body: F", "body: Dear Ms Lee", "body: Dear Sir"}));
  EXPECT_EQ(doc->part_kind(1), docx::FIELD_CODE_KIND);
  EXPECT_EQ(doc->part_kind(4), docx::FIELD_CODE_KIND);
  EXPECT_EQ(doc->part_kind(0), "body");
  // The re-scan reads instructions whole, so their arguments are not mapped text.
  EXPECT_EQ(doc->mapped_ranges().at("word/document.xml").size(), 4u);

  const std::vector<docx::Replacement> reps = {{"[EMAIL 1]", 1, 7, 30},
                                               {"[NAME 1]", 2, 0, 14},
                                               {"[NAME 2]", 4, 11, 20},
                                               {"[EMAIL 2]", 6, 7, 24},
                                               {"[NAME 3]", 9, 8, 11}};
  const auto applied = doc->apply(reps);
  ASSERT_TRUE(applied) << applied.error().message();
  auto archive = zipfile::Archive::open(*applied);
  ASSERT_TRUE(archive);
  const std::string xml = *archive->read(*archive->find("word/document.xml"));
  for (std::string_view kept :
       {"<w:instrText xml:space=\"preserve\"> HYPERLINK \"mailto:[EMAIL 1]</w:instrText>",
        "<w:instrText>\" \\o \"[NAME 1]</w:instrText>",
        "<w:instrText xml:space=\"preserve\">\" </w:instrText>",
        "w:instr=\" INCLUDEPICTURE &quot;C:\\\\Users\\\\[NAME 2]\\\\photo.png&quot; \\* MERGEFORMAT \"",
        " HYPERLINK \"mailto:[EMAIL 2]\" \\h ", " MERGEFIELD Gender ",
        " = \"F\" \"Dear Ms [NAME 3]\" \"Dear Sir\" "})
    EXPECT_NE(xml.find(kept), std::string::npos) << kept << " in " << xml;
  for (std::string_view gone : {"maria", "Kowalska", "nowak", "anna.lee", "Ms Lee\""})
    EXPECT_EQ(xml.find(gone), std::string::npos) << gone;

  // Writing the originals back gives every instruction its arguments again.
  const auto again = DocxDocument::open_as(*applied, Format::Docx);
  ASSERT_TRUE(again);
  const auto back = again->apply(std::vector<docx::Replacement>{{"maria.kowalska@firma.pl", 1, 7, 16},
                                                                {"Maria Kowalska", 2, 0, 8},
                                                                {"jan.nowak", 4, 11, 19},
                                                                {"anna.lee@firma.pl", 6, 7, 16},
                                                                {"Lee", 9, 8, 16}});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(DocxDocument::open_as(*back, Format::Docx)->paragraphs(), doc->paragraphs());
}

TEST(DocxOpen, WordPartsInOrderWithLabels) {
  const std::string bytes = zip_fixture::build({
      {"word/charts/chart1.xml", "<c:chartSpace><c:v>Sales</c:v></c:chartSpace>"},
      {"word/header1.xml", "<w:hdr>" + word_para("Acme") + "</w:hdr>"},
      {"word/document.xml",
       "\xEF\xBB\xBF" + word_body("<w:p><w:r><w:t>Hello</w:t><w:tab/><w:t>World</w:t></w:r><w:r><w:drawing>"
                                  "<wp:docPr id=\"1\" descr=\"Photo of Ann\"/></w:drawing></w:r></w:p>")},
      {"word/settings.xml",
       "<w:settings><w:docVars><w:docVar w:name=\"c\" w:val=\"Ann Lee\"/></w:docVars>"
       "</w:settings>"},
      {"customXml/item1.xml",
       "<root a=\"true\"><flag>true</flag><client name=\"Bob Stone\"/>"
       "<![CDATA[Case 17]]></root>"},
      {"customXml/itemProps1.xml", "<ds:datastoreItem ds:itemID=\"x\"/>"},
  });
  const auto doc = DocxDocument::open_as(bytes, Format::Docx);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(labelled(*doc),
            (std::vector<std::string>{"-: Hello\tWorld", "body: Photo of Ann", "-: Acme", "chart:1: Sales",
                                      "document: Ann Lee", "document: Bob Stone", "document: Case 17"}));
  EXPECT_EQ(doc->part_kind(1), "alt");
  EXPECT_EQ(doc->part_kind(2), "header");
  EXPECT_EQ(doc->part_kind(7), "body");
  EXPECT_EQ(doc->paragraph_text(7), "");
  EXPECT_FALSE(doc->paragraph_in_header_row(7));
  EXPECT_NE(doc->container_key(0), doc->container_key(1));

  // The tab has no byte range; the BOM was stripped, so ranges index the stored part bytes.
  const auto ranges = doc->mapped_ranges();
  const auto& body = doc->parts[0];
  ASSERT_EQ(body.name, "word/document.xml");
  ASSERT_EQ(ranges.at("word/document.xml").size(), 3u);
  std::vector<std::string> mapped;
  for (const auto& [s, e] : ranges.at("word/document.xml")) mapped.push_back(body.xml.substr(s, e - s));
  EXPECT_EQ(mapped, (std::vector<std::string>{"Hello", "World", "Photo of Ann"}));
  EXPECT_TRUE(ranges.contains("customXml/item1.xml"));
  const auto& item = doc->parts.back();
  EXPECT_EQ(item.xml.substr(item.nodes.back().start, item.nodes.back().end - item.nodes.back().start),
            "Case 17");
  EXPECT_EQ(item.nodes.back().kind, docx::NodeKind::CData);
}

TEST(DocxOpen, Errors) {
  const std::string no_body =
      zip_fixture::build({{"word/header1.xml", "<w:hdr/>"}, {"xl/workbook.xml", "<workbook/>"}});
  EXPECT_EQ(error_of(no_body, Format::Docx), "main document part not found in package");
  EXPECT_EQ(error_of(no_body, Format::Xlsx), "opened");
  EXPECT_TRUE(error_of("not a zip", Format::Docx).starts_with("zip error: "))
      << error_of("not a zip", Format::Docx);
  EXPECT_TRUE(error_of(zip_fixture::build({{"word/document.xml", word_body("<w:p>")}}), Format::Docx)
                  .starts_with("xml error: word/document.xml: "));
  // A data part that does not read stays without paragraphs.
  EXPECT_EQ(error_of(zip_fixture::build(
                         {{"word/document.xml", word_body("")}, {"word/settings.xml", "<w:settings>"}}),
                     Format::Docx),
            "opened");
}

TEST(DocxOpen, PrefixedMainPartsAreRefused) {
  const struct {
    Format format;
    std::vector<Entry> entries;
    const char* want;
  } cases[] = {
      {Format::Xlsx,
       {{"xl/workbook.xml", "<x:workbook xmlns:x=\"s\"/>"},
        {"xl/worksheets/sheet1.xml", "<x:worksheet xmlns:x=\"s\"><x:sheetData/></x:worksheet>"}},
       "xml error: part xl/worksheets/sheet1.xml: root element x:worksheet uses a namespace prefix this "
       "reader "
       "does not read"},
      {Format::Xlsx,
       {{"xl/workbook.xml", "<workbook/>"}, {"xl/sharedStrings.xml", "<?xml version=\"1.0\"?><x:sst/>"}},
       "xml error: part xl/sharedStrings.xml: root element x:sst uses a namespace prefix this reader does "
       "not "
       "read"},
      {Format::Docx,
       {{"word/document.xml", "<ns0:document xmlns:ns0=\"w\"><ns0:body/></ns0:document>"}},
       "xml error: part word/document.xml: root element ns0:document uses a namespace prefix this reader "
       "does "
       "not read"},
      {Format::Pptx,
       {{"ppt/presentation.xml", "<p:presentation/>"}, {"ppt/slides/slide1.xml", "<sld/>"}},
       "xml error: part ppt/slides/slide1.xml: root element sld uses a namespace prefix this reader does not "
       "read"},
      // Unprefixed spreadsheet roots, w: and p: roots, and other parts (charts) are read.
      {Format::Xlsx,
       {{"xl/workbook.xml", "<workbook/>"},
        {"xl/worksheets/sheet1.xml", "<worksheet/>"},
        {"xl/charts/chart1.xml", "<c:chartSpace/>"}},
       "opened"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(zip_fixture::build(c.entries), c.format), c.want);

  // Inside an embedded package the refusal fails the whole open instead of skipping the package.
  const std::string inner = zip_fixture::build(
      {{"xl/workbook.xml", "<workbook/>"}, {"xl/worksheets/sheet1.xml", "<x:worksheet/>"}});
  EXPECT_EQ(
      error_of(zip_fixture::build(
                   {{"word/document.xml", word_body("")}, {"word/embeddings/Book1.xlsx", inner, false}}),
               Format::Docx),
      "xml error: part word/embeddings/Book1.xlsx!xl/worksheets/sheet1.xml: root element x:worksheet uses a "
      "namespace prefix this reader does not read");
}

std::string workbook(bool with_names) {
  std::vector<Entry> entries = {
      {"xl/workbook.xml",
       "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Staff\" sheetId=\"1\" r:id=\"rId1\"/><sheet "
       "name=\"Pay\" "
       "sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
      {"xl/sharedStrings.xml",
       "<sst><si><t>Name</t></si><si><t>Date of birth</t></si><si><t>x</t></si><si><t>y</t></si><si><t>Ann "
       "Lee"
       "</t></si></sst>"},
      {"xl/styles.xml",
       "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Staff list</t></is></c><c "
       "r=\"C1\" "
       "t=\"s\"><v>1</v></c></row><row r=\"2\"><c r=\"B2\" t=\"s\"><v>4</v></c><c r=\"C2\" "
       "s=\"1\"><v>30000</v>"
       "</c><c r=\"D2\" s=\"1\"><v>30000</v></c></row></sheetData><headerFooter><oddFooter>&amp;CPage "
       "&amp;P</oddFooter></headerFooter></worksheet>"},
      {"xl/worksheets/sheet2.xml",
       "<worksheet><sheetData><row r=\"7\"><c r=\"C7\" t=\"s\"><v>4</v></c></row></sheetData></worksheet>"},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       "<Relationships><Relationship Id=\"r1\" Target=\"../comments1.xml\"/></Relationships>"},
      {"xl/comments1.xml",
       "<comments><commentList><comment ref=\"B2\"><text><r><t>Check "
       "Ann</t></r></text></comment></commentList>"
       "</comments>"},
      {"xl/comments9.xml",
       "<comments><commentList><comment ref=\"B2\"><text><t>Orphan</t></text></comment>"
       "</commentList></comments>"},
  };
  if (with_names)
    entries.push_back(
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/><Relationship "
         "Id=\"rId2\" Target=\"/xl/worksheets/sheet2.xml\"/></Relationships>"});
  return zip_fixture::build(entries);
}

TEST(DocxOpen, WorkbookLabelsCellsAndBirthDates) {
  const auto doc = DocxDocument::open_as(workbook(true), Format::Xlsx);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(labelled(*doc),
            (std::vector<std::string>{"-: Name", "cell:Staff!C1: Date of birth", "-: x", "-: y",
                                      "cell:Staff!B2+1: Ann Lee",   // shared string 4
                                      "cell:Staff!A1: Staff list",  // inline string
                                      "cell:Staff!C2: 1982-02-18",  // birth-date column, second walk
                                      "header:Staff: Page \t",      // footer
                                      "comment:Staff!B2: Check Ann", "comment:comments9!B2: Orphan"}));
  const auto cells = doc->paragraph_cells(4);
  EXPECT_EQ(std::vector<std::string>(cells.begin(), cells.end()),
            (std::vector<std::string>{"Staff!B2", "Pay!C7"}));
  EXPECT_FALSE(doc->paragraph_in_header_row(4));
  EXPECT_TRUE(doc->paragraph_in_header_row(1));  // shown only in C1
  EXPECT_TRUE(doc->paragraph_in_header_row(5));
  EXPECT_FALSE(doc->paragraph_in_header_row(6));
  EXPECT_TRUE(doc->paragraph_cells(0).empty());

  const auto unnamed = DocxDocument::open_as(workbook(false), Format::Xlsx);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->paragraph_labels()[4], "cell:sheet1!B2+1");
}

// A legacy drawing's text boxes are read, each "div" a paragraph; one that does not read as XML (hand
// written markup often does not) is passed over without failing the workbook. The workbook part gives
// the notes of its names, never the names themselves; a slicer its caption, never its name.
TEST(DocxOpen, LegacyTextBoxesAndNameNotes) {
  const std::string bytes = zip_fixture::build({
      {"xl/workbook.xml",
       "<workbook><sheets><sheet name=\"Ann Lee\" sheetId=\"1\"/></sheets><definedNames><definedName "
       "name=\"Owner\" comment=\"Ask Ann Lee\">Sheet1!$A$1</definedName></definedNames></workbook>"},
      {"xl/drawings/vmlDrawing1.vml",
       "<xml><v:shape><v:textbox><div><font>Mail Ann</font><br/><font>now</font></div><div>Bob</div>"
       "</v:textbox><x:ClientData><x:Row>0</x:Row></x:ClientData></v:shape></xml>"},
      {"xl/slicers/slicer1.xml",
       "<slicers><slicer name=\"Slicer_Owner\" cache=\"Slicer_Owner\" caption=\"Owner Ann Lee\"/></slicers>"},
      {"xl/queryTables/queryTable1.xml",
       "<queryTable name=\"Clients\"><queryTableRefresh><queryTableFields><queryTableField id=\"1\" "
       "name=\"Ann Lee\"/></queryTableFields></queryTableRefresh></queryTable>"},
      {"xl/drawings/vmlDrawing2.vml",
       "<xml><v:shape><v:textbox><div>Cal<br></div></v:textbox></v:shape></xml>"},
  });
  const auto doc = DocxDocument::open_as(bytes, Format::Xlsx);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(labelled(*doc),
            (std::vector<std::string>{"document: Ask Ann Lee", "document: Ann Lee", "document: Owner Ann Lee",
                                      "drawing:1: Mail Ann\nnow", "drawing:1: Bob"}));
}

TEST(DocxOpen, DeckOwners) {
  const std::string slide = "<p:sld><p:txBody><a:p><a:r><a:t>Intro</a:t></a:r></a:p></p:txBody></p:sld>";
  const std::string bytes = zip_fixture::build({
      {"ppt/presentation.xml",
       "<p:presentation><p:sectionLst><p14:section name=\"Client Ann\"/></p:sectionLst>"
       "</p:presentation>"},
      {"ppt/slides/slide2.xml", slide},
      {"ppt/slides/slide4.xml", slide},
      {"ppt/slideLayouts/slideLayout1.xml", "<p:sldLayout/>"},
      {"ppt/slides/_rels/slide2.xml.rels",
       "<Relationships><Relationship Id=\"a\" Target=\"../tags/tag1.xml\"/>"
       "</Relationships>"},
      {"ppt/slides/_rels/slide4.xml.rels",
       "<Relationships><Relationship Id=\"a\" Target=\"../comments/comment1.xml\"/></Relationships>"},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
       "<Relationships><Relationship Id=\"a\" Target=\"../tags/tag1.xml\"/></Relationships>"},
      {"ppt/tags/tag1.xml", "<p:tagLst><p:tag name=\"client\" val=\"Ann Lee\"/></p:tagLst>"},
      {"ppt/tags/tag2.xml", "<p:tagLst><p:tag name=\"client\" val=\"Bob\"/></p:tagLst>"},
      {"ppt/comments/comment1.xml", "<p:cmLst><p:cm><p:text>Ask Ann</p:text></p:cm></p:cmLst>"},
  });
  const auto doc = DocxDocument::open_as(bytes, Format::Pptx);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(labelled(*doc),
            (std::vector<std::string>{"slide:2: Intro", "slide:4: Intro", "slide:4: Ask Ann",
                                      "presentation: Client Ann", "slide:2: client", "slide:2: Ann Lee",
                                      "presentation: client", "presentation: Bob"}));
  EXPECT_EQ(doc->part_kind(3), "section");
}

std::string embedded_book(std::string_view text) {
  return zip_fixture::build(
      {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"Sheet1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                                        std::string(text) + "</t></is></c></row></sheetData></worksheet>"}});
}

std::string embedded_deck(std::string_view embedded_name, const std::string& embedded) {
  std::vector<zip_fixture::Entry> entries = {
      {"ppt/presentation.xml", "<p:presentation/>"},
      {"ppt/slides/slide1.xml", "<p:sld><a:p><a:r><a:t>Deck</a:t></a:r></a:p></p:sld>"}};
  if (!embedded_name.empty()) entries.push_back({std::string(embedded_name), embedded, false});
  return zip_fixture::build(entries);
}

// Characters a reader shows as nothing inside a word are read past in every format, judged on the
// paragraph's whole text (also alone in a run of their own, in an embedded workbook too); a
// right-to-left paragraph and a joiner between emoji keep theirs. A replacement rewrites its nodes
// without them, so the value goes whole.
TEST(DocxOpen, InvisibleCharactersInsideWordsAreReadPast) {
  const struct {
    Format format;
    std::vector<Entry> entries;
    std::vector<std::string> paragraphs;
  } CASES[] = {
      {Format::Docx,
       {{"word/document.xml",
         word_body("<w:p><w:r><w:t>Dear Rosa</w:t></w:r><w:r><w:t>\u200b</w:t></w:r><w:r><w:t>mund "
                   "Qu\u2060ill</w:t></w:r></w:p>" +
                   word_para("\u05e9\u05dc\u05d5\u05dd \u200fabc \U0001F468\u200d\U0001F469") +
                   word_para("+44 20 79\u034f46 0958"))},
        {"word/embeddings/Book1.xlsx", embedded_book("Rosa\ufeffmund"), false}},
       {"Dear Rosamund Quill", "\u05e9\u05dc\u05d5\u05dd \u200fabc \U0001F468\u200d\U0001F469",
        "+44 20 7946 0958", "Rosamund"}},
      {Format::Xlsx,
       {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<sst><si><t>anna.berg@\u200bexample.com</t></si></sst>"},
        {"xl/worksheets/sheet1.xml",
         "<worksheet><sheetData><row><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
         "t=\"inlineStr\"><is><r><t>GB82 "
         "WE\u200c</t></r><r><t>ST</t></r></is></c></row></sheetData></worksheet>"}},
       {"anna.berg@example.com", "GB82 WEST"}},
      {Format::Pptx,
       {{"ppt/presentation.xml", "<p:presentation/>"},
        {"ppt/slides/slide1.xml",
         "<p:sld><a:p><a:r><a:t>Jo\u200ehn</a:t></a:r><a:r><a:t>\u00ad Smith</a:t></a:r></a:p></p:sld>"}},
       {"John Smith"}},
  };
  for (const auto& c : CASES) {
    const auto doc = DocxDocument::open_as(zip_fixture::build(c.entries), c.format);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->paragraphs(), c.paragraphs) << c.paragraphs.front();
  }

  const auto doc = DocxDocument::open_as(zip_fixture::build(CASES[0].entries), Format::Docx);
  ASSERT_TRUE(doc);
  const std::vector<docx::Replacement> reps = {{"[P]", 0, 5, 19}, {"[PHONE]", 2, 0, 16}, {"[P]", 3, 0, 8}};
  const auto applied = doc->apply(reps);
  ASSERT_TRUE(applied) << applied.error().message();
  const auto again = DocxDocument::open_as(*applied, Format::Docx);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->paragraphs(),
            (std::vector<std::string>{"Dear [P]", CASES[0].paragraphs[1], "[PHONE]", "[P]"}));
  auto archive = zipfile::Archive::open(*applied);
  ASSERT_TRUE(archive);
  const std::string body = *archive->read(*archive->find("word/document.xml"));
  EXPECT_EQ(body.find("mund"), std::string::npos) << body;
  EXPECT_EQ(body.find("Qu"), std::string::npos) << body;
}

TEST(DocxOpen, EmbeddedPackagesTwoLevelsDeep) {
  const std::string level2 =
      zip_fixture::build({{"word/document.xml", word_body(word_para("Inner"))},
                          {"word/embeddings/Deck3.pptx", embedded_deck("", ""), false}});
  const std::string bytes = zip_fixture::build({
      {"word/document.xml", word_body(word_para("Outer"))},
      {"word/embeddings/Book1.xlsx", embedded_book("Ann Lee"), false},
      {"word/embeddings/Deck1.pptx", embedded_deck("ppt/embeddings/Book2.xlsx", embedded_book("Bob")), false},
      {"word/embeddings/Doc2.docx", level2, false},
  });
  const auto doc = DocxDocument::open_as(bytes, Format::Docx);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(labelled(*doc), (std::vector<std::string>{
                                "-: Outer",
                                "object:Book1.xlsx \u203A cell:Sheet1!A1: Ann Lee",
                                "object:Deck1.pptx \u203A slide:1: Deck",
                                "object:Deck1.pptx \u203A object:Book2.xlsx \u203A cell:Sheet1!A1: Bob",
                                "object:Doc2.docx: Inner",
                                "object:Doc2.docx \u203A object:Deck3.pptx \u203A slide:1: Deck",
                            }));
  EXPECT_EQ(doc->parts[doc->paragraph_index[1].first].name,
            "word/embeddings/Book1.xlsx!xl/worksheets/sheet1.xml");
  EXPECT_EQ(doc->parts[doc->paragraph_index[3].first].name,
            "word/embeddings/Deck1.pptx!ppt/embeddings/Book2.xlsx!xl/worksheets/sheet1.xml");
  const auto cells = doc->paragraph_cells(1);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0], "word/embeddings/Book1.xlsx!Sheet1!A1");
  // Two packages deep, the cell carries both entries; a slide has none.
  EXPECT_EQ(doc->paragraph_cells(3),
            (std::vector<std::string>{"word/embeddings/Deck1.pptx!ppt/embeddings/Book2.xlsx!Sheet1!A1"}));
  EXPECT_TRUE(doc->paragraph_cells(2).empty());
  EXPECT_TRUE(doc->mapped_ranges().contains("word/embeddings/Book1.xlsx!xl/worksheets/sheet1.xml"));
}

// An embedded package whose text the opener cannot read refuses the whole document, naming the object:
// skipped, its values would go out unredacted.
TEST(DocxOpen, EmbeddedPackagesNotReadAreRefused) {
  const std::string level3 = embedded_deck("ppt/embeddings/Book9.xlsx", embedded_book("Too deep"));
  const std::string level2 = zip_fixture::build(
      {{"word/document.xml", word_body(word_para("Inner"))}, {"word/embeddings/Deck3.pptx", level3, false}});
  struct Case {
    std::string name;
    std::string data;
    docx::DocxError::Kind kind;
    std::string object;
  };
  const Case cases[] = {
      {"word/embeddings/Doc2.docx", level2, docx::DocxError::Kind::EmbeddedTooDeep,
       "word/embeddings/Doc2.docx!word/embeddings/Deck3.pptx!ppt/embeddings/Book9.xlsx"},
      {"word/embeddings/Broken1.docx", "PK\x03\x04 not really", docx::DocxError::Kind::EmbeddedUnreadable,
       "word/embeddings/Broken1.docx"},
      {"word/embeddings/NoMain.xlsx", zip_fixture::build({{"xl/sharedStrings.xml", "<sst/>"}}),
       docx::DocxError::Kind::EmbeddedUnreadable, "word/embeddings/NoMain.xlsx"},
      {"word/embeddings/Bad.docx", zip_fixture::build({{"word/document.xml", "<w:document><w:body>"}}),
       docx::DocxError::Kind::EmbeddedUnreadable, "word/embeddings/Bad.docx"},
      {"word/embeddings/Deck1.pptx", embedded_deck("ppt/embeddings/Broken.xlsx", "not a zip"),
       docx::DocxError::Kind::EmbeddedUnreadable, "word/embeddings/Deck1.pptx!ppt/embeddings/Broken.xlsx"},
  };
  for (const Case& c : cases) {
    const std::string bytes =
        zip_fixture::build({{"word/document.xml", word_body(word_para("Outer"))}, {c.name, c.data, false}});
    const auto doc = DocxDocument::open_as(bytes, Format::Docx);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().kind, c.kind) << c.name;
    EXPECT_EQ(doc.error().detail, c.object) << c.name;
    EXPECT_NE(doc.error().message().find(c.object), std::string::npos) << doc.error().message();
  }
}

}  // namespace
