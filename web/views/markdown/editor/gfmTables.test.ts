import { afterEach, describe, expect, it } from "vitest";
import { NodeSelection, TextSelection } from "@milkdown/kit/prose/state";
import { undo } from "@milkdown/kit/prose/history";
import { caretAfter, createTestEditor, stubLayoutObservers, type TestEditor } from "./testEditor";
import {
  attachTableKeys,
  clampPairTravel,
  downgradeTableAt,
  upgradeTableAt,
  cellBreaksToLineBreaks,
  gfmCellContext,
  gfmResizeNotice,
  gfmTableOperation,
  markGfmCell,
  nextTableCell,
  nextTableRow,
  resizeGfmTable,
  type GfmTableOperation,
} from "./gfmTables";
import { nextFrame } from "./nextFrame";

stubLayoutObservers();

let open: TestEditor | null = null;
afterEach(async () => {
  await open?.destroy();
  open = null;
});

async function editor(markdown: string): Promise<TestEditor> {
  open = await createTestEditor(markdown);
  return open;
}

const TABLE = "| A | B |\n| :-: | --: |\n| a1 | b1 |\n| a2 | b2 |\n";
const markdownOf = (e: TestEditor) => e.serialize(e.view.state.doc);

function tableTarget(e: TestEditor, row: number, column: number) {
  let found: { pos: number; nodeSize: number } | null = null;
  e.view.state.doc.forEach((node, pos) => {
    if (!found && node.type.name === "table") found = { pos, nodeSize: node.nodeSize };
  });
  if (!found) throw new Error("no table");
  return { ...(found as { pos: number; nodeSize: number }), row, column };
}

// The text of the cell holding the caret, and its row and column.
function caretCell(e: TestEditor): { text: string; row: number; column: number; atEnd: boolean } {
  const $from = e.view.state.selection.$from;
  return { text: $from.parent.textContent, row: $from.index($from.depth - 3), column: $from.index($from.depth - 2), atEnd: $from.parentOffset === $from.parent.content.size };
}

