import { test } from "node:test";
import assert from "node:assert/strict";
import { contract, useBridge } from "../support/bridge.mjs";
import * as c from "../../src/commands.js";
import { orderedReceiver } from "../../src/bridge.js";

test("progressPercent", () => {
  const cases = [
    [{ done: 3, total: 7 }, 42],
    [{ done: 0, total: 0 }, null],
    [{ done: 9, total: 7 }, 100],
    [{ done: -2, total: 7 }, 0],
    [{ done: null, total: 7 }, null],
    [{ done: 3, total: null }, null],
    [{ done: 1, total: -1 }, null],
    [null, null],
  ];
  for (const [p, want] of cases) assert.equal(c.progressPercent(p), want, JSON.stringify(p));
});

test("pageProgress", () => {
  const cases = [
    [{ unit: "page", done: 1, total: 1 }, null],
    [{ unit: "page", done: 5, total: 3 }, { done: 3, total: 3 }],
    [{ unit: "page", done: -1, total: 4 }, { done: 0, total: 4 }],
    [{ unit: "page", done: 2, total: 4 }, { done: 2, total: 4 }],
    [{ unit: null, done: 2, total: 4 }, null],
    [{ unit: "page", done: null, total: 4 }, null],
    [null, null],
  ];
  for (const [p, want] of cases) assert.deepEqual(c.pageProgress(p), want, JSON.stringify(p));
});

test("formatClock", () => {
  const cases = [
    [59_999, "0:59"],
    [60_000, "1:00"],
    [7_000, "0:07"],
    [750_000, "12:30"],
    [-5_000, "0:00"],
  ];
  for (const [ms, want] of cases) assert.equal(c.formatClock(ms), want, String(ms));
});

test("task record: stages in order of first arrival, done only before the current stage", () => {
  let task = c.newTask("detect", 1000);
  assert.equal(c.isStageDone(task, "read"), false);
  task = c.withProgress(task, { stage: "read", done: null, total: null, unit: null });
  assert.equal(c.isStageDone(task, "read"), false);
  task = c.withProgress(task, { stage: "names", done: null, total: null, unit: null });
  assert.equal(c.isStageDone(task, "read"), true);
  assert.equal(c.isStageDone(task, "names"), false);
  task = c.withProgress(task, { stage: "read", done: 1, total: 2, unit: "page" });
  assert.deepEqual(task.stages, ["read", "names"]);
  assert.equal(c.isStageDone(task, "read"), false);
  assert.equal(c.isStageDone(task, "model"), false);
});

test("task record: ids count up, operations leave their input alone, apply cannot be cancelled", () => {
  const a = c.newTask("detect", 1);
  const b = c.newTask("apply", 2);
  assert.equal(b.id, a.id + 1);
  const cancelling = c.markCancelling(a);
  assert.equal(cancelling.cancelling, true);
  assert.equal(a.cancelling, false);
  assert.equal(c.markCancelling(b), b);
  const settled = c.markSettled(a);
  assert.equal(c.canCancel(settled), false);
  assert.equal(c.markCancelling(settled).cancelling, false);
  assert.equal(a.settled, false);
});

test("denyKindForLabel matches exactly", () => {
  const cases = [
    [undefined, "auto"],
    [null, "auto"],
    ["ORG", "auto"],
    ["PERSON", "auto"],
    ["organisation", "auto"],
    ["organization", "org"],
    ["person", "person"],
    ["address", "address"],
    ["CODENAME", "codename"],
    ["codename", "auto"],
    ["toString", "auto"],
  ];
  for (const [label, want] of cases) assert.equal(c.denyKindForLabel(label), want, String(label));
});

test("failureText: a text as it is, any record by its message", () => {
  const cases = [
    ["disk full", "disk full"],
    [{ kind: "invalid_argument", command: "get_lexicon", key: "matterId", message: "bad matterId" }, "bad matterId"],
    [{ kind: "not_found", message: "no command x" }, "no command x"],
    [{ message: "unreadable", cancelled: false }, "unreadable"],
    [new Error("broke"), "broke"],
    [{ kind: "odd" }, "[object Object]"],
    [null, "null"],
  ];
  for (const [failure, want] of cases) assert.equal(c.failureText(failure), want, JSON.stringify(failure));
});

test("failures of detection and preview", async () => {
  const cases = [
    [{ message: "stopped", cancelled: true }, (e) => e instanceof c.TaskCancelled && e.message === "cancelled" && e.name === "TaskCancelled"],
    [{ message: "no such file", cancelled: false }, (e) => e === "no such file"],
    ["missing key path", (e) => e === "missing key path"],
    [null, (e) => e === null],
    [{ cancelled: true }, (e) => typeof e === "object" && e.cancelled === true && !(e instanceof c.TaskCancelled)],
  ];
  for (const [failure, check] of cases) {
    useBridge({ answers: { detect_file: { $reject: failure }, preview_file: { $reject: failure } } });
    for (const run of [() => c.detectFile({ matterId: "m", path: "/a.docx", preset: "upload" }), () => c.previewFile({ matterId: "m", path: "/a.docx", preset: "upload", selected: [], merges: [], fingerprint: "f" })]) {
      const error = await run().then(() => assert.fail("resolved"), (e) => e);
      assert.ok(check(error), JSON.stringify(failure));
    }
  }
});

