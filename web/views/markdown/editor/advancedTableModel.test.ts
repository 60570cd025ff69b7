import { describe, expect, it } from "vitest";
import { isValidAdvancedTableModel, type AdvancedTableCell, type AdvancedTableModel } from "../format/advancedTable";
import type { ColorToken } from "../format/colorTokens";
import {
  type CellBlockEdit,
  advancedTableLayout,
  backgroundModel,
  cellAt,
  cellBlockText,
  cellBlocksModel,
  editedCellBlock,
  newCellBlock,
  cellRange,
  mergeModel,
  pixelWidthsToUnits,
  resizeWidthPair,
  splitModel,
  validateMerge,
  type CellCoordinate,
} from "./advancedTableModel";

const p = (t: string) => ({ kind: "paragraph" as const, html: `<p>${t}</p>` });
const cell = (t: string, extra: Partial<AdvancedTableCell> = {}): AdvancedTableCell => ({ colspan: 1, rowspan: 1, blocks: [p(t)], ...extra });
const at = (row: number, column: number, section: "head" | "body" = "body"): CellCoordinate => ({ section, row, column });

// 3 columns; body: a cell "T" spanning three rows in column 0, single cells elsewhere.
const TALL: AdvancedTableModel = {
  version: 1,
  widths: [3334, 3333, 3333],
  head: [{ cells: [cell("h0"), cell("h1"), cell("h2")] }],
  body: [
    { cells: [cell("T", { rowspan: 3 }), cell("a1"), cell("a2")] },
    { cells: [cell("b1"), cell("b2")] },
    { cells: [cell("c1"), cell("c2")] },
  ],
};

const GRID: AdvancedTableModel = {
  version: 1,
  widths: [2500, 2500, 2500, 2500],
  head: [{ cells: [cell("h0"), cell("h1"), cell("h2"), cell("h3")] }],
  body: [
    { cells: [cell("r", { background: "red" }), cell("b", { background: "blue" }), cell("x"), cell("y")] },
    { cells: [cell("m", { colspan: 2, rowspan: 2, background: "green" }), cell("z"), cell("w")] },
    { cells: [cell("u"), cell("v")] },
  ],
};

describe("layout of an advanced table", () => {
  it.each([
    ["four columns in a 300 px view keep 96 px each and overflow", [2500, 2500, 2500, 2500], 300, 384, [96, 96, 96, 96], true],
    ["widths 2500 each in 800 px", [2500, 2500, 2500, 2500], 800, 800, [200, 200, 200, 200], false],
    ["the leftover pixel goes to the largest fraction, first on ties", [3334, 3333, 3333], 1000, 1000, [334, 333, 333], false],
    ["a fractional viewport is floored", [5000, 5000], 501.9, 501, [251, 250], false],
  ])("%s", (_name, widths, viewport, tableWidth, columns, overflow) => {
    const layout = advancedTableLayout(widths, viewport);
    expect(layout).toEqual({ tableWidthPx: tableWidth, columnWidthsPx: columns, overflow });
  });

  it.each([
    ["widths not summing to 10000", [5000, 4999], 800, "Invalid advanced table widths"],
    ["a zero width", [0, 10000], 800, "Invalid advanced table widths"],
    ["a zero viewport", [10000], 0, "Invalid advanced table viewport"],
    ["an endless viewport", [10000], Infinity, "Invalid advanced table viewport"],
  ])("refuses %s", (_name, widths, viewport, error) => {
    expect(() => advancedTableLayout(widths, viewport)).toThrow(error);
  });
});

describe("resizing a pair of columns in units", () => {
  it.each([
    ["a boundary moved right", [5000, 5000], 0, 250, [5250, 4750]],
    ["past its neighbour leaves the neighbour 1 unit", [5000, 3000, 2000], 1, 9999, [5000, 4999, 1]],
    ["past its own column leaves it 1 unit", [5000, 3000, 2000], 0, -9999, [1, 7999, 2000]],
    ["a fractional delta keeps its integer part", [5000, 5000], 0, -10.9, [4990, 5010]],
    ["a boundary outside the columns", [5000, 5000], 1, 10, null],
    ["an endless delta", [5000, 5000], 0, NaN, null],
    ["invalid widths", [5000, 4000], 0, 10, null],
  ])("%s", (_name, widths, boundary, delta, expected) => {
    expect(resizeWidthPair(widths, boundary, delta)).toEqual(expected);
  });
});

