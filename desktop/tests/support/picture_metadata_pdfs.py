#!/usr/bin/python3
"""Writes one-page PDFs whose page shows a plain line and a JPEG photo whose file names a person beside
its pixels: EXIF Artist, ImageDescription and Copyright, an XMP packet, a comment and a maker's
(Ducky) segment. reportlab.pdf places the file as reportlab does (ASCII85 over DCT); ghostscript.pdf
is that file passed through ghostscript's pdfwrite (DCT alone). The photo's pixels hold no text.

Usage: picture_metadata_pdfs.py FOLDER NAME EMAIL PHONE
"""
import io
import os
import struct
import subprocess
import sys

from PIL import Image


def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def photo(name, email, phone):
    im = Image.new("RGB", (64, 48), (200, 100, 50))
    exif = Image.Exif()
    exif[0x013B] = name  # Artist
    exif[0x010E] = "Call " + phone  # ImageDescription
    exif[0x8298] = email  # Copyright
    out = io.BytesIO()
    im.save(out, "JPEG", exif=exif.tobytes(), comment=("Taken by " + email).encode())
    data = out.getvalue()
    xmp = (b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'><dc:creator>" + name.encode() +
           b"</dc:creator></x:xmpmeta>")
    ducky = b"Ducky\0\x01\0\x04\0\0\0\x50\0\x02\0\0\0" + bytes([len(name) * 2]) + name.encode("utf-16-be")
    return data[:2] + segment(0xE1, xmp) + segment(0xEC, ducky) + data[2:]


def main():
    folder, name, email, phone = sys.argv[1:5]
    jpeg = os.path.join(folder, "photo.jpg")
    with open(jpeg, "wb") as f:
        f.write(photo(name, email, phone))
    from reportlab.pdfgen import canvas
    path = os.path.join(folder, "reportlab.pdf")
    c = canvas.Canvas(path, pagesize=(612, 792))
    c.setFont("Helvetica", 12)
    c.drawString(72, 720, "Quarterly notes for the archive.")
    c.drawImage(jpeg, 72, 500, 128, 96)
    c.showPage()
    c.save()
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                    "-o", os.path.join(folder, "ghostscript.pdf"), path], check=True)
    os.remove(jpeg)


main()
