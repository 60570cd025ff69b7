// The advanced table in the editor: one atomic node whose only attribute is the table's model, read from the
// dialect's HTML table island and written back as its canonical text, and a node view that lays the columns
// out from the model's width units and lets the user drag or key a column boundary.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorView, NodeView } from "@milkdown/kit/prose/view";
import { redo, undo } from "@milkdown/kit/prose/history";
import { $view } from "@milkdown/kit/utils";
import { htmlIslandNode } from "./htmlIslandNode";
import { isValidAdvancedTableModel, parseAdvancedTable, serializeAdvancedTable, type AdvancedTableModel } from "../format/advancedTable";
import { isColorToken, tokenBackgroundColor } from "../format/colorTokens";
import {
  ADVANCED_TABLE,
  ARROW_STEP_UNITS,
  FALLBACK_VIEWPORT_PX,
  advancedTableLayout,
  buildTableGrid,
  resizeAdvancedTable,
  resizeWidthPair,
  type CellCoordinate,
} from "./advancedTableModel";

// ---- reading and writing ----

const island = htmlIslandNode<AdvancedTableModel, HTMLTableElement>({
  name: ADVANCED_TABLE,
  marker: /data-vesk-table/i,
  tag: 'table[data-vesk-table="1"]',
  rootName: "table",
  label: "advanced table",
  parse: parseAdvancedTable,
  serialize: serializeAdvancedTable,
  isValid: isValidAdvancedTableModel,
});

// HTML islands that read as advanced tables become table nodes; anything else is left as parsed.
export const liftAdvancedTables = island.lift;
export const veskAdvancedTableRemark = island.remark;
export const renderAdvancedTable = island.render;
export const veskAdvancedTableSchema = island.schema;

// ---- cells on screen ----

export const CELL_SELECTED_CLASS = "vesk-table-cell-selected";

function cellCoordinateOf(el: Element): { section: string; row: number; column: number; colspan: number; rowspan: number } | null {
  const section = el.getAttribute("data-vesk-table-section");
  const n = (name: string) => Number(el.getAttribute(name));
  if (section !== "head" && section !== "body") return null;
  return { section, row: n("data-vesk-table-row"), column: n("data-vesk-table-column"), colspan: n("data-vesk-table-colspan"), rowspan: n("data-vesk-table-rowspan") };
}

export function markAdvancedCells(table: Element, coordinates: readonly CellCoordinate[], on: boolean): void {
  for (const cell of Array.from(table.querySelectorAll("th, td"))) {
    const area = cellCoordinateOf(cell);
    const covered =
      on &&
      !!area &&
      coordinates.some(
        (c) =>
          c.section === area.section &&
          c.row >= area.row &&
          c.row < area.row + area.rowspan &&
          c.column >= area.column &&
          c.column < area.column + area.colspan,
      );
    cell.classList.toggle(CELL_SELECTED_CLASS, covered);
    if (covered) cell.setAttribute("aria-selected", "true");
    else cell.removeAttribute("aria-selected");
  }
}

// Cell anchors as data attributes, section by section, in row and cell order.
function labelCells(table: HTMLTableElement, model: AdvancedTableModel): void {
  const sections: ["head" | "body", Element | null][] = [
    ["head", table.tHead],
    ["body", table.tBodies[0] ?? null],
  ];
  for (const [section, el] of sections) {
    const grid = buildTableGrid(section === "head" ? model.head : model.body, model.widths.length);
    if (!el || !grid) continue;
    const cells = Array.from(el.querySelectorAll(":scope > tr > th, :scope > tr > td")) as HTMLElement[];
    grid.anchors.forEach((anchor, i) => {
      const cell = cells[i];
      if (!cell) return;
      cell.setAttribute("data-vesk-table-section", section);
      cell.setAttribute("data-vesk-table-row", String(anchor.row));
      cell.setAttribute("data-vesk-table-column", String(anchor.column));
      cell.setAttribute("data-vesk-table-colspan", String(anchor.cell.colspan));
      cell.setAttribute("data-vesk-table-rowspan", String(anchor.cell.rowspan));
      const bg = anchor.cell.background;
      if (isColorToken(bg)) cell.style.backgroundColor = tokenBackgroundColor(bg);
    });
  }
}

// Where images inside table cells load from: the editor registers the same resolver its image blocks use,
// so that a cell's relative image path is read against the document's folder.
const imageResolvers = new WeakMap<Element, (src: string) => string>();

export function setTableImageResolver(root: Element, resolve: (src: string) => string): () => void {
  imageResolvers.set(root, resolve);
  return () => imageResolvers.delete(root);
}

function imageResolverFor(el: Element): ((src: string) => string) | null {
  for (let at: Element | null = el; at; at = at.parentElement) {
    const found = imageResolvers.get(at);
    if (found) return found;
  }
  return null;
}

