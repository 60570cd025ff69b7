import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DocumentShell, UNSUPPORTED_BINARY } from "./documentShell";
import { fingerprintText } from "../base/fingerprint";
import { clearViewStates } from "./viewState";
import type { TextDocument } from "./textDocument";
import { defineView, type ViewKind } from "./viewContract";
import { registerViews, unregisterAllViews } from "./views";
import { dropHeldRead, heldReadValue, holdRead, takeHeldRead } from "./prefetch";

type Files = Record<string, string | { error: string } | { decoded: TextDocument } | { bytes: string }>;

// A fake native side over an in-memory file table; each call may be held back to stage races.
function fakeNative(files: Files) {
  const gates = new Map<string, Promise<void>>();
  const calls: string[] = [];
  const invoke = vi.fn(async (name: string, args?: unknown) => {
    const a = (args ?? {}) as { path?: string; paths?: string[] };
    calls.push(`${name} ${a.path ?? (a.paths ?? []).join(",")}`);
    const gate = a.path ? gates.get(a.path) : undefined;
    if (gate) await gate;
    const f = a.path !== undefined ? files[a.path] : undefined;
    switch (name) {
      case "read_text_file":
        if (f === undefined) throw "No such file or directory (os error 2)";
        if (typeof f === "string") return f;
        if ("error" in f) throw f.error;
        throw "stream did not contain valid UTF-8";
      case "binary_source_fingerprint":
        if (f === undefined) throw "No such file or directory (os error 2)";
        return `fnv1a32:bytes:${typeof f === "string" ? f : JSON.stringify(f)}`;
      case "stat_files":
        return (a.paths ?? []).filter((p) => files[p] !== undefined).map((p) => ({ path: p, name: p, size: 10, mtime: 7 }));
      case "is_directory":
        return a.path?.endsWith("/") || a.path === "/folder";
      default:
        return null;
    }
  }) as unknown as typeof import("../base/ipc").invokeCommand;
  const readTextDocument = vi.fn(async (path: string): Promise<TextDocument> => {
    const gate = gates.get(path);
    if (gate) await gate;
    const f = files[path];
    if (f === undefined) throw "No such file or directory (os error 2)";
    if (typeof f === "string") return { content: f, encoding: "UTF-8" };
    if ("decoded" in f) return f.decoded;
    if ("error" in f) throw f.error;
    throw "stream did not contain valid UTF-8";
  });
  const hold = (path: string) => {
    let release!: () => void;
    gates.set(path, new Promise<void>((r) => (release = r)));
    return () => {
      gates.delete(path);
      release();
    };
  };
  return { invoke, readTextDocument, hold, calls };
}

function makeShell(files: Files) {
  const native = fakeNative(files);
  const shell = new DocumentShell({ invoke: native.invoke, readTextDocument: native.readTextDocument, platform: () => "linux" });
  return { shell, native };
}

beforeEach(() => {
  localStorage.clear();
  clearViewStates();
});

