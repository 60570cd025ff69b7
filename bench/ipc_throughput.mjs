// Bytes between page and native side, in MiB/s, measured inside the running application and, in the same
// run, alternating with a minimal WebKitGTK window that takes bytes through a custom scheme
// (bench/bare_ipc.cc), the ceiling of what a page can hand over this way.
//   page -> native, raw: a bare byte body to a command;
//   page -> native, framed: one byte argument, in the body `invokeCommand` (web/base/ipc.ts) sends for it;
//   native -> page: a raw byte answer of read_file_bytes; and a fetch through the asset scheme.
// Both sides send the same payload, made once per page, the same number of times: per run and kind one
// untimed transfer, then TRANSFERS (default 3) timed ones, whose median is the run's figure. Each figure
// below is the median (min-max) of RUNS runs (default 10); a ratio is taken within each run.
// Nothing is built here: build first (the `vesk` and `bench_bare_ipc` targets), then
//   node bench/ipc_throughput.mjs [MiB]        (VESK_BIN and BARE_IPC_BIN name other builds)
//   BEFORE_VESK_BIN=/path/vesk BEFORE_FRAMED=frame node bench/ipc_throughput.mjs
//                                              also an earlier build, in the same rounds
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { ensureDisplay, isolatedEnv, repoRoot, startApp, startXvfb, tempDir, vesk, waitForPage } from "../e2e/harness.mjs";

const mib = Number(process.argv[2] ?? 64);
const runs = Number(process.env.RUNS ?? 10);
const transfers = Number(process.env.TRANSFERS ?? 3);
const bareBin = process.env.BARE_IPC_BIN ?? path.join(repoRoot, "build", "bench_bare_ipc");
if (!fs.existsSync(bareBin)) {
  console.error(`no ${bareBin}: build it first (cmake --build build --target bench_bare_ipc)`);
  process.exit(1);
}
const dir = tempDir("vesk-bench-");
// The file the answers read, in each window's own home.
function payloadFile(home) {
  const file = path.join(home, "payload.bin");
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(file, Buffer.alloc(mib * 1024 * 1024, 7));
  return file;
}

// One untimed transfer of each kind named, then `transfers` timed ones; the median of those in MiB/s.
// `send(kind)` is defined by whoever runs it.
const measure = `async (mib, transfers, kinds, send) => {
  const out = {};
  for (const kind of kinds) {
    await send(kind);
    const rates = [];
    for (let i = 0; i < transfers; i++) {
      const t = performance.now();
      await send(kind);
      rates.push(mib / ((performance.now() - t) / 1000));
    }
    rates.sort((a, b) => a - b);
    const m = rates.length % 2 ? rates[(rates.length - 1) / 2] : (rates[rates.length / 2 - 1] + rates[rates.length / 2]) / 2;
    out[kind] = +m.toFixed(1);
  }
  return out;
}`;

// What invokeCommand (web/base/ipc.ts) sends for one byte argument: the bytes as the body, the argument
// JSON in the type's parameter ("blobs"). Builds before that copied the JSON and the bytes into one frame
// behind the JSON's length ("frame"), which is what BEFORE_FRAMED=frame sends to the earlier build.
const framers = {
  blobs: `(bytes) => ({
  body: bytes,
  type: "application/vnd.vesk.blobs; args=" + encodeURIComponent(JSON.stringify({ data: { $blob: [0, bytes.byteLength] } })),
})`,
  frame: `(bytes) => {
  const json = new TextEncoder().encode(JSON.stringify({ data: { $blob: [0, bytes.byteLength] } }));
  const out = new Uint8Array(4 + json.byteLength + bytes.byteLength);
  new DataView(out.buffer).setUint32(0, json.byteLength, true);
  out.set(json, 4);
  out.set(bytes, 4 + json.byteLength);
  return { body: out.buffer, type: "application/vnd.vesk.args" };
}`,
};

const bareScript = path.join(dir, "bare.js");
fs.writeFileSync(
  bareScript,
  `const payload = new Uint8Array(${mib} * 1024 * 1024).fill(3);
   const send = async () => {
     const r = await fetch("bare-ipc://localhost/sink", { method: "POST", body: payload, headers: { "Content-Type": "application/octet-stream" } });
     await r.text();
   };
   (${measure})(${mib}, ${transfers}, ["raw"], send).then(
     (out) => window.webkit.messageHandlers.done.postMessage(JSON.stringify(out)),
     (e) => window.webkit.messageHandlers.done.postMessage(JSON.stringify({ error: String(e) })));`,
);

function bareRun(env) {
  const text = execFileSync(bareBin, [bareScript], { env, encoding: "utf8", timeout: 60000 });
  return JSON.parse(text.trim().split("\n").pop());
}

