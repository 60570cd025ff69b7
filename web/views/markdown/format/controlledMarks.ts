// The three inline HTML marks of the dialect (underline, text colour, background colour): strict reading of
// an opening tag, canonical writing, and the scan that tells whether a text's HTML is nothing but marks.

import { isColorToken, tokenBackgroundColor, tokenTextColor, type ColorToken } from "./colorTokens";
import { openTag } from "./html";

export type ControlledMarkKind = "underline" | "text-color" | "background-color";

export const MARK_RANK: Record<ControlledMarkKind, number> = { underline: 0, "text-color": 1, "background-color": 2 };

export interface ControlledMark {
  kind: ControlledMarkKind;
  tag: "u" | "span";
  token?: ColorToken;
}

export interface ParsedTag {
  name: string;
  attrs: [name: string, value: string][];
}

const OPEN_TAG = /^<\s*([A-Za-z][A-Za-z0-9-]*)\s*([^<>]*?)\s*>$/;
const ATTRIBUTE = /\s*([A-Za-z_:][A-Za-z0-9_.:-]*)\s*=\s*(?:"([^"]*)"|'([^']*)')/y;

// An opening tag read by the dialect's grammar: attributes only with quoted values, no name twice, not
// self-closing.
export function parseOpeningTag(text: string): ParsedTag | null {
  const m = OPEN_TAG.exec(text);
  if (!m || /\/\s*>$/.test(text)) return null;
  const rest = m[2].trim();
  const attrs: [string, string][] = [];
  const seen = new Set<string>();
  ATTRIBUTE.lastIndex = 0;
  while (ATTRIBUTE.lastIndex < rest.length) {
    const start = ATTRIBUTE.lastIndex;
    const a = ATTRIBUTE.exec(rest);
    if (!a || a.index !== start) return null;
    const name = a[1].toLowerCase();
    if (seen.has(name)) return null;
    seen.add(name);
    attrs.push([name, a[2] ?? a[3]]);
  }
  return { name: m[1].toLowerCase(), attrs };
}

function compactLower(value: string): string {
  return value.toLowerCase().replace(/\s+/g, "");
}

export function parseControlledMarkTag(text: string): ControlledMark | null {
  const tag = parseOpeningTag(text);
  if (!tag) return null;
  const attrs = new Map(tag.attrs);
  if (tag.name === "u") {
    return tag.attrs.length === 1 && attrs.get("data-vesk-format")?.toLowerCase() === "underline"
      ? { kind: "underline", tag: "u" }
      : null;
  }
  if (tag.name !== "span" || tag.attrs.length !== 2 || !attrs.has("style")) return null;
  const style = compactLower(attrs.get("style")!);
  const text_ = attrs.get("data-vesk-text-color")?.toLowerCase();
  if (text_ !== undefined) {
    return isColorToken(text_) && style === "color:" + tokenTextColor(text_)
      ? { kind: "text-color", tag: "span", token: text_ }
      : null;
  }
  const bg = attrs.get("data-vesk-background-color")?.toLowerCase();
  if (bg !== undefined) {
    return isColorToken(bg) && style === "background-color:" + tokenBackgroundColor(bg)
      ? { kind: "background-color", tag: "span", token: bg }
      : null;
  }
  return null;
}

export function parseControlledMarkClose(text: string): "u" | "span" | null {
  const m = /^<\s*\/\s*(u|span)\s*>$/i.exec(text);
  return m ? (m[1].toLowerCase() as "u" | "span") : null;
}

export function controlledMarkOpenTag(kind: ControlledMarkKind, token?: ColorToken): string {
  if (kind === "underline") return openTag("u", [["data-vesk-format", "underline"]]);
  if (!token || !isColorToken(token)) throw new Error(kind + " requires a controlled color token");
  if (kind === "text-color") {
    return openTag("span", [
      ["data-vesk-text-color", token],
      ["style", "color:" + tokenTextColor(token)],
    ]);
  }
  return openTag("span", [
    ["data-vesk-background-color", token],
    ["style", "background-color:" + tokenBackgroundColor(token)],
  ]);
}

export function controlledMarkCloseTag(kind: ControlledMarkKind): string {
  return kind === "underline" ? "</u>" : "</span>";
}

export interface MarkScan {
  hasHtml: boolean;
  controlled: boolean;
}

const HTML_PIECE = /<!--[\s\S]*?-->|<\/?[A-Za-z][^<>]*>/g;
const BLANK_LINE = /\n[^\S\n]*\n/;

export function scanControlledMarks(markdown: string): MarkScan {
  const open: ControlledMark[] = [];
  let hasHtml = false;
  let last = 0;
  HTML_PIECE.lastIndex = 0;
  for (let m = HTML_PIECE.exec(markdown); m; m = HTML_PIECE.exec(markdown)) {
    hasHtml = true;
    const piece = m[0];
    if (open.length && BLANK_LINE.test(markdown.slice(last, m.index))) return { hasHtml, controlled: false };
    last = m.index + piece.length;
    if (piece.startsWith("<!--")) return { hasHtml, controlled: false };
    if (piece.startsWith("</")) {
      const closes = parseControlledMarkClose(piece);
      if (!closes || !open.length || open[open.length - 1].tag !== closes) return { hasHtml, controlled: false };
      open.pop();
      continue;
    }
    const mark = parseControlledMarkTag(piece);
    if (!mark) return { hasHtml, controlled: false };
    if (open.length && MARK_RANK[mark.kind] <= MARK_RANK[open[open.length - 1].kind]) {
      return { hasHtml, controlled: false };
    }
    open.push(mark);
  }
  return { hasHtml, controlled: open.length === 0 };
}
