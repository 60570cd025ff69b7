// The blocks that advanced-table cells and layout columns hold: strict reading of a parsed element and its
// canonical text.

import { parseControlledMarkTag, controlledMarkCloseTag, controlledMarkOpenTag } from "./controlledMarks";
import {
  canonicalElement,
  elementChildren,
  escapeBlockText,
  onlyAttributes,
  openTag,
  tagOf,
  type Attr,
} from "./html";
import { isSafeMarkdownUrl } from "./safeUrl";

export type ControlledBlockKind =
  | "paragraph"
  | "heading-2"
  | "heading-3"
  | "heading-4"
  | "heading-5"
  | "heading-6"
  | "bullet-list"
  | "ordered-list"
  | "task-list"
  | "quote"
  | "callout"
  | "code"
  | "image"
  | "rich-link"
  | "math-block";

export interface ControlledBlock {
  kind: ControlledBlockKind;
  html: string;
}

export interface BlockError {
  error: string;
}

export const MAX_BLOCK_DEPTH = 8;
export const MAX_INLINE_DEPTH = 16;
export const CALLOUT_TOKENS = ["info", "tip", "warning", "error", "success"] as const;
export const RICH_LINK_KINDS = ["bookmark", "audio", "video", "file"] as const;
const CODE_LANGUAGE = /^[A-Za-z0-9_+#.-]{1,64}$/;
const RATIO = /^(?:0|[1-9]\d*)(?:\.\d+)?$/;

export function isBlockError(v: ControlledBlock | BlockError): v is BlockError {
  return (v as BlockError).error !== undefined;
}

function fail(error: string): BlockError {
  return { error };
}

const INLINE_RENAME: Record<string, string> = {
  strong: "strong",
  b: "strong",
  em: "em",
  i: "em",
  s: "s",
  del: "s",
  code: "code",
};

function attrsInOrder(el: Element): Attr[] {
  return Array.from(el.attributes, (a) => [a.name, a.value] as const);
}

// The canonical text of inline content, or nothing when any node breaks the rules.
export function inlineContent(parent: Node, level = 0): string | null {
  let out = "";
  for (let n = parent.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === 3) {
      out += escapeBlockText(n.nodeValue ?? "");
      continue;
    }
    if (n.nodeType !== 1) return null;
    const el = n as Element;
    const tag = tagOf(el);
    if (level + 1 > MAX_INLINE_DEPTH) return null;
    if (tag === "br") {
      if (el.attributes.length || el.firstChild) return null;
      out += "<br>";
      continue;
    }
    const renamed = INLINE_RENAME[tag];
    if (renamed) {
      if (el.attributes.length) return null;
      const inner = inlineContent(el, level + 1);
      if (inner === null) return null;
      out += "<" + renamed + ">" + inner + "</" + renamed + ">";
      continue;
    }
    if (tag === "a") {
      const href = el.getAttribute("href");
      if (!onlyAttributes(el, ["href", "title"]) || href === null || !isSafeMarkdownUrl(href)) return null;
      const inner = inlineContent(el, level + 1);
      if (inner === null) return null;
      const attrs: Attr[] = [["href", href]];
      const title = el.getAttribute("title");
      if (title !== null) attrs.push(["title", title]);
      out += canonicalElement("a", attrs, inner);
      continue;
    }
    if (tag === "span" && el.getAttribute("data-vesk-math") === "inline" && el.attributes.length === 1) {
      out += canonicalElement("span", [["data-vesk-math", "inline"]], escapeBlockText(el.textContent ?? ""));
      continue;
    }
    if (tag === "u" || tag === "span") {
      const mark = parseControlledMarkTag(openTag(tag, attrsInOrder(el)));
      if (!mark) return null;
      const inner = inlineContent(el, level + 1);
      if (inner === null) return null;
      out += controlledMarkOpenTag(mark.kind, mark.token) + inner + controlledMarkCloseTag(mark.kind);
      continue;
    }
    return null;
  }
  return out;
}

function childBlocks(children: Element[], depth: number): string | BlockError {
  let html = "";
  for (const child of children) {
    const block = parseControlledBlock(child, depth);
    if (isBlockError(block)) return block;
    html += block.html;
  }
  return html;
}

function parseList(el: Element, tag: "ul" | "ol", depth: number): ControlledBlock | BlockError {
  if (depth > MAX_BLOCK_DEPTH) return fail("block depth exceeds 8");
  const task = tag === "ul" && el.hasAttribute("data-vesk-task-list");
  if (task) {
    if (el.attributes.length !== 1 || el.getAttribute("data-vesk-task-list") !== "1") {
      return fail("invalid list attributes");
    }
  } else if (el.attributes.length) return fail("invalid list attributes");
  const items = elementChildren(el);
  if (!items.length || items.some((li) => tagOf(li) !== "li")) return fail("invalid list items");
  let inner = "";
  for (const li of items) {
    if (!onlyAttributes(li, task ? ["data-checked"] : [])) return fail("invalid list item attributes");
    const checked = li.getAttribute("data-checked");
    if (task && checked !== "true" && checked !== "false") return fail("invalid task state");
    const blocks = elementChildren(li);
    if (!blocks.length) return fail("empty list item");
    const html = childBlocks(blocks, depth + 1);
    if (typeof html !== "string") return html;
    inner += canonicalElement("li", task ? [["data-checked", checked!]] : [], html);
  }
  if (task) return { kind: "task-list", html: canonicalElement("ul", [["data-vesk-task-list", "1"]], inner) };
  return { kind: tag === "ul" ? "bullet-list" : "ordered-list", html: canonicalElement(tag, [], inner) };
}

