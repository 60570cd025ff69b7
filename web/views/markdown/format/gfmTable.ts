// Between the editor's GitHub tables and advanced tables: the upgrade check and transaction, the loss
// report of a downgrade, and the downgrade itself. Written against the editor framework's node, schema and
// transaction shapes, so this module needs no editor at load time.

import {
  evenColumnWidths,
  isValidAdvancedTableModel,
  MAX_COLUMNS,
  type AdvancedTableCell,
  type AdvancedTableModel,
} from "./advancedTable";
import { isColorToken } from "./colorTokens";
import { controlledMarkCloseTag, controlledMarkOpenTag } from "./controlledMarks";
import { canonicalElement, escapeBlockText, parseFragment, type Attr } from "./html";
import { isSafeMarkdownUrl } from "./safeUrl";

export interface EditorMark {
  type: { name: string };
  attrs: Record<string, unknown>;
}

export interface EditorNode {
  type: { name: string };
  nodeSize: number;
  childCount: number;
  child(index: number): EditorNode;
  isText: boolean;
  text?: string | null;
  marks: readonly EditorMark[];
  attrs: Record<string, unknown>;
}

// Content parameters stay open: the framework also takes its own fragments there.
/* eslint-disable @typescript-eslint/no-explicit-any */
export interface EditorNodeType {
  create(attrs?: Record<string, unknown> | null, content?: any): EditorNode;
  createChecked?(attrs?: Record<string, unknown> | null, content?: any): EditorNode;
}

export interface EditorTransaction {
  replaceWith(from: number, to: number, content: any): EditorTransaction;
}
/* eslint-enable @typescript-eslint/no-explicit-any */

export interface EditorStateLike<Tr extends EditorTransaction = EditorTransaction> {
  doc: { nodeAt(pos: number): EditorNode | null };
  schema: { nodes: Record<string, EditorNodeType | undefined>; text(text: string): EditorNode };
  tr: Tr;
}

export interface NodeTarget {
  pos: number;
  nodeSize: number;
}

export type UpgradeCheck =
  | { ok: true; model: AdvancedTableModel; target: NodeTarget }
  | { ok: false; reason: "stale-target" | "not-gfm-table" | "invalid-grid" | "unsupported-content" };

export type TableLoss = "column-widths" | "merged-cells" | "cell-backgrounds" | "complex-blocks" | "inline-formatting";

function nodeAtTarget(state: EditorStateLike, target: NodeTarget): EditorNode | null {
  try {
    const node = state.doc.nodeAt(target.pos);
    return node && node.nodeSize === target.nodeSize ? node : null;
  } catch {
    return null;
  }
}

function wrapInMark(mark: EditorMark, inner: string): string | null {
  switch (mark.type.name) {
    case "strong":
      return "<strong>" + inner + "</strong>";
    case "emphasis":
    case "em":
      return "<em>" + inner + "</em>";
    case "strike_through":
    case "strike":
      return "<s>" + inner + "</s>";
    case "inlineCode":
    case "code_inline":
      return "<code>" + inner + "</code>";
    case "link": {
      const href = mark.attrs.href;
      if (typeof href !== "string" || !isSafeMarkdownUrl(href)) return null;
      const attrs: Attr[] = [["href", href]];
      const title = mark.attrs.title;
      if (typeof title === "string" && title !== "") attrs.push(["title", title]);
      return canonicalElement("a", attrs, inner);
    }
    case "veskUnderline":
      return controlledMarkOpenTag("underline") + inner + controlledMarkCloseTag("underline");
    case "veskTextColor":
    case "veskBackgroundColor": {
      const token = mark.attrs.token;
      if (!isColorToken(token)) return null;
      const kind = mark.type.name === "veskTextColor" ? "text-color" : "background-color";
      return controlledMarkOpenTag(kind, token) + inner + controlledMarkCloseTag(kind);
    }
    default:
      return null;
  }
}

function paragraphInline(paragraph: EditorNode): string | null {
  let out = "";
  for (let i = 0; i < paragraph.childCount; i++) {
    const node = paragraph.child(i);
    if (node.type.name === "hardbreak" || node.type.name === "hard_break") {
      out += "<br>";
      continue;
    }
    if (!node.isText) return null;
    let html = escapeBlockText(node.text ?? "");
    for (let m = node.marks.length - 1; m >= 0; m--) {
      const wrapped = wrapInMark(node.marks[m], html);
      if (wrapped === null) return null;
      html = wrapped;
    }
    out += html;
  }
  return out;
}

