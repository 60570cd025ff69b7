import { applyTint, blend, defaultColorContext, hexColor, THEME_ORDER, type ColorContext } from "./colors";
import { joinCss, readStyles, resolveColor, type StyleCss, type StyleTables } from "./styles";
import { attr, boolAttr, find, findAll, kid, kids, numAttr, parseXml, texts } from "./xml";
import { readPackage, type OfficePackage } from "../package/read";
import { readCentralDirectory } from "../package/zipDirectory";
import { attributes, decodeXmlEntities } from "./patcher";
import { naturalCompare } from "../package/media";
import { resolvePartTarget } from "../package/partPath";

// How a workbook looks, read from its package: the spreadsheet library keeps values, this keeps the look.
// Every loop is capped so that a hostile workbook cannot make the page walk millions of elements.

export interface CellFidelity {
  baseCss?: string;
  contentCss?: string;
  tableCss?: string;
  conditionalCss?: string;
  classes?: string[];
  title?: string;
  icon?: string;
}

export interface ChartSeries {
  name: string;
  categories: string[];
  values: number[];
  color: string | null;
}

export interface ChartModel {
  type: "bar" | "column" | "line" | "area" | "pie" | "scatter" | "other";
  title: string;
  series: ChartSeries[];
}

interface DrawingBase {
  id: string;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  zIndex: number;
}

export type SheetDrawing =
  | (DrawingBase & { kind: "image"; bytes: Uint8Array; mime: string; url?: string; mediaPath: string })
  | (DrawingBase & { kind: "chart"; chart: ChartModel })
  | (DrawingBase & { kind: "shape"; text: string; fill: string | null; border: string | null; borderWidth: number; radius: number });

export interface ColumnFidelity {
  min: number;
  max: number;
  widthPx?: number;
  hidden: boolean;
  outlineLevel?: number;
}

export interface RowFidelity {
  heightPx?: number;
  hidden: boolean;
  outlineLevel?: number;
  collapsed: boolean;
}

export interface SheetFidelity {
  name: string;
  visibility: "visible" | "hidden" | "veryHidden";
  tabColor: string | null;
  showGridLines: boolean;
  rightToLeft: boolean;
  freeze: { topRows: number; leftCols: number };
  defaultColWidthPx: number;
  defaultRowHeightPx: number;
  columns: ColumnFidelity[];
  rows: Map<number, RowFidelity>;
  cells: Map<string, CellFidelity>;
  drawings: SheetDrawing[];
}

export interface UnplacedImage {
  id: string;
  name: string;
  bytes: Uint8Array;
  mime: string;
  url?: string;
}

export interface WorkbookFidelity {
  activeSheetName?: string;
  sheets: Map<string, SheetFidelity>;
  unplacedImages: UnplacedImage[];
}

export class WorkbookFidelityError extends Error {}

const LIMITS = {
  packageBytes: 268_435_456,
  entries: 10_000,
  xmlChars: 33_554_432,
  binaryBytes: 67_108_864,
  total: 1_073_741_824,
  sheets: 1_000,
  cols: 10_000,
  rows: 200_000,
  cells: 200_000,
  cfElements: 500,
  validations: 10_000,
  walk: 100_000,
  tableParts: 1_000,
  drawingsPerSheet: 100,
  anchorsPerDrawing: 1_000,
  anchorRow: 100_000,
};

export const MEDIA_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", bmp: "image/bmp" };

export function mediaType(path: string): string | null {
  const ext = /\.([^./]+)$/.exec(path)?.[1]?.toLowerCase() ?? "";
  return MEDIA_TYPES[ext] ?? null;
}

// Reads parts as text or bytes, each within its own limit and all within one running total.
export class PartReader {
  private total = 0;
  private readonly decoder = new TextDecoder();
  private readonly parsed = new Map<string, Document>();

  constructor(readonly pkg: OfficePackage) {}

  private account(n: number): void {
    this.total += n;
    if (this.total > LIMITS.total) throw new WorkbookFidelityError("workbook package expands beyond the safe limit");
  }

  text(name: string, optional: true): string | null;
  text(name: string, optional?: false): string;
  text(name: string, optional = false): string | null {
    if (!this.pkg.has(name)) {
      if (optional) return null;
      throw new WorkbookFidelityError("missing workbook part: " + name);
    }
    const text = this.decoder.decode(this.pkg.read(name));
    if (text.length > LIMITS.xmlChars) throw new WorkbookFidelityError("workbook XML part is too large: " + name);
    this.account(text.length);
    return text;
  }

  xml(name: string, optional: true): Document | null;
  xml(name: string, optional?: false): Document;
  xml(name: string, optional = false): Document | null {
    const cached = this.parsed.get(name);
    if (cached) return cached;
    const text = optional ? this.text(name, true) : this.text(name);
    if (text === null) return null;
    const doc = parseXml(text);
    this.parsed.set(name, doc);
    return doc;
  }

  bytes(name: string): Uint8Array {
    if (!this.pkg.has(name)) throw new WorkbookFidelityError("missing workbook binary part: " + name);
    const data = this.pkg.read(name);
    if (data.length > LIMITS.binaryBytes) throw new WorkbookFidelityError("workbook binary part is too large: " + name);
    this.account(data.length);
    return data;
  }
}

export interface Relationship {
  id: string;
  type: string;
  target: string;
  external: boolean;
}

