#include "engine/src/package.h"

#include <gtest/gtest.h>

#include "engine/tests/support/zip_fixture.h"

namespace {

std::string place(std::string_view part) {
  const auto p = package::part_place(part);
  return std::string(p.label) + (p.number ? " " + std::to_string(*p.number) : "");
}

TEST(PartPlace, FollowsTheRuleOrder) {
  const struct {
    const char* part;
    const char* want;
  } cases[] = {
      {"word/_rels/document.xml.rels", "body"}, {"ppt/slides/_rels/slide7.xml.rels", "slide 7"},
      {"PPT/SLIDES/SLIDE2.XML", "slide 2"},     {"word/header.xml", "header"},
      {"word/header2.xml", "header 2"},         {"xl/sharedStrings.xml", "sheet"},
      {"xl/worksheets/sheet3.xml", "sheet 3"},  {"_rels/.rels", "package"},
      {"ppt/slides/chart3.xml", "slide 3"},     {"ppt/charts/chart3.xml", "chart 3"},
      {"word/theme/theme1.xml", "theme 1"},     {"xl/drawings/drawing1.xml", "drawing 1"},
      {"word/stylesWithEffects.xml", "styles"}, {"word/fontTable.xml", "styles"},
      {"word/webSettings.xml", "settings"},     {"docProps/core.xml", "properties"},
      {"xl/persons/person.xml", "comment"},     {"word/media/image1.png", "media"},
      {"xl/workbook.xml", "workbook"},          {"mimetype", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(place(c.part), c.want) << c.part;
}

TEST(Relationships, OwnerBaseAndTargets) {
  EXPECT_EQ(package::rels_owner("word/_rels/document.xml.rels").value(), "word/document.xml");
  EXPECT_EQ(package::rels_owner("_rels/item.xml.rels").value(), "item.xml");
  EXPECT_FALSE(package::rels_owner("_rels/.rels"));
  EXPECT_FALSE(package::rels_owner("word/document.xml"));
  EXPECT_EQ(package::rels_base_dir("_rels/.rels"), "");
  EXPECT_EQ(package::rels_base_dir("ppt/slides/_rels/slide1.xml.rels"), "ppt/slides/");
  const struct {
    const char* base;
    const char* target;
    const char* want;
  } cases[] = {
      {"word/", "/xl/media/a.png", "xl/media/a.png"},
      {"word/", "../../x.xml", "x.xml"},
      {"", "media/./a.png", "media/a.png"},
      {"word/", "../customXml/item1.xml", "customXml/item1.xml"},
      {"xl/drawings/", "../media/x.png", "xl/media/x.png"},
      {"word//", "media//a%20b.png", "word/media/a%20b.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(package::resolve_target(c.base, c.target), c.want) << c.target;
}

TEST(PartNumber, TakesTheTrailingDigitsOfTheStem) {
  EXPECT_EQ(package::part_number("ppt/slides/slide12.xml"), 12u);
  EXPECT_EQ(package::part_number("word/header2.xml"), 2u);
  EXPECT_EQ(package::part_number("xl/workbook.xml"), 0u);
  EXPECT_EQ(package::part_number("a/b7/c.x9.xml"), 0u);
  EXPECT_EQ(package::part_number("s4294967295.xml"), 4294967295u);
  EXPECT_EQ(package::part_number("s4294967296.xml"), 0u);
}

TEST(AttributeValues, DecodeAndEscape) {
  EXPECT_EQ(package::decode_attr("a&#xA;b").value(), "a\nb");
  EXPECT_EQ(package::decode_attr("a\nb\tc").value(), "a b c");
  EXPECT_FALSE(package::decode_attr("&nbsp;"));
  EXPECT_FALSE(package::decode_attr("\xFF"));
  EXPECT_EQ(package::escape_attr("\t&'<>\"\n\r x"), "&#x9;&amp;&apos;&lt;&gt;&quot;&#xA;&#xD; x");
  EXPECT_EQ(package::decode_attr(package::escape_attr("A & B's <\"x\">")).value(), "A & B's <\"x\">");
}

TEST(RawAttributes, StopAtTheFirstMalformedAttribute) {
  const std::string tag = "<w:p a = 'x\"y' r:id=\"rId1\" c=d e='f'/>";
  const auto attrs = package::raw_attributes(tag, 0, tag.size());
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].name, "a");
  EXPECT_EQ(tag.substr(attrs[0].value_start, attrs[0].value_end - attrs[0].value_start), "x\"y");
  EXPECT_EQ(attrs[1].name, "r:id");
  EXPECT_TRUE(package::raw_attributes("<a b=c d='e'>", 0, 13).empty());
  EXPECT_TRUE(package::raw_attributes("<a b='unclosed", 0, 100).empty());
}

TEST(Utf8Xml, DecodesUtf16AndDeclaresUtf8) {
  const std::u16string decl = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00E9\U0001F600</a>";
  std::string le = "\xFF\xFE";
  for (const char16_t u : decl) {
    le += static_cast<char>(u & 0xFF);
    le += static_cast<char>(u >> 8);
  }
  const auto text = package::utf8_xml(le);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->owned());
  EXPECT_EQ(text->text(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3\xA9\xF0\x9F\x98\x80</a>");
  EXPECT_FALSE(package::utf8_xml(std::string("\xFF\xFE\x00\xD8<\x00", 6)));  // unpaired surrogate
  EXPECT_FALSE(package::utf8_xml(std::string("\xFE\xFF\x00", 3)));           // odd length
  const std::string plain = "\xEF\xBB\xBF<a/>";
  EXPECT_EQ(package::utf8_xml(plain)->text(), "<a/>");
  EXPECT_FALSE(package::utf8_xml(plain)->owned());
  EXPECT_FALSE(package::utf8_xml("<a>\xC3</a>"));
  EXPECT_EQ(package::strip_utf8_bom("\xEF\xBB\xBF"), "");
}

TEST(ContentTypes, OverridesThenDefaults) {
  const auto types = package::ContentTypes::parse(
      "<Types xmlns='x'><Default Extension='PNG' ContentType='image/png'/>"
      "<Override PartName='//word/document.xml' ContentType='application/main+xml'/>"
      "<Override PartName='/customXml/item1.bin' ContentType='application/custom+xml'/>"
      "<Default Extension='bin'/><broken");
  EXPECT_EQ(types.of("Word/Document.XML").value(), "application/main+xml");
  EXPECT_EQ(types.of("media/image1.PNG").value(), "image/png");
  EXPECT_FALSE(types.of("mimetype"));
  EXPECT_TRUE(package::is_xml_part("customXml/item1.bin", types));
  EXPECT_FALSE(package::is_xml_part("customXml/item2.bin", types));
  EXPECT_TRUE(package::is_xml_part("word/VML.VmL", types));
  EXPECT_FALSE(package::is_xml_part("word/", types));
  EXPECT_FALSE(package::is_xml_part("", types));
}

TEST(LinkTargets, RewriteMatchesWhatAReaderSees) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* target;
    Pairs pairs;
    const char* want;
    std::vector<std::pair<std::size_t, std::size_t>> marks;
  } cases[] = {
      {"https://x.org/ann%20lee", {{"Ann Lee", "[Person 1]"}}, "https://x.org/%5BPerson%201%5D", {{14, 30}}},
      {"https://x.org/?q=ann+lee", {{"Ann Lee", "P"}}, "https://x.org/?q=P", {{17, 18}}},
      {"file:///c/ann-lee", {{"Ann", "X"}, {"Ann Lee", "Y"}}, "file:///c/X-lee", {{10, 11}}},
      {"a/lee/LEE", {{"Lee", "Lee 1"}}, "a/Lee%201/Lee%201", {{2, 9}, {10, 17}}},
      {"a/b", {{"", "x"}}, "a/b", {}},
      // A number or an IBAN written with separators in the text and without them in the link.
      {"tel:+442079460958", {{"+44 20 7946 0958", "P"}}, "tel:P", {{4, 5}}},
      {"https://x.pl/?tel=%2B442079460958&id=7",
       {{"+44 20 7946 0958", "P"}},
       "https://x.pl/?tel=P&id=7",
       {{18, 19}}},
      {"pay?iban=GB82WEST12345698765432", {{"GB82 WEST 1234 5698 7654 32", "I"}}, "pay?iban=I", {{9, 10}}},
      {"tel:913812345678", {{"138 1234 5678", "P"}}, "tel:913812345678", {}},
  };
  for (const auto& c : cases) {
    const auto out = package::rewrite_link_target_marked(c.target, c.pairs);
    EXPECT_EQ(out.text, c.want) << c.target;
    EXPECT_EQ(out.marks, c.marks) << c.target;
  }
  EXPECT_FALSE(package::link_contains("anything", ""));
  EXPECT_TRUE(package::link_contains("http://x/%41CME", "acme"));
  EXPECT_TRUE(package::link_contains("http://x/?a=ann+lee", "Ann Lee"));
  EXPECT_FALSE(package::link_contains("http://x/ann-lee", "Ann Lee"));
  EXPECT_EQ(package::percent_view("%4", false).bytes, "%4");
}

TEST(ReadEntry, AbsentForMissingNamesAndAnErrorForCapHits) {
  const std::string bytes = zip_fixture::build({{"a.xml", std::string(3000, 'a')}});
  zipfile::Budget budget({.entry_bytes = 1000, .total_bytes = 1 << 20});
  auto archive = zipfile::Archive::open(bytes, &budget);
  EXPECT_FALSE(package::read_entry(*archive, "b.xml").value());
  auto capped = package::read_entry(*archive, "a.xml");
  ASSERT_FALSE(capped);
  EXPECT_TRUE(capped.error().limit);
  EXPECT_EQ(capped.error().message().rfind("zip error: a.xml: ", 0), 0u) << capped.error().message();
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (auto nl = s.find('\n'); nl != std::string::npos; from = nl + 1, nl = s.find('\n', from))
    out.push_back(s.substr(from, nl - from));
  return out;
}

TEST(Rebuild, KeepsUntouchedEntriesByteForByte) {
  const std::string input = zip_fixture::build({{"[Content_Types].xml", "<Types/>"},
                                                {"word/document.xml", std::string(400, 'd')},
                                                {"word/media/a.png", "PNGDATA", false, 0x0101, 0x3C21},
                                                {"docProps/thumbnail.jpeg", "JPG", false}});
  auto same = package::rebuild(input, {}, {});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(zip_fixture::python_listing(input), zip_fixture::python_listing(*same));

  auto changed = package::rebuild(input,
                                  {{"[Content_Types].xml", "<Types x='1'/>"},
                                   {"word/media/a.png", "NEW"},
                                   {"docProps/thumbnail.jpeg", "gone anyway"},
                                   {"not/there.xml", "ignored"}},
                                  {"docProps/thumbnail.jpeg"});
  ASSERT_TRUE(changed) << changed.error().message();
  const auto before = lines(zip_fixture::python_listing(input)),
             after = lines(zip_fixture::python_listing(*changed));
  ASSERT_EQ(after.size(), 4u) << zip_fixture::python_listing(*changed);
  EXPECT_EQ(after[0].rfind("[Content_Types].xml 8 1980-01-01 00:00:00 ", 0), 0u) << after[0];
  EXPECT_NE(after[0].find("<Types x='1'/>"), std::string::npos);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2].rfind("word/media/a.png 8 1980-01-01 00:00:00 ", 0), 0u) << after[2];
  EXPECT_EQ(after[3], "bad: None comment: b''");
}

