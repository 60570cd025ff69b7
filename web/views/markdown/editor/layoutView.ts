// Column layouts in the editor: one atomic node whose only attribute is the layout's model, read from the
// dialect's layout island and written back as its canonical text; the editor operations that build, change
// and undo layouts and image rows; and the node view with its block handles, selection and drag.

import { DOMParser as ProseDOMParser, DOMSerializer, Fragment, type Node as ProseNode, type Schema } from "@milkdown/kit/prose/model";
import { type EditorState, NodeSelection, TextSelection, type Transaction } from "@milkdown/kit/prose/state";
import type { EditorView, NodeView } from "@milkdown/kit/prose/view";
import { redo, undo } from "@milkdown/kit/prose/history";
import { $view } from "@milkdown/kit/utils";
import { htmlIslandNode } from "./htmlIslandNode";
import { escapeAttr, parseFragment } from "../format/html";
import {
  isValidLayoutModel,
  layoutBlocksInOrder,
  MAX_LAYOUT_BLOCKS,
  parseLayout,
  parseLayoutBlock,
  serializeLayout,
  buildLayoutModel,
  type LayoutBlock,
  type PersistentLayoutModel,
} from "../format/layout";
import {
  ASSUMED_WIDTH_PX,
  GHOST_OFFSET_PX,
  LAYOUT_DRAG_THRESHOLD_PX,
  MAX_IMAGES_IN_ROW,
  STACKED_BELOW_PX,
  emptyLayout,
  isEvenRow,
  isImageRow,
  layoutDragIntent,
  layoutFromBlocks,
  moveLayoutBlocks,
  parseRefKey,
  refKey,
  refsBetween,
  rotatedLayout,
  withColumnCount,
  withWidthPreset,
  type LayoutBlockRef,
  type LayoutMove,
  type RotateDirection,
  type WidthPreset,
} from "./columnLayouts";
import { blockStarts } from "./blockMoves";
import { nextFrame } from "./nextFrame";
import "./layouts.css";

export const PERSISTENT_LAYOUT = "veskPersistentLayout";
const IMAGE_BLOCK = "image-block";

export interface LayoutTarget {
  pos: number;
  nodeSize: number;
}

function pick(lang: string, en: string, zh: string): string {
  return lang === "en" ? en : zh;
}

// ---- reading and writing ----

const island = htmlIslandNode<PersistentLayoutModel>({
  name: PERSISTENT_LAYOUT,
  marker: /data-vesk-layout/i,
  tag: 'div[data-vesk-layout="1"]',
  rootName: "div",
  label: "persistent layout",
  parse: parseLayout,
  serialize: serializeLayout,
  isValid: isValidLayoutModel,
});

export const liftLayouts = island.lift;
export const veskPersistentLayoutRemark = island.remark;
export const renderLayout = island.render;
export const veskPersistentLayoutSchema = island.schema;

// ---- editor nodes as layout blocks ----

const MILKDOWN_LIST_ATTRS = ["data-spread", "data-item-type", "data-label", "data-list-type", "start"];

// The schema's HTML carries the framework's own attributes (heading ids, list markers, the code language on
// `pre`); the layout's blocks take the dialect's forms.
function toDialect(el: Element): void {
  const walk = [el, ...Array.from(el.querySelectorAll("*"))];
  for (const e of walk) {
    const tag = e.localName;
    if (/^h[1-6]$/.test(tag)) e.removeAttribute("id");
    if (tag === "ul" || tag === "ol" || tag === "li") for (const a of MILKDOWN_LIST_ATTRS) e.removeAttribute(a);
    if (tag === "pre") {
      const language = e.getAttribute("data-language");
      e.removeAttribute("data-language");
      const code = e.firstElementChild;
      if (language && code?.localName === "code") code.setAttribute("data-language", language);
    }
  }
  for (const list of [el, ...Array.from(el.querySelectorAll("ul, ol"))].filter((e) => e.localName === "ul" || e.localName === "ol")) {
    const items = Array.from(list.children).filter((c) => c.localName === "li");
    const task = list.localName === "ul" && items.length > 0 && items.every((li) => li.getAttribute("data-checked") === "true" || li.getAttribute("data-checked") === "false");
    if (task) list.setAttribute("data-vesk-task-list", "1");
    else for (const li of items) li.removeAttribute("data-checked");
  }
}

