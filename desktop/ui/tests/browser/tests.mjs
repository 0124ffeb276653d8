// Browser flows. Each test opens the page with a scenario for the scripted bridge.
import { flowTests } from "./flow-tests.mjs";
import { geometryTests } from "./geometry-tests.mjs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { previewTests } from "./preview-tests.mjs";
import { reviewTests } from "./review-tests.mjs";
import { viewTests } from "./views-tests.mjs";

const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));

export const tests = [
  {
    name: "start-up: system language first, then set_ui_language with the chosen language",
    async run({ open, assert }) {
      const p = await open({ storage: { "zoreradi-lang": "es" } });
      await p.page.waitForSelector(".wb-header");
      const order = await p.allCalls();
      assert.deepEqual(order.slice(0, 2), ["system_language", "set_ui_language"]);
      assert.deepEqual(await p.calls("set_ui_language"), [{ lang: "es" }]);
      assert.equal(await p.page.getAttribute("html", "lang"), "es");
      assert.equal(await p.page.inputValue("select.wb-lang"), "es");
    },
  },
  {
    name: "start-up: a stored EN is no code; the web view's language decides",
    async run({ open, assert }) {
      const p = await open({ storage: { "zoreradi-lang": "EN" } }, { locale: "zh-CN" });
      await p.page.waitForSelector(".wb-header");
      assert.equal(await p.page.getAttribute("html", "lang"), "zh-CN");
      assert.deepEqual(await p.calls("set_ui_language"), [{ lang: "zh" }]);
    },
  },
  {
    name: "setLang(fr) shows French, stores it and tells the core",
    async run({ open, assert }) {
      const p = await open({}, { locale: "en-US" });
      await p.page.waitForSelector(".wb-header");
      await p.page.selectOption("select.wb-lang", "fr");
      await settle(p.page);
      assert.equal(await p.page.evaluate(() => localStorage.getItem("zoreradi-lang")), "fr");
      assert.deepEqual((await p.calls("set_ui_language")).at(-1), { lang: "fr" });
      assert.equal(await p.page.getAttribute("html", "lang"), "fr");
      assert.equal(await p.page.$eval("select.wb-lang", (s) => s.selectedOptions[0].textContent), "Français");
      await p.page.selectOption("select.wb-lang", "zh");
      assert.equal(await p.page.getAttribute("html", "lang"), "zh-CN");
    },
  },
  {
    name: "a failing set_ui_language changes nothing visible",
    async run({ open, assert }) {
      const p = await open({ answers: { set_ui_language: { $reject: "the core could not switch" } } });
      await p.page.waitForSelector(".wb-header");
      const before = await p.page.textContent("body");
      await p.page.selectOption("select.wb-lang", "fr");
      await settle(p.page);
      const after = await p.page.textContent("body");
      assert.notEqual(after, before, "the page speaks French");
      assert.ok(!after.includes("the core could not switch"));
      assert.equal(await p.page.$(".wb-alert"), null);
      assert.equal(await p.page.evaluate(() => localStorage.getItem("zoreradi-lang")), "fr");
      assert.equal(await p.page.getAttribute("html", "lang"), "fr");
    },
  },
  {
    name: "time from navigation to the first drawn view",
    async run({ open, assert }) {
      const p = await open({});
      await p.page.waitForSelector(".wb-header");
      const t = await p.page.evaluate(() => {
        const nav = performance.getEntriesByType("navigation")[0];
        const paint = performance.getEntriesByName("first-contentful-paint")[0];
        return { script: nav.domContentLoadedEventEnd, drawn: window.__zrDrawn, paint: paint?.startTime };
      });
      assert.ok(t.drawn > 0);
      console.log(`# first drawn view: ${t.drawn.toFixed(0)} ms after navigation (scripts run by ${t.script.toFixed(0)} ms, first paint ${t.paint?.toFixed(0)} ms)`);
    },
  },
];

// ---- page shell and matter picker ----------------------------------------------

const matter = (i, name = `Matter ${i}`, createdUnix = 1_700_000_000 + i * 86_400) => ({ id: `m${i}`, name, style: "auto", createdUnix });
const mattersOf = (n) => Array.from({ length: n }, (_, i) => matter(i + 1));
const listed = (list) => ({ list_matters: { matters: list, unreadable: [] } });
const names = (page) => page.$$eval(".wb-matter-name", (els) => els.map((e) => e.textContent));
const alertText = async (page) => ((await page.$(".wb-alert")) ? page.textContent(".wb-alert-text") : null);
const drop = (page, event) => page.evaluate((e) => window.__zrTest.drop(e), event);

