import fs from "node:fs";
import path from "node:path";
import * as THREE from "three";
import { describe, expect, it } from "vitest";
import { asEngineScene, boundingSphereOf, loadDirectGlb, readsDirectly, sceneCounts } from "./directGlb";

// A GLB of the given JSON and binary chunk, padded as the format asks.
function glb(json: object, bin = new Uint8Array(0)): Uint8Array {
  const text = new TextEncoder().encode(JSON.stringify(json));
  const jsonLength = Math.ceil(text.length / 4) * 4;
  const binLength = Math.ceil(bin.length / 4) * 4;
  const total = 12 + 8 + jsonLength + (binLength ? 8 + binLength : 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, total, true);
  view.setUint32(12, jsonLength, true);
  view.setUint32(16, 0x4e4f534a, true);
  out.fill(0x20, 20, 20 + jsonLength);
  out.set(text, 20);
  if (binLength) {
    view.setUint32(20 + jsonLength, binLength, true);
    view.setUint32(24 + jsonLength, 0x004e4942, true);
    out.set(bin, 28 + jsonLength);
  }
  return out;
}

// One triangle (three positions, indices 0 1 2), used by two meshes: one with a red material, one without
// any, the second placed by a node rotated a quarter turn about X; a camera hangs in the scene.
function twoTriangles(extra: object = {}): Uint8Array {
  const positions = new Float32Array([0, 0, 0, 10, 0, 0, 0, 20, 0]);
  const indices = new Uint16Array([0, 1, 2, 0]);
  const bin = new Uint8Array(positions.byteLength + indices.byteLength);
  bin.set(new Uint8Array(positions.buffer), 0);
  bin.set(new Uint8Array(indices.buffer), positions.byteLength);
  return glb(
    {
      asset: { version: "2.0" },
      scene: 0,
      scenes: [{ nodes: [0, 1, 2] }],
      nodes: [
        { mesh: 0 },
        { mesh: 1, rotation: [Math.SQRT1_2, 0, 0, Math.SQRT1_2], translation: [0, 0, 5] },
        { camera: 0 },
      ],
      cameras: [{ type: "perspective", perspective: { yfov: 1, znear: 0.1 } }],
      meshes: [
        { primitives: [{ attributes: { POSITION: 0 }, indices: 1, material: 0 }] },
        { primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] },
      ],
      materials: [{ pbrMetallicRoughness: { baseColorFactor: [1, 0, 0, 1] } }],
      buffers: [{ byteLength: bin.byteLength }],
      bufferViews: [
        { buffer: 0, byteOffset: 0, byteLength: positions.byteLength },
        { buffer: 0, byteOffset: positions.byteLength, byteLength: 6 },
      ],
      accessors: [
        { bufferView: 0, componentType: 5126, count: 3, type: "VEC3", min: [0, 0, 0], max: [10, 20, 0] },
        { bufferView: 1, componentType: 5123, count: 3, type: "SCALAR" },
      ],
      ...extra,
    },
    bin,
  );
}

const plain = { asset: { version: "2.0" }, buffers: [{ byteLength: 4 }] };
const truncate = (bytes: Uint8Array, n: number) => bytes.subarray(0, bytes.byteLength - n);
const versioned = (v: number) => {
  const b = glb(plain, new Uint8Array(4));
  new DataView(b.buffer).setUint32(4, v, true);
  return b;
};
const fixture = (name: string) => new Uint8Array(fs.readFileSync(path.join(__dirname, "../../../tests/fixtures/models", name)));
const draco = fixture("draco/box-draco.glb");
// Blender's export (glb/make.sh): a red cube, a blue block scaled by its node, a plane without material.
const blender = fixture("glb/scene.glb");

describe("which GLBs three.js's loader builds without the engine", () => {
  it.each([
    ["a self-contained GLB", glb(plain, new Uint8Array(4)), true],
    ["Blender's GLB export", blender, true],
    ["the two-triangle scene", twoTriangles({ extensionsUsed: ["KHR_materials_emissive_strength"] }), true],
    ["materials and transforms the loader knows", glb({ ...plain, extensionsUsed: ["KHR_texture_transform", "KHR_mesh_quantization"] }), true],
    ["a Draco-compressed GLB (needs the page's decoder)", draco, false],
    ["meshopt compression", glb({ ...plain, extensionsUsed: ["EXT_meshopt_compression"] }), false],
    ["a required extension it does not know", glb({ ...plain, extensionsRequired: ["VENDOR_secret"] }), false],
    ["lights of the file's own", glb({ ...plain, extensionsUsed: ["KHR_lights_punctual"] }), false],
    ["an extension name that is not a string", glb({ ...plain, extensionsUsed: [7] }), false],
    ["a buffer read from beside the file", glb({ asset: { version: "2.0" }, buffers: [{ byteLength: 4, uri: "scene.bin" }] }), false],
    ["an image read from beside the file", glb({ ...plain, images: [{ uri: "tex.png" }] }), false],
    ["an image named by a data URI", glb({ ...plain, images: [{ uri: "data:image/png;base64,AA" }] }), false],
    ["an image held in a buffer view", glb({ ...plain, images: [{ bufferView: 0, mimeType: "image/png" }] }), true],
    ["glTF 1.0 content", glb({ asset: { version: "1.0" } }), false],
    ["no asset at all", glb({ scenes: [] }), false],
    ["a JSON array instead of an object", glb([1, 2] as unknown as object), false],
    ["a GLB container of version 1", versioned(1), false],
    ["cut inside the JSON chunk", truncate(twoTriangles(), twoTriangles().byteLength - 30), false],
    ["cut inside the binary chunk", truncate(twoTriangles(), 8), false],
    ["JSON that is not UTF-8", (() => { const b = glb(plain); b[22] = 0xff; return b; })(), false],
    ["a glTF text file", new TextEncoder().encode(JSON.stringify(plain)), false],
    ["nothing", new Uint8Array(0), false],
  ])("%s", (_what, bytes, want) => {
    expect(readsDirectly(bytes)).toBe(want);
  });
});

