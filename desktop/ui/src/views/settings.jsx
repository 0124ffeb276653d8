// The settings view: updates and usage, term list, engines and packs, output
// choices and About. Each control calls one command and shows the record it answers.
import { useEffect, useState } from "react";
import * as core from "../commands.js";
import { fillPlaceholders } from "../i18n.js";
import { redetectHome } from "./review-step.jsx";
import { depthOf, nerState, ocrState, pdfState, progressLine, toggledTypes, usageRecords } from "./settings-model.js";

const fill = fillPlaceholders;

export const SETTINGS_GROUPS = Object.freeze([
  ["updates", "setGroupAccount"],
  ["detect", "setGroupDetect"],
  ["output", "setGroupOutput"],
  ["about", "setGroupAbout"],
]);

// Detects the single-file flow's loaded file again after a term-list change, carrying
// its ticks over by text. Runs inside a busy action.
// A never-redact change detects the loaded review again; with no review only the lists change.
export async function redetectLoaded({ home, setHome, matterId, startTask }) {
  if (home.report) await redetectHome({ home, setHome, matterId, startTask });
}

function Pill({ t, state }) {
  return (
    <span className="wb-status wb-pill" data-tone={state[1]}>
      {t(state[0])}
    </span>
  );
}

function Check({ className, checked, disabled, onChange, label, hint }) {
  return (
    <label className={`wb-option ${className}`} data-selected={checked ? "true" : undefined}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span className="wb-option-text">
        <strong>{label}</strong>
        {hint ? <span className="wb-muted">{hint}</span> : null}
      </span>
    </label>
  );
}

export function SettingsView({ t, busyKey, runBusy, askConfirm, s, onReviewReset, onListsChanged }) {
  const busy = busyKey !== null;
  const act = (key, action) => runBusy(key, action);
  const chip = (className, text, key, action, disabled = false) => (
    <button type="button" className={`wb-chip ${className}`} disabled={busy || disabled} onClick={() => act(key, action)}>
      {text}
    </button>
  );
  const toc = (id) => document.getElementById(`settings-${id}`)?.scrollIntoView?.({ behavior: "smooth", block: "start" });

  return (
    <div className="wb-settings">
      <nav className="wb-settings-toc" aria-label={t("settingsTocLabel")}>
        {SETTINGS_GROUPS.map(([id, key]) => (
          <button key={id} type="button" className="wb-textbutton" data-group={id} onClick={() => toc(id)}>
            {t(key)}
          </button>
        ))}
      </nav>

      <h2 id="settings-updates" className="wb-settings-group">{t("setGroupAccount")}</h2>
      <UpdatesCard t={t} busyKey={busyKey} s={s} act={act} />
      <UsageCard t={t} busyKey={busyKey} s={s} act={act} askConfirm={askConfirm} />

      <h2 id="settings-detect" className="wb-settings-group">{t("setGroupDetect")}</h2>
      <GlobalAllowCard t={t} busy={busy} s={s} act={act} askConfirm={askConfirm} onListsChanged={onListsChanged} />
      <NerCard t={t} busyKey={busyKey} s={s} act={act} chip={chip} />
      <OcrCard t={t} busy={busy} s={s} act={act} chip={chip} />
      <PdfCard t={t} busy={busy} s={s} act={act} chip={chip} />
      <RulesCard t={t} busyKey={busyKey} s={s} act={act} onReviewReset={onReviewReset} />

      <h2 id="settings-output" className="wb-settings-group">{t("setGroupOutput")}</h2>
      <EmlCard t={t} busy={busy} s={s} act={act} />
      <section className="wb-card wb-chart-card">
        <h3 className="wb-card-title">{t("chartDataTitle")}</h3>
        {s.keepChart !== null && s.keepChart !== undefined ? (
          <Check
            className="wb-chart-keep"
            checked={s.keepChart === true}
            disabled={busy}
            label={t("chartDataKeep")}
            hint={t("chartDataKeepHint")}
            onChange={(keep) => act("chart-data", async () => s.setKeepChart(await core.setKeepChartData(keep)))}
          />
        ) : null}
      </section>
      <HandoffCard t={t} busy={busy} s={s} act={act} />

      <h2 id="settings-about" className="wb-settings-group">{t("setGroupAbout")}</h2>
      <section className="wb-card wb-about">
        <h3 className="wb-card-title">{t("aboutTitle")}</h3>
        {s.appInfo ? (
          <>
            <p className="wb-about-versions">
              {fill(t("aboutVersions"), { app: s.appInfo.appVersion, rules: s.appInfo.rulesVersion, n: s.appInfo.ruleCount })}
            </p>
            <p className="wb-mono wb-muted">{fill(t("aboutSettingsPath"), { path: s.appInfo.settingsPath })}</p>
          </>
        ) : null}
        <NoticesSection t={t} />
      </section>
    </div>
  );
}

