"""Files made by other programs that write three listed persons the ways papers do, and a reader of
the redacted copies that does not share the tool's code.

  listed_names.py make DIR        writes names.txt, names.docx, names.xlsx, names.eml, names.pdf
  listed_names.py make-outside DIR  writes outside.xlsx, whose sheet name and comment author write
                                  the first person, and clean.xlsx, whose write the controls there
  listed_names.py check FILE      prints one line per fault of the redacted FILE, nothing when sound

Every line of a fixture that holds a form of one person is tagged "(p1)", "(p2)" or "(p3)". The
check reads the file back (the text's bytes; python-docx and every part's XML; openpyxl; Python's
email over every part and header; pdftotext), folds what a reader folds (letter case, widths,
apostrophes, soft hyphens, letter spacing, line breaks) and reports a listed name still readable,
a tag whose lines show more than one placeholder, and a clean control that went missing.
"""

import email
import email.policy
import io
import re
import subprocess
import sys
import unicodedata
import zipfile
from email.message import EmailMessage
from pathlib import Path

PERSONS = [("anna", "falcon"), ("sean", "o'brien"), ("mary", "smith-jones")]
TITLES = ["mr", "mrs", "ms", "mme", "dr", "madame", "monsieur"]
CONTROLS = ["the falcon", "green areas", "English law", "a kestrel"]

# (tag, text); "\n" inside a text is a hard line break.
LINES = [
    ("p1", "Anna Falcon (the Seller)."),
    ("p1", "BETWEEN ANNA FALCON and others."),
    ("p1", "Madame Anna FALCON, demeurant à Paris."),
    ("p1", "Claimant: FALCON, Anna"),
    ("p1", "Respondent: Falcon, A. (in person)"),
    ("p1", "Signed A. Falcon."),
    ("p1", "cc: anna falcon"),
    ("p1", "\uff21\uff4e\uff4e\uff41 \uff26\uff41\uff4c\uff43\uff4f\uff4e signed."),
    ("p1", "A N N A   F A L C O N"),
    ("p1", "Anna Fal\u00adcon signed."),
    ("p1", "It was Anna\nFalcon who wrote."),
    ("p2", "Mr Sean O\u2019Brien attended."),
    ("p2", "Mr O\u2019Brien said so."),
    ("p2", "O'BRIEN, Se\u00e1n"),
    ("p2", "Sea\u0301n O'Brien agreed."),
    ("p3", "Mary Smith-Jones (the Buyer)."),
    ("p3", "Mary Smith\u2011Jones signed."),
    ("p3", "Mary Smith-\nJones wrote."),
    ("p3", "SMITH-JONES, Mary"),
    ("p3", "Mrs Smith-Jones agreed."),
    ("c", "The falcon flew over green areas under English law near a kestrel."),
    ("c", "Kestrel is the code name."),
]


def lines_for_text():
    return [f"({tag}) {text}" for tag, text in LINES]


def make_txt(path):
    body = "\n\n".join(lines_for_text())
    body += "\n\n(p1) Anna&nbsp;Falcon signed.\n"
    path.write_text(body, encoding="utf-8")


def make_docx(path):
    import docx
    from docx.oxml import OxmlElement

    d = docx.Document()
    d.sections[0].header.paragraphs[0].text = "(p3) SMITH-JONES, Mary"
    for tag, text in LINES:
        d.add_paragraph(f"({tag}) {text.replace(chr(10), ' ')}")
    table = d.add_table(rows=1, cols=2)
    table.cell(0, 0).text = "(p1) FALCON, Anna"
    table.cell(0, 1).text = "(p2) O'Brien, S."
    # Capitals shown by a style: the text is lower case.
    p = d.add_paragraph("(p1) ")
    r = p.add_run("anna falcon")
    r.font.all_caps = True
    p = d.add_paragraph("(p1) ")
    r = p.add_run("anna falcon")
    r.font.small_caps = True
    # Word's no-break and optional hyphens.
    p = d.add_paragraph("(p3) Mary Smith")
    r = p.add_run()
    r._r.append(OxmlElement("w:noBreakHyphen"))
    p.add_run("Jones signed.")
    p = d.add_paragraph("(p1) Anna Fal")
    r = p.add_run()
    r._r.append(OxmlElement("w:softHyphen"))
    p.add_run("con agreed.")
    d.save(str(path))


def make_xlsx(path):
    import openpyxl

    wb = openpyxl.Workbook()
    ws = wb.active
    for i, (tag, text) in enumerate(LINES, start=1):
        ws.cell(row=i, column=1, value=f"({tag})")
        ws.cell(row=i, column=2, value=text.replace("\n", " "))
    wb.save(str(path))


def make_eml(path):
    m = EmailMessage()
    m["From"] = '"FALCON, Anna" <seller@example.com>'
    m["To"] = '"MARY SMITH-JONES" <buyer@example.com>'
    m["Subject"] = "Sale"
    body = "\n".join(lines_for_text())
    m.set_content(body)
    path.write_bytes(m.as_bytes())


