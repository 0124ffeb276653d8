#include "engine/src/pdf/interp.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "engine/tests/support/test_pdf.h"

namespace {

using pdf::interp::Analysis;
using pdf::interp::Bbox;
using pdf::interp::DrawnKind;
using pdf::interp::GState;
using pdf::interp::Interpreter;
using pdf::interp::StreamKey;
using test_pdf::Doc;
using test_pdf::ref;

// A page: its resources hold /F1 (simple, codes 65 and 66 of widths 500 and 600, ascent 800, descent
// -200), /FS (space 250, no ascent/descent: 800/-200), /FC (Identity-H) and /F1B (one-byte code
// space CMap), plus XObjects added per test.
struct Page {
  Doc doc;
  QPDFObjectHandle f1 = doc.object(
      "<< /Type /Font /Subtype /TrueType /BaseFont /Test /FirstChar 65 /Widths [500 600] "
      "/FontDescriptor << /Ascent 800 /Descent -200 >> >>");
  QPDFObjectHandle fs =
      doc.object("<< /Type /Font /Subtype /Type1 /BaseFont /Sp /FirstChar 32 /Widths [250] >>");
  QPDFObjectHandle fc = doc.object(
      "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts [<< /DW 500 >>] "
      ">>");
  QPDFObjectHandle cmap1 = doc.stream("<< >>", "begincodespacerange <00> <FF> endcodespacerange");
  QPDFObjectHandle f1b = doc.object("<< /Subtype /Type0 /BaseFont /One /Encoding " + ref(cmap1) +
                                    " /DescendantFonts [<< /DW 500 >>] >>");
  QPDFObjectHandle xobjects = doc.parse("<< >>");
  QPDFObjectHandle resources = doc.parse("<< /Font << /F1 " + ref(f1) + " /FS " + ref(fs) + " /FC " +
                                         ref(fc) + " /F1B " + ref(f1b) + " >> >>");

  Page() { resources.replaceKey("/XObject", xobjects); }

  void add_xobject(const std::string& name, QPDFObjectHandle obj) { xobjects.replaceKey("/" + name, obj); }

  // Runs `content` as the page's content; `error` receives the run's failure text, or "".
  Analysis run(const std::string& content, std::string* error = nullptr, std::size_t limit = 0,
               std::size_t work = 0) {
    Interpreter in(resources);
    if (limit) in.stream_limit = limit;
    if (work) in.work_left = work;
    in.analysis.streams[StreamKey::page()] = content;
    auto ops = pdf::lexer::parse(content);
    EXPECT_TRUE(ops) << content;
    auto r =
        in.run(StreamKey::page(), ops ? *ops : std::vector<pdf::lexer::Operation>{}, resources, GState{}, 0);
    if (error) {
      *error = r ? "" : r.error().message;
    } else {
      EXPECT_TRUE(r) << content << ": " << (r ? "" : r.error().message);
    }
    return std::move(in.analysis);
  }
};

std::string pt(pdf::interp::Point p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%g,%g)", p.x, p.y);
  return buf;
}

std::string box(const Bbox& b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%g,%g,%g,%g)", b.x0, b.y0, b.x1, b.y1);
  return buf;
}

// Origins of every glyph of every show.
std::string origins(const Analysis& a) {
  std::string out;
  for (const auto& s : a.shows) {
    for (const auto& g : s.glyphs) out += pt(g.origin);
  }
  return out;
}

TEST(PdfInterp, PlacesGlyphsOnThePage) {
  Page page;
  const Analysis a = page.run("BT /F1 12 Tf 100 700 Td (AB) Tj (A) Tj ET");
  ASSERT_EQ(a.shows.size(), 2u);
  EXPECT_EQ(origins(a), "(100,700)(106,700)(113.2,700)");
  const auto& g = a.shows[0].glyphs[1];
  EXPECT_EQ(g.offset, 1u);
  EXPECT_EQ(g.code, 66u);
  EXPECT_EQ(g.width, 600);
  EXPECT_EQ(g.size, 12);
  EXPECT_EQ(g.font_size, 12);
  EXPECT_EQ(pt(g.direction), "(1,0)");
  // Centre: up × (800 − 200) / 2000 and half the advance.
  EXPECT_EQ(pt(g.centre), "(109.6,703.6)");
  EXPECT_EQ(a.shows[0].start, 24u);
  EXPECT_EQ(a.shows[0].end, 31u);
  EXPECT_TRUE(a.shows[0].stream.is_page());
  EXPECT_EQ(a.shows[0].problem, std::nullopt);
}

