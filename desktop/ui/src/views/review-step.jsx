// The review step of the single-file flow: the kind bar, merge suggestions, the
// review list, the term lists, hidden content, the refusal card and the write gate.
import { useEffect, useMemo, useRef, useState } from "react";
import * as core from "../commands.js";
import { fillPlaceholders } from "../i18n.js";
import { PageBar } from "../shell/pagebar.jsx";
import { FAMILY_KEYS, colourFamily, entityClassName, riskDetailText, riskKindName, partName } from "../vocab.js";
import { ColourLegend, KindBar, ReviewList } from "../review/list.jsx";
import { RefusalCard, useRefusal } from "../review/refusal-card.jsx";
import { AfterView } from "../preview/after.jsx";
import { LayoutPreview } from "../preview/layout.jsx";
import { PdfPagesPreview } from "../preview/pages.jsx";
import { reportLangName } from "../vocab.js";
import { STYLE_GETS, styleFit } from "./style-fit.js";
import { clearTerms, removeTerm } from "./term-lists.js";
import { carryExcluded, defaultExcluded, groupEntities, inFamily, nextToConfirm, selectedIndexes, textsToConfirm } from "../review/model.js";

const fill = fillPlaceholders;

// The review state a fresh detection starts with.
export function freshReview(report) {
  return {
    report,
    excluded: defaultExcluded(report?.detections ?? []),
    reviewed: new Set(),
    merges: [],
    family: null,
    familyNote: "",
    gateCount: null,
    stale: false,
    target: null,
    reveal: null,
    jump: null,
    pdfText: false,
    preview: null,
    previewState: "idle",
    previewError: null,
  };
}

// Detects the loaded file again with its preset, carrying the ticks over by text (`carry`, else the
// current ones); a cancel marks the review stale. Runs inside a busy action.
export async function redetectHome({ home, setHome, matterId, startTask, carry, onFresh }) {
  if (!home.file || !matterId) return;
  let fresh;
  try {
    const onProgress = startTask?.("redetect");
    fresh = await core.detectFile({ matterId, path: home.file, preset: home.preset }, onProgress);
    onProgress?.settle();
  } catch (failure) {
    if (failure instanceof core.TaskCancelled) setHome((h) => ({ ...h, stale: true }));
    throw failure;
  }
  onFresh?.();
  setHome((h) => ({
    ...h,
    stale: false,
    excluded: carryExcluded(h.report?.detections ?? null, carry ?? h.excluded ?? new Set(), fresh?.detections ?? []),
    report: fresh,
    gateCount: null,
    merges: [],
    target: null,
    preview: null,
    previewState: "idle",
    previewError: null,
  }));
}

export const PREVIEW_DELAY_MS = 500;

const DENY_KIND_KEYS = { auto: "kindAuto", person: "clsPerson", org: "clsOrg", address: "clsAddr", codename: "lblCodename" };
const denyKindName = (t, kind) => t(DENY_KIND_KEYS[kind] ?? "kindAuto");
const mergeKey = (pair) => `${pair[0]}:${pair[1]}`;
const REPORT_LANGS = ["en", "zh", "es", "fr"];

