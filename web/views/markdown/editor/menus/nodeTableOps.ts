// What the table sections of the node toolbar do: the GitHub table's row, column and alignment operations,
// the upgrade and downgrade with their confirmation texts, and the advanced table's cell operations, each
// turned into the transaction and the toast the toolbar shows. Pure, so the gesture-save tests run them as
// the toolbar does.

import type { EditorState, Transaction } from "@milkdown/kit/prose/state";
import type { ColorToken } from "../../format/colorTokens";
import { advancedTableLosses, type TableLoss } from "../../format/gfmTable";
import type { AdvancedTableModel } from "../../format/advancedTable";
import type { ControlledBlock } from "../../format/controlledBlocks";
import {
  cellAt,
  editCellBlocks,
  editedCellBlock,
  mergeCells,
  newCellBlock,
  setCellBackground,
  splitCell,
  validateMerge,
  type CellBlockEdit,
  type CellCoordinate,
  type InsertedBlockKind,
} from "../advancedTableModel";
import { downgradeTableAt, gfmCellContext, gfmTableOperation, upgradeTableAt, type GfmCellContext, type GfmTableOperation } from "../gfmTables";

const pick = (lang: string, en: string, zh: string) => (lang === "en" ? en : zh);

export interface Toast {
  kind: "success" | "error";
  text: string;
  ms: number;
}

export interface TableActionResult {
  tr: Transaction | null;
  toast: Toast;
}

// ---- GitHub tables ----

export function gfmToolbarContext(ctx: GfmCellContext, lang: string): { title: string; line: string; name: string } {
  const column = ctx.column + 1;
  const line = ctx.row === 0 ? pick(lang, `Header · Column ${column}`, `表头 · 第 ${column} 列`) : pick(lang, `Row ${ctx.row} · Column ${column}`, `第 ${ctx.row} 行 · 第 ${column} 列`);
  const rowName = ctx.row === 0 ? pick(lang, "header row", "表头行") : pick(lang, `body row ${ctx.row}`, `正文第 ${ctx.row} 行`);
  const alignment = ctx.alignment ?? pick(lang, "default", "默认对齐");
  return {
    title: pick(lang, "Table", "表格"),
    line,
    name: `${pick(lang, "Table actions", "表格 操作")}, ${rowName}, ${pick(lang, `column ${column}`, `第 ${column} 列`)}, ${alignment}`,
  };
}

export function gfmActionEnabled(ctx: GfmCellContext, action: GfmTableOperation | "delete"): boolean {
  if (action === "row-before") return ctx.canInsertRowBefore;
  if (action === "delete-row") return ctx.canDeleteRow;
  if (action === "delete-column") return ctx.canDeleteColumn;
  return true;
}

export function runGfmOperation(state: EditorState, target: { pos: number; nodeSize: number; row: number; column: number }, op: GfmTableOperation, lang: string): TableActionResult {
  const tr = gfmCellContext(state, target) ? gfmTableOperation(state, target, op) : null;
  return {
    tr,
    toast: tr
      ? { kind: "success", text: pick(lang, "Table updated", "表格已更新"), ms: 1500 }
      : { kind: "error", text: pick(lang, "This operation would make the GFM table invalid", "该操作会使 GFM 表格无效"), ms: 2600 },
  };
}

export function upgradeText(lang: string): { name: string; text: string; confirm: string; cancel: string } {
  return {
    name: pick(lang, "Confirm advanced table upgrade", "确认升级高级表格"),
    text: pick(
      lang,
      "Convert only this GFM table. Advanced widths, merged cells and complex cells become available; one Undo restores the exact GFM table.",
      "只转换当前 GFM 表格，以启用列宽、合并和复杂单元格；其他表格与正文不变，一次撤销可恢复原表格。",
    ),
    confirm: pick(lang, "Upgrade this table", "升级此表格"),
    cancel: pick(lang, "Cancel", "取消"),
  };
}

const LOSS_LABELS: Record<TableLoss, [string, string]> = {
  "column-widths": ["column widths", "列宽"],
  "merged-cells": ["merged cells", "合并单元格"],
  "cell-backgrounds": ["cell backgrounds", "单元格底色"],
  "complex-blocks": ["complex cell blocks", "复杂单元格块"],
  "inline-formatting": ["inline cell formatting", "单元格行内格式"],
};

const tableChanged = (lang: string): Toast => ({ kind: "error", text: pick(lang, "This table already changed", "这个表格已经发生变化"), ms: 2600 });

function advancedModelAt(state: EditorState, target: { pos: number; nodeSize: number }): AdvancedTableModel | null {
  let node = null;
  try {
    node = state.doc.nodeAt(target.pos);
  } catch {
    return null;
  }
  return node && node.type.name === "veskAdvancedTable" && node.nodeSize === target.nodeSize ? (node.attrs.model as AdvancedTableModel) : null;
}

/** The downgrade panel's text, or the toast when the table at the target is gone or changed. */
export function downgradeText(state: EditorState, target: { pos: number; nodeSize: number }, lang: string): { name: string; text: string; confirm: string; cancel: string } | Toast {
  const model = advancedModelAt(state, target);
  if (!model) return tableChanged(lang);
  const { losses } = advancedTableLosses(model);
  const text =
    losses.length > 0
      ? lang === "en"
        ? `GFM cannot preserve: ${losses.map((l) => LOSS_LABELS[l][0]).join(", ")}. Text remains in visual order.`
        : `GFM 无法保留：${losses.map((l) => LOSS_LABELS[l][1]).join("、")}；正文将按视觉顺序保留。`
      : pick(lang, "This table can be converted to GFM without loss.", "这个表格可以无损转换为 GFM。");
  return { name: pick(lang, "Confirm GFM downgrade", "确认降级为 GFM"), text, confirm: pick(lang, "Confirm downgrade", "确认降级"), cancel: pick(lang, "Cancel", "取消") };
}

