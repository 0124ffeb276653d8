import { useCallback, useEffect, useRef, useState } from "react";
import * as core from "./commands.js";
import { LANGS, fillPlaceholders, languageName } from "./i18n.js";
import { useLang } from "./lang.jsx";
import { useConfirm } from "./shell/confirm.jsx";
import { WarningIcon } from "./shell/icons.jsx";
import { dropTarget } from "./shell/drops.js";
import { forgetMatter, REVIEW_VIEW_KEY, storedReviewView, writeStored } from "./shell/storage.js";
import { HomeView, fileName, restartHome, takePath } from "./views/home.jsx";
import { TaskOverlay } from "./views/task-overlay.jsx";
import { BatchView, useBatch } from "./views/batch.jsx";
import { RestoreView, VerifyView, useRestore, useVerify } from "./views/restore.jsx";
import { SettingsView, redetectLoaded } from "./views/settings.jsx";
import { freshReview } from "./views/review-step.jsx";

export const NAV_TABS = Object.freeze([
  ["home", "navSingle"],
  ["batch", "navBatch"],
  ["refill", "navRefill"],
  ["verify", "navVerify"],
]);
export const VIEW_TAGLINES = Object.freeze({
  home: "tagline", batch: "batchDesc", refill: "refillDesc", verify: "verifyDesc", settings: "settingsTagline",
});

export function LanguageSelect() {
  const { lang, setLang } = useLang();
  return (
    <select className="wb-lang wb-chip" title="Language" aria-label="Language" value={lang} onChange={(e) => setLang(e.target.value)}>
      {LANGS.map((code) => (
        <option key={code} value={code}>
          {languageName(code)}
        </option>
      ))}
    </select>
  );
}


