#!/usr/bin/python3
"""Peer baseline of the PDF redaction benchmark: the same boxes applied with python3-fitz.

Usage: pdf_redact_fitz.py IN.pdf BOXES.tsv OUT.pdf
BOXES.tsv holds one box a line: page index, x0, y0, x1, y1 in PDF points (y up), placeholder.
Prints the seconds spent opening, redacting and saving (the interpreter's start is not counted).
"""
import sys
import time

import fitz


def main():
    source, boxes_path, target = sys.argv[1:4]
    boxes = []
    with open(boxes_path, encoding="utf-8") as f:
        for row in f:
            page, x0, y0, x1, y1, text = row.rstrip("\n").split("\t")
            boxes.append((int(page), float(x0), float(y0), float(x1), float(y1), text))
    t0 = time.perf_counter()
    doc = fitz.open(source)
    pages = set()
    for page_no, x0, y0, x1, y1, text in boxes:
        page = doc[page_no]
        height = page.rect.height
        page.add_redact_annot(fitz.Rect(x0, height - y1, x1, height - y0), text=text)
        pages.add(page_no)
    for page_no in sorted(pages):
        doc[page_no].apply_redactions()
    doc.save(target, garbage=1, deflate=True)
    print(time.perf_counter() - t0)


if __name__ == "__main__":
    main()
