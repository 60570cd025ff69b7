// End-to-end harness: the real `vesk` under Xvfb, driven through WebKitWebDriver. Each started app gets its
// own data, cache and runtime folders, so tests run in parallel without handing files to each other.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Capabilities, WebDriver, until } from "selenium-webdriver";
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

// One Xvfb for the whole test process; tests that need a display call this first.
export async function ensureDisplay() {
  if (display) return display;
  for (let n = 90 + Math.floor(Math.random() * 300); ; n++) {
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const proc = spawn("Xvfb", [`:${n}`, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: "ignore" });
    const ok = await waitFor(() => fs.existsSync(`/tmp/.X11-unix/X${n}`) || proc.exitCode !== null, 10000, "Xvfb")
      .then(() => proc.exitCode === null)
      .catch(() => false);
    if (!ok) continue;
    xvfb = proc;
    // The display lives as long as the test process, and must not keep it alive when the tests are done.
    proc.unref();
    display = `:${n}`;
    process.on("exit", () => xvfb?.kill());
    return display;
  }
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
    ...extra,
  };
}

// Starts `vesk` through WebKitWebDriver with `args`; returns {driver, env, dir, quit}.
export async function startApp({ args = [], dir = tempDir(), env: extraEnv = {} } = {}) {
  await ensureDisplay();
  const env = isolatedEnv(dir, extraEnv);
  const port = await freePort();
  const log = fs.openSync(path.join(dir, "webdriver.log"), "w");
  const wd = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", log, log] });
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
  );
  const caps = { "webkitgtk:browserOptions": { binary: vesk, args: ["--automation", ...args] } };
  let driver;
  try {
    const executor = new Executor(new HttpClient(`http://127.0.0.1:${port}`));
    driver = WebDriver.createSession(executor, new Capabilities(caps));
    await driver.getSession();
  } catch (err) {
    wd.kill();
    throw err;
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
export function runVesk(args, { env, cwd }) {
  return new Promise((resolve, reject) => {
    const p = spawn(vesk, args, { env, cwd, stdio: ["ignore", "pipe", "pipe"] });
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

// Waits until the page's script has run (the placeholder app and every later shell mark the root).
export async function waitForPage(driver, timeoutMs = 15000) {
  await driver.wait(async () => driver.executeScript("return document.readyState === 'complete' && !!document.getElementById('root')?.firstChild"), timeoutMs);
}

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
