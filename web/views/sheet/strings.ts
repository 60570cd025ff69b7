import type { StringTable } from "../../base/i18n";

export const SHEET_STRINGS = {
  saveSheetDataMissing: ["未保存：表格数据还没准备好，原文件没有改动。", "Not saved: the sheet data is not ready; the original file was not changed."],
  saveExcelBaselineFailed: ["未保存：无法读取 Excel 原文件作对照，原文件没有改动。", "Not saved: the original Excel file could not be read for comparison; it was not changed."],
  openingSheet: ["正在打开表格…", "Opening spreadsheet…"],
  openSheetFailed: ["打开表格失败：", "Failed to open spreadsheet: "],
  sheetTruncated: ["表格太大，只显示前 {n} 行", "The sheet is large; only the first {n} rows are shown"],
  embeddedImagesN: ["内嵌图片（{n} 张）", "Embedded images ({n})"],
} as const satisfies StringTable;