test("failures of process_file: a refusal is an answer", async () => {
  const args = { matterId: "m", path: "/a.docx", preset: "upload", selected: [0], merges: [], fingerprint: "f" };
  const refusal = { summary: "1 survivor", survivors: [{ text: "Acme" }], conflicts: [] };
  useBridge({ answers: { process_file: { $reject: { message: "refused", refusal } } } });
  assert.deepEqual(await c.processFile(args), { ...refusal, refused: true });

  useBridge({ answers: { process_file: { $reject: { message: "disk full", refusal: null } } } });
  assert.equal(await c.processFile(args).catch((e) => e), "disk full");

  useBridge({ answers: { process_file: { $reject: { message: "stopped", cancelled: true, refusal: null } } } });
  assert.equal(await c.processFile(args).catch((e) => e), "stopped");

  useBridge({ answers: { process_file: { outputPath: "/out.docx" } } });
  assert.deepEqual(await c.processFile(args), { outputPath: "/out.docx" });
});

test("progress reaches the handler in the core's order, once each", async () => {
  const messages = [0, 1, 2, 3].map((i) => ({ stage: "read", done: i, total: 3, unit: "page" }));
  useBridge({
    answers: { detect_file: { paragraphs: [] } },
    progress: { detect_file: [[2, messages[2]], [0, messages[0]], [0, messages[0]], [1, messages[1]], [3, messages[3]], [1, messages[1]]] },
  });
  const got = [];
  await c.detectFile({ matterId: "m", path: "/a.pdf", preset: "upload" }, (m) => got.push(m));
  assert.deepEqual(got, messages);

  const later = [];
  const receive = orderedReceiver((m) => later.push(m));
  receive(1, "b");
  receive("x", "bad");
  assert.deepEqual(later, []);
  receive(0, "a");
  assert.deepEqual(later, ["a", "b"]);
});

test("every wrapper sends exactly its command's keys", async () => {
  const bridge = useBridge({ answers: {} });
  const task = { matterId: "m", path: "/a.docx", preset: "upload", selected: [1], merges: [[0, 2]], fingerprint: "f" };
  const calls = [
    c.listMatters(), c.createMatter("A", "auto"), c.renameMatter("m", "B"), c.deleteMatter("m"), c.followDocuments("m"),
    c.systemLanguage(), c.setUiLanguage("fr"),
    c.detectFile({ matterId: "m", path: "/a", preset: "upload", extra: 1 }), c.previewFile(task), c.processFile(task), c.cancelTask(),
    c.previewDoc("/a.docx"), c.pdfPagePreview("/a.pdf", 0, 800, []),
    c.getLexicon("m"), c.addDenyTerms("m", ["x"]), c.setDenyTermKind("m", "x", "person"), c.addAllowTerms("m", ["y"]),
    c.removeLexiconTerm("m", "deny", "x"), c.clearLexicon("m", "allow"), c.getGlobalAllowTerms(), c.addGlobalAllowTerms(["z"]),
    c.removeGlobalAllowTerm("z"), c.clearGlobalAllowTerms(),
    c.getDateShift("m"), c.setDateShift("m", true), c.getReportLang("m"), c.setReportLang("m", null),
    c.checkRefill("m", "/r"), c.refillFile("m", "/r"), c.clearOutputRecords("m"), c.verifyReport("/r.json"),
    c.expandBatchInputs(["/d"]), c.startBatch({ matterId: "m", preset: "share", paths: ["/d"], ticks: "auto", restart: false }), c.cancelBatch(),
    c.getNerStatus(), c.loadNer(), c.configureNer({ disabled: false }), c.getOcrStatus(), c.configureOcr({ disabled: true }),
    c.getPdfStatus(), c.configurePdf(null), c.setPdfRasterOnly(true), c.rulePackStatus(), c.resetRulePack(), c.removeOverlayPack(),
    c.importRulePack("/rules.json"), c.importOverlayPack("/overlay.json"), c.appInfo(), c.thirdPartyNotices(),
    c.getUpdateSettings(), c.setUpdateSettings("  ", true), c.checkUpdate(), c.installUpdate(), c.getHandoff(),
    c.setHandoffEndpoint(" https://x.example/p "), c.sendToZoreradi("/o"), c.openOutput("/o"), c.revealOutput("/o"),
    c.getEmlPolicy(), c.setEmlPolicy(2, ["pdf"]), c.getKeepChartData(), c.setKeepChartData(false),
    c.getUsageStats(), c.clearUsageStats(), c.setUsageStats(true), c.exportUsageStats("/u.csv"),
  ];
  await Promise.all(calls);
  assert.deepEqual(bridge.keyErrors, []);
  assert.deepEqual(new Set(bridge.calls.map((x) => x.command)), new Set(Object.keys(contract)));

  const args = (command) => bridge.callsOf(command)[0].args;
  assert.deepEqual(args("add_deny_terms_cmd"), { matterId: "m", terms: ["x"], kind: "auto" });
  assert.deepEqual(args("set_update_settings"), { endpoint: null, autoCheck: true });
  assert.deepEqual(args("set_handoff_endpoint"), { endpoint: "https://x.example/p" });
  assert.deepEqual(args("configure_ner"), { modelDir: null, ortDylib: null, disabled: false });
  assert.deepEqual(args("set_report_lang"), { matterId: "m", lang: null });
});

