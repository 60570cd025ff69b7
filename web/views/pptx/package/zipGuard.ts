// Checks a package's central directory before JSZip inflates anything: entry count, declared sizes, names and
// encryption. A stand-in for the shared package reader's limits (web/office/package/read.ts) until it lands.

export const MAX_ENTRIES = 10_000;
export const MAX_PART_BYTES = 64 * 1024 * 1024;
export const MAX_TOTAL_BYTES = 256 * 1024 * 1024;

export class PackageCheckError extends Error {}

export function isZip(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && (bytes[2] === 3 || bytes[2] === 5) && (bytes[3] === 4 || bytes[3] === 6);
}

export function isCompoundFile(bytes: Uint8Array): boolean {
  const sig = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];
  return bytes.length >= 8 && sig.every((b, i) => bytes[i] === b);
}

export interface CentralEntry {
  name: string;
  flags: number;
  method: number;
  crc: number;
  compressedSize: number;
  size: number;
  localOffset: number;
  centralOffset: number;
  centralLength: number;
}

export function readCentralDirectory(bytes: Uint8Array): { entries: CentralEntry[]; cdOffset: number; eocdOffset: number } {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let eocd = -1;
  for (let i = bytes.length - 22; i >= Math.max(0, bytes.length - 22 - 65535); i--) {
    if (v.getUint32(i, true) === 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new PackageCheckError("Office package is damaged");
  const count = v.getUint16(eocd + 10, true);
  const cdOffset = v.getUint32(eocd + 16, true);
  if (count === 0xffff || cdOffset === 0xffffffff) throw new PackageCheckError("Office package is damaged");
  if (count > MAX_ENTRIES) throw new PackageCheckError("too many Office parts");
  const entries: CentralEntry[] = [];
  let p = cdOffset;
  const decoder = new TextDecoder();
  for (let i = 0; i < count; i++) {
    if (p + 46 > bytes.length || v.getUint32(p, true) !== 0x02014b50) throw new PackageCheckError("Office package is damaged");
    const nameLen = v.getUint16(p + 28, true);
    const extraLen = v.getUint16(p + 30, true);
    const commentLen = v.getUint16(p + 32, true);
    const length = 46 + nameLen + extraLen + commentLen;
    if (p + length > bytes.length) throw new PackageCheckError("Office package is damaged");
    entries.push({
      name: decoder.decode(bytes.subarray(p + 46, p + 46 + nameLen)),
      flags: v.getUint16(p + 8, true),
      method: v.getUint16(p + 10, true),
      crc: v.getUint32(p + 16, true),
      compressedSize: v.getUint32(p + 20, true),
      size: v.getUint32(p + 24, true),
      localOffset: v.getUint32(p + 42, true),
      centralOffset: p,
      centralLength: length,
    });
    p += length;
  }
  return { entries, cdOffset, eocdOffset: eocd };
}

// Throws with the reason a package may not be opened.
export function checkPackage(bytes: Uint8Array): CentralEntry[] {
  const { entries } = readCentralDirectory(bytes);
  const names = new Set<string>();
  let total = 0;
  for (const e of entries) {
    if (e.flags & 1) throw new PackageCheckError("Office package is encrypted");
    if (names.has(e.name) || e.name.startsWith("/") || e.name.startsWith("\\") || e.name.split(/[\\/]/).includes("..")) throw new PackageCheckError("Office package is damaged");
    names.add(e.name);
    if (e.size > MAX_PART_BYTES) throw new PackageCheckError("Office package expands beyond the safe limit");
    total += e.size;
    if (total > MAX_TOTAL_BYTES) throw new PackageCheckError("Office package expands beyond the safe limit");
  }
  return entries;
}
