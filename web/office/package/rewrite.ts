// Writes a package back with the fewest bytes changed: every entry that is not changed is copied raw (local
// header, compressed data and data descriptor, as they are), so parts the views do not understand survive
// byte for byte; only changed parts are deflated anew. Reads and writes ZIP64 where sizes, offsets or the
// entry count need it.
import { deflateSync } from "fflate";
import { crc32 } from "./crc32";
import {
  extraFields,
  localSpan,
  OfficePackageError,
  read16,
  readCentralDirectory,
  U16_MAX,
  U32_MAX,
  unsafeName,
  type CentralEntry,
} from "./zipDirectory";

const ZIP64_EXTRA = 0x0001;
const UTF8_FLAG = 0x0800;

class Writer {
  readonly chunks: Uint8Array[] = [];
  length = 0;

  bytes(b: Uint8Array): void {
    this.chunks.push(b);
    this.length += b.length;
  }

  finish(): Uint8Array {
    const out = new Uint8Array(this.length);
    let at = 0;
    for (const c of this.chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }
}

// A little-endian record being built, numbers and byte runs in the order they are added.
class Record {
  private readonly segments: Uint8Array[] = [];
  private pending: number[] = [];
  private flush(): void {
    if (this.pending.length) this.segments.push(Uint8Array.from(this.pending));
    this.pending = [];
  }
  u16(v: number): this {
    this.pending.push(v & 0xff, (v >>> 8) & 0xff);
    return this;
  }
  u32(v: number): this {
    this.pending.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
    return this;
  }
  u64(v: number): this {
    return this.u32(v >>> 0).u32(Math.floor(v / 0x100000000));
  }
  raw(b: Uint8Array): this {
    this.flush();
    this.segments.push(b);
    return this;
  }
  done(): Uint8Array {
    this.flush();
    const out = new Uint8Array(this.segments.reduce((n, s) => n + s.length, 0));
    let at = 0;
    for (const s of this.segments) {
      out.set(s, at);
      at += s.length;
    }
    return out;
  }
}

function withoutZip64(extra: Uint8Array): Uint8Array {
  const kept = extraFields(extra).filter((f) => f.id !== ZIP64_EXTRA);
  const r = new Record();
  for (const f of kept) r.u16(f.id).u16(f.data.length).raw(f.data);
  return r.done();
}

function zip64Field(values: number[]): Uint8Array {
  if (values.length === 0) return new Uint8Array(0);
  const r = new Record().u16(ZIP64_EXTRA).u16(values.length * 8);
  for (const v of values) r.u64(v);
  return r.done();
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  if (b.length === 0) return a;
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

// A central record's fields as written here; its extra field comes without any ZIP64 field, which is written
// from the values.
type CentralFields = Omit<CentralEntry, "name" | "record" | "recordOffset" | "isDirectory"> & {
  // Fields the original record kept in its ZIP64 field although they fit: kept that way.
  forceSize?: boolean;
  forceCompressed?: boolean;
  forceOffset?: boolean;
};

function centralRecord(f: CentralFields): Uint8Array {
  const bigSize = f.size >= U32_MAX || !!f.forceSize;
  const bigCompressed = f.compressedSize >= U32_MAX || !!f.forceCompressed;
  const bigOffset = f.localOffset >= U32_MAX || !!f.forceOffset;
  const z: number[] = [];
  if (bigSize) z.push(f.size);
  if (bigCompressed) z.push(f.compressedSize);
  if (bigOffset) z.push(f.localOffset);
  const extra = concat(f.extra, zip64Field(z));
  if (extra.length > U16_MAX) throw new OfficePackageError(`Office package entry's extra field is too long`);
  return new Record()
    .u32(0x02014b50)
    .u16(f.versionMadeBy)
    .u16(z.length ? Math.max(45, f.versionNeeded) : f.versionNeeded)
    .u16(f.flags)
    .u16(f.method)
    .u16(f.dosTime)
    .u16(f.dosDate)
    .u32(f.crc)
    .u32(bigCompressed ? U32_MAX : f.compressedSize)
    .u32(bigSize ? U32_MAX : f.size)
    .u16(f.nameBytes.length)
    .u16(extra.length)
    .u16(f.comment.length)
    .u16(0)
    .u16(f.internalAttributes)
    .u32(f.externalAttributes)
    .u32(bigOffset ? U32_MAX : f.localOffset)
    .raw(f.nameBytes)
    .raw(extra)
    .raw(f.comment)
    .done();
}

// The central record of an entry copied raw, now at `offset`.
function movedRecord(e: CentralEntry, offset: number): Uint8Array {
  const r = e.record;
  const saturated = (at: number) => read16(r, at) === 0xffff && read16(r, at + 2) === 0xffff;
  if (!saturated(20) && !saturated(24) && !saturated(42) && offset < U32_MAX) {
    const out = r.slice();
    new DataView(out.buffer).setUint32(42, offset, true);
    return out;
  }
  return centralRecord({
    ...e,
    localOffset: offset,
    extra: withoutZip64(e.extra),
    forceSize: saturated(24),
    forceCompressed: saturated(20),
    forceOffset: saturated(42),
  });
}

function dosNow(): { dosTime: number; dosDate: number } {
  const d = new Date();
  return {
    dosTime: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
    dosDate: ((Math.max(1980, d.getFullYear()) - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate(),
  };
}

interface NewEntry {
  local: Uint8Array;
  data: Uint8Array;
  central: (offset: number) => Uint8Array;
}

// A changed or added part: deflated at level 6 with its own CRC and sizes, no data descriptor. A changed
// part keeps its name, times, attributes, comment and extra fields (but for the ZIP64 field, written anew).
function deflatedEntry(content: Uint8Array, base: CentralEntry | null, localExtra: Uint8Array, name: string): NewEntry {
  const data = deflateSync(content, { level: 6 });
  const crc = crc32(content);
  const nameBytes = base ? base.nameBytes : new TextEncoder().encode(name);
  const ascii = nameBytes.every((c) => c < 0x80);
  const flags = base ? base.flags & UTF8_FLAG : ascii ? 0 : UTF8_FLAG;
  const times = base ? { dosTime: base.dosTime, dosDate: base.dosDate } : dosNow();
  const big = content.length >= U32_MAX || data.length >= U32_MAX;
  const lExtra = concat(withoutZip64(localExtra), big ? zip64Field([content.length, data.length]) : new Uint8Array(0));
  const versionNeeded = big ? 45 : 20;
  const local = new Record()
    .u32(0x04034b50)
    .u16(versionNeeded)
    .u16(flags)
    .u16(8)
    .u16(times.dosTime)
    .u16(times.dosDate)
    .u32(crc)
    .u32(big ? U32_MAX : data.length)
    .u32(big ? U32_MAX : content.length)
    .u16(nameBytes.length)
    .u16(lExtra.length)
    .raw(nameBytes)
    .raw(lExtra)
    .done();
  return {
    local,
    data,
    central: (offset) =>
      centralRecord({
        versionMadeBy: base ? base.versionMadeBy : 0x0314,
        versionNeeded,
        flags,
        method: 8,
        ...times,
        crc,
        compressedSize: data.length,
        size: content.length,
        internalAttributes: base ? base.internalAttributes : 0,
        externalAttributes: base ? base.externalAttributes : (0o100644 << 16) >>> 0,
        localOffset: offset,
        nameBytes,
        extra: base ? withoutZip64(base.extra) : new Uint8Array(0),
        comment: base ? base.comment : new Uint8Array(0),
      }),
  };
}

export function rewritePackage(original: Uint8Array, changes: ReadonlyMap<string, Uint8Array | null>): Uint8Array {
  // The rewriter inflates nothing, so only the structural checks apply here, not the size limits.
  const directory = readCentralDirectory(original, { maxEntries: Number.MAX_SAFE_INTEGER, tooManyEntries: "" });
  const present = new Set(directory.entries.map((e) => e.name));
  for (const [name, content] of changes) {
    if (content && !present.has(name) && unsafeName(name)) throw new OfficePackageError(`Office package entry has an unsafe name: ${name}`);
  }

  const out = new Writer();
  const central: Uint8Array[] = [];
  const add = (entry: NewEntry) => {
    const offset = out.length;
    out.bytes(entry.local);
    out.bytes(entry.data);
    central.push(entry.central(offset));
  };

  for (const e of directory.entries) {
    const span = localSpan(original, e, directory.directoryOffset);
    if (changes.has(e.name)) {
      const content = changes.get(e.name);
      if (!content) continue;
      const at = e.localOffset;
      const localExtra = original.subarray(at + 30 + read16(original, at + 26), span.dataStart);
      add(deflatedEntry(content, e, localExtra, e.name));
      continue;
    }
    const offset = out.length;
    out.bytes(original.subarray(e.localOffset, span.end));
    central.push(movedRecord(e, offset));
  }
  for (const [name, content] of changes) {
    if (content && !present.has(name)) add(deflatedEntry(content, null, new Uint8Array(0), name));
  }

  const cdOffset = out.length;
  for (const c of central) out.bytes(c);
  const cdSize = out.length - cdOffset;
  const count = central.length;
  const zip64 = directory.zip64End || count >= U16_MAX || cdOffset >= U32_MAX || cdSize >= U32_MAX;
  if (zip64) {
    const recordAt = out.length;
    out.bytes(
      new Record()
        .u32(0x06064b50)
        .u64(44)
        .u16(45)
        .u16(45)
        .u32(0)
        .u32(0)
        .u64(count)
        .u64(count)
        .u64(cdSize)
        .u64(cdOffset)
        .done(),
    );
    out.bytes(new Record().u32(0x07064b50).u32(0).u64(recordAt).u32(1).done());
  }
  out.bytes(
    new Record()
      .u32(0x06054b50)
      .u16(0)
      .u16(0)
      .u16(Math.min(count, U16_MAX))
      .u16(Math.min(count, U16_MAX))
      .u32(Math.min(cdSize, U32_MAX))
      .u32(Math.min(cdOffset, U32_MAX))
      .u16(directory.comment.length)
      .raw(directory.comment)
      .done(),
  );
  return out.finish();
}