describe("Tab and Enter in a table", () => {
  it.each([
    ["Tab moves to the next cell", "a1", false, { text: "b1", row: 1, column: 1 }],
    ["Tab at the end of a row goes to the next row's first cell", "B", false, { text: "a1", row: 1, column: 0 }],
    ["Shift+Tab at a row's start goes to the previous row's last cell", "a2", true, { text: "b1", row: 1, column: 1 }],
  ])("%s", async (_name, from, backwards, expected) => {
    const e = await editor(TABLE);
    caretAfter(e.view, from);
    e.view.dispatch(nextTableCell(e.view.state, backwards)!);
    expect(caretCell(e)).toEqual({ ...expected, atEnd: true });
  });

  it("Tab in the last cell adds a body row whose cells keep their column's alignment", async () => {
    const e = await editor(TABLE);
    caretAfter(e.view, "b2");
    e.view.dispatch(nextTableCell(e.view.state, false)!);
    expect(caretCell(e)).toEqual({ text: "", row: 3, column: 0, atEnd: true });
    expect(markdownOf(e)).toBe("|  A  |  B |\n| :-: | -: |\n|  a1 | b1 |\n|  a2 | b2 |\n|     |    |\n");
    const table = e.view.state.doc.firstChild!;
    expect([table.child(3).child(0).attrs.alignment, table.child(3).child(1).attrs.alignment]).toEqual(["center", "right"]);
  });

  it("Shift+Tab in the first header cell changes nothing and keeps the caret", async () => {
    const e = await editor(TABLE);
    caretAfter(e.view, "A");
    const before = e.view.state;
    const tr = nextTableCell(before, true)!;
    expect(tr.docChanged).toBe(false);
    e.view.dispatch(tr);
    expect(e.view.state.selection.eq(before.selection)).toBe(true);
  });

  it("does nothing outside a table", async () => {
    const e = await editor("Plain text\n\n" + TABLE);
    caretAfter(e.view, "Plain");
    expect(nextTableCell(e.view.state, false)).toBeNull();
    expect(nextTableRow(e.view.state)).toBeNull();
  });

  it("Enter with text selected deletes it and moves to the cell below", async () => {
    const e = await editor("| A | B |\n| - | - |\n| alpha | b1 |\n| a2 | b2 |\n");
    caretAfter(e.view, "alpha");
    const at = e.view.state.selection.from;
    e.view.dispatch(e.view.state.tr.setSelection(TextSelection.create(e.view.state.doc, at - 3, at)));
    e.view.dispatch(nextTableRow(e.view.state)!);
    expect(caretCell(e)).toEqual({ text: "a2", row: 2, column: 0, atEnd: true });
    expect(e.view.state.doc.firstChild!.child(1).child(0).textContent).toBe("al");
  });

  it("Enter in the last row first adds a row", async () => {
    const e = await editor(TABLE);
    caretAfter(e.view, "b2");
    e.view.dispatch(nextTableRow(e.view.state)!);
    expect(caretCell(e)).toEqual({ text: "", row: 3, column: 1, atEnd: true });
    expect(e.view.state.doc.firstChild!.childCount).toBe(4);
  });

  it("the keys go to the table only when no modifier is held", async () => {
    const e = await editor(TABLE);
    const detach = attachTableKeys(e.host, () => e.view);
    try {
      caretAfter(e.view, "a1");
      const press = (init: KeyboardEventInit) => {
        const ev = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
        e.view.dom.dispatchEvent(ev);
        return ev.defaultPrevented;
      };
      // jsdom never gives a content-editable element the focus, nor measures what a focused view scrolls to.
      e.view.hasFocus = () => true;
      e.view.setProps({ handleScrollToSelection: () => true });
      expect(press({ key: "Tab", ctrlKey: true })).toBe(false);
      expect(caretCell(e).text).toBe("a1");
      expect(press({ key: "Tab" })).toBe(true);
      expect(caretCell(e).text).toBe("b1");
      expect(press({ key: "Enter" })).toBe(true);
      expect(caretCell(e).text).toBe("b2");
      // Shift+Enter stays the framework's line break: no row is added, the caret stays in the cell.
      press({ key: "Enter", shiftKey: true });
      expect([caretCell(e).row, e.view.state.doc.firstChild!.childCount]).toEqual([2, 3]);
    } finally {
      detach();
    }
  });
});

