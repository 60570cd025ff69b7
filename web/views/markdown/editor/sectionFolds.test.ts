// Folding heading sections: which blocks a fold hides, how folds follow edits and moves, and the outline.

import { afterEach, describe, expect, it } from "vitest";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { Decoration, EditorView } from "@milkdown/kit/prose/view";
import { undo } from "@milkdown/kit/prose/history";
import { moveHeadingSection } from "./lists";
import { createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";
import {
  FOLD_HIDDEN_CLASS,
  buildOutline,
  copiesWholeFoldedDocument,
  foldDecorations,
  foldedHeadings,
  isFindShortcut,
  sameOutline,
  sectionFoldKey,
  sectionIndices,
  sectionRange,
  selectHeading,
  toggleFold,
  unfoldAll,
  withFoldedSections,
  foldedUnderOf,
} from "./sectionFolds";

const DOC = ["# Title", "## A", "a1", "### A.1", "a2", "## B", "b1", "# C", "c1"].join("\n\n") + "\n";

let editor: TestEditor | null = null;
afterEach(async () => {
  await editor?.destroy();
  editor = null;
});

async function open(markdown = DOC): Promise<EditorView> {
  stubLayoutObservers();
  editor = await createTestEditor(markdown);
  return editor.view;
}

// The top-level position of the first block whose text is `text`.
function posOf(doc: ProseNode, text: string): number {
  let found = -1;
  doc.forEach((node, offset) => {
    if (found < 0 && node.textContent === text) found = offset;
  });
  if (found < 0) throw new Error(`no block ${text}`);
  return found;
}

function fold(view: EditorView, text: string): void {
  const tr = toggleFold(view.state, posOf(view.state.doc, text));
  if (!tr) throw new Error(`cannot fold ${text}`);
  view.dispatch(tr);
}

// The texts of the top-level blocks the folds hide, in order.
function hiddenTexts(view: EditorView): string[] {
  const set = sectionFoldKey.getState(view.state)!.decorations;
  const out: string[] = [];
  view.state.doc.forEach((node, offset) => {
    if (set.find(offset, offset + node.nodeSize).some((d) => d.from === offset && d.to === offset + node.nodeSize)) out.push(node.textContent);
  });
  return out;
}

function foldedTexts(view: EditorView): string[] {
  return foldedHeadings(view.state).map((p) => view.state.doc.nodeAt(p)!.textContent);
}

// Waits for a condition the editor reaches on its own (the refresh after a pause), without a time limit of its own.
async function waitUntil(condition: () => boolean): Promise<void> {
  while (!condition()) await new Promise((r) => setTimeout(r, 20));
}

function caretAtEndOf(view: EditorView, text: string): void {
  const pos = posOf(view.state.doc, text);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos + 1 + text.length)));
}

describe("what a fold hides", () => {
  it.each([
    ["an H2 hides up to the next H2, its H3 section included", ["A"], ["a1", "A.1", "a2"]],
    ["an H3 hides up to the next heading of level 3 or less", ["A.1"], ["a2"]],
    ["the last heading hides to the end of the document", ["C"], ["c1"]],
    ["an H1 hides everything up to the next H1", ["Title"], ["A", "a1", "A.1", "a2", "B", "b1"]],
    ["nested folds hide each block once", ["A", "A.1"], ["a1", "A.1", "a2"]],
    ["two folds side by side", ["A", "B"], ["a1", "A.1", "a2", "b1"]],
  ])("%s", async (_name, headings, hidden) => {
    const view = await open();
    for (const h of headings) fold(view, h);
    expect(hiddenTexts(view)).toEqual(hidden);
    const dom = view.dom.querySelectorAll(`.${FOLD_HIDDEN_CLASS}`);
    expect(Array.from(dom, (el) => el.textContent)).toEqual(hidden);
    expect(dom[0].getAttribute("aria-hidden")).toBe("true");
  });

  it("sections, their indices and the widening of block targets", async () => {
    const view = await open();
    const { doc } = view.state;
    const a = posOf(doc, "A");
    expect(sectionIndices(doc, a)).toEqual([1, 2, 3, 4]);
    expect(sectionRange(doc, a)).toEqual({ headingPos: a, from: a + doc.nodeAt(a)!.nodeSize, to: posOf(doc, "B"), level: 2 });
    expect(sectionRange(doc, posOf(doc, "c1"))).toBeNull();
    expect(sectionRange(doc, posOf(doc, "C"))!.to).toBe(doc.content.size);
    // Only folded headings carry their sections along.
    expect(withFoldedSections(doc, [1, 6], [])).toEqual([1, 6]);
    expect(withFoldedSections(doc, [1, 6], [a])).toEqual([1, 2, 3, 4, 6]);
    expect(withFoldedSections(doc, [2, 99, -1], [a])).toEqual([2]);
  });
});

