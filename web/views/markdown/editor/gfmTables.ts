// GitHub tables in the editor: Tab and Enter between cells, line breaks inside cells, row, column and
// alignment operations, and resizing a column by dragging its boundary, which turns the table into an
// advanced table (the pipe table cannot hold widths) in one undo step.

import type { Node as ProseNode, NodeType } from "@milkdown/kit/prose/model";
import { NodeSelection, Plugin, PluginKey, Selection, TextSelection, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { closeHistory } from "@milkdown/kit/prose/history";
import { $prose, $remark } from "@milkdown/kit/utils";
import { isValidAdvancedTableModel } from "../format/advancedTable";
import { checkGfmTableUpgrade, downgradeAdvancedTable, upgradeGfmTable, type NodeTarget } from "../format/gfmTable";
import { ADVANCED_TABLE, pixelWidthsToUnits } from "./advancedTableModel";
import { nextFrame } from "./nextFrame";

const CELL_TYPES = new Set(["table_cell", "table_header"]);
export const MIN_PAIR_COLUMN_PX = 48;
export const BOUNDARY_HIT_PX = 5;
export const HANDLE_TOP_INSET_PX = 14;
export const MIN_RESIZE_TRAVEL_PX = 3;
export const GFM_RESIZED_EVENT = "vesk-gfm-table-resized";

// ---- reading: "<br>" inside a cell is a line break ----

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

const CELL_BREAK = /^<br\s*\/?>$/i;

export function cellBreaksToLineBreaks(tree: MdNode): void {
  const pending: [MdNode, boolean][] = [[tree, false]];
  while (pending.length) {
    const [node, inCell] = pending.pop()!;
    if (!node.children) continue;
    const cell = inCell || node.type === "tableCell";
    node.children = node.children.map((child) => {
      if (cell && child.type === "html" && CELL_BREAK.test((child.value ?? "").trim())) return { type: "break" };
      pending.push([child, cell]);
      return child;
    });
  }
}

export const veskTableCellBreak = $remark("veskTableCellBreak", () => () => (tree: unknown) => cellBreaksToLineBreaks(tree as MdNode));

// ---- the cell holding the selection ----

interface CellPlace {
  tablePos: number;
  table: ProseNode;
  row: number;
  column: number;
}

function cellOfSelection(state: EditorState): CellPlace | null {
  const $from = state.selection.$from;
  for (let d = $from.depth; d >= 3; d--) {
    if (!CELL_TYPES.has($from.node(d).type.name)) continue;
    if ($from.node(d - 2).type.name !== "table") return null;
    return { tablePos: $from.before(d - 2), table: $from.node(d - 2), row: $from.index(d - 2), column: $from.index(d - 1) };
  }
  return null;
}

// Where cell (row, column) of the table at tablePos begins.
function cellStart(table: ProseNode, tablePos: number, row: number, column: number): number {
  let pos = tablePos + 1;
  for (let r = 0; r < row; r++) pos += table.child(r).nodeSize;
  pos += 1;
  const cells = table.child(row);
  for (let c = 0; c < column; c++) pos += cells.child(c).nodeSize;
  return pos;
}

function caretAtCellEnd(tr: Transaction, tablePos: number, row: number, column: number): Transaction {
  const table = tr.doc.nodeAt(tablePos)!;
  const start = cellStart(table, tablePos, row, column);
  const cell = table.child(row).child(column);
  const paragraph = cell.firstChild;
  const at = start + 1 + (paragraph ? paragraph.nodeSize - 1 : 0);
  return tr.setSelection(TextSelection.create(tr.doc, at)).scrollIntoView();
}

function emptyCell(type: NodeType, attrs: Record<string, unknown>, state: EditorState): ProseNode {
  return type.create(attrs, state.schema.nodes.paragraph.create());
}

// A row at the end of the table with one empty body cell per cell of the last row, keeping their alignment.
function appendRow(tr: Transaction, state: EditorState, tablePos: number): Transaction {
  const table = tr.doc.nodeAt(tablePos)!;
  const last = table.lastChild!;
  const cells: ProseNode[] = [];
  last.forEach((cell) => cells.push(emptyCell(state.schema.nodes.table_cell, { ...cell.attrs }, state)));
  return tr.insert(tablePos + table.nodeSize - 1, state.schema.nodes.table_row.create(null, cells));
}

export function nextTableCell(state: EditorState, backwards: boolean): Transaction | null {
  const place = cellOfSelection(state);
  if (!place) return null;
  const { table, tablePos } = place;
  let row = place.row;
  let column = place.column + (backwards ? -1 : 1);
  if (column < 0) {
    if (row === 0) return state.tr;
    row--;
    column = table.child(row).childCount - 1;
  } else if (column >= table.child(row).childCount) {
    row++;
    column = 0;
  }
  let tr = state.tr;
  if (row >= table.childCount) tr = appendRow(tr, state, tablePos);
  return caretAtCellEnd(tr, tablePos, row, column);
}

export function nextTableRow(state: EditorState): Transaction | null {
  const place = cellOfSelection(state);
  if (!place) return null;
  let tr = state.tr;
  if (!state.selection.empty) tr = tr.deleteSelection();
  const tablePos = tr.mapping.map(place.tablePos);
  if (tr.doc.nodeAt(tablePos)?.type.name !== "table") return null;
  if (place.row >= tr.doc.nodeAt(tablePos)!.childCount - 1) tr = appendRow(tr, state, tablePos);
  const table = tr.doc.nodeAt(tablePos)!;
  const row = place.row + 1;
  const column = Math.min(place.column, table.child(row).childCount - 1);
  return caretAtCellEnd(tr, tablePos, row, column);
}

// Key-down on the editor's host, in the capture phase, so that these win over the framework's own keys.
export function attachTableKeys(host: HTMLElement, getView: () => EditorView | null): () => void {
  const onKey = (e: KeyboardEvent) => {
    const view = getView();
    if (!view || !view.hasFocus() || e.defaultPrevented || e.isComposing || e.keyCode === 229) return;
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    let tr: Transaction | null = null;
    if (e.key === "Tab") tr = nextTableCell(view.state, e.shiftKey);
    else if (e.key === "Enter" && !e.shiftKey) tr = nextTableRow(view.state);
    if (!tr) return;
    view.dispatch(tr);
    e.preventDefault();
    e.stopPropagation();
  };
  host.addEventListener("keydown", onKey, true);
  return () => host.removeEventListener("keydown", onKey, true);
}

// ---- clicks inside a cell never select the cell's paragraph as a node ----

export const tableCellClickPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("vesk-table-cell-click"),
      filterTransaction(tr) {
        if (tr.docChanged || !tr.selectionSet || !(tr.selection instanceof NodeSelection)) return true;
        const { node, $from } = tr.selection;
        return !(node.isTextblock && CELL_TYPES.has($from.parent.type.name));
      },
    }),
);

