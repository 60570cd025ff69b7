import { debugLog } from "../base/debugLog";
import { BINARY_KINDS, fileKindOf, type FileKind } from "./fileKinds";
import { fingerprintText } from "../base/fingerprint";
import { type Language, storeLanguage } from "../base/i18n";
import { decideRevision, identifyDocument, type DocumentIdentity, type DocumentRevision } from "./identity";
import { invokeCommand } from "../base/ipc";
import { reindentJson } from "../base/jsonFormat";
import { baseName, fileExtension } from "../base/paths";
import { currentPlatform, platformReady, platformSettled, usesWindowsPreview, type Platform } from "../base/platform";
import {
  addOpenedToRecent,
  addRecentPaths,
  linkFolder,
  loadFolders,
  loadRecent,
  saveFolders,
  saveRecent,
  type RecentEntry,
  type SidebarFolder,
} from "./recent";
import { isUtf8Encoding, readTextDocument as readTextDocumentDefault, type TextDocument } from "./textDocument";
import { readViewState, writeViewState } from "./viewState";
import { preloadOpeningView, startOpeningRead } from "./views";
import { dropHeldRead, holdRead } from "./prefetch";
import { maxZoomForKind, stepZoom } from "./zoom";
import type { LiveZoom } from "./liveZoom";

export const UNSUPPORTED_BINARY = "暂不支持的格式（这是个二进制文件，不是文本）";

export type OpenVia = "menu" | "recent" | "folder" | "drag" | "assoc" | "cli";

export interface OpenOptions {
  requestId?: string;
  forceReload?: boolean;
  refresh?: "focus" | "explicit";
  via?: OpenVia;
  record?: boolean;
}

export interface CurrentDocument {
  path: string;
  kind: Exclude<FileKind, "unknown">;
  content: string;
  revision?: DocumentRevision;
  encoding?: string;
}

export interface ShellState {
  doc: CurrentDocument | null;
  // The text kinds' editor text, the text last saved (or shown on open) and the disk text it started from.
  editorText: string;
  savedText: string;
  baselineText: string;
  typingStarted: boolean;
  zoom: number;
  editing: boolean;
  htmlEditing: boolean;
  htmlSource: string | null;
  // The HTML text shown instead of the file after source mode ended with changes, and the disk text
  // the source started from.
  htmlSourceOverride: string | null;
  htmlSourceBaseline: string;
  reactSourceMode: boolean;
  htmlReloadCounter: number;
  imageAccessCounter: number;
  error: string | null;
  busy: boolean;
  openInProgress: string | null;
  recent: RecentEntry[];
  folders: SidebarFolder[];
  lang: Language;
  hasNativeChrome: boolean;
}

// Points where the save, draft, conflict and usage-report services attach; until they do, nothing is
// protected, no conflict is raised and nothing is reported.
export interface ShellHooks {
  protectDraft(reason: "switch-document" | "controlled-close"): Promise<unknown>;
  // The open document changed on disk while it holds unsaved edits; the disk text when it was read.
  externalChange(kind: FileKind | "html-source", diskText?: string): void;
  // Every change of the editor text or of a web page's source text.
  edited(source: "editor" | "html-source"): void;
  // Before a text document commits: a protected draft that replaces the text shown, or null.
  lookupTextDraft(input: {
    path: string;
    kind: "markdown" | "text" | "react";
    shown: string;
    disk: string;
  }): Promise<{ editorText: string; savedText: string; baselineText: string } | null>;
  // Entering a web page's source mode: a protected source draft to show instead of the disk text, or null.
  lookupHtmlSourceDraft(input: { path: string; disk: string }): Promise<{ source: string; baseline: string } | null>;
  // Closing or starting anew: false while the user still has to decide about unsaved work.
  beforeDrop(mode: "close" | "new"): Promise<boolean>;
  documentReset(): void;
  // Unsaved work the shell cannot see itself (Office and visual web-page edits).
  otherUnsavedWork(): boolean;
  reportOpen(kind: FileKind, via: OpenVia | undefined): void;
  reportOpenFail(kind: FileKind, errorClass: string, extension: string | null): void;
  linkedFoldersChanged(): void;
  noteOpenedForDefaultApp(paths: readonly string[]): void;
}

