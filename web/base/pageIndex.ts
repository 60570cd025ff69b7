// The page of a paged rendering (PowerPoint, Word, PDF) nearest the middle of the window, 1-based.

const PAGE_SELECTORS = [".pptx-preview-wrapper > *", ".docx-wrapper section.docx", ".pdf-page, .page"];

export function currentPageIndex(doc: Document = document): number | null {
  for (const selector of PAGE_SELECTORS) {
    const pages = Array.from(doc.querySelectorAll<HTMLElement>(selector));
    if (pages.length === 0) continue;
    const middle = (doc.defaultView?.innerHeight ?? 0) / 2;
    let best: number | null = null;
    let bestDistance = Infinity;
    pages.forEach((page, i) => {
      const r = page.getBoundingClientRect();
      if (r.height <= 0) return;
      const distance = Math.abs(r.top + r.height / 2 - middle);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i + 1;
      }
    });
    return best;
  }
  return null;
}
