import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fingerprintText } from "../base/fingerprint";
import type { CurrentDocument } from "../document/documentShell";
import { readFileAutosave, writeFileAutosave } from "../saving/autosave";
import { loadOfficeDraft } from "../saving/officeDrafts";
import { saveTopBarProps } from "../saving/ui/appBindings";
import { freshDraftDb, noDraftDb } from "../saving/testDb";
import { settle, stopControllers } from "../saving/testHarness";
import { loadTextDraft, makeTextDraft, storeTextDraft, storeTextDraftLocally } from "../saving/textDrafts";
import { listUntitledDraftsLocally, loadUntitledDrafts, storeUntitledDraftLocally } from "../saving/untitledDrafts";
import { makeController } from "./saveFlowHarness";

const P = "/home/u/notes.yaml";

beforeEach(() => {
  localStorage.clear();
  freshDraftDb();
});
afterEach(() => {
  stopControllers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function opened(disk = "a: 1\n", files: Record<string, string | Uint8Array> = {}) {
  const h = makeController({ [P]: disk, ...files });
  await h.controller.start();
  await h.shell.openText(P, disk);
  return h;
}

describe("explicit save of a text file", () => {
  it("protects, writes with the disk text as expected content and forgets the draft", async () => {
    const { shell, controller, native } = await opened();
    shell.type("a: 2\n");
    await controller.explicitSave();
    expect(native.text(P)).toBe("a: 2\n");
    const write = native.calls.find((c) => c.name === "safe_write_text_file")!;
    expect(write.args).toEqual({ path: P, content: "a: 2\n", expectedContent: "a: 1\n" });
    expect(controller.getState().saveState.phase).toBe("saved");
    expect(shell.state.savedText).toBe("a: 2\n");
    expect(shell.state.doc!.revision!.fingerprint).toBe(fingerprintText("a: 2\n"));
    expect(await loadTextDraft(P, "text")).toBeNull();
    expect(native.versions.get(P)).toHaveLength(1);
  });

  it("raises a conflict and writes nothing when another program changed the file", async () => {
    const { shell, controller, native } = await opened();
    shell.type("a: mine\n");
    native.put(P, "a: theirs\n");
    await controller.explicitSave();
    expect(native.text(P)).toBe("a: theirs\n");
    expect(native.writes()).toEqual([]);
    const s = controller.getState();
    expect(s.saveState.phase).toBe("failed");
    expect(s.conflict).toMatchObject({ path: P, kind: "text", observedContent: "a: theirs\n", keptLocal: false });
    expect(shell.state.editorText).toBe("a: mine\n");
    expect((await loadTextDraft(P, "text"))?.content).toBe("a: mine\n");
  });

  it("turns the safe save's own conflict answer into a conflict", async () => {
    const { shell, controller, native } = await opened();
    shell.type("a: mine\n");
    const invoke = native.invoke.getMockImplementation()!;
    native.invoke.mockImplementation(async (name: string, args?: Record<string, unknown>) => {
      if (name === "safe_write_text_file") native.put(P, "a: raced\n");
      return invoke(name, args);
    });
    await controller.explicitSave();
    expect(native.text(P)).toBe("a: raced\n");
    expect(controller.getState().conflict?.observedContent).toBe("a: raced\n");
  });

  it.each([
    ["deleted", (n: ReturnType<typeof makeController>["native"]) => n.files.delete(P), /os error 2/],
    ["made read-only", (n: ReturnType<typeof makeController>["native"]) => (n.files.get(P)!.readOnly = true), /os error 13/],
  ])("keeps the text and says why when the file was %s", async (_what, spoil, pattern) => {
    const { shell, controller, native } = await opened();
    shell.type("a: kept\n");
    spoil(native);
    await controller.explicitSave();
    expect(controller.getState().message).toMatch(/^Save failed：/);
    expect(controller.getState().message).toMatch(pattern);
    expect(controller.getState().saveState.phase).toBe("failed");
    expect(shell.state.editorText).toBe("a: kept\n");
    expect((await loadTextDraft(P, "text"))?.content).toBe("a: kept\n");
  });

  it("keeps the draft of edits made while the save ran", async () => {
    // Held clocks: the protection pause must not run out on a slow machine before the state is read.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const { shell, controller, native } = await opened();
    shell.type("a: 2\n");
    const invoke = native.invoke.getMockImplementation()!;
    native.invoke.mockImplementation(async (name: string, args?: Record<string, unknown>) => {
      const r = await invoke(name, args);
      if (name === "safe_write_text_file") shell.type("a: 3\n");
      return r;
    });
    await controller.explicitSave();
    await settle();
    expect(native.text(P)).toBe("a: 2\n");
    expect(controller.getState().saveState.phase).toBe("modified");
    expect(await loadTextDraft(P, "text")).toMatchObject({ content: "a: 3\n", baseContent: "a: 2\n" });
  });

  it("never saves a document in another encoding", async () => {
    const { shell, controller, native } = await opened();
    shell.applySaveUpdate({ doc: { ...shell.state.doc!, encoding: "GB18030" } });
    await controller.explicitSave();
    expect(native.writes()).toEqual([]);
  });

  it("does not take its own save for another program's change", async () => {
    const { shell, controller } = await opened();
    shell.type("a: 2\n");
    await controller.explicitSave();
    shell.type("a: 3\n");
    shell.focusReload("a: 2\n");
    await settle();
    expect(controller.getState().conflict).toBeNull();
  });
});

describe("conflict choices", () => {
  async function conflicted() {
    const h = await opened();
    h.shell.type("a: mine\n");
    await settle();
    h.native.put(P, "a: theirs\n");
    h.shell.focusReload("a: theirs\n");
    await settle();
    expect(h.controller.getState().conflict).not.toBeNull();
    expect(h.controller.getState().autosavePhase).toBe("paused");
    return h;
  }

  it("keep local: the draft stays protected, the disk untouched", async () => {
    const { controller, native } = await conflicted();
    await controller.keepLocal();
    expect(controller.getState().conflict?.keptLocal).toBe(true);
    expect(controller.getState().autosavePhase).toBe("paused");
    expect(native.text(P)).toBe("a: theirs\n");
    expect((await loadTextDraft(P, "text"))?.content).toBe("a: mine\n");
  });

  it("load disk: the editor takes the disk text as a new revision, the draft is kept for later", async () => {
    const { shell, controller, native } = await conflicted();
    const generation = shell.state.doc!.revision!.generation;
    await controller.loadDisk();
    expect(shell.state.editorText).toBe("a: theirs\n");
    expect(shell.state.doc!.revision).toMatchObject({ generation: generation + 1, fingerprint: fingerprintText("a: theirs\n") });
    expect(shell.state.doc!.revision!.requestId).toMatch(/^conflict-load:/);
    expect(controller.getState().conflict).toBeNull();
    expect(controller.getState().saveState).toMatchObject({ phase: "clean", revision: 0 });
    expect(native.text(P)).toBe("a: theirs\n");
    expect((await loadTextDraft(P, "text"))?.content).toBe("a: mine\n");
  });

  it("save copy: writes the local text elsewhere and leaves the conflict and the file", async () => {
    const { controller, native, saveDialog } = await conflicted();
    saveDialog.mockResolvedValueOnce("/home/u/copy.yaml");
    await controller.saveCopy();
    expect(saveDialog).toHaveBeenCalledWith({ defaultPath: "notes.yaml", filters: [{ name: "YAML", extensions: ["yaml"] }] });
    expect(native.text("/home/u/copy.yaml")).toBe("a: mine\n");
    expect(native.text(P)).toBe("a: theirs\n");
    expect(controller.getState().conflict).not.toBeNull();
  });

  it("overwrite: writes the local text over exactly the state seen and keeps theirs as a version", async () => {
    const { controller, native } = await conflicted();
    await controller.overwriteDisk();
    expect(native.text(P)).toBe("a: mine\n");
    expect(controller.getState().conflict).toBeNull();
    expect(controller.getState().saveState.phase).toBe("saved");
    expect(new TextDecoder().decode(native.versions.get(P)![0].bytes)).toBe("a: theirs\n");
  });

  it.each([
    ["after one more edit", (h: Awaited<ReturnType<typeof conflicted>>) => h.shell.type("a: mine!\n")],
    ["after the disk changed again", (h: Awaited<ReturnType<typeof conflicted>>) => h.native.put(P, "a: theirs again\n")],
  ])("overwrite %s raises a new conflict instead", async (_n, change) => {
    const h = await conflicted();
    const first = h.controller.getState().conflict!;
    change(h);
    await h.controller.overwriteDisk();
    expect(h.native.writes()).toEqual([]);
    expect(h.controller.getState().conflict!.conflictId).not.toBe(first.conflictId);
  });

  it("does nothing but say so when the draft cannot be protected", async () => {
    const h = await conflicted();
    noDraftDb();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    h.shell.type("a: newer\n");
    await h.controller.loadDisk();
    expect(h.controller.getState().message).toBe("Save failed：本地草稿尚未保护，未载入磁盘版本");
    expect(h.shell.state.editorText).toBe("a: newer\n");
    expect(h.controller.getState().conflict).not.toBeNull();
  });
});

describe("autosave", () => {
  it("writes 1.5 s after the last change, keeps a version and leaves the draft", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    writeFileAutosave(P, true);
    const { shell, controller, native } = await opened();
    expect(controller.getState().autosavePhase).toBe("idle");
    shell.type("a: 2\n");
    await vi.advanceTimersByTimeAsync(1000);
    shell.type("a: 3\n");
    await vi.advanceTimersByTimeAsync(1400);
    expect(native.text(P)).toBe("a: 1\n");
    await vi.advanceTimersByTimeAsync(200);
    await settle();
    expect(native.text(P)).toBe("a: 3\n");
    expect(native.versions.get(P)).toHaveLength(1);
    const s = controller.getState();
    expect(s.autosavePhase).toBe("saved");
    expect(s.saveState.phase).toBe("saved");
    expect(shell.state.savedText).toBe("a: 3\n");
    expect((await loadTextDraft(P, "text"))?.content).toBe("a: 3\n");
  });

  it("stays off by default for files that existed before", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const { shell, controller, native } = await opened();
    expect(controller.getState().autosavePhase).toBe("off");
    shell.type("a: 2\n");
    await vi.advanceTimersByTimeAsync(5000);
    expect(native.writes()).toEqual([]);
  });

  it("ends idle when an edit arrives during the write and saves it on the next run", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    writeFileAutosave(P, true);
    const { shell, controller, native } = await opened();
    const invoke = native.invoke.getMockImplementation()!;
    let once = true;
    native.invoke.mockImplementation(async (name: string, args?: Record<string, unknown>) => {
      const r = await invoke(name, args);
      if (name === "safe_write_text_file" && once) {
        once = false;
        shell.type("a: 3\n");
      }
      return r;
    });
    shell.type("a: 2\n");
    await vi.advanceTimersByTimeAsync(1600);
    await settle();
    expect(native.text(P)).toBe("a: 2\n");
    expect(controller.getState().autosavePhase).toBe("idle");
    await vi.advanceTimersByTimeAsync(1600);
    await settle();
    expect(native.text(P)).toBe("a: 3\n");
    expect(controller.getState().autosavePhase).toBe("saved");
  });

  it("raises a conflict instead of overwriting a changed file, and pauses", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    writeFileAutosave(P, true);
    const { shell, controller, native } = await opened();
    shell.type("a: 2\n");
    native.put(P, "a: other\n");
    await vi.advanceTimersByTimeAsync(1600);
    await settle();
    expect(native.text(P)).toBe("a: other\n");
    expect(controller.getState().conflict?.observedContent).toBe("a: other\n");
    expect(controller.getState().autosavePhase).toBe("paused");
    shell.type("a: 22\n");
    await vi.advanceTimersByTimeAsync(3000);
    expect(native.text(P)).toBe("a: other\n");
  });

  it("toggles per file and remembers it", async () => {
    const { controller } = await opened();
    controller.toggleAutosave();
    expect(readFileAutosave(P, false)).toBe(true);
    expect(controller.getState().autosavePhase).toBe("idle");
    controller.toggleAutosave();
    expect(controller.getState().autosavePhase).toBe("off");
  });
});

