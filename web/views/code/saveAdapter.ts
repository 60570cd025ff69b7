import type { CurrentDocument } from "../../document/documentShell";
import { editorTextFromDisk, editorTextOf, editorTextWritten } from "../../saving/editorText";
import type { SaveAdapter, SaveAdapterFactory, SaveCore } from "../../saving/saveAdapter";

// Saving plain text and code (React sources included): the editor text goes to the file through the disk
// check and the safe save.
export class CodeSaveAdapter implements SaveAdapter {
  readonly kinds = ["text", "react"] as const;
  readonly editorText = true;

  constructor(private readonly core: SaveCore) {}

  text(doc: CurrentDocument) {
    return editorTextOf(this.core.shell, doc.kind as "text" | "react");
  }

  writtenText = editorTextWritten;
  takeDiskText = editorTextFromDisk;

  // A React source shows in source mode, anything else in edit mode.
  showRestoredText(content: string, doc: CurrentDocument): void {
    this.core.applyShell({ editorText: content, ...(doc.kind === "react" ? { reactSourceMode: true } : { editing: true }) });
  }

  async save(doc: CurrentDocument | null): Promise<void> {
    if (!doc) return;
    const core = this.core;
    const op = core.startOperation();
    const kind = doc.kind as "text" | "react";
    const content = core.shell.editorText;
    core.update({ message: null });
    try {
      if (!(await core.protectForSave(op, "save FAILED:", kind))) return;
      const expected = await core.checkDiskBeforeSave(doc.path, op.documentId, kind, core.shell.baselineText);
      if (expected === null || !(await core.safeWriteText({ documentId: op.documentId, path: doc.path, kind, content, expectedContent: expected }))) {
        core.finish(op, false);
        return;
      }
      core.update({ conflict: null });
      if (core.belongs(op)) {
        await core.adoptWrittenText(doc, kind, content);
        core.update({ autosavePhase: core.state.autosaveEnabled ? "saved" : "off", message: null });
      }
      core.finish(op, true);
    } catch (err) {
      core.saveFailed(op, err, "save FAILED:");
    }
  }
}

export const codeSaveAdapter: SaveAdapterFactory = (core) => new CodeSaveAdapter(core);
