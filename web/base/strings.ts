import type { StringTable } from "./i18n";

export const BASE_STRINGS = {
  saveReplaceAsk: ["“{name}”已存在。要替换它吗？", "“{name}” already exists. Replace it?"],
} as const satisfies StringTable;