describe("draft protection pacing", () => {
  it("protects after a 280 ms pause and at least every 2 s while typing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const { shell, controller } = await opened();
    shell.type("a: x\n");
    expect(controller.getState().protection).toBe("pending");
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(controller.getState().protection).toBe("protected");
    expect(controller.getState().saveState.phase).toBe("draft-protected");
    // Typing on without a pause still protects within 2 s of the first unprotected change.
    const key = "vesk.protected-document-draft.v2:" + encodeURIComponent("text:" + P);
    const seen = new Set<string>();
    for (let i = 0; i < 12; i++) {
      shell.type(`b: ${i}\n`);
      await vi.advanceTimersByTimeAsync(200);
      await settle(2);
      seen.add(JSON.parse(localStorage.getItem(key)!).content);
    }
    expect([...seen]).toContain("b: 9\n");
  });

  it("retries with back-off while both stores fail, and discarding stays disabled", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const { shell, controller } = await opened();
    noDraftDb();
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    shell.type("a: lost?\n");
    await vi.advanceTimersByTimeAsync(290);
    await settle();
    expect(controller.getState().protection).toBe("failed");
    const attempts = () => setItem.mock.calls.filter(([k]) => String(k).startsWith("vesk.protected")).length;
    const gaps: number[] = [];
    let before = attempts();
    let last = Date.now();
    for (let t = 0; t < 14000 && gaps.length < 6; t += 50) {
      await vi.advanceTimersByTimeAsync(50);
      await settle(2);
      if (attempts() > before) {
        gaps.push(Math.round((Date.now() - last) / 50) * 50);
        last = Date.now();
        before = attempts();
      }
    }
    expect(gaps).toEqual([400, 800, 1600, 3200, 4000, 4000]);
    void controller.beforeDrop("close");
    await settle();
    expect(controller.getState().decision?.mode).toBe("close");
    await controller.decisionDiscard();
    expect(controller.getState().decision).not.toBeNull();
    expect(shell.state.doc).not.toBeNull();
  });
});

