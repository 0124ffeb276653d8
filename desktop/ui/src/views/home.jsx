// The single-file flow's frame: pick, matter, profile, review, done. The task
// overlay, the review list and the previews come with their own modules.
import * as core from "../commands.js";
import { MatterPicker } from "../matters.jsx";
import { PageBar } from "../shell/pagebar.jsx";
import { rememberMatter, REVIEW_VIEWS } from "../shell/storage.js";
import { FileIcon } from "../shell/icons.jsx";
import { ReviewStep, freshReview } from "./review-step.jsx";
import { toBytes } from "../preview/layout.jsx";

const PRESET_KEYS = { upload: "presetUploadName", share: "presetShareName", km_archive: "presetKmName", red_team: "presetRedTeamName" };
const VIEW_KEYS = { original: "viewOriginal", redacted: "viewRedacted", compare: "viewCompare" };

export function HomeView({
  t, busyKey, runBusy, showAlert, askConfirm, dropOver, pickerProps, home, setHome, matterId, matterState, setLexicon,
  globalAllow, setGlobalAllow, setReviewView,
}) {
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

  if (home.step === 1) {
    return (
      <section className="wb-card wb-pick" data-drop={dropOver ? "over" : undefined}>
        <h2 className="wb-card-title">{t("pickTitle")}</h2>
        <p className="wb-muted">{t("pickIntro")}</p>
        <button
          type="button"
          className="wb-button is-large wb-pick-button"
          disabled={busy}
          onClick={() =>
            runBusy("pick", async () => {
              const path = await core.pickDocument(t("dlgDocuments"));
              if (path) setHome((h) => ({ ...h, file: path, report: null, layoutBytes: null, step: 2 }));
            })
          }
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
        <div className="wb-card wb-filestrip" data-drop={dropOver ? "over" : undefined}>
          <FileIcon />
          <span className="wb-mono">{home.file}</span>
        </div>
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
        <PageBar back={back(2)}>
          <button
            type="button"
            className="wb-button wb-detect"
            disabled={busy || !matterId}
            onClick={() =>
              runBusy("detect", async () => {
                const report = await core.detectFile({ matterId, path: home.file, preset: home.preset });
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
        />
      </>
    );
  }

  return <section className="wb-card">{t("doneTitle")}</section>;
}
