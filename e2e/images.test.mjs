// The image views in the real program: editing and saving over the file with a kept version, the undo
// bounds, formats that can only be saved as a new file, read-only files, pages of a TIFF, HEIC turned by its
// EXIF, text recognition of what is shown, and the pictures of CorelDRAW, RAW and PSD files.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { greyPng } from "./png.mjs";
import { By, callCommand, dropFiles, openInEnglish, repoRoot, tempDir, waitFor } from "./harness.mjs";

const FIXTURES = path.join(repoRoot, "tests", "fixtures", "images");

// Starts the program in English and opens a copy of a fixture, as a file dropped on the window.
async function openFixture(t, name, { env = {}, mode } = {}) {
  const dir = tempDir();
  const file = path.join(dir, name);
  fs.copyFileSync(path.join(FIXTURES, name), file);
  if (mode !== undefined) fs.chmodSync(file, mode);
  return openInEnglish(t, file, { dir, env });
}

// The natural size of the shown picture once it has loaded.
async function shownSize(driver, what = "the picture") {
  return waitFor(
    () =>
      driver.executeScript(`
        const img = document.querySelector("img[data-image-mode]");
        return img && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null;
      `),
    30000,
    what,
  );
}

async function button(driver, label) {
  return waitFor(
    async () => {
      for (const b of await driver.findElements(By.css("button"))) if ((await b.getText()).trim() === label && (await b.isEnabled())) return b;
      return null;
    },
    20000,
    `the enabled button "${label}"`,
  );
}

// Finds the enabled button and clicks it. A click that WebDriver refuses as "not interactable" (seen once on CI,
// on a dialog button found a moment before) is tried again with a fresh lookup rather than failing the test.
async function press(driver, label) {
  await waitFor(
    async () => {
      const b = await button(driver, label);
      try {
        await b.click();
        return true;
      } catch (e) {
        if (e.name === "ElementNotInteractableError" || e.name === "StaleElementReferenceError") return null;
        throw e;
      }
    },
    20000,
    `a click on "${label}"`,
  );
}

async function buttonLabels(driver) {
  return driver.executeScript("return [...document.querySelectorAll('[data-image-edit-ui=bar] button')].map((b) => b.textContent.trim())");
}

async function toolbarText(driver) {
  return driver.executeScript("return document.querySelector('[data-image-edit-ui=bar]')?.textContent ?? ''");
}

// Waits until the editor is idle (no button disabled for work in progress) and shows `size`.
async function settle(driver, size) {
  await waitFor(
    () =>
      driver.executeScript(
        `const img = document.querySelector("img[data-image-mode]");
         const busy = [...document.querySelectorAll("[data-image-edit-ui=bar] button")].some((b) => b.disabled);
         return !busy && img && img.complete && img.naturalWidth === arguments[0] && img.naturalHeight === arguments[1];`,
        size[0],
        size[1],
      ),
    20000,
    `the picture at ${size.join(" x ")}`,
  );
}

function pixel(file, x, y) {
  return execFileSync("/usr/bin/convert", [file, "-alpha", "off", "-format", `%[pixel:p{${x},${y}}]`, "info:"], { encoding: "utf8" });
}

function identify(file) {
  return execFileSync("identify", ["-format", "%w x %h", file], { encoding: "utf8" });
}

test("rotating a PNG right and saving it writes 300 x 400 and keeps the original as a version", async (t) => {
  const { driver, file } = await openFixture(t, "photo-400x300.png");
  assert.deepEqual(await shownSize(driver), [400, 300]);
  assert.equal(pixel(file, 0, 0), "srgb(255,0,0)");
  await press(driver, "↻ Rotate right");
  await settle(driver, [300, 400]);
  assert.match(await toolbarText(driver), /Unsaved changes/);
  await press(driver, "Save");
  await press(driver, "Overwrite");
  await waitFor(async () => /Saved/.test(await driver.executeScript("return document.querySelector('[data-image-edit-ui=notice]')?.textContent ?? ''")), 20000, "the saved notice");
  assert.equal(identify(file), "300 x 400");
  // Turned clockwise, the red square of the top left corner is now top right.
  assert.equal(pixel(file, 299, 0), "srgb(255,0,0)");
  assert.equal(pixel(file, 0, 0), "srgb(65,105,225)");
  assert.doesNotMatch(await toolbarText(driver), /Unsaved changes/);
  const versions = await callCommand(driver, "list_file_versions", { path: file });
  assert.equal(versions.ok, true, versions.body);
  assert.ok(JSON.parse(versions.body).length >= 1, `a version of the original: ${versions.body}`);
});

