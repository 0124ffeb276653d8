// Browser tests of the built page against the scripted bridge.
//
// usage: node run.mjs --dist DIR [--modules DIR] [--chromium PATH] [--shots DIR] [--only TEXT]
// Screenshots of the steps go to --shots (default: screenshots/ in the working folder).
// Exits 77 (skipped) when chromium or the browser driver is missing.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { loadPlaywright, openPage, serve } from "./harness.mjs";
import { tests } from "./tests.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const here = fileURLToPath(new URL(".", import.meta.url));
const dist = option("--dist", join(here, "../../dist"));
const modules = option("--modules", join(here, "../../../../third_party/npm/node_modules"));
const chromiumPath = option("--chromium", process.env.ZR_CHROMIUM ?? "/usr/bin/chromium");
const only = option("--only", null);
const shots = option("--shots", join(process.cwd(), "screenshots"));

if (!existsSync(chromiumPath) || !existsSync(join(modules, "playwright-core"))) {
  console.log(`skipped: needs ${chromiumPath} and playwright-core in ${modules} (scripts/setup installs both)`);
  process.exit(77);
}
if (!existsSync(join(dist, "index.html"))) {
  console.error(`no built page in ${dist}`);
  process.exit(1);
}

const { chromium } = loadPlaywright(modules);
const server = await serve(dist);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });

let passed = 0;
let failed = 0;
for (const { name, run } of tests.filter((t) => !only || t.name.includes(only))) {
  const opened = [];
  const open = async (scenario = {}, options) => {
    const p = await openPage(browser, origin, scenario, options);
    opened.push(p);
    return p;
  };
  try {
    const shot = async (page, name) => {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, `${name}.png`), fullPage: false });
    };
    await run({ open, assert, shot });
    for (const p of opened) {
      assert.deepEqual(await p.keyErrors(), [], "argument keys");
      assert.deepEqual(p.problems, [], "page errors");
    }
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed += 1;
    console.log(`not ok - ${name}\n${String(e.stack ?? e).replace(/^/gm, "    ")}`);
  } finally {
    for (const p of opened) await p.close().catch(() => {});
  }
}

await browser.close();
server.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
