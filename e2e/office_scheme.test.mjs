import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { callCommand, repoRoot, startApp, tempDir, waitForPage } from "./harness.mjs";

// The `office` scheme as the Word view uses it for a large package: one media part per URL, the package
// path and the part name hex-encoded (tests/fixtures/office/make-crafted-packages.sh makes the package).
const fixture = path.join(repoRoot, "tests", "fixtures", "office", "crafted", "picture.docx");
const hex = (text) => Buffer.from(text, "utf8").toString("hex");
// The host is the page's own load host (what `toAssetUrl` gives in the app): loads without an Origin need it.
const officeUrl = (file, part, host = "localhost") => `office://${host}/${hex(file)}.${hex(part)}?revision=1`;

test("the office scheme serves a package's media parts to our page and nothing else", async (t) => {
  const dir = tempDir();
  const docx = path.join(dir, "home", "报告 one.docx");
  fs.mkdirSync(path.dirname(docx), { recursive: true });
  fs.copyFileSync(fixture, docx);
  const png = execFileSync("unzip", ["-p", docx, "word/media/image1.png"]);
  const app = await startApp({ dir });
  t.after(app.quit);
  await waitForPage(app.driver);
  const host = await app.driver.executeScript("return window.__VESK_START__.assetHost");

  const r = await app.driver.executeAsyncScript(
    `const [media, other, guessed, done] = arguments;
     (async () => {
       const out = {};
       const picture = await fetch(media);
       out.picture = [picture.status, picture.headers.get("Content-Type"),
                      Array.from(new Uint8Array(await picture.arrayBuffer()))];
       const part = await fetch(other);
       out.other = [part.status, await part.text()];
       // A document in a sandboxed frame has an opaque origin: it gets no part.
       out.sandboxed = await new Promise((resolve) => {
         const frame = document.createElement("iframe");
         frame.sandbox = "allow-scripts";
         frame.srcdoc = "<script>fetch(" + JSON.stringify(media) + ")" +
           ".then(r=>parent.postMessage('status '+r.status,'*'),e=>parent.postMessage('refused','*'))<\\/script>";
         addEventListener("message", (e) => resolve(String(e.data)), { once: true });
         document.body.appendChild(frame);
       });
       out.img = await new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
         img.onerror = () => resolve("error");
         img.src = media;
       });
       // The same picture under a host that is not the page's: a load any document could start, refused.
       out.guessed = await new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve("loaded");
         img.onerror = () => resolve("error");
         img.src = guessed;
       });
       return out;
     })().then(done, (e) => done({ thrown: String(e) }));`,
    officeUrl(docx, "word/media/image1.png", host),
    officeUrl(docx, "word/document.xml", host),
    officeUrl(docx, "word/media/image1.png"),
  );
  assert.deepEqual(r.picture, [200, "image/png", [...png]]);
  assert.deepEqual(r.other, [404, "not an Office media part"]);
  assert.deepEqual(r.img, [4, 3]);
  assert.equal(r.guessed, "error");
  assert.ok(r.sandboxed === "refused" || r.sandboxed === "status 403", r.sandboxed);

  // The part index comes through the command channel as a ZIP.
  const index = await callCommand(app.driver, "read_office_index", { path: docx });
  assert.equal(index.ok, true, index.body);
  assert.equal(index.body.slice(0, 2), "PK");
});
