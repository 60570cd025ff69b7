import { fileKindOf } from "../../document/fileKinds";
import { isWindowsPath, splitPath } from "../../base/paths";
import { pathKey, type SortMode } from "./model";

// The files of a linked disk folder, as listed by `list_dir_deep`, and the tree the sidebar shows of them.

export interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
  mtime: number;
  ctime: number;
}

export interface LinkedFile {
  path: string;
  name: string;
  mtime: number;
  ctime: number;
}

export interface LinkedListing {
  files: LinkedFile[];
  truncated: boolean;
}

export interface TreeFolder {
  name: string;
  path: string;
  children: TreeNode[];
  fileCount: number;
}

export type TreeNode = { type: "folder"; folder: TreeFolder } | { type: "file"; file: LinkedFile };

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// Only files the application can open; folders never appear as entries.
export function linkedFilesOf(entries: unknown): LinkedFile[] {
  if (!Array.isArray(entries)) return [];
  const out: LinkedFile[] = [];
  for (const e of entries as Partial<DirEntry>[]) {
    if (!e || typeof e.path !== "string" || e.is_dir === true) continue;
    if (fileKindOf(e.path) === "unknown") continue;
    const name = typeof e.name === "string" ? e.name : e.path;
    out.push({ path: e.path, name, mtime: num(e.mtime), ctime: num(e.ctime) });
  }
  return out;
}

export function listingOf(answer: unknown): LinkedListing {
  const a = (answer ?? {}) as { entries?: unknown; truncated?: unknown };
  return { files: linkedFilesOf(a.entries), truncated: a.truncated === true };
}

// The components of `path` below `root`, or null for a path outside it.
export function relativeParts(root: string, path: string): string[] | null {
  const rootParts = splitPath(root).map(pathKey);
  const parts = splitPath(path);
  if (parts.length <= rootParts.length) return null;
  for (let i = 0; i < rootParts.length; i++) if (pathKey(parts[i]) !== rootParts[i]) return null;
  // A Windows root keeps its drive in the first component; a POSIX root is anchored at "/".
  if (!isWindowsPath(root) && root.startsWith("/") !== path.startsWith("/")) return null;
  return parts.slice(rootParts.length);
}

// Made on the first comparison, not as the module loads: a collator loads the locale's collation data, which
// every start would otherwise pay before its first frame.
let collator: Intl.Collator | null = null;

export function compareNames(a: string, b: string): number {
  collator ??= new Intl.Collator();
  return collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

function timeOf(node: TreeNode, field: "mtime" | "ctime"): number {
  if (node.type === "file") return node.file[field];
  return latest(node.folder, field);
}

function latest(folder: TreeFolder, field: "mtime" | "ctime"): number {
  let best = 0;
  for (const c of folder.children) best = Math.max(best, timeOf(c, field));
  return best;
}

function nameOf(node: TreeNode): string {
  return node.type === "file" ? node.file.name : node.folder.name;
}

export function compareNodes(mode: SortMode, a: TreeNode, b: TreeNode): number {
  if (mode === "name-asc") return compareNames(nameOf(a), nameOf(b));
  if (mode === "name-desc") return compareNames(nameOf(b), nameOf(a));
  const field = mode.startsWith("mtime") ? "mtime" : "ctime";
  const ta = timeOf(a, field);
  const tb = timeOf(b, field);
  if (ta !== tb) return mode.endsWith("desc") ? tb - ta : ta - tb;
  return compareNames(nameOf(a), nameOf(b));
}

function sortLevel(nodes: TreeNode[], mode: SortMode): TreeNode[] {
  const folders = nodes.filter((n) => n.type === "folder").sort((a, b) => compareNodes(mode, a, b));
  const files = nodes.filter((n) => n.type === "file").sort((a, b) => compareNodes(mode, a, b));
  for (const f of folders) if (f.type === "folder") f.folder.children = sortLevel(f.folder.children, mode);
  return [...folders, ...files];
}

// Arranges the files of a linked folder by their path below it: subfolders first, then files, each level
// in the folder's sort order. Files outside the linked path are left out.
export function buildLinkedTree(linkedPath: string, files: readonly LinkedFile[], mode: SortMode): TreeNode[] {
  const sep = isWindowsPath(linkedPath) ? "\\" : "/";
  const root: TreeFolder = { name: "", path: linkedPath, children: [], fileCount: 0 };
  const index = new Map<string, TreeFolder>();
  for (const file of files) {
    const parts = relativeParts(linkedPath, file.path);
    if (!parts) continue;
    let at = root;
    let atPath = linkedPath.replace(/[\\/]+$/, "");
    at.fileCount++;
    for (const dir of parts.slice(0, -1)) {
      atPath = atPath + sep + dir;
      const key = pathKey(atPath);
      let next = index.get(key);
      if (!next) {
        next = { name: dir, path: atPath, children: [], fileCount: 0 };
        index.set(key, next);
        at.children.push({ type: "folder", folder: next });
      }
      next.fileCount++;
      at = next;
    }
    at.children.push({ type: "file", file });
  }
  return sortLevel(root.children, mode);
}
