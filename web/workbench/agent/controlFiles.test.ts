import { describe, expect, it } from "vitest";
import { answerAppRequest, gotoPage, parseAppRequest, saveAsReportingOutcome, type AppRequestDeps } from "./appRequests";
import { ControlFiles, type ControlDeps } from "./controlFiles";
import type { SidebarSnapshot } from "./sidebarExport";

const NOW = Date.parse("2026-03-01T12:00:00.000Z");
const iso = (offset: number) => new Date(NOW + offset).toISOString();

describe("parseAppRequest", () => {
  it.each<[string, Record<string, unknown>, string | null, unknown]>([
    ["convert", { op: "convert", to: ".PDF", out: "/tmp/o.pdf", at: iso(0) }, null, { op: "convert", to: "pdf", out: "/tmp/o.pdf", open: false, force: false }],
    ["convert and open", { op: "convert", to: "html", out: "C:\\x\\o.html", open: true, at: iso(0) }, null, { open: true }],
    ["open only when exactly true", { op: "convert", to: "html", out: "/o.html", open: "yes", at: iso(0) }, null, { open: false }],
    ["a relative out", { op: "convert", to: "html", out: "o.html", at: iso(0) }, null, null],
    ["an empty target", { op: "convert", to: ".", out: "/o", at: iso(0) }, null, null],
    ["goto 2.7", { op: "goto", page: 2.7, at: iso(0) }, null, { op: "goto", page: 2 }],
    ["goto 0", { op: "goto", page: 0, at: iso(0) }, null, null],
    ["goto as text", { op: "goto", page: "2", at: iso(0) }, null, null],
    ["the same time again", { op: "goto", page: 2, at: iso(0) }, iso(0), null],
    ["61 s old", { op: "goto", page: 2, at: iso(-61_000) }, null, null],
    ["another op", { op: "quit", at: iso(0) }, null, null],
  ])("%s", (_name, raw, lastAt, expected) => {
    const got = parseAppRequest(JSON.stringify(raw), lastAt, NOW);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatchObject(expected as object);
  });
});

describe("gotoPage", () => {
  function pages(selector: string, heights: number[]) {
    const root = document.createElement("div");
    root.innerHTML = selector === "pptx" ? `<div class="pptx-preview-wrapper">${heights.map(() => "<div></div>").join("")}</div>` : heights.map(() => '<div class="page"></div>').join("");
    const els = root.querySelectorAll<HTMLElement>(selector === "pptx" ? ".pptx-preview-wrapper > *" : ".page");
    els.forEach((el, i) => {
      el.getBoundingClientRect = () => ({ height: heights[i] }) as DOMRect;
      el.scrollIntoView = () => el.setAttribute("data-scrolled", "1");
    });
    return root;
  }

  it.each<[string, HTMLElement, number, boolean, string]>([
    ["page 2 of 3", pages("pptx", [10, 10, 10]), 2, true, "已跳到第 2 页（共 3 页）"],
    ["page 5 of 3", pages("pptx", [10, 10, 10]), 5, false, "这个文件只有 3 页，跳不到第 5 页"],
    ["hidden pages do not count", pages("page", [10, 0, 10]), 3, false, "这个文件只有 2 页，跳不到第 3 页"],
    ["no pages", document.createElement("div"), 1, false, "当前画面没有分页（图片、3D、纯文本这类本来就没有页）"],
  ])("%s", (_name, root, n, ok, detail) => {
    expect(gotoPage(n, root)).toEqual({ ok, detail });
  });
});

describe("convert answers", () => {
  const request = { op: "convert" as const, at: iso(0), to: "html", out: "/tmp/o.html", open: false, force: false };
  const deps = (patch: Partial<AppRequestDeps>): AppRequestDeps => ({
    hasDocument: () => true,
    saveAsFormat: () => async () => ({ written: true }),
    statOut: async () => "missing",
    gotoPage: () => ({ ok: true, detail: "" }),
    ...patch,
  });

  it.each<[string, Partial<AppRequestDeps>, Partial<typeof request>, boolean, string]>([
    ["written", {}, {}, true, "已转成 html：/tmp/o.html"],
    ["no document", { hasDocument: () => false }, {}, false, "Vesk 里还没打开文件——先 vesk open 一次再转"],
    ["not written", { saveAsFormat: () => async () => ({ written: false, error: "EACCES" }) }, {}, false, "EACCES"],
    ["throwing", { saveAsFormat: () => async () => Promise.reject(new Error("boom")) }, {}, false, "boom"],
    ["an existing out", { statOut: async () => "file" }, {}, false, "/tmp/o.html 已存在，没有覆盖（要覆盖请加 --force）"],
    ["an existing out with force", { statOut: async () => "file" }, { force: true }, true, "已转成 html：/tmp/o.html"],
    ["a folder as out", { statOut: async () => "other" }, { force: true }, false, "/tmp/o.html 不是普通文件，没有写入"],
  ])("%s", async (_name, patch, req, ok, detail) => {
    expect(await answerAppRequest({ ...request, ...req }, deps(patch))).toEqual({ at: request.at, op: "convert", ok, detail });
  });
});

class Disk {
  files = new Map<string, string>();
  writes: string[] = [];
  // Runs between the page's read of the operations and its emptying of the file.
  onSecondRead: (() => void) | null = null;
  reads = 0;
}

