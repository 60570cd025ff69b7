import { displayName } from "../../base/paths";
import { newFolderId, RECENT_LIMIT, type RecentEntry, type SidebarFolder } from "../../document/recent";
import { readLocalJson, writeLocal } from "../../saving/storage";

// The sidebar's lists: the recent files and user folders (held by the shell), the pins and the sort modes of
// linked folders. Every function here is pure: it answers new lists and never changes the ones given.

export type { RecentEntry, SidebarFolder };

export const PINNED_KEY = "nolt.pinned";
export const FOLDER_SORT_KEY = "nolt.folderSort";

export const SORT_MODES = ["name-asc", "name-desc", "mtime-desc", "mtime-asc", "ctime-desc", "ctime-asc"] as const;
export type SortMode = (typeof SORT_MODES)[number];
export type FolderSorts = Record<string, SortMode>;

export interface SidebarLists {
  recent: RecentEntry[];
  folders: SidebarFolder[];
  pinned: string[];
}

// Paths are compared in NFC: a name typed on this machine and the same name listed from a disk written
// elsewhere (often decomposed) are one file. The spelling kept is always the one that opens the file.
export function pathKey(path: string): string {
  return path.normalize("NFC");
}

export function samePath(a: string, b: string): boolean {
  return a === b || pathKey(a) === pathKey(b);
}

export function isSortMode(v: unknown): v is SortMode {
  return typeof v === "string" && (SORT_MODES as readonly string[]).includes(v);
}

export function loadPinned(): string[] {
  const raw = readLocalJson(PINNED_KEY);
  return Array.isArray(raw) ? raw.filter((p): p is string => typeof p === "string") : [];
}

export function savePinned(pinned: readonly string[]): void {
  writeLocal(PINNED_KEY, JSON.stringify(pinned));
}

export function loadFolderSorts(): FolderSorts {
  const raw = readLocalJson(FOLDER_SORT_KEY);
  const out: FolderSorts = {};
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
  for (const [id, mode] of Object.entries(raw as Record<string, unknown>)) if (isSortMode(mode)) out[id] = mode;
  return out;
}

export function saveFolderSorts(sorts: FolderSorts): void {
  writeLocal(FOLDER_SORT_KEY, JSON.stringify(sorts));
}

export function sortModeOf(sorts: FolderSorts, folderId: string): SortMode {
  return sorts[folderId] ?? "name-asc";
}

export function isPinned(pinned: readonly string[], path: string): boolean {
  return pinned.some((p) => samePath(p, path));
}

export function togglePin(pinned: readonly string[], path: string): string[] {
  return isPinned(pinned, path) ? pinned.filter((p) => !samePath(p, path)) : [...pinned, path];
}

export function folderOf(folders: readonly SidebarFolder[], path: string): SidebarFolder | undefined {
  return folders.find((f) => !f.linkedPath && f.paths.some((p) => samePath(p, path)));
}

function withoutPaths(folders: SidebarFolder[], gone: (path: string) => boolean): SidebarFolder[] {
  let changed = false;
  const out = folders.map((f) => {
    const paths = f.paths.filter((p) => !gone(p));
    if (paths.length === f.paths.length) return f;
    changed = true;
    return { ...f, paths };
  });
  return changed ? out : folders;
}

export function removeRecent(lists: Pick<SidebarLists, "recent" | "folders">, path: string) {
  return {
    recent: lists.recent.filter((e) => !samePath(e.path, path)),
    folders: withoutPaths(lists.folders, (p) => samePath(p, path)),
  };
}

// Keeps the pinned recent entries and drops the others, from the folders too; `removed` lists what went.
export function clearUnpinned(lists: SidebarLists) {
  const removed = lists.recent.filter((e) => !isPinned(lists.pinned, e.path)).map((e) => e.path);
  if (removed.length === 0) return { recent: lists.recent, folders: lists.folders, removed };
  const gone = new Set(removed.map(pathKey));
  return {
    recent: lists.recent.filter((e) => !gone.has(pathKey(e.path))),
    folders: withoutPaths(lists.folders, (p) => gone.has(pathKey(p))),
    removed,
  };
}

// Moves the entry of `path` so that it stands before the entry of `before`, or last when there is none.
export function reorderRecent(recent: readonly RecentEntry[], path: string, before: string | null): RecentEntry[] {
  const entry = recent.find((e) => samePath(e.path, path));
  if (!entry) return [...recent];
  const rest = recent.filter((e) => e !== entry);
  const at = before === null ? -1 : rest.findIndex((e) => samePath(e.path, before));
  if (at < 0) return [...rest, entry];
  return [...rest.slice(0, at), entry, ...rest.slice(at)];
}

export function createFolder(folders: readonly SidebarFolder[], name: string, now = Date.now()) {
  const folder: SidebarFolder = { id: newFolderId(now), name, paths: [], collapsed: false };
  return { folders: [...folders, folder], id: folder.id };
}

export function renameFolder(folders: SidebarFolder[], id: string, name: string): SidebarFolder[] {
  const trimmed = name.trim();
  if (trimmed === "") return folders;
  return folders.map((f) => (f.id === id && f.name !== trimmed ? { ...f, name: trimmed } : f));
}

// A deleted user folder hands its files back to the plain recent list: they stay in the recent list.
export function deleteFolder(folders: readonly SidebarFolder[], id: string): SidebarFolder[] {
  return folders.filter((f) => f.id !== id);
}

export function toggleFolder(folders: readonly SidebarFolder[], id: string): SidebarFolder[] {
  return folders.map((f) => (f.id === id ? { ...f, collapsed: !f.collapsed } : f));
}

// A file belongs to at most one user folder: assigning it to one takes it out of the others.
export function assignToFolder(folders: SidebarFolder[], path: string, id: string | null): SidebarFolder[] {
  return folders.map((f) => {
    if (f.linkedPath) return f;
    const has = f.paths.some((p) => samePath(p, path));
    if (f.id === id) return has ? f : { ...f, paths: [...f.paths, path] };
    return has ? { ...f, paths: f.paths.filter((p) => !samePath(p, path)) } : f;
  });
}

export function linkedFolderFor(folders: readonly SidebarFolder[], linkedPath: string): SidebarFolder | undefined {
  return folders.find((f) => f.linkedPath !== undefined && samePath(f.linkedPath, linkedPath));
}

// After a file changed its path (rename, move, undo): the recent entry, the folder memberships and the pin
// follow it.
export function applyPathChange(lists: SidebarLists, from: string, to: string): SidebarLists {
  const recent = lists.recent.map((e) => (samePath(e.path, from) ? { path: to, name: displayName(to) } : e));
  // A move onto a path the list already held leaves one entry.
  const seen = new Set<string>();
  const unique = recent.filter((e) => {
    const k = pathKey(e.path);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
  const folders = lists.folders.map((f) =>
    f.paths.some((p) => samePath(p, from)) ? { ...f, paths: f.paths.map((p) => (samePath(p, from) ? to : p)) } : f,
  );
  const pinned = lists.pinned.map((p) => (samePath(p, from) ? to : p));
  return { recent: unique.slice(0, RECENT_LIMIT), folders, pinned };
}
