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

--listed N puts N distinct persons and firms (four persons to one firm) on the must-redact list instead
of the usual 13; nine in ten of them are in the prose, beside people and firms not on the list, some
written surname first, in capitals, after a title or broken over two lines. --work DIR keeps the
generated files in DIR and uses them again in later runs (they are the same bytes each time).

--once PROGRAM runs one case, named by --only as command-size (detect-10MB, apply-1MB), once with
PROGRAM and measures nothing, for a timer outside that pairs two builds on the same files; it needs
--work. PROGRAM's matter is made once and kept in DIR; each run starts from a fresh copy of it and
replaces this script's process with PROGRAM's, whose standard output is the detect listing; the apply
output is left in DIR/run-*-apply-*/Redacted until the next run of that case and program. For example:
  bench/cli_legal_text.py --listed 200 --work /tmp/legal --only apply-10MB --once build/release/bin/zoreradi-redact

Usage: bench/cli_legal_text.py [--large] [--limit SECONDS] [--keep DIR] [--only NAME,...] [--listed N]
                               [--work DIR] [--once PROGRAM] [path to zoreradi-redact]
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
import zlib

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


# Name pools of the --listed runs: GIVEN x FAMILY persons, FIRM_STEMS x FIRM_KINDS firms.
GIVEN = ("Jonathan", "Margaret", "Edward", "Helena", "Thomas", "Clara", "William", "Sophie", "Rosamund",
         "Tobias", "Imogen", "Rupert", "Harriet", "Julian", "Beatrix", "Oswin", "Cecily", "Ambrose", "Lavinia",
         "Percival")
FAMILY = ("Pemberton", "Ashworth", "Calloway", "Fairbanks", "Holloway", "Kingsley", "Lockhart", "Whitmore",
          "Thistlewood", "Marchbank", "Delacourt", "Brightwater", "Featherstone", "Hargreaves", "Quarrington",
          "Ravenscroft", "Summerfield", "Tillinghast", "Wetherby", "Blackthorne")
FIRM_STEMS = ("Harbour Lane", "Northgate", "Crestwood", "Elmbridge", "Stonecroft", "Westmarch", "Ironvale",
              "Larkspur", "Kestrel Point", "Millbank Row", "Oakhurst", "Silverdene", "Thornbury Quay",
              "Ashcombe", "Bramwell", "Coldharbour", "Dunmore", "Fennick", "Glenrothy", "Hollins Reach")
FIRM_KINDS = ("Holdings Ltd", "Shipping Limited", "Developments Ltd", "Partners LLP")
MOST_LISTED = len(GIVEN) * len(FAMILY) * 3 // 4


