import type { CellObject, WorkSheet } from "xlsx";
import { columnLetters, type CellFidelity, type ColumnFidelity, type RowFidelity } from "../../office/workbook/fidelity";
import { deferredRows } from "./deferredRows";

// The sheet's table as HTML text, built in the worker: one layout per shown page (columns, head row, row
// blocks) and the rows of one block at a time. Pure string work over the library's sheet object; every
// document string is escaped.

export const PAGE_ROWS = 1_000;
export const BLOCK_ROWS = 200;
export const MAX_COLS = 100;
const UNKNOWN_ROW_PX = 27;
const UNKNOWN_COL_PX = 64;

// What the page's look model tells the table about one sheet (drawings and pictures stay on the page).
export interface SheetLook {
  freeze: { topRows: number; leftCols: number };
  defaultColWidthPx: number;
  defaultRowHeightPx: number;
  columns: ColumnFidelity[];
  rows: Map<number, RowFidelity>;
  cells: Map<string, CellFidelity>;
  showGridLines: boolean;
  rightToLeft: boolean;
  hasDrawings: boolean;
}

export interface BlockPlan {
  start: number;
  end: number;
  height: number;
}

export interface TableLayout {
  empty: boolean;
  truncated: boolean;
  totalRows: number;
  pageSize: number;
  pageStart: number;
  firstRow: number;
  lastRow: number;
  firstCol: number;
  lastCol: number;
  headRow: number | null;
  colWidths: number[];
  tableOpen: string;
  colgroup: string;
  head: string;
  blocks: BlockPlan[];
  shownCols: number;
}

export function escapeHtml(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}


const addr = (r: number, c: number) => columnLetters(c) + (r + 1);

interface Range {
  s: { r: number; c: number };
  e: { r: number; c: number };
}

function cellAt(ws: WorkSheet, r: number, c: number): CellObject | undefined {
  const dense = (ws as { "!data"?: (CellObject | undefined)[][] })["!data"];
  if (dense) return dense[r]?.[c];
  return ws[addr(r, c)] as CellObject | undefined;
}

// The used range from the cells themselves and the merges, not from the sheet's declared dimension.
export function usedRange(ws: WorkSheet): Range | null {
  let r0 = Infinity;
  let r1 = -1;
  let c0 = Infinity;
  let c1 = -1;
  const note = (r: number, c: number) => {
    if (r < r0) r0 = r;
    if (r > r1) r1 = r;
    if (c < c0) c0 = c;
    if (c > c1) c1 = c;
  };
  const dense = (ws as { "!data"?: (CellObject | undefined)[][] })["!data"];
  if (dense) {
    for (let r = 0; r < dense.length; r++) {
      const row = dense[r];
      if (!row) continue;
      for (let c = 0; c < row.length; c++) if (row[c]) note(r, c);
    }
  } else {
    for (const key of Object.keys(ws)) {
      if (key.startsWith("!")) continue;
      const m = /^([A-Z]+)(\d+)$/.exec(key);
      if (m) note(Number(m[2]) - 1, columnIndex(m[1]));
    }
  }
  for (const m of (ws["!merges"] ?? []) as Range[]) {
    note(m.s.r, m.s.c);
    note(m.e.r, m.e.c);
  }
  // Rows not built into cells yet reach as far as their tags say.
  const unread = deferredRows(ws)?.range;
  if (unread && unread.e.r >= 0 && unread.e.c >= 0) {
    note(unread.s.r, unread.s.c);
    note(unread.e.r, unread.e.c);
  }
  return r1 < 0 ? null : { s: { r: r0, c: c0 }, e: { r: r1, c: c1 } };
}

function columnIndex(letters: string): number {
  let n = 0;
  for (const ch of letters) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n - 1;
}

function modelColumn(look: SheetLook | null, c: number): ColumnFidelity | undefined {
  return look?.columns.find((col) => c >= col.min && c <= col.max);
}

interface ColInfo {
  wpx?: number;
  wch?: number;
  width?: number;
  hidden?: boolean;
}
interface RowInfo {
  hpt?: number;
  hpx?: number;
  hidden?: boolean;
  level?: number;
}