describe("row, column and alignment operations", () => {
  const cellTexts = (e: TestEditor) => {
    const rows: string[][] = [];
    e.view.state.doc.firstChild!.forEach((row) => {
      const cells: string[] = [];
      row.forEach((c) => cells.push(`${c.textContent}:${c.attrs.alignment}:${c.type.name === "table_header" ? "h" : "d"}`));
      rows.push(cells);
    });
    return rows;
  };

  it.each<[GfmTableOperation, number, number, string[][] | null]>([
    ["row-after", 0, 0, [["A:center:h", "B:right:h"], [":center:d", ":right:d"], ["a1:center:d", "b1:right:d"], ["a2:center:d", "b2:right:d"]]],
    ["row-before", 2, 1, [["A:center:h", "B:right:h"], ["a1:center:d", "b1:right:d"], [":center:d", ":right:d"], ["a2:center:d", "b2:right:d"]]],
    ["row-before", 0, 0, null],
    ["delete-row", 1, 0, [["A:center:h", "B:right:h"], ["a2:center:d", "b2:right:d"]]],
    ["delete-row", 0, 0, null],
    ["column-before", 1, 1, [["A:center:h", ":right:h", "B:right:h"], ["a1:center:d", ":right:d", "b1:right:d"], ["a2:center:d", ":right:d", "b2:right:d"]]],
    ["column-after", 0, 0, [["A:center:h", ":center:h", "B:right:h"], ["a1:center:d", ":center:d", "b1:right:d"], ["a2:center:d", ":center:d", "b2:right:d"]]],
    ["delete-column", 2, 0, [["B:right:h"], ["b1:right:d"], ["b2:right:d"]]],
    ["align-left", 1, 1, [["A:center:h", "B:left:h"], ["a1:center:d", "b1:left:d"], ["a2:center:d", "b2:left:d"]]],
    ["align-center", 0, 1, [["A:center:h", "B:center:h"], ["a1:center:d", "b1:center:d"], ["a2:center:d", "b2:center:d"]]],
  ])("%s at row %i, column %i", async (operation, row, column, expected) => {
    const e = await editor(TABLE);
    const tr = gfmTableOperation(e.view.state, tableTarget(e, row, column), operation);
    if (expected === null) return expect(tr).toBeNull();
    e.view.dispatch(tr!);
    expect(cellTexts(e)).toEqual(expected);
  });

  it.each<[GfmTableOperation, number, number, [number, number]]>([
    ["row-after", 0, 1, [1, 1]],
    ["row-before", 2, 0, [2, 0]],
    ["delete-row", 2, 1, [1, 1]],
    ["column-after", 1, 1, [1, 2]],
    ["delete-column", 1, 1, [1, 0]],
    ["align-center", 2, 1, [2, 1]],
  ])("after %s at row %i, column %i the caret is in the table at %j", async (operation, row, column, [r, c]) => {
    const e = await editor(TABLE);
    e.view.dispatch(gfmTableOperation(e.view.state, tableTarget(e, row, column), operation)!);
    expect(caretCell(e)).toMatchObject({ row: r, column: c, atEnd: true });
  });

  it.each([
    ["delete-row on a table with one body row", "| A |\n| - |\n| a |\n", "delete-row" as const, 1, 0],
    ["delete-column on a one-column table", "| A |\n| - |\n| a |\n| b |\n", "delete-column" as const, 1, 0],
    ["a cell outside the table", TABLE, "align-right" as const, 1, 2],
  ])("refuses %s", async (_name, markdown, operation, row, column) => {
    const e = await editor(markdown);
    expect(gfmTableOperation(e.view.state, tableTarget(e, row, column), operation)).toBeNull();
  });

  it("refuses a table that changed since the cell was picked", async () => {
    const e = await editor(TABLE);
    const target = tableTarget(e, 1, 0);
    caretAfter(e.view, "a1");
    e.view.dispatch(e.view.state.tr.insertText("x"));
    expect(gfmTableOperation(e.view.state, target, "row-after")).toBeNull();
    expect(gfmCellContext(e.view.state, target)).toBeNull();
  });

  it.each([
    [0, 1, { rowKind: "header", alignment: "right", canInsertRowBefore: false, canDeleteRow: false, canDeleteColumn: true }],
    [2, 0, { rowKind: "body", alignment: "center", canInsertRowBefore: true, canDeleteRow: true, canDeleteColumn: true }],
  ])("the context of the cell at row %i, column %i", async (row, column, expected) => {
    const e = await editor(TABLE);
    expect(gfmCellContext(e.view.state, tableTarget(e, row, column))).toEqual({ row, column, rowCount: 3, columnCount: 2, ...expected });
  });

  it("marks a cell selected with its label and unmarks it", async () => {
    const table = document.createElement("table");
    table.innerHTML = "<tr><th>A</th><th>B</th></tr><tr><td>a</td><td>b</td></tr>";
    markGfmCell(table, 1, 1, true, "Table cell 2, 2 selected");
    const cell = table.querySelectorAll("td")[1];
    expect([cell.className, cell.getAttribute("aria-current"), cell.getAttribute("aria-label")]).toEqual(["vesk-table-cell-selected", "true", "Table cell 2, 2 selected"]);
    markGfmCell(table, 1, 1, false, "");
    expect([cell.className, cell.hasAttribute("aria-current"), cell.hasAttribute("aria-label")]).toEqual(["", false, false]);
  });
});

