// What the large view asks of workers and loaders: the parsed parts of an STL, OBJ or PLY file, a glTF
// scene read in ranges, and a part's geometry for three.js.
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { toAssetUrl } from "../../../base/assetUrl";
import { staysInside } from "../companions";
import { INVALID, type LargeModelParts, type ModelPart } from "./growable";
import { readWhole } from "./readRanges";

export function parseLargeModel(
  url: string,
  size: number,
  format: string,
  onProgress: (fraction: number) => void,
  onWorker: (worker: Worker) => void,
): Promise<LargeModelParts> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./largeParse.worker.ts", import.meta.url), { type: "module" });
    onWorker(worker);
    worker.onmessage = (e: MessageEvent<{ progress?: number; result?: LargeModelParts; error?: string }>) => {
      if (typeof e.data?.progress === "number") {
        onProgress(e.data.progress);
        return;
      }
      worker.terminate();
      if (e.data?.result) resolve(e.data.result);
      else reject(e.data?.error || INVALID);
    };
    worker.onerror = () => {
      worker.terminate();
      reject(INVALID);
    };
    worker.postMessage({ url, size, format });
  });
}

// The URL a glTF's URI is read from: blobs and data stay; a relative URI, or an asset URL, is read from the
// model's folder, never from elsewhere; anything remote is refused (an empty data URL).
export function gltfResourceUrl(uri: string, modelPath: string): string {
  const REFUSED = "data:application/octet-stream;base64,";
  if (/^(blob|data):/i.test(uri)) return uri;
  if (/^vesk-asset:/i.test(uri)) {
    const folder = toAssetUrl(modelPath.slice(0, Math.max(modelPath.lastIndexOf("/"), modelPath.lastIndexOf("\\")) + 1));
    const rest = uri.slice(folder.length);
    return uri.startsWith(folder) && !rest.split("/").some((p) => p === ".." || p === "." || /%2e%2e/i.test(p)) ? uri : REFUSED;
  }
  if (/^[a-z][a-z0-9+.-]*:/i.test(uri)) return REFUSED;
  let name: string;
  try {
    name = decodeURIComponent(uri);
  } catch {
    return REFUSED;
  }
  if (!staysInside(name)) return REFUSED;
  const sep = modelPath.includes("\\") && !modelPath.includes("/") ? "\\" : "/";
  const cut = Math.max(modelPath.lastIndexOf("/"), modelPath.lastIndexOf("\\"));
  return toAssetUrl(modelPath.slice(0, cut) + sep + name.replace(/\//g, sep));
}

export async function streamGltf(
  url: string,
  path: string,
  format: string,
  size: number,
  onProgress: (fraction: number) => void,
): Promise<THREE.Group> {
  const manager = new THREE.LoadingManager();
  manager.setURLModifier((u) => (u === url ? u : gltfResourceUrl(u, path)));
  const buffer = await readWhole(url, size, onProgress);
  const loader = new GLTFLoader(manager);
  const data = format === "glb" ? buffer.buffer : new TextDecoder().decode(buffer);
  const gltf = await loader.parseAsync(data, url.slice(0, url.lastIndexOf("/") + 1));
  gltf.scene.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh) return;
    // Primitives without a material get the loader's default (white, fully metallic); they are shown in
    // the view's grey instead.
    const m = mesh.material as THREE.MeshStandardMaterial;
    if (!Array.isArray(m) && m.isMeshStandardMaterial && m.name === "" && m.metalness === 1 && m.roughness === 1 && m.color.getHex() === 0xffffff && !m.map) {
      mesh.material = new THREE.MeshStandardMaterial({ color: 0xc8c8c8, metalness: 0, roughness: 0.85 });
    }
    mesh.geometry.computeBoundingBox();
    mesh.geometry.computeBoundingSphere();
    for (const attr of Object.values(mesh.geometry.attributes)) (attr as THREE.BufferAttribute).onUpload(dropCpuCopy);
    mesh.geometry.index?.onUpload(dropCpuCopy);
  });
  return gltf.scene;
}

function dropCpuCopy(this: THREE.BufferAttribute): void {
  (this as unknown as { array: ArrayLike<number> | null }).array = null as unknown as ArrayLike<number>;
}

export function partGeometry(part: ModelPart): THREE.BufferGeometry {
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.BufferAttribute(part.positions, 3).onUpload(dropCpuCopy));
  if (part.index) g.setIndex(new THREE.BufferAttribute(part.index, 1).onUpload(dropCpuCopy));
  if (part.colors) g.setAttribute("color", new THREE.BufferAttribute(part.colors, 3, true).onUpload(dropCpuCopy));
  g.boundingBox = new THREE.Box3(new THREE.Vector3(...part.bounds.min), new THREE.Vector3(...part.bounds.max));
  g.boundingSphere = g.boundingBox.getBoundingSphere(new THREE.Sphere());
  return g;
}
