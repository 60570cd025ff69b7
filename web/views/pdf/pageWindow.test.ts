import { describe, expect, it } from "vitest";
import { MAX_RENDERED_PAGES, distanceToView, nearPages, nextPage, pagesToDrop, pdfSourceUrl, type PageBand } from "./pageWindow";

// 500 pages of 1,000 px with 16 px between them, as a long document lays out.
const GAP = 16;
function column(count: number, height = 1000): PageBand[] {
  return Array.from({ length: count }, (_, i) => ({ top: i * (height + GAP), height }));
}

// Scrolls like a reader: at each position, the near pages are queued and drawn (nearest first), and the
// canvases are trimmed after each drawing, the way the view does it.
function scrollThrough(pages: PageBand[], viewHeight: number, positions: number[]): { most: number; atEnd: number[] } {
  const rendered = new Set<number>();
  let most = 0;
  for (const scrollTop of positions) {
    const view = { scrollTop, height: viewHeight };
    const near = new Set(nearPages(pages, view));
    const queue = new Set([...near].filter((i) => !rendered.has(i)));
    for (const i of pagesToDrop(rendered, near, pages, view)) rendered.delete(i);
    for (let i = nextPage(queue, pages, view); i !== null; i = nextPage(queue, pages, view)) {
      queue.delete(i);
      for (const d of pagesToDrop(rendered, near, pages, view, MAX_RENDERED_PAGES - 1)) rendered.delete(d);
      rendered.add(i);
      most = Math.max(most, rendered.size);
    }
    for (const i of pagesToDrop(rendered, near, pages, view)) rendered.delete(i);
    most = Math.max(most, rendered.size);
  }
  return { most, atEnd: [...rendered].sort((a, b) => a - b) };
}

describe("the canvas window", () => {
  it.each([
    // [scroll top, view height, near pages]
    [0, 800, [0, 1]],
    [1016 * 10, 800, [8, 9, 10, 11]],
    [1016 * 499, 800, [497, 498, 499]],
    // Page 8 ends exactly where the stretched area begins: it is not near.
    [8 * 1016 + 1000 + 1200, 800, [9, 10, 11, 12]],
    [1016 * 10, 2000, [7, 8, 9, 10, 11, 12, 13, 14]],
  ])("at scroll %i with a %i px view the near pages are %j", (scrollTop, height, expected) => {
    expect(nearPages(column(500), { scrollTop, height })).toEqual(expected);
  });

  it.each([
    ["reading down page by page", Array.from({ length: 400 }, (_, i) => i * 1016)],
    ["jumping in big steps", Array.from({ length: 40 }, (_, i) => i * 10_160)],
    ["going back up", Array.from({ length: 100 }, (_, i) => (100 - i) * 4000)],
  ])("never keeps more than six canvases when %s", (_name, positions) => {
    const { most, atEnd } = scrollThrough(column(500), 800, positions);
    expect(most).toBeLessThanOrEqual(MAX_RENDERED_PAGES);
    const last = positions[positions.length - 1];
    expect(atEnd).toEqual(expect.arrayContaining(nearPages(column(500), { scrollTop: last, height: 800 })));
  });

  it("keeps every near page drawn when more than six are near (zoomed far out)", () => {
    const small = column(500, 100);
    const view = { scrollTop: 50_000, height: 800 };
    const near = nearPages(small, view);
    expect(near.length).toBeGreaterThan(MAX_RENDERED_PAGES);
    const { most, atEnd } = scrollThrough(small, 800, [50_000]);
    expect(atEnd).toEqual(near);
    expect(most).toBe(near.length);
  });

  it("gives back the farthest pages first and never a near one", () => {
    const pages = column(50);
    const view = { scrollTop: 20 * 1016, height: 800 };
    const near = new Set(nearPages(pages, view));
    const rendered = [0, 5, 18, 19, 20, 21, 22, 40, 49];
    const dropped = pagesToDrop(rendered, near, pages, view);
    expect(dropped).toEqual([49, 40, 0]);
    expect(pagesToDrop([19, 20, 21], near, pages, view)).toEqual([]);
  });

  it("draws the page nearest to the view first", () => {
    const pages = column(20);
    const view = { scrollTop: 5 * 1016, height: 800 };
    expect(nextPage([3, 7, 5, 4], pages, view)).toBe(5);
    expect(nextPage([3, 7], pages, view)).toBe(3);
    expect(nextPage([], pages, view)).toBeNull();
    expect(distanceToView(pages[7], view)).toBe(7 * 1016 - (5 * 1016 + 800));
  });

  it.each([
    ["vesk-asset://localhost/d/a.pdf", 3, 1700000000000, "vesk-asset://localhost/d/a.pdf?_veskGen=3_1700000000000"],
    ["https://x/a.pdf?x=1", 0, 5, "https://x/a.pdf?x=1&_veskGen=0_5"],
  ])("the source URL of %s at generation %i is new", (url, generation, now, expected) => {
    expect(pdfSourceUrl(url, generation, now)).toBe(expected);
  });
});
