import { test } from "node:test";
import assert from "node:assert/strict";
import {
  allowFingerprint,
  bulkChoices,
  candidateForms,
  cardChoices,
  cardDecision,
  decide,
  decideAll,
  emptyDecisions,
  groupBySource,
  groupConflicts,
  keptPlaces,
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
} from "../../src/review/refusal.js";

const conflict = (text, holder, source, fields = {}) => ({
  text, holder, source, label: "person", places: [], replaced: null, replacedPlaces: 1, listReaches: true,
  insideReplaced: null, wholeReplaced: null, left: null, ...fields,
});
const det = (index, text) => ({ index, text, para: 0, label: "person", auto: true, level: "high", note: "", part: "body", charStart: 0, charEnd: 1 });

test("open survivors follow the ticks and the must-redact list", () => {
  const survivors = [
    { text: "Acme", kind: "undetected", context: { before: "", hit: "ACME", after: "" } },
    { text: "Smith", kind: "kept", context: null },
    { text: "Nowhere", kind: "outside", context: null },
  ];
  const state = refusalState({ summary: "s", survivors, conflicts: [] }, ["Old"], "fp");
  const report = [det(1, "Acme"), det(2, "Smith"), det(3, "Smith")];
  const open = (excluded, deny, s = state) => openSurvivors(s, tickView(report, new Set(excluded)), deny).map((x) => x.text);

  assert.deepEqual(open([], ["Old"]), ["Acme", "Smith", "Nowhere"]);
  assert.deepEqual(open([2], ["Old"]), ["Acme", "Smith", "Nowhere"], "one place still set to Replace");
  assert.deepEqual(open([2, 3], ["Old"]), ["Acme", "Nowhere"], "every place set to Keep");
  assert.deepEqual(open([], ["Old", "Acme"]), ["Acme", "Smith", "Nowhere"], "the text as detected is not the written form");
  assert.deepEqual(open([], ["Old", "ACME"]), ["Smith", "Nowhere"], "the written form closes it");
  assert.deepEqual(open([], ["ACME"]), ["Smith", "Nowhere"], "a term removed since does not matter");
  assert.deepEqual(open([], ["Old"], { ...state, listed: ["ACME"] }), ["Smith", "Nowhere"], "listed by the card");
  assert.deepEqual(open([], [], { ...state, denyThen: ["ACME"] }), ["Acme", "Smith", "Nowhere"], "on the list before the refusal");

  const then = listedThen({ ...state, denyThen: ["Acme", "Old"] }, ["Acme"]);
  assert.deepEqual(candidateForms(survivors[0], new Set()), ["Acme", "ACME"]);
  assert.deepEqual(candidateForms(survivors[0], then), ["ACME"]);
  assert.deepEqual(candidateForms(survivors[1], then), ["Smith"]);
});

test("open conflicts: ticks, list reach, never-redact fingerprint and holders", () => {
  const conflicts = [
    conflict("Li", "Li Ltd", "matter"),
    conflict("Wu", "Wu Tower", "global", { listReaches: false }),
    conflict("Ann", "Ann Street", "unticked"),
    conflict("Bo", "Bo Road", "listed"),
  ];
  const fp = allowFingerprint(["Li Ltd"], ["Wu Tower"]);
  const state = refusalState({ summary: "", survivors: [], conflicts }, [], fp);
  const report = [det(1, "Li"), det(2, "Wu"), det(3, "Ann"), det(4, "Bo"), det(5, "Ann Street"), det(6, "Bo Road"), det(7, "Bo Road")];
  const open = ({ excluded = [5, 6, 7], deny = [], print = fp, s = state } = {}) =>
    openConflicts(s, tickView(report, new Set(excluded)), deny, print).map((c) => c.text);

  assert.deepEqual(open(), ["Li", "Wu", "Ann", "Bo"]);
  assert.deepEqual(open({ excluded: [1, 5, 6, 7] }), ["Wu", "Ann", "Bo"], "a text set to Keep");
  assert.deepEqual(open({ deny: ["Li", "Wu"] }), ["Wu", "Ann", "Bo"], "listed where the list reaches");
  assert.deepEqual(open({ print: allowFingerprint(["Li Ltd"], []) }), ["Ann", "Bo"], "either never-redact list changed");
  assert.deepEqual(open({ print: allowFingerprint([], ["Wu Tower"]) }), ["Ann", "Bo"]);
  assert.deepEqual(open({ excluded: [6] }), ["Li", "Wu", "Bo"], "holder wholly set to Replace");
  assert.deepEqual(open({ excluded: [5] }), ["Li", "Wu", "Ann"]);
  assert.deepEqual(open({ excluded: [5, 6] }), ["Li", "Wu", "Ann", "Bo"], "one place of the holder still kept");
});

