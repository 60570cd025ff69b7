// End-to-end harness: the real `vesk` under Xvfb, driven through WebKitWebDriver. Each started app gets its
// own data, cache and runtime folders, so tests run in parallel without handing files to each other.
import { spawn, execFileSync } from "node:child_process";
import { after } from "node:test";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Capabilities, Key, WebDriver, until } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

export { By, until };

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "..");
export const vesk = process.env.VESK_BIN ?? path.join(repoRoot, "build", "vesk");

export function tempDir(prefix = "vesk-e2e-") {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.chmodSync(dir, 0o700);
  return dir;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch {
      /* not yet */
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

let xvfb = null;
let display = process.env.VESK_E2E_DISPLAY ?? null;

// A new Xvfb; resolves with its display name and process. Xvfb picks the number itself (-displayfd), under its
// own lock file: test files start side by side, and two of them choosing a free number by looking would both
// take the same one, the second's server would die unseen, and that file's apps would lose their display when
// the first file's tests ended.
export async function startXvfb() {
  const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    proc.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    proc.on("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it named its display`)));
    proc.on("error", reject);
  });
  proc.stdio[3].destroy();
  return { display: `:${number}`, proc };
}

// One Xvfb for the whole test process; tests that need a display call this first.
export async function ensureDisplay() {
  if (display) return display;
  const started = await startXvfb();
  xvfb = started.proc;
  // The display lives as long as the test process, and must not keep it alive when the tests are done.
  xvfb.unref();
  process.on("exit", () => xvfb?.kill());
  sessionBus = await startSessionBus(started.display);
  display = started.display;
  return display;
}

let sessionBus = null;

// One D-Bus session bus beside the display, in a folder that lives as long as it. Without it the first app
// autolaunches a bus for the whole display, the accessibility bus it starts puts its socket in that app's
// runtime folder and names it on the display's root window, and once a test removes the folder every later
// app's web-process sandbox fails to bind the dead socket, so the app dies before WebKitWebDriver's session
// starts. Null where dbus-daemon is missing (the apps then have no session bus at all).
function startSessionBus(forDisplay) {
  const dir = tempDir("vesk-e2e-bus-");
  const runtime = path.join(dir, "runtime");
  fs.mkdirSync(runtime, { mode: 0o700 });
  const gone = () => fs.rmSync(dir, { recursive: true, force: true });
  return new Promise((resolve) => {
    const proc = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1", `--address=unix:dir=${dir}`], {
      env: { ...process.env, DISPLAY: forDisplay, XDG_RUNTIME_DIR: runtime },
      stdio: ["ignore", "pipe", "ignore"],
    });
    let out = "";
    const fail = () => {
      gone();
      resolve(null);
    };
    proc.on("error", fail);
    proc.on("exit", () => out.includes("\n") || fail());
    proc.stdout.on("data", (d) => {
      out += d;
      if (!out.includes("\n")) return;
      proc.stdout.destroy();
      proc.unref();
      process.on("exit", () => {
        proc.kill();
        gone();
      });
      resolve(out.trim());
    });
  });
}

// The environment of one isolated application: its own XDG folders and data folder.
export function isolatedEnv(dir, extra = {}) {
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith("XDG_")) delete env[k];
  const sub = (name) => {
    const p = path.join(dir, name);
    fs.mkdirSync(p, { recursive: true, mode: 0o700 });
    return p;
  };
  return {
    ...env,
    DISPLAY: display,
    HOME: sub("home"),
    XDG_DATA_HOME: sub("data"),
    XDG_CACHE_HOME: sub("cache"),
    XDG_CONFIG_HOME: sub("config"),
    XDG_RUNTIME_DIR: sub("runtime"),
    VESK_HOME: path.join(dir, "vesk-home"),
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    ...(sessionBus ? { DBUS_SESSION_BUS_ADDRESS: sessionBus } : {}),
    // Usage reports of test runs go to a closed loopback port, never to the site; tests that read them
    // start a collector of their own.
    VESK_TELEMETRY_URL: "http://127.0.0.1:9/api/telemetry",
    ...extra,
  };
}

// How long one start of the app through WebKitWebDriver may take before it counts as stuck. Generous, since a
// loaded machine starts slowly; a stuck start is retried once from a fresh driver rather than hanging the file.
const SESSION_START_MS = Number(process.env.VESK_E2E_SESSION_MS ?? 120000);

