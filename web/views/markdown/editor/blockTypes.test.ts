import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { EditorState, TextSelection } from "@milkdown/kit/prose/state";
import {
  blockTypeOf,
  blockTypeOfNode,
  clearBlockState,
  convertListPart,
  convertTopLevelBlocks,
  copyText,
  decorateBlockHandle,
  markSelectionOverlay,
  selectedBlockTypes,
  selectedTopLevelList,
  setBlockState,
  type ConversionTarget,
} from "./blockTypes";
import { finishEditorMarkdown } from "./imageRatios";
import { createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";

let ed: TestEditor;
beforeAll(async () => {
  stubLayoutObservers();
  ed = await createTestEditor("");
});
afterAll(() => ed.destroy());

const stateOf = (markdown: string) => EditorState.create({ doc: ed.parse(markdown), schema: ed.view.state.schema });
// Through the save path's finishing step, which keeps a callout marker unescaped.
const saved = (state: EditorState) => finishEditorMarkdown(ed.serialize(state.doc)).trimEnd();

// Positions of the first occurrence of `text` in the document.
function rangeOf(state: EditorState, text: string): { from: number; to: number } {
  let from = -1;
  state.doc.descendants((node, pos) => {
    if (from < 0 && node.isText && node.text!.includes(text)) from = pos + node.text!.indexOf(text);
    return from < 0;
  });
  if (from < 0) throw new Error(`no ${text}`);
  return { from, to: from + text.length };
}

describe("block type detection", () => {
  it.each([
    [{ nodeName: "paragraph", className: "vesk-rich-link-block is-bookmark" }, "bookmark", "Web bookmark"],
    [{ nodeName: "paragraph", className: "vesk-video" }, "video", "Video"],
    [{ nodeName: "paragraph" }, "text", "Text"],
    [{ nodeName: "heading", level: 3 }, "h3", "Heading 3"],
    [{ nodeName: "heading", level: 9 }, "h6", "Heading 6"],
    [{ nodeName: "heading" }, "h1", "Heading 1"],
    [{ nodeName: "blockquote", text: "  [!warning] careful" }, "callout", "Callout"],
    [{ nodeName: "blockquote", text: "[!OTHER]" }, "quote", "Quote"],
    [{ nodeName: "code_block" }, "code", "Code"],
    [{ nodeName: "bullet_list" }, "bullet", "Bullet list"],
    [{ nodeName: "ordered_list" }, "ordered", "Numbered list"],
    [{ nodeName: "task_list" }, "todo", "To-do list"],
    [{ nodeName: "image-block" }, "image", "Image"],
    [{ nodeName: "table" }, "table", "Table"],
    [{ nodeName: "math_block" }, "math", "Equation"],
    [{ nodeName: "horizontal_rule" }, "divider", "Divider"],
    [{ nodeName: "footnote_definition" }, "unknown", "Block"],
  ])("%o", (description, id, label) => {
    const type = blockTypeOf(description, "en");
    expect([type.id, type.label]).toEqual([id, label]);
  });

  it("names types in Chinese with their glyphs", () => {
    expect(blockTypeOf({ nodeName: "heading", level: 2 }, "zh")).toEqual({ id: "h2", glyph: "H2", label: "二级标题" });
    expect(blockTypeOf({ nodeName: "code_block" }, "zh")).toEqual({ id: "code", glyph: "<>", label: "代码块" });
  });

  it.each([
    ["- [ ] a\n- b", "todo"],
    ["- a", "bullet"],
    ["3. a", "ordered"],
    ["---", "divider"],
    ["> [!TIP]\n> x", "callout"],
    ["| a |\n| - |\n| b |", "table"],
  ])("node of %j", (markdown, id) => {
    expect(blockTypeOfNode(stateOf(markdown).doc.child(0))).toBe(id);
  });
});

describe("selected block types", () => {
  it("lists the blocks the selection's content meets and marks the title and a new document's first block", () => {
    const state = stateOf("# Title\n\npara one\n\n## two\n\n- item\n\nlast");
    const from = rangeOf(state, "Title").from;
    const to = rangeOf(state, "item").to;
    const sel = state.apply(state.tr.setSelection(TextSelection.create(state.doc, from, to)));
    expect(selectedBlockTypes(sel, false)).toEqual([
      { type: "h1", topLevelIndex: 0, protected: true },
      { type: "text", topLevelIndex: 1, protected: false },
      { type: "h2", topLevelIndex: 2, protected: false },
      { type: "bullet", topLevelIndex: 3, protected: false },
    ]);
    const caret = sel.apply(sel.tr.setSelection(TextSelection.create(sel.doc, rangeOf(sel, "para").from)));
    expect(selectedBlockTypes(caret, true)).toEqual([{ type: "text", topLevelIndex: 1, protected: false }]);
  });

  it("finds the top-level list holding the whole selection", () => {
    const state = stateOf("x\n\n- a\n  - b\n- c\n\ny");
    const inList = state.apply(state.tr.setSelection(TextSelection.create(state.doc, rangeOf(state, "a").from, rangeOf(state, "c").to)));
    expect(selectedTopLevelList(inList)).toBe(state.doc.child(0).nodeSize);
    const across = state.apply(state.tr.setSelection(TextSelection.create(state.doc, rangeOf(state, "x").from, rangeOf(state, "c").to)));
    expect(selectedTopLevelList(across)).toBeNull();
  });
});

describe("converting top-level blocks", () => {
  it.each<[string, string, number[], ConversionTarget, string]>([
    ["a quote of two paragraphs to h2", "> one\n>\n> two", [0], "h2", "## one\n\n## two"],
    ["a callout to text drops its marker", "> [!NOTE]\n>\n> body *here*", [0], "text", "body *here*"],
    ["a callout written on one line pair", "> [!WARNING]\n> careful", [0], "text", "careful"],
    ["three paragraphs to todo", "a\n\nb\n\nc", [0, 1, 2], "todo", "- [ ] a\n- [ ] b\n- [ ] c"],
    ["paragraphs to a quote", "a\n\nb", [1, 0], "quote", "> a\n>\n> b"],
    ["a paragraph to a callout", "say **it**", [0], "callout", "> [!NOTE]\n>\n> say **it**"],
    ["a heading to code keeps only text", "## so *very*", [0], "code", "```\nso very\n```"],
    ["a nested list to numbered items", "- a\n  - b\n- c", [0], "ordered", "1. a\n2. b\n3. c"],
    ["a divider gives one empty line", "---", [0], "text", ""],
  ])("%s", (_name, markdown, indexes, target, expected) => {
    const state = stateOf(markdown);
    const tr = convertTopLevelBlocks(state, indexes, target);
    expect(tr).not.toBeNull();
    expect(saved(state.apply(tr!))).toBe(expected);
  });

  it.each<[string, number[]]>([
    ["gaps", [0, 2]],
    ["an index past the end", [3]],
    ["nothing", []],
  ])("refuses %s", (_name, indexes) => {
    expect(convertTopLevelBlocks(stateOf("a\n\nb\n\nc"), indexes, "h1")).toBeNull();
  });
});

describe("converting part of a list", () => {
  function convert(markdown: string, fromText: string, toText: string, target: ConversionTarget, allowWholeList = false): string | null {
    const state = stateOf(markdown);
    const listPos = state.doc.resolve(rangeOf(state, fromText).from).before(1);
    const tr = convertListPart(state, listPos, rangeOf(state, fromText).from, rangeOf(state, toText).to, target, { allowWholeList });
    return tr ? saved(state.apply(tr)) : null;
  }

  it.each<[string, string, string, string, ConversionTarget, boolean, string | null]>([
    ["the middle of a list numbered from 5", "5. one\n6. two\n7. three", "two", "two", "text", false, "5. one\n\ntwo\n\n7. three"],
    ["the first two items to headings", "- a\n- b\n- c", "a", "b", "h3", false, "### a\n\n### b\n\n- c"],
    ["bullet items to bullet", "- a\n- b", "a", "a", "bullet", false, null],
    ["ordered items to ordered", "1. a\n2. b", "b", "b", "ordered", false, null],
    ["a whole list without leave", "- a\n- b", "a", "b", "text", false, null],
    ["a whole list with leave", "- a\n- b", "a", "b", "text", true, "a\n\nb"],
    ["a bullet list's items to todo", "- a\n- b\n- c", "b", "b", "todo", false, "- a\n\n* [ ] b\n\n- c"],
    ["a nested item: its children follow and the rest of the list continues", "- a\n  - b\n  - c\n- d", "b", "b", "text", false, "- a\n\nb\n\n- c\n- d"],
    ["an item with children: the children come after the converted line", "1. a\n2. b\n   - x\n3. c", "b", "b", "h2", false, "1. a\n\n## b\n\n- x\n\n3. c"],
  ])("%s", (_name, markdown, fromText, toText, target, allow, expected) => {
    expect(convert(markdown, fromText, toText, target, allow)).toBe(expected);
  });

  it("refuses a position that is not a top-level list", () => {
    const state = stateOf("para\n\n- a");
    expect(convertListPart(state, 0, 1, 2, "h1")).toBeNull();
    expect(convertListPart(state, 6, 10, 8, "h1")).toBeNull();
  });
});

describe("block states", () => {
  it("adds the status id once, speaks the state, and drops the id with the last state", () => {
    const status = document.createElement("div");
    status.id = "st";
    const el = document.createElement("div");
    el.setAttribute("aria-describedby", "other");
    setBlockState(el, "selected-multi", status, "en", 3);
    setBlockState(el, "drag-source", status, "zh", 3);
    expect(el.className).toBe("block-selected-multi block-drag-source");
    expect(el.getAttribute("aria-describedby")).toBe("other st");
    expect(status.textContent).toBe("正在移动 3 个区块");
    clearBlockState(el, "drag-source", status);
    expect(el.getAttribute("aria-describedby")).toBe("other st");
    expect(status.textContent).toBe("");
    clearBlockState(el, "selected-multi", "st");
    expect(el.getAttribute("aria-describedby")).toBe("other");
    setBlockState(el, "drag-target", status, "en");
    expect(status.textContent).toBe("Block drop target");
  });

  it("removes aria-describedby when nothing is left", () => {
    const status = document.createElement("div");
    status.id = "st";
    const el = document.createElement("div");
    setBlockState(el, "menu-target", status, "en");
    expect(status.textContent).toBe("Block actions open");
    clearBlockState(el, "menu-target", status);
    expect(el.hasAttribute("aria-describedby")).toBe(false);
  });

  it.each([
    [1, "en", "block-selected-single is-single", "Block selected"],
    [4, "en", "block-selected-multi is-multi", "4 blocks selected"],
    [2, "zh", "block-selected-multi is-multi", "已选择 2 个区块"],
  ])("overlay for %i in %s", (count, lang, classes, label) => {
    const overlay = document.createElement("div");
    overlay.className = "editor-block-selection-overlay is-single block-selected-single";
    overlay.setAttribute("aria-hidden", "true");
    markSelectionOverlay(overlay, count, lang);
    expect(overlay.className).toBe("editor-block-selection-overlay " + classes);
    expect(overlay.getAttribute("aria-label")).toBe(label);
    expect(overlay.getAttribute("role")).toBe("status");
    expect(overlay.hasAttribute("aria-hidden")).toBe(false);
  });
});

describe("the handle's decoration", () => {
  it("labels both items and shows the type glyph once", () => {
    const handle = document.createElement("div");
    handle.innerHTML = '<div class="operation-item"><svg></svg></div><div class="operation-item"><svg></svg></div>';
    const texts = { addLabel: "Add block", actionLabel: "Block actions and drag", hint: "Drag to reorder" };
    decorateBlockHandle(handle, { id: "h2", glyph: "H2", label: "Heading 2" }, texts);
    decorateBlockHandle(handle, { id: "text", glyph: "T", label: "Text" }, texts);
    const [add, entry] = Array.from(handle.children) as HTMLElement[];
    expect(handle.getAttribute("draggable")).toBe("false");
    expect(handle.dataset.pointerReorder).toBe("true");
    expect([add.getAttribute("role"), add.tabIndex, add.getAttribute("aria-label"), add.title]).toEqual(["button", 0, "Add block", "Add block"]);
    expect(entry.dataset.blockType).toBe("text");
    expect(entry.getAttribute("aria-label")).toBe("Text · Block actions and drag");
    expect(entry.title).toBe("Text · Drag to reorder");
    expect(entry.getAttribute("aria-haspopup")).toBe("menu");
    expect(entry.querySelectorAll(".vesk-block-entry__type")).toHaveLength(1);
    expect(entry.firstElementChild!.textContent).toBe("T");
    expect(entry.querySelector("svg")!.classList.contains("vesk-block-entry__grip")).toBe(true);
  });
});

describe("copyText", () => {
  it("uses the clipboard interface when it works", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    await expect(copyText("x")).resolves.toBe(true);
    expect(writeText).toHaveBeenCalledWith("x");
    vi.unstubAllGlobals();
  });

  it("falls back to the copy command and reports its answer, leaving no text area behind", async () => {
    vi.stubGlobal("navigator", { clipboard: { writeText: () => Promise.reject(new Error("denied")) } });
    const exec = vi.fn().mockReturnValue(false);
    document.execCommand = exec;
    await expect(copyText("y")).resolves.toBe(false);
    exec.mockReturnValue(true);
    await expect(copyText("y")).resolves.toBe(true);
    exec.mockImplementation(() => {
      throw new Error("no");
    });
    await expect(copyText("y")).resolves.toBe(false);
    expect(document.querySelector("textarea")).toBeNull();
    vi.unstubAllGlobals();
  });
});
