// The restore view (placeholders back to the matter's values) and the verify view
// (a redaction report's signature).
import { useEffect, useRef, useState } from "react";
import * as core from "../commands.js";
import { fillPlaceholders } from "../i18n.js";
import { useLang } from "../lang.jsx";
import { MatterPicker } from "../matters.jsx";
import { PageBar } from "../shell/pagebar.jsx";
import { FailIcon, FileIcon, OkIcon, WarningIcon } from "../shell/icons.jsx";
import { rememberMatter } from "../shell/storage.js";
import { formatReportTime } from "./report-time.js";

const fill = fillPlaceholders;
const tail = (path) => String(path ?? "").split(/[/\\]/).pop();

// check_refill's answer: the placeholders the matter never gave out are strings; each place of the
// matter's own placeholders that an edit altered is an object {text, placeholder, unit, index}.
export function splitRefillCheck(answer) {
  const items = Array.isArray(answer) ? answer : [];
  return {
    unread: items.filter((item) => typeof item === "string"),
    altered: items.filter((item) => item !== null && typeof item === "object" && typeof item.text === "string"),
  };
}

// Where an altered placeholder stands: the file's name, or its paragraph or line counted from 1.
export function alteredPlace(t, item) {
  if (typeof item.index !== "number") return t("refillPlaceName");
  return fill(t(item.unit === "line" ? "refillPlaceLine" : "refillPlaceParagraph"), { n: item.index + 1 });
}

function AlteredList({ t, items }) {
  return (
    <ul className="wb-refill-altered-list">
      {items.map((item, i) => (
        <li key={i} className="wb-refill-altered">
          <span className="wb-tag wb-refill-altered-text">{item.text}</span>
          <span className="wb-muted">{" → "}</span>
          <span className="wb-mono wb-refill-altered-placeholder">{item.placeholder}</span>
          <span className="wb-muted wb-refill-altered-place">{alteredPlace(t, item)}</span>
        </li>
      ))}
    </ul>
  );
}

// The restore state and its actions, held by the page shell.
export function useRestore({ runBusy, matterId }) {
  const [ask, setAsk] = useState(null);
  const [refilled, setRefilled] = useState(null);
  const [recordsCleared, setRecordsCleared] = useState(null);

  useEffect(() => setAsk(null), [matterId]);

  // Runs inside a busy action.
  const restore = async (path) => {
    if (!matterId || !path) return;
    rememberMatter(matterId);
    setRefilled(null);
    setAsk(null);
    const found = splitRefillCheck(await core.checkRefill(matterId, path));
    if (found.unread.length > 0 || found.altered.length > 0) {
      setAsk({ path, ...found });
      return;
    }
    setRefilled(await core.refillFile(matterId, path));
  };

  return {
    ask,
    refilled,
    recordsCleared: recordsCleared && recordsCleared.matterId === matterId ? recordsCleared.files : null,
    restoreFile: (path) => runBusy("refill", () => restore(path)),
    run: runBusy,
    onPick: (filterName) =>
      runBusy("refill", async () => {
        if (!matterId) return;
        const path = await core.pickDocument(filterName);
        if (path) await restore(path);
      }),
    onAnyway: () =>
      runBusy("refill", async () => {
        if (!matterId || !ask) return;
        const { path } = ask;
        setAsk(null);
        setRefilled(await core.refillFile(matterId, path));
      }),
    onCancelAsk: () => setAsk(null),
    onClearRecords: () =>
      runBusy("clear-records", async () => {
        if (!matterId) return;
        const files = await core.clearOutputRecords(matterId);
        setRecordsCleared({ matterId, files });
      }),
  };
}

// The verify state and its action.
export function useVerify({ runBusy }) {
  const [shown, setShown] = useState({ path: null, result: null });
  const verify = async (path) => {
    if (!path) return;
    setShown({ path, result: null });
    const result = await core.verifyReport(path);
    setShown({ path, result });
  };
  return {
    ...shown,
    verifyFile: (path) => runBusy("verify", () => verify(path)),
    onPick: (filterName) =>
      runBusy("verify", async () => {
        const path = await core.pickReport(filterName);
        if (path) await verify(path);
      }),
  };
}

