// What the block menu offers and how it answers keys, as pure functions: the model (conversions, list levels,
// scope line), the search over actions and insert commands, the menu keys, the hotkeys and keyboard block
// commands, and the menu's placement. The menu component and its controller only render and dispatch.

import { CONVERSION_SHORTCUTS, CONVERSION_TARGETS, type BlockTypeId, type ConversionTarget } from "../blockTypes";

export function pick(lang: string, en: string, zh: string): string {
  return lang === "en" ? en : zh;
}

export type BlockMenuSection = "convert" | "structure" | "content" | "insert" | "danger";
export const BLOCK_MENU_SECTIONS: readonly BlockMenuSection[] = ["convert", "structure", "content", "insert", "danger"];

export type ListLevelAction = "lift" | "sink";

export interface ListHierarchyAvailability {
  lift: { enabled: boolean; reason: string | null };
  sink: { enabled: boolean; reason: string | null };
}

export interface BlockMenuModelInput {
  canConvert: boolean;
  currentType: BlockTypeId;
  selectionCount: number;
  lang: string;
  listHierarchyAvailability?: ListHierarchyAvailability | null;
}

export interface BlockMenuModel {
  sections: readonly BlockMenuSection[];
  conversions: { id: ConversionTarget; current: boolean }[];
  conversionShortcuts: { id: ConversionTarget; current: boolean }[];
  listHierarchyActions: { id: ListLevelAction; enabled: boolean; reason: string | null }[];
  scope: string;
  structureNote: string;
}

const LIST_TYPES = new Set<BlockTypeId>(["bullet", "ordered", "todo"]);

export function blockMenuModel({ canConvert, currentType, selectionCount, lang, listHierarchyAvailability }: BlockMenuModelInput): BlockMenuModel {
  const conversions = canConvert ? CONVERSION_TARGETS.map((id) => ({ id, current: id === currentType })) : [];
  const conversionShortcuts = CONVERSION_SHORTCUTS.map((id) => conversions.find((c) => c.id === id)).filter((c): c is { id: ConversionTarget; current: boolean } => !!c);
  const isList = LIST_TYPES.has(currentType);
  const availability = listHierarchyAvailability ?? { lift: { enabled: true, reason: null }, sink: { enabled: true, reason: null } };
  const listHierarchyActions = isList ? (["lift", "sink"] as const).map((id) => ({ id, enabled: availability[id].enabled, reason: availability[id].reason })) : [];
  const n = Math.max(1, Math.trunc(selectionCount) || 1);
  return {
    sections: BLOCK_MENU_SECTIONS,
    conversions,
    conversionShortcuts,
    listHierarchyActions,
    scope: n > 1 ? pick(lang, `Applies to ${n} selected blocks`, `将应用于 ${n} 个已选区块`) : pick(lang, "Applies to 1 block", "将应用于 1 个区块"),
    structureNote: isList ? pick(lang, "Portable Markdown list hierarchy", "可移植的 Markdown 列表层级") : pick(lang, "Alignment and color follow the document theme", "对齐与颜色跟随文档主题"),
  };
}

// ---- actions, their texts and their search ----

export type BlockActionId =
  | "copy"
  | "duplicate"
  | "move-up"
  | "move-down"
  | "delete"
  | "list-lift"
  | "list-sink"
  | "image-side-by-side"
  | ConversionTarget;

interface ActionText {
  en: string;
  zh: string;
  keywords: string;
}

const HEADING_ZH = ["一级标题", "二级标题", "三级标题", "四级标题", "五级标题", "六级标题"];

