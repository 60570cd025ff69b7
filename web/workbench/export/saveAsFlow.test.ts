import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fingerprintText } from "../../base/fingerprint";
import { translatorFor } from "../../base/i18n";
import type { ExportOutput, ExportProducers } from "../../document/exportContract";
import { freshDraftDb } from "../../saving/testDb";
import { settle, stopControllers } from "../../saving/testHarness";
import { makeController } from "../saveFlowHarness";
import { SaveAsFlow, type SaveAsDeps } from "./saveAsFlow";

const MD = "/home/u/notes.md";
const ADVANCED = 'Intro\n\n<table data-vesk-table="1">\n  <tbody><tr><td><p>1</p></td></tr></tbody>\n</table>\n';

beforeEach(() => {
  localStorage.clear();
  freshDraftDb();
});
afterEach(() => {
  stopControllers();
  vi.restoreAllMocks();
});

// Producers that answer what they were asked for, so the tests see which one ran and what it was given.
function fakeProducers(fail?: string): { producers: ExportProducers; seen: { kind: string; target: string; text: string }[] } {
  const seen: { kind: string; target: string; text: string }[] = [];
  const produce = async (source: { kind: string; text: string }, target: string): Promise<ExportOutput> => {
    seen.push({ kind: source.kind, target, text: source.text });
    if (fail) throw fail;
    return target === "docx" || target === "pdf" ? { bytes: new Uint8Array([80, 75, 3, 4]) } : { text: `${target}:${source.text}` };
  };
  return {
    seen,
    producers: [
      { kinds: ["markdown", "untitled"], targets: ["html", "htm", "docx", "txt", "text", "pdf"], load: async () => produce },
      { kinds: ["sheet"], targets: ["csv"], load: async () => produce },
    ],
  };
}

async function setUp(options: { files?: Record<string, string | Uint8Array>; fail?: string; picked?: (string | null)[]; producers?: ExportProducers } = {}) {
  const h = makeController({ [MD]: "# Notes\n", ...(options.files ?? {}) });
  await h.controller.start();
  // The page's own writers besides the safe saves the double already knows.
  const base = h.native.invoke.getMockImplementation()!;
  h.native.invoke.mockImplementation(async (name: string, args: Record<string, unknown> = {}) => {
    if (name === "write_binary_file") {
      h.native.calls.push({ name, args });
      h.native.put(args.path as string, args.data as Uint8Array);
      return null;
    }
    if (name === "copy_file_to") {
      h.native.calls.push({ name, args });
      const src = h.native.files.get(args.src as string);
      if (!src) throw "No such file or directory (os error 2)";
      h.native.put(args.dst as string, src.bytes);
      return null;
    }
    return base(name, args);
  });
  const { producers, seen } = fakeProducers(options.fail);
  const picked = [...(options.picked ?? [])];
  const openDocument = vi.fn(async () => {});
  const busy: boolean[] = [];
  const log = vi.fn();
  const shellPort: SaveAsDeps["shell"] = {
    getState: () => h.shell.getState(),
    setError: (error) => h.shell.applySaveUpdate({ error }),
    applySaveUpdate: (patch) => {
      if (patch.busy !== undefined) busy.push(patch.busy);
      h.shell.applySaveUpdate(patch);
    },
    openDocument,
  };
  const pickSavePath = vi.fn(async () => (picked.length ? picked.shift()! : null));
  const saveDialog = vi.fn(async () => (picked.length ? picked.shift()! : null));
  const flow = new SaveAsFlow({
    shell: shellPort,
    save: {
      requestKeyBase: () => `${h.controller.getState().saveState.documentId}:${h.controller.getState().saveState.revision}`,
      saveTextAs: (path) => h.controller.saveTextAs(path),
      exportContent: () => h.controller.exportContent(),
    },
    invoke: h.native.invoke as SaveAsDeps["invoke"],
    pickSavePath,
    saveDialog,
    producers: options.producers ?? producers,
    log,
  });
  return { ...h, flow, seen, openDocument, busy, log, pickSavePath, saveDialog };
}

