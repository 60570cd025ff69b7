// The node toolbar: a click on a non-text block (image, table, equation, code block, rich link) selects it
// and shows its actions above it; code blocks get the language picker, view-only wrapping and copy. The
// controller keeps the toolbar's state and re-reads its target before every action; the component draws it.

import { useEffect, useRef } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { languages as codeLanguages } from "@codemirror/language-data";
import { Icon } from "../../../../document/icons";
import { COLOR_TOKENS, type ColorToken } from "../../format/colorTokens";
import { advancedCellSelectionOf } from "../advancedCellSelection";
import { cellBlockText, type CellCoordinate, type InsertedBlockKind } from "../advancedTableModel";
import { markAdvancedCells } from "../advancedTableView";
import { gfmCellContext, markGfmCell, type GfmCellContext, type GfmTableOperation } from "../gfmTables";
import { safeImageSource, updateImageBlock } from "../images";
import { bookmarkToPlainLink, editRichLinkSource, type RichLinkKind } from "../richLinks";
import { safeHttpHref } from "../urlRules";
import { filterLanguageOptions, languageOptions, setCodeBlockLanguage, validCodeBlock, type CodeBlockTarget } from "./codeLanguage";
import {
  actionLabel,
  clickedNodeKind,
  deleteNodeAt,
  GROUP_LABELS,
  layoutActionPressed,
  liftTallTableToolbar,
  nodeActionGroups,
  nodeKindLabel,
  nodeMatchesKind,
  pickNodeCandidate,
  placeNodeToolbar,
  type NodeAction,
  type NodeCandidate,
  type NodeKind,
} from "./nodeToolbarModel";
import {
  advancedToolbarContext,
  downgradeText,
  gfmActionEnabled,
  gfmToolbarContext,
  runAdvancedAction,
  runDowngrade,
  runGfmOperation,
  runUpgrade,
  upgradeText,
  type AdvancedAction,
  type AdvancedToolbarContext,
  type Toast,
} from "./nodeTableOps";
import { openingOverlay, registerOverlay } from "./overlays";
import { selectionToolbarOf } from "./selectionToolbar";
import { colorName } from "./selectionModel";
import { joinImageWithNeighbour, layoutActionNotice, layoutActionTransaction, layoutLossesText, type LayoutAction } from "../layoutView";
import { layoutLosses } from "../columnLayouts";
import type { PersistentLayoutModel } from "../../format/layout";
import "./nodeToolbar.css";

const pick = (lang: string, en: string, zh: string) => (lang === "en" ? en : zh);

export interface NodeToolbarSession {
  // The editor's document revision (raised whenever the saved Markdown changes).
  revision(): number;
  // The Markdown as published now, pending edits flushed first.
  currentMarkdown(): string;
  // The exact Markdown the next publish is to give.
  setPendingExact(markdown: string): void;
  // Publishes at once what is pending.
  flush(): void;
}

export interface NodeToolbarDeps {
  getView(): EditorView | null;
  lang: string;
  showNotice(kind: "success" | "error", text: string, durationMs?: number): void;
  refocusEditor(): void;
  focusNear(pos: number): void;
  session: NodeToolbarSession;
  openUrl(url: string): Promise<void>;
  // Where the toolbar element goes (the editor canvas).
  container: HTMLElement;
}

type Mode = "actions" | "source" | "description" | "language" | "table-upgrade" | "table-downgrade" | "table-background" | "table-blocks" | "table-block-edit" | "layout-linearize";

interface GfmTableState {
  type: "gfm";
  row: number;
  column: number;
  context: GfmCellContext;
  table: Element;
}

interface AdvancedTableState {
  type: "advanced";
  cells: CellCoordinate[];
  clicked: CellCoordinate;
  context: AdvancedToolbarContext;
  table: Element | null;
  editIndex: number;
}

export interface NodeToolbarState {
  kind: NodeKind;
  pos: number;
  nodeSize: number;
  target: Element;
  mode: Mode;
  draft: string;
  left: number;
  top: number;
  width: number;
  href?: string;
  label?: string;
  src?: string;
  caption?: string;
  language?: string;
  codeText?: string;
  revision?: number;
  wrap?: boolean;
  query?: string;
  table?: GfmTableState | AdvancedTableState;
}

const SELECTED_CLASS = "vesk-node-selected";

// ---- copy and wrap ----

export type CopyResult = "clipboard" | "fallback" | "failed";

/** Copies text: the asynchronous clipboard first, else a hidden text area and the copy command. */
export async function copyText(text: string): Promise<CopyResult> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return "clipboard";
    }
  } catch {
    // The fallback below.
  }
  const previous = document.activeElement as HTMLElement | null;
  const area = document.createElement("textarea");
  area.value = text;
  area.readOnly = true;
  area.style.cssText = "position:fixed;left:-9999px;top:0;";
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand("copy") ? "fallback" : "failed";
  } catch {
    return "failed";
  } finally {
    area.remove();
    previous?.focus?.({ preventScroll: true });
  }
}

/** View-only wrapping of one code block's lines; the document does not change. */
export function setCodeWrap(element: Element, on: boolean): void {
  element.classList.toggle("vesk-code-wrap", on);
  element.setAttribute("data-vesk-wrap", String(on));
}

