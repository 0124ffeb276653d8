#include "engine/src/docx.h"

#include <gtest/gtest.h>

namespace {

TEST(DocxParts, TextPartsAndEmbeddedFormats) {
  const struct {
    const char* part;
    bool text;
  } parts[] = {
      {"word/document.xml", true}, {"word/comments.xml", true},  {"word/header1.xml", true},
      {"word/footer.xml", true},   {"word/header.xm", false},    {"word/headerx.rels", false},
      {"word/styles.xml", false},  {"Word/document.xml", false},
  };
  for (const auto& p : parts) EXPECT_EQ(docx::is_text_part(p.part), p.text) << p.part;

  EXPECT_EQ(docx::embedded_format("word/embeddings/Book1.XLSX"), docx::Format::Xlsx);
  EXPECT_EQ(docx::embedded_format("ppt/Embeddings/deck.ppsm"), docx::Format::Pptx);
  EXPECT_EQ(docx::embedded_format("xl/embeddings/a.dotm"), docx::Format::Docx);
  EXPECT_FALSE(docx::embedded_format("word/embeddings/oleObject1.bin"));
  EXPECT_FALSE(docx::embedded_format("word/media/Book1.xlsx"));
  EXPECT_EQ(docx::from_extension("Docx"), docx::Format::Docx);
  EXPECT_FALSE(docx::from_extension("doc"));
  EXPECT_FALSE(docx::from_extension(""));
}

}  // namespace

