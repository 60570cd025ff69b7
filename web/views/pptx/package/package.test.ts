import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import { defaultMetafileConverter, extractEmfPlusBitmap } from "./emfPlus";
import { listPptxMedia } from "./media";
import { escapeCdata, needsSanitizing, relativePath, renderCopy, sanitizePptxPackage } from "./sanitize";
import { readPackage } from "../../../office/package/read";
import { resolvePartTarget } from "../../../office/package/partPath";
import { readCentralDirectory } from "../../../office/package/zipDirectory";

// EMF and EMF+ records, little-endian, as a writer lays them out.
function rec32(type: number, body: Uint8Array): Uint8Array {
  const out = new Uint8Array(8 + body.length);
  const v = new DataView(out.buffer);
  v.setUint32(0, type, true);
  v.setUint32(4, out.length, true);
  out.set(body, 8);
  return out;
}
function plusRec(type: number, flags: number, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const v = new DataView(out.buffer);
  v.setUint16(0, type, true);
  v.setUint16(2, flags, true);
  v.setUint32(4, out.length, true);
  v.setUint32(8, data.length, true);
  out.set(data, 12);
  return out;
}
interface Img {
  w: number;
  h: number;
  stride?: number;
  format?: number;
  bitmapType?: number;
  pixels?: number[];
}
function imageData({ w, h, stride, format = 0x26200a, bitmapType = 0, pixels }: Img): Uint8Array {
  const bpp = format === 0x21808 ? 3 : 4;
  const s = stride ?? w * bpp;
  const px = pixels ?? Array.from({ length: Math.abs(s) * h }, (_, i) => (i % 4 === 3 ? 255 : 10));
  const out = new Uint8Array(28 + px.length);
  const v = new DataView(out.buffer);
  v.setUint32(4, 1, true);
  v.setInt32(8, w, true);
  v.setInt32(12, h, true);
  v.setInt32(16, s, true);
  v.setUint32(20, format, true);
  v.setUint32(24, bitmapType, true);
  out.set(px, 28);
  return out;
}
const concat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let o = 0;
  for (const p of parts) out.set(p, o), (o += p.length);
  return out;
};
function emf(...plus: Uint8Array[]): Uint8Array {
  const stream = concat(...plus);
  const body = new Uint8Array(8 + stream.length);
  const v = new DataView(body.buffer);
  v.setUint32(0, stream.length + 4, true);
  v.setUint32(4, 0x2b464d45, true);
  body.set(stream, 8);
  return concat(rec32(1, new Uint8Array(80)), rec32(70, body), rec32(14, new Uint8Array(12)));
}
const object = (id: number, img: Img, extra = 0) => plusRec(0x4008, (5 << 8) | id | extra, imageData(img));
const draw = (id: number, type = 0x401a) => plusRec(type, id, new Uint8Array(20));