export function resolvePartPath(ownerFolder: string, target: string): string {
  return resolvePartTarget(ownerFolder, target) ?? "";
}

function relsPathOf(part: string): string {
  const slash = part.lastIndexOf("/");
  return (slash >= 0 ? part.slice(0, slash + 1) : "") + "_rels/" + part.slice(slash + 1) + ".rels";
}

function folderOf(part: string): string {
  const slash = part.lastIndexOf("/");
  return slash >= 0 ? part.slice(0, slash) : "";
}

export function readRelationships(reader: PartReader, part: string): Relationship[] {
  const doc = reader.xml(part === "" ? "_rels/.rels" : relsPathOf(part), true);
  if (!doc) return [];
  const folder = part === "" ? "" : folderOf(part);
  const out: Relationship[] = [];
  for (const rel of findAll(doc, "Relationship")) {
    const id = attr(rel, "Id");
    const target = attr(rel, "Target");
    if (!id || target === null) continue;
    const external = (attr(rel, "TargetMode") ?? "").toLowerCase() === "external";
    out.push({ id, type: attr(rel, "Type") ?? "", target: external ? target : resolvePartPath(folder, target), external });
  }
  return out;
}

// --- addresses and ranges ---

export function columnIndex(letters: string): number {
  let n = 0;
  for (const ch of letters.toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n - 1;
}

export function columnLetters(index: number): string {
  let n = index + 1;
  let s = "";
  while (n > 0) {
    const r = (n - 1) % 26;
    s = String.fromCharCode(65 + r) + s;
    n = Math.floor((n - 1) / 26);
  }
  return s;
}

export function parseCellRef(ref: string): { row: number; col: number } | null {
  const m = /^\$?([A-Za-z]{1,3})\$?([1-9][0-9]*)$/.exec(ref.trim());
  if (!m) return null;
  const col = columnIndex(m[1]);
  const row = Number(m[2]) - 1;
  if (col > 16_383 || row > 1_048_575) return null;
  return { row, col };
}

export interface CellRange {
  r0: number;
  c0: number;
  r1: number;
  c1: number;
}

export function parseRange(ref: string): CellRange | null {
  const [a, b] = ref.split(":");
  const s = parseCellRef(a);
  const e = b === undefined ? s : parseCellRef(b);
  if (!s || !e) return null;
  return { r0: Math.min(s.row, e.row), c0: Math.min(s.col, e.col), r1: Math.max(s.row, e.row), c1: Math.max(s.col, e.col) };
}

export function walkRange(range: CellRange, visit: (row: number, col: number) => void, budget = LIMITS.walk): number {
  let n = 0;
  for (let r = range.r0; r <= range.r1; r++) {
    for (let c = range.c0; c <= range.c1; c++) {
      if (n >= budget) return n;
      visit(r, c);
      n++;
    }
  }
  return n;
}

// --- the model ---

type CellValue = string | number | null;

interface SheetContext {
  fidelity: SheetFidelity;
  values: Map<string, CellValue>;
  order: string[];
}

function cellOf(sheet: SheetFidelity, addr: string): CellFidelity {
  let c = sheet.cells.get(addr);
  if (!c) {
    c = {};
    sheet.cells.set(addr, c);
  }
  return c;
}

function addCss(cell: CellFidelity, key: "baseCss" | "contentCss" | "tableCss" | "conditionalCss", css: string): void {
  if (!css) return;
  cell[key] = cell[key] ? cell[key] + ";" + css : css;
}

function addClass(cell: CellFidelity, name: string): void {
  const list = cell.classes ?? (cell.classes = []);
  if (!list.includes(name)) list.push(name);
}

function readTheme(doc: Document | null, ctx: ColorContext): void {
  if (!doc) return;
  const scheme = find(doc, "clrScheme");
  THEME_ORDER.forEach((name, i) => {
    const el = kid(scheme, name);
    if (!el) return;
    const c = hexColor(attr(kid(el, "srgbClr"), "val")) ?? hexColor(attr(kid(el, "sysClr"), "lastClr"));
    if (c) ctx.theme[i] = c;
  });
  const fontOf = (el: Element | null): string | null => {
    if (!el) return null;
    const ea = attr(kid(el, "ea"), "typeface");
    if (ea) return ea;
    const scripted = kids(el, "font").find((f) => ["Hans", "Hant", "Jpan", "Hang"].includes(attr(f, "script") ?? ""));
    const s = attr(scripted, "typeface");
    if (s) return s;
    return attr(kid(el, "latin"), "typeface") || null;
  };
  const major = fontOf(find(doc, "majorFont"));
  const minor = fontOf(find(doc, "minorFont"));
  if (major) ctx.majorFont = major;
  if (minor) ctx.minorFont = minor;
}

const num = (v: string | undefined): number | null => (v === undefined || v.trim() === "" || !Number.isFinite(Number(v)) ? null : Number(v));
const flag = (v: string | undefined): boolean => v === "1" || v === "true";

// A worksheet's rows and cells are read as text, not as a tree: a sheet of millions of cells would otherwise
// be built whole in the page before the caps apply. The scan stops as soon as a visitor says so.
export function scanSheetData(body: string, visit: { row(attrs: Map<string, string>): boolean; cell(attrs: Map<string, string>, content: string): boolean }): void {
  const tag = /<(?:\w+:)?(row|c)(?=[\s/>])([^>]*?)(\/?)>/g;
  let m: RegExpExecArray | null;
  while ((m = tag.exec(body))) {
    const attrs = attributes(m[2]);
    if (m[1] === "row") {
      if (!visit.row(attrs)) return;
      continue;
    }
    let content = "";
    if (m[3] !== "/") {
      const close = /<\/(?:\w+:)?c>/g;
      close.lastIndex = tag.lastIndex;
      const end = close.exec(body);
      if (!end) return;
      content = body.slice(tag.lastIndex, end.index);
      tag.lastIndex = close.lastIndex;
    }
    if (!visit.cell(attrs, content)) return;
  }
}

// Splits a worksheet into its sheetData body and the rest, which is small and parsed as XML.
export function splitSheetData(text: string): { rest: string; sheetData: string } {
  const open = /<((?:\w+:)?)sheetData(?=[\s/>])[^>]*?(\/?)>/.exec(text);
  if (!open) return { rest: text, sheetData: "" };
  if (open[2] === "/") return { rest: text, sheetData: "" };
  const closeTag = `</${open[1]}sheetData>`;
  const close = text.indexOf(closeTag, open.index + open[0].length);
  if (close < 0) return { rest: text, sheetData: "" };
  return {
    rest: text.slice(0, open.index) + `<${open[1]}sheetData/>` + text.slice(close + closeTag.length),
    sheetData: text.slice(open.index + open[0].length, close),
  };
}

function readSheetBasics(doc: Document, sheetData: string, name: string, visibility: SheetFidelity["visibility"], styles: StyleTables, ctx: ColorContext, shared: string[]): SheetContext {
  const root = doc.documentElement;
  const pr = kid(root, "sheetPr");
  const view = kid(kid(root, "sheetViews"), "sheetView");
  const pane = kid(view, "pane");
  const state = attr(pane, "state");
  const frozen = state === "frozen" || state === "frozenSplit";
  const fmt = kid(root, "sheetFormatPr");
  const defW = numAttr(fmt, "defaultColWidth") ?? 8.43;
  const defH = numAttr(fmt, "defaultRowHeight") ?? 15;
  const fidelity: SheetFidelity = {
    name,
    visibility,
    tabColor: kid(pr, "tabColor") ? resolveColor(kid(pr, "tabColor"), null, ctx) : null,
    showGridLines: boolAttr(view, "showGridLines", true),
    rightToLeft: boolAttr(view, "rightToLeft", false),
    freeze: { topRows: frozen ? Math.max(0, Math.floor(numAttr(pane, "ySplit") ?? 0)) : 0, leftCols: frozen ? Math.max(0, Math.floor(numAttr(pane, "xSplit") ?? 0)) : 0 },
    defaultColWidthPx: Math.max(24, defW * 7.45),
    defaultRowHeightPx: Math.max(12, (defH * 96) / 72),
    columns: [],
    rows: new Map(),
    cells: new Map(),
    drawings: [],
  };
  let colCount = 0;
  for (const cols of kids(root, "cols")) {
    for (const col of kids(cols, "col")) {
      if (colCount++ >= LIMITS.cols) break;
      const min = Math.max(0, Math.min(16_383, (numAttr(col, "min") ?? 1) - 1));
      const maxRaw = numAttr(col, "max");
      const max = Math.max(min, Math.min(16_383, maxRaw === null ? min : maxRaw - 1));
      const width = numAttr(col, "width");
      const entry: ColumnFidelity = { min, max, hidden: boolAttr(col, "hidden", false) };
      if (width !== null && width > 0) entry.widthPx = Math.max(1, width * 7.45);
      const lvl = numAttr(col, "outlineLevel");
      if (lvl) entry.outlineLevel = lvl;
      fidelity.columns.push(entry);
    }
  }
  const values = new Map<string, CellValue>();
  const order: string[] = [];
  let rowCount = 0;
  let cellCount = 0;
  scanSheetData(sheetData, {
    row(attrs) {
      if (rowCount++ >= LIMITS.rows) return false;
      const r = num(attrs.get("r"));
      if (r !== null && r >= 1) {
        const ht = num(attrs.get("ht"));
        const hidden = flag(attrs.get("hidden"));
        const lvl = num(attrs.get("outlineLevel"));
        const collapsed = flag(attrs.get("collapsed"));
        if ((ht !== null && ht > 0) || hidden || lvl || collapsed) {
          const entry: RowFidelity = { hidden, collapsed };
          if (ht !== null && ht > 0) entry.heightPx = (ht * 96) / 72;
          if (lvl) entry.outlineLevel = lvl;
          fidelity.rows.set(r - 1, entry);
        }
      }
      return true;
    },
    cell(attrs, content) {
      if (cellCount++ >= LIMITS.cells) return false;
      const ref = attrs.get("r");
      const pos = ref ? parseCellRef(ref) : null;
      if (!pos) return true;
      const addr = columnLetters(pos.col) + (pos.row + 1);
      const t = attrs.get("t");
      const vm = /<(?:\w+:)?v(?:\s[^>]*)?>([^<]*)<\/(?:\w+:)?v>/.exec(content);
      const v = vm ? decodeXmlEntities(vm[1]) : null;
      let value: CellValue;
      if (t === "s") value = v !== null ? shared[Number(v)] ?? "" : "";
      else if (t === "inlineStr") value = [...content.matchAll(/<(?:\w+:)?t(?:\s[^>]*)?>([^<]*)<\/(?:\w+:)?t>/g)].map((m) => decodeXmlEntities(m[1])).join("");
      else if (t === "str" || t === "e") value = v;
      else if (t === "b") value = v === "1" ? 1 : 0;
      else value = v !== null && v.trim() !== "" && Number.isFinite(Number(v)) ? Number(v) : v;
      values.set(addr, value);
      order.push(addr);
      const sIdx = num(attrs.get("s"));
      const style = sIdx !== null ? styles.cellStyles[sIdx] : undefined;
      if (style && (style.baseCss || style.contentCss)) {
        const cell = cellOf(fidelity, addr);
        addCss(cell, "baseCss", style.baseCss);
        addCss(cell, "contentCss", style.contentCss);
      }
      return true;
    },
  });
  return { fidelity, values, order };
}

function addrOf(row: number, col: number): string {
  return columnLetters(col) + (row + 1);
}

function sqrefRanges(sqref: string | null): CellRange[] {
  return (sqref ?? "")
    .split(/\s+/)
    .filter(Boolean)
    .map(parseRange)
    .filter((r): r is CellRange => r !== null);
}

function readMarks(doc: Document, sheet: SheetContext): void {
  const root = doc.documentElement;
  const filter = parseRange(attr(kid(root, "autoFilter"), "ref") ?? "");
  if (filter) walkRange({ ...filter, r1: filter.r0 }, (r, c) => addClass(cellOf(sheet.fidelity, addrOf(r, c)), "has-filter"));
  for (const dv of kids(kid(root, "dataValidations"), "dataValidation").slice(0, LIMITS.validations)) {
    const formula = kid(dv, "formula1")?.textContent ?? "";
    for (const range of sqrefRanges(attr(dv, "sqref"))) {
      walkRange(range, (r, c) => {
        const cell = cellOf(sheet.fidelity, addrOf(r, c));
        addClass(cell, "has-validation");
        if (formula) cell.title = "Validation: " + formula;
      });
    }
  }
}

function readTables(reader: PartReader, sheetPart: string, doc: Document, sheet: SheetContext, styles: StyleTables, ctx: ColorContext): void {
  const rels = readRelationships(reader, sheetPart);
  for (const tp of kids(kid(doc.documentElement, "tableParts"), "tablePart").slice(0, LIMITS.tableParts)) {
    const rel = rels.find((r) => r.id === attr(tp, "id") && !r.external);
    if (!rel) continue;
    const table = reader.xml(rel.target, true);
    if (!table) continue;
    const range = parseRange(attr(table.documentElement, "ref") ?? "");
    const info = kid(table.documentElement, "tableStyleInfo");
    const styleName = attr(info, "name");
    if (!range || !styleName) continue;
    const stripes = boolAttr(info, "showRowStripes", true);
    const firstCol = boolAttr(info, "showFirstColumn", false);
    const lastCol = boolAttr(info, "showLastColumn", false);
    const rows = range.r1 - range.r0;
    const cols = range.c1 - range.c0;
    const custom = styles.tableStyles.get(styleName);
    const builtin = /^TableStyle(Light|Medium|Dark)(\d+)$/.exec(styleName);
    walkRange(range, (r, c) => {
      const i = r - range.r0;
      const j = c - range.c0;
      let css = "";
      if (custom) {
        const applies = (type: string) =>
          type === "wholeTable" ||
          (stripes && type === "secondRowStripe" && i % 2 === 0) ||
          (stripes && type === "firstRowStripe" && i % 2 === 1) ||
          (type === "headerRow" && i === 0) ||
          (type === "totalRow" && i === rows) ||
          (type === "firstColumn" && j === 0 && firstCol) ||
          (type === "lastColumn" && j === cols && lastCol);
        css = joinCss(...custom.filter((e) => applies(e.type)).map((e) => (e.dxfId !== null ? styles.dxfs[e.dxfId]?.baseCss : "")));
      } else if (builtin) {
        const family = builtin[1];
        const n = Number(builtin[2]);
        const accent = ctx.theme[4 + ((n - 1) % 6)] ?? "#4472C4";
        const parts: string[] = [];
        if (i === 0) {
          parts.push("font-weight:600");
          if (family === "Light") parts.push(`border-bottom:2px solid ${accent}`, `color:${accent}`);
          else if (family === "Medium") parts.push(`background:${accent}`, "color:#FFFFFF");
          else parts.push(`background:${applyTint(accent, -0.25)}`, "color:#FFFFFF");
        } else if (i % 2 === 0 && stripes) {
          parts.push(`background:${applyTint(accent, family === "Dark" ? 0.62 : 0.86)}`);
        }
        if (i === rows && i > 0) {
          parts.push(`border-top:2px solid ${accent}`);
          if (lastCol) parts.push("font-weight:600");
        }
        if ((j === 0 && firstCol) || (j === cols && lastCol)) parts.push("font-weight:600");
        css = parts.join(";");
      }
      if (css) addCss(cellOf(sheet.fidelity, addrOf(r, c)), "tableCss", css);
    });
  }
}

function numeric(v: CellValue): number | null {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v))) return Number(v);
  return null;
}