describe("restored drafts on open", () => {
  it("offers a draft whose text differs and discards it back to the disk", async () => {
    const h = makeController({ [P]: "a: disk\n" });
    await h.controller.start();
    const d = makeTextDraft({ path: P, kind: "text", baseContent: "a: disk\n", content: "a: draft\n", revision: 7 });
    storeTextDraftLocally(d);
    await storeTextDraft(d);
    await h.shell.openText(P, "a: disk\n");
    expect(h.shell.state.editorText).toBe("a: draft\n");
    expect(h.shell.state.editing).toBe(true);
    expect(h.controller.getState().notice?.draft.content).toBe("a: draft\n");
    expect(h.controller.getState().saveState.phase).toBe("draft-protected");
    await h.controller.discardRestoredDraft();
    expect(h.shell.state.editorText).toBe("a: disk\n");
    expect(h.shell.state.doc!.revision!.requestId).toBe("draft-discard:" + P);
    expect(h.controller.getState().notice).toBeNull();
    expect(await loadTextDraft(P, "text")).toBeNull();
  });

  it("deletes a draft equal to the disk text", async () => {
    const h = makeController({ [P]: "same\n" });
    await h.controller.start();
    storeTextDraftLocally(makeTextDraft({ path: P, kind: "text", baseContent: "old\n", content: "same\n" }));
    await h.shell.openText(P, "same\n");
    expect(h.controller.getState().notice).toBeNull();
    expect(await loadTextDraft(P, "text")).toBeNull();
  });

  it("saves a kept draft whose base the disk no longer holds only through the conflict", async () => {
    const h = makeController({ [P]: "a: changed on disk\n" });
    await h.controller.start();
    storeTextDraftLocally(makeTextDraft({ path: P, kind: "text", baseContent: "a: base\n", content: "a: draft\n" }));
    await h.shell.openText(P, "a: changed on disk\n");
    h.controller.keepRestoredDraft();
    await h.controller.explicitSave();
    expect(h.native.writes()).toEqual([]);
    expect(h.controller.getState().conflict?.observedContent).toBe("a: changed on disk\n");
  });
});

