// The three.js scene of a read .blend file.
import * as THREE from "three";
import { createOrbitScene, formatDimension, type OrbitScene } from "../../base/orbitScene";
import type { BlendResult } from "./readBlend";

export interface BlendScene extends OrbitScene {
  dimensions: [number, number, number];
}

export function sizeText(dimensions: readonly number[]): string {
  return `${dimensions.map(formatDimension).join(" × ")} m`;
}

// Images are decoded on the page before the scene is built; one that fails has no texture.
export async function decodeTextures(result: BlendResult): Promise<(THREE.Texture | null)[]> {
  return Promise.all(
    result.images.map(async (image) => {
      try {
        const bitmap = await createImageBitmap(new Blob([image.bytes as BlobPart], { type: image.mime }), { imageOrientation: "flipY" });
        const texture = new THREE.Texture(bitmap as unknown as HTMLImageElement);
        texture.colorSpace = THREE.SRGBColorSpace;
        texture.flipY = false;
        texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
        texture.anisotropy = 4;
        texture.needsUpdate = true;
        return texture;
      } catch {
        return null;
      }
    }),
  );
}

export function buildBlendScene(container: HTMLElement, result: BlendResult, textures: (THREE.Texture | null)[]): BlendScene {
  const stage = createOrbitScene(container, { fov: 35, directionalIntensity: 2.2, fitDirection: [0.35, 0.15, 1], fitMargin: 1.02 });
  const fallback = new THREE.MeshStandardMaterial({ color: new THREE.Color(0.8, 0.8, 0.8), roughness: 0.8, side: THREE.DoubleSide });
  const materials = result.materials.map((m) => {
    const map = m.texture >= 0 ? textures[m.texture] : null;
    return map
      ? new THREE.MeshStandardMaterial({ color: 0xffffff, map, alphaTest: 0.5, roughness: 0.8, metalness: 0, side: THREE.DoubleSide })
      : new THREE.MeshStandardMaterial({ color: new THREE.Color(...m.color), roughness: 0.8, metalness: 0, side: THREE.DoubleSide });
  });
  const palette = [...materials, fallback];
  for (const m of result.meshes) {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(m.position, 3));
    geometry.setAttribute("normal", new THREE.BufferAttribute(m.normal, 3));
    if (m.uv) geometry.setAttribute("uv", new THREE.BufferAttribute(m.uv, 2));
    geometry.setIndex(new THREE.BufferAttribute(m.index, 1));
    for (const g of m.groups) geometry.addGroup(g.start, g.count, g.material >= 0 && g.material < materials.length ? g.material : materials.length);
    const mesh = new THREE.Mesh(geometry, palette);
    mesh.name = m.name;
    stage.group.add(mesh);
  }
  stage.group.updateMatrixWorld(true);
  const box = stage.box();
  const size = box.getSize(new THREE.Vector3());
  if (box.isEmpty() || ![size.x, size.y, size.z].every(Number.isFinite)) {
    for (const t of textures) t?.dispose();
    stage.dispose();
    throw new Error("blendEmpty");
  }
  stage.fit();
  const dispose = () => {
    stage.dispose();
    fallback.dispose();
    for (const m of materials) m.dispose();
    for (const t of textures) {
      ((t?.image ?? null) as ImageBitmap | null)?.close?.();
      t?.dispose();
    }
  };
  // Blender's x, y, z are the group's x, −z, y after the turn.
  return { ...stage, dispose, dimensions: [size.x, size.z, size.y] };
}
