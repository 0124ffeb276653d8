#include "engine/src/pdf/vector.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/src/pdf/cjk_font.h"
#include "engine/src/pdf/fonts.h"
#include "engine/src/pdf/vector_page.h"
#include "engine/tests/support/pdf_fixtures.h"

namespace {

using pdf::PdfRedaction;
using pdf::Rect;
using pdf::vector::Fallback;
using pdf::vector::ObjectId;
using pdf::vector::Session;
using pdf_fixtures::PageSpec;
using OH = QPDFObjectHandle;

// Helvetica 10 from (10, 50): "Account " spans 10..48.91, each digit 5.56 wide.
const std::string ACCOUNT = "BT /F1 10 Tf 10 50 Td (Account 12345) Tj ET";
const Rect DIGITS{49, 45, 76.5f, 60};

PdfRedaction box(Rect r, std::string placeholder = "") {
  PdfRedaction b;
  b.rect = r;
  b.placeholder = std::move(placeholder);
  return b;
}

// A document of `pages`; `catalog` and `tree` are more entries of the catalog and the page tree root.
std::vector<std::uint8_t> make_pdf(const std::vector<PageSpec>& pages,
                                   const std::vector<std::string>& extra = {}, const std::string& info = "",
                                   const std::string& catalog = "", const std::string& tree = "") {
  std::string src = pdf_fixtures::source(pages, extra, info);
  const auto add = [&src](const std::string& head, const std::string& more) {
    if (!more.empty()) src.replace(src.find(head), head.size(), head + " " + more);
  };
  add("<< /Type /Catalog /Pages 2 0 R", catalog);
  add("<< /Type /Pages", tree);
  auto bytes = pdf_fixtures::normalise(src);
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

Session open(const std::vector<std::uint8_t>& bytes) {
  auto s = Session::open(bytes);
  if (!s) ADD_FAILURE() << s.error().message;
  return std::move(*s);
}

std::string data_of(OH stream) {
  auto d = pdf::fonts::stream_data(stream);
  return d ? *d : "<undecodable>";
}

// One page edit in a working copy of `bytes`.
struct Edit {
  explicit Edit(const std::vector<std::uint8_t>& bytes) : session(open(bytes)) {
    EXPECT_TRUE(session.load(q));
    const auto id = [](OH o) { return ObjectId{static_cast<std::uint32_t>(o.getObjectID()), 0}; };
    added = {id(q.makeIndirectObject(OH::parse("<< /Type /Font /Subtype /Type0 >>"))),
             id(q.makeIndirectObject(OH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"))),
             id(q.makeIndirectObject(OH::parse("<< /Type /ExtGState /ca 1 >>")))};
  }
  std::expected<void, Fallback> run(std::size_t page, const std::vector<PdfRedaction>& boxes) {
    return session.edit_page(q, session.pages()[page], boxes, added);
  }
  OH page(std::size_t i) { return q.getObject(static_cast<int>(session.pages()[i].first), 0); }
  // Stream k of the page's /Contents, decoded.
  std::string stream(std::size_t page_index, std::size_t k) {
    return data_of(page(page_index).getKey("/Contents").getArrayItem(static_cast<int>(k)));
  }

  Session session;
  QPDF q;
  pdf::vector::Added added;
};

std::string fallback_text(const std::expected<void, Fallback>& r) {
  return r ? "ok" : std::string(r.error().code()) + ":" + r.error().detail;
}

// ---- words as pdftotext -bbox reads them ----

struct Word {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};

double attr(const std::string& s, const std::string& name) {
  const auto at = s.find(name + "=\"");
  return at == std::string::npos ? -1 : std::stod(s.substr(at + name.size() + 2));
}

std::vector<Word> words(const std::string& pdf) {
  pdf_fixtures::TempDir dir;
  pdf_fixtures::write_file(dir.path() / "in.pdf", pdf);
  EXPECT_EQ(pdf_fixtures::run(
                {"pdftotext", "-bbox", (dir.path() / "in.pdf").string(), (dir.path() / "out.html").string()}),
            0);
  const std::string html = pdf_fixtures::read_text(dir.path() / "out.html");
  std::vector<Word> out;
  for (std::size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    const std::size_t close = html.find('>', at), end = html.find("</word>", at);
    const std::string tag = html.substr(at, close - at);
    out.push_back({attr(tag, "xMin"), attr(tag, "yMin"), attr(tag, "xMax"), attr(tag, "yMax"),
                   html.substr(close + 1, end - close - 1)});
  }
  return out;
}

const Word* word(const std::vector<Word>& ws, const std::string& text) {
  for (const Word& w : ws) {
    if (w.text == text) return &w;
  }
  return nullptr;
}

// qpdf --check's verdict on `pdf`: 0 clean, 3 warnings.
int qpdf_check(const std::string& pdf) {
  pdf_fixtures::TempDir dir;
  pdf_fixtures::write_file(dir.path() / "in.pdf", pdf);
  return pdf_fixtures::run({"qpdf", "--check", (dir.path() / "in.pdf").string()});
}

// ---- TJ rewriting ----

TEST(EditPage, RewritesShowsWithoutCoveredGlyphs) {
  struct Case {
    std::string show;  // shown from (10, 50) in Helvetica 10
    Rect box;
    std::string rewritten;
  };
  const Case CASES[] = {
      {"(Account 12345) Tj", DIGITS, "[<4163636F756E7420> -2780] TJ"},
      // the covered stretch in the middle merges with the kerning number after it
      {"[(Ac12) -100 (cc)] TJ", {20, 45, 32, 60}, "[<4163> -1212 <6363>] TJ"},
      // first glyphs covered: the number follows "[" directly
      {"[(12) -100 (ab)] TJ", {9, 45, 21, 60}, "[-1212 <6162>] TJ"},
      {"(12) Tj", {9, 45, 21, 60}, "[-1112] TJ"},
      {"[(1) 556] TJ", {9, 45, 16, 60}, "[] TJ"},
      {"(12) '", {9, 35, 21, 60}, "T* [-1112] TJ"},
      // ac = 1 adds 1 × 1000 / 10 to every removed glyph
      {"2 1 (12) \"", {9, 35, 21, 60}, "2 Tw 1 Tc T* [-1312] TJ"},
  };
  for (const Case& c : CASES) {
    const std::string content = "BT /F1 10 Tf 12 TL 10 50 Td " + c.show + " ET";
    Edit e(make_pdf({PageSpec(content)}));
    ASSERT_EQ(fallback_text(e.run(0, {box(c.box)})), "ok") << c.show;
    EXPECT_EQ(e.stream(0, 1), "BT /F1 10 Tf 12 TL 10 50 Td " + c.rewritten + " ET") << c.show;
  }
}

TEST(EditPage, GlyphTestWidensTheBoxHorizontally) {
  // "1" at size 10 from x = 10: centre 12.78; the margin is 0.02 × 10 + 0.1 = 0.3.
  struct Case {
    float x1;
    bool removed;
  };
  const Case CASES[] = {{12.78f - 0.29f, true}, {12.78f - 0.31f, false}};
  for (const Case& c : CASES) {
    Edit e(make_pdf({PageSpec("BT /F1 10 Tf 10 50 Td (1) Tj ET")}));
    ASSERT_TRUE(e.run(0, {box({0, 45, c.x1, 60})}));
    EXPECT_EQ(e.stream(0, 1).find("(1) Tj") == std::string::npos, c.removed) << c.x1;
  }
}

// A box over text drawn as outlines takes out of the content the filled subpaths it takes (a letter
// with its counter, a painting operation left with none); a shape reaching far out of the box, a
// stroked line, a shape beside it and a box over ordinary text leave the paths as they are. A path
// that also clips is not edited.
TEST(EditPage, OutlineBoxTakesTheShapesUnderIt) {
  const std::string o = "100 50 m 110 50 l 110 60 l 100 60 l 95 55 l h 102 52 m 108 52 l 108 58 l h";
  const std::string beside = "200 50 m 210 50 l 210 60 l 205 62 l 200 60 l h";
  const Rect over{88, 48, 112, 62};
  struct Case {
    const char* what;
    std::string content;
    bool outline;
    std::string edited;  // the page body, or the fallback
  };
  const Case cases[] = {
      {"letter and counter", o + " f " + beside + " f", true, "   " + beside + " f"},
      {"letter beside another in one path", o + " " + beside + " f*", true, "  " + beside + " f*"},
      {"frame around the box", "0 0 500 200 re f " + o + " f", true, "0 0 500 200 re f   "},
      {"stroked line", "95 52 m 105 58 l S", true, "95 52 m 105 58 l S"},
      {"box over ordinary text", o + " f", false, o + " f"},
      {"path that clips", "q " + o + " W f Q", true, "content:outlined text under a box sets a clip"},
  };
  for (const Case& c : cases) {
    Edit e(make_pdf({PageSpec(c.content)}));
    PdfRedaction b = box(over);
    b.outline = c.outline;
    const auto r = e.run(0, {b});
    EXPECT_EQ(r ? e.stream(0, 1) : fallback_text(r), c.edited) << c.what;
  }
}

TEST(Assemble, RemovedDigitsLeaveTheRestInPlace) {
  const std::string content = "BT /F1 10 Tf 10 50 Td (Account 12345 end) Tj ET";
  const auto input = make_pdf({PageSpec(content, "")});
  const Session s = open(input);
  const std::vector<std::vector<PdfRedaction>> boxes = {{box(DIGITS, "NUM")}};
  auto a = s.assemble(boxes, {}, {});
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(a->output);
  EXPECT_TRUE(a->fallbacks.empty());
  EXPECT_EQ(a->vector_pages, std::vector<std::size_t>{0});
  EXPECT_EQ(qpdf_check(*a->output), 0);

  const auto before = words(std::string(input.begin(), input.end()));
  const auto after = words(*a->output);
  ASSERT_TRUE(word(after, "Account"));
  EXPECT_FALSE(word(after, "12345"));
  const Word* end_before = word(before, "end");
  const Word* end_after = word(after, "end");
  ASSERT_TRUE(end_before && end_after);
  EXPECT_NEAR(end_before->x0, end_after->x0, 0.01);
  EXPECT_NEAR(end_before->y0, end_after->y0, 0.01);
  EXPECT_TRUE(word(after, "NUM"));  // the placeholder, drawn in Helvetica

  pdf_fixtures::TempDir dir;
  pdf_fixtures::write_file(dir.path() / "out.pdf", *a->output);
  EXPECT_EQ(pdf_fixtures::run({"pdftoppm", "-r", "20", "-png", (dir.path() / "out.pdf").string(),
                               (dir.path() / "page").string()}),
            0);
}

TEST(Assemble, EveryBoxOfAPageOfManyRemovesItsValue) {
  // 60 lines of "Line n code" in Helvetica 8, 6 points apart; a box over every code, given in reverse
  // order, and boxes over nothing between the lines.
  PageSpec page("");
  page.media_box = "[0 0 200 400]";
  for (int n = 0; n < 60; ++n)
    page.content += "BT /F1 8 Tf 10 " + std::to_string(380 - 6 * n) + " Td (Line" + std::to_string(n) + " " +
                    std::to_string(70000 + n) + ") Tj ET ";
  const auto input = make_pdf({page});
  const auto before = words(std::string(input.begin(), input.end()));
  std::vector<PdfRedaction> boxes;
  for (int n = 59; n >= 0; --n) {
    const Word* code = word(before, std::to_string(70000 + n));
    ASSERT_TRUE(code) << n;
    boxes.push_back(box({static_cast<float>(code->x0), static_cast<float>(400 - code->y1),
                         static_cast<float>(code->x1), static_cast<float>(400 - code->y0)}));
    boxes.push_back(
        box({150, static_cast<float>(380 - 6 * n - 4), 190, static_cast<float>(380 - 6 * n - 3)}));
  }
  const Session s = open(input);
  const std::vector<std::vector<PdfRedaction>> by_page = {boxes};
  auto a = s.assemble(by_page, {}, {});
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(a->output);
  EXPECT_TRUE(a->fallbacks.empty());
  const auto after = words(*a->output);
  for (int n = 0; n < 60; ++n) {
    EXPECT_FALSE(word(after, std::to_string(70000 + n))) << n;
    EXPECT_TRUE(word(after, "Line" + std::to_string(n))) << n;
  }
}

// ---- what a page edit leaves ----

TEST(EditPage, BoxOverNoTextKeepsTheContentBetweenQAndQ) {
  Edit e(make_pdf({PageSpec(ACCOUNT)}));
  ASSERT_TRUE(e.run(0, {box({100, 80, 150, 95})}));
  OH contents = e.page(0).getKey("/Contents");
  ASSERT_TRUE(contents.isArray());
  ASSERT_EQ(contents.getArrayNItems(), 4);
  for (OH item : contents.getArrayAsVector()) EXPECT_TRUE(item.isIndirect());
  EXPECT_EQ(e.stream(0, 0), "q\n");
  EXPECT_EQ(e.stream(0, 1), ACCOUNT);
  EXPECT_EQ(e.stream(0, 2), "\nQ\n");
  EXPECT_EQ(e.stream(0, 3), "q\n/QrvnGS gs\nq 1 0 0 1 100.00 80.00 cm\n1 g 0 0 50.00 15.00 re f\nQ\nQ\n");
}

TEST(EditPage, PageWithoutBoxes) {
  {
    Edit e(make_pdf({PageSpec(ACCOUNT)}));
    OH before = e.page(0).getKey("/Contents");
    ASSERT_TRUE(e.run(0, {}));
    EXPECT_EQ(e.page(0).getKey("/Contents").getObjGen(), before.getObjGen());
  }
  {
    Edit e(make_pdf({PageSpec("/Span <</ActualText (secret)>> BDC " + ACCOUNT + " EMC")}));
    ASSERT_TRUE(e.run(0, {}));
    EXPECT_EQ(e.stream(0, 1), "/Span BMC " + ACCOUNT + " EMC");
    EXPECT_EQ(e.stream(0, 3), "q\n/QrvnGS gs\nQ\n");
  }
}

// Text drawn at no size (a zero font size or horizontal scaling) shows nothing, yet pdftotext reads
// it: it goes from a page without boxes and from a form drawn once, and the text after it stays
// where it was.
TEST(Assemble, TextDrawnAtNoSizeGoesWithoutABox) {
  const std::string form = pdf_fixtures::stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /F1 3 0 R >> >>",
      "BT /F1 0 Tf 10 50 Td (Hollings) Tj /F1 10 Tf (Account 12345) Tj ET");
  PageSpec once("q 1 0 0 1 0 20 cm /X Do Q");
  once.resources = "<< /Font << /F1 3 0 R >> /XObject << /X 4 0 R >> >>";
  struct Case {
    const char* name;
    PageSpec page;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"font size 0", PageSpec("BT /F1 0 Tf 10 50 Td (Hollings) Tj /F1 10 Tf (Account 12345) Tj ET"), {}},
      {"horizontal scaling 0",
       PageSpec("BT /F1 10 Tf 0 Tz 10 50 Td (Hollings) Tj 100 Tz (Account 12345) Tj ET"),
       {}},
      {"form drawn once", once, {form}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = make_pdf({c.page}, c.extra);
    const std::string input(bytes.begin(), bytes.end());
    const Session s = open(bytes);
    auto a = s.assemble({}, {}, {});
    ASSERT_TRUE(a && a->output) << (a ? "no output" : a.error().message);
    EXPECT_EQ(qpdf_check(*a->output), 0);
    const std::vector<Word> before = words(input), after = words(*a->output);
    const auto reads = [](const std::vector<Word>& ws) {
      std::string all;
      for (const Word& w : ws) all += w.text + " ";
      return all;
    };
    // pdftotext may join the flat text to the word after it.
    ASSERT_NE(reads(before).find("Hol"), std::string::npos);
    EXPECT_EQ(reads(after).find("Hol"), std::string::npos) << reads(after);
    const Word* was = word(before, "12345");
    const Word* is = word(after, "12345");
    ASSERT_NE(was, nullptr);
    ASSERT_NE(is, nullptr);
    EXPECT_NEAR(is->x0, was->x0, 0.01);
    EXPECT_NEAR(is->y0, was->y0, 0.01);
  }
}

TEST(EditPage, Fallbacks) {
  const std::string form_text = pdf_fixtures::stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /F1 3 0 R >> >>", ACCOUNT);
  const std::string with_form = "<< /Font << /F1 3 0 R >> /XObject << /X 4 0 R >> >>";
  const std::string image = "q 20 0 0 10 40 40 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q";
  struct Case {
    std::string name;
    std::vector<PageSpec> pages;
    std::vector<std::string> extra;
    Rect box;
    std::string expected;
  };
  auto page_with = [](std::string content, std::string resources) {
    PageSpec p(std::move(content));
    p.resources = std::move(resources);
    return p;
  };
  const std::vector<Case> cases = {
      {"form drawn twice", {page_with("/X Do /X Do", with_form)}, {form_text}, DIGITS, "shared_form:"},
      {"form on two pages",
       {page_with("/X Do", with_form), page_with("/X Do", with_form)},
       {form_text},
       DIGITS,
       "shared_form:"},
      {"form drawn once", {page_with("/X Do", with_form)}, {form_text}, DIGITS, "ok"},
      {"inline image under the box", {PageSpec(ACCOUNT + " " + image)}, {}, {45, 45, 70, 60}, "image:"},
      {"inline image sharing an edge", {PageSpec(ACCOUNT + " " + image)}, {}, {60, 45, 70, 60}, "ok"},
      {"missing font",
       {PageSpec("BT /F9 10 Tf 10 50 Td (x) Tj ET")},
       {},
       DIGITS,
       "font:font resource /F9 is missing"},
      {"bad content", {PageSpec("BT (unterminated")}, {}, DIGITS, "content:"},
  };
  for (const Case& c : cases) {
    Edit e(make_pdf(c.pages, c.extra));
    const std::string got = fallback_text(e.run(0, {box(c.box)}));
    if (c.expected.back() == ':') {
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(EditPage, UnreadableContent) {
  Edit e(make_pdf({PageSpec(ACCOUNT), PageSpec(ACCOUNT)}));
  OH dict = e.q.makeIndirectObject(OH::parse("<< /K 1 >>"));
  e.page(0).replaceKey("/Contents", OH::newArray({dict}));
  EXPECT_EQ(fallback_text(e.run(0, {box(DIGITS)})),
            "content:content " + std::to_string(dict.getObjectID()) + " is not a stream");
  OH broken = e.q.newStream(std::string("not deflated"));
  broken.getDict().replaceKey("/Filter", OH::newName("/FlateDecode"));
  e.page(1).replaceKey("/Contents", broken);
  const std::string prefix = "content:content stream " + std::to_string(broken.getObjectID()) + ": ";
  EXPECT_EQ(fallback_text(e.run(1, {box(DIGITS)})).substr(0, prefix.size()), prefix);
}

TEST(EditPage, FormDrawnOnceIsEditedInPlace) {
  const std::string form_text = pdf_fixtures::stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /F1 3 0 R >> >>", ACCOUNT);
  PageSpec p("/X Do");
  p.resources = "<< /Font << /F1 3 0 R >> /XObject << /X 4 0 R >> >>";
  Edit e(make_pdf({p}, {form_text}));
  ASSERT_TRUE(e.run(0, {box(DIGITS)}));
  OH form = e.page(0).getKey("/Resources").getKey("/XObject").getKey("/X");
  EXPECT_EQ(data_of(form), "BT /F1 10 Tf 10 50 Td [<4163636F756E7420> -2780] TJ ET");
  EXPECT_EQ(e.stream(0, 1), "/X Do");
}

// A form referenced once but reachable from two pages, through resources they share.
TEST(EditPage, FormReachedFromAnotherPageIsShared) {
  const std::string form_text = pdf_fixtures::stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /F1 3 0 R >> >>", ACCOUNT);
  const std::string resources = "<< /Font << /F1 3 0 R >> /XObject << /X 4 0 R >> >>";
  PageSpec shared("/X Do"), inheriting("/X Do");
  shared.resources = "5 0 R";
  inheriting.resources = "null";
  {
    Edit e(make_pdf({shared, shared}, {form_text, resources}));
    EXPECT_EQ(fallback_text(e.run(0, {box(DIGITS)})), "shared_form:");
  }
  {
    Edit e(make_pdf({inheriting, inheriting}, {form_text}, "", "", "/Resources " + resources));
    EXPECT_EQ(fallback_text(e.run(1, {box(DIGITS)})), "shared_form:");
  }
}

TEST(EditPage, BoxTakesTheWritingDirection) {
  // Text written upwards from (50, 10): the box gets rotation 90 whatever the page's /Rotate.
  PageSpec p("BT /F1 10 Tf 0 1 -1 0 50 10 Tm (12345) Tj ET", "/Rotate 90");
  Edit e(make_pdf({p}));
  ASSERT_TRUE(e.run(0, {box({40, 5, 55, 40}), box({100, 50, 120, 60})}));
  const std::string overlay = e.stream(0, 3);
  EXPECT_NE(overlay.find("q 0 1 -1 0 55.00 5.00 cm\n1 g 0 0 35.00 15.00 re f\n"), std::string::npos)
      << overlay;
  // the second box covers no glyph: the page default undoes /Rotate 90
  EXPECT_NE(overlay.find("q 0 -1 1 0 100.00 60.00 cm\n1 g 0 0 10.00 20.00 re f\n"), std::string::npos)
      << overlay;
}

// ---- splices and reasons ----

TEST(Splice, AppliesSortedEdits) {
  using pdf::vector::Splice;
  struct Case {
    std::vector<Splice> splices;
    std::string expected;
  };
  const Case CASES[] = {
      {{{"X", 4, 6}, {"Y", 0, 1}}, "Ybc Xgh"},
      {{{"1", 2, 2}, {"2", 2, 2}}, "ab12c efgh"},  // insertions at one place keep their order
      {{{"X", 0, 8}}, "X"},
      {{{"X", 0, 3}, {"Y", 2, 4}}, "!overlapping or out-of-range edits"},
      {{{"X", 0, 3}, {"Y", 0, 3}}, "!overlapping or out-of-range edits"},
      {{{"X", 5, 9}}, "!overlapping or out-of-range edits"},
      {{{"X", 5, 4}}, "!overlapping or out-of-range edits"},
  };
  for (const Case& c : CASES) {
    auto r = pdf::vector::splice("abc efgh", c.splices);
    EXPECT_EQ(r ? *r : "!" + r.error().message, c.expected);
  }
}

TEST(Fallback, LabelAndCode) {
  EXPECT_EQ(Fallback::content("x").label_for("label"), "The page content could not be parsed (x)");
  EXPECT_EQ(Fallback::image().label_for("label"), "A box to paint over sits on an image");
  EXPECT_EQ(Fallback::scanned().label_for("label"), "Scanned page (text from OCR, painted over as an image)");
  EXPECT_EQ(Fallback::verification(pdf::verify::TextMoved{2, 3}).label_for("label"),
            "The edited page failed verification (2 characters outside the boxes are missing and 3 moved)");
  EXPECT_EQ(Fallback::font("f").label_for(""), std::string(Fallback::font("f").label_for("zh")));
  EXPECT_EQ(Fallback::value_shown().code(), "value_shown");
  EXPECT_EQ(Fallback::shared_form().code(), "shared_form");
}

// ---- opening ----

TEST(Session, OpenRefusals) {
  EXPECT_EQ(Session::open(std::string_view("not a pdf")).error().message.substr(0, 6), "qpdf: ");

  pdf_fixtures::TempDir dir;
  const auto plain = make_pdf({PageSpec(ACCOUNT)});
  pdf_fixtures::write_file(dir.path() / "in.pdf", std::string(plain.begin(), plain.end()));
  for (const std::string user : {"user", ""}) {
    const auto out = dir.path() / ("enc" + user + ".pdf");
    ASSERT_EQ(pdf_fixtures::run({"qpdf", "--encrypt", user, "owner", "256", "--",
                                 (dir.path() / "in.pdf").string(), out.string()}),
              0);
    auto s = Session::open(pdf_fixtures::read_file(out));
    ASSERT_FALSE(s) << user;
    EXPECT_EQ(s.error().message, "encrypted document (a password is required)");
  }
}

TEST(Session, CountsReferences) {
  PageSpec p("/X Do /X Do");
  p.resources = "<< /Font << /F1 3 0 R >> /XObject << /X 4 0 R >> >>";
  const std::string form = pdf_fixtures::stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "");
  const Session s = open(make_pdf({p, p}, {form}));
  QPDF q;
  ASSERT_TRUE(s.load(q));
  OH x = q.getObject(static_cast<int>(s.pages()[0].first), 0)
             .getKey("/Resources")
             .getKey("/XObject")
             .getKey("/X");
  EXPECT_EQ(s.references().at({static_cast<std::uint32_t>(x.getObjectID()), 0}), 2u);
  OH root = q.getTrailer().getKey("/Root");
  EXPECT_EQ(s.references().at({static_cast<std::uint32_t>(root.getObjectID()), 0}), 1u);  // from the trailer
}

// ---- resources and overlay ----

std::string font_keys(OH dict) {
  std::string out;
  for (const std::string& k : dict.getKeys()) out += k;
  return out;
}

TEST(EnsureResource, Names) {
  PageSpec p(ACCOUNT);
  p.resources = "<< /Font << /F1 3 0 R /QrvnF 3 0 R >> >>";
  Edit e(make_pdf({p}));
  const ObjectId page = e.session.pages()[0];
  for (int round = 0; round < 2; ++round) {
    auto name = pdf::vector::ensure_resource(e.q, page, "Font", "QrvnF", e.added.cjk_font);
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, "QrvnF2");
  }
  EXPECT_EQ(font_keys(e.page(0).getKey("/Resources").getKey("/Font")), "/F1/QrvnF/QrvnF2");
}

TEST(EnsureResource, WhereTheResourcesLive) {
  {  // inherited: the page gets its own copy, the parent keeps its dictionary
    PageSpec p(ACCOUNT);
    p.resources = "null";
    Edit e(make_pdf({p}, {}, "", "", "/Resources << /Font << /F1 3 0 R >> >>"));
    ASSERT_TRUE(pdf::vector::ensure_resource(e.q, e.session.pages()[0], "Font", "QrvnH", e.added.helvetica));
    EXPECT_EQ(font_keys(e.page(0).getKey("/Resources").getKey("/Font")), "/F1/QrvnH");
    EXPECT_EQ(font_keys(e.page(0).getKey("/Parent").getKey("/Resources").getKey("/Font")), "/F1");
  }
  {  // shared indirect resources: every page sees the new entry
    PageSpec p(ACCOUNT);
    p.resources = "4 0 R";
    Edit e(make_pdf({p, p}, {"<< /Font << /F1 3 0 R >> >>"}));
    ASSERT_TRUE(pdf::vector::ensure_resource(e.q, e.session.pages()[0], "Font", "QrvnH", e.added.helvetica));
    EXPECT_EQ(font_keys(e.page(1).getKey("/Resources").getKey("/Font")), "/F1/QrvnH");
  }
  {  // a /Font that is no dictionary is replaced
    PageSpec p(ACCOUNT);
    p.resources = "<< /Font 7 >>";
    Edit e(make_pdf({p}));
    ASSERT_TRUE(pdf::vector::ensure_resource(e.q, e.session.pages()[0], "Font", "QrvnH", e.added.helvetica));
    EXPECT_EQ(font_keys(e.page(0).getKey("/Resources").getKey("/Font")), "/QrvnH");
  }
}

TEST(OverlayOps, FramesFollowRotation) {
  struct Case {
    std::string rotate;  // page entry
    std::optional<int> rotation;
    std::string frame;
  };
  // The box (10, 20)-(50, 30): 40 wide, 10 high.
  const Case CASES[] = {
      {"", std::nullopt, "q 1 0 0 1 10.00 20.00 cm\n1 g 0 0 40.00 10.00 re f\n"},
      {"/Rotate 90", std::nullopt, "q 0 -1 1 0 10.00 30.00 cm\n1 g 0 0 10.00 40.00 re f\n"},
      {"/Rotate 90", 90, "q 0 1 -1 0 50.00 20.00 cm\n1 g 0 0 10.00 40.00 re f\n"},
      {"", 180, "q -1 0 0 -1 50.00 30.00 cm\n1 g 0 0 40.00 10.00 re f\n"},
      {"/Rotate -90", std::nullopt, "q 0 1 -1 0 50.00 20.00 cm\n1 g 0 0 10.00 40.00 re f\n"},
      {"/Rotate 100", std::nullopt, "q 0 -1 1 0 10.00 30.00 cm\n1 g 0 0 10.00 40.00 re f\n"},
      {"/Rotate 45", std::nullopt, "q 0 -1 1 0 10.00 30.00 cm\n1 g 0 0 10.00 40.00 re f\n"},
      {"/Rotate 44", std::nullopt, "q 1 0 0 1 10.00 20.00 cm\n1 g 0 0 40.00 10.00 re f\n"},
      {"/Rotate 180.9", std::nullopt, "q -1 0 0 -1 50.00 30.00 cm\n1 g 0 0 40.00 10.00 re f\n"},
  };
  for (const Case& c : CASES) {
    Edit e(make_pdf({PageSpec(ACCOUNT, c.rotate)}));
    const std::vector<PdfRedaction> boxes = {box({10, 20, 50, 30})};
    const std::vector<std::optional<int>> rotations = {c.rotation};
    EXPECT_EQ(pdf::vector::overlay_ops(e.q, e.session.pages()[0], boxes, rotations, "H", "F", "GS"),
              "q\n/GS gs\n" + c.frame + "Q\nQ\n")
        << c.rotate;
  }
}

TEST(SetPageContents, CompressesOnlyWhenItPays) {
  Edit e(make_pdf({PageSpec(ACCOUNT)}));
  std::string long_body;
  for (int i = 0; i < 100; ++i) long_body += "0 0 m 1 1 l S\n";
  ASSERT_TRUE(pdf::vector::set_page_contents(e.q, e.session.pages()[0], "BT ET", long_body));
  OH contents = e.page(0).getKey("/Contents");
  EXPECT_TRUE(contents.getArrayItem(1).getDict().getKey("/Filter").isNull());
  EXPECT_EQ(contents.getArrayItem(3).getDict().getKey("/Filter").getName(), "/FlateDecode");
  EXPECT_EQ(e.stream(0, 1), "BT ET");
  EXPECT_EQ(e.stream(0, 3), long_body);
}

// ---- assembly ----

struct Output {
  explicit Output(const std::string& bytes) : data(bytes) {
    q.setSuppressWarnings(true);
    q.processMemoryFile("output", data.data(), data.size());
  }
  OH page(int i) { return q.getAllPages().at(static_cast<std::size_t>(i)); }
  std::string data;
  QPDF q;
};

TEST(Assemble, ScrubsCatalogPagesAndInfo) {
  std::string catalog, page_keys;
  for (const char* k :
       {"Metadata",       "Info",     "Names",          "Outlines", "AcroForm", "OpenAction",   "AA",
        "StructTreeRoot", "MarkInfo", "Collection",     "Perms",    "Legal",    "Requirements", "SpiderInfo",
        "Threads",        "Dests",    "NeedsRendering", "DSS",      "AF",       "PieceInfo",    "URI"})
    catalog += std::string(" /") + k + " << /K 1 >>";
  for (const char* k : {"Annots", "AA", "Metadata", "PieceInfo", "Thumb", "B", "Trans", "StructParents", "AF",
                        "ID", "TemplateInstantiated", "PresSteps", "VP"})
    page_keys += std::string(" /") + k + " << /K 1 >>";
  PageSpec p(ACCOUNT, page_keys);
  p.resources = "<< /Font << /F1 3 0 R >> /Properties << /P1 << /E (secret) /ActualText (s) /X 1 >> >> >>";
  const Session s = open(make_pdf({p}, {}, "<< /Title (T) /Author (A) >>", catalog));
  const std::vector<std::pair<std::string, std::string>> marker = {{"Zoreradi.MarkerSchema", "1"},
                                                                   {"Bad name/\xC3\xA9", "\xC3\xA9"},
                                                                   {"/\xC3\xA9 ", "gone"},
                                                                   {"Tab", "a\tb"}};
  const std::vector<std::vector<PdfRedaction>> boxes = {{box(DIGITS, "\xE8\xB4\xA6\xE5\x8F\xB7")}};
  auto a = s.assemble(boxes, {}, marker);
  ASSERT_TRUE(a && a->output) << (a ? "no output" : a.error().message);
  EXPECT_EQ(qpdf_check(*a->output), 0);
  Output out(*a->output);
  EXPECT_EQ(font_keys(out.q.getRoot()), "/Pages/Type");
  EXPECT_EQ(font_keys(out.page(0)), "/Contents/MediaBox/Parent/Resources/Type");
  OH p1 = out.page(0).getKey("/Resources").getKey("/Properties").getKey("/P1");
  EXPECT_EQ(font_keys(p1), "/X");
  EXPECT_EQ(font_keys(out.page(0).getKey("/Resources").getKey("/Font")), "/F1/QrvnF");

  OH info = out.q.getTrailer().getKey("/Info");
  EXPECT_EQ(font_keys(info), "/Badname/Producer/Tab/Zoreradi.MarkerSchema");
  EXPECT_EQ(info.getKey("/Producer").getStringValue(), "Diva Zarudo");
  EXPECT_EQ(info.getKey("/Zoreradi.MarkerSchema").getStringValue(), "1");
  EXPECT_EQ(info.getKey("/Badname").getStringValue(), std::string("\xFE\xFF\x00\xE9", 4));
  EXPECT_EQ(info.getKey("/Tab").getStringValue(), std::string("\xFE\xFF\x00"
                                                              "a\x00\t\x00"
                                                              "b",
                                                              8));
}

TEST(Assemble, FallbacksAndPagesWithoutBoxes) {
  const std::vector<PageSpec> pages = {PageSpec(ACCOUNT), PageSpec("BT (open"), PageSpec("BT (open"),
                                       PageSpec(ACCOUNT)};
  const Session s = open(make_pdf(pages));
  {  // page 1 fails with its box; page 2 has no box and is written as it stands
    const std::vector<std::vector<PdfRedaction>> boxes = {{box(DIGITS)}, {box(DIGITS)}};
    auto a = s.assemble(boxes, {}, {});
    ASSERT_TRUE(a);
    ASSERT_EQ(a->fallbacks.size(), 1u);
    EXPECT_EQ(a->fallbacks[0].first, 1u);
    EXPECT_EQ(a->fallbacks[0].second.code(), "content");
    EXPECT_EQ(a->vector_pages, std::vector<std::size_t>{0});
    EXPECT_FALSE(a->output);
  }
  {
    const std::vector<std::vector<PdfRedaction>> boxes = {{box(DIGITS)}};
    auto a = s.assemble(boxes, {}, {});
    ASSERT_TRUE(a && a->output);
    EXPECT_TRUE(a->fallbacks.empty());
    Output out(*a->output);
    EXPECT_EQ(out.q.getAllPages().size(), 4u);
    // Nothing on pages 1 to 3 needed the overlay objects of this round but page 0's.
    int fonts = 0, states = 0;
    for (OH o : out.q.getAllObjects()) {
      if (o.isDictionary() && o.getKey("/Type").isName()) {
        fonts += o.getKey("/Type").getName() == "/Font";
        states += o.getKey("/Type").getName() == "/ExtGState";
      }
    }
    EXPECT_EQ(fonts, 1);  // the input's Helvetica; the placeholder is empty
    EXPECT_EQ(states, 1);
  }
  {  // no boxes at all: the round's fonts and state are dropped
    auto a = s.assemble({}, {}, {});
    ASSERT_TRUE(a && a->output);
    Output out(*a->output);
    for (OH o : out.q.getAllObjects()) {
      EXPECT_FALSE(o.isDictionary() && o.getKey("/Type").isName() &&
                   o.getKey("/Type").getName() == "/ExtGState");
      EXPECT_FALSE(o.isDictionary() && o.getKey("/Subtype").isName() &&
                   o.getKey("/Subtype").getName() == "/Type0");
    }
  }
}

// A file of several megabytes is written whole: a page left as it stands keeps its content byte for
// byte, and qpdf reads the file back clean.
TEST(Assemble, OutputLargerThanTheWritersBlocks) {
  std::string filler;
  // Inline images of printable noise that Deflate cannot shrink below the writer's blocks, with few
  // line breaks: qpdf rebuilds the fixture's missing cross-reference table in time that grows with
  // the square of the number of lines. (Comments would go; the noise has no "E", so that no reader
  // takes an "EI" in it for the end of the image.)
  std::uint32_t seed = 12345;
  while (filler.size() < (std::size_t{1} << 22)) {
    filler += "BI /W 65536 /H 1 /BPC 8 /CS /G ID ";
    for (int i = 0; i < 65536; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const char c = static_cast<char>('!' + (seed >> 24) % 93);
      filler += c < 'E' ? c : static_cast<char>(c + 1);
    }
    filler += "\nEI\n";
  }
  const std::string long_content = ACCOUNT + "\n" + filler;
  const Session s = open(make_pdf({PageSpec(long_content), PageSpec(ACCOUNT)}));
  const std::vector<std::vector<PdfRedaction>> boxes = {{}, {box(DIGITS)}};
  auto a = s.assemble(boxes, {}, {});
  ASSERT_TRUE(a && a->output);
  EXPECT_GT(a->output->size(), std::size_t{5} << 19);
  EXPECT_EQ(qpdf_check(*a->output), 0);
  Output out(*a->output);
  EXPECT_EQ(data_of(out.page(0).getKey("/Contents")), long_content);
  EXPECT_EQ(a->vector_pages, std::vector<std::size_t>{1});
}

// An expansion text inside a form drawn twice goes even when the page has no boxes.
TEST(Assemble, ScrubsSharedFormWithoutBoxes) {
  const std::string form_text = pdf_fixtures::stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /F1 3 0 R >> >>",
      "/Span << /ActualText (Hidden 98765) >> BDC " + ACCOUNT + " EMC");
  PageSpec p("/X Do /X Do");
  p.resources = "<< /Font << /F1 3 0 R >> /XObject << /X 4 0 R >> >>";
  const Session s = open(make_pdf({p, PageSpec(ACCOUNT)}, {form_text}));
  const std::vector<std::vector<PdfRedaction>> boxes = {{}, {box(DIGITS)}};
  auto a = s.assemble(boxes, {}, {});
  ASSERT_TRUE(a && a->output);
  Output out(*a->output);
  OH form = out.page(0).getKey("/Resources").getKey("/XObject").getKey("/X");
  EXPECT_EQ(data_of(form), "/Span BMC " + ACCOUNT + " EMC");
}

TEST(Assemble, PlacesRasterPages) {
  const Session s =
      open(make_pdf({PageSpec(ACCOUNT, "/Rotate 90 /CropBox [5 5 150 90]"), PageSpec(ACCOUNT)}));
  pdf::vector::RasterPage r;
  r.image = pdf::cjk_font::deflate(std::string(3 * 4, '\xFF'));
  r.width = 2;
  r.height = 2;
  r.size = {190.5f, 90};
  r.text_ops = "BT ET\n";
  for (const bool with_cjk : {false, true}) {
    if (with_cjk) {
      r.cjk_chars = {U'\u4E2D'};
      r.latin = true;
    }
    const std::map<std::size_t, pdf::vector::RasterPage> raster = {{0, r}};
    auto a = s.assemble({}, raster, {});
    ASSERT_TRUE(a && a->output) << (a ? "no output" : a.error().message);
    EXPECT_EQ(qpdf_check(*a->output), 0);
    Output out(*a->output);
    OH page = out.page(0);
    EXPECT_EQ(font_keys(page), "/Contents/MediaBox/Parent/Resources/Type");
    EXPECT_EQ(page.getKey("/MediaBox").unparse(), "[ 0 0 190.50 90.00 ]");
    EXPECT_EQ(data_of(page.getKey("/Contents")), "q 190.50 0 0 90.00 0 0 cm /QrvnIm Do Q\nBT ET\n");
    OH image = page.getKey("/Resources").getKey("/XObject").getKey("/QrvnIm");
    EXPECT_EQ(image.getDict().getKey("/ColorSpace").getName(), "/DeviceRGB");
    EXPECT_EQ(font_keys(page.getKey("/Resources")), with_cjk ? "/Font/XObject" : "/XObject");
    if (with_cjk) {
      EXPECT_EQ(font_keys(page.getKey("/Resources").getKey("/Font")), "/QrvnF/QrvnH");
    }
  }
}

// A raster page shows its image upright and whole, whatever the page tree above it sets.
TEST(Assemble, RasterPageIgnoresInheritedRotationAndCrop) {
  const Session s =
      open(make_pdf({PageSpec(ACCOUNT), PageSpec(ACCOUNT)}, {}, "", "", "/Rotate 90 /CropBox [5 5 150 90]"));
  pdf::vector::RasterPage r;
  r.image = pdf::cjk_font::deflate(std::string(3 * 4, '\xFF'));
  r.width = 2;
  r.height = 2;
  r.size = {190.5f, 90};
  auto a = s.assemble({}, {{0, r}}, {});
  ASSERT_TRUE(a && a->output);
  Output out(*a->output);
  const ObjectId page = pdf::vector::id_of(out.page(0));
  auto rotate = pdf::vector::inherited(out.q, page, "Rotate");
  EXPECT_EQ(rotate ? rotate->unparse() : "none", "0");
  auto crop = pdf::vector::inherited(out.q, page, "CropBox");
  EXPECT_EQ(crop ? crop->unparse() : "none", "[ 0 0 190.50 90.00 ]");
}

// The note on texts in other keys counts each text once however often its object is reached (from
// the catalog, a page, itself), and leaves out what goes with the page keys that are removed anyway.
TEST(DocumentNotes, OtherKeyTextsAreCountedOncePerObject) {
  PageSpec page("BT /F1 12 Tf 10 50 Td (Hello) Tj ET", "/Private (Hollings) /Extra 4 0 R /Annots [5 0 R]");
  std::string src = pdf_fixtures::source(
      {page, page},
      {"<< /Note (Hollings note) /Again 4 0 R >>",
       "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (Hollings comment) /Extra 4 0 R >>"});
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  src.replace(src.find(catalog), catalog.size(),
              "<< /Type /Catalog /Pages 2 0 R /Extra 4 0 R /List [(a) () (b) 4 0 R] >>");
  const auto bytes = pdf_fixtures::normalise(src);
  ASSERT_FALSE(bytes.empty());
  std::vector<std::string> details;
  for (const auto& note : pdf::vector::scan_document(bytes).notes) details.push_back(note.detail);
  // Two pages' /Private, object 4's /Note, two strings of the catalog's list.
  EXPECT_EQ(details, std::vector<std::string>{"5 处其他键中的文本（输出中不携带）"});
}

// The count is the same whether the page tree is read a page at a time (as it stands, flat or
// with inner nodes) or whole (a tree the object model repairs: a page listed twice, a page without
// /Type).
TEST(DocumentNotes, OtherKeyTextsAreCountedAlikeOverEveryPageTree) {
  const std::vector<std::string> extra = {
      "<< /Note (Hollings note) >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 8 0 R] /Count 2 >>",
  };
  struct Case {
    const char* name;
    std::string kids;
    bool typed;
  };
  const std::vector<Case> cases = {
      {"flat", "[6 0 R 8 0 R]", true},
      {"inner node", "[5 0 R]", true},
      {"page without /Type", "[6 0 R 8 0 R]", false},
      {"page listed twice", "[6 0 R 8 0 R 6 0 R]", true},
  };
  PageSpec page("BT /F1 12 Tf 10 50 Td (Hello) Tj ET", "/Private (Hollings) /Extra 4 0 R");
  for (const Case& c : cases) {
    std::string src = pdf_fixtures::source({page, page}, extra);
    const std::string kids = "/Kids [6 0 R 8 0 R]";
    src.replace(src.find(kids), kids.size(), "/Kids " + c.kids);
    if (!c.typed) {
      const std::string typed = "<< /Type /Page /Parent";
      src.replace(src.find(typed), typed.size(), "<< /Parent");
    }
    const auto bytes = pdf_fixtures::normalise(src);
    ASSERT_FALSE(bytes.empty()) << c.name;
    const auto scan = pdf::vector::scan_document(bytes);
    std::vector<std::string> details;
    for (const auto& note : scan.notes) details.push_back(note.detail);
    // Two pages' /Private and object 4's /Note.
    EXPECT_EQ(details, std::vector<std::string>{"3 处其他键中的文本（输出中不携带）"}) << c.name;
    EXPECT_TRUE(scan.glyph_pages.empty()) << c.name;
  }
}

// A string object referred to from a dictionary or an array goes like a string written there.
TEST(Assemble, ScrubsStringsReferredTo) {
  PageSpec p(ACCOUNT, "/Private 4 0 R /Group << /S /Transparency /List [4 0 R (Hollings) 5 0 R] >>");
  const auto bytes = make_pdf({p}, {"(Hollings indirect)", "<< /Name 4 0 R /Lang 6 0 R >>", "(en-GB)"});
  std::vector<std::string> details;
  for (const auto& note : pdf::vector::scan_document(bytes).notes) details.push_back(note.detail);
  // /Private, the list's two strings, object 5's /Name.
  EXPECT_EQ(details, std::vector<std::string>{"4 处其他键中的文本（输出中不携带）"});
  const Session s = open(bytes);
  auto a = s.assemble({}, {}, {});
  ASSERT_TRUE(a && a->output) << (a ? "no output" : a.error().message);
  EXPECT_EQ(qpdf_check(*a->output), 0);
  EXPECT_EQ(a->output->find("Hollings"), std::string::npos);
  Output out(*a->output);
  OH page = out.page(0);
  EXPECT_FALSE(page.hasKey("/Private"));
  OH list = page.getKey("/Group").getKey("/List");
  ASSERT_TRUE(list.isArray());
  EXPECT_EQ(list.getArrayItem(0).unparse(), "()");
  EXPECT_EQ(list.getArrayItem(1).unparse(), "()");
  EXPECT_EQ(font_keys(list.getArrayItem(2)), "/Lang");
  EXPECT_EQ(list.getArrayItem(2).getKey("/Lang").getStringValue(), "en-GB");
}

// ---- assembly window by window ----

// The text pdftotext reads from `pdf`, pages separated by form feeds.
std::string pdf_text(const std::string& pdf) {
  pdf_fixtures::TempDir dir;
  pdf_fixtures::write_file(dir.path() / "in.pdf", pdf);
  EXPECT_EQ(pdf_fixtures::run({"pdftotext", "-layout", (dir.path() / "in.pdf").string(),
                               (dir.path() / "out.txt").string()}),
            0);
  return pdf_fixtures::read_text(dir.path() / "out.txt");
}

// The objects of `pdf` typed /Font.
std::size_t fonts_in(const std::string& pdf) {
  Output out(pdf);
  std::size_t n = 0;
  for (OH obj : out.q.getAllObjects())
    n += obj.isDictionary() && obj.getKey("/Type").isNameAndEquals("/Font");
  return n;
}

// Pages that share a font, a form and a layer, edited, placed as images or left alone, give the same
// document whether it is written in one working copy or in windows of a few pages.
TEST(AssembleInWindows, SameDocumentAsOneCopy) {
  const std::string form = pdf_fixtures::stream(
      "/Type /XObject /Subtype /Form /BBox [0 0 200 100] /Resources << /Font << /F1 3 0 R >> >>",
      "BT /F1 8 Tf 10 80 Td (Shared form) Tj ET");
  std::vector<PageSpec> pages;
  for (int i = 0; i < 8; ++i) {
    PageSpec p("BT /F1 10 Tf 10 50 Td (Account 1234" + std::to_string(i) + ") Tj ET /OC /L" +
               " BDC BT /F1 10 Tf 10 20 Td (Page " + std::to_string(i) + ") Tj ET EMC" +
               (i % 3 == 0 ? " /X Do" : ""));
    p.resources = "<< /Font << /F1 3 0 R >> /XObject << /X 4 0 R >> /Properties << /L 5 0 R >> >>";
    if (i == 2) p.extra = "/Private (Hollings)";
    pages.push_back(p);
  }
  const auto input =
      make_pdf(pages, {form, "<< /Type /OCG /Name (Hollings layer) >>"}, "<< /Title (Hollings) >>",
               "/OCProperties << /OCGs [5 0 R] /D << /Order [5 0 R] /Name (Hollings) >> >>");
  std::vector<std::vector<PdfRedaction>> boxes(pages.size());
  for (const std::size_t p : {1, 4, 7}) boxes[p] = {box(DIGITS, p == 4 ? "\xE8\xB4\xA6\xE5\x8F\xB7" : "NUM")};
  pdf::vector::RasterPage r;
  r.image = pdf::cjk_font::deflate(std::string(3 * 4, '\xFF'));
  r.width = 2;
  r.height = 2;
  r.size = {200, 100};
  r.text_ops = "BT /QrvnH 10 Tf 10 50 Td (IMAGE) Tj ET\n";
  r.latin = true;
  const std::map<std::size_t, pdf::vector::RasterPage> raster = {{5, r}};
  const std::vector<std::pair<std::string, std::string>> marker = {{"Zoreradi.MarkerSchema", "1"}};

  const Session whole = open(input);
  auto one = whole.assemble(boxes, raster, marker);
  ASSERT_TRUE(one && one->output) << (one ? "no output" : one.error().message);
  for (const std::size_t window : {1, 3, 8}) {
    SCOPED_TRACE(window);
    Session windows = open(input);
    windows.assemble_in_windows(1, window);
    auto a = windows.assemble(boxes, raster, marker);
    ASSERT_TRUE(a && a->output) << (a ? "no output" : a.error().message);
    EXPECT_TRUE(*a->output != *one->output);  // written by the windows, not by the whole copy
    EXPECT_EQ(a->vector_pages, one->vector_pages);
    EXPECT_EQ(qpdf_check(*a->output), 0);
    const std::string text = pdf_text(*a->output);
    EXPECT_EQ(text, pdf_text(*one->output));
    for (const char* gone : {"12341", "12344", "12347", "12345", "Hollings"}) {
      EXPECT_EQ(text.find(gone), std::string::npos) << gone;
      EXPECT_EQ(a->output->find(gone), std::string::npos) << gone;
    }
    for (const char* kept : {"Account 12340", "Page 7", "Shared form", "NUM", "IMAGE"})
      EXPECT_NE(text.find(kept), std::string::npos) << kept;
    EXPECT_EQ(fonts_in(*a->output), fonts_in(*one->output));
    Output out(*a->output);
    EXPECT_EQ(out.q.getAllPages().size(), pages.size());
    OH layer = out.q.getRoot().getKey("/OCProperties").getKey("/OCGs").getArrayItem(0);
    EXPECT_EQ(layer.getKey("/Name").getUTF8Value(), "Layer 1");
    EXPECT_EQ(out.page(6).getKey("/Resources").getKey("/Properties").getKey("/L").getObjGen(),
              layer.getObjGen());
    EXPECT_EQ(out.q.getTrailer().getKey("/Info").getKey("/Zoreradi.MarkerSchema").getStringValue(), "1");
  }
}

// Pages that cannot be edited are all reported, from every window, and nothing is written.
TEST(AssembleInWindows, FallbacksOfEveryWindow) {
  const std::vector<PageSpec> pages = {PageSpec("BT (open"), PageSpec(ACCOUNT), PageSpec(ACCOUNT),
                                       PageSpec("BT (open")};
  const std::vector<std::vector<PdfRedaction>> boxes = {{box(DIGITS)}, {}, {box(DIGITS)}, {box(DIGITS)}};
  Session windows = open(make_pdf(pages));
  windows.assemble_in_windows(1, 2);
  auto a = windows.assemble(boxes, {}, {});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->output);
  ASSERT_EQ(a->fallbacks.size(), 2u);
  EXPECT_EQ(a->fallbacks[0].first, 0u);
  EXPECT_EQ(a->fallbacks[1].first, 3u);
}

}  // namespace