export interface ShellDeps {
  invoke: typeof invokeCommand;
  readTextDocument: (path: string) => Promise<TextDocument>;
  platform: () => Platform;
  hooks: ShellHooks;
}

const noHooks: ShellHooks = {
  protectDraft: async () => {},
  externalChange: () => {},
  edited: () => {},
  lookupTextDraft: async () => null,
  lookupHtmlSourceDraft: async () => null,
  beforeDrop: async () => true,
  documentReset: () => {},
  otherUnsavedWork: () => false,
  reportOpen: () => {},
  reportOpenFail: () => {},
  linkedFoldersChanged: () => {},
  noteOpenedForDefaultApp: () => {},
};

function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export function isEditableDocument(doc: CurrentDocument | null): boolean {
  if (!doc) return false;
  const ext = fileExtension(doc.path);
  if (ext === "doc" || ext === "ppt") return false;
  if (!isUtf8Encoding(doc.encoding)) return false;
  return ["markdown", "text", "docx", "sheet", "pptx"].includes(doc.kind);
}

export function canZoom(s: Pick<ShellState, "doc" | "htmlEditing" | "editing" | "reactSourceMode">): boolean {
  if (!s.doc) return false;
  if (s.htmlEditing || s.editing) return false;
  return !(s.doc.kind === "react" && !s.reactSourceMode);
}

export function canEdit(s: Pick<ShellState, "doc" | "editing" | "reactSourceMode">): boolean {
  if (!s.doc) return true;
  if (s.doc.kind === "html") return true;
  if (isEditableDocument(s.doc) && s.editing) return true;
  return s.doc.kind === "react" && s.reactSourceMode;
}

// What the shell holds when no document is open: at start and after a close.
const NO_DOCUMENT = {
  doc: null,
  editorText: "",
  savedText: "",
  baselineText: "",
  typingStarted: false,
  zoom: 1,
  editing: false,
  htmlEditing: false,
  htmlSource: null,
  htmlSourceOverride: null,
} satisfies Partial<ShellState>;

export class DocumentShell {
  private state: ShellState;
  private readonly listeners = new Set<() => void>();
  private readonly zoomListeners = new Set<() => void>();
  private readonly deps: ShellDeps;
  private counter = 0;
  private newestRequest: string | null = null;

  constructor(deps: Partial<Omit<ShellDeps, "hooks">> & { hooks?: Partial<ShellHooks> } = {}, initial: Partial<ShellState> = {}) {
    this.deps = {
      invoke: deps.invoke ?? invokeCommand,
      readTextDocument: deps.readTextDocument ?? readTextDocumentDefault,
      platform: deps.platform ?? (() => currentPlatform()),
      hooks: { ...noHooks, ...(deps.hooks ?? {}) },
    };
    this.state = {
      ...NO_DOCUMENT,
      htmlSourceBaseline: "",
      reactSourceMode: false,
      htmlReloadCounter: 0,
      imageAccessCounter: 0,
      error: null,
      busy: false,
      openInProgress: null,
      recent: [],
      folders: [],
      lang: "zh",
      hasNativeChrome: true,
      ...initial,
    };
  }

  static withStoredLists(deps: Partial<Omit<ShellDeps, "hooks">> & { hooks?: Partial<ShellHooks> } = {}, initial: Partial<ShellState> = {}): DocumentShell {
    return new DocumentShell(deps, { recent: loadRecent(), folders: loadFolders(), ...initial });
  }

  attachHooks(hooks: Partial<ShellHooks>): void {
    Object.assign(this.deps.hooks, hooks);
  }

