#include "engine/src/xml.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Each event as kind[start,end)name{attr=raw ...}"text", joined by spaces; an error ends the dump.
std::string dump(std::string_view doc) {
  xml::Reader reader(doc);
  std::string out;
  for (;;) {
    auto e = reader.next();
    if (!e) return out + "error@" + std::to_string(e.error().offset);
    if (!*e) return out + "end";
    const xml::Event& ev = **e;
    static const char* KINDS[] = {"start", "empty", "end", "text", "cdata", "comment", "pi", "doctype"};
    out += KINDS[static_cast<int>(ev.kind)];
    out += "[" + std::to_string(ev.start) + "," + std::to_string(ev.end) + ")";
    out += ev.name;
    if (!ev.attributes.empty()) {
      out += "{";
      for (const auto& a : ev.attributes) out += std::string(a.name) + "=" + std::string(a.raw_value) + ";";
      out += "}";
    }
    if (!ev.text.empty()) out += "\"" + std::string(ev.text) + "\"";
    out += " ";
  }
}

TEST(XmlReader, ReportsEveryEventWithItsByteRange) {
  const struct {
    const char* doc;
    const char* want;
  } cases[] = {
      {"<a x='1' y=\"&amp;\">hi</a>", "start[0,19)a{x=1;y=&amp;;} text[19,21)\"hi\" end[21,25)a end"},
      {"<?xml version=\"1.0\"?>\r\n<w:t/>",
       "pi[0,21)xml\"version=\"1.0\"\" text[21,23)\"\r\n\" empty[23,29)w:t end"},
      {"\xEF\xBB\xBF<a/>", "empty[3,7)a end"},
      {"<a><!-- c --><![CDATA[<x>]]></a >",
       "start[0,3)a comment[3,13)\" c \" cdata[13,28)\"<x>\" end[28,33)a end"},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
       "doctype[0,54)\" a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]\" start[54,57)a text[57,60)\"&e;\" "
       "end[60,64)a "
       "end"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.doc), c.want) << c.doc;
}

TEST(XmlReader, RefusesMalformedDocumentsAtTheirPlace) {
  const struct {
    const char* doc;
    const char* want;
  } cases[] = {
      {"<a></b>", "start[0,3)a error@3"},
      {"<a>", "start[0,3)a error@3"},
      {"</a>", "error@0"},
      {"<a x=1/>", "error@3"},
      {"<a x='1' x='2'/>", "error@9"},
      {"<a x='1'y='2'/>", "error@8"},
      {"<a x='<'/>", "error@6"},
      {"<a", "error@0"},
      {"<!-- open", "error@0"},
      {"<!ELEMENT a>", "error@0"},
      {"<>", "error@0"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.doc), c.want) << c.doc;
}

TEST(XmlReader, FindsDuplicatesAmongManyAttributes) {
  // A duplicate is refused at its own place, whether it comes early or among many attributes.
  for (const std::size_t count : {3u, 40u, 1000u}) {
    std::string tag = "<a";
    for (std::size_t i = 0; i < count; ++i) tag += " b" + std::to_string(i) + "=''";
    const std::size_t at = tag.size() + 1;
    const std::string whole = tag + "/>", twice = tag + " b1='x'/>";
    xml::Reader fine(whole);
    EXPECT_EQ(fine.next().value()->attributes.size(), count);
    xml::Reader bad(twice);
    auto e = bad.next();
    ASSERT_FALSE(e.has_value()) << count;
    EXPECT_EQ(e.error().offset, at) << count;
  }
}

TEST(XmlReader, CapsNesting) {
  std::string deep;
  for (std::size_t i = 0; i <= xml::MAX_DEPTH; ++i) deep += "<a>";
  xml::Reader reader(deep);
  for (std::size_t i = 0; i < xml::MAX_DEPTH; ++i) ASSERT_TRUE(reader.next().has_value());
  auto e = reader.next();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().code, error::ErrorCode::Limit);
  EXPECT_FALSE(reader.next().has_value());  // the error stays
}

TEST(XmlUnescape, DecodesOnlyPredefinedEntitiesAndCharacterReferences) {
  EXPECT_EQ(xml::unescape("a&lt;b&gt;&amp;&quot;&apos;\r\n&#20013;&#x6587;"), "a<b>&\"'\r\n中文");
  const struct {
    const char* raw;
    std::size_t at;
  } bad[] = {{"x&e;", 1},    {"&#0;", 0}, {"&#xD800;", 0}, {"&#x110000;", 0},
             {"ok &amp", 3}, {"&#x;", 0}, {"&#12a;", 0}};
  for (const auto& b : bad) {
    auto r = xml::unescape(b.raw);
    ASSERT_FALSE(r.has_value()) << b.raw;
    EXPECT_EQ(r.error().offset, b.at) << b.raw;
  }
}

TEST(XmlLocalName, TakesThePartAfterTheFirstColon) {
  EXPECT_EQ(xml::local_name("x:workbookPr"), "workbookPr");
  EXPECT_EQ(xml::local_name("workbookPr"), "workbookPr");
  EXPECT_EQ(xml::local_name("a:b:c"), "b:c");
}

}  // namespace