describe("line breaks inside cells", () => {
  it.each([
    ["<br>", "a<br>b"],
    ["<BR/>", "a<br>b"],
    ["<br  />", "a<br>b"],
  ])("%s in a cell reads as a line break and writes as <br>", async (tag, written) => {
    const e = await editor(`| H |\n| - |\n| a${tag}b |\n`);
    const cell = e.view.state.doc.firstChild!.child(1).child(0).firstChild!;
    expect(cell.childCount).toBe(3);
    expect(cell.child(1).type.name).toBe("hardbreak");
    expect(markdownOf(e)).toContain(`| ${written} |`);
  });

  it("leaves <br> outside tables as inline HTML", () => {
    const tree = { type: "root", children: [{ type: "paragraph", children: [{ type: "html", value: "<br>" }] }] };
    cellBreaksToLineBreaks(tree);
    expect(tree.children[0].children[0].type).toBe("html");
  });

  it("writes a hard break typed into a cell as <br>, kept through a second read", async () => {
    const e = await editor("| H |\n| - |\n| ab |\n");
    caretAfter(e.view, "a");
    e.view.dispatch(e.view.state.tr.replaceSelectionWith(e.view.state.schema.nodes.hardbreak.create()));
    const first = markdownOf(e);
    expect(first).toContain("| a<br>b |");
    expect(e.serialize(e.parse(first))).toBe(first);
  });

  it("pads a CJK column so that each CJK character counts two columns", async () => {
    const e = await editor("| 名称 | x |\n| - | - |\n| 中文字 | y |\n");
    expect(markdownOf(e)).toBe("| 名称   | x |\n| ------ | - |\n| 中文字 | y |\n");
  });
});

describe("a click inside a cell", () => {
  it("never selects the cell's paragraph as a node", async () => {
    const e = await editor(TABLE);
    caretAfter(e.view, "a1");
    const before = e.view.state.selection;
    const paragraphPos = e.view.state.selection.$from.before();
    e.view.dispatch(e.view.state.tr.setSelection(NodeSelection.create(e.view.state.doc, paragraphPos)));
    expect(e.view.state.selection.eq(before)).toBe(true);
  });
});

describe("resizing a column boundary", () => {
  it.each([
    ["2 px stays 2 px", 100, 100, 2, 2],
    ["200 px right against a 60 px neighbour leaves it 48 px", 100, 60, 200, 12],
    ["left past a 30 px column stops at its own width", 30, 100, -50, 0],
    ["right against a neighbour already under 48 px moves nothing", 100, 40, 30, 0],
  ])("%s", (_name, a, b, travel, expected) => {
    expect(clampPairTravel(a, b, travel)).toBe(expected);
  });

  const tablePos = (e: TestEditor) => tableTarget(e, 0, 0).pos;

  it("turns a table with a centered column into an advanced table; one Undo gives back the table", async () => {
    const e = await editor("Before\n\n" + TABLE);
    const before = markdownOf(e);
    const result = resizeGfmTable(e.view.state, tablePos(e), [100, 100], 0, 50);
    if (!("tr" in result)) throw new Error(result.reason);
    expect(result.lostAlignment).toBe(true);
    e.view.dispatch(result.tr);
    const table = e.view.state.doc.child(1);
    expect(table.type.name).toBe("veskAdvancedTable");
    expect((e.view.state.selection as NodeSelection).node).toBe(table);
    expect(table.attrs.model.widths).toEqual([7500, 2500]);
    expect(markdownOf(e)).toContain('<col data-vesk-width="7500">');
    undo(e.view.state, e.view.dispatch);
    expect(markdownOf(e)).toBe(before);
    expect(e.view.state.doc.child(1).child(0).child(0).attrs.alignment).toBe("center");
  });

  it("keeps the undo of a resize apart from typing just before it", async () => {
    const e = await editor("| A | B |\n| - | - |\n| a | b |\n");
    caretAfter(e.view, "b");
    e.view.dispatch(e.view.state.tr.insertText("!"));
    const typed = markdownOf(e);
    expect(typed).toContain("b!");
    const result = resizeGfmTable(e.view.state, tablePos(e), [100, 100], 0, -20);
    if (!("tr" in result)) throw new Error(result.reason);
    expect(result.lostAlignment).toBe(false);
    e.view.dispatch(result.tr);
    undo(e.view.state, e.view.dispatch);
    expect(markdownOf(e)).toBe(typed);
  });

  it.each([
    ["a cell with an image", "| A | B |\n| - | - |\n| ![x](y.png) | b |\n", [100, 100], "unsupported-content"],
    ["widths that do not match the columns", TABLE, [100, 100, 100], "unsupported-content"],
  ])("refuses %s", async (_name, markdown, widths, reason) => {
    const e = await editor(markdown);
    expect(resizeGfmTable(e.view.state, tablePos(e), widths, 0, 40)).toEqual({ reason });
  });

  it("reports a table that is gone as stale", async () => {
    const e = await editor("Text\n");
    expect(resizeGfmTable(e.view.state, 0, [100, 100], 0, 40)).toEqual({ reason: "stale" });
  });

  it.each([
    [{ ok: true, lostAlignment: false }, "success", "Column widths saved · Undo restores", 2200],
    [{ ok: true, lostAlignment: true }, "success", "Column widths saved · centered / right-aligned columns are now left-aligned · Undo restores", 3600],
    [{ ok: false, reason: "unsupported-content" }, "error", "This table has content that can't keep column widths yet", 2600],
    [{ ok: false, reason: "stale" }, "error", "This table already changed", 2600],
  ] as const)("notice for %j", (detail, kind, text, ms) => {
    expect(gfmResizeNotice(detail, false)).toEqual({ kind, text, ms });
  });
});


