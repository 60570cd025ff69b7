// What kind of block each top-level block is, turning blocks (or part of a list) into another kind, and the
// block state classes with their spoken texts.

import { Fragment, type Node as ProseNode, type NodeType, type Schema } from "@milkdown/kit/prose/model";
import { type EditorState, Selection, type Transaction } from "@milkdown/kit/prose/state";
import { findPageTitle } from "./pageTitle";

export type BlockTypeId =
  | "text"
  | "h1"
  | "h2"
  | "h3"
  | "h4"
  | "h5"
  | "h6"
  | "quote"
  | "callout"
  | "code"
  | "bullet"
  | "ordered"
  | "todo"
  | "image"
  | "table"
  | "math"
  | "divider"
  | "bookmark"
  | "audio"
  | "video"
  | "file"
  | "unknown";

export type ConversionTarget = "text" | "h1" | "h2" | "h3" | "h4" | "h5" | "h6" | "quote" | "callout" | "code" | "bullet" | "ordered" | "todo";

const HEADING_ZH = ["一级标题", "二级标题", "三级标题", "四级标题", "五级标题", "六级标题"];

export const BLOCK_TYPES: Record<BlockTypeId, { en: string; zh: string; glyph: string }> = {
  text: { en: "Text", zh: "正文", glyph: "T" },
  ...(Object.fromEntries([1, 2, 3, 4, 5, 6].map((n) => [`h${n}`, { en: `Heading ${n}`, zh: HEADING_ZH[n - 1], glyph: `H${n}` }])) as Record<
    "h1" | "h2" | "h3" | "h4" | "h5" | "h6",
    { en: string; zh: string; glyph: string }
  >),
  quote: { en: "Quote", zh: "引用", glyph: "❞" },
  callout: { en: "Callout", zh: "高亮块", glyph: "!" },
  code: { en: "Code", zh: "代码块", glyph: "<>" },
  bullet: { en: "Bullet list", zh: "无序列表", glyph: "•" },
  ordered: { en: "Numbered list", zh: "有序列表", glyph: "1." },
  todo: { en: "To-do list", zh: "待办清单", glyph: "✓" },
  image: { en: "Image", zh: "图片", glyph: "▧" },
  table: { en: "Table", zh: "表格", glyph: "▦" },
  math: { en: "Equation", zh: "公式", glyph: "∑" },
  divider: { en: "Divider", zh: "分割线", glyph: "—" },
  bookmark: { en: "Web bookmark", zh: "网页书签", glyph: "↗" },
  audio: { en: "Audio", zh: "音频", glyph: "♫" },
  video: { en: "Video", zh: "视频", glyph: "▶" },
  file: { en: "File", zh: "文件", glyph: "▤" },
  unknown: { en: "Block", zh: "区块", glyph: "◆" },
};

export const CONVERSION_TARGETS: readonly ConversionTarget[] = ["text", "h1", "h2", "h3", "h4", "h5", "h6", "quote", "callout", "code", "bullet", "ordered", "todo"];
export const CONVERSION_SHORTCUTS: readonly ConversionTarget[] = ["text", "h1", "h2", "h3", "bullet", "ordered", "todo", "code"];

export interface BlockType {
  id: BlockTypeId;
  glyph: string;
  label: string;
}

export interface NodeDescription {
  nodeName: string;
  className?: string;
  level?: number;
  text?: string;
}

const CALLOUT_MARKER = /^\s*\[!(?:NOTE|TIP|IMPORTANT|WARNING|CAUTION)\]/i;
const CALLOUT_LINE = /^\[!(?:NOTE|TIP|IMPORTANT|WARNING|CAUTION)\]$/i;

function typeEntry(id: BlockTypeId, lang: string): BlockType {
  const t = BLOCK_TYPES[id];
  return { id, glyph: t.glyph, label: lang === "en" ? t.en : t.zh };
}

