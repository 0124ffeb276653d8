// A scripted stand-in for the window shell's bridge. It is injected into the page
// before the page's script runs (and loaded by the unit tests under Node), answers
// commands from the scenario, records every call and checks each call's argument
// keys against the command contract.
//
// scenario:
//   contract  { command: [argument keys] }       unknown commands are rejected
//   answers   { command: value | { $reject: value } | { $never: true } | [value, ...] }
//             a list answers the calls in turn, its last entry standing for the rest;
//             { $delay: ms, $value | $reject } answers after ms; { $hold: true } waits
//             for window.__zrTest.release(command, { $value } | { $reject })
//   progress  { command: [[index, message], ...] } sent on the call's channel first
//   dialogs   [answer, ...]                       one per dialog, in order; then null;
//                                                  { $never: true } never answers
//   storage   { key: value }                      page storage written before start
globalThis.installTestBridge = function installTestBridge(scenario) {
  const s = scenario || {};
  const contract = s.contract || {};
  const answers = s.answers || {};
  const seen = {};
  const channels = new Map();
  const listeners = new Map();
  const drops = new Set();
  const held = new Map();
  let nextId = 1;

  const state = {
    calls: [],
    keyErrors: [],
    dialogs: [],
    emit(event, payload) {
      for (const handler of listeners.get(event)?.values() ?? []) handler(payload);
    },
    drop(event) {
      for (const handler of drops) handler(event);
    },
    progress(channelId, index, payload) {
      channels.get(channelId)?.(index, payload);
    },
    listening(event) {
      return listeners.get(event)?.size ?? 0;
    },
    release(command, outcome) {
      const waiting = held.get(command) ?? [];
      const next = waiting.shift();
      if (!next) return false;
      if (outcome && Object.hasOwn(outcome, "$reject")) next.reject(plain(outcome.$reject));
      else next.resolve(plain(outcome?.$value));
      return true;
    },
    callsOf(command) {
      return state.calls.filter((c) => c.command === command);
    },
  };

  if (s.storage && typeof localStorage !== "undefined") {
    for (const [k, v] of Object.entries(s.storage)) localStorage.setItem(k, v);
  }

  function answer(command) {
    let a = Object.hasOwn(answers, command) ? answers[command] : null;
    if (Array.isArray(a)) {
      const n = seen[command] ?? 0;
      seen[command] = n + 1;
      a = a[Math.min(n, a.length - 1)];
    }
    return a;
  }

  function dialogAnswer() {
    const a = (s.dialogs || []).shift() ?? null;
    return a && a.$never ? new Promise(() => {}) : Promise.resolve(plain(a));
  }

  function plain(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  globalThis.window = globalThis.window || globalThis;
  window.__zrTest = state;
  window.__zr = {
    invoke(command, args) {
      const keys = Object.keys(args || {}).sort();
      state.calls.push({ command, args: plain(args) });
      if (!Object.hasOwn(contract, command)) {
        return Promise.reject(`command ${command} not found`);
      }
      const want = [...contract[command]].sort();
      if (keys.join(",") !== want.join(",")) {
        state.keyErrors.push({ command, sent: keys, expected: want });
      }
      const token = args && args.onProgress;
      if (token && s.progress && s.progress[command]) {
        for (const [index, message] of s.progress[command]) state.progress(token.__channel, index, message);
      }
      const a = answer(command);
      if (a && typeof a === "object" && !Array.isArray(a)) {
        if (Object.hasOwn(a, "$reject") && !Object.hasOwn(a, "$delay")) return Promise.reject(plain(a.$reject));
        if (a.$never) return new Promise(() => {});
        if (a.$hold) {
          return new Promise((resolve, reject) => {
            if (!held.has(command)) held.set(command, []);
            held.get(command).push({ resolve, reject });
          });
        }
        if (Object.hasOwn(a, "$delay")) {
          return new Promise((resolve, reject) =>
            setTimeout(() => (Object.hasOwn(a, "$reject") ? reject(plain(a.$reject)) : resolve(plain(a.$value))), a.$delay),
          );
        }
      }
      return Promise.resolve(plain(a));
    },
    channel(onMessage) {
      const id = nextId++;
      channels.set(id, onMessage);
      return { __channel: id };
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(id);
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
    openDialog(options) {
      state.dialogs.push({ kind: "open", options: plain(options) });
      return dialogAnswer();
    },
    saveDialog(options) {
      state.dialogs.push({ kind: "save", options: plain(options) });
      return dialogAnswer();
    },
    onDragDrop(handler) {
      drops.add(handler);
      return Promise.resolve(() => drops.delete(handler));
    },
  };
  return state;
};
