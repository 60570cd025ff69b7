import { beforeEach, describe, expect, it } from "vitest";
import {
  applyPathChange,
  assignToFolder,
  clearUnpinned,
  createFolder,
  deleteFolder,
  FOLDER_SORT_KEY,
  loadFolderSorts,
  loadPinned,
  PINNED_KEY,
  removeRecent,
  renameFolder,
  reorderRecent,
  togglePin,
  type SidebarFolder,
} from "./model";
import { buildLinkedTree, listingOf, type LinkedFile, type TreeNode } from "./linkedTree";
import { planRename } from "./rename";
import { ambiguousNames, applyFilter, kindCounts, parentLabel, visibleFiles } from "./visible";
import { emptyTagIndex, setFileTags } from "./tags";

const entry = (path: string) => ({ path, name: path.split("/").pop()! });
const recentOf = (...paths: string[]) => paths.map(entry);
const paths = (list: { path: string }[]) => list.map((e) => e.path);
const userFolder = (id: string, ...ps: string[]): SidebarFolder => ({ id, name: id, paths: ps, collapsed: false });

// "é" written decomposed, as many other systems store it, and composed, as typed here.
const NFD = "/docs/cafe\u0301.md";
const NFC = "/docs/caf\u00e9.md";

describe("stored pins and sort modes", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["not JSON", "{oops", []],
    ["not a list", '{"a":1}', []],
    ["mixed entries", '["/a.md", 3, null, "/b.md", {"p":1}]', ["/a.md", "/b.md"]],
  ])("pins from %s", (_what, raw, want) => {
    localStorage.setItem(PINNED_KEY, raw);
    expect(loadPinned()).toEqual(want);
  });

  it("keeps only known sort modes", () => {
    localStorage.setItem(FOLDER_SORT_KEY, JSON.stringify({ a: "mtime-desc", b: "newest", c: 3, d: "ctime-asc" }));
    expect(loadFolderSorts()).toEqual({ a: "mtime-desc", d: "ctime-asc" });
    localStorage.setItem(FOLDER_SORT_KEY, '["name-asc"]');
    expect(loadFolderSorts()).toEqual({});
  });
});

describe("recent list operations", () => {
  it("removes an entry from the list and from its user folder, matching NFC", () => {
    const out = removeRecent({ recent: recentOf("/a.md", NFD), folders: [userFolder("f", NFD, "/a.md")] }, NFC);
    expect(paths(out.recent)).toEqual(["/a.md"]);
    expect(out.folders[0].paths).toEqual(["/a.md"]);
  });

  it("clears the unpinned entries, from folders too, and changes nothing when all are pinned", () => {
    const lists = { recent: recentOf("/a.md", "/b.md", "/c.md"), folders: [userFolder("f", "/a.md", "/b.md")], pinned: ["/b.md"] };
    const out = clearUnpinned(lists);
    expect(paths(out.recent)).toEqual(["/b.md"]);
    expect(out.folders[0].paths).toEqual(["/b.md"]);
    expect(out.removed).toEqual(["/a.md", "/c.md"]);
    const all = { ...lists, pinned: ["/a.md", "/b.md", "/c.md"] };
    const same = clearUnpinned(all);
    expect(same.recent).toBe(all.recent);
    expect(same.removed).toEqual([]);
  });

  it.each([
    ["before another", "/c.md", "/a.md", ["/c.md", "/a.md", "/b.md"]],
    ["to the end without a target", "/a.md", null, ["/b.md", "/c.md", "/a.md"]],
    ["to the end when the target is unknown", "/a.md", "/zzz.md", ["/b.md", "/c.md", "/a.md"]],
    ["before the following entry (no change)", "/a.md", "/b.md", ["/a.md", "/b.md", "/c.md"]],
  ])("reorders %s", (_what, path, before, want) => {
    expect(paths(reorderRecent(recentOf("/a.md", "/b.md", "/c.md"), path, before))).toEqual(want);
  });

  it("toggles pins in pinning order, matching NFC", () => {
    expect(togglePin(["/a.md"], "/b.md")).toEqual(["/a.md", "/b.md"]);
    expect(togglePin(["/a.md", NFD], NFC)).toEqual(["/a.md"]);
  });
});

