#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/src/docx.h"

namespace {

using docx::Format;

// A compact view of a walk: each paragraph as label{node|node}, with "~" after a preserved node, "#" in
// front of a cell value, "@" in front of an attribute, and <tab>, <lf>, <&> for synthetic characters;
// "^" after the braces of a header-row paragraph. Raw ranges are checked against the node texts by
// the caller where they matter.
std::string dump(const docx::Walked& w) {
  std::string out;
  for (std::size_t p = 0; p < w.paragraph_count; ++p) {
    if (w.labels[p]) out += *w.labels[p];
    out += "{";
    bool first = true;
    for (const auto& n : w.nodes) {
      if (n.paragraph != p) continue;
      if (!first) out += "|";
      first = false;
      switch (n.kind) {
        case docx::NodeKind::Synthetic:
          out += n.text == "\t" ? "<tab>" : n.text == "\n" ? "<lf>" : "<" + n.text + ">";
          continue;
        case docx::NodeKind::CellValue:
          out += "#";
          break;
        case docx::NodeKind::Attribute:
          out += "@";
          break;
        case docx::NodeKind::Symbol:
          out += "$";
          break;
        default:
          break;
      }
      out += n.text;
      if (n.preserve) out += "~";
    }
    out += "}";
    if (w.header_rows[p]) out += "^";
  }
  return out;
}

std::string walk(Format format, std::string_view part, const std::string& xml) {
  const auto w = docx::index_cells(xml, docx::schema_for(format, part), docx::ordinary_attr_rules(), nullptr);
  if (!w) return w.error().message();
  // Every mapped node's raw range must decode to its text (none of these fixtures use references).
  for (const auto& n : w->nodes) {
    if (n.kind == docx::NodeKind::Synthetic || n.kind == docx::NodeKind::CellValue) continue;
    if (n.kind == docx::NodeKind::Symbol) {
      if (!xml.substr(n.start, n.end - n.start).starts_with("<w:sym ")) return "range of a symbol run";
      continue;
    }
    if (xml.find('&') == std::string::npos && xml.substr(n.start, n.end - n.start) != n.text)
      return "range of \"" + n.text + "\" holds \"" + xml.substr(n.start, n.end - n.start) + "\"";
  }
  return dump(*w);
}

TEST(DocxWalk, Cases) {
  const struct {
    Format format;
    const char* part;
    const char* xml;
    const char* want;
  } cases[] = {
      // Word: tabs in runs only, breaks as empty elements only, paragraph properties give nothing.
      {Format::Docx, "word/document.xml",
       "<w:document><w:body><w:p><w:r><w:t>Hello</w:t><w:tab/><w:t xml:space=\"preserve\">World</w:t></w:r>"
       "</w:p></w:body></w:document>",
       "{Hello|<tab>|World~}"},
      {Format::Docx, "word/document.xml",
       "<w:document><w:body><w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:br></w:br>"
       "<w:t>A</w:t><w:br/></w:r></w:p></w:body></w:document>",
       "{A|<lf>}"},
      {Format::Docx, "word/document.xml",
       "<w:document><w:body><w:p/><w:p><w:pPr/></w:p></w:body></w:document>", "{}"},
      // Symbol runs show their character (a symbol font's own code as the byte's letter in a text
      // font); one outside a run, without a readable code or of a control character shows nothing.
      {Format::Docx, "word/document.xml",
       "<w:document><w:body><w:p><w:sym w:char=\"0041\"/><w:r><w:t>Rosa</w:t><w:sym w:font=\"Arial\" "
       "w:char=\"006D\"/><w:t>und</w:t><w:sym w:font=\"Times New Roman\" w:char=\"F041\"/><w:sym "
       "w:font=\"Wingdings\" w:char=\"F04A\"/><w:sym w:char=\"+41\"/><w:sym w:char=\"0007\"/><w:sym "
       "w:font=\"Arial\"/></w:r></w:p></w:body></w:document>",
       "{Rosa|$m|und|$A|$\uF04A}"},
      // Tables: the first row is the header row; a nested table counts its own rows.
      {Format::Docx, "word/document.xml",
       "<w:document><w:body><w:tbl><w:tr><w:tc><w:p><w:r><w:t>H</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/>"
       "</w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>N</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>H2"
       "</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
       "</w:body></w:document>",
       "{H}^{N}{H2}^{B}"},
      // Text after a nested paragraph (a text box) belongs to the nested paragraph.
      {Format::Docx, "word/document.xml",
       "<w:document><w:body><w:p><w:r><w:t>Out</w:t></w:r><w:r><w:txbxContent><w:p><w:r><w:t>In</w:t></w:r>"
       "</w:p></w:txbxContent></w:r><w:r><w:t>After</w:t></w:r></w:p></w:body></w:document>",
       "{Out}{In|After}"},
      // Attribute paragraphs come last, one each.
      {Format::Docx, "word/document.xml",
       "<w:document><w:body><w:p><w:r><w:drawing><wp:docPr id=\"1\" name=\"Picture 1\" descr=\"Ann Lee\"/>"
       "</w:drawing><w:t>x</w:t></w:r></w:p></w:body></w:document>",
       "{x}{@Picture 1}{@Ann Lee}"},
      // DrawingML: a:t always keeps whitespace, a:br with start and end tags is a line feed.
      {Format::Pptx, "ppt/slides/slide1.xml",
       "<p:sld><p:txBody><a:p><a:r><a:t>A</a:t></a:r><a:br><a:rPr/></a:br><a:fld><a:t>3</a:t></a:fld></a:p>"
       "</p:txBody></p:sld>",
       "{A~|<lf>|3~}"},
      // Layouts: prompt placeholders' text bodies are passed over, footers kept.
      {Format::Pptx, "ppt/slideLayouts/slideLayout1.xml",
       "<p:sldLayout><p:sp><p:nvSpPr><p:nvPr><p:ph type=\"body\"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r>"
       "<a:t>Click to edit</a:t></a:r></a:p></p:txBody></p:sp><p:sp><p:nvSpPr><p:nvPr><p:ph type=\"ftr\"/>"
       "</p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>Firm "
       "LLP</a:t></a:r></a:p></p:txBody></p:sp></p:sldLayout>",
       "{Firm LLP~}"},
      // Worksheet cells.
      {Format::Xlsx, "xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><t>Na</t></r><r><t>me</t></r>"
       "</is></c></row><row><c r=\"B2\" t=\"s\"><v>7</v></c><c r=\"B3\"><v>1234567</v></c><c "
       "r=\"B4\"><v>12345"
       "</v></c><c r=\"B5\"><v>0.1234567</v></c><c r=\"B6\" t=\"b\"><v>1</v></c><c r=\"B7\" t=\"str\"><f>A1"
       "</f><v>x</v></c><c r=\"B8\"><f>A2</f><v>7654321</v></c><c r=\"B9\"><v>1.234567E+20</v></c></row>"
       "</sheetData></worksheet>",
       "A1{Na|me}B3{#1234567}B7{#x~}B8{#7654321~}"},
      // Shared strings: phonetic runs give nothing.
      {Format::Xlsx, "xl/sharedStrings.xml",
       "<sst><si><t>\xE6\xBC\xA2</t><rPh sb=\"0\"><t>\xE3\x82\xAB</t></rPh></si><si><r><t>A</t></r><r><t "
       "xml:space=\"preserve\"> B</t></r></si></sst>",
       "{\xE6\xBC\xA2}{A| B~}"},
      // Threaded comments: labelled by "ref", mentions passed over.
      {Format::Xlsx, "xl/threadedComments/threadedComment1.xml",
       "<ThreadedComments><threadedComment ref=\"C4\"><text>Ask Ann</text><mentions><mention "
       "mentionId=\"1\"/><text>Ann</text></mentions></threadedComment></ThreadedComments>",
       "C4{Ask Ann~}"},
      // A worksheet in a prefix is not read by the walk (the opener refuses it).
      {Format::Xlsx, "xl/worksheets/sheet1.xml",
       "<x:worksheet><x:sheetData><x:row><x:c r=\"B3\"><x:v>1234567</x:v></x:c></x:row></x:sheetData>"
       "</x:worksheet>",
       ""},
      // Text outside any paragraph element is paragraph 0.
      {Format::Docx, "word/charts/chart1.xml", "<c:chart><c:v>Sales</c:v></c:chart>", "{Sales~}"},
      {Format::Docx, "word/charts/chart1.xml", "<c:chart><a:t>Loose</a:t></c:chart>", "{Loose~}"},
      // Numeric caches and literals hold numbers only: never text a placeholder could replace.
      {Format::Docx, "word/charts/chart1.xml",
       "<c:ser><c:cat><c:strRef><c:strCache><c:pt idx=\"0\"><c:v>Krakow</c:v></c:pt></c:strCache></c:strRef>"
       "</c:cat><c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>30301</c:v></c:pt></c:numCache></c:numRef>"
       "<c:numLit><c:pt idx=\"0\"><c:v>30302</c:v></c:pt></c:numLit></c:val></c:ser>",
       "{Krakow~}"},
      {Format::Xlsx, "xl/charts/chart1.xml",
       "<c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>30301</c:v></c:pt></c:numCache></c:numRef></c:val>"
       "<c:tx><c:v>Sales</c:v></c:tx>",
       "{Sales~}"},
      {Format::Pptx, "ppt/charts/chart2.xml",
       "<cx:numDim type=\"val\"><cx:lvl><cx:pt idx=\"0\">30301</cx:pt></cx:lvl></cx:numDim>"
       "<cx:strDim type=\"cat\"><cx:lvl><cx:pt idx=\"0\">Lodz</cx:pt></cx:lvl></cx:strDim>",
       "{Lodz~}"},
      // A chart's formula is a reference, or a series name some writers keep there as a string literal.
      {Format::Xlsx, "xl/charts/chart1.xml",
       "<c:ser><c:tx><c:strRef><c:f>\"Ann Lee\"</c:f></c:strRef></c:tx><c:cat><c:strRef><c:f>Data!$A$1:$A$2"
       "</c:f></c:strRef></c:cat></c:ser>",
       "{}{Ann Lee~}"},
      {Format::Pptx, "ppt/charts/chart1.xml",
       "<c:ser><c:tx><c:strRef><c:f>'Ann Lee'!$B$1</c:f><c:strCache><c:pt idx=\"0\"><c:v>Sales</c:v></c:pt>"
       "</c:strCache></c:strRef></c:tx></c:ser>",
       "{Sales~}"},
      // Entities between elements are never decoded; in text they are an error.
      {Format::Docx, "word/document.xml",
       "<w:document><w:body>&nbsp;<w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>", "{x}"},
      {Format::Docx, "word/document.xml",
       "<w:document><w:body><w:p><w:r><w:t>a&nbsp;b</w:t></w:r></w:p></w:body></w:document>",
       "xml text decode error: "},
      {Format::Docx, "word/document.xml", "<w:document><w:body><w:p></w:body></w:document>",
       "xml error: end tag does not match the open element"},
  };
  for (const auto& c : cases) {
    const std::string got = walk(c.format, c.part, c.xml);
    if (std::string_view(c.want).starts_with("xml"))
      EXPECT_TRUE(got.starts_with(c.want)) << c.xml << "\n" << got;
    else
      EXPECT_EQ(got, c.want) << c.xml;
  }
}

TEST(DocxWalk, SheetCellsAndSharedRefs) {
  const std::string xml =
      "<worksheet><sheetData><row><c r=\"B2\" s=\"3\" t=\"s\"><v> 7 </v></c><c r=\"C2\" t=\"s\"><v>x</v></c>"
      "<c t=\"s\"><v>8</v></c><c r=\"B3\"><v>1234567</v></c></row></sheetData></worksheet>";
  const auto w = docx::index_cells(xml, docx::schema_for(Format::Xlsx, "xl/worksheets/sheet1.xml"),
                                   docx::ordinary_attr_rules(), nullptr);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->shared_refs, (std::vector<docx::SharedRef>{{7, "B2"}}));
  ASSERT_EQ(w->nodes.size(), 1u);
  const auto& n = w->nodes[0];
  EXPECT_FALSE(n.preserve);
  EXPECT_EQ(xml.substr(n.anchor, 3), "<v>");
  EXPECT_EQ(xml.substr(n.value_end - 4, 4), "</v>");
  EXPECT_EQ(xml.substr(n.cell_tag_start, n.cell_tag_end - n.cell_tag_start), "<c r=\"B3\">");
}