describe("extractEmfPlusBitmap", () => {
  it.each([
    ["one ARGB bitmap drawn once", emf(object(1, { w: 2, h: 1 }), draw(1)), [2, 1]],
    ["drawn with DrawImagePoints", emf(object(1, { w: 1, h: 1 }), draw(1, 0x401b)), [1, 1]],
    ["24-bit rows padded to 8 bytes", emf(object(0, { w: 2, h: 2, stride: 8, format: 0x21808 }), draw(0)), [2, 2]],
    ["two bitmap objects", emf(object(1, { w: 1, h: 1 }), object(2, { w: 1, h: 1 }), draw(1)), null],
    ["one object drawn twice", emf(object(1, { w: 1, h: 1 }), draw(1), draw(1)), null],
    ["drawn id holds no bitmap", emf(object(1, { w: 1, h: 1 }), draw(2)), null],
    ["continued object", emf(object(1, { w: 1, h: 1 }, 0x8000), draw(1)), null],
    ["compressed bitmap", emf(object(1, { w: 1, h: 1, bitmapType: 1 }), draw(1)), null],
    ["stride shorter than a row", emf(object(1, { w: 4, h: 1, stride: 8 }), draw(1)), null],
    ["100,000 × 100,000", emf(object(1, { w: 100000, h: 100000, pixels: [1, 2, 3, 4] }), draw(1)), null],
    ["rows past the data", emf(object(1, { w: 2, h: 8, pixels: [1, 2, 3, 4] }), draw(1)), null],
    ["unknown pixel format", emf(object(1, { w: 1, h: 1, format: 0x30101 }), draw(1)), null],
  ] as const)("%s", (_n, bytes, size) => {
    const b = extractEmfPlusBitmap(bytes);
    expect(b ? [b.width, b.height] : null).toEqual(size);
  });

  it("refuses bogus record sizes", () => {
    const good = emf(object(1, { w: 1, h: 1 }), draw(1));
    const zero = good.slice();
    new DataView(zero.buffer).setUint32(4, 0, true);
    const past = good.slice();
    new DataView(past.buffer).setUint32(4, 1 << 30, true);
    const plusPast = emf(object(1, { w: 1, h: 1 }), draw(1));
    new DataView(plusPast.buffer).setUint32(88 + 16 + 4, 1 << 30, true);
    for (const b of [zero, past, plusPast]) expect(extractEmfPlusBitmap(b)).toBeNull();
  });

  it("reads BGRA, bottom-up rows, and undoes premultiplied alpha", () => {
    // two rows of one pixel; negative stride puts the first stored row at the bottom
    const pixels = [30, 20, 10, 255, 64, 32, 128, 128];
    const b = extractEmfPlusBitmap(emf(object(1, { w: 1, h: 2, stride: -4, format: 0xe200b, pixels }), draw(1)))!;
    expect(Array.from(b.rgba)).toEqual([255, 64, 128, 128, 10, 20, 30, 255]);
  });

  it("gives RGB formats full alpha", () => {
    const b = extractEmfPlusBitmap(emf(object(1, { w: 1, h: 1, format: 0x22009, pixels: [1, 2, 3, 0] }), draw(1)))!;
    expect(Array.from(b.rgba)).toEqual([3, 2, 1, 255]);
  });
});

async function pkg(files: Record<string, string | Uint8Array>): Promise<Uint8Array> {
  const zip = new JSZip();
  for (const [n, d] of Object.entries(files)) zip.file(n, d);
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}
const TYPES = (overrides: string, defaults = '<Default Extension="xml" ContentType="application/xml"/>') =>
  `<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">${defaults}${overrides}</Types>`;
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
const stubConverter = async (bytes: Uint8Array, kind: "emf" | "wmf") => (kind === "emf" && extractEmfPlusBitmap(bytes) ? PNG : null);

