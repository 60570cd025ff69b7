import { deflateSync } from "fflate";
import { readCentralDirectory } from "./zipGuard";

// Writes a package with some parts replaced: every unchanged entry is copied raw (local header, compressed
// data, data descriptor) in its order, so only the changed parts differ. A stand-in for the shared
// rewriter (web/office/package/rewrite.ts) until it lands; it does not write ZIP64.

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

export function rewritePackage(original: Uint8Array, changes: ReadonlyMap<string, Uint8Array | null>): Uint8Array {
  const { entries } = readCentralDirectory(original);
  const v = new DataView(original.buffer, original.byteOffset, original.byteLength);
  const chunks: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  const encoder = new TextEncoder();
  const seen = new Set<string>();

  const writeNew = (name: string, data: Uint8Array, template: Uint8Array | null) => {
    const nameBytes = encoder.encode(name);
    const packed = deflateSync(data, { level: 6 });
    const crc = crc32(data);
    const local = new Uint8Array(30 + nameBytes.length);
    const lv = new DataView(local.buffer);
    lv.setUint32(0, 0x04034b50, true);
    lv.setUint16(4, 20, true);
    lv.setUint16(6, 0x0800, true);
    lv.setUint16(8, 8, true);
    if (template) {
      const tv = new DataView(template.buffer, template.byteOffset, template.byteLength);
      lv.setUint16(10, tv.getUint16(12, true), true);
      lv.setUint16(12, tv.getUint16(14, true), true);
    } else {
      lv.setUint16(10, 0, true);
      lv.setUint16(12, 0x21, true);
    }
    lv.setUint32(14, crc, true);
    lv.setUint32(18, packed.length, true);
    lv.setUint32(22, data.length, true);
    lv.setUint16(26, nameBytes.length, true);
    local.set(nameBytes, 30);
    let cd: Uint8Array;
    if (template) {
      cd = template.slice();
    } else {
      cd = new Uint8Array(46 + nameBytes.length);
      const cv = new DataView(cd.buffer);
      cv.setUint32(0, 0x02014b50, true);
      cv.setUint16(4, 20, true);
      cv.setUint16(28, nameBytes.length, true);
      cd.set(nameBytes, 46);
    }
    const cv = new DataView(cd.buffer);
    cv.setUint16(6, 20, true);
    cv.setUint16(8, 0x0800, true);
    cv.setUint16(10, 8, true);
    cv.setUint16(12, lv.getUint16(10, true), true);
    cv.setUint16(14, lv.getUint16(12, true), true);
    cv.setUint32(16, crc, true);
    cv.setUint32(20, packed.length, true);
    cv.setUint32(24, data.length, true);
    cv.setUint32(42, offset, true);
    chunks.push(local, packed);
    central.push(cd);
    offset += local.length + packed.length;
  };

  for (const e of entries) {
    seen.add(e.name);
    const cdRecord = original.subarray(e.centralOffset, e.centralOffset + e.centralLength);
    if (changes.has(e.name)) {
      const next = changes.get(e.name);
      if (next) writeNew(e.name, next, cdRecord);
      continue;
    }
    const lo = e.localOffset;
    if (v.getUint32(lo, true) !== 0x04034b50) throw new Error("Office package is damaged");
    let end = lo + 30 + v.getUint16(lo + 26, true) + v.getUint16(lo + 28, true) + e.compressedSize;
    if (e.flags & 8) end += end + 4 <= original.length && v.getUint32(end, true) === 0x08074b50 ? 16 : 12;
    if (end > original.length) throw new Error("Office package is damaged");
    chunks.push(original.subarray(lo, end));
    const cd = cdRecord.slice();
    new DataView(cd.buffer).setUint32(42, offset, true);
    central.push(cd);
    offset += end - lo;
  }
  for (const [name, data] of changes) if (data && !seen.has(name)) writeNew(name, data, null);

  const cdStart = offset;
  const cdSize = central.reduce((n, c) => n + c.length, 0);
  const eocd = new Uint8Array(22);
  const ev = new DataView(eocd.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, central.length, true);
  ev.setUint16(10, central.length, true);
  ev.setUint32(12, cdSize, true);
  ev.setUint32(16, cdStart, true);
  const out = new Uint8Array(offset + cdSize + 22);
  let p = 0;
  for (const c of [...chunks, ...central, eocd]) out.set(c, p), (p += c.length);
  return out;
}