describe("user folders", () => {
  it("creates folders with fresh ids in the documented form", () => {
    const { folders, id } = createFolder([], "New Folder", 1_700_000_000_000);
    expect(id).toMatch(/^f[0-9a-z]+[0-9a-z]{5}$/);
    expect(id.startsWith("f" + (1_700_000_000_000).toString(36))).toBe(true);
    expect(folders).toEqual([{ id, name: "New Folder", paths: [], collapsed: false }]);
  });

  it("renames with trimming; a blank name changes nothing", () => {
    const folders = [userFolder("f")];
    expect(renameFolder(folders, "f", "  Work ")[0].name).toBe("Work");
    expect(renameFolder(folders, "f", "   ")).toBe(folders);
  });

  it("puts a file in at most one folder, and returns it to the recent list on deletion", () => {
    let folders = [userFolder("a", "/x.md"), userFolder("b"), { ...userFolder("l"), linkedPath: "/disk" }];
    folders = assignToFolder(folders, "/x.md", "b");
    expect(folders.map((f) => f.paths)).toEqual([[], ["/x.md"], []]);
    folders = assignToFolder(folders, "/x.md", null);
    expect(folders.map((f) => f.paths)).toEqual([[], [], []]);
    expect(deleteFolder(folders, "b").map((f) => f.id)).toEqual(["a", "l"]);
  });
});

describe("path bookkeeping", () => {
  it("moves the recent entry, folder membership and pin to the new path", () => {
    const out = applyPathChange(
      { recent: recentOf("/a/report.md", "/b.md"), folders: [userFolder("f", "/a/report.md")], pinned: ["/a/report.md"] },
      "/a/report.md",
      "/a/final.md",
    );
    expect(out.recent).toEqual([{ path: "/a/final.md", name: "final.md" }, { path: "/b.md", name: "b.md" }]);
    expect(out.folders[0].paths).toEqual(["/a/final.md"]);
    expect(out.pinned).toEqual(["/a/final.md"]);
  });

  it("finds the old path in NFC and keeps one entry when the new path was already listed", () => {
    const out = applyPathChange({ recent: recentOf("/x/n.md", NFD), folders: [], pinned: [NFD] }, NFC, "/x/n.md");
    expect(paths(out.recent)).toEqual(["/x/n.md"]);
    expect(out.pinned).toEqual(["/x/n.md"]);
  });
});

describe("rename names", () => {
  it.each([
    ["final", { type: "rename", name: "final.md", target: "/d/final.md" }],
    ["final.txt", { type: "rename", name: "final.txt", target: "/d/final.txt" }],
    ["  final  ", { type: "rename", name: "final.md", target: "/d/final.md" }],
    ["report.md", { type: "same" }],
    ["report", { type: "same" }],
    ["", { type: "error", reason: "empty" }],
    ["   ", { type: "error", reason: "empty" }],
    ["a:b", { type: "error", reason: "bad-char" }],
    ["../x", { type: "error", reason: "bad-char" }],
    ["a\\b", { type: "error", reason: "bad-char" }],
    ["cafe\u0301", { type: "rename", name: "caf\u00e9.md", target: "/d/caf\u00e9.md" }],
  ])("report.md renamed to %j", (typed, want) => {
    expect(planRename("/d/report.md", typed)).toEqual(want);
  });

  it("keeps no extension for names without one, and joins Windows paths with a backslash", () => {
    expect(planRename("/d/Makefile", "Build")).toEqual({ type: "rename", name: "Build", target: "/d/Build" });
    expect(planRename("/d/.env", "prod")).toEqual({ type: "rename", name: "prod", target: "/d/prod" });
    expect(planRename("C:\\Docs\\a.md", "b")).toEqual({ type: "rename", name: "b.md", target: "C:\\Docs\\b.md" });
    expect(planRename("/top.md", "low")).toEqual({ type: "rename", name: "low.md", target: "/low.md" });
  });
});

const file = (path: string, mtime = 0, ctime = 0): LinkedFile => ({ path, name: path.split("/").pop()!, mtime, ctime });

function shape(nodes: TreeNode[]): unknown[] {
  return nodes.map((n) => (n.type === "file" ? n.file.name : { [n.folder.name + ":" + n.folder.fileCount]: shape(n.folder.children) }));
}