interface Rule {
  el: Element;
  ranges: CellRange[];
  priority: number;
  order: number;
}

export function applyConditionalFormats(doc: Document, sheet: SheetContext, styles: StyleTables, ctx: ColorContext): void {
  const rules: Rule[] = [];
  let order = 0;
  for (const cf of kids(doc.documentElement, "conditionalFormatting").slice(0, LIMITS.cfElements)) {
    const ranges = sqrefRanges(attr(cf, "sqref"));
    for (const el of kids(cf, "cfRule")) rules.push({ el, ranges, priority: numAttr(el, "priority") ?? 10_000, order: order++ });
  }
  rules.sort((a, b) => a.priority - b.priority || a.order - b.order);
  const stopped = new Set<string>();
  for (const rule of rules) {
    const cells: string[] = [];
    for (const range of rule.ranges) walkRange(range, (r, c) => {
      const a = addrOf(r, c);
      if (sheet.values.has(a)) cells.push(a);
    });
    const nums = cells.map((a) => numeric(sheet.values.get(a) ?? null)).filter((n): n is number => n !== null);
    const min = nums.length ? Math.min(...nums) : 0;
    const max = nums.length ? Math.max(...nums) : 0;
    const mean = nums.length ? nums.reduce((s, n) => s + n, 0) / nums.length : 0;
    const counts = new Map<string, number>();
    for (const a of cells) {
      const k = String(sheet.values.get(a) ?? "");
      counts.set(k, (counts.get(k) ?? 0) + 1);
    }
    const formulas = kids(rule.el, "formula").map((f) => {
      const t = (f.textContent ?? "").replace(/^=/, "");
      return t.trim() !== "" && Number.isFinite(Number(t)) ? Number(t) : null;
    });
    const type = attr(rule.el, "type") ?? "";
    const stop = boolAttr(rule.el, "stopIfTrue", false);
    const dxfId = numAttr(rule.el, "dxfId");
    const dxf: StyleCss | undefined = dxfId !== null ? styles.dxfs[dxfId] : undefined;
    const sorted = [...nums].sort((a, b) => a - b);
    for (const a of cells) {
      if (stopped.has(a)) continue;
      const value = sheet.values.get(a) ?? null;
      const n = numeric(value);
      const text = value === null ? "" : String(value);
      const ratio = n === null ? 0 : max === min ? 0.5 : (n - min) / (max - min);
      const cell = () => cellOf(sheet.fidelity, a);
      if (type === "colorScale") {
        const colors = kids(kid(rule.el, "colorScale"), "color").map((c) => resolveColor(c, null, ctx)).filter((c): c is string => !!c);
        if (n === null || colors.length < 2) continue;
        const color = colors.length >= 3 ? (ratio <= 0.5 ? blend(colors[0], colors[1], 2 * ratio) : blend(colors[1], colors[2], 2 * ratio - 1)) : blend(colors[0], colors[1], ratio);
        addCss(cell(), "conditionalCss", "background:" + color);
      } else if (type === "dataBar") {
        if (n === null) continue;
        const color = resolveColor(kid(kid(rule.el, "dataBar"), "color"), null, ctx) ?? ctx.theme[4];
        const lo = Math.min(0, min);
        const p = max === min ? 100 : Math.round(Math.max(0, Math.min(1, (n - lo) / (max - lo))) * 100);
        addCss(cell(), "conditionalCss", `background:linear-gradient(90deg,${color}66 0%,${color}66 ${p}%,transparent ${p}%,transparent 100%)`);
      } else if (type === "iconSet") {
        if (n === null) continue;
        const c = cell();
        c.icon = ratio >= 0.67 ? "▲" : ratio <= 0.33 ? "▼" : "●";
        addClass(c, "has-cf-icon");
      } else {
        if (!matches(type, rule.el, n, text, { formulas, counts, mean, sorted })) continue;
        if (dxf) {
          addCss(cell(), "conditionalCss", dxf.baseCss);
          addCss(cell(), "contentCss", dxf.contentCss);
        }
      }
      if (stop) stopped.add(a);
    }
  }
}

