import { test } from "node:test";
import assert from "node:assert/strict";
import {
  carryExcluded,
  continuedNumbers,
  decisionState,
  defaultExcluded,
  entityFamilyCounts,
  groupEntities,
  hitContext,
  isBareNumber,
  nextToConfirm,
  nextUnconfirmed,
  normalizeWord,
  personWords,
  placeLabel,
  reviewContext,
  splitReview,
  textsToConfirm,
  wordsOf,
} from "../../src/review/model.js";
import { translator } from "../../src/i18n.js";

let next = 0;
const det = (text, fields = {}) => ({
  index: fields.index ?? next++,
  para: 0,
  text,
  label: "person",
  auto: false,
  level: "low",
  note: "",
  part: "body",
  charStart: 0,
  charEnd: [...text].length,
  ...fields,
});
const sections = (detections, paragraphs = []) => {
  const { review, listed } = splitReview(groupEntities(detections), paragraphs);
  return { review: review.map((e) => e.text), listed: listed.map((e) => e.text) };
};

test("grouping by exact text: level, note and labels", () => {
  const [li, ...rest] = groupEntities([det("Li Wei", { level: "low" }), det("Li Wei", { level: "high", auto: true, note: "model_sure" })]);
  assert.equal(rest.length, 0);
  assert.equal(li.level, "high");
  assert.equal(li.note, "model_sure");
  assert.equal(li.rows.length, 2);
  assert.equal(defaultExcluded(li.rows).size, 0, "both places start as Replace");

  const notes = [
    [["echo", "model"], "model"],
    [["model", "echo"], "model"],
    [["echo", "echo", "role_term"], "role_term"],
    [["model_weak", "model"], "model_weak"],
  ];
  for (const [order, want] of notes) {
    const [e] = groupEntities(order.map((note) => det("Anna", { level: "medium", note })));
    assert.equal(e.note, want, order.join(" then "));
  }

  const cased = groupEntities([det("ACME", { label: "organization" }), det("Acme", { label: "company" }), det("ACME", { label: "CN_ORG_SUFFIX" })]);
  assert.deepEqual(cased.map((e) => e.text), ["ACME", "Acme"]);
  assert.deepEqual(cased[0].labels, ["organization", "CN_ORG_SUFFIX"]);
});

test("decision state of an entity", () => {
  const [e] = groupEntities([det("X", { index: 1 }), det("X", { index: 2 })]);
  assert.equal(decisionState(e, new Set()), "on");
  assert.equal(decisionState(e, new Set([1])), "mixed");
  assert.equal(decisionState(e, new Set([1, 2])), "off");
});

test("words, normalised words and bare numbers", () => {
  assert.deepEqual(wordsOf("Smith-Jones's  (Ltd.)"), ["smith-jones", "ltd"]);
  assert.deepEqual(wordsOf("O’Neil’s, 2022"), ["o’neil"]);
  assert.equal(normalizeWord("-'Berg's'"), "berg");
  const numbers = [
    ["2022", true],
    ["7.4", true],
    ["1 234\u00A0567", true],
    ["12/03-2020", true],
    ["٣٤٥", true],
    ["..", false],
    ["A12", false],
    ["", false],
  ];
  for (const [text, want] of numbers) assert.equal(isBareNumber(text), want, text);
});

test("common words: listed-only rules", () => {
  assert.deepEqual(sections([det("2022", { label: "DATE" })]), { review: [], listed: ["2022"] });
  assert.deepEqual(sections([det("2022", { label: "DATE" }), det("2022", { label: "DATE", auto: true })]), { review: ["2022"], listed: [] });
  assert.deepEqual(sections([det("the Claimant", { note: "role_term", level: "medium" })]).listed, ["the Claimant"]);
  assert.deepEqual(sections([det("2022", { level: "medium", label: "DATE" })]).review, ["2022"], "medium numbers are reviewed");
  for (const [text, want] of [["12345", "review"], ["１２３４５", "review"], [" 12345 ", "review"], ["1234", "listed"]]) {
    const s = sections([det(text, { label: "ZIP_LT_3DIG" })]);
    assert.deepEqual(s[want], [text], text);
  }
});