function imageFigure(node: ProseNode): string {
  const src = String(node.attrs.src ?? "");
  const caption = String(node.attrs.caption ?? "");
  const ratio = Number(node.attrs.ratio);
  const ratioAttr = Number.isFinite(ratio) && ratio > 0 && ratio <= 100 ? ` data-vesk-ratio="${String(ratio)}"` : "";
  const alt = caption ? ` alt="${escapeAttr(caption)}"` : "";
  return `<figure data-vesk-image="1"${ratioAttr}><img src="${escapeAttr(src)}"${alt}></figure>`;
}

const serializers = new WeakMap<Schema, DOMSerializer>();

export function blockToControlled(state: EditorState, node: ProseNode): LayoutBlock | null {
  const name = node.type.name;
  if (name === PERSISTENT_LAYOUT || (name === "heading" && node.attrs.level === 1)) return null;
  try {
    if (name === IMAGE_BLOCK) {
      const block = parseLayoutBlock(imageFigure(node));
      return block && block.kind === "image" ? block : null;
    }
    let serializer = serializers.get(state.schema);
    if (!serializer) serializers.set(state.schema, (serializer = DOMSerializer.fromSchema(state.schema)));
    const dom = serializer.serializeNode(node);
    if (!(dom instanceof Element)) return null;
    toDialect(dom);
    return parseLayoutBlock(dom.outerHTML);
  } catch {
    return null;
  }
}

// ---- operations ----

function layoutAt(state: EditorState, target: LayoutTarget): PersistentLayoutModel | null {
  const node = Number.isInteger(target.pos) && target.pos >= 0 && target.pos < state.doc.content.size ? state.doc.nodeAt(target.pos) : null;
  if (!node || node.type.name !== PERSISTENT_LAYOUT || node.nodeSize !== target.nodeSize) return null;
  const model = node.attrs.model as PersistentLayoutModel;
  return isValidLayoutModel(model) ? model : null;
}

function replaceLayout(state: EditorState, target: LayoutTarget, model: PersistentLayoutModel | null): Transaction | null {
  const type = state.schema.nodes[PERSISTENT_LAYOUT];
  if (!type || !model || !isValidLayoutModel(model)) return null;
  const tr = state.tr.replaceWith(target.pos, target.pos + target.nodeSize, type.create({ model }));
  return tr.setSelection(NodeSelection.create(tr.doc, target.pos));
}

function topLevelRange(state: EditorState): { from: number; to: number; nodes: ProseNode[] } | null {
  const { doc, selection } = state;
  if (doc.childCount === 0) return null;
  const first = selection.$from.index(0);
  const last = selection.empty ? first : Math.max(first, doc.resolve(Math.max(selection.from, selection.to - 1)).index(0));
  let from = 0;
  for (let i = 0; i < first; i++) from += doc.child(i).nodeSize;
  const nodes: ProseNode[] = [];
  let to = from;
  for (let i = first; i <= last && i < doc.childCount; i++) {
    nodes.push(doc.child(i));
    to += doc.child(i).nodeSize;
  }
  return { from, to, nodes };
}

export function insertLayout(state: EditorState, { columns = 2, insertAt }: { columns?: number; insertAt?: number } = {}): Transaction | null {
  const type = state.schema.nodes[PERSISTENT_LAYOUT];
  if (!type) return null;
  if (insertAt !== undefined) {
    if (!Number.isInteger(insertAt) || insertAt < 0 || insertAt > state.doc.content.size) return null;
    if (state.doc.resolve(insertAt).depth !== 0) return null;
    const model = emptyLayout(columns);
    if (!model) return null;
    const tr = state.tr.insert(insertAt, type.create({ model }));
    return tr.setSelection(NodeSelection.create(tr.doc, insertAt)).scrollIntoView();
  }
  const range = topLevelRange(state);
  if (!range) return null;
  const blocks: LayoutBlock[] = [];
  for (const node of range.nodes) {
    const block = blockToControlled(state, node);
    if (!block) return null;
    blocks.push(block);
  }
  const model = layoutFromBlocks(blocks, columns);
  if (!model) return null;
  const tr = state.tr.replaceWith(range.from, range.to, type.create({ model }));
  return tr.setSelection(NodeSelection.create(tr.doc, range.from)).scrollIntoView();
}

