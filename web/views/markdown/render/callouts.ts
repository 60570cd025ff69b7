// GitHub alert quotes ("> [!NOTE]" and four more kinds) rendered as callouts.

import type MarkdownIt from "markdown-it";
import type { StateCore } from "markdown-it";
import { closesFence, fenceOpening, type FenceOpen } from "../format/fences";

export const CALLOUT_KINDS = ["note", "tip", "important", "warning", "caution"] as const;

const TAG_TEXT = /^\\?\[!(note|tip|important|warning|caution)\]$/i;
const TAG_LINE = /^( {0,3}(?:>[ \t]?)+)[ \t]*\\?\[!(?:note|tip|important|warning|caution)\][ \t]*$/i;
const QUOTE_PREFIX = /^ {0,3}(?:>[ \t]?)+/;

// Puts a quote-only line after a callout tag line that is followed by quoted text, so that the tag becomes
// a paragraph of its own. Lines inside fenced code are left alone.
export function prepareCallouts(markdown: string): string {
  if (!/\[!/.test(markdown)) return markdown;
  const lines = markdown.split("\n");
  const out: string[] = [];
  let fence: FenceOpen | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    out.push(line);
    if (fence) {
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    const open = fenceOpening(line);
    if (open) {
      fence = open;
      continue;
    }
    const tag = TAG_LINE.exec(line.replace(/\r$/, ""));
    if (!tag || i + 1 >= lines.length) continue;
    const next = lines[i + 1];
    const prefix = QUOTE_PREFIX.exec(next);
    if (prefix && next.slice(prefix[0].length).trim() !== "") out.push(tag[1].trimEnd());
  }
  return out.join("\n");
}

export function calloutKindOf(text: string): string | null {
  const m = TAG_TEXT.exec(text.trim());
  return m ? m[1].toLowerCase() : null;
}

function markCallouts(state: StateCore): void {
  const tokens = state.tokens;
  for (let i = 0; i + 2 < tokens.length; i++) {
    if (tokens[i].type !== "blockquote_open" || tokens[i + 1].type !== "paragraph_open") continue;
    const inline = tokens[i + 2];
    const kind = inline.type === "inline" ? calloutKindOf(inline.content) : null;
    if (!kind) continue;
    tokens[i].attrJoin("class", "callout callout-" + kind);
    tokens[i + 1].attrJoin("class", "callout-tag");
  }
}

export function calloutPlugin(md: MarkdownIt): void {
  md.core.ruler.push("vesk_callouts", markCallouts);
}
