// The single-file flow's frame: pick, matter, profile, review, done. The task
// overlay, the review list and the previews come with their own modules.
import { useState } from "react";
import * as core from "../commands.js";
import { fillPlaceholders } from "../i18n.js";
import { fallbackText, nameChangeText, riskKindName } from "../vocab.js";
import { MatterPicker } from "../matters.jsx";
import { PageBar } from "../shell/pagebar.jsx";
import { rememberMatter, REVIEW_VIEWS } from "../shell/storage.js";
import { FileIcon } from "../shell/icons.jsx";
import { ReviewStep, freshReview } from "./review-step.jsx";
import { toBytes } from "../preview/layout.jsx";

// A chosen file starts the flow again at the matter step with nothing of the last review.
export function takePath(h, path) {
  return { ...h, ...freshReview(null), report: null, layoutBytes: null, result: null, handoffOpened: null, file: path, step: 2 };
}

export function restartHome(h) {
  return { ...takePath(h, null), step: 1 };
}

export const fileName = (path) => String(path ?? "").split(/[/\\]/).pop();

const PRESET_KEYS = { upload: "presetUploadName", share: "presetShareName", km_archive: "presetKmName", red_team: "presetRedTeamName" };
const VIEW_KEYS = { original: "viewOriginal", redacted: "viewRedacted", compare: "viewCompare" };

export function HomeView({
  t, busyKey, runBusy, showAlert, askConfirm, dropOver, pickerProps, home, setHome, matterId, matterState, setLexicon,
  globalAllow, setGlobalAllow, setReviewView, startTask, matters, onRefill, reloadMatters, setDateShift, setReportLang,
}) {
  // The date-shift warning belongs to the matter it was opened for.
  const [warnFor, setWarnFor] = useState(null);
  const busy = busyKey !== null;
  const go = (step) => {
    showAlert(null);
    setHome((h) => ({ ...h, step }));
  };
  const back = (step) => (
    <button type="button" className="wb-chip wb-back" disabled={busy} onClick={() => go(step)}>
      {t("back")}
    </button>
  );

  const pick = () =>
    runBusy("pick", async () => {
      const path = await core.pickDocument(t("dlgDocuments"));
      if (path) setHome((h) => takePath(h, path));
    });
  const fileCard = (note, drops) => (
    <div className="wb-card wb-filestrip" data-drop={drops && dropOver ? "over" : undefined}>
      <FileIcon />
      <div className="wb-filestrip-text">
        <strong className="wb-file-name" title={home.file}>{fileName(home.file)}</strong>
        <span className="wb-mono wb-muted">{note}</span>
      </div>
      <button type="button" className="wb-textbutton wb-change-file" disabled={busy} onClick={pick}>
        {busyKey === "pick" ? t("pickBusy") : t("changeFile")}
      </button>
    </div>
  );
  const matterName = (pickerProps?.matters ?? matters ?? []).find((m) => m.id === matterId)?.name ?? "";

  if (home.step === 1) {
    return (
      <section className="wb-card wb-pick" data-drop={dropOver ? "over" : undefined}>
        <h2 className="wb-card-title">{t("pickTitle")}</h2>
        <p className="wb-muted">{t("pickIntro")}</p>
        <button
          type="button"
          className="wb-button is-large wb-pick-button"
          disabled={busy}
          onClick={pick}
        >
          <FileIcon />
          {busyKey === "pick" ? t("pickBusy") : t("pickButton")}
        </button>
        <p className="wb-muted">{t("dropHint")}</p>
      </section>
    );
  }

  if (home.step === 2) {
    return (
      <>
        {fileCard(home.file, true)}
        <MatterPicker {...pickerProps} />
        <PageBar back={back(1)} note={matterId ? null : t("matterPickFirst")}>
          <button
            type="button"
            className="wb-button wb-next"
            disabled={busy || !matterId}
            onClick={() => {
              rememberMatter(matterId);
              go(3);
            }}
          >
            {t("next")}
          </button>
        </PageBar>
      </>
    );
  }

  if (home.step === 3) {
    return (
      <>
        {fileCard(fillPlaceholders(t("fileStripMatter"), { matter: matterName }), false)}
        <section className="wb-card">
          <h2 className="wb-card-title">{t("presetTitle")}</h2>
          <div role="radiogroup" aria-label={t("presetTitle")}>
            {core.PRESETS.map((p) => (
              <label key={p} className="wb-option" data-selected={home.preset === p ? "true" : undefined}>
                <input type="radio" name="preset" checked={home.preset === p} onChange={() => setHome((h) => ({ ...h, preset: p }))} />
                <span>{t(PRESET_KEYS[p])}</span>
              </label>
            ))}
          </div>
        </section>
        <DateShiftBlock
          t={t}
          busyKey={busyKey}
          dateShift={matterState?.dateShift ?? null}
          warnOpen={warnFor !== null && warnFor === matterId}
          onWarn={(open) => setWarnFor(open ? matterId : null)}
          onSet={(enabled) =>
            runBusy("date-shift", async () => {
              const answer = await core.setDateShift(matterId, enabled);
              setDateShift?.(answer);
              setWarnFor(null);
              setHome((h) => ({ ...h, ...freshReview(null), report: null, layoutBytes: null }));
            })
          }
        />
        <PageBar back={back(2)}>
          <button
            type="button"
            className="wb-button wb-detect"
            disabled={busy || !matterId}
            onClick={() =>
              runBusy("detect", async () => {
                const onProgress = startTask("detect");
                const report = await core.detectFile({ matterId, path: home.file, preset: home.preset }, onProgress);
                onProgress.settle();
                let layoutBytes = null;
                if (String(home.file).toLowerCase().endsWith(".docx")) {
                  layoutBytes = await core.previewDoc(home.file).then(toBytes, () => null);
                }
                setHome((h) => ({ ...h, ...freshReview(report), layoutBytes, step: 4 }));
              })
            }
          >
            {busyKey === "detect" ? t("detectBusy") : t("detectButton")}
          </button>
        </PageBar>
      </>
    );
  }

  if (home.step === 4) {
    return (
      <>
        <section className="wb-card wb-review">
          <h2 className="wb-card-title">{t("step4")}</h2>
          <div className="wb-segment" role="group" aria-label={t("viewLabel")}>
            {REVIEW_VIEWS.map((v) => (
              <button key={v} type="button" data-view={v} aria-pressed={home.reviewView === v} onClick={() => setReviewView(v)}>
                {t(VIEW_KEYS[v])}
              </button>
            ))}
          </div>
          <p className="wb-mono wb-review-file">{home.file}</p>
        </section>
        <ReviewStep
          t={t}
          home={home}
          setHome={setHome}
          busyKey={busyKey}
          runBusy={runBusy}
          askConfirm={askConfirm}
          matterId={matterId}
          lexicon={matterState?.lexicon ?? null}
          setLexicon={setLexicon}
          globalAllow={globalAllow}
          setGlobalAllow={setGlobalAllow}
          back={back(3)}
          startTask={startTask}
          matter={(pickerProps?.matters ?? []).find((m) => m.id === matterId) ?? null}
          reportLang={matterState?.reportLang ?? null}
          setReportLang={setReportLang}
          setReviewView={setReviewView}
          reloadMatters={reloadMatters}
        />
      </>
    );
  }

  return <DoneStep t={t} busyKey={busyKey} runBusy={runBusy} home={home} setHome={setHome} onRefill={onRefill} />;
}

