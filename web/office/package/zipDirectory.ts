// The ZIP central directory as the package reader and the rewriter both see it: one parser, so that what
// is checked is exactly what is later read or copied. ZIP64 records are followed wherever a 16- or 32-bit
// field is saturated.

export class OfficePackageError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "OfficePackageError";
  }
}

const EOCD_SIG = 0x06054b50;
const ZIP64_EOCD_SIG = 0x06064b50;
const ZIP64_LOCATOR_SIG = 0x07064b50;
const CENTRAL_SIG = 0x02014b50;
const LOCAL_SIG = 0x04034b50;
const DESCRIPTOR_SIG = 0x08074b50;
const ZIP64_EXTRA = 0x0001;

export const U32_MAX = 0xffffffff;
export const U16_MAX = 0xffff;

export interface CentralEntry {
  name: string;
  // The central record's own bytes, as found.
  record: Uint8Array;
  // Where the record starts in the package.
  recordOffset: number;
  versionMadeBy: number;
  versionNeeded: number;
  flags: number;
  method: number;
  dosTime: number;
  dosDate: number;
  crc: number;
  compressedSize: number;
  size: number;
  internalAttributes: number;
  externalAttributes: number;
  localOffset: number;
  nameBytes: Uint8Array;
  extra: Uint8Array;
  comment: Uint8Array;
  isDirectory: boolean;
}

export interface CentralDirectory {
  entries: CentralEntry[];
  // Where the central directory starts: no entry's data may reach past it.
  directoryOffset: number;
  comment: Uint8Array;
  // The package ends with ZIP64 end records.
  zip64End: boolean;
}

export interface DirectoryChecks {
  maxEntries: number;
  tooManyEntries: string;
}

function u16(b: Uint8Array, at: number): number {
  return b[at] | (b[at + 1] << 8);
}

function u32(b: Uint8Array, at: number): number {
  return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
}

// 64-bit values beyond 2^53 cannot be offsets into a page buffer anyway; they are refused as damage.
function u64(b: Uint8Array, at: number): number {
  const low = u32(b, at);
  const high = u32(b, at + 4);
  if (high > 0x1fffff) throw new OfficePackageError("damaged Office package: size out of range");
  return high * 0x100000000 + low;
}

export const read16 = u16;

// The fields of one extra block, by header id, in order.
export function extraFields(extra: Uint8Array): { id: number; data: Uint8Array }[] {
  const out: { id: number; data: Uint8Array }[] = [];
  let at = 0;
  while (at + 4 <= extra.length) {
    const id = u16(extra, at);
    const len = u16(extra, at + 2);
    if (at + 4 + len > extra.length) break;
    out.push({ id, data: extra.subarray(at + 4, at + 4 + len) });
    at += 4 + len;
  }
  return out;
}

function damaged(what: string): OfficePackageError {
  return new OfficePackageError(`damaged Office package: ${what}`);
}

function findEndRecord(b: Uint8Array): number {
  // The end record is 22 bytes plus a comment of at most 65,535.
  const lowest = Math.max(0, b.length - 22 - 0xffff);
  for (let at = b.length - 22; at >= lowest; at--) {
    if (u32(b, at) === EOCD_SIG && at + 22 + u16(b, at + 20) === b.length) return at;
  }
  // Some writers leave bytes after the comment; take the last signature whose record fits.
  for (let at = b.length - 22; at >= lowest; at--) {
    if (u32(b, at) === EOCD_SIG && at + 22 + u16(b, at + 20) <= b.length) return at;
  }
  return -1;
}

// Names that could leave the package's own tree on whoever unpacks it, or that two readers could resolve
// to different parts.
export function unsafeName(name: string): boolean {
  if (name.length === 0 || name.startsWith("/") || name.includes("\\") || name.includes("\0")) return true;
  return name.split("/").some((segment) => segment === "..");
}

const utf8 = new TextDecoder("utf-8", { fatal: true });
const cp437High =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

function decodeName(bytes: Uint8Array, flags: number): string {
  if (flags & 0x0800) {
    try {
      return utf8.decode(bytes);
    } catch {
      throw damaged("entry name is not valid UTF-8");
    }
  }
  let s = "";
  for (const c of bytes) s += c < 0x80 ? String.fromCharCode(c) : cp437High[c - 0x80];
  return s;
}