function matches(type: string, el: Element, n: number | null, text: string, s: { formulas: (number | null)[]; counts: Map<string, number>; mean: number; sorted: number[] }): boolean {
  const needle = attr(el, "text") ?? "";
  switch (type) {
    case "cellIs": {
      if (n === null) return false;
      const [a, b] = s.formulas;
      const op = attr(el, "operator") ?? "";
      if (op === "between" || op === "notBetween") {
        if (a === null || a === undefined || b === null || b === undefined) return false;
        const inside = n >= Math.min(a, b) && n <= Math.max(a, b);
        return op === "between" ? inside : !inside;
      }
      if (a === null || a === undefined) return false;
      return (
        (op === "lessThan" && n < a) ||
        (op === "lessThanOrEqual" && n <= a) ||
        (op === "greaterThan" && n > a) ||
        (op === "greaterThanOrEqual" && n >= a) ||
        (op === "equal" && n === a) ||
        (op === "notEqual" && n !== a)
      );
    }
    case "containsText":
      return text.includes(needle);
    case "notContainsText":
      return !text.includes(needle);
    case "beginsWith":
      return text.startsWith(needle);
    case "endsWith":
      return text.endsWith(needle);
    case "duplicateValues":
      return (s.counts.get(text) ?? 0) > 1;
    case "uniqueValues":
      return (s.counts.get(text) ?? 0) === 1;
    case "aboveAverage": {
      if (n === null) return false;
      return boolAttr(el, "aboveAverage", true) ? n > s.mean : n < s.mean;
    }
    case "top10": {
      if (n === null || !s.sorted.length) return false;
      const rank = Math.max(1, numAttr(el, "rank") ?? 10);
      const count = s.sorted.length;
      // I is an index (rank N is index N - 1): a percentage gives a count of values, at least one.
      const i = boolAttr(el, "percent", false) ? Math.max(0, Math.min(count - 1, Math.floor((count * rank) / 100) - 1)) : Math.min(count - 1, rank - 1);
      if (boolAttr(el, "bottom", false)) return n <= s.sorted[Math.min(count - 1, i)];
      return n >= s.sorted[Math.max(0, count - 1 - i)];
    }
    default:
      return false;
  }
}

