// Pure rules of the document previews: matching report paragraphs to rendered
// ones, text ranges in rendered paragraphs, the marks of the text and After
// panes, the page pane's geometry and the selection toolbar's limits.
// DOM-like nodes only need nodeType, nodeName, nodeValue and childNodes.

export const FUZZY_FROM = 6;
export const SELECTION_MIN = 2;
export const SELECTION_MAX = 60;
export const MAX_PAGE_PX = 1600;
export const BOX_PAD = 2;
export const LAZY_MARGIN = 600;
export const DEFAULT_PANE_WIDTH = 800;
export const LEAST_PAGE_WIDTH = 320;
export const PANE_INSET = 32;
export const PAGE_ASPECT = 1 / 1.414;
export const SCAN_MS = 700;
export const HIGHLIGHT_FAMILIES = Object.freeze(["person", "org", "place", "id", "contact", "money", "other"]);
export const HIGHLIGHT_NAMES = Object.freeze([
  ...HIGHLIGHT_FAMILIES.flatMap((f) => [`wb-hit-${f}-replace`, `wb-hit-${f}-keep`]),
  "wb-hit-dim",
]);

const TEXT = 3;
const ELEMENT = 1;
const isSup = (node) => node.nodeType === ELEMENT && String(node.nodeName).toUpperCase() === "SUP";

// The text nodes of a rendered paragraph in order, leaving out superscripts.
export function textNodes(element) {
  const out = [];
  const walk = (node) => {
    for (const child of node.childNodes ?? []) {
      if (child.nodeType === TEXT) out.push(child);
      else if (child.nodeType === ELEMENT && !isSup(child)) walk(child);
    }
  };
  walk(element);
  return out;
}

export const plainText = (element) => textNodes(element).map((n) => n.nodeValue ?? "").join("");
export const withoutSpace = (text) => String(text ?? "").replace(/\s+/gu, "");

export function indexRendered(elements) {
  const items = [];
  const byKey = new Map();
  for (const element of elements) {
    const text = plainText(element);
    const key = withoutSpace(text);
    const item = { element, text, key };
    items.push(item);
    if (!byKey.has(key)) byKey.set(key, []);
    byKey.get(key).push(item);
  }
  return { items, byKey };
}

// For each report paragraph, how many earlier ones have the same text without spaces.
export function paragraphOrdinals(paragraphs) {
  const seen = new Map();
  return paragraphs.map((p) => {
    const key = withoutSpace(p);
    const n = seen.get(key) ?? 0;
    seen.set(key, n + 1);
    return n;
  });
}

export function matchParagraph(index, text, ordinal) {
  const key = withoutSpace(text);
  if (key === "") return null;
  let candidates = index.byKey.get(key) ?? [];
  if (candidates.length === 0 && key.length >= FUZZY_FROM) candidates = index.items.filter((item) => item.key.includes(key));
  if (candidates.length === 0) return null;
  const item = candidates[Math.min(ordinal, candidates.length - 1)];
  return { element: item.element, exact: item.text === text };
}

// A code-point offset of a text as a UTF-16 offset; null past the end.
export function utf16Offset(text, cp) {
  let i = 0;
  let n = 0;
  while (n < cp) {
    if (i >= text.length) return null;
    const c = text.codePointAt(i);
    i += c > 0xffff ? 2 : 1;
    n += 1;
  }
  return i;
}

// Where a span of the paragraph text lies in the element's text nodes (superscripts skipped).
export function spanNodes(element, paragraphText, charStart, charEnd) {
  const start = utf16Offset(paragraphText, charStart);
  const end = utf16Offset(paragraphText, charEnd);
  if (start === null || end === null || end <= start) return null;
  let count = 0;
  let from = null;
  for (const node of textNodes(element)) {
    const length = (node.nodeValue ?? "").length;
    if (from === null && count + length > start) from = { node, offset: start - count };
    if (from !== null && count + length >= end) return { startNode: from.node, startOffset: from.offset, endNode: node, endOffset: end - count };
    count += length;
  }
  return null;
}

// ---- text-mode marks ---------------------------------------------------------------------

// The marks of one paragraph: sorted by start, longer first; overlapping and empty ones dropped.
// spot: a located place that is no detection ({charStart, charEnd}), placed first.
export function textMarks(detections, spot = null) {
  const sorted = [...detections].sort((a, b) => a.charStart - b.charStart || b.charEnd - b.charStart - (a.charEnd - a.charStart));
  const kept = [];
  const overlaps = (m) => kept.some((k) => m.charStart < k.charEnd && k.charStart < m.charEnd);
  if (spot && spot.charEnd > spot.charStart) kept.push({ ...spot, spot: true });
  let lastEnd = -Infinity;
  for (const d of sorted) {
    if (d.charEnd <= d.charStart || d.charStart < lastEnd || overlaps(d)) continue;
    kept.push(d);
    lastEnd = d.charEnd;
  }
  return kept.sort((a, b) => a.charStart - b.charStart);
}

