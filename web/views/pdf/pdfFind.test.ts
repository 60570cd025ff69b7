import { describe, expect, it } from "vitest";
import { MAX_FIND_HITS, findPdfText, normalizeFindText } from "./pdfFind";

function page(...runs: string[]): HTMLElement {
  const box = document.createElement("div");
  box.className = "pdf-page";
  const layer = document.createElement("div");
  layer.className = "textLayer";
  for (const run of runs) {
    const span = document.createElement("span");
    span.textContent = run;
    layer.append(span);
  }
  const end = document.createElement("div");
  end.className = "endOfContent";
  end.textContent = "hidden";
  layer.append(end);
  box.append(layer);
  return box;
}

describe("findPdfText", () => {
  it.each([
    // [pages' runs, query, hits as page numbers]
    [[["Hello ", "World"]], "o w", [0]],
    [[["Hello ", "World"]], "  WORLD ", [0]],
    [[["aaaa"]], "aa", [0, 0]],
    [[["one"], ["two one"]], "one", [0, 1]],
    [[["全角\u3000空格"]], "全角 空格", [0]],
    [[["text"]], "hidden", []],
    [[["text"]], "   ", []],
  ])("in %j finds %j on pages %j", (pages, query, expected) => {
    const result = findPdfText(pages.map((runs) => page(...runs)), query);
    expect(result.hits.map((h) => h.page)).toEqual(expected);
    expect(result.hasText).toBe(true);
  });

  it("says when no page has text, and skips pages without a text layer", () => {
    const bare = document.createElement("div");
    expect(findPdfText([bare, page("  ")], "a")).toEqual({ hits: [], hasText: false });
  });

  it("stops at the hit limit", () => {
    const many = page("x".repeat(MAX_FIND_HITS + 50));
    expect(findPdfText([many, page("x")], "x").hits).toHaveLength(MAX_FIND_HITS);
  });

  it("lower-cases for the locale and turns the ideographic space into a space", () => {
    expect(normalizeFindText("ÄB\u3000c")).toBe("äb c");
  });
});
