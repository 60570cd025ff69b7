import JSZip from "jszip";
import { resolvePartTarget } from "../../../office/package/partPath";
import type { OfficePackage } from "../../../office/package/read";
import { readCentralDirectory } from "../../../office/package/zipDirectory";
import { defaultMetafileConverter, type MetafileConverter } from "./emfPlus";

// Repairs a package before it is rendered: content-type overrides for missing parts are dropped and
// bitmap-only EMF pictures become PNGs. Never fails: any problem answers the bytes as they were.

export interface SanitizeResult {
  buf: Uint8Array;
  removed: number;
  convertedMetafiles: number;
}

export const MAX_METAFILES = 16;
export const MAX_METAFILE_BYTES = 20 * 1024 * 1024;

export function metafilePngName(zip: JSZip, name: string): string {
  const stem = name.replace(/\.(emf|wmf)$/i, "");
  if (!zip.files[stem + ".png"]) return stem + ".png";
  for (let n = 1; ; n++) if (!zip.files[`${stem}.vesk-${n}.png`]) return `${stem}.vesk-${n}.png`;
}

export function relativePath(fromFolder: string, to: string): string {
  const a = fromFolder.split("/").filter(Boolean);
  const b = to.split("/");
  let i = 0;
  while (i < a.length && i < b.length - 1 && a[i] === b[i]) i++;
  return [...a.slice(i).map(() => ".."), ...b.slice(i)].join("/");
}

