import type { CurrentDocument } from "../../document/documentShell";
import { fingerprintBytes, formatFingerprint } from "../../base/fingerprint";
import { fill } from "../../base/i18n";
import { fileExtension } from "../../base/paths";
import { deleteOfficeDraft, loadOfficeDraft, makeOfficeDraft, storeOfficeDraft, type OfficeDraft, type OfficeDraftKind } from "../../saving/officeDrafts";
import type { VersionSelection } from "../../saving/saveController";
import { toBytes, type EditSource, type SaveAdapter, type SaveAdapterFactory, type SaveCore } from "../../saving/saveAdapter";
import { nfc } from "../../saving/storage";
import type { OfficeCommit, OfficeViewHandle } from "../../office/handle";
import type { ExportContent } from "../../document/exportContract";

// Saving Word, presentation and workbook files: the bytes the view commits (or a restored version's bytes,
// kept as an Office draft) go to the file through the binary safe save. There is no text to protect or
// autosave: the unsaved work is the view's edits and the Office draft.
export class OfficeSaveAdapter implements SaveAdapter {
  readonly kinds = ["docx", "pptx", "sheet"] as const;
  // The restored version in use, and whether the view reported edits.
  draft: OfficeDraft | null = null;
  dirty = false;
  private edits = 0;
  private handle: OfficeViewHandle | null = null;

  constructor(private readonly core: SaveCore) {}

  // What the Office views give the save flow.
  readonly viewCallbacks = {
    officeSource: (path: string, kind: string): { bytes: Uint8Array; revision: number } | null => {
      const d = this.draftFor(path, kind);
      return d ? { bytes: d.contentBytes, revision: d.revision } : null;
    },
    onOfficeDirty: (): void => this.core.noteEdit("office"),
    officeHandle: (handle: OfficeViewHandle | null): void => {
      this.handle = handle;
    },
  };

  private draftFor(path: string, kind: string): OfficeDraft | null {
    const d = this.draft;
    return d && d.path === nfc(path) && d.kind === kind ? d : null;
  }

  text(): null {
    return null;
  }

  otherUnsavedWork(): boolean {
    return !!this.draft || this.dirty;
  }

  edited(source: EditSource): void {
    if (source !== "office") return;
    this.edits += 1;
    if (!this.dirty) {
      this.dirty = true;
      this.core.changed();
    }
  }

  autosaveDisabledReason(): string {
    return this.core.pick("Office 自动保存暂不开放，请明确点击保存", "Office autosave is disabled; use explicit Save");
  }

  reset(): void {
    this.draft = null;
    this.dirty = false;
  }

  // A protected Office draft of the file is used at once.
  opened(doc: CurrentDocument): void {
    void this.loadDraftFor(doc);
  }

  private async loadDraftFor(doc: CurrentDocument): Promise<void> {
    const core = this.core;
    const draft = await loadOfficeDraft(doc.path, doc.kind as OfficeDraftKind);
    if (!draft || core.shell.doc !== doc) return;
    core.applyShell({ editing: true });
    this.draft = draft;
    this.dirty = true;
    core.update({ protection: "protected" });
    core.dispatch({ type: "edit", documentId: core.state.saveState.documentId });
  }

  // A restored version becomes an Office draft over the current bytes, which the view then shows.
  async restoreVersion(doc: CurrentDocument, selection: VersionSelection, revision: number): Promise<void> {
    const core = this.core;
    try {
      const currentBytes = toBytes(await core.invoke<unknown>("read_file_bytes", { path: doc.path }));
      const draft = makeOfficeDraft({ path: doc.path, kind: doc.kind as OfficeDraftKind, baseBytes: currentBytes, contentBytes: selection.bytes, revision });
      if (!(await storeOfficeDraft(draft))) throw new Error("not stored");
      if (core.shell.doc !== doc) return;
      core.applyShell({ editing: true });
      this.draft = draft;
      this.dirty = true;
      core.changed();
      core.dispatch({ type: "edit", documentId: core.state.saveState.documentId });
      core.update({ protection: "protected", versions: { open: false, entries: core.state.versions.entries, selection: null }, message: null });
    } catch {
      core.update({ message: core.pick("Office 恢复版本未能保护为本机草稿。", "The restored Office draft could not be protected.") });
    }
  }

