// HTML from the clipboard, reduced to what the document format can hold before the schema's parser reads
// it. The HTML is parsed into an inert document (nothing loads, nothing runs) and walked without
// recursion, so a hostile or very deep paste costs time in proportion to its size and nothing else.

import {
  advancedTableFromElement,
  COLOR_TOKENS,
  controlledBlockOf,
  isColorToken,
  layoutFromElement,
  RICH_LINK_KINDS,
  tokenBackgroundColor,
  tokenTextColor,
  type ColorToken,
} from "../format";

export interface CanonicalizedPaste {
  html: string;
  degraded: boolean;
  canonicalizedColorCount: number;
}

const REMOVED = ["script", "style", "iframe", "object", "embed", "link", "meta", "base", "svg", "math", "canvas", "template", "noscript", "audio", "video", "source"];
const REMOVED_SELECTOR = REMOVED.join(",");
const KEPT = new Set(["p", "h1", "h2", "h3", "h4", "h5", "h6", "strong", "b", "em", "i", "s", "del", "u", "code", "pre", "blockquote", "ul", "ol", "li", "br", "hr", "table", "thead", "tbody", "tr", "th", "td"]);
const WRAPPERS = new Set(["div", "section", "article", "header", "footer", "main", "aside", "nav", "figure", "figcaption", "center"]);
const BLOCK_SELECTOR = "p,h1,h2,h3,h4,h5,h6,ul,ol,li,table,pre,blockquote,hr," + [...WRAPPERS].join(",") + ',img[data-type="image-block"]';
const CONTROLLED_CONTAINERS = new Set(["p", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "blockquote", "aside", "pre", "figure", "a", "div"]);
const LIFT_THROUGH = new Set(["p", "figure", "a", "span", "section", "div", "center"]);
const TIDY_BREAK = new Set(["p", "li", "h1", "h2", "h3", "h4", "h5", "h6", "td", "th"]);

