import type { StringTable } from "../../base/i18n";

export const TELEMETRY_STRINGS = {
  telemetryTitle: ["匿名使用统计", "Anonymous usage statistics"],
  telemetryOn: ["开", "On"],
  telemetryOff: ["关", "Off"],
  telemetrySubtitle: ["帮助我们改进 Vesk", "Helps us improve Vesk"],
  telemetryPrivacyLink: ["隐私说明", "Privacy notice"],
  telemetryNotice: ["Vesk 会发送匿名的使用统计：打开了哪类文件、用了哪些功能、出错的情况。不包含文件名、路径和文件内容。可以随时在设置里关掉。", "Vesk sends anonymous usage statistics: which kinds of files are opened, which features are used, and errors. File names, paths and contents are never included. You can turn this off in Settings at any time."],
} as const satisfies StringTable;
