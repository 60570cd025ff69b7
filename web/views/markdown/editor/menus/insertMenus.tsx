// The slash menu and the add-block menu on one editor. Typed characters reach the editor as transactions and
// raise no input event, so the slash trigger is checked from the view's update (and from the DOM events that
// move the caret), at most once per animation frame. Keys are taken at window level, ahead of the editor and
// of the framework's own slash menu, which stays hidden while this one shows.

import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import type { MilkdownPlugin } from "@milkdown/kit/ctx";
import { Plugin, PluginKey } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { $prose } from "@milkdown/kit/utils";
import { activeOverlayKind } from "./overlayKind";
import { openingOverlay, registerOverlay } from "./overlays";
import { slashMenuIndex } from "./menuKeys";
import { tableSizeKey } from "./TableSizePicker";
import { BrowseMenu, SlashMenu, type BrowseView, type MenuCallbacks, type PickerState, type SlashView } from "./insertMenuViews";
import {
  ALL_CAPABILITIES,
  blockEditMenuLabel,
  DEFAULT_TABLE_SIZE,
  executeInsertCommand,
  insertCommandIcon,
  insertCommands,
  INSERT_CATEGORIES,
  insertGroupTitle,
  isCommandAvailable,
  placeBrowseMenu,
  placeSlashMenu,
  rankInsertCommands,
  runInsertCommand,
  setInsertContext,
  slashQueryAt,
  type InsertContext,
  type InsertHooks,
} from "./insertCatalogue";
import "./insertMenus.css";

// ---- the view's update schedules the check ----

const updateListeners = new WeakMap<EditorView, (docChanged: boolean) => void>();

/** Tells the menus of a view that its state changed; costs one map lookup per transaction. */
export const slashCheckPlugin: MilkdownPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("vesk-slash-check"),
      view: () => ({
        update: (view, prev) => updateListeners.get(view)?.(view.state.doc !== prev.doc),
      }),
    }),
);

// ---- the framework's block-edit menu, fed from the catalogue ----

interface GroupBuilderLike {
  clear(): unknown;
  addGroup(key: string, label: string): { addItem(key: string, item: { label: string; icon: string; onRun?: (ctx: unknown) => void }): unknown };
}

const hooksByHost = new WeakMap<HTMLElement, InsertHooks>();

/** The block-edit menu's groups: the catalogue by category, each item running the command on the editor of `host`. */
export function buildBlockEditMenu(lang: string, getView: () => EditorView | null, host: HTMLElement | null = null) {
  return (builder: GroupBuilderLike) => {
    builder.clear();
    for (const category of INSERT_CATEGORIES) {
      const commands = insertCommands.filter((c) => c.category === category && isCommandAvailable(c, ALL_CAPABILITIES));
      if (commands.length === 0) continue;
      const group = builder.addGroup(category, insertGroupTitle(category, lang));
      for (const command of commands) {
        group.addItem(command.id, {
          label: blockEditMenuLabel(command, lang),
          icon: insertCommandIcon(command),
          onRun: () => {
            const view = getView();
            if (view) executeInsertCommand(view, command.id, ALL_CAPABILITIES, (host && hooksByHost.get(host)) || {});
          },
        });
      }
    }
  };
}

// ---- the controller ----

export interface InsertMenuOptions {
  lang: string;
  newDocument: boolean;
  showNotice(kind: "error", text: string, durationMs: number): void;
  refocusEditor(): void;
  /** The rich-link dialog and layout creation the commands end in, where the editor has them. */
  hooks?: InsertHooks;
}

export interface InsertMenus {
  /** Checks the slash trigger now (tests, and keys that arrive while a check is pending). */
  checkNow(): void;
  openBrowse(pos: number, anchor: { left: number; top: number; bottom: number }): void;
  closeAll(): void;
  /** Gives the commands their rich-link dialog and layout creation once those exist. */
  provideHooks(hooks: InsertHooks): void;
  destroy(): void;
}

// Frames, or a frame's time where there are none (tests without a renderer).
const requestFrame = (fn: () => void): number =>
  typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => fn()) : (setTimeout(fn, 16) as unknown as number);
const cancelFrame = (id: number): void => (typeof cancelAnimationFrame === "function" ? cancelAnimationFrame(id) : clearTimeout(id));

