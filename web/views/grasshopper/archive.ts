// Grasshopper's binary archive: nested chunks of named, typed items, little-endian throughout.

export const GH_MAX_DEPTH = 64;

export type GhValue = boolean | number | string | Uint8Array | number[] | null;

export interface GhItem {
  name: string;
  index: number;
  type: number;
  value: GhValue;
}

export interface GhChunk {
  name: string;
  index: number;
  items: GhItem[];
  chunks: GhChunk[];
}

class Invalid extends Error {
  constructor() {
    super("ghInvalid");
  }
}

const utf8 = new TextDecoder("utf-8");

class Reader {
  private view: DataView;
  pos = 0;
  constructor(private bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  private need(n: number): number {
    if (n < 0 || this.pos + n > this.bytes.byteLength) throw new Invalid();
    const at = this.pos;
    this.pos += n;
    return at;
  }
  u8 = () => this.view.getUint8(this.need(1));
  i32 = () => this.view.getInt32(this.need(4), true);
  i64 = () => Number(this.view.getBigInt64(this.need(8), true));
  f32 = () => this.view.getFloat32(this.need(4), true);
  f64 = () => this.view.getFloat64(this.need(8), true);
  take(n: number): Uint8Array {
    const at = this.need(n);
    return this.bytes.subarray(at, at + n);
  }
  text(): string {
    let length = 0;
    for (let i = 0; ; i++) {
      if (i === 4) throw new Invalid();
      const b = this.u8();
      length |= (b & 0x7f) << (7 * i);
      if (!(b & 0x80)) break;
    }
    return utf8.decode(this.take(length));
  }
  guid(): string {
    const b = this.take(16);
    const h = (i: number) => b[i].toString(16).padStart(2, "0");
    const run = (list: number[]) => list.map(h).join("");
    return `${run([3, 2, 1, 0])}-${run([5, 4])}-${run([7, 6])}-${run([8, 9])}-${run([10, 11, 12, 13, 14, 15])}`;
  }
  list(n: number, read: () => number): number[] {
    const out: number[] = [];
    for (let i = 0; i < n; i++) out.push(read());
    return out;
  }
}

function readValue(r: Reader, type: number): GhValue {
  switch (type) {
    case 1:
      return r.u8() !== 0;
    case 2:
      return r.u8();
    case 3:
    case 36:
      return r.i32();
    case 4:
    case 8:
      return r.i64();
    case 5:
      return r.f32();
    case 6:
      return r.f64();
    case 7:
      r.take(16);
      return null;
    case 9:
      return r.guid();
    case 10:
      return r.text();
    case 20:
    case 37:
      return r.take(r.i32()).slice();
    case 21: {
      const n = r.i32();
      if (n < 0) throw new Invalid();
      return r.list(n, r.f64);
    }
    case 30:
    case 32:
      return r.list(2, r.i32);
    case 31:
    case 33:
      return r.list(2, r.f32);
    case 34:
      return r.list(4, r.i32);
    case 35:
      return r.list(4, r.f32);
    case 50:
    case 60:
      return r.list(2, r.f64);
    case 51:
      return r.list(3, r.f64);
    case 52:
    case 61:
      return r.list(4, r.f64);
    case 70:
    case 71:
      return r.list(6, r.f64);
    case 72:
      return r.list(9, r.f64);
    case 73:
      return r.list(16, r.f64);
    case 80:
      return r.list(3, r.i32);
    default:
      throw new Invalid();
  }
}

function readChunk(r: Reader, depth: number): GhChunk {
  if (depth > GH_MAX_DEPTH) throw new Invalid();
  const name = r.text();
  const index = r.i32();
  const itemCount = r.i32();
  const chunkCount = r.i32();
  if (itemCount < 0 || chunkCount < 0) throw new Invalid();
  const items: GhItem[] = [];
  for (let i = 0; i < itemCount; i++) {
    const itemName = r.text();
    const itemIndex = r.i32();
    const type = r.i32();
    items.push({ name: itemName, index: itemIndex, type, value: readValue(r, type) });
  }
  const chunks: GhChunk[] = [];
  for (let i = 0; i < chunkCount; i++) chunks.push(readChunk(r, depth + 1));
  return { name, index, items, chunks };
}

// The root chunk of an inflated archive; "ghInvalid" for anything that does not read.
export function readArchive(bytes: Uint8Array): GhChunk {
  try {
    const root = readChunk(new Reader(bytes), 0);
    if (root.name !== "Root") throw new Invalid();
    return root;
  } catch (e) {
    if (e instanceof Invalid || e instanceof RangeError) throw new Error("ghInvalid");
    throw e;
  }
}

export const child = (c: GhChunk | undefined, name: string): GhChunk | undefined => c?.chunks.find((k) => k.name === name);
export const children = (c: GhChunk | undefined, name: string): GhChunk[] => c?.chunks.filter((k) => k.name === name) ?? [];
export const value = (c: GhChunk | undefined, name: string): GhValue | undefined => c?.items.find((i) => i.name === name)?.value;
export const values = (c: GhChunk | undefined, name: string): GhValue[] => c?.items.filter((i) => i.name === name).map((i) => i.value) ?? [];
