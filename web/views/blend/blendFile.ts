// The .blend container: header, block list and SDNA, the structure catalogue every file carries, so that fields
// are read by name in place, whichever Blender version wrote them.
import { Decompress } from "fzstd";
import { InflateCapExceeded, inflateCapped } from "../../base/inflateCapped";
import { joinChunks } from "../../base/bytes";

export const BLEND_MAX_BYTES = 536_870_912;
export const BLEND_MAX_INFLATED = 1_073_741_824;

export class BlendError extends Error {}
export const blendFail = (key: string): never => {
  throw new BlendError(key);
};

export interface Block {
  code: string;
  sdna: number;
  address: bigint;
  offset: number;
  length: number;
  count: number;
  owner: number;
  index: number;
}

export interface Field {
  name: string;
  type: string;
  pointer: boolean;
  size: number;
  offset: number;
  count: number;
  dims: number[];
}

export interface Struct {
  name: string;
  size: number;
  fields: Map<string, Field>;
}

const SLICE = 65_536;

// zstd is fed in slices and abandoned as soon as its output passes the cap.
function unzstd(bytes: Uint8Array, cap: number): Uint8Array {
  const chunks: Uint8Array[] = [];
  let total = 0;
  const stream = new Decompress((chunk) => {
    total += chunk.byteLength;
    if (total > cap) throw new InflateCapExceeded();
    chunks.push(chunk);
  });
  for (let at = 0; at < bytes.byteLength; at += SLICE) {
    const end = Math.min(bytes.byteLength, at + SLICE);
    stream.push(bytes.subarray(at, end), end === bytes.byteLength);
  }
  return joinChunks(chunks, total);
}

export function decompressBlend(bytes: Uint8Array, cap = BLEND_MAX_INFLATED): Uint8Array {
  if (bytes.byteLength > BLEND_MAX_BYTES) blendFail("blendSizeLimit");
  const zstd = bytes[0] === 0x28 && bytes[1] === 0xb5 && bytes[2] === 0x2f && bytes[3] === 0xfd;
  const gzip = bytes[0] === 0x1f && bytes[1] === 0x8b;
  if (!zstd && !gzip) return bytes;
  try {
    return zstd ? unzstd(bytes, cap) : inflateCapped(bytes, cap, "gzip");
  } catch (e) {
    return blendFail(e instanceof InflateCapExceeded ? "blendSizeLimit" : "blendInvalid");
  }
}

const latin1 = new TextDecoder("latin1");
const utf8 = new TextDecoder("utf-8");

export class BlendFile {
  readonly view: DataView;
  readonly little: boolean;
  readonly pointerSize: number;
  readonly version: string;
  readonly blocks: Block[] = [];
  readonly structs: Struct[] = [];
  readonly structByName = new Map<string, Struct>();
  private byAddress = new Map<bigint, Block[]>();

  constructor(readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const head = latin1.decode(bytes.subarray(0, 17));
    if (bytes.byteLength < 12 || !head.startsWith("BLENDER")) blendFail("blendInvalid");
    let at: number;
    let newer = false;
    let versionText: string;
    if (head[7] === "_" || head[7] === "-") {
      this.pointerSize = head[7] === "_" ? 4 : 8;
      this.little = head[8] === "v";
      versionText = head.slice(9, 12);
      at = 12;
    } else {
      if (head.slice(7, 9) !== "17" || head[9] !== "-" || head.slice(10, 12) !== "01") blendFail("blendUnsupported");
      newer = true;
      this.pointerSize = 8;
      this.little = head[12] === "v";
      versionText = head.slice(13, 17);
      at = 17;
    }
    if (!/^\d+$/.test(versionText)) blendFail("blendInvalid");
    const v = Number(versionText);
    this.version = `${Math.floor(v / 100)}.${v % 100}`;

    const headerSize = newer ? 32 : this.pointerSize === 4 ? 20 : 24;
    let owner = -1;
    while (at + headerSize <= bytes.byteLength) {
      const code = latin1.decode(bytes.subarray(at, at + 4)).replace(/\0+$/, "");
      let length: number, address: bigint, sdna: number, count: number;
      if (newer) {
        sdna = this.view.getInt32(at + 4, this.little);
        address = this.view.getBigUint64(at + 8, this.little);
        const len = this.view.getBigInt64(at + 16, this.little);
        if (len < 0n || len > BigInt(Number.MAX_SAFE_INTEGER)) blendFail("blendInvalid");
        length = Number(len);
        count = Number(this.view.getBigUint64(at + 24, this.little));
      } else {
        length = this.view.getInt32(at + 4, this.little);
        address = this.pointerSize === 4 ? BigInt(this.view.getUint32(at + 8, this.little)) : this.view.getBigUint64(at + 8, this.little);
        sdna = this.view.getInt32(at + 8 + this.pointerSize, this.little);
        count = this.view.getInt32(at + 12 + this.pointerSize, this.little);
      }
      if (code === "ENDB") break;
      const offset = at + headerSize;
      if (length < 0 || offset + length > bytes.byteLength) blendFail("blendInvalid");
      const index = this.blocks.length;
      if (code !== "DATA") owner = index;
      const block: Block = { code, sdna, address, offset, length, count, owner: code === "DATA" && owner >= 0 ? owner : index, index };
      this.blocks.push(block);
      const list = this.byAddress.get(address);
      if (list) list.push(block);
      else this.byAddress.set(address, [block]);
      at = offset + length;
    }
    const dna = this.blocks.find((b) => b.code === "DNA1");
    if (!dna) blendFail("blendInvalid");
    this.readSdna(dna!);
    if (!this.structs.length) blendFail("blendInvalid");
  }

