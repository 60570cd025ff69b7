import type { StringTable } from "../../base/i18n";

export const EPUB_STRINGS = {
  epubFailed: ["电子书打开失败", "Failed to open EPUB"],
  epubToc: ["目录", "Contents"],
  epubTocAria: ["电子书目录", "Table of contents"],
  epubTocShow: ["显示目录", "Show contents"],
  epubTocHide: ["收起目录", "Hide contents"],
} as const satisfies StringTable;
