// The streaming parser of each large format.
import type { LargeModelParts, StreamParser } from "./growable";
import { ObjStream } from "./objStream";
import { PlyStream } from "./plyStream";
import { AsciiStlStream, BinaryStlStream, isBinaryStl } from "./stlStream";

// STL decides on its first 84 bytes whether it is binary.
class StlChooser implements StreamParser {
  private head: Uint8Array[] = [];
  private headBytes = 0;
  private inner: StreamParser | null = null;
  constructor(private readonly size: number) {}
  push(chunk: Uint8Array): void {
    if (this.inner) return this.inner.push(chunk);
    this.head.push(chunk);
    this.headBytes += chunk.byteLength;
    if (this.headBytes >= 84) this.choose();
  }
  private choose(): void {
    const joined = new Uint8Array(this.headBytes);
    let at = 0;
    for (const c of this.head) {
      joined.set(c, at);
      at += c.byteLength;
    }
    this.head = [];
    this.inner = isBinaryStl(joined, this.size) ? new BinaryStlStream() : new AsciiStlStream(this.size);
    this.inner.push(joined);
  }
  finish(): LargeModelParts {
    if (!this.inner) this.choose();
    return this.inner!.finish();
  }
}

export function parserFor(format: string, size: number): StreamParser {
  if (format === "obj") return new ObjStream(size);
  if (format === "ply") return new PlyStream(size);
  return new StlChooser(size);
}

