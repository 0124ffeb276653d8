// Black-box tests of PDF outputs where a value could pass unseen outside the page's drawing: keys a
// viewer does not list but any reader of the file can. The built program runs on PDFs written here
// as raw text; every output is read back by readers this project did not write (pdf_oracle.py:
// pdftotext, qpdf's uncompressed rewrite with every string decoded, pdfinfo -meta).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/cli.h"
#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "desktop/src/bin/cli/tests/pdf_file.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "engine/tests/support/zip_fixture.h"
#include "ner/tests/support/python.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

const fs::path ORACLE = fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/pdf_oracle.py";
constexpr std::string_view VALUE = "margaret.hollings@example.org";

// The places where the oracle reads `text` in `file`, one a line; empty when none.
std::string readers_seeing(const fs::path& file, std::string_view text) {
  return zip_fixture::run({"/usr/bin/python3", ORACLE.string(), file.string(), std::string(text)}).out;
}

// The tool and where its output of a PDF goes.
class Tool : public cli_test::MatterTool {
 public:
  Tool() : MatterTool("Pdf") {}
  fs::path output(const std::string& name) const {
    return docs() / "Redacted" / (fs::path(name).stem().string() + ".redacted.pdf");
  }
};

using cli_test::pdf_file;

// A one-page PDF in Helvetica: a neutral line, the value's line when `visible`, then `content`;
// `catalog`, `page` and `trailer` are added to those dictionaries and `more` are objects 6, 7, ….
std::string one_page(bool visible, std::string_view content, std::string_view catalog = "",
                     std::string_view page = "", const std::vector<std::string>& more = {},
                     std::string_view trailer = "") {
  std::string body = "BT /F1 12 Tf 72 720 Td (Quarterly notes for the archive.) Tj ET\n";
  if (visible) body += "BT /F1 12 Tf 72 700 Td (Write to " + std::string(VALUE) + " today.) Tj ET\n";
  body += content;
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog) + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
      "/XObject << /X1 6 0 R >> >> /Contents 4 0 R " +
          std::string(page) + " >>",
      "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return pdf_file(objects, trailer);
}

std::string hex_text(std::string_view text) {
  std::string out = "<";
  for (const unsigned char c : text) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out + ">";
}

std::string utf16_text(std::string_view ascii) {
  std::string out = "<feff";
  for (const unsigned char c : ascii) {
    char quad[5];
    std::snprintf(quad, sizeof quad, "00%02x", c);
    out += quad;
  }
  return out + ">";
}

std::string octal_text(std::string_view text) {
  std::string out = "(";
  for (const unsigned char c : text) {
    char esc[5];
    std::snprintf(esc, sizeof esc, "\\%03o", c);
    out += esc;
  }
  return out + ")";
}

const std::string FORM =
    "<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Length 16 >>\nstream\n0 0 m 10 10 l S\nendstream";

struct Place {
  const char* name;
  std::string catalog, page, trailer;
  std::vector<std::string> more;
  bool noted = true;  // the summary counts the removal (a file identifier is dropped without a note)
  std::string content = "/X1 Do\n";
};

// A form XObject that writes `text` in Helvetica, the font object `font`.
std::string text_form(std::string_view text, std::string_view font = "5 0 R") {
  const std::string ops = "BT /F1 9 Tf 2 2 Td (" + std::string(text) + ") Tj ET";
  return "<< /Type /XObject /Subtype /Form /BBox [0 0 300 20] /Resources << /Font << /F1 " +
         std::string(font) + " >> >> /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops +
         "\nendstream";
}

// Applies to the one-page PDF of each place, with the value only there and with it also on the
// page: no reader finds the value in the output, the neutral line is kept as text, and the summary
// counts a hidden item where the place is noted.
void expect_gone_from_every_place(const std::vector<Place>& places) {
  Tool tool;
  for (const Place& p : places) {
    for (const bool visible : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (visible ? ", also on the page" : ", only there"));
      const std::string name = std::string(visible ? "v" : "h") + std::to_string(&p - places.data()) + ".pdf";
      const std::string input = one_page(visible, p.content, p.catalog, p.page, p.more, p.trailer);
      const cli_test::Ran r = tool.apply(name, input);
      ASSERT_EQ(r.code, 0) << r.err;
      ASSERT_NE(readers_seeing(tool.docs() / name, VALUE), "");
      EXPECT_EQ(readers_seeing(tool.output(name), VALUE), "");
      EXPECT_EQ(r.out.find(" 0 hidden items cleaned") == std::string::npos, p.noted) << r.out;
      EXPECT_NE(readers_seeing(tool.output(name), "Quarterly notes"), "");
    }
  }
}

// Each place holds the value as a string in a key no viewer lists (or a private key); the output
// keeps none of them, with the value only there and with it also on the page.
TEST(CliPdfOutputs, StringsOutsideTheDrawingDoNotSurvive) {
  const std::string v(VALUE);
  const std::vector<Place> places = {
      {"trailer key", "", "", "/Author (" + v + ")", {FORM}},
      {"trailer /ID", "", "", "/ID [(" + v + ") (" + v + ")]", {FORM}, false},
      {"private catalog dictionary, hexadecimal", "/Private << /Note " + hex_text(v) + " >>", "", "", {FORM}},
      {"viewer preferences, octal escapes",
       "/ViewerPreferences << /Title " + octal_text(v) + " >>",
       "",
       "",
       {FORM}},
      {"page key, UTF-16BE", "", "/Private " + utf16_text(v), "", {FORM}},
      {"array in a page key", "", "/Foo [ 1 (" + v + ") ]", "", {FORM}},
      {"page group", "", "/Group << /S /Transparency /CS /DeviceRGB /Note (" + v + ") >>", "", {FORM}},
      {"form XObject keys",
       "",
       "",
       "",
       {"<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Note (" + v + ") /OPI << /Version 1.3 /F (" + v +
        ") >> /Length 16 >>\nstream\n0 0 m 10 10 l S\nendstream"}},
      {"form XObject in the resources that nothing draws", "", "", "", {text_form(v)}, false, ""},
  };
  expect_gone_from_every_place(places);
}

// A stream of `data` with `keys` in its dictionary.
std::string data_stream(std::string_view data, std::string_view keys = "") {
  return "<< /Length " + std::to_string(data.size()) + " " + std::string(keys) + " >>\nstream\n" +
         std::string(data) + "\nendstream";
}

