# Test-only: reads an Office file with readers this project did not write.
# Usage:
#   office_oracle.py survivors FILE VALUE...  every part of the package, and of every package inside
#       it at any depth (also one kept in base64 in a part), searched byte for byte for each value: as
#       written, ASCII case ignored, XML-escaped and percent-escaped, also in UTF-16 of either byte
#       order, and for a value with digits its digits alone in a run of the part's digits; one line
#       "VALUE in PART" per find.
#   office_oracle.py shown FILE VALUE...  each paragraph of a Word file's body as Word shows it (runs
#       hidden by "w:vanish" or by their character style, deletions and field codes left out, runs
#       of insertions, fields' results, links and content controls kept, symbol runs read as their
#       character), each cell of a workbook as openpyxl reads it, each paragraph of a deck's slides;
#       without the characters a reader shows as nothing (soft hyphens, zero-width characters, word
#       joiners, direction marks, byte-order marks); searched for each value ignoring case; one line
#       "VALUE in shown text" per find.
#   office_oracle.py entries FILE  one line "NAME CRC COMPRESSED-SIZE" per entry of the top package.
#   office_oracle.py names FILE  the name of every entry at any depth (nested ones as outer!inner), one a
#       line; then "dangling: RELS -> TARGET" for each internal relationship target that names no entry
#       of its package (percent-escapes decoded, ASCII case ignored), and "override: PACKAGE NAME" for
#       each content-type override that names none.
#   office_oracle.py pixels FILE ENTRY  the CRC-32 of the entry's pixel data: a PNG's IDAT chunk data, a
#       JPEG's bytes from its first scan to its end marker, a GIF's bytes from its first image.
#   office_oracle.py grep FILE TEXT...  one line "TEXT in PART" per part (at any depth) holding TEXT.
#   office_oracle.py open FILE  the text python-docx (Word) or openpyxl (Excel) reads; an exception
#       from either is printed and exits 1.
#   office_oracle.py convert FILE DIR  LibreOffice headless converts the file to PDF in DIR; prints
#       "skip" when LibreOffice, or its module for the file's kind, is not installed, "ok" or the
#       failure otherwise.
import base64
import html
import io
import os
import posixpath
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import zipfile
import zlib


def inner_packages(body):
    """The ZIP archives inside an entry: the entry itself, or one that a long base64 run of the entry
    (in UTF-8, or in UTF-16 after a byte-order mark) decodes to, starting anywhere in the decoded bytes."""
    if body[:4] == b"PK\x03\x04":
        yield body
        return
    text = body
    if body[:2] in (b"\xff\xfe", b"\xfe\xff"):
        try:
            text = body.decode("utf-16").encode()
        except UnicodeDecodeError:
            return
    for run in re.finditer(rb"[A-Za-z0-9+/]{64,}={0,2}", text):
        try:
            decoded = base64.b64decode(run.group(0), validate=True)
        except ValueError:
            continue
        at = decoded.find(b"PK\x03\x04")
        if at >= 0:
            yield decoded[at:]


