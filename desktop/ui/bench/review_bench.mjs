// Review model and review list at scale: 5,000 detections of 1,000 entities.
//
// 1. The model (grouping, sections with person words and continued numbers, texts to
//    confirm) under Node, at n and 4n detections: the time per detection at 4n over the
//    time at n stays near 1 when the work grows as n (a quadratic model would give 4),
//    and against the naive job (grouping by a linear search over the entities so far).
// 2. The built page in chromium against the scripted bridge: the time from the click on
//    Detect to the drawn list, and the time of one tick change, each against the same
//    action on a report of 10 detections measured in the same run.
// 3. A generated 200-page .docx (2,000 paragraphs, 4,000 detections) drawn in the layout
//    pane: the time from the detection's answer to the drawn document with its marks, and
//    the time to redraw the highlights after one tick change, against that first drawing.
//
// usage: node bench/review_bench.mjs [--dist DIR] [--modules DIR] [--chromium PATH]
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { groupEntities, splitReview, textsToConfirm } from "../src/review/model.js";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const here = fileURLToPath(new URL(".", import.meta.url));

const LABELS = ["person", "organization", "CN_ID", "EMAIL", "DATE", "ACCOUNT_NUMBER", "PHONE", "address"];
const LEVELS = ["low", "medium", "high"];
const NOTES = ["", "echo", "model", "stop_item", "rule_pattern"];

// n detections of n/5 texts over n/4 paragraphs; every tenth entity a bare number.
export function makeReport(n) {
  const texts = n / 5;
  const paragraphs = Array.from({ length: n / 4 }, (_, i) => `Paragraph ${i} with some words and names in it, and more.`);
  const detections = [];
  for (let i = 0; i < n; i += 1) {
    const e = (i * 7919) % texts;
    const text = e % 10 === 0 ? `${1000 + e} ${e % 97}` : `Name${e} Family${e % 13}`;
    const para = i % paragraphs.length;
    detections.push({
      index: i, para, text, label: LABELS[e % LABELS.length], auto: (i + e) % 3 === 0, level: LEVELS[(i + e) % 3],
      note: NOTES[i % NOTES.length], part: "body", charStart: 0, charEnd: 4,
    });
  }
  return { fileName: "bench.docx", paragraphCount: paragraphs.length, paragraphs, detections, fingerprint: "b", suggestions: [], hiddenRisks: [] };
}

function naiveGroup(detections) {
  const out = [];
  for (const d of detections) {
    let e = out.find((x) => x.text === d.text);
    if (!e) out.push((e = { text: d.text, labels: [], rows: [], level: d.level, note: d.note }));
    e.rows.push(d);
    if (!e.labels.includes(d.label)) e.labels.push(d.label);
  }
  return out;
}

function median(run, times = 15) {
  const ms = [];
  for (let i = 0; i < times; i += 1) {
    const t0 = performance.now();
    run();
    ms.push(performance.now() - t0);
  }
  ms.sort((a, b) => a - b);
  return ms[Math.floor(ms.length / 2)];
}

function modelBench() {
  const model = (report) => {
    const entities = groupEntities(report.detections);
    splitReview(entities, report.paragraphs);
    textsToConfirm(entities, report.paragraphs);
  };
  const small = makeReport(5000);
  const large = makeReport(20000);
  const tSmall = median(() => model(small));
  const tLarge = median(() => model(large));
  const tNaive = median(() => naiveGroup(small.detections));
  const tGroup = median(() => groupEntities(small.detections));
  console.log(`model, 5,000 detections of 1,000 entities: ${tSmall.toFixed(2)} ms`);
  console.log(`model, 20,000 detections of 4,000 entities: ${tLarge.toFixed(2)} ms; per detection ${((tLarge / 4) / tSmall).toFixed(2)}× the 5,000 case (4× would be quadratic)`);
  console.log(`grouping alone: ${tGroup.toFixed(2)} ms, naive grouping by search: ${tNaive.toFixed(2)} ms (${(tNaive / tGroup).toFixed(1)}× slower)`);
}

