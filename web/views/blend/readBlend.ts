// The visible meshes of a .blend file's current scene, with materials, packed images, mirror modifiers and the
// saved armature pose, as flat per-corner arrays for the view.
import { Matrix3, Matrix4, Quaternion, Vector3 } from "three";
import { BlendError, BlendFile, blendFail, decompressBlend, type BlendRecord, type Block } from "./blendFile";

export const BLEND_MAX_TRIANGLES = 3_000_000;

export interface BlendMesh {
  name: string;
  position: Float32Array;
  normal: Float32Array;
  uv?: Float32Array;
  index: Uint32Array;
  groups: { start: number; count: number; material: number }[];
}

export interface BlendMaterial {
  name: string;
  color: [number, number, number];
  texture: number;
}

export interface BlendImage {
  name: string;
  mime: string;
  bytes: Uint8Array;
}

export interface BlendResult {
  meshes: BlendMesh[];
  materials: BlendMaterial[];
  images: BlendImage[];
  version: string;
  objects: number;
  triangles: number;
  skipped: number;
  posed: boolean;
  unsupportedModifiers: string[];
}

interface Geometry {
  positions: Float32Array;
  faceStart: Int32Array;
  faceSize: Int32Array;
  faceMaterial: Int32Array;
  faceSharp: Uint8Array;
  corners: Int32Array;
  uv: Float32Array | null;
  vertices: number;
}

const IGNORED = new Set([
  "TriangulateModifierData",
  "WeightedNormalModifierData",
  "UVProjectModifierData",
  "UVWarpModifierData",
  "DataTransferModifierData",
  "NormalEditModifierData",
]);

const idName = (rec: BlendRecord) => (rec.has("id") ? rec.sub("id").str("name").slice(2) : "");

function numOr(rec: BlendRecord, names: string[]): number {
  for (const n of names) if (rec.has(n)) return rec.num(n);
  return 0;
}

function blockBytes(file: BlendFile, block: Block | null): Uint8Array | null {
  return block ? file.bytes.subarray(block.offset, block.offset + block.length) : null;
}

function int32s(file: BlendFile, bytes: Uint8Array, n: number): Int32Array {
  const out = new Int32Array(n);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let i = 0; i < n; i++) out[i] = view.getInt32(i * 4, file.little);
  return out;
}

function floats(file: BlendFile, bytes: Uint8Array, n: number, stride = 4, each = 1): Float32Array {
  const out = new Float32Array(n * each);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let i = 0; i < n; i++) for (let k = 0; k < each; k++) out[i * each + k] = view.getFloat32(i * stride + k * 4, file.little);
  return out;
}

const DOMAIN_LAYERS = ["vdata", "edata", "pdata", "ldata"];

// A named attribute's data block: the attribute storage first, else the domain's custom-data layers.
function attribute(file: BlendFile, mesh: BlendRecord, name: string, domain: number): Block | null {
  if (mesh.has("attribute_storage")) {
    const storage = mesh.sub("attribute_storage");
    const count = storage.has("dna_attributes_num") ? storage.num("dna_attributes_num") : 0;
    for (let i = 0; i < count; i++) {
      const attr = storage.follow("dna_attributes", i, "Attribute");
      if (!attr) break;
      const nameBlock = attr.target("name");
      const attrName = nameBlock ? file.text(nameBlock.offset, nameBlock.length) : "";
      if (attrName !== name || attr.num("domain") !== domain || attr.num("storage_type") !== 0) continue;
      const array = attr.follow("data", 0, "AttributeArray");
      return array ? array.target("data") : null;
    }
  }
  const layerSet = DOMAIN_LAYERS[domain === 0 ? 0 : domain === 2 ? 2 : 3];
  return customLayer(file, mesh, layerSet, (layer) => layer.str("name") === name);
}

function layersOf(_file: BlendFile, mesh: BlendRecord, set: string): BlendRecord[] {
  if (!mesh.has(set)) return [];
  const data = mesh.sub(set);
  const total = data.num("totlayer");
  const out: BlendRecord[] = [];
  for (let i = 0; i < total; i++) {
    const layer = data.follow("layers", i, "CustomDataLayer");
    if (!layer) break;
    out.push(layer);
  }
  return out;
}