// ---- the controller ----

const controllers = new WeakMap<HTMLElement, NodeToolbarController>();

export function nodeToolbarOf(host: HTMLElement): NodeToolbarController | null {
  return controllers.get(host) ?? null;
}

/** Closes the node toolbar of an editor host (the document changed). */
export function closeNodeToolbarOf(host: HTMLElement): void {
  controllers.get(host)?.close(false);
}

export class NodeToolbarController {
  state: NodeToolbarState | null = null;
  private readonly box: HTMLDivElement;
  private readonly root: Root;
  private readonly cleanups: (() => void)[] = [];

  constructor(
    private readonly host: HTMLElement,
    private readonly deps: NodeToolbarDeps,
  ) {
    this.box = document.createElement("div");
    this.box.className = "editor-node-toolbar-layer";
    deps.container.appendChild(this.box);
    this.root = createRoot(this.box);
    const on = (target: EventTarget, type: string, fn: (e: Event) => void, capture: boolean) => {
      target.addEventListener(type, fn, capture);
      this.cleanups.push(() => target.removeEventListener(type, fn, capture));
    };
    on(host, "click", (e) => this.onClick(e as MouseEvent), true);
    on(host, "scroll", () => this.replace(), true);
    on(window, "resize", () => this.replace(), false);
    on(document, "pointerdown", (e) => this.onOutsidePress(e), true);
    on(document, "keydown", (e) => this.onKey(e as KeyboardEvent), true);
    this.cleanups.push(registerOverlay(host, "node-toolbar", () => this.close(false)));
    controllers.set(host, this);
  }

  private get lang(): string {
    return this.deps.lang;
  }

  private view(): EditorView | null {
    return this.deps.getView();
  }

  /** The widths of the layout at `pos`, for the toolbar's pressed states; null when no layout is there. */
  layoutWidths(pos: number): number[] | null {
    const node = this.view()?.state.doc.nodeAt(pos);
    const model = node?.attrs.model as { widths?: unknown } | undefined;
    return model && Array.isArray(model.widths) ? (model.widths as number[]) : null;
  }

  private render(): void {
    const s = this.state;
    flushSync(() => this.root.render(s ? <NodeToolbarView state={s} lang={this.lang} controller={this} /> : null));
  }

  private set(patch: Partial<NodeToolbarState>): void {
    if (!this.state) return;
    this.state = { ...this.state, ...patch };
    this.render();
  }

  // ---- opening ----

  private onClick(e: MouseEvent): void {
    if (!(e.target instanceof Element)) return;
    const target = e.target;
    if (this.box.contains(target)) return;
    // A genuine click right after a cell-range press was swallowed by the cell selection: it stands for nothing.
    if (e.isTrusted && e.defaultPrevented && target.closest("table[data-vesk-table='1']")) return;
    const found = clickedNodeKind(target);
    if (!found) {
      if (this.state) this.close(false);
      return;
    }
    if (found.kind !== "code") e.preventDefault();
    this.openAt(found.kind, found.element, target, e.clientX, e.clientY);
  }

  /** Opens the toolbar for the clicked element (also what tests and the pointer cell selection use). */
  openAt(kind: NodeKind, kindElement: Element, clicked: Element, x: number, y: number): boolean {
    const view = this.view();
    if (!view) return false;
    if (kind === "code") {
      const sel = document.getSelection();
      if (sel && !sel.isCollapsed && sel.toString().trim() !== "") {
        this.close(false);
        selectionToolbarOf(this.host)?.readiness.keyboardSelection();
        return false;
      }
    }
    const candidates: NodeCandidate[] = [];
    view.state.doc.descendants((node, pos) => {
      if (nodeMatchesKind(node, kind)) {
        candidates.push({ pos, node, dom: view.nodeDOM(pos) ?? null });
        return kind === "math" || kind === "image";
      }
      return !node.isTextblock;
    });
    let clickPos: number | null = null;
    try {
      clickPos = view.posAtCoords({ left: x, top: y })?.pos ?? null;
    } catch {
      clickPos = null;
    }
    const chosen = pickNodeCandidate(candidates, kindElement, clickPos);
    if (!chosen) return false;
    // The record of a code block is made against the published document: an edit still pending (or the
    // editor's own normalising after load) counts before it, not against it.
    if (kind === "code") this.deps.session.flush();
    const revision = this.deps.session.revision();
    if (kind === "code" && !validCodeBlock(view.state, { pos: chosen.pos, nodeSize: chosen.node.nodeSize, revision }, revision)) return false;

    openingOverlay(this.host, "node-toolbar");
    selectionToolbarOf(this.host)?.dismiss();
    this.unmark();
    const element = chosen.dom instanceof Element ? chosen.dom : kindElement;
    const state: NodeToolbarState = {
      kind,
      pos: chosen.pos,
      nodeSize: chosen.node.nodeSize,
      target: element,
      mode: "actions",
      draft: "",
      left: 0,
      top: 0,
      width: 300,
    };
    this.describe(state, chosen.node, clicked, revision);
    element.classList.add(SELECTED_CLASS);
    element.setAttribute("aria-current", "true");
    element.setAttribute("aria-label", pick(this.lang, `${nodeKindLabel(kind, "en")} selected`, `${nodeKindLabel(kind, "zh")} 已选中`));
    this.state = state;
    this.place();
    this.render();
    this.liftTable();
    return true;
  }