// Each place holds the value in a stream, a file or a name that no drawing reads (reached through a
// private key, or a file attached to a form the page draws), in a key whose strings are otherwise
// kept, or in a comment, a marked-content property list or text drawn at no size in content that is
// drawn; the output keeps none of them, with the value only there and with it also on the page.
TEST(CliPdfOutputs, StreamsFilesNamesAndCommentsOutsideTheDrawingDoNotSurvive) {
  const std::string v(VALUE);
  const std::string note = data_stream("Note for " + v);
  const std::string escaped = "/margaret#2Ehollings#40example#2Eorg";
  const std::vector<Place> places = {
      {"stream in a private page key", "", "/PieceData 7 0 R", "", {FORM, note}},
      {"stream in a private catalog dictionary", "/Private << /Data 7 0 R >>", "", "", {FORM, note}},
      {"stream in a private key of a drawn form's resources",
       "",
       "",
       "",
       {"<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /Resources << /Private 7 0 R >> /Length 16 "
        ">>\nstream\n0 0 m 10 10 l S\nendstream",
        note}},
      {"page no tree lists, held by a private catalog key",
       "/Previous 7 0 R",
       "",
       "",
       {FORM, "<< /Type /Page /MediaBox [0 0 612 792] /Contents 8 0 R >>",
        data_stream("BT /F1 12 Tf 72 700 Td (" + v + ") Tj ET")},
       false},
      {"file associated with a drawn form",
       "",
       "",
       "",
       {"<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /AF [7 0 R] /Length 16 >>\nstream\n0 0 m 10 10 l "
        "S\nendstream",
        "<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /AFRelationship /Supplement /EF << /F 8 0 R >> >>",
        data_stream("Note for " + v, "/Type /EmbeddedFile")}},
      {"proxy file of a drawn form",
       "",
       "",
       "",
       {"<< /Type /XObject /Subtype /Form /BBox [0 0 20 20] /OPI << /2.0 << /Type /OPI /Version 2.0 /F << "
        "/Type /Filespec /EF << /F 7 0 R >> >> >> >> /Length 16 >>\nstream\n0 0 m 10 10 l S\nendstream",
        data_stream("Note for " + v, "/Type /EmbeddedFile")}},
      {"name in a private page key, escaped", "", "/Owner " + escaped, "", {FORM}, false},
      {"private page key named by the value", "", escaped + " true", "", {FORM}, false},
      {"catalog language", "/Lang (" + v + ")", "", "", {FORM}},
      {"comment in the page content", "", "", "", {FORM}, false, "/X1 Do\n% Note for " + v + "\n"},
      {"comment between the operands of a text operator",
       "",
       "",
       "",
       {FORM},
       false,
       "BT /F1 12 Tf 72 600 Td [(Hello ) % Note for " + v + "\n(there)] TJ ET\n"},
      {"private key of a marked-content property list",
       "",
       "",
       "",
       {FORM},
       false,
       "/Span << /Foo (Note for " + v + ") >> BDC /X1 Do EMC\n"},
      {"marked point's property list", "", "", "", {FORM}, false, "/X1 Do /Note << /K [(" + v + ")] >> DP\n"},
      {"text drawn at no size",
       "",
       "",
       "",
       {FORM},
       false,
       "/X1 Do BT /F1 0 Tf 72 600 Td (" + v + ") Tj ET\n"},
      {"comment in a drawn form",
       "",
       "",
       "",
       {data_stream("% Note for " + v + "\n0 0 m 10 10 l S",
                    "/Type /XObject /Subtype /Form /BBox [0 0 20 20]")},
       false},
  };
  expect_gone_from_every_place(places);
}

// Pages that share one resource dictionary, each drawing another of its forms, keep what they draw
// once the forms nobody draws are gone.
TEST(CliPdfOutputs, SharedResourcesKeepWhatEachPageDraws) {
  const std::string v(VALUE);
  const std::string first = "q 1 0 0 1 72 600 cm /A Do Q\n";
  const std::string second =
      "BT /F1 12 Tf 72 700 Td (Write to " + v + " today.) Tj ET q 1 0 0 1 72 600 cm /B Do Q\n";
  const auto content = [](const std::string& ops) {
    return "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
  };
  const std::string input = pdf_file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources 5 0 R /MediaBox [0 0 612 792] >>",
      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Resources 5 0 R /Contents 7 0 R >>",
      "<< /Font << /F1 8 0 R >> /XObject << /A 9 0 R /B 10 0 R /C 11 0 R >> >>",
      content(first),
      content(second),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      text_form("Alpha form", "8 0 R"),
      text_form("Beta form", "8 0 R"),
      text_form(v, "8 0 R"),
  });
  Tool tool;
  const cli_test::Ran r = tool.apply("shared.pdf", input);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(readers_seeing(tool.docs() / "shared.pdf", VALUE), "");
  EXPECT_EQ(readers_seeing(tool.output("shared.pdf"), VALUE), "");
  EXPECT_EQ(readers_seeing(tool.output("shared.pdf"), "Alpha form"), "text\nraw\nstring\n");
  EXPECT_EQ(readers_seeing(tool.output("shared.pdf"), "Beta form"), "text\nraw\nstring\n");
}

// A one-page PDF: a neutral line in Helvetica (object 5), then the character "a" at `size` points in
// a Type3 font whose procedure for it is `glyph` and whose resources are `resources`; `more` are
// objects 8, 9, ….
std::string type3_page(const std::string& glyph, int size = 12,
                       const std::string& resources = "<< /Font << /F1 5 0 R >> >>",
                       const std::vector<std::string>& more = {}) {
  const auto stream = [](const std::string& ops) {
    return "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
  };
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /T3 6 0 R >> "
      ">> /Contents 4 0 R >>",
      stream("BT /F1 12 Tf 72 720 Td (Quarterly notes for the archive.) Tj ET\n"
             "BT /T3 " +
             std::to_string(size) + " Tf 72 650 Td (a) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /a 7 0 R >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 "
      "/LastChar 97 /Widths [1000] /Resources " +
          resources + " >>",
      stream(glyph),
  };
  objects.insert(objects.end(), more.begin(), more.end());
  return pdf_file(objects);
}

// The tool run on `name` written from `bytes`, every finding ticked, with `more` arguments.
cli_test::Ran apply_with(const Tool& tool, const std::string& name, const std::string& bytes,
                         const std::vector<std::string>& more) {
  vault_test::spit(tool.docs() / name, bytes);
  std::vector<std::string> args = {
      "apply", (tool.docs() / name).string(), "--matter", tool.matter(), "--ticks", "all"};
  args.insert(args.end(), more.begin(), more.end());
  return tool.run(args);
}

// A Type3 glyph whose procedure shows text draws that text on the page while the text layer reads
// only the Type3 character: the page is written without it in any stream. A glyph of paths alone
// leaves the page's text layer as it was. (Without OCR the page is kept as asked.)
TEST(CliPdfOutputs, TextShownInsideType3GlyphsDoesNotSurvive) {
  const std::string v(VALUE);
  struct Case {
    const char* name;
    std::string glyph;  // the procedure of the character "a"
    bool text_kept;     // the neutral line stays in the text layer
  };
  const std::vector<Case> cases = {
      {"glyph showing text", "1000 0 d0 BT /F1 800 Tf 0 0 Td (" + v + ") Tj ET", false},
      {"glyph showing text by TJ", "1000 0 d0 BT /F1 800 Tf 0 0 Td [(" + v + ")] TJ ET", false},
      {"glyph of paths", "1000 0 0 0 750 750 d1 0 0 m 700 0 l 700 700 l f", true},
  };
  Tool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "t3-" + std::to_string(&c - cases.data()) + ".pdf";
    const cli_test::Ran r = apply_with(tool, name, type3_page(c.glyph), {"--keep-unread-images"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readers_seeing(tool.output(name), VALUE), "");
    EXPECT_EQ(readers_seeing(tool.output(name), "Quarterly notes") != "", c.text_kept);
  }
}

