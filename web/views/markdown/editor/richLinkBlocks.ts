// Rich-link paragraphs shown as cards: a node decoration on each top-level paragraph that is one rich link.
// Found once when the document loads and afterwards only in the top-level blocks a transaction touched.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey } from "@milkdown/kit/prose/state";
import { Decoration, DecorationSet } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { changedBlocks } from "./changedBlocks";
import { richLinkKindOf } from "./richLinks";

function decorate(doc: ProseNode, from: number, to: number, out: Decoration[]): void {
  doc.nodesBetween(from, to, (node, pos) => {
    const kind = richLinkKindOf(node);
    if (kind) {
      out.push(Decoration.node(pos, pos + node.nodeSize, { class: `vesk-rich-link-block vesk-rich-link-block--${kind}`, "data-vesk-rich-link": kind }));
    }
    // Only top-level blocks count.
    return false;
  });
}

export const richLinkBlocksKey = new PluginKey<DecorationSet>("vesk-rich-link-blocks");

export const richLinkBlocksPlugin = $prose(
  () =>
    new Plugin<DecorationSet>({
      key: richLinkBlocksKey,
      state: {
        init: (_config, state) => {
          const found: Decoration[] = [];
          decorate(state.doc, 0, state.doc.content.size, found);
          return DecorationSet.create(state.doc, found);
        },
        apply(tr, set, _old, newState) {
          if (!tr.docChanged) return set;
          const range = changedBlocks([tr], newState.doc);
          let next = set.map(tr.mapping, tr.doc);
          if (!range) return next;
          // The blocks just outside the range are looked at again too: their decorations touch it.
          next = next.remove(next.find(range.from, range.to));
          const found: Decoration[] = [];
          decorate(newState.doc, Math.max(0, range.from - 1), Math.min(newState.doc.content.size, range.to + 1), found);
          return next.add(newState.doc, found);
        },
      },
      props: {
        decorations: (state) => richLinkBlocksKey.getState(state),
      },
    }),
);
