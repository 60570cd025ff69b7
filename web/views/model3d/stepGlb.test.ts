import { describe, expect, it } from "vitest";
import { createRequire } from "node:module";
import { srgbToLinear, writeStepGlb, type OcctMesh } from "./stepGlb";

const require = createRequire(import.meta.url);
const validator = require("gltf-validator") as { validateBytes: (b: Uint8Array) => Promise<{ issues: { numErrors: number; messages: unknown[] } }> };

// Two triangles of a unit square at z = 0.
function square(extra: Partial<OcctMesh> = {}): OcctMesh {
  return {
    name: "square",
    attributes: { position: { array: [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0] }, normal: { array: [0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1] } },
    index: { array: [0, 1, 2, 0, 2, 3] },
    ...extra,
  };
}

function parse(glb: Uint8Array) {
  const view = new DataView(glb.buffer, glb.byteOffset, glb.byteLength);
  expect(view.getUint32(0, true)).toBe(0x46546c67);
  expect(view.getUint32(8, true)).toBe(glb.byteLength);
  const length = view.getUint32(12, true);
  expect(length % 4).toBe(0);
  return JSON.parse(new TextDecoder().decode(glb.subarray(20, 20 + length)));
}

describe("writeStepGlb", () => {
  it("faces of two colours give one mesh with two primitives, and the GLB validates", async () => {
    const glb = writeStepGlb(
      { success: true, meshes: [square({ color: [1, 0, 0], brep_faces: [{ first: 1, last: 5, color: [0, 0, 1] }] })] },
      false,
    );
    const json = parse(glb);
    expect(json.meshes).toHaveLength(1);
    expect(json.meshes[0].primitives).toHaveLength(2);
    expect(json.materials).toHaveLength(2);
    expect(json.nodes).toEqual([{ mesh: 0, name: "square" }]);
    expect(json.asset.generator).toBe("Vesk STEP");
    expect(json.accessors[0]).toMatchObject({ min: [0, 0, 0], max: [1, 1, 0], count: 4 });
    const report = await validator.validateBytes(glb);
    expect(report.issues.messages.filter((m) => (m as { severity: number }).severity === 0)).toEqual([]);
  });

  it("the same colour twice is one material; no colour is the default grey", () => {
    const json = parse(
      writeStepGlb(
        {
          success: true,
          meshes: [square({ color: [0.5, 0.5, 0.5] }), square({ color: [0.50001, 0.5, 0.5] }), square({ name: "" })],
        },
        false,
      ),
    );
    expect(json.materials).toHaveLength(2);
    const grey = srgbToLinear(200 / 255);
    expect(json.materials[1].pbrMetallicRoughness.baseColorFactor).toEqual([grey, grey, grey, 1]);
    expect(json.nodes[2]).toEqual({ mesh: 2 }); // an empty name is left out
  });

  it("skips meshes with too few positions or no triangle", () => {
    const json = parse(
      writeStepGlb(
        {
          success: true,
          meshes: [
            square({ attributes: { position: { array: [0, 0, 0, 1, 1, 1] } } }),
            square({ index: { array: [0, 1] } }),
            square({ attributes: { position: { array: [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0] }, normal: { array: [0, 0, 1] } } }),
          ],
        },
        false,
      ),
    );
    expect(json.meshes).toHaveLength(1);
    expect(json.meshes[0].primitives[0].attributes).toEqual({ POSITION: 0 }); // normals of the wrong length are left out
  });

  it.each([
    [{ success: false }, false, "stepInvalidFile"],
    [{ success: true, meshes: [] }, false, "stepEmpty"],
    [{ success: true, meshes: [square({ index: { array: [] } })] }, false, "stepEmpty"],
    [{ success: true, meshes: [square(), square({ index: { array: [] } })] }, true, "stepTooLarge"],
  ])("%j fails with its code", (result, exhausted, code) => {
    expect(() => writeStepGlb(result, exhausted)).toThrow(code);
  });

  it("face ranges past the mesh are clamped", () => {
    const json = parse(
      writeStepGlb({ success: true, meshes: [square({ brep_faces: [{ first: -3, last: 99, color: [0, 1, 0] }] })] }, false),
    );
    expect(json.meshes[0].primitives).toHaveLength(1);
    expect(json.materials).toHaveLength(1);
    expect(json.materials[0].pbrMetallicRoughness.baseColorFactor).toEqual([0, 1, 0, 1]);
  });
});
