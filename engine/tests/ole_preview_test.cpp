#include "engine/src/ole_preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/package.h"
#include "engine/src/zipfile.h"
#include "engine/tests/support/metafile_fixture.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using zip_fixture::Entry;
using Names = std::set<std::string>;

std::string rels(const std::vector<std::string>& items) {
  std::string out =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& i : items) out += i;
  return out + "</Relationships>";
}
std::string rel(std::string_view id, std::string_view target, std::string_view type = "http://x/image",
                std::string_view extra = "") {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(type) + "\" Target=\"" +
         std::string(target) + "\"" + std::string(extra) + "/>";
}

const std::string EMF = metafile_fixture::emf({metafile_fixture::text_w(5, u"Ann Lee")});

Names previews(const std::vector<Entry>& entries, std::string_view embedded) {
  const std::string bytes = zip_fixture::build(entries);
  auto archive = zipfile::Archive::open(bytes);
  EXPECT_TRUE(archive);
  const auto names = package::entry_names(*archive);
  return ole_preview::previews_of(*archive, names, embedded);
}

const std::string WORD_OBJECT =
    "<w:document><w:body><w:p><w:r><w:object><v:shape id=\"_x0000_i1025\"><v:imagedata r:id=\"rId5\"/>"
    "</v:shape><o:OLEObject Type=\"Embed\" ProgID=\"Excel.Sheet.12\" ShapeID=\"_x0000_i1025\" r:id=\"rId6\"/>"
    "</w:object></w:r></w:p></w:body></w:document>";

std::vector<Entry> word_host(const std::string& document, const std::string& extra_rel_attrs = "") {
  return {
      {"word/document.xml", document},
      {"word/_rels/document.xml.rels",
       rels({rel("rId5", "media/image1.emf"),
             rel("rId6", "embeddings/Microsoft_Excel_Worksheet.xlsx", "http://x/package", extra_rel_attrs),
             rel("rId7", "media/gone.emf"), rel("rId8", "media/")})},
      {"word/media/image1.emf", EMF},
      {"word/media/", ""},
      {"word/embeddings/Microsoft_Excel_Worksheet.xlsx", "PK"}};
}

