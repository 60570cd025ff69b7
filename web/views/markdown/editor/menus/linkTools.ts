// The editor's link tools: the rich-link dialog, the toolbar over plain links, the display picker offered
// after a link is pasted, and the paste of a lone URL. The state lives in a small store the overlays draw
// from; every action re-reads the link or block it was offered (richLinks.ts) and shows the notice of the
// outcome. Unsafe addresses never reach the document, the opener or the title fetch.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorView } from "@milkdown/kit/prose/view";
import { openDialog, type OpenDialogOptions } from "../../../../base/dialogs";
import { openExternalUrl } from "../../../../base/opener";
import { fetchLinkTitle, type LinkTitle } from "../linkTitle";
import {
  displayHost,
  insertLink,
  insertRichLinkBlock,
  isWholeParagraph,
  linkAt,
  linkToBookmark,
  plainLinkMark,
  relabelLink,
  retargetLink,
  richLinkDialogTarget,
  richLinkValue,
  unlink,
  type RichLinkKind,
} from "../richLinks";
import { classifyUrlPaste, safeHttpHref } from "../urlRules";
import { openingOverlay, registerOverlay, type OverlayKind } from "./overlays";

export type NoticeKind = "loading" | "success" | "error";

export interface RichLinkDialogState {
  kind: RichLinkKind;
  pos: number;
  replaceNodeSize: number;
  belowAnchor: ProseNode | null;
  url: string;
  label: string;
  error: string | null;
}

export interface LinkToolbarState {
  from: number;
  to: number;
  href: string;
  label: string;
  left: number;
  top: number;
  width?: number;
  editing: boolean;
  draft: string;
}

export interface LinkDisplayPickerState {
  from: number;
  to: number;
  href: string;
  label: string;
  canBookmark: boolean;
  left: number;
  top: number;
  width?: number;
  loading: boolean;
}

export interface LinkToolsState {
  dialog: RichLinkDialogState | null;
  toolbar: LinkToolbarState | null;
  picker: LinkDisplayPickerState | null;
}

export interface LinkToolsDeps {
  getView(): EditorView | null;
  lang: string;
  showNotice(kind: NoticeKind, text: string, durationMs?: number): void;
  refocusEditor(): void;
  openExternal?(url: string): Promise<void>;
  openFile?(options: OpenDialogOptions): Promise<string | string[] | null>;
  fetchTitle?(href: string, cancel: AbortSignal): Promise<LinkTitle>;
}

export const TOOLBAR_HOVER_MS = 300;
export const TOOLBAR_LEAVE_MS = 180;

const pick = (lang: string, en: string, zh: string) => (lang === "en" ? en : zh);

// ---- placement

