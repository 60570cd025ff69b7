import { readPackage, type OfficePackage, type PackageLimits } from "../package/read";
import { rewritePackage } from "../package/rewrite";
import { resolvePartTarget } from "../package/partPath";

// Cell edits written into the package as loaded, by text surgery on the worksheet XML, so that everything
// the page does not model survives. All or nothing: one edit that cannot be placed returns the input.

export interface CellEdit {
  sheetName: string;
  address: string;
  kind: string;
  value: number | string;
}

export interface PatchResult {
  bytes: Uint8Array;
  applied: number;
  failed: number;
}

const MAX_PACKAGE = 268_435_456;
const MAX_EDITS = 100_000;

const EXPANDS = "workbook package expands beyond the safe limit";

// Declared sizes are checked before a part is inflated; a part that inflates past its declared size (or
// ends short of it, or fails its CRC-32) is refused, never cut to size.
export const PATCH_LIMITS: PackageLimits = {
  maxEntries: 10_000,
  maxPartBytes: 268_435_456,
  maxTotalBytes: 1_073_741_824,
  tooManyEntries: "workbook package has too many entries",
  partTooLarge: () => EXPANDS,
  partExpands: EXPANDS,
  totalExpands: EXPANDS,
};

const ADDRESS = /^([A-Z]{1,3})([1-9][0-9]*)$/;

export function colNumber(letters: string): number {
  let n = 0;
  for (const ch of letters) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n;
}

export function parseAddress(address: string): { col: number; row: number } | null {
  const m = ADDRESS.exec(address.toUpperCase());
  if (!m) return null;
  const col = colNumber(m[1]);
  const row = Number(m[2]);
  if (col < 1 || col > 16_384 || row < 1 || row > 1_048_576) return null;
  return { col, row };
}

function validText(text: string): boolean {
  let count = 0;
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    const ok = c === 9 || c === 10 || c === 13 || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) || c >= 0x10000;
    if (!ok) return false;
    if (++count > 32_767) return false;
  }
  return true;
}

function validValue(edit: CellEdit): boolean {
  if (edit.kind === "n") return typeof edit.value === "number" && Number.isFinite(edit.value);
  return validText(String(edit.value));
}

export function decodeXmlEntities(s: string): string {
  return s.replace(/&(amp|lt|gt|quot|apos|#x[0-9a-fA-F]+|#[0-9]+);/g, (_, e: string) => {
    switch (e) {
      case "amp": return "&";
      case "lt": return "<";
      case "gt": return ">";
      case "quot": return '"';
      case "apos": return "'";
    }
    const code = e[1] === "x" ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
    return code <= 0x10ffff ? String.fromCodePoint(code) : "";
  });
}

// The attributes of one element's start tag, by their name as written.
export function attributes(tag: string): Map<string, string> {
  const out = new Map<string, string>();
  const re = /([\w:.-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(tag))) out.set(m[1], decodeXmlEntities(m[2] ?? m[3] ?? ""));
  return out;
}


function sheetMap(workbook: string, rels: string): Map<string, string> {
  const targets = new Map<string, string>();
  for (const m of rels.matchAll(/<(?:\w+:)?Relationship[\s/>][^>]*>/gi)) {
    const a = attributes(m[0]);
    const id = a.get("Id");
    const target = a.get("Target");
    if (!id || target === undefined || a.get("TargetMode") === "External") continue;
    targets.set(id, resolvePartTarget("xl", target) ?? "");
  }
  const sheets = new Map<string, string>();
  for (const m of workbook.matchAll(/<(?:\w+:)?sheet[\s/>][^>]*>/gi)) {
    const a = attributes(m[0]);
    const name = a.get("name");
    let rid = a.get("r:id");
    if (rid === undefined) for (const [k, v] of a) if (k.endsWith(":id")) { rid = v; break; }
    if (name === undefined || rid === undefined) continue;
    const path = targets.get(rid);
    if (path !== undefined && !sheets.has(name)) sheets.set(name, path);
  }
  return sheets;
}

interface SheetEdit extends CellEdit {
  upper: string;
  col: number;
  row: number;
}