interface ResizeState {
  boundary: number;
  pointerId: number;
  startX: number;
  tableWidthPx: number;
  widths: number[];
  deltaUnits: number;
}

export class AdvancedTableView implements NodeView {
  dom: HTMLElement;
  private readonly scroll: HTMLElement;
  private readonly canvas: HTMLElement;
  private table!: HTMLTableElement;
  private handles: HTMLButtonElement[] = [];
  private resize: ResizeState | null = null;
  private refocusBoundary: number | null = null;
  private readonly observer: ResizeObserver | null;
  private readonly windowListeners: [string, (e: Event) => void][] = [];

  constructor(
    private node: ProseNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom = document.createElement("div");
    this.dom.className = "vesk-advanced-table-view";
    this.dom.setAttribute("data-vesk-advanced-table-view", "1");
    this.dom.draggable = false;
    this.dom.contentEditable = "false";
    this.scroll = document.createElement("div");
    this.scroll.className = "vesk-advanced-table-scroll";
    this.canvas = document.createElement("div");
    this.canvas.className = "vesk-advanced-table-canvas";
    this.scroll.appendChild(this.canvas);
    this.dom.appendChild(this.scroll);
    this.render();
    this.observer =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            if (!this.resize) this.applyLayout(this.model.widths);
          })
        : null;
    this.observer?.observe(this.dom);
  }

  private get model(): AdvancedTableModel {
    return this.node.attrs.model as AdvancedTableModel;
  }

  private viewportWidth(): number {
    const own = this.dom.clientWidth;
    if (own > 0) return own;
    const parent = this.dom.parentElement?.clientWidth ?? 0;
    return parent > 0 ? parent : FALLBACK_VIEWPORT_PX;
  }

  private render(): void {
    const model = this.model;
    const table = renderAdvancedTable(model);
    table.draggable = false;
    table.style.tableLayout = "fixed";
    labelCells(table, model);
    const resolve = imageResolverFor(this.view.dom);
    if (resolve) for (const img of Array.from(table.querySelectorAll("img"))) img.setAttribute("src", resolve(img.getAttribute("src") ?? ""));
    this.canvas.replaceChildren(table);
    this.table = table;
    this.handles = [];
    for (let b = 0; b < model.widths.length - 1; b++) this.handles.push(this.makeHandle(b));
    this.canvas.append(...this.handles);
    this.applyLayout(model.widths);
  }

  private makeHandle(boundary: number): HTMLButtonElement {
    const handle = document.createElement("button");
    handle.type = "button";
    handle.className = "vesk-advanced-table-resize-handle";
    handle.setAttribute("role", "separator");
    handle.setAttribute("aria-orientation", "vertical");
    handle.setAttribute("aria-label", `Resize column ${boundary + 1} / 调整第 ${boundary + 1} 列宽度`);
    handle.setAttribute("aria-valuemin", "1");
    handle.setAttribute("data-vesk-table-resize-boundary", String(boundary));
    handle.draggable = false;
    handle.contentEditable = "false";
    handle.addEventListener("pointerdown", (e) => this.onPress(e, boundary));
    handle.addEventListener("pointermove", (e) => this.onMove(e));
    handle.addEventListener("pointerup", (e) => this.onRelease(e));
    handle.addEventListener("pointercancel", (e) => this.onCancel(e));
    handle.addEventListener("keydown", (e) => this.onKey(e, boundary));
    return handle;
  }

  applyLayout(widths: readonly number[]): void {
    const layout = advancedTableLayout(widths, this.viewportWidth());
    const px = `${layout.tableWidthPx}px`;
    this.canvas.style.width = px;
    this.table.style.width = px;
    this.canvas.setAttribute("data-overflow", String(layout.overflow));
    const cols = Array.from(this.table.querySelectorAll("col")) as HTMLElement[];
    cols.forEach((col, i) => (col.style.width = `${layout.columnWidthsPx[i]}px`));
    let x = 0;
    this.handles.forEach((handle, b) => {
      x += layout.columnWidthsPx[b];
      handle.style.left = `${x}px`;
      handle.setAttribute("aria-valuenow", String(widths[b]));
      handle.setAttribute("aria-valuemax", String(widths[b] + widths[b + 1] - 1));
    });
  }

  private target(): { pos: number; nodeSize: number } | null {
    const pos = this.getPos();
    return pos === undefined ? null : { pos, nodeSize: this.node.nodeSize };
  }

  private onPress(e: PointerEvent, boundary: number): void {
    if (e.button !== 0 || this.resize || boundary < 0 || boundary >= this.model.widths.length - 1) return;
    e.preventDefault();
    e.stopPropagation();
    const handle = this.handles[boundary];
    handle.focus({ preventScroll: true });
    const styled = parseFloat(this.table.style.width);
    this.resize = {
      boundary,
      pointerId: e.pointerId,
      startX: e.clientX,
      tableWidthPx: Number.isFinite(styled) && styled > 0 ? styled : this.viewportWidth(),
      widths: [...this.model.widths],
      deltaUnits: 0,
    };
    const release = (ev: Event) => this.onRelease(ev as PointerEvent);
    const cancel = (ev: Event) => this.onCancel(ev as PointerEvent);
    this.windowListeners.push(["pointerup", release], ["pointercancel", cancel]);
    for (const [type, fn] of this.windowListeners) window.addEventListener(type, fn, true);
    handle.classList.add("is-resizing");
    try {
      handle.setPointerCapture(e.pointerId);
    } catch {
      // a synthetic pointer has nothing to capture
    }
  }

  private dropWindowListeners(): void {
    for (const [type, fn] of this.windowListeners.splice(0)) window.removeEventListener(type, fn, true);
  }

  private onMove(e: PointerEvent): void {
    const r = this.resize;
    if (!r || e.pointerId !== r.pointerId) return;
    e.preventDefault();
    e.stopPropagation();
    // Capture holds, so the window's fallback is not needed any more.
    this.dropWindowListeners();
    r.deltaUnits = Math.round(((e.clientX - r.startX) * 10000) / r.tableWidthPx);
    const preview = resizeWidthPair(r.widths, r.boundary, r.deltaUnits);
    if (preview) this.applyLayout(preview);
  }

  private endResize(): ResizeState | null {
    const r = this.resize;
    this.resize = null;
    this.dropWindowListeners();
    for (const h of this.handles) h.classList.remove("is-resizing");
    if (r) {
      try {
        this.handles[r.boundary]?.releasePointerCapture(r.pointerId);
      } catch {
        // not captured
      }
    }
    return r;
  }

  private onRelease(e: PointerEvent): void {
    const r = this.resize;
    if (!r || e.pointerId !== r.pointerId) return;
    e.preventDefault();
    e.stopPropagation();
    if (Number.isFinite(e.clientX)) r.deltaUnits = Math.round(((e.clientX - r.startX) * 10000) / r.tableWidthPx);
    this.endResize();
    const target = this.target();
    const tr = target && resizeAdvancedTable(this.view.state, target, r.boundary, r.deltaUnits);
    if (tr) {
      this.refocusBoundary = r.boundary;
      this.view.dispatch(tr.scrollIntoView());
    } else {
      this.applyLayout(this.model.widths);
    }
  }

  private onCancel(e: PointerEvent): void {
    const r = this.resize;
    if (!r || e.pointerId !== r.pointerId) return;
    this.endResize();
    this.applyLayout(this.model.widths);
  }

  private onKey(e: KeyboardEvent, boundary: number): void {
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key.toLowerCase();
    let command: ((state: typeof this.view.state, dispatch: typeof this.view.dispatch) => boolean) | null = null;
    if (mod && key === "z") command = e.shiftKey ? redo : undo;
    else if (e.ctrlKey && !e.metaKey && !e.shiftKey && key === "y") command = redo;
    if (command) {
      this.refocusBoundary = boundary;
      if (command(this.view.state, this.view.dispatch)) {
        e.preventDefault();
        e.stopPropagation();
        this.refocus();
      } else {
        this.refocusBoundary = null;
      }
      return;
    }
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    e.stopPropagation();
    const target = this.target();
    const tr = target && resizeAdvancedTable(this.view.state, target, boundary, e.key === "ArrowLeft" ? -ARROW_STEP_UNITS : ARROW_STEP_UNITS);
    this.refocusBoundary = boundary;
    if (tr) this.view.dispatch(tr.scrollIntoView());
    this.refocus();
  }

  private refocus(): void {
    const b = this.refocusBoundary;
    if (b !== null) this.handles[b]?.focus({ preventScroll: true });
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type || !isValidAdvancedTableModel(node.attrs.model)) return false;
    if (node.attrs.model !== this.node.attrs.model) {
      this.node = node;
      this.render();
    } else {
      this.node = node;
    }
    this.refocus();
    this.refocusBoundary = null;
    return true;
  }

  selectNode(): void {
    this.dom.classList.add("ProseMirror-selectednode");
  }

  deselectNode(): void {
    this.dom.classList.remove("ProseMirror-selectednode");
  }

  stopEvent(event: Event): boolean {
    const target = event.target;
    return target instanceof Element && !!target.closest(".vesk-advanced-table-resize-handle");
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.observer?.disconnect();
    this.endResize();
  }
}

export const veskAdvancedTableView = $view(
  veskAdvancedTableSchema.node,
  () => (node, view, getPos) => new AdvancedTableView(node, view, getPos),
);

export const advancedTablePlugins = [veskAdvancedTableRemark, veskAdvancedTableSchema, veskAdvancedTableView].flat();
