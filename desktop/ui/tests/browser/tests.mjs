// Browser flows. Each test opens the page with a scenario for the scripted bridge.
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
