import type { StringTable } from "../../base/i18n";

export const RAW_STRINGS = {
  rawFailed: ["这个 RAW 没有可显示的内嵌预览图（少数老机型/无损预览的 RAW 会这样）", "This RAW has no displayable embedded preview (rare on some older cameras)"],
} as const satisfies StringTable;
