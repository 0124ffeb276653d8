#include "desktop/src/pipeline/refill_markup.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "desktop/src/pipeline/refill_doc.h"
#include "engine/src/alias.h"
#include "engine/src/text.h"
#include "engine/tests/support/zip_fixture.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using pipeline::HtmlPlace;

// Every character a markup gives a meaning to, and characters outside ASCII of one, two and four
// UTF-8 bytes (one beyond the BMP).
const std::string VALUE =
    "Smith & <Co> \"Ltd\" 'x' = `y` {z} \\ M\xC3\xBCller \xE5\xBC\xA0\xE4\xB8\x89 \xF0\x9F\x98\x80";

// A matter holding one organisation with VALUE, refilled from files of its placeholder.
struct Matter {
  vault_test::Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");
  std::string id;
  std::string placeholder;

  explicit Matter(const std::string& value = VALUE) {
    auto state = vault.create_matter("Case", vault::PlaceholderStyle::Label);
    EXPECT_TRUE(state.has_value());
    id = state->meta.id;
    placeholder = state->allocator.assign_own(alias::EntityClass::org(), "smith co", value).placeholder;
    EXPECT_TRUE(vault.save(*state).has_value());
  }
  // The refilled bytes of `bytes` written as `name`.
  std::string refill(const std::string& name, std::string_view bytes) const {
    const fs::path in = dir.path() / name;
    vault_test::spit(in, bytes);
    auto done = pipeline::refill(vault, id, in);
    EXPECT_TRUE(done.has_value()) << name << ": " << (done ? "" : done.error());
    return done ? vault_test::slurp(done->output_path) : std::string();
  }
  // `text` with every "{}" the placeholder.
  std::string with_placeholder(std::string text) const {
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at))
      text.replace(at, 2, placeholder);
    return text;
  }
};

// Prints the text of argv[1] read with Unicode escapes (argv[2] "u") or their fallbacks ("ansi").
const char* const RTF_READER = R"(
import re, sys
data = open(sys.argv[1], 'rb').read().decode('ascii')
unicode = sys.argv[2] == 'u'
m = re.search(r'\\ansicpg(\d+)', data)
cp = 'cp' + (m.group(1) if m else '1252')
out, pending, stack = [], bytearray(), [{'uc': 1, 'skip': False}]
def flush():
    if pending: out.append(pending.decode(cp)); pending.clear()
i, skip_fallback = 0, 0
tokens = re.finditer(r"\\'([0-9a-fA-F]{2})|\\([a-zA-Z]+)(-?\d+)? ?|\\(.)|([{}])|([^\\{}\r\n]+)|[\r\n]", data)
for t in tokens:
    hexbyte, word, num, sym, brace, text = t.groups()
    st = stack[-1]
    if brace == '{': stack.append(dict(st)); continue
    if brace == '}': flush(); stack.pop(); continue
    if skip_fallback and (hexbyte or text or sym):
        if text and len(text) > skip_fallback: text = text[skip_fallback:]; skip_fallback = 0
        else:
            skip_fallback -= len(text) if text else 1
            continue
    if st['skip']: continue
    if hexbyte: pending.append(int(hexbyte, 16)); continue
    if sym == '*' or word in ('fonttbl', 'colortbl', 'stylesheet', 'info'): st['skip'] = True; continue
    if sym: flush(); out.append(sym); continue
    if text: flush(); out.append(text); continue
    if word == 'uc': st['uc'] = int(num); continue
    if word == 'u' and unicode:
        flush(); n = int(num); out.append(chr(n + 65536 if n < 0 else n)); skip_fallback = st['uc']; continue
    if word in ('par', 'line'): flush(); out.append('\n'); continue
    if word == 'tab': flush(); out.append('\t'); continue
flush()
s = ''.join(out)
s = s.encode('utf-16', 'surrogatepass').decode('utf-16')
sys.stdout.write(s)
)";

