import JSZip from "jszip";
import { readZipEntryCapped } from "../../base/zipEntry";

// An EPUB book as one HTML document: the readable chapters of its reading order, one section each, with
// the pictures inlined, and the table of contents pointing into those sections.

export interface TocEntry {
  label: string;
  level: number;
  chapter: number;
  fragment: string;
}

export interface EpubBook {
  html: string;
  toc: TocEntry[];
}

export const NO_CONTAINER = "不是有效 EPUB（缺 META-INF/container.xml）";
export const NO_OPF_PATH = "EPUB 损坏：找不到 OPF 路径";
export const NO_OPF = "EPUB 损坏：读不到 OPF";
export const NO_CHAPTERS = "EPUB 没有可读的章节内容";

// A picture that unpacks to more than this is left out, as an unreadable one is.
export const MAX_PICTURE_BYTES = 64 * 1024 * 1024;

const XLINK = "http://www.w3.org/1999/xlink";
const OPS = "http://www.idpf.org/2007/ops";

const PICTURE_TYPES: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  svg: "image/svg+xml",
  webp: "image/webp",
  bmp: "image/bmp",
};

export const BOOK_STYLE = `html,body{margin:0;padding:0;background:var(--c-bg-3)}
.epub-book{max-width:720px;margin:0 auto;padding:52px 30px 96px;color:var(--c-ink-80);font-family:Georgia,"Songti SC","Noto Serif SC",serif;font-size:19px;line-height:1.78}
.epub-chap+.epub-chap{margin-top:8px}
.epub-book img,.epub-book svg{max-width:100%;display:block;margin:20px auto}
.epub-book h1,.epub-book h2,.epub-book h3,.epub-book h4,.epub-book h5,.epub-book h6{line-height:1.32;color:var(--c-ink-81);margin:1.6em 0 .6em}
.epub-book h1{font-size:1.7em}.epub-book h2{font-size:1.4em}.epub-book h3{font-size:1.18em}
.epub-book p{margin:0 0 1.05em}
.epub-book blockquote{border-left:3px solid var(--c-line-82);color:var(--c-ink-23);margin-left:0;padding-left:1em}
.epub-book a{color:var(--accent-deep);text-decoration:none}
.epub-book table{border-collapse:collapse;margin:0 auto}
.epub-book td,.epub-book th{border:1px solid var(--c-line-33);padding:6px 10px}
.epub-book hr{border:0;border-top:1px solid var(--c-line-33)}`;