// Starts `vesk` through WebKitWebDriver with `args`; returns {driver, env, dir, quit}.
export async function startApp({ args = [], dir = tempDir(), env: extraEnv = {}, binary = vesk, firstRunOffers: offers = false } = {}) {
  await ensureDisplay();
  const env = isolatedEnv(dir, extraEnv);
  for (let attempt = 1; ; attempt++) {
    try {
      const app = await startSession({ args, dir, env, binary });
      if (offers) firstRunOffers.add(app.driver);
      return app;
    } catch (err) {
      if (attempt >= 2 || !err.stuck) throw err;
    }
  }
}

async function startSession({ args, dir, env, binary }) {
  const port = await freePort();
  const log = fs.openSync(path.join(dir, "webdriver.log"), "w");
  // Its own process group, so a stuck start takes the app it launched down with it.
  const wd = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", log, log], detached: true });
  const killAll = () => {
    try {
      process.kill(-wd.pid, "SIGKILL");
    } catch {
      /* already gone */
    }
  };
  await waitFor(
    () =>
      new Promise((resolve) => {
        const s = net.connect(port, "127.0.0.1", () => {
          s.end();
          resolve(true);
        });
        s.on("error", () => resolve(false));
      }),
    10000,
    "WebKitWebDriver",
  ).catch((err) => {
    killAll();
    throw err;
  });
  const caps = { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } };
  let driver;
  let timer;
  try {
    const executor = new Executor(new HttpClient(`http://127.0.0.1:${port}`));
    driver = WebDriver.createSession(executor, new Capabilities(caps));
    const stuck = new Promise((_, reject) => {
      timer = setTimeout(() => {
        const err = new Error(`the app did not start through WebKitWebDriver within ${SESSION_START_MS} ms`);
        err.stuck = true;
        reject(err);
      }, SESSION_START_MS);
    });
    await Promise.race([driver.getSession(), stuck]);
  } catch (err) {
    killAll();
    throw err;
  } finally {
    clearTimeout(timer);
  }
  const quit = async () => {
    try {
      await driver.quit();
    } catch {
      /* the app may already be gone */
    }
    wd.kill();
  };
  return { driver, env, dir, quit };
}

// Runs a plain `vesk` (as a user's second start would) with the app's environment; resolves with its
// exit code once it ends.
export function runVesk(args, { env, cwd, binary = vesk }) {
  return new Promise((resolve, reject) => {
    const p = spawn(binary, args, { env, cwd, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    p.stdout.on("data", (d) => (out += d));
    p.stderr.on("data", (d) => (out += d));
    const timer = setTimeout(() => {
      p.kill("SIGKILL");
      reject(new Error(`vesk ${args.join(" ")} did not end: ${out}`));
    }, 15000);
    p.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, out });
    });
  });
}

// Folders a test file removes when all its tests are done (call at the file's top level). A folder a
// still-writing web process keeps is left for the system's temporary-folder clean-up.
// The running program started with this data folder. Matched by its binary, not by name: the command-line
// tool is also called `vesk` and its `agent connect` loop lives as long as the test's agent does.
export function appPid(env, binary = vesk) {
  const wanted = fs.realpathSync(binary);
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.readlinkSync(path.join("/proc", pid, "exe")) !== wanted) continue;
      const environ = fs.readFileSync(path.join("/proc", pid, "environ"), "utf8").split("\0");
      if (environ.includes(`VESK_HOME=${env.VESK_HOME}`)) return Number(pid);
    } catch {
      /* gone or not ours */
    }
  }
  return null;
}

