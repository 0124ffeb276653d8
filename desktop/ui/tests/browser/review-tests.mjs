// Browser flows of the review step: the review list, the term lists and the refusal card.
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 50)));

const PARAS = [
  "Li Wei signed for ACME Holdings Ltd.",
  "Li Wei and Anna van Berg met in 2022.",
  "ID 110101199003077777 and Acme.",
  "Passport E12345678 of Berg.",
];
const det = (index, text, para, charStart, label, level, auto, note = "") => ({
  index, text, para, charStart, charEnd: charStart + [...text].length, label, level, auto, note, part: "body",
});
const DETECTIONS = [
  det(0, "Li Wei", 0, 0, "person", "low", false, "model_weak"),
  det(1, "Li Wei", 1, 0, "person", "high", true, "model_sure"),
  det(2, "ACME", 0, 18, "organization", "medium", true, "model"),
  det(3, "Anna van Berg", 1, 11, "person", "high", true, "model_sure"),
  det(4, "2022", 1, 32, "DATE", "low", false),
  det(5, "110101199003077777", 2, 3, "CN_ID", "high", true, "rule_checked"),
  det(6, "Acme", 2, 26, "organization", "low", false, "model_weak"),
  det(7, "E12345678", 3, 9, "PASSPORT", "medium", true, "rule_pattern"),
  det(8, "Berg", 3, 22, "person", "low", false, "stop_item"),
];
export const REPORT = {
  fileName: "a.docx", paragraphCount: PARAS.length, paragraphs: PARAS, detections: DETECTIONS, fingerprint: "f1",
  suggestions: [{ keepRep: "ACME", mergeRep: "Acme", keepSurface: "ACME", mergeSurface: "Acme", keepCount: 1, mergeCount: 1 }],
  hiddenRisks: [{ kind: "comments", detail: "2 条批注", part: "comment", fixed: true }],
  nerActive: true, pageCount: 0, paragraphLabels: PARAS.map(() => null), paragraphPages: PARAS.map(() => null), paragraphOcr: PARAS.map(() => false),
};
const LEXICON = { deny: ["Old"], allow: ["Li Wei Trust"], denyKinds: {} };
export const MATTER = { id: "m1", name: "Smith v. Acme Ltd", style: "auto", createdUnix: 1_700_000_000 };

export const scenario = (answers = {}) => ({
  dialogs: ["/docs/a.docx"],
  answers: {
    list_matters: { matters: [MATTER], unreadable: [] },
    get_lexicon: LEXICON,
    detect_file: REPORT,
    ...answers,
  },
});

export async function toReview(p) {
  await p.page.click(".wb-pick-button");
  await p.page.click(".wb-option >> nth=0");
  await p.page.click(".wb-next");
  await p.page.click(".wb-detect");
  await p.page.waitForSelector(".wb-review-list");
}

export const entity = (text) => `.wb-entity[data-entity="${text}"]`;
const applyText = (page) => page.textContent(".wb-apply");
const decideState = (page, text) =>
  page.$eval(entity(text), (el) => [...el.querySelectorAll(".wb-decide button")].map((b) => b.getAttribute("aria-checked")).join(","));

// ---- refusal fixtures --------------------------------------------------------------------

const place = (para, charStart, holderBefore, hit, holderAfter) => ({
  para, part: "body", before: "", holderBefore, hit, holderAfter, after: "", charStart, charEnd: charStart + [...hit].length,
});
const conflict = (text, holder, source, fields = {}) => ({
  text, holder, source, label: "person", places: [place(0, 0, "", text, holder.slice(text.length))], replaced: null,
  replacedPlaces: 1, listReaches: true, insideReplaced: { before: "", mid: "[X]", after: holder.slice(text.length) },
  wholeReplaced: { before: "", mid: "[Y]", after: "" }, left: { before: "", mid: text, after: "" }, ...fields,
});
const SURVIVORS = [
  {
    text: "Anna van Berg", label: "person", kind: "undetected", places: 7, paras: [0, 1, 2, 3, 4, 5, 6], inside: [],
    context: { before: "signed ", hit: "ANNA VAN BERG", after: "." }, at: { para: 0, part: "body", charStart: 7, charEnd: 20 },
  },
  { text: "ACME", label: "organization", kind: "common", places: 1, paras: [2], inside: ["ACME Holdings"], context: null, at: null },
];
const CONFLICTS = [
  conflict("Li Wei", "Li Wei Trust", "matter"),
  conflict("110101199003077777", "ID 110101199003077777 card", "global"),
  conflict("E12345678", "Passport E12345678", "unticked"),
];
const refused = (refusal) => ({ $reject: { message: "refused", refusal: { summary: "2 values would stay readable.", ...refusal } } });

