import { beforeEach, describe, expect, it } from "vitest";
import {
  READING_POSITIONS_KEY,
  READING_POSITIONS_LIMIT,
  readingPositionToOffer,
  recordReadingPosition,
} from "./readingPositions";
import { VIEW_STATE_LIMIT, clearViewStates, readViewState, scrollRatioOf, scrollTopFor, writeViewState } from "./viewState";

beforeEach(() => {
  localStorage.clear();
  clearViewStates();
});

describe("reading positions", () => {
  it.each([
    ["a PDF read to 40 %", "/r/a.pdf", 0.4, 7, { ratio: 0.4, page: 7 }],
    ["upper-case extension", "/r/B.DOCX", 0.5, null, { ratio: 0.5, page: null }],
    ["ratio clamped", "/r/c.epub", 3, null, { ratio: 1, page: null }],
    ["2 % offers nothing", "/r/d.md", 0.02, null, null],
    ["plain text is never tracked", "/r/e.txt", 0.5, null, null],
  ])("%s", (_, path, ratio, page, want) => {
    recordReadingPosition(path, ratio, page);
    const got = readingPositionToOffer(path);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });

  it("ignores a ratio that is not finite", () => {
    recordReadingPosition("/r/a.pdf", Number.NaN, null);
    expect(localStorage.getItem(READING_POSITIONS_KEY)).toBeNull();
  });

  it("the 201st document evicts the oldest; a re-read one moves to the end", () => {
    for (let i = 0; i < READING_POSITIONS_LIMIT; i++) recordReadingPosition(`/r/${i}.pdf`, 0.5, null);
    recordReadingPosition("/r/0.pdf", 0.6, null);
    recordReadingPosition("/r/new.pdf", 0.5, null);
    const keys = Object.keys(JSON.parse(localStorage.getItem(READING_POSITIONS_KEY)!));
    expect(keys).toHaveLength(READING_POSITIONS_LIMIT);
    expect(keys).not.toContain("/r/1.pdf");
    expect(keys.slice(-2)).toEqual(["/r/0.pdf", "/r/new.pdf"]);
  });

  it("a corrupt stored value counts as empty and is replaced", () => {
    localStorage.setItem(READING_POSITIONS_KEY, "[not json");
    expect(readingPositionToOffer("/r/a.pdf")).toBeNull();
    recordReadingPosition("/r/a.pdf", 0.5, null);
    expect(readingPositionToOffer("/r/a.pdf")?.ratio).toBe(0.5);
  });
});

describe("view state", () => {
  it("merges into the defaults and gives copies", () => {
    expect(readViewState("/a")).toMatchObject({ scrollRatio: 0, zoom: 1, slideIndex: -1 });
    writeViewState("/a", { zoom: 2 });
    writeViewState("/a", { scrollRatio: 0.5 });
    const state = readViewState("/a");
    state.zoom = 9;
    expect(readViewState("/a")).toMatchObject({ zoom: 2, scrollRatio: 0.5, htmlEditing: false });
    writeViewState("", { zoom: 3 });
    expect(readViewState("")).toMatchObject({ zoom: 1 });
  });

  it("switching among 61 documents loses the least recently used one", () => {
    for (let i = 0; i <= VIEW_STATE_LIMIT; i++) {
      writeViewState(`/d${i}`, { zoom: 2 });
      if (i === 30) readViewState("/d0"); // read again: no longer the least recently used
    }
    expect(readViewState("/d0").zoom).toBe(2);
    expect(readViewState("/d1").zoom).toBe(1);
  });

  it.each([
    [{ scrollTop: 50, scrollHeight: 200, clientHeight: 100 }, 0.5],
    [{ scrollTop: 500, scrollHeight: 200, clientHeight: 100 }, 1],
    [{ scrollTop: -5, scrollHeight: 200, clientHeight: 100 }, 0],
    [{ scrollTop: 0, scrollHeight: 100, clientHeight: 100 }, 0],
  ])("scroll ratio of %o is %d", (box, want) => {
    expect(scrollRatioOf(box)).toBe(want);
  });

  it("scroll top for a ratio rounds, and is 0 without a range", () => {
    expect(scrollTopFor({ scrollHeight: 301, clientHeight: 100 }, 1 / 3)).toBe(67);
    expect(scrollTopFor({ scrollHeight: 80, clientHeight: 100 }, 0.5)).toBe(0);
  });
});
