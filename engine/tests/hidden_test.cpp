#include "engine/src/hidden.h"

#include <algorithm>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/tests/support/zip_fixture.h"

namespace {

using docx::Format;
using zip_fixture::Entry;

// One line per finding: "kind fixed part detail".
std::string dump(const std::vector<hidden::HiddenRisk>& risks) {
  std::string out;
  for (const auto& r : risks)
    out += std::to_string(r.kind) + (r.fixed ? " fixed " : " open ") + r.part + " " + r.detail + "\n";
  return out;
}

std::optional<std::string> entry(const std::string& package, std::string_view name) {
  auto archive = zipfile::Archive::open(package);
  if (!archive) return std::nullopt;
  const auto i = archive->find(name);
  if (!i) return std::nullopt;
  return archive->read(*i).value();
}

TEST(Splices, MergeCutsAndDropOverlappingReplacements) {
  const std::string text(40, 'x');
  EXPECT_EQ(hidden::splice_out(text, {{10, 20}, {20, 30}}).size(), 20u);
  EXPECT_EQ(hidden::splice_out(text, {{10, 20}, {15, 18}}).size(), 30u);
  EXPECT_EQ(hidden::splice_out("0123456789", {{6, 8}, {1, 3}}), "034589");
  EXPECT_EQ(hidden::splice_in("0123456789ABCDEF", {{7, 12, "b"}, {5, 9, "a"}}), "01234a9ABCDEF");
}

TEST(SpanOperations, FollowTheirWalks) {
  constexpr std::string_view CREATOR[] = {"dc:creator", "dc:title"};
  EXPECT_TRUE(hidden::element_texts("<c><dc:creator>  \n </dc:creator></c>", CREATOR)->empty());
  EXPECT_EQ(hidden::element_texts("<c><dc:title> A &amp; B </dc:title></c>", CREATOR)->at(0).second, "A & B");
  EXPECT_EQ(
      hidden::clear_element_texts("<c><dc:title>T<![CDATA[x]]></dc:title><b>k</b></c>", CREATOR).value(),
      "<c><dc:title><![CDATA[x]]></dc:title><b>k</b></c>");
  EXPECT_FALSE(hidden::clear_element_texts("<c><dc:title>", CREATOR));

  const std::set<std::string> removed = {"word/comments.xml"};
  EXPECT_EQ(hidden::remove_rels_targets("<R><Relationship Target='comments.xml'/><Relationship "
                                        "Target='comments.xml'></Relationship><Relationship Target='/word/"
                                        "comments.xml'/><Relationship Target='styles.xml'/></R>",
                                        "word/_rels/document.xml.rels", removed)
                .value(),
            "<R><Relationship Target='comments.xml'></Relationship><Relationship Target='styles.xml'/></R>");

  const std::string ct =
      "<T><Default Extension='PNG'/><Default Extension='jpeg'/><Default Extension='xml'/></T>";
  const std::vector<std::string> names = {"word/media/b.Png", "word/media/a.png", "docProps/thumbnail.jpeg",
                                          "word/comments.xml", "word/document.xml"};
  EXPECT_EQ(hidden::remove_unused_defaults(
                ct, {"word/media/a.png", "docProps/thumbnail.jpeg", "word/comments.xml"}, names)
                .value(),
            "<T><Default Extension='PNG'/><Default Extension='xml'/></T>");

  EXPECT_EQ(
      hidden::titles_of_parts("<P><TitlesOfParts><v><lpstr>A</lpstr><lpstr> </lpstr><vt:lpwstr>B</vt:lpwstr>"
                              "</v></TitlesOfParts><lpstr>C</lpstr></P>")
          ->size(),
      2u);
  EXPECT_EQ(hidden::attr_pairs_of("<s><sheet name='A&amp;B' state='hidden'/><sheet name='C'/><sheet"),
            (std::vector<std::pair<std::string, std::string>>{{"hidden", "A&B"}, {"", "C"}}));
}

TEST(Relationships, ExternalInAnyCase) {
  const auto rels = hidden::relationships(
      "\xEF\xBB\xBF<Relationships><Relationship Id='r1' Target='a&amp;b' TargetMode='EXTERNAL'/>"
      "<x:Relationship Id='r2' Target='c'></x:Relationship></Relationships>");
  ASSERT_TRUE(rels);
  ASSERT_EQ(rels->size(), 2u);
  EXPECT_EQ((*rels)[0].target, "a&b");
  EXPECT_TRUE((*rels)[0].external);
  EXPECT_FALSE((*rels)[1].external);
  EXPECT_EQ(hidden::relationships("<R><Relationship></R>").error().kind, package::HiddenError::Kind::Xml);
}

TEST(People, NeutralNamesByPersonNumber) {
  const auto rows = hidden::people_spec("ppt/authors.xml");
  ASSERT_TRUE(rows);
  EXPECT_EQ(hidden::rename_people("<authorLst><p188:author id='{1}' name='Ann &amp; Lee' initials='AL' "
                                  "userId='ann@x' providerId='AD'/><p188:author name='Bob' x:userId='b'/>"
                                  "</authorLst>",
                                  *rows)
                .value(),
            "<authorLst><p188:author id='{1}' name='Author 1' initials='A1' userId='' providerId=''/>"
            "<p188:author name='Author 2' x:userId=''/></authorLst>");
  const auto word = hidden::people_spec("word/people.xml");
  EXPECT_EQ(hidden::rename_people("<w15:people><w15:person><w15:presenceInfo w15:userId='u'/></w15:person>"
                                  "<w15:person w15:author='B'/><w:x w15:author='keep'/></w15:people>",
                                  *word)
                .value(),
            "<w15:people><w15:person><w15:presenceInfo w15:userId=''/></w15:person>"
            "<w15:person w15:author='Author 2'/><w:x w15:author='keep'/></w15:people>");
  EXPECT_TRUE(hidden::people_spec("xl/persons/person.xml"));
  EXPECT_FALSE(hidden::people_spec("xl/persons/.xm"));
  EXPECT_EQ(
      hidden::neutralize_author_texts("<comments><authors><author>Ann</author><author/><author>Bob</author>"
                                      "</authors></comments>")
          .value(),
      "<comments><authors><author>Author 1</author><author/><author>Author 3</author></authors></comments>");
}

const std::string CT =
    "<Types><Default Extension=\"rels\" ContentType=\"r+xml\"/><Default Extension=\"xml\" "
    "ContentType=\"application/xml\"/><Default Extension=\"xlsx\" ContentType=\"x\"/><Default "
    "Extension=\"png\" ContentType=\"image/png\"/><Override PartName=\"/word/document.xml\" "
    "ContentType=\"d\"/>"
    "<Override PartName=\"/word/comments.xml\" ContentType=\"c\"/><Override PartName=\"/word/people.xml\" "
    "ContentType=\"p\"/><Override PartName=\"/docProps/custom.xml\" ContentType=\"u\"/></Types>";

std::string workbook(std::string_view state) {
  return zip_fixture::build(
      {{"[Content_Types].xml", "<Types/>"},
       {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" sheetId=\"1\" state=\"" + std::string(state) +
                               "\"/></sheets></workbook>"}});
}

std::string word_text(std::string_view body) {
  return "<w:document><w:body>" + std::string(body) + "</w:body></w:document>";
}

struct ScanCase {
  Format format;
  std::vector<Entry> entries;
  const char* want;
};

TEST(Scan, MakesTheFixedDetailTexts) {
  const ScanCase cases[] = {
      {Format::Docx,
       {{"word/document.xml",
         word_text("<w:ins w:author=\"Ann\"/><w:ins w:id=\"2\" w:author=\"Ann\"></w:ins>")}},
       "3 open word/document.xml 2 处修订 (作者: Ann)\n"},
      {Format::Docx,
       {{"word/header1.xml",
         word_text("<w:del w:id=\"1\"/><w:ins w:id=\"2\"></w:ins><w:instrText>X</w:instrText>")}},
       "3 open word/header1.xml 2 处修订\n5 open word/header1.xml 1 处域代码\n"},
      {Format::Docx,
       {{"word/document.xml",
         word_text(
             "<w:r><w:rPr><w:vanish/><w:vanish/></w:rPr><w:t>ab</w:t><w:t>c&amp;</w:t></w:r>"
             "<w:r><w:rPr><w:vanish w:val=\"false\"/></w:rPr><w:t>x</w:t></w:r><w:r><w:t>y</w:t></w:r>")}},
       "4 open word/document.xml 1 处隐藏文字 (共 4 字)\n"},
      {Format::Docx,
       {{"word/document.xml",
         word_text("<w:moveFrom w:author=\"Ann\"/><w:moveTo w:author=\"Bo\"></w:moveTo>")}},
       "3 open word/document.xml 2 处修订 (作者: Ann、Bo)\n"},
      {Format::Docx,
       {{"word/comments.xml",
         "<w:comments><w:comment w:id=\"0\"/><w:comment w:id=\"1\"/><w:comment "
         "w:id=\"2\"/><w:comment></w:comment></w:comments>"}},
       "2 open word/comments.xml 3 条批注\n"},
      {Format::Pptx,
       {{"ppt/slides/slide3.xml", "<p:sld show=\"0\"/>"},
        {"ppt/slides/slide4.xml", "<p:sld show=\"1\"/>"},
        {"ppt/slides/slide5.xml", "<p:sld show=\"0\""},
        {"ppt/revisionInfo.xml", "<r/>"}},
       "0 open ppt/revisionInfo.xml revisionInfo\n7 open ppt/slides/slide3.xml 隐藏幻灯片: 3\n"},
      {Format::Xlsx,
       {{"xl/workbook.xml",
         "<workbook><sheets><sheet name=\"S\" state=\"veryHidden\"/><sheet name=\"T\" "
         "state=\"visible\"/></sheets></workbook>"}},
       "7 open xl/workbook.xml 隐藏工作表: S\n"},
      {Format::Xlsx,
       {{"xl/persons/person.xml",
         "<personList><person displayName=\"Author 12\"/><person displayName=\"Author\"/>"
         "<person displayName=\"Author 1x\"/><person displayName=\" \"/></personList>"},
        {"xl/comments1.xml",
         "<comments><authors><author>Author 3</author><author>Ann</author></authors></comments>"}},
       "0 open xl/persons/person.xml person: Author\n0 open xl/persons/person.xml person: Author 1x\n"
       "0 open xl/comments1.xml author: Ann\n"},
      {Format::Docx,
       {{"docProps/core.xml",
         "\xEF\xBB\xBF<cp:coreProperties><dc:creator>Ann</dc:creator><dc:title> </dc:title>"
         "<dcterms:created>2020</dcterms:created></cp:coreProperties>"},
        {"docProps/app.xml",
         "<Properties><Company>ACME</Company><TitlesOfParts><vt:vector><vt:lpstr>Doc"
         "</vt:lpstr></vt:vector></TitlesOfParts></Properties>"},
        {"docProps/custom.xml", "<Properties/>"},
        {"docProps/thumbnail.jpeg", "JPG"},
        {"word/media/", ""},
        {"word/media/image1.png", "PNG"}},
       "0 open docProps/core.xml dc:creator: Ann\n0 open docProps/app.xml Company: ACME\n"
       "0 open docProps/app.xml TitlesOfParts (1)\n1 open docProps/custom.xml 自定义文档属性\n"
       "0 open docProps/thumbnail.jpeg thumbnail\n6 open word/media/image1.png 嵌入对象/媒体文件\n"},
      {Format::Xlsx,
       {{"xl/charts/chart1.xml", "<c:chartSpace><c:externalData r:id=\"rId2\"/></c:chartSpace>"},
        {"xl/charts/_rels/chart1.xml.rels",
         "<Relationships><Relationship Id=\"rId2\" "
         "Target=\"../embeddings/Book.xlsx\"/></Relationships>"},
        {"xl/charts/chart2.xml", "<c:chartSpace><c:externalData r:id=\"rId1\"/></c:chartSpace>"},
        {"xl/charts/_rels/chart2.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" TargetMode=\"External\" "
         "Target=\"../embeddings/Other.xlsx\"/></Relationships>"},
        {"xl/embeddings/Book.xlsx", "x"},
        {"xl/embeddings/Other.xlsx", "x"},
        {"xl/externalLinks/externalLink1.xml", "<x/>"}},
       "6 open xl/embeddings/Book.xlsx chart data\n6 open xl/embeddings/Other.xlsx 嵌入对象/媒体文件\n"
       "6 open xl/externalLinks/externalLink1.xml 外部链接\n"},
  };
  for (const auto& c : cases) {
    const std::string bytes = zip_fixture::build(c.entries);
    auto risks = hidden::scan_own(bytes, c.format);
    ASSERT_TRUE(risks) << risks.error().message() << "\n" << c.want;
    EXPECT_EQ(dump(*risks), c.want);
  }
}

TEST(Scan, FailsOnMalformedPartsAndNonArchives) {
  EXPECT_EQ(hidden::scan_own("plain text", Format::Docx).error().kind, package::HiddenError::Kind::Zip);
  const std::string bad = zip_fixture::build({{"word/document.xml", "<w:document><w:body>"}});
  auto risks = hidden::scan_own(bad, Format::Docx);
  ASSERT_FALSE(risks);
  EXPECT_EQ(risks.error().message().rfind("xml error: word/document.xml: ", 0), 0u)
      << risks.error().message();
}

TEST(Previews, MarkOnlyEmbeddedObjects) {
  std::vector<hidden::HiddenRisk> risks = {{"嵌入对象/媒体文件", "word/embeddings/a.xlsx", false, 6},
                                           {"thumbnail", "word/media/image1.emf", false, 0},
                                           {"嵌入对象/媒体文件", "word/media/image1.emf", false, 6}};
  const docx::PreviewSwap swaps[] = {{"word/embeddings/a.xlsx", "word/media/image1.emf"}};
  hidden::mark_previews_replaced(risks, swaps);
  EXPECT_EQ(dump(risks),
            "6 fixed word/embeddings/a.xlsx 预览图已替换\n0 open word/media/image1.emf thumbnail\n"
            "6 fixed word/media/image1.emf 预览图已替换\n");
}

const std::string DOCUMENT = word_text(
    "<w:p><w:ins w:id=\"1\" w:author=\"Ann\"><w:r><w:t>kept</w:t></w:r><w:del w:id=\"2\" "
    "w:author=\"Bob\"><w:r>"
    "<w:delText>gone</w:delText></w:r></w:del></w:ins></w:p>"
    "<w:p><w:r><w:rPr><w:vanish w:val=\"0\"/></w:rPr><w:t>shown</w:t></w:r><w:r><w:rPr><w:vanish "
    "w:val=\"off\"/></w:rPr><w:t>hid</w:t></w:r></w:p>"
    "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>c</w:t></w:r><w:commentRangeEnd w:id=\"0\"/><w:r>"
    "<w:commentReference w:id=\"0\"/></w:r><w:commentRangeStart w:id=\"1\"></w:commentRangeStart></w:p>"
    "<w:p><w:pPr><w:rPr><w:ins w:id=\"6\" w:author=\"Ann\"/></w:rPr><w:pPrChange w:author=\"Ann\"><w:pPr/>"
    "</w:pPrChange></w:pPr><w:moveFrom w:id=\"3\" w:author=\"Ann\"><w:r><w:t>moved</w:t></w:r></w:moveFrom>"
    "<w:moveToRangeStart w:id=\"4\" w:name=\"m\"/><w:moveTo w:id=\"5\" w:author=\"Ann\"><w:r><w:t>here</w:t>"
    "</w:r></w:moveTo><w:moveToRangeEnd w:id=\"4\"/></w:p>");

const std::string DOCUMENT_CLEANED = word_text(
    "<w:p><w:r><w:t>kept</w:t></w:r></w:p>"
    "<w:p><w:r><w:rPr><w:vanish w:val=\"0\"/></w:rPr><w:t>shown</w:t></w:r></w:p>"
    "<w:p><w:r><w:t>c</w:t></w:r><w:r></w:r><w:commentRangeStart w:id=\"1\"></w:commentRangeStart></w:p>"
    "<w:p><w:pPr><w:rPr></w:rPr></w:pPr><w:r><w:t>here</w:t></w:r></w:p>");

const std::string DOCUMENT_RELS =
    "<Relationships><Relationship Id=\"rId1\" Target=\"comments.xml\"/><Relationship Id=\"rId2\" "
    "Target=\"people.xml\"/><Relationship Id=\"rId3\" Target=\"charts/chart1.xml\"/><Relationship "
    "Id=\"rId4\" "
    "Target=\"embeddings/Book1.xlsx\"/><Relationship Id=\"rId5\" "
    "Target=\"media/image1.png\"/></Relationships>";

std::vector<Entry> full_package() {
  return {
      {"[Content_Types].xml", CT},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"word/document.xml\"/><Relationship Id=\"rId2\" "
       "Target=\"docProps/core.xml\"/><Relationship Id=\"rId3\" Target=\"docProps/custom.xml\"/>"
       "<Relationship Id=\"rId4\" Target=\"docProps/thumbnail.jpeg\"/></Relationships>"},
      {"docProps/core.xml",
       "\xEF\xBB\xBF<cp:coreProperties><dc:creator>Ann Lee</dc:creator><dc:title>T</dc:title>"
       "<dcterms:created>2020</dcterms:created></cp:coreProperties>"},
      {"docProps/custom.xml", "<Properties/>"},
      {"docProps/thumbnail.jpeg", "JPG", false},
      {"word/document.xml", DOCUMENT},
      {"word/_rels/document.xml.rels", DOCUMENT_RELS},
      {"word/comments.xml",
       "<w:comments><w:comment w:id=\"0\" w:author=\"Ann\"><w:p/></w:comment></w:comments>"},
      {"word/people.xml",
       "<w15:people><w15:person w15:author=\"Ann Lee\"><w15:presenceInfo w15:providerId=\"AD\" "
       "w15:userId=\"S-1\"/></w15:person></w15:people>"},
      {"word/charts/chart1.xml",
       "<c:chartSpace><c:chart/><c:externalData r:id=\"rId1\"><c:autoUpdate val=\"0\"/>"
       "</c:externalData></c:chartSpace>"},
      {"word/charts/_rels/chart1.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" "
       "Target=\"../embeddings/Chart_Book.xlsx\"/></Relationships>"},
      {"word/embeddings/Book1.xlsx", workbook("veryHidden")},
      {"word/embeddings/Chart_Book.xlsx", workbook("hidden")},
      {"word/embeddings/x.xlsx", "this is no archive"},
      {"word/media/image1.png", "PNGDATA", false, 0x0101, 0x3C21},
  };
}

