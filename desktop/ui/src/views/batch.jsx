// The batch view: the queue, the run's rows from the core's events, the summary,
// and the repair of a refused file with its own refusal card.
import { useEffect, useState } from "react";
import * as core from "../commands.js";
import { fillPlaceholders } from "../i18n.js";
import { MatterPicker } from "../matters.jsx";
import { PageBar } from "../shell/pagebar.jsx";
import { rememberMatter } from "../shell/storage.js";
import { REPORT_LANGS, nameChangeText, reportLangName } from "../vocab.js";
import { RefusalCard, useRefusal } from "../review/refusal-card.jsx";
import { carryExcluded, defaultExcluded, selectedIndexes } from "../review/model.js";
import {
  NAME_SEPARATOR, batchRows, cleared, fixedCount, freshBatch, onEvent, received, resumeLines, rowStatus,
  skippedNames, starting, unfinished, withInputs,
} from "./batch-model.js";

export { freshBatch, onEvent as batchEvent };

const fill = fillPlaceholders;
const PRESET_TEXTS = {
  upload: ["presetUploadName", "presetUploadDesc"],
  share: ["presetShareName", "presetShareDesc"],
  km_archive: ["presetKmName", "presetKmDesc"],
  red_team: ["presetRedTeamName", "presetRedTeamDesc"],
};
const TICKS = [
  ["auto", "batchTicksAuto", "batchTicksAutoDesc"],
  ["all", "batchTicksAll", "batchTicksAllDesc"],
];

// The batch state and its actions, held by the page shell so a run survives the
// switch to other views.
export function useBatch({ t, runBusy, showAlert, startTask, matterId, preset, lexicon, setLexicon, globalAllow }) {
  const [batch, setBatch] = useState(freshBatch);
  const repair = batch.repair;
  const patchRepair = (path, fn) => setBatch((b) => (b.repair && b.repair.path === path ? { ...b, repair: { ...b.repair, ...fn(b.repair) } } : b));
  const closeRepair = () => setBatch((b) => ({ ...b, repair: null }));

  // Writes the repaired file; a refusal opens the card under its row.
  const write = async (r, report, excluded, first) => {
    let answer;
    try {
      answer = await core.processFile(
        { matterId, path: r.path, preset: r.preset, selected: selectedIndexes(report.detections, excluded), merges: [], fingerprint: report.fingerprint },
        startTask?.("apply", r.path),
      );
    } catch (failure) {
      if (first) closeRepair();
      throw failure;
    }
    if (answer?.refused) {
      refusal.refuse(answer);
      return;
    }
    refusal.clear();
    setBatch((b) => ({ ...b, repair: null, fixed: new Map(b.fixed).set(r.path, answer) }));
  };

  const redetect = async (carry) => {
    const r = repair;
    if (!r || !r.detect || !matterId) return;
    let fresh;
    try {
      const onProgress = startTask?.("redetect", r.path);
      fresh = await core.detectFile({ matterId, path: r.path, preset: r.preset }, onProgress);
      onProgress?.settle();
    } catch (failure) {
      if (failure instanceof core.TaskCancelled) {
        refusal.clear();
        closeRepair();
      }
      throw failure;
    }
    patchRepair(r.path, (old) => ({
      detect: fresh,
      excluded: carryExcluded(old.detect?.detections ?? null, carry ?? old.excluded, fresh?.detections ?? []),
    }));
  };

  const refusal = useRefusal({
    report: repair?.detect ?? null,
    excluded: repair?.excluded ?? new Set(),
    matterId, lexicon, globalAllow, runBusy, setLexicon,
    setTicks: (next) => repair && patchRepair(repair.path, () => ({ excluded: next })),
    redetect,
  });

  // A repair belongs to the matter it was started with.
  useEffect(() => {
    refusal.clear();
    setBatch((b) => (b.repair ? { ...b, repair: null } : b));
  }, [matterId]);

  // Runs inside a busy action: the core expands the whole queue again with the new paths.
  const expand = async (paths) => {
    if (!paths || paths.length === 0) return;
    const answer = await core.expandBatchInputs([...new Set([...batch.inputs.map((i) => i.path), ...paths])]);
    const list = Array.isArray(answer) ? answer : [];
    refusal.clear();
    setBatch((b) => withInputs(b, list));
    const names = skippedNames(paths, list);
    if (names.length > 0) showAlert(fill(t("batchSkipped"), { names: names.join(NAME_SEPARATOR) }));
  };
  const addInputs = (paths) => runBusy("batch-pick", () => expand(paths));

  const startRun = (inputs) =>
    runBusy("batch", async () => {
      if (!matterId || inputs.length === 0) return;
      rememberMatter(matterId);
      refusal.clear();
      setBatch((b) => ({ ...starting(b), inputs }));
      try {
        const total = await core.startBatch({
          matterId, preset, paths: inputs.map((i) => i.path), ticks: batch.ticks, restart: batch.restart,
        });
        if (typeof total === "number") setBatch((b) => ({ ...b, total }));
      } catch (failure) {
        setBatch((b) => ({ ...b, running: false }));
        throw failure;
      }
    });

  const onFix = (row) =>
    runBusy("batch-fix", async () => {
      if (!matterId) return;
      refusal.clear();
      const r = { path: row.path, fileName: row.fileName, preset, detect: null, excluded: new Set() };
      setBatch((b) => ({ ...b, repair: r }));
      let report;
      try {
        const onProgress = startTask?.("detect", r.path);
        report = await core.detectFile({ matterId, path: r.path, preset: r.preset }, onProgress);
        onProgress?.settle();
      } catch (failure) {
        closeRepair();
        throw failure;
      }
      const excluded = batch.ticks === "all" ? new Set() : defaultExcluded(report?.detections ?? []);
      patchRepair(r.path, () => ({ detect: report, excluded }));
      await write(r, report, excluded, true);
    });

  return {
    batch,
    setBatch,
    addInputs,
    onEvent: (e) => setBatch((b) => onEvent(b, e)),
    actions: {
      onRun: () => startRun(batch.inputs),
      onRetryFailed: () => {
        const retry = unfinished(batch.summary, batch.fixed).map((i) => ({ path: i.path, fileName: i.fileName }));
        return startRun(retry);
      },
      onCancel: async () => {
        try {
          await core.cancelBatch();
        } catch (failure) {
          showAlert(core.failureText(failure));
        }
      },
      onClear: () => {
        refusal.clear();
        setBatch(cleared);
      },
      onTicks: (ticks) => setBatch((b) => ({ ...b, ticks })),
      onRestart: (restart) => setBatch((b) => ({ ...b, restart })),
      onPickFiles: () =>
        runBusy("batch-pick", async () => {
          const paths = await core.pickDocuments(t("dlgDocuments"));
          await expand(paths);
        }),
      onPickFolder: () =>
        runBusy("batch-pick", async () => {
          const folder = await core.pickFolder();
          if (folder) await expand([folder]);
        }),
      onFix,
      onFixClose: () => {
        refusal.clear();
        closeRepair();
      },
      onApply: () => runBusy("apply", async () => {
        if (repair?.detect) await write(repair, repair.detect, repair.excluded, false);
      }),
    },
    refusal,
  };
}

