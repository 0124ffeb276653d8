// The refusal model: which survivors and conflicts of a refused write are still
// open, the conflict cards and the user's decisions on them, and what a settlement
// does. Every function here is pure.
import { codePoints } from "./model.js";

export const MAX_PARAS = 6;
export const KEPT_SHOWN = 3;
export const EXAMPLES_SHOWN = 3;
export const FOLD_FROM = 3;

export const SURVIVOR_KINDS = Object.freeze([
  { kind: "kept", title: "refuseKeptTitle", hint: "refuseKeptHint", inside: "refuseInKept" },
  { kind: "common", title: "refuseCommonTitle", hint: "refuseCommonHint", inside: "refuseInKept" },
  { kind: "placeholder", title: "refusePlaceholderTitle", hint: "refusePlaceholderHint", inside: "refuseInName" },
  { kind: "undetected", title: "refuseUndetectedTitle", hint: "refuseUndetectedHint", inside: "refuseInAllow" },
  { kind: "outside", title: "refuseOutsideTitle", hint: "refuseOutsideHint", inside: "refuseInPackage" },
]);

export const SOURCE_TEXTS = Object.freeze({
  matter: { label: "conflictSourceMatter", group: "conflictGroupMatter" },
  global: { label: "conflictSourceGlobal", group: "conflictGroupGlobal" },
  unticked: { label: "conflictSourceUnticked", group: "conflictGroupUnticked" },
  listed: { label: "conflictSourceListed", group: "conflictGroupListed" },
});

export const CHOICES = Object.freeze(["inside", "whole", "leave"]);
export const CHOICE_TEXTS = Object.freeze({
  inside: { short: "conflictShortInside", label: "conflictInside", note: "conflictInsideNote", bulk: "conflictBatchInside", sub: "conflictBatchInsideSub" },
  whole: { short: "conflictWhole", label: "conflictWhole", note: "conflictWholeNote", bulk: "conflictBatchWhole", sub: "conflictBatchWholeSub" },
  leave: { short: "conflictShortLeave", label: "conflictLeave", note: "conflictLeaveNote", bulk: "conflictBatchLeave", sub: "conflictBatchLeaveSub" },
});

export const emptyDecisions = () => ({ texts: new Map(), holders: new Map() });
export const EMPTY_DECISIONS = Object.freeze(emptyDecisions());

const isListSource = (source) => source === "matter" || source === "global";

// The never-redact fingerprint: both lists as one JSON text.
export const allowFingerprint = (matterAllow, globalAllow) => JSON.stringify([matterAllow ?? [], globalAllow ?? []]);

export function refusalState(refusal, deny, fingerprint) {
  return {
    summary: refusal.summary ?? "",
    survivors: refusal.survivors ?? [],
    conflicts: refusal.conflicts ?? [],
    listed: [],
    denyThen: [...(deny ?? [])],
    allowThen: fingerprint,
    decisions: EMPTY_DECISIONS,
  };
}

// ---- open views -------------------------------------------------------------------

// ticked: texts of detections set to Replace; detected: all detection texts;
// whole: texts whose every detection is set to Replace.
export function tickView(detections, excluded) {
  const ticked = new Set();
  const detected = new Set();
  const someKept = new Set();
  for (const d of detections ?? []) {
    detected.add(d.text);
    if (excluded.has(d.index)) someKept.add(d.text);
    else ticked.add(d.text);
  }
  const whole = new Set([...detected].filter((t) => !someKept.has(t)));
  return { ticked, detected, whole };
}

export function listedSince(state, deny) {
  const then = new Set(state.denyThen);
  return new Set([...state.listed, ...(deny ?? []).filter((t) => !then.has(t))]);
}

export function listedThen(state, deny) {
  const now = new Set(deny ?? []);
  return new Set(state.denyThen.filter((t) => now.has(t)));
}

const writtenForm = (s) => s.context?.hit ?? s.text;

export function openSurvivors(state, view, deny) {
  const since = listedSince(state, deny);
  return state.survivors.filter((s) => {
    if (s.kind === "undetected" && since.has(writtenForm(s))) return false;
    return !(view.detected.has(s.text) && !view.ticked.has(s.text));
  });
}

