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
  async click(css) {
    return this.req("POST", `/element/${await this.find(css)}/click`, {});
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
