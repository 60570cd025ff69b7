import type JSZip from "jszip";
import { Gunzip } from "fflate";
import { joinChunks } from "../../base/bytes";
import { readZipEntryCapped } from "../../base/zipEntry";
import { fileKindOf } from "../../document/fileKinds";
import { findZipDirectory, type ArchiveSource } from "./archiveSource";
import { invalidZip, readZipRecords, zipNameFromBytes } from "./zipListing";

// Reading ZIP, TAR, TAR.GZ and single-file GZIP archives for the archive view: the listing at once, an
// entry's bytes only when it is previewed. Nothing here touches the file system, so an entry's path is only
// ever a text to show, however it is written ("../x", "/abs/x").

export type ArchiveFormat = "zip" | "tar" | "gzip";

export interface ArchiveEntry {
  // As written in the archive, without trailing "/".
  path: string;
  name: string;
  // Bytes; 0 when unknown.
  size: number;
  dir: boolean;
  // TAR only: where the entry's data starts.
  offset?: number;
}

export interface Archive {
  format: ArchiveFormat;
  entries: ArchiveEntry[];
  readBytes: (path: string) => Promise<Uint8Array>;
  readText: (path: string) => Promise<string>;
}

// A gzip bomb inflates without bound; opening stops once this much has come out.
export const MAX_INFLATED_BYTES = 512 * 1024 * 1024;
// One previewed entry may not unpack to more than this; the rest of the archive stays usable.
export const MAX_ENTRY_BYTES = 64 * 1024 * 1024;

export interface ArchiveLimits {
  inflated: number;
  entry: number;
}

const LIMITS: ArchiveLimits = { inflated: MAX_INFLATED_BYTES, entry: MAX_ENTRY_BYTES };

// A limit the reader stopped at; `key` names the interface text that explains it.
export class ArchiveLimitError extends Error {
  constructor(readonly key: "archiveTooLarge" | "archiveEntryTooLarge") {
    super(key === "archiveTooLarge" ? "inflated data exceeds 512 MiB" : "entry exceeds 64 MiB");
  }
}

const BLOCK = 512;
// Small input slices: a bomb turns one slice into about a thousand times its size before the cap is looked at.
const INFLATE_SLICE = 1 << 14;

function hasUstar(data: Uint8Array): boolean {
  return (
    data.length > 262 &&
    data[257] === 0x75 && data[258] === 0x73 && data[259] === 0x74 && data[260] === 0x61 && data[261] === 0x72
  );
}

// Inflates gzip data in slices and gives up as soon as the output passes `cap`, so a bomb never gets to
// allocate what it claims.
export function gunzipCapped(data: Uint8Array, cap: number, onOver: () => Error): Uint8Array {
  const chunks: Uint8Array[] = [];
  let total = 0;
  let over = false;
  const stream = new Gunzip((chunk) => {
    total += chunk.length;
    if (total > cap) over = true;
    else chunks.push(chunk);
  });
  for (let at = 0; at < data.length && !over; at += INFLATE_SLICE) {
    const end = Math.min(data.length, at + INFLATE_SLICE);
    stream.push(data.subarray(at, end), end === data.length);
  }
  if (over) throw onOver();
  if (chunks.length === 1) return chunks[0]!;
  return joinChunks(chunks, total);
}