TEST(Strip, AllFlagsCleanTheWholePackage) {
  const std::string input = zip_fixture::build(full_package());
  auto out = hidden::strip(input, hidden::StripOptions::all());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(dump(out->risks),
            "0 fixed docProps/core.xml dc:creator: Ann Lee\n"
            "0 fixed docProps/core.xml dc:title: T\n"
            "1 fixed docProps/custom.xml 自定义文档属性\n"
            "0 fixed docProps/thumbnail.jpeg thumbnail\n"
            "0 fixed word/people.xml person: Ann Lee\n"
            "2 fixed word/comments.xml 1 条批注\n"
            "3 fixed word/document.xml 6 处修订 (作者: Ann、Bob)\n"
            "4 fixed word/document.xml 1 处隐藏文字 (共 3 字)\n"
            "6 open word/embeddings/Book1.xlsx 嵌入对象/媒体文件\n"
            "6 fixed word/embeddings/Chart_Book.xlsx chart data\n"
            "6 open word/embeddings/x.xlsx 嵌入对象/媒体文件\n"
            "6 open word/media/image1.png 嵌入对象/媒体文件\n"
            "7 open word/embeddings/Book1.xlsx!xl/workbook.xml 隐藏工作表: S\n"
            "6 open word/embeddings/x.xlsx 嵌入文档无法清理\n");

  const std::string& p = out->bytes;
  EXPECT_EQ(entry(p, "word/document.xml"), DOCUMENT_CLEANED);
  for (const char* gone : {"word/comments.xml", "word/people.xml", "docProps/custom.xml",
                           "docProps/thumbnail.jpeg", "word/embeddings/Chart_Book.xlsx"})
    EXPECT_FALSE(entry(p, gone)) << gone;
  EXPECT_EQ(entry(p, "docProps/core.xml"),
            "<cp:coreProperties><dc:creator></dc:creator><dc:title></dc:title><dcterms:created>2020"
            "</dcterms:created></cp:coreProperties>");
  EXPECT_EQ(entry(p, "word/charts/chart1.xml"), "<c:chartSpace><c:chart/></c:chartSpace>");
  EXPECT_EQ(entry(p, "word/charts/_rels/chart1.xml.rels"), "<Relationships></Relationships>");
  EXPECT_EQ(
      entry(p, "word/_rels/document.xml.rels"),
      "<Relationships><Relationship Id=\"rId3\" Target=\"charts/chart1.xml\"/><Relationship Id=\"rId4\" "
      "Target=\"embeddings/Book1.xlsx\"/><Relationship Id=\"rId5\" Target=\"media/image1.png\"/>"
      "</Relationships>");
  EXPECT_EQ(entry(p, "[Content_Types].xml"),
            "<Types><Default Extension=\"rels\" ContentType=\"r+xml\"/><Default Extension=\"xml\" "
            "ContentType=\"application/xml\"/><Default Extension=\"xlsx\" ContentType=\"x\"/><Default "
            "Extension=\"png\" ContentType=\"image/png\"/><Override PartName=\"/word/document.xml\" "
            "ContentType=\"d\"/></Types>");
  EXPECT_EQ(entry(p, "word/embeddings/x.xlsx"), "this is no archive");

  zip_fixture::TempFile in_file(input), out_file(p);
  EXPECT_EQ(zip_fixture::run({"unzip", "-tqq", out_file.path()}).status, 0);
  // The untouched picture keeps its compressed bytes and date: unzip -v lists method, size, CRC, date.
  const auto picture_line = [](const std::string& listing) {
    const auto at = listing.find("word/media/image1.png");
    return listing.substr(listing.rfind('\n', at) + 1, at - listing.rfind('\n', at) - 1);
  };
  EXPECT_EQ(picture_line(zip_fixture::run({"unzip", "-v", in_file.path()}).out),
            picture_line(zip_fixture::run({"unzip", "-v", out_file.path()}).out));
}

