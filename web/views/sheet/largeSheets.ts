import * as XLSX from "xlsx";
import type { CellObject, WorkBook, WorkSheet } from "xlsx";
import { zipSync, type Zippable } from "fflate";
import { isZip, readPackage, readPackageWithParts, type OfficePackage } from "../../office/package/read";
import { readCentralDirectory } from "../../office/package/zipDirectory";
import { decodeXmlEntities, PATCH_LIMITS } from "../../office/workbook/patcher";
import { deferRows, type DeferredRows } from "./deferredRows";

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

const isWordChar = (b: number) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a) || b === 0x5f;

// At bytes[at] (just past "<" or "</"), a name "si" with or without a prefix ("x:si"): the index just past
// the name, or -1.
function siNameEnd(bytes: Uint8Array, at: number, end: number): number {
  let i = at;
  while (i < end && isWordChar(bytes[i])) i++;
  if (bytes[i] === 0x3a && i > at) {
    at = ++i;
    while (i < end && isWordChar(bytes[i])) i++;
  }
  return i - at === 2 && bytes[at] === 0x73 && bytes[at + 1] === 0x69 ? i : -1;
}

// The string items of a shared-strings part, found in its bytes as SI finds them in its text: where each
// item's body lies and where the item ends, without making any string. A UTF-8 sequence never holds an
// ASCII byte, so the offsets are exact.
function scanItems(bytes: Uint8Array, limit = Infinity): { bodies: Uint32Array; ends: Uint32Array; count: number; firstItem: number } {
  let bodies = new Uint32Array(1024);
  let ends = new Uint32Array(512);
  let count = 0;
  let firstItem = -1;
  const end = bytes.length;
  let i = 0;
  while (count < limit) {
    i = bytes.indexOf(0x3c, i);
    if (i < 0) break;
    const open = i;
    const name = siNameEnd(bytes, i + 1, end);
    // "<si" needs a boundary after its name, as \b asks.
    if (name < 0 || (name < end && isWordChar(bytes[name]))) {
      i++;
      continue;
    }
    const close = bytes.indexOf(0x3e, name);
    if (close < 0) break;
    let body = close + 1;
    let bodyEnd = body;
    let itemEnd = body;
    if (bytes[close - 1] !== 0x2f || close - 1 < name) {
      // The first closing tag of an item, with any prefix; an item never closed is no item.
      itemEnd = -1;
      for (let k = bytes.indexOf(0x3c, body); k >= 0; k = bytes.indexOf(0x3c, k + 1)) {
        if (bytes[k + 1] !== 0x2f) continue;
        const n = siNameEnd(bytes, k + 2, end);
        if (n >= 0 && bytes[n] === 0x3e) {
          bodyEnd = k;
          itemEnd = n + 1;
          break;
        }
      }
      if (itemEnd < 0) {
        i = open + 1;
        continue;
      }
    } else body = bodyEnd = close + 1;
    if (firstItem < 0) firstItem = open;
    if (count === ends.length) {
      const grownBodies = new Uint32Array(bodies.length * 2);
      grownBodies.set(bodies);
      bodies = grownBodies;
      const grownEnds = new Uint32Array(ends.length * 2);
      grownEnds.set(ends);
      ends = grownEnds;
    }
    bodies[2 * count] = body;
    bodies[2 * count + 1] = bodyEnd;
    ends[count++] = itemEnd;
    i = itemEnd;
  }
  return { bodies, ends, count, firstItem };
}

// The shared strings as the part's bytes and where each item's body lies: an item becomes text only when a
// cell needs it, so a part of hundreds of thousands of strings costs its bytes and two numbers an item.
export class SharedStrings {
  private decoder = new TextDecoder();

  private constructor(
    private bytes: Uint8Array,
    private bodies: Uint32Array,
    readonly ends: Uint32Array,
    readonly length: number,
    readonly firstItem: number,
  ) {}

  static scan(bytes: Uint8Array, limit = Infinity): SharedStrings {
    const { bodies, ends, count, firstItem } = scanItems(bytes, limit);
    return new SharedStrings(bytes, bodies, ends, count, firstItem);
  }

  static empty(): SharedStrings {
    return new SharedStrings(new Uint8Array(0), new Uint32Array(0), new Uint32Array(0), 0, -1);
  }

