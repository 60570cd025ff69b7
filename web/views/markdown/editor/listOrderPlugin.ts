// Ordered-list labels kept current as the user edits. The preset's own plugin walks the whole document
// after every transaction, which in a long document costs more than the keystroke itself; this one
// looks only at the top-level blocks a transaction changed (the whole document once, on its first run).

import { Plugin, PluginKey, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { $prose } from "@milkdown/kit/utils";
import { changedBlocks } from "./changedBlocks";

export function syncListLabels(state: EditorState, from: number, to: number): Transaction | null {
  const { schema, doc } = state;
  const ordered = schema.nodes.ordered_list;
  const bullet = schema.nodes.bullet_list;
  const item = schema.nodes.list_item;
  if (!ordered || !bullet || !item) return null;
  let tr = state.tr;
  let changed = false;
  const relabel = (attrs: Record<string, unknown>, index: number, order = 1): boolean => {
    const label = `${index + order}.`;
    if (attrs.label === label) return false;
    attrs.label = label;
    return true;
  };
  doc.nodesBetween(from, to, (node, pos, parent, index) => {
    // Lists are never inside a paragraph or heading; the first run covers the whole document, text and all.
    if (node.isTextblock) return false;
    if (node.type === bullet) {
      const first = node.maybeChild(0);
      if (first?.type === item && first.attrs.listType === "ordered") {
        changed = true;
        tr.setNodeMarkup(pos, ordered, { spread: true });
        node.descendants((child, childPos, _p, childIndex) => {
          if (child.type === item) {
            const attrs = { ...child.attrs };
            if (relabel(attrs, childIndex)) tr = tr.setNodeMarkup(pos + 1 + childPos, undefined, attrs);
          }
          return false;
        });
      }
    } else if (node.type === item && parent?.type === ordered) {
      const attrs = { ...node.attrs };
      let dirty = false;
      if (attrs.listType !== "ordered") {
        attrs.listType = "ordered";
        dirty = true;
      }
      if (parent.maybeChild(0)) dirty = relabel(attrs, index, (parent.attrs.order as number) ?? 1);
      if (dirty) {
        tr = tr.setNodeMarkup(pos, undefined, attrs);
        changed = true;
      }
    }
  });
  return changed ? tr.setMeta("addToHistory", false) : null;
}

export const listOrderPlugin = $prose(() => {
  let ranOnce = false;
  return new Plugin({
    key: new PluginKey("vesk-list-order"),
    appendTransaction(transactions, _oldState, newState) {
      if (!newState.selection || transactions.some((tr) => tr.getMeta("addToHistory") === false || !tr.isGeneric)) return null;
      if (!ranOnce) {
        ranOnce = true;
        return syncListLabels(newState, 0, newState.doc.content.size);
      }
      // Whole top-level blocks: a label depends on every item before it in its list.
      const range = changedBlocks(transactions, newState.doc);
      return range ? syncListLabels(newState, range.from, range.to) : null;
    },
  });
});