export function processAlive(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

export function scratchFolders() {
  const dirs = [];
  after(() => {
    for (const dir of dirs) {
      try {
        fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch {
        /* left behind */
      }
    }
  });
  return dirs;
}

// Drops `paths` on the window as the shell reports a drag from a file manager.
export async function dropFiles(driver, paths) {
  await driver.executeScript("window.__VESK_IPC__.event('drag-drop', { type: 'drop', paths: arguments[0], position: { x: 400, y: 300 } })", paths);
}

// Starts the program with its interface in English (quit when the test ends) and drops `file` on it.
export async function openInEnglish(t, file, { dir = path.dirname(file), env = {} } = {}) {
  const app = await startApp({ dir, env });
  t.after(app.quit);
  const { driver } = app;
  await waitForPage(driver);
  await driver.executeScript("localStorage.setItem('nolt.lang', 'en')");
  await driver.navigate().refresh();
  await waitForPage(driver);
  await dropFiles(driver, [file]);
  return { ...app, file };
}

// The shown document's path, from the title bar.
export async function shownPath(driver) {
  return driver.executeScript("return document.querySelector('.vesk-bar__title')?.textContent ?? ''");
}

// The code view's text, a line a line.
export async function codeText(driver) {
  return driver.executeScript("return [...document.querySelectorAll('.vesk-code-view .cm-line')].map((l) => l.textContent).join('\\n')");
}

// Turns on editing (the native menu's item) and waits for the code view to take typing.
export async function editCode(driver) {
  await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
  await waitFor(
    async () => (await driver.executeScript("return document.querySelector('.vesk-code-view .cm-content')?.getAttribute('contenteditable')")) === "true",
    10000,
    "the editable code view",
  );
}

// Types at the end of the code view.
export async function typeAtEnd(driver, text) {
  const content = await driver.findElement(By.css(".vesk-code-view .cm-content"));
  await driver.executeScript("arguments[0].focus()", content);
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys(text).perform();
}

// The command-line tool, run as an outside agent or a user's shell would, against the app's environment; resolves
// with its exit code and both streams once it ends (its own --timeout bounds the wait).
export const vesk_cli = process.env.VESK_CLI_BIN ?? path.join(repoRoot, "build", "vesk-cli", "vesk");

export function runCli(args, { env, cwd, timeoutSeconds = 120 }) {
  return new Promise((resolve, reject) => {
    const p = spawn(vesk_cli, ["--timeout", String(timeoutSeconds), ...args], { env, cwd, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    p.stdout.on("data", (d) => (out += d));
    p.stderr.on("data", (d) => (err += d));
    p.on("error", reject);
    p.on("exit", (code) => resolve({ code, out, err }));
  });
}

// Waits until the page's script has run (the placeholder app and every later shell mark the root). Each test
// starts on a fresh profile, where the program offers its first-run dialogs (default applications) a moment
// after start; they would take the keyboard and pointer from the test, so they are marked as offered already,
// unless the test started the app with `firstRunOffers`.
export async function waitForPage(driver, timeoutMs = 15000) {
  await driver.wait(async () => driver.executeScript("return document.readyState === 'complete' && !!document.getElementById('root')?.firstChild"), timeoutMs);
  if (!firstRunOffers.has(driver)) {
    await driver.executeScript("try { localStorage.setItem('vesk:default-open-intro:v1', '1'); } catch {}");
  }
}

const firstRunOffers = new WeakSet();

// The X window id of the top-level window whose title is `title`.
export function xWindowId(title, env) {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { env, encoding: "utf8" });
  for (const line of tree.split("\n")) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "(.*)":/);
    if (m && m[2] === title) return m[1];
  }
  return null;
}

export function xprop(id, prop, env) {
  return execFileSync("xprop", ["-id", id, prop], { env, encoding: "utf8" }).trim();
}

export { waitFor };

// A PNG of what the main window of the application started with `env` shows on the display, taken from the X
// server. WebKit's own WebDriver screenshot never answers while a page is painted without compositing (as
// pages are on machines without a GPU), and the display holds what really reached the screen.
export function screenshot(env) {
  const pid = appPid(env);
  if (!pid) throw new Error("the application's process was not found");
  const windows = xdotool(env, "search", "--onlyvisible", "--pid", String(pid)).split("\n");
  const named = windows.filter(Boolean).map((w) => ({ w, name: xdotool(env, "getwindowname", w) }));
  // The file chooser is the window named "vesk"; the main window keeps the program's name unless retitled.
  const main = (named.find((n) => n.name === "Vesk") ?? named.find((n) => n.name !== "vesk"))?.w;
  if (!main) throw new Error("the application's window is not shown");
  return execFileSync("import", ["-window", main, "png:-"], { env, maxBuffer: 64 << 20 });
}

// xdotool on the test's display; its answer trimmed.
export function xdotool(env, ...args) {
  return execFileSync("xdotool", args, { env, encoding: "utf8" }).trim();
}

// The GTK file chooser: the window the application names "vesk" besides its main window "Vesk". Null while
// none is shown (xdotool fails when nothing matches).
export function fileChooserWindow(env) {
  try {
    return xdotool(env, "search", "--onlyvisible", "--name", "vesk").split("\n").find((w) => w && xdotool(env, "getwindowname", w) === "vesk") ?? null;
  } catch {
    return null;
  }
}

export function waitForFileChooser(env, what = "the file chooser") {
  return waitFor(() => fileChooserWindow(env), 10000, what);
}

// Answers the file chooser: focuses it, lets `type(dialog, attempt)` send the keys, presses Return and waits for
// the chooser to close. A loaded machine can drop keys sent before the chooser's entry is up, so while the
// chooser stays, the keys are sent again, with more time around them.
export async function answerFileChooser(env, type, what = "the file chooser") {
  const dialog = await waitForFileChooser(env, what);
  const gone = () => fileChooserWindow(env) !== dialog;
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let attempt = 0; attempt < 3 && !gone(); attempt++) {
    try {
      xdotool(env, "windowfocus", dialog);
      await pause(300 + 500 * attempt);
      type(dialog, attempt);
      await pause(300 + 200 * attempt);
      xdotool(env, "key", "--window", dialog, "Return");
    } catch {
      /* the chooser closed meanwhile */
    }
    await waitFor(gone, 6000, `${what} to close`).catch(() => {});
  }
  await waitFor(gone, 6000, `${what} to close`);
}

