// The block handle beside every top-level block: what it shows, whole blocks and list rows selected by
// clicking it with a modifier, copy and delete of such a selection, and dragging blocks and list rows by it.
// The drag is a pointer gesture captured on the host; the framework's native drag of the handle is
// prevented. What lies under the pointer is asked of the view (posAtCoords) at most once per frame.

import type { Ctx } from "@milkdown/kit/ctx";
import { serializerCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { type EditorState, Plugin, PluginKey, Selection } from "@milkdown/kit/prose/state";
import { Decoration, DecorationSet, type EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { compositionOf } from "./alignment";
import {
  type Box,
  blockDropIndex,
  blockHandleTexts,
  createDragGhost,
  dragAutoScrollSpeed,
  ghostPosition,
  isHandleClick,
  isNearHost,
  moveBlockGroup,
  movedBeyondThreshold,
  type PointerMoment,
} from "./blockMoves";
import { BLOCK_STATE_CLASSES, BLOCK_TYPES, type BlockState, type BlockType, blockStateText, blockTypeOfNode, canConvertBlock, copyText, decorateBlockHandle, markSelectionOverlay } from "./blockTypes";
import { finishEditorMarkdown } from "./imageRatios";
import { LIST_INDENT_PX, type ListSnapshot, applyListDrop, moveListItemsOut, planListDrop, snapshotList } from "./lists";
import { findPageTitle } from "./pageTitle";
import { foldedHeadings, withFoldedSections } from "./sectionFolds";
import "./blockHandle.css";

export const NOTICE_EVENT = "vesk-editor-notice";
export const STATUS_ID = "vesk-block-state-status";
// Asks the block menu to open; its controller listens on the host.
export const BLOCK_MENU_REQUEST = "vesk-block-menu-request";
const LIST_NAMES = new Set(["bullet_list", "ordered_list"]);

export interface BlockRecord {
  pos: number;
  nodeSize: number;
  target: HTMLElement | null;
  index: number;
  count: number;
  isTextblock: boolean;
  contentSize: number;
  canConvert: boolean;
  pageTitle: boolean;
  entry: BlockType;
}

export interface ListRowRecord {
  id: string;
  pos: number;
  listPos: number;
  depth: number;
  target: HTMLElement;
  snapshot: ListSnapshot;
}

function langOf(host: HTMLElement): string {
  return host.classList.contains("lang-en") ? "en" : "zh";
}

function pick(lang: string, en: string, zh: string): string {
  return lang === "en" ? en : zh;
}

function boxOf(el: Element): Box {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

function blockStart(doc: ProseNode, index: number): number {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
  return pos;
}

// The top-level index a document position falls in.
function topIndexAt(doc: ProseNode, pos: number): number {
  const count = doc.childCount;
  if (count === 0) return -1;
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  return Math.min($pos.index(0), count - 1);
}

function hostOf(view: EditorView): HTMLElement {
  return ((view.dom as HTMLElement).closest(".milkdown-host") as HTMLElement | null) ?? (view.dom.parentElement as HTMLElement);
}

interface DragState {
  start: PointerMoment;
  pointerId: number;
  handle: HTMLElement;
  source: BlockRecord | null;
  listSource: ListRowRecord | null;
  listSourceIds: string[];
  listRootX: number;
  sourceIndices: number[];
  sourceTargets: HTMLElement[];
  startedOnSelection: boolean;
  destinationIndex: number;
  dropActive: boolean;
  dragging: boolean;
  dropLine: HTMLElement | null;
  ghost: HTMLElement | null;
  dropTarget: number | null;
  listDrop: { targetId: string; dropAfter: boolean; pointerX: number } | null;
  listOutAt: number | null;
  lastX: number;
  lastY: number;
}

const controllers = new WeakMap<EditorView, BlockHandleController>();

export function blockHandleOf(view: EditorView): BlockHandleController | null {
  return controllers.get(view) ?? null;
}

export function hasBlockSelection(view: EditorView): boolean {
  return controllers.get(view)?.hasSelection() ?? false;
}

export class BlockHandleController {
  private readonly host: HTMLElement;
  private readonly blocks = new Map<number, HTMLElement>();
  private readonly overlays = new Map<number, HTMLElement>();
  private anchor: number | null = null;
  private readonly rows = new Map<string, ListRowRecord>();
  private rowAnchor: string | null = null;
  private selectionDoc: ProseNode | null = null;
  private drag: DragState | null = null;
  private frame = 0;
  private wantHandleRefresh = false;
  private wantDrop = false;
  private lastPointerY: number | null = null;

  constructor(
    private view: EditorView,
    private readonly serializer: () => ((doc: ProseNode) => string) | null,
  ) {
    this.host = hostOf(view);
    controllers.set(view, this);
    this.host.addEventListener("pointerdown", this.onPointerDown, true);
    this.host.addEventListener("pointermove", this.onPointerMove);
    this.host.addEventListener("pointerup", this.onPointerUp, true);
    this.host.addEventListener("pointercancel", this.onCancel, true);
    this.host.addEventListener("lostpointercapture", this.onLostCapture);
    this.host.addEventListener("dragstart", this.onDragStart, true);
    this.host.addEventListener("keydown", this.onKeyDown, true);
    this.host.addEventListener("scroll", this.placeOverlays, { passive: true });
    window.addEventListener("resize", this.placeOverlays);
    window.addEventListener("blur", this.onCancel);
  }

  destroy(): void {
    this.destroyed = true;
    this.endDrag();
    this.clearBlockSelection();
    cancelAnimationFrame(this.frame);
    this.host.removeEventListener("pointerdown", this.onPointerDown, true);
    this.host.removeEventListener("pointermove", this.onPointerMove);
    this.host.removeEventListener("pointerup", this.onPointerUp, true);
    this.host.removeEventListener("pointercancel", this.onCancel, true);
    this.host.removeEventListener("lostpointercapture", this.onLostCapture);
    this.host.removeEventListener("dragstart", this.onDragStart, true);
    this.host.removeEventListener("keydown", this.onKeyDown, true);
    this.host.removeEventListener("scroll", this.placeOverlays);
    window.removeEventListener("resize", this.placeOverlays);
    window.removeEventListener("blur", this.onCancel);
    controllers.delete(this.view);
  }

  // Called on every state change: constant work, never a walk of the document.
  update(view: EditorView, prev: EditorState): void {
    this.view = view;
    if (view.state.doc !== prev.doc && this.selectionDoc && view.state.doc !== this.selectionDoc) {
      // The decorations already stand aside for a changed document; no transaction from inside an update.
      this.clearBlockSelection(false);
    }
    if (!view.state.selection.eq(prev.selection)) this.schedule("handle");
  }

  private get lang(): string {
    return langOf(this.host);
  }

  private get newDocument(): boolean {
    return this.host.classList.contains("is-new-document");
  }

  private status(): HTMLElement | null {
    return this.host.ownerDocument.getElementById(STATUS_ID);
  }

  private notice(kind: "success" | "error", text: string, durationMs: number): void {
    this.view.dom.dispatchEvent(new CustomEvent(NOTICE_EVENT, { detail: { kind, text, durationMs }, bubbles: true }));
  }

  // ---- block states ----

  // The states are node decorations, so that the editor's own redrawing of a block keeps them.
  private version = 0;
  private cached: { doc: ProseNode; version: number; set: DecorationSet } | null = null;
  private destroyed = false;

  private redraw(): void {
    this.version++;
    if (this.destroyed) return;
    this.view.dispatch(this.view.state.tr.setMeta(blockHandleKey, this.version).setMeta("addToHistory", false));
  }

  decorations(state: EditorState): DecorationSet {
    const drag = this.drag?.dragging ? this.drag : null;
    if (!this.hasSelection() && !drag) return DecorationSet.empty;
    if (this.selectionDoc && state.doc !== this.selectionDoc && !drag) return DecorationSet.empty;
    if (this.cached?.doc === state.doc && this.cached.version === this.version) return this.cached.set;
    const { doc } = state;
    const states = new Map<number, Set<BlockState>>();
    const add = (pos: number | null | undefined, blockState: BlockState) => {
      if (pos === null || pos === undefined) return;
      let set = states.get(pos);
      if (!set) states.set(pos, (set = new Set()));
      set.add(blockState);
    };
    const indices = new Set<number>([...this.blocks.keys(), ...(drag && !drag.listSource ? drag.sourceIndices : [])]);
    const starts = new Map<number, number>();
    const last = Math.min(Math.max(-1, ...indices), doc.childCount - 1);
    for (let i = 0, pos = 0; i <= last; pos += doc.child(i).nodeSize, i++) if (indices.has(i)) starts.set(i, pos);
    const n = this.blocks.size;
    for (const index of this.blocks.keys()) add(starts.get(index), n > 1 ? "selected-multi" : "selected-single");
    for (const row of this.rows.values()) add(row.pos, this.rows.size > 1 ? "selected-multi" : "selected-single");
    if (drag) {
      if (drag.listSource) for (const pos of this.listSourcePositions(drag)) add(pos, "drag-source");
      else for (const index of drag.sourceIndices) add(starts.get(index), "drag-source");
      add(drag.dropTarget, "drag-target");
    }
    const decorations: Decoration[] = [];
    for (const [pos, set] of states) {
      const node = doc.nodeAt(pos);
      if (!node) continue;
      const classes = [...set].map((st) => BLOCK_STATE_CLASSES[st]).join(" ");
      decorations.push(Decoration.node(pos, pos + node.nodeSize, { class: classes, "aria-describedby": STATUS_ID }));
    }
    const set = DecorationSet.create(doc, decorations);
    this.cached = { doc, version: this.version, set };
    return set;
  }

  // ---- what lies under the pointer ----

  private probeX(): number {
    const editor = (this.view.dom as HTMLElement).getBoundingClientRect();
    const padding = parseFloat(getComputedStyle(this.view.dom as HTMLElement).paddingLeft);
    return Math.min(editor.right - 8, editor.left + (Number.isFinite(padding) ? padding : 72) + 12);
  }

  blockAt(y: number): BlockRecord | null {
    const { doc } = this.view.state;
    const hit = this.view.posAtCoords({ left: this.probeX(), top: y });
    if (!hit) return null;
    const index = topIndexAt(doc, hit.inside >= 0 ? hit.inside : hit.pos);
    return index < 0 ? null : this.recordOf(index);
  }

  recordOf(index: number): BlockRecord | null {
    const { doc } = this.view.state;
    if (index < 0 || index >= doc.childCount) return null;
    const node = doc.child(index);
    const pos = blockStart(doc, index);
    const dom = this.view.nodeDOM(pos);
    const id = blockTypeOfNode(node);
    return {
      pos,
      nodeSize: node.nodeSize,
      target: dom instanceof HTMLElement ? dom : null,
      index,
      count: doc.childCount,
      isTextblock: node.isTextblock,
      contentSize: node.content.size,
      canConvert: canConvertBlock(node),
      pageTitle: findPageTitle(doc)?.index === index,
      entry: { id, label: pick(this.lang, BLOCK_TYPES[id].en, BLOCK_TYPES[id].zh), glyph: BLOCK_TYPES[id].glyph },
    };
  }

  private isProtected(record: BlockRecord): boolean {
    return record.pageTitle || (this.newDocument && record.index === 0);
  }

  // The smallest list item whose first line is at y, in a top-level list at y.
  listRowAt(y: number, block: BlockRecord | null): ListRowRecord | null {
    if (!block || !block.target || !LIST_NAMES.has(this.view.state.doc.child(block.index).type.name)) return null;
    const box = block.target.getBoundingClientRect();
    if (y < box.top - 2 || y > box.bottom + 2) return null;
    const snapshot = snapshotList(this.view.state.doc, block.pos);
    if (!snapshot) return null;
    let best: { row: ListRowRecord; height: number; distance: number } | null = null;
    for (const entry of snapshot.entries) {
      const li = this.view.nodeDOM(entry.pos);
      if (!(li instanceof HTMLElement)) continue;
      const line = (li.firstElementChild ?? li).getBoundingClientRect();
      if (y < line.top - 1 || y > line.bottom + 1) continue;
      const height = li.getBoundingClientRect().height;
      const distance = Math.abs(y - (line.top + line.bottom) / 2);
      if (!best || height < best.height || (height === best.height && distance < best.distance)) {
        best = { row: { id: entry.id, pos: entry.pos, listPos: block.pos, depth: entry.depth, target: li, snapshot }, height, distance };
      }
    }
    return best?.row ?? null;
  }

  // ---- once a frame ----

  private schedule(what: "handle" | "drop"): void {
    if (what === "handle") this.wantHandleRefresh = true;
    else this.wantDrop = true;
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      const drop = this.wantDrop;
      const handle = this.wantHandleRefresh;
      this.wantDrop = this.wantHandleRefresh = false;
      const drag = this.drag;
      if (drag?.dragging) {
        // Edge auto-scroll and the drop under the pointer share the frame's one look at the view.
        const scrolled = this.autoScrollStep(drag);
        if (drop || scrolled) this.computeDrop(drag.lastX, drag.lastY);
        if (scrolled && drag.dropActive && this.drag === drag) this.schedule("drop");
      } else if (handle && !drag) this.refreshHandle();
    });
  }

  private handleElement(): HTMLElement | null {
    return this.host.querySelector<HTMLElement>(".milkdown-block-handle");
  }

  private refreshHandle(): void {
    const handle = this.handleElement();
    const entry = handle?.querySelectorAll<HTMLElement>(":scope > .operation-item")[1];
    if (!handle || !entry || handle.dataset.show === "false") return;
    const box = entry.getBoundingClientRect();
    const y = box.height > 0 ? (box.top + box.bottom) / 2 : this.lastPointerY;
    if (y === null) return;
    const record = this.blockAt(y);
    if (!record) return;
    handle.classList.toggle("is-page-title", record.pageTitle);
    const add = handle.querySelector<HTMLElement>(":scope > .operation-item");
    const node = this.view.state.doc.child(record.index);
    const emptyParagraph = node.type.name === "paragraph" && node.content.size === 0;
    if (add) add.hidden = !(emptyParagraph && !(this.newDocument && record.index === 0));
    decorateBlockHandle(handle, record.entry, blockHandleTexts(navigator.platform, this.lang));
  }

  // ---- block selection ----

  hasSelection(): boolean {
    return this.blocks.size > 0 || this.rows.size > 0;
  }

  selectedIndices(): number[] {
    return [...this.blocks.keys()].sort((a, b) => a - b);
  }

  selectedRowIds(): string[] {
    return [...this.rows.keys()];
  }

  clearBlockSelection(redraw = true): void {
    const status = this.status();
    const had = this.hasSelection();
    if (had && status) status.textContent = "";
    for (const overlay of this.overlays.values()) overlay.remove();
    this.blocks.clear();
    this.overlays.clear();
    this.rows.clear();
    this.anchor = null;
    this.rowAnchor = null;
    this.selectionDoc = null;
    if (had && redraw) this.redraw();
  }

  selectBlock(record: BlockRecord, modifiers: { shift: boolean; toggle: boolean }): void {
    if (this.rows.size) this.clearBlockSelection();
    this.selectionDoc = this.view.state.doc;
    if (modifiers.shift) {
      const from = this.anchor ?? record.index;
      if (!modifiers.toggle) {
        const anchor = this.anchor;
        this.clearBlockSelection();
        this.anchor = anchor;
        this.selectionDoc = this.view.state.doc;
      }
      const [lo, hi] = from <= record.index ? [from, record.index] : [record.index, from];
      for (let i = lo; i <= hi; i++) this.addBlock(i);
      this.anchor ??= record.index;
    } else if (modifiers.toggle) {
      if (this.blocks.has(record.index)) this.removeBlock(record.index);
      else this.addBlock(record.index);
      this.anchor = record.index;
    }
    this.markSelected();
  }

  private addBlock(index: number): void {
    const record = this.recordOf(index);
    if (!record || !record.target || record.pageTitle || this.blocks.has(index)) return;
    this.blocks.set(index, record.target);
    const overlay = document.createElement("div");
    overlay.className = "editor-block-selection-overlay";
    document.body.appendChild(overlay);
    this.overlays.set(index, overlay);
  }

  private removeBlock(index: number): void {
    this.overlays.get(index)?.remove();
    this.overlays.delete(index);
    this.blocks.delete(index);
  }

  private markSelected(): void {
    const n = this.blocks.size;
    const status = this.status();
    if (status) status.textContent = n ? blockStateText(n > 1 ? "selected-multi" : "selected-single", this.lang, n) : "";
    this.redraw();
    for (const overlay of this.overlays.values()) markSelectionOverlay(overlay, n, this.lang);
    requestAnimationFrame(this.placeOverlays);
  }

  private placeOverlays = (): void => {
    if (!this.overlays.size) return;
    const host = boxOf(this.host);
    for (const [index, overlay] of this.overlays) {
      const el = this.blocks.get(index);
      if (!el || !el.isConnected) {
        overlay.hidden = true;
        continue;
      }
      const b = boxOf(el);
      const left = Math.max(host.left, b.left - 4);
      const right = Math.min(host.right, b.right + 4);
      const top = Math.max(host.top, b.top - 2);
      const bottom = Math.min(host.bottom, b.bottom + 2);
      overlay.hidden = right <= left || bottom <= top;
      Object.assign(overlay.style, { left: `${left}px`, top: `${top}px`, width: `${right - left}px`, height: `${bottom - top}px` });
    }
  };

  selectListRow(row: ListRowRecord, modifiers: { shift: boolean; toggle: boolean }): void {
    if (this.blocks.size) this.clearBlockSelection();
    const sameList = [...this.rows.values()].every((r) => r.listPos === row.listPos);
    if (!sameList) this.clearBlockSelection();
    this.selectionDoc = this.view.state.doc;
    if (modifiers.shift) {
      const ids = row.snapshot.entries.map((e) => e.id);
      const from = ids.indexOf(this.rowAnchor ?? row.id);
      const to = ids.indexOf(row.id);
      if (!modifiers.toggle) this.rows.clear();
      const [lo, hi] = from <= to ? [from, to] : [to, from];
      for (let i = Math.max(0, lo); i <= hi; i++) this.addRow(row.snapshot, ids[i]);
      this.rowAnchor ??= row.id;
    } else if (modifiers.toggle) {
      if (this.rows.has(row.id)) this.rows.delete(row.id);
      else this.rows.set(row.id, row);
      this.rowAnchor = row.id;
    }
    this.redraw();
  }

  private addRow(snapshot: ListSnapshot, id: string): void {
    const entry = snapshot.entries.find((e) => e.id === id);
    const li = entry && this.view.nodeDOM(entry.pos);
    if (entry && li instanceof HTMLElement) this.rows.set(id, { id, pos: entry.pos, listPos: snapshot.listPos, depth: entry.depth, target: li, snapshot });
  }

  // ---- the block menu ----

  // Asks the block menu to open on the clicked block: on every selected block when it is one of several, on
  // the list item under the pointer (or the chosen items of that list when it is one of them), else on it alone.
  private requestMenu(source: BlockRecord, y: number, handle: HTMLElement): void {
    const entry = handle.querySelectorAll<HTMLElement>(":scope > .operation-item")[1] ?? handle;
    const r = entry.getBoundingClientRect();
    const several = this.blocks.size > 1 && this.blocks.has(source.index);
    let list: { listPos: number; ids: string[] } | null = null;
    if (!several) {
      const row = this.blocks.has(source.index) ? null : this.listRowAt(y, source);
      if (row) list = { listPos: row.listPos, ids: this.rows.has(row.id) ? this.selectedRowIds() : [row.id] };
    }
    const indices = several ? this.selectedIndices() : [source.index];
    if (!several && !(list && this.rows.has(list.ids[0]))) this.clearBlockSelection();
    const detail = { index: source.index, rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, indices, list };
    this.host.dispatchEvent(new CustomEvent(BLOCK_MENU_REQUEST, { detail }));
  }

  // ---- copy and delete ----

  private subjects(): number[] {
    const { doc } = this.view.state;
    const title = findPageTitle(doc)?.index;
    return this.selectedIndices().filter((i) => i < doc.childCount && i !== title && !(this.newDocument && i === 0));
  }

  copySelection(): Promise<boolean> {
    const lang = this.lang;
    const fail = () => {
      this.notice("error", pick(lang, "Couldn't copy selected blocks", "所选区块复制失败"), 2600);
      return false;
    };
    try {
      const { doc, schema } = this.view.state;
      const serialize = this.serializer();
      const indices = withFoldedSections(doc, this.subjects(), foldedHeadings(this.view.state));
      if (!indices.length) return Promise.resolve(fail());
      const parts = indices.map((i) => {
        const node = doc.child(i);
        try {
          if (!serialize) throw new Error("no writer");
          return finishEditorMarkdown(serialize(schema.topNodeType.create(null, [node]))).trimEnd();
        } catch {
          return node.textContent;
        }
      });
      return copyText(parts.join("\n\n")).then((ok) => {
        if (!ok) return fail();
        this.notice("success", pick(lang, `${indices.length} blocks copied`, `已复制 ${indices.length} 个区块`), 1500);
        return true;
      });
    } catch {
      return Promise.resolve(fail());
    }
  }

  deleteSelection(): boolean {
    const lang = this.lang;
    try {
      const { state } = this.view;
      const indices = this.subjects();
      if (!indices.length) throw new Error("nothing to delete");
      const tr = state.tr;
      const starts = indices.map((i) => blockStart(state.doc, i));
      for (let k = indices.length - 1; k >= 0; k--) tr.delete(starts[k], starts[k] + state.doc.child(indices[k]).nodeSize);
      if (tr.doc.childCount === 0) tr.insert(0, state.schema.nodes.paragraph.create());
      const near = Math.min(starts[0], tr.doc.content.size);
      tr.setSelection(Selection.near(tr.doc.resolve(near)));
      this.view.dispatch(tr.scrollIntoView());
      this.clearBlockSelection();
      this.view.focus();
      this.notice("success", pick(lang, `${indices.length} blocks deleted`, `已删除 ${indices.length} 个区块`), 1600);
      return true;
    } catch {
      this.notice("error", pick(lang, "Couldn't delete selected blocks", "所选区块删除失败"), 2600);
      return false;
    }
  }

  private onKeyDown = (event: KeyboardEvent): void => {
    if (event.repeat || (event.target instanceof Element && event.target.closest(".cm-editor"))) return;
    const entry = event.target instanceof Element ? event.target.closest<HTMLElement>(".vesk-block-entry") : null;
    if (entry && (event.key === "Enter" || event.key === " ") && !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey) {
      const box = entry.getBoundingClientRect();
      const source = this.blockAt((box.top + box.bottom) / 2);
      const handle = entry.closest<HTMLElement>(".milkdown-block-handle");
      if (source && handle && !this.isProtected(source)) {
        event.preventDefault();
        event.stopPropagation();
        this.requestMenu(source, (box.top + box.bottom) / 2, handle);
      }
      return;
    }
    if (this.drag?.dragging && event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      this.endDrag();
      return;
    }
    if (!this.blocks.size) {
      if (event.key === "Escape" && this.rows.size) this.clearBlockSelection();
      return;
    }
    const mod = event.ctrlKey || event.metaKey;
    if (event.key === "Escape") {
      this.clearBlockSelection();
    } else if (mod && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "c") {
      void this.copySelection();
    } else if ((event.key === "Backspace" || event.key === "Delete") && !mod && !event.altKey && !compositionOf(this.view).composing) {
      this.deleteSelection();
    } else {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  // ---- dragging ----

  private onDragStart = (event: DragEvent): void => {
    if (event.target instanceof Element && event.target.closest(".milkdown-block-handle")) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  private onPointerDown = (event: PointerEvent): void => {
    const target = event.target instanceof Element ? event.target : null;
    const handle = target?.closest<HTMLElement>(".milkdown-block-handle") ?? null;
    if (!handle) {
      if (this.hasSelection()) this.clearBlockSelection();
      return;
    }
    const items = handle.querySelectorAll(":scope > .operation-item");
    const item = target!.closest(".operation-item");
    if (!item || item !== items[1] || event.button !== 0) return;
    // No mouse events follow, so neither the framework's node selection nor a native drag starts.
    event.preventDefault();
    this.endDrag();
    const source = this.blockAt(event.clientY);
    const blockSelected = !!source && this.blocks.has(source.index);
    const listSource = source && !blockSelected ? this.listRowAt(event.clientY, source) : null;
    const rowSelected = !!listSource && this.rows.has(listSource.id);
    const listSourceIds = listSource ? (rowSelected ? this.selectedRowIds() : [listSource.id]) : [];
    // A folded heading is dragged with the section it hides.
    const sourceIndices = source ? withFoldedSections(this.view.state.doc, blockSelected ? this.selectedIndices() : [source.index], foldedHeadings(this.view.state)) : [];
    this.drag = {
      start: { x: event.clientX, y: event.clientY, time: event.timeStamp || performance.now() },
      pointerId: event.pointerId,
      handle,
      source,
      listSource,
      listSourceIds,
      listRootX: listSource ? event.clientX - LIST_INDENT_PX * listSource.depth : 0,
      sourceIndices,
      sourceTargets: sourceIndices.map((i) => this.recordOf(i)?.target).filter((el): el is HTMLElement => !!el),
      startedOnSelection: (blockSelected && this.blocks.size > 1) || (rowSelected && this.rows.size > 1),
      destinationIndex: source?.index ?? -1,
      dropActive: false,
      dragging: false,
      dropLine: null,
      ghost: null,
      dropTarget: null,
      listDrop: null,
      listOutAt: null,
      lastX: event.clientX,
      lastY: event.clientY,
    };
    try {
      this.host.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone: the release never comes, and the next press starts afresh.
    }
  };

  private onPointerMove = (event: PointerEvent): void => {
    const drag = this.drag;
    if (!drag) {
      this.lastPointerY = event.clientY;
      this.schedule("handle");
      return;
    }
    if (event.pointerId !== drag.pointerId) return;
    drag.lastX = event.clientX;
    drag.lastY = event.clientY;
    if (!drag.dragging) {
      if (!movedBeyondThreshold(drag.start, event.clientX, event.clientY)) return;
      if (!drag.source || this.isProtected(drag.source)) return this.endDrag();
      this.startDragging(drag);
    }
    this.placeGhost(drag);
    this.schedule("drop");
  };

  private startDragging(drag: DragState): void {
    drag.dragging = true;
    const status = this.status();
    const rowTargets = drag.listSourceIds.map((id) => (this.rows.get(id) ?? (drag.listSource?.id === id ? drag.listSource : null))?.target).filter((el): el is HTMLElement => !!el);
    const sources = rowTargets.length ? rowTargets : drag.sourceTargets;
    const count = rowTargets.length || drag.sourceIndices.length;
    if (status) status.textContent = blockStateText("drag-source", this.lang, count);
    this.redraw();
    this.host.classList.add("is-block-pointer-dragging");
    const line = document.createElement("div");
    line.className = "editor-block-drop-line";
    line.setAttribute("aria-hidden", "true");
    line.hidden = true;
    document.body.appendChild(line);
    drag.dropLine = line;
    const width = sources[0]?.getBoundingClientRect().width ?? 0;
    drag.ghost = createDragGhost(sources, width, window.innerWidth, this.lang);
    document.body.appendChild(drag.ghost);
  }

  private placeGhost(drag: DragState): void {
    const ghost = drag.ghost;
    if (!ghost) return;
    const { x, y } = ghostPosition(drag.lastX, drag.lastY, { width: ghost.offsetWidth, height: ghost.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
    ghost.style.transform = `translate(${Math.round(x)}px, ${Math.round(y)}px)`;
  }

  private setDropTarget(drag: DragState, pos: number | null): void {
    if (drag.dropTarget === pos) return;
    drag.dropTarget = pos;
    this.redraw();
  }

  private noDrop(drag: DragState): void {
    drag.dropActive = false;
    drag.destinationIndex = drag.source?.index ?? -1;
    drag.listDrop = null;
    drag.listOutAt = null;
    this.setDropTarget(drag, null);
    if (drag.dropLine) drag.dropLine.hidden = true;
    drag.ghost?.classList.add("is-outside");
  }

  private showLine(drag: DragState, left: number, top: number, width: number, label: string | null): void {
    const line = drag.dropLine;
    if (!line) return;
    line.hidden = false;
    line.classList.toggle("is-list-depth", label !== null);
    if (label === null) delete line.dataset.depthLabel;
    else line.dataset.depthLabel = label;
    Object.assign(line.style, { left: `${left}px`, top: `${top}px`, width: `${width}px` });
  }

  computeDrop(x: number, rawY: number): void {
    const drag = this.drag;
    if (!drag?.dragging || !drag.source) return;
    const host = boxOf(this.host);
    if (!isNearHost(x, rawY, host)) return this.noDrop(drag);
    const y = Math.max(host.top + 2, Math.min(host.bottom - 2, rawY));
    const target = this.blockAt(y);
    if (!target?.target) return this.noDrop(drag);
    const box = target.target.getBoundingClientRect();
    const after = y > (box.top + box.bottom) / 2;
    drag.ghost?.classList.remove("is-outside");
    if (drag.listSource) return this.computeListDrop(drag, target, x, y, host);
    drag.destinationIndex = blockDropIndex(drag.sourceIndices, target.index, after, target.count, this.newDocument);
    drag.dropActive = true;
    this.setDropTarget(drag, target.pos);
    this.showLine(drag, box.left, (after ? box.bottom : box.top) - 1, box.width, null);
  }

  private computeListDrop(drag: DragState, target: BlockRecord, x: number, y: number, host: Box): void {
    const source = drag.listSource!;
    const row = this.listRowAt(y, target);
    const lang = this.lang;
    if (row && row.listPos === source.listPos) {
      const line = (row.target.firstElementChild ?? row.target).getBoundingClientRect();
      const dropAfter = y > (line.top + line.bottom) / 2;
      const plan = planListDrop(row.snapshot.entries, {
        listPos: row.listPos,
        sourceIds: drag.listSourceIds,
        targetId: row.id,
        dropAfter,
        pointerX: x,
        rootLeft: drag.listRootX,
        indentWidth: LIST_INDENT_PX,
      });
      if (!plan.ok) return this.noDrop(drag);
      drag.dropActive = true;
      drag.listDrop = { targetId: row.id, dropAfter, pointerX: x };
      drag.listOutAt = null;
      drag.ghost?.classList.remove("is-outside");
      this.setDropTarget(drag, row.pos);
      const cue = { nested: pick(lang, "nested", "成为子项"), "same-level": pick(lang, "same level", "同级"), lifted: pick(lang, "lifted", "提升层级") }[plan.cue];
      const rowBox = row.target.getBoundingClientRect();
      const left = Math.max(host.left + 8, rowBox.left + (plan.depth - row.depth) * LIST_INDENT_PX);
      const label = pick(lang, `Level ${plan.depth + 1} · ${cue}`, `层级 ${plan.depth + 1} · ${cue}`);
      this.showLine(drag, left, (dropAfter ? line.bottom : line.top) - 1, Math.max(36, rowBox.right - left), label);
      return;
    }
    // Out of its own list: before or after the row or block under the pointer, never above the protected ones.
    const over = row ?? null;
    const el = over?.target ?? target.target!;
    const box = el.getBoundingClientRect();
    const after = y > (box.top + box.bottom) / 2;
    const node = over ? this.view.state.doc.nodeAt(over.pos) : null;
    const at = over && node ? (after ? over.pos + node.nodeSize : over.pos) : after ? target.pos + target.nodeSize : target.pos;
    const protectedEnd = this.protectedEnd();
    const positions = this.listSourcePositions(drag);
    const accepted = at >= protectedEnd && positions.length > 0 && !!moveListItemsOut(this.view.state, positions, at);
    if (!accepted) return this.noDrop(drag);
    drag.dropActive = true;
    drag.listDrop = null;
    drag.listOutAt = at;
    this.setDropTarget(drag, over ? over.pos : target.pos);
    this.showLine(drag, box.left, (after ? box.bottom : box.top) - 1, box.width, null);
  }

  // The first position a moved list row may land at: after the page title and a new document's first block.
  private protectedEnd(): number {
    const { doc } = this.view.state;
    const title = findPageTitle(doc);
    let end = title ? title.pos + title.nodeSize : 0;
    if (this.newDocument && doc.childCount) end = Math.max(end, doc.child(0).nodeSize);
    return end;
  }

  private listSourcePositions(drag: DragState): number[] {
    const entries = drag.listSource?.snapshot.entries ?? [];
    return drag.listSourceIds
      .map((id) => entries.find((e) => e.id === id)?.pos)
      .filter((p): p is number => p !== undefined)
      .sort((a, b) => a - b);
  }

  // Scrolls the host one frame's step while the pointer is near its top or bottom edge; false when it did not move.
  private autoScrollStep(drag: DragState): boolean {
    if (!drag.dropActive) return false;
    const host = boxOf(this.host);
    const speed = dragAutoScrollSpeed(drag.lastY, host.top, host.bottom);
    if (speed === 0) return false;
    const before = this.host.scrollTop;
    this.host.scrollTop = before + speed;
    return this.host.scrollTop !== before;
  }

  private onPointerUp = (event: PointerEvent): void => {
    const drag = this.drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    if (!drag.dragging) {
      const click = isHandleClick(drag.start, { x: event.clientX, y: event.clientY, time: event.timeStamp || performance.now() });
      this.endDrag();
      if (!click || !drag.source || this.isProtected(drag.source)) return;
      const modifiers = { shift: event.shiftKey, toggle: event.ctrlKey || event.metaKey };
      if (modifiers.shift || modifiers.toggle) {
        const row = this.blocks.has(drag.source.index) ? null : this.listRowAt(drag.start.y, this.recordOf(drag.source.index));
        if (row) this.selectListRow(row, modifiers);
        else this.selectBlock(drag.source, modifiers);
      } else {
        this.requestMenu(drag.source, drag.start.y, drag.handle);
      }
      return;
    }
    // The last pointer position may not have been looked at yet.
    this.computeDrop(event.clientX, event.clientY);
    const done = { ...drag };
    this.endDrag();
    if (done.dropActive) this.drop(done);
  };

  private drop(drag: DragState): void {
    const lang = this.lang;
    if (drag.listOutAt !== null) {
      const tr = moveListItemsOut(this.view.state, this.listSourcePositions(drag), drag.listOutAt);
      if (tr) this.view.dispatch(tr);
      else this.notice("error", pick(lang, "Couldn't move this list item", "列表项没有移动"), 2600);
    } else if (drag.listDrop && drag.listSource) {
      const tr = applyListDrop(this.view.state, {
        listPos: drag.listSource.listPos,
        sourceIds: drag.listSourceIds,
        targetId: drag.listDrop.targetId,
        dropAfter: drag.listDrop.dropAfter,
        pointerX: drag.listDrop.pointerX,
        rootLeft: drag.listRootX,
        indentWidth: LIST_INDENT_PX,
      });
      if (tr) this.view.dispatch(tr);
      else this.notice("error", pick(lang, "Couldn't change this list level", "列表层级没有改变"), 2600);
    } else {
      this.moveBlocks(drag.sourceIndices, drag.destinationIndex);
      return;
    }
    this.clearBlockSelection();
    this.view.focus();
  }

  moveBlocks(indices: number[], destination: number): boolean {
    const result = (() => {
      try {
        return moveBlockGroup(this.view.state, { indices, destination, newDocument: this.newDocument });
      } catch {
        return null;
      }
    })();
    if (result === "unchanged") return true;
    if (!result) {
      this.notice("error", pick(this.lang, "Couldn't move this block", "区块移动没有完成"), 2600);
      return false;
    }
    this.view.dispatch(result);
    this.clearBlockSelection();
    this.view.focus();
    return true;
  }

  private onCancel = (): void => {
    if (this.drag) this.endDrag();
  };

  private onLostCapture = (event: PointerEvent): void => {
    // The release already ended the gesture; a capture lost while dragging cancels it.
    if (this.drag && event.pointerId === this.drag.pointerId) this.endDrag();
  };

  private endDrag(): void {
    const drag = this.drag;
    if (!drag) return;
    this.drag = null;
    const status = this.status();
    if (drag.dragging) {
      if (status) status.textContent = "";
      this.redraw();
    }
    drag.dropLine?.remove();
    drag.ghost?.remove();
    this.host.classList.remove("is-block-pointer-dragging");
    try {
      if (this.host.hasPointerCapture?.(drag.pointerId)) this.host.releasePointerCapture(drag.pointerId);
    } catch {
      // Already released.
    }
  }
}

export const blockHandleKey = new PluginKey("vesk-block-handle");

export const blockHandlePlugin = $prose((ctx: Ctx) => {
  let controllerOf: BlockHandleController | null = null;
  return new Plugin({
      key: blockHandleKey,
      props: {
        decorations: (state) => controllerOf?.decorations(state) ?? DecorationSet.empty,
      },
      view: (view) => {
        const controller = new BlockHandleController(view, () => {
          try {
            return ctx.get(serializerCtx);
          } catch {
            return null;
          }
        });
        controllerOf = controller;
        return {
          update: (v, prev) => controller.update(v, prev),
          destroy: () => {
            controller.destroy();
            if (controllerOf === controller) controllerOf = null;
          },
        };
      },
    });
});

export type { BlockState };
