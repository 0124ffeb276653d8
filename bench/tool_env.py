"""What the benchmarks that run zoreradi-redact as a child share: a scratch environment (its own HOME,
a random vault key, no session bus), a runner of commands that must succeed, and the made-up parties
their contracts name."""
import os
import secrets
import subprocess
import sys
import threading
import time


def scratch_env(scratch, keep=("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")):
    env = {"HOME": scratch, "ZORERADI_VAULT_KEY_HEX": secrets.token_hex(32),
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}
    for name in keep:
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def measure(program, args, env):
    """One run that must succeed, measured from outside: wall seconds, peak memory in MiB (wait4 of the
    child), the number of lines it wrote to standard error and the seconds until the first (None
    when it wrote none)."""
    start = time.perf_counter()
    child = subprocess.Popen([program, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seen = {"lines": 0, "first": None, "tail": b""}

    def read():
        for line in child.stderr:
            if seen["first"] is None:
                seen["first"] = time.perf_counter() - start
            seen["lines"] += 1
            seen["tail"] = (seen["tail"] + line)[-2000:]

    reader = threading.Thread(target=read)
    reader.start()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    reader.join()
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{args[0]} failed: {seen['tail'].decode(errors='replace')}")
    return wall, usage.ru_maxrss / 1024, seen["lines"], seen["first"]


def runner(program, data, env):
    """A function giving the standard output of one run that must succeed."""
    def run(*args):
        done = subprocess.run([program, *args, "--data-dir", data], env=env, capture_output=True)
        if done.returncode != 0:
            sys.exit(f"{args[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
        return done.stdout.decode()
    return run


FIRST = ("Rosamund", "Edward", "Clara", "Tobias", "Imogen", "Rupert", "Harriet", "Julian", "Beatrix",
         "Oswin")
LAST = ("Pemberton", "Ashworth", "Calloway", "Fairbanks", "Holloway", "Kingsley", "Lockhart", "Whitcombe",
        "Thistlewood", "Marchbank", "Delacourt", "Brightwater", "Featherstone", "Hargreaves", "Quarrington",
        "Ravenscroft", "Summerfield", "Tillinghast", "Underhill", "Wetherby")


def parties():
    """200 values: a name for each even index, an e-mail address for each odd one."""
    out = []
    for i in range(200):
        first, last = FIRST[i % len(FIRST)], LAST[(i // len(FIRST)) % len(LAST)]
        out.append(f"{first} {last}" if i % 2 == 0 else f"{first.lower()}.{last.lower()}{i}@example.org")
    return out


def matter_of_values(program, scratch, values):
    """A scratch environment and data folder holding one matter with `values` on its must-redact list:
    (environment, data folder, runner, matter id)."""
    env = scratch_env(scratch, ("ZORERADI_OCR_MODEL_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"))
    data = os.path.join(scratch, "data")
    run = runner(program, data, env)
    matter = run("matter", "new", "Bench", "--style", "label")[:16]
    run("deny", "add", *values, "--matter", matter)
    return env, data, run, matter


def write_pdf_pages(f, contents):
    """A PDF written to the binary file `f`, one page for each content stream (bytes) of `contents`, all
    pages sharing one Helvetica font, with its cross-reference table."""
    contents = list(contents)
    pages = len(contents)
    offsets = []

    def obj(number, body):
        offsets.append((number, f.tell()))
        f.write(f"{number} 0 obj\n".encode() + body + b"\nendobj\n")

    f.write(b"%PDF-1.7\n")
    kids = " ".join(f"{4 + 2 * i} 0 R" for i in range(pages))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>".encode())
    obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for i, content in enumerate(contents):
        obj(4 + 2 * i, f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                       f"/F1 3 0 R >> >> /Contents {5 + 2 * i} 0 R >>".encode())
        obj(5 + 2 * i, f"<< /Length {len(content)} >>\nstream\n".encode() + content + b"\nendstream")
    size = 4 + 2 * pages
    xref = f.tell()
    f.write(f"xref\n0 {size}\n0000000000 65535 f \n".encode())
    for _, at in sorted(offsets):
        f.write(f"{at:010d} 00000 n \n".encode())
    f.write(f"trailer\n<< /Root 1 0 R /Size {size} >>\nstartxref\n{xref}\n%%EOF\n".encode())
