import { createContext, useContext, useLayoutEffect, type ReactNode } from "react";
import { translatorFor, type Language, type Translator } from "../base/i18n";

// The interface language reaches components through context, so a switch re-renders them all at once.
const LanguageContext = createContext<Language>("zh");

// The page is tagged with the interface language because the face of its Chinese characters follows the
// tag: fontconfig gives text tagged Simplified Chinese the Simplified Chinese forms of a pan-CJK font, and
// other text (the page used to say "en" whatever the language) its Japanese forms.
const PAGE_LANG: Readonly<Record<Language, string>> = { zh: "zh-CN", en: "en" };

export function LanguageProvider({ lang, children }: { lang: Language; children: ReactNode }) {
  // Before the first paint, so no frame shows the other forms.
  useLayoutEffect(() => {
    document.documentElement.lang = PAGE_LANG[lang];
  }, [lang]);
  return <LanguageContext.Provider value={lang}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): Language {
  return useContext(LanguageContext);
}

export function useTranslator(): Translator {
  return translatorFor(useContext(LanguageContext));
}
