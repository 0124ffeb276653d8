#include "engine/src/mark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/docx.h"
#include "engine/src/package.h"
#include "engine/src/zipfile.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using zip_fixture::Entry;

const std::string CT =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
const std::string RELS =
    "<?xml version=\"1.0\"?><Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://x/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

mark::OutputMarker marker() { return {"builtin-1.2", "0.9.0", "Strict & <fast>", "\"bracket\" 'x'"}; }

std::vector<std::pair<std::string, std::string>> entries_of(const std::string& package) {
  std::vector<std::pair<std::string, std::string>> out;
  auto archive = zipfile::Archive::open(package);
  if (!archive) return out;
  for (std::size_t i = 0; i < archive->size(); ++i)
    out.emplace_back(std::string(*archive->name(i)), *archive->read(i));
  return out;
}

std::string stamped_entry(const std::string& package, std::string_view name) {
  for (const auto& [n, bytes] : entries_of(package)) {
    if (n == name) return bytes;
  }
  return "<missing>";
}

TEST(OutputMarker, PropertiesAndCustomXml) {
  const auto props = marker().properties();
  ASSERT_EQ(props.size(), 6u);
  EXPECT_EQ(props[0], (std::pair<std::string, std::string>{"Zoreradi.MarkerSchema", "1"}));
  EXPECT_EQ(props[5], (std::pair<std::string, std::string>{"Zoreradi.PlaceholderStyle", "\"bracket\" 'x'"}));
  const std::string xml = marker().custom_xml();
  const auto first = xml.find("<property ");
  EXPECT_EQ(first, 228u);
  const std::string first_property =
      "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\" name=\"Zoreradi.MarkerSchema\">"
      "<vt:lpwstr>1</vt:lpwstr></property><property ";
  EXPECT_EQ(xml.substr(first, first_property.size()), first_property);
  EXPECT_NE(
      xml.find("pid=\"7\" name=\"Zoreradi.PlaceholderStyle\"><vt:lpwstr>&quot;bracket&quot; 'x'</vt:lpwstr>"),
      std::string::npos);
  EXPECT_NE(xml.find("<vt:lpwstr>Strict &amp; &lt;fast&gt;</vt:lpwstr>"), std::string::npos);
  EXPECT_EQ(xml.find("pid=\"8\""), std::string::npos);
  EXPECT_TRUE(xml.ends_with("</property></Properties>"));
}

TEST(StampDocx, PlainPackage) {
  const std::string input = zip_fixture::build({{"[Content_Types].xml", CT},
                                                {"_rels/.rels", RELS},
                                                {"word/document.xml", "<w:document/>"},
                                                {"docProps/custom.xml", "<Properties>old</Properties>"}});
  const auto once = mark::stamp_docx(input, marker());
  ASSERT_TRUE(once) << once.error().message();
  const auto entries = entries_of(*once);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"word/document.xml", "<w:document/>"}));
  EXPECT_EQ(entries[3].first, "docProps/custom.xml");
  EXPECT_EQ(entries[3].second, marker().custom_xml());
  EXPECT_TRUE(entries[1].second.ends_with(
      "<Relationship Id=\"rIdZoreradiMarker\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/custom-properties\" Target=\"docProps/custom.xml\"/></Relationships>"));
  EXPECT_TRUE(entries[0].second.ends_with(
      "<Override PartName=\"/docProps/custom.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.custom-properties+xml\"/></Types>"));
  EXPECT_TRUE(mark::is_stamped(*once));
  EXPECT_FALSE(mark::is_stamped(input));

  // Untouched entries are raw copies; the three written ones are Deflate, dated 1980-01-01.
  const std::string listing = zip_fixture::python_listing(*once);
  const std::string before = zip_fixture::python_listing(input);
  const auto line_of = [](const std::string& all, std::string_view name) {
    const auto at = all.find(std::string(name) + " ");
    return at == std::string::npos ? std::string() : all.substr(at, all.find('\n', at) - at);
  };
  EXPECT_EQ(line_of(listing, "word/document.xml"), line_of(before, "word/document.xml"));
  EXPECT_TRUE(line_of(listing, "_rels/.rels").starts_with("_rels/.rels 8 1980-01-01 00:00:00"));

  const auto twice = mark::stamp_docx(*once, marker());
  ASSERT_TRUE(twice);
  EXPECT_EQ(entries_of(*twice), entries);
}

