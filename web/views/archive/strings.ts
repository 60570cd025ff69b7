import type { StringTable } from "../../base/i18n";

export const ARCHIVE_STRINGS = {
  archiveEncrypted: ["这个压缩包有密码保护，Vesk 暂时打不开", "This archive is password-protected — Vesk can't open it yet"],
  archiveFailed: ["压缩包打开失败", "Failed to open archive"],
  archiveFiles: ["个文件", "files"],
  archiveSelectHint: ["在左边选一个文件预览", "Pick a file on the left to preview"],
  archiveTooLarge: ["解压后的内容超过 512 MiB，已停止", "The unpacked content exceeds 512 MiB — stopped"],
  archiveEntryTooLarge: ["这个文件解压后超过 64 MiB，无法预览", "This file unpacks to more than 64 MiB — preview not available"],
  archiveBinaryHint: ["二进制文件，无法预览", "Binary file — preview not available"],
} as const satisfies StringTable;