export function checkGfmTableUpgrade(state: EditorStateLike, target: NodeTarget): UpgradeCheck {
  const table = nodeAtTarget(state, target);
  if (!table) return { ok: false, reason: "stale-target" };
  if (table.type.name !== "table" || table.childCount < 2) return { ok: false, reason: "not-gfm-table" };
  const columns = table.child(0).childCount;
  if (columns < 1 || columns > MAX_COLUMNS) return { ok: false, reason: "invalid-grid" };
  for (let r = 0; r < table.childCount; r++) {
    if (table.child(r).childCount !== columns) return { ok: false, reason: "invalid-grid" };
  }
  const rows: { cells: AdvancedTableCell[] }[] = [];
  for (let r = 0; r < table.childCount; r++) {
    const row = table.child(r);
    const cells: AdvancedTableCell[] = [];
    for (let c = 0; c < columns; c++) {
      const cell = row.child(c);
      if (cell.childCount !== 1 || cell.child(0).type.name !== "paragraph") {
        return { ok: false, reason: "unsupported-content" };
      }
      const inline = paragraphInline(cell.child(0));
      if (inline === null) return { ok: false, reason: "unsupported-content" };
      cells.push({ colspan: 1, rowspan: 1, blocks: [{ kind: "paragraph", html: "<p>" + inline + "</p>" }] });
    }
    rows.push({ cells });
  }
  const model: AdvancedTableModel = { version: 1, widths: evenColumnWidths(columns), head: rows.slice(0, 1), body: rows.slice(1) };
  if (!isValidAdvancedTableModel(model)) return { ok: false, reason: "invalid-grid" };
  return { ok: true, model, target: { pos: target.pos, nodeSize: target.nodeSize } };
}

export function upgradeGfmTable<Tr extends EditorTransaction>(state: EditorStateLike<Tr>, target: NodeTarget): Tr | null {
  const check = checkGfmTableUpgrade(state, target);
  const type = state.schema.nodes.veskAdvancedTable;
  if (!check.ok || !type) return null;
  return state.tr.replaceWith(target.pos, target.pos + target.nodeSize, type.create({ model: check.model })) as Tr;
}

export function advancedTableLosses(model: unknown): { lossless: boolean; losses: TableLoss[] } {
  if (!isValidAdvancedTableModel(model)) return { lossless: false, losses: ["complex-blocks"] };
  const losses: TableLoss[] = [];
  const cells = [...model.head, ...model.body].flatMap((r) => r.cells);
  if (model.widths.some((w) => w !== model.widths[0])) losses.push("column-widths");
  if (cells.some((c) => c.colspan !== 1 || c.rowspan !== 1)) losses.push("merged-cells");
  if (cells.some((c) => c.background !== undefined)) losses.push("cell-backgrounds");
  if (model.head.length > 1 || cells.some((c) => c.blocks.length > 1 || c.blocks.some((b) => b.kind !== "paragraph"))) {
    losses.push("complex-blocks");
  }
  const formatted = (html: string) => html.replace(/^<p>/, "").replace(/<\/p>$/, "").replace(/<br>/g, "").includes("<");
  if (cells.some((c) => c.blocks.some((b) => formatted(b.html)))) losses.push("inline-formatting");
  return { lossless: losses.length === 0, losses };
}

function plainText(html: string): string {
  return parseFragment(html).textContent ?? "";
}

export function downgradeAdvancedTable<Tr extends EditorTransaction>(
  state: EditorStateLike<Tr>,
  target: NodeTarget,
): Tr | null {
  const node = nodeAtTarget(state, target);
  const { nodes } = state.schema;
  if (!node || node.type.name !== "veskAdvancedTable" || !isValidAdvancedTableModel(node.attrs.model)) return null;
  if (!nodes.table || !nodes.table_header_row || !nodes.table_row || !nodes.paragraph) return null;
  const model = node.attrs.model;
  const make = (type: EditorNodeType, content: EditorNode | readonly EditorNode[] | null, attrs: Record<string, unknown> | null = null) =>
    type.createChecked ? type.createChecked(attrs, content) : type.create(attrs, content);
  const paragraph = (text: string) => make(nodes.paragraph!, text ? state.schema.text(text) : null);
  const rows = [...model.head, ...model.body];
  try {
    let replacement: EditorNode | EditorNode[];
    if (model.head.length > 1 || rows.some((r) => r.cells.some((c) => c.colspan !== 1 || c.rowspan !== 1))) {
      replacement = rows.flatMap((r) => r.cells.flatMap((c) => c.blocks.map((b) => paragraph(plainText(b.html)))));
    } else {
      if (!nodes.table_header || !nodes.table_cell) return null;
      // No alignment: the cell type's default would write every column as left-aligned (":-").
      const cellOf = (type: EditorNodeType, cell: AdvancedTableCell) =>
        make(type, paragraph(cell.blocks.map((b) => plainText(b.html)).join("\n")), { alignment: null });
      const head = make(nodes.table_header_row, model.head[0].cells.map((c) => cellOf(nodes.table_header!, c)));
      const body = model.body.map((r) => make(nodes.table_row!, r.cells.map((c) => cellOf(nodes.table_cell!, c))));
      replacement = make(nodes.table, [head, ...body]);
    }
    return state.tr.replaceWith(target.pos, target.pos + target.nodeSize, replacement) as Tr;
  } catch {
    return null;
  }
}