// Saves through the chooser under `target`, the proposed name replaced.
export function answerSaveChooser(env, target, what = "the save dialog") {
  return answerFileChooser(
    env,
    (dialog) => {
      xdotool(env, "key", "--window", dialog, "ctrl+a");
      xdotool(env, "type", "--delay", "15", "--window", dialog, target);
    },
    what,
  );
}

// Runs in the page: every glyph the page shows, drawn alone on a canvas in its element's font and compared
// with the missing-glyph box of that font (learnt from code points that no font draws); every icon drawn
// alone and its ink counted. Answers { runs, icons, faults } through `done`, one fault per text run or icon.
function pageGlyphFaults(done) {
  const SIZE = 40;
  const canvas = document.createElement("canvas");
  canvas.width = SIZE * 4;
  canvas.height = SIZE * 2;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const inkOf = () => {
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let hash = 2166136261;
    let ink = 0;
    for (let i = 3; i < data.length; i += 4) {
      if (data[i] === 0) continue;
      ink++;
      hash = Math.imul(hash ^ ((i << 8) | data[i]), 16777619);
    }
    return { ink, print: `${hash >>> 0}:${ink}` };
  };
  const drawn = new Map();
  const draw = (font, text) => {
    const key = `${font}\u0000${text}`;
    if (!drawn.has(key)) {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.font = font;
      ctx.fillStyle = "#000";
      ctx.fillText(text, SIZE / 2, SIZE * 1.4);
      drawn.set(key, inkOf());
    }
    return drawn.get(key);
  };
  // The box is whatever two of these draw alike; a font that draws them all differently leaves no box to
  // compare with, which is a fault of its own.
  const NOWHERE = ["\uE000", "\u{F0000}", "\u{10FFFD}"];
  const boxes = new Map();
  const boxOf = (font) => {
    if (!boxes.has(font)) {
      const prints = NOWHERE.map((c) => draw(font, c).print);
      boxes.set(font, prints.find((p, i) => prints.indexOf(p) !== i) ?? null);
    }
    return boxes.get(font);
  };
  const fontOf = (el) => {
    const cs = getComputedStyle(el);
    return `${cs.fontStyle === "normal" ? "normal" : "italic"} ${cs.fontWeight} ${SIZE}px ${cs.fontFamily}`;
  };
  const describe = (el) => {
    const named = el.closest("[data-testid],[data-vesk-action],[class*=vesk-],[role]") ?? el;
    const cls = typeof named.className === "string" ? named.className.split(/\s+/).find((c) => c.startsWith("vesk-")) : null;
    const action = named.getAttribute("data-vesk-action");
    return named.tagName.toLowerCase() + (cls ? `.${cls}` : "") + (action ? `[${action}]` : "");
  };
  const skipped = (ch) => /^[\s\p{Cf}\u{FE00}-\u{FE0F}]+$/u.test(ch);
  const graphemes = (text) =>
    typeof Intl.Segmenter === "function" ? [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.segment) : Array.from(text);
  const codes = (ch) => [...ch].map((c) => "U+" + c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")).join(" ");
  const shown = (el) => el.getClientRects().length > 0;

  const faults = [];
  let runs = 0;
  const checkText = (el, text, what) => {
    runs++;
    const font = fontOf(el);
    const box = boxOf(font);
    if (box === null) faults.push(`no missing-glyph box to compare with in ${font}`);
    const boxed = new Set();
    const blank = new Set();
    for (const ch of graphemes(text)) {
      if (skipped(ch)) continue;
      const got = draw(font, ch);
      if (got.print === box) boxed.add(`${ch} (${codes(ch)})`);
      else if (got.ink === 0) blank.add(`${ch} (${codes(ch)})`);
    }
    const where = `${describe(el)} ${what} ${JSON.stringify(text.trim().slice(0, 40))}`;
    if (boxed.size > 0) faults.push(`${where}: missing-glyph box for ${[...boxed].join(", ")}`);
    if (blank.size > 0) faults.push(`${where}: nothing drawn for ${[...blank].join(", ")}`);
  };

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || el.closest("script,style,noscript,template") || !shown(el) || node.data.trim() === "") continue;
    checkText(el, node.data, "text");
  }
  for (const el of document.body.querySelectorAll("*")) {
    if (!shown(el)) continue;
    for (const pseudo of ["::before", "::after"]) {
      const quoted = getComputedStyle(el, pseudo).content.match(/^"((?:[^"\\]|\\.)*)"$/);
      if (quoted && quoted[1].trim() !== "") checkText(el, quoted[1].replace(/\\(.)/g, "$1"), pseudo);
    }
    const field = (el.tagName === "INPUT" && !["checkbox", "radio", "range", "color", "file", "hidden"].includes(el.type)) || el.tagName === "TEXTAREA";
    if (field && el.placeholder) checkText(el, el.placeholder, "placeholder");
    if (field && el.value) checkText(el, el.value, "value");
  }

  // An icon drawn alone, with every part's computed paint written onto it, so that currentColor and the
  // style sheet's variables come along.
  const icons = [...document.body.querySelectorAll("svg")].filter((s) => !s.parentElement.closest("svg") && shown(s));
  const inkOfIcon = (svg) => {
    const r = svg.getBoundingClientRect();
    const copy = svg.cloneNode(true);
    const from = [svg, ...svg.querySelectorAll("*")];
    const to = [copy, ...copy.querySelectorAll("*")];
    from.forEach((el, i) => {
      const cs = getComputedStyle(el);
      const opacity = i === 0 ? 1 : cs.opacity;
      to[i].setAttribute("style", `fill:${cs.fill};fill-opacity:${cs.fillOpacity};stroke:${cs.stroke};stroke-opacity:${cs.strokeOpacity};stroke-width:${cs.strokeWidth};opacity:${opacity}`);
    });
    copy.setAttribute("xmlns", "http://www.w3.org/2000/svg");
    copy.setAttribute("width", String(Math.ceil(r.width * 4)));
    copy.setAttribute("height", String(Math.ceil(r.height * 4)));
    const img = new Image();
    img.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(new XMLSerializer().serializeToString(copy));
    return img.decode().then(
      () => {
        canvas.width = Math.max(1, img.width);
        canvas.height = Math.max(1, img.height);
        ctx.clearRect(0, 0, canvas.width, canvas.height);
        ctx.drawImage(img, 0, 0);
        return inkOf().ink;
      },
      () => 0,
    );
  };
  Promise.all(icons.map(inkOfIcon)).then(
    (inks) => {
      inks.forEach((ink, i) => {
        if (ink === 0) faults.push(`${describe(icons[i])} icon ${icons[i].getAttribute("data-vesk-icon") ?? ""}: nothing drawn`);
      });
      done({ runs, icons: icons.length, faults });
    },
    (err) => done({ runs, icons: icons.length, faults: [...faults, `icons: ${err}`] }),
  );
}

