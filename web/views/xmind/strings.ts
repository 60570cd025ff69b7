import type { StringTable } from "../../base/i18n";

export const XMIND_STRINGS = {
  xmindFailed: ["脑图打开失败", "Failed to open XMind"],
  collapseNode: ["收起", "Collapse"],
  expandNode: ["展开", "Expand"],
} as const satisfies StringTable;
