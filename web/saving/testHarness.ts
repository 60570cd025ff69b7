// Test doubles for the save flow: an in-memory native side with safe saves and versions, and a small page
// shell that calls the save flow's hooks where the real one does. The page's own adapters are not known
// here: tests that need them build the controller through web/workbench/saveFlowHarness.ts.
import { vi } from "vitest";
import { DocumentShell, type CurrentDocument, type ShellState } from "../document/documentShell";
import { fingerprintText } from "../base/fingerprint";
import { documentIdFor } from "../document/identity";
import type { SaveAdapterFactory } from "./saveAdapter";
import { SaveController, type SaveDeps, type ShellPort } from "./saveController";

export interface FakeFile {
  bytes: Uint8Array;
  readOnly?: boolean;
}

const enc = new TextEncoder();

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

export function fakeNative(initial: Record<string, string | Uint8Array> = {}) {
  const files = new Map<string, FakeFile>();
  for (const [p, v] of Object.entries(initial)) files.set(p, { bytes: typeof v === "string" ? enc.encode(v) : v });
  const versions = new Map<string, { id: string; createdAtMs: number; size: number; fingerprint: string; bytes: Uint8Array }[]>();
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  let clock = 1_000;
  const fp = (b: Uint8Array) => fingerprintText(new TextDecoder().decode(b));
  const need = (path: string) => {
    const f = files.get(path);
    if (!f) throw "No such file or directory (os error 2)";
    return f;
  };
  const safeWrite = (path: string, data: Uint8Array, expected: Uint8Array) => {
    const f = need(path);
    if (!sameBytes(f.bytes, expected)) return { outcome: "conflict", previousFingerprint: fp(f.bytes), nextFingerprint: null, snapshotPath: null, durabilityWarning: null };
    if (f.readOnly) throw "SAFE_WRITE_REPLACE:Permission denied (os error 13)";
    const list = versions.get(path) ?? [];
    const id = `${++clock}000000-${fp(f.bytes).replace(/:/g, "-")}.snapshot`;
    list.unshift({ id, createdAtMs: clock, size: f.bytes.length, fingerprint: fp(f.bytes), bytes: f.bytes });
    versions.set(path, list);
    files.set(path, { ...f, bytes: data });
    return { outcome: "written", previousFingerprint: fp(expected), nextFingerprint: fp(data), snapshotPath: `/recovery/${id}`, durabilityWarning: null };
  };
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const path = args.path as string;
    switch (name) {
      case "read_text_file": {
        const b = need(path).bytes;
        try {
          return new TextDecoder("utf-8", { fatal: true }).decode(b);
        } catch {
          throw "stream did not contain valid UTF-8";
        }
      }
      case "read_file_bytes":
        return need(path).bytes.slice().buffer;
      case "write_text_file":
        if (files.get(path)?.readOnly) throw "Permission denied (os error 13)";
        files.set(path, { bytes: enc.encode(args.content as string) });
        return null;
      case "safe_write_text_file":
        return safeWrite(path, enc.encode(args.content as string), enc.encode(args.expectedContent as string));
      case "safe_write_binary_file":
        return safeWrite(path, args.data as Uint8Array, args.expectedData as Uint8Array);
      case "list_file_versions":
        return (versions.get(path) ?? []).map(({ bytes: _b, ...e }) => e);
      case "read_file_version": {
        const v = (versions.get(path) ?? []).find((e) => e.id === args.versionId);
        if (!v) throw "VERSION_NOT_FOUND";
        return Array.from(v.bytes);
      }
      case "delete_file_version": {
        const list = versions.get(path) ?? [];
        if (!list.some((e) => e.id === args.versionId)) throw "VERSION_NOT_FOUND";
        versions.set(path, list.filter((e) => e.id !== args.versionId));
        return null;
      }
      case "unique_path_in_dir": {
        const name = args.name as string;
        const dir = args.dir as string;
        if (!files.has(`${dir}/${name}`)) return `${dir}/${name}`;
        const dot = name.lastIndexOf(".");
        return `${dir}/${name.slice(0, dot)} 2${name.slice(dot)}`;
      }
      default:
        throw `Command ${name} not found`;
    }
  });
  const text = (path: string) => {
    const f = files.get(path);
    return f ? new TextDecoder().decode(f.bytes) : undefined;
  };
  const put = (path: string, value: string | Uint8Array) => files.set(path, { bytes: typeof value === "string" ? enc.encode(value) : value });
  return { files, versions, calls, invoke, text, put, writes: () => calls.filter((c) => /write/.test(c.name)).map((c) => c.name) };
}

