// Column layouts as values: spreading blocks, moving them, column counts, width presets and rotation.

import { describe, expect, it } from "vitest";
import { EMPTY_PARAGRAPH_BLOCK, MAX_LAYOUT_BLOCKS, buildLayoutModel, type LayoutBlock, type PersistentLayoutModel } from "../format/layout";
import {
  distributeBlocks,
  layoutDragIntent,
  layoutFromBlocks,
  layoutLosses,
  moveLayoutBlocks,
  parseRefKey,
  presetWidths,
  refKey,
  refsBetween,
  rotatedLayout,
  withColumnCount,
  withWidthPreset,
  type LayoutBlockRef,
} from "./columnLayouts";

const p = (t: string): LayoutBlock => ({ kind: "paragraph", html: `<p>${t}</p>` });
const E = EMPTY_PARAGRAPH_BLOCK;

function model(columns: LayoutBlock[][], widths?: number[]): PersistentLayoutModel {
  const m = buildLayoutModel(columns, widths);
  if (!m) throw new Error("invalid fixture");
  return m;
}

// The columns as the paragraphs' texts, the placeholder as "_".
function texts(m: PersistentLayoutModel | null | undefined): string[][] | null {
  if (!m) return null;
  return m.columns.map((c) => c.blocks.map((b) => (b.html === "<p></p>" ? "_" : b.html.replace(/<\/?p>/g, ""))));
}

const r = (columnIndex: number, blockIndex: number): LayoutBlockRef => ({ columnIndex, blockIndex });

describe("spreading blocks over columns", () => {
  it.each([
    [["a", "b", "c", "d", "e"], 3, [["a", "b"], ["c", "d"], ["e"]]],
    [["a"], 2, [["a"], ["_"]]],
    [[], 2, [["_"], ["_"]]],
    [["a", "b"], 3, [["a"], ["b"], ["_"]]],
    [["a", "b", "c", "d"], 2, [["a", "b"], ["c", "d"]]],
  ])("%j into %i columns", (blocks, columns, expected) => {
    const spread = distributeBlocks(blocks.map(p), columns);
    expect(spread.map((c) => c.map((b) => (b === E ? "_" : b.html.replace(/<\/?p>/g, ""))))).toEqual(expected);
  });

  it("refuses what the model cannot hold: a fourth column, more than the block limit", () => {
    expect(layoutFromBlocks([p("a")], 4)).toBeNull();
    const many = Array.from({ length: MAX_LAYOUT_BLOCKS + 1 }, (_v, i) => p(`b${i}`));
    expect(layoutFromBlocks(many, 2)).toBeNull();
    expect(layoutFromBlocks(many.slice(1), 2)?.columns.map((c) => c.blocks.length)).toEqual([500, 500]);
  });
});

describe("moving blocks", () => {
  const base = () => model([[p("a"), p("b")], [p("c")], [E]], [3334, 3333, 3333]);
  it.each([
    ["the only block of a column leaves the placeholder behind", [r(1, 0)], r(0, 0), [["c", "a", "b"], ["_"], ["_"]], [r(0, 0)]],
    ["into a column holding only the placeholder replaces it", [r(0, 1)], r(2, 1), [["a"], ["c"], ["b"]], [r(2, 0)]],
    ["down within its column", [r(0, 0)], r(0, 2), [["b", "a"], ["c"], ["_"]], [r(0, 1)]],
    ["two blocks from two columns, in reading order", [r(1, 0), r(0, 0)], r(2, 0), [["b"], ["_"], ["a", "c"]], [r(2, 0), r(2, 1)]],
    ["where it already is: refused", [r(0, 0)], r(0, 0), null, null],
    ["just below itself: refused", [r(0, 0)], r(0, 1), null, null],
    ["a missing column: refused", [r(0, 0)], r(3, 0), null, null],
    ["past a column's end: refused", [r(0, 0)], r(1, 2), null, null],
    ["a missing source: refused", [r(1, 1)], r(0, 0), null, null],
    ["a repeated source: refused", [r(0, 0), r(0, 0)], r(1, 0), null, null],
    ["a fractional index: refused", [r(0, 0.5)], r(1, 0), null, null],
  ])("%s", (_name, sources, destination, expected, refs) => {
    const m = base();
    const result = moveLayoutBlocks(m, { sources, destination });
    expect(texts(result?.model)).toEqual(expected);
    expect(result?.refs ?? null).toEqual(refs);
    if (result) expect(result.model.widths).toEqual(m.widths);
  });

  it("a layout at the block limit refuses a move that would need another placeholder", () => {
    const full = model([Array.from({ length: 999 }, (_v, i) => p(`x${i}`)), [p("last")]]);
    expect(moveLayoutBlocks(full, { sources: [r(1, 0)], destination: r(0, 0) })).toBeNull();
    expect(moveLayoutBlocks(full, { sources: [r(0, 0)], destination: r(1, 0) })).not.toBeNull();
  });
});

