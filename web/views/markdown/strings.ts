import type { StringTable } from "../../base/i18n";

export const MARKDOWN_STRINGS = {
  imageAssetsPartiallySaved: ["有 {n} 张图片没能存到文档旁边的 .assets 文件夹，已保持内嵌在文档里，图片没有丢", "{n} image(s) could not be saved to the .assets folder next to this file; they stay embedded in the document and nothing was lost"],
} as const satisfies StringTable;
