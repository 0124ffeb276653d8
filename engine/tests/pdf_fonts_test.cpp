#include "engine/src/pdf/fonts.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/tests/support/test_pdf.h"

namespace {

using pdf::fonts::Font;
using pdf::fonts::FontKind;
using test_pdf::Doc;

Font loaded(Doc& doc, const std::string& dict) {
  auto f = Font::load(doc.parse(dict));
  EXPECT_TRUE(f) << dict << ": " << (f ? "" : f.error().message);
  return f ? *f : Font{};
}

std::string refusal(Doc& doc, const std::string& dict) {
  auto f = Font::load(doc.parse(dict));
  return f ? "loaded" : f.error().message;
}

TEST(PdfFonts, SimpleWidthsAreTruncatedAndIndexedFromFirstChar) {
  Doc doc;
  const Font f = loaded(doc,
                        "<< /Type /Font /Subtype /TrueType /BaseFont /Custom /FirstChar 32 "
                        "/Widths [556.7 -3.5 250] /FontDescriptor << /MissingWidth 333 >> >>");
  EXPECT_EQ(f.kind, FontKind::Simple);
  EXPECT_EQ(f.widths, (std::vector<float>{556, -3, 250}));
  EXPECT_TRUE(f.has_widths);
  EXPECT_EQ(f.width_1000(32), 556);
  EXPECT_EQ(f.width_1000(33), -3);
  EXPECT_EQ(f.width_1000(31), 333);
  EXPECT_EQ(f.width_1000(35), 333);
  EXPECT_EQ(f.width_1000(300), std::nullopt);
  EXPECT_EQ(f.core, nullptr);
  EXPECT_EQ(f.ascent, 800);
  EXPECT_EQ(f.descent, -200);
  const Font no_missing = loaded(doc, "<< /Subtype /Type1 /BaseFont /X /FirstChar 32 /Widths [1 2 3] >>");
  EXPECT_EQ(no_missing.width_1000(31), 0);
  // A hostile /FirstChar does not overflow the index arithmetic.
  const Font low = loaded(doc, "<< /BaseFont /X /FirstChar -9223372036854775807 /Widths [1] >>");
  EXPECT_EQ(low.width_1000(0), 0);
  const Font high =
      loaded(doc,
             "<< /BaseFont /X /FirstChar "
             "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
             "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
             "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
             "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
             "99999999999999999999.5 /Widths [1] >>");
  EXPECT_EQ(high.first_char, INT64_MAX);
  EXPECT_EQ(high.width_1000(255), 0);
}

TEST(PdfFonts, StandardFontsWithoutWidthsUseTheCoreMetrics) {
  Doc doc;
  const Font f = loaded(doc, "<< /Subtype /Type1 /BaseFont /ABCDEF+Arial,BoldItalic >>");
  ASSERT_NE(f.core, nullptr);
  EXPECT_EQ(f.core->name, "Helvetica-BoldOblique");
  EXPECT_EQ(f.name, "ABCDEF+Arial,BoldItalic");
  EXPECT_EQ(f.width_1000('A'), 722);
  EXPECT_EQ(f.ascent, 718);
  EXPECT_EQ(f.descent, -207);
  // A code StandardEncoding leaves empty measures as "space".
  const Font h = loaded(doc, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
  EXPECT_EQ(h.width_1000(0x80), 278);
  const Font win = loaded(doc, "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  EXPECT_EQ(win.width_1000(0x80), 556);  // Euro
  // A broken reference counts as missing: /Widths is absent, the standard metrics apply.
  const Font broken = loaded(doc, "<< /Subtype /Type1 /BaseFont /Times-Roman /Widths 999 0 R >>");
  EXPECT_FALSE(broken.has_widths);
  EXPECT_EQ(broken.width_1000(' '), 250);
  // Symbol fonts start from their own encodings.
  const Font sym = loaded(doc, "<< /Subtype /Type1 /BaseFont /Symbol >>");
  EXPECT_EQ((*sym.glyph_names)[0x61], "alpha");
  EXPECT_EQ(sym.ascent, 0);
  const Font ding = loaded(doc, "<< /Subtype /Type1 /BaseFont /ZapfDingbats >>");
  EXPECT_EQ((*ding.glyph_names)[0x21], "a1");
}

TEST(PdfFonts, RefusesNonStandardFontsWithoutWidths) {
  Doc doc;
  const struct {
    const char* name;
  } cases[] = {{"ABCDE+Arial"}, {"ArialNarrow"}, {"Helvetica-Light"}, {"abcdef+Arial"}};
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(doc, std::string("<< /Subtype /Type1 /BaseFont /") + c.name + " >>"),
              std::string("font ") + c.name + " has no /Widths and is not a standard font");
  }
  EXPECT_EQ(refusal(doc, "<< /Subtype /Type1 >>"), "font  has no /Widths and is not a standard font");
}

TEST(PdfFonts, AppliesEncodingDifferences) {
  Doc doc;
  const Font f = loaded(doc,
                        "<< /Subtype /Type1 /BaseFont /Courier /Encoding << /BaseEncoding /WinAnsiEncoding "
                        "/Differences [65 /B /C 300 /x 66 /y -1 /neg 1 (str) /one] >> >>");
  const auto& names = *f.glyph_names;
  ASSERT_EQ(names.size(), 256u);
  EXPECT_EQ(names[65], "B");
  EXPECT_EQ(names[66], "y");
  EXPECT_EQ(names[67], "C");
  EXPECT_EQ(names[1], "one");
  EXPECT_EQ(names[0], std::nullopt);
  EXPECT_EQ(names[128], "Euro");
  // An unknown encoding name keeps the base encoding.
  const Font keep = loaded(doc, "<< /Subtype /Type1 /BaseFont /Courier /Encoding /NoSuchEncoding >>");
  EXPECT_EQ((*keep.glyph_names)[0x27], "quoteright");
}

TEST(PdfFonts, Type3WidthsScaleByTheFontMatrix) {
  Doc doc;
  const Font f =
      loaded(doc, "<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 0 /Widths [50] >>");
  EXPECT_EQ(f.kind, FontKind::Type3);
  EXPECT_EQ(f.width_1000(0), 500);
  EXPECT_EQ(f.width_1000(1), 0);
  const Font five = loaded(doc, "<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0] /Widths [50] >>");
  EXPECT_EQ(five.width_1000(0), 50);
  const Font bbox =
      loaded(doc, "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.002 0 0] /FontBBox [0 -100 500 400] >>");
  EXPECT_TRUE(bbox.has_widths);
  EXPECT_FLOAT_EQ(bbox.ascent, 800);
  EXPECT_FLOAT_EQ(bbox.descent, -200);
  const Font zero = loaded(doc, "<< /Subtype /Type3 /FontDescriptor << /Ascent 0 /Descent 0 >> >>");
  EXPECT_EQ(zero.ascent, 800);
}

TEST(PdfFonts, CompositeWidthsFromW) {
  Doc doc;
  const std::string head =
      "<< /Subtype /Type0 /BaseFont /CIDX /Encoding /Identity-H /DescendantFonts [<< /DW 900 ";
  const Font f = loaded(doc, head + "/W [1 [500 (x) 600] 10 12 250] >>] >>");
  EXPECT_EQ(f.kind, FontKind::Composite);
  EXPECT_EQ(f.width_1000(1), 500);
  EXPECT_EQ(f.width_1000(3), 600);
  EXPECT_EQ(f.width_1000(11), 250);
  EXPECT_EQ(f.width_1000(2), 900);
  EXPECT_EQ(f.width_1000(5), 900);
  EXPECT_EQ(f.ascent, 880);
  EXPECT_EQ(f.descent, -120);
  EXPECT_TRUE(loaded(doc, head + "/W [1 2] >>] >>").cid_widths.empty());
  EXPECT_EQ(loaded(doc, head + "/W [-5 [7] 99999999999.0 [8]] >>] >>").cid_widths.size(), 2u);
  EXPECT_EQ(loaded(doc, head + "/W [-5 [7] 99999999999.0 [8]] >>] >>").width_1000(0), 7);
  // No /DW: 1000.
  const Font plain = loaded(
      doc, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts << /Subtype /CIDFontType2 >> >>");
  EXPECT_EQ(plain.width_1000(77), 1000);
}

TEST(PdfFonts, PredefinedUnicodeMapsUseTheirOwnCids) {
  Doc doc;
  const Font f = loaded(doc,
                        "<< /Subtype /Type0 /BaseFont /Song /Encoding /UniGB-UCS2-H /DescendantFonts [<< "
                        "/DW 1000 /W [34 [555] 100 20000 700] >>] >>");
  EXPECT_TRUE(f.unicode_cmap);
  EXPECT_EQ(f.width_1000(0x41), 555);     // CID 34
  EXPECT_EQ(f.width_1000(0x4E2D), 1000);  // /DW whatever /W says
  const auto codes = f.codes(std::string("\x4E\x2D\x00\x41", 4));
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].code, 0x4E2Du);
  EXPECT_EQ(codes[1].code, 0x41u);
}