function columnWidth(ws: WorkSheet, look: SheetLook | null, c: number): { width: number | null; hidden: boolean } {
  const info = (ws["!cols"] as ColInfo[] | undefined)?.[c];
  const model = modelColumn(look, c);
  const hidden = info?.hidden ?? model?.hidden ?? false;
  let width: number | null = model?.widthPx ?? null;
  if (width === null && info?.wpx) width = info.wpx;
  if (width === null && info?.wch) width = Math.round(info.wch * 7.45);
  if (width === null && look) width = look.defaultColWidthPx;
  return { width, hidden };
}

function rowHeight(ws: WorkSheet, look: SheetLook | null, r: number): { height: number | null; hidden: boolean; level: number; collapsed: boolean } {
  const info = (ws["!rows"] as RowInfo[] | undefined)?.[r];
  const model = look?.rows.get(r);
  const hidden = info?.hidden ?? model?.hidden ?? false;
  let height: number | null = model?.heightPx ?? null;
  if (height === null && info?.hpt) height = Math.max(1, Math.round((info.hpt * 96) / 72));
  if (height === null && info?.hpx) height = info.hpx;
  if (height === null && look) height = look.defaultRowHeightPx;
  return { height, hidden, level: model?.outlineLevel ?? info?.level ?? 0, collapsed: model?.collapsed ?? false };
}

export function totalRows(ws: WorkSheet): number {
  return (usedRange(ws)?.e.r ?? -1) + 1;
}

// Merges cut into block boundaries: a block never ends inside a merged range.
function planBlocks(ws: WorkSheet, look: SheetLook | null, first: number, last: number): BlockPlan[] {
  const merges = ((ws["!merges"] ?? []) as Range[]).filter((m) => m.e.r > m.s.r).sort((a, b) => a.s.r - b.s.r);
  const blocks: BlockPlan[] = [];
  let start = first;
  let mi = 0;
  while (start <= last) {
    let end = Math.min(last, start + BLOCK_ROWS - 1);
    for (let changed = true; changed; ) {
      changed = false;
      while (mi < merges.length && merges[mi].e.r < start) mi++;
      for (let k = mi; k < merges.length && merges[k].s.r <= end; k++) {
        if (merges[k].e.r > end && merges[k].s.r >= start) {
          end = Math.min(last, merges[k].e.r);
          changed = true;
        }
      }
    }
    let height = 0;
    for (let r = start; r <= end; r++) {
      const h = rowHeight(ws, look, r);
      height += h.hidden ? 0 : h.height ?? UNKNOWN_ROW_PX;
    }
    blocks.push({ start, end, height });
    start = end + 1;
  }
  return blocks;
}

export function buildLayout(ws: WorkSheet, look: SheetLook | null, pageStart: number, rowLimit: number, libraryFreeze: { topRows: number; leftCols: number } | null): TableLayout {
  const used = usedRange(ws);
  const classes: string[] = [];
  if (look) classes.push("has-package-fidelity");
  if (look && !look.showGridLines) classes.push("hide-gridlines");
  const dir = look?.rightToLeft ? ' dir="rtl"' : "";
  const total = (used?.e.r ?? -1) + 1;
  if (!used) {
    // A sheet without cells still shows A1, so there is a cell to type into.
    return {
      empty: true, truncated: false, totalRows: 1, pageSize: rowLimit, pageStart: 0, firstRow: 0, lastRow: 0, firstCol: 0, lastCol: 0, headRow: null,
      colWidths: [UNKNOWN_COL_PX], tableOpen: `<table class="${classes.join(" ")}"${dir}>`, colgroup: `<colgroup><col style="width:${UNKNOWN_COL_PX}px"></colgroup>`,
      head: "", blocks: [{ start: 0, end: 0, height: UNKNOWN_ROW_PX }], shownCols: 1,
    };
  }
  const firstRow = Math.max(used.s.r, pageStart);
  const lastRow = Math.min(used.e.r, pageStart + rowLimit - 1);
  const firstCol = used.s.c;
  const lastCol = Math.min(used.e.c, firstCol + MAX_COLS - 1);
  const truncated = used.e.r - firstRow + 1 > rowLimit || used.e.c - used.s.c + 1 > MAX_COLS;
  const cols: string[] = [];
  const colWidths: number[] = [];
  let sum = 0;
  for (let c = firstCol; c <= lastCol; c++) {
    const { width, hidden } = columnWidth(ws, look, c);
    if (hidden) {
      // A col cannot take its cells out of the table (display:none on it shifts the cells that follow into
      // its place); it keeps no width and its cells are emptied by the style sheet instead.
      cols.push(`<col data-hidden-col style="width:0">`);
      colWidths.push(0);
    } else {
      cols.push(width !== null ? `<col style="width:${Math.round(width)}px">` : "<col>");
      colWidths.push(width ?? UNKNOWN_COL_PX);
      sum += width ?? UNKNOWN_COL_PX;
    }
  }
  let style = "";
  if (look?.hasDrawings) style = ` style="width:${Math.round(sum)}px;min-width:${Math.round(sum)}px"`;
  else if (look) style = ` style="width:${Math.round(sum)}px"`;
  let headRow: number | null = null;
  if (pageStart === 0) {
    for (let r = firstRow; r <= lastRow; r++) if (!rowHeight(ws, look, r).hidden) { headRow = r; break; }
  }
  const freeze = look?.freeze ?? libraryFreeze ?? { topRows: 0, leftCols: 0 };
  const layout: TableLayout = {
    empty: false, truncated, totalRows: total, pageSize: rowLimit, pageStart, firstRow, lastRow, firstCol, lastCol, headRow, colWidths,
    tableOpen: `<table class="${classes.join(" ")}"${dir}${style}>`,
    colgroup: `<colgroup>${cols.join("")}</colgroup>`,
    head: "",
    blocks: [],
    shownCols: lastCol - firstCol + 1,
  };
  const ctx = { ws, look, layout, freeze };
  if (headRow !== null) layout.head = `<thead>${rowsHtml(ctx, headRow, headRow, true)}</thead>`;
  const bodyFirst = headRow !== null && headRow === firstRow ? firstRow + 1 : firstRow;
  layout.blocks = bodyFirst <= lastRow ? planBlocks(ws, look, bodyFirst, lastRow) : [];
  return layout;
}

