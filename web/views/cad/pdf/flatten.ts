// Flattens a DXF drawing into the PDF writer's primitive list with the viewer library's own parser, entity
// decomposition and text renderer: only their output stage is ours. Lines and curves become strokes,
// triangles become fills with their true outlines recovered, and the triangles of each text character are
// recognised as a glyph of the font, placed by an affine matrix, so the PDF draws real, searchable text.

import DxfParser from "dxf-viewer/src/parser/DxfParser.js";
import { ColorCode, DxfScene, Entity } from "dxf-viewer/src/DxfScene.js";
import { TextRenderer } from "dxf-viewer/src/TextRenderer.js";
import { OP_FILL, OP_GLYPH, OP_POINT, OP_STROKE, type GlyphRecord, type PrimitiveList, type Region } from "./pdfWriter";

// Inserts expand multiplicatively (10 inserts of 10 inserts ... ten levels deep is 10^10 entities); past this
// many decomposed entities the export stops with a message instead of running for hours.
export const ENTITY_BUDGET = 2_000_000;
export const BUDGET_MESSAGE = "The drawing expands to more than 2,000,000 entities through its blocks; it is too large to export";

class Growable<T extends Float64Array | Int32Array> {
  data: T;
  length = 0;
  constructor(private readonly make: (n: number) => T) {
    this.data = make(4096);
  }
  reserve(n: number): void {
    if (this.length + n <= this.data.length) return;
    const next = this.make(Math.max(this.data.length * 2, this.length + n));
    next.set(this.data.subarray(0, this.length));
    this.data = next as T;
  }
  push(...values: number[]): void {
    this.reserve(values.length);
    for (const v of values) this.data[this.length++] = v;
  }
}

type Matrix = [number, number, number, number, number, number];
const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

