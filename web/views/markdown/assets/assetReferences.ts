// Moving a document's images along when it is saved under a new name or folder, and turning local images
// into self-contained references before an export.

import { replaceOutsideCode } from "../format/codeRanges";
import { DRIVE_PATH, SCHEME } from "../format/html";

export interface AssetIo {
  saveData(documentPath: string, name: string, base64: string): Promise<string>;
  copyFile(documentPath: string, sourcePath: string): Promise<string>;
}

export interface RelocationOptions {
  targetPath: string;
  sourcePath?: string | null;
  io: AssetIo;
  now?: Date;
}

export interface RelocationResult {
  markdown: string;
  moved: number;
  failed: number;
  // Failed copies of relative images: their references were left pointing at the old place.
  brokenReferences: number;
}

const IMAGE_EXTENSION = /\.(?:png|jpe?g|gif|webp|bmp|avif|svg|heic|tiff?)$/i;
const MARKDOWN_IMAGE = /!\[([^\]\n\r]*)\]\((<[^>\n\r]*>|[^\s)<>]+)/g;
const HTML_IMAGE_SRC = /<img\s(?:[^>]*?\s)?src="([^"]+)"/gi;

function pathPart(reference: string): string {
  const cut = reference.search(/[?#]/);
  return cut < 0 ? reference : reference.slice(0, cut);
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function slashed(path: string): string {
  return path.replace(/\\/g, "/");
}

function folderOf(path: string): string {
  const p = slashed(path);
  return p.slice(0, p.lastIndexOf("/") + 1);
}

function withoutExtension(path: string): string {
  const p = slashed(path);
  const dot = p.lastIndexOf(".");
  return dot >= 0 && !/[./\\]/.test(p.slice(dot + 1)) ? p.slice(0, dot) : p;
}

function unbracket(target: string): string {
  return target.startsWith("<") && target.endsWith(">") ? target.slice(1, -1) : target;
}

export function isRelativeImageReference(reference: string): boolean {
  const path = pathPart(reference);
  return (
    path !== "" && !SCHEME.test(path) && !path.startsWith("/") && !DRIVE_PATH.test(path) && IMAGE_EXTENSION.test(path)
  );
}

// A reference as written into Markdown: in angle brackets when it holds white space, brackets or parentheses.
export function markdownReference(reference: string): string {
  return /[\s<>()]/.test(reference) ? "<" + reference.replace(/>/g, "%3E") + ">" : reference;
}

export function htmlReference(reference: string): string {
  return reference.replace(/"/g, "%22");
}

// Runs each distinct key's work once; later uses share the result.
function once<T>(): (key: string, work: () => Promise<T>) => Promise<T | null> {
  const results = new Map<string, Promise<T | null>>();
  return (key, work) => {
    let r = results.get(key);
    if (!r) {
      r = Promise.resolve()
        .then(work)
        .catch(() => null);
      results.set(key, r);
    }
    return r;
  };
}

function stamp(now: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return (
    now.getFullYear() +
    two(now.getMonth() + 1) +
    two(now.getDate()) +
    "-" +
    two(now.getHours()) +
    two(now.getMinutes()) +
    two(now.getSeconds())
  );
}

const DATA_EXTENSION: Record<string, string> = {
  png: "png",
  jpeg: "jpg",
  jpg: "jpg",
  gif: "gif",
  webp: "webp",
  bmp: "bmp",
  avif: "avif",
  "svg+xml": "svg",
};

const MARKDOWN_DATA_IMAGE =
  /!\[([^\]\n\r]*)\]\((<?)data:image\/(png|jpeg|jpg|gif|webp|bmp|avif|svg\+xml);base64,([A-Za-z0-9+/=]*)(?=[\s)>])(>?)/gi;
const HTML_DATA_IMAGE = /<img\s(?:[^>]*?\s)?src="data:image\/(png|jpeg|jpg|gif|webp|bmp|avif|svg\+xml);base64,([^"]*)"/gi;
const MARKDOWN_ABSOLUTE_IMAGE = /!\[([^\]\n\r]*)\]\((<[^>\n\r]*>|[^\s)<>]+)/g;

