import { beforeEach, describe, expect, it, vi } from "vitest";
import { DocumentShell } from "../document/documentShell";
import { connectSaveFlow } from "../saving/connect";
import { freshDraftDb } from "../saving/testDb";
import { fakeNative, settle } from "../saving/testHarness";
import { loadTextDraft, makeTextDraft, storeTextDraft } from "../saving/textDrafts";
import { saveAdapters } from "./saveAdapters";

const P = "/d/conf.toml";

beforeEach(() => {
  localStorage.clear();
  freshDraftDb();
});

function connected(files: Record<string, string>) {
  const native = fakeNative(files);
  const readTextDocument = vi.fn(async (path: string) => ({ content: (await native.invoke("read_text_file", { path })) as string, encoding: "UTF-8" }));
  const shell = new DocumentShell({ invoke: native.invoke as never, readTextDocument, platform: () => "linux" });
  const controller = connectSaveFlow(shell, { invoke: native.invoke as never, saveDialog: async () => null, adapters: saveAdapters });
  return { native, shell, controller };
}

describe("the save flow inside the page shell", () => {
  it("restores a protected draft when the file opens and counts edits", async () => {
    const { shell, controller } = connected({ [P]: "a = 1\n" });
    await controller.start();
    await storeTextDraft(makeTextDraft({ path: P, kind: "text", baseContent: "a = 1\n", content: "a = 2\n", revision: 4 }));
    await shell.openDocument(P);
    const s = shell.getState();
    expect(s.editorText).toBe("a = 2\n");
    expect(s.savedText).toBe("a = 1\n");
    expect(s.editing).toBe(true);
    expect(controller.getState().notice).not.toBeNull();
    expect(controller.getState().saveState).toMatchObject({ documentId: "file:" + P, phase: "draft-protected", revision: 0 });
    shell.setEditorText("a = 3\n");
    shell.setEditorText("a = 3\n");
    expect(controller.getState().saveState).toMatchObject({ phase: "modified", revision: 1 });
  });

  it("turns a changed disk under unsaved edits into a conflict on focus", async () => {
    const { shell, controller, native } = connected({ [P]: "a = 1\n" });
    await controller.start();
    await shell.openDocument(P);
    shell.toggleEdit();
    shell.setEditorText("a = mine\n");
    native.put(P, "a = theirs\n");
    await shell.reloadOnFocus();
    await settle();
    expect(controller.getState().conflict).toMatchObject({ observedContent: "a = theirs\n", kind: "text" });
    expect(shell.getState().editorText).toBe("a = mine\n");
  });

  it("holds closing for the decision, then closes and gives a new untitled identity", async () => {
    const { shell, controller } = connected({ [P]: "a = 1\n" });
    await controller.start();
    await shell.openDocument(P);
    shell.toggleEdit();
    shell.setEditorText("a = 2\n");
    await shell.closeDocument();
    expect(shell.getState().doc).not.toBeNull();
    expect(controller.getState().decision?.mode).toBe("close");
    await controller.decisionDiscard();
    expect(shell.getState().doc).toBeNull();
    expect(controller.getState().saveState.documentId).toMatch(/^new:/);
    expect((await loadTextDraft(P, "text"))?.content).toBe("a = 2\n");
  });

  it("saves and then reloads on focus without a conflict or a remount", async () => {
    const { shell, controller, native } = connected({ [P]: "a = 1\n" });
    await controller.start();
    await shell.openDocument(P);
    shell.toggleEdit();
    shell.setEditorText("a = 2\n");
    await controller.explicitSave();
    expect(native.text(P)).toBe("a = 2\n");
    const generation = shell.getState().doc!.revision!.generation;
    shell.setEditorText("a = 3\n");
    await shell.reloadOnFocus();
    await settle();
    expect(controller.getState().conflict).toBeNull();
    expect(shell.getState().doc!.revision!.generation).toBe(generation);
  });
});
