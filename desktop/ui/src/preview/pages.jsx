// The Original pane of a document with PDF pages: page images asked of the core
// only near the visible pane, once per page and detection, with boxes over them.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as core from "../commands.js";
import { fillPlaceholders } from "../i18n.js";
import { colourFamily, labelName } from "../vocab.js";
import { PaneModeToggle } from "./layout.jsx";
import { SCAN_MS, boxPercent, loadBand, pageAspect, pageRequestPixels } from "./model.js";

const fill = fillPlaceholders;

export function PdfPagesPreview({ t, path, report, excluded, family, target, onPick, onPaneMode, onTopPage }) {
  const key = `${path} ${report.fingerprint}`;
  const [pages, setPages] = useState({}); // page -> { state, data?, error? }
  const [flash, setFlash] = useState(null);
  const [note, setNote] = useState("");
  const paneRef = useRef(null);
  const requested = useRef(new Set());
  const keyRef = useRef(key);
  const lastTop = useRef(null);
  const detections = report.detections ?? [];
  const count = report.pageCount ?? 0;
  const ocrPages = new Set(report.ocrPages ?? []);
  const byIndex = useMemo(() => new Map(detections.map((d) => [d.index, d])), [detections]);

  const request = useCallback(
    (page) => {
      const mark = `${keyRef.current}:${page}`;
      if (requested.current.has(mark)) return;
      requested.current.add(mark);
      const current = keyRef.current;
      setPages((p) => ({ ...p, [page]: { state: "loading" } }));
      const width = paneRef.current?.clientWidth ?? 0;
      const pixels = pageRequestPixels(width, window.devicePixelRatio);
      const spans = detections
        .filter((d) => (report.paragraphPages ?? [])[d.para] === page)
        .map((d) => ({ index: d.index, para: d.para, charStart: d.charStart, charEnd: d.charEnd }));
      core.pdfPagePreview(path, page, pixels, spans).then(
        (data) => keyRef.current === current && setPages((p) => ({ ...p, [page]: { state: "ok", data } })),
        (e) => keyRef.current === current && setPages((p) => ({ ...p, [page]: { state: "failed", error: core.failureText(e) } })),
      );
    },
    [path, report, detections],
  );

  const scan = useCallback(() => {
    const pane = paneRef.current;
    if (!pane) return;
    const box = pane.getBoundingClientRect();
    const band = loadBand(box.top, box.bottom, window.innerHeight);
    let top = null;
    for (const el of pane.querySelectorAll("[data-pdf-page]")) {
      const page = Number(el.dataset.pdfPage);
      const r = el.getBoundingClientRect();
      if (band && r.bottom >= band.top && r.top <= band.bottom) request(page);
      if (r.bottom > box.top + 1 && (top === null || page < top)) top = page;
    }
    if (onTopPage && top !== null && top !== lastTop.current) {
      lastTop.current = top;
      onTopPage(top);
    }
  }, [request, onTopPage]);

  // A new file or detection starts afresh.
  useEffect(() => {
    keyRef.current = key;
    requested.current = new Set();
    setPages({});
    setFlash(null);
    setNote("");
  }, [key]);

  useEffect(() => {
    scan();
    const onMove = () => scan();
    document.addEventListener("scroll", onMove, true);
    window.addEventListener("resize", onMove);
    return () => {
      document.removeEventListener("scroll", onMove, true);
      window.removeEventListener("resize", onMove);
    };
  }, [scan, key]);

  const pending = Array.from({ length: count }, (_, i) => i + 1).some((p) => !pages[p]);
  useEffect(() => {
    if (!pending) return undefined;
    const timer = setInterval(scan, SCAN_MS);
    return () => clearInterval(timer);
  }, [pending, scan]);

  // Locating: scroll the page of the paragraph to the top and flash the box.
  const served = useRef(null);
  useEffect(() => {
    if (!target || served.current === target.seq) return undefined;
    served.current = target.seq;
    const page = (report.paragraphPages ?? [])[target.para];
    if (page === null || page === undefined) return undefined;
    paneRef.current?.querySelector(`[data-pdf-page="${page}"]`)?.scrollIntoView?.({ behavior: "smooth", block: "start" });
    setNote("");
    setFlash({ index: target.index, seq: target.seq, page });
    const timer = setTimeout(scan, 50);
    return () => clearTimeout(timer);
  }, [target, report, scan]);
  useEffect(() => {
    if (!flash) return;
    const loaded = pages[flash.page];
    if (loaded?.state === "ok" && (loaded.data?.missing ?? []).includes(flash.index)) {
      setNote(fill(t("pdfNotLocated"), { n: flash.page }));
    }
  }, [flash, pages, t]);

  const loadedOk = Object.values(pages).filter((p) => p.state === "ok");
  const missing = new Set(loadedOk.flatMap((p) => p.data?.missing ?? []));
  const shown = detections.filter((d) => !missing.has(d.index));
  const sizes = report.pageSizes ?? [];
  return (
    <section className="wb-preview wb-pdf-preview">
      <div className="wb-preview-head">
        <h3 className="wb-card-title">{t("docTitle")}</h3>
        <span className="wb-muted">{fill(t("pdfPages"), { n: count })}</span>
        {detections.length > 0 ? (
          <span className="wb-muted wb-mark-count">{fill(t("docMarkCount"), { n: shown.length, m: shown.filter((d) => excluded.has(d.index)).length })}</span>
        ) : null}
        <PaneModeToggle t={t} mode="pages" onMode={onPaneMode} />
      </div>
      <p className="wb-muted wb-legend-line">
        {t("pdfLegend")}
        {ocrPages.size > 0 ? ` ${t("pdfOcrNote")}` : ""}
      </p>
      <p className="wb-muted">{t("pdfSelectHint")}</p>
      {missing.size > 0 ? <p className="wb-note-medium wb-pdf-missing">{fill(t("pdfMissing"), { n: missing.size })}</p> : null}
      {note ? <p className="wb-muted wb-preview-note">{note}</p> : null}
      <div className="wb-preview-pane" ref={paneRef}>
        {Array.from({ length: count }, (_, i) => i + 1).map((page) => {
          const state = pages[page];
          const data = state?.state === "ok" ? state.data : null;
          return (
            <div key={page} className="wb-pdf-page" data-pdf-page={page} style={{ aspectRatio: String(pageAspect(sizes[page - 1])) }}>
              {data ? (
                <>
                  <img src={data.image} alt={fill(t("pdfPage"), { n: page })} draggable={false} />
                  {(data.boxes ?? []).map((b, i) => {
                    const d = byIndex.get(b.index);
                    if (!d) return null;
                    const fam = colourFamily(d.label);
                    const pos = boxPercent(b, data.width, data.height);
                    const cls = [
                      "wb-pdf-box",
                      `wb-cat-${fam}`,
                      excluded.has(d.index) ? "is-keep" : "is-replace",
                      family && fam !== family ? "is-dim" : "",
                      (report.paragraphOcr ?? [])[d.para] ? "is-ocr" : "",
                      flash && flash.index === d.index ? "wb-flash" : "",
                    ].filter(Boolean);
                    return (
                      <button
                        key={i}
                        type="button"
                        className={cls.join(" ")}
                        data-pdf-hit={d.index}
                        title={[labelName(t, d.label), d.text, t("docMarkTitle")].join(" · ")}
                        style={{ left: `${pos.left}%`, top: `${pos.top}%`, width: `${pos.width}%`, height: `${pos.height}%` }}
                        onClick={() => onPick(d.index)}
                      />
                    );
                  })}
                </>
              ) : state?.state === "failed" ? (
                <p className="wb-pdf-failed">
                  {fill(t("pdfPageFailed"), { n: page, error: state.error })}{" "}
                  <button
                    type="button"
                    className="wb-chip text-xs wb-pdf-retry"
                    onClick={() => {
                      requested.current.delete(`${keyRef.current}:${page}`);
                      request(page);
                    }}
                  >
                    {t("pdfRetry")}
                  </button>
                </p>
              ) : (
                <p className="wb-muted">{t("docRendering")}</p>
              )}
              <span className="wb-pdf-label">
                {fill(t("pdfPage"), { n: page })}
                {ocrPages.has(page) ? " · OCR" : ""}
              </span>
            </div>
          );
        })}
      </div>
    </section>
  );
}
