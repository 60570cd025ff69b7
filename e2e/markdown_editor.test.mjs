import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { answerFileChooser, By, MARKDOWN_EDITOR as EDITOR, editOpenMarkdown, menu, startApp, tempDir, waitFor, waitForMarkdownEditor, waitForPage, xdotool, caretAtEndOf, typeLikeAPerson } from "./harness.mjs";




async function pressSave(driver) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys("s").keyUp(Key.CONTROL).perform();
}

function fileHolds(file, expected) {
  try {
    return fs.readFileSync(file, "utf8") === expected;
  } catch {
    return false;
  }
}

test("a Markdown file: type, Ctrl+S at once, and only the edited block changes on disk; reopening shows it", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "notes.md");
  const original = "---\r\ntitle: Notes\r\n---\r\n\r\n# Notes\r\n\r\n* one\r\n*  two\r\n\r\nIntro paragraph.\r\n\r\nLast   line with  spaces \\\r\nand a break.\r\n";
  fs.writeFileSync(file, original);

  let app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  let { driver } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);
  assert.equal(await driver.executeScript(`return document.querySelector(arguments[0]).textContent.includes('title: Notes')`, EDITOR), false);

  await new Promise((r) => setTimeout(r, 300));
  await caretAtEndOf(driver, "Intro");
  await driver.findElement(By.xpath("//p[starts-with(., 'Intro')]")).click();
  await typeLikeAPerson(driver, [Key.END, ..." More"]);
  await pressSave(driver);
  const expected = original.replace("Intro paragraph.", "Intro paragraph. More");
  await waitFor(() => fileHolds(file, expected), 15000, "the saved file").catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(fs.readFileSync(file, "utf8"))}`);
  });

  await app.quit();
  app = await startApp({ dir, args: [file] });
  driver = app.driver;
  await waitForPage(driver);
  await waitFor(
    async () => (await driver.executeScript("return document.querySelector('[data-vesk-document]')?.textContent ?? ''")).includes("Intro paragraph. More"),
    10000,
    "the reopened document",
  );
});

test("a new document starts from its template with a protected title, and saving proposes the title as file name", async (t) => {
  const dir = tempDir();
  const app = await startApp({ dir });
  t.after(() => app.quit());
  const { driver, env } = app;
  await waitForPage(driver);
  await menu(driver, "new");
  const editor = await waitForMarkdownEditor(driver);

  const host = await driver.findElement(By.css(".milkdown-host"));
  const classes = (await host.getAttribute("class")).split(/\s+/);
  for (const c of ["is-new-document", "is-pristine", "is-title-empty", "is-body-empty"]) assert.ok(classes.includes(c), `${c} in ${classes}`);
  const title = await driver.findElement(By.css(".vesk-page-title"));
  assert.equal(await title.getAttribute("data-vesk-page-title-empty"), "true");

  // Backspace at the start of the empty title keeps it; Enter leaves it for the body.
  await editor.click();
  await driver.actions().sendKeys(Key.BACK_SPACE).perform();
  assert.equal((await driver.findElements(By.css(".vesk-page-title"))).length, 1);
  await typeLikeAPerson(driver, [..."Q3: plans / notes", Key.ENTER, ..."Hello"]);
  await waitFor(async () => !(await host.getAttribute("class")).includes("is-body-empty"), 5000, "the body to fill");
  assert.equal(await driver.findElement(By.css(".vesk-page-title")).getText(), "Q3: plans / notes");

  // The save dialog proposes "Q3 plans notes.md"; the folder is put in front of the proposed name.
  await pressSave(driver);
  const saved = path.join(dir, "Q3 plans notes.md");
  await answerFileChooser(
    env,
    (dialog, attempt) => {
      // Once keys may have been lost, what the entry holds is unknown: the whole path is typed then.
      xdotool(env, "key", "--window", dialog, attempt === 0 ? "Home" : "ctrl+a");
      xdotool(env, "type", "--delay", "15", "--window", dialog, attempt === 0 ? `${dir}/` : saved);
    },
    "the save dialog",
  );
  await waitFor(() => fileHolds(saved, "# Q3: plans / notes\n\nHello\n"), 10000, `${saved} with the document`);
});

test("an edit of a block with raw HTML asks before saving; Save anyway writes it", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "marked.md");
  const original = "# Marked\n\nSome <mark>marked</mark> text.\n\n* kept *as is*\n";
  fs.writeFileSync(file, original);
  const app = await startApp({ dir, args: [file] });
  t.after(() => app.quit());
  const { driver } = app;
  await waitForPage(driver);
  await editOpenMarkdown(driver, file);
  await new Promise((r) => setTimeout(r, 300));
  await driver.findElement(By.xpath("//p[starts-with(., 'Some')]")).click();
  await typeLikeAPerson(driver, [Key.END, ..." More"]);
  await new Promise((r) => setTimeout(r, 400));
  await pressSave(driver);

  const confirm = await waitFor(async () => (await driver.findElements(By.css("[data-vesk-rewrite-confirm='1']")))[0], 10000, "the rewrite confirmation");
  assert.match(await confirm.getText(), /embedded HTML|HTML 混排/);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(fs.readFileSync(file, "utf8"), original);

  await driver.executeScript("[...document.querySelectorAll('[data-vesk-rewrite-confirm] button')].find((b) => /Save anyway|照样保存/.test(b.textContent)).click()");
  await waitFor(() => !fileHolds(file, original), 10000, "the save after confirmation");
  const saved = fs.readFileSync(file, "utf8");
  assert.ok(saved.startsWith("# Marked\n\nSome"), saved);
  assert.ok(saved.includes("More"), saved);
  assert.ok(saved.endsWith("\n\n* kept *as is*\n"), saved);
});
