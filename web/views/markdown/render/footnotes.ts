// Footnotes: definitions are taken out of the body before parsing, references are numbered in order of
// first use, and the notes are listed after the body.

import type MarkdownIt from "markdown-it";
import type { StateInline } from "markdown-it";
import { closesFence, fenceOpening, type FenceOpen } from "../format/fences";
import { normalizeLines } from "../format/frontMatter";

export interface FootnoteExtraction {
  body: string;
  definitions: Map<string, string>;
  order: string[];
}

export interface FootnoteEnv {
  footnotes: Map<string, string>;
  footnoteOrder: string[];
  footnoteNumbers: Map<string, number>;
  numberOrder: string[];
  referenceCounts: Map<string, number>;
}

const DEFINITION = /^( {0,3})\[\^([^\]\s]+)\]:[ \t]*(.*)$/;

export function extractFootnotes(markdown: string): FootnoteExtraction {
  const definitions = new Map<string, string>();
  const order: string[] = [];
  if (!markdown.includes("[^")) return { body: markdown, definitions, order };
  const lines = normalizeLines(markdown);
  const body: string[] = [];
  let fence: FenceOpen | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (fence) {
      body.push(line);
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    const open = fenceOpening(line);
    if (open) {
      fence = open;
      body.push(line);
      continue;
    }
    const def = DEFINITION.exec(line);
    if (!def) {
      body.push(line);
      continue;
    }
    const indent = def[1].length;
    const continues = (l: string | undefined) => l !== undefined && /^(?: {2,}|\t)/.test(l);
    const text = [def[3]];
    let j = i + 1;
    for (; j < lines.length; j++) {
      const l = lines[j];
      if (continues(l)) {
        text.push(l.startsWith("\t") ? l.slice(1) : l.replace(new RegExp(`^ {1,${indent + 4}}`), ""));
      } else if (l.trim() === "" && continues(lines[j + 1])) {
        text.push("");
      } else break;
    }
    i = j - 1;
    const id = def[2];
    if (definitions.has(id)) continue;
    definitions.set(id, text.join("\n").trim());
    order.push(id);
  }
  return { body: body.join("\n"), definitions, order };
}

export function createFootnoteEnv(extraction: FootnoteExtraction): FootnoteEnv {
  return {
    footnotes: extraction.definitions,
    footnoteOrder: extraction.order,
    footnoteNumbers: new Map(),
    numberOrder: [],
    referenceCounts: new Map(),
  };
}

function footnoteRef(state: StateInline, silent: boolean): boolean {
  const { src, pos, posMax } = state;
  if (src.charCodeAt(pos) !== 0x5b || src.charCodeAt(pos + 1) !== 0x5e) return false;
  const env = state.env as Partial<FootnoteEnv>;
  if (!env.footnotes?.size) return false;
  let end = pos + 2;
  while (end < posMax && src[end] !== "]" && !/\s/.test(src[end])) end++;
  if (end === pos + 2 || end >= posMax || src[end] !== "]") return false;
  const id = src.slice(pos + 2, end);
  if (!env.footnotes.has(id)) return false;
  if (!silent) {
    const e = env as FootnoteEnv;
    let number = e.footnoteNumbers.get(id);
    if (number === undefined) {
      number = e.numberOrder.length + 1;
      e.footnoteNumbers.set(id, number);
      e.numberOrder.push(id);
    }
    const occurrence = (e.referenceCounts.get(id) ?? 0) + 1;
    e.referenceCounts.set(id, occurrence);
    const token = state.push("footnote_ref", "sup", 0);
    token.meta = { number, occurrence };
  }
  state.pos = end + 1;
  return true;
}

export function footnotePlugin(md: MarkdownIt): void {
  md.inline.ruler.before("image", "footnote_ref", footnoteRef);
  md.renderer.rules.footnote_ref = (tokens, idx) => {
    const { number, occurrence } = tokens[idx].meta as { number: number; occurrence: number };
    const id = occurrence === 1 ? `fnref-${number}` : `fnref-${number}-${occurrence}`;
    return `<sup class="footnote-ref" id="${id}"><a href="#fn-${number}" role="doc-noteref">${number}</a></sup>`;
  };
}

// Numbers the notes nobody referenced and renders the list; references inside notes count as references.
export function renderFootnotesSection(md: MarkdownIt, env: FootnoteEnv): string {
  for (const id of env.footnoteOrder) {
    if (!env.footnoteNumbers.has(id)) {
      env.footnoteNumbers.set(id, env.numberOrder.length + 1);
      env.numberOrder.push(id);
    }
  }
  if (!env.numberOrder.length) return "";
  const bodies = env.numberOrder.map((id) => md.render(env.footnotes.get(id) ?? "", env));
  const items = env.numberOrder.map((id, i) => {
    const n = i + 1;
    const count = env.referenceCounts.get(id) ?? 0;
    let back = "";
    if (count > 0) {
      const links: string[] = [];
      for (let k = 1; k <= count; k++) {
        const href = k === 1 ? `#fnref-${n}` : `#fnref-${n}-${k}`;
        const label = count === 1 ? "Back to reference" : `Back to reference ${k}`;
        links.push(`<a href="${href}" class="footnote-backref" aria-label="${label}">↩${count > 1 ? `<sup>${k}</sup>` : ""}</a>`);
      }
      back = `<p class="footnote-backrefs">${links.join(" ")}</p>`;
    }
    return `<li id="fn-${n}" role="doc-endnote">${bodies[i]}${back}</li>`;
  });
  return `<section class="footnotes" role="doc-endnotes"><hr><ol>${items.join("")}</ol></section>`;
}