// Gives the matter John Smith as [Person A] and Mary Jones as [Person B].
void add_people(const Matter& m) {
  auto state = m.vault.load(m.id);
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ(state->allocator.assign_own(alias::EntityClass::person(), "john smith", "John Smith").placeholder,
            "[Person A]");
  ASSERT_EQ(state->allocator.assign_own(alias::EntityClass::person(), "mary jones", "Mary Jones").placeholder,
            "[Person B]");
  ASSERT_TRUE(m.vault.save(*state).has_value());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

TEST(RefillMarkup, HtmlPlaces) {
  const std::string html =
      "<p title=\"A\" data-x='B' id=C class = D>E<!-- F --><!DOCTYPE G><script>if (a<b) H</script>"
      "<STYLE>I</Style><title>J</title><textarea><b>K</b></textarea>Q < R<br/>N</p><!-- V --!>W<!-->X";
  const pipeline::MarkupEscaper escaper(pipeline::Markup::Html, html, text::SourceEncoding::Utf8);
  const struct {
    char letter;
    HtmlPlace place;
  } cases[] = {{'A', HtmlPlace::DoubleQuoted}, {'B', HtmlPlace::SingleQuoted}, {'C', HtmlPlace::Unquoted},
               {'D', HtmlPlace::Unquoted},     {'E', HtmlPlace::Text},         {'F', HtmlPlace::Comment},
               {'G', HtmlPlace::Comment},      {'H', HtmlPlace::RawText},      {'I', HtmlPlace::RawText},
               {'J', HtmlPlace::Text},         {'K', HtmlPlace::Text},         {'Q', HtmlPlace::Text},
               {'R', HtmlPlace::Text},         {'N', HtmlPlace::Text},         {'V', HtmlPlace::Comment},
               {'W', HtmlPlace::Text},         {'X', HtmlPlace::Text}};
  for (const auto& c : cases) {
    const std::size_t at = html.find(c.letter);
    EXPECT_EQ(escaper.html_place(at), c.place) << c.letter;
  }
  EXPECT_EQ(escaper.html_place(html.find("title")), HtmlPlace::Tag);
}

// A value put back into HTML reads back, through Python's own HTML parser, as itself wherever its
// placeholder stood: text, attributes in either quote or none, a title; the document keeps its
// elements. In a comment or a script it cannot end them. A windows-1252 file gets references for the
// characters it cannot hold instead of a refusal.
TEST(RefillMarkup, HtmlValuesReadBackAsThemselves) {
  const Matter m;
  const char* read = R"(
import html.parser, json, sys
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
    def handle_starttag(self, tag, attrs):
        self.out.append(['start', tag] + [v for _, v in attrs])
    def handle_endtag(self, tag):
        self.out.append(['end', tag])
    def handle_data(self, data):
        if data.strip(): self.out.append(['data', data])
    def handle_comment(self, data):
        self.out.append(['comment', data])
raw = open(sys.argv[1], 'rb').read()
p = P(); p.feed(raw.decode(sys.argv[2])); p.close()
print(json.dumps(p.out, ensure_ascii=False))
)";
  const std::string head = m.with_placeholder(
      "<html><head><title>{}</title></head><body>\n"
      "<p class=\"{}\" data-x='{}' id={}>To {}, c/o {}.</p>\n");
  const std::string raw = m.with_placeholder("<!-- from {} --><script>var who = \"{}\";</script>\n");
  const std::string tail = "</body></html>\n";
  // What the parser reports; in a comment a ">" would end it, so it is "&gt;" there.
  const auto expected = [&](bool with_raw) {
    using J = nlohmann::json;
    std::string in_comment = VALUE;
    in_comment.replace(in_comment.find('>'), 1, "&gt;");
    J want = J::array({J::array({"start", "html"}), J::array({"start", "head"}), J::array({"start", "title"}),
                       J::array({"data", VALUE}), J::array({"end", "title"}), J::array({"end", "head"}),
                       J::array({"start", "body"}), J::array({"start", "p", VALUE, VALUE, VALUE}),
                       J::array({"data", "To " + VALUE + ", c/o " + VALUE + "."}), J::array({"end", "p"})});
    if (with_raw)
      for (J row : {J::array({"comment", " from " + in_comment + " "}), J::array({"start", "script"}),
                    J::array({"data", "var who = \"" + VALUE + "\";"}), J::array({"end", "script"})})
        want.push_back(std::move(row));
    want.push_back(J::array({"end", "body"}));
    want.push_back(J::array({"end", "html"}));
    return want;
  };
  const struct {
    std::string name, encoding, bytes, lead;
    bool with_raw;
  } cases[] = {
      {"page.html", "utf-8", head + raw + tail, "", true},
      {"legacy.htm", "cp1252", "caf\xE9 " + head + tail, "caf\xC3\xA9 ", false},
  };
  for (const auto& c : cases) {
    const std::string refilled = m.refill(c.name, c.bytes);
    zip_fixture::TempFile written(refilled, ".html");
    const auto parsed = zip_fixture::run({"/usr/bin/python3", "-c", read, written.path(), c.encoding});
    ASSERT_EQ(parsed.status, 0) << c.name;
    nlohmann::json got = nlohmann::json::parse(parsed.out);
    if (!c.lead.empty()) {
      ASSERT_EQ(got[0], nlohmann::json::array({"data", c.lead})) << c.name;
      got.erase(0);
    }
    EXPECT_EQ(got, expected(c.with_raw)) << c.name << ": " << refilled;
  }

  // A comment or a script reads no references: a character windows-1252 cannot hold is refused there.
  const fs::path commented = m.dir.path() / "commented.html";
  vault_test::spit(commented, "caf\xE9 " + head + raw + tail);
  auto refused = pipeline::refill(m.vault, m.id, commented);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("windows-1252"), std::string::npos) << refused.error();
}