describe("the unsaved-changes decision", () => {
  it("asks before closing a protected file draft; discarding closes and the draft is offered next time", async () => {
    const { shell, controller } = await opened();
    shell.type("a: unsaved\n");
    await shell.closeDocument();
    expect(shell.state.doc).not.toBeNull();
    expect(controller.getState().decision).toEqual({ mode: "close", draftId: null });
    await controller.decisionDiscard();
    expect(shell.state.doc).toBeNull();
    expect(controller.getState().decision).toBeNull();
    expect(controller.getState().saveState.documentId).toMatch(/^new:/);
    await shell.openText(P, "a: 1\n");
    expect(shell.state.editorText).toBe("a: unsaved\n");
  });

  it("answers the window close with the user's choice and holds other close requests meanwhile", async () => {
    const { shell, controller } = await opened();
    expect(await controller.closeHook()).toBe("close");
    shell.type("a: unsaved\n");
    const first = controller.closeHook();
    await settle();
    expect(controller.closeGuard()).toBe(true);
    controller.decisionCancel();
    expect(await first).toBe("cancel");
    const second = controller.closeHook();
    await settle();
    await controller.decisionDiscard();
    expect(await second).toBe("close");
  });

  it("saves from the banner and then goes ahead", async () => {
    const { shell, controller, native } = await opened();
    shell.type("a: keep\n");
    await shell.startNewDocument();
    await controller.decisionSave();
    expect(native.text(P)).toBe("a: keep\n");
    expect(shell.state.doc).toBeNull();
  });
});

