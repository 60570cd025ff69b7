// Pasting into the Markdown editor through the real X clipboard: a PNG that xclip owns lands in an empty
// line, is saved as a data URI with its ratio comment and undone; hostile HTML runs nothing.

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, MARKDOWN_EDITOR, caretAtEndOf, editOpenMarkdown, repoRoot, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

async function chord(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

function fileText(file) {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return "";
  }
}

// xclip owns the clipboard while it runs in the foreground; the test ends it.
function ownClipboard(env, type, file) {
  const proc = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", type, "-i", file], { env, stdio: "ignore" });
  return proc;
}

async function clipboardOffers(env, type) {
  await waitFor(
    () => {
      try {
        return execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { env, encoding: "utf8" }).includes(type);
      } catch {
        return false;
      }
    },
    10000,
    `the clipboard to offer ${type}`,
  );
}

test("a PNG on the clipboard is pasted into an empty line, saved as a data URI with its ratio, and undone", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "notes.md");
  const original = "# Notes\n\nIntro\n\nEnd   kept\n";
  fs.writeFileSync(file, original);
  const png = path.join(dir, "shot.png");
  execFileSync("convert", ["-size", "40x30", "xc:#d83931", `png24:${png}`]);
  const base64 = fs.readFileSync(png).toString("base64");

  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  const { driver, env } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);

  const xclip = ownClipboard(env, "image/png", png);
  t.after(() => xclip.kill());
  await clipboardOffers(env, "image/png");

  await caretAtEndOf(driver, "Intro");
  await driver.actions().sendKeys(Key.ENTER).perform();
  await chord(driver, "v");
  await waitFor(async () => (await driver.findElements(By.css(".milkdown-image-block img"))).length === 1, 15000, "the pasted image");
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.editor-notice')?.textContent ?? ''")) === "Image inserted", 5000, "the notice");

  await chord(driver, "s");
  const expected = `# Notes\n\nIntro\n\n![](data:image/png;base64,${base64})\n<!-- vesk:image-ratio=1.00 -->\n\nEnd   kept\n`;
  await waitFor(() => fileText(file) === expected, 15000, "the saved image").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(fileText(file).slice(0, 300))}`);
  });

  // Undo takes the image out, then the empty line; the file is back to its bytes.
  await chord(driver, "z");
  await waitFor(async () => (await driver.findElements(By.css(".milkdown-image-block"))).length === 0, 5000, "the image to go");
  await chord(driver, "z");
  await chord(driver, "s");
  await waitFor(() => fileText(file) === original, 15000, "the original bytes").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(fileText(file))}`);
  });
});

test("hostile HTML pasted from the clipboard runs nothing and the editor goes on", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "notes.md");
  fs.writeFileSync(file, "Intro\n\nEnd\n");
  const html = path.join(dir, "hostile.html");
  const corpus = fs.readFileSync(path.join(repoRoot, "tests/fixtures/paste/hostile.html"), "utf8");
  fs.writeFileSync(html, corpus.replace("<p>End</p>", "<div>".repeat(10000) + "deep" + "</div>".repeat(10000) + "<p>Pasted end</p>"));

  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  const { driver, env } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);
  const xclip = ownClipboard(env, "text/html", html);
  t.after(() => xclip.kill());
  await clipboardOffers(env, "text/html");

  await caretAtEndOf(driver, "Intro");
  await driver.actions().sendKeys(Key.ENTER).perform();
  await chord(driver, "v");
  await waitFor(async () => (await driver.executeScript("return document.querySelector(arguments[0]).textContent", MARKDOWN_EDITOR)).includes("Pasted end"), 30000, "the pasted text");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await driver.executeScript("return typeof window.__vesk_canary"), "undefined");
  const links = await driver.executeScript(`return [...document.querySelectorAll(arguments[0] + " a")].map((a) => a.getAttribute("href"))`, MARKDOWN_EDITOR);
  assert.deepEqual(links.filter((h) => !/^(https?:|mailto:)/.test(h ?? "")), []);

  await driver.actions().sendKeys(" typed").perform();
  await chord(driver, "s");
  await waitFor(() => fileText(file).includes("Pasted end typed"), 15000, "the saved paste").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(fileText(file).slice(0, 400))}`);
  });
  const saved = fileText(file);
  assert.ok(saved.startsWith("Intro\n\n"), saved.slice(0, 80));
  assert.ok(saved.endsWith("End\n"), saved.slice(-80));
  assert.doesNotMatch(saved, /javascript:|vbscript:|data:text|onerror|<script|srcdoc/i);
});