describe("opening text documents", () => {
  it("keeps the mounted revision for an unchanged reopen and raises it when forced", async () => {
    const { shell } = makeShell({ "/d/a.py": "print(1)\n" });
    await shell.openDocument("/d/a.py");
    const first = shell.getState().doc!;
    expect(first).toMatchObject({ kind: "text", content: "print(1)\n", encoding: "UTF-8" });
    expect(first.revision).toMatchObject({ generation: 1, fingerprint: fingerprintText("print(1)\n") });
    await shell.openDocument("/d/a.py");
    expect(shell.getState().doc).toBe(first);
    await shell.openDocument("/d/a.py", { forceReload: true });
    expect(shell.getState().doc!.revision!.generation).toBe(2);
  });

  it("shows JSON re-indented without touching values and does not count it as changed", async () => {
    const raw = '{"b":1.50,"a":[1e3,"x\\u0041"],"b":true,"e":{}}';
    const { shell } = makeShell({ "/d/data.JSON": raw });
    await shell.openDocument("/d/data.JSON");
    const s = shell.getState();
    expect(s.doc!.content).toBe('{\n  "b": 1.50,\n  "a": [\n    1e3,\n    "x\\u0041"\n  ],\n  "b": true,\n  "e": {}\n}');
    expect(s.doc!.revision!.fingerprint).toBe(fingerprintText(raw));
    expect(shell.hasUnsavedWork()).toBe(false);
  });

  it("opens a GB18030 file read-only and refuses edit mode", async () => {
    const { shell } = makeShell({ "/d/t.csv": { decoded: { content: "名,值\n", encoding: "GB18030" } } });
    await shell.openDocument("/d/t.csv");
    expect(shell.getState().doc!.encoding).toBe("GB18030");
    shell.toggleEdit();
    expect(shell.getState().editing).toBe(false);
  });

  it("opens a UTF-8 file of unknown kind as text", async () => {
    const { shell } = makeShell({ "/d/notes.weird": "hello" });
    await shell.openDocument("/d/notes.weird");
    expect(shell.getState().doc).toMatchObject({ kind: "text", content: "hello" });
  });

  it.each([
    ["binary content of unknown kind", "/d/blob.bin", { bytes: "\u0000\u00ff" }, UNSUPPORTED_BINARY],
    ["a vanished file of unknown kind", "/d/gone.bin", undefined, "No such file or directory (os error 2)"],
    ["a vanished text file", "/d/gone.md", undefined, "No such file or directory (os error 2)"],
    ["an unreadable text file", "/d/locked.py", { error: "Permission denied (os error 13)" }, "Permission denied (os error 13)"],
    ["a binary file with a text extension", "/d/fake.json", { bytes: "\u0000" }, "stream did not contain valid UTF-8"],
  ] as const)("shows the error for %s and keeps the previous document", async (_name, path, file, message) => {
    const files: Files = { "/d/ok.md": "# ok" };
    if (file !== undefined) files[path] = file as Files[string];
    const { shell } = makeShell(files);
    await shell.openDocument("/d/ok.md");
    const before = shell.getState().doc;
    await shell.openDocument(path);
    expect(shell.getState().error).toBe(message);
    expect(shell.getState().doc).toBe(before);
    await shell.openDocument("/d/ok.md", { forceReload: true });
    expect(shell.getState().error).toBeNull();
  });
});

describe("the view's module", () => {
  it.each([
    ["/d/a.md", "markdown"],
    ["/d/t.tsv", "table"],
    ["/d/a.py", "text"],
  ] as const)("of %s (%s) starts loading while the file is still being read", async (path, view) => {
    const started: string[] = [];
    const entry = (name: string, kinds: ViewKind[], takes?: (s: { path: string }) => boolean) =>
      defineView({
        name,
        kinds,
        takes,
        load: () => {
          started.push(name);
          return Promise.resolve(() => null);
        },
        props: () => ({}),
      });
    // The first view that takes a document is the one fetched.
    registerViews([[entry("table", ["text"], (s) => s.path.endsWith(".tsv")), entry("text", ["text"]), entry("markdown", ["markdown"])]]);
    try {
      const { shell, native } = makeShell({ [path]: "a\tb" });
      const release = native.hold(path);
      const open = shell.openDocument(path);
      await Promise.resolve();
      expect(shell.getState().doc).toBeNull();
      expect(started).toEqual([view]);
      release();
      await open;
      expect(shell.getState().doc?.path).toBe(path);
    } finally {
      unregisterAllViews();
    }
  });
});