  private describe(state: NodeToolbarState, node: ProseNode, clicked: Element, revision: number): void {
    const lang = this.lang;
    switch (state.kind) {
      case "code":
        state.language = String(node.attrs.language ?? "");
        state.codeText = node.textContent;
        state.revision = revision;
        state.wrap = state.target.getAttribute("data-vesk-wrap") === "true";
        state.query = "";
        break;
      case "image":
        state.src = String(node.attrs.src ?? "");
        state.caption = String(node.attrs.caption ?? "");
        state.draft = state.src;
        break;
      case "table": {
        const view = this.view()!;
        if (node.type.name === "veskAdvancedTable") {
          const table = state.target.querySelector("table[data-vesk-table='1']") ?? clicked.closest("table");
          const cellEl = clicked.closest("[data-vesk-table-section]");
          const clickedAt: CellCoordinate = cellEl
            ? {
                section: cellEl.getAttribute("data-vesk-table-section") as "head" | "body",
                row: Number(cellEl.getAttribute("data-vesk-table-row")),
                column: Number(cellEl.getAttribute("data-vesk-table-column")),
              }
            : { section: "body", row: 0, column: 0 };
          const selector = advancedCellSelectionOf(this.host);
          const cells = selector?.selection && selector.selection.table === table ? selector.selectedCells() : cellEl ? [clickedAt] : [];
          const focus = selector?.selection && selector.selection.table === table ? selector.selection.focus : clickedAt;
          const context = advancedToolbarContext(view.state, state, cells, focus, lang);
          if (context) state.table = { type: "advanced", cells, clicked: focus, context, table, editIndex: -1 };
        } else {
          const cell = clicked.closest("td, th");
          const tableEl = cell?.closest("table");
          if (cell && tableEl) {
            const rows = Array.from(tableEl.querySelectorAll("tr"));
            const row = rows.indexOf(cell.parentElement as HTMLTableRowElement);
            const column = Array.from(cell.parentElement!.children)
              .filter((c) => c.localName === "td" || c.localName === "th")
              .indexOf(cell);
            const context = gfmCellContext(view.state, { pos: state.pos, nodeSize: state.nodeSize, row, column });
            if (context) {
              state.table = { type: "gfm", row, column, context, table: tableEl };
              markGfmCell(tableEl, row, column, true, pick(lang, `Table cell ${row + 1}, ${column + 1} selected`, `已选择表格第 ${row + 1} 行第 ${column + 1} 列`));
            }
          }
        }
        break;
      }
      case "bookmark":
      case "audio":
      case "video":
      case "file": {
        let href = "";
        node.descendants((child) => {
          const link = child.marks.find((m) => m.type.name === "link");
          if (!href && link) href = String(link.attrs.href ?? "");
          return !href;
        });
        state.href = href;
        state.label = node.textContent;
        state.draft = href;
        break;
      }
      default:
        break;
    }
  }

  private place(): void {
    const s = this.state;
    if (!s) return;
    const hostBox = this.host.getBoundingClientRect();
    const box = s.target.getBoundingClientRect();
    const parent = this.deps.container.getBoundingClientRect();
    const placed = placeNodeToolbar(hostBox, box, window.innerHeight, s.kind);
    s.left = placed.left - parent.left;
    s.top = placed.top - parent.top;
    s.width = placed.width;
  }

  private liftTable(): void {
    const s = this.state;
    const el = this.box.querySelector<HTMLElement>(".editor-node-toolbar");
    if (!s || s.kind !== "table" || !el) return;
    const lifted = liftTallTableToolbar(s.top, el.offsetHeight);
    if (lifted !== s.top) this.set({ top: lifted });
  }

  private replace(): void {
    const s = this.state;
    if (!s) return;
    if (!s.target.isConnected) return this.close(false);
    this.place();
    this.render();
  }

  private onOutsidePress(e: Event): void {
    if (!this.state || !(e.target instanceof Element)) return;
    if (this.box.contains(e.target) || clickedNodeKind(e.target)) return;
    this.close(false);
  }

