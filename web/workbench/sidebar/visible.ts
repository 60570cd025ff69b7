import { fileKindOf, type FileKind } from "../../document/fileKinds";
import { baseName, parentFolderName } from "../../base/paths";
import { pathKey, type RecentEntry } from "./model";
import type { LinkedFile } from "./linkedTree";
import { tagsOf, type TagIndex } from "./tags";

// The files the sidebar shows (recent and linked), and the search, format and tag filters over them.

export interface VisibleFile {
  path: string;
  name: string;
  recent: boolean;
}

export function visibleFiles(recent: readonly RecentEntry[], linked: readonly (readonly LinkedFile[])[]): VisibleFile[] {
  const out: VisibleFile[] = [];
  const seen = new Set<string>();
  const add = (path: string, name: string, isRecent: boolean) => {
    const k = pathKey(path);
    if (seen.has(k)) return;
    seen.add(k);
    out.push({ path, name, recent: isRecent });
  };
  for (const e of recent) add(e.path, e.name || baseName(e.path), true);
  for (const files of linked) for (const f of files) add(f.path, f.name, false);
  return out;
}

export function formatKey(kind: FileKind): string {
  return "fmt" + kind.charAt(0).toUpperCase() + kind.slice(1);
}

export interface KindCount {
  kind: FileKind;
  count: number;
}

export function kindCounts(files: readonly VisibleFile[]): KindCount[] {
  const counts = new Map<FileKind, number>();
  for (const f of files) {
    const k = fileKindOf(f.path);
    counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  return [...counts]
    .map(([kind, count]) => ({ kind, count }))
    .sort((a, b) => b.count - a.count || (a.kind < b.kind ? -1 : a.kind > b.kind ? 1 : 0));
}

export interface FileFilter {
  kind: FileKind | null;
  tag: string | null;
  search: string;
}

export function matchesSearch(file: VisibleFile, search: string): boolean {
  const q = search.trim().toLocaleLowerCase();
  return q === "" || file.name.toLocaleLowerCase().includes(q);
}

export function applyFilter(files: readonly VisibleFile[], filter: FileFilter, index: TagIndex): VisibleFile[] {
  return files.filter(
    (f) =>
      (filter.kind === null || fileKindOf(f.path) === filter.kind) &&
      (filter.tag === null || tagsOf(index, f.path).includes(filter.tag)) &&
      matchesSearch(f, filter.search),
  );
}

function nameKey(name: string): string {
  return name.normalize("NFC").toLocaleLowerCase();
}

// The names held by more than one visible file: their rows also show the parent folder's name.
export function ambiguousNames(files: readonly VisibleFile[]): Set<string> {
  const count = new Map<string, number>();
  for (const f of files) {
    const k = nameKey(f.name);
    count.set(k, (count.get(k) ?? 0) + 1);
  }
  return new Set([...count].filter(([, n]) => n > 1).map(([k]) => k));
}

export function parentLabel(ambiguous: ReadonlySet<string>, path: string, name: string): string {
  return ambiguous.has(nameKey(name)) ? parentFolderName(path) : "";
}
