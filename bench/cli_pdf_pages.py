#!/usr/bin/python3
"""Memory and time of `detect` and `apply` on PDFs of many short pages (2,000, 20,000 and 200,000 pages;
the largest about 32 MB), each run a child process measured with wait4: wall time, peak memory
(ru_maxrss) and what it printed to standard error while it ran (the progress lines, and the seconds
until the first one).

Reported per run: wall time, time per page, peak memory against the bound of ten times the input plus
200 MB, and two ratios from the same run: the time per page and the memory per page against those of the
2,000-page file (flat means the cost grows in step with the pages). Every tenth page carries one of 50
e-mail addresses, the rest one line of prose; all pages share one font.

Usage: bench/cli_pdf_pages.py [path to zoreradi-redact] [largest size]
       (defaults: build/release/bin/zoreradi-redact, 200000)
"""
import os
import sys
import tempfile

from tool_env import measure, runner, scratch_env, write_pdf_pages

SIZES = (2_000, 20_000, 200_000)


def page_text(i):
    if i % 10 == 0:
        return f"Write to clerk{i // 10 % 50}@example.com about item {i}."
    return f"Page {i} of the schedule sets out the terms."


def write_pdf(path, pages):
    """A PDF of `pages` pages, one line each."""
    with open(path, "wb") as f:
        write_pdf_pages(f, (f"BT /F1 11 Tf 72 720 Td ({page_text(i)}) Tj ET".encode() for i in range(pages)))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/bin/zoreradi-redact")
    largest = int(sys.argv[2]) if len(sys.argv) > 2 else SIZES[-1]
    with tempfile.TemporaryDirectory(prefix="cli-pdf-pages-") as scratch:
        env = scratch_env(scratch)
        data = os.path.join(scratch, "data")
        run = runner(program, data, env)

        def measured(*args):
            return measure(program, [*args, "--data-dir", data], env)

        matter = run("matter", "new", "Bench", "--style", "label")[:16]
        first = {}
        for size in (s for s in SIZES if s <= largest):
            folder = os.path.join(scratch, f"pdf-{size}")
            os.makedirs(folder)
            path = os.path.join(folder, "pages.pdf")
            write_pdf(path, size)
            mb = os.path.getsize(path) / 2**20
            bound = 10 * mb + 200
            for command in ("detect", "apply"):
                wall, peak, lines, until = measured(command, path, "--matter", matter)
                per, mem = wall / size * 1e3, peak / size
                first.setdefault(command, (per, mem))
                shown = f"{until:.1f} s" if until is not None else "never"
                print(f"{size:>7} pages ({mb:5.1f} MB)  {command:6} {wall:8.2f} s  {per:6.2f} ms/page "
                      f"({per / first[command][0]:.2f}x the 2,000-page rate)  peak {peak:7.1f} MiB "
                      f"({peak / bound:.2f}x the bound, {mem / first[command][1]:.2f}x the 2,000-page "
                      f"memory per page)  {lines} lines on stderr, the first after {shown}", flush=True)
            os.remove(path)


if __name__ == "__main__":
    main()