// ---- row, column and alignment operations ----

export interface GfmCellTarget {
  pos: number;
  nodeSize: number;
  row: number;
  column: number;
}

export type Alignment = "left" | "center" | "right";

export interface GfmCellContext {
  row: number;
  column: number;
  rowCount: number;
  columnCount: number;
  rowKind: "header" | "body";
  alignment: Alignment | null;
  canInsertRowBefore: boolean;
  canDeleteRow: boolean;
  canDeleteColumn: boolean;
}

export type GfmTableOperation =
  | "row-before"
  | "row-after"
  | "delete-row"
  | "column-before"
  | "column-after"
  | "delete-column"
  | "align-left"
  | "align-center"
  | "align-right";

// The table at the target when it still is the recorded, rectangular table and the cell lies inside it.
function checkedTable(state: EditorState, target: GfmCellTarget): ProseNode | null {
  let table: ProseNode | null;
  try {
    table = state.doc.nodeAt(target.pos);
  } catch {
    return null;
  }
  if (!table || table.type.name !== "table" || table.nodeSize !== target.nodeSize || table.childCount < 2) return null;
  const columns = table.child(0).childCount;
  for (let r = 0; r < table.childCount; r++) if (table.child(r).childCount !== columns) return null;
  const inside = (n: number, max: number) => Number.isInteger(n) && n >= 0 && n < max;
  return inside(target.row, table.childCount) && inside(target.column, columns) ? table : null;
}

