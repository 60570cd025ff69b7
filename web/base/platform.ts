import { insideApp } from "./ipc";
import { fileExtension } from "./paths";

export type Platform = "windows" | "mac" | "linux";

function nav(): { userAgent: string; platform: string; maxTouchPoints: number } {
  if (typeof navigator === "undefined") return { userAgent: "", platform: "", maxTouchPoints: 0 };
  return { userAgent: navigator.userAgent ?? "", platform: navigator.platform ?? "", maxTouchPoints: navigator.maxTouchPoints ?? 0 };
}

export function isWindowsPlatform(text?: string): boolean {
  const probe = text ?? `${nav().userAgent} ${nav().platform}`;
  return /windows|win64|win32/i.test(probe);
}

export function isMacPlatform(platform: string = nav().platform): boolean {
  return /mac|iphone|ipad/i.test(platform);
}

export function isIOSDevice(): boolean {
  const { userAgent, maxTouchPoints } = nav();
  if (/Edg\/|WebView2/i.test(userAgent)) return false;
  if (/iPhone|iPad|iPod/i.test(userAgent)) return true;
  return /Macintosh/i.test(userAgent) && maxTouchPoints > 1;
}

export function currentPlatform(inApp: boolean = insideApp()): Platform {
  if (!inApp) return "mac";
  if (isWindowsPlatform()) return "windows";
  if (/linux/i.test(nav().userAgent)) return "linux";
  return "mac";
}

// HEIC, HEIF and TIFF go through the native image decoding service wherever the web view cannot show them:
// on Windows, and on Linux, where WebKitGTK decodes neither and the service runs on libheif and libtiff.
export function usesWindowsPreview(path: string, platform: string = nav().platform): boolean {
  if (!isWindowsPlatform(platform) && !/linux/i.test(platform)) return false;
  return ["heic", "heif", "tif", "tiff"].includes(fileExtension(path));
}