function lastSegment(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

function entryName(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name === "" ? path : name;
}

const utf8 = new TextDecoder("utf-8");

function textField(block: Uint8Array, start: number, length: number): string {
  const field = block.subarray(start, start + length);
  const nul = field.indexOf(0);
  return utf8.decode(nul < 0 ? field : field.subarray(0, nul));
}

function octalSize(block: Uint8Array): number {
  let text = "";
  for (let i = 124; i < 136; i++) {
    const c = block[i]!;
    if (c !== 0 && c !== 0x20) text += String.fromCharCode(c);
  }
  if (!/^[0-7]+$/.test(text)) return 0;
  return parseInt(text, 8);
}

function isZeroBlock(data: Uint8Array, at: number): boolean {
  for (let i = at; i < at + BLOCK; i++) if (data[i] !== 0) return false;
  return true;
}

// The "path" record of a pax extended header ("<length> path=<value>\n" records). GNU tar writes a name too
// long for the ustar fields only there, leaving a cut-off one in the header that follows.
function paxPathOf(records: Uint8Array): string | null {
  let path: string | null = null;
  let at = 0;
  while (at < records.length) {
    const space = records.indexOf(0x20, at);
    if (space < 0) break;
    // The length counts the record's bytes, its own digits and the final line break included.
    const length = Number(utf8.decode(records.subarray(at, space)));
    if (!Number.isInteger(length) || length <= space - at || at + length > records.length) break;
    const record = utf8.decode(records.subarray(space + 1, at + length)).replace(/\n$/, "");
    const eq = record.indexOf("=");
    if (eq > 0 && record.slice(0, eq) === "path") path = record.slice(eq + 1);
    at += length;
  }
  return path;
}

export function tarEntries(data: Uint8Array): ArchiveEntry[] {
  const entries: ArchiveEntry[] = [];
  let longName: string | null = null;
  let paxPath: string | null = null;
  let at = 0;
  while (at + BLOCK <= data.length) {
    if (isZeroBlock(data, at)) break;
    const header = data.subarray(at, at + BLOCK);
    const size = octalSize(header);
    const type = String.fromCharCode(header[156]!);
    const dataOffset = at + BLOCK;
    at = dataOffset + Math.ceil(size / BLOCK) * BLOCK;
    if (type === "L") {
      const raw = data.subarray(dataOffset, Math.min(data.length, dataOffset + size));
      const nul = raw.indexOf(0);
      longName = utf8.decode(nul < 0 ? raw : raw.subarray(0, nul)).replace(/\0+$/, "");
      continue;
    }
    if (type === "x") {
      paxPath = paxPathOf(data.subarray(dataOffset, Math.min(data.length, dataOffset + size)));
      continue;
    }
    if (type === "g") continue;
    let name: string;
    if (longName !== null) name = longName;
    else if (paxPath !== null) name = paxPath;
    else {
      const prefix = textField(header, 345, 155);
      const field = textField(header, 0, 100);
      name = prefix !== "" ? `${prefix}/${field}` : field;
    }
    longName = null;
    paxPath = null;
    const endsWithSlash = name.endsWith("/");
    let path = name.startsWith("./") ? name.slice(2) : name;
    path = path.replace(/\/+$/, "");
    if (path === "" || path === ".") continue;
    entries.push({ path, name: entryName(path), size, dir: type === "5" || endsWithSlash, offset: dataOffset });
  }
  return entries;
}

function missing(path: string): Error {
  return new Error(`包内找不到：${path}`);
}

function tarArchive(data: Uint8Array, limits: ArchiveLimits): Archive {
  const entries = tarEntries(data);
  const readBytes = async (path: string): Promise<Uint8Array> => {
    const entry = entries.find((e) => e.path === path);
    if (!entry) throw missing(path);
    if (entry.size > limits.entry) throw new ArchiveLimitError("archiveEntryTooLarge");
    const start = entry.offset ?? 0;
    // A cut-off archive lists the entry whose header survived, but its data would be a fragment.
    if (start + entry.size > data.length) throw new Error(`包内文件不完整：${path}`);
    return data.subarray(start, start + entry.size);
  };
  return { format: "tar", entries, readBytes, readText: async (p) => utf8.decode(await readBytes(p)) };
}

function gzipArchive(inflated: Uint8Array, path: string, limits: ArchiveLimits): Archive {
  const name = lastSegment(path).replace(/\.gz$/i, "") || "file";
  const entries: ArchiveEntry[] = [{ path: name, name, size: inflated.length, dir: false }];
  const readBytes = async (p: string): Promise<Uint8Array> => {
    if (p !== name) throw missing(p);
    if (inflated.length > limits.entry) throw new ArchiveLimitError("archiveEntryTooLarge");
    return inflated;
  };
  return { format: "gzip", entries, readBytes, readText: async (p) => utf8.decode(await readBytes(p)) };
}

function readZipEntry(file: JSZip.JSZipObject, cap: number): Promise<Uint8Array> {
  return readZipEntryCapped(file, cap, () => new ArchiveLimitError("archiveEntryTooLarge"));
}

// A ZIP listed from its central directory; `readWhole` gives the whole file's bytes, read only once an
// entry is previewed, which JSZip then opens.
export function zipFromDirectory(
  directory: Uint8Array,
  count: number,
  fileSize: number,
  readWhole: () => Promise<Uint8Array>,
  limits: ArchiveLimits = LIMITS,
): Archive {
  const { names, sizes, encrypted } = readZipRecords(directory, count, fileSize);
  if (encrypted) throw new Error("Encrypted zip are not supported");
  const entries: ArchiveEntry[] = [];
  for (let i = 0; i < names.length; i++) {
    const name = names[i]!;
    const dir = name.endsWith("/");
    const path = dir ? name.replace(/\/+$/, "") : name;
    if (path !== "") entries.push({ path, name: entryName(path), size: dir ? 0 : sizes[i]!, dir });
  }
  let opened: Promise<Map<string, JSZip.JSZipObject>> | null = null;
  const open = () =>
    (opened ??= Promise.all([import("jszip"), readWhole()]).then(([{ default: JSZip }, data]) =>
      JSZip.loadAsync(data, {
        decodeFileName: (bytes) => zipNameFromBytes(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes as unknown as ArrayLike<number>)),
      }).then((zip) => {
        const files = new Map<string, JSZip.JSZipObject>();
        zip.forEach((_relative, file) => {
          // JSZip rewrites names that climb ("../x") or start at the root; the listing shows them as written.
          const path = (file.unsafeOriginalName ?? file.name).replace(/\/+$/, "");
          if (path !== "" && !files.has(path)) files.set(path, file);
        });
        return files;
      }),
    ));
  const readBytes = async (path: string): Promise<Uint8Array> => {
    const file = (await open()).get(path);
    if (!file || file.dir) throw missing(path);
    return readZipEntry(file, limits.entry);
  };
  return { format: "zip", entries, readBytes, readText: async (p) => utf8.decode(await readBytes(p)) };
}