describe("pixel widths to units", () => {
  it.each([
    ["even pixels", [100, 100], [5000, 5000]],
    ["thirds hand the extra unit to the first", [100, 100, 100], [3334, 3333, 3333]],
    ["a column that rounds to 0 takes 1 unit from the widest", [1, 1_000_000], [1, 9999]],
    ["two tiny columns each take one from the first widest", [0.01, 0.01, 5000, 5000], [1, 1, 4999, 4999]],
    ["no widths", [], null],
    ["a zero width", [0, 10], null],
  ])("%s", (_name, pixels, expected) => {
    const units = pixelWidthsToUnits(pixels);
    expect(units).toEqual(expected);
    if (units) expect(units.reduce((a, b) => a + b, 0)).toBe(10000);
  });
});

describe("cells and ranges", () => {
  it("finds the cell covering a slot, through spans", () => {
    expect(cellAt(TALL, at(2, 0))?.blocks[0].html).toBe("<p>T</p>");
    expect(cellAt(TALL, at(1, 1))?.blocks[0].html).toBe("<p>b1</p>");
    expect(cellAt(TALL, at(3, 0))).toBeNull();
  });

  it("spans the rectangle between two cells, or only the focus across sections", () => {
    expect(cellRange(at(1, 2), at(0, 1))).toEqual([at(0, 1), at(0, 2), at(1, 1), at(1, 2)]);
    expect(cellRange(at(0, 0, "head"), at(1, 1))).toEqual([at(1, 1)]);
  });
});

describe("merge checks", () => {
  it.each([
    ["a 2 x 2 rectangle cutting a three-row span", TALL, [at(0, 0), at(0, 1), at(1, 0), at(1, 1)], "partial-span"],
    ["a header cell with a body cell", TALL, [at(0, 0, "head"), at(0, 1)], "cross-section"],
    ["nothing", TALL, [], "empty-selection"],
    ["an L shape", TALL, [at(0, 1), at(0, 2), at(1, 1)], "non-rectangular"],
    ["a slot outside the section", TALL, [at(0, 1), at(3, 1)], "invalid-selection"],
    ["a section that does not exist", TALL, [{ section: "foot" as "body", row: 0, column: 0 }], "invalid-selection"],
    ["every slot of one merged cell", TALL, [at(0, 0), at(1, 0), at(2, 0)], "single-cell"],
    ["an invalid model", { ...TALL, widths: [1, 2, 3] }, [at(0, 1), at(0, 2)], "invalid-model"],
  ])("refuses %s", (_name, model, coords, reason) => {
    expect(validateMerge(model, coords)).toEqual({ ok: false, reason });
  });

  it("accepts a rectangle holding whole cells, duplicates ignored", () => {
    const check = validateMerge(TALL, [at(1, 1), at(1, 2), at(2, 1), at(2, 2), at(2, 2)]);
    expect(check).toMatchObject({ ok: true, section: "body", top: 1, left: 1, bottom: 2, right: 2 });
    expect(check.ok && check.anchors.map((a) => a.cell.blocks[0].html)).toEqual(["<p>b1</p>", "<p>b2</p>", "<p>c1</p>", "<p>c2</p>"]);
  });
});

describe("merging, splitting and backgrounds", () => {
  it("merges red and blue cells into one without a background, blocks in order", () => {
    const merged = mergeModel(GRID, [at(0, 0), at(0, 1)])!;
    expect(isValidAdvancedTableModel(merged)).toBe(true);
    expect(merged.body[0].cells[0]).toEqual({ colspan: 2, rowspan: 1, blocks: [p("r"), p("b")] });
    expect(merged.body[0].cells).toHaveLength(3);
  });

  it("keeps a background all merged cells share", () => {
    const model = backgroundModel(GRID, [at(0, 2), at(0, 3)], "red")!;
    const merged = mergeModel(model, [at(0, 2), at(0, 3)])!;
    expect(merged.body[0].cells[2]).toEqual({ colspan: 2, rowspan: 1, background: "red", blocks: [p("x"), p("y")] });
  });

  it("refuses a merge that would leave a row without cells", () => {
    // The merged row 2 of TALL would hold no cell of its own: the reader cannot take such a table back.
    expect(mergeModel(TALL, [at(1, 1), at(1, 2), at(2, 1), at(2, 2)])).toBeNull();
  });

  it("splits a 2 x 2 cell with a background into four, only the first keeping the content", () => {
    const split = splitModel(GRID, at(2, 1))!;
    expect(isValidAdvancedTableModel(split)).toBe(true);
    const covering = [at(1, 0), at(1, 1), at(2, 0), at(2, 1)].map((c) => cellAt(split, c));
    expect(covering.map((c) => c?.background)).toEqual(["green", "green", "green", "green"]);
    expect(covering.map((c) => c?.blocks[0].html)).toEqual(["<p>m</p>", "<p></p>", "<p></p>", "<p></p>"]);
    expect(covering.every((c) => c?.colspan === 1 && c.rowspan === 1)).toBe(true);
  });

  it("refuses to split a single cell", () => {
    expect(splitModel(GRID, at(0, 0))).toBeNull();
  });

  it.each([
    ["sets a background on each covered cell once", [at(1, 0), at(2, 1), at(0, 3)], "purple", ["purple", "purple"]],
    ["clears backgrounds", [at(0, 0), at(0, 1)], null, [undefined, undefined]],
  ])("%s", (_name, coords, token, expected) => {
    const next = backgroundModel(GRID, coords as CellCoordinate[], token as ColorToken | null)!;
    expect(isValidAdvancedTableModel(next)).toBe(true);
    const firstTwo = [...new Set((coords as CellCoordinate[]).map((c) => cellAt(next, c)))].slice(0, 2);
    expect(firstTwo.map((c) => c?.background)).toEqual(expected);
  });

  it.each([
    ["clearing cells that have none", [at(0, 2), at(0, 3)], null],
    ["a token that is not a colour", [at(0, 2)], "Red"],
    ["the background a cell already has", [at(0, 0)], "red"],
  ])("refuses %s", (_name, coords, token) => {
    expect(backgroundModel(GRID, coords, token as ColorToken | null)).toBeNull();
  });
});

