import * as XLSX from "xlsx";
import type { CellObject, WorkBook, WorkSheet } from "xlsx";
import { zipSync, type Zippable } from "fflate";
import { isZip, readPackage, type OfficePackage } from "../../office/package/read";
import { readCentralDirectory } from "../../office/package/zipDirectory";
import { decodeXmlEntities, PATCH_LIMITS } from "../../office/workbook/patcher";

// Large worksheets without the library's whole read. The library reads a cut-down package: every part as
// checked by the package reader, large worksheets keeping only their first rows (and, for the whole read,
// everything after their rows: merges, links, comments' anchors), and the shared strings only as far as
// those rows need them. The remaining rows are scanned here as text, with the shared strings scanned once,
// into cells of the library's own shape, so the grid, edits and the library's writer treat them alike.
// Anything the scan does not read as the library would (shared formulas, date cells) sends the workbook
// back to the library's whole read.

export const LARGE_SHEET_BYTES = 1_048_576;
const WORKSHEET = /^xl\/worksheets\/[^/]+\.xml$/i;
const STAMP = new Date(1980, 0, 1, 0, 0, 0);

class NotPlain extends Error {}

function storedZip(files: Map<string, Uint8Array>): Uint8Array {
  const z: Zippable = {};
  for (const [name, data] of files) z[name] = [data, { level: 0, mtime: STAMP }];
  return zipSync(z, { level: 0, mtime: STAMP });
}

const ESCAPED_CHAR = /_x([0-9a-fA-F]{4})_/g;

// XML entities, then Office's _xHHHH_ escapes, as the library decodes text and formulas.
export function unescapeText(s: string): string {
  if (s.indexOf("&") >= 0) s = decodeXmlEntities(s);
  if (s.indexOf("_x") >= 0) s = s.replace(ESCAPED_CHAR, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
  return s;
}

const ATTRIBUTE = /([\w:.-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;

function attrOf(attrs: string, name: string): string | undefined {
  ATTRIBUTE.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = ATTRIBUTE.exec(attrs))) if (m[1] === name) return m[2] ?? m[3];
  return undefined;
}

// A cell's or row's attributes that the scan reads, in one pass.
function cellAttrs(attrs: string, out: { r?: string; s?: string; t?: string; ht?: string; hidden?: string; outlineLevel?: string }): void {
  out.r = out.s = out.t = out.ht = out.hidden = out.outlineLevel = undefined;
  ATTRIBUTE.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = ATTRIBUTE.exec(attrs))) {
    const v = m[2] ?? m[3];
    switch (m[1]) {
      case "r": out.r = v; break;
      case "s": out.s = v; break;
      case "t": out.t = v; break;
      case "ht": out.ht = v; break;
      case "hidden": out.hidden = v; break;
      case "outlineLevel": out.outlineLevel = v; break;
    }
  }
}

const T_RUN = /<(?:\w+:)?t(?:\s[^>]*)?>([\s\S]*?)<\/(?:\w+:)?t>|<(?:\w+:)?t(?:\s[^>]*)?\/>/g;
const PHONETIC = /<(?:\w+:)?rPh\b[\s\S]*?<\/(?:\w+:)?rPh>/g;

// One string item's text: its plain text or its runs' texts joined; phonetic runs are not text.
function itemText(body: string): string {
  const plain = body.replace(PHONETIC, "");
  let out = "";
  T_RUN.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = T_RUN.exec(plain))) out += m[1] ?? "";
  return unescapeText(out);
}

const SI = /<(?:\w+:)?si\b[^>]*?(?:\/>|>([\s\S]*?)<\/(?:\w+:)?si>)/g;

// The shared strings as text, and where each item ends in the part (to cut the part after item n).
export function scanSharedStrings(text: string): { strings: string[]; ends: number[]; firstItem: number } {
  const strings: string[] = [];
  const ends: number[] = [];
  let firstItem = -1;
  SI.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = SI.exec(text))) {
    if (firstItem < 0) firstItem = m.index;
    strings.push(m[1] === undefined ? "" : itemText(m[1]));
    ends.push(SI.lastIndex);
  }
  return { strings, ends, firstItem };
}

