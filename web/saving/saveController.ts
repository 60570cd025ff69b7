import { debugLog } from "../base/debugLog";
import type { DialogFilter } from "../base/dialogs";
import type { CurrentDocument, ShellState } from "../document/documentShell";
import { fingerprintText } from "../base/fingerprint";
import { fill, translatorFor } from "../base/i18n";
import { documentIdFor } from "../document/identity";
import type { ExportContent } from "../document/exportContract";
import { baseName, displayName, fileExtension } from "../base/paths";
import { displayEncodingName, isUtf8Encoding } from "../document/textDocument";
import { autosaveDecision, readAutosaveDefault, readFileAutosave, writeAutosaveDefault, writeFileAutosave, autosaveOnAfterFirstSave, type AutosaveScope } from "./autosave";
import { judgeDisk, makeConflict, makeOverwriteTicket, validTicket, type ConflictKind, type OverwriteTicket, type SaveConflict } from "./conflicts";
import { errorText, toBytes, type EditableText, type EditSource, type SaveAdapter, type SaveAdapterFactory, type SaveCore, type SaveOperation } from "./saveAdapter";
import { initialSaveState, saveStateReducer, type SaveEvent, type SavePhase, type SaveState } from "./saveState";
import { draftStamp, isBlank, nfc } from "./storage";
import {
  deleteTextDraft,
  deleteTextDraftLocally,
  draftIdentity,
  loadTextDraft,
  makeTextDraft,
  storeTextDraft,
  storeTextDraftLocally,
  type TextDraft,
  type TextDraftKind,
} from "./textDrafts";
import {
  deleteUntitledDraft,
  listUntitledDraftsLocally,
  loadUntitledDrafts,
  newDraftId,
  storeUntitledDraft,
  storeUntitledDraftLocally,
  summarizeDraft,
  untitledDocumentId,
  untitledIdOf,
  type DraftSummary,
} from "./untitledDrafts";

// The application's side of saving: what must be kept as a protected draft and when, explicit saves,
// background autosave of opened text files, conflicts with other programs, the unsaved-changes decision,
// restored drafts and the version panel. The source file is only ever overwritten after the current edits
// are held as a protected draft, and only while the disk still holds what the edits started from.
// What differs between the kinds of document (where their text lives, how they are written, what else
// they keep) belongs to the save adapters the page hands in, one per editable kind; see saveAdapter.ts.

export type ProtectionPhase = "idle" | "pending" | "protected" | "failed";
export type AutosavePhase = "off" | "idle" | "saving" | "saved" | "failed" | "paused";
export type DecisionMode = "close" | "new" | "draft" | "window";
export type ProtectReason =
  | "lifecycle"
  | "debounce"
  | "max-interval"
  | "blur"
  | "visibility-hidden"
  | "controlled-close"
  | "switch-document"
  | "explicit-save"
  | "source-autosave"
  | "conflict-keep-local"
  | "conflict-load-disk"
  | "conflict-save-copy"
  | "manual-retry";

export interface VersionEntry {
  id: string;
  createdAtMs: number;
  size: number;
  fingerprint: string;
}

export interface VersionSelection {
  entry: VersionEntry;
  bytes: Uint8Array;
  content: string | null;
}

export interface DraftSource {
  identity: string;
  path: string | null;
  kind: "new" | TextDraftKind;
  baseContent: string;
  content: string;
  revision: number;
}

export interface SaveUiState {
  saveState: SaveState;
  protection: ProtectionPhase;
  autosaveEnabled: boolean;
  autosavePhase: AutosavePhase;
  defaults: { veskCreated: boolean; external: boolean };
  conflict: SaveConflict | null;
  notice: { draft: TextDraft; diskContent: string } | null;
  decision: { mode: DecisionMode; draftId: string | null } | null;
  message: string | null;
  toast: string | null;
  busy: boolean;
  versions: { open: boolean; entries: VersionEntry[]; selection: VersionSelection | null };
  drafts: DraftSummary[];
  // What the open document's editor reported its save would rewrite, and whether a save waits for the
  // user to accept it.
  rewriteRisks: string[];
  riskConfirm: boolean;
}

// The part of the page shell the save flow reads and changes.
export interface ShellPort {
  getState(): ShellState;
  subscribe(listener: () => void): () => void;
  applySaveUpdate(patch: Partial<ShellState>): void;
  closeDocument(): Promise<void>;
  startNewDocument(): Promise<void>;
}

export interface SaveDeps {
  invoke: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
  saveDialog: (options: { defaultPath?: string; filters?: DialogFilter[] }) => Promise<string | null>;
  // One save adapter per editable kind of document.
  adapters: readonly SaveAdapterFactory[];
  linkedFoldersChanged?: () => void;
  // An explicit save wrote every edit of the open document (the usage reports' "edit"), with its kind.
  savedEdits?: (kind: string) => void;
}

interface SaveSnapshot {
  documentId: string;
  path: string;
  kind: ConflictKind;
}

const DEBOUNCE_MS = 280;
const MAX_INTERVAL_MS = 2000;
const AUTOSAVE_DELAY_MS = 1500;

export function revisionDocumentId(doc: CurrentDocument): string {
  return doc.revision?.documentId ?? documentIdFor(doc.path);
}

interface SafeWriteResult {
  outcome: "written" | "conflict";
  previousFingerprint: string | null;
  nextFingerprint: string | null;
  snapshotPath: string | null;
}

export class SaveController {
  private state: SaveUiState;
  private readonly listeners = new Set<() => void>();
  private readonly shell: ShellPort;
  private readonly deps: SaveDeps;

  // Untitled documents.
  private lastUntitled: { id: string; content: string } | null = null;
  private readonly deletedIds = new Set<string>();
  private savedPath: string | null = null;
  private started = false;

  // Draft protection.
  private lastProtected: { identity: string; revision: number; content: string } | null = null;
  private pending: { identity: string; since: number } | null = null;
  private lastInputAt = 0;
  private failures = 0;
  private protectTimer: ReturnType<typeof setTimeout> | null = null;
  private sourceKey: string | null = null;
  private sourceGeneration = 0;

  // Autosave.
  private lastAutosaved: { identity: string; revision: number } | null = null;
  private autosaveTimer: ReturnType<typeof setTimeout> | null = null;
  private autosaveKey: string | null = null;
  private autosaveQueue: Promise<void> = Promise.resolve();
  private sessionAutosaveOff = false;

  // Saves, conflicts, decisions.
  private ticket: OverwriteTicket | null = null;
  private opCounter = 0;
  private running: SaveOperation | null = null;
  private decided = false;
  private windowAnswer: ((answer: "close" | "cancel") => void) | null = null;
  private pendingRestore: { path: string; draft: TextDraft; diskContent: string } | null = null;
  private ownCommit: string | null = null;
  private prevDoc: CurrentDocument | null = null;
  private prevSourceMode = false;
  private toastTimer: ReturnType<typeof setTimeout> | null = null;