// --- drawings ---

const EMU_PER_PX = 9_525;
const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

export function geometry(sheet: SheetFidelity) {
  const colWidth = (c: ColumnFidelity) => (c.hidden ? 0 : c.widthPx ?? sheet.defaultColWidthPx);
  const rowEntries = [...sheet.rows.entries()].map(([r, e]) => ({ r, h: e.hidden ? 0 : e.heightPx ?? sheet.defaultRowHeightPx }));
  return {
    colOffset(c: number): number {
      let x = c * sheet.defaultColWidthPx;
      for (const col of sheet.columns) {
        const below = Math.max(0, Math.min(col.max, c - 1) - col.min + 1);
        x += below * (colWidth(col) - sheet.defaultColWidthPx);
      }
      return x;
    },
    rowOffset(r: number): number {
      let y = r * sheet.defaultRowHeightPx;
      for (const e of rowEntries) if (e.r < r) y += e.h - sheet.defaultRowHeightPx;
      return y;
    },
  };
}

function marker(el: Element | null, geo: ReturnType<typeof geometry>): { x: number; y: number } | null {
  if (!el) return null;
  const col = clamp(Number(kid(el, "col")?.textContent ?? 0) || 0, 0, 16_383);
  const row = clamp(Number(kid(el, "row")?.textContent ?? 0) || 0, 0, LIMITS.anchorRow);
  const colOff = Number(kid(el, "colOff")?.textContent ?? 0) || 0;
  const rowOff = Number(kid(el, "rowOff")?.textContent ?? 0) || 0;
  return { x: geo.colOffset(col) + colOff / EMU_PER_PX, y: geo.rowOffset(row) + rowOff / EMU_PER_PX };
}

