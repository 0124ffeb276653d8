#include "engine/src/rescan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/src/docx.h"
#include "engine/src/package.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using rescan::Holder;
using rescan::LeakHit;
using rescan::Surfaces;
using rescan::Value;
using Indices = std::vector<std::size_t>;
using Texts = std::vector<std::string>;

// ---- values and text tests

TEST(Surfaces, KeepsSearchableValuesOncePerText) {
  const std::vector<Value> values = {
      {"Li", "person"}, {"A", "person"}, {"--", "custom"}, {"Anna", "person"}, {"Anna", "custom"}};
  const Surfaces s(values, Texts{"Anna"});
  EXPECT_EQ(s.needles(), (std::vector<Value>{{"Li", "person"}, {"Anna", "person"}}));
  EXPECT_EQ(s.listed(), (std::vector<bool>{false, true}));
}

TEST(Surfaces, PrefilterCollectsFirstLettersAndCapitals) {
  const Surfaces s(std::vector<Value>{{"anna smith", "person"}, {"Émile", "person"}}, {});
  ASSERT_TRUE(s.prefilter());
  EXPECT_EQ(s.prefilter()->texts(), (Texts{"a", "A", "É"}));
  EXPECT_TRUE(s.prefilter()->matches("xyz A"));
  EXPECT_FALSE(s.prefilter()->matches("xyz bcd"));
  // "ß" upper-cases to "SS": the longer text is matched as a substring.
  const Surfaces sharp(std::vector<Value>{{"ßtraße", "person"}}, {});
  EXPECT_EQ(sharp.prefilter()->texts(), (Texts{"ß", "SS"}));
  EXPECT_TRUE(sharp.prefilter()->matches("xx SSTRASSE"));
  EXPECT_FALSE(sharp.prefilter()->matches("xx S TRA S"));
}

TEST(Surfaces, NoNeedlesFindNothing) {
  const Surfaces s(std::vector<Value>{{"A", "person"}, {"--", "x"}}, {});
  EXPECT_TRUE(s.needles().empty());
  EXPECT_FALSE(s.prefilter());
  EXPECT_EQ(s.in_text("A -- anything"), Indices{});
}

TEST(Surfaces, InText) {
  struct Case {
    std::string value, text;
    bool found;
  } const cases[] = {
      {"12", "No. 312", false},    // glued to a digit
      {"12", "No. 12", true},      //
      {"Bob", "Bob's car", true},  // the apostrophe does not join
      {"Bob", "Bobby", false},     //
      {"Al", "Al-Amin", false},    // a hyphen joins a short word
      {"Anna Lee", "ANNA LEE signed", true},
      {"Anna Lee", "Anna\nLee", true},    // white space is skipped in the view
      {"Kowalski", "Kowalskiego", true},  // a declined form of a whole word
      {"Smith", "Smithson", false},       // not a word
      {"李明", "张李明华", true},         // never glued: more than three characters or non-Latin words
      {"Anna", "nothing here", false},    // dismissed by the prefilter
  };
  for (const Case& c : cases) {
    const Surfaces s(std::vector<Value>{{c.value, "person"}}, {});
    EXPECT_EQ(s.in_text(c.text), c.found ? Indices{0} : Indices{}) << c.value << " in " << c.text;
  }
}

TEST(Surfaces, AcrossFindsOnlyMultiWordValues) {
  const Surfaces s(std::vector<Value>{{"Smith", "person"}, {"John Smith", "person"}}, {});
  EXPECT_EQ(s.across(Texts{"John", "Smith said"}), Indices{1});
  EXPECT_EQ(s.across(Texts{"John Smith said"}), Indices{});
  EXPECT_EQ(s.in_text("John Smith said"), (Indices{0, 1}));
}

TEST(Surfaces, InLinkLooksAtDecodedTargetIgnoringCase) {
  const Surfaces s(std::vector<Value>{{"Anna Lee", "person"}, {"Bob", "person"}}, {});
  EXPECT_EQ(s.in_link("https://x.org/anna%20lee"), Indices{0});
  EXPECT_EQ(s.in_link("https://x.org/bobby"), Indices{1});  // no word or glue test
}

// ---- spellings