// The shared-strings part kept only up to item `count` (the library reads none past what the rows it
// reads refer to).
function sharedStringsUpTo(text: string, scan: { ends: number[]; firstItem: number }, count: number): string {
  if (count >= scan.ends.length) return text;
  const close = /<\/((?:\w+:)?)sst>\s*$/.exec(text);
  if (!close || scan.firstItem < 0) return text;
  const cut = count > 0 ? scan.ends[count - 1] : scan.firstItem;
  return text.slice(0, cut) + close[0];
}

const SHARED_REF = /<(?:\w+:)?c\b([^>]*)>\s*<(?:\w+:)?v>\s*(\d+)\s*</g;

// The highest shared-string index the cells of `body` refer to, or -1.
function highestSharedIndex(body: string): number {
  let max = -1;
  SHARED_REF.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = SHARED_REF.exec(body))) if (attrOf(m[1], "t") === "s") max = Math.max(max, Number(m[2]));
  return max;
}

const ROW_END = /<\/(?:\w+:)?row>|<(?:\w+:)?row\b[^>]*\/>/g;

interface SheetText {
  text: string;
  bodyStart: number;
  bodyEnd: number;
  prefixEnd: number;
}

// Where the rows are, and where the first `rows` rows end.
function locateRows(text: string, rows: number): SheetText | null {
  const open = /<((?:\w+:)?)sheetData(?=[\s/>])[^>]*?(\/?)>/.exec(text);
  if (!open || open[2] === "/") return null;
  const bodyStart = open.index + open[0].length;
  const bodyEnd = text.indexOf(`</${open[1]}sheetData>`, bodyStart);
  if (bodyEnd < 0) return null;
  ROW_END.lastIndex = bodyStart;
  let prefixEnd = bodyStart;
  for (let n = 0; n < rows; n++) {
    const m = ROW_END.exec(text);
    if (!m || m.index >= bodyEnd) {
      prefixEnd = bodyEnd;
      break;
    }
    prefixEnd = ROW_END.lastIndex;
  }
  return { text, bodyStart, bodyEnd, prefixEnd };
}

interface StyleInfo {
  numFmtId: number[];
  fillId: number[];
  fills: Record<string, unknown>[];
}

// Each cell format's number format and fill, from the style sheet's text.
function readStyleInfo(text: string | null): StyleInfo {
  const info: StyleInfo = { numFmtId: [], fillId: [], fills: [] };
  if (!text) return info;
  const xfs = /<(?:\w+:)?cellXfs\b[^>]*>([\s\S]*?)<\/(?:\w+:)?cellXfs>/.exec(text);
  for (const m of (xfs?.[1] ?? "").matchAll(/<(?:\w+:)?xf\b([^>]*?)\/?>/g)) {
    info.numFmtId.push(Number(attrOf(m[1], "numFmtId") ?? 0) || 0);
    info.fillId.push(Number(attrOf(m[1], "fillId") ?? 0) || 0);
  }
  const fills = /<(?:\w+:)?fills\b[^>]*>([\s\S]*?)<\/(?:\w+:)?fills>/.exec(text);
  for (const m of (fills?.[1] ?? "").matchAll(/<(?:\w+:)?fill\b[^>]*>([\s\S]*?)<\/(?:\w+:)?fill>/g)) {
    const pf = /<(?:\w+:)?patternFill\b([^>]*?)\/?>/.exec(m[1]);
    const fill: Record<string, unknown> = {};
    const pt = pf ? attrOf(pf[1], "patternType") : undefined;
    if (pt) fill.patternType = pt;
    const fg = /<(?:\w+:)?fgColor\b([^>]*?)\/?>/.exec(m[1]);
    const rgb = fg ? attrOf(fg[1], "rgb") : undefined;
    if (rgb) fill.fgColor = { rgb: rgb.length === 8 ? rgb.slice(2) : rgb };
    info.fills.push(fill);
  }
  return info;
}

