// Black-box tests of must-redact persons that a document writes otherwise than as listed: the surname
// after a title, in the possessive, as spouses and in capitals, with its particles and typographic
// apostrophes, beside the same word used as an ordinary word; a Chinese surname before a form of
// address and a Chinese name spaced out. Fixtures are made by other programs (python-docx, openpyxl,
// reportlab, Python's email package, plain text) and the outputs read back by them, pdftotext and the
// XML of every part.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/bin/cli/tests/matter_tool.h"
#include "desktop/src/bin/cli/tests/run_program.h"
#include "vault/tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using cli_test::MatterTool;
using cli_test::Ran;

// `make DIR` writes letter.txt, .docx, .xlsx, .pdf and .eml holding the letter's lines; `check FILE`
// reads a file back as a reader sees it and prints "ok", or each form of a listed person it still
// shows, each control it lost, and each person whose forms took different placeholders.
constexpr std::string_view ORACLE = R"py(import email, email.policy, io, re, subprocess, sys, zipfile
LATIN = ["Anna Falcon agreed. Dear Ms Falcon, Mr and Mrs Falcon came.",
         "The Falcons' house. Mme FALCON a sign\u00e9. Falcon's car.",
         "Mr van der Berg signed. Mr O\u2019Brien said.",
         "Ms Green signed beside the green areas. Mr Law cited English law. The falcon flew."]
CHINESE = ["\u5f20\u4f1f\u660e\u7b7e\u5b57\u3002\u5f20\u5148\u751f\u540c\u610f\u3002\u5f35\u5148\u751f"
           "\u4e5f\u540c\u610f\u3002\u5f20 \u4f1f \u660e\u518d\u7b7e\u3002"]
def make(d):
    import docx, openpyxl
    from reportlab.pdfgen import canvas
    lines = LATIN + CHINESE
    open(d + "/letter.txt", "w", encoding="utf-8").write("\n".join(lines) + "\n")
    doc = docx.Document()
    for line in lines:
        doc.add_paragraph(line)
    doc.save(d + "/letter.docx")
    book = openpyxl.Workbook()
    for i, line in enumerate(lines, 1):
        book.active.cell(row=i, column=1, value=line)
    book.save(d + "/letter.xlsx")
    page = canvas.Canvas(d + "/letter.pdf")
    for i, line in enumerate(LATIN):
        page.drawString(40, 780 - 20 * i, line)
    page.save()
    msg = email.message.EmailMessage()
    msg["From"] = "office@example.com"
    msg["To"] = "client@example.com"
    msg["Subject"] = "Letter"
    msg.set_content("\n".join(lines) + "\n")
    open(d + "/letter.eml", "wb").write(msg.as_bytes())
def seen(path):
    if path.endswith(".txt"):
        texts = [open(path, encoding="utf-8").read()]
    elif path.endswith(".docx"):
        import docx
        texts = [p.text for p in docx.Document(path).paragraphs]
    elif path.endswith(".xlsx"):
        import openpyxl
        texts = [str(c.value) for row in openpyxl.load_workbook(path).active.iter_rows() for c in row if c.value]
    elif path.endswith(".pdf"):
        texts = [subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, check=True).stdout.decode()]
    else:
        msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
        texts = [str(v) for v in msg.values()]
        texts += [p.get_content() for p in msg.walk() if p.get_content_maintype() == "text"]
    parts = []
    if path.endswith((".docx", ".xlsx")):
        with zipfile.ZipFile(path) as z:
            parts = [re.sub(r"<[^>]*>", "", z.read(n).decode("utf-8", "replace")) for n in z.namelist()]
    return re.sub(r"\s+", " ", " ".join(texts)), parts
def check(path):
    text, parts = seen(path)
    faults = []
    for v in ["Falcon", "FALCON", "Berg", "Brien", "Green signed", "Law cited", "\u5f20\u5148", "\u5f35\u5148",
              "\u5f20 \u4f1f", "\u4f1f\u660e"]:
        if v in text or any(v in p for p in parts):
            faults.append("readable: " + v)
    for v in ["the green areas", "English law", "The falcon flew"]:
        if v not in text:
            faults.append("lost: " + v)
    P = r"(\[[^\[\]]+\])"
    forms = {"falcon": [P + " agreed", "Ms " + P + ",", "Mrs " + P + " came", "The " + P + "'? house",
                        "Mme " + P + " a", P + "'s car"]}
    if not path.endswith(".pdf"):
        forms["zhang"] = [P + "\u7b7e\u5b57", P + "\u5148\u751f\u540c", P + "\u5148\u751f\u4e5f", P + "\u518d\u7b7e"]
    for person, patterns in forms.items():
        found = [m.group(1) if m else None for m in (re.search(p, text) for p in patterns)]
        if None in found or len(set(found)) != 1:
            faults.append(person + ": " + repr(found))
    print("\n".join(faults) if faults else "ok")
