// Every block a user can add comes from one catalogue: the slash menu, the add-block menu, the block menu's
// "Add below" and the framework's own block-edit menu all draw from it, and `runInsertCommand` is the one
// place that inserts. The command table lists 26 commands (audio among the media), all of them offered. The ranking and the command table are pure; the commands build one transaction each,
// so that an insert is one undo step and a refused one changes nothing.

import { Fragment, type Node as ProseNode, type NodeType } from "@milkdown/kit/prose/model";
import { EditorState, NodeSelection, Selection, TextSelection, type Transaction } from "@milkdown/kit/prose/state";
import { findWrapping } from "@milkdown/kit/prose/transform";
import type { EditorView } from "@milkdown/kit/prose/view";
import { NOTICE_EVENT } from "../blockHandle";
import { convertListPart, selectedTopLevelList } from "../blockTypes";
import { insertCalloutTransaction, type CalloutKind } from "../callouts";
import { findPageTitle } from "../pageTitle";
import { nextFrame } from "../nextFrame";

export type InsertCategory = "basic" | "list" | "media" | "structure" | "callout";
export type InsertAvailability = "always" | "image" | "table" | "math";
export type InsertSource = "slash" | "browse" | "below";
export type InsertLanguage = string;

export interface InsertCommand {
  readonly id: string;
  readonly execute: string;
  readonly category: InsertCategory;
  readonly label: { readonly zh: string; readonly en: string };
  readonly search: { readonly fullPinyin: string; readonly initials: string; readonly abbreviations: readonly string[] };
  readonly availability: InsertAvailability;
  readonly browse: { readonly category: InsertCategory; readonly shortcutRank: number | null };
  readonly glyph: string;
}

export interface InsertCapabilities {
  image: boolean;
  table: boolean;
  math: boolean;
}

export const ALL_CAPABILITIES: Readonly<InsertCapabilities> = Object.freeze({ image: true, table: true, math: true });

export interface TableSize {
  rows: number;
  columns: number;
}

export const DEFAULT_TABLE_SIZE: Readonly<TableSize> = Object.freeze({ rows: 3, columns: 3 });

export const INSERT_CATEGORIES: readonly InsertCategory[] = Object.freeze(["basic", "list", "media", "structure", "callout"]);

const GROUP_TITLES: Record<InsertCategory, { en: string; zh: string }> = {
  basic: { en: "Basics", zh: "基础" },
  list: { en: "Lists", zh: "列表" },
  media: { en: "Media & attachments", zh: "媒体与附件" },
  structure: { en: "Structure & data", zh: "结构与数据" },
  callout: { en: "Callouts", zh: "提示" },
};

export function insertGroupTitle(category: InsertCategory, lang: InsertLanguage): string {
  return lang === "en" ? GROUP_TITLES[category].en : GROUP_TITLES[category].zh;
}

type Row = [string, InsertCategory, string, string, string, string, string, string, number | null, InsertAvailability];

// id, category, zh, en, full pinyin, initials, abbreviations (comma separated), glyph, common rank, availability
const ROWS: Row[] = [
  ["text", "basic", "正文", "Text", "zhengwen", "zw", "paragraph,p", "T", null, "always"],
  ["h1", "basic", "一级标题", "Heading 1", "yijibiaoti", "yjbt", "heading1,title1", "H1", 0, "always"],
  ["h2", "basic", "二级标题", "Heading 2", "erjibiaoti", "ejbt", "heading2,title2", "H2", 1, "always"],
  ["h3", "basic", "三级标题", "Heading 3", "sanjibiaoti", "sjbt", "heading3,title3", "H3", 2, "always"],
  ["h4", "basic", "四级标题", "Heading 4", "sijibiaoti", "sjbt4", "heading4,title4", "H4", null, "always"],
  ["h5", "basic", "五级标题", "Heading 5", "wujibiaoti", "wjbt", "heading5,title5", "H5", null, "always"],
  ["h6", "basic", "六级标题", "Heading 6", "liujibiaoti", "ljbt", "heading6,title6", "H6", null, "always"],
  ["quote", "basic", "引用", "Quote", "yinyong", "yy", "blockquote", "\u275D", 7, "always"],
  ["divider", "basic", "分割线", "Divider", "fengexian", "fgx", "hr,rule", "\u2014", 9, "always"],
  ["bullet-list", "list", "无序列表", "Bullet List", "wuxuliebiao", "wxlb", "bullets,ul", "\u2022", 4, "always"],
  ["ordered-list", "list", "有序列表", "Ordered List", "youxuliebiao", "yxlb", "numbered,ol", "1.", 3, "always"],
  ["task-list", "list", "待办清单", "To-do List", "daibanqingdan", "dbqd", "todo,task,checklist", "\u2611", 5, "always"],
  ["image", "media", "图片", "Image", "tupian", "tp", "img,photo", "\u25A7", null, "image"],
  ["code", "structure", "代码块", "Code Block", "daimakuai", "dmk", "code,pre", "</>", 6, "always"],
  ["table", "structure", "表格", "Table", "biaoge", "bg", "grid", "\u25A6", null, "table"],
  ["columns", "structure", "分栏", "Columns", "fenlan", "fl", "layout,columns,split", "\u25A5", null, "always"],
  ["math", "structure", "数学公式", "Equation", "shuxuegongshi", "sxgs", "math,latex,formula", "fx", null, "math"],
  ["bookmark", "media", "网页书签", "Web bookmark", "wangyeshuqian", "wysq", "bookmark,linkcard,link-card", "\u2311", null, "always"],
  ["video", "media", "视频", "Video", "shipin", "sp", "movie", "\u25B6", null, "always"],
  ["audio", "media", "音频", "Audio", "yinpin", "yp", "music,sound", "\u266A", null, "always"],
  ["file", "media", "文件", "File", "wenjian", "wj", "attachment,attach", "\u2315", null, "always"],
  ["callout-note", "callout", "提示框·笔记", "Callout · Note", "tishikuangbiji", "tskbj", "note,calloutnote", "i", 8, "always"],
  ["callout-tip", "callout", "提示框·提示", "Callout · Tip", "tishikuangtishi", "tskts", "tip,callouttip", "i", null, "always"],
  ["callout-important", "callout", "提示框·重要", "Callout · Important", "tishikuangzhongyao", "tskzy", "important,calloutimportant", "!", null, "always"],
  ["callout-warning", "callout", "提示框·注意", "Callout · Warning", "tishikuangzhuyi", "tskzyi", "warning,calloutwarning", "!", null, "always"],
  ["callout-caution", "callout", "提示框·警告", "Callout · Caution", "tishikuangjinggao", "tskjg", "caution,calloutcaution", "!", null, "always"],
];

