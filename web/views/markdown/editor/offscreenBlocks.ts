// Top-level blocks far from the viewport are drawn as empty boxes of their measured (or, before they were
// ever drawn, estimated) height. On a long document the engine's style, layout and paint work after every
// key grew with the number of drawn blocks, and building the DOM of every block took most of the load.
// The engine's own ways of skipping off-screen content (content-visibility, containment) make WebKitGTK
// spin, so the editor does it itself.
//
// A node decoration marks each top-level block that is drawn for real: the blocks within a margin of the
// viewport and the blocks holding the selection's ends. Every other top-level block gets a box that holds
// its text hidden (so that what reads the editor's text from the page still finds it) and nothing else.
// A block moving in or out of the marked set is drawn anew by ProseMirror, because its node view then
// refuses the update. Copying, undo and serialising work on the document, not on the DOM, so they see
// every block whatever is drawn.

import { DOMSerializer, type DOMOutputSpec, type Node as ProseNode, type Schema } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { Decoration, DecorationSet, type EditorView, type NodeView, type NodeViewConstructor, type ViewMutationRecord } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { nextFrame } from "./nextFrame";
import { withoutScrollKeeping } from "./progressiveLoad";

export const offscreenBlocksKey = new PluginKey<DecorationSet>("vesk-offscreen-blocks");

// How far beyond the viewport blocks are drawn, so that scrolling by a screen shows drawn blocks.
export const DRAW_MARGIN_PX = 1000;
// A drawn block stays drawn until it is this much farther out. Its box as drawn and as an empty box differ by
// the margins it shares with its neighbours, so a block at the edge would otherwise be drawn and dropped by turns
// every frame, for as long as the view stays there.
export const KEEP_DRAWN_EXTRA_PX = 400;
// What is drawn before anything could be measured: the first screens of a document.
const FIRST_DRAWN_PX = 3000;

interface DrawMeta {
  positions: number[];
}

const REAL = { veskDrawn: true };

function drawnDecoration(pos: number, node: ProseNode): Decoration {
  return Decoration.node(pos, pos + node.nodeSize, {}, REAL);
}

// Whether a top-level block's decorations include the drawn mark: the plugin's own set holds one at exactly
// that range. A top-level block's decorations count from the start of the document.
function isDrawnIn(view: EditorView, decorations: readonly Decoration[]): boolean {
  const set = offscreenBlocksKey.getState(view.state);
  if (!set) return false;
  return decorations.some((d) => set.find(d.from, d.to, (own) => own === REAL).some((r) => r.from === d.from && r.to === d.to));
}

// The height of a block as last drawn; a block's node stays the same object while it is unchanged.
const measured = new WeakMap<ProseNode, number>();

export function estimatedHeight(node: ProseNode): number {
  const text = node.textContent.length;
  let lines = Math.max(1, Math.ceil(text / 90));
  if (!node.isTextblock) {
    let rows = 0;
    node.descendants((child) => {
      if (child.isTextblock) rows++;
      return !child.isTextblock;
    });
    lines = Math.max(lines, rows);
  }
  const line = node.type.name === "heading" ? 36 : 26;
  return lines * line + 16;
}

export function blockHeight(node: ProseNode): number {
  return measured.get(node) ?? estimatedHeight(node);
}

// The top-level blocks that hold the selection's ends; a selection at the end of the document holds the
// last block. Found from the resolved positions' paths: finding a child by position in a document of
// thousands of top-level blocks walks them.
function selectionBlocks(state: EditorState): number[] {
  const { selection } = state;
  const found = new Set<number>();
  for (const $pos of [selection.$from, selection.$to]) {
    if ($pos.depth >= 1) found.add($pos.before(1));
    else if ($pos.nodeAfter) found.add($pos.pos);
    else if ($pos.nodeBefore) found.add($pos.pos - $pos.nodeBefore.nodeSize);
  }
  return [...found];
}

