import type { ExportContent } from "../../document/exportContract";
import type { CurrentDocument } from "../../document/documentShell";
import { fingerprintText } from "../../base/fingerprint";
import { revisionDocumentId } from "../../saving/saveController";
import type { EditableText, EditSource, SaveAdapter, SaveAdapterFactory, SaveCore } from "../../saving/saveAdapter";
import { deleteTextDraft, deleteTextDraftLocally, loadTextDraft, type TextDraft } from "../../saving/textDrafts";
import type { HtmlViewHandle } from "./handle";

// Saving web pages: the source text in source mode (protected as an "html-source" draft, through the disk
// check and the safe save, autosaved when the file's preference says so), else the page as the visual
// editor holds it (through the safe save, while the disk still holds the page that was loaded).
export class HtmlSaveAdapter implements SaveAdapter {
  readonly kinds = ["html"] as const;
  // The page or its source holds changes the file does not have.
  dirty = false;
  private edits = 0;
  private handle: HtmlViewHandle | null = null;

  constructor(private readonly core: SaveCore) {}

  // What the web page view gives the save flow.
  readonly viewCallbacks = {
    onHtmlDirty: (): void => this.core.noteEdit("html"),
    htmlHandle: (handle: HtmlViewHandle | null): void => {
      this.handle = handle;
    },
  };

  text(_doc: CurrentDocument): EditableText | null {
    const s = this.core.shell;
    if (s.htmlSource === null) return null;
    return { kind: "html-source", content: s.htmlSource, base: s.htmlSourceBaseline, dirty: this.dirty };
  }

  otherUnsavedWork(): boolean {
    return this.dirty;
  }

  edited(source: EditSource): void {
    if (source !== "html" && source !== "html-source") return;
    this.edits += 1;
    if (!this.dirty) this.setDirty(true);
  }

  sourceMode(): boolean {
    return this.core.shell.htmlSource !== null;
  }

  autosaveDisabledReason(): string {
    return this.core.pick("切换到 HTML 源码模式后可开启", "Switch to HTML source mode to enable source autosave");
  }

  writtenText(content: string) {
    return { htmlSourceBaseline: content };
  }

  cleanAfterAutosave(): void {
    this.dirty = false;
  }

  takeDiskText(disk: string) {
    this.dirty = false;
    return { htmlSource: disk, htmlSourceBaseline: disk };
  }

  showRestoredText(content: string): void {
    this.core.applyShell({ htmlSource: content });
    this.edits += 1;
    this.setDirty(true);
  }

  reset(): void {
    this.dirty = false;
  }

  // A protected source draft is offered when the page opens; it enters the source editor only through the
  // notice's keep button.
  opened(doc: CurrentDocument): void {
    void this.offerSourceDraft(doc);
  }

  private async offerSourceDraft(doc: CurrentDocument): Promise<void> {
    const core = this.core;
    const draft = await loadTextDraft(doc.path, "html-source");
    if (!draft || core.shell.doc !== doc) return;
    let disk: string;
    try {
      disk = await core.invoke<string>("read_text_file", { path: doc.path });
    } catch {
      return;
    }
    if (core.shell.doc !== doc) return;
    if (draft.content === disk) {
      deleteTextDraftLocally(doc.path, "html-source");
      await deleteTextDraft(doc.path, "html-source");
      return;
    }
    core.dispatch({ type: "switch-document", documentId: revisionDocumentId(doc), phase: "draft-protected" });
    core.update({ notice: { draft, diskContent: disk } });
  }

  async lookupSourceDraft(input: { path: string; disk: string }): Promise<{ source: string; baseline: string } | null> {
    const draft = await loadTextDraft(input.path, "html-source");
    if (!draft) return null;
    if (draft.content === input.disk) {
      deleteTextDraftLocally(input.path, "html-source");
      await deleteTextDraft(input.path, "html-source");
      return null;
    }
    this.dirty = true;
    this.core.update({ notice: { draft, diskContent: input.disk } });
    return { source: draft.content, baseline: draft.baseContent };
  }

