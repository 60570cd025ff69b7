// Edits of an advanced table's model: layout on screen, column resizing in width units, the grid of each
// section, merging and splitting cells, cell backgrounds and cell blocks. Every edit builds a new model and
// refuses (returns nothing) rather than produce one that the table's reader would not accept back.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorState, Transaction } from "@milkdown/kit/prose/state";
import { closeHistory } from "@milkdown/kit/prose/history";
import {
  isValidAdvancedTableModel,
  TOTAL_WIDTH,
  MAX_COLUMNS,
  type AdvancedTableCell,
  type AdvancedTableModel,
  type AdvancedTableRow,
} from "../format/advancedTable";
import { isColorToken, type ColorToken } from "../format/colorTokens";
import type { ControlledBlock } from "../format/controlledBlocks";
import { canonicalElement, escapeBlockText, parseFragment } from "../format/html";

export const ADVANCED_TABLE = "veskAdvancedTable";
export const MIN_COLUMN_PX = 96;
export const ARROW_STEP_UNITS = 250;
export const FALLBACK_VIEWPORT_PX = 800;
export const EMPTY_PARAGRAPH: ControlledBlock = { kind: "paragraph", html: "<p></p>" };

export type Section = "head" | "body";

export interface CellCoordinate {
  section: Section;
  row: number;
  column: number;
}

export interface GridAnchor {
  row: number;
  column: number;
  cell: AdvancedTableCell;
}

export interface TableGrid {
  rows: AdvancedTableRow[];
  // slots[row][column]: index into anchors
  slots: number[][];
  anchors: GridAnchor[];
}

export interface TableTarget {
  pos: number;
  nodeSize: number;
}

function widthsOk(widths: unknown): widths is number[] {
  if (!Array.isArray(widths) || widths.length < 1 || widths.length > MAX_COLUMNS) return false;
  let sum = 0;
  for (const w of widths) {
    if (!Number.isInteger(w) || w < 1) return false;
    sum += w;
  }
  return sum === TOTAL_WIDTH;
}

// Floors of the shares, then the leftover handed out one at a time by descending fraction, lower index first.
function distribute(shares: number[], total: number): number[] {
  const floors = shares.map(Math.floor);
  let missing = total - floors.reduce((a, b) => a + b, 0);
  const order = shares.map((s, i) => ({ i, f: s - Math.floor(s) })).sort((a, b) => b.f - a.f || a.i - b.i);
  while (missing > 0 && order.length) {
    for (const { i } of order) {
      if (missing <= 0) break;
      floors[i]++;
      missing--;
    }
  }
  return floors;
}

export interface TableLayout {
  tableWidthPx: number;
  columnWidthsPx: number[];
  overflow: boolean;
}

export function advancedTableLayout(widths: readonly number[], viewportPx: number): TableLayout {
  if (!widthsOk(widths)) throw new Error("Invalid advanced table widths");
  if (!Number.isFinite(viewportPx) || viewportPx <= 0) throw new Error("Invalid advanced table viewport");
  const viewport = Math.max(1, Math.floor(viewportPx));
  const minimum = widths.length * MIN_COLUMN_PX;
  const tableWidthPx = Math.max(viewport, minimum);
  const extra = tableWidthPx - minimum;
  const shares = distribute(
    widths.map((w) => (extra * w) / TOTAL_WIDTH),
    extra,
  );
  return { tableWidthPx, columnWidthsPx: shares.map((s) => s + MIN_COLUMN_PX), overflow: tableWidthPx > viewport };
}

export function resizeWidthPair(widths: readonly number[], boundary: number, deltaUnits: number): number[] | null {
  if (!widthsOk(widths) || !Number.isInteger(boundary) || boundary < 0 || boundary > widths.length - 2) return null;
  if (!Number.isFinite(deltaUnits)) return null;
  const delta = Math.trunc(deltaUnits);
  const pair = widths[boundary] + widths[boundary + 1];
  const left = Math.min(pair - 1, Math.max(1, widths[boundary] + delta));
  const next = [...widths];
  next[boundary] = left;
  next[boundary + 1] = pair - left;
  return next;
}

