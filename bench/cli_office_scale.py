#!/usr/bin/python3
"""`detect` and `apply` (entity model off) of documents of every kind as a law office has them, at about
1 MB and 10 MB of the same generated legal prose (that of cli_legal_text.py: hyphenated reference numbers
in every sixth paragraph, parties, people and contact data):
- docx: paragraphs with page breaks (about 2,000 pages at 10 MB), a table every 60 paragraphs, a
  footnote every 25, a header and a footer naming parties (python3-docx's template, body written here);
- xlsx: four sheets of a register (220,000 rows, a file of 10 MB), strings written inline (python3-openpyxl's write-only mode);
- pptx: 500 slides at 10 MB, each with a title, a body of paragraphs and speaker notes (a package
  written here);
- pdf: dense Letter pages of 64 lines (about 2,000 at 10 MB), and one very long page (4,000 by 14,400
  points) holding all its lines (python3-reportlab, uncompressed).
Each run is a child process measured with wait4: wall time and peak memory (ru_maxrss). The output of
`apply` is read back with readers this project did not write (every part of the package unzipped;
pdftotext for PDF) and searched for the parties on the matter's list and every e-mail address.

Reported per run: the text and file sizes, wall time, time per MB of text against the 1 MB file of the
same kind and command in the same run (flat means the work grows in step with the text), peak memory
against the bound of ten times the file plus 200 MB, and for `apply` the values left in the output.
A run that passes the time limit is stopped and shown as unfinished; a run that fails is shown with the
last line of its error.

Usage: bench/cli_office_scale.py [--limit SECONDS] [--keep DIR] [--only KIND,...] [--sizes 1,10]
                                 [path to zoreradi-redact]
       (defaults: build/release/bin/zoreradi-redact, a limit of 300 s, every kind, 1 and 10 MB)
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import zipfile
from xml.sax.saxutils import escape

from cli_legal_text import FIRMS, FIRST, LAST, paragraph
from tool_env import runner, scratch_env

MB = 1_000_000
PEOPLE = sorted({f"{FIRST[i % len(FIRST)]} {LAST[(i // 3) % len(LAST)]}" for i in range(0, 48, 5)})
EMAIL = re.compile(r"[a-z]+[0-9]+@example\.com")


def paragraphs(size, first=0):
    """Paragraph numbers and texts from `first` until they hold `size` bytes."""
    total, i = 0, first
    while total < size:
        text = paragraph(i)
        yield i, text
        total += len(text.encode()) + 1
        i += 1


W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def w_par(text, extra=""):
    return f'<w:p><w:r><w:t xml:space="preserve">{escape(text)}</w:t></w:r>{extra}</w:p>'


def write_docx(path, size):
    """python-docx's template with a header and footer; the body (too long for python-docx to build in
    reasonable time) and the footnotes part are written here."""
    import docx
    doc = docx.Document()
    section = doc.sections[0]
    section.header.paragraphs[0].text = f"Privileged: {FIRMS[0]} and {PEOPLE[0]}, matter HT-2024-00017"
    section.footer.paragraphs[0].text = f"Prepared for {PEOPLE[1]} (ashworth7@example.com)"
    doc.save(path)
    with zipfile.ZipFile(path) as z:
        entries = {info.filename: z.read(info) for info in z.infolist()}
    document = entries["word/document.xml"].decode()
    head = document[:document.index("<w:body>") + len("<w:body>")]
    sect = document[document.index("<w:sectPr"):document.index("</w:body>")]

    body, notes = [], []
    for i, text in paragraphs(size):
        extra = ""
        if i % 25 == 7:
            fid = len(notes) + 2
            extra = (f'<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'
                     f'<w:footnoteReference w:id="{fid}"/></w:r>')
            notes.append(f'<w:footnote w:id="{fid}">{w_par(paragraph(i + 2))}</w:footnote>')
        body.append(w_par(text, extra))
        if i % 60 == 30:
            rows = "".join(
                "<w:tr>" + "".join(f"<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr>{w_par(cell)}</w:tc>"
                                   for cell in (PEOPLE[(i + r) % len(PEOPLE)], FIRMS[(i + r) % len(FIRMS)],
                                                f"{LAST[r].lower()}{i + r}@example.com"))
                + "</w:tr>" for r in range(4))
            body.append(f'<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid>'
                        + '<w:gridCol w:w="3000"/>' * 3 + f'</w:tblGrid>{rows}</w:tbl>')
        if i % 40 == 39:
            body.append('<w:p><w:r><w:br w:type="page"/></w:r></w:p>')
    entries["word/document.xml"] = (head + "".join(body) + sect + "</w:body></w:document>").encode()
    entries["word/footnotes.xml"] = (
        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:footnotes xmlns:w="{W_NS}">'
        '<w:footnote w:type="separator" w:id="0"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
        '<w:footnote w:type="continuationSeparator" w:id="1"><w:p><w:r><w:continuationSeparator/></w:r>'
        '</w:p></w:footnote>' + "".join(notes) + "</w:footnotes>").encode()
    types = entries["[Content_Types].xml"].decode()
    entries["[Content_Types].xml"] = types.replace(
        "</Types>", '<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-'
        'officedocument.wordprocessingml.footnotes+xml"/></Types>').encode()
    rels = entries["word/_rels/document.xml.rels"].decode()
    entries["word/_rels/document.xml.rels"] = rels.replace(
        "</Relationships>", f'<Relationship Id="rIdNotes1" Type="{R_NS}/footnotes" Target="footnotes.xml"/>'
        "</Relationships>").encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)


def write_xlsx(path, size):
    """A register in four sheets, rows enough for a file of about `size` bytes."""
    import openpyxl
    book = openpyxl.Workbook(write_only=True)
    rows = size // 45
    sheets = [book.create_sheet(f"Register {k + 1}") for k in range(4)]
    for sheet in sheets:
        sheet.append(["Contract", "Party", "Firm", "Contact", "Signed", "Amount", "Note"])
    for row in range(rows):
        person = PEOPLE[row % len(PEOPLE)]
        sheets[row * 4 // rows].append([
            f"HT-{2020 + row % 5}-{row:06d}", person, FIRMS[row % len(FIRMS)],
            f"{LAST[row % len(LAST)].lower()}{row}@example.com", f"2024-{row % 12 + 1:02d}-{row % 28 + 1:02d}",
            1000 + row % 9000, f"Renewal of HT-{2020 + row % 5}-{row:06d} for {person}"])
    book.save(path)


P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main"
A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
PML = "application/vnd.openxmlformats-officedocument.presentationml"
XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'


def rels(*targets):
    """A relationships part: (id, type, target) each."""
    return (f'{XML_HEAD}<Relationships xmlns="{PKG_REL}">'
            + "".join(f'<Relationship Id="{i}" Type="{R_NS}/{t}" Target="{target}"/>' for i, t, target in targets)
            + "</Relationships>")


def sp(shape_id, name, placeholder, texts):
    paras = "".join(f"<a:p><a:r><a:rPr lang=\"en-GB\"/><a:t>{escape(t)}</a:t></a:r></a:p>" for t in texts) or "<a:p/>"
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="{name}"/><p:cNvSpPr/><p:nvPr>{placeholder}</p:nvPr>'
            f'</p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>{paras}</p:txBody></p:sp>')


def shapes_part(root, shapes, extra=""):
    return (f'{XML_HEAD}<p:{root} xmlns:a="{A_NS}" xmlns:r="{R_NS}" xmlns:p="{P_NS}"><p:cSld><p:spTree>'
            '<p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>'
            f'{shapes}</p:spTree></p:cSld>{extra}</p:{root}>')


THEME = (f'{XML_HEAD}<a:theme xmlns:a="{A_NS}" name="Plain"><a:themeElements>'
         '<a:clrScheme name="Plain">'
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


def write_pptx(path, size):
    """A minimal valid presentation: one master, layout and theme, a notes master, and slides of about
    20 KB of text each (a title, a body and notes)."""
    slide_size = 20_000
    texts = list(paragraphs(size))
    per_slide = max(1, round(len(texts) * slide_size / size))
    slides = [texts[k:k + per_slide] for k in range(0, len(texts), per_slide)]
    parts = {}
    types = [("/ppt/presentation.xml", f"{PML}.presentation.main+xml"),
             ("/ppt/slideMasters/slideMaster1.xml", f"{PML}.slideMaster+xml"),
             ("/ppt/slideLayouts/slideLayout1.xml", f"{PML}.slideLayout+xml"),
             ("/ppt/notesMasters/notesMaster1.xml", f"{PML}.notesMaster+xml"),
             ("/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"),
             ("/ppt/theme/theme2.xml", "application/vnd.openxmlformats-officedocument.theme+xml")]
    parts["_rels/.rels"] = (f'{XML_HEAD}<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" '
                            f'Type="{R_NS}/officeDocument" Target="ppt/presentation.xml"/></Relationships>')
    title_ph, body_ph = '<p:ph type="title"/>', '<p:ph idx="1"/>'
    parts["ppt/theme/theme1.xml"] = THEME
    parts["ppt/theme/theme2.xml"] = THEME
    parts["ppt/slideMasters/slideMaster1.xml"] = shapes_part(
        "sldMaster", sp(2, "Title", title_ph, []) + sp(3, "Body", '<p:ph type="body" idx="1"/>', []),
        CLR_MAP + '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>')
    parts["ppt/slideMasters/_rels/slideMaster1.xml.rels"] = rels(
        ("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"), ("rId2", "theme", "../theme/theme1.xml"))
    parts["ppt/slideLayouts/slideLayout1.xml"] = shapes_part(
        "sldLayout", sp(2, "Title", title_ph, []) + sp(3, "Body", body_ph, []),
        '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>').replace("<p:sldLayout ", '<p:sldLayout type="obj" ', 1)
    parts["ppt/slideLayouts/_rels/slideLayout1.xml.rels"] = rels(
        ("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"))
    parts["ppt/notesMasters/notesMaster1.xml"] = shapes_part(
        "notesMaster", sp(2, "Notes", '<p:ph type="body" idx="1"/>', []), CLR_MAP)
    parts["ppt/notesMasters/_rels/notesMaster1.xml.rels"] = rels(("rId1", "theme", "../theme/theme2.xml"))
    slide_ids, pres_rels = [], [("rId1", "slideMaster", "slideMasters/slideMaster1.xml"),
                                ("rId2", "notesMaster", "notesMasters/notesMaster1.xml"),
                                ("rId3", "theme", "theme/theme1.xml")]
    for n, chunk in enumerate(slides, 1):
        body = [t for _, t in chunk]
        notes, body = body[-3:], body[:-3] or body
        parts[f"ppt/slides/slide{n}.xml"] = shapes_part(
            "sld", sp(2, "Title", title_ph, [f"Matter note {n}: {FIRMS[n % len(FIRMS)]}"]) + sp(3, "Body", body_ph, body),
            '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>')
        parts[f"ppt/slides/_rels/slide{n}.xml.rels"] = rels(
            ("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"),
            ("rId2", "notesSlide", f"../notesSlides/notesSlide{n}.xml"))
        parts[f"ppt/notesSlides/notesSlide{n}.xml"] = shapes_part(
            "notes", sp(2, "Notes", '<p:ph type="body" idx="1"/>', notes),
            '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>')
        parts[f"ppt/notesSlides/_rels/notesSlide{n}.xml.rels"] = rels(
            ("rId1", "notesMaster", "../notesMasters/notesMaster1.xml"), ("rId2", "slide", f"../slides/slide{n}.xml"))
        types += [(f"/ppt/slides/slide{n}.xml", f"{PML}.slide+xml"),
                  (f"/ppt/notesSlides/notesSlide{n}.xml", f"{PML}.notesSlide+xml")]
        slide_ids.append(f'<p:sldId id="{255 + n}" r:id="rId{100 + n}"/>')
        pres_rels.append((f"rId{100 + n}", "slide", f"slides/slide{n}.xml"))
    parts["ppt/presentation.xml"] = (
        f'{XML_HEAD}<p:presentation xmlns:a="{A_NS}" xmlns:r="{R_NS}" xmlns:p="{P_NS}">'
        '<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>'
        '<p:notesMasterIdLst><p:notesMasterId r:id="rId2"/></p:notesMasterIdLst>'
        f'<p:sldIdLst>{"".join(slide_ids)}</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/>'
        '<p:notesSz cx="6858000" cy="9144000"/></p:presentation>')
    parts["ppt/_rels/presentation.xml.rels"] = rels(*pres_rels)
    parts["[Content_Types].xml"] = (
        f'{XML_HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        + "".join(f'<Override PartName="{p}" ContentType="{t}"/>' for p, t in types) + "</Types>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", parts.pop("[Content_Types].xml"))
        for name, data in parts.items():
            z.writestr(name, data)


def lines_of(size, width):
    """The prose wrapped at `width` characters, until it holds `size` bytes."""
    for _, text in paragraphs(size):
        yield from textwrap.wrap(text, width)


def write_pdf_pages(path, size):
    """Letter pages of 64 lines of 80 characters in 8-point Helvetica."""
    from reportlab.pdfgen import canvas
    pdf = canvas.Canvas(path, pagesize=(612, 792), pageCompression=0)
    y = None
    for line in lines_of(size, 80):
        if y is None or y < 40:
            if y is not None:
                pdf.showPage()
            pdf.setFont("Helvetica", 8)
            y = 750
        pdf.drawString(40, y, line)
        y -= 11
    pdf.save()


def write_pdf_long(path, size):
    """One page of 4,000 by 14,400 points (the largest height PDF readers take), lines of 1,800
    characters in 2-point Helvetica from the top down."""
    from reportlab.pdfgen import canvas
    pdf = canvas.Canvas(path, pagesize=(4000, 14400), pageCompression=0)
    pdf.setFont("Helvetica", 2)
    y = 14390.0
    for line in lines_of(size, 1800):
        pdf.drawString(20, y, line)
        y -= 2.4
    pdf.save()


KINDS = {"docx": (write_docx, ".docx"), "xlsx": (write_xlsx, ".xlsx"), "pptx": (write_pptx, ".pptx"),
         "pdf-pages": (write_pdf_pages, ".pdf"), "pdf-long": (write_pdf_long, ".pdf")}


def left_values(path):
    """The values still readable in an output, as readers of our own making do not see them: every part
    of a package unzipped, or the text pdftotext gives, blanks joined."""
    if path.endswith(".pdf"):
        text = subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], capture_output=True,
                              check=True).stdout.decode()
    else:
        with zipfile.ZipFile(path) as z:
            text = "\n".join(z.read(name).decode("utf-8", errors="replace") for name in z.namelist())
        text = re.sub(r"<[^>]*>", "", text)
    text = re.sub(r"\s+", " ", text)
    return sum(text.count(v) for v in (*PEOPLE, *FIRMS)) + len(EMAIL.findall(text))


def helper(*argv):
    """The output of this script run again as a helper: a child process, so that what the writers and
    readers hold never counts in the peak memory of the children measured later (a child's peak starts
    from that of the process it was forked from)."""
    return subprocess.run([sys.executable, os.path.abspath(__file__), *argv], capture_output=True,
                          check=True).stdout.decode().strip()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--write":
        KINDS[sys.argv[2]][0](sys.argv[4], int(sys.argv[3]))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--left":
        print(left_values(sys.argv[2]))
        return
    args = argparse.ArgumentParser()
    args.add_argument("program", nargs="?")
    args.add_argument("--limit", type=float, default=300.0)
    args.add_argument("--keep", help="folder to keep each run's outputs in")
    args.add_argument("--only", help="comma-separated kinds (" + ",".join(KINDS) + ")")
    args.add_argument("--sizes", default="1,10", help="comma-separated sizes in MB of text, the first the base")
    opts = args.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = opts.program or os.path.join(root, "build/release/bin/zoreradi-redact")
    kinds = opts.only.split(",") if opts.only else list(KINDS)
    sizes = [float(s) for s in opts.sizes.split(",")]
    if opts.keep:
        os.makedirs(opts.keep, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="cli-office-scale-") as scratch:
        env = scratch_env(scratch)
        data = os.path.join(scratch, "data")
        run = runner(program, data, env)

        out_path = os.path.join(scratch, "stdout")

        def measured(folder, *argv):
            """Wall seconds, peak MiB and what went wrong (wall None and the trouble when the run was
            stopped at the limit or failed) of one run; its standard output left in `out_path` (not
            read in here: this process's own size would count in the next child's peak)."""
            with open(out_path, "wb") as out:
                start = time.perf_counter()
                child = subprocess.Popen([program, *argv, "--data-dir", data], env=env, stdout=out,
                                         stderr=subprocess.PIPE, cwd=folder)
                timer = threading.Timer(opts.limit, child.kill)
                timer.start()
                err = child.stderr.read()[-2000:].decode(errors="replace")
                _, status, usage = os.wait4(child.pid, 0)
                wall = time.perf_counter() - start
                timer.cancel()
            child.stderr.close()
            if os.WIFSIGNALED(status):
                return None, usage.ru_maxrss / 1024, "stopped at the limit"
            if os.waitstatus_to_exitcode(status) != 0:
                return None, usage.ru_maxrss / 1024, "failed: " + err.strip().splitlines()[-1]
            return wall, usage.ru_maxrss / 1024, None

        print(f"{'kind':9} {'command':7} {'text MB':>7} {'file MB':>7} {'wall s':>8} {'s/MB':>7} {'vs base':>7} "
              f"{'peak MiB':>9} {'bound':>6} {'left':>5}", flush=True)
        for kind in kinds:
            ext = KINDS[kind][1]
            base = {}
            for size in sizes:
                name = f"{kind}-{size:g}MB"
                folder = os.path.join(scratch, name)
                os.makedirs(folder)
                path = os.path.join(folder, "doc" + ext)
                helper("--write", kind, str(int(size * MB)), path)
                file_mb = os.path.getsize(path) / MB
                bound = 10 * os.path.getsize(path) / 2**20 + 200
                matter = run("matter", "new", f"Bench {name}", "--style", "label")[:16]
                run("deny", "add", *PEOPLE, "--matter", matter, "--type", "person")
                run("deny", "add", *FIRMS, "--matter", matter, "--type", "org")
                for command in ("detect", "apply"):
                    wall, peak, trouble = measured(folder, command, "doc" + ext, "--matter", matter)
                    head = f"{kind:9} {command:7} {size:7g} {file_mb:7.2f}"
                    if wall is None:
                        shown = ">" + format(opts.limit, ".0f") if trouble.startswith("stopped") else "-"
                        print(f"{head} {shown:>8} {'-':>7} {'-':>7} {peak:9.1f} {peak / bound:6.2f} {'-':>5}  "
                              f"({trouble})", flush=True)
                        continue
                    per = wall / size
                    base.setdefault(command, per)
                    left = "-"
                    if command == "apply":
                        written = os.path.join(folder, "Redacted", "doc.redacted" + ext)
                        left = helper("--left", written)
                        if opts.keep:
                            shutil.copyfile(written, os.path.join(opts.keep, f"{name}.redacted{ext}"))
                    elif opts.keep:
                        shutil.copyfile(out_path, os.path.join(opts.keep, f"{name}.detect.txt"))
                    print(f"{head} {wall:8.2f} {per:7.2f} {per / base[command]:7.2f} {peak:9.1f} "
                          f"{peak / bound:6.2f} {left:>5}", flush=True)
                shutil.rmtree(folder)


if __name__ == "__main__":
    main()
