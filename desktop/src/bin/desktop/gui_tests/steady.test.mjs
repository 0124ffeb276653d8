// The review list holds still on a loaded machine. The program (and WebKit's processes it starts)
// runs on two cores that busy loops keep busy as well. For each document of the table, a recorder
// in the page (desktop/ui/tests/support/steady.js) measures, from the first moment the detection's
// results are in the page until the late answers that follow (the Word layout, the PDF page images,
// the redacted preview) have all come and nothing more has been asked of the core for a while, the
// list's box, the box of every row a person can aim at in it and the controls under it: none may move
// by more than 2 px. As soon as the list shows, the Keep button of the last row in view is clicked
// with a single WebDriver click that does not wait for the page to stand still: it must reach the
// button and set the row to Keep. No click of a run may need the driver's retry (`Session.retries`).
//
// usage: node --test steady.test.mjs   (under xvfb-run; ZR_DESKTOP_EXE; needs WebKitWebDriver, taskset,
// dbus-daemon, gnome-keyring-daemon, pango-view and /usr/bin/python3 with python-docx)
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { missingTools } from "./scratch.mjs";
import { sleep } from "./webdriver.mjs";
import { clickWhenReady, drop, firstOf, openCreate, textOf, type, waitFor, withInstall } from "./page_driver.mjs";

const program = process.env.ZR_DESKTOP_EXE;
const COMMANDS = ["detect_file", "preview_file", "preview_doc", "pdf_page_preview", "create_matter"];
const STEADY = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../../ui/tests/support/steady.js"), "utf8");
const PYTHON = "/usr/bin/python3";
const SLACK_PX = 2;
// The recording ends once the page has asked nothing of the core for QUIET_MS, and not before
// MIN_MS after the list first showed.
const QUIET_MS = 2500;
const MIN_MS = 4000;
let skipReason = null;

before(() => {
  assert.ok(program && existsSync(program), `no program at ${program}`);
  skipReason = missingTools();
  for (const tool of ["taskset", "pango-view"]) {
    if (!skipReason && spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) skipReason = `${tool} is not installed (scripts/setup)`;
  }
});

// ---- fixtures ----------------------------------------------------------------------------------

const LETTER = "Dear Mr. Carter,\n\nSee http://192.0.2.1/terms and https://www.example.com/a.png, or write to john.carter@example.com.\n";
const PARTIES = Array.from({ length: 24 }, (_, i) =>
  `Party ${i}: write to party${i}@example.com or call +1 415 555 01${String(i).padStart(2, "0")}; the lessee’s copy.`).join("\n\n");

function writeWord(path) {
  const script = [
    "import sys, docx",
    "d = docx.Document()",
    "d.add_paragraph('Write to maria.lopez@example.org about the lease of 12 Harbour Road.')",
    "d.add_paragraph('Call +44 20 7946 0958 or write to anna.berg@example.net before Friday.')",
    "t = d.add_table(rows=1, cols=2)",
    "t.cell(0, 0).text = 'Tenant'",
    "t.cell(0, 1).text = 'peter.holm@example.com'",
    "d.save(sys.argv[1])",
  ].join("\n");
  const r = spawnSync(PYTHON, ["-c", script, path], { encoding: "utf8" });
  assert.equal(r.status, 0, `python-docx could not write the Word file: ${r.stderr}`);
}

function writePdf(path) {
  const text = `${path}.txt`;
  writeFileSync(text, "Dear Mr. Carter,\n\nPlease write to john.carter@example.com or call +1 415 555 0134.\nInvoice for maria.lopez@example.org.\n");
  const r = spawnSync("pango-view", ["--no-display", "--font=DejaVu Sans 12", `--output=${path}`, text], { encoding: "utf8" });
  assert.equal(r.status, 0, `pango-view could not write the PDF: ${r.stderr}`);
}

// Each run: the document, the right pane's view (stored as the page stores it), the window's size
// (null: as the program opens it, the previews under the list; 1440 px wide: beside it), and when
// the late answers of that view have come.
const WIDE = { width: 1440, height: 900 };
const CASES = [
  { file: "letter.txt", write: (p) => writeFileSync(p, LETTER), view: "original", size: null, done: "return true" },
  { file: "parties.txt", write: (p) => writeFileSync(p, PARTIES), view: "redacted", size: null, done: "return !!document.querySelector('.wb-after[data-state=ok]')" },
  { file: "lease.docx", write: writeWord, view: "original", size: WIDE, done: "return !!document.querySelector('.wb-layout-preview[data-status=ok][data-mode=layout]')" },
  { file: "letter.pdf", write: writePdf, view: "compare", size: WIDE, done: "return !!document.querySelector('.wb-pdf-page img') && !!document.querySelector('.wb-after[data-state=ok]')" },
];

// ---- load --------------------------------------------------------------------------------------

// The last two CPUs this process may run on.
function twoCores() {
  const list = readFileSync("/proc/self/status", "utf8").match(/^Cpus_allowed_list:\s*(\S+)/m)[1];
  const cpus = list.split(",").flatMap((part) => {
    const [a, b] = part.split("-").map(Number);
    return Array.from({ length: (b ?? a) - a + 1 }, (_, i) => a + i);
  });
  return cpus.slice(-2);
}

