"""Tables made by other programs that write a listed person, Anna Falcon, over the cells of a row
("Falcon" | "Anna"), and a reader of the redacted copies that does not share the tool's code.

  table_names.py make DIR     writes tables.xlsx (openpyxl), tables.docx (python-docx), tables.pptx
                              (a slide table written with zipfile), tables.md (Markdown pipe tables
                              and HTML tables, a row a line and a tag a line), tables.eml (Python's
                              email, the tables in its HTML body a tag a line)
  table_names.py check FILE   prints one line per fault of the redacted FILE, nothing when sound

Every row ends in a tag cell: "p1" for a row that writes the person, "c" for a clean control that
must come back as written. The check reads every table row back (openpyxl; python-docx and every
part's XML; the slide's XML; the Markdown text's bytes and html5lib; Python's email and html5lib)
and reports a cell of a p1 row
that still reads "Anna" or "Falcon" in any letter case, p1 rows under more than one placeholder, a
control row changed, and a row gone missing.
"""

import re
import sys
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path
from xml.sax.saxutils import escape

# Tables of rows; the first row of a table is its heading row when it has the tag "h".
TABLES = [
    [["Surname", "Forename", "Role", "h"],
     ["Falcon", "Anna", "Seller", "p1"],
     ["Falcon", "Peter", "Witness", "c"],
     ["FALCON", "anna", "Buyer", "p1"]],
    [["Name", "Reference", "h"],
     ["Falcon", "R-17", "p1"]],
    [["Product", "Place", "h"],
     ["Falcon", "Falcon Bay", "c"]],
    [["Anna", "12 May 2020", "Falcon", "p1"],
     ["Falcon", "Peter", "Ruiz", "c"]],
]
ROWS = [row for table in TABLES for row in table]
PLACEHOLDER = re.compile(r"\[Person [A-Z]+\]")


def make_xlsx(path):
    import openpyxl

    wb = openpyxl.Workbook()
    ws = wb.active
    r = 1
    for table in TABLES:
        for row in table:
            for c, value in enumerate(row, start=1):
                ws.cell(row=r, column=c, value=value)
            r += 1
        r += 1  # a blank row between tables
    wb.save(str(path))


def make_docx(path):
    import docx

    d = docx.Document()
    d.add_paragraph("Register of parties.")
    for table in TABLES:
        t = d.add_table(rows=len(table), cols=len(table[0]))
        for r, row in enumerate(table):
            for c, value in enumerate(row):
                t.cell(r, c).text = value
        d.add_paragraph("")
    d.save(str(path))


A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main"
P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main"
R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
PML = "application/vnd.openxmlformats-officedocument.presentationml"
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'


def rels(*targets):
    return (f'{HEAD}<Relationships xmlns="{PKG_REL}">'
            + "".join(f'<Relationship Id="{i}" Type="{R_NS}/{t}" Target="{target}"/>' for i, t, target in targets)
            + "</Relationships>")


def part(root, shapes, extra=""):
    return (f'{HEAD}<p:{root} xmlns:a="{A_NS}" xmlns:r="{R_NS}" xmlns:p="{P_NS}"><p:cSld><p:spTree>'
            '<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>'
            f'{shapes}</p:spTree></p:cSld>{extra}</p:{root}>')


def slide_table(shape_id, table, y):
    cols = len(table[0])
    grid = "".join('<a:gridCol w="1500000"/>' for _ in range(cols))
    rows = "".join(
        '<a:tr h="370840">' + "".join(
            f'<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-GB"/><a:t>{escape(v)}</a:t>'
            '</a:r></a:p></a:txBody><a:tcPr/></a:tc>' for v in row) + "</a:tr>" for row in table)
    return (f'<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="{shape_id}" name="Table {shape_id}"/>'
            '<p:cNvGraphicFramePr><a:graphicFrameLocks noGrp="1"/></p:cNvGraphicFramePr><p:nvPr/>'
            f'</p:nvGraphicFramePr><p:xfrm><a:off x="300000" y="{y}"/><a:ext cx="{1500000 * cols}" cy="1500000"/>'
            f'</p:xfrm><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table">'
            f'<a:tbl><a:tblPr firstRow="1"/><a:tblGrid>{grid}</a:tblGrid>{rows}</a:tbl></a:graphicData></a:graphic>'
            '</p:graphicFrame>')