function DateShiftBlock({ t, busyKey, dateShift, warnOpen, onWarn, onSet }) {
  const busy = busyKey !== null;
  const on = dateShift?.enabled === true;
  const label = (key) => (busyKey === "date-shift" ? t("dateShiftBusy") : t(key));
  return (
    <section className="wb-card wb-date-shift" data-state={dateShift ? (on ? "on" : "off") : undefined}>
      <h3>
        {t("dateShiftTitle")}: <span className="wb-date-shift-state">{on ? t("dateShiftOn") : t("dateShiftOff")}</span>
      </h3>
      <p className="wb-muted">{t("dateShiftDesc")}</p>
      {dateShift && !warnOpen ? (
        <button type="button" className="wb-chip wb-date-shift-toggle" disabled={busy} onClick={() => (on ? onSet(false) : onWarn(true))}>
          {label(on ? "dateShiftDisable" : "dateShiftEnable")}
        </button>
      ) : null}
      {warnOpen ? (
        <div className="wb-date-shift-warn" data-tone="warn">
          <p>{t("dateShiftWarn")}</p>
          <button type="button" className="wb-chip wb-date-shift-confirm" disabled={busy} onClick={() => onSet(true)}>
            {label("dateShiftConfirm")}
          </button>
          <button type="button" className="wb-chip wb-date-shift-cancel" onClick={() => onWarn(false)}>
            {t("dateShiftCancel")}
          </button>
        </div>
      ) : null}
    </section>
  );
}

