import { beforeEach, describe, expect, it, vi } from "vitest";
import { dbEntries, dbPut } from "./draftDb";
import { freshDraftDb, noDraftDb } from "./testDb";
import {
  deleteUntitledDraft,
  INDEX_KEY,
  listUntitledDraftsLocally,
  loadUntitledDrafts,
  newDraftId,
  OLD_META_KEY,
  OLD_RECORD_KEY,
  OLD_STATE_KEY,
  OLD_TEXT_KEY,
  readUntitledIndex,
  storeUntitledDraft,
  storeUntitledDraftLocally,
  summarizeDraft,
  untitledDbKey,
  untitledDocumentId,
  untitledIdOf,
  untitledLocalKey,
} from "./untitledDrafts";

beforeEach(() => {
  localStorage.clear();
  freshDraftDb();
});

describe("untitled draft ids", () => {
  it("makes time-based ids with random hex", () => {
    expect(newDraftId(36 ** 3)).toMatch(/^1000-[0-9a-f]{8}$/);
    expect(newDraftId()).not.toBe(newDraftId());
  });
  it.each([
    ["new:abc", "abc"],
    ["new:", null],
    ["file:/a", null],
    [undefined, null],
  ])("untitledIdOf(%j) is %j", (docId, id) => expect(untitledIdOf(docId)).toBe(id));
  it("names documents by id", () => expect(untitledDocumentId("x")).toBe("new:x"));
});

describe("untitled drafts in local storage", () => {
  it("stores, keeps the first creation time and lists newest first", () => {
    expect(storeUntitledDraftLocally("a", "first", 100)).toBe(true);
    expect(storeUntitledDraftLocally("b", "second", 200)).toBe(true);
    expect(storeUntitledDraftLocally("a", "first again", 300)).toBe(true);
    const list = listUntitledDraftsLocally();
    expect(list.map((d) => d.id)).toEqual(["a", "b"]);
    expect(list[0]).toMatchObject({ createdAt: 100, updatedAt: 300, content: "first again" });
  });

  it("orders equal update times by creation time, newest first", () => {
    storeUntitledDraftLocally("old", "x", 10);
    storeUntitledDraftLocally("young", "y", 20);
    storeUntitledDraftLocally("old", "x2", 50);
    storeUntitledDraftLocally("young", "y2", 50);
    expect(listUntitledDraftsLocally().map((d) => d.id)).toEqual(["young", "old"]);
  });

  it("refuses blank text and keeps the index entry of an oversized draft", () => {
    expect(storeUntitledDraftLocally("a", "  \n", 1)).toBe(false);
    expect(storeUntitledDraftLocally("big", "x".repeat(5_000_001), 1)).toBe(false);
    expect(readUntitledIndex().drafts.big).toEqual({ createdAt: 1, updatedAt: 1 });
    expect(localStorage.getItem(untitledLocalKey("big"))).toBeNull();
  });

  it("reads a damaged index as empty and drops bad entries", () => {
    localStorage.setItem(INDEX_KEY, "[1,2]");
    expect(readUntitledIndex()).toEqual({ version: 3, drafts: {}, deleted: {} });
    localStorage.setItem(INDEX_KEY, JSON.stringify({ version: 3, drafts: { a: { createdAt: 1, updatedAt: 2 }, b: { createdAt: -1, updatedAt: 2 } }, deleted: { c: "x", d: 4 } }));
    expect(readUntitledIndex()).toEqual({ version: 3, drafts: { a: { createdAt: 1, updatedAt: 2 } }, deleted: { d: 4 } });
  });

  it("skips records that do not match their key", () => {
    storeUntitledDraftLocally("a", "text", 1);
    localStorage.setItem(untitledLocalKey("a"), JSON.stringify({ version: 3, id: "b", content: "t", createdAt: 1, updatedAt: 1 }));
    expect(listUntitledDraftsLocally()).toEqual([]);
  });
});

