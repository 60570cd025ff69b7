// The page title: the first top-level level-1 heading of the document, and what new documents start from.

import type { Node as ProseNode, Schema } from "@milkdown/kit/prose/model";
import { Fragment } from "@milkdown/kit/prose/model";
import { type EditorState, TextSelection, type Transaction } from "@milkdown/kit/prose/state";

export interface PageTitle {
  pos: number;
  index: number;
  nodeSize: number;
  text: string;
  empty: boolean;
}

export const NEW_DOCUMENT_TEMPLATE = "# \n\n";

export function isTitleNode(node: ProseNode): boolean {
  return node.type.name === "heading" && node.attrs.level === 1;
}

export function findPageTitle(doc: ProseNode): PageTitle | null {
  let pos = 0;
  for (let index = 0; index < doc.childCount; index++) {
    const node = doc.child(index);
    if (isTitleNode(node)) {
      const text = node.textContent;
      return { pos, index, nodeSize: node.nodeSize, text, empty: text.trim() === "" };
    }
    pos += node.nodeSize;
  }
  return null;
}

export function pageTitleIndex(doc: ProseNode): number | null {
  return findPageTitle(doc)?.index ?? null;
}

export function isPageTitlePos(doc: ProseNode, pos: number): boolean {
  return findPageTitle(doc)?.pos === pos;
}

// Blocks that block operations leave alone: the title, and the first block of a new document.
export function isProtectedBlock(doc: ProseNode, index: number, newDocument: boolean): boolean {
  return (newDocument && index === 0) || pageTitleIndex(doc) === index;
}

export function setPageTitle(state: EditorState, text = ""): Transaction | null {
  const { schema } = state;
  const heading = schema.nodes.heading;
  if (!heading) return null;
  const content = text === "" ? Fragment.empty : Fragment.from(schema.text(text));
  const title = findPageTitle(state.doc);
  if (title) {
    if (title.text === text) return null;
    const tr = state.tr.replaceWith(title.pos + 1, title.pos + title.nodeSize - 1, content);
    return tr.setSelection(TextSelection.create(tr.doc, title.pos + 1 + text.length)).scrollIntoView();
  }
  const tr = state.tr.insert(0, heading.create({ level: 1 }, content));
  return tr.setSelection(TextSelection.create(tr.doc, 1 + text.length)).scrollIntoView();
}

// An empty title and an empty paragraph, the caret in the title.
export function clearedPage(state: EditorState): Transaction | null {
  const { heading, paragraph } = state.schema.nodes;
  if (!heading || !paragraph) return null;
  const tr = state.tr.replaceWith(0, state.doc.content.size, [heading.create({ level: 1 }), paragraph.create()]);
  return tr.setSelection(TextSelection.create(tr.doc, 1)).scrollIntoView();
}

const TITLE_LINE = /^#(?:[ \t]+(.*))?$/;

function firstLineAndRest(markdown: string): [string, string[]] {
  const lines = markdown.replace(/\r\n?/g, "\n").split("\n");
  return [lines[0], lines.slice(1)];
}

export function titleEmptiness(markdown: string): { titleEmpty: boolean; bodyEmpty: boolean } {
  const [first, rest] = firstLineAndRest(markdown);
  const m = TITLE_LINE.exec(first);
  if (m) return { titleEmpty: (m[1] ?? "").trim() === "", bodyEmpty: rest.every((l) => l.trim() === "") };
  return { titleEmpty: true, bodyEmpty: markdown.trim() === "" };
}

