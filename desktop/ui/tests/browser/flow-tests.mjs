// Browser flows of the single-file steps: changing the file, the first detection's
// outcomes, the task overlay, the write gate, the done step and a stopped detection.
import { MATTER, REPORT, entity, scenario, toReview } from "./review-tests.mjs";

const currentStep = (page) => page.$eval(".wb-step[data-state=current]", (el) => [...el.parentNode.children].indexOf(el) + 1);

async function toProfile(p) {
  await p.page.click(".wb-pick-button");
  await p.page.click(".wb-option >> nth=0");
  await p.page.click(".wb-next");
  await p.page.waitForSelector(".wb-detect");
}

const DONE = {
  outputPath: "/docs/Redacted/a.redacted.pdf", nameChange: null, reportJsonPath: "/docs/Redacted/Reports/a.json",
  reportPdfPath: "/docs/Redacted/Reports/a.pdf", replaced: 5, excluded: 1, entities: 3, hiddenFixed: 0,
  pdf: { vectorPages: 2, rasterPages: 1, fallbacks: [{ page: 3, reason: "odd", detail: "a broken font" }] },
};

export const flowTests = [
  {
    name: "the done step counts and names the risks left in the output, by kind and place",
    async run({ open, assert }) {
      const risks = [{ kind: "embedded_object", part: "attachment 1" }, { kind: "hidden_sheet", part: "xl/workbook.xml" }];
      const p = await open(scenario({ process_file: { ...DONE, pdf: null, risksNotFixed: risks } }));
      await toReview(p);
      await p.page.click(".wb-apply"); // the write gate
      await p.page.click(".wb-apply");
      await p.page.waitForSelector(".wb-done");
      const stats = await p.page.$$eval(".wb-stat", (els) => els.map((e) => e.dataset.stat + "=" + e.querySelector("strong").textContent));
      assert.deepEqual(stats, ["statReplaced=5", "statKept=1", "statDistinct=3", "statRisksNotFixed=2"]);
      assert.deepEqual(await p.page.$$eval(".wb-done-risk", (els) => els.map((e) => e.textContent)), [
        "Not fixed, check by hand: Embedded objects (attachment 1)",
        "Not fixed, check by hand: Hidden sheets or slides (xl/workbook.xml)",
      ]);
    },
  },
  {
    name: "choosing another file at step 3 goes back to step 2 with the review reset",
    async run({ open, assert }) {
      const p = await open({ ...scenario(), dialogs: ["/docs/a.docx", "/docs/b.txt", "/docs/c.txt"] });
      await toReview(p);
      await p.page.click(".wb-back"); // to step 3, the report still there
      assert.match(await p.page.textContent(".wb-filestrip"), /Matter: Smith v\. Acme Ltd/);
      await p.page.click(".wb-change-file");
      await p.page.waitForSelector(".wb-next");
      assert.equal(await currentStep(p.page), 2);
      assert.equal(await p.page.textContent(".wb-file-name"), "b.txt");
      await p.page.click(".wb-next");
      await p.page.waitForSelector(".wb-detect");
      assert.equal(await p.page.$(".wb-review-list"), null, "no review before a new detection");
      assert.equal((await p.calls("detect_file")).length, 1);
    },
  },
  {
    name: "a cancelled first detection stays at step 3 silently; a failed one shows its text",
    async run({ open, assert }) {
      const p = await open(
        scenario({ detect_file: [{ $reject: { message: "stopped", cancelled: true } }, { $reject: { message: "cannot read the file", cancelled: false } }] }),
      );
      await toProfile(p);
      await p.page.click(".wb-detect");
      await p.page.waitForSelector(".wb-detect:not([disabled])");
      assert.equal(await currentStep(p.page), 3);
      assert.equal(await p.page.$(".wb-alert"), null);
      await p.page.click(".wb-detect");
      await p.page.waitForSelector(".wb-alert");
      assert.equal(await p.page.textContent(".wb-alert-text"), "cannot read the file");
      assert.equal(await currentStep(p.page), 3);
    },
  },
  {
    name: "the task overlay: none for a 200 ms task; after 400 ms the title, stage lines and Cancel",
    async run({ open, assert }) {
      const p = await open({
        ...scenario({ detect_file: [{ $delay: 200, $value: REPORT }, { $hold: true }], cancel_task: null }),
        dialogs: ["/docs/a.docx"],
        progress: { detect_file: [[0, { stage: "read", done: null, total: null, unit: null }], [1, { stage: "names", done: 1, total: 4, unit: "page" }]] },
      });
      await toProfile(p);
      const seen = await p.page.evaluate(async () => {
        const shown = [];
        const o = new MutationObserver(() => shown.push(!!document.querySelector(".wb-task-backdrop")));
        o.observe(document.body, { childList: true, subtree: true });
        document.querySelector(".wb-detect").click();
        await new Promise((r) => setTimeout(r, 700));
        o.disconnect();
        return shown.some(Boolean);
      });
      assert.equal(seen, false, "a quick task never shows the overlay");
      await p.page.waitForSelector(".wb-review-list");

      // A second detection (from step 3) is held: the overlay comes after 400 ms.
      await p.page.click(".wb-back");
      const t0 = Date.now();
      await p.page.click(".wb-detect");
      await p.page.waitForSelector(".wb-task");
      assert.ok(Date.now() - t0 >= 350, "not before 400 ms");
      assert.equal(await p.page.textContent(".wb-task h2"), "Detecting a.docx");
      const lines = await p.page.$$eval(".wb-task-stage", (els) => els.map((e) => [e.classList.contains("is-done"), e.textContent.trim()]));
      assert.deepEqual(lines, [
        [true, "✓ Reading the file"],
        [false, "◌ Finding names, organizations and addresses 1 of 4 pages"],
      ]);
      assert.match(await p.page.textContent(".wb-task-elapsed"), /^Elapsed 0:\d\d · /);
      await p.page.click(".wb-task-cancel");
      await p.page.waitForSelector(".wb-task-cancel[disabled]");
      assert.equal(await p.page.textContent(".wb-task-cancel"), "Stopping…");
      assert.equal((await p.calls("cancel_task")).length, 1);
      await p.page.evaluate(() => window.__zrTest.release("detect_file", { $reject: { message: "stopped", cancelled: true } }));
      await p.page.waitForSelector(".wb-task", { state: "detached" });
      assert.equal(await p.page.$(".wb-alert"), null, "a cancelled task shows nothing");
      assert.equal(await currentStep(p.page), 3);
    },
  },
  {
    name: "the write gate keeps its number; the second press writes and shows the done step",
    async run({ open, assert }) {
      const p = await open(scenario({ process_file: DONE }));
      await toReview(p);
      // Four to confirm; confirming two leaves two.
      await p.page.click(`${entity("Acme")} .wb-confirm-chip`);
      await p.page.click(`${entity("Berg")} .wb-confirm-chip`);
      await p.page.click(".wb-apply");
      assert.match(await p.page.textContent(".wb-gate p"), /^2 item\(s\)/);
      await p.page.click(`${entity("ACME")} .wb-confirm-chip`);
      assert.match(await p.page.textContent(".wb-gate p"), /^2 item\(s\)/, "the notice keeps the number it opened with");
      assert.equal((await p.calls("process_file")).length, 0);
      await p.page.click(".wb-apply");
      await p.page.waitForSelector(".wb-done");
      assert.equal(await currentStep(p.page), 5);
      const stats = await p.page.$$eval(".wb-stat", (els) => els.map((e) => e.dataset.stat + "=" + e.querySelector("strong").textContent));
      assert.deepEqual(stats, ["statReplaced=5", "statKept=1", "statDistinct=3"], "hiddenFixed 0 has no figure");
      assert.deepEqual(await p.page.$$eval(".wb-done-pdf li", (els) => els.map((e) => e.textContent)), [
        "PDF pages: 2 truly redacted (text layer kept) · 1 rasterized",
        "Page 3 rasterized: a broken font",
      ], "no image-line line without imageLines");
      assert.equal(await p.page.textContent(".wb-file-name"), "a.redacted.pdf");
      await p.page.click(".wb-done-again");
      await p.page.waitForSelector(".wb-pick-button");
    },
  },
  {
    name: "a refused write stays at step 4 with the card and no gate notice",
    async run({ open, assert }) {
      const refusal = { summary: "1 value would stay readable.", survivors: [], conflicts: [] };
      const p = await open(scenario({ process_file: { $reject: { message: "refused", refusal } } }));
      await toReview(p);
      await p.page.click(".wb-apply");
      await p.page.click(".wb-gate-proceed");
      await p.page.waitForSelector(".wb-refusal");
      assert.equal(await p.page.$(".wb-gate"), null);
      assert.equal(await currentStep(p.page), 4);
      assert.equal(await p.page.$(".wb-alert"), null);
    },
  },
  {
    name: "a cancelled detection-again shows the stale notice; Detect again clears it",
    async run({ open, assert }) {
      const stopped = { $reject: { message: "stopped", cancelled: true } };
      const p = await open(scenario({ detect_file: [REPORT, stopped, REPORT], add_deny_terms_cmd: 1 }));
      await toReview(p);
      await p.page.fill(".wb-deny-input", "Zed");
      await p.page.press(".wb-deny-input", "Enter");
      await p.page.waitForSelector(".wb-stale");
      assert.equal(await p.page.$(".wb-alert"), null);
      await p.page.click(".wb-stale button");
      await p.page.waitForSelector(".wb-stale", { state: "detached" });
      assert.equal((await p.calls("detect_file")).length, 3);
    },
  },
];

