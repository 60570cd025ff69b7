// The selection toolbar wired to an editor: when it may show, where it goes when the library does not place
// it, and what its buttons do to the document (conversions, alignment, marks, links).

import type { EditorView } from "@milkdown/kit/prose/view";
import { alignParagraphs, alignmentState, compositionOf, type AlignmentValue } from "../alignment";
import { convertListPart, convertTopLevelBlocks, selectedBlockTypes, type ConversionTarget } from "../blockTypes";
import { applyFormatCommand, formatStateOf, type FormatCommand } from "../marks";
import { safeHttpHref } from "../urlRules";
import { closeOverlaysOf, registerOverlay } from "./overlays";
import { buildSelectionShell, createToolbarReadiness, labelSelectionToolbar, type SelectionShell, type ToolbarReadiness } from "./selectionShell";
import { activeOverlayKind } from "./overlayKind";
import { placeToolbarFallback, selectionTypeModel, syncSelectionFromDom } from "./selectionModel";
import "./selectionToolbar.css";

export interface SelectionToolbarDeps {
  getView(): EditorView | null;
  lang: string;
  newDocument: boolean;
  refocusEditor(): void;
}

const FALLBACK_DELAY_MS = 80;
const CLICK_SLOP_PX = 3;

export interface AttachedSelectionToolbar {
  shell: SelectionShell | null;
  readiness: ToolbarReadiness;
  // Hides the toolbar (another overlay takes over).
  dismiss(): void;
  dispose(): void;
}

const attached = new WeakMap<HTMLElement, AttachedSelectionToolbar>();

export function selectionToolbarOf(host: HTMLElement): AttachedSelectionToolbar | null {
  return attached.get(host) ?? null;
}

