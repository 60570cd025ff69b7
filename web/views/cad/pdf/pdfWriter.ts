// Writes a flattened drawing as a PDF 1.7 file: one page per region, scaled to the paper with a 10 mm margin
// and clipped to the region; strokes and fills as paths; texts as glyphs of Type 3 fonts with ToUnicode maps,
// so the text can be selected and searched.

import { zlibSync } from "fflate";

export interface GlyphRecord {
  char: string;
  ops: string;
  advance: number;
  bbox: [number, number, number, number];
}

export interface Region {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export const OP_STROKE = 0;
export const OP_FILL = 1;
export const OP_GLYPH = 2;
export const OP_POINT = 3;

// The primitive list, in flat arrays: `ops` five integers per operation (kind, colour, three by kind).
export interface PrimitiveList {
  points: ArrayLike<number>;
  ops: ArrayLike<number>;
  opCount: number;
  loops: ArrayLike<number>;
  placements: ArrayLike<number>;
  glyphs: GlyphRecord[];
  bounds: Region | null;
}

export interface WriterOptions {
  paper?: string;
  mono?: boolean;
  title?: string;
  regions?: Region[];
}

const PAPER_MM: Record<string, [number, number]> = {
  A4: [297, 210],
  A3: [420, 297],
  A2: [594, 420],
  A1: [841, 594],
  A0: [1189, 841],
};

export const PAPERS = Object.keys(PAPER_MM);
const PT_PER_MM = 72 / 25.4;
const STREAM_SPLIT = 4_000_000;

export function paperSize(paper: string): [number, number] {
  const mm = PAPER_MM[paper];
  if (!mm) throw new Error(`Unknown paper: ${paper}`);
  return [mm[0] * PT_PER_MM, mm[1] * PT_PER_MM];
}

function fmt(n: number, decimals: number): string {
  const f = 10 ** decimals;
  const r = Math.round(n * f) / f;
  if (Object.is(r, -0) || r === 0) return "0";
  return r.toFixed(decimals).replace(/\.?0+$/, "");
}
const p2 = (n: number) => fmt(n, 2);
const p5 = (n: number) => fmt(n, 5);

function colorText(c: number): string {
  return `${p5(((c >> 16) & 255) / 255)} ${p5(((c >> 8) & 255) / 255)} ${p5((c & 255) / 255)}`;
}

function hex2(n: number): string {
  return n.toString(16).toUpperCase().padStart(2, "0");
}

function utf16Hex(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i += 1) out += text.charCodeAt(i).toString(16).toUpperCase().padStart(4, "0");
  return out;
}

// Glyph numbers in order of first use, 255 to a font (codes 1 to 255).
function numberGlyphs(list: PrimitiveList): { font: Int32Array; code: Int32Array; fonts: number[][] } {
  const font = new Int32Array(list.glyphs.length).fill(-1);
  const code = new Int32Array(list.glyphs.length);
  const fonts: number[][] = [];
  for (let i = 0; i < list.opCount; i += 1) {
    if (list.ops[i * 5] !== OP_GLYPH) continue;
    const g = list.ops[i * 5 + 2];
    if (font[g] >= 0) continue;
    if (fonts.length === 0 || fonts[fonts.length - 1].length >= 255) fonts.push([]);
    const last = fonts[fonts.length - 1];
    last.push(g);
    font[g] = fonts.length - 1;
    code[g] = last.length;
  }
  return { font, code, fonts };
}

function opBox(list: PrimitiveList, i: number): Region | null {
  const o = i * 5;
  const kind = list.ops[o];
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  const add = (x: number, y: number) => {
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  };
  const pts = list.points;
  if (kind === OP_GLYPH) {
    const g = list.glyphs[list.ops[o + 2]];
    const p = list.ops[o + 3] * 6;
    const m = list.placements;
    for (const [gx, gy] of [
      [g.bbox[0], g.bbox[1]],
      [g.bbox[2], g.bbox[1]],
      [g.bbox[0], g.bbox[3]],
      [g.bbox[2], g.bbox[3]],
    ]) {
      const x = gx / 1000;
      const y = gy / 1000;
      add(m[p] * x + m[p + 2] * y + m[p + 4], m[p + 1] * x + m[p + 3] * y + m[p + 5]);
    }
  } else if (kind === OP_FILL) {
    const first = list.ops[o + 2];
    const count = list.ops[o + 3];
    for (let l = first; l < first + count; l += 1) {
      const start = list.loops[l * 2];
      const n = list.loops[l * 2 + 1];
      for (let k = start; k < start + n; k += 1) add(pts[k * 2], pts[k * 2 + 1]);
    }
  } else {
    const start = list.ops[o + 2];
    const n = kind === OP_POINT ? 1 : list.ops[o + 3];
    for (let k = start; k < start + n; k += 1) add(pts[k * 2], pts[k * 2 + 1]);
  }
  if (![minX, minY, maxX, maxY].every(Number.isFinite)) return null;
  return { minX, minY, maxX, maxY };
}

