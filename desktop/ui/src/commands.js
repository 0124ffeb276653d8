// Every command, progress channel, dialog and event of the desktop core, as the
// views use them. Views call these wrappers only, never the bridge.
import * as bridge from "./bridge.js";

// ---- constants -------------------------------------------------------------

export const DOCUMENT_EXTENSIONS = Object.freeze(["docx", "xlsx", "pptx", "pdf", "txt", "md", "eml"]);
export const DENY_KINDS = Object.freeze(["auto", "person", "org", "address", "codename"]);
export const PRESETS = Object.freeze(["upload", "share", "km_archive", "red_team"]);
export const STAGES = Object.freeze(["model", "read", "names", "review", "write", "check", "report"]);

const KIND_OF_LABEL = { person: "person", organization: "org", address: "address", CODENAME: "codename" };

// The stored label of a must-redact term's kind, as the kind the views show.
export function denyKindForLabel(label) {
  return typeof label === "string" && Object.hasOwn(KIND_OF_LABEL, label) ? KIND_OF_LABEL[label] : "auto";
}

// ---- failures of the long commands ----------------------------------------

export class TaskCancelled extends Error {
  constructor() {
    super("cancelled");
    this.name = "TaskCancelled";
  }
}

function hasMessage(failure) {
  return failure !== null && typeof failure === "object" && typeof failure.message === "string";
}

// Any rejection as the text to show: a text as it is, a record (a failure record, the bridge's own
// rejection or an Error) by its message.
export function failureText(failure) {
  if (typeof failure === "string") return failure;
  if (hasMessage(failure)) return failure.message;
  return String(failure);
}

// A rejection of detect_file or preview_file, as the caller sees it.
export function taskFailure(failure) {
  if (!hasMessage(failure)) return failure;
  if (failure.cancelled === true) return new TaskCancelled();
  return failure.message;
}

// A rejection of process_file: a refusal becomes an answer, anything else a failure.
export function processOutcome(failure) {
  if (!hasMessage(failure)) return { failed: failure };
  if (failure.refusal !== null && failure.refusal !== undefined) {
    return { answer: { ...failure.refusal, refused: true } };
  }
  return { failed: failure.message };
}

// ---- task record -----------------------------------------------------------

let taskCounter = 0;

export function newTask(kind, now = Date.now()) {
  taskCounter += 1;
  return { id: taskCounter, kind, started: now, stages: [], current: null, cancelling: false, settled: false };
}

export function withProgress(task, progress) {
  const stages = task.stages.includes(progress.stage) ? task.stages : [...task.stages, progress.stage];
  return { ...task, stages, current: progress };
}

export function canCancel(task) {
  return task.kind !== "apply" && !task.settled;
}

export function markCancelling(task) {
  return canCancel(task) ? { ...task, cancelling: true } : task;
}

export function markSettled(task) {
  return { ...task, settled: true };
}

export function isStageDone(task, stage) {
  if (task.current === null) return false;
  const at = task.stages.indexOf(stage);
  return at >= 0 && at < task.stages.indexOf(task.current.stage);
}

const given = (v) => v !== null && v !== undefined;

export function progressPercent(progress) {
  if (!progress || !given(progress.done) || !given(progress.total) || progress.total <= 0) return null;
  return Math.min(100, Math.max(0, Math.floor((progress.done * 100) / progress.total)));
}

export function pageProgress(progress) {
  if (!progress || progress.unit !== "page" || !given(progress.done) || !given(progress.total)) return null;
  if (progress.total < 2) return null;
  return { done: Math.min(progress.total, Math.max(0, progress.done)), total: progress.total };
}

