// Browser flows of the previews: a small .docx made here and drawn by the page, the
// text mode, the page pane and the After pane.
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const settle = (page, ms = 50) => page.evaluate((t) => new Promise((r) => setTimeout(r, t)), ms);

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const run = (text, props = "") => `<w:r>${props ? `<w:rPr>${props}</w:rPr>` : ""}<w:t xml:space="preserve">${text}</w:t></w:r>`;

// Paragraphs: plain text, one with a footnote number, one with a link and an event attribute.
export async function makeDocx(modules) {
  const require = createRequire(join(resolve(modules), "noop.js"));
  const JSZip = require("jszip/dist/jszip.min.js");
  const zip = new JSZip();
  zip.file(
    "[Content_Types].xml",
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
  );
  zip.file(
    "_rels/.rels",
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
  );
  zip.file(
    "word/_rels/document.xml.rels",
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="javascript:window.__zrRan=1" TargetMode="External"/><Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.invalid/away" TargetMode="External"/></Relationships>',
  );
  const body = [
    `<w:p>${run("Li Wei signed for ACME Holdings Ltd.")}</w:p>`,
    `<w:p>${run("The claim of Li Wei")}${run("1", '<w:vertAlign w:val="superscript"/>')}${run(" fails.")}</w:p>`,
    `<w:p onclick="window.__zrRan=2" onmouseover="window.__zrRan=3">${run("Contact ")}<w:hyperlink r:id="rId7">${run("Anna van Berg")}</w:hyperlink>${run(" or ")}<w:hyperlink r:id="rId8">${run("the site")}</w:hyperlink></w:p>`,
  ].join("");
  zip.file("word/document.xml", `<?xml version="1.0" encoding="UTF-8"?><w:document ${W}><w:body>${body}</w:body></w:document>`);
  return [...(await zip.generateAsync({ type: "uint8array" }))];
}

const PARAS = ["Li Wei signed for ACME Holdings Ltd.", "The claim of Li Wei fails.", "Contact Anna van Berg or the site"];
const det = (index, text, para, charStart, label, auto = true, level = "high") => ({
  index, text, para, charStart, charEnd: charStart + [...text].length, label, level, auto, note: "", part: "body",
});
const DETECTIONS = [
  det(0, "Li Wei", 0, 0, "person"),
  det(1, "ACME", 0, 18, "organization", false, "low"),
  det(2, "Li Wei", 1, 13, "person"),
  det(3, "Anna van Berg", 2, 8, "person"),
];
const report = (extra = {}) => ({
  fileName: "a.docx", paragraphCount: PARAS.length, paragraphs: PARAS, detections: DETECTIONS, fingerprint: "f1",
  suggestions: [], hiddenRisks: [], nerActive: false, pageCount: 0, paragraphLabels: PARAS.map(() => null),
  paragraphPages: PARAS.map(() => null), paragraphOcr: PARAS.map(() => false), ...extra,
});
const MATTER = { id: "m1", name: "Smith v. Acme Ltd", style: "auto", createdUnix: 1_700_000_000 };

const scenario = (answers = {}, path = "/docs/a.docx", extra = {}) => ({
  dialogs: [path],
  answers: {
    list_matters: { matters: [MATTER], unreadable: [] },
    get_lexicon: { deny: [], allow: [], denyKinds: {} },
    detect_file: report(),
    ...answers,
  },
  ...extra,
});

async function toReview(p) {
  await p.page.click(".wb-pick-button");
  await p.page.click(".wb-option >> nth=0");
  await p.page.click(".wb-next");
  await p.page.click(".wb-detect");
  await p.page.waitForSelector(".wb-review-list");
}

const highlightSizes = (page) =>
  page.evaluate(() => Object.fromEntries([...CSS.highlights.entries()].filter(([, h]) => h.size > 0).map(([name, h]) => [name, h.size])));

