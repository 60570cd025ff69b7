// 3D models in the real program: STEP through the converter (with progress and cancel) and through the
// page's worker, OBJ with its companions; every request stays on the program's own schemes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { repoRoot, screenshot, startApp, tempDir, vesk, waitFor, waitForPage } from "./harness.mjs";

const fixtures = path.join(repoRoot, "tests/fixtures/models");

async function open(t, dir, file, binary) {
  const app = await startApp({ dir, args: [file], ...(binary ? { binary } : {}) });
  t.after(app.quit);
  // The folder holds a copy of the program or a large model: not left behind. The web process may still be
  // writing its shader cache there as it goes, so a failure to remove is not the test's.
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

// A copy of the program in a folder of its own, with the converter the test gives (or none).
function programWith(dir, converter) {
  const bin = path.join(dir, "bin");
  fs.mkdirSync(bin);
  fs.copyFileSync(vesk, path.join(bin, "vesk"));
  fs.chmodSync(path.join(bin, "vesk"), 0o755);
  // The launcher loads the program proper from its own folder.
  fs.symlinkSync(path.join(path.dirname(vesk), "libvesk-app.so"), path.join(bin, "libvesk-app.so"));
  if (converter) {
    fs.writeFileSync(path.join(bin, "step2glb"), converter);
    fs.chmodSync(path.join(bin, "step2glb"), 0o755);
  }
  return path.join(bin, "vesk");
}

const readout = (driver) => driver.executeScript(`return document.querySelector("[data-model3d-readout]")?.textContent ?? null`);
const failure = (driver) => driver.executeScript(`return document.querySelector("[role=alert]")?.textContent ?? null`);

async function waitForModel(driver, what) {
  return driver.wait(async () => (await failure(driver)) ?? (await readout(driver)), 120000, what);
}

// Every resource the page fetched, by scheme: only the program's own (and data/blob URLs it made).
async function foreignRequests(driver) {
  const names = await driver.executeScript(`return performance.getEntriesByType("resource").map((e) => e.name)`);
  return names.filter((n) => !/^(vesk|vesk-asset|vesk-ipc|data|blob):/.test(n));
}

test("a STEP part converted by step2glb shows in millimetres, and its converted model is released", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "box.step");
  fs.copyFileSync(path.join(fixtures, "box.step"), file);
  const { driver } = await open(t, dir, file);
  const shown = await waitForModel(driver, "the STEP model");
  assert.match(shown, /Size：100 × 50 × 20 mm/);
  assert.ok(await driver.executeScript(`return !!document.querySelector(".vesk-model3d canvas")`));
  const temp = path.join(dir, "runtime", "vesk", "vesk-step");
  await waitFor(() => fs.existsSync(temp) && fs.readdirSync(temp).length === 0, 30000, "the converted model released");
  assert.deepEqual(await foreignRequests(driver), []);
});

test("the converter's progress shows while it works, and cancel ends it", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "slow.step");
  fs.copyFileSync(path.join(fixtures, "box.step"), file);
  const pidFile = path.join(dir, "converter.pid");
  const binary = programWith(
    dir,
    `#!/bin/sh\necho $$ > '${pidFile}'\necho '{"phase":"mesh","progress":0.5}'\nexec sleep 100000\n`,
  );
  const { driver } = await open(t, dir, file, binary);
  await driver.wait(
    () => driver.executeScript(`return document.querySelector("[data-step-progress]")?.textContent.includes("50%")`),
    60000,
    "the converter's progress",
  );
  const panel = await driver.executeScript(`return document.querySelector("[data-step-progress]").textContent`);
  assert.match(panel, /Generating mesh… 50%|正在生成网格… 50%/);
  const pid = Number(fs.readFileSync(pidFile, "utf8"));
  await driver.executeScript(`document.querySelector("[data-step-progress] button").click()`);
  await driver.wait(
    () => driver.executeScript(`return /Opening was cancelled|已取消打开这个文件/.test(document.body.textContent)`),
    10000,
    "the cancellation",
  );
  await waitFor(() => !fs.existsSync(`/proc/${pid}`), 30000, "the converter ended");
});

test("without the converter a STEP part is meshed in the page's worker", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "box.step");
  fs.copyFileSync(path.join(fixtures, "box.step"), file);
  const { driver } = await open(t, dir, file, programWith(dir, null));
  const shown = await waitForModel(driver, "the STEP model from the worker");
  assert.match(shown, /Size：100 × 50 × 20 mm/);
  assert.deepEqual(await foreignRequests(driver), []);
});

test("an OBJ shows with its material library and texture", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "cube.obj");
  const v = [
    [-1, -1, -1], [1, -1, -1], [1, 1, -1], [-1, 1, -1], [-1, -1, 1], [1, -1, 1], [1, 1, 1], [-1, 1, 1],
  ];
  const faces = [[1, 2, 3, 4], [5, 8, 7, 6], [1, 5, 6, 2], [2, 6, 7, 3], [3, 7, 8, 4], [5, 1, 4, 8]];
  fs.writeFileSync(
    file,
    ["mtllib cube.mtl", ...v.map((p) => `v ${p.join(" ")}`), "vt 0 0", "vt 1 0", "vt 1 1", "vt 0 1", "usemtl skin",
      ...faces.map((f) => `f ${f.map((i, k) => `${i}/${k + 1}`).join(" ")}`)].join("\n") + "\n",
  );
  fs.writeFileSync(path.join(dir, "cube.mtl"), "newmtl skin\nKd 1 1 1\nmap_Kd -s 1 1 1 tex/check.png\n");
  fs.mkdirSync(path.join(dir, "tex"));
  // A 2 × 2 PNG.
  fs.writeFileSync(
    path.join(dir, "tex", "check.png"),
    Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==", "base64"),
  );
  const { driver } = await open(t, dir, file);
  const shown = await waitForModel(driver, "the OBJ model");
  assert.match(shown, /Size：2 × 2 × 2/);
  assert.match(shown, /No unit in file|文件未注明单位/);
  assert.deepEqual(await foreignRequests(driver), []);
});