describe("the view's module before the document shows", () => {
  // A module that has not arrived when the file is read holds the document back: mounted earlier, the view would
  // suspend and React would keep its placeholder up for 300 ms whenever the module came. One that fails still
  // lets the document through, so its mount reports the failure.
  it.each([
    ["/d/a.py", "text", "arrives", "readTextDocument"],
    ["/d/a.py", "text", "fails", "readTextDocument"],
    ["/d/w.docx", "docx", "arrives", "binary_source_fingerprint /d/w.docx"],
    ["/d/w.docx", "docx", "fails", "binary_source_fingerprint /d/w.docx"],
  ] as const)("%s (%s) waits until its module %s", async (path, kind, outcome, read) => {
    let settle!: () => void;
    const module = new Promise<() => null>((resolve, reject) => {
      settle = () => (outcome === "arrives" ? resolve(() => null) : reject(new Error("no module")));
    });
    registerViews([[defineView({ name: "v", kinds: [kind], load: () => module, props: () => ({}) })]]);
    try {
      const { shell, native } = makeShell({ [path]: "x" });
      const open = shell.openDocument(path);
      await vi.waitFor(() => {
        const calls = read === "readTextDocument" ? native.readTextDocument.mock.calls.map((c) => c[0]) : native.calls;
        expect(calls).toContain(read === "readTextDocument" ? path : read);
      });
      for (let i = 0; i < 10; i++) await Promise.resolve();
      expect(shell.getState().doc).toBeNull();
      settle();
      await open;
      expect(shell.getState().doc?.path).toBe(path);
      expect(shell.getState().error).toBeNull();
    } finally {
      unregisterAllViews();
    }
  });

  it("does not wait again for a module already in", async () => {
    let loads = 0;
    registerViews([[defineView({ name: "v", kinds: ["text"], load: async () => (loads++, () => null), props: () => ({}) })]]);
    try {
      const { shell } = makeShell({ "/d/a.py": "x", "/d/b.py": "y" });
      await shell.openDocument("/d/a.py");
      await shell.openDocument("/d/b.py");
      expect(shell.getState().doc?.path).toBe("/d/b.py");
      expect(loads).toBe(1);
    } finally {
      unregisterAllViews();
    }
  });
});

describe("the view's first read", () => {
  // A picture view that reads its file early, and a text view that does not.
  function withReadingView() {
    const reads: string[] = [];
    registerViews([
      [
        defineView({ name: "picture", kinds: ["image"], load: async () => () => null, props: () => ({}), firstRead: async (path: string) => (reads.push(path), `bytes of ${path}`) }),
        defineView({ name: "text", kinds: ["text"], load: async () => () => null, props: () => ({}) }),
      ],
    ]);
    const { shell, native } = makeShell({ "/d/p.png": "p", "/d/q.png": "q", "/d/a.py": "x" });
    return { shell, native, reads };
  }
  afterEach(() => {
    unregisterAllViews();
    dropHeldRead();
  });

  it("starts with the open, beside the fingerprint, and is taken once by the view of that file", async () => {
    const { shell, native, reads } = withReadingView();
    const release = native.hold("/d/p.png");
    const open = shell.openDocument("/d/p.png");
    await Promise.resolve();
    expect(reads).toEqual(["/d/p.png"]);
    expect(shell.getState().doc).toBeNull();
    release();
    await open;
    expect(takeHeldRead("/d/q.png")).toBeNull();
    await expect(takeHeldRead("/d/p.png")).resolves.toBe("bytes of /d/p.png");
    expect(takeHeldRead("/d/p.png")).toBeNull();
  });

  it.each([
    ["has come in", true, { of: "bytes" }],
    ["failed", false, null],
  ])("lets a render look at a read that %s without taking it", async (_name, succeeds, seen) => {
    let settle: (ok: boolean) => void = () => {};
    holdRead("open:1", "/d/p.png", new Promise((resolve, reject) => (settle = (ok) => (ok ? resolve("bytes") : reject(new Error("gone"))))));
    expect(heldReadValue("/d/p.png")).toBeNull();
    settle(succeeds);
    await new Promise((r) => setTimeout(r, 0));
    expect(heldReadValue("/d/p.png")).toEqual(seen);
    expect(heldReadValue("/d/q.png")).toBeNull();
    const taken = takeHeldRead("/d/p.png");
    await (succeeds ? expect(taken).resolves.toBe("bytes") : expect(taken).rejects.toThrow("gone"));
    expect(heldReadValue("/d/p.png")).toBeNull();
  });

  it.each([
    ["a refresh of the open picture", async (s: DocumentShell) => s.reloadOnFocus(), [] as string[]],
    ["the open picture opened again", async (s: DocumentShell) => s.openDocument("/d/p.png"), []],
    ["a file whose view reads nothing early", async (s: DocumentShell) => s.openDocument("/d/a.py"), []],
    ["a picture that cannot be opened", async (s: DocumentShell) => s.openDocument("/d/gone.png"), ["/d/gone.png"]],
  ])("holds nothing after %s", async (_name, act, read) => {
    const { shell, reads } = withReadingView();
    await shell.openDocument("/d/p.png");
    takeHeldRead("/d/p.png");
    reads.length = 0;
    await act(shell);
    expect(reads).toEqual(read);
    for (const path of ["/d/p.png", "/d/a.py", "/d/gone.png"]) expect(takeHeldRead(path)).toBeNull();
  });

  it("is dropped by a newer open, whose own read is held", async () => {
    const { shell, native } = withReadingView();
    const release = native.hold("/d/p.png");
    const slow = shell.openDocument("/d/p.png");
    await shell.openDocument("/d/q.png");
    release();
    await slow;
    expect(shell.getState().doc?.path).toBe("/d/q.png");
    expect(takeHeldRead("/d/p.png")).toBeNull();
    await expect(takeHeldRead("/d/q.png")).resolves.toBe("bytes of /d/q.png");
  });
});

