// Links inside Office documents: only web, mail and in-document addresses survive; anything else (script,
// file, data and unknown schemes) loses its address. External links go to the system's handler, so a
// document can never navigate the page that holds the command channel.
import { openExternalUrl } from "../base/opener";

const ALLOWED = new Set(["http:", "https:", "mailto:"]);

export function safeDocumentHref(href: string): string | null {
  const text = href.trim();
  if (text.startsWith("#")) return text;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  return ALLOWED.has(url.protocol) ? url.href : null;
}

// Follows a link clicked in a document: an in-document anchor scrolls to its target, an external address
// opens outside. Answers whether the link was followed.
export function openDocumentLink(href: string): boolean {
  const safe = safeDocumentHref(href);
  if (safe === null) return false;
  if (safe.startsWith("#")) {
    let id = safe.slice(1);
    try {
      id = decodeURIComponent(id);
    } catch {
      // A stray "%" is part of the name.
    }
    if (!id) return false;
    const target = document.getElementById(id) ?? document.getElementsByName(id)[0] ?? null;
    target?.scrollIntoView({ block: "start" });
    return target !== null;
  }
  void openExternalUrl(safe).catch(() => {});
  return true;
}
