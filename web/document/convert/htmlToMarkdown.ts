// HTML to Markdown for exports (web pages, Word documents). The HTML is parsed into an inert document with
// DOMParser (no script runs, nothing loads) and never put into a live element.

import TurndownService from "turndown";

const DROPPED = "script, style, svg, noscript, link, canvas, template";

const BLOCKS = new Set([
  "ADDRESS", "ARTICLE", "ASIDE", "BLOCKQUOTE", "BODY", "DD", "DETAILS", "DIV", "DL", "DT", "FIELDSET", "FIGCAPTION",
  "FIGURE", "FOOTER", "FORM", "H1", "H2", "H3", "H4", "H5", "H6", "HEADER", "HR", "HTML", "LI", "MAIN", "NAV", "OL",
  "P", "PRE", "SECTION", "SUMMARY", "TABLE", "TBODY", "TD", "TFOOT", "TH", "THEAD", "TR", "UL",
]);

const PUNCT_OR_SYMBOL = /^[\p{P}\p{S}]$/u;
const WORD_LIKE = /^[^\s\p{P}\p{S}]$/u;
// Characters turndown escapes with a backslash.
const ESCAPED = new Set(["\\", "*", "`", "[", "]", "_", "-", "+", "=", "#", "~", ">"]);

function isWordLike(ch: string | null): boolean {
  return ch !== null && WORD_LIKE.test(ch);
}