test("cards: keys, groups, choices", () => {
  const conflicts = [
    conflict("Li", "Li Ltd", "matter"),
    conflict("Li", "Li Holdings", "matter"),
    conflict("Li", "Li Ltd", "matter", { listReaches: false }),
    conflict("Ann", "Ann Street", "unticked"),
    conflict("Bo", "Ann Street", "unticked"),
    conflict("Wu", "Wu Tower", "global"),
  ];
  const cards = groupConflicts(conflicts);
  assert.deepEqual(cards.map((c) => [c.kind, c.subject, c.members.length]), [
    ["list", "Li", 2],
    ["list", "Li", 1],
    ["row", "Ann Street", 2],
    ["list", "Wu", 1],
  ]);
  assert.equal(cards[0].key, "list\0matter\0reached\0Li");
  assert.equal(cards[2].key, "row\0unticked\0Ann Street");
  assert.deepEqual(cards.map(cardChoices), [["inside", "leave"], ["leave"], ["whole", "leave"], ["inside", "leave"]]);
  assert.deepEqual(groupBySource(cards).map((g) => [g.source, g.cards.length]), [["matter", 2], ["unticked", 1], ["global", 1]]);
  assert.deepEqual(linkedTexts(cards[0], cards), [{ text: "Li", n: 1 }]);
  assert.deepEqual(linkedTexts(cards[2], cards), []);
});

test("decisions: list and row cards undo each other", () => {
  const cards = groupConflicts([conflict("Li", "Li Ltd", "matter"), conflict("Li", "Li Street", "unticked"), conflict("Wu", "Li Street", "unticked")]);
  const [list, row] = cards;
  let d = decide(emptyDecisions(), cards, row, "leave");
  assert.equal(cardDecision(list, cards, d), "leave", "left everywhere through the row card");
  d = decide(d, cards, list, "inside");
  assert.equal(d.holders.has("Li Street"), false, "inside removes the row's leave");
  assert.equal(cardDecision(list, cards, d), "inside");
  assert.equal(cardDecision(row, cards, d), null);
  d = decide(d, cards, row, "leave");
  assert.equal(d.texts.has("Li"), false, "leave removes the inside again");
  assert.equal(cardDecision(list, cards, d), "leave");

  const before = decide(emptyDecisions(), cards, list, "whole");
  assert.equal(before.texts.size + before.holders.size, 0, "a choice the card does not offer changes nothing");

  // A row card is left when each of its texts is left elsewhere.
  const byText = decideAll(emptyDecisions(), cards, [list], "leave");
  assert.equal(cardDecision(row, cards, byText), null);
  const both = { texts: new Map([["Li", "leave"], ["Wu", "leave"]]), holders: new Map() };
  assert.equal(cardDecision(row, cards, both), "leave");
});