describe("old-style untitled draft migration", () => {
  it("moves the old record to legacy-v2 and removes the old keys", () => {
    localStorage.setItem(OLD_RECORD_KEY, JSON.stringify({ version: 2, content: "old words", updatedAt: 500 }));
    localStorage.setItem(OLD_TEXT_KEY, "older words");
    const list = listUntitledDraftsLocally();
    expect(list).toEqual([{ version: 3, id: "legacy-v2", content: "old words", createdAt: 500, updatedAt: 500 }]);
    expect(readUntitledIndex().legacyMigratedAt).toBe(500);
    expect(localStorage.getItem(OLD_RECORD_KEY)).toBeNull();
    expect(localStorage.getItem(OLD_TEXT_KEY)).toBeNull();
  });

  it("takes the bare text with its meta time, and nothing once cleared", () => {
    localStorage.setItem(OLD_TEXT_KEY, "bare");
    localStorage.setItem(OLD_META_KEY, JSON.stringify({ updatedAt: 42 }));
    expect(listUntitledDraftsLocally()[0]).toMatchObject({ id: "legacy-v2", content: "bare", updatedAt: 42 });
    localStorage.clear();
    localStorage.setItem(OLD_TEXT_KEY, "bare");
    localStorage.setItem(OLD_STATE_KEY, "cleared");
    expect(listUntitledDraftsLocally()).toEqual([]);
    expect(localStorage.getItem(OLD_TEXT_KEY)).toBeNull();
  });

  it("keeps the old keys and still lists the draft when storage refuses the migration", () => {
    localStorage.setItem(OLD_TEXT_KEY, "keep me");
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const list = listUntitledDraftsLocally();
    set.mockRestore();
    expect(list[0]).toMatchObject({ id: "legacy-v2", content: "keep me" });
    expect(localStorage.getItem(OLD_TEXT_KEY)).toBe("keep me");
  });

  it("migrates an old database draft and deletes its key", async () => {
    await dbPut("new-document", "from the database");
    const list = await loadUntitledDrafts();
    expect(list[0]).toMatchObject({ id: "legacy-v2", content: "from the database" });
    const keys = (await dbEntries()).ok ? ((await dbEntries()) as { value: [string, unknown][] }).value.map(([k]) => k) : [];
    expect(keys).toEqual([untitledDbKey("legacy-v2")]);
  });
});

describe("untitled drafts merged with the database", () => {
  it("adds database-only drafts and the newer copy of each id", async () => {
    storeUntitledDraftLocally("a", "local a", 100);
    await storeUntitledDraft({ version: 3, id: "a", content: "db a newer", createdAt: 100, updatedAt: 200 });
    await storeUntitledDraft({ version: 3, id: "b", content: "db only", createdAt: 50, updatedAt: 150 });
    const list = await loadUntitledDrafts();
    expect(list.map((d) => [d.id, d.content])).toEqual([
      ["a", "db a newer"],
      ["b", "db only"],
    ]);
    expect(readUntitledIndex().drafts).toEqual({ a: { createdAt: 100, updatedAt: 200 }, b: { createdAt: 50, updatedAt: 150 } });
  });

  it("drops and deletes database copies a tombstone made stale, keeps later edits", async () => {
    const now = vi.spyOn(Date, "now").mockReturnValue(1000);
    storeUntitledDraftLocally("gone", "text", 900);
    await storeUntitledDraft({ version: 3, id: "gone", content: "text", createdAt: 900, updatedAt: 1000 });
    await storeUntitledDraft({ version: 3, id: "back", content: "edited later", createdAt: 900, updatedAt: 1001 });
    await deleteUntitledDraft("gone");
    await deleteUntitledDraft("back");
    now.mockRestore();
    await dbPut(untitledDbKey("gone"), { version: 3, id: "gone", content: "text", createdAt: 900, updatedAt: 1000 });
    const list = await loadUntitledDrafts();
    expect(list.map((d) => d.id)).toEqual([]);
    await dbPut(untitledDbKey("back"), { version: 3, id: "back", content: "edited later", createdAt: 900, updatedAt: 1001 });
    await dbPut(untitledDbKey("gone"), { version: 3, id: "gone", content: "text", createdAt: 900, updatedAt: 1000 });
    expect((await loadUntitledDrafts()).map((d) => d.id)).toEqual(["back"]);
    const entries = await dbEntries();
    expect(entries.ok && entries.value.map(([k]) => k)).toEqual([untitledDbKey("back")]);
  });

  it("answers the local list without a database", async () => {
    noDraftDb();
    storeUntitledDraftLocally("a", "x", 1);
    expect(await storeUntitledDraft({ version: 3, id: "a", content: "x", createdAt: 1, updatedAt: 1 })).toBe(false);
    expect((await loadUntitledDrafts()).map((d) => d.id)).toEqual(["a"]);
  });
});

describe("summarizeDraft", () => {
  it.each([
    ["# Plan for *May*\n\nbody", "Plan for May"],
    ["![shot](data:image/png;base64,AAAA)\nThe quick brown fox jumps over the lazy dog", "The quick brown fox "],
    ["## [Link](http://x) and `code` ##", "Link and code"],
    ["- item one\n- item two", "item one item two"],
  ])("titles %j as %j", (content, title) => {
    expect(summarizeDraft({ id: "i", content, createdAt: 1, updatedAt: 2 }).title).toBe(title);
  });
  it("counts visible characters without data URIs and estimates bytes", () => {
    const content = "中文 ab\n![x](data:image/png;base64,QUJD)";
    const s = summarizeDraft({ id: "i", content, createdAt: 1, updatedAt: 2 });
    expect(s.chars).toBe(Array.from("中文ab![x]()").length);
    expect(s.bytes).toBe(content.length * 2);
  });
});
