import type { CurrentDocument, ShellState } from "../document/documentShell";
import type { ExportContent } from "../document/exportContract";
import type { ConflictKind } from "./conflicts";
import type { SaveDeps, SaveUiState, ProtectReason, VersionSelection } from "./saveController";
import type { SaveEvent, SavePhase } from "./saveState";
import type { TextDraft, TextDraftKind } from "./textDrafts";

// How the save flow reaches the editable kinds. The core (SaveController) owns what every document shares:
// the save state, protected drafts and their pacing, untitled drafts, conflicts, autosave pacing, the
// unsaved-changes decision and versions. What one kind of document keeps, and how it is written, lives in
// that kind's adapter beside its view; the core asks the adapter that serves the open document.

// A running explicit save, from "save-start" to its end.
export interface SaveOperation {
  documentId: string;
  operationId: number;
  previousPhase: SavePhase;
}

// The open document's text as the core protects, autosaves, compares and sets against the disk.
export interface EditableText {
  // The draft kind of the text, which is also the kind of a conflict over it.
  kind: TextDraftKind;
  content: string;
  // What the file held when the text was read or last written: the expected content of a safe save.
  base: string;
  // True while the text holds changes the file does not have.
  dirty: boolean;
}

// Where an edit came from, as the shell ("editor", "html-source") or a view names it; the open document's
// adapter knows the names of its own.
export type EditSource = string;

// The core's side, as an adapter sees it: the state, and the shared steps of a save.
export interface SaveCore {
  readonly shell: ShellState;
  readonly state: SaveUiState;
  // The path the untitled document's text was last saved to or opened from, if any.
  readonly savedPath: string | null;
  readonly invoke: SaveDeps["invoke"];
  readonly saveDialog: SaveDeps["saveDialog"];
  applyShell(patch: Partial<ShellState>): void;
  update(patch: Partial<SaveUiState>): void;
  // The adapter's own state changed: the page and the core's watchers look again.
  changed(): void;
  dispatch(event: SaveEvent): void;
  noteEdit(source: EditSource): void;
  pick(zh: string, en: string): string;
  t(key: string): string;
  // "Save failed", a full-width colon and the detail.
  failedMessage(detail: string): string;
  // The file name offered for a new document with this text.
  defaultName(text: string): string;

  startOperation(): SaveOperation;
  belongs(op: { documentId: string }): boolean;
  finish(op: SaveOperation, ok: boolean, savedDocumentId?: string): void;
  // Ends an operation that found nothing to write, back in the phase it started from.
  cancel(op: SaveOperation): void;
  // A thrown error ends the operation: the debug log (after `log`), the message line, "save-failure".
  saveFailed(op: SaveOperation, err: unknown, ...log: string[]): void;

  protectDraft(reason: ProtectReason): Promise<boolean>;
  // The protection an explicit save needs first; when it fails the operation ends and says why.
  protectForSave(op: SaveOperation, ...log: string[]): Promise<boolean>;
  // The disk text to expect, or null after raising a conflict.
  checkDiskBeforeSave(path: string, documentId: string, kind: ConflictKind, base: string): Promise<string | null>;
  // A safe save; false after raising a conflict over what the disk holds instead.
  safeWriteText(input: { documentId: string; path: string; kind: ConflictKind; content: string; expectedContent: string }): Promise<boolean>;
  // The written editor text becomes the saved and base text; its drafts go, or newer edits are protected.
  adoptWrittenText(doc: CurrentDocument, kind: TextDraftKind, written: string): Promise<void>;
  // The open revision names what is now on disk.
  noteWritten(path: string, fingerprint: string): void;
  dropTicket(): void;

  // Saving the editor's text under a new path. True when `documentId` named an untitled draft, which is
  // then forgotten.
  forgetUntitledDraft(documentId: string): boolean;
  // Clears the conflict, the restored-draft notice and the overwrite ticket.
  clearConflict(): void;
  // The saved file becomes the open document (without reopening it) and the newest recent entry; autosave
  // follows the file's preference, with the default of files Vesk made or of files from elsewhere.
  adoptNewPath(doc: CurrentDocument, patch: Partial<ShellState>, origin: "vesk-created" | "external"): void;
}

// One editable kind's side of saving.
export interface SaveAdapter {
  // The document kinds it saves.
  readonly kinds: readonly string[];
  // It also saves the untitled document.
  readonly untitled?: boolean;
  // Its documents are the shell's editor text: opening one makes its path the saved path, and autosave
  // follows the file's preference from the start.
  readonly editorText?: boolean;

  // What its view hands the save flow (its handle, its change reports), given to the views by the shell.
  readonly viewCallbacks?: object;

  // The open document's text the core can protect, autosave and compare, or null when it has none.
  text(doc: CurrentDocument): EditableText | null;
  // Unsaved work no text draft holds.
  otherUnsavedWork?(): boolean;
  edited?(source: EditSource): void;
  // True while the document is shown as its source text: autosave follows the file's preference while it
  // is, and is off otherwise.
  sourceMode?(): boolean;
  // Why autosave is off for an open UTF-8 document, when it is.
  autosaveDisabledReason?(): string | null;
  // Whether the unaccepted rewrites of an editor hold autosave back.
  autosavePaused?(path: string): boolean;
  // The shell's change once autosave wrote `content`; and, when no edit came meanwhile, what else is clean.
  writtenText?(content: string): Partial<ShellState>;
  cleanAfterAutosave?(): void;
  // The shell's change that makes the disk text the document's text (loading the disk in a conflict).
  takeDiskText?(disk: string): Partial<ShellState>;
  // Shows a restored version's text, already protected as a draft.
  showRestoredText?(content: string, doc: CurrentDocument): void;
  // A version restore for documents without text.
  restoreVersion?(doc: CurrentDocument, selection: VersionSelection, revision: number): Promise<void>;

  // The explicit save (`doc` is null for the untitled document).
  save(doc: CurrentDocument | null, targetPath?: string): Promise<void>;
  // The user accepted what the save will rewrite.
  rewriteAccepted?(doc: CurrentDocument | null): void;
  // Writes the document's text to a new path, which then becomes the open document (saving as the same
  // format under another name); true when the save state still belongs to `documentId` afterwards.
  saveNew?(path: string, documentId: string): Promise<boolean>;
  // What the open view holds for the save-as flow: a web page's current HTML, an Office view's edits.
  exportContent?(doc: CurrentDocument): Promise<ExportContent | null>;
  // The file name offered for the untitled document's text.
  newFileName?(text: string): string | null;

  // A document it serves was committed by the open flow.
  opened?(doc: CurrentDocument): void;
  // Any document was committed (`samePath` when it is the same file again) or the document was closed:
  // state kept for the previous one goes.
  reset?(samePath: boolean): void;
  // The restored-draft notice: keep the draft, or discard it for the disk text (else the core replaces the
  // text with `takeDiskText`).
  keepRestoredDraft?(notice: { draft: TextDraft; diskContent: string }, doc: CurrentDocument): void;
  discardRestoredDraft?(doc: CurrentDocument, disk: string): void;
  // Entering source mode: a protected source draft that differs from the disk shows instead.
  lookupSourceDraft?(input: { path: string; disk: string }): Promise<{ source: string; baseline: string } | null>;
}

export type SaveAdapterFactory = (core: SaveCore) => SaveAdapter;

export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export function toBytes(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  throw new Error("unexpected byte answer");
}