// A position asked for twice (a block near the viewport that holds the caret) gets one decoration: with two,
// the drawn set never matched the wanted one, and every frame drew it all anew.
function withBlocks(set: DecorationSet, doc: ProseNode, positions: number[]): DecorationSet {
  const added: Decoration[] = [];
  for (const pos of new Set(positions)) {
    const node = doc.nodeAt(pos);
    if (!node) continue;
    if (set.find(pos, pos + node.nodeSize, (own) => own === REAL).some((d) => d.from === pos)) continue;
    added.push(drawnDecoration(pos, node));
  }
  return added.length > 0 ? set.add(doc, added) : set;
}

function firstScreens(doc: ProseNode): number[] {
  const positions: number[] = [];
  let height = 0;
  doc.forEach((node, offset) => {
    if (height > FIRST_DRAWN_PX) return;
    positions.push(offset);
    height += blockHeight(node);
  });
  return positions;
}

// Drawn sets from which a change took a drawn block away: what took its place (a pasted image in the empty
// line that held the caret) is as near the viewport, yet is a box until a frame's check draws it, and with
// the number of blocks unchanged nothing else asks for one. The view's update takes the mark off.
const droppedDrawn = new WeakSet<DecorationSet>();

function nextDrawnSet(tr: Transaction, set: DecorationSet, state: EditorState): DecorationSet {
  const meta = tr.getMeta(offscreenBlocksKey) as DrawMeta | undefined;
  if (meta) return withBlocks(DecorationSet.empty, tr.doc, [...meta.positions, ...selectionBlocks(state)]);
  let dropped = false;
  const onRemove = (removedSpec: unknown) => {
    if (removedSpec === REAL) dropped = true;
  };
  const next = tr.docChanged ? set.map(tr.mapping, tr.doc, { onRemove }) : set;
  const result = tr.selectionSet || tr.docChanged ? withBlocks(next, tr.doc, selectionBlocks(state)) : next;
  // A transaction appended before the view saw the marked set carries the mark on.
  if (dropped || (result !== set && droppedDrawn.has(set))) droppedDrawn.add(result);
  return result;
}

// The range of block indices whose boxes come within `margin` of the span from `top` to `bottom`, found by
// halving over boxes in document order. Boxes are asked for lazily: a long document has thousands.
export function blocksNear(count: number, box: (index: number) => { top: number; bottom: number }, top: number, bottom: number, margin: number): [number, number] | null {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (box(mid).bottom < top - margin) lo = mid + 1;
    else hi = mid;
  }
  if (lo >= count || box(lo).top > bottom + margin) return null;
  let last = lo;
  while (last + 1 < count && box(last + 1).top <= bottom + margin) last++;
  return [lo, last];
}

// The top-level elements of each view, in document order, are those its block views made.
const topLevelElements = new WeakSet<Element>();

function drawnElements(view: EditorView): HTMLElement[] {
  return [...view.dom.children].filter((el): el is HTMLElement => topLevelElements.has(el));
}