export function openConflicts(state, view, deny, fingerprint) {
  const since = listedSince(state, deny);
  return state.conflicts.filter((c) => {
    if (!view.ticked.has(c.text)) return false;
    if (isListSource(c.source)) return !(since.has(c.text) && c.listReaches) && fingerprint === state.allowThen;
    return !view.whole.has(c.holder);
  });
}

// The forms of a survivor that the must-redact list may take.
export function candidateForms(survivor, then) {
  const forms = [survivor.text];
  const hit = survivor.context?.hit;
  if (typeof hit === "string" && hit !== survivor.text) forms.push(hit);
  return forms.filter((f) => !then.has(f));
}

// ---- cards ------------------------------------------------------------------------

export function cardKey(c) {
  return isListSource(c.source)
    ? ["list", c.source, c.listReaches ? "reached" : "unreached", c.text].join("\0")
    : ["row", c.source, c.holder].join("\0");
}

export function groupConflicts(conflicts) {
  const cards = new Map();
  for (const c of conflicts) {
    const key = cardKey(c);
    let card = cards.get(key);
    if (!card) {
      const list = isListSource(c.source);
      card = { key, kind: list ? "list" : "row", source: c.source, subject: list ? c.text : c.holder, members: [] };
      cards.set(key, card);
    }
    card.members.push(c);
  }
  return [...cards.values()];
}

export function groupBySource(cards) {
  const groups = new Map();
  for (const card of cards) {
    if (!groups.has(card.source)) groups.set(card.source, { source: card.source, cards: [] });
    groups.get(card.source).cards.push(card);
  }
  return [...groups.values()];
}

export function cardTexts(card) {
  return [...new Set(card.members.map((m) => m.text))];
}

export function cardChoices(card) {
  if (card.kind === "row") return ["whole", "leave"];
  return card.members[0]?.listReaches ? ["inside", "leave"] : ["leave"];
}

export function leftEverywhere(text, cards, decisions) {
  if (decisions.texts.get(text) === "leave") return true;
  return cards.some(
    (c) => c.kind === "row" && decisions.holders.get(c.subject) === "leave" && c.members.some((m) => m.text === text),
  );
}

export function cardDecision(card, cards, decisions) {
  if (card.kind === "list") {
    if (leftEverywhere(card.subject, cards, decisions)) return "leave";
    return decisions.texts.get(card.subject) === "inside" && card.members[0]?.listReaches ? "inside" : null;
  }
  const own = decisions.holders.get(card.subject);
  if (own) return own;
  return cardTexts(card).every((t) => leftEverywhere(t, cards, decisions)) ? "leave" : null;
}

export function decide(decisions, cards, card, choice) {
  if (!cardChoices(card).includes(choice)) return decisions;
  const texts = new Map(decisions.texts);
  const holders = new Map(decisions.holders);
  if (card.kind === "list") {
    texts.set(card.subject, choice);
    if (choice === "inside") {
      for (const c of cards) {
        if (c.kind === "row" && holders.get(c.subject) === "leave" && c.members.some((m) => m.text === card.subject)) {
          holders.delete(c.subject);
        }
      }
    }
  } else {
    holders.set(card.subject, choice);
    if (choice === "leave") {
      for (const t of cardTexts(card)) if (texts.get(t) === "inside") texts.delete(t);
    }
  }
  return { texts, holders };
}

export function decideAll(decisions, cards, some, choice) {
  return some.reduce((d, card) => decide(d, cards, card, choice), decisions);
}

export function bulkChoices(group, cards, decisions) {
  const out = [];
  for (const choice of CHOICES) {
    const offering = group.cards.filter((c) => cardChoices(c).includes(choice));
    if (offering.length < 2) continue;
    const chosen = offering.filter((c) => cardDecision(c, cards, decisions) === choice).length;
    out.push({ choice, cards: offering, chosen });
  }
  return out;
}

export function linkedTexts(card, cards) {
  const out = [];
  for (const text of cardTexts(card)) {
    const n = cards.filter((c) => c !== card && c.members.some((m) => m.text === text)).length;
    if (n > 0) out.push({ text, n });
  }
  return out;
}

