import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { repoRoot, startApp, waitForPage } from "./harness.mjs";

// The PDF chunk is not loaded by the entry; its built name is read from the page build the app embeds.
function pdfChunk() {
  const assets = path.join(repoRoot, "build", "dist", "assets");
  // The views that render PDFs share pdf.js with this entry, so the build may split it into two files of that
  // name: the entry is the one that exports the module's names.
  const name = fs
    .readdirSync(assets)
    .find((f) => /^pdfjs-[\w-]+\.js$/.test(f) && fs.readFileSync(path.join(assets, f), "utf8").includes("PDF_RESOURCE_ASSETS"));
  assert.ok(name, "the page build has a pdf.js chunk");
  return "/assets/" + name;
}

test("pdf.js, its worker and its resources come from the app and render a JPEG 2000 page", async (t) => {
  const app = await startApp();
  t.after(app.quit);
  await waitForPage(app.driver);
  const fixtures = path.join(repoRoot, "tests", "fixtures", "pdf");
  const r = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const out = {};
     (async (chunk, fixtures) => {
       out.step = "import";
       const m = await import(chunk);
       const served = async (url) => {
         const res = await fetch(url);
         return [res.status, res.headers.get("Content-Type"), (await res.arrayBuffer()).byteLength > 0];
       };
       const dist = "/node_modules/pdfjs-dist/";
       out.worker = await served(m.PDF_WORKER_URL);
       out.cmap = await served(m.PDF_RESOURCE_ASSETS[dist + "cmaps/UniGB-UCS2-H.bcmap"]);
       out.font = await served(m.PDF_RESOURCE_ASSETS[dist + "standard_fonts/LiberationSans-Regular.ttf"]);
       out.wasm = await served(m.PDF_RESOURCE_ASSETS[dist + "wasm/openjpeg.wasm"]);
       out.step = "text";
       const text = await m.openPdfDocument(fixtures + "/text.pdf");
       out.text = (await (await text.getPage(2)).getTextContent()).items.map((i) => i.str).join("");
       await text.loadingTask.destroy();
       out.step = "jpeg2000";
       const doc = await m.openPdfDocument(fixtures + "/jpeg2000.pdf");
       const page = await doc.getPage(1);
       const viewport = page.getViewport({ scale: 2 });
       const canvas = document.createElement("canvas");
       canvas.width = Math.ceil(viewport.width);
       canvas.height = Math.ceil(viewport.height);
       await page.render({ canvas, viewport }).promise;
       out.centre = Array.from(canvas.getContext("2d").getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data);
       await doc.loadingTask.destroy();
       return out;
     })(arguments[0], arguments[1]).then(done, (e) => done({ thrown: String(e) + " at " + (out.step ?? "?") + " " + (e && e.stack) }));`,
    pdfChunk(),
    fixtures,
  );
  assert.equal(r.thrown, undefined, r.thrown);
  assert.deepEqual(r.worker, [200, "text/javascript; charset=utf-8", true]);
  assert.deepEqual(r.cmap, [200, "application/octet-stream", true]);
  assert.deepEqual(r.font, [200, "font/ttf", true]);
  assert.deepEqual(r.wasm, [200, "application/wasm", true]);
  assert.equal(r.text, "Second page of text");
  const [red, green, blue] = r.centre;
  assert.ok(red > 200 && green + blue < 80, `the red square of the JPEG 2000 image: ${r.centre}`);
});