function multiply(m: Matrix, n: Matrix): Matrix {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

function apply(m: Matrix, x: number, y: number): [number, number] {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

export interface Flattened extends PrimitiveList {
  boxes: Map<string, [number, number, number, number]>;
}

interface InsertFrame {
  matrix: Matrix;
  name: string;
  layer: string;
  color: number;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

// Triangles to outlines: boundary edges (used by one triangle) walked into closed loops, or null when the
// mesh's boundary is not a set of simple loops.
export function outlinesOf(xs: ArrayLike<number>, ys: ArrayLike<number>, indices: ArrayLike<number>): number[][] | null {
  const canon = new Map<string, number>();
  const id = new Int32Array(xs.length);
  for (let i = 0; i < xs.length; i += 1) {
    const key = `${xs[i]},${ys[i]}`;
    const known = canon.get(key);
    if (known === undefined) {
      canon.set(key, i);
      id[i] = i;
    } else id[i] = known;
  }
  const counts = new Map<string, number>();
  const directed: [number, number][] = [];
  for (let t = 0; t + 2 < indices.length; t += 3) {
    const tri = [id[indices[t]], id[indices[t + 1]], id[indices[t + 2]]];
    for (let k = 0; k < 3; k += 1) {
      const a = tri[k];
      const b = tri[(k + 1) % 3];
      if (a === b) continue;
      const key = a < b ? `${a}:${b}` : `${b}:${a}`;
      counts.set(key, (counts.get(key) ?? 0) + 1);
      directed.push([a, b]);
    }
  }
  const nextOf = new Map<number, number>();
  const starts: number[] = [];
  for (const [a, b] of directed) {
    const key = a < b ? `${a}:${b}` : `${b}:${a}`;
    if (counts.get(key) !== 1) continue;
    if (nextOf.has(a)) return null;
    nextOf.set(a, b);
    starts.push(a);
  }
  if (starts.length === 0) return null;
  const visited = new Set<number>();
  const loops: number[][] = [];
  for (const start of starts) {
    if (visited.has(start)) continue;
    const loop: number[] = [];
    let v: number | undefined = start;
    while (v !== undefined && !visited.has(v)) {
      visited.add(v);
      loop.push(v);
      v = nextOf.get(v);
    }
    if (v !== start || loop.length < 3) return null;
    loops.push(loop);
  }
  return loops;
}

export async function flattenDxf(dxfText: string, fontFetcher: () => Promise<Any>, hidden: ReadonlySet<string>, budget = ENTITY_BUDGET): Promise<Flattened> {
  const dxf = new DxfParser().parseSync(dxfText);
  const points = new Growable((n) => new Float64Array(n));
  const ops = new Growable((n) => new Int32Array(n));
  const loops = new Growable((n) => new Int32Array(n));
  const placements = new Growable((n) => new Float64Array(n));
  const glyphs: GlyphRecord[] = [];
  const glyphOf = new Map<unknown, number | null>();
  const boxes = new Map<string, [number, number, number, number]>();
  let bounds: Region | null = null;
  const grow = (x: number, y: number) => {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    if (!bounds) bounds = { minX: x, minY: y, maxX: x, maxY: y };
    else {
      if (x < bounds.minX) bounds.minX = x;
      if (x > bounds.maxX) bounds.maxX = x;
      if (y < bounds.minY) bounds.minY = y;
      if (y > bounds.maxY) bounds.maxY = y;
    }
  };

  const scene: Any = new DxfScene({ sceneOptions: { arcTessellationAngle: (3 / 180) * Math.PI, minArcTessellationSubdivisions: 16 } });
  const stack: InsertFrame[] = [];
  let handle: string | null = null;
  let spent = 0;

  const layerColor = (name: string) => scene.layers.get(name)?.color ?? 0;
  const resolve = (layer: string | null, color: number): { layer: string; color: number } => {
    if (stack.length === 0) return { layer: layer ?? "0", color };
    const outer = stack[0];
    let c = color;
    if (c === ColorCode.BY_BLOCK) c = outer.color;
    else if (c === ColorCode.BY_LAYER) c = layerColor(outer.layer);
    return { layer: outer.layer, color: c };
  };
  const finalColor = (c: number) => (c === undefined || c === null || c < 0 || c === 0xffffff ? 0 : c);
  const matrix = (): Matrix => (stack.length ? stack[stack.length - 1].matrix : IDENTITY);

  const pushPoint = (m: Matrix, v: { x: number; y: number }) => {
    const [x, y] = apply(m, v.x, v.y);
    points.push(x, y);
    grow(x, y);
    return points.length / 2 - 1;
  };

  const glyphRecord = (shape: Any, char: string): number | null => {
    const font = shape.font;
    // The glyph the renderer itself drew: its own map, which may differ from the font's cmap.
    const glyph = font?.charMap?.get(char);
    const commands: Any[] = glyph?.path?.commands ?? [];
    if (!commands.length) return null;
    const k = font.scale * 1000;
    const out: string[] = [];
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    const n = (v: number) => String(Math.round(v * k * 10) / 10);
    const see = (x: number, y: number) => {
      minX = Math.min(minX, x * k);
      maxX = Math.max(maxX, x * k);
      minY = Math.min(minY, y * k);
      maxY = Math.max(maxY, y * k);
    };
    let cx = 0;
    let cy = 0;
    let open = false;
    for (const c of commands) {
      if (c.type === "M") {
        if (open) out.push("h");
        out.push(`${n(c.x)} ${n(c.y)} m`);
        open = true;
      } else if (c.type === "L") out.push(`${n(c.x)} ${n(c.y)} l`);
      else if (c.type === "C") {
        out.push(`${n(c.x1)} ${n(c.y1)} ${n(c.x2)} ${n(c.y2)} ${n(c.x)} ${n(c.y)} c`);
        see(c.x1, c.y1);
        see(c.x2, c.y2);
      } else if (c.type === "Q") {
        const c1x = cx + (2 / 3) * (c.x1 - cx);
        const c1y = cy + (2 / 3) * (c.y1 - cy);
        const c2x = c.x + (2 / 3) * (c.x1 - c.x);
        const c2y = c.y + (2 / 3) * (c.y1 - c.y);
        out.push(`${n(c1x)} ${n(c1y)} ${n(c2x)} ${n(c2y)} ${n(c.x)} ${n(c.y)} c`);
        see(c.x1, c.y1);
      } else if (c.type === "Z") {
        out.push("h");
        open = false;
        continue;
      }
      if (c.x !== undefined) {
        see(c.x, c.y);
        cx = c.x;
        cy = c.y;
      }
    }
    if (open) out.push("h");
    if (!Number.isFinite(minX)) return null;
    out.push("f");
    glyphs.push({
      char,
      ops: out.join("\n"),
      advance: Math.round(shape.advance * 1000),
      bbox: [Math.floor(minX), Math.floor(minY), Math.ceil(maxX), Math.ceil(maxY)],
    });
    return glyphs.length - 1;
  };

  // The character shape whose triangle list the renderer reused for these triangles, if any.
  const shapeByIndices = new Map<unknown, { shape: Any; char: string }>();
  const knowShapes = () => {
    const r = scene.textRenderer;
    if (!r) return;
    for (const [char, shape] of r.shapes) if (shape?.indices && !shapeByIndices.has(shape.indices)) shapeByIndices.set(shape.indices, { shape, char });
    if (r.stubShape?.indices && !shapeByIndices.has(r.stubShape.indices)) {
      const fallback = Array.from(String(r.options.fallbackChar)).find((c) => r.fonts.some((f: Any) => f.HasChar(c))) ?? "\ufffd";
      shapeByIndices.set(r.stubShape.indices, { shape: r.stubShape, char: "\ufffd", fallback } as Any);
    }
  };

  const tryGlyph = (entity: Any, color: number): boolean => {
    let hit = shapeByIndices.get(entity.indices);
    if (!hit) {
      knowShapes();
      hit = shapeByIndices.get(entity.indices);
    }
    if (!hit) return false;
    const sv = hit.shape.vertices;
    const ev = entity.vertices;
    const idx = entity.indices;
    let placement: Matrix | null = null;
    for (let t = 0; t + 2 < idx.length && !placement; t += 3) {
      const [i0, i1, i2] = [idx[t], idx[t + 1], idx[t + 2]];
      const ax = sv[i1].x - sv[i0].x;
      const ay = sv[i1].y - sv[i0].y;
      const bx = sv[i2].x - sv[i0].x;
      const by = sv[i2].y - sv[i0].y;
      const det = ax * by - ay * bx;
      if (Math.abs(det) < 1e-12) continue;
      const px = ev[i1].x - ev[i0].x;
      const py = ev[i1].y - ev[i0].y;
      const qx = ev[i2].x - ev[i0].x;
      const qy = ev[i2].y - ev[i0].y;
      const a = (px * by - qx * ay) / det;
      const c = (qx * ax - px * bx) / det;
      const b = (py * by - qy * ay) / det;
      const d = (qy * ax - py * bx) / det;
      placement = [a, b, c, d, ev[i0].x - a * sv[i0].x - c * sv[i0].y, ev[i0].y - b * sv[i0].x - d * sv[i0].y];
    }
    if (!placement) return false;
    let g = glyphOf.get(hit.shape);
    if (g === undefined) {
      const fallback = (hit as Any).fallback as string | undefined;
      g = glyphRecord(hit.shape, fallback ?? hit.char);
      if (g !== null && fallback) glyphs[g].char = "\ufffd";
      glyphOf.set(hit.shape, g);
    }
    if (g === null) return false;
    const m = multiply(matrix(), placement);
    placements.push(...m);
    ops.push(OP_GLYPH, color, g, placements.length / 6 - 1, 0);
    const rec = glyphs[g];
    const corners = [
      apply(m, rec.bbox[0] / 1000, rec.bbox[1] / 1000),
      apply(m, rec.bbox[2] / 1000, rec.bbox[1] / 1000),
      apply(m, rec.bbox[0] / 1000, rec.bbox[3] / 1000),
      apply(m, rec.bbox[2] / 1000, rec.bbox[3] / 1000),
    ];
    for (const [x, y] of corners) grow(x, y);
    if (handle) {
      const key = handle.replace(/^0+(?=.)/, "").toUpperCase();
      const box = boxes.get(key) ?? [Infinity, Infinity, -Infinity, -Infinity];
      for (const [x, y] of corners) {
        box[0] = Math.min(box[0], x);
        box[1] = Math.min(box[1], y);
        box[2] = Math.max(box[2], x);
        box[3] = Math.max(box[3], y);
      }
      boxes.set(key, box);
    }
    return true;
  };

  const storeFill = (entity: Any, color: number) => {
    const m = matrix();
    const xs: number[] = [];
    const ys: number[] = [];
    for (const v of entity.vertices) {
      const [x, y] = apply(m, v.x, v.y);
      xs.push(x);
      ys.push(y);
    }
    const outlines = outlinesOf(xs, ys, entity.indices);
    const firstLoop = loops.length / 2;
    const addLoop = (vs: number[]) => {
      loops.push(points.length / 2, vs.length);
      for (const i of vs) {
        points.push(xs[i], ys[i]);
        grow(xs[i], ys[i]);
      }
    };
    if (outlines) outlines.forEach(addLoop);
    else for (let t = 0; t + 2 < entity.indices.length; t += 3) addLoop([entity.indices[t], entity.indices[t + 1], entity.indices[t + 2]]);
    const count = loops.length / 2 - firstLoop;
    if (count > 0) ops.push(OP_FILL, color, firstLoop, count, outlines ? 1 : 0);
  };

  scene._ProcessEntity = (entity: Any) => {
    spent += 1;
    if (spent > budget) throw new Error(BUDGET_MESSAGE);
    const { layer, color: raw } = resolve(entity.layer, entity.color);
    if (hidden.has(layer)) return;
    const color = finalColor(raw);
    const m = matrix();
    switch (entity.type) {
      case Entity.Type.POINTS:
        for (const v of entity.vertices) ops.push(OP_POINT, color, pushPoint(m, v), 1, 0);
        break;
      case Entity.Type.LINE_SEGMENTS:
        for (let i = 0; i + 1 < entity.vertices.length; i += 2) {
          const first = pushPoint(m, entity.vertices[i]);
          pushPoint(m, entity.vertices[i + 1]);
          ops.push(OP_STROKE, color, first, 2, 0);
        }
        break;
      case Entity.Type.POLYLINE: {
        if (entity.vertices.length < 2) break;
        const first = points.length / 2;
        for (const v of entity.vertices) pushPoint(m, v);
        ops.push(OP_STROKE, color, first, entity.vertices.length, entity.shape ? 1 : 0);
        break;
      }
      case Entity.Type.TRIANGLES:
        if (entity.vertices.length < 3 || entity.indices.length % 3 !== 0) break;
        if (!tryGlyph(entity, color)) storeFill(entity, color);
        break;
      default:
        break;
    }
  };

  // Inserts (and the blocks dimensions draw) expand under a matrix stack instead of the library's batches.
  scene._ProcessInsert = (entity: Any) => {
    spent += 1;
    if (spent > budget) throw new Error(BUDGET_MESSAGE);
    const block = scene.blocks.get(entity.name);
    const entities: Any[] = block?.data?.entities ?? [];
    if (!entities.length) return;
    if (stack.some((f) => f.name === entity.name) || stack.length >= 32) return;
    const pos = entity.position ?? { x: 0, y: 0 };
    const base = block.data.position ?? { x: 0, y: 0 };
    const sx = entity.xScale || 1;
    const sy = entity.yScale || 1;
    const r = ((entity.rotation ?? 0) * Math.PI) / 180;
    let m: Matrix = multiply(
      multiply([1, 0, 0, 1, pos.x, pos.y], [Math.cos(r), Math.sin(r), -Math.sin(r), Math.cos(r), 0, 0]),
      multiply([sx, 0, 0, sy, 0, 0], [1, 0, 0, 1, -base.x, -base.y]),
    );
    if ((entity.extrusionDirectionZ ?? entity.extrusionDirection?.z ?? 1) < 0) m = multiply([-1, 0, 0, 1, 0, 0], m);
    const outer = stack[0];
    const layer = outer ? outer.layer : entity.layer ?? "0";
    const color = outer ? outer.color : scene._GetEntityColor(entity, null);
    stack.push({ matrix: multiply(matrix(), m), name: entity.name, layer, color });
    try {
      for (const e of entities) if (scene._FilterEntity(e)) scene._ProcessDxfEntity(e, { name: entity.name });
    } finally {
      stack.pop();
    }
  };

  // The first half of the library's Build: header, tables, blocks and the fonts the texts need.
  const header = dxf.header || {};
  for (const [name, value] of Object.entries(header)) if (name.startsWith("$")) scene.vars.set(name.slice(1), value);
  scene.angBase = scene.vars.get("ANGBASE") ?? 0;
  scene.angDir = scene.vars.get("ANGDIR") ?? 0;
  scene.pdMode = scene.vars.get("PDMODE") ?? 0;
  scene.pdSize = scene.vars.get("PDSIZE") ?? 0;
  scene.isMetric = (scene.vars.get("MEASUREMENT") ?? 1) == 1;
  for (const layer of Object.values<Any>(dxf.tables?.layer?.layers ?? {})) scene.layers.set(layer.name, layer);
  for (const style of Object.values<Any>(dxf.tables?.dimstyle?.dimStyles ?? {})) scene.dimStyles.set(style.name, style);
  for (const style of Object.values<Any>(dxf.tables?.style?.styles ?? {})) scene.fontStyles.set(style.styleName, style);
  // The library's block wrapper is its own; the insert expansion above reads only the definition.
  for (const block of Object.values<Any>(dxf.blocks ?? {})) scene.blocks.set(block.name, { data: block });
  scene.textRenderer = new TextRenderer([fontFetcher], scene.options.textOptions);
  scene.hasMissingChars = false;
  await scene._FetchFonts(dxf);
  // Coordinates stay in the drawing's own system: no scene origin.
  scene.origin = { x: 0, y: 0 };
  scene._UpdateBounds = () => {};

  for (const entity of dxf.entities ?? []) {
    if (!scene._FilterEntity(entity)) continue;
    handle = entity.handle ? String(entity.handle) : null;
    scene._ProcessDxfEntity(entity, null);
    handle = null;
  }

  return {
    points: points.data.subarray(0, points.length),
    ops: ops.data.subarray(0, ops.length),
    opCount: ops.length / 5,
    loops: loops.data.subarray(0, loops.length),
    placements: placements.data.subarray(0, placements.length),
    glyphs,
    bounds,
    boxes,
  };
}

// Sheet frames: closed rectangles of a paper's proportions that hold at least 90 % of the drawing.
export function detectSheets(list: PrimitiveList): Region[] {
  const candidates: (Region & { area: number })[] = [];
  const pts = list.points;
  for (let i = 0; i < list.opCount; i += 1) {
    const o = i * 5;
    if (list.ops[o] !== OP_STROKE) continue;
    const first = list.ops[o + 2];
    const n = list.ops[o + 3];
    const closed = list.ops[o + 4] === 1;
    let corners: [number, number][] | null = null;
    if (n === 4 && closed) corners = [0, 1, 2, 3].map((k) => [pts[(first + k) * 2], pts[(first + k) * 2 + 1]]);
    else if (n === 5) {
      const all = [0, 1, 2, 3, 4].map((k): [number, number] => [pts[(first + k) * 2], pts[(first + k) * 2 + 1]]);
      const mag = Math.max(1, ...all.flat().map(Math.abs));
      const tol = mag * 1e-9 + 1e-9;
      if (Math.abs(all[4][0] - all[0][0]) <= tol && Math.abs(all[4][1] - all[0][1]) <= tol) corners = all.slice(0, 4);
    }
    if (!corners) continue;
    const xs = corners.map((c) => c[0]);
    const ys = corners.map((c) => c[1]);
    const minX = Math.min(...xs);
    const maxX = Math.max(...xs);
    const minY = Math.min(...ys);
    const maxY = Math.max(...ys);
    const w = maxX - minX;
    const h = maxY - minY;
    if (!(w > 0 && h > 0)) continue;
    const tol = 1e-4 * Math.max(w, h);
    const straight = [0, 1, 2, 3].every((k) => {
      const [ax, ay] = corners![k];
      const [bx, by] = corners![(k + 1) % 4];
      return Math.abs(ax - bx) <= tol || Math.abs(ay - by) <= tol;
    });
    if (!straight) continue;
    const ratio = Math.max(w, h) / Math.min(w, h);
    if (!((ratio >= 1.38 && ratio <= 1.46) || (ratio >= 1.7 && ratio <= 4.4))) continue;
    candidates.push({ minX, minY, maxX, maxY, area: w * h });
  }
  if (!candidates.length) return [];
  const largest = Math.max(...candidates.map((c) => c.area));
  const big = candidates.filter((c) => c.area >= 0.05 * largest).sort((a, b) => b.area - a.area);
  const kept: Region[] = [];
  for (const c of big) {
    const inside = kept.some((k) => {
      const g = 0.01 * Math.max(k.maxX - k.minX, k.maxY - k.minY);
      return c.minX >= k.minX - g && c.maxX <= k.maxX + g && c.minY >= k.minY - g && c.maxY <= k.maxY + g;
    });
    if (!inside) kept.push({ minX: c.minX, minY: c.minY, maxX: c.maxX, maxY: c.maxY });
  }
  let inside = 0;
  for (let i = 0; i < list.opCount; i += 1) {
    const o = i * 5;
    const kind = list.ops[o];
    let x: number;
    let y: number;
    if (kind === OP_GLYPH) {
      const p = list.ops[o + 3] * 6;
      x = list.placements[p + 4];
      y = list.placements[p + 5];
    } else if (kind === OP_FILL) {
      const start = list.loops[list.ops[o + 2] * 2];
      x = pts[start * 2];
      y = pts[start * 2 + 1];
    } else {
      const k = list.ops[o + 2];
      x = pts[k * 2];
      y = pts[k * 2 + 1];
    }
    if (kept.some((s) => x >= s.minX && x <= s.maxX && y >= s.minY && y <= s.maxY)) inside += 1;
  }
  if (list.opCount === 0 || inside < 0.9 * list.opCount) return [];
  // Rows from the top; within a row from the left.
  const byTop = [...kept].sort((a, b) => b.maxY - a.maxY);
  const rows: Region[][] = [];
  for (const s of byTop) {
    const h = s.maxY - s.minY;
    const mid = (s.minY + s.maxY) / 2;
    const row = rows.find((r) =>
      r.some((o) => {
        const oh = o.maxY - o.minY;
        const overlap = s.minY <= o.maxY && s.maxY >= o.minY;
        return overlap && Math.abs(mid - (o.minY + o.maxY) / 2) < Math.min(h, oh) / 2;
      }),
    );
    if (row) row.push(s);
    else rows.push([s]);
  }
  return rows.flatMap((r) => r.sort((a, b) => a.minX - b.minX));
}
