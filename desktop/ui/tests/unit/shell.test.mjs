import { test } from "node:test";
import assert from "node:assert/strict";
import { baseName, dropTarget, extensionOf } from "../../src/shell/drops.js";
import { orderMatters, searchMatters } from "../../src/shell/matter-order.js";
import { forgetMatter, lastMatter, rememberMatter, storedReviewView } from "../../src/shell/storage.js";

function memoryStorage(initial = {}) {
  const m = new Map(Object.entries(initial));
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), m };
}

test("extensions and names of dropped paths", () => {
  const cases = [
    ["/a/b/File.DOCX", "docx", "File.DOCX"],
    ["/a/b.d/file", "", "file"],
    ["C:\\x.y\\report.PDF", "pdf", "report.PDF"],
    ["/a/.hidden", "hidden", ".hidden"],
    ["noext", "", "noext"],
  ];
  for (const [path, ext, name] of cases) {
    assert.equal(extensionOf(path), ext, path);
    assert.equal(baseName(path), name, path);
  }
});

test("drop routing", () => {
  const seen = [];
  const handlers = {
    pickFile: (p) => seen.push(["pick", p]),
    addBatchInputs: (p) => seen.push(["batch", p]),
    refillFile: (p) => seen.push(["refill", p]),
    verifyFile: (p) => seen.push(["verify", p]),
  };
  const refuse = (key, values) => seen.push([key, values]);
  const page = { view: "home", busyKey: null, homeStep: 1, batchRunning: false, matterId: "m" };
  const cases = [
    [page, ["/a.docx", "/b.docx"], [["dropOneFile", {}]]],
    [page, ["/x/photo.png"], [["dropWrongType", { name: "photo.png" }]]],
    [page, ["/x/a.EML"], [["pick", "/x/a.EML"]]],
    [{ ...page, homeStep: 2 }, ["/a.md"], [["pick", "/a.md"]]],
    [{ ...page, view: "batch" }, ["/d", "/a.png"], [["batch", ["/d", "/a.png"]]]],
    [{ ...page, view: "refill" }, ["/a.docx"], [["refill", "/a.docx"]]],
    [{ ...page, view: "verify" }, ["/r.report.json"], [["verify", "/r.report.json"]]],
    [{ ...page, view: "verify" }, ["/r.docx"], [["dropWrongType", { name: "r.docx" }]]],
  ];
  for (const [state, paths, want] of cases) {
    seen.length = 0;
    dropTarget(state, handlers, refuse)(paths);
    assert.deepEqual(seen, want, JSON.stringify([state, paths]));
  }
  for (const state of [
    { ...page, busyKey: "detect" },
    { ...page, homeStep: 3 },
    { ...page, view: "settings" },
    { ...page, view: "batch", batchRunning: true },
    { ...page, view: "refill", matterId: null },
  ]) {
    assert.equal(dropTarget(state, handlers, refuse), null, JSON.stringify(state));
  }
});

test("matter order and search", () => {
  const m = (id, createdUnix, name = id) => ({ id, name, createdUnix, style: "auto" });
  const list = [m("a", 300), m("old", 100), m("b", 300), m("c", 500)];
  assert.deepEqual(orderMatters(list, "old").map((x) => x.id), ["old", "c", "a", "b"]);
  assert.deepEqual(orderMatters(list, null).map((x) => x.id), ["c", "a", "b", "old"]);
  const named = [m("1", 1, "Smith v. Acme Ltd"), m("2", 2, "Jones")];
  assert.deepEqual(searchMatters(named, "  SMITH ").map((x) => x.id), ["1"]);
  assert.deepEqual(searchMatters(named, "   ").map((x) => x.id), ["1", "2"]);
  assert.deepEqual(searchMatters(named, "zzz"), []);
});

test("page storage keys", () => {
  const s = memoryStorage({ "zoreradi-review-view": "compare" });
  assert.equal(storedReviewView(s), "compare");
  for (const stored of ["redacted", "compare"]) assert.equal(storedReviewView(memoryStorage({ "zoreradi-review-view": stored })), stored);
  for (const stored of ["Compare", "", "x"]) assert.equal(storedReviewView(memoryStorage({ "zoreradi-review-view": stored })), "original");
  assert.equal(storedReviewView(memoryStorage()), "original");

  rememberMatter("m1", s);
  assert.equal(lastMatter(s), "m1");
  forgetMatter("m2", s);
  assert.equal(lastMatter(s), "m1");
  forgetMatter("m1", s);
  assert.equal(lastMatter(s), null);
  rememberMatter(null, s);
  assert.equal(lastMatter(s), null);

  const broken = { getItem: () => { throw new Error("x"); }, setItem: () => { throw new Error("x"); }, removeItem: () => { throw new Error("x"); } };
  assert.equal(storedReviewView(broken), "original");
  assert.equal(lastMatter(broken), null);
  assert.doesNotThrow(() => { rememberMatter("m", broken); forgetMatter("m", broken); });
});
