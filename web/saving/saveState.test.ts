import { describe, expect, it } from "vitest";
import { initialSaveState, saveStateReducer, type SaveEvent, type SaveState } from "./saveState";

const D = "file:/a.md";

function run(events: SaveEvent[], start: SaveState = initialSaveState(D)): SaveState {
  return events.reduce(saveStateReducer, start);
}

describe("saveStateReducer", () => {
  it("starts clean at revision 0", () => {
    expect(initialSaveState(D)).toEqual({ documentId: D, phase: "clean", revision: 0, operationId: null, savingRevision: null });
    expect(initialSaveState("new:x", "draft-protected").phase).toBe("draft-protected");
  });

  it.each<[string, SaveEvent[], Partial<SaveState>]>([
    ["an edit modifies and counts", [{ type: "edit", documentId: D }], { phase: "modified", revision: 1 }],
    ["a draft restore counts as protected", [{ type: "restore-draft", documentId: D }], { phase: "draft-protected", revision: 1 }],
    [
      "protection of the current revision",
      [{ type: "edit", documentId: D }, { type: "draft-protected", documentId: D, revision: 1 }],
      { phase: "draft-protected" },
    ],
    [
      "protection of an older revision is ignored",
      [{ type: "edit", documentId: D }, { type: "edit", documentId: D }, { type: "draft-protected", documentId: D, revision: 1 }],
      { phase: "modified", revision: 2 },
    ],
    [
      "an edit during a save ends it modified",
      [
        { type: "edit", documentId: D },
        { type: "edit", documentId: D },
        { type: "edit", documentId: D },
        { type: "edit", documentId: D },
        { type: "save-start", documentId: D, operationId: 7 },
        { type: "edit", documentId: D },
        { type: "save-success", documentId: D, operationId: 7 },
      ],
      { phase: "modified", revision: 5, operationId: null, savingRevision: null },
    ],
    [
      "a save without edits meanwhile ends saved",
      [{ type: "edit", documentId: D }, { type: "save-start", documentId: D, operationId: 1 }, { type: "save-success", documentId: D, operationId: 1 }],
      { phase: "saved", revision: 1 },
    ],
    [
      "a stale save success changes nothing",
      [{ type: "save-start", documentId: D, operationId: 1 }, { type: "save-success", documentId: D, operationId: 2 }],
      { phase: "saving", operationId: 1, savingRevision: 0 },
    ],
    [
      "an edit after a failure stays failed",
      [{ type: "save-start", documentId: D, operationId: 1 }, { type: "save-failure", documentId: D, operationId: 1 }, { type: "edit", documentId: D }],
      { phase: "failed", revision: 1 },
    ],
    [
      "a cancelled save returns to its phase",
      [{ type: "edit", documentId: D }, { type: "save-start", documentId: D, operationId: 3 }, { type: "save-cancel", documentId: D, operationId: 3, phase: "modified" }],
      { phase: "modified", operationId: null },
    ],
    [
      "autosave success only for the current revision",
      [{ type: "edit", documentId: D }, { type: "source-autosave-success", documentId: D, revision: 0 }],
      { phase: "modified" },
    ],
    [
      "autosave success of the current revision",
      [{ type: "edit", documentId: D }, { type: "source-autosave-success", documentId: D, revision: 1 }],
      { phase: "saved" },
    ],
    ["events of another document are ignored", [{ type: "edit", documentId: "file:/b.md" }], { phase: "clean", revision: 0 }],
    [
      "a first save names the new file",
      [{ type: "edit", documentId: D }, { type: "save-start", documentId: D, operationId: 1 }, { type: "save-success", documentId: D, operationId: 1, savedDocumentId: "file:/c.md" }],
      { documentId: "file:/c.md", phase: "saved" },
    ],
    ["a switch starts over", [{ type: "edit", documentId: D }, { type: "switch-document", documentId: "file:/b.md" }], { documentId: "file:/b.md", revision: 0, phase: "clean" }],
    ["a rename keeps the state", [{ type: "edit", documentId: D }, { type: "reidentify-document", documentId: D, nextDocumentId: "file:/z.md" }], { documentId: "file:/z.md", revision: 1 }],
    ["a rename of another document is ignored", [{ type: "reidentify-document", documentId: "file:/q", nextDocumentId: "file:/z.md" }], { documentId: D }],
  ])("%s", (_name, events, expected) => {
    expect(run(events)).toMatchObject(expected);
  });
});