THEME = (f'{HEAD}<a:theme xmlns:a="{A_NS}" name="Plain"><a:themeElements><a:clrScheme name="Plain">'
         + "".join(f'<a:{n}><a:srgbClr val="{v}"/></a:{n}>' for n, v in (
             ("dk1", "000000"), ("lt1", "FFFFFF"), ("dk2", "1F497D"), ("lt2", "EEECE1"), ("accent1", "4F81BD"),
             ("accent2", "C0504D"), ("accent3", "9BBB59"), ("accent4", "8064A2"), ("accent5", "4BACC6"),
             ("accent6", "F79646"), ("hlink", "0000FF"), ("folHlink", "800080")))
         + '</a:clrScheme><a:fontScheme name="Plain"><a:majorFont><a:latin typeface="Calibri"/><a:ea typeface=""/>'
         '<a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/>'
         '<a:cs typeface=""/></a:minorFont></a:fontScheme><a:fmtScheme name="Plain"><a:fillStyleLst>'
         + '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>' * 3
         + '</a:fillStyleLst><a:lnStyleLst>' + '<a:ln w="9525"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln>' * 3
         + '</a:lnStyleLst><a:effectStyleLst>' + '<a:effectStyle><a:effectLst/></a:effectStyle>' * 3
         + '</a:effectStyleLst><a:bgFillStyleLst>' + '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>' * 3
         + '</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>')
CLR_MAP = ('<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" '
           'accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>')


