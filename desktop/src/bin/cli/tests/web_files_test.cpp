// Black-box tests of web and data files (HTML, XML, JSON, CSV) as other programs write them, attached
// to a message and redacted as text. Each output is read back by Python: the attachment decoded by the
// email package, then read by html.parser (text, attribute values, comments, script and style), by
// the text a browser shows (display:none and hidden elements dropped, inline tags joined), by
// xml.etree, json and csv, and searched with entities and percent-escapes decoded.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "engine/tests/support/eml_oracle.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Prints "leak: reader value" for each value a reader of an attachment shows, "broken: reader" for
// an attachment its own reader cannot read; nothing for a clean message.
constexpr const char* READERS = R"PY(
import sys, io, re, csv, json, html, html.parser, urllib.parse, email, email.policy
import xml.etree.ElementTree as ET
values = [v.lower() for v in sys.argv[2:]]
BREAKS = {'address','article','aside','blockquote','body','br','dd','div','dl','dt','footer','form',
                 'h1','h2','h3','h4','h5','h6','head','header','hr','html','img','li','meta','ol','p','pre',
                 'section','table','tbody','td','th','thead','title','tr','ul','script','style','template'}

class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.all, self.shown, self.hidden = [], [], []
    def handle_starttag(self, tag, attrs):
        self.all.extend(v for _, v in attrs if v)
        hides = any(k == 'hidden' or (k == 'style' and v and re.search(r'display\s*:\s*none', v, re.I))
                    for k, v in attrs)
        if tag in BREAKS:
            self.shown.append('\n')
        if tag not in ('meta', 'img', 'br', 'hr', 'link', 'input'):
            self.hidden.append(hides or tag in ('script', 'style', 'template', 'title'))
    def handle_endtag(self, tag):
        if self.hidden:
            self.hidden.pop()
        if tag in BREAKS:
            self.shown.append('\n')
    def handle_data(self, data):
        self.all.append(data)
        if not any(self.hidden):
            self.shown.append(data)
    def handle_comment(self, data):
        self.all.append(data)

def search(reader, text):
    flat = ' '.join(text.lower().split())
    for v in values:
        if v in flat:
            print('leak: %s %s' % (reader, v))

msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
for part in msg.walk():
    name = part.get_filename()
    if not name:
        continue
    data = part.get_payload(decode=True)
    text = data.decode('utf-16') if data[:2] in (b'\xff\xfe', b'\xfe\xff') else data.decode('utf-8-sig')
    search('bytes', text)
    search('decoded', html.unescape(urllib.parse.unquote(text)))
    ext = name.rsplit('.', 1)[-1]
    if ext in ('html', 'htm'):
        r = Reader(); r.feed(text); r.close()
        search('html', ' '.join(r.all))
        search('browser', ''.join(r.shown))
    elif ext == 'xml':
        try:
            root = ET.fromstring(data)
            search('xml', ' '.join(list(root.itertext()) + [v for e in root.iter() for v in e.attrib.values()]))
        except ET.ParseError:
            print('broken: xml')
    elif ext == 'json':
        try:
            search('json', json.dumps(json.loads(text), ensure_ascii=False).replace('\\n', ' '))
        except ValueError:
            print('broken: json')
    elif ext == 'csv':
        rows = list(csv.reader(io.StringIO(text), delimiter=';' if ';' in text.split('\n')[0] else ','))
        search('csv', ' '.join(c for row in rows for c in row))
)PY";

std::string readers(const std::string& message, const std::vector<std::string>& values) {
  zip_fixture::TempFile in(message, ".eml");
  std::vector<std::string> args = {"/usr/bin/python3", "-c", READERS, in.path()};
  args.insert(args.end(), values.begin(), values.end());
  const zip_fixture::Run run = zip_fixture::run(args);
  if (run.status != 0) return "python: exit " + std::to_string(run.status) + "\n" + run.out;
  return run.out;
}

// Base64 in lines of 76 characters.
std::string base64(const std::string& bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? ALPHABET[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? ALPHABET[v & 63] : '=';
    if ((i / 3 + 1) % 19 == 0) out += '\n';
  }
  return out;
}

// A message with the values in its body and `file` attached as `type`, in base64.
std::string message_with(const std::string& name, const std::string& type, const std::string& bytes) {
  return "From: clerk@firm.test\nTo: desk@firm.test\nSubject: Files\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: text/plain\n\n"
         "Files for Rosamund Quill, rosamund.quill@example.com, +44 20 7946 0321.\n--BB\n"
         "Content-Type: " +
         type + "\nContent-Disposition: attachment; filename=\"" + name +
         "\"\nContent-Transfer-Encoding: base64\n\n" + base64(bytes) + "\n--BB--\n";
}

// Each file holds the values where its program puts them (properties, attributes, references,
// escapes, quoted fields); the output holds none of them for any reader, or is refused whole.
TEST(CliWebFiles, ValuesAreGoneForEveryReaderOrTheOutputIsRefused) {
  cli_test::MatterTool tool("Web");
  ASSERT_EQ(tool.run({"deny", "add", "Rosamund Quill", "--type", "person", "--matter", tool.matter()}).code,
            0);
  const fs::path data = fs::path(ZR_SOURCE_ROOT) / "desktop/src/bin/cli/tests/data";
  const std::vector<std::string> values = {"Rosamund Quill", "rosamund.quill@example.com", "7946 0321"};
  const struct {
    const char* file;
    const char* type;
    bool refused;
  } CASES[] = {
      // A page split by a Word web export into two spans, and one split by hidden spans: a browser
      // shows the name whole; the re-scan read each line as written, and it went out with exit 0.
      {"issue-81-word-web-split-name.htm", "text/html", true},
      {"issue-81-hidden-span-name.html", "text/html", true},
      // A tab escape before an address: the address was read with the escape's letter, and its
      // replacement left a backslash before "[", which no JSON reader accepts.
      {"issue-81-json-escapes.json", "application/json", false},
      // LibreOffice's export (soffice --headless --convert-to html issue-81-lo-export.fodt): the
      // author in meta elements, the title, a name wrapped over a line and a bold run.
      {"issue-81-lo-export.html", "text/html", false},
      {"issue-81-page-places.html", "text/html", false},
      {"issue-81-export.xml", "application/xml", false},
      {"issue-81-sheet.csv", "text/csv", false},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.file);
    const std::string input = message_with(c.file, c.type, vault_test::slurp(data / c.file));
    ASSERT_NE(readers(input, values), "");  // the readers find them in the input
    const std::string name = fs::path(c.file).stem().string();
    const cli_test::Ran ran = tool.apply(name + ".eml", input);
    const fs::path out = tool.docs() / "Redacted" / (name + ".redacted.eml");
    if (c.refused) {
      EXPECT_EQ(ran.code, 3) << ran.out << ran.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(ran.code, 0) << ran.err;
    const std::string written = vault_test::slurp(out);
    EXPECT_EQ(readers(written, values), "") << written;
    EXPECT_EQ(eml_oracle::python_check(input, written, values), "");
  }
}

}  // namespace
