// @vitest-environment node
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { Glyph, parse } from "opentype.js";
import { cutCadFont } from "../../../tools/page-build/cadFont.mjs";
import { exposeAllCodePoints, patchGlyphBounds } from "./glyphBounds";

describe("the CAD face as the viewer library reads it", () => {
  const bytes = cutCadFont(join(__dirname, "../../../node_modules/.cache/vesk-cad-font"));
  patchGlyphBounds(Glyph);
  const font = exposeAllCodePoints(parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer));
  // The library's own character map: each glyph under its `unicode`.
  const charMap = new Map<string, { xMin: number; xMax: number; yMin: number; yMax: number; path: unknown }>();
  for (const glyph of Object.values<{ unicode?: number }>(font.glyphs.glyphs)) {
    if (glyph && typeof glyph === "object" && glyph.unicode !== undefined) charMap.set(String.fromCodePoint(glyph.unicode), glyph as never);
  }

  it.each(["一", "面", "A", "°", "∅"])("has %s with finite bounds", (ch) => {
    const glyph = charMap.get(ch);
    expect(glyph).toBeDefined();
    for (const v of [glyph!.xMin, glyph!.xMax, glyph!.yMin, glyph!.yMax]) expect(Number.isFinite(v)).toBe(true);
    expect(glyph!.xMax).toBeGreaterThan(glyph!.xMin);
  });

  it("keeps bounds a glyph is given", () => {
    const g = Object.create(Glyph.prototype) as { xMin: number };
    g.xMin = 7;
    expect(g.xMin).toBe(7);
  });
}, 60_000);
