import { beforeEach, describe, expect, it, vi } from "vitest";
import { dbGet, dbPut } from "./draftDb";
import { fingerprintText } from "./index";
import { makeOfficeDraft, loadOfficeDraft, storeOfficeDraft, validateOfficeDraft, deleteOfficeDraft } from "./officeDrafts";
import { brokenDraftDb, freshDraftDb, noDraftDb } from "./testDb";
import {
  deleteTextDraft,
  deleteTextDraftLocally,
  legacyDraftDbKey,
  legacyDraftLocalKey,
  loadTextDraft,
  makeTextDraft,
  storeTextDraft,
  storeTextDraftLocally,
  textDraftDbKey,
  textDraftLocalKey,
  validateTextDraft,
} from "./textDrafts";

beforeEach(() => {
  localStorage.clear();
  freshDraftDb();
});

function draft(over: Partial<Parameters<typeof makeTextDraft>[0]> = {}) {
  return makeTextDraft({ path: "/d/a.txt", kind: "text", baseContent: "base", content: "edited", ...over });
}

describe("fingerprintText", () => {
  it.each([
    ["", "fnv1a32:811c9dc5:0"],
    ["abc", "fnv1a32:1a47e90b:3"],
  ])("of %j is %s", (text, fp) => expect(fingerprintText(text)).toBe(fp));
  it("counts UTF-8 bytes", () => expect(fingerprintText("中").endsWith(":3")).toBe(true));
});

describe("text draft validation", () => {
  const good = () => ({ ...draft({ updatedAt: 10, revision: 2 }) }) as Record<string, unknown>;
  it("accepts a well-formed draft", () => expect(validateTextDraft(good())).not.toBeNull());
  it.each<[string, (d: Record<string, unknown>) => void]>([
    ["one extra key", (d) => (d.extra = 1)],
    ["a missing key", (d) => delete d.revision],
    ["another version", (d) => (d.version = 1)],
    ["a path not in NFC", (d) => ((d.path = "/d/Cafe\u0301.txt"), (d.identity = "text:/d/Cafe\u0301.txt"))],
    ["an unknown kind", (d) => ((d.kind = "pdf"), (d.identity = "pdf:/d/a.txt"))],
    ["an identity that does not match", (d) => (d.identity = "text:/d/b.txt")],
    ["a negative time", (d) => (d.updatedAt = -1)],
    ["a fractional revision", (d) => (d.revision = 1.5)],
    ["content that is not text", (d) => (d.content = 5)],
  ])("refuses %s", (_n, spoil) => {
    const d = good();
    spoil(d);
    expect(validateTextDraft(d)).toBeNull();
  });
  it("checks the expected path and kind", () => {
    expect(validateTextDraft(good(), { path: "/d/b.txt" })).toBeNull();
    expect(validateTextDraft(good(), { kind: "markdown" })).toBeNull();
    expect(validateTextDraft(good(), { path: "/d/a.txt", kind: "text" })).not.toBeNull();
  });
  it("builds NFC paths and identities", () => {
    const d = makeTextDraft({ path: "/d/Cafe\u0301.md", kind: "markdown", baseContent: "", content: "x" });
    expect(d.path).toBe("/d/Caf\u00e9.md");
    expect(d.identity).toBe("markdown:/d/Caf\u00e9.md");
    expect(d.revision).toBe(0);
  });
  it("gives later drafts later times even when the clock goes back", () => {
    const now = vi.spyOn(Date, "now").mockReturnValue(5_000_000);
    const a = draft();
    now.mockReturnValue(1_000);
    const b = draft();
    now.mockRestore();
    expect(b.updatedAt).toBeGreaterThan(a.updatedAt);
  });
});