// Each row: an edit made while the given headings are folded, and which stay folded after it.
type Edit = (view: EditorView) => void;
const typeAt = (text: string, typed: string): Edit => (v) => {
  caretAtEndOf(v, text);
  v.dispatch(v.state.tr.insertText(typed));
};
const deleteBlock = (text: string): Edit => (v) => {
  const pos = posOf(v.state.doc, text);
  v.dispatch(v.state.tr.delete(pos, pos + v.state.doc.nodeAt(pos)!.nodeSize));
};

const mappingCases: [string, string[], Edit, string[], string[]][] = [
  ["typing above a fold moves it along", ["B"], typeAt("a1", " more"), ["B"], ["b1"]],
  ["typing below a fold leaves it", ["A"], typeAt("b1", " more"), ["A"], ["a1", "A.1", "a2"]],
  ["renaming a folded heading keeps it folded", ["A"], typeAt("A", "bc"), ["Abc"], ["a1", "A.1", "a2"]],
  ["deleting a folded heading drops its fold", ["A", "B"], deleteBlock("A"), ["B"], ["b1"]],
  ["deleting a block inside a folded section keeps the fold", ["A"], deleteBlock("a2"), ["A"], ["a1", "A.1"]],
  [
    "a heading typed into a folded section ends it",
    ["Title"],
    (v) => {
      const pos = posOf(v.state.doc, "b1");
      v.dispatch(v.state.tr.setNodeMarkup(pos, v.state.schema.nodes.heading, { level: 1 }));
    },
    ["Title"],
    ["A", "a1", "A.1", "a2", "B"],
  ],
  [
    "a heading turned into a paragraph drops its fold",
    ["B"],
    (v) => v.dispatch(v.state.tr.setNodeMarkup(posOf(v.state.doc, "B"), v.state.schema.nodes.paragraph)),
    [],
    [],
  ],
  [
    "a block inserted at a section's end joins it",
    ["B"],
    (v) => v.dispatch(v.state.tr.insert(posOf(v.state.doc, "C"), v.state.schema.nodes.paragraph.create(null, v.state.schema.text("new")))),
    ["B"],
    ["b1", "new"],
  ],
  [
    "a block inserted after the fold's heading is hidden under it",
    ["C"],
    (v) => v.dispatch(v.state.tr.insert(v.state.doc.content.size, v.state.schema.nodes.paragraph.create(null, v.state.schema.text("tail")))),
    ["C"],
    ["c1", "tail"],
  ],
];

