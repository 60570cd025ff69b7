// Finding a quoted passage again in rendered text. Quotes are matched with every white-space character
// removed, so a re-flowed paragraph or a table cell split across lines still matches; a few characters
// on either side tell apart the occurrences of a quote that appears more than once.

export interface TextIndex {
  text: string;
  nodes: Text[];
  offsets: number[];
}

export interface QuoteAnchor {
  quote: string;
  prefix: string;
  suffix: string;
}

// Text here is the application's own (the agent panel, annotation controls, form fields), never the document's.
export const EXCLUDED_AREA = ".vesk-agent-panel, [data-vesk-annot-ui], input, textarea";
const SKIPPED_PARENTS = "script, style, noscript";
const CONTEXT_LENGTH = 30;
const WHITE = /\s/;

export function stripWhite(text: string): string {
  return text.replace(/\s+/g, "");
}

function skipped(node: Text): boolean {
  const parent = node.parentElement;
  if (!parent) return false;
  return !!parent.closest(EXCLUDED_AREA) || !!parent.closest(SKIPPED_PARENTS);
}

export function textIndexOf(root?: Node): TextIndex {
  const base = root ?? document.body;
  const index: TextIndex = { text: "", nodes: [], offsets: [] };
  if (!base) return index;
  const doc = base.ownerDocument ?? (base as Document);
  const walker = doc.createTreeWalker(base, NodeFilter.SHOW_TEXT);
  const parts: string[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = n as Text;
    if (skipped(t)) continue;
    const data = t.data;
    for (let i = 0; i < data.length; i++) {
      const ch = data[i];
      if (WHITE.test(ch)) continue;
      parts.push(ch);
      index.nodes.push(t);
      index.offsets.push(i);
    }
  }
  index.text = parts.join("");
  return index;
}

// The first index entry at or after the range's start: in the start node itself, else in a later node.
function startPosition(range: Range, index: TextIndex): number {
  const start = range.startContainer;
  for (let i = 0; i < index.nodes.length; i++) {
    const node = index.nodes[i];
    if (node === start) {
      if (index.offsets[i] >= range.startOffset) return i;
      continue;
    }
    if (start.nodeType === Node.TEXT_NODE) {
      if (start.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING) return i;
    } else {
      // A start between children: the entry must come after that boundary point.
      try {
        if (range.comparePoint(node, index.offsets[i]) >= 0) return i;
      } catch {
        /* a node of another document: not placeable */
      }
    }
  }
  return -1;
}

export function selectionContext(range: Range, root?: Node): { prefix: string; suffix: string; position: number } {
  const index = textIndexOf(root);
  const position = startPosition(range, index);
  if (position < 0) return { prefix: "", suffix: "", position: Number.MAX_SAFE_INTEGER };
  const length = stripWhite(range.toString()).length;
  return {
    prefix: index.text.slice(Math.max(0, position - CONTEXT_LENGTH), position),
    suffix: index.text.slice(position + length, position + length + CONTEXT_LENGTH),
    position,
  };
}

function scoreAt(text: string, at: number, length: number, prefix: string, suffix: string): number {
  let score = 0;
  for (let i = 1; i <= prefix.length && at - i >= 0; i++) {
    if (text[at - i] !== prefix[prefix.length - i]) break;
    score++;
  }
  const end = at + length;
  for (let i = 0; i < suffix.length && end + i < text.length; i++) {
    if (text[end + i] !== suffix[i]) break;
    score++;
  }
  return score;
}

// The occurrence (start in the index text) that best matches the anchor, or -1.
export function findQuote(anchor: QuoteAnchor, index: TextIndex, minScore = 0): number {
  const quote = stripWhite(anchor.quote);
  if (!quote) return -1;
  const prefix = stripWhite(anchor.prefix);
  const suffix = stripWhite(anchor.suffix);
  let best = -1;
  let bestScore = -1;
  for (let at = index.text.indexOf(quote); at >= 0; at = index.text.indexOf(quote, at + 1)) {
    const score = scoreAt(index.text, at, quote.length, prefix, suffix);
    if (score > bestScore) {
      best = at;
      bestScore = score;
    }
  }
  if (best < 0 || bestScore < minScore) return -1;
  return best;
}

export function anchorQuote(anchor: QuoteAnchor, index?: TextIndex, minScore = 0): Range | null {
  const idx = index ?? textIndexOf();
  const at = findQuote(anchor, idx, minScore);
  if (at < 0) return null;
  const last = at + stripWhite(anchor.quote).length - 1;
  const startNode = idx.nodes[at];
  const range = (startNode.ownerDocument ?? document).createRange();
  range.setStart(startNode, idx.offsets[at]);
  range.setEnd(idx.nodes[last], idx.offsets[last] + 1);
  return range;
}

// Do two ranges share more than a boundary point?
export function rangesOverlap(a: Range, b: Range): boolean {
  try {
    // END_TO_START: a's start against b's end; START_TO_END: a's end against b's start.
    return a.compareBoundaryPoints(Range.END_TO_START, b) < 0 && a.compareBoundaryPoints(Range.START_TO_END, b) > 0;
  } catch {
    return false;
  }
}
