// The review model: one entity per distinct detection text, its level and note,
// the common-words rule, the default decision and its carry-over after detecting
// again. Every function here is pure.
import { fillPlaceholders } from "../i18n.js";
import { FAMILIES, colourFamily, partName, placeText } from "../vocab.js";

export const LEVEL_RANK = Object.freeze({ low: 0, medium: 1, high: 2 });
export const LISTED_NOTES = Object.freeze(["stop_item", "role_term"]);
export const CONTEXT_CHARS = 14;
export const REVIEW_SECTIONS = Object.freeze([
  { level: "low", title: "sectionLow" },
  { level: "medium", title: "sectionMedium" },
  { level: "high", title: "sectionHigh" },
]);
export const BATCH_SECTIONS = Object.freeze(["low", "medium"]);
export const BATCH_RESULT_KEYS = Object.freeze({
  replace: "batchDidReplace",
  keep: "batchDidKeep",
  confirm: "batchDidConfirm",
  never: "batchDidNever",
});

const LIST_NOTES = ["user_list", "overlay_list"];
const rank = (level) => LEVEL_RANK[level] ?? 0;

// ---- entities ------------------------------------------------------------------

export function groupEntities(detections) {
  const byText = new Map();
  for (const d of detections ?? []) {
    let e = byText.get(d.text);
    if (!e) {
      e = { text: d.text, labels: [], rows: [], level: d.level, note: d.note ?? "" };
      byText.set(d.text, e);
    } else {
      const note = d.note ?? "";
      const higher = rank(d.level) > rank(e.level);
      const betterNote = rank(d.level) === rank(e.level) && e.note === "echo" && note !== "echo";
      if (higher || betterNote) {
        e.level = d.level;
        e.note = note;
      }
    }
    e.rows.push(d);
    if (!e.labels.includes(d.label)) e.labels.push(d.label);
  }
  return [...byText.values()];
}

// "on" when no row is excluded, "off" when every row is, else "mixed".
export function decisionState(entity, excluded) {
  let kept = 0;
  for (const r of entity.rows) if (excluded.has(r.index)) kept += 1;
  return kept === 0 ? "on" : kept === entity.rows.length ? "off" : "mixed";
}

// ---- words ---------------------------------------------------------------------