  getState = (): ShellState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Wheel steps change the zoom quietly: the state holds the new level at once (a view switch or a
  // keyboard step reads it), but only the live zoom's subscribers hear of it; the others see it with the
  // next change they are told of.
  readonly liveZoom: LiveZoom = {
    get: () => this.state.zoom,
    subscribe: (listener) => {
      this.zoomListeners.add(listener);
      return () => this.zoomListeners.delete(listener);
    },
    stepBy: (delta) => this.zoomBy(delta, "quiet"),
  };

  private set(patch: Partial<ShellState>): void {
    const zoomBefore = this.state.zoom;
    this.state = { ...this.state, ...patch };
    if (patch.recent) saveRecent(patch.recent);
    if (patch.folders) saveFolders(patch.folders);
    for (const l of [...this.listeners]) l();
    if (this.state.zoom !== zoomBefore) this.tellZoom();
  }

  private tellZoom(): void {
    for (const l of [...this.zoomListeners]) l();
  }

  private identify(path: string): DocumentIdentity {
    return identifyDocument(path, this.deps.platform());
  }

  hasUnsavedWork(): boolean {
    const s = this.state;
    if (this.deps.hooks.otherUnsavedWork()) return true;
    if (!s.doc) return s.editorText !== "";
    if (s.doc.kind === "html") return s.htmlSource !== null && s.htmlSource !== s.htmlSourceBaseline;
    const textKind = s.doc.kind === "markdown" || s.doc.kind === "text" || s.doc.kind === "react";
    return textKind && s.editorText !== s.savedText;
  }

  // The newest request id; an open whose id is no longer the newest stops at its next step.
  get newestOpen(): string | null {
    return this.newestRequest;
  }

  async openDocument(path: string, options: OpenOptions = {}): Promise<void> {
    // HEIC and TIFF take their view by platform, and a path its identity; an open in the first moments waits for
    // the native side to name the platform.
    if (!platformSettled()) await platformReady();
    // The view's module loads alongside the checks and the file read below. The document is shown once it is
    // in: a view that suspends for its module shows the placeholder, and React then holds the view back until
    // 300 ms after the placeholder came, however soon the module arrives.
    const viewModule = preloadOpeningView(path);
    const requestId = options.requestId ?? `open:${++this.counter}`;
    this.newestRequest = requestId;
    // A file that will mount a view afresh: the view's own first read starts now too. A refresh of the
    // open file keeps its view unless the file changed, so it reads nothing ahead.
    dropHeldRead();
    if (!options.refresh && this.state.doc?.path !== path) {
      const read = startOpeningRead(path);
      if (read) holdRead(requestId, path, read);
    }
    this.set({ openInProgress: requestId });
    const stale = () => this.newestRequest !== requestId;
    let kind: FileKind = "unknown";
    try {
      await this.deps.hooks.protectDraft("switch-document");
      if (stale()) return;

      const identity = this.identify(path);
      const cur = this.state.doc;
      const curId = cur ? this.identify(cur.path).documentId : null;
      const exact = this.state.recent.find((e) => e.path === path);
      let openPath: string;
      let same = false;
      if (cur && curId === identity.documentId && !(exact && exact.path !== cur.path)) {
        openPath = cur.path;
        same = true;
      } else if (exact) {
        openPath = exact.path;
      } else {
        const alias = this.state.recent.find((e) => this.identify(e.path).documentId === identity.documentId);
        // A decomposed name on disk is opened as spelled; only its separators are tidied.
        openPath = alias ? alias.path : identity.requestedPath === path.normalize("NFC") ? path : identity.requestedPath;
      }
      const force = !!options.forceReload || (!same && !!cur && curId === identity.documentId);

      if (cur && cur.path !== openPath) {
        writeViewState(cur.path, {
          zoom: this.state.zoom,
          htmlEditing: this.state.htmlEditing,
          officeEditing: this.state.editing,
          reactSourceMode: this.state.reactSourceMode,
        });
      }
      kind = fileKindOf(openPath);
      const modes: Partial<ShellState> = {};
      if (!same) {
        const vs = readViewState(openPath);
        Object.assign(modes, {
          zoom: Math.min(maxZoomForKind(kind), vs.zoom),
          htmlEditing: vs.htmlEditing,
          editing: vs.officeEditing,
          reactSourceMode: vs.reactSourceMode,
          htmlSource: null,
          htmlSourceOverride: null,
        });
      }
      if (!options.refresh) this.deps.hooks.reportOpen(kind, options.via);
      const docIdentity = this.identify(openPath);

      if (BINARY_KINDS.has(kind)) {
        const fingerprint = await this.revisionFingerprint(kind, openPath, docIdentity);
        if (stale()) return;
        if (same && this.hasUnsavedWork()) {
          if (kind === "html" && this.state.htmlSource !== null && fingerprint !== cur?.revision?.fingerprint) this.deps.hooks.externalChange("html-source");
          return;
        }
        const decision = decideRevision(docIdentity, cur?.revision, fingerprint, requestId, force);
        if (decision.outcome === "unchanged" && cur?.kind === kind) return;
        if (viewModule) {
          await viewModule;
          if (stale()) return;
        }
        this.commit(
          { path: openPath, kind: kind as CurrentDocument["kind"], content: "", revision: decision.revision },
          modes,
          options,
        );
        return;
      }

      let text: TextDocument;
      let openKind: CurrentDocument["kind"];
      if (kind === "unknown") {
        try {
          text = { content: await this.deps.invoke<string>("read_text_file", { path: openPath }), encoding: "UTF-8" };
        } catch (err) {
          if (stale()) return;
          const message = errorText(err);
          // Only content that is not UTF-8 is "not text"; a missing or unreadable file keeps its own error.
          if (/valid UTF-8/i.test(message)) {
            this.set({ error: UNSUPPORTED_BINARY });
            this.deps.hooks.reportOpenFail(kind, "unsupported", fileExtension(openPath) || null);
            return;
          }
          throw err;
        }
        openKind = "text";
      } else {
        text = await this.deps.readTextDocument(openPath);
        openKind = kind as CurrentDocument["kind"];
      }
      if (stale()) return;
      const readOnly = !isUtf8Encoding(text.encoding);
      const fingerprint = text.fingerprint ?? fingerprintText(text.content);
      const shown = kind === "text" && /\.json$/i.test(openPath) ? reindentJson(text.content) : text.content;

      if (same && cur) {
        if (this.state.editorText !== this.state.savedText) {
          if (fingerprint !== cur.revision?.fingerprint) this.deps.hooks.externalChange(openKind, text.content);
          return;
        }
        if (cur.kind === openKind && cur.revision && !force && fingerprint !== cur.revision.fingerprint && this.state.editorText === shown) {
          this.set({ doc: { ...cur, revision: { ...cur.revision, fingerprint } } });
          return;
        }
      }
      const decision = decideRevision(docIdentity, cur?.revision, fingerprint, requestId, force);
      if (decision.outcome === "unchanged" && cur?.kind === openKind) return;
      const draft = readOnly ? null : await this.deps.hooks.lookupTextDraft({ path: openPath, kind: openKind as "markdown" | "text" | "react", shown, disk: text.content });
      if (stale()) return;
      const texts = draft ?? { editorText: shown, savedText: shown, baselineText: text.content };
      const restoredMode = draft ? (openKind === "react" ? { reactSourceMode: true } : { editing: true }) : {};
      if (viewModule) {
        await viewModule;
        if (stale()) return;
      }
      this.commit(
        { path: openPath, kind: openKind, content: shown, revision: decision.revision, encoding: kind === "unknown" ? undefined : text.encoding },
        { ...modes, ...texts, ...(readOnly ? { editing: false } : {}), ...restoredMode },
        options,
      );
      debugLog(kind === "unknown" ? "sniffed-text rendered:" : "text/md rendered:", baseName(openPath), openKind, shown.length);
    } catch (err) {
      if (stale()) return;
      const message = errorText(err);
      this.set({ error: message });
      if (kind === "markdown" || kind === "text" || kind === "react") {
        debugLog("text/md FAILED:", baseName(path), message);
        this.deps.hooks.reportOpenFail(kind, classifyOpenError(message), null);
      }
    } finally {
      if (this.state.doc?.revision?.requestId !== requestId) dropHeldRead(requestId);
      if (this.state.openInProgress === requestId) this.set({ openInProgress: null });
    }
  }

  private commit(doc: CurrentDocument, patch: Partial<ShellState>, options: OpenOptions): void {
    const recent = options.record === false ? this.state.recent : addOpenedToRecent(this.state.recent, doc.path, this.deps.platform());
    this.set({
      ...patch,
      doc,
      error: null,
      ...(recent !== this.state.recent ? { recent } : {}),
    });
  }

  // A text that changes whenever the source changes, without reading the source into the view.
  async revisionFingerprint(kind: FileKind, path: string, identity: DocumentIdentity): Promise<string> {
    const { invoke } = this.deps;
    if (kind === "html") {
      try {
        return fingerprintText(await invoke<string>("read_text_file", { path }));
      } catch (err) {
        // HTML in another encoding is fingerprinted by its bytes, so changes made outside are still seen.
        if (/valid UTF-8/i.test(errorText(err))) return invoke<string>("binary_source_fingerprint", { path });
        throw err;
      }
    }
    if (kind === "pdf" || kind === "docx" || kind === "pptx" || kind === "sheet" || kind === "image" || (kind === "heic" && usesWindowsPreview(path))) {
      return invoke<string>("binary_source_fingerprint", { path });
    }
    const stats = await invoke<{ path: string; size: number; mtime: number }[]>("stat_files", { paths: [path] });
    const entry = Array.isArray(stats) ? stats[0] : undefined;
    return entry ? `stat:${entry.size}:${entry.mtime}` : `path:${identity.documentId}`;
  }

  // Paths handed over together: all but the last join the recent list, the last opens.
  async openHandedOver(paths: readonly string[], via: OpenVia = "assoc"): Promise<void> {
    if (paths.length === 0) return;
    this.addRecentFiles(paths.slice(0, -1));
    await this.openDocument(paths[paths.length - 1], { via });
  }

  addRecentFiles(paths: readonly string[]): void {
    const recent = addRecentPaths(this.state.recent, paths);
    if (recent !== this.state.recent) this.set({ recent });
  }

  linkDroppedFolder(path: string): void {
    const folders = linkFolder(this.state.folders, path);
    if (folders === this.state.folders) return;
    this.set({ folders });
    this.deps.hooks.linkedFoldersChanged();
  }

  // Files dropped on the window: folders become linked folders, the first file opens, the others join
  // the recent list.
  async handleDroppedPaths(paths: readonly string[]): Promise<string[]> {
    const files: string[] = [];
    for (const p of paths) {
      let dir = false;
      try {
        dir = (await this.deps.invoke<boolean>("is_directory", { path: p })) === true;
      } catch {
        dir = false;
      }
      if (dir) this.linkDroppedFolder(p);
      else files.push(p);
    }
    if (files.length > 0) {
      this.addRecentFiles(files.slice(1));
      this.deps.hooks.noteOpenedForDefaultApp(files);
      await this.openDocument(files[0], { via: "drag" });
    }
    return files;
  }

  async reloadOnFocus(): Promise<void> {
    const s = this.state;
    if (s.openInProgress || !s.doc) return;
    await this.openDocument(s.doc.path, { record: false, refresh: "focus" });
  }

  async reloadExplicit(): Promise<void> {
    if (!this.state.doc) return;
    await this.openDocument(this.state.doc.path, { record: false, refresh: "explicit", forceReload: true });
  }

  private resetDocumentState(): void {
    this.newestRequest = null;
    this.set({ ...NO_DOCUMENT, error: null, reactSourceMode: false, openInProgress: null });
    this.deps.hooks.documentReset();
  }

  // Closing and starting anew; the unsaved-changes decision of the save flow attaches through the hooks.
  async closeDocument(): Promise<void> {
    if (!(await this.deps.hooks.beforeDrop("close"))) return;
    this.resetDocumentState();
  }

  async startNewDocument(): Promise<void> {
    if (!(await this.deps.hooks.beforeDrop("new"))) return;
    this.resetDocumentState();
    this.set({ typingStarted: true });
  }

  // Switches an HTML document between its view and its source text.
  async toggleHtmlSource(): Promise<void> {
    const s = this.state;
    if (s.doc?.kind !== "html") return;
    if (s.htmlSource !== null) {
      await this.deps.hooks.protectDraft("switch-document");
      const changed = this.state.htmlSource !== this.state.htmlSourceBaseline;
      this.set({
        htmlSource: null,
        ...(changed ? { htmlSourceOverride: this.state.htmlSource, htmlReloadCounter: this.state.htmlReloadCounter + 1 } : {}),
      });
      return;
    }
    try {
      const disk = await this.deps.invoke<string>("read_text_file", { path: s.doc.path });
      if (this.state.doc !== s.doc) return;
      const draft = this.state.htmlSourceOverride === null ? await this.deps.hooks.lookupHtmlSourceDraft({ path: s.doc.path, disk }) : null;
      if (this.state.doc !== s.doc) return;
      this.set({ htmlSource: draft?.source ?? this.state.htmlSourceOverride ?? disk, htmlSourceBaseline: draft?.baseline ?? disk, htmlEditing: false });
    } catch (err) {
      this.set({ error: errorText(err) });
    }
  }

  setHtmlSource(text: string): void {
    if (this.state.htmlSource === null || this.state.htmlSource === text) return;
    this.set({ htmlSource: text });
    this.deps.hooks.edited("html-source");
  }

  setEditorText(text: string): void {
    const changed = text !== this.state.editorText;
    this.set({ editorText: text, typingStarted: true });
    if (changed) this.deps.hooks.edited("editor");
  }

  // The save flow's changes to the document state: saved and base texts, a new revision, modes.
  applySaveUpdate(patch: Partial<ShellState>): void {
    this.set(patch);
  }

  toggleEdit(): void {
    const s = this.state;
    if (!s.doc) return;
    if (s.doc.kind === "html") {
      this.set({ htmlEditing: !s.htmlEditing, ...(!s.htmlEditing ? { zoom: 1 } : {}) });
    } else if (s.doc.kind === "react") {
      this.set({ reactSourceMode: !s.reactSourceMode, zoom: 1 });
    } else if (isEditableDocument(s.doc)) {
      this.set({ editing: !s.editing, ...(!s.editing ? { zoom: 1 } : {}) });
    }
  }

  zoomBy(delta: number, quiet?: "quiet"): void {
    const s = this.state;
    if (!canZoom(s)) return;
    const zoom = stepZoom(s.doc!.kind, s.zoom, delta);
    if (!quiet) return this.set({ zoom });
    if (zoom === s.zoom) return;
    this.state = { ...s, zoom };
    this.tellZoom();
  }

  zoomReset(): void {
    if (!canZoom(this.state)) return;
    this.set({ zoom: 1 });
  }

  setZoom(zoom: number): void {
    this.set({ zoom });
  }

  setLanguage(lang: Language): void {
    storeLanguage(lang);
    this.set({ lang });
  }

  setHasNativeChrome(value: boolean): void {
    this.set({ hasNativeChrome: value });
  }

  setError(error: string | null): void {
    this.set({ error });
  }

  removeRecent(path: string): void {
    const recent = this.state.recent.filter((e) => e.path !== path);
    this.set({ recent });
    if (this.state.doc?.path === path) this.resetDocumentState();
  }
}

export function classifyOpenError(message: string): string {
  const m = message.toLowerCase();
  if (/permission denied|eacces|os error 13/.test(m)) return "perm";
  if (/utf-8|invalid utf8|不支持的格式/.test(m)) return "unsupported";
  if (/timed out|timeout/.test(m)) return "timeout";
  if (/too large|enomem|out of memory/.test(m)) return "toolarge";
  if (/corrupt|invalid|parse|malformed/.test(m)) return "corrupt";
  return "other";
}