// The address in `name` of the tool's folder, which the oracle finds in the places `seen`: `detect`
// lists it, and after `apply` of every finding no reader finds it, tesseract on the rendered page
// included.
void expect_detected_and_removed(const Tool& tool, const std::string& name, std::string_view seen) {
  const fs::path in = tool.docs() / name;
  ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", ORACLE.string(), in.string(), "hollings", "--ocr"}).out,
            seen);

  const cli_test::Ran detected = tool.run({"detect", in.string(), "--matter", tool.matter()});
  ASSERT_EQ(detected.code, 0) << detected.err;
  EXPECT_NE(detected.out.find(VALUE), std::string::npos) << detected.out;

  const cli_test::Ran r = tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      zip_fixture::run({"/usr/bin/python3", ORACLE.string(), tool.output(name).string(), "hollings", "--ocr"})
          .out,
      "");
}

// An e-mail address drawn only by a Type3 glyph's procedure (directly, or through a form it draws),
// on no list: the page's picture is read by OCR, so `detect` finds it, and after `apply` no reader
// finds it, tesseract on the rendered output page included.
TEST(CliPdfOutputs, TextDrawnOnlyByType3GlyphsIsDetectedAndRemoved) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  if (status["ocr"]["source"] == "None") GTEST_SKIP() << "no OCR models found";
  // In Courier: the OCR models read a proportional font's address with a space before the "@".
  const std::string courier =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>";
  const std::string shows = "BT /F1 800 Tf 0 0 Td (" + std::string(VALUE) + ") Tj ET";
  const std::string form =
      "<< /Type /XObject /Subtype /Form /BBox [-1000 -1000 30000 1000] /Resources << "
      "/Font << /F1 8 0 R >> >> /Length " +
      std::to_string(shows.size()) + " >>\nstream\n" + shows + "\nendstream";
  struct Case {
    const char* name;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"glyph showing text", type3_page("1000 0 d0 " + shows, 24, "<< /Font << /F1 8 0 R >> >>", {courier})},
      {"glyph drawing a form that shows text",
       type3_page("1000 0 d0 /X1 Do", 24, "<< /XObject << /X1 9 0 R >> >>", {courier, form})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "only-" + std::to_string(&c - cases.data()) + ".pdf";
    vault_test::spit(tool.docs() / name, c.input);
    expect_detected_and_removed(tool, name, "raw\nstring\nocr\n");
  }
}