const SCRIPT_VALUE = /^(?:javascript|vbscript):/i;
const CODE_LANGUAGE = /^(?:language-|lang-)([A-Za-z0-9_+#.-]{1,32})$/;
const ORDERED_MARKER = /^\s*[(（]?(?:\d+|[A-Za-z]|[ivxlcdm]+|[一二三四五六七八九十百]+)[.)、．）]/i;
const WORD_LIST = /mso-list:\s*(l\d+)/i;
const WORD_LEVEL = /level(\d+)/i;
const CONTROL = /[\u0000-\u001f\u007f]/;
const LOCAL_IMAGE_EXT = /\.(?:png|jpe?g|gif|webp|bmp|avif|svg|heic|tiff?)$/i;
const DATA_IMAGE = /^data:image\/(?:png|jpeg|jpg|gif|webp|avif|bmp);base64,/i;
const INVISIBLE = /[\s\u00a0\u200b]/g;

function tag(el: Element): string {
  return el.localName.toLowerCase();
}

// All elements under `root` in document order, collected without recursion.
function elementsInOrder(root: Element): Element[] {
  const out: Element[] = [];
  const walker = root.ownerDocument.createTreeWalker(root, 1 /* NodeFilter.SHOW_ELEMENT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Element);
  return out;
}

function styleDeclarations(el: Element): Map<string, string> {
  const out = new Map<string, string>();
  for (const part of (el.getAttribute("style") ?? "").split(";")) {
    const colon = part.indexOf(":");
    if (colon < 0) continue;
    const name = part.slice(0, colon).trim().toLowerCase();
    if (name) out.set(name, part.slice(colon + 1).trim());
  }
  return out;
}

// ---- the editor's own HTML

function hasScriptingAttribute(el: Element): boolean {
  for (const a of Array.from(el.attributes)) {
    const name = a.name.toLowerCase();
    if (name.startsWith("on") || name === "srcdoc" || SCRIPT_VALUE.test(a.value.trim())) return true;
  }
  return false;
}

function isControlledMark(el: Element): boolean {
  const name = tag(el);
  if (name === "u") return el.attributes.length === 1 && el.getAttribute("data-vesk-format")?.toLowerCase() === "underline";
  if (name !== "span" || el.attributes.length !== 2 || !el.hasAttribute("style")) return false;
  const style = (el.getAttribute("style") ?? "").toLowerCase().replace(/\s+/g, "");
  const text = el.getAttribute("data-vesk-text-color")?.toLowerCase();
  if (text !== undefined) return isColorToken(text) && style === "color:" + tokenTextColor(text);
  const bg = el.getAttribute("data-vesk-background-color")?.toLowerCase();
  return bg !== undefined && isColorToken(bg) && style === "background-color:" + tokenBackgroundColor(bg);
}

function hasVeskAttribute(el: Element): boolean {
  for (const a of Array.from(el.attributes)) if (a.name.toLowerCase().startsWith("data-vesk-")) return true;
  return false;
}

// Whether `html` is what this editor put on the clipboard: then it is pasted as it is. The schema's
// parser still reads it, so a forged island gets no further than any other HTML.
export function isControlledHtml(html: string): boolean {
  if (!/data-vesk-/i.test(html)) return false;
  const doc = new DOMParser().parseFromString(html, "text/html");
  if (doc.querySelector(REMOVED_SELECTOR)) return false;
  const all = elementsInOrder(doc.documentElement);
  if (all.some(hasScriptingAttribute)) return false;
  const marked = all.filter(hasVeskAttribute);
  if (marked.length === 0) return false;
  const valid = new Map<Element, boolean>();
  const validContainer = (el: Element): boolean => {
    let ok = valid.get(el);
    if (ok !== undefined) return ok;
    const name = tag(el);
    if (name === "div" && el.hasAttribute("data-vesk-layout")) ok = typeof layoutFromElement(el) !== "string";
    else if (name === "table") ok = advancedTableFromElement(el) !== null;
    else ok = CONTROLLED_CONTAINERS.has(name) && controlledBlockOf(el) !== null;
    valid.set(el, ok);
    return ok;
  };
  return marked.every((el) => {
    if (isControlledMark(el)) return true;
    for (let at: Element | null = el; at && at !== doc.body; at = at.parentElement) {
      const name = tag(at);
      if ((name === "table" || CONTROLLED_CONTAINERS.has(name)) && validContainer(at)) return true;
    }
    return false;
  });
}

// ---- Word lists

function wordListId(el: Element): string | null {
  if (tag(el) !== "p") return null;
  return WORD_LIST.exec(el.getAttribute("style") ?? "")?.[1].toLowerCase() ?? null;
}

function isSkippable(node: Node): boolean {
  return node.nodeType === 8 || (node.nodeType === 3 && (node.textContent ?? "").trim() === "");
}

// The item marker Word writes before the text, taken out of the paragraph.
function takeWordMarker(p: Element): string {
  const nodes: Node[] = [];
  const walker = p.ownerDocument.createTreeWalker(p, 0xffffffff /* NodeFilter.SHOW_ALL */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
  const isComment = (n: Node, prefix: string) => n.nodeType === 8 && (n.textContent ?? "").trim().startsWith(prefix);
  const open = nodes.findIndex((n) => isComment(n, "[if !supportLists]"));
  if (open >= 0) {
    let close = open + 1;
    while (close < nodes.length && !isComment(nodes[close], "[endif]")) close++;
    const between = new Set(nodes.slice(open + 1, close));
    let marker = "";
    for (const n of between) if (n.nodeType === 3) marker += n.textContent ?? "";
    for (const n of [nodes[open], ...between, nodes[close]]) {
      if (n && n.parentNode && !between.has(n.parentNode)) n.parentNode.removeChild(n);
    }
    return marker;
  }
  for (const span of Array.from(p.querySelectorAll("span"))) {
    if ((span.getAttribute("style") ?? "").replace(/\s+/g, "").toLowerCase() === "mso-list:ignore") {
      const marker = span.textContent ?? "";
      span.remove();
      return marker;
    }
  }
  return "";
}

function rebuildWordLists(body: Element): void {
  const doc = body.ownerDocument;
  const grouped = new Set<Element>();
  for (const first of Array.from(body.querySelectorAll("p"))) {
    const id = wordListId(first);
    if (!id || grouped.has(first)) continue;
    const group: Element[] = [first];
    grouped.add(first);
    for (let n = first.nextSibling; n; n = n.nextSibling) {
      if (isSkippable(n)) continue;
      if (n.nodeType === 1 && wordListId(n as Element) === id) {
        group.push(n as Element);
        grouped.add(n as Element);
        continue;
      }
      break;
    }
    const place = doc.createComment("");
    first.parentNode!.insertBefore(place, first);
    const stack: { list: Element; level: number }[] = [];
    for (const p of group) {
      const level = Number(WORD_LEVEL.exec((p.getAttribute("style") ?? "").replace(WORD_LIST, ""))?.[1] ?? 1) || 1;
      const ordered = ORDERED_MARKER.test(takeWordMarker(p));
      while (stack.length && stack[stack.length - 1].level > level) stack.pop();
      const open = stack[stack.length - 1];
      if (!open || open.level < level) {
        const list = doc.createElement(ordered ? "ol" : "ul");
        if (open) (open.list.lastElementChild ?? open.list).appendChild(list);
        else place.parentNode!.insertBefore(list, place);
        stack.push({ list, level });
      }
      const li = doc.createElement("li");
      while (p.firstChild) li.appendChild(p.firstChild);
      stack[stack.length - 1].list.appendChild(li);
      p.remove();
    }
    place.remove();
  }
}

// ---- images

function isHttpUrl(value: string): boolean {
  return /^https?:\/\//i.test(value);
}

function isLocalImagePath(value: string): boolean {
  if (value === "" || CONTROL.test(value) || /["'<>]/.test(value) || value.startsWith("//") || value.startsWith("\\")) return false;
  const absolute = value.startsWith("/") || /^[A-Za-z]:[\\/]/.test(value);
  if (!absolute && value.includes(":")) return false;
  return LOCAL_IMAGE_EXT.test(value);
}

function tinySide(value: string | null): boolean {
  if (value === null) return false;
  const n = Number(value.trim());
  return value.trim() !== "" && Number.isFinite(n) && n <= 2;
}

function imageAddress(img: Element): string {
  const src = (img.getAttribute("src") ?? "").trim();
  if (src === "" || /^data:/i.test(src)) {
    for (const name of ["data-src", "data-original", "data-actualsrc"]) {
      const v = (img.getAttribute(name) ?? "").trim();
      if (isHttpUrl(v)) return v;
    }
  }
  return src;
}

function keptImageSource(img: Element, fromProseMirror: boolean): string | null {
  const address = imageAddress(img);
  if (isHttpUrl(address) && address.length <= 4096 && !/[\s"'<>\\]/.test(address) && !tinySide(img.getAttribute("width")) && !tinySide(img.getAttribute("height"))) {
    return address;
  }
  if (fromProseMirror && isLocalImagePath(address)) return address;
  if (DATA_IMAGE.test(address)) return address;
  return null;
}

// ---- colours

const tokenForms = (pick: (t: ColorToken) => string) =>
  COLOR_TOKENS.map(({ token }) => {
    const hex = pick(token);
    const r = parseInt(hex.slice(1, 3), 16);
    const g = parseInt(hex.slice(3, 5), 16);
    const b = parseInt(hex.slice(5, 7), 16);
    return { token, forms: [hex, `rgb(${r},${g},${b})`, `rgba(${r},${g},${b},1)`] };
  });
const TEXT_FORMS = tokenForms(tokenTextColor);
const BACKGROUND_FORMS = tokenForms(tokenBackgroundColor);

function tokenOf(value: string | undefined, table: typeof TEXT_FORMS): ColorToken | null {
  if (value === undefined) return null;
  const v = value.toLowerCase().replace(/\s+/g, "");
  return table.find((t) => t.forms.includes(v))?.token ?? null;
}

// ---- the walk

function unwrap(el: Element): void {
  const parent = el.parentNode;
  if (!parent) return;
  while (el.firstChild) parent.insertBefore(el.firstChild, el);
  parent.removeChild(el);
}

function replaceWith(el: Element, replacement: Element): void {
  while (el.firstChild) replacement.appendChild(el.firstChild);
  el.parentNode?.replaceChild(replacement, el);
}

function colourSpan(el: Element, stats: { degraded: boolean; colors: number }): boolean {
  const decl = styleDeclarations(el);
  const isFont = tag(el) === "font";
  const textValue = decl.get("color") ?? (isFont ? (el.getAttribute("color") ?? undefined) : undefined);
  const bgValue = decl.get("background-color");
  if (textValue === undefined && bgValue === undefined) return false;
  const text = tokenOf(textValue, TEXT_FORMS);
  const bg = tokenOf(bgValue, BACKGROUND_FORMS);
  if (!text && !bg) return false;
  const doc = el.ownerDocument;
  stats.colors += (text ? 1 : 0) + (bg ? 1 : 0);
  const otherStyle = [...decl.keys()].some((k) => k !== "color" && k !== "background-color");
  const otherAttr = Array.from(el.attributes).some((a) => a.name !== "style" && !(isFont && a.name === "color"));
  if (otherStyle || otherAttr || (textValue !== undefined && !text) || (bgValue !== undefined && !bg)) stats.degraded = true;
  let outer: Element | null = null;
  let inner: Element | null = null;
  if (text) {
    outer = doc.createElement("span");
    outer.setAttribute("data-vesk-text-color", text);
    outer.setAttribute("style", "color:" + tokenTextColor(text));
    inner = outer;
  }
  if (bg) {
    const span = doc.createElement("span");
    span.setAttribute("data-vesk-background-color", bg);
    span.setAttribute("style", "background-color:" + tokenBackgroundColor(bg));
    if (outer) outer.appendChild(span);
    else outer = span;
    inner = span;
  }
  while (el.firstChild) inner!.appendChild(el.firstChild);
  el.parentNode?.replaceChild(outer!, el);
  return true;
}

function keptLink(el: Element, stats: { degraded: boolean }): void {
  const href = (el.getAttribute("href") ?? "").trim();
  const relative = href !== "" && !/^[A-Za-z][A-Za-z0-9+.-]*:/.test(href) && !href.startsWith("//") && !CONTROL.test(href);
  if (!(/^(?:https?|mailto):/i.test(href) && !CONTROL.test(href)) && !relative) {
    stats.degraded = true;
    unwrap(el);
    return;
  }
  const title = el.getAttribute("title");
  const keepTitle = title !== null && RICH_LINK_KINDS.some((k) => title === "vesk:" + k);
  for (const a of Array.from(el.attributes)) {
    if (a.name === "href" || (a.name === "title" && keepTitle)) continue;
    el.removeAttribute(a.name);
    stats.degraded = true;
  }
  el.setAttribute("href", href);
}

function hasText(el: Element): boolean {
  return (el.textContent ?? "").replace(INVISIBLE, "") !== "";
}

function liftImages(images: Element[], body: Element): void {
  const isKept = (e: Element) => tag(e) === "img" && e.getAttribute("data-type") === "image-block";
  const emptyWithoutImages = (e: Element) => !hasText(e) && !e.querySelector("img");
  for (const img of images) {
    let parent: Element | null = img.parentElement;
    while (parent && parent !== body && LIFT_THROUGH.has(tag(parent)) && !hasText(parent)) {
      const ok = Array.from(parent.children).every((c) => isKept(c) || tag(c) === "br" || c.querySelector('img[data-type="image-block"]') || emptyWithoutImages(c));
      if (!ok) break;
      const up: Element | null = parent.parentElement;
      for (const c of Array.from(parent.children)) if (tag(c) !== "br") parent.parentNode!.insertBefore(c, parent);
      parent.remove();
      parent = up;
    }
  }
}

function tidy(body: Element): void {
  for (const el of elementsInOrder(body)) {
    if (!TIDY_BREAK.has(tag(el))) continue;
    let last = el.lastChild;
    while (last && last.nodeType === 3 && (last.textContent ?? "").trim() === "") last = last.previousSibling;
    if (last && last.nodeType === 1 && tag(last as Element) === "br" && last.previousSibling) el.removeChild(last);
  }
  for (const p of Array.from(body.querySelectorAll("p"))) {
    if (p.closest("td,th,li")) continue;
    if (!p.querySelector("img") && !hasText(p)) p.remove();
  }
}

export function canonicalizePastedHtml(html: string): CanonicalizedPaste {
  const doc = new DOMParser().parseFromString(html, "text/html");
  const stats = { degraded: false, colors: 0 };
  const fromProseMirror = doc.querySelector("[data-pm-slice]") !== null;
  for (const el of Array.from(doc.querySelectorAll(REMOVED_SELECTOR))) {
    stats.degraded = true;
    el.remove();
  }
  const body = doc.body;
  rebuildWordLists(body);

  const languages = new Map<Element, string>();
  for (const pre of Array.from(body.querySelectorAll("pre"))) {
    for (const el of [pre, ...Array.from(pre.querySelectorAll("code"))]) {
      const found = Array.from(el.classList)
        .map((c) => CODE_LANGUAGE.exec(c))
        .find((m) => m);
      if (found) {
        languages.set(pre, found[1].toLowerCase());
        break;
      }
    }
  }

  const kept = new Set<Element>();
  for (const img of Array.from(body.querySelectorAll("img"))) {
    const src = keptImageSource(img, fromProseMirror);
    if (src === null) {
      stats.degraded = true;
      img.replaceWith(doc.createTextNode((img.getAttribute("alt") ?? "").trim()));
      continue;
    }
    const block = doc.createElement("img");
    block.setAttribute("src", src);
    block.setAttribute("data-type", "image-block");
    const caption = (img.getAttribute("caption") ?? img.getAttribute("alt") ?? "").trim();
    if (caption) block.setAttribute("caption", caption);
    const ratio = Number(img.getAttribute("ratio"));
    if (img.hasAttribute("ratio") && Number.isFinite(ratio) && ratio > 0 && ratio <= 100) block.setAttribute("ratio", String(ratio));
    img.replaceWith(block);
    kept.add(block);
  }

  const all = elementsInOrder(body);
  for (let i = all.length - 1; i >= 0; i--) {
    const el = all[i];
    if (kept.has(el)) continue;
    const name = tag(el);
    if ((name === "span" || name === "font") && colourSpan(el, stats)) continue;
    if (name === "a") {
      keptLink(el, stats);
      continue;
    }
    if (WRAPPERS.has(name)) {
      stats.degraded = true;
      if (el.querySelector(BLOCK_SELECTOR)) unwrap(el);
      else replaceWith(el, doc.createElement("p"));
      continue;
    }
    if (!KEPT.has(name)) {
      stats.degraded = true;
      unwrap(el);
      continue;
    }
    if (el.attributes.length) {
      stats.degraded = true;
      for (const a of Array.from(el.attributes)) el.removeAttribute(a.name);
    }
    const language = languages.get(el);
    if (language) el.setAttribute("data-language", language);
  }

  liftImages([...kept], body);
  tidy(body);
  return { html: body.innerHTML, degraded: stats.degraded, canonicalizedColorCount: stats.colors };
}
