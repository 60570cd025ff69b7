// Which pages of a long document hold a canvas. Every page has its box from the start; only the pages near the
// visible area are drawn, and the canvases of pages far away are given back, so memory stays bounded whatever
// the document's length.

export const MAX_RENDERED_PAGES = 6;
// Handed to the render-scale rule as the page count, so each drawn page gets the full per-page budget.
export const RENDER_BUDGET_PAGES = MAX_RENDERED_PAGES + 2;
// A page counts as near when it meets the visible area stretched by this share of its height above and below.
export const NEAR_MARGIN = 1.5;

// A page box's vertical extent in the scroller's content coordinates.
export interface PageBand {
  top: number;
  height: number;
}

export interface Viewport {
  scrollTop: number;
  height: number;
}

// Pixels between the page and the visible area; 0 when they overlap.
export function distanceToView(page: PageBand, view: Viewport): number {
  const bottom = page.top + page.height;
  const viewBottom = view.scrollTop + view.height;
  if (bottom <= view.scrollTop) return view.scrollTop - bottom;
  if (page.top >= viewBottom) return page.top - viewBottom;
  return 0;
}

// Indices of the pages near the visible area, in page order.
export function nearPages(pages: readonly PageBand[], view: Viewport): number[] {
  const margin = view.height * NEAR_MARGIN;
  const from = view.scrollTop - margin;
  const to = view.scrollTop + view.height + margin;
  const out: number[] = [];
  for (let i = 0; i < pages.length; i++) {
    const { top, height } = pages[i];
    if (top < to && top + height > from) out.push(i);
  }
  return out;
}

// The drawn pages to give back so that at most `limit` canvases remain: the ones farthest from the view go
// first, and a near page is never given back (while many pages are near, all of them keep their canvas).
export function pagesToDrop(
  rendered: Iterable<number>,
  near: ReadonlySet<number>,
  pages: readonly PageBand[],
  view: Viewport,
  limit = MAX_RENDERED_PAGES,
): number[] {
  const all = [...rendered];
  const far = all
    .filter((i) => !near.has(i))
    .map((i) => ({ i, d: pages[i] ? distanceToView(pages[i], view) : Infinity }))
    .sort((a, b) => b.d - a.d);
  const excess = Math.max(0, all.length - limit);
  return far.slice(0, excess).map((p) => p.i);
}

// The queued page to draw next: the one nearest to the visible area (the first of equals).
export function nextPage(queued: Iterable<number>, pages: readonly PageBand[], view: Viewport): number | null {
  let best: number | null = null;
  let bestDistance = Infinity;
  for (const i of queued) {
    const d = pages[i] ? distanceToView(pages[i], view) : Infinity;
    if (best === null || d < bestDistance || (d === bestDistance && i < best)) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// A fresh URL for every load, so that no cached answer for an earlier version of the file is used.
export function pdfSourceUrl(assetUrl: string, generation: number, now: number): string {
  return `${assetUrl}${assetUrl.includes("?") ? "&" : "?"}_veskGen=${generation}_${now}`;
}
