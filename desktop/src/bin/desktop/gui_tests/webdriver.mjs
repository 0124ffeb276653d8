// A small WebDriver client for WebKitWebDriver: starts the driver, opens sessions on a given browser
// program and runs scripts in its window.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

const W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Driver {
  // `env`, when given, is the whole environment of the driver and of the programs it starts.
  static async start(driverPath = "WebKitWebDriver", { env } = {}) {
    const port = await freePort();
    const child = spawn(driverPath, [`--port=${port}`], { stdio: "ignore", env: env ?? process.env });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${driver.base}/status`);
        if (r.ok) return driver;
      } catch {
        // not listening yet
      }
      await sleep(50);
    }
    child.kill();
    throw new Error("WebKitWebDriver did not start");
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
  }

  async request(method, path, body) {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) {
      const e = new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
      e.webdriver = json.value;
      throw e;
    }
    return json.value;
  }

  // A session on `binary` started with --automation and `args` (WebKitWebDriver passes only the
  // arguments it is given; it sets WEBKIT_INSPECTOR_SERVER itself). `wrap`, when given, is a program
  // and its arguments that start `binary` in turn (strace).
  async session(binary, args = [], { wrap = [] } = {}) {
    const command = [...wrap, binary, "--automation", ...args];
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: command[0], args: command.slice(1) },
        // A refused navigation never finishes loading: give up on it quickly.
        timeouts: { pageLoad: 5000, script: 30000, implicit: 0 } } },
    });
    return new Session(this, value.sessionId);
  }

  stop() {
    this.child.kill();
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
    this.retries = 0;
  }
  req(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }
  url() {
    return this.req("GET", "/url");
  }
  go(url) {
    return this.req("POST", "/url", { url });
  }
  handles() {
    return this.req("GET", "/window/handles");
  }
  run(script, ...args) {
    return this.req("POST", "/execute/sync", { script, args });
  }
  // `script` is the body of an async function; its result is the answer.
  runAsync(script, ...args) {
    const body = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1))
        .then((v) => done({ ok: v }), (e) => done({ error: String(e && e.message ? e.message : e) }));`;
    return this.req("POST", "/execute/async", { script: body, args }).then((r) => {
      if (r && "error" in r) throw new Error(r.error);
      return r?.ok;
    });
  }
  async find(css) {
    const e = await this.req("POST", "/element", { using: "css selector", value: css });
    if (!e || !e[W3C_ELEMENT]) throw new Error(`no element ${css}: ${JSON.stringify(e)}`);
    return e[W3C_ELEMENT];
  }
  // WebDriver clicks at the point where the element stood: a layout still moving (a block arriving
  // late on a loaded machine) can take the press or the release elsewhere, and the click is lost. So
  // the element is clicked once it has stood still for two polls, and clicked again (at most twice
  // more) only when no click event reached it; each such retry is counted in `retries` and said on
  // standard error, so a test can refuse a page that moved under a click.
  async click(css) {
    for (let attempt = 0; ; attempt++) {
      await this.settled(css);
      const { answer, reached } = await this.clickOnce(css);
      if (attempt === 2 || reached) return answer;
      this.retries += 1;
      process.stderr.write(`# the click on ${css} did not reach it (the layout moved): clicking again\n`);
    }
  }
  // One WebDriver click on the element of `css` as it stands now, without waiting for it to stand
  // still: answers the driver's answer and whether the click event reached the element.
  async clickOnce(css) {
    const id = await this.find(css);
    const element = { [W3C_ELEMENT]: id };
    await this.run(
      "window.__zrClicked = false; arguments[0].addEventListener('click', () => { window.__zrClicked = true; }, { once: true, capture: true });",
      element,
    );
    const answer = await this.req("POST", `/element/${id}/click`, {});
    return { answer, reached: await this.clicked() };
  }
  // Whether the click event of the last click reached its element; a click the page handles by
  // leaving or reloading it answers true.
  async clicked() {
    for (let i = 0; i < 5; i++) {
      if ((await this.run("return window.__zrClicked !== false").catch(() => true)) !== false) return true;
      await sleep(50);
    }
    return false;
  }
  // Waits (up to `timeoutMs`) until the element of `css` has the same box in two polls 100 ms apart.
  async settled(css, timeoutMs = 5000) {
    const box = `const e = document.querySelector(${JSON.stringify(css)}); if (!e) return null;
      const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height, window.scrollX, window.scrollY].join(",");`;
    const end = Date.now() + timeoutMs;
    let before = null;
    while (Date.now() < end) {
      const now = await this.run(box).catch(() => null);
      if (now !== null && now === before) return;
      before = now;
      await sleep(100);
    }
  }
  // Polls `script` (sync) until it answers a truthy value.
  async until(script, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const v = await this.run(script).catch(() => null);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await sleep(50);
    }
  }
  close() {
    return this.driver.request("DELETE", `/session/${this.id}`);
  }
}

export { sleep };