describe("sanitizePptxPackage", () => {
  it("drops overrides of parts that do not exist", async () => {
    const bytes = await pkg({
      "[Content_Types].xml": TYPES('<Override PartName="/ppt/slides/slide1.xml" ContentType="x"/><Override PartName="/ppt/slides/slide9.xml" ContentType="x"/>'),
      "ppt/slides/slide1.xml": "<p:sld/>",
    });
    const r = await sanitizePptxPackage(bytes, stubConverter);
    expect([r.removed, r.convertedMetafiles]).toEqual([1, 0]);
    const types = await (await JSZip.loadAsync(r.buf)).file("[Content_Types].xml")!.async("string");
    expect(types).toContain("slide1.xml");
    expect(types).not.toContain("slide9.xml");
  });

  it("turns a bitmap-only EMF into a PNG beside an existing name and points the relationships at it", async () => {
    const bytes = await pkg({
      "[Content_Types].xml": TYPES('<Override PartName="/ppt/slides/slide1.xml" ContentType="x"/>', '<Default Extension="emf" ContentType="image/x-emf"/>'),
      "ppt/slides/slide1.xml": "<p:sld/>",
      "ppt/slides/_rels/slide1.xml.rels": `<Relationships><Relationship Id="rId2" Type="http://x/image" Target='../media/image1.emf'/><Relationship Id="rId3" Type="http://x/image" Target="../media/image2.wmf"/><Relationship Id="rId4" Type="http://x/hyperlink" Target="../media/image1.emf" TargetMode="External"/></Relationships>`,
      "ppt/_rels/presentation.xml.rels": `<Relationships><Relationship Id="rId9" Target="/ppt/media/image1.emf"/></Relationships>`,
      "ppt/media/image1.emf": emf(object(1, { w: 1, h: 1 }), draw(1)),
      "ppt/media/image1.png": PNG,
      "ppt/media/image2.wmf": new Uint8Array([1, 2, 3]),
      "ppt/media/image3.emf": emf(object(1, { w: 1, h: 1 }), draw(1), draw(1)),
    });
    const r = await sanitizePptxPackage(bytes, stubConverter);
    expect([r.removed, r.convertedMetafiles]).toEqual([0, 1]);
    const zip = await JSZip.loadAsync(r.buf);
    expect(Object.keys(zip.files).filter((n) => n.startsWith("ppt/media/") && !zip.files[n].dir).sort()).toEqual(["ppt/media/image1.png", "ppt/media/image1.vesk-1.png", "ppt/media/image2.wmf", "ppt/media/image3.emf"]);
    const rels = await zip.file("ppt/slides/_rels/slide1.xml.rels")!.async("string");
    expect(rels).toContain(`Target='../media/image1.vesk-1.png'`);
    expect(rels).toContain(`Target="../media/image2.wmf"`);
    expect(rels).toContain(`Target="../media/image1.emf" TargetMode="External"`);
    expect(await zip.file("ppt/_rels/presentation.xml.rels")!.async("string")).toContain('Target="media/image1.vesk-1.png"');
    expect(await zip.file("[Content_Types].xml")!.async("string")).toContain('<Default Extension="png" ContentType="image/png"/></Types>');
    // stored, not deflated: writing it costs no deflate pass
    expect(readCentralDirectory(r.buf, { maxEntries: 100, tooManyEntries: "" }).entries.every((e) => e.method === 0)).toBe(true);
  });

  it("answers the same bytes when nothing changes or the package is not a ZIP", async () => {
    const bytes = await pkg({ "[Content_Types].xml": TYPES(""), "ppt/x.xml": "<a/>" });
    for (const b of [bytes, new Uint8Array([1, 2, 3])]) {
      const r = await sanitizePptxPackage(b, stubConverter);
      expect(r).toEqual({ buf: b, removed: 0, convertedMetafiles: 0 });
      expect(r.buf).toBe(b);
    }
  });

  // The view renders a package as it is when this says no: it must say yes wherever the sanitiser changes something.
  it.each([
    ["every override's part present", { "[Content_Types].xml": TYPES('<Override PartName="/ppt/slides/slide1.xml" ContentType="x"/>'), "ppt/slides/slide1.xml": "<p:sld/>" }, false],
    ["an override of a missing part", { "[Content_Types].xml": TYPES('<Override PartName="/ppt/slides/slide9.xml" ContentType="x"/>'), "ppt/x.xml": "<a/>" }, true],
    ["an override without a leading slash", { "[Content_Types].xml": TYPES("<Override PartName='ppt/x.xml' ContentType='x'/>"), "ppt/x.xml": "<a/>" }, false],
    ["an EMF picture", { "[Content_Types].xml": TYPES(""), "ppt/media/image1.EMF": new Uint8Array([1]) }, true],
    ["a WMF picture", { "[Content_Types].xml": TYPES(""), "ppt/media/image1.wmf": new Uint8Array([1]) }, true],
    ["an EMF outside the media folder", { "[Content_Types].xml": TYPES(""), "docProps/thumb.emf": new Uint8Array([1]) }, false],
    ["no content types", { "ppt/x.xml": "<a/>" }, false],
  ])("needsSanitizing: %s", async (_label, files, expected) => {
    const bytes = await pkg(files);
    expect(needsSanitizing(readPackage(bytes))).toBe(expected);
    const r = await sanitizePptxPackage(bytes, async () => PNG);
    if (!expected) expect(r.buf).toBe(bytes);
  });

  it("never converts a WMF with the default converter", async () => {
    expect(await defaultMetafileConverter(new Uint8Array(64), "wmf")).toBeNull();
  });
});