export function rewriteRelationships(relsName: string, xml: string, renamed: ReadonlyMap<string, string>): string {
  const m = /^(.*?)_rels\/([^/]+)\.rels$/.exec(relsName);
  if (!m || (m[1] !== "" && !m[1].endsWith("/"))) return xml;
  const folder = m[1].replace(/\/$/, "");
  return xml.replace(/<Relationship\b[^>]*>/g, (tag) => {
    if (/\bTargetMode\s*=\s*(["'])External\1/.test(tag)) return tag;
    return tag.replace(/(\bTarget\s*=\s*)(["'])([^"']*)\2/, (all, lead: string, q: string, target: string) => {
      const resolved = resolvePartTarget(folder, target);
      const next = resolved !== null ? renamed.get(resolved) : undefined;
      return next ? `${lead}${q}${relativePath(folder, next)}${q}` : all;
    });
  });
}

// The content types without the overrides that name a part the package lacks.
function dropMissingOverrides(types: string, has: (part: string) => boolean): { types: string; removed: number } {
  let removed = 0;
  const kept = types.replace(/<Override\b[^>]*?\/>/g, (tag) => {
    const part = /\bPartName\s*=\s*(["'])([^"']*)\1/.exec(tag)?.[2];
    if (part === undefined || has(part.replace(/^\//, ""))) return tag;
    removed += 1;
    return "";
  });
  return { types: kept, removed };
}

const isMetafile = (name: string) => name.startsWith("ppt/media/") && /\.(emf|wmf)$/i.test(name);

// Whether `sanitizePptxPackage` would change anything. Most packages need no repair, and are then rendered as
// they are without being unzipped and written again.
export function needsSanitizing(pkg: OfficePackage): boolean {
  if (!pkg.has("[Content_Types].xml")) return false;
  if (pkg.names.some(isMetafile)) return true;
  try {
    return dropMissingOverrides(pkg.text("[Content_Types].xml"), (part) => pkg.has(part)).removed > 0;
  } catch {
    return true;
  }
}

export async function sanitizePptxPackage(bytes: Uint8Array, converter: MetafileConverter = defaultMetafileConverter): Promise<SanitizeResult> {
  const unchanged = { buf: bytes, removed: 0, convertedMetafiles: 0 };
  try {
    const zip = await JSZip.loadAsync(bytes);
    const typesEntry = zip.file("[Content_Types].xml");
    if (!typesEntry) return unchanged;
    const dropped = dropMissingOverrides(await typesEntry.async("string"), (part) => !!zip.files[part]);
    let types = dropped.types;
    const removed = dropped.removed;
    const renamed = new Map<string, string>();
    const metafiles = Object.keys(zip.files)
      .filter((n) => !zip.files[n].dir && isMetafile(n))
      .slice(0, MAX_METAFILES);
    for (const name of metafiles) {
      try {
        const data = await zip.files[name].async("uint8array");
        if (data.length > MAX_METAFILE_BYTES) continue;
        const png = await converter(data, /\.emf$/i.test(name) ? "emf" : "wmf");
        if (!png) continue;
        const next = metafilePngName(zip, name);
        zip.file(next, png);
        zip.remove(name);
        renamed.set(name, next);
      } catch {
        // one picture that cannot be converted stays as it was
      }
    }
    if (renamed.size) {
      for (const name of Object.keys(zip.files).filter((n) => n.endsWith(".rels") && !zip.files[n].dir)) {
        const xml = await zip.files[name].async("string");
        const next = rewriteRelationships(name, xml, renamed);
        if (next !== xml) zip.file(name, next);
      }
      if (!/<Default\b[^>]*\bExtension\s*=\s*(["'])png\1/i.test(types)) types = types.replace(/<\/Types>/, '<Default Extension="png" ContentType="image/png"/></Types>');
    }
    if (!removed && !renamed.size) return unchanged;
    zip.file("[Content_Types].xml", types);
    const buf = await zip.generateAsync({ type: "uint8array", compression: "STORE" });
    return { buf, removed, convertedMetafiles: renamed.size };
  } catch {
    return unchanged;
  }
}

const escapeText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

export function escapeCdata(xml: string): string {
  return xml.replace(/<!\[CDATA\[([\s\S]*?)\]\]>/g, (_all, body: string) => escapeText(body));
}

const CDATA_OPEN = Array.from("<![CDATA[", (c) => c.charCodeAt(0));

function includesCdataOpen(bytes: Uint8Array): boolean {
  for (let i = bytes.indexOf(CDATA_OPEN[0]); i >= 0; i = bytes.indexOf(CDATA_OPEN[0], i + 1)) {
    let k = 1;
    while (k < CDATA_OPEN.length && bytes[i + k] === CDATA_OPEN[k]) k++;
    if (k === CDATA_OPEN.length) return true;
  }
  return false;
}

// In a package whose entries are all stored and unencrypted every part's bytes stand in it as they are, so when
// the CDATA opening occurs nowhere in it no part needs rewriting. The view's packages are such (the checked copy
// and the sanitiser's output are stored), which spares reading a large deck's every part once more.
function storedWithoutCdata(bytes: Uint8Array): boolean {
  try {
    const { entries } = readCentralDirectory(bytes, { maxEntries: Number.MAX_SAFE_INTEGER, tooManyEntries: "too many entries" });
    if (entries.some((e) => e.method !== 0 || (e.flags & 1) !== 0)) return false;
  } catch {
    return false;
  }
  return !includesCdataOpen(bytes);
}

// The renderer puts run text into the page as HTML from its own tokenizer, which copies a CDATA section's
// markup as it stands. The copy it renders has every CDATA section under ppt/ written as escaped text, so
// document text never becomes markup.
// A package that needs no rewriting is answered as it came (the same array: nothing writes to it).
export async function renderCopy(bytes: Uint8Array): Promise<Uint8Array> {
  if (storedWithoutCdata(bytes)) return bytes;
  const zip = await JSZip.loadAsync(bytes);
  let changed = false;
  for (const name of Object.keys(zip.files)) {
    if (!name.startsWith("ppt/") || zip.files[name].dir || !/\.(xml|rels)$/i.test(name)) continue;
    const xml = await zip.files[name].async("string");
    if (!xml.includes("<![CDATA[")) continue;
    zip.file(name, escapeCdata(xml));
    changed = true;
  }
  return changed ? zip.generateAsync({ type: "uint8array", compression: "STORE" }) : bytes;
}