async function pageBench() {
  const dist = option("--dist", join(here, "../dist"));
  const modules = option("--modules", join(here, "../../../third_party/npm/node_modules"));
  const chromiumPath = option("--chromium", process.env.ZR_CHROMIUM ?? "/usr/bin/chromium");
  if (!existsSync(join(dist, "index.html")) || !existsSync(chromiumPath) || !existsSync(join(modules, "playwright-core"))) {
    console.log(`page: skipped (needs a built page in ${dist}, ${chromiumPath} and playwright-core)`);
    return;
  }
  const { loadPlaywright, openPage, serve } = await import("../tests/browser/harness.mjs");
  const { chromium } = loadPlaywright(modules);
  const server = await serve(dist);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });
  const measure = async (report) => {
    const p = await openPage(browser, origin, {
      dialogs: ["/docs/bench.docx"],
      answers: { list_matters: { matters: [{ id: "m1", name: "Bench", style: "auto", createdUnix: 1 }], unreadable: [] }, detect_file: report },
    });
    await p.page.click(".wb-pick-button");
    await p.page.click(".wb-option >> nth=0");
    await p.page.click(".wb-next");
    const drawn = await p.page.evaluate(
      () =>
        new Promise((done) => {
          const t0 = performance.now();
          new MutationObserver((_, o) => {
            if (document.querySelector(".wb-review-list .wb-entity")) {
              o.disconnect();
              requestAnimationFrame(() => done(performance.now() - t0));
            }
          }).observe(document.body, { childList: true, subtree: true });
          document.querySelector(".wb-detect").click();
        }),
    );
    const tick = await p.page.evaluate(
      () =>
        new Promise((done) => {
          const button = document.querySelector(".wb-entity .wb-decide button:not([aria-checked=true])");
          const before = document.querySelector(".wb-apply").textContent;
          const t0 = performance.now();
          new MutationObserver((_, o) => {
            if (document.querySelector(".wb-apply").textContent !== before) {
              o.disconnect();
              requestAnimationFrame(() => done(performance.now() - t0));
            }
          }).observe(document.body, { childList: true, subtree: true, characterData: true });
          button.click();
        }),
    );
    await p.close();
    return { drawn, tick };
  };
  await docxBench(browser, origin, modules);
  const tiny = makeReport(10);
  await measure(tiny); // warms the browser
  const base = await measure(tiny);
  const big = await measure(makeReport(5000));
  console.log(`page, 5,000 detections: first drawn list ${big.drawn.toFixed(0)} ms (10 detections: ${base.drawn.toFixed(0)} ms, ${(big.drawn / base.drawn).toFixed(1)}×)`);
  console.log(`page, 5,000 detections: one tick change ${big.tick.toFixed(0)} ms (10 detections: ${base.tick.toFixed(0)} ms, ${(big.tick / base.tick).toFixed(1)}×)`);
  await browser.close();
  server.close();
}

// 200 pages of ten paragraphs, each holding two names.
async function bigDocx(modules) {
  const { createRequire } = await import("node:module");
  const require = createRequire(join(resolve(modules), "noop.js"));
  const JSZip = require("jszip/dist/jszip.min.js");
  const paragraphs = [];
  const detections = [];
  for (let i = 0; i < 2000; i += 1) {
    const a = `Name${i % 300} Family${i % 17}`;
    const b = `Company${i % 150} Ltd`;
    const text = `Clause ${i + 1}: ${a} agreed with ${b} on the terms set out in this schedule, which bind both parties.`;
    paragraphs.push(text);
    const at = (needle) => [...text.slice(0, text.indexOf(needle))].length;
    detections.push({ index: 2 * i, para: i, text: a, label: "person", auto: true, level: "high", note: "", part: "body", charStart: at(a), charEnd: at(a) + a.length });
    detections.push({ index: 2 * i + 1, para: i, text: b, label: "organization", auto: true, level: "high", note: "", part: "body", charStart: at(b), charEnd: at(b) + b.length });
  }
  const esc = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;");
  const body = paragraphs
    .map((t, i) => `<w:p><w:r><w:t xml:space="preserve">${esc(t)}</w:t></w:r>${i % 10 === 9 ? '<w:r><w:br w:type="page"/></w:r>' : ""}</w:p>`)
    .join("");
  const zip = new JSZip();
  zip.file("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>');
  zip.file("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>');
  zip.file("word/document.xml", `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body}</w:body></w:document>`);
  const bytes = [...(await zip.generateAsync({ type: "uint8array" }))];
  return { bytes, report: { ...makeReport(10), fileName: "big.docx", paragraphCount: paragraphs.length, paragraphs, detections } };
}

async function docxBench(browser, origin, modules) {
  const { openPage } = await import("../tests/browser/harness.mjs");
  const { bytes, report } = await bigDocx(modules);
  const p = await openPage(browser, origin, {
    dialogs: ["/docs/big.docx"],
    answers: {
      list_matters: { matters: [{ id: "m1", name: "Bench", style: "auto", createdUnix: 1 }], unreadable: [] },
      detect_file: report,
      preview_doc: [bytes],
    },
  });
  await p.page.click(".wb-pick-button");
  await p.page.click(".wb-option >> nth=0");
  await p.page.click(".wb-next");
  const t0 = await p.page.evaluate(() => performance.now());
  await p.page.click(".wb-detect");
  await p.page.waitForFunction(() => (CSS.highlights.get("wb-hit-person-replace")?.size ?? 0) > 0, null, { timeout: 120000 });
  const drawn = (await p.page.evaluate(() => performance.now())) - t0;
  const pages = await p.page.evaluate(() => document.querySelectorAll(".docx-wrapper > section").length);
  const tick = await p.page.evaluate(
    () =>
      new Promise((done) => {
        const first = document.querySelector(".wb-docx-host").firstElementChild;
        const button = document.querySelector('.wb-entity[data-entity="Name0 Family0"] .wb-decide button:last-child');
        const t = performance.now();
        button.click();
        const wait = () => {
          if ((CSS.highlights.get("wb-hit-person-keep")?.size ?? 0) > 0) {
            const same = document.querySelector(".wb-docx-host").firstElementChild === first;
            done({ ms: performance.now() - t, same });
          } else setTimeout(wait, 0);
        };
        wait();
      }),
  );
  await p.close();
  console.log(`layout, 200-page .docx (${pages} pages drawn, 4,000 marks): first drawing with marks ${drawn.toFixed(0)} ms`);
  console.log(`layout: highlights redrawn after one tick in ${tick.ms.toFixed(1)} ms (${((tick.ms / drawn) * 100).toFixed(2)}% of the first drawing; document ${tick.same ? "not rebuilt" : "REBUILT"})`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  modelBench();
  await pageBench();
}
