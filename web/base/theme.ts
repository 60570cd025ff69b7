import { invokeCommand } from "./ipc";

export type ThemeMode = "light" | "dark";

export const THEME_STORAGE_KEY = "nolt:theme";

function storage(): Storage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

export function readStored(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Unwritable storage: the setting still applies to this run.
  }
}

export function loadThemeMode(): ThemeMode {
  return readStored(THEME_STORAGE_KEY) === "dark" ? "dark" : "light";
}

export function saveThemeMode(mode: ThemeMode): void {
  writeStored(THEME_STORAGE_KEY, mode);
}

export function applyThemeMode(mode: ThemeMode, root: HTMLElement = document.documentElement): void {
  if (mode === "dark") root.setAttribute("data-theme", "dark");
  else root.removeAttribute("data-theme");
}

export function syncTitlebarTheme(mode: ThemeMode): void {
  void invokeCommand("set_titlebar_theme", { dark: mode === "dark" }).catch(() => {});
}

// Runs before the first render so the first frame is already in the right mode. A stored value that is
// neither mode (hand-edited, or from an old version) is replaced by the default it reads as.
export function applyStoredThemeMode(): ThemeMode {
  const raw = readStored(THEME_STORAGE_KEY);
  const mode = loadThemeMode();
  if (raw !== null && raw !== mode) saveThemeMode(mode);
  applyThemeMode(mode);
  return mode;
}

// Calls back whenever the root's theme, skin or inline skin variables change; returns the stop function.
export function observeThemeChanges(callback: () => void, root: HTMLElement = document.documentElement): () => void {
  if (typeof MutationObserver === "undefined") return () => {};
  const observer = new MutationObserver(() => callback());
  observer.observe(root, { attributes: true, attributeFilter: ["data-skin", "data-theme", "style"] });
  return () => observer.disconnect();
}

export function isSoftLightSkin(root: HTMLElement = document.documentElement): boolean {
  return root.hasAttribute("data-skin") && root.getAttribute("data-theme") !== "dark";
}

// The soft-UI surface colour as [r, g, b], for views that paint their own backgrounds (canvas, WebGL).
export function skinBaseColor(root: HTMLElement = document.documentElement): [number, number, number] | null {
  if (!root.hasAttribute("data-skin")) return null;
  let value = "";
  try {
    value = getComputedStyle(root).getPropertyValue("--neu-base").trim();
  } catch {
    return null;
  }
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(value);
  if (!m) return null;
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}