namespace {

TEST(DocxNoise, Tables) {
  const struct {
    const char* text;
    bool first_row;
  } refs[] = {{"$A$1", true}, {"A1", true},   {"AA1", true},  {"Sheet1!C1", true}, {"1", true},
              {"A10", false}, {"A01", false}, {"A1B", false}, {"", false},         {"A", false}};
  for (const auto& r : refs) EXPECT_EQ(docx::in_first_row(r.text), r.first_row) << r.text;

  const struct {
    std::string text;
    bool noise;
  } noise[] = {
      {" TRUE ", true},
      {"False", true},
      {"00000", true},
      {"12345", true},
      {"3.14", true},
      {"1.2.3", true},
      {"-", true},
      {"+.", true},
      {"{1B2C3D4E-0000-4A4A-8B8B-0123456789AB}", true},
      {"  \xEF\xBB\xBF \xE2\x80\x83", true},  // spaces, U+FEFF, em space
      {"", true},
      {"000000", false},
      {"123456", false},
      {"12.3456", false},
      {"Yes", false},
      {"2024-01-31 extra", false},
      {std::string(39, 'A').replace(0, 1, "7"), false},
      {std::string(40, 'A').replace(0, 1, "7"), true},
      {std::string(40, 'A'), false},  // no digit: a shouting word, not a blob
  };
  for (const auto& n : noise) EXPECT_EQ(docx::is_data_noise(n.text), n.noise) << n.text;

  const struct {
    const char* text;
    bool decimal;
  } numbers[] = {{"3.14", true}, {"-0.5", true},  {"1e5", true},    {"1.5E-3", true}, {"6.02e+23", true},
                 {"42", false},  {"1.", false},   {".5", false},    {"1e", false},    {"+1.5", false},
                 {"1,5", false}, {" 1.5", false}, {"1e+-5", false}, {"-12", false},   {"", false}};
  for (const auto& d : numbers) EXPECT_EQ(docx::is_decimal_number(d.text), d.decimal) << d.text;

  EXPECT_FALSE(docx::is_guid("{12345678-1234-1234-1234-123456789abc"));
  EXPECT_TRUE(docx::is_guid("12345678-1234-1234-1234-123456789abc"));
  EXPECT_FALSE(docx::is_guid("12345678-1234-1234-1234-123456789ab\xC3\xA9"));  // 12 bytes, not hex
  EXPECT_FALSE(docx::is_guid("12345678-1234-1234-1234-123456789abc-0"));
}

TEST(DocxFormats, ClassesOrderAndSchemas) {
  using docx::Format;
  const struct {
    Format format;
    const char* part;
    const char* cls;
    bool text;
    int order;
  } parts[] = {
      {Format::Docx, "word/document.xml", "body", true, 0},
      {Format::Docx, "word/header1.xml", "header", true, 1},
      {Format::Docx, "word/_rels/header1.xml.rels", "body", false, 5},
      {Format::Docx, "word/comments.xml", "comment", true, 5},
      {Format::Docx, "word/commentsExtended.xml", "body", false, 5},
      {Format::Docx, "word/charts/chart1.xml", "chart", true, 6},
      {Format::Docx, "word/settings.xml", "settings", false, 7},
      {Format::Docx, "customXml/item2.xml", "customxml", false, 9},
      {Format::Docx, "customXml/itemProps2.xml", "body", false, 5},
      {Format::Xlsx, "xl/sharedStrings.xml", "sheet", true, 0},
      {Format::Xlsx, "xl/worksheets/sheet1.xml", "sheet", true, 1},
      {Format::Xlsx, "xl/worksheets/sheet1.XML", "sheet", false, 1},
      {Format::Xlsx, "xl/comments1.xml", "comment", true, 2},
      {Format::Xlsx, "xl/threadedComments/threadedComment1.xml", "comment", true, 5},
      {Format::Xlsx, "xl/charts/chart2.xml", "chart", true, 4},
      {Format::Pptx, "ppt/slides/slide3.xml", "slide", true, 0},
      {Format::Pptx, "ppt/slideMasters/slideMaster1.xml", "master", true, 6},
      {Format::Pptx, "ppt/notesMasters/notesMaster1.xml", "master", true, 7},
      {Format::Pptx, "ppt/diagrams/drawing1.xml", "diagram", true, 7},
      {Format::Pptx, "ppt/diagrams/data1.xml", "diagram", true, 4},
      {Format::Pptx, "ppt/tags/tag1.xml", "tags", false, 8},
      {Format::Pptx, "ppt/presentation.xml", "presentation", false, 8},
  };
  for (const auto& p : parts) {
    EXPECT_EQ(docx::part_class(p.format, p.part), p.cls) << p.part;
    EXPECT_EQ(docx::is_text_part(p.format, p.part), p.text) << p.part;
    EXPECT_EQ(docx::order_key(p.format, p.part).class_number, p.order) << p.part;
  }
  EXPECT_EQ(docx::order_key(Format::Xlsx, "xl/sharedStrings.xml"),
            (docx::OrderKey{0, 0, "xl/sharedStrings.xml"}));
  EXPECT_LT(docx::order_key(Format::Xlsx, "xl/worksheets/sheet9.xml"),
            docx::order_key(Format::Xlsx, "xl/worksheets/sheet10.xml"));
  EXPECT_EQ(docx::data_kind(Format::Docx, "customXml/item2.xml"), docx::DataKind::CustomXmlItem);
  EXPECT_EQ(docx::data_kind(Format::Pptx, "ppt/tags/tag1.xml"), docx::DataKind::DeckTags);
  EXPECT_FALSE(docx::data_kind(Format::Docx, "ppt/tags/tag1.xml"));
  EXPECT_TRUE(docx::schema_for(Format::Pptx, "ppt/notesMasters/notesMaster1.xml").skip_prompts);
  EXPECT_TRUE(docx::schema_for(Format::Docx, "word/footer2.xml").word_text);
  EXPECT_FALSE(docx::schema_for(Format::Docx, "word/charts/chart1.xml").word_text);
  EXPECT_TRUE(docx::schema_for(Format::Xlsx, "xl/worksheets/sheet1.xml").sheet_cells);

  EXPECT_EQ(docx::embedded_format("word/embeddings/Workbook1.XLSM"), Format::Xlsx);
  EXPECT_FALSE(docx::embedded_format("word/embeddings/Workbook1.xls"));
  EXPECT_FALSE(docx::embedded_format("word/media/deck.pptx"));
  EXPECT_FALSE(docx::from_extension("docm"));
  EXPECT_EQ(docx::from_extension("DOCX"), Format::Docx);
  EXPECT_EQ(docx::stem_of("xl/worksheets/sheet2.xml"), "sheet2");
  EXPECT_EQ(docx::stem_of("a.xml"), "a");
  EXPECT_EQ(docx::stem_of("xl/x.bin"), "x.bin");
}

docx::AttrText only_attr(std::string_view tag, std::span<const docx::AttrRule> rules) {
  xml::Reader reader(tag);
  const auto e = reader.next();
  std::vector<docx::AttrText> out;
  docx::collect_rule_attrs(tag, (*e)->start, (*e)->end, xml::local_name((*e)->name), rules, out);
  if (out.size() != 1) return {"<" + std::to_string(out.size()) + " texts>", 0, 0, std::nullopt};
  return out[0];
}

TEST(DocxFormats, PlaceholdersAndAttributeRules) {
  const struct {
    const char* tag;
    bool prompt;
  } phs[] = {{"<p:ph type=\"body\"/>", true}, {"<p:ph idx=\"1\"/>", true},
             {"<p:ph type=\"ftr\"/>", false}, {"<p:ph type=\"sldNum\"/>", false},
             {"<p:ph type=\"hdr\"/>", false}, {"<p:ph type=\"x&bad;\"/>", true}};
  for (const auto& p : phs) {
    xml::Reader reader(p.tag);
    EXPECT_EQ(docx::is_prompt_placeholder(**reader.next()), p.prompt) << p.tag;
  }

  const auto rules = docx::ordinary_attr_rules();
  const std::string tip = "<a:hlinkClick r:id=\"x\" a:tooltip=\"Call Ann &amp; Bob\"/>";
  const auto t = only_attr(tip, rules);
  EXPECT_EQ(t.text, "Call Ann & Bob");
  EXPECT_EQ(tip.substr(t.start, t.end - t.start), "Call Ann &amp; Bob");
  EXPECT_EQ(t.kind, "tooltip");
  EXPECT_EQ(only_attr("<w:hyperlink w:tooltip=\"true\"/>", rules).text, "<0 texts>");
  EXPECT_EQ(only_attr("<wp:docPr id=\"1\" descr=\"Ann at the desk\"/>", rules).kind, "alt");
  // Object names are read like alternative texts.
  for (const std::string tag :
       {"<p:cNvPr id=\"2\" name=\"Ann Lee\"/>", "<wp:docPr id=\"1\" name=\"Ann Lee\"/>",
        "<p:oleObj name=\"Ann Lee\" progId=\"Package\"/>"}) {
    const auto named = only_attr(tag, rules);
    EXPECT_EQ(named.text, "Ann Lee") << tag;
    EXPECT_EQ(named.kind, "alt") << tag;
  }
  EXPECT_EQ(only_attr("<a:hlinkClick r:id=\"\" action=\"ppaction://program?to=Ann\"/>", rules).text,
            "ppaction://program?to=Ann");
  EXPECT_EQ(
      only_attr("<p:tag name=\"x\" val=\"Ann\"/>", docx::data_attr_rules(docx::DataKind::DeckTags)).kind,
      std::nullopt);
  EXPECT_EQ(
      only_attr("<w:docVar w:name=\"x\" w:val=\"Ann\"/>", docx::data_attr_rules(docx::DataKind::WordSettings))
          .kind,
      "tags");
}

}  // namespace