export function applyLayoutMove(state: EditorState, target: LayoutTarget, move: LayoutMove): Transaction | null {
  const model = layoutAt(state, target);
  const result = model && moveLayoutBlocks(model, move);
  return result ? replaceLayout(state, target, result.model) : null;
}

export function setLayoutColumns(state: EditorState, target: LayoutTarget, columns: 2 | 3): Transaction | null {
  const model = layoutAt(state, target);
  return model ? replaceLayout(state, target, withColumnCount(model, columns)) : null;
}

export function setLayoutWidths(state: EditorState, target: LayoutTarget, preset: WidthPreset): Transaction | null {
  const model = layoutAt(state, target);
  return model ? replaceLayout(state, target, withWidthPreset(model, preset)) : null;
}

export function rotateLayout(state: EditorState, target: LayoutTarget, direction: RotateDirection): Transaction | null {
  const model = layoutAt(state, target);
  return model ? replaceLayout(state, target, rotatedLayout(model, direction)) : null;
}

// A layout block as editor content: an image figure becomes an image block, anything else is read by the
// schema from its HTML, white space kept.
function blockContent(schema: Schema, block: LayoutBlock): ProseNode[] | null {
  const el = parseFragment(block.html).firstElementChild;
  if (!el) return null;
  if (block.kind === "image") {
    const img = el.querySelector("img");
    const type = schema.nodes[IMAGE_BLOCK];
    if (!img || !type) return null;
    const ratio = Number(el.getAttribute("data-vesk-ratio") ?? "1");
    return [type.create({ src: img.getAttribute("src") ?? "", caption: img.getAttribute("alt") ?? img.getAttribute("title") ?? "", ratio: Number.isFinite(ratio) && ratio > 0 ? ratio : 1 })];
  }
  const holder = document.createElement("div");
  holder.appendChild(document.importNode(el, true));
  const parsed = ProseDOMParser.fromSchema(schema).parse(holder, { preserveWhitespace: true });
  const nodes: ProseNode[] = [];
  parsed.content.forEach((n) => nodes.push(n));
  return nodes.length ? nodes : null;
}

export function linearizeLayout(state: EditorState, target: LayoutTarget): Transaction | null {
  const model = layoutAt(state, target);
  if (!model) return null;
  try {
    const nodes: ProseNode[] = [];
    for (const block of layoutBlocksInOrder(model)) {
      const content = blockContent(state.schema, block);
      if (!content) return null;
      nodes.push(...content);
    }
    if (!nodes.length) return null;
    const tr = state.tr.replaceWith(target.pos, target.pos + target.nodeSize, Fragment.from(nodes));
    return tr.setSelection(TextSelection.near(tr.doc.resolve(Math.min(target.pos + 1, tr.doc.content.size)))).scrollIntoView();
  } catch {
    return null;
  }
}

export function layoutLossesText(losses: readonly string[], lang: string): string {
  const parts = [pick(lang, "the column structure", "分栏结构")];
  if (losses.includes("column-widths")) parts.push(pick(lang, "the custom column widths", "自定义栏宽"));
  return pick(lang, `Remove the columns? This drops ${parts.join(" and ")}; every block is kept in reading order.`, `解除分栏？将丢失${parts.join("和")}，所有块按阅读顺序保留。`);
}

// ---- image rows ----

function imageBlockOf(state: EditorState, node: ProseNode | null | undefined): LayoutBlock | null {
  if (!node || node.type.name !== IMAGE_BLOCK) return null;
  const block = blockToControlled(state, node);
  return block?.kind === "image" ? block : null;
}

function rowTransaction(state: EditorState, from: number, to: number, model: PersistentLayoutModel | null, caretAfter: boolean): Transaction | null {
  const type = state.schema.nodes[PERSISTENT_LAYOUT];
  if (!type || !model) return null;
  const layout = type.create({ model });
  const tr = state.tr.replaceWith(from, to, layout);
  const after = tr.doc.resolve(from + layout.nodeSize).nodeAfter;
  if (caretAfter && after?.isTextblock) return tr.setSelection(TextSelection.create(tr.doc, from + layout.nodeSize + 1)).scrollIntoView();
  return tr.setSelection(NodeSelection.create(tr.doc, from)).scrollIntoView();
}