export function BatchView({
  t, busyKey, runBusy, dropOver, pickerProps, control, matterId, preset, onPreset, reportLang, onReportLang,
}) {
  const { batch: b, actions, refusal } = control;
  const busy = busyKey !== null;
  const idle = !b.running && !busy;
  const rows = batchRows(b);
  const left = b.summary ? unfinished(b.summary, b.fixed) : [];
  const done = received(b.items);
  const setLang = (value) =>
    runBusy("report-lang", async () => {
      const answer = await core.setReportLang(matterId, value === "auto" ? null : value);
      onReportLang(answer ?? null);
    });

  let note = null;
  if (b.running) note = fill(t("batchRunning"), { done, total: b.total });
  else if (!matterId) note = t("matterPickFirst");
  else if (!b.summary) note = b.inputs.length === 0 ? t("batchAddFirst") : fill(t("batchQueueCount"), { n: b.inputs.length });

  return (
    <>
      <MatterPicker {...pickerProps} question="batchMatterQuestion" intro="batchMatterIntro" disabled={b.running} />
      <section className="wb-card wb-batch-how">
        <h2 className="wb-card-title">{t("batchHowTitle")}</h2>
        <p className="wb-field-lead">{t("batchPresetLead")}</p>
        <div role="radiogroup" aria-label={t("batchPresetLead")} className="wb-option-frame">
          {core.PRESETS.map((p) => (
            <label key={p} className="wb-option wb-batch-preset" data-preset={p} data-selected={preset === p ? "true" : undefined} data-disabled={b.running ? "true" : undefined}>
              <input type="radio" name="batch-preset" checked={preset === p} disabled={b.running} onChange={() => onPreset(p)} />
              <span className="wb-option-text">
                <strong>{t(PRESET_TEXTS[p][0])}</strong>
                <span className="wb-muted">{t(PRESET_TEXTS[p][1])}</span>
              </span>
            </label>
          ))}
        </div>
        <p className="wb-field-lead">{t("batchTicksLead")}</p>
        <div role="radiogroup" aria-label={t("batchTicksLead")} className="wb-option-frame">
          {TICKS.map(([value, name, desc]) => (
            <label key={value} className="wb-option wb-batch-ticks" data-ticks={value} data-selected={b.ticks === value ? "true" : undefined} data-disabled={b.running ? "true" : undefined}>
              <input type="radio" name="batch-ticks" checked={b.ticks === value} disabled={b.running} onChange={() => actions.onTicks(value)} />
              <span className="wb-option-text">
                <strong>{t(name)}</strong>
                <span className="wb-muted">{t(desc)}</span>
              </span>
            </label>
          ))}
        </div>
        <label className="wb-option wb-batch-restart" data-selected={b.restart ? "true" : undefined} data-disabled={b.running ? "true" : undefined}>
          <input type="checkbox" checked={b.restart} disabled={b.running} onChange={(e) => actions.onRestart(e.target.checked)} />
          <span className="wb-option-text">
            <strong>{t("batchRestart")}</strong>
            <span className="wb-muted">{t("batchRestartDesc")}</span>
          </span>
        </label>
        <label className="wb-field" title={t("reportLangTitle")}>
          <span>{t("reportLangLabel")}</span>{" "}
          <select
            className="wb-select-mini wb-batch-report-lang"
            value={reportLang ?? "auto"}
            disabled={b.running || busy || !matterId}
            onChange={(e) => setLang(e.target.value)}
          >
            <option value="auto">{t("reportLangAutoBatch")}</option>
            {REPORT_LANGS.map((code) => (
              <option key={code} value={code}>{reportLangName(t, code, true)}</option>
            ))}
          </select>
        </label>
      </section>

      <section className="wb-card wb-drop-card wb-batch-files" data-drop={dropOver ? "over" : undefined}>
        <div className="wb-block-head">
          <h2 className="wb-card-title">{t("batchFilesTitle")}</h2>
          <button type="button" className="wb-chip wb-batch-pick-files" disabled={!idle} onClick={actions.onPickFiles}>
            {t("batchPickFiles")}
          </button>
          <button type="button" className="wb-chip wb-batch-pick-folder" disabled={!idle} onClick={actions.onPickFolder}>
            {t("batchPickFolder")}
          </button>
          {b.inputs.length > 0 || b.summary ? (
            <button type="button" className="wb-textbutton wb-batch-clear" disabled={!idle} onClick={actions.onClear}>
              {t("batchClear")}
            </button>
          ) : null}
        </div>
        {rows.length === 0 ? (
          <>
            <p className="wb-muted wb-batch-empty">{t("batchQueueEmpty")}</p>
            <p className="wb-muted">{dropOver ? t("dropRelease") : t("dropHintBatch")}</p>
          </>
        ) : (
          <ul className={`wb-batch-rows${b.repair ? " is-open" : ""}`}>
            {rows.map((row) => (
              <BatchRow key={`${row.index}:${row.path}`} t={t} row={row} b={b} idle={idle} actions={actions} refusal={refusal} busyKey={busyKey} />
            ))}
          </ul>
        )}
      </section>

      {b.error !== null ? <p className="wb-card wb-batch-error" data-tone="danger">{fill(t("batchErrorLine"), { message: b.error })}</p> : null}
      {b.summary ? <Summary t={t} summary={b.summary} fixed={b.fixed} /> : null}

      <PageBar note={note}>
        {b.running ? (
          <button type="button" className="wb-button wb-batch-cancel" onClick={actions.onCancel}>
            {t("batchCancel")}
          </button>
        ) : (
          <>
            {left.length > 0 ? (
              <button type="button" className="wb-chip wb-batch-retry" disabled={!idle || !matterId} onClick={actions.onRetryFailed}>
                {fill(t("batchRetryFailed"), { n: left.length })}
              </button>
            ) : null}
            <button type="button" className="wb-button wb-batch-run" disabled={!idle || !matterId || b.inputs.length === 0} onClick={actions.onRun}>
              {t("batchRun")}
            </button>
          </>
        )}
      </PageBar>
    </>
  );
}