function outerHeight(el: HTMLElement): number {
  const style = getComputedStyle(el);
  return el.getBoundingClientRect().height + (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
}

// Follows the viewport: once per frame after a scroll, a resize, a change in the number of blocks or one that
// replaced a drawn block, it works out which blocks should be drawn and, when that changed, redraws them while
// keeping the first visible block where it was on the screen.
class DrawnWindow {
  private scheduled = false;
  private destroyed = false;
  private readonly scroller: HTMLElement;
  private readonly schedule = () => {
    if (this.scheduled || this.destroyed) return;
    this.scheduled = true;
    nextFrame(() => {
      this.scheduled = false;
      if (!this.destroyed) this.check();
    });
  };

  constructor(private readonly view: EditorView) {
    this.scroller = (view.dom.closest(".milkdown-host") as HTMLElement | null) ?? (view.dom.parentElement as HTMLElement);
    this.scroller.addEventListener("scroll", this.schedule, { passive: true });
    window.addEventListener("resize", this.schedule);
    this.schedule();
  }

  update(view: EditorView, prev: EditorState): void {
    const set = offscreenBlocksKey.getState(view.state);
    const dropped = !!set && droppedDrawn.delete(set);
    if (dropped || view.state.doc.childCount !== prev.doc.childCount) this.schedule();
  }

  destroy(): void {
    this.destroyed = true;
    this.scroller.removeEventListener("scroll", this.schedule);
    window.removeEventListener("resize", this.schedule);
  }

  check(): void {
    const { view } = this;
    const set = offscreenBlocksKey.getState(view.state);
    if (!set) return;
    const { doc } = view.state;
    const elements = drawnElements(view);
    if (elements.length !== doc.childCount || elements.length === 0) return;
    const offsets: number[] = [];
    doc.forEach((_node, offset) => offsets.push(offset));
    const area = this.scroller.getBoundingClientRect();
    const top = Math.max(area.top, 0);
    const bottom = Math.min(area.bottom, window.innerHeight || area.bottom);
    const boxes = new Map<number, DOMRect>();
    const box = (i: number) => {
      let found = boxes.get(i);
      if (!found) boxes.set(i, (found = elements[i].getBoundingClientRect()));
      return found;
    };
    const near = blocksNear(elements.length, box, top, bottom, DRAW_MARGIN_PX);
    const wanted = new Set<number>();
    if (near) for (let i = near[0]; i <= near[1]; i++) wanted.add(offsets[i]);
    for (const pos of selectionBlocks(view.state)) wanted.add(pos);
    const drawn = set.find(undefined, undefined, (own) => own === REAL);
    const drawnAt = new Set(drawn.map((d) => d.from));
    const kept = blocksNear(elements.length, box, top, bottom, DRAW_MARGIN_PX + KEEP_DRAWN_EXTRA_PX);
    if (kept) for (let i = kept[0]; i <= kept[1]; i++) if (drawnAt.has(offsets[i])) wanted.add(offsets[i]);
    if (drawnAt.size === wanted.size && [...drawnAt].every((pos) => wanted.has(pos))) return;

    // The drawn blocks' heights are what their boxes take once they leave.
    for (const d of drawn) {
      const el = view.nodeDOM(d.from);
      const node = doc.nodeAt(d.from);
      // A block hidden by a folded section measures nothing; it keeps the height it last showed.
      if (el instanceof HTMLElement && node && topLevelElements.has(el) && !el.classList.contains("vesk-section-fold-hidden")) measured.set(node, outerHeight(el));
    }
    const anchorIndex = near ? Math.max(near[0], blocksNear(elements.length, box, top, top, 0)?.[0] ?? near[0]) : -1;
    const anchorPos = anchorIndex >= 0 ? offsets[anchorIndex] : -1;
    const anchorTop = anchorIndex >= 0 ? box(anchorIndex).top : 0;
    const tr = view.state.tr.setMeta(offscreenBlocksKey, { positions: [...wanted] } satisfies DrawMeta).setMeta("addToHistory", false);
    withoutScrollKeeping(view.dom as HTMLElement, () => view.dispatch(tr));
    if (anchorPos >= 0) {
      const el = view.nodeDOM(anchorPos);
      if (el instanceof HTMLElement) {
        const moved = el.getBoundingClientRect().top - anchorTop;
        if (moved !== 0) this.scroller.scrollTop += moved;
      }
    }
    // Blocks drawn for the first time may be taller or shorter than guessed, which changes what is near.
    this.schedule();
  }
}

const windows = new WeakMap<EditorView, DrawnWindow>();

// Draws what is near now; for tests and for callers that moved the viewport themselves.
export function checkDrawnBlocks(view: EditorView): void {
  windows.get(view)?.check();
}

export const offscreenBlocksPlugin = $prose(
  () =>
    new Plugin<DecorationSet>({
      key: offscreenBlocksKey,
      state: {
        init: (_config, state) => withBlocks(DecorationSet.empty, state.doc, [...firstScreens(state.doc), ...selectionBlocks(state)]),
        apply: (tr, set, _old, state) => nextDrawnSet(tr, set, state),
      },
      props: {
        decorations: (state) => offscreenBlocksKey.getState(state),
      },
      view: (view) => {
        const drawn = new DrawnWindow(view);
        windows.set(view, drawn);
        return drawn;
      },
    }),
);

// Elements that hold only their box: their own styles (margins of a list, a quote) are reset by the
// style sheet, and any other block is a plain box.
const BOX_TAGS = new Set(["p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "blockquote", "pre"]);

// How the schema draws each node type, per schema.
const drawings = new WeakMap<Schema, ReturnType<typeof DOMSerializer.nodesFromSchema>>();

function schemaDrawing(node: ProseNode): ((node: ProseNode) => DOMOutputSpec) | undefined {
  const schema = node.type.schema;
  let found = drawings.get(schema);
  if (!found) drawings.set(schema, (found = DOMSerializer.nodesFromSchema(schema)));
  return found[node.type.name];
}

function boxTag(node: ProseNode): string {
  const toDOM = schemaDrawing(node);
  const out = toDOM ? toDOM(node) : null;
  const tag = Array.isArray(out) && typeof out[0] === "string" ? out[0].toLowerCase() : "div";
  return BOX_TAGS.has(tag) ? tag : "div";
}

class BoxView implements NodeView {
  dom: HTMLElement;

  constructor(node: ProseNode) {
    this.dom = document.createElement(boxTag(node));
    this.dom.setAttribute("data-vesk-offscreen", node.type.name);
    this.dom.style.height = `${blockHeight(node)}px`;
    const text = document.createElement("span");
    text.hidden = true;
    text.textContent = node.textContent;
    this.dom.appendChild(text);
    topLevelElements.add(this.dom);
  }

  // Any change draws the box anew: it is cheap, and its text and height follow the node.
  update(): boolean {
    return false;
  }

  // What changes inside the box is not the document; a selection put into it (by a script, or a find)
  // is, and ProseMirror then draws the block around it.
  ignoreMutation(mutation: ViewMutationRecord): boolean {
    return mutation.type !== "selection";
  }

  stopEvent(): boolean {
    return false;
  }
}

// A block drawn as the schema draws it, in a view of its own so that it can refuse updates once it is
// no longer to be drawn.
function schemaView(node: ProseNode): NodeView {
  const toDOM = schemaDrawing(node);
  if (!toDOM) throw new Error(`no way to draw ${node.type.name}`);
  const { dom, contentDOM } = DOMSerializer.renderSpec(document, toDOM(node));
  let current = node;
  return {
    dom,
    contentDOM: (contentDOM ?? undefined) as HTMLElement | undefined,
    update(next) {
      if (!next.sameMarkup(current)) return false;
      current = next;
      return true;
    },
  };
}

// The positions of a document's top-level blocks, worked out once per document: every block view asks,
// and resolving a position walks the top-level blocks before it.
const topLevelByDoc = new WeakMap<ProseNode, Map<number, ProseNode>>();

function isTopLevel(view: EditorView, node: ProseNode, pos: number | undefined): boolean {
  if (pos === undefined) return false;
  const { doc } = view.state;
  let blocks = topLevelByDoc.get(doc);
  if (!blocks) {
    const made = new Map<number, ProseNode>();
    doc.forEach((child, offset) => made.set(offset, child));
    topLevelByDoc.set(doc, (blocks = made));
  }
  return blocks.get(pos) === node;
}

// Wraps the view constructor of a node type (or the schema's drawing, when it has none) so that a
// top-level block outside the drawn set is a box.
export function offscreenBlockView(inner: NodeViewConstructor | undefined): NodeViewConstructor {
  return (node, view, getPos, decorations, innerDecorations) => {
    const pos = getPos();
    if (!offscreenBlocksKey.getState(view.state) || !isTopLevel(view, node, pos)) {
      return (inner ? inner(node, view, getPos, decorations, innerDecorations) : undefined) as NodeView;
    }
    if (!isDrawnIn(view, decorations)) return new BoxView(node);
    const drawn = inner ? inner(node, view, getPos, decorations, innerDecorations) : schemaView(node);
    topLevelElements.add(drawn.dom as Element);
    const own = drawn.update?.bind(drawn);
    let current = node;
    drawn.update = (next, outer, innerDeco) => {
      if (!isDrawnIn(view, outer)) return false;
      if (own) return own(next, outer, innerDeco);
      // What ProseMirror does for a view without an update of its own.
      if ((!drawn.contentDOM && !next.isLeaf) || !next.sameMarkup(current)) return false;
      current = next;
      return true;
    };
    return drawn;
  };
}
