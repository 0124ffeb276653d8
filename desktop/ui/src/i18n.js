// The page dictionary: four tables with the same keys, and how the page's language
// is chosen, remembered and handed to the core.
import zh from "./i18n/zh.js";
import en from "./i18n/en.js";
import es from "./i18n/es.js";
import fr from "./i18n/fr.js";
import { setUiLanguage } from "./commands.js";

export const LANGS = Object.freeze(["zh", "en", "es", "fr"]);
export const DICTIONARY = Object.freeze({ zh, en, es, fr });
export const LANG_STORAGE_KEY = "zoreradi-lang";

const isLang = (code) => typeof code === "string" && LANGS.includes(code);

// The key's text in the language; a key outside the dictionary gives nothing.
export function lookup(lang, key) {
  const table = DICTIONARY[lang];
  return table && Object.hasOwn(table, key) ? table[key] : undefined;
}

export function translator(lang) {
  return (key) => lookup(lang, key);
}

export function languageName(code) {
  return lookup(code, "langName");
}

// Fills {name} with values[name]; unknown names stay as written, and a filled value
// is never filled again.
export function fillPlaceholders(text, values = {}) {
  return String(text).replace(/\{(\w+)\}/g, (whole, name) =>
    Object.hasOwn(values, name) && values[name] !== undefined ? String(values[name]) : whole,
  );
}

function toCode(value) {
  const text = value === null || value === undefined ? "" : String(value);
  const head = text.trim().split(/[-_.@]/)[0].toLowerCase();
  return isLang(head) ? head : "en";
}

// stored: the page storage's value; system: the core's answer to system_language;
// webView: the web view's own language setting.
export function chooseLanguage(stored, system, webView) {
  if (isLang(stored)) return stored;
  return toCode(system !== null && system !== undefined ? system : webView);
}

export function readStoredLang(storage = globalThis.localStorage) {
  try {
    return storage?.getItem(LANG_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

export function storeLang(code, storage = globalThis.localStorage) {
  try {
    storage?.setItem(LANG_STORAGE_KEY, code);
  } catch {
    // a page storage that cannot be written only loses the remembered choice
  }
}

export function documentLang(code) {
  return code === "zh" ? "zh-CN" : code;
}

// Remembers the choice and tells the core; neither failure changes the page.
export function announceLang(code, storage) {
  storeLang(code, storage);
  setUiLanguage(code).catch(() => {});
}
