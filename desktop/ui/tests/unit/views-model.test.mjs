// The pure rules of the batch, verify and settings views.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  batchRows, freshBatch, looksLikeFile, onEvent, resumeLines, rowStatus, skippedNames, unfinished, fixedCount,
} from "../../src/views/batch-model.js";
import { formatReportTime } from "../../src/views/report-time.js";
import { depthOf, nerState, ocrState, pdfState, progressLine, toggledTypes } from "../../src/views/settings-model.js";

test("paths that look like files, and the dropped ones reported by name", () => {
  const cases = [
    ["/a/b.docx", true],
    ["/a/b.d/folder", false],
    ["/a/trailing.", false],
    ["C:\\in\\x.TXT", true],
    ["/a/.env", true],
  ];
  for (const [path, want] of cases) assert.equal(looksLikeFile(path), want, path);
  const answer = [{ path: "/in/a.docx", fileName: "a.docx" }, { path: "/in/dir/c.txt", fileName: "c.txt" }];
  assert.deepEqual(skippedNames(["/in/a.docx", "/in/dir", "/in/a.redacted.docx", "/x/photo.png"], answer), ["a.redacted.docx", "photo.png"]);
});

test("events: items land at their position; finished and error end the run", () => {
  let b = { ...freshBatch(), inputs: [1, 2, 3].map((n) => ({ path: `/f${n}.txt`, fileName: `f${n}.txt` })) };
  b = onEvent(b, { kind: "started", total: 3 });
  assert.equal(b.running, true);
  b = onEvent(b, { kind: "item", index: 0, item: { path: "/f1.txt", status: "done" } });
  assert.deepEqual(batchRows(b).map((r) => rowStatus(r, b)[0]), ["batchStatusDone", "batchStatusWorking", "batchStatusPending"]);
  const late = onEvent(b, { kind: "item", index: 2, item: { path: "/f3.txt", status: "failed" } });
  assert.equal(late.items[1], undefined, "each item at its own position");
  assert.equal(late.items[2].status, "failed");
  const stopped = onEvent(b, { kind: "error", message: "disk full" });
  assert.deepEqual([stopped.running, stopped.error, stopped.items.length], [false, "disk full", 1]);
  assert.deepEqual(batchRows(stopped).map((r) => rowStatus(r, stopped)[0]), ["batchStatusDone", "batchStatusPending", "batchStatusPending"]);
  const ended = onEvent(b, { kind: "finished", summary: { items: [] } });
  assert.deepEqual([ended.running, ended.summary], [false, { items: [] }]);
});

test("row status texts and tones", () => {
  const b = { ...freshBatch(), fixed: new Map([["/r.txt", {}]]) };
  const row = (status, path = "/x.txt") => ({ path, index: 0, item: { path, status } });
  assert.deepEqual(rowStatus(row("done"), b), ["batchStatusDone", "ok"]);
  assert.deepEqual(rowStatus(row("skipped"), b), ["batchStatusSkipped", "ok"]);
  assert.deepEqual(rowStatus(row("failed"), b), ["batchStatusFailed", "danger"]);
  assert.deepEqual(rowStatus(row("cancelled"), b), ["batchStatusCancelled", "none"]);
  assert.deepEqual(rowStatus(row("weird"), b), ["batchStatusCancelled", "none"]);
  assert.deepEqual(rowStatus(row("failed", "/r.txt"), b), ["batchStatusDone", "ok"], "a repaired file shows done");
});

test("resume lines", () => {
  const cases = [
    [{ restart: true, skipped: 4, resumeReset: "rules" }, ["batchResumeRestart"]],
    [{ restart: false, skipped: 2, resumeReset: "app" }, ["batchResumeSkipped", "batchResumeResetApp"]],
    [{ restart: false, skipped: 0, resumeReset: "settings" }, ["batchResumeResetSettings"]],
    [{ restart: false, skipped: 0, resumeReset: "unreadable" }, ["batchResumeResetUnreadable"]],
    [{ restart: false, skipped: 0, resumeReset: "toString" }, []],
    [{ restart: false, skipped: 0 }, []],
  ];
  for (const [summary, keys] of cases) assert.deepEqual(resumeLines(summary).map(([k]) => k), keys, JSON.stringify(summary));
  assert.deepEqual(resumeLines({ skipped: 3 })[0][1], { n: 3 });
});