  // Item i's text (its plain text or its runs' texts joined), undefined past the last item.
  get(i: number): string | undefined {
    if (!(i >= 0 && i < this.length)) return undefined;
    const from = this.bodies[2 * i];
    const to = this.bodies[2 * i + 1];
    return from === to ? "" : itemText(this.decoder.decode(this.bytes.subarray(from, to)));
  }

  // The part cut after item `count`, closed as a part of its own (the library reads none past what the
  // rows it reads refer to); the part itself when it keeps every item or its end is not the plain close.
  upTo(count: number): Uint8Array {
    const bytes = this.bytes;
    if (count >= this.length || this.firstItem < 0) return bytes;
    const tail = latin1(bytes, Math.max(0, bytes.length - 256), bytes.length);
    const close = /<\/((?:\w+:)?)sst>\s*$/.exec(tail);
    if (!close) return bytes;
    const cut = count > 0 ? this.ends[count - 1] : this.firstItem;
    const closeBytes = new TextEncoder().encode(close[0]);
    const out = new Uint8Array(cut + closeBytes.length);
    out.set(bytes.subarray(0, cut));
    out.set(closeBytes, cut);
    return out;
  }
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
  strings: SharedStrings;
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
function scanRows(body: string, from: number, to: number, ws: WorkSheet, ctx: ScanContext, range: { s: { r: number; c: number }; e: { r: number; c: number } }, rowsNumbered = false): void {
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
        // The library's points-to-pixels at its 96 pixels per inch, computed as it does (12.8 * 96 / 96 is
        // not 12.8 in doubles).
        info.hpx = ((info.hpt as number) * 96) / 96;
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
    if (rowsNumbered && pos.r !== row) throw new NotPlain("cell outside its row");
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
        cell.v = ctx.strings.get(parseInt(cell.v as string, 10));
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
  // Rows left as text until their cells are needed (see deferredRows.ts).
  deferredRows: number;
}

// --- the row index: the worksheet's bytes read once for its row tags, without building any cell ---

const LIBRARY = "library" as const;
const EAGER = "eager" as const;

interface RowIndex {
  bytes: Uint8Array;
  bodyStart: number;
  prefixEnd: number;
  bodyEnd: number;
  // Zero-based row number and byte offset of each row tag past the first rows; starts has bodyEnd last.
  rows: Int32Array;
  starts: Float64Array;
  // Rows with a height, hidden flag or outline level, and their library row objects: rows alike share one
  // (a sheet written by a converter gives every row the same height).
  infoRows: Int32Array;
  infos: Record<string, unknown>[];
  range: { s: { r: number; c: number }; e: { r: number; c: number } };
}

const isWordByte = (b: number) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a) || b === 0x5f || b === 0x2d || b === 0x2e;
const isNameEnd = (b: number) => b === 0x20 || b === 0x09 || b === 0x0a || b === 0x0d || b === 0x2f || b === 0x3e;

function latin1(bytes: Uint8Array, from: number, to: number): string {
  let s = "";
  for (let i = from; i < to; i += 8192) s += String.fromCharCode.apply(null, Array.from(bytes.subarray(i, Math.min(to, i + 8192))));
  return s;
}

const isSpace = (b: number) => b === 0x20 || b === 0x09 || b === 0x0a || b === 0x0d;

function nameIs(bytes: Uint8Array, at: number, name: string): boolean {
  for (let k = 0; k < name.length; k++) if (bytes[at + k] !== name.charCodeAt(k)) return false;
  return true;
}

interface RowAttrs {
  r: number;
  ht: number | undefined;
  hidden: boolean;
  level: number | undefined;
}

// A run of ASCII digits as its number; -1 when empty or holding anything else.
function digits(bytes: Uint8Array, from: number, to: number): number {
  if (from >= to) return -1;
  let n = 0;
  for (let i = from; i < to; i++) {
    const d = bytes[i] - 0x30;
    if (d < 0 || d > 9) return -1;
    n = n * 10 + d;
  }
  return n;
}

const TENS = [1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15];

