// @vitest-environment node
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { Glyph, parse } from "opentype.js";
import { cutCadFont } from "../../../tools/page-build/cadFont.mjs";
import { LAZY_FACE, patchGlyphBounds, withCharTable } from "./glyphBounds";

interface Commands {
  commands: { type: string; x?: number; y?: number }[];
}
interface CharGlyph {
  xMin: number;
  xMax: number;
  yMin: number;
  yMax: number;
  advanceWidth: number;
  path: Commands;
}
interface Face {
  glyphs: { glyphs: Record<string, { unicode?: number; unicodes?: number[] }> };
  charToGlyph(ch: string): CharGlyph;
  charToGlyphIndex(ch: string): number;
  getKerningValue(a: number, b: number): number;
}

describe("the CAD face as the viewer library reads it", () => {
  const bytes = cutCadFont(join(__dirname, "../../../node_modules/.cache/vesk-cad-font"));
  const buffer = () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  patchGlyphBounds(Glyph);
  const font = withCharTable(parse(buffer(), LAZY_FACE) as unknown as Face);
  // What the lazy view must agree with: the face read in full.
  const full = parse(buffer()) as unknown as Face;
  // The library's own character map: each glyph under its `unicode`.
  const charMap = new Map<string, CharGlyph>();
  for (const glyph of Object.values(font.glyphs.glyphs)) {
    if (glyph && typeof glyph === "object" && glyph.unicode !== undefined) charMap.set(String.fromCodePoint(glyph.unicode), glyph as never);
  }

  // ⼀ (U+2F00) shares the glyph of 一: mapped only through a glyph's further code points.
  it.each(["一", "面", "A", "°", "∅", "⼀"])("has %s with finite bounds and the outline of the full face", (ch) => {
    const glyph = charMap.get(ch);
    expect(glyph).toBeDefined();
    for (const v of [glyph!.xMin, glyph!.xMax, glyph!.yMin, glyph!.yMax]) expect(Number.isFinite(v)).toBe(true);
    expect(glyph!.xMax).toBeGreaterThan(glyph!.xMin);
    const whole = full.charToGlyph(ch);
    expect(glyph!.advanceWidth).toBe(whole.advanceWidth);
    expect(glyph!.path.commands).toEqual(whole.path.commands);
    expect([glyph!.xMin, glyph!.xMax, glyph!.yMin, glyph!.yMax]).toEqual([whole.xMin, whole.xMax, whole.yMin, whole.yMax]);
  });

  it("maps every character the full face maps", () => {
    const fullChars = new Set<number>();
    for (const g of Object.values(full.glyphs.glyphs)) for (const u of g.unicodes ?? []) fullChars.add(u);
    const lazyChars = new Set([...charMap.keys()].map((c) => c.codePointAt(0)));
    expect([...fullChars].filter((u) => !lazyChars.has(u))).toEqual([]);
  });

  it.each([
    ["A", "V"],
    ["T", "o"],
    ["一", "二"],
  ])("kerns %s%s as the full face does", (a, b) => {
    expect(font.getKerningValue(font.charToGlyphIndex(a), font.charToGlyphIndex(b))).toBe(full.getKerningValue(full.charToGlyphIndex(a), full.charToGlyphIndex(b)));
  });

  it("keeps bounds a glyph is given", () => {
    const g = Object.create(Glyph.prototype) as { xMin: number };
    g.xMin = 7;
    expect(g.xMin).toBe(7);
  });
}, 120_000);
