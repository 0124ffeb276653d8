"""What the benchmarks that run zoreradi-redact as a child share: a scratch environment (its own HOME,
a random vault key, no session bus) and a runner of commands that must succeed."""
import os
import secrets
import subprocess
import sys


def scratch_env(scratch, keep=("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")):
    env = {"HOME": scratch, "ZORERADI_VAULT_KEY_HEX": secrets.token_hex(32),
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}
    for name in keep:
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def runner(program, data, env):
    """A function giving the standard output of one run that must succeed."""
    def run(*args):
        done = subprocess.run([program, *args, "--data-dir", data], env=env, capture_output=True)
        if done.returncode != 0:
            sys.exit(f"{args[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
        return done.stdout.decode()
    return run
