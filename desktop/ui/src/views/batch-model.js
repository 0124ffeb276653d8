// The batch view's state rules: the queue, the events, the summary's lines and the
// files a retry takes. Every function here is pure.

export const NAME_SEPARATOR = "、";

export function freshBatch() {
  return {
    inputs: [], running: false, total: 0, items: [], summary: null, error: null,
    ticks: "auto", restart: false, fixed: new Map(), repair: null,
  };
}

const pathTail = (path) => String(path ?? "").split(/[/\\]/).pop();

// A path looks like a file when its last part has a dot with something after it.
export function looksLikeFile(path) {
  const tail = pathTail(path);
  const dot = tail.lastIndexOf(".");
  return dot >= 0 && dot < tail.length - 1;
}

// The file names of the new paths that look like files and that the core dropped.
export function skippedNames(added, answer) {
  const kept = new Set((answer ?? []).map((i) => i.path));
  return added.filter((p) => looksLikeFile(p) && !kept.has(p)).map(pathTail);
}

// The state after the core answered the expanded queue.
export function withInputs(b, inputs) {
  const seen = new Set();
  const queue = (inputs ?? []).filter((i) => !seen.has(i.path) && seen.add(i.path));
  return { ...b, inputs: queue, items: [], summary: null, error: null, fixed: new Map(), repair: null };
}

export function cleared(b) {
  return withInputs(b, []);
}

// The state when a run is about to start.
export function starting(b) {
  return { ...b, items: [], summary: null, error: null, fixed: new Map(), repair: null, running: true };
}

// One "batch-event".
export function onEvent(b, e) {
  switch (e?.kind) {
    case "started":
      return { ...b, items: [], summary: null, error: null, total: e.total, running: true };
    case "item": {
      if (!Number.isInteger(e.index) || e.index < 0) return b;
      const items = [...b.items];
      items[e.index] = e.item;
      return { ...b, items };
    }
    case "finished":
      return { ...b, summary: e.summary ?? null, running: false };
    default:
      return { ...b, error: e?.message ?? "", running: false };
  }
}

export const received = (items) => items.filter((i) => i !== undefined && i !== null).length;

// The summary's items a retry takes: neither done nor skipped, and not repaired since.
export function unfinished(summary, fixed) {
  return (summary?.items ?? []).filter((i) => i.status !== "done" && i.status !== "skipped" && !fixed.has(i.path));
}

export function fixedCount(summary, fixed) {
  return (summary?.items ?? []).filter((i) => fixed.has(i.path)).length;
}

const RESET_KEYS = {
  rules: "batchResumeResetRules",
  app: "batchResumeResetApp",
  settings: "batchResumeResetSettings",
  unreadable: "batchResumeResetUnreadable",
};

// The resume lines of a summary, as [key, values].
export function resumeLines(summary) {
  if (!summary) return [];
  if (summary.restart === true) return [["batchResumeRestart", {}]];
  const lines = [];
  if (summary.skipped > 0) lines.push(["batchResumeSkipped", { n: summary.skipped }]);
  if (Object.hasOwn(RESET_KEYS, summary.resumeReset ?? "")) lines.push([RESET_KEYS[summary.resumeReset], {}]);
  return lines;
}

const STATUS_KEYS = {
  done: "batchStatusDone",
  skipped: "batchStatusSkipped",
  failed: "batchStatusFailed",
};

// The rows: before a summary one per input with its item, after it one per summary item.
export function batchRows(b) {
  if (b.summary) return (b.summary.items ?? []).map((item, index) => ({ path: item.path, fileName: item.fileName, item, index }));
  return b.inputs.map((input, index) => ({ path: input.path, fileName: input.fileName, item: b.items[index] ?? null, index }));
}

// A row's status: [text key, tone].
export function rowStatus(row, b) {
  if (b.fixed.has(row.path)) return ["batchStatusDone", "ok"];
  if (!row.item) {
    if (b.running && row.index === received(b.items)) return ["batchStatusWorking", "warn"];
    return ["batchStatusPending", "none"];
  }
  const status = row.item.status;
  const key = Object.hasOwn(STATUS_KEYS, status) ? STATUS_KEYS[status] : "batchStatusCancelled";
  const tone = status === "done" || status === "skipped" ? "ok" : status === "failed" ? "danger" : "none";
  return [key, tone];
}
