// The Original pane of a Word file: the package drawn with its layout, marks as
// named text highlights over the drawn document (never by rebuilding it), the
// selection toolbar, and the plain-text mode when there is no layout.
import { renderAsync } from "docx-preview";
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { fillPlaceholders } from "../i18n.js";
import { flashElement, pressKeys } from "../shell/flash.js";
import { colourFamily, labelName, partName } from "../vocab.js";
import {
  HIGHLIGHT_NAMES,
  cutText,
  indexRendered,
  matchParagraph,
  paragraphOrdinals,
  plainText,
  selectionText,
  spanNodes,
  textMarks,
} from "./model.js";

const fill = fillPlaceholders;
const LOCATED = "wb-hit";

const registry = () => (typeof CSS !== "undefined" && CSS.highlights && typeof Highlight !== "undefined" ? CSS.highlights : null);

function clearHighlights() {
  const reg = registry();
  if (!reg) return;
  for (const name of HIGHLIGHT_NAMES) reg.delete(name);
  reg.delete(LOCATED);
}

// The bytes as the core answers them: an array of numbers, an ArrayBuffer or base64 text.
export function toBytes(value) {
  if (value === null || value === undefined) return null;
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value);
  if (typeof value === "string") {
    const raw = atob(value);
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
    return out;
  }
  return null;
}

function makeRange(span) {
  const range = document.createRange();
  range.setStart(span.startNode, span.startOffset);
  range.setEnd(span.endNode, span.endOffset);
  return range;
}

function measure(container) {
  const totals = new Map();
  for (const p of container.querySelectorAll("p")) {
    const n = plainText(p).length;
    if (n === 0) continue;
    const size = parseFloat(getComputedStyle(p).fontSize);
    if (!(size > 0)) continue;
    totals.set(size, (totals.get(size) ?? 0) + n);
  }
  let bodyFontPx = null;
  let best = 0;
  for (const [size, n] of totals) {
    if (n > best) {
      best = n;
      bodyFontPx = size;
    }
  }
  const wrapper = container.querySelector(".docx-wrapper");
  let width = 0;
  if (wrapper) {
    const style = getComputedStyle(wrapper);
    const widest = Math.max(0, ...[...wrapper.children].map((c) => c.offsetWidth));
    width = widest + parseFloat(style.paddingLeft || "0") + parseFloat(style.paddingRight || "0");
  }
  if (!(width > 0)) width = container.scrollWidth;
  return { width, bodyFontPx };
}

export function PaneModeToggle({ t, mode, onMode }) {
  return (
    <div className="wb-segment wb-pane-mode" role="tablist" aria-label={t("pdfModeLabel")}>
      {[
        ["pages", "pdfModePages"],
        ["text", "pdfModeText"],
      ].map(([m, key]) => (
        <button key={m} type="button" role="tab" data-mode={m} aria-selected={mode === m} aria-pressed={mode === m} onClick={() => onMode(m)}>
          {t(key)}
        </button>
      ))}
    </div>
  );
}