TEST(DocxWalk, SheetHeaderFooterPieces) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"&amp;LConfidential&amp;CPage &amp;P of &amp;N&amp;RInternal",
       "header{Confidential~}header{Page ~|<tab>| of ~|<tab>}header{Internal~}"},
      {"&amp;&amp;x&amp;12y&amp;\"Arial,Bold\"z", "header{<&>|x~|<tab>|y~|<tab>|z~}"},
      {"&amp;KFF0000Red&amp;K01+033T&amp;Kx", "header{<tab>|Red~|<tab>|T~|<tab>|x~}"},
      {"A&amp;J&amp;", "header{A&J&~}"},
  };
  for (const auto& c : cases) {
    const std::string xml = std::string("<worksheet><headerFooter><oddHeader>") + c.text +
                            "</oddHeader></headerFooter></worksheet>";
    const auto w = docx::index_cells(xml, docx::schema_for(Format::Xlsx, "xl/worksheets/sheet1.xml"),
                                     docx::ordinary_attr_rules(), nullptr);
    ASSERT_TRUE(w) << c.text;
    EXPECT_EQ(dump(*w), c.want) << c.text;
    // A text piece's raw range covers exactly its characters as written.
    for (const auto& n : w->nodes) {
      if (n.kind == docx::NodeKind::ElementText && n.text == "Confidential")
        EXPECT_EQ(xml.substr(n.start, n.end - n.start), "Confidential");
    }
  }
}

