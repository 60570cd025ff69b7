// Writes prefiltered.bin.gz: the six faces of this folder as the 3D views light with them, worked out once
// here instead of in every viewer before its first frame (in a software GL that costs shader compiling and a
// dozen full-screen passes). Run in WebKitGTK's MiniBrowser under the e2e harness's Xvfb, with three.js's own
// PMREMGenerator, so the result is what the renderer itself would compute. Rerun after make.sh.
// File: "VPE1", uint32 LE width, height, then width × height RGBA half floats (LE), all gzipped.
// Run: node assets/envmap/make_prefiltered.mjs   (e2e/model3d.test.mjs checks the shipped file against a fresh one)
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "vite";
import { startApp, tempDir } from "../../e2e/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const FACES = ["posx", "negx", "posy", "negy", "posz", "negz"];
const miniBrowser = process.env.MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".png": "image/png" };

/** The file's contents before the gzip, worked out afresh from the faces in this folder. */
export async function prefilterFaces() {
  const out = tempDir("vesk-envmap-");
  const runDir = tempDir("vesk-envmap-run-");
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, "http://localhost").pathname).slice(1) || "index.html";
    const face = FACES.find((f) => name === `${f}.png`);
    const file = face ? path.join(here, name) : path.join(out, name);
    if (!file.startsWith(face ? here : out + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(name)] ?? "application/octet-stream" });
    res.end(fs.readFileSync(file));
  });
  let browser = null;
  try {
    await build({ root: path.join(here, "prefilter"), base: "./", logLevel: "error", build: { outDir: out, emptyOutDir: true } });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const url = `http://127.0.0.1:${server.address().port}/`;
    browser = await startApp({ dir: runDir, binary: miniBrowser });
    await browser.driver.get(url);
    await browser.driver.wait(() => browser.driver.executeScript("return typeof window.prefilter === 'function'"), 30000);
    await browser.driver.manage().setTimeouts({ script: 120000 });
    const answer = await browser.driver.executeAsyncScript(
      "const done = arguments[1]; window.prefilter(arguments[0]).then(done, (e) => done(`error: ${e}`))",
      FACES.map((f) => `${url}${f}.png`),
    );
    if (typeof answer === "string") throw new Error(answer);
    const head = Buffer.alloc(12);
    head.write("VPE1", 0, "latin1");
    head.writeUInt32LE(answer.width, 4);
    head.writeUInt32LE(answer.height, 8);
    return Buffer.concat([head, Buffer.from(answer.base64, "base64")]);
  } finally {
    await browser?.quit();
    server.close();
    fs.rmSync(out, { recursive: true, force: true });
    fs.rmSync(runDir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

export const shippedFile = path.join(here, "prefiltered.bin.gz");

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const body = await prefilterFaces();
  const gz = zlib.gzipSync(body, { level: 9 });
  fs.writeFileSync(shippedFile, gz);
  console.log(`prefiltered.bin.gz: ${body.readUInt32LE(4)}×${body.readUInt32LE(8)}, ${body.length} bytes, gzipped ${gz.length}`);
}
