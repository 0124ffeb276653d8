#!/usr/bin/python3
"""Generates engine/src/pdf/core14.txt: the metrics of the 14 standard PDF fonts and the seven
standard single-byte encodings, in the text format that engine/src/pdf/afm.cpp reads.

Usage: tools/gen_core14_table.py
Inputs (Debian packages; install them with apt-get, the build does not need them):
- the Adobe Core 14 AFM files in the jar of libpdfbox2-java 2.0.27
  (/usr/share/java/pdfbox2.jar, org/apache/pdfbox/resources/afm/);
- the PDF Reference encoding vectors WinAnsiEncoding, MacRomanEncoding, PDFDocEncoding and
  MacExpertEncoding as Ghostscript carries them in libgs10-common 10.0.0
  (/usr/share/ghostscript/10.00.0/Resource/Init/gs_*_e.ps).
Rules:
- widths are the AFM WX values; a Latin font keeps the glyph names that StandardEncoding,
  WinAnsiEncoding, MacRomanEncoding and PDFDocEncoding reach; Symbol and ZapfDingbats keep all;
- StandardEncoding comes from the C codes of Helvetica.afm, SymbolEncoding and ZapfDingbatsEncoding
  from the C codes of their own AFMs;
- ascent and descent are the fixed values of ASCENT_DESCENT (the AFMs' Ascender/Descender differ
  for some faces), 0 and 0 for the two symbol fonts.
The counts are checked against the expected ones; a different input stops the generator.
"""

import io
import os
import re
import sys
import zipfile

JAR = "/usr/share/java/pdfbox2.jar"
AFM_DIR = "org/apache/pdfbox/resources/afm/"
GS_DIR = "/usr/share/ghostscript/10.00.0/Resource/Init/"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "engine", "src", "pdf", "core14.txt")

ASCENT_DESCENT = [
    ("Courier", 629, -157),
    ("Courier-Bold", 626, -142),
    ("Courier-BoldOblique", 626, -142),
    ("Courier-Oblique", 629, -157),
    ("Helvetica", 718, -207),
    ("Helvetica-Bold", 718, -207),
    ("Helvetica-BoldOblique", 718, -207),
    ("Helvetica-Oblique", 718, -207),
    ("Symbol", 0, 0),
    ("Times-Bold", 676, -205),
    ("Times-BoldItalic", 699, -205),
    ("Times-Italic", 683, -205),
    ("Times-Roman", 683, -217),
    ("ZapfDingbats", 0, 0),
]
SYMBOLIC = {"Symbol", "ZapfDingbats"}
EXPECTED_GLYPHS = {"Symbol": 190, "ZapfDingbats": 202}
EXPECTED_LATIN_GLYPHS = 229
EXPECTED_CODES = {
    "StandardEncoding": 149,
    "WinAnsiEncoding": 224,
    "MacRomanEncoding": 208,
    "PDFDocEncoding": 229,
    "MacExpertEncoding": 165,
    "SymbolEncoding": 189,
    "ZapfDingbatsEncoding": 202,
}
GS_FILES = [
    ("WinAnsiEncoding", "gs_wan_e.ps"),
    ("MacRomanEncoding", "gs_mro_e.ps"),
    ("PDFDocEncoding", "gs_pdf_e.ps"),
    ("MacExpertEncoding", "gs_mex_e.ps"),
]


def fail(msg):
    sys.exit(f"gen_core14_table: {msg}")


def read_afm(jar, name):
    """(notice lines, [(code, glyph, width)]) of one AFM file."""
    text = jar.read(AFM_DIR + name + ".afm").decode("latin-1")
    notice = []
    metrics = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("Comment Copyright") or line.startswith("Notice "):
            notice.append(line.split(" ", 1)[1])
        if not line.startswith("C "):
            continue
        fields = {}
        for part in line.split(";"):
            bits = part.split()
            if len(bits) >= 2:
                fields[bits[0]] = bits[1]
        metrics.append((int(fields["C"]), fields["N"], int(fields["WX"])))
    if not metrics:
        fail(f"{name}.afm has no metrics")
    return notice, metrics