// Without OCR, a page whose Type3 glyphs draw text of their own is refused, named, unless the user
// asks for it to be kept as it is; the command line then says so.
TEST(CliPdfOutputs, Type3GlyphTextWithoutOcrIsRefusedUnlessKept) {
  Tool tool;
  vault_test::spit(tool.docs().parent_path() / "data" / "settings.json", R"({"ocr_disabled":true})");
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  ASSERT_EQ(status["ocr"]["source"], "Disabled");
  const std::string input = type3_page("1000 0 d0 BT /F1 800 Tf 0 0 Td (" + std::string(VALUE) + ") Tj ET");

  const cli_test::Ran refused = tool.apply("glyphs.pdf", input);
  EXPECT_EQ(refused.code, 3) << refused.err;
  EXPECT_TRUE(refused.err.starts_with("Page(s) 1 hold images whose text could not be read")) << refused.err;
  EXPECT_FALSE(fs::exists(tool.output("glyphs.pdf")));

  const cli_test::Ran kept = apply_with(tool, "glyphs.pdf", input, {"--keep-unread-images"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_TRUE(
      kept.out.ends_with("without reading their text (no OCR); that text was not checked: page(s) 1\n"))
      << kept.out;
  EXPECT_EQ(readers_seeing(tool.output("glyphs.pdf"), VALUE), "");
}

// An 8 × 8 grey JPEG file as a picture library writes it.
constexpr std::string_view JPEG_HEX =
    "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a"
    "333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffc0000b080008000801011100ffc4"
    "001f0000010501010101010100000000000000000102030405060708090a0bffc400b5100002010303020403050504040000017d"
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435"
    "363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a92939495969798"
    "999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4"
    "f5f6f7f8f9faffda0008010100003f00e92bffd9";

// The same picture as a JP2 file: signature, file type, header and codestream boxes (the codestream's
// main header holds a comment naming its writer).
constexpr std::string_view JP2_HEX =
    "0000000c6a5020200d0a870a00000014667479706a703220000000006a7032200000002d6a70326800000016696864720000"
    "0008000000080001070700000000000f636f6c7201000000000011000000916a703263ff4fff510029000000000008000000"
    "080000000000000000000000080000000800000000000000000001070101ff52000c00000001000304040001ff5c000d4040"
    "484850484850484850ff640025000143726561746564206279204f70656e4a5045472076657273696f6e20322e352e30ff90"
    "000a0000000000160001ff93cfb408044f808080ffd9";

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// That JPEG with `segments` after its start marker and `trailing` after its end marker.
std::string jpeg_with(std::string_view segments, std::string_view trailing = "") {
  return from_hex(JPEG_HEX).insert(2, segments) + std::string(trailing);
}

// That JP2 file with `boxes` before its codestream box and `trailing` after its end marker.
std::string jp2_with(std::string_view boxes, std::string_view trailing = "") {
  std::string out = from_hex(JP2_HEX);
  const std::size_t codestream = out.find("jp2c") - 4;
  const std::size_t size = out.size() - codestream + trailing.size();
  for (int i = 0; i < 4; ++i) out[codestream + i] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
  return out.insert(codestream, boxes) + std::string(trailing);
}

// A JP2 box of `type` holding `data`.
std::string jp2_box(std::string_view type, std::string_view data) {
  const std::size_t n = data.size() + 8;
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         std::string(type) + std::string(data);
}

// A JPEG marker segment: the marker byte after 0xFF, its length and `body`.
std::string jpeg_segment(unsigned char marker, std::string_view body) {
  const std::size_t n = body.size() + 2;
  return std::string{'\xff', static_cast<char>(marker), static_cast<char>(n >> 8),
                     static_cast<char>(n & 0xff)} +
         std::string(body);
}

// A grey 8 × 8 image XObject of `data` with `keys` (its filter among them).
std::string jpeg_image(std::string_view data, std::string_view keys = "/Filter /DCTDecode") {
  return "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 " +
         std::string(keys) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + std::string(data) +
         "\nendstream";
}

// A picture's file carries text beside its pixels (a JPEG's comment, EXIF, XMP and maker segments, a
// JP2 file's XML and UUID boxes, bytes after the end marker, a JBIG2 comment segment in the image or
// its globals), under its last filter or a text layer, or in an inline image,
// or the picture has a metadata stream or names other versions of itself for printing; the output
// keeps the picture drawn and none of that, with the value only there and with it also on the page,
// and counts an image object among the hidden items cleaned. (Without OCR: the pictures are kept as
// asked.)
TEST(CliPdfOutputs, PicturesKeepNoTextBesideTheirPixels) {
  Tool tool;
  vault_test::spit(tool.docs().parent_path() / "data" / "settings.json", R"({"ocr_disabled":true})");
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  const std::string v(VALUE);
  const std::string note = "Note for " + v;
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/", 29) + "<x:xmpmeta><dc:creator>" + v +
                          "</dc:creator></x:xmpmeta>";
  // The alternate's samples spell the value.
  const std::string alternate = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(v.size()) +
                                " /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                                std::to_string(v.size()) + " >>\nstream\n" + v + "\nendstream";
  const std::string jpx = "/Filter /JPXDecode";
  // A blank 8 × 8 JBIG2 page (page information, end of page) with a comment segment in the image's
  // data or in its globals.
  const auto jbig2_segment = [](char number, char type, std::string_view data) {
    const std::size_t n = data.size();
    return std::string{'\0',
                       '\0',
                       '\0',
                       number,
                       type,
                       '\0',
                       '\1',
                       static_cast<char>(n >> 24),
                       static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           std::string(data);
  };
  const std::string jbig2_comment = jbig2_segment('\1', '\x3E', std::string("\x20\0\0\0", 4) + note);
  const std::string jbig2_page =
      jbig2_segment('\0', '\x30', std::string("\0\0\0\x08\0\0\0\x08", 8) + std::string(11, '\0'));
  const std::string jbig2_end = jbig2_segment('\2', '\x31', "");
  const auto jbig2_image = [](std::string_view data, std::string_view keys) {
    return "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 "
           "/Filter /JBIG2Decode " +
           std::string(keys) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
           std::string(data) + "\nendstream";
  };
  // An inline JPEG drawn where the picture object is, with `keys` (its filter among them).
  const auto inline_jpeg = [](std::string_view data, std::string_view keys) {
    return "q 80 0 0 80 72 500 cm BI /W 8 /H 8 /CS /G /BPC 8 " + std::string(keys) + " ID " +
           std::string(data) + "\nEI Q\n";
  };
  const std::string exif_jpeg = jpeg_with(jpeg_segment(0xE1, std::string("Exif\0\0", 6) + note));
  struct Case {
    const char* name;
    std::vector<std::string> objects;  // 6, 7, …: the picture drawn first
    const char* encoding = "jpeg";     // as pdfimages lists the picture
    std::string content = "q 80 0 0 80 72 500 cm /X1 Do Q\n";
    bool counted = true;  // among the hidden items cleaned
  };
  const std::vector<Case> cases = {
      {"JPEG comment", {jpeg_image(jpeg_with(jpeg_segment(0xFE, note)))}},
      {"JPEG EXIF", {jpeg_image(jpeg_with(jpeg_segment(0xE1, std::string("Exif\0\0", 6) + note)))}},
      {"JPEG XMP", {jpeg_image(jpeg_with(jpeg_segment(0xE1, xmp)))}},
      {"bytes after the JPEG's end", {jpeg_image(jpeg_with("", note))}},
      {"JPEG filter in an array", {jpeg_image(jpeg_with(jpeg_segment(0xFE, note)), "/Filter [/DCTDecode]")}},
      {"JPEG under a hexadecimal layer",
       {jpeg_image(hex_text(jpeg_with(jpeg_segment(0xFE, note))).substr(1),
                   "/Filter [/ASCIIHexDecode /DCTDecode] /DecodeParms [null << /ColorTransform 0 >>]")}},
      {"JPEG maker segment", {jpeg_image(jpeg_with(jpeg_segment(0xEC, "Ducky " + note)))}},
      {"JFIF thumbnail segment", {jpeg_image(jpeg_with(jpeg_segment(0xE0, "JFXX\x13" + note)))}},
      {"image metadata stream",
       {jpeg_image(jpeg_with("")).replace(0, 2, "<< /Metadata 7 0 R"), data_stream(xmp)}},
      {"alternate image",
       {jpeg_image(jpeg_with("")).replace(0, 2, "<< /Alternates [<< /Image 7 0 R >>]"), alternate}},
      {"JP2 XML box", {jpeg_image(jp2_with(jp2_box("xml ", "<creator>" + v + "</creator>")), jpx)}, "jpx"},
      {"JP2 UUID box", {jpeg_image(jp2_with(jp2_box("uuid", std::string(16, '\x42') + xmp)), jpx)}, "jpx"},
      {"bytes after the JP2 codestream's end", {jpeg_image(jp2_with("", note), jpx)}, "jpx"},
      {"JBIG2 comment segment", {jbig2_image(jbig2_page + jbig2_comment + jbig2_end, "")}, "jbig2"},
      {"JBIG2 comment in the globals",
       {jbig2_image(jbig2_page + jbig2_end, "/DecodeParms << /JBIG2Globals 7 0 R >>"),
        data_stream(jbig2_comment)},
       "jbig2"},
      {"inline JPEG comment", {}, "jpeg", inline_jpeg(jpeg_with(jpeg_segment(0xFE, note)), "/F /DCT"), false},
      {"inline JPEG EXIF with its length",
       {},
       "jpeg",
       inline_jpeg(exif_jpeg, "/F [/DCTDecode] /L " + std::to_string(exif_jpeg.size())),
       false},
  };
  for (const Case& c : cases) {
    for (const bool visible : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (visible ? ", also on the page" : ", only there"));
      const std::string name =
          std::string(visible ? "pv" : "ph") + std::to_string(&c - cases.data()) + ".pdf";
      const std::string input = one_page(visible, c.content, "", "", c.objects);
      // Whether OCR reads the picture or not, it is kept.
      const cli_test::Ran r = apply_with(tool, name, input, {"--keep-unread-images"});
      ASSERT_EQ(r.code, 0) << r.err;
      ASSERT_NE(readers_seeing(tool.docs() / name, VALUE), "");
      EXPECT_EQ(readers_seeing(tool.output(name), VALUE), "");
      EXPECT_NE(readers_seeing(tool.output(name), "Quarterly notes"), "");
      const std::string images = zip_fixture::run({"pdfimages", "-list", tool.output(name).string()}).out;
      EXPECT_NE(images.find(std::string(" ") + c.encoding + " "), std::string::npos) << images;
      if (c.counted) {
        EXPECT_EQ(r.out.find(" 0 hidden items cleaned"), std::string::npos) << r.out;
      }
    }
  }
}

// The coded pixels of the first JPEG that pdfimages -j writes of `pdf`: from the first scan header
// to the end marker, both included.
std::string first_jpeg_scan(const fs::path& pdf, const fs::path& folder) {
  fs::create_directories(folder);
  zip_fixture::run({"pdfimages", "-j", pdf.string(), (folder / "im").string()});
  const std::string jpeg = vault_test::slurp(folder / "im-000.jpg");
  const std::size_t scan = jpeg.find("\xff\xda");
  const std::size_t end = jpeg.find("\xff\xd9", scan);
  return end == std::string::npos ? std::string() : jpeg.substr(scan, end + 2 - scan);
}

// A photo whose JPEG file names a person beside its pixels (EXIF Artist, ImageDescription and
// Copyright, XMP, a comment, a maker's segment), placed by reportlab (ASCII85 over DCT) and passed
// through ghostscript: the output holds none of it in any picture file or decoded stream, keeps the
// photo's coded pixels byte for byte and counts a hidden item cleaned.
TEST(CliPdfOutputs, PhotosFromOtherProducersKeepNoTextBesideTheirPixels) {
  Tool tool;
  vault_test::spit(tool.docs().parent_path() / "data" / "settings.json", R"({"ocr_disabled":true})");
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  const std::string person = "Margaret Hollings", phone = "+44 20 7946 0958";
  ASSERT_EQ(
      test_support::run_python(fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/picture_metadata_pdfs.py",
                               {tool.docs().string(), person, std::string(VALUE), phone}),
      "");
  for (const std::string name : {"reportlab.pdf", "ghostscript.pdf"}) {
    SCOPED_TRACE(name);
    const fs::path in = tool.docs() / name;
    const cli_test::Ran r =
        tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all", "--keep-unread-images"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const std::string& value : {person, std::string(VALUE), phone}) {
      ASSERT_NE(readers_seeing(in, value).find("image\n"), std::string::npos) << value;
      EXPECT_EQ(readers_seeing(tool.output(name), value), "") << value;
    }
    EXPECT_NE(readers_seeing(tool.output(name), "Quarterly notes"), "");
    EXPECT_EQ(r.out.find(" 0 hidden items cleaned"), std::string::npos) << r.out;
    const std::string before = first_jpeg_scan(in, tool.docs() / (name + ".in"));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(first_jpeg_scan(tool.output(name), tool.docs() / (name + ".out")), before);
  }
}

// A page with a text layer of its own whose picture is drawn as a pattern's fill (PDFium lists no
// image among the page's objects).
std::string pattern_fill_page(std::string_view image) {
  const std::string tile = "q 400 0 0 60 0 0 cm /Im Do Q";
  return pdf_file({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> /Pattern << "
      "/P0 6 0 R >> >> /Contents 4 0 R >>",
      data_stream("BT /F1 12 Tf 72 720 Td (Quarterly notes for the archive.) Tj ET\n"
                  "q /Pattern cs /P0 scn 72 500 400 60 re f Q\n"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      data_stream(tile,
                  "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 400 60] /XStep 400 "
                  "/YStep 60 /Matrix [1 0 0 1 72 500] /Resources << /XObject << /Im 7 0 R >> >>"),
      std::string(image),
  });
}

// Without OCR, a page whose picture is a pattern's fill is refused like one with an image, unless the
// user asks for it to be kept as it is.
TEST(CliPdfOutputs, PictureDrawnAsAPatternFillWithoutOcrIsRefusedUnlessKept) {
  Tool tool;
  vault_test::spit(tool.docs().parent_path() / "data" / "settings.json", R"({"ocr_disabled":true})");
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  ASSERT_EQ(status["ocr"]["source"], "Disabled");
  const std::string input = pattern_fill_page(jpeg_image(jpeg_with("")));

  const cli_test::Ran refused = tool.apply("fill.pdf", input);
  EXPECT_EQ(refused.code, 3) << refused.err;
  EXPECT_TRUE(refused.err.starts_with("Page(s) 1 hold images whose text could not be read")) << refused.err;
  EXPECT_FALSE(fs::exists(tool.output("fill.pdf")));

  const cli_test::Ran kept = apply_with(tool, "fill.pdf", input, {"--keep-unread-images"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_NE(readers_seeing(tool.output("fill.pdf"), "Quarterly notes"), "");
}

// An e-mail address shown only in a picture drawn as a pattern's fill, on a page with a text layer
// of its own: OCR reads the page's picture, so `detect` finds the address, and after `apply` no
// reader finds it, tesseract on the rendered output page included.
TEST(CliPdfOutputs, PictureDrawnAsAPatternFillIsReadAndRedacted) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  if (status["ocr"]["source"] == "None") GTEST_SKIP() << "no OCR models found";
  const fs::path pixels = tool.docs() / "fill.rgb";
  ASSERT_EQ(test_support::run_python(
                fs::path(ZR_SOURCE_ROOT) / "ocr/tests/support/ocr_models.py",
                {"page", pixels.string(), "1000", "150", "text:20,40,44,Write to " + std::string(VALUE)}),
            "");
  const std::string rgb = vault_test::slurp(pixels);
  fs::remove(pixels);
  const std::string image =
      "<< /Type /XObject /Subtype /Image /Width 1000 /Height 150 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
      "/Length " +
      std::to_string(rgb.size()) + " >>\nstream\n" + rgb + "\nendstream";
  vault_test::spit(tool.docs() / "fill.pdf", pattern_fill_page(image));
  expect_detected_and_removed(tool, "fill.pdf", "ocr\n");
  EXPECT_EQ(zip_fixture::run(
                {"/usr/bin/python3", ORACLE.string(), tool.output("fill.pdf").string(), "Quarterly", "--ocr"})
                .out,
            "ocr\n");
}

// An e-mail address that the page shows but that its text layer holds as other characters or not at
// all, as producers write such pages (see unread_text_pdf.py): a CID font without /ToUnicode, glyph
// names no reader maps, a symbolic font without an encoding, one whose /ToUnicode lists only some of
// its codes, an /ActualText that says something else. The page's picture is read by OCR, so `detect` finds
// the address, and after `apply` no reader finds it, tesseract on the rendered output page included.
TEST(CliPdfOutputs, TextWhoseCharactersCannotBeReadIsDetectedAndRemoved) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  if (status["ocr"]["source"] == "None") GTEST_SKIP() << "no OCR models found";
  const fs::path script = fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/unread_text_pdf.py";
  for (const char* kind : {"cid-identity", "glyph-names", "symbolic", "partial-map", "actual-text"}) {
    SCOPED_TRACE(kind);
    const fs::path in = tool.docs() / (std::string(kind) + ".pdf");
    const auto made =
        zip_fixture::run({"/usr/bin/python3", script.string(), kind, in.string(), std::string(VALUE)});
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string before =
        zip_fixture::run({"/usr/bin/python3", ORACLE.string(), in.string(), "hollings", "--ocr"}).out;
    ASSERT_NE(before.find("ocr"), std::string::npos) << before;
    ASSERT_EQ(before.find("text"), std::string::npos) << before;

    const cli_test::Ran detected = tool.run({"detect", in.string(), "--matter", tool.matter()});
    ASSERT_EQ(detected.code, 0) << detected.err;
    EXPECT_NE(detected.out.find(VALUE), std::string::npos) << detected.out;

    const cli_test::Ran r = tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path out = tool.output(in.filename().string());
    EXPECT_EQ(zip_fixture::run({"/usr/bin/python3", ORACLE.string(), out.string(), "hollings", "--ocr"}).out,
              "");
  }
}

// Without OCR, a page showing text whose characters cannot be read back is refused like a page of
// unread images, unless the user asks for it to be kept as it is.
TEST(CliPdfOutputs, UnreadableTextWithoutOcrIsRefusedUnlessKept) {
  Tool tool;
  vault_test::spit(tool.docs().parent_path() / "data" / "settings.json", R"({"ocr_disabled":true})");
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  ASSERT_EQ(status["ocr"]["source"], "Disabled");
  const fs::path script = fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/unread_text_pdf.py";
  for (const char* kind : {"cid-identity", "actual-text"}) {
    SCOPED_TRACE(kind);
    const fs::path in = tool.docs() / (std::string(kind) + ".pdf");
    ASSERT_EQ(
        zip_fixture::run({"/usr/bin/python3", script.string(), kind, in.string(), std::string(VALUE)}).status,
        0);
    const cli_test::Ran refused =
        tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all"});
    EXPECT_EQ(refused.code, 3) << refused.err;
    EXPECT_TRUE(refused.err.starts_with("Page(s) 1 hold images whose text could not be read")) << refused.err;
    EXPECT_FALSE(fs::exists(tool.output(in.filename().string())));
    const cli_test::Ran kept =
        tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all", "--keep-unread-images"});
    EXPECT_EQ(kept.code, 0) << kept.err;
  }
}

// A page of reportlab's text into which qpdf puts `text` where no text layer places it
// (hidden_text_pdf.py): written into the tool's documents as `file`.
fs::path hidden_text_pdf(const Tool& tool, const std::string& kind, const std::string& file,
                         const std::string& text) {
  const fs::path in = tool.docs() / file;
  const fs::path script = fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/hidden_text_pdf.py";
  EXPECT_EQ(zip_fixture::run({"/usr/bin/python3", script.string(), kind, in.string(), text}).status, 0)
      << kind;
  return in;
}

std::string layout_readers_seeing(const fs::path& file, std::string_view text) {
  return zip_fixture::run({"/usr/bin/python3", ORACLE.string(), file.string(), std::string(text), "--layout"})
      .out;
}

// Where a listed name is drawn but laid out as no page text (a tiling pattern's cell, a soft mask's
// group), or kept in the content but never drawn (an extreme matrix, a string never closed), and where
// the oracle's readers (--layout) see it in the input.
struct HiddenCase {
  const char* kind;
  const char* seen;
};
const HiddenCase HIDDEN[] = {
    {"pattern", "raw\nstring\nmupdf\n"},
    {"soft-mask", "text\nraw\nstring\ngs\nmupdf\n"},
    {"extreme-matrix", "raw\nstring\ngs\n"},
    {"unterminated", "raw\n"},
};

// After `apply`, no reader finds the listed name (pdftotext, qpdf's uncompressed rewrite, Ghostscript's
// txtwrite, PyMuPDF, tesseract on the rendered page), and the same pages with a neutral line in its
// place are written with that line where every reader saw it.
TEST(CliPdfOutputs, ListedNameWhereNoTextLayerPlacesItIsRemoved) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  if (status["ocr"]["source"] == "None") GTEST_SKIP() << "no OCR models found";
  ASSERT_EQ(
      tool.run({"deny", "add", "Jonathan Pemberton", "--matter", tool.matter(), "--type", "person"}).code, 0);
  for (const HiddenCase& c : HIDDEN) {
    SCOPED_TRACE(c.kind);
    const fs::path in = hidden_text_pdf(tool, c.kind, std::string(c.kind) + ".pdf", "Jonathan Pemberton");
    ASSERT_EQ(layout_readers_seeing(in, "pemberton"), c.seen);
    const cli_test::Ran r = tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path out = tool.output(in.filename().string());
    EXPECT_EQ(zip_fixture::run(
                  {"/usr/bin/python3", ORACLE.string(), out.string(), "pemberton", "--layout", "--ocr"})
                  .out,
              "");

    const fs::path control =
        hidden_text_pdf(tool, c.kind, std::string("neutral-") + c.kind + ".pdf", "Ledger balance review");
    const std::string before = layout_readers_seeing(control, "ledger balance");
    ASSERT_NE(before, "");
    const cli_test::Ran kept =
        tool.run({"apply", control.string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(layout_readers_seeing(tool.output(control.filename().string()), "ledger balance"), before);
  }
}

// Without OCR, a page whose pattern cell or soft mask group shows text is refused, named, as a page of
// unread images; kept as asked, its listed name is still taken out of the content. Text that is never
// drawn needs no OCR: its listed name is taken out.
TEST(CliPdfOutputs, ListedNameWhereNoTextLayerPlacesItWithoutOcr) {
  Tool tool;
  vault_test::spit(tool.docs().parent_path() / "data" / "settings.json", R"({"ocr_disabled":true})");
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  ASSERT_EQ(status["ocr"]["source"], "Disabled");
  ASSERT_EQ(
      tool.run({"deny", "add", "Jonathan Pemberton", "--matter", tool.matter(), "--type", "person"}).code, 0);
  for (const HiddenCase& c : HIDDEN) {
    SCOPED_TRACE(c.kind);
    const fs::path in = hidden_text_pdf(tool, c.kind, std::string(c.kind) + ".pdf", "Jonathan Pemberton");
    const fs::path out = tool.output(in.filename().string());
    const bool drawn = std::string_view(c.kind) == "pattern" || std::string_view(c.kind) == "soft-mask";
    std::vector<std::string> args = {"apply", in.string(), "--matter", tool.matter(), "--ticks", "all"};
    if (drawn) {
      const cli_test::Ran refused = tool.run(args);
      EXPECT_EQ(refused.code, 3) << refused.err;
      EXPECT_TRUE(refused.err.starts_with("Page(s) 1 hold images whose text could not be read"))
          << refused.err;
      EXPECT_FALSE(fs::exists(out));
      args.push_back("--keep-unread-images");
    }
    const cli_test::Ran r = tool.run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(layout_readers_seeing(out, "pemberton"), "");
  }
}

// A letter (reportlab's text) whose signature block, a listed name and an e-mail address, is drawn
// as outlines laid over the page (ghostscript's curves): written into `folder`, returns its path.
fs::path outlined_letter(const fs::path& folder) {
  EXPECT_EQ(test_support::run_python(fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/outlined_text_pdf.py",
                                     {folder.string(), "Margaret Hollings", std::string(VALUE)}),
            "");
  return folder / "letter.pdf";
}

// OCR reads text drawn as outlines on a page with a text layer, so `detect` finds the address and the
// listed name there; after `apply` tesseract reads neither on the written page, and the letter's text
// layer is still there.
TEST(CliPdfOutputs, TextDrawnAsOutlinesIsReadAndRedacted) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  if (status["ocr"]["source"] == "None") GTEST_SKIP() << "no OCR models found";
  ASSERT_EQ(
      tool.run({"deny", "add", "Margaret Hollings", "--matter", tool.matter(), "--type", "person"}).code, 0);
  const fs::path in = outlined_letter(tool.docs());
  ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", ORACLE.string(), in.string(), "hollings", "--ocr"}).out,
            "ocr\n");

  const cli_test::Ran detected = tool.run({"detect", in.string(), "--matter", tool.matter()});
  ASSERT_EQ(detected.code, 0) << detected.err;
  EXPECT_NE(detected.out.find(VALUE), std::string::npos) << detected.out;
  EXPECT_NE(detected.out.find("Margaret Hollings"), std::string::npos) << detected.out;

  const cli_test::Ran r = tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all"});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path out = tool.output("letter.pdf");
  for (const char* gone : {"hollings", "Margaret"})
    EXPECT_EQ(zip_fixture::run({"/usr/bin/python3", ORACLE.string(), out.string(), gone, "--ocr"}).out, "")
        << gone;
  const std::string body = zip_fixture::run({"pdftotext", out.string(), "-"}).out;
  EXPECT_NE(body.find("Thank you for your letter about the lease of the premises."), std::string::npos)
      << body;
  EXPECT_NE(body.find("Yours faithfully,"), std::string::npos) << body;
}

// Without OCR, a page with a text layer that draws text as outlines is refused like one with an
// image, unless the user asks for it to be kept; bars, cells and a frame are no text.
TEST(CliPdfOutputs, TextDrawnAsOutlinesWithoutOcrIsRefusedUnlessKept) {
  Tool tool;
  vault_test::spit(tool.docs().parent_path() / "data" / "settings.json", R"({"ocr_disabled":true})");
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  ASSERT_EQ(status["ocr"]["source"], "Disabled");
  const fs::path in = outlined_letter(tool.docs());
  const cli_test::Ran refused = tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all"});
  EXPECT_EQ(refused.code, 3) << refused.err;
  EXPECT_TRUE(refused.err.starts_with("Page(s) 1 hold images whose text could not be read")) << refused.err;
  EXPECT_FALSE(fs::exists(tool.output("letter.pdf")));

  const cli_test::Ran kept =
      tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all", "--keep-unread-images"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_NE(readers_seeing(tool.output("letter.pdf"), "Yours faithfully"), "");

  std::string chart = "0 0 1 rg\n";
  for (int i = 0; i < 12; ++i)
    chart += std::to_string(72 + 22 * i) + " 300 18 " + std::to_string(30 + 7 * i) + " re f\n";
  for (int i = 0; i < 8; ++i) chart += std::to_string(72 + 60 * i) + " 250 58 14 re f\n";
  chart += "0 0 0 RG 50 50 512 692 re S\n";
  const cli_test::Ran drawn = tool.apply("chart.pdf", one_page(true, chart));
  EXPECT_EQ(drawn.code, 0) << drawn.err;
}

// Values that a layout breaking lines anywhere cuts with a short tail (a telephone number, an IBAN
// and an e-mail address in table cells and in a paragraph, see cut_values_pdf.py) are detected whole
// and no half of them is left, neither in pdftotext's reading nor in any string of the file. Numbers
// one per line, a paragraph's short last line over the next paragraph, a heading over a number and
// two cells side by side would read as a telephone number if joined; their text stays as it was.
TEST(CliPdfOutputs, ValuesCutAnywhereWithAShortTailAreRemovedWhole) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  const fs::path input = tool.docs() / "cut.pdf";
  const auto made = zip_fixture::run(
      {"/usr/bin/python3", (fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/cut_values_pdf.py").string(),
       input.string()});
  ASSERT_EQ(made.status, 0) << made.out;

  const cli_test::Ran detected = tool.run({"detect", input.string(), "--matter", tool.matter()});
  ASSERT_EQ(detected.code, 0) << detected.err;
  for (const char* value :
       {"+44 20 7946 0958", "GB29 NWBK 6016 1331 9268 19", "rosamund_f69@fabrikam-trust.co.uk",
        "020 7946 0321", "GB82 WEST 1234 5698 7654 32", "rosa.m@fabrikam-trust.org"})
    EXPECT_NE(detected.out.find(std::string(value) + "\n"), std::string::npos)
        << value << " in " << detected.out;
  EXPECT_EQ(detected.out.find("7146"), std::string::npos) << detected.out;

  const cli_test::Ran applied =
      tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
  ASSERT_EQ(applied.code, 0) << applied.out << applied.err;
  const fs::path output = tool.output("cut.pdf");
  // The halves as the lines hold them; the short tails alone are checked as whole lines and strings.
  for (const char* half : {"+44 20 7946 09", "1331 926", "fabrikam-trust.co.u", "020 7946 0", "321 before",
                           "GB82 W", "EST 1234", "rosa.m@fabrikam-tr", "ust.org"})
    EXPECT_EQ(readers_seeing(output, half), "") << half;
  const std::string layer = zip_fixture::run({"pdftotext", output.string(), "-"}).out;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < layer.size();) {
    const std::size_t end = std::min(layer.find('\n', at), layer.size());
    lines.push_back(layer.substr(at, end - at));
    at = end + 1;
  }
  for (const char* tail : {"58", "8 19", "k"}) {
    EXPECT_EQ(std::find(lines.begin(), lines.end(), tail), lines.end()) << tail << " in " << layer;
    const std::string shown = "(" + std::string(tail) + ")";
    EXPECT_EQ(
        zip_fixture::run({"qpdf", "--qdf", "--object-streams=disable", output.string(), "-"}).out.find(shown),
        std::string::npos)
        << shown;
  }
  for (const char* kept :
       {"20 7146 03", "58 1234 56", "77 4321 05", "Monday, lot 20 7146 03", "58 pallets were moved to the",
        "Pallet count 20 7146 03", "57 pallets in the shed and", "Lot 20 7146 03", "58 pallets",
        "Please call Rosa on", "before you pay to", "today."})
    EXPECT_NE(layer.find(kept), std::string::npos) << kept << " in " << layer;
}

