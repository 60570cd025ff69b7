// Links in the Markdown editor of the real app: a URL on the X clipboard pasted into a line and shown by the
// title of its page, fetched by the page itself from a server on 127.0.0.1; and a javascript: address typed
// into the link toolbar's form refused, the file keeping its bytes.

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { By, caretAtEndOf, editOpenMarkdown, scratchFolders, startApp, tempDir, waitFor, waitForPage } from "./harness.mjs";

// Removed once the file is done: a quit app's web process may still be writing its caches there.
const scratch = scratchFolders();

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

async function noticeIs(driver, text, what) {
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.editor-notice')?.textContent ?? ''")) === text, 15000, what);
}

// A page with a title; the page's fetch is cross-origin, so the server allows any origin, as a site that
// shares its pages would. It notes what each request carried.
async function titleServer(t) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, cookie: req.headers.cookie ?? null, authorization: req.headers.authorization ?? null });
    if (req.url === "/moved") {
      res.writeHead(302, { location: "/page", "access-control-allow-origin": "*" });
      res.end();
      return;
    }
    res.writeHead(200, { "content-type": "text/html; charset=utf-8", "access-control-allow-origin": "*" });
    res.end("<!doctype html><html><head><title>  Local\n  Test   Page </title></head><body>hi</body></html>");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { base: `http://127.0.0.1:${server.address().port}`, seen };
}

test("a URL pasted into a line is shown by its page's title, fetched from 127.0.0.1, and saved", async (t) => {
  const { base, seen } = await titleServer(t);
  const dir = tempDir();
  const file = path.join(dir, "notes.md");
  const original = "# Notes\n\nIntro\n\nEnd   kept\n";
  fs.writeFileSync(file, original);
  const urlFile = path.join(dir, "url.txt");
  fs.writeFileSync(urlFile, `${base}/moved`);

  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  scratch.push(dir);
  const { driver, env } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);

  // xclip owns the clipboard while it runs in the foreground; the test ends it.
  const xclip = spawn("xclip", ["-quiet", "-selection", "clipboard", "-i", urlFile], { env, stdio: "ignore" });
  t.after(() => xclip.kill());
  await waitFor(
    () => {
      try {
        return execFileSync("xclip", ["-o", "-selection", "clipboard"], { env, encoding: "utf8" }) === `${base}/moved`;
      } catch {
        return false;
      }
    },
    10000,
    "the clipboard to hold the address",
  );

  await caretAtEndOf(driver, "Intro");
  await driver.actions().sendKeys(Key.ENTER).perform();
  await chord(driver, "v");
  const picker = await waitFor(async () => (await driver.findElements(By.css(".editor-link-display-picker")))[0], 15000, "the display picker");
  assert.equal(await picker.getAttribute("role"), "dialog");
  await noticeIs(driver, "Link pasted", "the paste notice");
  await picker.findElement(By.css('[data-display="title"]')).click();
  await noticeIs(driver, "Link title applied", "the title notice");

  await chord(driver, "s");
  const expected = `# Notes\n\nIntro\n\n[Local Test Page](${base}/moved)\n\nEnd   kept\n`;
  await waitFor(() => fileText(file) === expected, 15000, "the saved link").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(fileText(file))}`);
  });
  // The redirect was followed, and nothing of the user's went with the requests.
  assert.deepEqual(
    seen.map((r) => r.url),
    ["/moved", "/page"],
  );
  assert.ok(seen.every((r) => r.cookie === null && r.authorization === null));
});

test("a javascript: address typed into the link toolbar is refused and the file keeps its bytes", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "links.md");
  const original = "# Links\n\nGo [there](https://example.test/a) now\n\nEnd   kept\n";
  fs.writeFileSync(file, original);

  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  scratch.push(dir);
  const { driver } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);

  const link = await waitFor(async () => (await driver.findElements(By.css(".milkdown-host .ProseMirror a[href]")))[0], 10000, "the link");
  await driver.actions().move({ origin: link }).perform();
  const bar = await waitFor(async () => (await driver.findElements(By.css(".editor-link-toolbar")))[0], 10000, "the link toolbar");
  assert.equal(await bar.getAttribute("role"), "toolbar");
  const edit = (await bar.findElements(By.css("button")))[1];
  assert.equal(await edit.getText(), "Edit");
  await edit.click();
  const input = await waitFor(async () => (await driver.findElements(By.css('.editor-link-toolbar input[aria-label="Link address"]')))[0], 10000, "the address field");
  await input.clear();
  await input.sendKeys("javascript:alert(document.cookie)", Key.ENTER);
  await noticeIs(driver, "Enter a safe http(s) address", "the refusal");
  // The form stays open with what was typed; the link keeps its address.
  assert.equal(await input.getAttribute("value"), "javascript:alert(document.cookie)");
  assert.equal(await driver.executeScript("return document.querySelector('.milkdown-host .ProseMirror a').getAttribute('href')"), "https://example.test/a");

  // An edit elsewhere is saved: the link's line is saved as it was.
  await input.sendKeys(Key.ESCAPE);
  await caretAtEndOf(driver, "End");
  await driver.actions().sendKeys("!").perform();
  await chord(driver, "s");
  const expected = original.replace("End   kept", "End   kept!");
  await waitFor(() => fileText(file) === expected, 15000, "the saved edit").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(fileText(file))}`);
  });
});
