// @vitest-environment node
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import rhino3dm from "rhino3dm/rhino3dm.module.js";
import { convertRhino, RHINO_MAX_BYTES, type RhinoResult } from "./convert";

// Written by tests/fixtures/models/rhino/make.mjs.
const dir = join(__dirname, "../../../tests/fixtures/models/rhino");
const fixture = (name: string) => new Uint8Array(readFileSync(join(dir, name)));
// eslint-disable-next-line @typescript-eslint/no-explicit-any
let rh: any;

beforeAll(async () => {
  rh = await rhino3dm();
});

function run(bytes: Uint8Array): RhinoResult | string {
  try {
    return convertRhino(rh, bytes);
  } catch (e) {
    return (e as Error).message;
  }
}

const summary = (r: RhinoResult) => r.parts.map((p) => [p.kind, p.color.join(","), p.position.length / 3, p.index?.length ?? 0, p.normal ? "normals" : "-"]);

describe("convertRhino on the written model", () => {
  it("groups meshes, lines and points per colour in order of first use", () => {
    const r = run(fixture("model.3dm")) as RhinoResult;
    expect(summary(r)).toEqual([
      ["mesh", "255,0,0", 8, 36, "normals"],
      ["mesh", "0,0,0", 8, 36, "normals"],
      // Placed through an instance: transformed, so its normals are left for the view to compute.
      ["mesh", "255,255,0", 8, 36, "-"],
      ["lines", "0,0,0", 2, 0, "-"],
      // Polyline (3 segments) and circle (64 segments) on the layer's colour.
      ["lines", "0,128,255", 2 * (3 + 64), 0, "-"],
      ["points", "0,255,0", 2, 0, "-"],
      ["points", "255,0,255", 8, 0, "-"],
    ]);
    expect(r.units).toBe("mm");
    // Two meshes, three curves, two points, two instances; hidden ones are left out silently.
    expect(r.objects).toBe(9);
    // The text dot and the reference met at depth 8.
    expect(r.skipped).toBe(2);
  });

  it("expands instances to depth 7 and still draws plain geometry at depth 8", () => {
    const r = run(fixture("model.3dm")) as RhinoResult;
    const magenta = r.parts.find((p) => p.kind === "points" && p.color.join() === "255,0,255")!;
    const zs = [...magenta.position.filter((_, i) => i % 3 === 2)].sort((a, b) => a - b);
    // Level k holds a point at z = 100 + k; level 9 is placed at depth 0, so level 2 sits at depth 8.
    expect(zs).toEqual([102, 103, 104, 105, 106, 107, 108, 109]);
    const xs = [...magenta.position.filter((_, i) => i % 3 === 0)].sort((a, b) => a - b);
    // Each level moves its child 2 along x: the transforms are applied innermost first.
    expect(xs).toEqual([0, 2, 4, 6, 8, 10, 12, 14]);
  });

  it("moves an instanced mesh by its placement", () => {
    const r = run(fixture("model.3dm")) as RhinoResult;
    const yellow = r.parts.find((p) => p.color.join() === "255,255,0")!;
    const ys = yellow.position.filter((_, i) => i % 3 === 1);
    expect(Math.min(...ys)).toBe(-100);
    expect(Math.max(...ys)).toBe(-99);
  });
});

describe("convertRhino failures", () => {
  const garbage = new TextEncoder().encode("3D Geometry File Format but not really");
  it.each([
    ["everything on hidden layers", () => fixture("hidden-layers.3dm"), "rhinoEmpty"],
    ["only a text dot", () => fixture("text-only.3dm"), "rhinoEmpty"],
    ["empty file", () => new Uint8Array(0), "rhinoInvalid"],
    ["not a Rhino file", () => garbage, "rhinoInvalid"],
    ["over the size cap", () => ({ byteLength: RHINO_MAX_BYTES + 1 }) as Uint8Array, "rhinoSizeLimit"],
  ])("%s", (_, bytes, key) => {
    expect(run(bytes())).toBe(key);
  });

  it("stops a fan-out of nested instances at the placement cap", () => {
    const doc = new rh.File3dm();
    const idefs = doc.instanceDefinitions();
    idefs.add("leaf", "", "", "", [0, 0, 0], [new rh.Point([0, 0, 0])], [new rh.ObjectAttributes()]);
    for (let k = 1; k <= 6; k++) {
      const below = idefs.get(k - 1).id;
      const refs = Array.from({ length: 20 }, (_, i) => new rh.InstanceReference(below, rh.Transform.translationXYZ(i, 0, 0)));
      idefs.add(`fan${k}`, "", "", "", [0, 0, 0], refs, refs.map(() => new rh.ObjectAttributes()));
    }
    doc.objects().addInstanceObject(new rh.InstanceReference(idefs.get(6).id, rh.Transform.identity()), new rh.ObjectAttributes());
    // 20^6 placements would be 64 million.
    expect(run(doc.toByteArray())).toBe("rhinoComplexityLimit");
  }, 300_000);
});
