// The top-level blocks a group of transactions touched, found from their step maps. Comparing the old
// document with the new one finds the same range, but walks every top-level block to get there, which in
// a long document is most of what a plugin watching for changes costs on each key.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorState, Transaction } from "@milkdown/kit/prose/state";
import { type Decoration, DecorationSet } from "@milkdown/kit/prose/view";

export interface BlockRange {
  from: number;
  to: number;
}

// Positions in the document after the last transaction; null when no step changed anything.
export function changedRange(transactions: readonly Transaction[]): BlockRange | null {
  let from = -1;
  let to = -1;
  for (const tr of transactions) {
    for (const map of tr.mapping.maps) {
      if (from >= 0) {
        from = map.map(from, -1);
        to = map.map(to, 1);
      }
      map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
        from = from < 0 ? newStart : Math.min(from, newStart);
        to = to < 0 ? newEnd : Math.max(to, newEnd);
      });
    }
  }
  return from < 0 ? null : { from, to: Math.max(from, to) };
}

// The range widened to whole top-level blocks; a change between two blocks (one removed, say) takes in
// both neighbours, which may now stand next to each other.
export function wholeBlocks(doc: ProseNode, range: BlockRange): BlockRange {
  const size = doc.content.size;
  const $from = doc.resolve(Math.min(Math.max(range.from, 0), size));
  const $to = doc.resolve(Math.min(Math.max(range.to, 0), size));
  const from = $from.depth > 0 ? $from.before(1) : $from.pos - ($from.nodeBefore?.nodeSize ?? 0);
  const to = $to.depth > 0 ? $to.after(1) : $to.pos + ($to.nodeAfter?.nodeSize ?? 0);
  return { from, to };
}

export function changedBlocks(transactions: readonly Transaction[], doc: ProseNode): BlockRange | null {
  const range = changedRange(transactions);
  return range ? wholeBlocks(doc, range) : null;
}

type Decorate = (doc: ProseNode, from: number, to: number, found: Decoration[]) => void;

/**
 * The state of a plugin whose decorations depend on each top-level block alone: found in the whole document once,
 * then mapped across edits and found again only in the blocks a transaction touched (`reach` positions further on
 * each side when a block's decorations also depend on its neighbours).
 */
export function touchedBlockDecorations(decorate: Decorate, reach = 0) {
  return {
    init: (_config: unknown, state: EditorState): DecorationSet => {
      const found: Decoration[] = [];
      decorate(state.doc, 0, state.doc.content.size, found);
      return DecorationSet.create(state.doc, found);
    },
    apply(tr: Transaction, set: DecorationSet, _old: EditorState, newState: EditorState): DecorationSet {
      if (!tr.docChanged) return set;
      const range = changedBlocks([tr], newState.doc);
      let next = set.map(tr.mapping, tr.doc);
      if (!range) return next;
      next = next.remove(next.find(range.from, range.to));
      const found: Decoration[] = [];
      decorate(newState.doc, Math.max(0, range.from - reach), Math.min(newState.doc.content.size, range.to + reach), found);
      return next.add(newState.doc, found);
    },
  };
}
