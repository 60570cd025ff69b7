// Advanced tables: an HTML table with column widths, merged cells and cell backgrounds whose cells hold
// controlled blocks. Reading is strict, writing canonical.

import { isColorToken, type ColorToken } from "./colorTokens";
import { isBlockError, parseControlledBlock, type ControlledBlock } from "./controlledBlocks";
import { elementChildren, onlyAttributes, openTag, parseFragment, significantNodes, singleElement, tagOf } from "./html";
import {
  TABLE_SHAPE,
  findTableIslandRanges,
  isWellFormedIsland,
  stripRanges,
  type RangeScan,
  type StripResult,
} from "./islandSource";

export interface AdvancedTableCell {
  colspan: number;
  rowspan: number;
  background?: ColorToken;
  blocks: ControlledBlock[];
}

export interface AdvancedTableRow {
  cells: AdvancedTableCell[];
}

export interface AdvancedTableModel {
  version: 1;
  widths: number[];
  head: AdvancedTableRow[];
  body: AdvancedTableRow[];
}

export type AdvancedTableParse =
  | { ok: true; model: AdvancedTableModel }
  | { ok: false; error: string; source: string };

export const TOTAL_WIDTH = 10000;
export const MAX_COLUMNS = 100;
const MAX_SPAN = 100;
const WIDTH_NUMBER = /^[1-9]\d*$/;

export function evenColumnWidths(count: number): number[] {
  const base = Math.floor(TOTAL_WIDTH / count);
  const extra = TOTAL_WIDTH % count;
  return Array.from({ length: count }, (_, i) => base + (i < extra ? 1 : 0));
}

// Digits without a leading zero, else 0.
export function readWidthNumber(text: string | null): number {
  return text !== null && WIDTH_NUMBER.test(text) ? Number(text) : 0;
}

export function widthsAreValid(widths: readonly number[], min: number, max: number): boolean {
  if (widths.length < min || widths.length > max) return false;
  let sum = 0;
  for (const w of widths) {
    if (!Number.isInteger(w) || w < 1 || w > TOTAL_WIDTH) return false;
    sum += w;
  }
  return sum === TOTAL_WIDTH;
}

// Each section on its own: cells fill the first free column, never run past the grid, never overlap, and
// cover every slot exactly once.
export function satisfiesGrid(rows: readonly AdvancedTableRow[], columns: number): boolean {
  const freeFrom = new Array<number>(columns).fill(0);
  for (let r = 0; r < rows.length; r++) {
    let c = 0;
    for (const cell of rows[r].cells) {
      while (c < columns && freeFrom[c] > r) c++;
      if (c + cell.colspan > columns || r + cell.rowspan > rows.length) return false;
      for (let k = c; k < c + cell.colspan; k++) {
        if (freeFrom[k] > r) return false;
        freeFrom[k] = r + cell.rowspan;
      }
      c += cell.colspan;
    }
    for (let k = 0; k < columns; k++) if (freeFrom[k] <= r) return false;
  }
  return true;
}

function readSpan(value: string | null): number | null {
  if (value === null) return 1;
  if (!WIDTH_NUMBER.test(value)) return null;
  const n = Number(value);
  return n <= MAX_SPAN ? n : null;
}

function readCell(el: Element, tag: "th" | "td"): AdvancedTableCell | null {
  if (tagOf(el) !== tag || !onlyAttributes(el, ["colspan", "rowspan", "data-vesk-cell-bg"])) return null;
  const colspan = readSpan(el.getAttribute("colspan"));
  const rowspan = readSpan(el.getAttribute("rowspan"));
  if (colspan === null || rowspan === null) return null;
  const bg = el.getAttribute("data-vesk-cell-bg");
  if (bg !== null && !isColorToken(bg)) return null;
  const children = elementChildren(el);
  if (!children.length) return null;
  const blocks: ControlledBlock[] = [];
  for (const child of children) {
    const block = parseControlledBlock(child, 1);
    if (isBlockError(block)) return null;
    blocks.push(block);
  }
  const cell: AdvancedTableCell = { colspan, rowspan, blocks };
  if (bg !== null) cell.background = bg;
  return cell;
}

function readSection(el: Element, cellTag: "th" | "td"): AdvancedTableRow[] | null {
  if (el.attributes.length) return null;
  const rows = elementChildren(el);
  if (!rows.length) return null;
  const out: AdvancedTableRow[] = [];
  for (const tr of rows) {
    if (tagOf(tr) !== "tr" || tr.attributes.length) return null;
    const cellEls = elementChildren(tr);
    if (!cellEls.length) return null;
    const cells: AdvancedTableCell[] = [];
    for (const c of cellEls) {
      const cell = readCell(c, cellTag);
      if (!cell) return null;
      cells.push(cell);
    }
    out.push({ cells });
  }
  return out;
}

// The model of a parsed table element, or nothing when it breaks a rule.
export function advancedTableFromElement(table: Element): AdvancedTableModel | null {
  if (tagOf(table) !== "table" || table.attributes.length !== 1 || table.getAttribute("data-vesk-table") !== "1") {
    return null;
  }
  const parts = elementChildren(table);
  if (parts.length !== 3 || parts.map(tagOf).join() !== "colgroup,thead,tbody") return null;
  const [colgroup, thead, tbody] = parts;
  if (colgroup.attributes.length) return null;
  const cols = elementChildren(colgroup);
  if (!cols.length || cols.length > MAX_COLUMNS) return null;
  const widths: number[] = [];
  for (const col of cols) {
    if (tagOf(col) !== "col" || !onlyAttributes(col, ["data-vesk-width"])) return null;
    widths.push(readWidthNumber(col.getAttribute("data-vesk-width")));
  }
  if (!widthsAreValid(widths, 1, MAX_COLUMNS)) return null;
  const head = readSection(thead, "th");
  const body = head && readSection(tbody, "td");
  if (!head || !body || !satisfiesGrid(head, widths.length) || !satisfiesGrid(body, widths.length)) return null;
  return { version: 1, widths, head, body };
}