function BatchRow({ t, row, b, idle, actions, refusal, busyKey }) {
  const [key, tone] = rowStatus(row, b);
  const item = row.item;
  const repaired = b.fixed.get(row.path);
  const repairing = b.repair?.path === row.path;
  const lines = [];
  if (repaired) {
    if (repaired.outputPath) lines.push(<p key="out" className="wb-mono wb-batch-output">{fill(t("batchItemOutput"), { path: repaired.outputPath })}</p>);
    const change = nameChangeText(t, repaired.nameChange);
    if (change) lines.push(<p key="name" className="wb-name-note">{change}</p>);
    lines.push(<p key="fixed" className="wb-muted wb-batch-fixed-note">{t("batchFixedNote")}</p>);
  } else if (item && (item.status === "done" || item.status === "skipped")) {
    if (item.status === "skipped") lines.push(<p key="skip" className="wb-muted wb-batch-skipped-note">{t("batchItemSkippedNote")}</p>);
    lines.push(
      <p key="stats" className="wb-muted wb-batch-stats">
        {fill(t("batchItemStats"), { hits: item.detections, replaced: item.replaced, left: item.reviewLeft, ms: item.elapsedMs })}
      </p>,
    );
    if (item.outputPath) lines.push(<p key="out" className="wb-mono wb-batch-output">{fill(t("batchItemOutput"), { path: item.outputPath })}</p>);
    if (item.reportId) {
      const c = item.counts ?? {};
      lines.push(
        <p key="manifest" className="wb-muted wb-batch-manifest" title={item.reportId}>
          {fill(t("batchItemManifest"), {
            id: String(item.reportId).slice(0, 12), person: c.person ?? 0, org: c.organization ?? 0, address: c.address ?? 0,
            codename: c.codename ?? 0, other: c.other ?? 0,
          })}
        </p>,
      );
    }
    const change = nameChangeText(t, item.nameChange);
    if (change) lines.push(<p key="name" className="wb-name-note">{change}</p>);
  } else if (item && item.refusalSummary) {
    lines.push(<p key="refused" className="wb-batch-warn" data-tone="warn">{item.refusalSummary}</p>);
    lines.push(
      <button
        key="fix"
        type="button"
        className="wb-chip wb-batch-fix"
        disabled={!idle}
        onClick={() => (repairing ? actions.onFixClose() : actions.onFix(row))}
      >
        {repairing ? t("batchFixClose") : t("batchFix")}
      </button>,
    );
  } else if (item && item.error) {
    lines.push(<p key="error" className="wb-batch-warn" data-tone="warn">{item.error}</p>);
  }
  const selected = repairing && b.repair.detect ? selectedIndexes(b.repair.detect.detections, b.repair.excluded).length : 0;
  return (
    <li className="wb-batch-row" data-path={row.path}>
      <div className="wb-row">
        <span className="wb-status wb-pill" data-tone={tone}>{t(key)}</span>
        <strong className="wb-batch-name">{row.fileName}</strong>
        <span className="wb-mono wb-muted wb-batch-path" title={row.path}>{row.path}</span>
      </div>
      {lines}
      {repairing && b.repair.detect ? (
        <RefusalCard t={t} model={refusal} busy={busyKey} selected={selected} onApply={actions.onApply} />
      ) : null}
    </li>
  );
}

