#include "engine/src/report_docx.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tests/support/zip_fixture.h"

namespace {

using report::RedactionReport;
using report_docx::words_for;

// Reads a .docx with Python's zipfile and xml.dom.minidom: one line per entry ("entry NAME METHOD
// DATE"), "bad NAME" for a part that is not well-formed, then the body of the document part, one line
// per paragraph ("p TEXT", a tab as \t) and per table row ("tr CELL | CELL"), "tbl" before each table.
std::vector<std::string> python_dump(const std::string& docx) {
  static const char* DUMP = R"(
import sys, zipfile, xml.dom.minidom
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
docs = {}
for i in z.infolist():
    print('entry', i.filename, i.compress_type, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)
    try:
        docs[i.filename] = xml.dom.minidom.parseString(z.read(i.filename))
    except Exception:
        print('bad', i.filename)
def text(node):
    out = ''
    for n in node.getElementsByTagNameNS(W, '*'):
        if n.localName == 't':
            out += ''.join(c.data for c in n.childNodes)
        elif n.localName == 'tab' and n.parentNode.localName == 'r':
            out += '\\t'
    return out
body = docs['word/document.xml'].getElementsByTagNameNS(W, 'body')[0]
for n in body.childNodes:
    if n.localName == 'p':
        print('p', text(n))
    elif n.localName == 'tbl':
        print('tbl')
        for tr in n.getElementsByTagNameNS(W, 'tr'):
            print('tr', ' | '.join(text(tc) for tc in tr.getElementsByTagNameNS(W, 'tc')))
)";
  zip_fixture::TempFile file(docx, ".docx");
  const auto result = zip_fixture::run({"/usr/bin/python3", "-c", DUMP, file.path()});
  EXPECT_EQ(result.status, 0) << "python could not read the package";
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The body lines of a dump (entries left out).
std::vector<std::string> body_of(const std::vector<std::string>& dump) {
  std::vector<std::string> body;
  for (const auto& l : dump) {
    if (!l.starts_with("entry ")) body.push_back(l);
  }
  return body;
}

RedactionReport minimal() {
  RedactionReport r;
  r.created_unix = 1767259805;
  r.app_version = "0.4.2";
  r.rules_version = "2026.1";
  r.placeholder_style = "label";
  r.preset = "upload";
  r.ner_active = true;
  r.input = report::FileDigest::of("in.docx", "abc");
  r.output = report::FileDigest::of("out.docx", "");
  r.replaced = 3;
  r.kept = 1;
  r.entities = 2;
  return r;
}

TEST(ReportWords, ChoiceOfTable) {
  struct Case {
    const char* style;
    std::optional<std::string> lang;
    const char* table;
  };
  const Case CASES[] = {
      {"label", "fr", "fr"},
      {"label", "FR", "en"},
      {"label", "de", "en"},
      {"label", "fra", "en"},
      {"judgment", std::nullopt, "zh"},
      {"mask", std::nullopt, "zh"},
      {"label_es", std::nullopt, "es"},
      {"label_fr", std::nullopt, "fr"},
      {"Label", std::nullopt, "zh"},
      {"LABEL", std::nullopt, "zh"},
      {"label_de", std::nullopt, "zh"},
      {"label_ES", std::nullopt, "zh"},
      {"", std::nullopt, "zh"},
      {"mask", "es", "es"},
  };
  for (const auto& c : CASES) {
    RedactionReport r = minimal();
    r.placeholder_style = c.style;
    r.report_lang = c.lang;
    EXPECT_EQ(report_docx::words_for_report(r)[0], c.table) << c.style << " " << c.lang.value_or("-");
    if (!c.lang) {
      EXPECT_EQ(words_for(c.style)[0], c.table) << c.style;
    }
  }
}

// The four tables must agree entry by entry on the placeholders they hold, and keep the spaces that
// the separators and brackets carry.
TEST(ReportWords, TablesAgree) {
  const auto names = [](std::string_view text) {
    std::multiset<std::string> out;
    for (std::size_t open; (open = text.find('{')) != std::string_view::npos;) {
      const std::size_t close = text.find('}', open);
      if (close == std::string_view::npos) break;
      out.emplace(text.substr(open, close + 1 - open));
      text.remove_prefix(close + 1);
    }
    return out;
  };
  const auto& en = words_for("label");
  for (const char* style : {"judgment", "label_es", "label_fr"}) {
    const auto& w = words_for(style);
    for (std::size_t i = 0; i < 64; ++i) {
      EXPECT_FALSE(w[i].empty()) << style << " " << i;
      EXPECT_EQ(names(w[i]), names(en[i])) << style << " entry " << i;
    }
  }
  EXPECT_EQ(words_for("label_fr")[63], " : ");
  EXPECT_EQ(words_for("label_es")[52], " (");
  EXPECT_EQ(words_for("label")[39], ", ");
  EXPECT_EQ(words_for("mask")[63], "：");
  EXPECT_EQ(words_for("mask")[1], "Diva Zarudo");
}

TEST(ReportWords, Fill) {
  struct Case {
    std::string_view templ;
    std::vector<report_docx::Fill> pairs;
    std::string_view want;
  };
  const Case CASES[] = {
      {words_for("label")[19],
       {{"r", "3"}, {"k", "1"}, {"e", "2"}, {"h", "0"}},
       "3 replaced · 1 kept · 2 entities · 0 hidden item(s) cleaned"},
      {"{a}-{a}-{b}", {{"a", "x"}}, "x-x-{b}"},
      {"no placeholders", {{"a", "x"}}, "no placeholders"},
      {"{a}{b}", {{"a", "{b}"}, {"b", "y"}}, "yy"},  // the next pair works on the result
      {"{a}", {{"a", "{a}"}}, "{a}"},                // a value is never filled again by its own pair
      {"[{n}]", {{"n", ""}}, "[]"},
      {"{{n}}", {{"n", "1"}}, "{1}"},
  };
  for (const auto& c : CASES) EXPECT_EQ(report_docx::fill(c.templ, c.pairs), c.want) << c.templ;
}

TEST(ReportWords, Lines) {
  const std::uint64_t pages[] = {3, 5};
  EXPECT_EQ(report_docx::scanned_pages_text(words_for("mask"), pages),
            "扫描页（文字来自 OCR，按图像涂盖并经 OCR 复扫）: 第 3、5 页");
  EXPECT_EQ(report_docx::scanned_pages_text(words_for("label"), pages),
            "Scanned pages (text from OCR, painted over as images and re-read by OCR): 3, 5");
  const report::PdfImageLines lines[] = {{2, 1}, {7, 4}};
  EXPECT_EQ(report_docx::image_lines_text(words_for("label"), lines),
            "Whole lines painted over where the OCR re-read read an item set to Replace inside an image: "
            "page 2, 1 line(s), page 7, 4 line(s)");
  EXPECT_EQ(report_docx::image_lines_text(words_for("judgment"), lines),
            "复扫（OCR）在图像中读出设为替换的内容，所在整行已涂盖：第 2 页 1 行、第 7 页 4 行");
  report::ReviewLevels review{{1, 2}, {3, 4}, {5, 6}};
  EXPECT_EQ(report_docx::review_line(words_for("label")[21], review),
            "High 1 (replaced 2) · To confirm 3 (replaced 4) · Likely not sensitive 5 (replaced 6)");
}

TEST(ReportWords, CategoryRows) {
  using Row = report_docx::CategoryRow;
  const report::CategoryCount cats[] = {{"PHONE", 2, 1}, {"URL", 5, 0}, {"FAX", 3, 4}, {"NOT_A_CODE", 1, 1}};
  EXPECT_EQ(report_docx::category_rows("en", cats),
            (std::vector<Row>{{"Phone number", 5, 5}, {"Web address", 5, 0}, {"other category", 1, 1}}));
  EXPECT_EQ(report_docx::category_rows("zh", std::span(cats, 1)), (std::vector<Row>{{"电话", 2, 1}}));
  EXPECT_TRUE(report_docx::category_rows("en", {}).empty());
}

TEST(FallbackWords, ForCode) {
  const auto fb = words_for("label").fallback();
  EXPECT_EQ(fb.for_code("font"), words_for("label")[46]);
  EXPECT_EQ(fb.for_code("forced"), words_for("label")[43]);
  EXPECT_EQ(fb.for_code("value_shown"), words_for("label")[51]);
  for (const char* code : {"Font", "", "font ", "other"}) EXPECT_EQ(fb.for_code(code), std::nullopt) << code;
  EXPECT_EQ(fb.open_bracket(), " (");
  EXPECT_EQ(words_for("mask").fallback().close_bracket(), "）");
}

TEST(FallbackWords, VerifyNote) {
  namespace v = pdf::verify;
  struct Case {
    v::VerifyFailure failure;
    const char* style;
    const char* want;
  };
  const Case CASES[] = {
      {v::BoxText{7}, "label", "7 characters other than the placeholder remain inside a box"},
      {v::ValueReadable{}, "label", "a removed value is still readable in the page text"},
      {v::TextMoved{4, 0}, "label_es", "faltan 4 caracteres fuera de los recuadros y 0 se han desplazado"},
      {v::SizeChanged{1, 2, 3, 4}, "label_fr", "la taille de la page a changé"},
      {v::UnexpectedLayout{}, "mask", "页面渲染结果的格式异常"},
      {v::PixelsChanged{18446744073709551615u, 12}, "label",
       "18446744073709551615 pixels outside the boxes changed (12 allowed)"},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(words_for(c.style).fallback().verify_note(c.failure), c.want) << c.failure.index();
  }
}

TEST(ReportDocx, Escape) {
  struct Case {
    std::string in, want;
  };
  const Case CASES[] = {
      {"a&b<c>\t\n", "a&amp;b&lt;c&gt;"},
      {"\"q\" 'a'", "\"q\" 'a'"},
      {std::string("x\0y\x7f\r\x1fz", 7), "xyz"},
      {"ok\xff", "ok\xef\xbf\xbd"},  // a malformed byte becomes U+FFFD
      {"a\xef\xbf\xbe\xef\xbf\xbf"
       "b",
       "ab"},  // U+FFFE, U+FFFF: not allowed in XML
      {"合同·é", "合同·é"},
  };
  for (const auto& c : CASES) EXPECT_EQ(report_docx::esc(c.in), c.want) << c.in;
}

TEST(ReportDocx, PackageEntries) {
  const RedactionReport r = minimal();
  const std::string docx = r.to_docx();
  EXPECT_EQ(docx, report_docx::render(r));  // same report, same bytes
  const auto dump = python_dump(docx);
  const std::vector<std::string> want = {
      "entry [Content_Types].xml 8 1980-01-01 00:00:00", "entry _rels/.rels 8 1980-01-01 00:00:00",
      "entry word/_rels/document.xml.rels 8 1980-01-01 00:00:00",
      "entry word/styles.xml 8 1980-01-01 00:00:00", "entry word/document.xml 8 1980-01-01 00:00:00"};
  ASSERT_GE(dump.size(), want.size());
  EXPECT_EQ(std::vector(dump.begin(), dump.begin() + 5), want);  // no "bad" line: every part parses
  EXPECT_FALSE(dump[5].starts_with("bad")) << dump[5];
}

TEST(ReportDocx, MinimalReport) {
  const auto& en = words_for("label");
  const RedactionReport r = minimal();
  const std::vector<std::string> want = {
      "p Zoreradi\\tDiva Zarudo",
      "p Redaction report",
      "p " + std::string(en[3]),
      "p Created (Unix): 1767259805",
      "p App version: 0.4.2",
      "p Rule pack version: 2026.1",
      "p Placeholder style: label",
      "p Profile: upload",
      "p Local recognition model: in use",
      "p Date shift: not used",
      "p Files",
      "p Input: in.docx · 3 bytes",
      "p sha256 " + r.input.sha256,
      "p Output: out.docx · 0 bytes",
      "p sha256 " + r.output.sha256,
      "p Summary",
      "p 3 replaced · 1 kept · 2 entities · 0 hidden item(s) cleaned",
  };
  EXPECT_EQ(body_of(python_dump(r.to_docx())), want);
}

TEST(ReportDocx, OptionalLines) {
  struct Case {
    std::optional<std::string> id, version;
    const char* name;
    const char* shown;
    std::string want_line;  // "" when no overlay line is written
  };
  const Case CASES[] = {
      {std::nullopt, "3", "a&b<c>\tx\ny.docx", "a&b<c>xy.docx", ""},
      {"firm", std::nullopt, "n.docx", "n.docx", "p Overlay rule pack: firm"},
      {"firm", "2.1", "n.docx", "n.docx", "p Overlay rule pack: firm 2.1"},
  };
  for (const auto& c : CASES) {
    RedactionReport r = minimal();
    r.overlay_id = c.id;
    r.overlay_version = c.version;
    r.input.name = c.name;
    const auto body = body_of(python_dump(r.to_docx()));
    ASSERT_GT(body.size(), 12u);
    EXPECT_EQ(body[5], "p Rule pack version: 2026.1");
    if (c.want_line.empty()) {
      EXPECT_EQ(body[6], "p Placeholder style: label") << c.name;
    } else {
      EXPECT_EQ(body[6], c.want_line);
    }
    const auto input =
        std::find_if(body.begin(), body.end(), [](auto& l) { return l.starts_with("p Input: "); });
    ASSERT_NE(input, body.end());
    EXPECT_EQ(*input, "p Input: " + std::string(c.shown) + " · 3 bytes");
  }
  // The escaped form in the XML itself.
  EXPECT_EQ(report_docx::run("", "a&b<c>\t\n"),
            "<w:r><w:t xml:space=\"preserve\">a&amp;b&lt;c&gt;</w:t></w:r>");
}

TEST(ReportDocx, FullReport) {
  RedactionReport r = minimal();
  r.placeholder_style = "judgment";
  r.report_lang = "en";
  r.review = report::ReviewLevels{{1, 1}, {2, 0}, {0, 0}};
  r.categories = {{"PHONE", 2, 0}, {"FAX", 1, 1}};
  r.hidden_risks = {{"comments", "word/comments.xml", true, std::string(64, 'a'), 12},
                    {"metadata", "docProps/core.xml", false, "short", 3}};
  r.pdf =
      report::PdfPagesSummary{2, 1, {{1, "font", "ignored"}, {2, "mystery", "stored detail"}}, {4}, {{4, 2}}};
  r.signature = report::SignatureBlock{"ed25519", std::string(64, 'b'), std::string(128, 'c')};
  const auto body = body_of(python_dump(r.to_docx()));
  const auto at = [&](std::string_view line) {
    return std::find(body.begin(), body.end(), line) - body.begin();
  };
  const std::vector<std::string> sequence = {
      "p Review levels: High 1 (replaced 1) · To confirm 2 (replaced 0) · Likely not sensitive 0 (replaced "
      "0)",
      "p By category",
      "tbl",
      "tr Category | Replaced | Kept",
      "tr Phone number | 3 | 1",
      "p ",
      "p Hidden content and document traces",
      "tbl",
      "tr Kind | Where | Action | Digest | Length",
      "tr comments | word/comments.xml | cleaned | aaaaaaaaaaaaaaaa | 12",
      "tr metadata | docProps/core.xml | notice only | short | 3",
      "p ",
      "p PDF pages",
      "p 2 truly redacted (text layer kept) · 1 rasterized",
      "p Scanned pages (text from OCR, painted over as images and re-read by OCR): 4",
      "p Whole lines painted over where the OCR re-read read an item set to Replace inside an image: page 4, "
      "2 "
      "line(s)",
      "tbl",
      "tr Page | Reason | Detail",
      "tr 1 | font | A font's character widths could not be computed",
      "tr 2 | mystery | stored detail",
      "p ",
      "p Signature",
      "p Algorithm: ed25519",
      "p Public key: " + std::string(64, 'b'),
  };
  const auto first = at(sequence[0]);
  ASSERT_LT(first, static_cast<std::ptrdiff_t>(body.size())) << sequence[0];
  EXPECT_EQ(std::vector(body.begin() + first, body.end()), sequence);
  EXPECT_EQ(body[first - 1], "p 3 replaced · 1 kept · 2 entities · 0 hidden item(s) cleaned");
}

TEST(ReportDocx, SimpleDoc) {
  report_docx::SimpleDoc doc;
  doc.product = "Diva Zarudo";
  doc.title = "Batch <summary>";
  doc.intro = "12 files";
  doc.separator = ": ";
  doc.rows = {{"Done", "11"}, {"Failed", "1"}};
  doc.tables = {{"Files", {3000, 6026}, {"Name", "Result", "Extra"}, {{"a.docx", "ok", "x"}, {"b.pdf"}}}};
  const std::string docx = report_docx::render_simple(doc);
  EXPECT_EQ(docx, report_docx::render_simple(doc));
  const std::vector<std::string> want = {
      "p Zoreradi\\tDiva Zarudo",
      "p Batch <summary>",
      "p 12 files",
      "p Done: 11",
      "p Failed: 1",
      "p Files",
      "tbl",
      "tr Name | Result",
      "tr a.docx | ok",
      "tr b.pdf",
      "p ",
  };
  EXPECT_EQ(body_of(python_dump(docx)), want);
}

}  // namespace
