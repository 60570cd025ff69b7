// Which addresses the editor accepts as links, and what a paste of plain text that looks like one becomes.
// Pure, so the paste and link code can share one answer.

export type BlockedProtocol = "javascript" | "vbscript" | "data" | "control" | "credentials";

export type UrlPasteDecision =
  | { kind: "pass-through" }
  | { kind: "blocked-url"; protocol: BlockedProtocol }
  | { kind: "safe-url"; href: string; selection: "caret" | "text" };

const CONTROL = /[\u0000-\u001f\u007f]/;
// Tab, line feed and carriage return may stand in pasted text; the other control characters may not.
const PASTED_CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;
const SCRIPT_SCHEME = /^\s*(javascript|vbscript|data)\s*:/i;
const HTTP_START = /^https?:\/\//i;

function parsedUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function isHttpWithHost(url: URL): boolean {
  return (url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "";
}

// An address that may be stored as a plain link, opened or fetched: http(s), a host, no credentials.
export function safeHttpHref(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "" || CONTROL.test(trimmed)) return null;
  const url = parsedUrl(trimmed);
  if (!url || !isHttpWithHost(url) || url.username !== "" || url.password !== "") return null;
  return url.href;
}

export function classifyUrlPaste(plain: string, html: string, fileCount: number, hasFileItems: boolean, selectionEmpty: boolean): UrlPasteDecision {
  if (fileCount > 0 || hasFileItems || html.trim() !== "") return { kind: "pass-through" };
  const script = SCRIPT_SCHEME.exec(plain);
  if (script) return { kind: "blocked-url", protocol: script[1].toLowerCase() as BlockedProtocol };
  if (PASTED_CONTROL.test(plain)) return { kind: "blocked-url", protocol: "control" };
  const trimmed = plain.trim();
  if (!HTTP_START.test(trimmed) || /\s/.test(trimmed)) return { kind: "pass-through" };
  const url = parsedUrl(trimmed);
  if (!url || !isHttpWithHost(url)) return { kind: "pass-through" };
  if (url.username !== "" || url.password !== "") return { kind: "blocked-url", protocol: "credentials" };
  return { kind: "safe-url", href: url.href, selection: selectionEmpty ? "caret" : "text" };
}