TEST(PdfInterp, FollowsTheGraphicsAndTextState) {
  const struct {
    const char* content;
    const char* want;
  } cases[] = {
      {"2 0 0 2 0 0 cm BT /F1 12 Tf 100 700 Td (AB) Tj ET", "(200,1400)(212,1400)"},
      {"BT /F1 10 Tf 50 Tz (AB) Tj ET", "(0,0)(2.5,0)"},
      {"BT /F1 10 Tf [(A) -1000 (B)] TJ ET", "(0,0)(15,0)"},
      {"BT /F1 10 Tf 1 Tc (AB) Tj ET", "(0,0)(6,0)"},
      {"BT /F1 10 Tf 5 Ts (A) Tj ET", "(0,5)"},
      {"BT /F1 10 Tf 14 TL 10 20 Td T* (A) Tj ET", "(10,6)"},
      {"BT /F1 10 Tf 10 -20 TD T* (A) Tj ET", "(10,-40)"},
      {"BT /F1 10 Tf 1 0 0 1 7 8 Tm (A) Tj ET", "(7,8)"},
      {"BT /F1 10 Tf 12 TL (A) ' ET", "(0,-12)"},
      {"q 2 0 0 2 0 0 cm Q BT /F1 10 Tf (A) Tj ET", "(0,0)"},
      {"Q Q BT /F1 10 Tf (A) Tj ET", "(0,0)"},
      {"BT /F1 10 Tf (A) Tj ET BT (A) Tj ET", "(0,0)(0,0)"},
      // Rotated text: the advance runs up the page.
      {"0 1 -1 0 0 0 cm BT /F1 10 Tf (AB) Tj ET", "(0,0)(0,5)"},
  };
  for (const auto& c : cases) {
    Page page;
    EXPECT_EQ(origins(page.run(c.content)), c.want) << c.content;
  }
  Page page;
  const Analysis a = page.run("2 0 0 2 0 0 cm 50 Tz BT /F1 12 Tf (A) Tj [(A) -1000 (B)] TJ ET");
  EXPECT_EQ(a.shows[0].glyphs[0].size, 24);
  EXPECT_EQ(a.shows[1].glyphs[1].piece, 2u);
  const Analysis rot = page.run("0 1 -1 0 0 0 cm BT /F1 10 Tf (A) Tj ET");
  EXPECT_EQ(pt(rot.shows[0].glyphs[0].direction), "(0,1)");
}

TEST(PdfInterp, WordSpacingOnlyForOneByteSpaces) {
  const struct {
    const char* content;
    float spacing;
  } cases[] = {
      {"BT /FS 10 Tf 3 Tw 1 Tc ( ) Tj ET", 4},
      {"BT /F1B 10 Tf 3 Tw 1 Tc ( ) Tj ET", 4},
      {"BT /FC 10 Tf 3 Tw 1 Tc <0020> Tj ET", 1},
      {"BT /FS 10 Tf 3 Tw 1 Tc (!) Tj ET", 1},
  };
  for (const auto& c : cases) {
    Page page;
    const Analysis a = page.run(c.content);
    ASSERT_EQ(a.shows.size(), 1u) << c.content;
    ASSERT_EQ(a.shows[0].glyphs.size(), 1u) << c.content;
    EXPECT_EQ(a.shows[0].glyphs[0].spacing, c.spacing) << c.content;
  }
}

TEST(PdfInterp, TheDoubleQuoteOperatorSetsSpacing) {
  Page page;
  const Analysis a = page.run("BT /FS 10 Tf 10 TL 1 2 ( ) \" ( ) Tj ET");
  ASSERT_EQ(a.shows.size(), 2u);
  EXPECT_EQ(a.shows[0].kind, pdf::interp::ShowKind::DoubleQuote);
  EXPECT_EQ(a.shows[0].quote_spacing, (std::pair<double, double>{1, 2}));
  EXPECT_EQ(a.shows[0].glyphs[0].spacing, 3);
  EXPECT_EQ(pt(a.shows[0].glyphs[0].origin), "(0,-10)");
  EXPECT_EQ(a.shows[1].glyphs[0].spacing, 3);
  EXPECT_EQ(pt(a.shows[1].glyphs[0].origin), "(5.5,-10)");
}

