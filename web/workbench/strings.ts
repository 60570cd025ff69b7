import type { StringTable } from "../base/i18n";

export const WORKBENCH_STRINGS = {
  menuFile: ["文件", "File"],
  menuView: ["视图", "View"],
  menuEdit: ["编辑", "Edit"],
  menuWindow: ["窗口", "Window"],
  menuHelp: ["帮助", "Help"],
  menuNew: ["新建", "New"],
  menuOpen: ["打开…", "Open…"],
  menuSave: ["保存", "Save"],
  menuSaveAs: ["另存为…", "Save As…"],
  menuCloseFile: ["关闭文件", "Close File"],
  menuCheckUpdate: ["检查更新", "Check for Updates"],
  menuToggleEdit: ["预览 / 编辑", "Preview / Edit"],
  menuToggleSource: ["HTML 源码", "HTML Source"],
  welcomeTo: ["Welcome to", "Welcome to"],
  pleaseEnter: ["开始输入…", "Start typing…"],
  loadFailed: ["加载失败", "Failed to load"],
  encodingReadOnlyNotice: ["原文件是 {enc} 编码，为避免乱码不能直接保存，请另存为（另存为 UTF-8）。", "This file is {enc}-encoded. To avoid garbled text it can't be saved in place — use Save As (saves as UTF-8)."],
  binaryReadOnlyNotice: ["这是二进制数据，不是文字。下面是它的十六进制内容，只能看，不能改。", "This is binary data, not text. Its hex contents are shown below, read-only."],
  openRejectedName: ["无法打开“{name}”：文件名不是有效的 UTF-8。", "Can't open “{name}”: its file name is not valid UTF-8."],
} as const satisfies StringTable;