  keepRestoredDraft(notice: { draft: TextDraft }, doc: CurrentDocument): void {
    if (notice.draft.kind !== "html-source" || doc.path !== notice.draft.path) return;
    this.core.applyShell({ htmlSource: notice.draft.content, htmlSourceBaseline: notice.draft.baseContent, htmlEditing: false });
    this.setDirty(true);
  }

  // Discarding the source draft leaves source mode for the page as it is on disk.
  discardRestoredDraft(doc: CurrentDocument, disk: string): void {
    const core = this.core;
    core.dropTicket();
    core.applyShell({ htmlSource: null, htmlSourceBaseline: disk });
    core.dispatch({ type: "switch-document", documentId: revisionDocumentId(doc), phase: "clean" });
    this.dirty = false;
    core.update({ conflict: null });
  }

  // The page as the save-as flow takes it: the source text in source mode, else what the view shows.
  async exportContent(): Promise<ExportContent> {
    const s = this.core.shell;
    const text = s.htmlSource !== null ? s.htmlSource : await this.handle?.getHtml();
    return { text: text ?? null };
  }

  async save(doc: CurrentDocument | null): Promise<void> {
    if (!doc) return;
    const core = this.core;
    const s = core.shell;
    const sourceMode = s.htmlSource !== null;
    const op = core.startOperation();
    core.update({ message: null });
    const edits = this.edits;
    try {
      const text = sourceMode ? s.htmlSource : await this.handle?.getHtml();
      if (text === null || text === undefined) {
        core.update({ message: core.pick("读不到编辑内容（请保持编辑态后重试）", "Couldn't read the edited content. Stay in edit mode and retry.") });
        core.finish(op, false);
        return;
      }
      let expected: string | null;
      if (sourceMode) {
        if (!(await core.protectForSave(op, "save FAILED: html"))) return;
        expected = await core.checkDiskBeforeSave(doc.path, op.documentId, "html-source", s.htmlSourceBaseline);
      } else {
        // The visual view saves through the same safe save: the disk must still hold the page it loaded.
        const disk = await core.invoke<string>("read_text_file", { path: doc.path });
        const unchanged = fingerprintText(disk) === doc.revision?.fingerprint || (s.htmlSourceOverride !== null && disk === s.htmlSourceBaseline);
        expected = unchanged ? disk : null;
        if (!unchanged) {
          core.update({
            message: core.pick(
              "这个网页已被其他程序修改。Vesk 没有覆盖它，你的编辑还在。",
              "Another app changed this page. Vesk did not overwrite it; your edits are still here.",
            ),
          });
        }
      }
      if (expected === null || !(await core.safeWriteText({ documentId: op.documentId, path: doc.path, kind: "html-source", content: text, expectedContent: expected }))) {
        core.finish(op, false);
        return;
      }
      if (core.belongs(op)) {
        const overrideShown = core.shell.htmlSourceOverride !== null;
        if (sourceMode || overrideShown) {
          deleteTextDraftLocally(doc.path, "html-source");
          await deleteTextDraft(doc.path, "html-source");
        }
        const now = core.shell;
        core.applyShell({
          htmlSourceBaseline: text,
          ...(!sourceMode && overrideShown ? { htmlSourceOverride: null } : {}),
          ...(sourceMode ? { htmlReloadCounter: now.htmlReloadCounter + 1 } : {}),
        });
        core.noteWritten(doc.path, fingerprintText(text));
        if (edits === this.edits) this.setDirty(false);
        core.update({ autosavePhase: core.state.autosaveEnabled ? "saved" : "off", message: null });
      }
      core.finish(op, true);
    } catch (err) {
      core.saveFailed(op, err, "save FAILED: html");
    }
  }

  private setDirty(dirty: boolean): void {
    this.dirty = dirty;
    this.core.changed();
  }
}

export const htmlSaveAdapter: SaveAdapterFactory = (core) => new HtmlSaveAdapter(core);