async function relocateNewDocument(markdown: string, options: RelocationOptions): Promise<RelocationResult> {
  const { targetPath, io } = options;
  const prefix = "image-" + stamp(options.now ?? new Date()) + "-";
  let moved = 0;
  let failed = 0;
  const stored = once<string>();
  const keys = new Map<string, number>();
  const store = async (type: string, payload: string): Promise<string | null> => {
    const t = type.toLowerCase();
    const data = payload.replace(/\s+/g, "");
    const key = t + ";" + data;
    let k = keys.get(key);
    const first = k === undefined;
    if (k === undefined) {
      k = keys.size + 1;
      keys.set(key, k);
    }
    const name = prefix + k + "." + (DATA_EXTENSION[t] ?? "png");
    const ref = await stored(key, () => io.saveData(targetPath, name, data));
    if (first) {
      if (ref === null) failed++;
      else moved++;
    }
    return ref;
  };
  let text = await replaceOutsideCode(markdown, MARKDOWN_DATA_IMAGE, async (m) => {
    const [, alt, open, type, payload, close] = m;
    if (open && !close) return m[0];
    const ref = await store(type, payload);
    return ref === null ? m[0] : `![${alt}](${markdownReference(ref)}`;
  });
  text = await replaceOutsideCode(text, HTML_DATA_IMAGE, async (m) => {
    const ref = await store(m[1], m[2]);
    if (ref === null) return m[0];
    const valueStart = m[0].indexOf('src="') + 5;
    return m[0].slice(0, valueStart) + htmlReference(ref) + '"';
  });
  const copied = once<string>();
  text = await replaceOutsideCode(text, MARKDOWN_ABSOLUTE_IMAGE, async (m) => {
    const target = unbracket(m[2]);
    if (!(target.startsWith("/") || DRIVE_PATH.test(target)) || !IMAGE_EXTENSION.test(pathPart(target))) return m[0];
    let first = false;
    const ref = await copied(target, () => {
      first = true;
      return io.copyFile(targetPath, target);
    });
    if (first) {
      if (ref === null) failed++;
      else moved++;
    }
    return ref === null ? m[0] : `![${m[1]}](${markdownReference(ref)}`;
  });
  return { markdown: text, moved, failed, brokenReferences: 0 };
}

export async function relocateMarkdownAssets(markdown: string, options: RelocationOptions): Promise<RelocationResult> {
  const { sourcePath, targetPath, io } = options;
  if (!sourcePath) return relocateNewDocument(markdown, options);
  if (withoutExtension(sourcePath) === withoutExtension(targetPath)) {
    return { markdown, moved: 0, failed: 0, brokenReferences: 0 };
  }
  const folder = folderOf(sourcePath);
  let moved = 0;
  let failed = 0;
  const copied = once<string>();
  const copy = async (reference: string): Promise<string | null> => {
    // The path is cut at "?" or "#" before decoding, so that an encoded "#" or "?" stays in the file name.
    const source = folder + decode(pathPart(reference));
    let first = false;
    const ref = await copied(source, () => {
      first = true;
      return io.copyFile(targetPath, source);
    });
    if (first) {
      if (ref === null) failed++;
      else moved++;
    }
    return ref;
  };
  let text = await replaceOutsideCode(markdown, MARKDOWN_IMAGE, async (m) => {
    const target = unbracket(m[2]);
    if (!isRelativeImageReference(target)) return m[0];
    const ref = await copy(target);
    return ref === null ? m[0] : `![${m[1]}](${markdownReference(ref)}`;
  });
  text = await replaceOutsideCode(text, HTML_IMAGE_SRC, async (m) => {
    if (!isRelativeImageReference(m[1])) return m[0];
    const ref = await copy(m[1]);
    return ref === null ? m[0] : m[0].slice(0, m[0].length - m[1].length - 1) + htmlReference(ref) + '"';
  });
  return { markdown: text, moved, failed, brokenReferences: failed };
}

export async function inlineLocalImages(
  markdown: string,
  documentPath: string | null | undefined,
  loader: (absolutePath: string) => Promise<string> | string,
): Promise<string> {
  if (!documentPath) return markdown;
  const folder = folderOf(documentPath);
  const loaded = once<string>();
  const resolve = async (reference: string): Promise<string | null> => {
    const path = pathPart(reference);
    if (!path || path.startsWith("//") || path.startsWith("\\\\") || !IMAGE_EXTENSION.test(path)) return null;
    if (SCHEME.test(path) && !DRIVE_PATH.test(path)) return null;
    const decoded = decode(path);
    const absolute = decoded.startsWith("/") || DRIVE_PATH.test(decoded) ? decoded : folder + decoded;
    return loaded(absolute, async () => loader(absolute));
  };
  let text = await replaceOutsideCode(markdown, MARKDOWN_IMAGE, async (m) => {
    const result = await resolve(unbracket(m[2]));
    return result === null ? m[0] : `![${m[1]}](<${result}>`;
  });
  text = await replaceOutsideCode(text, HTML_IMAGE_SRC, async (m) => {
    const result = await resolve(m[1]);
    return result === null ? m[0] : m[0].slice(0, m[0].length - m[1].length - 1) + htmlReference(result) + '"';
  });
  return text;
}
