#!/usr/bin/python3
"""Writes a one-page PDF of reportlab's text ("Quarterly notes for the archive.") into which qpdf
(--update-from-json) puts TEXT in Helvetica where a reader that lays out the page's text does not
list it:
  pattern         a tiling pattern whose cell shows TEXT fills a rectangle of the page
  soft-mask       the group of a graphics state's luminosity soft mask shows TEXT; a rectangle is
                  filled under that state
  extreme-matrix  TEXT shown under the matrix 1 0 -2147483648 1 0 0
  unterminated    TEXT shown at the end of the content in a string that is never closed
Usage: hidden_text_pdf.py KIND FILE TEXT
"""
import base64
import json
import os
import subprocess
import sys
import tempfile

from reportlab.pdfgen import canvas


def base_pdf(path):
    c = canvas.Canvas(path, pagesize=(612, 792))
    c.setFont("Helvetica", 12)
    c.drawString(72, 720, "Quarterly notes for the archive.")
    c.showPage()
    c.save()


def string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def stream(data, keys):
    return {"stream": {"dict": keys, "data": base64.b64encode(data.encode("latin-1")).decode()}}


def main():
    kind, path, text = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory() as scratch:
        base = os.path.join(scratch, "base.pdf")
        base_pdf(base)
        dump = json.loads(subprocess.run(["qpdf", base, "--json-output=2", "--json-stream-data=none",
                                          "--json-key=qpdf", "-"], capture_output=True, check=True).stdout)
        head, objects = dump["qpdf"]
        page_key = next(k for k, v in objects.items() if v.get("value", {}).get("/Type") == "/Page")
        page = objects[page_key]["value"]
        font = page["/Resources"]["/Font"]
        fonts = objects["obj:" + font]["value"] if isinstance(font, str) else font
        helvetica = fonts["/F1"]
        n = head["maxobjectid"]
        new = {}

        def add(obj):
            nonlocal n
            n += 1
            new["obj:%d 0 R" % n] = obj
            return "%d 0 R" % n

        shown = "BT /F1 14 Tf 4 8 Td " + string(text) + " Tj ET"
        own_fonts = {"/Font": {"/F1": helvetica}}
        resources = dict(page["/Resources"])
        if kind == "pattern":
            cell = add(stream(shown, {"/Type": "/Pattern", "/PatternType": 1, "/PaintType": 1, "/TilingType": 1,
                                      "/BBox": [0, 0, 300, 30], "/XStep": 300, "/YStep": 30,
                                      "/Resources": own_fonts}))
            resources["/Pattern"] = {"/P1": cell}
            extra = "q /Pattern cs /P1 scn 72 600 300 30 re f Q\n"
        elif kind == "soft-mask":
            group = add(stream("q 1 g 0 0 300 30 re f Q 0 g " + shown,
                               {"/Type": "/XObject", "/Subtype": "/Form", "/BBox": [0, 0, 300, 30],
                                "/Group": {"/S": "/Transparency", "/CS": "/DeviceGray"},
                                "/Resources": own_fonts}))
            resources["/ExtGState"] = {"/M1": {"/Type": "/ExtGState",
                                               "/SMask": {"/Type": "/Mask", "/S": "/Luminosity", "/G": group}}}
            extra = "q 1 0 0 1 72 600 cm /M1 gs 0 0 1 rg 0 0 300 30 re f Q\n"
        elif kind == "extreme-matrix":
            extra = "q 1 0 -2147483648 1 0 0 cm BT /F1 12 Tf 72 600 Td " + string(text) + " Tj ET Q\n"
        elif kind == "unterminated":
            extra = "BT /F1 12 Tf 72 600 Td (" + text + " Tj ET\n"
        else:
            sys.exit("unknown kind " + kind)
        contents = page["/Contents"]
        page = dict(page)
        page["/Resources"] = resources
        page["/Contents"] = (contents if isinstance(contents, list) else [contents]) + [add(stream(extra, {}))]
        new[page_key] = {"value": page}
        head = dict(head, maxobjectid=n)
        update = os.path.join(scratch, "update.json")
        with open(update, "w") as f:
            json.dump({"qpdf": [head, new]}, f)
        subprocess.run(["qpdf", base, "--update-from-json=" + update, path], check=True)


if __name__ == "__main__":
    main()