// Pixel widths measured on screen to width units summing to the total; no column ends up at 0.
export function pixelWidthsToUnits(pixels: readonly number[]): number[] | null {
  if (pixels.length < 1 || pixels.length > MAX_COLUMNS || pixels.some((w) => !Number.isFinite(w) || w <= 0)) return null;
  const sum = pixels.reduce((a, b) => a + b, 0);
  const units = distribute(
    pixels.map((w) => (TOTAL_WIDTH * w) / sum),
    TOTAL_WIDTH,
  );
  for (let i = 0; i < units.length; i++) {
    if (units[i] !== 0) continue;
    let largest = 0;
    for (let k = 1; k < units.length; k++) if (units[k] > units[largest]) largest = k;
    units[largest]--;
    units[i] = 1;
  }
  return units;
}

export function buildTableGrid(rows: readonly AdvancedTableRow[], columns: number): TableGrid | null {
  const slots: number[][] = rows.map(() => new Array<number>(columns).fill(-1));
  const anchors: GridAnchor[] = [];
  for (let r = 0; r < rows.length; r++) {
    let c = 0;
    for (const cell of rows[r].cells) {
      while (c < columns && slots[r][c] !== -1) c++;
      if (c + cell.colspan > columns || r + cell.rowspan > rows.length) return null;
      const index = anchors.length;
      anchors.push({ row: r, column: c, cell });
      for (let rr = r; rr < r + cell.rowspan; rr++) {
        for (let cc = c; cc < c + cell.colspan; cc++) {
          if (slots[rr][cc] !== -1) return null;
          slots[rr][cc] = index;
        }
      }
      c += cell.colspan;
    }
  }
  if (slots.some((row) => row.includes(-1))) return null;
  return { rows: [...rows], slots, anchors };
}

function sectionRows(model: AdvancedTableModel, section: Section): AdvancedTableRow[] {
  return section === "head" ? model.head : model.body;
}

function anchorAt(model: AdvancedTableModel, at: CellCoordinate): { grid: TableGrid; index: number } | null {
  if (at.section !== "head" && at.section !== "body") return null;
  const grid = buildTableGrid(sectionRows(model, at.section), model.widths.length);
  const index = grid?.slots[at.row]?.[at.column];
  return grid && index !== undefined ? { grid, index } : null;
}

export function cellAt(model: AdvancedTableModel, at: CellCoordinate): AdvancedTableCell | null {
  const found = anchorAt(model, at);
  return found ? found.grid.anchors[found.index].cell : null;
}

export function cellRange(anchor: CellCoordinate, focus: CellCoordinate): CellCoordinate[] {
  if (anchor.section !== focus.section) return [{ ...focus }];
  const out: CellCoordinate[] = [];
  for (let r = Math.min(anchor.row, focus.row); r <= Math.max(anchor.row, focus.row); r++) {
    for (let c = Math.min(anchor.column, focus.column); c <= Math.max(anchor.column, focus.column); c++) {
      out.push({ section: focus.section, row: r, column: c });
    }
  }
  return out;
}

export type MergeCheck =
  | { ok: true; section: Section; top: number; left: number; bottom: number; right: number; anchors: GridAnchor[] }
  | {
      ok: false;
      reason: "invalid-model" | "empty-selection" | "cross-section" | "invalid-selection" | "non-rectangular" | "partial-span" | "single-cell";
    };

