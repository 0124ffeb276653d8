// Page storage: every read and write is guarded; a failure counts as no value.
export const LAST_MATTER_KEY = "zoreradi-last-matter";
export const REVIEW_VIEW_KEY = "zoreradi-review-view";
export const REVIEW_VIEWS = Object.freeze(["original", "redacted", "compare"]);

export function readStored(key, storage = globalThis.localStorage) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key, value, storage = globalThis.localStorage) {
  try {
    storage?.setItem(key, value);
  } catch {
    // ignored: only the remembered choice is lost
  }
}

export function removeStored(key, storage = globalThis.localStorage) {
  try {
    storage?.removeItem(key);
  } catch {
    // ignored
  }
}

export function storedReviewView(storage) {
  const value = readStored(REVIEW_VIEW_KEY, storage);
  return value === "redacted" || value === "compare" ? value : "original";
}

export function rememberMatter(id, storage) {
  if (id !== null && id !== undefined) writeStored(LAST_MATTER_KEY, id, storage);
}

export function forgetMatter(id, storage) {
  if (readStored(LAST_MATTER_KEY, storage) === id) removeStored(LAST_MATTER_KEY, storage);
}

export const lastMatter = (storage) => readStored(LAST_MATTER_KEY, storage);