test("a retry takes the unfinished files not repaired since", () => {
  const summary = {
    items: [
      { path: "/a", status: "done" }, { path: "/b", status: "failed" }, { path: "/c", status: "failed" },
      { path: "/d", status: "cancelled" }, { path: "/e", status: "skipped" },
    ],
  };
  const fixed = new Map([["/b", {}]]);
  assert.deepEqual(unfinished(summary, fixed).map((i) => i.path), ["/c", "/d"]);
  assert.equal(fixedCount(summary, fixed), 1);
});

test("report time in the page language's order", () => {
  const unix = 1_700_000_000; // 2023-11-14 22:13 UTC
  assert.equal(formatReportTime("en", unix, "UTC"), "14/11/2023, 22:13");
  assert.match(formatReportTime("zh", unix, "UTC"), /^2023\/11\/14 22:13$/);
  assert.match(formatReportTime("fr", unix, "UTC"), /^14\/11\/2023.*22:13$/);
});

test("status pills", () => {
  const ner = (o) => nerState({ disabled: false, source: "auto", loaded: false, effectiveModelDir: "/m", ...o });
  assert.deepEqual(ner({ disabled: true }), ["nerStateDisabled", "none"]);
  assert.deepEqual(ner({ source: "disabled" }), ["nerStateDisabled", "none"]);
  assert.deepEqual(ner({ source: "none", effectiveModelDir: null }), ["nerStateNone", "warn"]);
  assert.deepEqual(ner({ loaded: true, source: "env" }), ["nerStateReady", "ok"]);
  assert.deepEqual(ner({}), ["nerStateAuto", "ok"]);
  assert.deepEqual(ner({ source: "env" }), ["nerStateEnv", "ok"]);
  assert.deepEqual(ner({ source: "explicit", effectiveModelDir: null }), ["nerStateExplicit", "warn"]);
  const ocr = (o) => ocrState({ disabled: false, source: "auto", effectiveModelDir: "/o", ...o });
  assert.deepEqual(ocr({ disabled: true }), ["ocrStateDisabled", "none"]);
  assert.deepEqual(ocr({ source: "none", effectiveModelDir: null }), ["ocrStateNone", "warn"]);
  assert.deepEqual(ocr({ source: "explicit" }), ["ocrStateExplicit", "ok"]);
  assert.deepEqual(pdfState({ source: "auto", effectiveLibrary: "/p.so" }), ["pdfStateAuto", "ok"]);
  assert.deepEqual(pdfState({ source: "other", effectiveLibrary: null }), ["pdfStateNone", "warn"]);
});

test("install progress: megabytes rounded; a finished download is installing", () => {
  assert.deepEqual(progressLine({ done: 1_572_864, total: null, finished: false }), ["updProgressUnknown", { done: 2 }]);
  assert.deepEqual(progressLine({ done: 524_288, total: 10_485_760, finished: false }), ["updProgress", { done: 1, total: 10 }]);
  assert.deepEqual(progressLine({ done: 5, total: 5, finished: true }), ["updProgressDone", {}]);
  assert.equal(progressLine(null), null);
});

test("attachment depth: only a whole number from 0 to 5", () => {
  const cases = [["3", 3], ["0", 0], ["5", 5], ["05", 5], ["", null], ["6", null], ["-1", null], ["2.5", null], ["1e0", null], [" 4 ", 4]];
  for (const [text, want] of cases) assert.equal(depthOf(text), want, JSON.stringify(text));
});

test("attachment types toggle at the end or out", () => {
  assert.deepEqual(toggledTypes(["docx", "pdf"], "pdf"), ["docx"]);
  assert.deepEqual(toggledTypes(["pdf"], "docx"), ["pdf", "docx"]);
  assert.deepEqual(toggledTypes(["pdf"], "pdf"), []);
});
