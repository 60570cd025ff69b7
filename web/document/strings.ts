import type { StringTable } from "../base/i18n";

// The open dialog's filters, and texts that several views share: the changed-source message of Office packages, the reading-copy notices.
export const DOCUMENT_STRINGS = {
  fltAllFiles: ["所有文件", "All Files"],
  fltDocMedia: ["文档/媒体", "Documents & Media"],
  fltTextCode: ["文本/代码/数据", "Text, Code & Data"],
  readingCopyNoTextLayer: ["这个文档没有可选择的文字层；Vesk 不会把图片伪装成文字。", "This document has no selectable text layer; Vesk will not pretend an image is text."],
  readingCopySomePagesNoTextLayer: ["部分页面没有可选择的文字层；这些图片页不会被当作文字。", "Some pages have no selectable text layer; those image pages will not be presented as text."],
  fmtCad: ["CAD 图纸", "CAD drawing"],
  fmtSkp: ["SketchUp 模型", "SketchUp model"],
  fmtRhino: ["Rhino 模型", "Rhino model"],
  fmtBlend: ["Blender 场景", "Blender scene"],
  officeSourceChanged: ["原文件已变化", "Source changed"],
} as const satisfies StringTable;
