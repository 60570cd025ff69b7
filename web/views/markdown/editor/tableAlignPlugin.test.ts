import { afterEach, describe, expect, it } from "vitest";
import { createTestEditor, type TestEditor } from "./testEditor";

let ed: TestEditor;
afterEach(() => ed?.destroy());

function cellAlignments(): string[] {
  const out: string[] = [];
  ed.view.state.doc.descendants((node) => {
    if (node.type.name === "table_cell") out.push(String(node.attrs.alignment));
  });
  return out;
}

describe("table alignment", () => {
  it("a row added to a table takes the alignment of each column's header", async () => {
    ed = await createTestEditor("intro\n\n| a | b |\n|:--|--:|\n| 1 | 2 |\n\ntail\n");
    let rowEnd = -1;
    let row = null as null | import("@milkdown/kit/prose/model").Node;
    ed.view.state.doc.descendants((node, pos) => {
      if (node.type.name === "table_row") {
        rowEnd = pos + node.nodeSize;
        row = node;
      }
    });
    const cells: import("@milkdown/kit/prose/model").Node[] = [];
    row!.forEach((cell) => cells.push(cell.type.create({ ...cell.attrs, alignment: "center" }, cell.content)));
    ed.view.dispatch(ed.view.state.tr.insert(rowEnd, row!.type.create(row!.attrs, cells)));
    expect(cellAlignments()).toEqual(["left", "right", "left", "right"]);
    expect(ed.serialize(ed.view.state.doc)).toContain("| :- | -: |");
  });

});
