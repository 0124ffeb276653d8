#!/usr/bin/python3
"""Writes a one-page PDF (reportlab, Helvetica 10) whose text is set as a layout that breaks lines
anywhere does it: each line takes as many characters as fit its column, cutting words and values
wherever the column ends. The first line of every box ends where its column's width is chosen to end,
so where each value is cut is fixed here.

Usage: cut_values_pdf.py FILE   (prints each box's lines, one box a line, joined by " | ")
"""
import sys

from reportlab.pdfbase.pdfmetrics import stringWidth
from reportlab.pdfgen import canvas

FONT, SIZE, LEAD = "Helvetica", 10, 12


def break_anywhere(text, width):
    lines, cur = [], ""
    for ch in text:
        if cur and stringWidth(cur + ch, FONT, SIZE) > width:
            lines.append(cur.rstrip())
            cur = ch.lstrip()
        else:
            cur += ch
    return [line for line in lines + [cur] if line]


def box(c, x, top, text, first, cell):
    """Sets `text` at (x, top) in a column as wide as its opening `first` characters (a text of
    several lines is set as they are, its column as wide as the widest), framed as a table cell when
    `cell`; gives the lines."""
    if "\n" in text:
        lines = text.split("\n")
        width = max(stringWidth(line, FONT, SIZE) for line in lines)
    else:
        assert text.startswith(first)
        width = stringWidth(first, FONT, SIZE) + 0.5
        lines = break_anywhere(text, width)
        assert lines[0] == first.rstrip(), lines
    if cell:
        c.rect(x - 3, top - LEAD * len(lines) + 8, width + 6, LEAD * len(lines) + 2)
    c.setFont(FONT, SIZE)
    for i, line in enumerate(lines):
        c.drawString(x, top - i * LEAD, line)
    return lines


# (left, top, text, its first line or its lines, drawn as a table cell)
BOXES = [
    # values cut with a short tail: in table cells ...
    (60, 740, "Tel. +44 20 7946 0958", "Tel. +44 20 7946 09", True),
    (220, 740, "IBAN GB29 NWBK 6016 1331 9268 19", "IBAN GB29 NWBK 6016 1331 926", True),
    (60, 690, "rosamund_f69@fabrikam-trust.co.uk", "rosamund_f69@fabrikam-trust.co.u", True),
    # ... and in a paragraph
    (60, 630, "Please call Rosa on 020 7946 0321 before you pay to GB82 WEST 1234 5698 7654 32, "
              "or write to her at rosa.m@fabrikam-trust.org today.",
     "Please call Rosa on 020 7946 0", False),
    # a list of numbers one per line
    (60, 540, "20 7146 03\n58 1234 56\n77 4321 05", None, False),
    # a short line ending a paragraph, then the next paragraph at the same spacing
    (300, 540, "Stock counted in the yard on Monday, lot 20 7146 03", "Stock counted in the yard on", False),
    (300, 516, "58 pallets were moved to the shed.", "58 pallets were moved to the", False),
    # a heading over a number
    (60, 460, "Pallet count 20 7146 03", "Pallet count 20 7146 03", False),
    (60, 448, "57 pallets in the shed and more in the yard", "57 pallets in the shed and", False),
    # two table cells side by side, the left one filled to its edge
    (300, 460, "Lot 20 7146 03", "Lot 20 7146 03", True),
    (376, 460, "58 pallets", "58 pallets", True),
]


def main():
    c = canvas.Canvas(sys.argv[1], pagesize=(612, 792))
    for x, top, text, first, cell in BOXES:
        print(" | ".join(box(c, x, top, text, first, cell)))
    c.showPage()
    c.save()


main()
