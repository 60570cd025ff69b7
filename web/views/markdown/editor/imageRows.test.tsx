// Layouts in the real editor (its image blocks come with the framework's preset): joining neighbouring
// images, the three-image limit, images taken back out of a layout with their ratios, and the slash menu's
// Columns command.

import { afterEach, describe, expect, it } from "vitest";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import { buildLayoutModel, serializeLayout, type PersistentLayoutModel } from "../format/layout";
import { mountEditor, unmountEditor, type Mounted } from "./corpusCheck";
import { blockMenuOf } from "./menus/blockMenuPlugin";
import { NOTICE_EVENT } from "./blockHandle";
import { joinImageWithNeighbour, joinImagesIntoRow, linearizeLayout, PERSISTENT_LAYOUT } from "./layoutView";
import { runInsertCommand } from "./menus/insertCatalogue";

let m: Mounted | null = null;
afterEach(async () => {
  if (m) await unmountEditor(m);
  m = null;
});

const img = (name: string) => `![](${name}.png)`;
const figure = (name: string, ratio?: string) => ({
  kind: "image" as const,
  html: `<figure data-vesk-image="1"${ratio ? ` data-vesk-ratio="${ratio}"` : ""}><img src="${name}.png"></figure>`,
});
const row = (...names: string[]) => serializeLayout(buildLayoutModel(names.map((n) => [figure(n)]))!);

// The top-level blocks: an image by its file name, a row by its images' names, anything else by its text;
// the empty line the framework keeps after a last block that is not text is left out.
function shape(doc: ProseNode): string[] {
  const out: string[] = [];
  doc.forEach((node) => {
    if (node.type.name === "image-block") out.push(String(node.attrs.src));
    else if (node.type.name === PERSISTENT_LAYOUT) {
      const model = node.attrs.model as PersistentLayoutModel;
      out.push(`[${model.columns.map((c) => /src="([^"]+)"/.exec(c.blocks[0].html)?.[1] ?? c.blocks[0].html).join(" ")}]`);
    } else out.push(node.textContent);
  });
  if (out.at(-1) === "" && doc.lastChild?.isTextblock) out.pop();
  return out;
}

function posOfIndex(doc: ProseNode, index: number): number {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
  return pos;
}

describe("joining an image with its neighbour", () => {
  it.each([
    ["the image before it", [img("a"), img("b"), "Text"], 1, ["[a.png b.png]", "Text"]],
    ["the image after it", ["Text", img("a"), img("b")], 1, ["Text", "[a.png b.png]"]],
    ["a two-image row before it gets a third column", [row("a", "b"), img("c"), img("d")], 1, ["[a.png b.png c.png]", "d.png"]],
    ["a row after it gets a new first column", ["Text", img("c"), row("a", "b")], 1, ["Text", "[c.png a.png b.png]"]],
    ["a full row before and an image after: the image after", [row("a", "b", "c"), img("d"), img("e")], 1, ["[a.png b.png c.png]", "[d.png e.png]"]],
    ["a full row and nothing else: refused", [row("a", "b", "c"), img("d"), "Text"], 1, null],
    ["text on both sides: refused", ["One", img("a"), "Two"], 1, null],
  ])("%s", async (_name, blocks, index, expected) => {
    m = await mountEditor(blocks.join("\n\n") + "\n");
    const { view } = m;
    const tr = joinImageWithNeighbour(view.state, posOfIndex(view.state.doc, index));
    if (expected === null) {
      expect(tr).toBeNull();
      return;
    }
    view.dispatch(tr!);
    expect(shape(view.state.doc)).toEqual(expected);
  });
});