TEST(Spellings, FindsValuesInOtherSpellings) {
  struct Case {
    const char* value;
    const char* text;
    const char* spelled;  // the text's bytes the hit covers; "" for no hit
  };
  const Case CASES[] = {
      {"+44 20 7946 0958", "tel:+442079460958", "+442079460958"},
      {"+44 20 7946 0958", "https://x.pl/?tel=%2B442079460958&a=1", "%2B442079460958"},
      {"+44 20 7946 0958", "tel:+44-20-7946-0958", "+44-20-7946-0958"},
      {"GB82 WEST 1234 5698 7654 32", "pay?iban=GB82WEST12345698765432", "GB82WEST12345698765432"},
      {"GB82 WEST 1234 5698 7654 32", "pay?iban=gb82%20west%201234%205698%207654%2032",
       "gb82%20west%201234%205698%207654%2032"},
      {"138 1234 5678", "13812345678", "13812345678"},
      {"Maria Kowalska", "x?who=MARIA%20KOWALSKA", "MARIA%20KOWALSKA"},
      {"Maria Kowalska", "x?who=maria+kowalska", "maria+kowalska"},
      {"Müller", "x/M&#xFC;LLER/y", "M&#xFC;LLER"},
      {"O'Neil", "x?n=o&apos;neil", "o&apos;neil"},
      {"ACME", "http://x/%41CME", "%41CME"},
      // Among bytes that are no UTF-8 (a picture read as text), the places still cover the spelling.
      {"ACME", "\x89PNG\xFF\xFE&amp;%41CME\xFF", "%41CME"},
      {"Müller", "\xFF\xC3\xA9 M&#xFC;LLER\x80", "M&#xFC;LLER"},
      {"+44 20 7946 0958", "\xFF\xFE+44%202079460958\xFF", "+44%202079460958"},
      // Digits running on into more digits are another number.
      {"138 1234 5678", "913812345678", ""},
      {"12345678", "id=123456789", ""},
      {"12345", "<c r=\"A12345\">", ""},
      // Names are not compared on their letters alone.
      {"Ann Lee", "http://x/ann-lee", ""},
      {"Anna", "nothing here", ""},
  };
  for (const Case& c : CASES) {
    const rescan::Spellings spellings(Texts{c.value});
    const std::string text = c.text;
    const auto hits = spellings.in(text);
    if (std::string_view(c.spelled).empty()) {
      EXPECT_TRUE(hits.empty()) << c.value << " in " << c.text;
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << c.value << " in " << c.text;
    EXPECT_EQ(text.substr(hits[0].start, hits[0].end - hits[0].start), c.spelled) << c.value;
  }
}

TEST(Spellings, EveryPlaceOfEveryValue) {
  const rescan::Spellings spellings(Texts{"Anna", "+48 600 100 200", "x"});
  const std::string text = "anna/48600100200/ANNA";
  EXPECT_EQ(spellings.in(text), (std::vector<rescan::Spelled>{{0, 0, 4}, {0, 17, 21}, {1, 5, 16}}));
  EXPECT_EQ(spellings.found_in(text), (Indices{0, 1}));
  EXPECT_TRUE(rescan::Spellings(Texts{}).in(text).empty());
}

// All values searched together find what each finds alone: values sharing first letters, one a part
// of another, overlapping places, two values that fold to one text, a one-letter value.
TEST(Spellings, TogetherAsEachAlone) {
  const Texts values{"Anna",       "ANNA",   "Annabel",   "anna lee", "nn", "a", "+48 600 100 200",
                     "600 100 20", "Müller", "MÜLLER-Lee"};
  const std::string texts[] = {
      "annabel anna lee annnna a 48600100200 ANNA%20LEE",
      "M&#xFC;LLER-lee and müller, tel:+48-600-100-200&amp;anna+lee",
      "nnnnn/Annabel/48 600 100 200 600100200 a",
  };
  const rescan::Spellings together(values);
  for (const std::string& text : texts) {
    std::vector<rescan::Spelled> alone;
    for (std::size_t i = 0; i < values.size(); ++i) {
      for (rescan::Spelled hit : rescan::Spellings(Texts{values[i]}).in(text)) {
        hit.value = i;
        alone.push_back(hit);
      }
    }
    EXPECT_FALSE(alone.empty());
    EXPECT_EQ(together.in(text), alone) << text;
  }
}

TEST(TextTests, Glued) {
  struct Case {
    std::string text;
    std::size_t start, end;
    std::string value;
    bool glued;
  } const cases[] = {
      {"2012", 2, 4, "12", true},
      {"a12b", 1, 3, "12", true} /* a letterless value of three characters joins */,
      {"Alan", 0, 2, "Al", true},
      {"Al-Amin", 0, 2, "Al", true},
      {"x.Al", 2, 4, "Al", true},
      {"(Al)", 1, 3, "Al", false},
      {"1.5", 0, 1, "1", true},
      {"x12abc", 1, 5, "12ab", false} /* a letter and four characters: digits only */,
      {"ZhangLiMing", 5, 7, "Li", true},
      {"ab王小明cd", 2, 11, "王小明", false} /* not Latin, holds letters */,
      {"", 0, 0, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rescan::glued(c.text, c.start, c.end, c.value), c.glued) << c.value << " in " << c.text;
  }
}

TEST(TextTests, NumbersAndTimestamps) {
  for (const char* t : {"-12.5", " 007 ", "3.", "00123", "+1"}) EXPECT_TRUE(rescan::is_number(t)) << t;
  for (const char* t : {".", "1.2.3", "1,5", "12a", "", "+", "--1"}) EXPECT_FALSE(rescan::is_number(t)) << t;
  for (const char* t :
       {"2024-01-31", "2024-01-31T09:30:00Z", "2024-01-31 09:30:00.000+08:00", " 2024-01-31 "})
    EXPECT_TRUE(rescan::is_timestamp(t)) << t;
  for (const char* t : {"2024/01/31", "2024-01-31 Monday", "2024-1-31", "2024-01-3"})
    EXPECT_FALSE(rescan::is_timestamp(t)) << t;
}

TEST(TextTests, ScanRaw) {
  const std::vector<Value> needles = {{"O'Neil", "person"}, {"smith", "person"}, {"a<b", "x"}};
  EXPECT_EQ(rescan::scan_raw("<t>O&apos;Neil</t>", needles), Indices{0});
  EXPECT_EQ(rescan::scan_raw("<t>SMITH</t>", needles), Indices{1});
  EXPECT_EQ(rescan::scan_raw("<t>Smith</t>", needles), Indices{});
  EXPECT_EQ(rescan::scan_raw("<t>A&lt;B and O'Neil</t>", needles), (Indices{0, 2}));
  EXPECT_EQ(rescan::scan_raw("<t>SMI\u200bTH and O\ufeff&apos;Neil</t>", needles), (Indices{0, 1}));
}

TEST(TextTests, DigestAndHolderName) {
  EXPECT_EQ(rescan::digest16("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(rescan::holder_attr("author"), "author");
  EXPECT_EQ(rescan::holder_attr("my-attr_9"), "myattr9");
  EXPECT_EQ(rescan::holder_attr(std::string(40, 'a')), std::string(32, 'a'));
}

TEST(TextTests, PlacesOrderFieldByField) {
  using rescan::PackagePlace;
  const std::vector<PackagePlace> ordered = {
      {"body", std::nullopt, {}},
      {"header", std::nullopt, {}},
      {"header", 1, {}},
      {"header", 1, {Holder::Kind::Attr, "author"}},
      {"header", 1, {Holder::Kind::Attr, "b"}},
      {"header", 1, {Holder::Kind::Link, {}}},
      {"header", 2, {}},
      {"headers", std::nullopt, {}},
  };
  for (std::size_t i = 1; i < ordered.size(); ++i) EXPECT_LT(ordered[i - 1], ordered[i]) << i;
}

// ---- package re-scan

const std::string CT =
    "<?xml version=\"1.0\"?><Types xmlns=\"urn:ct\"><Default Extension=\"xml\" "
    "ContentType=\"application/xml\"/>"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "</Types>";

std::string doc(const std::string& body) {
  return "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body>" + body + "</w:body></w:document>";
}
std::string para(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

std::string package_of(std::vector<zip_fixture::Entry> entries) {
  entries.insert(entries.begin(), {"[Content_Types].xml", CT});
  return zip_fixture::build(entries);
}

struct Found {
  std::string label;
  std::optional<std::uint32_t> number;
  Holder holder;
  std::string digest;
  friend bool operator==(const Found&, const Found&) = default;
};

std::vector<Found> found_of(const std::vector<LeakHit>& hits) {
  std::vector<Found> out;
  for (const LeakHit& h : hits) {
    EXPECT_EQ(h.tag, rescan::TAG_OUTSIDE_MODEL);
    EXPECT_TRUE(h.place);
    if (h.place) out.push_back({h.place->label, h.place->number, h.place->holder, h.digest});
  }
  return out;
}

std::vector<Found> scan(const std::string& pkg, const std::vector<Value>& values,
                        const rescan::MappedRanges& mapped = {}, const package::LinkMarks& marks = {}) {
  auto hits = rescan::scan_package_for_leaks_except(pkg, values, mapped, {}, marks);
  EXPECT_TRUE(hits) << (hits ? "" : hits.error().message());
  return hits ? found_of(*hits) : std::vector<Found>{};
}

const std::vector<Value> ANNA = {{"Anna Lee", "person"}};
const std::string ANNA_D = rescan::digest16("Anna Lee");

TEST(PackageScan, NotAZip) {
  const auto failed = rescan::scan_package_for_leaks_except("not a zip", ANNA, {}, {}, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("zip error: ")) << failed.error().message();
  const auto nothing =
      rescan::scan_package_for_leaks_except("not a zip", std::vector<Value>{{"A", "x"}}, {}, {}, {});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

TEST(PackageScan, MappedBodyTextIsLeftToTheParagraphTest) {
  const std::string pkg = package_of({{"word/document.xml", doc(para("Anna Lee"))},
                                      {"docProps/app.xml",
                                       "<Properties xmlns=\"urn:p\"><Company>Anna Lee</Company>"
                                       "<Application>Anna Lee</Application></Properties>"}});
  const auto opened = docx::DocxDocument::open_as(pkg, docx::Format::Docx);
  ASSERT_TRUE(opened);
  const auto mapped = opened->mapped_ranges();
  ASSERT_TRUE(mapped.contains("word/document.xml"));
  const auto place = package::part_place("docProps/app.xml");
  EXPECT_EQ(scan(pkg, ANNA, mapped),
            (std::vector<Found>{{std::string(place.label), place.number, {}, ANNA_D}}));
  const auto hits = *rescan::scan_package_for_leaks_except(pkg, ANNA, mapped, {}, {});
  EXPECT_EQ(hits[0].label, "person");
  EXPECT_EQ(hits[0].chars, 8u);
  EXPECT_EQ(hits[0].paragraph, 0u);
}

TEST(PackageScan, Attributes) {
  const std::string pkg = package_of({
      {"word/styles.xml",
       "<w:styles xmlns:w=\"urn:w\"><w:style><w:name w:val=\"Anna Lee\"/></w:style>"
       "<w:pPr><w:pStyle w:val=\"Anna Lee\"/><w:rFonts w:ascii=\"Anna Lee\"/></w:pPr>"
       "<w:x w:rsidR=\"Anna Lee\" r:id=\"Anna Lee\" w:styleId=\"Anna Lee\"/></w:styles>"},
      {"word/comments.xml",
       "<w:comments xmlns:w=\"urn:w\"><w:comment w:id=\"1\" w:author=\"Anna Lee\" "
       "w:date=\"2024-01-31T09:30:00Z\"/></w:comments>"},
  });
  const auto place = package::part_place("word/comments.xml");
  EXPECT_EQ(
      scan(pkg, ANNA),
      (std::vector<Found>{{std::string(place.label), place.number, {Holder::Kind::Attr, "author"}, ANNA_D}}));
}

// A file that holds no XML (a picture, an embedded object) is often named in lower case or with
// underscores: its name is read as file names are written. Names of XML parts are read as written.
TEST(PackageScan, FileNamesAreReadAsTheyAreWritten) {
  const struct {
    const char* entry;
    bool found;
  } CASES[] = {
      {"word/media/anna lee.png", true},      {"word/media/ANNA_LEE.jpeg", true},
      {"word/embeddings/anna-lee.bin", true}, {"word/media/Anna Lee.png", true},
      {"word/media/annalee.png", false},      {"word/media/image1.png", false},
      {"word/anna lee.xml", false},
  };
  for (const auto& c : CASES) {
    const auto place = package::part_place(c.entry);
    const std::vector<Found> want = {{std::string(place.label), place.number, {}, ANNA_D}};
    EXPECT_EQ(scan(package_of({{c.entry, "<x/>"}}), ANNA), c.found ? want : std::vector<Found>{}) << c.entry;
  }
}

TEST(PackageScan, ExternalLinkTargets) {
  const std::string rels =
      "<Relationships xmlns=\"urn:r\">"
      "<Relationship Id=\"rId1\" Type=\"urn:h\" Target=\"https://x.org/anna%20lee\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId2\" Type=\"urn:h\" Target=\"media/Anna Lee.png\"/></Relationships>";
  const std::string pkg = package_of({{"word/_rels/document.xml.rels", rels}});
  const auto place = package::part_place("word/_rels/document.xml.rels");
  EXPECT_EQ(scan(pkg, ANNA),
            (std::vector<Found>{{std::string(place.label), place.number, {Holder::Kind::Link, {}}, ANNA_D}}));
  // The rewriting inserted that text itself: cut out, nothing is left to find.
  const std::string target = "https://x.org/anna%20lee";
  package::LinkMarks marks;
  marks["word/_rels/document.xml.rels"].push_back({target, {{14, target.size()}}});
  EXPECT_EQ(scan(pkg, ANNA, {}, marks), std::vector<Found>{});
}

TEST(PackageScan, ValuesInOtherSpellingsOfLinksAndAttributes) {
  const std::vector<Value> values = {
      {"+44 20 7946 0958", "phone"}, {"GB82 WEST 1234 5698 7654 32", "iban"}, {"Maria Kowalska", "person"}};
  const auto digest = [&](std::size_t i) { return rescan::digest16(values[i].text); };
  const std::string rels =
      "<Relationships xmlns=\"urn:r\">"
      "<Relationship Id=\"rId1\" Type=\"urn:h\" Target=\"tel:+442079460958\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId2\" Type=\"urn:h\" Target=\"https://x.pl/p?iban=GB82WEST12345698765432\" "
      "TargetMode=\"External\"/></Relationships>";
  const std::string body =
      "<w:document xmlns:w=\"urn:w\"><w:body><w:p>"
      "<w:fldSimple w:instr=\"HYPERLINK &quot;https://x.pl/?who=MARIA%20KOWALSKA&quot;\"/>"
      "<w:x w:val=\"%2B44 20 7946 0958\"/><w:r><w:instrText> HYPERLINK \"sms:%2B442079460958\" </w:instrText>"
      "</w:r></w:p></w:body></w:document>";
  const std::string pkg = package_of({{"word/_rels/document.xml.rels", rels}, {"word/document.xml", body}});
  // Both parts are places of the body: records come by holder (attributes before links).
  const auto links = package::part_place("word/_rels/document.xml.rels");
  const auto doc_place = package::part_place("word/document.xml");
  const Holder link{Holder::Kind::Link, {}};
  EXPECT_EQ(scan(pkg, values),
            (std::vector<Found>{
                {std::string(doc_place.label), doc_place.number, {}, digest(0)},
                {std::string(doc_place.label), doc_place.number, {Holder::Kind::Attr, "instr"}, digest(2)},
                {std::string(doc_place.label), doc_place.number, {Holder::Kind::Attr, "val"}, digest(0)},
                {std::string(links.label), links.number, link, digest(0)},
                {std::string(links.label), links.number, link, digest(1)}}));
}

TEST(PackageScan, NumbersInAttributesAsLongAsADigitValue) {
  // A form field's default, list entry and result read as text of their paragraph; another
  // attribute that is a number is read when it is as long as the shortest all-digit value.
  const std::string body =
      "<w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData>"
      "<w:textInput><w:default w:val=\"13812345678\"/></w:textInput>"
      "<w:ddList><w:listEntry w:val=\"Anna\"/><w:listEntry w:val=\"Lee\"/></w:ddList>"
      "</w:ffData></w:fldChar></w:r></w:p>"
      "<w:p><w:x w:sz=\"24\" w:code=\"13912345678\"/></w:p></w:body></w:document>";
  const std::string pkg = package_of({{"word/document.xml", body}});
  const auto place = package::part_place("word/document.xml");
  const std::string l(place.label);
  const std::vector<Value> values = {
      {"138 1234 5678", "phone"}, {"139-1234-5678", "phone"}, {"Anna Lee", "person"}};
  EXPECT_EQ(scan(pkg, values),
            (std::vector<Found>{
                {l, place.number, {}, rescan::digest16("138 1234 5678")},
                {l, place.number, {}, ANNA_D},
                {l, place.number, {Holder::Kind::Attr, "code"}, rescan::digest16("139-1234-5678")}}));
  // With no all-digit value, numbers are not read at all; shorter ones never are.
  EXPECT_TRUE(scan(pkg, {{"Z9 ABC", "id"}}).empty());
  EXPECT_TRUE(scan(pkg, {{"1381234567890", "id"}}).empty());
}

// A sheet's cell references are its structure: a ticked number that a row, a cell or a range names
// (row r="345", a range "A1:C345") is no leak there. A reference-shaped attribute outside a spreadsheet part,
// an attribute of those names that holds other text, and a value in a cell's text still are.
TEST(PackageScan, CellReferencesAreNoLeak) {
  const std::vector<Value> values = {{"345", "ZIP_LT_3DIG"}, {"Anna Lee", "person"}};
  const std::string structure =
      "<dimension ref=\"A1:C345\"/><sheetViews><sheetView><pane topLeftCell=\"B345\"/>"
      "<selection activeCell=\"C345\" sqref=\"C345 $A$1:$B$345 345:346 C:C\"/></sheetView></sheetViews>"
      "<sheetData><row r=\"345\" spans=\"1:345\"><c r=\"C345\" s=\"1\"><f ref=\"C345:C346\">1</f></c>";
  struct Case {
    const char* name;
    std::string part, xml;
    std::vector<std::string> found;  // the values reported
  };
  const Case cases[] = {
      {"references",
       "xl/worksheets/sheet1.xml",
       "<worksheet>" + structure + "</row></sheetData></worksheet>",
       {}},
      {"comment ref",
       "xl/comments1.xml",
       "<comments><commentList><comment ref=\"C345\"/></commentList></comments>",
       {}},
      {"a cell's text",
       "xl/worksheets/sheet1.xml",
       "<worksheet>" + structure +
           "<c r=\"D345\" t=\"inlineStr\"><is><t>Flat 345</t></is></c></row></sheetData></worksheet>",
       {"345"}},
      {"text in r",
       "xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row r=\"1\"><c r=\"Anna Lee\"/></row></sheetData></worksheet>",
       {"Anna Lee"}},
      {"not a sheet",
       "word/document.xml",
       "<w:document xmlns:w=\"urn:w\"><w:x w:r=\"345\"/></w:document>",
       {"345"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> digests;
    for (const Found& f : scan(package_of({{c.part, c.xml}}), values)) digests.push_back(f.digest);
    std::vector<std::string> expected;
    for (const std::string& v : c.found) expected.push_back(rescan::digest16(v));
    EXPECT_EQ(digests, expected) << c.name;
  }
}

TEST(PackageScan, OutputMarkerIsNeverReported) {
  const std::string custom =
      "<Properties xmlns=\"urn:c\" xmlns:vt=\"urn:vt\">"
      "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"4\" name=\"Zoreradi.RulePack\">"
      "<vt:lpwstr>rules-7.2</vt:lpwstr></property>"
      "<property pid=\"8\" name=\"Client\"><vt:lpwstr>rules-7.2</vt:lpwstr></property></Properties>";
  const std::string pkg = package_of({{"docProps/custom.xml", custom}});
  EXPECT_EQ(scan(pkg, std::vector<Value>{{"rules-7.2", "x"}}).size(), 1u);  // the Client property only
  const std::string marker_only =
      package_of({{"docProps/custom.xml", custom.substr(0, custom.find("<property pid")) + "</Properties>"}});
  EXPECT_EQ(scan(marker_only, std::vector<Value>{{"rules-7.2", "x"}, {"Zoreradi.RulePack", "x"}}),
            std::vector<Found>{});
}

TEST(PackageScan, TextNodesOutsideTheModel) {
  struct Case {
    std::string part, xml, value;
    bool found;
  } const cases[] = {
      {"word/header1.xml", "<h><t>Anna</t><t>Lee</t></h>", "Anna Lee", true},  // joined search
      {"word/header1.xml", "<h><t>12345</t></h>", "12345", false},
      {"word/header1.xml", "<h><t>123456</t></h>", "123456", true},
      {"word/header1.xml", "<h><t>2024-01-31</t></h>", "2024-01-31", false},
      {"word/header1.xml", "<h><![CDATA[Anna <Lee>]]><!--Bob Kay--></h>", "Lee", true},
      {"word/header1.xml", "<h><!--Bob Kay--></h>", "Bob Kay", true},
      {"xl/worksheets/sheet1.xml", "<w><c><v>1234567.25</v></c></w>", "1234567.25", false},
      {"xl/worksheets/sheet1.xml", "<w><c><v>1234567</v></c></w>", "1234567", true},
      {"xl/sharedStrings.xml", "<w><c><v>1234567.25</v></c></w>", "1234567.25", true},
      {"docProps/app.xml", "<P><Pages>Anna Lee</Pages><TotalTime><!--Anna Lee--></TotalTime></P>", "Anna Lee",
       true},  // a comment is read even inside a skipped element
      {"docProps/app.xml", "<P><Pages x=\"Anna Lee\">Anna Lee</Pages></P>", "Anna Lee", false},
      {"word/fontTable.xml", "<f>Anna Lee</f>", "Anna Lee", false},
      // A bookmark's name, a link to it and a field naming it join the words with underscores.
      {"word/header1.xml", "<h><bookmarkStart name=\"Anna_Lee\"/></h>", "Anna Lee", true},
      {"word/header1.xml", "<h><hyperlink anchor=\"_Anna_Lee_2\"/></h>", "Anna Lee", true},
      {"word/header1.xml", "<h><instrText> REF Anna_Lee \\h </instrText></h>", "Anna Lee", true},
      // Another writer makes the identifier of a heading in lower case joined by hyphens.
      {"word/header1.xml", "<h><bookmarkStart name=\"anna-lee-statement\"/></h>", "Anna Lee", true},
      {"word/header1.xml", "<h><hyperlink anchor=\"anna_lee\"/></h>", "Anna Lee", true},
      {"word/header1.xml", "<h><instrText> REF anna-lee \\h </instrText></h>", "Anna Lee", true},
      {"word/header1.xml", "<h><bookmarkStart name=\"annalee\"/><x y=\"anna- lee\"/></h>", "Anna Lee", false},
      // A style the user named is the user's text; a built-in one's name is the program's.
      {"word/styles.xml", "<s><style customStyle=\"1\"><name val=\"Anna Lee Quote\"/></style></s>",
       "Anna Lee", true},
      {"word/styles.xml", "<s><style customStyle=\"1\"/><style><name val=\"Anna Lee\"/></style></s>",
       "Anna Lee", false},
      {"word/media/image1.png", "Anna Lee", "Anna Lee", true},  // no picture: read as bytes
      // Characters a reader shows as nothing, in a text, an attribute and a link target.
      {"docProps/app.xml", "<P><Company>An\u200bna Le\u2060e</Company></P>", "Anna Lee", true},
      {"word/header1.xml", "<h><t>anna.lee@\u200bexample.com</t></h>", "anna.lee@example.com", true},
      {"word/header1.xml", "<h><x author=\"Anna\u200dLee\"/></h>", "Anna Lee", true},
      {"word/_rels/header1.xml.rels",
       "<Relationships><Relationship Id=\"a\" Target=\"mailto:anna.lee%E2%80%8B@x.org\" "
       "TargetMode=\"External\"/></Relationships>",
       "anna.lee@x.org", true},
  };
  for (const Case& c : cases) {
    const std::string pkg = package_of({{c.part, c.xml}});
    EXPECT_EQ(scan(pkg, std::vector<Value>{{c.value, "x"}}).size(), c.found ? 1u : 0u)
        << c.part << ": " << c.xml;
  }
}

TEST(PackageScan, OneRecordPerPlaceInPlaceOrder) {
  const std::string pkg = package_of({
      {"word/header2.xml", "<h><t>Anna Lee</t><t>Bob Kay</t><t>Anna Lee and Anna Lee</t></h>"},
      {"word/header1.xml", "<h a=\"Bob Kay\"><t>Anna Lee</t></h>"},
      {"docProps/core.xml", "<c><creator>Bob Kay</creator></c>"},
  });
  const std::vector<Value> values = {{"Bob Kay", "person"}, {"Anna Lee", "person"}};
  const std::string bob = rescan::digest16("Bob Kay");
  const auto props = package::part_place("docProps/core.xml");
  const auto h1 = package::part_place("word/header1.xml");
  const auto h2 = package::part_place("word/header2.xml");
  ASSERT_NE(h1.number, h2.number);
  EXPECT_EQ(scan(pkg, values), (std::vector<Found>{
                                   {std::string(h1.label), h1.number, {}, ANNA_D},
                                   {std::string(h1.label), h1.number, {Holder::Kind::Attr, "a"}, bob},
                                   {std::string(h2.label), h2.number, {}, bob},
                                   {std::string(h2.label), h2.number, {}, ANNA_D},
                                   {std::string(props.label), props.number, {}, bob},
                               }));
}

TEST(PackageScan, BrokenPartIsScannedAsPlainText) {
  const std::string xml = "<h><t a=\"O&apos;Neil\">ANNA LEE</t><t>Bob Kay</u></h>";
  const std::string pkg = package_of({{"word/header1.xml", xml}});
  const std::vector<Value> values = {{"Anna Lee", "p"}, {"O'Neil", "p"}, {"Bob Kay", "p"}};
  // Every value anywhere, mapped ranges included, as Text.
  rescan::MappedRanges mapped;
  mapped["word/header1.xml"] = {{0, xml.size()}};
  const auto found = scan(pkg, values, mapped);
  ASSERT_EQ(found.size(), 3u);
  for (const Found& f : found) EXPECT_EQ(f.holder, Holder{});
  // Bytes that are not UTF-8 are read with replacement.
  const std::string bad = package_of({{"word/header1.xml", "<h>\xFF Anna Lee</h>"}});
  EXPECT_EQ(scan(bad, values).size(), 1u);
}

TEST(PackageScan, MappedRangesHideOnlyWhatTheyCover) {
  const std::string xml = "<h><t>Anna Lee</t><t a=\"Bob Kay\">x</t><t>Bob Kay</t></h>";
  const std::size_t anna = xml.find("Anna"), attr = xml.find("Bob");
  rescan::MappedRanges mapped;
  mapped["word/header1.xml"] = {{anna, anna + 8}, {attr, attr + 7}};
  const std::string pkg = package_of({{"word/header1.xml", xml}});
  const auto found = scan(pkg, std::vector<Value>{{"Anna Lee", "p"}, {"Bob Kay", "p"}}, mapped);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].holder, Holder{});
  EXPECT_EQ(found[0].digest, rescan::digest16("Bob Kay"));
}

std::string utf16(std::string_view ascii, bool little_endian) {
  std::string out;
  for (const char c : ascii) out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

// Bytes of a file that is no text: every spelling a program writes a value in, and nothing that
// random bytes make up.
TEST(BytesScan, FindsValuesInTheEncodingsProgramsWrite) {
  struct Case {
    const char* what;
    std::string bytes;
    Indices found;
  };
  const std::vector<Value> values = {{"Anna Lee", "p"}, {"O'Neil", "p"}, {"Li", "p"}, {"Bob", "p"}};
  const auto chunk = [](std::string_view type, std::string_view data) {
    return std::string{'\0', '\0', '\0', static_cast<char>(data.size())} + std::string(type) +
           std::string(data) + std::string(4, '\0');
  };
  const std::string png_head = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", "");
  const Case cases[] = {
      {"UTF-16LE", "\xD0\xCF" + utf16("to Anna Lee.", true), {0}},
      {"UTF-16BE", utf16("ANNA LEE", false), {0}},
      {"XML-escaped", "a=\"O&apos;Neil\"", {1}},
      {"UTF-8 between zero bytes", std::string("\0Anna Lee\0", 10), {0}},
      {"a short value as a word, in UTF-16", std::string(2, '\0') + utf16(" Bob ", true), {3}},
      {"a short value inside a word", utf16("Bobby", true), {}},
      {"forms under five bytes are not searched", "\x01Li\x01 \x01Bob\x01" + utf16(" Li ", true), {}},
      {"pixel data is not read", png_head + chunk("IDAT", "Anna Lee") + chunk("IEND", ""), {}},
      {"a picture's text chunk is", png_head + chunk("tEXt", "Anna Lee") + chunk("IEND", ""), {0}},
      {"a damaged picture is read whole", png_head + chunk("IDAT", "Anna Lee"), {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(rescan::scan_bytes(c.bytes, values), c.found) << c.what;
}

// A file that is neither XML nor text the model maps is read as bytes, its place naming it; one the
// model maps (an embedded text file) is left to the paragraph test.
TEST(PackageScan, OtherEntriesAreReadAsBytes) {
  const std::string pkg =
      package_of({{"word/embeddings/oleObject1.bin", "\xD0\xCF" + utf16("Anna Lee", true)},
                  {"word/embeddings/notes.txt", "Call Anna Lee"},
                  {"word/media/", ""}});
  auto hits = rescan::scan_package_for_leaks_except(pkg, ANNA, {}, {}, {});
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].place->entry, "word/embeddings/notes.txt");
  EXPECT_EQ((*hits)[1].place->entry, "word/embeddings/oleObject1.bin");
  rescan::MappedRanges mapped;
  mapped["word/embeddings/notes.txt"] = {{5, 13}};
  hits = rescan::scan_package_for_leaks_except(pkg, ANNA, mapped, {}, {});
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].place->entry, "word/embeddings/oleObject1.bin");
}

// An embedded HTML or RTF file is read outside the text its paragraphs map: comments and attributes,
// the destinations of RTF a reader does not show. What its paragraphs hold is the paragraph test's.
TEST(PackageScan, EmbeddedHtmlAndRtfAreReadOutsideTheirParagraphs) {
  const std::string pkg = package_of({
      {"word/document.xml", doc(para("x"))},
      {"word/embeddings/a.htm", "<p>Hello</p><!-- Anna Lee --><p data-x=\"Anna&#32;Lee\">x</p>"},
      {"word/embeddings/b.htm", "<p>Anna <b>Lee</b> &lt; <anna.lee@x.pl></p>"},
      {"word/embeddings/c.rtf", "{\\rtf1{\\info{\\author Anna Lee}}Hello\\par}"},
      {"word/embeddings/d.rtf", "{\\rtf1 Anna {\\b Lee}\\par}"},
      {"word/embeddings/e.txt", "Anna Lee"},
  });
  const auto opened = docx::DocxDocument::open_as(pkg, docx::Format::Docx);
  ASSERT_TRUE(opened) << opened.error().message();
  const std::vector<Value> values = {{"Anna Lee", "person"}, {"anna.lee@x.pl", "email"}};
  const auto hits = rescan::scan_package_for_leaks_except(pkg, values, opened->mapped_ranges(), {}, {});
  ASSERT_TRUE(hits) << hits.error().message();
  std::set<std::string> entries;
  for (const LeakHit& h : *hits) entries.insert(h.place->entry + " " + h.label);
  EXPECT_EQ(entries, (std::set<std::string>{"word/embeddings/a.htm person", "word/embeddings/b.htm email",
                                            "word/embeddings/c.rtf person"}));
}

TEST(PackageScan, EmbeddedPackagesTwoLevelsDeep) {
  const std::string level2 = package_of({{"word/document.xml", doc(para("Deep Two"))}});
  const std::string workbook = package_of({{"xl/sharedStrings.xml", "<sst><si><t>Anna Lee</t></si></sst>"},
                                           {"xl/embeddings/Microsoft_Word_Document5.docx", level2}});
  const std::string pkg = package_of({{"word/document.xml", doc(para("x"))},
                                      {"word/embeddings/Microsoft_Excel_Worksheet3.xlsx", workbook},
                                      {"docProps/app.xml", "<P><Company>Anna Lee</Company></P>"}});
  const std::vector<Value> values = {{"Anna Lee", "p"}, {"Deep Two", "p"}, {"Deep Three", "p"}};
  const auto found = scan(pkg, values);
  const auto props = package::part_place("docProps/app.xml");
  EXPECT_EQ(found, (std::vector<Found>{
                       {"object", 3, {}, ANNA_D},
                       {"object", 3, {}, rescan::digest16("Deep Two")},
                       {std::string(props.label), props.number, {}, ANNA_D},
                   }));
}

// Parts are read several at a time: a package of many parts finds in each exactly what a package of
// that part alone finds, among them large parts, binary entries and an embedded package.
TEST(PackageScan, ManyPartsFindWhatEachFindsAlone) {
  std::vector<Value> values;
  std::vector<zip_fixture::Entry> entries;
  for (int k = 1; k <= 12; ++k) {
    const std::string name = "Person" + std::string(1, static_cast<char>('A' + k)) + " Lee";
    values.push_back({name, "person"});
    std::string body = "<h><t>" + name + "</t>";
    // Every third part is large, so that its scan is still running when later parts are read.
    if (k % 3 == 0) body += std::string(std::size_t{1} << 20, ' ');
    entries.push_back({"word/header" + std::to_string(k) + ".xml", body + "</h>"});
  }
  entries.push_back({"word/media/blob.bin", "\x01" + values[0].text + "\x02"});
  entries.push_back(
      {"word/embeddings/Microsoft_Excel_Worksheet3.xlsx",
       package_of({{"xl/sharedStrings.xml", "<sst><si><t>" + values[5].text + "</t></si></sst>"}})});
  entries.push_back({"docProps/app.xml", "<P><Company>" + values[11].text + "</Company></P>"});
  const auto line = [](const Found& f) {
    return f.label + "/" + (f.number ? std::to_string(*f.number) : "-") + "/" + f.holder.name + "/" +
           f.digest;
  };
  std::vector<std::string> alone;
  for (const zip_fixture::Entry& e : entries)
    for (const Found& f : scan(package_of({e}), values)) alone.push_back(line(f));
  std::vector<std::string> together;
  for (const Found& f : scan(package_of(entries), values)) together.push_back(line(f));
  EXPECT_EQ(alone.size(), 15u);
  std::ranges::sort(alone);
  std::ranges::sort(together);
  EXPECT_EQ(together, alone);
}

// Large parts outside the text model read ahead (`read_parts_ahead`) give the re-scan the same finds
// as reading them then: in attributes (once or repeated), text nodes, texts joined across nodes,
// comments, CDATA, form field values, numbers, links and parts that are no XML; and a part whose
// bytes changed since, or that now has mapped ranges or marked links, is read again.
TEST(PackageScan, PartsReadAheadFindWhatTheScanFinds) {
  const std::string padding(40u << 10, ' ');  // past the size of parts read ahead
  const std::string styles =
      "<w:styles xmlns:w=\"urn:w\"><w:style w:customAttr=\"Anna Lee\"/><w:style w:customAttr=\"Anna Lee\"/>"
      "<w:p><w:t>Bob</w:t><w:t>Kay</w:t></w:p><!-- Carla Diaz --><w:x><![CDATA[Dan Eve]]></w:x>"
      "<w:y w:num=\"41112222\"/><w:ffData><w:default w:val=\"Eve Fox\"/></w:ffData>" +
      padding + "</w:styles>";
  const std::string clean =
      "<w:styles xmlns:w=\"urn:w\"><w:style w:customAttr=\"x\"/>" + padding + "</w:styles>";
  const std::string broken = "<w:styles xmlns:w=\"urn:w\"><w:t>Anna Lee</w:x>" + padding + "</w:styles>";
  const std::string rels =
      "<Relationships xmlns=\"urn:r\"><Relationship Id=\"rId1\" Type=\"urn:h\" "
      "Target=\"https://x.org/anna%20lee\" TargetMode=\"External\"/>" +
      padding + "</Relationships>";
  const auto word = [&](const std::string& styles_xml) {
    return package_of({{"word/document.xml", doc(para("Anna Lee"))},
                       {"word/styles.xml", styles_xml},
                       {"word/_rels/settings.xml.rels", rels}});
  };
  const std::vector<Value> values = {{"Anna Lee", "p"}, {"Bob Kay", "p"}, {"Carla Diaz", "p"},
                                     {"Dan Eve", "p"},  {"Eve Fox", "p"}, {"4111 2222", "n"}};
  const std::size_t at = styles.find("Anna Lee"), again = styles.find("Anna Lee", at + 1);
  rescan::MappedRanges mapped;
  mapped["word/styles.xml"] = {{at, at + 8}, {again, again + 8}};
  package::LinkMarks marks;
  marks["word/_rels/settings.xml.rels"].push_back({"https://x.org/anna%20lee", {{14, 24}}});
  struct Case {
    const char* what;
    std::string ahead_of, scanned;
    rescan::MappedRanges mapped;
    package::LinkMarks marks;
    std::size_t finds;
  };
  // Six finds in the styles, one in the link, one in the body text (not mapped here).
  const Case cases[] = {
      {"same bytes", word(styles), word(styles), {}, {}, 8},
      {"values added since", word(clean), word(styles), {}, {}, 8},
      {"values gone since", word(styles), word(clean), {}, {}, 2},
      {"mapped ranges now", word(styles), word(styles), mapped, {}, 7},
      {"marked links now", word(styles), word(styles), {}, marks, 7},
      {"no XML", word(broken), word(broken), {}, {}, 3},
  };
  for (const Case& c : cases) {
    const auto ahead = rescan::read_parts_ahead(c.ahead_of);
    ASSERT_TRUE(ahead) << c.what;
    auto hits = rescan::scan_package_for_leaks_except(c.scanned, values, c.mapped, {}, c.marks, ahead.get());
    ASSERT_TRUE(hits) << c.what;
    const std::vector<Found> found = found_of(*hits);
    EXPECT_EQ(found, scan(c.scanned, values, c.mapped, c.marks)) << c.what;
    EXPECT_EQ(found.size(), c.finds) << c.what;
  }
  // Only Word packages are read ahead, and only their large parts.
  EXPECT_FALSE(rescan::read_parts_ahead("not a zip"));
  EXPECT_FALSE(rescan::read_parts_ahead(package_of({{"word/styles.xml", styles}})));
  EXPECT_FALSE(
      rescan::read_parts_ahead(package_of({{"xl/workbook.xml", "<w/>"}, {"xl/styles.xml", styles}})));
  EXPECT_FALSE(rescan::read_parts_ahead(package_of({{"word/document.xml", doc(para("x"))}})));
}

// A package the scan does not read (one level too deep, or damaged) fails the scan, naming the object.
TEST(PackageScan, EmbeddedPackagesNotReadFailTheScan) {
  const std::string level3 = package_of({{"word/document.xml", doc(para("Deep Three"))}});
  const std::string level2 =
      package_of({{"word/document.xml", doc(para("Deep Two"))}, {"word/embeddings/Document9.docx", level3}});
  struct Case {
    std::string inner_name;
    std::string inner;
    docx::DocxError::Kind kind;
    std::string object;
  };
  const Case cases[] = {
      {"xl/embeddings/Microsoft_Word_Document5.docx", level2, docx::DocxError::Kind::EmbeddedTooDeep,
       "word/embeddings/Book3.xlsx!xl/embeddings/Microsoft_Word_Document5.docx!word/embeddings/"
       "Document9.docx"},
      {"xl/embeddings/broken.docx", "not a zip", docx::DocxError::Kind::EmbeddedUnreadable,
       "word/embeddings/Book3.xlsx!xl/embeddings/broken.docx"},
  };
  for (const Case& c : cases) {
    const std::string workbook =
        package_of({{"xl/sharedStrings.xml", "<sst><si><t>x</t></si></sst>"}, {c.inner_name, c.inner}});
    const std::string pkg =
        package_of({{"word/document.xml", doc(para("x"))}, {"word/embeddings/Book3.xlsx", workbook}});
    const std::vector<Value> values = {{"Deep Three", "p"}};
    const auto found = rescan::scan_package_for_leaks_except(pkg, values, {}, {}, {});
    ASSERT_FALSE(found) << c.inner_name;
    EXPECT_EQ(found.error().kind, c.kind) << c.inner_name;
    EXPECT_EQ(found.error().detail, c.object) << c.inner_name;
  }
}

// ---- paragraph test

struct Para {
  std::size_t paragraph;
  std::uint8_t tag;
  std::string digest;
  friend bool operator==(const Para&, const Para&) = default;
};

std::vector<Para> paras(const Texts& paragraphs, const std::vector<Value>& values, const Texts& kept = {},
                        const Texts& placeholders = {}, const Texts& enclosing = {}) {
  std::vector<Para> out;
  for (const LeakHit& h : rescan::scan_for_leaks_in(paragraphs, values, kept, placeholders, {}, enclosing)) {
    EXPECT_FALSE(h.place);
    out.push_back({h.paragraph, h.tag, h.digest});
  }
  return out;
}

TEST(ParagraphScan, PassOneTags) {
  const std::vector<Para> survivor = {{0, 1, ANNA_D}};
  EXPECT_EQ(paras({"Contact Anna Lee"}, ANNA), survivor);
  EXPECT_EQ(paras({"Contact Anna Lee, Anna Lee"}, ANNA), survivor);
  EXPECT_EQ(paras({"Contact Anna Lee"}, ANNA, {"Anna Lee"}), (std::vector<Para>{{0, 0, ANNA_D}}));
  EXPECT_EQ(paras({"Contact Anna Lee"}, ANNA, {"Bob Kay"}), survivor);
  EXPECT_EQ(paras({"Contact Anna Lee"}, ANNA, {}, {}, {"Contact Anna Lee"}),
            (std::vector<Para>{{0, 3, ANNA_D}}));
  EXPECT_EQ(paras({"Contact Anna Lee; Anna Lee"}, ANNA, {}, {}, {"Contact Anna Lee"}), survivor);
  EXPECT_EQ(paras({"x", "Room X"}, std::vector<Value>{{"X", "custom"}}),
            (std::vector<Para>{{1, 1, rescan::digest16("X")}}));
  const auto hits = rescan::scan_for_leaks_in(Texts{"Contact Anna Lee"}, ANNA, {}, {}, {}, {});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].chars, 8u);
  EXPECT_EQ(hits[0].label, "person");
}

// A hit counts as enclosed when every place of the value lies inside a place of an enclosing text;
// the places of one text are taken from the left, each after the end of the last.
TEST(ParagraphScan, HitsInsideEnclosingTexts) {
  struct Case {
    const char* paragraph;
    Texts enclosing;
    std::uint8_t tag;
  };
  const Case CASES[] = {
      {"Contact Anna Lee and Contact Anna Lee", {"[Person 1]", "Contact Anna Lee", "Lee"}, 3},
      // Two texts starting at the same place: the longer one holds the hit.
      {"Contact Anna Lee", {"Contact", "Contact Anna Lee"}, 3},
      {"Contact Anna Lee", {"Contact Anna Lee", "Contact Anna Lee"}, 3},
      // The text's places do not overlap: the third name is outside both.
      {"Anna Lee Anna Lee Anna Lee", {"Anna Lee Anna Lee"}, 1},
      {"Anna Lee Anna Lee Anna Lee", {"Anna Lee Anna Lee", "Lee Anna Lee"}, 1},
      {"Anna Lee Anna Lee Anna Lee", {"Anna Lee Anna Lee", " Anna Lee"}, 3},
      {"Contact Anna Lee", {"", "Anna Le", "nna Lee!"}, 1},
  };
  for (const Case& c : CASES) {
    EXPECT_EQ(paras({c.paragraph}, ANNA, {}, {}, c.enclosing), (std::vector<Para>{{0, c.tag, ANNA_D}}))
        << c.paragraph << " / " << c.enclosing.size();
  }
}

TEST(ParagraphScan, PassTwoJoinsParagraphs) {
  EXPECT_EQ(paras({"Signed: Anna", "Lee, Director"}, ANNA), (std::vector<Para>{{0, 1, ANNA_D}}));
  EXPECT_EQ(paras({"Signed: Anna", "Lee, Director"}, ANNA, {"Anna Lee"}),
            (std::vector<Para>{{0, 0, ANNA_D}}));
  EXPECT_EQ(paras({"Signed: Anna Lee"}, std::vector<Value>{{"Anna Lee", "person"}, {"Lee", "person"}}),
            (std::vector<Para>{{0, 1, ANNA_D}, {0, 1, rescan::digest16("Lee")}}));
  EXPECT_EQ(paras({"Signed: Anna", "Lee"}, std::vector<Value>{{"Anna", "person"}, {"Lee", "person"}}),
            (std::vector<Para>{{0, 1, rescan::digest16("Anna")}, {1, 1, rescan::digest16("Lee")}}));
  // A number cut in the middle of a word is no address leak, but a value class needs no boundary test.
  const Texts split = {"Suite 12", "34"};
  EXPECT_EQ(paras(split, std::vector<Value>{{"Suite 1234", "address"}}), std::vector<Para>{});
  EXPECT_EQ(paras(split, std::vector<Value>{{"Suite 1234", "ACCOUNT_NUMBER"}}),
            (std::vector<Para>{{0, 1, rescan::digest16("Suite 1234")}}));
  // Hyphenated over the break, or begun inside the paragraph before: the boundary passes.
  EXPECT_EQ(paras({"Suite 12-", "34"}, std::vector<Value>{{"Suite 1234", "address"}}).size(), 1u);
  EXPECT_EQ(paras({"at Suite 12", "34"}, std::vector<Value>{{"Suite 1234", "address"}}).size(), 1u);
  // An e-mail address a line break cuts after its "@" or a "."; a word that only ends like it does not.
  const std::vector<Value> mail = {{"anna.falcon@example.com", "EMAIL"}};
  const std::vector<Para> mail_hit = {{0, 1, rescan::digest16("anna.falcon@example.com")}};
  EXPECT_EQ(paras({"Write to anna.falcon@", "example.com today."}, mail), mail_hit);
  EXPECT_EQ(paras({"Write to anna.falcon@example.", "com today."}, mail), mail_hit);
  EXPECT_EQ(paras({"Write to anna.falcon@", "example.community"}, mail), std::vector<Para>{});
  EXPECT_EQ(paras({"Write to [Email A]", "today."}, mail), std::vector<Para>{});
}

// A long document is read in windows: a value split over every pair of paragraphs is found at each
// break, the breaks between windows included, once each.
TEST(ParagraphScan, PassTwoFindsEveryBreakOfALongDocument) {
  const std::string filler(100, 'x');
  Texts paragraphs;
  std::vector<Para> want;
  for (std::size_t i = 0; paragraphs.size() < 20'000; ++i) {  // 2.3 MB: three windows
    paragraphs.push_back(filler + " Signed: Anna");
    paragraphs.push_back("Lee, Director " + filler);
    want.push_back({2 * i, 1, ANNA_D});
  }
  EXPECT_EQ(paras(paragraphs, ANNA), want);
  // Asked to stop, the scan ends before it has read the document.
  std::size_t asked = 0;
  const auto stopped =
      rescan::scan_for_leaks_in(paragraphs, ANNA, {}, {}, {}, {}, [&] { return ++asked > 10; });
  EXPECT_EQ(asked, 11u);
  EXPECT_TRUE(stopped.empty());
}

TEST(ParagraphScan, NoNeedlesNoRecords) {
  EXPECT_EQ(paras({"a", "b"}, std::vector<Value>{{"--", "x"}}), std::vector<Para>{});
  EXPECT_EQ(paras({}, ANNA), std::vector<Para>{});
}

}  // namespace

namespace {

std::string place_dump(const std::vector<rescan::LeakHit>& hits) {
  std::string out;
  for (const auto& h : hits) {
    out += h.place->label + (h.place->number ? " " + std::to_string(*h.place->number) : "");
    out += h.place->holder.kind == rescan::Holder::Kind::Link   ? " link"
           : h.place->holder.kind == rescan::Holder::Kind::Attr ? " attr " + h.place->holder.name
                                                                : "";
    out += ": " + h.label + "\n";
  }
  return out;
}

}  // namespace

TEST(MessageRescan, DecodesEveryPartOutsideTheParagraphs) {
  const std::string message =
      "Subject: John Smith\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000 (John Smith)\r\n"
      "Content-Type: multipart/mixed; boundary=B\r\n\r\n"
      "--B\r\nContent-Type: text/html\r\n\r\n<p title=\"x\">John Smith <a "
      "href=\"tel:%2B44%20207%20946%200958\">"
      "call</a><!-- John Smith --></p>\r\n"
      "--B\r\nContent-Type: message/rfc822\r\n\r\nSubject: =?utf-8?b?Sm9obiBTbWl0aA==?=\r\n\r\nhi\r\n"
      "--B\r\nContent-Type: application/octet-stream; name=\"=?utf-8?q?John_Smith?=.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nbm90ZTogKzQ0IDIwIDc5NDYgMDk1OA==\r\n"  // note: +44 20 7946
                                                                                       // 0958
      "--B\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nSm9obiBTbWl0aA==\r\n"
      "--B--\r\n";
  const auto doc = eml::EmlDocument::open(message);
  ASSERT_TRUE(doc.has_value());
  const std::vector<rescan::Value> values = {{"John Smith", "person"}, {"+44 20 7946 0958", "phone"}};
  const std::vector<std::size_t> skip = {4};  // the PDF: its own writer checked it
  EXPECT_EQ(place_dump(rescan::scan_message_for_leaks(*doc, skip, values, {})),
            "mailheaders: person\n"     // the comment of Date (Subject is a paragraph)
            "mailheaders 2: person\n"   // the attached message's encoded subject, decoded
            "mailheaders 3: person\n"   // the encoded name parameter
            "mailpart 1: person\n"      // the HTML comment (the text is a paragraph)
            "mailpart 1 link: phone\n"  // the link target, percent-encoded and spaced otherwise
            "mailpart 3: phone\n");     // the base64 body
  EXPECT_EQ(place_dump(rescan::scan_message_for_leaks(*doc, skip, {}, {})), "");
}

// Text a reader keeps outside every paragraph: a multipart's preamble and epilogue, a style sheet, and a
// flowed body's lines as they run on into one another.
TEST(MessageRescan, PreambleEpilogueStyleSheetsAndFlowedLines) {
  const std::string message =
      "Subject: s\nContent-Type: multipart/mixed; boundary=B\n\nFor John Smith\n"
      "--B\nContent-Type: text/html\n\n<style>p{content:'John Smith'}</style><p>x</p>\n"
      "--B\nContent-Type: text/plain; format=flowed\n\nCall John \nSmith today\n"
      "--B--\nFrom John Smith\n";
  const auto doc = eml::EmlDocument::open(message);
  ASSERT_TRUE(doc.has_value());
  const std::vector<rescan::Value> values = {{"John Smith", "person"}};
  EXPECT_EQ(place_dump(rescan::scan_message_for_leaks(*doc, {}, values, {})),
            "mailpart 0: person\n"    // the preamble and the epilogue
            "mailpart 1: person\n"    // the style sheet
            "mailpart 2: person\n");  // the flowed lines, run on
  const auto plain =
      eml::EmlDocument::open("Subject: s\nContent-Type: text/plain\n\nCall John \nSmith today\n");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(place_dump(rescan::scan_message_for_leaks(*plain, {}, values, {})), "");
}

// A picture's compressed pixels are no text: a run of digits there that happens to spell a ticked
// number is no leak, while the same number in one of the picture's texts is.
TEST(MessageRescan, PicturePixelsAreNoTextButPictureTextsAre) {
  const auto chunk = [](std::string_view type, std::string_view data) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((data.size() >> shift) & 0xFF);
    out += type;
    out += data;
    out += std::string(4, '\0');  // the CRC, which no reader here checks
    return out;
  };
  const std::string ihdr("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13);
  const auto png = [&](std::string_view text) {
    std::string out = "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr);
    if (!text.empty()) out += chunk("tEXt", text);
    return out + chunk("IDAT", "\x01 345 \x02") + chunk("IEND", "");
  };
  const auto message = [](const std::string& picture) {
    return "Subject: s\nContent-Type: multipart/related; boundary=B\n\n"
           "--B\nContent-Type: text/html\n\n<p>Order 345</p><img src=\"cid:p\">\n"
           "--B\nContent-Type: image/png\nContent-ID: <p>\nContent-Transfer-Encoding: base64\n\n" +
           eml::base64_lines(picture, "\n") + "\n--B--\n";
  };
  const std::vector<rescan::Value> values = {{"345", "postcode"}, {"Rosamund Pemberton", "person"}};
  const auto pixels = eml::EmlDocument::open(message(png("")));
  ASSERT_TRUE(pixels.has_value());
  EXPECT_EQ(place_dump(rescan::scan_message_for_leaks(*pixels, {}, values, {})), "");
  const auto texts = eml::EmlDocument::open(message(png(std::string("Author\0Rosamund Pemberton", 25))));
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(place_dump(rescan::scan_message_for_leaks(*texts, {}, values, {})), "mailpart 2: person\n");
}

// A file uuencoded in a text body is shown by mail programs as an attachment: its data is read, even
// where an edit changed its "begin" line.
TEST(MessageRescan, UuencodedFilesInTextBodies) {
  const std::vector<rescan::Value> values = {{"John Smith", "person"}};
  const struct {
    std::string_view body, dump;
  } CASES[] = {
      // "Dear John Smith" uuencoded.
      {"Content-Type: text/plain\n\nSee below.\nbegin 644 note.txt\n/1&5A<B!*;VAN(%-M:71H\n`\nend\n",
       "mailpart 0: person\n"},
      {"Content-Type: text/plain\n\nbegin [ZIP A] note.txt\n/1&5A<B!*;VAN(%-M:71H\n`\nend\n",
       "mailpart 0: person\n"},
      {"Content-Type: text/plain\n\nbegin the meeting\nwith John Smi th\nend\n", ""},
  };
  for (const auto& c : CASES) {
    const auto doc = eml::EmlDocument::open("Subject: s\n" + std::string(c.body));
    ASSERT_TRUE(doc.has_value()) << c.body;
    EXPECT_EQ(place_dump(rescan::scan_message_for_leaks(*doc, {}, values, {})), c.dump) << c.body;
  }
}

// ---- listed names

// A rendered paragraph still holding a listed name in any writing, or a listed person's surname
// after a title, is a leak at that paragraph; a placeholder, an ordinary word, a code name's other
// case and a text the user kept are not.
TEST(ListedNames, EveryWritingLeftIsALeakAtItsParagraph) {
  const lexicon::Lexicon listed = lexicon::Lexicon::with_kinds(
      {{"Anna Falcon", "person"}, {"Mary Smith-Jones", "person"}, {"Kestrel", "CODENAME"}}, {});
  struct Case {
    std::string_view text;
    bool leak;
  };
  const Case CASES[] = {
      {"BETWEEN ANNA FALCON (the Seller)", true},
      {"cc: anna falcon", true},
      {"Claimant: FALCON, Anna", true},
      {"Falcon, A. and others", true},
      {"signed A. Falcon", true},
      {"A N N A   F A L C O N", true},
      {"\uFF21\uFF4E\uFF4E\uFF41 \uFF26\uFF41\uFF4C\uFF43\uFF4F\uFF4E", true},
      {"Anna Fal\u00ADcon", true},
      {"Anna&nbsp;Falcon", true},
      {"Mary Smith-\nJones", true},
      {"Mary Smith\u2011Jones", true},
      {"Mme FALCON a sign\u00E9.", true},
      {"Dear Ms Falcon,", true},
      {"Mrs Smith-Jones", true},
      {"[Person A] signed. Ms [Person A] agreed.", false},
      {"the falcon flew over green areas", false},
      {"a kestrel and KESTREL", false},
      {"Falconry and Annabel Falconer", false},
      {"kept: Dear Mr Falcon", false},
  };
  std::vector<std::string_view> paragraphs;
  for (const Case& c : CASES) paragraphs.push_back(c.text);
  const std::vector<std::string> kept = {"Mr Falcon"};
  const std::vector<LeakHit> hits = rescan::listed_names_in(paragraphs, listed, kept);
  for (std::size_t p = 0; p < std::size(CASES); ++p) {
    const bool found = std::any_of(hits.begin(), hits.end(), [&](const LeakHit& h) { return h.paragraph == p; });
    EXPECT_EQ(found, CASES[p].leak) << CASES[p].text;
  }
  for (const LeakHit& h : hits) {
    EXPECT_EQ(h.label, "person");
    EXPECT_FALSE(h.place);
    EXPECT_TRUE(h.digest == rescan::digest16("Anna Falcon") || h.digest == rescan::digest16("Mary Smith-Jones"));
  }
}

// A listed person still readable over two cells of a rendered row, or by the surname under a names
// heading, is a leak at each cell's paragraph; a placeholder in one of the cells, another given name
// and a cell the user kept are not.
TEST(ListedNames, APersonLeftOverTableCellsIsALeakAtEachCell) {
  const lexicon::Lexicon listed =
      lexicon::Lexicon::with_kinds({{"Anna Falcon", "person"}, {"Kestrel", "CODENAME"}}, {});
  const std::vector<std::string_view> paragraphs = {
      "Falcon",
      "Anna",  // table 1, row 0: a leak in both
      "Falcon",
      "\uFFFC",  // row 1: the given name replaced
      "Falcon",
      "Peter",  // row 2: another person
      "Name",
      "Falcon",                 // table 2: a heading row, and a surname under it
      "| ANNA | x | Falcon |",  // a pipe row
      "kept",
      "Falcon",
      "Anna"};  // table 3: the user kept the surname
  const std::vector<table_names::CellPlace> places = {{1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1},
                                                      {1, 2, 0}, {1, 2, 1}, {2, 0, 0}, {2, 1, 0},
                                                      {},        {},        {3, 0, 0}, {3, 0, 1}};
  const std::vector<std::string> kept = {"Falcon"};
  std::vector<std::size_t> at;
  for (const LeakHit& h : rescan::split_names_in(paragraphs, places, listed, {})) {
    at.push_back(h.paragraph);
    EXPECT_EQ(h.label, "person");
    EXPECT_EQ(h.digest, rescan::digest16("Anna Falcon"));
  }
  EXPECT_EQ(at, (std::vector<std::size_t>{0, 1, 7, 8, 8, 10, 11}));
  at.clear();
  for (const LeakHit& h : rescan::split_names_in(paragraphs, places, listed, kept)) at.push_back(h.paragraph);
  EXPECT_EQ(at, (std::vector<std::size_t>{1, 8, 11}));
}

// ---- listed names outside the paragraphs

namespace {

// The matter's list as the pipeline hands it to the re-scans: its names, and its terms as exact
// values ("custom"), which find only the writing listed.
const lexicon::Lexicon MATTER = lexicon::Lexicon::with_kinds(
    {{"Anna Falcon", "person"}, {"Green Areas Ltd", "organization"}, {"Kestrel", "CODENAME"}}, {});
const std::vector<Value> MATTER_VALUES = {
    {"Anna Falcon", "custom"}, {"Green Areas Ltd", "custom"}, {"Kestrel", "custom"}};

}  // namespace

TEST(ListedNamesOutside, NamesOnlyLeavesCodenamesToExactMatching) {
  const rescan::ListedNames all(MATTER, {});
  const rescan::ListedNames names(MATTER, {}, rescan::ListedNames::Terms::Names);
  EXPECT_EQ(all.terms().size(), 3u);
  ASSERT_EQ(names.terms().size(), 2u);
  EXPECT_EQ(names.terms()[0], (Value{"Anna Falcon", "person"}));
  EXPECT_EQ(names.terms()[1], (Value{"Green Areas Ltd", "organization"}));
  EXPECT_EQ(names.in("Kestrel and FALCON, Anna"), (Indices{0}));
  // Outside the paragraphs a listed name counts only as whole words, as the exact values do there.
  const lexicon::Lexicon surname = lexicon::Lexicon::with_kinds({{"Falcon", "person"}}, {});
  EXPECT_EQ(rescan::ListedNames(surname, {}).in("Falconry Ltd"), (Indices{0}));
  EXPECT_EQ(rescan::ListedNames(surname, {}, rescan::ListedNames::Terms::Names).in("Falconry Ltd"),
            Indices{});
  EXPECT_EQ(rescan::ListedNames(surname, {}, rescan::ListedNames::Terms::Names).in("FALCON Ltd"),
            (Indices{0}));
  // The prefilter passes every text a writing could stand in (the writings of the paragraph test
  // above pass it too) and dismisses texts of ASCII without a last word.
  for (const std::string_view text :
       {"falcon, anna", "F A L C O N", "\uFF26\uFF41\uFF4C\uFF43\uFF4F\uFF4E, A.", "Mme FALCON",
        "GREEN AREAS LTD", "Fal\u00ADcon"})
    EXPECT_TRUE(names.may_hold(text)) << text;
  for (const std::string_view text : {"1234 -- 5678", "the parties agree", "F A", "green areas"})
    EXPECT_FALSE(names.may_hold(text)) << text;
  EXPECT_EQ(names.in("the falcon over green areas"), Indices{});
}

// A mail's texts outside its paragraphs that still hold a listed name in another writing than the
// listed one are leaks at their places (under the label of the term's exact value, as one leak); the
// exact values alone find none of them. Ordinary words are no leak.
TEST(ListedNamesOutside, MessageHeadersAttributesAndAttachedMessages) {
  const rescan::ListedNames names(MATTER, {}, rescan::ListedNames::Terms::Names);
  struct Case {
    std::string_view name;
    std::string message;
    std::string_view dump;
  };
  const std::string html = "Subject: s\nContent-Type: text/html; charset=utf-8\n\n";
  const std::string attached =
      "Subject: s\nContent-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: text/plain\n\nhi\n"
      "--B\nContent-Type: message/rfc822\n\n";
  const Case CASES[] = {
      // The message's own From, To and Subject are paragraphs; other headers are not.
      {"resent sender's display name", "Resent-From: \"FALCON, Anna\" <a@example.com>\nSubject: s\n\nhi\n",
       "mailheaders: custom\n"},
      {"thread topic, encoded", "Thread-Topic: =?utf-8?q?Falcon=2C_A=2E?=\nSubject: s\n\nhi\n",
       "mailheaders: custom\n"},
      {"title attribute", html + "<p title=\"FALCON, Anna\">x</p>\n", "mailpart 0 attr title: custom\n"},
      {"alt attribute", html + "<p><img alt=\"A. Falcon\" src=\"cid:x\"></p>\n",
       "mailpart 0 attr alt: custom\n"},
      {"comment, titled surname", html + "<p>x</p><!-- Mme FALCON -->\n", "mailpart 0: custom\n"},
      {"organisation full-width",
       html + "<p title=\"\uFF27\uFF52\uFF45\uFF45\uFF4E \uFF21\uFF52\uFF45\uFF41\uFF53 "
              "\uFF2C\uFF54\uFF44\">x</p>\n",
       "mailpart 0 attr title: custom\n"},
      {"attached message's subject, encoded",
       attached + "Subject: =?utf-8?b?" + eml::base64_lines("Falcon, A.", "") + "?=\n\nhi\n--B--\n",
       "mailheaders 2: custom\n"},
      {"attached message's sender", attached + "From: \"FALCON, Anna\" <a@example.com>\n\nhi\n--B--\n",
       "mailheaders 2: custom\n"},
      {"controls", html + "<p title=\"the falcon over green areas\" alt=\"Falconry\">x</p><!-- Ms Anna -->\n",
       ""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const auto doc = eml::EmlDocument::open(c.message);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(place_dump(rescan::scan_message_for_leaks(*doc, {}, MATTER_VALUES, {}, &names)), c.dump);
    EXPECT_EQ(place_dump(rescan::scan_message_for_leaks(*doc, {}, MATTER_VALUES, {})), "");
  }
}

// An Office package's texts outside the paragraph model (properties, authors of comments and
// tracked changes, custom XML, a sheet's name) holding a listed name in another writing than the
// listed one are leaks at their parts; the exact values alone find none of them.
TEST(ListedNamesOutside, PackagePartsOutsideTheParagraphs) {
  const rescan::ListedNames names(MATTER, {}, rescan::ListedNames::Terms::Names);
  struct Case {
    std::string_view name;
    docx::Format format;
    std::string part, xml;
    std::string_view dump;
  };
  const Case CASES[] = {
      {"core properties' creator", docx::Format::Docx, "docProps/core.xml",
       "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\"><dc:creator>FALCON, Anna</dc:creator>"
       "</cp:coreProperties>",
       "properties: custom\n"},
      {"comment's author", docx::Format::Docx, "word/comments.xml",
       "<w:comments xmlns:w=\"urn:w\"><w:comment w:id=\"0\" w:author=\"Falcon, Anna\" w:initials=\"AF\">"
       "<w:p><w:r><w:t>ok</w:t></w:r></w:p></w:comment></w:comments>",
       "comment attr author: custom\n"},
      {"header's tracked change", docx::Format::Docx, "word/header1.xml",
       "<w:hdr xmlns:w=\"urn:w\"><w:p><w:pPr><w:rPr><w:ins w:id=\"1\" w:author=\"A. "
       "Falcon\"/></w:rPr></w:pPr>"
       "<w:r><w:t>x</w:t></w:r></w:p></w:hdr>",
       "header 1 attr author: custom\n"},
      {"custom XML", docx::Format::Docx, "customXml/item1.xml",
       "<matter><client>Falcon, A.</client><!-- \uFF27\uFF52\uFF45\uFF45\uFF4E "
       "\uFF21\uFF52\uFF45\uFF41\uFF53 \uFF2C\uFF54\uFF44 --></matter>",
       "customxml: custom\n"},
      {"sheet name", docx::Format::Xlsx, "xl/workbook.xml",
       "<workbook xmlns=\"urn:x\"><sheets><sheet name=\"FALCON, Anna\" sheetId=\"1\"/></sheets></workbook>",
       "workbook attr name: custom\n"},
      {"comment's author", docx::Format::Xlsx, "xl/comments1.xml",
       "<comments xmlns=\"urn:x\"><authors><author>Falcon, A.</author></authors><commentList>"
       "<comment ref=\"A1\" authorId=\"0\"><text><t>ok</t></text></comment></commentList></comments>",
       "comment: custom\n"},
      {"controls", docx::Format::Docx, "docProps/app.xml",
       "<Properties xmlns=\"urn:p\"><Company>The falcon over green areas</Company>"
       "<Manager>Falconry Ltd</Manager></Properties>",
       ""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    std::vector<zip_fixture::Entry> entries;
    if (c.format == docx::Format::Docx) {
      if (c.part != "word/document.xml") entries.push_back({"word/document.xml", doc(para("x"))});
    } else {
      entries.push_back({"xl/sharedStrings.xml", "<sst xmlns=\"urn:x\"><si><t>x</t></si></sst>"});
      if (c.part != "xl/workbook.xml")
        entries.push_back(
            {"xl/workbook.xml",
             "<workbook xmlns=\"urn:x\"><sheets><sheet name=\"S\" sheetId=\"1\"/></sheets></workbook>"});
    }
    entries.push_back({c.part, c.xml});
    const std::string pkg = package_of(entries);
    const auto opened = docx::DocxDocument::open_as(pkg, c.format);
    ASSERT_TRUE(opened);
    const auto mapped = opened->mapped_ranges();
    const auto with =
        rescan::scan_package_for_leaks_except(pkg, MATTER_VALUES, mapped, {}, {}, nullptr, &names);
    ASSERT_TRUE(with);
    EXPECT_EQ(place_dump(*with), c.dump);
    EXPECT_EQ(place_dump(*rescan::scan_package_for_leaks_except(pkg, MATTER_VALUES, mapped, {}, {})), "");
  }
}
