import { describe, expect, it } from "vitest";
import type { LargeModelParts, StreamParser } from "./growable";
import { parserFor } from "./parsers";
import { PLY_HEADER_MAX_BYTES } from "./plyStream";
import { BinaryStlStream } from "./stlStream";

const enc = (s: string) => new TextEncoder().encode(s);

function binaryStl(triangles: number[][], declared = triangles.length): Uint8Array {
  const out = new Uint8Array(84 + 50 * triangles.length);
  const v = new DataView(out.buffer);
  v.setUint32(80, declared, true);
  triangles.forEach((t, i) => t.forEach((x, k) => v.setFloat32(84 + i * 50 + 12 + k * 4, x, true)));
  return out;
}

function binaryPly(bigEndian: boolean): Uint8Array {
  const header = enc(
    `ply\nformat ${bigEndian ? "binary_big_endian" : "binary_little_endian"} 1.0\ncomment made by hand\n` +
      "element vertex 4\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n" +
      "element face 1\nproperty list uchar int vertex_indices\nend_header\n",
  );
  const body = new DataView(new ArrayBuffer(4 * 15 + 1 + 16));
  const le = !bigEndian;
  const verts = [[0, 0, 0, 255, 0, 0], [2, 0, 0, 0, 255, 0], [2, 3, 0, 0, 0, 255], [0, 3, 1, 9, 9, 9]];
  let at = 0;
  for (const [x, y, z, r, g, b] of verts) {
    body.setFloat32(at, x!, le); body.setFloat32(at + 4, y!, le); body.setFloat32(at + 8, z!, le);
    body.setUint8(at + 12, r!); body.setUint8(at + 13, g!); body.setUint8(at + 14, b!);
    at += 15;
  }
  body.setUint8(at, 4);
  [0, 1, 2, 3].forEach((i, k) => body.setInt32(at + 1 + k * 4, i, le));
  const out = new Uint8Array(header.length + body.byteLength);
  out.set(header);
  out.set(new Uint8Array(body.buffer), header.length);
  return out;
}

function parse(format: string, bytes: Uint8Array, cuts: number[] = [], make?: () => StreamParser): LargeModelParts {
  const parser = make ? make() : parserFor(format, bytes.length);
  let from = 0;
  for (const cut of [...cuts, bytes.length]) {
    parser.push(bytes.slice(from, cut));
    from = cut;
  }
  return parser.finish();
}

// Plain arrays, to compare results however the file was cut.
function plain(r: LargeModelParts) {
  return {
    triangles: r.triangles,
    bounds: r.bounds,
    parts: r.parts.map((p) => ({
      positions: [...p.positions],
      index: p.index ? [...p.index] : null,
      colors: p.colors ? [...p.colors] : null,
      triangles: p.triangles,
    })),
  };
}

// The same result whatever offset the file is cut at, and read a byte at a time.
function sameAtEveryCut(format: string, bytes: Uint8Array, make?: () => StreamParser) {
  const whole = plain(parse(format, bytes, [], make));
  for (let k = 1; k < bytes.length; k++) expect(plain(parse(format, bytes, [k], make)), `cut at ${k}`).toEqual(whole);
  expect(plain(parse(format, bytes, Array.from({ length: bytes.length - 1 }, (_, i) => i + 1), make))).toEqual(whole);
  return whole;
}

const TRIS = [
  [0, 0, 0, 1, 0, 0, 0, 1, 0],
  [0, 0, 1, 1, 0, 1, 0, 1, 1],
  [5, 5, 5, 6, 5, 5, 5, 6, -2],
];