  private readSdna(block: Block) {
    const { bytes, view, little } = this;
    const end = block.offset + block.length;
    let at = block.offset;
    const align = () => {
      at = block.offset + Math.ceil((at - block.offset) / 4) * 4;
    };
    const marker = (name: string) => {
      align();
      if (at + 4 > end || latin1.decode(bytes.subarray(at, at + 4)) !== name) blendFail("blendInvalid");
      at += 4;
    };
    const int = () => {
      if (at + 4 > end) blendFail("blendInvalid");
      const v = view.getInt32(at, little);
      at += 4;
      return v;
    };
    const short = () => {
      if (at + 2 > end) blendFail("blendInvalid");
      const v = view.getInt16(at, little);
      at += 2;
      return v;
    };
    const strings = () => {
      const n = int();
      const out: string[] = [];
      for (let i = 0; i < n; i++) {
        let z = at;
        while (z < end && bytes[z] !== 0) z++;
        if (z >= end) blendFail("blendInvalid");
        out.push(latin1.decode(bytes.subarray(at, z)));
        at = z + 1;
      }
      return out;
    };
    marker("SDNA");
    marker("NAME");
    const names = strings();
    marker("TYPE");
    const types = strings();
    marker("TLEN");
    const lengths = types.map(() => short());
    marker("STRC");
    const n = int();
    for (let s = 0; s < n; s++) {
      const typeIndex = short();
      const fieldCount = short();
      const fields = new Map<string, Field>();
      let offset = 0;
      for (let f = 0; f < fieldCount; f++) {
        const type = types[short()];
        const raw = names[short()];
        if (type === undefined || raw === undefined) blendFail("blendInvalid");
        const pointer = raw.startsWith("*") || raw.startsWith("(*");
        const dims = [...raw.matchAll(/\[(\d+)\]/g)].map((m) => Number(m[1]));
        const count = dims.reduce((a, b) => a * b, 1);
        const bare = raw.replace(/\[\d+\]/g, "").replace(/^[(*]+/, "").replace(/\)\(.*\)$/, "").replace(/\)$/, "");
        const size = (pointer ? this.pointerSize : lengths[types.indexOf(type)]) * count;
        if (!fields.has(bare)) fields.set(bare, { name: bare, type, pointer, size, offset, count, dims });
        offset += size;
      }
      const name = types[typeIndex];
      const struct: Struct = { name, size: lengths[typeIndex], fields };
      this.structs.push(struct);
      this.structByName.set(name, struct);
    }
  }

  struct(name: string): Struct {
    const s = this.structByName.get(name);
    if (!s) blendFail("blendUnsupported");
    return s!;
  }

  // The block a pointer names; where several share its address, the one of the same owner, else the first
  // after the pointer, else the last.
  blockAt(address: bigint, from?: { owner: number; position: number }): Block | null {
    if (address === 0n) return null;
    const list = this.byAddress.get(address);
    if (!list) return null;
    if (list.length === 1 || !from) return list[0];
    return list.find((b) => b.owner === from.owner) ?? list.find((b) => b.offset > from.position) ?? list[list.length - 1];
  }

  blockOf(position: number): Block | undefined {
    let lo = 0;
    let hi = this.blocks.length - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const b = this.blocks[mid];
      if (position < b.offset) hi = mid - 1;
      else if (position >= b.offset + b.length) lo = mid + 1;
      else return b;
    }
    return undefined;
  }

  record(block: Block, i = 0, structName?: string): BlendRecord | null {
    const struct = structName ? this.struct(structName) : this.structs[block.sdna];
    if (!struct) return null;
    const offset = block.offset + i * struct.size;
    if (offset + struct.size > block.offset + block.length) return null;
    return new BlendRecord(this, struct, offset, block);
  }

  text(offset: number, max: number): string {
    let z = offset;
    const end = Math.min(this.bytes.byteLength, offset + max);
    while (z < end && this.bytes[z] !== 0) z++;
    return utf8.decode(this.bytes.subarray(offset, z));
  }
}

const SCALAR_TYPES = new Set(["float", "double", "int", "int32_t", "uint", "uint32_t", "short", "int16_t", "ushort", "uint16_t", "char", "uchar", "uint8_t", "int8_t", "int64_t", "uint64_t"]);

