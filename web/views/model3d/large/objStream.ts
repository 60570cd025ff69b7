// OBJ while it streams: vertices and faces (as triangle fans); everything else is skipped.
import { ByteScanner, LineCutter, isBlank } from "./byteScanner";
import { GrowableArray, INVALID, boundsOf, type LargeModelParts, type StreamParser } from "./growable";

export class ObjStream implements StreamParser {
  private positions: GrowableArray<Float32Array>;
  private index: GrowableArray<Uint32Array>;
  private vertices = 0;
  private bad = false;
  private readonly lines: LineCutter;
  private corners: number[] = [];
  private maxIndex = -1;

  constructor(size: number) {
    this.positions = new GrowableArray(Float32Array, Math.max(9, size / 60));
    this.index = new GrowableArray(Uint32Array, Math.max(9, size / 30));
    this.lines = new LineCutter((bytes, start, end) => this.line(bytes, start, end));
  }

  push(chunk: Uint8Array): void {
    this.lines.push(chunk);
  }

  private line(bytes: Uint8Array, start: number, end: number): void {
    const s = new ByteScanner(bytes, end);
    s.pos = start;
    s.skipBlanks();
    const c = bytes[s.pos];
    // Only "v" and "f" followed by a blank: not vt, vn, vp or a keyword alone on its line.
    if (s.pos + 1 >= end || !isBlank(bytes[s.pos + 1]!)) return;
    if (c === 0x76) {
      s.pos += 2;
      this.positions.reserve(3);
      for (let k = 0; k < 3; k++) {
        const v = s.number();
        this.positions.push(Number.isNaN(v) ? 0 : v);
      }
      this.vertices++;
    } else if (c === 0x66) {
      s.pos += 2;
      const corners = this.corners;
      corners.length = 0;
      for (;;) {
        s.skipBlanks();
        if (s.atEnd()) break;
        const v = s.number();
        if (Number.isNaN(v)) break;
        // A negative index counts back from the vertices read so far; a positive one may name a later vertex,
        // so it is checked against the final count.
        const i = v < 0 ? this.vertices + v : v - 1;
        if (i < 0 || !Number.isInteger(i)) this.bad = true;
        if (i > this.maxIndex) this.maxIndex = i;
        corners.push(i);
        s.skipWord();
      }
      if (corners.length < 3) return;
      this.index.reserve((corners.length - 2) * 3);
      for (let k = 1; k + 1 < corners.length; k++) {
        this.index.push(corners[0]!);
        this.index.push(corners[k]!);
        this.index.push(corners[k + 1]!);
      }
    }
  }

  finish(): LargeModelParts {
    this.lines.finish();
    if (this.vertices === 0 || this.index.length === 0 || this.bad || this.maxIndex >= this.vertices) throw new Error(INVALID);
    const positions = this.positions.finish();
    const index = this.index.finish();
    const bounds = boundsOf(positions);
    const triangles = index.length / 3;
    return { parts: [{ positions, index, bounds, triangles }], bounds, triangles };
  }
}