export function ReviewStep({ t, home, setHome, busyKey, runBusy, askConfirm, matterId, lexicon, setLexicon, globalAllow, setGlobalAllow, back, startTask, matter, reportLang, setReportLang, reloadMatters, setReviewView }) {
  const busy = busyKey !== null;
  const report = home.report;
  const excluded = home.excluded ?? new Set();
  const reviewed = home.reviewed ?? new Set();
  const merges = home.merges ?? [];
  const family = home.family ?? null;
  const entities = useMemo(() => groupEntities(report?.detections ?? []), [report]);
  const byText = useMemo(() => new Map(entities.map((e) => [e.text, e])), [entities]);
  const toConfirm = useMemo(() => textsToConfirm(entities, report?.paragraphs ?? []), [entities, report]);
  const unconfirmed = toConfirm.filter((x) => !reviewed.has(x)).length;
  const selected = selectedIndexes(report?.detections, excluded);
  const [denyInput, setDenyInput] = useState("");
  const [denyKind, setDenyKind] = useState("auto");
  const seq = useRef(0);
  const lastShown = useRef(null);
  const deny = lexicon?.deny ?? [];

  const patch = (fn) => setHome((h) => ({ ...h, ...fn(h) }));
  const previewSeq = useRef(0);
  const stale = (h) => ({ previewError: null, previewState: (h.previewState ?? "idle") === "idle" ? "idle" : "stale" });
  const markPreviewStale = () => {
    previewSeq.current += 1;
    patch(stale);
  };
  const setTicks = (next, texts) => {
    previewSeq.current += 1;
    patch((h) => ({ excluded: next, reviewed: new Set([...(h.reviewed ?? []), ...texts]), ...stale(h) }));
  };

  // Detects the same file again, carrying the ticks over by text; runs inside a busy action.
  const detectAgain = (carry) =>
    redetectHome({ home, setHome, matterId, startTask, carry, onFresh: () => { previewSeq.current += 1; } });
  const afterListChange = async () => {
    if (home.report) await detectAgain();
  };

  const refusal = useRefusal({
    report, excluded, matterId, lexicon, globalAllow, runBusy, setLexicon, setTicks, redetect: (carry) => detectAgain(carry),
  });

  const onSetIndexes = (indexes, replace) => {
    previewSeq.current += 1;
    patch((h) => {
      const next = new Set(h.excluded);
      for (const i of indexes) (replace ? next.delete(i) : next.add(i));
      return { excluded: next, ...stale(h) };
    });
  };

  // The After preview, 500 ms after the last change while the After or Compare view shows.
  // With a progress handler it is the visible task of the preview button: a failure reaches the alert card too.
  const runPreview = async (onProgress) => {
    if (!home.file || !matterId || !report) return;
    previewSeq.current += 1;
    const mine = previewSeq.current;
    patch(() => ({ previewState: "loading" }));
    try {
      const preview = await core.previewFile(
        { matterId, path: home.file, preset: home.preset, selected, merges, fingerprint: report.fingerprint },
        onProgress,
      );
      if (previewSeq.current === mine) patch(() => ({ preview, previewError: null, previewState: "ok" }));
    } catch (failure) {
      if (previewSeq.current !== mine) return;
      if (failure instanceof core.TaskCancelled) patch(() => ({ previewState: "idle" }));
      else patch(() => ({ previewError: core.failureText(failure), previewState: "failed" }));
      if (onProgress) throw failure;
    }
  };
  const wantsAfter = home.reviewView === "redacted" || home.reviewView === "compare";
  const previewState = home.previewState ?? "idle";
  useEffect(() => {
    if (!report || !wantsAfter || busy || (previewState !== "idle" && previewState !== "stale")) return undefined;
    const timer = setTimeout(() => runPreview(), PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [report, wantsAfter, busy, previewState, excluded, merges]);

  const [topPara, setTopPara] = useState(null);
  const [layoutMetrics, setLayoutMetrics] = useState({ zoom: 1, bodyFontPx: null });
  const onPick = (index) => {
    const d = report?.detections?.find((x) => x.index === index);
    if (!d) return;
    seq.current += 1;
    const reveal = { index, seq: seq.current };
    const entity = byText.get(d.text);
    patch((h) =>
      h.family && entity && !inFamily(entity, h.family)
        ? { reveal, family: null, familyNote: fill(t("kindPickWidened"), { kind: t(FAMILY_KEYS[colourFamily(d.label)]) }) }
        : { reveal },
    );
  };
  const addFromSelection = (list) => (text) =>
    runBusy(list === "deny" ? "deny" : "allow", async () => {
      const term = text.trim();
      if (term === "" || !matterId) return;
      if (list === "deny") {
        await core.addDenyTerms(matterId, [term], "auto");
        setLexicon(await core.getLexicon(matterId));
      } else {
        setLexicon(await core.addAllowTerms(matterId, [term]));
      }
      await afterListChange();
    });
  const onReviewed = (texts) => patch((h) => ({ reviewed: new Set([...(h.reviewed ?? []), ...texts]) }));
  const onLocate = (place) => {
    seq.current += 1;
    patch(() => ({ target: { index: place.index ?? -1, para: place.para, part: place.part, charStart: place.charStart, charEnd: place.charEnd, seq: seq.current } }));
  };
  const onNever = (texts) =>
    runBusy("allow", async () => {
      if (!matterId || texts.length === 0) return;
      setLexicon(await core.addAllowTerms(matterId, texts));
      await afterListChange();
    });
  const onNeverAll = async (text) => {
    const yes = await askConfirm({
      title: fill(t("neverAllConfirmTitle"), { text }),
      message: fill(t("neverAllConfirm"), { text }),
      okLabel: t("neverAllOk"),
      cancelLabel: t("neverAllCancel"),
    });
    if (!yes) return;
    await runBusy("allow", async () => {
      const list = await core.addGlobalAllowTerms([text]);
      setGlobalAllow(Array.isArray(list) ? list : []);
      await afterListChange();
    });
  };

  const addDeny = () =>
    runBusy("deny", async () => {
      const term = denyInput.trim();
      if (term === "" || !matterId) return;
      await core.addDenyTerms(matterId, [term], denyKind);
      setLexicon(await core.getLexicon(matterId));
      setDenyInput("");
      await afterListChange();
    });
  const changeKind = (term, kind) =>
    runBusy("deny", async () => {
      setLexicon(await core.setDenyTermKind(matterId, term, kind));
      await afterListChange();
    });
  const listHooks = { setLexicon, setGlobalAllow, forgetListed: () => refusal.forgetListed(), redetect: () => detectAgain() };
  const loaded = Boolean(home.file && home.report);
  const remove = (list) => (term) => runBusy("lexicon", () => removeTerm(core, { matterId, list, term, loaded }, listHooks));
  const clearList = (list) => async () => {
    const n = (list === "deny" ? deny : lexicon?.allow ?? []).length;
    const yes = await askConfirm({
      title: t(list === "deny" ? "clearDenyConfirmTitle" : "clearAllowConfirmTitle"),
      message: fill(t(list === "deny" ? "clearDenyConfirm" : "clearAllowConfirm"), { n }),
      okLabel: t("lexClear"),
      cancelLabel: t("lexClearCancel"),
    });
    if (yes) await runBusy("lexicon", () => clearTerms(core, { matterId, list, loaded }, listHooks));
  };

  const write = () =>
    runBusy("apply", async () => {
      if (!home.file || !matterId || !report) return;
      refusal.clear();
      const answer = await core.processFile({
        matterId, path: home.file, preset: home.preset, selected, merges, fingerprint: report.fingerprint,
      }, startTask?.("apply"));
      if (answer?.refused) {
        refusal.refuse(answer);
        patch(() => ({ gateCount: null }));
      } else {
        patch(() => ({ result: answer, step: 5, gateCount: null }));
      }
    });
  // Closes the gate and, once the list has redrawn, brings the first section still to confirm into view.
  const gateBack = () => {
    patch(() => ({ gateCount: null, family: null, familyNote: "" }));
    requestAnimationFrame(() =>
      document.querySelector("[data-section=low], [data-section=medium]")?.scrollIntoView?.({ behavior: "smooth", block: "start" }),
    );
  };
  const onApply = () => {
    if (unconfirmed > 0 && home.gateCount === null) patch(() => ({ gateCount: unconfirmed }));
    else write();
  };

  const showNext = () => {
    const filter = family ? (text) => inFamily(byText.get(text), family) : null;
    const { text, widened } = nextToConfirm(toConfirm, reviewed, lastShown.current, filter);
    if (text === null) return;
    lastShown.current = text;
    seq.current += 1;
    const jump = { text, seq: seq.current };
    patch((h) => (widened ? { jump, family: null, familyNote: fill(t("kindDoneWidened"), { kind: t(FAMILY_KEYS[h.family]) }) } : { jump }));
  };

  if (!report) return <PageBar back={back} />;

  const fixedRisks = (report.hiddenRisks ?? []).filter((r) => r.fixed).length;
  const compare = home.reviewView === "compare";
  const hasPages = report.pageCount > 0 && Boolean(home.file);
  const original =
    hasPages && !home.pdfText ? (
      <PdfPagesPreview
        t={t}
        path={home.file}
        report={report}
        excluded={excluded}
        family={family}
        target={home.target}
        onPick={onPick}
        onPaneMode={(mode) => patch(() => ({ pdfText: mode === "text" }))}
        onTopPage={compare ? (page) => setTopPara((report.paragraphPages ?? []).indexOf(page)) : undefined}
      />
    ) : (
      <LayoutPreview
        t={t}
        bytes={home.layoutBytes ?? null}
        paragraphs={report.paragraphs ?? []}
        detections={report.detections ?? []}
        excluded={excluded}
        family={family}
        target={home.target}
        onPick={onPick}
        onTopPara={compare ? setTopPara : undefined}
        onMetrics={setLayoutMetrics}
        onAddDeny={addFromSelection("deny")}
        onAddAllow={addFromSelection("allow")}
        onPaneMode={report.pageCount > 0 ? (mode) => patch(() => ({ pdfText: mode === "text" })) : undefined}
        busy={busy}
      />
    );
  const refusalShown = refusal.state !== null;
  return (
    <>
      {refusalShown ? (
        <RefusalCard t={t} model={refusal} busy={busyKey} selected={selected.length} onApply={onApply} onLocate={onLocate} />
      ) : null}
      <div className={`wb-review-grid${home.reviewView === "compare" ? " is-compare" : ""}`}>
      <section className="wb-card wb-review-card">
        <p className="wb-review-header">
          {fill(t("reviewHeader"), { file: report.fileName, paras: report.paragraphCount ?? (report.paragraphs ?? []).length, hits: (report.detections ?? []).length })}
          {fixedRisks > 0 ? fill(t("reviewHeaderHidden"), { n: fixedRisks }) : ""}
        </p>
        <KindBar t={t} entities={entities} selected={family} note={home.familyNote ?? ""} onSelect={(f) => patch(() => ({ family: f, familyNote: "" }))} />
        <p className="wb-muted">
          {t("reviewHint")}
          {report.nerActive ? t("reviewNerOn") : t("reviewNerOff")}
          {(report.ocrPages ?? []).length > 0 ? fill(t("reviewOcrPages"), { pages: report.ocrPages.join(t("punctListSep")) }) : ""}
        </p>
        <StyleNotice
          t={t}
          matter={matter}
          report={report}
          reportLang={reportLang}
          busyKey={busyKey}
          onFollow={() =>
            runBusy("style-fit", async () => {
              await core.followDocuments(matterId);
              await reloadMatters?.();
              refusal.clear();
              await detectAgain();
            })
          }
        />
        {home.stale ? (
          <div className="wb-card wb-stale" data-tone="warn">
            <p>{t("reviewStale")}</p>
            <button type="button" className="wb-chip" disabled={busy} onClick={() => runBusy("redetect", () => detectAgain())}>
              {t("reviewStaleButton")}
            </button>
          </div>
        ) : null}
        <Suggestions t={t} suggestions={report.suggestions ?? []} merges={merges} onMerges={(next) => {
            previewSeq.current += 1;
            patch((h) => ({ merges: next, ...stale(h) }));
          }} />
        <ReviewList
          t={t}
          report={report}
          entities={entities}
          family={family}
          excluded={excluded}
          reviewed={reviewed}
          busy={busy}
          reveal={home.reveal}
          jump={home.jump}
          onSetIndexes={onSetIndexes}
          onLocate={onLocate}
          onReviewed={onReviewed}
          onNever={onNever}
          onNeverAll={onNeverAll}
        />
        <DenyBlock
          t={t}
          lexicon={lexicon}
          busyKey={busyKey}
          input={denyInput}
          kind={denyKind}
          onInput={setDenyInput}
          onKind={setDenyKind}
          onAdd={addDeny}
          onChangeKind={changeKind}
          onRemove={remove("deny")}
          onClear={clearList("deny")}
        />
        <TermBlock
          t={t}
          kind="allow"
          terms={lexicon?.allow ?? []}
          title="allowTitle"
          hint="allowHint"
          busy={busy}
          onRemove={remove("allow")}
          onClear={clearList("allow")}
        />
        <TermBlock t={t} kind="global" terms={globalAllow ?? []} title="globalAllowTitle" hint="globalAllowHint" busy={busy} onRemove={remove("global")} />
        <HiddenBlock t={t} risks={report.hiddenRisks ?? []} />
        <ReplacementPreview
          t={t}
          preview={home.preview ?? null}
          busyKey={busyKey}
          rightShowsOriginal={home.reviewView === "original"}
          onPreview={() => runBusy("preview", () => runPreview(startTask?.("preview") ?? (() => {})))}
          onOpenRight={() => setReviewView?.("redacted")}
        />
      </section>
      <section className="wb-card wb-preview-card">
        <ColourLegend t={t} labels={(report.detections ?? []).map((d) => d.label)} selected={family} />
        <div className="wb-preview-panes">
          {home.reviewView !== "redacted" ? original : null}
          {home.reviewView !== "original" ? (
            <AfterView
              t={t}
              paragraphs={report.paragraphs ?? []}
              paragraphLabels={report.paragraphLabels}
              detections={report.detections ?? []}
              excluded={excluded}
              family={family}
              preview={home.preview ?? null}
              previewState={previewState}
              previewError={home.previewError ?? null}
              target={home.target}
              followPara={home.reviewView === "compare" ? topPara : null}
              fontPx={!(report.pageCount > 0) && layoutMetrics.bodyFontPx ? Math.round(layoutMetrics.bodyFontPx * layoutMetrics.zoom * 10) / 10 : null}
              onPick={onPick}
              onRedetect={() => runBusy("redetect", () => detectAgain())}
              busy={busy}
            />
          ) : null}
        </div>
      </section>
      </div>
      <PageBar
        back={back}
        notice={
          home.gateCount !== null && !refusalShown ? (
            <div className="wb-card wb-gate" data-tone="warn">
              <p>{fill(t("gateLine"), { n: home.gateCount })}</p>
              <button type="button" className="wb-chip wb-gate-back" onClick={gateBack}>
                {t("gateBack")}
              </button>
              <button type="button" className="wb-chip wb-gate-proceed" disabled={busy} onClick={write}>
                {t("gateProceed")}
              </button>
            </div>
          ) : null
        }
        note={
          unconfirmed > 0 && home.gateCount === null ? (
            <>
              {fill(t("barUnconfirmed"), { n: unconfirmed })}{" "}
              <button type="button" className="wb-chip text-xs wb-show-next" onClick={showNext}>
                {t("barUnconfirmedNext")}
              </button>
            </>
          ) : null
        }
      >
        <label className="wb-report-lang" title={t("reportLangTitle")}>
          <span className="wb-muted">{t("reportLangLabel")}</span>{" "}
          <select
            className="wb-chip text-xs wb-report-lang-select"
            value={reportLang ?? ""}
            disabled={busy || !matterId}
            onChange={(e) =>
              runBusy("report-lang", async () => {
                setReportLang?.(await core.setReportLang(matterId, e.target.value || null));
              })
            }
          >
            <option value="">{fill(t("reportLangAuto"), { lang: reportLangName(t, report.autoReportLang, true) })}</option>
            {REPORT_LANGS.map((code) => (
              <option key={code} value={code}>
                {reportLangName(t, code, true)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="wb-button wb-apply" disabled={busy} onClick={onApply}>
          {busyKey === "apply" ? t("applyBusy") : fill(t("applyButton"), { n: selected.length })}
        </button>
      </PageBar>
    </>
  );
}

function Suggestions({ t, suggestions, merges, onMerges }) {
  if (suggestions.length === 0) return null;
  const taken = new Set(merges.map(mergeKey));
  return (
    <details className="wb-details wb-suggestions">
      <summary>{fill(t("suggestTitleCount"), { n: suggestions.length })}</summary>
      {suggestions.map((s) => {
        const pair = [s.keepRep, s.mergeRep];
        const key = mergeKey(pair);
        const on = taken.has(key);
        const names = { merge: s.mergeSurface, keep: s.keepSurface, mergeN: s.mergeCount, keepN: s.keepCount };
        return (
          <div key={key} className="wb-row wb-suggestion" data-merged={on ? "true" : undefined}>
            <span>{fill(t(on ? "suggestAccepted" : "suggestRow"), names)}</span>{" "}
            <button
              type="button"
              className="wb-chip text-xs"
              onClick={() => onMerges(on ? merges.filter((m) => mergeKey(m) !== key) : [...merges, pair])}
            >
              {on ? t("suggestUndo") : t("suggestAccept")}
            </button>
          </div>
        );
      })}
      <p className="wb-muted">{t("suggestNote")}</p>
    </details>
  );
}

function DenyBlock({ t, lexicon, busyKey, input, kind, onInput, onKind, onAdd, onChangeKind, onRemove, onClear }) {
  const busy = busyKey !== null;
  const terms = lexicon?.deny ?? [];
  const kinds = lexicon?.denyKinds ?? {};
  const kindSelect = (value, onChange, label) => (
    <select className="wb-chip text-xs" title={t("denyKindTitle")} aria-label={label} value={value} disabled={busy} onChange={(e) => onChange(e.target.value)}>
      {core.DENY_KINDS.map((k) => (
        <option key={k} value={k}>
          {denyKindName(t, k)}
        </option>
      ))}
    </select>
  );
  return (
    <section className="wb-block wb-deny">
      <div className="wb-block-head">
        <span>{t("denyTitle")}</span>
        {terms.length >= 2 ? (
          <button type="button" className="wb-textbutton wb-deny-clear" title={t("lexClearTitle")} disabled={busy} onClick={onClear}>
            {t("lexClear")}
          </button>
        ) : null}
      </div>
      <div className="wb-block-body">
        <p className="wb-muted">{t("denyHint")}</p>
        <div className="wb-tokens">
          {terms.map((term) => (
            <span key={term} className="wb-token is-deny" data-term={term}>
              {term}
              {kindSelect(core.denyKindForLabel(kinds[term]), (k) => onChangeKind(term, k), term)}
              <button type="button" title={t("lexRemoveTitle")} aria-label={t("lexRemoveTitle")} disabled={busy} onClick={() => onRemove(term)}>
                ×
              </button>
            </span>
          ))}
        </div>
        <div className="wb-deny-add">
          <input
            className="wb-input wb-deny-input"
            placeholder={t("denyPlaceholder")}
            value={input}
            onChange={(e) => onInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !busy && input.trim() !== "") onAdd();
            }}
          />
          {kindSelect(kind, onKind, t("denyKindTitle"))}
          <button type="button" className="wb-chip wb-deny-button" disabled={busy || input.trim() === ""} onClick={onAdd}>
            {busyKey === "deny" ? t("denyBusy") : t("denyAdd")}
          </button>
        </div>
      </div>
    </section>
  );
}

// A never-redact list as tokens with a remove button; Clear from two terms on (matter list only).
function TermBlock({ t, kind, terms, title, hint, busy, onRemove, onClear }) {
  if (terms.length === 0) return null;
  return (
    <section className={`wb-block wb-terms-${kind}`}>
      <div className="wb-block-head">
        <span>{t(title)}</span>
        {onClear && terms.length >= 2 ? (
          <button type="button" className="wb-textbutton wb-terms-clear" title={t("lexClearTitle")} disabled={busy} onClick={onClear}>
            {t("lexClear")}
          </button>
        ) : null}
      </div>
      <div className="wb-block-body">
        <p className="wb-muted">{t(hint)}</p>
        <div className="wb-tokens">
          {terms.map((term) => (
            <span key={term} className="wb-token is-allow" data-term={term}>
              {term}
              <button type="button" title={t("lexRemoveTitle")} aria-label={t("lexRemoveTitle")} disabled={busy} onClick={() => onRemove(term)}>
                ×
              </button>
            </span>
          ))}
        </div>
      </div>
    </section>
  );
}

// The replacement preview asked for by hand: a visible task, its assignments listed.
function ReplacementPreview({ t, preview, busyKey, rightShowsOriginal, onPreview, onOpenRight }) {
  return (
    <section className="wb-block wb-replacements">
      <div className="wb-block-head">
        <span>{t("previewTitle")}</span>
        <button type="button" className="wb-chip text-xs wb-preview-button" disabled={busyKey !== null} onClick={onPreview}>
          {busyKey === "preview" ? t("previewBusy") : t(preview ? "previewRefresh" : "previewButton")}
        </button>
      </div>
      <div className="wb-block-body">
        {!preview ? (
          <p className="wb-muted">{t("previewHint")}</p>
        ) : (
          <>
            <p className="wb-preview-summary">{fill(t("previewSummary"), { entities: preview.entities, replaced: preview.replaced })}</p>
            <ul className="wb-mono wb-assignments">
              {(preview.assignments ?? []).map((a, i) => (
                <li key={i}>
                  {entityClassName(t, a.class)} {a.surface} → {a.placeholder} × {a.members}
                </li>
              ))}
            </ul>
            <p className="wb-muted">{t("previewSeeRight")}</p>
            {rightShowsOriginal ? (
              <button type="button" className="wb-chip text-xs wb-preview-open-right" onClick={onOpenRight}>
                {t("previewOpenRight")}
              </button>
            ) : null}
          </>
        )}
      </div>
    </section>
  );
}

function HiddenBlock({ t, risks }) {
  if (risks.length === 0) return null;
  const fixed = risks.filter((r) => r.fixed).length;
  const manual = risks.length - fixed;
  return (
    <section className="wb-block wb-hidden">
      <div className="wb-block-head">{t("hiddenTitle")}</div>
      <div className="wb-block-body">
        <p className="wb-muted">
          {t("hiddenSummaryLead")}
          {fixed > 0 ? fill(t("hiddenSummaryFixed"), { n: fixed }) : ""}
          {fixed > 0 && manual > 0 ? t("punctSemicolon") : ""}
          {manual > 0 ? fill(t("hiddenSummaryManual"), { n: manual }) : ""}
          {t("punctStop")}
        </p>
        <ul className="wb-hidden-list">
          {risks.map((r, i) => {
            const detail = riskDetailText(t, r.detail);
            return (
              <li key={i} className="wb-row">
                <span className="wb-tag" data-tone={r.fixed ? undefined : "warn"}>
                  {riskKindName(t, r.kind)}
                </span>{" "}
                <span title={`${detail}${t("punctOpen")}${partName(t, r.part)}${t("punctClose")}`}>{detail}</span>{" "}
                <span className="wb-muted">{r.fixed ? t("hiddenFixed") : t("hiddenManual")}</span>
              </li>
            );
          })}
        </ul>
      </div>
    </section>
  );
}


// The placeholder style this file gets, and a notice when it does not suit the file's language.
function StyleNotice({ t, matter, report, reportLang, busyKey, onFollow }) {
  if (!matter || !report) return null;
  const gets = (style) => (STYLE_GETS[style] ? t(STYLE_GETS[style]) : "");
  if (matter.style === "auto") {
    return <p className="wb-style-auto wb-muted">{fill(t("fileStyleAuto"), { gets: gets(report.placeholderStyle), matter: matter.name })}</p>;
  }
  const fit = styleFit(matter.style, report.docLang ?? null);
  if (!fit) return null;
  return (
    <div className="wb-card wb-style-fit" data-tone="warn" data-suggested={fit.suggested}>
      <p>
        {fill(t("fitLang"), {
          lang: reportLangName(t, report.docLang),
          matter: matter.name,
          gets: gets(report.placeholderStyle),
          report: reportLangName(t, reportLang ?? report.autoReportLang),
        })}{" "}
        {fill(t("fitFollow"), { matter: matter.name, other: gets(fit.suggested) })}
      </p>
      <button type="button" className="wb-chip wb-style-follow" disabled={busyKey !== null} onClick={onFollow}>
        {busyKey === "style-fit" ? t("detectBusy") : fill(t("fitFollowButton"), { matter: matter.name })}
      </button>
    </div>
  );
}