// What of the page, as it is shown now, falls back to the missing-glyph box or draws nothing:
// { runs, icons, faults }.
export async function glyphFaults(driver) {
  return driver.executeAsyncScript(`(${pageGlyphFaults})(arguments[arguments.length - 1])`);
}

// The Markdown editor's editable root in the page.
export const MARKDOWN_EDITOR = ".milkdown-host .ProseMirror[contenteditable=true]";

// Sends an item of the native menu, as the shell reports a menu choice.
export async function menu(driver, id) {
  await driver.executeScript("window.__VESK_IPC__.event('menu', arguments[0])", id);
}

// The editor takes keys as soon as it exists, but it places the caret and takes its baseline only once it is
// ready (the moment it labels its shortcuts); keys sent before that race the editor's own caret placement.
export async function waitForMarkdownEditor(driver) {
  const editor = await waitFor(async () => (await driver.findElements(By.css(`${MARKDOWN_EDITOR}[aria-keyshortcuts]`)))[0], 30000, "the Markdown editor");
  await new Promise((r) => setTimeout(r, 500));
  return editor;
}

// Edit mode once the Markdown document named on the command line is open.
export async function editOpenMarkdown(driver, file) {
  await waitFor(async () => (await shownPath(driver)) === file, 10000, "the document to open");
  await menu(driver, "toggle_edit");
  return waitForMarkdownEditor(driver);
}