  private onKey(e: KeyboardEvent): void {
    if (!this.state || e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    this.close(true);
  }

  private unmark(): void {
    const s = this.state;
    if (!s) return;
    s.target.classList.remove(SELECTED_CLASS);
    s.target.removeAttribute("aria-current");
    s.target.removeAttribute("aria-label");
    if (s.table?.type === "gfm") markGfmCell(s.table.table, s.table.row, s.table.column, false, "");
    if (s.table?.type === "advanced" && s.table.table) markAdvancedCells(s.table.table, [], false);
  }

  close(refocus: boolean): void {
    if (!this.state) return;
    this.unmark();
    this.state = null;
    this.render();
    if (refocus) this.deps.refocusEditor();
  }

  // ---- actions ----

  private notice(t: Toast): void {
    this.deps.showNotice(t.kind, t.text, t.ms);
  }

  private dispatch(tr: Transaction): void {
    this.view()?.dispatch(tr);
  }

  back(): void {
    const s = this.state;
    if (!s) return;
    const draft = s.kind === "image" ? (s.src ?? "") : (s.href ?? "");
    this.set({ mode: "actions", draft, query: "" });
  }

  setDraft(draft: string): void {
    this.set({ draft });
  }

  setQuery(query: string): void {
    this.set({ query });
  }

  setMode(mode: Mode, patch: Partial<NodeToolbarState> = {}): void {
    this.set({ mode, ...patch });
  }

  runNodeAction(action: NodeAction): void {
    const s = this.state;
    const view = this.view();
    if (!s || !view) return;
    const lang = this.lang;
    const target = { pos: s.pos, nodeSize: s.nodeSize };
    switch (action) {
      case "open": {
        const href = safeHttpHref(s.href ?? "");
        if (!href) return this.notice({ kind: "error", text: pick(lang, "This source cannot be opened safely", "这个来源无法安全打开"), ms: 2600 });
        this.deps.openUrl(href).catch(() => this.notice({ kind: "error", text: pick(lang, "Couldn't open this source", "没有打开这个来源"), ms: 2600 }));
        return;
      }
      case "edit-source":
        return this.setMode("source", { draft: s.href ?? "" });
      case "replace-source":
        return this.setMode("source", { draft: s.src ?? "" });
      case "description":
        return this.setMode("description", { draft: s.caption ?? "" });
      case "edit": {
        this.close(false);
        this.deps.focusNear(s.pos);
        return;
      }
      case "layout-two":
      case "layout-three":
      case "layout-left-wide":
      case "layout-equal":
      case "layout-right-wide":
      case "layout-previous":
      case "layout-next":
        return this.layoutAction(action);
      // Removing the columns asks first, naming what goes.
      case "layout-linearize":
        return this.setMode("layout-linearize");
      case "join-row": {
        const tr = joinImageWithNeighbour(view.state, s.pos);
        const n = layoutActionNotice("join-row", !!tr, lang);
        this.notice({ kind: n.kind, text: n.text, ms: n.durationMs });
        if (!tr) return;
        this.close(false);
        this.dispatch(tr);
        this.deps.refocusEditor();
        return;
      }
      case "delete": {
        const tr = deleteNodeAt(view.state, target);
        if (!tr) return this.notice({ kind: "error", text: pick(lang, "This node already changed", "这个节点已经发生变化"), ms: 2600 });
        this.close(false);
        this.dispatch(tr);
        this.notice({ kind: "success", text: pick(lang, "Node deleted", "已删除节点"), ms: 1600 });
        this.deps.refocusEditor();
        return;
      }
      case "row-before":
      case "row-after":
      case "delete-row":
      case "column-before":
      case "column-after":
      case "delete-column":
      case "align-left":
      case "align-center":
      case "align-right": {
        const t = s.table;
        if (t?.type !== "gfm") return;
        const result = runGfmOperation(view.state, { ...target, row: t.row, column: t.column }, action as GfmTableOperation, lang);
        this.notice(result.toast);
        if (!result.tr) return;
        this.close(false);
        this.dispatch(result.tr);
        this.deps.refocusEditor();
        return;
      }
      case "display": {
        if (s.kind !== "bookmark") return;
        const tr = bookmarkToPlainLink(view.state, s.pos, s.nodeSize);
        if (!tr) return this.notice({ kind: "error", text: pick(lang, "This bookmark already changed", "这个网页书签已经发生变化"), ms: 2600 });
        this.close(false);
        this.dispatch(tr);
        this.deps.refocusEditor();
        this.notice({ kind: "success", text: pick(lang, "Shown as a text link", "已显示为文字链接"), ms: 1600 });
        return;
      }
      default:
        // Image rows and layouts belong to blocks this editor does not have yet.
        return;
    }
  }

  saveForm(): void {
    const s = this.state;
    const view = this.view();
    if (!s || !view) return;
    const lang = this.lang;
    const target = { pos: s.pos, nodeSize: s.nodeSize };
    if (s.mode === "description") {
      const text = s.draft.trim();
      const tr = updateImageBlock(view.state, target, { caption: text });
      if (!tr) {
        if (text !== (s.caption ?? "")) this.notice({ kind: "error", text: pick(lang, "This image already changed", "这张图片已经发生变化"), ms: 2600 });
        else this.back();
        return;
      }
      this.dispatch(tr);
      this.set({ mode: "actions", caption: text, nodeSize: view.state.doc.nodeAt(s.pos)?.nodeSize ?? s.nodeSize, draft: s.src ?? "" });
      this.notice({ kind: "success", text: pick(lang, "Image description saved to alt", "图片描述已写入 alt"), ms: 1600 });
      return;
    }
    if (s.mode === "source" && s.kind === "image") {
      const src = safeImageSource(s.draft);
      if (!src) return this.notice({ kind: "error", text: pick(lang, "Enter a safe image source", "请输入安全的图片来源"), ms: 2600 });
      if (src === s.src) return this.back();
      const tr = updateImageBlock(view.state, target, { src });
      if (!tr) return this.notice({ kind: "error", text: pick(lang, "This image already changed", "这张图片已经发生变化"), ms: 2600 });
      this.dispatch(tr);
      this.set({ mode: "actions", src, draft: src, nodeSize: view.state.doc.nodeAt(s.pos)?.nodeSize ?? s.nodeSize });
      this.notice({ kind: "success", text: pick(lang, "Image source replaced", "图片来源已替换"), ms: 1600 });
      return;
    }
    if (s.mode === "source" && (s.kind === "bookmark" || s.kind === "audio" || s.kind === "video" || s.kind === "file")) {
      const tr = editRichLinkSource(view.state, s.kind as RichLinkKind, s.pos, s.nodeSize, s.draft);
      if (!tr) return this.notice({ kind: "error", text: pick(lang, "Enter a safe, supported source", "请输入安全且受支持的来源"), ms: 2600 });
      this.dispatch(tr);
      const node = view.state.doc.nodeAt(s.pos);
      const href = String(node?.firstChild?.marks.find((m) => m.type.name === "link")?.attrs.href ?? s.draft);
      this.set({ mode: "actions", href, draft: href, label: node?.textContent ?? s.label, nodeSize: node?.nodeSize ?? s.nodeSize });
      this.notice({ kind: "success", text: pick(lang, "Source updated", "来源已更新"), ms: 1600 });
    }
  }

  // ---- code ----

  toggleWrap(): void {
    const s = this.state;
    if (!s || s.kind !== "code") return;
    const on = !s.wrap;
    setCodeWrap(s.target, on);
    this.set({ wrap: on });
    const lang = this.lang;
    this.notice({
      kind: "success",
      text: on ? pick(lang, "Code wrapping on · view only", "代码自动换行已开启 · 仅当前视图") : pick(lang, "Code wrapping off · view only", "代码自动换行已关闭 · 仅当前视图"),
      ms: 1600,
    });
  }

  async copyCode(): Promise<void> {
    const s = this.state;
    if (!s || s.kind !== "code") return;
    const lang = this.lang;
    const result = await copyText(s.codeText ?? "");
    this.notice(
      result === "failed"
        ? { kind: "error", text: pick(lang, "Couldn't copy · editing is still available", "复制失败 · 仍可继续编辑"), ms: 2600 }
        : { kind: "success", text: pick(lang, "Code copied", "代码已复制"), ms: 1500 },
    );
  }

  chooseLanguage(language: string): void {
    const s = this.state;
    const view = this.view();
    if (!s || !view || s.kind !== "code") return;
    const lang = this.lang;
    const record: CodeBlockTarget = { pos: s.pos, nodeSize: s.nodeSize, revision: s.revision ?? -1 };
    // Pending edits are published first: one made since the toolbar opened makes the record stale.
    const markdown = this.deps.session.currentMarkdown();
    const done = setCodeBlockLanguage(view.state, record, this.deps.session.revision(), language, markdown);
    if (!done) {
      this.notice({ kind: "error", text: pick(lang, "This code block already changed", "这个代码块已经发生变化"), ms: 2600 });
      return;
    }
    this.close(false);
    this.deps.session.setPendingExact(done.markdown);
    this.dispatch(done.tr);
    this.deps.session.flush();
    this.notice({ kind: "success", text: pick(lang, "Code language updated", "代码语言已更新"), ms: 1600 });
  }

  // ---- layouts ----

  layoutAction(action: LayoutAction): void {
    const s = this.state;
    const view = this.view();
    if (!s || !view) return;
    const tr = layoutActionTransaction(view.state, { pos: s.pos, nodeSize: s.nodeSize }, action);
    const n = layoutActionNotice(action, !!tr, this.lang);
    this.notice({ kind: n.kind, text: n.text, ms: n.durationMs });
    if (!tr) return this.back();
    this.close(false);
    this.dispatch(tr);
    this.deps.refocusEditor();
  }

  layoutLinearizeText(): string | null {
    const s = this.state;
    const node = s ? this.view()?.state.doc.nodeAt(s.pos) : null;
    if (!node || node.type.name !== "veskPersistentLayout") return null;
    return layoutLossesText(layoutLosses(node.attrs.model as PersistentLayoutModel), this.lang);
  }

  // ---- tables ----

  tableConfirm(): void {
    const s = this.state;
    const view = this.view();
    if (!s || !view) return;
    const target = { pos: s.pos, nodeSize: s.nodeSize };
    const result = s.mode === "table-upgrade" ? runUpgrade(view.state, target, this.lang) : runDowngrade(view.state, target, this.lang);
    this.notice(result.toast);
    this.close(false);
    if (result.tr) this.dispatch(result.tr);
    this.deps.refocusEditor();
  }

  openDowngrade(): void {
    const s = this.state;
    const view = this.view();
    if (!s || !view) return;
    const text = downgradeText(view.state, { pos: s.pos, nodeSize: s.nodeSize }, this.lang);
    if ("kind" in text) return this.notice(text);
    this.setMode("table-downgrade");
  }

  advanced(action: AdvancedAction): void {
    const s = this.state;
    const view = this.view();
    if (!s || !view) return;
    const result = runAdvancedAction(view.state, { pos: s.pos, nodeSize: s.nodeSize }, action, this.lang);
    this.notice(result.toast);
    this.close(false);
    if (result.tr) this.dispatch(result.tr);
    this.deps.refocusEditor();
  }

  downgradePanel(): ReturnType<typeof downgradeText> | null {
    const s = this.state;
    const view = this.view();
    return s && view ? downgradeText(view.state, { pos: s.pos, nodeSize: s.nodeSize }, this.lang) : null;
  }

  dispose(): void {
    this.close(false);
    for (const fn of this.cleanups.splice(0)) fn();
    controllers.delete(this.host);
    const root = this.root;
    // Unmounting while React renders is refused; the layer goes on the next task.
    setTimeout(() => root.unmount(), 0);
    this.box.remove();
  }
}

export function attachNodeToolbar(host: HTMLElement, deps: NodeToolbarDeps): () => void {
  const controller = new NodeToolbarController(host, deps);
  return () => controller.dispose();
}

// ---- the drawing ----

function Btn({ label, onClick, disabled, pressed, className, title, children }: { label: string; onClick: () => void; disabled?: boolean; pressed?: boolean; className?: string; title?: string; children?: React.ReactNode }) {
  return (
    <button
      type="button"
      className={className}
      aria-label={label}
      title={title ?? label}
      disabled={disabled}
      aria-pressed={pressed === undefined ? undefined : pressed}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onClick}
    >
      {children ?? label}
    </button>
  );
}

