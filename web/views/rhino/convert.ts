// A Rhino model reduced to a few buffers per colour (meshes, line segments, points), as the worker answers it.
// The library is handed in, so the same code runs in the page's worker and in Node's tests.

export const RHINO_MAX_BYTES = 134_217_728;
export const RHINO_MAX_TRIANGLES = 3_000_000;
export const RHINO_MAX_LINE_POINTS = 4_000_000;
// Instances multiply what a file stores: a few definitions nested a few levels deep can place billions of
// copies. Placements and points are counted against caps of their own, so expansion ends before memory does.
export const RHINO_MAX_PLACEMENTS = 1_000_000;
export const RHINO_MAX_POINTS = 4_000_000;
export const RHINO_MAX_DEPTH = 8;
const CURVE_STEPS = 64;

export type RhinoPartKind = "mesh" | "lines" | "points";

export interface RhinoPart {
  kind: RhinoPartKind;
  color: [number, number, number];
  position: Float32Array;
  index?: Uint32Array;
  normal?: Float32Array;
}

export interface RhinoResult {
  parts: RhinoPart[];
  units: string;
  objects: number;
  skipped: number;
}

/* eslint-disable @typescript-eslint/no-explicit-any -- the library's bindings are loosely typed */
type Rh = any;

type Rgb = [number, number, number];
type Matrix = number[]; // 16 values, row-major

interface Bucket {
  kind: RhinoPartKind;
  color: Rgb;
  positions: ArrayLike<number>[];
  indices: Uint32Array[];
  normals: (Float32Array | null)[];
  vertices: number;
}

function matrixOf(xform: any): Matrix {
  const out: number[] = [];
  for (let r = 0; r < 4; r++) for (let c = 0; c < 4; c++) out.push(Number(xform[`m${r}${c}`]));
  return out;
}

function apply(m: Matrix, p: readonly number[]): [number, number, number] {
  const [x, y, z] = p;
  const w = m[12] * x + m[13] * y + m[14] * z + m[15] || 1;
  return [(m[0] * x + m[1] * y + m[2] * z + m[3]) / w, (m[4] * x + m[5] * y + m[6] * z + m[7]) / w, (m[8] * x + m[9] * y + m[10] * z + m[11]) / w];
}

function rgbOf(color: any): Rgb {
  return color ? [color.r | 0, color.g | 0, color.b | 0] : [0, 0, 0];
}

const UNITS: [string, string][] = [
  ["Millimeters", "mm"],
  ["Centimeters", "cm"],
  ["Meters", "m"],
  ["Inches", "in"],
  ["Feet", "ft"],
  ["Kilometers", "km"],
];

function fail(key: string): never {
  throw new Error(key);
}

export function convertRhino(rh: Rh, bytes: Uint8Array): RhinoResult {
  if (bytes.byteLength > RHINO_MAX_BYTES) fail("rhinoSizeLimit");
  let doc: any = null;
  try {
    doc = rh.File3dm.fromByteArray(bytes);
  } catch {
    doc = null;
  }
  if (!doc) fail("rhinoInvalid");
  try {
    return convertDoc(rh, doc);
  } finally {
    doc.delete?.();
  }
}

