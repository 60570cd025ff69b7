// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { declaredPixels, declaredSize, isOversizedPicture } from "./pictureSize";

const dir = mkdtempSync(path.join(tmpdir(), "vesk-image-header-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// A 7 x 5 picture written by ImageMagick in each format.
function picture(format: string): Uint8Array {
  const file = path.join(dir, `p.${format}`);
  execFileSync("/usr/bin/convert", ["-size", "7x5", "gradient:red-blue", ...(format === "webp" ? ["-define", "webp:lossless=true"] : []), file]);
  return new Uint8Array(readFileSync(file));
}

describe("declaredPixels", () => {
  it.each(["png", "jpg", "gif", "bmp", "webp"])("reads %s headers written by ImageMagick", (format) => {
    expect(declaredPixels(picture(format))).toBe(35);
  });

  it("reads lossy WebP headers too", () => {
    const file = path.join(dir, "lossy.webp");
    execFileSync("/usr/bin/convert", ["-size", "7x5", "gradient:red-blue", "-quality", "50", file]);
    expect(declaredPixels(new Uint8Array(readFileSync(file)))).toBe(35);
  });

  it("knows nothing of other formats or cut headers", () => {
    expect(declaredPixels(new TextEncoder().encode("<svg/>"))).toBeNull();
    expect(declaredPixels(picture("png").slice(0, 20))).toBeNull();
  });
});

describe("isOversizedPicture", () => {
  // Only the IHDR matters: a PNG of 8000 x 8000 is exactly 64 million pixels.
  const pngHeader = (w: number, h: number) => {
    const b = new Uint8Array(33);
    b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
    new DataView(b.buffer).setUint32(16, w);
    new DataView(b.buffer).setUint32(20, h);
    return b;
  };
  it.each([
    [8000, 8000, false],
    [8000, 8001, true],
    [10000, 10000, true],
  ])("%i x %i is oversized: %s", (w, h, oversized) => {
    expect(isOversizedPicture(pngHeader(w, h))).toBe(oversized);
  });
});

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >> 8) & 255];
const le32 = (n: number) => [...le16(n & 0xffff), ...le16(n >>> 16)];
const png = (w: number, h: number) => new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, ...be32(w), ...be32(h), 8, 2, 0, 0, 0]);
const gif = (w: number, h: number) => new Uint8Array([71, 73, 70, 56, 57, 97, ...le16(w), ...le16(h), 0, 0, 0]);
const bmp = (w: number, h: number) => new Uint8Array([66, 77, ...new Array(12).fill(0), 40, 0, 0, 0, ...le32(w), ...le32(h)]);
const jpeg = (w: number, h: number) => new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, h >> 8, h & 255, w >> 8, w & 255, 3, 0, 0, 0]);
const webpX = (w: number, h: number) =>
  new Uint8Array([82, 73, 70, 70, 0, 0, 0, 0, 87, 69, 66, 80, 86, 80, 56, 88, 10, 0, 0, 0, 0, 0, 0, 0, (w - 1) & 255, ((w - 1) >> 8) & 255, (w - 1) >> 16, (h - 1) & 255, ((h - 1) >> 8) & 255, (h - 1) >> 16]);

describe("declared picture sizes", () => {
  it.each([
    ["png", png(10_000, 10_000), 10_000, 10_000, true],
    ["png of exactly 64 megapixels", png(8_000, 8_000), 8_000, 8_000, false],
    ["gif", gif(640, 480), 640, 480, false],
    ["bmp stored top-down", bmp(9_000, -9_000), 9_000, 9_000, true],
    ["jpeg after an APP0 segment", jpeg(65_000, 65_000), 65_000, 65_000, true],
    ["webp extended", webpX(16_383, 16_383), 16_383, 16_383, true],
  ])("%s", (_n, bytes, width, height, tooLarge) => {
    expect(declaredSize(bytes)).toEqual({ width, height });
    expect(isOversizedPicture(bytes)).toBe(tooLarge);
  });

  it("an unknown or cut header is not refused on a guess", () => {
    expect(declaredSize(new Uint8Array([1, 2, 3]))).toBeNull();
    expect(isOversizedPicture(new Uint8Array([0xff, 0xd8, 0xff]))).toBe(false);
  });
});
