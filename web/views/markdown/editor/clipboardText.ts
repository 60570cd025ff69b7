// The text/plain form of a copied slice: what another program gets when it takes plain text.

import type { Fragment, Node as ProseNode, Slice } from "@milkdown/kit/prose/model";

interface BlockLike {
  html?: unknown;
}

function blockText(block: BlockLike): string {
  const html = typeof block?.html === "string" ? block.html : "";
  if (!html) return "";
  const doc = new DOMParser().parseFromString(html, "text/html");
  return (doc.body.textContent ?? "").replace(/\s+/g, " ").trim();
}

function blocksText(blocks: unknown, sep: string): string {
  if (!Array.isArray(blocks)) return "";
  return blocks
    .map((b) => blockText(b as BlockLike))
    .filter((t) => t !== "")
    .join(sep);
}

// The island nodes keep their model either as attributes or under `model`.
function modelOf(node: ProseNode): Record<string, unknown> {
  const attrs = node.attrs as Record<string, unknown>;
  return (attrs.model && typeof attrs.model === "object" ? attrs.model : attrs) as Record<string, unknown>;
}

function advancedTableText(node: ProseNode): string {
  const model = modelOf(node);
  const rows = [...((model.head as unknown[]) ?? []), ...((model.body as unknown[]) ?? [])] as { cells?: { blocks?: unknown }[] }[];
  return rows.map((row) => (row.cells ?? []).map((cell) => blocksText(cell.blocks, " / ")).join("\t")).join("\n");
}

function layoutText(node: ProseNode): string {
  const model = modelOf(node);
  const columns = (model.columns as { blocks?: unknown }[]) ?? [];
  return columns
    .map((c) => blocksText(c.blocks, "\n"))
    .filter((t) => t !== "")
    .join("\n\n");
}

function childrenTexts(node: ProseNode): string[] {
  const out: string[] = [];
  node.forEach((child) => out.push(nodeText(child)));
  return out;
}

// Lists and tables nest only a few levels deep, so the recursion is bounded by the document's shape.
export function nodeText(node: ProseNode): string {
  const name = node.type.name;
  if (node.isText) return node.text ?? "";
  if (name === "hardbreak" || name === "hard_break") return "\n";
  if (name === "veskAdvancedTable") return advancedTableText(node);
  if (name === "veskPersistentLayout") return layoutText(node);
  if (name === "table") return childrenTexts(node).filter((t) => t !== "").join("\n");
  if (name === "table_row" || name === "table_header_row") return childrenTexts(node).filter((t) => t !== "").join("\t");
  if (name === "table_cell" || name === "table_header") return childrenTexts(node).join("");
  if (name.includes("list")) return childrenTexts(node).filter((t) => t !== "").join("\n");
  return childrenTexts(node).join("");
}

export function fragmentText(fragment: Fragment): string {
  if (fragment.firstChild?.isInline) {
    let text = "";
    fragment.forEach((node) => (text += nodeText(node)));
    return text.replace(/\s+$/, "");
  }
  const parts: string[] = [];
  fragment.forEach((node) => {
    const text = nodeText(node).replace(/\s+$/, "");
    if (text !== "") parts.push(text);
  });
  return parts.join("\n\n");
}

export function clipboardTextOf(slice: Slice): string {
  return fragmentText(slice.content);
}
