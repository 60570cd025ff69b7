// Underline, text colour and background colour as editor marks. In the file they are the dialect's inline
// HTML islands; here they are marks, so they can be painted across a selection, copied by the format brush
// and written back as the same canonical tags.

import type { Mark, MarkType, Node as ProseNode, Schema } from "@milkdown/kit/prose/model";
import { EditorState, Plugin, PluginKey, Selection, type Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { $markSchema, $prose, $remark } from "@milkdown/kit/utils";
import { isColorToken, tokenBackgroundColor, tokenTextColor, type ColorToken } from "../format/colorTokens";
import {
  controlledMarkCloseTag,
  controlledMarkOpenTag,
  parseControlledMarkClose,
  parseControlledMarkTag,
  type ControlledMarkKind,
} from "../format/controlledMarks";
import { escapeAttr } from "../format/html";

export const UNDERLINE = "veskUnderline";
export const TEXT_COLOR = "veskTextColor";
export const BACKGROUND_COLOR = "veskBackgroundColor";
export const HIGHLIGHT_TOKEN: ColorToken = "yellow";
export const BRUSH_ACTIVE_CLASS = "vesk-format-brush-active";

const KIND_OF: Record<string, ControlledMarkKind> = {
  [UNDERLINE]: "underline",
  [TEXT_COLOR]: "text-color",
  [BACKGROUND_COLOR]: "background-color",
};
const TYPE_OF: Record<ControlledMarkKind, string> = {
  underline: UNDERLINE,
  "text-color": TEXT_COLOR,
  "background-color": BACKGROUND_COLOR,
};

// ---- reading pasted or rendered HTML ----

function rebuiltOpenTag(el: HTMLElement): string {
  let tag = "<" + el.tagName.toLowerCase();
  for (const attr of Array.from(el.attributes)) tag += ` ${attr.name}="${escapeAttr(attr.value)}"`;
  return tag + ">";
}

function hexToRgb(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}

// A colour span as browsers hand it back: the data attribute and one style property, in hex or rgb().
function looseColorToken(el: HTMLElement, dataAttr: string, property: string, colourOf: (t: ColorToken) => string): ColorToken | null {
  if (el.attributes.length !== 2 || !el.hasAttribute("style")) return null;
  const token = (el.getAttribute(dataAttr) ?? "").toLowerCase();
  if (!isColorToken(token)) return null;
  const style = el.style;
  if (style.length !== 1 || style.item(0) !== property || style.getPropertyPriority(property)) return null;
  // The raw declaration, not the computed value: the engine may already have normalised it.
  const raw = /:\s*([^;]*?)\s*;?\s*$/.exec(el.getAttribute("style") ?? "")?.[1]?.trim().toLowerCase() ?? "";
  const colour = colourOf(token);
  return raw === colour || raw === hexToRgb(colour) ? token : null;
}

export function underlineFromElement(el: HTMLElement): boolean {
  return parseControlledMarkTag(rebuiltOpenTag(el))?.kind === "underline";
}

export function colorTokenFromElement(el: HTMLElement, kind: "text-color" | "background-color"): ColorToken | null {
  const strict = parseControlledMarkTag(rebuiltOpenTag(el));
  if (strict?.kind === kind) return strict.token ?? null;
  return kind === "text-color"
    ? looseColorToken(el, "data-vesk-text-color", "color", tokenTextColor)
    : looseColorToken(el, "data-vesk-background-color", "background-color", tokenBackgroundColor);
}

// ---- the marks ----

function tokenAttr(mark: Mark): ColorToken {
  const token = mark.attrs.token;
  if (!isColorToken(token)) throw new Error(KIND_OF[mark.type.name] + " requires a controlled color token");
  return token;
}

export const veskUnderlineSchema = $markSchema(UNDERLINE, () => ({
  priority: 10,
  parseDOM: [{ tag: "u[data-vesk-format]", getAttrs: (dom) => (underlineFromElement(dom as HTMLElement) ? {} : false) }],
  toDOM: () => ["u", { "data-vesk-format": "underline" }, 0],
  parseMarkdown: {
    match: (node) => node.type === UNDERLINE,
    runner: (state, node, markType) => {
      state.openMark(markType);
      state.next(node.children);
      state.closeMark(markType);
    },
  },
  toMarkdown: {
    match: (mark) => mark.type.name === UNDERLINE,
    runner: (state, mark) => {
      state.withMark(mark, UNDERLINE);
    },
  },
}));

function colorMarkSchema(name: string, kind: "text-color" | "background-color", priority: number) {
  const dataAttr = kind === "text-color" ? "data-vesk-text-color" : "data-vesk-background-color";
  const css = kind === "text-color" ? "color:" : "background-color:";
  const colourOf = kind === "text-color" ? tokenTextColor : tokenBackgroundColor;
  return $markSchema(name, () => ({
    priority,
    attrs: { token: { validate: (value: unknown) => { if (!isColorToken(value)) throw new RangeError(kind + " requires a controlled color token"); } } },
    parseDOM: [
      {
        tag: `span[${dataAttr}]`,
        getAttrs: (dom) => {
          const token = colorTokenFromElement(dom as HTMLElement, kind);
          return token ? { token } : false;
        },
      },
    ],
    toDOM: (mark) => ["span", { [dataAttr]: mark.attrs.token, style: css + colourOf(tokenAttr(mark)) }, 0],
    parseMarkdown: {
      match: (node) => node.type === name,
      runner: (state, node, markType) => {
        state.openMark(markType, { token: node.token });
        state.next(node.children);
        state.closeMark(markType);
      },
    },
    toMarkdown: {
      match: (mark) => mark.type.name === name,
      runner: (state, mark) => {
        state.withMark(mark, name, undefined, { token: tokenAttr(mark) });
      },
    },
  }));
}

export const veskTextColorSchema = colorMarkSchema(TEXT_COLOR, "text-color", 20);
export const veskBackgroundColorSchema = colorMarkSchema(BACKGROUND_COLOR, "background-color", 30);

// ---- the Markdown side: raw tags to mark nodes and back ----

interface MdNode {
  type: string;
  value?: string;
  token?: string;
  children?: MdNode[];
}

interface Group {
  kind: ControlledMarkKind;
  tag: "u" | "span";
  token?: ColorToken;
  children: MdNode[];
}

// One sibling list: controlled open and close tags become mark nodes around what lies between them. Any
// mismatch leaves the list exactly as parsed.
function groupSiblings(list: MdNode[]): MdNode[] {
  const out: MdNode[] = [];
  const stack: Group[] = [];
  let touched = false;
  const sink = () => (stack.length ? stack[stack.length - 1].children : out);
  for (const node of list) {
    if (node.type === "html" && typeof node.value === "string") {
      const closes = parseControlledMarkClose(node.value);
      if (closes) {
        const group = stack.pop();
        if (!group || group.tag !== closes) return list;
        const mark: MdNode = { type: TYPE_OF[group.kind], children: group.children };
        if (group.token) mark.token = group.token;
        sink().push(mark);
        touched = true;
        continue;
      }
      const open = parseControlledMarkTag(node.value);
      if (open) {
        stack.push({ kind: open.kind, tag: open.tag, token: open.token, children: [] });
        continue;
      }
    }
    sink().push(node);
  }
  if (stack.length) return list;
  return touched ? out : list;
}

export function groupControlledMarks(node: MdNode): void {
  // Children first, without recursion: deep nesting in a hostile file must not overflow the stack.
  const order: MdNode[] = [];
  const pending: MdNode[] = [node];
  while (pending.length) {
    const n = pending.pop()!;
    order.push(n);
    if (n.children) for (const c of n.children) pending.push(c);
  }
  for (let i = order.length - 1; i >= 0; i--) {
    const n = order[i];
    if (n.children && n.children.length) n.children = groupSiblings(n.children);
  }
}

interface StringifyState {
  enter(name: string): () => void;
  containerPhrasing(node: MdNode, info: Record<string, unknown>): string;
}

function markHandler(kind: ControlledMarkKind) {
  return (node: MdNode, _parent: unknown, state: StringifyState, info: Record<string, unknown>): string => {
    const token = kind === "underline" ? undefined : (node.token as ColorToken);
    const open = controlledMarkOpenTag(kind, token);
    const close = controlledMarkCloseTag(kind);
    const exit = state.enter(TYPE_OF[kind]);
    const inner = state.containerPhrasing(node, { ...info, before: open, after: close });
    exit();
    return open + inner + close;
  };
}

export const veskControlledInlineRemark = $remark("veskControlledInlineRemark", () =>
  function (this: unknown) {
    const data = (this as { data(): unknown }).data() as { toMarkdownExtensions?: unknown[] };
    (data.toMarkdownExtensions ??= []).push({
      handlers: {
        [UNDERLINE]: markHandler("underline"),
        [TEXT_COLOR]: markHandler("text-color"),
        [BACKGROUND_COLOR]: markHandler("background-color"),
      },
    });
    return (tree: MdNode) => groupControlledMarks(tree);
  },
);

// ---- format state and commands ----

export interface FormatState {
  enabled: boolean;
  underline: boolean;
  textColor: ColorToken | "mixed" | null;
  backgroundColor: ColorToken | "mixed" | null;
}

export type FormatCommand =
  | { id: "clear-format" | "restore-colors" | "underline" }
  | { id: "text-color" | "background-color"; token: ColorToken | null };

function textNodesIn(doc: ProseNode, from: number, to: number, visit: (node: ProseNode) => void): void {
  doc.nodesBetween(from, to, (node) => {
    if (node.isText) visit(node);
  });
}

function colourState(doc: ProseNode, from: number, to: number, type: MarkType | undefined): ColorToken | "mixed" | null {
  const seen = new Set<string>();
  textNodesIn(doc, from, to, (node) => {
    const mark = type && node.marks.find((m) => m.type === type);
    seen.add(mark ? (mark.attrs.token as string) : "off");
  });
  if (seen.size !== 1) return seen.size ? "mixed" : null;
  const only = [...seen][0];
  return only === "off" ? null : (only as ColorToken);
}

export function formatStateOf(state: EditorState): FormatState {
  const { from, to, empty } = state.selection;
  const { marks } = state.schema;
  let any = false;
  let all = true;
  textNodesIn(state.doc, from, to, (node) => {
    any = true;
    if (!marks[UNDERLINE] || !marks[UNDERLINE].isInSet(node.marks)) all = false;
  });
  return {
    enabled: !empty,
    underline: any && all,
    textColor: colourState(state.doc, from, to, marks[TEXT_COLOR]),
    backgroundColor: colourState(state.doc, from, to, marks[BACKGROUND_COLOR]),
  };
}

function ownMarkTypes(schema: Schema): [MarkType, MarkType, MarkType] | null {
  const u = schema.marks[UNDERLINE];
  const t = schema.marks[TEXT_COLOR];
  const b = schema.marks[BACKGROUND_COLOR];
  return u && t && b ? [u, t, b] : null;
}

export function applyFormatCommand(state: EditorState, command: FormatCommand, composing: boolean): Transaction | null {
  const types = ownMarkTypes(state.schema);
  const { from, to, empty } = state.selection;
  if (composing || empty || !types) return null;
  const [underline, textColor, backgroundColor] = types;
  const tr = state.tr;
  switch (command.id) {
    case "clear-format":
      for (const type of types) tr.removeMark(from, to, type);
      break;
    case "restore-colors":
      tr.removeMark(from, to, textColor).removeMark(from, to, backgroundColor);
      break;
    case "underline":
      if (state.doc.rangeHasMark(from, to, underline)) tr.removeMark(from, to, underline);
      else tr.addMark(from, to, underline.create());
      return tr;
    case "text-color":
    case "background-color": {
      const type = command.id === "text-color" ? textColor : backgroundColor;
      tr.removeMark(from, to, type);
      if (command.token !== null) {
        if (!isColorToken(command.token)) return null;
        tr.addMark(from, to, type.create({ token: command.token }));
      }
      break;
    }
    default:
      return null;
  }
  return tr.docChanged && !tr.doc.eq(state.doc) ? tr : null;
}

export function toggleHighlight(state: EditorState): { tr: Transaction; on: boolean } | null {
  if (state.selection.empty) return null;
  const on = formatStateOf(state).backgroundColor !== HIGHLIGHT_TOKEN;
  const tr = applyFormatCommand(state, { id: "background-color", token: on ? HIGHLIGHT_TOKEN : null }, false);
  return tr ? { tr, on } : null;
}

// ---- the format brush ----

export interface BrushFormat {
  marks: Mark[];
  block: null | { type: "paragraph" } | { type: "heading"; level: number };
}

export function captureBrushFormat(state: EditorState): BrushFormat | null {
  const { selection, doc } = state;
  if (selection.empty) return null;
  let first: ProseNode | null = null;
  textNodesIn(doc, selection.from, selection.to, (node) => {
    if (!first) first = node;
  });
  if (!first) return null;
  const marks = (first as ProseNode).marks.filter((m) => m.type.name !== "link");
  let block: BrushFormat["block"] = null;
  const $from = selection.$from;
  const $to = selection.$to;
  if ($from.depth === 1 && $from.sameParent($to) && $from.parent.isTextblock && $from.parentOffset === 0 && $to.parentOffset === $to.parent.content.size) {
    const parent = $from.parent;
    if (parent.type.name === "paragraph") block = { type: "paragraph" };
    else if (parent.type.name === "heading") block = { type: "heading", level: Number(parent.attrs.level) || 1 };
  }
  return { marks, block };
}

export function applyBrushFormat(state: EditorState, format: BrushFormat, from: number, to: number): Transaction | null {
  if (!(from < to)) return null;
  const tr = state.tr;
  for (const type of Object.values(state.schema.marks)) if (type.name !== "link") tr.removeMark(from, to, type);
  const isCode = (m: Mark) => m.type.name === "inlineCode";
  for (const mark of [...format.marks.filter((m) => !isCode(m)), ...format.marks.filter(isCode)]) tr.addMark(from, to, mark);
  const block = format.block;
  if (block) {
    const target = state.schema.nodes[block.type];
    const doc = tr.doc;
    doc.nodesBetween(from, to, (node, pos, parent) => {
      if (parent !== doc) return false;
      if (!target || !node.isTextblock || (node.type.name !== "paragraph" && node.type.name !== "heading")) return false;
      const level = block.type === "heading" ? block.level : undefined;
      if (node.type === target && (level === undefined || node.attrs.level === level)) return false;
      const $pos = doc.resolve(pos);
      if (!$pos.parent.canReplaceWith($pos.index(), $pos.index() + 1, target)) return false;
      const attrs = level === undefined ? null : { ...(node.type === target ? node.attrs : {}), level };
      tr.setNodeMarkup(pos, target, attrs);
      return false;
    });
  }
  return tr.docChanged && !tr.doc.eq(state.doc) ? tr : null;
}

// ---- the brush controller, one per view ----

export type BrushEvent =
  | { id: "highlight"; on: boolean }
  | { id: "brush-armed" | "brush-applied" | "brush-cancelled" | "brush-empty" };

export function findActiveEditor(doc: Document): HTMLElement | null {
  const anchor = doc.getSelection()?.anchorNode ?? null;
  const el = anchor instanceof Element ? anchor : (anchor?.parentElement ?? null);
  return (el?.closest('.ProseMirror[contenteditable="true"]') as HTMLElement | null) ?? null;
}

export function sendEditorCommand(element: Element, detail: { id: string }): void {
  element.dispatchEvent(new CustomEvent("vesk-editor-command", { detail, bubbles: true }));
}

function collapseSelection(view: EditorView): void {
  try {
    const state = view.state;
    const end = Math.min(state.selection.to, state.doc.content.size);
    const caret = Selection.near(state.doc.resolve(end), -1);
    view.dispatch(state.tr.setSelection(caret));
  } catch {
    // A selection that cannot be collapsed stays as it is.
  }
}

class BrushController {
  armed: BrushFormat | null = null;
  private readonly doc: Document;

  constructor(private readonly view: EditorView) {
    this.doc = view.dom.ownerDocument;
    view.dom.addEventListener("vesk-editor-command", this.onCommand);
    this.doc.addEventListener("mouseup", this.onMouseUp);
    this.doc.addEventListener("keydown", this.onKeyDown, true);
  }

  private send(detail: BrushEvent): void {
    this.view.dom.dispatchEvent(new CustomEvent("vesk-editor-brush", { detail, bubbles: true }));
  }

  private arm(format: BrushFormat | null): void {
    this.armed = format;
    this.view.dom.classList.toggle(BRUSH_ACTIVE_CLASS, !!format);
  }

  private onCommand = (event: Event): void => {
    const detail = (event as CustomEvent).detail as { id?: unknown } | null | undefined;
    if (!detail || !this.view.editable || this.view.composing) return;
    if (detail.id === "highlight") {
      const result = toggleHighlight(this.view.state);
      if (!result) return;
      this.view.dispatch(result.tr);
      collapseSelection(this.view);
      this.view.focus();
      this.send({ id: "highlight", on: result.on });
    } else if (detail.id === "copy-format") {
      const format = captureBrushFormat(this.view.state);
      if (!format) {
        this.send({ id: "brush-empty" });
        return;
      }
      collapseSelection(this.view);
      this.arm(format);
      this.view.focus();
      this.send({ id: "brush-armed" });
    }
  };

  private onMouseUp = (event: MouseEvent): void => {
    if (!this.armed || event.button !== 0) return;
    if (!(event.target instanceof Node) || !this.view.dom.contains(event.target)) return;
    setTimeout(() => {
      const format = this.armed;
      if (!format || !this.view.editable) return;
      const { from, to, empty } = this.view.state.selection;
      if (empty) return;
      const tr = applyBrushFormat(this.view.state, format, from, to);
      this.arm(null);
      if (tr) this.view.dispatch(tr);
      collapseSelection(this.view);
      this.send({ id: "brush-applied" });
    }, 0);
  };

  private onKeyDown = (event: KeyboardEvent): void => {
    if (event.key !== "Escape" || !this.armed) return;
    this.arm(null);
    this.send({ id: "brush-cancelled" });
  };

  destroy(): void {
    this.view.dom.removeEventListener("vesk-editor-command", this.onCommand);
    this.doc.removeEventListener("mouseup", this.onMouseUp);
    this.doc.removeEventListener("keydown", this.onKeyDown, true);
    this.view.dom.classList.remove(BRUSH_ACTIVE_CLASS);
  }
}

export const formatBrushKey = new PluginKey("vesk-format-brush");

export const formatBrushPlugin = $prose(
  () =>
    new Plugin({
      key: formatBrushKey,
      view: (view) => new BrushController(view),
    }),
);

export const markPlugins = [
  veskControlledInlineRemark,
  veskUnderlineSchema,
  veskTextColorSchema,
  veskBackgroundColorSchema,
  formatBrushPlugin,
].flat();