function alignmentOf(cell: ProseNode): Alignment | null {
  const a = cell.attrs.alignment;
  return a === "left" || a === "center" || a === "right" ? a : null;
}

export function gfmCellContext(state: EditorState, target: GfmCellTarget): GfmCellContext | null {
  const table = checkedTable(state, target);
  if (!table) return null;
  const rowCount = table.childCount;
  const columnCount = table.child(0).childCount;
  return {
    row: target.row,
    column: target.column,
    rowCount,
    columnCount,
    rowKind: target.row === 0 ? "header" : "body",
    alignment: alignmentOf(table.child(0).child(target.column)),
    canInsertRowBefore: target.row > 0,
    canDeleteRow: target.row > 0 && rowCount > 2,
    canDeleteColumn: columnCount > 1,
  };
}

function rowsOf(table: ProseNode): ProseNode[][] {
  const rows: ProseNode[][] = [];
  table.forEach((row) => {
    const cells: ProseNode[] = [];
    row.forEach((cell) => cells.push(cell));
    rows.push(cells);
  });
  return rows;
}

export function gfmTableOperation(state: EditorState, target: GfmCellTarget, operation: GfmTableOperation): Transaction | null {
  const table = checkedTable(state, target);
  if (!table) return null;
  const { row, column } = target;
  const rows = rowsOf(table);
  const header = rows[0];
  const columns = header.length;
  const headerAlign = (c: number) => header[c].attrs.alignment;
  switch (operation) {
    case "row-before":
    case "row-after": {
      if (operation === "row-before" && row === 0) return null;
      const template = rows[row === 0 ? 1 : row];
      const fresh = template.map((cell, c) => emptyCell(cell.type, { ...cell.attrs, alignment: headerAlign(c) }, state));
      rows.splice(operation === "row-before" ? row : row + 1, 0, fresh);
      break;
    }
    case "delete-row":
      if (row === 0 || rows.length <= 2) return null;
      rows.splice(row, 1);
      break;
    case "column-before":
    case "column-after": {
      const at = operation === "column-before" ? column : column + 1;
      const align = headerAlign(column);
      for (const cells of rows) cells.splice(at, 0, emptyCell(cells[column].type, { ...cells[column].attrs, alignment: align }, state));
      break;
    }
    case "delete-column":
      if (columns <= 1) return null;
      for (const cells of rows) cells.splice(column, 1);
      break;
    case "align-left":
    case "align-center":
    case "align-right": {
      const alignment = operation.slice("align-".length);
      for (const cells of rows) cells[column] = cells[column].type.create({ ...cells[column].attrs, alignment }, cells[column].content, cells[column].marks);
      break;
    }
    default:
      return null;
  }
  try {
    const headerRow = table.child(0);
    const bodyRow = state.schema.nodes.table_row;
    const rebuilt = table.type.createChecked(
      table.attrs,
      rows.map((cells, r) => (r === 0 ? headerRow.type.createChecked(headerRow.attrs, cells) : bodyRow.createChecked(null, cells))),
      table.marks,
    );
    // The caret stays in the table (in the new row or column), so that the table stays drawn and the next
    // operation finds it under the caret.
    const row2 = { "row-after": row + 1, "delete-row": Math.min(row, rows.length - 1) }[operation as string] ?? row;
    const column2 = { "column-after": column + 1, "delete-column": Math.min(column, rows[0].length - 1) }[operation as string] ?? column;
    return caretAtCellEnd(state.tr.replaceWith(target.pos, target.pos + target.nodeSize, rebuilt), target.pos, row2, column2);
  } catch {
    return null;
  }
}

export const CELL_SELECTED_CLASS = "vesk-table-cell-selected";

export function markGfmCell(table: Element, row: number, column: number, on: boolean, label: string): void {
  const tr = (table as HTMLTableElement).querySelectorAll("tr")[row];
  const cell = tr ? Array.from(tr.children).filter((c) => c.localName === "th" || c.localName === "td")[column] : undefined;
  if (!cell) return;
  cell.classList.toggle(CELL_SELECTED_CLASS, on);
  if (on) {
    cell.setAttribute("aria-current", "true");
    cell.setAttribute("aria-label", label);
  } else {
    cell.removeAttribute("aria-current");
    cell.removeAttribute("aria-label");
  }
}