def ps_encodings(standard):
    """Reads the Ghostscript encoding files: literal glyph names and `Enc start count getinterval`
    slices of the encodings defined before them. /.notdef is an absent entry."""
    known = {"StandardEncoding": standard}
    order = [("ISOLatin1Encoding", "gs_il1_e.ps")] + GS_FILES
    for enc, file in order:
        with open(GS_DIR + file, encoding="latin-1") as f:
            src = "\n".join(l.split("%", 1)[0] for l in f.read().splitlines())
        body = src.split("/" + enc, 1)[1]
        body = re.split(r"\b256\b", body, maxsplit=1)[0]
        vec = []
        toks = body.split()
        i = 0
        while i < len(toks):
            t = toks[i]
            if t.startswith("/"):
                vec.append(None if t == "/.notdef" else t[1:])
                i += 1
            elif t in known and toks[i + 3] == "getinterval":
                start, count = int(toks[i + 1]), int(toks[i + 2])
                vec.extend(known[t][start:start + count])
                i += 6  # Enc start count getinterval aload pop
            else:
                fail(f"{file}: unexpected token {t!r}")
        if len(vec) != 256:
            fail(f"{file}: {len(vec)} entries, not 256")
        known[enc] = vec
    return known


def main():
    with zipfile.ZipFile(JAR) as jar:
        afms = {name: read_afm(jar, name) for name, _, _ in ASCENT_DESCENT}
        must_read = jar.read(AFM_DIR + "MustRead.html").decode("latin-1")
    must_read = re.sub(r"<[^>]*>", " ", must_read)
    must_read = " ".join(must_read.split()).replace("or Col", "").strip()
    m = re.search(r"This file and the 14 PostScript.*?is not modified\.", must_read)
    if not m:
        fail("MustRead.html notice not found")
    permission = m.group(0)

    def coded(name):
        vec = [None] * 256
        for code, glyph, _ in afms[name][1]:
            if 0 <= code < 256:
                vec[code] = glyph
        return vec

    standard = coded("Helvetica")
    encodings = {"StandardEncoding": standard}
    gs = ps_encodings(standard)
    for enc, _ in GS_FILES:
        encodings[enc] = gs[enc]
    encodings["SymbolEncoding"] = coded("Symbol")
    encodings["ZapfDingbatsEncoding"] = coded("ZapfDingbats")
    for enc, want in EXPECTED_CODES.items():
        got = sum(1 for g in encodings[enc] if g)
        if got != want:
            fail(f"{enc}: {got} codes with a glyph, expected {want}")

    latin = set()
    for enc in ("StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding", "PDFDocEncoding"):
        latin.update(g for g in encodings[enc] if g)
    if len(latin) != EXPECTED_LATIN_GLYPHS:
        fail(f"the Latin encodings reach {len(latin)} glyphs, expected {EXPECTED_LATIN_GLYPHS}")

    out = io.StringIO()
    out.write("# Generated by tools/gen_core14_table.py from the Adobe Core 14 AFM files in Debian's "
              "libpdfbox2-java 2.0.27 jar\n")
    out.write("# and the PDF Reference encoding vectors carried by Debian's libgs10-common 10.0.0; "
              "do not edit.\n#\n")
    out.write("# Format: lines split at single spaces; '#' lines and empty lines are ignored.\n")
    out.write("#   font NAME ASCENT DESCENT   starts a font; then one line per glyph: GLYPH WIDTH "
              "(thousandths of an em)\n")
    out.write("#   encoding NAME              starts an encoding; then one line per code: CODE GLYPH "
              "(codes without a glyph are absent)\n#\n")
    out.write("# Widths: the AFM WX values; a Latin font keeps the glyphs that StandardEncoding, "
              "WinAnsiEncoding,\n# MacRomanEncoding and PDFDocEncoding reach. Modified from the AFM "
              "files: only names and widths are kept.\n#\n")
    out.write("# Notices of the AFM files:\n")
    notices = []
    for name, _, _ in ASCENT_DESCENT:
        for n in afms[name][0]:
            if n not in notices:
                notices.append(n)
    for n in notices:
        out.write(f"#   {n}\n")
    out.write("# The AFM files' MustRead.html:\n")
    words = permission.split()
    line = "#  "
    for w in words:
        if len(line) + 1 + len(w) > 110:
            out.write(line + "\n")
            line = "#  "
        line += " " + w
    out.write(line + "\n")

    for name, ascent, descent in ASCENT_DESCENT:
        metrics = afms[name][1]
        keep = [(g, w) for _, g, w in metrics if name in SYMBOLIC or g in latin]
        want = EXPECTED_GLYPHS.get(name, EXPECTED_LATIN_GLYPHS)
        if len(keep) != want:
            fail(f"{name}: {len(keep)} glyphs, expected {want}")
        out.write(f"\nfont {name} {ascent} {descent}\n")
        for g, w in keep:
            out.write(f"{g} {w}\n")
    for enc in EXPECTED_CODES:
        out.write(f"\nencoding {enc}\n")
        for code, g in enumerate(encodings[enc]):
            if g:
                out.write(f"{code} {g}\n")

    with open(OUT, "w", encoding="ascii", newline="\n") as f:
        f.write(out.getvalue())


if __name__ == "__main__":
    main()