async function refuse(p) {
  await p.page.click(".wb-apply");
  await p.page.click(".wb-gate-proceed");
  await p.page.waitForSelector(".wb-refusal");
}

export const reviewTests = [
  {
    name: "review list: one entity per text, sections, common words and the default decisions",
    async run({ open, assert }) {
      const p = await open(scenario());
      await toReview(p);
      const sectionOf = (text) => p.page.$eval(entity(text), (el) => el.closest("[data-section]")?.dataset.section ?? "common");
      assert.equal(await p.page.locator(entity("Li Wei")).count(), 1);
      assert.equal(await sectionOf("Li Wei"), "high");
      assert.equal(await decideState(p.page, "Li Wei"), "true,false");
      assert.equal(await sectionOf("Berg"), "low", "a person word stays in review");
      assert.equal(await sectionOf("ACME"), "medium");
      assert.equal(await sectionOf("Acme"), "low");
      assert.equal(await sectionOf("2022"), "common");
      assert.equal(await decideState(p.page, "Acme"), "false,true");
      assert.equal(await applyText(p.page), "Zarudo (6)");
      assert.match(await p.page.textContent("[data-section=low] .wb-block-head"), /2 item\(s\).*0\/2 replaced/);

      // Keep on one high entity, Replace on a kept one; a mixed entity explains itself.
      await p.page.click(`${entity("Li Wei")} .wb-decide button >> nth=1`);
      assert.equal(await applyText(p.page), "Zarudo (4)");
      await p.page.click(`${entity("Li Wei")} .wb-show-each`);
      assert.equal(await p.page.locator(`${entity("Li Wei")} .wb-place`).count(), 2);
      assert.equal(await p.page.textContent(`${entity("Li Wei")} .wb-place >> nth=1`), "Para 2 · Li Wei and Anna van …");
      await p.page.click(`${entity("Li Wei")} .wb-decide button >> nth=0`);
      assert.equal(await applyText(p.page), "Zarudo (6)");

      // Unconfirmed: Acme, Berg, ACME, E12345678; confirming one lowers the count.
      assert.match(await p.page.textContent(".wb-pagebar-note"), /^4 item\(s\) not yet confirmed/);
      await p.page.click(`${entity("Acme")} .wb-confirm-chip`);
      assert.match(await p.page.textContent(".wb-pagebar-note"), /^3 item/);
      assert.equal(await p.page.textContent(`${entity("Acme")} .wb-confirm-chip`), "Confirmed");
      assert.equal(await p.page.locator(`${entity("2022")} .wb-confirm-chip`).count(), 0, "no Confirm in the common words");
    },
  },
  {
    name: "review list: Select several in one section, its batch results and dropped picks",
    async run({ open, assert }) {
      const p = await open(scenario());
      await toReview(p);
      await p.page.click("[data-section=low] .wb-batch-enter");
      assert.equal(await p.page.textContent(".wb-batch-line"), "Click the box before an item, or its text, to select it.");
      await p.page.click(`${entity("Acme")} .wb-entity-text`);
      await p.page.click(`${entity("Berg")} input[type=checkbox]`);
      assert.equal(await p.page.textContent(".wb-batch-count"), "2 selected");
      assert.equal(await p.page.$eval(".wb-batch-all", (b) => b.checked), true);
      await p.page.click("[data-batch=replace]");
      assert.equal(await p.page.textContent(".wb-batch-line"), "2 item(s) set to Replace.");
      assert.equal(await applyText(p.page), "Zarudo (8)");
      assert.match(await p.page.textContent(".wb-pagebar-note"), /^2 item/, "Replace confirms");

      await p.page.click(`${entity("Acme")} input[type=checkbox]`);
      await p.page.click("[data-section=medium] .wb-batch-enter");
      assert.equal(await p.page.textContent(".wb-batch-line"), "The 1 item(s) selected in “Likely not sensitive” were left without an action; that selection was cleared.");
      await p.page.click(`${entity("ACME")} input[type=checkbox]`);
      await p.page.click("[data-batch=never]");
      assert.deepEqual(await p.calls("add_allow_terms_cmd"), [{ matterId: "m1", terms: ["ACME"] }]);
      await p.page.waitForFunction(() => window.__zrTest.callsOf("detect_file").length === 2);
      await p.page.click("[data-batch=done]");
      assert.equal(await p.page.$(".wb-batchbar"), null);
    },
  },
  {
    name: "never redact in all matters asks first; the must-redact list editor detects again after each change",
    async run({ open, assert }) {
      const p = await open(
        scenario({
          add_global_allow_terms_cmd: ["Acme"],
          add_deny_terms_cmd: ["Old", "Zed"],
          get_lexicon: [LEXICON, { deny: ["Old", "Zed"], allow: [], denyKinds: { Zed: "person" } }],
          set_deny_term_kind_cmd: { deny: ["Old", "Zed"], allow: [], denyKinds: { Zed: "CODENAME" } },
          remove_lexicon_term_cmd: { deny: ["Zed"], allow: [], denyKinds: {} },
          clear_lexicon_cmd: { deny: [], allow: [], denyKinds: {} },
        }),
      );
      await toReview(p);
      const detects = () => p.page.evaluate(() => window.__zrTest.callsOf("detect_file").length);
      await p.page.click(`${entity("Acme")} .wb-never-all`);
      await p.page.click("dialog.wb-confirm >> text=Cancel");
      assert.deepEqual(await p.calls("add_global_allow_terms_cmd"), []);
      await p.page.click(`${entity("Acme")} .wb-never-all`);
      assert.equal(await p.page.textContent("#wb-confirm-title"), "Never redact “Acme” in any matter?");
      await p.page.click("dialog.wb-confirm .wb-button-danger");
      await p.page.waitForFunction(() => window.__zrTest.callsOf("detect_file").length === 2);
      assert.deepEqual(await p.calls("add_global_allow_terms_cmd"), [{ terms: ["Acme"] }]);

      await p.page.fill(".wb-deny-input", "  Zed ");
      await p.page.selectOption(".wb-deny-add select", "person");
      await p.page.press(".wb-deny-input", "Enter");
      await p.page.waitForSelector('.wb-token[data-term="Zed"]');
      assert.deepEqual(await p.calls("add_deny_terms_cmd"), [{ matterId: "m1", terms: ["Zed"], kind: "person" }]);
      assert.equal(await p.page.inputValue(".wb-deny-input"), "");
      assert.equal(await p.page.inputValue('.wb-token[data-term="Zed"] select'), "person");
      assert.equal(await detects(), 3);

      await p.page.selectOption('.wb-token[data-term="Zed"] select', "codename");
      await p.page.waitForFunction(() => window.__zrTest.callsOf("detect_file").length === 4);
      assert.deepEqual(await p.calls("set_deny_term_kind_cmd"), [{ matterId: "m1", term: "Zed", kind: "codename" }]);
      assert.equal(await p.page.inputValue('.wb-token[data-term="Zed"] select'), "codename");

      await p.page.click(".wb-deny-clear");
      await p.page.click("dialog.wb-confirm .wb-button-danger");
      await p.page.waitForFunction(() => window.__zrTest.callsOf("detect_file").length === 5);
      assert.deepEqual(await p.calls("clear_lexicon_cmd"), [{ matterId: "m1", list: "deny" }]);
      assert.equal(await p.page.locator(".wb-token").count(), 0);
    },
  },
  {
    name: "merge suggestions accepted and undone reach the write; hidden content is listed",
    async run({ open, assert }) {
      const p = await open(scenario({ process_file: { outputPath: "/out/a.docx" } }));
      await toReview(p);
      assert.match(await p.page.textContent(".wb-hidden"), /1 item\(s\) cleaned on output\./);
      await p.page.click(".wb-suggestions summary");
      await p.page.click(".wb-suggestion button");
      assert.equal(await p.page.textContent(".wb-suggestion span"), "Merged “Acme” into “ACME” — one substitute name across the matter.");
      await p.page.click(".wb-suggestion button");
      await p.page.click(".wb-suggestion button");
      await p.page.click(".wb-apply");
      assert.equal(await p.page.textContent(".wb-gate p"), "4 item(s) “to confirm” or “likely not sensitive” have not been confirmed.");
      await p.page.click(".wb-apply");
      await p.page.waitForFunction(() => window.__zrTest.callsOf("process_file").length === 1);
      const [call] = await p.calls("process_file");
      assert.deepEqual(call.merges, [["ACME", "Acme"]]);
      assert.deepEqual(call.selected, [0, 1, 2, 3, 5, 7]);
      assert.equal(call.fingerprint, "f1");
    },
  },
  {
    name: "Show next within the ID family widens to every kind once the family is confirmed",
    async run({ open, assert }) {
      const p = await open(scenario());
      await toReview(p);
      await p.page.click(".wb-kind-chip[data-family=id]");
      assert.deepEqual(await p.page.$$eval(".wb-entity", (els) => els.map((e) => e.dataset.entity)), ["E12345678", "110101199003077777"]);
      await p.page.click(".wb-show-next");
      await p.page.waitForSelector(`${entity("E12345678")}.wb-flash`);
      await p.page.click(`${entity("E12345678")} .wb-confirm-chip`);
      await p.page.click(".wb-show-next");
      assert.equal(await p.page.textContent(".wb-kind-note"), "ID numbers: all confirmed. Showing every kind.");
      assert.equal(await p.page.getAttribute(".wb-kind-chip[data-family=all]", "aria-pressed"), "true");
      await p.page.waitForSelector(`${entity("Acme")}.wb-flash`);
    },
  },
  {
    name: "refusal card: conflicts first in one danger card; survivor paragraphs and forms",
    async run({ open, assert }) {
      const p = await open(scenario({ process_file: refused({ survivors: SURVIVORS, conflicts: CONFLICTS }) }));
      await toReview(p);
      await refuse(p);
      assert.equal(await p.page.locator(".wb-refusal").count(), 1);
      assert.equal(await p.page.getAttribute(".wb-refusal", "data-tone"), "danger");
      assert.ok(
        await p.page.$eval(".wb-refusal", (card) => {
          const c = card.querySelector(".wb-conflicts");
          const s = card.querySelector(".wb-survivors");
          return Boolean(c && s && c.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING);
        }),
      );
      assert.equal(await p.page.$(".wb-gate"), null);
      const meta = await p.page.textContent('.wb-survivor[data-text="Anna van Berg"] .wb-survivor-meta');
      assert.equal(meta, "Person · 7× · Para 1, Para 2, Para 3, Para 4, Para 5, Para 6…");
      await p.page.click('.wb-survivor[data-text="Anna van Berg"] .wb-must-redact');
      assert.deepEqual(await p.calls("add_deny_terms_cmd"), [{ matterId: "m1", terms: ["Anna van Berg", "ANNA VAN BERG"], kind: "auto" }]);
      assert.deepEqual(await p.page.evaluate(() => window.__zrTest.calls.map((c) => c.command).slice(-3)), ["add_deny_terms_cmd", "get_lexicon", "detect_file"]);
    },
  },
  {
    name: "refusal card: the open list shrinks with ticks and list changes, and opens again when a term goes",
    async run({ open, assert }) {
      // "Anna van Berg" was on the list before the refusal; only its written form is offered.
      const before = { deny: ["Old", "Anna van Berg"], allow: ["Li Wei Trust"], denyKinds: {} };
      const listed = { ...before, deny: [...before.deny, "ANNA VAN BERG"] };
      const p = await open(
        scenario({
          process_file: refused({ survivors: SURVIVORS, conflicts: CONFLICTS }),
          add_deny_terms_cmd: listed.deny,
          get_lexicon: [before, listed],
          remove_lexicon_term_cmd: before,
          add_allow_terms_cmd: { ...before, allow: ["Li Wei Trust", "Berg"] },
        }),
      );
      await toReview(p);
      await refuse(p);
      const survivors = () => p.page.$$eval(".wb-survivor", (els) => els.map((e) => e.dataset.text));
      const cards = () => p.page.$$eval(".wb-conflict", (els) => els.map((e) => e.dataset.subject));
      const anna = '.wb-survivor[data-text="Anna van Berg"]';
      assert.match(await p.page.textContent(anna), /already on the must-redact list, but it is written differently here \(ANNA VAN BERG\)/);
      assert.equal(await p.page.textContent(`${anna} .wb-must-redact`), "Add this written form to must-redact");

      await p.page.click(`${anna} .wb-must-redact`);
      assert.deepEqual(await p.calls("add_deny_terms_cmd"), [{ matterId: "m1", terms: ["ANNA VAN BERG"], kind: "auto" }]);
      await p.page.waitForFunction(() => !document.querySelector('.wb-survivor[data-text="Anna van Berg"]'));
      assert.deepEqual(await survivors(), ["ACME"]);

      // Every ACME place set to Keep in the list closes it.
      await p.page.click(`${entity("ACME")} .wb-decide button >> nth=1`);
      assert.deepEqual(await survivors(), []);
      assert.equal(await p.page.getAttribute(".wb-refusal", "data-tone"), "warn");

      // Removing the written form from the list opens its survivor again.
      await p.page.click('.wb-token[data-term="ANNA VAN BERG"] button');
      await p.page.waitForFunction(() => document.querySelector('.wb-survivor[data-text="Anna van Berg"]'));
      assert.deepEqual(await survivors(), ["Anna van Berg"]);

      // A change of the never-redact list closes the matter and global conflicts.
      assert.deepEqual(await cards(), ["Li Wei", "110101199003077777", "Passport E12345678"]);
      await p.page.click(`${entity("Berg")} .wb-never`);
      await p.page.waitForFunction(() => document.querySelectorAll(".wb-conflict").length === 1);
      assert.deepEqual(await cards(), ["Passport E12345678"]);
    },
  },
  {
    name: "refusal card: bulk leave needs two cards; list and row decisions undo each other",
    async run({ open, assert }) {
      const two = [conflict("Li Wei", "Li Wei Trust", "matter"), conflict("ACME", "ACME Holdings", "matter", { listReaches: false })];
      const p = await open(scenario({ process_file: refused({ survivors: [], conflicts: two }) }));
      await toReview(p);
      await refuse(p);
      assert.equal(await p.page.getAttribute(".wb-refusal", "data-tone"), "warn");
      assert.equal(await p.page.textContent(".wb-conflict-lead"), "2 to decide before the file can be written");
      assert.deepEqual(await p.page.$$eval(".wb-bulk", (b) => b.map((x) => x.dataset.choice)), ["leave"]);
      await p.page.click(".wb-bulk[data-choice=leave]");
      assert.equal(await p.page.getAttribute(".wb-bulk[data-choice=leave]", "aria-pressed"), "true");
      assert.match(await p.page.textContent(".wb-conflict-footer"), /Decided 2 of 2.*Apply these decisions \(2\)/);

      const one = [conflict("Li Wei", "Li Wei Trust", "matter"), conflict("Li Wei", "Li Wei Street", "unticked")];
      const q = await open(scenario({ process_file: refused({ survivors: [], conflicts: one }) }));
      await toReview(q);
      await refuse(q);
      assert.equal(await q.page.$(".wb-bulk"), null);
      const decision = (subject) => q.page.getAttribute(`.wb-conflict[data-subject="${subject}"]`, "data-decision");
      await q.page.click('.wb-conflict[data-subject="Li Wei Street"] .wb-choice[data-choice=leave]');
      assert.equal(await decision("Li Wei"), "leave", "left everywhere through the row card");
      await q.page.click('.wb-conflict[data-subject="Li Wei"] .wb-choice[data-choice=inside]');
      assert.equal(await decision("Li Wei"), "inside");
      assert.equal(await decision("Li Wei Street"), "");
      await q.page.click('.wb-conflict[data-subject="Li Wei Street"] .wb-choice[data-choice=leave]');
      assert.equal(await decision("Li Wei"), "leave");
    },
  },
  {
    name: "refusal card: settling whole and leave only changes ticks; inside sends one list command and one detection",
    async run({ open, assert }) {
      const conflicts = [
        conflict("Li Wei", "Li Wei Trust", "matter"),
        conflict("110101199003077777", "ID 110101199003077777 card", "global"),
        conflict("E12345678", "Passport E12345678", "unticked"),
      ];
      const p = await open(scenario({ process_file: refused({ survivors: [], conflicts }), add_deny_terms_cmd: ["Old", "Li Wei", "110101199003077777"] }));
      await toReview(p);
      await refuse(p);
      const count = (c) => p.page.evaluate((name) => window.__zrTest.callsOf(name).length, c);
      await p.page.click('.wb-conflict[data-subject="Li Wei"] .wb-choice[data-choice=leave]');
      await p.page.click('.wb-conflict[data-subject="Passport E12345678"] .wb-choice[data-choice=whole]');
      await p.page.click(".wb-settle");
      await settle(p.page);
      assert.equal(await count("add_deny_terms_cmd"), 0);
      assert.equal(await count("detect_file"), 1);
      assert.equal(await decideState(p.page, "Li Wei"), "false,true", "left: set to Keep");
      assert.deepEqual(await p.page.$$eval(".wb-conflict", (els) => els.map((e) => e.dataset.subject)), ["110101199003077777", "Passport E12345678"]);

      await p.page.click('.wb-conflict[data-subject="110101199003077777"] .wb-choice[data-choice=inside]');
      await p.page.click(".wb-settle");
      await p.page.waitForFunction(() => window.__zrTest.callsOf("detect_file").length === 2);
      assert.deepEqual(await p.calls("add_deny_terms_cmd"), [{ matterId: "m1", terms: ["110101199003077777"], kind: "auto" }]);
      assert.deepEqual(await p.page.evaluate(() => window.__zrTest.calls.map((c) => c.command).slice(-3)), ["add_deny_terms_cmd", "get_lexicon", "detect_file"]);
    },
  },
];