export function RestoreView({ t, busyKey, dropOver, pickerProps, matterId, control }) {
  const busy = busyKey !== null;
  const { ask, refilled, recordsCleared } = control;
  const [confirming, setConfirming] = useState(false);
  useEffect(() => setConfirming(false), [matterId]);
  const askRef = useRef(null);
  useEffect(() => {
    if (ask) askRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [ask]);

  const pick = () => control.onPick(t("dlgDocuments"));
  return (
    <>
      <MatterPicker {...pickerProps} question="refillMatterQuestion" allowCreate={false} emptyText="refillNoMatter" />
      <section className="wb-card wb-drop-card wb-refill-drop" data-drop={dropOver ? "over" : undefined}>
        <p className="wb-muted">{t("refillIntro")}</p>
        {matterId ? <p className="wb-muted">{dropOver ? t("dropRelease") : t("dropHint")}</p> : null}
      </section>

      {ask ? (
        <section ref={askRef} className="wb-card wb-refill-ask" role="alert" data-tone="warn">
          <div className="wb-card-title">
            <WarningIcon />
            <span>{t(ask.unread.length > 0 ? "refillAskTitle" : "refillAlteredAskTitle")}</span>
          </div>
          {ask.unread.length > 0 ? <p>{fill(t("refillAskSub"), { n: ask.unread.length })}</p> : null}
          <div className="wb-block">
            <h3 className="wb-block-head">{t(ask.unread.length > 0 ? "refillAskListTitle" : "refillAlteredTitle")}</h3>
            <p className="wb-refill-ask-file" title={ask.path}>{tail(ask.path)}</p>
            {ask.unread.length > 0 ? (
              <div className="wb-tokens">
                {ask.unread.map((p) => (
                  <span key={p} className="wb-tag wb-refill-unread">{p}</span>
                ))}
              </div>
            ) : null}
            {ask.altered.length > 0 ? (
              <div className="wb-refill-ask-altered">
                {ask.unread.length > 0 ? <h3 className="wb-block-head">{t("refillAlteredTitle")}</h3> : null}
                <p>{fill(t("refillAlteredSub"), { n: ask.altered.length })}</p>
                <AlteredList t={t} items={ask.altered} />
              </div>
            ) : null}
            <p className="wb-muted">{t("refillAskKeepNote")}</p>
          </div>
          <div className="wb-chips">
            <button type="button" className="wb-button wb-refill-ask-cancel" disabled={busy} onClick={control.onCancelAsk}>
              {t("refillAskCancel")}
            </button>
            <button type="button" className="wb-chip wb-refill-anyway" disabled={busy} onClick={control.onAnyway}>
              {t("refillAskAnyway")}
            </button>
          </div>
        </section>
      ) : null}

      {refilled ? (
        <section className="wb-card wb-refill-done" role="status" data-tone="ok">
          <div className="wb-card-title">
            <OkIcon />
            <span>{t("refillDoneTitle")}</span>
          </div>
          <p className="wb-muted">{t("refillDoneSub")}</p>
          <div className="wb-block">
            <h3 className="wb-block-head">{t("refillFileTitle")}</h3>
            <div className="wb-filestrip">
              <FileIcon />
              <div className="wb-filestrip-text">
                <strong className="wb-file-name" title={refilled.outputPath}>{tail(refilled.outputPath)}</strong>
                <span className="wb-mono wb-muted wb-refill-path">{refilled.outputPath}</span>
              </div>
              <button type="button" className="wb-chip wb-refill-open" disabled={busy} onClick={() => control.run("open-output", () => core.openOutput(refilled.outputPath))}>
                {t("doneOpen")}
              </button>
              <button type="button" className="wb-chip wb-refill-reveal" disabled={busy} onClick={() => control.run("reveal-output", () => core.revealOutput(refilled.outputPath))}>
                {t("doneReveal")}
              </button>
            </div>
            <div className="wb-stats">
              <div className="wb-stat" data-stat="replaced">
                <strong>{refilled.replaced}</strong> <span className="wb-muted">{t("refillStatReplaced")}</span>
              </div>
              <div className="wb-stat" data-stat="distinct">
                <strong>{refilled.distinct}</strong> <span className="wb-muted">{t("refillStatDistinct")}</span>
              </div>
            </div>
            {refilled.unrecorded > 0 ? <p className="wb-refill-unrecorded">{fill(t("refillUnrecorded"), { n: refilled.unrecorded })}</p> : null}
            {Array.isArray(refilled.altered) && refilled.altered.length > 0 ? (
              <div className="wb-refill-done-altered">
                <p>{fill(t("refillAlteredKept"), { n: refilled.altered.length })}</p>
                <AlteredList t={t} items={refilled.altered} />
              </div>
            ) : null}
            {refilled.datesPutBack > 0 ? (
              <p className="wb-refill-dates-put-back">{fill(t("refillDatesPutBack"), { n: refilled.datesPutBack })}</p>
            ) : null}
            {Array.isArray(refilled.datesLeft) && refilled.datesLeft.length > 0 ? (
              <div className="wb-refill-dates-left">
                <p>{fill(t("refillDatesLeft"), { n: refilled.datesLeft.length })}</p>
                <div className="wb-tokens">
                  {refilled.datesLeft.map((d) => (
                    <span key={d} className="wb-tag wb-refill-date-left">{d}</span>
                  ))}
                </div>
              </div>
            ) : null}
          </div>
          <div className="wb-block">
            <h3 className="wb-block-head">{t("refillNoteTitle")}</h3>
            <p>{t("refillNote")}</p>
          </div>
        </section>
      ) : null}

      {matterId ? (
        <section className="wb-card wb-records">
          <div className="wb-block">
            <h3 className="wb-block-head">{t("recordsTitle")}</h3>
            <p className="wb-muted">{t("recordsNote")}</p>
            {recordsCleared !== null && !confirming ? (
              <p className="wb-records-cleared" role="status">{fill(t("recordsCleared"), { n: recordsCleared })}</p>
            ) : null}
            {confirming ? (
              <div className="wb-records-confirm">
                <span>{t("recordsConfirm")}</span>{" "}
                <button
                  type="button"
                  className="wb-chip wb-records-yes"
                  disabled={busy}
                  onClick={() => {
                    setConfirming(false);
                    control.onClearRecords();
                  }}
                >
                  {t("recordsConfirmYes")}
                </button>
                <button type="button" className="wb-chip wb-records-no" disabled={busy} onClick={() => setConfirming(false)}>
                  {t("recordsConfirmNo")}
                </button>
              </div>
            ) : (
              <button type="button" className="wb-chip wb-records-clear" disabled={busy} onClick={() => setConfirming(true)}>
                {t("recordsClear")}
              </button>
            )}
          </div>
        </section>
      ) : null}

      <PageBar note={matterId ? null : t("matterPickFirst")}>
        <button type="button" className="wb-button wb-refill-button" disabled={busy || !matterId} onClick={pick}>
          {busyKey === "refill" ? t("refillBusy") : t("refillButton")}
        </button>
      </PageBar>
    </>
  );
}

export function VerifyView({ t, busyKey, dropOver, control }) {
  const { lang } = useLang();
  const busy = busyKey !== null;
  const { path, result } = control;
  const valid = result?.status === "valid";
  let title = null;
  let line = null;
  if (result) {
    if (valid) {
      title = [<OkIcon key="i" />, t("verifyValidTitle")];
      line = t("verifyValid");
    } else if (result.status === "invalid") {
      title = [<FailIcon key="i" />, t("verifyInvalidTitle")];
      line = fill(t("verifyInvalid"), { reason: result.reason || t("verifyInvalidFallback") });
    } else {
      title = [<FailIcon key="i" />, t("verifyUnsignedTitle")];
      line = t("verifyUnsigned");
    }
  }
  return (
    <>
      <section className="wb-card wb-drop-card wb-verify" data-drop={dropOver ? "over" : undefined}>
        <p className="wb-muted">{t("verifyIntro")}</p>
        <button type="button" className="wb-button is-large wb-verify-button" disabled={busy} onClick={() => control.onPick(t("dlgReport"))}>
          {busyKey === "verify" ? t("verifyBusy") : t("verifyButton")}
        </button>
        <p className="wb-muted">{dropOver ? t("dropRelease") : t("dropHint")}</p>
      </section>
      {result ? (
        <section className="wb-card wb-verify-result" role="status" data-tone={valid ? "ok" : "danger"} data-status={result.status}>
          <div className="wb-card-title">
            {title[0]}
            <span>{title[1]}</span>
          </div>
          <strong className="wb-file-name">{tail(path)}</strong>
          <p className="wb-mono wb-muted wb-verify-path">{path}</p>
          <p className="wb-verify-line">{line}</p>
          {valid && typeof result.createdUnix === "number" ? (
            <p className="wb-verify-created">{fill(t("verifyCreated"), { time: formatReportTime(lang, result.createdUnix) })}</p>
          ) : null}
          {valid && result.publicKeyHex ? (
            <details className="wb-details wb-verify-technical">
              <summary>{t("verifyTechnical")}</summary>
              <p className="wb-mono wb-verify-key">{fill(t("verifyKey"), { key: result.publicKeyHex })}</p>
            </details>
          ) : null}
        </section>
      ) : null}
    </>
  );
}
