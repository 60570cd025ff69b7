// Selecting cells of an advanced table with the pointer: press on a cell, move over others of the same
// table and section, release. The rectangle stays marked and is kept for the table's toolbar.

import { cellRange, type CellCoordinate, type Section } from "./advancedTableModel";
import { markAdvancedCells } from "./advancedTableView";

const CELL = "table[data-vesk-table='1'] th[data-vesk-table-section], table[data-vesk-table='1'] td[data-vesk-table-section]";
// A genuine click that follows the release is swallowed inside this window: the synthetic one stands for it.
const CLICK_SWALLOW_MS = 400;

export interface AdvancedCellSelection {
  table: HTMLTableElement;
  anchor: CellCoordinate;
  focus: CellCoordinate;
}

function coordinateOf(cell: Element): CellCoordinate {
  return {
    section: cell.getAttribute("data-vesk-table-section") as Section,
    row: Number(cell.getAttribute("data-vesk-table-row")),
    column: Number(cell.getAttribute("data-vesk-table-column")),
  };
}

const same = (a: CellCoordinate, b: CellCoordinate) => a.section === b.section && a.row === b.row && a.column === b.column;

function cellElementAt(table: Element, at: CellCoordinate): HTMLElement | null {
  return table.querySelector(
    `[data-vesk-table-section="${at.section}"][data-vesk-table-row="${at.row}"][data-vesk-table-column="${at.column}"]`,
  ) as HTMLElement | null;
}

export class AdvancedCellSelector {
  selection: AdvancedCellSelection | null = null;
  private pressing = false;
  private swallowUntil = 0;
  private swallowIn: Element | null = null;
  private readonly cleanups: (() => void)[] = [];

  constructor(private readonly host: HTMLElement) {
    const on = (target: EventTarget, type: string, fn: (e: Event) => void, capture: boolean) => {
      target.addEventListener(type, fn, capture);
      this.cleanups.push(() => target.removeEventListener(type, fn, capture));
    };
    on(host, "pointerdown", (e) => this.onPress(e as PointerEvent), true);
    on(document, "pointermove", (e) => this.onMove(e as PointerEvent), true);
    on(document, "pointerup", (e) => this.onRelease(e as PointerEvent), true);
    on(document, "pointercancel", () => this.onCancel(), true);
    on(host, "click", (e) => this.onClick(e as MouseEvent), true);
  }

  private onPress(e: PointerEvent): void {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const cell = e.target.closest(CELL);
    if (!cell || !this.host.contains(cell)) return;
    const table = cell.closest("table") as HTMLTableElement;
    e.preventDefault();
    const at = coordinateOf(cell);
    const previous = this.selection;
    const extend = e.shiftKey && previous && previous.table === table && previous.anchor.section === at.section;
    if (previous && previous.table !== table) markAdvancedCells(previous.table, [], false);
    this.selection = { table, anchor: extend && previous ? previous.anchor : at, focus: at };
    this.pressing = true;
    markAdvancedCells(table, cellRange(this.selection.anchor, at), true);
  }

  private onMove(e: PointerEvent): void {
    const s = this.selection;
    if (!this.pressing || !s) return;
    const under = document.elementFromPoint?.(e.clientX, e.clientY) ?? (e.target instanceof Element ? e.target : null);
    const cell = under?.closest(CELL);
    if (!cell || cell.closest("table") !== s.table) return;
    const at = coordinateOf(cell);
    if (at.section !== s.anchor.section || same(at, s.focus)) return;
    s.focus = at;
    markAdvancedCells(s.table, cellRange(s.anchor, at), true);
  }

  private onRelease(e: PointerEvent): void {
    const s = this.selection;
    if (!this.pressing || !s) return;
    this.pressing = false;
    const cell = cellElementAt(s.table, s.focus);
    if (!cell) return;
    e.preventDefault();
    e.stopPropagation();
    cell.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, clientX: e.clientX, clientY: e.clientY }));
    this.swallowIn = s.table;
    this.swallowUntil = performance.now() + CLICK_SWALLOW_MS;
  }

  private onCancel(): void {
    if (!this.pressing) return;
    this.pressing = false;
    if (this.selection) markAdvancedCells(this.selection.table, [], false);
    this.selection = null;
  }

  private onClick(e: MouseEvent): void {
    if (!e.isTrusted || !this.swallowIn || performance.now() > this.swallowUntil) return;
    if (e.target instanceof Node && this.swallowIn.contains(e.target)) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  // The coordinates the toolbar acts on.
  selectedCells(): CellCoordinate[] {
    return this.selection ? cellRange(this.selection.anchor, this.selection.focus) : [];
  }

  destroy(): void {
    for (const fn of this.cleanups.splice(0)) fn();
  }
}

const selectors = new WeakMap<HTMLElement, AdvancedCellSelector>();

export function attachAdvancedCellSelection(host: HTMLElement): () => void {
  const selector = new AdvancedCellSelector(host);
  selectors.set(host, selector);
  return () => {
    selector.destroy();
    selectors.delete(host);
  };
}

export function advancedCellSelectionOf(host: HTMLElement): AdvancedCellSelector | null {
  return selectors.get(host) ?? null;
}
