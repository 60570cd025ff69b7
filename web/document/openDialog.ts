import { openDialog, type DialogFilter } from "../base/dialogs";
import type { Translator } from "../base/i18n";
import { isIOSDevice } from "../base/platform";

export function openDialogFilters(t: Translator): DialogFilter[] {
  return [
    { name: t("fltAllFiles"), extensions: ["*"] },
    { name: t("fmtCad"), extensions: ["dwg", "dxf"] },
    { name: t("fmtSkp"), extensions: ["skp"] },
    { name: `${t("fmtRhino")} / Grasshopper`, extensions: ["3dm", "gh"] },
    { name: t("fmtBlend"), extensions: ["blend"] },
    {
      name: t("fltDocMedia"),
      extensions: [
        "md", "markdown", "txt", "text", "html", "htm", "pdf", "ai", "cdr", "docx", "doc", "pptx", "ppt", "xlsx", "xls",
        "xlsm", "png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "ico", "mp4", "mov", "webm", "m4v", "wav", "mp3",
        "m4a", "aac", "flac", "ogg",
      ],
    },
    {
      name: t("fltTextCode"),
      extensions: [
        "json", "csv", "xml", "yaml", "yml", "toml", "ini", "log", "js", "ts", "jsx", "tsx", "py", "rs", "go", "java",
        "c", "cpp", "h", "css", "scss", "sh", "sql", "vue", "svelte",
      ],
    },
  ];
}

// Asks for files; answers the chosen paths (none when cancelled).
export async function chooseFilesToOpen(t: Translator): Promise<string[]> {
  const answer = await openDialog({ multiple: true, ...(isIOSDevice() ? {} : { filters: openDialogFilters(t) }) });
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}