interface RowContext {
  ws: WorkSheet;
  look: SheetLook | null;
  layout: TableLayout;
  freeze: { topRows: number; leftCols: number };
}

export function blockHtml(ws: WorkSheet, look: SheetLook | null, layout: TableLayout, block: BlockPlan, libraryFreeze: { topRows: number; leftCols: number } | null): string {
  return rowsHtml({ ws, look, layout, freeze: look?.freeze ?? libraryFreeze ?? { topRows: 0, leftCols: 0 } }, block.start, block.end, false);
}

function rowsHtml(ctx: RowContext, start: number, end: number, head: boolean): string {
  const { ws, look, layout } = ctx;
  if (layout.empty) return `<tr><td data-addr="A1"><span class="cv"></span></td></tr>`;
  const merges = ((ws["!merges"] ?? []) as Range[]).filter((m) => m.e.r >= start && m.s.r <= end && m.e.c >= layout.firstCol && m.s.c <= layout.lastCol);
  const spans = new Map<string, { rs: number; cs: number; height: number | null }>();
  const covered = new Set<string>();
  for (const m of merges) {
    const r0 = Math.max(m.s.r, layout.firstRow);
    const c0 = Math.max(m.s.c, layout.firstCol);
    const r1 = Math.min(m.e.r, layout.lastRow);
    const c1 = Math.min(m.e.c, layout.lastCol);
    let height: number | null = null;
    if (r1 > r0) {
      height = 0;
      for (let r = r0; r <= r1; r++) {
        const h = rowHeight(ws, look, r);
        height += h.hidden ? 0 : h.height ?? 20;
      }
    }
    spans.set(`${r0},${c0}`, { rs: r1 - r0 + 1, cs: c1 - c0 + 1, height });
    for (let r = Math.max(r0, start); r <= Math.min(r1, end); r++) for (let c = c0; c <= c1; c++) if (r !== r0 || c !== c0) covered.add(`${r},${c}`);
  }
  // Offsets of frozen rows and columns for sticky positioning.
  const leftOffsets: number[] = [];
  let x = 0;
  for (let i = 0; i < layout.colWidths.length; i++) {
    leftOffsets.push(x);
    x += layout.colWidths[i];
  }
  const out: string[] = [];
  const frozenRows = layout.pageStart === 0 ? ctx.freeze.topRows : 0;
  let topOffset = 0;
  if (frozenRows) for (let r = layout.firstRow; r < start; r++) topOffset += rowHeight(ws, look, r).height ?? UNKNOWN_ROW_PX;
  for (let r = start; r <= end; r++) {
    const rh = rowHeight(ws, look, r);
    if (rh.hidden) {
      out.push(`<tr data-row-hidden="true"><td data-addr="${addr(r, layout.firstCol)}" colspan="${layout.shownCols}"></td></tr>`);
      continue;
    }
    const attrs: string[] = [];
    if (rh.height !== null) attrs.push(`data-fixed-row-height="true" style="height:${Math.round(rh.height)}px;--xlsx-row-height:${Math.round(rh.height)}px"`);
    if (rh.level) attrs.push(`data-outline-level="${rh.level}"`);
    if (rh.collapsed) attrs.push(`data-collapsed="true"`);
    const cells: string[] = [];
    const rowFrozen = r < frozenRows;
    for (let c = layout.firstCol; c <= layout.lastCol; c++) {
      if (covered.has(`${r},${c}`)) continue;
      const ci = c - layout.firstCol;
      const colFrozen = c < ctx.freeze.leftCols;
      cells.push(cellHtml(ctx, r, c, head ? "th" : "td", spans.get(`${r},${c}`), rowFrozen, colFrozen, topOffset, leftOffsets[ci]));
    }
    out.push(`<tr${attrs.length ? " " + attrs.join(" ") : ""}>${cells.join("")}</tr>`);
    topOffset += rh.height ?? UNKNOWN_ROW_PX;
  }
  return out.join("");
}

