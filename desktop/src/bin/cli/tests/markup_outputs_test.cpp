// Black-box tests of markup read as its reader shows it: HTML mail bodies with a "<" that starts no
// tag, short comments and addresses in angle brackets; HTML and RTF chunks that Word merges into a
// document; Markdown with character references. The built program runs on files made here; every
// output is read back by readers this project did not write (Python's email package with html.parser
// and html5lib, zipfile and python-docx, an RTF reading of this test's own, Python-Markdown) and
// searched for each value. Clean texts keep their text as those readers show it.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "engine/tests/support/eml_oracle.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using zip_fixture::Entry;

// What Python prints for `script` run on `args`; "python: exit N" and its output when it fails.
std::string python(const char* script, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", "-c", script});
  const zip_fixture::Run run = zip_fixture::run(args);
  if (run.status != 0) return "python: exit " + std::to_string(run.status) + "\n" + run.out;
  return run.out;
}

// The text a reader shows of markup, one argument: "mail FILE" (every text/html part of a message,
// read by the email package and html5lib, which tokenizes as browsers do), "chunk FILE ENTRY" (an HTML
// or RTF entry of a package: html5lib, or this reading of RTF: destinations "{\*...}" and the tables
// and document information left out, "\'hh" in windows-1252, "\uN" and its one fallback character,
// control words out; an RTF whose braces do not balance prints "unbalanced"), or "md FILE" (Markdown
// rendered by Python-Markdown, then read by html5lib; white space as one space).
constexpr const char* SHOWN = R"py(
import email, email.policy, html5lib, markdown, re, sys, zipfile

def html_text(source):
    out = []
    def walk(e):
        if isinstance(e.tag, str) and e.tag not in ('script', 'style'):
            out.append(e.text or '')
            for child in e:
                walk(child)
        out.append(e.tail or '')
    walk(html5lib.parse(source, namespaceHTMLElements=False))
    return ''.join(out)

UNSHOWN = {'fonttbl', 'colortbl', 'stylesheet', 'info', 'pict', 'fldinst', 'listtable', 'listoverridetable'}

def rtf_text(source):
    out, stack, hidden, first, skip = [], [], False, False, 0
    page = re.search(r'\\ansicpg(\d+)', source)
    code_page = 'cp' + page.group(1) if page else 'cp1252'
    for m in re.finditer(r"\\([a-zA-Z]+)(-?\d+)? ?|\\'([0-9a-fA-F]{2})|\\(.)|([{}])|[\r\n]|(.)", source, re.S):
        word, number, hexa, symbol, brace, char = m.groups()
        if brace == '{':
            stack.append(hidden)
            first = True
            continue
        if brace == '}':
            if not stack:
                return 'unbalanced'
            hidden, first, skip = stack.pop(), False, 0
            continue
        if word is not None and first and word in UNSHOWN or symbol == '*' and first:
            hidden = True
        first = symbol == '*' and first
        if hidden:
            continue
        if word == 'u' and number:
            out.append(chr(int(number) % 65536))
            skip = 1
        elif word in ('par', 'line', 'cell', 'row'):
            out.append('\n')
        elif word == 'tab':
            out.append('\t')
        elif skip and (hexa or char):
            skip -= 1
        elif hexa:
            out.append(bytes([int(hexa, 16)]).decode(code_page, 'replace'))
        elif symbol in ('\\', '{', '}'):
            out.append(symbol)
        elif symbol == '~':
            out.append(' ')
        elif char:
            out.append(char)
    return 'unbalanced' if stack else ''.join(out)

kind, path = sys.argv[1], sys.argv[2]
if kind == 'mail':
    with open(path, 'rb') as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    for part in msg.walk():
        if part.get_content_type() == 'text/html':
            print(html_text(part.get_content()))
elif kind == 'chunk':
    data = zipfile.ZipFile(path).read(sys.argv[3]).decode('utf-8', 'replace')
    print(rtf_text(data) if data.lstrip().startswith('{\\rtf') else html_text(data))
else:
    print(re.sub(r"\s+", " ", html_text(markdown.markdown(open(path, encoding='utf-8').read()))))
)py";

std::string shown(std::vector<std::string> args) { return python(SHOWN, std::move(args)); }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The values of `values` that `text` holds, letter case aside, each followed by a line break.
std::string held(const std::string& text, const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values)
    if (lower(text).find(lower(v)) != std::string::npos) out += v + "\n";
  return out;
}