async function openMarkdown(h: Awaited<ReturnType<typeof setUp>>, text: string, path = MD) {
  h.native.put(path, text);
  await h.shell.openText(path, text, "markdown");
}

describe("the save-as menu", () => {
  it.each([
    { name: "nothing open and nothing typed", open: null, typed: "", want: [] },
    { name: "the untitled document once typed in", open: null, typed: "x", want: ["md", "html", "docx", "txt", "pdf"] },
    { name: "a Markdown file", open: "/a/n.md", typed: "", want: ["md", "html", "docx", "txt", "pdf"] },
    { name: "a .txt read as Markdown", open: "/a/n.txt", typed: "", want: ["txt", "md", "html", "docx", "pdf"] },
  ])("$name", async ({ open, typed, want }) => {
    const h = await setUp();
    if (open) await openMarkdown(h, "# x\n", open);
    if (typed) h.shell.type(typed);
    expect(h.flow.targets(translatorFor("en")).map((t) => t.ext)).toEqual(want);
  });
});

describe("writers and what is opened afterwards", () => {
  it.each([
    { target: "txt", writer: "write_text_file", content: "txt:# Notes\n" },
    { target: "html", writer: "write_text_file", content: "html:# Notes\n" },
    { target: "docx", writer: "write_binary_file", content: "PK\u0003\u0004" },
  ])("$target goes through $writer and the written file is opened", async ({ target, writer, content }) => {
    const out = `/home/u/notes.${target}`;
    const h = await setUp({ picked: [out] });
    await openMarkdown(h, "# Notes\n");
    await h.flow.saveAsFormat(target);
    expect(h.pickSavePath).toHaveBeenCalledWith(`notes.${target}`, target, "/home/u");
    expect(h.native.calls.filter((c) => /write|copy/.test(c.name)).map((c) => c.name)).toEqual([writer]);
    expect(h.native.text(out)).toBe(content);
    expect(h.openDocument).toHaveBeenCalledWith(out, { via: "menu" });
    expect(h.busy).toEqual([true, false, false]);
    expect(h.shell.getState().error).toBeNull();
  });

  it.each([
    { name: "a preset path alone writes and leaves the open document", open: false, opened: false },
    { name: "a preset path with the open flag opens the written file", open: true, opened: true },
  ])("$name", async ({ open, opened }) => {
    const h = await setUp();
    await openMarkdown(h, "# Notes\n");
    await h.flow.saveAsFormat("txt", "/out/n.txt", open);
    expect(h.pickSavePath).not.toHaveBeenCalled();
    expect(h.native.text("/out/n.txt")).toBe("txt:# Notes\n");
    expect(h.openDocument).toHaveBeenCalledTimes(opened ? 1 : 0);
  });

  it("Markdown to Markdown makes the new file the open document without reopening it", async () => {
    const h = await setUp({ picked: ["/home/u/copy.md"] });
    await openMarkdown(h, "# Notes\n");
    h.shell.type("# Notes\n\nmore\n");
    await h.flow.saveAsFormat("md");
    await settle();
    expect(h.native.text("/home/u/copy.md")).toBe("# Notes\n\nmore\n");
    expect(h.native.text(MD)).toBe("# Notes\n");
    expect(h.shell.getState().doc?.path).toBe("/home/u/copy.md");
    expect(h.controller.getState().saveState.phase).toBe("saved");
    expect(h.openDocument).not.toHaveBeenCalled();
    expect(h.seen).toEqual([]);
  });

  it("the untitled document is offered under the untitled name", async () => {
    const h = await setUp({ picked: ["/home/u/x.txt"] });
    h.shell.type("hello");
    await h.flow.saveAsFormat("txt");
    expect(h.pickSavePath).toHaveBeenCalledWith("Untitled.txt", "txt", null);
    expect(h.seen).toEqual([{ kind: "untitled", target: "txt", text: "hello" }]);
  });

  it("a cancelled dialog writes nothing and says nothing", async () => {
    const h = await setUp({ picked: [null] });
    await openMarkdown(h, "# Notes\n");
    await h.flow.saveAsFormat("docx");
    expect(h.native.writes()).toEqual([]);
    expect(h.busy).toEqual([]);
    expect(h.shell.getState().error).toBeNull();
  });
});

