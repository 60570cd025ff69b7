import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { largestRawPreview, scanJpegStream } from "./rawPreview";
import { cdrContainerKind, largestCdrPreview } from "./cdrPreview";
import { readPsdComposite } from "./psdComposite";

const FIXTURES = path.resolve(__dirname, "../../../tests/fixtures/images");
const fixture = (name: string) => new Uint8Array(readFileSync(path.join(FIXTURES, name)));

function jpegStarts(b: Uint8Array): number[] {
  const out: number[] = [];
  for (let i = 0; i + 2 < b.length; i++) if (b[i] === 0xff && b[i + 1] === 0xd8 && b[i + 2] === 0xff) out.push(i);
  return out;
}

describe("camera RAW previews", () => {
  it("reads each embedded stream's frame and size", () => {
    const b = fixture("two-previews.dng");
    const streams = jpegStarts(b)
      .map((start) => scanJpegStream(b, start))
      .filter((s) => s !== null)
      .map((s) => [s.frameMarker, s.width, s.height]);
    expect(streams).toEqual([
      [0xc0, 160, 120],
      // Quality 5 needs 16-bit quantisation tables, which makes cjpeg write an extended sequential frame.
      [0xc1, 6000, 4000],
    ]);
  });

  it.each([
    ["two-previews.dng", 6000, 4000],
    ["progressive.nef", 160, 120],
    ["cut.arw", 160, 120],
    ["lossless.cr2", null, null],
    ["with-composite.psd", null, null],
  ])("%s shows a preview of %s x %s", (name, width, height) => {
    const b = fixture(name);
    const range = largestRawPreview(b);
    if (width === null) {
      expect(range).toBeNull();
      return;
    }
    expect(range).not.toBeNull();
    const stream = scanJpegStream(b, range!.start);
    expect([stream?.width, stream?.height, stream?.end]).toEqual([width, height, range!.end]);
    expect([b[range!.end - 2], b[range!.end - 1]]).toEqual([0xff, 0xd9]);
  });

  it("takes no stream cut before its end marker, and survives broken lengths", () => {
    const b = fixture("two-previews.dng");
    const big = jpegStarts(b)[1];
    const end = scanJpegStream(b, big)!.end;
    expect(scanJpegStream(b.slice(0, end - 1), big)).toBeNull();
    expect(scanJpegStream(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x01]), 0)).toBeNull();
    expect(largestRawPreview(new Uint8Array([0xff, 0xd8, 0xff]))).toBeNull();
  });
});

describe("CorelDRAW previews", () => {
  it.each([
    ["previews.cdr", "zip"],
    ["riff.cdr", "riff"],
    ["photo-400x300.png", "unknown"],
  ])("%s is a %s container", (name, kind) => {
    expect(cdrContainerKind(fixture(name))).toBe(kind);
  });

  it("takes the largest picture of the package", async () => {
    const blob = await largestCdrPreview(fixture("previews.cdr"));
    expect(blob?.type).toBe("image/png");
    expect(blob!.size).toBeGreaterThan(150_000);
  });

  it("finds nothing in a package of XML", async () => {
    expect(await largestCdrPreview(fixture("xml-only.cdr"))).toBeNull();
  });

  it("drops an entry that inflates past the cap and keeps the honest one", async () => {
    const blob = await largestCdrPreview(fixture("bomb.cdr"));
    expect(blob!.size).toBeLessThan(20_000);
  });

  it("rejects bytes that are no archive", async () => {
    await expect(largestCdrPreview(new Uint8Array([0x50, 0x4b, 1, 2]))).rejects.toBeTruthy();
  });
});

describe("PSD composite", () => {
  const copy = (b: Uint8Array) => b.slice().buffer;
  it("reads the composite image only", () => {
    const composite = readPsdComposite(copy(fixture("with-composite.psd")));
    if (!("pixels" in composite)) throw new Error("expected pixels without OffscreenCanvas");
    const { width, height, data } = composite.pixels;
    expect([width, height]).toEqual([400, 300]);
    // Gold top left, sea green elsewhere.
    expect([...data.subarray(0, 3)]).toEqual([255, 215, 0]);
    const last = (width * height - 1) * 4;
    expect([...data.subarray(last, last + 3)]).toEqual([46, 139, 87]);
  });

  it("says so when the document holds no composite", () => {
    expect(() => readPsdComposite(copy(fixture("no-composite.psd")))).toThrow("no-composite");
  });
});
