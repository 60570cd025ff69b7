import { describe, expect, it } from "vitest";
import {
  editFailure,
  editList,
  effectiveBoxes,
  focusWidth,
  hitTest,
  isClick,
  NO_OVERRIDE,
  popupPosition,
  screenMap,
  searchHits,
  signatureOf,
  unsavedCount,
  withEdit,
  type Box,
} from "./editModel";
import type { CadTextItem } from "./reader/dxfTexts";

const item = (h: string, over: Partial<CadTextItem> = {}): CadTextItem => ({ h, k: "text", v: h, x: 0, y: 0, ht: 1, layer: "0", sp: "model", blk: "", ...over });

describe("edits", () => {
  const t = item("1A", { v: "%%dC" });
  it("changing a text back to what it showed removes the edit", () => {
    const once = withEdit(new Map(), t, "°F");
    expect([...once]).toEqual([["1A", "°F"]]);
    expect(withEdit(once, t, "°C").size).toBe(0);
  });

  it("the edit list re-encodes against the stored value and repeats a dimension's value as its override", () => {
    const d = item("2B", { k: "dim", v: "{\\fArial;12}", m: 12, o: "" });
    const m = new Map([["1A", "°F"], ["2B", "13"], ["FF", "gone"]]);
    expect(editList(m, [t, d])).toEqual(["1A", "%%dF", NO_OVERRIDE, "2B", "{\\fArial;13}", "{\\fArial;13}"]);
  });

  it("signatures ignore insertion order; unsaved counts only edits not yet written", () => {
    const a = new Map([["B", "2"], ["A", "1"]]);
    const b = new Map([["A", "1"], ["B", "2"]]);
    expect(signatureOf(a)).toBe(signatureOf(b));
    expect(unsavedCount(a, signatureOf(new Map()))).toBe(2);
    expect(unsavedCount(a, signatureOf(b))).toBe(0);
    expect(unsavedCount(new Map(), signatureOf(a))).toBe(0);
  });

  it.each([
    ["missing:2", { key: "cadEditMissing", n: "2" }],
    ["bad handle", { key: "cadEditFailed", reason: "bad handle" }],
  ])("the failure %s", (message, expected) => {
    expect(editFailure(message)).toEqual(expected);
  });
});

describe("finding texts on the drawing", () => {
  const big = item("B1", { x: 0, y: 0, ht: 10 });
  const small = item("S1", { x: 5, y: 2, ht: 1 });
  const inBlock = item("K1", { sp: "block", blk: "DOOR", x: 5, y: 2, ht: 0.5 });
  const boxes = effectiveBoxes([big, small, inBlock, item("Z", { ht: 0 })], {});

  it("guesses boxes from the height only for editable texts with a height", () => {
    expect(boxes.get("B1")).toEqual([0, 0, 30, 10]);
    expect(boxes.has("K1")).toBe(false);
    expect(boxes.has("Z")).toBe(false);
    expect(effectiveBoxes([big], { B1: [1, 1, 2, 2] }).get("B1")).toEqual([1, 1, 2, 2]);
  });

  it.each<[string, number, number, string | null]>([
    ["a small text inside a large one's box", 6, 2.5, "S1"],
    ["the large text elsewhere", 20, 5, "B1"],
    ["within the tolerance outside the box", 30.5, 5, "B1"],
    ["nothing beyond it", 32, 5, null],
  ])("hits %s", (_name, x, y, expected) => {
    expect(hitTest([big, small, inBlock], boxes, x, y, 1)?.h ?? null).toBe(expected);
  });

  it("the earlier of two equal boxes wins", () => {
    const a = item("A");
    const b = item("B");
    const same = new Map<string, Box>([["A", [0, 0, 1, 1]], ["B", [0, 0, 1, 1]]]);
    expect(hitTest([a, b], same, 0.5, 0.5, 0)?.h).toBe("A");
  });

  it("search finds an attribute by its tag and a text by its edit", () => {
    const attr = item("A1", { k: "attrib", v: "101", tag: "ROOM_NO" });
    const text = item("T1", { v: "Kitchen" });
    const bx = effectiveBoxes([attr, text], {});
    expect(searchHits([attr, text], bx, new Map(), " room ").map((i) => i.h)).toEqual(["A1"]);
    expect(searchHits([attr, text], bx, new Map([["T1", "Dining"]]), "din").map((i) => i.h)).toEqual(["T1"]);
    expect(searchHits([attr, text], bx, new Map(), "   ")).toEqual([]);
  });

  it.each<[number, number, boolean]>([
    [4, 0, true],
    [5, 0, false],
    [3, 3, false],
  ])("a move of (%d, %d) px is a click: %s", (dx, dy, click) => {
    expect(isClick({ x: 10, y: 10 }, { x: 10 + dx, y: 10 + dy })).toBe(click);
  });
});

describe("screen geometry", () => {
  it("maps world to screen and back through the camera", () => {
    const m = screenMap({ left: -50, right: 50, top: 25, bottom: -25, zoom: 2, x: 10, y: 0 }, { x: 100, y: 100 }, 500, 250);
    expect(m.toScreen(110, 100)).toEqual([250, 125]);
    expect(m.toScreen(135, 100)).toEqual([500, 125]);
    expect(m.toWorld(500, 0)).toEqual([135, 112.5]);
    expect(m.pixel).toBeCloseTo(0.1);
  });

  it("frames a box six times its largest measure, and keeps the popup inside the canvas", () => {
    expect(focusWidth([0, 0, 10, 1], 1000)).toBe(60);
    expect(focusWidth([0, 0, 1, 1], 4000)).toBe(60);
    expect(focusWidth([0, 0, 0.1, 0.1], null)).toBe(15);
    expect(popupPosition(10, 10, 800, 600)).toEqual({ left: 8, top: 34 });
    expect(popupPosition(790, 500, 800, 600)).toEqual({ left: 500, top: 310 });
  });
});