TEST(OlePreviewOf, WordObject) {
  const std::string e = "word/embeddings/Microsoft_Excel_Worksheet.xlsx";
  EXPECT_EQ(previews(word_host(WORD_OBJECT), e), Names{"word/media/image1.emf"});
  EXPECT_EQ(previews(word_host(WORD_OBJECT, " TargetMode=\"EXTERNAL\""), e), Names{});
  EXPECT_EQ(previews(word_host(WORD_OBJECT), "word/embeddings/other.xlsx"), Names{});

  struct Case {
    const char* name;
    std::string document;
    Names want;
  } cases[] = {
      {"missing target and folder",
       "<w:document><w:object><v:imagedata r:id=\"rId7\"/><v:imagedata r:id=\"rId8\"/>"
       "<o:OLEObject r:id=\"rId6\"/></w:object></w:document>",
       {}},
      {"closed before a read error",
       "<w:document><w:object><v:imagedata r:id=\"rId5\"/><o:OLEObject r:id=\"rId6\"/></w:object></w:wrong>",
       {"word/media/image1.emf"}},
      {"left open by a read error",
       "<w:document><w:object><v:imagedata r:id=\"rId5\"/><o:OLEObject r:id=\"rId6\"/></w:wrong>",
       {}},
      {"image outside the object's block",
       "<w:document><v:imagedata r:id=\"rId5\"/><w:object><o:OLEObject "
       "r:id=\"rId6\"/></w:object></w:document>",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(previews(word_host(c.document), e), c.want) << c.name;
}

TEST(OlePreviewOf, ExcelObjectWithVmlShape) {
  const std::string sheet =
      "<worksheet><oleObjects><mc:AlternateContent><mc:Choice Requires=\"x14\">"
      "<oleObject progId=\"Word.Document.12\" shapeId=\"1025\" r:id=\"rId2\"><objectPr "
      "r:id=\"rId3\"/></oleObject>"
      "</mc:Choice><mc:Fallback><oleObject shapeId=\"1025\" "
      "r:id=\"rId2\"/></mc:Fallback></mc:AlternateContent>"
      "</oleObjects></worksheet>";
  const std::string vml =
      "<xml><v:shape id=\"_x0000_s1024\"><v:imagedata o:relid=\"rId2\"/></v:shape>"
      "<v:shape id=\"_x0000_s1025\" o:spid=\"x\"><v:imagedata o:relid=\"rId1\"/></v:shape></xml>";
  const std::vector<Entry> host = {
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels({rel("rId1", "../drawings/vmlDrawing1.vml", "http://x/vmlDrawing"),
             rel("rId2", "../embeddings/Microsoft_Word_Document.docx", "http://x/package"),
             rel("rId3", "../media/image2.emf")})},
      {"xl/drawings/vmlDrawing1.vml", vml},
      {"xl/drawings/_rels/vmlDrawing1.vml.rels",
       rels({rel("rId1", "../media/image1.emf"), rel("rId2", "../media/image3.emf")})},
      {"xl/media/image1.emf", EMF},
      {"xl/media/image2.emf", EMF},
      {"xl/media/image3.emf", EMF},
      {"xl/embeddings/Microsoft_Word_Document.docx", "PK"},
  };
  EXPECT_EQ(previews(host, "xl/embeddings/Microsoft_Word_Document.docx"),
            (Names{"xl/media/image1.emf", "xl/media/image2.emf"}));
}

TEST(OlePreviewOf, PowerPointFrame) {
  const std::string slide =
      "<p:sld><p:cSld><p:spTree><p:graphicFrame><a:graphic><a:graphicData><mc:AlternateContent><mc:Choice>"
      "<p:oleObj spid=\"_x0000_s1026\" r:id=\"rId2\"><p:embed/></p:oleObj></mc:Choice><mc:Fallback>"
      "<p:oleObj r:id=\"rId2\"><p:embed/><p:pic><p:blipFill><a:blip r:embed=\"rId3\"/></p:blipFill></p:pic>"
      "</p:oleObj></mc:Fallback></mc:AlternateContent></a:graphicData></a:graphic></p:graphicFrame>"
      "</p:spTree></p:cSld></p:sld>";
  const std::vector<Entry> host = {
      {"ppt/slides/slide1.xml", slide},
      {"ppt/slides/_rels/slide1.xml.rels",
       rels({rel("rId2", "../embeddings/Microsoft_Word_Document.docx", "http://x/package"),
             rel("rId3", "../media/image1.png", "http://x/image", " TargetMode=\"External\""),
             rel("rId3", "../media/image2.png")})},
      {"ppt/media/image1.png", "x"},
      {"ppt/media/image2.png", "x"},
      {"ppt/embeddings/Microsoft_Word_Document.docx", "PK"},
  };
  EXPECT_EQ(previews(host, "ppt/embeddings/Microsoft_Word_Document.docx"), Names{"ppt/media/image2.png"});
}

TEST(OlePreviewCellRef, Cases) {
  using Ref = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  const std::pair<const char*, Ref> cases[] = {
      {"$B$7", Ref{{1, 6}}},
      {"AA1", Ref{{26, 0}}},
      {"b+2", Ref{{1, 1}}},
      {"ABCD1", {}},
      {"A0", {}},
      {"A", {}},
      {"7", {}},
      {"A-1", {}},
      {"A+", {}},
      {"A1x", {}},
      {"A99999999999999999999", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ole_preview::cell_ref(text), want) << text;
}

std::string workbook(const std::string& sheet, const std::string& ole_size = "",
                     const std::string& shared = "") {
  std::vector<Entry> entries = {
      {"xl/workbook.xml",
       "<workbook>" + ole_size +
           "<sheets><sheet name=\"S\" r:id=\"rId1\"/><sheet name=\"T\" r:id=\"rId9\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", rels({rel("rId1", "worksheets/sheet1.xml"),
                                           rel("rId2", "sharedStrings.xml", "http://x/sharedStrings")})},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet + "</sheetData></worksheet>"},
  };
  if (!shared.empty()) entries.push_back({"xl/sharedStrings.xml", "<sst>" + shared + "</sst>"});
  return zip_fixture::build(entries);
}

std::string cell(std::string_view ref, std::string_view value, std::string_view type = "") {
  std::string out = "<c r=\"" + std::string(ref) + "\"";
  if (!type.empty()) out += " t=\"" + std::string(type) + "\"";
  return out + "><v>" + std::string(value) + "</v></c>";
}

TEST(OlePreviewSheetCells, RangesAndValues) {
  using ole_preview::Grid;
  EXPECT_EQ(ole_preview::sheet_cells(workbook(cell("C3", "x"), "<oleSize ref=\"B2:D5\"/>")),
            (Grid{{"", "", ""}, {"", "x", ""}, {"", "", ""}, {"", "", ""}}));
  EXPECT_EQ(ole_preview::sheet_cells(workbook(cell("D4", "1", "b") + cell("B2", "0", "b") + cell("C3", " "))),
            (Grid{{"FALSE", "", ""}, {"", "", ""}, {"", "", "TRUE"}}));
  EXPECT_EQ(ole_preview::sheet_cells(
                workbook(cell("A1", "0", "s") + cell("B1", "7", "s") + cell("C1", "1", "s"),
                         "<oleSize ref=\"A1:C1\"/>", "<si><t>Ann</t><rPh><t>an</t></rPh></si><si/>")),
            (Grid{{"Ann", "", ""}}));
  EXPECT_EQ(ole_preview::sheet_cells(workbook(cell("A1", "&lt;Lee&gt;", "str"))), (Grid{{"<Lee>"}}));
  EXPECT_FALSE(ole_preview::sheet_cells(workbook(cell("A1", " "))));
  EXPECT_FALSE(ole_preview::sheet_cells("not a zip"));

  std::string big;
  for (int r = 1; r <= 100; ++r) {
    for (int c = 0; c < 30; ++c) {
      const std::string col =
          c < 26 ? std::string(1, char('A' + c)) : "A" + std::string(1, char('A' + c - 26));
      big += cell(col + std::to_string(r + 4), "v");
    }
  }
  const auto grid = ole_preview::sheet_cells(workbook(big));
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->size(), 40u);
  EXPECT_EQ(grid->front().size(), 12u);
}

