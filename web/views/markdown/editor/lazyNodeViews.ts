// Heavy node views (list items, image blocks, tables, code blocks) mount only where the user can see or
// reach them.
// Each such node first gets a light view drawn from its schema's own DOM, with ProseMirror rendering its
// content as usual; once the node comes within a screen or so of the viewport, or the selection enters
// it, a node decoration marks it live and ProseMirror replaces the light view with the framework's own.
// A 1 MB document holds tens of thousands of such nodes; built eagerly, their component apps took most
// of the load time and kept every keystroke's layout large. A code block's full view is a code editor of
// its own, with its own observers and measuring on every frame.

import type { Ctx } from "@milkdown/kit/ctx";
import { editorViewOptionsCtx, nodeViewCtx, schemaCtx } from "@milkdown/kit/core";
import { DOMSerializer, type Node as ProseNode, type Schema } from "@milkdown/kit/prose/model";
import { NodeSelection, Plugin, PluginKey, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { Decoration, DecorationSet, type EditorView, type NodeView, type NodeViewConstructor } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { nextFrame } from "./nextFrame";
import { offscreenBlockView } from "./offscreenBlocks";

export const LAZY_NODE_TYPES = new Set(["list_item", "image-block", "table", "code_block", "veskAdvancedTable", "veskPersistentLayout"]);

export const lazyViewsKey = new PluginKey<DecorationSet>("vesk-lazy-node-views");

interface LiveMeta {
  positions: number[];
}

// Every decoration of the plugin's own set marks a live node, so liveness is asked of that set rather than of
// the decorations a view is handed, which other plugins share.
function liveIn(set: DecorationSet, from: number, to: number): boolean {
  return set.find(from, to).some((d) => d.from === from && d.to === to);
}

function isLive(view: EditorView, getPos: () => number | undefined, node: ProseNode): boolean {
  const pos = getPos();
  const set = lazyViewsKey.getState(view.state);
  return pos !== undefined && !!set && liveIn(set, pos, pos + node.nodeSize);
}

// Lazy nodes around the selection that are not live yet: its ancestors and a selected node.
function selectedLazyNodes(state: EditorState, set: DecorationSet): { from: number; to: number }[] {
  const found: { from: number; to: number }[] = [];
  const add = (node: ProseNode, pos: number) => {
    if (!LAZY_NODE_TYPES.has(node.type.name)) return;
    const to = pos + node.nodeSize;
    if (liveIn(set, pos, to)) return;
    found.push({ from: pos, to });
  };
  const { selection } = state;
  if (selection instanceof NodeSelection) add(selection.node, selection.from);
  for (const $pos of [selection.$from, selection.$to]) {
    for (let d = $pos.depth; d > 0; d--) add($pos.node(d), $pos.before(d));
  }
  return found;
}

function liveDecoration(from: number, to: number): Decoration {
  return Decoration.node(from, to, {});
}

function nextLiveSet(tr: Transaction, set: DecorationSet, state: EditorState): DecorationSet {
  let next = tr.docChanged ? set.map(tr.mapping, tr.doc) : set;
  const meta = tr.getMeta(lazyViewsKey) as LiveMeta | undefined;
  const added: Decoration[] = [];
  if (meta) {
    for (const pos of meta.positions) {
      const node = tr.doc.nodeAt(pos);
      if (!node || !LAZY_NODE_TYPES.has(node.type.name)) continue;
      if (liveIn(next, pos, pos + node.nodeSize)) continue;
      added.push(liveDecoration(pos, pos + node.nodeSize));
    }
  }
  if (tr.selectionSet || tr.docChanged) {
    for (const { from, to } of selectedLazyNodes(state, next)) added.push(liveDecoration(from, to));
  }
  return added.length > 0 ? next.add(tr.doc, added) : next;
}

// The framework's list item view sets, one frame after it mounts, the selection it saw at mount (to put
// the caret into an item the user has just made). An item that goes live while the user types would take
// the caret back to where it stood at mount, and the next keys would land there. Each full list item is built
// between two frame callbacks of ours, which open and close a window around that restore, since frame
// callbacks run in the order they were asked for; a selection set in that window that is no longer the
// current one is dropped.
interface RestoreWindow {
  open: boolean;
}

const restoreWindows = new WeakMap<Plugin, RestoreWindow>();

function restoreWindowOf(plugin: Plugin): RestoreWindow {
  let found = restoreWindows.get(plugin);
  if (!found) restoreWindows.set(plugin, (found = { open: false }));
  return found;
}

function buildListItemView(view: EditorView, build: () => NodeView): NodeView {
  const plugin = lazyViewsKey.get(view.state);
  if (!plugin) return build();
  const restore = restoreWindowOf(plugin);
  nextFrame(() => {
    restore.open = true;
  });
  try {
    return build();
  } finally {
    nextFrame(() => {
      restore.open = false;
    });
  }
}

function isStaleRestore(plugin: Plugin, tr: Transaction, state: EditorState): boolean {
  return restoreWindowOf(plugin).open && tr.selectionSet && !tr.docChanged && !tr.selection.eq(state.selection);
}

export const lazyViewsPlugin = $prose(
  () =>
    new Plugin<DecorationSet>({
      key: lazyViewsKey,
      filterTransaction(tr, state) {
        const plugin = lazyViewsKey.get(state);
        return !plugin || !isStaleRestore(plugin, tr, state);
      },
      state: {
        init: (_config, state) => {
          const set = DecorationSet.empty;
          const start = selectedLazyNodes(state, set);
          return start.length > 0 ? set.add(state.doc, start.map(({ from, to }) => liveDecoration(from, to))) : set;
        },
        apply: (tr, set, _old, state) => nextLiveSet(tr, set, state),
      },
      props: {
        decorations: (state) => lazyViewsKey.getState(state),
      },
    }),
);

// Nodes that came near the viewport are made live together, once per frame.
class LiveRequests {
  private readonly pending = new Set<() => number | undefined>();
  private scheduled = false;

  constructor(private readonly view: EditorView) {}

  request(getPos: () => number | undefined): void {
    this.pending.add(getPos);
    if (this.scheduled) return;
    this.scheduled = true;
    const run = () => {
      this.scheduled = false;
      const positions: number[] = [];
      this.pending.forEach((get) => {
        const pos = get();
        if (pos !== undefined) positions.push(pos);
      });
      this.pending.clear();
      if (positions.length === 0 || (this.view as { isDestroyed?: boolean }).isDestroyed) return;
      const { tr } = this.view.state;
      this.view.dispatch(tr.setMeta(lazyViewsKey, { positions } satisfies LiveMeta).setMeta("addToHistory", false));
    };
    nextFrame(run);
  }

  cancel(getPos: () => number | undefined): void {
    this.pending.delete(getPos);
  }
}

const requestsByView = new WeakMap<EditorView, LiveRequests>();
// The engine works out the place of every observed element on every frame, which for the thousands of
// light views of a long document cost more than the keystroke the frame showed. So the top-level blocks
// that hold light views are observed instead, and the light views inside a block are observed one by one
// only once that block has come near. Where a light view sits is known once the view has placed it, after
// the update that made it.
class NearWatcher {
  private readonly blocks: IntersectionObserver;
  private readonly views: IntersectionObserver;
  private readonly pending = new Map<Element, () => void>();
  private readonly inBlocks = new Map<Element, Map<Element, () => void>>();
  private readonly blockOf = new Map<Element, Element>();
  private readonly observedViews = new Map<Element, () => void>();
  private readonly nearBlocks = new WeakSet<Element>();
  private placing = false;

  constructor(private readonly view: EditorView) {
    const options = { rootMargin: "1200px 0px" };
    this.blocks = new IntersectionObserver((entries) => {
      for (const e of entries) if (e.isIntersecting) this.blockNear(e.target);
    }, options);
    this.views = new IntersectionObserver((entries) => {
      for (const e of entries) if (e.isIntersecting) this.observedViews.get(e.target)?.();
    }, options);
  }

  watch(dom: Element, onNear: () => void): () => void {
    this.pending.set(dom, onNear);
    if (!this.placing) {
      this.placing = true;
      queueMicrotask(() => this.place());
    }
    return () => this.forget(dom);
  }

  private place(): void {
    this.placing = false;
    const pending = [...this.pending];
    this.pending.clear();
    for (const [dom, onNear] of pending) {
      let block: Element | null = dom;
      while (block && block.parentElement !== this.view.dom) block = block.parentElement;
      if (!block) continue;
      if (this.nearBlocks.has(block)) {
        this.observeView(dom, onNear);
        continue;
      }
      let inBlock = this.inBlocks.get(block);
      if (!inBlock) {
        this.inBlocks.set(block, (inBlock = new Map()));
        this.blocks.observe(block);
      }
      inBlock.set(dom, onNear);
      this.blockOf.set(dom, block);
    }
  }

  private blockNear(block: Element): void {
    this.nearBlocks.add(block);
    const inBlock = this.inBlocks.get(block);
    this.inBlocks.delete(block);
    this.blocks.unobserve(block);
    inBlock?.forEach((onNear, dom) => {
      this.blockOf.delete(dom);
      if (dom === block) onNear();
      else this.observeView(dom, onNear);
    });
  }

  private observeView(dom: Element, onNear: () => void): void {
    this.observedViews.set(dom, onNear);
    this.views.observe(dom);
  }

  private forget(dom: Element): void {
    this.pending.delete(dom);
    if (this.observedViews.delete(dom)) this.views.unobserve(dom);
    const block = this.blockOf.get(dom);
    if (!block) return;
    this.blockOf.delete(dom);
    const inBlock = this.inBlocks.get(block);
    inBlock?.delete(dom);
    if (inBlock?.size === 0) {
      this.inBlocks.delete(block);
      this.blocks.unobserve(block);
    }
  }
}

const watchers = new WeakMap<EditorView, NearWatcher>();

function watchNear(view: EditorView, dom: Element, onNear: () => void): () => void {
  if (typeof IntersectionObserver !== "function") {
    onNear();
    return () => {};
  }
  let watcher = watchers.get(view);
  if (!watcher) watchers.set(view, (watcher = new NearWatcher(view)));
  return watcher.watch(dom, onNear);
}

// Asked once per schema: a long document builds thousands of light views.
const renderersBySchema = new WeakMap<Schema, ReturnType<typeof DOMSerializer.nodesFromSchema>>();

function schemaRenderers(schema: Schema): ReturnType<typeof DOMSerializer.nodesFromSchema> {
  let found = renderersBySchema.get(schema);
  if (!found) renderersBySchema.set(schema, (found = DOMSerializer.nodesFromSchema(schema)));
  return found;
}

// The light view: the node's schema DOM (so ProseMirror fills its content as for any node), or an empty
// block for a leaf such as an image.
class LightView implements NodeView {
  dom: HTMLElement;
  contentDOM?: HTMLElement;
  private readonly stopWatching: () => void;
  private readonly getPos: () => number | undefined;

  constructor(
    private node: ProseNode,
    private readonly view: EditorView,
    getPos: () => number | undefined,
  ) {
    this.getPos = getPos;
    const toDOM = schemaRenderers(node.type.schema)[node.type.name];
    if (node.isLeaf || !toDOM) {
      this.dom = document.createElement("div");
      this.dom.className = "vesk-lazy-leaf";
    } else {
      const { dom, contentDOM } = DOMSerializer.renderSpec(document, toDOM(node));
      this.dom = dom as HTMLElement;
      this.contentDOM = (contentDOM ?? undefined) as HTMLElement | undefined;
    }
    this.dom.setAttribute("data-vesk-lazy", node.type.name);
    let requests = requestsByView.get(view);
    if (!requests) requestsByView.set(view, (requests = new LiveRequests(view)));
    const live = requests;
    this.stopWatching = watchNear(view, this.dom, () => live.request(this.getPos));
    this.cancel = () => live.cancel(this.getPos);
  }

  private readonly cancel: () => void;

  update(node: ProseNode): boolean {
    if (isLive(this.view, this.getPos, node) || !node.sameMarkup(this.node)) return false;
    this.node = node;
    return true;
  }

  destroy(): void {
    this.stopWatching();
    this.cancel();
  }
}

export function lazyNodeView(full: NodeViewConstructor): NodeViewConstructor {
  return (node, view, getPos, decorations, innerDecorations) => {
    if (!isLive(view, getPos, node)) return new LightView(node, view, getPos);
    const build = () => full(node, view, getPos, decorations, innerDecorations);
    return node.type.name === "list_item" ? buildListItemView(view, build) : build();
  };
}

// The framework collects node views into the view's options when it creates the view; the options
// here name them through a proxy, so views registered by any plugin before then are wrapped. Every block
// type of the schema gets one, for the top-level blocks drawn as boxes while far from the viewport
// (offscreenBlocks.ts).
function wrappedNodeViews(ctx: Ctx): Record<string, NodeViewConstructor> {
  const wrapped = new Map<string, { from: NodeViewConstructor | undefined; to: NodeViewConstructor }>();
  const blockNames = (): string[] => {
    try {
      return Object.values(ctx.get(schemaCtx).nodes)
        .filter((type) => type.isBlock && type.name !== "doc")
        .map((type) => type.name);
    } catch {
      return [];
    }
  };
  const current = () => new Map(ctx.get(nodeViewCtx));
  const names = () => new Set([...current().keys(), ...blockNames()]);
  const get = (name: string): NodeViewConstructor | undefined => {
    const view = current().get(name);
    if (!view && !blockNames().includes(name)) return undefined;
    const cached = wrapped.get(name);
    if (cached && cached.from === view) return cached.to;
    const lazy = view && LAZY_NODE_TYPES.has(name) ? lazyNodeView(view) : view;
    const to = offscreenBlockView(lazy);
    wrapped.set(name, { from: view, to });
    return to;
  };
  return new Proxy({} as Record<string, NodeViewConstructor>, {
    ownKeys: () => [...names()],
    getOwnPropertyDescriptor: (_t, name) => {
      const value = typeof name === "string" ? get(name) : undefined;
      return value ? { value, enumerable: true, configurable: true, writable: false } : undefined;
    },
    get: (_t, name) => (typeof name === "string" ? get(name) : undefined),
    has: (_t, name) => typeof name === "string" && names().has(name),
  });
}

// Installed as a config step after the framework's own, which sets the view options anew.
export function configureLazyNodeViews(ctx: Ctx): void {
  ctx.update(editorViewOptionsCtx, (options) => ({ ...options, nodeViews: wrappedNodeViews(ctx) }));
}
