// What the application costs in memory before any document does anything: the app opened on a tiny text file,
// its processes' proportional set size (PSS, from /proc/<pid>/smaps_rollup) sampled every 100 ms from the start
// until the text is shown and a settling time has passed, then every process's mappings grouped by what they are
// (a library, a heap, fonts, WebKit's shared buffers), so the figure says where the memory goes.
// PSS shares a page among the processes that map it, so a library mapped by the UI and the web process alike is
// counted once, and one the whole system maps is not charged whole to us. The WebDriver is not the app's.
// The floor line: a bare WebKitGTK window (build/bench_bare_webview, a one-heading page, painted without
// compositing and with Skia's CPU painter as the app does here) measured the same way in the same run, which is
// what WebKit itself costs before our page and shell add anything.
// Run: node bench/app_floor.mjs [--runs 3] [--base /path/to/other/build/vesk] [--settle 3000] [--top 14] [--no-bare]
//      [--file none|/path]
// --base opens the same file with another build in the same runs, alternating which goes first. --file none starts
// the app with no document (its start screen, shown once the page has drawn), a path opens that file instead of the
// tiny text (shown once the document area holds a view); --no-bare leaves the bare WebKit window out.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { ensureDisplay, isolatedEnv, repoRoot, startApp, tempDir, waitForPage } from "../e2e/harness.mjs";
import { median } from "./stats.mjs";

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const runs = Number(arg("--runs", "3"));
const base = arg("--base", null);
const settleMs = Number(arg("--settle", "3000"));
const top = Number(arg("--top", "14"));
const fileArg = arg("--file", null);
const self = process.env.VESK_BIN ?? path.join(repoRoot, "build", "vesk");
const bare = path.join(repoRoot, "build", "bench_bare_webview");

const mb = (kib) => (kib / 1024).toFixed(1);
const uptime = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// A short name for each process: the UI process, the web process, the network process.
function role(comm) {
  if (/WebKitWebProces/.test(comm)) return "web";
  if (/WebKitNetworkPr/.test(comm)) return "network";
  return comm === "vesk" || comm === "bench_bare_webv" ? "ui" : comm;
}

// The processes whose environment carries `marker` (NAME=value), but the WebDriver.
function processesWith(marker) {
  const out = [];
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(marker)) continue;
      const comm = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (comm === "WebKitWebDriver" || comm === "bwrap" || comm === "xdg-dbus-proxy") continue;
      out.push({ pid, role: role(comm) });
    } catch {
      // gone or not ours
    }
  }
  return out;
}

