// A fresh installation for one run of the desktop program: a scratch HOME with its own XDG folders,
// a private D-Bus session bus and a gnome-keyring-daemon on it whose login keyring is unlocked, so
// the vault keeps its key in a Secret Service that nothing else shares.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const KEYRING_PASSWORD = "scratch-keyring-password";

// The environment of the run: this process's, with the folders and the bus of the scratch home and
// nothing that leads to the user's own session.
function scratchEnv(home) {
  const env = { ...process.env };
  for (const name of ["DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL", "WAYLAND_DISPLAY", "SSH_AUTH_SOCK"]) delete env[name];
  return {
    ...env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    // A program still exiting would go on writing its shader cache into the folder being removed.
    MESA_SHADER_CACHE_DISABLE: "true",
  };
}

// Reads the first line a child writes to its standard output.
function firstLine(child, timeoutMs) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("no answer from dbus-daemon")), timeoutMs);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`dbus-daemon stopped at start (${code})`));
    });
  });
}

function secretServiceUp(env) {
  const r = spawnSync(
    "dbus-send",
    ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
    { env, encoding: "utf8", timeout: 2000 },
  );
  return r.status === 0 && /boolean true/.test(r.stdout);
}

// Why this machine cannot make a scratch installation, or null when it can.
export function missingTools() {
  for (const tool of ["dbus-daemon", "dbus-send", "gnome-keyring-daemon"]) {
    if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) return `${tool} is not installed (scripts/setup)`;
  }
  return null;
}

export class ScratchInstall {
  static async create() {
    const home = mkdtempSync(join(tmpdir(), "zr-flow-"));
    for (const dir of ["data", "config", "cache", "run", "docs"]) mkdirSync(join(home, dir));
    chmodSync(join(home, "run"), 0o700);
    const install = new ScratchInstall(home);
    try {
      await install.startBus();
      await install.startKeyring();
    } catch (e) {
      install.stop();
      throw e;
    }
    return install;
  }

  constructor(home) {
    this.home = home;
    this.docs = join(home, "docs");
    this.env = scratchEnv(home);
    this.children = [];
  }

  async startBus() {
    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], {
      env: this.env,
      stdio: ["ignore", "pipe", "ignore"],
    });
    this.children.push(bus);
    this.env.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus, 5000);
  }

  async startKeyring() {
    const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
      env: this.env,
      stdio: ["pipe", "ignore", "ignore"],
    });
    this.children.push(keyring);
    keyring.stdin.end(KEYRING_PASSWORD);
    const end = Date.now() + 10000;
    while (Date.now() < end) {
      if (keyring.exitCode !== null) throw new Error(`gnome-keyring-daemon stopped at start (${keyring.exitCode})`);
      if (secretServiceUp(this.env)) return;
      await sleep(50);
    }
    throw new Error("gnome-keyring-daemon did not offer the Secret Service within 10 seconds");
  }

  // Runs a program of the installation (the command-line tool) in the run's environment.
  run(program, args) {
    return spawnSync(program, args, { env: this.env, encoding: "utf8", timeout: 60000 });
  }

  stop() {
    for (const child of this.children.reverse()) {
      if (child.exitCode === null) child.kill("SIGTERM");
    }
    this.children = [];
    // The program may still be writing its caches while it exits: retry until the folder is gone.
    rmSync(this.home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}
