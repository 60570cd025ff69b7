// "$...$" inline and "$$...$$" block formulas, rendered as empty placeholders that KaTeX fills after
// sanitising.

import type MarkdownIt from "markdown-it";
import type { StateBlock, StateInline } from "markdown-it";
import { escapeAttr } from "../format/html";

function isSpace(code: number): boolean {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d || code === 0x0c;
}

function mathInline(state: StateInline, silent: boolean): boolean {
  const { src, pos, posMax } = state;
  if (src.charCodeAt(pos) !== 0x24) return false;
  const next = src.charCodeAt(pos + 1);
  if (pos + 1 >= posMax || next === 0x24 || isSpace(next)) return false;
  let end = pos + 1;
  for (;;) {
    end = src.indexOf("$", end);
    if (end < 0 || end >= posMax) return false;
    let slashes = 0;
    while (src.charCodeAt(end - 1 - slashes) === 0x5c) slashes++;
    if (slashes % 2 === 0) break;
    end++;
  }
  if (end === pos + 1 || isSpace(src.charCodeAt(end - 1))) return false;
  if (!silent) {
    const token = state.push("math_inline", "span", 0);
    token.content = src.slice(pos + 1, end);
    token.markup = "$";
  }
  state.pos = end + 1;
  return true;
}

function mathBlock(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean {
  if (state.sCount[startLine] - state.blkIndent >= 4) return false;
  const start = state.bMarks[startLine] + state.tShift[startLine];
  const max = state.eMarks[startLine];
  if (start + 2 > max || state.src.slice(start, start + 2) !== "$$") return false;
  const rest = state.src.slice(start + 2, max);
  let formula: string;
  let last = startLine;
  const close = rest.lastIndexOf("$$");
  if (close >= 0) {
    formula = rest.slice(0, close).trim();
  } else {
    if (rest.trim() !== "") return false;
    let line = startLine + 1;
    for (; line < endLine; line++) {
      const text = state.src.slice(state.bMarks[line] + state.tShift[line], state.eMarks[line]);
      if (state.sCount[line] < state.blkIndent && text !== "") return false;
      if (text.trim() === "$$") break;
    }
    if (line >= endLine) return false;
    const lines: string[] = [];
    for (let l = startLine + 1; l < line; l++) lines.push(state.getLines(l, l + 1, state.blkIndent, false));
    formula = lines.join("").replace(/\n$/, "").trim();
    last = line;
  }
  if (silent) return true;
  const token = state.push("math_block", "div", 0);
  token.block = true;
  token.content = formula;
  token.markup = "$$";
  token.map = [startLine, last + 1];
  state.line = last + 1;
  return true;
}

export function mathPlugin(md: MarkdownIt): void {
  md.inline.ruler.before("escape", "math_inline", mathInline);
  md.block.ruler.before("fence", "math_block", mathBlock, { alt: ["blockquote", "list"] });
  md.renderer.rules.math_inline = (tokens, idx) =>
    `<span class="md-math md-math-inline" data-md-math="${escapeAttr(tokens[idx].content)}"></span>`;
  md.renderer.rules.math_block = (tokens, idx) =>
    `<div class="md-math md-math-block" data-md-math="${escapeAttr(tokens[idx].content)}" data-display="true"></div>\n`;
}
