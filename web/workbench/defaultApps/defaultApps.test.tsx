import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { registerStrings, translatorFor } from "../../base/i18n";
import { LanguageProvider } from "../../document/language";
import { DEFAULT_APPS_STRINGS } from "./strings";
import { DefaultAppDialog } from "./DefaultAppDialog";
import {
  defaultOpenGroupOfPath,
  defaultOpenGroupState,
  DRAGS_KEY,
  INTRO_KEY,
  NEVER_KEY,
  noteOpenedForDefaultApp,
  openDefaultAppSettings,
  previousAppName,
  type DefaultOpenExtension,
  type DefaultOpenRequest,
  type DefaultOpenStatus,
  type KeyStore,
} from "./model";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
registerStrings(DEFAULT_APPS_STRINGS);
const en = translatorFor("en");

function memoryStore(initial: Record<string, string> = {}): KeyStore & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, getItem: (k) => (k in data ? data[k] : null), setItem: (k, v) => void (data[k] = v) };
}
const brokenStore: KeyStore = {
  getItem: () => {
    throw new Error("denied");
  },
  setItem: () => {
    throw new Error("denied");
  },
};

const ext = (e: string, vesk: boolean, current: string | null = null, previous: string | null = null): DefaultOpenExtension => ({
  ext: e,
  vesk,
  current,
  previous,
});
function status(mode: string, on: Partial<Record<string, boolean[]>> = {}): DefaultOpenStatus {
  const exts: Record<string, string[]> = { markdown: ["md", "markdown"], image: ["png", "jpg", "jpeg"], video: ["mp4", "mov"], pdf: ["pdf"] };
  return {
    mode,
    groups: Object.entries(exts).map(([id, list]) => ({
      id,
      exts: list.map((e, i) => ext(e, on[id]?.[i] ?? false, id === "pdf" ? "Document Viewer" : null)),
    })),
  };
}
const allOn = (mode: string) => status(mode, { markdown: [true, true], image: [true, true, true], video: [true, true], pdf: [true] });

describe("groups of paths and group states", () => {
  it.each([
    ["/a/notes.md", "markdown"],
    ["/a/NOTES.MD", "markdown"],
    ["/a/x.markdown", "markdown"],
    ["C:\\pics\\cat.JPEG", "image"],
    ["/v/clip.mov", "video"],
    ["/d/report.pdf", "pdf"],
    ["/a/archive.tar", null],
    ["/a/ends-with-dot.", null],
    ["/a.md/readme", null],
    ["C:\\dir.pdf\\file", null],
    ["noextension", null],
    ["/a/constructor", null],
    ["/a/x.constructor", null],
  ])("%s belongs to %s", (path, group) => {
    expect(defaultOpenGroupOfPath(path)).toBe(group);
  });

  it.each([
    [undefined, "off"],
    [{ id: "pdf", exts: [] }, "off"],
    [{ id: "md", exts: [ext("md", false), ext("markdown", false)] }, "off"],
    [{ id: "md", exts: [ext("md", true), ext("markdown", false)] }, "partial"],
    [{ id: "md", exts: [ext("md", true), ext("markdown", true)] }, "on"],
  ])("state of %j is %s", (g, state) => {
    expect(defaultOpenGroupState(g)).toBe(state);
  });

  it("names the recorded previous programs once each, else the Windows fallback, else nothing", () => {
    const s = status("windows");
    s.groups[1].exts = [ext("png", true, null, "Viewer"), ext("jpg", true, null, ""), ext("jpeg", true, null, "Viewer"), ext("gif", true, null, "Paint")];
    expect(previousAppName(s, "image", en)).toBe("Viewer / Paint");
    expect(previousAppName(s, "markdown", en)).toBe("Notepad");
    expect(previousAppName(status("xdg"), "markdown", en)).toBe("");
    expect(previousAppName(null, "markdown", en)).toBe("");
  });
});