// Rows near the top of the 64-bit range: the 40-row window must not wrap around to nothing.
TEST(OlePreviewSheetCells, RowsAtTheTopOfTheRange) {
  struct Case {
    std::string cells, ole_size;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {cell("A1", "x"), "<oleSize ref=\"A18446744073709551590:A18446744073709551615\"/>", 26},
      {cell("A1", "x"), "<oleSize ref=\"B18446744073709551615:A18446744073709551615\"/>", 1},
      {cell("A18446744073709551615", "x") + cell("A18446744073709551600", "y"), "", 16},
  };
  for (const auto& c : cases) {
    const auto grid = ole_preview::sheet_cells(workbook(c.cells, c.ole_size));
    ASSERT_TRUE(grid) << c.ole_size;
    EXPECT_EQ(grid->size(), c.rows) << c.ole_size;
  }
}

TEST(OlePreviewContent, DocumentsAndDecks) {
  const auto word = [](const std::string& body) {
    return zip_fixture::build(
        {{"word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>"}});
  };
  const auto lines_of = [](const std::optional<metafile::Content>& c) {
    return c && std::holds_alternative<metafile::Lines>(*c) ? std::get<metafile::Lines>(*c).lines
                                                            : std::vector<std::string>{"<none>"};
  };
  EXPECT_EQ(
      lines_of(ole_preview::content_of(
          word(
              "<w:p><w:r><w:t>Ann</w:t><w:tab/><w:t>Lee</w:t></w:r></w:p><w:p><w:r><w:t> </w:t></w:r></w:p>"),
          docx::Format::Docx)),
      std::vector<std::string>{"Ann Lee"});
  EXPECT_FALSE(ole_preview::content_of(word("<w:p><w:r><w:t>  </w:t></w:r></w:p>"), docx::Format::Docx));

  const auto slide = [](std::string_view text) {
    return "<p:sld><p:txBody><a:p><a:r><a:t>" + std::string(text) + "</a:t></a:r></a:p></p:txBody></p:sld>";
  };
  const std::string deck = zip_fixture::build({{"ppt/presentation.xml", "<p:presentation/>"},
                                               {"ppt/slides/slide10.xml", slide("Ten")},
                                               {"ppt/slides/slide2.xml", slide("Two")}});
  EXPECT_EQ(lines_of(ole_preview::content_of(deck, docx::Format::Pptx)), std::vector<std::string>{"Two"});

  const auto table = ole_preview::content_of(workbook(cell("A1", "9")), docx::Format::Xlsx);
  ASSERT_TRUE(table && std::holds_alternative<metafile::Table>(*table));
  EXPECT_EQ(std::get<metafile::Table>(*table).rows, (ole_preview::Grid{{"9"}}));
}

