import { DOCUMENT_EXTENSIONS } from "../commands.js";

// The text after the last dot that no slash or backslash follows, lower-cased.
export function extensionOf(path) {
  const dot = path.lastIndexOf(".");
  if (dot < 0 || /[/\\]/.test(path.slice(dot + 1))) return "";
  return path.slice(dot + 1).toLowerCase();
}

export const baseName = (path) => path.split(/[/\\]/).pop();

// One file of the accepted types, or the alert that refuses the drop.
function oneFile(accepted, take, refuse) {
  return (paths) => {
    if (paths.length > 1) return refuse("dropOneFile", {});
    const [path] = paths;
    if (!accepted.includes(extensionOf(path))) return refuse("dropWrongType", { name: baseName(path) });
    return take(path);
  };
}

// The drop handler of the page as it is now, or null when nothing takes a drop.
export function dropTarget(page, handlers, refuse) {
  if (page.busyKey !== null && page.busyKey !== undefined) return null;
  switch (page.view) {
    case "home":
      return page.homeStep === 1 || page.homeStep === 2 ? oneFile(DOCUMENT_EXTENSIONS, handlers.pickFile, refuse) : null;
    case "batch":
      return page.batchRunning ? null : (paths) => handlers.addBatchInputs(paths);
    case "refill":
      return page.matterId ? oneFile(DOCUMENT_EXTENSIONS, handlers.refillFile, refuse) : null;
    case "verify":
      return oneFile(["json", "pdf"], handlers.verifyFile, refuse);
    default:
      return null;
  }
}