export function joinImagesIntoRow(state: EditorState, indexes: readonly number[]): Transaction | null {
  const { doc } = state;
  const sorted = [...new Set(indexes)].sort((a, b) => a - b);
  if (sorted.length !== indexes.length || sorted.length < 2 || sorted.length > MAX_IMAGES_IN_ROW) return null;
  if (sorted.some((i, k) => !Number.isInteger(i) || i < 0 || i >= doc.childCount || (k > 0 && i !== sorted[k - 1] + 1))) return null;
  const blocks: LayoutBlock[] = [];
  for (const i of sorted) {
    const block = imageBlockOf(state, doc.child(i));
    if (!block) return null;
    blocks.push(block);
  }
  const starts = blockStarts(doc);
  return rowTransaction(state, starts[sorted[0]], starts[sorted[sorted.length - 1] + 1], buildLayoutModel(blocks.map((b) => [b])), true);
}

function imageRowBlocks(node: ProseNode | null | undefined): LayoutBlock[][] | null {
  if (!node || node.type.name !== PERSISTENT_LAYOUT) return null;
  const model = node.attrs.model as PersistentLayoutModel;
  return isValidLayoutModel(model) && isImageRow(model) ? model.columns.map((c) => c.blocks) : null;
}

export function joinImageWithNeighbour(state: EditorState, imagePos: number): Transaction | null {
  const { doc } = state;
  if (!Number.isInteger(imagePos) || imagePos < 0 || imagePos >= doc.content.size) return null;
  const $pos = doc.resolve(imagePos);
  if ($pos.depth !== 0) return null;
  const index = $pos.index(0);
  const image = imageBlockOf(state, doc.maybeChild(index));
  if (!image) return null;
  const starts = blockStarts(doc);
  const before = index > 0 ? doc.child(index - 1) : null;
  const after = index + 1 < doc.childCount ? doc.child(index + 1) : null;
  const beforeImage = imageBlockOf(state, before);
  if (beforeImage) return rowTransaction(state, starts[index - 1], starts[index + 1], buildLayoutModel([[beforeImage], [image]]), false);
  const beforeRow = imageRowBlocks(before);
  if (beforeRow && beforeRow.length < MAX_IMAGES_IN_ROW) return rowTransaction(state, starts[index - 1], starts[index + 1], buildLayoutModel([...beforeRow, [image]]), false);
  const afterImage = imageBlockOf(state, after);
  if (afterImage) return rowTransaction(state, starts[index], starts[index + 2], buildLayoutModel([[image], [afterImage]]), false);
  const afterRow = imageRowBlocks(after);
  if (afterRow && afterRow.length < MAX_IMAGES_IN_ROW) return rowTransaction(state, starts[index], starts[index + 2], buildLayoutModel([[image], ...afterRow]), false);
  return null;
}

// ---- what the toolbars report ----

export type LayoutAction = "layout-two" | "layout-three" | "layout-left-wide" | "layout-equal" | "layout-right-wide" | "layout-previous" | "layout-next" | "layout-linearize";

export function layoutActionTransaction(state: EditorState, target: LayoutTarget, action: LayoutAction): Transaction | null {
  switch (action) {
    case "layout-two":
      return setLayoutColumns(state, target, 2);
    case "layout-three":
      return setLayoutColumns(state, target, 3);
    case "layout-left-wide":
      return setLayoutWidths(state, target, "left-wide");
    case "layout-equal":
      return setLayoutWidths(state, target, "equal");
    case "layout-right-wide":
      return setLayoutWidths(state, target, "right-wide");
    case "layout-previous":
      return rotateLayout(state, target, "previous");
    case "layout-next":
      return rotateLayout(state, target, "next");
    case "layout-linearize":
      return linearizeLayout(state, target);
  }
  return null;
}

export interface LayoutNotice {
  kind: "success" | "error";
  text: string;
  durationMs: number;
}

