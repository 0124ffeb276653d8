#!/usr/bin/env node
// The desktop window under Xvfb through WebKitWebDriver:
//  - start-up: the median of 10 starts of zoreradi-desktop, from the session request to the page's
//    first answered command (app_info), against the same for WebKitGTK's bare MiniBrowser answering
//    its first script;
//  - the bridge: 1,000 small commands (system_language) one after another, against 1,000 fetches of
//    the page's own index.html from the app's scheme (a native round trip without the bridge).
//
// usage: xvfb-run -a node bench/desktop_window.mjs [path to zoreradi-desktop]
//        (default: build/release/bin/zoreradi-desktop)
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Driver } from "../desktop/src/bin/desktop/gui_tests/webdriver.mjs";

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const program = process.argv[2] ?? join(root, "build/release/bin/zoreradi-desktop");
const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const RUNS = 10;
const CALLS = 1000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function startups(driver, binary, args, first) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    const s = await driver.session(binary, args);
    await first(s);
    times.push(performance.now() - t0);
    await s.close().catch(() => {});  // the program ends with its window
  }
  return median(times);
}

if (!existsSync(program)) {
  console.error(`no program at ${program}`);
  process.exit(1);
}
const scratch = mkdtempSync(join(tmpdir(), "zr-window-bench-"));
const driver = await Driver.start();
try {
  const ours = await startups(driver, program, ["--data-dir", join(scratch, "data")], (s) =>
    s.runAsync("return await window.__zr.invoke('app_info', {})"));
  const bare = existsSync(miniBrowser)
    ? await startups(driver, miniBrowser, [], (s) => s.run("return 1"))
    : NaN;
  console.log(`start-up to first answered command: median ${ours.toFixed(0)} ms over ${RUNS} starts`);
  console.log(`  MiniBrowser to first answered script: ${bare.toFixed(0)} ms; ratio ${(ours / bare).toFixed(2)}`);

  const s = await driver.session(program, ["--data-dir", join(scratch, "data")]);
  await s.until("return document.readyState === 'complete'");
  const bridge = await s.runAsync(`
    const t = performance.now();
    for (let i = 0; i < ${CALLS}; i++) await window.__zr.invoke('system_language', {});
    return performance.now() - t;`);
  const fetches = await s.runAsync(`
    const t = performance.now();
    for (let i = 0; i < ${CALLS}; i++) await (await fetch('zoreradi://app/index.html')).text();
    return performance.now() - t;`);
  await s.close().catch(() => {});
  console.log(`bridge: ${CALLS} commands in ${bridge.toFixed(0)} ms (${((bridge / CALLS) * 1000).toFixed(0)} µs each)`);
  console.log(`  ${CALLS} scheme fetches in ${fetches.toFixed(0)} ms; ratio ${(bridge / fetches).toFixed(2)}`);
} finally {
  driver.stop();
  rmSync(scratch, { recursive: true, force: true });
}
