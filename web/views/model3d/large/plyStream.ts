// PLY while it streams (ASCII, binary little- and big-endian): vertex positions and colours, faces as
// triangle fans; other elements and properties are read past.
import { ByteScanner, isBlank } from "./byteScanner";
import { GrowableArray, INVALID, boundsOf, type LargeModelParts, type StreamParser } from "./growable";

export const PLY_HEADER_MAX_BYTES = 65_536;
// A list longer than this, or a row that waits for more than this many bytes, is refused: faces have a
// handful of corners, and a count past the data must not make the stream hold the rest of the file.
const MAX_LIST_ITEMS = 1_000_000;
const MAX_CARRY_BYTES = 16 * 1024 * 1024;

const TYPES: Record<string, { size: number; kind: "i" | "u" | "f" }> = {
  char: { size: 1, kind: "i" }, int8: { size: 1, kind: "i" },
  uchar: { size: 1, kind: "u" }, uint8: { size: 1, kind: "u" },
  short: { size: 2, kind: "i" }, int16: { size: 2, kind: "i" },
  ushort: { size: 2, kind: "u" }, uint16: { size: 2, kind: "u" },
  int: { size: 4, kind: "i" }, int32: { size: 4, kind: "i" },
  uint: { size: 4, kind: "u" }, uint32: { size: 4, kind: "u" },
  float: { size: 4, kind: "f" }, float32: { size: 4, kind: "f" },
  double: { size: 8, kind: "f" }, float64: { size: 8, kind: "f" },
};

interface Property {
  name: string;
  type: string;
  countType?: string; // a list's count type
}

interface Element {
  name: string;
  count: number;
  props: Property[];
}

interface Header {
  format: "ascii" | "le" | "be";
  elements: Element[];
  bodyStart: number;
}

export function parsePlyHeader(text: string, bodyStart: number): Header {
  const lines = text.split(/\r?\n/);
  if (lines[0]?.trim() !== "ply") throw new Error(INVALID);
  let format: string | null = null;
  const elements: Element[] = [];
  for (const line of lines.slice(1)) {
    const w = line.trim().split(/\s+/);
    if (w[0] === "format") format = w[1] ?? null;
    else if (w[0] === "element") {
      const count = Number(w[2]);
      if (!w[1] || !Number.isInteger(count) || count < 0) throw new Error(INVALID);
      elements.push({ name: w[1], count, props: [] });
    } else if (w[0] === "property") {
      const el = elements.at(-1);
      if (!el) throw new Error(INVALID);
      if (w[1] === "list") {
        if (!w[2] || !TYPES[w[2]] || !w[3] || !TYPES[w[3]] || !w[4]) throw new Error(INVALID);
        el.props.push({ name: w[4], type: w[3], countType: w[2] });
      } else {
        if (!w[1] || !TYPES[w[1]] || !w[2]) throw new Error(INVALID);
        el.props.push({ name: w[2], type: w[1] });
      }
    } else if (w[0] === "end_header") break;
  }
  if (!format) throw new Error(INVALID);
  const vertex = elements.find((e) => e.name === "vertex");
  if (!vertex || vertex.count === 0 || !vertex.props.some((p) => p.name === "x" && !p.countType)) throw new Error(INVALID);
  return { format: format === "ascii" ? "ascii" : format === "binary_big_endian" ? "be" : "le", elements, bodyStart };
}

function headerEnd(bytes: Uint8Array): number {
  const marker = new TextEncoder().encode("end_header");
  outer: for (let i = 0; i + marker.length <= bytes.length; i++) {
    for (let k = 0; k < marker.length; k++) if (bytes[i + k] !== marker[k]) continue outer;
    const nl = bytes.indexOf(0x0a, i + marker.length);
    return nl < 0 ? -1 : nl + 1;
  }
  return -1;
}

