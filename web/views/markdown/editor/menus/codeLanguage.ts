// A code block's language changed in the file's own text: only the info string of that block's fence is
// rewritten, and the editor publishes that text exactly, so every other byte stays as it was loaded.
//
// The editor's code blocks and the file's fences are not one list: `$$` math and indented code are code
// blocks in the editor too, and fences sit inside quotes and list items. So the block is matched to its fence
// by its text, and anything unclear is refused rather than guessed: a wrong guess would rewrite the language
// of another block.

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorState, Transaction } from "@milkdown/kit/prose/state";
import { splitFrontMatterPrefix } from "../sourcePreserve";

export interface CodeBlockTarget {
  pos: number;
  nodeSize: number;
  revision: number;
}

export interface FencedBlock {
  // 1-based, in document order, counting only fenced blocks.
  ordinal: number;
  // Line index of the opening fence.
  line: number;
  info: string;
  // The content as the parser sees it: container markers and the fence's indent taken off, lines joined by "\n".
  content: string;
}

const LINE_END = /\r\n|\n|\r/g;

function splitLines(text: string): { body: string; eol: string }[] {
  const out: { body: string; eol: string }[] = [];
  let at = 0;
  LINE_END.lastIndex = 0;
  for (let m = LINE_END.exec(text); m; m = LINE_END.exec(text)) {
    out.push({ body: text.slice(at, m.index), eol: m[0] });
    at = m.index + m[0].length;
  }
  out.push({ body: text.slice(at), eol: "" });
  return out;
}

