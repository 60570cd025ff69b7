// Where a tall rendering is cut into pages: never through a line, a row or a list item when a harmless
// place is near, and never between a heading and the block it introduces.

export interface PageBlock {
  top: number;
  bottom: number;
  // Offsets where a cut is harmless (between lines, rows, items).
  safeBreaks: readonly number[];
  // A heading: it goes to the next page together with the block after it.
  keepWithNext: boolean;
}

export function pageBreaks(blocks: readonly PageBlock[], pageHeight: number, total: number): number[] {
  if (!(pageHeight > 0) || !Number.isFinite(pageHeight) || !(total > 0)) return [0, Math.max(0, Number.isFinite(total) ? total : 0)];
  const list = blocks
    .filter((b) => Number.isFinite(b.top) && Number.isFinite(b.bottom) && b.bottom > b.top)
    .slice()
    .sort((a, b) => a.top - b.top);
  const cuts = [0];
  let start = 0;
  const cut = (x: number): boolean => {
    const at = Math.min(total, Math.max(0, x));
    if (at <= cuts[cuts.length - 1] + 0.5) return false;
    cuts.push(at);
    start = at;
    return true;
  };
  for (let i = 0; i < list.length; i++) {
    const block = list[i];
    const prev = list[i - 1];
    const next = list[i + 1];
    const extent = block.keepWithNext && next ? next.bottom : block.bottom;
    if (extent - start > pageHeight && prev && prev.bottom > start + 1 && block.top > start + 1) cut(block.top);
    while (block.bottom - start > pageHeight) {
      let best = -Infinity;
      for (const s of block.safeBreaks) if (s > start + 8 && s <= start + pageHeight + 0.5 && s > best) best = s;
      if (!cut(best > -Infinity ? best : start + pageHeight)) break;
    }
  }
  if (cuts[cuts.length - 1] < total - 1) cuts.push(total);
  return cuts;
}
