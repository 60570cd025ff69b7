// Callouts: blockquotes whose first paragraph is a GFM alert marker ("[!NOTE]" and its four siblings).
// The decorations are found once when the document loads and afterwards only in the top-level blocks a
// transaction touched; the rest are mapped.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { Decoration, DecorationSet, type EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { touchedBlockDecorations } from "./changedBlocks";

export const CALLOUT_KINDS = ["note", "tip", "important", "warning", "caution"] as const;
export type CalloutKind = (typeof CALLOUT_KINDS)[number];

const MARKER = /^\s*\[!(note|tip|important|warning|caution)\]\s*$/i;

export function calloutKindOf(blockquote: ProseNode): CalloutKind | null {
  if (blockquote.type.name !== "blockquote") return null;
  const first = blockquote.firstChild;
  if (!first) return null;
  const m = MARKER.exec(first.textContent);
  return m ? (m[1].toLowerCase() as CalloutKind) : null;
}

function decorate(doc: ProseNode, from: number, to: number, out: Decoration[]): void {
  doc.nodesBetween(from, to, (node, pos) => {
    if (node.isTextblock) return false;
    if (node.type.name !== "blockquote") return true;
    const kind = calloutKindOf(node);
    if (kind) {
      out.push(Decoration.node(pos, pos + node.nodeSize, { class: `crepe-callout crepe-callout-${kind}` }));
      const first = node.firstChild!;
      out.push(Decoration.node(pos + 1, pos + 1 + first.nodeSize, { class: "crepe-callout-tag" }));
    }
    return true;
  });
}

export const calloutKey = new PluginKey<DecorationSet>("tavren-callout");

export const calloutPlugin = $prose(
  () =>
    new Plugin<DecorationSet>({
      key: calloutKey,
      state: touchedBlockDecorations(decorate),
      props: {
        decorations: (state) => calloutKey.getState(state),
      },
    }),
);

// The textblock holding the selection's start becomes a callout of `kind`, with the caret in its body.
export function insertCalloutTransaction(state: EditorState, kind: CalloutKind = "note"): Transaction | null {
  const { schema } = state;
  const quote = schema.nodes.blockquote;
  const paragraph = schema.nodes.paragraph;
  if (!quote || !paragraph) return null;
  const $from = state.selection.$from;
  let depth = $from.depth;
  while (depth > 0 && !$from.node(depth).isTextblock) depth--;
  if (depth === 0) return null;
  const start = $from.before(depth);
  const end = $from.after(depth);
  const node = quote.create(null, [paragraph.create(null, schema.text(`[!${kind.toUpperCase()}]`)), paragraph.create()]);
  const tr = state.tr.replaceWith(start, end, node);
  // The marker paragraph's size, then into the empty one.
  const caret = start + 1 + node.firstChild!.nodeSize + 1;
  return tr.setSelection(TextSelection.create(tr.doc, caret)).scrollIntoView();
}

export function insertCallout(view: EditorView, kind: CalloutKind = "note"): boolean {
  const tr = insertCalloutTransaction(view.state, kind);
  if (!tr) return false;
  view.dispatch(tr);
  view.focus();
  return true;
}
