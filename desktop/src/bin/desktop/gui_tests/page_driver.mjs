// Driving the app's page through a WebDriver session, and one run of the program in a scratch
// installation, shared by the end-to-end window tests.
import assert from "node:assert/strict";
import { Driver } from "./webdriver.mjs";
import { ScratchInstall } from "./scratch.mjs";

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export async function element(s, css) {
  const e = await s.req("POST", "/element", { using: "css selector", value: css });
  return e[W3C_ELEMENT];
}
export const present = (css) => `return !!document.querySelector(${JSON.stringify(css)})`;
export const waitFor = (s, css, ms = 15000) => s.until(present(css), ms);
export const textOf = (s, css) => s.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css);
export async function clickWhenReady(s, css, ms = 15000) {
  await s.until(`const e = document.querySelector(${JSON.stringify(css)}); return !!e && !e.disabled`, ms);
  await s.click(css);
}
export async function type(s, css, text) {
  await waitFor(s, css);
  await s.req("POST", `/element/${await element(s, css)}/value`, { text });
}
// Clicks the first element matching css whose text includes `text`.
export async function clickText(s, css, text) {
  await s.until(`return [...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.textContent.includes(${JSON.stringify(text)}))`);
  await s.run(`[...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])).click()`, css, text);
}
// The first of the selectors that is in the page.
export const firstOf = (s, list, ms = 120000) =>
  s.until(`for (const c of ${JSON.stringify(list)}) if (document.querySelector(c)) return c; return null`, ms);
// Hands the page paths as the shell does for a drop.
export const drop = (s, paths) => s.run("window.__zrReceive({ k: 'd', type: 'drop', paths: arguments[0] })", paths);

// ---- the single-file flow ----

// The picker opens its form by itself while the vault has no matter.
export async function openCreate(s) {
  if ((await firstOf(s, [".wb-new-name", ".wb-option-new"], 10000)) === ".wb-option-new") await s.click(".wb-option-new");
}

// Takes a dropped file to the review step, creating the matter `matter` or choosing it when it
// exists; answers the detection time in ms.
export async function toReview(s, path, matter, { create = true } = {}) {
  await drop(s, [path]);
  await waitFor(s, ".wb-next");
  if (create) {
    await openCreate(s);
    await type(s, ".wb-new-name", matter);
    await clickWhenReady(s, ".wb-create-button");
  } else {
    await clickText(s, ".wb-option", matter);
  }
  await clickWhenReady(s, ".wb-next");
  await clickWhenReady(s, ".wb-detect");
  const t0 = Date.now();
  const seen = await firstOf(s, [".wb-review-list", ".wb-alert"]);
  assert.equal(seen, ".wb-review-list", `detection failed: ${await textOf(s, ".wb-alert-text")}`);
  return Date.now() - t0;
}

export async function idle(s) {
  await s.until("const b = document.querySelector('.wb-apply'); return !!b && !b.disabled && !document.querySelector('.wb-task')", 60000);
}

// The preview button's run: answers its time in ms.
export async function preview(s) {
  await clickWhenReady(s, ".wb-preview-button");
  const t0 = Date.now();
  await s.until("const b = document.querySelector('.wb-preview-button'); return (!!document.querySelector('.wb-preview-summary') && !b.disabled) || !!document.querySelector('.wb-alert')", 60000);
  const alert = await textOf(s, ".wb-alert-text");
  assert.equal(alert, null, `the preview failed: ${alert}`);
  return Date.now() - t0;
}

// Presses the main button (through the gate when it opens); answers which outcome showed and the ms.
export async function write(s) {
  await clickWhenReady(s, ".wb-apply");
  if ((await firstOf(s, [".wb-gate", ".wb-done", ".wb-refusal", ".wb-task", ".wb-alert"], 5000)) === ".wb-gate") await s.click(".wb-gate-proceed");
  const t0 = Date.now();
  const seen = await firstOf(s, [".wb-done", ".wb-refusal", ".wb-alert"]);
  return { seen, ms: Date.now() - t0 };
}

export function doneFiles(s) {
  return s.run(`return {
    output: document.querySelector('.wb-done-path').textContent,
    report: (document.querySelector('.wb-done-report').textContent.match(/(\\/\\S+?\\.json)/) || [])[1] ?? null,
  }`);
}

// ---- the batch flow ----

// Runs the folder `folder` of `count` files through the batch view in a new matter `matter`, to its
// summary.
export async function runBatch(s, folder, count, matter) {
  await s.click(".wb-tab[data-view=batch]");
  if ((await firstOf(s, [".wb-new-name", ".wb-option-new"], 10000)) === ".wb-option-new") await s.click(".wb-option-new");
  await type(s, ".wb-new-name", matter);
  await clickWhenReady(s, ".wb-create-button");
  // The new matter chosen, not one chosen before.
  await s.until(`const o = document.querySelector('.wb-matter-list .wb-option[data-selected=true]'); return !!o && o.textContent.includes(${JSON.stringify(matter)})`, 15000);
  await drop(s, [folder]);
  await s.until(`return document.querySelectorAll('.wb-batch-row').length === ${count}`, 30000);
  await clickWhenReady(s, ".wb-batch-run");
  const seen = await firstOf(s, [".wb-batch-summary", ".wb-batch-error", ".wb-alert"]);
  assert.equal(seen, ".wb-batch-summary", `no summary: ${await textOf(s, ".wb-batch-error, .wb-alert-text")}`);
}

// Each batch row's output, by the input's file name (null for a row without one).
export function batchOutputs(s) {
  return s.run(`const out = {};
    for (const row of document.querySelectorAll('.wb-batch-row')) {
      const o = row.querySelector('.wb-batch-output');
      out[row.dataset.path.split('/').pop()] = o ? o.textContent.replace(/^Output: /, '') : null;
    }
    return out;`);
}

// Starts `program` in a fresh installation (after `prepare`, given the installation; through
// `wrap(installation)`, a program and its arguments, when given), waits for the page (`ready`: a
// selector), skips when `skip` says why or the shell serves none of `commands` yet, runs `body` with
// the session and the installation, and stops everything; `after`, given the installation, runs once
// the program and the driver are stopped, before the installation goes.
export async function withInstall(t, { program, skip, commands, ready, prepare, wrap, after }, body) {
  if (skip) return t.skip(skip);
  const install = await ScratchInstall.create();
  let driver = null;
  let session = null;
  let ran = false;
  try {
    prepare?.(install);
    driver = await Driver.start("WebKitWebDriver", { env: install.env });
    session = await driver.session(program, [], { wrap: wrap?.(install) ?? [] });
    await session.until(`return document.readyState === 'complete' && !!document.querySelector(${JSON.stringify(ready)})`, 20000);
    const served = await session.runAsync(
      `const out = {};
       for (const c of args[0]) out[c] = await window.__zr.invoke(c, {}).then(() => true, (e) => !/not found/.test(String(e && e.message ? e.message : e)));
       return out;`,
      commands,
    );
    const missing = commands.filter((c) => !served[c]);
    if (missing.length > 0) return t.skip(`the shell does not serve ${missing.join(", ")} yet`);
    await body(session, install);
    ran = true;
  } finally {
    await session?.close().catch(() => {});
    driver?.stop();
    try {
      if (ran) await after?.(install);
    } finally {
      install.stop();
    }
  }
}