export class PlyStream implements StreamParser {
  private head = new Uint8Array(0);
  private header: Header | null = null;
  private carry = new Uint8Array(0);
  private element = 0;
  private row = 0;
  private vertices = 0;
  private positions: GrowableArray<Float32Array>;
  private colors: GrowableArray<Uint8Array> | null = null;
  private index: GrowableArray<Uint32Array>;
  private maxIndex = -1;
  private values: number[] = [];

  constructor(size: number) {
    this.positions = new GrowableArray(Float32Array, Math.max(9, size / 12));
    this.index = new GrowableArray(Uint32Array, Math.max(9, size / 12));
  }

  push(chunk: Uint8Array): void {
    if (!this.header) {
      const joined = new Uint8Array(this.head.length + chunk.length);
      joined.set(this.head);
      joined.set(chunk, this.head.length);
      const end = headerEnd(joined.subarray(0, Math.min(joined.length, PLY_HEADER_MAX_BYTES + 1)));
      if (end < 0 || end > PLY_HEADER_MAX_BYTES) {
        if (joined.length > PLY_HEADER_MAX_BYTES) throw new Error(INVALID);
        this.head = joined;
        return;
      }
      this.header = parsePlyHeader(new TextDecoder().decode(joined.subarray(0, end)), end);
      const vertex = this.header.elements.find((e) => e.name === "vertex")!;
      if (["red", "green", "blue"].every((n) => vertex.props.some((p) => p.name === n && !p.countType))) {
        this.colors = new GrowableArray(Uint8Array, vertex.count * 3);
      }
      this.positions.reserve(vertex.count * 3);
      this.head = new Uint8Array(0);
      chunk = joined.subarray(end);
    }
    let bytes = chunk;
    if (this.carry.length) {
      bytes = new Uint8Array(this.carry.length + chunk.length);
      bytes.set(this.carry);
      bytes.set(chunk, this.carry.length);
    }
    const used = this.header.format === "ascii" ? this.ascii(bytes) : this.binary(bytes);
    this.carry = bytes.slice(used);
    if (this.carry.length > MAX_CARRY_BYTES) throw new Error(INVALID);
  }

  private get done(): boolean {
    return this.element >= this.header!.elements.length;
  }

  private skipEmpty(): void {
    const els = this.header!.elements;
    while (this.element < els.length && this.row >= els[this.element]!.count) {
      this.element++;
      this.row = 0;
    }
  }

  // One complete row's values (lists as their count followed by their items) has been read.
  private takeRow(): void {
    const el = this.header!.elements[this.element]!;
    const v = this.values;
    if (el.name === "vertex") {
      let at = 0;
      let x = 0, y = 0, z = 0, r = 0, g = 0, b = 0;
      for (const p of el.props) {
        if (p.countType) {
          at += 1 + v[at]!;
          continue;
        }
        const val = v[at++]!;
        const colour = TYPES[p.type]!.kind === "f" ? val * 255 : val;
        if (p.name === "x") x = val;
        else if (p.name === "y") y = val;
        else if (p.name === "z") z = val;
        else if (p.name === "red") r = colour;
        else if (p.name === "green") g = colour;
        else if (p.name === "blue") b = colour;
      }
      this.positions.push(x);
      this.positions.push(y);
      this.positions.push(z);
      if (this.colors) {
        this.colors.push(r);
        this.colors.push(g);
        this.colors.push(b);
      }
      this.vertices++;
    } else if (el.name === "face") {
      let at = 0;
      for (const p of el.props) {
        if (!p.countType) {
          at++;
          continue;
        }
        const n = v[at]!;
        if (p.name === "vertex_indices" || p.name === "vertex_index") {
          for (let k = 2; k < n; k++) {
            const a = v[at + 1]!, b = v[at + k]!, c = v[at + k + 1]!;
            this.index.push(a);
            this.index.push(b);
            this.index.push(c);
            const m = Math.max(a, b, c);
            if (m > this.maxIndex) this.maxIndex = m;
            if (Math.min(a, b, c) < 0) this.maxIndex = Infinity;
          }
        }
        at += 1 + n;
      }
    }
    this.row++;
    this.skipEmpty();
  }

