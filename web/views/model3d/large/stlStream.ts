// STL while it streams: binary STL record by record into parts of at most a million triangles; ASCII STL
// kept (up to a cap) and read at the end.
import { ByteScanner, LineCutter } from "./byteScanner";
import { GrowableArray, INVALID, emptyBounds, type Bounds, type LargeModelParts, type ModelPart, type StreamParser } from "./growable";

export const STL_PART_TRIANGLES = 1_000_000;
// ASCII STL is held whole until its end; beyond this it is refused rather than buffered without bound.
export const ASCII_STL_MAX_BYTES = 512 * 1024 * 1024;

export function isBinaryStl(head: Uint8Array, size: number): boolean {
  if (size < 84 || head.length < 84) return false;
  const n = new DataView(head.buffer, head.byteOffset, 84).getUint32(80, true);
  return 84 + 50 * n === size;
}

export class BinaryStlStream implements StreamParser {
  private header = new Uint8Array(84);
  private headerFill = 0;
  private total = -1;
  private read = 0;
  private carry = new Uint8Array(50);
  private carryFill = 0;
  private leftover = false;
  private parts: ModelPart[] = [];
  private current: Float32Array | null = null;
  private currentFill = 0;
  private currentBounds: Bounds = emptyBounds();
  private bounds: Bounds = emptyBounds();

  constructor(private readonly partTriangles = STL_PART_TRIANGLES) {}

  push(chunk: Uint8Array): void {
    let at = 0;
    if (this.headerFill < 84) {
      const take = Math.min(84 - this.headerFill, chunk.length);
      this.header.set(chunk.subarray(0, take), this.headerFill);
      this.headerFill += take;
      at = take;
      if (this.headerFill < 84) return;
      this.total = new DataView(this.header.buffer).getUint32(80, true);
    }
    if (this.carryFill > 0) {
      const take = Math.min(50 - this.carryFill, chunk.length - at);
      this.carry.set(chunk.subarray(at, at + take), this.carryFill);
      this.carryFill += take;
      at += take;
      if (this.carryFill < 50) return;
      this.record(new DataView(this.carry.buffer), 0);
      this.carryFill = 0;
    }
    const view = new DataView(chunk.buffer, chunk.byteOffset, chunk.byteLength);
    while (chunk.length - at >= 50) {
      this.record(view, at);
      at += 50;
    }
    if (at < chunk.length) {
      this.carry.set(chunk.subarray(at), 0);
      this.carryFill = chunk.length - at;
    }
  }

  private record(view: DataView, at: number): void {
    if (this.read >= this.total) {
      this.leftover = true;
      return;
    }
    if (!this.current) {
      const n = Math.min(this.partTriangles, this.total - this.read);
      this.current = new Float32Array(n * 9);
      this.currentFill = 0;
      this.currentBounds = emptyBounds();
    }
    const out = this.current;
    const b = this.currentBounds;
    for (let k = 0; k < 9; k++) {
      const v = view.getFloat32(at + 12 + k * 4, true);
      out[this.currentFill++] = v;
      const axis = k % 3;
      if (v < b.min[axis]!) b.min[axis] = v;
      if (v > b.max[axis]!) b.max[axis] = v;
    }
    this.read++;
    if (this.currentFill === out.length) this.closePart();
  }

  private closePart(): void {
    if (!this.current) return;
    const b = this.currentBounds;
    this.parts.push({ positions: this.current, bounds: b, triangles: this.current.length / 9 });
    for (let a = 0; a < 3; a++) {
      this.bounds.min[a] = Math.min(this.bounds.min[a]!, b.min[a]!);
      this.bounds.max[a] = Math.max(this.bounds.max[a]!, b.max[a]!);
    }
    this.current = null;
  }

  finish(): LargeModelParts {
    if (this.headerFill < 84 || this.read < this.total || this.carryFill > 0 || this.leftover || this.total === 0) {
      throw new Error(INVALID);
    }
    return { parts: this.parts, bounds: this.bounds, triangles: this.read };
  }
}

export class AsciiStlStream implements StreamParser {
  private positions: GrowableArray<Float32Array>;
  private bytes = 0;
  private readonly lines: LineCutter;
  private failed: string | null = null;

  constructor(size: number, private readonly maxBytes = ASCII_STL_MAX_BYTES) {
    this.positions = new GrowableArray(Float32Array, Math.max(9, size / 40));
    this.lines = new LineCutter((bytes, start, end) => this.line(bytes, start, end));
  }

  push(chunk: Uint8Array): void {
    this.bytes += chunk.length;
    if (this.bytes > this.maxBytes) throw new Error(INVALID);
    this.lines.push(chunk);
  }

  private line(bytes: Uint8Array, start: number, end: number): void {
    if (this.failed) return;
    const s = new ByteScanner(bytes, end);
    s.pos = start;
    if (!s.keyword("vertex")) return;
    this.positions.reserve(3);
    for (let k = 0; k < 3; k++) {
      const v = s.number();
      if (Number.isNaN(v)) {
        this.failed = INVALID;
        return;
      }
      this.positions.push(v);
    }
  }

  finish(): LargeModelParts {
    this.lines.finish();
    if (this.failed) throw new Error(this.failed);
    this.positions.length -= this.positions.length % 9;
    if (this.positions.length === 0) throw new Error(INVALID);
    const positions = this.positions.finish();
    const bounds = emptyBounds();
    for (let i = 0; i < positions.length; i++) {
      const a = i % 3;
      const v = positions[i]!;
      if (v < bounds.min[a]!) bounds.min[a] = v;
      if (v > bounds.max[a]!) bounds.max[a] = v;
    }
    const triangles = positions.length / 9;
    return { parts: [{ positions, bounds, triangles }], bounds, triangles };
  }
}
