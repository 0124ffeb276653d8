// End-to-end tests of the real window through WebKitWebDriver: the page from the app's scheme, the
// bridge, the security policy, the navigation lock and the page storage across starts.
//
// usage: node window.test.mjs <zoreradi-desktop>   (under xvfb-run; needs WebKitWebDriver)
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Driver, sleep } from "./webdriver.mjs";

const program = process.argv[2] ?? process.env.ZR_DESKTOP_EXE;
const scratch = mkdtempSync(join(tmpdir(), "zr-window-"));
const dataDir = join(scratch, "data");
let driver;

before(async () => {
  assert.ok(program && existsSync(program), `no program at ${program}`);
  driver = await Driver.start();
});
after(() => {
  driver?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

async function withApp(body) {
  const s = await driver.session(program, ["--data-dir", dataDir]);
  try {
    await s.until("return document.readyState === 'complete' && location.href");
    await body(s);
  } finally {
    await s.close().catch(() => {});
  }
}

test("the page comes from the app's scheme and reaches the core through the bridge", () =>
  withApp(async (s) => {
    assert.equal(await s.url(), "zoreradi://app/index.html");
    assert.equal(await s.run("return window.isSecureContext"), true);
    const info = await s.runAsync("return await window.__zr.invoke('app_info', {})");
    assert.equal(info.appVersion, "0.5.1");
    assert.equal(info.fixedRuntime, true);
    assert.equal(info.settingsPath, join(dataDir, "settings.json"));
    const missing = await s.runAsync("return await window.__zr.invoke('App_Info', {}).then(() => 'answered', (e) => e)");
    assert.equal(missing.kind, "not_found");
    assert.match(missing.message, /App_Info not found/);
    assert.deepEqual(await s.run("return Object.keys(window.__zr).sort()"), [
      "channel", "invoke", "listen", "onDragDrop", "openDialog", "saveDialog", "unlisten",
    ]);
    // The page drew itself from its script and style sheet.
    await s.until("return document.querySelector('#root').children.length > 0");
  }));

test("the dispatcher answers the page: records, texts and the bridge's own rejections", () =>
  withApp(async (s) => {
    const outcome = (command, args) =>
      s.runAsync(`return await window.__zr.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
        .then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: e }))`);
    assert.deepEqual(await outcome("system_language", {}), { ok: true, v: null });
    assert.deepEqual(await outcome("preset_info", { preset: "upload" }), { ok: true, v: ["MONEY", "PERCENT", "LOCATION"] });
    assert.deepEqual(await outcome("preset_info", { preset: "Upload" }), { ok: false, v: "unknown preset: Upload" });
    const bad = await outcome("preset_info", { preset: 3 });
    assert.equal(bad.v.kind, "invalid_argument");
    assert.equal(bad.v.key, "preset");
    const missing = await outcome("detect_file", { matterId: "m", path: "/nowhere.txt" });
    assert.equal(missing.v.kind, "invalid_argument");
    assert.equal(missing.v.key, "preset");
  }));

test("the policy refuses inline scripts, blob images and outside style sheets", () =>
  withApp(async (s) => {
    await s.go("zoreradi://app/test/policy.html");
    await s.until("return window.policy && window.policy.images.data && window.policy.images.blob");
    const seen = await s.run(`return {
      inline: window.inlineRan === true,
      images: window.policy.images,
      violations: window.policy.violations,
      color: getComputedStyle(document.getElementById('styled')).color,
    }`);
    assert.equal(seen.inline, false);
    assert.deepEqual(seen.images, { data: "loaded", blob: "refused" });
    assert.equal(seen.color, "rgb(1, 2, 3)");
    assert.ok(
      seen.violations.some((v) => v.directive.startsWith("style-src") && v.blocked.startsWith("https://127.0.0.1:9")),
      JSON.stringify(seen.violations),
    );
    assert.ok(seen.violations.some((v) => v.directive.startsWith("script-src")), JSON.stringify(seen.violations));
  }));

test("the view stays on the app: outside addresses and new windows are refused", () =>
  withApp(async (s) => {
    await s.go("zoreradi://app/test/policy.html");
    await s.until("return window.policy");
    await s.go("https://example.com/").catch(() => {});
    assert.equal(await s.url(), "zoreradi://app/test/policy.html");
    for (const link of ["#out", "#outnew"]) {
      await s.run("window.stillHere = true");
      await s.click(link).catch(() => {});
      await sleep(300);
      assert.equal(await s.url(), "zoreradi://app/test/policy.html", link);
      assert.equal(await s.run("return window.stillHere === true"), true, link);
      assert.equal((await s.handles()).length, 1, link);
    }
    await s.go("file:///etc/hostname").catch(() => {});
    assert.equal(await s.url(), "zoreradi://app/test/policy.html");
    // A link inside the app still works.
    await s.click("#inside");
    await s.until("return location.pathname === '/test/second.html'");
  }));

test("page storage written in one start is there in the next", async () => {
  const value = `kept-${Date.now()}`;
  await withApp(async (s) => {
    await s.run("localStorage.setItem('zr-window-test', arguments[0])", value);
    assert.equal(await s.run("return localStorage.getItem('zr-window-test')"), value);
    await sleep(1500);  // storage is written behind
  });
  await withApp(async (s) => {
    assert.equal(await s.run("return localStorage.getItem('zr-window-test')"), value);
  });
});