interface Rect {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** The link toolbar under a link: as wide as the host allows within 300-420 px, kept inside the host. */
export function linkToolbarPlacement(host: Rect, link: Rect, windowHeight: number): { left: number; top: number; width: number } {
  const width = Math.min(420, Math.max(300, host.right - host.left - 16));
  const left = Math.round(Math.max(host.left + 8, Math.min(host.right - width - 8, link.left)));
  const top = Math.round(Math.min(windowHeight - 54, link.bottom + 7));
  return { left, top, width };
}

/** The display picker below the caret after a paste. */
export function pastedPickerPlacement(host: Rect, caret: Rect, windowHeight: number): { left: number; top: number; width: number } {
  const width = Math.min(360, Math.max(264, host.right - host.left - 16));
  const left = Math.round(Math.max(host.left + 8, Math.min(host.right - width - 8, caret.left)));
  const top = Math.round(Math.min(windowHeight - 188, caret.bottom + 8));
  return { left, top, width };
}

/** The display picker opened from the toolbar: at its left, just below it. */
export function toolbarPickerPlacement(toolbarLeft: number, toolbarTop: number, windowHeight: number): { left: number; top: number } {
  return { left: toolbarLeft, top: Math.round(Math.min(windowHeight - 188, toolbarTop + 44)) };
}

// ---- the store and its actions

export interface LinkTools {
  getState(): LinkToolsState;
  subscribe(listener: () => void): () => void;
  lang(): string;
  attach(host: HTMLElement, deps: LinkToolsDeps): () => void;
  // The rich-link dialog.
  openRichLinkDialog(kind: RichLinkKind, at?: { pos: number; belowAnchor?: ProseNode | null }): boolean;
  editDialog(change: { url?: string; label?: string }): void;
  browse(): Promise<void>;
  submitDialog(): void;
  closeDialog(refocus?: boolean): void;
  // The link toolbar.
  showToolbarFor(anchor: HTMLElement): boolean;
  toolbarPointer(inside: boolean): void;
  editToolbar(editing: boolean): void;
  setDraft(draft: string): void;
  openLink(): Promise<void>;
  saveLink(): void;
  unlinkLink(): void;
  displayFromToolbar(): void;
  closeToolbar(refocus?: boolean): void;
  // The display picker.
  openPicker(range: { from: number; to: number; href: string }, at: { left: number; top: number; width?: number }): void;
  keepAsUrl(): void;
  showAsBookmark(): void;
  useTitle(): Promise<void>;
  cancelPicker(refocus?: boolean): void;
  // The paste of a lone URL; true when it took the paste.
  pasteUrl(data: { plain: string; html: string; fileCount: number; hasFileItems: boolean }): boolean;
}

const OPENERS = new WeakMap<HTMLElement, LinkTools>();

/**
 * The rich-link dialog opener of an editor host, for the insert commands and the block menu's Add below:
 * `at` gives the position to insert at (Add below passes its anchor block); without it the dialog takes the
 * cursor's line.
 */
export function richLinkOpener(host: HTMLElement): LinkTools["openRichLinkDialog"] | null {
  const tools = OPENERS.get(host);
  return tools ? tools.openRichLinkDialog : null;
}

/** The link tools of an editor host, once the editor is ready. */
export function linkToolsOf(host: HTMLElement): LinkTools | null {
  return OPENERS.get(host) ?? null;
}

const EMPTY: LinkToolsState = { dialog: null, toolbar: null, picker: null };

function boxOf(el: Element): Rect {
  const b = el.getBoundingClientRect();
  return { left: b.left, right: b.right, top: b.top, bottom: b.bottom };
}

export function createLinkTools(): LinkTools {
  let state: LinkToolsState = EMPTY;
  const listeners = new Set<() => void>();
  let host: HTMLElement | null = null;
  let deps: LinkToolsDeps | null = null;
  let titleRequest: AbortController | null = null;
  let leaveTimer: ReturnType<typeof setTimeout> | undefined;

  const set = (next: Partial<LinkToolsState>) => {
    state = { ...state, ...next };
    listeners.forEach((l) => l());
  };
  const lang = () => deps?.lang ?? "en";
  const t = (en: string, zh: string) => pick(lang(), en, zh);
  const notice = (kind: NoticeKind, text: string, ms?: number) => deps?.showNotice(kind, text, ms);
  const view = () => deps?.getView() ?? null;
  const refocus = () => deps?.refocusEditor();
  const opening = (kind: OverlayKind) => {
    if (host) openingOverlay(host, kind);
  };
  const cancelTitle = () => {
    titleRequest?.abort();
    titleRequest = null;
  };
  const clearTimers = () => clearTimeout(leaveTimer);

  const tools: LinkTools = {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    lang,

    attach(h, d) {
      host = h;
      deps = d;
      OPENERS.set(h, tools);
      const unregister = [
        registerOverlay(h, "rich-link-dialog", () => tools.closeDialog(false)),
        registerOverlay(h, "link-toolbar", () => tools.closeToolbar(false)),
        registerOverlay(h, "link-display-picker", () => tools.cancelPicker(false)),
      ];
      const detachPointer = attachToolbarTriggers(h, tools, () => view());
      // After the clipboard's own capture listeners (attached before this), ahead of the editor's paste.
      const onPaste = (e: ClipboardEvent) => {
        if (e.defaultPrevented) return;
        try {
          const data = e.clipboardData;
          const items = Array.from(data?.items ?? []);
          const taken = tools.pasteUrl({
            plain: data?.getData("text/plain") ?? "",
            html: data?.getData("text/html") ?? "",
            fileCount: data?.files?.length ?? 0,
            hasFileItems: items.some((i) => i.kind === "file"),
          });
          if (taken) {
            e.preventDefault();
            e.stopPropagation();
          }
        } catch {
          // The paste goes on to the editor's own handling.
        }
      };
      h.addEventListener("paste", onPaste, true);
      return () => {
        h.removeEventListener("paste", onPaste, true);
        detachPointer();
        unregister.forEach((u) => u());
        clearTimers();
        cancelTitle();
        OPENERS.delete(h);
        host = null;
        deps = null;
        set(EMPTY);
      };
    },

    // ---- dialog

    openRichLinkDialog(kind, at) {
      const v = view();
      if (!v || !host) return false;
      opening("rich-link-dialog");
      // The editor library's own menus close on an Escape they take at the window's capture phase; the same key
      // must not reach the window's other listeners (the docked chat panel closes on it).
      const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
      const stopAfterCapture = (e: Event) => e === escape && e.stopImmediatePropagation();
      window.addEventListener("keydown", stopAfterCapture, { capture: true });
      window.dispatchEvent(escape);
      window.removeEventListener("keydown", stopAfterCapture, { capture: true });
      if (at) {
        set({ dialog: { kind, pos: at.pos, replaceNodeSize: 0, belowAnchor: at.belowAnchor ?? null, url: "", label: "", error: null } });
        return true;
      }
      const target = richLinkDialogTarget(v.state);
      if (!target.ok) {
        notice("error", target.reason === "title" ? t("Insert media below the page title", "请在页面标题下方插入媒体") : t("Insert this block from a text line", "请从正文空行插入这个区块"), 2200);
        return false;
      }
      v.dispatch(target.tr);
      set({ dialog: { kind, pos: target.pos, replaceNodeSize: target.replaceNodeSize, belowAnchor: null, url: "", label: "", error: null } });
      return true;
    },

    editDialog(change) {
      if (!state.dialog) return;
      set({ dialog: { ...state.dialog, ...change, error: null } });
    },

    async browse() {
      const dialog = state.dialog;
      if (!dialog || dialog.kind === "bookmark") return;
      const filters =
        dialog.kind === "audio"
          ? [{ name: "Audio", extensions: ["mp3", "m4a", "wav", "ogg", "webm"] }]
          : dialog.kind === "video"
            ? [{ name: "Video", extensions: ["mp4", "mov", "m4v", "webm", "ogv"] }]
            : undefined;
      let chosen: string | string[] | null;
      try {
        chosen = await (deps?.openFile ?? openDialog)({ multiple: false, directory: false, ...(filters ? { filters } : {}) });
      } catch {
        if (state.dialog) set({ dialog: { ...state.dialog, error: t("Couldn't open the file picker.", "没有打开文件选择器。") } });
        return;
      }
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (typeof path === "string" && path !== "" && state.dialog) set({ dialog: { ...state.dialog, url: path, error: null } });
    },

    submitDialog() {
      const dialog = state.dialog;
      const v = view();
      if (!dialog || !v) return;
      const checked = richLinkValue(dialog.kind, dialog.url, dialog.label);
      if (!checked.ok) {
        const error =
          checked.reason === "empty"
            ? t("Enter a URL or file path.", "请输入网址或文件路径。")
            : checked.reason === "unsafe"
              ? t("This address is unsafe and was blocked.", "这个地址不安全，已阻止插入。")
              : t("This block doesn't support that address type.", "这个区块不支持这种地址类型。");
        set({ dialog: { ...dialog, error } });
        return;
      }
      let pos: number | null = dialog.pos;
      if (dialog.belowAnchor) {
        pos = null;
        let count = 0;
        v.state.doc.forEach((node, offset) => {
          if (node === dialog.belowAnchor) {
            count++;
            pos = offset + node.nodeSize;
          }
        });
        if (count !== 1) pos = null;
      }
      const tr = pos === null ? null : insertRichLinkBlock(v.state, pos, dialog.replaceNodeSize, checked.value);
      if (!tr) {
        set({ dialog: { ...dialog, error: t("This block couldn't be inserted.", "这个区块没有插入成功。") } });
        return;
      }
      v.dispatch(tr);
      set({ dialog: null });
      v.focus();
      notice("success", t("Block inserted", "区块已插入"));
    },

    closeDialog(doRefocus = true) {
      if (!state.dialog) return;
      set({ dialog: null });
      if (doRefocus) refocus();
    },

    // ---- toolbar

    showToolbarFor(anchor) {
      const v = view();
      if (!v || !host || !v.dom.contains(anchor)) return false;
      let pos: number;
      try {
        pos = v.posAtDOM(anchor, 0);
      } catch {
        return false;
      }
      const range = linkAt(v.state, pos + 1 <= v.state.doc.content.size && anchor.textContent ? pos + 1 : pos);
      if (!range || range.title !== null || !plainLinkMark(v.state, range)) return false;
      const placed = linkToolbarPlacement(boxOf(host), boxOf(anchor), window.innerHeight);
      clearTimers();
      opening("link-toolbar");
      set({ toolbar: { from: range.from, to: range.to, href: range.href, label: range.label, ...placed, editing: false, draft: range.href } });
      return true;
    },

    toolbarPointer(inside) {
      clearTimeout(leaveTimer);
      if (inside || !state.toolbar || state.toolbar.editing) return;
      leaveTimer = setTimeout(() => tools.closeToolbar(false), TOOLBAR_LEAVE_MS);
    },

    editToolbar(editing) {
      const bar = state.toolbar;
      if (!bar) return;
      clearTimeout(leaveTimer);
      set({ toolbar: { ...bar, editing, draft: bar.href } });
    },

    setDraft(draft) {
      if (state.toolbar) set({ toolbar: { ...state.toolbar, draft } });
    },

    async openLink() {
      const bar = state.toolbar;
      if (!bar) return;
      const href = safeHttpHref(bar.href);
      if (href === null) {
        notice("error", t("Unsafe link blocked", "已阻止不安全链接"), 2600);
        return;
      }
      try {
        await (deps?.openExternal ?? openExternalUrl)(href);
      } catch {
        notice("error", t("Couldn't open this link", "没有打开这个链接"), 2600);
      }
    },

    saveLink() {
      const bar = state.toolbar;
      const v = view();
      if (!bar || !v) return;
      const tr = retargetLink(v.state, bar, bar.draft);
      if (!tr) {
        notice("error", t("Enter a safe http(s) address", "请输入安全的 http(s) 地址"), 2600);
        return;
      }
      v.dispatch(tr);
      tools.closeToolbar(true);
      notice("success", t("Link updated", "链接已更新"));
    },

    unlinkLink() {
      const bar = state.toolbar;
      const v = view();
      if (!bar || !v) return;
      const tr = unlink(v.state, bar);
      if (tr) {
        v.dispatch(tr);
        notice("success", t("Link removed", "已取消链接"), 1600);
      } else notice("error", t("This link already changed", "这个链接已经发生变化"), 2600);
      tools.closeToolbar(true);
    },

    displayFromToolbar() {
      const bar = state.toolbar;
      if (!bar) return;
      const at = { ...toolbarPickerPlacement(bar.left, bar.top, window.innerHeight), width: host ? Math.min(360, Math.max(264, host.getBoundingClientRect().width - 16)) : undefined };
      tools.closeToolbar(false);
      tools.openPicker(bar, at);
    },

    closeToolbar(doRefocus = true) {
      clearTimers();
      if (!state.toolbar) return;
      set({ toolbar: null });
      if (doRefocus) refocus();
    },

    // ---- picker

    openPicker(range, at) {
      const v = view();
      if (!v) return;
      cancelTitle();
      opening("link-display-picker");
      const label = v.state.doc.textBetween(range.from, range.to);
      set({ picker: { from: range.from, to: range.to, href: range.href, label, canBookmark: isWholeParagraph(v.state, range), ...at, loading: false } });
    },

    keepAsUrl() {
      const picker = state.picker;
      const v = view();
      if (!picker || !v || picker.loading) return;
      const unchanged = plainLinkMark(v.state, picker);
      const tr = unchanged ? (v.state.doc.textBetween(picker.from, picker.to) === picker.href ? "same" : relabelLink(v.state, picker, picker.href)) : null;
      set({ picker: null });
      if (!tr) return notice("error", t("This link can no longer be changed", "这个链接已无法更改显示方式"), 2600);
      if (tr !== "same") v.dispatch(tr);
      refocus();
      notice("success", t("Kept as URL", "已保留为网址"), 1600);
    },

    showAsBookmark() {
      const picker = state.picker;
      const v = view();
      if (!picker || !v || picker.loading || !picker.canBookmark) return;
      const tr = linkToBookmark(v.state, picker, displayHost(picker.href));
      set({ picker: null });
      if (!tr) return notice("error", t("This link can no longer be changed", "这个链接已无法更改显示方式"), 2600);
      v.dispatch(tr);
      refocus();
      notice("success", t("Shown as web bookmark", "已显示为网页书签"), 1600);
    },

    async useTitle() {
      const picker = state.picker;
      if (!picker || picker.loading) return;
      cancelTitle();
      const request = new AbortController();
      titleRequest = request;
      set({ picker: { ...picker, loading: true } });
      const fetchTitle = deps?.fetchTitle ?? ((href: string, cancel: AbortSignal) => fetchLinkTitle(href, undefined, cancel));
      const result = await fetchTitle(picker.href, request.signal);
      // A cancel, a newer request or the editor's unmount: nothing more happens.
      if (request.signal.aborted || titleRequest !== request) return;
      titleRequest = null;
      const v = view();
      set({ picker: null });
      if (!v) return;
      const tr = relabelLink(v.state, picker, result.label);
      if (!tr) return notice("error", t("This link changed before the title arrived", "标题返回前链接已发生变化"), 2600);
      v.dispatch(tr);
      refocus();
      notice("success", result.source === "title" ? t("Link title applied", "已使用网页标题") : t("Title unavailable · domain kept", "未获取到标题，已保留域名"), 1800);
    },

    cancelPicker(doRefocus = true) {
      cancelTitle();
      if (!state.picker) return;
      set({ picker: null });
      if (doRefocus) refocus();
    },

    pasteUrl(data) {
      const v = view();
      if (!v || !host || !v.editable) return false;
      const decision = classifyUrlPaste(data.plain, data.html, data.fileCount, data.hasFileItems, v.state.selection.empty);
      if (decision.kind === "pass-through") return false;
      // A code block takes the address as its text.
      const { $from } = v.state.selection;
      const linkType = v.state.schema.marks.link;
      if (decision.kind === "safe-url" && (!linkType || !$from.parent.type.allowsMarkType(linkType))) return false;
      opening("link-display-picker");
      if (decision.kind === "blocked-url") {
        notice("error", t("Unsafe link blocked", "已阻止不安全链接"), 2600);
        return true;
      }
      const inserted = insertLink(v.state, decision.href);
      if (!inserted) {
        notice("error", t("Couldn't paste this link", "这个链接没有粘贴成功"), 2600);
        return true;
      }
      v.dispatch(inserted.tr);
      let caret: Rect = { left: 0, right: 0, top: 0, bottom: 0 };
      try {
        caret = v.coordsAtPos(inserted.to);
      } catch {
        // No layout: the picker goes to the host's corner.
      }
      const placed = pastedPickerPlacement(boxOf(host), caret, window.innerHeight);
      tools.openPicker({ from: inserted.from, to: inserted.to, href: decision.href }, placed);
      notice("success", t("Link pasted", "链接已粘贴"), 1500);
      return true;
    },
  };
  return tools;
}

// Pointer and keyboard triggers of the link toolbar on the editor host; the toolbar element itself reports
// the pointer through `toolbarPointer`.
function attachToolbarTriggers(host: HTMLElement, tools: LinkTools, getView: () => EditorView | null): () => void {
  let hoverTimer: ReturnType<typeof setTimeout> | undefined;
  let pressing = false;
  const anchorOf = (target: EventTarget | null): HTMLElement | null => {
    const el = target instanceof Element ? target.closest("a[href]") : null;
    const view = getView();
    return el instanceof HTMLElement && view && view.dom.contains(el) ? el : null;
  };
  const textSelected = () => {
    const view = getView();
    return !!view && !view.state.selection.empty;
  };
  const insideToolbar = (target: EventTarget | null) => target instanceof Element && !!target.closest(".editor-link-toolbar");

  const onOver = (e: PointerEvent) => {
    const anchor = anchorOf(e.target);
    if (!anchor) return;
    // Back on a link: a pending close is off.
    tools.toolbarPointer(true);
    if (pressing || textSelected()) return;
    clearTimeout(hoverTimer);
    hoverTimer = setTimeout(() => {
      if (!pressing && !textSelected() && anchor.isConnected) tools.showToolbarFor(anchor);
    }, TOOLBAR_HOVER_MS);
  };
  const onOut = (e: PointerEvent) => {
    if (!anchorOf(e.target)) return;
    if (anchorOf(e.relatedTarget) === anchorOf(e.target) || insideToolbar(e.relatedTarget)) return;
    clearTimeout(hoverTimer);
    tools.toolbarPointer(false);
  };
  const onDown = (e: PointerEvent) => {
    pressing = true;
    clearTimeout(hoverTimer);
    if (tools.getState().toolbar && !insideToolbar(e.target)) tools.closeToolbar(false);
  };
  const onUp = () => {
    pressing = false;
  };
  // The caret moved into a link by keys: the toolbar opens at once.
  const onKeyUp = (e: KeyboardEvent) => {
    if (!/^(Arrow|Home|End|Page)/.test(e.key) || e.shiftKey) return;
    const view = getView();
    if (!view || !view.state.selection.empty) return;
    const range = linkAt(view.state, view.state.selection.from);
    if (!range || range.title !== null || view.state.selection.from === range.from || view.state.selection.from === range.to) return;
    const { node } = view.domAtPos(view.state.selection.from);
    const anchor = (node instanceof Element ? node : node.parentElement)?.closest("a[href]");
    if (anchor instanceof HTMLElement) tools.showToolbarFor(anchor);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    const s = tools.getState();
    if (s.toolbar) {
      e.preventDefault();
      tools.closeToolbar(true);
    } else if (s.picker) {
      e.preventDefault();
      tools.cancelPicker(true);
    } else if (s.dialog) {
      e.preventDefault();
      tools.closeDialog(true);
    }
  };
  host.addEventListener("pointerover", onOver);
  host.addEventListener("pointerout", onOut);
  window.addEventListener("pointerdown", onDown, true);
  window.addEventListener("pointerup", onUp, true);
  host.addEventListener("keyup", onKeyUp);
  host.addEventListener("keydown", onKeyDown);
  return () => {
    clearTimeout(hoverTimer);
    host.removeEventListener("pointerover", onOver);
    host.removeEventListener("pointerout", onOut);
    window.removeEventListener("pointerdown", onDown, true);
    window.removeEventListener("pointerup", onUp, true);
    host.removeEventListener("keyup", onKeyUp);
    host.removeEventListener("keydown", onKeyDown);
  };
}
