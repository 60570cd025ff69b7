// How the editor writes Markdown: "-" bullets, list spacing that follows the list's own spread flag,
// table columns measured with East Asian widths, "<br>" for line breaks inside table cells, and
// CJK-friendly emphasis when reading.

import type { Ctx } from "@milkdown/kit/ctx";
import { remarkStringifyOptionsCtx } from "@milkdown/kit/core";
import { hardbreakFilterNodes } from "@milkdown/kit/preset/commonmark";
import { remarkGFMPlugin } from "@milkdown/kit/preset/gfm";
import { $remark } from "@milkdown/kit/utils";
import remarkCjkFriendly from "remark-cjk-friendly/parseOnly";

const WIDE: [number, number][] = [
  [0x1100, 0x115f],
  [0x2e80, 0xa4cf],
  [0xac00, 0xd7a3],
  [0xf900, 0xfaff],
  [0xfe30, 0xfe4f],
  [0xff00, 0xff60],
  [0xffe0, 0xffe6],
  [0x1f300, 0x1faff],
  [0x20000, 0x3fffd],
];

export function eastAsianWidth(text: string): number {
  let width = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0) as number;
    width += WIDE.some(([lo, hi]) => cp >= lo && cp <= hi) ? 2 : 1;
  }
  return width;
}

interface MdNode {
  type: string;
  spread?: unknown;
  value?: string;
  children?: MdNode[];
}

interface WriterState {
  options: { setext?: boolean };
  stack: string[];
}

// Blank lines between two children of a node whose spread flag came through as the text "true" or
// "false" (pasted HTML): one blank line or none.
export function spreadJoin(left: MdNode, right: MdNode, parent: MdNode, state: WriterState): number | undefined {
  if (parent.spread !== "true" && parent.spread !== "false") return undefined;
  if (left.type === "paragraph" && (right.type === "paragraph" || right.type === "definition")) return undefined;
  if (left.type === "paragraph" && right.type === "heading" && state.options.setext) return undefined;
  return parent.spread === "true" ? 1 : 0;
}

type Handler = (node: MdNode, parent: MdNode | undefined, state: WriterState & Record<string, unknown>, info: unknown) => string;

function inTableCell(state: WriterState): boolean {
  return state.stack.includes("tableCell");
}

export function tableCellHandlers(fallbacks: Record<string, Handler | undefined>): Record<string, Handler> {
  return {
    break(node, parent, state, info) {
      if (inTableCell(state)) return "<br>";
      return fallbacks.break ? fallbacks.break(node, parent, state, info) : "\\\n";
    },
    text(node, parent, state, info) {
      if (inTableCell(state) && node.value?.includes("\n")) {
        const parts = node.value.split("\n");
        return parts.map((p) => (fallbacks.text ? fallbacks.text({ ...node, value: p }, parent, state, info) : p)).join("<br>");
      }
      return fallbacks.text ? fallbacks.text(node, parent, state, info) : (node.value ?? "");
    },
    html(node, parent, state, info) {
      if (inTableCell(state) && /^<br\s*\/?>$/i.test(node.value ?? "") && (parent?.children?.length ?? 0) === 1) return "";
      return fallbacks.html ? fallbacks.html(node, parent, state, info) : (node.value ?? "");
    },
  };
}

export const veskCjkFriendlyRemark = $remark("veskCjkFriendlyRemark", () => remarkCjkFriendly);

export function configureMarkdownWriter(ctx: Ctx): void {
  ctx.update(remarkStringifyOptionsCtx, (options) => {
    const handlers = (options.handlers ?? {}) as Record<string, Handler | undefined>;
    const join = Array.isArray(options.join) ? options.join : [];
    return {
      ...options,
      bullet: "-",
      join: [...join, spreadJoin as never],
      handlers: { ...handlers, ...tableCellHandlers(handlers) } as never,
    } as typeof options;
  });
  ctx.update(remarkGFMPlugin.options.key, (options) => ({ ...((options ?? {}) as object), stringLength: eastAsianWidth }));
  ctx.set(hardbreakFilterNodes.key, ["code_block"]);
}