export function App() {
  const { t } = useLang();
  const { askConfirm, dialog } = useConfirm();

  const [view, setView] = useState("home");
  const [busyKey, setBusyKey] = useState(null);
  const [alert, setAlert] = useState(null);
  const [task, setTask] = useState(null);

  const [matters, setMatters] = useState([]);
  const [unreadable, setUnreadable] = useState(0);
  const [matterId, setMatterId] = useState(null);
  const [newName, setNewName] = useState("");
  const [newStyle, setNewStyle] = useState("auto");

  const [appInfo, setAppInfo] = useState(null);
  const [ner, setNer] = useState(null);
  const [ocr, setOcr] = useState(null);
  const [pdf, setPdf] = useState(null);
  const [rules, setRules] = useState(null);
  const [eml, setEml] = useState(null);
  const [keepChart, setKeepChart] = useState(null);
  const [globalAllow, setGlobalAllow] = useState([]);
  const [handoff, setHandoff] = useState(null);
  const [handoffEdit, setHandoffEdit] = useState("");
  const [updates, setUpdates] = useState(null);
  const [updatesEdit, setUpdatesEdit] = useState("");
  const [usage, setUsage] = useState(null);
  const [updateProgress, setUpdateProgress] = useState(null);
  const [updateVersion, setUpdateVersion] = useState(null);
  const [updateCheck, setUpdateCheck] = useState(null);
  const [usageExported, setUsageExported] = useState(null);

  const [home, setHome] = useState(() => ({ step: 1, file: null, preset: "upload", report: null, reviewView: storedReviewView() }));
  const [dragging, setDragging] = useState(false);
  const [matterState, setMatterState] = useState({ lexicon: null, dateShift: null, reportLang: null });

  const showAlert = useCallback((text) => setAlert(text), []);

  const runBusy = useCallback(async (key, action) => {
    setBusyKey(key);
    setAlert(null);
    try {
      return await action();
    } catch (failure) {
      if (!(failure instanceof core.TaskCancelled)) setAlert(core.failureText(failure));
      return undefined;
    } finally {
      setBusyKey(null);
      setTask(null);
    }
  }, []);

  // Shows a new task record and answers its progress handler, which only moves the
  // record while it is still the one shown.
  const startTask = useCallback((kind, file) => {
    const run = { ...core.newTask(kind), file: file ?? null };
    setTask(run);
    const onProgress = (progress) => setTask((shown) => (shown && shown.id === run.id ? core.withProgress(shown, progress) : shown));
    onProgress.settle = () => setTask((shown) => (shown && shown.id === run.id ? core.markSettled(shown) : shown));
    return onProgress;
  }, []);
  const cancelTask = useCallback(async () => {
    setTask((shown) => (shown ? core.markCancelling(shown) : shown));
    try {
      await core.cancelTask();
    } catch (failure) {
      setAlert(core.failureText(failure));
    }
  }, []);

  const setLexicon = useCallback((lexicon) => setMatterState((s) => ({ ...s, lexicon })), []);
  const batchControl = useBatch({
    t, runBusy, showAlert, startTask, matterId, preset: home.preset, lexicon: matterState.lexicon, setLexicon, globalAllow,
  });
  const batchEvents = useRef(null);
  batchEvents.current = batchControl.onEvent;
  const restore = useRestore({ runBusy, matterId });
  const verify = useVerify({ runBusy });

  const loadMatters = useCallback(async () => {
    const list = await core.listMatters();
    setMatters(Array.isArray(list?.matters) ? list.matters : []);
    setUnreadable(Array.isArray(list?.unreadable) ? list.unreadable.length : Number(list?.unreadable) || 0);
    return list;
  }, []);

  // Start-up loads, all started together.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const fill = (load, set, empty = null) => load().then(set, () => set(empty));
    loadMatters().catch((e) => showAlert(core.failureText(e)));
    fill(core.getNerStatus, setNer);
    fill(core.getPdfStatus, setPdf);
    fill(core.getOcrStatus, setOcr);
    fill(core.appInfo, setAppInfo);
    fill(core.rulePackStatus, setRules);
    fill(core.getEmlPolicy, setEml);
    fill(core.getKeepChartData, setKeepChart);
    fill(core.getGlobalAllowTerms, (v) => setGlobalAllow(Array.isArray(v) ? v : []), []);
    core.getHandoff().then((h) => { setHandoff(h); setHandoffEdit(h?.endpoint ?? ""); }, () => setHandoff(null));
    core.getUpdateSettings().then((u) => { setUpdates(u); setUpdatesEdit(u?.endpoint ?? ""); }, () => setUpdates(null));

    const stops = [];
    core.onUpdateEvents((notice) => {
      if (notice.kind === "available") setUpdateVersion(notice.version);
      else setUpdateProgress({ done: notice.downloaded, total: notice.total, finished: notice.done });
    }).then((stop) => stops.push(stop), () => {});
    core.onBatchEvent((e) => batchEvents.current?.(e)).then((stop) => stops.push(stop), () => {});
    return undefined;
  }, [loadMatters, showAlert]);

  // The chosen matter's term lists, date shift and report language.
  useEffect(() => {
    setMatterState({ lexicon: null, dateShift: null, reportLang: null });
    if (matterId === null) return undefined;
    let current = true;
    const put = (field) => (value) => current && setMatterState((s) => ({ ...s, [field]: value }));
    core.getLexicon(matterId).then(put("lexicon"), () => put("lexicon")(null));
    core.getDateShift(matterId).then(put("dateShift"), () => put("dateShift")(null));
    core.getReportLang(matterId).then(put("reportLang"), () => put("reportLang")(null));
    return () => {
      current = false;
    };
  }, [matterId]);

  useEffect(() => {
    if (view === "settings") core.getUsageStats().then(setUsage, () => setUsage(null));
  }, [view]);

  const switchView = (next) => {
    setAlert(null);
    setView(next);
  };

  // Matter actions shared by the three pickers.
  const matterActions = {
    onCreate: () =>
      runBusy("create", async () => {
        const name = newName.trim();
        if (name === "") return;
        const made = await core.createMatter(name, newStyle);
        setNewName("");
        await loadMatters();
        setMatterId(made?.id ?? null);
      }),
    onRename: async (id, name) =>
      (await runBusy("matter-rename", async () => {
        await core.renameMatter(id, name);
        await loadMatters();
        return true;
      })) === true,
    onDelete: async (m) => {
      const yes = await askConfirm({
        title: fillPlaceholders(t("matterDeleteTitle"), { name: m.name }),
        message: t("matterDeleteConfirm"),
        okLabel: t("matterDeleteOk"),
        cancelLabel: t("matterDeleteCancel"),
      });
      if (!yes) return;
      await runBusy("matter-delete", async () => {
        await core.deleteMatter(m.id);
        forgetMatter(m.id);
        if (m.id === matterId) {
          setMatterId(null);
          setHome((h) => ({ ...h, report: null, step: Math.min(h.step, 2) }));
        }
        await loadMatters();
      });
    },
  };
  const pickerProps = {
    matters, matterId, onSelect: setMatterId, unreadable, busy: busyKey,
    newName, onNewName: setNewName, newStyle, onNewStyle: setNewStyle, ...matterActions,
    onShown: () => loadMatters().catch(() => {}),
  };

  const setReviewView = (next) => {
    writeStored(REVIEW_VIEW_KEY, next);
    setHome((h) => ({ ...h, reviewView: next }));
  };

  // Drops go to the view that takes them.
  const handlers = {
    pickFile: (path) =>
      runBusy("pick", async () => {
        setHome((h) => takePath(h, path));
      }),
    addBatchInputs: batchControl.addInputs,
    refillFile: restore.restoreFile,
    verifyFile: verify.verifyFile,
  };
  const target = dropTarget({ view, busyKey, homeStep: home.step, batchRunning: batchControl.batch.running, matterId }, handlers, (key, values) =>
    setAlert(fillPlaceholders(t(key), values)),
  );
  const targetRef = useRef(target);
  targetRef.current = target;
  useEffect(() => {
    let stop = null;
    let gone = false;
    core
      .onDropEvents((notice) => {
        setDragging(notice.kind === "over");
        if (notice.kind === "drop" && notice.paths.length > 0) targetRef.current?.(notice.paths);
      })
      .then((s) => (gone ? s() : (stop = s)), () => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  const dropOver = dragging && target !== null;

  const wide = view === "batch" ? "wb-main-batch" : view === "home" && home.step === 4 ? (home.reviewView === "compare" ? "wb-main-full" : "wb-main-review") : "";
  const withBar = (view === "home" && home.step >= 2) || view === "batch" || view === "refill";

  const shared = { t, busyKey, runBusy, showAlert, dropOver, pickerProps, askConfirm };
  const views = {
    home: (
      <HomeView
        {...shared}
        home={home}
        setHome={setHome}
        matterId={matterId}
        matterState={matterState}
        setLexicon={setLexicon}
        globalAllow={globalAllow}
        setGlobalAllow={setGlobalAllow}
        startTask={startTask}
        onRefill={() => setView("refill")}
        reloadMatters={loadMatters}
        setDateShift={(dateShift) => setMatterState((s) => ({ ...s, dateShift }))}
        setReportLang={(reportLang) => setMatterState((s) => ({ ...s, reportLang }))}
        setReviewView={setReviewView}
      />
    ),
    batch: (
      <BatchView
        {...shared}
        control={batchControl}
        matterId={matterId}
        preset={home.preset}
        onPreset={(preset) => setHome((h) => ({ ...h, preset }))}
        reportLang={matterState.reportLang}
        onReportLang={(reportLang) => setMatterState((s) => ({ ...s, reportLang }))}
      />
    ),
    refill: <RestoreView {...shared} matterId={matterId} control={restore} />,
    verify: <VerifyView {...shared} control={verify} />,
    settings: (
      <SettingsView
        {...shared}
        s={{
          appInfo, setAppInfo, ner, setNer, ocr, setOcr, pdf, setPdf, rules, setRules, eml, setEml, keepChart, setKeepChart,
          globalAllow, setGlobalAllow, handoff, setHandoff, handoffEdit, setHandoffEdit, updates, setUpdates, updatesEdit,
          setUpdatesEdit, usage, setUsage, usageExported, setUsageExported, updateCheck, setUpdateCheck, updateProgress,
          setUpdateProgress,
        }}
        onReviewReset={() => setHome((h) => ({ ...h, ...freshReview(null), report: null, layoutBytes: null }))}
        onListsChanged={() => redetectLoaded({ home, setHome, matterId, startTask })}
      />
    ),
  };

  return (
    <div className={`wb-page ${withBar ? "has-pagebar" : ""}`}>
      <main className={`wb-main ${wide}`}>
        <header className="wb-header">
          <div className="wb-header-top">
            <div>
              <div className="wb-eyebrow">ZORERADI · DESKTOP</div>
              <h1 className="wb-title">{t("appTitle")}</h1>
            </div>
            <div className="wb-header-tools">
              <button
                type="button"
                className={view === "settings" ? "wb-chip wb-chip-active wb-settings-button" : "wb-chip wb-settings-button"}
                aria-pressed={view === "settings"}
                onClick={() => switchView(view === "settings" ? "home" : "settings")}
              >
                {t("navSettings")}
              </button>
              <LanguageSelect />
            </div>
          </div>
          <nav className="wb-tabs" aria-label={t("navLabel")}>
            {NAV_TABS.map(([id, key]) => (
              <button
                key={id}
                type="button"
                className="wb-tab"
                data-view={id}
                aria-current={view === id ? "page" : undefined}
                onClick={() => switchView(id)}
              >
                {t(key)}
              </button>
            ))}
          </nav>
          {view === "settings" ? <h2 className="wb-view-title">{t("settingsTitle")}</h2> : null}
          <p className="wb-muted wb-tagline">{t(VIEW_TAGLINES[view])}</p>
        </header>

        {view === "home" && updateVersion ? (
          <div className="wb-card wb-update-notice" data-tone="warn">
            {fillPlaceholders(t("updHomeNotice"), { version: updateVersion })}
          </div>
        ) : null}
        {view === "home" ? (
          <HomeSteps
            t={t}
            step={home.step}
            onRestart={() => {
              setAlert(null);
              setHome(restartHome);
            }}
          />
        ) : null}
        {alert !== null ? <AlertCard t={t} text={alert} /> : null}
        {views[view]}
      </main>
      {dialog}
      <TaskOverlay t={t} run={task} fileName={fileName(task?.file ?? home.file)} onCancel={cancelTask} />
    </div>
  );
}

function HomeSteps({ t, step, onRestart }) {
  const steps = ["step1", "step2", "step3", "step4", "step5"];
  return (
    <div className="wb-steps-row">
      <ol className="wb-steps" aria-label={t("stepsLabel")}>
        {steps.map((key, i) => (
          <li key={key} className="wb-step" data-state={i + 1 < step ? "done" : i + 1 === step ? "current" : "todo"}>
            <span className="wb-step-dot">{i + 1 < step ? "✓" : i + 1}</span>
            <span className="wb-step-label">{t(key)}</span>
          </li>
        ))}
      </ol>
      {step >= 2 ? (
        <button type="button" className="wb-textbutton wb-restart" onClick={onRestart}>
          {t("restart")}
        </button>
      ) : null}
    </div>
  );
}

function AlertCard({ t, text }) {
  const ref = useRef(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [text]);
  return (
    <div ref={ref} className="wb-card wb-alert" role="alert" data-tone="danger">
      <div className="wb-card-title">
        <WarningIcon />
        <span>{t("errorTitle")}</span>
      </div>
      <p className="wb-alert-text">{text}</p>
    </div>
  );
}
