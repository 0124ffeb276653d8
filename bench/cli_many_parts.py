#!/usr/bin/python3
"""`apply` of Word packages made of many tiny parts: a one-paragraph document (naming a party on the
matter's must-redact list) and 12,500, 50,000 or 200,000 parts of a few bytes that no relationship
reaches, each of which the hidden-content strip removes with a note of its own (written with Python's
zipfile, stored, as a package a careless generator leaves behind).

Each run is a child process measured with wait4: wall time and peak memory (ru_maxrss). Reported per
size: the package's size, wall time, time per part against the smallest package of the same run (flat
means the work grows in step with the parts; the goal is at most 1.5 at the largest), peak memory, and
whether the output still holds the party (read back with Python's zipfile, every part).

Usage: bench/cli_many_parts.py [--limit SECONDS] [--sizes 12500,50000,200000] [--keep DIR]
                               [path to zoreradi-redact]
       (defaults: build/release/bin/zoreradi-redact, a limit of 600 s)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from tool_env import runner, scratch_env

PARTY = "Rosamund Pemberton"
W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"


def write_docx(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/content-types"><Default Extension="rels" ContentType="application/'
                   'vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" '
                   'ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType='
                   '"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels", f'<Relationships xmlns="{R_NS}"><Relationship Id="rId1" Type="{OFFICE}" '
                                  'Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", f'<w:document xmlns:w="{W_NS}"><w:body><w:p><w:r><w:t>Signed by '
                                        f'{PARTY} on behalf of the firm.</w:t></w:r></w:p></w:body>'
                                        '</w:document>')
        for i in range(parts):
            z.writestr(f"word/extra/p{i}.xml", f"<x>{i}</x>")


def holds_party(path):
    with zipfile.ZipFile(path) as z:
        return any(PARTY.encode() in z.read(n) for n in z.namelist())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", default="build/release/bin/zoreradi-redact")
    parser.add_argument("--limit", type=float, default=600)
    parser.add_argument("--sizes", default="12500,50000,200000")
    parser.add_argument("--keep")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    sizes = [int(s) for s in args.sizes.split(",")]
    scratch = args.keep or tempfile.mkdtemp(prefix="many-parts-")
    try:
        env = scratch_env(scratch)
        data = os.path.join(scratch, "data")
        run = runner(program, data, env)
        matter = run("matter", "new", "Bench", "--style", "label")[:16]
        run("deny", "add", PARTY, "--matter", matter)
        print(f"{'parts':>8} {'package':>9} {'wall':>9} {'per part':>10} {'vs first':>9} {'peak':>9}  output")
        first = None
        for parts in sizes:
            folder = os.path.join(scratch, str(parts))
            os.makedirs(folder, exist_ok=True)
            docx = os.path.join(folder, "parts.docx")
            write_docx(docx, parts)
            start = time.perf_counter()
            with tempfile.TemporaryFile() as err:
                child = subprocess.Popen([program, "apply", docx, "--matter", matter, "--ticks", "all",
                                          "--data-dir", data], env=env, stdout=subprocess.DEVNULL, stderr=err)
                timer = threading.Timer(args.limit, child.kill)
                timer.start()
                _, status, usage = os.wait4(child.pid, 0)
                timer.cancel()
                wall = time.perf_counter() - start
                err.seek(0)
                tail = err.read().decode(errors="replace").strip().splitlines()[-1:]
            peak = usage.ru_maxrss / 1024
            if os.waitstatus_to_exitcode(status) != 0:
                why = "stopped at the limit" if wall >= args.limit else "failed: " + "".join(tail)
                print(f"{parts:>8} {why} ({wall:.0f} s, {peak:.0f} MB)")
                continue
            output = os.path.join(folder, "Redacted", "parts.redacted.docx")
            per_part = wall / parts
            first = first or per_part
            left = "holds the party" if holds_party(output) else "no value left"
            print(f"{parts:>8} {os.path.getsize(docx) / 1e6:>7.1f}MB {wall:>8.2f}s {per_part * 1e6:>8.1f}us "
                  f"{per_part / first:>9.2f} {peak:>7.0f}MB  {left}")
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