// A value put back into RTF reads back as itself through a small RTF reader, both as a reader of
// Unicode escapes and as an old one that takes their fallback bytes in the file's code page; a control
// word that ran into the placeholder keeps its meaning.
TEST(RefillMarkup, RtfValuesReadBackAsThemselves) {
  const Matter m;
  const std::string body = m.with_placeholder(
      "{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 Dear {},\\par\n\\b{}\\b0\\par\n\\uc0\\fs20{} ends.\\par\n}");
  // The value as an old reader sees it: the code page's characters, "?" for the others.
  const struct {
    std::string name, header, old_reader_value;
  } cases[] = {
      {"cp1252", "{\\rtf1\\ansi\\ansicpg1252\\deff0",
       "Smith & <Co> \"Ltd\" 'x' = `y` {z} \\ M\xC3\xBCller ?? ??"},
      {"gbk", "{\\rtf1\\ansi\\ansicpg936\\deff0",
       "Smith & <Co> \"Ltd\" 'x' = `y` {z} \\ M\xC3\xBCller \xE5\xBC\xA0\xE4\xB8\x89 ??"},
      {"no code page", "{\\rtf1\\deff0", "Smith & <Co> \"Ltd\" 'x' = `y` {z} \\ M?ller ?? ??"},
  };
  for (const auto& c : cases) {
    const std::string refilled = m.refill("letter.rtf", c.header + body);
    zip_fixture::TempFile written(refilled, ".rtf");
    for (const std::string mode : {"u", "ansi"}) {
      const auto got = zip_fixture::run({"/usr/bin/python3", "-c", RTF_READER, written.path(), mode});
      ASSERT_EQ(got.status, 0) << c.name << ", " << mode;
      const std::string& value = mode == "u" ? VALUE : c.old_reader_value;
      EXPECT_EQ(lines_of(got.out), (std::vector<std::string>{"Dear " + value + ",", value, value + " ends."}))
          << c.name << ", " << mode << ": " << refilled;
    }
  }
}