describe("the resize controller", () => {
  // jsdom lays nothing out: the table is 200 px wide, two 100 px columns, 60 px high.
  function layOut(e: TestEditor): HTMLTableElement {
    const table = e.view.dom.querySelector("table")!;
    const rect = (left: number, width: number) => ({ left, right: left + width, top: 0, bottom: 60, width, height: 60, x: left, y: 0, toJSON: () => ({}) });
    table.getBoundingClientRect = () => rect(0, 200) as DOMRect;
    table.querySelectorAll("tr")[0].querySelectorAll("th").forEach((th, i) => (th.getBoundingClientRect = () => rect(i * 100, 100) as DOMRect));
    return table;
  }
  const fire = (el: Element, type: string, clientX: number, init: MouseEventInit = {}) =>
    el.dispatchEvent(new MouseEvent(type, { clientX, clientY: 10, button: 0, bubbles: true, cancelable: true, ...init }));
  const frame = () => new Promise<void>((r) => nextFrame(r));
  const handleOf = () => document.body.querySelector<HTMLElement>(".vesk-gfm-table-resize-handle")!;

  it.each([
    ["a drag of 30 px converts the table and reports the lost alignment", 30, { ok: true, lostAlignment: true }, [6500, 3500]],
    ["a drag of 2 px changes nothing and reports nothing", 2, null, null],
    ["a drag past the neighbour stops 48 px before its edge", 300, { ok: true, lostAlignment: true }, [7600, 2400]],
  ])("%s", async (_name, travel, report, widths) => {
    const e = await editor(TABLE);
    const table = layOut(e);
    const reports: unknown[] = [];
    e.view.dom.addEventListener("vesk-gfm-table-resized", (ev) => reports.push((ev as CustomEvent).detail));
    fire(table.querySelector("th")!, "pointermove", 101, { buttons: 0 });
    await frame();
    const handle = handleOf();
    expect([handle.hidden, handle.style.left, handle.style.top, handle.style.height]).toEqual([false, "100px", "14px", "46px"]);
    fire(handle, "pointerdown", 100);
    expect(handle.classList.contains("is-resizing")).toBe(true);
    fire(handle, "pointermove", 100 + travel);
    fire(handle, "pointerup", 100 + travel);
    expect(handle.hidden).toBe(true);
    expect(reports).toEqual(report ? [report] : []);
    const first = e.view.state.doc.firstChild!;
    expect(first.type.name).toBe(widths ? "veskAdvancedTable" : "table");
    if (widths) expect(first.attrs.model.widths).toEqual(widths);
  });

  it("reports a table that left the page during the drag as stale", async () => {
    const e = await editor(TABLE);
    const table = layOut(e);
    const reports: unknown[] = [];
    e.view.dom.addEventListener("vesk-gfm-table-resized", (ev) => reports.push((ev as CustomEvent).detail));
    fire(table.querySelector("th")!, "pointermove", 99, { buttons: 0 });
    await frame();
    fire(handleOf(), "pointerdown", 100);
    e.view.dispatch(e.view.state.tr.delete(0, e.view.state.doc.content.size));
    fire(handleOf(), "pointerup", 150);
    expect(reports).toEqual([{ ok: false, reason: "stale" }]);
  });

  it("shows no handle away from a boundary", async () => {
    const e = await editor(TABLE);
    const table = layOut(e);
    fire(table.querySelector("th")!, "pointermove", 50, { buttons: 0 });
    await frame();
    expect(handleOf().hidden).toBe(true);
  });
});

