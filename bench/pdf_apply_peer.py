#!/usr/bin/python3
"""`apply` of a generated 100-page contract against python3-fitz's search and apply_redactions, in the
same run.

The contract is made with python3-fitz: 100 A4 pages of clauses, each page naming two of 200 parties
(a name and an e-mail address each, the addresses alternating), every value on the matter's
must-redact list. The tool runs `apply --ticks all` as a child process (wall time from wait4, process
start included); the peer opens the file, searches every value on every page, applies the redactions
and saves (its own time, the interpreter's start not counted). Both outputs are read back with
pdftotext: the values left in each, and the share of the other characters kept in the text layer.
Reported: both times (best of the runs), their ratio, values left, text kept.

With --raster-only the tool writes every page as an image (the path of scanned pages: rendering, and
with OCR models found, the OCR re-read of each page); --pages N makes a shorter contract for it.

Usage: bench/pdf_apply_peer.py [--raster-only] [--pages N] [path to zoreradi-redact] [runs]
       (defaults: build/release/bin/zoreradi-redact, 3)
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import fitz

from tool_env import matter_of_values, parties

PAGES = 100
CLAUSE = ("The parties agree that the goods shall be delivered to the premises named in the schedule, "
          "that notice of any defect shall be given in writing within fourteen days of delivery, and "
          "that either party may end this agreement by giving two months notice to the other.")


def write_contract(path, values, pages):
    doc = fitz.open()
    for p in range(pages):
        page = doc.new_page(width=595, height=842)
        text = (f"Clause {p + 1}. {CLAUSE} This clause binds {values[2 * p]} as the first party. {CLAUSE} "
                f"Notices under it go to {values[2 * p + 1]} and to no other address. {CLAUSE}")
        page.insert_textbox(fitz.Rect(60, 60, 535, 800), text, fontsize=10.5, fontname="helv")
    doc.save(path)


def pdf_text(path):
    return subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], capture_output=True,
                          check=True).stdout.decode()


def squeezed(text):
    return re.sub(r"\s+", "", text)


def left_and_kept(source, target, values):
    """Values still read in `target`, and the share of the other characters of `source` kept there."""
    before, after = squeezed(pdf_text(source)), squeezed(pdf_text(target))
    left = sum(after.count(squeezed(v)) for v in values)
    rest = before
    for v in values:
        rest = rest.replace(squeezed(v), "")
    counts = {}
    for ch in after:
        counts[ch] = counts.get(ch, 0) + 1
    kept = 0
    for ch in rest:
        if counts.get(ch, 0) > 0:
            counts[ch] -= 1
            kept += 1
    return left, kept / max(len(rest), 1)


PEER = r"""
import sys, time, fitz

# This build's bindings now and then fail to wrap the text page MuPDF returned (AttributeError on a
# 'SwigPyObject'); wrap it here.
def _textpage(self, clip=None, flags=0, matrix=None):
    val = fitz._fitz.Page__get_textpage(self, clip, flags, matrix)
    if not isinstance(val, fitz.TextPage):
        wrapped = fitz.TextPage.__new__(fitz.TextPage)
        wrapped.this = val
        val = wrapped
    val.thisown = True
    return val

fitz.Page._get_textpage = _textpage
source, target, values = sys.argv[1], sys.argv[2], sys.argv[3:]
t0 = time.perf_counter()
doc = fitz.open(source)
pages = [doc.load_page(n) for n in range(doc.page_count)]
for page in pages:
    text = page.get_textpage()
    for v in values:
        for rect in page.search_for(v, textpage=text):
            try:
                page.add_redact_annot(rect, text="[REDACTED]")
            except AttributeError:
                pass  # the annotation is in the page; only its Python wrapper failed
    if not page._apply_redactions(2):
        raise ValueError("redaction failed")
doc.save(target, garbage=1, deflate=True)
print("seconds", time.perf_counter() - t0)
"""


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    args = sys.argv[1:]
    raster_only = "--raster-only" in args
    args = [a for a in args if a != "--raster-only"]
    pages = PAGES
    if "--pages" in args:
        at = args.index("--pages")
        pages = int(args[at + 1])
        del args[at:at + 2]
    program = args[0] if args else os.path.join(root, "build/release/bin/zoreradi-redact")
    runs = int(args[1]) if len(args) > 1 else 3
    values = parties()[:2 * pages]
    with tempfile.TemporaryDirectory(prefix="pdf-apply-peer-") as scratch:
        env, data, _, matter = matter_of_values(program, scratch, values)
        source = os.path.join(scratch, "contract.pdf")
        write_contract(source, values, pages)
        ours = os.path.join(scratch, "Redacted", "contract.redacted.pdf")
        peer_out = os.path.join(scratch, "peer.pdf")

        our_times, peer_times = [], []
        for _ in range(runs):
            # Alternating runs, so that both meet the same load of the machine.
            start = time.perf_counter()
            child = subprocess.Popen([program, "apply", source, "--matter", matter, "--ticks", "all",
                                      "--data-dir", data] + (["--raster-only"] if raster_only else []),
                                     env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
            out, err = child.communicate()
            our_times.append(time.perf_counter() - start)
            if child.returncode != 0:
                sys.exit(f"apply failed ({child.returncode}): {err.decode(errors='replace')}")
            summary = out.decode().splitlines()
            peer = subprocess.run(["/usr/bin/python3", "-c", PEER, source, peer_out, *values],
                                  capture_output=True, check=True)
            # The bindings also print notes of their own on standard output.
            peer_times.append(float(re.search(r"^seconds (\S+)$", peer.stdout.decode(), re.M).group(1)))

        our_left, our_kept = left_and_kept(source, ours, values)
        peer_left, peer_kept = left_and_kept(source, peer_out, values)
        ours_best, peer_best = min(our_times), min(peer_times)
        mode = ", every page as an image" if raster_only else ""
        print(f"contract: {pages} pages, {len(values)} values{mode}; apply says: {' / '.join(summary[1:2])}")
        print(f"apply (whole process)    {ours_best:7.3f} s  values left {our_left:3}  text kept {our_kept:.3f}")
        print(f"fitz search + redact     {peer_best:7.3f} s  values left {peer_left:3}  text kept {peer_kept:.3f}")
        print(f"ratio apply / fitz       {ours_best / peer_best:7.2f}x  "
              f"(per page {ours_best / pages * 1e3:.1f} ms against {peer_best / pages * 1e3:.1f} ms)")


if __name__ == "__main__":
    main()
