"""An official form made with reportlab whose fields are comb boxes: each letter drawn as its own text
object, centred in its own box, the boxes of a field on one baseline with unequal gaps between them
(pdftotext -layout reads "F   A L   C O N", PyMuPDF one letter a line), and a reader of the redacted
copy that does not share the tool's code.

  comb_boxes.py make FILE    writes the form: the surname "FALCON" in comb boxes, beside a label, in a
                             second field where two boxes stand so close that readers join their letters,
                             and "ANNA" / "FALCON" in one field with an empty box between; the control
                             "BLUE SKY" in the same boxes
  comb_boxes.py check FILE   prints one line per fault, nothing when sound: a surname letter of a
                             field still readable (pdftotext plain and -layout, PyMuPDF's words,
                             the strings of qpdf's uncompressed content streams): a letter standing
                             alone that is not the control's, a control letter missing, or a name
                             spelled with white space taken out
"""

import re
import subprocess
import sys

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

FONT = "Helvetica"
# (label, letters, box width, gap after each box (repeated), baseline); a space is an empty box.
FIELDS = [
    ("Surname", "FALCON", 16, [8, 0, 8, 0, 0], 700),
    ("Family name", "FALCON", 12, [5, 1, 0, 3], 650),
    ("Name", "ANNA FALCON", 14, [2, 0, 5, 1, 3], 600),
    ("Holder", "FALCON", 10, [0, 6, 0], 550),
]
CONTROL = ("Colour", "BLUE SKY", 16, [8, 0, 8, 0, 0], 500)


def comb(c, label, letters, box, gaps, y):
    c.setFont(FONT, 10)
    c.drawString(60, y, label)
    x = 160
    for i, ch in enumerate(letters):
        c.rect(x, y - 4, box, 17)
        if ch != " ":
            c.setFont(FONT, 12)
            c.drawString(x + (box - c.stringWidth(ch, FONT, 12)) / 2, y, ch)
        x += box + gaps[i % len(gaps)]


def make(path):
    c = canvas.Canvas(path, pagesize=A4)
    c.setFont(FONT, 14)
    c.drawString(60, 760, "Application form")
    for field in FIELDS + [CONTROL]:
        comb(c, *field)
    c.save()


def shown_strings(path):
    """The strings of the content streams, in drawing order, as qpdf writes them uncompressed."""
    dump = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", path, "-"], capture_output=True,
                          check=True).stdout
    found = []
    for m in re.finditer(rb"\((?:\\.|[^\\)])*\)\s*Tj|<([0-9a-fA-F\s]*)>\s*Tj", dump):
        if m.group(1) is not None:
            found.append(bytes.fromhex(re.sub(rb"\s", b"", m.group(1)).decode()).decode("latin-1"))
        else:
            body = m.group(0)[1:m.group(0).rindex(b")")]
            found.append(re.sub(rb"\\(.)", rb"\1", body).decode("latin-1"))
    return found


def check(path):
    import fitz

    faults = []
    readings = {
        "pdftotext": subprocess.run(["pdftotext", path, "-"], capture_output=True, check=True).stdout.decode(),
        "pdftotext -layout": subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True,
                                            check=True).stdout.decode(),
    }
    with fitz.open(path) as doc:
        readings["PyMuPDF"] = " ".join(w[4] for page in doc for w in page.get_text("words"))
    readings["qpdf"] = " ".join(shown_strings(path))
    control = sorted(CONTROL[1].replace(" ", ""))
    for reader, text in readings.items():
        # Letters that stand alone are the control's; nothing else spells a name.
        alone = sorted(t for t in text.split() if len(t) == 1 and t.isalpha())
        if alone != control:
            faults.append(f"{reader}: letters alone {''.join(alone)!r}")
        joined = re.sub(r"\s", "", text).lower()
        for name in ("falcon", "anna"):
            if name in joined:
                faults.append(f"{reader} reads {name!r}")
    if faults:
        print("\n".join(faults))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        check(sys.argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
