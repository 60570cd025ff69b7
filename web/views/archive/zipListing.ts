// The records of a ZIP's central directory, read in one pass into flat lists: all a listing needs (names,
// sizes, whether any entry is encrypted), without touching the entries' data.

export interface ZipRecords {
  // Names as written, trailing "/" of folders included.
  names: string[];
  // Uncompressed sizes as the directory declares them.
  sizes: number[];
  encrypted: boolean;
}

const CENTRAL_SIG = 0x02014b50;
const ZIP64_EXTRA = 0x0001;
const U32_MAX = 0xffffffff;
// Deflate cannot shrink data by more than about this much; a directory claiming more is forged.
const MAX_DEFLATE_RATIO = 1032;

export const u16 = (d: Uint8Array, at: number) => d[at]! | (d[at + 1]! << 8);
export const u32 = (d: Uint8Array, at: number) => (d[at]! | (d[at + 1]! << 8) | (d[at + 2]! << 16) | (d[at + 3]! << 24)) >>> 0;
const u64 = (d: Uint8Array, at: number) => u32(d, at + 4) * 0x100000000 + u32(d, at);

export function invalidZip(): Error {
  return new Error("invalid zip data");
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true });
const laxUtf8 = new TextDecoder("utf-8");

function latin1(bytes: Uint8Array): string {
  let s = "";
  for (let at = 0; at < bytes.length; at += 8192) s += String.fromCharCode(...bytes.subarray(at, at + 8192));
  return s;
}

// Names are UTF-8 when they read as UTF-8: Info-ZIP on Linux writes UTF-8 without the flag that says so
// (its Unicode-path field says it instead). A flagged name that is not UTF-8 keeps what can be read of it;
// an unflagged one is taken as Latin-1. JSZip, which reads the previewed entries, is given the same rule.
export function zipNameFromBytes(bytes: Uint8Array, utf8Flag = false): string {
  try {
    return strictUtf8.decode(bytes);
  } catch {
    return utf8Flag ? laxUtf8.decode(bytes) : latin1(bytes);
  }
}

// All names in one decode: the names joined with NUL read as UTF-8 at once are the names read one by one,
// unless one of them holds a NUL or is not UTF-8; then each is read by itself. Decoding ten thousand short
// names one at a time costs several times more than the one call.
function decodeNames(d: Uint8Array, starts: Uint32Array, lengths: Uint16Array, flags: Uint16Array): string[] {
  const count = starts.length;
  let total = count;
  for (let i = 0; i < count; i++) total += lengths[i]!;
  const joined = new Uint8Array(total);
  let p = 0;
  for (let i = 0; i < count; i++) {
    const start = starts[i]!;
    const end = start + lengths[i]!;
    for (let at = start; at < end; at++) joined[p++] = d[at]!;
    p++;
  }
  let parts: string[] | null = null;
  try {
    parts = strictUtf8.decode(joined).split("\0");
  } catch {
    parts = null;
  }
  if (parts && parts.length === count + 1) {
    parts.length = count;
    return parts;
  }
  const names = new Array<string>(count);
  for (let i = 0; i < count; i++) names[i] = zipNameFromBytes(d.subarray(starts[i]!, starts[i]! + lengths[i]!), (flags[i]! & 0x0800) !== 0);
  return names;
}

// `directory` holds the central directory's `count` records; `fileSize` is the archive's, which no entry's
// data may pass. Throws "invalid zip data" on a record that is broken or claims the impossible.
export function readZipRecords(directory: Uint8Array, count: number, fileSize: number): ZipRecords {
  const d = directory;
  // Each record takes at least 46 bytes: a count beyond that is damage, not a reason to allocate.
  if (count > d.length / 46) throw invalidZip();
  const starts = new Uint32Array(count);
  const lengths = new Uint16Array(count);
  const flags = new Uint16Array(count);
  const sizes = new Array<number>(count);
  let encrypted = false;
  let at = 0;
  for (let i = 0; i < count; i++) {
    if (at + 46 > d.length || u32(d, at) !== CENTRAL_SIG) throw invalidZip();
    const flag = u16(d, at + 8);
    const method = u16(d, at + 10);
    let compressed = u32(d, at + 20);
    let size = u32(d, at + 24);
    const nameLength = u16(d, at + 28);
    const extraLength = u16(d, at + 30);
    let local = u32(d, at + 42);
    const extraStart = at + 46 + nameLength;
    const next = extraStart + extraLength + u16(d, at + 32);
    if (next > d.length) throw invalidZip();
    if (compressed === U32_MAX || size === U32_MAX || local === U32_MAX) {
      // The ZIP64 field holds the saturated values, in this order.
      for (let e = extraStart; e + 4 <= extraStart + extraLength; e += 4 + u16(d, e + 2)) {
        if (u16(d, e) !== ZIP64_EXTRA) continue;
        let v = e + 4;
        const take = () => {
          if (v + 8 > extraStart + extraLength) throw invalidZip();
          v += 8;
          return u64(d, v - 8);
        };
        if (size === U32_MAX) size = take();
        if (compressed === U32_MAX) compressed = take();
        if (local === U32_MAX) local = take();
        break;
      }
    }
    if ((method === 8 && size > compressed * MAX_DEFLATE_RATIO) || local + 30 + compressed > fileSize) throw invalidZip();
    if (flag & 0x0001) encrypted = true;
    starts[i] = at + 46;
    lengths[i] = nameLength;
    flags[i] = flag;
    sizes[i] = size;
    at = next;
  }
  return { names: decodeNames(d, starts, lengths, flags), sizes, encrypted };
}