def parts(data, prefix=""):
    """(name, bytes) of every entry, with the entries of nested packages named outer!inner."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            body = z.read(info)
            name = prefix + info.filename
            yield name, body
            for inner in inner_packages(body):
                try:
                    yield from parts(inner, name + "!")
                except zipfile.BadZipFile:
                    pass


def spellings(value):
    out = {value, html.escape(value, quote=True), urllib.parse.quote(value), urllib.parse.quote_plus(value)}
    return [s.lower().encode(codec) for s in out if s for codec in ("utf-8", "utf-16-le", "utf-16-be")]


def survivors(path, values):
    data = open(path, "rb").read()
    for name, body in parts(data):
        text = body.lower()
        digits = re.sub(rb"[^0-9]", b"", body)
        for value in values:
            found = any(s in text for s in spellings(value))
            only = re.sub(r"[^0-9]", "", value)
            if not found and len(only) >= 6 and len(only) * 2 >= len(value):
                found = only.encode() in digits
            if found:
                print(f"{value} in {name}")


def grep(path, texts):
    for name, body in parts(open(path, "rb").read()):
        for t in texts:
            if t.encode() in body:
                print(f"{t} in {name}")


def open_file(path):
    if path.endswith(".docx"):
        import docx

        d = docx.Document(path)
        for p in d.paragraphs:
            print(p.text)
        for t in d.tables:
            for row in t.rows:
                print("|".join(c.text for c in row.cells))
    elif path.endswith(".xlsx"):
        import openpyxl

        wb = openpyxl.load_workbook(path)
        for ws in wb.worksheets:
            for row in ws.iter_rows(values_only=True):
                print("|".join("" if v is None else str(v) for v in row))
            for chart in getattr(ws, "_charts", []):
                print("chart")


def entries(path):
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            print(info.filename, info.CRC, info.file_size)


def names(data, prefix=""):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        listed = z.namelist()
        held = {n.lower() for n in listed}
        for n in listed:
            print(prefix + n)
        for n in listed:
            body = z.read(n)
            if n.endswith(".rels"):
                base = posixpath.dirname(posixpath.dirname(n))
                for tag in re.findall(r"<Relationship\b[^>]*>", body.decode("utf-8", "replace")):
                    if re.search(r'TargetMode="External"', tag):
                        continue
                    target = re.search(r'Target="([^"]*)"', tag)
                    if not target or not target.group(1):
                        continue
                    path = urllib.parse.unquote(html.unescape(target.group(1)).split("#")[0])
                    full = path[1:] if path.startswith("/") else posixpath.normpath(posixpath.join(base, path))
                    if full.lower() not in held:
                        print(f"dangling: {prefix}{n} -> {target.group(1)}")
            elif n == "[Content_Types].xml":
                for name in re.findall(r'PartName="([^"]*)"', body.decode("utf-8", "replace")):
                    if urllib.parse.unquote(html.unescape(name)).lstrip("/").lower() not in held:
                        print(f"override: {prefix}{name}")
            for inner in inner_packages(body):
                try:
                    names(inner, prefix + n + "!")
                except zipfile.BadZipFile:
                    pass


def pixels(path, entry):
    with zipfile.ZipFile(path) as z:
        body = z.read(entry)
    if body.startswith(b"\x89PNG"):
        at, data = 8, b""
        while at + 8 <= len(body):
            length = int.from_bytes(body[at:at + 4], "big")
            if body[at + 4:at + 8] == b"IDAT":
                data += body[at + 8:at + 8 + length]
            at += 12 + length
    elif body.startswith(b"\xff\xd8"):
        data = body[body.index(b"\xff\xda"):body.rindex(b"\xff\xd9")]
    else:
        data = body[body.index(b"\x2c"):]
    print(zlib.crc32(data))


# The LibreOffice module that loads each kind of file; a machine may have some of them only.
MODULES = {".docx": "libswlo.so", ".xlsx": "libsclo.so", ".pptx": "libsdlo.so"}


def convert(path, out_dir):
    office = shutil.which("soffice") or shutil.which("libreoffice")
    module = MODULES.get(os.path.splitext(path)[1].lower())
    program = os.path.dirname(os.path.realpath(office)) if office else ""
    if not office or (module and not os.path.exists(os.path.join(program, module))):
        print("skip")
        return
    # A profile of its own: two conversions at once on one profile fail on its lock.
    with tempfile.TemporaryDirectory() as profile:
        done = subprocess.run(
            [office, f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
             "--outdir", out_dir, path],
            capture_output=True, text=True, timeout=300)
    pdf = os.path.join(out_dir, os.path.splitext(os.path.basename(path))[0] + ".pdf")
    if done.returncode == 0 and os.path.exists(pdf) and os.path.getsize(pdf) > 0:
        print("ok")
    else:
        print(done.stderr or done.stdout or "no PDF written")


W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def shown_paragraphs(path):
    import xml.etree.ElementTree as ET

    def on(e):
        return e is not None and e.get(W + "val") not in ("0", "false")

    with zipfile.ZipFile(path) as z:
        hiding = set()
        if "word/styles.xml" in z.namelist():
            styles = {}
            for s in ET.fromstring(z.read("word/styles.xml")).iter(W + "style"):
                if s.get(W + "type") == "character":
                    v, b = s.find(f"{W}rPr/{W}vanish"), s.find(W + "basedOn")
                    styles[s.get(W + "styleId")] = (None if v is None else on(v), None if b is None else b.get(W + "val"))
            for sid in styles:
                at, seen = sid, set()
                while at in styles and styles[at][0] is None and at not in seen:
                    seen.add(at)
                    at = styles[at][1]
                if at in styles and styles[at][0]:
                    hiding.add(sid)
        root = ET.fromstring(z.read("word/document.xml"))
    for p in root.iter(W + "p"):
        parent = {c: q for q in p.iter() for c in q}
        text, code = "", []
        for r in p.iter(W + "r"):
            a, gone = r, False
            while a in parent:
                a = parent[a]
                gone = gone or a.tag in (W + "del", W + "moveFrom")
            rpr = r.find(W + "rPr")
            if gone or rpr is not None and (
                on(rpr.find(W + "vanish"))
                or rpr.find(W + "vanish") is None
                and rpr.find(W + "rStyle") is not None
                and rpr.find(W + "rStyle").get(W + "val") in hiding
            ):
                continue
            for c in r:
                if c.tag == W + "sym" and not any(code):
                    text += symbol(c)
                elif c.tag == W + "fldChar":
                    kind = c.get(W + "fldCharType")
                    if kind == "begin":
                        code.append(True)
                    elif kind == "separate" and code:
                        code[-1] = False
                    elif kind == "end" and code:
                        code.pop()
                elif c.tag == W + "t" and not any(code):
                    text += c.text or ""
        yield text


def symbol(sym):
    """The character Word shows for a symbol run: its code, or in a text font the low byte of a code
    in U+F000..U+F0FF."""
    try:
        code = int(sym.get(W + "char") or "", 16)
    except ValueError:
        return ""
    font = (sym.get(W + "font") or "").lower()
    if 0xF000 <= code <= 0xF0FF and not any(f in font for f in ("symbol", "wingdings", "webdings", "dingbats")):
        code -= 0xF000
    return chr(code)


A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
INVISIBLE = re.compile("[\u00ad\u034f\u061c\u200b-\u200f\u202a-\u202e\u2060\u2066-\u2069\ufeff]")


def shown_texts(path):
    if path.endswith(".xlsx"):
        import openpyxl

        for ws in openpyxl.load_workbook(path).worksheets:
            for row in ws.iter_rows(values_only=True):
                yield from (str(v) for v in row if v is not None)
    elif path.endswith(".pptx"):
        import xml.etree.ElementTree as ET

        with zipfile.ZipFile(path) as z:
            for name in z.namelist():
                if re.fullmatch(r"ppt/slides/slide\d+\.xml", name):
                    for p in ET.fromstring(z.read(name)).iter(A + "p"):
                        yield "".join(t.text or "" for t in p.iter(A + "t"))
    else:
        yield from shown_paragraphs(path)


def shown(path, values):
    for text in shown_texts(path):
        text = INVISIBLE.sub("", text)
        for value in values:
            if value.lower() in text.lower():
                print(f"{value} in shown text")


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "survivors":
        survivors(path, sys.argv[3:])
    elif command == "grep":
        grep(path, sys.argv[3:])
    elif command == "open":
        try:
            open_file(path)
        except Exception as e:  # the reader's own complaint is the finding
            print(f"{type(e).__name__}: {e}")
            sys.exit(1)
    elif command == "convert":
        convert(path, sys.argv[3])
    elif command == "shown":
        shown(path, sys.argv[3:])
    elif command == "entries":
        entries(path)
    elif command == "names":
        names(open(path, "rb").read())
    elif command == "pixels":
        pixels(path, sys.argv[3])


main()