// An HTML body of mail in which a browser shows every value: a "<" that starts no tag, comments a
// browser ends at once, an address in angle brackets (hidden by a browser, yet in the message).
// Each output is written, holds no value for Python's email package (every part, also as a browser
// shows it), and keeps the words around the values; a clean body keeps its shown text as it was.
TEST(CliMarkup, HtmlMailIsReadAsABrowserTokenizesIt) {
  cli_test::MatterTool tool("Mail");
  ASSERT_EQ(tool.run({"deny", "add", "Anna Berg", "--type", "person", "--matter", tool.matter()}).code, 0);
  const std::vector<std::string> values = {"Anna Berg", "anna.berg@example.com", "+44 20 7946 0958"};
  const auto html = [](std::string_view from, std::string_view subject, std::string_view body) {
    return "From: " + std::string(from) + "\nTo: desk@firm.test\nSubject: " + std::string(subject) +
           "\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n" + std::string(body) + "\n";
  };
  const struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> kept;  // words the output still shows; none: shows what the input shows
  } CASES[] = {
      {"bare less-than",
       html("clerk@firm.test", "Scores",
            "<p>Scores: ours < theirs, confirmed by Anna Berg on +44 20 7946 0958.</p>"),
       {"Scores: ours < theirs, confirmed by", " on "}},
      {"comment ended at once",
       html("clerk@firm.test", "Call", "<p><!-->Dear Anna Berg, call +44 20 7946 0958 --> thanks</p>"),
       {"Dear ", ", call ", " --> thanks"}},
      {"comment of one dash",
       html("clerk@firm.test", "Hi", "<p>Hi <!--->Anna Berg here</p>"),
       {"Hi ", " here"}},
      {"comment ended by --!>",
       html("clerk@firm.test", "Note", "<!-- n --!><p>Anna Berg signed</p><!-- x -->"),
       {" signed"}},
      {"address in angle brackets",
       html("Anna Berg <anna.berg@example.com>", "Re: plan",
            "<p>On Monday Anna Berg <anna.berg@example.com> wrote:</p><p>Fine</p>"),
       {"On Monday ", " wrote:", "Fine"}},
      {"less-than opening a tag",
       html("clerk@firm.test", "Ratio", "<p>ratio a<b and Anna Berg signed.</p><p>Fine</p>"),
       {"ratio a", "Fine"}},
      {"references without semicolons",
       html("clerk@firm.test", "Note",
            "<p title=\"An&#110a B&#101rg\">Signed by An&#110a B&#101rg &amp co.</p>"),
       {"Signed by ", " & co."}},
      {"clean references without semicolons",
       html("clerk@firm.test", "For Anna Berg",
            "<p title=\"Caf&eacute\">Caf&eacute au lait &amp co &#169 x</p>"),
       {}},
      {"clean body beside a subject with a value",
       html("clerk@firm.test", "For Anna Berg", "<p>if a < b and c <3 d <!--> e <!---> f --!> g</p>"),
       {}},
  };
  int n = 0;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::string name = "m" + std::to_string(++n);
    const cli_test::Ran ran = tool.apply(name + ".eml", c.message);
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    const fs::path out = tool.docs() / "Redacted" / (name + ".redacted.eml");
    const std::string written = vault_test::slurp(out);
    EXPECT_EQ(lower(written).find("berg"), std::string::npos) << written;
    EXPECT_EQ(eml_oracle::python_check(c.message, written, values), "");
    const std::string after = shown({"mail", out.string()});
    EXPECT_EQ(held(after, values), "") << after;
    if (c.kept.empty()) {
      EXPECT_EQ(after, shown({"mail", (tool.docs() / (name + ".eml")).string()}));
      continue;
    }
    for (const std::string& word : c.kept)
      EXPECT_NE(after.find(word), std::string::npos) << word << " in " << after;
  }
}

