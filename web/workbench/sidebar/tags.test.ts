import { describe, expect, it } from "vitest";
import {
  emptyTagIndex,
  moveFileTags,
  parseTagIndex,
  serializeTagIndex,
  setFileTags,
  splitTagInput,
  statusFor,
  suggestTags,
  tagCounts,
  tagsOf,
} from "./tags";

const st = (name: string, size = 10, mtime = 100) => ({ name, size, mtime });

describe("reading tags.json", () => {
  it.each([
    ["empty text (never written)", "", false],
    ["blank text", "  \n", false],
    ["not JSON", "{ tags: [", true],
    ["a list", "[]", true],
    ["a number", "3", true],
    ["null", "null", true],
  ])("%s gives the empty index", (_what, text, lossy) => {
    expect(parseTagIndex(text)).toEqual({ index: emptyTagIndex(), lossy });
  });

  it("cleans a hand-edited index field by field", () => {
    const text = JSON.stringify({
      version: 7,
      tags: ["work", " ", "work", 3, "home"],
      files: {
        "/a.md": { tags: [" work ", "", "work", "x"], name: "a.md", size: 12, mtime: 5 },
        "/b.md": { tags: ["  "] },
        "/c.md": { tags: ["y"], name: 4, size: "big" },
      },
    });
    expect(parseTagIndex(text)).toEqual({
      index: {
        version: 1,
        tags: ["work", "home"],
        files: {
          "/a.md": { tags: ["work", "x"], name: "a.md", size: 12, mtime: 5 },
          "/c.md": { tags: ["y"], name: "c.md", size: -1, mtime: -1 },
        },
      },
      lossy: false,
    });
  });

  it.each([
    ["files as a list", { tags: ["a"], files: [] }],
    ["an entry without a tag list", { tags: ["a"], files: { "/a.md": { tags: "a" } } }],
    ["an entry that is a list", { files: { "/a.md": ["a"] } }],
    ["tags as text", { tags: "a", files: {} }],
  ])("marks %s as lossy, so it is kept aside before a write", (_what, raw) => {
    expect(parseTagIndex(JSON.stringify(raw)).lossy).toBe(true);
  });

  it("writes two-space JSON that reads back the same", () => {
    const index = setFileTags(emptyTagIndex(), "/a.md", ["x"], st("a.md"));
    const text = serializeTagIndex(index);
    expect(text).toContain('\n  "tags": [');
    expect(parseTagIndex(text)).toEqual({ index, lossy: false });
  });
});

describe("setting tags", () => {
  it("trims, drops blanks and repeats, and adds new names after the known ones", () => {
    let index = { ...emptyTagIndex(), tags: ["b"] };
    index = setFileTags(index, "/p/a.md", [" a ", "", "b", "a", "c"], st("a.md"));
    expect(index.files["/p/a.md"]).toEqual({ tags: ["a", "b", "c"], name: "a.md", size: 10, mtime: 100 });
    expect(index.tags).toEqual(["b", "a", "c"]);
  });

  it("removes the entry when no tag is left, and keeps the names", () => {
    let index = setFileTags(emptyTagIndex(), "/a.md", ["x"], st("a.md"));
    index = setFileTags(index, "/a.md", ["  "], st("a.md"));
    expect(index.files).toEqual({});
    expect(index.tags).toEqual(["x"]);
    expect(tagCounts(index, ["/a.md"])).toEqual([{ tag: "x", count: 0 }]);
  });

  it("finds an entry written in another Unicode form and replaces it", () => {
    let index = setFileTags(emptyTagIndex(), "/cafe\u0301.md", ["x"], st("n"));
    expect(tagsOf(index, "/caf\u00e9.md")).toEqual(["x"]);
    index = setFileTags(index, "/caf\u00e9.md", ["y"], st("n"));
    expect(Object.keys(index.files)).toEqual(["/caf\u00e9.md"]);
  });

  it("carries tags to a new path with the new status, and does nothing for an untagged file", () => {
    const index = setFileTags(emptyTagIndex(), "/a/r.md", ["x", "y"], st("r.md", 1, 1));
    const moved = moveFileTags(index, "/a/r.md", "/b/r 2.md", st("r 2.md", 9, 9))!;
    expect(moved.files).toEqual({ "/b/r 2.md": { tags: ["x", "y"], name: "r 2.md", size: 9, mtime: 9 } });
    expect(moveFileTags(index, "/none.md", "/x.md", st("x.md"))).toBeNull();
  });

  it("takes a file's status from stat_files, else its base name and -1", () => {
    const stats = [{ path: "/a.md", name: "a.md", size: 3, mtime: 4 }];
    expect(statusFor("/a.md", stats)).toEqual({ name: "a.md", size: 3, mtime: 4 });
    expect(statusFor("/gone/b.md", stats)).toEqual({ name: "b.md", size: -1, mtime: -1 });
  });
});

describe("counts, suggestions and input", () => {
  it("counts visible files per tag, by count then name in code-unit order", () => {
    let index = { ...emptyTagIndex(), tags: ["zeta", "Beta", "alpha"] };
    index = setFileTags(index, "/1.md", ["alpha", "zeta"], st("1.md"));
    index = setFileTags(index, "/2.md", ["zeta"], st("2.md"));
    index = setFileTags(index, "/hidden.md", ["alpha", "Beta"], st("h"));
    expect(tagCounts(index, ["/1.md", "/2.md", "/2.md"])).toEqual([
      { tag: "zeta", count: 2 },
      { tag: "alpha", count: 1 },
      { tag: "Beta", count: 0 },
    ]);
  });

  it("suggests the parent folder and index tags found in the name, known names first", () => {
    const index = { ...emptyTagIndex(), tags: ["report", "2024", "Budget", "other"] };
    expect(suggestTags(index, "/work/Q1/budget-report-2024.md", [], 6)).toEqual(["report", "2024", "Budget", "Q1"]);
    expect(suggestTags(index, "/work/report/report.md", ["report"], 6)).toEqual([]);
    expect(suggestTags({ ...index, tags: ["Q1", "report"] }, "/w/Q1/report.md", [], 1)).toEqual(["Q1"]);
  });

  it.each([
    ["a b", ["a", "b"]],
    ["a,b，c  d", ["a", "b", "c", "d"]],
    [" , ，", []],
    ["x x", ["x"]],
  ])("splits %j", (text, want) => {
    expect(splitTagInput(text)).toEqual(want);
  });
});
