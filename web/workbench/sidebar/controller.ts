import { fill, translatorFor, type Language } from "../../base/i18n";
import { baseName } from "../../base/paths";
import { startGate } from "../../base/startGate";
import { linkFolder as linkFolderInto } from "../../document/recent";
import { listingOf, type LinkedListing } from "./linkedTree";
import {
  applyPathChange,
  assignToFolder,
  clearUnpinned,
  createFolder,
  deleteFolder,
  loadFolderSorts,
  loadPinned,
  removeRecent,
  renameFolder,
  reorderRecent,
  samePath,
  saveFolderSorts,
  savePinned,
  toggleFolder,
  togglePin,
  type FolderSorts,
  type RecentEntry,
  type SidebarFolder,
  type SortMode,
} from "./model";
import { planRename } from "./rename";
import {
  emptyTagIndex,
  moveFileTags,
  parseTagIndex,
  serializeTagIndex,
  setFileTags,
  statusFor,
  TAGS_ASIDE_FILE,
  TAGS_FILE,
  tagsOf,
  type TagIndex,
} from "./tags";

// The sidebar's working side: pins and sort modes, linked folder listings, the tag index, and the file
// operations (rename, move with undo) with the bookkeeping they need. The recent list and the user folders
// stay with the shell, which reads and stores them; this reaches them through the port.

export interface SidebarPort {
  getLists(): { recent: RecentEntry[]; folders: SidebarFolder[] };
  setLists(patch: { recent?: RecentEntry[]; folders?: SidebarFolder[] }): void;
  subscribe(listener: () => void): () => void;
  openPath(): string | null;
  // Closes the open document the way the user's close does: unsaved work first goes through the decision.
  closeDocument(): Promise<void>;
  // The open document now lives at `to`: its save state and path follow it, its edits stay.
  documentPathChanged(from: string, to: string): void;
  setMessage(text: string): void;
  lang(): Language;
}

export type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export interface Move {
  from: string;
  to: string;
}

export interface SidebarToast {
  text: string;
  moves: Move[];
}

export interface SidebarState {
  pinned: string[];
  sorts: FolderSorts;
  linked: Record<string, LinkedListing>;
  tagIndex: TagIndex;
  toast: SidebarToast | null;
}

export const REFRESH_MS = 3000;
export const TOAST_MS = 8000;

interface StatEntry {
  path: string;
  name: string;
  size: number;
  mtime: number;
}