  private readonly adapters: readonly SaveAdapter[];

  constructor(shell: ShellPort, deps: SaveDeps) {
    this.shell = shell;
    this.deps = deps;
    const core = this.core();
    this.adapters = deps.adapters.map((make) => make(core));
    const defaults = {
      veskCreated: readAutosaveDefault("vesk-created", true),
      external: readAutosaveDefault("external", false),
    };
    // The newest untitled draft becomes the untitled document before the first render.
    const s = shell.getState();
    let documentId: string;
    let phase: SavePhase = "clean";
    let protection: ProtectionPhase = "idle";
    const newest = !s.doc && s.editorText === "" ? listUntitledDraftsLocally()[0] : undefined;
    if (newest) {
      documentId = untitledDocumentId(newest.id);
      this.lastUntitled = { id: newest.id, content: newest.content };
      shell.applySaveUpdate({ editorText: newest.content });
      if (!isBlank(newest.content)) {
        phase = "draft-protected";
        protection = "protected";
        this.lastProtected = { identity: documentId, revision: 0, content: newest.content };
      }
    } else {
      documentId = s.doc ? revisionDocumentId(s.doc) : untitledDocumentId(newDraftId());
    }
    this.state = {
      saveState: initialSaveState(documentId, phase),
      protection,
      autosaveEnabled: false,
      autosavePhase: "off",
      defaults,
      conflict: null,
      notice: null,
      decision: null,
      message: null,
      toast: null,
      busy: false,
      versions: { open: false, entries: [], selection: null },
      drafts: [],
      rewriteRisks: [],
      riskConfirm: false,
    };
    const now = shell.getState();
    this.prevDoc = now.doc;
    this.prevSourceMode = this.inSourceMode(now.doc);
    shell.subscribe(() => this.onShellChange());
  }

  // ---------------------------------------------------------------- store