  private binary(bytes: Uint8Array): number {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const little = this.header!.format === "le";
    const read = (type: string, at: number): number => {
      switch (type) {
        case "char": case "int8": return view.getInt8(at);
        case "uchar": case "uint8": return view.getUint8(at);
        case "short": case "int16": return view.getInt16(at, little);
        case "ushort": case "uint16": return view.getUint16(at, little);
        case "int": case "int32": return view.getInt32(at, little);
        case "uint": case "uint32": return view.getUint32(at, little);
        case "float": case "float32": return view.getFloat32(at, little);
        default: return view.getFloat64(at, little);
      }
    };
    let pos = 0;
    this.skipEmpty();
    while (!this.done) {
      const el = this.header!.elements[this.element]!;
      let at = pos;
      const values = this.values;
      values.length = 0;
      let complete = true;
      for (const p of el.props) {
        if (p.countType) {
          const cs = TYPES[p.countType]!.size;
          if (at + cs > bytes.length) {
            complete = false;
            break;
          }
          const n = read(p.countType, at);
          if (n > MAX_LIST_ITEMS) throw new Error(INVALID);
          at += cs;
          const is = TYPES[p.type]!.size;
          if (n < 0 || at + n * is > bytes.length) {
            complete = false;
            break;
          }
          values.push(n);
          for (let k = 0; k < n; k++) values.push(read(p.type, at + k * is));
          at += n * is;
        } else {
          const s = TYPES[p.type]!.size;
          if (at + s > bytes.length) {
            complete = false;
            break;
          }
          values.push(read(p.type, at));
          at += s;
        }
      }
      if (!complete) break;
      pos = at;
      this.takeRow();
    }
    return pos;
  }

  private ascii(bytes: Uint8Array): number {
    let pos = 0;
    this.skipEmpty();
    while (!this.done) {
      const nl = bytes.indexOf(0x0a, pos);
      if (nl < 0) break;
      this.asciiRow(bytes, pos, nl);
      pos = nl + 1;
    }
    return pos;
  }

  private asciiRow(bytes: Uint8Array, start: number, end: number): void {
    const s = new ByteScanner(bytes, end);
    s.pos = start;
    s.skipBlanks();
    if (s.atEnd()) return; // a blank line
    const el = this.header!.elements[this.element]!;
    const values = this.values;
    values.length = 0;
    const num = () => {
      const v = s.number();
      if (Number.isNaN(v)) throw new Error(INVALID);
      return v;
    };
    for (const p of el.props) {
      if (p.countType) {
        const n = num();
        if (!Number.isInteger(n) || n < 0 || n > MAX_LIST_ITEMS) throw new Error(INVALID);
        values.push(n);
        for (let k = 0; k < n; k++) values.push(num());
      } else values.push(num());
    }
    this.takeRow();
  }

  finish(): LargeModelParts {
    if (!this.header) throw new Error(INVALID);
    if (this.header.format === "ascii" && this.carry.length && !this.done) {
      const tail = this.carry;
      this.carry = new Uint8Array(0);
      let end = tail.length;
      while (end > 0 && isBlank(tail[end - 1]!)) end--;
      if (end > 0) this.asciiRow(tail, 0, tail.length);
    }
    if (!this.done || this.maxIndex >= this.vertices || this.index.length === 0) throw new Error(INVALID);
    const positions = this.positions.finish();
    const index = this.index.finish();
    const bounds = boundsOf(positions);
    const triangles = index.length / 3;
    const part = { positions, index, bounds, triangles, ...(this.colors ? { colors: this.colors.finish() } : {}) };
    return { parts: [part], bounds, triangles };
  }
}
