// Small stand-ins for helpers the page shell is to provide (asset URLs, the interface language and the
// reading-copy behaviour); the view imports them from here only, so they can move down into the shell.

import { useEffect, useState } from "react";

const ASSET_ORIGIN = "vesk-asset://localhost";

// The URL under which the web view reads a local file through the asset scheme.
export function toAssetUrl(path: string): string {
  const segments = path.replace(/\\/g, "/").split("/").map(encodeURIComponent);
  const joined = segments.join("/");
  return ASSET_ORIGIN + (joined.startsWith("/") ? joined : "/" + joined);
}

export type InterfaceLanguage = "en" | "zh";

function currentLanguage(): InterfaceLanguage {
  try {
    const stored = localStorage.getItem("nolt.lang");
    if (stored === "en" || stored === "zh") return stored;
  } catch {
    // Storage may be unavailable; the web view's language decides then.
  }
  return typeof navigator !== "undefined" && navigator.language?.toLowerCase().startsWith("zh") ? "zh" : "en";
}

export function useLanguage(): InterfaceLanguage {
  const [lang, setLang] = useState<InterfaceLanguage>(currentLanguage);
  useEffect(() => {
    const update = () => setLang(currentLanguage());
    window.addEventListener("storage", update);
    window.addEventListener("vesk:language", update);
    return () => {
      window.removeEventListener("storage", update);
      window.removeEventListener("vesk:language", update);
    };
  }, []);
  return lang;
}

// On a copy inside the element, the clipboard gets the selection's plain text and HTML.
export function bindReadingCopy(element: HTMLElement): () => void {
  const onCopy = (e: ClipboardEvent) => {
    const selection = element.ownerDocument.getSelection();
    if (!selection || selection.isCollapsed || !e.clipboardData) return;
    const range = selection.getRangeAt(0);
    if (!element.contains(range.commonAncestorContainer)) return;
    const holder = element.ownerDocument.createElement("div");
    holder.appendChild(range.cloneContents());
    e.clipboardData.setData("text/plain", selection.toString());
    e.clipboardData.setData("text/html", holder.innerHTML);
    e.preventDefault();
  };
  element.addEventListener("copy", onCopy);
  return () => element.removeEventListener("copy", onCopy);
}
