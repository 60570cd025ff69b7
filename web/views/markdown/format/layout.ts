// Column layouts: two or three side-by-side columns of blocks, stored as a div of sections.

import {
  advancedTableFromElement,
  canonicalBlockKind,
  parseAdvancedTable,
  serializeAdvancedTable,
  evenColumnWidths,
  readWidthNumber,
  widthsAreValid,
} from "./advancedTable";
import { isBlockError, parseControlledBlock, type ControlledBlock, type ControlledBlockKind } from "./controlledBlocks";
import { elementChildren, onlyAttributes, openTag, parseFragment, significantNodes, singleElement, tagOf } from "./html";
import {
  LAYOUT_SHAPE,
  findLayoutIslandRanges,
  isWellFormedIsland,
  stripRanges,
  type RangeScan,
  type StripResult,
} from "./islandSource";

export type LayoutBlockKind = ControlledBlockKind | "divider" | "advanced-table";

export interface LayoutBlock {
  kind: LayoutBlockKind;
  html: string;
}

export interface LayoutColumn {
  index: number;
  blocks: LayoutBlock[];
}

export interface PersistentLayoutModel {
  version: 1;
  widths: number[];
  columns: LayoutColumn[];
}

export type LayoutParse = { ok: true; model: PersistentLayoutModel } | { ok: false; error: string; source: string };

export const MAX_LAYOUT_BLOCKS = 1000;
export const EMPTY_PARAGRAPH_BLOCK: LayoutBlock = { kind: "paragraph", html: "<p></p>" };

// A layout block from a parsed element: a divider, an advanced table (by its canonical text) or a
// controlled block.
function layoutBlockFromElement(el: Element): LayoutBlock | null {
  const tag = tagOf(el);
  if (tag === "hr") return el.attributes.length ? null : { kind: "divider", html: "<hr>" };
  if (tag === "table") {
    const model = advancedTableFromElement(el);
    return model ? { kind: "advanced-table", html: serializeAdvancedTable(model) } : null;
  }
  const block = parseControlledBlock(el, 1);
  return isBlockError(block) ? null : (block as ControlledBlock);
}

export function parseLayoutBlock(html: string): LayoutBlock | null {
  const el = singleElement(html);
  if (!el) return null;
  if (tagOf(el) === "table") {
    const parsed = parseAdvancedTable(html);
    return parsed.ok ? { kind: "advanced-table", html: serializeAdvancedTable(parsed.model) } : null;
  }
  return layoutBlockFromElement(el);
}

function fail(error: string, source: string): LayoutParse {
  return { ok: false, error, source };
}

export function layoutFromElement(div: Element): PersistentLayoutModel | string {
  if (
    tagOf(div) !== "div" ||
    !onlyAttributes(div, ["data-vesk-layout", "data-vesk-columns", "data-vesk-widths"]) ||
    div.getAttribute("data-vesk-layout") !== "1"
  ) {
    return "invalid persistent layout container";
  }
  const count = readWidthNumber(div.getAttribute("data-vesk-columns"));
  if (count !== 2 && count !== 3) return "invalid persistent layout column count";
  const widths = (div.getAttribute("data-vesk-widths") ?? "").split(",").map(readWidthNumber);
  const sections = elementChildren(div);
  if (sections.length !== count || widths.length !== count || !widthsAreValid(widths, count, count)) {
    return "invalid persistent layout geometry";
  }
  for (let i = 0; i < count; i++) {
    const s = sections[i];
    if (tagOf(s) !== "section" || s.attributes.length !== 1 || s.getAttribute("data-vesk-column") !== String(i)) {
      return "invalid persistent layout column";
    }
  }
  const columns: LayoutColumn[] = [];
  for (let i = 0; i < count; i++) {
    const children = elementChildren(sections[i]);
    if (!children.length) return "empty persistent layout column";
    const blocks: LayoutBlock[] = [];
    for (const child of children) {
      const block = layoutBlockFromElement(child);
      if (!block) return "unsupported persistent layout block";
      blocks.push(block);
    }
    columns.push({ index: i, blocks });
  }
  const model: PersistentLayoutModel = { version: 1, widths, columns };
  return isValidLayoutModel(model) ? model : "invalid persistent layout model";
}

