import type { StringTable } from "../base/i18n";

// The open dialog's filters; the name of each file kind ("fmt" and the kind), which the open dialog and the
// sidebar's format filter show; and texts that several views show alike (the reading-copy notices, the change of
// an Office package on disk): like code that views share, they sit below the views.
export const DOCUMENT_STRINGS = {
  fltAllFiles: ["所有文件", "All Files"],
  fltDocMedia: ["文档/媒体", "Documents & Media"],
  fltTextCode: ["文本/代码/数据", "Text, Code & Data"],
  fmtCad: ["CAD 图纸", "CAD drawing"],
  fmtSkp: ["SketchUp 模型", "SketchUp model"],
  fmtRhino: ["Rhino 模型", "Rhino model"],
  fmtBlend: ["Blender 场景", "Blender scene"],
  fmtMarkdown: ["笔记", "Notes"],
  fmtHtml: ["网页", "Web page"],
  fmtPdf: ["PDF", "PDF"],
  fmtDocx: ["文档", "Document"],
  fmtPptx: ["幻灯片", "Slides"],
  fmtSheet: ["表格", "Spreadsheet"],
  fmtImage: ["图片", "Image"],
  fmtHeic: ["HEIC 照片", "HEIC photo"],
  fmtPsd: ["PSD 设计稿", "PSD design"],
  fmtCdr: ["CorelDRAW 图稿", "CorelDRAW drawing"],
  fmtRaw: ["RAW 照片", "RAW photo"],
  fmtVideo: ["视频", "Video"],
  fmtAudio: ["音频", "Audio"],
  fmtEpub: ["电子书", "E-book"],
  fmtArchive: ["压缩包", "Archive"],
  fmtXmind: ["脑图", "Mind map"],
  fmtModel3d: ["3D 模型", "3D model"],
  fmtReact: ["React 组件", "React component"],
  fmtText: ["文本/代码", "Text/Code"],
  fmtUnknown: ["其它", "Other"],
  fmtGrasshopper: ["Grasshopper 电池图", "Grasshopper definition"],
  readingCopyNoTextLayer: ["这个文档没有可选择的文字层；Vesk 不会把图片伪装成文字。", "This document has no selectable text layer; Vesk will not pretend an image is text."],
  readingCopySomePagesNoTextLayer: ["部分页面没有可选择的文字层；这些图片页不会被当作文字。", "Some pages have no selectable text layer; those image pages will not be presented as text."],
  officeSourceChanged: ["原文件已变化", "Source changed"],
} as const satisfies StringTable;