export const insertCommands: readonly InsertCommand[] = Object.freeze(
  ROWS.map(([id, category, zh, en, fullPinyin, initials, abbreviations, glyph, shortcutRank, availability]) =>
    Object.freeze({
      id,
      execute: id,
      category,
      label: Object.freeze({ zh, en }),
      search: Object.freeze({ fullPinyin, initials, abbreviations: Object.freeze(abbreviations.split(",")) }),
      availability,
      browse: Object.freeze({ category, shortcutRank }),
      glyph,
    }),
  ),
);

const BY_ID = new Map(insertCommands.map((c) => [c.id, c]));

export function insertCommandById(id: string): InsertCommand | null {
  return BY_ID.get(id) ?? null;
}

export function isCommandAvailable(command: InsertCommand, capabilities: InsertCapabilities): boolean {
  return command.availability === "always" || capabilities[command.availability] === true;
}

export function commandLabel(command: InsertCommand, lang: InsertLanguage): string {
  return lang === "en" ? command.label.en : command.label.zh;
}

export function otherLabel(command: InsertCommand, lang: InsertLanguage): string {
  return lang === "en" ? command.label.zh : command.label.en;
}

/** The commands of the add-block menu's Common row, in their rank order. */
export function commonInsertCommands(): InsertCommand[] {
  return insertCommands.filter((c) => c.browse.shortcutRank !== null).sort((a, b) => a.browse.shortcutRank! - b.browse.shortcutRank!);
}

/** The commands grouped by category, in category order, leaving out empty groups. */
export function groupInsertCommands(commands: readonly InsertCommand[]): { category: InsertCategory; commands: InsertCommand[] }[] {
  return INSERT_CATEGORIES.map((category) => ({ category, commands: commands.filter((c) => c.category === category) })).filter((g) => g.commands.length > 0);
}

function normaliseQuery(query: string): string {
  return query.trim().replace(/^\/+/, "").trim().toLocaleLowerCase();
}

function rankOf(command: InsertCommand, q: string, lang: InsertLanguage): number | null {
  const lower = (s: string) => s.toLocaleLowerCase();
  const id = lower(command.id);
  if (id === q) return 0;
  if (id.startsWith(q)) return 1;
  const current = lower(commandLabel(command, lang));
  if (current.startsWith(q)) return 2;
  const fields = [lower(otherLabel(command, lang)), lower(command.search.fullPinyin), lower(command.search.initials), ...command.search.abbreviations.map(lower)];
  if (fields.some((f) => f.startsWith(q))) return 3;
  if (current.includes(q) || id.includes(q) || fields.some((f) => f.includes(q))) return 4;
  return null;
}

/** The commands that match `query`, best first; ties keep the catalogue's order. */
export function rankInsertCommands(query: string, lang: InsertLanguage): InsertCommand[] {
  const q = normaliseQuery(query);
  if (q === "") return [...insertCommands];
  const ranked: { command: InsertCommand; rank: number; order: number }[] = [];
  insertCommands.forEach((command, order) => {
    const rank = rankOf(command, q, lang);
    if (rank !== null) ranked.push({ command, rank, order });
  });
  return ranked.sort((a, b) => a.rank - b.rank || a.order - b.order).map((r) => r.command);
}

