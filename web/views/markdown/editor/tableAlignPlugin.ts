// Table cells keep the alignment of their column's header cell as the user edits (a row added or a cell
// moved takes its column's alignment). The preset's own plugin finds what changed by comparing the whole
// old document with the new one after every transaction; this one reads the transactions' step maps.

import { Plugin, PluginKey, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { $prose } from "@milkdown/kit/utils";
import { changedBlocks } from "./changedBlocks";

// Each cell's place is counted from its table's: resolving it from the document's start walked the
// top-level blocks before it, once per cell, which a paste of thousands of blocks and tables made slow.
export function syncTableAlignment(state: EditorState, from: number, to: number): Transaction | null {
  let tr: Transaction | null = null;
  state.doc.nodesBetween(from, to, (node, pos) => {
    // No table inside a paragraph or heading: their text is not walked (a long document's load inserts
    // most of the document at once).
    if (node.isTextblock) return false;
    if (node.type.name !== "table") return true;
    const headerRow = node.firstChild;
    if (!headerRow) return false;
    node.forEach((row, rowOffset) => {
      row.forEach((cell, cellOffset, index) => {
        if (cell.type.name !== "table_cell") return;
        const align = headerRow.maybeChild(index)?.attrs.alignment;
        if (align === undefined || align === cell.attrs.alignment) return;
        tr ??= state.tr;
        tr.setNodeMarkup(pos + 1 + rowOffset + 1 + cellOffset, undefined, { ...cell.attrs, alignment: align });
      });
    });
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
