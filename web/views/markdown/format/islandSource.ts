// Text-level checks of the two large islands before any HTML parser sees them, and the search for their
// ranges in a document.

const TAG = /<(\/?)([A-Za-z][A-Za-z0-9-]*)([^<>]*)>/g;

const BLOCK_TAGS = ["p", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "blockquote", "aside", "pre", "code"];
const INLINE_TAGS = ["figure", "img", "a", "strong", "b", "em", "i", "s", "del", "br", "u", "span"];
const TABLE_TAGS = ["table", "colgroup", "col", "thead", "tbody", "tr", "th", "td"];

export const TABLE_SOURCE_TAGS = new Set([...TABLE_TAGS, ...BLOCK_TAGS, ...INLINE_TAGS, "div"]);
export const LAYOUT_SOURCE_TAGS = new Set(["div", "section", ...BLOCK_TAGS, ...INLINE_TAGS, "hr", ...TABLE_TAGS]);

export interface IslandShape {
  allowed: Set<string>;
  voids: Set<string>;
  root: string;
}

export const TABLE_SHAPE: IslandShape = { allowed: TABLE_SOURCE_TAGS, voids: new Set(["col", "img", "br"]), root: "table" };
export const LAYOUT_SHAPE: IslandShape = {
  allowed: LAYOUT_SOURCE_TAGS,
  voids: new Set(["col", "img", "br", "hr"]),
  root: "div",
};

export function isWellFormedIsland(source: string, shape: IslandShape): boolean {
  const open: string[] = [];
  let last = 0;
  TAG.lastIndex = 0;
  for (let m = TAG.exec(source); m; m = TAG.exec(source)) {
    if (/[<>]/.test(source.slice(last, m.index))) return false;
    last = m.index + m[0].length;
    const closing = m[1] === "/";
    const name = m[2].toLowerCase();
    if (!shape.allowed.has(name)) return false;
    const selfClosing = /\/\s*$/.test(m[3]);
    if (shape.voids.has(name)) {
      if (closing) return false;
      continue;
    }
    if (closing) {
      if (m[3].trim() || open.pop() !== name) return false;
    } else {
      if (selfClosing) return false;
      open.push(name);
    }
  }
  if (/[<>]/.test(source.slice(last))) return false;
  const t = source.trim().toLowerCase();
  return open.length === 0 && t.startsWith("<" + shape.root) && t.endsWith("</" + shape.root + ">");
}

export interface IslandRange {
  start: number;
  end: number;
  source: string;
}

export type RangeScan = { ok: true; ranges: IslandRange[] } | { ok: false };

function findRanges(text: string, tag: string, marker: string): RangeScan {
  const opening = new RegExp(`<${tag}\\b[^>]*?\\s${marker}\\s*=\\s*(?:"[^"]*"|'[^']*')[^>]*>`, "gi");
  const any = new RegExp(`<(/?)${tag}\\b[^>]*>`, "gi");
  const ranges: IslandRange[] = [];
  opening.lastIndex = 0;
  for (let m = opening.exec(text); m; m = opening.exec(text)) {
    let depth = 0;
    let end = -1;
    any.lastIndex = m.index;
    for (let t = any.exec(text); t; t = any.exec(text)) {
      depth += t[1] ? -1 : 1;
      if (depth === 0) {
        end = t.index + t[0].length;
        break;
      }
    }
    if (end < 0) return { ok: false };
    ranges.push({ start: m.index, end, source: text.slice(m.index, end) });
    opening.lastIndex = end;
  }
  return { ok: true, ranges };
}

export function findTableIslandRanges(text: string): RangeScan {
  return findRanges(text, "table", "data-vesk-table");
}

export function findLayoutIslandRanges(text: string): RangeScan {
  return findRanges(text, "div", "data-vesk-layout");
}

export type StripResult = { ok: true; text: string; count: number } | { ok: false };

export function stripRanges(text: string, scan: RangeScan, parses: (source: string) => boolean): StripResult {
  if (!scan.ok) return { ok: false };
  let out = "";
  let at = 0;
  for (const r of scan.ranges) {
    if (!parses(r.source)) return { ok: false };
    out += text.slice(at, r.start);
    at = r.end;
  }
  return { ok: true, text: out + text.slice(at), count: scan.ranges.length };
}
