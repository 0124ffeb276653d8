// End-to-end runs of one document through the real window: page, bridge, dispatcher, commands,
// pipeline, writers and vault, each run in a fresh scratch installation (ScratchInstall). Dialogs
// cannot be driven, so a file is handed to the page as the shell hands it a drop: the drop notice
// goes through the bridge's receiving hook (window.__zrReceive), the same message the shell's drop
// handling sends. Each run prints its detection, preview and write times as the page sees them.
//
// usage: node --test flow.test.mjs   (under xvfb-run; ZR_DESKTOP_EXE, ZR_REDACT_EXE; needs
// WebKitWebDriver, dbus-daemon, gnome-keyring-daemon, python3 and unzip)
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { missingTools } from "./scratch.mjs";
import { clickWhenReady, doneFiles, drop, idle, openCreate, preview, textOf, toReview, type, waitFor, withInstall as run, write } from "./page_driver.mjs";

const program = process.env.ZR_DESKTOP_EXE;
const tool = process.env.ZR_REDACT_EXE;
// The long commands the runs go through; a shell that does not serve them cannot run the flow.
const FLOW_COMMANDS = ["detect_file", "preview_file", "process_file", "create_matter"];
let skipReason = null;

before(() => {
  assert.ok(program && existsSync(program), `no program at ${program}`);
  assert.ok(tool && existsSync(tool), `no command-line tool at ${tool}`);
  skipReason = missingTools();
});

// ---- fixtures ----------------------------------------------------------------------------------

const NAME = "John Carter";
const EMAIL = "john.carter@example.com";
const PHONE = "+1 415 555 0134";
const LETTER = `Dear Mr. ${NAME},\n\nThank you for your letter. Please write to ${EMAIL} or call ${PHONE}.\n\nKind regards,\nMaria Lopez\n`;
const HOLDER = `desk of ${EMAIL}`;
const COMMENT = "Ask Ann whether the account is closed";

