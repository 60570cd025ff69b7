// Rich-link paragraphs shown as cards: a node decoration on each top-level paragraph that is one rich link.
// Found once when the document loads and afterwards only in the top-level blocks a transaction touched.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey } from "@milkdown/kit/prose/state";
import { Decoration, DecorationSet } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { touchedBlockDecorations } from "./changedBlocks";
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
      // The blocks just outside the touched range are looked at again too: their decorations touch it.
      state: touchedBlockDecorations(decorate, 1),
      props: {
        decorations: (state) => richLinkBlocksKey.getState(state),
      },
    }),
);
