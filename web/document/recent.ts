import { fileKindOf } from "./fileKinds";
import { identifyDocument } from "./identity";
import { baseName, displayName } from "../base/paths";
import type { Platform } from "../base/platform";

export interface RecentEntry {
  path: string;
  name: string;
}

export interface SidebarFolder {
  id: string;
  name: string;
  paths: string[];
  linkedPath?: string;
  collapsed: boolean;
}

export const RECENT_KEY = "nolt.recent";
export const FOLDERS_KEY = "nolt.folders";
export const RECENT_LIMIT = 50;

function readJsonArray(key: string): unknown[] {
  try {
    const raw = localStorage.getItem(key);
    if (!raw) return [];
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // The list still works for this run.
  }
}

export function loadRecent(): RecentEntry[] {
  return readJsonArray(RECENT_KEY).filter(
    (e): e is RecentEntry => !!e && typeof (e as RecentEntry).path === "string" && typeof (e as RecentEntry).name === "string",
  );
}

export function saveRecent(list: RecentEntry[]): void {
  writeJson(RECENT_KEY, list);
}

export function loadFolders(): SidebarFolder[] {
  return readJsonArray(FOLDERS_KEY).filter(
    (f): f is SidebarFolder =>
      !!f && typeof (f as SidebarFolder).id === "string" && typeof (f as SidebarFolder).name === "string" && Array.isArray((f as SidebarFolder).paths),
  );
}

export function saveFolders(folders: SidebarFolder[]): void {
  writeJson(FOLDERS_KEY, folders);
}

// An opened file goes first unless the list already holds the same document, which then keeps its place.
export function addOpenedToRecent(list: RecentEntry[], path: string, platform: Platform): RecentEntry[] {
  const id = identifyDocument(path, platform).documentId;
  if (list.some((e) => identifyDocument(e.path, platform).documentId === id)) return list;
  return [{ path, name: displayName(path) }, ...list].slice(0, RECENT_LIMIT);
}

// Files that arrived together but are not opened: known kinds only, new texts first in the given order.
// Paths are compared in NFC but kept as spelled, so that a name stored decomposed on disk still opens.
export function addRecentPaths(list: RecentEntry[], paths: readonly string[]): RecentEntry[] {
  const known = new Set(list.map((e) => e.path.normalize("NFC")));
  const fresh: RecentEntry[] = [];
  for (const path of paths) {
    const key = path.normalize("NFC");
    if (fileKindOf(path) === "unknown" || known.has(key)) continue;
    known.add(key);
    fresh.push({ path, name: displayName(path) });
  }
  if (fresh.length === 0) return list;
  return [...fresh, ...list].slice(0, RECENT_LIMIT);
}

export function newFolderId(now: number = Date.now()): string {
  let tail = "";
  for (let i = 0; i < 5; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return "f" + now.toString(36) + tail;
}

// A folder is linked once, whichever Unicode form names it; its listing uses the spelling on disk.
export function linkFolder(folders: SidebarFolder[], folderPath: string): SidebarFolder[] {
  const linkedPath = folderPath.replace(/\/+$/, "") || folderPath;
  const key = linkedPath.normalize("NFC");
  if (folders.some((f) => f.linkedPath !== undefined && f.linkedPath.normalize("NFC") === key)) return folders;
  return [...folders, { id: newFolderId(), name: baseName(linkedPath), paths: [], linkedPath, collapsed: false }];
}