function customLayer(file: BlendFile, mesh: BlendRecord, set: string, match: (layer: BlendRecord) => boolean): Block | null {
  const layer = layersOf(file, mesh, set).find(match);
  return layer ? layer.target("data") : null;
}

function readMeshGeometry(file: BlendFile, mesh: BlendRecord): Geometry | null {
  const vertices = numOr(mesh, ["verts_num", "totvert"]);
  const faces = numOr(mesh, ["faces_num", "totpoly"]);
  const cornersNum = numOr(mesh, ["corners_num", "totloop"]);
  if (!vertices || !faces || !cornersNum) return null;

  let positions: Float32Array | null = null;
  const pos = blockBytes(file, attribute(file, mesh, "position", 0));
  if (pos && pos.byteLength >= vertices * 12) positions = floats(file, pos, vertices, 12, 3);
  else if (mesh.has("mvert")) {
    const first = mesh.follow("mvert", 0, "MVert");
    if (first) {
      const size = first.struct.size;
      const co = first.field("co").offset;
      const block = first.block;
      if (block.length >= vertices * size) positions = floats(file, file.bytes.subarray(block.offset + co, block.offset + block.length), vertices, size, 3);
    }
  }
  if (!positions) return null;

  const faceStart = new Int32Array(faces);
  const faceSize = new Int32Array(faces);
  const faceMaterial = new Int32Array(faces);
  const faceSharp = new Uint8Array(faces);
  const offsetsField = mesh.has("face_offset_indices") ? "face_offset_indices" : mesh.has("poly_offset_indices") ? "poly_offset_indices" : null;
  const offsets = offsetsField ? blockBytes(file, mesh.target(offsetsField)) : null;
  if (offsets && offsets.byteLength >= (faces + 1) * 4) {
    const o = int32s(file, offsets, faces + 1);
    for (let f = 0; f < faces; f++) {
      faceStart[f] = o[f];
      faceSize[f] = o[f + 1] - o[f];
    }
  } else if (mesh.has("mpoly")) {
    const first = mesh.follow("mpoly", 0, "MPoly");
    if (!first || first.block.length < faces * first.struct.size) return null;
    const [loopstart, totloop, matNr, flag] = ["loopstart", "totloop", "mat_nr", "flag"].map((name) => first.column(name));
    for (let f = 0; f < faces; f++) {
      faceStart[f] = loopstart(f);
      faceSize[f] = totloop(f);
      faceMaterial[f] = matNr(f);
      faceSharp[f] = flag(f) & 1 ? 0 : 1;
    }
  } else return null;
  const materials = blockBytes(file, attribute(file, mesh, "material_index", 2));
  if (materials && materials.byteLength >= faces * 4) faceMaterial.set(int32s(file, materials, faces));
  const sharp = blockBytes(file, attribute(file, mesh, "sharp_face", 2));
  if (sharp && sharp.byteLength >= faces) faceSharp.set(sharp.subarray(0, faces));

  let corners: Int32Array | null = null;
  const cv = blockBytes(file, attribute(file, mesh, ".corner_vert", 3));
  if (cv && cv.byteLength >= cornersNum * 4) corners = int32s(file, cv, cornersNum);
  else if (mesh.has("mloop")) {
    const first = mesh.follow("mloop", 0, "MLoop");
    if (first && first.block.length >= cornersNum * first.struct.size) {
      corners = new Int32Array(cornersNum);
      const v = first.column("v");
      for (let i = 0; i < cornersNum; i++) corners[i] = v(i);
    }
  }
  if (!corners) return null;

  for (let f = 0; f < faces; f++) if (faceStart[f] < 0 || faceSize[f] < 0 || faceStart[f] + faceSize[f] > cornersNum) return null;
  for (let i = 0; i < cornersNum; i++) if (corners[i] < 0 || corners[i] >= vertices) return null;

  return { positions, faceStart, faceSize, faceMaterial, faceSharp, corners, uv: readUv(file, mesh, cornersNum), vertices };
}