// The length of the white space a line starts with (a line break ends it).
function leadingBlanks(text: string): number {
  let i = 0;
  while (i < text.length && text[i] !== "\n" && text[i] !== "\r" && /\s/.test(text[i])) i++;
  return i;
}

export interface SlashQuery {
  query: string;
  slashOffset: number;
}

/**
 * The slash trigger: the whole line is optional white space, "/" and a query without a line break, with the
 * cursor at its end, outside code and tables and outside a composition.
 */
export function detectSlashQuery(lineText: string, where: { atEnd: boolean; inCode: boolean; composing: boolean }): SlashQuery | null {
  if (!where.atEnd || where.inCode || where.composing) return null;
  const i = leadingBlanks(lineText);
  if (lineText[i] !== "/") return null;
  const query = lineText.slice(i + 1);
  if (/[\n\r\u2028\u2029]/.test(query)) return null;
  return { query, slashOffset: i };
}

/** Whether any node around `$pos` is code or a table, where no command is offered. */
export function insideCodeOrTable(state: EditorState, pos = state.selection.from): boolean {
  const $pos = state.doc.resolve(pos);
  for (let d = $pos.depth; d > 0; d--) {
    const name = $pos.node(d).type.name;
    if (name.includes("code") || name.startsWith("table")) return true;
  }
  return false;
}

/** The slash query at the editor's selection, with the editor's own conditions (collapsed text selection, not the title line). */
export function slashQueryAt(state: EditorState, composing: boolean, newDocument: boolean): SlashQuery | null {
  const sel = state.selection;
  if (!(sel instanceof TextSelection) || !sel.empty) return null;
  const $c = sel.$cursor;
  if (!$c || !$c.parent.isTextblock) return null;
  if (isTitleLine(state, $c.before($c.depth > 0 ? 1 : 0), newDocument, $c.depth)) return null;
  const atEnd = $c.parentOffset === $c.parent.content.size;
  // The text is read only once the cheap conditions hold: a long line costs one read per check.
  if (!atEnd || composing || insideCodeOrTable(state, $c.pos)) return null;
  const first = $c.parent.firstChild;
  if (!first || !first.isText) return null;
  const head = first.text!;
  if (head[leadingBlanks(head)] !== "/") return null;
  return detectSlashQuery($c.parent.textBetween(0, $c.parent.content.size, "\n", "\n"), { atEnd, inCode: false, composing });
}

function isTitleLine(state: EditorState, topPos: number, newDocument: boolean, depth: number): boolean {
  if (depth < 1) return false;
  const index = state.doc.resolve(topPos).index(0);
  if (newDocument && index === 0) return true;
  const title = findPageTitle(state.doc);
  return !!title && title.index === index;
}

// ---- placement ----

export interface VerticalPlacement {
  placement: "below" | "above";
  top: number;
  groupMaxHeight: number;
}

export function placeMenuVertically(input: {
  gap?: number;
  viewportTop: number;
  viewportBottom: number;
  anchorTop: number;
  anchorBottom: number;
  preferredMenuHeight: number;
  fixedChromeHeight: number;
  maxGroupHeight: number;
}): VerticalPlacement {
  const gap = input.gap ?? 8;
  const { viewportTop, viewportBottom, anchorTop, anchorBottom, preferredMenuHeight, fixedChromeHeight, maxGroupHeight } = input;
  const below = Math.max(0, viewportBottom - anchorBottom - gap);
  const above = Math.max(0, anchorTop - viewportTop - gap);
  let placement: "below" | "above";
  if (below >= preferredMenuHeight) placement = "below";
  else if (above >= preferredMenuHeight) placement = "above";
  else placement = above > below ? "above" : "below";
  const space = placement === "below" ? below : above;
  const groupMaxHeight = Math.max(0, Math.min(maxGroupHeight, Math.max(0, preferredMenuHeight - fixedChromeHeight), Math.max(32, space - fixedChromeHeight)));
  const height = fixedChromeHeight + groupMaxHeight;
  const raw = placement === "below" ? anchorBottom + gap : anchorTop - gap - height;
  const top = Math.min(Math.max(raw, viewportTop), Math.max(viewportTop, viewportBottom - height));
  return { placement, top, groupMaxHeight };
}

export function placeMenuHorizontally(input: { padding?: number; viewportLeft: number; viewportRight: number; anchorLeft: number; menuWidth: number }): number {
  const padding = input.padding ?? 8;
  const lo = input.viewportLeft + padding;
  return Math.max(lo, Math.min(Math.max(lo, input.viewportRight - padding - input.menuWidth), input.anchorLeft));
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
}

export interface MenuPlace {
  left: number;
  top: number;
  width: number;
  placement: "below" | "above";
  groupMaxHeight: number;
}

function insertMenuViewport(host: Rect, windowHeight: number): { top: number; bottom: number } {
  return { top: Math.max(8, host.top + 8), bottom: Math.min(windowHeight - 8, host.bottom - 8) };
}

