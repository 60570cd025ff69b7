// opentype.js gives TrueType glyphs their bounds when their outline is read, but never CFF ones: the
// viewer library reads xMin..yMax of every character it lays out, and with the CFF face of Noto Sans CJK
// would place every single-line text at NaN. Glyphs without bounds of their own get them from their outline.

const BOUNDS = ["xMin", "xMax", "yMin", "yMax"] as const;

interface GlyphLike {
  getMetrics(): Record<(typeof BOUNDS)[number], number>;
}

export function patchGlyphBounds(Glyph: { prototype: object }): void {
  for (const name of BOUNDS) {
    if (Object.getOwnPropertyDescriptor(Glyph.prototype, name)) continue;
    Object.defineProperty(Glyph.prototype, name, {
      configurable: true,
      get(this: GlyphLike) {
        return this.getMetrics()[name];
      },
      // A glyph that is given its bounds keeps them as its own.
      set(this: object, value: number) {
        Object.defineProperty(this, name, { value, writable: true, configurable: true, enumerable: true });
      },
    });
  }
}

interface FontLike {
  glyphs: { length: number; get(i: number): { unicode?: number; unicodes?: number[] }; glyphs: Record<string, unknown> };
}

// The viewer library maps characters through each glyph's first code point only. A glyph that stands for
// several (the CJK face draws 一 and the radical ⼀ alike) would leave its other characters to the "?"
// placeholder; each further code point gets an entry of its own that shares the glyph.
export function exposeAllCodePoints<T>(font: T): T {
  const f = font as unknown as FontLike;
  for (let i = 0; i < f.glyphs.length; i += 1) {
    const glyph = f.glyphs.get(i);
    const codes = glyph?.unicodes ?? [];
    for (const code of codes) {
      if (code === glyph.unicode) continue;
      f.glyphs.glyphs[`u${code}`] = Object.create(glyph, { unicode: { value: code, enumerable: true } });
    }
  }
  return font;
}
