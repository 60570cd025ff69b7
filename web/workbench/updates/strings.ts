import type { StringTable } from "../../base/i18n";

export const UPDATES_STRINGS = {
  updReadyPre: ["有新版 ", "Update "],
  updReadyPost: [" 已就绪", " is ready"],
  updDownloading: [" · 下载中", " · downloading"],
  updRestart: ["重启更新", "Restart to update"],
  updInstalling: ["更新中…", "Updating…"],
  updInstallFail: ["更新安装失败", "Update couldn't be installed"],
  updChecking: ["正在检查更新…", "Checking for updates…"],
  updLatest: ["已是最新版 🌿", "You're on the latest 🌿"],
  updCheckFail: ["检查失败（可能连不上更新服务器），可去官网下载最新版", "Couldn't reach the update server — grab the latest from the website"],
  updGoSite: ["去官网下载", "Open website"],
  updLater: ["稍后", "Later"],
} as const satisfies StringTable;
