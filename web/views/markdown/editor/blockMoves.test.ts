import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { EditorState } from "@milkdown/kit/prose/state";
import {
  blockDropIndex,
  blockGroupMoveTarget,
  blockHandleTexts,
  canMoveBlock,
  createDragGhost,
  dragAutoScrollSpeed,
  ghostPosition,
  isHandleClick,
  isNearHost,
  moveBlockGroup,
} from "./blockMoves";
import { createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";

describe("block move arithmetic", () => {
  it.each<[string, number, number, boolean, "up" | "down", boolean]>([
    ["the first block cannot go up", 0, 5, false, "up", false],
    ["the second can", 1, 5, false, "up", true],
    ["below a protected title the second cannot", 1, 5, true, "up", false],
    ["the third can, title protected", 2, 5, true, "up", true],
    ["the last cannot go down", 4, 5, false, "down", false],
    ["the one before the last can", 3, 5, false, "down", true],
    ["an index past the end", 5, 5, false, "up", false],
    ["a fractional index", 1.5, 5, false, "up", false],
  ])("canMoveBlock: %s", (_name, index, count, protect, direction, expected) => {
    expect(canMoveBlock(index, count, protect, direction)).toBe(expected);
  });

  it.each<[string, number[], number, boolean, "up" | "down", number | null]>([
    ["the first two of five down by one", [0, 1], 5, false, "down", 1],
    ["blocks 3 and 4 of five down: 4 > 5 - 2", [3, 4], 5, false, "down", null],
    ["blocks 2 and 3 of five down", [2, 3], 5, false, "down", 3],
    ["unsorted and repeated indices", [3, 2, 3], 5, false, "up", 1],
    ["up to the top", [1, 2], 5, false, "up", 0],
    ["not above a protected title", [1, 2], 5, true, "up", null],
    ["a group holding the protected first block", [0, 1], 5, true, "down", null],
    ["no valid index", [7, -1], 5, false, "down", null],
    ["nothing given", [], 5, false, "down", null],
    ["invalid ones are dropped", [1, 9], 5, false, "down", 2],
  ])("blockGroupMoveTarget: %s", (_name, indices, count, protect, direction, expected) => {
    expect(blockGroupMoveTarget(indices, count, protect, direction)).toBe(expected);
  });

  it.each<[string, number[], number, boolean, number, boolean, number]>([
    ["blocks 0 and 1 dropped after block 3", [0, 1], 3, true, 5, false, 2],
    ["blocks 0 and 1 dropped before block 3", [0, 1], 3, false, 5, false, 1],
    ["three blocks below the last", [1, 3, 4], 5, true, 6, false, 3],
    ["a block dropped on itself, lower half", [2], 2, true, 5, false, 2],
    ["before the protected first block", [3], 0, false, 5, true, 1],
    ["onto the top without protection", [3], 0, false, 5, false, 0],
    ["a target past the end: the first source", [2, 3], 9, false, 5, false, 2],
    ["a source that is the protected first", [0, 2], 3, true, 5, true, 0],
    ["no usable source", [], 2, true, 5, false, 0],
  ])("blockDropIndex: %s", (_name, sources, target, after, count, protect, expected) => {
    expect(blockDropIndex(sources, target, after, count, protect)).toBe(expected);
  });
});

describe("moving a group of blocks", () => {
  let ed: TestEditor;
  beforeAll(async () => {
    stubLayoutObservers();
    ed = await createTestEditor("");
  });
  afterAll(() => ed.destroy());

  const texts = (state: EditorState): string[] => {
    const out: string[] = [];
    state.doc.forEach((n) => out.push(n.textContent));
    return out;
  };
  const stateOf = (markdown: string) => EditorState.create({ doc: ed.parse(markdown), schema: ed.view.state.schema });

  it.each<[string, string, number[], number, boolean, string[] | "unchanged" | null]>([
    ["three blocks below the last keep their order", "a\n\nb\n\nc\n\nd\n\ne", [1, 3, 0], 2, false, ["c", "e", "a", "b", "d"]],
    ["one block to the top", "a\n\nb\n\nc", [2], 0, false, ["c", "a", "b"]],
    ["already there", "a\n\nb\n\nc", [1, 2], 1, false, "unchanged"],
    ["the page title refuses", "x\n\n# Title\n\nb\n\nc", [1], 3, false, null],
    ["the first block of a new document refuses", "a\n\nb\n\nc", [0], 2, true, null],
    ["not above the first block of a new document", "a\n\nb\n\nc", [2], 0, true, null],
    ["a stale index refuses", "a\n\nb", [5], 0, false, null],
    ["a destination past the end refuses", "a\n\nb\n\nc", [0], 3, false, null],
  ])("%s", (_name, markdown, indices, destination, newDocument, expected) => {
    const state = stateOf(markdown);
    const result = moveBlockGroup(state, { indices, destination, newDocument });
    if (expected === null || expected === "unchanged") return expect(result).toBe(expected);
    if (result === null || result === "unchanged") throw new Error("no move");
    const after = state.apply(result);
    expect(texts(after)).toEqual(expected);
    // The caret lands right after the moved blocks.
    const movedEnd = after.doc.resolve(after.selection.head).index(0);
    expect(movedEnd).toBe(destination + indices.length - 1);
  });
});

describe("drag helpers", () => {
  it.each([
    ["a click", { x: 10, y: 10, time: 0 }, { x: 13, y: 12, time: 600 }, true],
    ["moved 4 px exactly", { x: 0, y: 0, time: 0 }, { x: 4, y: 0, time: 10 }, true],
    ["moved further", { x: 0, y: 0, time: 0 }, { x: 4, y: 1, time: 10 }, false],
    ["a long press", { x: 0, y: 0, time: 0 }, { x: 0, y: 0, time: 651 }, false],
  ])("isHandleClick: %s", (_name, start, end, expected) => {
    expect(isHandleClick(start, end)).toBe(expected);
  });

  const rect = { left: 100, top: 100, right: 500, bottom: 700 };
  it.each([
    ["inside", 200, 200, true],
    ["48 px to the left", 52, 200, true],
    ["49 px below", 200, 749, false],
    ["above the tolerance", 200, 51, false],
  ])("isNearHost: %s", (_name, x, y, expected) => {
    expect(isNearHost(x, y, rect)).toBe(expected);
  });

  it.each([
    ["10 px below the top", 110, -18 * (62 / 72) ** 2],
    ["at the top edge", 100, -18],
    ["above the top", 60, -18],
    ["mid-way", 400, 0],
    ["72 px above the bottom", 628, 0],
    ["36 px above the bottom", 664, 18 * 0.25],
    ["past the bottom", 760, 18],
  ])("dragAutoScrollSpeed: %s", (_name, y, expected) => {
    expect(dragAutoScrollSpeed(y, 100, 700)).toBeCloseTo(expected, 6);
  });

  it.each([
    ["follows the pointer", 100, 100, { width: 300, height: 80 }, { x: 118, y: 81 }],
    ["kept off the right edge", 990, 100, { width: 300, height: 80 }, { x: 688, y: 81 }],
    ["kept off the top", 100, 5, { width: 300, height: 80 }, { x: 118, y: 10 }],
    ["260 by 96 while unmeasured", 990, 790, { width: 0, height: 0 }, { x: 728, y: 694 }],
  ])("ghost placement: %s", (_name, px, py, size, expected) => {
    expect(ghostPosition(px, py, size, { width: 1000, height: 800 })).toEqual(expected);
  });
});

describe("the drag ghost", () => {
  const block = (html: string): HTMLElement => {
    const el = document.createElement("div");
    el.innerHTML = html;
    return el.firstElementChild as HTMLElement;
  };

  it("shows the first three of five blocks and counts the rest", () => {
    const sources = ["a", "b", "c", "d", "e"].map((t) => block(`<p>${t}</p>`));
    const ghost = createDragGhost(sources, 200, 1000, "en");
    expect(ghost.querySelectorAll(".editor-block-drag-ghost__block")).toHaveLength(3);
    expect(ghost.querySelector(".editor-block-drag-ghost__count")?.textContent).toBe("5 blocks");
    expect(ghost.querySelector(".editor-block-drag-ghost__more")?.textContent).toBe("+2 blocks");
    expect(ghost.classList.contains("is-truncated")).toBe(true);
    expect(ghost.style.width).toBe("280px");
    expect(createDragGhost(sources, 200, 1000, "zh").querySelector(".editor-block-drag-ghost__more")?.textContent).toBe("另有 2 个区块");
  });

  it("cuts a 1,000-character block to 360 characters and an ellipsis", () => {
    const ghost = createDragGhost([block(`<p>${"x".repeat(600)}<em>${"y".repeat(400)}</em></p>`)], 900, 700, "en");
    const text = ghost.querySelector(".editor-block-drag-ghost__preview")!.textContent!;
    expect(text).toBe("x".repeat(360) + "…");
    expect(ghost.classList.contains("is-truncated")).toBe(true);
    expect(ghost.querySelector(".editor-block-drag-ghost__count")).toBeNull();
    expect(ghost.style.width).toBe("668px");
  });

  it("flattens a clone with many elements to its text", () => {
    const ghost = createDragGhost([block(`<ul>${"<li>item  one</li>".repeat(130)}</ul>`)], 300, 1000, "en");
    const clone = ghost.querySelector(".editor-block-drag-ghost__block")!;
    expect(clone.children).toHaveLength(0);
    expect(clone.textContent).toBe(("item one".repeat(130)).slice(0, 360) + "…");
  });

  it("strips what could act, be focused or be referred to", () => {
    const source = block(
      '<div id="b1" class="block-drag-source block-selected-multi" aria-describedby="s" contenteditable="true">' +
        '<a href="javascript:x" id="l" tabindex="0">link</a><button>x</button><iframe srcdoc="<b>"></iframe>' +
        '<span contenteditable="true">edit</span><div role="button">r</div><div class="milkdown-block-handle">h</div>' +
        '<img name="n" srcdoc="x" aria-owns="o" draggable="true">short</div>',
    );
    const ghost = createDragGhost([source], 300, 1000, "en");
    const clone = ghost.querySelector(".editor-block-drag-ghost__block")!;
    expect(clone.className).toBe("editor-block-drag-ghost__block");
    expect(clone.querySelector("button, iframe, [role='button'], .milkdown-block-handle, [contenteditable]")).toBeNull();
    for (const el of [clone, ...Array.from(clone.querySelectorAll("*"))]) {
      for (const name of ["id", "href", "srcdoc", "tabindex", "name", "aria-owns", "aria-describedby", "contenteditable"]) expect(el.hasAttribute(name)).toBe(false);
      expect(el.getAttribute("draggable")).toBe("false");
    }
    expect(clone.textContent).toBe("linkshort");
    expect(ghost.classList.contains("is-truncated")).toBe(false);
    // The source itself is left alone.
    expect(source.id).toBe("b1");
  });
});

describe("handle texts", () => {
  it.each([
    ["MacIntel", "en", "Drag to reorder · ⌘/ opens the current block menu · Cmd/Ctrl-click to select multiple"],
    ["Linux x86_64", "en", "Drag to reorder · Ctrl+/ opens the current block menu · Cmd/Ctrl-click to select multiple"],
    ["iPad", "zh", "拖动调整顺序 · ⌘/ 打开当前区块菜单 · ⌘/Ctrl 点按多选"],
  ])("%s %s", (platform, lang, hint) => {
    expect(blockHandleTexts(platform, lang).hint).toBe(hint);
  });
});
