import { describe, expect, it } from "vitest";
import { formatDimension } from "../../base/orbitScene";
import { meshColor, sizeText } from "./scene";

describe("the size line", () => {
  it.each([
    [[1234.5, 12.34, 1.5], "mm", "1235 × 12.3 × 1.50 mm"],
    [[150, 12.5, 5], "", "150 × 12.5 × 5"],
    [[100, 10, 0.0125], "in", "100 × 10 × 0.0125 in"],
    [[99.96, 9.999, 2.5], "m", "100 × 10 × 2.50 m"],
  ])("%j in %s reads %s", (dims, units, text) => {
    expect(sizeText(dims, units)).toBe(text);
  });

  it("drops a decimal point followed only by zeros", () => {
    expect([10, 5, 0.5].map(formatDimension)).toEqual(["10", "5", "0.500"]);
  });
});

describe("mesh colours", () => {
  it.each([
    [[0, 0, 0], 0xd6d6d2],
    [[30, 40, 30], 0xd6d6d2],
    [[255, 0, 0], 0xff0000],
    [[0, 60, 0], 0x003c00],
  ] as [[number, number, number], number][])("%j shows as %i", (rgb, hex) => {
    expect(meshColor(rgb)).toBe(hex);
  });
});