function idByName(d: NodeDescription): BlockTypeId {
  const className = d.className ?? "";
  for (const kind of ["bookmark", "audio", "video", "file"] as const) {
    if (className.includes(`is-${kind}`) || className.includes(`vesk-${kind}`)) return kind;
  }
  const name = d.nodeName;
  if (name === "paragraph") return "text";
  if (name === "heading") {
    const level = Number.isFinite(d.level) ? Math.min(6, Math.max(1, Math.trunc(d.level as number))) : 1;
    return `h${level}` as BlockTypeId;
  }
  if (name.includes("blockquote")) return CALLOUT_MARKER.test(d.text ?? "") ? "callout" : "quote";
  if (name.includes("code")) return "code";
  if (name.includes("bullet")) return "bullet";
  if (name.includes("ordered")) return "ordered";
  if (name.includes("task") || name.includes("todo")) return "todo";
  if (name.includes("image")) return "image";
  if (name.includes("table")) return "table";
  if (name.includes("math")) return "math";
  if (name.includes("horizontal") || name.includes("divider")) return "divider";
  return "unknown";
}

export function blockTypeOf(description: NodeDescription, lang: string): BlockType {
  return typeEntry(idByName(description), lang);
}

function isTodoList(node: ProseNode): boolean {
  if (node.type.name !== "bullet_list") return false;
  for (let i = 0; i < node.childCount; i++) if (typeof node.child(i).attrs.checked === "boolean") return true;
  return false;
}

export function blockTypeOfNode(node: ProseNode): BlockTypeId {
  if (node.type.name === "veskAlignedParagraph") return "text";
  if (isTodoList(node)) return "todo";
  // A horizontal rule is "hr" in this schema.
  if (node.type.name === "hr") return "divider";
  return idByName({ nodeName: node.type.name, level: node.attrs.level, text: node.textContent });
}

export function canConvertBlock(node: ProseNode): boolean {
  const name = node.type.name;
  return node.isTextblock || name === "bullet_list" || name === "ordered_list" || name === "blockquote";
}

export interface BlockTypeEntry {
  type: BlockTypeId;
  topLevelIndex: number;
  protected: boolean;
}

// The top-level blocks whose content the selection meets, in document order.
export function selectedBlockTypes(state: EditorState, newDocument: boolean): BlockTypeEntry[] {
  const { doc, selection } = state;
  const { from, to } = selection;
  const count = doc.childCount;
  if (count === 0) return [];
  const first = doc.resolve(from).index(0);
  const last = Math.min(doc.resolve(to).index(0), count - 1);
  const titleIndex = findPageTitle(doc)?.index;
  const out: BlockTypeEntry[] = [];
  let pos = 0;
  for (let i = 0; i < first; i++) pos += doc.child(i).nodeSize;
  for (let i = first; i <= last; i++) {
    const node = doc.child(i);
    if (from <= pos + node.nodeSize - 1 && to >= pos + 1) {
      out.push({ type: blockTypeOfNode(node), topLevelIndex: i, protected: i === titleIndex || (newDocument && i === 0) });
    }
    pos += node.nodeSize;
  }
  return out;
}

export function selectedTopLevelList(state: EditorState): number | null {
  const { $from, $to } = state.selection;
  if ($from.depth < 1 || $to.depth < 1 || $from.index(0) !== $to.index(0)) return null;
  const node = $from.node(1);
  return node.type.name === "bullet_list" || node.type.name === "ordered_list" ? $from.before(1) : null;
}

// ---- conversions ----

interface Piece {
  content: Fragment;
  text: string;
}

function nodeType(schema: Schema, name: string): NodeType {
  const type = schema.nodes[name];
  if (!type) throw new Error(`Missing schema node: ${name}`);
  return type;
}

// A callout's marker line, on a paragraph of its own or ahead of a line break, is not content.
function withoutCalloutMarker(paragraph: ProseNode): ProseNode | null {
  if (CALLOUT_LINE.test(paragraph.textContent.trim())) return null;
  const first = paragraph.firstChild;
  const second = paragraph.childCount > 1 ? paragraph.child(1) : null;
  if (first?.isText && CALLOUT_LINE.test(first.text!.trim()) && second?.type.name === "hardbreak") {
    return paragraph.copy(paragraph.content.cut(first.nodeSize + second.nodeSize));
  }
  return paragraph;
}

