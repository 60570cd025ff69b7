import { afterEach, describe, expect, it } from "vitest";
import { TextSelection } from "@milkdown/kit/prose/state";
import { caretAfter, createTestEditor, type TestEditor } from "./testEditor";
import { CARET_ROOM_PX } from "./typedText";

let ed: TestEditor | null = null;

afterEach(async () => {
  await ed?.destroy();
  ed = null;
});

// A key press as the engine delivers it, at the DOM position of the caret unless given a target.
function press(key: string, init: KeyboardEventInit & { charCode?: number } = {}, target?: Element): boolean {
  const view = (ed as TestEditor).view;
  const at = view.domAtPos(view.state.selection.head);
  const element = target ?? (at.node instanceof Element ? at.node : (at.node.parentElement as Element));
  const event = new KeyboardEvent("keypress", { key, charCode: key.length === 1 ? key.codePointAt(0) : 0, bubbles: true, cancelable: true, ...init });
  element.dispatchEvent(event);
  return event.defaultPrevented;
}

function typeText(text: string) {
  for (const ch of text) expect(press(ch)).toBe(true);
}

describe("typed characters", () => {
  it("go into the document as transactions and leave the caret after them", async () => {
    ed = await createTestEditor("Intro paragraph.\n\nLast line.\n");
    caretAfter((ed as TestEditor).view, "Intro paragraph.");
    typeText(" More 中");
    expect(ed.serialize(ed.view.state.doc)).toBe("Intro paragraph. More 中\n\nLast line.\n");
    expect(ed.view.state.doc.textBetween(0, ed.view.state.selection.head)).toBe("Intro paragraph. More 中");
  });

  it("continue the mark they follow and replace a selection", async () => {
    ed = await createTestEditor("Some **bold** text.\n");
    caretAfter((ed as TestEditor).view, "bold");
    typeText("er");
    expect(ed.serialize(ed.view.state.doc)).toBe("Some **bolder** text.\n");
    const view = ed.view;
    const start = view.state.selection.head - "bolder".length;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, start, start + 6)));
    typeText("x");
    expect(ed.serialize(view.state.doc)).toBe("Some **x** text.\n");
  });

  it("run the input rules as typing through the browser does", async () => {
    ed = await createTestEditor("Intro\n\nx\n");
    const view = ed.view;
    const start = view.state.doc.child(0).nodeSize + 1;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, start)));
    typeText("## ");
    expect(view.state.doc.child(1).type.name).toBe("heading");
    expect(view.state.doc.child(1).attrs.level).toBe(2);
  });

  it.each([
    ["Enter", "\r", {}],
    ["a key held with Control", "s", { ctrlKey: true }],
    ["a composing key", "a", { isComposing: true }],
    ["a key without a character", "ArrowLeft", {}],
  ])("leave %s to the browser and to the other handlers", async (_name, key, init) => {
    ed = await createTestEditor("Intro paragraph.\n");
    caretAfter((ed as TestEditor).view, "Intro");
    const before = ed.view.state.doc;
    expect(press(key, init)).toBe(false);
    expect(ed.view.state.doc).toBe(before);
  });

  it("leave keys typed into a field inside the document to that field", async () => {
    ed = await createTestEditor("Intro paragraph.\n");
    const island = document.createElement("span");
    island.contentEditable = "false";
    const field = document.createElement("input");
    island.appendChild(field);
    ed.view.dom.querySelector("p")?.appendChild(island);
    const before = ed.view.state.doc;
    expect(press("a", {}, field)).toBe(false);
    expect(ed.view.state.doc).toBe(before);
  });
});

describe("scrolling the caret into view while typing", () => {
  // The page as laid out: a window 800 px high and a caret at the given height. Answers whether the editor
  // asked for the caret's place again after the edit, which is how it scrolls the caret into view.
  async function scrolledAfterTyping(caretTop: number): Promise<boolean> {
    ed = await createTestEditor("Intro paragraph.\n");
    const view = ed.view;
    view.focus();
    caretAfter(view, "Intro");
    const height = window.innerHeight;
    Object.defineProperty(window, "innerHeight", { value: 800, configurable: true });
    let asked = 0;
    const coords = view.coordsAtPos.bind(view);
    view.coordsAtPos = () => {
      asked++;
      return { top: caretTop, bottom: caretTop + 20, left: 100, right: 101 };
    };
    const scrolled: unknown[] = [];
    const scrollBy = window.scrollBy;
    window.scrollBy = ((...args: unknown[]) => scrolled.push(args)) as typeof window.scrollBy;
    try {
      typeText("x");
      return asked > 1;
    } finally {
      view.coordsAtPos = coords;
      window.scrollBy = scrollBy;
      Object.defineProperty(window, "innerHeight", { value: height, configurable: true });
    }
  }

  it.each([
    ["well inside the window", 400, false],
    ["close to the bottom edge", 800 - CARET_ROOM_PX, true],
    ["close to the top edge", CARET_ROOM_PX - 10, true],
    ["below the window", 2000, true],
  ])("a caret %s: scrolled %s", async (_name, top, expected) => {
    expect(await scrolledAfterTyping(top)).toBe(expected);
    expect(ed?.view.state.doc.textContent).toBe("Intro paragraph.".replace("Intro", "Introx"));
  });
});