// A Word file with a comment and a tracked insertion and deletion, written by Python's zipfile.
function writeDocx(path) {
  const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
  const R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const parts = {
    "[Content_Types].xml":
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
      '<Override PartName="/word/comments.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"/></Types>',
    "_rels/.rels":
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      `<Relationship Id="rId1" Type="${R}/officeDocument" Target="word/document.xml"/></Relationships>`,
    "word/_rels/document.xml.rels":
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      `<Relationship Id="rId1" Type="${R}/comments" Target="comments.xml"/></Relationships>`,
    "word/document.xml":
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ${W}><w:body>` +
      `<w:p><w:r><w:t xml:space="preserve">Write to ${EMAIL} about the lease.</w:t></w:r></w:p>` +
      '<w:p><w:commentRangeStart w:id="0"/><w:r><w:t xml:space="preserve">The deposit is paid.</w:t></w:r><w:commentRangeEnd w:id="0"/>' +
      '<w:r><w:commentReference w:id="0"/></w:r>' +
      `<w:ins w:id="1" w:author="Ann" w:date="2024-03-01T10:00:00Z"><w:r><w:t xml:space="preserve"> Call ${PHONE} first.</w:t></w:r></w:ins>` +
      '<w:del w:id="2" w:author="Bob" w:date="2024-03-01T10:00:00Z"><w:r><w:delText xml:space="preserve"> Struck words.</w:delText></w:r></w:del></w:p>' +
      "</w:body></w:document>",
    "word/comments.xml":
      `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:comments ${W}><w:comment w:id="0" w:author="Ann" w:date="2024-03-01T10:00:00Z">` +
      `<w:p><w:r><w:t>${COMMENT}</w:t></w:r></w:p></w:comment></w:comments>`,
  };
  const script = "import json,sys,zipfile\nparts=json.load(sys.stdin)\nwith zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n  [z.writestr(n,v) for n,v in parts.items()]\n";
  const r = spawnSync("python3", ["-c", script, path], { input: JSON.stringify(parts), encoding: "utf8" });
  assert.equal(r.status, 0, `python3 could not write the Word file: ${r.stderr}`);
}

// ---- page driving ------------------------------------------------------------------------------

const withInstall = (t, body, prepare) =>
  run(t, { program, skip: skipReason, commands: FLOW_COMMANDS, ready: ".wb-pick-button", prepare }, body);

// The page's geometry checks (desktop/ui/tests/support/geometry.js), run in the real web view.
const GEOMETRY = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../../../ui/tests/support/geometry.js"), "utf8");
const SHOTS = process.env.ZR_SHOTS ?? join(process.cwd(), "screenshots");

async function geometry(s, what, fn, ...args) {
  await s.run(`${GEOMETRY}; return null`);
  const problems = await s.runAsync(`return await globalThis.zrGeometry[args[0]](...args[1])`, fn, args);
  assert.deepEqual(problems, [], `${what}: ${fn}`);
}

async function screenshot(s, name) {
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await s.req("GET", "/screenshot"), "base64"));
}

async function resize(s, width, height) {
  await s.req("POST", "/window/rect", { width, height });
  await s.until(`return Math.abs(window.innerWidth - ${width}) < 40 && Math.abs(window.innerHeight - ${height}) < 80`, 5000);
}

const timings = (run, ms) =>
  console.log(`timing ${run}: detection ${ms.detection} ms, preview ${ms.preview} ms, write ${ms.write} ms`);

// ---- the runs ----------------------------------------------------------------------------------

test("a letter: pick, new matter, review, write; the output holds none of the values and its report verifies", (t) =>
  withInstall(t, async (s, install) => {
    const path = join(install.docs, "letter.txt");
    writeFileSync(path, LETTER);
    const ms = { detection: await toReview(s, path, "Carter letters") };
    // The name is not found by the rules: the must-redact list takes it, and detection runs again.
    await type(s, ".wb-deny-input", NAME);
    await clickWhenReady(s, ".wb-deny-button");
    await waitFor(s, `.wb-token[data-term="${NAME}"]`);
    await idle(s);
    await waitFor(s, `.wb-entity[data-entity="${NAME}"]`);
    ms.preview = await preview(s);
    const w = await write(s);
    assert.equal(w.seen, ".wb-done", `no done step: ${await textOf(s, ".wb-alert-text, .wb-refusal")}`);
    ms.write = w.ms;
    timings("letter.txt", ms);

    const { output, report } = await doneFiles(s);
    assert.equal(output, join(install.docs, "Redacted", "letter.redacted.txt"));
    const written = readFileSync(output, "utf8");
    for (const value of [NAME, EMAIL, PHONE]) assert.ok(!written.includes(value), `${value} is still in the output`);
    assert.ok(report && existsSync(report), `no report at ${report}`);
    const verified = install.run(tool, ["verify", report]);
    assert.equal(verified.status, 0, `verify: ${verified.stdout}${verified.stderr}`);
    assert.equal(readFileSync(path, "utf8"), LETTER, "the original is untouched");
  }));

test("a Word file with a comment and tracked changes: marks in the layout, a sound output without them", (t) =>
  withInstall(t, async (s, install) => {
    const path = join(install.docs, "lease.docx");
    writeDocx(path);
    const ms = { detection: await toReview(s, path, "Lease") };
    // The original pane renders the Word layout and marks the detections in it.
    await s.until("return !!document.querySelector('.wb-layout-preview[data-status=ok][data-mode=layout]')", 20000);
    const marks = await s.run(
      "return [...(CSS.highlights?.values() ?? [])].reduce((n, h) => n + h.size, 0) + document.querySelectorAll('.wb-layout-preview .wb-para-hit').length",
    );
    assert.ok(marks >= 2, `marks in the layout preview: ${marks}`);
    ms.preview = await preview(s);
    const w = await write(s);
    assert.equal(w.seen, ".wb-done", `no done step: ${await textOf(s, ".wb-alert-text, .wb-refusal")}`);
    ms.write = w.ms;
    timings("lease.docx", ms);

    const { output } = await doneFiles(s);
    const tested = spawnSync("unzip", ["-t", output], { encoding: "utf8" });
    assert.equal(tested.status, 0, tested.stdout);
    const listed = spawnSync("unzip", ["-l", output], { encoding: "utf8" }).stdout;
    assert.ok(!listed.includes("comments.xml"), listed);
    const everything = spawnSync("unzip", ["-p", output], { encoding: "utf8", maxBuffer: 1 << 24 }).stdout;
    for (const gone of [COMMENT, EMAIL, PHONE, "w:ins ", "w:del ", "commentReference"]) {
      assert.ok(!everything.includes(gone), `${gone} is still in the output`);
    }
  }));

test("a value inside a never-redact term: the write is refused, deciding inside and settling lets the next write through", (t) =>
  withInstall(t, async (s, install) => {
    const path = join(install.docs, "mail.txt");
    writeFileSync(path, `Contact: ${EMAIL}\n\nThe ${HOLDER} is closed.\n`);
    const ms = { detection: await toReview(s, path, "Mail", { create: false }) };
    ms.preview = await preview(s);
    const refused = await write(s);
    assert.equal(refused.seen, ".wb-refusal", `not refused: ${await textOf(s, ".wb-alert-text")}`);
    assert.equal(await s.run("return !!document.querySelector('.wb-gate')"), false);
    assert.ok((await textOf(s, ".wb-refusal")).includes(EMAIL), "the card names the value");
    await clickWhenReady(s, ".wb-choice[data-choice=inside]");
    await clickWhenReady(s, ".wb-settle");
    await idle(s);
    const w = await write(s);
    assert.equal(w.seen, ".wb-done", `no done step: ${await textOf(s, ".wb-alert-text, .wb-refusal")}`);
    ms.write = refused.ms + w.ms;
    timings("mail.txt", ms);
    const { output } = await doneFiles(s);
    assert.ok(!readFileSync(output, "utf8").includes(EMAIL), "the value is still in the output");
  }, (install) => {
    // The matter and its never-redact term come from the command-line tool, in the same vault.
    for (const args of [["matter", "new", "Mail"], ["allow", "add", HOLDER, "--matter", "Mail"]]) {
      const r = install.run(tool, args);
      assert.equal(r.status, 0, `${args.join(" ")}: ${r.stdout}${r.stderr}`);
    }
  }));

test("the window keeps answering during a long detection: language, commands, cancel and the alert card", (t) =>
  withInstall(t, async (s, install) => {
    const path = join(install.docs, "long.txt");
    const lines = [];
    // Long enough to be still running when it is cancelled (about 7 s in the release tool).
    for (let i = 0; i < 60000; i++) lines.push(`Line ${i}: write to person${i}@example.com or call +1 415 555 ${String(i % 10000).padStart(4, "0")}.`);
    writeFileSync(path, lines.join("\n"));
    await drop(s, [path]);
    await waitFor(s, ".wb-next");
    await openCreate(s);
    await type(s, ".wb-new-name", "Long");
    await clickWhenReady(s, ".wb-create-button");
    await clickWhenReady(s, ".wb-next");
    await clickWhenReady(s, ".wb-detect");
    await waitFor(s, ".wb-task", 5000);

    // The page's language follows a choice while the detection runs.
    const before = await textOf(s, ".wb-task h2");
    await s.run("const e = document.querySelector('.wb-lang'); e.value = 'fr'; e.dispatchEvent(new Event('change', { bubbles: true }))");
    // (A detection that ends first takes its heading with it.)
    await s.until(`const h = document.querySelector('.wb-task h2'); return document.documentElement.lang === 'fr' && (!h || h.textContent !== ${JSON.stringify(before)})`, 3000);
    assert.equal(await s.run("return document.documentElement.lang"), "fr");
    // A synchronous command answers at once.
    const t0 = Date.now();
    const info = await s.runAsync("return await window.__zr.invoke('app_info', {})");
    assert.ok(info.appVersion, JSON.stringify(info));
    const answered = Date.now() - t0;
    assert.ok(answered < 3000, `app_info took ${answered} ms during detection`);
    const stillRunning = await s.run("return !!document.querySelector('.wb-task')");

    // Cancel stops it: back at step 3, nothing in the alert card.
    let stopped = null;
    if (stillRunning) {
      await clickWhenReady(s, ".wb-task-cancel");
      const c0 = Date.now();
      await s.until("return !document.querySelector('.wb-task')", 60000);
      stopped = Date.now() - c0;
      assert.equal(await s.run("return !!document.querySelector('.wb-alert')"), false, "a cancelled detection shows nothing");
      assert.ok(await s.run("return !!document.querySelector('.wb-detect')"), "the flow stays at step 3");
    }
    // The alert card still works: a refused drop at the matter step shows its text.
    await clickWhenReady(s, ".wb-back");
    await drop(s, [join(install.docs, "a.exe")]);
    await waitFor(s, ".wb-alert", 3000);
    assert.match(await textOf(s, ".wb-alert-text"), /a\.exe/);
    console.log(`timing long.txt: app_info answered in ${answered} ms during detection, ${stillRunning ? `cancel took ${stopped} ms` : "detection had ended"}`);
  }));


test("the window at its first size and its smallest: rows reachable, actions in view, list beside the previews", (t) =>
  withInstall(t, async (s, install) => {
    const path = join(install.docs, "parties.txt");
    const lines = [];
    for (let i = 0; i < 24; i++) lines.push(`Party ${i}: write to party${i}@example.com or call +1 415 555 01${String(i).padStart(2, "0")}; the lessee’s copy.`);
    writeFileSync(path, lines.join("\n\n"));
    await toReview(s, path, "Parties");
    await idle(s);
    for (const [width, height] of [[1280, 860], [900, 600]]) {
      const at = `${width}x${height}`;
      await resize(s, width, height);
      await screenshot(s, `window-4-review-${at}`);
      await geometry(s, `review ${at}`, "inView", [".wb-apply", ".wb-back"]);
      await geometry(s, `review ${at}`, "rowsReachable", ".wb-entity");
      // The list and the previews stand side by side from a page width of 80rem.
      const wide = await s.run("return window.matchMedia('(min-width: 80rem)').matches");
      await geometry(s, `review ${at}`, wide ? "sideBySide" : "stacked", ".wb-review-card", ".wb-preview-card");
      await geometry(s, `review ${at}`, "latinFace", ".wb-review-card p");
      await geometry(s, `review ${at}`, "apart", ["button", "select"]);
    }
    const w = await write(s);
    assert.equal(w.seen, ".wb-done", `no done step: ${await textOf(s, ".wb-alert-text, .wb-refusal")}`);
    for (const [width, height] of [[1280, 860], [900, 600]]) {
      const at = `${width}x${height}`;
      await resize(s, width, height);
      await screenshot(s, `window-5-done-${at}`);
      await geometry(s, `done ${at}`, "inView", [".wb-done-again"]);
      await geometry(s, `done ${at}`, "apart", ["button", "select", ".wb-file-name", ".wb-done-path"]);
      await geometry(s, `done ${at}`, "figuresOnOneLine", ".wb-stat");
    }
  }));