export const BLOCK_ACTION_TEXTS: Readonly<Record<BlockActionId, ActionText>> = {
  copy: { en: "Copy", zh: "复制", keywords: "复制 copy" },
  duplicate: { en: "Duplicate", zh: "创建副本", keywords: "副本 duplicate" },
  "move-up": { en: "Move up", zh: "上移", keywords: "上移 move up" },
  "move-down": { en: "Move down", zh: "下移", keywords: "下移 move down" },
  "list-lift": { en: "Decrease list level", zh: "提升列表层级", keywords: "提升列表层级 decrease list level outdent" },
  "list-sink": { en: "Increase list level", zh: "下沉列表层级", keywords: "下沉列表层级 increase list level indent" },
  "image-side-by-side": { en: "Place images side by side", zh: "图片并排", keywords: "图片并排 place images side by side gallery columns" },
  delete: { en: "Delete", zh: "删除", keywords: "删除 delete backspace" },
  text: { en: "Text", zh: "正文", keywords: "正文 text paragraph" },
  ...(Object.fromEntries(
    [1, 2, 3, 4, 5, 6].map((n) => [`h${n}`, { en: `Heading ${n}`, zh: HEADING_ZH[n - 1], keywords: `${HEADING_ZH[n - 1]} heading ${n}` }]),
  ) as Record<"h1" | "h2" | "h3" | "h4" | "h5" | "h6", ActionText>),
  quote: { en: "Quote", zh: "引用", keywords: "引用 quote" },
  callout: { en: "Callout", zh: "高亮块", keywords: "高亮块 提示框 callout note" },
  code: { en: "Code", zh: "代码块", keywords: "代码 code" },
  bullet: { en: "Bullet list", zh: "无序列表", keywords: "无序列表 bullet" },
  ordered: { en: "Numbered list", zh: "有序列表", keywords: "有序列表 numbered ordered" },
  todo: { en: "To-do list", zh: "待办清单", keywords: "待办清单 todo task" },
};

export function isApplePlatform(platform: string): boolean {
  return /Mac|iPhone|iPad/.test(platform);
}

// The shortcut shown beside an action. Apple keyboards read ⌘ and ⇧; elsewhere the keys are named as the
// keyboard labels them.
export function blockActionShortcut(id: BlockActionId, platform: string): string {
  const apple = isApplePlatform(platform);
  switch (id) {
    case "copy":
      return apple ? "⌘C" : "Ctrl+C";
    case "duplicate":
      return apple ? "⌘D" : "Ctrl+D";
    case "move-up":
      return apple ? "⌘⇧↑" : "Ctrl+Shift+↑";
    case "move-down":
      return apple ? "⌘⇧↓" : "Ctrl+Shift+↓";
    case "delete":
      return "⌫";
    default:
      return "";
  }
}

export function blockActionLabel(id: BlockActionId, lang: string): string {
  const t = BLOCK_ACTION_TEXTS[id];
  return pick(lang, t.en, t.zh);
}

export function normaliseQuery(query: string): string {
  return query.trim().toLowerCase();
}

// Delete is found by both of its keys, whatever the shortcut shown.
export function blockActionMatches(id: BlockActionId, query: string, lang: string, platform: string): boolean {
  const q = normaliseQuery(query);
  if (!q) return true;
  const shortcut = id === "delete" ? "Delete Backspace" : blockActionShortcut(id, platform);
  return [blockActionLabel(id, lang), shortcut, BLOCK_ACTION_TEXTS[id].keywords].join(" ").toLowerCase().includes(q);
}

export interface InsertCommandLike {
  id: string;
  label: { en: string; zh: string };
}

export function insertCommandMatches(command: InsertCommandLike, query: string): boolean {
  const q = normaliseQuery(query);
  if (!q) return true;
  return [command.label.en, command.label.zh, command.id].join(" ").toLowerCase().includes(q);
}

// ---- keys ----

// The index to focus after a key, or -1 to leave the menu: the editor menus' shared stepping.
export { menuKeyIndex } from "./menuKeys";

export function menuEnterActivates({ key, imeEnter, hasTarget }: { key: string; imeEnter: boolean; hasTarget: boolean }): boolean {
  return key === "Enter" && !imeEnter && hasTarget;
}

export function withinRepeatWindow(last: number | null | undefined, now: number, windowMs = 800): boolean {
  if (typeof last !== "number" || !Number.isFinite(last)) return false;
  const elapsed = now - last;
  return elapsed >= 0 && elapsed <= windowMs;
}

