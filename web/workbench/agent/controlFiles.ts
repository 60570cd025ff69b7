import { APP_REQUEST_FILE, APP_RESULT_FILE, answerAppRequest, parseAppRequest, type AppRequestDeps } from "./appRequests";
import { applyFolderOps, EMPTY_FOLDER_OPS, parseFolderOps, type FolderState } from "./folderOps";
import { SIDEBAR_EXPORT_FILE, sidebarExportKey, sidebarExportText, type SidebarSnapshot } from "./sidebarExport";

// The pollers of the command-line tool's control files other than open requests: app requests every
// 1.5 s, folder operations and the sidebar export every 3 s, each also at once when started.

export const APP_POLL_MS = 1500;
export const FOLDER_POLL_MS = 3000;
export const SIDEBAR_POLL_MS = 3000;
export const FOLDER_OPS_FILE = "folder-ops.json";
export const FOLDER_OPS_DONE_FILE = "folder-ops-done.json";

export interface ControlDeps {
  readAppData: (name: string) => Promise<string>;
  writeAppData: (name: string, content: string) => Promise<void>;
  app: AppRequestDeps;
  sidebar: () => SidebarSnapshot;
  setFolderState: (next: FolderState) => void;
  now: () => number;
}

export class ControlFiles {
  private lastAppAt: string | null = null;
  private lastExport: string | null = null;
  private folderBusy = false;

  constructor(private readonly deps: ControlDeps) {}

  async pollAppRequest(): Promise<void> {
    let text: string;
    try {
      text = await this.deps.readAppData(APP_REQUEST_FILE);
    } catch {
      return;
    }
    const request = parseAppRequest(text, this.lastAppAt, this.deps.now());
    if (!request) return;
    this.lastAppAt = request.at;
    const result = await answerAppRequest(request, this.deps.app);
    await this.deps.writeAppData(APP_RESULT_FILE, JSON.stringify(result, null, 2)).catch(() => {});
  }

  async pollFolderOps(): Promise<void> {
    // Two polls at once would apply one batch twice.
    if (this.folderBusy) return;
    this.folderBusy = true;
    try {
      let text: string;
      try {
        text = await this.deps.readAppData(FOLDER_OPS_FILE);
      } catch {
        return;
      }
      const ops = parseFolderOps(text);
      if (ops.length === 0) return;
      const s = this.deps.sidebar();
      const known = [...s.recent.map((e) => e.path), ...s.folders.flatMap((f) => f.paths)];
      const next = applyFolderOps({ folders: [...s.folders], sorts: s.sorts, pinned: [...s.pinned] }, ops, known, this.deps.now);
      this.deps.setFolderState(next);
      // Operations the tool added after the read above are kept for the next poll: the file is emptied
      // only while it still holds what was applied.
      const now = await this.deps.readAppData(FOLDER_OPS_FILE).catch(() => null);
      if (now === text) await this.deps.writeAppData(FOLDER_OPS_FILE, EMPTY_FOLDER_OPS).catch(() => {});
      else if (now !== null) await this.deps.writeAppData(FOLDER_OPS_FILE, remainder(now, text)).catch(() => {});
      const report = { version: 1, at: new Date(this.deps.now()).toISOString(), results: next.results };
      await this.deps.writeAppData(FOLDER_OPS_DONE_FILE, JSON.stringify(report, null, 2)).catch(() => {});
    } finally {
      this.folderBusy = false;
    }
  }

  async exportSidebar(): Promise<void> {
    const s = this.deps.sidebar();
    const key = sidebarExportKey(s);
    if (key === this.lastExport) return;
    this.lastExport = key;
    await this.deps.writeAppData(SIDEBAR_EXPORT_FILE, sidebarExportText(s, new Date(this.deps.now()).toISOString())).catch(() => {});
  }
}

// The operations of `now` that were not in the batch `applied`: the tool appends its batch to operations
// still waiting, so those that follow the applied ones are new.
function remainder(now: string, applied: string): string {
  try {
    const a = JSON.parse(applied) as { ops?: unknown[] };
    const n = JSON.parse(now) as { ops?: unknown[] };
    if (!Array.isArray(a.ops) || !Array.isArray(n.ops)) return now;
    const same = a.ops.length <= n.ops.length && a.ops.every((op, i) => JSON.stringify(op) === JSON.stringify(n.ops![i]));
    return same ? JSON.stringify({ version: 1, ops: n.ops.slice(a.ops.length) }) : now;
  } catch {
    return now;
  }
}
