import { afterEach, describe, expect, it } from "vitest";
import { TextSelection } from "@milkdown/kit/prose/state";
import { splitListItem } from "@milkdown/kit/prose/schema-list";
import { createTestEditor, type TestEditor } from "./testEditor";

let ed: TestEditor;
afterEach(() => ed?.destroy());

function labels(): string[] {
  const out: string[] = [];
  ed.view.state.doc.descendants((node) => {
    if (node.type.name === "list_item") out.push(String(node.attrs.label));
  });
  return out;
}

function caretAfter(text: string) {
  let at = -1;
  ed.view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text?.includes(text)) at = pos + node.text.indexOf(text) + text.length;
  });
  ed.view.dispatch(ed.view.state.tr.setSelection(TextSelection.create(ed.view.state.doc, at)));
}

describe("list order", () => {
  it("renumbers the items after a new one in an ordered list", async () => {
    ed = await createTestEditor("intro\n\n5. alpha\n6. beta\n7. gamma\n\ntail\n");
    caretAfter("alpha");
    splitListItem(ed.view.state.schema.nodes.list_item)(ed.view.state, ed.view.dispatch);
    expect(labels()).toEqual(["5.", "6.", "7.", "8."]);
  });

  it("leaves lists away from the change alone and renumbers a nested list that changed", async () => {
    ed = await createTestEditor("1. a\n2. b\n\ntext\n\n1. x\n   1. y\n   2. z\n");
    caretAfter("y");
    splitListItem(ed.view.state.schema.nodes.list_item)(ed.view.state, ed.view.dispatch);
    expect(labels()).toEqual(["1.", "2.", "1.", "1.", "2.", "3."]);
  });
});