// An Enter that finishes an input-method composition (during it, or within 50 ms after it ended) is the
// composition's own.
export function isImeEnter(event: { isComposing?: boolean; keyCode?: number }, now: number, lastCompositionEnd: number | null): boolean {
  if (event.isComposing || event.keyCode === 229) return true;
  return lastCompositionEnd !== null && now - lastCompositionEnd >= 0 && now - lastCompositionEnd <= 50;
}

export interface KeyFacts {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  composing?: boolean;
  inCodeEditor?: boolean;
}

export type BlockMenuHotkey = "primary" | "accessible-fallback" | null;

export function blockMenuHotkey(e: KeyFacts): BlockMenuHotkey {
  if (e.composing || e.inCodeEditor) return null;
  const mod = e.ctrlKey || e.metaKey;
  if (mod && !e.altKey && !e.shiftKey && (e.key === "/" || e.code === "Slash")) return "primary";
  if (!mod && e.altKey && e.shiftKey && (e.key === "M" || e.key === "m" || e.code === "KeyM")) return "accessible-fallback";
  return null;
}

export type BlockKeyCommand = "duplicate" | "move-up" | "move-down" | null;

export function classifyBlockKey(e: KeyFacts, collapsed: boolean): BlockKeyCommand {
  if (!collapsed || e.altKey || !(e.ctrlKey || e.metaKey)) return null;
  if (!e.shiftKey && (e.key === "d" || e.key === "D" || e.code === "KeyD")) return "duplicate";
  if (e.shiftKey && e.key === "ArrowUp") return "move-up";
  if (e.shiftKey && e.key === "ArrowDown") return "move-down";
  return null;
}

export interface SelectTextblockFacts extends KeyFacts {
  blockSelection: boolean;
  // The selection lies inside one textblock; its content size and whether the selection already spans it.
  inOneTextblock: boolean;
  textblockSize: number;
  coversTextblock: boolean;
}

export function shouldSelectTextblock(f: SelectTextblockFacts): boolean {
  if (!(f.ctrlKey || f.metaKey) || f.shiftKey || f.altKey || f.composing || f.blockSelection) return false;
  if (f.key !== "a" && f.key !== "A" && f.code !== "KeyA") return false;
  return f.inOneTextblock && f.textblockSize > 0 && !f.coversTextblock;
}

// ---- placement ----

export const BLOCK_MENU_MARGIN = 10;

// Where the menu goes for an anchor rectangle: to the right of it, kept 10 px inside the window for a menu of
// the usual size (the controller clamps again once the real size is known).
export function blockMenuPosition(anchor: { right: number; top: number }, win: { width: number; height: number }): { left: number; top: number } {
  return {
    left: Math.max(BLOCK_MENU_MARGIN, Math.min(win.width - 250, anchor.right + 7)),
    top: Math.max(BLOCK_MENU_MARGIN, Math.min(win.height - 430, anchor.top - 4)),
  };
}

// The anchor of a menu opened by hotkey: a rectangle whose right edge sits 8 px left of the block.
export function hotkeyAnchor(block: { left: number; top: number }): { right: number; top: number } {
  return { right: Math.max(10, block.left - 8), top: block.top };
}

export function clampMenuLeft({ viewportLeft, viewportRight, anchorLeft, menuWidth, padding = 8 }: { viewportLeft: number; viewportRight: number; anchorLeft: number; menuWidth: number; padding?: number }): number {
  const lo = viewportLeft + padding;
  const hi = viewportRight - padding - menuWidth;
  return Math.max(lo, Math.min(hi, anchorLeft));
}

// ---- texts ----

export function blockMenuTexts(lang: string, count: number) {
  const several = count > 1;
  return {
    title: several ? pick(lang, `${count} blocks`, `${count} 个区块`) : pick(lang, "Block", "区块"),
    label: several ? pick(lang, `${count} selected blocks`, `${count} 个已选区块`) : pick(lang, "Block actions", "区块操作"),
    search: pick(lang, "Search actions…", "搜索操作…"),
    empty: pick(lang, "No matching actions", "没有匹配的操作"),
    convert: pick(lang, "Turn into", "转换为"),
    structure: pick(lang, "Structure", "结构"),
    content: pick(lang, "Content", "内容"),
    insert: pick(lang, "Add below", "下方添加"),
  };
}