test("person words of names ticked as person", () => {
  const words = (texts, fields = {}) => [...personWords(groupEntities(texts.map((t) => det(t, { auto: true, ...fields }))))].sort();
  assert.deepEqual(words(["Anna van Berg"]), ["anna", "berg"]);
  assert.deepEqual(words(["Smith-Jones's"]), ["jones", "smith", "smith-jones"]);
  assert.deepEqual(words(["li wei"]), ["li", "wei"], "an all-lower-case name keeps its words");
  assert.deepEqual(words(["Q Zhang"]), ["zhang"]);
  assert.deepEqual(words(["Berg"], { auto: false }), [], "not ticked");
  assert.deepEqual(words(["Berg"], { label: "CODENAME", note: "user_list" }), ["berg"], "list terms count as names");
  assert.deepEqual(words(["Berg"], { label: "organization" }), []);

  const found = [det("Anna van Berg", { auto: true, level: "high" }), det("Berg", { note: "stop_item" }), det("van", { note: "stop_item" })];
  assert.deepEqual(sections(found), { review: ["Anna van Berg", "Berg"], listed: ["van"] });
});

test("numbers continued from the line before", () => {
  const paragraphs = ["", "", "", "", "Account: 1234 5678  ", "9012", "3456 ", "x 7777", "8888"];
  const rows = [
    det("1234 5678", { index: 40, para: 4, label: "ACCOUNT_NUMBER", auto: true, level: "high", charStart: 9, charEnd: 18 }),
    det("9012", { index: 50, para: 5, charStart: 0, charEnd: 4 }),
    det("3456", { index: 60, para: 6, charStart: 0, charEnd: 4 }),
    det("7777", { index: 70, para: 7, charStart: 2, charEnd: 6 }),
    det("8888", { index: 80, para: 8, charStart: 0, charEnd: 4 }),
  ];
  const continued = continuedNumbers(groupEntities(rows), paragraphs);
  assert.deepEqual([...continued].sort(), [50, 60]);
  assert.deepEqual(sections(rows, paragraphs).listed, ["7777", "8888"]);

  // "9012" followed by a word does not end its paragraph, so "3456" does not continue.
  const broken = [...paragraphs];
  broken[5] = "9012 end";
  assert.deepEqual([...continuedNumbers(groupEntities(rows), broken)], [50]);

  // A label in lower case opens nothing unless it comes from a list.
  const person = rows.map((r) => (r.index === 40 ? { ...r, label: "person" } : r));
  assert.deepEqual([...continuedNumbers(groupEntities(person), paragraphs)], []);
  const listed = rows.map((r) => (r.index === 40 ? { ...r, label: "custom", note: "user_list" } : r));
  assert.deepEqual([...continuedNumbers(groupEntities(listed), paragraphs)].sort(), [50, 60]);
  // Candidates are handled in paragraph order, whatever the report order.
  assert.deepEqual([...continuedNumbers(groupEntities([...rows].reverse()), paragraphs)].sort(), [50, 60]);
});

test("default decisions and the carry-over after detecting again", () => {
  const old = [
    det("kept", { index: 1, auto: true }),
    det("kept", { index: 2, auto: true }),
    det("split", { index: 3, auto: true }),
    det("split", { index: 4, auto: true }),
    det("on", { index: 5 }),
  ];
  assert.deepEqual([...defaultExcluded(old)], [5]);
  const excluded = new Set([1, 2, 3]);
  const fresh = [
    det("kept", { index: 11, auto: true }),
    det("split", { index: 12, auto: true }),
    det("split", { index: 13, auto: true }),
    det("on", { index: 14 }),
    det("new", { index: 15 }),
    det("new auto", { index: 16, auto: true }),
  ];
  assert.deepEqual([...carryExcluded(old, excluded, fresh)].sort((a, b) => a - b), [11, 15]);
  assert.deepEqual([...carryExcluded(null, excluded, fresh)].sort((a, b) => a - b), [14, 15]);
});