function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export class SidebarController {
  private state: SidebarState;
  private readonly listeners = new Set<() => void>();
  private readonly port: SidebarPort;
  private readonly invoke: Invoke;

  private inFlight = new Set<string>();
  private again = new Set<string>();
  private knownLinked = new Set<string>();
  private tagWrites = 0;
  private tagGeneration = 0;
  private asideText: string | null = null;
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private stops: (() => void)[] = [];

  constructor(port: SidebarPort, invoke: Invoke) {
    this.port = port;
    this.invoke = invoke;
    this.state = { pinned: loadPinned(), sorts: loadFolderSorts(), linked: {}, tagIndex: emptyTagIndex(), toast: null };
  }

  getState = (): SidebarState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<SidebarState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private t(key: string): string {
    return translatorFor(this.port.lang())(key);
  }

  // ---------------------------------------------------------------- lifecycle

  // Starts the polling: linked folders every 3 s while the page is visible, the tag index and the stored
  // sort modes (which the command-line tool may change) every 3 s, and all of it when the window gets focus.
  start(win: Window = window): () => void {
    const doc = win.document;
    const visible = () => doc.visibilityState !== "hidden";
    // The tags and the linked folders' listings are read once the start's first open has settled
    // (web/base/startGate.ts); a folder linked meanwhile is caught up with then.
    const dropStart = startGate.whenOpen(() => {
      void this.readTags();
      this.noticeLinkedFolders();
    });
    const timer = win.setInterval(() => {
      if (visible()) void this.refreshLinkedFolders();
      void this.readTags();
      this.rereadSorts();
    }, REFRESH_MS);
    const onFocus = () => {
      void this.refreshLinkedFolders();
      void this.readTags();
    };
    const onVisibility = () => {
      if (visible()) void this.refreshLinkedFolders();
    };
    win.addEventListener("focus", onFocus);
    doc.addEventListener("visibilitychange", onVisibility);
    const unsubscribe = this.port.subscribe(() => {
      if (!startGate.isHeld()) this.noticeLinkedFolders();
    });
    const stop = () => {
      dropStart();
      win.clearInterval(timer);
      win.removeEventListener("focus", onFocus);
      doc.removeEventListener("visibilitychange", onVisibility);
      unsubscribe();
      if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    };
    this.stops.push(stop);
    return stop;
  }

  // A linked folder that appeared (a dropped folder, the command-line tool) is listed at once.
  private noticeLinkedFolders(): void {
    const linked = this.port.getLists().folders.filter((f) => f.linkedPath);
    const fresh = linked.filter((f) => !this.knownLinked.has(f.id));
    this.knownLinked = new Set(linked.map((f) => f.id));
    if (fresh.length > 0) void this.refreshLinkedFolders(fresh.map((f) => f.id));
  }

  private rereadSorts(): void {
    const sorts = loadFolderSorts();
    if (JSON.stringify(sorts) !== JSON.stringify(this.state.sorts)) this.set({ sorts });
  }

  // ---------------------------------------------------------------- linked folders

  // Lists every linked folder (or those named). A folder whose listing is still running is not asked
  // again: a slow or hung mount then keeps one worker busy, never more, and shows its previous files; it
  // is listed once more as soon as that listing ends.
  async refreshLinkedFolders(only?: readonly string[]): Promise<void> {
    const folders = this.port.getLists().folders.filter((f) => f.linkedPath && (!only || only.includes(f.id)));
    await Promise.all(folders.map((f) => this.refreshOne(f.id, f.linkedPath!)));
  }

  private async refreshOne(id: string, linkedPath: string): Promise<void> {
    if (this.inFlight.has(id)) {
      this.again.add(id);
      return;
    }
    this.inFlight.add(id);
    try {
      let listing: LinkedListing | null;
      try {
        listing = listingOf(await this.invoke("list_dir_deep", { path: linkedPath }));
      } catch {
        let exists = false;
        try {
          exists = (await this.invoke<boolean>("is_directory", { path: linkedPath })) === true;
        } catch {
          exists = false;
        }
        listing = exists ? { files: [], truncated: false } : null;
      }
      const folder = this.port.getLists().folders.find((f) => f.id === id);
      if (!folder || folder.linkedPath !== linkedPath) return;
      if (listing) {
        this.set({ linked: { ...this.state.linked, [id]: listing } });
      } else {
        this.port.setLists({ folders: this.port.getLists().folders.filter((f) => f.id !== id) });
        const linked = { ...this.state.linked };
        delete linked[id];
        this.set({ linked });
      }
    } finally {
      this.inFlight.delete(id);
      if (this.again.delete(id)) {
        const folder = this.port.getLists().folders.find((f) => f.id === id);
        if (folder?.linkedPath) void this.refreshOne(id, folder.linkedPath);
      }
    }
  }

  linkFolder(path: string): void {
    const lists = this.port.getLists();
    const folders = linkFolderInto(lists.folders, path);
    if (folders !== lists.folders) this.port.setLists({ folders });
    this.noticeLinkedFolders();
  }

  // ---------------------------------------------------------------- recent list, pins, folders

  // Removing the open document asks before dropping its unsaved work, as closing it does.
  async removeRecent(path: string): Promise<void> {
    this.port.setLists(removeRecent(this.port.getLists(), path));
    const open = this.port.openPath();
    if (open !== null && samePath(open, path)) await this.port.closeDocument();
  }

  async clearUnpinnedRecent(): Promise<void> {
    const out = clearUnpinned({ ...this.port.getLists(), pinned: this.state.pinned });
    if (out.removed.length === 0) return;
    this.port.setLists({ recent: out.recent, folders: out.folders });
    const open = this.port.openPath();
    if (open !== null && out.removed.some((p) => samePath(p, open))) await this.port.closeDocument();
  }

  reorderRecent(path: string, before: string | null): void {
    this.port.setLists({ recent: reorderRecent(this.port.getLists().recent, path, before) });
  }

  togglePin(path: string): void {
    const pinned = togglePin(this.state.pinned, path);
    savePinned(pinned);
    this.set({ pinned });
  }

  setSort(folderId: string, mode: SortMode): void {
    const sorts = { ...loadFolderSorts(), [folderId]: mode };
    saveFolderSorts(sorts);
    this.set({ sorts });
  }

  // The folders, pins and sort modes as the command-line tool's folder operations left them, stored and
  // shown at once.
  applyFolderState(next: { folders: SidebarFolder[]; pinned: string[]; sorts: FolderSorts }): void {
    this.port.setLists({ folders: next.folders });
    savePinned(next.pinned);
    saveFolderSorts(next.sorts);
    this.set({ pinned: next.pinned, sorts: next.sorts });
  }

  createFolder(): string {
    const { folders, id } = createFolder(this.port.getLists().folders, this.t("newFolderName"));
    this.port.setLists({ folders });
    return id;
  }

  renameFolder(id: string, name: string): void {
    const folders = this.port.getLists().folders;
    const next = renameFolder(folders, id, name);
    if (next !== folders) this.port.setLists({ folders: next });
  }

  deleteFolder(id: string): void {
    this.port.setLists({ folders: deleteFolder(this.port.getLists().folders, id) });
    if (this.state.linked[id]) {
      const linked = { ...this.state.linked };
      delete linked[id];
      this.set({ linked });
    }
  }

  toggleFolder(id: string): void {
    this.port.setLists({ folders: toggleFolder(this.port.getLists().folders, id) });
  }

  assignToFolder(paths: readonly string[], id: string | null): void {
    let folders = this.port.getLists().folders;
    for (const p of paths) folders = assignToFolder(folders, p, id);
    this.port.setLists({ folders });
  }

  // ---------------------------------------------------------------- rename and move

  // Answers the error text to show under the row, or null.
  async renameFile(path: string, typed: string): Promise<string | null> {
    const plan = planRename(path, typed);
    if (plan.type === "same") return null;
    if (plan.type === "error") return this.t(plan.reason === "empty" ? "renameEmpty" : "renameBadChar");
    try {
      await this.invoke("rename_file", { from: path, to: plan.target });
    } catch (err) {
      const text = errorText(err);
      return text.includes("EXISTS") ? this.t("renameExists") : this.t("renameFailed") + ": " + text;
    }
    await this.pathChanged(path, plan.target);
    void this.refreshLinkedFolders();
    return null;
  }

  // Drops files onto a linked folder: each is moved into it (under a numbered name when its name is
  // taken), and the moves can be undone from the toast for 8 seconds.
  async moveFilesToFolder(paths: readonly string[], folder: string): Promise<void> {
    const moves: Move[] = [];
    const errors: string[] = [];
    for (const path of paths) {
      try {
        const to = await this.invoke<string>("move_into_dir", { from: path, dir: folder });
        if (typeof to === "string" && to !== path) {
          moves.push({ from: path, to });
          await this.pathChanged(path, to);
        }
      } catch (err) {
        errors.push(baseName(path) + "：" + errorText(err));
      }
    }
    await this.refreshLinkedFolders();
    if (moves.length > 0) {
      const dir = baseName(folder);
      const text = moves.length === 1 ? fill(this.t("movedTo"), { dir }) : fill(this.t("movedToN"), { n: moves.length, dir });
      this.showToast({ text, moves });
    }
    if (errors.length > 0) this.port.setMessage(this.t("moveFailed") + "\n" + errors.join("\n"));
  }

  async undoMove(): Promise<void> {
    const toast = this.state.toast;
    this.hideToast();
    if (!toast) return;
    const errors: string[] = [];
    for (const m of toast.moves) {
      try {
        await this.invoke("move_file_back", { from: m.to, to: m.from });
        await this.pathChanged(m.to, m.from);
      } catch (err) {
        const text = errorText(err);
        errors.push(baseName(m.from) + "：" + (text.includes("EXISTS") ? this.t("moveUndoExists") : text));
      }
    }
    await this.refreshLinkedFolders();
    if (errors.length > 0) this.port.setMessage(this.t("moveUndoFailed") + "\n" + errors.join("\n"));
  }

  private showToast(toast: SidebarToast): void {
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.set({ toast });
    this.toastTimer = setTimeout(() => {
      this.toastTimer = null;
      this.set({ toast: null });
    }, TOAST_MS);
  }

  hideToast(): void {
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.toastTimer = null;
    if (this.state.toast) this.set({ toast: null });
  }

  // Everything that names a file by its path follows it to its new one.
  private async pathChanged(from: string, to: string): Promise<void> {
    const lists = this.port.getLists();
    const next = applyPathChange({ ...lists, pinned: this.state.pinned }, from, to);
    this.port.setLists({ recent: next.recent, folders: next.folders });
    if (next.pinned.some((p, i) => p !== this.state.pinned[i])) {
      savePinned(next.pinned);
      this.set({ pinned: next.pinned });
    }
    const open = this.port.openPath();
    if (open !== null && samePath(open, from)) this.port.documentPathChanged(open, to);
    if (tagsOf(this.state.tagIndex, from).length > 0) {
      const stats = await this.statFiles([to]);
      const moved = moveFileTags(this.state.tagIndex, from, to, statusFor(to, stats));
      if (moved) await this.writeTags(moved);
    }
  }

  // ---------------------------------------------------------------- tags

  private async statFiles(paths: readonly string[]): Promise<StatEntry[]> {
    try {
      const r = await this.invoke<StatEntry[]>("stat_files", { paths });
      return Array.isArray(r) ? r : [];
    } catch {
      console.warn("[tags] stat 失败");
      return [];
    }
  }

  async tagFiles(paths: readonly string[], tags: readonly string[]): Promise<void> {
    this.tagWrites++;
    try {
      const stats = await this.statFiles(paths);
      let index = this.state.tagIndex;
      for (const p of paths) index = setFileTags(index, p, tags, statusFor(p, stats));
      await this.writeTags(index);
    } finally {
      this.tagWrites--;
    }
  }

  private async writeTags(index: TagIndex): Promise<void> {
    this.tagWrites++;
    this.tagGeneration++;
    this.set({ tagIndex: index });
    try {
      await this.invoke("write_app_data", { name: TAGS_FILE, content: serializeTagIndex(index) });
    } catch {
      console.warn("[tags] 写入失败");
    } finally {
      this.tagWrites--;
    }
  }

  // Reads "tags.json" and takes it when it differs. A text that is not an index is kept aside once under
  // "tags.bad.json", so that the next tag written here does not erase what someone wrote by hand.
  async readTags(): Promise<void> {
    if (this.tagWrites > 0) return;
    const generation = this.tagGeneration;
    let text: string | null;
    try {
      text = await this.invoke<string | null>("read_app_data", { name: TAGS_FILE });
    } catch {
      console.warn("[tags] 读取失败，按空索引处理");
      return;
    }
    if (this.tagWrites > 0 || generation !== this.tagGeneration) return;
    const { index, lossy } = parseTagIndex(typeof text === "string" ? text : "");
    if (lossy && text !== this.asideText) {
      this.asideText = text;
      try {
        await this.invoke("write_app_data", { name: TAGS_ASIDE_FILE, content: text ?? "" });
      } catch {
        console.warn("[tags] 读取失败，按空索引处理");
      }
      if (this.tagWrites > 0 || generation !== this.tagGeneration) return;
    }
    if (serializeTagIndex(index) !== serializeTagIndex(this.state.tagIndex)) this.set({ tagIndex: index });
  }
}