test("rotating left and undoing returns to the file; ten edits can be undone eight times", async (t) => {
  const { driver } = await openFixture(t, "photo-400x300.png");
  await shownSize(driver);
  const shownSrc = () => driver.executeScript("return document.querySelector('img[data-image-mode]').src");
  const fileSrc = await shownSrc();
  await press(driver, "↺ Rotate left");
  await settle(driver, [300, 400]);
  assert.notEqual(await shownSrc(), fileSrc);
  await press(driver, "Undo");
  await settle(driver, [400, 300]);
  assert.doesNotMatch(await toolbarText(driver), /Unsaved changes/);
  assert.equal(await shownSrc(), fileSrc);
  assert.ok(!(await buttonLabels(driver)).includes("Undo"));

  for (let i = 1; i <= 10; i++) {
    await press(driver, "↻ Rotate right");
    await settle(driver, i % 2 ? [300, 400] : [400, 300]);
  }
  let undos = 0;
  while ((await buttonLabels(driver)).includes("Undo")) {
    await press(driver, "Undo");
    undos++;
    await settle(driver, (10 - undos) % 2 ? [300, 400] : [400, 300]);
  }
  assert.equal(undos, 8);
  // The file's own state was dropped with the oldest steps: what is left is still an edit.
  assert.match(await toolbarText(driver), /Unsaved changes/);
});

test("an edited WebP offers only Save as", async (t) => {
  const { driver } = await openFixture(t, "photo.webp");
  await shownSize(driver);
  await press(driver, "↻ Rotate right");
  await settle(driver, [300, 400]);
  const labels = await buttonLabels(driver);
  assert.ok(labels.includes("Save as"), labels.join(", "));
  assert.ok(!labels.includes("Save"), labels.join(", "));
});

test("saving over a read-only PNG says so and keeps the edit", async (t) => {
  const { driver, file } = await openFixture(t, "photo-400x300.png", { mode: 0o444 });
  await shownSize(driver);
  await press(driver, "↻ Rotate right");
  await settle(driver, [300, 400]);
  await press(driver, "Save");
  await press(driver, "Overwrite");
  await waitFor(
    async () => /read-only \(locked\)/.test(await driver.executeScript("return document.querySelector('[data-image-edit-ui=notice]')?.textContent ?? ''")),
    20000,
    "the read-only notice",
  );
  assert.match(await toolbarText(driver), /Unsaved changes/);
  assert.equal(identify(file), "400 x 300");
});

test("a three-page TIFF shows its pages one at a time", async (t) => {
  const { driver } = await openFixture(t, "three-pages.tif");
  const pageText = () => driver.executeScript("return document.querySelector('.vesk-image-page')?.textContent ?? ''");
  const disabled = (label) => driver.executeScript(`return document.querySelector('button[aria-label="${label}"]').disabled`);
  assert.deepEqual(await shownSize(driver), [40, 30]);
  assert.equal(await pageText(), "Page 1 / 3");
  assert.equal(await disabled("Previous image page"), true);
  await driver.findElement(By.css('button[aria-label="Next image page"]')).click();
  await waitFor(async () => (await pageText()) === "Page 2 / 3", 20000, "page 2");
  await driver.findElement(By.css('button[aria-label="Next image page"]')).click();
  await waitFor(async () => (await pageText()) === "Page 3 / 3", 20000, "page 3");
  // The page number changes as soon as the page is asked for; the picture follows when it has decoded.
  await waitFor(async () => JSON.stringify(await shownSize(driver, "page 3")) === "[24,20]", 20000, "page 3's picture");
  assert.equal(await disabled("Next image page"), true);
  assert.equal(await disabled("Previous image page"), false);
});

test("a HEIC whose EXIF says turn shows upright", async (t) => {
  const { driver } = await openFixture(t, "exif6.heic");
  assert.deepEqual(await shownSize(driver), [32, 64]);
});

