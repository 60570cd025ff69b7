import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { callCommand, repoRoot, startApp, tempDir, waitForPage } from "./harness.mjs";

const MAX_CANVASES = 6;

// Opens a copy of one of the PDF fixtures in the application, which quits when the test ends.
async function openFixture(t, name) {
  const dir = tempDir();
  const file = path.join(dir, name);
  fs.copyFileSync(path.join(repoRoot, "tests", "fixtures", "pdf", name), file);
  const app = await startApp({ dir, args: [file] });
  t.after(app.quit);
  await waitForPage(app.driver);
  return { ...app, file };
}

// Quits the application and starts it again on the same data folder with `file`, as a user's next day would.
async function restart(t, app, file) {
  await app.quit();
  const again = await startApp({ dir: app.dir, args: [file] });
  t.after(again.quit);
  await waitForPage(again.driver);
  return again;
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

// The 500-page fixture with every page's text read and the find bar's field focused.
async function findInLongPdf(t) {
  const { driver } = await openFixture(t, "long-500.pdf");
  await driver.wait(
    () => driver.executeScript(`return document.querySelector(".pdf-scroller")?.dataset.readingCopy === "supported"`),
    120000,
    "the text layers of all pages",
  );
  await driver.actions().keyDown(Key.CONTROL).sendKeys("f").keyUp(Key.CONTROL).perform();
  await driver.wait(() => driver.executeScript(`return document.activeElement?.closest(".pdf-find-bar") != null`), 10000, "the find bar's field");
  return driver;
}

test("the find bar finds a page's text, marks it and brings it into view", async (t) => {
  const driver = await findInLongPdf(t);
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

// The text of the user highlights painted in the page now (WebKitGTK 2.50 paints them as a custom highlight).
const PAINTED_HIGHLIGHTS = `
  const painted = globalThis.CSS?.highlights?.get("vesk-user-highlight");
  return painted ? [...painted].map((r) => r.toString().replace(/\\s+/g, " ").trim()) : [];
`;

test("a highlighted sentence of a PDF is painted again after the application restarts", async (t) => {
  const app = await openFixture(t, "text.pdf");
  const sentence = "First page of text";
  await app.driver.wait(
    () => app.driver.executeScript(`return document.querySelector('.pdf-page[data-page="1"] .textLayer')?.textContent.includes(arguments[0])`, sentence),
    30000,
    "page 1's text layer",
  );
  // Selects the sentence across the text layer's runs, as a drag would.
  await app.driver.executeScript(
    `const layer = document.querySelector('.pdf-page[data-page="1"] .textLayer');
     const walker = document.createTreeWalker(layer, NodeFilter.SHOW_TEXT);
     const nodes = [];
     let text = "";
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       if (n.parentElement.closest(".endOfContent")) continue;
       nodes.push([n, text.length]);
       text += n.data;
     }
     const start = text.indexOf(arguments[0]), end = start + arguments[0].length;
     const at = (offset) => {
       const [node, base] = nodes.filter(([, b]) => b <= offset).pop();
       return [node, Math.min(offset - base, node.data.length)];
     };
     const range = document.createRange();
     range.setStart(...at(start));
     range.setEnd(...at(end));
     getSelection().removeAllRanges();
     getSelection().addRange(range);`,
    sentence,
  );
  const button = await app.driver.wait(
    () =>
      app.driver.executeScript(
        `return [...document.querySelectorAll(".vesk-annot-pill button")].find((b) => /Highlight|高亮/.test(b.textContent)) ?? null`,
      ),
    10000,
    "the selection pill's highlight button",
  );
  await button.click();
  await app.driver.wait(
    async () => (await app.driver.executeScript(PAINTED_HIGHLIGHTS)).some((text) => text.includes(sentence)),
    10000,
    "the sentence painted as a highlight",
  );
  // The store reached the data folder before the application goes.
  await app.driver.wait(
    async () => {
      const r = await callCommand(app.driver, "read_app_data", { name: "highlights.json" });
      const files = r.ok ? JSON.parse(JSON.parse(r.body) || "{}").files ?? {} : {};
      return (files[app.file] ?? []).some((h) => h.quote === sentence && h.page === 1);
    },
    10000,
    "the highlight in highlights.json",
  );

  const again = await restart(t, app, app.file);
  await again.driver.wait(
    async () => (await again.driver.executeScript(PAINTED_HIGHLIGHTS)).some((text) => text.includes(sentence)),
    30000,
    "the sentence painted again after the restart",
  );
});

test("reopening the 500-page PDF after reading to 40 % offers to resume, and the offer scrolls there", async (t) => {
  const app = await openFixture(t, "long-500.pdf");
  const allBoxes = `return document.querySelectorAll(".pdf-page").length === 500 && document.querySelector(".pdf-scroller").scrollHeight > 10 * document.querySelector(".pdf-scroller").clientHeight`;
  await app.driver.wait(() => app.driver.executeScript(allBoxes), 60000, "the boxes of all 500 pages");
  await app.driver.executeScript(
    `const s = document.querySelector(".pdf-scroller");
     s.scrollTop = Math.round((s.scrollHeight - s.clientHeight) * 0.4);`,
  );
  const stored = await app.driver.wait(
    () =>
      app.driver.executeScript(
        `const all = JSON.parse(localStorage.getItem("vesk.readingPos") ?? "{}");
         const p = all[arguments[0]];
         return p && Math.abs(p.ratio - 0.4) < 0.01 ? p : null;`,
        app.file,
      ),
    10000,
    "the reading position at 40 %",
  );
  assert.ok(stored.page > 150 && stored.page < 250, `page ${stored.page} recorded at 40 %`);

  const again = await restart(t, app, app.file);
  const { driver } = again;
  await driver.wait(() => driver.executeScript(allBoxes), 60000, "the boxes of all 500 pages after the restart");
  const toast = await driver.wait(() => driver.executeScript(`return document.querySelector(".vesk-resume")`), 30000, "the resume offer");
  assert.match(await driver.findElement({ css: ".vesk-resume-where" }).getText(), new RegExp(`\\b${stored.page}$`));
  assert.equal(await driver.executeScript(`return document.querySelector(".pdf-scroller").scrollTop`), 0);

  await driver.findElement({ css: ".vesk-resume-go" }).click();
  await driver.wait(
    () =>
      driver.executeScript(
        `const s = document.querySelector(".pdf-scroller");
         return Math.abs(s.scrollTop / (s.scrollHeight - s.clientHeight) - 0.4) < 0.01;`,
      ),
    15000,
    "the view back at 40 %",
  );
  assert.equal(await driver.executeScript(`return document.querySelector(".vesk-resume")`), null);
  // The page the reader was on is drawn there.
  await driver.wait(
    () => driver.executeScript(`return !!document.querySelector('.pdf-page[data-page="' + arguments[0] + '"] canvas')`, stored.page),
    30000,
    `page ${stored.page} drawn`,
  );
});

test("zoom steps keep the same point of the same page at the top of the view, at the end of the file too", async (t) => {
  const { driver } = await openFixture(t, "long-500.pdf");
  await driver.wait(() => driver.executeScript(`return document.querySelectorAll(".pdf-page").length === 500`), 60000, "the boxes of all 500 pages");
  // The page at the scroller's top and how far into it the top is.
  const place = () =>
    driver.executeScript(`
      const s = document.querySelector(".pdf-scroller");
      const box = [...document.querySelectorAll(".pdf-page")].find((b) => b.offsetTop + b.offsetHeight > s.scrollTop);
      return { page: Number(box.dataset.page), fraction: (s.scrollTop - box.offsetTop) / box.offsetHeight, width: box.offsetWidth };
    `);
  const zoom = async (key, steps) => {
    const before = (await place()).width;
    for (let i = 0; i < steps; i++) await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
    await driver.wait(async () => Math.abs((await place()).width - before) > steps * 20, 10000, "the pages laid out at the new zoom");
  };
  const near = (got, want, what) => {
    assert.equal(got.page, want.page, `${what}: page`);
    assert.ok(Math.abs(got.fraction - want.fraction) < 0.01, `${what}: ${got.fraction} into the page, was ${want.fraction}`);
  };

  await driver.executeScript(`
    const s = document.querySelector(".pdf-scroller");
    const box = document.querySelector('.pdf-page[data-page="300"]');
    s.scrollTop = box.offsetTop + 0.25 * box.offsetHeight;
  `);
  const middle = await place();
  assert.equal(middle.page, 300);
  await zoom("=", 3);
  near(await place(), middle, "zoomed in");
  await zoom("-", 5);
  near(await place(), middle, "zoomed out");

  // At the very end a smaller zoom cannot keep the place (the column ends first); the next step back finds it.
  await driver.executeScript(`const s = document.querySelector(".pdf-scroller"); s.scrollTop = s.scrollHeight;`);
  await driver.wait(async () => (await place()).page === 500, 5000, "the last page at the top");
  const end = await place();
  await zoom("-", 2);
  await zoom("=", 2);
  near(await place(), end, "back from the end");
});

test("Enter in the find bar moves to the next hit, Shift+Enter back, drawing each hit's page", async (t) => {
  const driver = await findInLongPdf(t);
  // "Page 35" and "Page 350" to "Page 359": eleven hits, page 35's first.
  await driver.actions().sendKeys("page 35").perform();
  const at = async (count, page) => {
    await driver.wait(
      () =>
        driver.executeScript(
          `return document.querySelector(".pdf-find-count")?.textContent === arguments[0]
             && document.querySelector(".pdf-find-layer [data-current]")?.closest(".pdf-page")?.dataset.page === arguments[1]`,
          count,
          page,
        ),
      10000,
      `hit ${count} on page ${page}`,
    );
    await driver.wait(() => driver.executeScript(`return !!document.querySelector('.pdf-page[data-page="' + arguments[0] + '"] canvas')`, page), 30000, `page ${page} drawn`);
  };
  await at("1/11", "35");
  await driver.actions().sendKeys(Key.ENTER).perform();
  await at("2/11", "350");
  await driver.actions().sendKeys(Key.ENTER).perform();
  await at("3/11", "351");
  await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.ENTER).keyUp(Key.SHIFT).perform();
  await at("2/11", "350");
});
