#include "engine/src/report_pdf.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/pdf/cjk_font.h"
#include "engine/tests/support/zip_fixture.h"

namespace {

using report::RedactionReport;
using namespace report_pdf;

report::Seed seed() {
  report::Seed s;
  s.fill(9);
  return s;
}

RedactionReport sample() {
  RedactionReport r;
  r.created_unix = 1767259805;  // 2026-01-01 09:30:05 UTC
  r.app_version = "0.4.2";
  r.rules_version = "2026.1";
  r.placeholder_style = "judgment";
  r.preset = "upload";
  r.input = report::FileDigest::of("合同.docx", "abc");
  r.output = report::FileDigest::of("合同.redacted.docx", "");
  r.ner_active = true;
  r.replaced = 12;
  r.categories = {{"PERSON", 7, 1}, {"PHONE", 5, 2}};
  r.hidden_risks = {report::HiddenRiskLine::from_risk({"批注 2 条", "word/comments.xml", true, 2}, seed())};
  r.pdf = report::PdfPagesSummary{3, 1, {{2, "font", "x"}}, {3}, {{1, 2}}};
  r.review = report::ReviewLevels{{4, 4}, {6, 5}, {2, 0}};
  return r;
}

// The outputs of the outside readers for a PDF.
struct Checked {
  int qpdf_status = -1;
  std::string text;  // pdftotext
  std::string info;  // pdfinfo
};

Checked check(const std::string& pdf) {
  zip_fixture::TempFile file(pdf, ".pdf");
  Checked c;
  c.qpdf_status = zip_fixture::run({"qpdf", "--check", file.path()}).status;
  c.text = zip_fixture::run({"pdftotext", "-enc", "UTF-8", file.path(), "-"}).out;
  c.info = zip_fixture::run({"pdfinfo", "-isodates", file.path()}).out;
  return c;
}

// The cross-reference entries of a written file, checked against the objects they point at.
std::size_t checked_object_count(const std::string& pdf) {
  const std::size_t start = std::stoul(pdf.substr(pdf.rfind("startxref\n") + 10));
  EXPECT_EQ(pdf.compare(start, 5, "xref\n"), 0);
  const std::size_t line_end = pdf.find('\n', start + 5);
  const std::string header = pdf.substr(start + 5, line_end - start - 5);
  const std::size_t m = std::stoul(header.substr(2));
  EXPECT_EQ(header, "0 " + std::to_string(m));
  const std::size_t entries = line_end + 1;
  EXPECT_EQ(pdf.substr(entries, 20), "0000000000 65535 f \n");
  for (std::size_t n = 1; n < m; ++n) {
    const std::string entry = pdf.substr(entries + 20 * n, 20);
    EXPECT_TRUE(entry.ends_with(" 00000 n \n")) << entry;
    const std::size_t offset = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(pdf.substr(offset, std::to_string(n).size() + 7), std::to_string(n) + " 0 obj\n");
  }
  EXPECT_EQ(pdf.compare(entries + 20 * m, 8, "trailer\n"), 0);
  return m - 1;
}

// A small PDF with correct offsets whose catalog is "<< /Type /Catalog {catalog} >>" and whose further
// objects, from number 2, are `objects`.
std::string tiny_pdf(const std::string& catalog, const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.5\n";
  std::vector<std::size_t> offsets;
  std::vector<std::string> all = {"<< /Type /Catalog " + catalog + " >>"};
  all.insert(all.end(), objects.begin(), objects.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + all[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(all.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", o);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(all.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string stream_object(const std::string& dict_extra, const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " " + dict_extra + " >>\nstream\n" + data +
         "\nendstream";
}

const std::string EMBEDDED_CATALOG = "/Names << /EmbeddedFiles << /Names [(a.json) 2 0 R] >> >>";

// --- Text encoding and breaking ---

TEST(ReportPdfText, TextOpsSplitRunsBetweenStandardAndCjkFonts) {
  EXPECT_EQ(text_ops("Ab中", REGULAR, colour::DARK, 64, 700, 10),
            "BT 0.078 0.071 0.122 rg 0.078 0.071 0.122 RG 1 0 0 1 64.00 700.00 Tm\n"
            "/F1 10.00 Tf (Ab) Tj\n"
            "/F4 10.00 Tf <4E2D> Tj\n"
            "ET\n");
  Composer c;
  c.text("Ab中", REGULAR, colour::DARK, 64, 700, 10);
  EXPECT_EQ(c.content, text_ops("Ab中", REGULAR, colour::DARK, 64, 700, 10));
  EXPECT_EQ(c.cjk_chars, (std::set<char32_t>{U'中'}));

  EXPECT_EQ(text_ops("中x", BOLD, colour::WHITE, 1, 2, 10),
            "BT 1 1 1 rg 1 1 1 RG 1 0 0 1 1.00 2.00 Tm\n"
            "/F4 10.00 Tf 2 Tr 0.30 w <4E2D> Tj 0 Tr\n"
            "/F2 10.00 Tf (x) Tj\nET\n");
  EXPECT_NE(text_ops("x", MONO, colour::WHITE, 1, 2, 9).find("/F3 9.00 Tf (x) Tj"), std::string::npos);
  EXPECT_EQ(text_ops("", REGULAR, colour::DARK, 64, 700, 10), "");
  // A character above U+FFFF is the CJK font's "?" and is recorded as "?".
  Composer wide;
  wide.text("😀", REGULAR, colour::DARK, 0, 0, 10);
  EXPECT_NE(wide.content.find("<003F>"), std::string::npos);
  EXPECT_EQ(wide.cjk_chars, (std::set<char32_t>{U'?'}));
}

TEST(ReportPdfText, StringsEscapeAndChooseTheirForm) {
  const std::pair<std::string, std::string> literal[] = {
      {"a(b)\\c", "(a\\(b\\)\\\\c)"}, {"é", "(\\351)"}, {"中", "(?)"}, {"", "()"}, {"€", "(\\200)"}};
  for (const auto& [in, out] : literal) EXPECT_EQ(win_ansi_literal(in), out) << in;
  EXPECT_EQ(ucs2_hex("中a😀"), "<4E2D0061003F>");
  const std::pair<std::string, std::string> strings[] = {{"Report", "(Report)"},
                                                         {"报告", "<FEFF62A5544A>"},
                                                         {"a\tb", "<FEFF006100090062>"},
                                                         {"😀", "<FEFFD83DDE00>"}};
  for (const auto& [in, out] : strings) EXPECT_EQ(text_string(in), out) << in;
}

TEST(ReportPdfText, WrapBreaksAtSpacesAndBetweenCjkCharacters) {
  EXPECT_NEAR(width("Hello,", REGULAR, 10), 25.56f, 0.005f);
  EXPECT_NEAR(width("W", BOLD, 10), 9.44f, 0.005f);
  struct Case {
    std::string text;
    std::uint8_t kind;
    float max;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Hello, world", REGULAR, 40, {"Hello,", "world"}},
      {"WWWWWW", BOLD, 30, {"WWW", "WWW"}},
      {"ab word,", REGULAR, 30, {"ab", "word,"}},         // the comma stays with its word
      {"  lead  inner ", REGULAR, 400, {"lead  inner"}},  // leading and trailing spaces go
      {"", REGULAR, 40, {""}},
      {"   ", REGULAR, 40, {""}},
      {"W", BOLD, 1, {"W"}},  // a character wider than the line still takes one
  };
  for (const auto& c : cases) EXPECT_EQ(wrap(c.text, c.kind, 10, c.max), c.lines) << c.text;

  // CJK text breaks anywhere, but full-width closing marks stay with the character before.
  const float han = width("中", REGULAR, 10);
  for (const float max : {2.5f * han, 3.5f * han, 4.5f * han}) {
    for (const auto& line : wrap("中文，中文。一二三。", REGULAR, 10, max)) {
      EXPECT_FALSE(line.starts_with("，") || line.starts_with("。")) << line;
    }
  }
  EXPECT_EQ(wrap("中文，中", REGULAR, 10, 2.5f * han), (std::vector<std::string>{"中", "文，", "中"}));
}

// --- The composer ---

TEST(ReportPdfComposer, EmptyParagraphMovesTheCursorOnly) {
  Composer c;
  c.paragraph("", REGULAR, colour::DARK, 10, 4);
  EXPECT_EQ(c.content, "");
  EXPECT_FLOAT_EQ(c.y, TOP - 14.5f - 4.0f);
  // Near the bottom an empty line still starts a new page.
  c.y = 70;
  c.paragraph("", REGULAR, colour::DARK, 10, 0);
  EXPECT_EQ(c.pages.size(), 1u);
  EXPECT_FLOAT_EQ(c.y, TOP - 14.5f);
}

TEST(ReportPdfComposer, NothingDrawnGivesOnePageWithItsFooter) {
  Pages p = Composer{}.finish();
  ASSERT_EQ(p.pages.size(), 1u);
  add_footers(p.pages, p.cjk_chars, "产品", "T");
  EXPECT_TRUE(p.pages[0].starts_with("BT 0.369 0.353 0.471 rg"));
  EXPECT_NE(p.pages[0].find("36.00 Tm"), std::string::npos);
  EXPECT_NE(p.pages[0].find("T \\267 1/1) Tj"), std::string::npos);
  EXPECT_EQ(p.cjk_chars, (std::set<char32_t>{U'产', U'品'}));
}

TEST(ReportPdfComposer, WideLabelLeavesA120PointValueColumn) {
  Composer c;
  const std::string label(60, 'W');  // 566.4 points bold
  c.labeled(label, ":", "aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll");
  const float gap = width(label + ":", BOLD, 10) + 4;
  EXPECT_NE(c.content.find("1 0 0 1 " + num(LEFT + gap) + " " + num(TOP - 9.5f) + " Tm"), std::string::npos);
  const auto values = wrap("aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll", REGULAR, 10, 120);
  ASSERT_GT(values.size(), 1u);
  EXPECT_NE(c.content.find(win_ansi_literal(values[1])), std::string::npos);
  EXPECT_FLOAT_EQ(c.y, TOP - 14.5f * static_cast<float>(values.size()) - 2);
}

TEST(ReportPdfComposer, TableRowsNeverSplitAndHeadersRepeat) {
  Composer c;
  const std::vector<std::string> headers = {"H1", "H2"};
  std::vector<std::vector<std::string>> rows(60, {"cell", "x"});
  const float fractions[] = {0.5f, 0.5f};
  const std::size_t mono[] = {1};
  c.table(fractions, headers, rows, mono);
  const Pages p = std::move(c).finish();
  ASSERT_GE(p.pages.size(), 2u);
  for (const auto& page : p.pages) {
    EXPECT_NE(page.find("0.427 0.157 0.851 rg 64.00 761.29 233.64 20.60 re f"), std::string::npos);
    EXPECT_NE(page.find("/F3 9.00 Tf (x) Tj"), std::string::npos);
  }
  // Every border lies above the bottom limit.
  for (const auto& page : p.pages) {
    for (std::size_t at = 0; (at = page.find("RG 0.5 w ", at)) != std::string::npos; ++at) {
      std::istringstream in(page.substr(at + 9, 40));
      float x = 0, bottom = 0;
      in >> x >> bottom;
      EXPECT_GE(bottom, 64.0f);
    }
  }
}

// --- The file ---

TEST(ReportPdfFile, NumbersObjectsAndWritesTheEmbeddedFileVerbatim) {
  const std::string json = R"({"a": "中"})";
  const std::string pdf = write_pdf(std::vector<std::string>{"", "BT /F4 9.00 Tf <4E2D> Tj ET"}, {U'中'}, "T",
                                    0, EmbeddedFile{"é.json", json});
  EXPECT_TRUE(pdf.starts_with("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n"));
  EXPECT_EQ(checked_object_count(pdf), 18u);
  EXPECT_NE(pdf.find("/Kids [15 0 R 17 0 R] /Count 2"), std::string::npos);
  EXPECT_NE(pdf.find("/Names << /EmbeddedFiles << /Names [<FEFF00E9002E006A0073006F006E> 14 0 R] >> >>"),
            std::string::npos);
  EXPECT_NE(pdf.find("/F (_.json) /UF <FEFF00E9002E006A0073006F006E>"), std::string::npos);
  EXPECT_NE(pdf.find("/Length " + std::to_string(json.size()) + " /Params << /Size " +
                     std::to_string(json.size()) + " >> >>\nstream\n" + json + "\nendstream"),
            std::string::npos);
  EXPECT_NE(pdf.find("/CreationDate (D:19700101000000Z) /ModDate (D:19700101000000Z)"), std::string::npos);
  // Only the page that draws CJK text lists F4.
  EXPECT_NE(
      pdf.find("15 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << "
               "/F1 3 0 R /F2 4 0 R /F3 5 0 R >> >> /Contents 16 0 R >>"),
      std::string::npos);
  EXPECT_NE(pdf.find("/F3 5 0 R /F4 6 0 R >> >> /Contents 18 0 R"), std::string::npos);
  EXPECT_EQ(check(pdf).qpdf_status, 0);
  EXPECT_EQ(embedded_report(pdf), json);

  const std::string ascii = write_pdf(std::vector<std::string>{""}, {}, "T", 0, EmbeddedFile{"a.json", "{}"});
  EXPECT_NE(ascii.find("/F (a.json) /UF (a.json)"), std::string::npos);
}

TEST(ReportPdfFile, WithoutEmbeddedFileFirstPageIs13) {
  const std::string pdf = write_pdf(std::vector<std::string>{""}, {}, "T", 1767259805, std::nullopt);
  EXPECT_EQ(checked_object_count(pdf), 14u);
  EXPECT_NE(pdf.find("/Kids [13 0 R]"), std::string::npos);
  EXPECT_EQ(pdf.find("/Names"), std::string::npos);
  EXPECT_NE(pdf.find("(D:20260101093005Z)"), std::string::npos);
  EXPECT_EQ(embedded_report(pdf).error(), "this PDF carries no embedded report");
  EXPECT_EQ(pdf_date(951782400 + 86399), "D:20000229235959Z");
}

TEST(ReportPdfFile, ReportPassesIndependentReaders) {
  RedactionReport r = sample();
  r.sign(seed());
  const std::string pdf = r.to_pdf();
  const Checked c = check(pdf);
  EXPECT_EQ(c.qpdf_status, 0);
  EXPECT_NE(c.text.find("脱敏报告"), std::string::npos) << c.text;  // through the CJK font's ToUnicode
  EXPECT_NE(c.text.find("Zoreradi"), std::string::npos);
  const std::size_t pages = (checked_object_count(pdf) - 14) / 2;
  EXPECT_NE(c.text.find("1/" + std::to_string(pages)), std::string::npos);
  EXPECT_NE(c.info.find("2026-01-01T09:30:05"), std::string::npos) << c.info;
  EXPECT_NE(c.info.find("Producer:        Diva Zarudo"), std::string::npos) << c.info;
  EXPECT_NE(pdf.find("/UF " + text_string("合同.redacted.docx.report.json")), std::string::npos);
}

TEST(ReportPdfFile, LongReportContinuesWithFootersOnEveryPage) {
  RedactionReport r = sample();
  for (int i = 0; i < 120; ++i) {
    r.hidden_risks.push_back(
        report::HiddenRiskLine::from_risk({"x", "part" + std::to_string(i), false, 1}, seed()));
  }
  r.sign(seed());
  const std::string pdf = r.to_pdf();
  const Checked c = check(pdf);
  EXPECT_EQ(c.qpdf_status, 0);
  const std::size_t pages = (checked_object_count(pdf) - 14) / 2;
  ASSERT_GE(pages, 3u);
  for (std::size_t n = 1; n <= pages; ++n) {
    EXPECT_NE(c.text.find(std::to_string(n) + "/" + std::to_string(pages)), std::string::npos) << n;
  }
  EXPECT_EQ(RedactionReport::parse(pdf), r);
}

// --- Reading back ---

TEST(ReportPdfRead, SignedReportRoundTripsAndVerifies) {
  RedactionReport r = sample();
  r.sign(seed());
  const auto back = RedactionReport::parse(r.to_pdf());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(back->verify().status, report::Verification::Status::Valid);

  const RedactionReport unsigned_report = sample();
  const auto json = embedded_report(unsigned_report.to_pdf());
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, unsigned_report.to_json());
  EXPECT_TRUE(json->ends_with("\"signature\": null\n}")) << *json;
}

TEST(ReportPdfRead, OnlyLeadingPdfBytesMakeAPdf) {
  RedactionReport r = sample();
  const std::string pdf = r.to_pdf();
  const auto spaced = RedactionReport::parse(" " + pdf);
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error(), RedactionReport::from_json(" " + pdf).error().text());
  const auto short_one = RedactionReport::parse("%PD");
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), RedactionReport::from_json("%PD").error().text());
  EXPECT_EQ(RedactionReport::parse("%PDF-1.5 garbage").error().rfind("not a readable PDF: ", 0), 0u);

