import type { StringTable } from "../../base/i18n";

export const PDF_STRINGS = {
  pdfLocked: ["这个 PDF 有密码保护", "This PDF is password-protected"],
  pdfLockedHint: ["输入密码后查看", "Enter the password to view it"],
  pdfPasswordPlaceholder: ["密码", "Password"],
  pdfPasswordWrong: ["密码不对，请再试一次", "Wrong password — try again"],
  pdfPasswordCancelled: ["这个 PDF 需要密码才能打开", "This PDF needs a password to open"],
  unlock: ["解锁", "Unlock"],
  openPdfFailed: ["PDF 加载失败：", "Failed to load PDF: "],
  pdfFindPlaceholder: ["在 PDF 中查找… 回车找下一个", "Find in PDF… Enter for next"],
  pdfFindNone: ["没有找到", "No matches"],
  pdfFindNoText: ["这个 PDF 没有可搜索的文字层", "This PDF has no text layer to search"],
  pdfFindClose: ["关闭查找（Esc）", "Close find (Esc)"],
} as const satisfies StringTable;