TEST(PdfInterp, FontProblemsTravelWithTheShows) {
  Page page;
  page.resources.getKey("/Font").replaceKey("/Bad",
                                            page.doc.object("<< /Subtype /Type1 /BaseFont /Frutiger >>"));
  page.resources.getKey("/Font").replaceKey("/Num", page.doc.object("42"));
  page.resources.getKey("/Font").replaceKey("/Dir", page.doc.parse("<< /BaseFont /Times-Bold >>"));
  const struct {
    const char* content;
    const char* problem;
  } cases[] = {
      {"BT (x) Tj ET", "text shown without a font"},
      {"BT /F9 10 Tf (x) Tj ET", "font resource /F9 is missing"},
      {"BT /F9 10 Tf /F1 10 Tf (A) Tj ET", nullptr},
      {"BT /Bad 10 Tf (x) Tj ET", "font Frutiger has no /Widths and is not a standard font"},
      {"BT /Num 10 Tf (x) Tj ET", "font resource /Num is not a dictionary"},
      {"BT /Dir 10 Tf (x) Tj ET", nullptr},
      {"BT /F1 10 Tf (AZB) Tj ET", nullptr},
      {"BT /FC 10 Tf <0041> Tj ET", nullptr},
  };
  for (const auto& c : cases) {
    const Analysis a = page.run(c.content);
    ASSERT_EQ(a.shows.size(), 1u) << c.content;
    if (c.problem) {
      EXPECT_EQ(a.shows[0].problem, c.problem) << c.content;
      EXPECT_TRUE(a.shows[0].glyphs.empty()) << c.content;
    } else {
      EXPECT_EQ(a.shows[0].problem, std::nullopt) << c.content;
      EXPECT_FALSE(a.shows[0].glyphs.empty()) << c.content;
    }
  }
  // Z (code 90) is beyond the widths: 0 without a problem (no /MissingWidth means 0).
  EXPECT_EQ(page.run("BT /F1 10 Tf (Z) Tj ET").shows[0].glyphs[0].width, 0);
}

TEST(PdfInterp, ExtGStateSelectsAFont) {
  Page page;
  page.resources.replaceKey("/ExtGState", page.doc.parse("<< /G1 << /Font [" + ref(page.f1) +
                                                         " 9] >> /G2 << /Font [<< >> 9] >> /G3 << /Font [" +
                                                         ref(page.doc.object("7")) + " 9] >> >>"));
  const Analysis a = page.run("BT /G1 gs (A) Tj /G2 gs (A) Tj /G3 gs (A) Tj ET");
  ASSERT_EQ(a.shows.size(), 3u);
  EXPECT_EQ(a.shows[0].glyphs[0].font_size, 9);
  EXPECT_EQ(a.shows[1].problem, std::nullopt);  // a direct font in /Font is ignored
  EXPECT_EQ(a.shows[2].problem, "ExtGState font is not a dictionary");
}

TEST(PdfInterp, RefusesMalformedOperators) {
  const struct {
    const char* content;
    const char* want;
  } cases[] = {
      {"1 2 3 cm", "bad cm operands"},
      {"1 2 3 4 5 /x cm", "bad cm operands"},
      {"BT 1 Td ET", "operator Td with 1 operands"},
      {"BT (x) 1 Td ET", "non-numeric operand for Td"},
      {"BT Tc ET", "operator Tc with 0 operands"},
      {"BT 1 2 Tm ET", "bad Tm operands"},
      {"BT 12 Tf ET", "Tf without a font name"},
      {"BT /F1 Tf ET", "non-numeric operand for Tf"},
      {"BT Tf ET", "operator Tf with 0 operands"},
      {"BT /F1 12 Tf 5 Tj ET", "Tj without a string"},
      {"BT /F1 12 Tf ' ET", "' without a string"},
      {"BT /F1 12 Tf 1 (x) \" ET", "\" with fewer than 3 operands"},
      {"BT /F1 12 Tf /a 2 (x) \" ET", "bad aw"},
      {"BT /F1 12 Tf 1 /a (x) \" ET", "bad ac"},
      {"BT /F1 12 Tf 1 2 3 \" ET", "\" without a string"},
      {"BT /F1 12 Tf (x) TJ ET", "TJ without an array"},
      {"BT /F1 12 Tf [(x) /n] TJ ET", "TJ array with a non string/number element"},
  };
  for (const auto& c : cases) {
    Page page;
    std::string error;
    page.run(c.content, &error);
    EXPECT_EQ(error, c.want) << c.content;
  }
  // Operators outside the list are ignored whatever their operands.
  Page page;
  std::string error;
  page.run("/x 1 [2] rg re f BMC EMC", &error);
  EXPECT_EQ(error, "");
}