function readUv(file: BlendFile, mesh: BlendRecord, corners: number): Float32Array | null {
  const candidates: { name: string; block: Block | null }[] = [];
  if (mesh.has("attribute_storage")) {
    const storage = mesh.sub("attribute_storage");
    const count = storage.has("dna_attributes_num") ? storage.num("dna_attributes_num") : 0;
    for (let i = 0; i < count; i++) {
      const attr = storage.follow("dna_attributes", i, "Attribute");
      if (!attr) break;
      const nameBlock = attr.target("name");
      const name = nameBlock ? file.text(nameBlock.offset, nameBlock.length) : "";
      if (attr.num("domain") !== 3 || attr.num("data_type") !== 6 || name.startsWith(".")) continue;
      const array = attr.follow("data", 0, "AttributeArray");
      candidates.push({ name, block: array ? array.target("data") : null });
    }
  }
  const loops = layersOf(file, mesh, "ldata");
  for (const layer of loops) if (layer.num("type") === 49 && !layer.str("name").startsWith(".")) candidates.push({ name: layer.str("name"), block: layer.target("data") });
  const named = (field: string) => {
    if (!mesh.has(field)) return "";
    const block = mesh.target(field);
    return block ? file.text(block.offset, block.length) : "";
  };
  const wanted = [named("active_uv_map_attribute"), named("default_uv_map_attribute")].find((n) => n && candidates.some((c) => c.name === n));
  const chosen = candidates.find((c) => c.name === wanted) ?? candidates[0];
  const bytes = chosen ? blockBytes(file, chosen.block) : null;
  if (bytes && bytes.byteLength >= corners * 8) return floats(file, bytes, corners, 8, 2);
  const legacy = loops.find((l) => l.num("type") === 16);
  const data = legacy ? blockBytes(file, legacy.target("data")) : null;
  if (!data || data.byteLength < corners * 8) return null;
  const stride = Math.floor(data.byteLength / corners);
  return floats(file, data, corners, stride, 2);
}

function matrix16(rec: BlendRecord, name: string): Matrix4 {
  return new Matrix4().fromArray(rec.nums(name));
}

function objectMatrix(ob: BlendRecord): Matrix4 {
  const loc = new Vector3(...ob.nums("loc"));
  const scale = new Vector3(...ob.nums(ob.has("scale") ? "scale" : "size"));
  const mode = ob.has("rotmode") ? ob.num("rotmode") : 1;
  const q = new Quaternion();
  if (mode === 0) {
    const [w, x, y, z] = ob.nums("quat");
    q.set(x, y, z, w).normalize();
  } else if (mode === -1) {
    const axis = new Vector3(...ob.nums("rotAxis"));
    if (axis.lengthSq() > 0) q.setFromAxisAngle(axis.normalize(), ob.num("rotAngle"));
  } else {
    const [x, y, z] = ob.nums("rot");
    // Blender's Euler modes name the order applied first-axis-first; three.js's order names the same.
    const orders = ["XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX"] as const;
    const blenderOrder = orders[mode >= 1 && mode <= 6 ? mode - 1 : 0];
    const m = new Matrix4();
    for (const axis of blenderOrder) {
      const r = new Matrix4();
      if (axis === "X") r.makeRotationX(x);
      else if (axis === "Y") r.makeRotationY(y);
      else r.makeRotationZ(z);
      m.premultiply(r);
    }
    q.setFromRotationMatrix(m);
  }
  return new Matrix4().compose(loc, q, scale);
}

function worldMatrix(ob: BlendRecord, depth = 0): Matrix4 {
  const local = objectMatrix(ob);
  const parent = depth < 32 && ob.has("parent") ? ob.follow("parent") : null;
  if (!parent) return local;
  return worldMatrix(parent, depth + 1).multiply(matrix16(ob, "parentinv")).multiply(local);
}

