// The review list with its sections, batch mode and common-words list, and the
// colour legend, kind bar and colour key beside it.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { fillPlaceholders } from "../i18n.js";
import { flashElement } from "../shell/flash.js";
import { FAMILY_KEYS, colourFamily, familyCounts, labelName, labelsByFamily, levelName, reasonText } from "../vocab.js";
import {
  BATCH_RESULT_KEYS,
  BATCH_SECTIONS,
  REVIEW_SECTIONS,
  decisionState,
  entityFamilyCounts,
  familiesOf,
  hitContext,
  inFamily,
  isListedOnly,
  placeLabel,
  splitReview,
} from "./model.js";

const fill = fillPlaceholders;

// A chip whose text changes keeps the width of the longer text.
function AltChip({ text, alt, className = "wb-chip text-xs", ...rest }) {
  return (
    <button type="button" className={className} data-alt={alt} {...rest}>
      {text}
    </button>
  );
}

export function DecideControl({ t, state, label, onSet, disabled }) {
  return (
    <div className="wb-decide" role="radiogroup" aria-label={label}>
      <button
        type="button"
        role="radio"
        aria-checked={state === "on"}
        aria-pressed={state === "on"}
        className={state === "on" ? "is-replace" : undefined}
        disabled={disabled}
        onClick={() => onSet(true)}
      >
        {t("decideReplace")}
      </button>
      <button
        type="button"
        role="radio"
        aria-checked={state === "off"}
        aria-pressed={state === "off"}
        className={state === "off" ? "is-keep" : undefined}
        disabled={disabled}
        onClick={() => onSet(false)}
      >
        {t("decideKeep")}
      </button>
    </div>
  );
}

const DECIDE_TAG = { on: "decideReplace", off: "decideKeep", mixed: "decideMixed" };
const LEVEL_NAME_KEYS = { low: "levelLow", medium: "levelMedium", high: "levelHigh" };

const rowKey = (text) => `e:${text}`;

// The first rows of the list are laid out whole from its first frame, so they never move once shown;
// a row after them skips its layout until it nears the view. Forty rows are more than twice what the
// list's box shows, so a row that skips never changes the box's height or a row in view.
export const EAGER_ROWS = 40;