export function validateMerge(model: AdvancedTableModel, coordinates: readonly CellCoordinate[]): MergeCheck {
  if (!isValidAdvancedTableModel(model)) return { ok: false, reason: "invalid-model" };
  if (!coordinates.length) return { ok: false, reason: "empty-selection" };
  const section = coordinates[0].section;
  if (coordinates.some((c) => c.section !== section)) return { ok: false, reason: "cross-section" };
  if (section !== "head" && section !== "body") return { ok: false, reason: "invalid-selection" };
  const rows = sectionRows(model, section);
  const columns = model.widths.length;
  const grid = buildTableGrid(rows, columns);
  if (!grid) return { ok: false, reason: "invalid-model" };
  const inside = (c: CellCoordinate) =>
    Number.isInteger(c.row) && Number.isInteger(c.column) && c.row >= 0 && c.row < rows.length && c.column >= 0 && c.column < columns;
  if (!coordinates.every(inside)) return { ok: false, reason: "invalid-selection" };
  const keys = new Set(coordinates.map((c) => c.row * columns + c.column));
  const picked = [...keys].map((k) => ({ row: Math.floor(k / columns), column: k % columns }));
  const top = Math.min(...picked.map((p) => p.row));
  const bottom = Math.max(...picked.map((p) => p.row));
  const left = Math.min(...picked.map((p) => p.column));
  const right = Math.max(...picked.map((p) => p.column));
  if (keys.size !== (bottom - top + 1) * (right - left + 1)) return { ok: false, reason: "non-rectangular" };
  const anchorIndexes = [...new Set(picked.map((p) => grid.slots[p.row][p.column]))];
  const anchors = anchorIndexes.map((i) => grid.anchors[i]).sort((a, b) => a.row - b.row || a.column - b.column);
  for (const a of anchors) {
    for (let r = a.row; r < a.row + a.cell.rowspan; r++) {
      for (let c = a.column; c < a.column + a.cell.colspan; c++) if (!keys.has(r * columns + c)) return { ok: false, reason: "partial-span" };
    }
  }
  if (anchors.length < 2) return { ok: false, reason: "single-cell" };
  return { ok: true, section, top, left, bottom, right, anchors };
}

// Rows rebuilt from the anchors left in a section, each row's cells in column order.
function rowsFromAnchors(count: number, anchors: readonly GridAnchor[]): AdvancedTableRow[] {
  const rows: AdvancedTableRow[] = Array.from({ length: count }, () => ({ cells: [] }));
  const sorted = [...anchors].sort((a, b) => a.row - b.row || a.column - b.column);
  for (const a of sorted) rows[a.row].cells.push(a.cell);
  return rows;
}

function withSection(model: AdvancedTableModel, section: Section, rows: AdvancedTableRow[]): AdvancedTableModel | null {
  const next: AdvancedTableModel = { ...model, [section]: rows };
  return isValidAdvancedTableModel(next) ? next : null;
}

export function mergeModel(model: AdvancedTableModel, coordinates: readonly CellCoordinate[]): AdvancedTableModel | null {
  const check = validateMerge(model, coordinates);
  if (!check.ok) return null;
  const grid = buildTableGrid(sectionRows(model, check.section), model.widths.length)!;
  const backgrounds = new Set(check.anchors.map((a) => a.cell.background ?? ""));
  const merged: AdvancedTableCell = {
    colspan: check.right - check.left + 1,
    rowspan: check.bottom - check.top + 1,
    blocks: check.anchors.flatMap((a) => a.cell.blocks),
  };
  const only = [...backgrounds][0];
  if (backgrounds.size === 1 && only) merged.background = only as ColorToken;
  const removed = new Set(check.anchors.map((a) => a.cell));
  const kept = grid.anchors.filter((a) => !removed.has(a.cell));
  kept.push({ row: check.top, column: check.left, cell: merged });
  return withSection(model, check.section, rowsFromAnchors(grid.rows.length, kept));
}