class Cast:
    """Who the prose names and who is on the must-redact list. Without `listed`, the cast of the plain
    runs; with it, `listed` distinct persons and firms on the list, nine in ten of them in the prose
    beside a quarter as many that are not on it, and some in other writings."""

    def __init__(self, listed=0):
        self.listed = listed
        if not listed:
            self.people = sorted({f"{FIRST[i % len(FIRST)]} {LAST[(i // 3) % len(LAST)]}" for i in range(0, 48, 5)})
            self.firms = list(FIRMS)
            return
        # k -> (k mod 20, (k div 20 + k) mod 20) is one to one, and neighbours differ in both names.
        persons = [(GIVEN[k % len(GIVEN)], FAMILY[(k // len(GIVEN) + k) % len(FAMILY)])
                   for k in range(len(GIVEN) * len(FAMILY))]
        firms = [f"{FIRM_STEMS[k % len(FIRM_STEMS)]} {FIRM_KINDS[(k // len(FIRM_STEMS) + k) % len(FIRM_KINDS)]}"
                 for k in range(len(FIRM_STEMS) * len(FIRM_KINDS))]
        n_firms = listed // 5
        n_people = listed - n_firms
        listed_people, others = persons[:n_people], persons[n_people:n_people + max(1, n_people // 4)]
        listed_firms, other_firms = firms[:n_firms], firms[n_firms:n_firms + max(1, n_firms // 4)]
        self.people = sorted(f"{g} {f}" for g, f in listed_people)
        self.firms = sorted(listed_firms)
        self._persons = listed_people[:max(1, n_people * 9 // 10)] + others
        self._firms = listed_firms[:max(1, n_firms * 9 // 10)] + other_firms

    def person(self, i, writing=0):
        """The person of paragraph `i`; with a list, `writing` 1 gives the surname first, 2 capitals, 3 a
        line break between the names."""
        if not self.listed:
            return f"{FIRST[i % len(FIRST)]} {LAST[(i // 3) % len(LAST)]}"
        given, family = self._persons[(i // 2) % len(self._persons)]
        return (f"{given} {family}", f"{family}, {given}", f"{given} {family}".upper(), f"{given}\n{family}")[writing]

    def surname(self, i):
        if not self.listed:
            return LAST[(i // 3) % len(LAST)]
        return self._persons[(i // 2) % len(self._persons)][1]

    def firm(self, i):
        if not self.listed:
            return FIRMS[i % len(FIRMS)]
        return self._firms[(i // 2) % len(self._firms)]

    def mailbox(self, i):
        return (LAST[i % len(LAST)] if not self.listed else self.surname(i)).lower()


PLAIN = Cast()


def paragraph(i, cast=PLAIN):
    person = cast.person(i)
    firm = cast.firm(i)
    turn = (i // 6) % 8 if cast.listed else 0
    if i % 6 == 0:
        return (f"Under contract reference HT-{2020 + i % 5}-{i % 100000:05d} and file no. LN-{i % 977:03d}-B, "
                f"{firm} shall pay the sums due to {person if turn != 5 else 'Dr. ' + cast.surname(i)} within "
                f"thirty days.")
    if i % 6 == 2:
        return (f"Mr. {person} of {firm} may be reached at {cast.mailbox(i)}{i}@example.com "
                f"or on +44 20 7946 {i % 10000:04d}.")
    if i % 6 == 4:
        signer = cast.person(i, {1: 1, 3: 2, 6: 3}.get(turn, 0))
        return f"{signer} signed on behalf of {firm} on {1 + i % 28} March 2024. {PROSE[i % len(PROSE)]}"
    return PROSE[i % len(PROSE)]


def write_text(path, size, single=False, cast=PLAIN):
    """Paragraphs until the file holds at least `size` bytes; one line of them when `single`."""
    parts, total, i = [], 0, 0
    while total < size:
        p = paragraph(i, cast)
        if single:
            p = p.replace("\n", " ")
        parts.append(p)
        total += len(p.encode()) + 1
        i += 1
    with open(path, "w", encoding="utf-8") as f:
        f.write((" " if single else "\n").join(parts) + "\n")
    return os.path.getsize(path)


def write_eml(path, size, cast=PLAIN):
    """A message of at least `size` bytes: half of the prose in a quoted-printable body, the rest in two
    base64 text attachments."""
    def prose(nbytes, first):
        parts, total, i = [], 0, first
        while total < nbytes:
            parts.append(paragraph(i, cast))
            total += len(parts[-1].encode()) + 1
            i += 1
        return "\n".join(parts) + "\n"
    import email.message  # here, not above: a --once run's start-up is part of what is timed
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


def write_input(folder, name, size, single, cast):
    """The input of run `name` in `folder`: its path and size. A file already there is taken as it is (the
    generation gives the same bytes each time); a new one appears whole or not at all."""
    path = os.path.join(folder, "doc.eml" if single == "eml" else "doc.txt")
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        part = path + ".part"
        if single == "eml":
            write_eml(part, size, cast)
        else:
            write_text(part, size, single, cast)
        os.replace(part, path)
    return path, os.path.getsize(path)


def place_input(source, folder):
    """A link to (or else a copy of) `source` in `folder`, so that outputs written beside it land there."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, os.path.basename(source))
    try:
        os.link(source, path)
    except OSError:
        shutil.copyfile(source, path)
    return path


def new_matter(run, name, cast):
    """A matter holding the cast's must-redact list: its id."""
    matter = run("matter", "new", f"Bench {name}", "--style", "label")[:16]
    run("deny", "add", *cast.people, "--matter", matter, "--type", "person")
    run("deny", "add", *cast.firms, "--matter", matter, "--type", "org")
    return matter


def run_once(program, case, runs, work, cast):
    """Runs `case` (command-name) once with `program` on the files in `work`, in place of this process."""
    command, _, name = case.partition("-")
    sizes = {r[0]: r for r in runs}
    if command not in ("detect", "apply") or name not in sizes:
        sys.exit(f"--once needs --only command-name, command detect or apply, name one of {','.join(sizes)}: {case}")
    program = os.path.realpath(program)
    if not os.access(program, os.X_OK):
        sys.exit(f"not a program: {program}")
    tag = f"listed{cast.listed}" if cast.listed else "plain"
    _, size, single = sizes[name]
    source, _ = write_input(os.path.join(work, f"inputs-{tag}", name), name, size, single, cast)

    # The matter of this program, case and cast, made once by the program itself (builds may differ in
    # how they keep their data).
    built = os.stat(program)
    stamp = f"{zlib.crc32(program.encode()):08x}{zlib.crc32(f'{built.st_size} {built.st_mtime_ns}'.encode()):08x}"
    state = os.path.join(work, f"program-{stamp}-{tag}-{name}")
    if not os.path.exists(os.path.join(state, "matter")):
        shutil.rmtree(state, ignore_errors=True)
        os.makedirs(state)
        env = scratch_env(state)
        new = new_matter(runner(program, os.path.join(state, "data"), env), name, cast)
        with open(os.path.join(state, "key"), "w") as f:
            f.write(env["ZORERADI_VAULT_KEY_HEX"])
        with open(os.path.join(state, "matter"), "w") as f:
            f.write(new)
    with open(os.path.join(state, "key")) as f:
        key = f.read()
    with open(os.path.join(state, "matter")) as f:
        matter = f.read()

    # Each run from a fresh copy, so that no run sees what the one before it kept or wrote.
    fresh = os.path.join(work, f"run-{stamp}-{tag}-{command}-{name}")
    shutil.rmtree(fresh, ignore_errors=True)
    shutil.copytree(os.path.join(state, "data"), os.path.join(fresh, "data"), symlinks=True)
    path = place_input(source, fresh)
    env = scratch_env(fresh)
    env["ZORERADI_VAULT_KEY_HEX"] = key
    sys.stdout.flush()
    os.execve(program, [program, command, path, "--matter", matter, "--data-dir", os.path.join(fresh, "data")],
              env)


def main():
    args = argparse.ArgumentParser()
    args.add_argument("program", nargs="?")
    args.add_argument("--large", action="store_true", help="add the 50 MB file")
    args.add_argument("--limit", type=float, default=600.0)
    args.add_argument("--keep", help="folder to keep each run's outputs in")
    args.add_argument("--only", help="comma-separated run names (100KB,1MB,10MB,50MB,5MB-split,5MB-single,20MB-eml); "
                                     "with --once one command-name (detect-10MB)")
    args.add_argument("--listed", type=int, default=0,
                      help=f"this many persons and firms on the must-redact list (1 to {MOST_LISTED})")
    args.add_argument("--work", help="folder to keep the generated files in and use them again")
    args.add_argument("--once", metavar="PROGRAM", help="run the one case of --only once with PROGRAM, unmeasured")
    opts = args.parse_args()
    if opts.listed and not 1 <= opts.listed <= MOST_LISTED:
        sys.exit(f"--listed: 1 to {MOST_LISTED}")
    cast = Cast(opts.listed)
    tag = f"listed{opts.listed}" if opts.listed else "plain"
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = opts.program or os.path.join(root, "build/release/bin/zoreradi-redact")

    every = [("100KB", MB // 10, False), ("1MB", MB, False), ("10MB", 10 * MB, False), ("50MB", 50 * MB, False),
             ("5MB-split", 5 * MB, False), ("5MB-single", 5 * MB, True), ("20MB-eml", 20 * MB, "eml")]
    if opts.once:
        if not opts.work or not opts.only or "," in opts.only:
            sys.exit("--once needs --work DIR and one case in --only (detect-10MB)")
        run_once(opts.once, opts.only, every, os.path.abspath(opts.work), cast)
    runs = [r for r in every if r[0] in ("100KB", "1MB", "10MB", "5MB-split", "5MB-single")
            or (r[0] == "50MB" and opts.large)
            or (r[0] == "20MB-eml" and (opts.large or (opts.only and "20MB-eml" in opts.only.split(","))))]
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
            if opts.work:
                path, nbytes = write_input(os.path.join(opts.work, f"inputs-{tag}", name), name, size, single, cast)
                path = place_input(path, folder)
            else:
                path, nbytes = write_input(folder, name, size, single, cast)
            # A fresh matter for each file, so each run's placeholders do not depend on the runs before it;
            # names on its must-redact list, so that the name steps have names to carry.
            matter = new_matter(run, name, cast)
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