make(sys.argv[2]) if sys.argv[1] == "make" else check(sys.argv[2])
)py";

Ran python(const MatterTool& tool, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {(tool.docs() / "oracle.py").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return cli_test::run_exe("/usr/bin/python3", argv, {{"PATH", "/usr/bin:/bin"}}, tool.docs().parent_path());
}

// A letter that never writes the listed names as listed except once each, in every format: every
// titled, possessive, spouses' and capital form of the persons goes with the person's placeholder;
// "green areas", "English law" and "the falcon" stay.
TEST(CliListedPersons, SurnamesAndChineseFormsTakeTheListedPersonsPlaceholder) {
  MatterTool tool("Letters");
  for (const std::string name : {"Anna Falcon", "Piet van der Berg", "Se\u00e1n O'Brien", "Anna Green",
                                 "Tom Law", "\u5f20\u4f1f\u660e"}) {
    const Ran listed = tool.run({"deny", "add", name, "--type", "person", "--matter", tool.matter()});
    ASSERT_EQ(listed.code, 0) << listed.err;
  }
  vault_test::spit(tool.docs() / "oracle.py", std::string(ORACLE));
  const Ran made = python(tool, {"make", tool.docs().string()});
  ASSERT_EQ(made.code, 0) << made.err;
  for (const std::string ext : {"txt", "docx", "xlsx", "pdf", "eml"}) {
    const fs::path input = tool.docs() / ("letter." + ext);
    const Ran applied = tool.run({"apply", input.string(), "--matter", tool.matter()});
    ASSERT_EQ(applied.code, 0) << ext << ": " << applied.err;
    const fs::path output = tool.docs() / "Redacted" / ("letter.redacted." + ext);
    const Ran read = python(tool, {"check", output.string()});
    EXPECT_EQ(read.out, "ok\n") << ext << ": " << read.err;
  }
}

// Literal markup between the words of a listed name in a plain text: a reader of the markup sees the
// name, so each word takes the name's placeholder and every tag, comment and "&nbsp;" stays.
TEST(CliListedPersons, MarkupBetweenTheWordsOfAListedNameStays) {
  MatterTool tool("Letters");
  for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
           {"Anna Falcon", "person"}, {"Zofia Wrze\u015bniewska", "person"}, {"Acme Widgets", ""}}) {
    std::vector<std::string> args = {"deny", "add", name, "--matter", tool.matter()};
    if (!kind.empty()) args.insert(args.end(), {"--type", kind});
    const Ran listed = tool.run(args);
    ASSERT_EQ(listed.code, 0) << listed.err;
  }
  const std::string input =
      "<b>Anna</b> <i>FALCON</i> signed.\n"
      "Zofia</p><p>Wrze\u015bniewska came.\n"
      "Anna<br>Falcon and Acme<!-- note --> Widgets.\n"
      "<i>Anna</i>&nbsp;<b>Falcon</b> left; Anna Falcon agreed.\n"
      "*Anna* _FALCON_ and Anna **Falcon** met **Anna** <u>Falcon</u>; anna_falcon and 5 * 3 stay.\n";
  vault_test::spit(tool.docs() / "letter.txt", input);
  const Ran applied = tool.run({"apply", (tool.docs() / "letter.txt").string(), "--matter", tool.matter()});
  ASSERT_EQ(applied.code, 0) << applied.err;
  const std::string output = vault_test::slurp(tool.docs() / "Redacted" / "letter.redacted.txt");
  EXPECT_EQ(output,
            "<b>[Person A]</b> <i>[Person A]</i> signed.\n"
            "[Person B]</p><p>[Person B] came.\n"
            "[Person A]<br>[Person A] and [Ref A]<!-- note --> [Ref A].\n"
            "<i>[Person A]</i>&nbsp;<b>[Person A]</b> left; [Person A] agreed.\n"
            "*[Person A]* _[Person A]_ and [Person A] **[Person A]** met **[Person A]** <u>[Person A]</u>; anna_falcon and 5 * 3 stay.\n");
  EXPECT_EQ(std::string(input), vault_test::slurp(tool.docs() / "letter.txt"));  // the input stays
}

