import { createRoot } from "react-dom/client";
import "./styles.css";
import { systemLanguage, setUiLanguage } from "./commands.js";
import { chooseLanguage, documentLang, readStoredLang } from "./i18n.js";
import { LangProvider } from "./lang.jsx";
import { App } from "./app.jsx";

async function start() {
  const system = await systemLanguage().catch(() => null);
  let webView = null;
  try {
    webView = navigator.language;
  } catch {
    webView = null;
  }
  const lang = chooseLanguage(readStoredLang(), system, webView);
  document.documentElement.lang = documentLang(lang);
  setUiLanguage(lang).catch(() => {});
  createRoot(document.getElementById("root")).render(
    <LangProvider initial={lang}>
      <App />
    </LangProvider>,
  );
}

start();