TEST(PdfInterp, RecordsImagesAndForms) {
  Page page;
  page.add_xobject("Im1", page.doc.stream("<< /Subtype /Image /Width 1 /Height 1 >>", "x"));
  page.add_xobject("Fm1", page.doc.stream("<< /Subtype /Form /Matrix [2 0 0 2 10 10] /BBox [0 0 100 50] >>",
                                          "BT /F1 10 Tf (A) Tj ET"));
  page.add_xobject("Fm2", page.doc.stream("<< /Subtype /Form /BBox [100 50 0 0] >>", ""));
  page.add_xobject("Fm3", page.doc.stream("<< /Subtype /Form >>", "BI /W 1 /H 1 /BPC 8 /CS /G ID x EI"));
  page.add_xobject("PS", page.doc.stream("<< /Subtype /PS >>", ""));
  const Analysis a =
      page.run("q 100 0 0 50 20 30 cm /Im1 Do Q /Fm1 Do /Fm2 Do /Fm1 Do /PS Do 3 0 0 3 0 0 cm /Fm3 Do");
  std::string got;
  for (const auto& e : a.elems) got += std::to_string(static_cast<int>(e.kind)) + box(e.bbox) + " ";
  EXPECT_EQ(got,
            "0(20,30,120,80) 2(10,10,210,110) 2(0,0,100,50) 2(10,10,210,110) "
            "2(-1.79769e+308,-1.79769e+308,1.79769e+308,1.79769e+308) 1(0,0,3,3) ");
  // Form text is placed through the form matrix, once per drawing, with the form's stream key.
  ASSERT_EQ(a.shows.size(), 2u);
  EXPECT_EQ(origins(a), "(10,10)(10,10)");
  EXPECT_EQ(a.shows[0].glyphs[0].size, 20);
  const pdf::interp::ObjectId fm1{static_cast<std::uint32_t>(page.xobjects.getKey("/Fm1").getObjectID()), 0};
  EXPECT_EQ(a.shows[0].stream, StreamKey::of_form(fm1));
  EXPECT_EQ(a.elems[1].object, fm1);
  EXPECT_EQ(a.elems[0].object, std::nullopt);
  // Each form's content is decoded once however often it is drawn.
  ASSERT_EQ(a.forms.size(), 3u);
  EXPECT_EQ(a.forms[0], fm1);
  EXPECT_EQ(a.streams.at(StreamKey::of_form(fm1)), "BT /F1 10 Tf (A) Tj ET");
  EXPECT_EQ(a.streams.size(), 4u);
}

// A tiling pattern's cell and a soft mask's group show text where no text layer places it: each runs
// once, from a fresh state, under its matrix (the pattern's on the stream's starting CTM, the group's
// on the CTM where gs sets it), with its own stream key; a shading pattern and /SMask /None run nothing.
TEST(PdfInterp, RunsPatternCellsAndSoftMaskGroupsOnce) {
  Page page;
  const QPDFObjectHandle cell = page.doc.stream(
      "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 50 20] /XStep 50 /YStep 20 "
      "/Matrix [1 0 0 1 5 5] /Resources << /Font << /P " +
          ref(page.f1) + " >> >> >>",
      "BT /P 10 Tf (A) Tj ET");
  const QPDFObjectHandle group = page.doc.stream(
      "<< /Subtype /Form /BBox [0 0 50 20] /Resources << /Font << /G " + ref(page.f1) + " >> >> >>",
      "BT /G 10 Tf (B) Tj ET");
  page.resources.replaceKey(
      "/Pattern", page.doc.parse("<< /P1 " + ref(cell) + " /Sh << /PatternType 2 /Shading << >> >> >>"));
  page.resources.replaceKey("/ExtGState", page.doc.parse("<< /M1 << /SMask << /S /Luminosity /G " +
                                                         ref(group) + " >> >> /M0 << /SMask /None >> >>"));
  const Analysis plain = page.run("BT /F1 10 Tf (A) Tj ET /M0 gs /Pattern cs /Sh scn");
  EXPECT_EQ(plain.shows.size(), 1u);
  EXPECT_FALSE(plain.painted_text);

  const Analysis a = page.run(
      "2 0 0 2 0 0 cm /Pattern cs /P1 scn 0 0 9 9 re f /P1 scn q 1 0 0 1 100 100 cm /M1 gs Q /M1 gs "
      "/Pattern CS /P1 SCN");
  ASSERT_EQ(a.shows.size(), 2u);
  EXPECT_TRUE(a.painted_text);
  EXPECT_EQ(origins(a), "(5,5)(200,200)");
  EXPECT_EQ(a.shows[0].stream, StreamKey::of_form({static_cast<std::uint32_t>(cell.getObjectID()), 0}));
  EXPECT_EQ(a.shows[1].stream, StreamKey::of_form({static_cast<std::uint32_t>(group.getObjectID()), 0}));
  EXPECT_EQ(a.streams.at(a.shows[1].stream), "BT /G 10 Tf (B) Tj ET");
  ASSERT_NE(a.shows[0].font, nullptr);
  EXPECT_EQ(a.shows[0].problem, std::nullopt);
}