// A name on the must-redact list split on its line by glyphs drawn invisibly (render mode 3, or 7:
// clip only), tiny or whole words: a viewer shows "Rosamund Quill" where the invisible glyph is tiny,
// a copy of the text gives it where the invisible word stands inside. Each reading is detected and no
// reader finds the name in the output, tesseract on the rendered page included.
TEST(CliPdfOutputs, NamesSplitByInvisibleGlyphsAreRemovedWhole) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  ASSERT_EQ(tool.run({"deny", "add", "Rosamund Quill", "--type", "person", "--matter", tool.matter()}).code,
            0);
  const auto page = [](std::string_view text) {
    const std::string body = "BT /F1 24 Tf 72 700 Td " + std::string(text) + " ET";
    return pdf_file({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
                     ">> >> /Contents 4 0 R >>",
                     "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream",
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
  };
  const struct {
    const char* name;
    std::string bytes;
  } CASES[] = {
      // Read as "Dear Rosa" and "xmund Quill" on two lines: the name went out with exit 0.
      {"invisible.pdf", page("(Dear Rosa) Tj 3 Tr /F1 0.5 Tf (x) Tj 0 Tr /F1 24 Tf (mund Quill) Tj")},
      {"clip-only.pdf", page("(Dear Rosa) Tj 7 Tr /F1 0.5 Tf (x) Tj 0 Tr /F1 24 Tf (mund Quill) Tj")},
      {"invisible-word.pdf", page("(Dear Rosa) Tj 3 Tr (mund) Tj 0 Tr ( Quill) Tj")},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.name);
    vault_test::spit(tool.docs() / c.name, c.bytes);
    EXPECT_NE(readers_seeing(tool.docs() / c.name, "Rosamund Quill"), "");
    const cli_test::Ran r =
        tool.run({"apply", (tool.docs() / c.name).string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(zip_fixture::run({"/usr/bin/python3", ORACLE.string(), tool.output(c.name).string(),
                                "Rosamund Quill", "--ocr"})
                  .out,
              "");
  }
}

}  // namespace

namespace {

// A PDF written by another program, kept in data/ beside the source it was made from.
struct ProducedCase {
  const char* file;
  std::vector<std::string> values;  // what no reader may find in the output
  std::vector<std::string> kept;    // words of the input that stay searchable text
};

}  // namespace

// PDFs as other programs write them, with "Margaret Hollings" on the must-redact list: no reader finds
// a value in the output, `qpdf --check` passes, and the words around the values stay text (a page
// redacted as an image, or a neutral word taken into a value, loses them).
TEST(CliPdfOutputs, FilesOfOtherProducersKeepTheirTextAndNoValue) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  ASSERT_EQ(
      tool.run({"deny", "add", "Margaret Hollings", "--type", "person", "--matter", tool.matter()}).code, 0);
  const fs::path data = fs::path(ZR_SOURCE_ROOT) / "desktop/src/bin/cli/tests/data";
  const std::string v(VALUE);
  const ProducedCase cases[] = {
      // Justified text, whose last word of a filled line ("contact") must not join the address that
      // opens the next line: soffice --headless --convert-to pdf issue-81-libreoffice-justified.fodt
      {"issue-81-libreoffice-justified.pdf", {v}, {"Quarterly notes", "contact", "office"}},
      // Ligatures under /ActualText spans that read as their glyphs do, a text layer to keep:
      // chromium --headless --print-to-pdf=issue-81-chromium-ligatures.pdf --no-pdf-header-footer
      // issue-81-chromium-ligatures.html
      {"issue-81-chromium-ligatures.pdf", {v, "Margaret Hollings"}, {"Quarterly notes", "The client"}},
  };
  for (const ProducedCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = c.file;
    const cli_test::Ran r = tool.apply(name, vault_test::slurp(data / name));
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path out = tool.output(name);
    for (const std::string& value : c.values) {
      EXPECT_NE(readers_seeing(tool.docs() / name, value), "") << value;
      EXPECT_EQ(readers_seeing(out, value), "") << value;
    }
    for (const std::string& word : c.kept)
      EXPECT_NE(readers_seeing(out, word).find("text"), std::string::npos) << word;
    EXPECT_EQ(zip_fixture::run({"qpdf", "--check", out.string()}).status, 0);
  }
}

