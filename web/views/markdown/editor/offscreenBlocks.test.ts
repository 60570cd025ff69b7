import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { commonmark } from "@milkdown/kit/preset/commonmark";
import { gfm } from "@milkdown/kit/preset/gfm";
import { history } from "@milkdown/kit/plugin/history";
import { undo } from "@milkdown/kit/prose/history";
import { AllSelection, TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { configureLazyNodeViews, lazyViewsPlugin } from "./lazyNodeViews";
import { nextFrame } from "./nextFrame";
import { blocksNear, checkDrawnBlocks, DRAW_MARGIN_PX, KEEP_DRAWN_EXTRA_PX, offscreenBlocksKey, offscreenBlocksPlugin } from "./offscreenBlocks";
import { caretAfter, createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";

// jsdom lays nothing out, so the test lays the editor's top-level blocks out itself: one under the other,
// a drawn block 100 px high (200 px for a long one), a box as high as its style says, seen through a
// 600 px high scrolling host.
const VIEWPORT = 600;
let scrollTop = 0;
let ed: TestEditor | null = null;
const realRect = Element.prototype.getBoundingClientRect;

const rect = (top: number, height: number) => ({ top, bottom: top + height, height, left: 0, right: 500, width: 500, x: 0, y: top, toJSON: () => ({}) }) as DOMRect;
const isBox = (el: Element) => el.hasAttribute("data-vesk-offscreen");
const heightOf = (el: Element) => (isBox(el) ? parseFloat((el as HTMLElement).style.height) : (el.textContent?.length ?? 0) > 40 ? 200 : 100);

// A drawn block's own box starts this far into its place, as a heading's does below its top margin; an empty
// box fills its place from the top.
let drawnInset = 0;

function fakeLayout(this: Element): DOMRect {
  if (ed && this === ed.host) return rect(0, VIEWPORT);
  if (ed && this.parentElement === ed.view.dom) {
    let top = -scrollTop;
    for (const el of ed.view.dom.children) {
      if (el === this) return isBox(el) ? rect(top, heightOf(el)) : rect(top + drawnInset, heightOf(el));
      top += heightOf(el);
    }
  }
  return rect(0, 0);
}

beforeEach(() => {
  stubLayoutObservers();
  scrollTop = 0;
  drawnInset = 0;
  Element.prototype.getBoundingClientRect = fakeLayout;
});

afterEach(async () => {
  await ed?.destroy();
  ed = null;
  Element.prototype.getBoundingClientRect = realRect;
});

const PARAGRAPHS = 100;
const LONG = Array.from({ length: PARAGRAPHS }, (_, i) => `Paragraph ${i}.${i % 7 === 3 ? " A longer one that wraps onto a second line." : ""}`).join("\n\n") + "\n";

async function open(markdown = LONG): Promise<TestEditor> {
  ed = await createTestEditor(markdown, {
    setup: (editor) => editor.config(configureLazyNodeViews).use(commonmark).use(gfm).use(history).use(lazyViewsPlugin).use(offscreenBlocksPlugin),
  });
  Object.defineProperty(ed.host, "scrollTop", { configurable: true, get: () => scrollTop, set: (v: number) => (scrollTop = v) });
  return ed;
}

// Checks until the drawn set no longer changes, as the frames after a scroll would.
function settle(view: EditorView) {
  for (let i = 0; i < 20; i++) {
    const before = view.dom.querySelectorAll("[data-vesk-offscreen]").length;
    checkDrawnBlocks(view);
    if (view.dom.querySelectorAll("[data-vesk-offscreen]").length === before) return;
  }
}

function blocks(view: EditorView) {
  return [...view.dom.children].map((el) => ({ el, text: el.textContent ?? "", drawn: !isBox(el), box: el.getBoundingClientRect() }));
}

function scrollToBlock(view: EditorView, index: number) {
  scrollTop += blocks(view)[index].box.top;
  ed?.host.dispatchEvent(new Event("scroll"));
  settle(view);
}

function copied(view: EditorView): string {
  const data = new Map<string, string>();
  const event = new Event("copy", { bubbles: true, cancelable: true });
  Object.assign(event, { clipboardData: { clearData: () => data.clear(), setData: (type: string, value: string) => data.set(type, value), getData: (type: string) => data.get(type) ?? "" } });
  view.dom.dispatchEvent(event);
  return data.get("text/plain") ?? "";
}

describe("blocksNear", () => {
  // Ten boxes of 100 px from 0 to 1000.
  const box = (i: number) => ({ top: i * 100, bottom: i * 100 + 100 });
  it.each([
    ["a span inside the boxes", 250, 450, 0, [2, 4]],
    ["the same span with a margin", 250, 450, 100, [1, 5]],
    ["a span touching the first box's top", -50, 0, 0, [0, 0]],
    ["a span past the last box", 1200, 1400, 0, null],
    ["a span past the last box within the margin", 1200, 1400, 250, [9, 9]],
    ["a span before the first box", -500, -200, 0, null],
  ])("%s", (_name, top, bottom, margin, expected) => {
    expect(blocksNear(10, box, top, bottom, margin)).toEqual(expected);
  });

  it("finds nothing in no boxes", () => {
    expect(blocksNear(0, box, 0, 100, 100)).toBeNull();
  });
});

describe("top-level blocks far from the viewport", () => {
  it("draws the blocks near the viewport, and the others as boxes that hold their text", async () => {
    const { view } = await open();
    // Within the margin a block is drawn; a block drawn before stays so a little farther out; beyond, a box.
    const check = () => {
      for (const b of blocks(view)) {
        const within = (margin: number) => b.box.bottom >= -margin && b.box.top <= VIEWPORT + margin;
        const caret = b.text === "Paragraph 0.";
        if (within(DRAW_MARGIN_PX) || caret) expect({ text: b.text, drawn: b.drawn }).toEqual({ text: b.text, drawn: true });
        else if (!within(DRAW_MARGIN_PX + KEEP_DRAWN_EXTRA_PX)) expect({ text: b.text, drawn: b.drawn }).toEqual({ text: b.text, drawn: false });
      }
    };
    settle(view);
    check();
    const all = blocks(view);
    expect(all).toHaveLength(PARAGRAPHS);
    expect(all[PARAGRAPHS - 1]).toMatchObject({ text: `Paragraph ${PARAGRAPHS - 1}.`, drawn: false });
    expect(view.dom.querySelectorAll("p[data-vesk-offscreen]").length).toBeGreaterThan(0);

    scrollToBlock(view, 50);
    check();
    const middle = blocks(view);
    expect(middle.slice(48, 53).every((b) => b.drawn)).toBe(true);
    expect(middle[20].drawn).toBe(false);
    expect(middle[PARAGRAPHS - 1].drawn).toBe(false);
  });

  it("settles with a block at the edge of the margin whose drawn box sits lower than its empty one", async () => {
    const { view } = await open();
    drawnInset = 30;
    const drawnSet = () => blocks(view).map((b) => (b.drawn ? "d" : "-")).join("");
    // Every position in a 200 px sweep puts some block's place across the margin's edge at one of them.
    for (let y = 2000; y < 2200; y += 10) {
      scrollTop = y;
      ed?.host.dispatchEvent(new Event("scroll"));
      settle(view);
      const settled = drawnSet();
      for (let frame = 0; frame < 3; frame++) {
        checkDrawnBlocks(view);
        expect({ y, set: drawnSet() }).toEqual({ y, set: settled });
      }
    }
  });

  it("keeps the block at the top of the viewport where it was when the blocks above it are drawn", async () => {
    const { view } = await open();
    settle(view);
    scrollToBlock(view, 80);
    // Far above, so that coming back draws blocks above the viewport that were only estimated.
    scrollTop = 0;
    settle(view);
    scrollToBlock(view, 50);
    const topBlock = () => blocks(view).find((b) => b.box.bottom > 0);
    const before = topBlock();
    expect(before?.text).toBe("Paragraph 50.");
    const beforeTop = before?.box.top;
    scrollTop -= 400;
    settle(view);
    scrollTop += 400;
    settle(view);
    expect(topBlock()?.text).toBe("Paragraph 50.");
    expect(topBlock()?.box.top).toBe(beforeTop);
  });

  it("gives a block that was drawn its drawn height once it is a box again", async () => {
    const { view } = await open();
    settle(view);
    const first = blocks(view)[3];
    expect(first.drawn).toBe(true);
    scrollToBlock(view, 80);
    caretAfter(view, "Paragraph 80");
    settle(view);
    const again = blocks(view)[3];
    expect(again.drawn).toBe(false);
    expect(again.box.height).toBe(first.box.height);
  });

  it("keeps the caret's block drawn wherever the viewport goes, and typing there edits it", async () => {
    const { view } = await open();
    settle(view);
    scrollToBlock(view, 80);
    caretAfter(view, "Paragraph 81");
    scrollTop = 0;
    settle(view);
    const caretBlock = () => blocks(view).find((b) => b.text.startsWith("Paragraph 81"));
    expect(caretBlock()?.drawn).toBe(true);
    expect(blocks(view)[80].drawn).toBe(false);
    view.dispatch(view.state.tr.insertText(" edited"));
    expect(caretBlock()).toMatchObject({ text: "Paragraph 81 edited.", drawn: true });
    expect(ed?.serialize(view.state.doc)).toBe(LONG.replace("Paragraph 81.", "Paragraph 81 edited."));
  });

  it("keeps both ends of a selection drawn", async () => {
    const { view } = await open();
    settle(view);
    const { doc } = view.state;
    const start = doc.child(0).nodeSize + 1;
    let end = 0;
    doc.forEach((_node, offset, index) => {
      if (index === 90) end = offset + 3;
    });
    view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, start, end)));
    scrollToBlock(view, 50);
    const all = blocks(view);
    expect([all[1].drawn, all[20].drawn, all[50].drawn, all[70].drawn, all[90].drawn]).toEqual([true, false, true, false, true]);
  });

  it.each([
    ["a selection from the second block into the 91st", (view: EditorView) => {
      let end = 0;
      view.state.doc.forEach((node, offset, index) => {
        if (index === 90) end = offset + 1 + node.textContent.indexOf(".");
      });
      return TextSelection.create(view.state.doc, view.state.doc.child(0).nodeSize + 1, end);
    }, LONG.split("\n\n").slice(1, 91).join("\n\n").replace(/\.$/, "")],
    ["select-all", (view: EditorView) => new AllSelection(view.state.doc), LONG.trimEnd()],
  ])("copies %s in full though most of it is boxes", async (_name, select, expected) => {
    const { view } = await open();
    settle(view);
    view.dispatch(view.state.tr.setSelection(select(view)));
    settle(view);
    expect(blocks(view).filter((b) => !b.drawn).length).toBeGreaterThan(50);
    expect(copied(view)).toBe(expected);
  });

  it("undoes the deletion of a selection spanning boxes back to the loaded document", async () => {
    const { view } = await open();
    settle(view);
    const loaded = view.state.doc;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(loaded, 5, loaded.content.size - 5)));
    view.dispatch(view.state.tr.deleteSelection());
    expect(view.state.doc.childCount).toBe(1);
    undo(view.state, view.dispatch);
    expect(view.state.doc.eq(loaded)).toBe(true);
    settle(view);
    expect(blocks(view).map((b) => b.text)).toEqual(loaded.children.map((n) => n.textContent));
    expect(ed?.serialize(view.state.doc)).toBe(LONG);
  });

  // Once the drawn set is what the viewport and the caret want, a frame's check must leave it alone: a
  // block both near and holding the caret once made every frame rebuild the set and redraw the blocks.
  it.each([
    ["the caret in the first block, at the top", () => {}],
    ["the caret in a block near the viewport, in the middle", (view: EditorView) => {
      scrollToBlock(view, 50);
      caretAfter(view, "Paragraph 51");
    }],
    ["the caret far below the viewport", (view: EditorView) => {
      scrollToBlock(view, 80);
      caretAfter(view, "Paragraph 81");
      scrollTop = 0;
      settle(view);
    }],
  ])("leaves a settled drawn set alone: %s", async (_name, act) => {
    const { view } = await open();
    settle(view);
    act(view);
    settle(view);
    const marks = offscreenBlocksKey.getState(view.state)?.find() ?? [];
    expect(new Set(marks.map((d) => d.from)).size).toBe(marks.length);
    const before = view.state;
    checkDrawnBlocks(view);
    checkDrawnBlocks(view);
    expect(view.state).toBe(before);
  });

  // A block put in the place of a drawn one, in a change that leaves the number of blocks alone, is drawn by
  // the next frame's check: an image pasted into the empty line that held the caret, once the frame after that
  // line's Enter had passed, stayed an empty box until the view scrolled.
  const frame = () => new Promise<void>((resolve) => nextFrame(resolve));
  // Frames until one's check changes nothing, so that none is waiting.
  const quietFrames = async (view: EditorView) => {
    for (let i = 0; i < 20; i++) {
      const before = view.state;
      await frame();
      if (view.state === before) return;
    }
  };
  const paragraphAt = (view: EditorView, index: number) => {
    let found = -1;
    view.state.doc.forEach((_node, offset, i) => {
      if (i === index) found = offset;
    });
    return found;
  };
  it.each([
    ["a drawn paragraph replaced by another, the caret staying at the top", "P", async (view: EditorView) => {
      const at = paragraphAt(view, 3);
      const node = view.state.doc.child(3);
      view.dispatch(view.state.tr.replaceWith(at, at + node.nodeSize, view.state.schema.nodes.paragraph.create(null, view.state.schema.text("Replaced."))));
    }],
    ["the caret's empty line replaced by a rule, the caret going on below it", "HR", async (view: EditorView) => {
      caretAfter(view, "Paragraph 2.");
      view.dispatch(view.state.tr.split(view.state.selection.from));
      await quietFrames(view);
      const at = paragraphAt(view, 3);
      const tr = view.state.tr.replaceWith(at, at + 2, view.state.schema.nodes.hr.create());
      view.dispatch(tr.setSelection(TextSelection.near(tr.doc.resolve(at + 1), 1)));
    }],
  ])("draws what took a drawn block's place: %s", async (_name, tag, act) => {
    const { view } = await open();
    settle(view);
    await quietFrames(view);
    expect(blocks(view)[3].drawn).toBe(true);
    await act(view);
    await frame();
    const { el, drawn } = blocks(view)[3];
    expect({ tag: el.tagName, drawn }).toEqual({ tag, drawn: true });
  });

  it("draws every block of a document when nothing can be measured", async () => {
    Element.prototype.getBoundingClientRect = realRect;
    const { view } = await open();
    settle(view);
    expect(blocks(view).every((b) => b.drawn)).toBe(true);
  });
});
