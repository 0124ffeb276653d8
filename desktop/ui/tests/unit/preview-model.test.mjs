import { test } from "node:test";
import assert from "node:assert/strict";
import {
  afterMarks,
  boxPercent,
  cutText,
  indexRendered,
  loadBand,
  matchParagraph,
  pageAspect,
  pageRequestPixels,
  paragraphOrdinals,
  plainText,
  selectionText,
  spanNodes,
  textMarks,
} from "../../src/preview/model.js";

// A fake rendered paragraph: strings are text nodes, ["sup", ...] a superscript, ["span", ...] an element.
const text = (value) => ({ nodeType: 3, nodeName: "#text", nodeValue: value });
function el(name, ...children) {
  return {
    nodeType: 1,
    nodeName: name.toUpperCase(),
    childNodes: children.map((c) => (typeof c === "string" ? text(c) : Array.isArray(c) ? el(...c) : c)),
  };
}
const p = (...children) => el("p", ...children);

function matchAll(report, rendered) {
  const index = indexRendered(rendered);
  const ordinals = paragraphOrdinals(report);
  return report.map((t, i) => {
    const m = matchParagraph(index, t, ordinals[i]);
    return m ? [rendered.indexOf(m.element), m.exact] : null;
  });
}

test("paragraph matching: ordinals, superscripts, spaces and the fuzzy search", () => {
  const rendered = [p("Same text."), p("Other"), p("Same ", ["span", "text."])];
  assert.deepEqual(matchAll(["Same text.", "Same text.", "Same text."], rendered), [[0, true], [2, true], [2, true]]);

  const footnote = [p("The claim", ["sup", "12"], " fails.")];
  assert.equal(plainText(footnote[0]), "The claim fails.");
  assert.deepEqual(matchAll(["The claim fails."], footnote), [[0, true]]);

  assert.deepEqual(matchAll(["Two  spaces here"], [p("Two spaces here")]), [[0, false]]);

  const long = [p("Before ABCDEF after"), p("XABCDX")];
  const cases = [
    ["ABCDE", null],
    ["ABCDEF", [0, false]],
    ["AB CDEF", [0, false]],
    ["", null],
    ["   ", null],
  ];
  for (const [t, want] of cases) assert.deepEqual(matchAll([t], long)[0], want, JSON.stringify(t));
});

test("span of a detection in a rendered paragraph", () => {
  const para = p("Li ", ["b", "Wei"], ["sup", "1"], " met 😀 Anna.");
  const paragraph = "Li Wei met 😀 Anna.";
  const at = (s, e) => {
    const r = spanNodes(para, paragraph, s, e);
    return r && [r.startNode.nodeValue, r.startOffset, r.endNode.nodeValue, r.endOffset];
  };
  assert.deepEqual(at(0, 6), ["Li ", 0, "Wei", 3]);
  assert.deepEqual(at(3, 6), ["Wei", 0, "Wei", 3]);
  assert.deepEqual(at(13, 17), [" met 😀 Anna.", 8, " met 😀 Anna.", 12], "code points after an emoji");
  assert.equal(at(4, 4), null);
  assert.equal(at(10, 40), null);
});

test("text-mode marks: sorted, longer first, overlaps and empty ones dropped", () => {
  const d = (index, charStart, charEnd) => ({ index, charStart, charEnd });
  const ids = (marks) => marks.map((m) => (m.spot ? "spot" : m.index));
  assert.deepEqual(ids(textMarks([d(2, 5, 7), d(1, 3, 9)])), [1]);
  assert.deepEqual(ids(textMarks([d(1, 3, 5), d(2, 3, 9), d(3, 9, 9), d(4, 9, 12)])), [2, 4]);
  assert.deepEqual(ids(textMarks([d(1, 0, 4), d(2, 6, 8)], { charStart: 3, charEnd: 6 })), ["spot", 2]);
  assert.deepEqual(
    cutText("Li Wei 😀 met", [{ charStart: 3, charEnd: 6 }]).map((c) => c.text),
    ["Li ", "Wei", " 😀 met"],
  );
});

test("After pane marks: placeholders, kept originals and surfaces still written", () => {
  const dets = [
    { index: 1, para: 0, text: "Li Wei", label: "person" },
    { index: 2, para: 0, text: "Li Wei", label: "person" },
    { index: 3, para: 1, text: "ACME", label: "organization" },
    { index: 4, para: 1, text: "Bo", label: "person" },
  ];
  const assignments = [
    { surface: "Li Wei", placeholder: "[Person A]" },
    { surface: "ACME", placeholder: "[Company A]" },
  ];
  const show = (shown, para, excluded) =>
    afterMarks(shown, para, dets, assignments, new Set(excluded)).map((m) => [shown.slice(m.start, m.end), m.show, m.kept, m.index]);
  assert.deepEqual(show("[Person A] met [Person A].", 0, []), [
    ["[Person A]", "[Person A]", false, 1],
    ["[Person A]", "[Person A]", false, 1],
  ]);
  assert.deepEqual(show("Li Wei met Li Wei.", 0, [1, 2]), [
    ["Li Wei", "Li Wei", true, 1],
    ["Li Wei", "Li Wei", true, 2],
  ]);
  assert.deepEqual(show("[Person A] met [Person A].", 0, [1, 2]), [
    ["[Person A]", "Li Wei", true, 1],
    ["[Person A]", "Li Wei", true, 1],
  ]);
  // A placeholder of a text detected in another paragraph only; Bo has no assignment.
  assert.deepEqual(show("[Person A] and Bo at ACME", 1, [3]), [
    ["[Person A]", "[Person A]", false, 1],
    ["Bo", "Bo", false, 4],
    ["ACME", "ACME", true, 3],
  ]);
  assert.deepEqual(show("Nothing here", 2, []), []);
});

test("page pane geometry", () => {
  const pixels = [
    [300, 2, 640],
    [1000, 2, 1600],
    [1000, 1, 968],
    [0, 2, 1600],
    [0, 1, 800],
    [200, 1, 320],
    [500, 0, 468],
  ];
  for (const [pane, dpr, want] of pixels) assert.equal(pageRequestPixels(pane, dpr), want, `${pane} @${dpr}`);
  assert.equal(pageAspect([0, 0]), 1 / 1.414);
  assert.equal(pageAspect(undefined), 1 / 1.414);
  assert.equal(pageAspect([600, 800]), 0.75);

  const box = boxPercent({ x0: 1, y0: 10, x1: 199, y1: 20 }, 200, 100);
  assert.deepEqual(box, { left: 0, top: 8, width: 100, height: 14 });
  assert.deepEqual(loadBand(-50, 700, 800), { top: -600, bottom: 1300 });
  assert.equal(loadBand(2000, 2500, 800), null, "a pane below the window loads nothing");
});

test("selection toolbar limits", () => {
  const cases = [
    ["a", true, null],
    ["ab", true, "ab"],
    ["x".repeat(60), true, "x".repeat(60)],
    ["x".repeat(61), true, null],
    [`  ${"😀".repeat(60)}  `, true, "😀".repeat(60)],
    ["Li  \tWei", true, "Li Wei"],
    ["Li\nWei", true, null],
    ["Li Wei", false, null],
  ];
  for (const [raw, same, want] of cases) assert.equal(selectionText(raw, same), want, JSON.stringify(raw));
});
