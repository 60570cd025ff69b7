// The outside agent's viewer operations on 3D models, through the command-line tool as an agent uses it: each
// view of a model (the classic 3D view, Rhino, Blender) is fitted, orbited and zoomed, refuses a zoom out of
// range, and its capture shows the model from the new side after an orbit.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, runCli, startApp, tempDir, waitForPage } from "./harness.mjs";

const fixtures = path.join(repoRoot, "tests/fixtures/models");

// Removed only when every test is done: a desktop service an application started may outlive it in its folder.
const made = [];
after(() => made.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 })));

// What each view reports and how its summary names the camera: the classic view {eye, center} as {x, y, z},
// the orbiting views {position, target} as [x, y, z].
const VIEWS = [
  { name: "a STEP part in the classic 3D view", fixture: "box.step", file: "box.step", type: "model3d", shown: "[data-model3d-readout]" },
  { name: "a GLB in the classic 3D view", fixture: "glb/scene.glb", file: "scene.glb", type: "model3d", shown: "[data-model3d-readout]" },
  { name: "a Rhino model", fixture: "rhino/model.3dm", file: "model.3dm", type: "3dm", shown: "[data-rhino-info]" },
  { name: "a Blender file", fixture: "blend/scene-zstd.blend", file: "scene.blend", type: "blend", shown: "[data-blend-info]" },
];

const vec = (v) => (Array.isArray(v) ? v : [v.x, v.y, v.z]);
const sub = (a, b) => a.map((x, i) => x - b[i]);
const length = (v) => Math.hypot(...v);
const angle = (a, b) => Math.acos(Math.min(1, Math.max(-1, a.reduce((s, x, i) => s + x * b[i], 0) / (length(a) * length(b)))));

// The share of pixels that differ between two pictures of the same size, past a small tolerance.
function changedShare(a, b) {
  const [w, h] = execFileSync("identify", ["-format", "%w %h", a], { encoding: "utf8" }).split(" ").map(Number);
  let out;
  try {
    out = execFileSync("compare", ["-metric", "AE", "-fuzz", "4%", a, b, "null:"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch (err) {
    // compare answers 1 when the pictures differ, with the count on its error stream.
    if (err.status !== 1) throw err;
    out = err.stderr;
  }
  return Number.parseFloat(out) / (w * h);
}

for (const view of VIEWS) {
  test(`the viewer operations fit, orbit and zoom ${view.name}, and its capture follows the orbit`, async (t) => {
    const dir = tempDir();
    made.push(dir);
    const file = path.join(dir, view.file);
    fs.copyFileSync(path.join(fixtures, view.fixture), file);
    const app = await startApp({ dir, args: [file] });
    t.after(app.quit);
    const { driver, env } = app;
    await waitForPage(driver);
    const shown = await driver.wait(
      () => driver.executeScript(`return document.querySelector("[role=alert]")?.textContent ?? (document.querySelector(arguments[0]) ? "shown" : null)`, view.shown),
      120000,
      "the model or its error",
    );
    assert.equal(shown, "shown");

    const run = (...args) => runCli(args, { env, cwd: dir });
    // Every action is made against a fresh snapshot, which also reports the view's summary.
    const snapshot = async (png) => {
      const snap = await run("ui", "snapshot", "--expect", file, ...(png ? ["--png", png] : []));
      assert.equal(snap.code, 0, snap.out + snap.err);
      const answer = JSON.parse(snap.out);
      const viewer = answer.context?.viewer ?? answer.viewer;
      assert.equal(viewer?.type, view.type, snap.out);
      const c = viewer.camera;
      const eye = vec(c.eye ?? c.position);
      const center = vec(c.center ?? c.target);
      return { eye, center, offset: sub(eye, center), distance: length(sub(eye, center)) };
    };
    const act = async (...args) => {
      await snapshot();
      return run("ui", "viewer", ...args);
    };

    const before = path.join(dir, "before.png");
    const fitted = await snapshot(before);
    assert.equal(execFileSync("identify", ["-format", "%m", before], { encoding: "utf8" }), "PNG");

    // Orbit: the eye turns about the centre, the centre and the distance stay, and the picture changes.
    const orbit = await act("orbit", "--x", "0.8", "--y", "0.3");
    assert.equal(orbit.code, 0, orbit.out + orbit.err);
    const after = path.join(dir, "after.png");
    const turned = await snapshot(after);
    assert.ok(angle(turned.offset, fitted.offset) > 0.3, `orbit turned ${angle(turned.offset, fitted.offset)} rad`);
    assert.ok(length(sub(turned.center, fitted.center)) < fitted.distance * 1e-3, "the orbit centre stays");
    assert.ok(Math.abs(turned.distance - fitted.distance) < fitted.distance * 0.01, `${fitted.distance} -> ${turned.distance}`);
    const share = changedShare(before, after);
    assert.ok(share > 0.01, `only ${(share * 100).toFixed(2)} % of the capture changed after the orbit`);

    // Zoom by 2 halves the distance; a factor past 10 is refused and moves nothing.
    const zoomed = await act("zoom", "--factor", "2");
    assert.equal(zoomed.code, 0, zoomed.out + zoomed.err);
    const near = await snapshot();
    assert.ok(Math.abs(near.distance / turned.distance - 0.5) < 0.02, `zoom 2: ${turned.distance} -> ${near.distance}`);
    const refused = await act("zoom", "--factor", "11");
    assert.equal(refused.code, 1, refused.out + refused.err);
    assert.match(refused.out, /Zoom factor must be 0\.1–10/);
    assert.ok(Math.abs((await snapshot()).distance - near.distance) < near.distance * 1e-6, "a refused zoom moves nothing");

    // Fit brings the whole model back at the fitted distance.
    const fit = await act("fit");
    assert.equal(fit.code, 0, fit.out + fit.err);
    const back = await snapshot();
    assert.ok(Math.abs(back.distance - fitted.distance) < fitted.distance * 0.05, `fit: ${fitted.distance} -> ${back.distance}`);
  });
}