// The paragraph text cut at the marks (offsets in code points).
export function cutText(text, marks) {
  const cps = Array.from(text);
  const out = [];
  let at = 0;
  for (const m of marks) {
    if (m.charStart > at) out.push({ text: cps.slice(at, m.charStart).join("") });
    out.push({ text: cps.slice(m.charStart, m.charEnd).join(""), mark: m });
    at = m.charEnd;
  }
  if (at < cps.length) out.push({ text: cps.slice(at).join("") });
  return out;
}

// ---- After pane --------------------------------------------------------------------------------

function occurrences(text, needle) {
  const out = [];
  if (!needle) return out;
  let from = 0;
  for (;;) {
    const at = text.indexOf(needle, from);
    if (at < 0) return out;
    out.push(at);
    from = at + needle.length;
  }
}

// Marks of the shown After text of paragraph `para` (offsets in UTF-16 units of `shown`).
export function afterMarks(shown, para, detections, assignments, excluded) {
  const here = detections.filter((d) => d.para === para);
  const placeholderOf = new Map((assignments ?? []).map((a) => [a.surface, a.placeholder]));
  const candidates = [];
  const byLength = [...(assignments ?? [])].sort((a, b) => b.placeholder.length - a.placeholder.length);
  for (const { surface, placeholder } of byLength) {
    const local = here.filter((d) => d.text === surface);
    const rows = local.length > 0 ? local : detections.filter((d) => d.text === surface);
    const kept = local.length > 0 && local.every((d) => excluded.has(d.index));
    const first = rows[0];
    for (const at of occurrences(shown, placeholder)) {
      candidates.push({
        start: at, end: at + placeholder.length, show: kept ? surface : placeholder, kept,
        index: first ? first.index : -1, label: first?.label ?? null,
      });
    }
  }
  const texts = [...new Set(here.map((d) => d.text))].sort((a, b) => b.length - a.length);
  for (const text of texts) {
    const rows = here.filter((d) => d.text === text);
    const found = occurrences(shown, text);
    found.forEach((at, i) => {
      const d = found.length === rows.length ? rows[i] : rows[0];
      const kept = excluded.has(d.index);
      const show = kept || !placeholderOf.has(text) ? text : placeholderOf.get(text);
      candidates.push({ start: at, end: at + text.length, show, kept, index: d.index, label: d.label });
    });
  }
  candidates.sort((a, b) => b.end - b.start - (a.end - a.start) || a.start - b.start);
  const kept = [];
  for (const c of candidates) if (!kept.some((k) => c.start < k.end && k.start < c.end)) kept.push(c);
  return kept.sort((a, b) => a.start - b.start);
}

// ---- page pane ----------------------------------------------------------------------------

export function pageRequestPixels(paneWidth, devicePixelRatio) {
  const width = paneWidth > 0 ? Math.max(LEAST_PAGE_WIDTH, paneWidth - PANE_INSET) : DEFAULT_PANE_WIDTH;
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return Math.min(MAX_PAGE_PX, Math.round(width * ratio));
}

export function pageAspect(size) {
  const [w, h] = Array.isArray(size) ? size : [];
  return w > 0 && h > 0 ? w / h : PAGE_ASPECT;
}

// A box padded by BOX_PAD and held inside the image, in percent of the image.
export function boxPercent(box, width, height) {
  const x0 = Math.max(0, box.x0 - BOX_PAD);
  const y0 = Math.max(0, box.y0 - BOX_PAD);
  const x1 = Math.min(width, box.x1 + BOX_PAD);
  const y1 = Math.min(height, box.y1 + BOX_PAD);
  const pct = (v, of) => (of > 0 ? (v * 100) / of : 0);
  return { left: pct(x0, width), top: pct(y0, height), width: pct(Math.max(0, x1 - x0), width), height: pct(Math.max(0, y1 - y0), height) };
}

// The band of the window within which pages load, or null when it is empty.
export function loadBand(paneTop, paneBottom, windowHeight) {
  const top = Math.max(paneTop, 0) - LAZY_MARGIN;
  const bottom = Math.min(paneBottom, windowHeight) + LAZY_MARGIN;
  return bottom > top ? { top, bottom } : null;
}

// ---- selection toolbar --------------------------------------------------------------------

// The text the toolbar offers for a raw selection, or null when it shows none.
export function selectionText(raw, sameParagraph) {
  if (!sameParagraph || /[\n\r\u2028\u2029]/u.test(raw)) return null;
  const text = raw.replace(/\s+/gu, " ").trim();
  const n = Array.from(text).length;
  return n >= SELECTION_MIN && n <= SELECTION_MAX ? text : null;
}