export function previewTests(modules) {
  return [
    {
      name: "layout preview: a drawn .docx holds its marks as named highlights; ticks redraw them, not the document",
      async run({ open, assert }) {
        const bytes = await makeDocx(modules);
        const p = await open(scenario({ preview_doc: [bytes] })); // a list answers call by call
        await toReview(p);
        await p.page.waitForSelector(".wb-layout-preview[data-status=ok]");
        assert.deepEqual(await p.calls("preview_doc"), [{ path: "/docs/a.docx" }]);
        assert.deepEqual(await highlightSizes(p.page), { "wb-hit-person-replace": 3, "wb-hit-org-keep": 1 }, "the superscript paragraph is exact");
        assert.match(await p.page.textContent(".wb-mark-count"), /^4 marked · 1 kept$/);

        await p.page.evaluate(() => {
          window.__drawn = document.querySelector(".wb-docx-host").firstElementChild;
        });
        await p.page.click('.wb-entity[data-entity="Li Wei"] .wb-decide button >> nth=1');
        assert.deepEqual(await highlightSizes(p.page), { "wb-hit-person-replace": 1, "wb-hit-person-keep": 2, "wb-hit-org-keep": 1 });
        await p.page.click(".wb-kind-chip[data-family=org]");
        assert.deepEqual(await highlightSizes(p.page), { "wb-hit-dim": 3, "wb-hit-org-keep": 1 });
        assert.ok(await p.page.evaluate(() => document.querySelector(".wb-docx-host").firstElementChild === window.__drawn));

        // Locating: the range stays in wb-hit after the paragraph's flash has ended.
        await p.page.click(".wb-kind-chip[data-family=all]");
        await p.page.click('.wb-entity[data-entity="Anna van Berg"] .wb-entity-text');
        assert.equal((await highlightSizes(p.page))["wb-hit"], 1);
        assert.equal(await p.page.evaluate(() => CSS.highlights.get("wb-hit").priority), 2);
        await settle(p.page, 2600);
        assert.equal(await p.page.$(".wb-docx-host .wb-flash"), null);
        assert.equal((await highlightSizes(p.page))["wb-hit"], 1);
      },
    },
    {
      name: "layout preview: a click on a mark picks its row; the document's links and event attributes do nothing",
      async run({ open, assert }) {
        const p = await open(scenario({ preview_doc: [await makeDocx(modules)] }));
        await toReview(p);
        await p.page.waitForSelector(".wb-layout-preview[data-status=ok]");
        const url = p.page.url();
        const links = p.page.locator(".wb-docx-host a");
        assert.equal(await links.count(), 2);
        await links.nth(0).click();
        await links.nth(1).click();
        await p.page.hover(".wb-docx-host p >> nth=2");
        await settle(p.page, 200);
        assert.equal(p.page.url(), url);
        assert.equal(await p.page.evaluate(() => window.__zrRan), undefined);
        assert.equal(await p.page.locator(".wb-docx-host [onclick], .wb-docx-host [onmouseover]").count(), 0);

        // "ACME" sits at code points 18..22 of the first paragraph.
        const point = await p.page.evaluate(() => {
          const first = document.querySelector(".wb-docx-host p");
          const node = document.createTreeWalker(first, NodeFilter.SHOW_TEXT).nextNode();
          const r = document.createRange();
          r.setStart(node, 19);
          r.setEnd(node, 20);
          const b = r.getBoundingClientRect();
          return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
        });
        await p.page.mouse.click(point.x, point.y);
        await p.page.waitForSelector('.wb-entity[data-entity="ACME"].wb-flash');
        // p.problems would hold a report of a refused inline script; the harness checks it is empty.
      },
    },
    {
      name: "text mode: marks without overlaps, the spot of a refused place, and the selection toolbar limits",
      async run({ open, assert }) {
        const paragraphs = ["abcdefghijklmnop", "x".repeat(70), "two", "lines"];
        const detections = [det(0, "defghi", 0, 3, "person"), det(1, "fg", 0, 5, "CN_ID")];
        const p = await open(
          scenario({ detect_file: report({ paragraphs, paragraphCount: 4, detections, paragraphLabels: [null, null, null, null] }), add_deny_terms_cmd: ["x"] }, "/docs/a.txt"),
        );
        await toReview(p);
        assert.equal(await p.page.getAttribute(".wb-layout-preview", "data-mode"), "text");
        assert.deepEqual(await p.page.$$eval("[data-preview-para='0'] .wb-doc-mark", (m) => m.map((x) => x.textContent)), ["defghi"]);
        assert.deepEqual(await p.calls("preview_doc"), [], "only a .docx asks for its bytes");

        const select = async (para, from, to, endPara = para) => {
          await p.page.evaluate(
            ([a, s, b, e]) => {
              const node = (i) => {
                const el = document.querySelector(`[data-preview-para='${i}']`);
                return document.createTreeWalker(el, NodeFilter.SHOW_TEXT).nextNode();
              };
              const r = document.createRange();
              r.setStart(node(a), s);
              r.setEnd(node(b), e);
              const sel = window.getSelection();
              sel.removeAllRanges();
              sel.addRange(r);
            },
            [para, from, endPara, to],
          );
          await p.page.dispatchEvent(".wb-preview-pane", "mouseup");
          return p.page.$(".wb-selbar");
        };
        assert.equal(await select(1, 0, 1), null, "one code point");
        assert.equal(await select(1, 0, 61), null, "61 code points");
        assert.equal(await select(2, 0, 3, 3), null, "across two paragraphs");
        assert.ok(await select(1, 0, 60), "60 code points");
        assert.equal(await p.page.getAttribute(".wb-selbar", "aria-label"), `For the selected "${"x".repeat(60)}"`);
        await p.page.click(".wb-selbar [data-list=deny]");
        await p.page.waitForFunction(() => window.__zrTest.callsOf("detect_file").length === 2);
        assert.deepEqual(await p.calls("add_deny_terms_cmd"), [{ matterId: "m1", terms: ["x".repeat(60)], kind: "auto" }]);
        assert.equal(await p.page.$(".wb-selbar"), null);
      },
    },
    {
      name: "page pane: widths asked for, unknown page sizes, padded boxes and pages loaded only near the pane",
      async run({ open, assert }) {
        const pages = 12;
        const paragraphs = Array.from({ length: pages }, (_, i) => `Page ${i + 1} text`);
        const detections = [det(0, "Page", 0, 0, "person")];
        const answer = { page: 1, width: 200, height: 100, image: "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", boxes: [{ index: 0, x0: 1, y0: 10, x1: 199, y1: 20 }], missing: [] };
        const p = await open(
          scenario(
            {
              detect_file: report({
                fileName: "a.pdf", paragraphs, paragraphCount: pages, detections, pageCount: pages,
                pageSizes: [[0, 0], ...Array.from({ length: pages - 1 }, () => [600, 800])],
                paragraphPages: paragraphs.map((_, i) => i + 1), paragraphOcr: paragraphs.map(() => false), paragraphLabels: paragraphs.map(() => null),
              }),
              pdf_page_preview: answer,
            },
            "/docs/a.pdf",
          ),
        );
        await toReview(p);
        await p.page.waitForSelector(".wb-pdf-box");
        const asked = async () => (await p.calls("pdf_page_preview")).map((c) => c.page);
        const first = await asked();
        assert.ok(first.includes(1) && !first.includes(pages), `asked ${first}`);
        const [call] = await p.calls("pdf_page_preview");
        const want = await p.page.evaluate(() => Math.min(1600, Math.round(Math.max(320, document.querySelector(".wb-pdf-preview .wb-preview-pane").clientWidth - 32) * window.devicePixelRatio)));
        assert.equal(call.width, want);
        assert.deepEqual(call.spans, [{ index: 0, para: 0, charStart: 0, charEnd: 4 }]);
        const ratio = await p.page.$eval("[data-pdf-page='1']", (el) => el.getBoundingClientRect().width / el.getBoundingClientRect().height);
        assert.ok(Math.abs(ratio - 1 / 1.414) < 0.01, String(ratio));
        const box = await p.page.$eval(".wb-pdf-box", (b) => [b.style.left, b.style.width]);
        assert.deepEqual(box, ["0%", "100%"]);

        await p.page.$eval(".wb-pdf-preview .wb-preview-pane", (pane) => pane.scrollTo(0, pane.scrollHeight));
        await p.page.waitForFunction((n) => window.__zrTest.callsOf("pdf_page_preview").some((c) => c.args.page === n), pages);
        const all = await asked();
        assert.equal(new Set(all).size, all.length, "each page asked for once");
      },
    },
    {
      name: "After pane: previews 500 ms after the last change; placeholders and kept originals marked",
      async run({ open, assert }) {
        const preview = {
          replaced: 3, entities: 2, assignments: [{ surface: "Li Wei", placeholder: "[Person A]" }, { surface: "Anna van Berg", placeholder: "[Person B]" }],
          paragraphs: [
            { para: 0, after: "[Person A] signed for ACME Holdings Ltd." },
            { para: 1, after: "The claim of [Person A] fails." },
          ],
        };
        const p = await open(scenario({ preview_file: preview }, "/docs/a.docx", { storage: { "zoreradi-review-view": "redacted" } }));
        await toReview(p);
        await p.page.waitForSelector(".wb-after[data-state=ok]");
        assert.equal((await p.calls("preview_file")).length, 1);
        const marks = (para) => p.page.$$eval(`[data-redacted-para='${para}'] .wb-doc-mark`, (m) => m.map((x) => [x.textContent, x.classList.contains("is-keep")]));
        assert.deepEqual(await marks(0), [["[Person A]", false], ["ACME", true]]);
        assert.deepEqual(await marks(2), [["[Person B]", false]], "a paragraph the preview left out: its own text, surfaces shown as placeholders");

        // Three ticks 150 ms apart give one preview, after the last, holding all three.
        await p.page.evaluate(
          () =>
            new Promise((done) => {
              const button = (text, n) => document.querySelectorAll(`.wb-entity[data-entity="${text}"] .wb-decide button`)[n];
              button("Li Wei", 1).click();
              setTimeout(() => button("Anna van Berg", 1).click(), 150);
              setTimeout(() => {
                button("Li Wei", 0).click();
                done();
              }, 300);
            }),
        );
        await p.page.waitForFunction(() => window.__zrTest.callsOf("preview_file").length === 2);
        await settle(p.page, 800);
        assert.equal((await p.calls("preview_file")).length, 2, "one preview for the three changes");
        assert.deepEqual((await p.calls("preview_file"))[1].selected, [0, 2]);
        const keep = (text) => p.page.click(`.wb-entity[data-entity="${text}"] .wb-decide button >> nth=1`);
        await keep("Li Wei");
        await p.page.waitForFunction(() => window.__zrTest.callsOf("preview_file").length === 3);
        await p.page.waitForSelector(".wb-after[data-state=ok]");
        assert.deepEqual(await marks(1), [["Li Wei", true]], "every place kept: the original, underlined");
      },
    },
    {
      name: "Compare view: the After pane follows the top paragraph of the Original pane",
      async run({ open, assert }) {
        const paragraphs = Array.from({ length: 60 }, (_, i) => `Paragraph ${i + 1} of the agreement, long enough to wrap at least once in a narrow pane.`);
        const preview = { replaced: 0, entities: 0, assignments: [], paragraphs: paragraphs.map((after, para) => ({ para, after })) };
        const p = await open(
          scenario(
            { detect_file: report({ paragraphs, paragraphCount: 60, detections: [det(0, "agreement", 0, 18, "person")], paragraphLabels: paragraphs.map(() => null) }), preview_file: preview },
            "/docs/a.txt",
            { storage: { "zoreradi-review-view": "compare" } },
          ),
        );
        await toReview(p);
        await p.page.waitForSelector(".wb-after[data-state=ok]");
        await p.page.$eval(".wb-layout-preview .wb-preview-pane", (pane) => {
          const target = pane.querySelector("[data-preview-para='30']");
          pane.scrollTop += target.getBoundingClientRect().top - pane.getBoundingClientRect().top + 2;
        });
        await p.page.waitForFunction(() => {
          const pane = document.querySelector(".wb-after .wb-preview-pane");
          const para = pane.querySelector("[data-redacted-para='30']");
          return Math.abs(para.getBoundingClientRect().top - pane.getBoundingClientRect().top - 12) < 2;
        });
        assert.ok(true);
      },
    },
  ];
}