describe("relationship targets", () => {
  it.each([
    ["ppt/slides", "../media/a.emf", "ppt/media/a.emf"],
    ["ppt/slides", "/ppt/media/a.emf", "ppt/media/a.emf"],
    ["ppt/slides", "..\\media\\.\\a.emf", "ppt/media/a.emf"],
    ["ppt", "../../a.emf", null],
    ["ppt/slides", "http://x/a.emf", null],
  ])("%s + %s", (folder, target, expected) => {
    expect(resolvePartTarget(folder, target)).toBe(expected);
  });
  it.each([
    ["ppt/slides", "ppt/media/a.png", "../media/a.png"],
    ["ppt", "ppt/media/a.png", "media/a.png"],
    ["", "ppt/media/a.png", "ppt/media/a.png"],
  ])("from %s to %s", (folder, to, expected) => {
    expect(relativePath(folder, to)).toBe(expected);
  });
});

describe("render copy", () => {
  it("writes CDATA sections as escaped text so a run's markup stays text", async () => {
    expect(escapeCdata(`<a:t><![CDATA[<img src=x onerror="alert(1)">&]]></a:t>`)).toBe(`<a:t>&lt;img src=x onerror="alert(1)"&gt;&amp;</a:t>`);
    const bytes = await pkg({ "ppt/slides/slide1.xml": `<a:t><![CDATA[<b>x</b>]]></a:t>`, "docProps/app.xml": "<![CDATA[<b>]]>" });
    const zip = await JSZip.loadAsync(await renderCopy(bytes));
    expect(await zip.file("ppt/slides/slide1.xml")!.async("string")).toBe("<a:t>&lt;b&gt;x&lt;/b&gt;</a:t>");
    expect(await zip.file("docProps/app.xml")!.async("string")).toBe("<![CDATA[<b>]]>");
  });

  // A stored package without any CDATA is answered as it came; any other goes through the rewrite, so a
  // compressed section the byte search cannot see is still escaped.
  it.each([
    ["stored, no CDATA", "STORE", `<a:t>plain</a:t>`, `<a:t>plain</a:t>`],
    ["stored, CDATA in a slide", "STORE", `<a:t><![CDATA[<b>x</b>]]></a:t>`, "<a:t>&lt;b&gt;x&lt;/b&gt;</a:t>"],
    // The comment's "<![CDAT" lets the compressor write the section's opening as a back-reference, so the
    // opening does not stand in the compressed bytes.
    ["compressed, CDATA in a slide", "DEFLATE", `<!--<![CDAT--><a:t><![CDATA[<b>x</b>]]></a:t>`, "<!--<![CDAT--><a:t>&lt;b&gt;x&lt;/b&gt;</a:t>"],
    ["compressed, no CDATA", "DEFLATE", `<a:t>plain</a:t>`, `<a:t>plain</a:t>`],
  ] as const)("%s", async (_label, compression, slide, expected) => {
    const zip = new JSZip();
    zip.file("ppt/slides/slide1.xml", slide + "x".repeat(200));
    const bytes = await zip.generateAsync({ type: "uint8array", compression });
    if (compression === "DEFLATE" && slide !== expected) expect(new TextDecoder("latin1").decode(bytes)).not.toContain("<![CDATA[");
    const out = await renderCopy(bytes);
    const back = await JSZip.loadAsync(out);
    expect(await back.file("ppt/slides/slide1.xml")!.async("string")).toBe(expected + "x".repeat(200));
    if (compression === "STORE" && slide === expected) expect(out).toEqual(bytes);
  });
});

describe("media", () => {
  it("lists pictures in natural order", async () => {
    const bytes = await pkg({ "ppt/media/image10.png": PNG, "ppt/media/image2.JPG": PNG, "ppt/media/image1.emf": PNG, "ppt/media/movie.mp4": PNG });
    expect(listPptxMedia(bytes).map((m) => [m.name, m.blob.type])).toEqual([["image2.JPG", "image/jpeg"], ["image10.png", "image/png"]]);
  });
});