  getState = (): SaveUiState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<SaveUiState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
    this.afterChange();
  }

  private dispatch(event: SaveEvent): void {
    const next = saveStateReducer(this.state.saveState, event);
    if (next !== this.state.saveState) this.set({ saveState: next });
  }

  private get shellState(): ShellState {
    return this.shell.getState();
  }

  private pick(zh: string, en: string): string {
    return this.shellState.lang === "en" ? en : zh;
  }

  private t(key: string): string {
    return translatorFor(this.shellState.lang)(key);
  }

  private failedMessage(detail: string): string {
    return this.t("saveStateFailed") + "：" + detail;
  }

  // ---------------------------------------------------------------- adapters

  // The adapter that serves a document (the open one unless given); for no document, the one that saves
  // the untitled document.
  private adapter(doc: CurrentDocument | null = this.shellState.doc): SaveAdapter | null {
    return this.adapters.find((a) => (doc ? a.kinds.includes(doc.kind) : a.untitled)) ?? null;
  }

  // Whether some adapter saves this document.
  saves(doc: CurrentDocument): boolean {
    return this.adapter(doc) !== null;
  }

  // Every adapter's view callbacks in one object, for the views the shell shows.
  viewCallbacks(): object {
    return Object.assign({}, ...this.adapters.map((a) => a.viewCallbacks ?? {}));
  }

  // The adapter of a given type, for the page's wiring of the views to their adapters.
  adapterOf<T extends SaveAdapter>(type: abstract new (...args: never[]) => T): T | null {
    return (this.adapters.find((a) => a instanceof type) as T | undefined) ?? null;
  }

  private textOf(doc: CurrentDocument): EditableText | null {
    return this.adapter(doc)?.text(doc) ?? null;
  }

  private inSourceMode(doc: CurrentDocument | null): boolean {
    return !!doc && !!this.adapter(doc)?.sourceMode?.();
  }

  // What the adapters may read and do.
  private core(): SaveCore {
    const controller = this;
    return {
      get shell() {
        return controller.shellState;
      },
      get state() {
        return controller.state;
      },
      get savedPath() {
        return controller.savedPath;
      },
      invoke: <T,>(name: string, args?: Record<string, unknown>) => this.deps.invoke<T>(name, args),
      saveDialog: (options) => this.deps.saveDialog(options),
      applyShell: (patch) => this.shell.applySaveUpdate(patch),
      update: (patch) => this.set(patch),
      changed: () => this.set({}),
      dispatch: (event) => this.dispatch(event),
      noteEdit: (source) => this.noteEdit(source),
      pick: (zh, en) => this.pick(zh, en),
      t: (key) => this.t(key),
      failedMessage: (detail) => this.failedMessage(detail),
      defaultName: (text) => this.defaultName(text),
      startOperation: () => this.startOperation(),
      belongs: (op) => this.belongs(op),
      finish: (op, ok, savedDocumentId) => this.finish(op, ok, savedDocumentId),
      cancel: (op) => this.cancel(op),
      saveFailed: (op, err, ...log) => this.saveFailed(op, err, ...log),
      protectDraft: (reason) => this.protectDraft(reason),
      protectForSave: (op, ...log) => this.protectForSave(op, ...log),
      checkDiskBeforeSave: (path, documentId, kind, base) => this.checkDiskBeforeSave(path, documentId, kind, base),
      safeWriteText: (input) => this.safeWriteText(input),
      adoptWrittenText: (doc, kind, written) => this.adoptWrittenText(doc, kind, written),
      noteWritten: (path, fingerprint) => this.noteWritten(path, fingerprint),
      dropTicket: () => {
        this.ticket = null;
      },
      forgetUntitledDraft: (documentId) => this.forgetUntitledDraft(documentId),
      clearConflict: () => {
        this.ticket = null;
        this.set({ conflict: null, notice: null });
      },
      adoptNewPath: (doc, patch, origin) => this.adoptNewPath(doc, patch, origin),
    };
  }

  // ---------------------------------------------------------------- start

  // Loads the untitled drafts once; only then does draft protection start.
  async start(): Promise<void> {
    this.startOnce ??= this.load();
    return this.startOnce;
  }

  private startOnce: Promise<void> | null = null;

  // The page keeps one controller for its whole life; a controller that is let go (a test's, a reloaded
  // view's) must not keep writing drafts or autosaving behind its successor's back.
  stop(): void {
    this.started = false;
    this.clearProtectTimer();
    this.clearAutosaveTimer();
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.toastTimer = null;
  }

  private async load(): Promise<void> {
    try {
      const drafts = await loadUntitledDrafts();
      this.set({ drafts: drafts.map(summarizeDraft) });
      const newest = drafts[0];
      const s = this.shellState;
      if (newest && newest.content !== s.editorText && !s.doc && !this.savedPath && this.state.saveState.revision === 0) {
        this.lastUntitled = { id: newest.id, content: newest.content };
        this.shell.applySaveUpdate({ editorText: newest.content });
        this.dispatch({ type: "switch-document", documentId: untitledDocumentId(newest.id), phase: "clean" });
        this.dispatch({ type: "restore-draft", documentId: untitledDocumentId(newest.id) });
        this.lastProtected = { identity: untitledDocumentId(newest.id), revision: 1, content: newest.content };
      }
    } finally {
      this.started = true;
      this.afterChange();
    }
  }

  // ---------------------------------------------------------------- what needs protecting

  draftSource(): DraftSource | null {
    const s = this.shellState;
    const ss = this.state.saveState;
    const doc = s.doc;
    if (!doc) {
      if (this.savedPath || isBlank(s.editorText)) return null;
      return { identity: ss.documentId, path: null, kind: "new", baseContent: "", content: s.editorText, revision: ss.revision };
    }
    const text = this.textOf(doc);
    if (!text?.dirty) return null;
    return {
      identity: draftIdentity(text.kind, doc.path),
      path: doc.path,
      kind: text.kind,
      baseContent: text.base,
      content: text.content,
      revision: ss.revision,
    };
  }

  hasUnsavedChanges(): boolean {
    return !!this.draftSource() || this.otherUnsavedWork();
  }

  // Unsaved work outside the text editors (Office edits, a web page's visual edits).
  otherUnsavedWork(): boolean {
    return this.adapter()?.otherUnsavedWork?.() ?? false;
  }

  isDraftProtected(): boolean {
    const src = this.draftSource();
    return !!src && !!this.lastProtected && this.lastProtected.identity === src.identity && this.lastProtected.revision === src.revision;
  }

  private autosavedCurrent(): boolean {
    const src = this.draftSource();
    return !!src && !!this.lastAutosaved && this.lastAutosaved.identity === src.identity && this.lastAutosaved.revision === src.revision;
  }

  // ---------------------------------------------------------------- draft protection

  async protectDraft(_reason: ProtectReason = "lifecycle"): Promise<boolean> {
    const src = this.draftSource();
    if (!src) return true;
    this.set({ protection: "pending" });
    const complete = (ok: boolean) => {
      if (ok) this.lastProtected = { identity: src.identity, revision: src.revision, content: src.content };
      const cur = this.draftSource();
      if (cur && cur.identity === src.identity && cur.revision === src.revision) {
        this.set({ protection: ok ? "protected" : "failed" });
        if (ok) this.dispatch({ type: "draft-protected", documentId: this.state.saveState.documentId, revision: src.revision });
      }
    };
    if (src.kind === "new") {
      const id = untitledIdOf(src.identity);
      if (!id) return true;
      if (this.deletedIds.has(id) || (this.lastUntitled?.id === id && this.lastUntitled.content === src.content)) {
        complete(true);
        return true;
      }
      const now = draftStamp();
      const localOk = storeUntitledDraftLocally(id, src.content, now);
      if (localOk) complete(true);
      const createdAt = this.state.drafts.find((d) => d.id === id)?.createdAt ?? now;
      const dbOk = await storeUntitledDraft({ version: 3, id, content: src.content, createdAt, updatedAt: now });
      const ok = localOk || dbOk;
      if (ok && !this.deletedIds.has(id)) {
        this.lastUntitled = { id, content: src.content };
        const row = summarizeDraft({ id, content: src.content, createdAt, updatedAt: now });
        this.set({ drafts: [row, ...this.state.drafts.filter((d) => d.id !== id)] });
      }
      complete(ok);
      return ok;
    }
    const draft = makeTextDraft({ path: src.path!, kind: src.kind, baseContent: src.baseContent, content: src.content, revision: src.revision });
    const localOk = storeTextDraftLocally(draft);
    if (localOk) complete(true);
    const dbOk = await storeTextDraft(draft);
    complete(localOk || dbOk);
    return localOk || dbOk;
  }

  private clearProtectTimer(): void {
    if (this.protectTimer !== null) clearTimeout(this.protectTimer);
    this.protectTimer = null;
  }

  private armProtectTimer(ms: number): void {
    this.clearProtectTimer();
    const generation = this.sourceGeneration;
    this.protectTimer = setTimeout(() => void this.onProtectTimer(generation), ms);
  }

  // Every change of what needs protecting restarts the pacing: at most 280 ms after the last change, and
  // never later than 2 s after the first unprotected one.
  private watchDraftSource(): void {
    if (!this.started) return;
    const src = this.draftSource();
    const key = src ? `${src.identity}\u0000${src.revision}\u0000${src.content}` : null;
    if (key === this.sourceKey) return;
    this.sourceKey = key;
    this.sourceGeneration += 1;
    this.clearProtectTimer();
    if (!src) {
      this.pending = null;
      if (this.state.protection !== "idle") this.set({ protection: "idle" });
      return;
    }
    const lp = this.lastProtected;
    if (lp && lp.identity === src.identity && lp.revision === src.revision && lp.content === src.content) {
      this.pending = null;
      return;
    }
    const now = Date.now();
    if (!this.pending || this.pending.identity !== src.identity) this.pending = { identity: src.identity, since: now };
    this.lastInputAt = now;
    if (this.state.protection !== "pending") this.set({ protection: "pending" });
    const d = autosaveDecision({ event: "timer", nowMs: now, pendingSinceMs: this.pending.since, lastInputAtMs: now, debounceMs: DEBOUNCE_MS, maxIntervalMs: MAX_INTERVAL_MS });
    this.armProtectTimer(d.dueInMs);
  }

  private async onProtectTimer(generation: number): Promise<void> {
    this.protectTimer = null;
    if (!this.started) return;
    const src = this.draftSource();
    if (!src || !this.pending || this.pending.identity !== src.identity) return;
    const d = autosaveDecision({
      event: "timer",
      nowMs: Date.now(),
      pendingSinceMs: this.pending.since,
      lastInputAtMs: this.lastInputAt,
      debounceMs: DEBOUNCE_MS,
      maxIntervalMs: MAX_INTERVAL_MS,
    });
    if (!d.shouldFlush) {
      this.armProtectTimer(d.dueInMs);
      return;
    }
    const ok = await this.protectDraft(d.reason as ProtectReason);
    const cur = this.draftSource();
    if (!cur || cur.identity !== src.identity) return;
    if (ok) {
      this.failures = 0;
      if (generation === this.sourceGeneration) this.pending = null;
      else if (this.pending) this.pending = { identity: cur.identity, since: Date.now() };
      return;
    }
    if (generation !== this.sourceGeneration) return;
    this.failures += 1;
    this.pending = { identity: cur.identity, since: Date.now() };
    this.armProtectTimer(Math.min(4000, 400 * 2 ** Math.min(4, this.failures - 1)));
  }

  // ---------------------------------------------------------------- reacting to the shell

  private onShellChange(): void {
    const s = this.shellState;
    const doc = s.doc;
    const prev = this.prevDoc;
    this.prevDoc = doc;
    if (doc && doc !== prev) {
      const changed =
        !prev || prev.path !== doc.path || prev.kind !== doc.kind || prev.revision?.requestId !== doc.revision?.requestId || prev.revision?.generation !== doc.revision?.generation;
      if (changed) {
        const own = this.ownCommit !== null && doc.revision?.requestId === this.ownCommit;
        this.ownCommit = null;
        if (!own) this.onDocumentCommitted(doc, prev);
      }
    }
    const sourceOn = this.inSourceMode(doc);
    if (sourceOn !== this.prevSourceMode) {
      this.prevSourceMode = sourceOn;
      if (doc && this.adapter(doc)?.sourceMode) this.onSourceModeToggled(sourceOn, doc);
    }
    this.afterChange();
  }

  private afterChange(): void {
    this.watchDraftSource();
    this.watchAutosave();
  }

  // A new document (or a new revision of one) was committed by the open flow.
  private onDocumentCommitted(doc: CurrentDocument, prev: CurrentDocument | null): void {
    const documentId = revisionDocumentId(doc);
    const restore = this.pendingRestore && this.pendingRestore.path === doc.path ? this.pendingRestore : null;
    this.pendingRestore = null;
    const samePath = prev?.path === doc.path;
    const adapter = this.adapter(doc);
    const editorText = !!adapter?.editorText;
    const utf8 = isUtf8Encoding(doc.encoding);
    if (editorText) this.savedPath = doc.path;
    this.ticket = null;
    this.lastAutosaved = null;
    this.sessionAutosaveOff = false;
    this.dispatch({ type: "switch-document", documentId, phase: restore ? "draft-protected" : "clean" });
    if (restore) this.lastProtected = { identity: restore.draft.identity, revision: 0, content: restore.draft.content };
    const enabled = editorText && utf8 ? readFileAutosave(doc.path, this.state.defaults.external) : false;
    for (const a of this.adapters) a.reset?.(samePath);
    this.set({
      conflict: null,
      notice: restore ? { draft: restore.draft, diskContent: restore.diskContent } : null,
      protection: restore ? "protected" : "idle",
      autosaveEnabled: enabled,
      autosavePhase: enabled ? "idle" : "off",
      versions: { open: false, entries: [], selection: null },
      ...(samePath ? {} : { rewriteRisks: [], riskConfirm: false, message: null }),
    });
    adapter?.opened?.(doc);
  }

  private onSourceModeToggled(on: boolean, doc: CurrentDocument): void {
    if (on) {
      const enabled = isUtf8Encoding(doc.encoding) && !this.sessionAutosaveOff ? readFileAutosave(doc.path, this.state.defaults.external) : false;
      this.set({ autosaveEnabled: enabled, autosavePhase: enabled ? "idle" : "off" });
    } else {
      this.set({ autosaveEnabled: false, autosavePhase: "off" });
    }
  }

  // ---------------------------------------------------------------- hooks given to the shell

  // Every editor, source or view change.
  noteEdit(source: EditSource): void {
    this.adapter()?.edited?.(source);
    this.lastAutosaved = null;
    this.dispatch({ type: "edit", documentId: this.state.saveState.documentId });
  }

  // The sidebar renamed or moved the open document on disk: its save state and saved path follow it and its
  // edits stay. `move` points the shell's document at the new path, which is then no newly opened document.
  documentMoved(from: string, to: string, move: () => void): void {
    const doc = this.shellState.doc;
    if (!doc || doc.path !== from) return;
    const before = this.state.saveState.documentId;
    this.ownCommit = doc.revision?.requestId ?? null;
    move();
    this.ownCommit = null;
    if (this.savedPath === from) this.savedPath = to;
    const moved = this.shellState.doc;
    if (moved) this.dispatch({ type: "reidentify-document", documentId: before, nextDocumentId: revisionDocumentId(moved) });
  }

  // The open flow asks, before it commits a text document, whether a protected draft replaces the text.
  async lookupTextDraft(input: {
    path: string;
    kind: TextDraftKind;
    shown: string;
    disk: string;
  }): Promise<{ editorText: string; savedText: string; baselineText: string } | null> {
    const draft = await loadTextDraft(input.path, input.kind);
    if (!draft) return null;
    if (draft.content === input.shown) {
      deleteTextDraftLocally(input.path, input.kind);
      await deleteTextDraft(input.path, input.kind);
      return null;
    }
    this.pendingRestore = { path: input.path, draft, diskContent: input.disk };
    return { editorText: draft.content, savedText: draft.baseContent, baselineText: draft.baseContent };
  }

  // Entering the open document's source mode: a protected source draft that differs from the disk shows
  // instead.
  async lookupSourceDraft(input: { path: string; disk: string }): Promise<{ source: string; baseline: string } | null> {
    return (await this.adapter()?.lookupSourceDraft?.(input)) ?? null;
  }

  // The open flow found the open document changed on disk while it holds unsaved edits. The conflict is over
  // the document's text as its adapter names it, whatever kind the open flow reports.
  async externalChange(_kind: string, diskText?: string): Promise<void> {
    const doc = this.shellState.doc;
    if (!doc) return;
    let disk = diskText;
    if (disk === undefined) {
      try {
        disk = await this.deps.invoke<string>("read_text_file", { path: doc.path });
      } catch (err) {
        debugLog("conflict read FAILED:", errorText(err));
        return;
      }
    }
    const now = this.shellState.doc;
    if (now?.path !== doc.path) return;
    const text = this.textOf(now);
    if (!text) return;
    this.raiseConflict({ documentId: revisionDocumentId(doc), path: doc.path, kind: text.kind, diskContent: disk });
  }

  // The document was closed or a new one started: a fresh untitled identity.
  documentReset(): void {
    if (this.windowAnswer === null) this.decided = false;
    this.savedPath = null;
    this.ticket = null;
    this.lastAutosaved = null;
    this.pendingRestore = null;
    this.sessionAutosaveOff = false;
    this.dispatch({ type: "switch-document", documentId: untitledDocumentId(newDraftId()), phase: "clean" });
    for (const a of this.adapters) a.reset?.(false);
    this.set({
      conflict: null,
      notice: null,
      autosaveEnabled: false,
      autosavePhase: "off",
      message: null,
      rewriteRisks: [],
      riskConfirm: false,
      versions: { open: false, entries: [], selection: null },
    });
  }

  // ---------------------------------------------------------------- decisions before dropping work

  // Closing, a new document and opening an untitled draft: true to go ahead, false when the decision banner
  // now waits for the user.
  async beforeDrop(mode: "close" | "new" | "draft", draftId: string | null = null): Promise<boolean> {
    await this.protectDraft(mode === "close" ? "controlled-close" : "switch-document");
    if (this.decided) {
      this.decided = false;
      return true;
    }
    if (!this.hasUnsavedChanges() || this.autosavedCurrent()) return true;
    if (mode === "draft") {
      const src = this.draftSource();
      if (src?.kind === "new" && this.isDraftProtected()) return true;
    }
    this.answerWindow("cancel");
    this.set({ decision: { mode, draftId } });
    return false;
  }

  // The window's close hook: "close" at once when nothing would be lost, else the user's choice.
  closeHook = async (): Promise<"close" | "cancel"> => {
    await this.protectDraft("controlled-close");
    if (!this.hasUnsavedChanges() || this.autosavedCurrent()) return "close";
    this.answerWindow("cancel");
    return new Promise((resolve) => {
      this.windowAnswer = resolve;
      this.set({ decision: { mode: "window", draftId: null } });
    });
  };

  // True while a window decision waits, so that further close requests are held back.
  closeGuard = (): boolean => this.windowAnswer !== null;

  private answerWindow(answer: "close" | "cancel"): void {
    const resolve = this.windowAnswer;
    this.windowAnswer = null;
    resolve?.(answer);
  }

  async decisionSave(): Promise<void> {
    const decision = this.state.decision;
    if (!decision) return;
    await this.explicitSave();
    if (this.state.saveState.phase === "saved" && this.state.decision === decision) await this.goAhead(decision);
  }

  async decisionDiscard(): Promise<void> {
    const decision = this.state.decision;
    if (!decision) return;
    if (this.draftSource() && !this.isDraftProtected()) return;
    await this.goAhead(decision);
  }

  decisionCancel(): void {
    this.set({ decision: null });
    this.answerWindow("cancel");
  }

  private async goAhead(decision: { mode: DecisionMode; draftId: string | null }): Promise<void> {
    this.set({ decision: null });
    switch (decision.mode) {
      case "window":
        this.answerWindow("close");
        return;
      case "close":
        this.decided = true;
        await this.shell.closeDocument();
        return;
      case "new":
        this.decided = true;
        await this.shell.startNewDocument();
        return;
      case "draft":
        if (decision.draftId) {
          this.decided = true;
          await this.openUntitledDraft(decision.draftId);
        }
        return;
    }
  }

  // ---------------------------------------------------------------- untitled drafts

  async openUntitledDraft(id: string, action?: "save", folder?: string): Promise<void> {
    const target = untitledDocumentId(id);
    if (this.state.saveState.documentId !== target || this.shellState.doc) {
      if (!(await this.beforeDrop("draft", id))) return;
      const drafts = await loadUntitledDrafts();
      this.set({ drafts: drafts.map(summarizeDraft) });
      const draft = drafts.find((d) => d.id === id);
      if (!draft) return;
      this.decided = true;
      await this.shell.startNewDocument();
      this.decided = false;
      this.shell.applySaveUpdate({ editorText: draft.content, typingStarted: true });
      this.lastUntitled = { id, content: draft.content };
      this.dispatch({ type: "switch-document", documentId: target, phase: "clean" });
      this.dispatch({ type: "restore-draft", documentId: target });
      this.lastProtected = { identity: target, revision: this.state.saveState.revision, content: draft.content };
    }
    if (action !== "save") return;
    if (!folder) {
      await this.explicitSave();
      return;
    }
    try {
      const name = this.defaultName(this.shellState.editorText);
      const path = await this.deps.invoke<string>("unique_path_in_dir", { dir: folder, name });
      await this.explicitSave(path);
      this.deps.linkedFoldersChanged?.();
      if (this.shellState.doc?.path === path) this.showToast(fill(this.t("draftSavedTo"), { dir: baseName(folder) || folder }));
    } catch (err) {
      this.set({ message: this.failedMessage(errorText(err)) });
    }
  }

  async discardUntitledDraft(id: string): Promise<void> {
    this.deletedIds.add(id);
    if (this.state.saveState.documentId === untitledDocumentId(id) && !this.shellState.doc) {
      this.decided = true;
      await this.shell.startNewDocument();
      this.decided = false;
    }
    if (this.lastUntitled?.id === id) this.lastUntitled = null;
    this.set({ drafts: this.state.drafts.filter((d) => d.id !== id) });
    await deleteUntitledDraft(id);
  }

  private showToast(text: string): void {
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.set({ toast: text });
    this.toastTimer = setTimeout(() => {
      this.toastTimer = null;
      this.set({ toast: null });
    }, 4000);
  }

  private defaultName(text: string): string {
    return this.adapter(null)?.newFileName?.(text) || this.t("untitledDoc");
  }

  private forgetUntitledDraft(documentId: string): boolean {
    const untitled = untitledIdOf(documentId);
    if (!untitled) return false;
    this.deletedIds.add(untitled);
    if (this.lastUntitled?.id === untitled) this.lastUntitled = null;
    this.set({ drafts: this.state.drafts.filter((d) => d.id !== untitled) });
    void deleteUntitledDraft(untitled);
    return true;
  }

  private adoptNewPath(doc: CurrentDocument, patch: Partial<ShellState>, origin: "vesk-created" | "external"): void {
    const path = doc.path;
    this.ownCommit = doc.revision?.requestId ?? null;
    this.savedPath = path;
    const cur = this.shellState;
    const recent = [{ path, name: displayName(path) }, ...cur.recent.filter((e) => e.path !== path)].slice(0, 50);
    this.shell.applySaveUpdate({ doc, ...patch, recent });
    let enabled: boolean;
    if (origin === "vesk-created") {
      enabled = readFileAutosave(path, this.state.defaults.veskCreated);
      if (!writeFileAutosave(path, enabled)) enabled = autosaveOnAfterFirstSave({ origin: "vesk-created", hasCompletedFirstExplicitSave: true });
    } else {
      enabled = readFileAutosave(path, this.state.defaults.external);
    }
    this.set({ autosaveEnabled: enabled, autosavePhase: enabled ? "idle" : "off" });
  }

  // ---------------------------------------------------------------- conflicts

  raiseConflict(input: { documentId: string; path: string; kind: ConflictKind; diskContent: string }): SaveConflict {
    const conflict = makeConflict({ ...input, draftRevision: this.state.saveState.revision });
    this.set({ conflict, autosavePhase: "paused" });
    return conflict;
  }

  private conflictStillOurs(conflict: SaveConflict): boolean {
    return this.state.saveState.documentId === conflict.documentId && this.shellState.doc?.path === conflict.path;
  }

  async keepLocal(): Promise<void> {
    const conflict = this.state.conflict;
    if (!conflict || !this.conflictStillOurs(conflict)) return;
    if (!(await this.protectDraft("conflict-keep-local"))) {
      this.set({ message: this.failedMessage("本地草稿尚未保护") });
      return;
    }
    if (this.state.conflict?.conflictId !== conflict.conflictId) return;
    this.set({ conflict: { ...this.state.conflict, keptLocal: true }, autosavePhase: "paused", message: null });
  }

  async loadDisk(): Promise<void> {
    const conflict = this.state.conflict;
    if (!conflict || !this.conflictStillOurs(conflict)) return;
    if (!(await this.protectDraft("conflict-load-disk"))) {
      this.set({ message: this.failedMessage("本地草稿尚未保护，未载入磁盘版本") });
      return;
    }
    let disk: string;
    try {
      disk = await this.deps.invoke<string>("read_text_file", { path: conflict.path });
    } catch (err) {
      this.set({ message: this.failedMessage(errorText(err)) });
      return;
    }
    const doc = this.shellState.doc;
    if (!doc || !this.conflictStillOurs(conflict)) return;
    const patch = this.adapter(doc)?.takeDiskText?.(disk);
    if (patch) this.replaceWithDisk(doc, disk, "conflict-load:" + conflict.conflictId, patch);
  }

  // The document's text becomes the disk text (`patch` puts it where the document keeps its text), a new
  // revision of the same document; the protected draft stays in the store.
  private replaceWithDisk(doc: CurrentDocument, disk: string, requestId: string, patch: Partial<ShellState>): void {
    const revision = {
      documentId: revisionDocumentId(doc),
      fingerprint: fingerprintText(disk),
      generation: (doc.revision?.generation ?? 0) + 1,
      requestId,
    };
    this.ownCommit = requestId;
    this.ticket = null;
    this.shell.applySaveUpdate({ doc: { ...doc, revision }, ...patch });
    this.dispatch({ type: "switch-document", documentId: revisionDocumentId(doc), phase: "clean" });
    this.set({ conflict: null, message: null, autosavePhase: this.state.autosaveEnabled ? "idle" : "off" });
  }

  async saveCopy(): Promise<void> {
    const conflict = this.state.conflict;
    if (!conflict || !this.conflictStillOurs(conflict)) return;
    if (!(await this.protectDraft("conflict-save-copy"))) {
      this.set({ message: this.failedMessage("本地草稿尚未保护，未保存副本") });
      return;
    }
    const name = baseName(conflict.path);
    const ext = fileExtension(conflict.path);
    try {
      const target = await this.deps.saveDialog({
        defaultPath: name,
        ...(ext ? { filters: [{ name: ext.toUpperCase(), extensions: [ext] }] } : {}),
      });
      const doc = this.shellState.doc;
      if (!target || !doc || !this.conflictStillOurs(conflict)) return;
      const text = this.textOf(doc)?.content ?? "";
      await this.deps.invoke("write_text_file", { path: target, content: text });
      this.set({ message: null });
    } catch (err) {
      this.set({ message: this.failedMessage(errorText(err)) });
    }
  }

  async overwriteDisk(): Promise<void> {
    const conflict = this.state.conflict;
    if (!conflict || !this.conflictStillOurs(conflict)) return;
    this.ticket = makeOverwriteTicket(conflict);
    await this.explicitSave();
  }

  // ---------------------------------------------------------------- explicit saves

  private startOperation(): SaveOperation {
    const op = { documentId: this.state.saveState.documentId, operationId: ++this.opCounter, previousPhase: this.state.saveState.phase };
    this.running = op;
    this.dispatch({ type: "save-start", documentId: op.documentId, operationId: op.operationId });
    return op;
  }

  private belongs(op: { documentId: string }): boolean {
    return this.state.saveState.documentId === op.documentId;
  }

  private finish(op: SaveOperation, ok: boolean, savedDocumentId?: string): void {
    if (this.running?.operationId === op.operationId) this.running = null;
    const kind = this.shellState.doc?.kind;
    if (ok && kind) this.deps.savedEdits?.(kind);
    this.dispatch(
      ok
        ? { type: "save-success", documentId: op.documentId, operationId: op.operationId, ...(savedDocumentId ? { savedDocumentId } : {}) }
        : { type: "save-failure", documentId: op.documentId, operationId: op.operationId },
    );
  }

  private cancel(op: SaveOperation): void {
    if (this.running?.operationId === op.operationId) this.running = null;
    this.dispatch({ type: "save-cancel", documentId: op.documentId, operationId: op.operationId, phase: op.previousPhase });
  }

  private saveFailed(op: SaveOperation, err: unknown, ...log: string[]): void {
    debugLog(...log, errorText(err));
    this.set({ message: this.failedMessage(errorText(err)) });
    this.finish(op, false);
  }

  private async protectForSave(op: SaveOperation, ...log: string[]): Promise<boolean> {
    if (await this.protectDraft("explicit-save")) return true;
    debugLog(...log, "本地草稿尚未保护");
    this.set({ message: this.failedMessage("本地草稿尚未保护") });
    this.finish(op, false);
    return false;
  }

  async explicitSave(targetPath?: string): Promise<void> {
    const doc = this.shellState.doc;
    if (doc && !isUtf8Encoding(doc.encoding)) {
      debugLog("save BLOCKED: non-UTF-8 source", doc.encoding ?? "");
      return;
    }
    await this.adapter(doc)?.save(doc, targetPath);
  }

  // Saving the open document's text under another path in its own format (save as Markdown): the new file
  // becomes the open document. Its own path is an ordinary save, through the disk check and the safe save.
  async saveTextAs(path: string): Promise<void> {
    const doc = this.shellState.doc;
    if (doc && doc.path === path) return this.explicitSave();
    const adapter = this.adapter(doc);
    if (!adapter?.saveNew) throw "no save as " + (doc?.kind ?? "untitled");
    const op = this.startOperation();
    let ok = false;
    try {
      ok = await adapter.saveNew(path, op.documentId);
    } finally {
      this.finish(op, ok, ok ? documentIdFor(path) : undefined);
    }
  }

  // What the open document's view holds beyond the file, for the save-as flow.
  async exportContent(): Promise<ExportContent | null> {
    const doc = this.shellState.doc;
    if (!doc) return null;
    return (await this.adapter(doc)?.exportContent?.(doc)) ?? null;
  }

  // The disk check before a text save: the disk text to expect, or null after raising a conflict.
  private async checkDiskBeforeSave(path: string, documentId: string, kind: ConflictKind, base: string): Promise<string | null> {
    const ticket = validTicket(this.ticket, { documentId, path, draftRevision: this.state.saveState.revision });
    this.ticket = null;
    const disk = await this.deps.invoke<string>("read_text_file", { path });
    const verdict = judgeDisk({ disk, base, ticket });
    if (verdict === "overwrite") return disk;
    if (verdict === "unchanged") {
      if (this.state.conflict) this.set({ conflict: null });
      return disk;
    }
    this.raiseConflict({ documentId, path, kind, diskContent: disk });
    return null;
  }

  private async safeWriteText(input: SaveSnapshot & { content: string; expectedContent: string }): Promise<boolean> {
    const res = await this.deps.invoke<SafeWriteResult>("safe_write_text_file", {
      path: input.path,
      content: input.content,
      expectedContent: input.expectedContent,
    });
    if (res?.outcome === "conflict") {
      const disk = await this.deps.invoke<string>("read_text_file", { path: input.path });
      this.raiseConflict({ documentId: input.documentId, path: input.path, kind: input.kind, diskContent: disk });
      return false;
    }
    return true;
  }

  // After a write the open revision names what is now on disk, so that a later reload does not take the
  // page's own save for another program's change.
  private noteWritten(path: string, fingerprint: string): void {
    const doc = this.shellState.doc;
    if (!doc || doc.path !== path || !doc.revision) return;
    this.shell.applySaveUpdate({ doc: { ...doc, revision: { ...doc.revision, fingerprint } } });
  }

  // The written text is the new saved and base text; the drafts go only when the editor still holds it,
  // else the newer edits are protected at once.
  private async adoptWrittenText(doc: CurrentDocument, kind: TextDraftKind, written: string): Promise<void> {
    this.shell.applySaveUpdate({ savedText: written, baselineText: written });
    this.noteWritten(doc.path, fingerprintText(written));
    if (this.shellState.editorText === written) {
      deleteTextDraftLocally(doc.path, kind);
      await deleteTextDraft(doc.path, kind);
    } else {
      this.lastProtected = null;
      await this.protectDraft("explicit-save");
    }
  }

  // ---------------------------------------------------------------- autosave

  autosaveSupported(): boolean {
    const doc = this.shellState.doc;
    if (!doc || !isUtf8Encoding(doc.encoding)) return false;
    return !!this.textOf(doc);
  }

  autosaveDisabledReason(): string | null {
    const doc = this.shellState.doc;
    if (this.autosaveSupported()) return null;
    if (!doc) return this.pick("首次保存并选择文件后可用", "Choose a file with Save first");
    if (doc.encoding === "binary") return this.pick("二进制数据只能看，不能保存", "Binary data is view-only");
    if (!isUtf8Encoding(doc.encoding)) {
      const enc = displayEncodingName(doc.encoding!);
      return this.pick(`${enc} 编码文件不能直接保存，请另存为`, `${enc} files can't be saved in place; use Save As`);
    }
    return this.adapter(doc)?.autosaveDisabledReason?.() ?? this.pick("此格式为只读查看", "This format is view-only");
  }

  toggleAutosave(): void {
    const doc = this.shellState.doc;
    if (!doc || !this.autosaveSupported()) return;
    const on = !this.state.autosaveEnabled;
    const stored = writeFileAutosave(doc.path, on);
    this.sessionAutosaveOff = false;
    if (!on) this.lastAutosaved = null;
    this.set({
      autosaveEnabled: on,
      autosavePhase: on ? "idle" : "off",
      ...(stored ? {} : { message: this.pick("自动保存已在本次会话生效，但未能记住这个文件的偏好。", "Auto-save changed for this session, but the per-file preference could not be remembered.") }),
    });
  }

  setAutosaveDefault(scope: AutosaveScope, on: boolean): void {
    if (!writeAutosaveDefault(scope, on)) {
      this.set({ message: this.pick("未能记住自动保存默认设置。", "Could not remember the auto-save default.") });
      return;
    }
    this.set({ defaults: { ...this.state.defaults, [scope === "vesk-created" ? "veskCreated" : "external"]: on } });
  }

  retryAutosave(): void {
    this.autosaveKey = null;
    this.set({ autosavePhase: "idle" });
  }

  private autosaveTarget(): { adapter: SaveAdapter; path: string; kind: ConflictKind; content: string; base: string; identity: string } | null {
    const doc = this.shellState.doc;
    if (!doc || !this.state.autosaveEnabled || this.state.conflict || !isUtf8Encoding(doc.encoding)) return null;
    const adapter = this.adapter(doc);
    const text = adapter?.text(doc);
    if (!adapter || !text?.dirty) return null;
    return { adapter, path: doc.path, kind: text.kind, content: text.content, base: text.base, identity: draftIdentity(text.kind, doc.path) };
  }

  private watchAutosave(): void {
    const target = this.autosaveTarget();
    const s = this.shellState;
    if (target?.adapter.autosavePaused?.(target.path)) {
      this.clearAutosaveTimer();
      this.autosaveKey = null;
      if (this.state.autosavePhase !== "paused") this.set({ autosavePhase: "paused" });
      return;
    }
    const key = target
      ? [target.path, this.state.saveState.documentId, this.state.saveState.revision, target.content, s.savedText, s.htmlSourceBaseline].join("\u0000")
      : null;
    if (key === this.autosaveKey) return;
    this.autosaveKey = key;
    this.clearAutosaveTimer();
    if (!target) return;
    const documentId = this.state.saveState.documentId;
    if (this.state.autosavePhase !== "idle" && this.state.autosavePhase !== "saving") this.set({ autosavePhase: "idle" });
    this.autosaveTimer = setTimeout(() => {
      this.autosaveTimer = null;
      if (!this.started) return;
      this.autosaveQueue = this.autosaveQueue.then(() => this.runAutosave(target.path, documentId)).catch(() => {});
    }, AUTOSAVE_DELAY_MS);
  }

  private clearAutosaveTimer(): void {
    if (this.autosaveTimer !== null) clearTimeout(this.autosaveTimer);
    this.autosaveTimer = null;
  }

  private async runAutosave(path: string, documentId: string): Promise<void> {
    const stillOurs = () => this.shellState.doc?.path === path && this.state.saveState.documentId === documentId;
    if (!stillOurs() || !this.state.autosaveEnabled) return;
    try {
      if (!(await this.protectDraft("source-autosave"))) {
        this.set({ autosavePhase: "failed", message: this.failedMessage("本地草稿尚未保护，未自动覆盖源文件") });
        return;
      }
      const target = this.autosaveTarget();
      if (!target || !stillOurs()) return;
      const startRevision = this.state.saveState.revision;
      this.set({ autosavePhase: "saving" });
      const res = await this.deps.invoke<SafeWriteResult>("safe_write_text_file", { path, content: target.content, expectedContent: target.base });
      if (!stillOurs()) return;
      if (res?.outcome === "conflict") {
        const disk = await this.deps.invoke<string>("read_text_file", { path });
        if (stillOurs()) this.raiseConflict({ documentId, path, kind: target.kind, diskContent: disk });
        return;
      }
      this.shell.applySaveUpdate(target.adapter.writtenText?.(target.content) ?? {});
      this.noteWritten(path, fingerprintText(target.content));
      if (this.state.saveState.revision === startRevision) {
        this.lastAutosaved = { identity: target.identity, revision: startRevision };
        target.adapter.cleanAfterAutosave?.();
        this.set({ autosavePhase: "saved", protection: "idle", message: null });
        this.dispatch({ type: "source-autosave-success", documentId, revision: startRevision });
      } else {
        this.set({ autosavePhase: "idle" });
      }
    } catch (err) {
      this.set({ autosavePhase: "failed", message: this.failedMessage(errorText(err)) });
    }
  }

  // ---------------------------------------------------------------- restored draft notice

  keepRestoredDraft(): void {
    const notice = this.state.notice;
    if (!notice) return;
    const doc = this.shellState.doc;
    if (doc) this.adapter(doc)?.keepRestoredDraft?.(notice, doc);
    this.set({ notice: null });
  }

  async discardRestoredDraft(): Promise<void> {
    const notice = this.state.notice;
    const doc = this.shellState.doc;
    if (!notice || !doc || nfc(doc.path) !== notice.draft.path) return;
    if (this.state.saveState.documentId !== revisionDocumentId(doc)) return;
    const disk = notice.diskContent;
    const adapter = this.adapter(doc);
    if (adapter?.discardRestoredDraft) {
      adapter.discardRestoredDraft(doc, disk);
    } else {
      const patch = adapter?.takeDiskText?.(disk);
      if (patch) this.replaceWithDisk(doc, disk, "draft-discard:" + doc.path, patch);
    }
    this.set({ notice: null });
    deleteTextDraftLocally(doc.path, notice.draft.kind);
    await deleteTextDraft(doc.path, notice.draft.kind);
  }

  // ---------------------------------------------------------------- rewrites the editor reported

  cancelRewrite(): void {
    this.set({ riskConfirm: false });
  }

  async acceptRewrite(): Promise<void> {
    const doc = this.shellState.doc;
    this.adapter(doc)?.rewriteAccepted?.(doc);
    this.set({ riskConfirm: false });
    await this.explicitSave();
  }

  // ---------------------------------------------------------------- version panel

  async openVersionPanel(): Promise<void> {
    const doc = this.shellState.doc;
    if (!doc) return;
    this.set({ versions: { open: true, entries: [], selection: null } });
    try {
      const list = await this.deps.invoke<VersionEntry[]>("list_file_versions", { path: doc.path });
      if (!this.state.versions.open || this.shellState.doc?.path !== doc.path) return;
      const entries = (Array.isArray(list) ? list : []).slice().sort((a, b) => b.createdAtMs - a.createdAtMs);
      this.set({ versions: { ...this.state.versions, entries } });
    } catch (err) {
      this.set({ message: this.pick("无法读取版本历史", "Could not load version history") + "：" + errorText(err) });
    }
  }

  closeVersionPanel(): void {
    this.set({ versions: { open: false, entries: this.state.versions.entries, selection: null } });
  }

  clearVersionSelection(): void {
    this.set({ versions: { ...this.state.versions, selection: null } });
  }

  async selectVersion(entry: VersionEntry): Promise<VersionSelection | null> {
    const doc = this.shellState.doc;
    if (!doc) return null;
    try {
      const bytes = toBytes(await this.deps.invoke<unknown>("read_file_version", { path: doc.path, versionId: entry.id }));
      const content = this.textOf(doc) ? new TextDecoder("utf-8", { fatal: true }).decode(bytes) : null;
      const selection = { entry, bytes, content };
      this.set({ versions: { ...this.state.versions, selection }, message: null });
      return selection;
    } catch (err) {
      this.set({
        versions: { ...this.state.versions, selection: null },
        message: this.pick("这个版本不能作为文本比较", "This version cannot be compared as text") + "：" + errorText(err),
      });
      return null;
    }
  }

  async deleteVersion(entry: VersionEntry): Promise<void> {
    const doc = this.shellState.doc;
    if (!doc) return;
    await this.deps.invoke("delete_file_version", { path: doc.path, versionId: entry.id });
    const v = this.state.versions;
    this.set({
      versions: { ...v, entries: v.entries.filter((e) => e.id !== entry.id), selection: v.selection?.entry.id === entry.id ? null : v.selection },
    });
  }

  async restoreVersion(entry: VersionEntry): Promise<void> {
    const current = this.state.versions.selection;
    const selection = current && current.entry.id === entry.id ? current : await this.selectVersion(entry);
    if (!selection) return;
    const doc = this.shellState.doc;
    if (!doc || !isUtf8Encoding(doc.encoding)) return;
    const revision = this.state.saveState.revision + 1;
    const adapter = this.adapter(doc);
    const text = adapter?.text(doc);
    if (!adapter || !text) {
      if (adapter?.restoreVersion) await adapter.restoreVersion(doc, selection, revision);
      else this.set({ message: this.pick("这个格式不能恢复为可编辑草稿。", "This format cannot be restored as an editable draft.") });
      return;
    }
    const content = selection.content ?? "";
    const draft = makeTextDraft({ path: doc.path, kind: text.kind, baseContent: text.base, content, revision });
    const localOk = storeTextDraftLocally(draft);
    const dbOk = await storeTextDraft(draft);
    if (!localOk && !dbOk) {
      this.set({ message: this.pick("恢复版本未能保护为本机草稿。", "The restored draft could not be protected.") });
      return;
    }
    if (this.shellState.doc !== doc) return;
    adapter.showRestoredText?.(content, doc);
    this.lastAutosaved = null;
    this.dispatch({ type: "edit", documentId: this.state.saveState.documentId });
    this.lastProtected = { identity: draft.identity, revision: this.state.saveState.revision, content };
    this.sessionAutosaveOff = true;
    this.set({
      autosaveEnabled: false,
      autosavePhase: "paused",
      protection: "protected",
      versions: { open: false, entries: this.state.versions.entries, selection: null },
      message: null,
    });
  }

  // ---------------------------------------------------------------- page

  clearMessage(): void {
    if (this.state.message !== null) this.set({ message: null });
  }

  // Lifecycle flushes: the window loses focus, or the page is hidden.
  installLifecycleFlush(target: Window = window): () => void {
    const onBlur = () => void this.protectDraft("blur");
    const onVisibility = () => {
      if (document.visibilityState === "hidden") void this.protectDraft("visibility-hidden");
    };
    target.addEventListener("blur", onBlur);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      target.removeEventListener("blur", onBlur);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }
}
