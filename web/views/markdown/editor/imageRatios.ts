// Scaled images: the document stores an image line (alt = caption) followed by a ratio comment; the
// editor framework reads and writes the ratio as the alt text and the caption as the title.

import MarkdownIt from "markdown-it";
import type Token from "markdown-it/lib/token.mjs";
import { maskDataPayloads } from "./sourcePreserve";

export interface StandaloneImage {
  prefix: string;
  start: number;
  end: number;
  src: string;
  alt: string;
  title: string;
}

const parser = new MarkdownIt({ html: true, linkify: false, typographer: false });
// The same reader stopping at the blocks: reading the text inside every paragraph of a long document took
// seconds at each load, where only the one-line paragraphs that start as an image matter. Those are read
// on their own with the same definitions, which gives the inline tokens the whole reading gives.
const blockReader = new MarkdownIt({ html: true, linkify: false, typographer: false });
blockReader.core.ruler.disable(["inline", "linkify", "replacements", "smartquotes", "text_join"]);
const RATIO_COMMENT = /^\s*<!-- vesk:image-ratio=(\d+(?:\.\d+)?) -->\s*$/;
const ANY_RATIO_COMMENT = /<!-- vesk:image-ratio=\d+(?:\.\d+)? -->/;
const MAX_RATIO = 100;
const NUMBER = /^(?:\d+(?:\.\d*)?|\.\d+)$/;
const QUOTE_PREFIX = /^(?: {0,3}>[ \t]?)*/;
const IMAGE_LINE_START = /^(?: {0,3}>[ \t]?)*!\[/m;

export function hasImageRatioComment(text: string): boolean {
  return ANY_RATIO_COMMENT.test(text);
}

function inlineText(tokens: Token[] | null): string {
  let out = "";
  for (const t of tokens ?? []) {
    if (t.type === "text" || t.type === "code_inline") out += t.content;
    else if (t.type === "softbreak" || t.type === "hardbreak") out += "\n";
    else if (t.type === "image") out += inlineText(t.children);
  }
  return out;
}

// Destination and title read from the line itself: markdown-it's own image source is already
// percent-encoded, and the masked payloads must come back whole.
function readTarget(line: string, from: number): { src: string; title: string } | null {
  const { helpers } = parser;
  let depth = 0;
  let pos = from + 2;
  for (; pos < line.length; pos++) {
    const c = line[pos];
    if (c === "\\") pos++;
    else if (c === "[") depth++;
    else if (c === "]") {
      if (depth === 0) break;
      depth--;
    }
  }
  if (line[pos + 1] !== "(") return null;
  pos += 2;
  while (line[pos] === " " || line[pos] === "\t") pos++;
  if (line[pos] === ")") return { src: "", title: "" };
  const dest = helpers.parseLinkDestination(line, pos, line.length);
  if (!dest.ok) return null;
  pos = dest.pos;
  while (line[pos] === " " || line[pos] === "\t") pos++;
  let title = "";
  if (line[pos] !== ")") {
    const t = helpers.parseLinkTitle(line, pos, line.length, undefined);
    if (!t.ok) return null;
    title = t.str;
  }
  return { src: dest.str, title };
}

export function findStandaloneImages(markdown: string): StandaloneImage[] {
  const text = markdown.replace(/\r\n?/g, "\n");
  if (!IMAGE_LINE_START.test(text)) return [];
  const lines = text.split("\n");
  const env = {};
  const tokens = blockReader.parse(maskDataPayloads(text), env);
  const found: StandaloneImage[] = [];
  for (let i = 0; i + 1 < tokens.length; i++) {
    const open = tokens[i];
    if (open.type !== "paragraph_open" || !open.map || open.map[1] !== open.map[0] + 1) continue;
    const line = lines[open.map[0]];
    const prefix = QUOTE_PREFIX.exec(line)?.[0] ?? "";
    if (!line.startsWith("![", prefix.length)) continue;
    const inline = parser.parseInline(tokens[i + 1].content, env)[0];
    const children = (inline?.children ?? []).filter((c) => !(c.type === "text" && c.content.trim() === ""));
    if (children.length !== 1 || children[0].type !== "image") continue;
    const target = readTarget(line, prefix.length);
    if (!target) continue;
    found.push({ prefix, start: open.map[0], end: open.map[1], src: target.src, alt: inlineText(children[0].children), title: target.title });
  }
  return found;
}

function oneLine(text: string): string {
  return text.replace(/[ \t]*(?:\r\n|\r|\n)[ \t]*/g, " ");
}

export function writeImage(alt: string, src: string, title: string): string {
  const a = oneLine(alt).replace(/[\\[\]]/g, (c) => `\\${c}`);
  const s = /[\s<>]/.test(src) ? `<${src.replace(/[\\>]/g, (c) => `\\${c}`)}>` : src.replace(/[\\()]/g, (c) => `\\${c}`);
  const t = title === "" ? "" : ` "${oneLine(title).replace(/[\\"]/g, (c) => `\\${c}`)}"`;
  return `![${a}](${s}${t})`;
}

function ratioComment(prefix: string, line: string | undefined): number | null {
  if (line === undefined || !line.startsWith(prefix)) return null;
  const m = RATIO_COMMENT.exec(line.slice(prefix.length));
  return m ? Number(m[1]) : null;
}

// Stored form -> the framework's form, for loading a document or pasting Markdown.
export function restoreImageRatios(markdown: string): string {
  const images = findStandaloneImages(markdown);
  if (images.length === 0) return markdown;
  const lines = markdown.replace(/\r\n?/g, "\n").split("\n");
  for (const img of [...images].reverse()) {
    const comment = ratioComment(img.prefix, lines[img.end]);
    // A number the display could take as a ratio is left to the framework; a larger one (a year, say) is
    // a caption, as display ratios stop at 100.
    if (comment === null && NUMBER.test(img.alt) && Number(img.alt) <= MAX_RATIO) continue;
    const ratio = comment !== null && Number.isFinite(comment) && comment > 0 ? Math.min(comment, MAX_RATIO) : 1;
    const caption = img.alt.trim() || img.title.trim();
    lines.splice(img.start, comment === null ? 1 : 2, img.prefix + writeImage(ratio.toFixed(2), img.src, caption));
  }
  return lines.join("\n");
}

function blankAfterQuote(line: string | undefined): boolean {
  return line !== undefined && line.replace(QUOTE_PREFIX, "").trim() === "";
}

// The framework's form -> stored form, for what the editor hands to the document.
export function storeImageRatios(markdown: string): string {
  const images = findStandaloneImages(markdown).filter((img) => NUMBER.test(img.alt));
  if (images.length === 0) return markdown;
  const lines = markdown.replace(/\r\n?/g, "\n").split("\n");
  for (const img of [...images].reverse()) {
    const hasComment = ratioComment(img.prefix, lines[img.end]) !== null;
    const count = hasComment ? 2 : 1;
    if (img.src.trim() === "") {
      lines.splice(img.start, count);
      if (img.start > 0 && blankAfterQuote(lines[img.start - 1]) && blankAfterQuote(lines[img.start])) lines.splice(img.start, 1);
      continue;
    }
    const n = Number(img.alt);
    const ratio = Number.isFinite(n) && n > 0 ? n : 1;
    lines.splice(
      img.start,
      count,
      img.prefix + writeImage(img.title, img.src, ""),
      `${img.prefix}<!-- vesk:image-ratio=${ratio.toFixed(2)} -->`,
    );
  }
  return lines.join("\n");
}

const ESCAPED_CALLOUT = /^( *> *)\\(\[!(?:note|tip|important|warning|caution)\])/gim;

// The writer escapes the bracket of a callout marker; the document keeps the plain marker.
export function finishEditorMarkdown(markdown: string): string {
  return storeImageRatios(markdown.replace(ESCAPED_CALLOUT, "$1$2"));
}