// What a mapping is, from its smaps header's path (or its name for anonymous memory).
function kindOf(name) {
  if (!name) return "anonymous";
  if (name === "[heap]") return "[heap] (malloc)";
  if (name.startsWith("[anon:")) return name;
  if (name.startsWith("[")) return name;
  if (/^\/memfd:|^\/dev\/shm|^\/SYSV/.test(name)) return `shared memory ${name.replace(/\s*\(deleted\)$/, "").replace(/[0-9a-f]{6,}|\d+/gi, "#")}`;
  if (/\.(ttf|otf|ttc|pfb|woff2?)$/i.test(name)) return "font files";
  if (/fontconfig|\.cache-\d+$/.test(name)) return "fontconfig caches";
  if (/\/gconv\//.test(name)) return "gconv modules";
  if (/\/gstreamer-1\.0\//.test(name)) return "GStreamer plugins";
  if (/\/dri\//.test(name)) return path.basename(name);
  if (/\/locale\//.test(name)) return "locale files";
  const base = path.basename(name).replace(/\s*\(deleted\)$/, "");
  return base.replace(/\.so(\.\d+)*$/, ".so");
}

// Every mapping of `pid` grouped by kind: Map(kind → PSS KiB).
function mappingsOf(pid) {
  const out = new Map();
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return out;
  }
  let kind = null;
  for (const line of text.split("\n")) {
    const h = /^[0-9a-f]+-[0-9a-f]+ \S+ [0-9a-f]+ \S+ \d+\s*(.*)$/.exec(line);
    if (h) {
      kind = kindOf(h[1].trim());
      continue;
    }
    const p = /^Pss:\s+(\d+)/.exec(line);
    if (p && kind !== null) out.set(kind, (out.get(kind) ?? 0) + Number(p[1]));
  }
  return out;
}

// Samples the processes carrying `marker` until `done()` answers true and `settleMs` more have passed; gives the
// peak of the sum, each role's peak and the final mappings.
async function measure(marker, done) {
  let peak = 0;
  const rolePeak = new Map();
  const sample = () => {
    const procs = processesWith(marker);
    const now = new Map();
    for (const p of procs) now.set(p.role, (now.get(p.role) ?? 0) + pssKiB(p.pid));
    let sum = 0;
    for (const [r, k] of now) {
      sum += k;
      rolePeak.set(r, Math.max(rolePeak.get(r) ?? 0, k));
    }
    peak = Math.max(peak, sum);
    return procs;
  };
  const timer = setInterval(sample, 100);
  try {
    const limit = Date.now() + 120000;
    while (!(await done())) {
      if (Date.now() > limit) throw new Error("the document was not shown within 120 s");
      await new Promise((r) => setTimeout(r, 50));
    }
    await new Promise((r) => setTimeout(r, settleMs));
  } finally {
    clearInterval(timer);
  }
  const procs = sample();
  const final = new Map();
  const maps = new Map();
  for (const p of procs) {
    final.set(p.role, (final.get(p.role) ?? 0) + pssKiB(p.pid));
    const m = mappingsOf(p.pid);
    const into = maps.get(p.role) ?? new Map();
    for (const [k, v] of m) into.set(k, (into.get(k) ?? 0) + v);
    maps.set(p.role, into);
  }
  return { peak, rolePeak, final, maps };
}

async function openApp(binary, file) {
  const dir = tempDir("vesk-floor-");
  const app = await startApp({ dir, args: file ? [file] : [], binary });
  // The tiny text is shown once its words are; another file once the document area holds a view.
  const shown = !file
    ? "return true;"
    : fileArg
      ? "return !!document.querySelector('.vesk-doc-view')?.firstElementChild;"
      : "return !!document.querySelector('.vesk-doc-view')?.textContent.includes('the floor');";
  try {
    await waitForPage(app.driver, 60000);
    return await measure(`VESK_HOME=${path.join(dir, "vesk-home")}`, () => app.driver.executeScript(shown));
  } finally {
    await app.quit();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The bare WebKit window: kept open (its probe waits for a picture the page never has) and ended by us.
async function openBare() {
  await ensureDisplay();
  const dir = tempDir("vesk-floor-bare-");
  const marker = `VESK_FLOOR_BARE=${path.basename(dir)}`;
  const env = { ...isolatedEnv(dir), PROBE: "image", WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1", WEBKIT_DISABLE_COMPOSITING_MODE: "1", [marker.split("=")[0]]: marker.split("=")[1] };
  const child = spawn(bare, [], { env, stdio: "ignore", detached: true });
  const started = Date.now();
  try {
    // Shown once its web and network processes exist; then the same settling time.
    return await measure(marker, async () => Date.now() - started > 1500 && processesWith(marker).some((p) => p.role === "web"));
  } finally {
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      // already gone
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const work = tempDir("vesk-floor-file-");
process.on("exit", () => fs.rmSync(work, { recursive: true, force: true }));
let file = path.join(work, "floor.txt");
fs.writeFileSync(file, "the floor: a tiny text file\n");
if (fileArg === "none") file = null;
else if (fileArg) {
  file = path.join(work, path.basename(fileArg));
  fs.copyFileSync(fileArg, file);
}
console.log(`opening ${file ? path.basename(file) : "no document"}; load ${uptime()}`);

const sides = base ? [["base", base], ["this", self]] : [["this", self]];
if (!process.argv.includes("--no-bare") && fs.existsSync(bare)) sides.push(["bare WebKit", null]);
const results = new Map(sides.map(([n]) => [n, []]));
for (let run = 0; run < runs; run++) {
  const order = run % 2 ? [...sides].reverse() : sides;
  for (const [name, binary] of order) {
    const load = uptime();
    const r = binary ? await openApp(binary, file) : await openBare();
    results.get(name).push(r);
    const parts = [...r.final].map(([k, v]) => `${k} ${mb(v)}`).join(", ");
    console.log(`run ${run + 1} ${name}: peak ${mb(r.peak)} MB PSS, at rest ${mb([...r.final.values()].reduce((a, b) => a + b, 0))} MB (${parts}) load ${load}`);
  }
}

console.log(`\nmedians of ${runs} run(s), PSS in MB (load now ${uptime()}):`);
const roles = ["ui", "web", "network"];
for (const [name, rs] of results) {
  const peak = median(rs.map((r) => r.peak));
  const rest = median(rs.map((r) => [...r.final.values()].reduce((a, b) => a + b, 0)));
  const per = roles.map((role) => `${role} ${mb(median(rs.map((r) => r.final.get(role) ?? 0)))} (peak ${mb(median(rs.map((r) => r.rolePeak.get(role) ?? 0)))})`).join(", ");
  console.log(`${name === "bare WebKit" ? "floor, " : ""}${name}: peak ${mb(peak)}, at rest ${mb(rest)}: ${per}`);
}

// The mappings of the last run of each side, largest first, per process.
for (const [name, rs] of results) {
  const last = rs[rs.length - 1];
  console.log(`\n${name}, where the memory is at rest (last run, MB PSS):`);
  for (const role of roles) {
    const m = last.maps.get(role);
    if (!m) continue;
    const sorted = [...m].sort((a, b) => b[1] - a[1]);
    const shown = sorted.slice(0, top).map(([k, v]) => `${k} ${mb(v)}`);
    const rest = sorted.slice(top).reduce((n, [, v]) => n + v, 0);
    console.log(`  ${role} ${mb(last.final.get(role) ?? 0)}: ${shown.join(", ")}, the rest ${mb(rest)}`);
  }
}