/** Where the slash menu goes for a caret rectangle inside the editor host. */
export function placeSlashMenu(host: Rect, caret: { left: number; top: number; bottom: number }, windowHeight: number): MenuPlace {
  const width = Math.min(344, Math.max(232, host.width - 16));
  const vp = insertMenuViewport(host, windowHeight);
  const v = placeMenuVertically({ viewportTop: vp.top, viewportBottom: vp.bottom, anchorTop: caret.top, anchorBottom: caret.bottom, preferredMenuHeight: 430, fixedChromeHeight: 78, maxGroupHeight: 352 });
  const left = Math.round(Math.max(host.left + 8, Math.min(host.right - width - 8, caret.left)));
  return { left, top: Math.round(v.top), width, placement: v.placement, groupMaxHeight: v.groupMaxHeight };
}

/** Where the add-block menu goes for the "+" item's rectangle. */
export function placeBrowseMenu(host: Rect, item: { left: number; top: number; bottom: number }, windowHeight: number): MenuPlace {
  const width = Math.min(420, Math.max(272, host.width - 16));
  const vp = insertMenuViewport(host, windowHeight);
  const v = placeMenuVertically({ viewportTop: vp.top, viewportBottom: vp.bottom, anchorTop: item.top, anchorBottom: item.bottom, preferredMenuHeight: 520, fixedChromeHeight: 102, maxGroupHeight: 418 });
  const left = Math.round(placeMenuHorizontally({ viewportLeft: host.left, viewportRight: host.right, anchorLeft: item.left, menuWidth: width }));
  return { left, top: Math.round(v.top), width, placement: v.placement, groupMaxHeight: v.groupMaxHeight };
}

// ---- the framework's block-edit menu ----

/** The first label followed by every further alias not seen yet (ignoring case), joined by an invisible separator. */
export function joinMenuLabel(first: string, aliases: readonly string[]): string {
  const taken: string[] = [];
  const seen = new Set<string>();
  for (const raw of [first, ...aliases]) {
    const label = raw.trim();
    if (taken.length > 0 && (label === "" || seen.has(label.toLocaleLowerCase()))) continue;
    taken.push(label);
    seen.add(label.toLocaleLowerCase());
  }
  return taken.join("\u2063");
}

function escapeXml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

/** The block-edit menu's icon of a command: its glyph in a rounded square. */
export function insertCommandIcon(command: InsertCommand): string {
  const size = [...command.glyph].length > 2 ? 7 : 9;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 24 24" aria-hidden="true">` +
    `<rect x="2.5" y="2.5" width="19" height="19" rx="5" fill="none" stroke="currentColor" stroke-width="1.2"/>` +
    `<text x="12" y="15" text-anchor="middle" font-family="system-ui, sans-serif" font-size="${size}" font-weight="bold" fill="currentColor">${escapeXml(command.glyph)}</text>` +
    `</svg>`
  );
}

export function blockEditMenuLabel(command: InsertCommand, lang: InsertLanguage): string {
  return joinMenuLabel(commandLabel(command, lang), [otherLabel(command, lang), command.search.fullPinyin, command.search.initials, ...command.search.abbreviations, command.id]);
}

// ---- executing commands ----

export type RichLinkKind = "bookmark" | "video" | "audio" | "file";
/** Opens the rich-link dialog of `kind` at the cursor. */
export type RichLinkOpener = (kind: RichLinkKind) => void;
/** The layout creation of the column layouts: a transaction inserting a layout, or null when it refuses. */
export type LayoutInserter = (state: EditorState, options: { columns: number; insertAt?: number }) => Transaction | null;

export interface InsertPlacement {
  tableSize?: TableSize;
  layoutColumns?: number;
  insertAt?: number;
}

export interface InsertHooks {
  openRichLink?: RichLinkOpener;
  insertLayout?: LayoutInserter;
}

const RICH_LINK_KINDS = new Set<string>(["bookmark", "video", "audio", "file"]);

export function clampTableSize(size: Partial<TableSize> | null | undefined): TableSize {
  const clamp = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? Math.min(9, Math.max(1, Math.round(n))) : 3);
  return { rows: clamp(size?.rows), columns: clamp(size?.columns) };
}

// Selection positions do not move when the steps are replayed on the same document, so they are recreated
// from their positions instead of mapped.
function sameSelection(selection: Selection, doc: ProseNode): Selection {
  if (selection instanceof NodeSelection) return NodeSelection.create(doc, selection.from);
  if (selection instanceof TextSelection) return TextSelection.create(doc, selection.anchor, selection.head);
  return Selection.near(doc.resolve(selection.from));
}

function addSteps(tr: Transaction, next: Transaction): void {
  for (const step of next.steps) tr.step(step);
  if (next.selectionSet) tr.setSelection(sameSelection(next.selection, tr.doc));
}