// ---- resizing a column by its boundary ----

// New width of column i of a dragged pair (a, b) after `travel` pixels.
export function clampPairTravel(a: number, b: number, travel: number): number {
  const low = Math.min(a, MIN_PAIR_COLUMN_PX);
  const high = a + b - Math.min(b, MIN_PAIR_COLUMN_PX);
  return Math.min(high, Math.max(low, a + travel)) - a;
}

export type GfmResizeResult = { ok: true; lostAlignment: boolean } | { ok: false; reason: "stale" | "unsupported-content" };

// Turns the GitHub table at `tablePos` into an advanced table whose widths are the measured ones with
// columns `index` and `index + 1` moved by `travel` pixels. One undo step brings the table back.
export function resizeGfmTable(
  state: EditorState,
  tablePos: number,
  measuredPx: readonly number[],
  index: number,
  travel: number,
): { tr: Transaction; lostAlignment: boolean } | { reason: "stale" | "unsupported-content" } {
  const table = state.doc.nodeAt(tablePos);
  if (!table || table.type.name !== "table") return { reason: "stale" };
  let lostAlignment = false;
  table.descendants((node) => {
    if (CELL_TYPES.has(node.type.name) && (node.attrs.alignment === "center" || node.attrs.alignment === "right")) lostAlignment = true;
    return !lostAlignment && !CELL_TYPES.has(node.type.name);
  });
  const check = checkGfmTableUpgrade(state as never, { pos: tablePos, nodeSize: table.nodeSize });
  const type = state.schema.nodes[ADVANCED_TABLE];
  if (!check.ok || !type || measuredPx.length !== check.model.widths.length || index < 0 || index >= measuredPx.length - 1) {
    return { reason: "unsupported-content" };
  }
  const pixels = [...measuredPx];
  const moved = clampPairTravel(pixels[index], pixels[index + 1], travel);
  pixels[index] += moved;
  pixels[index + 1] -= moved;
  const widths = pixelWidthsToUnits(pixels);
  const model = widths && { ...check.model, widths };
  if (!model || !isValidAdvancedTableModel(model)) return { reason: "unsupported-content" };
  const tr = state.tr.replaceWith(tablePos, tablePos + table.nodeSize, type.create({ model }));
  // The new table is selected: the caret was inside the cells it replaced, and the selection keeps the
  // table drawn however far the viewport is.
  return { tr: closeHistory(tr.setSelection(NodeSelection.create(tr.doc, tablePos))), lostAlignment };
}

interface Hit {
  table: HTMLTableElement;
  index: number;
  x: number;
  top: number;
  height: number;
  widths: number[];
}

interface Drag extends Hit {
  pointerId: number;
  startX: number;
}

function firstRowCells(table: HTMLTableElement): HTMLTableCellElement[] {
  const row = table.rows[0];
  return row ? Array.from(row.cells) : [];
}

function resizable(table: HTMLTableElement | null | undefined, root: Element): table is HTMLTableElement {
  return !!table && root.contains(table) && !table.hasAttribute("data-vesk-table") && !table.closest(".vesk-advanced-table-view");
}

// The tables the pointer may be over: the one under it and those within the hit distance to either side.
// Asked of the engine at three points rather than of every table in the document.
export function tablesNear(root: Element, x: number, y: number, under: Element | null): HTMLTableElement[] {
  const found = new Set<HTMLTableElement>();
  const add = (el: Element | null | undefined) => {
    const table = el?.closest("table") as HTMLTableElement | null | undefined;
    if (resizable(table, root)) found.add(table);
  };
  add(under);
  if (typeof document.elementFromPoint === "function") {
    add(document.elementFromPoint(x - BOUNDARY_HIT_PX, y));
    add(document.elementFromPoint(x + BOUNDARY_HIT_PX, y));
  }
  return [...found];
}