function parseQuote(el: Element, depth: number): ControlledBlock | BlockError {
  if (depth > MAX_BLOCK_DEPTH) return fail("block depth exceeds 8");
  if (el.attributes.length) return fail("invalid quote attributes");
  const children = elementChildren(el);
  const html = children.length ? childBlocks(children, depth + 1) : fail("");
  if (typeof html !== "string") return fail("invalid quote content");
  return { kind: "quote", html: canonicalElement("blockquote", [], html) };
}

function parseCallout(el: Element, depth: number): ControlledBlock | BlockError {
  if (depth > MAX_BLOCK_DEPTH) return fail("block depth exceeds 8");
  if (!onlyAttributes(el, ["data-vesk-callout"])) return fail("invalid callout attributes");
  const token = el.getAttribute("data-vesk-callout") ?? "";
  if (!(CALLOUT_TOKENS as readonly string[]).includes(token)) return fail("invalid callout token");
  const children = elementChildren(el);
  const html = children.length ? childBlocks(children, depth + 1) : fail("");
  if (typeof html !== "string") return fail("invalid callout content");
  return { kind: "callout", html: canonicalElement("aside", [["data-vesk-callout", token]], html) };
}

function parseCode(el: Element): ControlledBlock | BlockError {
  if (el.attributes.length) return fail("invalid code attributes");
  const children = elementChildren(el);
  if (children.length !== 1 || tagOf(children[0]) !== "code") return fail("invalid code content");
  const code = children[0];
  if (!onlyAttributes(code, ["data-language"])) return fail("invalid code metadata");
  const language = code.getAttribute("data-language") ?? "";
  if (language && !CODE_LANGUAGE.test(language)) return fail("invalid code language");
  const attrs: Attr[] = language ? [["data-language", language]] : [];
  return {
    kind: "code",
    html: canonicalElement("pre", [], canonicalElement("code", attrs, escapeBlockText(code.textContent ?? ""))),
  };
}

export function isImageRatio(text: string): boolean {
  if (!RATIO.test(text)) return false;
  const v = Number(text);
  return v > 0 && v <= 100 && String(v) === text;
}

function parseFigure(el: Element): ControlledBlock | BlockError {
  if (!onlyAttributes(el, ["data-vesk-image", "data-vesk-ratio"]) || el.getAttribute("data-vesk-image") !== "1") {
    return fail("invalid image block");
  }
  const ratio = el.getAttribute("data-vesk-ratio");
  if (ratio !== null && !isImageRatio(ratio)) return fail("invalid image ratio");
  const children = elementChildren(el);
  if (children.length !== 1 || tagOf(children[0]) !== "img") return fail("invalid image content");
  const img = children[0];
  const src = img.getAttribute("src");
  if (!onlyAttributes(img, ["src", "alt", "title"]) || src === null) return fail("invalid image attributes");
  if (!isSafeMarkdownUrl(src, true)) return fail("unsafe image source");
  const figureAttrs: Attr[] = [["data-vesk-image", "1"]];
  if (ratio !== null) figureAttrs.push(["data-vesk-ratio", ratio]);
  const imgAttrs: Attr[] = [];
  for (const name of ["src", "alt", "title"]) {
    const v = img.getAttribute(name);
    if (v !== null) imgAttrs.push([name, v]);
  }
  return { kind: "image", html: canonicalElement("figure", figureAttrs, openTag("img", imgAttrs)) };
}

function parseRichLink(el: Element): ControlledBlock | BlockError {
  const href = el.getAttribute("href");
  if (!onlyAttributes(el, ["data-vesk-rich-link", "href", "title"]) || href === null) {
    return fail("invalid rich link attributes");
  }
  const kind = el.getAttribute("data-vesk-rich-link") ?? "";
  if (!(RICH_LINK_KINDS as readonly string[]).includes(kind) || !isSafeMarkdownUrl(href)) return fail("invalid rich link");
  const label = inlineContent(el);
  if (label === null) return fail("invalid rich link label");
  const attrs: Attr[] = [
    ["data-vesk-rich-link", kind],
    ["href", href],
  ];
  const title = el.getAttribute("title");
  if (title !== null) attrs.push(["title", title]);
  return { kind: "rich-link", html: canonicalElement("a", attrs, label) };
}

function parseMathBlock(el: Element): ControlledBlock | BlockError {
  if (el.attributes.length !== 1 || el.children.length) return fail("invalid math block");
  return {
    kind: "math-block",
    html: canonicalElement("div", [["data-vesk-math", "block"]], escapeBlockText(el.textContent ?? "")),
  };
}

export function parseControlledBlock(el: Element, depth = 1): ControlledBlock | BlockError {
  const tag = tagOf(el);
  switch (tag) {
    case "p":
    case "h2":
    case "h3":
    case "h4":
    case "h5":
    case "h6": {
      if (el.attributes.length) return fail("invalid text block attributes");
      const inner = inlineContent(el);
      if (inner === null) return fail("invalid inline content");
      const kind = tag === "p" ? "paragraph" : (("heading-" + tag[1]) as ControlledBlockKind);
      return { kind, html: canonicalElement(tag, [], inner) };
    }
    case "ul":
    case "ol":
      return parseList(el, tag, depth);
    case "blockquote":
      return parseQuote(el, depth);
    case "aside":
      return parseCallout(el, depth);
    case "pre":
      return parseCode(el);
    case "figure":
      return parseFigure(el);
    case "a":
      if (el.hasAttribute("data-vesk-rich-link")) return parseRichLink(el);
      break;
    case "div":
      if (el.getAttribute("data-vesk-math") === "block") return parseMathBlock(el);
      break;
  }
  return fail("unsupported block " + tag);
}

export function controlledBlockOf(el: Element): ControlledBlock | null {
  const block = parseControlledBlock(el, 1);
  return isBlockError(block) ? null : block;
}