const previewOf = (after) => ({ replaced: 1, entities: 1, assignments: [], paragraphs: [{ para: 0, after }] });
const previewCount = (p) => p.page.evaluate(() => window.__zrTest.callsOf("preview_file").length);
const tick = (p, text, n) => p.page.click(`${entity(text)} .wb-decide button >> nth=${n}`);

flowTests.push({
  name: "preview timing with a fake clock: one preview 500 ms after the last tick; an older answer is dropped",
  async run({ open, assert }) {
    const p = await open(scenario({ preview_file: { $hold: true } }));
    await toReview(p);
    // The installed clock flows until it is paused; from then on only runFor moves it.
    await p.page.clock.install({ time: 1_000_000 });
    await p.page.clock.pauseAt(1_010_000);
    await p.page.click(".wb-segment [data-view=redacted]");
    await p.page.clock.runFor(499);
    assert.equal(await previewCount(p), 0);
    await p.page.clock.runFor(1);
    await p.page.waitForFunction(() => window.__zrTest.callsOf("preview_file").length === 1);

    // Three ticks 200 ms apart while the first preview is out: one new request, 500 ms after the last.
    await tick(p, "Li Wei", 1);
    await p.page.clock.runFor(200);
    await tick(p, "Anna van Berg", 1);
    await p.page.clock.runFor(200);
    await tick(p, "Li Wei", 0);
    await p.page.clock.runFor(499);
    assert.equal(await previewCount(p), 1, "the wait restarts on every change");
    await p.page.clock.runFor(1);
    await p.page.waitForFunction(() => window.__zrTest.callsOf("preview_file").length === 2);
    const calls = await p.calls("preview_file");
    assert.deepEqual(calls[1].selected, [0, 1, 2, 5, 7], "the request holds the last ticks");

    // The older answer arrives first and is dropped; the newer one is shown.
    await p.page.evaluate(() => window.__zrTest.release("preview_file", { $value: { replaced: 1, entities: 1, assignments: [], paragraphs: [{ para: 0, after: "OLD" }] } }));
    await p.page.clock.runFor(50);
    assert.notEqual(await p.page.getAttribute(".wb-after", "data-state"), "ok");
    await p.page.evaluate((v) => window.__zrTest.release("preview_file", { $value: v }), previewOf("NEW text"));
    await p.page.waitForSelector(".wb-after[data-state=ok]");
    assert.match(await p.page.textContent("[data-redacted-para='0']"), /NEW text/);
    await p.page.clock.runFor(2000);
    assert.equal(await previewCount(p), 2, "no further preview without a change");
  },
});