describe("newest open wins", () => {
  it("drops an older open that finishes after a newer one", async () => {
    const { shell, native } = makeShell({ "/d/slow.md": "slow", "/d/fast.md": "fast" });
    const release = native.hold("/d/slow.md");
    const slow = shell.openDocument("/d/slow.md");
    await shell.openDocument("/d/fast.md");
    release();
    await slow;
    expect(shell.getState().doc!.path).toBe("/d/fast.md");
    expect(shell.getState().openInProgress).toBeNull();
    expect(shell.getState().recent.map((e) => e.path)).toEqual(["/d/fast.md"]);
  });

  it("drops an older failure too", async () => {
    const { shell, native } = makeShell({ "/d/fast.md": "fast" });
    const release = native.hold("/d/missing.md");
    const slow = shell.openDocument("/d/missing.md");
    await shell.openDocument("/d/fast.md");
    release();
    await slow;
    expect(shell.getState().error).toBeNull();
  });
});

describe("binary kinds", () => {
  it.each([
    ["/d/a.pdf", "binary_source_fingerprint"],
    ["/d/a.docx", "binary_source_fingerprint"],
    ["/d/a.png", "binary_source_fingerprint"],
    ["/d/a.heic", "binary_source_fingerprint"],
    ["/d/a.mp4", "stat_files"],
    ["/d/a.epub", "stat_files"],
  ])("%s is fingerprinted with %s", async (path, command) => {
    // The web view here reports a Linux platform, where HEIC goes through the native decoder.
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    const { shell, native } = makeShell({ [path]: "bytes" });
    await shell.openDocument(path);
    expect(native.calls).toContain(`${command} ${path}`);
    expect(shell.getState().doc).toMatchObject({ path, content: "" });
  });

  it("fingerprints non-UTF-8 HTML by its bytes, so a change outside is still seen", async () => {
    const files: Files = { "/d/p.html": { bytes: "\xe4\xbd" } };
    const { shell } = makeShell(files);
    await shell.openDocument("/d/p.html");
    const first = shell.getState().doc!.revision!;
    expect(first.fingerprint).not.toBe(fingerprintText(""));
    files["/d/p.html"] = { bytes: "\xe4\xbd\xa0" };
    await shell.reloadOnFocus();
    expect(shell.getState().doc!.revision!.generation).toBe(first.generation + 1);
  });

  it("falls back to the path form when the file gives no status", async () => {
    const { shell } = makeShell({});
    await shell.openDocument("/d/gone.mp3");
    expect(shell.getState().doc!.revision!.fingerprint).toBe("path:file:/d/gone.mp3");
  });
});