// Quote markers at the start of a line: "> > text" gives depth 2 and the rest.
const QUOTE = /^[ \t]{0,3}>[ \t]?/;
const LIST_MARKER = /^([ \t]*)([-+*]|\d{1,9}[.)])([ \t]+|$)/;
const FENCE = /^([ \t]*)(`{3,}|~{3,})(.*)$/;
const MATH = /^[ \t]{0,3}\$\$/;

function columns(ws: string): number {
  let col = 0;
  for (const ch of ws) col = ch === "\t" ? col + 4 - (col % 4) : col + 1;
  return col;
}

interface Stripped {
  // What precedes the fence on the line, kept as written.
  prefix: string;
  rest: string;
  quotes: number;
}

function stripQuotes(line: string, most = Infinity): Stripped {
  let rest = line;
  let prefix = "";
  let quotes = 0;
  for (let m = QUOTE.exec(rest); m && quotes < most; m = QUOTE.exec(rest)) {
    prefix += m[0];
    rest = rest.slice(m[0].length);
    quotes++;
  }
  return { prefix, rest, quotes };
}

// Drops up to `cols` columns of leading blanks.
function dedent(text: string, cols: number): string {
  let col = 0;
  let i = 0;
  while (i < text.length && col < cols && (text[i] === " " || text[i] === "\t")) {
    col = text[i] === "\t" ? col + 4 - (col % 4) : col + 1;
    i++;
  }
  return text.slice(i);
}

interface Scanned extends FencedBlock {
  prefix: string;
  indent: string;
  fence: string;
  eol: string;
}

// Every fenced code block of a Markdown body, inside quotes and list items too; `$$` math blocks are skipped
// whole, so a fence-like line inside one opens nothing.
function scanFences(body: string): { lines: { body: string; eol: string }[]; fences: Scanned[] } {
  const lines = splitLines(body);
  const fences: Scanned[] = [];
  // Content column of the list item the lines belong to (0 outside lists), per quote depth.
  let listColumn = 0;
  let listQuotes = 0;
  let open: { scanned: Scanned; char: string; length: number; column: number; quotes: number; content: string[] } | null = null;
  let inMath = false;
  let afterBlank = false;
  for (let i = 0; i < lines.length; i++) {
    const text = lines[i].body;
    if (open) {
      // Only the quote markers of the fence's own container come off; a ">" beyond them is content.
      const inner = stripQuotes(text, open.quotes).rest;
      const lead = inner.length - inner.trimStart().length;
      const closing = FENCE.exec(inner);
      if (
        closing &&
        closing[2][0] === open.char &&
        closing[2].length >= open.length &&
        closing[3].trim() === "" &&
        columns(inner.slice(0, lead)) - open.column <= 3
      ) {
        open.scanned.content = open.content.join("\n");
        open = null;
        continue;
      }
      open.content.push(dedent(inner, open.column));
      continue;
    }
    const { prefix: quotePrefix, rest, quotes } = stripQuotes(text);
    if (inMath) {
      if (/\$\$[ \t]*$/.test(text)) inMath = false;
      continue;
    }
    if (rest.trim() === "") {
      afterBlank = true;
      continue;
    }
    let line = rest;
    let prefix = quotePrefix;
    // List markers on this line start (nested) items; the content column is where the text after them starts.
    let marker = LIST_MARKER.exec(line);
    let startedItem = false;
    while (marker && (marker[3] !== "" || line.length === marker[0].length)) {
      const width = columns(prefix.slice(quotePrefix.length) + marker[0]);
      prefix += marker[0];
      line = line.slice(marker[0].length);
      listColumn = width;
      listQuotes = quotes;
      startedItem = true;
      marker = LIST_MARKER.exec(line);
    }
    if (!startedItem && listColumn > 0) {
      // After a blank line, a line that starts left of the item's content ends the list; right after text it
      // is that paragraph's lazy continuation.
      const lead = columns(line.slice(0, line.length - line.trimStart().length));
      if ((lead < listColumn && afterBlank) || quotes !== listQuotes) listColumn = 0;
    }
    afterBlank = false;
    const base = startedItem ? 0 : listColumn;
    const fence = FENCE.exec(line);
    if (fence) {
      const indentCols = columns(fence[1]) - base;
      const info = fence[3];
      if (indentCols >= 0 && indentCols <= 3 && !(fence[2][0] === "`" && info.includes("`"))) {
        const scanned: Scanned = {
          ordinal: fences.length + 1,
          line: i,
          info,
          content: "",
          prefix,
          indent: fence[1],
          fence: fence[2],
          eol: lines[i].eol,
        };
        fences.push(scanned);
        open = { scanned, char: fence[2][0], length: fence[2].length, column: (startedItem ? listColumn : base) + indentCols, quotes, content: [] };
        continue;
      }
    }
    const t = line.trim();
    // "$$" opens a math block unless the same line closes it again.
    if (MATH.test(line) && !(t.length > 4 && t.endsWith("$$"))) inMath = true;
  }
  // An unclosed fence runs to the end of its container; its content is what came.
  if (open) open.scanned.content = open.content.join("\n");
  return { lines, fences };
}

export function fencedBlocks(markdown: string): FencedBlock[] {
  return scanFences(splitFrontMatterPrefix(markdown).body).fences.map(({ ordinal, line, info, content }) => ({ ordinal, line, info, content }));
}

/**
 * The Markdown with the info string of the `ordinal`-th fence (1-based) given `language` as its first word;
 * the rest of the info string (titles, highlight ranges) and the line's indent, fence and line end stay. An
 * empty language removes the first word. Without such a fence the text comes back unchanged.
 */
export function rewriteFenceLanguage(markdown: string, ordinal: number, language: string): string {
  const { prefix: frontMatter, body } = splitFrontMatterPrefix(markdown);
  const { lines, fences } = scanFences(body);
  const fence = fences.find((f) => f.ordinal === ordinal);
  const lang = language.trim();
  if (!fence || /[\s`]/.test(lang)) return markdown;
  const lead = /^[ \t]*/.exec(fence.info)![0];
  const rest = fence.info.slice(lead.length).replace(/^\S*/, "");
  let info: string;
  if (lang) info = lead + lang + rest;
  else info = rest.trim() === "" ? "" : lead + rest.replace(/^[ \t]+/, "");
  const rebuilt = fence.prefix + fence.indent + fence.fence + info + fence.eol;
  const out = lines.map((l, i) => (i === fence.line ? rebuilt : l.body + l.eol));
  return frontMatter + out.join("");
}

function codeBlocksOf(doc: ProseNode): { pos: number; node: ProseNode }[] {
  const out: { pos: number; node: ProseNode }[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name === "code_block") {
      out.push({ pos, node });
      return false;
    }
    return !node.isTextblock && !node.isAtom;
  });
  return out;
}

const normalise = (text: string) =>
  text
    .split(/\r\n|\n|\r/)
    .map((l) => l.replace(/[ \t]+$/, ""))
    .join("\n")
    .replace(/^\n+|\n+$/g, "");