describe("the nudge after repeated drops", () => {
  function deps(store: KeyStore | null, answer: DefaultOpenStatus | Error = status("xdg")) {
    const opened: DefaultOpenRequest[] = [];
    const statusCalls = { n: 0 };
    return {
      opened,
      statusCalls,
      d: {
        store,
        status: async () => {
          statusCalls.n++;
          if (answer instanceof Error) throw answer;
          return answer;
        },
        open: (r: DefaultOpenRequest) => void opened.push(r),
      },
    };
  }

  it("counts one drop per group per call and nudges at every third", async () => {
    const store = memoryStore();
    const { opened, d } = deps(store);
    const threeNotes = ["/a/1.md", "/a/2.md", "/a/3.MD"];
    for (let i = 1; i <= 9; i++) {
      await noteOpenedForDefaultApp(threeNotes, d);
      expect(JSON.parse(store.data[DRAGS_KEY])).toEqual({ markdown: i });
      expect(opened.length).toBe(Math.floor(i / 3));
    }
    expect(opened[0]).toEqual({ reason: "nudge", group: "markdown" });
  });

  it("picks the first group in group order when two reach a multiple of three together", async () => {
    const store = memoryStore({ [DRAGS_KEY]: JSON.stringify({ pdf: 5, image: 5 }) });
    const { opened, d } = deps(store);
    await noteOpenedForDefaultApp(["/d/x.pdf", "/d/y.png"], d);
    expect(opened).toEqual([{ reason: "nudge", group: "image" }]);
  });

  it.each([
    ["the never key is set", memoryStore({ [NEVER_KEY]: "1", [DRAGS_KEY]: '{"pdf":2}' }), status("xdg"), true],
    ["the group is already ours", memoryStore({ [DRAGS_KEY]: '{"pdf":2}' }), allOn("xdg"), false],
    ["the build cannot change defaults", memoryStore({ [DRAGS_KEY]: '{"pdf":2}' }), status("none"), false],
    ["the status call fails", memoryStore({ [DRAGS_KEY]: '{"pdf":2}' }), new Error("no"), false],
  ])("does not nudge when %s, but still counts", async (_why, store, answer, skipsStatus) => {
    const { opened, statusCalls, d } = deps(store, answer);
    await noteOpenedForDefaultApp(["/d/x.pdf"], d);
    expect(JSON.parse(store.data[DRAGS_KEY])).toEqual({ pdf: 3 });
    expect(opened).toEqual([]);
    expect(statusCalls.n).toBe(skipsStatus ? 0 : 1);
  });

  it.each([["not json"], ["[1,2]"], ['{"pdf":"two","image":2}']])("treats a stored count of %s as a fresh start", async (raw) => {
    const store = memoryStore({ [DRAGS_KEY]: raw });
    const { d } = deps(store);
    await noteOpenedForDefaultApp(["/d/x.pdf"], d);
    expect(JSON.parse(store.data[DRAGS_KEY]).pdf).toBe(1);
  });

  it("never nudges and never throws without working storage", async () => {
    const { opened, d } = deps(brokenStore);
    for (let i = 0; i < 6; i++) await noteOpenedForDefaultApp(["/d/x.pdf"], d);
    const none = deps(null);
    for (let i = 0; i < 6; i++) await noteOpenedForDefaultApp(["/d/x.pdf"], none.d);
    expect([...opened, ...none.opened]).toEqual([]);
  });

  it("ignores drops without a group", async () => {
    const store = memoryStore();
    const { d } = deps(store);
    await noteOpenedForDefaultApp(["/a/x.tar", "/a/y."], d);
    expect(store.data[DRAGS_KEY]).toBeUndefined();
  });
});