describe("large model parsers, cut at every offset", () => {
  it("binary STL: parts of at most the part size, overall bounds", () => {
    const r = sameAtEveryCut("stl", binaryStl(TRIS), () => new BinaryStlStream(2));
    expect(r.triangles).toBe(3);
    expect(r.parts.map((p) => p.triangles)).toEqual([2, 1]);
    expect(r.bounds).toEqual({ min: [0, 0, -2], max: [6, 6, 5] });
    expect(r.parts[1]!.positions).toEqual(TRIS[2]);
  });

  it("ASCII STL: vertex lines in whole triangles", () => {
    const text = "solid s\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\r\n   vertex 0 1.5e1 0\n  endloop\n endfacet\n vertex 9 9 9\nendsolid s";
    const r = sameAtEveryCut("stl", enc(text));
    expect(r.triangles).toBe(1);
    expect(r.parts[0]!.positions).toEqual([0, 0, 0, 1, 0, 0, 0, 15, 0]);
  });

  it("OBJ: negative indices, slashed corners as a fan, other lines skipped", () => {
    const text = "# c\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\ng x\nusemtl m\nf 1/1/1 2/1/1 3/1/1 4/1/1\nf -3 -2 -1\n";
    const r = sameAtEveryCut("obj", enc(text));
    expect(r.parts[0]!.index).toEqual([0, 1, 2, 0, 2, 3, 1, 2, 3]);
    expect(r.triangles).toBe(3);
    expect(r.bounds).toEqual({ min: [0, 0, 0], max: [1, 1, 0] });
  });

  it("OBJ: a face may name a vertex that comes later", () => {
    const r = parse("obj", enc("f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0"));
    expect([...r.parts[0]!.index!]).toEqual([0, 1, 2]);
  });

  it("PLY, ASCII", () => {
    const text =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nproperty float confidence\n" +
      "element face 1\nproperty list uchar int vertex_index\nend_header\n0 0 0 1\n\n1 0 0 1\n0 1 2 1\n3 0 1 2\n";
    const r = sameAtEveryCut("ply", enc(text));
    expect(r.parts[0]!.positions).toEqual([0, 0, 0, 1, 0, 0, 0, 1, 2]);
    expect(r.parts[0]!.index).toEqual([0, 1, 2]);
    expect(r.parts[0]!.colors).toBeNull();
  });

  it.each([false, true])("PLY, binary (big-endian %s) with uchar colours", (be) => {
    const r = sameAtEveryCut("ply", binaryPly(be));
    expect(r.parts[0]!.index).toEqual([0, 1, 2, 0, 2, 3]);
    expect(r.parts[0]!.colors).toEqual([255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9]);
    expect(r.bounds).toEqual({ min: [0, 0, 0], max: [2, 3, 1] });
  });
});

describe("refused content", () => {
  const plyHead = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
  it.each([
    ["stl", "declared count does not match: read as ASCII, no vertex lines", binaryStl(TRIS, 7).subarray(0, 84 + 50 * 3)],
    ["stl", "a vertex that is not a number", enc("solid\nvertex 1 2 x\nendsolid")],
    ["stl", "empty", enc("")],
    ["obj", "no face", enc("v 0 0 0\nv 1 0 0\n")],
    ["obj", "no vertex", enc("f 1 2 3\n")],
    ["obj", "an index past the vertices", enc("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n")],
    ["obj", "a negative index before the first vertex", enc("v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n")],
    ["ply", "a point cloud", enc(plyHead + "end_header\n0 0 0\n1 0 0\n0 1 0\n")],
    ["ply", "an index past the vertices", enc(plyHead + "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n")],
    ["ply", "fewer rows than announced", enc(plyHead + "element face 2\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")],
    ["ply", "no vertices", enc("ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nend_header\n")],
    ["ply", "an unknown type", enc("ply\nformat ascii 1.0\nelement vertex 1\nproperty quad x\nend_header\n")],
    ["ply", "not a PLY", enc("plyx\nformat ascii 1.0\nend_header\n")],
    ["ply", "no format", enc("ply\nelement vertex 1\nproperty float x\nend_header\n")],
    ["ply", "a header past 64 KiB", enc("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n" + "comment padding\n".repeat(PLY_HEADER_MAX_BYTES / 16) + "end_header\n")],
    ["ply", "a list count past the data", enc(plyHead + "element face 1\nproperty list uint int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n4000000000 0 1 2\n")],
  ])("%s: %s", (format, _why, bytes) => {
    expect(() => parse(format, bytes as Uint8Array)).toThrow("model3dInvalid");
  });

  it("a binary PLY list count past the data stops at once instead of waiting for the rest", () => {
    const head = enc(plyHead.replace("ascii", "binary_little_endian") + "element face 1\nproperty list uint int vertex_indices\nend_header\n");
    const body = new DataView(new ArrayBuffer(36 + 4));
    body.setUint32(36, 0xffffffff, true);
    const parser = parserFor("ply", 1e9);
    parser.push(head);
    expect(() => parser.push(new Uint8Array(body.buffer))).toThrow("model3dInvalid");
  });
});