constexpr std::string_view W_NS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
constexpr std::string_view R_NS =
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
constexpr std::string_view REL_NS = "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"";
constexpr std::string_view OFFICE_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A Word document whose body is one paragraph and the chunk `entry` ("word/afchunk.htm") imported
// after it, with the content types of HTML and RTF chunks.
std::string word_with_chunk(const std::string& entry, const std::string& chunk) {
  const std::string rel = "Relationships " + std::string(REL_NS);
  return zip_fixture::build({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Default Extension=\"htm\" ContentType=\"text/html\"/>"
       "<Default Extension=\"rtf\" ContentType=\"application/rtf\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels", "<" + rel + "><Relationship Id=\"rId1\" Type=\"" + std::string(OFFICE_REL) +
                          "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml", "<w:document " + std::string(W_NS) + " " + std::string(R_NS) +
                                "><w:body><w:p><w:r><w:t>Intro</w:t></w:r></w:p><w:altChunk r:id=\"rIdA\"/>"
                                "<w:sectPr/></w:body></w:document>"},
      {"word/_rels/document.xml.rels", "<" + rel + "><Relationship Id=\"rIdA\" Type=\"" +
                                           std::string(OFFICE_REL) + "aFChunk\" Target=\"" + entry.substr(5) +
                                           "\"/></Relationships>"},
      {entry, chunk},
  });
}

const fs::path ORACLE = fs::path(ZR_SOURCE_ROOT) / "desktop/tests/support/office_oracle.py";

std::string oracle(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", ORACLE.string()});
  const zip_fixture::Run run = zip_fixture::run(args);
  return run.status == 0 ? run.out : "exit " + std::to_string(run.status) + ": " + run.out;
}

// Chunks Word merges into the body when it opens the file, in HTML and RTF: a name split by inline
// markup or by an RTF group, an address written with a character reference or an RTF escape, a
// character reference whose digits look like a postcode. The chunk is read as Word shows it and its
// values replaced with the chunk kept valid: no value for a byte search of every part, for python-docx,
// nor for html5lib or an RTF reading of the chunk, whose other words stay; refilled, it shows them
// again. An HTML comment or attribute carrying a value goes, as in mail; a value in RTF that no reader
// shows refuses the document naming the chunk; a chunk without values is written as it was.
TEST(CliMarkup, WordChunksAreReadAsWordShowsThem) {
  cli_test::MatterTool tool("Office");
  const std::vector<std::string> values = {"Rosa Weber", "rosa.weber@example.com",
                                           "\u0420\u043e\u0437\u0430 \u0412\u0435\u0431\u0435\u0440"};
  for (const std::string& v : values)
    ASSERT_EQ(tool.run({"deny", "add", v, "--matter", tool.matter()}).code, 0);
  const struct Case {
    const char* name;
    std::string entry, chunk;
    std::vector<std::string> kept;  // words the chunk still shows; none: the chunk as it was
    bool refused = false;
  } CASES[] = {
      {"html",
       "word/afchunk.htm",
       "<html><body><p>Signed by Ro<b>sa</b> Weber, mail rosa.weber&#64;example.com</p>"
       "<p title=\"Rosa Weber\">Code &#10115;&#8364;, Caf&eacute; &lt;b&gt;</p></body></html>",
       {"Signed by ", ", mail ", "Code \u2783\u20ac, Caf\u00e9 <b>"}},
      {"rtf",
       "word/afchunk.rtf",
       "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\f0 Signed by Ro{\\b sa} We\\'62er,\\par "
       "mail rosa.weber\\'40example.com \\u8364?\\par}",
       {"Signed by ", "mail ", "\u20ac"}},
      {"rtf in a Cyrillic code page",
       "word/afchunk.rtf",
       "{\\rtf1\\ansi\\ansicpg1251 Signed by \\'d0\\'ee\\'e7\\'e0 \\'c2\\'e5\\'e1\\'e5\\'f0, "
       "\\'ea\\'eb\\'e8\\'e5\\'ed\\'f2\\par}",
       {"Signed by ", "\u043a\u043b\u0438\u0435\u043d\u0442"}},
      {"html as Word exports it",
       "word/afchunk.htm",
       "<html><head><!--[if gte mso 9]><xml><o:Author>Rosa Weber</o:Author></xml><![endif]--></head>"
       "<body><p data-who=\"Rosa Weber\" class=\"MsoNormal\">Signed by Rosa Weber<o:p></o:p></p>"
       "</body></html>",
       {"Signed by "}},
      {"html references without semicolons",
       "word/afchunk.htm",
       "<html><body><p>Signed by Ro&#115a Weber, Caf&eacute au lait</p></body></html>",
       {"Signed by ", "Caf\u00e9 au lait"}},
      {"clean html", "word/afchunk.htm", "<p>Scores: ours < theirs &amp; Caf&eacute; <!--> kept --></p>", {}},
      {"clean rtf", "word/afchunk.rtf", "{\\rtf1\\ansi Nothing to see \\'e9\\u233?\\par}", {}},
      {"value no reader shows",
       "word/afchunk.rtf",
       "{\\rtf1\\ansi{\\info{\\author Rosa Weber}}Signed by Rosa Weber\\par}",
       {},
       true},
  };
  int n = 0;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::string name = "d" + std::to_string(++n);
    const std::string input = word_with_chunk(c.entry, c.chunk);
    const cli_test::Ran ran = tool.apply(name + ".docx", input);
    const fs::path out = tool.docs() / "Redacted" / (name + ".redacted.docx");
    if (c.refused) {
      EXPECT_EQ(ran.code, 3) << ran.out << ran.err;
      EXPECT_NE(ran.err.find(c.entry), std::string::npos) << ran.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    std::vector<std::string> args = {"survivors", out.string()};
    args.insert(args.end(), values.begin(), values.end());
    EXPECT_EQ(oracle(args), "");
    EXPECT_EQ(oracle({"open", out.string()}).find("exit"), std::string::npos);
    const std::string after = shown({"chunk", out.string(), c.entry});
    EXPECT_EQ(held(after, values), "") << after;
    EXPECT_EQ(after.find("unbalanced"), std::string::npos) << after;
    const zip_fixture::TempFile before(input, ".docx");
    const std::string shown_before = shown({"chunk", before.path(), c.entry});
    if (c.kept.empty()) {
      EXPECT_EQ(after, shown_before);
      EXPECT_EQ(
          python(
              "import sys, zipfile\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
              {out.string(), c.entry}),
          c.chunk);
      continue;
    }
    for (const std::string& word : c.kept)
      EXPECT_NE(after.find(word), std::string::npos) << word << " in " << after;
    // Refilled, the chunk shows the values again where they stood.
    const cli_test::Ran refilled = tool.run({"refill", out.string(), "--matter", tool.matter()});
    ASSERT_EQ(refilled.code, 0) << refilled.out << refilled.err;
    const std::string restored = shown({"chunk", refilled.out.substr(0, refilled.out.find('\n')), c.entry});
    EXPECT_EQ(held(restored, values), held(shown_before, values)) << restored;
    EXPECT_EQ(restored.find("unbalanced"), std::string::npos) << restored;
  }
}