function zipArchive(data: Uint8Array, limits: ArchiveLimits): Archive {
  const place = findZipDirectory(data, 0);
  if (!place || place.offset + place.size > data.length) throw invalidZip();
  const directory = data.subarray(place.offset, place.offset + place.size);
  return zipFromDirectory(directory, place.count, data.length, () => Promise.resolve(data), limits);
}

// The archive as its view read it (`readArchiveSource`): whole, or a ZIP's directory, whose file is read
// whole by `readWhole` only for a preview. Synchronous, so that a view whose read is already in can list
// in its first render; throws what `openArchive` rejects with.
export function openArchiveSource(source: ArchiveSource, path: string, readWhole: () => Promise<Uint8Array>): Archive {
  if (source.kind === "whole") return openArchiveNow(source.bytes, path, LIMITS);
  return zipFromDirectory(source.directory, source.count, source.size, readWhole);
}

// `limits` is for tests, which show the caps at work on bombs of a few MiB.
export async function openArchive(bytes: Uint8Array, path: string, limits: ArchiveLimits = LIMITS): Promise<Archive> {
  return openArchiveNow(bytes, path, limits);
}

function openArchiveNow(bytes: Uint8Array, path: string, limits: ArchiveLimits): Archive {
  if (bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b) {
    const inflated = gunzipCapped(bytes, limits.inflated, () => new ArchiveLimitError("archiveTooLarge"));
    if (hasUstar(inflated) || /\.(tar\.gz|tgz)$/i.test(path)) return tarArchive(inflated, limits);
    return gzipArchive(inflated, path, limits);
  }
  if (bytes.length >= 2 && bytes[0] === 0x50 && bytes[1] === 0x4b) return zipArchive(bytes, limits);
  const name = lastSegment(path);
  const dot = name.lastIndexOf(".");
  if (hasUstar(bytes) || (dot >= 0 && name.slice(dot + 1).toLowerCase() === "tar")) return tarArchive(bytes, limits);
  return zipArchive(bytes, limits);
}