TEST(PdfInterp, FormsUseTheirOwnOrTheDrawingResources) {
  Page page;
  const QPDFObjectHandle inner =
      page.doc.stream("<< /Subtype /Form >>", "BT /F1 10 Tf (A) Tj /Own 10 Tf (A) Tj ET");
  const QPDFObjectHandle with_own =
      page.doc.stream("<< /Subtype /Form /Resources << /Font << /Own " + ref(page.fs) +
                          " >> /XObject << /In " + ref(inner) + " >> >> >>",
                      "/In Do");
  page.add_xobject("F", with_own);
  const Analysis a = page.run("/F Do");
  ASSERT_EQ(a.shows.size(), 2u);
  // /F1 is only in the page's resources, /Own only in the drawing form's.
  EXPECT_EQ(a.shows[0].problem, std::nullopt);
  EXPECT_EQ(a.shows[1].problem, std::nullopt);
}

TEST(PdfInterp, RefusesBadXObjects) {
  Page page;
  QPDFObjectHandle self = page.doc.stream("<< /Subtype /Form >>", "");
  self.getDict().replaceKey("/Resources", page.doc.parse("<< /XObject << /Me " + ref(self) + " >> >>"));
  self.replaceStreamData("/Me Do", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  page.add_xobject("Self", self);
  const QPDFObjectHandle a = page.doc.stream("<< /Subtype /Form >>", "/B Do");
  const QPDFObjectHandle b = page.doc.stream("<< /Subtype /Form >>", "/A Do");
  page.add_xobject("A", a);
  page.add_xobject("B", b);
  page.add_xobject("Dict", page.doc.object("<< /Subtype /Form >>"));
  page.xobjects.replaceKey("/Direct", page.doc.parse("<< /Subtype /Form >>"));
  const QPDFObjectHandle broken = page.doc.stream("<< /Subtype /Form >>", "(x");
  page.add_xobject("Broken", broken);
  page.add_xobject("Undecodable", page.doc.stream("<< /Subtype /Form /Filter /FlateDecode >>", "not zlib"));
  const struct {
    const char* content;
    std::string want;
  } cases[] = {
      {"Do", "Do without a name"},
      {"(x) Do", "Do without a name"},
      {"/Nope Do", "XObject /Nope is missing"},
      {"/Direct Do", "XObject is not an indirect stream"},
      {"/Dict Do", "XObject /Dict is not a stream"},
      {"/Self Do", "form XObject draws itself"},
      {"/A Do", "form XObject draws itself"},
      {"/Broken Do",
       "form XObject " + std::to_string(broken.getObjectID()) + ": unterminated literal string"},
  };
  for (const auto& c : cases) {
    std::string error;
    page.run(c.content, &error);
    EXPECT_EQ(error, c.want) << c.content;
  }
  std::string error;
  const Analysis drawn = page.run("/Undecodable Do", &error);
  EXPECT_TRUE(error.starts_with("form XObject content: ")) << error;
  EXPECT_EQ(drawn.elems.size(), 1u);  // the failing form's own record stays
}

TEST(PdfInterp, FormNestingIsCapped) {
  for (const std::size_t depth : {std::size_t{12}, std::size_t{13}}) {
    Page page;
    QPDFObjectHandle next = page.doc.stream("<< /Subtype /Form >>", "BT /F1 10 Tf (A) Tj ET");
    for (std::size_t i = 1; i < depth; ++i) {
      next = page.doc.stream("<< /Subtype /Form /Resources << /XObject << /N " + ref(next) + " >> >> >>",
                             "/N Do");
    }
    page.add_xobject("N", next);
    std::string error;
    const Analysis a = page.run("/N Do", &error);
    if (depth == 12) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(a.shows.size(), 1u);
    } else {
      EXPECT_EQ(error, "form XObjects nested too deeply");
    }
  }
}

