// The page as a person sees it, at the first window size and the smallest: every review row can be
// scrolled into view, each step's main action is in the window, the list and the previews stand
// side by side where the page is wide enough, Latin text gets a Latin face, and no two controls
// touch. Each step is saved as a screenshot for a person to look at.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { REPORT, scenario } from "./review-tests.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const GEOMETRY = readFileSync(join(here, "../support/geometry.js"), "utf8");
const STEADY = readFileSync(join(here, "../support/steady.js"), "utf8");
export const SIZES = [
  { width: 1280, height: 860 },
  { width: 900, height: 600 },
];

// A detection long enough that the review list scrolls: thirty people and organisations in all
// three sections, with an apostrophe in the text.
function longReport(n = 30) {
  const paragraphs = [];
  const detections = [];
  for (let i = 0; i < n; i++) {
    const text = i % 3 === 0 ? `Harbour Works ${i} Ltd` : `Margaret Hollings${i}`;
    paragraphs.push(`${text} signed the lessee’s copy of the agreement on 3 March.`);
    detections.push({
      index: i, text, para: i, charStart: 0, charEnd: [...text].length, part: "body",
      label: i % 3 === 0 ? "organization" : "person", level: ["high", "medium", "low"][i % 3], auto: i % 3 !== 2, note: "model",
    });
  }
  const none = paragraphs.map(() => null);
  return {
    ...REPORT, paragraphs, paragraphCount: paragraphs.length, detections, suggestions: [], autoReportLang: "en",
    paragraphLabels: none, paragraphPages: none, paragraphOcr: paragraphs.map(() => false),
  };
}

const DONE = {
  outputPath: "/home/alex/Documents/Matters/Harbour lease/Redacted/agreement.redacted.docx", nameChange: null,
  reportJsonPath: "/home/alex/Documents/Matters/Harbour lease/Redacted/Reports/agreement.json",
  reportPdfPath: "/home/alex/Documents/Matters/Harbour lease/Redacted/Reports/agreement.pdf",
  replaced: 24, excluded: 6, entities: 20, hiddenFixed: 2, pdf: null,
};

const CONTROLS = ["button", "select"];

async function check(p, assert, what, fn, ...args) {
  await p.page.evaluate(GEOMETRY);
  const problems = await p.page.evaluate(([f, a]) => globalThis.zrGeometry[f](...a), [fn, args]);
  assert.deepEqual(problems, [], `${what}: ${fn}`);
}