TEST(Strip, NoFlagsFixNothingAndCopyEverythingButEmbeddedPackages) {
  std::vector<Entry> entries = full_package();
  entries.erase(entries.begin() + 11, entries.begin() + 14);  // no embedded packages
  const std::string input = zip_fixture::build(entries);
  auto out = hidden::strip(input, {});
  ASSERT_TRUE(out) << out.error().message();
  for (const auto& r : out->risks) EXPECT_FALSE(r.fixed) << r.part << " " << r.detail;
  zip_fixture::TempFile in_file(input), out_file(out->bytes);
  EXPECT_EQ(zip_fixture::run({"zipcmp", "-q", in_file.path(), out_file.path()}).status, 0);
  EXPECT_EQ(zip_fixture::run({"unzip", "-v", in_file.path()}).out.substr(100),
            zip_fixture::run({"unzip", "-v", out_file.path()}).out.substr(100));
}

// A part the cleaning leaves byte for byte as it was is copied as stored (same compressed data, date
// and checksum); a part it changes, or whose byte-order mark it drops, is written anew.
TEST(Strip, PartsLeftAsTheyWereAreCopiedAsStored) {
  const std::string plain = word_text("<w:p><w:r><w:t>plain</w:t></w:r></w:p>");
  const std::vector<Entry> entries = {
      {"[Content_Types].xml", CT},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml", plain},
      {"word/_rels/document.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"header1.xml\"/><Relationship Id=\"rId2\" "
       "Target=\"footer1.xml\"/></Relationships>"},
      {"word/header1.xml", "\xEF\xBB\xBF" + plain},
      {"word/footer1.xml",
       word_text(
           "<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>hid</w:t></w:r><w:r><w:t>shown</w:t></w:r></w:p>")},
  };
  const std::string input = zip_fixture::build(entries);
  auto out = hidden::strip(input, hidden::StripOptions::all());
  ASSERT_TRUE(out) << out.error().message();
  zip_fixture::TempFile in_file(input), out_file(out->bytes);
  // "unzip -v": one line per entry with its method, sizes, date, time, checksum and name.
  const auto lines = [](const std::string& listing) {
    std::map<std::string, std::string> by_name;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
      const std::size_t name = line.rfind(' ');
      if (name != std::string::npos && line.find("word/") != std::string::npos)
        by_name[line.substr(name + 1)] = line;
    }
    return by_name;
  };
  auto before = lines(zip_fixture::run({"unzip", "-v", in_file.path()}).out);
  auto after = lines(zip_fixture::run({"unzip", "-v", out_file.path()}).out);
  EXPECT_EQ(after["word/document.xml"], before["word/document.xml"]);
  EXPECT_NE(after["word/header1.xml"], before["word/header1.xml"]);
  EXPECT_NE(after["word/footer1.xml"], before["word/footer1.xml"]);
  EXPECT_NE(after["word/footer1.xml"].find("1980"), std::string::npos) << after["word/footer1.xml"];
  EXPECT_EQ(zip_fixture::run({"unzip", "-p", out_file.path(), "word/header1.xml"}).out, plain);
}

