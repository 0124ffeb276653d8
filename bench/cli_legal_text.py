#!/usr/bin/python3
"""Cost of `detect` and `apply` (entity model off) on generated legal prose: every sixth paragraph holds a
hyphenated reference number, others name parties, people and contact data; some of the people and the
firms are on the matter's must-redact list. Sizes of 100 KB, 1 MB and 10 MB
(50 MB with --large), and one single paragraph of 5 MB against the same bytes split into paragraphs; with
--large also a 20 MB e-mail of the same prose (half in its body, the rest in two text attachments). Each
run is a child process measured with wait4: wall time and peak memory (ru_maxrss).

Ratios from the same run: time per MB against that of the 1 MB file of the same command (flat means the
work grows in step with the text), the single paragraph against the same bytes split, and peak memory
against the input size.

A run that passes the time limit is stopped and shown as unfinished. With --keep DIR the outputs (the
detect listing and the redacted text) are kept in DIR, one file per run, to compare with another build's.

Usage: bench/cli_legal_text.py [--large] [--limit SECONDS] [--keep DIR] [--only NAME,...] [path to zoreradi-redact]
       (defaults: build/release/bin/zoreradi-redact, a limit of 600 s)
"""
import argparse
import email.message
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from tool_env import runner, scratch_env

MB = 1_000_000
FIRST = ("Jonathan", "Margaret", "Edward", "Helena", "Thomas", "Clara", "William", "Sophie")
LAST = ("Pemberton", "Ashworth", "Calloway", "Fairbanks", "Holloway", "Kingsley", "Lockhart", "Whitmore")
FIRMS = ("Harbour Lane Holdings Ltd", "Northgate Shipping Limited", "Crestwood Developments Ltd")
PROSE = ("The parties agree that the obligations set out in this clause shall survive the termination of the "
         "agreement and shall bind their successors and permitted assigns.",
         "Notice under this agreement shall be given in writing and shall take effect on the second business day "
         "after it is delivered to the address of the receiving party.",
         "Neither party shall be liable for any delay in performing its obligations where the delay arises from "
         "circumstances beyond its reasonable control.",
         "Any dispute arising out of or in connection with this agreement shall be referred to arbitration in "
         "accordance with the rules then in force.")


def paragraph(i):
    person = f"{FIRST[i % len(FIRST)]} {LAST[(i // 3) % len(LAST)]}"
    firm = FIRMS[i % len(FIRMS)]
    if i % 6 == 0:
        return (f"Under contract reference HT-{2020 + i % 5}-{i % 100000:05d} and file no. LN-{i % 977:03d}-B, "
                f"{firm} shall pay the sums due to {person} within thirty days.")
    if i % 6 == 2:
        return (f"Mr. {person} of {firm} may be reached at {LAST[i % len(LAST)].lower()}{i}@example.com "
                f"or on +44 20 7946 {i % 10000:04d}.")
    if i % 6 == 4:
        return f"{person} signed on behalf of {firm} on {1 + i % 28} March 2024. {PROSE[i % len(PROSE)]}"
    return PROSE[i % len(PROSE)]


def write_text(path, size, single=False):
    """Paragraphs until the file holds at least `size` bytes; one line of them when `single`."""
    parts, total, i = [], 0, 0
    while total < size:
        p = paragraph(i)
        parts.append(p)
        total += len(p.encode()) + 1
        i += 1
    with open(path, "w", encoding="utf-8") as f:
        f.write((" " if single else "\n").join(parts) + "\n")
    return os.path.getsize(path)