export function runUpgrade(state: EditorState, target: { pos: number; nodeSize: number }, lang: string): TableActionResult {
  const tr = upgradeTableAt(state, target);
  return { tr, toast: tr ? { kind: "success", text: pick(lang, "Current table upgraded · Undo restores GFM", "当前表格已升级 · 撤销可恢复 GFM"), ms: 2200 } : tableChanged(lang) };
}

export function runDowngrade(state: EditorState, target: { pos: number; nodeSize: number }, lang: string): TableActionResult {
  const tr = downgradeTableAt(state, target);
  return { tr, toast: tr ? { kind: "success", text: pick(lang, "Current table downgraded", "当前表格已降级"), ms: 2200 } : tableChanged(lang) };
}

// ---- advanced tables ----

export const MERGE_REFUSALS: Record<string, [string, string]> = {
  "single-cell": ["Select at least two cells", "至少选择两个单元格"],
  "non-rectangular": ["Only a complete rectangle can be merged", "只能合并完整矩形"],
  "cross-section": ["Header and body cannot be merged together", "不能跨表头和正文合并"],
  "partial-span": ["Select the whole existing merged cell", "选择必须包含整个已合并单元格"],
  "invalid-selection": ["The current selection is stale", "当前选区已失效"],
};

export interface AdvancedToolbarContext {
  title: string;
  line: string;
  canMerge: boolean;
  mergeTip: string | null;
  canSplit: boolean;
  background: ColorToken | null;
  blocks: ControlledBlock[];
}

export function advancedToolbarContext(
  state: EditorState,
  target: { pos: number; nodeSize: number },
  cells: readonly CellCoordinate[],
  clicked: CellCoordinate,
  lang: string,
): AdvancedToolbarContext | null {
  const model = advancedModelAt(state, target);
  if (!model) return null;
  const check = validateMerge(model, cells);
  const reason = check.ok ? null : check.reason;
  const cell = cellAt(model, clicked);
  const section = clicked.section === "head" ? pick(lang, "Header", "表头") : pick(lang, "Body", "正文");
  const count = Math.max(1, cells.length);
  return {
    title: pick(lang, "Advanced table", "高级表格"),
    line: lang === "en" ? `${section} ${clicked.row + 1} × ${clicked.column + 1} · ${count} selected` : `${section} ${clicked.row + 1} × ${clicked.column + 1} · 已选 ${count} 格`,
    canMerge: check.ok,
    mergeTip: reason ? (MERGE_REFUSALS[reason] ? pick(lang, ...MERGE_REFUSALS[reason]) : reason) : null,
    canSplit: splitCell(state, target, clicked) !== null,
    background: (cell?.background as ColorToken | undefined) ?? null,
    blocks: cell?.blocks ?? [],
  };
}

const selectionChanged = (lang: string): Toast => ({ kind: "error", text: pick(lang, "This table selection already changed", "这个表格选区已经发生变化"), ms: 2600 });
const ok = (en: string, zh: string, lang: string): Toast => ({ kind: "success", text: pick(lang, en, zh), ms: 1600 });

export type AdvancedAction =
  | { id: "merge"; cells: readonly CellCoordinate[] }
  | { id: "split"; at: CellCoordinate }
  | { id: "background"; cells: readonly CellCoordinate[]; token: ColorToken | null }
  | { id: "insert-block"; at: CellCoordinate; kind: InsertedBlockKind }
  | { id: "edit-block"; at: CellCoordinate; index: number; text: string }
  | { id: "move-block"; at: CellCoordinate; from: number; to: number };

export function runAdvancedAction(state: EditorState, target: { pos: number; nodeSize: number }, action: AdvancedAction, lang: string): TableActionResult {
  const done = (tr: Transaction | null, toast: Toast): TableActionResult => ({ tr, toast: tr ? toast : selectionChanged(lang) });
  switch (action.id) {
    case "merge":
      return done(mergeCells(state, target, action.cells), ok("Selection merged · Undo restores it", "已合并选区 · 撤销可恢复", lang));
    case "split":
      return done(splitCell(state, target, action.at), ok("Cell split · Undo restores it", "已拆分单元格 · 撤销可恢复", lang));
    case "background":
      return done(
        setCellBackground(state, target, action.cells, action.token),
        action.token ? ok("Cell background updated", "已更新单元格底色", lang) : ok("Cell background cleared", "已清除单元格底色", lang),
      );
    case "insert-block": {
      const model = advancedModelAt(state, target);
      const count = model ? (cellAt(model, action.at)?.blocks.length ?? -1) : -1;
      const edit: CellBlockEdit = { type: "insert", index: count, block: newCellBlock(action.kind, lang !== "en") } as CellBlockEdit;
      return done(count < 0 ? null : editCellBlocks(state, target, action.at, edit), ok("Cell block inserted", "已插入单元格块", lang));
    }
    case "edit-block": {
      const model = advancedModelAt(state, target);
      const block = model ? cellAt(model, action.at)?.blocks[action.index] : undefined;
      const edited = block ? editedCellBlock(block, action.text) : null;
      const edit = edited ? ({ type: "replace", index: action.index, block: edited } as CellBlockEdit) : null;
      return done(edit ? editCellBlocks(state, target, action.at, edit) : null, ok("Cell block updated", "已更新单元格块", lang));
    }
    case "move-block":
      return done(editCellBlocks(state, target, action.at, { type: "move", from: action.from, to: action.to } as CellBlockEdit), ok("Cell block moved", "已移动单元格块", lang));
  }
}
