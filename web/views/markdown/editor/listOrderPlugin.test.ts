import { afterEach, describe, expect, it } from "vitest";
import { splitListItem } from "@milkdown/kit/prose/schema-list";
import { caretAfter, createTestEditor, type TestEditor } from "./testEditor";

let ed: TestEditor;
afterEach(() => ed?.destroy());

function labels(): string[] {
  const out: string[] = [];
  ed.view.state.doc.descendants((node) => {
    if (node.type.name === "list_item") out.push(String(node.attrs.label));
  });
  return out;
}

describe("list order", () => {
  it("renumbers the items after one that was removed", async () => {
    ed = await createTestEditor("intro\n\n1. alpha\n2. beta\n3. gamma\n");
    let item = -1;
    ed.view.state.doc.descendants((node, pos) => {
      if (item < 0 && node.type.name === "list_item") item = pos;
      return item < 0;
    });
    const first = ed.view.state.doc.nodeAt(item);
    ed.view.dispatch(ed.view.state.tr.delete(item, item + (first?.nodeSize ?? 0)));
    expect(labels()).toEqual(["1.", "2."]);
  });

  it("renumbers the items after a new one in an ordered list", async () => {
    ed = await createTestEditor("intro\n\n5. alpha\n6. beta\n7. gamma\n\ntail\n");
    caretAfter(ed.view, "alpha");
    splitListItem(ed.view.state.schema.nodes.list_item)(ed.view.state, ed.view.dispatch);
    expect(labels()).toEqual(["5.", "6.", "7.", "8."]);
  });

  it("leaves lists away from the change alone and renumbers a nested list that changed", async () => {
    ed = await createTestEditor("1. a\n2. b\n\ntext\n\n1. x\n   1. y\n   2. z\n");
    caretAfter(ed.view, "y");
    splitListItem(ed.view.state.schema.nodes.list_item)(ed.view.state, ed.view.dispatch);
    expect(labels()).toEqual(["1.", "2.", "1.", "1.", "2.", "3."]);
  });
});