const SAFE_CLASS = /^[A-Za-z0-9_-]+$/;

interface LibraryStyle {
  fill?: { patternType?: string; fgColor?: { rgb?: string } };
  font?: { color?: { rgb?: string }; bold?: boolean; italic?: boolean; strike?: boolean; underline?: boolean; sz?: number; name?: string };
  alignment?: { horizontal?: string; vertical?: string; wrapText?: boolean };
  border?: Record<string, { style?: string; color?: { rgb?: string } }>;
}

function libColor(c: { rgb?: string } | undefined): string | null {
  const v = c?.rgb?.replace(/^#/, "");
  return v && /^(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(v) ? "#" + v.slice(-6).toUpperCase() : null;
}

export function libraryStyleCss(s: LibraryStyle | undefined): { css: string; hasAlign: boolean } {
  if (!s) return { css: "", hasAlign: false };
  const out: string[] = [];
  if (s.fill?.patternType && s.fill.patternType !== "none") {
    const c = libColor(s.fill.fgColor);
    if (c) out.push("background:" + c);
  }
  const font = s.font;
  if (font) {
    const c = libColor(font.color);
    if (c) out.push("color:" + c);
    if (font.bold) out.push("font-weight:600");
    if (font.italic) out.push("font-style:italic");
    const deco = [font.underline ? "underline" : "", font.strike ? "line-through" : ""].filter(Boolean);
    if (deco.length) out.push("text-decoration:" + deco.join(" "));
    if (font.sz && font.sz > 0) out.push(`font-size:${Math.round(font.sz)}pt`);
    // eslint-disable-next-line no-control-regex
    if (font.name) out.push(`font-family:"${font.name.replace(/[\u0000-\u001f\u007f;{}()\\"]/g, "").slice(0, 200)}"`);
  }
  const al = s.alignment;
  let hasAlign = false;
  if (al?.horizontal && ["left", "right", "center", "justify"].includes(al.horizontal)) {
    out.push("text-align:" + al.horizontal);
    hasAlign = true;
  }
  if (al?.vertical) {
    const v = al.vertical === "center" || al.vertical === "distributed" || al.vertical === "justify" ? "middle" : al.vertical;
    if (["top", "bottom", "middle"].includes(v)) out.push("vertical-align:" + v);
  }
  if (al?.wrapText) out.push("white-space:pre-wrap");
  for (const side of ["top", "right", "bottom", "left"]) {
    const b = s.border?.[side];
    if (!b) continue;
    const style = ["dotted", "dashed", "solid", "double"].includes(b.style ?? "") ? b.style : "solid";
    out.push(`border-${side}:1px ${style} ${libColor(b.color) ?? "var(--muted)"}`);
  }
  return { css: out.join(";"), hasAlign };
}

const LINK = /^(https?|mailto|tel):/i;
const DISPIMG = /^(?:_xlfn\.)?DISPIMG\(\s*"((?:[^"]|"")*)"/i;

