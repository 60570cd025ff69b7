// @vitest-environment node
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { decompressBlend } from "./blendFile";
import { blendErrorKey, readBlendFile, type BlendMesh, type BlendResult } from "./readBlend";

// Written by tests/fixtures/models/blend/make.sh with Blender 3.4.
const fixture = (name: string) => new Uint8Array(readFileSync(join(__dirname, "../../../tests/fixtures/models/blend", name)));

function key(run: () => unknown): string {
  try {
    run();
  } catch (e) {
    return blendErrorKey(e);
  }
  return "no failure";
}

const mesh = (r: BlendResult, name: string) => r.meshes.find((m) => m.name === name)!;
const maxZ = (m: BlendMesh) => Math.max(...m.position.filter((_, i) => i % 3 === 2));

describe("readBlendFile on the written scene", () => {
  it.each(["scene.blend", "scene-zstd.blend", "scene-gzip.blend"])("%s reads alike", (name) => {
    const r = readBlendFile(fixture(name));
    expect(r.version).toBe("3.4");
    // The hidden cube is left out; the rig has no mesh.
    expect(r.meshes.map((m) => [m.name, m.position.length / 3, m.index.length / 3])).toEqual([
      ["Bar", 24, 12],
      ["Mirrored", 96, 48],
      ["Slots", 24, 12],
      ["Subdivided", 24, 12],
    ]);
    expect([r.objects, r.triangles, r.skipped, r.posed]).toEqual([4, 84, 0, true]);
    expect(r.unsupportedModifiers).toEqual(["Subsurf"]);
  });

  it("resolves both material slots, the second textured with the packed PNG", () => {
    const r = readBlendFile(fixture("scene.blend"));
    expect(mesh(r, "Slots").groups).toEqual([
      { start: 0, count: 18, material: 0 },
      { start: 18, count: 18, material: 1 },
    ]);
    expect(r.materials.map((m) => [m.name, m.texture])).toEqual([
      ["Red", -1],
      ["Textured", 0],
    ]);
    expect(r.materials[0].color).toEqual([1, 0, 0]);
    expect(r.images.map((i) => [i.name, i.mime, i.bytes.subarray(1, 4)])).toEqual([["posx.png", "image/png", new TextEncoder().encode("PNG")]]);
    expect(mesh(r, "Slots").uv).toBeDefined();
  });

  it("mirrors on x and y into four cubes whose faces all point outwards", () => {
    const m = mesh(readBlendFile(fixture("scene.blend")), "Mirrored");
    const p = (i: number) => [m.position[i * 3], m.position[i * 3 + 1], m.position[i * 3 + 2]];
    const quadrants = new Set<string>();
    for (let t = 0; t < m.index.length; t += 3) {
      const [a, b, c] = [p(m.index[t]), p(m.index[t + 1]), p(m.index[t + 2])];
      const centroid = [0, 1, 2].map((k) => (a[k] + b[k] + c[k]) / 3);
      const centre = [Math.sign(centroid[0]) * 3, Math.sign(centroid[1]) * 3, 0];
      quadrants.add(centre.join());
      const u = [0, 1, 2].map((k) => b[k] - a[k]);
      const v = [0, 1, 2].map((k) => c[k] - a[k]);
      const wound = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
      const out = [0, 1, 2].reduce((s, k) => s + wound[k] * (centroid[k] - centre[k]), 0);
      const stored = [0, 1, 2].reduce((s, k) => s + m.normal[m.index[t] * 3 + k] * (centroid[k] - centre[k]), 0);
      expect(out).toBeGreaterThan(0);
      expect(stored).toBeGreaterThan(0);
    }
    expect(quadrants.size).toBe(4);
  });

  it("shows the saved pose, and the rest shape when the rig is in rest position", () => {
    const posed = readBlendFile(fixture("scene.blend"));
    const rest = readBlendFile(fixture("rest.blend"));
    expect(rest.posed).toBe(false);
    expect(maxZ(mesh(rest, "Bar"))).toBeCloseTo(1.5, 4);
    // The upper half turned 90° about x at the joint (z = 1): its top no longer rises above z = 1.1.
    expect(maxZ(mesh(posed, "Bar"))).toBeLessThan(1.11);
  });
});

describe("readBlendFile failures", () => {
  const header = (text: string) => new Uint8Array([...new TextEncoder().encode(text), ...new Uint8Array(64)]);
  const plain = fixture("scene.blend");
  it.each([
    ["only hidden meshes", () => fixture("hidden.blend"), "blendEmpty"],
    ["not a Blender file", () => header("NOTBLEND-v304"), "blendInvalid"],
    ["an empty file", () => new Uint8Array(0), "blendInvalid"],
    ["a version that is no number", () => header("BLENDER-vX04"), "blendInvalid"],
    ["a newer header of another size", () => header("BLENDER18-01v0405"), "blendUnsupported"],
    ["a newer header of another format", () => header("BLENDER17-02v0405"), "blendUnsupported"],
    ["a newer header without blocks", () => header("BLENDER17-01v0405"), "blendInvalid"],
    ["a block running past the end", () => plain.subarray(0, plain.byteLength >> 1), "blendInvalid"],
    ["a zstd stream cut short", () => fixture("scene-zstd.blend").subarray(0, 4000), "blendInvalid"],
  ])("%s", (_, bytes, expected) => {
    expect(key(() => readBlendFile(bytes()))).toBe(expected);
  });

  it("stops a zstd bomb at the cap", () => {
    expect(key(() => decompressBlend(fixture("bomb.blend.zst"), 64 * 1024 * 1024))).toBe("blendSizeLimit");
  });
});
