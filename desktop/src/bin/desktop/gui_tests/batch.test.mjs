// End-to-end runs of the batch and restore views through the real window: a folder of small text
// files dropped on the batch view runs to its summary, and one output goes back through Restore.
// Dialogs cannot be driven, so paths reach the page as the shell hands it a drop.
//
// usage: node --test batch.test.mjs   (under xvfb-run; ZR_DESKTOP_EXE; needs WebKitWebDriver,
// dbus-daemon and gnome-keyring-daemon)
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { missingTools } from "./scratch.mjs";
import { batchOutputs, clickWhenReady, drop, firstOf, runBatch, textOf, waitFor, withInstall as run } from "./page_driver.mjs";

const program = process.env.ZR_DESKTOP_EXE;
const COMMANDS = ["expand_batch_inputs", "start_batch", "check_refill", "refill_file", "create_matter"];
let skipReason = null;

before(() => {
  assert.ok(program && existsSync(program), `no program at ${program}`);
  skipReason = missingTools();
});

const LETTERS = {
  "a.txt": "Dear Mr. Carter,\n\nPlease write to john.carter@example.com or call +1 415 555 0134.\n",
  "b.txt": "Invoice for maria.lopez@example.org, phone +44 20 7946 0958.\n",
  "c.txt": "Meeting notes: contact anna.berg@example.net before Friday.\n",
};

const withInstall = (t, body) => run(t, { program, skip: skipReason, commands: COMMANDS, ready: ".wb-tabs" }, body);

test("a folder of three text files runs to its summary; one output restores to its input", (t) =>
  withInstall(t, async (s, install) => {
    const folder = join(install.docs, "letters");
    mkdirSync(folder);
    for (const [name, text] of Object.entries(LETTERS)) writeFileSync(join(folder, name), text);

    await runBatch(s, folder, Object.keys(LETTERS).length, "Letters");
    assert.equal(await textOf(s, ".wb-batch-summary-line"), "3 done, 0 skipped, 0 failed, 0 cancelled, 3 in all.");
    const summary = (await textOf(s, ".wb-batch-summary-paths")).match(/^Summary: (.+?\.json) \(/)[1];
    // The three summary files are whole: the JSON parses and names every input, the Word file is a
    // zip package and the PDF starts with its header.
    const heads = { ".json": null, ".docx": "PK\x03\x04", ".pdf": "%PDF-" };
    for (const [ext, head] of Object.entries(heads)) {
      const path = summary.replace(/\.json$/, ext);
      assert.ok(existsSync(path), `no summary file ${path}`);
      const bytes = readFileSync(path);
      if (head) assert.equal(bytes.subarray(0, head.length).toString("latin1"), head, `${path} is not whole`);
      else for (const name of Object.keys(LETTERS)) assert.ok(JSON.stringify(JSON.parse(bytes.toString("utf8"))).includes(name), `${name} is not in ${path}`);
    }
    // Each row's input and output, by the input's file name.
    const outputs = await batchOutputs(s);
    assert.deepEqual(Object.keys(outputs).sort(), Object.keys(LETTERS));
    for (const [name, original] of Object.entries(LETTERS)) {
      const out = outputs[name];
      assert.ok(out && existsSync(out), `no output for ${name}: ${out}`);
      const written = readFileSync(out, "utf8");
      assert.notEqual(written, original, `${name} is not redacted`);
      assert.ok(!written.includes("@example."), `an address is still in ${out}`);
      assert.equal(readFileSync(join(folder, name), "utf8"), original, `${name} was changed`);
    }

    await s.click(".wb-tab[data-view=refill]");
    await waitFor(s, ".wb-refill-button");
    const redacted = readFileSync(outputs["a.txt"], "utf8");
    await drop(s, [outputs["a.txt"]]);
    const restored = await firstOf(s, [".wb-refill-done", ".wb-refill-ask", ".wb-alert"]);
    assert.equal(restored, ".wb-refill-done", `no restore: ${await textOf(s, ".wb-alert-text, .wb-refill-ask")}`);
    const path = await textOf(s, ".wb-refill-path");
    assert.match(path, /\/Restored\/.*refilled\.txt$/);
    assert.equal(readFileSync(path, "utf8"), LETTERS["a.txt"]);
    assert.equal(readFileSync(outputs["a.txt"], "utf8"), redacted, "the restored file was changed");

    // The same output with its first placeholder lower-cased by an edit: the window lists it with the
    // placeholder it stands for and its line before restoring, and keeps it as it stands.
    const placeholder = redacted.match(/\[[^\]]+\]/)[0];
    const lowered = placeholder.toLowerCase();
    const line = redacted.slice(0, redacted.indexOf(placeholder)).split("\n").length;
    mkdirSync(join(install.docs, "edited"));
    const edited = join(install.docs, "edited", "a.txt");
    writeFileSync(edited, redacted.replace(placeholder, lowered));
    await drop(s, [edited]);
    const asked = await firstOf(s, [".wb-refill-ask", ".wb-refill-done", ".wb-alert"]);
    assert.equal(asked, ".wb-refill-ask", `no question: ${await textOf(s, ".wb-alert-text, .wb-refill-done")}`);
    assert.equal(await textOf(s, ".wb-refill-ask .wb-card-title"), "Some substitute names in this file were changed");
    assert.equal(await textOf(s, ".wb-refill-altered"), `${lowered} → ${placeholder}line ${line}`);
    await clickWhenReady(s, ".wb-refill-anyway");
    await waitFor(s, ".wb-refill-done-altered");
    const kept = readFileSync(await textOf(s, ".wb-refill-path"), "utf8");
    assert.ok(kept.includes(lowered), `the altered placeholder was not kept: ${kept}`);
  }));