export function findBoundary(tables: Iterable<HTMLTableElement>, x: number, y: number): Hit | null {
  for (const table of tables) {
    const box = table.getBoundingClientRect();
    if (y < box.top || y > box.bottom || x < box.left - BOUNDARY_HIT_PX || x > box.right + BOUNDARY_HIT_PX) continue;
    const cells = firstRowCells(table);
    if (cells.length < 2 || cells.some((c) => c.colSpan > 1)) continue;
    const rects = cells.map((c) => c.getBoundingClientRect());
    for (let i = 0; i < cells.length - 1; i++) {
      if (Math.abs(rects[i].right - x) <= BOUNDARY_HIT_PX) {
        return { table, index: i, x: rects[i].right, top: box.top, height: box.height, widths: rects.map((r) => r.width) };
      }
    }
  }
  return null;
}

export class GfmTableResizeController {
  readonly handle: HTMLElement;
  private hover: Hit | null = null;
  private drag: Drag | null = null;
  private pendingHover: { x: number; y: number; under: Element | null } | null = null;
  private destroyed = false;
  private readonly cleanups: (() => void)[] = [];

  constructor(private readonly view: EditorView) {
    const handle = document.createElement("div");
    handle.className = "vesk-gfm-table-resize-handle";
    handle.setAttribute("role", "separator");
    handle.setAttribute("aria-orientation", "vertical");
    handle.setAttribute("aria-label", "Drag to resize columns / 拖动调整列宽");
    handle.draggable = false;
    handle.hidden = true;
    document.body.appendChild(handle);
    this.handle = handle;
    const on = <K extends keyof HTMLElementEventMap>(el: HTMLElement | Window, type: K, fn: (e: HTMLElementEventMap[K]) => void, capture = false) => {
      el.addEventListener(type, fn as EventListener, capture);
      this.cleanups.push(() => el.removeEventListener(type, fn as EventListener, capture));
    };
    const dom = view.dom as HTMLElement;
    on(dom, "pointermove", (e) => this.onHover(e));
    on(dom, "pointerleave", (e) => {
      if (!this.drag && e.relatedTarget !== handle) this.hide();
    });
    on(handle, "pointerleave", () => {
      if (!this.drag) this.hide();
    });
    on(window, "scroll", () => {
      if (!this.drag) this.hide();
    }, true);
    on(handle, "pointerdown", (e) => this.onPress(e));
    on(handle, "pointermove", (e) => this.onMove(e));
    on(handle, "pointerup", (e) => this.onRelease(e));
    on(handle, "pointercancel", (e) => {
      if (this.drag && e.pointerId === this.drag.pointerId) this.endDrag();
    });
  }

  private hide(): void {
    this.hover = null;
    this.handle.hidden = true;
  }

  private place(hit: Hit): void {
    const inset = Math.max(0, Math.min(HANDLE_TOP_INSET_PX, hit.height - 12));
    this.handle.style.left = `${Math.round(hit.x)}px`;
    this.handle.style.top = `${hit.top + inset}px`;
    this.handle.style.height = `${hit.height - inset}px`;
    this.handle.hidden = false;
  }

  // Pointer moves are looked at once per frame, the last one of the frame.
  private onHover(e: PointerEvent): void {
    if (e.buttons !== 0 || this.drag || !this.view.editable) return;
    const first = this.pendingHover === null;
    this.pendingHover = { x: e.clientX, y: e.clientY, under: e.target instanceof Element ? e.target : null };
    if (first) nextFrame(() => this.hoverFrame());
  }

  private hoverFrame(): void {
    const p = this.pendingHover;
    this.pendingHover = null;
    if (!p || this.drag || this.destroyed || !this.view.editable) return;
    const hit = findBoundary(tablesNear(this.view.dom, p.x, p.y, p.under), p.x, p.y);
    if (!hit) return this.hide();
    this.hover = hit;
    this.place(hit);
  }

  private onPress(e: PointerEvent): void {
    if (e.button !== 0 || !this.hover || !this.view.editable) return;
    const hit = findBoundary([this.hover.table], this.hover.x, e.clientY) ?? this.hover;
    this.drag = { ...hit, pointerId: e.pointerId, startX: e.clientX };
    this.handle.classList.add("is-resizing");
    try {
      this.handle.setPointerCapture(e.pointerId);
    } catch {
      // a synthetic pointer has nothing to capture
    }
    e.preventDefault();
  }

  private travel(d: Drag, clientX: number): number {
    return clampPairTravel(d.widths[d.index], d.widths[d.index + 1], clientX - d.startX);
  }