TEST(Strip, EmptyRemovalSetLeavesContentTypesAndRelationshipsAlone) {
  std::vector<Entry> entries = full_package();
  entries.erase(entries.begin() + 3, entries.begin() + 5);  // no custom properties, no thumbnail
  const std::string input = zip_fixture::build(entries);
  hidden::StripOptions o;
  o.metadata = 1;
  o.tracked_changes = 1;
  auto out = hidden::strip(input, o);
  ASSERT_TRUE(out) << out.error().message();
  zip_fixture::TempFile in_file(input), out_file(out->bytes);
  const auto in_list = zip_fixture::run({"unzip", "-v", in_file.path()}).out;
  const auto out_list = zip_fixture::run({"unzip", "-v", out_file.path()}).out;
  for (const char* name : {"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                           "word/charts/_rels/chart1.xml.rels"}) {
    const auto line = [&](const std::string& l) {
      const auto from = l.rfind('\n', l.find(std::string(" ") + name));
      return l.substr(from, l.find('\n', from + 1) - from);
    };
    EXPECT_EQ(line(in_list), line(out_list)) << name;
  }
  // Comments clear: the people part stays, its people renamed.
  EXPECT_EQ(entry(out->bytes, "word/people.xml"),
            "<w15:people><w15:person w15:author=\"Author 1\"><w15:presenceInfo w15:providerId=\"\" "
            "w15:userId=\"\"/></w15:person></w15:people>");
}

// The entry names of a package, in order.
std::vector<std::string> names_of(const std::string& package) {
  auto archive = zipfile::Archive::open(package);
  if (!archive) return {};
  return package::entry_names(*archive);
}

// Parts no relationship reaches from the root (targets differ in case or are percent-escaped and still
// reach) go, except those read by name; so do macro code and its relationships. A package whose root
// relationships do not reach its main part keeps everything.
TEST(Strip, UnreachedPartsAndMacrosGoWithANote) {
  const std::string rels_start = "<Relationships>";
  const auto rel = [](std::string_view target) {
    return "<Relationship Id=\"r\" Type=\"t\" Target=\"" + std::string(target) + "\"/>";
  };
  const std::vector<Entry> entries = {
      {"[Content_Types].xml", "<Types><Override PartName=\"/word/stray.xml\" ContentType=\"s\"/></Types>"},
      {"_rels/.rels", rels_start + rel("word/document.xml") + "</Relationships>"},
      {"word/document.xml", "<w:document><w:body/></w:document>"},
      {"word/_rels/document.xml.rels", rels_start + rel("vbaProject.bin") + rel("media/Image1.PNG") +
                                           rel("media/a%20b.png#x") + "</Relationships>"},
      {"word/media/image1.png", "p"},
      {"word/media/a b.png", "p"},
      {"word/vbaProject.bin", "macro"},
      {"word/_rels/vbaProject.bin.rels", rels_start + rel("vbaData.xml") + "</Relationships>"},
      {"word/vbaData.xml", "<wne:vbaSuppData/>"},
      {"word/header9.xml", "<w:hdr/>"},
      {"word/", ""},
      {"[trash]/0000.dat", "x"},
      {"word/stray.xml", "<x/>"},
      {"word/_rels/stray.xml.rels", rels_start + rel("mailto:a@b.c") + "</Relationships>"},
  };
  auto out = hidden::strip(zip_fixture::build(entries), hidden::StripOptions::all());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(dump(out->risks),
            "6 open word/media/image1.png 嵌入对象/媒体文件\n"
            "6 open word/media/a b.png 嵌入对象/媒体文件\n"
            "6 fixed [trash]/0000.dat 未被引用的部件\n"
            "6 fixed word/stray.xml 未被引用的部件\n"
            "6 fixed word/_rels/stray.xml.rels 未被引用的部件\n"
            "6 fixed word/vbaProject.bin 宏代码\n"
            "6 fixed word/vbaData.xml 宏代码\n");
  EXPECT_EQ(names_of(out->bytes),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                      "word/_rels/document.xml.rels", "word/media/image1.png",
                                      "word/media/a b.png", "word/header9.xml", "word/"}));
  EXPECT_EQ(entry(out->bytes, "[Content_Types].xml"), "<Types></Types>");
  EXPECT_EQ(entry(out->bytes, "word/_rels/document.xml.rels"),
            rels_start + rel("media/Image1.PNG") + rel("media/a%20b.png#x") + "</Relationships>");

  std::vector<Entry> rootless = entries;
  rootless.erase(rootless.begin() + 1);
  auto kept = hidden::strip(zip_fixture::build(rootless), hidden::StripOptions::all());
  ASSERT_TRUE(kept) << kept.error().message();
  const auto kept_names = names_of(kept->bytes);
  EXPECT_NE(std::ranges::find(kept_names, "word/stray.xml"), kept_names.end());
  EXPECT_NE(std::ranges::find(kept_names, "[trash]/0000.dat"), kept_names.end());
}

