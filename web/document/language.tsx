import { createContext, useContext, type ReactNode } from "react";
import { translatorFor, type Language, type Translator } from "../base/i18n";

// The interface language reaches components through context, so a switch re-renders them all at once.
const LanguageContext = createContext<Language>("zh");

export function LanguageProvider({ lang, children }: { lang: Language; children: ReactNode }) {
  return <LanguageContext.Provider value={lang}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): Language {
  return useContext(LanguageContext);
}

export function useTranslator(): Translator {
  return translatorFor(useContext(LanguageContext));
}