async function recognise(driver) {
  await press(driver, "Copy text in image");
  return waitFor(
    () =>
      driver.executeScript(`
        const dialog = document.querySelector("[data-image-edit-ui=ocr]");
        if (!dialog || dialog.querySelector('[role=status]')) return null;
        return dialog.querySelector("textarea")?.value ?? dialog.textContent;
      `),
    60000,
    "the recognised text",
  );
}

test("recognition copies the lines of English text, and reads the picture as rotated", async (t) => {
  const { driver } = await openFixture(t, "ocr-english.png");
  await shownSize(driver);
  const text = await recognise(driver);
  assert.match(text, /Hello Vesk/);
  assert.match(text, /Second line 42/);
  assert.equal(text.split("\n").filter((l) => l.trim()).length, 2);
  await press(driver, "Copy all");
  const clip = await callCommand(driver, "plugin:clipboard-manager|read_text");
  assert.equal(clip.ok, true, clip.body);
  assert.match(JSON.parse(clip.body), /Hello Vesk/);
  await press(driver, "Close");

  // Turned twice the text is upside down; turned back it reads again. What is read is what is shown.
  await press(driver, "↻ Rotate right");
  await settle(driver, [160, 640]);
  await press(driver, "↻ Rotate right");
  await settle(driver, [640, 160]);
  assert.doesNotMatch(await recognise(driver), /Hello Vesk/);
  await press(driver, "Close");
  await press(driver, "Undo");
  await press(driver, "Undo");
  await settle(driver, [640, 160]);
  assert.match(await recognise(driver), /Hello Vesk/);
});

test("recognition reads Chinese under a Chinese locale, and a white page has no text", async (t) => {
  const { driver } = await openFixture(t, "ocr-chinese.png", { env: { LANG: "zh_CN.UTF-8", LANGUAGE: "zh_CN" } });
  await shownSize(driver);
  assert.match((await recognise(driver)).replace(/\s/g, ""), /中文识别结果/);

  const white = await openFixture(t, "ocr-white.png");
  await shownSize(white.driver);
  assert.match(await recognise(white.driver), /No text found in this image/);
});

test("CorelDRAW, camera RAW and PSD files show their pictures", async (t) => {
  for (const [name, size] of [
    ["previews.cdr", [260, 260]],
    ["two-previews.dng", [6000, 4000]],
    ["with-composite.psd", [400, 300]],
  ]) {
    const { driver } = await openFixture(t, name);
    assert.deepEqual(await shownSize(driver, name), size, name);
  }
});