// Phonetic readings of Excel strings are hidden text: counted, and cut with the hidden-text flag.
// A run hidden by its character style (directly, or through the style it is based on) goes as a run
// with "w:vanish" does, so the shown words around it join; a run that switches the style's hiding off,
// and a paragraph style, hide nothing here.
TEST(Strip, RunsHiddenByTheirCharacterStyleAreHiddenText) {
  const std::string styles =
      "<w:styles><w:style w:type=\"character\" w:styleId=\"Hid\"><w:rPr><w:vanish/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"Child\"><w:basedOn w:val=\"Hid\"/><w:rPr><w:b/></w:rPr>"
      "</w:style><w:style w:type=\"character\" w:styleId=\"Loop\"><w:basedOn w:val=\"Loop\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Para\"><w:rPr><w:vanish/></w:rPr></w:style></w:styles>";
  const auto run = [](std::string_view props, std::string_view text) {
    return "<w:r><w:rPr>" + std::string(props) + "</w:rPr><w:t>" + std::string(text) + "</w:t></w:r>";
  };
  const std::string document =
      word_text("<w:p><w:r><w:t>Ro</w:t></w:r>" + run("<w:rStyle w:val=\"Hid\"/>", "x") +
                "<w:r><w:t>sa</w:t></w:r>" + run("<w:rStyle w:val=\"Child\"/>", "yz") +
                run("<w:rStyle w:val=\"Hid\"/><w:vanish w:val=\"0\"/>", "m") +
                run("<w:rStyle w:val=\"Loop\"/>", "u") + run("<w:rStyle w:val=\"Para\"/>", "nd") + "</w:p>");
  const std::vector<Entry> entries = {
      {"[Content_Types].xml", CT}, {"word/document.xml", document}, {"word/styles.xml", styles}};
  auto out = hidden::strip_as(zip_fixture::build(entries), hidden::StripOptions::all(), Format::Docx);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(dump(out->risks), "4 fixed word/document.xml 2 处隐藏文字 (共 3 字)\n");
  EXPECT_EQ(
      entry(out->bytes, "word/document.xml"),
      word_text("<w:p><w:r><w:t>Ro</w:t></w:r><w:r><w:t>sa</w:t></w:r>" +
                run("<w:rStyle w:val=\"Hid\"/><w:vanish w:val=\"0\"/>", "m") +
                run("<w:rStyle w:val=\"Loop\"/>", "u") + run("<w:rStyle w:val=\"Para\"/>", "nd") + "</w:p>"));
}