function convertDoc(rh: Rh, doc: any): RhinoResult {
  const layers: { visible: boolean; color: Rgb }[] = [];
  const layerTable = doc.layers();
  for (let i = 0; i < layerTable.count; i++) {
    const layer = layerTable.get(i);
    layers.push({ visible: layer.visible !== false, color: rgbOf(layer.color) });
  }
  const objectTable = doc.objects();
  const idefs = doc.instanceDefinitions();
  const buckets = new Map<string, Bucket>();
  const order: Record<RhinoPartKind, Bucket[]> = { mesh: [], lines: [], points: [] };
  let triangles = 0;
  let linePoints = 0;
  let points = 0;
  let placements = 0;
  let skipped = 0;
  let objects = 0;

  const bucket = (kind: RhinoPartKind, color: Rgb): Bucket => {
    const key = `${kind}:${color.join(",")}`;
    let b = buckets.get(key);
    if (!b) {
      b = { kind, color, positions: [], indices: [], normals: [], vertices: 0 };
      buckets.set(key, b);
      order[kind].push(b);
    }
    return b;
  };

  const addMesh = (mesh: any, transforms: Matrix[], xforms: any[], color: Rgb) => {
    let m = mesh;
    if (xforms.length) {
      m = mesh.duplicate();
      for (const x of xforms) m.transform(x);
    }
    try {
      const buffers = m.toThreejsBuffers(false) as { position: Float32Array; normal?: Float32Array; index?: Uint32Array; vertexCount?: number };
      const position = buffers.position;
      const index = buffers.index ?? new Uint32Array(0);
      const count = Math.floor(index.length / 3);
      triangles += count;
      if (triangles > RHINO_MAX_TRIANGLES) fail("rhinoComplexityLimit");
      if (count === 0) return;
      const b = bucket("mesh", color);
      const vertices = position.length / 3;
      const shifted = new Uint32Array(index.length);
      for (let i = 0; i < index.length; i++) shifted[i] = index[i] + b.vertices;
      b.positions.push(position);
      b.indices.push(shifted);
      const normal = buffers.normal;
      b.normals.push(!transforms.length && normal && normal.length === position.length ? normal : null);
      b.vertices += vertices;
    } finally {
      if (m !== mesh) m.delete?.();
    }
  };

  const curvePoints = (curve: any): number[][] => {
    if (curve instanceof rh.LineCurve) return [curve.pointAtStart, curve.pointAtEnd];
    if (curve instanceof rh.PolylineCurve) {
      const out: number[][] = [];
      for (let i = 0; i < curve.pointCount; i++) out.push(curve.point(i));
      return out;
    }
    let steps = CURVE_STEPS;
    if (curve instanceof rh.NurbsCurve && curve.degree === 1) steps = Math.max(1, curve.points().count - 1);
    const [t0, t1] = curve.domain as number[];
    const out: number[][] = [];
    for (let i = 0; i <= steps; i++) out.push(curve.pointAt(t0 + ((t1 - t0) * i) / steps));
    return out;
  };

  const addCurve = (curve: any, transforms: Matrix[], color: Rgb) => {
    let pts = curvePoints(curve);
    for (const m of transforms) pts = pts.map((p) => apply(m, p));
    if (pts.length < 2) return;
    linePoints += 2 * (pts.length - 1);
    if (linePoints > RHINO_MAX_LINE_POINTS) fail("rhinoComplexityLimit");
    const b = bucket("lines", color);
    const flat: number[] = [];
    for (let i = 0; i + 1 < pts.length; i++) flat.push(...pts[i].slice(0, 3), ...pts[i + 1].slice(0, 3));
    b.positions.push(flat);
  };

  const addEdges = (brep: any, transforms: Matrix[], color: Rgb) => {
    const edges = brep.edges();
    for (let i = 0; i < edges.count; i++) addCurve(edges.get(i), transforms, color);
  };

  const is = (geometry: any, name: string) => geometry.objectType === rh.ObjectType[name];

  const colorOf = (attributes: any, parent: Rgb | null): Rgb => {
    const source = attributes.colorSource;
    if (source === rh.ObjectColorSource.ColorFromObject) return rgbOf(attributes.objectColor);
    if (source === rh.ObjectColorSource.ColorFromParent && parent) return parent;
    return layers[attributes.layerIndex]?.color ?? [0, 0, 0];
  };

  // Each stored object and definition is read from the library once, however often instances place it.
  interface Entry {
    attributes: any;
    geometry: any;
  }
  const entries = new Map<string, Entry | null>();
  const entryOf = (id: string): Entry | null => {
    let entry = entries.get(id);
    if (entry === undefined) {
      const object = objectTable.findId(id);
      entry = object ? { attributes: object.attributes(), geometry: object.geometry() } : null;
      entries.set(id, entry);
    }
    return entry;
  };
  const definitions = new Map<string, Entry[] | null>();
  const definitionOf = (id: string): Entry[] | null => {
    let children = definitions.get(id);
    if (children === undefined) {
      const definition = idefs.findId(id);
      children = definition ? (definition.getObjectIds() as string[]).map(entryOf).filter((e): e is Entry => e !== null) : null;
      definitions.set(id, children);
    }
    return children;
  };

  const processObject = (object: Entry, depth: number, transforms: Matrix[], xforms: any[], parent: Rgb | null) => {
    const { attributes, geometry } = object;
    if (!geometry) {
      skipped++;
      return;
    }
    const layer = layers[attributes.layerIndex];
    if (attributes.mode === rh.ObjectMode.Hidden || attributes.visible === false || (layer && !layer.visible)) return;
    const color = colorOf(attributes, parent);
    if (is(geometry, "Mesh")) addMesh(geometry, transforms, xforms, color);
    else if (is(geometry, "Brep")) {
      const faces = geometry.faces();
      let meshed = 0;
      for (let i = 0; i < faces.count; i++) {
        const mesh = faces.get(i).getMesh(rh.MeshType.Any);
        if (mesh) {
          meshed++;
          addMesh(mesh, transforms, xforms, color);
        }
      }
      if (!meshed) addEdges(geometry, transforms, color);
    } else if (is(geometry, "Extrusion")) {
      const mesh = geometry.getMesh(rh.MeshType.Any);
      if (mesh) addMesh(mesh, transforms, xforms, color);
      else {
        const brep = geometry.toBrep(false);
        if (brep) addEdges(brep, transforms, color);
      }
    } else if (is(geometry, "SubD")) {
      for (let i = 0; i < 3; i++) geometry.subdivide();
      const mesh = rh.Mesh.createFromSubDControlNet(geometry);
      if (!mesh) {
        skipped++;
        return;
      }
      addMesh(mesh, transforms, xforms, color);
    } else if (is(geometry, "Curve")) addCurve(geometry, transforms, color);
    else if (is(geometry, "Point")) {
      let p: number[] = geometry.location;
      for (const m of transforms) p = apply(m, p);
      points++;
      if (points > RHINO_MAX_POINTS) fail("rhinoComplexityLimit");
      bucket("points", color).positions.push(p.slice(0, 3));
    } else if (is(geometry, "InstanceReference")) {
      const children = depth >= RHINO_MAX_DEPTH ? null : definitionOf(geometry.parentIdefId);
      if (!children) {
        skipped++;
        return;
      }
      placements++;
      if (placements > RHINO_MAX_PLACEMENTS) fail("rhinoComplexityLimit");
      const xform = geometry.xform;
      const inner = [matrixOf(xform), ...transforms];
      const innerX = [xform, ...xforms];
      for (const child of children) processObject(child, depth + 1, inner, innerX, color);
    } else {
      skipped++;
      return;
    }
    if (depth === 0) objects++;
  };

  for (let i = 0; i < objectTable.count; i++) {
    const object = objectTable.get(i);
    const attributes = object.attributes();
    if (attributes.isInstanceDefinitionObject) continue;
    processObject({ attributes, geometry: object.geometry() }, 0, [], [], null);
  }

  const unitSystem = doc.settings().modelUnitSystem;
  const units = UNITS.find(([name]) => rh.UnitSystem[name] === unitSystem)?.[1] ?? "";
  const parts: RhinoPart[] = [];
  for (const kind of ["mesh", "lines", "points"] as const) {
    for (const b of order[kind]) {
      const position = new Float32Array(b.positions.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of b.positions) {
        position.set(p, at);
        at += p.length;
      }
      const part: RhinoPart = { kind, color: b.color, position };
      if (kind === "mesh") {
        const index = new Uint32Array(b.indices.reduce((n, p) => n + p.length, 0));
        at = 0;
        for (const p of b.indices) {
          index.set(p, at);
          at += p.length;
        }
        part.index = index;
        if (b.normals.every((n) => n)) {
          const normal = new Float32Array(position.length);
          at = 0;
          for (const n of b.normals as Float32Array[]) {
            normal.set(n, at);
            at += n.length;
          }
          part.normal = normal;
        }
      }
      parts.push(part);
    }
  }
  if (!parts.length) fail("rhinoEmpty");
  return { parts, units, objects, skipped };
}
