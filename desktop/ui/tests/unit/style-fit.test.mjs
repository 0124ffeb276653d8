import { test } from "node:test";
import assert from "node:assert/strict";
import { styleFit } from "../../src/views/style-fit.js";

test("styleFit: a notice only when a fixed style's language differs from the document's", () => {
  const cases = [
    ["label", "en", null],
    ["label", "zh", "judgment"],
    ["judgment", "fr", "label_fr"],
    ["label_fr", "es", "label_es"],
    ["label_es", "en", "label"],
    ["auto", "zh", null],
    ["mask", "en", null],
    ["label", null, null],
  ];
  for (const [style, lang, want] of cases) {
    assert.equal(styleFit(style, lang)?.suggested ?? null, want, `${style} with ${lang}`);
  }
});
