import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

// Moving and maximising need a window manager, so this file runs on an Xvfb of its own with openbox on it,
// never on a display shared with other tests.
delete process.env.VESK_E2E_DISPLAY;
const { By, ensureDisplay, repoRoot, screenshot, startApp, tempDir, waitFor, waitForPage, xWindowId, xprop } = await import("./harness.mjs");

const artifacts = path.join(repoRoot, "e2e", "artifacts");
let display;
let wm;

before(async () => {
  display = await ensureDisplay();
  const home = tempDir("vesk-wm-");
  wm = spawn("openbox", ["--sm-disable"], { env: { ...process.env, DISPLAY: display, HOME: home }, stdio: "ignore" });
  await waitFor(() => /window id/.test(execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: { ...process.env, DISPLAY: display }, encoding: "utf8" })), 10000, "openbox");
  fs.mkdirSync(artifacts, { recursive: true });
});

after(() => wm?.kill());

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function geometry(id, env) {
  const out = execFileSync("xwininfo", ["-id", id], { env, encoding: "utf8" });
  const num = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
}

async function mainWindow(driver, env) {
  await waitForPage(driver);
  const id = await waitFor(() => xWindowId("Vesk", env), 10000, "the window titled Vesk");
  // The window manager places the window once it maps; wait until its place stops changing.
  let last = null;
  await waitFor(() => {
    const now = JSON.stringify(geometry(id, env));
    const still = now === last;
    last = now;
    return still;
  }, 5000, "the window to settle");
  return id;
}

function saveScreenshot(env, name) {
  fs.writeFileSync(path.join(artifacts, `${name}.png`), screenshot(env));
}

async function click(driver, css) {
  await (await driver.findElement(By.css(css))).click();
}

// A WebDriver click is answered only after the view paints again, which a window that has just been
// minimised or closed never does: such buttons are pressed from inside the page, and the command returns
// at once.
async function pressSoon(driver, css) {
  await driver.executeScript(`setTimeout(() => document.querySelector(${JSON.stringify(css)}).click(), 50)`);
}

// Escape closes every menu of the top bar.
async function escape(driver) {
  await driver.executeScript("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
}

const style = (driver, css, prop) =>
  driver.executeScript(`return getComputedStyle(${css ? `document.querySelector(${JSON.stringify(css)})` : "document.documentElement"}).getPropertyValue(${JSON.stringify(prop)}).trim()`);

test("dragging the title bar moves the window; the rest of the page does not", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  const { driver, env } = app;
  const id = await mainWindow(driver, env);
  const xdo = (...args) => execFileSync("xdotool", args, { env, encoding: "utf8" });
  // A real pointer (XTest), as a user's: WebDriver's pointer is synthesised inside the web view and never
  // reaches the window manager that carries out the move.
  // The page hands the move to the window manager once the pointer has travelled a few pixels; the
  // window then follows from where the pointer is when the move begins, so it ends up short of the
  // pointer's full travel by those pixels (a little more on a loaded machine).
  const lead = 5;
  const near = (actual, expected) => actual.every((v, i) => Math.abs(v - expected[i]) <= 12);
  const drag = async (fromX, fromY, dx, dy) => {
    xdo("mousemove", String(fromX), String(fromY));
    xdo("mousedown", "1");
    await sleep(200);
    xdo("mousemove", String(fromX + Math.sign(dx) * lead), String(fromY));
    await sleep(500);
    for (let i = 1; i <= 10; i++) {
      xdo("mousemove", String(fromX + (dx * i) / 10), String(fromY + (dy * i) / 10));
      await sleep(30);
    }
    xdo("mouseup", "1");
    await sleep(400);
  };

  const start = geometry(id, env);
  await drag(start.x + 600, start.y + 16, 150, 90);
  const moved = geometry(id, env);
  const travel = [moved.x - start.x, moved.y - start.y];
  assert.ok(near(travel, [150 - lead, 90]), `moved by ${travel}`);
  assert.deepEqual([moved.width, moved.height], [start.width, start.height]);

  // The document area is no drag region.
  await drag(moved.x + 600, moved.y + 400, 100, 60);
  assert.deepEqual(geometry(id, env), moved);

  // The title bar's own text and icon let the press through to the drag region.
  await drag(moved.x + 30, moved.y + 16, -80, -40);
  const again = geometry(id, env);
  const back = [again.x - moved.x, again.y - moved.y];
  assert.ok(near(back, [-80 + lead, -40]), `moved by ${back}`);
});