export function readCentralDirectory(b: Uint8Array, checks: DirectoryChecks): CentralDirectory {
  if (b.length < 22) throw damaged("too short to be a ZIP package");
  const end = findEndRecord(b);
  if (end < 0) throw damaged("no ZIP end record");
  let count = u16(b, end + 10);
  let cdSize = u32(b, end + 12);
  let cdOffset = u32(b, end + 16);
  const comment = b.subarray(end + 22, Math.min(b.length, end + 22 + u16(b, end + 20)));
  if (u16(b, end + 4) !== 0 || u16(b, end + 6) !== 0 || u16(b, end + 8) !== count) throw damaged("multi-disk archives are not supported");

  const locator = end - 20;
  let zip64End = false;
  if (locator >= 0 && u32(b, locator) === ZIP64_LOCATOR_SIG) {
    const at = u64(b, locator + 8);
    if (at + 56 > b.length || u32(b, at) !== ZIP64_EOCD_SIG) throw damaged("ZIP64 end record missing");
    count = u64(b, at + 32);
    if (u64(b, at + 24) !== count) throw damaged("multi-disk archives are not supported");
    cdSize = u64(b, at + 40);
    cdOffset = u64(b, at + 48);
    zip64End = true;
  }
  // Checked before anything else is read: the count alone decides, whatever the records hold.
  if (count > checks.maxEntries) throw new OfficePackageError(checks.tooManyEntries);
  if (cdOffset + cdSize > b.length) throw damaged("central directory outside the package");

  const entries: CentralEntry[] = [];
  const seen = new Set<string>();
  let at = cdOffset;
  for (let i = 0; i < count; i++) {
    if (at + 46 > cdOffset + cdSize || u32(b, at) !== CENTRAL_SIG) throw damaged("central directory record broken");
    const flags = u16(b, at + 8);
    const nameLen = u16(b, at + 28);
    const extraLen = u16(b, at + 30);
    const commentLen = u16(b, at + 32);
    const recordEnd = at + 46 + nameLen + extraLen + commentLen;
    if (recordEnd > cdOffset + cdSize) throw damaged("central directory record broken");
    const nameBytes = b.subarray(at + 46, at + 46 + nameLen);
    const extra = b.subarray(at + 46 + nameLen, at + 46 + nameLen + extraLen);
    let size = u32(b, at + 24);
    let compressedSize = u32(b, at + 20);
    let localOffset = u32(b, at + 42);
    if (u16(b, at + 34) !== 0 && u16(b, at + 34) !== U16_MAX) throw damaged("multi-disk archives are not supported");
    if (size === U32_MAX || compressedSize === U32_MAX || localOffset === U32_MAX) {
      const z = extraFields(extra).find((f) => f.id === ZIP64_EXTRA);
      if (!z) throw damaged("ZIP64 field missing");
      let p = 0;
      const next = () => {
        if (p + 8 > z.data.length) throw damaged("ZIP64 field too short");
        const v = u64(z.data, p);
        p += 8;
        return v;
      };
      if (size === U32_MAX) size = next();
      if (compressedSize === U32_MAX) compressedSize = next();
      if (localOffset === U32_MAX) localOffset = next();
    }
    const name = decodeName(nameBytes, flags);
    const entry: CentralEntry = {
      name,
      record: b.subarray(at, recordEnd),
      recordOffset: at,
      versionMadeBy: u16(b, at + 4),
      versionNeeded: u16(b, at + 6),
      flags,
      method: u16(b, at + 10),
      dosTime: u16(b, at + 12),
      dosDate: u16(b, at + 14),
      crc: u32(b, at + 16),
      compressedSize,
      size,
      internalAttributes: u16(b, at + 36),
      externalAttributes: u32(b, at + 38),
      localOffset,
      nameBytes,
      extra,
      comment: b.subarray(at + 46 + nameLen + extraLen, recordEnd),
      isDirectory: name.endsWith("/"),
    };
    if (flags & 0x0001 || flags & 0x0040 || entry.method === 99) throw new OfficePackageError(`Office package entry is encrypted: ${name}`);
    if (unsafeName(name)) throw new OfficePackageError(`Office package entry has an unsafe name: ${name}`);
    if (seen.has(name)) throw new OfficePackageError(`Office package has a duplicate entry: ${name}`);
    seen.add(name);
    if (localOffset + 30 > cdOffset) throw damaged(`entry outside the package: ${name}`);
    entries.push(entry);
    at = recordEnd;
  }
  return { entries, directoryOffset: cdOffset, comment, zip64End };
}

export interface LocalSpan {
  // Where the entry's compressed data starts and ends.
  dataStart: number;
  dataEnd: number;
  // Where the entry's raw bytes end: after its data descriptor, if it has one.
  end: number;
}

// Finds the entry's data through its local header, whose extra field may differ from the central one, and
// the data descriptor behind it (with or without its signature, 32- or 64-bit sizes): the one form whose
// values agree with the central record.
export function localSpan(b: Uint8Array, e: CentralEntry, limit: number): LocalSpan {
  const at = e.localOffset;
  if (at + 30 > limit || u32(b, at) !== LOCAL_SIG) throw damaged(`local header missing: ${e.name}`);
  const dataStart = at + 30 + u16(b, at + 26) + u16(b, at + 28);
  const dataEnd = dataStart + e.compressedSize;
  if (dataEnd > limit) throw damaged(`entry data outside the package: ${e.name}`);
  if (!(u16(b, at + 6) & 0x0008)) return { dataStart, dataEnd, end: dataEnd };
  const forms: { sig: boolean; wide: boolean }[] = [
    { sig: true, wide: false },
    { sig: true, wide: true },
    { sig: false, wide: false },
    { sig: false, wide: true },
  ];
  for (const f of forms) {
    let p = dataEnd;
    const len = (f.sig ? 4 : 0) + 4 + (f.wide ? 16 : 8);
    if (p + len > limit) continue;
    if (f.sig) {
      if (u32(b, p) !== DESCRIPTOR_SIG) continue;
      p += 4;
    }
    const crc = u32(b, p);
    const compressed = f.wide ? u64Loose(b, p + 4) : u32(b, p + 4);
    const size = f.wide ? u64Loose(b, p + 12) : u32(b, p + 8);
    if (crc === e.crc && compressed === e.compressedSize && size === e.size) return { dataStart, dataEnd, end: dataEnd + len };
  }
  throw damaged(`data descriptor does not match: ${e.name}`);
}

function u64Loose(b: Uint8Array, at: number): number {
  return u32(b, at + 4) * 0x100000000 + u32(b, at);
}