const ERRORS: Record<string, number> = { "#NULL!": 0x00, "#DIV/0!": 0x07, "#VALUE!": 0x0f, "#REF!": 0x17, "#NAME?": 0x1d, "#NUM!": 0x24, "#N/A": 0x2a, "#GETTING_DATA": 0x2b };

interface ScanContext {
  strings: string[];
  styles: StyleInfo;
  // The library's own cell style and number format objects for the formats its read already met.
  known: Map<number, { s: unknown; z: unknown }>;
  date1904: boolean;
}

function formatted(cell: CellObject, fmt: number, ctx: ScanContext): void {
  if (cell.t === "e" || cell.t === "z") return;
  try {
    if (cell.t === "n" && fmt === 0) cell.w = ((cell.v as number) | 0) === cell.v ? String(cell.v) : XLSX.SSF.format(0, cell.v);
    else cell.w = XLSX.SSF.format(fmt, cell.v, { date1904: ctx.date1904 });
  } catch {
    /* the library leaves w out when its formatter fails */
  }
}

const ROW_OR_CELL = /<(?:\w+:)?(row|c)(?=[\s/>])([^>]*?)(\/?)>/g;
const CELL_CLOSE = /<\/(?:\w+:)?c>/g;
const V = /<(?:\w+:)?v(?:\s[^>]*)?>([\s\S]*?)<\/(?:\w+:)?v>/;
const F = /<(?:\w+:)?f\b([^>]*?)(?:\/>|>([\s\S]*?)<\/(?:\w+:)?f>)/;
const IS = /<(?:\w+:)?is\b[^>]*>([\s\S]*?)<\/(?:\w+:)?is>/;
const ARRAY_REF = /\bref\s*=\s*["']([^"']*)["']/;

function decodeRef(ref: string): { r: number; c: number } | null {
  let c = 0;
  let i = 0;
  for (; i < ref.length; i++) {
    const k = ref.charCodeAt(i) - 64;
    if (k < 1 || k > 26) break;
    c = c * 26 + k;
  }
  if (i === 0 || i === ref.length) return null;
  const r = Number(ref.slice(i));
  return Number.isInteger(r) && r >= 1 ? { r: r - 1, c: c - 1 } : null;
}

