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
    by_page = {}
    for page_no, x0, y0, x1, y1, text in boxes:
        by_page.setdefault(page_no, []).append((x0, y0, x1, y1, text))
    t0 = time.perf_counter()
    doc = fitz.open(source)
    # The steps of Page.apply_redactions, without reading the annotations back: this build's
    # bindings now and then fail to wrap an object MuPDF returned (AttributeError on a
    # 'SwigPyObject'), after MuPDF did the work. MuPDF removes what lies under the redaction
    # annotations; then each box is filled white and its placeholder written into it.
    # Every page is loaded before any is changed: loading one after another was redacted fails
    # in this build's bindings.
    pages = {n: doc.load_page(n) for n in sorted(by_page)}
    for page_no, page in pages.items():
        height = page.rect.height
        rects = []
        for x0, y0, x1, y1, text in by_page[page_no]:
            rect = fitz.Rect(x0, height - y1, x1, height - y0)
            try:
                page.add_redact_annot(rect)
            except AttributeError:
                pass  # the annotation is in the page; only its Python wrapper failed
            rects.append((rect, text))
        if not page._apply_redactions(2):
            raise ValueError("redaction failed")
        shape = page.new_shape()
        for rect, text in rects:
            shape.draw_rect(rect)
            shape.finish(fill=(1, 1, 1), color=(1, 1, 1))
            size = 11.0
            while size >= 4 and shape.insert_textbox(rect, text, fontname="helv", fontsize=size) < 0:
                size -= 0.5
        shape.commit()
    doc.save(target, garbage=1, deflate=True)
    print(time.perf_counter() - t0)


if __name__ == "__main__":
    main()
