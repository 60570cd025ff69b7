import type { StringTable } from "../../base/i18n";

export const CDR_STRINGS = {
  cdrFailed: ["这个 CDR 暂时无法预览", "Couldn't preview this CDR"],
  cdrTooOld: ["这是较老版本的 CorelDRAW 文件（X3 及更早，无内嵌预览图），请让对方导出 PDF 或 AI 再打开", "Old CorelDRAW file (X3 or earlier, no embedded preview) — ask for a PDF or AI export instead"],
} as const satisfies StringTable;
