#!/usr/bin/python3
"""Cost of the tool's document commands: `detect` and `apply` (entity model off) on generated text and
Word files of 1,000, 10,000 and 100,000 paragraphs, each run a child process measured with wait4: wall
time and peak memory (ru_maxrss).

Reported per run: wall time, time per paragraph, peak memory. Two ratios from the same run: the time
per paragraph against that of the 1,000-paragraph file of the same format and command (flat means the
work grows in step with the paragraphs), and the wall time against `--help` (process start alone).
One paragraph in five carries a finding (an e-mail address, a phone number or a titled name), the rest
is prose.

Usage: bench/cli_documents.py [path to zoreradi-redact] [largest size]
       (defaults: build/release/bin/zoreradi-redact, 100000)
"""
import os
import sys
import tempfile
import zipfile
from xml.sax.saxutils import escape

from tool_env import measure, runner, scratch_env

SIZES = (1_000, 10_000, 100_000)
SURNAMES = ("Pemberton", "Ashworth", "Calloway", "Fairbanks", "Holloway", "Kingsley", "Lockhart")


def paragraph(i):
    if i % 5 == 0:
        kind = (i // 5) % 3
        if kind == 0:
            return f"Please write to clerk{i}@example.com about item {i} of the schedule."
        if kind == 1:
            return f"The office can be reached on +44 20 7946 {i % 10000:04d} during the week."
        return f"Mr. Edward {SURNAMES[i % len(SURNAMES)]} signed the lease for unit {i}."
    return (f"Paragraph {i} sets out the terms that apply to the delivery of goods, the notice period "
            "and the manner in which either party may bring the arrangement to an end.")


def write_txt(path, count):
    with open(path, "w", encoding="utf-8") as f:
        for i in range(count):
            f.write(paragraph(i) + "\n")


def write_docx(path, count):
    w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
    body = "".join(f"<w:p><w:r><w:t>{escape(paragraph(i))}</w:t></w:r></w:p>" for i in range(count))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="{w}">'
                   f"<w:body>{body}</w:body></w:document>")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/bin/zoreradi-redact")
    largest = int(sys.argv[2]) if len(sys.argv) > 2 else SIZES[-1]
    with tempfile.TemporaryDirectory(prefix="cli-documents-") as scratch:
        env = scratch_env(scratch)
        data = os.path.join(scratch, "data")
        run = runner(program, data, env)

        # Wall seconds and peak memory in MiB of one run, from wait4 of the child.
        def measured(*args):
            wall, peak, _, _ = measure(program, [*args, "--data-dir", data], env)
            return wall, peak

        created = run("matter", "new", "Bench", "--style", "label")
        matter = created[:16]
        base = min(measured("--help")[0] for _ in range(5))
        print(f"--help (baseline: process start only): {base * 1000:.1f} ms")

        for ext, writer in (("txt", write_txt), ("docx", write_docx)):
            first = {}
            for size in (s for s in SIZES if s <= largest):
                folder = os.path.join(scratch, f"{ext}-{size}")
                os.makedirs(folder)
                path = os.path.join(folder, f"doc.{ext}")
                writer(path, size)
                for command in ("detect", "apply"):
                    wall, peak = measured(command, path, "--matter", matter)
                    per = wall / size * 1e6
                    first.setdefault(command, per)
                    print(f"{ext:4} {size:>7} paragraphs  {command:6} {wall:8.2f} s  {per:7.1f} us/paragraph "
                          f"({per / first[command]:.2f}x the 1,000-paragraph rate)  peak {peak:7.1f} MiB  "
                          f"{wall / base:8.1f}x --help")


if __name__ == "__main__":
    main()
