// A typed array with a fill count, doubled when an append does not fit, trimmed at the end.
type Typed = Float32Array | Uint32Array | Uint8Array;
type Ctor<T extends Typed> = { new (n: number): T };

export class GrowableArray<T extends Typed> {
  array: T;
  length = 0;
  constructor(
    private readonly ctor: Ctor<T>,
    capacity: number,
  ) {
    this.array = new ctor(Math.max(1, Math.floor(capacity)));
  }
  reserve(extra: number): void {
    const needed = this.length + extra;
    if (needed <= this.array.length) return;
    const next = new this.ctor(Math.max(2 * this.array.length, needed));
    next.set(this.array.subarray(0, this.length) as never);
    this.array = next;
  }
  push(v: number): void {
    if (this.length === this.array.length) this.reserve(1);
    this.array[this.length++] = v;
  }
  // The filled part: a copy when more than an eighth would be wasted, else a view of it.
  finish(): T {
    const filled = this.array.subarray(0, this.length) as T;
    if (this.array.length - this.length > this.array.length / 8) return filled.slice() as T;
    return filled;
  }
}

export interface Bounds {
  min: [number, number, number];
  max: [number, number, number];
}

export function emptyBounds(): Bounds {
  return { min: [Infinity, Infinity, Infinity], max: [-Infinity, -Infinity, -Infinity] };
}

export function boundsOf(positions: Float32Array, count = positions.length): Bounds {
  const b = emptyBounds();
  for (let i = 0; i + 2 < count; i += 3) {
    for (let a = 0; a < 3; a++) {
      const v = positions[i + a]!;
      if (v < b.min[a]!) b.min[a] = v;
      if (v > b.max[a]!) b.max[a] = v;
    }
  }
  return b;
}

export function unionBounds(a: Bounds, b: Bounds): Bounds {
  return {
    min: [Math.min(a.min[0], b.min[0]), Math.min(a.min[1], b.min[1]), Math.min(a.min[2], b.min[2])],
    max: [Math.max(a.max[0], b.max[0]), Math.max(a.max[1], b.max[1]), Math.max(a.max[2], b.max[2])],
  };
}

export interface ModelPart {
  positions: Float32Array;
  index?: Uint32Array;
  colors?: Uint8Array;
  bounds: Bounds;
  triangles: number;
}

export interface LargeModelParts {
  parts: ModelPart[];
  bounds: Bounds;
  triangles: number;
}

export const INVALID = "model3dInvalid";
export const READ_FAILED = "model3dReadFailed";

// A parser fed chunk by chunk, in file order.
export interface StreamParser {
  push(chunk: Uint8Array): void;
  finish(): LargeModelParts;
}
