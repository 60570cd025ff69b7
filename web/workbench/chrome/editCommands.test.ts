import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { editCommandDeps, runEditCommand, sendEditShortcut } from "./editCommands";
import { bindReadingCopy, readingCopyDeps, resetReadingCopyForTest } from "../../document/readingCopy";

type Seen = { key: string; ctrl: boolean; shift: boolean; meta: boolean; target: EventTarget | null; cancelable: boolean };

let seen: Seen[] = [];
const record = (e: KeyboardEvent) =>
  seen.push({ key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, meta: e.metaKey, target: e.target, cancelable: e.cancelable });
const original = { ...editCommandDeps };
let execResult = false;
const exec = vi.fn((_cmd: string, _ui?: boolean, _value?: string) => execResult);

beforeEach(() => {
  seen = [];
  execResult = false;
  exec.mockClear();
  document.execCommand = exec as unknown as typeof document.execCommand;
  document.addEventListener("keydown", record);
  document.body.innerHTML = "";
});
afterEach(() => {
  document.removeEventListener("keydown", record);
  Object.assign(editCommandDeps, original);
});

describe("edit shortcuts", () => {
  it("go to the focused element as a cancelable bubbling Control key, else to the body", () => {
    const input = document.createElement("input");
    document.body.append(input);
    input.focus();
    sendEditShortcut("z", true);
    input.blur();
    sendEditShortcut("a");
    expect(seen).toEqual([
      { key: "Z", ctrl: true, shift: true, meta: false, target: input, cancelable: true },
      { key: "a", ctrl: true, shift: false, meta: false, target: document.body, cancelable: true },
    ]);
  });

  it.each([
    ["undo", ["z"]],
    ["redo", ["Z", "y"]],
    ["cut", ["x"]],
    ["copy", ["c"]],
    ["selectAll", ["a"]],
  ] as const)("%s falls back to its shortcut when the document command does nothing", async (action, keys) => {
    expect(await runEditCommand(action)).toBe(true);
    expect(seen.map((s) => s.key)).toEqual(keys);
  });

  it("uses the document command when it works, and reading copy before it", async () => {
    execResult = true;
    await runEditCommand("undo");
    expect(exec).toHaveBeenCalledWith("undo", false, undefined);
    editCommandDeps.copyReadingSelection = () => true;
    await runEditCommand("copy");
    expect(exec).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([]);
  });
});

describe("copy from the title bar", () => {
  it("copies a rendered view's selection through the reading copy, the document command not run", async () => {
    const written: string[] = [];
    const saved = { ...readingCopyDeps };
    readingCopyDeps.clipboardItem = () => undefined;
    readingCopyDeps.clipboard = () =>
      ({ writeText: async (t: string) => void written.push(t) }) as unknown as Clipboard;
    document.body.innerHTML = "<div><table><tr><td>a</td><td>b</td></tr></table></div>";
    const root = document.body.firstElementChild as HTMLElement;
    const unbind = bindReadingCopy(root);
    const cells = root.querySelectorAll("td");
    const range = document.createRange();
    range.setStart(cells[0].firstChild!, 0);
    range.setEnd(cells[1].firstChild!, 1);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    root.dispatchEvent(new Event("pointerup"));
    try {
      expect(await runEditCommand("copy")).toBe(true);
      expect(written).toEqual(["a\tb"]);
      expect(exec).not.toHaveBeenCalled();
    } finally {
      unbind();
      resetReadingCopyForTest();
      Object.assign(readingCopyDeps, saved);
    }
  });
});

describe("paste from the title bar", () => {
  it.each([
    ["an empty clipboard does nothing", () => Promise.resolve(""), false, [], []],
    ["no text does nothing", () => Promise.resolve(null), false, [], []],
    ["a failed read sends Control+V", () => Promise.reject("denied"), false, [], ["v"]],
    ["text is inserted", () => Promise.resolve("hello"), true, [["insertText", false, "hello"]], ["v"]],
  ])("%s", async (_what, read, answer, execCalls, keys) => {
    editCommandDeps.readClipboardText = read as () => Promise<string | null>;
    expect(await runEditCommand("paste")).toBe(answer);
    expect(exec.mock.calls).toEqual(execCalls);
    expect(seen.map((s) => s.key)).toEqual(keys);
  });
});