// Markdown shows character references as their characters: a listed name written with named or
// numeric references is found and replaced, references and all, and code shows them as written. A
// text without values reads as it did.
TEST(CliMarkup, MarkdownReferencesAreReadAsTheirCharacters) {
  cli_test::MatterTool tool("Notes");
  for (const char* v : {"Ren\u00e9e Dubois", "\u00c9lodie Martin"})
    ASSERT_EQ(tool.run({"deny", "add", v, "--type", "person", "--matter", tool.matter()}).code, 0);
  const std::vector<std::string> values = {"Ren\u00e9e Dubois", "\u00c9lodie Martin"};
  const struct Case {
    const char* name;
    std::string text;
    bool clean;
  } CASES[] = {
      {"named", "# Minutes\n\nSigned by Ren&eacute;e Dubois and &Eacute;lodie Martin.\n", false},
      {"numeric", "Signed by Ren&#233;e Dubois and &#xC9;lodie Martin.\n", false},
      {"mixed", "Ren&eacute;e Dubois, &#201;lodie&nbsp;Martin, Ren&#xe9;e Dubois\n", false},
      {"clean", "Caf&eacute; &amp; cr&egrave;me, `&eacute;` stays, 3 &lt; 4.\n", true},
      // Without their ";" Markdown shows references as written.
      {"clean without semicolons", "Caf&eacute au lait &#90oo &copy 2.\n", true},
  };
  int n = 0;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const std::string name = "n" + std::to_string(++n);
    const cli_test::Ran ran = tool.apply(name + ".md", c.text);
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    const fs::path out = tool.docs() / "Redacted" / (name + ".redacted.md");
    const std::string after = shown({"md", out.string()});
    EXPECT_EQ(held(after, values), "") << after;
    if (c.clean) {
      EXPECT_EQ(after, shown({"md", (tool.docs() / (name + ".md")).string()}));
    }
  }
}

}  // namespace