function withState(tr: Transaction, base: EditorState, build: (state: EditorState) => Transaction | null): boolean {
  const state = base.apply(tr);
  const next = build(state);
  if (!next) return false;
  addSteps(tr, next);
  return true;
}

function textblockDepth(sel: Selection): number | null {
  const $from = sel.$from;
  return $from.parent.isTextblock && $from.depth >= 1 ? $from.depth : null;
}

// Deletes from the start of the cursor's textblock to the selection end (the typed slash and query).
function deleteLineStart(tr: Transaction): boolean {
  const sel = tr.selection;
  if (textblockDepth(sel) === null) return false;
  const start = sel.$from.start();
  if (sel.to > start) tr.delete(start, sel.to);
  return true;
}

// A line in an item of a top-level list becomes a plain paragraph outside the list.
function takeOutOfList(tr: Transaction, base: EditorState): void {
  const state = base.apply(tr);
  const listPos = selectedTopLevelList(state);
  if (listPos === null) return;
  const { from, to } = state.selection;
  const next = convertListPart(state, listPos, from, to, "text", { allowWholeList: true });
  if (!next) return;
  addSteps(tr, next);
  const $c = tr.selection.$from;
  if ($c.parent.isTextblock) tr.setSelection(TextSelection.create(tr.doc, $c.end()));
}

function clearLine(tr: Transaction, base: EditorState, id: string): boolean {
  if (!deleteLineStart(tr)) return false;
  if (!LIST_IDS.has(id)) takeOutOfList(tr, base);
  return true;
}

const LIST_IDS = new Set(["bullet-list", "ordered-list", "task-list"]);

// When the cursor's empty line sits deeper than the top level, the outermost ancestor holding only this line
// goes and an empty paragraph follows the top-level block instead.
function liftEmptyNestedLine(tr: Transaction): void {
  const $c = tr.selection.$from;
  if (!$c.parent.isTextblock || $c.parent.content.size > 0 || $c.depth <= 1) return;
  const paragraph = tr.doc.type.schema.nodes.paragraph;
  if (!paragraph) return;
  let depth = $c.depth;
  while (depth > 2 && $c.node(depth - 1).childCount === 1) depth--;
  const topStart = $c.before(1);
  const topEnd = $c.after(1);
  let at: number;
  if (depth === 2 && $c.node(1).childCount === 1) {
    // The top-level block holds nothing but this line: it would be left empty, so the line takes its place.
    tr.replaceWith(topStart, topEnd, paragraph.create());
    at = topStart;
  } else {
    const mark = tr.steps.length;
    tr.delete($c.before(depth), $c.after(depth));
    at = tr.mapping.slice(mark).map(topEnd, -1);
    tr.insert(at, paragraph.create());
  }
  tr.setSelection(TextSelection.create(tr.doc, at + 1));
}

type ReplaceMode = "select" | "inside" | "after";

function replaceTextblockWith(tr: Transaction, node: ProseNode, mode: ReplaceMode): boolean {
  try {
    const depth = textblockDepth(tr.selection);
    if (depth === null) return false;
    const $c = tr.selection.$from;
    const from = $c.before(depth);
    tr.replaceWith(from, $c.after(depth), node);
    if (mode === "select") tr.setSelection(NodeSelection.create(tr.doc, from));
    else if (mode === "inside") tr.setSelection(Selection.near(tr.doc.resolve(from + 1)));
    else {
      const after = from + node.nodeSize;
      const next = tr.doc.resolve(after).nodeAfter;
      if (!(next && next.type.name === "paragraph" && next.content.size === 0)) {
        const paragraph = tr.doc.type.schema.nodes.paragraph;
        if (!paragraph) return false;
        tr.insert(after, paragraph.create());
      }
      tr.setSelection(TextSelection.create(tr.doc, after + 1));
    }
    tr.scrollIntoView();
    return true;
  } catch {
    return false;
  }
}

function setTextblockType(tr: Transaction, type: NodeType | undefined, attrs: Record<string, unknown> | null): boolean {
  if (!type) return false;
  const depth = textblockDepth(tr.selection);
  if (depth === null) return false;
  const $c = tr.selection.$from;
  const pos = $c.before(depth);
  const node = $c.node(depth);
  if (node.type === type && JSON.stringify(node.attrs) === JSON.stringify({ ...node.attrs, ...attrs })) return true;
  if (!$c.node(depth - 1).canReplaceWith($c.index(depth - 1), $c.index(depth - 1) + 1, type)) return false;
  // Code keeps its text only (a code node takes no marks or inline nodes).
  const content = type.whitespace === "pre" ? Fragment.from(node.textContent ? type.schema.text(node.textContent) : []) : node.content;
  const replaced = type.createAndFill(attrs, content);
  if (!replaced) return false;
  const offset = $c.parentOffset;
  tr.replaceWith(pos, pos + node.nodeSize, replaced);
  tr.setSelection(TextSelection.create(tr.doc, pos + 1 + Math.min(offset, replaced.content.size)));
  return true;
}

