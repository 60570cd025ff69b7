import type { StringTable } from "../../base/i18n";

export const PSD_STRINGS = {
  psdFailed: ["这个 PSD 暂时无法显示（可能未存合成预览图）", "Couldn't display this PSD (it may have no composite preview)"],
} as const satisfies StringTable;