function Confirm({ name, text, confirm, cancel, onConfirm, onCancel }: { name: string; text: string; confirm: string; cancel: string; onConfirm: () => void; onCancel: () => void }) {
  return (
    <div className="editor-table-transition" role="dialog" aria-label={name}>
      <p>{text}</p>
      <div className="editor-table-transition__buttons">
        <Btn label={confirm} onClick={onConfirm} className="is-primary" />
        <Btn label={cancel} onClick={onCancel} />
      </div>
    </div>
  );
}

function Form({ label, value, spell, onChange, onSave, onCancel, lang }: { label: string; value: string; spell: boolean; onChange: (v: string) => void; onSave: () => void; onCancel: () => void; lang: string }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <form
      className="editor-node-toolbar__form"
      onSubmit={(e) => {
        e.preventDefault();
        onSave();
      }}
    >
      <input ref={input} aria-label={label} placeholder={label} value={value} spellCheck={spell} onChange={(e) => onChange(e.target.value)} />
      <button type="submit">{pick(lang, "Save", "保存")}</button>
      <button type="button" onClick={onCancel}>
        {pick(lang, "Cancel", "取消")}
      </button>
    </form>
  );
}

function LanguagePicker({ state, lang, controller }: { state: NodeToolbarState; lang: string; controller: NodeToolbarController }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const options = filterLanguageOptions(languageOptions(codeLanguages, state.language ?? "", lang), state.query ?? "");
  return (
    <div className="editor-code-language-picker" role="dialog" aria-label={pick(lang, "Choose code language", "选择代码语言")}>
      <input
        ref={input}
        placeholder={pick(lang, "Search all languages", "搜索全部语言")}
        aria-label={pick(lang, "Search code languages", "搜索代码语言")}
        value={state.query ?? ""}
        onChange={(e) => controller.setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && options.length > 0) {
            e.preventDefault();
            controller.chooseLanguage(options[0].value);
          }
        }}
      />
      <div className="editor-code-language-picker__list" role="listbox">
        {options.map((o) => (
          <div
            key={`${o.unknown ? "unknown:" : ""}${o.value}`}
            role="option"
            tabIndex={-1}
            aria-selected={o.selected}
            data-common={o.common ? "true" : undefined}
            data-value={o.value}
            className={o.selected ? "is-selected" : undefined}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => controller.chooseLanguage(o.value)}
          >
            {o.label}
            {o.unknown && <span className="editor-code-language-picker__unknown">{pick(lang, "Unknown · preserved", "未知值 · 原样保留")}</span>}
          </div>
        ))}
      </div>
      <Btn label={pick(lang, "Cancel", "取消")} onClick={() => controller.back()} />
    </div>
  );
}

