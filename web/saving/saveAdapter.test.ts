import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CurrentDocument } from "../document/documentShell";
import { fingerprintText } from "../base/fingerprint";
import { documentIdFor } from "../document/identity";
import type { SaveAdapter, SaveCore } from "./saveAdapter";
import { freshDraftDb } from "./testDb";
import { makeSaveController, settle, stopControllers } from "./testHarness";
import { loadTextDraft } from "./textDrafts";

// The core knows no kind of document: an adapter for a kind it has never seen gets draft protection,
// explicit saves and conflicts through it alone.

const P = "/home/u/accounts.ledger";

// A ledger keeps its text in the adapter, not in the shell's editor.
class LedgerAdapter implements SaveAdapter {
  readonly kinds = ["ledger"];
  content = "";
  base = "";

  constructor(private readonly core: SaveCore) {}

  text() {
    return { kind: "text" as const, content: this.content, base: this.base, dirty: this.content !== this.base };
  }

  edit(content: string): void {
    this.content = content;
    this.core.noteEdit("editor");
  }

  async save(doc: CurrentDocument | null): Promise<void> {
    if (!doc) return;
    const core = this.core;
    const op = core.startOperation();
    const content = this.content;
    if (!(await core.protectForSave(op, "ledger save FAILED:"))) return;
    const expected = await core.checkDiskBeforeSave(doc.path, op.documentId, "text", this.base);
    if (expected === null || !(await core.safeWriteText({ documentId: op.documentId, path: doc.path, kind: "text", content, expectedContent: expected }))) {
      core.finish(op, false);
      return;
    }
    this.base = content;
    core.noteWritten(doc.path, fingerprintText(content));
    core.finish(op, true);
  }
}

async function openedLedger(disk: string, deps: Parameters<typeof makeSaveController>[2] = {}) {
  let ledger: LedgerAdapter | null = null;
  const h = makeSaveController([(core) => (ledger = new LedgerAdapter(core))], { [P]: disk }, deps);
  await h.controller.start();
  ledger!.content = ledger!.base = disk;
  const doc = { path: P, kind: "ledger", content: "", revision: { documentId: documentIdFor(P), fingerprint: fingerprintText(disk), generation: 1, requestId: "open:1" } };
  h.shell.applySaveUpdate({ doc: doc as unknown as CurrentDocument });
  return { ...h, ledger: ledger! };
}

beforeEach(() => {
  localStorage.clear();
  freshDraftDb();
});
afterEach(() => {
  stopControllers();
  vi.useRealTimers();
});

describe("a save adapter for a kind the core has never seen", () => {
  it("has its edits protected as a draft by the core's pacing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const { controller, ledger } = await openedLedger("rent 10\n");
    ledger.edit("rent 12\n");
    expect(controller.hasUnsavedChanges()).toBe(true);
    expect(controller.getState().protection).toBe("pending");
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(controller.getState().protection).toBe("protected");
    expect(controller.getState().saveState.phase).toBe("draft-protected");
    expect(await loadTextDraft(P, "text")).toMatchObject({ content: "rent 12\n", baseContent: "rent 10\n" });
  });

  it("is asked for the explicit save, which the core's steps carry to the disk", async () => {
    const { controller, ledger, native } = await openedLedger("rent 10\n");
    ledger.edit("rent 12\n");
    await controller.explicitSave();
    expect(native.text(P)).toBe("rent 12\n");
    expect(native.calls.find((c) => c.name === "safe_write_text_file")!.args).toEqual({ path: P, content: "rent 12\n", expectedContent: "rent 10\n" });
    expect(controller.getState().saveState.phase).toBe("saved");
    expect(controller.hasUnsavedChanges()).toBe(false);
  });

  it.each([
    ["a save that wrote the edits", false, ["ledger"]],
    ["a save that met a conflict", true, []],
  ])("reports %s as an edit of its kind only when it succeeded", async (_what, changedOnDisk, reported) => {
    const savedEdits = vi.fn();
    const { controller, ledger, native } = await openedLedger("rent 10\n", { savedEdits });
    ledger.edit("rent 12\n");
    if (changedOnDisk) native.put(P, "rent 11\n");
    await controller.explicitSave();
    expect(savedEdits.mock.calls.map(([kind]) => kind)).toEqual(reported);
  });

  it("gets a conflict, not a write, when another program changed the file", async () => {
    const { controller, ledger, native } = await openedLedger("rent 10\n");
    ledger.edit("rent 12\n");
    native.put(P, "rent 11\n");
    await controller.explicitSave();
    expect(native.text(P)).toBe("rent 11\n");
    expect(controller.getState().conflict).toMatchObject({ path: P, kind: "text", observedContent: "rent 11\n" });
    expect((await loadTextDraft(P, "text"))?.content).toBe("rent 12\n");
  });
});
