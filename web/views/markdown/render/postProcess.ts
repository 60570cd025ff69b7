// The steps after sanitising: task checkboxes, table wrappers, heading ids, tables of contents, formulas,
// resolved references, link targets, rich links and the removal of unsafe data sources.

import katex from "katex";
import { SCHEME } from "../format/html";

export interface ReferenceOptions {
  baseHref?: string;
  resolveLocalResource?: (reference: string) => string;
}

export interface PostProcessOptions extends ReferenceOptions {
  headingIds?: boolean;
  imageLoadingHints?: boolean;
  openExternalLinks?: boolean;
}

function all<T extends Element = HTMLElement>(root: Element, selector: string): T[] {
  return Array.from(root.querySelectorAll(selector)) as T[];
}

export function convertTaskItems(root: Element): void {
  const doc = root.ownerDocument;
  for (const li of all(root, "li")) {
    // Only the item's own text: nested items are skipped whole.
    const walker = doc.createTreeWalker(li, 0x1 | 0x4, {
      acceptNode: (n) => (n !== li && n.nodeType === 1 && (n as Element).localName === "li" ? 2 : 1),
    });
    let text: Text | null = null;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.nodeType === 3 && (n.nodeValue ?? "").trim() !== "") {
        text = n as Text;
        break;
      }
    }
    if (!text) continue;
    const m = /^\s*\[([ xX])\]\s+/.exec(text.nodeValue ?? "");
    if (!m) continue;
    text.nodeValue = (text.nodeValue ?? "").slice(m[0].length);
    const checked = m[1] !== " ";
    li.classList.add("task-list-item");
    li.parentElement?.classList.add("contains-task-list");
    const box = doc.createElement("span");
    box.className = checked ? "task-list-item-checkbox checked" : "task-list-item-checkbox";
    box.setAttribute("role", "checkbox");
    box.setAttribute("aria-checked", String(checked));
    box.textContent = checked ? "☑" : "◻";
    text.parentNode!.insertBefore(box, text);
  }
}

export function slugify(text: string): string {
  const slug = text
    .normalize("NFKC")
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}_-]+/gu, "-")
    .replace(/^-+|-+$/g, "");
  return slug || "section";
}

const TOC_TEXT = /^\[?\[toc\]\]?$/i;

function buildToc(doc: Document, headings: HTMLElement[]): HTMLElement {
  const nav = doc.createElement("nav");
  nav.className = "md-toc";
  nav.setAttribute("aria-label", "Table of contents");
  const title = doc.createElement("div");
  title.className = "md-toc-title";
  title.textContent = "Contents";
  nav.appendChild(title);
  const top = doc.createElement("ol");
  nav.appendChild(top);
  const stack: { level: number; item: HTMLElement }[] = [];
  for (const h of headings) {
    const level = Number(h.localName[1]);
    while (stack.length && stack[stack.length - 1].level >= level) stack.pop();
    const item = doc.createElement("li");
    item.setAttribute("data-level", String(level));
    const link = doc.createElement("a");
    link.setAttribute("href", "#" + h.id);
    link.textContent = (h.textContent ?? "").trim() || h.id;
    item.appendChild(link);
    const parent = stack.length ? stack[stack.length - 1].item : null;
    if (parent) {
      let list = parent.querySelector(":scope > ol");
      if (!list) list = parent.appendChild(doc.createElement("ol"));
      list.appendChild(item);
    } else top.appendChild(item);
    stack.push({ level, item });
  }
  return nav;
}

function headingsAndToc(root: Element, headingIds: boolean): void {
  const doc = root.ownerDocument;
  const tocs = all(root, "p").filter((p) => TOC_TEXT.test((p.textContent ?? "").trim()));
  const headings = all(root, "h1, h2, h3, h4, h5, h6");
  if (headingIds || tocs.length) {
    const given = new Set<string>();
    for (const h of headings) {
      const base = h.id || slugify(h.textContent ?? "");
      let id = base;
      for (let n = 2; given.has(id); n++) id = `${base}-${n}`;
      given.add(id);
      h.id = id;
    }
  }
  if (headings.length && tocs.length) {
    const nav = buildToc(doc, headings);
    tocs.forEach((p, i) => p.replaceWith(i === 0 ? nav : nav.cloneNode(true)));
  }
  if (headingIds) {
    for (const h of headings) {
      const a = doc.createElement("a");
      a.className = "md-heading-anchor";
      a.setAttribute("href", "#" + h.id);
      a.setAttribute("aria-label", "Link to " + ((h.textContent ?? "").trim() || "section"));
      h.appendChild(a);
    }
  }
}

