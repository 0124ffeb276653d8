#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/src/docx.h"
#include "engine/src/metafile.h"
#include "engine/src/zipfile.h"
#include "engine/tests/support/metafile_fixture.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using docx::DocxDocument;
using docx::Format;
using docx::Replacement;
using zip_fixture::Entry;

constexpr const char* SPAN_ERROR = "replacement span invalid or overlapping";

std::string word(std::string_view body) {
  return "<w:document xmlns:w=\"urn:w\" xmlns:wp=\"urn:wp\"><w:body>" + std::string(body) +
         "</w:body></w:document>";
}

std::string entry_of(const std::string& package, std::string_view name) {
  auto archive = zipfile::Archive::open(package);
  if (!archive) return "<not a zip>";
  const auto index = archive->find(name);
  if (!index) return "<missing>";
  auto bytes = archive->read(*index);
  return bytes ? *bytes : "<unreadable>";
}

// Applies to a package of the given entries; the changed part's bytes, or the error text.
std::string applied_part(const std::vector<Entry>& entries, Format format,
                         const std::vector<Replacement>& reps, std::string_view part) {
  const auto doc = DocxDocument::open_as(zip_fixture::build(entries), format);
  if (!doc) return "open: " + doc.error().message();
  const auto out = doc->apply(reps);
  if (!out) return out.error().message();
  return entry_of(*out, part);
}

std::string applied_word(std::string_view body, const std::vector<Replacement>& reps) {
  return applied_part({{"word/document.xml", word(body)}}, Format::Docx, reps, "word/document.xml");
}