// A value put back into CSV reads back, through Python's csv reader, as itself in the field its
// placeholder stood in: a quoted field gets its quotes doubled, an unquoted field that the value's
// delimiter (comma, semicolon or tab, as the file's first line shows), quote or line break would split
// is quoted whole, and the other fields keep their places.
// Without this the value's comma added a column and moved every field after it.
TEST(RefillMarkup, CsvValuesStayInTheirFields) {
  const std::string value = "Smith, Jones; \"Co\"\tLtd\nLondon \xE5\xBC\xA0\xE4\xB8\x89";
  const Matter m(value);
  const char* read = R"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2])), ensure_ascii=False))
)";
  // Rows as the reader gives them, with "{}" the value; the file is the same with "{}" the placeholder.
  const std::vector<std::vector<std::string>> rows = {
      {"Name", "Note", "Amount"},
      {"{}", "quoted {} with \"q\", x", "1"},
      {"pre {} post", "{} and {}", "2"},
      {"multi\nline {}", "{}", ""},
      {"last", "{}"},
  };
  const struct {
    std::string name;
    char delimiter;
    std::string bytes;
  } cases[] = {
      {"book.csv", ',',
       "Name,Note,Amount\n{},\"quoted {} with \"\"q\"\", x\",1\n"
       "pre {} post,{} and {},2\r\n\"multi\nline {}\",{},\nlast,{}"},
      {"semicolons.csv", ';',
       "Name;Note;Amount\r\n{};\"quoted {} with \"\"q\"\", x\";1\r\n"
       "pre {} post;{} and {};2\r\n\"multi\nline {}\";{};\r\nlast;{}\r\n"},
      {"book.tsv", '\t',
       "Name\tNote\tAmount\n{}\t\"quoted {} with \"\"q\"\", x\"\t1\n"
       "pre {} post\t{} and {}\t2\n\"multi\nline {}\"\t{}\t\nlast\t{}\n"},
  };
  nlohmann::json expected = nlohmann::json::array();
  for (const auto& row : rows) {
    nlohmann::json r = nlohmann::json::array();
    for (std::string field : row) {
      for (std::size_t at = field.find("{}"); at != std::string::npos;
           at = field.find("{}", at + value.size()))
        field.replace(at, 2, value);
      r.push_back(field);
    }
    expected.push_back(r);
  }
  for (const auto& c : cases) {
    const std::string refilled = m.refill(c.name, m.with_placeholder(c.bytes));
    zip_fixture::TempFile written(refilled, ".csv");
    const auto parsed =
        zip_fixture::run({"/usr/bin/python3", "-c", read, written.path(), std::string(1, c.delimiter)});
    ASSERT_EQ(parsed.status, 0) << c.name;
    EXPECT_EQ(nlohmann::json::parse(parsed.out), expected) << c.name << ": " << refilled;
  }

  // A value without the file's delimiter, quote or line break leaves its field as it is: a TSV reader
  // that knows no quotes reads it too.
  const Matter plain("Smith, Jones; Co");
  EXPECT_EQ(plain.refill("plain.tsv", plain.with_placeholder("{}\t1\n")), "Smith, Jones; Co\t1\n");
}

// LibreOffice's HTML export wraps long lines at a blank, also the blank inside a placeholder
// ("[Person\nA]"); a browser shows it as "[Person A]". Such a placeholder is restored like any other,
// and a foreign one wrapped the same way is reported as unread; a line break elsewhere stays. It was
// left in the restored page as it stood, and not reported; so was a placeholder in a link target,
// which LibreOffice writes percent-encoded. The fixture is LibreOffice 7.4's
// `soffice --headless --convert-to html` of a redacted Word file.
TEST(RefillMarkup, HtmlPlaceholdersWrappedOrPercentEncodedAreFound) {
  Matter m;
  add_people(m);
  const std::string fixture = vault_test::slurp(fs::path(ZR_TEST_DATA_DIR) / "issue-81-refill-wrapped.html");
  ASSERT_NE(fixture.find("[Person\nA]"), std::string::npos);
  const char* read = R"(
import html.parser, sys
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
    def handle_data(self, data):
        self.out.append(data)
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()
print(' '.join(''.join(p.out).split()))
)";
  const std::string refilled = m.refill("wrapped.html", fixture);
  EXPECT_EQ(refilled.find("[Person"), std::string::npos) << refilled;
  zip_fixture::TempFile written(refilled, ".html");
  const auto shown = zip_fixture::run({"/usr/bin/python3", "-c", read, written.path()});
  ASSERT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("of the month, John Smith and Mary Jones appeared; counsel for Mary Jones asked "
                           "that John Smith be heard first."),
            std::string::npos)
      << shown.out;

  const std::string page = "<p>Seen by [Nobody\nQ] and\n[Person\r\n  B] on a\nday</p>\n";
  const fs::path foreign = m.dir.path() / "foreign.html";
  vault_test::spit(foreign, page);
  auto check = pipeline::refill_check(m.vault, m.id, foreign);
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->unread, std::vector<std::string>{"[Nobody Q]"});
  EXPECT_EQ(m.refill("foreign.html", page), "<p>Seen by [Nobody Q] and\nMary Jones on a\nday</p>\n");

  // A link target, as LibreOffice writes one, holds the placeholder percent-encoded; the value goes
  // back percent-encoded there, and as text in the link's text.
  EXPECT_EQ(
      m.refill("link.html", "<a href=\"mailto:%5BPerson%20B%5D?subject=%5bPerson%20A%5d\">[Person B]</a>"),
      "<a href=\"mailto:Mary%20Jones?subject=John%20Smith\">Mary Jones</a>");
}