export class FakeShell implements ShellPort {
  state: ShellState = { ...new DocumentShell().getState(), lang: "en" };
  private listeners = new Set<() => void>();
  controller: SaveController | null = null;
  private counter = 0;

  getState = () => this.state;
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  applySaveUpdate(patch: Partial<ShellState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }
  private reset(): void {
    this.applySaveUpdate({ doc: null, editorText: "", savedText: "", baselineText: "", editing: false, htmlSource: null, htmlSourceOverride: null, htmlEditing: false });
    this.controller?.documentReset();
  }
  async closeDocument(): Promise<void> {
    if (!(await this.controller!.beforeDrop("close"))) return;
    this.reset();
  }
  async startNewDocument(): Promise<void> {
    if (!(await this.controller!.beforeDrop("new"))) return;
    this.reset();
    this.applySaveUpdate({ typingStarted: true });
  }
  type(text: string): void {
    if (text === this.state.editorText) return;
    this.applySaveUpdate({ editorText: text, typingStarted: true });
    this.controller!.noteEdit("editor");
  }
  typeSource(text: string): void {
    if (this.state.htmlSource === null || text === this.state.htmlSource) return;
    this.applySaveUpdate({ htmlSource: text });
    this.controller!.noteEdit("html-source");
  }
  // The open flow of a text document, as the shell runs it.
  async openText(path: string, disk: string, kind: "markdown" | "text" | "react" = "text"): Promise<void> {
    await this.controller!.protectDraft("switch-document");
    const restore = await this.controller!.lookupTextDraft({ path, kind, shown: disk, disk });
    const doc: CurrentDocument = {
      path,
      kind,
      content: disk,
      encoding: "UTF-8",
      revision: { documentId: documentIdFor(path), fingerprint: fingerprintText(disk), generation: 1, requestId: `open:${++this.counter}` },
    };
    this.applySaveUpdate({
      doc,
      editorText: restore?.editorText ?? disk,
      savedText: restore?.savedText ?? disk,
      baselineText: restore?.baselineText ?? disk,
      editing: !!restore,
    });
  }
  async openBinary(path: string, kind: "docx" | "pptx" | "sheet" | "html", fingerprint: string): Promise<void> {
    await this.controller!.protectDraft("switch-document");
    this.applySaveUpdate({
      doc: { path, kind, content: "", revision: { documentId: documentIdFor(path), fingerprint, generation: 1, requestId: `open:${++this.counter}` } },
      editorText: "",
      savedText: "",
      baselineText: "",
      htmlSource: null,
    });
  }
  // A reload on focus that finds the file changed while the editor holds edits.
  focusReload(disk: string): void {
    const s = this.state;
    if (s.doc && s.editorText !== s.savedText && fingerprintText(disk) !== s.doc.revision?.fingerprint) void this.controller!.externalChange(s.doc.kind, disk);
  }
}

const live = new Set<SaveController>();

// Controllers of a finished test stop, so that their timers cannot write into the next test's stores.
export function stopControllers(): void {
  for (const c of live) c.stop();
  live.clear();
}

export function makeSaveController(
  adapters: readonly SaveAdapterFactory[],
  files: Record<string, string | Uint8Array> = {},
  deps: Partial<SaveDeps> = {},
) {
  const native = fakeNative(files);
  const shell = new FakeShell();
  const saveDialog = vi.fn(async (): Promise<string | null> => null);
  const controller = new SaveController(shell, { invoke: native.invoke as SaveDeps["invoke"], saveDialog, adapters, ...deps });
  shell.controller = controller;
  live.add(controller);
  return { native, shell, controller, saveDialog };
}

// Lets pending promise chains (the fake database included) run to the end.
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((r) => setImmediate(r));
}