export function formatClock(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// ---- single-file tasks -----------------------------------------------------

async function runTask(command, args, onProgress) {
  const onMessage = onProgress ?? (() => {});
  try {
    return await bridge.invoke(command, { ...args, onProgress: bridge.channel(onMessage) });
  } catch (failure) {
    throw taskFailure(failure);
  }
}

export function detectFile({ matterId, path, preset }, onProgress) {
  return runTask("detect_file", { matterId, path, preset }, onProgress);
}

export function previewFile({ matterId, path, preset, selected, merges, fingerprint }, onProgress) {
  return runTask("preview_file", { matterId, path, preset, selected, merges, fingerprint }, onProgress);
}

// Answers the ProcessReport, or the refusal with `refused` set.
export async function processFile({ matterId, path, preset, selected, merges, fingerprint }, onProgress) {
  const onMessage = onProgress ?? (() => {});
  const args = { matterId, path, preset, selected, merges, fingerprint };
  try {
    return await bridge.invoke("process_file", { ...args, onProgress: bridge.channel(onMessage) });
  } catch (failure) {
    const outcome = processOutcome(failure);
    if ("answer" in outcome) return outcome.answer;
    throw outcome.failed;
  }
}

// ---- plain commands ---------------------------------------------------------

const call = (command, args = {}) => bridge.invoke(command, args);

// matters
export const listMatters = () => call("list_matters");
export const createMatter = (name, style) => call("create_matter", { name, style });
export const renameMatter = (matterId, name) => call("rename_matter", { matterId, name });
export const deleteMatter = (matterId) => call("delete_matter", { matterId });
export const followDocuments = (matterId) => call("follow_documents", { matterId });

// language
export const systemLanguage = () => call("system_language");
export const setUiLanguage = (lang) => call("set_ui_language", { lang });

export const cancelTask = () => call("cancel_task");

// previews
export const previewDoc = (path) => call("preview_doc", { path });
export const pdfPagePreview = (path, page, width, spans) => call("pdf_page_preview", { path, page, width, spans });

// term lists
export const getLexicon = (matterId) => call("get_lexicon", { matterId });
export const addDenyTerms = (matterId, terms, kind = "auto") =>
  call("add_deny_terms_cmd", { matterId, terms, kind: kind ?? "auto" });
export const setDenyTermKind = (matterId, term, kind) => call("set_deny_term_kind_cmd", { matterId, term, kind });
export const addAllowTerms = (matterId, terms) => call("add_allow_terms_cmd", { matterId, terms });
export const removeLexiconTerm = (matterId, list, term) => call("remove_lexicon_term_cmd", { matterId, list, term });
export const clearLexicon = (matterId, list) => call("clear_lexicon_cmd", { matterId, list });
export const getGlobalAllowTerms = () => call("get_global_allow_terms");
export const addGlobalAllowTerms = (terms) => call("add_global_allow_terms_cmd", { terms });
export const removeGlobalAllowTerm = (term) => call("remove_global_allow_term_cmd", { term });
export const clearGlobalAllowTerms = () => call("clear_global_allow_terms_cmd");

// matter settings
export const getDateShift = (matterId) => call("get_date_shift", { matterId });
export const setDateShift = (matterId, enabled) => call("set_date_shift", { matterId, enabled });
export const getReportLang = (matterId) => call("get_report_lang", { matterId });
export const setReportLang = (matterId, lang) => call("set_report_lang", { matterId, lang: lang ?? null });

// refill and verify
export const checkRefill = (matterId, path) => call("check_refill", { matterId, path });
export const refillFile = (matterId, path) => call("refill_file", { matterId, path });
export const clearOutputRecords = (matterId) => call("clear_output_records", { matterId });
export const verifyReport = (path) => call("verify_report", { path });

// batch
export const expandBatchInputs = (paths) => call("expand_batch_inputs", { paths });
export const startBatch = ({ matterId, preset, paths, ticks, restart }) =>
  call("start_batch", { matterId, preset, paths, ticks, restart });
export const cancelBatch = () => call("cancel_batch");

// engines and packs
export const getNerStatus = () => call("get_ner_status");
export const loadNer = () => call("load_ner");
export const configureNer = ({ modelDir, ortDylib, disabled }) =>
  call("configure_ner", { modelDir: modelDir ?? null, ortDylib: ortDylib ?? null, disabled });
export const getOcrStatus = () => call("get_ocr_status");
export const configureOcr = ({ modelDir, disabled }) => call("configure_ocr", { modelDir: modelDir ?? null, disabled });
export const getPdfStatus = () => call("get_pdf_status");
export const configurePdf = (library) => call("configure_pdf", { library: library ?? null });
export const setPdfRasterOnly = (enabled) => call("set_pdf_raster_only", { enabled });
export const rulePackStatus = () => call("rule_pack_status");
export const importRulePack = (path) => call("import_rule_pack", { path });
export const resetRulePack = () => call("reset_rule_pack");
export const importOverlayPack = (path) => call("import_overlay_pack", { path });
export const removeOverlayPack = () => call("remove_overlay_pack");
export const appInfo = () => call("app_info");
export const thirdPartyNotices = () => call("third_party_notices");

// An empty or blank address field means the built-in address.
const endpointOrNull = (text) => {
  const trimmed = typeof text === "string" ? text.trim() : "";
  return trimmed === "" ? null : trimmed;
};

// updates, handoff and outputs
export const getUpdateSettings = () => call("get_update_settings");
export const setUpdateSettings = (endpoint, autoCheck) =>
  call("set_update_settings", { endpoint: endpointOrNull(endpoint), autoCheck });
export const checkUpdate = () => call("check_update");
export const installUpdate = () => call("install_update");
export const getHandoff = () => call("get_handoff");
export const setHandoffEndpoint = (endpoint) => call("set_handoff_endpoint", { endpoint: endpointOrNull(endpoint) });
export const sendToZoreradi = (outputPath) => call("send_to_zoreradi", { outputPath });
export const openOutput = (outputPath) => call("open_output", { outputPath });
export const revealOutput = (outputPath) => call("reveal_output", { outputPath });

// other settings
export const getEmlPolicy = () => call("get_eml_policy");
export const setEmlPolicy = (maxDepth, types) => call("set_eml_policy", { maxDepth, types });
export const getKeepChartData = () => call("get_keep_chart_data");
export const setKeepChartData = (keep) => call("set_keep_chart_data", { keep });
export const getUsageStats = () => call("get_usage_stats");
export const setUsageStats = (enabled) => call("set_usage_stats", { enabled });
export const clearUsageStats = () => call("clear_usage_stats");
export const exportUsageStats = (path) => call("export_usage_stats", { path });

// ---- dialogs -----------------------------------------------------------------

const onePath = (answer) => (typeof answer === "string" ? answer : null);

function filters(name, fallback, extensions) {
  return [{ name: name || fallback, extensions: [...extensions] }];
}

export async function pickDocument(filterName) {
  return onePath(await bridge.openDialog({ multiple: false, directory: false, filters: filters(filterName, "文档", DOCUMENT_EXTENSIONS) }));
}

export async function pickDocuments(filterName) {
  const answer = await bridge.openDialog({ multiple: true, directory: false, filters: filters(filterName, "文档", DOCUMENT_EXTENSIONS) });
  if (typeof answer === "string") return [answer];
  if (Array.isArray(answer)) return answer.filter((p) => typeof p === "string");
  return [];
}

export async function pickFolder() {
  return onePath(await bridge.openDialog({ multiple: false, directory: true }));
}

export async function pickRuntimeLibrary(filterName) {
  return onePath(await bridge.openDialog({ multiple: false, directory: false, filters: filters(filterName, "运行库", ["dll", "so", "dylib"]) }));
}

export async function pickReport(filterName) {
  return onePath(await bridge.openDialog({ multiple: false, directory: false, filters: filters(filterName, "脱敏报告", ["json", "pdf"]) }));
}

export async function pickPack(filterName) {
  return onePath(await bridge.openDialog({ multiple: false, directory: false, filters: filters(filterName, "规则包", ["json"]) }));
}

export async function pickCsvTarget(filterName) {
  return onePath(await bridge.saveDialog({ defaultPath: "diva-redact-usage.csv", filters: filters(filterName, "CSV", ["csv"]) }));
}

// ---- events ------------------------------------------------------------------

export function onBatchEvent(handler) {
  return bridge.listen("batch-event", (payload) => handler(payload));
}

// "update-progress" with done true arrives when the download has ended; the package
// is then checked and installed, so the views show it as installing.
export function updateNotice(event, payload) {
  const p = payload ?? {};
  if (event === "update-available") return { kind: "available", version: p.version, notes: p.notes };
  return {
    kind: "progress",
    downloaded: typeof p.downloaded === "number" ? p.downloaded : 0,
    total: typeof p.total === "number" ? p.total : null,
    done: p.done === true,
  };
}

export async function onUpdateEvents(handler) {
  const stops = await Promise.all([
    bridge.listen("update-progress", (p) => handler(updateNotice("update-progress", p))),
    bridge.listen("update-available", (p) => handler(updateNotice("update-available", p))),
  ]);
  return () => stops.forEach((stop) => stop());
}

export function dropNotice(event) {
  switch (event?.type) {
    case "drop":
      return { kind: "drop", paths: Array.isArray(event.paths) ? [...event.paths] : [] };
    case "leave":
      return { kind: "leave" };
    case "enter":
    case "over":
      return { kind: "over" };
    default:
      return null;
  }
}

export function onDropEvents(handler) {
  return bridge.onDragDrop((event) => {
    const notice = dropNotice(event);
    if (notice) handler(notice);
  });
}
