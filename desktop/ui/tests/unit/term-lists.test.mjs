import { test } from "node:test";
import assert from "node:assert/strict";
import { clearTerms, removeTerm } from "../../src/views/term-lists.js";

// A core that answers each list command with the list it changed and records the calls.
function fakeCore() {
  const calls = [];
  const answer = (name, value) => async (...args) => {
    calls.push([name, ...args]);
    return value;
  };
  return {
    calls,
    removeLexiconTerm: answer("remove", { deny: ["Old"], allow: [], denyKinds: {} }),
    removeGlobalAllowTerm: answer("removeGlobal", ["Acme"]),
    clearLexicon: answer("clear", { deny: [], allow: [], denyKinds: {} }),
  };
}

function hooks() {
  const seen = [];
  return {
    seen,
    setLexicon: (l) => seen.push(["lexicon", l.deny.join(",")]),
    setGlobalAllow: (l) => seen.push(["global", l.join(",")]),
    forgetListed: () => seen.push(["forget"]),
    redetect: async () => seen.push(["redetect"]),
  };
}

test("removing or clearing a term detects again only while a file's review is loaded", async () => {
  const cases = [
    ["deny removed, file loaded", (c, h) => removeTerm(c, { matterId: "m1", list: "deny", term: "Zed", loaded: true }, h),
      [["lexicon", "Old"], ["forget"], ["redetect"]]],
    ["deny removed, no file", (c, h) => removeTerm(c, { matterId: "m1", list: "deny", term: "Zed", loaded: false }, h),
      [["lexicon", "Old"], ["forget"]]],
    ["allow removed, no file", (c, h) => removeTerm(c, { matterId: "m1", list: "allow", term: "Li", loaded: false }, h),
      [["lexicon", "Old"]]],
    ["global removed, file loaded", (c, h) => removeTerm(c, { matterId: null, list: "global", term: "X", loaded: true }, h),
      [["global", "Acme"], ["redetect"]]],
    ["no matter: nothing", (c, h) => removeTerm(c, { matterId: null, list: "deny", term: "Zed", loaded: true }, h), []],
    ["deny cleared, no file", (c, h) => clearTerms(c, { matterId: "m1", list: "deny", loaded: false }, h),
      [["lexicon", ""], ["forget"]]],
  ];
  for (const [name, run, want] of cases) {
    const h = hooks();
    await run(fakeCore(), h);
    assert.deepEqual(h.seen, want, name);
  }
});

test("a failed removal changes nothing and does not detect again", async () => {
  const core = { removeLexiconTerm: async () => Promise.reject(new Error("vault locked")) };
  const h = hooks();
  await assert.rejects(removeTerm(core, { matterId: "m1", list: "deny", term: "Zed", loaded: true }, h), /vault locked/);
  assert.deepEqual(h.seen, []);
});