describe("joining selected images into a row", () => {
  it.each([
    ["two neighbours", [img("a"), img("b"), "After"], [0, 1], ["[a.png b.png]", "After"]],
    ["three neighbours", [img("a"), img("b"), img("c")], [2, 0, 1], ["[a.png b.png c.png]"]],
    ["four: refused", [img("a"), img("b"), img("c"), img("d")], [0, 1, 2, 3], null],
    ["not side by side: refused", [img("a"), "Between", img("b")], [0, 2], null],
    ["a paragraph among them: refused", [img("a"), "Text"], [0, 1], null],
    ["one: refused", [img("a"), "Text"], [0], null],
  ])("%s", async (_name, blocks, indexes, expected) => {
    m = await mountEditor(blocks.join("\n\n") + "\n");
    const tr = joinImagesIntoRow(m.view.state, indexes);
    if (expected === null) {
      expect(tr).toBeNull();
      return;
    }
    m.view.dispatch(tr!);
    expect(shape(m.view.state.doc)).toEqual(expected);
  });

  it("the caret goes into the text block after the new row", async () => {
    m = await mountEditor([img("a"), img("b"), "After"].join("\n\n") + "\n");
    m.view.dispatch(joinImagesIntoRow(m.view.state, [0, 1])!);
    expect(m.view.state.selection.$from.parent.textContent).toBe("After");
  });
});

describe("the block menu's Place images side by side", () => {
  it.each<[string, number[], boolean]>([
    ["two neighbouring images", [0, 1], true],
    ["one image", [0], false],
    ["an image and a paragraph", [1, 2], false],
  ])("%s", async (_name, indices, offered) => {
    m = await mountEditor([img("a"), img("b"), "After"].join("\n\n") + "\n");
    const menu = blockMenuOf(m.view)!;
    const notices: string[] = [];
    m.host.addEventListener(NOTICE_EVENT, (e) => notices.push((e as CustomEvent).detail.text));
    try {
      expect(menu.openBlockMenu(indices[0], { right: 50, top: 50 }, indices, null)).toBe(true);
      expect(!!document.querySelector('.editor-block-menu [data-block-action="image-side-by-side"]')).toBe(offered);
      if (!offered) return;
      expect(menu.runBlockAction("image-side-by-side")).toBe(true);
      expect(shape(m.view.state.doc)).toEqual(["[a.png b.png]", "After"]);
      expect(notices).toContain("Images placed in one row");
    } finally {
      menu.close();
    }
  });
});

it("a figure with ratio 1.5 comes out of a layout as an image block of ratio 1.5", async () => {
  const layout = serializeLayout(buildLayoutModel([[figure("a", "1.5")], [figure("b")]])!);
  m = await mountEditor(`${layout}\n`);
  const { view } = m;
  const node = view.state.doc.child(0);
  view.dispatch(linearizeLayout(view.state, { pos: 0, nodeSize: node.nodeSize })!);
  const images: [string, number][] = [];
  view.state.doc.forEach((n) => {
    if (n.type.name === "image-block") images.push([String(n.attrs.src), Number(n.attrs.ratio)]);
  });
  expect(images).toEqual([
    ["a.png", 1.5],
    ["b.png", 1],
  ]);
});

it("the slash menu's Columns command puts an empty two-column layout in place of the typed line", async () => {
  m = await mountEditor("Before\n\nAfter\n");
  const { view } = m;
  const at = view.state.doc.child(0).nodeSize;
  const tr = view.state.tr.insert(at, view.state.schema.nodes.paragraph.create(null, view.state.schema.text("/col")));
  view.dispatch(tr.setSelection(TextSelection.create(tr.doc, at + 5)));
  expect(runInsertCommand(view, "columns", "slash")).toBe(true);
  const layouts: PersistentLayoutModel[] = [];
  view.state.doc.forEach((n) => {
    if (n.type.name === PERSISTENT_LAYOUT) layouts.push(n.attrs.model);
  });
  expect(layouts.map((l) => l.columns.map((c) => c.blocks.map((b) => b.html)))).toEqual([[["<p></p>"], ["<p></p>"]]]);
  expect(shape(view.state.doc)).toEqual(["Before", "[<p></p> <p></p>]", "", "After"]);
});
