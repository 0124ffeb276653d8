#!/usr/bin/python3
"""Writes one-page PDFs from four producers whose lines run at 90 and 30 degrees, and one in a Type 3
font whose FontBBox is far larger than its glyphs, each naming NAME a few times among plain clauses.

Usage: turned_pdfs.py FOLDER   (writes reportlab.pdf, mupdf.pdf, pango30.pdf, pango90.pdf, type3.pdf)
"""
import os
import subprocess
import sys

NAME = "Margaret Hollings"
CLAUSES = ["The tenant agrees to keep the premises in good repair at all times.",
           "Rent is due on the first day of each month without any deduction.",
           "Either party may end this agreement by giving two months notice."]


def reportlab(path):
    from reportlab.pdfgen import canvas
    c = canvas.Canvas(path, pagesize=(612, 792))
    c.setFont("Helvetica", 11)
    y = 740
    for t in CLAUSES * 3:
        c.drawString(72, y, t)
        y -= 16
    c.drawString(72, y, f"Signed by {NAME} on behalf of the landlord.")
    for x, y, angle, text in ((560, 200, 90, f"Copy for {NAME} only, do not circulate"),
                              (100, 250, 30, f"Witnessed by {NAME} in London"),
                              (100, 220, 30, "A second slanted line of plain words here")):
        c.saveState()
        c.translate(x, y)
        c.rotate(angle)
        c.drawString(0, 0, text)
        c.restoreState()
    c.showPage()
    c.save()


def mupdf(path):
    import fitz
    doc = fitz.open()
    page = doc.new_page(width=612, height=792)
    y = 60
    for t in CLAUSES * 3:
        page.insert_text((72, y), t, fontsize=11)
        y += 16
    page.insert_text((72, y), f"Signed by {NAME} on behalf of the landlord.", fontsize=11)
    page.insert_text((560, 600), f"Copy for {NAME} only, do not circulate", fontsize=11, rotate=90)
    at = fitz.Point(100, 520)
    page.insert_text(at, f"Witnessed by {NAME} in London", fontsize=11, morph=(at, fitz.Matrix(-30)))
    doc.save(path)


def pango(path, angle):
    text = "\n".join(CLAUSES * 2 + [f"Signed by {NAME} on behalf of the landlord."])
    subprocess.run(["pango-view", "--no-display", "-q", "--font=DejaVu Sans 11", f"--rotate={angle}",
                    f"--text={text}", "-o", path], check=True)


def type3(path):
    lines = ["The tenant agrees to keep the premises in good repair",
             "Rent is due on the first day of each month",
             f"Signed by {NAME} for the landlord",
             "Either party may end this agreement with notice",
             "Nothing else is written on this page at all"]
    turned = f"Copy for {NAME} only"
    chars = sorted(set("".join(lines) + turned) - {" "})
    objs = []

    def add(body):
        objs.append(body)
        return len(objs)

    def stream(data):
        return add(b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")

    procs = {}
    for ch in chars:  # each glyph a filled bar, 600 units wide, its FontBBox three times taller
        h = 700 if ch.isupper() or ch in "bdfhklt" else 500
        procs[ch] = stream(f"600 0 50 0 550 {h} d1 50 0 500 {h} re f".encode())
    procs[" "] = stream(b"300 0 d0")
    order = [" "] + chars
    codes = {c: 32 + i for i, c in enumerate(order)}
    name = {c: "sp" if c == " " else f"g{ord(c)}" for c in order}
    cmap = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T3 def "
            "1 begincodespacerange <00> <FF> endcodespacerange\n"
            f"{len(order)} beginbfchar\n" + "".join(f"<{codes[c]:02X}> <{ord(c):04X}>\n" for c in order) +
            "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end")
    to_unicode = stream(cmap.encode())
    font = add(("<< /Type /Font /Subtype /Type3 /FontBBox [-1000 -1000 3000 2000] "
                "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << " +
                " ".join(f"/{name[c]} {procs[c]} 0 R" for c in order) + " >> "
                "/Encoding << /Type /Encoding /Differences [32 " + " ".join("/" + name[c] for c in order) +
                f"] >> /FirstChar 32 /LastChar {31 + len(order)} /Widths [" +
                " ".join("300" if c == " " else "600" for c in order) +
                f"] /ToUnicode {to_unicode} 0 R /Resources << >> >>").encode())

    def hexed(text):
        return "<" + "".join(f"{codes[c]:02X}" for c in text) + ">"

    content = ("BT /T3 10 Tf 12 TL 60 700 Td\n" + "".join(f"{hexed(t)} Tj T*\n" for t in lines) + "ET\n" +
               f"BT /T3 10 Tf 0 1 -1 0 560 300 Tm {hexed(turned)} Tj ET\n")
    contents = stream(content.encode())
    page = len(objs) + 1
    pages = page + 1
    add(f"<< /Type /Page /Parent {pages} 0 R /MediaBox [0 0 612 792] /Contents {contents} 0 R "
        f"/Resources << /Font << /T3 {font} 0 R >> >> >>".encode())
    add(f"<< /Type /Pages /Kids [{page} 0 R] /Count 1 >>".encode())
    catalog = add(f"<< /Type /Catalog /Pages {pages} 0 R >>".encode())
    out = b"%PDF-1.7\n"
    offsets = []
    for i, body in enumerate(objs):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer << /Size {len(objs) + 1} /Root {catalog} 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    raw = path + ".raw"
    with open(raw, "wb") as f:
        f.write(out)
    subprocess.run(["qpdf", raw, path], check=True)
    os.remove(raw)


def main():
    folder = sys.argv[1]
    reportlab(os.path.join(folder, "reportlab.pdf"))
    mupdf(os.path.join(folder, "mupdf.pdf"))
    pango(os.path.join(folder, "pango30.pdf"), 30)
    pango(os.path.join(folder, "pango90.pdf"), 90)
    type3(os.path.join(folder, "type3.pdf"))


if __name__ == "__main__":
    main()