test("the window buttons maximise, restore and minimise the window; a double click on the title bar maximises", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  const { driver, env } = app;
  const id = await mainWindow(driver, env);
  const normal = geometry(id, env);
  const label = () => driver.executeScript("const b = document.querySelector('[data-vesk-window=maximize]'); return [b.querySelector('[data-vesk-icon]').dataset.veskIcon, b.title]");

  await click(driver, "[data-vesk-window=maximize]");
  await waitFor(() => geometry(id, env).width === 1920, 5000, "the maximised window");
  await waitFor(async () => (await label())[0] === "restore", 5000, "the restore button");
  assert.deepEqual(await label(), ["restore", "Restore"]);
  saveScreenshot(env, "chrome-maximised");

  await click(driver, "[data-vesk-window=maximize]");
  await waitFor(() => geometry(id, env).width === normal.width, 5000, "the restored window");
  await waitFor(async () => (await label())[0] === "maximize", 5000, "the maximise button");

  const g = geometry(id, env);
  execFileSync("xdotool", ["mousemove", String(g.x + 600), String(g.y + 16), "click", "--repeat", "2", "--delay", "80", "1"], { env });
  await waitFor(() => geometry(id, env).width === 1920, 5000, "the window maximised by a double click");

  await pressSoon(driver, "[data-vesk-window=minimize]");
  await waitFor(() => /Iconic/.test(xprop(id, "WM_STATE", env)), 5000, "the minimised window");
  // Shown again, so that the session can end normally.
  execFileSync("xdotool", ["windowactivate", id], { env });
  await waitFor(() => /Normal/.test(xprop(id, "WM_STATE", env)), 5000, "the window shown again");
});

test("the close button closes the window", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  const { driver, env } = app;
  await mainWindow(driver, env);
  await pressSoon(driver, "[data-vesk-window=close]");
  await waitFor(() => xWindowId("Vesk", env) === null, 10000, "the window to close");
});

test("themes and skins restyle the frame through the tokens, and stay across a restart", async (t) => {
  const dir = tempDir();
  let app = await startApp({ dir });
  t.after(() => app.quit());
  let { driver, env } = app;
  await mainWindow(driver, env);

  const looks = [];
  const record = async (name) => {
    // A snapshot shows the last painted frame, which lags a closing dialog by a few hundred milliseconds.
    await sleep(700);
    saveScreenshot(env, `chrome-${name}`);
    looks.push([
      name,
      await style(driver, null, "--c-bg-3"),
      await style(driver, "[data-vesk-titlebar]", "background-color"),
      await driver.executeScript("return [document.documentElement.dataset.theme ?? null, document.documentElement.dataset.skin ?? null]"),
    ]);
  };
  await record("light-default");

  await click(driver, "[data-vesk-action=settings]");
  await click(driver, "[data-vesk-theme=dark]");
  await escape(driver);
  await record("dark-default");

  await click(driver, "[data-vesk-action=settings]");
  await click(driver, "[data-vesk-action=appearance]");
  await click(driver, "[data-vesk-skin-card=neu]");
  await sleep(700);
  saveScreenshot(env, "chrome-dark-neu-appearance");
  await click(driver, "[data-vesk-action=appearance-done]");
  await record("dark-neu");

  await click(driver, "[data-vesk-action=settings]");
  await click(driver, "[data-vesk-theme=light]");
  await escape(driver);
  await record("light-neu");

  assert.deepEqual(looks.map((l) => l.slice(1)), [
    ["#f3f2ee", "rgb(243, 242, 238)", [null, null]],
    ["#1b1b19", "rgb(27, 27, 25)", ["dark", null]],
    ["#2b2e33", "rgb(43, 46, 51)", ["dark", "neu"]],
    ["#e0e5ec", "rgb(224, 229, 236)", [null, "neu"]],
  ]);
  assert.equal(await style(driver, null, "--accent"), "#0066ff");

  // The choice survives a restart (same data folders), and the first frame already wears it.
  await app.quit();
  app = await startApp({ dir });
  ({ driver, env } = app);
  await waitForPage(driver);
  assert.deepEqual(await driver.executeScript("return [document.documentElement.dataset.theme ?? null, document.documentElement.dataset.skin ?? null]"), [null, "neu"]);

  // A user skin's base becomes the surface; a stored skin that no longer exists falls back to the default
  // and is replaced.
  const skin = { id: "custom:sand", name: "Sand", light: { base: "#f0ece2", shadow: "#b4b1a9", highlight: "#ffffff", accent: "#8a5a00" }, dark: { base: "#1a1a1a", shadow: "#121212", highlight: "#2a2a2a", accent: "#4d88ff" }, radius: 13, depth: 2 };
  await driver.executeScript(`localStorage.setItem("nolt:custom-skins", ${JSON.stringify(JSON.stringify([skin]))}); localStorage.setItem("nolt:skin", "custom:sand"); location.reload();`);
  await waitFor(async () => (await style(driver, null, "--c-bg-3")) === "#f0ece2", 10000, "the user skin");
  await sleep(300);
  saveScreenshot(env, "chrome-light-user-skin");
  // Depth 2 doubles the raised document column's shadow offsets (12px at depth 1).
  assert.match(await style(driver, "[data-vesk-document]", "box-shadow"), /24px 24px 48px/);

  await driver.executeScript(`localStorage.setItem("nolt:skin", "custom:gone"); location.reload();`);
  // Waits for the reloaded page's own start: before its script runs, the style sheet alone already shows the
  // default colours while the stored choice is still the gone skin.
  await waitFor(
    async () =>
      (await style(driver, null, "--c-bg-3")) === "#f3f2ee" && (await driver.executeScript("return localStorage.getItem('nolt:skin')")) === "default",
    10000,
    "the default skin, stored",
  );
});

