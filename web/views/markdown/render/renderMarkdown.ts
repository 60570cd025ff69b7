// Markdown of the dialect to safe HTML for reading and export: one markdown-it set-up, the islands
// verified before sanitising and styled after it, then the post-processing steps.

import MarkdownIt from "markdown-it";
import cjkFriendly from "markdown-it-cjk-friendly";
import createDOMPurify, { type Config, type DOMPurify } from "dompurify";
import { splitFrontMatter } from "../format/frontMatter";
import { escapeText } from "../format/html";
import { calloutPlugin, prepareCallouts } from "./callouts";
import { highlightBlock, titledCodePlugin } from "./codeBlocks";
import { createFootnoteEnv, extractFootnotes, footnotePlugin, renderFootnotesSection } from "./footnotes";
import { renderFrontMatter } from "./frontMatterDisplay";
import { markIsland, styleIslands } from "./islandView";
import { mathPlugin } from "./mathRules";
import { convertTaskItems, postProcess, type PostProcessOptions } from "./postProcess";

export interface RenderOptions extends PostProcessOptions {}

const DATA_IMAGE_LINK = /^data:image\/(?:png|jpg|jpeg|gif|webp|avif|bmp|x-icon);base64,/i;

let parser: MarkdownIt | null = null;

export function markdownParser(): MarkdownIt {
  if (parser) return parser;
  const md = new MarkdownIt({ html: true, linkify: true, typographer: true, highlight: highlightBlock });
  const validate = md.validateLink.bind(md);
  md.validateLink = (url: string) => DATA_IMAGE_LINK.test(url) || validate(url);
  md.use(cjkFriendly).use(calloutPlugin).use(mathPlugin).use(footnotePlugin).use(titledCodePlugin);
  parser = md;
  return md;
}

// The application's asset scheme ("vesk-asset:") stands beside the "asset:" of the allowed list.
const ALLOWED_URI = /^(?:(?:https?|mailto|tel|data|file|asset|vesk-asset):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

const SANITIZE: Config = {
  ADD_ATTR: ["class", "target", "rel"],
  FORBID_TAGS: ["script", "iframe", "object", "embed", "form", "input", "button", "style", "link", "meta", "base"],
  FORBID_ATTR: ["style", "srcdoc", "formaction"],
  ALLOWED_URI_REGEXP: ALLOWED_URI,
};

let purifier: DOMPurify | null = null;
// Set while a render whose HTML holds island attributes is being sanitised.
let markingIslands = false;

function sanitizer(): DOMPurify {
  if (purifier) return purifier;
  purifier = createDOMPurify(window);
  // A data address may show an image but never stands behind a reference that a click or an SVG element
  // follows.
  purifier.addHook("uponSanitizeAttribute", (_node, data) => {
    if ((data.attrName === "href" || data.attrName === "xlink:href") && /^\s*data:/i.test(data.attrValue)) {
      data.keepAttr = false;
    }
  });
  // Islands are verified as the sanitiser reaches them, before it strips their styles.
  purifier.addHook("uponSanitizeElement", (node) => {
    if (markingIslands && node.nodeType === 1) markIsland(node as Element);
  });
  return purifier;
}

// Never throws: a document the HTML machinery cannot take (a raw HTML tree nested deeper than the DOM
// implementation's recursion allows, for instance) is shown as its escaped source.
export function renderMarkdown(markdown: string, options: RenderOptions = {}): string {
  try {
    return renderDocument(markdown, options);
  } catch {
    return `<pre class="md-render-fallback"><code>${escapeText(markdown)}</code></pre>`;
  }
}

function renderDocument(markdown: string, options: RenderOptions): string {
  const md = markdownParser();
  const { frontMatter, body } = splitFrontMatter(markdown);
  const extraction = extractFootnotes(body);
  const env = createFootnoteEnv(extraction);
  const bodyHtml = md.render(prepareCallouts(extraction.body), env);
  const html = (frontMatter ? renderFrontMatter(frontMatter) : "") + bodyHtml + renderFootnotesSection(md, env);

  const islands = html.includes("data-vesk-");
  let clean: HTMLElement;
  markingIslands = islands;
  try {
    clean = sanitizer().sanitize(html, { ...SANITIZE, RETURN_DOM: true }) as HTMLElement;
  } finally {
    markingIslands = false;
  }
  if (islands) styleIslands(clean);
  if (/\[[ xX]\]/.test(html)) convertTaskItems(clean);
  postProcess(clean, options, html);
  return clean.innerHTML;
}