export function splitModel(model: AdvancedTableModel, at: CellCoordinate): AdvancedTableModel | null {
  if (!isValidAdvancedTableModel(model)) return null;
  const found = anchorAt(model, at);
  if (!found) return null;
  const { grid, index } = found;
  const target = grid.anchors[index];
  if (target.cell.colspan * target.cell.rowspan < 2) return null;
  const kept = grid.anchors.filter((_, i) => i !== index);
  for (let r = target.row; r < target.row + target.cell.rowspan; r++) {
    for (let c = target.column; c < target.column + target.cell.colspan; c++) {
      const first = r === target.row && c === target.column;
      const cell: AdvancedTableCell = { colspan: 1, rowspan: 1, blocks: first ? target.cell.blocks : [EMPTY_PARAGRAPH] };
      if (target.cell.background) cell.background = target.cell.background;
      kept.push({ row: r, column: c, cell });
    }
  }
  return withSection(model, at.section, rowsFromAnchors(grid.rows.length, kept));
}

// Each coordinate's cell once, replaced through `change`; nothing when no cell changed.
function changeCells(
  model: AdvancedTableModel,
  coordinates: readonly CellCoordinate[],
  change: (cell: AdvancedTableCell) => AdvancedTableCell | null,
): AdvancedTableModel | null {
  if (!isValidAdvancedTableModel(model) || !coordinates.length) return null;
  let next: AdvancedTableModel = model;
  let changed = false;
  const done = new Set<AdvancedTableCell>();
  for (const at of coordinates) {
    const found = anchorAt(next, at);
    if (!found) return null;
    const { grid, index } = found;
    const cell = grid.anchors[index].cell;
    if (done.has(cell)) continue;
    const replaced = change(cell);
    if (!replaced) continue;
    done.add(replaced);
    changed = true;
    const anchors = grid.anchors.map((a, i) => (i === index ? { ...a, cell: replaced } : a));
    const rebuilt = withSection(next, at.section, rowsFromAnchors(grid.rows.length, anchors));
    if (!rebuilt) return null;
    next = rebuilt;
  }
  return changed ? next : null;
}

export function backgroundModel(model: AdvancedTableModel, coordinates: readonly CellCoordinate[], token: ColorToken | null): AdvancedTableModel | null {
  if (token !== null && !isColorToken(token)) return null;
  return changeCells(model, coordinates, (cell) => {
    if ((cell.background ?? null) === token) return null;
    const next: AdvancedTableCell = { colspan: cell.colspan, rowspan: cell.rowspan, blocks: cell.blocks };
    if (token) next.background = token;
    return next;
  });
}

export type CellBlockEdit =
  | { type: "insert"; index: number; block: ControlledBlock }
  | { type: "replace"; index: number; block: ControlledBlock }
  | { type: "move"; from: number; to: number };

function blockOk(block: unknown): block is ControlledBlock {
  const b = block as { kind?: unknown; html?: unknown } | null;
  return !!b && typeof b.kind === "string" && typeof b.html === "string";
}

export function cellBlocksModel(model: AdvancedTableModel, at: CellCoordinate, edit: CellBlockEdit): AdvancedTableModel | null {
  return changeCells(model, [at], (cell) => {
    const blocks = [...cell.blocks];
    const n = blocks.length;
    const index = (i: number, max: number) => Number.isInteger(i) && i >= 0 && i <= max;
    if (edit.type === "insert") {
      if (!index(edit.index, n) || !blockOk(edit.block)) return null;
      blocks.splice(edit.index, 0, { kind: edit.block.kind, html: edit.block.html });
    } else if (edit.type === "replace") {
      if (!index(edit.index, n - 1) || !blockOk(edit.block)) return null;
      blocks[edit.index] = { kind: edit.block.kind, html: edit.block.html };
    } else {
      if (!index(edit.from, n - 1) || !index(edit.to, n - 1) || edit.from === edit.to) return null;
      const [moved] = blocks.splice(edit.from, 1);
      blocks.splice(edit.to, 0, moved);
    }
    return { ...cell, blocks };
  });
}

// ---- the same edits on the node at a recorded place ----