test("texts to confirm and the next one", () => {
  const found = [
    det("M1", { level: "medium" }),
    det("L1", { level: "low" }),
    det("H1", { level: "high", auto: true }),
    det("2022", { level: "low" }),
    det("L2", { level: "low" }),
  ];
  assert.deepEqual(textsToConfirm(groupEntities(found), []), ["L1", "L2", "M1"]);

  const cases = [
    [["A", "B", "C"], ["B"], "C", "A"],
    [["A", "B", "C"], ["B"], "A", "C"],
    [["A", "B", "C"], ["A", "B", "C"], "A", null],
    [["A", "B", "C"], [], null, "A"],
    [["A", "B", "C"], ["A"], "gone", "B"],
    [[], [], null, null],
  ];
  for (const [texts, reviewed, current, want] of cases) {
    assert.equal(nextUnconfirmed(texts, new Set(reviewed), current), want, `${texts} ${reviewed} ${current}`);
  }

  const family = (t) => t.startsWith("id");
  assert.deepEqual(nextToConfirm(["p1", "id1", "id2"], new Set(), "id1", family), { text: "id2", widened: false });
  assert.deepEqual(nextToConfirm(["p1", "id1", "id2"], new Set(["id1", "id2"]), "id2", family), { text: "p1", widened: true });
  assert.deepEqual(nextToConfirm(["p1"], new Set(["p1"]), null, family), { text: null, widened: false });
  assert.deepEqual(nextToConfirm(["p1", "id1"], new Set(), "p1", null), { text: "id1", widened: false });
});

test("families of entities", () => {
  const entities = groupEntities([
    det("Anna", { label: "person" }),
    det("CN1", { label: "CN_ID" }),
    det("CN1", { label: "PASSPORT" }),
    det("x@y", { label: "EMAIL" }),
    det("x@y", { label: "CN_ID" }),
  ]);
  assert.deepEqual(entityFamilyCounts(entities), [
    { family: "person", n: 1 },
    { family: "id", n: 2 },
    { family: "contact", n: 1 },
  ]);
});

test("context of a place: 14 code points each side, with ellipses", () => {
  const para = "x".repeat(100);
  const at3 = hitContext(para, 3, 5);
  assert.equal(at3.before, "xxx");
  assert.ok(at3.after.endsWith("…"));
  const at50 = hitContext(para, 50, 52);
  assert.equal(at50.before, `…${"x".repeat(14)}`);
  assert.equal(at50.after, `${"x".repeat(14)}…`);
  const end = hitContext("ab😀cd李四ef", 4, 6);
  assert.deepEqual(end, { before: "ab😀c", hit: "d李", after: "四ef" });
  assert.equal(hitContext("x".repeat(28) + "HIT", 28, 31).before, `…${"x".repeat(14)}`);
  assert.equal(hitContext("x".repeat(14) + "HIT", 14, 17).before, "x".repeat(14));
});

test("place label of a row", () => {
  const t = translator("en");
  const report = {
    paragraphLabels: [null, "cell:B2", "slide:3", null],
    paragraphPages: [4, null, null, null],
    paragraphOcr: [true, false, false, false],
  };
  const cases = [
    [{ para: 0, part: "body" }, "Para 1 (page 4) (OCR)"],
    [{ para: 1, part: "sheet" }, t("locCell").replace("{ref}", "B2")],
    [{ para: 2, part: "notes" }, `${t("locSlide").replace("{n}", "3")} (${t("partNotes")})`],
    [{ para: 3, part: "footer" }, `Para 4 (${t("partFooter")})`],
  ];
  for (const [row, want] of cases) assert.equal(placeLabel(t, report, row), want);
  assert.equal(reviewContext([], []).continued.size, 0);
});
