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

interface LazyFace {
  glyphs: { length: number; get(index: number): GlyphLike & Record<string, unknown> };
  tables: { cmap?: { glyphIndexMap?: Record<string, number> } };
}

// Every property the viewer library and the PDF flattening read of a glyph, taken from the real glyph.
const GLYPH_READS = ["path", "advanceWidth", "leftSideBearing", "name", ...BOUNDS] as const;

export const LAZY_FACE = { lowMemory: true } as const;

// The viewer library builds its character map from every glyph of a face at construction, so a full parse
// of the CJK face copies all 65,535 outlines into arrays first: seconds in each fresh scene worker. The face
// is parsed with LAZY_FACE instead, and the library is handed a view of it whose glyph table holds one light
// stand-in per code point of the cmap (so a glyph drawing several characters, like 一 and the radical ⼀,
// serves each); a stand-in loads its glyph's outline only when a text draws it. The font's own methods
// (kerning, character lookup) still work on the real glyph set.
export function withCharTable<T>(font: T): T {
  const face = font as unknown as LazyFace;
  const glyphOf = (standIn: { index: number }) => face.glyphs.get(standIn.index);
  const proto: PropertyDescriptorMap = {
    getMetrics: {
      value(this: { index: number }) {
        return glyphOf(this).getMetrics();
      },
    },
  };
  for (const name of GLYPH_READS) {
    proto[name] = {
      get(this: { index: number }) {
        return glyphOf(this)[name];
      },
    };
  }
  const standIn = Object.create(null, proto) as object;
  const table: Record<string, object> = {};
  for (const [code, index] of Object.entries(face.tables.cmap?.glyphIndexMap ?? {})) {
    table[`u${code}`] = Object.create(standIn, { unicode: { value: Number(code), enumerable: true }, index: { value: index, enumerable: true } });
  }
  const glyphs = { glyphs: table, length: face.glyphs.length, get: (index: number) => face.glyphs.get(index) };
  return Object.create(font as object, { glyphs: { value: glyphs } }) as T;
}
