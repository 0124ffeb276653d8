// The overlay of a long task: shown 400 ms after the task started, with its stages,
// a progress bar, the elapsed clock and Cancel while the task can still be stopped.
import { useEffect, useState } from "react";
import * as core from "../commands.js";
import { fillPlaceholders } from "../i18n.js";

export const OVERLAY_DELAY_MS = 400;
export const CLOCK_TICK_MS = 250;

export const TASK_TITLES = Object.freeze({ detect: "taskDetect", redetect: "taskRedetect", preview: "taskPreview", apply: "taskApply" });
const STAGE_KEYS = {
  model: "stageModel", read: "stageRead", names: "stageNames", write: "stageWrite", check: "stageCheck", report: "stageReport",
};

export function stageLabel(t, kind, stage) {
  if (stage === "review") return t(kind === "detect" || kind === "redetect" ? "stageReview" : "stageReviewAgain");
  return STAGE_KEYS[stage] ? t(STAGE_KEYS[stage]) : String(stage);
}

// The time now, redrawn every tick from the moment a task record appears.
function useTaskClock(run) {
  const [now, setNow] = useState(() => Date.now());
  const id = run?.id ?? null;
  useEffect(() => {
    if (id === null) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, [id]);
  return now;
}

export function TaskOverlay({ t, run, fileName, onCancel }) {
  const now = useTaskClock(run);
  if (!run || now - run.started < OVERLAY_DELAY_MS) return null;
  const current = run.current;
  const stageText = current ? stageLabel(t, run.kind, current.stage) : t("taskStart");
  const pages = core.pageProgress(current);
  const percent = core.progressPercent(current);
  const figure = pages ? fillPlaceholders(t("taskPages"), pages) : percent !== null ? fillPlaceholders(t("taskPercent"), { n: percent }) : null;
  const title = fillPlaceholders(t(TASK_TITLES[run.kind] ?? "taskStart"), { file: fileName ?? "" });
  const cancellable = core.canCancel(run);
  return (
    <div className="wb-task-backdrop">
      <section className="wb-card wb-task" aria-busy="true" aria-labelledby="wb-task-title" role="dialog">
        <h2 id="wb-task-title" className="wb-card-title">{title}</h2>
        <ul className="wb-task-stages">
          {current === null ? (
            <li className="wb-task-stage">
              <span className="wb-spinner" aria-hidden="true">◌</span> {t("taskStart")}
            </li>
          ) : (
            run.stages.map((stage) => {
              const done = core.isStageDone(run, stage);
              return (
                <li key={stage} className={`wb-task-stage ${done ? "is-done" : ""}`} data-stage={stage}>
                  <span className={done ? "wb-check" : "wb-spinner"} aria-hidden="true">{done ? "✓" : "◌"}</span> {stageLabel(t, run.kind, stage)}
                  {!done && figure ? <span className="wb-task-figure"> {figure}</span> : null}
                </li>
              );
            })
          )}
        </ul>
        <div
          className="wb-task-bar"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent ?? undefined}
          aria-valuetext={figure ? `${stageText} ${figure}` : stageText}
        >
          <div className={`wb-task-fill ${percent === null ? "is-moving" : ""}`} style={percent === null ? undefined : { width: `${percent}%` }} />
        </div>
        <footer className="wb-task-foot">
          <span className="wb-muted wb-task-elapsed">
            {fillPlaceholders(t("taskElapsed"), { t: core.formatClock(now - run.started) })} · {t(current?.stage === "model" ? "taskHintModel" : "taskHint")}
          </span>
          {cancellable ? (
            <button
              type="button"
              className="wb-chip wb-task-cancel"
              data-alt={t(run.cancelling ? "taskCancel" : "taskCancelling")}
              disabled={run.cancelling}
              onClick={onCancel}
            >
              {t(run.cancelling ? "taskCancelling" : "taskCancel")}
            </button>
          ) : null}
        </footer>
        <p className="wb-sr-only" aria-live="polite">{run.cancelling ? t("taskCancelling") : stageText}</p>
      </section>
    </div>
  );
}
