import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SidebarController, type SidebarPort } from "./controller";
import { PINNED_KEY, type RecentEntry, type SidebarFolder } from "./model";
import { TAGS_ASIDE_FILE, TAGS_FILE } from "./tags";

// A small disk: files by path, folders by path, and the app-data files; the commands behave as the native
// ones do for what the sidebar relies on (EXISTS, numbered names, listing errors).
class FakeDisk {
  files = new Map<string, number>();
  dirs = new Set<string>();
  appData = new Map<string, string>();
  calls: [string, Record<string, unknown>][] = [];
  fail: Record<string, string> = {};
  hold: Partial<Record<string, Promise<void>>> = {};

  add(...paths: string[]) {
    for (const p of paths) {
      this.files.set(p, 100);
      this.dirs.add(p.slice(0, p.lastIndexOf("/")));
    }
  }

  private exists(p: string) {
    return this.files.has(p) || this.dirs.has(p);
  }

  private move(from: string, to: string) {
    if (this.exists(to)) throw "EXISTS";
    if (!this.files.has(from)) throw "No such file or directory (os error 2)";
    this.files.set(to, this.files.get(from)!);
    this.files.delete(from);
  }

  invoke = async <T,>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push([name, args]);
    if (this.hold[name]) await this.hold[name];
    if (this.fail[name]) throw this.fail[name];
    const a = args as Record<string, string> & { paths: string[] };
    const out = ((): unknown => {
      switch (name) {
        case "list_dir_deep": {
          if (!this.dirs.has(a.path)) throw "No such file or directory (os error 2)";
          const entries = [...this.files.keys()]
            .filter((p) => p.startsWith(a.path + "/"))
            .sort()
            .map((p) => ({ name: p.slice(p.lastIndexOf("/") + 1), path: p, is_dir: false, mtime: 1, ctime: 1 }));
          return { entries, truncated: false };
        }
        case "is_directory":
          return this.dirs.has(a.path);
        case "rename_file":
          this.move(a.from, a.to);
          return null;
        case "move_into_dir": {
          const parent = a.from.slice(0, a.from.lastIndexOf("/"));
          if (parent === a.dir) return a.from;
          const name = a.from.slice(a.from.lastIndexOf("/") + 1);
          const dot = name.lastIndexOf(".");
          let target = a.dir + "/" + name;
          for (let n = 2; this.exists(target); n++) target = `${a.dir}/${name.slice(0, dot)} ${n}${name.slice(dot)}`;
          this.move(a.from, target);
          return target;
        }
        case "move_file_back":
          this.move(a.from, a.to);
          return null;
        case "stat_files":
          return a.paths.filter((p) => this.files.has(p)).map((p) => ({ path: p, name: p.slice(p.lastIndexOf("/") + 1), size: 7, mtime: this.files.get(p) }));
        case "read_app_data":
          return this.appData.get(a.name) ?? "";
        case "write_app_data":
          this.appData.set(a.name, a.content);
          return null;
        default:
          throw `Command ${name} not found`;
      }
    })();
    return out as T;
  };

  count(name: string) {
    return this.calls.filter(([n]) => n === name).length;
  }
}

class FakeShell implements SidebarPort {
  recent: RecentEntry[] = [];
  folders: SidebarFolder[] = [];
  open: string | null = null;
  message = "";
  closed = 0;
  renamed: [string, string][] = [];
  private listeners = new Set<() => void>();
  getLists = () => ({ recent: this.recent, folders: this.folders });
  setLists = (p: { recent?: RecentEntry[]; folders?: SidebarFolder[] }) => {
    if (p.recent) this.recent = p.recent;
    if (p.folders) this.folders = p.folders;
    for (const l of this.listeners) l();
  };
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  openPath = () => this.open;
  closeDocument = async () => {
    this.closed++;
  };
  documentPathChanged = (from: string, to: string) => {
    this.renamed.push([from, to]);
    this.open = to;
  };
  setMessage = (text: string) => {
    this.message = text;
  };
  lang = () => "en" as const;
}

const entry = (path: string) => ({ path, name: path.slice(path.lastIndexOf("/") + 1) });