export function parseAdvancedTable(source: string): AdvancedTableParse {
  try {
    if (!isWellFormedIsland(source, TABLE_SHAPE)) return { ok: false, error: "malformed advanced table source", source };
    const nodes = significantNodes(parseFragment(source.trim()));
    if (nodes.length !== 1 || nodes[0].nodeType !== 1 || tagOf(nodes[0] as Element) !== "table") {
      return { ok: false, error: "expected one table", source };
    }
    const model = advancedTableFromElement(nodes[0] as Element);
    return model ? { ok: true, model } : { ok: false, error: "invalid advanced table", source };
  } catch {
    return { ok: false, error: "advanced table parse failed", source };
  }
}

const blockCheckCache = new Map<string, string>();

// True when the html is exactly the canonical text of one controlled block of that kind.
export function isCanonicalBlock(block: unknown): boolean {
  if (!block || typeof block !== "object") return false;
  const { kind, html } = block as { kind?: unknown; html?: unknown };
  return typeof kind === "string" && typeof html === "string" && canonicalBlockKind(html) === kind;
}

// The kind of the controlled block whose canonical text is exactly this html, or nothing.
export function canonicalBlockKind(html: string): string | null {
  const cached = blockCheckCache.get(html);
  if (cached !== undefined) return cached || null;
  const el = singleElement(html);
  const block = el ? parseControlledBlock(el, 1) : null;
  const kind = block && !isBlockError(block) && block.html === html ? block.kind : "";
  if (blockCheckCache.size > 5000) blockCheckCache.clear();
  blockCheckCache.set(html, kind);
  return kind || null;
}

function isValidRows(rows: unknown): rows is AdvancedTableRow[] {
  if (!Array.isArray(rows) || !rows.length) return false;
  for (const row of rows) {
    if (!row || typeof row !== "object") return false;
    const cells = (row as { cells?: unknown }).cells;
    if (!Array.isArray(cells) || !cells.length) return false;
    for (const cell of cells) {
      if (!cell || typeof cell !== "object") return false;
      const c = cell as Record<string, unknown>;
      // Spans above the reader's limit would be written into a table that no longer reads back.
      if (!Number.isInteger(c.colspan) || (c.colspan as number) < 1 || (c.colspan as number) > MAX_SPAN) return false;
      if (!Number.isInteger(c.rowspan) || (c.rowspan as number) < 1 || (c.rowspan as number) > MAX_SPAN) return false;
      if (c.background !== undefined && !isColorToken(c.background)) return false;
      if (!Array.isArray(c.blocks) || !c.blocks.length || !c.blocks.every((b) => isCanonicalBlock(b))) return false;
    }
  }
  return true;
}

export function isValidAdvancedTableModel(value: unknown): value is AdvancedTableModel {
  if (!value || typeof value !== "object") return false;
  const m = value as Record<string, unknown>;
  if (m.version !== 1 || !Array.isArray(m.widths) || !widthsAreValid(m.widths as number[], 1, MAX_COLUMNS)) return false;
  if (!isValidRows(m.head) || !isValidRows(m.body)) return false;
  const columns = (m.widths as number[]).length;
  return satisfiesGrid(m.head, columns) && satisfiesGrid(m.body, columns);
}

function cellText(cell: AdvancedTableCell, tag: "th" | "td"): string {
  const attrs: [string, string][] = [];
  if (cell.colspan !== 1) attrs.push(["colspan", String(cell.colspan)]);
  if (cell.rowspan !== 1) attrs.push(["rowspan", String(cell.rowspan)]);
  if (cell.background) attrs.push(["data-vesk-cell-bg", cell.background]);
  return openTag(tag, attrs) + cell.blocks.map((b) => b.html).join("") + "</" + tag + ">";
}

export function serializeAdvancedTable(model: AdvancedTableModel): string {
  if (!isValidAdvancedTableModel(model)) throw new Error("Cannot serialize invalid advanced table model");
  const lines = [openTag("table", [["data-vesk-table", "1"]]), "  <colgroup>"];
  for (const w of model.widths) lines.push("    " + openTag("col", [["data-vesk-width", String(w)]]));
  lines.push("  </colgroup>", "  <thead>");
  for (const row of model.head) lines.push("    <tr>" + row.cells.map((c) => cellText(c, "th")).join("") + "</tr>");
  lines.push("  </thead>", "  <tbody>");
  for (const row of model.body) lines.push("    <tr>" + row.cells.map((c) => cellText(c, "td")).join("") + "</tr>");
  lines.push("  </tbody>", "</table>");
  return lines.join("\n");
}

export function findAdvancedTableRanges(text: string): RangeScan {
  return findTableIslandRanges(text);
}

export function stripAdvancedTables(text: string): StripResult {
  return stripRanges(text, findTableIslandRanges(text), (s) => parseAdvancedTable(s).ok);
}