def write_eml(path, size):
    """A message of at least `size` bytes: half of the prose in a quoted-printable body, the rest in two
    base64 text attachments."""
    def prose(nbytes, first):
        parts, total, i = [], 0, first
        while total < nbytes:
            parts.append(paragraph(i))
            total += len(parts[-1].encode()) + 1
            i += 1
        return "\n".join(parts) + "\n"
    message = email.message.EmailMessage()
    message["From"] = f"{FIRST[0]} {LAST[0]} <{FIRST[0].lower()}@example.com>"
    message["To"] = f"{FIRST[1]} {LAST[1]} <{FIRST[1].lower()}@example.com>"
    message["Subject"] = "Contract papers"
    message.set_content(prose(size // 2, 0), cte="quoted-printable")
    for k in range(2):
        message.add_attachment(prose(size * 3 // 16, 1000 * (k + 1)).encode(), maintype="text",
                               subtype="plain", filename=f"notes{k}.txt")
    message.set_boundary("bench-boundary")  # the same bytes in every run, so outputs compare
    with open(path, "wb") as f:
        f.write(bytes(message))
    return os.path.getsize(path)


def main():
    args = argparse.ArgumentParser()
    args.add_argument("program", nargs="?")
    args.add_argument("--large", action="store_true", help="add the 50 MB file")
    args.add_argument("--limit", type=float, default=600.0)
    args.add_argument("--keep", help="folder to keep each run's outputs in")
    args.add_argument("--only", help="comma-separated run names (100KB,1MB,10MB,50MB,5MB-split,5MB-single,20MB-eml)")
    opts = args.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = opts.program or os.path.join(root, "build/release/bin/zoreradi-redact")

    runs = [("100KB", MB // 10, False), ("1MB", MB, False), ("10MB", 10 * MB, False)]
    if opts.large:
        runs.append(("50MB", 50 * MB, False))
    runs += [("5MB-split", 5 * MB, False), ("5MB-single", 5 * MB, True)]
    if opts.large or (opts.only and "20MB-eml" in opts.only.split(",")):
        runs.append(("20MB-eml", 20 * MB, "eml"))
    if opts.only:
        wanted = opts.only.split(",")
        runs = [r for r in runs if r[0] in wanted]
    if opts.keep:
        os.makedirs(opts.keep, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="cli-legal-text-") as scratch:
        env = scratch_env(scratch)
        data = os.path.join(scratch, "data")
        run = runner(program, data, env)

        # Wall seconds, peak MiB and standard output of one run, or None for the time when it was stopped.
        def measured(*argv):
            out_path = os.path.join(scratch, "stdout")
            with open(out_path, "wb") as out:
                start = time.perf_counter()
                child = subprocess.Popen([program, *argv, "--data-dir", data], env=env, stdout=out,
                                         stderr=subprocess.PIPE)
                timer = threading.Timer(opts.limit, child.kill)
                timer.start()
                _, status, usage = os.wait4(child.pid, 0)
                wall = time.perf_counter() - start
                timer.cancel()
            err = child.stderr.read().decode(errors="replace")
            child.stderr.close()
            with open(out_path, "rb") as f:
                stdout = f.read()
            os.remove(out_path)
            peak = usage.ru_maxrss / 1024
            if os.WIFSIGNALED(status):
                return None, peak, b""
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit(f"{argv[0]} failed: {err}")
            return wall, peak, stdout

        per_mb = {}
        walls = {}
        print(f"{'run':11} {'command':7} {'MB':>6} {'wall s':>8} {'s/MB':>7} {'vs 1MB':>7} {'peak MiB':>9} "
              f"{'peak/in':>8}")
        for name, size, single in runs:
            folder = os.path.join(scratch, name)
            os.makedirs(folder)
            if single == "eml":
                path = os.path.join(folder, "doc.eml")
                nbytes = write_eml(path, size)
            else:
                path = os.path.join(folder, "doc.txt")
                nbytes = write_text(path, size, single)
            # A fresh matter for each file, so each run's placeholders do not depend on the runs before it.
            matter = run("matter", "new", f"Bench {name}", "--style", "label")[:16]
            # Names on the matter's must-redact list, so that the name steps have names to carry.
            people = sorted({f"{FIRST[i % len(FIRST)]} {LAST[(i // 3) % len(LAST)]}" for i in range(0, 48, 5)})
            run("deny", "add", *people, "--matter", matter, "--type", "person")
            run("deny", "add", *FIRMS, "--matter", matter, "--type", "org")
            for command in ("detect", "apply"):
                wall, peak, stdout = measured(command, path, "--matter", matter)
                mb = nbytes / MB
                if wall is None:
                    print(f"{name:11} {command:7} {mb:6.1f} {'>' + format(opts.limit, '.0f'):>8} {'-':>7} "
                          f"{'-':>7} {peak:9.1f} {'-':>8}  (stopped at the limit)", flush=True)
                    continue
                walls[(name, command)] = wall
                per_mb[(name, command)] = wall / mb
                base = per_mb.get(("1MB", command))
                ratio = f"{wall / mb / base:7.2f}" if base else f"{'-':>7}"
                print(f"{name:11} {command:7} {mb:6.1f} {wall:8.2f} {wall / mb:7.2f} {ratio} {peak:9.1f} "
                      f"{peak * 1048576 / nbytes:8.1f}", flush=True)
                if opts.keep:
                    if command == "detect":
                        with open(os.path.join(opts.keep, f"{name}.detect.txt"), "wb") as f:
                            f.write(stdout.replace(path.encode(), os.path.basename(path).encode()))
                    else:
                        written = os.path.join(folder, "Redacted", "doc.redacted" + os.path.splitext(path)[1])
                        shutil.copyfile(written, os.path.join(opts.keep, f"{name}.redacted{os.path.splitext(path)[1]}"))
            shutil.rmtree(folder)
        for command in ("detect", "apply"):
            split, single = walls.get(("5MB-split", command)), walls.get(("5MB-single", command))
            if split and single:
                print(f"single 5 MB paragraph against the same bytes split, {command}: {single / split:.2f}x")


if __name__ == "__main__":
    main()