function recognisedImage(bytes: Uint8Array): string | null {
  if (bytes[0] === 0x89 && bytes[1] === 0x50) return "image/png";
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return "image/jpeg";
  if (bytes[0] === 0x52 && bytes[8] === 0x57) return "image/webp";
  return null;
}

export function readBlendFile(input: Uint8Array): BlendResult {
  const file = new BlendFile(decompressBlend(input));
  const images: BlendImage[] = [];
  const imageIndex = new Map<number, number>();
  const materials: BlendMaterial[] = [];
  const materialIndex = new Map<number, number>();

  const imageOf = (image: BlendRecord | null): number => {
    if (!image) return -1;
    const key = image.offset;
    const known = imageIndex.get(key);
    if (known !== undefined) return known;
    let packed = image.has("packedfile") ? image.follow("packedfile", 0, "PackedFile") : null;
    if (!packed && image.has("packedfiles")) packed = image.list("packedfiles")[0]?.follow("packedfile", 0, "PackedFile") ?? null;
    let index = -1;
    const data = packed ? packed.target("data") : null;
    if (packed && data) {
      const bytes = file.bytes.subarray(data.offset, data.offset + Math.min(data.length, Math.max(0, packed.num("size")))).slice();
      const mime = recognisedImage(bytes);
      if (mime) {
        index = images.length;
        images.push({ name: idName(image), mime, bytes });
      }
    }
    imageIndex.set(key, index);
    return index;
  };

  const materialOf = (mat: BlendRecord | null): number => {
    if (!mat) return -1;
    const known = materialIndex.get(mat.offset);
    if (known !== undefined) return known;
    const out: BlendMaterial = { name: idName(mat), color: [mat.num("r"), mat.num("g"), mat.num("b")], texture: -1 };
    const tree = mat.has("nodetree") ? mat.follow("nodetree", 0, "bNodeTree") : null;
    if (tree) {
      const nodes = tree.list("nodes", "bNode");
      const links = tree.list("links", "bNodeLink");
      const shader = nodes.find((n) => {
        const id = n.str("idname");
        return /^ShaderNodeBsdf(Principled|Diffuse)/.test(id) || id === "ShaderNodeEmission";
      });
      if (shader) {
        const socket = shader.list("inputs", "bNodeSocket").find((s) => s.str("name") === "Base Color") ?? shader.list("inputs", "bNodeSocket").find((s) => s.str("name") === "Color");
        if (socket) {
          const value = socket.target("default_value");
          if (value && value.length >= 16) {
            const v = new DataView(file.bytes.buffer, file.bytes.byteOffset + value.offset, 12);
            out.color = [v.getFloat32(0, file.little), v.getFloat32(4, file.little), v.getFloat32(8, file.little)];
          }
          const link = links.find((l) => l.target("tosock")?.offset === socket.offset);
          const from = link ? link.follow("fromnode", 0, "bNode") : null;
          if (from && from.str("idname") === "ShaderNodeTexImage" && from.target("id")) out.texture = imageOf(from.follow("id", 0, "Image"));
        }
      }
      if (out.texture < 0) {
        const texNodes = nodes.filter((n) => n.str("idname") === "ShaderNodeTexImage" && n.target("id"));
        if (texNodes.length === 1) out.texture = imageOf(texNodes[0].follow("id", 0, "Image"));
      }
    }
    const index = materials.length;
    materials.push(out);
    materialIndex.set(mat.offset, index);
    return index;
  };

  // The current scene, its first view layer's visible bases.
  const glob = file.blocks.find((b) => b.code === "GLOB");
  const globRec = glob ? file.record(glob, 0, "FileGlobal") : null;
  const sceneRec = (globRec?.has("curscene") ? globRec.follow("curscene", 0, "Scene") : null) ?? (() => {
    const sc = file.blocks.find((b) => b.code === "SC");
    return sc ? file.record(sc, 0, "Scene") : null;
  })();
  let visible: Set<number> | null = null;
  if (sceneRec?.has("view_layers")) {
    const layer = sceneRec.list("view_layers", "ViewLayer")[0];
    if (layer) {
      visible = new Set();
      for (const base of layer.list("object_bases", "Base")) {
        if (base.num("flag") & 256) continue;
        const ob = base.target("object");
        if (ob) visible.add(ob.offset);
      }
    }
  }

  const meshes: BlendMesh[] = [];
  const unsupported: string[] = [];
  let triangles = 0;
  let skipped = 0;
  let posed = false;
  for (const block of file.blocks) {
    if (block.code !== "OB") continue;
    const ob = file.record(block, 0, "Object");
    if (!ob || ob.num("type") !== 1) continue;
    if (visible && !visible.has(block.offset)) continue;
    if (ob.has("restrictflag") && ob.num("restrictflag") & 1) continue;
    const mesh = ob.follow("data", 0, "Mesh");
    const geometry = mesh ? readMeshGeometry(file, mesh) : null;
    if (!mesh || !geometry) {
      skipped++;
      continue;
    }
    const world = worldMatrix(ob);
    let mirror: number[] = [];
    for (const mod of ob.list("modifiers")) {
      const kind = mod.has("modifier") ? mod.struct.name : "ModifierData";
      const base = mod.has("modifier") ? mod.sub("modifier") : mod;
      if (!(base.num("mode") & 1)) continue;
      if (kind === "ArmatureModifierData") {
        if (pose(file, mod, mesh, geometry, world)) posed = true;
      } else if (kind === "MirrorModifierData") {
        const flag = mod.num("flag");
        mirror = [...mirror, ...[8, 16, 32].map((bit, axis) => (flag & bit ? axis : -1)).filter((a) => a >= 0)];
      } else if (!IGNORED.has(kind)) {
        const name = kind.replace(/ModifierData$/, "");
        if (!unsupported.includes(name)) unsupported.push(name);
      }
    }
    // Material slots.
    const slotCount = Math.max(1, mesh.has("totcol") ? mesh.num("totcol") : 0);
    const slots: number[] = [];
    const obSlots = ob.has("totcol") ? ob.num("totcol") : 0;
    const bits = ob.has("matbits") ? ob.target("matbits") : null;
    for (let i = 0; i < slotCount; i++) {
      const useObject = obSlots > i && bits && bits.length > i && file.bytes[bits.offset + i] !== 0;
      const owner = useObject ? ob : mesh;
      const array = owner.has("mat") ? owner.target("mat") : null;
      let mat: BlendRecord | null = null;
      if (array && array.length >= (i + 1) * file.pointerSize) {
        const at = array.offset + i * file.pointerSize;
        const address = file.pointerSize === 4 ? BigInt(file.view.getUint32(at, file.little)) : file.view.getBigUint64(at, file.little);
        const target = file.blockAt(address, { owner: array.owner, position: at });
        mat = target ? file.record(target, 0, "Material") : null;
      }
      slots.push(materialOf(mat));
    }
    // Mirror copies.
    let copies = [new Matrix4()];
    for (const axis of mirror) {
      const s = new Matrix4().makeScale(axis === 0 ? -1 : 1, axis === 1 ? -1 : 1, axis === 2 ? -1 : 1);
      copies = [...copies, ...copies.map((c) => c.clone().premultiply(s))];
    }
    const built = buildBlendMesh(idName(ob), geometry, copies.map((c) => world.clone().multiply(c)), slots);
    triangles += built.index.length / 3;
    if (triangles > BLEND_MAX_TRIANGLES) blendFail("blendComplexityLimit");
    meshes.push(built);
  }
  if (!meshes.length) blendFail("blendEmpty");
  return { meshes, materials, images, version: file.version, objects: meshes.length, triangles, skipped, posed, unsupportedModifiers: unsupported };
}