TEST(PdfFonts, CompositeRefusals) {
  Doc doc;
  auto type0 = [](const std::string& enc, const std::string& desc = "[<< >>]") {
    return "<< /Subtype /Type0 /BaseFont /F " + enc + " /DescendantFonts " + desc + " >>";
  };
  const QPDFObjectHandle vertical = doc.stream("<< >>", "/WMode 1 def");
  const QPDFObjectHandle parent = doc.stream("<< >>", "/UniGB-UCS2-H usecmap");
  const QPDFObjectHandle undecodable = doc.stream("<< /Filter /JBIG2Decode >>", "xx");
  const struct {
    std::string dict;
    std::string want;
  } cases[] = {
      {type0("/Encoding /Identity-H", "[]"), "composite font F without a descendant font"},
      {type0("/Encoding /Identity-H", "5"), "composite font F without a descendant font"},
      {"<< /Subtype /Type0 /BaseFont /F /Encoding /Identity-H >>",
       "composite font F without a descendant font"},
      {type0(""), "composite font F without an encoding"},
      {type0("/Encoding 7"), "composite font F without an encoding"},
      {type0("/Encoding /Identity-V"), "vertical writing (Identity-V) is not supported"},
      {type0("/Encoding /UniJIS-UCS2-V"), "vertical writing (UniJIS-UCS2-V) is not supported"},
      {type0("/Encoding /GBK-EUC-H"), "predefined CMap GBK-EUC-H is not supported"},
      {type0("/Encoding /UniGB-UCS2-X"), "predefined CMap UniGB-UCS2-X is not supported"},
      {type0("/Encoding /UniGB-GBK-H"), "predefined CMap UniGB-GBK-H is not supported"},
      {type0("/Encoding " + test_pdf::ref(vertical)), "vertical writing (embedded CMap) is not supported"},
      {type0("/Encoding " + test_pdf::ref(parent)), "CMap uses the predefined parent UniGB-UCS2-H"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(doc, c.dict), c.want) << c.dict;
  EXPECT_TRUE(
      refusal(doc, type0("/Encoding " + test_pdf::ref(undecodable))).starts_with("CMap stream of F: "));
}

TEST(PdfFonts, EmbeddedCMapsSplitCodes) {
  Doc doc;
  const QPDFObjectHandle cmap =
      doc.flate_stream("<< /Type /CMap >>",
                       "begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange\n"
                       "begincidrange <8140> <8150> 600 endcidrange\n");
  const Font f = loaded(doc, "<< /Subtype /Type0 /BaseFont /F /Encoding " + test_pdf::ref(cmap) +
                                 " /DescendantFonts [<< /W [600 [321]] >>] >>");
  const auto codes = f.codes("A\x81\x40\x85");
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[1].offset, 1u);
  EXPECT_EQ(codes[1].len, 2u);
  EXPECT_EQ(codes[1].code, 0x8140u);
  EXPECT_EQ(codes[2].len, 1u);
  EXPECT_EQ(f.width_1000(0x8140), 321);
  EXPECT_EQ(f.width_1000(0x41), 1000);  // unmapped: /DW
  EXPECT_TRUE(f.codes("").empty());
  // Identity-H: a trailing odd byte is one short code.
  const Font id = loaded(doc, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< >>] >>");
  const auto odd = id.codes("ABC");
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[1].len, 1u);
  EXPECT_EQ(odd[1].code, static_cast<std::uint32_t>('C'));
}

