// The After pane: each paragraph as it will read after replacement, with the
// placeholders and the originals kept marked.
import { useEffect, useMemo, useRef } from "react";
import { fillPlaceholders } from "../i18n.js";
import { colourFamily, placeText } from "../vocab.js";
import { flashElement, pressKeys } from "../shell/flash.js";
import { afterMarks } from "./model.js";

const fill = fillPlaceholders;

export function AfterView({
  t, paragraphs, paragraphLabels, detections, excluded, family, preview, previewState, previewError, target, followPara, fontPx, onPick, onRedetect, busy,
}) {
  const paneRef = useRef(null);
  const flashTimer = useRef(null);
  const afterOf = useMemo(() => new Map((preview?.paragraphs ?? []).map((p) => [p.para, p.after])), [preview]);
  const updating = previewState === "loading" || previewState === "stale";

  useEffect(() => {
    if (!target) return;
    flashElement(paneRef.current?.querySelector(`[data-redacted-para="${target.para}"]`), flashTimer);
  }, [target]);
  useEffect(() => {
    if (followPara === null || followPara === undefined) return;
    const pane = paneRef.current;
    const el = pane?.querySelector(`[data-redacted-para="${followPara}"]`);
    if (pane && el) pane.scrollTop += el.getBoundingClientRect().top - pane.getBoundingClientRect().top - 12;
  }, [followPara]);
  useEffect(() => () => clearTimeout(flashTimer.current), []);

  return (
    <section className="wb-preview wb-after" data-state={previewState}>
      <div className="wb-preview-head">
        <h3 className="wb-card-title">{t("redactedTitle")}</h3>
        {preview ? <span className="wb-muted">{fill(t("redactedCount"), { replaced: preview.replaced, entities: preview.entities })}</span> : null}
        {updating ? (
          <span className="wb-muted" aria-live="polite">
            {t("redactedUpdating")}
          </span>
        ) : null}
      </div>
      <p className="wb-muted">{t("redactedNote")}</p>
      {previewState === "failed" ? (
        <div className="wb-after-failed">
          <p className="wb-danger-text">{fill(t("redactedFailed"), { error: previewError ?? "" })}</p>
          <button type="button" className="wb-chip text-xs" disabled={busy} onClick={onRedetect}>
            {t("reviewStaleButton")}
          </button>
        </div>
      ) : null}
      {!preview && previewState !== "failed" ? <p className="wb-muted">{t("redactedWaiting")}</p> : null}
      {preview ? (
        <div className={`wb-preview-pane${updating ? " is-updating" : ""}`} ref={paneRef} style={fontPx ? { fontSize: `${fontPx}px` } : undefined}>
          {paragraphs.map((original, para) => {
            const shown = afterOf.has(para) ? afterOf.get(para) : original;
            const label = paragraphLabels?.[para] ?? null;
            const number = label !== null ? placeText(t, label) : String(para + 1);
            const marks = afterMarks(shown, para, detections, preview.assignments, excluded);
            const pieces = [];
            let at = 0;
            marks.forEach((m, i) => {
              if (m.start > at) pieces.push(<span key={`t${i}`}>{shown.slice(at, m.start)}</span>);
              const fam = colourFamily(m.label);
              const cls = ["wb-doc-mark", `wb-cat-${fam}`, m.kept ? "is-keep" : "is-replace", family && fam !== family ? "is-dim" : "", m.index === -1 ? "is-still" : ""]
                .filter(Boolean)
                .join(" ");
              pieces.push(
                m.index === -1 ? (
                  <span key={`m${i}`} className={cls}>
                    {m.show}
                  </span>
                ) : (
                  <span
                    key={`m${i}`}
                    role="button"
                    tabIndex={0}
                    className={cls}
                    data-hit={m.index}
                    title={t("docMarkTitle")}
                    onClick={() => onPick(m.index)}
                    onKeyDown={pressKeys(() => onPick(m.index))}
                  >
                    {m.show}
                  </span>
                ),
              );
              at = m.end;
            });
            if (at < shown.length) pieces.push(<span key="end">{shown.slice(at)}</span>);
            return (
              <p key={para} className="wb-after-para" data-redacted-para={para}>
                <span className="wb-para-number" title={label !== null ? number : fill(t("hitPara"), { n: para + 1 })}>
                  {number}
                </span>
                {pieces}
              </p>
            );
          })}
        </div>
      ) : null}
    </section>
  );
}