// `make DIR` writes breaks.txt and breaks.eml (the same lines: a judgment's party block in capitals,
// lines wrapped by Python's textwrap at a surname's own hyphen and at an ordinary one, an address
// broken after its "@", a signature with the surname in capitals under the given name, a Chinese
// contract with the surname full-width before 女士), party.docx (python-docx: the party block in lower
// case under a capitals style, an address over a line break inside a paragraph) and breaks.pdf
// (reportlab: the wrapped lines and the signature);
// `check FILE` reads the output back and prints "ok", or what it still shows, each control it lost, and
// each name whose forms took several placeholders.
constexpr std::string_view BREAKS_ORACLE = R"py(import email, email.policy, re, subprocess, sys, textwrap, unicodedata, zipfile
def wrap_at(text, head):
    # textwrap breaks at hyphens: the width that ends a line with `head`.
    for width in range(12, 60):
        lines = textwrap.wrap(text, width)
        if any(l.endswith(head) for l in lines):
            return lines
    raise SystemExit("no width ends a line with " + head)
def wrapped():
    return (wrap_at("The guarantee of Ms Whitmore-Hayes's guarantor stands.", "Whitmore-") +
            wrap_at("It covers the whole of the long-term loan.", "long-"))
LATIN = ["BETWEEN", "BRIGHTWATER TRADING LIMITED", "Claimant", "and", "THE HIGH COURT", "",
         "Brightwater claims the price.", ""] + wrapped() + ["",
         "Write to anna.falcon@", "example.com or to the desk.", "", "Regards,", "Anna", "FALCON", "Partner", "",
         "Anna", "KARENINA", "Reader", "", "Mail root@", "localhost now."]
CHINESE = ["\u7532\u65b9\uff1a\uff21\uff2e\uff2e\uff21\u3000\uff26\uff21\uff2c\uff23\uff2f\uff2e",
           "\uff26\uff21\uff2c\uff23\uff2f\uff2e\u5973\u58eb\u540c\u610f\u672c\u5408\u540c\u6761\u6b3e\u3002",
           "\uff33\uff2d\uff29\uff34\uff28\u5148\u751f\u4e0d\u540c\u610f\u3002"]
def make(d):
    import docx
    from reportlab.pdfgen import canvas
    open(d + "/breaks.txt", "w", encoding="utf-8").write("\n".join(LATIN + CHINESE) + "\n")
    msg = email.message.EmailMessage()
    msg["From"] = "office@example.org"
    msg["To"] = "client@example.org"
    msg["Subject"] = "Signature"
    msg.set_content("\n".join(LATIN + CHINESE) + "\n")
    open(d + "/breaks.eml", "wb").write(msg.as_bytes())
    doc = docx.Document()
    doc.add_paragraph("BETWEEN")
    doc.add_paragraph().add_run("brightwater trading limited").font.all_caps = True
    doc.add_paragraph("Claimant")
    doc.add_paragraph().add_run("the high court").font.all_caps = True
    doc.add_paragraph("Brightwater claims the price.")
    p = doc.add_paragraph("Write to anna.falcon@")
    p.add_run().add_break()
    p.add_run("example.com or to the desk.")
    for line in CHINESE:
        doc.add_paragraph(line)
    doc.save(d + "/party.docx")
    page = canvas.Canvas(d + "/breaks.pdf")
    for i, line in enumerate(wrapped() + ["Regards,", "Anna", "FALCON", "Partner"]):
        page.drawString(60, 780 - 16 * i, line)
    page.save()
def units(path):
    if path.endswith(".txt"):
        return [open(path, encoding="utf-8").read()]
    if path.endswith(".eml"):
        msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
        out = [str(v) for v in msg.values()]
        for part in msg.walk():
            out += [str(v) for v in part.values()]
            if not part.is_multipart():
                out.append(part.get_content())
        return out
    if path.endswith(".docx"):
        import docx
        out = ["\n".join(p.text for p in docx.Document(path).paragraphs)]
        with zipfile.ZipFile(path) as z:
            for n in z.namelist():
                if n.endswith((".xml", ".rels")):
                    out.append(re.sub(r"<[^>]*>", " ", z.read(n).decode("utf-8", "replace")))
        return out
    return [subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, check=True).stdout.decode()]