flowTests.push({
  name: "a label matter: no style notice for an English document; a Chinese one suggests judgment and can follow",
  async run({ open, assert }) {
    const labelled = { ...MATTER, style: "label" };
    const en = { ...REPORT, docLang: "en", placeholderStyle: "label", autoReportLang: "en" };
    const zh = { ...REPORT, docLang: "zh", placeholderStyle: "label", autoReportLang: "zh" };
    const p = await open(scenario({ list_matters: { matters: [labelled], unreadable: [] }, detect_file: [en, zh, zh], follow_documents: { ...labelled, style: "auto" } }));
    await toReview(p);
    assert.equal(await p.page.$(".wb-style-fit"), null);
    await p.page.click(".wb-back");
    await p.page.click(".wb-detect");
    await p.page.waitForSelector(".wb-style-fit");
    assert.equal(await p.page.getAttribute(".wb-style-fit", "data-suggested"), "judgment");
    assert.match(await p.page.textContent(".wb-style-fit p"), /^This file is in Chinese, but the matter “Smith v\. Acme Ltd” writes every file with English substitute names .*report will be in Chinese\./);
    await p.page.click(".wb-style-follow");
    await p.page.waitForFunction(() => window.__zrTest.callsOf("detect_file").length === 3);
    assert.deepEqual(await p.calls("follow_documents"), [{ matterId: "m1" }]);
  },
});

