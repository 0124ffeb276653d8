// The refusal model of one host (the single-file flow or the batch repair) and
// its card: the survivors by kind, the conflicts with one decision each.
import { useEffect, useRef, useState } from "react";
import * as core from "../commands.js";
import { fillPlaceholders } from "../i18n.js";
import { WarningIcon } from "../shell/icons.jsx";
import { labelName } from "../vocab.js";
import {
  CHOICE_TEXTS,
  EMPTY_DECISIONS,
  EXAMPLES_SHOWN,
  FOLD_FROM,
  KEPT_SHOWN,
  SOURCE_TEXTS,
  SURVIVOR_KINDS,
  allowFingerprint,
  bulkChoices,
  candidateForms,
  cardChoices,
  cardDecision,
  cardTexts,
  choiceExamples,
  decide,
  decideAll,
  groupBySource,
  groupConflicts,
  keptPlaces,
  leftEverywhere,
  linkedTexts,
  listedThen,
  mergeExcerpts,
  openConflicts,
  openSurvivors,
  refusalState,
  replacedPlacesOf,
  settledExcluded,
  settlement,
  survivorParas,
  tickView,
} from "./refusal.js";

const fill = fillPlaceholders;

export function useRefusal({ report, excluded, matterId, lexicon, globalAllow, runBusy, setLexicon, setTicks, redetect }) {
  const [state, setState] = useState(null);
  const deny = lexicon?.deny ?? [];
  const fingerprint = allowFingerprint(lexicon?.allow ?? [], globalAllow ?? []);
  const view = tickView(report?.detections, excluded);
  const survivors = state ? openSurvivors(state, view, deny) : [];
  const conflicts = state ? openConflicts(state, view, deny, fingerprint) : [];
  const then = state ? listedThen(state, deny) : new Set();

  const relist = async (texts) => {
    await core.addDenyTerms(matterId, texts, "auto");
    setLexicon(await core.getLexicon(matterId));
    setState((s) => s && { ...s, listed: [...s.listed, ...texts] });
  };

  return {
    state,
    ticked: view.ticked,
    listedThen: then,
    survivors,
    conflicts,
    refuse: (refusal) => setState(refusalState(refusal, deny, fingerprint)),
    clear: () => setState(null),
    forgetListed: () => setState((s) => s && { ...s, listed: [] }),
    onMustRedact: (texts) =>
      runBusy("deny", async () => {
        if (!matterId || texts.length === 0) return;
        await relist(texts);
        await redetect(excluded);
      }),
    onUntick: (texts) => {
      if (!report) return;
      const wanted = new Set(texts);
      const next = new Set(excluded);
      for (const d of report.detections ?? []) if (wanted.has(d.text)) next.add(d.index);
      setTicks(next, texts);
    },
    onDecide: (decisions) => setState((s) => s && { ...s, decisions }),
    onSettle: () =>
      runBusy("settle", async () => {
        if (!state || !report || !matterId) return;
        const settled = settlement(conflicts, state.decisions);
        if (settled.deny.size + settled.whole.size + settled.leave.size === 0) return;
        const next = settledExcluded(report.detections, excluded, settled);
        setTicks(next, [...settled.leave, ...settled.whole]);
        if (settled.deny.size === 0) {
          setState((s) => s && { ...s, decisions: EMPTY_DECISIONS });
          return;
        }
        await relist([...settled.deny]);
        setState((s) => s && { ...s, decisions: EMPTY_DECISIONS });
        await redetect(next);
      }),
  };
}

// A place of the card as a request to the previews.
export const locateRequest = (place) => ({ index: -1, para: place.para, part: place.part, charStart: place.charStart, charEnd: place.charEnd });

function Runs({ runs }) {
  return runs.map((r, i) => (r.marked ? <mark key={i} className="wb-ctx-mark">{r.text}</mark> : <span key={i}>{r.text}</span>));
}