function flatten(node: ProseNode, pieces: Piece[]): void {
  if (node.isTextblock) {
    pieces.push({ content: node.content, text: node.textContent });
    return;
  }
  const before = pieces.length;
  node.forEach((child, _offset, index) => {
    if (node.type.name === "blockquote" && index === 0 && child.type.name === "paragraph") {
      const kept = withoutCalloutMarker(child);
      if (kept) flatten(kept, pieces);
      return;
    }
    flatten(child, pieces);
  });
  if (pieces.length === before) {
    const text = node.textContent;
    pieces.push({ content: text ? Fragment.from(node.type.schema.text(text)) : Fragment.empty, text });
  }
}

function textOnly(schema: Schema, text: string): Fragment {
  return text ? Fragment.from(schema.text(text)) : Fragment.empty;
}

function inline(type: NodeType, attrs: Record<string, unknown> | null, piece: Piece): ProseNode {
  const node = type.createAndFill(attrs, piece.content);
  // Content the target cannot hold (an image in a code line) falls back to the plain text.
  return node ?? type.create(attrs, textOnly(type.schema, piece.text));
}

function buildTarget(schema: Schema, target: ConversionTarget, pieces: Piece[]): ProseNode[] {
  const paragraph = nodeType(schema, "paragraph");
  const paragraphs = () => pieces.map((p) => inline(paragraph, null, p));
  switch (target) {
    case "text":
      return paragraphs();
    case "h1":
    case "h2":
    case "h3":
    case "h4":
    case "h5":
    case "h6": {
      const heading = nodeType(schema, "heading");
      return pieces.map((p) => inline(heading, { level: Number(target.slice(1)) }, p));
    }
    case "code": {
      const code = nodeType(schema, "code_block");
      return pieces.map((p) => code.create(null, textOnly(schema, p.text)));
    }
    case "quote":
      return [nodeType(schema, "blockquote").create(null, paragraphs())];
    case "callout":
      return [nodeType(schema, "blockquote").create(null, [paragraph.create(null, schema.text("[!NOTE]")), ...paragraphs()])];
    case "bullet":
    case "ordered":
    case "todo": {
      const list = nodeType(schema, target === "ordered" ? "ordered_list" : "bullet_list");
      const item = nodeType(schema, "list_item");
      const items = paragraphs().map((p) => {
        const attrs = target === "todo" ? { checked: false, listType: "bullet" } : { listType: target };
        const built = item.createAndFill(attrs, p);
        if (!built) throw new Error("List item conversion is unavailable");
        return built;
      });
      return [list.create(null, items)];
    }
  }
}

export function convertTopLevelBlocks(state: EditorState, indexes: readonly number[], target: ConversionTarget): Transaction | null {
  const { doc } = state;
  const sorted = [...new Set(indexes)].sort((a, b) => a - b);
  if (sorted.length === 0 || !CONVERSION_TARGETS.includes(target)) return null;
  if (sorted.some((i, k) => !Number.isInteger(i) || i < 0 || i >= doc.childCount || (k > 0 && i !== sorted[k - 1] + 1))) return null;
  let start = 0;
  for (let i = 0; i < sorted[0]; i++) start += doc.child(i).nodeSize;
  let end = start;
  const pieces: Piece[] = [];
  for (const i of sorted) {
    const node = doc.child(i);
    flatten(node, pieces);
    end += node.nodeSize;
  }
  const built = buildTarget(state.schema, target, pieces);
  const tr = state.tr.replaceWith(start, end, built);
  return tr.setSelection(Selection.near(tr.doc.resolve(start + 1))).scrollIntoView();
}

interface ListSplit {
  before: ProseNode[];
  converted: Piece[];
  trailing: ProseNode[];
  after: ProseNode[];
  // Index in the list of the first item of `after`.
  afterIndex: number;
}

const isListNode = (node: ProseNode): boolean => node.type.name === "bullet_list" || node.type.name === "ordered_list";

