import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { answerSaveChooser, By, repoRoot, runCli, screenshot, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

const FIXTURES = path.join(repoRoot, "tests/fixtures/cad");
const DWG_SAMPLES = path.join(repoRoot, "tests/fixtures/cad/dwg");

// Removed only when every test is done: a desktop service an application started may outlive it in its folder.
const made = [];
after(() => made.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

async function openDrawing(t, source, name) {
  const dir = tempDir();
  const file = path.join(dir, name);
  fs.copyFileSync(source, file);
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  made.push(dir);
  await waitForPage(app.driver);
  await app.driver.wait(
    () => app.driver.executeScript(`return !!document.querySelector("[data-cad-layers]") || !!document.querySelector(".vesk-cad__error")`),
    120000,
    "the drawing or its error",
  );
  const failed = await app.driver.executeScript(`return document.querySelector(".vesk-cad__error")?.textContent ?? null`);
  assert.equal(failed, null);
  return { ...app, file, dir, original: fs.readFileSync(file) };
}

const click = (driver, selector) => driver.executeScript(`document.querySelector(${JSON.stringify(selector)}).click()`);
const textOf = (driver, selector) => driver.executeScript(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);

// Finds a text through the edit bar's search, which centres the view on it, and clicks the canvas's centre.
async function editText(driver, query, typed) {
  await driver.executeScript(
    `const input = document.querySelector("[data-cad-edit-search]");
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
     set.call(input, arguments[0]);
     input.dispatchEvent(new Event("input", { bubbles: true }));`,
    query,
  );
  const search = await driver.findElement(By.css("[data-cad-edit-search]"));
  await search.sendKeys("\uE007");
  const canvas = await driver.findElement(By.css("[data-cad-viewer] canvas"));
  await driver.actions().move({ origin: canvas }).press().release().perform();
  const area = await driver.wait(async () => (await driver.findElements(By.css("[data-cad-edit-popup] textarea")))[0], 10000, "the edit popup");
  await area.sendKeys("\uE009a");
  await area.sendKeys(typed, "\uE007");
}

async function saveThroughDialog(env, target, timeoutMs = 30000) {
  await answerSaveChooser(env, target);
  await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, timeoutMs, "the saved copy");
}

function ezdxfTexts(file) {
  const script = `import ezdxf, json, sys
doc = ezdxf.readfile(sys.argv[1])
print(json.dumps([e.dxf.text if e.dxftype() == "TEXT" else e.text for e in doc.modelspace().query("TEXT MTEXT")], ensure_ascii=False))`;
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, file], { encoding: "utf8" }));
}

test("a DXF drawing shows, hides a layer, follows the host's zoom, and saves an edited copy", async (t) => {
  const { driver, env, file, dir, original } = await openDrawing(t, path.join(FIXTURES, "texts.dxf"), "plan.dxf");

  // Drawn on white: the canvas's corners are white in a picture of the window.
  const rect = await driver.executeScript(`const r = document.querySelector("[data-cad-viewer] canvas").getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round)`);
  const shot = path.join(dir, "window.png");
  fs.writeFileSync(shot, screenshot(env));
  const at = (x, y) => `%[pixel:p{${x},${y}}]`;
  const corners = execFileSync("convert", [shot, "-format", `${at(rect[2] - 5, rect[1] + 60)} ${at(rect[2] - 5, rect[3] - 30)}`, "info:"], { encoding: "utf8" });
  assert.match(corners, /^(white|srgb\(255,255,255\)) (white|srgb\(255,255,255\))$/);

  await click(driver, "[data-cad-layers]");
  const layers = await driver.executeScript(`return [...document.querySelectorAll(".vesk-cad__layers label")].map((l) => l.textContent)`);
  assert.ok(layers.includes("HIDDEN-NOTES"), layers.join(","));
  assert.match(await textOf(driver, "[data-cad-layers]"), new RegExp(`· ${layers.length}$`));
  await driver.executeScript(`[...document.querySelectorAll(".vesk-cad__layers label")].find((l) => l.textContent === "HIDDEN-NOTES").querySelector("input").click()`);
  assert.equal(await driver.executeScript(`return [...document.querySelectorAll(".vesk-cad__layers label")].find((l) => l.textContent === "HIDDEN-NOTES").querySelector("input").checked`), false);

  // A vector PDF of what is shown: the hidden layer's text is not in it.
  await click(driver, "[data-cad-pdf]");
  await driver.executeScript(`document.querySelector("input[name=cad-pdf-range][value=whole]").click()`);
  await click(driver, "[data-cad-pdf-go]");
  const pdf = path.join(dir, "plan.pdf");
  await saveThroughDialog(env, pdf, 180000);
  await waitFor(async () => (await textOf(driver, ".vesk-cad__toast")) === "PDF exported: 1 page(s)", 60000, "the PDF toast");
  const pdfText = execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" });
  assert.match(pdfText, /Room 20°C/);
  assert.doesNotMatch(pdfText, /SECRET LAYER TEXT/);

  // The host's zoom button zooms the drawing, and the reset goes back to 100 %.
  await click(driver, "[data-vesk-action=zoom-in]");
  await waitFor(async () => (await textOf(driver, "[data-vesk-action=zoom-reset]")) !== "100%", 10000, "the zoom");
  await click(driver, "[data-vesk-action=zoom-reset]");
  await waitFor(async () => (await textOf(driver, "[data-vesk-action=zoom-reset]")) === "100%", 10000, "the reset zoom");
  // A wheel zoom on the drawing is reported to the host.
  const wheelAt = await driver.findElement(By.css("[data-cad-viewer] canvas"));
  await driver.actions().scroll(0, 0, 0, -300, wheelAt).perform();
  await waitFor(async () => (await textOf(driver, "[data-vesk-action=zoom-reset]")) !== "100%", 10000, "the wheel zoom reported");
  await click(driver, "[data-vesk-action=zoom-reset]");
  await waitFor(async () => (await textOf(driver, "[data-vesk-action=zoom-reset]")) === "100%", 10000, "the reset zoom");

  // Edit mode: one text changed, the copy saved beside the drawing, the drawing untouched.
  await click(driver, "[data-cad-edit]");
  await waitFor(async () => (await textOf(driver, "[data-cad-edit-status]")) === "Click any text on the drawing to edit it", 60000, "the texts");
  await editText(driver, "Pipe", "Pipe %%c80");
  await waitFor(async () => (await textOf(driver, "[data-cad-edit-changes-btn]"))?.startsWith("1 changed"), 10000, "the edit count");
  await waitFor(async () => (await textOf(driver, "[data-cad-edit-status]")) === "Click any text on the drawing to edit it", 60000, "the applied edit");
  await click(driver, "[data-cad-edit-save]");
  const copy = path.join(dir, "plan-copy.dxf");
  await saveThroughDialog(env, copy);
  assert.deepEqual(fs.readFileSync(file), original);
  const texts = ezdxfTexts(copy);
  assert.ok(texts.includes("Pipe %%%%%%c80"), texts.join(" | "));
  assert.ok(texts.includes("Room 20%%dC"));
  // The badge of unsaved edits goes once the host wrote the copy.
  await waitFor(async () => !(await textOf(driver, "[data-cad-edit-changes-btn]")).includes("unsaved"), 10000, "the saved mark");
});

