import fs from "node:fs";
import path from "node:path";
import { gzipSync } from "fflate";
import * as THREE from "three";
import { afterEach, describe, expect, it, vi } from "vitest";
import { decodePrefiltered, environmentTexture, loadPrefiltered } from "./prefilteredEnvironment";

const envmap = path.join(__dirname, "..", "..", "..", "assets", "envmap");
const shipped = () => new Uint8Array(fs.readFileSync(path.join(envmap, "prefiltered.bin.gz")));

// An uncompressed file of the given header and `halves` half floats.
function file(width: number, height: number, halves = width * height * 4, magic = "VPE1"): Uint8Array {
  const out = new Uint8Array(12 + halves * 2);
  out.set(new TextEncoder().encode(magic), 0);
  const view = new DataView(out.buffer);
  view.setUint32(4, width, true);
  view.setUint32(8, height, true);
  return out;
}

describe("the shipped environment", () => {
  it("has the renderer's layout for the faces it was made from, and only finite values", () => {
    const faceWidth = fs.readFileSync(path.join(envmap, "posx.png")).readUInt32BE(16);
    const p = decodePrefiltered(shipped());
    expect(p.height).toBe(4 * faceWidth);
    expect(p.width).toBe(3 * Math.max(faceWidth, 112));
    expect(p.data.length).toBe(p.width * p.height * 4);
    // Half floats with every exponent bit set are infinities or NaN.
    expect(p.data.some((h) => (h & 0x7c00) === 0x7c00)).toBe(false);
    expect(p.data.some((h) => h !== 0)).toBe(true);
  });

  it("becomes a texture the renderer takes as its own lighting layout", () => {
    const t = environmentTexture(decodePrefiltered(shipped()));
    expect(t.mapping).toBe(THREE.CubeUVReflectionMapping);
    expect(t.type).toBe(THREE.HalfFloatType);
    expect(t.colorSpace).toBe(THREE.LinearSRGBColorSpace);
    expect([t.generateMipmaps, t.minFilter, t.magFilter, t.flipY]).toEqual([false, THREE.LinearFilter, THREE.LinearFilter, false]);
    expect(t.image.height).toBe(256);
    expect(t.version).toBeGreaterThan(0);
  });
});

describe("decodePrefiltered", () => {
  it("reads plain and gzipped files alike", () => {
    const plain = file(336, 256);
    plain[12] = 7;
    for (const input of [plain, gzipSync(plain)]) {
      const p = decodePrefiltered(input);
      expect([p.width, p.height, p.data.length, p.data[0]]).toEqual([336, 256, 336 * 256 * 4, 7]);
    }
  });

  it.each([
    ["empty", new Uint8Array(0)],
    ["wrong magic", file(336, 256, 336 * 256 * 4, "VPE0")],
    ["truncated data", file(336, 256, 336 * 256 * 4 - 1)],
    ["trailing data", file(336, 256, 336 * 256 * 4 + 4)],
    ["width not the layout's", file(192, 256)],
    ["face not a power of two", file(336, 4 * 48)],
    ["face below the smallest", file(336, 32)],
    ["no size at all", file(0, 0)],
    ["broken gzip", gzipSync(file(336, 256)).subarray(0, 100)],
  ])("refuses %s", (_what, input) => {
    expect(() => decodePrefiltered(input)).toThrow();
  });
});

describe("loadPrefiltered", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("reads once, and tries again after a failed read", async () => {
    const good = () => Promise.resolve(new Response(shipped() as Uint8Array<ArrayBuffer>));
    const fetcher = vi.fn().mockImplementationOnce(() => Promise.resolve(new Response("", { status: 404 }))).mockImplementation(good);
    vi.stubGlobal("fetch", fetcher);
    await expect(loadPrefiltered()).rejects.toThrow("404");
    const first = await loadPrefiltered();
    const second = await loadPrefiltered();
    expect(second).toBe(first);
    expect(fetcher).toHaveBeenCalledTimes(2);
  });
});
