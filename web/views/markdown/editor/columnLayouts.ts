// Column layouts as values: how blocks are spread over columns, moved between them, and how the column
// count, width presets and column order change. Every result is a model that passed validation, or nothing.

import { evenColumnWidths } from "../format/advancedTable";
import {
  EMPTY_PARAGRAPH_BLOCK,
  buildLayoutModel,
  isValidLayoutModel,
  layoutBlocksInOrder,
  serializeLayout,
  type LayoutBlock,
  type PersistentLayoutModel,
} from "../format/layout";

export type WidthPreset = "equal" | "left-wide" | "right-wide";
export type RotateDirection = "previous" | "next";

export interface LayoutBlockRef {
  columnIndex: number;
  blockIndex: number;
}

export const STACKED_BELOW_PX = 680;
export const ASSUMED_WIDTH_PX = 800;
export const LAYOUT_DRAG_THRESHOLD_PX = 4;
export const GHOST_OFFSET_PX = 12;
export const MAX_IMAGES_IN_ROW = 3;
export const EVEN_ROW_TOLERANCE_UNITS = 1;

export function refKey(ref: LayoutBlockRef): string {
  return `${ref.columnIndex}:${ref.blockIndex}`;
}

export function parseRefKey(key: string): LayoutBlockRef | null {
  const m = /^(0|[1-9]\d*):(0|[1-9]\d*)$/.exec(key);
  return m ? { columnIndex: Number(m[1]), blockIndex: Number(m[2]) } : null;
}

export function presetWidths(preset: WidthPreset, columns: number): number[] | null {
  if (columns !== 2 && columns !== 3) return null;
  if (preset === "equal") return evenColumnWidths(columns);
  if (preset === "left-wide") return columns === 2 ? [6000, 4000] : [5000, 2500, 2500];
  if (preset === "right-wide") return columns === 2 ? [4000, 6000] : [2500, 2500, 5000];
  return null;
}

export function sameWidths(a: readonly number[], b: readonly number[] | null): boolean {
  return !!b && a.length === b.length && a.every((w, i) => w === b[i]);
}

// Column i takes the next ceil(remaining / remaining columns) blocks; a column left without any gets the
// empty paragraph.
export function distributeBlocks(blocks: readonly LayoutBlock[], columns: number): LayoutBlock[][] {
  const source = blocks.length ? [...blocks] : [EMPTY_PARAGRAPH_BLOCK];
  const out: LayoutBlock[][] = [];
  let at = 0;
  for (let i = 0; i < columns; i++) {
    const take = Math.ceil((source.length - at) / (columns - i));
    const column = source.slice(at, at + take);
    at += take;
    out.push(column.length ? column : [EMPTY_PARAGRAPH_BLOCK]);
  }
  return out;
}

export function layoutFromBlocks(blocks: readonly LayoutBlock[], columns: number, widths?: readonly number[]): PersistentLayoutModel | null {
  if (columns !== 2 && columns !== 3) return null;
  return buildLayoutModel(distributeBlocks(blocks, columns), widths ?? evenColumnWidths(columns));
}

export function emptyLayout(columns: number): PersistentLayoutModel | null {
  if (columns !== 2 && columns !== 3) return null;
  return buildLayoutModel(Array.from({ length: columns }, () => [EMPTY_PARAGRAPH_BLOCK]));
}

function isPlaceholder(block: LayoutBlock): boolean {
  return block.kind === EMPTY_PARAGRAPH_BLOCK.kind && block.html === EMPTY_PARAGRAPH_BLOCK.html;
}

export interface LayoutMove {
  sources: readonly LayoutBlockRef[];
  destination: LayoutBlockRef;
}

export interface LayoutMoveResult {
  model: PersistentLayoutModel;
  refs: LayoutBlockRef[];
}