// Picks a file, chooses the first matter and detects, leaving the page at the review step.
async function toReview(p) {
  await p.page.click(".wb-pick-button");
  await p.page.click(".wb-option >> nth=0");
  await p.page.click(".wb-next");
  await p.page.click(".wb-detect");
  await p.page.waitForSelector(".wb-review");
}
const reviewScenario = (extra = {}) => ({
  dialogs: ["/docs/a.docx"],
  answers: { ...listed([matter(1, "Smith v. Acme Ltd")]), detect_file: { paragraphs: [], detections: [], fingerprint: "f" } },
  ...extra,
});

tests.push(
  {
    name: "start-up loads: a failing get_ner_status shows nothing, a failing list_matters shows its text",
    async run({ open, assert }) {
      const quiet = await open({ answers: { get_ner_status: { $reject: "model folder unreadable" } } });
      await quiet.page.waitForSelector(".wb-header");
      await settle(quiet.page);
      assert.equal(await alertText(quiet.page), null);
      const started = await quiet.allCalls();
      for (const c of ["list_matters", "get_ner_status", "get_pdf_status", "get_ocr_status", "app_info", "get_global_allow_terms", "rule_pack_status", "get_eml_policy", "get_keep_chart_data", "get_handoff", "get_update_settings"]) {
        assert.ok(started.includes(c), c);
      }

      const loud = await open({ answers: { list_matters: { $reject: "The vault is locked." } } });
      await loud.page.waitForSelector(".wb-alert");
      assert.equal(await alertText(loud.page), "The vault is locked.");
    },
  },
  {
    name: "Settings pressed in the settings view returns to home",
    async run({ open, assert }) {
      const p = await open({});
      await p.page.click(".wb-tab[data-view=batch]");
      await p.page.click(".wb-settings-button");
      assert.equal(await p.page.getAttribute(".wb-settings-button", "aria-pressed"), "true");
      assert.ok(await p.page.$(".wb-view-title"));
      await p.page.click(".wb-settings-button");
      assert.equal(await p.page.getAttribute(".wb-tab[data-view=home]", "aria-current"), "page");
      assert.equal(await p.page.$(".wb-view-title"), null);
    },
  },
  {
    name: "the confirm dialog answers no on Escape, Enter and a click beside the card, yes only on OK",
    async run({ open, assert }) {
      const p = await open({ answers: listed([matter(1)]) });
      await p.page.click(".wb-tab[data-view=batch]");
      await p.page.click(".wb-option >> nth=0");
      const ask = async () => {
        await p.page.click("text=Delete matter");
        await p.page.waitForSelector("dialog.wb-confirm[open]");
        assert.equal(await p.page.evaluate(() => document.activeElement.textContent), "Cancel");
      };
      const closed = async () => {
        await p.page.waitForSelector("dialog.wb-confirm", { state: "detached" });
        assert.deepEqual(await p.calls("delete_matter"), []);
      };
      await ask();
      await p.page.keyboard.press("Escape");
      await closed();
      await ask();
      await p.page.keyboard.press("Enter");
      await closed();
      await ask();
      await p.page.mouse.click(5, 5);
      await closed();
      await ask();
      await p.page.click("dialog.wb-confirm .wb-button-danger");
      await p.page.waitForSelector("dialog.wb-confirm", { state: "detached" });
      await settle(p.page);
      assert.deepEqual(await p.calls("delete_matter"), [{ matterId: "m1" }]);
    },
  },
  {
    name: "the stored review view: compare is restored, anything else gives original",
    async run({ open, assert }) {
      for (const [stored, shown] of [["compare", "compare"], ["sideways", "original"]]) {
        const p = await open(reviewScenario({ storage: { "zoreradi-review-view": stored } }));
        await toReview(p);
        assert.equal(await p.page.getAttribute(`.wb-segment [data-view=${shown}]`, "aria-pressed"), "true", stored);
      }
    },
  },
  {
    name: "leaving the review step for the settings and coming back shows it unchanged",
    async run({ open, assert }) {
      const p = await open(reviewScenario());
      await toReview(p);
      await p.page.click(".wb-segment [data-view=redacted]");
      assert.equal(await p.page.evaluate(() => localStorage.getItem("zoreradi-review-view")), "redacted");
      await p.page.click(".wb-settings-button");
      await p.page.click(".wb-tab[data-view=home]");
      assert.equal(await p.page.textContent(".wb-review-file"), "/docs/a.docx");
      assert.equal(await p.page.getAttribute(".wb-segment [data-view=redacted]", "aria-pressed"), "true");
      assert.equal(await p.page.getAttribute(".wb-step[data-state=current] .wb-step-dot", "class"), "wb-step-dot");
      assert.equal(await p.page.textContent(".wb-step[data-state=current] .wb-step-label"), "Review");
      assert.equal((await p.calls("detect_file")).length, 1);
    },
  },
  {
    name: "drops on step 1: one file, document types only",
    async run({ open, assert }) {
      const p = await open({});
      await p.page.waitForSelector(".wb-pick");
      await drop(p.page, { type: "over" });
      assert.equal(await p.page.getAttribute(".wb-pick", "data-drop"), "over");
      await drop(p.page, { type: "drop", paths: ["/a.docx", "/b.docx"] });
      assert.equal(await alertText(p.page), "Only one file can be dropped here. Use Batch for several files.");
      assert.equal(await p.page.getAttribute(".wb-pick", "data-drop"), null);
      await drop(p.page, { type: "drop", paths: ["/pics/scan.PNG"] });
      assert.equal(await alertText(p.page), "“scan.PNG” is not a file type that can be used here.");
      await drop(p.page, { type: "drop", paths: ["/docs/b.pdf"] });
      await p.page.waitForSelector(".wb-filestrip");
      assert.equal(await p.page.textContent(".wb-filestrip .wb-mono"), "/docs/b.pdf");
      assert.equal(await alertText(p.page), null);
    },
  },
  {
    name: "drops while busy, on step 3 and in the settings view do nothing",
    async run({ open, assert }) {
      const busy = await open({ dialogs: [{ $never: true }] });
      await busy.page.click(".wb-pick-button");
      await drop(busy.page, { type: "over" });
      await drop(busy.page, { type: "drop", paths: ["/a.docx", "/b.docx"] });
      assert.equal(await busy.page.$("[data-drop]"), null);
      assert.equal(await alertText(busy.page), null);
      assert.ok(await busy.page.$(".wb-pick"));

      const p = await open({ dialogs: ["/docs/a.docx"], answers: listed([matter(1)]) });
      await p.page.click(".wb-pick-button");
      await p.page.click(".wb-option >> nth=0");
      await p.page.click(".wb-next");
      await p.page.waitForSelector(".wb-detect");
      for (const where of ["step 3", "settings"]) {
        if (where === "settings") await p.page.click(".wb-settings-button");
        await drop(p.page, { type: "over" });
        assert.equal(await p.page.$("[data-drop]"), null, where);
        await drop(p.page, { type: "drop", paths: ["/x.png", "/y.png"] });
        assert.equal(await alertText(p.page), null, where);
      }
      await p.page.click(".wb-tab[data-view=home]");
      assert.ok(await p.page.$(".wb-detect"));
    },
  },
  {
    name: "matter picker: search from seven matters on, last used first",
    async run({ open, assert }) {
      const six = await open({ answers: listed(mattersOf(6)) });
      await six.page.click(".wb-tab[data-view=batch]");
      assert.equal(await six.page.$(".wb-matter-search"), null);

      const seven = [matter(1, "Oldest, last used", 1_600_000_000), ...mattersOf(7).slice(1), matter(9, "Smith v. Acme Ltd", 1_650_000_000)];
      const p = await open({ answers: listed(seven), storage: { "zoreradi-last-matter": "m1" } });
      await p.page.click(".wb-tab[data-view=batch]");
      assert.ok(await p.page.$(".wb-matter-search"));
      const order = await names(p.page);
      assert.deepEqual(order.slice(0, 3), ["Oldest, last used", "Matter 7", "Matter 6"]);
      assert.equal(order.at(-1), "Smith v. Acme Ltd");
      assert.equal(await p.page.textContent(".wb-option:has(.wb-last-used) .wb-matter-name"), "Oldest, last used");
      await p.page.fill(".wb-matter-search", "  SMITH ");
      assert.deepEqual(await names(p.page), ["Smith v. Acme Ltd"]);
      await p.page.fill(".wb-matter-search", "zzz");
      assert.ok((await p.page.textContent(".wb-picker")).includes("No matter's name contains “zzz”."));
    },
  },
  {
    name: "matter picker: deleting matters and the last-used key",
    async run({ open, assert }) {
      const three = [matter(1, "One"), matter(2, "Two"), matter(3, "Three")];
      const p = await open({
        dialogs: ["/docs/a.docx"],
        storage: { "zoreradi-last-matter": "m1" },
        // start-up, the picker showing, then one read after each deletion
        answers: { list_matters: [{ matters: three, unreadable: [] }, { matters: three, unreadable: [] }, { matters: [three[0], three[2]], unreadable: [] }, { matters: [three[2]], unreadable: [] }] },
      });
      await p.page.click(".wb-pick-button");
      const remove = async (name) => {
        await p.page.click(`.wb-option:has-text("${name}")`);
        await p.page.click("text=Delete matter");
        await p.page.click("dialog.wb-confirm .wb-button-danger");
        await p.page.waitForSelector(`.wb-matter-name:text-is("${name}")`, { state: "detached" });
      };
      await remove("Two");
      assert.equal(await p.page.evaluate(() => localStorage.getItem("zoreradi-last-matter")), "m1");
      assert.ok(await p.page.isDisabled(".wb-next"));
      await remove("One");
      assert.equal(await p.page.evaluate(() => localStorage.getItem("zoreradi-last-matter")), null);
      assert.equal(await p.page.$(".wb-option[data-selected]"), null);
      assert.ok(await p.page.isDisabled(".wb-next"));
      await p.page.click(".wb-option >> nth=0");
      assert.ok(!(await p.page.isDisabled(".wb-next")));
    },
  },
  {
    name: "matter picker: rename's Save and creating a matter",
    async run({ open, assert }) {
      const made = { id: "m9", name: "New one", style: "mask", createdUnix: 1_800_000_000 };
      const p = await open({
        answers: {
          list_matters: [{ matters: [matter(1, "Smith")], unreadable: [] }, { matters: [matter(1, "Smith")], unreadable: [] }, { matters: [matter(1, "Smith"), made], unreadable: [] }],
          create_matter: made,
        },
      });
      await p.page.click(".wb-tab[data-view=batch]");
      await p.page.click(".wb-option >> nth=0");
      await settle(p.page);
      for (const c of ["get_lexicon", "get_date_shift", "get_report_lang"]) assert.deepEqual(await p.calls(c), [{ matterId: "m1" }], c);
      await p.page.click("text=Rename");
      const save = ".wb-rename .wb-button";
      assert.ok(await p.page.isDisabled(save), "unchanged");
      await p.page.fill(".wb-rename input", "   ");
      assert.ok(await p.page.isDisabled(save), "blank");
      await p.page.fill(".wb-rename input", " Smith ");
      assert.ok(await p.page.isDisabled(save), "unchanged once trimmed");
      await p.page.fill(".wb-rename input", "Smith v. Jones");
      assert.ok(!(await p.page.isDisabled(save)));
      await p.page.keyboard.press("Escape");
      assert.equal(await p.page.$(".wb-rename"), null);

      await p.page.click(".wb-option-new");
      assert.ok(await p.page.isDisabled(".wb-create-button"));
      await p.page.fill(".wb-new-name", "  New one ");
      await p.page.selectOption(".wb-new-style", "mask");
      await p.page.click(".wb-create-button");
      await p.page.waitForSelector('.wb-option[data-selected] .wb-matter-name:text-is("New one")');
      assert.deepEqual(await p.calls("create_matter"), [{ name: "New one", style: "mask" }]);
      await p.page.click(".wb-option-new");
      assert.equal(await p.page.inputValue(".wb-new-name"), "");
      assert.equal(await p.page.inputValue(".wb-new-style"), "mask");
    },
  },
  {
    name: "the restore view with no matters shows its empty text and no create form",
    async run({ open, assert }) {
      const p = await open({});
      await p.page.click(".wb-tab[data-view=refill]");
      assert.ok((await p.page.textContent(".wb-picker")).includes("No matters yet. Zarudo a file from the home screen first — restoring needs that mapping."));
      assert.equal(await p.page.$(".wb-create"), null);
      assert.equal(await p.page.$(".wb-option-new"), null);
      await p.page.click(".wb-tab[data-view=home]");
      await p.page.click(".wb-tab[data-view=batch]");
      assert.ok(await p.page.$(".wb-create"), "the batch view offers creating");
    },
  },
);
tests.push(...reviewTests);
tests.push(...flowTests);
tests.push(...viewTests);
tests.push(...geometryTests);

const modulesAt = process.argv.indexOf("--modules");
const modules = modulesAt >= 0 ? process.argv[modulesAt + 1] : join(fileURLToPath(new URL(".", import.meta.url)), "../../../../third_party/npm/node_modules");
tests.push(...previewTests(modules));
