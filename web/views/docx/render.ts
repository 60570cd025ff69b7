// Rendering a Word package with docx-preview, with what the document may not do taken away before it can:
// embedded HTML (altChunks) runs in a sandboxed frame without script, links keep only web, mail and
// in-document addresses, and pictures that declare more than 64 megapixels are never decoded. For a large
// package the pictures come one by one through the office scheme, when they scroll into view.
import { defaultOptions, parseAsync, renderDocument, type Options } from "docx-preview";
import { safeDocumentHref } from "../../office/links";
import { isOversizedPicture } from "../../office/pictureSize";

export const ALT_CHUNK_POLICY = "default-src 'none'; style-src 'unsafe-inline'; img-src data: blob:";

// What an image loader answers for a picture that must not be decoded: an empty PNG shows as broken.
export const BROKEN_PICTURE = "data:image/png;base64,";

// Stands in for a large package's picture until the rendered image is marked lazy; it is a complete data
// URL, so nothing is fetched for it.
const MEDIA_PLACEHOLDER = "data:image/gif;base64,R0lGODlhAQABAAAAACwAAAAAAQABAAA=";

const RENDER_OPTIONS: Partial<Options> = {
  className: "docx",
  inWrapper: true,
  breakPages: true,
  experimental: true,
  renderHeaders: true,
  renderFooters: true,
  renderFootnotes: true,
  renderEndnotes: true,
  renderChanges: true,
  renderComments: true,
  renderAltChunks: true,
  ignoreWidth: false,
  ignoreHeight: false,
  ignoreLastRenderedPageBreak: false,
  ignoreFonts: false,
};

// An altChunk's HTML with a policy that lets it load nothing and run nothing; the frame's sandbox already
// keeps script out, the policy also stops remote pictures and styles.
export function withAltChunkPolicy(html: string): string {
  return `<meta http-equiv="Content-Security-Policy" content="${ALT_CHUNK_POLICY}">${html}`;
}

type ElementFactory = Options["h"];
type HElementLike = { tagName: string; [key: string]: unknown };

// The element factory docx-preview builds every element through. A frame is sandboxed before anything can
// give it content, and its srcdoc is given the policy whenever the library sets it.
export function safeElementFactory(base: ElementFactory): ElementFactory {
  return (elem) => {
    if (typeof elem !== "object" || elem instanceof Node) return base(elem);
    const described = elem as HElementLike;
    if (described.tagName === "iframe") {
      const { srcdoc, src: _src, ...rest } = described;
      const frame = base(rest as never) as HTMLIFrameElement;
      frame.setAttribute("sandbox", "");
      guardSrcdoc(frame);
      if (typeof srcdoc === "string") frame.srcdoc = srcdoc;
      return frame;
    }
    if (described.tagName === "a" && typeof described.href === "string") {
      const { href, ...rest } = described;
      const anchor = base(rest as never) as HTMLAnchorElement;
      const safe = safeDocumentHref(href);
      if (safe !== null) anchor.setAttribute("href", safe);
      return anchor;
    }
    return base(elem);
  };
}

function guardSrcdoc(frame: HTMLIFrameElement): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, "srcdoc")?.set;
  Object.defineProperty(frame, "srcdoc", {
    configurable: false,
    get: () => frame.getAttribute("srcdoc") ?? "",
    set: (value: unknown) => {
      const html = withAltChunkPolicy(String(value ?? ""));
      if (setter) setter.call(frame, html);
      else frame.setAttribute("srcdoc", html);
    },
  });
}

// After rendering: any frame without the sandbox is dropped, and any link that kept an address it must not
// have loses it. The factory above already does this; the rendered tree is checked once more as a whole.
export function enforceSafeContent(root: ParentNode): void {
  for (const frame of Array.from(root.querySelectorAll("iframe"))) {
    if (frame.getAttribute("sandbox") !== "") frame.remove();
  }
  for (const anchor of Array.from(root.querySelectorAll("a[href]"))) {
    const safe = safeDocumentHref(anchor.getAttribute("href") ?? "");
    if (safe === null) anchor.removeAttribute("href");
    else anchor.setAttribute("href", safe);
  }
}