describe("columns, presets and order", () => {
  it("two columns to three spread the blocks in reading order, evenly", () => {
    const m = withColumnCount(model([[p("a"), p("b")], [p("c"), p("d")]], [6000, 4000]), 3);
    expect(texts(m)).toEqual([["a", "b"], ["c"], ["d"]]);
    expect(m!.widths).toEqual([3334, 3333, 3333]);
    expect(withColumnCount(m!, 3)).toBeNull();
  });

  it.each([
    ["equal", 2, [5000, 5000]],
    ["equal", 3, [3334, 3333, 3333]],
    ["left-wide", 2, [6000, 4000]],
    ["left-wide", 3, [5000, 2500, 2500]],
    ["right-wide", 2, [4000, 6000]],
    ["right-wide", 3, [2500, 2500, 5000]],
  ] as const)("%s over %i columns is %j", (preset, columns, widths) => {
    expect(presetWidths(preset, columns)).toEqual(widths);
    const start = layoutFromBlocks([p("a"), p("b"), p("c")], columns, preset === "equal" ? [...(presetWidths("left-wide", columns) ?? [])] : undefined)!;
    const next = withWidthPreset(start, preset);
    expect(next?.widths).toEqual(widths);
    expect(texts(next)).toEqual(texts(start));
    expect(withWidthPreset(next!, preset)).toBeNull();
  });

  it.each([
    ["next", [6000, 4000], [["a"], ["b"]], [4000, 6000], [["b"], ["a"]]],
    ["previous", [5000, 2500, 2500], [["a"], ["b"], ["c"]], [2500, 5000, 2500], [["c"], ["a"], ["b"]]],
    ["next", [5000, 2500, 2500], [["a"], ["b"], ["c"]], [2500, 2500, 5000], [["b"], ["c"], ["a"]]],
  ] as const)("%s on %j", (direction, widths, columns, nextWidths, nextColumns) => {
    const m = model(
      columns.map((c) => c.map(p)),
      [...widths],
    );
    const next = rotatedLayout(m, direction);
    expect(next?.widths).toEqual(nextWidths);
    expect(texts(next)).toEqual(nextColumns);
  });

  it("rotating two identical columns changes nothing and is refused", () => {
    expect(rotatedLayout(model([[p("a")], [p("a")]]), "next")).toBeNull();
  });

  it("losses name the custom widths only when they differ from the even split", () => {
    expect(layoutLosses(model([[p("a")], [p("b")]]))).toEqual(["column-structure"]);
    expect(layoutLosses(model([[p("a")], [p("b")]], [6000, 4000]))).toEqual(["column-structure", "column-widths"]);
    expect(layoutLosses(model([[p("a")], [p("b")], [p("c")]]))).toEqual(["column-structure"]);
  });
});

describe("block refs and drag intents", () => {
  it.each([
    ["0:0", r(0, 0)],
    ["2:15", r(2, 15)],
    ["01:0", null],
    ["1:-1", null],
    ["1", null],
  ])("%s reads as %j", (key, ref) => {
    expect(parseRefKey(key)).toEqual(ref);
    if (ref) expect(refKey(ref)).toBe(key);
  });

  it("a range selection runs in reading order from either end", () => {
    const m = model([[p("a"), p("b")], [p("c")]]);
    expect(refsBetween(m, r(1, 0), r(0, 1))).toEqual([r(0, 1), r(1, 0)]);
    expect(refsBetween(m, r(0, 0), r(0, 0))).toEqual([r(0, 0)]);
    expect(refsBetween(m, r(0, 0), r(4, 0))).toEqual([]);
  });

  it.each([
    ['<button data-vesk-table-resize-boundary="0"><i></i></button>', false, "table-resize"],
    ['<div data-vesk-advanced-table-resize="1"></div>', false, "table-resize"],
    ['<button data-vesk-layout-drag-handle="1"><svg></svg></button>', false, "layout-block"],
    ['<div class="milkdown-image-block" draggable="true"><img></div>', false, "image-node"],
    ['<div class="milkdown-block-handle"><span></span></div>', false, "top-level-block"],
    ['<div data-block-handle=""></div>', false, "top-level-block"],
    ['<button data-vesk-layout-drag-handle="1"></button>', true, "system-file"],
    ["<p>text</p>", false, null],
  ])("%s (system file drag %s) is %s", (html, systemFileDragActive, intent) => {
    const holder = document.createElement("div");
    holder.innerHTML = html;
    const deepest = holder.querySelector("i, svg, img, span") ?? holder.firstElementChild!;
    expect(layoutDragIntent(deepest, { systemFileDragActive })).toBe(intent);
  });
});