const WORD_BREAK = /[^\p{L}\p{M}'’\-\u2010\u2011]+/u;
const EDGE = /^[^\p{L}\p{M}\p{N}]+|[^\p{L}\p{M}\p{N}]+$/gu;
const POSSESSIVE = /['’]s$/u;
const JOINERS = /['’\-\u2010\u2011]+/u;

export const codePoints = (text) => Array.from(text ?? "");
const cpLength = (text) => codePoints(text).length;

export function normalizeWord(word) {
  const once = word.toLowerCase().replace(EDGE, "");
  return once.replace(POSSESSIVE, "").replace(EDGE, "");
}

export function wordsOf(text) {
  return String(text ?? "")
    .split(WORD_BREAK)
    .map(normalizeWord)
    .filter((w) => w !== "");
}

export function isBareNumber(text) {
  return /\p{N}/u.test(text) && /^[\p{N} .,/\-\u00A0\u202F]+$/u.test(text);
}

const hasUpper = (w) => w !== w.toLowerCase();
const allLowerCased = (w) => w === w.toLowerCase() && w !== w.toUpperCase();

export function personWords(entities) {
  const words = new Set();
  const add = (w) => {
    if (cpLength(w) > 1) words.add(w);
  };
  for (const e of entities) {
    const named = e.rows.some((r) => r.auto && (r.label === "person" || LIST_NOTES.includes(r.note)));
    if (!named) continue;
    const raw = e.text.split(WORD_BREAK).filter((w) => w !== "");
    const cased = raw.some(hasUpper);
    for (const w of raw) {
      if (cased && allLowerCased(w)) continue;
      const norm = normalizeWord(w);
      if (norm === "") continue;
      add(norm);
      for (const piece of norm.split(JOINERS)) {
        const p = normalizeWord(piece);
        if (p !== "") add(p);
      }
    }
  }
  return words;
}

// ---- continued numbers -----------------------------------------------------------

const ENDS_TAIL = /^[\p{N}\s.,/\u2013-]*$/u;
const STARTS_HEAD = /^[\s>|.,/\u2013-]*$/u;
const RULE_LABEL = /^[A-Z][A-Z0-9_]+$/;
const ENDS_IN_NUMBER = /\p{N}\s*$/u;
const NUMBER_ONLY = /^[\p{N}\s]*\p{N}[\p{N}\s]*$/u;

const SURROGATE = /[\uD800-\uDFFF]/;

// Slices of paragraphs in code points: a paragraph without surrogate pairs is sliced
// as it is; only the others are split into code points (once each).
function paragraphSlicer(paragraphs) {
  const split = new Map();
  return (para, from, to) => {
    const text = Array.isArray(paragraphs) ? paragraphs[para] : undefined;
    if (typeof text !== "string") return null;
    if (!SURROGATE.test(text)) return text.slice(from, to);
    let cps = split.get(para);
    if (!cps) split.set(para, (cps = codePoints(text)));
    return cps.slice(from, to).join("");
  };
}

function endsParagraph(row, slice) {
  const tail = slice(row.para, row.charEnd);
  return tail === null || ENDS_TAIL.test(tail);
}

function startsParagraph(row, slice) {
  const head = slice(row.para, 0, row.charStart);
  return head === null || row.charStart === 0 || STARTS_HEAD.test(head);
}

export function continuedNumbers(entities, paragraphs) {
  const points = paragraphSlicer(paragraphs);
  const open = new Set();
  const candidates = [];
  for (const e of entities) {
    for (const r of e.rows) {
      if (r.auto) {
        const listed = RULE_LABEL.test(r.label ?? "") || LIST_NOTES.includes(r.note);
        if (listed && ENDS_IN_NUMBER.test(r.text) && endsParagraph(r, points)) open.add(r.para);
      } else if (NUMBER_ONLY.test(r.text)) {
        candidates.push(r);
      }
    }
  }
  candidates.sort((a, b) => a.para - b.para || a.charStart - b.charStart);
  const continued = new Set();
  for (const c of candidates) {
    if (open.has(c.para - 1) && startsParagraph(c, points)) {
      continued.add(c.index);
      if (endsParagraph(c, points)) open.add(c.para);
    }
  }
  return continued;
}

export function reviewContext(entities, paragraphs) {
  return { personWords: personWords(entities), continued: continuedNumbers(entities, paragraphs) };
}

// ---- sections ----------------------------------------------------------------------

const FIVE_DIGITS = /^\p{Nd}{5}$/u;

export function isListedOnly(entity, context) {
  if (entity.rows.some((r) => r.auto)) return false;
  if (wordsOf(entity.text).some((w) => context.personWords.has(w))) return false;
  if (entity.rows.some((r) => context.continued.has(r.index))) return false;
  if (entity.labels.includes("ZIP_LT_3DIG") && FIVE_DIGITS.test(entity.text.trim())) return false;
  if (entity.rows.every((r) => LISTED_NOTES.includes(r.note))) return true;
  return entity.level === "low" && isBareNumber(entity.text);
}

export function splitReview(entities, paragraphs) {
  const context = reviewContext(entities, paragraphs);
  const review = [];
  const listed = [];
  for (const e of entities) (isListedOnly(e, context) ? listed : review).push(e);
  return { review, listed, context };
}

export function textsToConfirm(entities, paragraphs) {
  const { review } = splitReview(entities, paragraphs);
  const of = (level) => review.filter((e) => e.level === level).map((e) => e.text);
  return [...of("low"), ...of("medium")];
}

export function nextUnconfirmed(texts, reviewed, current) {
  const n = texts.length;
  const at = current === null || current === undefined ? -1 : texts.indexOf(current);
  const start = at < 0 ? 0 : at + 1;
  for (let i = 0; i < n; i += 1) {
    const text = texts[(start + i) % n];
    if (!reviewed.has(text)) return text;
  }
  return null;
}

// filter: a test of a text (its entity is in the chosen family), or null for none.
export function nextToConfirm(texts, reviewed, current, filter) {
  if (filter) {
    const within = texts.filter(filter);
    const found = nextUnconfirmed(within, reviewed, within.includes(current) ? current : null);
    if (found !== null) return { text: found, widened: false };
  }
  const text = nextUnconfirmed(texts, reviewed, current);
  return { text, widened: Boolean(filter) && text !== null };
}

// ---- decisions -----------------------------------------------------------------------

export function defaultExcluded(detections) {
  const ticked = new Set();
  for (const d of detections ?? []) if (d.auto) ticked.add(d.text);
  const excluded = new Set();
  for (const d of detections ?? []) if (!ticked.has(d.text)) excluded.add(d.index);
  return excluded;
}

export function carryExcluded(oldDetections, oldExcluded, newDetections) {
  if (!oldDetections) return defaultExcluded(newDetections);
  const counts = new Map();
  for (const d of oldDetections) {
    const c = counts.get(d.text) ?? { all: 0, kept: 0 };
    c.all += 1;
    if (oldExcluded.has(d.index)) c.kept += 1;
    counts.set(d.text, c);
  }
  const fallback = defaultExcluded(newDetections);
  const excluded = new Set();
  for (const d of newDetections ?? []) {
    const c = counts.get(d.text);
    const state = !c ? "new" : c.kept === c.all ? "off" : c.kept === 0 ? "on" : "mixed";
    if (state === "off" || ((state === "mixed" || state === "new") && fallback.has(d.index))) excluded.add(d.index);
  }
  return excluded;
}

// The detections set to Replace, in report order.
export function selectedIndexes(detections, excluded) {
  return (detections ?? []).filter((d) => !excluded.has(d.index)).map((d) => d.index);
}

// ---- families ----------------------------------------------------------------------------

export function familiesOf(entity) {
  const out = [];
  for (const label of entity.labels) {
    const f = colourFamily(label);
    if (!out.includes(f)) out.push(f);
  }
  return out;
}

export const inFamily = (entity, family) => family === null || family === undefined || familiesOf(entity).includes(family);

export function entityFamilyCounts(entities) {
  const counts = new Map();
  for (const e of entities) for (const f of familiesOf(e)) counts.set(f, (counts.get(f) ?? 0) + 1);
  return FAMILIES.filter((f) => counts.has(f)).map((family) => ({ family, n: counts.get(family) }));
}

// ---- places -----------------------------------------------------------------------------

export function hitContext(paragraph, charStart, charEnd) {
  const cps = codePoints(paragraph);
  const from = Math.max(0, charStart - CONTEXT_CHARS);
  const to = Math.min(cps.length, charEnd + CONTEXT_CHARS);
  const before = (from > 0 ? "…" : "") + cps.slice(from, charStart).join("");
  const after = cps.slice(charEnd, to).join("") + (to < cps.length ? "…" : "");
  return { before, hit: cps.slice(charStart, charEnd).join(""), after };
}

// Where a row is, in words: the paragraph's place label or number, its page, OCR and part.
export function placeLabel(t, report, row) {
  const label = report?.paragraphLabels?.[row.para] ?? null;
  const page = report?.paragraphPages?.[row.para] ?? null;
  let out = label !== null ? placeText(t, label) : fillPlaceholders(t("hitPara"), { n: row.para + 1 });
  if (page !== null) out += fillPlaceholders(t("hitPage"), { n: page });
  if (report?.paragraphOcr?.[row.para] === true) out += t("hitOcr");
  const part = row.part ?? "body";
  if (part !== "body" && (label === null || (part !== "sheet" && part !== "slide"))) {
    out += t("punctOpen") + partName(t, part) + t("punctClose");
  }
  return out;
}
