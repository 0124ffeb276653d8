// Driving the app's page through a WebDriver session, and one run of the program in a scratch
// installation, shared by the end-to-end window tests.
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

// Starts `program` in a fresh installation (after `prepare`, given the installation), waits for the
// page (`ready`: a selector), skips when `skip` says why or the shell serves none of `commands` yet,
// runs `body` with the session and the installation, and stops everything.
export async function withInstall(t, { program, skip, commands, ready, prepare }, body) {
  if (skip) return t.skip(skip);
  const install = await ScratchInstall.create();
  let driver = null;
  let session = null;
  try {
    prepare?.(install);
    driver = await Driver.start("WebKitWebDriver", { env: install.env });
    session = await driver.session(program, []);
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
  } finally {
    await session?.close().catch(() => {});
    driver?.stop();
    install.stop();
  }
}
