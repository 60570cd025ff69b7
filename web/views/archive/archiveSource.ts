import { toAssetUrl } from "../../base/assetUrl";
import { readFileBytes } from "../../document/prefetch";
import { u16, u32 } from "./zipListing";

// What the archive view reads of its file before listing it. A ZIP is listed from its central directory
// alone: the end of the file, then the directory, each a ranged read of the asset URL, so the entries'
// data (most of a large archive) is not moved to the page until one is previewed. Everything else (TAR,
// GZIP, a ZIP whose end or ZIP64 records are not in the tail read, a file that changed between the reads) is
// read whole, as the reader of whole archives expects.

export type ArchiveSource =
  | { kind: "whole"; bytes: Uint8Array }
  | {
      kind: "zip-directory";
      // The file's size when its end was read.
      size: number;
      // The central directory's bytes, and where they start in the file.
      directory: Uint8Array;
      offset: number;
      count: number;
    };

// The end record (22 bytes and a comment of at most 65,535) and the ZIP64 records before it lie in the last
// 64 KiB or so. The tail asks for more: the directory of an archive of some ten thousand entries comes with
// it, so the listing waits for one round of reads rather than two, and an answer of this size still comes
// in one piece.
const TAIL_BYTES = 1_024_000;
// Enough to tell gzip, TAR and ZIP apart by their first bytes, as the whole-file reader does.
const HEAD_BYTES = 512;

const EOCD_SIG = 0x06054b50;
const ZIP64_LOCATOR_SIG = 0x07064b50;
const ZIP64_EOCD_SIG = 0x06064b50;

// Offsets past 2^53 are no offsets in any file a page can read.
const u64 = (d: Uint8Array, at: number) => {
  const high = u32(d, at + 4);
  return high > 0x1fffff ? Number.NaN : high * 0x100000000 + u32(d, at);
};

const CONTENT_RANGE = /^bytes (\d+)-(\d+)\/(\d+)$/;

interface Range {
  bytes: Uint8Array;
  first: number;
  total: number;
}

// Bytes of the file as a 206 answer names them, or null for any other answer (the caller reads whole).
async function fetchRange(url: string, range: string): Promise<Range | null> {
  const response = await fetch(url, { headers: { Range: range }, cache: "no-store" });
  const match = response.status === 206 ? CONTENT_RANGE.exec(response.headers.get("Content-Range") ?? "") : null;
  if (!match) {
    void response.body?.cancel().catch(() => {});
    return null;
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  const first = Number(match[1]);
  const last = Number(match[2]);
  if (bytes.length !== last - first + 1) return null;
  return { bytes, first, total: Number(match[3]) };
}

export interface ZipDirectoryPlace {
  offset: number;
  size: number;
  count: number;
}

// Where the central directory lies, from the end record found in `tail` (the file's last bytes, starting
// at `tailStart`). The last end signature in reach counts, as in the whole-file reader; null when there is
// none, or the ZIP64 records it points to are not in `tail`.
export function findZipDirectory(tail: Uint8Array, tailStart: number): ZipDirectoryPlace | null {
  let end = -1;
  for (let at = tail.length - 22; at >= 0 && tail.length - at <= 22 + 0xffff + 1; at--) {
    if (u32(tail, at) === EOCD_SIG) {
      end = at;
      break;
    }
  }
  if (end < 0) return null;
  let count = u16(tail, end + 10);
  let size = u32(tail, end + 12);
  let offset = u32(tail, end + 16);
  if (end >= 20 && u32(tail, end - 20) === ZIP64_LOCATOR_SIG) {
    const record = u64(tail, end - 12) - tailStart;
    if (!(record >= 0 && record + 56 <= tail.length)) return null;
    if (u32(tail, record) === ZIP64_EOCD_SIG) {
      count = u64(tail, record + 32);
      size = u64(tail, record + 40);
      offset = u64(tail, record + 48);
    }
  }
  if (![count, size, offset].every(Number.isSafeInteger)) return null;
  return { offset, size, count };
}

// The whole file, as the byte reader answers it.
export async function readWholeArchive(path: string): Promise<Uint8Array> {
  const answer: unknown = await readFileBytes(path);
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  throw new Error("unexpected byte answer");
}

// Reads the archive at `path` as its view needs it to list its entries. `tailBytes` is for tests, which
// show a directory read apart from the end on archives of a few KiB.
export async function readArchiveSource(path: string, tailBytes = TAIL_BYTES): Promise<ArchiveSource> {
  const whole = async (): Promise<ArchiveSource> => ({ kind: "whole", bytes: await readWholeArchive(path) });
  // TAR and gzip files are read whole however they are listed.
  if (!/\.zip$/i.test(path)) return whole();
  const url = toAssetUrl(path);
  let head: Range | null;
  let tail: Range | null;
  try {
    [head, tail] = await Promise.all([fetchRange(url, `bytes=0-${HEAD_BYTES - 1}`), fetchRange(url, `bytes=-${tailBytes}`)]);
  } catch {
    return whole();
  }
  if (!head || !tail || head.total !== tail.total) return whole();
  // The whole file came with its end.
  if (tail.first === 0) return { kind: "whole", bytes: tail.bytes };
  const h = head.bytes;
  if (h.length < 2 || h[0] !== 0x50 || h[1] !== 0x4b) return whole();
  const place = findZipDirectory(tail.bytes, tail.first);
  if (!place || place.offset + place.size > tail.total) return whole();
  let directory: Uint8Array;
  if (place.offset >= tail.first) {
    directory = tail.bytes.subarray(place.offset - tail.first, place.offset - tail.first + place.size);
  } else if (place.size === 0) {
    directory = new Uint8Array(0);
  } else {
    // Only what the tail lacks of the directory.
    const end = Math.min(place.offset + place.size, tail.first);
    const read = await fetchRange(url, `bytes=${place.offset}-${end - 1}`).catch(() => null);
    // A file that changed size since its end was read is read again, whole.
    if (!read || read.total !== tail.total || read.first !== place.offset || read.bytes.length !== end - place.offset) return whole();
    if (end === place.offset + place.size) directory = read.bytes;
    else {
      directory = new Uint8Array(place.size);
      directory.set(read.bytes, 0);
      directory.set(tail.bytes.subarray(0, place.offset + place.size - tail.first), read.bytes.length);
    }
  }
  return { kind: "zip-directory", size: tail.total, directory, offset: place.offset, count: place.count };
}
