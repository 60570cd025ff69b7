import { describe, expect, it } from "vitest";
import { declaredSize, pictureTooLarge } from "./pictureSize";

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
    ["png within the limit", png(8_192, 8_192), 8_192, 8_192, false],
    ["gif", gif(640, 480), 640, 480, false],
    ["bmp stored top-down", bmp(9_000, -9_000), 9_000, 9_000, true],
    ["jpeg after an APP0 segment", jpeg(65_000, 65_000), 65_000, 65_000, true],
    ["webp extended", webpX(16_383, 16_383), 16_383, 16_383, true],
  ])("%s", (_n, bytes, width, height, tooLarge) => {
    expect(declaredSize(bytes)).toEqual({ width, height });
    expect(pictureTooLarge(bytes)).toBe(tooLarge);
  });

  it("an unknown or cut header is not refused on a guess", () => {
    expect(declaredSize(new Uint8Array([1, 2, 3]))).toBeNull();
    expect(pictureTooLarge(new Uint8Array([0xff, 0xd8, 0xff]))).toBe(false);
  });
});