describe("recent list and ways in", () => {
  it("hands over several files: all but the last join the list, the last opens", async () => {
    const { shell } = makeShell({ "/d/1.md": "1", "/d/2.csv": "a,b", "/d/3.py": "x" });
    await shell.openHandedOver(["/d/1.md", "/d/2.csv", "/d/3.py"]);
    expect(shell.getState().doc!.path).toBe("/d/3.py");
    expect(shell.getState().recent.map((e) => e.path)).toEqual(["/d/3.py", "/d/1.md", "/d/2.csv"]);
    expect(JSON.parse(localStorage.getItem("nolt.recent")!)[0]).toEqual({ path: "/d/3.py", name: "3.py" });
  });

  it("drops: folders link once, the first file opens, the rest join the list", async () => {
    const { shell } = makeShell({ "/d/a.md": "a", "/d/b.md": "b" });
    await shell.handleDroppedPaths(["/folder", "/d/a.md", "/d/b.md"]);
    await shell.handleDroppedPaths(["/folder"]);
    const s = shell.getState();
    expect(s.doc!.path).toBe("/d/a.md");
    expect(s.recent.map((e) => e.path)).toEqual(["/d/a.md", "/d/b.md"]);
    expect(s.folders).toHaveLength(1);
    expect(s.folders[0]).toMatchObject({ name: "folder", linkedPath: "/folder", paths: [], collapsed: false });
    expect(s.folders[0].id).toMatch(/^f[0-9a-z]+$/);
  });

  it("keeps unknown kinds out of files that arrive together, and one entry per NFC path, spelled as given", () => {
    const { shell } = makeShell({});
    shell.addRecentFiles(["/d/x.bin", "/d/e\u0301.md", "/d/é.md"]);
    expect(shell.getState().recent.map((e) => e.path)).toEqual(["/d/e\u0301.md"]);
  });

  it("opens a decomposed name as spelled on disk, and finds it again from the composed form", async () => {
    const nfd = "/d/cafe\u0301.md";
    const { shell } = makeShell({ [nfd]: "x" });
    await shell.openDocument(nfd);
    expect(shell.getState().error).toBeNull();
    expect(shell.getState().doc!.path).toBe(nfd);
    await shell.openDocument("/d/caf\u00e9.md");
    expect(shell.getState().doc!.path).toBe(nfd);
    expect(shell.getState().recent.map((e) => e.path)).toEqual([nfd]);
  });

  it("caps the list at 50 and keeps one entry per document", async () => {
    const { shell } = makeShell({ "/d/a.md": "a" });
    shell.addRecentFiles(Array.from({ length: 60 }, (_, i) => `/d/f${i}.md`));
    expect(shell.getState().recent).toHaveLength(50);
    await shell.openDocument("/d/a.md");
    await shell.openDocument("/d//a.md", { forceReload: true });
    expect(shell.getState().recent.filter((e) => e.path.endsWith("/a.md"))).toHaveLength(1);
    expect(shell.getState().recent).toHaveLength(50);
  });
});

describe("view modes", () => {
  it("remembers zoom per path and caps it by the new kind", async () => {
    const { shell } = makeShell({ "/d/a.py": "x", "/d/b.py": "y" });
    await shell.openDocument("/d/a.py");
    shell.zoomBy(0.5);
    await shell.openDocument("/d/b.py");
    expect(shell.getState().zoom).toBe(1);
    await shell.openDocument("/d/a.py");
    expect(shell.getState().zoom).toBe(1.5);
  });

  it("raises an external change instead of replacing edited text", async () => {
    const files: Files = { "/d/a.py": "one" };
    const native = fakeNative(files);
    const externalChange = vi.fn();
    const shell = new DocumentShell({
      invoke: native.invoke,
      readTextDocument: native.readTextDocument,
      platform: () => "linux",
      hooks: { externalChange },
    });
    await shell.openDocument("/d/a.py");
    shell.toggleEdit();
    shell.setEditorText("mine");
    files["/d/a.py"] = "theirs";
    await shell.reloadOnFocus();
    expect(externalChange).toHaveBeenCalledWith("text", "theirs");
    expect(shell.getState().editorText).toBe("mine");
  });
});

