import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { documentIdFor } from "../../document/identity";
import { freshDraftDb } from "../../saving/testDb";
import { settle, stopControllers } from "../../saving/testHarness";
import { makeController } from "../saveFlowHarness";
import { loadTextDraft } from "../../saving/textDrafts";

const FROM = "/w/notes.yaml";
const TO = "/w/final.yaml";

beforeEach(() => {
  localStorage.clear();
  freshDraftDb();
});
afterEach(() => {
  stopControllers();
  localStorage.clear();
});

describe("the open document renamed or moved by the sidebar", () => {
  it("keeps its unsaved edits and save state, protects them under the new path and saves there", async () => {
    const { shell, controller, native } = makeController({ [FROM]: "a: 1\n" });
    await controller.start();
    await shell.openText(FROM, "a: 1\n");
    shell.type("a: 2\n");
    await controller.protectDraft("manual-retry");
    expect(controller.getState().saveState.phase).toBe("draft-protected");
    const revision = controller.getState().saveState.revision;

    native.files.set(TO, native.files.get(FROM)!);
    native.files.delete(FROM);
    controller.documentMoved(FROM, TO, () => {
      const doc = shell.state.doc!;
      shell.applySaveUpdate({ doc: { ...doc, path: TO, revision: { ...doc.revision!, documentId: documentIdFor(TO) } } });
    });
    const s = controller.getState().saveState;
    expect(s.documentId).toBe(documentIdFor(TO));
    expect(s.revision).toBe(revision);
    expect(s.phase).not.toBe("clean");
    expect(shell.state.editorText).toBe("a: 2\n");

    await controller.protectDraft("manual-retry");
    await settle();
    expect((await loadTextDraft(TO, "text"))?.content).toBe("a: 2\n");
    await controller.explicitSave();
    expect(native.text(TO)).toBe("a: 2\n");
    expect(native.files.has(FROM)).toBe(false);
    expect(controller.getState().saveState.phase).toBe("saved");
  });

  it("ignores a move of a path that is not the open document", async () => {
    const { shell, controller } = makeController({ [FROM]: "x" });
    await controller.start();
    await shell.openText(FROM, "x");
    let moved = false;
    controller.documentMoved("/elsewhere.yaml", TO, () => (moved = true));
    expect(moved).toBe(false);
    expect(controller.getState().saveState.documentId).toBe(documentIdFor(FROM));
  });
});
