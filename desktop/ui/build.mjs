// Builds the page: one index.html, one script and one style sheet under assets/,
// named by a digest of their content, with no inline script.
//
// usage: node build.mjs [--out DIR] [--esbuild PATH] [--modules DIR]
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};

const out = resolve(option("--out", join(here, "dist")));
const esbuild = option("--esbuild", "esbuild");
const modules = resolve(option("--modules", join(here, "../../third_party/npm/node_modules")));
const assets = join(out, "assets");

rmSync(out, { recursive: true, force: true });
mkdirSync(assets, { recursive: true });

const run = spawnSync(
  esbuild,
  [
    join(here, "src/main.jsx"),
    "--bundle",
    "--minify",
    "--format=esm",
    "--target=es2020",
    "--jsx=automatic",
    "--charset=utf8",
    "--legal-comments=none",
    "--define:process.env.NODE_ENV=\"production\"",
    "--entry-names=[name]-[hash]",
    `--outdir=${assets}`,
    "--log-level=warning",
  ],
  { stdio: "inherit", env: { ...process.env, NODE_PATH: modules } },
);
if (run.error || run.status !== 0) {
  console.error(`build: ${esbuild} failed${run.error ? `: ${run.error.message}` : ""}`);
  process.exit(1);
}

const built = readdirSync(assets);
const scripts = built.filter((f) => f.endsWith(".js"));
const sheets = built.filter((f) => f.endsWith(".css"));
if (scripts.length !== 1 || sheets.length !== 1 || built.length !== 2) {
  console.error(`build: expected one script and one style sheet, got ${built.join(", ")}`);
  process.exit(1);
}

const html = readFileSync(join(here, "index.html"), "utf8")
  .replace("<!-- assets -->", [
    `<script type="module" src="./assets/${scripts[0]}"></script>`,
    `<link rel="stylesheet" href="./assets/${sheets[0]}" />`,
  ].join("\n    "));
writeFileSync(join(out, "index.html"), html);
console.log(`build: ${out}: ${scripts[0]}, ${sheets[0]}`);
