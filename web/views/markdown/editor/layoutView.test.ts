// Column layouts in the editor: reading and writing the island, building layouts from blocks, the
// operations on a recorded target, and the node view's structure and block selection.

import { afterEach, describe, expect, it } from "vitest";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { buildLayoutModel, serializeLayout, type PersistentLayoutModel } from "../format/layout";
import { createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";
import {
  PERSISTENT_LAYOUT,
  applyLayoutMove,
  blockToControlled,
  insertLayout,
  layoutActionNotice,
  layoutActionTransaction,
  linearizeLayout,
  setLayoutColumns,
} from "./layoutView";

const p = (t: string) => ({ kind: "paragraph" as const, html: `<p>${t}</p>` });
const LAYOUT = serializeLayout(buildLayoutModel([[p("Left one"), p("Left two")], [p("Right")]], [6000, 4000])!);

let editor: TestEditor | null = null;
afterEach(async () => {
  await editor?.destroy();
  editor = null;
});

async function open(markdown: string): Promise<EditorView> {
  stubLayoutObservers();
  editor = await createTestEditor(markdown);
  return editor.view;
}

function layoutOf(doc: ProseNode): { pos: number; nodeSize: number; model: PersistentLayoutModel } | null {
  let found: { pos: number; nodeSize: number; model: PersistentLayoutModel } | null = null;
  doc.descendants((node, pos) => {
    if (!found && node.type.name === PERSISTENT_LAYOUT) found = { pos, nodeSize: node.nodeSize, model: node.attrs.model };
    return !found;
  });
  return found;
}

function selectBlocks(view: EditorView, first: string, last: string): void {
  let from = -1;
  let to = -1;
  view.state.doc.descendants((node, pos) => {
    if (node.isTextblock && node.textContent === first && from < 0) from = pos + 1;
    if (node.isTextblock && node.textContent === last) to = pos + node.nodeSize - 1;
  });
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
}

describe("the layout island", () => {
  it("reads as one layout node, alone or in a quote, and writes back its canonical text", async () => {
    const view = await open(`Before.\n\n${LAYOUT}\n\n> ${LAYOUT.split("\n").join("\n> ")}\n\nAfter.\n`);
    const found = layoutOf(view.state.doc)!;
    expect(found.model.widths).toEqual([6000, 4000]);
    let count = 0;
    view.state.doc.descendants((node) => {
      if (node.type.name === PERSISTENT_LAYOUT) count++;
    });
    expect(count).toBe(2);
    expect(editor!.serialize(view.state.doc)).toContain(`Before.\n\n${LAYOUT}\n\n`);
  });

  it("a layout that does not parse stays HTML", async () => {
    const broken = LAYOUT.replace('data-vesk-columns="2"', 'data-vesk-columns="4"');
    const view = await open(`${broken}\n`);
    expect(layoutOf(view.state.doc)).toBeNull();
    expect(editor!.serialize(view.state.doc)).toContain('data-vesk-columns="4"');
  });
});

describe("building a layout from blocks", () => {
  it.each([
    ["paragraphs and a heading", "## Head\n\nOne *two*\n\nThree\n", "Head", "Three", [["<h2>Head</h2>", "<p>One <em>two</em></p>"], ["<p>Three</p>"]]],
    ["a list and a code block", "- a\n- b\n\n```js\nx < 1\n```\n", "a", "x < 1", [["<ul><li><p>a</p></li><li><p>b</p></li></ul>"], ['<pre><code data-language="js">x &lt; 1</code></pre>']]],
    ["a task list", "- [ ] todo\n- [x] done\n", "todo", "todo", [['<ul data-vesk-task-list="1"><li data-checked="false"><p>todo</p></li><li data-checked="true"><p>done</p></li></ul>'], ["<p></p>"]]],
  ])("%s", async (_name, markdown, first, last, columns) => {
    const view = await open(markdown);
    selectBlocks(view, first, last);
    const tr = insertLayout(view.state, { columns: 2 });
    expect(tr).not.toBeNull();
    view.dispatch(tr!);
    const found = layoutOf(view.state.doc)!;
    expect(found.model.columns.map((c) => c.blocks.map((b) => b.html))).toEqual(columns);
  });

  it("refuses a level-1 heading among the blocks, and leaves the document", async () => {
    const view = await open("# Title\n\nText\n");
    selectBlocks(view, "Title", "Text");
    expect(insertLayout(view.state)).toBeNull();
    expect(blockToControlled(view.state, view.state.doc.child(0))).toBeNull();
  });

  it("an empty layout goes only at a top-level position", async () => {
    const view = await open("One\n\n> quoted\n");
    expect(insertLayout(view.state, { columns: 3, insertAt: 3 })).toBeNull();
    expect(insertLayout(view.state, { insertAt: 1.5 })).toBeNull();
    const size = view.state.doc.child(0).nodeSize;
    const tr = insertLayout(view.state, { columns: 3, insertAt: size })!;
    view.dispatch(tr);
    const found = layoutOf(view.state.doc)!;
    expect(found.pos).toBe(size);
    expect(found.model.columns.map((c) => c.blocks.map((b) => b.html))).toEqual([["<p></p>"], ["<p></p>"], ["<p></p>"]]);
  });
});

describe("operations on a recorded layout", () => {
  it("refuse a stale target and report it", async () => {
    const view = await open(`${LAYOUT}\n`);
    const { pos, nodeSize } = layoutOf(view.state.doc)!;
    expect(setLayoutColumns(view.state, { pos, nodeSize: nodeSize + 1 }, 3)).toBeNull();
    expect(setLayoutColumns(view.state, { pos: pos + 1, nodeSize }, 3)).toBeNull();
    expect(setLayoutColumns(view.state, { pos, nodeSize }, 2)).toBeNull();
    expect(layoutActionNotice("layout-two", false, "en")).toEqual({ kind: "error", text: "The layout already has this setting", durationMs: 2400 });
    expect(layoutActionNotice("layout-linearize", true, "zh").text).toBe("已解除分栏，所有块按阅读顺序保留");
    expect(layoutActionNotice("join-row", false, "en").durationMs).toBe(2600);
  });

  it.each([
    ["layout-three", [["Left one"], ["Left two"], ["Right"]], [3334, 3333, 3333]],
    ["layout-equal", [["Left one", "Left two"], ["Right"]], [5000, 5000]],
    ["layout-right-wide", [["Left one", "Left two"], ["Right"]], [4000, 6000]],
    ["layout-next", [["Right"], ["Left one", "Left two"]], [4000, 6000]],
  ] as const)("%s", async (action, columns, widths) => {
    const view = await open(`${LAYOUT}\n`);
    const { pos, nodeSize } = layoutOf(view.state.doc)!;
    const tr = layoutActionTransaction(view.state, { pos, nodeSize }, action)!;
    view.dispatch(tr);
    const found = layoutOf(view.state.doc)!;
    expect(found.model.columns.map((c) => c.blocks.map((b) => b.html.replace(/<\/?p>/g, "")))).toEqual(columns);
    expect(found.model.widths).toEqual(widths);
    expect(view.state.selection.from).toBe(pos);
  });

  it("a move keeps the widths and node-selects the layout", async () => {
    const view = await open(`Text\n\n${LAYOUT}\n`);
    const { pos, nodeSize } = layoutOf(view.state.doc)!;
    const tr = applyLayoutMove(view.state, { pos, nodeSize }, { sources: [{ columnIndex: 1, blockIndex: 0 }], destination: { columnIndex: 0, blockIndex: 0 } })!;
    view.dispatch(tr);
    const found = layoutOf(view.state.doc)!;
    expect(found.model.columns.map((c) => c.blocks.map((b) => b.html))).toEqual([["<p>Right</p>", "<p>Left one</p>", "<p>Left two</p>"], ["<p></p>"]]);
    expect(found.model.widths).toEqual([6000, 4000]);
    expect(view.state.selection.from).toBe(pos);
  });

  it("removing the columns puts every block back in reading order", async () => {
    const view = await open(`${LAYOUT}\n\nAfter\n`);
    const { pos, nodeSize } = layoutOf(view.state.doc)!;
    view.dispatch(linearizeLayout(view.state, { pos, nodeSize })!);
    const texts: string[] = [];
    view.state.doc.forEach((n) => texts.push(`${n.type.name}:${n.textContent}`));
    expect(texts).toEqual(["paragraph:Left one", "paragraph:Left two", "paragraph:Right", "paragraph:After"]);
  });
});

describe("the node view", () => {
  it("draws columns, blocks and handles with their labels, and selects blocks by tapping handles", async () => {
    const view = await open(`${LAYOUT}\n`);
    const dom = view.dom.querySelector(".vesk-persistent-layout-view") as HTMLElement;
    expect(dom.getAttribute("aria-label")).toBe("2 column layout");
    expect(dom.style.gridTemplateColumns).toBe("6000fr 4000fr");
    expect(dom.getAttribute("data-stacked")).toBe("false");
    const sections = dom.querySelectorAll("section.vesk-persistent-layout-column");
    expect(Array.from(sections, (s) => s.getAttribute("aria-label"))).toEqual(["Column 1", "Column 2"]);
    const handles = dom.querySelectorAll<HTMLElement>("[data-vesk-layout-drag-handle='1']");
    expect(Array.from(handles, (h) => h.getAttribute("aria-label"))).toEqual(["Move block 1 in column 1", "Move block 2 in column 1", "Move block 1 in column 2"]);
    // jsdom has no pointer events: mouse events carrying a pointer id stand in.
    const pointer = (type: string, init: MouseEventInit) => Object.assign(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: 5, clientY: 5, ...init }), { pointerId: 1 });
    const tap = (h: HTMLElement, init: MouseEventInit = {}) => {
      h.dispatchEvent(pointer("pointerdown", init));
      h.dispatchEvent(pointer("pointerup", init));
    };
    const selected = () => Array.from(dom.querySelectorAll(".is-layout-drag-selected"), (b) => b.textContent);
    tap(handles[0]);
    expect(selected()).toEqual(["Left one"]);
    tap(handles[2], { shiftKey: true });
    expect(selected()).toEqual(["Left one", "Left two", "Right"]);
    tap(view.dom.querySelectorAll<HTMLElement>("[data-vesk-layout-drag-handle='1']")[1], { ctrlKey: true });
    expect(selected()).toEqual(["Left one", "Right"]);
    expect(view.state.selection.from).toBe(layoutOf(view.state.doc)!.pos);
  });
});