describe("text draft stores", () => {
  it("stores in both and loads it back", async () => {
    const d = draft({ revision: 3 });
    expect(storeTextDraftLocally(d)).toBe(true);
    expect(await storeTextDraft(d)).toBe(true);
    expect(await loadTextDraft("/d/a.txt", "text")).toEqual(d);
    expect(await loadTextDraft("/d/a.txt", "react")).toBeNull();
  });

  it("loads either store alone", async () => {
    const d = draft();
    await storeTextDraft(d);
    expect(await loadTextDraft("/d/a.txt", "text")).toEqual(d);
    await deleteTextDraft("/d/a.txt", "text");
    storeTextDraftLocally(d);
    expect(await loadTextDraft("/d/a.txt", "text")).toEqual(d);
    noDraftDb();
    expect(await loadTextDraft("/d/a.txt", "text")).toEqual(d);
    brokenDraftDb();
    expect(await loadTextDraft("/d/a.txt", "text")).toEqual(d);
  });

  it("takes the higher revision of one session whatever the store", async () => {
    const older = draft({ content: "three", revision: 3, updatedAt: 1000 });
    const newer = draft({ content: "five", revision: 5, updatedAt: 2000 });
    storeTextDraftLocally(older);
    await storeTextDraft(newer);
    expect((await loadTextDraft("/d/a.txt", "text"))?.content).toBe("five");
    storeTextDraftLocally(newer);
    await storeTextDraft(older);
    expect((await loadTextDraft("/d/a.txt", "text"))?.content).toBe("five");
  });

  it("lets the newest work win over a higher revision of an earlier session", async () => {
    // Yesterday's session reached revision 50; today's restarted at 0 and its local write failed.
    storeTextDraftLocally(draft({ content: "yesterday", revision: 50, updatedAt: 1_000 }));
    await storeTextDraft(draft({ content: "today", revision: 2, updatedAt: 90_000 }));
    expect((await loadTextDraft("/d/a.txt", "text"))?.content).toBe("today");
  });

  it("breaks equal times by revision, then keeps the local copy", async () => {
    storeTextDraftLocally(draft({ content: "local", revision: 4, updatedAt: 7 }));
    await storeTextDraft(draft({ content: "db", revision: 4, updatedAt: 7 }));
    expect((await loadTextDraft("/d/a.txt", "text"))?.content).toBe("local");
    await storeTextDraft(draft({ content: "db", revision: 5, updatedAt: 7 }));
    expect((await loadTextDraft("/d/a.txt", "text"))?.content).toBe("db");
  });

  it("keeps a draft over the size guard in the database only and drops the older local copy", async () => {
    storeTextDraftLocally(draft({ content: "small and old", revision: 9, updatedAt: 1 }));
    const big = draft({ content: "x".repeat(6_000_000), revision: 1 });
    expect(storeTextDraftLocally(big)).toBe(false);
    expect(localStorage.getItem(textDraftLocalKey("text:/d/a.txt"))).toBeNull();
    expect(await storeTextDraft(big)).toBe(true);
    expect((await loadTextDraft("/d/a.txt", "text"))?.content.length).toBe(6_000_000);
  });

  it("answers false when local storage is full, and the database still protects", async () => {
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const d = draft();
    expect(storeTextDraftLocally(d)).toBe(false);
    set.mockRestore();
    expect(await storeTextDraft(d)).toBe(true);
    expect((await loadTextDraft("/d/a.txt", "text"))?.content).toBe("edited");
  });

  it("answers false without a database", async () => {
    noDraftDb();
    expect(await storeTextDraft(draft())).toBe(false);
  });

  it("ignores corrupt and foreign values", async () => {
    localStorage.setItem(textDraftLocalKey("text:/d/a.txt"), "{not json");
    await dbPut(textDraftDbKey("text:/d/a.txt"), { ...draft(), extra: true });
    expect(await loadTextDraft("/d/a.txt", "text")).toBeNull();
    localStorage.setItem(textDraftLocalKey("text:/d/a.txt"), JSON.stringify({ ...draft(), kind: "markdown" }));
    expect(await loadTextDraft("/d/a.txt", "text")).toBeNull();
  });

  it("keeps the legacy Markdown record in step and reads it as revision 0", async () => {
    const md = makeTextDraft({ path: "/d/n.md", kind: "markdown", baseContent: "b", content: "c", revision: 4, updatedAt: 50 });
    storeTextDraftLocally(md);
    await storeTextDraft(md);
    expect(JSON.parse(localStorage.getItem(legacyDraftLocalKey("/d/n.md"))!)).toEqual({ version: 1, path: "/d/n.md", baseContent: "b", content: "c", updatedAt: 50 });
    expect((await dbGet(legacyDraftDbKey("/d/n.md"))).ok).toBe(true);
    localStorage.removeItem(textDraftLocalKey("markdown:/d/n.md"));
    await deleteTextDraft("/d/n.md", "markdown");
    const loaded = await loadTextDraft("/d/n.md", "markdown");
    expect(loaded).toMatchObject({ kind: "markdown", revision: 0, content: "c", identity: "markdown:/d/n.md" });
    deleteTextDraftLocally("/d/n.md", "markdown");
    await dbPut(legacyDraftDbKey("/d/n.md"), { version: 1, path: "/d/n.md", baseContent: "b", content: "from db", updatedAt: 60 });
    expect((await loadTextDraft("/d/n.md", "markdown"))?.content).toBe("from db");
  });

  it("deletes both keys of a Markdown draft", async () => {
    const md = makeTextDraft({ path: "/d/n.md", kind: "markdown", baseContent: "b", content: "c" });
    storeTextDraftLocally(md);
    await storeTextDraft(md);
    deleteTextDraftLocally("/d/n.md", "markdown");
    await deleteTextDraft("/d/n.md", "markdown");
    expect(localStorage.length).toBe(0);
    expect(await loadTextDraft("/d/n.md", "markdown")).toBeNull();
  });
});

describe("office drafts", () => {
  const bytes = (...b: number[]) => new Uint8Array(b);
  it("round-trips copies of the bytes", async () => {
    const base = bytes(80, 75, 3, 4);
    const d = makeOfficeDraft({ path: "/d/r.docx", kind: "docx", baseBytes: base, contentBytes: bytes(1, 2, 3), revision: 2 });
    base[0] = 0;
    expect(await storeOfficeDraft(d)).toBe(true);
    const loaded = await loadOfficeDraft("/d/r.docx", "docx");
    expect(Array.from(loaded!.baseBytes)).toEqual([80, 75, 3, 4]);
    expect(Array.from(loaded!.contentBytes)).toEqual([1, 2, 3]);
    expect(await loadOfficeDraft("/d/r.docx", "pptx")).toBeNull();
    await deleteOfficeDraft("/d/r.docx", "docx");
    expect(await loadOfficeDraft("/d/r.docx", "docx")).toBeNull();
  });
  it("refuses empty packages, other kinds and a missing database", async () => {
    const d = makeOfficeDraft({ path: "/d/r.xlsx", kind: "sheet", baseBytes: bytes(1), contentBytes: bytes(2) });
    expect(validateOfficeDraft({ ...d, contentBytes: new Uint8Array(0) })).toBeNull();
    expect(validateOfficeDraft({ ...d, kind: "pdf", identity: "pdf:/d/r.xlsx" })).toBeNull();
    noDraftDb();
    expect(await storeOfficeDraft(d)).toBe(false);
    expect(await loadOfficeDraft("/d/r.xlsx", "sheet")).toBeNull();
  });
});
