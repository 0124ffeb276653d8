// Serves the built page on the loopback address and drives Debian's chromium over
// it, with the scripted bridge injected before the page's script runs.
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const bridgeSource = readFileSync(join(here, "../support/test-bridge.js"), "utf8");
export const contract = JSON.parse(readFileSync(join(here, "../fixtures/commands.json"), "utf8"));

// The policy the shell serves the page with.
const POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8" };

export function serve(dist) {
  const root = resolve(dist);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    if (path === "/favicon.ico") {
      res.writeHead(204).end();
      return;
    }
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root + sep) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "content-security-policy": POLICY });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

export function loadPlaywright(modules) {
  const require = createRequire(join(resolve(modules), "noop.js"));
  return require("playwright-core");
}

// The answers every start-up load gets unless a test says otherwise.
export const START_ANSWERS = {
  system_language: null,
  set_ui_language: null,
  list_matters: { matters: [], unreadable: [] },
  get_ner_status: null,
  get_pdf_status: null,
  get_ocr_status: null,
  app_info: { appVersion: "0.5.1", rulesVersion: "2026.1", ruleCount: 120, settingsPath: "/cfg/settings.json", fixedRuntime: true },
  get_global_allow_terms: [],
  rule_pack_status: null,
  get_eml_policy: null,
  get_keep_chart_data: false,
  get_handoff: null,
  get_update_settings: null,
};

// Notes when the page's first view is in the document, in ms after navigation.
const DRAWN = `new MutationObserver((_, o) => {
  if (document.querySelector("#root > *")) { window.__zrDrawn = performance.now(); o.disconnect(); }
}).observe(document, { childList: true, subtree: true });`;

export async function openPage(browser, origin, scenario, { locale = "en-US" } = {}) {
  const context = await browser.newContext({ locale });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  const full = { contract, ...scenario, answers: { ...START_ANSWERS, ...(scenario.answers ?? {}) } };
  await page.addInitScript({ content: `${bridgeSource}\ninstallTestBridge(${JSON.stringify(full)});\n${DRAWN}` });
  await page.goto(`${origin}/index.html`);
  return {
    page,
    problems,
    calls: (command) => page.evaluate((c) => window.__zrTest.callsOf(c).map((x) => x.args), command),
    allCalls: () => page.evaluate(() => window.__zrTest.calls.map((x) => x.command)),
    keyErrors: () => page.evaluate(() => window.__zrTest.keyErrors),
    close: () => context.close(),
  };
}
