import { test } from "node:test";
import assert from "node:assert/strict";
import { DICTIONARY, translator } from "../../src/i18n.js";
import * as v from "../../src/vocab.js";

const en = translator("en");
const zh = translator("zh");

test("hidden-content details", () => {
  const cases = [
    ["3 条批注", "3"],
    ["3 处修订", "3"],
    ["3 处修订 (作者: 张三、李四)", "3 · authors: 张三, 李四"],
    ["12 处隐藏文字 (共 340 字)", "12 · 340 character(s)"],
    ["007 处域代码", "007"],
    ["隐藏工作表: Salaries", "sheet Salaries"],
    ["隐藏幻灯片: 4", "slide 4"],
    ["TitlesOfParts (5)", "slide, sheet and document titles (5)"],
    ["2 处路由头 (Received)", "2 routing headers (Received)"],
    ["附件: a.pdf", "attachment: a.pdf"],
    ["附件：a.pdf", "附件：a.pdf"],
    ["4 条批注（备注文本共 90 字，输出中不携带）", "4 · 90 character(s) · not carried into the output"],
    ["3 个表单字段（输出中不携带）", "3 form fields · not carried into the output"],
    ["外部链接", "external link"],
    ["revisionInfo", "co-authoring history"],
    ["changesInfo", "co-authoring history"],
    ["RevisionInfo", "RevisionInfo"],
    ["dc:creator: Jane Roe", "Author: Jane Roe"],
    ["dc:creator:Jane Roe", "dc:creator:Jane Roe"],
    ["dc:publisher: Jane Roe", "dc:publisher: Jane Roe"],
    [": Jane", ": Jane"],
    ["Company: Acme: Ltd", "Company: Acme: Ltd"],
    ["toString: x", "toString: x"],
    ["x 条批注", "x 条批注"],
  ];
  for (const [detail, want] of cases) assert.equal(v.riskDetailText(en, detail), want, detail);
  assert.equal(v.riskDetailText(zh, "3 处修订 (作者: 张三、李四)"), `3 · ${DICTIONARY.zh.riskDetailAuthors}：张三、李四`);
  assert.equal(v.riskDetailText(zh, "dc:creator: Jane Roe"), "作者：Jane Roe");
});

test("place labels", () => {
  const cases = [
    ["cell:Sheet1!B3+4", "Sheet1!B3 (+4)"],
    ["cell:B3+", "B3+"],
    ["cell:+4", "+4"],
    ["cell:B3+x4", "B3+x4"],
    ["attach:a.eml › attach:b.docx › cell:B2", "attachment a.eml › attachment b.docx › B2"],
    ["object:chart.xlsx › cell:A1", "embedded object chart.xlsx › A1"],
    ["attach:a.pdf", "attachment a.pdf"],
    ["mail:Subject", "header Subject"],
    ["mail:body", "body"],
    ["mail:attachment name", "attachment name"],
    ["header:Sheet1", "Sheet1 header/footer"],
    ["comment:12", "comment 12"],
    ["comment:B7", "note on B7"],
    ["slide:3", "slide 3"],
    ["footnote", "footnote"],
    ["customxml", "custom XML data"],
    ["scroll", "scroll"],
    ["scroll:4", "scroll:4"],
    ["footnote:2", "footnote:2"],
  ];
  for (const [label, want] of cases) assert.equal(v.placeText(en, label), want, label);
});

test("labels, families and colours", () => {
  assert.deepEqual(v.familyCounts(["EMAIL", "person", "PHONE", "DATE"]), [
    { colour: "person", n: 1 },
    { colour: "contact", n: 2 },
    { colour: "other", n: 1 },
  ]);
  assert.deepEqual(v.familyCounts([]), []);
  const cases = [
    ["CN_ID", "ID number", "id"],
    ["organization", "Organisation", "org"],
    ["location", "Address", "place"],
    ["LOCATION", "Location", "place"],
    ["custom", "From your list", "other"],
    ["NEW_LABEL", "NEW_LABEL", "other"],
    ["constructor", "constructor", "other"],
    [undefined, undefined, "other"],
  ];
  for (const [label, name, family] of cases) {
    assert.equal(v.labelName(en, label), name, String(label));
    assert.equal(v.colourFamily(label), family, String(label));
    assert.equal(v.colourClass(label), `wb-cat-${family}`);
  }
  const keys = v.allLabelKeys();
  assert.equal(new Set(keys).size, keys.length);
  assert.deepEqual(keys.slice(0, 3), ["lblDate", "lblAccount", "lblControl"]);
  const byFamily = Object.fromEntries(v.labelsByFamily().map((f) => [f.family, f.keys]));
  assert.deepEqual(byFamily.place, ["lblLocation", "clsAddr", "lblPostcode"]);
  assert.deepEqual(byFamily.other, ["lblDate", "lblControl", "lblCodename", "lblCaseNumber", "lblDob", "lblHealth", "lblReference", "lblSecret", "lblCustomTerm"]);
  for (const key of [...keys, ...Object.values(v.FAMILY_KEYS)]) assert.equal(typeof en(key), "string", key);
});

test("codes outside their tables", () => {
  assert.equal(v.reasonText(en, "echo"), "The same text as something detected elsewhere");
  assert.equal(v.reasonText(en, "not a code"), "");
  assert.equal(v.reasonText(en, null), "");
  for (const code of v.REASON_CODES) assert.equal(typeof en(`why_${code}`), "string", code);
  assert.equal(v.entityClassName(en, "value:IBAN"), "IBAN");
  assert.equal(v.entityClassName(en, "person"), "Person");
  assert.equal(v.entityClassName(en, "thing"), "thing");
  assert.equal(v.levelName(en, "medium"), "To confirm");
  assert.equal(v.levelName(en, "urgent"), "urgent");
  assert.equal(v.partName(en, "tooltip"), "tooltip");
  assert.equal(v.partName(en, "toString"), "toString");
  assert.equal(v.riskKindName(en, "hidden_sheet"), "Hidden sheets or slides");
  assert.equal(v.riskKindName(en, "macro"), "macro");
  assert.equal(v.fallbackText(en, "font", "x"), "a font's character widths could not be computed");
  assert.equal(v.fallbackText(en, "other", "the core's own words"), "the core's own words");
  assert.equal(v.nameChangeText(en, "neutral").startsWith("The output has a neutral file name"), true);
  assert.equal(v.nameChangeText(en, null), undefined);
  assert.equal(v.nameChangeText(en, "renamed"), undefined);
  assert.equal(v.reportLangName(translator("fr"), "zh"), "chinois");
  assert.equal(v.reportLangName(translator("fr"), "zh", true), "Chinois");
  assert.equal(v.reportLangName(en, "de"), "de");
  assert.deepEqual(v.REPORT_LANGS, ["en", "zh", "es", "fr"]);
});
