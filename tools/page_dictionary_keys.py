#!/usr/bin/env python3
"""Reads the page dictionary's key list from its design text and prints it as JSON.

The list is the block of bullet lines after the line that begins "Keys (N)"; each
bullet names a group, then the keys in backticks, each optionally followed by the
placeholders its text takes in braces. The output is one object:
  {"count": N, "keys": [{"key": ..., "placeholders": [...]}, ...],
   "rows": {key: {"zh": ..., "en": ..., "es": ..., "fr": ...}}}
where "rows" holds the table of texts given in all four languages.

usage: page_dictionary_keys.py DESIGN.md > keys.json
"""
import json
import re
import sys


def main(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    start = next(i for i, l in enumerate(lines) if re.match(r"^Keys \((\d+)\)", l))
    count = int(re.match(r"^Keys \((\d+)\)", lines[start]).group(1))
    keys, seen = [], set()
    i = start + 1
    while i < len(lines) and not lines[i].startswith("- "):
        i += 1
    while i < len(lines) and lines[i].startswith("- "):
        body = lines[i].split(":", 1)[1]
        for m in re.finditer(r"`([A-Za-z_][A-Za-z0-9_]*)`(\s*\{([^}]*)\})?", body):
            key = m.group(1)
            if key in seen:
                continue
            seen.add(key)
            names = [n.strip() for n in m.group(3).split(",")] if m.group(3) else []
            keys.append({"key": key, "placeholders": names})
        i += 1
    if len(keys) != count:
        sys.exit(f"found {len(keys)} keys, the list says {count}")

    rows = {}
    header = "| key | zh | en | es | fr |"
    at = next(j for j in range(i, len(lines)) if lines[j].strip() == header)
    j = at + 2
    while j < len(lines) and lines[j].startswith("|"):
        cells = [c.strip() for c in lines[j].strip().strip("|").split("|")]
        key = cells[0].strip("`")
        rows[key] = dict(zip(["zh", "en", "es", "fr"], (c[1:-1] for c in cells[1:5])))
        j += 1
    json.dump({"count": count, "keys": keys, "rows": rows}, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv[1])