function ParaLink({ t, place, onLocate }) {
  const text = fill(t("hitPara"), { n: place.para + 1 });
  if (!onLocate) return <span className="wb-muted">{text}</span>;
  return (
    <button type="button" className="wb-textbutton wb-para-link" title={t("hitLocateTitle")} onClick={() => onLocate(locateRequest(place))}>
      {text}
    </button>
  );
}

export function RefusalCard({ t, model, busy, selected, onApply, onLocate }) {
  const { state, survivors, conflicts } = model;
  const ref = useRef(null);
  const shown = state !== null;
  useEffect(() => {
    if (shown) ref.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  }, [shown]);
  if (!state) return null;
  const anyBusy = busy !== null && busy !== undefined;
  if (survivors.length === 0 && conflicts.length === 0) {
    return (
      <div ref={ref} className="wb-card wb-refusal" role="status" data-tone="ok">
        <p>{t("refuseDone")}</p>
        <button type="button" className="wb-button wb-refusal-apply" disabled={anyBusy} onClick={onApply}>
          {busy === "apply" ? t("applyBusy") : fill(t("applyButton"), { n: selected })}
        </button>
      </div>
    );
  }
  const conflictsPart = conflicts.length > 0 ? <ConflictsPart t={t} model={model} busy={busy} lead={survivors.length === 0} onLocate={onLocate} /> : null;
  return (
    <div ref={ref} className="wb-card wb-refusal" role="alert" data-tone={survivors.length > 0 ? "danger" : "warn"}>
      {survivors.length > 0 ? (
        <>
          <div className="wb-card-title">
            <WarningIcon />
            <span>{t("refuseTitle")}</span>
          </div>
          <p className="wb-refusal-summary">{state.summary}</p>
          {conflictsPart}
          {SURVIVOR_KINDS.map((k) => {
            const these = survivors.filter((s) => s.kind === k.kind);
            return these.length > 0 ? <SurvivorBlock key={k.kind} t={t} kind={k} survivors={these} model={model} busy={busy} onLocate={onLocate} /> : null;
          })}
        </>
      ) : (
        conflictsPart
      )}
    </div>
  );
}

function SurvivorBlock({ t, kind, survivors, model, busy, onLocate }) {
  const anyBusy = busy !== null && busy !== undefined;
  const then = model.listedThen;
  const places = survivors.reduce((n, s) => n + (s.places ?? 0), 0);
  const allForms = [...new Set(survivors.flatMap((s) => candidateForms(s, then)))];
  const tickedTexts = [...new Set(survivors.map((s) => s.text).filter((x) => model.ticked.has(x)))];
  return (
    <section className="wb-block wb-survivors" data-kind={kind.kind}>
      <div className="wb-block-head">
        <span>{t(kind.title)}</span>
        <span className="wb-muted">{fill(t("entityCount"), { n: places })}</span>
        {kind.kind === "undetected" && allForms.length > 0 ? (
          <button type="button" className="wb-chip text-xs wb-must-redact-all" disabled={anyBusy} onClick={() => model.onMustRedact(allForms)}>
            {busy === "deny" ? t("denyBusy") : t("refuseMustRedactAll")}
          </button>
        ) : null}
        {(kind.kind === "common" || kind.kind === "placeholder") && tickedTexts.length > 0 ? (
          <button type="button" className="wb-chip text-xs wb-untick-all" disabled={anyBusy} onClick={() => model.onUntick(tickedTexts)}>
            {t("refuseUntickAll")}
          </button>
        ) : null}
      </div>
      <div className="wb-block-body">
        <p className="wb-muted">{t(kind.hint)}</p>
        {survivors.map((s, i) => {
          const forms = candidateForms(s, then);
          const paras = survivorParas(s);
          const wasListed = then.has(s.text);
          return (
            <div key={`${s.text}\0${i}`} className="wb-survivor" data-text={s.text}>
              <div>
                {s.at && onLocate ? (
                  <button type="button" className="wb-textbutton wb-mono" title={t("hitLocateTitle")} onClick={() => onLocate(locateRequest(s.at))}>
                    {s.text}
                  </button>
                ) : (
                  <span className="wb-mono">{s.text}</span>
                )}{" "}
                <span className="wb-muted wb-survivor-meta">
                  {labelName(t, s.label)} · {fill(t("entityCount"), { n: s.places ?? 0 })}
                  {paras.shown.length > 0
                    ? ` · ${paras.shown.map((p) => fill(t("hitPara"), { n: p + 1 })).join(t("punctListSep"))}${paras.more ? "…" : ""}`
                    : ""}
                </span>
              </div>
              <div className="wb-entity-chips">
                {kind.kind === "undetected" && forms.length > 0 ? (
                  <button type="button" className="wb-chip text-xs wb-must-redact" disabled={anyBusy} onClick={() => model.onMustRedact(forms)}>
                    {wasListed ? t("refuseWrittenForm") : t("refuseMustRedact")}
                  </button>
                ) : null}
                {model.ticked.has(s.text) ? (
                  <button type="button" className="wb-chip text-xs wb-untick" disabled={anyBusy} onClick={() => model.onUntick([s.text])}>
                    {t("refuseUntick")}
                  </button>
                ) : null}
              </div>
              {s.context || (s.inside ?? []).length > 0 ? (
                <p className="wb-muted">
                  {s.context ? (
                    <span>
                      {s.context.before}
                      <mark className="wb-ctx-mark">{s.context.hit}</mark>
                      {s.context.after}{" "}
                    </span>
                  ) : null}
                  {(s.inside ?? []).length > 0 ? <span>{fill(t(kind.inside), { names: s.inside.join(t("punctListSep")) })}</span> : null}
                </p>
              ) : null}
              {kind.kind === "undetected" && wasListed ? (
                <p className="wb-note-medium">
                  {s.context?.hit !== undefined && s.context.hit !== s.text
                    ? fill(t("refuseStillListed"), { hit: s.context.hit })
                    : t("refuseStillListedSame")}
                </p>
              ) : null}
            </div>
          );
        })}
      </div>
    </section>
  );
}