describe("folds across edits", () => {
  it.each(mappingCases)("%s", async (_name, folded, edit, stillFolded, hidden) => {
    const view = await open();
    for (const h of folded) fold(view, h);
    edit(view);
    expect(foldedTexts(view)).toEqual(stillFolded);
    expect(hiddenTexts(view)).toEqual(hidden);
    // What the incremental update kept equals a fresh computation; once the typing pauses, so do the
    // headings' positions the hidden blocks name.
    const fresh = foldDecorations(view.state.doc, foldedHeadings(view.state));
    expect(sectionFoldKey.getState(view.state)!.decorations.find().map((d) => [d.from, d.to])).toEqual(fresh.find().map((d) => [d.from, d.to]));
    await waitUntil(() => !sectionFoldKey.getState(view.state)!.stale);
    const under = (set: typeof fresh) => set.find().map(foldedUnderOf);
    expect(under(sectionFoldKey.getState(view.state)!.decorations)).toEqual(under(fresh));
    for (const el of Array.from(view.dom.querySelectorAll(`.${FOLD_HIDDEN_CLASS}`))) {
      expect(view.state.doc.nodeAt(Number(el.getAttribute("data-vesk-folded-under")))?.type.name).toBe("heading");
    }
  });

  it("after any run of edits the kept decorations equal a fresh computation", async () => {
    const view = await open(["# T", "## A", "a1", "a2", "### A.1", "a3", "## B", "b1", "b2", "## C", "c1"].join("\n\n") + "\n");
    fold(view, "A");
    fold(view, "A.1");
    fold(view, "C");
    // A fixed pseudo-random sequence: the same edits on every run.
    let seed = 7;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const { schema } = view.state;
    for (let step = 0; step < 120; step++) {
      const { doc } = view.state;
      const index = next(doc.childCount);
      let pos = 0;
      for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
      const node = doc.child(index);
      const tr = view.state.tr;
      switch (next(5)) {
        case 0:
          tr.insert(pos, schema.nodes.paragraph.create(null, schema.text(`new ${step}`)));
          break;
        case 1:
          if (doc.childCount > 3) tr.delete(pos, pos + node.nodeSize);
          break;
        case 2:
          if (node.isTextblock) tr.insertText("x", pos + 1);
          break;
        case 3:
          if (node.type.name === "paragraph") tr.setNodeMarkup(pos, schema.nodes.heading, { level: 2 + next(2) });
          else if (node.type.name === "heading") tr.setNodeMarkup(pos, schema.nodes.paragraph);
          break;
        case 4:
          if (node.type.name === "heading" && !foldedHeadings(view.state).includes(pos)) tr.setMeta(sectionFoldKey, { type: "toggle", headingPos: pos });
          break;
      }
      view.dispatch(tr);
      const folded = foldedHeadings(view.state);
      for (const p of folded) expect(view.state.doc.nodeAt(p)?.type.name).toBe("heading");
      // The blocks are always right; the headings' positions they name once nothing is stale.
      const { decorations, stale } = sectionFoldKey.getState(view.state)!;
      const named = (d: Decoration) => (stale ? null : foldedUnderOf(d));
      const kept = decorations.find().map((d) => [d.from, d.to, named(d)]);
      const fresh = foldDecorations(view.state.doc, folded).find().map((d) => [d.from, d.to, named(d)]);
      expect(kept, `after step ${step}`).toEqual(fresh);
    }
  });

  it("folds never enter the undo history, and undo does not bring back a dropped fold", async () => {
    const view = await open();
    fold(view, "A");
    expect(undo(view.state)).toBe(false);
    deleteBlock("A")(view);
    expect(foldedHeadings(view.state)).toEqual([]);
    expect(undo(view.state, view.dispatch)).toBe(true);
    expect(posOf(view.state.doc, "A")).toBeGreaterThan(0);
    expect(foldedHeadings(view.state)).toEqual([]);
  });

  it("folds never reach the Markdown", async () => {
    const view = await open();
    const before = editor!.serialize(view.state.doc);
    fold(view, "A");
    fold(view, "C");
    expect(editor!.serialize(view.state.doc)).toBe(before);
    view.dispatch(unfoldAll(view.state)!);
    expect(unfoldAll(view.state)).toBeNull();
  });

  it("toggling refuses a position without a heading; selectHeading puts the caret inside it", async () => {
    const view = await open();
    expect(toggleFold(view.state, posOf(view.state.doc, "a1"))).toBeNull();
    expect(selectHeading(view.state, posOf(view.state.doc, "a1"))).toBeNull();
    const b = posOf(view.state.doc, "B");
    const tr = selectHeading(view.state, b)!;
    expect(tr.getMeta("addToHistory")).toBe(false);
    expect(tr.selection.from).toBe(b + 1);
  });

  it.each([
    ["down past the next section", 0, "down", ["B", "b1", "A", "a1", "D"], ["A"]],
    ["up past the previous section", 2, "up", ["B", "b1", "A", "a1", "D"], ["B"]],
  ] as const)("the block menu moves a lone folded heading %s, section and fold along", async (_name, index, direction, order, folded) => {
    const view = await open(["## A", "a1", "## B", "b1", "## D"].join("\n\n") + "\n");
    fold(view, view.state.doc.child(index).textContent);
    const { moveBlocksBy, duplicateBlocks } = await import("./menus/blockActions");
    const tr = moveBlocksBy(view.state, [index], direction, false)!;
    view.updateState(view.state.apply(tr));
    const texts: string[] = [];
    view.state.doc.forEach((n) => texts.push(n.textContent));
    expect(texts).toEqual(order);
    expect(foldedTexts(view)).toEqual(folded);
    // Duplicating the folded heading copies its section too.
    const at = texts.indexOf(folded[0]);
    const copy = duplicateBlocks(view.state, [at])!;
    const after: string[] = [];
    copy.doc.forEach((n) => after.push(n.textContent));
    expect(after.slice(at, at + 4)).toEqual([folded[0], order[at + 1], folded[0], order[at + 1]]);
  });

  it("a folded heading moved with its section by the heading-section move stays folded", async () => {
    const view = await open(["## A", "a1", "## B", "b1", "## D"].join("\n\n") + "\n");
    fold(view, "A");
    const { doc } = view.state;
    const indices = withFoldedSections(doc, [0], foldedHeadings(view.state));
    expect(indices).toEqual([0, 1]);
    const destination = moveHeadingSection(doc, indices, 0, "down");
    expect(destination).toBe(2);
    // The move as the block code makes it: folds carried by foldsAfterMove and setFolds.
    const { blockHandleOf } = await import("./blockHandle");
    expect(blockHandleOf(view)!.moveBlocks(indices, destination!)).toBe(true);
    expect(view.state.doc.child(2).textContent).toBe("A");
    expect(foldedTexts(view)).toEqual(["A"]);
    expect(hiddenTexts(view)).toEqual(["a1"]);
    // And it is one undo step, which gives the order back.
    let undone = view.state;
    undo(view.state, (tr) => (undone = view.state.apply(tr)));
    expect(undone.doc.child(0).textContent).toBe("A");
  });
});

