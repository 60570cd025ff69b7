// A long Markdown document in the real editor: its pieces are read by workers served from the
// application's own scheme, and it comes in whole and saves as any other.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { caretAtEndOf, startApp, tempDir, typeLikeAPerson, vesk, waitFor, waitForPage } from "./harness.mjs";
import { makeLargeMarkdown } from "../bench/markdown_typing.doc.mjs";

const EDITOR = ".milkdown-host .ProseMirror[contenteditable=true]";

// Starts one of the page's workers, found by its bundle name, from the application's scheme in a running app
// with a small document, and hands back its answer to `message`.
async function askWorker(t, name, message) {
  const assets = path.join(path.dirname(vesk), "dist", "assets");
  const worker = fs.readdirSync(assets).find((f) => f.startsWith(`${name}-`) && f.endsWith(".js"));
  assert.ok(worker, `no ${name} in ${assets}`);
  const dir = tempDir();
  const file = path.join(dir, "a.md");
  fs.writeFileSync(file, "# A\n");
  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  await waitForPage(app.driver);
  return app.driver.executeAsyncScript(
    `const [url, message, done] = arguments;
     const w = new Worker(url, { type: "module" });
     w.onmessage = (e) => { w.terminate(); done(e.data); };
     w.onerror = (e) => { w.terminate(); done({ error: String(e.message) }); };
     w.postMessage(message);`,
    `/assets/${worker}`,
    message,
  );
}

test("the Markdown reading worker starts from the application's scheme and decodes character references without a document", async (t) => {
  const answer = await askWorker(t, "markdownSyntax.worker", { index: 7, markdown: "Fish &amp; chips &copy; **2026**\n" });
  assert.equal(answer.error, undefined);
  assert.equal(answer.index, 7);
  const paragraph = JSON.parse(answer.json).children[0];
  assert.deepEqual(
    paragraph.children.map((c) => c.value ?? c.children[0].value),
    ["Fish & chips © ", "2026"],
  );
});

test("the worker that matches loaded blocks starts from the application's scheme and answers without a document", async (t) => {
  const answer = await askWorker(t, "sourceAlignment.worker", {
    original: "---\na: 1\n---\n\n* one\n\nSee [x].\n\n[x]: https://x.test\n",
    baseline: "- one\n\nSee [x](https://x.test).\n",
  });
  assert.equal(answer.error, undefined);
  assert.deepEqual(
    answer.loaded.map((b) => b.kind),
    ["list", "paragraph"],
  );
  assert.deepEqual(answer.definitions, [["X", { href: "https://x.test", title: "" }]]);
  assert.deepEqual(answer.trimmed, ["- one", "See [x](https://x.test)."]);
  assert.deepEqual(answer.alignment.segments.map((s) => [s.loadedFrom, s.baselineFrom]), [[0, 0], [1, 1]]);
});

test("a long Markdown document comes into the editor whole, and an edit in its middle saves only that block", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "long.md");
  const original = makeLargeMarkdown(400_000);
  fs.writeFileSync(file, original);
  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  const { driver } = app;
  await waitForPage(driver);
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.vesk-bar__title')?.textContent ?? ''")) === file, 20000, "the document to open");
  await driver.executeScript("window.__VESK_IPC__.event('menu', 'toggle_edit')");
  await waitFor(
    async () => driver.executeScript(`return document.querySelector(arguments[0] + '[aria-keyshortcuts]')?.lastElementChild?.textContent === 'End of the large document.'`, EDITOR),
    120000,
    "the whole document in the editor",
  );
  await new Promise((r) => setTimeout(r, 500));
  await caretAtEndOf(driver, "Paragraph 150 with", "p");
  await typeLikeAPerson(driver, [..." edited"]);
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
  const expected = original.replace(/(Paragraph 150 with[^\n]*)\n/, "$1 edited\n");
  await waitFor(() => fs.readFileSync(file, "utf8") === expected, 30000, "the saved file").catch((err) => {
    const saved = fs.readFileSync(file, "utf8");
    throw new Error(`${err.message}: ${saved.length} characters, ${saved === original ? "unchanged" : "changed elsewhere"}`);
  });
});