// A rewriter that writes a ligature's /ToUnicode value with its bytes swapped ("ff" as <66006600>,
// see ghostscript-swapped-ligatures.txt) leaves a text layer that reads "Cli昀昀ord Du昀昀ield" where
// the page shows "Clifford Duffield", on the must-redact list: the page is read by OCR, so `detect`
// finds the name, and after `apply` no reader finds it, tesseract on the rendered page included.
// Without OCR the page is refused like one of unread images, unless it is asked to be kept.
TEST(CliPdfOutputs, LigaturesWrittenWithSwappedBytesAreReadAndRemoved) {
  const fs::path fixture =
      fs::path(ZR_SOURCE_ROOT) / "desktop/src/bin/cli/tests/data/ghostscript-swapped-ligatures.pdf";
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  ASSERT_EQ(
      tool.run({"deny", "add", "Clifford Duffield", "--type", "person", "--matter", tool.matter()}).code, 0);
  const fs::path in = tool.docs() / "ligatures.pdf";
  vault_test::spit(in, vault_test::slurp(fixture));
  const auto seen = [](const fs::path& file) {
    return zip_fixture::run(
               {"/usr/bin/python3", ORACLE.string(), file.string(), "Clifford Duffield", "--ocr"})
        .out;
  };
  ASSERT_EQ(seen(in), "ocr\n");

  if (status["ocr"]["source"] != "None") {
    const cli_test::Ran detected = tool.run({"detect", in.string(), "--matter", tool.matter()});
    ASSERT_EQ(detected.code, 0) << detected.err;
    EXPECT_NE(detected.out.find("Clifford Duffield"), std::string::npos) << detected.out;
    const cli_test::Ran r = tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(seen(tool.output("ligatures.pdf")), "");
    EXPECT_EQ(zip_fixture::run({"qpdf", "--check", tool.output("ligatures.pdf").string()}).status, 0);
    fs::remove(tool.output("ligatures.pdf"));
  }

  vault_test::spit(tool.data() / "settings.json", R"({"ocr_disabled":true})");
  const cli_test::Ran refused = tool.run({"apply", in.string(), "--matter", tool.matter(), "--ticks", "all"});
  EXPECT_EQ(refused.code, 3) << refused.err;
  EXPECT_TRUE(refused.err.starts_with("Page(s) 1 hold images whose text could not be read")) << refused.err;
  EXPECT_FALSE(fs::exists(tool.output("ligatures.pdf")));
}