def make_pptx(path):
    """One master, layout and theme, and one slide holding every table as a slide table."""
    parts = {
        "_rels/.rels": rels(("rId1", "officeDocument", "ppt/presentation.xml")),
        "ppt/theme/theme1.xml": THEME,
        "ppt/slideMasters/slideMaster1.xml": part(
            "sldMaster", "", CLR_MAP + '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>'),
        "ppt/slideMasters/_rels/slideMaster1.xml.rels": rels(
            ("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"), ("rId2", "theme", "../theme/theme1.xml")),
        "ppt/slideLayouts/slideLayout1.xml": part("sldLayout", "", '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>'),
        "ppt/slideLayouts/_rels/slideLayout1.xml.rels": rels(("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")),
        "ppt/slides/slide1.xml": part(
            "sld", "".join(slide_table(10 + k, t, 300000 + 1600000 * k) for k, t in enumerate(TABLES)),
            '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>'),
        "ppt/slides/_rels/slide1.xml.rels": rels(("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml")),
        "ppt/presentation.xml": (
            f'{HEAD}<p:presentation xmlns:a="{A_NS}" xmlns:r="{R_NS}" xmlns:p="{P_NS}">'
            '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>'
            '<p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/>'
            '<p:notesSz cx="6858000" cy="9144000"/></p:presentation>'),
        "ppt/_rels/presentation.xml.rels": rels(
            ("rId1", "slideMaster", "slideMasters/slideMaster1.xml"), ("rId2", "slide", "slides/slide1.xml"),
            ("rId3", "theme", "theme/theme1.xml")),
    }
    types = [("/ppt/presentation.xml", f"{PML}.presentation.main+xml"),
             ("/ppt/slideMasters/slideMaster1.xml", f"{PML}.slideMaster+xml"),
             ("/ppt/slideLayouts/slideLayout1.xml", f"{PML}.slideLayout+xml"),
             ("/ppt/slides/slide1.xml", f"{PML}.slide+xml"),
             ("/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml")]
    content_types = (
        f'{HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        + "".join(f'<Override PartName="{p}" ContentType="{t}"/>' for p, t in types) + "</Types>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", content_types)
        for name, data in parts.items():
            z.writestr(name, data)


def make_md(path):
    """The first two tables as Markdown pipe tables, the others as an HTML table, one row a line."""
    lines = ["# Register", ""]
    for table in TABLES[:2]:
        lines.append("| " + " | ".join(table[0]) + " |")
        lines.append("|" + "---|" * len(table[0]))
        lines += ["| " + " | ".join(row) + " |" for row in table[1:]]
        lines.append("")
    lines += html_tables(TABLES[2:3], False) + [""] + html_tables(TABLES[3:], True)
    Path(path).write_text("\n".join(lines), encoding="utf-8")


def html_tables(tables, one_tag_a_line):
    out = []
    for table in tables:
        out.append("<table>")
        for row in table:
            cell = "th" if row[-1] == "h" else "td"
            cells = [f"<{cell}>{escape(v)}</{cell}>" for v in row]
            out += ["<tr>", *("  " + c for c in cells), "</tr>"] if one_tag_a_line else ["<tr>" + "".join(cells) + "</tr>"]
        out.append("</table>")
    return out


def make_eml(path):
    """A message whose HTML body holds every table, one tag a line."""
    from email.message import EmailMessage

    m = EmailMessage()
    m["From"] = "registry@example.com"
    m["To"] = "counsel@example.com"
    m["Subject"] = "Register of parties"
    m.set_content("<html><body><p>Register of parties.</p>\n" + "\n".join(html_tables(TABLES, True))
                  + "\n</body></html>\n", subtype="html")
    Path(path).write_bytes(m.as_bytes())


def make(folder):
    folder = Path(folder)
    make_xlsx(folder / "tables.xlsx")
    make_docx(folder / "tables.docx")
    make_pptx(folder / "tables.pptx")
    make_md(folder / "tables.md")
    make_eml(folder / "tables.eml")


def xml_texts(z):
    """Every text node of every XML part of the package."""
    out = []
    for name in z.namelist():
        if name.endswith(".xml") or name.endswith(".rels"):
            out += re.findall(r">([^<]+)<", z.read(name).decode("utf-8", "replace"))
    return out


def read_rows(path):
    """The table rows an outside reader gets from the file, each a list of cell texts, and the text
    nodes of every part where the file is a package."""
    path = Path(path)
    suffix = path.suffix.lower()
    if suffix == ".xlsx":
        import openpyxl

        wb = openpyxl.load_workbook(str(path))
        rows = []
        for ws in wb.worksheets:
            for values in ws.iter_rows(values_only=True):
                row = ["" if v is None else str(v) for v in values]
                while row and not row[-1]:
                    row.pop()  # the sheet is as wide as its widest table
                rows.append(row)
        with zipfile.ZipFile(path) as z:
            return [r for r in rows if r], xml_texts(z)
    if suffix == ".docx":
        import docx

        d = docx.Document(str(path))
        rows = [[cell.text for cell in row.cells] for t in d.tables for row in t.rows]
        with zipfile.ZipFile(path) as z:
            return rows, xml_texts(z)
    if suffix == ".pptx":
        ns = {"a": A_NS}
        rows = []
        with zipfile.ZipFile(path) as z:
            for name in sorted(n for n in z.namelist() if re.fullmatch(r"ppt/slides/slide\d+\.xml", n)):
                root = ET.fromstring(z.read(name))
                for tr in root.iter(f"{{{A_NS}}}tr"):
                    rows.append(["".join(t.text or "" for t in tc.iterfind(".//a:t", ns))
                                 for tc in tr.iterfind("a:tc", ns)])
            return rows, xml_texts(z)
    if suffix == ".md":
        import html5lib

        text = path.read_bytes().decode("utf-8")
        rows = []
        for line in text.split("\n"):
            s = line.strip()
            if s.startswith("|") and not re.fullmatch(r"\|(?:-+\|)+", s):
                rows.append([c.strip() for c in s.strip("|").split("|")])
        doc = html5lib.parse(text, namespaceHTMLElements=False)
        for tr in doc.iter("tr"):
            rows.append(["".join(cell.itertext()).strip() for cell in tr if cell.tag in ("td", "th")])
        return rows, [text]
    if suffix == ".eml":
        import email
        import email.policy
        import html5lib

        m = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
        rows, texts = [], []
        for part in m.walk():
            texts += [f"{key}: {value}" for key, value in part.items()]
            if part.is_multipart():
                continue
            content = part.get_content()
            texts.append(content)
            if part.get_content_type() == "text/html":
                doc = html5lib.parse(content, namespaceHTMLElements=False)
                for tr in doc.iter("tr"):
                    rows.append(["".join(cell.itertext()).strip() for cell in tr if cell.tag in ("td", "th")])
        return rows, texts
    raise SystemExit(f"unknown kind: {path}")


def check(path):
    rows, texts = read_rows(path)
    faults = []
    placeholders = set()
    tagged = [r for r in rows if r and r[-1] in ("h", "p1", "c")]
    if len(tagged) != len(ROWS):
        faults.append(f"{len(tagged)} rows read back, {len(ROWS)} written")
    for row in tagged:
        if row[-1] == "p1":
            for cell in row:
                if cell.strip().lower() in ("anna", "falcon"):
                    faults.append(f"readable {cell!r} in {row}")
                placeholders.update(PLACEHOLDER.findall(cell))
        elif row[-1] == "c" and row not in ROWS:
            faults.append(f"control changed: {row}")
    if len(placeholders) != 1:
        faults.append(f"the person under {len(placeholders)} placeholders: {sorted(placeholders)}")
    # Outside the table model: no text node names the person beyond the controls' "Falcon".
    # (A workbook keeps each text once in its shared strings: only "anna" is counted there.)
    whole = "\n".join(texts).lower()
    controls = sum(" ".join(r).lower().count("falcon") for r in ROWS if r[-1] == "c")
    if Path(path).suffix.lower() == ".xlsx":
        controls = whole.count("falcon")
    if whole.count("anna") or whole.count("falcon") != controls:
        faults.append(f"text holds anna {whole.count('anna')} times, falcon {whole.count('falcon')} "
                      f"times ({controls} in controls)")
    if faults:
        print("\n".join(faults))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        check(sys.argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