describe("the dialog", () => {
  let root: Root | null = null;
  let host: HTMLDivElement;
  beforeEach(() => {
    vi.useFakeTimers();
    host = document.createElement("div");
    document.body.appendChild(host);
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    host.remove();
    document.body.innerHTML = "";
    vi.useRealTimers();
  });

  type Call = { name: string; args?: unknown };
  function fakeNative(initial: DefaultOpenStatus, opts: { applyFails?: boolean } = {}) {
    let current = initial;
    const calls: Call[] = [];
    const invoke = (async (name: string, args?: unknown) => {
      calls.push({ name, args });
      if (name === "default_open_status") return current;
      if (name === "default_open_apply") {
        if (opts.applyFails) throw new Error("failed");
        const { group, enable } = args as { group: string; enable: boolean };
        current = {
          ...current,
          groups: current.groups.map((g) => (g.id === group ? { ...g, exts: g.exts.map((e) => ({ ...e, vesk: enable })) } : g)),
        };
        return current;
      }
      throw new Error(`unexpected ${name}`);
    }) as never;
    return { calls, invoke, set: (s: DefaultOpenStatus) => void (current = s) };
  }

  async function flush() {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  }
  async function mount(native: ReturnType<typeof fakeNative>, store: KeyStore | null) {
    root = createRoot(host);
    act(() =>
      root!.render(
        <LanguageProvider lang="en">
          <DefaultAppDialog invoke={native.invoke} store={store} />
        </LanguageProvider>,
      ),
    );
    await flush();
  }
  const dialog = () => document.querySelector<HTMLDialogElement>('dialog[data-vesk-default-open="dialog"]')!;
  const nudge = () => document.querySelector('[data-vesk-default-open="nudge"]');
  const row = (g: string) => document.querySelector<HTMLElement>(`[data-vesk-default-group="${g}"]`)!;
  const box = (g: string) => row(g).querySelector<HTMLInputElement>("input")!;
  const button = (text: string) => Array.from(document.querySelectorAll("button")).find((b) => b.textContent === text)!;

  it("shows the introduction once, after start, and marks it shown", async () => {
    const store = memoryStore();
    const native = fakeNative(status("xdg"));
    await mount(native, store);
    expect(dialog().open).toBe(false);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(dialog().open).toBe(true);
    expect(dialog().textContent).toContain("Open these files with Vesk by default?");
    expect(dialog().textContent).toContain(en("dopHintXdg"));
    expect(store.data[INTRO_KEY]).toBe("1");
    expect(button("Not now")).toBeTruthy();
    act(() => button("Not now").click());
    expect(dialog().open).toBe(false);
  });

  it("does not show the introduction when it was offered elsewhere while its status was being asked", async () => {
    const store = memoryStore();
    const native = fakeNative(status("xdg"));
    const answers: (() => void)[] = [];
    const slow = {
      ...native,
      invoke: (async (name: string, args?: unknown) => {
        if (name === "default_open_status") await new Promise<void>((resolve) => answers.push(resolve));
        return (native.invoke as (n: string, a?: unknown) => Promise<unknown>)(name, args);
      }) as never,
    };
    await mount(slow, store);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(answers.length).toBeGreaterThan(0);
    store.setItem(INTRO_KEY, "1");
    await act(async () => {
      for (const answer of answers) answer();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(dialog().open).toBe(false);
  });

  it("skips the introduction and writes its key when every group is already ours", async () => {
    const store = memoryStore();
    await mount(fakeNative(allOn("xdg")), store);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(dialog().open).toBe(false);
    expect(store.data[INTRO_KEY]).toBe("1");
  });

  it("waits while the splash shows and gives up after the last retry without writing its key", async () => {
    const store = memoryStore();
    const native = fakeNative(status("xdg"));
    const splash = document.createElement("div");
    splash.className = "vesk-splash";
    document.body.appendChild(splash);
    await mount(native, store);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500 + 30 * 2000 + 10_000);
    });
    expect(native.calls.filter((c) => c.name === "default_open_status").length).toBe(31);
    expect(dialog().open).toBe(false);
    expect(store.data[INTRO_KEY]).toBeUndefined();
  });

  it("shows the introduction once the other dialog is gone", async () => {
    const store = memoryStore();
    const other = document.createElement("div");
    other.setAttribute("role", "dialog");
    document.body.appendChild(other);
    await mount(fakeNative(status("xdg")), store);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500 + 2000);
    });
    expect(dialog().open).toBe(false);
    other.remove();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(dialog().open).toBe(true);
  });

  it("lists each group with its state and switches a partial group off", async () => {
    const s = status("xdg", { markdown: [true, false], image: [true, true, true] });
    s.groups[1].exts[0].previous = "Image Viewer";
    const native = fakeNative(s);
    await mount(native, memoryStore({ [INTRO_KEY]: "1" }));
    act(() => openDefaultAppSettings({ reason: "settings" }));
    await flush();
    expect(dialog().textContent).toContain("Open with Vesk by default");
    expect(box("markdown").indeterminate).toBe(true);
    expect(row("markdown").textContent).toContain("1 of 2 formats use Vesk");
    expect(row("markdown").textContent).toContain(".md .markdown");
    expect(box("image").checked).toBe(true);
    expect(row("image").textContent).toContain("Opens in Vesk · uncheck to go back to Image Viewer");
    expect(row("pdf").textContent).toContain("Currently opens in Document Viewer");
    expect(box("video").checked).toBe(false);
    act(() => box("markdown").click());
    await flush();
    expect(native.calls.find((c) => c.name === "default_open_apply")?.args).toEqual({ group: "markdown", enable: false });
    expect(box("markdown").checked).toBe(false);
    expect(box("markdown").indeterminate).toBe(false);
    act(() => box("video").click());
    await flush();
    expect(native.calls.filter((c) => c.name === "default_open_apply").at(-1)?.args).toEqual({ group: "video", enable: true });
    expect(box("video").checked).toBe(true);
  });

  it("shows the error after a failed apply and leaves the rows as they were", async () => {
    const native = fakeNative(status("xdg"), { applyFails: true });
    await mount(native, memoryStore({ [INTRO_KEY]: "1" }));
    act(() => openDefaultAppSettings({ reason: "settings" }));
    await flush();
    act(() => box("pdf").click());
    await flush();
    const alert = document.querySelector('[role="alert"]')!;
    expect(alert.textContent).toBe("Couldn't open system settings. Please try again.");
    expect(box("pdf").checked).toBe(false);
  });

  it("says this build cannot change defaults when the mode is none", async () => {
    await mount(fakeNative(status("none")), memoryStore({ [INTRO_KEY]: "1" }));
    act(() => window.dispatchEvent(new CustomEvent("vesk:default-open")));
    await flush();
    expect(dialog().textContent).toContain("This build can't change default apps.");
    expect(document.querySelector("[data-vesk-default-group]")).toBeNull();
  });

  it("shows the Windows guide line after a switch there", async () => {
    const s = status("windows");
    await mount(fakeNative(s), memoryStore({ [INTRO_KEY]: "1" }));
    act(() => openDefaultAppSettings({ reason: "settings" }));
    await flush();
    expect(dialog().textContent).toContain(en("dopHintWin"));
    act(() => box("markdown").click());
    await flush();
    expect(document.querySelector('[role="status"]')?.textContent).toContain("choose Tavren Vesk → Set default");
    act(() => box("markdown").click());
    await flush();
    expect(document.querySelector('[role="status"]')?.textContent).toContain("choose Notepad again");
  });

  it("nudge: yes opens the dialog and switches the group on; the never tick is kept", async () => {
    const store = memoryStore({ [INTRO_KEY]: "1" });
    const native = fakeNative(status("xdg"));
    await mount(native, store);
    act(() => openDefaultAppSettings({ reason: "nudge", group: "pdf" }));
    await flush();
    expect(dialog().open).toBe(false);
    expect(nudge()?.textContent).toContain("Dragging PDF into Vesk a lot? Open PDF with Vesk by default");
    act(() => nudge()!.querySelector<HTMLInputElement>("input")!.click());
    act(() => button("Yes, set as default").click());
    await flush();
    expect(store.data[NEVER_KEY]).toBe("1");
    expect(nudge()).toBeNull();
    expect(dialog().open).toBe(true);
    expect(native.calls.find((c) => c.name === "default_open_apply")?.args).toEqual({ group: "pdf", enable: true });
    expect(box("pdf").checked).toBe(true);
    expect(button("Done")).toBeTruthy();
  });

  it("nudge: no closes it and writes the never key only when ticked", async () => {
    const store = memoryStore({ [INTRO_KEY]: "1" });
    await mount(fakeNative(status("xdg")), store);
    act(() => openDefaultAppSettings({ reason: "nudge", group: "image" }));
    await flush();
    act(() => button("No thanks").click());
    expect(nudge()).toBeNull();
    expect(store.data[NEVER_KEY]).toBeUndefined();
  });

  it("keeps the held status when a refresh fails", async () => {
    const native = fakeNative(status("xdg", { pdf: [true] }));
    await mount(native, memoryStore({ [INTRO_KEY]: "1" }));
    act(() => openDefaultAppSettings({ reason: "settings" }));
    await flush();
    native.set(null as unknown as DefaultOpenStatus);
    act(() => window.dispatchEvent(new Event("focus")));
    await flush();
    expect(box("pdf").checked).toBe(true);
  });
});