// parseFloat of a short decimal ("12.8") without making a string of it: up to 15 digits and a point are an
// integer divided by a power of ten, both exact in a double, so the one rounding of the division gives
// parseFloat's own result. Anything else goes through parseFloat.
function decimal(bytes: Uint8Array, from: number, to: number): number {
  let n = 0;
  let count = 0;
  let point = -1;
  for (let i = from; i < to; i++) {
    const b = bytes[i];
    if (b === 0x2e && point < 0) point = i;
    else if (b >= 0x30 && b <= 0x39 && ++count <= 15) n = n * 10 + (b - 0x30);
    else return parseFloat(latin1(bytes, from, to));
  }
  if (count === 0) return parseFloat(latin1(bytes, from, to));
  return point < 0 ? n : n / TENS[to - point - 1];
}

// A row tag's number (one-based), height, hidden flag and outline level, read as tagAttrs and the row scan
// read them, without making strings of the values that are plain digits.
function rowAttrs(bytes: Uint8Array, from: number, to: number, out: RowAttrs): void {
  out.r = NaN;
  out.ht = undefined;
  out.hidden = false;
  out.level = undefined;
  let i = from + 1;
  while (i < to && !isSpace(bytes[i]) && bytes[i] !== 0x2f && bytes[i] !== 0x3e) i++;
  while (i < to) {
    while (i < to && (isSpace(bytes[i]) || bytes[i] === 0x2f)) i++;
    if (i >= to || bytes[i] === 0x3e) return;
    const n0 = i;
    while (i < to && bytes[i] !== 0x3d && !isSpace(bytes[i]) && bytes[i] !== 0x3e) i++;
    const n1 = i;
    while (i < to && isSpace(bytes[i])) i++;
    if (bytes[i] !== 0x3d) continue;
    i++;
    while (i < to && isSpace(bytes[i])) i++;
    const q = bytes[i];
    if (q !== 0x22 && q !== 0x27) return;
    const v0 = ++i;
    while (i < to && bytes[i] !== q) i++;
    const v1 = i++;
    const len = n1 - n0;
    if (len === 1 && bytes[n0] === 0x72) {
      const n = digits(bytes, v0, v1);
      out.r = n >= 0 ? n : parseInt(latin1(bytes, v0, v1), 10);
    } else if (len === 2 && bytes[n0] === 0x68 && bytes[n0 + 1] === 0x74) {
      out.ht = v1 > v0 ? decimal(bytes, v0, v1) : undefined;
    } else if (len === 6 && nameIs(bytes, n0, "hidden")) {
      out.hidden = (v1 - v0 === 1 && bytes[v0] === 0x31) || (v1 - v0 === 4 && nameIs(bytes, v0, "true"));
    } else if (len === 12 && nameIs(bytes, n0, "outlineLevel")) {
      const n = digits(bytes, v0, v1);
      out.level = n >= 0 ? n : +latin1(bytes, v0, v1);
    }
  }
}

// The column of the cell tag in bytes [from, to), from its r attribute ("AB12" → 27); -1 when it has none
// or it is not a plain reference.
// Where the quoted value of the one-letter attribute whose name starts at `i` begins: the index of its
// opening quote; NOT_ASSIGNED when no "=" follows the name (the letter was something else), UNQUOTED when the
// value has no quote.
const NOT_ASSIGNED = -1;
const UNQUOTED = -2;
function attributeQuote(bytes: Uint8Array, i: number, to: number): number {
  let p = i + 1;
  while (p < to && isSpace(bytes[p])) p++;
  if (bytes[p] !== 0x3d) return NOT_ASSIGNED;
  p++;
  while (p < to && isSpace(bytes[p])) p++;
  return bytes[p] === 0x22 || bytes[p] === 0x27 ? p : UNQUOTED;
}

function refColumn(bytes: Uint8Array, from: number, to: number): number {
  for (let i = from + 2; i < to; i++) {
    if (bytes[i] !== 0x72 || !isSpace(bytes[i - 1])) continue;
    const p = attributeQuote(bytes, i, to);
    if (p === NOT_ASSIGNED) continue;
    if (p === UNQUOTED) return -1;
    const q = bytes[p];
    let v = p + 1;
    let c = 0;
    while (v < to && bytes[v] >= 0x41 && bytes[v] <= 0x5a) c = c * 26 + (bytes[v++] - 64);
    if (v === p + 1) return -1;
    let e = v;
    while (e < to && bytes[e] !== q) e++;
    return digits(bytes, v, e) >= 1 ? c - 1 : -1;
  }
  return -1;
}

const TYPE_D = 1;
const TYPE_SHARED = 2;
const TYPE_ARRAY = 3;

