// The block menu's controller, a plugin view: it opens the menu from the block handle (click, Enter or Space)
// and from Ctrl/Cmd+/ or Alt+Shift+M, runs the chosen action against the blocks recorded at opening, and
// handles the keyboard block commands (duplicate, move, select the textblock). The menu closes on any change
// of the document. The target block carries the "menu-target" state as a node decoration, so the editor's own
// redrawing of the block keeps it.

import type { Ctx } from "@milkdown/kit/ctx";
import { serializerCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { type EditorState, Plugin, PluginKey, Selection, type Transaction } from "@milkdown/kit/prose/state";
import { Decoration, DecorationSet, type EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { compositionOf } from "../alignment";
import { BLOCK_MENU_REQUEST, blockHandleOf, NOTICE_EVENT, STATUS_ID } from "../blockHandle";
import { blockTypeOfNode, blockStateText, canConvertBlock, copyText, type ConversionTarget, CONVERSION_TARGETS } from "../blockTypes";
import { rebaseRelativeImages } from "../images";
import { listLevelAvailability, snapshotList } from "../lists";
import { openingOverlay, registerOverlay } from "./overlays";
import { BlockMenu, type TableSize } from "./BlockMenu";
import {
  type BlockActionId,
  blockMenuHotkey,
  blockMenuModel,
  blockMenuPosition,
  classifyBlockKey,
  hotkeyAnchor,
  pick,
  shouldSelectTextblock,
} from "./blockMenuModel";
import {
  belowPosition,
  type BlockTargets,
  blockStart,
  blocksMarkdown,
  canMoveBlocks,
  convertBlocks,
  convertListItems,
  currentIndices,
  deleteBlocks,
  duplicateBlocks,
  insertEmptyLine,
  isProtectedIndex,
  listItemsAction,
  listItemsMarkdown,
  listLevel,
  listTargetsAt,
  liveIndices,
  liveList,
  moveBlocksBy,
  type Serializer,
  textblockSelection,
} from "./blockActions";
import { insertSource } from "./blockMenuInsert";
import { joinImagesIntoRow } from "../layoutView";
import { foldedHeadings, withFoldedSections } from "../sectionFolds";

export { BLOCK_MENU_REQUEST };

export interface BlockMenuRequest {
  index: number;
  // The anchor: the handle item's rectangle.
  rect: { left: number; top: number; right: number; bottom: number };
  indices: number[];
  list: { listPos: number; ids: string[] } | null;
}

interface OpenMenu {
  targets: BlockTargets;
  // The targets' indices when the menu opened.
  indices: number[];
  anchorPos: number;
  currentType: ReturnType<typeof blockTypeOfNode>;
  overlay: HTMLElement;
  // A folded heading among the chosen blocks: a copy is the blocks as one document, and a lone folded heading
  // moves by the section move (its section is already among `indices`).
  foldedTarget: boolean;
  loneHeading: boolean;
  // The target's state has been drawn (it is, once the menu is painted).
  marked: boolean;
}

const controllers = new WeakMap<EditorView, BlockMenuController>();
const documentPaths = new WeakMap<HTMLElement, string>();

// The editor component names the document's file for its host, so that copied blocks carry image paths that
// still resolve outside the document; the returned function forgets it.
export function setBlockMenuDocument(host: HTMLElement, documentPath: string | null): () => void {
  if (documentPath) documentPaths.set(host, documentPath);
  return () => {
    if (documentPaths.get(host) === documentPath) documentPaths.delete(host);
  };
}

export function blockMenuOf(view: EditorView): BlockMenuController | null {
  return controllers.get(view) ?? null;
}

function hostOf(view: EditorView): HTMLElement {
  return ((view.dom as HTMLElement).closest(".milkdown-host") as HTMLElement | null) ?? (view.dom.parentElement as HTMLElement);
}

export class BlockMenuController {
  private readonly host: HTMLElement;
  private container: HTMLElement | null = null;
  private root: Root | null = null;
  private open: OpenMenu | null = null;
  private version = 0;
  private cached: { doc: ProseNode; version: number; set: DecorationSet } | null = null;
  private readonly unregister: () => void;
  private destroyed = false;

  constructor(
    private view: EditorView,
    private readonly serializer: () => Serializer | null,
  ) {
    this.host = hostOf(view);
    controllers.set(view, this);
    this.unregister = registerOverlay(this.host, "block-menu", () => this.close());
    this.host.addEventListener("keydown", this.onKeyDown, true);
    this.host.addEventListener(BLOCK_MENU_REQUEST, this.onRequest as EventListener);
  }

  destroy(): void {
    // The editor is going: the menu closes without a transaction of its own.
    this.destroyed = true;
    this.close();
    this.unregister();
    this.host.removeEventListener("keydown", this.onKeyDown, true);
    this.host.removeEventListener(BLOCK_MENU_REQUEST, this.onRequest as EventListener);
    const root = this.root;
    this.root = null;
    // React refuses to unmount a root while it renders; the container goes either way.
    queueMicrotask(() => root?.unmount());
    this.container?.remove();
    controllers.delete(this.view);
  }

  // A user's edit closes the menu. The editor's own changes that stay out of history (the rest of a long
  // document arriving, pasted images inlined) leave it open: its targets are found again by identity.
  update(view: EditorView, prev: EditorState): void {
    this.view = view;
    if (this.open && blockMenuKey.getState(view.state) !== blockMenuKey.getState(prev)) this.close();
  }

  isOpen(): boolean {
    return this.open !== null;
  }

  private get lang(): string {
    return this.host.classList.contains("lang-en") ? "en" : "zh";
  }

  private get newDocument(): boolean {
    return this.host.classList.contains("is-new-document");
  }

  private notice(kind: "success" | "error", text: string, durationMs: number): void {
    this.view.dom.dispatchEvent(new CustomEvent(NOTICE_EVENT, { detail: { kind, text, durationMs }, bubbles: true }));
  }

  private status(): HTMLElement | null {
    return this.host.ownerDocument.getElementById(STATUS_ID);
  }

  // ---- the menu-target state ----

  decorations(state: EditorState): DecorationSet {
    const open = this.open;
    if (!open) return DecorationSet.empty;
    if (this.cached?.doc === state.doc && this.cached.version === this.version) return this.cached.set;
    const indices = currentIndices(state.doc, open.targets.nodes) ?? [];
    const decorations = indices.map((i) => {
      const from = blockStart(state.doc, i);
      return Decoration.node(from, from + state.doc.child(i).nodeSize, { class: "block-menu-target", "aria-describedby": STATUS_ID });
    });
    const set = DecorationSet.create(state.doc, decorations);
    this.cached = { doc: state.doc, version: this.version, set };
    return set;
  }

  private redraw(): void {
    this.version++;
    if (this.destroyed) return;
    this.view.dispatch(this.view.state.tr.setMeta(blockMenuKey, this.version).setMeta("addToHistory", false));
  }

  // ---- opening ----

  // Opens the menu on the blocks at `indices` (the anchor block among them) or on chosen items of a list;
  // false for the page title or the first block of a new document.
  openBlockMenu(anchorIndex: number, anchorRect: { right: number; top: number }, indices: readonly number[], list: { listPos: number; ids: string[] } | null): boolean {
    const { doc } = this.view.state;
    const chosen = [...new Set([anchorIndex, ...indices])].filter((i) => Number.isInteger(i)).sort((a, b) => a - b);
    if (!chosen.length || chosen.some((i) => i < 0 || i >= doc.childCount || isProtectedIndex(doc, i, this.newDocument))) return false;
    // A folded heading brings its hidden section: the actions and Add below's anchor reach past what is shown.
    const folded = list ? [] : foldedHeadings(this.view.state);
    const all = folded.length ? withFoldedSections(doc, chosen, folded) : chosen;
    const foldedTarget = folded.length > 0 && chosen.some((i) => folded.includes(blockStart(doc, i)));
    const listTargets = list ? listTargetsAt(doc, list.listPos, list.ids) : null;
    const nodes = all.map((i) => doc.child(i));
    const targets: BlockTargets = { nodes, below: nodes[nodes.length - 1], list: listTargets };
    const anchorNode = doc.child(anchorIndex);
    const lang = this.lang;

    if (this.open) this.close(false);
    // The editor's other overlays close first (the selection toolbar, the insert menus, the link tools, the
    // node toolbar), each through the closer it registered. No Escape is sent to the window: the workbench
    // answers one too (the docked agent panel closes on it).
    openingOverlay(this.host, "block-menu");

    const overlay = document.createElement("div");
    overlay.className = "editor-block-menu-target-overlay block-menu-target";
    overlay.setAttribute("role", "status");
    overlay.setAttribute("aria-label", blockStateText("menu-target", lang));
    document.body.appendChild(overlay);
    const open: OpenMenu = { targets, indices: all, anchorPos: blockStart(doc, anchorIndex), currentType: blockTypeOfNode(anchorNode), overlay, marked: false, foldedTarget, loneHeading: foldedTarget && chosen.length === 1 };
    this.open = open;
    const status = this.status();
    if (status) status.textContent = blockStateText("menu-target", lang);
    this.render(blockMenuPosition(anchorRect, { width: window.innerWidth, height: window.innerHeight }));
    // The menu is drawn first. The target's state (a transaction over the whole, possibly long, document)
    // and the outline (a layout read) follow once it is painted; two frames later the search field takes
    // the keys.
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (this.open !== open) return;
        this.placeOverlay();
        open.marked = true;
        this.redraw();
      }, 0),
    );
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const menu = this.container?.querySelector<HTMLElement>(".editor-block-menu");
        if (!menu || this.open !== open) return;
        const field = menu.querySelector<HTMLElement>(".editor-block-menu__search") ?? menu.querySelector<HTMLElement>("button:not([disabled])");
        field?.focus({ preventScroll: true });
      }),
    );
    return true;
  }

  private placeOverlay(): void {
    const open = this.open;
    if (!open) return;
    const rects: DOMRect[] = [];
    const { doc } = this.view.state;
    const list = liveList(doc, open.targets.list);
    if (list) {
      for (const pos of list.positions) {
        const dom = this.view.nodeDOM(pos);
        if (dom instanceof HTMLElement) rects.push(dom.getBoundingClientRect());
      }
    } else {
      // Found again: the editor's own changes may have moved the blocks since the menu opened.
      for (const i of currentIndices(doc, open.targets.nodes) ?? []) {
        const dom = this.view.nodeDOM(blockStart(doc, i));
        if (dom instanceof HTMLElement) rects.push(dom.getBoundingClientRect());
      }
    }
    if (!rects.length) {
      open.overlay.hidden = true;
      return;
    }
    const left = Math.min(...rects.map((r) => r.left)) - 4;
    const right = Math.max(...rects.map((r) => r.right)) + 4;
    const top = Math.min(...rects.map((r) => r.top)) - 2;
    const bottom = Math.max(...rects.map((r) => r.bottom)) + 2;
    Object.assign(open.overlay.style, { left: `${left}px`, top: `${top}px`, width: `${right - left}px`, height: `${bottom - top}px` });
  }

  private ensureRoot(): Root {
    if (!this.container) {
      this.container = document.createElement("div");
      this.container.className = "editor-block-menu-layer";
      (this.host.closest(".editor-canvas") ?? this.host.parentElement ?? document.body).appendChild(this.container);
    }
    if (!this.root) this.root = createRoot(this.container);
    return this.root;
  }

  private render(at: { left: number; top: number }): void {
    const open = this.open;
    if (!open) return;
    const { doc } = this.view.state;
    const indices = open.indices;
    const lang = this.lang;
    const list = open.targets.list;
    // A lone folded heading counts, converts and moves as the heading the user chose.
    const chosen = open.loneHeading ? [indices[0]] : indices;
    const single = chosen.length === 1 ? doc.child(chosen[0]) : null;
    const snapshot = list ? snapshotList(doc, list.listPos) : null;
    const availability = list ? listLevelAvailability(snapshot, list.ids) : null;
    const canConvert = !!list || (!!single && canConvertBlock(single));
    const model = blockMenuModel({
      canConvert,
      currentType: open.currentType,
      selectionCount: list ? list.ids.length : chosen.length,
      lang,
      listHierarchyAvailability: availability,
    });
    const source = insertSource();
    const moveOk = (dir: "up" | "down") =>
      list ? listItemsAction(this.view.state, list, dir === "up" ? "move-up" : "move-down") !== null : open.loneHeading
          ? moveBlocksBy(this.view.state, chosen, dir, this.newDocument) !== null
          : canMoveBlocks(doc, indices, dir, this.newDocument);
    const root = this.ensureRoot();
    flushSync(() =>
      root.render(
        <BlockMenu
          key={this.version}
          lang={lang}
          platform={navigator.platform}
          view={{
            left: at.left,
            top: at.top,
            count: list ? list.ids.length : chosen.length,
            model,
            canMoveUp: moveOk("up"),
            canMoveDown: moveOk("down"),
            canImageSideBySide: !list && joinImagesIntoRow(this.view.state, indices) !== null,
            listTargets: !!list,
          }}
          commands={source.commands}
          groups={source.groups(lang)}
          TablePicker={source.TablePicker}
          onAction={(id) => this.runBlockAction(id)}
          onInsert={(id, size) => this.addBelow(id, size)}
          onClose={(reason) => (reason === "escape" ? this.escape() : this.close(true))}
          bounds={{ width: window.innerWidth, height: window.innerHeight }}
        />,
      ),
    );
  }

  // ---- closing ----

  // `withTransaction`: the caller dispatches a transaction right after, which takes the target's state away
  // with it; otherwise a transaction of its own does, when the state was drawn.
  close(refocus = false, withTransaction = false): void {
    const open = this.open;
    if (!open) return;
    this.open = null;
    open.overlay.remove();
    const status = this.status();
    if (status) status.textContent = "";
    const root = this.root;
    if (root) {
      // Closing can be asked for from inside the menu's own event handler.
      try {
        flushSync(() => root.render(null));
      } catch {
        queueMicrotask(() => root.render(null));
      }
    }
    if (open.marked && !withTransaction) this.redraw();
    if (refocus) this.focusEditor();
  }

  private escape(): void {
    const open = this.open;
    const anchor = open ? currentIndices(this.view.state.doc, [open.targets.nodes[0]]) : null;
    blockHandleOf(this.view)?.clearBlockSelection();
    this.close();
    if (anchor) {
      const { doc } = this.view.state;
      const at = Math.min(blockStart(doc, anchor[0]) + 1, doc.content.size);
      this.view.dispatch(this.view.state.tr.setSelection(Selection.near(doc.resolve(at))).scrollIntoView());
    }
    this.focusEditor();
  }

  private focusEditor(): void {
    (this.view.dom as HTMLElement).focus({ preventScroll: true });
    this.view.focus();
  }

  // ---- actions ----

  // Performs one action on the open menu's targets, then closes the menu. True when the document changed
  // (or, for copy, the clipboard took the text).
  runBlockAction(id: BlockActionId): boolean {
    const open = this.open;
    if (!open) return false;
    const lang = this.lang;
    const failed = () => this.notice("error", pick(lang, "Block action failed", "区块操作没有完成"), 2600);
    let ok = false;
    let clearSelection = false;
    try {
      const state = this.view.state;
      const { doc } = state;
      const list = open.targets.list ? liveList(doc, open.targets.list) : null;
      const indices = liveIndices(doc, open.targets, this.newDocument);
      if (id === "list-lift" || id === "list-sink") {
        const tr = list ? listLevel(state, list, id === "list-lift" ? "lift" : "sink") : null;
        if (tr) {
          this.close(false, true);
          this.view.dispatch(tr);
          ok = clearSelection = true;
        } else this.notice("error", pick(lang, "This list level can no longer be changed", "当前列表层级已无法更改"), 2600);
      } else if (open.targets.list) {
        // Chosen list items: the list must still be the one the menu opened on.
        if (!list) failed();
        else if (id === "copy") ok = this.copy(listItemsMarkdown(state, list, this.serializer()), list.ids.length);
        else if (id === "delete" || id === "duplicate" || id === "move-up" || id === "move-down") ok = this.apply(listItemsAction(state, list, id), failed);
        else if ((CONVERSION_TARGETS as readonly string[]).includes(id)) ok = this.apply(convertListItems(state, list, id as ConversionTarget), failed);
        else failed();
        clearSelection = ok;
      } else if (!indices) {
        // The blocks changed under the menu: nothing is touched.
        if (id === "move-up" || id === "move-down") this.notice("error", pick(lang, "Couldn't move this block", "区块移动没有完成"), 2600);
        else if (id === "copy") this.notice("error", pick(lang, "Couldn't copy block", "区块复制失败"), 2600);
        else failed();
      } else if (id === "copy") {
        ok = this.copy(blocksMarkdown(doc, indices, this.serializer(), open.foldedTarget), indices.length);
      } else if (id === "duplicate") {
        ok = this.apply(duplicateBlocks(state, indices), failed);
      } else if (id === "delete") {
        ok = this.apply(deleteBlocks(state, indices), failed);
      } else if (id === "image-side-by-side") {
        ok = this.apply(joinImagesIntoRow(state, indices), failed);
        if (ok) this.notice("success", pick(lang, "Images placed in one row", "已放到同一排"), 1500);
      } else if (id === "move-up" || id === "move-down") {
        ok = this.apply(moveBlocksBy(state, open.loneHeading ? [indices[0]] : indices, id === "move-up" ? "up" : "down", this.newDocument), () =>
          this.notice("error", pick(lang, "Couldn't move this block", "区块移动没有完成"), 2600),
        );
      } else if ((CONVERSION_TARGETS as readonly string[]).includes(id)) {
        // The current kind stays as it is; a conversion rebuilds the block through the block conversions.
        if ((indices.length === 1 || open.loneHeading) && id === open.currentType) ok = true;
        else ok = this.apply(convertBlocks(state, open.loneHeading ? [indices[0]] : indices, id as ConversionTarget), failed);
      } else {
        failed();
      }
      if (ok && indices && indices.length > 1) clearSelection = true;
    } catch {
      failed();
      ok = false;
    }
    if (clearSelection) blockHandleOf(this.view)?.clearBlockSelection();
    this.close();
    this.focusEditor();
    return ok;
  }

  private apply(tr: Transaction | null, onFail: () => void): boolean {
    if (!tr) {
      onFail();
      return false;
    }
    // On a long document every transaction costs: the action's own one also clears the target's state.
    this.close(false, true);
    this.view.dispatch(tr);
    return true;
  }

  private copy(markdown: string | null, count: number): boolean {
    const lang = this.lang;
    const fail = () => this.notice("error", pick(lang, "Couldn't copy block", "区块复制失败"), 2600);
    if (markdown === null) {
      fail();
      return false;
    }
    const path = documentPaths.get(this.host);
    void copyText(path ? rebaseRelativeImages(markdown, path) : markdown).then((done) => {
      if (!done) return fail();
      this.notice("success", count > 1 ? pick(lang, `${count} blocks copied`, `已复制 ${count} 个区块`) : pick(lang, "Block copied", "区块已复制"), 1500);
    });
    return true;
  }

  // Add below: an empty line after the last target block (found again by identity), filled by the insert
  // command. A table with a size, and columns, are built at the position itself.
  addBelow(id: string, size?: TableSize): boolean {
    const open = this.open;
    if (!open) return false;
    const lang = this.lang;
    const source = insertSource();
    const pos = belowPosition(this.view.state.doc, open.targets, this.newDocument);
    if (pos === null) {
      this.notice("error", pick(lang, "The target block changed; nothing was inserted", "目标区块已变化，未插入内容"), 2600);
      this.close();
      this.focusEditor();
      return false;
    }
    const failed = () => this.notice("error", pick(lang, "This block couldn't be inserted", "这个区块没有插入成功"), 2400);
    // A table is always given its size here: the menu's own picker chose it, else the usual 3 × 3.
    const sized = id === "table" ? (size ?? { rows: 3, columns: 3 }) : size;
    let line: ProseNode | null = null;
    let ok = false;
    try {
      if (id !== "table" && id !== "columns") {
        const tr = insertEmptyLine(this.view.state, pos);
        if (!tr) throw new Error("no line");
        this.close(false, true);
        this.view.dispatch(tr);
        line = this.view.state.doc.nodeAt(pos);
      }
      this.close();
      ok = source.run(this.view, id, pos, sized);
    } catch {
      this.close();
      failed();
      ok = false;
    }
    if (ok) blockHandleOf(this.view)?.clearBlockSelection();
    // A command that did not run leaves no empty line behind.
    else if (line && this.view.state.doc.nodeAt(pos) === line) this.view.dispatch(this.view.state.tr.delete(pos, pos + line.nodeSize).setMeta("addToHistory", false));
    this.focusEditor();
    return ok;
  }

  // ---- the handle and the keys ----

  private onRequest = (event: CustomEvent<BlockMenuRequest>): void => {
    const r = event.detail;
    if (!r) return;
    this.openBlockMenu(r.index, { right: r.rect.right, top: r.rect.top }, r.indices, r.list);
  };

  // The blocks a key command acts on: the selected blocks (for the menu, only when there are several),
  // else the caret's block.
  private keyTargets(atLeast = 1): number[] {
    const selected = blockHandleOf(this.view)?.selectedIndices() ?? [];
    if (selected.length >= atLeast) return selected;
    const { doc, selection } = this.view.state;
    if (doc.childCount === 0) return [];
    return [Math.min(doc.resolve(selection.from).index(0), doc.childCount - 1)];
  }

  private onKeyDown = (event: KeyboardEvent): void => {
    if (event.defaultPrevented || event.repeat) return;
    if (event.target instanceof Element && (event.target.closest(".cm-editor") || event.target.closest(".editor-block-menu"))) return;
    const composing = this.view.composing || compositionOf(this.view).composing || event.isComposing;
    const facts = { key: event.key, code: event.code, ctrlKey: event.ctrlKey, metaKey: event.metaKey, shiftKey: event.shiftKey, altKey: event.altKey, composing };
    if (blockMenuHotkey(facts)) {
      event.preventDefault();
      event.stopPropagation();
      this.openFromKeys();
      return;
    }
    if (composing || event.altKey) return;
    const { state } = this.view;
    const command = classifyBlockKey(facts, state.selection.empty);
    if (command === "duplicate") {
      event.preventDefault();
      event.stopPropagation();
      this.duplicateByKey();
      return;
    }
    if (command === "move-up" || command === "move-down") {
      const indices = this.keyTargets();
      if (indices.some((i) => isProtectedIndex(state.doc, i, this.newDocument))) return;
      const tr = moveBlocksBy(state, indices, command === "move-up" ? "up" : "down", this.newDocument);
      // Nothing to move: the key is the editor's.
      if (!tr) return;
      event.preventDefault();
      event.stopPropagation();
      this.view.dispatch(tr);
      blockHandleOf(this.view)?.clearBlockSelection();
      this.notice("success", command === "move-up" ? pick(this.lang, "Block moved up", "区块已上移") : pick(this.lang, "Block moved down", "区块已下移"), 1600);
      return;
    }
    const { $from, $to } = state.selection;
    const selectAll = shouldSelectTextblock({
      ...facts,
      blockSelection: blockHandleOf(this.view)?.hasSelection() ?? false,
      inOneTextblock: $from.parent.isTextblock && $from.sameParent($to),
      textblockSize: $from.parent.content.size,
      coversTextblock: state.selection.from === $from.start() && state.selection.to === $from.end(),
    });
    if (selectAll) {
      const tr = textblockSelection(state);
      if (!tr) return;
      event.preventDefault();
      event.stopPropagation();
      this.view.dispatch(tr);
    }
  };

  private openFromKeys(): void {
    const indices = this.keyTargets(2);
    if (!indices.length) return;
    const anchorIndex = indices[0];
    const { doc } = this.view.state;
    const dom = this.view.nodeDOM(blockStart(doc, anchorIndex));
    const box = dom instanceof HTMLElement ? dom.getBoundingClientRect() : (this.view.dom as HTMLElement).getBoundingClientRect();
    this.openBlockMenu(anchorIndex, hotkeyAnchor({ left: box.left, top: box.top }), indices, null);
  }

  private duplicateByKey(): void {
    const lang = this.lang;
    const fail = () => this.notice("error", pick(lang, "Couldn't duplicate this block", "区块副本没有创建成功"), 2600);
    try {
      const { state } = this.view;
      const indices = this.keyTargets();
      if (!indices.length || indices.some((i) => isProtectedIndex(state.doc, i, this.newDocument))) return fail();
      const tr = duplicateBlocks(state, indices);
      if (!tr) return fail();
      this.view.dispatch(tr);
      blockHandleOf(this.view)?.clearBlockSelection();
      const n = indices.length;
      this.notice("success", pick(lang, n === 1 ? `${n} block duplicated` : `${n} blocks duplicated`, `已创建 ${n} 个区块副本`), 1600);
    } catch {
      fail();
    }
  }
}

// The plugin's state counts the edits that enter history.
export const blockMenuKey = new PluginKey<number>("vesk-block-menu");

export const blockMenuPlugin = $prose((ctx: Ctx) => {
  let current: BlockMenuController | null = null;
  return new Plugin({
    key: blockMenuKey,
    state: {
      init: () => 0,
      // Fix-ups other plugins append to a transaction are not the user's edits.
      apply: (tr, edits: number) => (tr.docChanged && tr.getMeta("addToHistory") !== false && !tr.getMeta("appendedTransaction") ? edits + 1 : edits),
    },
    props: {
      decorations: (state) => current?.decorations(state) ?? DecorationSet.empty,
    },
    view: (view) => {
      const controller = new BlockMenuController(view, () => {
        try {
          return ctx.get(serializerCtx);
        } catch {
          return null;
        }
      });
      current = controller;
      return {
        update: (v, prev) => controller.update(v, prev),
        destroy: () => {
          controller.destroy();
          if (current === controller) current = null;
        },
      };
    },
  });
});

