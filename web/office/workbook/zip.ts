import { Inflate, deflateSync } from "fflate";

// The workbook code's own ZIP reading and raw-copy rewriting, until the shared package reader and rewriter
// of web/office/package land; the names and shapes follow theirs so the switch is an import change.
// fflate's unzipSync trusts the declared sizes (it cuts a larger stream to them), so every entry is inflated
// here in slices with a running count, must end exactly at its declared size and must match its CRC-32.

export interface ZipLimits {
  maxEntries: number;
  maxEntryBytes: number;
  maxTotalBytes: number;
  tooManyEntries: string;
  tooLarge: string;
}

export class WorkbookPackageError extends Error {}

export interface ZipEntry {
  name: string;
  method: number;
  flags: number;
  crc: number;
  compressedSize: number;
  size: number;
  localOffset: number;
  centralOffset: number;
  centralLength: number;
}

export interface ZipPackage {
  names: readonly string[];
  entries: readonly ZipEntry[];
  has(name: string): boolean;
  read(name: string): Uint8Array;
  text(name: string): string;
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(data: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < data.length; i++) c = CRC_TABLE[(c ^ data[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function isZip(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && (bytes[2] === 3 || bytes[2] === 5) && (bytes[3] === 4 || bytes[3] === 6);
}

function u16(b: Uint8Array, o: number): number {
  return b[o] | (b[o + 1] << 8);
}
function u32(b: Uint8Array, o: number): number {
  return (b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)) >>> 0;
}
function u64(b: Uint8Array, o: number): number {
  return u32(b, o) + u32(b, o + 4) * 0x100000000;
}

const truncated = () => new WorkbookPackageError("workbook package is truncated or not a ZIP file");

function findEnd(b: Uint8Array): number {
  const stop = Math.max(0, b.length - 22 - 0xffff);
  for (let i = b.length - 22; i >= stop; i--) {
    if (b[i] === 0x50 && b[i + 1] === 0x4b && b[i + 2] === 5 && b[i + 3] === 6) return i;
  }
  throw truncated();
}

export function listEntries(bytes: Uint8Array, limits: ZipLimits): ZipEntry[] {
  const end = findEnd(bytes);
  let count = u16(bytes, end + 10);
  let cdSize = u32(bytes, end + 12);
  let cdOffset = u32(bytes, end + 16);
  if (count === 0xffff || cdOffset === 0xffffffff || cdSize === 0xffffffff) {
    const loc = end - 20;
    if (loc < 0 || u32(bytes, loc) !== 0x07064b50) throw truncated();
    const z64 = u64(bytes, loc + 8);
    if (z64 + 56 > bytes.length || u32(bytes, z64) !== 0x06064b50) throw truncated();
    count = u64(bytes, z64 + 32);
    cdSize = u64(bytes, z64 + 40);
    cdOffset = u64(bytes, z64 + 48);
  }
  if (count > limits.maxEntries) throw new WorkbookPackageError(limits.tooManyEntries);
  if (cdOffset + cdSize > bytes.length) throw truncated();
  const entries: ZipEntry[] = [];
  const seen = new Set<string>();
  const decoder = new TextDecoder();
  let total = 0;
  let p = cdOffset;
  for (let i = 0; i < count; i++) {
    if (p + 46 > bytes.length || u32(bytes, p) !== 0x02014b50) throw truncated();
    const flags = u16(bytes, p + 8);
    const method = u16(bytes, p + 10);
    const crc = u32(bytes, p + 16);
    let compressedSize = u32(bytes, p + 20);
    let size = u32(bytes, p + 24);
    const nameLen = u16(bytes, p + 28);
    const extraLen = u16(bytes, p + 30);
    const commentLen = u16(bytes, p + 32);
    let localOffset = u32(bytes, p + 42);
    const nameEnd = p + 46 + nameLen;
    if (nameEnd + extraLen + commentLen > bytes.length) throw truncated();
    const name = decoder.decode(bytes.subarray(p + 46, nameEnd));
    // The ZIP64 extra field carries the values whose 32-bit slots are all ones, in this order.
    for (let e = nameEnd; e + 4 <= nameEnd + extraLen; ) {
      const id = u16(bytes, e);
      const len = u16(bytes, e + 2);
      if (id === 1) {
        let q = e + 4;
        if (size === 0xffffffff) { size = u64(bytes, q); q += 8; }
        if (compressedSize === 0xffffffff) { compressedSize = u64(bytes, q); q += 8; }
        if (localOffset === 0xffffffff) localOffset = u64(bytes, q);
      }
      e += 4 + len;
    }
    if (flags & 1) throw new WorkbookPackageError("workbook package holds an encrypted entry");
    if (seen.has(name)) throw new WorkbookPackageError("workbook package holds a duplicate entry");
    if (name.includes("..") || name.startsWith("/") || name.startsWith("\\")) throw new WorkbookPackageError("workbook package holds an unsafe entry name");
    seen.add(name);
    total += size;
    if (size > limits.maxEntryBytes || total > limits.maxTotalBytes) throw new WorkbookPackageError(limits.tooLarge);
    const centralLength = 46 + nameLen + extraLen + commentLen;
    entries.push({ name, method, flags, crc, compressedSize, size, localOffset, centralOffset: p, centralLength });
    p += centralLength;
  }
  return entries;
}

function dataStart(bytes: Uint8Array, e: ZipEntry): number {
  const o = e.localOffset;
  if (o + 30 > bytes.length || u32(bytes, o) !== 0x04034b50) throw truncated();
  const start = o + 30 + u16(bytes, o + 26) + u16(bytes, o + 28);
  if (start + e.compressedSize > bytes.length) throw truncated();
  return start;
}

const SLICE = 16384;

export function inflateEntry(bytes: Uint8Array, e: ZipEntry, tooLarge: string): Uint8Array {
  const start = dataStart(bytes, e);
  const raw = bytes.subarray(start, start + e.compressedSize);
  let out: Uint8Array;
  if (e.method === 0) {
    if (e.compressedSize !== e.size) throw new WorkbookPackageError(tooLarge);
    out = raw.slice();
  } else if (e.method === 8) {
    out = new Uint8Array(e.size);
    let got = 0;
    let over = false;
    const inf = new Inflate((chunk) => {
      if (over) return;
      if (got + chunk.length > e.size) {
        over = true;
        return;
      }
      out.set(chunk, got);
      got += chunk.length;
    });
    for (let i = 0; i < raw.length && !over; i += SLICE) {
      const end = Math.min(raw.length, i + SLICE);
      inf.push(raw.subarray(i, end), end === raw.length);
    }
    if (over || got !== e.size) throw new WorkbookPackageError(tooLarge);
  } else {
    throw new WorkbookPackageError("workbook package uses an unsupported compression method");
  }
  if (crc32(out) !== e.crc) throw new WorkbookPackageError("workbook package entry fails its CRC-32 check: " + e.name);
  return out;
}

export function openZip(bytes: Uint8Array, limits: ZipLimits): ZipPackage {
  const entries = listEntries(bytes, limits);
  const byName = new Map(entries.map((e) => [e.name, e]));
  const decoder = new TextDecoder();
  const read = (name: string): Uint8Array => {
    const e = byName.get(name);
    if (!e) throw new WorkbookPackageError("missing package part: " + name);
    return inflateEntry(bytes, e, limits.tooLarge);
  };
  return {
    names: entries.map((e) => e.name),
    entries,
    has: (name) => byName.has(name),
    read,
    text: (name) => decoder.decode(read(name)),
  };
}

// Rewrites a package: unchanged entries are copied raw (local header, data, data descriptor) in their order;
// a changed entry is deflated at level 6; null removes one; a name not in the package is appended.
export function rewritePackage(original: Uint8Array, changes: ReadonlyMap<string, Uint8Array | null>, limits: ZipLimits): Uint8Array {
  const entries = listEntries(original, limits);
  const sorted = [...entries].sort((a, b) => a.localOffset - b.localOffset);
  const localEnd = new Map<ZipEntry, number>();
  const cdStart = Math.min(...entries.map((e) => e.centralOffset), original.length);
  sorted.forEach((e, i) => localEnd.set(e, i + 1 < sorted.length ? sorted[i + 1].localOffset : cdStart));
  const chunks: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  let zip64 = false;
  const encoder = new TextEncoder();
  const push = (c: Uint8Array) => {
    chunks.push(c);
    offset += c.length;
  };
  const writeNew = (name: string, data: Uint8Array, base: ZipEntry | null) => {
    const nameBytes = encoder.encode(name);
    const comp = deflateSync(data, { level: 6 });
    const crc = crc32(data);
    const big = data.length >= 0xffffffff || comp.length >= 0xffffffff || offset >= 0xffffffff;
    if (big) zip64 = true;
    const extra = big ? new Uint8Array(28) : new Uint8Array(0);
    if (big) {
      const dv = new DataView(extra.buffer);
      dv.setUint16(0, 1, true); dv.setUint16(2, 24, true);
      dv.setBigUint64(4, BigInt(data.length), true); dv.setBigUint64(12, BigInt(comp.length), true); dv.setBigUint64(20, BigInt(offset), true);
    }
    const local = new Uint8Array(30 + nameBytes.length);
    const lv = new DataView(local.buffer);
    lv.setUint32(0, 0x04034b50, true);
    lv.setUint16(4, big ? 45 : 20, true);
    lv.setUint16(6, (base?.flags ?? 0) & 0x800, true);
    lv.setUint16(8, 8, true);
    lv.setUint16(10, base ? u16(original, base.localOffset + 10) : 0, true);
    lv.setUint16(12, base ? u16(original, base.localOffset + 12) : 0x21, true);
    lv.setUint32(14, crc, true);
    lv.setUint32(18, big ? 0xffffffff : comp.length, true);
    lv.setUint32(22, big ? 0xffffffff : data.length, true);
    lv.setUint16(26, nameBytes.length, true);
    local.set(nameBytes, 30);
    const at = offset;
    push(local);
    push(comp);
    const cd = new Uint8Array(46 + nameBytes.length + extra.length);
    const cv = new DataView(cd.buffer);
    cv.setUint32(0, 0x02014b50, true);
    cv.setUint16(4, base ? u16(original, base.centralOffset + 4) : 20, true);
    cv.setUint16(6, big ? 45 : 20, true);
    cv.setUint16(8, (base?.flags ?? 0) & 0x800, true);
    cv.setUint16(10, 8, true);
    cv.setUint16(12, lv.getUint16(10, true), true);
    cv.setUint16(14, lv.getUint16(12, true), true);
    cv.setUint32(16, crc, true);
    cv.setUint32(20, big ? 0xffffffff : comp.length, true);
    cv.setUint32(24, big ? 0xffffffff : data.length, true);
    cv.setUint16(28, nameBytes.length, true);
    cv.setUint16(30, extra.length, true);
    if (base) {
      cv.setUint16(36, u16(original, base.centralOffset + 36), true);
      cv.setUint32(38, u32(original, base.centralOffset + 38), true);
    }
    cv.setUint32(42, big ? 0xffffffff : at, true);
    cd.set(nameBytes, 46);
    cd.set(extra, 46 + nameBytes.length);
    central.push(cd);
  };
  for (const e of entries) {
    if (changes.has(e.name)) {
      const data = changes.get(e.name);
      if (data) writeNew(e.name, data, e);
      continue;
    }
    // Raw copy; only the central record's offset moves.
    const start = e.localOffset;
    const stop = localEnd.get(e)!;
    if (stop < start || stop > original.length) throw truncated();
    const at = offset;
    push(original.subarray(start, stop));
    const cd = original.slice(e.centralOffset, e.centralOffset + e.centralLength);
    if (u32(cd, 42) === 0xffffffff || at >= 0xffffffff) {
      zip64 = true;
      // Rewrite the offset inside the ZIP64 extra field (it is the last of the values it holds).
      const nameLen = u16(cd, 28);
      const extraLen = u16(cd, 30);
      for (let x = 46 + nameLen; x + 4 <= 46 + nameLen + extraLen; ) {
        const id = u16(cd, x);
        const len = u16(cd, x + 2);
        if (id === 1 && u32(cd, 42) === 0xffffffff) new DataView(cd.buffer).setBigUint64(x + 4 + len - 8, BigInt(at), true);
        x += 4 + len;
      }
      if (u32(cd, 42) !== 0xffffffff) new DataView(cd.buffer).setUint32(42, at, true);
    } else {
      new DataView(cd.buffer).setUint32(42, at, true);
    }
    central.push(cd);
  }
  const known = new Set(entries.map((e) => e.name));
  for (const [name, data] of changes) if (!known.has(name) && data) writeNew(name, data, null);
  const cdAt = offset;
  for (const c of central) push(c);
  const cdLen = offset - cdAt;
  const n = central.length;
  if (zip64 || n >= 0xffff || cdAt >= 0xffffffff) {
    const z = new Uint8Array(56 + 20);
    const zv = new DataView(z.buffer);
    zv.setUint32(0, 0x06064b50, true);
    zv.setBigUint64(4, 44n, true);
    zv.setUint16(12, 45, true);
    zv.setUint16(14, 45, true);
    zv.setBigUint64(24, BigInt(n), true);
    zv.setBigUint64(32, BigInt(n), true);
    zv.setBigUint64(40, BigInt(cdLen), true);
    zv.setBigUint64(48, BigInt(cdAt), true);
    zv.setUint32(56, 0x07064b50, true);
    zv.setBigUint64(64, BigInt(offset), true);
    zv.setUint32(72, 1, true);
    push(z);
  }
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, Math.min(n, 0xffff), true);
  ev.setUint16(10, Math.min(n, 0xffff), true);
  ev.setUint32(12, Math.min(cdLen, 0xffffffff), true);
  ev.setUint32(16, Math.min(cdAt, 0xffffffff), true);
  push(end);
  const out = new Uint8Array(offset);
  let o = 0;
  for (const c of chunks) {
    out.set(c, o);
    o += c.length;
  }
  return out;
}