// Splits the items of `list` (whose content starts at `start`) around from..to.
function splitList(list: ProseNode, start: number, from: number, to: number): ListSplit {
  const split: ListSplit = { before: [], converted: [], trailing: [], after: [], afterIndex: list.childCount };
  const meets = (pos: number, size: number) => pos + size > from && pos < to;
  list.forEach((item, offset, index) => {
    const pos = start + offset;
    if (pos + item.nodeSize <= from) return void split.before.push(item);
    if (!meets(pos, item.nodeSize)) {
      if (split.after.length === 0) split.afterIndex = index;
      return void split.after.push(item);
    }
    const kept: ProseNode[] = [];
    item.forEach((child, childOffset) => {
      const childPos = pos + 1 + childOffset;
      if (childPos + child.nodeSize <= from) return void kept.push(child);
      if (!meets(childPos, child.nodeSize)) return void split.trailing.push(child);
      if (isListNode(child)) {
        const inner = splitList(child, childPos + 1, from, to);
        if (inner.before.length) kept.push(child.copy(Fragment.from(inner.before)));
        split.converted.push(...inner.converted);
        split.trailing.push(...inner.trailing);
        if (inner.after.length) split.trailing.push(continuedList(child, inner));
        return;
      }
      flatten(child, split.converted);
    });
    if (kept.length) {
      const shortened = item.type.createAndFill(item.attrs, kept);
      if (!shortened) throw new Error("List item conversion is unavailable");
      split.before.push(shortened);
    }
  });
  return split;
}

function continuedList(list: ProseNode, split: ListSplit): ProseNode {
  const attrs = list.type.name === "ordered_list" ? { ...list.attrs, order: (Number(list.attrs.order) || 1) + split.afterIndex } : list.attrs;
  return list.type.create(attrs, split.after);
}

export function convertListPart(
  state: EditorState,
  listPos: number,
  from: number,
  to: number,
  target: ConversionTarget,
  { allowWholeList = false }: { allowWholeList?: boolean } = {},
): Transaction | null {
  const { doc } = state;
  if (!CONVERSION_TARGETS.includes(target) || listPos < 0 || listPos >= doc.content.size) return null;
  const $pos = doc.resolve(listPos);
  const list = $pos.depth === 0 ? $pos.nodeAfter : null;
  if (!list || !isListNode(list) || from > to || from < listPos + 1 || to > listPos + list.nodeSize - 1) return null;
  const ordered = list.type.name === "ordered_list";
  if ((ordered && target === "ordered") || (!ordered && target === "bullet")) return null;
  const split = splitList(list, listPos + 1, from, to);
  if (split.converted.length === 0) return null;
  if (!allowWholeList && split.before.length === 0 && split.after.length === 0) return null;
  const converted = buildTarget(state.schema, target, split.converted);
  const trailing = [...split.trailing];
  let after = split.after;
  const last = trailing.at(-1);
  if (last?.type.name === "bullet_list" && !ordered && after.length) {
    trailing.pop();
    after = [...childrenOf(last), ...after];
  }
  const replacement: ProseNode[] = [];
  if (split.before.length) replacement.push(list.copy(Fragment.from(split.before)));
  replacement.push(...converted, ...trailing);
  if (after.length) replacement.push(continuedList(list, { ...split, after }));
  const tr = state.tr.replaceWith(listPos, listPos + list.nodeSize, replacement);
  const firstConverted = listPos + (split.before.length ? replacement[0].nodeSize : 0);
  return tr.setSelection(Selection.near(tr.doc.resolve(firstConverted + 1))).scrollIntoView();
}

function childrenOf(node: ProseNode): ProseNode[] {
  const out: ProseNode[] = [];
  node.forEach((child) => out.push(child));
  return out;
}

// ---- block states ----

export type BlockState = "selected-single" | "selected-multi" | "drag-source" | "drag-target" | "menu-target";

export const BLOCK_STATE_CLASSES: Record<BlockState, string> = {
  "selected-single": "block-selected-single",
  "selected-multi": "block-selected-multi",
  "drag-source": "block-drag-source",
  "drag-target": "block-drag-target",
  "menu-target": "block-menu-target",
};