  // A PDF carrying something other than a report: the JSON reader's message alone.
  const std::string other =
      write_pdf(std::vector<std::string>{""}, {}, "T", 0, EmbeddedFile{"a.json", "[1]"});
  const auto refused = RedactionReport::parse(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RedactionReport::from_json("[1]").error().text());
  EXPECT_EQ(refused.error().find("PDF"), std::string::npos);
}

TEST(ReportPdfRead, EmbeddedTreeFaultsHaveTheirTexts) {
  const std::string file = stream_object("/Type /EmbeddedFile", "{}");
  struct Case {
    std::string catalog;
    std::vector<std::string> objects;
    std::string error;
  };
  const Case cases[] = {
      {"/Names 5", {}, "malformed /Names"},
      {"/Names << >>", {}, "this PDF carries no embedded report"},
      {"/Names << /EmbeddedFiles [] >>", {}, "malformed /EmbeddedFiles"},
      {"/Names << /EmbeddedFiles << >> >>", {}, "the embedded-files tree is empty"},
      {"/Names << /EmbeddedFiles << /Names 3 >> >>", {}, "malformed name tree"},
      {"/Names << /EmbeddedFiles << /Names [(a)] >> >>", {}, "the embedded-files tree is empty"},
      {"/Names << /EmbeddedFiles << /Kids [2 0 R] >> >>",
       {"<< /Names [(a) 3 0 R] >>", "<< /EF << /F 4 0 R >> >>", file},
       "the embedded-files tree is empty"},
      {"/Names << /EmbeddedFiles << /Names [(a) 5] >> >>", {}, "malformed file specification"},
      {"/Names << /EmbeddedFiles << /Names [(a) << >>] >> >>", {}, "file specification without a stream"},
      {"/Names << /EmbeddedFiles << /Names [(a) << /EF 1 >>] >> >>", {}, "malformed /EF"},
      {"/Names << /EmbeddedFiles << /Names [(a) << /EF << >> >>] >> >>",
       {},
       "file specification without a stream"},
      {"/Names << /EmbeddedFiles << /Names [(a) << /EF << /F 2 0 R >> >>] >> >>",
       {"<< >>"},
       "embedded file is not a stream"},
  };
  for (const auto& c : cases) {
    const auto got = embedded_report(tiny_pdf(c.catalog, c.objects));
    ASSERT_FALSE(got) << c.catalog;
    EXPECT_EQ(got.error(), c.error) << c.catalog;
  }
  // Resolved through references at every step.
  const auto referenced =
      embedded_report(tiny_pdf("/Names 2 0 R", {"<< /EmbeddedFiles 3 0 R >>", "<< /Names 4 0 R >>",
                                                "[(a) 5 0 R]", "<< /EF 6 0 R >>", "<< /F 7 0 R >>", file}));
  EXPECT_EQ(referenced, "{}");
}