test("a PSD without composite and a RIFF CorelDRAW file say why they show nothing", async (t) => {
  for (const [name, message] of [
    ["no-composite.psd", /Couldn't display this PSD/],
    ["riff.cdr", /Old CorelDRAW file/],
    ["lossless.cr2", /no displayable embedded preview/],
  ]) {
    const { driver } = await openFixture(t, name);
    await waitFor(async () => message.test(await driver.executeScript("return document.querySelector('[role=alert]')?.textContent ?? ''")), 20000, `${name}'s message`);
  }
});

// A grey PNG of one bit per pixel, all black: 70 megapixels of it stay a small file. With `declared`, the
// header claims that size over a one-row picture.
function bilevelPng(width, height, declared = null) {
  const raw = Buffer.alloc((Math.ceil(width / 8) + 1) * height);
  return greyPng(declared?.[0] ?? width, declared?.[1] ?? height, 1, raw);
}

// Starts the program in English and drops `file` on it.
async function openFile(t, file) {
  return (await openInEnglish(t, file)).driver;
}

test("a 70-megapixel PNG is shown but not edited", async (t) => {
  const file = path.join(tempDir(), "big.png");
  fs.writeFileSync(file, bilevelPng(8400, 8400));
  const driver = await openFile(t, file);
  assert.deepEqual(await shownSize(driver), [8400, 8400]);
  await press(driver, "↻ Rotate right");
  await waitFor(
    async () => /too large to edit/.test(await driver.executeScript("return document.querySelector('[data-image-edit-ui=notice]')?.textContent ?? ''")),
    30000,
    "the too-large notice",
  );
  assert.doesNotMatch(await toolbarText(driver), /Unsaved changes/);
});

test("broken and hostile pictures fail alone and leave the page working", async (t) => {
  const dir = tempDir();
  const files = {
    "huge-header.png": bilevelPng(8, 1, [100000, 100000]),
    "truncated.jpg": fs.readFileSync(path.join(FIXTURES, "jfif-cm-118.jpg")).subarray(0, 160),
    "hostile.svg": `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" height="20">
  <script>document.title = "ran"; fetch("vesk-ipc://localhost/write_text_file", { method: "POST", body: "{}" });</script>
  <image href="file:///etc/hostname" width="10" height="10"/><image xlink:href="http://127.0.0.1:9/x.png" width="10" height="10"/>
  <rect width="40" height="20" fill="green" onload="document.title='ran'"/>
</svg>`,
    "laughs.svg": `<?xml version="1.0"?>
<!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa">${"bcdefghi".split("").map((e, i) => `<!ENTITY ${e} "${`&${"abcdefghi"[i]};`.repeat(10)}">`).join("")}]>
<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><text>&i;</text></svg>`,
  };
  for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), data);
  const driver = await openFile(t, path.join(dir, "huge-header.png"));
  await waitFor(async () => /Couldn't open this image/.test(await driver.executeScript("return document.body.textContent")), 30000, "the failure of a 100,000 x 100,000 header");

  for (const name of ["truncated.jpg", "hostile.svg", "laughs.svg"]) {
    await dropFiles(driver, [path.join(dir, name)]);
    // Shown (as far as it goes) or failed, but answered.
    await waitFor(
      () =>
        driver.executeScript(
          `const img = document.querySelector("img[data-image-mode]");
           return (img && img.alt === arguments[0] && img.complete) || /Couldn't open this image/.test(document.body.textContent);`,
          name,
        ),
      30000,
      `${name} shown or refused`,
    );
  }
  assert.match(await driver.executeScript("return document.body.textContent"), /Couldn't open this image/, "the billion laughs are refused");
  assert.notEqual(await driver.getTitle(), "ran");
  // The page still answers.
  assert.equal(await driver.executeScript("return 1 + 1"), 2);
});

// A JPEG whose size is whole coding blocks is turned without a new encoding: the saved file holds exactly the
// pixels and the comment of jpegtran's lossless turn. One of ragged size is turned as a decoded picture instead.
test("turning a JPEG right and saving it turns the file losslessly when its blocks allow, else as pixels", async (t) => {
  const cases = [
    { name: "blocks.jpg", size: "320x240!", lossless: true },
    { name: "ragged.jpg", size: "400x300!", lossless: false },
  ];
  for (const c of cases) {
    const dir = tempDir();
    const file = path.join(dir, c.name);
    execFileSync("/usr/bin/convert", [path.join(FIXTURES, "photo-400x300.png"), "-resize", c.size, "-set", "comment", "kept by the turn", "-quality", "85", file]);
    const lossless = path.join(dir, "jpegtran.jpg");
    if (c.lossless) execFileSync("jpegtran", ["-perfect", "-copy", "all", "-rotate", "90", "-outfile", lossless, file]);
    const [w, h] = identify(file).split(" x ").map(Number);
    const { driver } = await openInEnglish(t, file, { dir });
    assert.deepEqual(await shownSize(driver), [w, h]);
    await press(driver, "↻ Rotate right");
    await settle(driver, [h, w]);
    await press(driver, "Save");
    await press(driver, "Overwrite");
    await waitFor(async () => /Saved/.test(await driver.executeScript("return document.querySelector('[data-image-edit-ui=notice]')?.textContent ?? ''")), 20000, `the saved notice of ${c.name}`);
    assert.equal(identify(file), `${h} x ${w}`, c.name);
    // Turned clockwise, the red top left corner is now top right.
    const [r, g, b] = pixel(file, h - 1, 0).match(/\d+/g).map(Number);
    assert.ok(r > 200 && g < 60 && b < 60, `${c.name}: red at the top right`);
    const comment = execFileSync("identify", ["-format", "%c", file], { encoding: "utf8" });
    if (c.lossless) {
      // compare prints the count of differing pixels on its error stream, and exits 1 when there are any.
      const diff = spawnSync("/usr/bin/compare", ["-metric", "AE", file, lossless, "null:"], { encoding: "utf8" });
      assert.equal(diff.stderr.trim(), "0", `${c.name}: pixels of the lossless turn`);
      assert.equal(comment, "kept by the turn");
    } else {
      // Re-encoded by the page: the comment does not survive, which shows the lossless path was not taken.
      assert.equal(comment, "");
    }
    const versions = await callCommand(driver, "list_file_versions", { path: file });
    assert.ok(JSON.parse(versions.body).length >= 1, `a version of ${c.name}: ${versions.body}`);
  }
});

// Deep zoom draws only the visible part of the picture, on a canvas: what it shows at the middle of the view must
// be the picture's pixel under that point, before and after a pan, and the pointer must still reach the
// scrolling box there.
test("deep zoom shows the picture's own pixels under the view, after zooming and panning", async (t) => {
  const file = path.join(tempDir(), "halves.png");
  // 400 x 300, dark on the left half, light on the right, with a light square in the dark half.
  const raw = Buffer.alloc(401 * 300);
  for (let y = 0; y < 300; y++) for (let x = 0; x < 400; x++) raw[y * 401 + 1 + x] = x >= 200 || (x >= 60 && x < 120 && y >= 120 && y < 180) ? 230 : 30;
  fs.writeFileSync(file, greyPng(400, 300, 8, raw));
  const driver = await openFile(t, file);
  assert.deepEqual(await shownSize(driver), [400, 300]);
  // Notches aimed at the point (205, 150) of the picture, until deep zoom is on and the zoom stops growing.
  for (let i = 0; i < 45; i++) {
    await driver.executeScript(`
      const c = document.querySelector("img[data-image-mode]").parentElement;
      const deep = document.querySelector("[data-image-deep-zoom]");
      const r = (deep ?? c.querySelector("img")).getBoundingClientRect();
      const x = r.left + (205 / 400) * r.width, y = r.top + (150 / 300) * r.height;
      c.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, clientX: x, clientY: y, bubbles: true, cancelable: true }));`);
  }
  // The canvas's pixel at the view's middle and the picture's pixel under that point, once drawn.
  const probe = () =>
    driver.executeScript(`
      const c = document.querySelector("img[data-image-mode]").parentElement;
      const box = document.querySelector("[data-image-deep-zoom]");
      const canvas = c.parentElement.querySelector("canvas");
      if (!box || !canvas || canvas.style.display === "none") return null;
      const cr = c.getBoundingClientRect(), b = box.getBoundingClientRect(), k = canvas.getBoundingClientRect();
      const x = cr.left + c.clientWidth / 2, y = cr.top + c.clientHeight / 2;
      const px = Math.floor(((x - b.left) / b.width) * 400), py = Math.floor(((y - b.top) / b.height) * 300);
      const expected = px >= 200 || (px >= 60 && px < 120 && py >= 120 && py < 180) ? "light" : "dark";
      const v = canvas.getContext("2d").getImageData(Math.floor(((x - k.left) * canvas.width) / k.width), Math.floor(((y - k.top) * canvas.height) / k.height), 1, 1).data[0];
      const under = document.elementFromPoint(x, y);
      return { px, py, expected, shown: v > 180 ? "light" : v < 80 ? "dark" : String(v), under: c.contains(under), wide: b.width };
    `);
  let seen = await waitFor(async () => {
    const p = await probe();
    return p && p.shown === p.expected ? p : null;
  }, 20000, "the drawn middle of the view");
  assert.ok(seen.wide > 8192, `deep zoom is on (box ${seen.wide} px wide)`);
  assert.equal(seen.expected, "light", `the middle shows the point aimed at (${seen.px}, ${seen.py})`);
  assert.ok(seen.under, "the pointer reaches the scrolling box");
  // A pan into the light square of the dark half: the canvas follows the scroll position.
  await driver.executeScript(`
    const c = document.querySelector("img[data-image-mode]").parentElement;
    const b = document.querySelector("[data-image-deep-zoom]").getBoundingClientRect();
    c.scrollLeft += b.left + (90 / 400) * b.width - (c.getBoundingClientRect().left + c.clientWidth / 2);`);
  seen = await waitFor(async () => {
    const p = await probe();
    return p && Math.abs(p.px - 90) <= 1 && p.shown === p.expected ? p : null;
  }, 20000, "the drawn middle after the pan");
  assert.equal(seen.expected, "light");
});