TEST(DocxApply, WordSplices) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<Replacement> reps;
    std::string want;  // the body between <w:body> and </w:body>, or the error
  } cases[] = {
      {"inside one node",
       "<w:p><w:r><w:t>Ref AB1234</w:t></w:r></w:p>",
       {{"[ID1]", 0, 4, 10}},
       "<w:p><w:r><w:t>Ref [ID1]</w:t></w:r></w:p>"},
      {"across two runs",
       "<w:p><w:r><w:t>AB12</w:t></w:r><w:r><w:t>34</w:t></w:r></w:p>",
       {{"[ID1]", 0, 0, 6}},
       "<w:p><w:r><w:t>[ID1]</w:t></w:r><w:r><w:t></w:t></w:r></w:p>"},
      {"starting on a tab",
       "<w:p><w:r><w:t>A</w:t><w:tab/><w:t>BC</w:t></w:r></w:p>",
       {{"[X]", 0, 1, 4}},
       "<w:p><w:r><w:t>A</w:t><w:tab/><w:t>[X]</w:t></w:r></w:p>"},
      {"two spans, given out of order",
       "<w:p><w:r><w:t>Ann met Bob</w:t></w:r></w:p>",
       {{"[B]", 0, 8, 11}, {"[A]", 0, 0, 3}},
       "<w:p><w:r><w:t>[A] met [B]</w:t></w:r></w:p>"},
      {"leading space gets xml:space",
       "<w:p><w:r><w:t>Ann</w:t></w:r></w:p>",
       {{" x", 0, 0, 3}},
       "<w:p><w:r><w:t xml:space=\"preserve\"> x</w:t></w:r></w:p>"},
      {"xml:space default is set to preserve",
       "<w:p><w:r><w:t xml:space=\"default\">Ann</w:t></w:r></w:p>",
       {{" x", 0, 0, 3}},
       "<w:p><w:r><w:t xml:space=\"preserve\"> x</w:t></w:r></w:p>"},
      {"escapes and forbidden characters",
       "<w:p><w:r><w:t>Ann</w:t></w:r></w:p>",
       {{"A&B<C>\"'\x02\xEF\xBF\xBE", 0, 0, 3}},
       "<w:p><w:r><w:t>A&amp;B&lt;C&gt;\"'</w:t></w:r></w:p>"},
      {"malformed bytes stay, U+FFFF and controls go",
       "<w:p><w:r><w:t>Ann</w:t></w:r></w:p>",
       {{"a\xC3\x1F\tb\xEF\xBF\xBF"
         "c\xEF\xBF\xBD\xEF\xBF",
         0, 0, 3}},
       "<w:p><w:r><w:t>a\xC3\tbc\xEF\xBF\xBD\xEF\xBF</w:t></w:r></w:p>"},
      {"only the nodes a span reaches change",
       "<w:p><w:r><w:t>AB</w:t><w:t>CD</w:t><w:tab/><w:t>EF</w:t><w:t>GH</w:t><w:t>IJ</w:t></w:r></w:p>",
       {{"[X]", 0, 2, 4}, {"[Y]", 0, 6, 10}},
       "<w:p><w:r><w:t>AB</w:t><w:t>[X]</w:t><w:tab/><w:t>E[Y]</w:t><w:t></w:t><w:t>J</w:t></w:r></w:p>"},
      {"alt text",
       "<w:p><w:r><w:drawing><wp:docPr id=\"1\" descr=\"Photo of Ann\"/></w:drawing></w:r></w:p>",
       {{"'\"&", 1, 9, 12}},
       "<w:p><w:r><w:drawing><wp:docPr id=\"1\" descr=\"Photo of &apos;&quot;&amp;\"/>"
       "</w:drawing></w:r></w:p>"},
      {"a symbol run inside the span gives way, one at its start takes the text",
       "<w:p><w:r><w:t>Rosa</w:t><w:sym w:font=\"Arial\" w:char=\"006D\"/><w:t>und</w:t></w:r><w:r><w:sym "
       "w:char=\"0041\"/><w:t>nn</w:t><w:sym w:char=\"0021\"/></w:r></w:p>",
       {{"[P]", 0, 0, 8}, {"[Q & R]", 0, 8, 11}},
       "<w:p><w:r><w:t>[P]</w:t><w:t></w:t></w:r><w:r><w:t xml:space=\"preserve\">[Q &amp; "
       "R]</w:t><w:t></w:t>"
       "<w:sym w:char=\"0021\"/></w:r></w:p>"},
      {"tab-only paragraph", "<w:p><w:r><w:tab/></w:r></w:p>", {{"x", 0, 0, 1}}, SPAN_ERROR},
      {"start equals end", "<w:p><w:r><w:t>Ann</w:t></w:r></w:p>", {{"x", 0, 1, 1}}, SPAN_ERROR},
      {"paragraph out of range", "<w:p><w:r><w:t>Ann</w:t></w:r></w:p>", {{"x", 5, 0, 1}}, SPAN_ERROR},
      {"equal starts", "<w:p><w:r><w:t>Ann</w:t></w:r></w:p>", {{"x", 0, 0, 1}, {"y", 0, 0, 2}}, SPAN_ERROR},
      {"overlap", "<w:p><w:r><w:t>Ann</w:t></w:r></w:p>", {{"x", 0, 0, 2}, {"y", 0, 1, 3}}, SPAN_ERROR},
      {"end past the paragraph", "<w:p><w:r><w:t>Ann</w:t></w:r></w:p>", {{"x", 0, 1, 4}}, SPAN_ERROR},
  };
  for (const auto& c : cases) {
    const std::string got = applied_word(c.body, c.reps);
    const std::string want = c.want == SPAN_ERROR ? c.want : word(c.want);
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(DocxApply, CountsCharactersNotBytes) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<Replacement> reps;
    std::string want;
  } cases[] = {
      {"after two three-byte characters",
       "<w:p><w:r><w:t>\xE4\xB8\xAD\xE6\x96\x87 Ann</w:t></w:r></w:p>",
       {{"[P]", 0, 3, 6}},
       "<w:p><w:r><w:t>\xE4\xB8\xAD\xE6\x96\x87 [P]</w:t></w:r></w:p>"},
      {"two spans between wide characters",
       "<w:p><w:r><w:t>\xE4\xB8\xAD"
       "a\xE6\x96\x87"
       "b\xF0\x9F\x98\x80</w:t></w:r></w:p>",
       {{"[1]", 0, 1, 2}, {"[2]", 0, 3, 4}},
       "<w:p><w:r><w:t>\xE4\xB8\xAD[1]\xE6\x96\x87[2]\xF0\x9F\x98\x80</w:t></w:r></w:p>"},
      {"from the middle of one node into the next",
       "<w:p><w:r><w:t>\xE6\x97\xA5"
       "AB</w:t><w:t>C\xE8\xAA\x9E"
       "DE</w:t></w:r></w:p>",
       {{"[X]", 0, 2, 5}},
       "<w:p><w:r><w:t>\xE6\x97\xA5"
       "A[X]</w:t><w:t>DE</w:t></w:r></w:p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(applied_word(c.body, c.reps), word(c.want)) << c.name;
}

TEST(DocxApply, DrawingTextAndCData) {
  const std::string slide =
      "<p:sld xmlns:p=\"urn:p\" "
      "xmlns:a=\"urn:a\"><p:txBody><a:p><a:r><a:t>Ann</a:t></a:r></a:p></p:txBody></p:sld>";
  EXPECT_EQ(applied_part({{"ppt/presentation.xml", "<p:presentation xmlns:p=\"urn:p\"/>"},
                          {"ppt/slides/slide1.xml", slide}},
                         Format::Pptx, {{" x ", 0, 0, 3}}, "ppt/slides/slide1.xml"),
            "<p:sld xmlns:p=\"urn:p\" xmlns:a=\"urn:a\"><p:txBody><a:p><a:r><a:t> x "
            "</a:t></a:r></a:p></p:txBody></p:sld>");

  const std::vector<Entry> entries = {{"word/document.xml", word("")},
                                      {"customXml/item1.xml", "<root><![CDATA[Case 17]]></root>"}};
  const auto doc = DocxDocument::open_as(zip_fixture::build(entries), Format::Docx);
  ASSERT_TRUE(doc);
  const auto paragraphs = doc->paragraphs();
  const auto at = std::find(paragraphs.begin(), paragraphs.end(), "Case 17") - paragraphs.begin();
  ASSERT_LT(at, static_cast<std::ptrdiff_t>(paragraphs.size()));
  const auto out = doc->apply(std::vector<Replacement>{{"a]]>b\x01", static_cast<std::size_t>(at), 0, 7}});
  ASSERT_TRUE(out);
  EXPECT_EQ(entry_of(*out, "customXml/item1.xml"), "<root><![CDATA[a]]]]><![CDATA[>b]]></root>");
}

std::string workbook_part(std::string_view sheet) {
  return "<worksheet xmlns=\"urn:s\"><sheetData><row r=\"1\">" + std::string(sheet) +
         "</row></sheetData></worksheet>";
}

std::vector<Entry> workbook(std::string_view sheet) {
  return {{"xl/workbook.xml",
           "<workbook xmlns=\"urn:s\"><sheets><sheet name=\"S\" r:id=\"rId1\" "
           "xmlns:r=\"urn:r\"/></sheets></workbook>"},
          {"xl/_rels/workbook.xml.rels",
           "<Relationships xmlns=\"urn:rel\"><Relationship Id=\"rId1\" Type=\"urn:worksheet\" "
           "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"urn:x/sharedStrings\" "
           "Target=\"sharedStrings.xml\"/></Relationships>"},
          {"xl/sharedStrings.xml", "<sst xmlns=\"urn:s\"><si><t>Ann Lee</t></si></sst>"},
          {"xl/worksheets/sheet1.xml", workbook_part(sheet)}};
}

TEST(DocxApply, Cells) {
  struct Case {
    const char* name;
    std::string cell;
    std::string want;
  } cases[] = {
      {"number cell", "<c r=\"B3\"><v>ID-123456</v></c>",
       "<c r=\"B3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">[ID1]</t></is></c>"},
      {"styled", "<c r=\"B3\" s=\"2\"><v>ID-123456</v></c>",
       "<c r=\"B3\" s=\"2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">[ID1]</t></is></c>"},
      {"type after a line feed", "<c r=\"B3\"\nt=\"n\"><v>ID-123456</v></c>",
       "<c r=\"B3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">[ID1]</t></is></c>"},
      {"white space around =", "<c r=\"B3\" t = \"n\"><v>ID-123456</v></c>",
       "<c r=\"B3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">[ID1]</t></is></c>"},
      {"formula", "<c r=\"B3\" t=\"str\"><f>A1&amp;\"\"</f><v>ID-123456</v></c>",
       "<c r=\"B3\" t=\"str\"><f>A1&amp;\"\"</f><v>[ID1]</v></c>"},
  };
  for (const auto& c : cases) {
    const auto doc = DocxDocument::open_as(zip_fixture::build(workbook(c.cell)), Format::Xlsx);
    ASSERT_TRUE(doc) << c.name;
    const auto texts = doc->paragraphs();
    const auto at = std::find(texts.begin(), texts.end(), "ID-123456") - texts.begin();
    ASSERT_LT(at, static_cast<std::ptrdiff_t>(texts.size())) << c.name;
    const auto out = doc->apply(std::vector<Replacement>{{"[ID1]", static_cast<std::size_t>(at), 0, 9}});
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(entry_of(*out, "xl/worksheets/sheet1.xml"), workbook_part(c.want)) << c.name;
  }
  EXPECT_EQ(docx::retype_cell_tag("<c r=\"A1\"\tt='s' t=\"n\">", "str"), "<c r=\"A1\" t=\"str\">");
  EXPECT_EQ(docx::retype_cell_tag("<c r=\"A1\" t=\"n>", "str"), "<c r=\"A1\" t=\"n t=\"str\">");
}

// A formula's string literals are paragraphs of their own (a cell's, a data validation list's, a
// conditional format's); a replacement is written inside the quotes, a quote in it doubled, and the
// rest of the formula is kept as written.
TEST(DocxApply, FormulaLiterals) {
  struct Case {
    const char* name;
    std::string sheet;  // the worksheet's children
    std::string text;   // the paragraph replaced whole
    std::string with;
    std::string want;  // the worksheet's children after
  } cases[] = {
      {"cell formula without a cached value",
       "<sheetData><row r=\"1\"><c r=\"B3\"><f>CONCATENATE(\"Mail "
       "\",\"ann@lee.pl\")</f></c></row></sheetData>",
       "ann@lee.pl", "[E1]",
       "<sheetData><row r=\"1\"><c r=\"B3\"><f>CONCATENATE(\"Mail \",\"[E1]\")</f></c></row></sheetData>"},
      {"escaped quotes, a numeric result",
       "<sheetData><row r=\"1\"><c r=\"B3\"><f>LEN(&quot;Ann Lee&quot;)</f><v>7</v></c></row></sheetData>",
       "Ann Lee", "[P1]",
       "<sheetData><row r=\"1\"><c r=\"B3\"><f>LEN(&quot;[P1]&quot;)</f><v>7</v></c></row></sheetData>"},
      {"doubled quotes read as one and written as two",
       "<sheetData><row r=\"1\"><c r=\"B3\"><f>\"Say \"\"hi\"\" Ann\"</f></c></row></sheetData>",
       "Say \"hi\" Ann", "Say \"[P1]\"",
       "<sheetData><row r=\"1\"><c r=\"B3\"><f>\"Say \"\"[P1]\"\"\"</f></c></row></sheetData>"},
      {"a quoted sheet name is no literal",
       "<sheetData><row r=\"1\"><c r=\"B3\"><f>'Ann \"\"Lee'!A1&amp;\"Ann Lee\"</f></c></row></sheetData>",
       "Ann Lee", "[P1]",
       "<sheetData><row r=\"1\"><c r=\"B3\"><f>'Ann \"\"Lee'!A1&amp;\"[P1]\"</f></c></row></sheetData>"},
      {"data validation list and prompt",
       "<sheetData/><dataValidations><dataValidation type=\"list\" prompt=\"Pick\" sqref=\"B1\">"
       "<formula1>\"Ann Lee,Bob\"</formula1></dataValidation></dataValidations>",
       "Ann Lee,Bob", "[P1],Bob",
       "<sheetData/><dataValidations><dataValidation type=\"list\" prompt=\"Pick\" sqref=\"B1\">"
       "<formula1>\"[P1],Bob\"</formula1></dataValidation></dataValidations>"},
      {"data validation message",
       "<sheetData/><dataValidations><dataValidation prompt=\"Ask Ann\" sqref=\"B1\"/></dataValidations>",
       "Ask Ann", "Ask [P1]",
       "<sheetData/><dataValidations><dataValidation prompt=\"Ask [P1]\" sqref=\"B1\"/></dataValidations>"},
      {"conditional format text and formula",
       "<sheetData/><conditionalFormatting sqref=\"A1\"><cfRule type=\"containsText\" text=\"Ann\">"
       "<formula>NOT(ISERROR(SEARCH(\"Ann\",A1)))</formula></cfRule></conditionalFormatting>",
       "Ann", "[P1]",
       "<sheetData/><conditionalFormatting sqref=\"A1\"><cfRule type=\"containsText\" text=\"[P1]\">"
       "<formula>NOT(ISERROR(SEARCH(\"[P1]\",A1)))</formula></cfRule></conditionalFormatting>"},
  };
  const auto sheet = [](const std::string& children) {
    return "<worksheet xmlns=\"urn:s\">" + children + "</worksheet>";
  };
  for (const auto& c : cases) {
    std::vector<Entry> entries = workbook("");
    entries.back().data = sheet(c.sheet);
    const auto doc = DocxDocument::open_as(zip_fixture::build(entries), Format::Xlsx);
    ASSERT_TRUE(doc) << c.name;
    const auto texts = doc->paragraphs();
    std::vector<Replacement> reps;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == c.text) reps.push_back({c.with, i, 0, c.text.size()});  // ASCII: bytes are characters
    }
    ASSERT_FALSE(reps.empty()) << c.name;
    const auto out = doc->apply(reps);
    ASSERT_TRUE(out) << c.name << ": " << out.error().message();
    EXPECT_EQ(entry_of(*out, "xl/worksheets/sheet1.xml"), sheet(c.want)) << c.name;
    EXPECT_EQ(std::ranges::count(texts, std::string("Ann \"Lee")), 0) << c.name;
  }
}

// Python's zipfile listing of every entry, and minidom's verdict on every XML entry.
std::string python_xml_check(const std::string& archive) {
  static const char* CHECK = R"(
import sys, zipfile
from xml.dom import minidom
z = zipfile.ZipFile(sys.argv[1])
for n in z.namelist():
    if n.endswith('.xml') or n.endswith('.rels'):
        try:
            minidom.parseString(z.read(n))
        except Exception as e:
            print(n, 'bad:', e)
print('checked')
)";
  zip_fixture::TempFile file(archive);
  return zip_fixture::run({"/usr/bin/python3", "-c", CHECK, file.path()}).out;
}

TEST(DocxApply, PackageRewrite) {
  const std::vector<Entry> entries = {
      {"[Content_Types].xml", "<Types xmlns=\"urn:ct\"/>", false},
      {"word/document.xml", word("<w:p><w:r><w:t>Ann Lee</w:t></w:r></w:p>")},
      {"word/styles.xml", "<w:styles xmlns:w=\"urn:w\"/>", false, 0x1234, 0x5678},
  };
  const std::string input = zip_fixture::build(entries);
  const auto doc = DocxDocument::open_as(input, Format::Docx);
  ASSERT_TRUE(doc);
  const std::vector<Replacement> reps = {{" [P1] \x02", 0, 0, 7}};
  const auto once = doc->apply(reps);
  const auto twice = doc->apply(reps);
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(*once, *twice);

  const auto listing = [](const std::string& bytes) {
    std::vector<std::string> lines;
    std::string all = zip_fixture::python_listing(bytes), line;
    for (char c : all) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  };
  const auto before = listing(input), after = listing(*once);
  ASSERT_EQ(before.size(), 4u);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[2], before[2]);
  EXPECT_TRUE(after[1].starts_with("word/document.xml 8 1980-01-01 00:00:00 ")) << after[1];
  EXPECT_EQ(after[3], "bad: None comment: b''");
  EXPECT_EQ(python_xml_check(*once), "checked\n");
  EXPECT_EQ(zip_fixture::run({"unzip", "-tqq", zip_fixture::TempFile(*once).path()}).status, 0);

  const auto empty = doc->apply({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(listing(*empty), before);

  EXPECT_EQ(entry_of(*once, "word/document.xml"),
            word("<w:p><w:r><w:t xml:space=\"preserve\"> [P1] </w:t></w:r></w:p>"));
}

TEST(DocxApply, SharedStringTouchesOnlyItsPart) {
  const std::string input = zip_fixture::build(workbook("<c r=\"A1\" t=\"s\"><v>0</v></c>"));
  const auto doc = DocxDocument::open_as(input, Format::Xlsx);
  ASSERT_TRUE(doc);
  const auto texts = doc->paragraphs();
  const auto at = std::find(texts.begin(), texts.end(), "Ann Lee") - texts.begin();
  ASSERT_LT(at, static_cast<std::ptrdiff_t>(texts.size()));
  const auto out = doc->apply(std::vector<Replacement>{{"[P1]", static_cast<std::size_t>(at), 0, 7}});
  ASSERT_TRUE(out);
  auto in_archive = zipfile::Archive::open(input);
  auto out_archive = zipfile::Archive::open(*out);
  ASSERT_TRUE(in_archive && out_archive);
  for (std::size_t i = 0; i < in_archive->size(); ++i) {
    const std::string name(*in_archive->name(i));
    const bool same = *in_archive->read(i) == *out_archive->read(i);
    EXPECT_EQ(same, name != "xl/sharedStrings.xml") << name;
  }
  EXPECT_EQ(entry_of(*out, "xl/sharedStrings.xml"), "<sst xmlns=\"urn:s\"><si><t>[P1]</t></si></sst>");
}

// Replacements are handed over in any order of parts; each part gets all of its own, and a bad span
// in any part fails the whole apply.
TEST(DocxApply, ReplacementsOfSeveralPartsInAnyOrder) {
  const auto doc = DocxDocument::open_as(
      zip_fixture::build({{"word/document.xml", word("<w:p><w:r><w:t>Ann and Bob</w:t></w:r></w:p>")},
                          {"word/header1.xml",
                           "<w:hdr xmlns:w=\"urn:w\"><w:p><w:r><w:t>Head Ann</w:t></w:r></w:p></w:hdr>"}}),
      Format::Docx);
  ASSERT_TRUE(doc) << doc.error().message();
  const auto texts = doc->paragraphs();
  const auto body =
      static_cast<std::size_t>(std::find(texts.begin(), texts.end(), "Ann and Bob") - texts.begin());
  const auto head =
      static_cast<std::size_t>(std::find(texts.begin(), texts.end(), "Head Ann") - texts.begin());
  ASSERT_LT(body, texts.size());
  ASSERT_LT(head, texts.size());
  const auto out =
      doc->apply(std::vector<Replacement>{{"[P1]", body, 0, 3}, {"[P2]", head, 5, 8}, {"[P3]", body, 8, 11}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_NE(entry_of(*out, "word/document.xml").find(">[P1] and [P3]<"), std::string::npos);
  EXPECT_NE(entry_of(*out, "word/header1.xml").find(">Head [P2]<"), std::string::npos);
  const auto bad = doc->apply(std::vector<Replacement>{{"[P2]", head, 5, 8}, {"[P1]", body, 3, 3}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), SPAN_ERROR);
}

TEST(DocxApply, EmbeddedWorkbookAndItsPreview) {
  const std::string inner = zip_fixture::build(workbook("<c r=\"A1\" t=\"s\"><v>0</v></c>"));
  const std::string emf = metafile_fixture::emf({metafile_fixture::text_w(1, u"Ann Lee")});
  const std::string host = zip_fixture::build({
      {"word/document.xml",
       word("<w:p><w:r><w:t>See</w:t><w:object><v:imagedata r:id=\"rId1\" xmlns:v=\"urn:v\" "
            "xmlns:r=\"urn:r\"/>"
            "<o:OLEObject r:id=\"rId2\" xmlns:o=\"urn:o\" xmlns:r=\"urn:r\"/></w:object></w:r></w:p>")},
      {"word/_rels/document.xml.rels",
       "<Relationships xmlns=\"urn:rel\"><Relationship Id=\"rId1\" Type=\"urn:image\" "
       "Target=\"media/image1.emf\"/>"
       "<Relationship Id=\"rId2\" Type=\"urn:package\" Target=\"embeddings/Book1.xlsx\"/></Relationships>"},
      {"word/media/image1.emf", emf},
      {"word/embeddings/Book1.xlsx", inner},
  });
  const auto doc = DocxDocument::open_as(host, Format::Docx);
  ASSERT_TRUE(doc) << doc.error().message();
  const auto texts = doc->paragraphs();
  const auto at = std::find(texts.begin(), texts.end(), "Ann Lee") - texts.begin();
  ASSERT_LT(at, static_cast<std::ptrdiff_t>(texts.size()));
  const auto out =
      doc->apply_with_previews(std::vector<Replacement>{{"[P1]", static_cast<std::size_t>(at), 0, 7}});
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->swaps.size(), 1u);
  EXPECT_EQ(out->swaps[0].object_part, "word/embeddings/Book1.xlsx");
  EXPECT_EQ(out->swaps[0].preview_part, "word/media/image1.emf");
  EXPECT_EQ(metafile::text(entry_of(out->bytes, "word/media/image1.emf")), std::vector<std::string>{"[P1]"});
  EXPECT_EQ(entry_of(entry_of(out->bytes, "word/embeddings/Book1.xlsx"), "xl/sharedStrings.xml"),
            "<sst xmlns=\"urn:s\"><si><t>[P1]</t></si></sst>");
  EXPECT_EQ(entry_of(out->bytes, "word/document.xml"), entry_of(host, "word/document.xml"));
}

// Embedded package entries whose own names hold "!": the change must reach the embedded package.
TEST(DocxApply, EmbeddedEntryNameWithBang) {
  const std::string inner = zip_fixture::build(workbook("<c r=\"A1\" t=\"s\"><v>0</v></c>"));
  for (const std::string entry : {"word/embeddings/Ann!Book1.xlsx", "word/embeddings/a.xlsx!Book1.xlsx"}) {
    const std::string host = zip_fixture::build(
        {{"word/document.xml", word("<w:p><w:r><w:t>See</w:t></w:r></w:p>")}, {entry, inner}});
    const auto doc = DocxDocument::open_as(host, Format::Docx);
    ASSERT_TRUE(doc) << doc.error().message();
    const auto texts = doc->paragraphs();
    const auto at = std::find(texts.begin(), texts.end(), "Ann Lee") - texts.begin();
    ASSERT_LT(at, static_cast<std::ptrdiff_t>(texts.size())) << entry;
    const auto out = doc->apply(std::vector<Replacement>{{"[P1]", static_cast<std::size_t>(at), 0, 7}});
    ASSERT_TRUE(out) << entry << ": " << out.error().message();
    EXPECT_EQ(entry_of(entry_of(*out, entry), "xl/sharedStrings.xml"),
              "<sst xmlns=\"urn:s\"><si><t>[P1]</t></si></sst>")
        << entry;
  }
}

TEST(DocxApply, RebuildErrors) {
  std::vector<docx::PreviewSwap> swaps;
  EXPECT_EQ(docx::rebuild_package("not a zip", {}, swaps).error().kind, docx::DocxError::Kind::Zip);
  const std::string host = zip_fixture::build({{"word/document.xml", word("")}});
  const auto missing =
      docx::rebuild_package(host, {{"word/embeddings/gone.xlsx!xl/workbook.xml", "x"}}, swaps);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "main document part not found in package");
}

}  // namespace
