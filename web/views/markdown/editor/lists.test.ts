import { afterEach, describe, expect, it } from "vitest";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import {
  LIST_INDENT_PX,
  applyListDrop,
  canMoveListRun,
  copyListRun,
  listRunAction,
  moveListItemsOut,
  changeListLevel,
  headingFromListMarker,
  listLevelAvailability,
  moveHeadingSection,
  planListDrop,
  snapshotList,
  taskCaretKey,
  taskFromListMarker,
  type ListEntry,
  type ListDropInput,
} from "./lists";
import { caretAfter, createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";

stubLayoutObservers();

let ed: TestEditor;
afterEach(() => ed?.destroy());

// "A B:1 C o:0" -> entries named A, B (depth 1), C (ordered, depth 0).
function entries(shape: string): ListEntry[] {
  return shape.split(" ").map((word, i) => {
    const [name, depth = "0"] = word.split(":");
    const ordered = name.startsWith("o");
    return {
      id: name.replace(/^o/, ""),
      pos: i,
      node: null as unknown as ProseNode,
      depth: Number(depth),
      listType: ordered ? "ordered" : "bullet",
      checked: null,
      listAttrs: {},
    };
  });
}

function input(over: Partial<ListDropInput>): ListDropInput {
  return { listPos: 0, sourceIds: [], targetId: "", dropAfter: false, pointerX: 0, rootLeft: 0, indentWidth: LIST_INDENT_PX, ...over };
}

const shape = (items: { id: string; depth: number }[]) => items.map((e) => (e.depth ? `${e.id}:${e.depth}` : e.id)).join(" ");

describe("list drop planner", () => {
  it.each([
    // [name, list, sources, target, dropAfter, pointer x, expected planned shape, cue, depth]
    ["28 px to the right under a sibling nests it", "A B C", ["B"], "A", true, 28, "A B:1 C", "nested", 1],
    ["far left after the former parent's subtree lifts to depth 0", "A B:1 C:1 D", ["B"], "A", true, -200, "A C:1 B D", "lifted", 0],
    ["a move to the top at depth 0", "A B C", ["C"], "A", false, 0, "C A B", "same-level", 0],
    ["a subtree moves whole", "A B C:1 D", ["B"], "D", true, 0, "A D B C:1", "same-level", 0],
    ["a child of a selected parent is not a second root", "A B:1 C", ["A", "B"], "C", true, 0, "C A B:1", "same-level", 0],
    ["the depth is capped one below the entry before", "A B C", ["C"], "A", true, 140, "A C:1 B", "nested", 1],
    ["a drop before a deep target with the pointer left steps back", "A B:1 C:2 D", ["D"], "C", false, 28, "A D:1 B:1 C:2", "nested", 1],
  ])("%s", (_name, list, sourceIds, targetId, dropAfter, pointerX, expected, cue, depth) => {
    const plan = planListDrop(entries(list), input({ sourceIds, targetId, dropAfter, pointerX }));
    if (!plan.ok) throw new Error(plan.reason);
    expect(shape(plan.plannedItems)).toBe(expected);
    expect(plan.cue).toBe(cue);
    expect(plan.depth).toBe(depth);
  });

  it.each([
    ["a pointer that is not a number", "A B", ["B"], "A", { pointerX: NaN }, "invalid-geometry"],
    ["an indent of zero", "A B", ["B"], "A", { indentWidth: 0 }, "invalid-geometry"],
    ["a list starting deep", "A:1 B", ["B"], "A", {}, "invalid-items"],
    ["a depth jumping by two", "A B:2", ["B"], "A", {}, "invalid-items"],
    ["an unknown source", "A B", ["Z"], "A", {}, "invalid-source"],
    ["no source", "A B", [], "A", {}, "invalid-source"],
    ["an unknown target", "A B", ["B"], "Z", {}, "invalid-target"],
    ["a drop onto its own child", "A B:1 C", ["A"], "B", {}, "target-inside-source"],
    ["a drop where it already is", "A B C", ["B"], "A", { dropAfter: true }, "no-op"],
  ])("refuses %s", (_name, list, sourceIds, targetId, over, reason) => {
    expect(planListDrop(entries(list), input({ sourceIds, targetId, ...over }))).toEqual({ ok: false, reason });
  });

  it("an ordered item dropped at the bullet items' depth becomes a bullet item", () => {
    const plan = planListDrop(entries("A B:1 oC"), input({ sourceIds: ["C"], targetId: "B", dropAfter: true, pointerX: 28 }));
    expect(plan.ok && plan.plannedItems.map((p) => `${p.id}:${p.listType}`)).toEqual(["A:bullet", "B:bullet", "C:bullet"]);
    expect(plan.ok && plan.parentId).toBe("A");
  });
});

function listIds(): string[] {
  const snap = snapshotList(ed.view.state.doc, 0)!;
  return snap.entries.map((e) => e.id);
}

describe("applying a drop to the document", () => {
  it.each([
    ["nests an item under its sibling", "- a\n- b\n- c\n", 1, 0, true, 28, "- a\n  - b\n- c\n", "nested"],
    ["lifts a nested item out after its parent", "- a\n  - b\n- c\n", 1, 0, true, -100, "- a\n- b\n- c\n", "lifted"],
    ["keeps the numbers of an ordered list", "3. a\n4. b\n5. c\n", 2, 0, false, 0, "3. c\n4. a\n5. b\n", "same-level"],
    ["turns an ordered item into a bullet item at the bullets' depth", "- a\n  - b\n- c\n  1. d\n", 3, 1, true, 28, "- a\n  - b\n  - d\n- c\n", "same-level"],
  ])("%s", async (_name, text, source, target, dropAfter, pointerX, expected, cue) => {
    ed = await createTestEditor(text);
    const ids = listIds();
    const tr = applyListDrop(ed.view.state, input({ sourceIds: [ids[source]], targetId: ids[target], dropAfter, pointerX }));
    expect(tr?.getMeta("veskListDrag")).toMatchObject({ cue, sourceCount: 1 });
    ed.view.dispatch(tr!);
    expect(ed.serialize(ed.view.state.doc)).toBe(expected);
  });

  it("gives nothing for a stale list position", async () => {
    ed = await createTestEditor("para\n\n- a\n- b\n");
    expect(applyListDrop(ed.view.state, input({ listPos: 0, sourceIds: ["list-item:7"], targetId: "list-item:1" }))).toBeNull();
  });
});

describe("list levels", () => {
  it.each([
    ["the first item", "- a\n- b\n", [0], { lift: "root-level", sink: "no-previous-sibling" }],
    ["a second top-level item", "- a\n- b\n", [1], { lift: "root-level", sink: null }],
    ["a nested first child", "- a\n  - b\n", [1], { lift: null, sink: "no-previous-sibling" }],
    ["items at two depths", "- a\n  - b\n- c\n", [1, 2], { lift: "mixed-depth", sink: "mixed-depth" }],
    ["items with a gap", "- a\n- b\n- c\n", [0, 2], { lift: "non-contiguous", sink: "non-contiguous" }],
    ["a parent and the item after its subtree", "- a\n- b\n  - x\n- c\n", [1, 3], { lift: "root-level", sink: null }],
    ["no item", "- a\n", [], { lift: "missing-item", sink: "missing-item" }],
  ])("%s", async (_name, text, picks, expected) => {
    ed = await createTestEditor(text);
    const ids = listIds();
    const got = listLevelAvailability(snapshotList(ed.view.state.doc, 0), picks.map((i) => ids[i]));
    expect({ lift: got.lift.reason, sink: got.sink.reason }).toEqual(expected);
    expect(got.lift.enabled).toBe(expected.lift === null);
  });

  it("sinks and lifts through the list library, one undo step each", async () => {
    ed = await createTestEditor("- a\n- b\n- c\n");
    const sink = changeListLevel(ed.view.state, { listPos: 0, sourceIds: [listIds()[1], listIds()[2]], action: "sink" })!;
    expect(sink.getMeta("veskListHierarchy")).toEqual({ action: "sink", count: 2 });
    ed.view.dispatch(sink);
    expect(ed.serialize(ed.view.state.doc)).toBe("- a\n  - b\n  - c\n");
    const lift = changeListLevel(ed.view.state, { listPos: 0, sourceIds: [listIds()[2]], action: "lift" })!;
    ed.view.dispatch(lift);
    expect(ed.serialize(ed.view.state.doc)).toBe("- a\n  - b\n- c\n");
    expect(changeListLevel(ed.view.state, { listPos: 0, sourceIds: [listIds()[0]], action: "sink" })).toBeNull();
  });
});

describe("typed-space shortcuts in list items", () => {
  it.each([
    ["'##' in the middle item splits the list around a heading", "- one\n- ##two\n- three\n", "##", "heading", "- one\n\n## two\n\n- three\n"],
    ["'#' in the only item replaces the list", "- #only\n", "#", "heading", "# only\n"],
    ["'###' in an ordered list keeps the later numbers", "1. a\n2. ###b\n3. c\n", "###", "heading", "1. a\n\n### b\n\n3. c\n"],
    ["'[x]' makes a checked task", "- [x]done\n", "[x]", "task", "- [x] done\n"],
    ["'[X]' makes a checked task", "- [X]done\n", "[X]", "task", "- [x] done\n"],
    ["'[ ]' makes an open task", "- [ ]todo\n", "[ ]", "task", "- [ ] todo\n"],
  ])("%s", async (_name, text, marker, kind, expected) => {
    // The marker is typed into a plain item: the file text holds it escaped so the reader sees no task.
    ed = await createTestEditor(text.replace(marker, marker.replace("[", "\\[").replace(/#/g, "\\#")));
    caretAfter(ed.view, marker);
    const tr = kind === "heading" ? headingFromListMarker(ed.view.state) : taskFromListMarker(ed.view.state);
    ed.view.dispatch(tr!);
    expect(ed.serialize(ed.view.state.doc)).toBe(expected);
  });

  it.each([
    ["seven hashes", "- \\#\\#\\#\\#\\#\\#\\#x\n", "#######"],
    ["hashes in a paragraph outside a list", "\\#\\#x\n", "##"],
    ["hashes in a nested list", "- a\n  - \\#\\#x\n", "##"],
    ["a marker after text", "- a \\[x]b\n", "[x]"],
  ])("nothing for %s", async (_name, text, marker) => {
    ed = await createTestEditor(text);
    caretAfter(ed.view, marker);
    expect(headingFromListMarker(ed.view.state)).toBeNull();
    expect(taskFromListMarker(ed.view.state)).toBeNull();
  });

  it("a typed space runs the shortcut instead of inserting itself", async () => {
    ed = await createTestEditor("- \\#\\#two\n");
    caretAfter(ed.view, "##");
    const { from, to } = ed.view.state.selection;
    const handled = ed.view.someProp("handleTextInput", (f) => f(ed.view, from, to, " ", () => ed.view.state.tr.insertText(" ")));
    expect(handled).toBe(true);
    expect(ed.serialize(ed.view.state.doc)).toBe("## two\n");
  });
});

describe("folded heading sections", () => {
  const doc = "# A\n\n## B\n\nb\n\n### B1\n\n## C\n\nc\n\n## D\n";
  it.each([
    ["B down past C", "## B", "down", 3],
    ["C up before B", "## C", "up", 1],
    ["B up under its shallower parent", "## B", "up", null],
    ["D down at the end", "## D", "down", null],
  ])("%s", async (_name, headingText, direction, expected) => {
    ed = await createTestEditor(doc);
    const blocks: { text: string; pos: number }[] = [];
    ed.view.state.doc.forEach((n, pos) => blocks.push({ text: "#".repeat(n.attrs.level ?? 0) + " " + n.textContent, pos }));
    const start = blocks.findIndex((b) => b.text === headingText);
    let end = start + 1;
    const level = headingText.indexOf(" ");
    while (end < blocks.length && !(blocks[end].text.startsWith("#") && blocks[end].text.indexOf(" ") <= level && blocks[end].text.indexOf(" ") > 0)) end++;
    const indexes = Array.from({ length: end - start }, (_, k) => start + k);
    expect(moveHeadingSection(ed.view.state.doc, indexes, blocks[start].pos, direction as "up" | "down")).toBe(expected);
    expect(moveHeadingSection(ed.view.state.doc, indexes.slice(0, 1).concat(99), blocks[start].pos, "down")).toBeNull();
  });
});

describe("writing lists", () => {
  it.each([
    ["a tight list", "- a\n- b\n"],
    ["a loose list", "- a\n\n- b\n"],
  ])("%s keeps its spacing", async (_name, text) => {
    ed = await createTestEditor(text);
    expect(ed.serialize(ed.view.state.doc)).toBe(text);
  });
});

describe("runs of list items and extra paragraphs", () => {
  // Positions of the list items (or, for "p:N", the Nth paragraph of the first item) in document order.
  function itemPositions(): number[] {
    const out: number[] = [];
    ed.view.state.doc.descendants((n, pos) => {
      if (n.type.name === "list_item") out.push(pos);
    });
    return out;
  }
  function extraParagraph(n: number): { kind: "line"; from: number; to: number } {
    const item = itemPositions()[0];
    const node = ed.view.state.doc.nodeAt(item)!;
    let at = item + 1;
    for (let i = 0; i < n; i++) at += node.child(i).nodeSize;
    return { kind: "line", from: at + 1, to: at + 1 + node.child(n).content.size };
  }
  const items = (...picks: number[]) => ({ kind: "items" as const, positions: picks.map((i) => itemPositions()[i]) });
  const text = () => ed.serialize(ed.view.state.doc);

  it.each([
    ["the first item up", "- a\n- b\n", () => items(0), "up", false],
    ["the first item down", "- a\n- b\n", () => items(0), "down", true],
    ["the last item down", "- a\n- b\n", () => items(1), "down", false],
    ["the second extra paragraph up when the first paragraph is before it", "- a\n\n  b\n\n  c\n", () => extraParagraph(1), "up", false],
    ["the third paragraph up", "- a\n\n  b\n\n  c\n", () => extraParagraph(2), "up", true],
    ["items with a gap", "- a\n- b\n- c\n", () => items(0, 2), "down", false],
  ])("%s: %s", async (_name, doc, pick, direction, expected) => {
    ed = await createTestEditor(doc);
    expect(canMoveListRun(ed.view.state, pick(), direction as "up" | "down")).toBe(expected);
  });

  it.each([
    ["moves two items down", "- a\n- b\n- c\n", () => items(0, 1), "move-down", "- c\n- a\n- b\n"],
    ["moves an item up", "- a\n- b\n- c\n", () => items(2), "move-up", "- a\n- c\n- b\n"],
    ["duplicates an item", "- a\n- b\n", () => items(0), "duplicate", "- a\n- a\n- b\n"],
    ["deletes one item", "- a\n- b\n", () => items(1), "delete", "- a\n"],
    ["deletes every item and the list", "para\n\n- a\n- b\n", () => items(0, 1), "delete", "para\n"],
    ["keeps one empty paragraph when the list was all", "- a\n- b\n", () => items(0, 1), "delete", ""],
    ["moves an extra paragraph down", "- a\n\n  b\n\n  c\n", () => extraParagraph(1), "move-down", "- a\n\n  c\n\n  b\n"],
  ])("%s", async (_name, doc, pick, action, expected) => {
    ed = await createTestEditor(doc);
    ed.view.dispatch(listRunAction(ed.view.state, pick(), action as "delete")!);
    expect(text()).toBe(expected);
    expect(ed.view.state.doc.childCount).toBeGreaterThan(0);
  });

  it("copying items 3 to 4 of a list numbered from 1 gives a list numbered from 3", async () => {
    ed = await createTestEditor("1. a\n2. b\n3. c\n4. d\n");
    const nodes = copyListRun(ed.view.state, items(2, 3))!;
    const doc = ed.view.state.schema.topNodeType.create(null, nodes);
    expect(ed.serialize(doc)).toBe("3. c\n4. d\n");
  });

  it.each([
    ["to the top level after a paragraph, as a new list", "- a\n- b\n\npara\n", 1, (d: ProseNode) => d.content.size, "- a\n\npara\n\n- b\n"],
    ["to the end of the list of its kind just before", "- x\n\n1. a\n2. b\n\n- y\n", 1, (d: ProseNode) => d.child(0).nodeSize + d.child(1).nodeSize, "- x\n\n1. b\n2. a\n\n- y\n"],
    ["into another list", "- x\n\n1. a\n2. b\n", 1, () => 1, "- a\n- x\n\n1. b\n"],
    ["a whole list to the top of the document", "para\n\n1. a\n", 0, () => 0, "1. a\n\npara\n"],
  ])("moves items out %s", async (_name, doc, pick, target, expected) => {
    ed = await createTestEditor(doc);
    const tr = moveListItemsOut(ed.view.state, [itemPositions()[pick]], target(ed.view.state.doc));
    ed.view.dispatch(tr!);
    expect(text()).toBe(expected);
  });

  it("refuses to move items out into their own list", async () => {
    ed = await createTestEditor("- a\n- b\n");
    expect(moveListItemsOut(ed.view.state, [itemPositions()[0]], itemPositions()[1])).toBeNull();
  });
});

describe("the caret after a task toggle", () => {
  const frame = () => new Promise((r) => requestAnimationFrame(r));

  it("holds the caret where the toggle left it until two frames have passed, then lets go", async () => {
    ed = await createTestEditor("- \\[x]done\n\nother\n");
    caretAfter(ed.view, "[x]");
    ed.view.dispatch(taskFromListMarker(ed.view.state)!);
    const held = ed.view.state.selection.head;
    expect(taskCaretKey.getState(ed.view.state)).toBe(held);
    // A selection moving away while the caret is held is dropped.
    caretAfter(ed.view, "other");
    expect(ed.view.state.selection.head).toBe(held);
    while (taskCaretKey.getState(ed.view.state) !== null) await frame();
    caretAfter(ed.view, "other");
    expect(ed.view.state.selection.head).not.toBe(held);
  });

  it("typing in a plain item holds nothing", async () => {
    ed = await createTestEditor("- plain\n");
    caretAfter(ed.view, "plain");
    ed.view.dispatch(ed.view.state.tr.insertText("!"));
    expect(taskCaretKey.getState(ed.view.state)).toBeNull();
  });
});