describe("the explicit upgrade and downgrade", () => {
  it("upgrades one table, and one Undo after typing gives back that exact table", async () => {
    const e = await editor("| A | B |\n| - | - |\n| **a** | [b](https://x.test) |\n\n| C |\n| - |\n| c |\n");
    const before = markdownOf(e);
    caretAfter(e.view, "c");
    e.view.dispatch(e.view.state.tr.insertText("!"));
    const typed = markdownOf(e);
    const target = tableTarget(e, 0, 0);
    e.view.dispatch(upgradeTableAt(e.view.state, target)!);
    expect(e.view.state.doc.firstChild!.type.name).toBe("veskAdvancedTable");
    expect(markdownOf(e)).toContain('<tr><td><p><strong>a</strong></p></td><td><p><a href="https://x.test">b</a></p></td></tr>');
    expect(e.view.state.doc.child(1).type.name).toBe("table");
    undo(e.view.state, e.view.dispatch);
    expect(markdownOf(e)).toBe(typed);
    undo(e.view.state, e.view.dispatch);
    expect(markdownOf(e)).toBe(before);
  });

  it.each([
    ["a table without merges comes back as a pipe table", "|A|B|\n|-|-|\n|a|b|\n", "| A | B |\n| - | - |\n| a | b |\n"],
    ["a merged cell leaves one paragraph per block", "|A|B|\n|-|-|\n|a|b|\n", null],
  ])("downgrade: %s", async (_name, markdown, expected) => {
    const e = await editor(markdown);
    e.view.dispatch(upgradeTableAt(e.view.state, tableTarget(e, 0, 0))!);
    const pos = 0;
    let node = e.view.state.doc.nodeAt(pos)!;
    if (expected === null) {
      const model = node.attrs.model;
      const merged = { ...model, head: [{ cells: [{ colspan: 2, rowspan: 1, blocks: [...model.head[0].cells[0].blocks, ...model.head[0].cells[1].blocks] }] }] };
      e.view.dispatch(e.view.state.tr.setNodeMarkup(pos, undefined, { model: merged }));
      node = e.view.state.doc.nodeAt(pos)!;
    }
    e.view.dispatch(downgradeTableAt(e.view.state, { pos, nodeSize: node.nodeSize })!);
    expect(markdownOf(e)).toBe(expected ?? "A\n\nB\n\na\n\nb\n");
  });

  it("refuses a target that changed", async () => {
    const e = await editor(TABLE);
    const target = tableTarget(e, 0, 0);
    expect(upgradeTableAt(e.view.state, { pos: target.pos, nodeSize: target.nodeSize + 1 })).toBeNull();
    expect(downgradeTableAt(e.view.state, target)).toBeNull();
  });
});