function setup() {
  const disk = new FakeDisk();
  const shell = new FakeShell();
  const sidebar = new SidebarController(shell, disk.invoke);
  return { disk, shell, sidebar };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("renaming a file", () => {
  it("renames on disk and carries the recent entry, folder, pin, tags and open document along", async () => {
    const { disk, shell, sidebar } = setup();
    disk.add("/d/report.md");
    shell.recent = [entry("/d/report.md")];
    shell.folders = [{ id: "f1", name: "F", paths: ["/d/report.md"], collapsed: false }];
    shell.open = "/d/report.md";
    sidebar.togglePin("/d/report.md");
    await sidebar.tagFiles(["/d/report.md"], ["work"]);

    expect(await sidebar.renameFile("/d/report.md", "final")).toBeNull();
    expect([...disk.files.keys()]).toEqual(["/d/final.md"]);
    expect(shell.recent).toEqual([entry("/d/final.md")]);
    expect(shell.folders[0].paths).toEqual(["/d/final.md"]);
    expect(sidebar.getState().pinned).toEqual(["/d/final.md"]);
    expect(JSON.parse(localStorage.getItem(PINNED_KEY)!)).toEqual(["/d/final.md"]);
    expect(shell.renamed).toEqual([["/d/report.md", "/d/final.md"]]);
    const stored = JSON.parse(disk.appData.get(TAGS_FILE)!);
    expect(stored.files).toEqual({ "/d/final.md": { tags: ["work"], name: "final.md", size: 7, mtime: 100 } });
  });

  it.each([
    ["a:b", "Name cannot contain / \\ :"],
    ["../x", "Name cannot contain / \\ :"],
    ["  ", "Name cannot be empty"],
    ["taken", "A file with that name already exists"],
  ])("refuses %j with the right text and touches nothing", async (typed, text) => {
    const { disk, shell, sidebar } = setup();
    disk.add("/d/report.md", "/d/taken.md");
    shell.recent = [entry("/d/report.md")];
    expect(await sidebar.renameFile("/d/report.md", typed)).toBe(text);
    expect([...disk.files.keys()]).toEqual(["/d/report.md", "/d/taken.md"]);
    expect(shell.recent).toEqual([entry("/d/report.md")]);
  });

  it("shows another failure after the rename text, and does nothing for the same name", async () => {
    const { disk, sidebar } = setup();
    disk.add("/d/report.md");
    disk.fail.rename_file = "Permission denied (os error 13)";
    expect(await sidebar.renameFile("/d/report.md", "x")).toBe("Rename failed: Permission denied (os error 13)");
    expect(await sidebar.renameFile("/d/report.md", "report.md")).toBeNull();
    expect(disk.count("rename_file")).toBe(1);
  });
});

describe("moving files into a linked folder", () => {
  function withTarget() {
    const s = setup();
    s.disk.add("/src/a.md", "/src/b.md", "/dst/b.md");
    s.shell.recent = [entry("/src/a.md"), entry("/src/b.md")];
    s.shell.folders = [{ id: "L", name: "dst", paths: [], linkedPath: "/dst", collapsed: false }];
    return s;
  }

  it("moves under a numbered name when taken, says 2 files, and undoes both, reporting a taken place", async () => {
    vi.useFakeTimers();
    const { disk, shell, sidebar } = withTarget();
    await sidebar.moveFilesToFolder(["/src/a.md", "/src/b.md"], "/dst");
    expect([...disk.files.keys()].sort()).toEqual(["/dst/a.md", "/dst/b 2.md", "/dst/b.md"]);
    expect(shell.recent.map((e) => e.path)).toEqual(["/dst/a.md", "/dst/b 2.md"]);
    expect(sidebar.getState().toast?.text).toBe("2 files moved to “dst”");
    expect(sidebar.getState().linked.L.files.map((f) => f.name)).toEqual(["a.md", "b 2.md", "b.md"]);

    disk.add("/src/b.md");
    await sidebar.undoMove();
    expect(sidebar.getState().toast).toBeNull();
    expect([...disk.files.keys()].sort()).toEqual(["/dst/b 2.md", "/dst/b.md", "/src/a.md", "/src/b.md"]);
    expect(shell.recent.map((e) => e.path)).toEqual(["/src/a.md", "/dst/b 2.md"]);
    expect(shell.message).toBe("Some files couldn't be moved back:\nb.md：a file with the same name is already there; it was left untouched");
  });

  it("changes nothing and shows no toast for a file already in that folder", async () => {
    const { disk, shell, sidebar } = withTarget();
    await sidebar.moveFilesToFolder(["/dst/b.md"], "/dst");
    expect(disk.files.has("/dst/b.md")).toBe(true);
    expect(sidebar.getState().toast).toBeNull();
    expect(shell.message).toBe("");
  });

  it("collects errors per file and still moves the others; the toast leaves after 8 seconds", async () => {
    vi.useFakeTimers();
    const { shell, sidebar } = withTarget();
    await sidebar.moveFilesToFolder(["/src/gone.md", "/src/a.md"], "/dst");
    expect(shell.message).toBe("Some files couldn't be moved:\ngone.md：No such file or directory (os error 2)");
    expect(sidebar.getState().toast?.text).toBe("Moved to “dst”");
    vi.advanceTimersByTime(7999);
    expect(sidebar.getState().toast).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(sidebar.getState().toast).toBeNull();
  });

  it("re-identifies the open document instead of closing it", async () => {
    const { shell, sidebar } = withTarget();
    shell.open = "/src/a.md";
    await sidebar.moveFilesToFolder(["/src/a.md"], "/dst");
    expect(shell.renamed).toEqual([["/src/a.md", "/dst/a.md"]]);
    expect(shell.closed).toBe(0);
  });
});

describe("the recent list and the open document", () => {
  it.each([
    ["removing it", (s: SidebarController) => s.removeRecent("/a.md"), ["/b.md"]],
    ["clearing it", (s: SidebarController) => s.clearUnpinnedRecent(), ["/b.md"]],
  ])("%s goes through the close decision of the open document", async (_what, act, left) => {
    const { shell, sidebar } = setup();
    shell.recent = [entry("/a.md"), entry("/b.md")];
    shell.open = "/a.md";
    sidebar.togglePin("/b.md");
    await act(sidebar);
    expect(shell.recent.map((e) => e.path)).toEqual(left);
    expect(shell.closed).toBe(1);
  });

  it("leaves the open document alone when another entry goes", async () => {
    const { shell, sidebar } = setup();
    shell.recent = [entry("/a.md"), entry("/b.md")];
    shell.open = "/a.md";
    await sidebar.removeRecent("/b.md");
    expect(shell.closed).toBe(0);
  });
});

describe("linked folder refresh", () => {
  it("lists a new linked folder at once, and removes one that is gone", async () => {
    const { disk, shell, sidebar } = setup();
    disk.add("/proj/a.md", "/proj/sub/b.pdf", "/proj/x.bin");
    sidebar.start();
    sidebar.linkFolder("/proj/");
    await vi.waitFor(() => expect(Object.keys(sidebar.getState().linked)).toHaveLength(1));
    const id = shell.folders[0].id;
    expect(shell.folders[0]).toMatchObject({ name: "proj", linkedPath: "/proj", paths: [], collapsed: false });
    expect(sidebar.getState().linked[id].files.map((f) => f.path)).toEqual(["/proj/a.md", "/proj/sub/b.pdf"]);

    disk.dirs.delete("/proj");
    await sidebar.refreshLinkedFolders();
    expect(shell.folders).toEqual([]);
    expect(sidebar.getState().linked).toEqual({});
  });

  it("shows no files for a folder that exists but cannot be listed", async () => {
    const { disk, shell, sidebar } = setup();
    disk.add("/p/a.md");
    shell.folders = [{ id: "L", name: "p", paths: [], linkedPath: "/p", collapsed: false }];
    disk.fail.list_dir_deep = "Permission denied (os error 13)";
    await sidebar.refreshLinkedFolders();
    expect(sidebar.getState().linked.L).toEqual({ files: [], truncated: false });
    expect(shell.folders).toHaveLength(1);
  });

  it("never asks again while a listing hangs, and lists once more when it ends", async () => {
    const { disk, shell, sidebar } = setup();
    disk.add("/slow/a.md");
    shell.folders = [{ id: "L", name: "slow", paths: [], linkedPath: "/slow", collapsed: false }];
    let release!: () => void;
    disk.hold.list_dir_deep = new Promise((r) => (release = r));
    const first = sidebar.refreshLinkedFolders();
    for (let i = 0; i < 5; i++) await sidebar.refreshLinkedFolders();
    expect(disk.count("list_dir_deep")).toBe(1);
    delete disk.hold.list_dir_deep;
    release();
    await first;
    await vi.waitFor(() => expect(disk.count("list_dir_deep")).toBe(2));
  });
});

describe("the tag index file", () => {
  it("keeps a corrupt file aside once and works on an empty index", async () => {
    const { disk, sidebar } = setup();
    disk.add("/a.md");
    disk.appData.set(TAGS_FILE, '{"tags": ["x"], "files": {');
    await sidebar.readTags();
    await sidebar.readTags();
    expect(disk.appData.get(TAGS_ASIDE_FILE)).toBe('{"tags": ["x"], "files": {');
    expect(disk.calls.filter(([n, a]) => n === "write_app_data" && a.name === TAGS_ASIDE_FILE)).toHaveLength(1);
    expect(sidebar.getState().tagIndex.tags).toEqual([]);
    await sidebar.tagFiles(["/a.md"], ["y"]);
    expect(JSON.parse(disk.appData.get(TAGS_FILE)!).tags).toEqual(["y"]);
  });

  it("takes an edit made by another program and skips a read that a write overtook", async () => {
    const { disk, sidebar } = setup();
    disk.appData.set(TAGS_FILE, JSON.stringify({ version: 1, tags: ["outside"], files: {} }));
    await sidebar.readTags();
    expect(sidebar.getState().tagIndex.tags).toEqual(["outside"]);

    let release!: () => void;
    disk.hold.read_app_data = new Promise((r) => (release = r));
    const staleRead = sidebar.readTags();
    disk.add("/a.md");
    const write = sidebar.tagFiles(["/a.md"], ["mine"]);
    delete disk.hold.read_app_data;
    release();
    await Promise.all([staleRead, write]);
    expect(sidebar.getState().tagIndex.tags).toEqual(["outside", "mine"]);
  });

  it("tags files whose status cannot be read with their base name and -1", async () => {
    const { disk, sidebar } = setup();
    disk.fail.stat_files = "boom";
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await sidebar.tagFiles(["/x/a.md", "/x/b.md"], ["t", "t", " "]);
    expect(warn).toHaveBeenCalledWith("[tags] stat 失败");
    expect(JSON.parse(disk.appData.get(TAGS_FILE)!).files).toEqual({
      "/x/a.md": { tags: ["t"], name: "a.md", size: -1, mtime: -1 },
      "/x/b.md": { tags: ["t"], name: "b.md", size: -1, mtime: -1 },
    });
    warn.mockRestore();
  });
});
