import { describe, expect, it } from "vitest";
import { pageBreaks, type PageBlock } from "./pageBreaks";

const block = (top: number, bottom: number, extra: Partial<PageBlock> = {}): PageBlock => ({ top, bottom, safeBreaks: [], keepWithNext: false, ...extra });

describe("pageBreaks", () => {
  it.each([
    ["no page height", [block(0, 50)], 0, 100, [0, 100]],
    ["a page height that is not a number", [block(0, 50)], Number.NaN, 100, [0, 100]],
    ["nothing to cut", [], 1000, 0, [0, 0]],
    ["everything fits one page", [block(0, 50), block(60, 90)], 1000, 90, [0, 90]],
    ["a block that would cross the page end moves to the next page", [block(0, 600), block(610, 1100)], 1000, 1500, [0, 610, 1500]],
    ["a heading goes along with the block after it", [block(0, 800), block(810, 850, { keepWithNext: true }), block(860, 1100)], 1000, 1100, [0, 810, 1100]],
    ["a tall paragraph is cut at its last line that fits", [block(0, 2500, { safeBreaks: [400, 800, 990, 1010, 1800, 2200] })], 1000, 2500, [0, 990, 1800, 2500]],
    ["without a safe place the cut falls at the page end", [block(0, 2500)], 1000, 2500, [0, 1000, 2000, 2500]],
    ["a safe place in the first 8 px of a page is not used", [block(0, 1500, { safeBreaks: [5] })], 1000, 1500, [0, 1000, 1500]],
    ["a table longer than a page is cut between rows", [block(100, 2100, { safeBreaks: [100, 700, 1050, 1090, 1700, 2100] })], 1000, 2100, [0, 700, 1700, 2100]],
    ["blocks given out of order or empty are sorted and dropped", [block(610, 1100), block(5, 5), block(0, 600)], 1000, 1500, [0, 610, 1500]],
    ["the last cut reaches the total height", [block(0, 10)], 1000, 5000, [0, 5000]],
  ])("%s", (_name, blocks, height, total, want) => {
    expect(pageBreaks(blocks, height, total)).toEqual(want);
  });
});