export function replacedPlacesOf(cards) {
  const last = new Map();
  for (const card of cards) for (const m of card.members) last.set(m.text, m.replacedPlaces ?? 0);
  let sum = 0;
  for (const n of last.values()) sum += n;
  return sum;
}

export function settlement(conflicts, decisions) {
  const deny = new Set();
  const whole = new Set();
  const leave = new Set();
  for (const c of conflicts) {
    const textChoice = decisions.texts.get(c.text);
    if (textChoice === "leave") leave.add(c.text);
    if (isListSource(c.source)) {
      if (textChoice === "inside" && c.listReaches) deny.add(c.text);
    } else {
      const holderChoice = decisions.holders.get(c.holder);
      if (holderChoice === "whole") whole.add(c.holder);
      if (holderChoice === "leave") leave.add(c.text);
    }
  }
  for (const t of leave) deny.delete(t);
  return { deny, whole, leave };
}

// The excluded set after a settlement: leave texts kept, then whole holders replaced.
export function settledExcluded(detections, excluded, settled) {
  const next = new Set(excluded);
  for (const d of detections ?? []) {
    if (settled.leave.has(d.text)) next.add(d.index);
    if (settled.whole.has(d.text)) next.delete(d.index);
  }
  return next;
}

// ---- excerpts and kept places -----------------------------------------------------------

export function choiceExamples(card, choice) {
  if (choice === "inside") return card.members.map((m) => m.insideReplaced).filter(Boolean);
  if (choice === "whole") {
    const first = card.members.find((m) => m.wholeReplaced);
    return first ? [first.wholeReplaced] : [];
  }
  const out = [];
  const seen = new Set();
  for (const m of card.members) {
    if (seen.has(m.text)) continue;
    seen.add(m.text);
    if (m.left) out.push(m.left);
  }
  return out;
}

// A text cut into runs of marked and unmarked code points; ranges in code points.
export function markRuns(text, ranges) {
  const cps = codePoints(text);
  const marked = new Array(cps.length).fill(false);
  for (const [from, to] of ranges) {
    for (let i = Math.max(0, from); i < Math.min(cps.length, to); i += 1) marked[i] = true;
  }
  const runs = [];
  for (let i = 0; i < cps.length; i += 1) {
    const last = runs[runs.length - 1];
    if (last && last.marked === marked[i]) last.text += cps[i];
    else runs.push({ text: cps[i], marked: marked[i] });
  }
  return runs;
}

export function mergeExcerpts(excerpts) {
  const lines = new Map();
  for (const x of excerpts) {
    const line = `${x.before ?? ""}${x.mid ?? ""}${x.after ?? ""}`;
    const from = codePoints(x.before ?? "").length;
    const range = [from, from + codePoints(x.mid ?? "").length];
    if (!lines.has(line)) lines.set(line, { line, ranges: [], mids: [] });
    lines.get(line).ranges.push(range);
    lines.get(line).mids.push(x.mid ?? "");
  }
  return [...lines.values()].map((l) => ({ line: l.line, mids: l.mids, runs: markRuns(l.line, l.ranges) }));
}

export function keptPlaces(card) {
  const places = new Map();
  for (const m of card.members) {
    for (const p of m.places ?? []) {
      const start = p.charStart - codePoints(p.holderBefore ?? "").length;
      const text = `${p.holderBefore ?? ""}${p.hit ?? ""}${p.holderAfter ?? ""}`;
      const key = `${p.para}\0${start}\0${text}`;
      let kept = places.get(key);
      if (!kept) {
        kept = { para: p.para, start, text, place: p, ranges: [] };
        places.set(key, kept);
      } else if (p.charStart < kept.place.charStart) {
        kept.place = p;
      }
      kept.ranges.push([p.charStart - start, p.charEnd - start]);
    }
  }
  return [...places.values()]
    .sort((a, b) => a.para - b.para || a.start - b.start)
    .map((k) => ({ para: k.para, start: k.start, text: k.text, place: k.place, runs: markRuns(k.text, k.ranges) }));
}

// The paragraph numbers a survivor lists, and whether more were left out.
export function survivorParas(survivor) {
  const paras = survivor.paras ?? [];
  return { shown: paras.slice(0, MAX_PARAS), more: paras.length > MAX_PARAS };
}
