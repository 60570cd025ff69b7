import type { StringTable } from "../../base/i18n";

export const VIDEO_STRINGS = {
  videoRotate: ["旋转画面", "Rotate view"],
} as const satisfies StringTable;