// The character a reader sees right before or after `node`, looking through its siblings and then its
// parent's, up to the enclosing block; a line break for a <br> or a block.
function neighbourChar(node: Node, forward: boolean): string | null {
  let current: Node | null = node;
  while (current) {
    let sibling: Node | null = forward ? current.nextSibling : current.previousSibling;
    while (sibling) {
      if (sibling.nodeType === 1 && (sibling.nodeName === "BR" || BLOCKS.has(sibling.nodeName))) return "\n";
      const text = sibling.textContent ?? "";
      if (text.length > 0) {
        const chars = [...text];
        return forward ? chars[0] : chars[chars.length - 1];
      }
      sibling = forward ? sibling.nextSibling : sibling.previousSibling;
    }
    current = current.parentNode;
    if (!current || current.nodeType !== 1 || BLOCKS.has(current.nodeName)) return null;
  }
  return null;
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// Splits the punctuation and symbols off the end of converted content: [rest, taken].
function takeTrailing(content: string): [string, string] {
  const chars = [...content];
  let end = chars.length;
  while (end > 0 && PUNCT_OR_SYMBOL.test(chars[end - 1])) {
    const ch = chars[end - 1];
    end--;
    if (ESCAPED.has(ch) && end > 0 && chars[end - 1] === "\\" && ch !== "\\") end--;
    else if (ch === "\\" && end > 0 && chars[end - 1] === "\\") end--;
  }
  return [chars.slice(0, end).join(""), chars.slice(end).join("")];
}

// Splits the punctuation and symbols (an escaped one with its backslash) off the front.
function takeLeading(content: string): [string, string] {
  const chars = [...content];
  let start = 0;
  while (start < chars.length) {
    if (chars[start] === "\\" && start + 1 < chars.length && ESCAPED.has(chars[start + 1])) {
      start += 2;
      continue;
    }
    if (!PUNCT_OR_SYMBOL.test(chars[start])) break;
    start++;
  }
  return [chars.slice(0, start).join(""), chars.slice(start).join("")];
}

// Emphasis that stays emphasis next to CJK text and punctuation: CommonMark does not close a "**" that a
// punctuation mark precedes and a letter follows, so such punctuation moves outside the delimiters.
function cjkSafe(delimiter: string, htmlTag: string): TurndownService.Rule["replacement"] {
  return (content, node) => {
    if (content.trim() === "") return "";
    const text = node.textContent ?? "";
    let leading = "";
    let trailing = "";
    let rest = content;
    if (!/\s$/u.test(text) && isWordLike(neighbourChar(node, true))) [rest, trailing] = takeTrailing(rest);
    if (!/^\s/u.test(text) && isWordLike(neighbourChar(node, false))) [leading, rest] = takeLeading(rest);
    if (leading === "" && trailing === "") return delimiter + content + delimiter;
    if ([...rest.replace(/\\/g, "")].every((ch) => /\s/u.test(ch) || PUNCT_OR_SYMBOL.test(ch))) {
      return `<${htmlTag}>${escapeHtml(text)}</${htmlTag}>`;
    }
    return leading + delimiter + rest + delimiter + trailing;
  };
}

function cellText(cell: Element): string {
  const parts = [...cell.querySelectorAll(":scope > p, :scope > div, :scope > li")];
  const texts = (parts.length > 0 ? parts : [cell]).map((el) => (el.textContent ?? "").replace(/\s+/g, " ").trim()).filter((t) => t !== "");
  return texts.join("<br>").replace(/\|/g, "\\|");
}

function line(cells: string[]): string {
  return "| " + cells.join(" | ") + " |";
}

function gfmTable(_content: string, node: TurndownService.Node): string {
  const table = node as HTMLTableElement;
  const rows = [...table.querySelectorAll(":scope > tr, :scope > thead > tr, :scope > tbody > tr")];
  if (rows.length === 0) return "";
  const cellsOf = (row: Element) => [...row.children].filter((c) => c.nodeName === "TD" || c.nodeName === "TH");
  const spanned = rows.some((row) => cellsOf(row).some((c) => c.hasAttribute("colspan") && c.getAttribute("colspan") !== "1"));
  const lines: string[] = [];
  if (spanned) {
    lines.push(line(["字段", "内容"]), line(["---", "---"]));
    for (const row of rows) {
      const cells = cellsOf(row).map(cellText);
      for (let i = 0; i < cells.length; i += 2) lines.push(line([cells[i], cells[i + 1] ?? ""]));
    }
  } else {
    const grid = rows.map((row) =>
      cellsOf(row).flatMap((c) => {
        const span = Math.max(1, Number.parseInt(c.getAttribute("colspan") ?? "1", 10) || 1);
        return [cellText(c), ...Array<string>(span - 1).fill("")];
      }),
    );
    const width = Math.max(...grid.map((r) => r.length));
    if (width === 0) return "";
    const padded = grid.map((r) => [...r, ...Array<string>(width - r.length).fill("")]);
    lines.push(line(padded[0]), line(Array<string>(width).fill("---")), ...padded.slice(1).map(line));
  }
  return "\n\n" + lines.join("\n") + "\n\n";
}

let service: TurndownService | null = null;
function turndown(): TurndownService {
  if (service) return service;
  const s = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced", bulletListMarker: "-", emDelimiter: "*", strongDelimiter: "**" });
  s.addRule("cjkSafeStrong", { filter: ["strong", "b"], replacement: cjkSafe("**", "strong") });
  s.addRule("cjkSafeEmphasis", { filter: ["em", "i"], replacement: cjkSafe("*", "em") });
  s.addRule("gfmTable", { filter: "table", replacement: gfmTable });
  service = s;
  return s;
}

// The body of an HTML text with what never reads as content taken out.
export function cleanHtmlBody(html: string): HTMLElement {
  const source = /<html[\s>]/i.test(html) ? html : `<!doctype html><html><head></head><body>${html}</body></html>`;
  const doc = new DOMParser().parseFromString(source, "text/html");
  doc.querySelectorAll(DROPPED).forEach((el) => el.remove());
  doc.head?.querySelectorAll("meta, title").forEach((el) => el.remove());
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_COMMENT);
  const comments: Node[] = [];
  while (walker.nextNode()) comments.push(walker.currentNode);
  comments.forEach((c) => c.parentNode?.removeChild(c));
  return doc.body;
}

export function htmlToMarkdown(html: string): string {
  const input: string | HTMLElement = typeof DOMParser === "undefined" ? html : cleanHtmlBody(html);
  const markdown = turndown().turndown(input as TurndownService.Node);
  return markdown.replace(/\n{3,}/g, "\n\n").trim() + "\n";
}