function TableActions({ state, lang, controller }: { state: NodeToolbarState; lang: string; controller: NodeToolbarController }) {
  const t = state.table;
  if (t?.type === "gfm") {
    const groups = nodeActionGroups("table");
    return (
      <>
        <Btn label={pick(lang, "Advanced table", "升级为高级表格")} onClick={() => controller.setMode("table-upgrade")} />
        {groups.map(({ group, actions }) => (
          <div key={group} className={`editor-node-toolbar__group is-${group}`} data-group={group} role="group" aria-label={pick(lang, ...GROUP_LABELS[group])}>
            {actions.map((a) => (
              <Btn
                key={a}
                label={actionLabel(a, lang)}
                className={a === "delete" ? "is-danger" : undefined}
                disabled={a !== "delete" && !gfmActionEnabled(t.context, a as GfmTableOperation)}
                pressed={a.startsWith("align-") ? t.context.alignment === a.slice(6) : undefined}
                onClick={() => controller.runNodeAction(a)}
              />
            ))}
          </div>
        ))}
      </>
    );
  }
  if (t?.type === "advanced") {
    const c = t.context;
    const group = (id: string, en: string, zh: string, children: React.ReactNode, name?: string) => (
      <div className={`editor-node-toolbar__group is-${id}`} data-group={id} role="group" aria-label={name ?? pick(lang, en, zh)}>
        <span className="editor-node-toolbar__caption">{pick(lang, en, zh)}</span>
        {children}
      </div>
    );
    return (
      <>
        {group(
          "selection",
          "Selection",
          "选区",
          <>
            <Btn label={pick(lang, "Merge", "合并")} title={c.mergeTip ?? undefined} disabled={!c.canMerge} onClick={() => controller.advanced({ id: "merge", cells: t.cells })} />
            <Btn label={pick(lang, "Split", "拆分")} disabled={!c.canSplit} onClick={() => controller.advanced({ id: "split", at: t.clicked })} />
          </>,
        )}
        {group("style", "Style", "样式", <Btn label={pick(lang, "Background", "底色")} disabled={t.cells.length === 0} onClick={() => controller.setMode("table-background")} />)}
        {group(
          "cell",
          "Cell",
          "单元格",
          <Btn label={pick(lang, "Blocks", "块")} disabled={c.blocks.length === 0} onClick={() => controller.setMode("table-blocks")} />,
          pick(lang, "Cell content", "单元格内容"),
        )}
        {group("more", "More", "更多", <Btn label={pick(lang, "Convert to GFM", "降级为 GFM")} onClick={() => controller.openDowngrade()} />)}
        {group("danger", "Danger", "危险", <Btn label={actionLabel("delete", lang)} className="is-danger" onClick={() => controller.runNodeAction("delete")} />, pick(lang, "Danger", "危险操作"))}
      </>
    );
  }
  return null;
}