describe("HTML source mode", () => {
  it("shows the disk text, carries edits back to the view and shows them again", async () => {
    const { shell } = makeShell({ "/d/p.html": "<p>disk</p>" });
    await shell.openDocument("/d/p.html");
    await shell.toggleHtmlSource();
    expect(shell.getState().htmlSource).toBe("<p>disk</p>");
    expect(shell.hasUnsavedWork()).toBe(false);
    shell.setHtmlSource("<p>mine</p>");
    expect(shell.hasUnsavedWork()).toBe(true);
    const counter = shell.getState().htmlReloadCounter;
    await shell.toggleHtmlSource();
    expect(shell.getState()).toMatchObject({ htmlSource: null, htmlSourceOverride: "<p>mine</p>", htmlReloadCounter: counter + 1 });
    await shell.toggleHtmlSource();
    expect(shell.getState().htmlSource).toBe("<p>mine</p>");
  });

  it("sets the error line when the source cannot be read", async () => {
    const files: Files = { "/d/p.html": "<p>x</p>" };
    const { shell } = makeShell(files);
    await shell.openDocument("/d/p.html");
    delete files["/d/p.html"];
    await shell.toggleHtmlSource();
    expect(shell.getState().error).toBe("No such file or directory (os error 2)");
  });
});

describe("open path resolution", () => {
  it("opens a Windows path under the form the recent list already holds, keeping one entry", async () => {
    const native = fakeNative({ "c:\\docs\\a.md": "a" });
    const shell = new DocumentShell(
      { invoke: native.invoke, readTextDocument: native.readTextDocument, platform: () => "windows" },
      { recent: [{ path: "c:\\docs\\a.md", name: "a.md" }] },
    );
    await shell.openDocument("C:\\Docs\\A.md");
    expect(shell.getState().doc!.path).toBe("c:\\docs\\a.md");
    expect(shell.getState().recent).toEqual([{ path: "c:\\docs\\a.md", name: "a.md" }]);
  });
});

describe("the live zoom", () => {
  // Listeners of the whole state and of the zoom alone, counted after the picture is open.
  async function openPicture(path = "/d/p.png") {
    const { shell } = makeShell({ "/d/p.png": "bytes", "/d/a.md": "# x", "/d/a.py": "x" });
    await shell.openDocument(path);
    const told = { state: 0, zoom: 0 };
    shell.subscribe(() => (told.state += 1));
    shell.liveZoom.subscribe(() => (told.zoom += 1));
    return { shell, told };
  }

  it.each([
    // name, steps taken, zoom after, whole-state notices, zoom notices
    ["wheel steps tell only the zoom's subscribers", (s: DocumentShell) => [0.1, 0.1, -0.1].forEach((d) => s.liveZoom.stepBy(d)), 1.1, 0, 3],
    ["a keyboard step after wheel steps goes on from the wheel's level", (s: DocumentShell) => (s.liveZoom.stepBy(0.1), s.zoomBy(0.1)), 1.2, 1, 2],
    ["a reset after wheel steps tells both", (s: DocumentShell) => (s.liveZoom.stepBy(0.1), s.zoomReset()), 1, 1, 2],
    ["a wheel step at the lower end tells nobody", (s: DocumentShell) => Array.from({ length: 9 }, () => s.liveZoom.stepBy(-0.1)), 0.3, 0, 7],
    ["past three the wheel multiplies like the keyboard", (s: DocumentShell) => Array.from({ length: 21 }, () => s.liveZoom.stepBy(0.1)), 3.5, 0, 21],
    ["no wheel zoom while a document is edited", (s: DocumentShell) => (s.setZoom(2), s.toggleEdit(), s.liveZoom.stepBy(0.1)), 1, 2, 2, "/d/a.md"],
  ] as const)("%s", async (_name, act, zoom, stateNotices, zoomNotices, path?: string) => {
    const { shell, told } = await openPicture(path);
    act(shell);
    expect(shell.getState().zoom).toBe(zoom);
    expect(shell.liveZoom.get()).toBe(zoom);
    expect(told).toEqual({ state: stateNotices, zoom: zoomNotices });
  });

  it("keeps a wheel-stepped level for the picture across a switch of document", async () => {
    const { shell, told } = await openPicture();
    for (let i = 0; i < 5; i++) shell.liveZoom.stepBy(0.1);
    await shell.openDocument("/d/a.py");
    expect(shell.liveZoom.get()).toBe(1);
    expect(told.zoom).toBe(6);
    await shell.openDocument("/d/p.png");
    expect(shell.liveZoom.get()).toBe(1.5);
  });
});