TEST(Strip, PhoneticReadingsAreHiddenText) {
  const std::string strings =
      "<sst><si><t>Sato</t><rPh sb=\"0\" eb=\"4\"><t>サトウ</t></rPh><phoneticPr fontId=\"1\"/></si></sst>";
  const std::string sheet =
      "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>Ito</t><x:rPh><t>イトウ</t></x:rPh></is></c>"
      "</row></sheetData></worksheet>";
  const std::vector<Entry> entries = {{"xl/workbook.xml", "<workbook/>"},
                                      {"xl/sharedStrings.xml", strings},
                                      {"xl/worksheets/sheet1.xml", sheet}};
  auto out = hidden::strip_as(zip_fixture::build(entries), hidden::StripOptions::all(), Format::Xlsx);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(dump(out->risks),
            "4 fixed xl/sharedStrings.xml 1 处隐藏文字 (共 3 字)\n"
            "4 fixed xl/worksheets/sheet1.xml 1 处隐藏文字 (共 3 字)\n");
  EXPECT_EQ(entry(out->bytes, "xl/sharedStrings.xml"),
            "<sst><si><t>Sato</t><phoneticPr fontId=\"1\"/></si></sst>");
  EXPECT_EQ(
      entry(out->bytes, "xl/worksheets/sheet1.xml"),
      "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>Ito</t></is></c></row></sheetData></worksheet>");
  auto kept = hidden::strip_as(zip_fixture::build(entries), {}, Format::Xlsx);
  ASSERT_TRUE(kept);
  EXPECT_EQ(entry(kept->bytes, "xl/sharedStrings.xml"), strings);
}

// A sheet holding a scenario and readings gets both changes from one reading of it; a sheet holding
// neither is copied as it is (a stored entry stays stored, its bytes in the package unchanged).
TEST(Strip, SheetsNeedingNoChangeAreCopiedRaw) {
  std::string plain = "<worksheet><sheetData>";
  for (int i = 0; i < 50; ++i) plain += "<row><c t=\"inlineStr\"><is><t>Plain text</t></is></c></row>";
  plain += "</sheetData></worksheet>";
  const std::vector<Entry> entries = {
      {"xl/workbook.xml", "<workbook/>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>Ito</t><rPh><t>イトウ</t></rPh></is></c></row>"
       "</sheetData><scenarios><scenario name=\"Plan\" user=\"Cy Dee\"/></scenarios></worksheet>",
       false},
      {"xl/worksheets/sheet2.xml", plain, false}};
  auto out = hidden::strip_as(zip_fixture::build(entries), hidden::StripOptions::all(), Format::Xlsx);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(dump(out->risks),
            "0 fixed xl/worksheets/sheet1.xml scenario: Cy Dee\n"
            "4 fixed xl/worksheets/sheet1.xml 1 处隐藏文字 (共 3 字)\n");
  EXPECT_EQ(entry(out->bytes, "xl/worksheets/sheet1.xml"),
            "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>Ito</t></is></c></row></sheetData>"
            "<scenarios><scenario name=\"Plan\" user=\"Author 1\"/></scenarios></worksheet>");
  EXPECT_NE(out->bytes.find(plain), std::string::npos);
}

TEST(Strip, CommentsAloneRemoveThePeoplePart) {
  hidden::StripOptions o;
  o.comments = 1;
  auto out = hidden::strip(zip_fixture::build(full_package()), o);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_FALSE(entry(out->bytes, "word/people.xml"));
  EXPECT_TRUE(entry(out->bytes, "word/embeddings/Chart_Book.xlsx"));
}

TEST(Strip, WorkbookNamedBesidesItsChartStays) {
  std::vector<Entry> entries = full_package();
  entries[6].data = DOCUMENT_RELS.substr(0, DOCUMENT_RELS.size() - 16) +
                    "<Relationship Id=\"rId9\" Target=\"embeddings/Chart_Book.xlsx\"/></Relationships>";
  auto out = hidden::strip(zip_fixture::build(entries), hidden::StripOptions::all());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(entry(out->bytes, "word/embeddings/Chart_Book.xlsx"));
  EXPECT_EQ(entry(out->bytes, "word/charts/chart1.xml")->find("externalData") != std::string::npos, true);
}

TEST(Strip, PowerPointAuthorsGetNeutralNames) {
  const std::string input = zip_fixture::build(
      {{"ppt/authors.xml",
        "<p188:authorLst><p188:author id=\"{1}\" name=\"Ann\" initials=\"AL\" userId=\"ann@x\" "
        "providerId=\"AD\"/><p188:author id=\"{2}\" name=\"Bob\" initials=\"B\" userId=\"b\" "
        "providerId=\"AD\"/></p188:authorLst>"},
       {"ppt/changesInfos/changesInfo1.xml", "<c/>"}});
  auto out = hidden::strip_as(input, hidden::StripOptions::all(), Format::Pptx);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(entry(out->bytes, "ppt/authors.xml"),
            "<p188:authorLst><p188:author id=\"{1}\" name=\"Author 1\" initials=\"A1\" userId=\"\" "
            "providerId=\"\"/>"
            "<p188:author id=\"{2}\" name=\"Author 2\" initials=\"A2\" userId=\"\" providerId=\"\"/>"
            "</p188:authorLst>");
  EXPECT_FALSE(entry(out->bytes, "ppt/changesInfos/changesInfo1.xml"));
  EXPECT_EQ(dump(out->risks),
            "0 fixed ppt/changesInfos/changesInfo1.xml changesInfo\n0 fixed ppt/authors.xml author: Ann\n"
            "0 fixed ppt/authors.xml author: Bob\n");
}