flowTests.push({
  name: "date shift: turning on asks first, Cancel keeps it off; turning off saves at once",
  async run({ open, assert }) {
    const p = await open(scenario({ get_date_shift: { enabled: false }, set_date_shift: [{ enabled: true }, { enabled: false }] }));
    await toProfile(p);
    await p.page.waitForSelector(".wb-date-shift-toggle");
    await p.page.click(".wb-date-shift-toggle");
    assert.equal(await p.page.$(".wb-date-shift-toggle"), null, "the toggle hides while the warning is open");
    await p.page.click(".wb-date-shift-cancel");
    assert.deepEqual(await p.calls("set_date_shift"), []);
    await p.page.click(".wb-date-shift-toggle");
    await p.page.click(".wb-date-shift-confirm");
    await p.page.waitForSelector(".wb-date-shift[data-state=on]");
    assert.equal(await p.page.textContent(".wb-date-shift-toggle"), "Turn off date shift");
    await p.page.click(".wb-date-shift-toggle");
    await p.page.waitForSelector(".wb-date-shift[data-state=off]");
    assert.deepEqual(await p.calls("set_date_shift"), [{ matterId: "m1", enabled: true }, { matterId: "m1", enabled: false }]);
  },
});

flowTests.push({
  name: "the report-language selector: Auto names the report's language; a choice is stored for the matter",
  async run({ open, assert }) {
    const p = await open(scenario({ detect_file: { ...REPORT, autoReportLang: "zh" }, get_report_lang: null, set_report_lang: ["fr", null] }));
    await toReview(p);
    const options = await p.page.$$eval(".wb-report-lang-select option", (els) => els.map((e) => [e.value, e.textContent]));
    assert.deepEqual(options, [["", "Auto (Chinese)"], ["en", "English"], ["zh", "Chinese"], ["es", "Spanish"], ["fr", "French"]]);
    await p.page.selectOption(".wb-report-lang-select", "fr");
    await p.page.waitForFunction(() => document.querySelector(".wb-report-lang-select").value === "fr");
    await p.page.selectOption(".wb-report-lang-select", "");
    await p.page.waitForFunction(() => window.__zrTest.callsOf("set_report_lang").length === 2);
    assert.deepEqual(await p.calls("set_report_lang"), [{ matterId: "m1", lang: "fr" }, { matterId: "m1", lang: null }]);
    await p.page.waitForFunction(() => document.querySelector(".wb-report-lang-select").value === "");
  },
});

