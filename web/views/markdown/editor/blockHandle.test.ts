import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TextSelection } from "@milkdown/kit/prose/state";
import { blockHandleOf, hasBlockSelection, NOTICE_EVENT, type BlockHandleController } from "./blockHandle";
import { createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";
import { blockMenuOf, type BlockMenuController } from "./menus/blockMenuPlugin";

let ed: TestEditor;
let controller: BlockHandleController;
let notices: string[];

const texts = () => {
  const out: string[] = [];
  ed.view.state.doc.forEach((n) => out.push(n.textContent));
  return out;
};

async function open(markdown: string): Promise<void> {
  stubLayoutObservers();
  ed = await createTestEditor(markdown);
  controller = blockHandleOf(ed.view)!;
  notices = [];
  ed.host.addEventListener(NOTICE_EVENT, (e) => notices.push((e as CustomEvent).detail.text));
}

afterEach(async () => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  await ed?.destroy();
  document.body.querySelectorAll(".editor-block-selection-overlay").forEach((el) => el.remove());
});

const select = (index: number, mods: { shift?: boolean; toggle?: boolean }) =>
  controller.selectBlock(controller.recordOf(index)!, { shift: !!mods.shift, toggle: !!mods.toggle });

function key(init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  ed.view.dom.dispatchEvent(event);
  return event;
}

describe("block selection", () => {
  beforeEach(() => open("# Title\n\nb1\n\nb2\n\nb3\n\nb4\n\nb5\n\nb6"));

  it("Shift after Ctrl selects the range from the anchor; typing clears it", () => {
    select(2, { toggle: true });
    select(5, { shift: true });
    expect(controller.selectedIndices()).toEqual([2, 3, 4, 5]);
    expect(document.querySelectorAll(".editor-block-selection-overlay.is-multi")).toHaveLength(4);
    expect(ed.view.nodeDOM(0 + ed.view.state.doc.child(0).nodeSize) instanceof HTMLElement).toBe(true);
    const el = controller.recordOf(3)!.target!;
    expect(el.classList.contains("block-selected-multi")).toBe(true);
    expect(hasBlockSelection(ed.view)).toBe(true);
    ed.view.dispatch(ed.view.state.tr.insertText("x", 3));
    expect(hasBlockSelection(ed.view)).toBe(false);
    expect(el.classList.contains("block-selected-multi")).toBe(false);
    expect(document.querySelectorAll(".editor-block-selection-overlay")).toHaveLength(0);
  });

  it.each<[string, [number, { shift?: boolean; toggle?: boolean }][], number[]]>([
    ["Shift with no anchor selects just that block", [[3, { shift: true }]], [3]],
    ["Ctrl toggles a block off again", [[3, { toggle: true }], [4, { toggle: true }], [3, { toggle: true }]], [4]],
    ["Shift without Ctrl replaces the old range", [[1, { toggle: true }], [3, { shift: true }], [2, { shift: true }]], [1, 2]],
    ["Ctrl+Shift adds a range to what is selected", [[6, { toggle: true }], [1, { toggle: true }], [2, { shift: true, toggle: true }]], [1, 2, 6]],
    ["a range over the title leaves the title out", [[3, { toggle: true }], [0, { shift: true }]], [1, 2, 3]],
  ])("%s", (_name, clicks, expected) => {
    for (const [index, mods] of clicks) select(index, mods);
    expect(controller.selectedIndices()).toEqual(expected);
  });

  it("Escape clears the selection", () => {
    select(2, { toggle: true });
    const event = key({ key: "Escape" });
    expect(event.defaultPrevented).toBe(true);
    expect(controller.hasSelection()).toBe(false);
  });

  it("Ctrl+C copies each block written alone, joined by a blank line", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    select(1, { toggle: true });
    select(3, { toggle: true });
    key({ key: "c", ctrlKey: true });
    await vi.waitFor(() => expect(notices).toEqual(["2 blocks copied"]));
    expect(writeText).toHaveBeenCalledWith("b1\n\nb3");
    expect(texts()).toEqual(["Title", "b1", "b2", "b3", "b4", "b5", "b6"]);
  });

  it("Delete removes the blocks and leaves the caret near the first", () => {
    select(2, { toggle: true });
    select(4, { shift: true });
    const event = key({ key: "Delete" });
    expect(event.defaultPrevented).toBe(true);
    expect(texts()).toEqual(["Title", "b1", "b5", "b6"]);
    expect(ed.view.state.doc.resolve(ed.view.state.selection.head).index(0)).toBe(2);
    expect(notices).toEqual(["3 blocks deleted"]);
  });

  it("a repeated key does nothing", () => {
    select(2, { toggle: true });
    key({ key: "Delete", repeat: true });
    expect(texts()).toHaveLength(7);
  });
});

