import { fingerprintBytes, formatFingerprint } from "../../base/fingerprint";
import { translatorFor, type Translator } from "../../base/i18n";
import { baseName, dirName, displayName, fileExtension } from "../../base/paths";
import type { CurrentDocument, OpenOptions, ShellState } from "../../document/documentShell";
import type { ExportContent, ExportOutput, ExportProducers, ExportSource, Produce } from "../../document/exportContract";
import { COPY_TARGET, lossTargetKind, saveAsTargets, type ConversionTarget } from "./conversionTargets";
import { exportLossReport, type ExportLoss } from "./exportLoss";

// Saving the open document (or the untitled one) as another format: the target list, the loss preview
// before an advanced Markdown document is written as a simpler format, the producers of each kind (chunks
// of their view folders, fetched on first use), the writers and what is opened afterwards. The flow knows
// no view; it reaches the views' exporters only through the producers registered with it.

export interface ExportLossPreview {
  requestKey: string;
  extension: string;
  presetPath: string | null;
  losses: ExportLoss[];
}

export interface SaveAsState {
  preview: ExportLossPreview | null;
  // How far a long export is ("3/12"), shown on the busy overlay.
  progress: string | null;
}

export interface SaveAsDeps {
  shell: {
    getState(): ShellState;
    setError(error: string | null): void;
    applySaveUpdate(patch: Partial<ShellState>): void;
    openDocument(path: string, options?: OpenOptions): Promise<unknown>;
  };
  save: {
    // The save state's document and revision, which key the loss preview.
    requestKeyBase(): string;
    // Markdown to Markdown: the editor's text under the new path, which becomes the open document.
    saveTextAs(path: string): Promise<void>;
    // The open view's own content (a web page's HTML, an Office view's edits).
    exportContent(): Promise<ExportContent | null>;
  };
  invoke: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
  pickSavePath(defaultName: string, ext: string, dir?: string | null): Promise<string | null>;
  saveDialog(options: { defaultPath?: string; filters?: { name: string; extensions: string[] }[] }): Promise<string | null>;
  producers: ExportProducers;
  log(...parts: unknown[]): void;
  reportConvert?(from: string, to: string): void;
}

function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

// The name a format goes by in usage reports.
function formatName(name: string): string {
  const lower = name.toLowerCase();
  return lower === "markdown" ? "md" : lower === "htm" ? "html" : lower === "text" ? "txt" : lower;
}

const KIND_NAMES: Record<string, string> = {
  markdown: "Markdown",
  html: "HTML",
  docx: "Word",
  pptx: "PPT",
  sheet: "Excel",
  pdf: "PDF",
  cad: "CAD",
  image: "图片",
  heic: "HEIC",
};

// What a source kind says of a target it has no producer for.
export function refusal(kind: string, sourceExt: string, target: string): string {
  if (kind === "text") {
    if (sourceExt === "csv" || sourceExt === "tsv") return "CSV 暂不能存成 ." + target;
    if (sourceExt === "json") return "JSON 暂不能存成 ." + target;
  }
  const name = KIND_NAMES[kind];
  if (!name) return `暂不支持把 ${kind} 另存为 .${target}`;
  return kind === "image" ? "图片暂不能存成 ." + target : `${name} 暂不能存成 .${target}`;
}

const CHANGED_ON_DISK = "文件已被其它程序修改，未覆盖";

function samePath(a: string, b: string | undefined): boolean {
  return !!b && a === b;
}

export class SaveAsFlow {
  private state: SaveAsState = { preview: null, progress: null };
  private readonly listeners = new Set<() => void>();
  private confirmedKey: string | null = null;

  constructor(private readonly deps: SaveAsDeps) {}

  getState = (): SaveAsState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<SaveAsState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private get shell(): ShellState {
    return this.deps.shell.getState();
  }

  // The save-as menu for what the shell holds now; empty while there is nothing to save.
  targets(t: Translator = translatorFor(this.shell.lang)): ConversionTarget[] {
    const s = this.shell;
    if (!s.doc && s.editorText === "" && !s.typingStarted) return [];
    return saveAsTargets(s.doc?.kind ?? "markdown", s.doc ? fileExtension(s.doc.path) : "", t);
  }

  continuePreview(): Promise<void> {
    const preview = this.state.preview;
    if (!preview) return Promise.resolve();
    this.confirmedKey = preview.requestKey;
    this.set({ preview: null });
    return this.saveAsFormat(preview.extension, preview.presetPath);
  }

  cancelPreview(): void {
    this.set({ preview: null });
  }