export function isPristineDocument(markdown: string): boolean {
  const [first, rest] = firstLineAndRest(markdown);
  if (/^#[ \t]*$/.test(first)) return rest.every((l) => l.trim() === "");
  return !TITLE_LINE.test(first) && markdown.trim() === "";
}

export function newDocumentClasses(newDocument: boolean, markdown: string, pristineSource = markdown): string[] {
  if (!newDocument) return [];
  const { titleEmpty, bodyEmpty } = titleEmptiness(markdown);
  const classes = ["is-new-document"];
  if (isPristineDocument(pristineSource)) classes.push("is-pristine");
  if (titleEmpty) classes.push("is-title-empty");
  if (bodyEmpty) classes.push("is-body-empty");
  return classes;
}

const NEW_DOCUMENT_CLASSES = ["is-new-document", "is-pristine", "is-title-empty", "is-body-empty"];

export function applyNewDocumentClasses(host: HTMLElement, classes: readonly string[]): void {
  for (const c of NEW_DOCUMENT_CLASSES) host.classList.toggle(c, classes.includes(c));
}

export { defaultMarkdownFileName, titleFileName } from "../fileName";


export type TitleKeyDecision = "none" | "clear-page" | "enter-body" | "keep-title" | "focus-title-end" | "focus-body-start";

export interface TitleKeyInput {
  key: "Enter" | "Backspace" | "Delete";
  titleIndex: number | null;
  bodyIndex: number | null;
  bodyIsText: boolean;
  caretIndex: number;
  offset: number;
  contentSize: number;
  collapsed: boolean;
  coversAll: boolean;
  modifier: boolean;
  blockSelection: boolean;
}

export function decideTitleKey(i: TitleKeyInput): TitleKeyDecision {
  if (i.titleIndex === null || i.modifier || i.blockSelection) return "none";
  if ((i.key === "Backspace" || i.key === "Delete") && i.coversAll) return "clear-page";
  if (!i.collapsed) return "none";
  const inTitle = i.caretIndex === i.titleIndex;
  if (i.key === "Enter" && inTitle) return "enter-body";
  if (i.key === "Backspace" && inTitle && i.offset === 0) return "keep-title";
  if (i.key === "Delete" && inTitle && i.offset === i.contentSize && i.bodyIsText) return "focus-body-start";
  if (i.key === "Backspace" && i.bodyIndex !== null && i.caretIndex === i.bodyIndex && i.offset === 0 && i.bodyIsText) return "focus-title-end";
  return "none";
}

export function bodyIndexOf(doc: ProseNode, titleIndex: number): number | null {
  if (doc.childCount < 2) return null;
  return titleIndex === 0 ? 1 : 0;
}

function blockStart(doc: ProseNode, index: number): number {
  let pos = 0;
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
  return pos;
}

export function selectionCoversAll(state: EditorState): boolean {
  const { from, to } = state.selection;
  return from <= 1 && to >= state.doc.content.size - 1 && from !== to;
}

// Reads the caret's place for the title key decision.
export function titleKeyInput(state: EditorState, key: TitleKeyInput["key"], modifier: boolean, blockSelection: boolean): TitleKeyInput {
  const { doc, selection } = state;
  const title = findPageTitle(doc);
  const titleIndex = title?.index ?? null;
  const bodyIndex = titleIndex === null ? null : bodyIndexOf(doc, titleIndex);
  const $from = selection.$from;
  return {
    key,
    titleIndex,
    bodyIndex,
    bodyIsText: bodyIndex !== null && doc.child(bodyIndex).isTextblock,
    caretIndex: $from.index(0),
    offset: $from.parent.isTextblock ? $from.parentOffset : -1,
    contentSize: $from.parent.content.size,
    collapsed: selection.empty,
    coversAll: selectionCoversAll(state),
    modifier,
    blockSelection,
  };
}

export function titleKeyTransaction(state: EditorState, decision: TitleKeyDecision): Transaction | null {
  const { doc, schema } = state;
  const title = findPageTitle(doc);
  if (!title) return null;
  const bodyIndex = bodyIndexOf(doc, title.index);
  switch (decision) {
    case "clear-page":
      return clearedPage(state);
    case "enter-body": {
      const paragraph = (schema as Schema).nodes.paragraph;
      if (bodyIndex !== null && doc.child(bodyIndex).isTextblock) {
        return state.tr.setSelection(TextSelection.create(doc, blockStart(doc, bodyIndex) + 1)).scrollIntoView();
      }
      const at = bodyIndex === null ? title.pos + title.nodeSize : blockStart(doc, bodyIndex);
      const tr = state.tr.insert(at, paragraph.create());
      return tr.setSelection(TextSelection.create(tr.doc, at + 1)).scrollIntoView();
    }
    case "focus-title-end":
      return state.tr.setSelection(TextSelection.create(doc, title.pos + title.nodeSize - 1)).scrollIntoView();
    case "focus-body-start":
      if (bodyIndex === null) return null;
      return state.tr.setSelection(TextSelection.create(doc, blockStart(doc, bodyIndex) + 1)).scrollIntoView();
    default:
      return null;
  }
}
