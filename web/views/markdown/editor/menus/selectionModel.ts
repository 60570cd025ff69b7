// What the selection toolbar shows and may do, as plain values: the block-type model of the selected
// blocks, the texts of types, alignments and colours, the fallback placement, and which overlay is showing.

import type { EditorState, Transaction } from "@milkdown/kit/prose/state";
import { TextSelection } from "@milkdown/kit/prose/state";
import { CONVERSION_TARGETS, selectedBlockTypes, type ConversionTarget } from "../blockTypes";
import { COLOR_TOKENS, type ColorToken } from "../../format/colorTokens";

export type SelectionTypeKind = "unavailable" | "mixed" | "single" | "uniform";

export interface SelectionTypeModel {
  kind: SelectionTypeKind;
  currentType: ConversionTarget | null;
  blockCount: number;
  canConvert: boolean;
  label: string;
  reason: string | null;
}

const pick = (lang: string, en: string, zh: string) => (lang === "en" ? en : zh);

const HEADING_ZH = ["一级标题", "二级标题", "三级标题", "四级标题", "五级标题", "六级标题"];

// Labels and glyphs of the toolbar's type menu.
export const SELECTION_TYPES: Record<ConversionTarget, { en: string; zh: string; glyph: string }> = {
  text: { en: "Text", zh: "正文", glyph: "T" },
  ...(Object.fromEntries([1, 2, 3, 4, 5, 6].map((n) => [`h${n}`, { en: `Heading ${n}`, zh: HEADING_ZH[n - 1], glyph: `H${n}` }])) as Record<
    "h1" | "h2" | "h3" | "h4" | "h5" | "h6",
    { en: string; zh: string; glyph: string }
  >),
  quote: { en: "Quote", zh: "引用", glyph: "❞" },
  callout: { en: "Callout", zh: "高亮块", glyph: "▰" },
  code: { en: "Code block", zh: "代码块", glyph: "{}" },
  bullet: { en: "Bullet list", zh: "无序列表", glyph: "•" },
  ordered: { en: "Numbered list", zh: "有序列表", glyph: "1." },
  todo: { en: "To-do list", zh: "待办清单", glyph: "✓" },
};

export function typeLabel(type: ConversionTarget, lang: string): string {
  const t = SELECTION_TYPES[type];
  return pick(lang, t.en, t.zh);
}

export function selectionTypeModel(state: EditorState, newDocument: boolean, lang: string): SelectionTypeModel {
  const entries = selectedBlockTypes(state, newDocument);
  const unavailable = (): SelectionTypeModel => ({
    kind: "unavailable",
    currentType: null,
    blockCount: entries.length,
    canConvert: false,
    label: pick(lang, "Unavailable", "不可转换"),
    reason: pick(lang, "This selection contains a protected or unsupported block", "选区包含受保护或不支持转换的区块"),
  });
  if (entries.length === 0 || entries.some((e) => e.protected || !(CONVERSION_TARGETS as readonly string[]).includes(e.type))) return unavailable();
  const types = new Set(entries.map((e) => e.type));
  if (types.size > 1) {
    return {
      kind: "mixed",
      currentType: null,
      blockCount: entries.length,
      canConvert: false,
      label: pick(lang, "Mixed types", "多种类型"),
      reason: pick(lang, "Select blocks of one type to convert them safely", "请选择同一种类型的区块后再转换"),
    };
  }
  const type = entries[0].type as ConversionTarget;
  return { kind: entries.length === 1 ? "single" : "uniform", currentType: type, blockCount: entries.length, canConvert: true, label: typeLabel(type, lang), reason: null };
}

export const ALIGNMENT_LABELS = {
  left: ["Left align", "左对齐"],
  center: ["Center align", "居中对齐"],
  right: ["Right align", "右对齐"],
  mixed: ["Mixed alignment", "多种对齐"],
} as const;

export const COLOR_NAMES: Record<ColorToken, [string, string]> = {
  gray: ["Gray", "灰色"],
  red: ["Red", "红色"],
  orange: ["Orange", "橙色"],
  yellow: ["Yellow", "黄色"],
  green: ["Green", "绿色"],
  blue: ["Blue", "蓝色"],
  purple: ["Purple", "紫色"],
  "soft-gray": ["Soft gray", "浅灰"],
  "medium-gray": ["Medium gray", "中灰"],
  pink: ["Pink", "粉色"],
  peach: ["Peach", "桃色"],
  lemon: ["Lemon", "柠檬黄"],
  mint: ["Mint", "薄荷绿"],
  sky: ["Sky", "天蓝"],
  lavender: ["Lavender", "薰衣草紫"],
} as Record<ColorToken, [string, string]>;

export function colorName(token: ColorToken, lang: string): string {
  const n = COLOR_NAMES[token];
  return n ? pick(lang, n[0], n[1]) : token;
}

// Text colours offer the first seven tokens; backgrounds all of them, in the token table's order.
export function colorTokens(kind: "text-color" | "background-color"): { token: ColorToken; color: string }[] {
  const all = COLOR_TOKENS.map((c) => ({ token: c.token as ColorToken, color: kind === "text-color" ? c.text : c.background }));
  return kind === "text-color" ? all.slice(0, 7) : all;
}

/** Where the toolbar goes when the library does not place it: above the caret, else below, inside the viewport. */
export function placeToolbarFallback(
  anchor: { left: number; top: number; bottom: number },
  parent: { left: number; top: number },
  toolbar: { width: number; height: number },
  viewport: { width: number; height: number },
  gap = 10,
  margin = 8,
): { left: number; top: number } {
  const left = Math.max(margin, Math.min(Math.max(margin, viewport.width - toolbar.width - margin), anchor.left - toolbar.width / 2));
  let top = anchor.top - toolbar.height - gap;
  if (top < margin) top = anchor.bottom + gap;
  top = Math.min(Math.max(top, margin), Math.max(margin, viewport.height - toolbar.height - margin));
  return { left: Math.round(left - parent.left), top: Math.round(top - parent.top) };
}

/** A transaction selecting anchor..head as text, or null when it would not be a new, non-empty text range. */
export function syncSelectionFromDom(state: EditorState, anchor: number, head: number): Transaction | null {
  const size = state.doc.content.size;
  const ok = (n: number) => Number.isInteger(n) && n >= 0 && n <= size;
  if (!ok(anchor) || !ok(head) || anchor === head) return null;
  let selection: TextSelection;
  try {
    selection = TextSelection.create(state.doc, anchor, head);
  } catch {
    return null;
  }
  if (selection.empty) return null;
  if (selection.anchor === state.selection.anchor && selection.head === state.selection.head) return null;
  return state.tr.setSelection(selection);
}

