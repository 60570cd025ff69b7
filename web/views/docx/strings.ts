import type { StringTable } from "../../base/i18n";

export const DOCX_STRINGS = {
  saveWordBaselineFailed: ["未保存：无法读取 Word 原文件作对照，原文件没有改动。", "Not saved: the original Word file could not be read for comparison; it was not changed."],
  openingWord: ["正在打开 Word 文档…", "Opening Word document…"],
  openWordFailed: ["打开 Word 文档失败：", "Failed to open Word document: "],
  oldDocNote: ["老 .doc（97-2003 二进制）格式 · 已提取文字（纯前端渲染不了它的版式）。要保留版式请用 Word/WPS 转存为 .docx 再打开。", "Legacy .doc (97–2003 binary) format · text extracted (its layout can’t be rendered in-browser). To keep the layout, re-save it as .docx in Word/WPS and open that."],
} as const satisfies StringTable;