  // The edited package for a copy in the same format: a workbook's bytes as the view writes them; a Word or
  // presentation view's committed edits while editing (none placed: no bytes, so the file is copied).
  async exportContent(doc: CurrentDocument): Promise<ExportContent> {
    const handle = this.handle;
    const draft = this.draftFor(doc.path, doc.kind);
    if (doc.kind === "sheet") return { bytes: (await handle?.getXlsxBytes?.("xlsx", false)) ?? draft?.contentBytes ?? null };
    if (this.core.shell.editing) {
      const commit = (await handle?.commitEdits?.(false)) ?? null;
      if (commit && commit.failed > 0) return { failed: commit.failed };
      if (commit) return { bytes: commit.bytes };
    }
    return { bytes: draft?.contentBytes ?? null };
  }

  async save(doc: CurrentDocument | null): Promise<void> {
    if (doc && (this.core.shell.editing || this.draft)) await this.saveOfficeDocument(doc);
  }

  private async saveOfficeDocument(doc: CurrentDocument): Promise<void> {
    const core = this.core;
    const op = core.startOperation();
    core.update({ message: null });
    const kind = doc.kind as OfficeDraftKind;
    const handle = this.handle;
    const draft = this.draftFor(doc.path, kind);
    const edits = this.edits;
    try {
      let bytes: Uint8Array | null = null;
      let expected: Uint8Array | null = null;
      let commit: OfficeCommit | null = null;
      if (kind === "docx" || kind === "pptx") {
        commit = (await handle?.commitEdits?.(false)) ?? null;
        if (!draft && !commit) {
          if (core.belongs(op)) {
            if (edits === this.edits) this.setClean();
            core.cancel(op);
          }
          return;
        }
        // Word and presentation commits are all or nothing: a change without a safe place writes nothing.
        if (commit && commit.failed > 0) {
          core.update({ message: fill(core.t("saveUnsafeText"), { n: commit.failed }) });
          core.finish(op, false);
          return;
        }
        bytes = commit?.bytes ?? draft!.contentBytes;
        expected = draft?.baseBytes ?? commit!.baseBytes;
      } else {
        bytes = (await handle?.getXlsxBytes?.(fileExtension(doc.path) || "xlsx", false)) ?? draft?.contentBytes ?? null;
        expected = draft?.baseBytes ?? (await handle?.getOriginalBytes?.()) ?? null;
        if (!bytes || !expected) {
          core.update({ message: core.pick("读不到表格数据，可重试", "Couldn't read the spreadsheet data. You can retry.") });
          core.finish(op, false);
          return;
        }
      }
      core.update({ busy: true });
      const res = await core.invoke<{ outcome: string } | null>("safe_write_binary_file", { path: doc.path, data: bytes, expectedData: expected });
      if (res?.outcome === "conflict") {
        core.update({
          message:
            kind === "sheet"
              ? core.pick("这个表格已被其他程序修改。Vesk 已保留单元格编辑，没有覆盖磁盘版本。", "Another app changed this workbook. Vesk kept your cell edits and did not overwrite it.")
              : core.pick("这个文件已被其他程序修改。Vesk 已保留 Office 编辑，没有覆盖磁盘版本。", "Another app changed this file. Vesk kept your Office edits and did not overwrite it."),
        });
        core.finish(op, false);
        return;
      }
      let ok = true;
      if (core.belongs(op)) {
        core.noteWritten(doc.path, formatFingerprint(fingerprintBytes(bytes)));
        // Bytes taken from a restored draft are what the view already shows; once written they are the
        // baseline, whatever a view without edits answers.
        const accepted = handle?.acceptSavedBytes ? await handle.acceptSavedBytes(bytes) : false;
        if (!accepted && commit) {
          ok = false;
          const names = { docx: ["Word", "Word"], pptx: ["PowerPoint", "PowerPoint"], sheet: ["Excel", "Excel"] }[kind];
          core.update({ message: core.pick(`文件已写入，但 ${names[0]} 编辑基线未能确认`, `The file was written, but the ${names[1]} edit baseline could not be confirmed.`) });
        } else {
          core.update({ message: null });
        }
        if (draft) {
          await deleteOfficeDraft(draft.path, draft.kind);
          this.draft = null;
          core.changed();
        }
        if (ok && edits === this.edits) this.setClean();
      }
      core.finish(op, ok);
    } catch (err) {
      core.saveFailed(op, err, "save FAILED:");
    } finally {
      if (core.state.busy) core.update({ busy: false });
    }
  }

  private setClean(): void {
    this.dirty = false;
    this.core.changed();
  }
}

export const officeSaveAdapter: SaveAdapterFactory = (core) => new OfficeSaveAdapter(core);
