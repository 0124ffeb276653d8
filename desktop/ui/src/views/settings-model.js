// The settings view's pure rules: status pills, download figures, the attachment
// policy's edits.

export const MAX_EML_DEPTH = 5;

// [text key, tone] of the recognition model's status.
export function nerState(ner) {
  const off = ner.disabled === true || ner.source === "disabled";
  const key = off
    ? "nerStateDisabled"
    : ner.source === "none"
      ? "nerStateNone"
      : ner.loaded
        ? "nerStateReady"
        : ner.source === "auto"
          ? "nerStateAuto"
          : ner.source === "env"
            ? "nerStateEnv"
            : "nerStateExplicit";
  const tone = off ? "none" : ner.effectiveModelDir ? "ok" : "warn";
  return [key, tone];
}

export function ocrState(ocr) {
  const off = ocr.disabled === true || ocr.source === "disabled";
  const key = off
    ? "ocrStateDisabled"
    : ocr.source === "none"
      ? "ocrStateNone"
      : ocr.source === "auto"
        ? "ocrStateAuto"
        : ocr.source === "env"
          ? "ocrStateEnv"
          : "ocrStateExplicit";
  const tone = off ? "none" : ocr.effectiveModelDir ? "ok" : "warn";
  return [key, tone];
}

const PDF_KEYS = { explicit: "pdfStateExplicit", env: "pdfStateEnv", auto: "pdfStateAuto" };

export function pdfState(pdf) {
  const key = Object.hasOwn(PDF_KEYS, pdf.source ?? "") ? PDF_KEYS[pdf.source] : "pdfStateNone";
  return [key, pdf.effectiveLibrary ? "ok" : "warn"];
}

export const megabytes = (bytes) => Math.round((Number(bytes) || 0) / 1048576);

// The install progress line as [key, values]. A finished download is being installed.
export function progressLine(progress) {
  if (!progress) return null;
  if (progress.finished) return ["updProgressDone", {}];
  if (progress.total === null || progress.total === undefined) return ["updProgressUnknown", { done: megabytes(progress.done) }];
  return ["updProgress", { done: megabytes(progress.done), total: megabytes(progress.total) }];
}

// The attachment depth the field's text stands for, or null while it holds no whole
// number from 0 to 5 (emptied, or a sign or digit still to come).
export function depthOf(text) {
  const s = String(text ?? "").trim();
  if (!/^\d+$/.test(s)) return null;
  const n = Number(s);
  return n <= MAX_EML_DEPTH ? n : null;
}

// The accepted types with one type toggled: removed, or appended at the end.
export function toggledTypes(types, type) {
  const list = [...(types ?? [])];
  return list.includes(type) ? list.filter((x) => x !== type) : [...list, type];
}

export const usageRecords = (usage) => (Number(usage?.files) || 0) + (Number(usage?.batches) || 0);
