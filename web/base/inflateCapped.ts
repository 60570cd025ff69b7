// Inflating with a cap that holds while inflating: the stream is fed in slices and abandoned as soon as its
// output passes the cap, so a small bomb never grows to its full size in memory.
import { Gunzip, Inflate } from "fflate";
import { joinChunks } from "./bytes";

// Deflate expands at most about 1032 to 1, and the library hands over each slice's output whole: 64 KiB slices
// hold at most about 66 MiB past the cap, while smaller ones make the stream several times slower.
const SLICE = 65_536;

export class InflateCapExceeded extends Error {
  constructor() {
    super("inflate cap exceeded");
  }
}

export function inflateCapped(bytes: Uint8Array, cap: number, format: "raw" | "gzip" = "raw"): Uint8Array {
  const chunks: Uint8Array[] = [];
  let total = 0;
  let ended = false;
  const onData = (chunk: Uint8Array, final: boolean) => {
    total += chunk.byteLength;
    if (total > cap) throw new InflateCapExceeded();
    chunks.push(chunk);
    if (final) ended = true;
  };
  const stream = format === "gzip" ? new Gunzip(onData) : new Inflate(onData);
  for (let at = 0; at < bytes.byteLength; at += SLICE) {
    const end = Math.min(bytes.byteLength, at + SLICE);
    stream.push(bytes.subarray(at, end), end === bytes.byteLength);
  }
  if (!bytes.byteLength) stream.push(new Uint8Array(0), true);
  if (!ended) throw new Error("truncated deflate stream");
  return joinChunks(chunks, total);
}
