// How sharp a page canvas is: fine enough for the screen, within a pixel budget, never below scale 2.

export const MIN_RENDER_SCALE = 2;
export const PAGE_PIXEL_BUDGET = 2 ** 24;
export const DOCUMENT_PIXEL_BUDGET = 2 ** 27;
export const RERENDER_THRESHOLD = 0.15;
export const RERENDER_DELAY_MS = 250;

export function pdfRenderScale(
  pageWidth: number,
  pageHeight: number,
  cssWidth: number,
  devicePixelRatio: number,
  pageCount: number,
): number {
  if (!(pageWidth > 0) || !(pageHeight > 0)) return MIN_RENDER_SCALE;
  const ratio = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  const wanted = (Math.max(cssWidth, 0) * ratio) / pageWidth;
  const budget = Math.min(PAGE_PIXEL_BUDGET, DOCUMENT_PIXEL_BUDGET / Math.max(1, pageCount));
  const cap = Math.sqrt(budget / (pageWidth * pageHeight));
  const scale = Math.ceil(Math.min(wanted, cap) * 4) / 4;
  // A width that is not a number would make every comparison false; the minimum holds then too.
  const sharp = scale >= MIN_RENDER_SCALE ? scale : MIN_RENDER_SCALE;
  // The minimum gives way only on pages so large (beyond about 28 inches square) that scale 2 alone would pass
  // the per-page budget: a 200-inch page at scale 2 would ask for a canvas of several gigabytes.
  const largest = Math.sqrt(PAGE_PIXEL_BUDGET / (pageWidth * pageHeight));
  return MIN_RENDER_SCALE > largest ? largest : sharp;
}

export function needsRerender(current: number, wanted: number): boolean {
  if (!(current > 0)) return true;
  return Math.abs(wanted - current) / current > RERENDER_THRESHOLD;
}