function ext(el: Element | null): { w: number; h: number } {
  const cx = numAttr(el, "cx");
  const cy = numAttr(el, "cy");
  return el && cx !== null && cy !== null ? { w: cx / EMU_PER_PX, h: cy / EMU_PER_PX } : { w: 320, h: 200 };
}

function anchorBox(anchor: Element, geo: ReturnType<typeof geometry>): { x: number; y: number; w: number; h: number } | null {
  if (anchor.localName === "twoCellAnchor") {
    const from = marker(kid(anchor, "from"), geo);
    const to = marker(kid(anchor, "to"), geo);
    if (!from || !to) return null;
    return { x: from.x, y: from.y, w: Math.max(1, to.x - from.x), h: Math.max(1, to.y - from.y) };
  }
  if (anchor.localName === "oneCellAnchor") {
    const from = marker(kid(anchor, "from"), geo);
    if (!from) return null;
    const e = ext(kid(anchor, "ext"));
    return { x: from.x, y: from.y, w: e.w, h: e.h };
  }
  const pos = kid(anchor, "pos");
  const e = ext(kid(anchor, "ext"));
  return { x: (numAttr(pos, "x") ?? 0) / EMU_PER_PX, y: (numAttr(pos, "y") ?? 0) / EMU_PER_PX, w: e.w, h: e.h };
}

function solidFill(el: Element | null, ctx: ColorContext): string | null {
  const fill = kid(el, "solidFill");
  if (!fill) return null;
  const scheme = kid(fill, "schemeClr");
  if (scheme) {
    const map: Record<string, number> = { bg1: 0, tx1: 1, bg2: 2, tx2: 3, lt1: 0, dk1: 1, lt2: 2, dk2: 3, accent1: 4, accent2: 5, accent3: 6, accent4: 7, accent5: 8, accent6: 9, hlink: 10, folHlink: 11 };
    const i = map[attr(scheme, "val") ?? ""];
    return i === undefined ? null : ctx.theme[i];
  }
  return resolveColor(fill, null, ctx);
}

interface ReadContext {
  reader: PartReader;
  ctx: ColorContext;
  mediaUrl?: (part: string) => string;
  placed: Set<string>;
  mediaCache: Map<string, Uint8Array>;
  sheetValues: Map<string, Map<string, CellValue>>;
}

