import type { StringTable } from "../../base/i18n";

// "close" is looked up by the chrome too; it sits here, in the lower layer.

export const READING_STRINGS = {
  annotAdd: ["标注", "Annotate"],
  selHighlight: ["高亮", "Highlight"],
  selUnhighlight: ["取消高亮", "Remove highlight"],
  selCopyFormat: ["复制格式", "Copy format"],
  annotRemoveTip: ["点一下删除这条标注", "Click to remove this annotation"],
  resumePage: ["上次读到第 {n} 页", "You were on page {n}"],
  resumePct: ["上次读到约 {n}%", "You were about {n}% in"],
  resumeGo: ["接着读", "Pick up where you left off"],
  copy: ["复制", "Copy"],
  copied: ["已复制", "Copied"],
  close: ["关闭", "Close"],
} as const satisfies StringTable;
