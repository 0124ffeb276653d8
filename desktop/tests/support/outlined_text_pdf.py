#!/usr/bin/python3
"""Writes letter.pdf: a one-page letter whose body is ordinary text (reportlab) and whose signature
block, a name and an e-mail address, is drawn as outlines: written by reportlab, turned into curves by
ghostscript's pdfwrite with -dNoOutputFonts, and laid over the letter by qpdf --overlay (the curves
then sit in a form XObject). The body names neither the name nor the address.

Usage: outlined_text_pdf.py FOLDER NAME EMAIL
"""
import os
import subprocess
import sys

from reportlab.pdfgen import canvas

BODY = ["Dear Sir or Madam,",
        "Thank you for your letter about the lease of the premises.",
        "We confirm that the rent for the coming year stays as agreed.",
        "The repairs to the roof will be finished before the winter.",
        "Please keep this letter with your copy of the agreement.",
        "Yours faithfully,"]


def page(path, lines):
    c = canvas.Canvas(path, pagesize=(612, 792))
    for font, size, x, y, text in lines:
        c.setFont(font, size)
        c.drawString(x, y, text)
    c.showPage()
    c.save()


def main():
    folder, name, email = sys.argv[1:4]
    body = os.path.join(folder, "body.pdf")
    signature = os.path.join(folder, "signature.pdf")
    curves = os.path.join(folder, "curves.pdf")
    page(body, [("Helvetica", 12, 72, 720 - 20 * i, t) for i, t in enumerate(BODY)])
    page(signature, [("Helvetica-Bold", 20, 72, 560, name), ("Helvetica", 16, 72, 530, email)])
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dNoOutputFonts",
                    "-o", curves, signature], check=True)
    subprocess.run(["qpdf", body, "--overlay", curves, "--", os.path.join(folder, "letter.pdf")], check=True)
    for f in (body, signature, curves):
        os.remove(f)


main()
