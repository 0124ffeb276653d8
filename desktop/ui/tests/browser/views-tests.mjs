// Browser flows of the batch, restore, verify and settings views.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__zrTest.emit(e, p), [event, payload]);
const drop = (page, event) => page.evaluate((e) => window.__zrTest.drop(e), event);
const alertText = async (page) => ((await page.$(".wb-alert")) ? page.textContent(".wb-alert-text") : null);
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));

const MATTER = { id: "m1", name: "Smith v. Acme Ltd", style: "auto", createdUnix: 1_700_000_000 };
const input = (name) => ({ path: `/in/${name}`, fileName: name });
const THREE = ["a.txt", "b.txt", "c.txt"].map(input);
const item = (name, status, extra = {}) => ({
  path: `/in/${name}`, fileName: name, status, outputPath: status === "done" ? `/in/Redacted/${name}` : undefined,
  detections: 4, replaced: 3, reviewLeft: 1, elapsedMs: 12, reportId: status === "done" ? "0123456789abcdef" : undefined,
  counts: { person: 1, organization: 1, address: 0, codename: 0, other: 1 }, ...extra,
});
const summaryOf = (items, extra = {}) => ({
  items, total: items.length, restart: false,
  done: items.filter((i) => i.status === "done").length,
  skipped: items.filter((i) => i.status === "skipped").length,
  failed: items.filter((i) => i.status === "failed").length,
  cancelled: items.filter((i) => i.status === "cancelled").length,
  ...extra,
});

async function toBatch(p, { chooseMatter = true } = {}) {
  await p.page.waitForSelector(".wb-header");
  await p.page.click(".wb-tab[data-view=batch]");
  if (chooseMatter) await p.page.click(".wb-matter-list .wb-option >> nth=0");
}

// Queues the three files with "Add files" and runs them.
async function runThree(p) {
  await toBatch(p);
  await p.page.click(".wb-batch-pick-files");
  await p.page.waitForSelector(".wb-batch-row");
  await p.page.click(".wb-batch-run");
  await p.page.waitForSelector(".wb-batch-cancel");
}

// Opens the page on the restore view with its one matter chosen.
async function toRestore(open, { answers = {}, ...scenario } = {}) {
  const p = await open({ ...scenario, answers: { list_matters: { matters: [MATTER], unreadable: [] }, ...answers } });
  await p.page.waitForSelector(".wb-header");
  await p.page.click(".wb-tab[data-view=refill]");
  await p.page.click(".wb-matter-list .wb-option >> nth=0");
  return p;
}

const batchScenario = (answers = {}, extra = {}) => ({
  dialogs: [THREE.map((i) => i.path)],
  answers: { list_matters: { matters: [MATTER], unreadable: [] }, get_report_lang: null, expand_batch_inputs: [THREE], start_batch: 3, cancel_batch: null, ...answers },
  ...extra,
});
const statuses = (page) => texts(page, ".wb-batch-row .wb-status");

const DET = (index, text, auto) => ({ index, text, para: 0, charStart: 0, charEnd: text.length, label: "person", level: auto ? "high" : "low", auto, note: "", part: "body" });
const REPAIR_REPORT = { fileName: "b.txt", paragraphs: ["x"], detections: [DET(0, "Li Wei", true), DET(1, "Berg", false), DET(2, "Li Wei", false)], fingerprint: "fp-b" };
const FAILED_SUMMARY = summaryOf([
  item("a.txt", "done"),
  item("b.txt", "failed", { error: "refused", refusalSummary: "1 value would stay readable." }),
  item("c.txt", "failed", { error: "cannot read the file" }),
]);

// Runs a batch that ends with FAILED_SUMMARY, ticks chosen first.
async function toFailedSummary(p, ticks) {
  await toBatch(p);
  await p.page.click(`.wb-batch-ticks[data-ticks=${ticks}]`);
  await p.page.click(".wb-batch-pick-files");
  await p.page.click(".wb-batch-run");
  await emit(p.page, "batch-event", { kind: "finished", summary: FAILED_SUMMARY });
  await p.page.waitForSelector(".wb-batch-summary");
}