// A shared workbook's user, a view named after its user and a scenario's author are renamed with a
// finding each, a scenario's comment emptied; a sheet without a scenario is copied as it was.
TEST(Strip, WorkbookUsersGetNeutralNames) {
  const std::string plain = "<worksheet><sheetData/></worksheet>";
  const std::string input = zip_fixture::build(
      {{"xl/workbook.xml",
        "<workbook><fileSharing userName=\"Ann Lee\"/><sheets/><customWorkbookViews><customWorkbookView "
        "name=\"Bob Stone - Personal View\" guid=\"{1}\"/></customWorkbookViews></workbook>"},
       {"xl/worksheets/sheet1.xml",
        "<worksheet><scenarios><scenario name=\"Plan\" user=\"Cy Dee\" comment=\"Created by Cy Dee\"/>"
        "</scenarios></worksheet>"},
       {"xl/worksheets/sheet2.xml", plain}});
  auto out = hidden::strip_as(input, hidden::StripOptions::all(), Format::Xlsx);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(entry(out->bytes, "xl/workbook.xml"),
            "<workbook><fileSharing userName=\"Author 1\"/><sheets/><customWorkbookViews><customWorkbookView "
            "name=\"Author 2\" guid=\"{1}\"/></customWorkbookViews></workbook>");
  EXPECT_EQ(entry(out->bytes, "xl/worksheets/sheet1.xml"),
            "<worksheet><scenarios><scenario name=\"Plan\" user=\"Author 1\" comment=\"\"/>"
            "</scenarios></worksheet>");
  EXPECT_EQ(entry(out->bytes, "xl/worksheets/sheet2.xml"), plain);
  EXPECT_EQ(
      dump(out->risks),
      "0 fixed xl/workbook.xml fileSharing: Ann Lee\n0 fixed xl/workbook.xml customWorkbookView: Bob Stone - "
      "Personal View\n0 fixed xl/worksheets/sheet1.xml scenario: Cy Dee\n");
}

// A shared workbook's change history (who changed which cell, and the values it held) goes whole with
// tracked changes, its relationships with it; without the flag it stays, reported open. A data-query
// item (in UTF-16, as written) is reported open either way: nothing rewrites it.
TEST(Strip, SharedWorkbookHistoryGoesWithTrackedChanges) {
  std::string mashup = "\xFF\xFE";
  for (const char c : std::string_view("<DataMashup xmlns=\"http://schemas.microsoft.com/DataMashup\">AAAA"
                                       "</DataMashup>"))
    mashup += {c, '\0'};
  const std::string input = zip_fixture::build(
      {{"xl/workbook.xml", "<workbook><sheets/></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId6\" Target=\"revisions/revisionHeaders.xml\"/><Relationship "
        "Id=\"rId7\" Target=\"revisions/userNames.xml\"/></Relationships>"},
       {"xl/revisions/revisionHeaders.xml",
        "<headers><header userName=\"Ann Lee\" r:id=\"rId1\"/></headers>"},
       {"xl/revisions/_rels/revisionHeaders.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"revisionLog1.xml\"/></Relationships>"},
       {"xl/revisions/revisionLog1.xml", "<revisions><rcc><oc r=\"A2\"><v>7</v></oc></rcc></revisions>"},
       {"xl/revisions/revisionLog2.xml", "<revisions/>"},
       {"xl/revisions/userNames.xml", "<users><userInfo name=\"Ann Lee\"/></users>"},
       {"customXml/item1.xml", mashup}});
  struct Case {
    std::uint8_t tracked_changes;
    const char* risks;
    const char* rels;
  };
  const Case cases[] = {
      {1, "3 fixed xl/revisions/revisionLog1.xml 2 处修订\n6 open customXml/item1.xml 数据查询\n",
       "<Relationships></Relationships>"},
      {0, "3 open xl/revisions/revisionLog1.xml 2 处修订\n6 open customXml/item1.xml 数据查询\n",
       "<Relationships><Relationship Id=\"rId6\" Target=\"revisions/revisionHeaders.xml\"/><Relationship "
       "Id=\"rId7\" Target=\"revisions/userNames.xml\"/></Relationships>"},
  };
  for (const Case& c : cases) {
    hidden::StripOptions o = hidden::StripOptions::all();
    o.tracked_changes = c.tracked_changes;
    auto out = hidden::strip_as(input, o, Format::Xlsx);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(dump(out->risks), c.risks);
    EXPECT_EQ(entry(out->bytes, "xl/_rels/workbook.xml.rels"), c.rels);
    for (const char* n :
         {"xl/revisions/revisionHeaders.xml", "xl/revisions/_rels/revisionHeaders.xml.rels",
          "xl/revisions/revisionLog1.xml", "xl/revisions/revisionLog2.xml", "xl/revisions/userNames.xml"})
      EXPECT_EQ(entry(out->bytes, n).has_value(), c.tracked_changes == 0) << n;
    EXPECT_EQ(entry(out->bytes, "customXml/item1.xml"), mashup);
  }
}

TEST(Strip, InflationCapsAreErrorsNamingTheEntry) {
  const zipfile::Limits small{.entry_bytes = 2000, .total_bytes = 1 << 20};
  const std::string big = zip_fixture::build({{"word/document.xml", word_text(std::string(5000, ' '))}});
  auto out = hidden::strip(big, hidden::StripOptions::all(), small);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().limit);
  EXPECT_EQ(out.error().message().rfind("zip error: word/document.xml: ", 0), 0u) << out.error().message();

  // Inside an embedded package too: the cap is not taken for a package that cannot be cleaned.
  const std::string inner =
      zip_fixture::build({{"xl/workbook.xml", "<workbook>" + std::string(5000, ' ') + "</workbook>"}});
  const std::string outer = zip_fixture::build({{"word/embeddings/a.xlsx", inner}});
  auto nested = hidden::strip(outer, {}, small);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message().rfind("zip error: word/embeddings/a.xlsx: xl/workbook.xml: ", 0), 0u)
      << nested.error().message();
}

TEST(Strip, DamagedPartsThatMustBeRewrittenFailTheCall) {
  // A stored part whose bytes no longer match their checksum.
  std::string bytes = zip_fixture::build({{"word/document.xml", word_text("<w:p/>"), false}});
  bytes[bytes.find("<w:p/>") + 3] = 'q';
  auto out = hidden::strip(bytes, hidden::StripOptions::all());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message().rfind("zip error: word/document.xml: ", 0), 0u) << out.error().message();
  // Copied raw with every flag clear: the writer checks a stored entry's checksum as it copies.
  EXPECT_EQ(hidden::strip(bytes, {}).error().kind, package::HiddenError::Kind::Zip);
}

TEST(Strip, MalformedPartsFailTheCall) {
  const std::string bad = zip_fixture::build({{"docProps/app.xml", "<Properties><Company>"}});
  auto out = hidden::strip(bad, hidden::StripOptions::all());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, package::HiddenError::Kind::Xml);
}