describe("untitled documents", () => {
  it("keeps typed text as an untitled draft listed newest first", async () => {
    const { shell, controller } = makeController();
    await controller.start();
    await shell.startNewDocument();
    shell.type("# Plan for *May*\n\nstuff");
    await controller.protectDraft("lifecycle");
    const rows = controller.getState().drafts;
    expect(rows[0]).toMatchObject({ title: "Plan for May" });
    expect(listUntitledDraftsLocally()[0].content).toBe("# Plan for *May*\n\nstuff");
  });

  it("starts with the newest untitled draft in the editor", async () => {
    storeUntitledDraftLocally("old", "older text", 10);
    storeUntitledDraftLocally("new", "newest text", 20);
    const { shell, controller } = makeController();
    expect(shell.state.editorText).toBe("newest text");
    expect(controller.getState().saveState).toMatchObject({ documentId: "new:new", phase: "draft-protected" });
    expect(controller.getState().protection).toBe("protected");
  });

  it("saves an untitled draft to a new Markdown file and forgets the draft", async () => {
    const { shell, controller, native, saveDialog } = makeController();
    await controller.start();
    await shell.startNewDocument();
    shell.type("hello");
    await controller.protectDraft("lifecycle");
    saveDialog.mockResolvedValueOnce("/home/u/hello.md");
    await controller.explicitSave();
    expect(saveDialog.mock.calls[0]).toEqual([{ defaultPath: "Untitled.md", filters: [{ name: "Markdown", extensions: ["md"] }] }]);
    expect(native.text("/home/u/hello.md")).toBe("hello");
    expect(shell.state.doc).toMatchObject({ path: "/home/u/hello.md", kind: "markdown" });
    expect(controller.getState().saveState).toMatchObject({ phase: "saved", documentId: "file:/home/u/hello.md" });
    expect(controller.getState().autosavePhase).toBe("idle");
    expect(await loadUntitledDrafts()).toEqual([]);
    expect(shell.state.recent[0].path).toBe("/home/u/hello.md");
  });

  it("saves a draft into a folder under a free name", async () => {
    const { shell, controller, native } = makeController({ "/dir/Untitled.md": "taken" });
    await controller.start();
    await shell.startNewDocument();
    shell.type("body");
    await controller.protectDraft("lifecycle");
    const id = controller.getState().drafts[0].id;
    await controller.openUntitledDraft(id, "save", "/dir");
    expect(native.text("/dir/Untitled 2.md")).toBe("body");
    expect(controller.getState().toast).toBe("Saved to “dir”");
  });

  it("deletes a draft from the list and starts anew when it was open", async () => {
    const { shell, controller } = makeController();
    await controller.start();
    await shell.startNewDocument();
    shell.type("gone soon");
    await controller.protectDraft("lifecycle");
    const id = controller.getState().drafts[0].id;
    await controller.discardUntitledDraft(id);
    expect(shell.state.editorText).toBe("");
    expect(controller.getState().drafts).toEqual([]);
    expect(await loadUntitledDrafts()).toEqual([]);
  });
});

