// Table cells keep the alignment of their column's header cell as the user edits (a row added or a cell
// moved takes its column's alignment). The preset's own plugin finds what changed by comparing the whole
// old document with the new one after every transaction; this one reads the transactions' step maps.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { $prose } from "@milkdown/kit/utils";
import { changedBlocks } from "./changedBlocks";

function childIndex(node: ProseNode, parent: ProseNode): number {
  let index = 0;
  parent.forEach((child, _offset, i) => {
    if (child === node) index = i;
  });
  return index;
}

export function syncTableAlignment(state: EditorState, from: number, to: number): Transaction | null {
  let tr: Transaction | null = null;
  const check = (node: ProseNode, pos: number) => {
    if (node.type.name !== "table_cell") return;
    const $pos = state.doc.resolve(pos);
    const row = $pos.node($pos.depth);
    const headerRow = $pos.node($pos.depth - 1).firstChild;
    if (!headerRow) return;
    const align = headerRow.maybeChild(childIndex(node, row))?.attrs.alignment;
    if (align === undefined || align === node.attrs.alignment) return;
    tr ??= state.tr;
    tr.setNodeMarkup(pos, undefined, { ...node.attrs, alignment: align });
  };
  state.doc.nodesBetween(from, to, (node, pos) => {
    // No table inside a paragraph or heading: their text is not walked (a long document's load inserts
    // most of the document at once).
    if (node.isTextblock) return false;
    if (node.type.name !== "table") return true;
    state.doc.nodesBetween(pos, pos + node.nodeSize, check);
    return false;
  });
  return tr;
}

export const tableAlignPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("vesk-table-align"),
      appendTransaction(transactions, oldState, newState) {
        if (oldState.doc === newState.doc) return null;
        const range = changedBlocks(transactions, newState.doc);
        return range ? syncTableAlignment(newState, range.from, range.to) : null;
      },
    }),
);
