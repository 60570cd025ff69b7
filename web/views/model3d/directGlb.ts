// A GLB that three.js's own loader reads as it stands, built into the scene the classic view shows without
// the Online 3D Viewer engine's import and mesh conversion (seconds on the page's thread for a million
// triangles). Only self-contained files qualify: every buffer and image inside the file, and no extension
// that needs a decoder or helper of its own (Draco, meshopt, Basis) or that the engine would not show
// (lights); anything else takes the engine's road as before.
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";

const GLB_MAGIC = 0x46546c67;
const JSON_CHUNK = 0x4e4f534a;

// Extensions GLTFLoader handles on its own, with nothing to fetch or decode outside it.
const LOADER_OWN_EXTENSIONS = new Set([
  "KHR_materials_unlit",
  "KHR_materials_emissive_strength",
  "KHR_materials_clearcoat",
  "KHR_materials_ior",
  "KHR_materials_specular",
  "KHR_materials_transmission",
  "KHR_materials_iridescence",
  "KHR_materials_sheen",
  "KHR_materials_volume",
  "KHR_materials_anisotropy",
  "KHR_materials_dispersion",
  "KHR_materials_bump",
  "KHR_texture_transform",
  "KHR_mesh_quantization",
  "EXT_mesh_gpu_instancing",
]);

interface GlbJson {
  asset?: { version?: unknown };
  extensionsUsed?: unknown;
  extensionsRequired?: unknown;
  buffers?: { uri?: unknown }[];
  images?: { uri?: unknown }[];
}

// The JSON chunk of a GLB, or null when the bytes are not a well-formed version 2 GLB header and chunk.
function glbJson(bytes: Uint8Array): GlbJson | null {
  if (bytes.byteLength < 20) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== GLB_MAGIC || view.getUint32(4, true) !== 2) return null;
  const total = view.getUint32(8, true);
  const jsonLength = view.getUint32(12, true);
  if (total > bytes.byteLength || view.getUint32(16, true) !== JSON_CHUNK || 20 + jsonLength > total) return null;
  try {
    const json = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(20, 20 + jsonLength)));
    return json && typeof json === "object" && !Array.isArray(json) ? (json as GlbJson) : null;
  } catch {
    return null;
  }
}

const names = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// Whether three.js's loader can build this GLB alone: well-formed, every extension one it reads itself,
// no buffer or image named by URI (the engine's road applies the companion rules to those).
export function readsDirectly(bytes: Uint8Array): boolean {
  const json = glbJson(bytes);
  if (!json || json.asset?.version !== "2.0") return false;
  const extensions = [...names(json.extensionsUsed), ...names(json.extensionsRequired)];
  if (!extensions.every((e) => typeof e === "string" && LOADER_OWN_EXTENSIONS.has(e))) return false;
  const external = (list: { uri?: unknown }[] | undefined) =>
    names(list).some((x) => !x || typeof x !== "object" || (x as { uri?: unknown }).uri !== undefined);
  return !external(json.buffers) && !external(json.images);
}

// What the classic view reports of a scene: meshes, their vertices and triangles, distinct materials.
export interface SceneCounts {
  meshes: number;
  vertices: number;
  triangles: number;
  materials: number;
}

export function sceneCounts(root: THREE.Object3D): SceneCounts {
  const counts: SceneCounts = { meshes: 0, vertices: 0, triangles: 0, materials: 0 };
  const materials = new Set<THREE.Material>();
  root.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh) return;
    const copies = (mesh as THREE.InstancedMesh).isInstancedMesh ? (mesh as THREE.InstancedMesh).count : 1;
    const g = mesh.geometry;
    const vertices = g.attributes.position?.count ?? 0;
    counts.meshes += copies;
    counts.vertices += vertices * copies;
    counts.triangles += Math.floor((g.index ? g.index.count : vertices) / 3) * copies;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) materials.add(m);
  });
  counts.materials = materials.size;
  return counts;
}

// The loader's stand-in for a primitive without a material (white, fully metallic) is shown in the
// engine's grey instead.
function isLoaderDefault(m: THREE.Material): boolean {
  const s = m as THREE.MeshStandardMaterial;
  return !!s.isMeshStandardMaterial && s.name === "" && s.metalness === 1 && s.roughness === 1 && s.color.getHex() === 0xffffff && !s.map;
}

// Shapes a loaded scene the way the engine's own conversion leaves it, so that its viewer draws, lights,
// measures and tears it down alike: both faces drawn, a material list with a group per mesh (the viewer
// walks `material` as a list and picks its shading from the first), no lights or cameras of the file's.
export function asEngineScene(root: THREE.Object3D): THREE.Object3D {
  const grey = new THREE.MeshStandardMaterial({ color: 0xc8c8c8, metalness: 0, roughness: 0.85, side: THREE.DoubleSide });
  const strays: THREE.Object3D[] = [];
  root.traverse((o) => {
    if ((o as THREE.Light).isLight || (o as THREE.Camera).isCamera) {
      strays.push(o);
      return;
    }
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh) return;
    const list = (Array.isArray(mesh.material) ? mesh.material : [mesh.material]).map((m) => (isLoaderDefault(m) ? grey : m));
    for (const m of list) m.side = THREE.DoubleSide;
    if (mesh.geometry.groups.length === 0) mesh.geometry.addGroup(0, Infinity, 0);
    mesh.material = list;
    mesh.userData.threeMaterials = null;
  });
  for (const o of strays) o.removeFromParent();
  root.updateMatrixWorld(true);
  return root;
}

// The sphere the engine's viewer fits the view to: around the boxes of the meshes and line sets, as its own
// GetBoundingSphere takes them; null when there are none.
export function boundingSphereOf(root: THREE.Object3D): THREE.Sphere | null {
  root.updateMatrixWorld(true);
  const box = new THREE.Box3();
  let any = false;
  root.traverse((o) => {
    if (!(o as THREE.Mesh).isMesh && !(o as THREE.LineSegments).isLineSegments) return;
    box.union(new THREE.Box3().setFromObject(o));
    any = true;
  });
  return any ? box.getBoundingSphere(new THREE.Sphere()) : null;
}

// Builds the scene of a GLB that `readsDirectly` admitted; rejects on anything the loader refuses.
export async function loadDirectGlb(bytes: Uint8Array): Promise<THREE.Object3D> {
  const manager = new THREE.LoadingManager();
  // Everything is inside the file; a URL the loader still makes (its own blob of an embedded image) is the
  // only one let through.
  manager.setURLModifier((url) => (/^(blob|data):/i.test(url) ? url : "data:application/octet-stream;base64,"));
  const loader = new GLTFLoader(manager);
  const own =
    bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? (bytes.buffer as ArrayBuffer) : bytes.slice().buffer;
  const gltf = await loader.parseAsync(own, "");
  return asEngineScene(gltf.scene);
}