function Summary({ t, summary, fixed }) {
  const lines = resumeLines(summary).map(([key, values]) => (
    <p key={key} className="wb-batch-resume">{fill(t(key), values)}</p>
  ));
  if (summary.resumeNote) lines.push(<p key="resume-note" className="wb-batch-resume-note">{fill(t("batchResumeNotWritten"), { note: summary.resumeNote })}</p>);
  if (summary.summaryJsonPath) {
    lines.push(<p key="paths" className="wb-mono wb-batch-summary-paths">{fill(t("batchSummaryPaths"), { json: summary.summaryJsonPath })}</p>);
    lines.push(<p key="manifest" className="wb-muted">{t("batchSummaryManifest")}</p>);
  }
  if (summary.summaryNote) lines.push(<p key="note" className="wb-batch-summary-note">{fill(t("batchSummaryNote"), { note: summary.summaryNote })}</p>);
  const n = fixedCount(summary, fixed);
  if (n > 0) lines.push(<p key="fixed" className="wb-batch-fixed-count">{fill(t("batchFixedCount"), { n })}</p>);
  return (
    <section className="wb-card wb-batch-summary">
      <h2 className="wb-card-title wb-batch-summary-line">
        {fill(t("batchSummaryLine"), {
          done: summary.done, skipped: summary.skipped, failed: summary.failed, cancelled: summary.cancelled, total: summary.total,
        })}
      </h2>
      {lines.length > 0 ? <div className="wb-block-body">{lines}</div> : null}
    </section>
  );
}