describe("version panel", () => {
  async function withVersions() {
    const h = await opened("v1\n");
    h.shell.type("v2\n");
    await h.controller.explicitSave();
    h.shell.type("v3\n");
    await h.controller.explicitSave();
    return h;
  }

  it("lists newest first, compares a version as text and restores it into a protected draft", async () => {
    const { shell, controller, native } = await withVersions();
    await controller.openVersionPanel();
    const entries = controller.getState().versions.entries;
    expect(entries.map((e) => e.fingerprint)).toEqual([fingerprintText("v2\n"), fingerprintText("v1\n")]);
    await controller.selectVersion(entries[1]);
    expect(controller.getState().versions.selection?.content).toBe("v1\n");
    await controller.restoreVersion(entries[1]);
    expect(shell.state.editorText).toBe("v1\n");
    expect(native.text(P)).toBe("v3\n");
    const s = controller.getState();
    expect(s.versions.open).toBe(false);
    expect(s.autosavePhase).toBe("paused");
    expect(s.saveState.phase).toBe("modified");
    expect(await loadTextDraft(P, "text")).toMatchObject({ content: "v1\n", baseContent: "v3\n" });
    await controller.explicitSave();
    expect(native.text(P)).toBe("v1\n");
  });

  it("refuses to compare a version that is not UTF-8 and names the error", async () => {
    const { controller, native } = await withVersions();
    native.versions.get(P)![0].bytes = new Uint8Array([0xff, 0xfe, 0x41]);
    await controller.openVersionPanel();
    await controller.selectVersion(controller.getState().versions.entries[0]);
    expect(controller.getState().versions.selection).toBeNull();
    expect(controller.getState().message).toMatch(/^This version cannot be compared as text：/);
  });

  it("reports a version that cannot be read and one that is gone", async () => {
    const { controller, native } = await withVersions();
    await controller.openVersionPanel();
    const [first] = controller.getState().versions.entries;
    native.versions.set(P, []);
    await controller.restoreVersion(first);
    expect(controller.getState().message).toMatch(/VERSION_NOT_FOUND/);
    await expect(controller.deleteVersion(first)).rejects.toBe("VERSION_NOT_FOUND");
    expect(controller.getState().versions.entries).toHaveLength(2);
  });

  it("deletes a version and clears its selection", async () => {
    const { controller } = await withVersions();
    await controller.openVersionPanel();
    const [first] = controller.getState().versions.entries;
    await controller.selectVersion(first);
    await controller.deleteVersion(first);
    expect(controller.getState().versions.entries).toHaveLength(1);
    expect(controller.getState().versions.selection).toBeNull();
  });

  it("shows an empty list and the error when listing fails", async () => {
    const { controller, native } = await opened();
    native.invoke.mockImplementationOnce(async () => {
      throw "VERSION_LIST:Permission denied (os error 13)";
    });
    await controller.openVersionPanel();
    expect(controller.getState().versions).toMatchObject({ open: true, entries: [] });
    expect(controller.getState().message).toBe("Could not load version history：VERSION_LIST:Permission denied (os error 13)");
  });
});

describe("Office documents", () => {
  const D = "/home/u/r.docx";
  const bytes = (...b: number[]) => new Uint8Array(b);

  it("restores a version and saves it without further edits, taking it as the new baseline", async () => {
    const h = makeController({ [D]: bytes(80, 75, 1) });
    await h.controller.start();
    await h.shell.openBinary(D, "docx", "fp1");
    h.shell.applySaveUpdate({ editing: true });
    const handle = { commitEdits: vi.fn(() => null), acceptSavedBytes: vi.fn(() => false) };
    h.view.officeHandle(handle);
    h.native.versions.set(D, [{ id: "5-fnv1a32-0-2.snapshot", createdAtMs: 5, size: 3, fingerprint: "x", bytes: bytes(80, 75, 9) }]);
    await h.controller.openVersionPanel();
    const [entry] = h.controller.getState().versions.entries;
    await h.controller.selectVersion(entry);
    expect(h.controller.getState().versions.selection?.content).toBeNull();
    await h.controller.restoreVersion(entry);
    expect(h.office.draft).not.toBeNull();
    expect(Array.from((await loadOfficeDraft(D, "docx"))!.baseBytes)).toEqual([80, 75, 1]);
    await h.controller.explicitSave();
    expect(Array.from(h.native.files.get(D)!.bytes)).toEqual([80, 75, 9]);
    const s = h.controller.getState();
    expect(s.saveState.phase).toBe("saved");
    expect(s.message).toBeNull();
    expect(h.office.draft).toBeNull();
    expect(h.office.dirty).toBe(false);
    expect(await loadOfficeDraft(D, "docx")).toBeNull();
  });

  it.each([
    ["Word", D, "docx"],
    ["presentation", "/home/u/deck.pptx", "pptx"],
  ] as const)("writes nothing when a %s edit cannot be placed", async (_name, D, kind) => {
    const h = makeController({ [D]: bytes(1) });
    await h.shell.openBinary(D, kind, "fp");
    h.shell.applySaveUpdate({ editing: true });
    h.view.officeHandle({ commitEdits: () => ({ bytes: bytes(2), baseBytes: bytes(1), applied: 1, failed: 1 }) });
    await h.controller.explicitSave();
    expect(h.native.writes()).toEqual([]);
    expect(h.controller.getState().message).toMatch(/^Not saved: 1 text change/);
  });

  it("keeps the edits and says so when another app changed the file", async () => {
    const h = makeController({ [D]: bytes(1) });
    await h.shell.openBinary(D, "docx", "fp");
    h.shell.applySaveUpdate({ editing: true });
    h.native.put(D, bytes(7));
    const accept = vi.fn(() => true);
    h.view.officeHandle({ commitEdits: () => ({ bytes: bytes(2), baseBytes: bytes(1), applied: 1, failed: 0 }), acceptSavedBytes: accept });
    await h.controller.explicitSave();
    expect(Array.from(h.native.files.get(D)!.bytes)).toEqual([7]);
    expect(accept).not.toHaveBeenCalled();
    expect(h.controller.getState().message).toBe("Another app changed this file. Vesk kept your Office edits and did not overwrite it.");
  });

  it("hands the written bytes to the view and fails when it cannot confirm them", async () => {
    const h = makeController({ [D]: bytes(1) });
    await h.shell.openBinary(D, "docx", "fp");
    h.shell.applySaveUpdate({ editing: true });
    const accept = vi.fn((_bytes: Uint8Array) => false);
    h.view.officeHandle({ commitEdits: () => ({ bytes: bytes(2), baseBytes: bytes(1), applied: 1, failed: 0 }), acceptSavedBytes: accept });
    await h.controller.explicitSave();
    expect(Array.from(accept.mock.calls[0][0])).toEqual([2]);
    expect(h.controller.getState().saveState.phase).toBe("failed");
    expect(h.controller.getState().message).toBe("The file was written, but the Word edit baseline could not be confirmed.");
  });
});

