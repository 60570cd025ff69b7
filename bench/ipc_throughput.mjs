// Bytes between page and native side, in MiB/s, measured inside the running application:
// page -> native (a raw byte body to a command), native -> page (a raw byte answer of read_file_bytes),
// and a 64 MiB fetch through the asset scheme. Run: node bench/ipc_throughput.mjs [MiB]
import fs from "node:fs";
import path from "node:path";
import { startApp, tempDir, waitForPage } from "../e2e/harness.mjs";

const mib = Number(process.argv[2] ?? 64);
const dir = tempDir("vesk-bench-");
const file = path.join(dir, "home", "payload.bin");
fs.mkdirSync(path.dirname(file), { recursive: true });
fs.writeFileSync(file, Buffer.alloc(mib * 1024 * 1024, 7));

const app = await startApp({ dir });
try {
  await waitForPage(app.driver);
  const result = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const [file, mib] = [arguments[0], arguments[1]];
     const bytes = mib * 1024 * 1024;
     const rate = (ms) => +(mib / (ms / 1000)).toFixed(1);
     const call = (name, body, type) => fetch("vesk-ipc://localhost/" + name,
       { method: "POST", body, headers: { "Content-Type": type } });
     (async () => {
       const out = {};
       const payload = new Uint8Array(bytes).fill(3);
       // Warm-up, then the best of three of each.
       const best = async (fn) => { await fn(); let m = Infinity; for (let i = 0; i < 3; i++) { const t = performance.now(); await fn(); m = Math.min(m, performance.now() - t); } return rate(m); };
       out.pageToNative = await best(async () => { const r = await call("quit_ack", payload, "application/octet-stream"); await r.text(); });
       out.nativeToPage = await best(async () => {
         const r = await call("read_file_bytes", JSON.stringify({ path: file }), "application/json");
         const b = await r.arrayBuffer(); if (b.byteLength !== bytes) throw new Error("short read " + b.byteLength);
       });
       const url = "vesk-asset://localhost" + file.split("/").map(encodeURIComponent).join("/");
       out.assetFetch = await best(async () => {
         const b = await (await fetch(url, { cache: "no-store" })).arrayBuffer();
         if (b.byteLength !== bytes) throw new Error("short fetch " + b.byteLength);
       });
       return out;
     })().then(done, (e) => done({ error: String(e) }));`,
    file,
    mib,
  );
  console.log(`payload ${mib} MiB, best of 3 (MiB/s; goal >= 150):`);
  console.log(`  page -> native (command body):     ${result.pageToNative}`);
  console.log(`  native -> page (raw byte answer):  ${result.nativeToPage}`);
  console.log(`  asset scheme fetch:                ${result.assetFetch}`);
  if (result.error) console.log("error:", result.error);
} finally {
  await app.quit();
  fs.rmSync(dir, { recursive: true, force: true });
  process.exit(0);
}