TEST(Rebuild, RefusesWhatIsNotAnArchive) {
  auto out = package::rebuild("not a zip at all, just some text", {}, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, package::HiddenError::Kind::Zip);
  EXPECT_EQ(out.error().message().rfind("zip error: ", 0), 0u);
}

// Entries the namer gives a new file name are written under it with their bytes as stored; the
// relationship targets (relative, absolute, percent-escaped, in other letter case, with a fragment)
// and the overrides that name them follow, external targets, XML parts and unusable names stay, a
// taken name gets "-2", a relationships part follows its owner, and the entries of an embedded
// package are renamed inside it. Python's zipfile reads the result.
TEST(RenameParts, RenamedEntriesKeepTheirBytesAndEveryReferenceFollows) {
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const auto rel = [](std::string_view target, std::string_view mode = "") {
    return "<Relationship Id=\"r\" Type=\"t\" Target=\"" + std::string(target) + "\"" + std::string(mode) +
           "/>";
  };
  const std::string book = zip_fixture::build({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"xl/workbook.xml", "<workbook/>"},
      {"xl/_rels/workbook.xml.rels", rels + rel("media/Anna Berg.png") + "</Relationships>"},
      {"xl/media/Anna Berg.png", "PNG2"},
  });
  const std::string input = zip_fixture::build({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
       "Extension=\"png\" "
       "ContentType=\"image/png\"/><Override PartName=\"/word/media/Anna%20Berg.png\" "
       "ContentType=\"image/png\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"x\"/></Types>"},
      {"_rels/.rels",
       rels + rel("/word/media/Anna Berg.png") + rel("word/document.xml") + "</Relationships>"},
      {"word/document.xml", "<w:document/>"},
      {"word/_rels/document.xml.rels",
       rels + rel("media/Anna%20Berg.png") + rel("media/ANNA BERG.PNG#page2") +
           rel("https://example.com/Anna Berg.png", " TargetMode=\"External\"") +
           rel("embeddings/Book Anna Berg.xlsx") + rel("media/bad.png") + "</Relationships>"},
      {"word/media/Anna Berg.png", "PNG1", false, 0x0101, 0x3C21},
      {"word/media/Person_A.png", "PNG0"},
      {"word/media/_rels/Anna Berg.png.rels", rels + rel("Person_A.png") + "</Relationships>"},
      {"word/Anna Berg.xml", "<x/>"},
      {"word/media/bad.png", "PNG3"},
      {"word/embeddings/Book Anna Berg.xlsx", book},
  });
  package::Edits edits;
  auto renamed =
      package::rename_parts_into(input, edits, [](std::string_view file) -> std::optional<std::string> {
        if (file.find("Anna Berg") != std::string_view::npos) return "Person_A";
        if (file == "bad.png") return "a/b";
        return std::nullopt;
      });
  ASSERT_TRUE(renamed) << renamed.error().message();
  const std::string book_key = "word/embeddings/Book Anna Berg.xlsx";
  EXPECT_EQ(*renamed, (std::vector<package::Renamed>{
                          {book_key + "!xl/media/Anna Berg.png", book_key + "!xl/media/Person_A.png"},
                          {book_key, "word/embeddings/Person_A.xlsx"},
                          {"word/media/Anna Berg.png", "word/media/Person_A-2.png"},
                          {"word/media/_rels/Anna Berg.png.rels", "word/media/_rels/Person_A-2.png.rels"},
                      }));
  EXPECT_EQ(package::renamed_key(book_key + "!xl/media/Anna Berg.png", *renamed),
            "word/embeddings/Person_A.xlsx!xl/media/Person_A.png");
  EXPECT_EQ(package::renamed_key(book_key + "!xl/workbook.xml", *renamed),
            "word/embeddings/Person_A.xlsx!xl/workbook.xml");
  EXPECT_EQ(package::renamed_key(book_key + "x", *renamed), book_key + "x");

  auto written = package::rebuild(input, edits);
  ASSERT_TRUE(written) << written.error().message();
  constexpr const char* READ = R"PY(