/** The code block at the target while the record is still valid: same revision, a code block of that size. */
export function validCodeBlock(state: EditorState, target: CodeBlockTarget, revision: number): ProseNode | null {
  if (target.revision !== revision) return null;
  let node: ProseNode | null = null;
  try {
    node = state.doc.nodeAt(target.pos);
  } catch {
    return null;
  }
  return node && node.type.name === "code_block" && node.nodeSize === target.nodeSize ? node : null;
}

/**
 * The ordinal of the fence that wrote the code block at the target, or null. Among the editor's code blocks
 * and the file's fences that hold the same text, the block's rank must meet a fence of the same rank, and
 * the two counts must agree: a `$$` block or indented code with that text leaves it unclear, and it is refused.
 */
export function codeBlockOrdinal(state: EditorState, target: CodeBlockTarget, revision: number, markdown: string): number | null {
  const node = validCodeBlock(state, target, revision);
  if (!node) return null;
  const text = normalise(node.textContent);
  const same = codeBlocksOf(state.doc).filter((b) => normalise(b.node.textContent) === text);
  const rank = same.findIndex((b) => b.pos === target.pos);
  const fences = fencedBlocks(markdown).filter((f) => normalise(f.content) === text);
  if (rank < 0 || fences.length !== same.length) return null;
  return fences[rank].ordinal;
}

/**
 * The language change: a transaction setting the node's language and the exact Markdown to publish with it,
 * or null when the record is stale, the language is already the block's, or the fence cannot be found surely.
 */
export function setCodeBlockLanguage(
  state: EditorState,
  target: CodeBlockTarget,
  revision: number,
  language: string,
  markdown: string,
): { tr: Transaction; markdown: string } | null {
  const node = validCodeBlock(state, target, revision);
  const lang = language.trim();
  if (!node || lang === String(node.attrs.language ?? "").trim() || /[\s`]/.test(lang)) return null;
  const ordinal = codeBlockOrdinal(state, target, revision, markdown);
  if (ordinal === null) return null;
  const rewritten = rewriteFenceLanguage(markdown, ordinal, lang);
  if (rewritten === markdown) return null;
  const tr = state.tr.setNodeMarkup(target.pos, undefined, { ...node.attrs, language: lang });
  return { tr, markdown: rewritten };
}

// ---- the language picker's list ----

export interface LanguageEntry {
  name: string;
  alias?: readonly string[];
  extensions?: readonly string[];
}

export interface LanguageOption {
  value: string;
  label: string;
  search: string;
  common: boolean;
  selected: boolean;
  unknown?: boolean;
}

export const COMMON_LANGUAGES = ["JavaScript", "TypeScript", "Python", "Java", "C", "C++", "C#", "Go", "Rust", "HTML", "CSS", "JSON", "Markdown", "Shell", "SQL", "YAML"];

const norm = (s: string) => s.trim().toLowerCase();

export function languageOptions(languages: readonly LanguageEntry[], current: string, lang: string): LanguageOption[] {
  const byName = new Map<string, LanguageEntry>();
  for (const l of languages) {
    const key = norm(l.name ?? "");
    if (key && !byName.has(key)) byName.set(key, l);
  }
  const commonKeys = COMMON_LANGUAGES.map(norm).filter((k) => byName.has(k));
  const ordered = [...commonKeys, ...[...byName.keys()].filter((k) => !commonKeys.includes(k))];
  const cur = norm(current);
  const options: LanguageOption[] = ordered.map((key) => {
    const l = byName.get(key)!;
    const alias = l.alias ?? [];
    return {
      value: l.name,
      label: l.name,
      search: [l.name, ...alias, ...(l.extensions ?? [])].join(" ").toLowerCase(),
      common: commonKeys.includes(key),
      selected: cur !== "" && (key === cur || alias.some((a) => norm(a) === cur)),
    };
  });
  const plain: LanguageOption = {
    value: "",
    label: lang === "en" ? "Plain Text" : "纯文本",
    search: "plain text plaintext txt text 纯文本 文本",
    common: true,
    selected: cur === "",
  };
  const head: LanguageOption[] = [];
  if (cur !== "" && !options.some((o) => o.selected)) {
    head.push({ value: current.trim(), label: current.trim(), search: cur, common: false, selected: true, unknown: true });
  }
  return [...head, plain, ...options];
}

export function filterLanguageOptions(options: readonly LanguageOption[], query: string): LanguageOption[] {
  const q = norm(query);
  if (!q) return [...options];
  return options.filter((o) => o.search.includes(q) || norm(o.label).includes(q));
}