function cellText(cell: CellObject | undefined): string {
  if (!cell) return "";
  if (cell.w !== undefined && cell.w !== null) return String(cell.w);
  const v = cell.v;
  if (cell.f && (v === undefined || v === null || v === "" || v === 0)) return "=" + cell.f;
  if (v === undefined || v === null) return "";
  if (v instanceof Date) return v.toISOString();
  return String(v);
}

function textHtml(text: string): string {
  return escapeHtml(text).replace(/\r\n|\r|\n/g, "<br>");
}

function cellHtml(ctx: RowContext, r: number, c: number, tag: string, span: { rs: number; cs: number; height: number | null } | undefined, rowFrozen: boolean, colFrozen: boolean, top: number, left: number): string {
  const { ws, look } = ctx;
  const a = addr(r, c);
  const cell = cellAt(ws, r, c);
  const model = look?.cells.get(a);
  const lib = libraryStyleCss((cell as { s?: LibraryStyle } | undefined)?.s);
  const styles = [model?.tableCss, model?.baseCss, lib.css, model?.conditionalCss].filter(Boolean) as string[];
  const classes: string[] = [];
  if (ctx.layout.colWidths[c - ctx.layout.firstCol] === 0 && columnWidth(ws, look, c).hidden) classes.push("hidden-col");
  if (rowFrozen && colFrozen) classes.push("frozen-corner");
  else if (rowFrozen) classes.push("frozen-row");
  else if (colFrozen) classes.push("frozen-col");
  if (rowFrozen) styles.push(`--freeze-top:${Math.round(top)}px`);
  if (colFrozen) styles.push(`--freeze-left:${Math.round(left)}px`);
  for (const name of model?.classes ?? []) if (SAFE_CLASS.test(name)) classes.push(name);
  const hasOwnAlign = lib.hasAlign || /text-align/.test(model?.baseCss ?? "");
  if (cell?.t === "n" && !hasOwnAlign) classes.push("num");
  const comments = (cell?.c ?? []) as { a?: string; t?: string }[];
  if (comments.length) classes.push("has-note");
  if (cell?.f) classes.push("has-formula");
  const title: string[] = [];
  if (cell?.f) title.push("=" + cell.f);
  const link = cell?.l as { Target?: string; Tooltip?: string } | undefined;
  if (link?.Tooltip) title.push(link.Tooltip);
  for (const cm of comments) title.push(`${cm.a ?? ""}: ${cm.t ?? ""}`);
  if (model?.title) title.push(model.title);
  const attrs = [`data-addr="${a}"`];
  if (span && span.rs > 1) attrs.push(`rowspan="${span.rs}"`);
  if (span && span.cs > 1) attrs.push(`colspan="${span.cs}"`);
  if (classes.length) attrs.push(`class="${escapeHtml(classes.join(" "))}"`);
  if (styles.length) attrs.push(`style="${escapeHtml(styles.join(";"))}"`);
  if (title.length) attrs.push(`title="${escapeHtml(title.join("\n"))}"`);
  const dispimg = cell?.f ? DISPIMG.exec(cell.f.replace(/^=/, "")) : null;
  if (dispimg) attrs.push(`data-dispimg="${escapeHtml(dispimg[1].replace(/""/g, '"'))}"`);
  const cvStyle: string[] = [];
  if (model?.contentCss) cvStyle.push(model.contentCss);
  if (span && span.height !== null && span.rs > 1) cvStyle.push(`--xlsx-cell-height:${Math.round(span.height)}px`);
  const cvAttrs = [`class="cv"`];
  if (cvStyle.length) cvAttrs.push(`style="${escapeHtml(cvStyle.join(";"))}"`);
  if (model?.icon) cvAttrs.push(`data-cf-icon="${escapeHtml(model.icon)}"`);
  let content = textHtml(cellText(cell));
  const target = link?.Target ?? "";
  if (LINK.test(target)) content = `<a href="${escapeHtml(target)}" target="_blank" rel="noopener noreferrer">${content}</a>`;
  else if (target.startsWith("#")) content = `<span class="sheet-link" data-target="${escapeHtml(target)}">${content}</span>`;
  return `<${tag} ${attrs.join(" ")}><span ${cvAttrs.join(" ")}>${content}</span></${tag}>`;
}
