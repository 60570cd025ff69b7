// The page title in the editor: its decorations, the placeholder that creates it, the paste rule that
// keeps multi-line pastes out of it, and the keys and cut that keep it apart from the body.

import { Fragment, type Node as ProseNode, Slice } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, TextSelection, type Transaction } from "@milkdown/kit/prose/state";
import { Decoration, DecorationSet, type EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { clearedPage, decideTitleKey, findPageTitle, type PageTitle, selectionCoversAll, setPageTitle, titleKeyInput, titleKeyTransaction } from "./pageTitle";

export const pageTitleKey = new PluginKey("vesk-page-title");

function titleAttrs(text: string, empty: boolean): Record<string, string> {
  return {
    class: "vesk-page-title",
    "data-vesk-page-title": "1",
    "data-vesk-page-title-empty": empty ? "true" : "false",
    role: "heading",
    "aria-level": "1",
    "aria-label": empty ? "页面标题：无标题 / Page title: Untitled" : `页面标题：${text} / Page title: ${text}`,
  };
}

function placeholder(view: EditorView): HTMLElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "vesk-page-title-placeholder";
  button.setAttribute("data-vesk-page-title-placeholder", "1");
  button.contentEditable = "false";
  const en = !!view.dom.closest(".lang-en");
  button.textContent = en ? "Untitled" : "无标题";
  button.setAttribute("aria-label", en ? "Create page title" : "创建页面标题");
  button.addEventListener("mousedown", (e) => e.preventDefault());
  button.addEventListener("click", (e) => {
    e.preventDefault();
    const tr = setPageTitle(view.state, "");
    if (tr) view.dispatch(tr);
    view.focus();
  });
  return button;
}

function decorations(doc: ProseNode, title: PageTitle | null): DecorationSet {
  if (title) return DecorationSet.create(doc, [Decoration.node(title.pos, title.pos + title.nodeSize, titleAttrs(title.text, title.empty))]);
  return DecorationSet.create(doc, [Decoration.widget(0, placeholder, { side: -1, key: "vesk-page-title-placeholder", ignoreSelection: true })]);
}

interface TitleDecorations {
  title: PageTitle | null;
  set: DecorationSet;
}

// The set is kept and mapped while the title stays as it was, so a keystroke elsewhere in a long document
// does not rebuild it.
function nextDecorations(tr: Transaction, value: TitleDecorations): TitleDecorations {
  if (!tr.docChanged) return value;
  const title = findPageTitle(tr.doc);
  const old = value.title;
  const same =
    title === null
      ? old === null
      : old !== null && title.text === old.text && title.nodeSize === old.nodeSize && title.pos === tr.mapping.map(old.pos);
  if (same) return { title, set: value.set.map(tr.mapping, tr.doc) };
  return { title, set: decorations(tr.doc, title) };
}

function firstHardBreak(block: ProseNode): number {
  let at = -1;
  block.forEach((child, offset) => {
    if (at < 0 && child.type.name === "hardbreak") at = offset;
  });
  return at;
}

// A paste into the title keeps only its first line there; the rest goes below the title.
export function pasteIntoTitle(view: EditorView, slice: Slice): boolean {
  const { state } = view;
  const title = findPageTitle(state.doc);
  if (!title) return false;
  const { from, to } = state.selection;
  if (from <= title.pos || to >= title.pos + title.nodeSize) return false;
  const first = slice.content.firstChild;
  if (!first || !first.isTextblock) return false;
  const br = firstHardBreak(first);
  if (slice.content.childCount < 2 && br < 0) return false;
  const before = br < 0 ? first.content : first.content.cut(0, br);
  if (before.textBetween(0, before.size, "", " ").trim() === "") return false;
  const paragraph = state.schema.nodes.paragraph;
  const inserted: ProseNode[] = [];
  if (br >= 0) inserted.push(paragraph.create(null, first.content.cut(br + 1)));
  for (let i = 1; i < slice.content.childCount; i++) inserted.push(slice.content.child(i));
  try {
    const tr = state.tr.replace(from, to, new Slice(before, 0, 0));
    const after = tr.mapping.map(title.pos + title.nodeSize);
    if (inserted.length > 0) {
      tr.insert(after, Fragment.from(inserted));
      tr.setSelection(TextSelection.near(tr.doc.resolve(after + 1)));
    }
    view.dispatch(tr.scrollIntoView());
    return true;
  } catch {
    return false;
  }
}

export const pageTitlePlugin = $prose(
  () =>
    new Plugin({
      key: pageTitleKey,
      state: {
        init: (_config, state): TitleDecorations => {
          const title = findPageTitle(state.doc);
          return { title, set: decorations(state.doc, title) };
        },
        apply: (tr, value: TitleDecorations) => nextDecorations(tr, value),
      },
      props: {
        decorations: (state) => (pageTitleKey.getState(state) as TitleDecorations | undefined)?.set,
        handlePaste(view, event, slice) {
          if (view.composing) return false;
          if ((event.clipboardData?.files.length ?? 0) > 0) return false;
          return pasteIntoTitle(view, slice);
        },
      },
    }),
);

export interface TitleKeyOptions {
  getView: () => EditorView | null;
  hasBlockSelection: () => boolean;
}

// Key-down and cut on the editor host, capture phase. Returns the function that removes the listeners.
export function attachTitleKeys(host: HTMLElement, { getView, hasBlockSelection }: TitleKeyOptions): () => void {
  let lastCompositionEnd = -Infinity;
  const onCompositionEnd = () => {
    lastCompositionEnd = performance.now();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.defaultPrevented) return;
    if (e.key !== "Enter" && e.key !== "Backspace" && e.key !== "Delete") return;
    const view = getView();
    if (!view || !host.querySelector("[data-vesk-page-title]")) return;
    if (e.key === "Enter" && (e.isComposing || view.composing || performance.now() - lastCompositionEnd < 50)) {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (e.isComposing || view.composing) return;
    const input = titleKeyInput(view.state, e.key, e.ctrlKey || e.metaKey || e.altKey, hasBlockSelection());
    const decision = decideTitleKey(input);
    if (decision === "none") return;
    e.preventDefault();
    e.stopPropagation();
    const tr = titleKeyTransaction(view.state, decision);
    if (tr) view.dispatch(tr);
    view.focus();
  };
  const onCut = (e: ClipboardEvent) => {
    const view = getView();
    if (!view || hasBlockSelection()) return;
    const { state } = view;
    if (!selectionCoversAll(state) || !findPageTitle(state.doc)) return;
    const text = window.getSelection()?.toString() || state.doc.textBetween(0, state.doc.content.size, "\n\n", " ");
    if (e.clipboardData) e.clipboardData.setData("text/plain", text);
    else void navigator.clipboard?.writeText(text).catch(() => {});
    e.preventDefault();
    e.stopPropagation();
    const tr = clearedPage(state);
    if (tr) view.dispatch(tr);
  };
  host.addEventListener("compositionend", onCompositionEnd, true);
  host.addEventListener("keydown", onKeyDown, true);
  host.addEventListener("cut", onCut, true);
  return () => {
    host.removeEventListener("compositionend", onCompositionEnd, true);
    host.removeEventListener("keydown", onKeyDown, true);
    host.removeEventListener("cut", onCut, true);
  };
}
