import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { repoRoot, startApp, tempDir, waitForPage } from "./harness.mjs";

const MAX_CANVASES = 6;

// Opens a copy of one of the PDF fixtures in the application, which quits when the test ends.
async function openFixture(t, name) {
  const dir = tempDir();
  const file = path.join(dir, name);
  fs.copyFileSync(path.join(repoRoot, "tests", "fixtures", "pdf", name), file);
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  await waitForPage(app.driver);
  return app;
}

test("a 500-page PDF keeps at most six page canvases while it is scrolled to page 400, and page 1 has its text", async (t) => {
  const { driver } = await openFixture(t, "long-500.pdf");

  // Every page box exists and page 1 is drawn with its text.
  await driver.wait(
    () =>
      driver.executeScript(`
        const pages = document.querySelectorAll(".pdf-page");
        const first = document.querySelector('.pdf-page[data-page="1"]');
        return pages.length === 500 && !!first.querySelector("canvas") && /Page 1\\b/.test(first.querySelector(".textLayer")?.textContent ?? "");
      `),
    60000,
    "the boxes of all 500 pages, and page 1 drawn with its text layer",
  );

  // Counts the canvases after every change of the page column, not only at the steps.
  await driver.executeScript(`
    window.__pdfMostCanvases = document.querySelectorAll(".pdf-page canvas").length;
    window.__pdfWatch = new MutationObserver(() => {
      window.__pdfMostCanvases = Math.max(window.__pdfMostCanvases, document.querySelectorAll(".pdf-page canvas").length);
    });
    window.__pdfWatch.observe(document.querySelector(".pdf-page").parentElement, { childList: true, subtree: true });
  `);

  for (let page = 10; page <= 400; page += 10) {
    const near = await driver.executeScript(
      `const box = document.querySelector('.pdf-page[data-page="' + arguments[0] + '"]');
       const scroller = box.closest(".pdf-scroller");
       scroller.scrollTop = box.offsetTop;
       // The pages the view must keep drawn: those meeting the visible area stretched by 150 % each way.
       const top = scroller.scrollTop - 1.5 * scroller.clientHeight, bottom = scroller.scrollTop + 2.5 * scroller.clientHeight;
       return Array.from(document.querySelectorAll(".pdf-page")).filter((p) => {
         const y = p.offsetTop;
         return y < bottom && y + p.offsetHeight > top;
       }).length;`,
      page,
    );
    assert.ok(near <= MAX_CANVASES, `this window shows ${near} pages near the view; the bound needs at most ${MAX_CANVASES}`);
    await driver.wait(
      () => driver.executeScript(`return !!document.querySelector('.pdf-page[data-page="' + arguments[0] + '"] canvas')`, page),
      30000,
      `page ${page} drawn`,
    );
    const count = await driver.executeScript(`return document.querySelectorAll(".pdf-page canvas").length`);
    assert.ok(count <= MAX_CANVASES, `${count} canvases at page ${page}`);
  }
  const most = await driver.executeScript(`window.__pdfWatch.disconnect(); return window.__pdfMostCanvases`);
  assert.ok(most <= MAX_CANVASES, `at most ${MAX_CANVASES} canvases at any time, saw ${most}`);
});

test("the find bar finds a page's text, marks it and brings it into view", async (t) => {
  const { driver } = await openFixture(t, "long-500.pdf");
  await driver.wait(
    () => driver.executeScript(`return document.querySelector(".pdf-scroller")?.dataset.readingCopy === "supported"`),
    120000,
    "the text layers of all pages",
  );
  await driver.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
  await driver.wait(() => driver.executeScript(`return document.activeElement?.closest(".pdf-find-bar") != null`), 10000, "the find bar's field");
  await driver.actions().sendKeys("page 500").perform();
  await driver.wait(
    () => driver.executeScript(`return document.querySelector(".pdf-find-count")?.textContent === "1/1"`),
    10000,
    "one hit",
  );
  // The hit is brought into view, so its page gets drawn.
  await driver.wait(() => driver.executeScript(`return !!document.querySelector('.pdf-page[data-page="500"] canvas')`), 30000, "page 500 drawn");
  const marked = await driver.executeScript(`return document.querySelector(".pdf-find-layer [data-current]")?.closest(".pdf-page")?.dataset.page`);
  assert.equal(marked, "500");
});

test("zooming in widens the pages and draws them again, sharper", async (t) => {
  const { driver } = await openFixture(t, "text.pdf");
  const state = () =>
    driver.executeScript(`
      const box = document.querySelector('.pdf-page[data-page="1"]');
      const canvas = box?.querySelector("canvas");
      return canvas ? { width: box.offsetWidth, scale: Number(box.dataset.renderScale), canvasWidth: canvas.width, base: Number(box.dataset.baseWidth) } : null;
    `);
  await driver.wait(async () => (await state()) !== null, 30000, "page 1 drawn");
  const before = await state();
  for (let i = 0; i < 5; i++) await driver.actions().keyDown(Key.CONTROL).sendKeys("=").keyUp(Key.CONTROL).perform();
  await driver.wait(async () => (await state())?.width > before.width * 1.4, 10000, "the page laid out at zoom 1.5");
  await driver.wait(async () => (await state())?.scale > before.scale, 10000, "page 1 drawn again at a finer scale");
  const after = await state();
  assert.equal(after.canvasWidth, Math.ceil(after.base * after.scale));
  // The sharper canvas took the old one's place.
  assert.equal(await driver.executeScript(`return document.querySelectorAll('.pdf-page[data-page="1"] canvas').length`), 1);
});

test("a locked PDF asks for its password, says when it is wrong, and opens with the right one", async (t) => {
  const { driver } = await openFixture(t, "encrypted-aes256.pdf");
  const field = ".pdf-password input[type=password]";
  await driver.wait(() => driver.executeScript(`return document.activeElement?.matches(arguments[0]) === true`, field), 30000, "the focused password field");
  await driver.actions().sendKeys("wrong", Key.ENTER).perform();
  await driver.wait(
    () => driver.executeScript(`return /Wrong password|密码不对/.test(document.querySelector(".pdf-password")?.textContent ?? "")`),
    30000,
    "the wrong-password notice",
  );
  await driver.findElement({ css: field }).sendKeys("secret", Key.ENTER);
  await driver.wait(
    () =>
      driver.executeScript(
        `return !document.querySelector(".pdf-password") && /First page of text/.test(document.querySelector('.pdf-page[data-page="1"] .textLayer')?.textContent ?? "")`,
      ),
    30000,
    "page 1 with its text",
  );
});