// Two busy loops on each of `cores`; answers a function that stops them.
function loadCores(cores) {
  const loops = cores.flatMap((core) =>
    [0, 1].map(() => spawn("taskset", ["-c", String(core), "sh", "-c", "while :; do :; done"], { stdio: "ignore" })));
  return () => {
    for (const loop of loops) loop.kill("SIGKILL");
  };
}

// ---- the runs ----------------------------------------------------------------------------------

// Notes the name of every command the page sends to the core, with its time after the list first
// showed (null before).
const NOTE_COMMANDS = `
  const sent = (window.__zrSent = []);
  const handler = window.webkit.messageHandlers.zr;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text) => {
    try {
      const m = JSON.parse(text);
      sent.push({ command: m.command ?? m.k, ms: globalThis.zrSteady.sinceFirst() });
    } catch {}
    return post(text);
  };
  return true;`;

const keepSelector = (name) => `.wb-entity[data-entity=${JSON.stringify(name)}] .wb-decide button:last-child`;

for (const c of CASES) {
  test(`${c.file}, ${c.view} view${c.size ? `, ${c.size.width} px wide` : ""}: the review list and its rows hold still from their first frame under load`, (t) => {
    const cores = twoCores();
    let unload = () => {};
    return withInstall(
      t,
      {
        program,
        skip: skipReason,
        commands: COMMANDS,
        ready: ".wb-pick-button",
        wrap: () => ["taskset", "-c", cores.join(",")],
        prepare: () => {
          unload = loadCores(cores);
        },
      },
      async (s, install) => {
        try {
          const path = join(install.docs, c.file);
          c.write(path);
          if (c.size) {
            await s.req("POST", "/window/rect", c.size);
            await s.until(`return window.innerWidth === ${c.size.width}`, 5000);
          }
          await s.run("localStorage.setItem('zoreradi-review-view', arguments[0]); location.reload(); return true", c.view).catch(() => {});
          await s.until("return document.readyState === 'complete' && !!document.querySelector('.wb-pick-button')", 30000);
          // The reloaded page listens for drops once its first effects have run.
          for (let i = 0; ; i++) {
            await drop(s, [path]);
            if (await s.until("return !!document.querySelector('.wb-next')", 3000).catch(() => i === 4)) break;
          }
          await waitFor(s, ".wb-next");
          await openCreate(s);
          await type(s, ".wb-new-name", "Steady");
          await clickWhenReady(s, ".wb-create-button");
          await clickWhenReady(s, ".wb-next");
          await waitFor(s, ".wb-detect");
          await s.run(`${STEADY}; return true`);
          await s.run(NOTE_COMMANDS);
          await s.run("return globalThis.zrSteady.start({ also: arguments[0], slack: arguments[1] })", [".wb-preview-button", ".wb-deny-input"], SLACK_PX);
          await clickWhenReady(s, ".wb-detect");
          const seen = await firstOf(s, [".wb-review-list .wb-entity", ".wb-alert"]);
          assert.equal(seen, ".wb-review-list .wb-entity", `detection failed: ${await textOf(s, ".wb-alert-text")}`);

          // At once: the Keep button of the last row whose button is in view, the row that moves
          // most when the rows above it change height.
          const name = await s.run(`const list = document.querySelector('.wb-review-list').getBoundingClientRect();
            const bottom = Math.min(list.bottom, window.innerHeight, document.querySelector('.wb-pagebar')?.getBoundingClientRect().top ?? Infinity);
            let pick = null;
            for (const row of document.querySelectorAll('.wb-review-list .wb-section .wb-entity')) {
              const b = row.querySelector('.wb-decide button:last-child')?.getBoundingClientRect();
              if (b && b.top >= list.top && b.bottom <= bottom) pick = row.dataset.entity;
            }
            return pick;`);
          assert.ok(name, "no row's Keep button is in view");
          const { reached } = await s.clickOnce(keepSelector(name));
          assert.ok(reached, `the click on ${name}'s Keep button did not reach it`);
          await s.until(`return document.querySelector(${JSON.stringify(keepSelector(name))}).getAttribute('aria-checked') === 'true'`, 10000);

          // Until every late answer has come.
          await s.until(`if (!(() => { ${c.done} })()) return false;
            const b = document.querySelector('.wb-apply');
            if (!b || b.disabled || document.querySelector('.wb-task')) return false;
            const now = globalThis.zrSteady.sinceFirst();
            const last = Math.max(0, ...window.__zrSent.map((x) => x.ms ?? 0));
            return now >= ${MIN_MS} && now - last >= ${QUIET_MS};`, 90000);
          const alert = await textOf(s, ".wb-alert-text");
          assert.equal(alert, null, `the page shows an alert: ${alert}`);
          const moved = await s.run("return globalThis.zrSteady.stop()");
          const late = await s.run("return window.__zrSent.filter((x) => x.ms !== null).map((x) => `${x.command}@${x.ms}ms`)");
          console.log(`steady ${c.file} (${c.view}, ${c.size ? `${c.size.width}x${c.size.height}` : "first size"}): ${moved.samples} measures, commands after the list showed: ${late.join(", ") || "none"}`);
          assert.equal(moved.error, null, "the recorder failed");
          assert.ok(moved.samples > 1, `${moved.samples} measures`);
          assert.deepEqual(moved.moves, [], `moved after the first frame that showed the list`);
          assert.equal(s.retries, 0, "a click needed the driver's retry: the page moved under it");
        } finally {
          unload();
        }
      },
    ).finally(() => unload());
  });
}