import io, re, sys, zipfile
def walk(data, prefix):
    z = zipfile.ZipFile(io.BytesIO(data))
    for name in z.namelist():
        body = z.read(name)
        refs = re.findall(rb'(?:Target|PartName)="([^"]*)"', body) if name.endswith(('.rels', '.xml')) else []
        print(prefix + name, b' '.join(refs).decode())
        if name.endswith('.xlsx'):
            walk(body, prefix + name + '!')
walk(open(sys.argv[1], 'rb').read(), '')
)PY";
  zip_fixture::TempFile file(*written);
  EXPECT_EQ(zip_fixture::run({"/usr/bin/python3", "-c", READ, file.path()}).out,
            "[Content_Types].xml /word/media/Person_A-2.png /word/document.xml\n"
            "_rels/.rels /word/media/Person_A-2.png word/document.xml\n"
            "word/document.xml \n"
            "word/_rels/document.xml.rels media/Person_A-2.png media/Person_A-2.png#page2 "
            "https://example.com/Anna Berg.png embeddings/Person_A.xlsx media/bad.png\n"
            "word/media/Person_A-2.png \n"
            "word/media/Person_A.png \n"
            "word/media/_rels/Person_A-2.png.rels Person_A.png\n"
            "word/Anna Berg.xml \n"
            "word/media/bad.png \n"
            "word/embeddings/Person_A.xlsx \n"
            "word/embeddings/Person_A.xlsx![Content_Types].xml \n"
            "word/embeddings/Person_A.xlsx!xl/workbook.xml \n"
            "word/embeddings/Person_A.xlsx!xl/_rels/workbook.xml.rels media/Person_A.png\n"
            "word/embeddings/Person_A.xlsx!xl/media/Person_A.png \n");
  // The renamed picture is copied as stored: method, date, CRC and compressed bytes.
  const auto listed = [](const std::string& archive, std::string_view name) {
    for (const std::string& line : lines(zip_fixture::python_listing(archive)))
      if (line.starts_with(std::string(name) + " ")) return line.substr(name.size());
    return std::string("missing");
  };
  EXPECT_EQ(listed(*written, "word/media/Person_A-2.png"), listed(input, "word/media/Anna Berg.png"));
}

}  // namespace
