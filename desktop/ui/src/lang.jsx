import { createContext, useCallback, useContext, useMemo, useState } from "react";
import { announceLang, documentLang, translator } from "./i18n.js";

const LangContext = createContext({ lang: "en", t: translator("en"), setLang: () => {} });

export function LangProvider({ initial, children }) {
  const [lang, setLangState] = useState(initial);
  const setLang = useCallback((code) => {
    setLangState(code);
    document.documentElement.lang = documentLang(code);
    announceLang(code);
  }, []);
  const value = useMemo(() => ({ lang, t: translator(lang), setLang }), [lang, setLang]);
  return <LangContext.Provider value={value}>{children}</LangContext.Provider>;
}

export function useLang() {
  return useContext(LangContext);
}