// The operations of each region, found through a grid of cells the size of the largest region.
function assignOps(list: PrimitiveList, regions: Region[]): number[][] {
  const out: number[][] = regions.map(() => []);
  const D = Math.max(...regions.map((r) => Math.max(r.maxX - r.minX, r.maxY - r.minY)), 1e-9);
  const cells = new Map<string, number[]>();
  const cellRange = (a: number, b: number) => [Math.floor(a / D), Math.floor(b / D)];
  regions.forEach((r, index) => {
    const [x0, x1] = cellRange(r.minX, r.maxX);
    const [y0, y1] = cellRange(r.minY, r.maxY);
    for (let cx = x0; cx <= x1; cx += 1)
      for (let cy = y0; cy <= y1; cy += 1) {
        const key = `${cx},${cy}`;
        const list = cells.get(key) ?? [];
        list.push(index);
        cells.set(key, list);
      }
  });
  const grow = D * 0.000001;
  const seen = new Int32Array(regions.length).fill(-1);
  for (let i = 0; i < list.opCount; i += 1) {
    const b = opBox(list, i);
    if (!b) continue;
    const [x0, x1] = cellRange(b.minX, b.maxX);
    const [y0, y1] = cellRange(b.minY, b.maxY);
    // An operation wider than many cells is tested against every region once instead.
    const many = (x1 - x0 + 1) * (y1 - y0 + 1) > regions.length * 4;
    const candidates: Iterable<number> = many
      ? regions.keys()
      : (function* () {
          for (let cx = x0; cx <= x1; cx += 1) for (let cy = y0; cy <= y1; cy += 1) yield* cells.get(`${cx},${cy}`) ?? [];
        })();
    for (const r of candidates) {
      if (seen[r] === i) continue;
      seen[r] = i;
      const g = regions[r];
      if (b.maxX >= g.minX - grow && b.minX <= g.maxX + grow && b.maxY >= g.minY - grow && b.minY <= g.maxY + grow) out[r].push(i);
    }
  }
  return out;
}

const encoder = new TextEncoder();