describe("web pages", () => {
  const H = "/home/u/page.html";

  it("saves the visual view through the safe save, and not over another app's change", async () => {
    const h = makeController({ [H]: "<p>a</p>" });
    await h.shell.openBinary(H, "html", fingerprintText("<p>a</p>"));
    h.view.htmlHandle({ getHtml: () => "<p>b</p>" });
    h.view.onHtmlDirty();
    await h.controller.explicitSave();
    expect(h.native.writes()).toEqual(["safe_write_text_file"]);
    expect(h.native.text(H)).toBe("<p>b</p>");
    expect(h.native.versions.get(H)).toHaveLength(1);
    expect(h.html.dirty).toBe(false);
    h.view.onHtmlDirty();
    h.native.put(H, "<p>other</p>");
    h.view.htmlHandle({ getHtml: () => "<p>c</p>" });
    await h.controller.explicitSave();
    expect(h.native.text(H)).toBe("<p>other</p>");
    expect(h.controller.getState().saveState.phase).toBe("failed");
  });

  it("protects and safely saves the source text in source mode", async () => {
    const h = makeController({ [H]: "<p>a</p>" });
    await h.shell.openBinary(H, "html", fingerprintText("<p>a</p>"));
    h.shell.applySaveUpdate({ htmlSource: "<p>a</p>", htmlSourceBaseline: "<p>a</p>" });
    h.shell.typeSource("<p>src</p>");
    expect(h.controller.draftSource()).toMatchObject({ kind: "html-source", content: "<p>src</p>" });
    await h.controller.explicitSave();
    expect(h.native.text(H)).toBe("<p>src</p>");
    expect(await loadTextDraft(H, "html-source")).toBeNull();
  });
});

describe("the documents the adapters save", () => {
  // The top bar shows a save phase exactly for the untitled document and what some adapter saves.
  it.each([
    [null, true],
    ["markdown", true],
    ["text", true],
    ["react", true],
    ["html", true],
    ["docx", true],
    ["pptx", true],
    ["sheet", true],
    ["pdf", false],
    ["image", false],
    ["archive", false],
  ] as const)("%s: %s", (kind, saved) => {
    const { controller, shell } = makeController();
    const doc: CurrentDocument | null = kind ? { path: "/home/u/f", kind, content: "" } : null;
    expect(saveTopBarProps(controller, controller.getState(), { ...shell.state, doc }).savePhase).toBe(saved ? "clean" : null);
  });
});