function pose(file: BlendFile, mod: BlendRecord, mesh: BlendRecord, geometry: Geometry, obWorld: Matrix4): boolean {
  const armOb = mod.follow("object", 0, "Object");
  const armature = armOb?.follow("data", 0, "bArmature");
  const poseRec = armOb?.has("pose") ? armOb.follow("pose", 0, "bPose") : null;
  if (!armOb || !armature || !poseRec || armature.num("flag") & 1) return false;
  const rest = new Map<string, Matrix4>();
  const walk = (bones: BlendRecord[], depth: number) => {
    if (depth > 256) return;
    for (const bone of bones) {
      rest.set(bone.str("name"), matrix16(bone, "arm_mat"));
      walk(bone.list("childbase", "Bone"), depth + 1);
    }
  };
  walk(armature.list("bonebase", "Bone"), 0);
  const deform = new Map<string, Matrix4>();
  for (const chan of poseRec.list("chanbase", "bPoseChannel")) {
    const name = chan.str("name");
    const restMat = rest.get(name);
    const poseMat = chan.nums("pose_mat");
    if (!restMat || poseMat.every((v) => v === 0)) continue;
    deform.set(name, new Matrix4().fromArray(poseMat).multiply(restMat.clone().invert()));
  }
  if (!mesh.has("vertex_group_names")) return false;
  const groupNames = mesh.list("vertex_group_names", "bDeformGroup").map((g) => g.str("name"));
  const armWorld = worldMatrix(armOb);
  const obInv = obWorld.clone().invert();
  const armInv = armWorld.clone().invert();
  const groupMatrix = groupNames.map((name) => {
    const d = deform.get(name);
    return d ? obInv.clone().multiply(armWorld).multiply(d).multiply(armInv).multiply(obWorld) : null;
  });
  // Weights: the vertex layer of type 2, else the mesh's dvert array.
  let dvert: Block | null = null;
  const layer = layersOf(file, mesh, "vdata").find((l) => l.num("type") === 2);
  if (layer) dvert = layer.target("data");
  else if (mesh.has("dvert")) dvert = mesh.target("dvert");
  if (!dvert) return false;
  const dvStruct = file.struct("MDeformVert");
  const n = Math.min(geometry.vertices, Math.floor(dvert.length / dvStruct.size));
  const p = geometry.positions;
  const v = new Vector3();
  const sum = new Vector3();
  const moved = new Vector3();
  for (let i = 0; i < n; i++) {
    const dv = file.record(dvert, i, "MDeformVert")!;
    const count = dv.num("totweight");
    const weights = dv.target("dw");
    if (!weights || count <= 0) continue;
    v.set(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
    sum.set(0, 0, 0);
    let total = 0;
    for (let k = 0; k < count && (k + 1) * 8 <= weights.length; k++) {
      const group = file.view.getInt32(weights.offset + k * 8, file.little);
      const weight = file.view.getFloat32(weights.offset + k * 8 + 4, file.little);
      const m = groupMatrix[group];
      if (!(weight > 0) || !m) continue;
      sum.addScaledVector(moved.copy(v).applyMatrix4(m), weight);
      total += weight;
    }
    if (total > 0) {
      sum.divideScalar(total);
      p[i * 3] = sum.x;
      p[i * 3 + 1] = sum.y;
      p[i * 3 + 2] = sum.z;
    }
  }
  return deform.size > 0;
}

export function buildBlendMesh(name: string, g: Geometry, transforms: Matrix4[], slots: number[]): BlendMesh {
  // A million faces pass through here: components are written in place, with no array per corner or
  // triangle, so that the collector stays out of the way.
  const faces = g.faceStart.length;
  const p = g.positions;
  const faceNormal = new Float32Array(faces * 3);
  const vertexNormal = new Float32Array(g.vertices * 3);
  for (let f = 0; f < faces; f++) {
    const s = g.faceStart[f];
    const first = g.corners[s] * 3;
    const ax = p[first];
    const ay = p[first + 1];
    const az = p[first + 2];
    let nx = 0;
    let ny = 0;
    let nz = 0;
    for (let i = 1; i + 1 < g.faceSize[f]; i++) {
      const i1 = g.corners[s + i] * 3;
      const i2 = g.corners[s + i + 1] * 3;
      const bx = p[i1] - ax;
      const by = p[i1 + 1] - ay;
      const bz = p[i1 + 2] - az;
      const cx = p[i2] - ax;
      const cy = p[i2 + 1] - ay;
      const cz = p[i2 + 2] - az;
      nx += by * cz - bz * cy;
      ny += bz * cx - bx * cz;
      nz += bx * cy - by * cx;
    }
    faceNormal[f * 3] = nx;
    faceNormal[f * 3 + 1] = ny;
    faceNormal[f * 3 + 2] = nz;
    for (let i = 0; i < g.faceSize[f]; i++) {
      const vi = g.corners[s + i];
      vertexNormal[vi * 3] += nx;
      vertexNormal[vi * 3 + 1] += ny;
      vertexNormal[vi * 3 + 2] += nz;
    }
  }
  const corners = g.corners.length;
  const copies = transforms.length;
  const position = new Float32Array(corners * copies * 3);
  const normal = new Float32Array(corners * copies * 3);
  const uv = g.uv ? new Float32Array(corners * copies * 2) : undefined;
  // Triangles by material, in order of first appearance; within a material, copy by copy, face by face.
  const order: number[] = [];
  const groupOf = new Map<number, number>();
  const faceGroup = new Int32Array(faces);
  const perCopy: number[] = [];
  for (let f = 0; f < faces; f++) {
    const material = slots[Math.min(Math.max(g.faceMaterial[f], 0), slots.length - 1)] ?? -1;
    let k = groupOf.get(material);
    if (k === undefined) {
      k = order.length;
      groupOf.set(material, k);
      order.push(material);
      perCopy.push(0);
    }
    faceGroup[f] = k;
    perCopy[k] += Math.max(g.faceSize[f] - 2, 0) * 3;
  }
  const groups: BlendMesh["groups"] = [];
  const cursor: number[] = [];
  let total = 0;
  for (let k = 0; k < order.length; k++) {
    groups.push({ start: total, count: perCopy[k] * copies, material: order[k] });
    cursor.push(total);
    total += perCopy[k] * copies;
  }
  const index = new Uint32Array(total);
  const v = new Vector3();
  const nm = new Matrix3();
  for (let t = 0; t < copies; t++) {
    const m = transforms[t];
    nm.getNormalMatrix(m);
    const mirrored = m.determinant() < 0;
    const base = t * corners;
    for (let f = 0; f < faces; f++) {
      const s = g.faceStart[f];
      const sharp = g.faceSharp[f];
      for (let i = 0; i < g.faceSize[f]; i++) {
        const corner = s + i;
        const vi = g.corners[corner];
        const out = (base + corner) * 3;
        v.set(p[vi * 3], p[vi * 3 + 1], p[vi * 3 + 2]).applyMatrix4(m);
        position[out] = v.x;
        position[out + 1] = v.y;
        position[out + 2] = v.z;
        const src = sharp ? faceNormal : vertexNormal;
        const at = (sharp ? f : vi) * 3;
        v.set(src[at], src[at + 1], src[at + 2]).applyMatrix3(nm).normalize();
        normal[out] = v.x;
        normal[out + 1] = v.y;
        normal[out + 2] = v.z;
        if (uv && g.uv) {
          uv[(base + corner) * 2] = g.uv[corner * 2];
          uv[(base + corner) * 2 + 1] = g.uv[corner * 2 + 1];
        }
      }
      const k = faceGroup[f];
      let at = cursor[k];
      const first = base + s;
      for (let i = 1; i + 1 < g.faceSize[f]; i++) {
        index[at] = first;
        index[at + 1] = mirrored ? base + s + i + 1 : base + s + i;
        index[at + 2] = mirrored ? base + s + i : base + s + i + 1;
        at += 3;
      }
      cursor[k] = at;
    }
  }
  return { name, position, normal, uv, index, groups };
}

// The worker's answer key for a failure.
export function blendErrorKey(e: unknown): string {
  const message = e instanceof Error ? e.message : String(e);
  if (e instanceof BlendError || message.startsWith("blend")) return message.startsWith("blend") && !message.includes(":") ? message : "blendInvalid";
  return "blendInvalid";
}