describe("the scene the classic view is handed", () => {
  it("keeps the file's geometry and placement, draws both faces, and leaves out its cameras", async () => {
    const root = await loadDirectGlb(twoTriangles());
    const box = new THREE.Box3().setFromObject(root);
    // The rotated copy stands up along Z (0..20) from z = 5; the other lies in z = 0.
    for (const v of box.min.toArray()) expect(v).toBeCloseTo(0);
    expect(box.max.x).toBeCloseTo(10);
    expect(box.max.y).toBeCloseTo(20);
    expect(box.max.z).toBeCloseTo(25);
    const kinds: string[] = [];
    root.traverse((o) => {
      if ((o as THREE.Light).isLight || (o as THREE.Camera).isCamera) kinds.push(o.type);
    });
    expect(kinds).toEqual([]);
    const meshes: THREE.Mesh[] = [];
    root.traverse((o) => (o as THREE.Mesh).isMesh && meshes.push(o as THREE.Mesh));
    expect(meshes).toHaveLength(2);
    for (const mesh of meshes) {
      // The engine's viewer walks the material list and draws it by groups.
      expect(Array.isArray(mesh.material)).toBe(true);
      expect(mesh.geometry.groups).toEqual([{ start: 0, count: Infinity, materialIndex: 0 }]);
      expect((mesh.material as THREE.Material[])[0].side).toBe(THREE.DoubleSide);
    }
    const colours = meshes.map((m) => ((m.material as THREE.MeshStandardMaterial[])[0].color.getHexString()));
    // The file's red, and the engine's grey where the file gave no material (not the loader's white metal).
    expect(colours).toContain("ff0000");
    expect(colours).toContain("c8c8c8");
    expect(sceneCounts(root)).toEqual({ meshes: 2, vertices: 6, triangles: 2, materials: 2 });
  });

  it("builds Blender's export with its node scale, its two colours and the grey for the bare plane", async () => {
    const root = await loadDirectGlb(blender);
    const size = new THREE.Box3().setFromObject(root).getSize(new THREE.Vector3());
    expect(size.toArray().map((v) => Math.round(v * 1000) / 1000)).toEqual([9, 6, 2]);
    expect(sceneCounts(root)).toEqual({ meshes: 3, vertices: 52, triangles: 26, materials: 3 });
    // The view is fitted before the scene is in the viewer, to this sphere around all three.
    const sphere = boundingSphereOf(root)!;
    expect(sphere.center.toArray().map((v) => Math.round(v * 1000) / 1000)).toEqual([0.5, 0, 0]);
    expect(sphere.radius).toBeCloseTo(Math.sqrt(81 + 36 + 4) / 2);
    expect(boundingSphereOf(new THREE.Group().add(new THREE.Points(new THREE.BufferGeometry())))).toBeNull();
  });

  it("can be hit by the viewer's ray and draws through a material list", async () => {
    const root = await loadDirectGlb(twoTriangles());
    const ray = new THREE.Raycaster(new THREE.Vector3(1, 1, 10), new THREE.Vector3(0, 0, -1));
    const hit = ray.intersectObject(root, true)[0];
    expect(hit?.point.z).toBeCloseTo(0);
  });

  it("reads a GLB that sits inside a larger buffer", async () => {
    const bytes = twoTriangles();
    const padded = new Uint8Array(bytes.byteLength + 16);
    padded.set(bytes, 8);
    const root = await loadDirectGlb(padded.subarray(8, 8 + bytes.byteLength));
    expect(sceneCounts(root).triangles).toBe(2);
  });

  it("counts instanced copies and unindexed triangles", () => {
    const g = new THREE.BufferGeometry();
    g.setAttribute("position", new THREE.BufferAttribute(new Float32Array(18), 3));
    const material = new THREE.MeshStandardMaterial();
    const group = new THREE.Group();
    group.add(new THREE.InstancedMesh(g, material, 4), new THREE.Mesh(g, [material]), new THREE.Points(g));
    expect(sceneCounts(asEngineScene(group))).toEqual({ meshes: 5, vertices: 30, triangles: 10, materials: 1 });
  });

  it("refuses a GLB cut in its binary chunk (the view then hands it to the engine)", async () => {
    // One mesh only: the loader leaves a shared accessor's failure unhandled on its other users.
    const oneMesh = { scenes: [{ nodes: [0] }], nodes: [{ mesh: 0 }] };
    await expect(loadDirectGlb(truncate(twoTriangles(oneMesh), 8))).rejects.toBeTruthy();
  });
});