  private onMove(e: PointerEvent): void {
    const d = this.drag;
    if (!d || e.pointerId !== d.pointerId) return;
    this.handle.style.left = `${Math.round(d.x + this.travel(d, e.clientX))}px`;
  }

  private endDrag(): void {
    const d = this.drag;
    this.drag = null;
    this.handle.classList.remove("is-resizing");
    if (d) {
      try {
        this.handle.releasePointerCapture(d.pointerId);
      } catch {
        // not captured
      }
    }
    this.hide();
  }

  private report(detail: GfmResizeResult): void {
    this.view.dom.dispatchEvent(new CustomEvent(GFM_RESIZED_EVENT, { bubbles: true, detail }));
  }

  private onRelease(e: PointerEvent): void {
    const d = this.drag;
    if (!d || e.pointerId !== d.pointerId) return;
    const travel = this.travel(d, e.clientX);
    this.endDrag();
    if (Math.abs(travel) < MIN_RESIZE_TRAVEL_PX || !this.view.editable) return;
    const tablePos = d.table.isConnected ? this.tablePosOf(d.table) : null;
    if (tablePos === null) return this.report({ ok: false, reason: "stale" });
    const result = resizeGfmTable(this.view.state, tablePos, d.widths, d.index, e.clientX - d.startX);
    if (!("tr" in result)) return this.report({ ok: false, reason: result.reason });
    this.view.dispatch(result.tr);
    this.view.focus();
    this.report({ ok: true, lostAlignment: result.lostAlignment });
  }

  // The document position of the table drawn by `table`, found from its first cell.
  private tablePosOf(table: HTMLTableElement): number | null {
    const cell = firstRowCells(table)[0];
    if (!cell) return null;
    try {
      const $pos = this.view.state.doc.resolve(this.view.posAtDOM(cell, 0));
      for (let d = $pos.depth; d > 0; d--) if ($pos.node(d).type.name === "table") return $pos.before(d);
    } catch {
      return null;
    }
    return null;
  }

  destroy(): void {
    this.destroyed = true;
    for (const fn of this.cleanups.splice(0)) fn();
    this.handle.remove();
  }
}

export const gfmTableResizePlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("vesk-gfm-table-resize"),
      view: (view) => {
        const controller = new GfmTableResizeController(view);
        return { destroy: () => controller.destroy() };
      },
    }),
);

// The explicit upgrade and downgrade, each its own undo step, so that one Undo gives back the exact table.
export function upgradeTableAt(state: EditorState, target: NodeTarget): Transaction | null {
  const tr = upgradeGfmTable(state as never, target) as Transaction | null;
  return tr && closeHistory(tr.setSelection(NodeSelection.create(tr.doc, target.pos)));
}

export function downgradeTableAt(state: EditorState, target: NodeTarget): Transaction | null {
  const tr = downgradeAdvancedTable(state as never, target) as Transaction | null;
  return tr && closeHistory(tr.setSelection(Selection.near(tr.doc.resolve(target.pos + 1))));
}

// The notice the editor shows for a resize result.
export function gfmResizeNotice(detail: GfmResizeResult, zh: boolean): { kind: "success" | "error"; text: string; ms: number } {
  if (detail.ok && !detail.lostAlignment) {
    return { kind: "success", text: zh ? "列宽已保存 · 撤销可恢复" : "Column widths saved · Undo restores", ms: 2200 };
  }
  if (detail.ok) {
    return {
      kind: "success",
      text: zh
        ? "列宽已保存 · 原来居中 / 靠右的列改为靠左 · 撤销可恢复"
        : "Column widths saved · centered / right-aligned columns are now left-aligned · Undo restores",
      ms: 3600,
    };
  }
  if (detail.reason === "unsupported-content") {
    return {
      kind: "error",
      text: zh ? "这张表格里有暂时存不了列宽的内容，没有改动" : "This table has content that can't keep column widths yet",
      ms: 2600,
    };
  }
  return { kind: "error", text: zh ? "这个表格已经发生变化" : "This table already changed", ms: 2600 };
}

export const gfmTablePlugins = [veskTableCellBreak, tableCellClickPlugin, gfmTableResizePlugin].flat();