def check(path):
    texts = units(path)
    whole = unicodedata.normalize("NFKC", "\n".join(texts))
    low = whole.lower()
    faults = []
    for v in ["falcon", "whitmore", "hayes", "brightwater", "anna.falcon", "example.com"]:
        if v in low:
            faults.append("readable: " + v)
    if re.search(r"\banna\b", low.replace("anna\nkarenina", "")):
        faults.append("readable: anna")
    # Controls: an ordinary word broken at its hyphen, capitals that name no one, a name not listed.
    kind = path[path.rfind("."):]
    controls = {".txt": ["long-", "term loan", "THE HIGH COURT", "Anna\nKARENINA", "SMITH\u5148\u751f",
                         "root@\nlocalhost"],
                ".pdf": ["long-", "term loan"], ".docx": ["the high court", "SMITH\u5148\u751f"]}
    for v in controls.get(kind, controls[".txt"]):
        if v not in whole:
            faults.append("lost: " + v)
    kinds = {}
    for k, letter in re.findall(r"\[(Person|Company|Email) ([A-Z]+)\]", whole):
        kinds.setdefault(k, set()).add(letter)
    want = {".txt": {"Person": 2, "Company": 1, "Email": 1}, ".eml": {"Person": 2, "Company": 1, "Email": 3},
            ".docx": {"Person": 1, "Company": 1, "Email": 1}, ".pdf": {"Person": 2}}[kind]
    if {k: len(v) for k, v in kinds.items()} != want:
        faults.append("placeholders: " + repr(sorted(kinds.items())))
    # The signature's lines (one placeholder over both, or one each) and the Chinese forms: one person.
    anna = set()
    if kind != ".docx":
        sig = re.search(r"Regards,\s*(\[[^\]]+\])\s*(\[[^\]]+\])?\s*Partner", whole)
        anna.update(g for g in (sig.groups() if sig else ["none"]) if g)
    if kind != ".pdf":
        anna.update(re.findall(r"(?<=\uff1a)\[Person [A-Z]+\]|\[Person [A-Z]+\](?=\u5973\u58eb)", whole))
    if len(anna) != 1:
        faults.append("Anna Falcon under " + repr(sorted(anna)))
    print("\n".join(faults) if faults else "ok")
make(sys.argv[2]) if sys.argv[1] == "make" else check(sys.argv[2])
)py";

// Names over line breaks, in capitals and full-width, in files other programs wrote: the
// organisation's short name after a party block in capitals (or in a style's capitals), the given name
// over a surname in capitals, a titled surname broken at its own hyphen, an address broken after its
// "@", a full-width surname before a Chinese title. Every form goes, each name under one placeholder;
// an ordinary word broken at its hyphen, capitals that name no one, a given name over another surname
// and a full-width name not listed stay.
TEST(CliListedPersons, NamesOverLineBreaksInCapitalsAndFullWidth) {
  MatterTool tool("Breaks");
  for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
           {"Anna Falcon", "person"}, {"Clara Whitmore-Hayes", "person"}, {"Brightwater Trading Limited", "org"}}) {
    const Ran listed = tool.run({"deny", "add", name, "--type", kind, "--matter", tool.matter()});
    ASSERT_EQ(listed.code, 0) << listed.err;
  }
  vault_test::spit(tool.docs() / "oracle.py", std::string(BREAKS_ORACLE));
  const Ran made = python(tool, {"make", tool.docs().string()});
  ASSERT_EQ(made.code, 0) << made.err;
  for (const std::string name : {"breaks.txt", "breaks.eml", "party.docx", "breaks.pdf"}) {
    const fs::path input = tool.docs() / name;
    const Ran applied = tool.run({"apply", input.string(), "--matter", tool.matter()});
    ASSERT_EQ(applied.code, 0) << name << ": " << applied.err;
    const fs::path output =
        tool.docs() / "Redacted" / (input.stem().string() + ".redacted" + input.extension().string());
    const Ran read = python(tool, {"check", output.string()});
    EXPECT_EQ(read.out, "ok\n") << name << ": " << read.err;
  }
}

}  // namespace
