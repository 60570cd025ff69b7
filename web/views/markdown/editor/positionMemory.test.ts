import { beforeEach, describe, expect, it } from "vitest";
import { clampPosition, forgetAllPositions, rememberedPosition, rememberPosition } from "./positionMemory";

describe("position memory", () => {
  beforeEach(forgetAllPositions);

  it("evicts the least recently written key past 200", () => {
    for (let i = 0; i < 201; i++) rememberPosition(`k${i}`, { anchor: i, head: i, scrollTop: 0, writing: false });
    expect(rememberedPosition("k0")).toBeUndefined();
    expect(rememberedPosition("k1")?.anchor).toBe(1);
    expect(rememberedPosition("k200")?.anchor).toBe(200);
  });

  it("moves a rewritten key to the newest place", () => {
    for (let i = 0; i < 200; i++) rememberPosition(`k${i}`, { anchor: i, head: i, scrollTop: 0, writing: false });
    rememberPosition("k0", { anchor: 5, head: 5, scrollTop: 10, writing: true });
    rememberPosition("new", { anchor: 0, head: 0, scrollTop: 0, writing: false });
    expect(rememberedPosition("k0")).toEqual({ anchor: 5, head: 5, scrollTop: 10, writing: true });
    expect(rememberedPosition("k1")).toBeUndefined();
  });

  it.each([
    [50, 10, 10],
    [-3, 10, 0],
    [Number.NaN, 10, 0],
    ["7", 10, 0],
    [4, 10, 4],
  ])("clamps %j into 0..%i", (value, size, expected) => {
    expect(clampPosition(value, size)).toBe(expected);
  });
});
