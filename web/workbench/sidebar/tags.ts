import { baseName, parentFolderName } from "../../base/paths";
import { pathKey } from "./model";

// The tag index kept in the app-data file "tags.json", shared with outside programs (agents edit it by hand).

export const TAGS_FILE = "tags.json";
// Where an index that cannot be read as one is kept, so that the next tag write does not erase it.
export const TAGS_ASIDE_FILE = "tags.bad.json";

export interface TagEntry {
  tags: string[];
  name: string;
  size: number;
  mtime: number;
}

export interface TagIndex {
  version: 1;
  tags: string[];
  files: Record<string, TagEntry>;
}

export interface FileStatus {
  name: string;
  size: number;
  mtime: number;
}

export function emptyTagIndex(): TagIndex {
  return { version: 1, tags: [], files: {} };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function cleanTags(list: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const t of list) {
    if (typeof t !== "string") continue;
    const s = t.trim();
    if (s !== "" && !out.includes(s)) out.push(s);
  }
  return out;
}

export interface ParsedTagIndex {
  index: TagIndex;
  // True when reading dropped something the text held: the text does not parse, or parts of it are not an
  // index. Such a text is kept aside before it is ever written over.
  lossy: boolean;
}

export function parseTagIndex(text: string): ParsedTagIndex {
  if (text.trim() === "") return { index: emptyTagIndex(), lossy: false };
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { index: emptyTagIndex(), lossy: true };
  }
  if (!isObject(raw)) return { index: emptyTagIndex(), lossy: true };
  let lossy = false;
  const tags: string[] = [];
  if (Array.isArray(raw.tags)) {
    for (const t of raw.tags) if (typeof t === "string" && t.trim() !== "" && !tags.includes(t)) tags.push(t);
  } else if (raw.tags !== undefined) lossy = true;
  const files: Record<string, TagEntry> = {};
  if (isObject(raw.files)) {
    for (const [path, e] of Object.entries(raw.files)) {
      if (!isObject(e) || !Array.isArray(e.tags)) {
        lossy = true;
        continue;
      }
      const entryTags = cleanTags(e.tags);
      if (entryTags.length === 0) continue;
      files[path] = {
        tags: entryTags,
        name: typeof e.name === "string" ? e.name : baseName(path),
        size: typeof e.size === "number" ? e.size : -1,
        mtime: typeof e.mtime === "number" ? e.mtime : -1,
      };
    }
  } else if (raw.files !== undefined) lossy = true;
  return { index: { version: 1, tags, files }, lossy };
}

export function serializeTagIndex(index: TagIndex): string {
  return JSON.stringify(index, null, 2);
}

function keyFor(index: TagIndex, path: string): string | undefined {
  if (Object.prototype.hasOwnProperty.call(index.files, path)) return path;
  const want = pathKey(path);
  return Object.keys(index.files).find((k) => pathKey(k) === want);
}

export function tagsOf(index: TagIndex, path: string): string[] {
  const k = keyFor(index, path);
  return k === undefined ? [] : index.files[k].tags;
}

// Sets the tags of one path (replacing its old ones); an empty list removes its entry, while every name
// stays in the index's list of tags.
export function setFileTags(index: TagIndex, path: string, tags: readonly string[], status: FileStatus): TagIndex {
  const clean = cleanTags(tags);
  const files = { ...index.files };
  const old = keyFor(index, path);
  if (old !== undefined) delete files[old];
  if (clean.length === 0) return { ...index, files };
  files[path] = { tags: clean, name: status.name, size: status.size, mtime: status.mtime };
  const names = [...index.tags];
  for (const t of clean) if (!names.includes(t)) names.push(t);
  return { version: 1, tags: names, files };
}

// A tagged file that changed its path keeps its tags under the new one, with its new status.
export function moveFileTags(index: TagIndex, from: string, to: string, status: FileStatus): TagIndex | null {
  const tags = tagsOf(index, from);
  if (tags.length === 0) return null;
  return setFileTags(setFileTags(index, from, [], status), to, tags, status);
}

export function statusFor(path: string, stats: readonly { path: string; name: string; size: number; mtime: number }[]): FileStatus {
  const s = stats.find((e) => e.path === path) ?? stats.find((e) => pathKey(e.path) === pathKey(path));
  return s ? { name: s.name, size: s.size, mtime: s.mtime } : { name: baseName(path), size: -1, mtime: -1 };
}

export interface TagCount {
  tag: string;
  count: number;
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// Every tag of the index with the number of visible files carrying it, zero included.
export function tagCounts(index: TagIndex, visible: readonly string[]): TagCount[] {
  const names = [...index.tags];
  for (const e of Object.values(index.files)) for (const t of e.tags) if (!names.includes(t)) names.push(t);
  const counts = new Map(names.map((t) => [t, 0]));
  const seen = new Set<string>();
  for (const path of visible) {
    const k = pathKey(path);
    if (seen.has(k)) continue;
    seen.add(k);
    for (const t of tagsOf(index, path)) counts.set(t, (counts.get(t) ?? 0) + 1);
  }
  return [...counts].map(([tag, count]) => ({ tag, count })).sort((a, b) => b.count - a.count || byCodeUnits(a.tag, b.tag));
}

// Suggestions for one file: its parent folder's name, then the index's tags found in its file name; names
// the index already knows come first.
export function suggestTags(index: TagIndex, path: string, carried: readonly string[], limit: number): string[] {
  const out: string[] = [];
  const parent = parentFolderName(path);
  if (parent !== "" && !carried.includes(parent)) out.push(parent);
  const name = baseName(path).toLocaleLowerCase();
  for (const t of index.tags) {
    if (!carried.includes(t) && !out.includes(t) && name.includes(t.toLocaleLowerCase())) out.push(t);
  }
  const known = out.filter((t) => index.tags.includes(t));
  const fresh = out.filter((t) => !index.tags.includes(t));
  return [...known, ...fresh].slice(0, limit);
}

// The text of the tag editor: names separated by white space or commas (ASCII or full-width).
export function splitTagInput(text: string): string[] {
  return cleanTags(text.split(/[\s,，]+/));
}