// The rows of `body` between `from` and `to` into the sheet's dense data, as the library would have read
// them with cell styles. The worksheet's text is scanned in place: a slice of it would be copied whole.
function scanRows(body: string, from: number, to: number, ws: WorkSheet, ctx: ScanContext, range: { s: { r: number; c: number }; e: { r: number; c: number } }): void {
  const data = ((ws as { "!data"?: (CellObject | undefined)[][] })["!data"] ??= []);
  const rows = ((ws["!rows"] as Record<string, unknown>[] | undefined) ?? []) as Record<string, unknown>[];
  let row = -1;
  let col = -1;
  const a: Parameters<typeof cellAttrs>[1] = {};
  ROW_OR_CELL.lastIndex = from;
  let m: RegExpExecArray | null;
  while ((m = ROW_OR_CELL.exec(body)) && m.index < to) {
    cellAttrs(m[2], a);
    if (m[1] === "row") {
      const r = a.r;
      row = r !== undefined ? parseInt(r, 10) - 1 : row + 1;
      col = -1;
      const info: Record<string, unknown> = {};
      let write = false;
      const ht = a.ht;
      if (ht) {
        write = true;
        info.hpt = parseFloat(ht);
        // The library's points-to-pixels at its 96 pixels per inch.
        info.hpx = info.hpt;
      }
      const hidden = a.hidden;
      if (hidden === "1" || hidden === "true") {
        write = true;
        info.hidden = true;
      }
      const level = a.outlineLevel;
      if (level != null) {
        write = true;
        info.level = +level;
      }
      if (write) rows[row] = info;
      if (range.s.r > row) range.s.r = row;
      if (range.e.r < row) range.e.r = row;
      continue;
    }
    let content = "";
    if (m[3] !== "/") {
      CELL_CLOSE.lastIndex = ROW_OR_CELL.lastIndex;
      const close = CELL_CLOSE.exec(body);
      if (!close || close.index >= to) throw new NotPlain("unclosed cell");
      content = body.slice(ROW_OR_CELL.lastIndex, close.index);
      ROW_OR_CELL.lastIndex = CELL_CLOSE.lastIndex;
    }
    const ref = a.r;
    const pos = ref !== undefined ? decodeRef(ref) : { r: row, c: col + 1 };
    if (!pos) throw new NotPlain("cell reference");
    col = pos.c;
    const t = a.t;
    const vm = content ? V.exec(content) : null;
    const raw = vm && vm[1] !== "" ? vm[1] : undefined;
    const cell = { t: "" } as unknown as CellObject & Record<string, unknown>;
    if (raw !== undefined) cell.v = unescapeText(raw);
    const fm = content ? F.exec(content) : null;
    if (fm) {
      if (/\bt\s*=\s*["']shared["']/.test(fm[1])) throw new NotPlain("shared formula");
      if (fm[2]) {
        cell.f = unescapeText(fm[2]).replace(/_xlfn\./g, "");
        if (/\bt\s*=\s*["']array["']/.test(fm[1])) {
          const aref = ARRAY_REF.exec(fm[1])?.[1];
          if (!aref || aref.indexOf(":") >= 0) throw new NotPlain("array formula range");
          cell.F = aref;
        }
      }
    }
    // A cell without a value stays as a stub (it carries a style); a formula without a cached value reads
    // as 0 and then, as in the library (whose test is a loose one: 0 == ""), as a stub holding 0.
    if (t == null && cell.v === undefined) {
      if (cell.f || cell.F) cell.v = 0;
      else cell.t = "z";
    }
    if (cell.t !== "z") cell.t = (t || "n") as CellObject["t"];
    switch (cell.t === "z" ? "z" : t || "n") {
      case "z":
        break;
      case "n":
        if (cell.v == "" || cell.v == null) cell.t = "z";
        else cell.v = parseFloat(cell.v as string);
        break;
      case "s":
        if (cell.v === undefined) {
          cell.t = "z";
          break;
        }
        cell.v = ctx.strings[parseInt(cell.v as string, 10)];
        if (cell.v === undefined) throw new NotPlain("shared string index");
        break;
      case "str":
        cell.t = "s";
        cell.v = cell.v != null ? cell.v : "";
        break;
      case "inlineStr": {
        cell.t = "s";
        const is = IS.exec(content);
        cell.v = is ? itemText(is[1]) : "";
        break;
      }
      case "b":
        cell.v = cell.v === "1" || cell.v === "true" || cell.v === "TRUE";
        break;
      case "e":
        cell.w = cell.v as string;
        cell.v = ERRORS[cell.v as string];
        break;
      default:
        throw new NotPlain("cell type " + t);
    }
    const sAttr = a.s;
    const sIdx = sAttr !== undefined ? Number(sAttr) : -1;
    const fmt = sIdx >= 0 ? ctx.styles.numFmtId[sIdx] ?? 0 : 0;
    formatted(cell, fmt, ctx);
    const known = ctx.known.get(sIdx >= 0 && ctx.styles.numFmtId[sIdx] !== undefined ? sIdx : 0);
    if (known) {
      if (known.z !== undefined) cell.z = known.z as string;
      if (known.s !== undefined) cell.s = known.s;
    } else {
      cell.z = (XLSX.SSF.get_table() as Record<number, string>)[fmt] ?? "General";
      const fill = ctx.styles.fills[sIdx >= 0 ? ctx.styles.fillId[sIdx] ?? 0 : 0];
      if (fill) cell.s = fill;
    }
    const line = (data[pos.r] ??= []);
    // Links and comments the library already put on a stub cell stay with the cell.
    const stub = line[pos.c] as (CellObject & Record<string, unknown>) | undefined;
    if (stub?.l) cell.l = stub.l;
    if (stub?.c) cell.c = stub.c;
    line[pos.c] = cell;
    if (range.s.r > pos.r) range.s.r = pos.r;
    if (range.e.r < pos.r) range.e.r = pos.r;
    if (range.s.c > pos.c) range.s.c = pos.c;
    if (range.e.c < pos.c) range.e.c = pos.c;
  }
  if (rows.length) ws["!rows"] = rows as WorkSheet["!rows"];
}

const LIBRARY_ONLY = /\bt\s*=\s*["'](?:shared|d)["']/g;

function largeSheets(bytes: Uint8Array, pkg: OfficePackage, threshold: number): Set<string> {
  const dir = readCentralDirectory(bytes, { maxEntries: PATCH_LIMITS.maxEntries, tooManyEntries: PATCH_LIMITS.tooManyEntries });
  return new Set(dir.entries.filter((e) => !e.isDirectory && WORKSHEET.test(e.name) && e.size > threshold && pkg.has(e.name)).map((e) => e.name));
}

function sharedStringsName(pkg: OfficePackage): string | null {
  return pkg.names.find((n) => /^xl\/sharedStrings\.xml$/i.test(n)) ?? null;
}

export interface ScannedRead {
  wb: WorkBook;
  scannedCells: number;
}

// The whole workbook with its large worksheets' rows past the first `firstRows` scanned here; null when
// there is no large worksheet or a worksheet holds what the scan leaves to the library.
export function readLargeWorkbook(bytes: Uint8Array, ext: string, firstRows: number, read: (bytes: Uint8Array) => WorkBook, threshold = LARGE_SHEET_BYTES): ScannedRead | null {
  if (!isZip(bytes) || (ext !== "xlsx" && ext !== "xlsm")) return null;
  const pkg = readPackage(bytes, PATCH_LIMITS);
  const large = largeSheets(bytes, pkg, threshold);
  if (!large.size) return null;
  const decoder = new TextDecoder();
  const sheets = new Map<string, SheetText>();
  const files = new Map<string, Uint8Array>();
  let highest = -1;
  for (const name of pkg.names) {
    if (large.has(name)) {
      const loc = locateRows(decoder.decode(pkg.read(name)), firstRows);
      if (!loc) return null;
      LIBRARY_ONLY.lastIndex = loc.prefixEnd;
      const only = LIBRARY_ONLY.exec(loc.text);
      if (only && only.index < loc.bodyEnd) return null;
      sheets.set(name, loc);
      highest = Math.max(highest, highestSharedIndex(loc.text.slice(loc.bodyStart, loc.prefixEnd)));
      files.set(name, new TextEncoder().encode(loc.text.slice(0, loc.prefixEnd) + loc.text.slice(loc.bodyEnd)));
    } else {
      const part = pkg.read(name);
      files.set(name, part);
      if (WORKSHEET.test(name)) highest = Math.max(highest, highestSharedIndex(decoder.decode(part)));
    }
  }
  const sstName = sharedStringsName(pkg);
  let strings: string[] = [];
  if (sstName) {
    const text = decoder.decode(files.get(sstName));
    const scan = scanSharedStrings(text);
    strings = scan.strings;
    files.set(sstName, new TextEncoder().encode(sharedStringsUpTo(text, scan, highest + 1)));
  }
  const stylesText = pkg.has("xl/styles.xml") ? decoder.decode(files.get("xl/styles.xml")) : null;
  const wb = read(storedZip(files));
  files.clear();
  const ctx: ScanContext = {
    strings,
    styles: readStyleInfo(stylesText),
    known: new Map(),
    date1904: !!(wb.Workbook as { WBProps?: { date1904?: boolean } } | undefined)?.WBProps?.date1904,
  };
  const sheetByPart = sheetPartsByName(pkg, wb);
  let scannedCells = 0;
  try {
    for (const [part, loc] of sheets) {
      const ws = wb.Sheets[sheetByPart.get(part) ?? ""];
      if (!ws) return null;
      learnKnownStyles(ws, loc.text.slice(loc.bodyStart, loc.prefixEnd), ctx);
      const ref = ws["!ref"] ? XLSX.utils.decode_range(ws["!ref"]) : { s: { r: Infinity, c: Infinity }, e: { r: -1, c: -1 } };
      sheets.set(part, { text: "", bodyStart: 0, bodyEnd: 0, prefixEnd: 0 });
      const before = countCells(ws);
      scanRows(loc.text, loc.prefixEnd, loc.bodyEnd, ws, ctx, ref);
      scannedCells += countCells(ws) - before;
      if (ref.e.r >= 0) ws["!ref"] = XLSX.utils.encode_range(ref);
    }
  } catch (err) {
    if (err instanceof NotPlain) return null;
    throw err;
  }
  return { wb, scannedCells };
}

function countCells(ws: WorkSheet): number {
  let n = 0;
  for (const line of (ws as { "!data"?: (CellObject | undefined)[][] })["!data"] ?? []) if (line) for (const c of line) if (c) n++;
  return n;
}

// The library's style and number-format objects, keyed by the cell format index its cells were read with.
function learnKnownStyles(ws: WorkSheet, prefix: string, ctx: ScanContext): void {
  const data = (ws as { "!data"?: (CellObject | undefined)[][] })["!data"] ?? [];
  for (const m of prefix.matchAll(/<(?:\w+:)?c\b([^>]*?)\/?>/g)) {
    const ref = attrOf(m[1], "r");
    const s = Number(attrOf(m[1], "s") ?? 0);
    if (!ref || ctx.known.has(s)) continue;
    const pos = decodeRef(ref);
    const cell = pos ? (data[pos.r]?.[pos.c] as (CellObject & { z?: unknown }) | undefined) : undefined;
    if (cell && cell.t !== "z") ctx.known.set(s, { s: cell.s, z: cell.z });
  }
}

// Which worksheet part each sheet name reads from, through the workbook's relationships.
function sheetPartsByName(pkg: OfficePackage, wb: WorkBook): Map<string, string> {
  const out = new Map<string, string>();
  const workbook = pkg.has("xl/workbook.xml") ? pkg.text("xl/workbook.xml") : "";
  const rels = pkg.has("xl/_rels/workbook.xml.rels") ? pkg.text("xl/_rels/workbook.xml.rels") : "";
  const targets = new Map<string, string>();
  for (const m of rels.matchAll(/<(?:\w+:)?Relationship\b([^>]*?)\/?>/g)) {
    const id = attrOf(m[1], "Id");
    const target = attrOf(m[1], "Target");
    if (id && target) targets.set(id, target.startsWith("/") ? target.slice(1) : "xl/" + target.replace(/^\.\//, ""));
  }
  const names = wb.SheetNames;
  let i = 0;
  for (const m of workbook.matchAll(/<(?:\w+:)?sheet\b([^>]*?)\/?>/g)) {
    const id = /\br:id\s*=\s*["']([^"']*)["']/.exec(m[1])?.[1] ?? /\b\w+:id\s*=\s*["']([^"']*)["']/.exec(m[1])?.[1];
    const target = id ? targets.get(id) : undefined;
    if (target && names[i] !== undefined) out.set(target, names[i]);
    i++;
  }
  return out;
}

// The first rows' package for the first page: large worksheets cut after their first rows, and the shared
// strings only as far as the kept rows refer to them.
export function trimSharedStrings(files: Map<string, Uint8Array>): void {
  const decoder = new TextDecoder();
  const sstName = [...files.keys()].find((n) => /^xl\/sharedStrings\.xml$/i.test(n));
  if (!sstName) return;
  let highest = -1;
  for (const [name, part] of files) if (WORKSHEET.test(name)) highest = Math.max(highest, highestSharedIndex(decoder.decode(part)));
  const text = decoder.decode(files.get(sstName));
  files.set(sstName, new TextEncoder().encode(sharedStringsUpTo(text, itemEnds(text, highest + 1), highest + 1)));
}

// Where the first `count` items end, without reading their text.
function itemEnds(text: string, count: number): { ends: number[]; firstItem: number } {
  const ends: number[] = [];
  let firstItem = -1;
  SI.lastIndex = 0;
  let m: RegExpExecArray | null;
  while (ends.length <= count && (m = SI.exec(text))) {
    if (firstItem < 0) firstItem = m.index;
    ends.push(SI.lastIndex);
  }
  return { ends, firstItem };
}