function UpdatesCard({ t, busyKey, s, act }) {
  const busy = busyKey !== null;
  const u = s.updates;
  const save = (autoCheck) =>
    act("update-settings", async () => {
      const answer = await core.setUpdateSettings(s.updatesEdit, autoCheck);
      s.setUpdates(answer);
      s.setUpdatesEdit(answer?.endpoint ?? "");
    });
  const check = s.updateCheck;
  const offerInstall = check?.available === true && s.updateProgress === null;
  const progress = progressLine(s.updateProgress);
  const checkButton = (
    <button
      type="button"
      className={`${offerInstall ? "wb-chip" : "wb-button"} wb-update-check`}
      disabled={busy}
      onClick={() =>
        act("update-check", async () => {
          s.setUpdateProgress(null);
          s.setUpdateCheck(await core.checkUpdate());
        })
      }
    >
      {busyKey === "update-check" ? t("updChecking") : t("updCheck")}
    </button>
  );
  return (
    <section className="wb-card wb-updates">
      <h3 className="wb-card-title">{t("updTitle")}</h3>
      {u ? <p className="wb-update-current">{fill(t("updCurrent"), { version: u.currentVersion })}</p> : null}
      <p className="wb-muted">{t("updIntro")}</p>
      {u ? (
        <>
          <Check className="wb-update-auto" checked={u.autoCheck === true} disabled={busy} label={t("updAutoCheck")} onChange={(on) => save(on)} />
          <div className="wb-row wb-field">
            <span>{t("updEndpointLead")}</span>
            <input
              className="wb-input wb-update-endpoint"
              value={s.updatesEdit}
              placeholder={t("updEndpointPlaceholder")}
              disabled={busy}
              onChange={(e) => s.setUpdatesEdit(e.target.value)}
            />
            <button type="button" className="wb-chip wb-update-save" disabled={busy} onClick={() => save(u.autoCheck === true)}>
              {t("updEndpointSave")}
            </button>
            {u.endpoint === null || u.endpoint === undefined ? <span className="wb-muted wb-update-default">{t("updEndpointDefault")}</span> : null}
          </div>
        </>
      ) : null}
      <div className="wb-row wb-update-actions">
        {checkButton}
        {offerInstall ? (
          <button
            type="button"
            className="wb-button wb-update-install"
            disabled={busy}
            onClick={() =>
              act("update-install", async () => {
                s.setUpdateProgress({ done: 0, total: null, finished: false });
                await core.installUpdate();
              })
            }
          >
            {busyKey === "update-install" ? t("updInstalling") : t("updInstall")}
          </button>
        ) : null}
      </div>
      {check ? (
        <div className="wb-block wb-update-answer">
          <p>{check.available ? fill(t("updAvailable"), { version: check.version ?? "" }) : t("updLatest")}</p>
          {check.notes ? <p className="wb-update-notes">{check.notes}</p> : null}
          {check.endpoint ? <p className="wb-mono wb-muted">{check.endpoint}</p> : null}
        </div>
      ) : null}
      {progress ? <p className="wb-update-progress" role="status">{fill(t(progress[0]), progress[1])}</p> : null}
    </section>
  );
}

