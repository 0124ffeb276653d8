// Views whose full contents come later; each holds its drop card and matter picker
// so the page shell's routing can be used already.
import { MatterPicker } from "../matters.jsx";

export function BatchView({ t, pickerProps, batch, dropOver }) {
  return (
    <>
      <MatterPicker {...pickerProps} question="batchMatterQuestion" intro="batchMatterIntro" disabled={batch.running} />
      <section className="wb-card wb-drop-card" data-drop={dropOver ? "over" : undefined}>
        <h2 className="wb-card-title">{t("batchFilesTitle")}</h2>
        <p className="wb-muted">{batch.inputs.length === 0 ? t("batchQueueEmpty") : batch.inputs.map((i) => i.fileName).join(", ")}</p>
        <p className="wb-muted">{t("dropHintBatch")}</p>
      </section>
    </>
  );
}

export function RefillView({ t, pickerProps, dropOver, refill }) {
  return (
    <>
      <MatterPicker {...pickerProps} question="refillMatterQuestion" allowCreate={false} emptyText="refillNoMatter" />
      <section className="wb-card wb-drop-card" data-drop={dropOver ? "over" : undefined}>
        <h2 className="wb-card-title">{t("refillTitle")}</h2>
        <p className="wb-muted">{t("refillIntro")}</p>
        {refill.result ? <p className="wb-mono">{refill.result.outputPath}</p> : null}
      </section>
    </>
  );
}

export function VerifyView({ t, dropOver, verify }) {
  return (
    <section className="wb-card wb-drop-card" data-drop={dropOver ? "over" : undefined}>
      <h2 className="wb-card-title">{t("verifyTitle")}</h2>
      <p className="wb-muted">{t("verifyIntro")}</p>
      {verify.result ? <p className="wb-verify-status">{verify.result.status}</p> : null}
    </section>
  );
}

export function SettingsView({ t, appInfo }) {
  return (
    <section className="wb-card">
      <h2 className="wb-card-title">{t("aboutTitle")}</h2>
      {appInfo ? <p className="wb-muted">{appInfo.appVersion}</p> : null}
    </section>
  );
}