test("a DWG drawing opens through LibreDWG and its edits are saved as a DXF copy", async (t) => {
  const { driver, env, file, dir, original } = await openDrawing(t, path.join(DWG_SAMPLES, "2018-Text.dwg"), "text.dwg");
  await click(driver, "[data-cad-edit]");
  await waitFor(async () => (await textOf(driver, "[data-cad-edit-status]")) === "Click any text on the drawing to edit it", 60000, "the texts");
  await editText(driver, "multiline", "Edited in Vesk");
  await waitFor(async () => (await textOf(driver, "[data-cad-edit-changes-btn]"))?.startsWith("1 changed"), 10000, "the edit count");
  await waitFor(async () => (await textOf(driver, "[data-cad-edit-status]")) === "Click any text on the drawing to edit it", 60000, "the applied edit");
  await click(driver, "[data-cad-edit-save]");
  assert.match(await textOf(driver, ".vesk-cad__toast"), /DXF/);
  const copy = path.join(dir, "text-edited.dxf");
  await saveThroughDialog(env, copy);
  assert.deepEqual(fs.readFileSync(file), original);
  assert.ok(ezdxfTexts(copy).includes("Edited in Vesk"));
});

// The outside agent's viewer operations on a drawing, through the command-line tool: fit, zoom and a capture on
// white; orbit is refused, since a drawing has no third dimension.
test("the viewer operations fit and zoom a drawing, refuse orbit, and capture it on white", async (t) => {
  const { env, file, dir } = await openDrawing(t, path.join(FIXTURES, "texts.dxf"), "ops.dxf");
  const run = (args) => runCli(args, { env, cwd: dir });
  // Each operation is made against a fresh snapshot, which also reports the camera.
  const camera = async () => {
    const snap = await run(["ui", "snapshot", "--expect", file]);
    assert.equal(snap.code, 0, snap.out + snap.err);
    const viewer = JSON.parse(snap.out).context?.viewer ?? JSON.parse(snap.out).viewer;
    assert.equal(viewer?.type, "cad", snap.out);
    return viewer.camera;
  };
  const act = async (...args) => {
    await camera();
    return run(["ui", "viewer", ...args]);
  };

  const fitted = await camera();
  const zoomed = await act("zoom", "--factor", "2");
  assert.equal(zoomed.code, 0, zoomed.out + zoomed.err);
  const near = await camera();
  assert.ok(near.width < fitted.width * 0.75, `zoom in: ${fitted.width} -> ${near.width}`);
  const fit = await act("fit");
  assert.equal(fit.code, 0, fit.out + fit.err);
  const back = await camera();
  assert.ok(Math.abs(back.width - fitted.width) / fitted.width < 0.25, `fit: ${fitted.width} -> ${back.width}`);
  const orbit = await act("orbit", "--x", "0.5");
  assert.equal(orbit.code, 1, orbit.out + orbit.err);

  const shot = path.join(dir, "capture.png");
  const taken = await run(["shot", "--out", shot]);
  assert.equal(taken.code, 0, taken.out + taken.err);
  const [format, width, height] = execFileSync("identify", ["-format", "%m %w %h", shot], { encoding: "utf8" }).split(" ").map((v, i) => (i ? Number(v) : v));
  assert.ok(["PNG", "JPEG"].includes(format), format);
  const at = (x, y) => `%[pixel:p{${x},${y}}]`;
  const corners = execFileSync("convert", [shot, "-format", `${at(2, 2)} ${at(width - 3, height - 3)}`, "info:"], { encoding: "utf8" });
  const white = "(?:white|srgba?\\(255,255,255(?:,1)?\\)|gray\\(255\\))";
  assert.match(corners, new RegExp(`^${white} ${white}$`));
});
