#!/usr/bin/python3
"""Start-up cost of zoreradi-redact: the median of 20 runs of `matters` over a vault of 200 matters and
of `profiles`, each against the median of `--help` (process start and loading of the program and its
libraries, nothing else) measured in the same run.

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

        def median_ms(*args):
            times = []
            for _ in range(RUNS):
                start = time.perf_counter()
                run(*args)
                times.append(time.perf_counter() - start)
            return statistics.median(times) * 1000

        baseline = median_ms("--help")
        print(f"--help (baseline: process start only): {baseline:.2f} ms")
        for args, what in ((("profiles",), "profiles"), (("matters",), f"matters ({MATTERS} matters)")):
            ms = median_ms(*args)
            print(f"{what}: {ms:.2f} ms median of {RUNS}, {ms / baseline:.2f}x the baseline, "
                  f"start-up and command {ms - baseline:.2f} ms")


if __name__ == "__main__":
    main()