export function writePdf(list: PrimitiveList, options: WriterOptions = {}): Uint8Array {
  const paper = options.paper ?? "A3";
  const [long, short] = paperSize(paper);
  const mono = options.mono === true;
  const regions = options.regions && options.regions.length ? options.regions : [list.bounds ?? { minX: 0, minY: 0, maxX: 1, maxY: 1 }];
  const pageOps: number[][] | null = options.regions && options.regions.length ? assignOps(list, regions) : null;
  const numbering = numberGlyphs(list);
  const margin = 10 * PT_PER_MM;

  const pages: { width: number; height: number; streams: string[] }[] = [];
  for (let r = 0; r < regions.length; r += 1) {
    const region = regions[r];
    const w = Math.max(region.maxX - region.minX, 1e-9);
    const h = Math.max(region.maxY - region.minY, 1e-9);
    const W = h > w ? short : long;
    const H = h > w ? long : short;
    const s = Math.min((W - 2 * margin) / w, (H - 2 * margin) / h);
    const ox = (W - w * s) / 2 - region.minX * s;
    const oy = (H - h * s) / 2 - region.minY * s;
    const X = (x: number) => p2(x * s + ox);
    const Y = (y: number) => p2(y * s + oy);
    const streams: string[] = [];
    let lines: string[] = [];
    let length = 0;
    const push = (line: string) => {
      lines.push(line);
      length += line.length;
      if (length > STREAM_SPLIT) {
        streams.push(lines.join("\n"));
        lines = [];
        length = 0;
      }
    };
    push("1 J 1 j 0.25 w");
    push(`${X(region.minX)} ${Y(region.minY)} ${p2(w * s)} ${p2(h * s)} re W n`);
    let strokeColor = -1;
    let fillColor = -1;
    let inText = false;
    let currentFont = -1;
    const ops = pageOps ? pageOps[r] : null;
    const count = ops ? ops.length : list.opCount;
    const pts = list.points;
    for (let n = 0; n < count; n += 1) {
      const i = ops ? ops[n] : n;
      const o = i * 5;
      const kind = list.ops[o];
      const color = mono ? 0 : list.ops[o + 1];
      if (kind === OP_GLYPH) {
        if (!inText) {
          push("BT");
          inText = true;
        }
        if (color !== fillColor) {
          push(`${colorText(color)} rg`);
          fillColor = color;
        }
        const g = list.ops[o + 2];
        const f = numbering.font[g];
        if (f !== currentFont) {
          push(`/T${f} 1 Tf`);
          currentFont = f;
        }
        const p = list.ops[o + 3] * 6;
        const m = list.placements;
        push(`${p5(m[p] * s)} ${p5(m[p + 1] * s)} ${p5(m[p + 2] * s)} ${p5(m[p + 3] * s)} ${X(m[p + 4])} ${Y(m[p + 5])} Tm <${hex2(numbering.code[g])}> Tj`);
        continue;
      }
      if (inText) {
        push("ET");
        inText = false;
        currentFont = -1;
      }
      if (kind === OP_STROKE) {
        if (color !== strokeColor) {
          push(`${colorText(color)} RG`);
          strokeColor = color;
        }
        const start = list.ops[o + 2];
        const k = list.ops[o + 3];
        const parts: string[] = [];
        for (let j = 0; j < k; j += 1) parts.push(`${X(pts[(start + j) * 2])} ${Y(pts[(start + j) * 2 + 1])} ${j === 0 ? "m" : "l"}`);
        parts.push(list.ops[o + 4] === 1 ? "s" : "S");
        push(parts.join(" "));
      } else if (kind === OP_FILL) {
        if (color !== fillColor) {
          push(`${colorText(color)} rg`);
          fillColor = color;
        }
        const first = list.ops[o + 2];
        const loopCount = list.ops[o + 3];
        const parts: string[] = [];
        for (let l = first; l < first + loopCount; l += 1) {
          const start = list.loops[l * 2];
          const k = list.loops[l * 2 + 1];
          for (let j = 0; j < k; j += 1) parts.push(`${X(pts[(start + j) * 2])} ${Y(pts[(start + j) * 2 + 1])} ${j === 0 ? "m" : "l"}`);
          parts.push("h");
        }
        if (list.ops[o + 4] === 1) parts.push("f*");
        else {
          if (color !== strokeColor) {
            parts.push(`${colorText(color)} RG`);
            strokeColor = color;
          }
          parts.push("B");
        }
        push(parts.join(" "));
      } else if (kind === OP_POINT) {
        if (color !== fillColor) {
          push(`${colorText(color)} rg`);
          fillColor = color;
        }
        const k = list.ops[o + 2];
        const x = pts[k * 2] * s + ox;
        const y = pts[k * 2 + 1] * s + oy;
        push(`${p2(x - 0.6)} ${p2(y - 0.6)} 1.2 1.2 re f`);
      }
    }
    if (inText) push("ET");
    if (lines.length || streams.length === 0) streams.push(lines.join("\n"));
    pages.push({ width: W, height: H, streams });
  }

  // Objects: catalog, page tree, information, pages, content streams, then per font its glyph procedures,
  // its ToUnicode map and its dictionary.
  const pieces: Uint8Array[] = [];
  const offsets: number[] = [];
  let size = 0;
  const emit = (bytes: Uint8Array) => {
    pieces.push(bytes);
    size += bytes.length;
  };
  const text = (s: string) => emit(encoder.encode(s));
  const pageCount = pages.length;
  const firstPage = 4;
  const firstStream = firstPage + pageCount;
  const streamCount = pages.reduce((n, p) => n + p.streams.length, 0);
  let next = firstStream + streamCount;
  const fontObjects = numbering.fonts.map((glyphs) => {
    const procs = glyphs.map(() => next++);
    const toUnicode = next++;
    const dict = next++;
    return { glyphs, procs, toUnicode, dict };
  });
  const objectCount = next - 1;

  const object = (n: number, body: string | Uint8Array[]) => {
    offsets[n] = size;
    text(`${n} 0 obj\n`);
    if (typeof body === "string") text(body);
    else body.forEach(emit);
    text("\nendobj\n");
  };
  const stream = (n: number, content: string) => {
    const data = zlibSync(encoder.encode(content), { level: 6 });
    object(n, [encoder.encode(`<< /Length ${data.length} /Filter /FlateDecode >>\nstream\n`), data, encoder.encode("\nendstream")]);
  };

  text("%PDF-1.7\n");
  emit(Uint8Array.from([0x25, 0xe2, 0xe3, 0xcf, 0xd3, 0x0a]));
  const pageRefs = pages.map((_, i) => `${firstPage + i} 0 R`).join(" ");
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, `<< /Type /Pages /Kids [${pageRefs}] /Count ${pageCount} >>`);
  const info = [`/Producer <FEFF${utf16Hex("Vesk")}>`];
  if (options.title) info.push(`/Title <FEFF${utf16Hex(options.title)}>`);
  object(3, `<< ${info.join(" ")} >>`);
  const fontResources = fontObjects.length ? `<< /Font << ${fontObjects.map((f, k) => `/T${k} ${f.dict} 0 R`).join(" ")} >> >>` : "<< >>";
  let streamNo = firstStream;
  pages.forEach((p, i) => {
    const refs = p.streams.map(() => `${streamNo++} 0 R`).join(" ");
    object(firstPage + i, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${p2(p.width)} ${p2(p.height)}] /Resources ${fontResources} /Contents [${refs}] >>`);
  });
  streamNo = firstStream;
  for (const p of pages) for (const content of p.streams) stream(streamNo++, content);
  for (const f of fontObjects) {
    const bbox = [0, 0, 0, 0];
    f.glyphs.forEach((g, k) => {
      const rec = list.glyphs[g];
      bbox[0] = Math.min(bbox[0], rec.bbox[0]);
      bbox[1] = Math.min(bbox[1], rec.bbox[1]);
      bbox[2] = Math.max(bbox[2], rec.bbox[2]);
      bbox[3] = Math.max(bbox[3], rec.bbox[3]);
      stream(f.procs[k], `${rec.advance} 0 ${rec.bbox.join(" ")} d1\n${rec.ops}`);
    });
    const cmap = [
      "/CIDInit /ProcSet findresource begin",
      "12 dict begin",
      "begincmap",
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def",
      "/CMapName /Adobe-Identity-UCS def",
      "/CMapType 2 def",
      "1 begincodespacerange",
      "<00> <FF>",
      "endcodespacerange",
    ];
    for (let start = 0; start < f.glyphs.length; start += 100) {
      const block = f.glyphs.slice(start, start + 100);
      cmap.push(`${block.length} beginbfchar`);
      block.forEach((g, k) => cmap.push(`<${hex2(start + k + 1)}> <${utf16Hex(list.glyphs[g].char)}>`));
      cmap.push("endbfchar");
    }
    cmap.push("endcmap", "CMapName currentdict /CMap defineresource pop", "end", "end");
    stream(f.toUnicode, cmap.join("\n"));
    const n = f.glyphs.length;
    const procs = f.procs.map((ref, k) => `/g${k + 1} ${ref} 0 R`).join(" ");
    const names = f.glyphs.map((_, k) => `/g${k + 1}`).join(" ");
    const widths = f.glyphs.map((g) => list.glyphs[g].advance).join(" ");
    object(
      f.dict,
      `<< /Type /Font /Subtype /Type3 /FontBBox [${bbox.join(" ")}] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << ${procs} >> /Encoding << /Type /Encoding /Differences [1 ${names}] >> /FirstChar 1 /LastChar ${n} /Widths [${widths}] /Resources << >> /ToUnicode ${f.toUnicode} 0 R >>`,
    );
  }
  const xref = size;
  const entries = ["xref", `0 ${objectCount + 1}`, "0000000000 65535 f "];
  for (let n = 1; n <= objectCount; n += 1) entries.push(`${String(offsets[n]).padStart(10, "0")} 00000 n `);
  text(`${entries.join("\n")}\n`);
  text(`trailer\n<< /Size ${objectCount + 1} /Root 1 0 R /Info 3 0 R >>\nstartxref\n${xref}\n%%EOF\n`);

  const out = new Uint8Array(size);
  let at = 0;
  for (const p of pieces) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