function decodePercent(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

export function joinZipPath(folder: string, href: string): string {
  const parts = folder.split("/").filter((p) => p !== "");
  for (const segment of decodePercent(href).split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") parts.pop();
    else parts.push(segment);
  }
  return parts.join("/");
}

const folderOf = (path: string) => (path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "");

function parseXml(text: string): Document | null {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  return doc.getElementsByTagName("parsererror").length > 0 ? null : doc;
}

const byName = (root: Document | Element, name: string) => Array.from(root.getElementsByTagNameNS("*", name));

function bodyOf(doc: Document): Element | null {
  return byName(doc, "body")[0] ?? null;
}

// XHTML first; a chapter that is not well-formed is read as HTML.
function parseChapter(text: string): Document | null {
  const xhtml = new DOMParser().parseFromString(text, "application/xhtml+xml");
  if (xhtml.getElementsByTagName("parsererror").length === 0 && bodyOf(xhtml)) return xhtml;
  const html = new DOMParser().parseFromString(text, "text/html");
  return bodyOf(html) ? html : null;
}

const collapse = (text: string | null | undefined) => (text ?? "").replace(/\s+/g, " ").trim();
const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function isChapterItem(item: { href: string; type: string }): boolean {
  return /xhtml|html|xml/.test(item.type) || /\.(htm|html|xhtm|xhtml)$/i.test(item.href);
}

interface RawEntry {
  label: string;
  href: string;
  level: number;
}

function navEntries(doc: Document): RawEntry[] {
  const navs = byName(doc, "nav");
  const listsToc = (nav: Element) =>
    (nav.getAttributeNS(OPS, "type") ?? nav.getAttribute("epub:type") ?? "").split(/\s+/).includes("toc");
  const nav = navs.find(listsToc) ?? navs[0];
  if (!nav) return [];
  const entries: RawEntry[] = [];
  const children = (el: Element, name: string) => Array.from(el.children).filter((c) => c.localName === name);
  const walkList = (ol: Element, level: number) => {
    for (const li of children(ol, "li")) {
      const link = children(li, "a")[0] ?? children(li, "span")[0];
      const label = link ? collapse(link.textContent) : "";
      if (link && label) entries.push({ label, href: link.getAttribute("href") ?? "", level });
      for (const inner of children(li, "ol")) walkList(inner, label ? level + 1 : level);
    }
  };
  for (const ol of children(nav, "ol")) walkList(ol, 1);
  return entries;
}

function ncxEntries(doc: Document): RawEntry[] {
  const map = byName(doc, "navMap")[0];
  if (!map) return [];
  const entries: RawEntry[] = [];
  const children = (el: Element, name: string) => Array.from(el.children).filter((c) => c.localName === name);
  const walk = (parent: Element, level: number) => {
    for (const point of children(parent, "navPoint")) {
      const navLabel = children(point, "navLabel")[0];
      const label = collapse((navLabel && children(navLabel, "text")[0]?.textContent) ?? navLabel?.textContent);
      const href = children(point, "content")[0]?.getAttribute("src") ?? "";
      if (label) entries.push({ label, href, level });
      walk(point, label ? level + 1 : level);
    }
  };
  walk(map, 1);
  return entries;
}

// Each level may exceed the one before by at most one, and the first is 1.
export function continuousLevels(levels: readonly number[]): number[] {
  let previous = 0;
  return levels.map((level) => (previous = Math.max(1, Math.min(level, previous + 1))));
}

export async function buildEpubBook(bytes: Uint8Array): Promise<EpubBook> {
  const zip = await JSZip.loadAsync(bytes);
  const readText = async (path: string) => {
    const file = zip.file(path);
    return file ? file.async("string") : null;
  };

  const container = await readText("META-INF/container.xml");
  if (container === null) throw new Error(NO_CONTAINER);
  const rootfile = (parseXml(container) && byName(parseXml(container)!, "rootfile")[0]?.getAttribute("full-path")) || null;
  if (!rootfile) throw new Error(NO_OPF_PATH);
  const opfText = await readText(rootfile);
  if (opfText === null) throw new Error(NO_OPF);
  const opf = parseXml(opfText);
  if (!opf) throw new Error(NO_OPF);
  const packageFolder = folderOf(rootfile);

  const items = new Map<string, { href: string; type: string; properties: string }>();
  for (const item of byName(opf, "item")) {
    const id = item.getAttribute("id");
    const href = item.getAttribute("href");
    if (id && href) items.set(id, { href, type: item.getAttribute("media-type") ?? "", properties: item.getAttribute("properties") ?? "" });
  }
  const title = collapse(byName(opf, "title")[0]?.textContent) || "EPUB";

  const pictures = new Map<string, string | null>();
  const pictureUri = async (path: string): Promise<string | null> => {
    if (pictures.has(path)) return pictures.get(path)!;
    const file = zip.file(path);
    let uri: string | null = null;
    if (file) {
      try {
        const data = await readZipEntryCapped(file, MAX_PICTURE_BYTES, () => new Error("picture too large"));
        const ext = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
        uri = `data:${PICTURE_TYPES[ext] ?? "application/octet-stream"};base64,${base64(data)}`;
      } catch {
        uri = null;
      }
    }
    pictures.set(path, uri);
    return uri;
  };

  const sections: string[] = [];
  const chapterOfPath = new Map<string, number>();
  const chapterTitles: string[] = [];
  for (const itemref of byName(opf, "itemref")) {
    const item = items.get(itemref.getAttribute("idref") ?? "");
    if (!item || !isChapterItem(item)) continue;
    const path = joinZipPath(packageFolder, item.href);
    const text = await readText(path);
    if (text === null) continue;
    const doc = parseChapter(text);
    const body = doc && bodyOf(doc);
    if (!doc || !body) continue;
    for (const el of Array.from(body.querySelectorAll("*"))) {
      if (el.localName === "script" || el.localName === "link" || el.localName === "style") el.remove();
    }
    const chapterFolder = folderOf(path);
    for (const el of Array.from(body.getElementsByTagNameNS("*", "img")).concat(Array.from(body.getElementsByTagNameNS("*", "image")))) {
      const isImg = el.localName === "img";
      const ref = isImg ? el.getAttribute("src") : (el.getAttributeNS(XLINK, "href") ?? el.getAttribute("href"));
      if (!ref || /^(data:|https?:)/i.test(ref)) continue;
      const uri = await pictureUri(joinZipPath(chapterFolder, ref));
      if (uri === null) continue;
      if (isImg) el.setAttribute("src", uri);
      else el.setAttributeNS(XLINK, "xlink:href", uri);
    }
    const number = sections.length;
    if (!chapterOfPath.has(path)) chapterOfPath.set(path, number);
    const heading = body.querySelector("h1, h2, h3");
    chapterTitles.push(collapse(heading ? heading.textContent : byName(doc, "title")[0]?.textContent));
    sections.push(`<section class="epub-chap" data-epub-chap="${number}">${body.innerHTML}</section>`);
  }
  if (sections.length === 0) throw new Error(NO_CHAPTERS);

  const tocFrom = (raw: RawEntry[], navPath: string): TocEntry[] => {
    const kept: TocEntry[] = [];
    for (const entry of raw) {
      const hash = entry.href.indexOf("#");
      const target = joinZipPath(folderOf(navPath), hash < 0 ? entry.href : entry.href.slice(0, hash));
      const chapter = chapterOfPath.get(target);
      if (chapter === undefined) continue;
      kept.push({ label: entry.label, level: entry.level, chapter, fragment: hash < 0 ? "" : decodePercent(entry.href.slice(hash + 1)) });
    }
    const levels = continuousLevels(kept.map((e) => e.level));
    return kept.map((e, i) => ({ ...e, level: levels[i]! }));
  };

  const sources: (() => Promise<TocEntry[]>)[] = [
    async () => {
      const nav = Array.from(items.values()).find((i) => i.properties.split(/\s+/).includes("nav"));
      if (!nav) return [];
      const path = joinZipPath(packageFolder, nav.href);
      const text = await readText(path);
      const doc = text === null ? null : parseChapter(text);
      return doc ? tocFrom(navEntries(doc), path) : [];
    },
    async () => {
      const tocId = byName(opf, "spine")[0]?.getAttribute("toc");
      const ncx = (tocId ? items.get(tocId) : undefined) ?? Array.from(items.values()).find((i) => i.type === "application/x-dtbncx+xml");
      if (!ncx) return [];
      const path = joinZipPath(packageFolder, ncx.href);
      const text = await readText(path);
      const doc = text === null ? null : parseXml(text);
      return doc ? tocFrom(ncxEntries(doc), path) : [];
    },
  ];
  let toc: TocEntry[] = [];
  for (const source of sources) {
    try {
      toc = await source();
    } catch {
      toc = [];
    }
    if (toc.length > 0) break;
  }
  if (toc.length === 0) {
    const titled = chapterTitles.flatMap((label, chapter) => (label ? [{ label, level: 1, chapter, fragment: "" }] : []));
    if (titled.length >= 2) toc = titled;
  }

  const html =
    `<!doctype html><html lang="zh"><head><meta charset="utf-8">` +
    `<meta name="viewport" content="width=device-width,initial-scale=1">` +
    `<title>${escapeText(title)}</title><style>${BOOK_STYLE}</style></head>` +
    `<body><div class="epub-book">${sections.join("\n")}</div></body></html>`;
  return { html, toc };
}
