#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/package.h"
#include "engine/src/zipfile.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using zip_fixture::Entry;

std::string rels(const std::string& body, bool bom = false) {
  return std::string(bom ? "\xEF\xBB\xBF" : "") + "<?xml version=\"1.0\"?><Relationships xmlns=\"urn:rel\">" +
         body + "</Relationships>";
}
std::string link(std::string_view id, std::string_view target,
                 std::string_view mode = " TargetMode=\"External\"") {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"urn:hyperlink\" Target=\"" +
         std::string(target) + "\"" + std::string(mode) + "/>";
}

std::string entry_of(const std::string& package, std::string_view name) {
  auto archive = zipfile::Archive::open(package);
  if (!archive) return "<not a zip>";
  const auto index = archive->find(name);
  return index ? *archive->read(*index) : "<missing>";
}

TEST(ExternalLinks, RewritesExternalTargetsWithMarks) {
  const std::string doc_rels =
      rels(link("rId1", "https://x.org/ann%20lee") + link("rId2", "media/ann%20lee.png", "") +
               link("rId3", "https://x.org/?q=ann+lee", " TargetMode=\"EXTERNAL\"") +
               link("rId4", "https://x.org/a&amp;b/ann lee"),
           true);
  const std::string input =
      zip_fixture::build({{"word/document.xml", "<w:document/>"},
                          {"word/_rels/document.xml.rels", doc_rels},
                          {"_rels/.rels", rels(link("rId1", "word/document.xml", ""), true)}});
  const auto out = package::rewrite_external_links_marked(input, Pairs{{"Ann Lee", "[Person 1]"}});
  ASSERT_TRUE(out) << out.error().message();
  const std::string written = entry_of(out->bytes, "word/_rels/document.xml.rels");
  EXPECT_EQ(written,
            rels(link("rId1", "https://x.org/%5BPerson%201%5D") + link("rId2", "media/ann%20lee.png", "") +
                 link("rId3", "https://x.org/?q=%5BPerson%201%5D", " TargetMode=\"EXTERNAL\"") +
                 link("rId4", "https://x.org/a&amp;b/%5BPerson%201%5D")));
  ASSERT_EQ(out->marks.size(), 1u);
  const auto& targets = out->marks.at("word/_rels/document.xml.rels");
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].text, "https://x.org/%5BPerson%201%5D");
  EXPECT_EQ(targets[0].marks, (std::vector<std::pair<std::size_t, std::size_t>>{{14, 30}}));
  EXPECT_EQ(targets[2].text, "https://x.org/a&b/%5BPerson%201%5D");
  // The untouched relationship part keeps its byte-order mark.
  EXPECT_EQ(entry_of(out->bytes, "_rels/.rels"), rels(link("rId1", "word/document.xml", ""), true));
}

TEST(ExternalLinks, EveryTargetTakesTheLongestOriginalFirst) {
  // Several pairs over several targets: each target is rewritten from its own text, longer originals
  // before their prefixes, and no target carries the marks of the one before it.
  const std::string doc_rels =
      rels(link("rId1", "https://x.org/ann%20lee") + link("rId2", "https://x.org/ann/bob") +
           link("rId3", "https://x.org/Bob?who=Ann+Lee&amp;p=1") + link("rId4", "https://x.org/none"));
  const std::string input = zip_fixture::build(
      {{"word/document.xml", "<w:document/>"}, {"word/_rels/document.xml.rels", doc_rels}});
  const auto out = package::rewrite_external_links_marked(
      input, Pairs{{"Ann", "[A]"}, {"Ann Lee", "[P1]"}, {"Bob", "[B]"}});
  ASSERT_TRUE(out) << out.error().message();
  const zip_fixture::TempFile file(out->bytes);
  const auto read = zip_fixture::run({"/usr/bin/python3", "-c",
                                      "import sys, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1])\n"
                                      "print(z.testzip(), z.read('word/_rels/document.xml.rels').decode())\n",
                                      file.path()});
  ASSERT_EQ(read.status, 0);
  EXPECT_EQ(read.out,
            "None " +
                rels(link("rId1", "https://x.org/%5BP1%5D") + link("rId2", "https://x.org/%5BA%5D/%5BB%5D") +
                     link("rId3", "https://x.org/%5BB%5D?who=%5BP1%5D&amp;p=1") +
                     link("rId4", "https://x.org/none")) +
                "\n");
  const auto& targets = out->marks.at("word/_rels/document.xml.rels");
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[1].marks, (std::vector<std::pair<std::size_t, std::size_t>>{{14, 21}, {22, 29}}));
}

TEST(ExternalLinks, NestedPackagesAndNothingToDo) {
  const std::string sheet_rels = rels(link("rId1", "file:///c:/Clients/Ann%20Lee/a.xlsx"));
  const std::string workbook = zip_fixture::build({{"xl/worksheets/_rels/sheet1.xml.rels", sheet_rels}});
  const std::string deep = zip_fixture::build({{"word/embeddings/Book1.xlsx", workbook}});
  const std::string input = zip_fixture::build({{"word/document.xml", "<w:document/>"},
                                                {"word/embeddings/Inner.docx", deep},
                                                {"word/embeddings/Book1.xlsx", workbook}});
  const auto out = package::rewrite_external_links_marked(input, Pairs{{"ann lee", "P"}});
  ASSERT_TRUE(out);
  std::vector<std::string> keys;
  for (const auto& [key, _] : out->marks) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"word/embeddings/Book1.xlsx!xl/worksheets/_rels/sheet1.xml.rels",
                                      "word/embeddings/Inner.docx!word/embeddings/Book1.xlsx!xl/worksheets/"
                                      "_rels/sheet1.xml.rels"}));
  EXPECT_EQ(
      entry_of(entry_of(out->bytes, "word/embeddings/Book1.xlsx"), "xl/worksheets/_rels/sheet1.xml.rels"),
      rels(link("rId1", "file:///c:/Clients/P/a.xlsx")));

  // Three levels deep is not entered.
  const std::string three = zip_fixture::build({{"word/embeddings/Inner.docx", deep}});
  const auto untouched = package::rewrite_external_links_marked(three, Pairs{{"ann lee", "P"}});
  ASSERT_TRUE(untouched);
  EXPECT_TRUE(untouched->marks.size() == 1u);  // Inner.docx!Book1.xlsx!... at depths 1 and 2
  const std::string four = zip_fixture::build({{"word/embeddings/Outer.docx", three}});
  const auto deeper = package::rewrite_external_links_marked(four, Pairs{{"ann lee", "P"}});
  ASSERT_TRUE(deeper);
  EXPECT_TRUE(deeper->marks.empty());
  EXPECT_EQ(deeper->bytes, four);

  for (const Pairs& pairs : {Pairs{}, Pairs{{"", "x"}}}) {
    const auto same = package::rewrite_external_links_marked("not a zip", pairs);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->bytes, "not a zip");
  }
  const auto bad = package::rewrite_external_links_marked("not a zip", Pairs{{"a", "b"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("zip error: "));
  const auto bad_xml = package::rewrite_external_links_marked(
      zip_fixture::build({{"word/_rels/document.xml.rels", "<Relationships><x></Relationships>"}}),
      Pairs{{"a", "b"}});
  ASSERT_FALSE(bad_xml);
  EXPECT_TRUE(bad_xml.error().message().starts_with("xml error: ")) << bad_xml.error().message();
}

}  // namespace