TEST(Strip, NestsTwoLevelsDeep) {
  const std::string level3 = zip_fixture::build({{"docProps/custom.xml", "<c/>"}});
  const std::string level2 =
      zip_fixture::build({{"docProps/custom.xml", "<c/>"}, {"word/embeddings/d.docx", level3}});
  const std::string level1 = zip_fixture::build({{"xl/embeddings/c.docx", level2}});
  const std::string top = zip_fixture::build({{"word/embeddings/b.xlsx", level1}});
  auto out = hidden::strip(top, hidden::StripOptions::all());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(dump(out->risks),
            "6 open word/embeddings/b.xlsx 嵌入对象/媒体文件\n"
            "6 open word/embeddings/b.xlsx!xl/embeddings/c.docx 嵌入对象/媒体文件\n"
            "1 fixed word/embeddings/b.xlsx!xl/embeddings/c.docx!docProps/custom.xml 自定义文档属性\n"
            "6 open word/embeddings/b.xlsx!xl/embeddings/c.docx!word/embeddings/d.docx 嵌入对象/媒体文件\n");
  const auto l1 = entry(out->bytes, "word/embeddings/b.xlsx").value();
  const auto l2 = entry(l1, "xl/embeddings/c.docx").value();
  EXPECT_FALSE(entry(l2, "docProps/custom.xml"));
  EXPECT_EQ(entry(l2, "word/embeddings/d.docx"), level3);
}

}  // namespace

namespace {

// Every kind of revision mark, each with an author, in a body, its tables and the style definitions.
// Accepted: property records go whole, insertion marks go, a row marked deleted and a cell marked
// deleted go with their content (a row left without cells goes too).
const std::string REVISED_BODY = word_text(
    "<w:p><w:pPr><w:numPr><w:numberingChange w:id=\"1\" w:author=\"Ann\" w:original=\"1.\"/></w:numPr>"
    "<w:pPrChange w:id=\"2\" w:author=\"Ann\" w:date=\"2024-01-01T00:00:00Z\"><w:pPr/></w:pPrChange></w:pPr>"
    "<w:customXmlInsRangeStart w:id=\"3\" w:author=\"Ann\"/><w:r><w:rPr><w:b/><w:rPrChange w:id=\"4\" "
    "w:author=\"Ann\"><w:rPr/></w:rPrChange></w:rPr><w:t>para</w:t></w:r><w:customXmlInsRangeEnd w:id=\"3\"/>"
    "<w:customXmlDelRangeStart w:id=\"5\" w:author=\"Ann\"/><w:customXmlDelRangeEnd w:id=\"5\"/></w:p>"
    "<w:tbl><w:tblPr><w:tblW w:w=\"0\"/><w:tblPrChange w:id=\"6\" w:author=\"Ann\"><w:tblPr/></w:tblPrChange>"
    "</w:tblPr><w:tblGrid><w:gridCol w:w=\"1\"/><w:gridCol w:w=\"1\"/><w:tblGridChange w:id=\"7\">"
    "<w:tblGrid/></w:tblGridChange></w:tblGrid>"
    "<w:tr><w:trPr><w:trPrChange w:id=\"8\" w:author=\"Ann\"><w:trPr/></w:trPrChange></w:trPr>"
    "<w:tc><w:tcPr><w:tcPrChange w:id=\"9\" w:author=\"Ann\"><w:tcPr/></w:tcPrChange><w:cellIns w:id=\"10\" "
    "w:author=\"Ann\"/></w:tcPr><w:p><w:r><w:t>a1</w:t></w:r></w:p></w:tc>"
    "<w:tc><w:tcPr><w:cellDel w:id=\"11\" w:author=\"Ann\"/></w:tcPr><w:p><w:r><w:t>cut cell</w:t></w:r>"
    "</w:p></w:tc></w:tr>"
    "<w:tr><w:trPr><w:del w:id=\"12\" w:author=\"Bob\"/></w:trPr><w:tc><w:p><w:r><w:t>cut row</w:t></w:r>"
    "</w:p></w:tc></w:tr>"
    "<w:tr><w:tc><w:tcPr><w:cellDel w:id=\"13\" w:author=\"Bob\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>"
    "<w:sectPr><w:sectPrChange w:id=\"14\" w:author=\"Ann\"><w:sectPr/></w:sectPrChange></w:sectPr>");

const std::string REVISED_BODY_ACCEPTED = word_text(
    "<w:p><w:pPr><w:numPr></w:numPr></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>para</w:t></w:r></w:p>"
    "<w:tbl><w:tblPr><w:tblW w:w=\"0\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"1\"/><w:gridCol w:w=\"1\"/>"
    "</w:tblGrid><w:tr><w:trPr></w:trPr><w:tc><w:tcPr></w:tcPr><w:p><w:r><w:t>a1</w:t></w:r></w:p></w:tc>"
    "</w:tr></w:tbl><w:sectPr></w:sectPr>");

}  // namespace

TEST(Strip, RevisionMarksAreAcceptedWithTheirAuthors) {
  const std::string styles =
      "<w:styles><w:style w:styleId=\"S\"><w:rPr><w:i/><w:rPrChange w:id=\"20\" w:author=\"Cy\">"
      "<w:rPr/></w:rPrChange></w:rPr></w:style></w:styles>";
  const std::string input =
      zip_fixture::build({{"word/document.xml", REVISED_BODY}, {"word/styles.xml", styles}});
  const auto scanned = hidden::scan_own(input, Format::Docx);
  ASSERT_TRUE(scanned) << scanned.error().message();
  EXPECT_EQ(
      dump(*scanned),
      "3 open word/document.xml 14 处修订 (作者: Ann、Bob)\n3 open word/styles.xml 1 处修订 (作者: Cy)\n");

  auto out = hidden::strip(input, hidden::StripOptions::all());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(entry(out->bytes, "word/document.xml"), REVISED_BODY_ACCEPTED);
  EXPECT_EQ(entry(out->bytes, "word/styles.xml"),
            "<w:styles><w:style w:styleId=\"S\"><w:rPr><w:i/></w:rPr></w:style></w:styles>");
  for (const auto& r : out->risks) EXPECT_TRUE(r.fixed) << r.part << " " << r.detail;

  // Without the flag nothing of it changes.
  hidden::StripOptions no_changes = hidden::StripOptions::all();
  no_changes.tracked_changes = 0;
  auto kept = hidden::strip(input, no_changes);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(entry(kept->bytes, "word/document.xml"), REVISED_BODY);
  EXPECT_EQ(entry(kept->bytes, "word/styles.xml"), styles);
}
