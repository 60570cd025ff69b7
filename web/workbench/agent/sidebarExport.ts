import type { RecentEntry, SidebarFolder } from "../../document/recent";
import type { FolderSorts } from "../sidebar/model";

export const SIDEBAR_EXPORT_FILE = "sidebar.json";

export interface SidebarSnapshot {
  folders: readonly SidebarFolder[];
  recent: readonly RecentEntry[];
  pinned: readonly string[];
  sorts: FolderSorts;
}

// The compact text that says whether the sidebar changed since the last export (it holds no time).
export function sidebarExportKey(s: SidebarSnapshot): string {
  return JSON.stringify(body(s));
}

export function sidebarExportText(s: SidebarSnapshot, at: string): string {
  return JSON.stringify({ ...body(s), at }, null, 2);
}

function body(s: SidebarSnapshot) {
  return {
    version: 1,
    folders: s.folders.map((f) =>
      f.linkedPath !== undefined
        ? { id: f.id, name: f.name, paths: f.paths, linkedPath: f.linkedPath, collapsed: f.collapsed }
        : { id: f.id, name: f.name, paths: f.paths },
    ),
    recent: s.recent.slice(0, 50).map((e) => ({ path: e.path, name: e.name })),
    pinned: [...s.pinned],
    sorts: s.sorts,
  };
}
