// The GLB the page's own STEP reader writes: one glTF mesh per mesh of occt-import-js's result, one
// primitive per colour, one material per distinct colour. No DOM: it runs in the STEP worker.

export interface OcctFace {
  first: number;
  last: number;
  color?: number[] | null;
}

export interface OcctMesh {
  name?: string;
  color?: number[] | null;
  brep_faces?: OcctFace[];
  attributes: { position: { array: ArrayLike<number> }; normal?: { array: ArrayLike<number> } };
  index?: { array: ArrayLike<number> };
}

export interface OcctResult {
  success: boolean;
  meshes?: OcctMesh[];
}

const DEFAULT_GREY = [200 / 255, 200 / 255, 200 / 255];

export function srgbToLinear(c: number): number {
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function colourKey(c: readonly number[]): string {
  return c.slice(0, 3).map((v) => v.toFixed(4)).join(",");
}

interface BufferPart {
  bytes: Uint8Array;
  target: number;
}

// Fails with "stepInvalidFile" (no success), "stepTooLarge" (the reader ran out of memory and left meshes
// without triangles) or "stepEmpty" (nothing to show).
export function writeStepGlb(result: OcctResult, memoryExhausted: boolean): Uint8Array {
  if (!result || !result.success) throw new Error("stepInvalidFile");
  const meshes = result.meshes ?? [];
  if (memoryExhausted && meshes.some((m) => !m.index || m.index.array.length === 0)) throw new Error("stepTooLarge");

  const parts: BufferPart[] = [];
  let byteLength = 0;
  const bufferViews: Record<string, unknown>[] = [];
  const accessors: Record<string, unknown>[] = [];
  const addView = (bytes: Uint8Array, target: number): number => {
    parts.push({ bytes, target });
    bufferViews.push({ buffer: 0, byteOffset: byteLength, byteLength: bytes.byteLength, target });
    byteLength += bytes.byteLength;
    return bufferViews.length - 1;
  };
  const materialIndex = new Map<string, number>();
  const materials: Record<string, unknown>[] = [];
  const materialFor = (colour: readonly number[]): number => {
    const key = colourKey(colour);
    let index = materialIndex.get(key);
    if (index === undefined) {
      index = materials.length;
      materialIndex.set(key, index);
      const [r, g, b] = colour.slice(0, 3).map(srgbToLinear);
      materials.push({ pbrMetallicRoughness: { baseColorFactor: [r, g, b, 1], metallicFactor: 0, roughnessFactor: 1 } });
    }
    return index;
  };
  const gltfMeshes: Record<string, unknown>[] = [];
  const nodes: Record<string, unknown>[] = [];

  for (const mesh of meshes) {
    const positions = Float32Array.from(mesh.attributes.position.array);
    const indices = mesh.index?.array ?? [];
    const triangles = Math.floor(indices.length / 3);
    if (positions.length < 9 || triangles === 0) continue;
    const count = Math.floor(positions.length / 3);
    const min = [Infinity, Infinity, Infinity];
    const max = [-Infinity, -Infinity, -Infinity];
    for (let i = 0; i < count * 3; i++) {
      const axis = i % 3;
      const v = positions[i]!;
      if (v < min[axis]!) min[axis] = v;
      if (v > max[axis]!) max[axis] = v;
    }
    const position = accessors.length;
    accessors.push({ bufferView: addView(new Uint8Array(positions.buffer), 34962), componentType: 5126, type: "VEC3", count, min, max });
    let normal: number | undefined;
    const normals = mesh.attributes.normal?.array;
    if (normals && normals.length === positions.length) {
      normal = accessors.length;
      const n = Float32Array.from(normals);
      accessors.push({ bufferView: addView(new Uint8Array(n.buffer), 34962), componentType: 5126, type: "VEC3", count });
    }
    // Each triangle's colour: the mesh's, or its face range's. Materials are made as triangles use them,
    // so a colour no triangle keeps gets none.
    const colours: (readonly number[])[] = [mesh.color && mesh.color.length >= 3 ? mesh.color : DEFAULT_GREY];
    const triColour = new Int32Array(triangles);
    for (const face of mesh.brep_faces ?? []) {
      if (!face.color || face.color.length < 3) continue;
      colours.push(face.color);
      const first = Math.max(0, face.first);
      const last = Math.min(triangles - 1, face.last);
      for (let t = first; t <= last; t++) triColour[t] = colours.length - 1;
    }
    const groups = new Map<number, number[]>();
    for (let t = 0; t < triangles; t++) {
      const m = materialFor(colours[triColour[t]!]!);
      let list = groups.get(m);
      if (!list) groups.set(m, (list = []));
      list.push(t);
    }
    const primitives: Record<string, unknown>[] = [];
    for (const [material, tris] of groups) {
      const idx = new Uint32Array(tris.length * 3);
      tris.forEach((t, k) => {
        idx[k * 3] = indices[t * 3]!;
        idx[k * 3 + 1] = indices[t * 3 + 1]!;
        idx[k * 3 + 2] = indices[t * 3 + 2]!;
      });
      const accessor = accessors.length;
      accessors.push({ bufferView: addView(new Uint8Array(idx.buffer), 34963), componentType: 5125, type: "SCALAR", count: idx.length });
      const attributes: Record<string, number> = { POSITION: position };
      if (normal !== undefined) attributes.NORMAL = normal;
      primitives.push({ attributes, indices: accessor, material });
    }
    const meshEntry: Record<string, unknown> = { primitives };
    const nodeEntry: Record<string, unknown> = { mesh: gltfMeshes.length };
    if (mesh.name) {
      meshEntry.name = mesh.name;
      nodeEntry.name = mesh.name;
    }
    gltfMeshes.push(meshEntry);
    nodes.push(nodeEntry);
  }
  if (nodes.length === 0) throw new Error("stepEmpty");

  const json = {
    asset: { version: "2.0", generator: "Vesk STEP" },
    scene: 0,
    scenes: [{ nodes: nodes.map((_, i) => i) }],
    nodes,
    meshes: gltfMeshes,
    materials,
    accessors,
    bufferViews,
    buffers: [{ byteLength }],
  };
  const jsonBytes = new TextEncoder().encode(JSON.stringify(json));
  const jsonPadded = Math.ceil(jsonBytes.byteLength / 4) * 4;
  const total = 12 + 8 + jsonPadded + 8 + byteLength;
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, total, true);
  view.setUint32(12, jsonPadded, true);
  view.setUint32(16, 0x4e4f534a, true);
  out.set(jsonBytes, 20);
  out.fill(0x20, 20 + jsonBytes.byteLength, 20 + jsonPadded);
  let at = 20 + jsonPadded;
  view.setUint32(at, byteLength, true);
  view.setUint32(at + 4, 0x004e4942, true);
  at += 8;
  for (const p of parts) {
    out.set(p.bytes, at);
    at += p.bytes.byteLength;
  }
  return out;
}
