#!/usr/bin/python3
"""`apply` of Office files against Python's Office libraries replacing the same values, in the same run.

Two files, both made here:
- docx: a 100-page contract written with python3-docx (its default template: styles, settings, theme),
  each page a heading, clauses and a page break, naming two of 200 parties (a name and an e-mail
  address each); the peer is python3-docx replacing every value in the text of every run.
- xlsx: a register of 20,000 rows written with python3-openpyxl, each row a hyphenated contract number,
  a party of the same 200, a date and an amount; the peer is python3-openpyxl replacing every value in
  every string cell.
Every value is on the matter's must-redact list. The tool runs `apply --ticks all` as a child process
(wall time from wait4, process start included); each peer runs in a fresh interpreter and times its own
open, replace and save (the interpreter's start not counted). The peer's whole process is timed too, from
its fork to its exit as the tool's is (the interpreter's start and the library's import included). Both
outputs are read back by unzipping every part: the values still found in either.

Reported per file: the times (median of the runs, alternated so both meet the same load), the ratio of
the peer's timed part to the tool's whole process, the ratio of the two whole processes, the tool's
peak memory and the values left in each output.

Usage: bench/office_peer.py [path to zoreradi-redact] [runs] [xlsx rows]
       (defaults: build/release/bin/zoreradi-redact, 3, 20000)
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

import docx
import openpyxl

from tool_env import matter_of_values, parties

PAGES = 100
CLAUSES_PER_PAGE = 15  # about 2,000 characters a page
CLAUSES = (
    "The parties agree that the goods shall be delivered to the premises named in the schedule, and that "
    "title passes on delivery.",
    "Notice of any defect shall be given in writing within fourteen days of delivery, failing which the "
    "goods are taken as accepted.",
    "Either party may end this agreement by giving two months notice to the other, without prejudice to "
    "rights already accrued.",
    "The price is payable within thirty days of the invoice, and interest runs on late payment at the "
    "rate the schedule sets out.",
    "Neither party is liable for a failure caused by events beyond its reasonable control, for as long as "
    "those events last.",
)


def write_contract(path, values):
    doc = docx.Document()
    doc.add_heading("Supply Agreement", 0)
    for page in range(PAGES):
        doc.add_heading(f"Clause {page + 1}", 1)
        for n in range(CLAUSES_PER_PAGE):
            p = doc.add_paragraph(f"{page + 1}.{n + 1} {CLAUSES[n % len(CLAUSES)]} ")
            if n == 1:
                p.add_run("This clause binds ")
                p.add_run(values[2 * page]).bold = True
                p.add_run(" as the first party.")
            if n == 3:
                p.add_run(f"Notices under it go to {values[2 * page + 1]} and to no other address.")
        doc.add_page_break()
    doc.save(path)


def contract_number(row):
    return f"CN-{2020 + row % 5}-{row:06d}"


def write_register(path, values, rows):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Register"
    sheet.append(["Contract", "Party", "Signed", "Amount", "Note"])
    for row in range(rows):
        sheet.append([contract_number(row), values[row % len(values)], f"2024-{row % 12 + 1:02d}-{row % 28 + 1:02d}",
                      1000 + row % 9000, f"Renewal of {contract_number(row)} due in spring"])
    book.save(path)


def values_left(path, values):
    """How many times the values are still found in any part of the package (as written or escaped)."""
    left = 0
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            text = z.read(name).decode("utf-8", errors="replace")
            for v in values:
                left += text.count(v)
    return left


# Each peer runs in a fresh interpreter: its open, a pass over every text holder with `replaced`, and
# its save are timed.
PEER = r"""
import sys, time, {module}
source, target, values = sys.argv[1], sys.argv[2], sys.argv[3:]

def replaced(text):
    for v in values:
        if v in text:
            text = text.replace(v, "[REDACTED]")
    return text

t0 = time.perf_counter()
{body}
print("seconds", time.perf_counter() - t0)
"""

PEER_DOCX = PEER.format(module="docx", body="""\
doc = docx.Document(source)
for paragraph in doc.paragraphs:
    for run in paragraph.runs:
        if (text := replaced(run.text)) != run.text:
            run.text = text
doc.save(target)""")

PEER_XLSX = PEER.format(module="openpyxl", body="""\
book = openpyxl.load_workbook(source)
for sheet in book.worksheets:
    for row in sheet.iter_rows():
        for cell in row:
            if isinstance(cell.value, str) and (text := replaced(cell.value)) != cell.value:
                cell.value = text
book.save(target)""")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/bin/zoreradi-redact")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    values = parties()
    with tempfile.TemporaryDirectory(prefix="office-peer-") as scratch:
        env, data, _, matter = matter_of_values(program, scratch, values)

        files = (("contract.docx", write_contract, PEER_DOCX, f"{PAGES}-page contract", "python-docx"),
                 ("register.xlsx", lambda p, v: write_register(p, v, rows), PEER_XLSX, f"{rows}-row register",
                  "openpyxl"))
        for name, writer, peer_code, what, peer_name in files:
            source = os.path.join(scratch, name)
            writer(source, values)
            stem, ext = os.path.splitext(name)
            ours = os.path.join(scratch, "Redacted", f"{stem}.redacted{ext}")
            peer_out = os.path.join(scratch, f"peer{ext}")
            our_times, peer_times, peer_whole, peaks = [], [], [], []
            for _ in range(runs):
                start = time.perf_counter()
                child = subprocess.Popen([program, "apply", source, "--matter", matter, "--ticks", "all",
                                          "--data-dir", data], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE)
                _, status, usage = os.wait4(child.pid, 0)
                our_times.append(time.perf_counter() - start)
                err = child.stderr.read().decode(errors="replace")
                child.stderr.close()
                if os.waitstatus_to_exitcode(status) != 0:
                    sys.exit(f"apply of {name} failed: {err}")
                peaks.append(usage.ru_maxrss / 1024)
                start = time.perf_counter()
                peer = subprocess.Popen(["/usr/bin/python3", "-c", peer_code, source, peer_out, *values],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                _, status, _ = os.wait4(peer.pid, 0)
                peer_whole.append(time.perf_counter() - start)
                out = peer.stdout.read().decode()
                peer.stdout.close()
                if os.waitstatus_to_exitcode(status) != 0:
                    sys.exit(f"{peer_name} on {name} failed")
                peer_times.append(float(re.search(r"^seconds (\S+)$", out, re.M).group(1)))
            ours_t, peer_t = statistics.median(our_times), statistics.median(peer_times)
            whole_t = statistics.median(peer_whole)
            print(f"{what} ({os.path.getsize(source) / 1e6:.2f} MB), {len(values)} values")
            print(f"  apply (whole process)  {ours_t:8.3f} s  peak {max(peaks):7.1f} MiB  "
                  f"values left {values_left(ours, values)}")
            print(f"  {peer_name:21}  {peer_t:8.3f} s  (open, replace, save)  values left "
                  f"{values_left(peer_out, values)}")
            print(f"  {peer_name + ' whole':21}  {whole_t:8.3f} s  (its process: interpreter, import, the same)")
            print(f"  ratio {peer_name} / apply {peer_t / ours_t:7.2f}x (above 1: apply is faster)")
            print(f"  ratio whole processes  {whole_t / ours_t:7.2f}x (above 1: apply is faster)")


if __name__ == "__main__":
    main()