/** Whether the block handle's "+" may add a block at top-level block `index`: an empty paragraph, not a new document's first block. */
export function canAddBlockAt(doc: ProseNode, index: number, newDocument: boolean): boolean {
  if (!Number.isInteger(index) || index < 0 || index >= doc.childCount) return false;
  const node = doc.child(index);
  return node.type.name === "paragraph" && node.content.size === 0 && !(newDocument && index === 0);
}

const menusByView = new WeakMap<EditorView, InsertMenus>();

/** The insert menus attached to `view` (the block menu's Add below and tests reach them through it). */
export function insertMenusOf(view: EditorView): InsertMenus | null {
  return menusByView.get(view) ?? null;
}

const ADD_REPEAT_MS = 800;
const IME_ENTER_MS = 50;

export function attachInsertMenus(host: HTMLElement, view: EditorView, options: InsertMenuOptions): InsertMenus {
  const { lang, newDocument } = options;
  const canvas = (host.closest(".editor-canvas") as HTMLElement | null) ?? host.parentElement ?? host;
  const container = document.createElement("div");
  container.className = "editor-insert-menus";
  canvas.appendChild(container);
  const root: Root = createRoot(container);
  const editable = view.dom as HTMLElement;
  const hooks: InsertHooks = { ...options.hooks };
  hooksByHost.set(host, hooks);

  let slash: SlashView | null = null;
  let browse: BrowseView | null = null;
  let picker: PickerState | null = null;
  let frame = 0;
  let destroyed = false;
  let composing = false;
  let compositionEndedAt = -Infinity;
  let lastBrowseOpen = -Infinity;
  let dismissed: { line: number; query: string } | null = null;

  const context: InsertContext = {
    lang,
    newDocument,
    hooks,
    openTablePicker: (source, pos) => {
      if (source === "below") return;
      picker = { source, pos, value: { ...DEFAULT_TABLE_SIZE } };
      render();
    },
    closeInsertMenus: () => {
      closeSlash();
      closeBrowse(false);
    },
    closeTablePicker: () => {
      picker = null;
      render();
    },
    composing: () => composing || view.composing,
    showNotice: options.showNotice,
  };
  const removeContext = setInsertContext(view, context);

  const run = (id: string, source: "slash" | "browse") => {
    const pos = source === "browse" ? browse?.pos : undefined;
    runInsertCommand(view, id, source, pos);
  };

  const cb: MenuCallbacks = {
    run,
    setActive(index) {
      if (slash && slash.activeIndex !== index) {
        slash = { ...slash, activeIndex: index };
        render();
        setAria(true);
      } else if (browse && browse.activeIndex !== index) {
        browse = { ...browse, activeIndex: index };
        render();
      }
    },
    picker: {
      change(size) {
        if (!picker || (picker.value.rows === size.rows && picker.value.columns === size.columns)) return;
        picker = { ...picker, value: size };
        render();
      },
      select(size) {
        if (!picker) return;
        const { source, pos } = picker;
        runInsertCommand(view, "table", source, pos, size);
      },
      cancel() {
        cancelPicker();
      },
    },
    closeBrowse: () => closeBrowse(true),
    browseKey(e) {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        closeBrowse(true);
        return;
      }
      if (!["ArrowUp", "ArrowDown", "Home", "End"].includes(e.key) || picker) return;
      const items = [...container.querySelectorAll<HTMLElement>(".editor-browse-insert-menu [role=menuitem]")];
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = e.key === "Home" ? 0 : e.key === "End" ? items.length - 1 : Math.min(items.length - 1, Math.max(0, at + (e.key === "ArrowUp" ? -1 : 1)));
      e.preventDefault();
      items[next]?.focus();
    },
  };

  function render(): void {
    if (destroyed) return;
    const ui = (
      <>
        {slash && <SlashMenu lang={lang} state={slash} picker={picker?.source === "slash" ? picker : null} cb={cb} />}
        {browse && <BrowseMenu lang={lang} state={browse} picker={picker?.source === "browse" ? picker : null} cb={cb} />}
      </>
    );
    flushSync(() => root.render(ui));
  }

  // The framework's own slash menu stays hidden while this one shows, and while a composition runs on a "/" line.
  function suppressLibraryMenu(on: boolean): void {
    for (const el of canvas.querySelectorAll(".milkdown-slash-menu")) {
      if (on) el.setAttribute("data-vesk-suppressed", "");
      else el.removeAttribute("data-vesk-suppressed");
    }
  }

  function setAria(open: boolean): void {
    if (open) {
      editable.setAttribute("aria-haspopup", "listbox");
      editable.setAttribute("aria-controls", "vesk-slash-command-menu");
      editable.setAttribute("aria-expanded", "true");
      const active = slash?.results[slash.activeIndex];
      if (active) editable.setAttribute("aria-activedescendant", `vesk-slash-command-${active.id}`);
      else editable.removeAttribute("aria-activedescendant");
    } else {
      editable.setAttribute("aria-expanded", "false");
      editable.removeAttribute("aria-activedescendant");
    }
  }

  function closeSlash(): void {
    if (picker?.source === "slash") picker = null;
    const wasOpen = !!slash;
    slash = null;
    host.classList.remove("has-slash-insert-menu");
    if (wasOpen) setAria(false);
    if (!(composing && lineStartsWithSlash())) suppressLibraryMenu(false);
    if (wasOpen) render();
  }

  function closeBrowse(refocus: boolean): void {
    if (!browse) return;
    if (picker?.source === "browse") picker = null;
    browse = null;
    render();
    if (refocus) options.refocusEditor();
  }

  function cancelPicker(): void {
    if (!picker) return;
    const source = picker.source;
    picker = null;
    render();
    const menu = source === "slash" ? "#vesk-slash-command-menu" : ".editor-browse-insert-menu";
    const table = container.querySelector<HTMLElement>(`${menu} [data-insert-command="table"]`);
    if (source === "browse") table?.focus();
    else if (slash) {
      const i = slash.results.findIndex((c) => c.id === "table");
      if (i >= 0) {
        slash = { ...slash, activeIndex: i };
        render();
        setAria(true);
      }
    }
  }

  function lineStartsWithSlash(): boolean {
    const $from = view.state.selection.$from;
    const first = $from.parent.firstChild;
    return !!first?.isText && /^\s*\//.test(first.text!.slice(0, 64));
  }

  // ---- the check ----

  function evaluate(): void {
    frame = 0;
    if (destroyed) return;
    const found = slashQueryAt(view.state, composing || view.composing, newDocument);
    if (!found) {
      dismissed = null;
      if (slash) closeSlash();
      else if (composing && lineStartsWithSlash()) suppressLibraryMenu(true);
      else suppressLibraryMenu(false);
      return;
    }
    // A menu closed by Escape stays closed, and the framework's own stays hidden, until the query changes.
    const line = view.state.selection.$from.start();
    if (dismissed && dismissed.line === line && dismissed.query === found.query) return;
    dismissed = null;
    const other = activeOverlayKind(canvas);
    if (!slash && other !== null && other !== "slash-menu") return;
    let caret: { left: number; top: number; bottom: number };
    try {
      caret = view.coordsAtPos(view.state.selection.head);
    } catch {
      return;
    }
    const hostBox = host.getBoundingClientRect();
    const place = placeSlashMenu(hostBox, caret, window.innerHeight);
    const results = rankInsertCommands(found.query, lang);
    const sameQuery = slash?.query === found.query;
    const activeIndex = sameQuery ? Math.max(0, Math.min(slash!.activeIndex, results.length - 1)) : 0;
    const opening = !slash;
    slash = { query: found.query, left: place.left, top: place.top, width: place.width, placement: place.placement, groupMaxHeight: place.groupMaxHeight, activeIndex, results };
    if (opening) {
      openingOverlay(host, "slash-menu");
      closeBrowse(false);
      host.classList.add("has-slash-insert-menu");
    }
    suppressLibraryMenu(true);
    render();
    setAria(true);
  }

  function schedule(): void {
    if (frame || destroyed) return;
    frame = requestFrame(evaluate);
  }

  function checkNow(): void {
    if (frame) cancelFrame(frame);
    evaluate();
  }

  updateListeners.set(view, (docChanged) => {
    // A document change closes the add-block menu: its empty line may be gone.
    if (docChanged && browse) closeBrowse(false);
    schedule();
  });
  const unregister = registerOverlay(host, "slash-menu", () => closeSlash());
  const unregisterBrowse = registerOverlay(host, "insert-menu", () => closeBrowse(false));

  // ---- keys ----

  const onKey = (e: KeyboardEvent) => {
    if (destroyed) return;
    if (frame && ["Enter", "Escape", "ArrowUp", "ArrowDown", "Home", "End"].includes(e.key)) checkNow();
    if (!slash) return;
    const stop = () => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    if (picker?.source === "slash") {
      // The grid handles its own keys while it has the focus.
      if (container.contains(document.activeElement) && document.activeElement?.closest(".editor-table-size-picker__grid")) return;
      const next = tableSizeKey(picker.value, e.key);
      if (next === null) return;
      stop();
      if (next === "select") cb.picker.select(picker.value);
      else if (next === "cancel") cancelPicker();
      else cb.picker.change(next);
      return;
    }
    switch (e.key) {
      case "ArrowUp":
      case "ArrowDown":
      case "Home":
      case "End": {
        stop();
        const activeIndex = slashMenuIndex(slash.activeIndex, e.key, slash.results.length);
        if (activeIndex !== slash.activeIndex) {
          slash = { ...slash, activeIndex };
          render();
          setAria(true);
          container.querySelector(`#vesk-slash-command-${slash.results[activeIndex].id}`)?.scrollIntoView?.({ block: "nearest" });
        }
        return;
      }
      case "Enter": {
        stop();
        const imeEnter = e.isComposing || composing || view.composing || performance.now() - compositionEndedAt < IME_ENTER_MS;
        const active = slash.results[slash.activeIndex];
        if (imeEnter || !active) return;
        run(active.id, "slash");
        return;
      }
      case "Escape":
        stop();
        dismissed = { line: view.state.selection.$from.start(), query: slash.query };
        closeSlash();
        suppressLibraryMenu(true);
        return;
    }
  };
  window.addEventListener("keydown", onKey, true);

  const onPointerDown = (e: PointerEvent) => {
    if (!slash) return;
    const target = e.target instanceof Node ? e.target : null;
    if (target && (host.contains(target) || container.contains(target))) return;
    closeSlash();
  };
  window.addEventListener("pointerdown", onPointerDown, true);

  const onCompositionStart = () => {
    composing = true;
    if (slash) closeSlash();
    if (lineStartsWithSlash()) suppressLibraryMenu(true);
  };
  const onCompositionEnd = () => {
    composing = false;
    compositionEndedAt = performance.now();
    schedule();
  };
  const onSelectionChange = () => {
    if (document.activeElement && editable.contains(document.activeElement)) schedule();
  };
  editable.addEventListener("compositionstart", onCompositionStart);
  editable.addEventListener("compositionend", onCompositionEnd);
  editable.addEventListener("input", schedule);
  editable.addEventListener("keyup", schedule);
  document.addEventListener("selectionchange", onSelectionChange);
  host.addEventListener("scroll", schedule, { passive: true });
  window.addEventListener("resize", schedule);

  // ---- the add-block menu from the block handle's "+" ----

  function addItemOf(target: EventTarget | null): HTMLElement | null {
    if (!(target instanceof Element)) return null;
    const item = target.closest<HTMLElement>(".milkdown-block-handle > .operation-item");
    if (!item || item.parentElement!.querySelector(":scope > .operation-item") !== item) return null;
    return host.contains(item) ? item : null;
  }

  /** The empty top-level paragraph at `y`, where "+" may add a block, or null. */
  function emptyLineAt(y: number): number | null {
    const box = editable.getBoundingClientRect();
    const hit = view.posAtCoords({ left: box.left + Math.min(24, box.width / 2), top: y });
    if (!hit) return null;
    const $pos = view.state.doc.resolve(hit.inside >= 0 ? hit.inside : hit.pos);
    if ($pos.depth < 1 && !view.state.doc.nodeAt(hit.pos)) return null;
    const index = $pos.depth >= 1 ? $pos.index(0) : view.state.doc.resolve(hit.pos).index(0);
    if (index >= view.state.doc.childCount) return null;
    let pos = 0;
    for (let i = 0; i < index; i++) pos += view.state.doc.child(i).nodeSize;
    return canAddBlockAt(view.state.doc, index, newDocument) ? pos : null;
  }

  function refreshAddItem(): void {
    const item = host.querySelector<HTMLElement>(".milkdown-block-handle > .operation-item");
    if (!item) return;
    const box = item.getBoundingClientRect();
    const allowed = box.height > 0 && emptyLineAt(box.top + box.height / 2) !== null;
    item.classList.toggle("is-add-hidden", !allowed);
    item.setAttribute("aria-hidden", allowed ? "false" : "true");
    item.tabIndex = allowed ? 0 : -1;
  }

  let addFrame = 0;
  const scheduleAddItem = () => {
    if (addFrame || destroyed) return;
    addFrame = requestFrame(() => {
      addFrame = 0;
      refreshAddItem();
    });
  };

  let pressed: { item: HTMLElement; kind: "pointer" | "mouse" } | null = null;
  function activateAdd(item: HTMLElement, y?: number): void {
    const now = performance.now();
    if (now - lastBrowseOpen < ADD_REPEAT_MS && now >= lastBrowseOpen) return;
    const box = item.getBoundingClientRect();
    const pos = emptyLineAt(y ?? box.top + box.height / 2);
    if (pos === null) return;
    lastBrowseOpen = now;
    openBrowse(pos, box);
  }
  const swallow = (e: Event) => {
    e.preventDefault();
    e.stopPropagation();
  };
  const onAddPointer = (e: Event) => {
    const item = addItemOf(e.target);
    if (!item) return;
    swallow(e);
    const kind = e.type.startsWith("pointer") ? "pointer" : "mouse";
    if (e.type === "pointerdown" || e.type === "mousedown") {
      if ((e as MouseEvent).button === 0) pressed = { item, kind };
      return;
    }
    if (e.type === "pointerup" || e.type === "mouseup") {
      const same = pressed && pressed.item === item && pressed.kind === kind && (e as MouseEvent).button === 0;
      pressed = null;
      if (same) activateAdd(item, (e as MouseEvent).clientY);
      return;
    }
    if (e.type === "click") activateAdd(item, (e as MouseEvent).clientY);
  };
  const onAddKey = (e: KeyboardEvent) => {
    const item = addItemOf(e.target);
    if (!item || (e.key !== "Enter" && e.key !== " ")) return;
    swallow(e);
    activateAdd(item);
  };
  const addEvents = ["pointerdown", "pointerup", "mousedown", "mouseup", "click"] as const;
  addEvents.forEach((name) => host.addEventListener(name, onAddPointer, true));
  host.addEventListener("keydown", onAddKey, true);
  host.addEventListener("pointermove", scheduleAddItem, { passive: true });
  host.addEventListener("scroll", scheduleAddItem, { passive: true });

  function openBrowse(pos: number, anchor: { left: number; top: number; bottom: number }): void {
    openingOverlay(host, "insert-menu");
    closeSlash();
    picker = null;
    const place = placeBrowseMenu(host.getBoundingClientRect(), anchor, window.innerHeight);
    browse = { pos, left: place.left, top: place.top, width: place.width, placement: place.placement, groupMaxHeight: place.groupMaxHeight, activeIndex: 0 };
    render();
    container.querySelector<HTMLElement>(".editor-browse-insert-menu [role=menuitem]")?.focus({ preventScroll: true });
  }

  const menus: InsertMenus = {
    checkNow,
    openBrowse,
    closeAll() {
      closeSlash();
      closeBrowse(false);
    },
    provideHooks(more) {
      Object.assign(hooks, more);
    },
    destroy() {
      destroyed = true;
      if (frame) cancelFrame(frame);
      if (addFrame) cancelFrame(addFrame);
      updateListeners.delete(view);
      hooksByHost.delete(host);
      removeContext();
      unregister();
      unregisterBrowse();
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onPointerDown, true);
      editable.removeEventListener("compositionstart", onCompositionStart);
      editable.removeEventListener("compositionend", onCompositionEnd);
      editable.removeEventListener("input", schedule);
      editable.removeEventListener("keyup", schedule);
      document.removeEventListener("selectionchange", onSelectionChange);
      host.removeEventListener("scroll", schedule);
      window.removeEventListener("resize", schedule);
      addEvents.forEach((name) => host.removeEventListener(name, onAddPointer, true));
      host.removeEventListener("keydown", onAddKey, true);
      host.removeEventListener("pointermove", scheduleAddItem);
      host.removeEventListener("scroll", scheduleAddItem);
      host.classList.remove("has-slash-insert-menu");
      suppressLibraryMenu(false);
      if (menusByView.get(view) === menus) menusByView.delete(view);
      const r = root;
      // React refuses to unmount a root while it renders; the unmount waits for the current task to end.
      setTimeout(() => {
        r.unmount();
        container.remove();
      }, 0);
    },
  };
  menusByView.set(view, menus);
  return menus;
}