function AdvancedPanels({ state, lang, controller }: { state: NodeToolbarState; lang: string; controller: NodeToolbarController }) {
  const t = state.table;
  if (t?.type !== "advanced") return null;
  if (state.mode === "table-background") {
    return (
      <div className="editor-node-toolbar__panel" role="group" aria-label={pick(lang, "Cell background", "单元格底色")}>
        <span className="editor-node-toolbar__caption">{pick(lang, "Cell", "单元格")}</span>
        {COLOR_TOKENS.map(({ token, background }) => (
          <Btn
            key={token}
            className="editor-node-toolbar__swatch"
            label={lang === "en" ? `${colorName(token as ColorToken, lang)} cell background` : `${colorName(token as ColorToken, lang)} 单元格底色`}
            pressed={t.context.background === token}
            onClick={() => controller.advanced({ id: "background", cells: t.cells, token: token as ColorToken })}
          >
            <span style={{ background }} />
          </Btn>
        ))}
        <Btn label={pick(lang, "Clear", "清除")} onClick={() => controller.advanced({ id: "background", cells: t.cells, token: null })} />
        <Btn label={pick(lang, "Back", "返回")} onClick={() => controller.back()} />
      </div>
    );
  }
  if (state.mode === "table-block-edit") {
    return (
      <Form
        label={pick(lang, "Cell block text", "单元格块文字")}
        value={state.draft}
        spell
        lang={lang}
        onChange={(v) => controller.setDraft(v)}
        onSave={() => controller.advanced({ id: "edit-block", at: t.clicked, index: t.editIndex, text: state.draft })}
        onCancel={() => controller.setMode("table-blocks")}
      />
    );
  }
  const blocks = t.context.blocks;
  const insert = (kind: InsertedBlockKind, en: string, zh: string) => <Btn label={pick(lang, en, zh)} onClick={() => controller.advanced({ id: "insert-block", at: t.clicked, kind })} />;
  return (
    <div className="editor-node-toolbar__panel" role="group" aria-label={pick(lang, "Cell blocks", "单元格块")}>
      {blocks.map((b, i) => (
        <div key={i} className="editor-node-toolbar__block">
          <span>{`${i + 1}. ${b.kind}`}</span>
          {(b.kind === "paragraph" || b.kind === "code" || b.kind.startsWith("heading")) && (
            <Btn
              label={pick(lang, `Edit block ${i + 1}`, `编辑第 ${i + 1} 个块`)}
              onClick={() => controller.setMode("table-block-edit", { draft: cellBlockText(b), table: { ...t, editIndex: i } })}
            >
              {pick(lang, "Edit", "编辑")}
            </Btn>
          )}
          <Btn label={pick(lang, `Move block ${i + 1} up`, `上移第 ${i + 1} 个块`)} disabled={i === 0} onClick={() => controller.advanced({ id: "move-block", at: t.clicked, from: i, to: i - 1 })}>
            <Icon name="caretUp" />
          </Btn>
          <Btn
            label={pick(lang, `Move block ${i + 1} down`, `下移第 ${i + 1} 个块`)}
            disabled={i === blocks.length - 1}
            onClick={() => controller.advanced({ id: "move-block", at: t.clicked, from: i, to: i + 1 })}
          >
            <Icon name="caretDown" />
          </Btn>
        </div>
      ))}
      <div role="group" aria-label={pick(lang, "Insert cell block", "插入单元格块")}>
        {insert("paragraph", "Paragraph", "段落")}
        {insert("list", "List", "列表")}
        {insert("task", "Task", "任务")}
        {insert("code", "Code", "代码")}
      </div>
      <Btn label={pick(lang, "Back", "返回")} onClick={() => controller.back()} />
    </div>
  );
}