function escapeText(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function valueXml(edit: SheetEdit): { t: string | null; xml: string } {
  if (edit.kind === "n") return { t: null, xml: `<v>${String(edit.value as number)}</v>` };
  const text = String(edit.value);
  const preserve = /^\s|\s$|[\r\n]/.test(text) ? ' xml:space="preserve"' : "";
  return { t: "inlineStr", xml: `<is><t${preserve}>${escapeText(text)}</t></is>` };
}

function newCell(edit: SheetEdit): string {
  const v = valueXml(edit);
  return `<c r="${edit.upper}"${v.t ? ` t="${v.t}"` : ""}>${v.xml}</c>`;
}

const CELL = /<((?:\w+:)?)c(?=[\s/>])([^>]*?)(\/>|>([\s\S]*?)<\/\1c>)/gi;
const FORMULA = /<(?:\w+:)?f(?=[\s/>])([^>]*)>/i;

function cellAddress(attrs: string): string | null {
  const r = attributes(attrs).get("r");
  return r === undefined ? null : r.toUpperCase();
}

function rewriteCell(prefix: string, attrs: string, content: string, edit: SheetEdit): string {
  const kept = attrs.replace(/\s+t\s*=\s*(?:"[^"]*"|'[^']*')/gi, "").replace(/\s+$/, "");
  const rest = content
    .replace(/<((?:\w+:)?)(f|v|is)(?=[\s/>])[^>]*?\/>/gi, "")
    .replace(/<((?:\w+:)?)(f|v|is)(?=[\s/>])[^>]*>[\s\S]*?<\/\1\2>/gi, "")
    .trim();
  const v = valueXml(edit);
  return `<${prefix}c${kept}${v.t ? ` t="${v.t}"` : ""}>${v.xml}${rest}</${prefix}c>`;
}

interface SheetOutcome {
  text: string;
  applied: number;
  failed: number;
  formula: boolean;
}

export function patchSheetXml(xml: string, edits: SheetEdit[]): SheetOutcome {
  const refuse = { text: xml, applied: 0, failed: edits.length, formula: false };
  const open = /<(?:\w+:)?sheetData(?=[\s/>])[^>]*>/i.exec(xml);
  if (!open || open[0].endsWith("/>")) {
    if (!open) return refuse;
  }
  const bodyStart = open.index + open[0].length;
  let body: string;
  let bodyEnd: number;
  if (open[0].endsWith("/>")) {
    // An empty sheet written as <sheetData/>: opened up so rows can go in.
    body = "";
    bodyEnd = bodyStart;
  } else {
    const close = /<\/(?:\w+:)?sheetData\s*>/i.exec(xml.slice(bodyStart));
    if (!close) return refuse;
    bodyEnd = bodyStart + close.index;
    body = xml.slice(bodyStart, bodyEnd);
  }
  const byAddr = new Map(edits.map((e) => [e.upper, e]));
  // First pass: formulas in edited cells.
  let formula = false;
  for (const m of body.matchAll(CELL)) {
    const addr = cellAddress(m[2]);
    if (!addr || !byAddr.has(addr)) continue;
    const f = FORMULA.exec(m[4] ?? "");
    if (f) {
      formula = true;
      const t = attributes(f[1]).get("t");
      if (t === "shared" || t === "array" || t === "dataTable") return refuse;
    }
  }
  const placed = new Set<string>();
  body = body.replace(CELL, (whole, prefix: string, attrs: string, _tail: string, content: string | undefined) => {
    const addr = cellAddress(attrs);
    const edit = addr ? byAddr.get(addr) : undefined;
    if (!edit || placed.has(edit.upper)) return whole;
    placed.add(edit.upper);
    const cleanAttrs = attrs.replace(/\/$/, "");
    return rewriteCell(prefix, cleanAttrs, content ?? "", edit);
  });
  const remaining = edits.filter((e) => !placed.has(e.upper));
  const byRow = new Map<number, SheetEdit[]>();
  for (const e of remaining) {
    const list = byRow.get(e.row) ?? [];
    list.push(e);
    byRow.set(e.row, list);
  }
  for (const list of byRow.values()) list.sort((a, b) => a.col - b.col);
  // Existing rows take their new cells in column order.
  const ROW = /<((?:\w+:)?)row(?=[\s/>])([^>]*?)(\/>|>([\s\S]*?)<\/\1row>)/gi;
  body = body.replace(ROW, (whole, prefix: string, attrs: string, tail: string, content: string | undefined) => {
    const r = Number(attributes(attrs).get("r"));
    const list = byRow.get(r);
    if (!list || !Number.isInteger(r)) return whole;
    byRow.delete(r);
    let inner = content ?? "";
    for (const e of list) {
      let at = -1;
      for (const m of inner.matchAll(CELL)) {
        const addr = cellAddress(m[2]);
        const col = addr ? parseAddress(addr)?.col ?? 0 : 0;
        if (col > e.col) {
          at = m.index!;
          break;
        }
      }
      const cell = newCell(e);
      inner = at < 0 ? inner + cell : inner.slice(0, at) + cell + inner.slice(at);
      placed.add(e.upper);
    }
    const cleanAttrs = tail === "/>" ? attrs.replace(/\/$/, "") : attrs;
    return `<${prefix}row${cleanAttrs}>${inner}</${prefix}row>`;
  });
  // Rows that do not exist yet go before the first row (in document order) whose number is greater: the
  // running maximum of the row numbers finds it by binary search.
  const newRows = [...byRow.keys()].sort((a, b) => a - b);
  if (newRows.length) {
    const starts: number[] = [];
    const maxima: number[] = [];
    let max = -Infinity;
    for (const m of body.matchAll(ROW)) {
      const rr = Number(attributes(m[2]).get("r"));
      if (Number.isFinite(rr) && rr > max) max = rr;
      starts.push(m.index!);
      maxima.push(max);
    }
    const inserts = new Map<number, string[]>();
    for (const r of newRows) {
      let lo = 0;
      let hi = maxima.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (maxima[mid] > r) hi = mid;
        else lo = mid + 1;
      }
      const at = lo < starts.length ? starts[lo] : body.length;
      const list = byRow.get(r)!;
      const row = `<row r="${r}">${list.map(newCell).join("")}</row>`;
      const bucket = inserts.get(at) ?? [];
      bucket.push(row);
      inserts.set(at, bucket);
      for (const e of list) placed.add(e.upper);
    }
    const positions = [...inserts.keys()].sort((a, b) => a - b);
    let out = "";
    let prev = 0;
    for (const at of positions) {
      out += body.slice(prev, at) + inserts.get(at)!.join("");
      prev = at;
    }
    body = out + body.slice(prev);
  }
  const head = open[0].endsWith("/>") ? xml.slice(0, open.index) + open[0].replace(/\s*\/>$/, ">") : xml.slice(0, bodyStart);
  const tail = open[0].endsWith("/>") ? "</sheetData>" + xml.slice(bodyStart) : xml.slice(bodyEnd);
  return { text: head + body + tail, applied: edits.length, failed: 0, formula };
}

const FORMULA_ANYWHERE = /<(?:\w+:)?f[\s/>]/;

export function patchWorkbookCells(bytes: Uint8Array, edits: readonly CellEdit[]): PatchResult {
  if (bytes.length > MAX_PACKAGE) throw new Error("workbook package is too large for safe patching");
  if (edits.length > MAX_EDITS) throw new Error("too many cell edits for one package patch");
  if (edits.length === 0) return { bytes: bytes.slice(), applied: 0, failed: 0 };
  const pkg: OfficePackage = readPackage(bytes, PATCH_LIMITS);
  if (!pkg.has("xl/workbook.xml") || !pkg.has("xl/_rels/workbook.xml.rels")) throw new Error("not an editable OOXML workbook");
  const workbook = pkg.text("xl/workbook.xml");
  const rels = pkg.text("xl/_rels/workbook.xml.rels");
  const sheets = sheetMap(workbook, rels);
  let failed = 0;
  const seen = new Set<string>();
  const groups = new Map<string, SheetEdit[]>();
  for (const edit of edits) {
    const pos = parseAddress(edit.address);
    const upper = edit.address.toUpperCase();
    const key = edit.sheetName + "\u0000" + upper;
    const part = sheets.get(edit.sheetName);
    if (!pos || !validValue(edit) || seen.has(key) || part === undefined || !pkg.has(part)) {
      if (pos) seen.add(key);
      failed++;
      continue;
    }
    seen.add(key);
    const list = groups.get(part) ?? [];
    list.push({ ...edit, upper, col: pos.col, row: pos.row });
    groups.set(part, list);
  }
  let applied = 0;
  let formulaOverwritten = false;
  const changes = new Map<string, Uint8Array | null>();
  const encoder = new TextEncoder();
  const patchedTexts = new Map<string, string>();
  for (const [part, list] of groups) {
    const out = patchSheetXml(pkg.text(part), list);
    applied += out.applied;
    failed += out.failed;
    if (out.formula) formulaOverwritten = true;
    patchedTexts.set(part, out.text);
  }
  if (failed > 0) return { bytes: bytes.slice(), applied: 0, failed };
  for (const [part, text] of patchedTexts) changes.set(part, encoder.encode(text));
  let relsText = rels;
  if (formulaOverwritten) {
    if (pkg.has("xl/calcChain.xml")) changes.set("xl/calcChain.xml", null);
    relsText = rels.replace(/<(?:\w+:)?Relationship\s[^>]*?\/>/gi, (rel) => ((attributes(rel).get("Type") ?? "").endsWith("/calcChain") ? "" : rel));
    if (relsText !== rels) changes.set("xl/_rels/workbook.xml.rels", encoder.encode(relsText));
    if (pkg.has("[Content_Types].xml")) {
      const ct = pkg.text("[Content_Types].xml");
      const next = ct.replace(/<(?:\w+:)?Override\s[^>]*?\/>/gi, (o) => (attributes(o).get("PartName") === "/xl/calcChain.xml" ? "" : o));
      if (next !== ct) changes.set("[Content_Types].xml", encoder.encode(next));
    }
  }
  // Programs that honour fullCalcOnLoad recompute results that depend on the edited cells.
  if (formulaOverwritten || hasFormulas(pkg, sheets, patchedTexts)) {
    const next = withFullCalcOnLoad(workbook);
    if (next !== workbook) changes.set("xl/workbook.xml", encoder.encode(next));
  }
  return { bytes: rewritePackage(bytes, changes), applied, failed: 0 };
}

function hasFormulas(pkg: OfficePackage, sheets: Map<string, string>, patched: Map<string, string>): boolean {
  if (pkg.has("xl/calcChain.xml")) return true;
  for (const part of new Set(sheets.values())) {
    if (!pkg.has(part)) continue;
    const text = patched.get(part) ?? pkg.text(part);
    if (FORMULA_ANYWHERE.test(text)) return true;
  }
  return false;
}

export function withFullCalcOnLoad(workbook: string): string {
  const calc = /<((?:\w+:)?)calcPr(?=[\s/>])([^>]*?)(\/?)>/i.exec(workbook);
  if (calc) {
    const attrs = calc[2].replace(/\s+fullCalcOnLoad\s*=\s*(?:"[^"]*"|'[^']*')/i, "");
    const tag = `<${calc[1]}calcPr${attrs} fullCalcOnLoad="1"${calc[3]}>`;
    return workbook.slice(0, calc.index) + tag + workbook.slice(calc.index + calc[0].length);
  }
  // calcPr follows sheets, functionGroups, externalReferences and definedNames in the workbook's schema order.
  const after = /<\/(?:(\w+):)?(definedNames|externalReferences|functionGroups|sheets)\s*>/gi;
  let last: RegExpExecArray | null = null;
  let m: RegExpExecArray | null;
  while ((m = after.exec(workbook))) last = m;
  if (!last) return workbook;
  const prefix = last[1] ? last[1] + ":" : "";
  const at = last.index + last[0].length;
  return workbook.slice(0, at) + `<${prefix}calcPr fullCalcOnLoad="1"/>` + workbook.slice(at);
}
