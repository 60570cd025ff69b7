import type { StringTable } from "../../base/i18n";

export const HEIC_STRINGS = {
  heicFailed: ["这张 HEIC 暂时无法显示", "Couldn't display this HEIC image"],
  heicWinFailed: ["Windows 上打不开 HEIC", "HEIC isn't supported on Windows"],
  heicWinHint: ["这是 Windows 系统浏览器内核不支持这个格式，装解码扩展也没用。可以在 iPhone 上把「相机 → 格式」改成「兼容性最优」，或先把照片转成 JPG。", "The browser engine Windows provides doesn't decode HEIC — installing a codec extension won't help. On your iPhone, set Camera → Formats to “Most Compatible”, or convert the photo to JPG first."],
} as const satisfies StringTable;