export function moveLayoutBlocks(model: PersistentLayoutModel, move: LayoutMove): LayoutMoveResult | null {
  if (!isValidLayoutModel(model)) return null;
  const { destination, sources } = move;
  const column = model.columns[destination.columnIndex];
  if (!Number.isInteger(destination.columnIndex) || !column || column.index !== destination.columnIndex) return null;
  if (!Number.isInteger(destination.blockIndex) || destination.blockIndex < 0 || destination.blockIndex > column.blocks.length) return null;
  if (!sources.length) return null;
  const seen = new Set<string>();
  for (const s of sources) {
    if (!Number.isInteger(s.columnIndex) || !Number.isInteger(s.blockIndex)) return null;
    const col = model.columns[s.columnIndex];
    if (!col || s.blockIndex < 0 || s.blockIndex >= col.blocks.length) return null;
    const key = refKey(s);
    if (seen.has(key)) return null;
    seen.add(key);
  }
  const ordered = [...sources].sort((a, b) => a.columnIndex - b.columnIndex || a.blockIndex - b.blockIndex);
  const moved = ordered.map((s) => model.columns[s.columnIndex].blocks[s.blockIndex]);
  const columns = model.columns.map((c) => c.blocks.filter((_b, i) => !seen.has(refKey({ columnIndex: c.index, blockIndex: i }))));
  let at = destination.blockIndex - ordered.filter((s) => s.columnIndex === destination.columnIndex && s.blockIndex < destination.blockIndex).length;
  const target = columns[destination.columnIndex];
  const fromTarget = ordered.some((s) => s.columnIndex === destination.columnIndex);
  if (!fromTarget && target.length === 1 && isPlaceholder(target[0])) {
    target.splice(0, 1);
    at = 0;
  }
  target.splice(at, 0, ...moved);
  const filled = columns.map((blocks) => (blocks.length ? blocks : [EMPTY_PARAGRAPH_BLOCK]));
  const next = buildLayoutModel(filled, model.widths);
  if (!next || serializeLayout(next) === serializeLayout(model)) return null;
  return { model: next, refs: moved.map((_b, k) => ({ columnIndex: destination.columnIndex, blockIndex: at + k })) };
}

export function withColumnCount(model: PersistentLayoutModel, columns: number): PersistentLayoutModel | null {
  if (!isValidLayoutModel(model) || model.columns.length === columns) return null;
  return layoutFromBlocks(layoutBlocksInOrder(model), columns);
}

export function withWidthPreset(model: PersistentLayoutModel, preset: WidthPreset): PersistentLayoutModel | null {
  if (!isValidLayoutModel(model)) return null;
  const widths = presetWidths(preset, model.columns.length);
  if (!widths || sameWidths(model.widths, widths)) return null;
  return buildLayoutModel(
    model.columns.map((c) => c.blocks),
    widths,
  );
}

export function rotatedLayout(model: PersistentLayoutModel, direction: RotateDirection): PersistentLayoutModel | null {
  if (!isValidLayoutModel(model)) return null;
  const order = model.columns.map((_c, i) => i);
  if (direction === "previous") order.unshift(order.pop()!);
  else order.push(order.shift()!);
  const next = buildLayoutModel(
    order.map((i) => model.columns[i].blocks),
    order.map((i) => model.widths[i]),
  );
  return next && serializeLayout(next) !== serializeLayout(model) ? next : null;
}

export function layoutLosses(model: PersistentLayoutModel): string[] {
  const losses = ["column-structure"];
  if (!sameWidths(model.widths, evenColumnWidths(model.columns.length))) losses.push("column-widths");
  return losses;
}

// Blocks in reading order, as refs, from `a` to `b` inclusive (either way round).
export function refsBetween(model: PersistentLayoutModel, a: LayoutBlockRef, b: LayoutBlockRef): LayoutBlockRef[] {
  const all: LayoutBlockRef[] = [];
  model.columns.forEach((c) => c.blocks.forEach((_b, i) => all.push({ columnIndex: c.index, blockIndex: i })));
  const ia = all.findIndex((r) => r.columnIndex === a.columnIndex && r.blockIndex === a.blockIndex);
  const ib = all.findIndex((r) => r.columnIndex === b.columnIndex && r.blockIndex === b.blockIndex);
  if (ia < 0 || ib < 0) return [];
  return all.slice(Math.min(ia, ib), Math.max(ia, ib) + 1);
}

// An image row: every column holds one image block.
export function isImageRow(model: PersistentLayoutModel): boolean {
  return model.columns.every((c) => c.blocks.length === 1 && c.blocks[0].kind === "image");
}

export function isEvenRow(widths: readonly number[]): boolean {
  return Math.max(...widths) - Math.min(...widths) <= EVEN_ROW_TOLERANCE_UNITS;
}

export type LayoutDragIntent = "system-file" | "table-resize" | "layout-block" | "image-node" | "top-level-block";

export function layoutDragIntent(element: Element | null, { systemFileDragActive }: { systemFileDragActive: boolean }): LayoutDragIntent | null {
  if (systemFileDragActive) return "system-file";
  if (!element) return null;
  const hit = element.closest(
    "[data-vesk-table-resize-boundary], [data-vesk-advanced-table-resize], [data-vesk-layout-drag-handle='1'], .milkdown-image-block[draggable='true'], [data-type='image-block'][draggable='true'], .milkdown-block-handle, [data-block-handle]",
  );
  if (!hit) return null;
  if (hit.matches("[data-vesk-table-resize-boundary], [data-vesk-advanced-table-resize]")) return "table-resize";
  if (hit.matches("[data-vesk-layout-drag-handle='1']")) return "layout-block";
  if (hit.matches(".milkdown-block-handle, [data-block-handle]")) return "top-level-block";
  return "image-node";
}
