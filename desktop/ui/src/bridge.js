// The one module that talks to the window shell. The shell (or a test) installs
// `window.__zr` before the page's script runs:
//
//   invoke(command, args)      -> Promise of the answer; rejects with the failure value
//   channel(onMessage)         -> a token placed among the arguments; the shell calls
//                                 onMessage(index, payload) for each message, index from 0
//   listen(event, handler)     -> Promise of a listener id; handler(payload)
//   unlisten(event, id)
//   openDialog(options)        -> Promise of a path, a list of paths or null
//                                 options: { multiple, directory, filters: [{ name, extensions }] }
//   saveDialog(options)        -> Promise of a path or null; options: { defaultPath, filters }
//   onDragDrop(handler)        -> Promise of a function that stops listening;
//                                 handler({ type: "enter" | "over" | "drop" | "leave", paths })

function shell() {
  const zr = typeof window !== "undefined" ? window.__zr : undefined;
  if (!zr) throw new Error("the desktop bridge is not available");
  return zr;
}

export function invoke(command, args) {
  try {
    return Promise.resolve(shell().invoke(command, args ?? {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Hands channel messages on in the order the core sent them, each once, whatever
// order the shell delivers them in.
export function orderedReceiver(deliver) {
  let next = 0;
  const early = new Map();
  return (index, payload) => {
    if (!Number.isInteger(index) || index < next || early.has(index)) return;
    early.set(index, payload);
    while (early.has(next)) {
      const message = early.get(next);
      early.delete(next);
      next += 1;
      deliver(message);
    }
  };
}

export function channel(onMessage) {
  return shell().channel(orderedReceiver(onMessage ?? (() => {})));
}

export async function listen(event, handler) {
  const zr = shell();
  const id = await zr.listen(event, handler);
  return () => zr.unlisten(event, id);
}

export function openDialog(options) {
  return shell().openDialog(options);
}

export function saveDialog(options) {
  return shell().saveDialog(options);
}

export function onDragDrop(handler) {
  return Promise.resolve(shell().onDragDrop(handler));
}