export function renderMathPlaceholders(root: Element): void {
  for (const el of all(root, "[data-md-math]")) {
    const display = el.getAttribute("data-display") === "true";
    el.innerHTML = katex.renderToString(el.getAttribute("data-md-math") ?? "", {
      displayMode: display,
      throwOnError: false,
      strict: "ignore",
      trust: false,
      maxSize: 20,
      maxExpand: 1000,
      output: "htmlAndMathml",
    });
    el.removeAttribute("data-md-math");
    el.removeAttribute("data-display");
  }
}

export function resolveReference(reference: string, options: ReferenceOptions): string {
  const ref = reference.trim();
  if (!ref || ref.startsWith("#") || ref.startsWith("//") || SCHEME.test(ref)) return reference;
  if (options.resolveLocalResource) {
    try {
      return options.resolveLocalResource(reference);
    } catch {
      return reference;
    }
  }
  if (options.baseHref) {
    try {
      return new URL(ref, options.baseHref).href;
    } catch {
      return reference;
    }
  }
  return reference;
}

function resolveSrcset(value: string, options: ReferenceOptions): string {
  if (/^\s*data:/i.test(value)) return value;
  return value
    .split(",")
    .map((candidate) => {
      const [url, ...descriptor] = candidate.trim().split(/\s+/);
      return [resolveReference(url, options), ...descriptor].join(" ");
    })
    .join(", ");
}

const MEDIA_REFERENCES: [selector: string, attr: string][] = [
  ["img[src]", "src"],
  ["img[srcset]", "srcset"],
  ["source[src]", "src"],
  ["source[srcset]", "srcset"],
  ["video[src]", "src"],
  ["audio[src]", "src"],
  ["video[poster]", "poster"],
  ["track[src]", "src"],
];

function resolveReferences(root: Element, options: PostProcessOptions): void {
  const resolving = !!(options.resolveLocalResource || options.baseHref);
  if (resolving) {
    for (const [selector, attr] of MEDIA_REFERENCES) {
      for (const el of all(root, selector)) {
        const v = el.getAttribute(attr)!;
        el.setAttribute(attr, attr === "srcset" ? resolveSrcset(v, options) : resolveReference(v, options));
      }
    }
  }
  if (options.imageLoadingHints || resolving) {
    for (const img of all(root, "img[src]")) {
      if (!img.hasAttribute("loading")) img.setAttribute("loading", "lazy");
      if (!img.hasAttribute("decoding")) img.setAttribute("decoding", "async");
    }
  }
  const links = all(root, "a[href]");
  if (resolving) {
    for (const a of links) {
      const href = a.getAttribute("href")!;
      if (!href.startsWith("#")) a.setAttribute("href", resolveReference(href, options));
    }
  }
  for (const a of links) {
    const href = a.getAttribute("href")!.trim();
    if (options.openExternalLinks && /^https?:/i.test(href)) {
      a.setAttribute("target", "_blank");
      a.setAttribute("rel", "noopener noreferrer");
    }
    if (/^data:/i.test(href)) a.removeAttribute("href");
  }
}

const RICH_KINDS = new Set(["bookmark", "audio", "video", "file"]);
const RICH_SCHEMES = new Set(["http", "https", "file", "asset", "vesk-asset"]);

function lastSegment(text: string): string {
  const parts = text.split(/[\\/]/).filter((s) => s !== "");
  return parts.length ? parts[parts.length - 1] : text;
}

