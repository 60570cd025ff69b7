// Path rules shared by the shell and the views. A Windows path starts with a drive letter, a colon and a
// separator, or with two backslashes; there both slashes separate and the backslash joins.

const WINDOWS_PATH = /^(?:[A-Za-z]:[\\/]|\\\\)/;

export function isWindowsPath(path: string): boolean {
  return WINDOWS_PATH.test(path);
}

export function pathSeparator(path: string): string {
  return isWindowsPath(path) ? "\\" : "/";
}

export function splitPath(path: string): string[] {
  return path.split(isWindowsPath(path) ? /[\\/]+/ : /\/+/).filter((c) => c !== "");
}

export function trimTrailingSeparators(path: string): string {
  const trimmed = path.replace(isWindowsPath(path) ? /[\\/]+$/ : /\/+$/, "");
  return trimmed === "" ? path : trimmed;
}

export function baseName(path: string): string {
  const t = trimTrailingSeparators(path);
  const at = isWindowsPath(path) ? Math.max(t.lastIndexOf("\\"), t.lastIndexOf("/")) : t.lastIndexOf("/");
  const last = t.slice(at + 1);
  return last === "" ? path : last;
}

export function dirName(path: string): string {
  const t = trimTrailingSeparators(path);
  const at = isWindowsPath(path) ? Math.max(t.lastIndexOf("\\"), t.lastIndexOf("/")) : t.lastIndexOf("/");
  if (at < 0) return "";
  if (at === 0 && t[0] === "/") return "/";
  return t.slice(0, at);
}

export function parentFolderName(path: string): string {
  const parts = splitPath(path);
  return parts.length < 2 ? "" : parts[parts.length - 2];
}

export function joinPath(folder: string, name: string): string {
  if (folder === "") return name;
  return trimTrailingSeparators(folder) + pathSeparator(folder) + name;
}

export function fileExtension(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return "";
  return name.slice(dot + 1).toLowerCase();
}

export function displayName(path: string, fallback = "未命名.md"): string {
  if (/^https?:\/\//i.test(path)) return path.replace(/^https?:\/\//i, "").replace(/\/$/, "");
  return path === "" ? fallback : baseName(path);
}
