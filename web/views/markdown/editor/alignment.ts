// Centred and right-aligned paragraphs as their own editor node, the alignment state and command the
// selection toolbar offers, the input-method composition state that menus consult before acting on Enter,
// and the caret placement on a press beside the text of a container block.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { type EditorState, Plugin, PluginKey, TextSelection, type Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { $nodeSchema, $prose, $remark } from "@milkdown/kit/utils";
import { alignedParagraphCloseTag, alignedParagraphOpenTag, parseAlignedParagraphOpen, type ParagraphAlignment } from "../format/alignedParagraphs";

export const ALIGNED_PARAGRAPH = "veskAlignedParagraph";

interface MdNode {
  type: string;
  value?: string;
  align?: unknown;
  children?: MdNode[];
}

// An HTML node, or a paragraph holding only one, whose text is exactly `value`'s kind.
function htmlText(node: MdNode | undefined): string | null {
  if (!node) return null;
  if (node.type === "html") return typeof node.value === "string" ? node.value : null;
  if (node.type === "paragraph" && node.children?.length === 1 && node.children[0].type === "html") return htmlText(node.children[0]);
  return null;
}

function groupAligned(list: MdNode[]): MdNode[] {
  let out: MdNode[] | null = null;
  for (let i = 0; i < list.length; i++) {
    const open = htmlText(list[i]);
    const align = open === null ? null : parseAlignedParagraphOpen(open);
    if (align && list[i + 1]?.type === "paragraph" && htmlText(list[i + 2]) === alignedParagraphCloseTag) {
      out ??= list.slice(0, i);
      out.push({ type: ALIGNED_PARAGRAPH, align, children: list[i + 1].children ?? [] });
      i += 2;
      continue;
    }
    out?.push(list[i]);
  }
  return out ?? list;
}

// Every child list of the tree, without recursion: a hostile file may nest thousands deep.
export function groupAlignedParagraphs(tree: MdNode): void {
  const pending: MdNode[] = [tree];
  while (pending.length) {
    const node = pending.pop()!;
    if (!node.children?.length) continue;
    node.children = groupAligned(node.children);
    for (const child of node.children) if (child.type !== ALIGNED_PARAGRAPH) pending.push(child);
  }
}

interface StringifyState {
  enter(name: string): () => void;
  containerPhrasing(node: MdNode, info: Record<string, unknown>): string;
}

function writeAligned(node: MdNode, _parent: unknown, state: StringifyState, info: Record<string, unknown>): string {
  const open = alignedParagraphOpenTag(node.align === "right" ? "right" : "center");
  const exit = state.enter("paragraph");
  const inner = state.containerPhrasing(node, { ...info, before: "\n", after: "\n" });
  exit();
  return `${open}\n\n${inner}\n\n${alignedParagraphCloseTag}`;
}

export const veskControlledBlockRemark = $remark("veskControlledBlockRemark", () =>
  function (this: unknown) {
    const data = (this as { data(): unknown }).data() as { toMarkdownExtensions?: unknown[] };
    (data.toMarkdownExtensions ??= []).push({ handlers: { [ALIGNED_PARAGRAPH]: writeAligned } });
    return (tree: MdNode) => groupAlignedParagraphs(tree);
  },
);

function alignmentOfElement(dom: HTMLElement): ParagraphAlignment | null {
  if (dom.attributes.length !== 1) return null;
  const value = dom.getAttribute("data-vesk-align");
  return value === "center" || value === "right" ? value : null;
}

