import type { StringTable } from "../../base/i18n";

// The row paging texts are the workbook view's too; they stay beside the one view that shows them today.
export const CSV_STRINGS = {
  sheetPreviousRows: ["上一页", "Previous rows"],
  sheetNextRows: ["下一页", "Next rows"],
  sheetRowRange: ["选择行范围", "Select row range"],
  sheetRowsRange: ["第 {start}–{end} 行 / 共 {total} 行", "Rows {start}–{end} / {total}"],
  csvColumnN: ["第 {n} 列", "Column {n}"],
} as const satisfies StringTable;