function wrapTextblock(tr: Transaction, type: NodeType | undefined): boolean {
  if (!type) return false;
  const $c = tr.selection.$from;
  const range = $c.blockRange();
  if (!range) return false;
  const wrapping = findWrapping(range, type);
  if (!wrapping) return false;
  tr.wrap(range, wrapping);
  return true;
}

type ListKind = "bullet" | "ordered" | "todo";

function listKindOfId(id: string): ListKind {
  return id === "ordered-list" ? "ordered" : id === "task-list" ? "todo" : "bullet";
}

// The cursor's list item converted to `kind`; false when the cursor is not in a top-level list.
function convertListItem(tr: Transaction, base: EditorState, kind: ListKind): boolean {
  const state = base.apply(tr);
  if (!state.selection.$from.parent.isTextblock) return false;
  const listPos = selectedTopLevelList(state);
  if (listPos === null) return false;
  const $c = state.selection.$from;
  let itemDepth = -1;
  for (let d = $c.depth; d > 0; d--) {
    if ($c.node(d).type.name === "list_item") {
      itemDepth = d;
      break;
    }
  }
  if (itemDepth < 0) return false;
  const item = $c.node(itemDepth);
  const list = $c.node(itemDepth - 1);
  const current: ListKind = list.type.name === "ordered_list" ? "ordered" : typeof item.attrs.checked === "boolean" ? "todo" : "bullet";
  if (current === kind) return true;
  if (list.type.name === "bullet_list" && current !== "ordered" && kind !== "ordered") {
    tr.setNodeMarkup($c.before(itemDepth), undefined, { ...item.attrs, checked: kind === "todo" ? false : null });
    return true;
  }
  const target = kind === "todo" ? "todo" : kind;
  const next = convertListPart(state, listPos, state.selection.from, state.selection.to, target, { allowWholeList: true });
  if (!next) return false;
  addSteps(tr, next);
  return true;
}

function wrapInList(tr: Transaction, kind: ListKind): boolean {
  const { schema } = tr.doc.type;
  const listType = schema.nodes[kind === "ordered" ? "ordered_list" : "bullet_list"];
  const itemType = schema.nodes.list_item;
  if (!listType || !itemType) return false;
  const depth = textblockDepth(tr.selection);
  if (depth === null) return false;
  const $c = tr.selection.$from;
  const pos = $c.before(depth);
  const paragraph = schema.nodes.paragraph;
  const line = $c.parent.type === paragraph ? $c.parent : paragraph.create(null, $c.parent.content);
  const attrs = kind === "todo" ? { checked: false, listType: "bullet" } : { listType: kind };
  const item = itemType.createAndFill(attrs, line);
  if (!item) return false;
  const list = listType.create(null, item);
  if (!$c.node(depth - 1).canReplaceWith($c.index(depth - 1), $c.index(depth - 1) + 1, listType)) return false;
  tr.replaceWith(pos, pos + $c.parent.nodeSize, list);
  tr.setSelection(TextSelection.create(tr.doc, pos + 3 + $c.parentOffset));
  return true;
}

function buildTable(tr: Transaction, size: TableSize): ProseNode | null {
  const { nodes } = tr.doc.type.schema;
  if (!nodes.table || !nodes.table_row || !nodes.table_header_row || !nodes.table_cell || !nodes.table_header) return null;
  const { rows, columns } = clampTableSize(size);
  const cells = (type: NodeType) => Array.from({ length: columns }, () => type.createAndFill({ alignment: null })!);
  const body = Array.from({ length: rows }, (_, i) => (i === 0 ? nodes.table_header_row.create(null, cells(nodes.table_header)) : nodes.table_row.create(null, cells(nodes.table_cell))));
  return nodes.table.create(null, body);
}

function isTopLevelBoundary(doc: ProseNode, pos: number): boolean {
  if (!Number.isInteger(pos) || pos < 0 || pos > doc.content.size) return false;
  return doc.resolve(pos).depth === 0;
}

function insertTable(tr: Transaction, size: TableSize, insertAt: number | undefined): boolean {
  const table = buildTable(tr, size);
  if (!table) return false;
  const before = tr.doc;
  let start: number;
  if (insertAt !== undefined) {
    if (!isTopLevelBoundary(tr.doc, insertAt)) return false;
    tr.insert(insertAt, table);
    start = insertAt;
  } else {
    const sel = tr.selection;
    const $c = sel.$from;
    if (!$c.parent.isTextblock) return false;
    const lineStart = $c.pos - $c.parent.content.size;
    if (sel.to > lineStart) tr.delete(lineStart, sel.to);
    const at = tr.selection.from;
    const mark = tr.steps.length;
    tr.replaceSelectionWith(table);
    // Where the table landed: the first table at or after where the line was.
    start = -1;
    tr.doc.nodesBetween(Math.max(0, tr.mapping.slice(mark).map(at, -1) - 2), tr.doc.content.size, (node, pos) => {
      if (start >= 0) return false;
      if (node.type === table.type) start = pos;
      return start < 0;
    });
    if (start < 0) return false;
  }
  if (tr.doc.eq(before)) return false;
  tr.setSelection(Selection.near(tr.doc.resolve(start + 1))).scrollIntoView();
  return true;
}