// LibreOffice and Word write every character outside ASCII in RTF as a Unicode escape with a fallback
// ("\u24352\'3f"), so a placeholder in Chinese stands there only as escapes. It is restored, and a
// foreign one is reported as unread; the refill found none and reported success with nothing
// replaced. The fixture is LibreOffice 7.4's `soffice --headless --convert-to rtf` of a redacted Word
// file, trimmed to its first line, one font and its body.
TEST(RefillMarkup, RtfPlaceholdersWrittenAsUnicodeEscapesAreFound) {
  vault_test::Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");
  auto state = vault.create_matter("Case", vault::PlaceholderStyle::Judgment);
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ(
      state->allocator.assign_own(alias::EntityClass::person(), "zhang", "\u5f20\u4e09\u4e30").placeholder,
      "\u5f20\u67d0\u7532");
  ASSERT_EQ(state->allocator.assign_own(alias::EntityClass::person(), "li", "\u674e\u56db\u5149").placeholder,
            "\u674e\u67d0\u4e59");
  ASSERT_TRUE(vault.save(*state).has_value());
  const fs::path fixture = fs::path(ZR_TEST_DATA_DIR) / "issue-81-refill-escaped.rtf";
  const fs::path input = dir.path() / "returned.rtf";
  fs::copy_file(fixture, input);
  auto done = pipeline::refill(vault, state->meta.id, input);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->replaced, 3u);
  for (const std::string mode : {"u", "ansi"}) {
    const auto got =
        zip_fixture::run({"/usr/bin/python3", "-c", RTF_READER, done->output_path.string(), mode});
    ASSERT_EQ(got.status, 0) << mode;
    // An old reader sees the fallbacks: "?" for each character the file's code page cannot hold.
    EXPECT_EQ(got.out, mode == "u" ? "\u539f\u544a\u5f20\u4e09\u4e30\u4e0e\u88ab\u544a\u674e\u56db\u5149"
                                     "\u7b7e\u8ba2\u5408\u540c\u3002\u5f20\u4e09\u4e30\u652f\u4ed8\u4e86"
                                     "\u6b3e\u9879\u3002\n"
                                   : std::string(25, '?') + "\n")
        << mode;
  }

  // "\u29579?\u26576?\u19993?" is a placeholder this matter never gave out.
  const fs::path foreign = dir.path() / "foreign.rtf";
  vault_test::spit(foreign,
                   "{\\rtf1\\ansi{\\u29579\\'3f\\u26576\\'3f\\u19993\\'3f and \\u24352\\'3f"
                   "\\u26576\\'3f\\u30002\\'3f}\\par}");
  auto check = pipeline::refill_check(vault, state->meta.id, foreign);
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->unread, std::vector<std::string>{"\u738b\u67d0\u4e19"});
}