export const viewTests = [
  // ---- batch -----------------------------------------------------------------------------
  {
    name: "batch: own outputs are named in the alert; an empty folder adds nothing silently; a file twice is queued once",
    async run({ open, assert }) {
      const p = await open(
        batchScenario(
          { expand_batch_inputs: [[], [], [input("a.txt")], [input("a.txt")]] },
          { dialogs: [["/in/a.redacted.docx", "/in/b.refilled.txt"], "/in/empty", ["/in/a.txt"], ["/in/a.txt"]] },
        ),
      );
      await toBatch(p);
      await p.page.click(".wb-batch-pick-files");
      await p.page.waitForSelector(".wb-alert");
      assert.match(await alertText(p.page), /^Not added to the queue: a\.redacted\.docx、b\.refilled\.txt\. Names with/);
      assert.equal(await p.page.$(".wb-batch-row"), null);

      await p.page.click(".wb-batch-pick-folder");
      await settle(p.page);
      assert.equal(await alertText(p.page), null, "a folder that yields nothing is no alert");
      assert.equal(await p.page.$(".wb-batch-row"), null);

      await p.page.click(".wb-batch-pick-files");
      await p.page.waitForSelector(".wb-batch-row");
      await p.page.click(".wb-batch-pick-files");
      await settle(p.page);
      const sent = (await p.calls("expand_batch_inputs")).map((c) => c.paths);
      assert.deepEqual(sent.at(-1), ["/in/a.txt"], "the queue and the new paths, without repeats");
      assert.equal(await p.page.locator(".wb-batch-row").count(), 1);
      assert.equal(await p.page.textContent(".wb-pagebar-note"), "1 file(s) queued");
    },
  },
  {
    name: "batch: events draw the rows and the counter; Cancel has no busy state and later rows end cancelled",
    async run({ open, assert }) {
      const p = await open(batchScenario());
      await runThree(p);
      assert.deepEqual(await p.calls("start_batch"), [
        { matterId: "m1", preset: "upload", paths: THREE.map((i) => i.path), ticks: "auto", restart: false },
      ]);
      assert.equal(await p.page.isDisabled(".wb-batch-ticks input >> nth=0"), true, "options are locked while running");
      await emit(p.page, "batch-event", { kind: "started", total: 3 });
      await emit(p.page, "batch-event", { kind: "item", index: 0, item: item("a.txt", "done") });
      await settle(p.page);
      assert.deepEqual(await statuses(p.page), ["done", "working", "waiting"]);
      assert.equal(await p.page.textContent(".wb-pagebar-note"), "Working 1/3…");
      assert.equal(await p.page.textContent(".wb-batch-stats"), "4 hit(s) · 3 replaced · 1 left for review · 12 ms");
      assert.match(await p.page.textContent(".wb-batch-manifest"), /^Report ID 0123456789ab · person 1 · org\. 1 · address 0/);

      await p.page.click(".wb-batch-cancel");
      await p.page.click(".wb-batch-cancel");
      assert.equal((await p.calls("cancel_batch")).length, 2, "never disabled");
      await emit(p.page, "batch-event", { kind: "item", index: 1, item: item("b.txt", "done") });
      await emit(p.page, "batch-event", {
        kind: "finished",
        summary: summaryOf([item("a.txt", "done"), item("b.txt", "done"), item("c.txt", "cancelled")]),
      });
      await p.page.waitForSelector(".wb-batch-summary");
      assert.deepEqual(await statuses(p.page), ["done", "done", "cancelled"]);
      assert.equal(await p.page.textContent(".wb-batch-summary-line"), "2 done, 0 skipped, 0 failed, 1 cancelled, 3 in all.");
      assert.equal(await p.page.textContent(".wb-batch-retry"), "Retry the 1 unfinished files");
      assert.equal(await p.page.textContent(".wb-pagebar-note"), "", "no note after a summary");
    },
  },
  {
    name: "batch: the summary's lines; with restart only the restart line",
    async run({ open, assert }) {
      const p = await open(batchScenario());
      await runThree(p);
      const base = [item("a.txt", "skipped"), item("b.txt", "done"), item("c.txt", "done")];
      await emit(p.page, "batch-event", {
        kind: "finished",
        summary: summaryOf(base, { resumeReset: "rules", resumeNote: "disk full", summaryJsonPath: "/in/Redacted/summary.json" }),
      });
      await p.page.waitForSelector(".wb-batch-summary");
      const lines = await texts(p.page, ".wb-batch-summary .wb-block-body p");
      assert.deepEqual(lines.slice(0, 3), [
        "Files done last time and unchanged, skipped: 1.",
        "The rule pack differs from last time: the results recorded then were not reused.",
        "The resume record could not be written (disk full); the next run does those files again.",
      ]);
      assert.equal(lines[3], "Summary: /in/Redacted/summary.json (and the .docx and .pdf of the same name)");
      assert.equal(await p.page.$(".wb-batch-retry"), null, "skipped files are finished");

      await p.page.click(".wb-batch-restart input");
      await p.page.click(".wb-batch-run");
      assert.equal((await p.calls("start_batch")).at(-1).restart, true);
      await emit(p.page, "batch-event", { kind: "finished", summary: summaryOf(base, { restart: true, resumeReset: "rules" }) });
      await p.page.waitForSelector(".wb-batch-summary");
      assert.deepEqual(await texts(p.page, ".wb-batch-summary .wb-block-body p"), [
        "Do every file again was ticked: nothing from the last run was reused.",
      ]);
    },
  },
  {
    name: "batch: a start refused by the core clears the run; an error event stops it with its message",
    async run({ open, assert }) {
      const p = await open(batchScenario({ start_batch: [{ $reject: "another batch is running" }, 3] }));
      await toBatch(p);
      await p.page.click(".wb-batch-pick-files");
      await p.page.click(".wb-batch-run");
      await p.page.waitForSelector(".wb-alert");
      assert.equal(await alertText(p.page), "another batch is running");
      assert.equal(await p.page.$(".wb-batch-cancel"), null);
      await p.page.click(".wb-batch-run");
      await p.page.waitForSelector(".wb-batch-cancel");
      await emit(p.page, "batch-event", { kind: "item", index: 0, item: item("a.txt", "done") });
      await emit(p.page, "batch-event", { kind: "error", message: "the matter cannot be read" });
      await p.page.waitForSelector(".wb-batch-error");
      assert.equal(await p.page.textContent(".wb-batch-error"), "The batch stopped: the matter cannot be read");
      assert.deepEqual(await statuses(p.page), ["done", "waiting", "waiting"]);
      assert.equal(await p.page.isDisabled(".wb-batch-run"), false);
    },
  },
  {
    name: "batch: rows received while another view shows are there on return",
    async run({ open, assert }) {
      const p = await open(batchScenario());
      await runThree(p);
      await p.page.click(".wb-tab[data-view=home]");
      await emit(p.page, "batch-event", { kind: "item", index: 0, item: item("a.txt", "done") });
      await emit(p.page, "batch-event", { kind: "item", index: 1, item: item("b.txt", "failed", { error: "cannot read the file" }) });
      await p.page.click(".wb-tab[data-view=batch]");
      await p.page.waitForSelector(".wb-batch-row");
      assert.deepEqual(await statuses(p.page), ["done", "failed", "working"]);
      assert.equal(await p.page.textContent(".wb-batch-row >> nth=1 >> .wb-batch-warn"), "cannot read the file");
      assert.equal(await p.page.textContent(".wb-pagebar-note"), "Working 2/3…");
    },
  },
  {
    name: "batch repair, ticks all: nothing kept, merges empty; the repaired file counts and leaves the retry",
    async run({ open, assert }) {
      const done = { outputPath: "/in/Redacted/b.redacted.txt", nameChange: null, replaced: 3 };
      const p = await open(batchScenario({ detect_file: REPAIR_REPORT, process_file: done }));
      await toFailedSummary(p, "all");
      assert.equal(await p.page.textContent(".wb-batch-retry"), "Retry the 2 unfinished files");
      assert.equal(await p.page.locator(".wb-batch-fix").count(), 1, "only the refused file offers a repair");
      await p.page.click(".wb-batch-fix");
      await p.page.waitForSelector(".wb-batch-fixed-note");
      assert.deepEqual(await p.calls("detect_file").then((c) => c.map(({ onProgress, ...rest }) => rest)), [
        { matterId: "m1", path: "/in/b.txt", preset: "upload" },
      ]);
      const [write] = await p.calls("process_file");
      assert.deepEqual([write.selected, write.merges, write.fingerprint, write.path], [[0, 1, 2], [], "fp-b", "/in/b.txt"]);
      assert.deepEqual(await statuses(p.page), ["done", "done", "failed"]);
      assert.equal(await p.page.textContent(".wb-batch-row >> nth=1 >> .wb-batch-output"), "Output: /in/Redacted/b.redacted.txt");
      assert.equal(
        await p.page.textContent(".wb-batch-fixed-count"),
        "Failed files done after the batch, one by one: 1 (see their rows). The summary does not include them.",
      );
      assert.equal(await p.page.textContent(".wb-batch-retry"), "Retry the 1 unfinished files");
      await p.page.click(".wb-batch-retry");
      assert.deepEqual((await p.calls("start_batch")).at(-1).paths, ["/in/c.txt"]);
    },
  },
  {
    name: "batch repair, ticks auto: the default Keep set; a refusal opens the card under the row until Close",
    async run({ open, assert }) {
      const refusal = { summary: "1 value would stay readable.", survivors: [], conflicts: [] };
      const p = await open(batchScenario({ detect_file: REPAIR_REPORT, process_file: { $reject: { message: "refused", refusal } } }));
      await toFailedSummary(p, "auto");
      await p.page.click(".wb-batch-fix");
      await p.page.waitForSelector(".wb-batch-row .wb-refusal");
      const [write] = await p.calls("process_file");
      assert.deepEqual([write.selected, write.merges], [[0, 2], []], "Li Wei is replaced everywhere, Berg kept");
      assert.equal(await p.page.textContent(".wb-batch-fix"), "Close");
      assert.equal(await p.page.$(".wb-alert"), null);
      await p.page.click(".wb-refusal-apply");
      await settle(p.page);
      assert.equal((await p.calls("process_file")).length, 2, "the card writes again through the repair");
      await p.page.click(".wb-batch-fix");
      assert.equal(await p.page.$(".wb-refusal"), null);
      assert.equal(await p.page.textContent(".wb-batch-fix"), "Handle this file");
    },
  },

  // ---- restore ------------------------------------------------------------------------------
  {
    name: "restore: known placeholders restore at once; unrecorded 0 shows no line",
    async run({ open, assert }) {
      const refilled = { outputPath: "/in/Restored/a.refilled.docx", replaced: 7, distinct: 3, unrecorded: 0 };
      const p = await open({
        dialogs: ["/in/a.redacted.docx"],
        answers: { list_matters: { matters: [MATTER], unreadable: [] }, check_refill: [[]], refill_file: refilled, open_output: null },
      });
      await p.page.waitForSelector(".wb-header");
      await p.page.click(".wb-tab[data-view=refill]");
      assert.equal(await p.page.isDisabled(".wb-refill-button"), true, "no matter, no restore");
      await p.page.click(".wb-matter-list .wb-option >> nth=0");
      await p.page.click(".wb-refill-button");
      await p.page.waitForSelector(".wb-refill-done");
      assert.deepEqual(await p.calls("refill_file"), [{ matterId: "m1", path: "/in/a.redacted.docx" }]);
      assert.equal(await p.page.$(".wb-refill-ask"), null);
      assert.equal(await p.page.$(".wb-refill-unrecorded"), null);
      assert.deepEqual(await texts(p.page, ".wb-refill-done .wb-stat strong"), ["7", "3"]);
      await p.page.click(".wb-refill-open");
      assert.deepEqual(await p.calls("open_output"), [{ outputPath: "/in/Restored/a.refilled.docx" }]);
    },
  },
  {
    name: "restore: unknown placeholders ask first; Restore anyway writes without a second check; a new restore clears the question",
    async run({ open, assert }) {
      const refilled = { outputPath: "/in/Restored/a.refilled.docx", replaced: 7, distinct: 3, unrecorded: 2 };
      const p = await toRestore(open, {
        dialogs: ["/in/a.redacted.docx", "/in/b.redacted.docx"],
        answers: { check_refill: [["[Person Z]", "[Org Q]"], { $hold: true }], refill_file: refilled },
      });
      await p.page.click(".wb-refill-button");
      await p.page.waitForSelector(".wb-refill-ask");
      assert.equal((await p.calls("refill_file")).length, 0);
      assert.deepEqual(await texts(p.page, ".wb-refill-unread"), ["[Person Z]", "[Org Q]"]);
      assert.match(await p.page.textContent(".wb-refill-ask"), /2 substitute names in the file were never given out/);
      await p.page.click(".wb-refill-anyway");
      await p.page.waitForSelector(".wb-refill-done");
      assert.equal((await p.calls("check_refill")).length, 1);
      assert.deepEqual(await p.calls("refill_file"), [{ matterId: "m1", path: "/in/a.redacted.docx" }]);
      assert.match(await p.page.textContent(".wb-refill-unrecorded"), /^2 of them have no restore record/);

      // Ask again, then start another restore: the question goes before the check answers.
      await p.page.click(".wb-refill-button");
      await settle(p.page);
      assert.equal(await p.page.$(".wb-refill-done"), null, "a new restore clears the last result");
      assert.equal(await p.page.$(".wb-refill-ask"), null);
      await p.page.evaluate(() => window.__zrTest.release("check_refill", { $value: [] }));
      await p.page.waitForSelector(".wb-refill-done");
      assert.deepEqual((await p.calls("refill_file")).at(-1), { matterId: "m1", path: "/in/b.redacted.docx" });
    },
  },
  {
    name: "restore: placeholders an edit altered are listed with what they stand for and where, before and after the restore",
    async run({ open, assert }) {
      const altered = [
        { text: "[person a]", placeholder: "[Person A]", unit: "line", index: 2 },
        { text: "【Org B】", placeholder: "[Org B]", unit: "name", index: null },
      ];
      const paragraph = { text: "[ Person A ]", placeholder: "[Person A]", unit: "paragraph", index: 0 };
      const refilled = { outputPath: "/in/Restored/a.refilled.txt", replaced: 5, distinct: 2, unrecorded: 0, altered: [paragraph] };
      const rows = (page) =>
        page.$$eval(".wb-refill-ask .wb-refill-altered", (els) =>
          els.map((e) => [".wb-refill-altered-text", ".wb-refill-altered-placeholder", ".wb-refill-altered-place"].map((s) => e.querySelector(s).textContent)),
        );
      const p = await toRestore(open, {
        dialogs: ["/in/a.redacted.txt", "/in/b.redacted.docx"],
        answers: { check_refill: [["[Nobody Q]", ...altered], [paragraph]], refill_file: refilled },
      });

      // Foreign and altered together: the foreign one is counted and tagged, the altered ones listed apart.
      await p.page.click(".wb-refill-button");
      await p.page.waitForSelector(".wb-refill-ask");
      assert.equal((await p.calls("refill_file")).length, 0);
      assert.deepEqual(await texts(p.page, ".wb-refill-unread"), ["[Nobody Q]"]);
      assert.match(await p.page.textContent(".wb-refill-ask"), /1 substitute names in the file were never given out/);
      assert.deepEqual(await rows(p.page), [
        ["[person a]", "[Person A]", "line 3"],
        ["【Org B】", "[Org B]", "file name"],
      ]);
      assert.match(await p.page.textContent(".wb-refill-ask-altered"), /^Substitute names changed after the file went out2 places hold/);
      await p.page.click(".wb-refill-ask-cancel");
      assert.equal(await p.page.$(".wb-refill-ask"), null);

      // Altered only: the question is about the changes, not another matter; the restore names what it kept.
      await p.page.click(".wb-refill-button");
      await p.page.waitForSelector(".wb-refill-ask");
      assert.equal(await p.page.textContent(".wb-refill-ask .wb-card-title"), "Some substitute names in this file were changed");
      assert.equal(await p.page.$(".wb-refill-unread"), null);
      assert.deepEqual(await rows(p.page), [["[ Person A ]", "[Person A]", "paragraph 1"]]);
      await p.page.click(".wb-refill-anyway");
      await p.page.waitForSelector(".wb-refill-done");
      assert.deepEqual((await p.calls("refill_file")).at(-1), { matterId: "m1", path: "/in/b.redacted.docx" });
      assert.equal(
        await p.page.textContent(".wb-refill-done-altered"),
        "1 changed substitute names were kept as they stand:[ Person A ] → [Person A]paragraph 1",
      );
    },
  },
  {
    name: "restore: the altered list speaks the page's language",
    async run({ open, assert }) {
      const p = await toRestore(open, {
        dialogs: ["/in/a.redacted.txt"],
        storage: { "zoreradi-lang": "zh" },
        answers: {
          check_refill: [[{ text: "［Person A］", placeholder: "[Person A]", unit: "line", index: 0 }, { text: "[org b]", placeholder: "[Org B]", unit: "name", index: null }]],
        },
      });
      await p.page.click(".wb-refill-button");
      await p.page.waitForSelector(".wb-refill-ask");
      assert.equal(await p.page.textContent(".wb-refill-ask .wb-card-title"), "这个文件里有替代名被改动过");
      assert.deepEqual(await texts(p.page, ".wb-refill-altered-place"), ["第 1 行", "文件名"]);
    },
  },
  {
    name: "restore: clearing the records asks inline; Cancel sends nothing, Clear shows the count",
    async run({ open, assert }) {
      const p = await toRestore(open, { answers: { clear_output_records: 4 } });
      await p.page.click(".wb-records-clear");
      assert.equal(await p.page.textContent(".wb-records-confirm span"), "Clear them? They cannot be brought back.");
      await p.page.click(".wb-records-no");
      assert.equal((await p.calls("clear_output_records")).length, 0);
      await p.page.click(".wb-records-clear");
      await p.page.click(".wb-records-yes");
      await p.page.waitForSelector(".wb-records-cleared");
      assert.equal(await p.page.textContent(".wb-records-cleared"), "Restore records of 4 files cleared.");
      assert.deepEqual(await p.calls("clear_output_records"), [{ matterId: "m1" }]);
    },
  },

  // ---- verify -------------------------------------------------------------------------------
  {
    name: "verify: the creation time in the page language's order; the key only for a valid report",
    async run({ open, assert }) {
      const valid = { status: "valid", reason: null, createdUnix: 1_700_000_000, publicKeyHex: "ab12" };
      const p = await open({
        dialogs: ["/r/a.report.json", "/r/b.report.json", "/r/c.report.pdf"],
        answers: {
          verify_report: [valid, { status: "valid", reason: null, createdUnix: null, publicKeyHex: null }, { status: "invalid", reason: null, createdUnix: 1_700_000_000, publicKeyHex: "ab12" }],
        },
        storage: { "zoreradi-lang": "en" },
      });
      await p.page.waitForSelector(".wb-header");
      await p.page.click(".wb-tab[data-view=verify]");
      await p.page.click(".wb-verify-button");
      await p.page.waitForSelector(".wb-verify-result");
      assert.equal(await p.page.textContent(".wb-verify-result .wb-card-title"), "Signature valid");
      assert.match(await p.page.textContent(".wb-verify-created"), /^Report created 1[45]\/11\/2023, \d\d:\d\d$/);
      assert.equal(await p.page.textContent(".wb-verify-key"), "Signing public key: ab12");
      await p.page.selectOption("select.wb-lang", "zh");
      await settle(p.page);
      assert.match(await p.page.textContent(".wb-verify-created"), /2023\/11\/1[45] \d\d:\d\d/);
      await p.page.selectOption("select.wb-lang", "en");

      await p.page.click(".wb-verify-button");
      await p.page.waitForSelector(".wb-verify-result");
      await settle(p.page);
      assert.equal(await p.page.$(".wb-verify-created"), null, "no time without createdUnix");

      await p.page.click(".wb-verify-button");
      await p.page.waitForSelector(".wb-verify-result[data-status=invalid]");
      assert.equal(await p.page.textContent(".wb-verify-line"), "Reason: the report may have been modified.");
      assert.equal(await p.page.$(".wb-verify-key"), null);
      assert.equal(await p.page.$(".wb-verify-created"), null);
      assert.equal(await p.page.getAttribute(".wb-verify-result", "data-tone"), "danger");
    },
  },
  {
    name: "verify: two dropped reports alert and verify nothing; one dropped report is verified",
    async run({ open, assert }) {
      const p = await open({ answers: { verify_report: { status: "unsigned", reason: null, createdUnix: null, publicKeyHex: null } } });
      await p.page.waitForSelector(".wb-header");
      await p.page.click(".wb-tab[data-view=verify]");
      await drop(p.page, { type: "drop", paths: ["/r/a.report.json", "/r/b.report.json"] });
      await p.page.waitForSelector(".wb-alert");
      assert.equal(await alertText(p.page), "Only one file can be dropped here. Use Batch for several files.");
      assert.equal((await p.calls("verify_report")).length, 0);
      await drop(p.page, { type: "drop", paths: ["/r/a.report.json"] });
      await p.page.waitForSelector(".wb-verify-result");
      assert.equal(await p.page.textContent(".wb-verify-line"), "This file carries no signature to check.");
      assert.equal(await p.page.textContent(".wb-verify-result .wb-file-name"), "a.report.json");
    },
  },

  // ---- settings -------------------------------------------------------------------------------
  {
    name: "settings: addresses of spaces save as null and show (default); the auto-check box sends the typed endpoint",
    async run({ open, assert }) {
      const updates = (endpoint, autoCheck) => ({ endpoint, autoCheck, currentVersion: "0.5.1" });
      const p = await open({
        answers: {
          get_update_settings: updates("https://old.example/latest.json", false),
          set_update_settings: [updates(null, false), updates("https://new.example/latest.json", true)],
          get_handoff: { endpoint: "https://h.example", defaultEndpoint: "https://default.example" },
          set_handoff_endpoint: { endpoint: null, defaultEndpoint: "https://default.example" },
        },
      });
      await p.page.waitForSelector(".wb-header");
      await p.page.click(".wb-settings-button");
      await p.page.waitForSelector(".wb-update-endpoint");
      assert.equal(await p.page.$(".wb-update-default"), null);
      await p.page.fill(".wb-update-endpoint", "   ");
      await p.page.click(".wb-update-save");
      await p.page.waitForSelector(".wb-update-default");
      assert.deepEqual(await p.calls("set_update_settings"), [{ endpoint: null, autoCheck: false }]);
      assert.equal(await p.page.inputValue(".wb-update-endpoint"), "");

      await p.page.fill(".wb-update-endpoint", " https://new.example/latest.json ");
      await p.page.click(".wb-update-auto input");
      await settle(p.page);
      assert.deepEqual((await p.calls("set_update_settings")).at(-1), { endpoint: "https://new.example/latest.json", autoCheck: true });
      assert.equal(await p.page.$(".wb-update-default"), null);

      await p.page.fill(".wb-handoff-endpoint", "  ");
      await p.page.click(".wb-handoff-save");
      await p.page.waitForSelector(".wb-handoff-default");
      assert.deepEqual(await p.calls("set_handoff_endpoint"), [{ endpoint: null }]);
      assert.equal(await p.page.textContent(".wb-handoff-default"), "(default)");
    },
  },
  {
    name: "settings: release notes as text; install progress in megabytes; the finished download is installing",
    async run({ open, assert }) {
      const p = await open({
        answers: {
          check_update: { available: true, version: "0.6.0", notes: "<b>x</b>", endpoint: "https://u.example/latest.json" },
          install_update: { $hold: true },
        },
      });
      await p.page.waitForSelector(".wb-header");
      await emit(p.page, "update-available", { version: "0.6.0", notes: "" });
      await p.page.waitForSelector(".wb-update-notice");
      assert.equal(await p.page.textContent(".wb-update-notice"), "Version 0.6.0 is available; update from Settings.");
      await p.page.click(".wb-settings-button");
      await p.page.click(".wb-update-check");
      await p.page.waitForSelector(".wb-update-install");
      assert.equal(await p.page.textContent(".wb-update-notes"), "<b>x</b>");
      assert.equal(await p.page.$(".wb-update-notes b"), null);
      assert.equal(await p.page.getAttribute(".wb-update-check", "class"), "wb-chip wb-update-check", "the check is a chip beside the install");
      await p.page.click(".wb-update-install");
      await emit(p.page, "update-progress", { downloaded: 1_572_864, total: null, done: false });
      await settle(p.page);
      assert.equal(await p.page.textContent(".wb-update-progress"), "2 MB downloaded");
      await emit(p.page, "update-progress", { downloaded: 3_145_728, total: 10_485_760, done: false });
      await settle(p.page);
      assert.equal(await p.page.textContent(".wb-update-progress"), "3 MB of 10 MB downloaded");
      await emit(p.page, "update-progress", { done: true });
      await settle(p.page);
      assert.equal(await p.page.textContent(".wb-update-progress"), "Download complete, installing…");
    },
  },
  {
    name: "settings: attachment types and depth; an emptied depth field sends nothing",
    async run({ open, assert }) {
      const policy = (maxDepth, types) => ({ maxDepth, types, allTypes: ["docx", "pdf", "txt"] });
      const p = await open({
        answers: { get_eml_policy: policy(2, ["pdf"]), set_eml_policy: [policy(2, []), policy(3, [])] },
      });
      await p.page.waitForSelector(".wb-header");
      await p.page.click(".wb-settings-button");
      await p.page.click(".wb-eml-type[data-type=pdf]");
      await settle(p.page);
      assert.deepEqual(await p.calls("set_eml_policy"), [{ maxDepth: 2, types: [] }]);
      assert.equal(await p.page.getAttribute(".wb-eml-type[data-type=pdf]", "aria-pressed"), "false");
      await p.page.fill(".wb-eml-depth", "3");
      await settle(p.page);
      await p.page.fill(".wb-eml-depth", "");
      await p.page.fill(".wb-eml-depth", "9");
      await settle(p.page);
      assert.deepEqual(await p.calls("set_eml_policy"), [{ maxDepth: 2, types: [] }, { maxDepth: 3, types: [] }]);
    },
  },
  {
    name: "settings: a fixed runtime hides the runtime row and Choose library; a set library still offers Back to automatic",
    async run({ open, assert }) {
      const ner = { modelDir: null, ortDylib: null, disabled: false, source: "auto", effectiveModelDir: "/m", defaultModelDir: "/m", loaded: false, loadMs: null, note: null };
      const pdf = (library) => ({ library, source: library ? "explicit" : "auto", effectiveLibrary: library ?? "/app/libpdfium.so", defaultDir: "/app", rasterOnly: false, note: null });
      const info = (fixedRuntime) => ({ appVersion: "0.5.1", rulesVersion: "2026.1", ruleCount: 120, settingsPath: "/cfg/settings.json", fixedRuntime });
      const cases = [
        [true, ner, pdf(null), { runtime: false, pick: false, reset: false }],
        [true, { ...ner, ortDylib: "/x/libort.so" }, pdf("/x/libpdfium.so"), { runtime: true, pick: false, reset: true }],
        [false, ner, pdf(null), { runtime: true, pick: true, reset: true }],
      ];
      for (const [fixed, n, d, want] of cases) {
        const p = await open({ answers: { app_info: info(fixed), get_ner_status: n, get_pdf_status: d } });
        await p.page.waitForSelector(".wb-header");
        await p.page.click(".wb-settings-button");
        await p.page.waitForSelector(".wb-ner-advanced");
        const seen = {
          runtime: (await p.page.$(".wb-ner-runtime")) !== null,
          pick: (await p.page.$(".wb-pdf-pick")) !== null,
          reset: (await p.page.$(".wb-pdf-reset")) !== null,
        };
        assert.deepEqual(seen, want, `fixed ${fixed}, library ${d.library}`);
        assert.equal((await p.page.$(".wb-ner-pick-file")) !== null, !fixed);
        if (d.library) {
          await p.page.click(".wb-pdf-reset");
          await settle(p.page);
          assert.deepEqual(await p.calls("configure_pdf"), [{ library: null }]);
        }
      }
    },
  },
  {
    name: "settings: a cancelled pack import sends nothing; an import re-reads app_info and drops the loaded review",
    async run({ open, assert }) {
      const rules = { version: "2026.1", ruleCount: 120, source: "builtin", importedPath: null, note: null, overlay: null, overlayNote: null };
      const p = await open({
        dialogs: ["/docs/a.txt", null, "/usb/rules.json"],
        answers: {
          list_matters: { matters: [MATTER], unreadable: [] },
          detect_file: REPAIR_REPORT,
          rule_pack_status: rules,
          import_rule_pack: { ...rules, version: "2026.2", source: "imported", importedPath: "/cfg/rules.json" },
        },
      });
      await p.page.waitForSelector(".wb-header");
      await p.page.click(".wb-pick-button");
      await p.page.click(".wb-matter-list .wb-option >> nth=0");
      await p.page.click(".wb-next");
      await p.page.click(".wb-detect");
      await p.page.waitForSelector(".wb-review-list");
      await p.page.click(".wb-settings-button");
      await p.page.click(".wb-rules-import");
      await settle(p.page);
      assert.equal((await p.calls("import_rule_pack")).length, 0);
      assert.equal((await p.calls("app_info")).length, 1);
      assert.equal(await p.page.$(".wb-rules-remove"), null, "a built-in pack without a note has no reset");
      assert.equal(await p.page.textContent(".wb-rules-status >> nth=1"), "No overlay rule pack.");
      await p.page.click(".wb-rules-import");
      await p.page.waitForSelector(".wb-rules-remove");
      assert.deepEqual(await p.calls("import_rule_pack"), [{ path: "/usb/rules.json" }]);
      assert.equal((await p.calls("app_info")).length, 2);
      assert.equal(await p.page.textContent(".wb-rules-status"), "Imported rule pack v2026.2 (120 rules), kept at /cfg/rules.json.");
      await p.page.click(".wb-settings-button");
      await p.page.waitForSelector(".wb-steps");
      assert.equal(await p.page.$(".wb-review-list"), null, "the loaded file must be detected again");
    },
  },
  {
    name: "settings: the never-redact list's Clear shows from two terms; adding sends the trimmed term",
    async run({ open, assert }) {
      const p = await open({
        answers: { get_global_allow_terms: [["Acme Court"]], add_global_allow_terms_cmd: [["Acme Court", "Berg LLP"]], clear_global_allow_terms_cmd: [[]] },
      });
      await p.page.waitForSelector(".wb-header");
      await p.page.click(".wb-settings-button");
      await p.page.waitForSelector(".wb-global-allow .wb-token");
      assert.equal(await p.page.$(".wb-global-clear"), null, "one term: no Clear");
      assert.equal(await p.page.isDisabled(".wb-global-add"), true);
      await p.page.fill(".wb-global-input", "  Berg LLP ");
      await p.page.press(".wb-global-input", "Enter");
      await p.page.waitForSelector(".wb-global-clear");
      assert.deepEqual(await p.calls("add_global_allow_terms_cmd"), [{ terms: ["Berg LLP"] }]);
      assert.equal(await p.page.inputValue(".wb-global-input"), "");
      await p.page.click(".wb-global-clear");
      await p.page.waitForSelector(".wb-confirm");
      assert.equal(await p.page.textContent("#wb-confirm-title"), "Clear the never-redact list for all matters?");
      await p.page.click(".wb-confirm .wb-button-danger");
      await p.page.waitForSelector(".wb-global-empty");
      assert.equal((await p.calls("clear_global_allow_terms_cmd")).length, 1);
    },
  },
  {
    name: "settings: a never-redact change detects the loaded file again",
    async run({ open, assert }) {
      const fresh = { ...REPAIR_REPORT, detections: [DET(0, "Berg", false), DET(1, "Li Wei", true)], fingerprint: "fp-2" };
      const p = await open({
        dialogs: ["/docs/a.txt"],
        answers: {
          list_matters: { matters: [MATTER], unreadable: [] },
          detect_file: [REPAIR_REPORT, fresh],
          remove_global_allow_term_cmd: [[]],
          get_global_allow_terms: [["Acme Court"]],
        },
      });
      await p.page.waitForSelector(".wb-header");
      await p.page.click(".wb-pick-button");
      await p.page.click(".wb-matter-list .wb-option >> nth=0");
      await p.page.click(".wb-next");
      await p.page.click(".wb-detect");
      await p.page.waitForSelector(".wb-review-list");
      await p.page.click(".wb-settings-button");
      await p.page.click(".wb-token-remove");
      await p.page.waitForSelector(".wb-global-empty");
      await settle(p.page);
      assert.deepEqual(await p.calls("remove_global_allow_term_cmd"), [{ term: "Acme Court" }]);
      const detects = await p.calls("detect_file");
      assert.equal(detects.length, 2);
      assert.equal(detects[1].path, "/docs/a.txt");
      await p.page.click(".wb-settings-button");
      await p.page.waitForSelector(".wb-review-list");
      assert.equal(await p.page.$(".wb-alert"), null);
    },
  },
  {
    name: "settings: usage export through the save dialog; the notices load once, at the first unfolding",
    async run({ open, assert }) {
      const usage = { enabled: true, path: "/data/usage.jsonl", files: 3, written: 2, refused: 1, batches: 1, first: "2026-12-01T10", last: "2026-12-14T09" };
      const p = await open({
        dialogs: ["/home/u/diva-redact-usage.csv"],
        answers: { get_usage_stats: usage, export_usage_stats: 4, third_party_notices: { path: "/app/THIRD_PARTY_NOTICES.txt", text: "libfoo  MIT\n  text" } },
      });
      await p.page.waitForSelector(".wb-header");
      await p.page.click(".wb-settings-button");
      await p.page.waitForSelector(".wb-usage-counts");
      assert.equal(
        await p.page.textContent(".wb-usage-counts"),
        "Recorded — files written: 2; refused: 1; batch runs: 1; from 2026-12-01T10 to 2026-12-14T09 (UTC).",
      );
      await p.page.click(".wb-usage-export");
      await p.page.waitForSelector(".wb-usage-exported");
      const dialogs = await p.page.evaluate(() => window.__zrTest.dialogs);
      assert.deepEqual(dialogs.at(-1), { kind: "save", options: { defaultPath: "diva-redact-usage.csv", filters: [{ name: "CSV spreadsheet", extensions: ["csv"] }] } });
      assert.deepEqual(await p.calls("export_usage_stats"), [{ path: "/home/u/diva-redact-usage.csv" }]);
      assert.equal(await p.page.textContent(".wb-usage-exported"), "4 rows exported: /home/u/diva-redact-usage.csv");

      await p.page.click(".wb-notices summary");
      await p.page.waitForSelector(".wb-notices-text");
      assert.equal(await p.page.textContent(".wb-notices-text"), "libfoo  MIT\n  text");
      await p.page.click(".wb-notices summary");
      await p.page.click(".wb-notices summary");
      await settle(p.page);
      assert.equal((await p.calls("third_party_notices")).length, 1);
    },
  },
];