TEST(ReportPdfRead, FlateStreamIsDecodedWithinTheCap) {
  const std::string json = std::string(4000, ' ') + "{}";
  const std::string pdf = tiny_pdf(
      EMBEDDED_CATALOG,
      {"<< /EF << /F 3 0 R >> >>", stream_object("/Filter /FlateDecode", pdf::cjk_font::deflate(json))});
  EXPECT_EQ(embedded_report(pdf), json);
  EXPECT_EQ(embedded_report(pdf, json.size()), json);
  EXPECT_EQ(embedded_report(pdf, json.size() - 1).error(), TOO_LARGE);
  // Stored bytes beyond the cap are refused too.
  const std::string raw = tiny_pdf(EMBEDDED_CATALOG, {"<< /EF << /F 3 0 R >> >>", stream_object("", json)});
  EXPECT_EQ(embedded_report(raw, 100).error(), TOO_LARGE);
  // A filter that does not decode gives the stored bytes.
  const std::string odd =
      tiny_pdf(EMBEDDED_CATALOG, {"<< /EF << /F 3 0 R >> >>", stream_object("/Filter /NoSuchDecode", "{}")});
  EXPECT_EQ(embedded_report(odd), "{}");
}

// --- The summary ---

TEST(ReportPdfSimple, FractionsDatesAndNoEmbeddedFile) {
  const std::uint32_t widths[] = {1, 1, 2};
  EXPECT_EQ(fractions(widths), (std::vector<float>{0.25f, 0.25f, 0.5f}));
  const std::uint32_t zeros[] = {0, 0};
  EXPECT_EQ(fractions(zeros), (std::vector<float>{0.0f, 0.0f}));

  report_docx::SimpleDoc doc{"产品",          "批处理摘要",
                             "intro",         "：",
                             {{"文件", "3"}}, {{"表", {1, 1, 2}, {"a", "b", "c"}, {{"1", "2", "3"}}}}};
  const std::string pdf = render_simple(doc, 86400 + 3661);
  EXPECT_EQ(pdf.find("/Names"), std::string::npos);
  EXPECT_NE(pdf.find("/CreationDate (D:19700102010101Z) /ModDate (D:19700102010101Z)"), std::string::npos);
  // Columns of a quarter, a quarter and a half of the text width.
  std::size_t quarters = 0;
  for (std::size_t at = 0; (at = pdf.find(" 116.82 20.60 re f", at)) != std::string::npos; ++at) ++quarters;
  EXPECT_EQ(quarters, 2u);
  EXPECT_NE(pdf.find(" 233.64 20.60 re f"), std::string::npos);
  const Checked c = check(pdf);
  EXPECT_EQ(c.qpdf_status, 0);
  EXPECT_NE(c.text.find("批处理摘要"), std::string::npos);
  EXPECT_EQ(embedded_report(pdf).error(), "this PDF carries no embedded report");
}

}  // namespace
