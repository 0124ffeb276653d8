// Checks the built page in ZR_UI_DIST (skipped when it is not given).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";

const dist = process.env.ZR_UI_DIST;

test("the build holds one index.html, one script and one style sheet", { skip: !dist && "ZR_UI_DIST not set" }, () => {
  assert.deepEqual(readdirSync(dist).sort(), ["assets", "index.html"]);
  const assets = readdirSync(join(dist, "assets"));
  const scripts = assets.filter((f) => /^main-[A-Z0-9]+\.js$/.test(f));
  const sheets = assets.filter((f) => /^main-[A-Z0-9]+\.css$/.test(f));
  assert.equal(scripts.length, 1);
  assert.equal(sheets.length, 1);
  assert.equal(assets.length, 2);

  const html = readFileSync(join(dist, "index.html"), "utf8");
  const tags = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
  assert.equal(tags.length, 1);
  assert.match(tags[0][0], new RegExp(`^<script type="module" src="\\./assets/${scripts[0]}">`));
  assert.equal(tags[0][1].trim(), "", "no inline script");
  assert.doesNotMatch(html, /\son[a-z]+=/i, "no inline event handler");
  assert.match(html, new RegExp(`<link rel="stylesheet" href="\\./assets/${sheets[0]}" />`));
  assert.match(html, /<html lang="en">/);
  assert.match(html, /<title>Diva Zarudo<\/title>/);
  assert.match(html, /<div id="root"><\/div>/);

  const script = readFileSync(join(dist, "assets", scripts[0]));
  const sheet = readFileSync(join(dist, "assets", sheets[0]));
  assert.ok(script.length < 1024 * 1024, `script is ${script.length} bytes`);
  const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
  console.log(
    `# size: script ${kb(script.length)} (gzip ${kb(gzipSync(script, { level: 9 }).length)}), ` +
      `style sheet ${kb(sheet.length)} (gzip ${kb(gzipSync(sheet, { level: 9 }).length)})`,
  );
});
