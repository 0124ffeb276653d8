// The page side of the desktop bridge, run before any script of the page. It gives the page
// window.__zr (invoke, channel, listen, unlisten, openDialog, saveDialog, onDragDrop) and nothing else;
// the shell answers through window.__zrReceive.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zr;
  if (!handler || window.__zr) return;
  const post = (message) => handler.postMessage(JSON.stringify(message));

  let nextId = 1;
  const pending = new Map();
  const channels = new Map();
  const listeners = new Map();
  const drops = new Set();

  function call(message) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        post({ ...message, id });
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function bytes(base64) {
    const text = atob(base64);
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out;
  }

  function receive(m) {
    switch (m.k) {
      case "a": {
        const p = pending.get(m.id);
        if (!p) return;
        pending.delete(m.id);
        for (const c of m.ch || []) channels.delete(c);
        if (m.ok) p.resolve("b64" in m ? bytes(m.b64) : m.v);
        else p.reject(m.v);
        return;
      }
      case "p": {
        const onMessage = channels.get(m.ch);
        if (onMessage) onMessage(m.i, m.v);
        return;
      }
      case "e":
        for (const h of [...(listeners.get(m.name)?.values() ?? [])]) {
          try {
            h(m.v);
          } catch (e) {
            console.error(e);
          }
        }
        return;
      case "d":
        for (const h of [...drops]) {
          try {
            h({ type: m.type, paths: m.paths || [] });
          } catch (e) {
            console.error(e);
          }
        }
        return;
    }
  }

  const zr = Object.freeze({
    invoke(command, args) {
      const a = args ?? {};
      const ch = [];
      for (const v of Object.values(a)) {
        if (v && typeof v === "object" && Number.isInteger(v.__channel)) ch.push(v.__channel);
      }
      return call({ k: "invoke", command: String(command), args: a }).finally(() => {
        for (const c of ch) channels.delete(c);
      });
    },
    channel(onMessage) {
      const id = nextId++;
      channels.set(id, typeof onMessage === "function" ? onMessage : () => {});
      return Object.freeze({ __channel: id });
    },
    listen(event, h) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, h);
      return Promise.resolve(id);
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
    openDialog(options) {
      return call({ k: "open", options: options ?? {} });
    },
    saveDialog(options) {
      return call({ k: "save", options: options ?? {} });
    },
    onDragDrop(h) {
      drops.add(h);
      return Promise.resolve(() => drops.delete(h));
    },
  });

  Object.defineProperty(window, "__zr", { value: zr, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__zrReceive", {
    value: (m) => receive(m),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