TEST(PdfFonts, ReferencesResolveThroughTheObjectModel) {
  Doc doc;
  // qpdf never keeps a reference as the whole value of an object: a chain of 40 links is collapsed
  // when it is made, so every chain resolves in one step.
  QPDFObjectHandle widths = doc.object("[500 600]");
  for (int i = 0; i < 40; ++i) widths = doc.qpdf().makeIndirectObject(widths);
  const Font f = loaded(doc, "<< /BaseFont /X /FirstChar 65 /Widths " + test_pdf::ref(widths) + " >>");
  EXPECT_EQ(f.width_1000('B'), 600);
  // A reference to an object the document lacks is null.
  EXPECT_EQ(pdf::fonts::get(doc.parse("<< /A 4242 0 R >>"), "A"), std::nullopt);
  EXPECT_EQ(pdf::fonts::get(doc.parse("<< /A null >>"), "A"), std::nullopt);
  EXPECT_EQ(pdf::fonts::name_str(doc.parse("/A#20B")), "A B");
  EXPECT_EQ(pdf::fonts::name_str(doc.parse("/A#FF")), "A\xEF\xBF\xBD");
  EXPECT_EQ(pdf::fonts::name_str(doc.parse("(A)")), std::nullopt);
  EXPECT_EQ(pdf::fonts::number(doc.parse("-.5")), -0.5);
}