export interface ArchiveFolder {
  // The folder's path in the tree; "" for the root.
  path: string;
  name: string;
  folders: ArchiveFolder[];
  files: ArchiveEntry[];
}

// Path segments for the tree. A leading "/" stays visible as a folder of its own, so an absolute name is
// shown as written rather than folded into a relative one.
function segments(path: string): string[] {
  const parts = path.split("/");
  if (parts[0] === "") parts[0] = "/";
  return parts.filter((p) => p !== "");
}

let collator: Intl.Collator | null = null;

const byCodePoints = (a: { name: string }, b: { name: string }) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

// Sorts in the reader's collation order. The collator's comparison costs several times a plain one, and
// names in one folder are often in the same order either way (always, for ASCII names under the POSIX
// locale): the list is sorted by code points first and that order is kept when the collator agrees with
// every neighbouring pair, which, the collation being a consistent order, makes it the collator's order
// too. Otherwise, or where two different names collate alike (whose order only the collator's own stable
// sort decides), the collator sorts the list as it came.
export function sortByName<T extends { name: string }>(list: T[]): void {
  if (list.length < 2) return;
  collator ??= new Intl.Collator();
  const compare = collator.compare;
  const quick = list.slice().sort(byCodePoints);
  for (let i = 1; i < quick.length; i++) {
    const a = quick[i - 1]!.name;
    const b = quick[i]!.name;
    const order = compare(a, b);
    if (order > 0 || (order === 0 && a !== b)) {
      list.sort((x, y) => compare(x.name, y.name));
      return;
    }
  }
  for (let i = 0; i < quick.length; i++) list[i] = quick[i]!;
}

export function archiveTree(entries: readonly ArchiveEntry[]): ArchiveFolder {
  const root: ArchiveFolder = { path: "", name: "", folders: [], files: [] };
  const byPath = new Map<string, ArchiveFolder>([["", root]]);
  const folderOf = (parts: string[]): ArchiveFolder => {
    let node = root;
    let key = "";
    for (const part of parts) {
      key = key === "" ? part : `${key}\u0000${part}`;
      let next = byPath.get(key);
      if (!next) {
        next = { path: key.split("\u0000").join("/"), name: part, folders: [], files: [] };
        byPath.set(key, next);
        node.folders.push(next);
      }
      node = next;
    }
    return node;
  };
  // The folder of each path as written up to its last "/": entries of one folder share that text, so
  // the segments are split and looked up once per folder rather than once per entry.
  const byWritten = new Map<string, ArchiveFolder>([["", root]]);
  const folderWritten = (written: string): ArchiveFolder => {
    let folder = byWritten.get(written);
    if (!folder) {
      folder = folderOf(segments(written));
      byWritten.set(written, folder);
    }
    return folder;
  };
  for (const entry of entries) {
    if (entry.dir) folderWritten(entry.path);
    else folderWritten(entry.path.slice(0, entry.path.lastIndexOf("/") + 1)).files.push(entry);
  }
  const sort = (folder: ArchiveFolder) => {
    sortByName(folder.folders);
    sortByName(folder.files);
    folder.folders.forEach(sort);
  };
  sort(root);
  return root;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export const IMAGE_TYPES: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  svg: "image/svg+xml",
  bmp: "image/bmp",
  ico: "image/x-icon",
};

export type ArchivePreviewKind = "image" | "text" | "binary";

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function archivePreviewKind(name: string): ArchivePreviewKind {
  if (IMAGE_TYPES[extensionOf(name)]) return "image";
  const kind = fileKindOf(name);
  return kind === "markdown" || kind === "text" || kind === "html" ? "text" : "binary";
}

export function blobTypeOf(name: string): string {
  return IMAGE_TYPES[extensionOf(name)] ?? "application/octet-stream";
}
