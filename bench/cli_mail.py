#!/usr/bin/python3
"""Time and memory of `detect` and `apply` on e-mail messages as people send them: a message of about
15 MB with 20 attachments (Word, Excel, PDF and text files, an attached message holding three more
attachments, two inline pictures in an HTML body), each run a child process measured with wait4.

Reported per run: wall time, peak memory against the bound of ten times the input plus 200 MB, and two
ratios from the same run, each against the 20-attachment message: the time per MB of messages with twice
the attachments (the cost of the number of parts) and with attachments four times as large (the cost of
an attachment's size). Flat ratios mean the cost grows in step with the message. A short message with
one large inline picture (read as text by the re-scan, never as a paragraph) checks the same bound.

Every output is read back with Python's email package (every part decoded, Office attachments unzipped
entry by entry, PDFs through pdftotext, attached messages opened in turn): the values on the matter's
must-redact list that are still readable are counted and must be none.

Usage: bench/cli_mail.py [path to zoreradi-redact] [--quick]
       (default: build/release/bin/zoreradi-redact; --quick runs the 20-attachment message only)
"""
import email
import email.policy
import io
import os
import random
import subprocess
import sys
import tempfile
import zipfile
import zlib
import struct
from email.message import EmailMessage

from tool_env import matter_of_values, measure, parties, write_pdf_pages

VALUES = parties()[:40]
FILLER = ("The parties agree that the delivery schedule in the annex applies to every order placed "
          "under this agreement, and that notice is given in writing to the addresses below.")


def line(i):
    """A paragraph; every fourth names one of the values."""
    if i % 4 == 0:
        return f"Item {i}: contact {VALUES[i % len(VALUES)]} about the terms. {FILLER}"
    return f"Item {i}: {FILLER}"


def package_bytes(main_part, main_type, entries):
    """An Office package: its content types, the package relationship to `main_part` and `entries`
    (name, bytes, compression) written in order."""
    ooxml = "http://schemas.openxmlformats.org"
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        overrides = "".join(f'<Override PartName="/{name}" ContentType="{kind}"/>' for name, kind in main_type)
        z.writestr("[Content_Types].xml",
                   f'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="{ooxml}/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
                   'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
                   f"{overrides}</Types>")
        z.writestr("_rels/.rels",
                   f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{ooxml}/package/2006/'
                   f'relationships"><Relationship Id="rId1" Type="{ooxml}/officeDocument/2006/relationships/'
                   f'officeDocument" Target="{main_part}"/></Relationships>')
        for name, data, compression in entries:
            z.writestr(name, data, compression)
    return out.getvalue()


def docx_bytes(paragraphs, seed):
    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    body = "".join(f"<w:p><w:r><w:t>{line(seed + i)}</w:t></w:r></w:p>" for i in range(paragraphs))
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{w}">'
                f"<w:body>{body}</w:body></w:document>")
    # A picture Deflate cannot shrink: the bulk of a real document's bytes.
    picture = random.Random(seed).randbytes(paragraphs * 1200)
    return package_bytes("word/document.xml",
                         [("word/document.xml", f"{DOCX}.main+xml")],
                         [("word/document.xml", document, zipfile.ZIP_DEFLATED),
                          ("word/media/image1.bin", picture, zipfile.ZIP_STORED)])


def xlsx_bytes(rows, seed):
    ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    data = "".join(
        f'<row r="{r}"><c r="A{r}" t="inlineStr"><is><t>{VALUES[(seed + r) % len(VALUES)]}</t></is></c>'
        f'<c r="B{r}" t="inlineStr"><is><t>Order {seed + r}</t></is></c><c r="C{r}"><v>{r}</v></c></row>'
        for r in range(1, rows + 1))
    office = "application/vnd.openxmlformats-officedocument.spreadsheetml"
    workbook = (f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{ns}" xmlns:r="http://schemas.'
                'openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Orders" '
                'sheetId="1" r:id="rId1"/></sheets></workbook>')
    rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats'
            '.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.'
            'openxmlformats.org/officeDocument/2006/relationships/worksheet" '
            'Target="worksheets/sheet1.xml"/></Relationships>')
    sheet = f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{ns}"><sheetData>{data}</sheetData></worksheet>'
    return package_bytes("xl/workbook.xml",
                         [("xl/workbook.xml", f"{office}.sheet.main+xml"),
                          ("xl/worksheets/sheet1.xml", f"{office}.worksheet+xml")],
                         [("xl/workbook.xml", workbook, zipfile.ZIP_DEFLATED),
                          ("xl/_rels/workbook.xml.rels", rels, zipfile.ZIP_DEFLATED),
                          ("xl/worksheets/sheet1.xml", sheet, zipfile.ZIP_DEFLATED)])