export function UsageCard({ t, busyKey, s, act, askConfirm }) {
  const busy = busyKey !== null;
  const usage = s.usage;
  const records = usageRecords(usage);
  const clear = async () => {
    const yes = await askConfirm({
      title: t("usageClearConfirmTitle"),
      message: fill(t("usageClearConfirm"), { n: records }),
      okLabel: t("lexClear"),
      cancelLabel: t("lexClearCancel"),
    });
    if (!yes) return;
    await act("usage", async () => {
      s.setUsage(await core.clearUsageStats());
      s.setUsageExported(null);
    });
  };
  return (
    <section className="wb-card wb-usage">
      <h3 className="wb-card-title">{t("usageTitle")}</h3>
      <p className="wb-muted">{t("usageIntro")}</p>
      {usage ? (
        <>
          <Check
            className="wb-usage-toggle"
            checked={usage.enabled === true}
            disabled={busy}
            label={t("usageRecord")}
            hint={t("usageRecordHint")}
            onChange={(on) => act("usage", async () => s.setUsage(await core.setUsageStats(on)))}
          />
          <p className="wb-usage-counts">
            {records > 0
              ? fill(t("usageCounts"), { written: usage.written, refused: usage.refused, batches: usage.batches, first: usage.first ?? "", last: usage.last ?? "" })
              : t("usageNone")}
          </p>
          <div className="wb-row">
            <button
              type="button"
              className="wb-chip wb-usage-export"
              disabled={busy || records === 0}
              onClick={() =>
                act("usage-export", async () => {
                  const path = await core.pickCsvTarget(t("usageCsvFilter"));
                  if (!path) return;
                  const rows = await core.exportUsageStats(path);
                  s.setUsageExported({ rows, path });
                })
              }
            >
              {busyKey === "usage-export" ? t("usageExporting") : t("usageExport")}
            </button>
            <button type="button" className="wb-textbutton wb-usage-clear" title={t("usageClearTitle")} disabled={busy || records === 0} onClick={clear}>
              {t("lexClear")}
            </button>
          </div>
          {s.usageExported ? <p className="wb-usage-exported">{fill(t("usageExported"), { n: s.usageExported.rows, path: s.usageExported.path })}</p> : null}
          <p className="wb-mono wb-muted">{fill(t("usagePath"), { path: usage.path })}</p>
        </>
      ) : null}
    </section>
  );
}