function ConflictsPart({ t, model, busy, lead, onLocate }) {
  const decisions = model.state.decisions;
  const cards = groupConflicts(model.conflicts);
  const groups = groupBySource(cards);
  const decidedOf = (list) => list.filter((c) => cardDecision(c, cards, decisions) !== null).length;
  const decided = decidedOf(cards);
  const anyBusy = busy !== null && busy !== undefined;
  const cardProps = { t, cards, decisions, model, busy, onLocate };
  const single = groups.length === 1 && groups[0].cards.length === 1;
  return (
    <div className="wb-conflicts">
      {lead ? <p className="wb-card-title wb-conflict-lead">{fill(t("conflictLead"), { n: cards.length })}</p> : <h3 className="wb-card-title">{t("conflictTitle")}</h3>}
      <p className="wb-muted">{t("conflictHint")}</p>
      {single ? (
        <ConflictCard card={cards[0]} foldable={false} {...cardProps} />
      ) : (
        groups.map((g) => {
          const bulk = bulkChoices(g, cards, decisions);
          return (
            <section key={g.source} className="wb-block wb-conflict-group" data-source={g.source}>
              <div className="wb-block-head">
                <span>{fill(t(SOURCE_TEXTS[g.source]?.group ?? "conflictGroupListed"), { n: g.cards.length })}</span>
                <span className="wb-muted">{fill(t("conflictDecided"), { a: decidedOf(g.cards), b: g.cards.length })}</span>
              </div>
              <div className="wb-block-body">
                {bulk.length > 0 ? (
                  <div className="wb-conflict-bulk">
                    <p className="wb-muted">{fill(t("conflictBatchAsk"), { n: g.cards.length })}</p>
                    {bulk.map((b) => {
                      const texts = new Set(b.cards.flatMap(cardTexts));
                      const n = b.choice === "whole" ? b.cards.length : texts.size;
                      const sub = fill(t(CHOICE_TEXTS[b.choice].sub), { n, places: replacedPlacesOf(b.cards) });
                      const skips = g.cards.length - b.cards.length;
                      return (
                        <button
                          key={b.choice}
                          type="button"
                          className="wb-chip wb-bulk"
                          data-choice={b.choice}
                          aria-pressed={b.chosen === b.cards.length}
                          disabled={anyBusy}
                          onClick={() => model.onDecide(decideAll(decisions, cards, b.cards, b.choice))}
                        >
                          <strong>{t(CHOICE_TEXTS[b.choice].bulk)}</strong> <span>{fill(t("conflictBatchCount"), { a: b.chosen, b: b.cards.length })}</span>
                          <span className="wb-muted">
                            {" "}
                            {sub}
                            {skips > 0 ? ` ${fill(t("conflictBatchSkips"), { n: skips })}` : ""}
                          </span>
                        </button>
                      );
                    })}
                  </div>
                ) : null}
                {g.cards.map((c, i) => (
                  <ConflictCard key={c.key} card={c} foldable={g.cards.length >= FOLD_FROM} startFolded={i > 0} {...cardProps} />
                ))}
              </div>
            </section>
          );
        })
      )}
      <div className="wb-conflict-footer">
        <span className="wb-muted">{fill(t("conflictDecided"), { a: decided, b: cards.length })}</span>
        {decided > 0 ? (
          <button type="button" className="wb-button wb-settle" disabled={anyBusy} onClick={model.onSettle}>
            {busy === "settle" ? t("denyBusy") : fill(t("conflictSettle"), { n: decided })}
          </button>
        ) : null}
      </div>
    </div>
  );
}