describe("cell blocks", () => {
  const code = { kind: "code" as const, html: "<pre><code>x</code></pre>" };
  it.each([
    ["inserts at the end", { type: "insert" as const, index: 1, block: code }, ["<p>x</p>", code.html]],
    ["inserts at the start", { type: "insert" as const, index: 0, block: p("new") }, ["<p>new</p>", "<p>x</p>"]],
    ["replaces", { type: "replace" as const, index: 0, block: p("y") }, ["<p>y</p>"]],
  ])("%s", (_name, edit, htmls) => {
    const next = cellBlocksModel(GRID, at(0, 2), edit as CellBlockEdit)!;
    expect(cellAt(next, at(0, 2))?.blocks.map((b) => b.html)).toEqual(htmls);
  });

  it("moves a block", () => {
    const two = cellBlocksModel(GRID, at(0, 2), { type: "insert", index: 1, block: p("second") })!;
    const moved = cellBlocksModel(two, at(0, 2), { type: "move", from: 1, to: 0 })!;
    expect(cellAt(moved, at(0, 2))?.blocks.map((b) => b.html)).toEqual(["<p>second</p>", "<p>x</p>"]);
  });

  it.each([
    ["an insert past the end", { type: "insert" as const, index: 2, block: p("a") }],
    ["a replace past the end", { type: "replace" as const, index: 1, block: p("a") }],
    ["a move to the same place", { type: "move" as const, from: 0, to: 0 }],
    ["a block whose kind does not match its html", { type: "insert" as const, index: 0, block: { kind: "code" as const, html: "<p>a</p>" } }],
    ["a block that is not canonical", { type: "insert" as const, index: 0, block: { kind: "paragraph" as const, html: "<p>a<script>x</script></p>" } }],
  ])("refuses %s", (_name, edit) => {
    expect(cellBlocksModel(GRID, at(0, 2), edit as CellBlockEdit)).toBeNull();
  });
});

describe("blocks the toolbar inserts and edits", () => {
  it.each([
    ["paragraph", false, "<p>New content</p>"],
    ["list", false, "<ul><li><p>New content</p></li></ul>"],
    ["task", true, '<ul data-vesk-task-list="1"><li data-checked="false"><p>新内容</p></li></ul>'],
    ["code", false, "<pre><code>New content</code></pre>"],
  ] as const)("a new %s block is a canonical block", (kind, zh, html) => {
    const block = newCellBlock(kind, zh);
    expect(block.html).toBe(html);
    expect(cellBlocksModel(GRID, at(0, 2), { type: "insert", index: 1, block })).not.toBeNull();
  });

  it.each([
    ["a paragraph, brackets escaped", { kind: "paragraph" as const, html: "<p>x</p>" }, "a < b & c > d", "<p>a &lt; b &amp; c &gt; d</p>"],
    ["a heading keeps its level", { kind: "heading-3" as const, html: "<h3>x</h3>" }, "Title", "<h3>Title</h3>"],
    ["code keeps its language", { kind: "code" as const, html: '<pre><code data-language="js">x</code></pre>' }, "a();\nb();", '<pre><code data-language="js">a();&#10;b();</code></pre>'],
  ])("editing %s", (_name, block, text, html) => {
    const edited = editedCellBlock(block, text)!;
    expect(edited.html).toBe(html);
    // It stays a block the table can hold, and its text reads back.
    expect(cellBlocksModel(GRID, at(0, 2), { type: "replace", index: 0, block: edited })).not.toBeNull();
    expect(cellBlockText(edited)).toBe(text);
  });

  it("has nothing to edit in a list", () => {
    expect(editedCellBlock({ kind: "bullet-list", html: "<ul><li><p>a</p></li></ul>" }, "b")).toBeNull();
  });
});
