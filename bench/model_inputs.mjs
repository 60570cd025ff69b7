// The big models of bench/model_open.mjs, written on demand into bench/.cache/models: a terrain of about a
// million triangles as GLB, a terrain of about 150 MiB as binary STL, and (through Blender, slow, so only
// when asked) the same million triangles as a .blend beside Blender's own GLB export of it.
// Run alone: node bench/model_inputs.mjs   (prints the files; makes what is missing)
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const cacheDir = path.join(here, ".cache", "models");

// A rolling surface of n × n vertices, (n - 1)² × 2 triangles, in millimetres.
function terrain(n) {
  const pos = new Float32Array(n * n * 3);
  const nor = new Float32Array(n * n * 3);
  const h = (x, y) => 20 * Math.sin(x * 0.021) * Math.cos(y * 0.017) + 6 * Math.sin((x + y) * 0.09);
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      const k = (j * n + i) * 3;
      pos[k] = i;
      pos[k + 1] = j;
      pos[k + 2] = h(i, j);
      const dx = h(i + 0.5, j) - h(i - 0.5, j);
      const dy = h(i, j + 0.5) - h(i, j - 0.5);
      const l = Math.hypot(dx, dy, 1);
      nor[k] = -dx / l;
      nor[k + 1] = -dy / l;
      nor[k + 2] = 1 / l;
    }
  }
  const idx = new Uint32Array((n - 1) * (n - 1) * 6);
  let t = 0;
  for (let j = 0; j < n - 1; j++) {
    for (let i = 0; i < n - 1; i++) {
      const a = j * n + i;
      idx.set([a, a + 1, a + n + 1, a, a + n + 1, a + n], t);
      t += 6;
    }
  }
  return { pos, nor, idx };
}

function writeGlb(file, n) {
  const { pos, nor, idx } = terrain(n);
  const min = [0, 0, Infinity];
  const max = [n - 1, n - 1, -Infinity];
  for (let k = 2; k < pos.length; k += 3) {
    min[2] = Math.min(min[2], pos[k]);
    max[2] = Math.max(max[2], pos[k]);
  }
  const bin = Buffer.concat([Buffer.from(pos.buffer), Buffer.from(nor.buffer), Buffer.from(idx.buffer)]);
  const gltf = {
    asset: { version: "2.0", generator: "vesk bench" },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0, rotation: [-Math.SQRT1_2, 0, 0, Math.SQRT1_2] }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0, NORMAL: 1 }, indices: 2, material: 0 }] }],
    materials: [{ pbrMetallicRoughness: { baseColorFactor: [0.55, 0.6, 0.5, 1], metallicFactor: 0, roughnessFactor: 0.8 } }],
    buffers: [{ byteLength: bin.length }],
    bufferViews: [
      { buffer: 0, byteOffset: 0, byteLength: pos.byteLength, target: 34962 },
      { buffer: 0, byteOffset: pos.byteLength, byteLength: nor.byteLength, target: 34962 },
      { buffer: 0, byteOffset: pos.byteLength + nor.byteLength, byteLength: idx.byteLength, target: 34963 },
    ],
    accessors: [
      { bufferView: 0, componentType: 5126, count: n * n, type: "VEC3", min, max },
      { bufferView: 1, componentType: 5126, count: n * n, type: "VEC3" },
      { bufferView: 2, componentType: 5125, count: idx.length, type: "SCALAR" },
    ],
  };
  let json = Buffer.from(JSON.stringify(gltf));
  json = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)]);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + 8 + json.length + 8 + bin.length, 8);
  const chunk = (len, type) => {
    const b = Buffer.alloc(8);
    b.writeUInt32LE(len, 0);
    b.writeUInt32LE(type, 4);
    return b;
  };
  fs.writeFileSync(file + ".part", Buffer.concat([header, chunk(json.length, 0x4e4f534a), json, chunk(bin.length, 0x004e4942), bin]));
  fs.renameSync(file + ".part", file);
}

// Binary STL, one facet of 50 bytes per triangle, written in slices so that memory stays small.
function writeStl(file, n) {
  const { pos, idx } = terrain(n);
  const tris = idx.length / 3;
  const fd = fs.openSync(file + ".part", "w");
  const head = Buffer.alloc(84);
  head.write("vesk bench terrain", 0);
  head.writeUInt32LE(tris, 80);
  fs.writeSync(fd, head);
  const per = 65536;
  const slice = Buffer.alloc(per * 50);
  for (let t0 = 0; t0 < tris; t0 += per) {
    const count = Math.min(per, tris - t0);
    for (let t = 0; t < count; t++) {
      const o = t * 50;
      const v = [0, 1, 2].map((c) => idx[(t0 + t) * 3 + c] * 3);
      const [a, b, c] = v.map((k) => [pos[k], pos[k + 1], pos[k + 2]]);
      const u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
      const w = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
      const nrm = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
      const l = Math.hypot(...nrm) || 1;
      [...nrm.map((x) => x / l), ...a, ...b, ...c].forEach((x, i) => slice.writeFloatLE(x, o + i * 4));
      slice.writeUInt16LE(0, o + 48);
    }
    fs.writeSync(fd, slice, 0, count * 50);
  }
  fs.closeSync(fd);
  fs.renameSync(file + ".part", file);
}

const GLB_GRID = 708; // 999,698 triangles
const STL_GRID = 1254; // 3,140,018 triangles, 157,000,984 bytes

export function glbModel() {
  const file = path.join(cacheDir, "terrain-1m.glb");
  if (!fs.existsSync(file)) writeGlb(file, GLB_GRID);
  return file;
}

export function stlModel() {
  const file = path.join(cacheDir, "terrain-150mb.stl");
  if (!fs.existsSync(file)) writeStl(file, STL_GRID);
  return file;
}

// The .blend and Blender's GLB of it; null when Blender is missing.
export function blendModel() {
  const blend = path.join(cacheDir, "terrain-1m.blend");
  const glb = path.join(cacheDir, "terrain-1m-blender.glb");
  if (fs.existsSync(blend) && fs.existsSync(glb)) return { blend, glb };
  try {
    execFileSync("blender", ["-b", "--factory-startup", "--python", path.join(here, "model_blend.py"), "--", blend, glb, String(GLB_GRID)], {
      stdio: ["ignore", "ignore", "inherit"],
    });
  } catch (err) {
    if (err.code === "ENOENT") return null;
    throw err;
  }
  return { blend, glb };
}

fs.mkdirSync(cacheDir, { recursive: true });

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  for (const f of [glbModel(), stlModel()]) console.log(f, fs.statSync(f).size);
  const b = blendModel();
  if (b) for (const f of [b.blend, b.glb]) console.log(f, fs.statSync(f).size);
  else console.log("no blender: the .blend is not made");
}