function emptyImageBlock(tr: Transaction): ProseNode | null {
  const type = tr.doc.type.schema.nodes["image-block"];
  return type ? type.createAndFill() : null;
}

function focusImageInput(view: EditorView): void {
  nextFrame(() => {
    // The editor may be gone by the next frame.
    if (view.isDestroyed) return;
    const sel = view.state.selection;
    if (!(sel instanceof NodeSelection)) return;
    const dom = view.nodeDOM(sel.from);
    if (!(dom instanceof HTMLElement)) return;
    const input = [...dom.querySelectorAll("input")].find((i) => i.type !== "file");
    input?.focus();
  });
}

/**
 * Runs one command at the cursor, or at `placement.insertAt`, as one transaction. Returns whether it ran;
 * a command that refuses or throws leaves the document as it was.
 */
export function executeInsertCommand(view: EditorView, id: string, capabilities: InsertCapabilities, hooks: InsertHooks = {}, placement: InsertPlacement = {}): boolean {
  const command = insertCommandById(id);
  if (!command || !isCommandAvailable(command, capabilities)) return false;
  const base = view.state;
  const tr = base.tr;
  const { schema } = base;
  const atCursor = placement.insertAt === undefined;
  let focus = true;

  if (RICH_LINK_KINDS.has(id)) {
    if (!hooks.openRichLink) return false;
    if (atCursor && !clearLine(tr, base, id)) return false;
    if (tr.docChanged) view.dispatch(tr);
    hooks.openRichLink(id as RichLinkKind);
    return true;
  }

  if (id.startsWith("callout-")) {
    if (!clearLine(tr, base, id)) return false;
    liftEmptyNestedLine(tr);
    if (!withState(tr, base, (s) => insertCalloutTransaction(s, id.slice("callout-".length) as CalloutKind))) return false;
  } else if (id === "table") {
    if (atCursor) takeOutOfList(tr, base);
    if (!insertTable(tr, placement.tableSize ?? DEFAULT_TABLE_SIZE, placement.insertAt)) return false;
  } else if (id === "columns") {
    const insertLayout = hooks.insertLayout;
    if (!insertLayout) return false;
    const columns = placement.layoutColumns ?? 2;
    if (atCursor) {
      if (!clearLine(tr, base, id)) return false;
      liftEmptyNestedLine(tr);
      const $c = tr.selection.$from;
      if (!$c.parent.isTextblock || $c.depth !== 1) return false;
      const from = $c.before(1);
      tr.delete(from, $c.after(1));
      const layoutState = base.apply(tr);
      const built = insertLayout(layoutState, { columns, insertAt: from });
      if (!built) return false;
      addSteps(tr, built);
      const layout = tr.doc.resolve(from).nodeAfter;
      if (!layout) return false;
      const after = from + layout.nodeSize;
      const next = tr.doc.resolve(after).nodeAfter;
      if (!(next && next.type.name === "paragraph" && next.content.size === 0)) tr.insert(after, schema.nodes.paragraph.create());
      tr.setSelection(TextSelection.create(tr.doc, after + 1)).scrollIntoView();
    } else if (!withState(tr, base, (s) => insertLayout(s, { columns, insertAt: placement.insertAt }))) return false;
  } else {
    if (!clearLine(tr, base, id)) return false;
    let ok: boolean;
    switch (id) {
      case "text":
        ok = setTextblockType(tr, schema.nodes.paragraph, null);
        break;
      case "h1":
      case "h2":
      case "h3":
      case "h4":
      case "h5":
      case "h6":
        ok = setTextblockType(tr, schema.nodes.heading, { level: Number(id.slice(1)) });
        break;
      case "quote":
        ok = wrapTextblock(tr, schema.nodes.blockquote);
        break;
      case "divider": {
        const hr = schema.nodes.hr ?? schema.nodes.horizontal_rule;
        if (!hr) return false;
        ok = replaceTextblockWith(tr, hr.create(), "after");
        if (!ok) {
          tr.replaceSelectionWith(hr.create());
          ok = true;
        }
        break;
      }
      case "bullet-list":
      case "ordered-list":
      case "task-list": {
        const kind = listKindOfId(id);
        ok = convertListItem(tr, base, kind) || wrapInList(tr, kind);
        break;
      }
      case "image": {
        const image = emptyImageBlock(tr);
        if (!image) return false;
        ok = replaceTextblockWith(tr, image, "select");
        if (!ok) {
          tr.replaceSelectionWith(image);
          ok = true;
        }
        focus = false;
        break;
      }
      case "code":
        ok = setTextblockType(tr, schema.nodes.code_block, { language: "" });
        break;
      case "math": {
        const code = schema.nodes.code_block;
        if (!code) return false;
        const block = code.create({ language: "LaTeX" });
        ok = replaceTextblockWith(tr, block, "inside");
        if (!ok) {
          tr.replaceSelectionWith(block);
          ok = true;
        }
        break;
      }
      default:
        ok = false;
    }
    if (!ok) return false;
  }

  view.dispatch(tr.scrollIntoView());
  if (focus) view.focus();
  else if (id === "image") focusImageInput(view);
  return true;
}