function richDetail(kind: string, target: string): string {
  let url: URL;
  try {
    url = new URL(target);
  } catch {
    return lastSegment(target);
  }
  if (kind === "bookmark") {
    const host = url.hostname.replace(/^www\./, "");
    return url.pathname === "/" ? host : host + url.pathname;
  }
  const segment = url.pathname.split("/").filter((s) => s !== "").pop() ?? "";
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

function onlyChildOfParagraph(a: Element): boolean {
  const p = a.parentElement;
  if (!p || p.localName !== "p") return false;
  for (let n = p.firstChild; n; n = n.nextSibling) {
    if (n === a) continue;
    if (n.nodeType !== 3 || (n.nodeValue ?? "").trim() !== "") return false;
  }
  return true;
}

function richLinks(root: Element): void {
  const doc = root.ownerDocument;
  for (const a of all(root, 'a[title^="vesk:"]')) {
    const kind = (a.getAttribute("title") ?? "").slice(5);
    const target = (a.getAttribute("href") ?? "").trim();
    if (!RICH_KINDS.has(kind) || !target || !onlyChildOfParagraph(a)) continue;
    const scheme = SCHEME.exec(target)?.[0].slice(0, -1).toLowerCase();
    if (kind === "bookmark" ? scheme !== "http" && scheme !== "https" : scheme !== undefined && !RICH_SCHEMES.has(scheme)) {
      continue;
    }
    const p = a.parentElement!;
    const label = (a.textContent ?? "").trim() || target;
    a.removeAttribute("title");
    a.classList.add("md-rich-link-card", "md-rich-link-card-" + kind);
    a.setAttribute("data-kind", kind);
    if (kind === "audio" || kind === "video") {
      const figure = doc.createElement("figure");
      figure.className = `md-media-block md-media-block-${kind}`;
      const media = doc.createElement(kind);
      media.setAttribute("controls", "");
      media.setAttribute("preload", "metadata");
      media.setAttribute("src", target);
      if (kind === "video") media.setAttribute("playsinline", "");
      const caption = doc.createElement("figcaption");
      a.textContent = label;
      caption.appendChild(a);
      figure.append(media, caption);
      p.replaceWith(figure);
      continue;
    }
    const glyph = doc.createElement("span");
    glyph.className = "md-rich-link-card__glyph";
    glyph.setAttribute("aria-hidden", "true");
    const copy = doc.createElement("span");
    copy.className = "md-rich-link-card__copy";
    const strong = doc.createElement("strong");
    strong.textContent = label;
    const small = doc.createElement("small");
    small.textContent = richDetail(kind, target);
    copy.append(strong, small);
    const arrow = doc.createElement("span");
    arrow.className = "md-rich-link-card__arrow";
    arrow.setAttribute("aria-hidden", "true");
    arrow.textContent = "↗";
    a.replaceChildren(glyph, copy, arrow);
    p.classList.add("md-rich-link-block", "md-rich-link-block-" + kind);
  }
}

const ALLOWED_DATA_SOURCE =
  /^data:(?:image\/(?:png|jpg|jpeg|gif|webp|avif|bmp|x-icon)|audio\/(?:mpeg|mp4|ogg|wav|webm)|video\/(?:mp4|ogg|webm));/i;

function dropUnsafeDataSources(root: Element): void {
  for (const attr of ["src", "poster", "srcset"]) {
    for (const el of all(root, `[${attr}]`)) {
      const v = (el.getAttribute(attr) ?? "").trimStart();
      if (/^data:/i.test(v) && !ALLOWED_DATA_SOURCE.test(v)) el.removeAttribute(attr);
    }
  }
}

// `source` is the HTML before sanitising: a step whose elements cannot occur in it is skipped, which
// saves whole-tree queries on long documents.
export function postProcess(root: Element, options: PostProcessOptions, source?: string): void {
  const doc = root.ownerDocument;
  const may = (needle: string) => source === undefined || source.includes(needle);
  for (const table of may("<table") ? all(root, "table") : []) {
    if (table.parentElement?.closest(".md-table-scroll")) continue;
    const wrap = doc.createElement("div");
    wrap.className = "md-table-scroll";
    wrap.setAttribute("role", "region");
    wrap.setAttribute("aria-label", "Scrollable table");
    table.replaceWith(wrap);
    wrap.appendChild(table);
  }
  if (may("<h")) headingsAndToc(root, !!options.headingIds);
  if (may("data-md-math")) renderMathPlaceholders(root);
  resolveReferences(root, options);
  if (may("vesk:")) richLinks(root);
  if (may("data:")) dropUnsafeDataSources(root);
}