describe("the outline", () => {
  it("lists headings in document order, nested ones too, without the page title", async () => {
    const view = await open(["# Title", "## One", "> ### Quoted", "- item\n\n  #### In a list", "## ", "# Second"].join("\n\n") + "\n");
    const entries = buildOutline(view.state.doc, "en", true);
    expect(entries.map((e) => [e.level, e.text])).toEqual([
      [2, "One"],
      [3, "Quoted"],
      [4, "In a list"],
      [2, "Untitled heading"],
      [1, "Second"],
    ]);
    expect(buildOutline(view.state.doc, "zh", true)[3].text).toBe("未命名标题");
    expect(buildOutline(view.state.doc, "en", false)[0].text).toBe("Title");
    for (const e of entries) expect(view.state.doc.nodeAt(e.pos)?.type.name).toBe("heading");
    expect(entries[0].id).toBe(`heading:${entries[0].pos}`);
  });

  it("a new document's title line stays out", async () => {
    const view = await open("# \n\n");
    expect(buildOutline(view.state.doc, "en", true)).toEqual([]);
  });

  it("sameOutline compares every field", () => {
    const a = [{ id: "heading:1", level: 2, text: "x", pos: 1 }];
    expect(sameOutline(a, [{ ...a[0] }])).toBe(true);
    expect(sameOutline(a, [{ ...a[0], text: "y" }])).toBe(false);
    expect(sameOutline(a, [])).toBe(false);
  });
});

describe("keys and copies", () => {
  it.each([
    [{ key: "f", ctrlKey: true }, true],
    [{ key: "F", metaKey: true }, true],
    [{ key: "f", ctrlKey: true, shiftKey: true }, false],
    [{ key: "f", ctrlKey: true, altKey: true }, false],
    [{ key: "f" }, false],
  ])("find shortcut %j: %s", (init, expected) => {
    expect(isFindShortcut(new KeyboardEvent("keydown", init))).toBe(expected);
  });

  it("Ctrl+F unfolds everything and leaves the key to others", async () => {
    const view = await open();
    fold(view, "A");
    const e = new KeyboardEvent("keydown", { key: "f", ctrlKey: true, cancelable: true });
    window.dispatchEvent(e);
    expect(foldedHeadings(view.state)).toEqual([]);
    expect(e.defaultPrevented).toBe(false);
  });

  it.each([
    [0, 100, 100, 1, true],
    [1, 99, 100, 1, true],
    [2, 100, 100, 1, false],
    [0, 98, 100, 1, false],
    [0, 100, 100, 0, false],
  ])("selection %i..%i of %i with %i folded copies the whole document: %s", (from, to, size, folded, expected) => {
    expect(copiesWholeFoldedDocument(from, to, size, folded)).toBe(expected);
  });
});