function control(disk: Disk, snapshot: () => SidebarSnapshot, applied: unknown[] = []) {
  const deps: ControlDeps = {
    readAppData: async (name) => {
      if (name === "folder-ops.json" && ++disk.reads === 2 && disk.onSecondRead) disk.onSecondRead();
      return disk.files.get(name) ?? "";
    },
    writeAppData: async (name, content) => {
      disk.files.set(name, content);
      disk.writes.push(name);
    },
    app: { hasDocument: () => false, saveAsFormat: () => null, statOut: async () => "missing", gotoPage: () => ({ ok: true, detail: "" }) },
    sidebar: snapshot,
    setFolderState: (next) => applied.push(next),
    now: () => NOW,
  };
  return new ControlFiles(deps);
}

const emptySidebar = (): SidebarSnapshot => ({ folders: [], recent: [{ path: "/a.md", name: "a.md" }], pinned: [], sorts: {} });

describe("folder operation poll", () => {
  it("applies a batch, reports it and empties the file", async () => {
    const disk = new Disk();
    const applied: unknown[] = [];
    disk.files.set("folder-ops.json", JSON.stringify({ version: 1, ops: [{ op: "create", name: "A", id: "x" }, { op: "bogus" }] }));
    await control(disk, emptySidebar, applied).pollFolderOps();
    expect(applied).toHaveLength(1);
    expect(disk.files.get("folder-ops.json")).toBe('{"version":1,"ops":[]}');
    const report = JSON.parse(disk.files.get("folder-ops-done.json")!);
    expect(report).toEqual({ version: 1, at: iso(0), results: [{ id: "x", op: "create", ok: true, detail: "已新建文件夹「A」" }] });
  });

  it.each([
    ["appended to the batch", (first: object) => ({ version: 1, ops: [first, { op: "create", name: "B" }] }), [{ op: "create", name: "B" }]],
    ["a batch of its own", () => ({ version: 1, ops: [{ op: "create", name: "C" }] }), [{ op: "create", name: "C" }]],
  ])("keeps operations written meanwhile: %s", async (_name, meanwhile, left) => {
    const disk = new Disk();
    const first = { op: "create", name: "A" };
    disk.files.set("folder-ops.json", JSON.stringify({ version: 1, ops: [first] }));
    disk.onSecondRead = () => disk.files.set("folder-ops.json", JSON.stringify(meanwhile(first)));
    const page = control(disk, emptySidebar);
    await page.pollFolderOps();
    expect(JSON.parse(disk.files.get("folder-ops.json")!).ops).toEqual(left);
  });

  it("does nothing without operations", async () => {
    const disk = new Disk();
    disk.files.set("folder-ops.json", '{"version":1,"ops":[]}');
    await control(disk, emptySidebar).pollFolderOps();
    expect(disk.writes).toEqual([]);
  });
});

describe("sidebar export", () => {
  it("writes only when the sidebar changed", async () => {
    const disk = new Disk();
    let snapshot = emptySidebar();
    const page = control(disk, () => snapshot);
    await page.exportSidebar();
    await page.exportSidebar();
    expect(disk.writes).toEqual(["sidebar.json"]);
    const text = disk.files.get("sidebar.json")!;
    expect(Object.keys(JSON.parse(text))).toEqual(["version", "folders", "recent", "pinned", "sorts", "at"]);
    expect(text).toContain('\n  "version": 1');
    snapshot = { ...snapshot, pinned: ["/a.md"] };
    await page.exportSidebar();
    expect(disk.writes).toEqual(["sidebar.json", "sidebar.json"]);
  });
});

describe("app request poll", () => {
  it("answers each request time once", async () => {
    const disk = new Disk();
    disk.files.set("app-request.json", JSON.stringify({ op: "convert", to: "pdf", out: "/o.pdf", at: iso(0) }));
    const page = control(disk, emptySidebar);
    await page.pollAppRequest();
    await page.pollAppRequest();
    expect(disk.writes).toEqual(["app-result.json"]);
    expect(JSON.parse(disk.files.get("app-result.json")!)).toEqual({ at: iso(0), op: "convert", ok: false, detail: "Vesk 里还没打开文件——先 vesk open 一次再转" });
  });
});

describe("a save-as flow that reports to the user", () => {
  type Disk = Map<string, { size: number; mtime: number }>;
  const flow = (disk: Disk, behave: { write?: boolean; error?: string; confirm?: boolean }) => {
    let error: string | null = "an old error";
    let waiting = false;
    return saveAsReportingOutcome({
      run: async (_to, out) => {
        if (behave.confirm) waiting = true;
        else if (behave.error) error = behave.error;
        else if (behave.write) disk.set(out, { size: 10, mtime: (disk.get(out)?.mtime ?? 0) + 1 });
      },
      waitingForConfirmation: () => waiting,
      error: () => error,
      clearError: () => (error = null),
      stat: async (out) => disk.get(out) ?? null,
    });
  };

  it.each<[string, { write?: boolean; error?: string; confirm?: boolean }, boolean, boolean, string | undefined]>([
    ["written", { write: true }, false, true, undefined],
    ["written over an existing file", { write: true }, true, true, undefined],
    ["a write error", { error: "另存为失败：EACCES" }, false, false, "另存为失败：EACCES"],
    ["the loss confirmation", { confirm: true }, false, false, "转成 html 会丢掉一些内容，需要在 Vesk 窗口里确认后再转"],
    ["nothing written", {}, false, false, "没有写出 /o.html"],
    ["an existing file left as it was", {}, true, false, "/o.html 没有被改写"],
  ])("%s", async (_name, behave, existed, written, error) => {
    const disk: Disk = new Map(existed ? [["/o.html", { size: 3, mtime: 5 }]] : []);
    expect(await flow(disk, behave)("html", "/o.html", false)).toEqual(error === undefined ? { written } : { written, error });
  });
});