flowTests.push({
  name: "the preview button runs a visible preview: a failure reaches the alert; the answer lists the replacements",
  async run({ open, assert }) {
    const preview = {
      replaced: 3, entities: 2, paragraphs: [{ para: 0, after: "[Person A] signed." }],
      assignments: [{ surface: "Li Wei", placeholder: "[Person A]", members: 2, class: "person" }, { surface: "E12345678", placeholder: "[ID-1]", members: 1, class: "value:PASSPORT" }],
    };
    const p = await open(scenario({ preview_file: [{ $reject: { message: "the renderer stopped", cancelled: false } }, { $delay: 4000, $value: preview }] }));
    await toReview(p);
    assert.equal(await p.page.textContent(".wb-preview-button"), "Preview replacements");
    await p.page.click(".wb-preview-button");
    await p.page.waitForSelector(".wb-alert");
    assert.equal(await p.page.textContent(".wb-alert-text"), "the renderer stopped");
    await p.page.click(".wb-preview-button");
    // The overlay goes when the answer comes: its title is read from the element found, which a busy
    // machine may already have taken away.
    const title = await p.page.waitForSelector(".wb-task h2", { timeout: 3500 });
    assert.equal(await title.textContent(), "Rendering the preview");
    await p.page.waitForSelector(".wb-preview-summary");
    assert.equal(await p.page.$(".wb-alert"), null);
    assert.equal(await p.page.textContent(".wb-preview-summary"), "Entities: 2 · replacements: 3. Identical to what the final output will use.");
    const rows = await p.page.$$eval(".wb-assignments li", (els) => els.map((e) => e.textContent));
    assert.deepEqual(rows, ["Person Li Wei → [Person A] × 2", "PASSPORT E12345678 → [ID-1] × 1"]);
    assert.equal(await p.page.textContent(".wb-preview-button"), "Refresh preview");
    await p.page.click(".wb-preview-open-right");
    await p.page.waitForSelector(".wb-after[data-state=ok]");
    assert.match(await p.page.textContent("[data-redacted-para='0']"), /\[Person A\] signed\./);
    assert.equal(await p.page.$(".wb-preview-open-right"), null, "the right pane no longer shows the original");
    const calls = await p.calls("preview_file");
    assert.equal(calls.length, 2, "the preview shown is not asked for again");
    const { onProgress, ...args } = calls[1];
    assert.ok(onProgress, "the visible preview reports progress");
    assert.deepEqual(args, { matterId: "m1", path: "/docs/a.docx", preset: "upload", selected: [0, 1, 2, 3, 5, 7], merges: [], fingerprint: "f1" });
  },
});

flowTests.push({
  name: "Go back and confirm closes the gate and scrolls the first section to confirm into view",
  async run({ open, assert }) {
    const p = await open(scenario());
    await toReview(p);
    await p.page.evaluate(() => {
      window.__scrolled = [];
      Element.prototype.scrollIntoView = function (options) {
        window.__scrolled.push([this.dataset.section ?? this.className, options]);
      };
    });
    await p.page.click(".wb-apply");
    await p.page.waitForSelector(".wb-gate");
    await p.page.evaluate(() => (window.__scrolled = []));
    await p.page.click(".wb-gate-back");
    await p.page.waitForFunction(() => window.__scrolled.length > 0);
    assert.equal(await p.page.$(".wb-gate"), null);
    const first = await p.page.$eval("[data-section=low], [data-section=medium]", (el) => el.dataset.section);
    assert.deepEqual(await p.page.evaluate(() => window.__scrolled), [[first, { behavior: "smooth", block: "start" }]]);
    assert.match(await p.page.textContent(".wb-pagebar-note"), /item\(s\) not yet confirmed/);
    assert.equal((await p.calls("process_file")).length, 0);
  },
});