function tableAt(state: EditorState, target: TableTarget): ProseNode | null {
  let node: ProseNode | null = null;
  try {
    node = state.doc.nodeAt(target.pos);
  } catch {
    return null;
  }
  if (!node || node.type.name !== ADVANCED_TABLE || node.nodeSize !== target.nodeSize) return null;
  return isValidAdvancedTableModel(node.attrs.model) ? node : null;
}

// A new model in a transaction of its own undo group, or nothing when the model is refused.
function setModel(state: EditorState, target: TableTarget, edit: (model: AdvancedTableModel) => AdvancedTableModel | null): Transaction | null {
  const node = tableAt(state, target);
  if (!node) return null;
  const model = edit(node.attrs.model as AdvancedTableModel);
  if (!model || !isValidAdvancedTableModel(model)) return null;
  return closeHistory(state.tr.setNodeMarkup(target.pos, undefined, { ...node.attrs, model }));
}

export function resizeAdvancedTable(state: EditorState, target: TableTarget, boundary: number, deltaUnits: number): Transaction | null {
  return setModel(state, target, (model) => {
    const widths = resizeWidthPair(model.widths, boundary, deltaUnits);
    if (!widths || widths.every((w, i) => w === model.widths[i])) return null;
    return { ...model, widths };
  });
}

export function mergeCells(state: EditorState, target: TableTarget, coordinates: readonly CellCoordinate[]): Transaction | null {
  return setModel(state, target, (model) => mergeModel(model, coordinates));
}

export function splitCell(state: EditorState, target: TableTarget, at: CellCoordinate): Transaction | null {
  return setModel(state, target, (model) => splitModel(model, at));
}

export function setCellBackground(state: EditorState, target: TableTarget, coordinates: readonly CellCoordinate[], token: ColorToken | null): Transaction | null {
  return setModel(state, target, (model) => backgroundModel(model, coordinates, token));
}

export function editCellBlocks(state: EditorState, target: TableTarget, at: CellCoordinate, edit: CellBlockEdit): Transaction | null {
  return setModel(state, target, (model) => cellBlocksModel(model, at, edit));
}

// ---- blocks the table toolbar inserts into a cell, and a block's text edited ----

export type InsertedBlockKind = "paragraph" | "list" | "task" | "code";

export function newCellBlock(kind: InsertedBlockKind, zh: boolean): ControlledBlock {
  const text = zh ? "新内容" : "New content";
  switch (kind) {
    case "paragraph":
      return { kind: "paragraph", html: `<p>${text}</p>` };
    case "list":
      return { kind: "bullet-list", html: `<ul><li><p>${text}</p></li></ul>` };
    case "task":
      return { kind: "task-list", html: `<ul data-vesk-task-list="1"><li data-checked="false"><p>${text}</p></li></ul>` };
    case "code":
      return { kind: "code", html: `<pre><code>${text}</code></pre>` };
  }
}

export function cellBlockText(block: ControlledBlock): string {
  return parseFragment(block.html).textContent ?? "";
}

// The block with its text replaced; only paragraphs, headings and code have one text to edit. Line ends are
// written as character references: a raw one would end the table's HTML block at a blank line.
export function editedCellBlock(block: ControlledBlock, text: string): ControlledBlock | null {
  const escaped = escapeBlockText(text);
  if (block.kind === "paragraph") return { kind: "paragraph", html: `<p>${escaped}</p>` };
  const heading = /^heading-([2-6])$/.exec(block.kind);
  if (heading) return { kind: block.kind, html: `<h${heading[1]}>${escaped}</h${heading[1]}>` };
  if (block.kind === "code") {
    const language = parseFragment(block.html).querySelector("code")?.getAttribute("data-language") ?? "";
    return { kind: "code", html: canonicalElement("pre", [], canonicalElement("code", language ? [["data-language", language]] : [], escaped)) };
  }
  return null;
}