test("bulk choices need two cards offering the choice", () => {
  const two = groupConflicts([conflict("A", "A Ltd", "matter"), conflict("B", "B Ltd", "matter", { listReaches: false })]);
  const [group] = groupBySource(two);
  const bulk = bulkChoices(group, two, emptyDecisions());
  assert.deepEqual(bulk.map((b) => [b.choice, b.cards.length, b.chosen]), [["leave", 2, 0]]);
  const after = decideAll(emptyDecisions(), two, bulk[0].cards, "leave");
  assert.equal(bulkChoices(group, two, after)[0].chosen, 2);

  const one = groupConflicts([conflict("A", "A Ltd", "matter")]);
  assert.deepEqual(bulkChoices(groupBySource(one)[0], one, emptyDecisions()), []);
  assert.equal(replacedPlacesOf(groupConflicts([conflict("A", "x", "matter", { replacedPlaces: 2 }), conflict("A", "y", "matter", { replacedPlaces: 5 }), conflict("B", "z", "global", { replacedPlaces: 1 })])), 6);
});

test("settlement: deny, whole and leave", () => {
  const conflicts = [
    conflict("Li", "Li Ltd", "matter"),
    conflict("Wu", "Wu Ltd", "matter", { listReaches: false }),
    conflict("Ann", "Ann Street", "unticked"),
    conflict("Bo", "Bo Road", "listed"),
    conflict("Cy", "Cy Ltd", "global"),
    conflict("Cy", "Cy Lane", "unticked"),
  ];
  const sets = (d) => Object.fromEntries(Object.entries(settlement(conflicts, d)).map(([k, v]) => [k, [...v].sort()]));
  const d = {
    texts: new Map([["Li", "inside"], ["Wu", "inside"], ["Cy", "inside"]]),
    holders: new Map([["Ann Street", "whole"], ["Bo Road", "leave"], ["Cy Lane", "leave"]]),
  };
  assert.deepEqual(sets(d), { deny: ["Li"], whole: ["Ann Street"], leave: ["Bo", "Cy"] });
  assert.deepEqual(sets(emptyDecisions()), { deny: [], whole: [], leave: [] });

  const report = [det(1, "Bo"), det(2, "Ann Street"), det(3, "Li"), det(4, "Ann Street")];
  const next = settledExcluded(report, new Set([2, 4]), settlement(conflicts, d));
  assert.deepEqual([...next].sort(), [1]);
});

test("excerpts, kept places and listed paragraphs", () => {
  const merged = mergeExcerpts([
    { before: "a ", mid: "Li", after: " and Li Ltd" },
    { before: "a Li and ", mid: "Li", after: " Ltd" },
    { before: "", mid: "Wu", after: "!" },
  ]);
  assert.deepEqual(merged.map((m) => m.runs.map((r) => (r.marked ? `[${r.text}]` : r.text)).join("")), ["a [Li] and [Li] Ltd", "[Wu]!"]);

  const place = (para, charStart, holderBefore, hit, holderAfter) => ({
    para, part: "body", before: "x ", holderBefore, hit, holderAfter, after: " y", charStart, charEnd: charStart + [...hit].length,
  });
  const card = groupConflicts([
    conflict("Li", "Li & Li Ltd", "unticked", { places: [place(3, 10, "", "Li", " & Li Ltd"), place(1, 0, "", "Li", "")] }),
    conflict("Li", "Li & Li Ltd", "unticked", { places: [place(3, 15, "Li & ", "Li", " Ltd")] }),
  ])[0];
  const kept = keptPlaces(card);
  assert.deepEqual(kept.map((k) => [k.para, k.start, k.place.charStart]), [[1, 0, 0], [3, 10, 10]]);
  assert.equal(kept[1].runs.map((r) => (r.marked ? `[${r.text}]` : r.text)).join(""), "[Li] & [Li] Ltd");

  assert.deepEqual(survivorParas({ paras: [0, 1, 2, 3, 4, 5, 6] }), { shown: [0, 1, 2, 3, 4, 5], more: true });
  assert.deepEqual(survivorParas({ paras: [0, 1, 2, 3, 4, 5] }), { shown: [0, 1, 2, 3, 4, 5], more: false });
});
