import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { useBridge } from "../support/bridge.mjs";
import {
  DICTIONARY, LANGS, LANG_STORAGE_KEY, announceLang, chooseLanguage, documentLang, fillPlaceholders,
  languageName, lookup, readStoredLang, translator,
} from "../../src/i18n.js";

// Key list and the four-language rows, read from the design text by tools/page_dictionary_keys.py.
const expected = JSON.parse(readFileSync(new URL("../fixtures/dictionary-keys.json", import.meta.url), "utf8"));
const placeholders = (text) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();

test("fillPlaceholders", () => {
  const cases = [
    ["{n} of {total}", { n: 3 }, "3 of {total}"],
    ["{ n } and {n}", { n: 3 }, "{ n } and 3"],
    ["no placeholders", { n: 1 }, "no placeholders"],
    ["{a}{b}", { a: "{b}", b: "x" }, "{b}x"],
    ["{n_2}", { n_2: 1234567 }, "1234567"],
    ["{n}", { n: 0 }, "0"],
    ["{toString}", {}, "{toString}"],
    ["{x}", { x: undefined }, "{x}"],
  ];
  for (const [text, values, want] of cases) assert.equal(fillPlaceholders(text, values), want, text);
});

test("chooseLanguage", () => {
  const cases = [
    ["EN", null, "EN-us", "en"],
    [null, null, "zh-Hant-TW", "zh"],
    [null, "fr_CA.UTF-8", "de", "fr"],
    [null, null, "PT-br", "en"],
    [null, null, "de", "en"],
    [null, null, null, "en"],
    [null, null, "", "en"],
    [undefined, undefined, undefined, "en"],
    ["es", "zh", "fr", "es"],
    ["", "de", "fr", "en"],
    [null, "  ES@latin ", "fr", "es"],
    [null, null, "fr.UTF-8", "fr"],
  ];
  for (const [stored, system, webView, want] of cases) {
    assert.equal(chooseLanguage(stored, system, webView), want, JSON.stringify([stored, system, webView]));
  }
});

test("four tables with the same keys as the design's list, and the same placeholders", () => {
  assert.deepEqual(LANGS, ["zh", "en", "es", "fr"]);
  const keys = expected.keys.map((k) => k.key);
  assert.equal(keys.length, expected.count);
  for (const lang of LANGS) {
    assert.deepEqual(Object.keys(DICTIONARY[lang]).sort(), [...keys].sort(), lang);
  }
  for (const { key, placeholders: names } of expected.keys) {
    for (const lang of LANGS) {
      const text = DICTIONARY[lang][key];
      assert.equal(typeof text, "string", `${lang} ${key}`);
      assert.notEqual(text.trim(), "", `${lang} ${key}`);
      assert.deepEqual(placeholders(text), [...new Set(names)].sort(), `${lang} ${key}`);
    }
  }
});

test("the rows given in all four languages are exact", () => {
  for (const [key, row] of Object.entries(expected.rows)) {
    for (const lang of LANGS) assert.equal(DICTIONARY[lang][key], row[lang], `${lang} ${key}`);
  }
  assert.deepEqual(LANGS.map(languageName), ["中文", "English", "Español", "Français"]);
});

test("a key outside the dictionary gives nothing in every language", () => {
  for (const lang of LANGS) {
    const t = translator(lang);
    for (const key of ["noSuchKey", "toString", "constructor", "__proto__", ""]) assert.equal(t(key), undefined, `${lang} ${key}`);
  }
  assert.equal(lookup("de", "appTitle"), undefined);
});

test("document language", () => {
  assert.deepEqual(LANGS.map(documentLang), ["zh-CN", "en", "es", "fr"]);
});

test("storage and the core's language: failures change nothing", async () => {
  const store = new Map();
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
  const bridge = useBridge({ answers: { set_ui_language: { $reject: "no" } } });
  announceLang("fr", storage);
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(store.get(LANG_STORAGE_KEY), "fr");
  assert.deepEqual(bridge.callsOf("set_ui_language").map((x) => x.args), [{ lang: "fr" }]);

  const broken = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("full"); } };
  assert.equal(readStoredLang(broken), null);
  assert.doesNotThrow(() => announceLang("es", broken));
  await new Promise((r) => setTimeout(r, 0));
});
