"""Reads a PDF with readers this project did not write and prints, one a line, each place where a
text is found: "text" (pdftotext), "raw" (any byte of qpdf's uncompressed rewrite), "string" (a
literal or hexadecimal string of that rewrite, escapes and UTF-16BE decoded), "name" (a name of that
rewrite with its #xx escapes decoded), "meta" (pdfinfo -meta), "image" (any byte, or UTF-16BE pair, of
a picture's file as pdfimages -all writes it: JPEG, JPEG 2000 and JBIG2 files as the PDF holds them),
with --layout, "gs" (Ghostscript's txtwrite device) and "mupdf" (PyMuPDF's text of every page), and
with --ocr, "ocr" (tesseract's reading of every page drawn at 150 dpi by pdftoppm).
Usage: pdf_oracle.py FILE TEXT [--layout] [--ocr]. The search ignores case, and white space for "ocr"."""

import glob
import os
import re
import subprocess
import sys
import tempfile


def strings(data):
    found = []
    for m in re.finditer(rb"<([0-9a-fA-F\s]*)>", data):
        digits = re.sub(rb"\s", b"", m.group(1))
        if len(digits) % 2:
            digits += b"0"
        found.append(bytes.fromhex(digits.decode()))
    for m in re.finditer(rb"\((?:\\.|[^\\)])*\)", data, re.S):
        body = m.group(0)[1:-1]
        body = re.sub(rb"\\([0-7]{1,3})", lambda o: bytes([int(o.group(1), 8) & 0xFF]), body)
        found.append(re.sub(rb"\\(.)", rb"\1", body))
    for raw in found:
        if raw.startswith(b"\xfe\xff"):
            yield raw[2:].decode("utf-16-be", "replace")
        else:
            yield raw.decode("latin-1")


def names(data):
    for m in re.finditer(rb"/([^\s/\[\]()<>{}%]*)", data):
        yield re.sub(rb"#([0-9a-fA-F]{2})", lambda o: bytes([int(o.group(1), 16)]), m.group(1)).decode("latin-1")


def ocr_text(path):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["pdftoppm", "-r", "150", "-png", path, os.path.join(scratch, "page")], check=True)
        read = ""
        for page in sorted(glob.glob(os.path.join(scratch, "page*.png"))):
            read += subprocess.run(["tesseract", page, "stdout", "-l", "eng"], capture_output=True, text=True,
                                   env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    return re.sub(r"\s", "", read).lower()


def image_files_hold(path, text):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["pdfimages", "-all", path, os.path.join(scratch, "image")], check=True)
        for image in glob.glob(os.path.join(scratch, "image*")):
            with open(image, "rb") as f:
                data = f.read().lower()
            if text.encode() in data or text.encode("utf-16-be") in data:
                return True
    return False


def main():
    path, text = sys.argv[1], sys.argv[2].lower()
    shown = subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True, check=True).stdout
    if text in shown.lower():
        print("text")
    rewrite = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", path, "-"],
                             capture_output=True, check=False).stdout
    if not rewrite:
        sys.exit("qpdf could not read " + path)
    if text.encode() in rewrite.lower():
        print("raw")
    if any(text in s.lower() for s in strings(rewrite)):
        print("string")
    if any(text in n.lower() for n in names(rewrite)):
        print("name")
    meta = subprocess.run(["pdfinfo", "-meta", path], capture_output=True, text=True).stdout
    if text in meta.lower():
        print("meta")
    if image_files_hold(path, text):
        print("image")
    if "--layout" in sys.argv[3:]:
        gs = subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite", "-sOutputFile=-",
                             path], capture_output=True, text=True, errors="replace").stdout
        if text in gs.lower():
            print("gs")
        import fitz
        with fitz.open(path) as doc:
            if any(text in page.get_text().lower() for page in doc):
                print("mupdf")
    if "--ocr" in sys.argv[3:] and re.sub(r"\s", "", text) in ocr_text(path):
        print("ocr")


main()