function readDrawings(rc: ReadContext, sheetPart: string, doc: Document, sheet: SheetContext): void {
  const rels = readRelationships(rc.reader, sheetPart);
  const geo = geometry(sheet.fidelity);
  let n = 0;
  const name = sheet.fidelity.name;
  for (const d of kids(doc.documentElement, "drawing").slice(0, LIMITS.drawingsPerSheet)) {
    const rel = rels.find((r) => r.id === attr(d, "id") && !r.external);
    if (!rel) continue;
    const drawing = rc.reader.xml(rel.target, true);
    if (!drawing) continue;
    const drels = readRelationships(rc.reader, rel.target);
    const anchors = Array.from(drawing.documentElement.children).filter((a) => ["twoCellAnchor", "oneCellAnchor", "absoluteAnchor"].includes(a.localName)).slice(0, LIMITS.anchorsPerDrawing);
    for (const anchor of anchors) {
      const box = anchorBox(anchor, geo);
      if (!box) continue;
      const pic = kid(anchor, "pic");
      const frame = kid(anchor, "graphicFrame");
      const sp = kid(anchor, "sp");
      const cNvPr = find(pic ?? frame ?? sp, "cNvPr");
      const base = {
        id: `${name}:${n}`,
        name: attr(cNvPr, "name") || `Drawing ${n + 1}`,
        x: clamp(box.x, 0, 2_000_000),
        y: clamp(box.y, 0, 2_000_000),
        width: clamp(box.w, 1, 10_000),
        height: clamp(box.h, 1, 10_000),
        zIndex: n + 1,
      };
      if (pic) {
        const embed = attr(find(pic, "blip"), "embed");
        const target = drels.find((r) => r.id === embed && !r.external)?.target;
        const mime = target ? mediaType(target) : null;
        if (!target || !mime) continue;
        let bytes: Uint8Array = new Uint8Array(0);
        let url: string | undefined;
        if (rc.mediaUrl) url = rc.mediaUrl(target);
        else {
          bytes = rc.mediaCache.get(target) ?? rc.reader.bytes(target);
          rc.mediaCache.set(target, bytes);
        }
        rc.placed.add(target);
        sheet.fidelity.drawings.push({ ...base, kind: "image", bytes, mime, url, mediaPath: target });
        n++;
      } else if (frame) {
        const chartId = attr(find(frame, "chart"), "id");
        const target = drels.find((r) => r.id === chartId && !r.external)?.target;
        const chartDoc = target ? rc.reader.xml(target, true) : null;
        if (!chartDoc) continue;
        sheet.fidelity.drawings.push({ ...base, kind: "chart", chart: readChart(chartDoc, rc, name) });
        n++;
      } else if (sp) {
        const spPr = kid(sp, "spPr");
        const text = texts(kid(sp, "txBody")).join("\n").trim();
        const fill = solidFill(spPr, rc.ctx);
        const ln = kid(spPr, "ln");
        const border = solidFill(ln, rc.ctx);
        if (!text && !fill && !border) continue;
        const geom = attr(kid(spPr, "prstGeom"), "prst") ?? "rect";
        sheet.fidelity.drawings.push({
          ...base,
          kind: "shape",
          text,
          fill,
          border,
          borderWidth: clamp((numAttr(ln, "w") ?? 0) / EMU_PER_PX, 0, 20),
          radius: geom === "roundRect" ? 12 : geom === "ellipse" ? 999 : 0,
        });
        n++;
      }
    }
  }
}

function cachedPoints(src: Element | null): { idx: number; v: string }[] | null {
  if (!src) return null;
  const cache = find(src, "numCache") ?? find(src, "strCache") ?? find(src, "numLit") ?? find(src, "strLit");
  if (!cache) return null;
  const pts = kids(cache, "pt").map((p) => ({ idx: numAttr(p, "idx") ?? 0, v: kid(p, "v")?.textContent ?? "" }));
  return pts.length ? pts.sort((a, b) => a.idx - b.idx) : null;
}

function referencedValues(src: Element | null, rc: ReadContext, sheetName: string, numbersOnly: boolean): string[] {
  const f = find(src, "f")?.textContent?.trim();
  if (!f) return [];
  const m = /^(?:'((?:[^']|'')+)'|([^!'\s]+))!(\$?[A-Za-z]{1,3}\$?\d+(?::\$?[A-Za-z]{1,3}\$?\d+)?)$/.exec(f);
  if (!m) return [];
  const name = m[1] !== undefined ? m[1].replace(/''/g, "'") : m[2];
  if (name !== sheetName) return [];
  const range = parseRange(m[3]);
  const values = rc.sheetValues.get(sheetName);
  if (!range || !values) return [];
  const out: string[] = [];
  walkRange(range, (r, c) => {
    if (out.length >= 200) return;
    const v = values.get(addrOf(r, c));
    if (v === null || v === undefined || v === "") return;
    if (numbersOnly && numeric(v) === null) return;
    out.push(String(v));
  });
  return out;
}

function seriesData(src: Element | null, rc: ReadContext, sheetName: string, numbersOnly: boolean): string[] {
  const pts = cachedPoints(src);
  if (pts) return pts.map((p) => p.v).slice(0, 200);
  return referencedValues(src, rc, sheetName, numbersOnly);
}