export function blockStateText(state: BlockState, lang: string, count = 1): string {
  const en = lang === "en";
  switch (state) {
    case "selected-single":
      return en ? "Block selected" : "已选择区块";
    case "selected-multi":
      return en ? `${count} blocks selected` : `已选择 ${count} 个区块`;
    case "drag-source":
      if (count > 1) return en ? `Moving ${count} blocks` : `正在移动 ${count} 个区块`;
      return en ? "Moving block" : "正在移动区块";
    case "drag-target":
      return en ? "Block drop target" : "区块放置目标";
    case "menu-target":
      return en ? "Block actions open" : "区块操作已打开";
  }
}

function describedBy(element: Element): string[] {
  return (element.getAttribute("aria-describedby") ?? "").split(/\s+/).filter(Boolean);
}

export function setBlockState(element: Element, state: BlockState, status: HTMLElement | null, lang: string, count = 1): void {
  element.classList.add(BLOCK_STATE_CLASSES[state]);
  if (!status) return;
  const ids = describedBy(element);
  if (status.id && !ids.includes(status.id)) element.setAttribute("aria-describedby", [...ids, status.id].join(" "));
  status.textContent = blockStateText(state, lang, count);
}

export function clearBlockState(element: Element, state: BlockState, status: HTMLElement | string | null): void {
  element.classList.remove(BLOCK_STATE_CLASSES[state]);
  if (status instanceof HTMLElement) status.textContent = "";
  const id = typeof status === "string" ? status : status?.id;
  if (!id) return;
  if (Object.values(BLOCK_STATE_CLASSES).some((c) => element.classList.contains(c))) return;
  const ids = describedBy(element).filter((i) => i !== id);
  if (ids.length) element.setAttribute("aria-describedby", ids.join(" "));
  else element.removeAttribute("aria-describedby");
}

export function markSelectionOverlay(overlay: HTMLElement, count: number, lang: string): void {
  overlay.classList.remove("block-selected-single", "block-selected-multi", "is-single", "is-multi");
  overlay.classList.add(...(count > 1 ? ["block-selected-multi", "is-multi"] : ["block-selected-single", "is-single"]));
  overlay.setAttribute("role", "status");
  overlay.setAttribute("aria-label", blockStateText(count > 1 ? "selected-multi" : "selected-single", lang, count));
  overlay.removeAttribute("aria-hidden");
}

// ---- the handle ----

export function decorateBlockHandle(handle: HTMLElement, type: BlockType, texts: { addLabel: string; actionLabel: string; hint: string }): void {
  const items = handle.querySelectorAll<HTMLElement>(":scope > .operation-item");
  handle.draggable = false;
  handle.setAttribute("draggable", "false");
  handle.setAttribute("data-pointer-reorder", "true");
  const [add, entry] = [items[0], items[1]];
  if (add) {
    add.setAttribute("role", "button");
    add.tabIndex = add.hidden || add.getAttribute("aria-hidden") === "true" ? -1 : 0;
    add.setAttribute("aria-label", texts.addLabel);
    add.title = texts.addLabel;
  }
  if (!entry) return;
  entry.classList.add("vesk-block-entry");
  entry.dataset.blockType = type.id;
  entry.setAttribute("role", "button");
  entry.tabIndex = 0;
  entry.setAttribute("aria-haspopup", "menu");
  entry.setAttribute("aria-keyshortcuts", "Enter Space");
  entry.setAttribute("aria-label", `${type.label} · ${texts.actionLabel}`);
  entry.setAttribute("aria-description", texts.hint);
  entry.title = `${type.label} · ${texts.hint}`;
  let glyph = entry.querySelector<HTMLElement>(":scope > .vesk-block-entry__type");
  if (!glyph) {
    glyph = document.createElement("span");
    glyph.className = "vesk-block-entry__type";
    glyph.setAttribute("aria-hidden", "true");
    entry.prepend(glyph);
  }
  glyph.textContent = type.glyph;
  for (const icon of Array.from(entry.children)) if (icon !== glyph) icon.classList.add("vesk-block-entry__grip");
}

// ---- the clipboard ----

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Falls back to the document's copy command below.
  }
  let area: HTMLTextAreaElement | null = null;
  try {
    area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.cssText = "position:fixed;top:0;left:0;opacity:0;pointer-events:none;";
    document.body.appendChild(area);
    area.select();
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area?.remove();
  }
}