// The kinds go in an order that rotates from run to run, so none always comes first.
async function veskRun(driver, file, kinds, framed) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [file, mib, kinds] = [arguments[0], arguments[1], arguments[2]];
     // Made once, as the minimal window makes its own once.
     window.__benchPayload ??= new Uint8Array(mib * 1024 * 1024).fill(3);
     const payload = window.__benchPayload;
     const call = (name, body, type) => fetch("vesk-ipc://localhost/" + name,
       { method: "POST", body, headers: { "Content-Type": type } });
     const url = "vesk-asset://localhost" + file.split("/").map(encodeURIComponent).join("/");
     const send = async (kind) => {
       if (kind === "raw") {
         await (await call("quit_ack", payload, "application/octet-stream")).text();
       } else if (kind === "framed") {
         const { body, type } = (${framed})(payload);
         await (await call("quit_ack", body, type)).text();
       } else if (kind === "answer") {
         const r = await call("read_file_bytes", JSON.stringify({ path: file }), "application/json");
         const b = await r.arrayBuffer();
         if (b.byteLength !== payload.byteLength) throw new Error("short read " + b.byteLength);
       } else {
         const b = await (await fetch(url, { cache: "no-store" })).arrayBuffer();
         if (b.byteLength !== payload.byteLength) throw new Error("short fetch " + b.byteLength);
       }
     };
     (${measure})(mib, ${transfers}, kinds, send).then(done, (e) => done({ error: String(e) }));`,
    file,
    mib,
    kinds,
  );
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs, d = 1) => `${median(xs).toFixed(d)} (${Math.min(...xs).toFixed(d)}–${Math.max(...xs).toFixed(d)})`;

const display = await ensureDisplay();
const bareEnv = { ...isolatedEnv(path.join(dir, "bare")), DISPLAY: display };
// The build under test and, with BEFORE_VESK_BIN, an earlier one running beside it, each in its own window.
const sides = [{ name: "vesk", binary: vesk, framed: framers.blobs }];
if (process.env.BEFORE_VESK_BIN) {
  sides.unshift({ name: "before", binary: process.env.BEFORE_VESK_BIN, framed: framers[process.env.BEFORE_FRAMED ?? "blobs"] });
}
const kinds = ["raw", "framed", "answer", "asset"];
const figures = { bare: [] };
for (const side of sides) {
  figures[side.name] = { rawRatio: [], framedRatio: [] };
  for (const kind of kinds) figures[side.name][kind] = [];
}
// Each build's window on a display of its own: on a shared one the later window covers the earlier,
// which WebKit may then treat as hidden, and the two would not be measured alike.
const displays = [];
async function ownDisplay() {
  const { display, proc } = await startXvfb();
  displays.push(proc);
  return display;
}
try {
  for (const side of sides) {
    side.file = payloadFile(path.join(dir, side.name, "home"));
    side.app = await startApp({ dir: path.join(dir, side.name), binary: side.binary, env: { DISPLAY: await ownDisplay() } });
    await waitForPage(side.app.driver);
  }
  for (let k = 0; k < runs; k++) {
    const order = [...kinds.slice(k % kinds.length), ...kinds.slice(0, k % kinds.length)];
    // The bare window and each build take turns going first, so none always meets the machine another left.
    const turns = ["bare", ...sides.map((s) => s.name)];
    const rotated = [...turns.slice(k % turns.length), ...turns.slice(0, k % turns.length)];
    const got = {};
    for (const who of rotated) {
      const side = sides.find((s) => s.name === who);
      got[who] = side ? await veskRun(side.app.driver, side.file, order, side.framed) : bareRun(bareEnv);
      if (got[who].error) throw new Error(`${who}: ${got[who].error}`);
    }
    figures.bare.push(got.bare.raw);
    for (const side of sides) {
      const f = figures[side.name];
      for (const kind of kinds) f[kind].push(got[side.name][kind]);
      f.rawRatio.push(got[side.name].raw / got.bare.raw);
      f.framedRatio.push(got[side.name].framed / got.bare.raw);
    }
  }
  console.log(`payload ${mib} MiB, MiB/s as median (min–max) of ${runs} alternating runs, each the median of ${transfers} transfers:`);
  console.log(`  page -> native, minimal custom-scheme window:   ${spread(figures.bare)}`);
  for (const side of sides) {
    const f = figures[side.name];
    const label = side.name === "vesk" ? "vesk" : "vesk before";
    console.log(`  ${label}:`);
    console.log(`    page -> native, raw byte body:                ${spread(f.raw)}`);
    console.log(`    page -> native, framed byte argument:         ${spread(f.framed)}`);
    console.log(`    native -> page, raw byte answer:              ${spread(f.answer)}`);
    console.log(`    asset scheme fetch:                           ${spread(f.asset)}`);
    console.log(`    ratio raw / minimal (goal >= 0.9):            ${spread(f.rawRatio, 3)}`);
    console.log(`    ratio framed / minimal (goal >= 0.9):         ${spread(f.framedRatio, 3)}`);
  }
} finally {
  for (const side of sides) await side.app?.quit();
  for (const proc of displays) proc.kill();
  fs.rmSync(dir, { recursive: true, force: true });
  process.exit(0);
}