TEST(DocxWalk, BirthDateColumnsInSecondWalk) {
  const std::string xml =
      "<worksheet><sheetData><row r=\"1\"><c r=\"C1\" t=\"s\"><v>0</v></c></row><row r=\"2\"><c r=\"C2\" "
      "s=\"1\"><v>30000</v></c><c r=\"D2\" s=\"1\"><v>30000</v></c></row></sheetData></worksheet>";
  sheet_dates::BirthDateCells cells;
  cells.columns.insert("C");
  cells.date_styles.insert(1);
  const auto w = docx::index_cells(xml, docx::schema_for(Format::Xlsx, "xl/worksheets/sheet1.xml"),
                                   docx::ordinary_attr_rules(), &cells);
  ASSERT_TRUE(w);
  EXPECT_EQ(dump(*w), "C2{#1982-02-18}");
}

}  // namespace

namespace {

// Each paragraph of a table cell with its table, row and grid column; "-" for one outside tables.
std::string cell_dump(Format format, std::string_view part, const std::string& xml) {
  const auto w = docx::index_cells(xml, docx::schema_for(format, part), docx::ordinary_attr_rules(), nullptr);
  if (!w) return w.error().message();
  std::string out;
  for (std::size_t p = 0; p < w->paragraph_count; ++p) {
    std::string text;
    for (const auto& n : w->nodes)
      if (n.paragraph == p) text += n.text;
    const auto it = std::ranges::find(w->table_cells, p, [](const auto& c) { return std::size_t{c.first}; });
    out += text + (it == w->table_cells.end()
                       ? std::string("- ")
                       : "@" + std::to_string(it->second.table) + "." + std::to_string(it->second.row) + "." +
                             std::to_string(it->second.column) + " ");
  }
  return out;
}

// Word counts a cell spanning columns and the columns a row leaves out before its first cell; a
// nested table is numbered apart and its outer cell's later paragraphs keep their place; a slide
// table writes a cell for each column a merged cell spans.
TEST(DocxWalk, TableCellsKnowTheirRowAndGridColumn) {
  const std::string W =
      R"(<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>Intro</w:t></w:r></w:p><w:tbl>)"
      R"(<w:tr><w:tc><w:tcPr><w:gridSpan w:val="2"/></w:tcPr><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc>)"
      R"(<w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr>)"
      R"(<w:tr><w:trPr><w:gridBefore w:val="1"/></w:trPr><w:tc><w:p><w:r><w:t>C</w:t></w:r></w:p>)"
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>N</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:p><w:r><w:t>C2</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>D</w:t></w:r></w:p></w:tc></w:tr>)"
      R"(</w:tbl><w:p><w:r><w:t>After</w:t></w:r></w:p></w:body></w:document>)";
  EXPECT_EQ(cell_dump(Format::Docx, "word/document.xml", W),
            "Intro- A@1.0.0 B@1.0.2 C@1.1.1 N@2.0.0 C2@1.1.1 D@1.1.2 After- ");
  const std::string P =
      R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree><p:graphicFrame><a:graphic><a:graphicData>)"
      R"(<a:tbl><a:tr><a:tc gridSpan="2"><a:txBody><a:p><a:r><a:t>A</a:t></a:r></a:p></a:txBody></a:tc>)"
      R"(<a:tc hMerge="1"><a:txBody><a:p/></a:txBody></a:tc><a:tc><a:txBody><a:p><a:r><a:t>B</a:t></a:r></a:p></a:txBody></a:tc></a:tr>)"
      R"(<a:tr><a:tc><a:txBody><a:p><a:r><a:t>C</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl>)"
      R"(</a:graphicData></a:graphic></p:graphicFrame></p:spTree></p:cSld></p:sld>)";
  EXPECT_EQ(cell_dump(Format::Pptx, "ppt/slides/slide1.xml", P), "A@1.0.0 B@1.0.2 C@1.1.0 ");
}

}  // namespace
