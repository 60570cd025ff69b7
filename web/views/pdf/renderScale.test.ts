import { describe, expect, it } from "vitest";
import { needsRerender, pdfRenderScale } from "./renderScale";

const A4 = [595, 842] as const;

describe("pdfRenderScale", () => {
  it.each([
    ["A4 at 1000 CSS px, ratio 1: wants 1.75, gets the minimum", A4, 1000, 1, 1, 2],
    ["A4 at 1000 CSS px, ratio 2: 3.36 rounded up to a quarter", A4, 1000, 2, 1, 3.5],
    ["A4 zoomed to 1.1 at ratio 2", A4, 1100, 2, 1, 3.75],
    ["A4 zoomed to 1.2 at ratio 2", A4, 1200, 2, 1, 4.25],
    ["200 pages share 2^27 pixels: the minimum holds", A4, 1000, 2, 200, 2],
    ["8 pages keep the full per-page budget", A4, 1000, 2, 8, 3.5],
    ["a budget cap (5.79) below the wish is rounded up to a quarter", A4, 5000, 2, 1, 6],
    ["no size", [0, 842], 1000, 2, 1, 2],
    ["negative size", [595, -1], 1000, 2, 1, 2],
    ["a ratio that is not a number counts as 1", A4, 2000, Number.NaN, 1, 3.5],
    ["a zero ratio counts as 1", A4, 2000, 0, 1, 3.5],
    ["a negative width wants nothing", A4, -50, 2, 1, 2],
    ["a page count of 0 counts as 1", A4, 1000, 2, 0, 3.5],
  ] as const)("%s", (_name, [w, h], css, ratio, pages, expected) => {
    expect(pdfRenderScale(w, h, css, ratio, pages)).toBe(expected);
  });

  it("keeps a 200 x 200 inch page within the per-page pixel budget, below the minimum scale", () => {
    const side = 200 * 72;
    for (const ratio of [1, 2, 3]) {
      const scale = pdfRenderScale(side, side, 1000, ratio, 1);
      expect(scale).toBeGreaterThan(0);
      expect(Math.floor(side * scale) ** 2).toBeLessThanOrEqual(2 ** 24);
    }
  });
});

describe("needsRerender", () => {
  it.each([
    [3.5, 3.75, false], // 7 % more
    [3.5, 4.25, true], // 21 % more
    [2, 2.3, false], // exactly 15 % is not beyond it
    [2, 2.31, true],
    [4, 3.3, true], // smaller counts too
    [0, 2, true],
    [-1, 2, true],
    [Number.NaN, 2, true],
  ])("current %s, wanted %s: %s", (current, wanted, expected) => {
    expect(needsRerender(current, wanted)).toBe(expected);
  });
});