export function parseLayout(source: string): LayoutParse {
  try {
    if (!isWellFormedIsland(source, LAYOUT_SHAPE)) return fail("malformed persistent layout source", source);
    const nodes = significantNodes(parseFragment(source.trim()));
    if (nodes.length !== 1 || nodes[0].nodeType !== 1) return fail("invalid persistent layout container", source);
    const result = layoutFromElement(nodes[0] as Element);
    return typeof result === "string" ? fail(result, source) : { ok: true, model: result };
  } catch {
    return fail("persistent layout parse failed", source);
  }
}

function exactKeys(value: object, keys: readonly string[]): boolean {
  const own = Object.keys(value);
  return own.length === keys.length && keys.every((k) => Object.prototype.hasOwnProperty.call(value, k));
}

const layoutBlockKindCache = new Map<string, string>();

function layoutBlockKind(html: string): string | null {
  if (!html.startsWith("<table")) return html === "<hr>" ? "divider" : canonicalBlockKind(html);
  const cached = layoutBlockKindCache.get(html);
  if (cached !== undefined) return cached || null;
  const block = parseLayoutBlock(html);
  const kind = block && block.html === html ? block.kind : "";
  if (layoutBlockKindCache.size > 1000) layoutBlockKindCache.clear();
  layoutBlockKindCache.set(html, kind);
  return kind || null;
}

export function isValidLayoutModel(value: unknown): value is PersistentLayoutModel {
  if (!value || typeof value !== "object" || !exactKeys(value, ["version", "widths", "columns"])) return false;
  const m = value as Record<string, unknown>;
  if (m.version !== 1 || !Array.isArray(m.columns) || !Array.isArray(m.widths)) return false;
  const columns = m.columns as unknown[];
  if (columns.length < 2 || columns.length > 3) return false;
  if (!widthsAreValid(m.widths as number[], columns.length, columns.length)) return false;
  let total = 0;
  for (let i = 0; i < columns.length; i++) {
    const col = columns[i];
    if (!col || typeof col !== "object" || !exactKeys(col, ["index", "blocks"])) return false;
    const { index, blocks } = col as { index: unknown; blocks: unknown };
    if (index !== i || !Array.isArray(blocks) || !blocks.length) return false;
    total += blocks.length;
    if (total > MAX_LAYOUT_BLOCKS) return false;
    for (const b of blocks) {
      if (!b || typeof b !== "object" || !exactKeys(b, ["kind", "html"])) return false;
      const { kind, html } = b as { kind: unknown; html: unknown };
      if (typeof kind !== "string" || typeof html !== "string" || layoutBlockKind(html) !== kind) return false;
    }
  }
  return true;
}

export function buildLayoutModel(
  columns: readonly (readonly LayoutBlock[])[],
  widths: readonly number[] = evenColumnWidths(columns.length),
): PersistentLayoutModel | null {
  const model: PersistentLayoutModel = {
    version: 1,
    widths: [...widths],
    columns: columns.map((blocks, index) => ({ index, blocks: blocks.map((b) => ({ kind: b.kind, html: b.html })) })),
  };
  return isValidLayoutModel(model) ? model : null;
}

export function serializeLayout(model: PersistentLayoutModel): string {
  if (!isValidLayoutModel(model)) throw new Error("Cannot serialize invalid persistent layout model");
  const lines = [
    openTag("div", [
      ["data-vesk-layout", "1"],
      ["data-vesk-columns", String(model.columns.length)],
      ["data-vesk-widths", model.widths.join(",")],
    ]),
  ];
  for (const col of model.columns) {
    lines.push("  " + openTag("section", [["data-vesk-column", String(col.index)]]));
    for (const block of col.blocks) for (const line of block.html.split("\n")) lines.push("    " + line);
    lines.push("  </section>");
  }
  lines.push("</div>");
  return lines.join("\n");
}

export function layoutBlocksInOrder(model: PersistentLayoutModel): LayoutBlock[] {
  if (!isValidLayoutModel(model)) return [];
  return model.columns.flatMap((c) => c.blocks.map((b) => ({ kind: b.kind, html: b.html })));
}

export function findLayoutRanges(text: string): RangeScan {
  return findLayoutIslandRanges(text);
}

export function stripLayouts(text: string): StripResult {
  return stripRanges(text, findLayoutIslandRanges(text), (s) => parseLayout(s).ok);
}