TEST(OlePreviewReplace, RedrawPlaceholderAndShared) {
  // Two embedded workbooks share image1.emf; the second also has a WMF and a JPEG picture.
  const std::string document =
      "<w:document><w:body>"
      "<w:object><v:imagedata r:id=\"rId1\"/><o:OLEObject r:id=\"rId10\"/></w:object>"
      "<w:object><v:imagedata r:id=\"rId1\"/><v:imagedata r:id=\"rId2\"/><v:imagedata r:id=\"rId3\"/>"
      "<o:OLEObject r:id=\"rId11\"/></w:object></w:body></w:document>";
  const std::string wmf = metafile_fixture::wmf({});
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(40, '\0');
  const std::string host = zip_fixture::build({
      {"word/document.xml", document},
      {"word/_rels/document.xml.rels",
       rels({rel("rId1", "media/image1.emf"), rel("rId2", "media/image2.wmf"),
             rel("rId3", "media/image3.jpeg"), rel("rId10", "embeddings/a.xlsx", "http://x/package"),
             rel("rId11", "embeddings/b.xlsx", "http://x/package")})},
      {"word/media/image1.emf", EMF},
      {"word/media/image2.wmf", wmf},
      {"word/media/image3.jpeg", jpeg},
      {"word/embeddings/a.xlsx", "old"},
      {"word/embeddings/b.xlsx", "old"},
  });
  auto archive = zipfile::Archive::open(host);
  ASSERT_TRUE(archive);
  const auto names = package::entry_names(*archive);
  std::map<std::string, std::string> changed = {
      {"word/embeddings/a.xlsx", workbook(cell("A1", "[Person 1]"))},
      {"word/embeddings/b.xlsx", workbook(cell("A1", "[Person 2]"))}};
  std::set<std::string> drawn;
  std::vector<docx::PreviewSwap> swaps;
  ole_preview::replace_previews(*archive, names, "word/embeddings/a.xlsx", changed, drawn, swaps);
  ole_preview::replace_previews(*archive, names, "word/embeddings/b.xlsx", changed, drawn, swaps);

  std::vector<std::string> got;
  for (const auto& s : swaps) got.push_back(s.object_part + " " + s.preview_part);
  EXPECT_EQ(got, (std::vector<std::string>{"word/embeddings/a.xlsx word/media/image1.emf",
                                           "word/embeddings/b.xlsx word/media/image1.emf",
                                           "word/embeddings/b.xlsx word/media/image2.wmf"}));
  EXPECT_EQ(metafile::text(changed.at("word/media/image1.emf")), std::vector<std::string>{"[Person 1]"});
  EXPECT_EQ(changed.at("word/media/image2.wmf"), *metafile::placeholder(wmf));
  EXPECT_FALSE(changed.contains("word/media/image3.jpeg"));
  EXPECT_EQ(drawn, (Names{"word/media/image1.emf", "word/media/image2.wmf"}));

  // Without new bytes for the object, the EMF gets the blank placeholder.
  std::map<std::string, std::string> none;
  std::set<std::string> drawn2;
  std::vector<docx::PreviewSwap> swaps2;
  ole_preview::replace_previews(*archive, names, "word/embeddings/a.xlsx", none, drawn2, swaps2);
  EXPECT_EQ(none.at("word/media/image1.emf"), *metafile::placeholder(EMF));
  EXPECT_EQ(swaps2.size(), 1u);
}

}  // namespace