export function readChart(doc: Document, rc: ReadContext, sheetName: string): ChartModel {
  const plot = find(doc, "plotArea");
  let type: ChartModel["type"] = "other";
  let chartEl: Element | null = null;
  for (const [tag, t] of [["barChart", ""], ["lineChart", "line"], ["areaChart", "area"], ["pieChart", "pie"], ["doughnutChart", "pie"], ["scatterChart", "scatter"]] as const) {
    const el = kid(plot, tag);
    if (el) {
      chartEl = el;
      type = tag === "barChart" ? (attr(kid(el, "barDir"), "val") === "bar" ? "bar" : "column") : (t as ChartModel["type"]);
      break;
    }
  }
  const titleEl = find(doc, "title");
  const title = texts(titleEl).join("").trim() || "Chart";
  const series: ChartSeries[] = kids(chartEl, "ser")
    .slice(0, 12)
    .map((ser, i) => {
      const tx = kid(ser, "tx");
      const name = kid(tx, "v")?.textContent || cachedPoints(tx)?.[0]?.v || `Series ${i + 1}`;
      const cat = kid(ser, "cat") ?? kid(ser, "xVal");
      const val = kid(ser, "val") ?? kid(ser, "yVal");
      const categories = seriesData(cat, rc, sheetName, false);
      const values = seriesData(val, rc, sheetName, true)
        .map(Number)
        .filter((n) => Number.isFinite(n));
      return { name, categories, values, color: solidFill(kid(ser, "spPr"), rc.ctx) };
    });
  return { type, title, series };
}

// --- entry ---

export async function readWorkbookFidelity(bytes: Uint8Array, mediaUrl?: (part: string) => string): Promise<WorkbookFidelity> {
  if (bytes.length > LIMITS.packageBytes) throw new WorkbookFidelityError("workbook package is too large for fidelity analysis");
  // The reader refuses a part declared beyond what an XML part may hold (four bytes per character at most)
  // before inflating it; the finer per-kind limits follow once it is read.
  const pkg = readPackage(bytes, {
    maxEntries: LIMITS.entries,
    maxPartBytes: LIMITS.xmlChars * 4,
    maxTotalBytes: LIMITS.total,
    tooManyEntries: "workbook package has too many entries",
    partTooLarge: (name) => (mediaType(name) ? "workbook binary part is too large: " : "workbook XML part is too large: ") + name,
    partExpands: "workbook package expands beyond the safe limit",
    totalExpands: "workbook package expands beyond the safe limit",
  });
  // A worksheet declared beyond three bytes per UTF-16 unit of the XML limit cannot fit it, however it
  // decodes: refused before the shared strings and the other parts are read, not after.
  for (const e of readCentralDirectory(bytes, { maxEntries: LIMITS.entries, tooManyEntries: "workbook package has too many entries" }).entries) {
    if (/^xl\/worksheets\/[^/]+\.xml$/i.test(e.name) && e.size > LIMITS.xmlChars * 3) throw new WorkbookFidelityError("workbook XML part is too large: " + e.name);
  }
  const reader = new PartReader(pkg);
  const rootRels = readRelationships(reader, "");
  const wbPart = rootRels.find((r) => r.type.endsWith("/officeDocument") && !r.external)?.target ?? "xl/workbook.xml";
  const wb = reader.xml(wbPart);
  const wbRels = readRelationships(reader, wbPart);
  const relOf = (suffix: string, fallback: string) => wbRels.find((r) => r.type.endsWith(suffix) && !r.external)?.target ?? fallback;
  const ctx = defaultColorContext();
  readTheme(reader.xml(relOf("/theme", "xl/theme/theme1.xml"), true), ctx);
  const styles = readStyles(reader.xml(relOf("/styles", "xl/styles.xml"), true), ctx);
  const sst = reader.xml(relOf("/sharedStrings", "xl/sharedStrings.xml"), true);
  const shared = sst ? kids(sst.documentElement, "si").map((si) => texts(si).join("")) : [];
  const rc: ReadContext = { reader, ctx, mediaUrl, placed: new Set(), mediaCache: new Map(), sheetValues: new Map() };
  const result: WorkbookFidelity = { sheets: new Map(), unplacedImages: [] };
  const sheetEls = kids(kid(wb.documentElement, "sheets"), "sheet").slice(0, LIMITS.sheets);
  for (const el of sheetEls) {
    const name = attr(el, "name");
    const rid = attr(el, "id");
    const rel = wbRels.find((r) => r.id === rid && !r.external);
    if (!name || !rel || !pkg.has(rel.target)) continue;
    const { rest, sheetData } = splitSheetData(reader.text(rel.target));
    const doc = parseXml(rest);
    const state = attr(el, "state");
    const visibility = state === "hidden" || state === "veryHidden" ? state : "visible";
    const sheet = readSheetBasics(doc, sheetData, name, visibility, styles, ctx, shared);
    rc.sheetValues.set(name, sheet.values);
    readMarks(doc, sheet);
    readTables(reader, rel.target, doc, sheet, styles, ctx);
    applyConditionalFormats(doc, sheet, styles, ctx);
    readDrawings(rc, rel.target, doc, sheet);
    result.sheets.set(name, sheet.fidelity);
  }
  const activeTab = numAttr(kid(kid(wb.documentElement, "bookViews"), "workbookView"), "activeTab") ?? 0;
  const activeName = attr(sheetEls[activeTab], "name");
  if (activeName && result.sheets.has(activeName)) result.activeSheetName = activeName;
  const media = pkg.names.filter((n) => n.toLowerCase().startsWith("xl/media/") && !rc.placed.has(n) && mediaType(n)).sort(naturalCompare);
  for (const path of media) {
    result.unplacedImages.push({
      id: "unplaced:" + path,
      name: path.slice(path.lastIndexOf("/") + 1),
      bytes: mediaUrl ? new Uint8Array(0) : reader.bytes(path),
      mime: mediaType(path)!,
      url: mediaUrl?.(path),
    });
  }
  return result;
}