function Body({ state, lang, controller }: { state: NodeToolbarState; lang: string; controller: NodeToolbarController }) {
  const { kind, mode } = state;
  if (mode === "language") return <LanguagePicker state={state} lang={lang} controller={controller} />;
  if (mode === "description")
    return (
      <Form
        label={pick(lang, "Image description", "图片描述")}
        value={state.draft}
        spell
        lang={lang}
        onChange={(v) => controller.setDraft(v)}
        onSave={() => controller.saveForm()}
        onCancel={() => controller.back()}
      />
    );
  if (mode === "source")
    return (
      <Form
        label={kind === "image" ? pick(lang, "Image source", "图片来源") : pick(lang, "Node source", "节点来源")}
        value={state.draft}
        spell={false}
        lang={lang}
        onChange={(v) => controller.setDraft(v)}
        onSave={() => controller.saveForm()}
        onCancel={() => controller.back()}
      />
    );
  if (mode === "layout-linearize") {
    const text = controller.layoutLinearizeText();
    if (text === null) return null;
    return (
      <Confirm
        name={pick(lang, "Remove columns", "解除分栏")}
        text={text}
        confirm={pick(lang, "Remove columns", "解除分栏")}
        cancel={pick(lang, "Cancel", "取消")}
        onConfirm={() => controller.layoutAction("layout-linearize")}
        onCancel={() => controller.back()}
      />
    );
  }
  if (mode === "table-upgrade") {
    const u = upgradeText(lang);
    return <Confirm {...u} onConfirm={() => controller.tableConfirm()} onCancel={() => controller.back()} />;
  }
  if (mode === "table-downgrade") {
    const d = controller.downgradePanel();
    if (!d || "kind" in d) return null;
    return <Confirm {...d} onConfirm={() => controller.tableConfirm()} onCancel={() => controller.back()} />;
  }
  if (mode === "table-background" || mode === "table-blocks" || mode === "table-block-edit") return <AdvancedPanels state={state} lang={lang} controller={controller} />;
  if (kind === "code") {
    const language = state.language ? state.language : pick(lang, "Plain Text", "纯文本");
    return (
      <>
        <Btn label={pick(lang, `Language · ${language}`, `语言 · ${language}`)} onClick={() => controller.setMode("language", { query: "" })} />
        <Btn label={pick(lang, "Wrap", "自动换行")} pressed={!!state.wrap} onClick={() => controller.toggleWrap()} />
        <Btn label={pick(lang, "Copy code", "复制代码")} onClick={() => void controller.copyCode()} />
      </>
    );
  }
  if (kind === "table") return <TableActions state={state} lang={lang} controller={controller} />;
  if (kind === "layout") {
    const widths = controller.layoutWidths(state.pos);
    return (
      <>
        {nodeActionGroups("layout").map(({ group, actions }) => (
          <div key={group} className={`editor-node-toolbar__group is-${group}`} data-group={group} role="group" aria-label={pick(lang, ...GROUP_LABELS[group])}>
            <span className="editor-node-toolbar__caption">{pick(lang, ...GROUP_LABELS[group])}</span>
            {actions.map((a) => (
              <Btn
                key={a}
                label={actionLabel(a, lang)}
                className={a === "delete" ? "is-danger" : undefined}
                pressed={widths ? layoutActionPressed(a, widths) : undefined}
                onClick={() => controller.runNodeAction(a)}
              />
            ))}
          </div>
        ))}
      </>
    );
  }
  return (
    <>
      {nodeActionGroups(kind)
        .flatMap((g) => g.actions)
        .map((a) => (
          <Btn key={a} label={actionLabel(a, lang)} className={a === "delete" ? "is-danger" : undefined} onClick={() => controller.runNodeAction(a)} />
        ))}
    </>
  );
}

function NodeToolbarView({ state, lang, controller }: { state: NodeToolbarState; lang: string; controller: NodeToolbarController }) {
  const kindLabel = nodeKindLabel(state.kind, lang);
  let title = kindLabel;
  let line: string | null = null;
  let name = pick(lang, `${kindLabel} actions`, `${kindLabel} 操作`);
  if (state.table?.type === "gfm") {
    const c = gfmToolbarContext(state.table.context, lang);
    title = c.title;
    line = c.line;
    name = c.name;
  } else if (state.table?.type === "advanced") {
    title = state.table.context.title;
    line = state.table.context.line;
  }
  return (
    <div
      className="editor-node-toolbar"
      data-kind={state.kind}
      data-mode={state.mode}
      role="toolbar"
      aria-label={name}
      style={{ left: state.left, top: state.top, maxWidth: state.width }}
      onPointerDown={(e) => e.stopPropagation()}
    >
      <strong className="editor-node-toolbar__title">{title}</strong>
      {line && <span className="editor-node-toolbar__context">{line}</span>}
      <Body state={state} lang={lang} controller={controller} />
      <Btn className="editor-node-toolbar__close" label={pick(lang, "Close node actions", "关闭节点操作")} onClick={() => controller.close(true)}>
        <Icon name="close" />
      </Btn>
    </div>
  );
}