function GlobalAllowCard({ t, busy, s, act, askConfirm, onListsChanged }) {
  const [text, setText] = useState("");
  const list = s.globalAllow ?? [];
  const after = async (answer) => {
    s.setGlobalAllow(Array.isArray(answer) ? answer : []);
    await onListsChanged?.();
  };
  const add = () => {
    const term = text.trim();
    if (term === "") return;
    setText("");
    act("globalAllow", async () => after(await core.addGlobalAllowTerms([term])));
  };
  const clear = async () => {
    const yes = await askConfirm({
      title: t("clearGlobalConfirmTitle"),
      message: fill(t("clearGlobalConfirm"), { n: list.length }),
      okLabel: t("lexClear"),
      cancelLabel: t("lexClearCancel"),
    });
    if (yes) await act("lexicon", async () => after(await core.clearGlobalAllowTerms()));
  };
  return (
    <section className="wb-card wb-global-allow">
      <div className="wb-block-head">
        <h3 className="wb-card-title">{t("globalAllowTitle")}</h3>
        {list.length >= 2 ? (
          <button type="button" className="wb-textbutton wb-global-clear" title={t("lexClearTitle")} disabled={busy} onClick={clear}>
            {t("lexClear")}
          </button>
        ) : null}
      </div>
      <p className="wb-muted">{t("globalAllowHint")}</p>
      {list.length === 0 ? (
        <p className="wb-muted wb-global-empty">{t("globalAllowEmpty")}</p>
      ) : (
        <div className="wb-tokens">
          {list.map((term) => (
            <span key={term} className="wb-token">
              {term}
              <button
                type="button"
                className="wb-token-remove"
                title={t("lexRemoveTitle")}
                aria-label={`${t("lexRemove")} ${term}`}
                disabled={busy}
                onClick={() => act("lexicon", async () => after(await core.removeGlobalAllowTerm(term)))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div className="wb-row">
        <input
          className="wb-input wb-global-input"
          value={text}
          placeholder={t("globalAllowPlaceholder")}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !busy) {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="wb-chip wb-global-add" disabled={busy || text.trim() === ""} onClick={add}>
          {t("globalAllowAdd")}
        </button>
      </div>
    </section>
  );
}

function NerCard({ t, busyKey, s, act, chip }) {
  const busy = busyKey !== null;
  const ner = s.ner;
  const fixed = s.appInfo?.fixedRuntime === true;
  const configure = (key, change) =>
    act(key, async () => {
      const next = await change();
      if (next === undefined) return;
      s.setNer(await core.configureNer({ modelDir: ner.modelDir, ortDylib: ner.ortDylib, disabled: ner.disabled === true, ...next }));
    });
  let detail = null;
  if (ner) {
    if (ner.source === "disabled") detail = t("nerDetailDisabled");
    else if (ner.source === "none") detail = fill(t("nerDetailNone"), { path: ner.defaultModelDir ?? t("nerDefaultDirUnknown") });
    else detail = fill(t("nerDetailModelAt"), { path: ner.effectiveModelDir ?? "" });
  }
  const on = ner && !(ner.disabled === true || ner.source === "disabled");
  const chosen = ner && (ner.modelDir || ner.ortDylib);
  return (
    <section className="wb-card wb-ner">
      <h3 className="wb-card-title">{t("nerTitle")}</h3>
      <p className="wb-muted">{t("nerDesc")}</p>
      {ner ? (
        <>
          <p className="wb-row">
            <Pill t={t} state={nerState(ner)} /> <span className="wb-ner-detail">{detail}</span>
          </p>
          <Check
            className="wb-ner-disable"
            checked={ner.disabled === true}
            disabled={busy}
            label={t("nerDisableLabel")}
            hint={t("nerDisableHint")}
            onChange={() => configure("ner-toggle", async () => ({ disabled: !(ner.disabled === true) }))}
          />
          <p className="wb-row">
            {chip("wb-ner-load", busyKey === "ner-load" ? t("nerLoadBusy") : ner.loaded ? t("nerReload") : t("nerLoad"), "ner-load",
              async () => s.setNer(await core.loadNer()), !on || !ner.effectiveModelDir)}
            <span className="wb-ner-loaded">
              {ner.loaded ? t("nerReady") : t("nerNotLoaded")}
              {typeof ner.loadMs === "number" ? fill(t("nerLoadMs"), { n: ner.loadMs }) : ""}
            </span>
          </p>
          {ner.note ? <p className="wb-muted wb-ner-note">{ner.note}</p> : null}
          <details className="wb-details wb-ner-advanced" open={chosen ? true : undefined}>
            <summary>{t("nerAdvanced")}</summary>
            <p className="wb-muted">{fixed ? t("nerAdvancedHintFixed") : t("nerAdvancedHint")}</p>
            <div className="wb-row wb-ner-dir">
              <span>{t("nerModelDir")}</span> <span className="wb-mono">{ner.modelDir ?? t("nerUnsetAuto")}</span>
              {chip("wb-ner-pick-dir", t("nerPickDir"), "ner-dir", async () => {
                const dir = await core.pickFolder();
                if (dir) s.setNer(await core.configureNer({ modelDir: dir, ortDylib: ner.ortDylib, disabled: ner.disabled === true }));
              })}
            </div>
            {!fixed || ner.ortDylib ? (
              <div className="wb-row wb-ner-runtime">
                <span>{t("nerRuntime")}</span> <span className="wb-mono">{ner.ortDylib ?? t("nerUnsetAuto")}</span>
                {!fixed
                  ? chip("wb-ner-pick-file", t("nerPickFile"), "ner-dylib", async () => {
                      const file = await core.pickRuntimeLibrary(t("dlgRuntime"));
                      if (file) s.setNer(await core.configureNer({ modelDir: ner.modelDir, ortDylib: file, disabled: ner.disabled === true }));
                    })
                  : null}
              </div>
            ) : null}
            {chip("wb-ner-reset", t("nerResetPaths"), "ner-reset",
              async () => s.setNer(await core.configureNer({ modelDir: null, ortDylib: null, disabled: ner.disabled === true })), !chosen)}
          </details>
        </>
      ) : null}
    </section>
  );
}

function OcrCard({ t, busy, s, act, chip }) {
  const ocr = s.ocr;
  let detail = null;
  if (ocr) {
    if (ocr.disabled === true || ocr.source === "disabled") detail = t("ocrDetailDisabled");
    else if (!ocr.effectiveModelDir) detail = fill(t("ocrDetailNone"), { path: ocr.defaultModelDir ?? "" });
    else detail = fill(t("ocrDetailModelAt"), { path: ocr.effectiveModelDir });
  }
  const disabled = ocr?.disabled === true;
  return (
    <section className="wb-card wb-ocr">
      <h3 className="wb-card-title">{t("ocrTitle")}</h3>
      <p className="wb-muted">{t("ocrDesc")}</p>
      {ocr ? (
        <>
          <p className="wb-row">
            <Pill t={t} state={ocrState(ocr)} /> <span className="wb-ocr-detail">{detail}</span>
          </p>
          <Check
            className="wb-ocr-disable"
            checked={disabled}
            disabled={busy}
            label={t("ocrDisableLabel")}
            hint={t("ocrDisableHint")}
            onChange={() => act("ocr-toggle", async () => s.setOcr(await core.configureOcr({ modelDir: ocr.modelDir, disabled: !disabled })))}
          />
          {ocr.note ? <p className="wb-muted">{ocr.note}</p> : null}
          <details className="wb-details wb-ocr-advanced" open={ocr.modelDir ? true : undefined}>
            <summary>{t("ocrAdvanced")}</summary>
            <div className="wb-row">
              <span>{t("ocrModelDir")}</span> <span className="wb-mono">{ocr.modelDir ?? t("nerUnsetAuto")}</span>
              {chip("wb-ocr-pick-dir", t("nerPickDir"), "ocr-dir", async () => {
                const dir = await core.pickFolder();
                if (dir) s.setOcr(await core.configureOcr({ modelDir: dir, disabled }));
              })}
              {chip("wb-ocr-reset", t("nerResetPaths"), "ocr-reset", async () => s.setOcr(await core.configureOcr({ modelDir: null, disabled })), !ocr.modelDir)}
            </div>
          </details>
        </>
      ) : null}
    </section>
  );
}

function PdfCard({ t, busy, s, act, chip }) {
  const pdf = s.pdf;
  const fixed = s.appInfo?.fixedRuntime === true;
  let detail = null;
  if (pdf) {
    if (!pdf.effectiveLibrary) detail = fixed ? t("pdfDetailNoneFixed") : fill(t("pdfDetailNone"), { path: pdf.defaultDir ?? "" });
    else detail = fill(t("pdfDetailAt"), { path: pdf.effectiveLibrary });
  }
  return (
    <section className="wb-card wb-pdf">
      <h3 className="wb-card-title">{t("pdfTitle")}</h3>
      <p className="wb-muted">{fixed ? t("pdfDescFixed") : t("pdfDesc")}</p>
      {pdf ? (
        <>
          <p className="wb-row">
            <Pill t={t} state={pdfState(pdf)} /> <span className="wb-pdf-detail">{detail}</span>
          </p>
          {!fixed || pdf.library ? (
            <div className="wb-row">
              {!fixed
                ? chip("wb-pdf-pick", t("pdfPick"), "pdf-pick", async () => {
                    const file = await core.pickRuntimeLibrary(t("dlgRuntime"));
                    if (file) s.setPdf(await core.configurePdf(file));
                  })
                : null}
              {chip("wb-pdf-reset", t("pdfReset"), "pdf-reset", async () => s.setPdf(await core.configurePdf(null)), !pdf.library)}
            </div>
          ) : null}
          <Check
            className="wb-pdf-raster"
            checked={pdf.rasterOnly === true}
            disabled={busy}
            label={t("pdfRasterOnly")}
            hint={t("pdfRasterOnlyHint")}
            onChange={(on) => act("pdf-raster", async () => s.setPdf(await core.setPdfRasterOnly(on)))}
          />
          {pdf.note ? <p className="wb-muted">{pdf.note}</p> : null}
        </>
      ) : null}
    </section>
  );
}

function RulesCard({ t, busyKey, s, act, onReviewReset }) {
  const busy = busyKey !== null;
  const rules = s.rules;
  const answered = async (record) => {
    s.setRules(record);
    s.setAppInfo(await core.appInfo().catch(() => s.appInfo));
    onReviewReset?.();
  };
  const importPack = (key, dialogName, command) =>
    act(key, async () => {
      const path = await core.pickPack(t(dialogName));
      if (!path) return;
      await answered(await command(path));
    });
  const blocks = [
    {
      id: "rules", head: "rulesBaseTitle", hint: "rulesImportHint", importKey: "rulesImport", removeKey: "rulesReset",
      status: rules
        ? rules.source === "imported"
          ? fill(t("rulesImported"), { version: rules.version, n: rules.ruleCount, path: rules.importedPath ?? "" })
          : fill(t("rulesBuiltIn"), { version: rules.version, n: rules.ruleCount })
        : null,
      note: rules?.note,
      canRemove: rules && (rules.source === "imported" || !!rules.note),
      onImport: () => importPack("rules", "dlgRules", core.importRulePack),
      onRemove: () => act("rules", async () => answered(await core.resetRulePack())),
    },
    {
      id: "overlay", head: "rulesOverlayTitle", hint: "rulesOverlayHint", importKey: "rulesOverlayImport", removeKey: "rulesOverlayRemove",
      status: rules
        ? rules.overlay
          ? fill(t("rulesOverlay"), {
              id: rules.overlay.id, version: rules.overlay.version, base: rules.overlay.baseVersion,
              orgs: rules.overlay.knownOrgs, terms: rules.overlay.definedTerms,
            })
          : t("rulesNoOverlay")
        : null,
      note: rules?.overlayNote,
      canRemove: rules && (!!rules.overlay || !!rules.overlayNote),
      onImport: () => importPack("overlay", "dlgOverlay", core.importOverlayPack),
      onRemove: () => act("overlay", async () => answered(await core.removeOverlayPack())),
    },
  ];
  return (
    <section className="wb-card wb-rules">
      <h3 className="wb-card-title">{t("rulesTitle")}</h3>
      {blocks.map((b) => (
        <div key={b.id} className="wb-block" data-block={b.id}>
          <h4 className="wb-block-head">{t(b.head)}</h4>
          {b.status ? <p className="wb-rules-status">{b.status}</p> : null}
          {b.note ? <p className="wb-muted wb-rules-note">{b.note}</p> : null}
          <p className="wb-muted">{t(b.hint)}</p>
          <div className="wb-row">
            <button type="button" className={`wb-chip wb-${b.id}-import`} disabled={busy} onClick={b.onImport}>
              {busyKey === b.id ? t("rulesBusy") : t(b.importKey)}
            </button>
            {b.canRemove ? (
              <button type="button" className={`wb-chip wb-${b.id}-remove`} disabled={busy} onClick={b.onRemove}>
                {t(b.removeKey)}
              </button>
            ) : null}
          </div>
        </div>
      ))}
    </section>
  );
}

function EmlCard({ t, busy, s, act }) {
  const eml = s.eml;
  const [depth, setDepth] = useState(eml ? String(eml.maxDepth) : "");
  useEffect(() => {
    if (eml) setDepth(String(eml.maxDepth));
  }, [eml?.maxDepth]);
  // The depth field stays enabled while its call runs, so typing keeps the focus.
  const send = (maxDepth, types) => act("eml-policy", async () => s.setEml(await core.setEmlPolicy(maxDepth, types)));
  return (
    <section className="wb-card wb-eml">
      <h3 className="wb-card-title">{t("emlTitle")}</h3>
      <p className="wb-muted">{t("emlIntro")}</p>
      {eml ? (
        <>
          <label className="wb-row wb-field">
            <span>{t("emlDepth")}</span>
            <input
              type="number"
              min="0"
              max="5"
              step="1"
              className="wb-input wb-eml-depth"
              value={depth}
              onChange={(e) => {
                setDepth(e.target.value);
                const n = depthOf(e.target.value);
                if (n !== null) send(n, eml.types ?? []);
              }}
            />
          </label>
          <p>{t("emlTypes")}</p>
          <div className="wb-chips">
            {(eml.allTypes ?? []).map((type) => {
              const on = (eml.types ?? []).includes(type);
              return (
                <button
                  key={type}
                  type="button"
                  className={`wb-chip wb-eml-type${on ? " wb-chip-active" : ""}`}
                  data-type={type}
                  aria-pressed={on}
                  disabled={busy}
                  onClick={() => send(eml.maxDepth, toggledTypes(eml.types, type))}
                >
                  <span aria-hidden="true">● </span>
                  {type}
                </button>
              );
            })}
          </div>
        </>
      ) : null}
    </section>
  );
}

function HandoffCard({ t, busy, s, act }) {
  const h = s.handoff;
  return (
    <section className="wb-card wb-handoff">
      <h3 className="wb-card-title">{t("handoffTitle")}</h3>
      <p className="wb-muted">{t("handoffIntro")}</p>
      {h ? (
        <div className="wb-row wb-field">
          <span>{t("handoffEndpointLead")}</span>
          <input
            className="wb-input wb-handoff-endpoint"
            value={s.handoffEdit}
            placeholder={t("handoffEndpointPlaceholder")}
            disabled={busy}
            onChange={(e) => s.setHandoffEdit(e.target.value)}
          />
          <button
            type="button"
            className="wb-chip wb-handoff-save"
            disabled={busy}
            onClick={() =>
              act("handoff", async () => {
                const answer = await core.setHandoffEndpoint(s.handoffEdit);
                s.setHandoff(answer);
                s.setHandoffEdit(answer?.endpoint ?? "");
              })
            }
          >
            {t("handoffEndpointSave")}
          </button>
          {h.endpoint === null || h.endpoint === undefined ? <span className="wb-muted wb-handoff-default">{t("handoffEndpointDefault")}</span> : null}
        </div>
      ) : null}
    </section>
  );
}

// Loads the notices at the first unfolding, once per opening of the view.
export function NoticesSection({ t }) {
  const [state, setState] = useState({ phase: "idle" });
  const onToggle = (e) => {
    if (!e.currentTarget.open || state.phase !== "idle") return;
    setState({ phase: "loading" });
    core.thirdPartyNotices().then(
      (notices) => setState({ phase: "done", notices }),
      (failure) => setState({ phase: "failed", error: core.failureText(failure) }),
    );
  };
  let body = null;
  if (state.phase === "loading") body = <p className="wb-muted">{t("aboutNoticesLoading")}</p>;
  else if (state.phase === "failed") body = <p className="wb-danger-text">{t("errorPrefix")}{state.error}</p>;
  else if (state.phase === "done" && !state.notices) body = <p className="wb-muted wb-notices-missing">{t("aboutNoticesMissing")}</p>;
  else if (state.phase === "done") {
    body = (
      <>
        <p className="wb-mono wb-muted">{fill(t("aboutNoticesPath"), { path: state.notices.path })}</p>
        <pre className="wb-notices-text" tabIndex={0}>{state.notices.text}</pre>
      </>
    );
  }
  return (
    <details className="wb-details wb-notices" onToggle={onToggle}>
      <summary>{t("aboutNotices")}</summary>
      {body}
    </details>
  );
}