export const geometryTests = [
  {
    name: "geometry: the review list and its rows hold still from the first frame that shows them",
    async run({ open, assert }) {
      // A short list (its height is its rows') and a long one (it scrolls), at both sizes.
      for (const [what, report] of [["short", REPORT], ["long", longReport(90)]]) {
        for (const size of SIZES) {
          const p = await open(scenario({ detect_file: report }));
          await p.page.setViewportSize(size);
          await p.page.click(".wb-pick-button");
          await p.page.click(".wb-option >> nth=0");
          await p.page.click(".wb-next");
          await p.page.waitForSelector(".wb-detect");
          await p.page.evaluate(STEADY);
          await p.page.evaluate(() => globalThis.zrSteady.start({ also: [".wb-preview-button", ".wb-deny-input"] }));
          await p.page.click(".wb-detect");
          await p.page.waitForSelector(".wb-review-list .wb-entity");
          await p.page.waitForFunction(() => globalThis.zrSteady.sinceFirst() > 1000);
          const seen = await p.page.evaluate(() => globalThis.zrSteady.stop());
          assert.equal(seen.error, null, "the recorder failed");
          assert.ok(seen.samples > 5, `${what} list at ${size.width}x${size.height}: ${seen.samples} measures`);
          assert.deepEqual(seen.moves, [], `${what} list at ${size.width}x${size.height}: moved after its first frame`);
        }
      }
    },
  },
  {
    name: "geometry: the single-file steps at 1280×860 and 900×600",
    async run({ open, assert, shot }) {
      for (const size of SIZES) {
        const at = `${size.width}x${size.height}`;
        const p = await open(scenario({ detect_file: longReport(), process_file: DONE }));
        await p.page.setViewportSize(size);
        await p.page.click(".wb-pick-button");
        await p.page.click(".wb-option >> nth=0");
        await shot(p.page, `single-2-matter-${at}`);
        await check(p, assert, `matter step ${at}`, "inView", [".wb-next"]);
        await p.page.click(".wb-next");
        await p.page.waitForSelector(".wb-detect");
        await shot(p.page, `single-3-profile-${at}`);
        await check(p, assert, `profile step ${at}`, "inView", [".wb-detect", ".wb-back"]);

        await p.page.click(".wb-detect");
        await p.page.waitForSelector(".wb-review-list .wb-entity");
        await shot(p.page, `single-4-review-${at}`);
        await check(p, assert, `review ${at}`, "inView", [".wb-apply", ".wb-back"]);
        await check(p, assert, `review ${at}`, "rowsReachable", ".wb-entity");
        if (size.width >= 1280) await check(p, assert, `review ${at}`, "sideBySide", ".wb-review-card", ".wb-preview-card");
        else await check(p, assert, `review ${at}`, "stacked", ".wb-review-card", ".wb-preview-card");
        await check(p, assert, `review ${at}`, "latinFace", ".wb-review-card p");
        await check(p, assert, `review ${at}`, "apart", CONTROLS);

        // The write gate opens in the page bar, its buttons in the window.
        await p.page.click(".wb-apply");
        await p.page.waitForSelector(".wb-gate");
        await shot(p.page, `single-4-gate-${at}`);
        await check(p, assert, `gate ${at}`, "inView", [".wb-gate-proceed", ".wb-gate-back"]);
        await check(p, assert, `gate ${at}`, "apart", CONTROLS);

        await p.page.click(".wb-gate-proceed");
        await p.page.waitForSelector(".wb-done");
        await shot(p.page, `single-5-done-${at}`);
        await check(p, assert, `done ${at}`, "inView", [".wb-done-again"]);
        await check(p, assert, `done ${at}`, "apart", [...CONTROLS, ".wb-file-name", ".wb-done-path"]);
        await check(p, assert, `done ${at}`, "figuresOnOneLine", ".wb-stat");
        await p.page.selectOption("select.wb-lang", "zh");
        await p.page.waitForFunction(() => document.documentElement.lang.startsWith("zh"));
        await shot(p.page, `single-5-done-zh-${at}`);
        await check(p, assert, `done in Chinese ${at}`, "figuresOnOneLine", ".wb-stat");
        await check(p, assert, `done in Chinese ${at}`, "apart", [...CONTROLS, ".wb-file-name", ".wb-done-path"]);
      }
    },
  },
  {
    name: "geometry: the batch view's controls are styled and apart at both sizes",
    async run({ open, assert, shot }) {
      for (const size of SIZES) {
        const at = `${size.width}x${size.height}`;
        const p = await open(scenario({ get_report_lang: null }));
        await p.page.setViewportSize(size);
        await p.page.click(".wb-tab[data-view=batch]");
        await p.page.click(".wb-option >> nth=0");
        await p.page.waitForSelector(".wb-batch-report-lang:not([disabled])");
        await shot(p.page, `batch-${at}`);
        await check(p, assert, `batch ${at}`, "apart", CONTROLS);
        const look = await p.page.$eval(".wb-batch-report-lang", (el) => {
          const s = getComputedStyle(el);
          const page = getComputedStyle(document.body);
          return { appearance: s.appearance, pageFont: s.fontFamily === page.fontFamily, pageText: s.color === page.color };
        });
        assert.deepEqual(look, { appearance: "none", pageFont: true, pageText: true }, "the report-language select has the page's look");
      }
    },
  },
  {
    name: "a matter made elsewhere while the page is open shows when a picker opens",
    async run({ open, assert }) {
      const made = { id: "m7", name: "Made in the terminal", style: "auto", createdUnix: 1_800_000_000 };
      const p = await open({ dialogs: ["/docs/a.docx"], answers: { list_matters: [{ matters: [], unreadable: [] }, { matters: [made], unreadable: [] }] } });
      await p.page.waitForSelector(".wb-header");
      await p.page.click(".wb-pick-button");
      await p.page.waitForSelector(`.wb-matter-name:text-is("${made.name}")`);
      assert.equal((await p.calls("list_matters")).length, 2);
    },
  },
];