test("dialogs: filters, and answers of other types count as cancel", async () => {
  const cases = [
    [() => c.pickDocuments("Documents"), null, []],
    [() => c.pickDocuments("Documents"), "/a.docx", ["/a.docx"]],
    [() => c.pickDocuments("Documents"), ["/a.docx", "/b.pdf"], ["/a.docx", "/b.pdf"]],
    [() => c.pickDocuments(), 7, []],
    [() => c.pickDocument(), ["/a.docx"], null],
    [() => c.pickDocument(), "/a.docx", "/a.docx"],
    [() => c.pickFolder(), "/d", "/d"],
    [() => c.pickReport(), { path: "/r" }, null],
    [() => c.pickCsvTarget(), "/u.csv", "/u.csv"],
  ];
  for (const [pick, given, want] of cases) {
    useBridge({ dialogs: [given] });
    assert.deepEqual(await pick(), want, JSON.stringify(given));
  }

  const bridge = useBridge({});
  await c.pickDocuments("Documents");
  await c.pickDocument();
  await c.pickRuntimeLibrary("Runtime library");
  await c.pickPack();
  await c.pickReport();
  await c.pickFolder();
  await c.pickCsvTarget("CSV spreadsheet");
  const [several, one, runtime, pack, report, folder, csv] = bridge.dialogs;
  assert.deepEqual(several.options, { multiple: true, directory: false, filters: [{ name: "Documents", extensions: ["docx", "xlsx", "pptx", "pdf", "txt", "md", "eml"] }] });
  assert.equal(one.options.filters[0].name, "文档");
  assert.deepEqual(runtime.options.filters, [{ name: "Runtime library", extensions: ["dll", "so", "dylib"] }]);
  assert.deepEqual(pack.options.filters, [{ name: "规则包", extensions: ["json"] }]);
  assert.deepEqual(report.options.filters, [{ name: "脱敏报告", extensions: ["json", "pdf"] }]);
  assert.deepEqual(folder.options, { multiple: false, directory: true });
  assert.deepEqual(csv, { kind: "save", options: { defaultPath: "diva-redact-usage.csv", filters: [{ name: "CSV spreadsheet", extensions: ["csv"] }] } });
});

test("events: batch payloads unchanged, update notices, drops reduced to three kinds", async () => {
  const bridge = useBridge({});
  const batch = [];
  const stopBatch = await c.onBatchEvent((p) => batch.push(p));
  bridge.emit("batch-event", { kind: "started", total: 3 });
  stopBatch();
  bridge.emit("batch-event", { kind: "finished" });
  assert.deepEqual(batch, [{ kind: "started", total: 3 }]);

  const updates = [];
  const stopUpdates = await c.onUpdateEvents((n) => updates.push(n));
  bridge.emit("update-progress", { downloaded: 10, total: null, done: false });
  bridge.emit("update-progress", { done: true });
  bridge.emit("update-available", { version: "0.6.0", notes: "<b>notes</b>" });
  stopUpdates();
  assert.equal(bridge.listening("update-progress") + bridge.listening("update-available"), 0);
  assert.deepEqual(updates, [
    { kind: "progress", downloaded: 10, total: null, done: false },
    { kind: "progress", downloaded: 0, total: null, done: true },
    { kind: "available", version: "0.6.0", notes: "<b>notes</b>" },
  ]);

  const drops = [];
  const stopDrops = await c.onDropEvents((n) => drops.push(n));
  for (const e of [{ type: "enter", paths: ["/a"], position: { x: 1, y: 2 } }, { type: "over", position: { x: 3, y: 4 } }, { type: "drop", paths: ["/a", "/b"], position: {} }, { type: "leave" }, { type: "other" }]) {
    bridge.drop(e);
  }
  stopDrops();
  assert.deepEqual(drops, [{ kind: "over" }, { kind: "over" }, { kind: "drop", paths: ["/a", "/b"] }, { kind: "leave" }]);
});