// ---- the editor's entry point ----

/** What the editor component gives the entry point: its menus, the notice, the new-document flag and the hooks. */
export interface InsertContext {
  lang: InsertLanguage;
  newDocument: boolean;
  hooks: InsertHooks;
  /** Opens the table size picker at 3 × 3 for the menu the command came from. */
  openTablePicker?: (source: InsertSource, pos: number | undefined) => void;
  /** Closes the slash and add-block menus. */
  closeInsertMenus?: () => void;
  /** Closes the table size picker. */
  closeTablePicker?: () => void;
  /** Whether an input-method composition runs. */
  composing?: () => boolean;
  showNotice?: (kind: "error", text: string, durationMs: number) => void;
}

const contexts = new WeakMap<EditorView, InsertContext>();

/** The editor component registers its context for `view`; the returned function removes it. */
export function setInsertContext(view: EditorView, context: InsertContext): () => void {
  contexts.set(view, context);
  return () => {
    if (contexts.get(view) === context) contexts.delete(view);
  };
}

function contextOf(view: EditorView): InsertContext {
  const known = contexts.get(view);
  if (known) return known;
  const host = (view.dom as HTMLElement).closest(".milkdown-host");
  return { lang: host?.classList.contains("lang-en") ? "en" : "zh", newDocument: false, hooks: {} };
}

export function insertFailedText(lang: InsertLanguage): string {
  return lang === "en" ? "This block couldn't be inserted" : "这个区块没有插入成功";
}

function showFailure(view: EditorView, context: InsertContext): void {
  const text = insertFailedText(context.lang);
  if (context.showNotice) context.showNotice("error", text, 2400);
  else view.dom.dispatchEvent(new CustomEvent(NOTICE_EVENT, { detail: { kind: "error", text, durationMs: 2400 }, bubbles: true }));
}

// The empty line a browse or below insert goes into: an empty textblock that is not the page title.
function emptyLineAt(state: EditorState, pos: number, newDocument: boolean): number | null {
  if (!Number.isInteger(pos) || pos < 0 || pos >= state.doc.content.size) return null;
  const node = state.doc.nodeAt(pos);
  if (!node || !node.isTextblock || node.content.size > 0) return null;
  const $pos = state.doc.resolve(pos);
  const index = $pos.index(0);
  if ($pos.depth === 0 && ((newDocument && index === 0) || findPageTitle(state.doc)?.index === index)) return null;
  return pos + 1;
}

/**
 * The one entry point that inserts: `id` chosen in the menu `source`, at the empty line at `pos` (add-block menu,
 * Add below) or at the slash line, with the table `size` when one was picked. Returns true on success; a
 * failure shows the editor's notice and leaves the document as it was.
 */
export function runInsertCommand(view: EditorView, id: string, source: InsertSource, pos?: number, size?: TableSize): boolean {
  const context = contextOf(view);
  if (id === "table" && !size) {
    if (context.openTablePicker) {
      context.openTablePicker(source, pos);
      return true;
    }
  }
  let ok = false;
  try {
    ok = runChecked(view, id, source, pos, size, context);
  } catch {
    ok = false;
  }
  if (ok) context.closeTablePicker?.();
  else showFailure(view, context);
  return ok;
}

function runChecked(view: EditorView, id: string, source: InsertSource, pos: number | undefined, size: TableSize | undefined, context: InsertContext): boolean {
  if (!insertCommandById(id)) {
    context.closeInsertMenus?.();
    return false;
  }
  if (source === "slash") {
    if (!slashQueryAt(view.state, context.composing?.() ?? false, context.newDocument)) {
      context.closeInsertMenus?.();
      return false;
    }
  }
  const sizedTable = id === "table" && !!size;
  const placed = source === "below" && (sizedTable || id === "columns");
  if (source === "browse" || (source === "below" && !placed)) {
    if (typeof pos !== "number") return false;
    const inside = emptyLineAt(view.state, pos, context.newDocument);
    if (inside === null) return false;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, inside)));
  }
  context.closeInsertMenus?.();
  const placement: InsertPlacement = {};
  if (sizedTable) {
    placement.tableSize = size;
    if (source === "below") placement.insertAt = pos;
  }
  if (id === "columns") {
    placement.layoutColumns = 2;
    if (source === "below") placement.insertAt = pos;
  }
  return executeInsertCommand(view, id, ALL_CAPABILITIES, context.hooks, placement);
}
