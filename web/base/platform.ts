import { insideApp, invokeCommand } from "./ipc";
import { fileExtension } from "./paths";
import { startValues } from "./startValues";

export type Platform = "windows" | "mac" | "linux";

// The native side knows the platform for certain; the user-agent string only suggests it (a web view may
// present itself as another platform's browser). The page asks once at start and every decision below takes
// the answer; the user-agent guess stands only outside the app (tests, a plain browser) or without an answer.
const NATIVE_PLATFORMS: Readonly<Record<string, Platform>> = { win: "windows", "mac-arm": "mac", "mac-intel": "mac", linux: "linux" };

let answered: Platform | null = null;
let question: Promise<void> | null = null;

// The word the native side gave in the start values stands for its answer: nothing is asked then.
export function learnPlatform(
  ask: (command: string) => Promise<unknown> = (command) => invokeCommand(command),
  inApp: boolean = insideApp(),
  given: string | undefined = startValues().platform,
): Promise<void> {
  answered = null;
  if (!inApp) {
    question = null;
    return Promise.resolve();
  }
  if (given !== undefined && NATIVE_PLATFORMS[given]) {
    question = null;
    answered = NATIVE_PLATFORMS[given];
    return Promise.resolve();
  }
  const asked: Promise<void> = ask("host_telemetry_platform").then(
    (word) => {
      if (question === asked) answered = typeof word === "string" ? (NATIVE_PLATFORMS[word] ?? null) : null;
    },
    () => {},
  ).finally(() => {
    if (question === asked) question = null;
  });
  question = asked;
  return asked;
}

// Resolves once the native side has named the platform, at once when no question is waiting.
export function platformReady(): Promise<void> {
  return question ?? Promise.resolve();
}

// Whether the platform decisions are final: the answer is in, or nothing is being asked.
export function platformSettled(): boolean {
  return question === null;
}

function nav(): { userAgent: string; platform: string; maxTouchPoints: number } {
  if (typeof navigator === "undefined") return { userAgent: "", platform: "", maxTouchPoints: 0 };
  return { userAgent: navigator.userAgent ?? "", platform: navigator.platform ?? "", maxTouchPoints: navigator.maxTouchPoints ?? 0 };
}

export function isWindowsPlatform(text?: string): boolean {
  const probe = text ?? answered ?? `${nav().userAgent} ${nav().platform}`;
  return /windows|win64|win32/i.test(probe);
}

export function isMacPlatform(platform: string = answered ?? nav().platform): boolean {
  return /mac|iphone|ipad/i.test(platform);
}

export function isIOSDevice(): boolean {
  const { userAgent, maxTouchPoints } = nav();
  if (/Edg\/|WebView2/i.test(userAgent)) return false;
  if (/iPhone|iPad|iPod/i.test(userAgent)) return true;
  return /Macintosh/i.test(userAgent) && maxTouchPoints > 1;
}

export function currentPlatform(inApp: boolean = insideApp()): Platform {
  if (answered) return answered;
  if (!inApp) return "mac";
  if (isWindowsPlatform()) return "windows";
  if (/linux/i.test(nav().userAgent)) return "linux";
  return "mac";
}

// HEIC, HEIF and TIFF go through the native image decoding service wherever the web view cannot show them:
// on Windows, and on Linux, where WebKitGTK decodes neither and the service runs on libheif and libtiff.
export function usesWindowsPreview(path: string, platform: string = answered ?? nav().platform): boolean {
  if (!isWindowsPlatform(platform) && !/linux/i.test(platform)) return false;
  return ["heic", "heif", "tif", "tiff"].includes(fileExtension(path));
}