export class BlendRecord {
  constructor(
    readonly file: BlendFile,
    readonly struct: Struct,
    readonly offset: number,
    readonly block: Block,
  ) {}

  has(name: string): boolean {
    return this.struct.fields.has(name);
  }

  field(name: string): Field {
    const f = this.struct.fields.get(name);
    if (!f) throw new BlendError(`blendField:${this.struct.name}.${name}`);
    return f;
  }

  private scalar(type: string, at: number): number {
    const { view, little } = this.file;
    switch (type) {
      case "float":
        return view.getFloat32(at, little);
      case "double":
        return view.getFloat64(at, little);
      case "int":
      case "int32_t":
        return view.getInt32(at, little);
      case "uint":
      case "uint32_t":
        return view.getUint32(at, little);
      case "short":
      case "int16_t":
        return view.getInt16(at, little);
      case "ushort":
      case "uint16_t":
        return view.getUint16(at, little);
      case "char":
      case "uchar":
      case "uint8_t":
        return view.getUint8(at);
      case "int8_t":
        return view.getInt8(at);
      case "int64_t":
        return Number(view.getBigInt64(at, little));
      case "uint64_t":
        return Number(view.getBigUint64(at, little));
      default:
        return blendFail(`blendType:${type}`);
    }
  }

  private scalarBySize(f: Field, at: number): number {
    const { view, little } = this.file;
    const size = f.size / f.count;
    if (SCALAR_TYPES.has(f.type)) return this.scalar(f.type, at);
    if (size === 4) return view.getInt32(at, little);
    if (size === 2) return view.getInt16(at, little);
    if (size === 1) return view.getUint8(at);
    return blendFail(`blendType:${f.type}`);
  }

  num(name: string, i = 0): number {
    const f = this.field(name);
    const each = f.size / f.count;
    return this.scalarBySize(f, this.offset + f.offset + i * each);
  }

  // The field `name` of the i-th record of this kind counted from this one (0 is this record), the field
  // looked up once: for arrays of records a million long. The caller keeps i within the block.
  column(name: string): (i: number) => number {
    const f = this.field(name);
    const base = this.offset + f.offset;
    const stride = this.struct.size;
    const { view, little } = this.file;
    const size = f.size / f.count;
    const known = SCALAR_TYPES.has(f.type);
    if (f.type === "int" || f.type === "int32_t" || (!known && size === 4)) return (i) => view.getInt32(base + i * stride, little);
    if (f.type === "short" || f.type === "int16_t" || (!known && size === 2)) return (i) => view.getInt16(base + i * stride, little);
    if (f.type === "char" || f.type === "uchar" || f.type === "uint8_t" || (!known && size === 1)) return (i) => view.getUint8(base + i * stride);
    return (i) => this.scalarBySize(f, base + i * stride);
  }

  nums(name: string): number[] {
    const f = this.field(name);
    return Array.from({ length: f.count }, (_, i) => this.num(name, i));
  }

  str(name: string): string {
    const f = this.field(name);
    return this.file.text(this.offset + f.offset, f.size);
  }

  pointer(name: string, i = 0): bigint {
    const f = this.field(name);
    const at = this.offset + f.offset + i * this.file.pointerSize;
    const { view, little } = this.file;
    return this.file.pointerSize === 4 ? BigInt(view.getUint32(at, little)) : view.getBigUint64(at, little);
  }

  // The block a pointer field names.
  target(name: string, i = 0): Block | null {
    const position = this.offset + this.field(name).offset + i * this.file.pointerSize;
    return this.file.blockAt(this.pointer(name, i), { owner: this.block.owner, position });
  }

  // The structure a pointer field names (its i-th element), typed by the field or by the block.
  follow(name: string, element = 0, structName?: string): BlendRecord | null {
    const block = this.target(name);
    if (!block) return null;
    const f = this.field(name);
    const type = structName ?? (this.file.structByName.has(f.type) ? f.type : undefined);
    return this.file.record(block, element, type);
  }

  // A nested structure field.
  sub(name: string): BlendRecord {
    const f = this.field(name);
    const struct = this.file.structByName.get(f.type);
    if (!struct) return blendFail("blendUnsupported");
    return new BlendRecord(this.file, struct, this.offset + f.offset, this.block);
  }

  // The elements of a ListBase field ({first, last}), each a structure linked by "next", to a bounded length.
  list(name: string, structName?: string, max = 100_000): BlendRecord[] {
    const base = this.sub(name);
    const out: BlendRecord[] = [];
    let block = base.target("first");
    const seen = new Set<number>();
    while (block && out.length < max && !seen.has(block.index)) {
      seen.add(block.index);
      const rec = this.file.record(block, 0, structName);
      if (!rec) break;
      out.push(rec);
      block = rec.has("next") ? rec.target("next") : null;
    }
    return out;
  }
}