// Markdown shows a line break inside a paragraph as a blank, and "\\[" as a bracket: a placeholder a
// writer wrapped at its blank or whose brackets a converter escaped is restored, and a foreign one is
// reported as unread. Two blanks before the break make a break that shows: that is left as it is.
TEST(RefillMarkup, MarkdownPlaceholdersWrappedOrEscapedAreFound) {
  Matter m;
  add_people(m);
  const struct {
    std::string text, refilled;
  } cases[] = {
      {"Counsel for [Person B] asked that [Person\nA] be heard.\n",
       "Counsel for Mary Jones asked that John Smith be heard.\n"},
      {"See \\[Person A\\] and \\[Person B]; keep \\[note\\].\r\n",
       "See John Smith and Mary Jones; keep \\[note\\].\r\n"},
      {"Two lines: [Person  \nA] here.\n\n[Person B]\n", "Two lines: [Person  \nA] here.\n\nMary Jones\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.refill("answer.md", c.text), c.refilled) << c.text;

  const fs::path foreign = m.dir.path() / "foreign.md";
  vault_test::spit(foreign, "From \\[Nobody Q\\] and [Nobody\nR] to \\[Person A\\].\n");
  auto check = pipeline::refill_check(m.vault, m.id, foreign);
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->unread, (std::vector<std::string>{"[Nobody Q]", "[Nobody R]"}));
}

}  // namespace

// A value put back into JSON reads back, through Python's json, as itself in the string its
// placeholder stood in (a key, a value, inside an array), with the same structure: its quote,
// backslash and control characters are escaped for the string. Without this the value's quote ended
// the string and the file no longer parsed.
TEST(RefillMarkup, JsonValuesStayInTheirStrings) {
  const std::string value = VALUE + " tab\there line\nbreak \x01";
  const Matter m(value);
  const std::string input = m.with_placeholder(
      "{\"a\": \"{}\", \"list\": [\"x {} y\", 1, \"\\\"{}\\\"\"],\n \"{}\": {\"n\": null}}\n");
  const std::string refilled = m.refill("answer.json", input);
  zip_fixture::TempFile written(refilled, ".json");
  const auto got = zip_fixture::run({"/usr/bin/python3", "-c",
                                     "import json, sys\n"
                                     "print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))))",
                                     written.path()});
  ASSERT_EQ(got.status, 0) << refilled;
  const nlohmann::json want = {
      {"a", value}, {"list", {"x " + value + " y", 1, "\"" + value + "\""}}, {value, {{"n", nullptr}}}};
  EXPECT_EQ(nlohmann::json::parse(got.out), want) << refilled;
}

// A writer that escapes every character outside ASCII (Python's json.dumps by default) spells a
// Chinese placeholder "\u5f20\u67d0\u7532": it is restored, the escapes of the rest stay as written,
// and a foreign placeholder so spelled is reported as unread.
TEST(RefillMarkup, JsonPlaceholdersWrittenAsUnicodeEscapesAreFound) {
  vault_test::Scratch dir;
  vault::Vault vault = vault_test::open_vault(dir.path() / "vault");
  auto state = vault.create_matter("Case", vault::PlaceholderStyle::Judgment);
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ(
      state->allocator.assign_own(alias::EntityClass::person(), "zhang", "\u5f20\u4e09\u4e30").placeholder,
      "\u5f20\u67d0\u7532");
  ASSERT_TRUE(vault.save(*state).has_value());
  const fs::path input = dir.path() / "answer.json";
  const auto made = zip_fixture::run(
      {"/usr/bin/python3", "-c",
       "import json, sys\n"
       "json.dump({'text': '\u5f20\u67d0\u7532\u4ed8\u6b3e', 'who': ['\u5f20\u67d0\u7532'], 'q': '\"\\\\'},"
       " open(sys.argv[1], 'w'))",
       input.string()});
  ASSERT_EQ(made.status, 0);
  ASSERT_NE(vault_test::slurp(input).find("\\u5f20\\u67d0\\u7532"), std::string::npos);
  auto done = pipeline::refill(vault, state->meta.id, input);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->replaced, 2u);
  const std::string refilled = vault_test::slurp(done->output_path);
  EXPECT_NE(refilled.find("\\u4ed8\\u6b3e"), std::string::npos) << refilled;
  const auto got = zip_fixture::run({"/usr/bin/python3", "-c",
                                     "import json, sys\n"
                                     "print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))))",
                                     done->output_path.string()});
  ASSERT_EQ(got.status, 0) << refilled;
  const nlohmann::json want = {
      {"text", "\u5f20\u4e09\u4e30\u4ed8\u6b3e"}, {"who", {"\u5f20\u4e09\u4e30"}}, {"q", "\"\\"}};
  EXPECT_EQ(nlohmann::json::parse(got.out), want) << refilled;

  const fs::path foreign = dir.path() / "foreign.json";
  vault_test::spit(foreign, "{\"a\": \"\\u738b\\u67d0\\u4e19 \\u5f20\\u67d0\\u7532\"}");
  auto check = pipeline::refill_check(vault, state->meta.id, foreign);
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(check->unread, std::vector<std::string>{"\u738b\u67d0\u4e19"});
}

