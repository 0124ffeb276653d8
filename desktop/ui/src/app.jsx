import { LANGS, languageName } from "./i18n.js";
import { useLang } from "./lang.jsx";

export function LanguageSelect() {
  const { lang, setLang } = useLang();
  return (
    <select
      className="wb-lang"
      title="Language"
      aria-label="Language"
      value={lang}
      onChange={(e) => setLang(e.target.value)}
    >
      {LANGS.map((code) => (
        <option key={code} value={code}>
          {languageName(code)}
        </option>
      ))}
    </select>
  );
}

export function App() {
  const { t } = useLang();
  return (
    <div className="wb-page">
      <header className="wb-header">
        <h1 className="wb-title">{t("appTitle")}</h1>
        <LanguageSelect />
      </header>
      <main className="wb-main">
        <p className="wb-tagline">{t("tagline")}</p>
      </main>
    </div>
  );
}
