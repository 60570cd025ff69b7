// The node toolbar's plain rules: which kind of block a click landed in, the actions and groups each kind
// offers with their texts, which document node the click means, where the toolbar goes, and the node delete.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { presetWidths, sameWidths } from "../columnLayouts";
import type { EditorState, Transaction } from "@milkdown/kit/prose/state";
import { TextSelection } from "@milkdown/kit/prose/state";

export type NodeKind = "code" | "bookmark" | "audio" | "video" | "file" | "image" | "table" | "math" | "layout";

const pick = (lang: string, en: string, zh: string) => (lang === "en" ? en : zh);

export const NODE_KIND_LABELS: Record<NodeKind, [string, string]> = {
  code: ["Code block", "代码块"],
  bookmark: ["Web bookmark", "网页书签"],
  audio: ["Audio", "音频"],
  video: ["Video", "视频"],
  file: ["File", "文件"],
  image: ["Image", "图片"],
  table: ["Table", "表格"],
  math: ["Equation", "公式"],
  layout: ["Columns", "分栏"],
};

export function nodeKindLabel(kind: NodeKind, lang: string): string {
  return pick(lang, ...NODE_KIND_LABELS[kind]);
}

const RICH_KINDS = new Set(["bookmark", "audio", "video", "file"]);
const TABLE_SELECTOR = ".milkdown-table-block, table";
const MATH_SELECTOR = ".milkdown-latex-block, .milkdown-latex-inline, [data-type='math_block'], [data-type='math_inline']";

/** The kind of the block `el` lies in and that block's element, or null. */
export function nodeKindOf(el: Element | null): { kind: NodeKind; element: Element } | null {
  if (!el) return null;
  const rich = el.closest("[data-vesk-rich-link]");
  if (rich && RICH_KINDS.has(rich.getAttribute("data-vesk-rich-link") ?? "")) return { kind: rich.getAttribute("data-vesk-rich-link") as NodeKind, element: rich };
  const layout = el.closest("[data-vesk-layout-view='1']");
  if (layout) return { kind: "layout", element: layout };
  const image = el.closest(".milkdown-image-block");
  if (image) return { kind: "image", element: image };
  const table = el.closest(TABLE_SELECTOR);
  if (table) return { kind: "table", element: table.closest(".milkdown-table-block, [data-vesk-advanced-table-view='1']") ?? table };
  const math = el.closest(MATH_SELECTOR);
  if (math) return { kind: "math", element: math };
  return null;
}

/** As `nodeKindOf`, with code blocks (tested first) for the code toolbar. */
export function clickedNodeKind(el: Element | null): { kind: NodeKind; element: Element } | null {
  const code = el?.closest(".milkdown-code-block");
  if (code) return { kind: "code", element: code };
  return nodeKindOf(el);
}

export type NodeAction =
  | "open"
  | "edit-source"
  | "display"
  | "description"
  | "replace-source"
  | "join-row"
  | "edit"
  | "delete"
  | "row-before"
  | "row-after"
  | "delete-row"
  | "column-before"
  | "column-after"
  | "delete-column"
  | "align-left"
  | "align-center"
  | "align-right"
  | "layout-two"
  | "layout-three"
  | "layout-left-wide"
  | "layout-equal"
  | "layout-right-wide"
  | "layout-previous"
  | "layout-next"
  | "layout-linearize";

export const ACTION_LABELS: Record<NodeAction, [string, string]> = {
  open: ["Open", "打开"],
  "edit-source": ["Edit source", "编辑来源"],
  display: ["Display", "显示方式"],
  description: ["Description", "描述"],
  "replace-source": ["Replace source", "替换来源"],
  "join-row": ["Side by side with next image", "和相邻图片并排"],
  edit: ["Edit", "编辑"],
  delete: ["Delete", "删除"],
  "row-before": ["Row above", "上方插行"],
  "row-after": ["Row below", "下方插行"],
  "delete-row": ["Delete row", "删除行"],
  "column-before": ["Column left", "左侧插列"],
  "column-after": ["Column right", "右侧插列"],
  "delete-column": ["Delete column", "删除列"],
  "align-left": ["Align left", "左对齐"],
  "align-center": ["Align center", "居中"],
  "align-right": ["Align right", "右对齐"],
  "layout-two": ["2 columns", "两列"],
  "layout-three": ["3 columns", "三列"],
  "layout-left-wide": ["Left wide", "左宽"],
  "layout-equal": ["Equal", "等宽"],
  "layout-right-wide": ["Right wide", "右宽"],
  "layout-previous": ["Rotate previous", "向前轮换"],
  "layout-next": ["Rotate next", "向后轮换"],
  "layout-linearize": ["Remove columns", "解除分栏"],
};

export function actionLabel(action: NodeAction, lang: string): string {
  return pick(lang, ...ACTION_LABELS[action]);
}

export type NodeActionGroup = "primary" | "row" | "column" | "alignment" | "structure" | "width" | "order" | "more" | "danger";

export const GROUP_LABELS: Record<NodeActionGroup, [string, string]> = {
  primary: ["Actions", "操作"],
  row: ["Row", "行"],
  column: ["Column", "列"],
  alignment: ["Alignment", "对齐"],
  structure: ["Structure", "结构"],
  width: ["Width", "列宽"],
  order: ["Order", "顺序"],
  more: ["More", "更多"],
  danger: ["Danger", "危险操作"],
};