test("a Draco-compressed GLB is decoded by the page's own Draco decoder", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "box.glb");
  fs.copyFileSync(path.join(fixtures, "draco", "box-draco.glb"), file);
  const { driver } = await open(t, dir, file);
  const shown = await waitForModel(driver, "the Draco model");
  assert.match(shown, /Size：40 × 20 × 10/);
  assert.deepEqual(await foreignRequests(driver), []);
});

test("a plain GLB is built by three.js's loader and shows its size, counts and colours", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "scene.glb");
  fs.copyFileSync(path.join(fixtures, "glb", "scene.glb"), file);
  const { driver, env } = await open(t, dir, file);
  const shown = await waitForModel(driver, "the GLB model");
  assert.match(shown, /Size：9 × 6 × 2/);
  assert.match(shown, /No unit in file|文件未注明单位/);
  // The red cube sits in the middle of the fitted view: the file's colour, not the engine's grey.
  const box = await driver.executeScript(`const r = document.querySelector(".vesk-model3d canvas").getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`);
  // The readout can come a frame before the drawn frame reaches the screen: look again until the cube is there.
  const shot = path.join(dir, "shot.png");
  let pixel = "";
  const isRed = () => {
    const [red, green, blue] = /\((\d+),(\d+),(\d+)/.exec(pixel).slice(1).map(Number);
    return red > 2 * green && red > 2 * blue;
  };
  await waitFor(
    async () => {
      fs.writeFileSync(shot, screenshot(env));
      pixel = execFileSync("convert", [shot, "-crop", `1x1+${box[0]}+${box[1]}`, "-depth", "8", "txt:-"], { encoding: "utf8" });
      return isRed();
    },
    20000,
    "a red centre pixel",
  ).catch(() => {});
  assert.ok(isRed(), `centre pixel ${pixel}`);
  assert.deepEqual(await foreignRequests(driver), []);
});

// A binary PLY of a coloured n × n grid (vertex positions and colours, quads as faces), written in pieces.
function writeGridPly(file, n) {
  const fd = fs.openSync(file, "w");
  const faces = (n - 1) * (n - 1);
  fs.writeSync(
    fd,
    `ply\nformat binary_little_endian 1.0\nelement vertex ${n * n}\nproperty float x\nproperty float y\nproperty float z\n` +
      `property uchar red\nproperty uchar green\nproperty uchar blue\nelement face ${faces}\n` +
      "property list uchar int vertex_indices\nend_header\n",
  );
  const row = Buffer.alloc(n * 15);
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      const at = i * 15;
      row.writeFloatLE(i, at);
      row.writeFloatLE(j, at + 4);
      row.writeFloatLE(Math.sin(i / 50) * Math.cos(j / 50) * 10, at + 8);
      row.writeUInt8(i & 0xff, at + 12);
      row.writeUInt8(j & 0xff, at + 13);
      row.writeUInt8(128, at + 14);
    }
    fs.writeSync(fd, row);
  }
  const quads = Buffer.alloc((n - 1) * 17);
  for (let j = 0; j < n - 1; j++) {
    for (let i = 0; i < n - 1; i++) {
      const at = i * 17;
      const v = j * n + i;
      quads.writeUInt8(4, at);
      quads.writeInt32LE(v, at + 1);
      quads.writeInt32LE(v + 1, at + 5);
      quads.writeInt32LE(v + n + 1, at + 9);
      quads.writeInt32LE(v + n, at + 13);
    }
    fs.writeSync(fd, quads);
  }
  fs.closeSync(fd);
}

test("a PLY over 100 MB streams into the large view", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "terrain.ply");
  writeGridPly(file, 2000); // 2000 × 2000 vertices: about 128 MB
  assert.ok(fs.statSync(file).size > 100_000_000);
  const { driver } = await open(t, dir, file);
  const shown = await waitForModel(driver, "the large PLY");
  assert.match(shown, /Size：1999 × 1999 × 20/);
  assert.ok(await driver.executeScript(`return !!document.querySelector("[data-model3d-mode=large] canvas")`));
  assert.deepEqual(await foreignRequests(driver), []);
});

// The views light models with assets/envmap/prefiltered.bin.gz instead of prefiltering the faces themselves:
// the shipped file must still be what three.js's PMREMGenerator makes of the faces in WebKit (faces changed
// without rerunning make_prefiltered.mjs would change the look). Half floats, so a small tolerance.
test("the shipped environment lighting is what the renderer would make of the environment faces", async () => {
  const { prefilterFaces, shippedFile } = await import("../assets/envmap/make_prefiltered.mjs");
  const fresh = await prefilterFaces();
  const shipped = zlib.gunzipSync(fs.readFileSync(shippedFile));
  assert.deepEqual(fresh.subarray(0, 12), shipped.subarray(0, 12), "size");
  assert.equal(fresh.length, shipped.length);
  const half = (h) => {
    const e = (h >> 10) & 31;
    const m = h & 1023;
    return (h >> 15 ? -1 : 1) * (e === 0 ? (m / 1024) * 2 ** -14 : (1 + m / 1024) * 2 ** (e - 15));
  };
  let worst = 0;
  for (let at = 12; at < fresh.length; at += 2) worst = Math.max(worst, Math.abs(half(fresh.readUInt16LE(at)) - half(shipped.readUInt16LE(at))));
  assert.ok(worst < 0.01, `largest difference ${worst}`);
});
