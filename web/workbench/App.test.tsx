import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { flushSync } from "react-dom";
import { mountPoint } from "../document/testMount";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom draws nothing: the wordmark's font probe then finds no face.
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];

// Every command waits until the test answers it, so the first frame is drawn with no answer in.
const pending = new Map<string, ((v: unknown) => void)[]>();
const invokeCommand = vi.fn(
  (name: string) =>
    new Promise((resolve) => {
      pending.set(name, [...(pending.get(name) ?? []), resolve]);
    }),
);
// The native events the workbench listens to, by name, so a test can send one.
const listeners = new Map<string, (e: { event: string; payload: unknown }) => void>();
vi.mock("../base/ipc", async (original) => ({
  ...(await original<typeof import("../base/ipc")>()),
  invokeCommand: (name: string) => invokeCommand(name),
  listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    listeners.set(event, handler);
    return () => {};
  },
}));

const { App } = await import("./App");
const { DocumentShell } = await import("../document/documentShell");
const { connectSaveFlow } = await import("../saving/connect");
const { createSidebarController } = await import("./sidebar");
const { saveAdapters } = await import("./saveAdapters");
const { startValues } = await import("../base/startValues");
const { noDraftDb } = await import("../saving/testDb");

const w = window as unknown as { __VESK_START__?: unknown };
const mount = mountPoint();
const titleBar = () => mount.host.querySelector(".vesk-titlebar");

beforeEach(() => {
  localStorage.clear();
  noDraftDb();
  pending.clear();
  invokeCommand.mockClear();
});
afterEach(() => {
  delete w.__VESK_START__;
});

// The workbench as the entry builds it, the shell taking the native side's start values; answers the title
// bar of the frame its first render commits.
function renderWorkbench(): Element | null {
  const shell = DocumentShell.withStoredLists({ invoke: (name: string) => invokeCommand(name) as Promise<never> }, { lang: "en", ...startValues() });
  const save = connectSaveFlow(shell, { invoke: (name: string) => invokeCommand(name) as Promise<never>, saveDialog: async () => null, adapters: saveAdapters });
  const sidebar = createSidebarController(shell, { documentMoved: () => {} });
  let first: Element | null = null;
  act(() => {
    flushSync(() => mount.root.render(<App shell={shell} save={save} sidebar={sidebar} />));
    first = titleBar();
  });
  return first;
}

describe("the first frame", () => {
  it.each([
    ["the page draws its own title bar", false],
    ["the native side draws the title bar", true],
  ])("%s: drawn at once and unchanged when the command answers the same", async (_name, nativeChrome) => {
    w.__VESK_START__ = { hasNativeChrome: nativeChrome };
    const first = renderWorkbench();
    expect(first !== null).toBe(!nativeChrome);
    const topBarAt = mount.host.querySelector(".vesk-topbar")!.previousElementSibling;

    await act(async () => {
      for (const answer of pending.get("has_native_chrome") ?? []) answer(nativeChrome);
      await Promise.resolve();
    });
    expect(invokeCommand).toHaveBeenCalledWith("has_native_chrome");
    expect(titleBar()).toBe(first);
    expect(mount.host.querySelector(".vesk-topbar")!.previousElementSibling).toBe(topBarAt);
  });
});

describe("the files the program started with", () => {
  // The entry takes them and opens them itself; the workbench must not open them a second time, but still
  // names the refused ones and takes again what came while it was not yet listening.
  it.each([
    ["opened by the entry, not again by the workbench", { paths: ["/d/a.png"], rejected: [] }, 0, null],
    ["refused ones named when nothing opens", { paths: [], rejected: [{ name: "bad\\xff.txt", reason: "utf8" }] }, 0, "Can't open “bad\\xff.txt”: its file name is not valid UTF-8."],
  ])("%s", async (_name, taken, opens, error) => {
    const shell = DocumentShell.withStoredLists({ invoke: (name: string) => invokeCommand(name) as Promise<never> }, { lang: "en" });
    const handedOver = vi.spyOn(shell, "openHandedOver").mockResolvedValue();
    const save = connectSaveFlow(shell, { invoke: (name: string) => invokeCommand(name) as Promise<never>, saveDialog: async () => null, adapters: saveAdapters });
    const sidebar = createSidebarController(shell, { documentMoved: () => {} });
    await act(async () => {
      mount.root.render(<App shell={shell} save={save} sidebar={sidebar} startOpens={Promise.resolve(taken)} />);
      await Promise.resolve();
    });
    await act(async () => {
      for (const name of ["take_pending_open", "take_rejected_opens"]) for (const answer of pending.get(name) ?? []) answer([]);
      await Promise.resolve();
    });
    expect(handedOver).toHaveBeenCalledTimes(opens);
    expect(invokeCommand).toHaveBeenCalledWith("take_pending_open");
    expect(shell.getState().error).toBe(error);
  });
});

describe("files handed over to the running program", () => {
  // The event carries the files once the page listens; an event without them (or with something that is not
  // a list of files) makes the workbench ask for them, as before.
  it.each([
    ["carried in the event: opened without asking", { paths: ["/d/a.zip", "/d/b.zip"], rejected: [] }, false, ["/d/a.zip", "/d/b.zip"], null],
    ["carried refusal: named without asking", { paths: [], rejected: [{ name: "bad\\xff.txt", reason: "utf8" }] }, false, null, "Can't open “bad\\xff.txt”: its file name is not valid UTF-8."],
    ["no payload: asked for", null, true, ["/d/asked.zip"], null],
    ["paths that are not names: asked for", { paths: [1, 2] }, true, ["/d/asked.zip"], null],
    ["refusals without reasons: asked for", { paths: ["/d/a.zip"], rejected: [{ name: "x" }] }, true, ["/d/asked.zip"], null],
  ])("%s", async (_name, payload, asks, opened, error) => {
    const shell = DocumentShell.withStoredLists({ invoke: (name: string) => invokeCommand(name) as Promise<never> }, { lang: "en" });
    const handedOver = vi.spyOn(shell, "openHandedOver").mockResolvedValue();
    const save = connectSaveFlow(shell, { invoke: (name: string) => invokeCommand(name) as Promise<never>, saveDialog: async () => null, adapters: saveAdapters });
    const sidebar = createSidebarController(shell, { documentMoved: () => {} });
    await act(async () => {
      mount.root.render(<App shell={shell} save={save} sidebar={sidebar} startOpens={Promise.resolve({ paths: [], rejected: [] })} />);
      await Promise.resolve();
    });
    // The start's own second take is answered first: nothing waited.
    await act(async () => {
      for (const name of ["take_pending_open", "take_rejected_opens"]) for (const answer of pending.get(name) ?? []) answer([]);
      pending.clear();
      await Promise.resolve();
    });
    invokeCommand.mockClear();
    await act(async () => {
      listeners.get("open-pending")!({ event: "open-pending", payload });
      await Promise.resolve();
    });
    await act(async () => {
      for (const answer of pending.get("take_pending_open") ?? []) answer(["/d/asked.zip"]);
      for (const answer of pending.get("take_rejected_opens") ?? []) answer([]);
      await Promise.resolve();
      await Promise.resolve();
    });
    expect(invokeCommand.mock.calls.some(([name]) => name === "take_pending_open")).toBe(asks);
    if (opened) expect(handedOver).toHaveBeenCalledWith(opened, "assoc");
    else expect(handedOver).not.toHaveBeenCalled();
    expect(shell.getState().error).toBe(error);
  });
});