TEST(StampDocx, ExistingElementsAreKept) {
  const std::string rels_other_id =
      "<Relationships><Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/custom-properties\" Target=\"docProps/mine.xml\"/></Relationships>";
  const std::string single_quoted =
      "<Types><Override PartName='/docProps/custom.xml' ContentType='application/x'/></Types>";
  const auto out = mark::stamp_docx(
      zip_fixture::build({{"[Content_Types].xml", single_quoted}, {"_rels/.rels", rels_other_id}}), marker());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(stamped_entry(*out, "_rels/.rels"), rels_other_id);
  EXPECT_EQ(stamped_entry(*out, "[Content_Types].xml"), single_quoted);

  const std::string twice_closed = "<Relationships></Relationships><!-- </Relationships> -->";
  const auto closed = mark::stamp_docx(
      zip_fixture::build({{"[Content_Types].xml", CT}, {"_rels/.rels", twice_closed}}), marker());
  ASSERT_TRUE(closed);
  EXPECT_TRUE(stamped_entry(*closed, "_rels/.rels")
                  .starts_with("<Relationships></Relationships><!-- <Relationship Id="));
}

TEST(StampDocx, Errors) {
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {zip_fixture::build({{"[Content_Types].xml", CT}}), "package part missing or malformed: _rels/.rels"},
      {zip_fixture::build({{"_rels/.rels", RELS}}), "package part missing or malformed: [Content_Types].xml"},
      {zip_fixture::build({{"[Content_Types].xml", CT}, {"_rels/.rels", "<x/>"}}),
       "package part missing or malformed: _rels/.rels"},
      {zip_fixture::build({{"[Content_Types].xml", "<T/>"}, {"_rels/.rels", RELS}}),
       "package part missing or malformed: [Content_Types].xml"},
  };
  for (const auto& c : cases) {
    const auto out = mark::stamp_docx(c.bytes, marker());
    ASSERT_FALSE(out) << c.want;
    EXPECT_EQ(out.error().message(), c.want);
  }
  const auto not_zip = mark::stamp_docx("plain text", marker());
  ASSERT_FALSE(not_zip);
  EXPECT_TRUE(not_zip.error().message().starts_with("zip error: "));
}