def make_pdf(path):
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(str(path), pagesize=A4)
    y = 800
    for line in lines_for_text():
        # The core fonts draw Latin-1: the other characters' lines are left to the other formats.
        if any(ord(ch) > 0xFF for ch in line) or "\u00ad" in line:
            continue
        for piece in line.split("\n"):
            c.drawString(60, y, piece)
            y -= 18
        y -= 8
    # A form with one letter per comb box.
    c.drawString(60, y, "(p1)")
    x = 100
    for ch in "ANNA FALCON":
        if ch != " ":
            c.drawString(x, y, ch)
        x += 16
    c.save()


def make_outside(folder):
    import openpyxl
    from openpyxl.comments import Comment

    folder = Path(folder)
    for name, title, author in [("outside.xlsx", "FALCON, Anna", "Falcon, A."),
                                ("clean.xlsx", "The falcon", "green areas")]:
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = title
        for i, (tag, text) in enumerate((line for line in LINES if line[0] == "c"), start=1):
            ws.cell(row=i, column=1, value=text)
        ws["A1"].comment = Comment("Checked.", author)
        wb.save(str(folder / name))


def make(folder):
    folder = Path(folder)
    make_txt(folder / "names.txt")
    make_docx(folder / "names.docx")
    make_xlsx(folder / "names.xlsx")
    make_eml(folder / "names.eml")
    make_pdf(folder / "names.pdf")


def read_units(path):
    """The text units an outside reader gets from the file."""
    path = Path(path)
    suffix = path.suffix.lower()
    if suffix == ".txt":
        return path.read_text(encoding="utf-8").split("\n\n")
    if suffix == ".docx":
        import docx

        d = docx.Document(str(path))
        units = [p.text for p in d.paragraphs]
        for t in d.tables:
            for row in t.rows:
                units += [cell.text for cell in row.cells]
        for s in d.sections:
            units += [p.text for p in s.header.paragraphs]
        with zipfile.ZipFile(path) as z:
            for name in z.namelist():
                if name.endswith(".xml") or name.endswith(".rels"):
                    xml = z.read(name).decode("utf-8", "replace")
                    units += re.findall(r">([^<]+)<", xml)
                    units += re.findall(r'"([^"]*)"', xml)
        return units
    if suffix == ".xlsx":
        import openpyxl

        wb = openpyxl.load_workbook(str(path))
        units = []
        for ws in wb.worksheets:
            units.append(ws.title)
            for row in ws.iter_rows():
                units += [cell.comment.author for cell in row if cell.comment is not None]
            for row in ws.iter_rows(values_only=True):
                units.append(" ".join(str(v) for v in row if v is not None))
        return units
    if suffix == ".eml":
        m = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
        units = []
        for part in m.walk():
            for key, value in part.items():
                units.append(f"{key}: {value}")
            if not part.is_multipart():
                units.append(part.get_content())
        return units
    if suffix == ".pdf":
        out = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, check=True)
        return out.stdout.decode("utf-8").split("\n")
    raise SystemExit(f"unknown kind: {path}")


def folded(text):
    t = unicodedata.normalize("NFKC", text)
    for ch in "\u00ad\u200b\u2060\ufeff*":
        t = t.replace(ch, "")
    t = t.replace("&nbsp;", " ")
    t = re.sub("[\u2018\u2019\u02bc]", "'", t)
    t = re.sub("[\u2010\u2011]", "-", t)
    t = re.sub(r"-\s+", "-", t)
    t = re.sub(r"\b(\w) (?=\w\b)", r"\1", t)  # letter-spaced words
    t = re.sub(r"\s+", " ", t).lower()
    t = "".join(ch for ch in unicodedata.normalize("NFD", t) if not unicodedata.combining(ch))
    return t


def leaks_in(text):
    t = folded(text)
    found = []
    for given, surname in PERSONS:
        s = re.escape(surname)
        g = re.escape(given)
        i = re.escape(given[0])
        spaced = r"\s+".join(re.escape(ch) for ch in given + surname if ch.isalpha())
        forms = [rf"\b{g} {s}\b", rf"\b{s}, {g}\b", rf"\b{s}, {i}\.", rf"\b{i}\. {s}\b",
                 rf"\b(?:{'|'.join(TITLES)})\.? {s}\b", rf"\b{spaced}\b"]
        found += [f for f in forms if re.search(f, t)]
    return found


def check(path):
    units = read_units(path)
    faults = []
    placeholders = {}
    whole = "\n".join(units)
    for f in leaks_in(whole):
        faults.append(f"readable {f!r}")
    for line in whole.split("\n"):
        tags = re.findall(r"\((p\d)\)", line)
        if len(tags) == 1:
            placeholders.setdefault(tags[0], set()).update(re.findall(r"\[Person [A-Z]+\]", line))
    for tag, seen in sorted(placeholders.items()):
        if len(seen) > 1:
            faults.append(f"{tag} under {len(seen)} placeholders: {sorted(seen)}")
    for c in CONTROLS:
        if c.lower() not in whole.lower():
            faults.append(f"control {c!r} missing")
    if "kestrel" not in whole:
        faults.append("the code name's lower-case word missing")
    if faults:
        print("\n".join(faults))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "make-outside":
        make_outside(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        check(sys.argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
