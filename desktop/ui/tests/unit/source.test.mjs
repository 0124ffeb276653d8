// Rules on the page's source that no view may break.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const src = fileURLToPath(new URL("../../src", import.meta.url));
const files = (dir) =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });

// Texts from the core and the dictionary are shown as text, never parsed as HTML or code.
const forbidden = [
  /dangerouslySetInnerHTML/,
  /\.innerHTML\b/,
  /\.outerHTML\b/,
  /insertAdjacentHTML/,
  /document\.write/,
  /\beval\s*\(/,
  /new\s+Function\s*\(/,
  /createContextualFragment/,
];

test("no HTML parsing of texts anywhere in the page", () => {
  const found = [];
  for (const file of files(src).filter((f) => /\.(jsx?|mjs)$/.test(f))) {
    const text = readFileSync(file, "utf8");
    for (const rule of forbidden) if (rule.test(text)) found.push(`${file}: ${rule}`);
  }
  assert.deepEqual(found, []);
});

test("only the bridge module touches the shell's bridge object", () => {
  const touching = files(src).filter((f) => readFileSync(f, "utf8").includes("__zr"));
  assert.deepEqual(touching.map((f) => f.slice(src.length + 1)), ["bridge.js"]);
});