export function LayoutPreview({
  t, bytes, paragraphs, detections, excluded, family, target, onPick, onTopPara, onMetrics, onAddDeny, onAddAllow, onPaneMode, busy,
}) {
  const [status, setStatus] = useState(bytes ? "rendering" : "idle");
  const [placedVersion, setPlacedVersion] = useState(0);
  const [toolbar, setToolbar] = useState(null);
  const [note, setNote] = useState("");
  const paneRef = useRef(null);
  const hostRef = useRef(null);
  const placed = useRef(new Map()); // index -> { element, range }
  const paraEls = useRef([]);
  const metrics = useRef(null);
  const flashTimer = useRef(null);
  const marked = useRef([]); // paragraph elements given mark classes
  const lastTop = useRef(null);
  const textMode = !bytes || status === "failed";

  // Draw the package each time the bytes change.
  useEffect(() => {
    clearHighlights();
    placed.current = new Map();
    paraEls.current = [];
    marked.current = [];
    const host = hostRef.current;
    host?.replaceChildren();
    metrics.current = null;
    if (!bytes || !host) {
      setStatus("idle");
      return undefined;
    }
    let current = true;
    setStatus("rendering");
    host.style.zoom = "1";
    renderAsync(bytes, host, host, {
      inWrapper: true,
      ignoreLastRenderedPageBreak: true,
      useBase64URL: true,
      renderAltChunks: false,
      renderComments: false,
      ignoreFonts: true, // embedded fonts would need blob: addresses, which the page's policy refuses
      experimental: false,
    }).then(
      () => {
        if (!current) return;
        metrics.current = measure(host);
        setStatus("ok");
      },
      () => current && setStatus("failed"),
    );
    return () => {
      current = false;
    };
  }, [bytes]);

  useEffect(() => () => clearHighlights(), []);

  // Zoom to the pane's width.
  useEffect(() => {
    const pane = paneRef.current;
    const host = hostRef.current;
    const apply = () => {
      if (textMode || status !== "ok" || !metrics.current) {
        if (host) host.style.zoom = "1";
        onMetrics?.({ zoom: 1, bodyFontPx: null });
        return;
      }
      const paneWidth = pane?.clientWidth ?? 0;
      const natural = metrics.current.width;
      const zoom = paneWidth > 0 && natural > 0 ? Math.max(0.4, Math.min(1, paneWidth / natural)) : 1;
      host.style.zoom = String(Math.round(zoom * 1000) / 1000);
      onMetrics?.({ zoom, bodyFontPx: metrics.current.bodyFontPx });
    };
    apply();
    if (typeof ResizeObserver === "undefined" || !pane) return undefined;
    const observer = new ResizeObserver(apply);
    observer.observe(pane);
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [status, textMode]);

  // Match the report's paragraphs to the drawn ones and place the marks.
  const index = useMemo(() => (status === "ok" && hostRef.current ? indexRendered([...hostRef.current.querySelectorAll("p")]) : null), [status]);
  useEffect(() => {
    placed.current = new Map();
    paraEls.current = [];
    if (!index) return;
    const ordinals = paragraphOrdinals(paragraphs);
    const byPara = new Map();
    for (const d of detections) {
      if (!byPara.has(d.para)) byPara.set(d.para, []);
      byPara.get(d.para).push(d);
    }
    const reg = registry();
    paragraphs.forEach((text, para) => {
      const match = matchParagraph(index, text, ordinals[para]);
      if (!match) return;
      paraEls.current[para] = match.element;
      for (const d of byPara.get(para) ?? []) {
        const span = match.exact && reg ? spanNodes(match.element, text, d.charStart, d.charEnd) : null;
        placed.current.set(d.index, { element: match.element, range: span ? makeRange(span) : null, exact: match.exact });
      }
    });
    setPlacedVersion((v) => v + 1);
  }, [index, paragraphs, detections]);

  // Draw the marks: ranges as named highlights, unplaceable ones as whole paragraphs.
  useEffect(() => {
    for (const el of marked.current) {
      el.classList.remove("wb-para-hit", "is-replace", "is-keep", "is-dim", ...[...el.classList].filter((c) => c.startsWith("wb-cat-")));
      el.removeAttribute("data-hit-index");
    }
    marked.current = [];
    if (textMode || status !== "ok") return;
    const reg = registry();
    const groups = new Map(HIGHLIGHT_NAMES.map((n) => [n, []]));
    const whole = new Map();
    const byIndex = new Map(detections.map((d) => [d.index, d]));
    for (const [i, mark] of placed.current) {
      const d = byIndex.get(i);
      if (!d) continue;
      const fam = colourFamily(d.label);
      const dim = family !== null && family !== undefined && fam !== family;
      if (mark.range && reg) {
        groups.get(dim ? "wb-hit-dim" : `wb-hit-${fam}-${excluded.has(i) ? "keep" : "replace"}`).push(mark.range);
      } else {
        const w = whole.get(mark.element) ?? { fam, index: i, dim, replace: false };
        if (!excluded.has(i)) w.replace = true;
        whole.set(mark.element, w);
      }
    }
    if (reg) for (const [name, ranges] of groups) reg.set(name, new Highlight(...ranges));
    for (const [el, w] of whole) {
      el.classList.add("wb-para-hit", w.replace ? "is-replace" : "is-keep", `wb-cat-${w.fam}`);
      if (w.dim) el.classList.add("is-dim");
      el.setAttribute("data-hit-index", String(w.index));
      marked.current.push(el);
    }
  }, [placedVersion, excluded, family, status, textMode, detections]);

  // Locate requests; in the layout they wait until it is drawn.
  const served = useRef(null);
  useEffect(() => {
    if (!target || served.current === target.seq) return;
    if (!textMode && status !== "ok") return;
    served.current = target.seq;
    setNote("");
    const part = target.part ?? "body";
    const partNote = part !== "body" ? fill(t("docPartNote"), { part: partName(t, part) }) : "";
    if (textMode) {
      const el = paneRef.current?.querySelector(`[data-preview-para="${target.para}"]`);
      flashElement(el, flashTimer);
      setNote(partNote);
      return;
    }
    const reg = registry();
    reg?.delete(LOCATED);
    let mark = target.index >= 0 ? placed.current.get(target.index) : null;
    if (!mark) {
      const text = paragraphs[target.para];
      const m = typeof text === "string" && index ? matchParagraph(index, text, paragraphOrdinals(paragraphs)[target.para]) : null;
      if (m) {
        const span = m.exact && reg ? spanNodes(m.element, text, target.charStart, target.charEnd) : null;
        mark = { element: m.element, range: span ? makeRange(span) : null };
      }
    }
    if (!mark) {
      setNote(fill(t("docNotFound"), { part: partName(t, part) }));
      return;
    }
    flashElement(mark.element, flashTimer);
    if (mark.range && reg) {
      const h = new Highlight(mark.range);
      h.priority = 2;
      reg.set(LOCATED, h);
    }
    setNote(partNote);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target, status, textMode, placedVersion]);

  useEffect(() => () => clearTimeout(flashTimer.current), []);

  const onClick = (e) => {
    const link = e.target.closest?.("a");
    if (link) e.preventDefault(); // links of the document never navigate the page
    if (textMode) return;
    const sel = window.getSelection?.();
    if (sel && !sel.isCollapsed && sel.toString() !== "") return;
    let node = null;
    let offset = 0;
    if (document.caretPositionFromPoint) {
      const pos = document.caretPositionFromPoint(e.clientX, e.clientY);
      if (pos) ({ offsetNode: node, offset } = pos);
    } else if (document.caretRangeFromPoint) {
      const r = document.caretRangeFromPoint(e.clientX, e.clientY);
      if (r) ({ startContainer: node, startOffset: offset } = r);
    }
    if (node) {
      for (const [i, mark] of placed.current) {
        try {
          if (mark.range?.isPointInRange(node, offset)) {
            onPick(i);
            return;
          }
        } catch {
          // a point in another document part
        }
      }
    }
    const whole = e.target.closest?.(".wb-para-hit");
    if (whole) onPick(Number(whole.getAttribute("data-hit-index")));
  };

  const updateToolbar = () => {
    if (!onAddDeny && !onAddAllow) return;
    const pane = paneRef.current;
    const sel = window.getSelection?.();
    if (!pane || !sel || sel.rangeCount === 0 || sel.isCollapsed) {
      setToolbar(null);
      return;
    }
    const range = sel.getRangeAt(0);
    if (!pane.contains(range.startContainer) || !pane.contains(range.endContainer)) {
      setToolbar(null);
      return;
    }
    const paraOf = (node) => (node.nodeType === 1 ? node : node.parentElement)?.closest(textMode ? "[data-preview-para]" : "p");
    const text = selectionText(sel.toString(), paraOf(range.startContainer) !== null && paraOf(range.startContainer) === paraOf(range.endContainer));
    if (text === null) {
      setToolbar(null);
      return;
    }
    const rects = range.getClientRects();
    const last = rects[rects.length - 1] ?? range.getBoundingClientRect();
    const box = pane.getBoundingClientRect();
    setToolbar({ text, left: Math.max(4, last.left - box.left + pane.scrollLeft), top: last.bottom - box.top + pane.scrollTop + 4 });
  };
  useEffect(() => {
    if (!toolbar) return undefined;
    const onChange = () => updateToolbar();
    document.addEventListener("selectionchange", onChange);
    return () => document.removeEventListener("selectionchange", onChange);
  });

  const onScroll = () => {
    setToolbar(null);
    if (!onTopPara) return;
    const pane = paneRef.current;
    const top = pane.getBoundingClientRect().top;
    let found = null;
    const els = textMode ? [...pane.querySelectorAll("[data-preview-para]")].map((el) => [Number(el.dataset.previewPara), el]) : paraEls.current.map((el, i) => [i, el]).filter(([, el]) => el);
    for (const [para, el] of els) {
      if (el.getBoundingClientRect().bottom > top + 1 && (found === null || para < found)) found = para;
    }
    if (found !== null && found !== lastTop.current) {
      lastTop.current = found;
      onTopPara(found);
    }
  };

  const placedCount = textMode ? detections.length : placed.current.size;
  const keptCount = textMode ? detections.filter((d) => excluded.has(d.index)).length : [...placed.current.keys()].filter((i) => excluded.has(i)).length;
  const unplaced = !textMode && status === "ok" ? detections.length - placed.current.size : 0;
  return (
    <section className="wb-preview wb-layout-preview" data-status={status} data-mode={textMode ? "text" : "layout"}>
      <div className="wb-preview-head">
        <h3 className="wb-card-title">{t("docTitle")}</h3>
        {detections.length > 0 && (status === "ok" || textMode) ? (
          <span className="wb-muted wb-mark-count">
            {fill(t("docMarkCount"), { n: placedCount, m: keptCount })}
            {unplaced > 0 ? fill(t("docMarkUnplaced"), { k: unplaced }) : ""}
          </span>
        ) : null}
        {status === "rendering" ? <span className="wb-muted">{t("docRendering")}</span> : null}
        {status === "failed" ? <span className="wb-muted wb-doc-fallback">{t("docFallback")}</span> : null}
        {onPaneMode ? <PaneModeToggle t={t} mode="text" onMode={onPaneMode} /> : null}
      </div>
      {detections.length > 0 ? <p className="wb-muted wb-legend-line">{t(textMode ? "textLegend" : "docLegend")}</p> : null}
      {note ? <p className="wb-muted wb-preview-note">{note}</p> : null}
      <div
        className="wb-preview-pane"
        ref={paneRef}
        onClick={onClick}
        onAuxClick={(e) => e.target.closest?.("a") && e.preventDefault()}
        onMouseUp={updateToolbar} onKeyUp={updateToolbar} onScroll={onScroll}>
        <div className="wb-docx-host" ref={hostRef} hidden={textMode} />
        {textMode ? <TextParagraphs t={t} paragraphs={paragraphs} detections={detections} excluded={excluded} family={family} target={target} onPick={onPick} /> : null}
        {toolbar ? (
          <div
            className="wb-selbar"
            role="toolbar"
            aria-label={fill(t("selBarLabel"), { text: toolbar.text })}
            style={{ left: toolbar.left, top: toolbar.top }}
            onMouseDown={(e) => e.preventDefault()}
            onMouseUp={(e) => e.stopPropagation()}
          >
            <span className="wb-selbar-text" title={toolbar.text}>
              {toolbar.text}
            </span>
            {[
              ["deny", "selBarDeny", "selBarDenyTitle", onAddDeny],
              ["allow", "entityNever", "entityNeverTitle", onAddAllow],
            ].map(([kind, label, title, handler]) =>
              handler ? (
                <button
                  key={kind}
                  type="button"
                  className="wb-chip text-xs"
                  data-list={kind}
                  title={t(title)}
                  disabled={busy}
                  onClick={(e) => {
                    e.stopPropagation();
                    const text = toolbar.text;
                    window.getSelection?.()?.removeAllRanges();
                    setToolbar(null);
                    handler(text);
                  }}
                >
                  {t(label)}
                </button>
              ) : null,
            )}
          </div>
        ) : null}
      </div>
    </section>
  );
}

function TextParagraphs({ t, paragraphs, detections, excluded, family, target, onPick }) {
  const byPara = useMemo(() => {
    const m = new Map();
    for (const d of detections) {
      if (!m.has(d.para)) m.set(d.para, []);
      m.get(d.para).push(d);
    }
    return m;
  }, [detections]);
  const pick = useRef(onPick);
  pick.current = onPick;
  const stablePick = useMemo(() => (i) => pick.current(i), []);
  return paragraphs.map((text, para) => {
    const dets = byPara.get(para) ?? NONE;
    const here = target && target.para === para ? target : null;
    return (
      <TextParagraph
        key={para}
        t={t}
        para={para}
        text={text}
        dets={dets}
        kept={dets.filter((d) => excluded.has(d.index)).map((d) => d.index).join(",")}
        family={family}
        target={here}
        onPick={stablePick}
      />
    );
  });
}

const NONE = [];

// One paragraph of the text mode; redrawn only when its own marks change.
const TextParagraph = memo(function TextParagraph({ t, para, text, dets, kept, family, target, onPick }) {
  const keptSet = new Set(kept ? kept.split(",").map(Number) : []);
  const spot = target && target.index === -1 ? { charStart: target.charStart, charEnd: target.charEnd } : null;
  const pieces = cutText(text, textMarks(dets, spot));
  return (
    <p className="wb-text-para" data-preview-para={para}>
      {pieces.length === 0
        ? " "
        : pieces.map((piece, i) => {
            const m = piece.mark;
            if (!m) return <span key={i}>{piece.text}</span>;
            if (m.spot) {
              return (
                <span key={i} className="wb-doc-mark is-flash">
                  {piece.text}
                </span>
              );
            }
            const fam = colourFamily(m.label);
            const cls = [
              "wb-doc-mark",
              `wb-cat-${fam}`,
              family && fam !== family ? "is-dim" : "",
              keptSet.has(m.index) ? "is-keep" : "is-replace",
              target && target.index === m.index ? "is-flash" : "",
            ].filter(Boolean);
            return (
              <span
                key={i}
                role="button"
                tabIndex={0}
                className={cls.join(" ")}
                data-hit={m.index}
                title={[labelName(t, m.label), m.text, t("docMarkTitle")].join(" · ")}
                onClick={() => onPick(m.index)}
                onKeyDown={pressKeys(() => onPick(m.index))}
              >
                {piece.text}
              </span>
            );
          })}
    </p>
  );
});
