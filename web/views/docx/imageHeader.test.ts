// @vitest-environment node
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { declaredPixels, isOversizedPicture } from "./imageHeader";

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
