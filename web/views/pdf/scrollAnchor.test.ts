import { describe, expect, it } from "vitest";
import { captureScrollAnchor, restoreScrollAnchor } from "./scrollAnchor";

// A scroller laid out by hand (jsdom has no layout): `count` pages of 600 × 800 at zoom 1 in a column with
// 24 px padding and 16 px gaps, scroll positions clamped to their ranges as a browser clamps them.
function column(count: number, view = { width: 700, height: 900 }) {
  let zoom = 1;
  let top = 0;
  let left = 0;
  const scroller = document.createElement("div");
  const container = document.createElement("div");
  scroller.append(container);
  const pageWidth = () => Math.round(600 * zoom);
  const pageHeight = () => Math.round(800 * zoom);
  const pages = Array.from({ length: count }, (_, i) => {
    const box = document.createElement("div");
    box.className = "pdf-page";
    Object.defineProperty(box, "offsetTop", { get: () => 24 + i * (pageHeight() + 16) });
    Object.defineProperty(box, "offsetHeight", { get: () => pageHeight() });
    container.append(box);
    return box;
  });
  // A stray element between the pages is not a page.
  container.insertBefore(document.createElement("div"), pages[1] ?? null);
  const scrollHeight = () => 48 + count * (pageHeight() + 16) - 16;
  const scrollWidth = () => Math.max(view.width, pageWidth() + 48);
  const clampTop = (v: number) => Math.max(0, Math.min(v, scrollHeight() - view.height));
  const clampLeft = (v: number) => Math.max(0, Math.min(v, scrollWidth() - view.width));
  Object.defineProperties(scroller, {
    clientHeight: { get: () => view.height },
    clientWidth: { get: () => view.width },
    scrollHeight: { get: scrollHeight },
    scrollWidth: { get: scrollWidth },
    scrollTop: { get: () => (top = clampTop(top)), set: (v: number) => (top = clampTop(v)) },
    scrollLeft: { get: () => (left = clampLeft(left)), set: (v: number) => (left = clampLeft(v)) },
  });
  const zoomTo = (next: number) => {
    const anchor = captureScrollAnchor(scroller, container);
    zoom = next;
    if (anchor) restoreScrollAnchor(scroller, container, anchor);
    return anchor;
  };
  const topOf = (i: number) => pages[i].offsetTop;
  return { scroller, container, zoomTo, topOf, pageHeight };
}

describe("the reading place across zoom steps", () => {
  it.each([
    { name: "a quarter into page 4, zooming in", zooms: [1.5], page: 3, fraction: 0.25 },
    { name: "a quarter into page 4, zooming out", zooms: [0.5], page: 3, fraction: 0.25 },
    { name: "the top of page 10, several steps", zooms: [1.1, 1.2, 1.3, 0.9], page: 9, fraction: 0 },
    { name: "almost at the end of page 2", zooms: [2, 3], page: 1, fraction: 0.9 },
  ])("$name keeps the same point of the same page at the top", ({ zooms, page, fraction }) => {
    const view = column(40);
    view.scroller.scrollTop = view.topOf(page) + fraction * view.pageHeight();
    for (const zoom of zooms) {
      view.zoomTo(zoom);
      expect(view.scroller.scrollTop).toBeCloseTo(view.topOf(page) + fraction * view.pageHeight(), 0);
    }
  });

  it("anchors on the page whose lower part is at the top, not on a gap's neighbour above", () => {
    const view = column(10);
    // In the gap below page 3: page 4 is the first page below the top.
    view.scroller.scrollTop = view.topOf(3) - 8;
    expect(captureScrollAnchor(view.scroller, view.container)).toEqual({ page: 3, fraction: 0, horizontal: 0.5 });
  });

  it("keeps the horizontal share of a wide page, and centres a page that just became wider than the view", () => {
    const view = column(10);
    view.scroller.scrollTop = view.topOf(2);
    view.zoomTo(1.5);
    // No horizontal range before the step: the wider page is shown from its middle.
    const range = () => view.scroller.scrollWidth - view.scroller.clientWidth;
    expect(view.scroller.scrollLeft).toBeCloseTo(range() * 0.5, 0);
    view.scroller.scrollLeft = range() * 0.2;
    view.zoomTo(2);
    expect(view.scroller.scrollLeft / range()).toBeCloseTo(0.2, 2);
    view.zoomTo(1);
    expect(view.scroller.scrollLeft).toBe(0);
  });

  it("returns to the same place after a step the end of the document could not follow", () => {
    const view = column(4);
    // Page 3's lower half: zooming out shortens the column below it, so the view stops short.
    const place = () => view.topOf(2) + 0.5 * view.pageHeight();
    view.scroller.scrollTop = place();
    const before = view.scroller.scrollTop;
    expect(before).toBeCloseTo(place(), 0);
    view.zoomTo(0.5);
    expect(view.scroller.scrollTop).toBeLessThan(place() - 2);
    view.zoomTo(1);
    expect(view.scroller.scrollTop).toBeCloseTo(before, 0);
  });

  it("forgets the unreachable place once the reader scrolls", () => {
    const view = column(4);
    view.scroller.scrollTop = view.topOf(2) + 0.5 * view.pageHeight();
    view.zoomTo(0.5);
    view.scroller.scrollTop = view.topOf(0) + 10;
    expect(captureScrollAnchor(view.scroller, view.container)).toMatchObject({ page: 0 });
  });

  it("has nothing to keep without pages of any height", () => {
    const scroller = document.createElement("div");
    const container = document.createElement("div");
    expect(captureScrollAnchor(scroller, container)).toBeNull();
    const flat = document.createElement("div");
    flat.className = "pdf-page";
    container.append(flat);
    expect(captureScrollAnchor(scroller, container)).toBeNull();
    // An anchor on a page that is gone changes nothing.
    restoreScrollAnchor(scroller, container, { page: 4, fraction: 0.5, horizontal: 0.5 });
    expect(scroller.scrollTop).toBe(0);
  });
});