export function layoutActionNotice(action: LayoutAction | "join-row", applied: boolean, lang: string): LayoutNotice {
  if (action === "join-row") {
    return applied
      ? { kind: "success", text: pick(lang, "Images placed in one row", "已放到同一排"), durationMs: 1500 }
      : { kind: "error", text: pick(lang, "Put another image right above or below first (up to 3 per row)", "上一块或下一块需要是图片（一排最多 3 张）"), durationMs: 2600 };
  }
  if (action === "layout-linearize") {
    return applied
      ? { kind: "success", text: pick(lang, "Columns removed; blocks kept in reading order", "已解除分栏，所有块按阅读顺序保留"), durationMs: 1800 }
      : { kind: "error", text: pick(lang, "This layout already changed", "这个分栏已经发生变化"), durationMs: 2600 };
  }
  return applied
    ? { kind: "success", text: pick(lang, "Column layout updated", "分栏已更新"), durationMs: 1500 }
    : { kind: "error", text: pick(lang, "The layout already has this setting", "分栏已是这个设置或已经发生变化"), durationMs: 2400 };
}

// ---- the node view ----

let layoutImageResolver: ((src: string) => string) | null = null;

export function setLayoutImageResolver(resolve: ((src: string) => string) | null): void {
  layoutImageResolver = resolve;
}

interface Press {
  pointerId: number;
  source: LayoutBlockRef;
  sources: LayoutBlockRef[];
  startX: number;
  startY: number;
  dragging: boolean;
  intent: LayoutBlockRef | null;
  handle: HTMLElement;
}

const HANDLE = "[data-vesk-layout-drag-handle='1']";

function langOfView(view: EditorView): string {
  return (view.dom as HTMLElement).closest(".lang-en") ? "en" : "zh";
}

function gripSvg(doc: Document): SVGElement {
  const svg = doc.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "0 0 10 16");
  svg.setAttribute("width", "0.625em");
  svg.setAttribute("height", "1em");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("fill", "currentColor");
  for (const [cx, cy] of [[3, 4], [7, 4], [3, 8.5], [7, 8.5], [3, 13], [7, 13]]) {
    const c = doc.createElementNS("http://www.w3.org/2000/svg", "circle");
    c.setAttribute("cx", String(cx));
    c.setAttribute("cy", String(cy));
    c.setAttribute("r", "1.1");
    svg.appendChild(c);
  }
  return svg;
}

export class PersistentLayoutView implements NodeView {
  dom: HTMLElement;
  private selected = new Set<string>();
  private anchor: string | null = null;
  private refocusKey: string | null = null;
  private press: Press | null = null;
  private ghost: HTMLElement | null = null;
  private indicator: HTMLElement | null = null;
  private readonly observer: ResizeObserver | null;
  private readonly windowListeners: [string, (e: Event) => void][] = [];