export function ReviewList({
  t, report, entities, family, excluded, reviewed, busy, reveal, jump,
  onSetIndexes, onLocate, onReviewed, onNever, onNeverAll,
}) {
  const [expanded, setExpanded] = useState(() => new Set());
  const [commonOpen, setCommonOpen] = useState(false);
  const [batch, setBatch] = useState(null); // { section, picks: Set }
  const [note, setNote] = useState("");
  const rootRef = useRef(null);
  const flashTimer = useRef(null);
  const nodes = useRef(new Map());

  const split = useMemo(() => splitReview(entities, report?.paragraphs ?? []), [entities, report]);
  const shown = useMemo(() => split.review.filter((e) => inFamily(e, family)), [split, family]);
  const listed = useMemo(() => split.listed.filter((e) => inFamily(e, family)), [split, family]);
  const bySection = useMemo(() => {
    const m = new Map(REVIEW_SECTIONS.map((s) => [s.level, []]));
    for (const e of shown) m.get(e.level)?.push(e);
    return m;
  }, [shown]);
  // The texts of the rows after the first EAGER_ROWS, in the order the list shows them.
  const far = useMemo(() => {
    const order = [...REVIEW_SECTIONS.flatMap(({ level }) => bySection.get(level)), ...listed];
    return new Set(order.slice(EAGER_ROWS).map((e) => e.text));
  }, [bySection, listed]);

  // Batch mode ends when its section empties; picks outside the shown entities go.
  useEffect(() => {
    if (!batch) return;
    const here = bySection.get(batch.section) ?? [];
    if (here.length === 0) {
      setBatch(null);
      return;
    }
    const texts = new Set(here.map((e) => e.text));
    if ([...batch.picks].some((p) => !texts.has(p))) {
      setBatch((b) => b && { ...b, picks: new Set([...b.picks].filter((p) => texts.has(p))) });
    }
  }, [bySection, batch]);

  useEffect(() => () => clearTimeout(flashTimer.current), []);

  const expand = (text) => {
    setExpanded((s) => new Set(s).add(text));
    onReviewed([text]);
  };
  const toggle = (text) => {
    if (expanded.has(text)) {
      setExpanded((s) => {
        const next = new Set(s);
        next.delete(text);
        return next;
      });
    } else expand(text);
  };

  // A mark picked in a preview.
  const revealSeq = reveal?.seq;
  useEffect(() => {
    if (!reveal) return;
    const entity = entities.find((e) => e.rows.some((r) => r.index === reveal.index));
    if (!entity) return;
    const listedOnly = isListedOnly(entity, split.context);
    if (listedOnly) setCommonOpen(true);
    if (!listedOnly && batch && batch.section === entity.level) {
      setBatch((b) => ({ ...b, picks: new Set(b.picks).add(entity.text) }));
      setNote("");
    } else if (entity.rows.length > 1 && !expanded.has(entity.text)) {
      expand(entity.text);
    }
    requestAnimationFrame(() => {
      const row = rootRef.current?.querySelector(`[data-index="${reveal.index}"]`);
      flashElement(row ?? nodes.current.get(rowKey(entity.text)), flashTimer);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [revealSeq]);

  const jumpSeq = jump?.seq;
  useEffect(() => {
    if (jump) requestAnimationFrame(() => flashElement(nodes.current.get(rowKey(jump.text)), flashTimer));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [jumpSeq]);

  const enterBatch = (section) => {
    if (batch && batch.section !== section && batch.picks.size > 0) {
      setNote(fill(t("batchDropped"), { n: batch.picks.size, section: t(LEVEL_NAME_KEYS[batch.section]) }));
    } else setNote("");
    setBatch({ section, picks: new Set() });
  };
  const pick = (text) =>
    setBatch((b) => {
      const picks = new Set(b.picks);
      if (picks.has(text)) picks.delete(text);
      else picks.add(text);
      return { ...b, picks };
    });

  const batchAction = (action) => {
    const picked = (bySection.get(batch.section) ?? []).filter((e) => batch.picks.has(e.text));
    const texts = picked.map((e) => e.text);
    if (action === "replace" || action === "keep") {
      onSetIndexes(picked.flatMap((e) => e.rows.map((r) => r.index)), action === "replace");
    }
    if (action === "never") onNever(texts);
    else onReviewed(texts);
    setBatch((b) => ({ ...b, picks: new Set() }));
    setNote(fill(t(BATCH_RESULT_KEYS[action]), { n: texts.length }));
  };

  // Callbacks that stay the same object, so an entity redraws only when its own state changes.
  const latest = useRef(null);
  latest.current = { onSetIndexes, onReviewed, onLocate, onNever, onNeverAll, toggle, pick };
  const actions = useMemo(
    () => ({
      onSetIndexes: (...a) => latest.current.onSetIndexes(...a),
      onReviewed: (...a) => latest.current.onReviewed(...a),
      onLocate: (...a) => latest.current.onLocate(...a),
      onNever: (...a) => latest.current.onNever(...a),
      onNeverAll: (...a) => latest.current.onNeverAll(...a),
      onToggle: (...a) => latest.current.toggle(...a),
      onPick: (...a) => latest.current.pick(...a),
      setNode: (text, el) => (el ? nodes.current.set(rowKey(text), el) : nodes.current.delete(rowKey(text))),
    }),
    [],
  );
  const itemProps = (e, picks, common) => {
    const open = picks === null && expanded.has(e.text);
    const state = decisionState(e, excluded);
    return {
      key: e.text, t, entity: e, common, report, busy, actions, state, open, far: far.has(e.text),
      inBatch: picks !== null,
      picked: picks !== null && picks.has(e.text),
      isReviewed: reviewed.has(e.text),
      dotFamily: family ?? colourFamily(e.labels[0]),
      rowKept: open && state === "mixed" ? excluded : null,
    };
  };
  const countOf = (list) => {
    let total = 0;
    let kept = 0;
    for (const e of list) for (const r of e.rows) {
      total += 1;
      if (!excluded.has(r.index)) kept += 1;
    }
    return { kept, total };
  };

  return (
    <div className="wb-review-list" ref={rootRef}>
      {!batch && note ? (
        <p className="wb-muted wb-batch-note" aria-live="polite">
          {note}
        </p>
      ) : null}
      {REVIEW_SECTIONS.map(({ level, title }) => {
        const list = bySection.get(level);
        if (list.length === 0) return null;
        const inBatch = batch?.section === level;
        const picks = inBatch ? batch.picks : null;
        const c = countOf(list);
        return (
          <section key={level} className="wb-block wb-section" data-section={level}>
            <div className="wb-block-head">
              <span className={`wb-level wb-level-${level}`}>{t(title)}</span>
              <span className="wb-muted">{fill(t("groupItems"), { n: list.length })}</span>
              <span className="wb-muted">{fill(t("groupCount"), c)}</span>
              {BATCH_SECTIONS.includes(level) && !inBatch ? (
                <button type="button" className="wb-chip text-xs wb-batch-enter" title={t("batchEnterHint")} onClick={() => enterBatch(level)}>
                  {t("batchEnter")}
                </button>
              ) : null}
            </div>
            {inBatch ? (
              <BatchBar t={t} list={list} picks={picks} busy={busy} note={note} onPickAll={(all) => setBatch((b) => ({ ...b, picks: all ? new Set(list.map((e) => e.text)) : new Set() }))} onAction={batchAction} onDone={() => { setBatch(null); setNote(""); }} />
            ) : null}
            <ul className="wb-block-body wb-entities">
              {list.map((e) => (
                <EntityItem {...itemProps(e, picks, false)} />
              ))}
            </ul>
          </section>
        );
      })}
      {listed.length > 0 ? (
        <details className="wb-details wb-common" open={commonOpen} onToggle={(e) => setCommonOpen(e.currentTarget.open)}>
          <summary>
            <span className="wb-level wb-level-low">{fill(t("sectionCommon"), { n: listed.length })}</span>
            {countOf(listed).kept > 0 ? <span className="wb-muted"> {fill(t("groupCount"), countOf(listed))}</span> : null}
          </summary>
          <p className="wb-muted">{t("sectionCommonHint")}</p>
          <ul className="wb-entities">
            {listed.map((e) => (
              <EntityItem {...itemProps(e, null, true)} />
            ))}
          </ul>
        </details>
      ) : null}
    </div>
  );
}

function BatchBar({ t, list, picks, busy, note, onPickAll, onAction, onDone }) {
  const all = list.length > 0 && list.every((e) => picks.has(e.text));
  const some = picks.size > 0 && !all;
  const boxRef = useRef(null);
  useEffect(() => {
    if (boxRef.current) boxRef.current.indeterminate = some;
  }, [some]);
  const none = picks.size === 0;
  return (
    <div className="wb-batchbar">
      <label>
        <input ref={boxRef} type="checkbox" className="wb-batch-all" checked={all} onChange={(e) => onPickAll(e.target.checked)} />
        {t("batchSelectAll")}
      </label>
      <span className="wb-batch-count">{fill(t("batchCount"), { n: picks.size })}</span>
      <button type="button" className="wb-chip text-xs" data-batch="replace" title={t("batchDecideTitle")} disabled={none} onClick={() => onAction("replace")}>
        {t("decideReplace")}
      </button>
      <button type="button" className="wb-chip text-xs" data-batch="keep" title={t("batchDecideTitle")} disabled={none} onClick={() => onAction("keep")}>
        {t("decideKeep")}
      </button>
      <button type="button" className="wb-chip text-xs" data-batch="confirm" disabled={none} onClick={() => onAction("confirm")}>
        {t("entityConfirm")}
      </button>
      <button type="button" className="wb-chip text-xs" data-batch="never" title={t("batchNeverTitle")} disabled={none || busy} onClick={() => onAction("never")}>
        {t("entityNever")}
      </button>
      <button type="button" className="wb-textbutton" data-batch="done" onClick={onDone}>
        {t("batchDone")}
      </button>
      <p className="wb-muted wb-batch-line" aria-live="polite">
        {note || (none ? t("batchEmpty") : t("batchDecideTitle"))}
      </p>
    </div>
  );
}

const EntityItem = memo(function EntityItem({ t, entity, common, report, busy, actions, state, open, far, inBatch, picked, isReviewed, dotFamily, rowKept }) {
  const e = entity;
  const { onToggle, onSetIndexes, onReviewed, onLocate, onNever, onNeverAll, onPick } = actions;
  const indexes = e.rows.map((r) => r.index);
  const showEach = (
    <AltChip
      className="wb-chip text-xs wb-show-each"
      text={open ? t("entityHide") : t("entityShow")}
      alt={open ? t("entityShow") : t("entityHide")}
      aria-expanded={open}
      onClick={() => onToggle(e.text)}
    />
  );
  const note = reasonText(t, e.note);
  return (
    <li
      className={`wb-entity is-${e.level}${picked ? " is-picked" : ""}${far ? " is-far" : ""}`}
      data-entity={e.text}
      ref={(el) => actions.setNode(e.text, el)}
    >
      <div className="wb-entity-line">
        {inBatch ? <input type="checkbox" aria-label={e.text} checked={picked} onChange={() => onPick(e.text)} /> : null}
        <span className={`wb-cat-dot wb-cat-${dotFamily}`} />
        <button
          type="button"
          className="wb-textbutton wb-mono wb-entity-text"
          title={inBatch ? t("batchRowTitle") : t("hitLocateTitle")}
          onClick={() => (inBatch ? onPick(e.text) : onLocate(e.rows[0]))}
        >
          {e.text}
        </button>
        <span className="wb-muted wb-entity-meta">
          {e.labels.map((l) => labelName(t, l)).join(t("punctListSep"))} · {fill(t("entityCount"), { n: e.rows.length })}
        </span>
        <span className={`wb-level wb-level-tag wb-level-${e.level}`} title={note}>
          {levelName(t, e.level)}
        </span>
        {inBatch && isReviewed ? <span className="wb-chip-done">{t("entityReviewed")}</span> : null}
        {e.level === "high" ? showEach : null}
        {inBatch ? (
          <span className={`wb-decide-tag is-${state}`}>{t(DECIDE_TAG[state])}</span>
        ) : (
          <DecideControl
            t={t}
            state={state}
            label={e.text}
            onSet={(replace) => {
              onSetIndexes(indexes, replace);
              onReviewed([e.text]);
            }}
          />
        )}
      </div>
      {e.level !== "high" && note ? <p className={e.level === "medium" ? "wb-note-medium" : "wb-muted"}>{note}</p> : null}
      {state === "mixed" ? <p className="wb-note-medium wb-entity-mixed">{t("entityMixed")}</p> : null}
      {e.level !== "high" && !inBatch ? (
        <div className="wb-entity-chips">
          {showEach}
          {common ? null : isReviewed ? (
            <AltChip className="wb-chip-done text-xs wb-confirm-chip" text={t("entityReviewed")} alt={t("entityConfirm")} disabled />
          ) : (
            <AltChip className="wb-chip text-xs wb-confirm-chip" text={t("entityConfirm")} alt={t("entityReviewed")} onClick={() => onReviewed([e.text])} />
          )}
          <button type="button" className="wb-chip text-xs wb-never" title={t("entityNeverTitle")} disabled={busy} onClick={() => onNever([e.text])}>
            {t("entityNever")}
          </button>
          <button type="button" className="wb-chip text-xs wb-never-all" title={t("entityNeverAllTitle")} disabled={busy} onClick={() => onNeverAll(e.text)}>
            {t("entityNeverAll")}
          </button>
        </div>
      ) : null}
      {open ? (
        <div className="wb-places">
          <p className="wb-muted">{t("entityPlacesHint")}</p>
          {e.rows.map((r) => {
            const ctx = hitContext(report?.paragraphs?.[r.para] ?? "", r.charStart, r.charEnd);
            return (
              <button key={r.index} type="button" className="wb-textbutton wb-place" data-index={r.index} onClick={() => onLocate(r)}>
                <span className="wb-muted">{placeLabel(t, report, r)}</span>
                {" · "}
                {ctx.before}
                <mark className="wb-ctx-mark">{ctx.hit}</mark>
                {ctx.after}
                {rowKept ? <span className="wb-muted"> {t(rowKept.has(r.index) ? "decideKeep" : "decideReplace")}</span> : null}
              </button>
            );
          })}
        </div>
      ) : null}
    </li>
  );
});

// ---- legend, kind bar, colour key ---------------------------------------------------

export function ColourLegend({ t, labels, selected }) {
  const families = familyCounts(labels ?? []);
  if (families.length === 0) return null;
  return (
    <div className="wb-legend" role="group" aria-label={t("hitLegendLabel")}>
      {families.map(({ colour }) => (
        <span key={colour} className={`wb-legend-item${selected && selected !== colour ? " is-dim" : ""}`}>
          <span className={`wb-cat-dot wb-cat-${colour}`} />
          {t(FAMILY_KEYS[colour])}
        </span>
      ))}
    </div>
  );
}

// Per family, each label name with its number of entities, in order of first appearance.
function familyWords(t, entities, family) {
  const counts = new Map();
  for (const e of entities) {
    const names = new Set(e.labels.filter((l) => colourFamily(l) === family).map((l) => labelName(t, l)));
    for (const n of names) counts.set(n, (counts.get(n) ?? 0) + 1);
  }
  return counts;
}

export function KindBar({ t, entities, selected, note, onSelect }) {
  const [keyOpen, setKeyOpen] = useState(false);
  const counts = useMemo(() => entityFamilyCounts(entities), [entities]);
  if (entities.length === 0) return null;
  const wordsOf = (family) => {
    const words = familyWords(t, entities, family);
    return { words, text: [...words].map(([n, c]) => `${n} ${c}`).join(t("punctListSep")) };
  };
  const chosen = selected ? wordsOf(selected) : null;
  return (
    <div className="wb-kindbar-frame">
      <div className="wb-kindbar">
        <span className="wb-kindbar-label">{t("kindBarLabel")}</span>
        <button type="button" className="wb-chip text-xs wb-kind-key-button" aria-label={t("kindKeyButton")} aria-expanded={keyOpen} onClick={() => setKeyOpen((o) => !o)}>
          ?
        </button>
        <div className="wb-kindbar-chips">
          <button type="button" className="wb-kind-chip" data-family="all" aria-pressed={!selected} title={t("kindAllTitle")} onClick={() => onSelect(null)}>
            {t("kindAll")} <span className="wb-kind-n">{entities.length}</span>
          </button>
          {counts.map(({ family, n }) => {
            const w = wordsOf(family);
            const kind = t(FAMILY_KEYS[family]);
            const title = w.words.size > 1 ? fill(t("kindChipWords"), { kind, words: w.text }) : fill(t("kindChipTitle"), { kind });
            return (
              <button
                key={family}
                type="button"
                className="wb-kind-chip"
                data-family={family}
                aria-pressed={selected === family}
                title={title}
                onClick={() => onSelect(selected === family ? null : family)}
              >
                <span className={`wb-cat-dot wb-cat-${family}`} />
                {kind} <span className="wb-kind-n">{n}</span>
              </button>
            );
          })}
        </div>
      </div>
      {note ? (
        <p className="wb-muted wb-kind-note" role="status">
          {note}
        </p>
      ) : null}
      {selected && (chosen.words.size > 1 || selected === "other") ? (
        <p className="wb-muted wb-kind-holds">{fill(t("kindHolds"), { kind: t(FAMILY_KEYS[selected]), words: chosen.text })}</p>
      ) : null}
      {keyOpen ? <ColourKey t={t} onClose={() => setKeyOpen(false)} /> : null}
    </div>
  );
}

export function ColourKey({ t, onClose }) {
  return (
    <div className="wb-subcard wb-colour-key">
      <div className="wb-block-head">
        <span>{t("kindKeyButton")}</span>
        <button type="button" className="wb-textbutton" onClick={onClose}>
          {t("kindKeyClose")}
        </button>
      </div>
      <p className="wb-muted">{t("kindKeyIntro")}</p>
      <div className="wb-kind-key">
        {labelsByFamily().map(({ family, keys }) => (
          <div key={family} style={{ display: "contents" }}>
            <span className="wb-kind-key-name">
              <span className={`wb-cat-dot wb-cat-${family}`} /> {t(FAMILY_KEYS[family])}
            </span>
            <span>{[...keys.map((k) => t(k)), ...(family === "other" ? [t("kindKeyOther")] : [])].join(t("punctListSep"))}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