// The value of the attribute named t in the tag's bytes [from, to), when it is "d", "shared" or "array"; 0
// otherwise.
function typeValue(bytes: Uint8Array, from: number, to: number): number {
  for (let i = from; i < to; i++) {
    if (bytes[i] !== 0x74 || !isSpace(bytes[i - 1])) continue;
    const p = attributeQuote(bytes, i, to);
    if (p < 0) continue;
    const q = bytes[p];
    let v = p + 1;
    while (v < to && bytes[v] !== q) v++;
    const n = v - p - 1;
    if (n === 1 && bytes[p + 1] === 0x64) return TYPE_D;
    if (n === 6 && nameIs(bytes, p + 1, "shared")) return TYPE_SHARED;
    if (n === 5 && nameIs(bytes, p + 1, "array")) return TYPE_ARRAY;
    return 0;
  }
  return 0;
}

// Where the tag opened at bytes[at] ("<") ends, just past its ">".
function tagEnd(bytes: Uint8Array, at: number, end: number): number {
  for (let i = at + 1; i < end; i++) if (bytes[i] === 0x3e) return i + 1;
  return -1;
}

// The start of the sheetData element's body and of its closing tag, found by their ASCII names (a UTF-8
// sequence never holds an ASCII byte, so the offsets are exact).
function sheetDataBody(bytes: Uint8Array): { bodyStart: number; bodyEnd: number } | null {
  const head = latin1(bytes, 0, Math.min(bytes.length, 1 << 20));
  const open = /<((?:\w+:)?)sheetData(?=[\s/>])[^>]*?(\/?)>/.exec(head);
  if (!open || open[2] === "/") return null;
  const bodyStart = open.index + open[0].length;
  const close = new TextEncoder().encode(`</${open[1]}sheetData>`);
  outer: for (let i = bytes.length - close.length; i >= bodyStart; i--) {
    for (let k = 0; k < close.length; k++) if (bytes[i + k] !== close[k]) continue outer;
    return { bodyStart, bodyEnd: i };
  }
  return null;
}

function grown<T extends Int32Array | Float64Array>(from: T, to: T): T {
  to.set(from);
  return to;
}