TEST(PdfInterp, ACompressionBombFormIsAnUndecodableForm) {
  Page page;
  page.add_xobject("Bomb",
                   page.doc.flate_stream("<< /Subtype /Form >>", std::string(std::size_t{4} << 20, ' ')));
  std::string error;
  page.run("/Bomb Do", &error, std::size_t{1} << 20);
  EXPECT_EQ(error, "form XObject content: decoded stream exceeds 1048576 bytes");
}

TEST(PdfInterp, FormsDrawingFormsManyTimesRunOutOfBudget) {
  // Ten forms each drawing the next ten times would execute 10^10 operations.
  Page page;
  QPDFObjectHandle next = page.doc.stream("<< /Subtype /Form >>", "BT /F1 10 Tf (AB) Tj ET");
  for (int i = 0; i < 10; ++i) {
    std::string content;
    for (int k = 0; k < 10; ++k) content += "/N Do ";
    next =
        page.doc.stream("<< /Subtype /Form /Resources << /XObject << /N " + ref(next) + " >> >> >>", content);
  }
  page.add_xobject("N", next);
  std::string error;
  page.run("/N Do", &error, 0, 100000);
  EXPECT_EQ(error, "content exceeds 20000000 operations and glyphs");
}

TEST(PdfInterp, ScrubsMarkedContentWithTextOfItsOwn) {
  Page page;
  const Analysis a = page.run(
      "/Span <</ActualText (hidden words)>> BDC EMC /P <</MCID 4>> BDC EMC /Span /P1 BDC EMC "
      "/Figure <</Alt (a)>> BDC EMC /X#20Y <</E (e)>> BDC EMC");
  ASSERT_EQ(a.scrubs.size(), 3u);
  EXPECT_EQ(a.scrubs[0].replacement, "/Span BMC");
  EXPECT_EQ(a.scrubs[0].start, 0u);
  EXPECT_EQ(a.scrubs[0].end, 40u);
  EXPECT_EQ(a.scrubs[1].replacement, "/Figure BMC");
  EXPECT_EQ(a.scrubs[2].replacement, "/X#20Y BMC");
  EXPECT_TRUE(a.scrubs[2].stream.is_page());

  // Any string of an inline property list, however deep, and a marked point's too.
  const Analysis more =
      page.run("/Span <</Foo (private)>> BDC EMC /Note <</K [<</V (deep)>>]>> DP /P <</MCID 4 /S /Tag>> DP");
  std::string replaced;
  for (const auto& s : more.scrubs) replaced += s.replacement + ";";
  EXPECT_EQ(replaced, "/Span BMC;/Note MP;");
}