export const alignedParagraphSchema = $nodeSchema(ALIGNED_PARAGRAPH, () => ({
  content: "inline*",
  group: "block",
  attrs: { align: { default: "center" } },
  parseDOM: [
    {
      tag: "div[data-vesk-align]",
      getAttrs: (dom) => {
        const align = alignmentOfElement(dom as HTMLElement);
        return align ? { align } : false;
      },
    },
  ],
  toDOM: (node) => ["div", { "data-vesk-align": node.attrs.align === "right" ? "right" : "center" }, 0],
  parseMarkdown: {
    match: (node) => node.type === ALIGNED_PARAGRAPH,
    runner: (state, node, type) => {
      state.openNode(type, { align: node.align === "right" ? "right" : "center" });
      if (node.children) state.next(node.children as never);
      state.closeNode();
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === ALIGNED_PARAGRAPH,
    runner: (state, node) => {
      state.openNode(ALIGNED_PARAGRAPH, undefined, { align: node.attrs.align });
      state.next(node.content);
      state.closeNode();
    },
  },
}));

// ---- alignment state and command ----

export type Alignment = "left" | "center" | "right";

interface Subject {
  pos: number;
  node: ProseNode;
  kind: "paragraph" | "aligned" | "other";
  align: Alignment;
}

// The top-level blocks whose content the selection overlaps; found by index, not by walking the document.
function subjects(state: EditorState): Subject[] {
  const { doc, selection } = state;
  const { from, to } = selection;
  const count = doc.childCount;
  if (count === 0) return [];
  const first = doc.resolve(from).index(0);
  const last = Math.min(doc.resolve(to).index(0), count - 1);
  const $from = doc.resolve(from);
  let pos = $from.depth === 0 ? from : $from.before(1);
  const out: Subject[] = [];
  for (let i = first; i <= last; i++) {
    const node = doc.child(i);
    if (from <= pos + node.nodeSize - 1 && to >= pos + 1) {
      const name = node.type.name;
      const kind = name === "paragraph" ? "paragraph" : name === ALIGNED_PARAGRAPH ? "aligned" : "other";
      const align: Alignment = kind === "aligned" ? (node.attrs.align === "right" ? "right" : "center") : "left";
      out.push({ pos, node, kind, align });
    }
    pos += node.nodeSize;
  }
  return out;
}

export interface AlignmentState {
  enabled: boolean;
  current: Alignment | "mixed";
}

export function alignmentState(state: EditorState): AlignmentState {
  if (state.selection.empty) return { enabled: false, current: "left" };
  const found = subjects(state);
  const enabled = found.length > 0 && found.every((s) => s.kind !== "other");
  const kinds = new Set(found.map((s) => s.align));
  return { enabled, current: kinds.size === 1 ? [...kinds][0] : kinds.size === 0 ? "left" : "mixed" };
}

export type AlignmentValue = Alignment | "increase-indent" | "decrease-indent";

export function alignParagraphs(state: EditorState, value: AlignmentValue, composing: boolean): Transaction | null {
  if (composing || state.selection.empty || (value !== "left" && value !== "center" && value !== "right")) return null;
  const found = subjects(state);
  if (found.length === 0 || found.some((s) => s.kind === "other")) return null;
  const paragraph = state.schema.nodes.paragraph;
  const aligned = state.schema.nodes[ALIGNED_PARAGRAPH];
  if (!paragraph || !aligned) return null;
  const tr = state.tr;
  for (const s of found) {
    if (s.align === value) continue;
    if (value === "left") tr.setNodeMarkup(s.pos, paragraph);
    else tr.setNodeMarkup(s.pos, aligned, { align: value });
  }
  return tr.docChanged ? tr : null;
}

// ---- composition ----

export const IME_ENTER_GRACE_MS = 50;

export interface CompositionState {
  composing: boolean;
  lastEnd: number;
}

export function isImeConfirmation(event: { isComposing?: boolean; keyCode?: number }, composition: CompositionState, now: number): boolean {
  // WebKit reports the key that ends a composition with key code 229.
  if (event.isComposing || event.keyCode === 229 || composition.composing) return true;
  return now - composition.lastEnd < IME_ENTER_GRACE_MS;
}

const compositions = new WeakMap<EditorView, CompositionState>();

export function compositionOf(view: EditorView): CompositionState {
  let state = compositions.get(view);
  if (!state) compositions.set(view, (state = { composing: false, lastEnd: Number.NEGATIVE_INFINITY }));
  return state;
}

// The window event other overlays listen for to step aside while text is being composed.
export const COMPOSITION_EVENT = "vesk:editor-composition";

export const compositionKey = new PluginKey("vesk-composition");

export const compositionPlugin = $prose(
  () =>
    new Plugin({
      key: compositionKey,
      props: {
        handleDOMEvents: {
          compositionstart(view) {
            compositionOf(view).composing = true;
            window.dispatchEvent(new CustomEvent(COMPOSITION_EVENT, { detail: { composing: true } }));
            return false;
          },
          compositionend(view) {
            const state = compositionOf(view);
            state.composing = false;
            state.lastEnd = performance.now();
            window.dispatchEvent(new CustomEvent(COMPOSITION_EVENT, { detail: { composing: false } }));
            return false;
          },
          beforeinput(view, event) {
            const e = event as InputEvent;
            if (e.isComposing || e.inputType === "insertCompositionText") compositionOf(view).composing = true;
            return false;
          },
        },
      },
    }),
);

// ---- caret placement ----

const CONTAINER_TAGS = new Set(["BLOCKQUOTE", "LI", "UL", "OL", "TD", "TH"]);

// A press on the frame of a quote, list or table cell (not on its text) puts the caret at the pressed point.
export function placeCaretOnContainerPress(view: EditorView, event: MouseEvent): boolean {
  const target = event.target;
  if (event.button !== 0 || event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return false;
  if (!(target instanceof HTMLElement) || !view.dom.contains(target)) return false;
  if (target !== view.dom && !CONTAINER_TAGS.has(target.tagName)) return false;
  if (target.closest(".cm-editor, .milkdown-code-block, .vesk-selection-toolbar")) return false;
  const found = view.posAtCoords({ left: event.clientX, top: event.clientY });
  if (!found) return false;
  const $pos = view.state.doc.resolve(found.pos);
  const selection = TextSelection.between($pos, $pos);
  if (!(selection instanceof TextSelection)) return false;
  event.preventDefault();
  view.dispatch(view.state.tr.setSelection(selection));
  view.focus();
  return true;
}

export const caretPlacementPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey("vesk-container-caret"),
      props: { handleDOMEvents: { mousedown: (view, event) => placeCaretOnContainerPress(view, event) } },
    }),
);

export const alignmentPlugins = [veskControlledBlockRemark, alignedParagraphSchema, compositionPlugin, caretPlacementPlugin].flat();