  async saveAsFormat(target: string, presetPath: string | null = null, openAfter = false): Promise<void> {
    const { shell } = this.deps;
    shell.setError(null);
    const s = this.shell;
    const doc = s.doc;
    const kind = doc?.kind ?? "markdown";
    const sourcePath = doc?.path ?? "";
    const sourceExt = fileExtension(sourcePath);
    const ext = target.toLowerCase();

    if (kind === "markdown") {
      const lossKind = lossTargetKind(ext);
      if (lossKind) {
        const report = exportLossReport(s.editorText, lossKind);
        const requestKey = `${this.deps.save.requestKeyBase()}:${ext}`;
        if (report.losses.length > 0 && requestKey !== this.confirmedKey) {
          this.set({ preview: { requestKey, extension: target, presetPath, losses: report.losses } });
          return;
        }
      }
    }

    if (ext === COPY_TARGET) return this.saveCopy(doc, presetPath, openAfter);

    const base = baseName(sourcePath).replace(/\.[^.]*$/, "") || translatorFor(s.lang)("untitledBase");
    let path = presetPath;
    if (!path) {
      try {
        path = await this.deps.pickSavePath(`${base}.${ext}`, ext, sourcePath ? dirName(sourcePath) : null);
      } catch (err) {
        shell.setError("另存为失败：" + errorText(err));
        return;
      }
      if (!path) return;
    }

    shell.applySaveUpdate({ busy: true });
    try {
      let becameDocument = false;
      if (kind === "markdown" && (ext === "md" || ext === "markdown")) {
        await this.deps.save.saveTextAs(path);
        becameDocument = true;
      } else {
        const produce = await this.producerFor(kind, ext);
        if (!produce) {
          shell.setError(refusal(kind, sourceExt, ext));
          return;
        }
        const output = await produce(this.source(doc, path), ext);
        if ("refused" in output) {
          shell.setError(output.refused);
          return;
        }
        await this.write(path, output, doc);
      }
      const from = formatName(sourceExt || kind);
      if (from && from !== formatName(ext)) this.deps.reportConvert?.(from, formatName(ext));
      shell.applySaveUpdate({ busy: false });
      if (!becameDocument) await this.openResult(path, presetPath, openAfter);
    } catch (err) {
      this.deps.log("saveAs FAILED:", kind, ext, errorText(err));
      shell.setError("另存为失败：" + errorText(err));
    } finally {
      shell.applySaveUpdate({ busy: false });
      if (this.state.progress !== null) this.set({ progress: null });
    }
  }

  private async saveCopy(doc: CurrentDocument | null, presetPath: string | null, openAfter: boolean): Promise<void> {
    if (!doc) return;
    const { shell } = this.deps;
    const ext = fileExtension(doc.path);
    let path = presetPath;
    if (!path) {
      path = await this.deps.saveDialog({
        defaultPath: displayName(doc.path),
        ...(ext ? { filters: [{ name: ext.toUpperCase(), extensions: [ext] }] } : {}),
      });
      if (!path) return;
    }
    // A copy onto its own source would truncate the file it reads from.
    if (samePath(path, doc.path)) {
      shell.setError("另存副本失败：目标就是原文件");
      return;
    }
    shell.applySaveUpdate({ busy: true });
    try {
      await this.deps.invoke("copy_file_to", { src: doc.path, dst: path });
    } catch (err) {
      shell.setError("另存副本失败：" + errorText(err));
      return;
    } finally {
      shell.applySaveUpdate({ busy: false });
    }
    await this.openResult(path, presetPath, openAfter);
  }

  private async openResult(path: string, presetPath: string | null, openAfter: boolean): Promise<void> {
    if (presetPath && !openAfter) return;
    if (samePath(path, this.shell.doc?.path)) return;
    await this.deps.shell.openDocument(path, { via: "menu" });
  }

  private source(doc: CurrentDocument | null, targetPath: string): ExportSource {
    const s = this.shell;
    const kind = doc?.kind ?? "untitled";
    const text = !doc || doc.kind === "markdown" || doc.kind === "text" ? s.editorText : "";
    return {
      kind,
      path: doc?.path ?? "",
      targetPath,
      text,
      ...(doc?.encoding ? { encoding: doc.encoding } : {}),
      content: () => this.deps.save.exportContent(),
      invoke: this.deps.invoke,
      progress: (text) => this.set({ progress: text }),
    };
  }

  private async producerFor(kind: string, ext: string): Promise<Produce | null> {
    const entry = this.deps.producers.find((p) => (p.kinds as readonly string[]).includes(kind) && p.targets.includes(ext));
    if (!entry) return null;
    return entry.load();
  }

  // Text as UTF-8, bytes as they are. A target that is the open document's own file goes through the safe
  // save: the file must still hold what the document was read from, and the version before is kept.
  private async write(path: string, output: Exclude<ExportOutput, { refused: string }>, doc: CurrentDocument | null): Promise<void> {
    if ("written" in output) return;
    const own = doc && samePath(path, doc.path) ? doc : null;
    if ("copyFrom" in output) {
      // A copy onto its own source would truncate the file it reads from.
      if (samePath(path, output.copyFrom)) throw "目标就是原文件";
      await this.deps.invoke("copy_file_to", { src: output.copyFrom, dst: path });
      return;
    }
    if (!own) {
      if ("text" in output) await this.deps.invoke("write_text_file", { path, content: output.text });
      else await this.deps.invoke("write_binary_file", { path, data: output.bytes });
      return;
    }
    const data = "text" in output ? new TextEncoder().encode(output.text) : output.bytes;
    const disk = new Uint8Array(await this.deps.invoke<ArrayBuffer>("read_file_bytes", { path }));
    if (own.revision && formatFingerprint(fingerprintBytes(disk)) !== own.revision.fingerprint) throw CHANGED_ON_DISK;
    const res = await this.deps.invoke<{ outcome: string }>("safe_write_binary_file", { path, data, expectedData: disk });
    if (res?.outcome === "conflict") throw CHANGED_ON_DISK;
  }
}