function DoneStep({ t, busyKey, runBusy, home, setHome, onRefill }) {
  const result = home.result;
  const busy = busyKey !== null;
  if (!result) return null;
  const fill = fillPlaceholders;
  const pdf = result.pdf ?? null;
  const risks = result.risksNotFixed ?? [];
  const nameNote = nameChangeText(t, result.nameChange);
  const stat = (value, key) => (
    <div className="wb-stat" data-stat={key}>
      <strong>{value}</strong> <span className="wb-muted">{t(key)}</span>
    </div>
  );
  const chip = (className, key, busyName, action) => (
    <button type="button" className={`wb-chip ${className}`} disabled={busy} onClick={() => runBusy(busyName, action)}>
      {t(key)}
    </button>
  );
  return (
    <>
      <section className="wb-card wb-done">
        <div className="wb-ok-icon" aria-hidden="true">✓</div>
        <h2 className="wb-card-title">{t("doneTitle")}</h2>
        <p className="wb-muted">{t("doneSub")}</p>
        <h3>{t("doneFileTitle")}</h3>
        <div className="wb-filestrip">
          <FileIcon />
          <div className="wb-filestrip-text">
            <strong className="wb-file-name" title={result.outputPath}>{fileName(result.outputPath)}</strong>
            <span className="wb-mono wb-muted wb-done-path">{result.outputPath}</span>
          </div>
          {chip("wb-done-open", "doneOpen", "open-output", () => core.openOutput(result.outputPath))}
          {chip("wb-done-reveal", "doneReveal", "reveal-output", () => core.revealOutput(result.outputPath))}
        </div>
        {nameNote ? <p className="wb-name-note">{nameNote}</p> : null}
        <div className="wb-stats">
          {stat(result.replaced, "statReplaced")}
          {stat(result.excluded, "statKept")}
          {stat(result.entities, "statDistinct")}
          {result.hiddenFixed > 0 ? stat(result.hiddenFixed, "statHidden") : null}
          {risks.length > 0 ? stat(risks.length, "statRisksNotFixed") : null}
        </div>
        {risks.length > 0 ? (
          <ul className="wb-done-risks">
            {risks.map((r, i) => (
              <li key={`r${i}`} className="wb-done-risk">
                {fill(t("doneRiskNotFixed"), { kind: riskKindName(t, r.kind), part: r.part })}
              </li>
            ))}
          </ul>
        ) : null}
        {pdf ? (
          <ul className="wb-done-pdf">
            <li>{fill(t("donePdf"), { vector: pdf.vectorPages, raster: pdf.rasterPages })}</li>
            {(pdf.fallbacks ?? []).map((f) => (
              <li key={`f${f.page}`} className="wb-done-fallback">
                {fill(t("donePdfFallback"), { page: f.page, detail: fallbackText(t, f.reason, f.detail) })}
              </li>
            ))}
            {(pdf.imageLines ?? []).map((l) => (
              <li key={`i${l.page}`} className="wb-done-image-lines">
                {fill(t("donePdfImageLines"), { page: l.page, n: l.lines })}
              </li>
            ))}
          </ul>
        ) : null}
        <h3>{t("doneReportTitle")}</h3>
        <p className="wb-done-report">{fill(t("doneReport"), { path: result.reportJsonPath })}</p>
        <p className="wb-done-report-pdf">{fill(t("doneReportPdf"), { path: result.reportPdfPath })}</p>
        <h3>{t("doneNextTitle")}</h3>
        <p>{t("doneNext")}</p>
        <p className="wb-muted">{t("doneSendHint")}</p>
        {home.handoffOpened ? <p className="wb-done-opened">{fill(t("doneSendOpened"), { url: home.handoffOpened })}</p> : null}
        <div className="wb-chips">
          <button
            type="button"
            className="wb-chip wb-done-send"
            disabled={busy}
            onClick={() =>
              runBusy("handoff-send", async () => {
                const opened = await core.sendToZoreradi(result.outputPath);
                setHome((h) => ({ ...h, handoffOpened: opened }));
              })
            }
          >
            {t("doneSend")}
          </button>
          <button type="button" className="wb-chip wb-done-refill" disabled={busy} onClick={onRefill}>
            {t("doneRefill")}
          </button>
        </div>
      </section>
      <PageBar>
        <button type="button" className="wb-button wb-done-again" disabled={busy} onClick={() => setHome(restartHome)}>
          {t("doneAgain")}
        </button>
      </PageBar>
    </>
  );
}
