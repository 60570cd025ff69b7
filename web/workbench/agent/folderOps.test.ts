import { describe, expect, it } from "vitest";
import type { SidebarFolder } from "../../document/recent";
import { applyFolderOps, parseFolderOps, type FolderOp, type FolderState } from "./folderOps";

const plain = (id: string, name: string, paths: string[] = []): SidebarFolder => ({ id, name, paths, collapsed: false });
const linked = (id: string, name: string, linkedPath: string): SidebarFolder => ({ id, name, paths: [], linkedPath, collapsed: false });

const start = (): FolderState => ({
  folders: [plain("p1", "Work", ["/a.md"]), plain("p2", "Home"), linked("l1", "Disk", "/disk"), linked("l2", "Both", "/both"), plain("p3", "Both")],
  sorts: {},
  pinned: ["/pinned.md"],
});
const KNOWN = ["/a.md", "/b.md", "/pinned.md"];

describe("applyFolderOps", () => {
  it.each<[string, FolderOp, boolean, string]>([
    ["create empty", { op: "create", name: "  " }, false, "文件夹名不能为空"],
    ["create existing", { op: "create", name: "Work" }, true, "「Work」已存在，没有重复创建"],
    ["create new", { op: "create", name: " New " }, true, "已新建文件夹「New」"],
    ["move to an empty name", { op: "move", paths: ["/a.md"], to: " " }, false, "目标文件夹名不能为空"],
    ["move into a linked folder", { op: "move", paths: ["/a.md"], to: "Disk" }, false, "「Disk」是链接文件夹，内容直接来自磁盘目录 /disk，塞不进东西。要么把文件拷进那个目录，要么换一个文件夹名。"],
    ["move to the top level", { op: "move", paths: ["/a.md"], to: null }, true, "已把 1 个文件移到顶层"],
    ["move known and unknown", { op: "move", paths: ["/b.md", "/x.md"], to: "Home" }, true, "已把 1 个文件移到「Home」；1 个不在 Vesk 列表里，跳过：/x.md"],
    ["move nothing known", { op: "move", paths: ["/x.md", "/y.md"], to: "Home" }, false, "一个都没移动：这些文件不在 Vesk 的列表里（先打开或拖进来）→ /x.md, /y.md"],
    ["rename to empty", { op: "rename", from: "Work", to: " " }, false, "新名字不能为空"],
    ["rename a linked folder", { op: "rename", from: "Disk", to: "X" }, false, "「Disk」是链接文件夹，名字跟着磁盘目录走，改不了——要改请在 Vesk 里操作"],
    ["rename a missing folder", { op: "rename", from: "Nope", to: "X" }, false, "找不到文件夹「Nope」"],
    ["rename", { op: "rename", from: "Work", to: "Job" }, true, "「Work」改名为「Job」"],
    ["rename prefers the plain one", { op: "rename", from: "Both", to: "B2" }, true, "「Both」改名为「B2」"],
    ["delete a linked folder", { op: "delete", name: "Disk" }, false, "「Disk」是链接文件夹（绑着磁盘目录），移除它请在 Vesk 里右键操作——这里不碰，免得误删用户挂上来的目录"],
    ["delete a missing folder", { op: "delete", name: "Nope" }, false, "找不到文件夹「Nope」"],
    ["delete", { op: "delete", name: "Work" }, true, "已解散文件夹「Work」（里面的文件回到顶层，磁盘文件没动）"],
    ["sort by an unknown mode", { op: "sort", by: "size", name: "Work" }, false, "不认识的排序方式「size」。可选：name-asc / name-desc / mtime-desc / mtime-asc / ctime-desc / ctime-asc"],
    ["sort a missing folder", { op: "sort", by: "name-asc", name: "Nope" }, false, "找不到文件夹「Nope」"],
    ["sort a linked folder", { op: "sort", by: "mtime-desc", name: "Disk" }, true, "「Disk」改成按「mtime-desc」排"],
    ["pin nothing known", { op: "pin", paths: ["/x.md"], on: true }, false, "这些文件不在 Vesk 的列表里（先打开或拖进来）→ /x.md"],
    ["pin", { op: "pin", paths: ["/a.md", "/x.md"], on: true }, true, "已置顶 1 个文件；1 个不在列表里，跳过"],
    ["unpin what is not pinned", { op: "pin", paths: ["/b.md"], on: false }, true, "已取消置顶 1 个文件"],
  ])("%s", (_name, op, ok, detail) => {
    const out = applyFolderOps(start(), [{ ...op, id: "t1" }], KNOWN, () => 1_700_000_000_000);
    expect(out.results).toEqual([{ id: "t1", op: op.op, ok, detail }]);
  });

  it("changes the state as the results say, and leaves the input alone", () => {
    const before = start();
    const frozen = JSON.stringify(before);
    const out = applyFolderOps(
      before,
      [
        { op: "create", name: "Work" },
        { op: "move", paths: ["/a.md", "/b.md"], to: "Later" },
        { op: "sort", by: "name-desc", name: "Later" },
        { op: "pin", paths: ["/b.md", "/b.md"], on: true },
        { op: "pin", paths: ["/pinned.md"], on: false },
        { op: "rename", from: "Home", to: "House" },
        { op: "delete", name: "Both" },
      ],
      KNOWN,
    );
    expect(JSON.stringify(before)).toBe(frozen);
    expect(out.folders.filter((f) => f.name === "Work")).toHaveLength(1);
    expect(out.folders.find((f) => f.name === "Work")!.paths).toEqual([]);
    const later = out.folders.find((f) => f.name === "Later")!;
    expect(later.id).toMatch(/^f[0-9a-z]+$/);
    expect(later.paths).toEqual(["/a.md", "/b.md"]);
    expect(out.sorts).toEqual({ [later.id]: "name-desc" });
    expect(out.pinned).toEqual(["/b.md"]);
    expect(out.folders.some((f) => f.name === "House")).toBe(true);
    // The plain "Both" went; the linked one of that name stays.
    expect(out.folders.filter((f) => f.name === "Both").map((f) => f.id)).toEqual(["l2"]);
    expect(out.results.every((r) => r.ok && r.id === undefined)).toBe(true);
  });

  it("a move that finds nothing keeps the folder it created", () => {
    const out = applyFolderOps([plain("p1", "Work")], [{ op: "move", paths: ["/x.md"], to: "Fresh" }], []);
    expect(out.results[0].ok).toBe(false);
    expect(out.folders.map((f) => f.name)).toEqual(["Work", "Fresh"]);
    expect(out.sorts).toEqual({});
    expect(out.pinned).toEqual([]);
  });
});

describe("parseFolderOps", () => {
  it("keeps only well-formed operations", () => {
    const text = JSON.stringify({
      version: 7,
      ops: [
        { op: "create", name: "A", id: 1 },
        { op: "create", name: 3 },
        "create",
        null,
        { op: "explode" },
        { op: "move", paths: ["/a"], to: null },
        { op: "move", paths: "/a", to: "B" },
        { op: "pin", paths: ["/a"], on: "yes" },
        { op: "sort", by: "name-asc", name: "A" },
        { op: "rename", from: "A", to: "B", id: "r" },
        { op: "delete", name: "B" },
      ],
    });
    expect(parseFolderOps(text)).toEqual([
      { op: "create", name: "A", id: 1 },
      { op: "move", paths: ["/a"], to: null },
      { op: "sort", by: "name-asc", name: "A" },
      { op: "rename", from: "A", to: "B", id: "r" },
      { op: "delete", name: "B" },
    ]);
    expect(parseFolderOps("{")).toEqual([]);
    expect(parseFolderOps('{"ops":{}}')).toEqual([]);
  });
});
