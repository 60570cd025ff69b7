import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import * as CFB from "cfb";
import { describe, expect, it } from "vitest";
import { CompoundFileError, readCompoundStreams } from "./compoundStreams";

const fixture = (name: string) => new Uint8Array(readFileSync(resolve(__dirname, "../../../tests/fixtures/office", name)));

// Root-level streams as cfb reads them.
function cfbStreams(bytes: Uint8Array): Map<string, Uint8Array> {
  const c = CFB.read(bytes, { type: "array" });
  const root = c.FullPaths[0];
  const out = new Map<string, Uint8Array>();
  c.FileIndex.forEach((e, i) => {
    if (e.type === 2 && c.FullPaths[i] === root + e.name) out.set(e.name, Uint8Array.from(e.content as ArrayLike<number>));
  });
  return out;
}

function written(streams: Record<string, Uint8Array>): Uint8Array {
  const c = CFB.utils.cfb_new();
  for (const [name, data] of Object.entries(streams)) CFB.utils.cfb_add(c, "/" + name, data);
  return new Uint8Array(CFB.write(c, { type: "array" }) as number[]);
}

const pattern = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + (i >> 8)) & 0xff);

describe("compound file streams read from the sector tables", () => {
  it.each([
    ["a LibreOffice .xls", fixture("sheets/features.xls")],
    ["a LibreOffice .doc", fixture("word-rich.doc")],
    ["mini and regular streams, one at the cut-off size", written({ Small: pattern(100), Edge: pattern(4096), Big: pattern(70_000), Empty: new Uint8Array(0), "Sub/Inner": pattern(10) })],
  ])("%s: the same root streams, byte for byte, as cfb", (_, bytes) => {
    const ours = readCompoundStreams(bytes);
    const theirs = cfbStreams(bytes);
    expect([...ours.names].sort()).toEqual([...theirs.keys()].sort());
    for (const [name, data] of theirs) expect(ours.read(name)).toEqual(data);
    expect(ours.read(ours.names[0].toLowerCase())).toEqual(theirs.get(ours.names[0]));
    expect(ours.read("Inner")).toBeNull();
  });

  // Broken tables in a file holding one 70,000-byte stream (regular sectors, chained through the FAT).
  const good = written({ Big: pattern(70_000) });
  const u32 = (b: Uint8Array, at: number, v: number) => new DataView(b.buffer).setUint32(at, v, true);
  const fatAt = (b: Uint8Array) => (new DataView(b.buffer).getUint32(0x4c, true) + 1) * 512;
  const bigStart = (b: Uint8Array) => {
    const dir = (new DataView(b.buffer).getUint32(0x30, true) + 1) * 512;
    for (let at = dir; at < dir + 512; at += 128) if (b[at] === 0x42 && b[at + 66] === 2) return new DataView(b.buffer).getUint32(at + 116, true);
    throw new Error("no stream");
  };
  it.each([
    ["a chain that loops back on itself", (b: Uint8Array) => u32(b, fatAt(b) + (bigStart(b) + 3) * 4, bigStart(b))],
    ["a chain pointing past the file", (b: Uint8Array) => u32(b, fatAt(b) + (bigStart(b) + 3) * 4, 0x00ffffff)],
    ["a chain ending early", (b: Uint8Array) => u32(b, fatAt(b) + (bigStart(b) + 3) * 4, 0xfffffffe)],
    ["a FAT declared larger than the file", (b: Uint8Array) => u32(b, 0x2c, 1_000_000)],
    ["an unknown sector size", (b: Uint8Array) => new DataView(b.buffer).setUint16(0x1e, 10, true)],
  ])("refuses %s", (_, breakIt) => {
    const bytes = good.slice();
    breakIt(bytes);
    expect(() => readCompoundStreams(bytes).read("Big")).toThrow(CompoundFileError);
  });

  it("refuses a file cut short inside a stream", () => {
    expect(() => readCompoundStreams(good.subarray(0, good.length - 20_000)).read("Big")).toThrow(CompoundFileError);
  });
});
