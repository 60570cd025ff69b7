// Rhino models, Grasshopper definitions and Blender files in the real program: each opens from its fixture,
// and nothing the page fetches leaves the program's own schemes.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, startApp, tempDir, waitForPage } from "./harness.mjs";

const fixtures = path.join(repoRoot, "tests/fixtures/models");

async function open(t, fixture, name) {
  const dir = tempDir();
  const file = path.join(dir, name);
  fs.copyFileSync(path.join(fixtures, fixture), file);
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  t.after(() => {
    try {
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      /* what is left is small */
    }
  });
  await waitForPage(app.driver);
  return app;
}

const text = (driver, selector) => driver.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);
const failure = (driver) => text(driver, "[role=alert]");

async function foreignRequests(driver) {
  const names = await driver.executeScript(`return performance.getEntriesByType("resource").map((e) => e.name)`);
  return names.filter((n) => !/^(vesk|vesk-asset|vesk-ipc|data|blob):/.test(n));
}

test("a Rhino model shows its size, its skipped objects and a drawn canvas", async (t) => {
  const { driver } = await open(t, "rhino/model.3dm", "model.3dm");
  const info = await driver.wait(async () => (await failure(driver)) ?? (await text(driver, "[data-rhino-info]")), 120000, "the Rhino model");
  assert.match(info, /^Size：\d/);
  assert.match(info, /2 objects \(text, dimensions, hatches…\) not shown/);
  assert.ok(await driver.executeScript(`return !!document.querySelector("[data-rhino-viewer] canvas")`));
  assert.deepEqual(await foreignRequests(driver), []);
});

test("a Rhino model with everything on hidden layers says so", async (t) => {
  const { driver } = await open(t, "rhino/hidden-layers.3dm", "hidden.3dm");
  const shown = await driver.wait(() => failure(driver), 120000, "the failure");
  assert.equal(shown, "Failed to open 3D model：No displayable objects (they may all be on hidden layers)");
});

test("a Grasshopper definition draws its nodes and wires", async (t) => {
  const { driver } = await open(t, "grasshopper/definition.gh", "definition.gh");
  const note = await driver.wait(async () => (await failure(driver)) ?? (await text(driver, "[data-gh-note]")), 120000, "the definition");
  assert.match(note, /^Read-only · 5 components · 3 wires/);
  const drawn = await driver.executeScript(
    `return [document.querySelectorAll("[data-gh-viewer] [data-gh-wire]").length, document.querySelectorAll("[data-gh-viewer] [data-gh-kind]").length, !!document.querySelector("[data-gh-thumbnail] img")]`,
  );
  assert.deepEqual(drawn, [3, 6, true]);
  assert.deepEqual(await foreignRequests(driver), []);
});

test("a Blender file shows its meshes with size, version, pose and the modifiers left out", async (t) => {
  const { driver } = await open(t, "blend/scene-zstd.blend", "scene.blend");
  const info = await driver.wait(async () => (await failure(driver)) ?? (await text(driver, "[data-blend-info]")), 120000, "the Blender file");
  assert.match(info, /^Size：[\d.]+ × [\d.]+ × [\d.]+ m/);
  assert.match(info, /Blender 3\.4 · shown in its saved pose/);
  assert.match(info, /Modifiers not applied: Subsurf/);
  assert.ok(await driver.executeScript(`return !!document.querySelector("[data-blend-viewer] canvas")`));
  assert.deepEqual(await foreignRequests(driver), []);
});
