// Turns a local web page into the document its sandboxed frame shows: local references become asset URLs
// on the page's folder grant, linked style sheets and their imports are inlined, refreshes are disarmed,
// every parsed element is stamped with a runtime number and the frame agent goes first in head. Everything
// added or changed carries a "data-vesk-runtime-" marker, so that the saved page is the page as written
// plus the user's edits (serialize.ts).

export type UrlMaker = (path: string) => string | null;
export type TextReader = (path: string) => Promise<string>;

export const RUNTIME = "data-vesk-runtime-";
export const STAMP = RUNTIME + "id";
export const AGENT_MARK = RUNTIME + "agent";

export interface FrameReport {
  [key: string]: number;
}

export interface Prepared {
  html: string;
  report: FrameReport;
}

const SKIPPED_SCHEME = /^(data:|blob:|javascript:|mailto:|tel:)/i;
const URL_SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const DRIVE = /^[a-z]:[\\/]/i;

function splitSuffix(ref: string): [string, string] {
  const cut = ref.search(/[?#]/);
  return cut < 0 ? [ref, ""] : [ref.slice(0, cut), ref.slice(cut)];
}

function decodeSegment(seg: string): string {
  try {
    return decodeURIComponent(seg);
  } catch {
    return seg;
  }
}

function joinPath(base: string, rel: string): string {
  const b = base.replace(/\\/g, "/");
  const root = /^[a-z]:\//i.test(b) ? b.slice(0, 3) : b.startsWith("/") ? "/" : "";
  const segs = b.slice(root.length).split("/").filter((s) => s !== "");
  for (const seg of rel.replace(/\\/g, "/").split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") segs.pop();
    else segs.push(decodeSegment(seg));
  }
  return root + segs.join("/");
}

// The local file a reference names, and its URL; null for references that stay as written.
export function resolveLocalReference(ref: string, baseFolder: string | null, makeUrl: UrlMaker): { path: string; url: string } | null {
  const r = ref.trim();
  if (r === "" || r.startsWith("#") || r.startsWith("//") || SKIPPED_SCHEME.test(r)) return null;
  const [pathPart, suffix] = splitSuffix(r);
  let path: string | null = null;
  if (/^file:/i.test(pathPart)) {
    try {
      path = decodeURIComponent(new URL(pathPart).pathname);
    } catch {
      return null;
    }
    if (/^\/[a-z]:/i.test(path)) path = path.slice(1);
  } else if (DRIVE.test(pathPart)) {
    path = pathPart.replace(/\\/g, "/");
  } else if (pathPart.startsWith("/") && !/^\/[a-z][a-z0-9+.-]*:/i.test(pathPart)) {
    path = pathPart;
  } else {
    if (baseFolder === null || URL_SCHEME.test(pathPart) || pathPart === "") return null;
    path = joinPath(baseFolder, pathPart);
  }
  let url: string | null;
  try {
    url = makeUrl(path);
  } catch {
    return null;
  }
  return url === null ? null : { path, url: url + suffix };
}

// The page's own fragment link: the fragment (from "#") when `href` points into the document itself.
export function samePageFragment(href: string, documentPath: string): string | null {
  const hash = href.indexOf("#");
  if (hash < 0) return null;
  const fragment = href.slice(hash);
  const part = href.slice(0, hash).split("?")[0].trim();
  if (part === "") return fragment;
  if (part.startsWith("//") || (URL_SCHEME.test(part) && !/^[a-z]:/i.test(part))) return null;
  const norm = (s: string) => decodeSegment(s).replace(/\\/g, "/").replace(/\/+/g, "/");
  const drive = /^[a-z]:/i.test(documentPath);
  const fold = (s: string) => (drive ? s.toLocaleLowerCase("en-US") : s);
  const p = fold(norm(part).replace(/^\.\//, ""));
  const doc = fold(norm(documentPath));
  const name = doc.slice(doc.lastIndexOf("/") + 1);
  return p === name || p === doc || (drive && p === "/" + doc) ? fragment : null;
}

function folderOf(path: string): string | null {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? null : path.slice(0, cut + 1);
}

// The URL of a folder that relative URLs built by the page's own scripts resolve against.
function folderBaseUrl(folder: string, makeUrl: UrlMaker): string | null {
  const url = makeUrl(folder.replace(/\/+$/, "") + "/");
  return url;
}

// Replaces url() values and quoted @import targets that resolve; counts the replacements.
export function rewriteCssUrls(css: string, baseFolder: string | null, makeUrl: UrlMaker): { css: string; count: number } {
  let count = 0;
  let out = css.replace(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^)"'\s][^)]*?))\s*\)/gi, (whole, dq, sq, bare) => {
    const ref = (dq ?? sq ?? bare ?? "").trim();
    const hit = resolveLocalReference(ref, baseFolder, makeUrl);
    if (!hit) return whole;
    count += 1;
    return `url("${hit.url.replace(/"/g, "%22")}")`;
  });
  out = out.replace(/@import\s+(["'])([^"']*)\1/gi, (whole, q, ref) => {
    const hit = resolveLocalReference(ref, baseFolder, makeUrl);
    if (!hit) return whole;
    count += 1;
    return `@import ${q}${hit.url}${q}`;
  });
  return { css: out, count };
}

const ATTRIBUTE_RULES: [string, string, string][] = [
  ["[src]", "src", "original-src"],
  ["link[href],use[href],image[href]", "href", "original-href"],
  ["[poster]", "poster", "original-poster"],
  ["object[data]", "data", "original-data"],
  ["use,image", "xlink:href", "original-xlink-href"],
  ["[background]", "background", "original-background"],
];

const DOCTYPE = /^\uFEFF?\s*<!doctype[^>]*>/i;

function installBaseElement(doc: Document, documentPath: string, makeUrl: UrlMaker): string | null {
  const docFolder = folderOf(documentPath);
  if (docFolder === null) return null;
  const own = doc.querySelector("base[href]");
  if (own) {
    const href = own.getAttribute("href") ?? "";
    const hit = resolveLocalReference(href, docFolder, makeUrl);
    if (!hit) return /^([a-z][a-z0-9+.-]*:|\/\/)/i.test(href.trim()) ? null : docFolder;
    const [pathPart] = splitSuffix(href.trim());
    const folder = /[\\/]$/.test(pathPart) ? hit.path.replace(/\/+$/, "") + "/" : (folderOf(hit.path) ?? docFolder);
    const url = folderBaseUrl(folder, makeUrl);
    if (url === null) return folder;
    own.setAttribute(RUNTIME + "original-base-href", href);
    own.setAttribute("href", url);
    return folder;
  }
  const url = folderBaseUrl(docFolder, makeUrl);
  if (url !== null) {
    const base = doc.createElement("base");
    base.setAttribute(RUNTIME + "base", "1");
    base.setAttribute("href", url);
    doc.head.insertBefore(base, doc.head.firstChild);
  }
  return docFolder;
}

function countReport(doc: Document, report: FrameReport): void {
  const n = (sel: string) => doc.querySelectorAll(sel).length;
  report.stylesheetLinks = n('link[rel~="stylesheet" i]');
  report.styleElements = n("style");
  report.styleAttributes = n("[style]");
  report.scripts = n("script");
  report.moduleScripts = n('script[type="module" i],script[type="importmap" i]');
  report.images = n("img");
  report.media = n("video,audio,source,track");
  report.frames = n("iframe,object,embed");
  report.forms = n("form");
}

export interface PrepareOptions {
  // The frame agent's source, inlined first in head (left out in tests of the markup alone).
  agentSource?: string;
}

export function prepareHtmlForFrame(text: string, documentPath: string, makeUrl: UrlMaker, options: PrepareOptions = {}): Prepared {
  if (text === "") return { html: text, report: {} };
  try {
    const doctype = DOCTYPE.exec(text)?.[0].replace(/^\uFEFF?\s*/, "") ?? "";
    const doc = new DOMParser().parseFromString(text, "text/html");
    const root = doc.documentElement;
    root.setAttribute(RUNTIME + "doctype", doctype);
    let stamp = 0;
    for (const el of Array.from(doc.getElementsByTagName("*"))) el.setAttribute(STAMP, String(++stamp));
    const report: FrameReport = {};
    const baseFolder = installBaseElement(doc, documentPath, makeUrl);
    if (!doc.querySelector("meta[charset]")) {
      const meta = doc.createElement("meta");
      meta.setAttribute("charset", "utf-8");
      meta.setAttribute(RUNTIME + "charset", "1");
      doc.head.insertBefore(meta, doc.head.firstChild);
    }
    let rewritten = 0;
    for (const [selector, attr, marker] of ATTRIBUTE_RULES) {
      for (const el of Array.from(doc.querySelectorAll(selector))) {
        if (el.hasAttribute(RUNTIME + marker) || !el.hasAttribute(attr)) continue;
        const value = el.getAttribute(attr) ?? "";
        const hit = resolveLocalReference(value, baseFolder, makeUrl);
        if (!hit || hit.url === value) continue;
        el.setAttribute(RUNTIME + marker, value);
        el.setAttribute(RUNTIME + "resource-path", hit.path);
        el.setAttribute(attr, hit.url);
        rewritten += 1;
      }
    }
    for (const el of Array.from(doc.querySelectorAll("[srcset]"))) {
      if (el.hasAttribute(RUNTIME + "original-srcset")) continue;
      const value = el.getAttribute("srcset") ?? "";
      if (/data:/i.test(value)) continue;
      let changed = 0;
      const next = value
        .split(",")
        .map((candidate) => {
          const m = /^(\s*)(\S+)(.*)$/s.exec(candidate);
          if (!m) return candidate;
          const hit = resolveLocalReference(m[2], baseFolder, makeUrl);
          if (!hit) return candidate;
          changed += 1;
          return m[1] + hit.url + m[3];
        })
        .join(",");
      if (changed > 0) {
        el.setAttribute(RUNTIME + "original-srcset", value);
        el.setAttribute("srcset", next);
        rewritten += 1;
      }
    }
    let cssRefs = 0;
    for (const el of Array.from(doc.querySelectorAll("[style]"))) {
      const value = el.getAttribute("style") ?? "";
      const { css, count } = rewriteCssUrls(value, baseFolder, makeUrl);
      if (count === 0) continue;
      el.setAttribute(RUNTIME + "original-style", value);
      el.setAttribute("style", css);
      cssRefs += count;
    }
    for (const el of Array.from(doc.querySelectorAll("style"))) {
      const value = el.textContent ?? "";
      const { css, count } = rewriteCssUrls(value, baseFolder, makeUrl);
      if (count === 0) continue;
      el.setAttribute(RUNTIME + "original-style-text", value);
      el.textContent = css;
      cssRefs += count;
    }
    let refreshes = 0;
    for (const el of Array.from(doc.querySelectorAll("meta[http-equiv]"))) {
      if ((el.getAttribute("http-equiv") ?? "").toLowerCase() !== "refresh" || el.hasAttribute(RUNTIME + "meta-refresh")) continue;
      el.setAttribute(RUNTIME + "meta-refresh", el.getAttribute("content") ?? "");
      el.setAttribute("http-equiv", "x-vesk-disabled-refresh");
      el.removeAttribute("content");
      refreshes += 1;
    }
    countReport(doc, report);
    report.stylesToInline = Array.from(doc.querySelectorAll("style")).filter(
      (el) => el.hasAttribute(RUNTIME + "original-style-text") || /@import|@font-face/i.test(el.textContent ?? ""),
    ).length;
    report.rewrittenAttributes = rewritten;
    report.cssReferences = cssRefs;
    report.disabledRefreshes = refreshes;
    if (options.agentSource !== undefined) {
      const agent = doc.createElement("script");
      agent.setAttribute(AGENT_MARK, "1");
      agent.textContent = options.agentSource;
      doc.head.insertBefore(agent, doc.head.firstChild);
    }
    return { html: doctype + root.outerHTML, report };
  } catch {
    return { html: text, report: {} };
  }
}

async function inlineFontFaces(css: string, folder: string | null, readDataUri: ((path: string) => Promise<string>) | undefined, makeUrl: UrlMaker): Promise<string> {
  if (!readDataUri) return css;
  const blocks = css.match(/@font-face\s*\{[^}]*\}/gi);
  if (!blocks) return css;
  let out = css;
  for (const block of blocks) {
    let next = block;
    for (const m of block.matchAll(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^)"'\s][^)]*?))\s*\)/gi)) {
      const ref = (m[1] ?? m[2] ?? m[3] ?? "").trim();
      const hit = resolveLocalReference(ref, folder, makeUrl);
      if (!hit) continue;
      try {
        next = next.replace(m[0], `url("${await readDataUri(hit.path)}")`);
      } catch {
        /* the font stays a URL and does not load */
      }
    }
    out = out.replace(block, next);
  }
  return out;
}

export async function inlineCssImports(
  css: string,
  folder: string | null,
  makeUrl: UrlMaker,
  readText: TextReader,
  seen: Set<string>,
  depth = 0,
  readDataUri?: (path: string) => Promise<string>,
): Promise<string> {
  css = await inlineFontFaces(css, folder, readDataUri, makeUrl);
  if (depth > 8) return rewriteCssUrls(css, folder, makeUrl).css;
  const rule = /@import\s+(?:url\(\s*["']?([^"')]*)["']?\s*\)|(["'])([^"']*)\2)\s*([^;]*);/gi;
  let out = "";
  let last = 0;
  for (const m of css.matchAll(rule)) {
    const ref = (m[1] ?? m[3] ?? "").trim();
    const media = (m[4] ?? "").trim();
    const hit = resolveLocalReference(ref, folder, makeUrl);
    out += css.slice(last, m.index);
    last = (m.index ?? 0) + m[0].length;
    if (!hit || seen.has(hit.path)) {
      out += m[0];
      continue;
    }
    seen.add(hit.path);
    let inner: string;
    try {
      inner = await readText(hit.path);
    } catch {
      out += m[0];
      continue;
    }
    const nested = await inlineCssImports(inner, folderOf(hit.path), makeUrl, readText, seen, depth + 1, readDataUri);
    out += media ? `@media ${media} {\n${nested}\n}` : nested;
  }
  out += css.slice(last);
  return rewriteCssUrls(out, folder, makeUrl).css;
}

export interface HydrateOptions {
  // Reads a font file as a data: URI: fonts load in CORS mode, which the frame's opaque origin cannot pass.
  readDataUri?: (path: string) => Promise<string>;
}

export async function hydrateLinkedStylesheets(
  prepared: Prepared,
  documentPath: string,
  makeUrl: UrlMaker,
  readText: TextReader,
  options: HydrateOptions = {},
): Promise<Prepared> {
  if (prepared.html === "") return prepared;
  // Nothing to inline: no second parse.
  if (prepared.report.stylesheetLinks === 0 && prepared.report.stylesToInline === 0) return { ...prepared, report: { ...prepared.report, linkedStylesheetsInlined: 0 } };
  const doctype = DOCTYPE.exec(prepared.html)?.[0] ?? "";
  const doc = new DOMParser().parseFromString(prepared.html, "text/html");
  const docFolder = folderOf(documentPath);
  let inlined = 0;
  for (const link of Array.from(doc.querySelectorAll("link[rel]"))) {
    const rel = (link.getAttribute("rel") ?? "").toLowerCase();
    const path = link.getAttribute(RUNTIME + "resource-path");
    if (!rel.includes("stylesheet") || rel.includes("alternate") || !path) continue;
    let text: string;
    try {
      text = await readText(path);
    } catch {
      continue;
    }
    const folder = folderOf(path);
    const css = await inlineCssImports(text, folder, makeUrl, readText, new Set([path]), 0, options.readDataUri);
    const media = (link.getAttribute("media") ?? "").trim();
    const style = doc.createElement("style");
    style.setAttribute(RUNTIME + "hydrated-stylesheet", "1");
    style.textContent = media && media.toLowerCase() !== "all" ? `@media ${media} {\n${css}\n}` : css;
    link.after(style);
    link.setAttribute(RUNTIME + "stylesheet-rel", link.getAttribute("rel") ?? "");
    link.setAttribute("rel", "x-vesk-stylesheet");
    inlined += 1;
  }
  for (const style of Array.from(doc.querySelectorAll("style"))) {
    if (style.hasAttribute(RUNTIME + "hydrated-stylesheet")) continue;
    const original = style.getAttribute(RUNTIME + "original-style-text");
    const source = original ?? style.textContent ?? "";
    if (original === null && !/@font-face|@import/i.test(source)) continue;
    const css = await inlineCssImports(source, docFolder, makeUrl, readText, new Set(), 0, options.readDataUri);
    if (css === (style.textContent ?? "")) continue;
    if (original === null) style.setAttribute(RUNTIME + "original-style-text", source);
    style.textContent = css;
  }
  return { html: doctype + doc.documentElement.outerHTML, report: { ...prepared.report, linkedStylesheetsInlined: inlined } };
}