// A JPEG inline image whose file names someone beside its pixels (a comment, EXIF) is replaced by
// its file without them: the data alone, or with a length in the dictionary the whole operation with
// that length mended (and every other key kept). The content so edited parses to the same image,
// coded pixels and all; other inline images are left alone.
TEST(PdfInterp, ScrubsTheTextOfJpegInlineImages) {
  const auto segment = [](unsigned char marker, std::string_view body) {
    const std::size_t n = body.size() + 2;
    return std::string{'\xff', static_cast<char>(marker), static_cast<char>(n >> 8),
                       static_cast<char>(n & 0xff)} +
           std::string(body);
  };
  const std::string head = std::string("\xFF\xD8", 2) + segment(0xE0, std::string("JFIF\0\1\1", 7));
  const std::string scan =
      segment(0xDA, std::string("\1\1\0\0\x3f\0", 6)) + std::string("\x12\xFF\x00\x34\xFF\xD9", 6);
  const std::string clean = head + scan;
  const std::string named =
      head + segment(0xFE, "Anna Wolf") + segment(0xE1, std::string("Exif\0\0", 6) + "Anna Wolf") + scan;
  const auto image = [](std::string_view keys, std::string_view data) {
    return "q BI " + std::string(keys) + " ID " + std::string(data) + "\nEI Q";
  };
  const std::string size = std::to_string(named.size());
  struct Case {
    const char* what;
    std::string content;
    bool scrubbed;
  };
  const Case cases[] = {
      {"comment and EXIF", image("/W 8 /H 8 /CS /G /BPC 8 /F /DCT", named), true},
      {"filter in an array, with a length",
       image("/W 8 /H 8 /CS [/I /G 1 <00FF>] /BPC 8 /D [1 0] /F [/DCTDecode] /L " + size, named), true},
      {"long keys, with a length",
       image("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                 size,
             named),
       true},
      {"nothing beside the pixels", image("/W 8 /H 8 /CS /G /BPC 8 /F /DCT", clean), false},
      {"not a JPEG file", image("/W 8 /H 8 /CS /G /BPC 8 /F /DCT", "Anna Wolf"), false},
      {"another filter", image("/W 8 /H 8 /CS /G /BPC 8 /F /AHx", "416E6E6120576F6C66>"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page page;
    const Analysis a = page.run(c.content);
    ASSERT_EQ(a.scrubs.size(), c.scrubbed ? 1u : 0u);
    if (!c.scrubbed) continue;
    const auto& s = a.scrubs[0];
    EXPECT_TRUE(s.stream.is_page());
    const std::string edited = c.content.substr(0, s.start) + s.replacement + c.content.substr(s.end);
    EXPECT_EQ(edited.find("Anna Wolf"), std::string::npos) << edited;
    const auto before = pdf::lexer::parse(c.content);
    const auto after = pdf::lexer::parse(edited);
    ASSERT_TRUE(before && after) << edited;
    ASSERT_EQ(after->size(), 3u) << edited;
    const auto& op = (*after)[1];
    ASSERT_TRUE(op.inline_data);
    EXPECT_EQ(edited.substr(op.inline_data->first, op.inline_data->second - op.inline_data->first), clean);
    const auto& dict = op.operands.at(0);
    const auto& old = (*before)[1].operands.at(0);
    ASSERT_EQ(dict.entries.size(), old.entries.size());
    for (std::size_t i = 0; i < dict.entries.size(); ++i) {
      const std::string& key = dict.entries[i].key;
      EXPECT_EQ(key, old.entries[i].key);
      if (key == "L" || key == "Length") {
        EXPECT_EQ(dict.entries[i].value.number, static_cast<double>(clean.size()));
      } else if (key == "CS" && dict.entries[i].value.is(pdf::lexer::OperandKind::Array)) {
        EXPECT_EQ(dict.entries[i].value.items.at(3).bytes, std::string("\0\xFF", 2));
      } else if (key == "D") {
        EXPECT_EQ(dict.entries[i].value.items.at(0).number, 1);
      }
    }
  }
}

TEST(PdfInterp, MatrixHelpers) {
  using pdf::interp::Matrix;
  std::vector<pdf::lexer::Operand> ops;
  for (double v : {9.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) ops.push_back(pdf::lexer::Operand::make_number(v));
  EXPECT_EQ(Matrix::from_operands(ops), (Matrix{1, 2, 3, 4, 5, 6}));
  ops.resize(5);
  EXPECT_EQ(Matrix::from_operands(ops), std::nullopt);
  const Matrix m{2, 0, 0, 2, 10, 10};
  EXPECT_EQ(m.then(Matrix{1, 0, 0, 1, 5, 0}), (Matrix{2, 0, 0, 2, 15, 10}));
  EXPECT_EQ(box((Bbox{0, 0, 100, 50}).transformed(m)), "(10,10,210,110)");
}

TEST(PdfInterp, WritesNamesAndNumbers) {
  const struct {
    std::string name;
    const char* want;
  } names[] = {{"A B#", "/A#20B#23"},
               {"\xE4"
                "b",
                "/#E4b"},
               {"", "/"},
               {"a/b(c)", "/a#2Fb#28c#29"},
               {std::string("\0~\x7F", 3), "/#00~#7F"}};
  for (const auto& c : names) {
    std::string out;
    pdf::interp::write_name(out, c.name);
    EXPECT_EQ(out, c.want);
  }
  const struct {
    double value;
    const char* want;
  } nums[] = {{12, "12"},
              {0.5, "0.5"},
              {1.23456, "1.235"},
              {-0.0001, "0"},
              {-2.5, "-2.5"},
              {100, "100"},
              {0, "0"},
              {-0.0, "0"},
              {0.0625, "0.062"},
              {1e6, "1000000"},
              {0.0005, "0.001"},
              {std::numeric_limits<double>::quiet_NaN(), "0"},
              {std::numeric_limits<double>::infinity(), "0"}};
  for (const auto& c : nums) {
    std::string out = "x";
    pdf::interp::write_num(out, c.value);
    EXPECT_EQ(out, std::string("x") + c.want) << c.value;
  }
}

}  // namespace

namespace {

// A simple font whose /ToUnicode maps code 1 to U+FB03 (the "ffi" ligature), 2 to "n" and 3 to "e"
// (a range with a list), 5 and 6 to "a" and "b" (a range counting up), and lists nothing for code 4.
struct LigaturePage : Page {
  QPDFObjectHandle map =
      doc.stream("<< >>",
                 "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <01> <FB03> endbfchar "
                 "2 beginbfrange <02> <03> [<006E> <0065>] <05> <06> <0061> endbfrange");
  QPDFObjectHandle font = doc.object(
      "<< /Type /Font /Subtype /TrueType /BaseFont /Lig /FirstChar 1 "
      "/Widths [500 500 500 500 500 500] /ToUnicode " +
      ref(map) + " >>");
  LigaturePage() {
    resources.getKey("/Font").replaceKey("/FL", font);
    resources.replaceKey("/Properties", doc.parse("<< /Same << /ActualText (ffi) >> /Other << /ActualText "
                                                  "(Quarterly) >> >>"));
  }
};

struct ActualCase {
  const char* content;
  bool hides;
};

}  // namespace

// Glyphs under an /ActualText hide nothing when they read as it does, a ligature written out and white
// space aside; they hide what they draw when they read otherwise, when a glyph's characters are not
// listed, when the span stays open to the end of the page, or when it opens inside another.
TEST(PdfInterp, ActualTextHidesGlyphsThatReadOtherwise) {
  const ActualCase cases[] = {
      {"BT /FL 10 Tf /Span <</ActualText (ffi)>> BDC <01> Tj EMC ET", false},
      {"BT /FL 10 Tf /Span <</ActualText <FEFF006600660069006E0065>>> BDC [<01> -20 <0203>] TJ EMC ET",
       false},
      {"BT /FL 10 Tf /Span <</ActualText (ffi ne)>> BDC <010203> Tj EMC ET", false},
      {"BT /FL 10 Tf /Span /Same BDC <01> Tj EMC ET", false},
      {"BT /FL 10 Tf /Span <</ActualText (ab)>> BDC <0506> Tj EMC ET", false},
      {"BT /FL 10 Tf /P BMC /Span <</ActualText (ffi)>> BDC <01> Tj EMC <02> Tj EMC ET", false},
      {"BT /FL 10 Tf /Span <</ActualText (ffi)>> BDC <01> Tj EMC <02> Tj ET", false},
      {"BT /FL 10 Tf /Span <</ActualText (x)>> BDC EMC ET", false},
      {"EMC BT /FL 10 Tf /Span <</ActualText (ffi)>> BDC <01> Tj EMC EMC ET", false},
      {"BT /FL 10 Tf /Span <</ActualText (Quarterly)>> BDC <010203> Tj EMC ET", true},
      {"BT /FL 10 Tf /Span /Other BDC <01> Tj EMC ET", true},
      {"BT /FL 10 Tf /Span <</ActualText (ffi)>> BDC <0104> Tj EMC ET", true},
      {"BT /FL 10 Tf /Span <</ActualText (ffi)>> BDC <0102> Tj ET", true},
      {"BT /F1 10 Tf /Span <</ActualText (AB)>> BDC (AB) Tj EMC ET", true},
      // an /ActualText inside another
      {"BT /FL 10 Tf /Span <</ActualText (ffi)>> BDC /Span <</ActualText (ffi)>> BDC <01> Tj EMC EMC ET",
       true},
  };
  for (const ActualCase& c : cases) {
    LigaturePage page;
    EXPECT_EQ(page.run(c.content).actual_text_hides, c.hides) << c.content;
  }
}