// One pass over the rows' bytes: the first `firstRows` rows are left to the library; every later row tag
// is indexed with its number and attributes, and the first and last cell of each row give the columns.
// "library" when a later cell needs the library (shared formulas, date cells); "eager" when the index
// cannot stand for the rows (a row or boundary cell without its reference, rows out of order, array
// formulas), so the rows are scanned whole as before.
function indexRows(bytes: Uint8Array, firstRows: number): RowIndex | typeof LIBRARY | typeof EAGER {
  const body = sheetDataBody(bytes);
  if (!body) return EAGER;
  const { bodyStart, bodyEnd } = body;
  // Typed arrays grown by doubling: plain arrays of a few hundred thousand numbers cost several times their
  // numbers while they grow.
  let rows = new Int32Array(4096);
  let starts = new Float64Array(4096);
  let count = 0;
  let infoRows = new Int32Array(4096);
  let infoCount = 0;
  const infos: Record<string, unknown>[] = [];
  const alike = new Map<string, Record<string, unknown>>();
  let last: Record<string, unknown> | null = null;
  const lastAttrs: RowAttrs = { r: NaN, ht: undefined, hidden: false, level: undefined };
  const range = { s: { r: Infinity, c: Infinity }, e: { r: -1, c: -1 } };
  const ra: RowAttrs = { r: NaN, ht: undefined, hidden: false, level: undefined };
  let closes = 0;
  let prefixEnd = -1;
  let row = -1;
  let firstCell = -1;
  let lastCell = -1;
  const cellColumn = (at: number): number => {
    const end = tagEnd(bytes, at, bodyEnd);
    return end < 0 ? -1 : refColumn(bytes, at, end);
  };
  const endRow = (): boolean => {
    if (firstCell < 0) return true;
    const c0 = cellColumn(firstCell);
    const c1 = lastCell === firstCell ? c0 : cellColumn(lastCell);
    if (c0 < 0 || c1 < 0) return false;
    if (range.s.c > Math.min(c0, c1)) range.s.c = Math.min(c0, c1);
    if (range.e.c < Math.max(c0, c1)) range.e.c = Math.max(c0, c1);
    firstCell = lastCell = -1;
    return true;
  };
  // From tag to tag: text between tags is passed over by the tight loop, and of the tags inside the rows
  // only rows, cells (first and last of a row; a date type) and formulas (shared, array) are looked into.
  let i = bodyStart;
  while (i < bodyEnd) {
    while (i < bodyEnd && bytes[i] !== 0x3c) i++;
    if (i >= bodyEnd) break;
    let j = i + 1;
    const closing = bytes[j] === 0x2f;
    if (closing) j++;
    let k = j;
    while (k < bodyEnd && isWordByte(bytes[k])) k++;
    if (bytes[k] === 0x3a) {
      j = k + 1;
      k = j;
      while (k < bodyEnd && isWordByte(bytes[k])) k++;
    }
    const len = k - j;
    if (len === 3 && bytes[j] === 0x72 && bytes[j + 1] === 0x6f && bytes[j + 2] === 0x77 && isNameEnd(bytes[k])) {
      if (closing) {
        if (prefixEnd < 0 && ++closes >= firstRows) prefixEnd = tagEnd(bytes, i, bodyEnd);
        i = k;
        continue;
      }
      const end = tagEnd(bytes, i, bodyEnd);
      if (end < 0) return EAGER;
      const selfClosing = bytes[end - 2] === 0x2f;
      if (prefixEnd < 0) {
        if (selfClosing && ++closes >= firstRows) prefixEnd = end;
        i = end;
        continue;
      }
      if (!endRow()) return EAGER;
      rowAttrs(bytes, i, end, ra);
      const r = ra.r - 1;
      if (!(r >= 0) || r <= row) return EAGER;
      row = r;
      if (count + 1 >= rows.length) {
        rows = grown(rows, new Int32Array(rows.length * 2));
        starts = grown(starts, new Float64Array(starts.length * 2));
      }
      rows[count] = r;
      starts[count++] = i;
      if (ra.ht !== undefined || ra.hidden || ra.level !== undefined) {
        let info: Record<string, unknown> | null = last !== null && ra.ht === lastAttrs.ht && ra.hidden === lastAttrs.hidden && ra.level === lastAttrs.level ? last : null;
        if (!info) {
          const key = `${ra.ht}|${ra.hidden}|${ra.level}`;
          info = alike.get(key) ?? null;
          if (!info) {
            info = {};
            if (ra.ht !== undefined) {
              info.hpt = ra.ht;
              info.hpx = (ra.ht * 96) / 96;
            }
            if (ra.hidden) info.hidden = true;
            if (ra.level !== undefined) info.level = ra.level;
            alike.set(key, info);
          }
          last = info;
          lastAttrs.ht = ra.ht;
          lastAttrs.hidden = ra.hidden;
          lastAttrs.level = ra.level;
        }
        if (infoCount === infoRows.length) infoRows = grown(infoRows, new Int32Array(infoRows.length * 2));
        infoRows[infoCount++] = r;
        infos.push(info);
      }
      if (range.s.r > r) range.s.r = r;
      if (range.e.r < r) range.e.r = r;
      i = end;
    } else if (len === 1 && !closing && prefixEnd >= 0 && isNameEnd(bytes[k]) && (bytes[j] === 0x63 || bytes[j] === 0x66)) {
      const end = tagEnd(bytes, i, bodyEnd);
      if (end < 0) return EAGER;
      const t = typeValue(bytes, k, end);
      if (bytes[j] === 0x63) {
        if (!count) return EAGER;
        if (firstCell < 0) firstCell = i;
        lastCell = i;
        // t="d": a date cell, read by the library.
        if (t === TYPE_D) return LIBRARY;
      } else if (t === TYPE_SHARED) return LIBRARY;
      else if (t === TYPE_ARRAY) return EAGER;
      i = end;
    } else i = k;
  }
  if (prefixEnd < 0) prefixEnd = bodyEnd;
  if (!endRow()) return EAGER;
  starts[count] = bodyEnd;
  return { bytes, bodyStart, prefixEnd, bodyEnd, rows: rows.slice(0, count), starts: starts.slice(0, count + 1), infoRows: infoRows.slice(0, infoCount), infos, range };
}

// The unread rows of one worksheet, built into cells block by block as the grid, an edit or a write needs them.
class UnreadRows implements DeferredRows {
  private done: Uint8Array;
  readonly range: { s: { r: number; c: number }; e: { r: number; c: number } };