// A placeholder a writer broke is restored: across a line break (a mail client's wrap of a quoted
// line, with "> " marks of any depth on the next line, or an indentation) in plain text and Markdown,
// and across inline tags in HTML. The break, quote marks and tags stay, after the value; the line
// count stays. Each was left as it stood, with "0 replaced" and no word of it. A paragraph's end is no
// break inside a placeholder.
TEST(RefillMarkup, BrokenPlaceholdersAreRestoredWithTheBreakOutside) {
  Matter m;
  add_people(m);
  const struct {
    std::string name, text, refilled;
  } cases[] = {
      {"a.txt", "Call [Person\nB] today.\n", "Call Mary Jones\n today.\n"},
      {"a.txt", "> Call [Person\r\n>> B] now\r\n", "> Call Mary Jones\r\n>>  now\r\n"},
      {"a.txt", "> > Ask [Person \n> > A].\n", "> > Ask John Smith \n> > .\n"},
      {"a.txt", "    [Person\n    A] said\n", "    John Smith\n     said\n"},
      {"a.txt", "[Person\n\nA]\n", "[Person\n\nA]\n"},
      {"returned", "[Person\n>\nA]", "[Person\n>\nA]"},
      {"a.md", "> Counsel for [Person\n> B] asked.\n", "> Counsel for Mary Jones\n>  asked.\n"},
      {"a.html", "<p><b>[Person</b> B] and <span class=\"x\">[Person</span>\n<span>A]</span></p>",
       "<p><b>Mary Jones</b> and <span class=\"x\">John Smith</span>\n<span></span></p>"},
      {"a.html", "<p>[Person<br>A] <i>[Per</i>son B]<div>[Person</div> A]</p>",
       "<p>John Smith<br> <i>Mary Jones</i><div>[Person</div> A]</p>"},
      // a block's tag after an inline one still ends the line
      {"a.html", "<p><b>[Person</b><div> A]</div></p>", "<p><b>[Person</b><div> A]</div></p>"},
      // tags with no text between them, as a table's empty cells
      {"a.html", "<table><tr><td></td><td></td><td><b>[Person</b><i></i> B]</td></tr></table>",
       "<table><tr><td></td><td></td><td><b>Mary Jones</b><i></i></td></tr></table>"},
      // a CSV field and an RTF group are not wrapped text
      {"a.csv", "\"[Person\nA]\",1\n", "\"[Person\nA]\",1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.refill(c.name, c.text), c.refilled) << c.name << ": " << c.text;

  // One that no pair explains is named, whole, for the refusal; the refill leaves it as it stands.
  const struct {
    std::string name, text;
    std::vector<std::string> unread;
  } foreign[] = {
      {"f.txt", "Call [Nobody\n> Q] and [Person\n  A].\n", {"[Nobody Q]"}},
      {"f.html", "<p><b>[Nobody</b> Q]</p>", {"[Nobody Q]"}},
      {"f.md", "> [Nobody\n> Q]\n", {"[Nobody Q]"}},
  };
  for (const auto& f : foreign) {
    const fs::path in = m.dir.path() / f.name;
    vault_test::spit(in, f.text);
    auto check = pipeline::refill_check(m.vault, m.id, in);
    ASSERT_TRUE(check.has_value()) << check.error();
    EXPECT_EQ(check->unread, f.unread) << f.text;
  }
  EXPECT_EQ(m.refill("f.txt", "Call [Nobody\n> Q] and [Person\n  A].\n"),
            "Call [Nobody\n> Q] and John Smith\n  .\n");
}