function cardHeading(t, card) {
  const texts = cardTexts(card);
  if (card.kind === "list") {
    const holders = [...new Set(card.members.map((m) => m.holder))];
    return holders.length === 1
      ? fill(t("conflictHeadList"), { text: card.subject, holder: holders[0] })
      : fill(t("conflictHeadListMany"), { text: card.subject, n: holders.length });
  }
  return texts.length === 1
    ? fill(t("conflictHeadRow"), { text: texts[0], holder: card.subject })
    : fill(t("conflictHeadRowMany"), { holder: card.subject, n: texts.length });
}

function choiceLabel(t, card, choice) {
  const texts = cardTexts(card);
  if (choice === "leave" && texts.length > 1) return fill(t("conflictLeaveMany"), { n: texts.length });
  return fill(t(CHOICE_TEXTS[choice].label), { text: texts[0], holder: card.subject });
}

function choiceNote(t, card, choice) {
  const texts = cardTexts(card);
  if (choice === "leave" && texts.length > 1) return fill(t("conflictLeaveNoteMany"), { n: texts.length });
  return fill(t(CHOICE_TEXTS[choice].note), { text: texts[0], holder: card.subject });
}

function ConflictCard({ t, card, cards, decisions, model, busy, onLocate, foldable, startFolded = false }) {
  const [folded, setFolded] = useState(foldable && startFolded);
  const [allKept, setAllKept] = useState(false);
  const anyBusy = busy !== null && busy !== undefined;
  const decision = cardDecision(card, cards, decisions);
  const kept = keptPlaces(card);
  const texts = cardTexts(card);
  const firstOf = (text) => card.members.find((m) => m.text === text);
  const keptLine = (k, i) => (
    <p key={i} className="wb-kept-place">
      <ParaLink t={t} place={k.place} onLocate={onLocate} /> {k.place.before}
      <Runs runs={k.runs} />
      {k.place.after}
    </p>
  );
  return (
    <article className="wb-subcard wb-conflict" data-card={card.kind} data-subject={card.subject} data-decision={decision ?? ""}>
      <div className="wb-block-head">
        <span className="wb-conflict-head">{cardHeading(t, card)}</span>
        {foldable ? (
          <button type="button" className="wb-textbutton wb-fold" onClick={() => setFolded((f) => !f)}>
            {folded ? t("conflictUnfold") : t("conflictFold")}
          </button>
        ) : null}
      </div>
      {folded ? (
        <>
          {kept.length > 0 ? keptLine(kept[0], 0) : null}
          <p className="wb-muted">
            {decision === null ? (
              t("conflictUndecided")
            ) : (
              <>
                {t(CHOICE_TEXTS[decision].short)}{" "}
                {[...new Set(choiceExamples(card, decision).map((x) => x.mid))].slice(0, EXAMPLES_SHOWN).map((mid) => (
                  <mark key={mid} className="wb-ctx-mark">
                    {mid}
                  </mark>
                ))}
              </>
            )}
          </p>
        </>
      ) : (
        <>
          {texts.map((text) => {
            const m = firstOf(text);
            const many = texts.length > 1;
            const head = m.replaced
              ? fill(t(many ? "conflictRedactedOf" : "conflictRedacted"), { text, n: m.replacedPlaces ?? 0 })
              : fill(t(many ? "conflictRedactedNoneOf" : "conflictRedactedNone"), { text });
            return (
              <div key={text} className="wb-conflict-replaced">
                <p>{head}</p>
                {m.replaced ? (
                  <p className="wb-muted">
                    <ParaLink t={t} place={m.replaced} onLocate={onLocate} /> {m.replaced.line?.before}
                    <mark className="wb-ctx-mark">{m.replaced.line?.mid}</mark>
                    {m.replaced.line?.after}
                  </p>
                ) : null}
              </div>
            );
          })}
          <p>
            {fill(t("conflictKept"), { n: kept.length })} · {t(SOURCE_TEXTS[card.source]?.label ?? "conflictSourceListed")}
          </p>
          {(allKept ? kept : kept.slice(0, KEPT_SHOWN)).map(keptLine)}
          {kept.length > KEPT_SHOWN ? (
            <button type="button" className="wb-textbutton wb-kept-more" onClick={() => setAllKept((a) => !a)}>
              {allKept ? t("entityHide") : `${t("entityShow")} · ${fill(t("entityCount"), { n: kept.length })}`}
            </button>
          ) : null}
          {kept.length > 0 ? (
            <p className="wb-muted">
              {texts.length > 1
                ? fill(t("conflictWhyMany"), { n: texts.length, where: fill(t("hitPara"), { n: kept[0].para + 1 }) })
                : fill(t("conflictWhy"), { text: texts[0], where: fill(t("hitPara"), { n: kept[0].para + 1 }) })}
            </p>
          ) : null}
          <div className="wb-conflict-choices" role="radiogroup" aria-label={t("conflictAsk")}>
            {cardChoices(card).map((choice) => (
              <button
                key={choice}
                type="button"
                role="radio"
                className="wb-option wb-choice"
                data-choice={choice}
                aria-checked={decision === choice}
                data-selected={decision === choice ? "true" : undefined}
                disabled={anyBusy}
                onClick={() => model.onDecide(decide(decisions, cards, card, choice))}
              >
                {mergeExcerpts(choiceExamples(card, choice))
                  .slice(0, EXAMPLES_SHOWN)
                  .map((line, i) => (
                    <span key={i} className="wb-muted wb-choice-example">
                      <Runs runs={line.runs} />
                    </span>
                  ))}
                <span className="wb-choice-label">{choiceLabel(t, card, choice)}</span>
              </button>
            ))}
          </div>
          {card.kind === "list" && !card.members[0].listReaches ? (
            <p className="wb-muted">{fill(t("conflictNoList"), { hit: card.members[0].places?.[0]?.hit ?? card.subject })}</p>
          ) : null}
          {decision ? <p className="wb-muted wb-decision-note">{choiceNote(t, card, decision)}</p> : null}
          {card.kind === "row" && decision === null
            ? texts
                .filter((x) => leftEverywhere(x, cards, decisions))
                .map((x) => (
                  <p key={`left:${x}`} className="wb-muted">
                    {fill(t("conflictLeftElsewhere"), { text: x })}
                  </p>
                ))
            : null}
          {linkedTexts(card, cards).map(({ text, n }) => (
            <p key={`linked:${text}`} className="wb-muted">
              {fill(t("conflictLinked"), { text, n })}
            </p>
          ))}
        </>
      )}
    </article>
  );
}