test("the soft-UI skin presses the open file's sidebar row and wells the sidebar search; depth 0 flattens every shadow", async (t) => {
  const dir = tempDir();
  const app = await startApp({ dir });
  t.after(app.quit);
  const { driver, env } = app;
  await mainWindow(driver, env);
  const file = path.join(dir, "skin note.txt");
  fs.writeFileSync(file, "soft\n");
  await driver.executeScript(`localStorage.setItem("nolt:skin", "neu"); location.reload();`);
  // The old page can still answer right after the reload call, and the new one listens for drops only once
  // its effects have run: wait for the new page's skin, and drop again until the file is open.
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && document.documentElement.dataset.skin === 'neu' && !!document.getElementById('root')?.firstChild"), 15000, "the reloaded page");
  await waitFor(async () => {
    await driver.executeScript("window.__VESK_IPC__.event('drag-drop', { type: 'drop', paths: [arguments[0]], position: { x: 600, y: 400 } })", file);
    const deadline = Date.now() + 3000;
    while (Date.now() < deadline) {
      if (await driver.executeScript("return !!document.querySelector('.vesk-sidebar__row.is-active')")) return true;
      await sleep(100);
    }
    return false;
  }, 20000, "the open file's row");
  await sleep(1000);
  saveScreenshot(env, "chrome-light-neu-sidebar");

  const shadows = () =>
    driver.executeScript(`const s = (css) => getComputedStyle(document.querySelector(css)).boxShadow;
      return { row: s(".vesk-sidebar__row.is-active"), search: s(".vesk-sidebar__search input"), doc: s("[data-vesk-document]") };`);
  const raised = await shadows();
  assert.match(raised.row, /inset/);
  assert.match(raised.search, /inset/);
  assert.match(raised.doc, /12px 12px 24px/);
  assert.equal(await style(driver, ".vesk-sidebar__row.is-active", "border-top-left-radius"), "14px");

  await driver.executeScript("document.documentElement.style.setProperty('--cs-depth', '0')");
  const flat = await shadows();
  for (const [what, shadow] of Object.entries(flat)) {
    for (const part of shadow.split(/,(?![^(]*\))/)) assert.match(part, /0px 0px 0px/, `${what}: ${shadow}`);
  }
});

