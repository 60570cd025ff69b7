import type { CurrentDocument } from "../../document/documentShell";
import { fingerprintText } from "../../base/fingerprint";
import { documentIdFor } from "../../document/identity";
import { editorTextFromDisk, editorTextOf, editorTextWritten } from "../../saving/editorText";
import { errorText, type SaveAdapter, type SaveAdapterFactory, type SaveCore } from "../../saving/saveAdapter";
import { deleteTextDraft, deleteTextDraftLocally } from "../../saving/textDrafts";
import type { MarkdownEditorHandle } from "./editor/MarkdownEditor";
import { defaultMarkdownFileName } from "./fileName";

// Saving Markdown documents and the untitled document, which is Markdown too: in place through the disk
// check and the safe save, or to a new path (asked for when there is none), which then becomes the open
// document.
export class MarkdownSaveAdapter implements SaveAdapter {
  readonly kinds = ["markdown"] as const;
  readonly untitled = true;
  readonly editorText = true;
  private handle: MarkdownEditorHandle | null = null;
  // The path whose rewrite risks the user accepted.
  private acceptedPath: string | null = null;

  constructor(private readonly core: SaveCore) {}

  // What the editor view gives the save flow.
  readonly viewCallbacks = {
    markdownHandle: (handle: MarkdownEditorHandle | null): void => {
      this.handle = handle;
    },
    onSourceRewrite: (report: { rewrittenRisks: string[] }): void => {
      this.core.update({ rewriteRisks: [...report.rewrittenRisks] });
    },
  };

  text(_doc: CurrentDocument) {
    return editorTextOf(this.core.shell, "markdown");
  }

  writtenText = editorTextWritten;
  takeDiskText = editorTextFromDisk;

  autosavePaused(path: string): boolean {
    return this.core.state.rewriteRisks.length > 0 && this.acceptedPath !== path;
  }

  showRestoredText(content: string): void {
    // The open editor takes the text itself and reports it through its change callback.
    if (this.core.shell.editing && this.handle?.replaceAllMarkdown(content)) return;
    this.core.applyShell({ editorText: content, editing: true });
  }

  newFileName(text: string): string {
    return defaultMarkdownFileName(text, "");
  }

  rewriteAccepted(doc: CurrentDocument | null): void {
    this.acceptedPath = doc?.path ?? null;
  }

  reset(samePath: boolean): void {
    if (!samePath) this.acceptedPath = null;
  }

  async save(doc: CurrentDocument | null, targetPath?: string): Promise<void> {
    const core = this.core;
    if (doc && core.state.rewriteRisks.length > 0 && this.acceptedPath !== doc.path) {
      core.update({ riskConfirm: true });
      return;
    }
    let target = doc?.path ?? core.savedPath ?? targetPath ?? null;
    if (!target) {
      try {
        target = await core.saveDialog({
          defaultPath: core.defaultName(core.shell.editorText),
          filters: [{ name: "Markdown", extensions: ["md"] }],
        });
      } catch (err) {
        core.update({ message: core.failedMessage(errorText(err)) });
        return;
      }
      if (!target) return;
    }
    const op = core.startOperation();
    core.update({ message: null });
    try {
      if (doc) {
        const content = core.shell.editorText;
        if (!(await core.protectForSave(op, "save FAILED: markdown"))) return;
        const expected = await core.checkDiskBeforeSave(doc.path, op.documentId, "markdown", core.shell.baselineText);
        if (expected === null || !(await core.safeWriteText({ documentId: op.documentId, path: doc.path, kind: "markdown", content, expectedContent: expected }))) {
          core.finish(op, false);
          return;
        }
        if (core.belongs(op)) {
          core.update({ conflict: null });
          await core.adoptWrittenText(doc, "markdown", content);
        }
      } else if (!(await this.saveNewMarkdown(target, op.documentId))) {
        core.finish(op, false);
        return;
      }
      core.finish(op, true, documentIdFor(target));
    } catch (err) {
      core.saveFailed(op, err, "save FAILED: markdown");
    }
  }

  saveNew(path: string, documentId: string): Promise<boolean> {
    return this.saveNewMarkdown(path, documentId);
  }

  // Writes the editor text to a new path as a Markdown document, which then becomes the open document;
  // true when the save state still belongs to `documentId` afterwards.
  async saveNewMarkdown(path: string, documentId: string): Promise<boolean> {
    const core = this.core;
    const s = core.shell;
    const text = s.editorText;
    const previous = s.doc?.kind === "markdown" ? s.doc.path : null;
    // Moving a document's images along is needed only when it is saved under a new path.
    const { relocationNotice, saveMarkdownDocument } = await import("./assets/saveMarkdown");
    const r = await saveMarkdownDocument(text, path, previous, undefined, (p, content) => core.invoke("write_text_file", { path: p, content }));
    const written = r.written;
    const notice = r.relocation ? relocationNotice(r.relocation, core.shell.lang) : null;
    if (notice) core.update({ message: notice });
    if (!core.belongs({ documentId })) return false;
    const wasUntitled = core.forgetUntitledDraft(documentId) && !s.doc;
    core.clearConflict();
    for (const p of previous ? [previous, path] : [path]) {
      deleteTextDraftLocally(p, "markdown");
      await deleteTextDraft(p, "markdown");
    }
    const requestId = "save:" + path;
    const doc: CurrentDocument = {
      path,
      kind: "markdown",
      content: written,
      revision: { documentId: documentIdFor(path), fingerprint: fingerprintText(written), generation: 1, requestId },
    };
    const cur = core.shell;
    core.adoptNewPath(
      doc,
      { savedText: written, baselineText: written, ...(cur.editorText === text ? { editorText: written } : {}), editing: true },
      wasUntitled ? "vesk-created" : "external",
    );
    return true;
  }
}

export const markdownSaveAdapter: SaveAdapterFactory = (core) => new MarkdownSaveAdapter(core);
