#!/usr/bin/python3
"""Start-up cost of zoreradi-redact: the median of 20 runs of `matters` over a vault of 200 matters, of
`profiles`, of `status` and of `detect` of a one-line text (a plain sentence, and a line full of
numbers, an address, a phone number and an amount), each against the median of `--help` (process
start and loading of the program and its libraries, nothing else) measured in the same run. The goal
for `status` and `detect` of one line: at most 3x `--help`.

Both times are reported: wall time, and CPU time (user + system, from wait4), which a busy machine
disturbs less. Where start-up goes (perf, release build): nearly all of `--help` is the kernel's exec
and page faults and the dynamic loader's relocation of the shared libraries (ICU, qpdf, libzip,
libsecret with GLib, OpenSSL); the tool's own start-up (folders, stored rule pack and overlay checks,
settings) adds a few ms. Reading a rule pack checks its patterns without compiling them (the parse is
kept for the one-pass filter, which looks for its literals one by one in the first 64 KB of text and
builds an automaton only after that); `detect` reads the pack and builds that filter on a thread of
its own while the vault opens and the matter loads, and compiles the
patterns of the rules its text matches, on their first search, and no others (a walk of the parsed
pattern over the line rules out the rest): for a text of Latin script only their narrow forms
(classes cut down to Latin letters, punctuation and currency signs), several at once on a few
threads, each as soon as its walk passes; the date patterns of the line beside them. A matter given
by its name is found by decrypting every matter's file, a few at a time side by side (the vault here
holds 200); `matters` decrypts each matter file twice (the listing, then its date-shift switch).

Usage: bench/cli_startup.py [path to zoreradi-redact]   (default: build/release/bin/zoreradi-redact)
"""
import os
import secrets
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 20
MATTERS = 200
ONE_LINERS = (
    ("plain", "Contact Anna Berg at anna@example.com about the meeting.\n"),
    ("numbers", "Contract no. 2024-17 between Anna Berg (anna@example.com, +44 20 7946 0958, 42 Elm Grove, "
                "Oxford OX1 2JD) and Fabrikam Ltd, signed 12 March 2024 for EUR 12,500.\n"),
)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/bin/zoreradi-redact")
    with tempfile.TemporaryDirectory(prefix="cli-startup-") as scratch:
        env = {
            "HOME": scratch,
            "ZORERADI_VAULT_KEY_HEX": secrets.token_hex(32),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
        }
        data = os.path.join(scratch, "data")

        def run(*args):
            subprocess.run([program, *args, "--data-dir", data], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        for i in range(MATTERS):
            run("matter", "new", f"Matter {i}", "--style", "label")
        lines = []
        for name, text in ONE_LINERS:
            path = os.path.join(scratch, f"{name}.txt")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            lines.append((name, path))

        def median_ms(*args):
            """Median wall time and median CPU time (user + system) of RUNS runs, in ms."""
            wall, cpu = [], []
            for _ in range(RUNS):
                start = time.perf_counter()
                child = subprocess.Popen([program, *args, "--data-dir", data], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                _, status, usage = os.wait4(child.pid, 0)
                wall.append(time.perf_counter() - start)
                if os.waitstatus_to_exitcode(status) != 0:
                    sys.exit(f"{args} failed")
                cpu.append(usage.ru_utime + usage.ru_stime)
            return statistics.median(wall) * 1000, statistics.median(cpu) * 1000

        base_wall, base_cpu = median_ms("--help")
        print(f"--help (baseline: process start only): {base_wall:.2f} ms wall, {base_cpu:.2f} ms CPU")
        commands = [(("profiles",), "profiles"), (("matters",), f"matters ({MATTERS} matters)"),
                    (("status",), "status")]
        commands += [(("detect", path, "--matter", "Matter 0"), f"detect of one line ({name})")
                     for name, path in lines]
        for args, what in commands:
            wall, cpu = median_ms(*args)
            print(f"{what}: {wall:.2f} ms wall ({wall / base_wall:.2f}x the baseline), "
                  f"{cpu:.2f} ms CPU ({cpu / base_cpu:.2f}x), medians of {RUNS}")


if __name__ == "__main__":
    main()