const GROUPS: Partial<Record<NodeKind, [NodeActionGroup, NodeAction[]][]>> = {
  table: [
    ["row", ["row-before", "row-after", "delete-row"]],
    ["column", ["column-before", "column-after", "delete-column"]],
    ["alignment", ["align-left", "align-center", "align-right"]],
    ["danger", ["delete"]],
  ],
  layout: [
    ["structure", ["layout-two", "layout-three"]],
    ["width", ["layout-left-wide", "layout-equal", "layout-right-wide"]],
    ["order", ["layout-previous", "layout-next"]],
    ["more", ["layout-linearize"]],
    ["danger", ["delete"]],
  ],
};

export function nodeActions(kind: NodeKind): NodeAction[] {
  switch (kind) {
    case "bookmark":
      return ["open", "edit-source", "display", "delete"];
    case "audio":
    case "video":
    case "file":
      return ["open", "edit-source", "delete"];
    case "image":
      return ["description", "replace-source", "join-row", "delete"];
    case "table":
    case "layout":
      return GROUPS[kind]!.flatMap(([, actions]) => actions);
    default:
      return ["edit", "delete"];
  }
}

export function nodeActionGroups(kind: NodeKind): { group: NodeActionGroup; actions: NodeAction[] }[] {
  const fixed = GROUPS[kind];
  if (fixed) return fixed.map(([group, actions]) => ({ group, actions }));
  const actions = nodeActions(kind);
  return [
    { group: "primary", actions: actions.filter((a) => a !== "delete") },
    { group: "danger", actions: ["delete"] },
  ];
}

// ---- which node the click means ----

export interface NodeCandidate {
  pos: number;
  node: ProseNode;
  // The node's element in the page, when it has one.
  dom: Node | null;
}

/** The node types that stand for each kind in the document. */
export function nodeMatchesKind(node: ProseNode, kind: NodeKind): boolean {
  const name = node.type.name;
  switch (kind) {
    case "code":
      return name === "code_block";
    case "image":
      return name === "image-block";
    case "table":
      return name === "table" || name === "veskAdvancedTable";
    case "layout":
      return name === "veskPersistentLayout";
    case "math":
      return name === "math_inline" || name === "math_block" || (name === "code_block" && String(node.attrs.language ?? "").toLowerCase() === "latex");
    default:
      // Rich links are paragraphs that hold one link of that display.
      return name === "paragraph" && node.childCount > 0 && node.textContent.length > 0;
  }
}

/**
 * Among the candidates, the one whose element is, holds or lies inside the clicked element wins over one whose
 * range holds the click's document position; among equals the smaller node.
 */
export function pickNodeCandidate(candidates: readonly NodeCandidate[], element: Element, clickPos: number | null): NodeCandidate | null {
  let best: { c: NodeCandidate; rank: number } | null = null;
  for (const c of candidates) {
    const dom = c.dom;
    const byElement = !!dom && (dom === element || dom.contains(element) || element.contains(dom));
    const byRange = clickPos !== null && clickPos >= c.pos && clickPos <= c.pos + c.node.nodeSize;
    const rank = byElement ? 2 : byRange ? 1 : 0;
    if (rank === 0) continue;
    if (!best || rank > best.rank || (rank === best.rank && c.node.nodeSize < best.c.node.nodeSize)) best = { c, rank };
  }
  return best?.c ?? null;
}

// ---- placement ----

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
}

export function placeNodeToolbar(host: Rect, target: { left: number; top: number }, windowHeight: number, kind: NodeKind): { left: number; top: number; width: number } {
  const width = Math.min(560, Math.max(300, host.width - 16));
  const left = Math.round(Math.max(host.left + 8, Math.min(host.right - width - 8, target.left)));
  const wanted = kind === "code" ? target.top + 4 : target.top - 44;
  const top = Math.round(Math.max(host.top + 8, Math.min(windowHeight - 48, wanted)));
  return { left, top, width };
}

/** A table's toolbar taller than one row moves up so that it still ends above the table. */
export function liftTallTableToolbar(top: number, height: number): number {
  return height > 48 ? Math.round(Math.max(8, top + 44 - height - 6)) : top;
}

// ---- delete ----

export interface NodeTarget {
  pos: number;
  nodeSize: number;
}

/** Deletes the node at the target; the only block of the document becomes an empty paragraph. */
export function deleteNodeAt(state: EditorState, target: NodeTarget): Transaction | null {
  const { doc } = state;
  if (!Number.isInteger(target.pos) || target.pos < 0 || target.pos >= doc.content.size) return null;
  let node: ProseNode | null = null;
  try {
    node = doc.nodeAt(target.pos);
  } catch {
    return null;
  }
  if (!node || node.nodeSize !== target.nodeSize || target.pos + target.nodeSize > doc.content.size) return null;
  if (doc.childCount === 1 && target.pos === 0 && node === doc.firstChild) {
    const paragraph = state.schema.nodes.paragraph.create();
    const tr = state.tr.replaceWith(0, node.nodeSize, paragraph);
    return tr.setSelection(TextSelection.create(tr.doc, 1));
  }
  const tr = state.tr.delete(target.pos, target.pos + target.nodeSize);
  return tr;
}

/**
 * Whether a layout action shows as pressed for a layout of `widths`: a column count when the layout has that many
 * columns, a width preset when the widths are exactly the preset's. Other actions carry no pressed state.
 */
export function layoutActionPressed(action: NodeAction, widths: readonly number[]): boolean | undefined {
  switch (action) {
    case "layout-two":
      return widths.length === 2;
    case "layout-three":
      return widths.length === 3;
    case "layout-left-wide":
      return sameWidths(widths, presetWidths("left-wide", widths.length));
    case "layout-equal":
      return sameWidths(widths, presetWidths("equal", widths.length));
    case "layout-right-wide":
      return sameWidths(widths, presetWidths("right-wide", widths.length));
    default:
      return undefined;
  }
}