describe("linked folder listings and tree", () => {
  it("keeps openable files only", () => {
    const l = listingOf({
      entries: [
        { name: "a.md", path: "/r/a.md", is_dir: false, mtime: 5, ctime: 1 },
        { name: "blob.bin", path: "/r/blob.bin", is_dir: false, mtime: 5, ctime: 1 },
        { name: "sub", path: "/r/sub", is_dir: true, mtime: 5, ctime: 1 },
        { name: "p.PDF", path: "/r/p.PDF", is_dir: false },
      ],
      truncated: true,
    });
    expect(l).toEqual({ files: [{ path: "/r/a.md", name: "a.md", mtime: 5, ctime: 1 }, { path: "/r/p.PDF", name: "p.PDF", mtime: 0, ctime: 0 }], truncated: true });
    expect(listingOf(null)).toEqual({ files: [], truncated: false });
  });

  const files = [file("/r/b.md", 10, 3), file("/r/A.md", 30, 1), file("/r/z/deep/x.md", 50, 9), file("/r/z/y.md", 20, 2), file("/r/m/k.md", 40, 8), file("/elsewhere/q.md", 99, 99)];

  it.each([
    ["name-asc", [{ "m:1": ["k.md"] }, { "z:2": [{ "deep:1": ["x.md"] }, "y.md"] }, "A.md", "b.md"]],
    ["name-desc", [{ "z:2": [{ "deep:1": ["x.md"] }, "y.md"] }, { "m:1": ["k.md"] }, "b.md", "A.md"]],
    ["mtime-desc", [{ "z:2": [{ "deep:1": ["x.md"] }, "y.md"] }, { "m:1": ["k.md"] }, "A.md", "b.md"]],
    ["mtime-asc", [{ "m:1": ["k.md"] }, { "z:2": [{ "deep:1": ["x.md"] }, "y.md"] }, "b.md", "A.md"]],
    ["ctime-desc", [{ "z:2": [{ "deep:1": ["x.md"] }, "y.md"] }, { "m:1": ["k.md"] }, "b.md", "A.md"]],
    ["ctime-asc", [{ "m:1": ["k.md"] }, { "z:2": [{ "deep:1": ["x.md"] }, "y.md"] }, "A.md", "b.md"]],
  ] as const)("sorts subfolders first, then files, by %s", (mode, want) => {
    expect(shape(buildLinkedTree("/r", files, mode))).toEqual(want);
  });

  it("orders equal times by name and accepts a trailing separator or a decomposed root", () => {
    const same = [file("/r/b.md", 5), file("/r/a.md", 5)];
    expect(shape(buildLinkedTree("/r/", same, "mtime-desc"))).toEqual(["a.md", "b.md"]);
    expect(shape(buildLinkedTree("/caf\u00e9", [file("/cafe\u0301/n.md")], "name-asc"))).toEqual(["n.md"]);
  });

  it("splits Windows paths at either separator", () => {
    const win = [{ path: "C:\\r\\s\\a.md", name: "a.md", mtime: 0, ctime: 0 }, { path: "C:/r/b.md", name: "b.md", mtime: 0, ctime: 0 }];
    const tree = buildLinkedTree("C:\\r", win, "name-asc");
    expect(shape(tree)).toEqual([{ "s:1": ["a.md"] }, "b.md"]);
    expect(tree[0].type === "folder" && tree[0].folder.path).toBe("C:\\r\\s");
  });
});

describe("visible files and filters", () => {
  const recent = recentOf("/w/notes.md", "/x/notes.md", "/w/plan.pdf");
  const linked = [[file("/w/plan.pdf"), file("/l/Notes.MD"), file("/l/pic.png")]];
  const visible = visibleFiles(recent, linked);

  it("joins recent and linked files once each", () => {
    expect(visible.map((f) => [f.path, f.recent])).toEqual([
      ["/w/notes.md", true],
      ["/x/notes.md", true],
      ["/w/plan.pdf", true],
      ["/l/Notes.MD", false],
      ["/l/pic.png", false],
    ]);
  });

  it("counts kinds by count, then kind name", () => {
    expect(kindCounts(visible)).toEqual([
      { kind: "markdown", count: 3 },
      { kind: "image", count: 1 },
      { kind: "pdf", count: 1 },
    ]);
  });

  it("labels files that share a name (NFC, any case) with their parent folder", () => {
    const amb = ambiguousNames(visible);
    expect(parentLabel(amb, "/w/notes.md", "notes.md")).toBe("w");
    expect(parentLabel(amb, "/l/Notes.MD", "Notes.MD")).toBe("l");
    expect(parentLabel(amb, "/w/plan.pdf", "plan.pdf")).toBe("");
  });

  it("filters by kind, tag and search text together", () => {
    const index = setFileTags(emptyTagIndex(), "/x/notes.md", ["work"], { name: "notes.md", size: 1, mtime: 1 });
    expect(applyFilter(visible, { kind: "markdown", tag: null, search: "NOTES" }, index).map((f) => f.path)).toEqual(["/w/notes.md", "/x/notes.md", "/l/Notes.MD"]);
    expect(applyFilter(visible, { kind: null, tag: "work", search: "" }, index).map((f) => f.path)).toEqual(["/x/notes.md"]);
    expect(applyFilter(visible, { kind: "image", tag: "work", search: "" }, index)).toEqual([]);
  });
});