describe("deleting everything", () => {
  beforeEach(() => open("a\n\nb"));
  it("leaves one empty paragraph", () => {
    select(0, { toggle: true });
    select(1, { shift: true });
    key({ key: "Backspace" });
    expect(ed.view.state.doc.childCount).toBe(1);
    expect(ed.view.state.doc.child(0).type.name).toBe("paragraph");
    expect(ed.view.state.doc.child(0).content.size).toBe(0);
  });
});

// The pointer gesture with layout stubbed: block i occupies 100 px from y = 100 × i; the host spans
// 0..800 across and 0..1000 down.
describe("dragging by the handle", () => {
  let handle: HTMLElement;
  let entry: HTMLElement;

  beforeEach(async () => {
    await open("a\n\nb\n\nc\n\nd\n\ne");
    handle = document.createElement("div");
    handle.className = "milkdown-block-handle";
    handle.innerHTML = '<div class="operation-item"></div><div class="operation-item"></div>';
    ed.host.appendChild(handle);
    entry = handle.children[1] as HTMLElement;
    const rects = new Map<Element, DOMRect>();
    ed.view.state.doc.forEach((_n, pos, i) => rects.set(ed.view.nodeDOM(pos) as Element, new DOMRect(40, i * 100, 700, 80)));
    rects.set(ed.host, new DOMRect(0, 0, 800, 1000));
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      return rects.get(this) ?? new DOMRect(0, 0, 0, 0);
    });
    vi.spyOn(controller, "blockAt").mockImplementation((y) => controller.recordOf(Math.max(0, Math.min(4, Math.floor(y / 100)))));
  });

  function pointer(type: string, target: Element, x: number, y: number, init: MouseEventInit = {}): void {
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, ...init });
    Object.defineProperty(event, "pointerId", { value: 7 });
    target.dispatchEvent(event);
  }
  const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

  it("Ctrl-click and Shift-click select, and dragging them below the last block moves them in order", async () => {
    pointer("pointerdown", entry, 10, 110, { ctrlKey: true });
    pointer("pointerup", entry, 10, 110, { ctrlKey: true });
    pointer("pointerdown", entry, 10, 310, { shiftKey: true });
    pointer("pointerup", entry, 10, 310, { shiftKey: true });
    expect(controller.selectedIndices()).toEqual([1, 2, 3]);
    pointer("pointerdown", entry, 10, 210);
    pointer("pointermove", ed.host, 10, 260);
    expect(ed.host.classList.contains("is-block-pointer-dragging")).toBe(true);
    const ghost = document.querySelector(".editor-block-drag-ghost")!;
    expect(ghost.querySelector(".editor-block-drag-ghost__count")!.textContent).toBe("3 blocks");
    pointer("pointermove", ed.host, 10, 470);
    await frame();
    expect(document.querySelector<HTMLElement>(".editor-block-drop-line")!.hidden).toBe(false);
    pointer("pointerup", ed.host, 10, 470);
    expect(texts()).toEqual(["a", "e", "b", "c", "d"]);
    expect(document.querySelector(".editor-block-drag-ghost, .editor-block-drop-line")).toBeNull();
    expect(ed.host.classList.contains("is-block-pointer-dragging")).toBe(false);
    expect(controller.hasSelection()).toBe(false);
  });

  it("a release far outside the host moves nothing and marks the ghost outside", async () => {
    pointer("pointerdown", entry, 10, 10);
    pointer("pointermove", ed.host, 10, 60);
    pointer("pointermove", ed.host, 1200, 300);
    await frame();
    expect(document.querySelector(".editor-block-drag-ghost")!.classList.contains("is-outside")).toBe(true);
    pointer("pointerup", ed.host, 1200, 300);
    expect(texts()).toEqual(["a", "b", "c", "d", "e"]);
  });

  it.each([
    ["Escape", () => key({ key: "Escape" })],
    ["a lost capture", () => pointer("lostpointercapture", ed.host, 0, 0)],
    ["window blur", () => window.dispatchEvent(new Event("blur"))],
  ])("%s cancels the drag", (_name, cancel) => {
    pointer("pointerdown", entry, 10, 10);
    pointer("pointermove", ed.host, 10, 260);
    cancel();
    expect(document.querySelector(".editor-block-drag-ghost")).toBeNull();
    pointer("pointerup", ed.host, 10, 260);
    expect(texts()).toEqual(["a", "b", "c", "d", "e"]);
  });

  it("a plain click clears the selection; the native drag of the handle is refused", () => {
    select(2, { toggle: true });
    pointer("pointerdown", entry, 10, 10);
    pointer("pointerup", entry, 11, 11);
    expect(controller.hasSelection()).toBe(false);
    const drag = new Event("dragstart", { bubbles: true, cancelable: true });
    entry.dispatchEvent(drag);
    expect(drag.defaultPrevented).toBe(true);
  });

  it.each<[string, () => void, (menu: BlockMenuController) => boolean, string[]]>([
    [
      "a plain click opens the block menu on its block",
      () => (pointer("pointerdown", entry, 10, 210), pointer("pointerup", entry, 11, 211)),
      (menu) => menu.runBlockAction("move-down"),
      ["a", "b", "d", "c", "e"],
    ],
    [
      "Enter on the block entry opens it on the entry's block",
      () => {
        entry.classList.add("vesk-block-entry");
        entry.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      },
      (menu) => menu.runBlockAction("move-down"),
      ["b", "a", "c", "d", "e"],
    ],
    [
      "a click on one of several selected blocks opens it on all of them",
      () => {
        select(1, { toggle: true });
        select(3, { shift: true });
        pointer("pointerdown", entry, 10, 210);
        pointer("pointerup", entry, 11, 211);
      },
      (menu) => menu.runBlockAction("duplicate"),
      ["a", "b", "c", "d", "b", "c", "d", "e"],
    ],
  ])("%s", (_name, gesture, act, expected) => {
    gesture();
    const menu = blockMenuOf(ed.view)!;
    expect(menu.isOpen()).toBe(true);
    expect(act(menu)).toBe(true);
    expect(texts()).toEqual(expected);
  });

  it("a press in the text clears the selection", () => {
    select(2, { toggle: true });
    pointer("pointerdown", ed.view.dom, 100, 100);
    expect(controller.hasSelection()).toBe(false);
  });

  it("does not drag the first block of a new document", () => {
    ed.host.classList.add("is-new-document");
    pointer("pointerdown", entry, 10, 10);
    pointer("pointermove", ed.host, 10, 300);
    expect(document.querySelector(".editor-block-drag-ghost")).toBeNull();
    pointer("pointerup", ed.host, 10, 300);
    expect(texts()).toEqual(["a", "b", "c", "d", "e"]);
  });

  it("keeps the caret after the moved block", () => {
    ed.view.dispatch(ed.view.state.tr.setSelection(TextSelection.create(ed.view.state.doc, 1)));
    pointer("pointerdown", entry, 10, 10);
    pointer("pointermove", ed.host, 10, 60);
    pointer("pointerup", ed.host, 10, 260);
    expect(texts()).toEqual(["b", "c", "a", "d", "e"]);
    expect(ed.view.state.doc.resolve(ed.view.state.selection.head).index(0)).toBe(2);
  });
});