test("a narrow window moves settings and zoom behind ⋯", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  const { driver, env } = app;
  await mainWindow(driver, env);
  const has = (css) => driver.executeScript(`return !!document.querySelector(${JSON.stringify(css)})`);
  await driver.manage().window().setRect({ width: 681, height: 600 });
  await waitFor(async () => (await driver.executeScript("return innerWidth")) === 681, 5000, "681 pixels");
  assert.deepEqual([await has("[data-vesk-action=settings]"), await has("[data-vesk-action=more]")], [true, false]);
  await driver.manage().window().setRect({ width: 680, height: 600 });
  await waitFor(async () => (await driver.executeScript("return innerWidth")) === 680, 5000, "680 pixels");
  await waitFor(() => has("[data-vesk-action=more]"), 5000, "the more button");
  assert.equal(await has("[data-vesk-action=settings]"), false);
  // The save state keeps its words for assistive technology only.
  const [label, width] = await driver.executeScript(`const l = document.querySelector(".vesk-topbar [data-save-state] > span:not([aria-hidden])");
    return [l.textContent, l.getBoundingClientRect().width];`);
  assert.ok(label.length > 0 && width <= 1, `${JSON.stringify(label)} is ${width} pixels wide`);
  // The sidebar, open since the window was wide, now lies over the document instead of pushing it.
  assert.equal(await style(driver, ".vesk-sidebar", "position"), "absolute");
  await click(driver, "[data-vesk-action=more]");
  saveScreenshot(env, "chrome-narrow-more");
  await click(driver, "[data-vesk-action=more-settings]");
  assert.equal(await has(".vesk-topbar__settings-menu"), true);
});

test("the notices list the packages shipped in the build, with their licence texts", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  const { driver, env } = app;
  await mainWindow(driver, env);
  await click(driver, "[data-vesk-action=settings]");
  // The settings menu names the version the program was built as.
  assert.equal(await waitFor(() => driver.executeScript("return document.querySelector('[data-vesk-version]')?.textContent"), 5000, "the version row"), "v0.9.26");
  await click(driver, "[data-vesk-action=notices]");
  await waitFor(() => driver.executeScript("return document.querySelectorAll('[data-vesk-notice]').length > 0"), 10000, "the notices");
  const count = () => driver.executeScript("return document.querySelector('[data-vesk-notices-count]').textContent");
  const [, total] = (await count()).match(/^(\d+) \/ (\d+) /).map(Number);
  const names = await driver.executeScript("return [...document.querySelectorAll('[data-vesk-notice]')].map((e) => e.dataset.veskNotice)");
  for (const shipped of ["react", "react-dom", "tailwindcss"]) assert.ok(names.includes(shipped), `${shipped} is listed`);
  assert.equal(names.length, total);
  await sleep(300);
  saveScreenshot(env, "chrome-notices");

  const search = await driver.findElement(By.css("[data-vesk-notices] input[type=search]"));
  await search.sendKeys("mit");
  await waitFor(async () => Number((await count()).split(" ")[0]) < total, 5000, "the filtered list");
  const licences = await driver.executeScript("return [...document.querySelectorAll('[data-vesk-notice] button span:last-child')].map((e) => e.textContent)");
  assert.ok(licences.length > 0 && licences.every((l) => /mit/i.test(l)), licences.join());
  assert.match(await count(), new RegExp(`^${licences.length} / ${total} `));

  await click(driver, "[data-vesk-notice=react] button");
  const text = await driver.executeScript("return document.querySelector('[data-vesk-notice=react] pre').textContent");
  assert.match(text, /MIT License/);
  assert.match(text, /Meta Platforms|Facebook/);

  // In the dark mode the panel stays dark under light text.
  await driver.executeScript("document.documentElement.setAttribute('data-theme', 'dark')");
  const [panel, ink] = await driver.executeScript(`const d = getComputedStyle(document.querySelector("[data-vesk-notices] [role=dialog]"));
    return [d.backgroundColor, d.color];`);
  assert.ok(contrast(panel, ink) >= 4.5, `${ink} on ${panel}`);
  await sleep(300);
  saveScreenshot(env, "chrome-notices-dark");
});

// WCAG contrast of two computed "rgb(r, g, b)" colours.
function contrast(a, b) {
  const lum = (css) => {
    const [r, g, bl] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test("the debug log reaches its file, crashes included", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  const { driver, env } = app;
  await mainWindow(driver, env);
  const file = path.join(env.XDG_RUNTIME_DIR, "vesk", "nolt-debug.log");
  await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, "utf8").includes("=== app started ==="), 5000, "the log file");
  await driver.executeScript("setTimeout(() => { throw new Error('boom from the test') }); Promise.reject(new Error('rejected in the test'));");
  await waitFor(() => /window\.error: .*boom from the test/.test(fs.readFileSync(file, "utf8")), 5000, "the error line");
  const log = fs.readFileSync(file, "utf8");
  assert.match(log, /unhandledrejection: Error: rejected in the test/);
  for (const line of log.trimEnd().split("\n").filter((l) => l.startsWith("["))) {
    assert.match(line, /^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] /);
  }
  assert.ok(log.endsWith("\n"));
});