// The replacements, the link rewrite and the stamp written in one pass give the package that three
// passes over the bytes give: the same entries in the same order, byte for byte.
TEST(StampInto, OneWriteEqualsThree) {
  const std::string doc_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId5\" Type=\"http://x/hyperlink\" TargetMode=\"External\" "
      "Target=\"https://clients.example/ann%20lee/1\"/></Relationships>";
  const std::string input = zip_fixture::build(
      {{"[Content_Types].xml", CT},
       {"_rels/.rels", RELS},
       {"word/document.xml",
        "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t>Paid to Ann Lee on time.</w:t></w:r></w:p>"
        "</w:body></w:document>"},
       {"word/_rels/document.xml.rels", doc_rels},
       {"word/media/image1.png", std::string(3000, '\x7f'), false},
       {"docProps/custom.xml", "<Properties>old</Properties>"}});
  const auto doc = docx::DocxDocument::open_as(input, docx::Format::Docx);
  ASSERT_TRUE(doc) << doc.error().message();
  std::size_t para = 0;
  while (para < doc->paragraph_index.size() && doc->paragraph_text(para).find("Ann Lee") == std::string::npos)
    ++para;
  ASSERT_LT(para, doc->paragraph_index.size());
  const std::size_t at = doc->paragraph_text(para).find("Ann Lee");
  const std::vector<docx::Replacement> reps = {{"[Person 1]", para, at, at + 7}};
  const std::vector<std::pair<std::string, std::string>> pairs = {{"Ann Lee", "[Person 1]"}};

  const auto applied = doc->apply_with_previews(reps);
  ASSERT_TRUE(applied);
  const auto linked = package::rewrite_external_links_marked(applied->bytes, pairs);
  ASSERT_TRUE(linked);
  const auto three = mark::stamp_docx(linked->bytes, marker());
  ASSERT_TRUE(three);

  const auto changes = doc->changes(reps);
  ASSERT_TRUE(changes);
  package::Edits edits{changes->entries, {}, {}, {}};
  const auto marks = package::rewrite_external_links_into(input, edits, pairs);
  ASSERT_TRUE(marks);
  ASSERT_TRUE(mark::stamp_into(input, edits, marker()));
  const auto one = package::rebuild(input, edits);
  ASSERT_TRUE(one);

  EXPECT_EQ(*one, *three);
  EXPECT_EQ(*marks, linked->marks);
  EXPECT_FALSE(marks->empty());
  // Read back by an outside reader: every entry inflates, none holds the name in either spelling,
  // and the marker is the last entry.
  const zip_fixture::TempFile file(*one);
  const auto read = zip_fixture::run({"python3", "-c",
                                      "import sys, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "print(z.testzip(), z.namelist()[-1])\n"
                                      "for n in z.namelist():\n"
                                      "    t = z.read(n).decode('latin-1').lower()\n"
                                      "    print(n, 'ann lee' in t or 'ann%20lee' in t)\n",
                                      file.path()});
  ASSERT_EQ(read.status, 0);
  EXPECT_TRUE(read.out.starts_with("None docProps/custom.xml\n")) << read.out;
  EXPECT_EQ(read.out.find("True"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("word/document.xml False"), std::string::npos) << read.out;
}

// Unstamping takes out only the marker's properties: a property the file gained beside them (as a
// document-management system adds one, written here with another prefix and pids) stays with the
// part's relationship and override; only when nothing else remains does the part go with both.
TEST(UnstampDocx, KeepsTheFilesOwnProperties) {
  const auto stamped = mark::stamp_docx(
      zip_fixture::build(
          {{"[Content_Types].xml", CT}, {"_rels/.rels", RELS}, {"word/document.xml", "<w:document/>"}}),
      marker());
  ASSERT_TRUE(stamped);
  const std::string ns =
      "xmlns:op=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"";
  const std::string client =
      "<op:property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"9\" name=\"ClientRef\">"
      "<vt:lpwstr>K-17 &amp; Co</vt:lpwstr></op:property>";
  std::string custom = marker().custom_xml();
  custom.insert(custom.find("<property "), client);  // before the marker's, as a re-save may order them
  std::string prefixed = "<?xml version=\"1.0\"?>\n<op:Properties " + ns + ">\n";
  for (const auto& [name, value] : marker().properties())
    prefixed += "  <op:property fmtid=\"x\" pid=\"3\" name=\"" + name + "\"><vt:lpwstr>" +
                mark::xml_escape(value) + "</vt:lpwstr></op:property>\n";
  prefixed += "  " + client + "\n  <op:property name=\"Empty\"/>\n</op:Properties>";
  struct Case {
    const char* name;
    std::string custom;
    std::string kept;  // the part afterwards; empty: gone with its relationship and override
  } cases[] = {
      {"marker only", marker().custom_xml(), ""},
      {"beside the marker", custom, custom.substr(0, custom.find("<property ")) + "</Properties>"},
      {"prefixed and indented", prefixed,
       [&] {
         std::string kept = "<?xml version=\"1.0\"?>\n<op:Properties " + ns + ">\n";
         for (int i = 0; i < 6; ++i) kept += "  \n";
         return kept;
       }() +
           "  " + client + "\n  <op:property name=\"Empty\"/>\n</op:Properties>"},
      {"not XML", marker().custom_xml() + "<", ""},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    for (const auto& [name, bytes] : entries_of(*stamped))
      entries.push_back({name, name == "docProps/custom.xml" ? c.custom : bytes});
    const std::string input = zip_fixture::build(entries);
    const auto out = mark::unstamp_docx(input);
    ASSERT_TRUE(out) << c.name << ": " << out.error().message();
    EXPECT_FALSE(mark::is_stamped(*out)) << c.name;
    if (c.kept.empty()) {
      EXPECT_EQ(stamped_entry(*out, "docProps/custom.xml"), "<missing>") << c.name;
      EXPECT_EQ(stamped_entry(*out, "_rels/.rels"), RELS) << c.name;
      EXPECT_EQ(stamped_entry(*out, "[Content_Types].xml"), CT) << c.name;
      continue;
    }
    const auto after = entries_of(*out);
    ASSERT_EQ(after.size(), entries.size()) << c.name;
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].first, entries[i].name) << c.name;
      EXPECT_EQ(after[i].second, entries[i].name == "docProps/custom.xml" ? c.kept : entries[i].data)
          << c.name << ": " << entries[i].name;
    }
  }
}

TEST(MarkXml, EscapeAndEnsure) {
  EXPECT_EQ(mark::xml_escape("a&b<c>\"d'\x01"), "a&amp;b&lt;c&gt;&quot;d'");
  EXPECT_EQ(*mark::ensure_element("<r>\xFF</r>", "</r>", {"zz"}, "<e/>", "p"), "<r>\xEF\xBF\xBD<e/></r>");
  EXPECT_EQ(*mark::ensure_element("<r><e/></r>", "</r>", {"<e/>"}, "<e/>", "p"), "<r><e/></r>");
  // A part that already holds the needle comes back byte for byte, invalid UTF-8 included.
  EXPECT_EQ(*mark::ensure_element("<r>\xFF<e/></r>", "</r>", {"<e/>"}, "<e/>", "p"), "<r>\xFF<e/></r>");
}

}  // namespace