// The parts of docx-preview's parsed document this view relies on.
interface ParsedWordDocument {
  documentPart: unknown;
  numberingPart: unknown;
  _package: { load(path: string, type: "uint8array"): Promise<Uint8Array | null> };
  getPathById(part: unknown, id: string): string | null;
  blobToURL(blob: Blob, path: string): string | Promise<string>;
  loadDocumentImage(id: string, part?: unknown): Promise<string | null>;
  loadNumberingImage(id: string): Promise<string | null>;
}

export interface RenderedDocx {
  nodes: Node[];
  // Large packages: the pictures whose address is given once the nodes are marked for lazy loading.
  pictures: number;
}

// Renders the package into nodes (style elements first, then the wrapper with its sections). `mediaUrl` is
// given for a large package, whose media parts are empty in `bytes`.
export async function renderDocx(bytes: Uint8Array, mediaUrl?: (part: string) => string): Promise<RenderedDocx> {
  const options: Partial<Options> = { ...RENDER_OPTIONS, h: safeElementFactory(defaultOptions.h) };
  const doc = (await parseAsync(bytes, options)) as ParsedWordDocument;
  const media = new Map<string, string>();

  const load = async (path: string | null): Promise<string | null> => {
    if (!path) return null;
    const name = path.replace(/^\//, "");
    if (mediaUrl && name.startsWith("word/media/")) {
      const key = `${MEDIA_PLACEHOLDER}#vesk-media-${media.size}`;
      media.set(key, mediaUrl(name));
      return key;
    }
    const data = await doc._package.load(path, "uint8array");
    if (!data) return null;
    if (isOversizedPicture(data)) return BROKEN_PICTURE;
    return doc.blobToURL(new Blob([data as Uint8Array<ArrayBuffer>]), path);
  };
  doc.loadDocumentImage = (id, part) => load(doc.getPathById(part ?? doc.documentPart, id));
  doc.loadNumberingImage = (id) => load(doc.getPathById(doc.numberingPart, id));

  const nodes = await renderDocument(doc, options);
  if (media.size > 0) {
    for (const node of nodes) {
      if (!(node instanceof Element)) continue;
      for (const img of Array.from(node.querySelectorAll("img"))) {
        const url = media.get(img.getAttribute("src") ?? "");
        if (!url) continue;
        img.loading = "lazy";
        img.decoding = "async";
        img.src = url;
      }
      for (const image of Array.from(node.querySelectorAll("image"))) {
        const url = media.get(image.getAttribute("href") ?? "");
        if (url) image.setAttribute("href", url);
      }
    }
    // Numbering pictures are style text.
    for (const node of nodes) {
      if (node instanceof HTMLStyleElement && node.textContent?.includes(MEDIA_PLACEHOLDER)) {
        node.textContent = node.textContent.replace(/data:image\/gif;base64,[A-Za-z0-9+/=]+#vesk-media-\d+/g, (key) => media.get(key) ?? key);
      }
    }
  }
  for (const node of nodes) if (node instanceof Element) enforceSafeContent(node);
  return { nodes, pictures: media.size };
}

// Private-use characters as Symbol and Wingdings bullets arrive.
const SYMBOLS: Record<number, string> = {
  0xf0b7: "•", 0xf0a7: "▪", 0xf06e: "■", 0xf075: "◆", 0xf0d8: "➢", 0xf0fc: "✓", 0xf0a8: "❑", 0xf0e0: "◈",
  0xf0b0: "°", 0xf06f: "○", 0xf0d2: "·",
};

export function replaceSymbolGlyphs(text: string): string {
  return text.replace(/[\uF000-\uF0FF]/g, (c) => SYMBOLS[c.charCodeAt(0)] ?? "•");
}

export function replaceSymbolGlyphsIn(root: Node): void {
  const walker = root.ownerDocument!.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.nodeValue ?? "";
    if (/[\uF000-\uF0FF]/.test(text)) n.nodeValue = replaceSymbolGlyphs(text);
  }
}
