// The converter on the STEP fixtures of tests/fixtures/models (run by ctest with STEP2GLB naming the built
// program): valid GLB, the model's own millimetres and axes, a material per colour, the exit codes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const validator = require("gltf-validator");
const here = dirname(fileURLToPath(import.meta.url));
const fixtures = join(here, "../../../tests/fixtures/models");
const converter = process.env.STEP2GLB;
assert.ok(converter, "STEP2GLB names the converter");

const scratch = mkdtempSync(join(tmpdir(), "step2glb-"));
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));

function run(args) {
  const r = spawnSync(converter, args, { encoding: "utf8" });
  const lines = r.stdout.split("\n").filter((l) => l !== "");
  return { status: r.status, signal: r.signal, lines };
}

function convert(name) {
  const out = join(scratch, name.replace(/\.step$/, ".glb"));
  const r = run([join(fixtures, name), out]);
  return { ...r, out };
}

function gltfJson(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  assert.equal(view.getUint32(0, true), 0x46546c67);
  const length = view.getUint32(12, true);
  return JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + length)));
}

// World-space bounds of every POSITION accessor, through the node tree's translations (all the fixtures use).
function bounds(json) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  const visit = (index, offset) => {
    const node = json.nodes[index];
    const t = node.translation ?? [0, 0, 0];
    const m = node.matrix ? [node.matrix[12], node.matrix[13], node.matrix[14]] : [0, 0, 0];
    const at = offset.map((v, i) => v + t[i] + m[i]);
    if (node.mesh !== undefined) {
      for (const p of json.meshes[node.mesh].primitives) {
        const a = json.accessors[p.attributes.POSITION];
        for (let i = 0; i < 3; i++) {
          min[i] = Math.min(min[i], a.min[i] + at[i]);
          max[i] = Math.max(max[i], a.max[i] + at[i]);
        }
      }
    }
    for (const c of node.children ?? []) visit(c, at);
  };
  for (const n of json.scenes[json.scene ?? 0].nodes) visit(n, [0, 0, 0]);
  return { min, max };
}

test("every model fixture converts to a GLB the validator finds clean", async () => {
  for (const name of ["box.step", "colours.step", "assembly.step"]) {
    const r = convert(name);
    assert.equal(r.status, 0, name);
    assert.ok(existsSync(r.out), name);
    assert.ok(!existsSync(r.out + ".part"), `${name}: no partial file left`);
    const report = await validator.validateBytes(new Uint8Array(readFileSync(r.out)));
    assert.equal(report.issues.numErrors, 0, `${name}: ${JSON.stringify(report.issues.messages)}`);
    assert.equal(report.issues.numWarnings, 0, `${name}: ${JSON.stringify(report.issues.messages)}`);
  }
});

test("the box keeps its millimetres and its axes", () => {
  const r = convert("box.step");
  const { min, max } = bounds(gltfJson(readFileSync(r.out)));
  const size = max.map((v, i) => v - min[i]);
  for (const [i, want] of [100, 50, 20].entries()) assert.ok(Math.abs(size[i] - want) < 1e-3, `axis ${i}: ${size}`);
  for (const v of min) assert.ok(Math.abs(v) < 1e-3, `from the origin: ${min}`);
});

test("the assembly's placements are kept", () => {
  const r = convert("assembly.step");
  const { min, max } = bounds(gltfJson(readFileSync(r.out)));
  // Three wheels (radius 10, along Y) at x 20, 60, 100 and y -6, under a 120 × 60 × 4 plate lifted by 10;
  // the wheels are meshed within the chordal deflection, hence the tolerance.
  const want = { min: [0, -6, -10], max: [120, 60, 14] };
  for (let i = 0; i < 3; i++) {
    assert.ok(Math.abs(min[i] - want.min[i]) < 0.1, `min ${min}`);
    assert.ok(Math.abs(max[i] - want.max[i]) < 0.1, `max ${max}`);
  }
});

test("a material per colour: two parts and one face of another colour give three", () => {
  const json = gltfJson(readFileSync(convert("colours.step").out));
  const colours = new Set(json.materials.map((m) => m.pbrMetallicRoughness.baseColorFactor.map((c) => c.toFixed(3)).join()));
  assert.equal(json.materials.length, 3);
  assert.equal(colours.size, 3);
});

test("progress lines are JSON objects with a phase, in the order of the work", () => {
  const r = convert("box.step");
  const phases = [];
  for (const line of r.lines) {
    const v = JSON.parse(line);
    assert.equal(typeof v.phase, "string");
    if (v.progress !== undefined) assert.ok(v.progress >= 0 && v.progress <= 1, line);
    if (phases.at(-1) !== v.phase) phases.push(v.phase);
  }
  assert.deepEqual(phases, ["read", "transfer", "mesh", "write"]);
});

test("exit codes of inputs that give no model", () => {
  const missing = join(scratch, "missing.step");
  const locked = join(scratch, "locked");
  mkdirSync(locked);
  chmodSync(locked, 0o500);
  const rootIgnoresModes = process.getuid?.() === 0;
  const cases = [
    { what: "not STEP at all", args: [join(fixtures, "garbage.step"), join(scratch, "g.glb")], status: 7 },
    { what: "a STEP file without shapes", args: [join(fixtures, "no-shapes.step"), join(scratch, "n.glb")], status: 6 },
    { what: "an empty file", args: ["/dev/null", join(scratch, "e.glb")], status: 7 },
    { what: "a missing file", args: [missing, join(scratch, "m.glb")], status: 7 },
    { what: "one argument", args: [join(fixtures, "box.step")], status: 7 },
    { what: "three arguments", args: [join(fixtures, "box.step"), join(scratch, "x.glb"), "--help"], status: 7 },
    { what: "an output folder that does not exist", args: [join(fixtures, "box.step"), join(scratch, "no/such/b.glb")], status: 5 },
  ];
  if (!rootIgnoresModes) cases.push({ what: "an unwritable folder", args: [join(fixtures, "box.step"), join(locked, "b.glb")], status: 5 });
  for (const c of cases) {
    const r = run(c.args);
    assert.equal(r.status, c.status, c.what);
  }
  // Nothing half-written is left under a final name.
  assert.deepEqual(readdirSync(scratch).filter((n) => /^[gnem]\.glb/.test(n)), []);
});

test("an argument that looks like an option is a path", () => {
  // "-h" is taken as the input's name, which does not exist.
  const r = run(["-h", join(scratch, "h.glb")]);
  assert.equal(r.status, 7);
});