  constructor(
    private node: ProseNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom = document.createElement("div");
    this.dom.className = "vesk-persistent-layout-view";
    this.dom.setAttribute("data-vesk-layout-view", "1");
    this.dom.setAttribute("role", "group");
    this.dom.draggable = false;
    this.dom.contentEditable = "false";
    this.dom.addEventListener("pointerdown", this.onPointerDown);
    this.dom.addEventListener("pointermove", this.onPointerMove);
    this.dom.addEventListener("pointerup", this.onPointerUp);
    this.dom.addEventListener("pointercancel", this.onCancel);
    this.dom.addEventListener("lostpointercapture", this.onCancel);
    this.dom.addEventListener("keydown", this.onKeyDown);
    this.dom.addEventListener("dragstart", (e) => {
      if (e.target instanceof Element && e.target.closest(".vesk-persistent-layout-block")) e.preventDefault();
    });
    this.render();
    this.observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => this.updateStacked()) : null;
    this.observer?.observe(this.dom);
  }

  private get model(): PersistentLayoutModel {
    return this.node.attrs.model as PersistentLayoutModel;
  }

  private target(): LayoutTarget | null {
    const pos = this.getPos();
    return pos === undefined ? null : { pos, nodeSize: this.node.nodeSize };
  }

  private render(): void {
    const model = this.model;
    const lang = langOfView(this.view);
    const n = model.columns.length;
    this.dom.setAttribute("data-vesk-layout-version", String(model.version));
    this.dom.setAttribute("aria-label", pick(lang, `${n} column layout`, `${n} 列分栏`));
    this.dom.style.display = "grid";
    this.dom.style.gridTemplateColumns = model.widths.map((w) => `${w}fr`).join(" ");
    const sections = model.columns.map((column) => {
      const section = document.createElement("section");
      section.className = "vesk-persistent-layout-column";
      section.setAttribute("data-vesk-layout-column", String(column.index));
      section.setAttribute("aria-label", pick(lang, `Column ${column.index + 1}`, `第 ${column.index + 1} 列`));
      column.blocks.forEach((block, b) => section.appendChild(this.renderBlock(block, column.index, b, lang)));
      return section;
    });
    this.dom.replaceChildren(...sections);
    const row = isImageRow(model);
    this.dom.classList.toggle("is-image-row", row);
    if (row && isEvenRow(model.widths)) this.sizeRowByImages();
    this.markSelected();
    this.updateStacked();
  }

  private renderBlock(block: LayoutBlock, c: number, b: number, lang: string): HTMLElement {
    const wrap = document.createElement("div");
    wrap.className = "vesk-persistent-layout-block";
    wrap.setAttribute("data-vesk-layout-block", String(b));
    const handle = document.createElement("button");
    handle.type = "button";
    handle.className = "vesk-persistent-layout-drag-handle";
    handle.setAttribute("data-vesk-layout-drag-handle", "1");
    handle.setAttribute("data-vesk-layout-drag-column-index", String(c));
    handle.setAttribute("data-vesk-layout-drag-block-index", String(b));
    handle.setAttribute("aria-label", pick(lang, `Move block ${b + 1} in column ${c + 1}`, `移动第 ${c + 1} 列第 ${b + 1} 块`));
    handle.draggable = false;
    handle.appendChild(gripSvg(document));
    wrap.appendChild(handle);
    const content = parseFragment(block.html).firstElementChild;
    if (content) {
      const el = document.importNode(content, true) as HTMLElement;
      for (const img of Array.from(el.querySelectorAll("img"))) {
        if (layoutImageResolver) img.setAttribute("src", layoutImageResolver(img.getAttribute("src") ?? ""));
        img.draggable = false;
      }
      wrap.appendChild(el);
    }
    return wrap;
  }

  // An evenly split image row takes the images' shapes: each column as wide as its image's aspect ratio.
  private sizeRowByImages(): void {
    const imgs = Array.from(this.dom.querySelectorAll("img"));
    const apply = () => {
      if (!imgs.every((img) => img.naturalWidth > 0 && img.naturalHeight > 0)) return;
      this.dom.style.gridTemplateColumns = imgs.map((img) => `${(img.naturalWidth / img.naturalHeight).toFixed(4)}fr`).join(" ");
    };
    apply();
    for (const img of imgs) if (!(img.naturalWidth > 0)) img.addEventListener("load", apply, { once: true });
  }

  private updateStacked(): void {
    const own = this.dom.clientWidth;
    const width = own > 0 ? own : this.dom.parentElement?.clientWidth || ASSUMED_WIDTH_PX;
    this.dom.setAttribute("data-stacked", String(width < STACKED_BELOW_PX));
  }

  private markSelected(): void {
    for (const el of Array.from(this.dom.querySelectorAll<HTMLElement>(".vesk-persistent-layout-block"))) {
      const c = el.parentElement?.getAttribute("data-vesk-layout-column");
      const key = `${c}:${el.getAttribute("data-vesk-layout-block")}`;
      el.classList.toggle("is-layout-drag-selected", this.selected.has(key));
    }
  }

  private handleOf(key: string): HTMLElement | null {
    const ref = parseRefKey(key);
    if (!ref) return null;
    return this.dom.querySelector<HTMLElement>(`[data-vesk-layout-drag-column-index='${ref.columnIndex}'][data-vesk-layout-drag-block-index='${ref.blockIndex}']`);
  }

  private refOf(handle: Element): LayoutBlockRef {
    return { columnIndex: Number(handle.getAttribute("data-vesk-layout-drag-column-index")), blockIndex: Number(handle.getAttribute("data-vesk-layout-drag-block-index")) };
  }

  private selectLayoutNode(): void {
    const pos = this.getPos();
    if (pos === undefined) return;
    const { state } = this.view;
    if (state.selection instanceof NodeSelection && state.selection.from === pos) return;
    this.view.dispatch(state.tr.setSelection(NodeSelection.create(state.doc, pos)).setMeta("addToHistory", false));
  }

  private tap(ref: LayoutBlockRef, e: PointerEvent): void {
    const key = refKey(ref);
    if (e.shiftKey && this.anchor) {
      const anchor = parseRefKey(this.anchor);
      this.selected = new Set(anchor ? refsBetween(this.model, anchor, ref).map(refKey) : [key]);
    } else if (e.ctrlKey || e.metaKey) {
      if (this.selected.has(key)) this.selected.delete(key);
      else this.selected.add(key);
      this.anchor = key;
    } else if (!(this.selected.has(key) && this.selected.size > 1)) {
      this.selected = new Set([key]);
      this.anchor = key;
    }
    this.markSelected();
    this.selectLayoutNode();
  }

  private onPointerDown = (e: PointerEvent): void => {
    const handle = e.target instanceof Element ? e.target.closest<HTMLElement>(HANDLE) : null;
    if (!handle || e.button !== 0 || layoutDragIntent(handle, { systemFileDragActive: false }) !== "layout-block") return;
    e.preventDefault();
    e.stopPropagation();
    const source = this.refOf(handle);
    const key = refKey(source);
    const sources = this.selected.has(key) ? [...this.selected].map(parseRefKey).filter((r): r is LayoutBlockRef => !!r) : [source];
    this.press = { pointerId: e.pointerId, source, sources, startX: e.clientX, startY: e.clientY, dragging: false, intent: null, handle };
    try {
      handle.setPointerCapture(e.pointerId);
    } catch {
      // a synthetic pointer has nothing to capture
    }
    const escape = (ev: Event) => {
      if ((ev as KeyboardEvent).key === "Escape") this.endPress();
    };
    const blur = () => this.endPress();
    this.windowListeners.push(["keydown", escape], ["blur", blur]);
    for (const [type, fn] of this.windowListeners) window.addEventListener(type, fn, true);
  };

  private onPointerMove = (e: PointerEvent): void => {
    const p = this.press;
    if (!p || e.pointerId !== p.pointerId) return;
    e.preventDefault();
    if (!p.dragging) {
      if (Math.hypot(e.clientX - p.startX, e.clientY - p.startY) <= LAYOUT_DRAG_THRESHOLD_PX) return;
      p.dragging = true;
      this.dom.setAttribute("data-dragging", "true");
      this.ghost = document.createElement("div");
      this.ghost.className = "vesk-persistent-layout-drag-ghost";
      const lang = langOfView(this.view);
      const text = (this.handleOf(refKey(p.source))?.parentElement?.textContent ?? "").trim();
      this.ghost.textContent = p.sources.length > 1 ? pick(lang, `${p.sources.length} blocks`, `${p.sources.length} 个块`) : text || pick(lang, "Block", "内容块");
      document.body.appendChild(this.ghost);
    }
    if (this.ghost) {
      this.ghost.style.left = `${e.clientX + GHOST_OFFSET_PX}px`;
      this.ghost.style.top = `${e.clientY + GHOST_OFFSET_PX}px`;
    }
    this.placeIntent(e.clientX, e.clientY);
  };

  private placeIntent(x: number, y: number): void {
    const p = this.press;
    if (!p) return;
    const sections = Array.from(this.dom.querySelectorAll<HTMLElement>(".vesk-persistent-layout-column"));
    const hit =
      sections.find((s) => {
        const r = s.getBoundingClientRect();
        return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
      }) ??
      sections.find((s) => {
        const r = s.getBoundingClientRect();
        return x >= r.left && x <= r.right;
      });
    p.intent = null;
    this.indicator?.remove();
    this.indicator = null;
    if (!hit) return;
    const columnIndex = Number(hit.getAttribute("data-vesk-layout-column"));
    const blocks = Array.from(hit.querySelectorAll<HTMLElement>(":scope > .vesk-persistent-layout-block"));
    let blockIndex = blocks.findIndex((b) => {
      const r = b.getBoundingClientRect();
      return r.top + r.height / 2 > y;
    });
    if (blockIndex < 0) blockIndex = blocks.length;
    const intent = { columnIndex, blockIndex };
    if (!moveLayoutBlocks(this.model, { sources: p.sources, destination: intent })) return;
    p.intent = intent;
    this.indicator = document.createElement("div");
    this.indicator.className = "vesk-persistent-layout-drop-indicator";
    hit.insertBefore(this.indicator, blocks[blockIndex] ?? null);
  }

  private onPointerUp = (e: PointerEvent): void => {
    const p = this.press;
    if (!p || e.pointerId !== p.pointerId) return;
    e.preventDefault();
    e.stopPropagation();
    if (p.dragging) this.placeIntent(e.clientX, e.clientY);
    this.endPress();
    if (!p.dragging) {
      this.tap(p.source, e);
      return;
    }
    const target = this.target();
    if (!p.intent || !target) return;
    const result = moveLayoutBlocks(this.model, { sources: p.sources, destination: p.intent });
    const tr = result && applyLayoutMove(this.view.state, target, { sources: p.sources, destination: p.intent });
    if (!tr || !result) return;
    this.selected = new Set(result.refs.map(refKey));
    this.anchor = refKey(result.refs[0]);
    this.view.dispatch(tr);
    const first = this.anchor;
    nextFrame(() => {
      const handle = this.handleOf(first);
      handle?.focus({ preventScroll: true });
      handle?.scrollIntoView({ block: "nearest" });
    });
  };

  private onCancel = (e: Event): void => {
    const p = this.press;
    if (!p || (e as PointerEvent).pointerId !== p.pointerId) return;
    this.endPress();
  };

  private endPress(): void {
    const p = this.press;
    this.press = null;
    for (const [type, fn] of this.windowListeners.splice(0)) window.removeEventListener(type, fn, true);
    this.ghost?.remove();
    this.ghost = null;
    this.indicator?.remove();
    this.indicator = null;
    this.dom.removeAttribute("data-dragging");
    if (p) {
      try {
        p.handle.releasePointerCapture(p.pointerId);
      } catch {
        // not captured
      }
    }
  }

  private onKeyDown = (e: KeyboardEvent): void => {
    const handle = e.target instanceof Element ? e.target.closest<HTMLElement>(HANDLE) : null;
    if (!handle) return;
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key.toLowerCase();
    const command = mod && key === "z" ? (e.shiftKey ? redo : undo) : e.ctrlKey && !e.metaKey && !e.shiftKey && key === "y" ? redo : null;
    if (!command) return;
    e.preventDefault();
    e.stopPropagation();
    this.refocusKey = refKey(this.refOf(handle));
    command(this.view.state, this.view.dispatch);
    this.refocus();
  };

  private refocus(): void {
    const key = this.refocusKey;
    if (key === null) return;
    const handle = this.handleOf(key) ?? this.dom.querySelector<HTMLElement>(HANDLE);
    handle?.focus({ preventScroll: true });
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type || !isValidLayoutModel(node.attrs.model)) return false;
    const changed = node.attrs.model !== this.node.attrs.model;
    this.node = node;
    if (changed) {
      const model = this.model;
      this.selected = new Set([...this.selected].filter((k) => {
        const ref = parseRefKey(k);
        return !!ref && ref.blockIndex < (model.columns[ref.columnIndex]?.blocks.length ?? 0);
      }));
      this.render();
    }
    this.refocus();
    this.refocusKey = null;
    return true;
  }

  selectNode(): void {
    this.dom.classList.add("ProseMirror-selectednode");
  }

  deselectNode(): void {
    this.dom.classList.remove("ProseMirror-selectednode");
  }

  stopEvent(event: Event): boolean {
    if (this.press) return true;
    const target = event.target;
    return target instanceof Element && !!target.closest(HANDLE) && /^(pointer|mouse|click|dragstart|keydown)/.test(event.type);
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.observer?.disconnect();
    this.endPress();
  }
}

export const veskPersistentLayoutView = $view(
  veskPersistentLayoutSchema.node,
  () => (node, view, getPos) => new PersistentLayoutView(node, view, getPos),
);

export const layoutPlugins = [veskPersistentLayoutRemark, veskPersistentLayoutSchema, veskPersistentLayoutView].flat();

export { MAX_LAYOUT_BLOCKS };