def pdf_bytes(pages, seed):
    """A PDF of `pages` pages of three lines each."""
    f = io.BytesIO()
    write_pdf_pages(f, (" ".join(f"BT /F1 9 Tf 40 {740 - 14 * j} Td ({line(seed + 3 * i + j)[:110]}) Tj ET"
                                 for j in range(3)).encode() for i in range(pages)))
    return f.getvalue()


def png_bytes(width, height, seed):
    """An RGB picture of noise (Deflate cannot shrink it)."""
    raw = b"".join(b"\0" + random.Random(seed + y).randbytes(width * 3) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"


def inner_message(scale):
    m = EmailMessage()
    m["From"] = f"{VALUES[3]} <{VALUES[3]}>"
    m["To"] = "legal@example.com"
    m["Subject"] = "Forwarded: the signed annexes"
    m.set_content("\n".join(line(i) for i in range(200)))
    m.add_attachment(docx_bytes(400 * scale, 7000), maintype="application", subtype=DOCX.split("/")[1],
                     filename="annex-a.docx")
    m.add_attachment(pdf_bytes(40 * scale, 8000), maintype="application",
                     subtype="pdf", filename="annex-b.pdf")
    m.add_attachment("\n".join(line(9000 + i) for i in range(300 * scale)), filename="annex-c.txt")
    return m


def message(groups, scale):
    """A message with `groups` groups of five attachments (docx, xlsx, pdf, txt, and one of docx or the
    attached message), two inline pictures, text and HTML bodies; `scale` multiplies each attachment."""
    m = EmailMessage()
    m["From"] = f"{VALUES[0]} <{VALUES[1]}>"
    m["To"] = f"{VALUES[2]} <{VALUES[5]}>"
    m["Subject"] = f"Contract papers for {VALUES[4]}"
    m["Message-ID"] = "<papers.1@example.org>"
    text = "\n".join(line(i) for i in range(400))
    m.set_content(text)
    html = "".join(f"<p>{line(i)}</p>" for i in range(400))
    m.add_alternative(f'<html><body>{html}<img src="cid:pic1"><img src="cid:pic2"></body></html>',
                      subtype="html")
    related = m.get_payload()[1]
    for k in (1, 2):
        related.add_related(png_bytes(300, 300, k), maintype="image", subtype="png", cid=f"<pic{k}>")
    for g in range(groups):
        seed = 1000 * g
        m.add_attachment(docx_bytes(1200 * scale, seed), maintype="application", subtype=DOCX.split("/")[1],
                         filename=f"contract-{g}.docx")
        m.add_attachment(xlsx_bytes(3000 * scale, seed), maintype="application", subtype=XLSX.split("/")[1],
                         filename=f"orders-{g}.xlsx")
        m.add_attachment(pdf_bytes(60 * scale, seed), maintype="application", subtype="pdf",
                         filename=f"letter-{g}.pdf")
        m.add_attachment("\n".join(line(seed + i) for i in range(1500 * scale)), filename=f"notes-{g}.txt")
        if g == 0:
            m.add_attachment(inner_message(scale))
        else:
            m.add_attachment(docx_bytes(800 * scale, seed + 500), maintype="application",
                             subtype=DOCX.split("/")[1], filename=f"memo-{g}.docx")
    return m.as_bytes(policy=email.policy.SMTP)


def picture_message():
    """A short message whose HTML body shows one large inline picture (about 6 MB encoded)."""
    m = EmailMessage()
    m["From"] = VALUES[1]
    m["Subject"] = "Site photos"
    m.set_content("\n".join(line(i) for i in range(50)))
    m.add_alternative(f'<html><body><p>{line(0)}</p><img src="cid:site"></body></html>', subtype="html")
    m.get_payload()[1].add_related(png_bytes(1400, 1400, 5), maintype="image", subtype="png", cid="<site>")
    return m.as_bytes(policy=email.policy.SMTP)


def readable_values(data, name, depth=0):
    """The values still readable in one decoded attachment or message, by where they stand."""
    found = []

    def search(where, text):
        for v in VALUES:
            if v in text:
                found.append((where, v))

    lower = name.lower()
    if lower.endswith((".docx", ".xlsx")):
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            for entry in z.namelist():
                search(f"{name}:{entry}", z.read(entry).decode("utf-8", "replace"))
    elif lower.endswith(".pdf"):
        with tempfile.NamedTemporaryFile(suffix=".pdf") as f:
            f.write(data)
            f.flush()
            text = subprocess.run(["pdftotext", f.name, "-"], capture_output=True, check=True).stdout
        search(name, text.decode("utf-8", "replace"))
    elif lower.endswith(".eml"):
        found += message_values(email.message_from_bytes(data, policy=email.policy.default), depth + 1)
    else:
        search(name, data.decode("utf-8", "replace"))
    return found


def message_values(msg, depth=0):
    found = []
    for key, value in msg.items():
        for v in VALUES:
            if v in str(value):
                found.append((f"header {key}", v))
    for k, part in enumerate(msg.walk()):
        if part.is_multipart():
            continue
        if part.get_content_type() == "message/rfc822":
            continue
        name = part.get_filename() or f"part-{depth}-{k}.{part.get_content_subtype()}"
        payload = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "image":
            continue
        found += readable_values(payload, name, depth)
    for part in msg.walk():
        if part.get_content_type() == "message/rfc822":
            for inner in part.get_payload():
                found += message_values(inner, depth + 1)
    return found


def output_of(folder):
    out = os.path.join(folder, "Redacted")
    names = [n for n in os.listdir(out) if n.endswith(".eml")]
    if len(names) != 1:
        sys.exit(f"expected one output message in {out}, found {names}")
    return os.path.join(out, names[0])


SHAPES = {
    "20 attachments": lambda: message(4, 1),
    "40 attachments": lambda: message(8, 1),
    "20 attachments x4 size": lambda: message(4, 4),
    "one inline picture": picture_message,
}


def main():
    # Messages are made and read back by child processes: a child's peak memory as wait4 reports it
    # starts from this process's size when it was started, so this one stays small.
    if sys.argv[1:2] == ["--make"]:
        with open(sys.argv[3], "wb") as f:
            f.write(SHAPES[sys.argv[2]]())
        return
    if sys.argv[1:2] == ["--check"]:
        with open(sys.argv[2], "rb") as f:
            left = message_values(email.message_from_bytes(f.read(), policy=email.policy.default))
        print(f"{len(left)} values left" + (f" (first: {left[:3]})" if left else ""))
        return
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    quick = "--quick" in sys.argv
    program = args[0] if args else os.path.join(root, "build/release/bin/zoreradi-redact")
    labels = list(SHAPES)[:1] if quick else list(SHAPES)
    with tempfile.TemporaryDirectory(prefix="cli-mail-") as scratch:
        env, data, _, matter = matter_of_values(program, scratch, VALUES)
        first = {}
        for label in labels:
            folder = os.path.join(scratch, label.replace(" ", "-"))
            os.makedirs(folder)
            path = os.path.join(folder, "papers.eml")
            subprocess.run([sys.executable, os.path.abspath(__file__), "--make", label, path], check=True)
            mb = os.path.getsize(path) / 1e6
            bound = 10 * mb + 200
            for command in ("detect", "apply"):
                wall, peak, _, _ = measure(program, [command, path, "--matter", matter, "--data-dir", data], env)
                per = wall / mb
                first.setdefault(command, per)
                print(f"{label:24} {mb:6.1f} MB  {command:6} {wall:7.2f} s  {per:6.2f} s/MB "
                      f"({per / first[command]:.2f}x the 20-attachment rate)  peak {peak:7.1f} MiB "
                      f"({peak / bound:.2f}x the bound of {bound:.0f} MiB)")
            checked = subprocess.run([sys.executable, os.path.abspath(__file__), "--check", output_of(folder)],
                                     check=True, capture_output=True, text=True).stdout.strip()
            print(f"{label:24} output read back with Python's email package: {checked}")


if __name__ == "__main__":
    main()
