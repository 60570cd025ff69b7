// Keeps the reading place across zoom steps: the same point of the same page stays at the top of the view.
// Near the document's end the scroller cannot always reach that point (zooming out shortens the column), so
// the anchor is kept for the next step as long as nobody scrolled since: zooming back in returns to it
// instead of anchoring on the page the clamped scroll position happens to show.

export interface ScrollAnchor {
  /** Index of the page box among the container's page boxes. */
  page: number;
  /** How far down that page the scroller's top was, as a share of the page's height. */
  fraction: number;
  /** The horizontal scroll as a share of its range; 0.5 when there was no range. */
  horizontal: number;
}

const REACHED_PX = 2;

// Page boxes are measured by their offsets, which the scroller (positioned) gives in scroll coordinates.
const remembered = new WeakMap<HTMLElement, { anchor: ScrollAnchor; scrollTop: number }>();

function pageBoxes(container: HTMLElement): HTMLElement[] {
  return Array.from(container.children).filter((el): el is HTMLElement => el.classList.contains("pdf-page"));
}

export function captureScrollAnchor(scroller: HTMLElement, container: HTMLElement): ScrollAnchor | null {
  const kept = remembered.get(scroller);
  if (kept && Math.abs(scroller.scrollTop - kept.scrollTop) <= REACHED_PX) return kept.anchor;
  remembered.delete(scroller);
  const top = scroller.scrollTop;
  const pages = pageBoxes(container);
  const page = pages.findIndex((box) => box.offsetTop + box.offsetHeight > top && box.offsetHeight > 0);
  if (page < 0) return null;
  const box = pages[page];
  const range = scroller.scrollWidth - scroller.clientWidth;
  return {
    page,
    fraction: Math.max(0, (top - box.offsetTop) / box.offsetHeight),
    horizontal: range > 0 ? scroller.scrollLeft / range : 0.5,
  };
}

export function restoreScrollAnchor(scroller: HTMLElement, container: HTMLElement, anchor: ScrollAnchor): void {
  const box = pageBoxes(container)[anchor.page];
  if (!box) return;
  const wanted = box.offsetTop + anchor.fraction * box.offsetHeight;
  scroller.scrollTop = wanted;
  const reached = scroller.scrollTop;
  if (Math.abs(reached - wanted) > REACHED_PX) remembered.set(scroller, { anchor, scrollTop: reached });
  else remembered.delete(scroller);
  const range = scroller.scrollWidth - scroller.clientWidth;
  if (range > 0) scroller.scrollLeft = anchor.horizontal * range;
}
