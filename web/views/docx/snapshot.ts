import type { DocxTextEdit } from "./textEdits";

// The paper's text as it was when editing began: every text node that holds more than white space (outside
// style and script elements), and every node under the paper, so that a split paragraph or a pasted picture
// shows as a change of structure.
export interface EditSnapshot {
  texts: { node: Text; text: string; occurrence: number; before: string; after: string }[];
  nodes: Set<Node>;
}

export interface SnapshotDiff {
  structural: boolean;
  edits: DocxTextEdit[];
}

const SKIPPED = new Set(["STYLE", "SCRIPT", "NOSCRIPT"]);

function accepted(node: Text): boolean {
  if (!/\S/.test(node.nodeValue ?? "")) return false;
  for (let p = node.parentElement; p; p = p.parentElement) if (SKIPPED.has(p.tagName)) return false;
  return true;
}

// docx-preview draws a tab as a span holding an em space, and half a second after rendering it measures
// the tab stops and writes a no-break space there instead (a new text node). The span counts; what is
// inside it counts only when it holds anything else.
const TAB_STOP = "docx-tab-stop";
const TAB_TEXTS = new Set(["\u2003", "\u00a0"]);

function insideTabStop(n: Node): boolean {
  return !!n.parentElement?.classList.contains(TAB_STOP);
}

function allNodes(paper: Node): Set<Node> {
  const nodes = new Set<Node>();
  const walker = paper.ownerDocument!.createTreeWalker(paper, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) if (!insideTabStop(n)) nodes.add(n);
  return nodes;
}

function tabStopsChanged(paper: Node): boolean {
  const tabs = (paper as Element).querySelectorAll?.(`.${TAB_STOP}`) ?? [];
  for (const tab of Array.from(tabs)) if (!TAB_TEXTS.has(tab.textContent ?? "") || tab.childElementCount > 0) return true;
  return false;
}

export function takeSnapshot(paper: Node): EditSnapshot {
  const nodes = allNodes(paper);
  const textNodes = [...nodes].filter((n): n is Text => n.nodeType === Node.TEXT_NODE && accepted(n as Text));
  const seen = new Map<string, number>();
  const texts = textNodes.map((node, i) => {
    const text = node.nodeValue ?? "";
    const occurrence = seen.get(text) ?? 0;
    seen.set(text, occurrence + 1);
    return { node, text, occurrence, before: textNodes[i - 1]?.nodeValue ?? "", after: textNodes[i + 1]?.nodeValue ?? "" };
  });
  return { texts, nodes };
}

export function diffSnapshot(snapshot: EditSnapshot, paper: Node): SnapshotDiff {
  const now = allNodes(paper);
  let structural = now.size !== snapshot.nodes.size || tabStopsChanged(paper);
  if (!structural) for (const n of now) if (!snapshot.nodes.has(n)) structural = true;
  const edits: DocxTextEdit[] = [];
  for (const entry of snapshot.texts) {
    if (!now.has(entry.node)) continue;
    const current = entry.node.nodeValue ?? "";
    if (current !== entry.text) {
      edits.push({ original: entry.text, replacement: current, occurrence: entry.occurrence, before: entry.before, after: entry.after });
    }
  }
  return { structural, edits };
}