// Puts the caret at the end of the editor's top-level block (of `blocks`, a selector) whose text starts with
// `start`, scrolled into view as a person would have it. The editor is focused first and the caret placed only
// after its focus handling has run (it may put its own selection back a moment after focus), then checked to stay
// put for a few frames: on a loaded machine a caret set too early is replaced and the keys land elsewhere.
export async function caretAtEndOf(driver, start, blocks = "*") {
  const settle = (script, ...args) =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const result = (${script})(...Array.prototype.slice.call(arguments, 0, -1));
       requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(result), 60)));`,
      ...args,
    );
  const found = await settle(
    `(editor, start, blocks) => {
       const block = [...document.querySelectorAll(editor + " > " + blocks)].find((e) => e.textContent.startsWith(start));
       if (!block) return false;
       block.scrollIntoView({ block: "center" });
       document.querySelector(editor).focus();
       return true;
     }`,
    MARKDOWN_EDITOR,
    start,
    blocks,
  );
  if (!found) throw new Error(`no block starting with ${start}`);
  for (let attempt = 0; attempt < 40; attempt++) {
    const placed = await settle(
      `(editor, start, blocks) => {
         const block = [...document.querySelectorAll(editor + " > " + blocks)].find((e) => e.textContent.startsWith(start));
         if (!block) return false;
         const atEnd = () => {
           const s = getSelection();
           if (!s.rangeCount || !s.isCollapsed || !block.contains(s.anchorNode)) return false;
           const rest = document.createRange();
           rest.setStart(s.anchorNode, s.anchorOffset);
           rest.setEnd(block, block.childNodes.length);
           return rest.toString() === "";
         };
         if (atEnd() && document.activeElement === document.querySelector(editor)) return "kept";
         document.querySelector(editor).focus();
         const r = document.createRange();
         r.selectNodeContents(block);
         r.collapse(false);
         getSelection().removeAllRanges();
         getSelection().addRange(r);
         return "set";
       }`,
      MARKDOWN_EDITOR,
      start,
      blocks,
    );
    if (placed === false) throw new Error(`no block starting with ${start}`);
    if (placed === "kept" && attempt > 0) return;
  }
  throw new Error(`the caret does not stay at the end of the block starting with ${start}`);
}

// One key at a time with a short pause, as a person types.
export async function typeLikeAPerson(driver, keys) {
  for (const key of keys) {
    await driver.actions().sendKeys(key).perform();
    await new Promise((r) => setTimeout(r, 40));
  }
}

// Calls a command or shell operation from the page of the current window, as the page itself does.
export async function callCommand(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     fetch("vesk-ipc://localhost/" + encodeURIComponent(name), {
       method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args),
     }).then(async (r) => done({ ok: r.ok, body: await r.text() }), (e) => done({ ok: false, body: "fetch: " + e }));`,
    name,
    args,
  );
}
