import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { Language } from "../base/i18n";
import { LanguageProvider, useLanguage } from "./language";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
const host = document.createElement("div");
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.documentElement.lang = "en";
});

function Shown() {
  return <span>{useLanguage()}</span>;
}

function render(lang: Language) {
  root ??= createRoot(host);
  act(() => root!.render(<LanguageProvider lang={lang}><Shown /></LanguageProvider>));
}

describe("LanguageProvider", () => {
  it.each([
    ["zh", "zh-CN"],
    ["en", "en"],
  ] as const)("hands %s down and tags the page %s", (lang, tag) => {
    render(lang);
    expect(host.textContent).toBe(lang);
    expect(document.documentElement.lang).toBe(tag);
  });

  it("re-tags the page when the language switches", () => {
    render("en");
    render("zh");
    expect(document.documentElement.lang).toBe("zh-CN");
    render("en");
    expect(document.documentElement.lang).toBe("en");
  });
});
