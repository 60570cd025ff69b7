// Finding text in the pages' text layers: what the reader sees selected is what is searched, so a hit can be
// drawn over the page exactly where its text lies.

export const MAX_FIND_HITS = 2000;

export interface FindRect {
  // Percent of the page box, so a hit stays in place when the page is zoomed.
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface FindHit {
  // Index of the page box in the list searched.
  page: number;
  rects: FindRect[];
}

export interface FindResult {
  hits: FindHit[];
  // Some page has text to search at all.
  hasText: boolean;
}

export function normalizeFindText(text: string): string {
  return text.toLocaleLowerCase().replace(/\u3000/g, " ");
}

interface CharAt {
  node: Text;
  offset: number;
}

function textNodes(layer: Element): Text[] {
  const out: Text[] = [];
  const walker = layer.ownerDocument.createTreeWalker(layer, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.parentElement?.closest(".endOfContent")) continue;
    out.push(n as Text);
  }
  return out;
}

function rectsOf(start: CharAt, end: CharAt, box: Element): FindRect[] {
  const range = box.ownerDocument.createRange();
  range.setStart(start.node, start.offset);
  range.setEnd(end.node, end.offset + 1);
  if (typeof range.getClientRects !== "function") return [];
  const page = box.getBoundingClientRect();
  if (!(page.width > 0) || !(page.height > 0)) return [];
  return Array.from(range.getClientRects())
    .filter((r) => r.width > 0 && r.height > 0)
    .map((r) => ({
      left: ((r.left - page.left) / page.width) * 100,
      top: ((r.top - page.top) / page.height) * 100,
      width: (r.width / page.width) * 100,
      height: (r.height / page.height) * 100,
    }));
}

export function findPdfText(pages: readonly Element[], query: string): FindResult {
  const needle = normalizeFindText(query).trim();
  const hits: FindHit[] = [];
  let hasText = false;
  for (let p = 0; p < pages.length && hits.length < MAX_FIND_HITS; p++) {
    const layer = pages[p].querySelector(".textLayer");
    if (!layer) continue;
    // Each character of the joined text remembers where it came from, even when lower-casing lengthens it.
    let joined = "";
    const at: CharAt[] = [];
    for (const node of textNodes(layer)) {
      const text = node.data;
      if (text.trim() !== "") hasText = true;
      for (let i = 0; i < text.length; i++) {
        const piece = normalizeFindText(text[i]);
        joined += piece;
        for (let k = 0; k < piece.length; k++) at.push({ node, offset: i });
      }
    }
    if (!needle) continue;
    for (let from = joined.indexOf(needle); from >= 0 && hits.length < MAX_FIND_HITS; from = joined.indexOf(needle, from + needle.length)) {
      hits.push({ page: p, rects: rectsOf(at[from], at[from + needle.length - 1], pages[p]) });
    }
  }
  return { hits, hasText };
}