// An official form made by reportlab with the listed surname in comb boxes: each letter its own text
// object in its own box, the boxes on one baseline with unequal gaps, two of them so close that
// readers join their letters, and the full name in one field with an empty box between its words.
// The surname is read as one word, and no reader (pdftotext plain and -layout, PyMuPDF, the strings
// of qpdf's content streams) finds one of its letters in the output; "BLUE SKY" in the same boxes,
// which spells no listed name, stays letter for letter.
TEST(CliPdfOutputs, ListedSurnameInCombBoxesIsRemovedLetterByLetter) {
  Tool tool;
  const auto status = cli::Json::parse(tool.run({"status", "--json"}).out);
  if (status["pdfium"]["source"] == "None") GTEST_SKIP() << "no PDFium found";
  ASSERT_EQ(tool.run({"deny", "add", "Anna Falcon", "--type", "person", "--matter", tool.matter()}).code, 0);
  const std::string comb = (fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/comb_boxes.py").string();
  const fs::path input = tool.docs() / "form.pdf";
  ASSERT_EQ(zip_fixture::run({"/usr/bin/python3", comb, "make", input.string()}).status, 0);
  ASSERT_NE(zip_fixture::run({"/usr/bin/python3", comb, "check", input.string()}).out, "");
  const cli_test::Ran r = tool.run({"apply", input.string(), "--matter", tool.matter(), "--ticks", "all"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const zip_fixture::Run check = zip_fixture::run({"/usr/bin/python3", comb, "check", tool.output("form.pdf").string()});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "");
  EXPECT_NE(readers_seeing(tool.output("form.pdf"), "Application form"), "");
}