TEST(PdfFonts, StreamDataIsCapped) {
  Doc doc;
  const QPDFObjectHandle s = doc.flate_stream("<< >>", std::string(100000, ' '));
  auto full = pdf::fonts::stream_data(s);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 100000u);
  auto capped = pdf::fonts::stream_data(s, 4096);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().code, error::ErrorCode::Limit);
  EXPECT_EQ(capped.error().message, "decoded stream exceeds 4096 bytes");
  EXPECT_FALSE(pdf::fonts::stream_data(doc.stream("<< /Filter /DCTDecode >>", "xx")));
  EXPECT_FALSE(pdf::fonts::stream_data(doc.stream("<< /Filter /FlateDecode >>", "not zlib")));
}

}  // namespace

// Glyph procedures that draw forms: each form is read once, so forms that draw each other end; a
// chain longer than the budget counts as showing text, a chain within it that shows none does not.
TEST(PdfFonts, Type3FormsAreFollowedOnceAndWithinTheirBudget) {
  const auto font_drawing = [](Doc& doc, std::size_t forms, bool cycle) {
    std::vector<QPDFObjectHandle> chain;
    for (std::size_t i = 0; i < forms; ++i)
      chain.push_back(
          doc.stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", "0 0 m 1 1 l S /N Do"));
    for (std::size_t i = 0; i < forms; ++i) {
      const std::size_t next = i + 1 < forms ? i + 1 : 0;
      // The last form draws the first (a cycle) or an image.
      const std::string target = i + 1 < forms || cycle
                                     ? test_pdf::ref(chain[next])
                                     : test_pdf::ref(doc.stream("<< /Type /XObject /Subtype /Image >>", ""));
      chain[i].getDict().replaceKey("/Resources", doc.parse("<< /XObject << /N " + target + " >> >>"));
    }
    const QPDFObjectHandle proc = doc.stream("<< >>", "1000 0 d0 /N Do");
    return loaded(doc, "<< /Subtype /Type3 /CharProcs << /a " + test_pdf::ref(proc) +
                           " >> /Resources << /XObject << /N " + test_pdf::ref(chain[0]) + " >> >> >>");
  };
  Doc doc;
  EXPECT_FALSE(font_drawing(doc, 2, true).glyphs_show_text);
  EXPECT_FALSE(font_drawing(doc, pdf::fonts::MAX_GLYPH_FORMS, false).glyphs_show_text);
  EXPECT_TRUE(font_drawing(doc, pdf::fonts::MAX_GLYPH_FORMS + 1, false).glyphs_show_text);
}

// Codes whose characters no text reader can tell: the page draws them, its text layer holds other
// characters or none. Each case names one code of a font and whether it counts as unread.
TEST(PdfFonts, CodesWithoutAReadableCharacterAreUnread) {
  struct Case {
    const char* name;
    std::string dict;
    std::uint32_t code;
    bool unread;
  };
  Doc doc;
  const std::string to_unicode =
      "/ToUnicode " + test_pdf::ref(doc.stream("<< >>", "1 beginbfchar <41> <0041> endbfchar")) + " ";
  const std::string ranges =
      "/ToUnicode " +
      test_pdf::ref(doc.stream("<< >>", "2 beginbfrange <41> <41> [<0041>] <46> <47> <0046> endbfrange")) +
      " ";
  // Ligatures' values with their bytes swapped ("ff", "fi"), as ghostscript's pdfwrite rewrites them,
  // beside values written right ("ff", one CJK character).
  const std::string swapped =
      "/ToUnicode " +
      test_pdf::ref(doc.stream("<< >>",
                               "2 beginbfrange <41> <41> <0041> <42> <42> <66006600> endbfrange "
                               "3 beginbfchar <43> <66006900> <44> <00660066> <45> <6600> endbfchar")) +
      " ";
  const std::string widths = "/FirstChar 0 /Widths [" + std::string(512, ' ') + "] ";
  const std::string symbolic = "/FontDescriptor << /Flags 4 >> ";
  const std::string differences =
      "/Encoding << /Differences [65 /g23 /A.sc /f_f_i /uni0041 /u1F600 /a12 /uniXYZ1] >> ";
  const std::string tt = "<< /Subtype /TrueType /BaseFont /ABCDEF+Custom " + widths;
  const std::string cid =
      "<< /Subtype /Type0 /BaseFont /ABCDEF+Custom /Encoding /Identity-H /DescendantFonts [<< "
      "/Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering ";
  const std::vector<Case> cases = {
      {"glyph name of no reader's list", tt + differences + ">>", 65, true},
      {"standard name with a suffix", tt + differences + ">>", 66, false},
      {"ligature of standard names", tt + differences + ">>", 67, false},
      {"uniXXXX", tt + differences + ">>", 68, false},
      {"uXXXXX", tt + differences + ">>", 69, false},
      {"dingbat's name in another font", tt + differences + ">>", 70, true},
      {"uni with no hexadecimal digits", tt + differences + ">>", 71, true},
      {"/g23 mapped by a /ToUnicode", tt + differences + to_unicode + ">>", 65, false},
      {"dingbat's name a partial /ToUnicode leaves out", tt + differences + to_unicode + ">>", 70, true},
      {"/g23 in a /ToUnicode range with an array", tt + differences + ranges + ">>", 65, false},
      {"dingbat's name in a /ToUnicode range", tt + differences + ranges + ">>", 70, false},
      {"bad uni name at the end of a /ToUnicode range", tt + differences + ranges + ">>", 71, false},
      {"symbolic font's unnamed code a /ToUnicode leaves out", tt + symbolic + to_unicode + ">>", 5, true},
      {"predefined /ToUnicode name", tt + differences + "/ToUnicode /Identity-H >>", 65, false},
      {"letter beside swapped values", tt + "/Encoding /WinAnsiEncoding " + swapped + ">>", 65, false},
      {"swapped value in a range", tt + "/Encoding /WinAnsiEncoding " + swapped + ">>", 66, true},
      {"swapped value of one code", tt + "/Encoding /WinAnsiEncoding " + swapped + ">>", 67, true},
      {"ligature's value in order", tt + "/Encoding /WinAnsiEncoding " + swapped + ">>", 68, false},
      {"CJK character ending in a zero byte", tt + "/Encoding /WinAnsiEncoding " + swapped + ">>", 69, false},
      {"standard encoding's letter", tt + "/Encoding /WinAnsiEncoding >>", 97, false},
      {"code without a name, plain font", tt + ">>", 5, false},
      {"code without a name, symbolic font", tt + symbolic + ">>", 5, true},
      {"symbolic font's letter of the standard encoding", tt + symbolic + ">>", 97, false},
      {"Type3 glyph named /a0",
       "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> /FirstChar 0 /Widths [] "
       "/Encoding << /Differences [1 /a0 /b] >> >>",
       1, true},
      {"Type3 glyph named /b",
       "<< /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> /FirstChar 0 /Widths [] "
       "/Encoding << /Differences [1 /a0 /b] >> >>",
       2, false},
      {"Identity CIDs without /ToUnicode", cid + "(Identity) /Supplement 0 >> >>] >>", 0x0044, true},
      {"Identity CIDs with /ToUnicode", cid + "(Identity) /Supplement 0 >> >>] " + to_unicode + ">>", 0x0044,
       false},
      {"Identity CIDs with a swapped /ToUnicode value",
       cid + "(Identity) /Supplement 0 >> >>] " + swapped + ">>", 0x0044, true},
      {"Japanese collection", cid + "(Japan1) /Supplement 6 >> >>] >>", 0x0044, false},
      {"Unicode encoding", "<< /Subtype /Type0 /Encoding /UniGB-UCS2-H /DescendantFonts [<< >>] >>", 0x4E2D,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loaded(doc, c.dict).unread(c.code), c.unread);
  }
}