describe("the open document's own file", () => {
  it("is written through the safe save, keeping the version before", async () => {
    const path = "/home/u/plain.txt";
    const h = await setUp();
    await openMarkdown(h, "**bold**\n", path);
    await h.flow.saveAsFormat("txt", path, true);
    expect(h.native.writes()).toEqual(["safe_write_binary_file"]);
    expect(h.native.text(path)).toBe("txt:**bold**\n");
    expect(h.native.versions.get(path)).toHaveLength(1);
    expect(h.openDocument).not.toHaveBeenCalled();
  });

  it("is left alone when another program changed it since it was read", async () => {
    const path = "/home/u/plain.txt";
    const h = await setUp();
    await openMarkdown(h, "one\n", path);
    h.native.put(path, "changed elsewhere\n");
    await h.flow.saveAsFormat("txt", path);
    expect(h.native.text(path)).toBe("changed elsewhere\n");
    expect(h.shell.getState().error).toMatch(/^另存为失败：/);
    expect(h.busy.at(-1)).toBe(false);
  });

  it("a copy in the same format onto its own source is refused", async () => {
    const pdf = "/home/u/a.epub";
    const h = await setUp({ files: { [pdf]: new Uint8Array([1, 2, 3]) } });
    h.shell.applySaveUpdate({ doc: { path: pdf, kind: "epub", content: "", revision: { documentId: "file:" + pdf, fingerprint: fingerprintText("x"), generation: 1, requestId: "r" } } });
    expect(h.flow.targets(translatorFor("en"))).toEqual([{ ext: "__copy__", label: "Save copy (same format)" }]);
    await h.flow.saveAsFormat("__copy__", pdf);
    expect(h.native.writes()).toEqual([]);
    expect(h.native.calls.some((c) => c.name === "copy_file_to")).toBe(false);
    expect(h.shell.getState().error).toMatch(/^另存副本失败：/);
    await h.flow.saveAsFormat("__copy__", "/home/u/b.epub", true);
    expect(h.native.files.get("/home/u/b.epub")?.bytes).toEqual(new Uint8Array([1, 2, 3]));
    expect(h.openDocument).toHaveBeenCalledWith("/home/u/b.epub", { via: "menu" });
  });
});

describe("failures", () => {
  it.each([
    { name: "a producer's error", fail: "boom", target: "docx", error: "另存为失败：boom" },
    { name: "a target the kind has no producer for", fail: undefined, target: "xlsx", error: "Markdown 暂不能存成 .xlsx" },
  ])("$name: the message, nothing written, busy cleared", async ({ fail, target, error }) => {
    const h = await setUp({ fail, picked: [`/home/u/n.${target}`] });
    await openMarkdown(h, "# Notes\n");
    await h.flow.saveAsFormat(target);
    expect(h.shell.getState().error).toBe(error);
    expect(h.native.writes()).toEqual([]);
    expect(h.busy.at(-1)).toBe(false);
    expect(h.shell.getState().busy).toBe(false);
    expect(h.openDocument).not.toHaveBeenCalled();
  });

  it("a writer's error is reported after the prefix and logged", async () => {
    const h = await setUp({ picked: ["/ro/n.txt"] });
    await openMarkdown(h, "# Notes\n");
    h.native.files.set("/ro/n.txt", { bytes: new Uint8Array(), readOnly: true });
    await h.flow.saveAsFormat("txt");
    expect(h.shell.getState().error).toBe("另存为失败：Permission denied (os error 13)");
    expect(h.log).toHaveBeenCalledWith("saveAs FAILED:", "markdown", "txt", "Permission denied (os error 13)");
    expect(h.shell.getState().busy).toBe(false);
  });

  it.each([
    ["sheet", "/a/b.xlsx", "json", "Excel 暂不能存成 .json"],
    ["text", "/a/b.csv", "yaml", "CSV 暂不能存成 .yaml"],
    ["image", "/a/b.png", "gif", "图片暂不能存成 .gif"],
    ["epub", "/a/b.epub", "pdf", "暂不支持把 epub 另存为 .pdf"],
  ])("%s %s to %s says %s", async (kind, path, target, error) => {
    const h = await setUp();
    h.shell.applySaveUpdate({ doc: { path, kind: kind as "sheet", content: "" } });
    await h.flow.saveAsFormat(target, "/out/x." + target);
    expect(h.shell.getState().error).toBe(error);
    expect(h.native.writes()).toEqual([]);
  });
});