  constructor(private index: RowIndex, private ws: WorkSheet, private ctx: ScanContext) {
    this.done = new Uint8Array(index.rows.length);
    this.range = index.range;
  }

  private find(r: number): number {
    const rows = this.index.rows;
    let lo = 0;
    let hi = rows.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (rows[mid] < r) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  isRead(r: number): boolean {
    const i = this.find(r);
    return i >= this.index.rows.length || this.index.rows[i] !== r || this.done[i] === 1;
  }

  read(r0: number, r1: number): void {
    const { rows, starts, bytes } = this.index;
    let i = this.find(r0);
    const decoder = new TextDecoder();
    while (i < rows.length && rows[i] <= r1) {
      if (this.done[i]) {
        i++;
        continue;
      }
      let j = i;
      while (j + 1 < rows.length && rows[j + 1] <= r1 && !this.done[j + 1]) j++;
      const text = decoder.decode(bytes.subarray(starts[i], starts[j + 1]));
      const seen = { s: { ...this.range.s }, e: { ...this.range.e } };
      scanRows(text, 0, text.length, this.ws, this.ctx, seen, true);
      // A cell outside the rows and columns its tags promised: the index did not stand for the rows.
      if (seen.s.r < this.range.s.r || seen.s.c < this.range.s.c || seen.e.r > this.range.e.r || seen.e.c > this.range.e.c) throw new NotPlain("cell outside the indexed range");
      this.done.fill(1, i, j + 1);
      i = j + 1;
    }
  }
}

// Thrown when unread rows hold what only the library's whole read reads right.
export function isLibraryOnly(err: unknown): boolean {
  return err instanceof NotPlain;
}

export interface LargeParts {
  pkg: OfficePackage;
  parts: Map<string, Uint8Array>;
}

// The large worksheets and the shared strings of a package, inflated ahead through the platform's decoder
// (the whole read's longest step done by script); null when there is no large worksheet. `apart` may inflate
// them elsewhere (null when it cannot); its parts then pass the same checks here as a part read here.
export async function readLargeParts(bytes: Uint8Array, ext: string, threshold = LARGE_SHEET_BYTES, apart?: (bytes: Uint8Array, names: string[]) => Promise<Uint8Array[] | null>): Promise<LargeParts | null> {
  if (!isZip(bytes) || (ext !== "xlsx" && ext !== "xlsm")) return null;
  let pkg = readPackage(bytes, PATCH_LIMITS);
  const large = largeSheets(bytes, pkg, threshold);
  if (!large.size) return null;
  const parts = new Map<string, Uint8Array>();
  const sst = sharedStringsName(pkg);
  const names = [...large, ...(sst ? [sst] : [])];
  const inflated = apart ? await apart(bytes, names) : null;
  if (inflated && inflated.length === names.length) {
    pkg = readPackageWithParts(bytes, PATCH_LIMITS, new Map(names.map((n, i) => [n, inflated[i]])));
    for (const name of names) parts.set(name, pkg.read(name));
  } else for (const name of names) parts.set(name, await pkg.readNative(name));
  return { pkg, parts };
}

// The whole workbook with its large worksheets' rows past the first `firstRows` scanned here; null when
// there is no large worksheet or a worksheet holds what the scan leaves to the library.
export function readLargeWorkbook(bytes: Uint8Array, ext: string, firstRows: number, read: (bytes: Uint8Array) => WorkBook, threshold = LARGE_SHEET_BYTES, lap: (what: string) => void = () => {}, early: LargeParts | null = null): ScannedRead | null {
  if (!isZip(bytes) || (ext !== "xlsx" && ext !== "xlsm")) return null;
  const pkg = early?.pkg ?? readPackage(bytes, PATCH_LIMITS);
  const large = largeSheets(bytes, pkg, threshold);
  if (!large.size) return null;
  const partOf = (name: string): Uint8Array => {
    const got = early?.parts.get(name);
    early?.parts.delete(name);
    return got ?? pkg.read(name);
  };
  const decoder = new TextDecoder();
  const sheets = new Map<string, SheetText>();
  const indexes = new Map<string, RowIndex>();
  const files = new Map<string, Uint8Array>();
  let highest = -1;
  for (const name of pkg.names) {
    if (large.has(name)) {
      const part = partOf(name);
      lap("inflate");
      const index = indexRows(part, firstRows);
      lap("index");
      if (index === LIBRARY) return null;
      if (index !== EAGER) {
        indexes.set(name, index);
        highest = Math.max(highest, highestSharedIndex(decoder.decode(part.subarray(index.bodyStart, index.prefixEnd))));
        const cut = new Uint8Array(index.prefixEnd + part.length - index.bodyEnd);
        cut.set(part.subarray(0, index.prefixEnd));
        cut.set(part.subarray(index.bodyEnd), index.prefixEnd);
        files.set(name, cut);
        continue;
      }
      const loc = locateRows(decoder.decode(part), firstRows);
      if (!loc) return null;
      LIBRARY_ONLY.lastIndex = loc.prefixEnd;
      const only = LIBRARY_ONLY.exec(loc.text);
      if (only && only.index < loc.bodyEnd) return null;
      sheets.set(name, loc);
      highest = Math.max(highest, highestSharedIndex(loc.text.slice(loc.bodyStart, loc.prefixEnd)));
      files.set(name, new TextEncoder().encode(loc.text.slice(0, loc.prefixEnd) + loc.text.slice(loc.bodyEnd)));
    } else {
      const part = partOf(name);
      files.set(name, part);
      if (WORKSHEET.test(name)) highest = Math.max(highest, highestSharedIndex(decoder.decode(part)));
    }
  }
  const sstName = sharedStringsName(pkg);
  let strings = SharedStrings.empty();
  if (sstName) {
    strings = SharedStrings.scan(files.get(sstName)!);
    files.set(sstName, strings.upTo(highest + 1));
  }
  lap("sharedStrings");
  const stylesText = pkg.has("xl/styles.xml") ? decoder.decode(files.get("xl/styles.xml")) : null;
  const wb = read(storedZip(files));
  lap("libraryRead");
  files.clear();
  const ctx: ScanContext = {
    strings,
    styles: readStyleInfo(stylesText),
    known: new Map(),
    date1904: !!(wb.Workbook as { WBProps?: { date1904?: boolean } } | undefined)?.WBProps?.date1904,
  };
  const sheetByPart = sheetPartsByName(pkg, wb);
  let scannedCells = 0;
  let deferred = 0;
  try {
    for (const [part, index] of indexes) {
      const ws = wb.Sheets[sheetByPart.get(part) ?? ""];
      if (!ws) return null;
      learnKnownStyles(ws, decoder.decode(index.bytes.subarray(index.bodyStart, index.prefixEnd)), ctx);
      const ref = ws["!ref"] ? XLSX.utils.decode_range(ws["!ref"]) : { s: { r: Infinity, c: Infinity }, e: { r: -1, c: -1 } };
      const all = { s: { r: Math.min(ref.s.r, index.range.s.r), c: Math.min(ref.s.c, index.range.s.c) }, e: { r: Math.max(ref.e.r, index.range.e.r), c: Math.max(ref.e.c, index.range.e.c) } };
      if (index.infoRows.length) {
        const rows = ((ws["!rows"] as Record<string, unknown>[] | undefined) ?? []) as Record<string, unknown>[];
        for (let k = 0; k < index.infoRows.length; k++) rows[index.infoRows[k]] = index.infos[k];
        ws["!rows"] = rows as WorkSheet["!rows"];
      }
      index.infoRows = new Int32Array(0);
      index.infos = [];
      (ws as { "!data"?: unknown[] })["!data"] ??= [];
      if (all.e.r >= 0) ws["!ref"] = XLSX.utils.encode_range(all);
      if (index.rows.length) deferRows(ws, new UnreadRows(index, ws, ctx));
      deferred += index.rows.length;
    }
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
  return { wb, scannedCells, deferredRows: deferred };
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
  const sstName = [...files.keys()].find((n) => /^xl\/sharedStrings\.xml$/i.test(n));
  if (!sstName) return;
  const highest = highestSharedIndexIn(files);
  files.set(sstName, SharedStrings.scan(files.get(sstName)!, highest + 2).upTo(highest + 1));
}

// The highest shared-string index the worksheets among `files` refer to, or -1.
export function highestSharedIndexIn(files: Map<string, Uint8Array>): number {
  const decoder = new TextDecoder();
  let highest = -1;
  for (const [name, part] of files) if (WORKSHEET.test(name)) highest = Math.max(highest, highestSharedIndex(decoder.decode(part)));
  return highest;
}