export function attachSelectionToolbar(host: HTMLElement, deps: SelectionToolbarDeps): AttachedSelectionToolbar {
  const { lang } = deps;
  const toolbar = (): HTMLElement | null => host.querySelector(".milkdown-toolbar");
  const canvas = host.closest(".editor-canvas");
  let remembered: { from: number; to: number } | null = null;
  let fallbackTimer: ReturnType<typeof setTimeout> | undefined;
  let press: { x: number; y: number } | null = null;
  let gone = false;

  const view = () => deps.getView();
  const remember = () => {
    const v = view();
    if (v && !v.state.selection.empty) remembered = { from: v.state.selection.from, to: v.state.selection.to };
  };
  const focusInToolbar = () => {
    const tb = toolbar();
    return !!tb && tb.contains(document.activeElement);
  };
  const restoreRemembered = (v: EditorView) => {
    if (!v.state.selection.empty || !remembered || !focusInToolbar()) return;
    const tr = syncSelectionFromDom(v.state, remembered.from, remembered.to);
    if (tr) v.dispatch(tr.setMeta("addToHistory", false));
  };

  const eligible = (): boolean => {
    const v = view();
    if (!v || compositionOf(v).composing) return false;
    const sel = document.getSelection();
    if (!sel || sel.rangeCount === 0 || sel.isCollapsed || !sel.anchorNode || !host.contains(sel.anchorNode)) return false;
    if (sel.toString().trim() === "") return false;
    const common = sel.getRangeAt(0).commonAncestorContainer;
    const el = common instanceof Element ? common : common.parentElement;
    if (el?.closest(".milkdown-code-block, .cm-editor")) return true;
    const kind = activeOverlayKind(canvas, common);
    return kind === null || kind === "link-toolbar" || kind === "link-tooltip";
  };

  const clearFallback = () => {
    clearTimeout(fallbackTimer);
    const tb = toolbar();
    if (tb?.getAttribute("data-vesk-fallback-position") === "true") {
      tb.setAttribute("data-show", "false");
      tb.removeAttribute("data-vesk-fallback-position");
      tb.style.removeProperty("left");
      tb.style.removeProperty("top");
    }
  };

  const runFallback = () => {
    const tb = toolbar();
    const v = view();
    if (!tb || !v || gone) return;
    const hidden = tb.hasAttribute("data-vesk-selection-hidden") || tb.getAttribute("aria-hidden") === "true" || tb.inert;
    const shown = tb.getAttribute("data-show") === "true" && host.classList.contains("selection-toolbar-ready") && !hidden;
    if (shown || !eligible()) return;
    const sel = document.getSelection();
    if (sel?.anchorNode && sel.focusNode) {
      try {
        const tr = syncSelectionFromDom(v.state, v.posAtDOM(sel.anchorNode, sel.anchorOffset), v.posAtDOM(sel.focusNode, sel.focusOffset));
        if (tr) v.dispatch(tr.setMeta("addToHistory", false));
      } catch {
        // A DOM point the editor cannot place leaves the editor selection as it is.
      }
    }
    if (v.state.selection.empty) return;
    tb.setAttribute("data-show", "true");
    tb.setAttribute("data-vesk-fallback-position", "true");
    let caret = { left: 0, top: 0, bottom: 0 };
    try {
      caret = v.coordsAtPos(v.state.selection.head);
    } catch {
      // Without coordinates the toolbar goes to the top left of the viewport.
    }
    const parent = (tb.offsetParent as HTMLElement | null) ?? host;
    const box = parent.getBoundingClientRect();
    const place = placeToolbarFallback(caret, box, { width: tb.offsetWidth, height: tb.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
    tb.style.left = `${place.left}px`;
    tb.style.top = `${place.top}px`;
  };

  let shell: SelectionShell | null = null;
  const setReady = (ready: boolean) => {
    const tb = toolbar();
    host.classList.toggle("selection-toolbar-ready", ready);
    if (tb) {
      tb.inert = !ready;
      tb.setAttribute("aria-hidden", String(!ready));
      if (ready) tb.removeAttribute("data-vesk-selection-hidden");
      else tb.setAttribute("data-vesk-selection-hidden", "true");
    }
    if (ready) {
      shell?.refresh();
      clearTimeout(fallbackTimer);
      fallbackTimer = setTimeout(runFallback, FALLBACK_DELAY_MS);
    } else {
      clearFallback();
      shell?.closeMenus(false);
    }
  };
  const readiness = createToolbarReadiness(eligible, setReady);
  setReady(false);

  // The toolbar never acts on the page title (nor on a new document's first block).
  const touchesProtected = (v: EditorView) => selectedBlockTypes(v.state, deps.newDocument).some((e) => e.protected);

  const dispatchAndRefresh = (v: EditorView, tr: ReturnType<typeof applyFormatCommand>): boolean => {
    if (!tr) return false;
    v.dispatch(tr);
    remember();
    shell?.refresh();
    return true;
  };
  const reselectSoon = () => {
    const range = remembered;
    deps.refocusEditor();
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        const v = view();
        if (gone || !v || !range) return;
        const tr = syncSelectionFromDom(v.state, range.from, range.to);
        if (tr) v.dispatch(tr.setMeta("addToHistory", false));
        readiness.keyboardSelection();
      }),
    );
  };

  shell = buildSelectionShell(host, {
    lang,
    getTypeModel: () => {
      const v = view();
      return v
        ? selectionTypeModel(v.state, deps.newDocument, lang)
        : { kind: "unavailable", currentType: null, blockCount: 0, canConvert: false, label: "", reason: null };
    },
    getFormatState: () => {
      const v = view();
      return v ? formatStateOf(v.state) : { enabled: false, underline: false, textColor: null, backgroundColor: null };
    },
    getAlignmentState: () => {
      const v = view();
      const a = v ? alignmentState(v.state) : { enabled: false, current: "left" as const };
      // The alignment command moves paragraphs between alignments only; it has no indent steps.
      return { ...a, canIndent: false, canOutdent: false };
    },
    onConvert: (type: ConversionTarget) => {
      const v = view();
      if (!v) return false;
      restoreRemembered(v);
      if (!selectionTypeModel(v.state, deps.newDocument, lang).canConvert) return false;
      const entries = selectedBlockTypes(v.state, deps.newDocument);
      const { from, to } = v.state.selection;
      let tr = null;
      if (entries.length === 1 && (entries[0].type === "bullet" || entries[0].type === "ordered" || entries[0].type === "todo")) {
        const listPos = v.state.doc.resolve(from).before(1);
        tr = convertListPart(v.state, listPos, from, to, type);
      }
      tr ??= convertTopLevelBlocks(
        v.state,
        entries.map((e) => e.topLevelIndex),
        type,
      );
      if (!tr) return false;
      v.dispatch(tr);
      shell?.refresh();
      deps.refocusEditor();
      return true;
    },
    onFormat: (command: FormatCommand) => {
      const v = view();
      if (!v) return false;
      restoreRemembered(v);
      if (touchesProtected(v)) return false;
      const done = dispatchAndRefresh(v, applyFormatCommand(v.state, command, compositionOf(v).composing));
      if (done && command.id !== "text-color" && command.id !== "background-color") reselectSoon();
      return done;
    },
    onAlign: (value: AlignmentValue) => {
      const v = view();
      if (!v) return false;
      restoreRemembered(v);
      if (touchesProtected(v)) return false;
      const done = dispatchAndRefresh(v, alignParagraphs(v.state, value, compositionOf(v).composing));
      if (done) reselectSoon();
      return done;
    },
    onLink: (address: string) => {
      const v = view();
      if (!v) return false;
      restoreRemembered(v);
      if (touchesProtected(v)) return false;
      const href = safeHttpHref(address);
      const link = v.state.schema.marks.link;
      const { from, to, empty } = v.state.selection;
      if (!href || !link || empty) return false;
      v.dispatch(v.state.tr.addMark(from, to, link.create({ href, title: null })));
      remember();
      deps.refocusEditor();
      return true;
    },
    onMenuOpen: () => {
      remember();
      closeOverlaysOf(host, ["block-menu", "node-toolbar", "link-toolbar", "slash-menu", "insert-menu"]);
    },
  });
  labelSelectionToolbar(host, lang);

  // ---- the editor's events ----
  const onSelectionChange = () => {
    if (focusInToolbar()) return;
    const ok = eligible();
    host.classList.toggle("selection-toolbar-has-text", ok);
    if (ok) closeOverlaysOf(host, ["link-toolbar", "node-toolbar"]);
    readiness.selectionChanged();
  };
  const onMouseDown = (e: MouseEvent) => {
    const tb = toolbar();
    if (tb && e.target instanceof Node && tb.contains(e.target)) return;
    press = { x: e.clientX, y: e.clientY };
    host.classList.add("selection-toolbar-pointer-selecting");
    readiness.pointerDown();
  };
  const onMouseUp = (e: MouseEvent) => {
    if (!press) return;
    const moved = Math.hypot(e.clientX - press.x, e.clientY - press.y);
    press = null;
    host.classList.remove("selection-toolbar-pointer-selecting");
    if (moved < CLICK_SLOP_PX) {
      readiness.dismiss();
      return;
    }
    readiness.pointerUp();
    requestAnimationFrame(() => {
      const v = view();
      const sel = document.getSelection();
      if (gone || !v || !sel?.anchorNode || !sel.focusNode || !host.contains(sel.anchorNode)) return;
      try {
        const tr = syncSelectionFromDom(v.state, v.posAtDOM(sel.anchorNode, sel.anchorOffset), v.posAtDOM(sel.focusNode, sel.focusOffset));
        if (tr) v.dispatch(tr.setMeta("addToHistory", false));
      } catch {
        // Left as the editor has it.
      }
      requestAnimationFrame(() => {
        if (gone) return;
        readiness.keyboardSelection();
      });
    });
  };
  const onPointerCancel = () => {
    press = null;
    host.classList.remove("selection-toolbar-pointer-selecting");
    readiness.dismiss();
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (e.shiftKey || e.key.startsWith("Arrow")) readiness.keyboardSelection();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    const tb = toolbar();
    if (tb && e.target instanceof Node && tb.contains(e.target)) return;
    readiness.dismiss();
  };
  const onDocPointerDown = (e: Event) => {
    if (e.target instanceof Node && !host.contains(e.target)) readiness.dismiss();
  };
  const onComposition = () => readiness.dismiss();
  document.addEventListener("selectionchange", onSelectionChange);
  host.addEventListener("mousedown", onMouseDown);
  document.addEventListener("mouseup", onMouseUp);
  host.addEventListener("pointercancel", onPointerCancel);
  host.addEventListener("keyup", onKeyUp);
  host.addEventListener("keydown", onKeyDown);
  document.addEventListener("pointerdown", onDocPointerDown, true);
  host.addEventListener("compositionstart", onComposition);
  const unregister = registerOverlay(host, "selection-toolbar", () => readiness.dismiss());

  const result: AttachedSelectionToolbar = {
    shell,
    readiness,
    dismiss: () => readiness.dismiss(),
    dispose() {
      gone = true;
      clearTimeout(fallbackTimer);
      readiness.dispose();
      shell?.dispose();
      unregister();
      document.removeEventListener("selectionchange", onSelectionChange);
      host.removeEventListener("mousedown", onMouseDown);
      document.removeEventListener("mouseup", onMouseUp);
      host.removeEventListener("pointercancel", onPointerCancel);
      host.removeEventListener("keyup", onKeyUp);
      host.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("pointerdown", onDocPointerDown, true);
      host.removeEventListener("compositionstart", onComposition);
      attached.delete(host);
    },
  };
  attached.set(host, result);
  return result;
}