describe("the loss preview", () => {
  it("asks once per document revision and target, and again after an edit", async () => {
    const h = await setUp();
    await openMarkdown(h, ADVANCED);
    await h.flow.saveAsFormat("txt", "/out/a.txt", true);
    const preview = h.flow.getState().preview!;
    expect(preview.losses).toEqual(["vesk-editability", "table-geometry"]);
    expect(h.native.writes()).toEqual([]);
    expect(h.busy).toEqual([]);

    await h.flow.continuePreview();
    expect(h.flow.getState().preview).toBeNull();
    expect(h.native.text("/out/a.txt")).toBe("txt:" + ADVANCED);
    // Continuing drops the open flag: a preset path then opens nothing.
    expect(h.openDocument).not.toHaveBeenCalled();

    await h.flow.saveAsFormat("txt", "/out/b.txt");
    expect(h.flow.getState().preview).toBeNull();
    expect(h.native.text("/out/b.txt")).toBe("txt:" + ADVANCED);

    await h.flow.saveAsFormat("html", "/out/c.html");
    expect(h.flow.getState().preview?.losses).toEqual(["vesk-editability"]);
    h.flow.cancelPreview();

    h.shell.type(ADVANCED + "\nmore\n");
    await h.flow.saveAsFormat("txt", "/out/d.txt");
    expect(h.flow.getState().preview?.extension).toBe("txt");
    expect(h.native.text("/out/d.txt")).toBeUndefined();
  });

  it.each([
    ["a simple document to txt", "plain\n", "txt"],
    ["an advanced one to docx", ADVANCED, "docx"],
    ["an advanced one to md", ADVANCED, "md"],
  ])("is not shown for %s", async (_name, text, target) => {
    const h = await setUp();
    await openMarkdown(h, text);
    await h.flow.saveAsFormat(target, `/out/a.${target}`);
    expect(h.flow.getState().preview).toBeNull();
    await settle();
    expect(h.native.files.has(`/out/a.${target}`)).toBe(true);
  });
});

describe("what producers hand back", () => {
  const word = "/home/u/report.docx";
  const wordDoc = { path: word, kind: "docx" as const, content: "", revision: { documentId: "file:" + word, fingerprint: fingerprintText("x"), generation: 1, requestId: "r" } };
  const answering = (output: ExportOutput): ExportProducers => [{ kinds: ["docx"], targets: ["docx", "md"], load: async () => async () => output }];

  it.each([
    { name: "a refusal is the message alone, nothing written", output: { refused: "未另存：2 处文字无法安全定位，未生成不完整副本。" }, target: "/out/r.docx", error: "未另存：2 处文字无法安全定位，未生成不完整副本。", writes: [] },
    { name: "a copy of the file goes through copy_file_to", output: { copyFrom: word }, target: "/out/r.docx", error: null, writes: ["copy_file_to"] },
    { name: "a copy onto its own source is refused", output: { copyFrom: word }, target: word, error: "另存为失败：目标就是原文件", writes: [] },
    { name: "a file the native side wrote is left to it", output: { written: true as const }, target: "/out/r.docx", error: null, writes: [] },
  ])("$name", async ({ output, target, error, writes }) => {
    const h = await setUp({ files: { [word]: new Uint8Array([80, 75]) }, producers: answering(output) });
    h.shell.applySaveUpdate({ doc: wordDoc });
    await h.flow.saveAsFormat("docx", target);
    expect(h.shell.getState().error).toBe(error);
    expect(h.native.calls.filter((c) => /write|copy/.test(c.name)).map((c) => c.name)).toEqual(writes);
    expect(h.shell.getState().busy).toBe(false);
    if (writes.length) expect(h.native.files.get(target)?.bytes).toEqual(new Uint8Array([80, 75]));
  });
});
